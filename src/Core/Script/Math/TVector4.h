#pragma once
// TVector4: the 4D vector value type (x, y, z, w; contiguous, nothing else).
//
// Registered element types: int "Vec4i", unsigned "Vec4ui", float "Vec4f",
// double "Vec4d", bool "Vec4b". Matrix rows and Colorf are built on it.
// Integer division and remainder by a zero component throw "Division by 0".

#include <cmath>
#include <cstdint>
#include <string>

#include "Core/Script/Math/MathCommon.h"
#include "Core/Script/Math/TVector3.h"

namespace yq {

template <class T>
struct TVector4 {
  T x{};
  T y{};
  T z{};
  T w{};

  static constexpr const char* kDivisionByZero = "Division by 0";

  constexpr TVector4() noexcept = default;
  constexpr TVector4(T x_, T y_, T z_, T w_) noexcept : x(x_), y(y_), z(z_), w(w_) {}
  explicit constexpr TVector4(T s) noexcept : x(s), y(s), z(s), w(s) {}
  constexpr TVector4(const TVector3<T>& v, T w_) noexcept : x(v.x), y(v.y), z(v.z), w(w_) {}

  constexpr T& operator[](int i) noexcept { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  constexpr const T& operator[](int i) const noexcept { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }

  // The first three components viewed in place (x, y, z are laid out like a TVector3).
  TVector3<T>& XYZ() noexcept { return *reinterpret_cast<TVector3<T>*>(&x); }
  const TVector3<T>& XYZ() const noexcept { return *reinterpret_cast<const TVector3<T>*>(&x); }
  constexpr TVector3<T> GetXYZ() const noexcept { return {x, y, z}; }

  // --- arithmetic -----------------------------------------------------------
  friend constexpr TVector4 operator+(TVector4 a, TVector4 b) noexcept {
    return {math::WrapAdd(a.x, b.x), math::WrapAdd(a.y, b.y), math::WrapAdd(a.z, b.z), math::WrapAdd(a.w, b.w)};
  }
  friend constexpr TVector4 operator-(TVector4 a, TVector4 b) noexcept {
    return {math::WrapSub(a.x, b.x), math::WrapSub(a.y, b.y), math::WrapSub(a.z, b.z), math::WrapSub(a.w, b.w)};
  }
  friend constexpr TVector4 operator*(TVector4 a, TVector4 b) noexcept {
    return {math::WrapMul(a.x, b.x), math::WrapMul(a.y, b.y), math::WrapMul(a.z, b.z), math::WrapMul(a.w, b.w)};
  }
  friend constexpr TVector4 operator+(TVector4 a, T s) noexcept { return a + TVector4(s); }
  friend constexpr TVector4 operator+(T s, TVector4 a) noexcept { return TVector4(s) + a; }
  friend constexpr TVector4 operator-(TVector4 a, T s) noexcept { return a - TVector4(s); }
  friend constexpr TVector4 operator-(T s, TVector4 a) noexcept { return TVector4(s) - a; }
  friend constexpr TVector4 operator*(TVector4 a, T s) noexcept { return a * TVector4(s); }
  friend constexpr TVector4 operator*(T s, TVector4 a) noexcept { return TVector4(s) * a; }

  friend TVector4 operator/(TVector4 a, TVector4 b) {
    if constexpr (math::kIsIntegral<T>) {
      if (b.x == 0 || b.y == 0 || b.z == 0 || b.w == 0) math::ThrowDivisionByZero(kDivisionByZero);
      return {math::DivTrunc(a.x, b.x), math::DivTrunc(a.y, b.y), math::DivTrunc(a.z, b.z), math::DivTrunc(a.w, b.w)};
    } else {
      return {a.x / b.x, a.y / b.y, a.z / b.z, a.w / b.w};
    }
  }
  friend TVector4 operator/(TVector4 a, T s) { return a / TVector4(s); }
  friend TVector4 operator/(T s, TVector4 a) { return TVector4(s) / a; }

  friend TVector4 operator%(TVector4 a, TVector4 b) {
    if constexpr (math::kIsIntegral<T>) {
      if (b.x == 0 || b.y == 0 || b.z == 0 || b.w == 0) math::ThrowDivisionByZero(kDivisionByZero);
      return {math::ModTrunc(a.x, b.x), math::ModTrunc(a.y, b.y), math::ModTrunc(a.z, b.z), math::ModTrunc(a.w, b.w)};
    } else {
      return {std::fmod(a.x, b.x), std::fmod(a.y, b.y), std::fmod(a.z, b.z), std::fmod(a.w, b.w)};
    }
  }
  friend TVector4 operator%(TVector4 a, T s) { return a % TVector4(s); }
  friend TVector4 operator%(T s, TVector4 a) { return TVector4(s) % a; }

  friend constexpr TVector4 operator-(TVector4 a) noexcept {
    return {math::WrapNeg(a.x), math::WrapNeg(a.y), math::WrapNeg(a.z), math::WrapNeg(a.w)};
  }

  TVector4& operator+=(TVector4 b) noexcept { return *this = *this + b; }
  TVector4& operator-=(TVector4 b) noexcept { return *this = *this - b; }
  TVector4& operator*=(TVector4 b) noexcept { return *this = *this * b; }
  TVector4& operator*=(T s) noexcept { return *this = *this * s; }
  TVector4& operator/=(TVector4 b) { return *this = *this / b; }
  TVector4& operator/=(T s) { return *this = *this / s; }

  // IEEE comparison: NaN is never equal, +0 equals -0.
  friend constexpr bool operator==(TVector4 a, TVector4 b) noexcept {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
  }

  // --- scalar operations ----------------------------------------------------
  // ((x*x + y*y) + z*z) + w*w; integer vectors sum in float and truncate.
  auto SqrLength() const noexcept {
    if constexpr (math::kIsIntegral<T>) {
      return static_cast<T>(math::FloatToIntTrunc(FloatSqrSum()));
    } else {
      return ((x * x + y * y) + z * z) + w * w;
    }
  }
  auto Length() const noexcept {
    if constexpr (math::kIsIntegral<T>) {
      return static_cast<T>(math::FloatToIntTrunc(std::sqrt(FloatSqrSum())));
    } else {
      return std::sqrt(((x * x + y * y) + z * z) + w * w);
    }
  }
  T Dot(TVector4 o) const noexcept {
    return math::WrapAdd(math::WrapAdd(math::WrapAdd(math::WrapMul(x, o.x), math::WrapMul(y, o.y)),
                                       math::WrapMul(z, o.z)),
                         math::WrapMul(w, o.w));
  }
  constexpr bool IsZero() const noexcept { return x == T(0) && y == T(0) && z == T(0) && w == T(0); }
  bool IsAnyNaN() const noexcept {
    if constexpr (std::is_floating_point_v<T>)
      return std::isnan(x) || std::isnan(y) || std::isnan(z) || std::isnan(w);
    else return false;
  }
  TVector4 GetAbs() const noexcept {
    if constexpr (std::is_floating_point_v<T>)
      return {math::AbsBits(x), math::AbsBits(y), math::AbsBits(z), math::AbsBits(w)};
    else if constexpr (std::is_signed_v<T>)
      return {math::AbsWrap(x), math::AbsWrap(y), math::AbsWrap(z), math::AbsWrap(w)};
    else return *this;
  }

  // In place; the lower bound is tested first, so with lo > hi a component
  // below lo becomes lo and every other one becomes hi. NaN stays NaN.
  void Clamp(TVector4 lo, TVector4 hi) noexcept {
    ClampOne(x, lo.x, hi.x);
    ClampOne(y, lo.y, hi.y);
    ClampOne(z, lo.z, hi.z);
    ClampOne(w, lo.w, hi.w);
  }
  void Clamp(T lo, T hi) noexcept { Clamp(TVector4(lo), TVector4(hi)); }

  void Set(T x_, T y_, T z_, T w_) noexcept { x = x_; y = y_; z = z_; w = w_; }

  // The plane n.p + d = 0 through pos with unit normal along dir.
  void MakePlane(const TVector3<T>& pos, const TVector3<T>& dir) noexcept {
    const T len = std::sqrt((dir.x * dir.x + dir.y * dir.y) + dir.z * dir.z);
    const T nx = dir.x / len, ny = dir.y / len, nz = dir.z / len;
    x = nx;
    y = ny;
    z = nz;
    w = -((nx * pos.x + ny * pos.y) + nz * pos.z);
  }

  constexpr TVector4 Copy() const noexcept { return *this; }

 private:
  float FloatSqrSum() const noexcept {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const float fz = static_cast<float>(z), fw = static_cast<float>(w);
    return ((fx * fx + fy * fy) + fz * fz) + fw * fw;
  }
  static void ClampOne(T& c, T lo, T hi) noexcept {
    if (lo > c) c = lo;
    else if (hi < c) c = hi;
  }
};

using Vec4f = TVector4<float>;
using Vec4i = TVector4<int32_t>;
using Vec4ui = TVector4<uint32_t>;
using Vec4d = TVector4<double>;
using Vec4b = TVector4<bool>;

// Component-wise powers: float powf; int through double, truncated.
inline TVector4<float> Pow(TVector4<float> a, TVector4<float> b) noexcept {
  return {std::pow(a.x, b.x), std::pow(a.y, b.y), std::pow(a.z, b.z), std::pow(a.w, b.w)};
}
inline TVector4<int32_t> Pow(TVector4<int32_t> a, TVector4<int32_t> b) noexcept {
  return {math::IntPow(a.x, b.x), math::IntPow(a.y, b.y), math::IntPow(a.z, b.z), math::IntPow(a.w, b.w)};
}

// 1-based component access; other indices throw "Vec4f index out of range: N"
// (or "Vec4i ..."), and a failed write changes nothing.
float Vec4GetIndex(const Vec4f& v, int64_t index);
void Vec4SetIndex(Vec4f& v, int64_t index, float value);
int32_t Vec4GetIndex(const Vec4i& v, int64_t index);
void Vec4SetIndex(Vec4i& v, int64_t index, int32_t value);

// "Vec4(x,y,z,w)" / "Vec4i(x,y,z,w)" with the shortest float texts.
std::string ToString(const Vec4f& v);
std::string ToString(const Vec4i& v);

}  // namespace yq
