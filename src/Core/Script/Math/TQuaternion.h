#pragma once
// TQuaternion: the rotation value type ("Quat"): x, y, z (vector part), w
// (scalar part), stored in that order. Values are never normalised behind
// the caller's back; in a product the right operand acts first:
// RotateVector(a*b, v) == RotateVector(a, RotateVector(b, v)).
// Angles are radians here; degrees only at the Lua boundary.

#include <string>
#include <utility>

#include "Core/Script/Math/TMatrix3.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

namespace yq {

template <class T>
struct TQuaternion {
  T x{0};
  T y{0};
  T z{0};
  T w{1};

  // The identity (0, 0, 0, 1).
  constexpr TQuaternion() noexcept = default;
  // Components in storage order x, y, z, w.
  constexpr TQuaternion(T x_, T y_, T z_, T w_) noexcept : x(x_), y(y_), z(z_), w(w_) {}
  constexpr TQuaternion(const TVector3<T>& v, T w_) noexcept : x(v.x), y(v.y), z(v.z), w(w_) {}
  // The Lua-facing order w, x, y, z.
  static constexpr TQuaternion FromWXYZ(T w_, T x_, T y_, T z_) noexcept { return {x_, y_, z_, w_}; }
  static constexpr TQuaternion Identity() noexcept { return TQuaternion(); }

  constexpr TVector4<T> AsVector4() const noexcept { return {x, y, z, w}; }
  static constexpr TQuaternion FromVector4(const TVector4<T>& v) noexcept { return {v.x, v.y, v.z, v.w}; }

  friend constexpr TQuaternion operator+(const TQuaternion& a, const TQuaternion& b) noexcept {
    return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
  }
  friend constexpr TQuaternion operator-(const TQuaternion& a, const TQuaternion& b) noexcept {
    return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
  }
  friend constexpr TQuaternion operator-(const TQuaternion& q) noexcept { return {-q.x, -q.y, -q.z, -q.w}; }
  friend constexpr TQuaternion operator*(const TQuaternion& q, T s) noexcept { return {q.x * s, q.y * s, q.z * s, q.w * s}; }
  friend constexpr TQuaternion operator*(T s, const TQuaternion& q) noexcept { return {s * q.x, s * q.y, s * q.z, s * q.w}; }
  friend constexpr TQuaternion operator/(const TQuaternion& q, T s) noexcept { return {q.x / s, q.y / s, q.z / s, q.w / s}; }

  // Hamilton product in this operand order.
  friend constexpr TQuaternion operator*(const TQuaternion& a, const TQuaternion& b) noexcept {
    return {((a.x * b.w + b.x * a.w) + a.y * b.z) - a.z * b.y,
            ((a.y * b.w + b.y * a.w) + a.z * b.x) - a.x * b.z,
            ((a.z * b.w + b.z * a.w) + a.x * b.y) - a.y * b.x,
            ((b.w * a.w - a.x * b.x) - b.y * a.y) - a.z * b.z};
  }
  TQuaternion& operator*=(const TQuaternion& b) noexcept { return *this = *this * b; }

  friend constexpr bool operator==(const TQuaternion& a, const TQuaternion& b) noexcept {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
  }

  T Dot(const TQuaternion& b) const noexcept { return ((x * b.x + y * b.y) + z * b.z) + w * b.w; }
  T SqrLength() const noexcept { return ((x * x + y * y) + z * z) + w * w; }
  T Length() const noexcept { return std::sqrt(SqrLength()); }
  constexpr bool IsZero() const noexcept { return x == T(0) && y == T(0) && z == T(0) && w == T(0); }
  constexpr TQuaternion Copy() const noexcept { return *this; }

  // Divides by the length; a length of exactly 0 leaves the value unchanged.
  TQuaternion& Normalize() noexcept {
    const T len = Length();
    if (len == T(0)) return *this;
    x = x / len;
    y = y / len;
    z = z / len;
    w = w / len;
    return *this;
  }
  TQuaternion GetNormalized() const noexcept {
    TQuaternion c = *this;
    return c.Normalize();
  }
  // (-x, -y, -z, w) / |q|^2; no zero test.
  TQuaternion& Invert() noexcept {
    const T n = SqrLength();
    x = -x / n;
    y = -y / n;
    z = -z / n;
    w = w / n;
    return *this;
  }
  TQuaternion GetInversed() const noexcept {
    TQuaternion c = *this;
    return c.Invert();
  }
  constexpr TQuaternion GetConjugate() const noexcept { return {-x, -y, -z, w}; }

  // Float operations (TQuaternion.cpp).
  TVector3<T> GetAxis() const noexcept;
  // 2*acos(w), unclamped.
  T GetAngle() const noexcept;
  T Pitch() const noexcept;
  T Yaw() const noexcept;
  T Roll() const noexcept;

  // In-place and derived rotations; angles in degrees as the Lua layer passes them.
  void Rotate(T angleDeg, const TVector3<T>& axis) noexcept;
  TQuaternion GetRotated(T angleDeg, const TVector3<T>& axis) const noexcept;
  void RotateByEuler(T exDeg, T eyDeg, T ezDeg) noexcept;

  static TQuaternion AngleAxis(T angleRad, const TVector3<T>& axis) noexcept;
  static TQuaternion FromEuler(T pitch, T yaw, T roll) noexcept;
  static TQuaternion FromMatrix3(const TMatrix3<T>& m) noexcept;
  static TQuaternion FromMatrix4(const TMatrix4<T>& m) noexcept;
  // Swing and twist with swing * twist == q.
  static std::pair<TQuaternion, TQuaternion> DecomposeSwingTwist(const TQuaternion& q,
                                                                 const TVector3<T>& axis) noexcept;
  static TQuaternion Lerp(const TQuaternion& a, const TQuaternion& b, T t) noexcept;
  static TQuaternion Slerp(const TQuaternion& a, const TQuaternion& b, T t) noexcept;
  static TQuaternion Sterp(const TQuaternion& a, const TQuaternion& b, T t,
                           const TVector3<T>& axis = TVector3<T>(T(0), T(1), T(0))) noexcept;
  // Turns the direction of u onto the direction of v.
  static TQuaternion Axes(const TVector3<T>& u, const TVector3<T>& v) noexcept;
  // Local -Z along dir, local +Y towards up.
  static TQuaternion LookAt(const TVector3<T>& dir,
                            const TVector3<T>& up = TVector3<T>(T(0), T(1), T(0))) noexcept;
  static TQuaternion Pow(const TQuaternion& q, T e) noexcept;
};

using Quatf = TQuaternion<float>;

namespace Quat {
// v rotated by q: v + 2*(q.w*t + u x t) with u = q.xyz, t = u x v.
TVector3<float> RotateVector(const Quatf& q, const TVector3<float>& v) noexcept;
// x, y, z rotated as a vector; w copied.
TVector4<float> RotateVector(const Quatf& q, const TVector4<float>& v) noexcept;
}  // namespace Quat

template <> TVector3<float> Quatf::GetAxis() const noexcept;
template <> float Quatf::GetAngle() const noexcept;
template <> float Quatf::Pitch() const noexcept;
template <> float Quatf::Yaw() const noexcept;
template <> float Quatf::Roll() const noexcept;
template <> void Quatf::Rotate(float, const TVector3<float>&) noexcept;
template <> Quatf Quatf::GetRotated(float, const TVector3<float>&) const noexcept;
template <> void Quatf::RotateByEuler(float, float, float) noexcept;
template <> Quatf Quatf::AngleAxis(float, const TVector3<float>&) noexcept;
template <> Quatf Quatf::FromEuler(float, float, float) noexcept;
template <> Quatf Quatf::FromMatrix3(const TMatrix3<float>&) noexcept;
template <> Quatf Quatf::FromMatrix4(const TMatrix4<float>&) noexcept;
template <> std::pair<Quatf, Quatf> Quatf::DecomposeSwingTwist(const Quatf&, const TVector3<float>&) noexcept;
template <> Quatf Quatf::Lerp(const Quatf&, const Quatf&, float) noexcept;
template <> Quatf Quatf::Slerp(const Quatf&, const Quatf&, float) noexcept;
template <> Quatf Quatf::Sterp(const Quatf&, const Quatf&, float, const TVector3<float>&) noexcept;
template <> Quatf Quatf::Axes(const TVector3<float>&, const TVector3<float>&) noexcept;
template <> Quatf Quatf::LookAt(const TVector3<float>&, const TVector3<float>&) noexcept;
template <> Quatf Quatf::Pow(const Quatf&, float) noexcept;

// "Quat(pitch,yaw,roll)" in degrees.
std::string ToString(const Quatf& q);

}  // namespace yq
