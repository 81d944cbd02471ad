#pragma once
// TMatrix3: the 3x3 matrix value type ("Mat3" float, "Mat3d" double), and
// TMatrix3x4 ("Mat3x4f", "Mat3x4d"), which has only layout and serialisation.
//
// Layout: rows x, y, z (each a TVector3), element (r, c) at 3r + c. Row
// vectors multiply from the left (v' = v*M); A*B applies A first. Nothing
// checks for singular matrices: their inverses hold inf/NaN.

#include <cstdint>
#include <string>

#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

namespace yq {

template <class T>
struct TQuaternion;

template <class T>
struct TMatrix3 {
  TVector3<T> x{T(1), T(0), T(0)};
  TVector3<T> y{T(0), T(1), T(0)};
  TVector3<T> z{T(0), T(0), T(1)};

  // The identity.
  constexpr TMatrix3() noexcept = default;
  // s on the diagonal, 0 elsewhere.
  explicit constexpr TMatrix3(T s) noexcept : x(s, T(0), T(0)), y(T(0), s, T(0)), z(T(0), T(0), s) {}
  constexpr TMatrix3(T x1, T x2, T x3, T y1, T y2, T y3, T z1, T z2, T z3) noexcept
      : x(x1, x2, x3), y(y1, y2, y3), z(z1, z2, z3) {}
  constexpr TMatrix3(const TVector3<T>& r0, const TVector3<T>& r1, const TVector3<T>& r2) noexcept
      : x(r0), y(r1), z(r2) {}
  // Integer rows, each component converted to the nearest float.
  constexpr TMatrix3(const TVector3<int32_t>& r0, const TVector3<int32_t>& r1, const TVector3<int32_t>& r2) noexcept
    requires(!std::is_same_v<T, int32_t>)
      : x(T(r0.x), T(r0.y), T(r0.z)), y(T(r1.x), T(r1.y), T(r1.z)), z(T(r2.x), T(r2.y), T(r2.z)) {}
  // The upper-left 3x3 block.
  explicit constexpr TMatrix3(const TMatrix4<T>& m) noexcept
      : x(m.x.x, m.x.y, m.x.z), y(m.y.x, m.y.y, m.y.z), z(m.z.x, m.z.y, m.z.z) {}
  // The rotation of q as given (not normalised); v*M equals q's rotation of v.
  explicit TMatrix3(const TQuaternion<T>& q) noexcept;

  static constexpr TMatrix3 Zero() noexcept { return TMatrix3(T(0)); }

  TVector3<T>& operator[](int r) noexcept { return (&x)[r]; }
  const TVector3<T>& operator[](int r) const noexcept { return (&x)[r]; }
  T& operator()(int r, int c) noexcept { return (&x.x)[3 * r + c]; }
  const T& operator()(int r, int c) const noexcept { return (&x.x)[3 * r + c]; }
  T* Data() noexcept { return &x.x; }
  const T* Data() const noexcept { return &x.x; }

  // (A*B)(i, j) = (A(i,0)B(0,j) + A(i,1)B(1,j)) + A(i,2)B(2,j).
  friend TMatrix3 operator*(const TMatrix3& a, const TMatrix3& b) noexcept {
    TMatrix3 r = Zero();
    for (int i = 0; i < 3; ++i) {
      const TVector3<T>& ai = a[i];
      r[i] = TVector3<T>((ai.x * b.x.x + ai.y * b.y.x) + ai.z * b.z.x, (ai.x * b.x.y + ai.y * b.y.y) + ai.z * b.z.y,
                         (ai.x * b.x.z + ai.y * b.y.z) + ai.z * b.z.z);
    }
    return r;
  }
  TMatrix3& operator*=(const TMatrix3& b) noexcept { return *this = *this * b; }
  // v*M, summed left to right.
  friend TVector3<T> operator*(const TVector3<T>& v, const TMatrix3& m) noexcept {
    return {(v.x * m.x.x + v.y * m.y.x) + v.z * m.z.x, (v.x * m.x.y + v.y * m.y.y) + v.z * m.z.y,
            (v.x * m.x.z + v.y * m.y.z) + v.z * m.z.z};
  }
  // v * Inverse(M) and A * Inverse(B).
  friend TVector3<T> operator/(const TVector3<T>& v, const TMatrix3& m) noexcept { return v * m.Inverse(); }
  friend TMatrix3 operator/(const TMatrix3& a, const TMatrix3& b) noexcept { return a * b.Inverse(); }

  friend TMatrix3 operator+(const TMatrix3& a, const TMatrix3& b) noexcept { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend TMatrix3 operator-(const TMatrix3& a, const TMatrix3& b) noexcept { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend TMatrix3 operator+(const TMatrix3& a, T s) noexcept { return {a.x + s, a.y + s, a.z + s}; }
  friend TMatrix3 operator+(T s, const TMatrix3& a) noexcept { return {s + a.x, s + a.y, s + a.z}; }
  friend TMatrix3 operator-(const TMatrix3& a, T s) noexcept { return {a.x - s, a.y - s, a.z - s}; }
  friend TMatrix3 operator-(T s, const TMatrix3& a) noexcept { return {s - a.x, s - a.y, s - a.z}; }
  friend TMatrix3 operator*(const TMatrix3& a, T s) noexcept { return {a.x * s, a.y * s, a.z * s}; }
  friend TMatrix3 operator*(T s, const TMatrix3& a) noexcept { return {s * a.x, s * a.y, s * a.z}; }
  friend TMatrix3 operator/(const TMatrix3& a, T s) noexcept { return {a.x / s, a.y / s, a.z / s}; }
  friend TMatrix3 operator/(T s, const TMatrix3& a) noexcept { return {s / a.x, s / a.y, s / a.z}; }
  friend TMatrix3 operator-(const TMatrix3& a) noexcept { return {-a.x, -a.y, -a.z}; }

  friend bool operator==(const TMatrix3& a, const TMatrix3& b) noexcept {
    return a.x == b.x && a.y == b.y && a.z == b.z;
  }

  constexpr TMatrix3 Copy() const noexcept { return *this; }

  // Cofactors of row 0 first, then (c0*m00 - c1*m01) + c2*m02.
  T GetDeterminant() const noexcept {
    const T c0 = y.y * z.z - z.y * y.z;
    const T c1 = y.x * z.z - z.x * y.z;
    const T c2 = y.x * z.y - z.x * y.y;
    return (c0 * x.x - c1 * x.y) + c2 * x.z;
  }

  TMatrix3& Transpose() noexcept {
    Swap(x.y, y.x);
    Swap(x.z, z.x);
    Swap(y.z, z.y);
    return *this;
  }
  TMatrix3 GetTransposed() const noexcept {
    TMatrix3 t = *this;
    return t.Transpose();
  }

  // Adjugate times r = 1/det (formed once); no singularity test.
  static TMatrix3& Inverse(const TMatrix3& m, TMatrix3& out) noexcept {
    const T m0 = m.x.x, m1 = m.x.y, m2 = m.x.z;
    const T m3 = m.y.x, m4 = m.y.y, m5 = m.y.z;
    const T m6 = m.z.x, m7 = m.z.y, m8 = m.z.z;
    const T r = T(1) / m.GetDeterminant();
    out = TMatrix3((m4 * m8 - m7 * m5) * r, (m7 * m2 - m8 * m1) * r, (m5 * m1 - m4 * m2) * r,
                   (m5 * m6 - m3 * m8) * r, (m0 * m8 - m6 * m2) * r, (m3 * m2 - m5 * m0) * r,
                   (m7 * m3 - m6 * m4) * r, (m6 * m1 - m7 * m0) * r, (m0 * m4 - m3 * m1) * r);
    return out;
  }
  TMatrix3 Inverse() const noexcept {
    TMatrix3 out;
    return Inverse(*this, out);
  }
  TMatrix3& Invert() noexcept {
    const TMatrix3 m = *this;
    return Inverse(m, *this);
  }

  // Largest |m(r,c) - delta(r,c)| at most 1e-20.
  bool IsIdentity() const noexcept {
    const T eps = static_cast<T>(1e-20f);
    T mx = T(0);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        const T d = math::AbsBits((*this)(r, c) - (r == c ? T(1) : T(0)));
        mx = mx > d ? mx : d;
      }
    return mx <= eps;
  }
  bool IsZero() const noexcept {
    const T* d = Data();
    for (int i = 0; i < 9; ++i)
      if (!(d[i] == T(0))) return false;
    return true;
  }
  bool IsSingular() const noexcept { return GetDeterminant() == T(0); }
  bool IsAnyNaN() const noexcept {
    const T* d = Data();
    for (int i = 0; i < 9; ++i)
      if (d[i] != d[i]) return true;
    return false;
  }

 private:
  static void Swap(T& a, T& b) noexcept {
    const T t = a;
    a = b;
    b = t;
  }
};

// Three rows of TVector4; the default has 1 at (0,0), (1,1), (2,2).
template <class T>
struct TMatrix3x4 {
  TVector4<T> x{T(1), T(0), T(0), T(0)};
  TVector4<T> y{T(0), T(1), T(0), T(0)};
  TVector4<T> z{T(0), T(0), T(1), T(0)};

  constexpr TMatrix3x4() noexcept = default;
  constexpr TMatrix3x4(const TVector4<T>& r0, const TVector4<T>& r1, const TVector4<T>& r2) noexcept
      : x(r0), y(r1), z(r2) {}
  friend bool operator==(const TMatrix3x4& a, const TMatrix3x4& b) noexcept {
    return a.x == b.x && a.y == b.y && a.z == b.z;
  }
};

using Mat3f = TMatrix3<float>;
using Mat3d = TMatrix3<double>;
using Mat3x4f = TMatrix3x4<float>;
using Mat3x4d = TMatrix3x4<double>;

template <> TMatrix3<float>::TMatrix3(const TQuaternion<float>& q) noexcept;

// "Mat3(m0,...,m8)" with the shortest float texts.
std::string ToString(const Mat3f& m);

}  // namespace yq
