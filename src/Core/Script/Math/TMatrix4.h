#pragma once
// TMatrix4: the 4x4 matrix value type ("Mat4" float, "Mat4d" double).
//
// Layout: four rows x, y, z, w (each a TVector4), so element (r, c) is float
// number 4r + c. Points are row vectors multiplied from the left, p' = p*M:
// rows 0..2 hold the images of the axes and row 3 the translation, and A*B
// applies A first. Rotations are right-handed; angles are radians.
//
// Nothing here checks its input: singular matrices invert to inf/NaN and
// degenerate look-at directions give NaN elements.

#include <cstdint>
#include <string>

#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

namespace yq {

template <class T>
struct TMatrix4 {
  TVector4<T> x{T(1), T(0), T(0), T(0)};
  TVector4<T> y{T(0), T(1), T(0), T(0)};
  TVector4<T> z{T(0), T(0), T(1), T(0)};
  TVector4<T> w{T(0), T(0), T(0), T(1)};

  // The identity.
  constexpr TMatrix4() noexcept = default;
  constexpr TMatrix4(const TVector4<T>& r0, const TVector4<T>& r1, const TVector4<T>& r2,
                     const TVector4<T>& r3) noexcept
      : x(r0), y(r1), z(r2), w(r3) {}
  // Sixteen elements in storage order (row by row).
  constexpr TMatrix4(T m0, T m1, T m2, T m3, T m4, T m5, T m6, T m7, T m8, T m9, T m10, T m11, T m12,
                     T m13, T m14, T m15) noexcept
      : x(m0, m1, m2, m3), y(m4, m5, m6, m7), z(m8, m9, m10, m11), w(m12, m13, m14, m15) {}

  static constexpr TMatrix4 Identity() noexcept { return TMatrix4(); }
  static constexpr TMatrix4 Zero() noexcept {
    return TMatrix4(TVector4<T>(), TVector4<T>(), TVector4<T>(), TVector4<T>());
  }

  // Row access, 0-based.
  TVector4<T>& operator[](int r) noexcept { return (&x)[r]; }
  const TVector4<T>& operator[](int r) const noexcept { return (&x)[r]; }
  // Element (r, c), 0-based.
  T& operator()(int r, int c) noexcept { return (&x.x)[4 * r + c]; }
  const T& operator()(int r, int c) const noexcept { return (&x.x)[4 * r + c]; }
  // The sixteen elements in storage order.
  T* Data() noexcept { return &x.x; }
  const T* Data() const noexcept { return &x.x; }

  TMatrix4& SetIdentity() noexcept { return *this = TMatrix4(); }

  // out = a*b, element (i, j) = ((a(i,0)b(0,j) + a(i,1)b(1,j)) + a(i,2)b(2,j)) + a(i,3)b(3,j).
  // All 32 inputs are read before the first store, so out may be a or b.
  static TMatrix4& Multiply(TMatrix4& out, const TMatrix4& a, const TMatrix4& b) noexcept {
    const TMatrix4 A = a, B = b;
    TMatrix4 r = Zero();
    for (int i = 0; i < 4; ++i) {
      const TVector4<T>& ai = A[i];
      r[i] = TVector4<T>(((ai.x * B.x.x + ai.y * B.y.x) + ai.z * B.z.x) + ai.w * B.w.x,
                         ((ai.x * B.x.y + ai.y * B.y.y) + ai.z * B.z.y) + ai.w * B.w.y,
                         ((ai.x * B.x.z + ai.y * B.y.z) + ai.z * B.z.z) + ai.w * B.w.z,
                         ((ai.x * B.x.w + ai.y * B.y.w) + ai.z * B.z.w) + ai.w * B.w.w);
    }
    out = r;
    return out;
  }
  friend TMatrix4 operator*(const TMatrix4& a, const TMatrix4& b) noexcept {
    TMatrix4 r;
    return Multiply(r, a, b);
  }
  TMatrix4& operator*=(const TMatrix4& b) noexcept { return Multiply(*this, *this, b); }

  // Row vector times matrix: v*M, summed left to right.
  friend TVector4<T> operator*(const TVector4<T>& v, const TMatrix4& m) noexcept {
    return {((v.x * m.x.x + v.y * m.y.x) + v.z * m.z.x) + v.w * m.w.x,
            ((v.x * m.x.y + v.y * m.y.y) + v.z * m.z.y) + v.w * m.w.y,
            ((v.x * m.x.z + v.y * m.y.z) + v.z * m.z.z) + v.w * m.w.z,
            ((v.x * m.x.w + v.y * m.y.w) + v.z * m.z.w) + v.w * m.w.w};
  }
  // A point (x, y, z, 1) times M; the w of the result is dropped.
  TVector3<T> TransformPoint(const TVector3<T>& p) const noexcept {
    return {((p.x * x.x + p.y * y.x) + p.z * z.x) + w.x, ((p.x * x.y + p.y * y.y) + p.z * z.y) + w.y,
            ((p.x * x.z + p.y * y.z) + p.z * z.z) + w.z};
  }
  // A direction (x, y, z, 0) times M.
  TVector3<T> TransformDirection(const TVector3<T>& d) const noexcept {
    return {(d.x * x.x + d.y * y.x) + d.z * z.x, (d.x * x.y + d.y * y.y) + d.z * z.y,
            (d.x * x.z + d.y * y.z) + d.z * z.z};
  }

  // Element-wise arithmetic with matrices and scalars.
  friend TMatrix4 operator+(const TMatrix4& a, const TMatrix4& b) noexcept { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
  friend TMatrix4 operator-(const TMatrix4& a, const TMatrix4& b) noexcept { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
  friend TMatrix4 operator+(const TMatrix4& a, T s) noexcept { return {a.x + s, a.y + s, a.z + s, a.w + s}; }
  friend TMatrix4 operator+(T s, const TMatrix4& a) noexcept { return {s + a.x, s + a.y, s + a.z, s + a.w}; }
  friend TMatrix4 operator-(const TMatrix4& a, T s) noexcept { return {a.x - s, a.y - s, a.z - s, a.w - s}; }
  friend TMatrix4 operator-(T s, const TMatrix4& a) noexcept { return {s - a.x, s - a.y, s - a.z, s - a.w}; }
  friend TMatrix4 operator*(const TMatrix4& a, T s) noexcept { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
  friend TMatrix4 operator*(T s, const TMatrix4& a) noexcept { return {s * a.x, s * a.y, s * a.z, s * a.w}; }
  friend TMatrix4 operator/(const TMatrix4& a, T s) noexcept { return {a.x / s, a.y / s, a.z / s, a.w / s}; }
  friend TMatrix4 operator/(T s, const TMatrix4& a) noexcept { return {s / a.x, s / a.y, s / a.z, s / a.w}; }
  // Sign bit of every element flipped.
  friend TMatrix4 operator-(const TMatrix4& a) noexcept { return {-a.x, -a.y, -a.z, -a.w}; }

  // IEEE comparison of all sixteen elements (NaN never equal, +0 == -0).
  friend bool operator==(const TMatrix4& a, const TMatrix4& b) noexcept {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
  }

  constexpr TMatrix4 Copy() const noexcept { return *this; }

  TMatrix4& Transpose() noexcept {
    Swap(x.y, y.x);
    Swap(x.z, z.x);
    Swap(x.w, w.x);
    Swap(y.z, z.y);
    Swap(y.w, w.y);
    Swap(z.w, w.z);
    return *this;
  }
  TMatrix4 GetTransposed() const noexcept {
    TMatrix4 t = *this;
    return t.Transpose();
  }

  // Elements compared with 0 in storage order; -0 counts as 0, NaN does not.
  bool IsZero() const noexcept {
    const T* d = Data();
    for (int i = 0; i < 16; ++i)
      if (!(d[i] == T(0))) return false;
    return true;
  }
  bool IsAnyNaN() const noexcept {
    const T* d = Data();
    for (int i = 0; i < 16; ++i)
      if (d[i] != d[i]) return true;
    return false;
  }
  // Exact: only a determinant that compares equal to 0 counts (NaN does not).
  bool IsSingular() const noexcept { return GetDeterminant() == T(0); }

  // The axis rows and the translation row viewed in place as 3D vectors.
  TVector3<T>& GetXAxis() noexcept { return x.XYZ(); }
  TVector3<T>& GetYAxis() noexcept { return y.XYZ(); }
  TVector3<T>& GetZAxis() noexcept { return z.XYZ(); }
  TVector3<T>& GetTranslation() noexcept { return w.XYZ(); }
  const TVector3<T>& GetXAxis() const noexcept { return x.XYZ(); }
  const TVector3<T>& GetYAxis() const noexcept { return y.XYZ(); }
  const TVector3<T>& GetZAxis() const noexcept { return z.XYZ(); }
  const TVector3<T>& GetTranslation() const noexcept { return w.XYZ(); }
  // Write x, y, z of the vector; the row's fourth element is kept.
  void SetXAxis(const TVector3<T>& v) noexcept { x.x = v.x, x.y = v.y, x.z = v.z; }
  void SetYAxis(const TVector3<T>& v) noexcept { y.x = v.x, y.y = v.y, y.z = v.z; }
  void SetZAxis(const TVector3<T>& v) noexcept { z.x = v.x, z.y = v.y, z.z = v.z; }
  void SetTranslation(const TVector3<T>& v) noexcept { w.x = v.x, w.y = v.y, w.z = v.z; }

  // Expansion along row 0 from the 2x2 minors of rows 2 and 3.
  T GetDeterminant() const noexcept;
  // Adjugate times 1/det in place; no singularity test.
  TMatrix4& Invert() noexcept;
  TMatrix4 GetInverted() const noexcept {
    TMatrix4 c = *this;
    return c.Invert();
  }
  // Same as GetInverted.
  static TMatrix4 Inverted(const TMatrix4& m) noexcept { return m.GetInverted(); }
  // The inverse of a rigid transform (rotation rows 0-2, translation row 3): the
  // transposed rotation, and the translation rotated by it and negated. Exact for
  // rigid input, cheaper and steadier than the general inverse. The fourth column is
  // the input's own, as the legacy helper always kept it.
  static TMatrix4 InverseRigid(const TMatrix4& m) noexcept {
    TMatrix4 r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r(i, j) = m(j, i);
    for (int j = 0; j < 3; ++j) r(3, j) = -((m(3, 0) * r(0, j) + m(3, 1) * r(1, j)) + m(3, 2) * r(2, j));
    for (int i = 0; i < 4; ++i) r(i, 3) = m(i, 3);
    return r;
  }

  // Builders (float): right-handed rotations, radians.
  static TMatrix4 RotationX(T angle) noexcept;
  static TMatrix4 RotationY(T angle) noexcept;
  static TMatrix4 RotationZ(T angle) noexcept;
  // (RotationZ(z) * RotationY(y)) * RotationX(x).
  static TMatrix4 RotationXYZ(T ax, T ay, T az) noexcept;
  // (RotationZ(roll) * RotationX(pitch)) * RotationY(yaw).
  static TMatrix4 RotationYawPitchRoll(T yaw, T pitch, T roll) noexcept;
  static TMatrix4 Translation(const TVector3<T>& v) noexcept;
  static TMatrix4 Scaling(const TVector3<T>& s) noexcept;
  // Right-handed view matrix looking along -z; fills `out` and returns it.
  static TMatrix4& LookAt(TMatrix4& out, const TVector3<T>& eye, const TVector3<T>& target,
                          const TVector3<T>& up) noexcept;
  static TMatrix4 LookAt(const TVector3<T>& eye, const TVector3<T>& target, const TVector3<T>& up) noexcept {
    TMatrix4 m;
    return LookAt(m, eye, target, up);
  }

 private:
  static void Swap(T& a, T& b) noexcept {
    const T t = a;
    a = b;
    b = t;
  }
};

using Mat4f = TMatrix4<float>;
using Mat4d = TMatrix4<double>;

// Float operations defined in TMatrix4.cpp.
template <> float TMatrix4<float>::GetDeterminant() const noexcept;
template <> TMatrix4<float>& TMatrix4<float>::Invert() noexcept;
template <> TMatrix4<float> TMatrix4<float>::RotationX(float) noexcept;
template <> TMatrix4<float> TMatrix4<float>::RotationY(float) noexcept;
template <> TMatrix4<float> TMatrix4<float>::RotationZ(float) noexcept;
template <> TMatrix4<float> TMatrix4<float>::RotationXYZ(float, float, float) noexcept;
template <> TMatrix4<float> TMatrix4<float>::RotationYawPitchRoll(float, float, float) noexcept;
template <> TMatrix4<float> TMatrix4<float>::Translation(const TVector3<float>&) noexcept;
template <> TMatrix4<float> TMatrix4<float>::Scaling(const TVector3<float>&) noexcept;
template <> TMatrix4<float>& TMatrix4<float>::LookAt(TMatrix4<float>&, const TVector3<float>&,
                                                     const TVector3<float>&, const TVector3<float>&) noexcept;

// "Mat4(m0,...,m15)" with the shortest float texts.
std::string ToString(const Mat4f& m);

}  // namespace yq
