/*
 * Implements a three-component value template together with free operators for two- and
 * three-component vectors. Arithmetic builds a new value, the compound forms assign that value
 * back, and scalar operands are first spread over the components so they share the same code.
 * Where integers and floats must behave differently, the branch is picked at compile time from the
 * element type. Normalising goes through Length, and DistanceTo through DistSqr. Smoothing
 * computes its coefficients once, then advances each component along with a velocity that the
 * caller keeps between calls.
 */
#pragma once
// TVector3: the 3D vector value type (x, y, z; nothing else).
//
// Registered element types: float "Vec3f", int "Vec3i", unsigned "Vec3ui",
// double "Vec3d", bool "Vec3b". Arithmetic is component-wise; float follows
// IEEE single precision, integers wrap. Integer division and remainder by a
// zero component throw "Division by 0".
//
// Lengths sum (y*y + x*x) + z*z in that order: stored results depend on it.

#include <cmath>
#include <cstdint>
#include <iosfwd>

#include "Core/Script/Math/MathCommon.h"
#include "Core/Script/Math/TVector2.h"

namespace yq {

// The three components are the sole per-object data; the size assertions in TVector.cpp fail if a
// member or a virtual method is added.
template <class T>
struct TVector3 {
  // The braces zero the component, so a default-constructed vector is (0, 0, 0).
  T x{};
  T y{};
  T z{};

  // Being static, the text adds nothing to the object's size.
  static constexpr const char* kDivisionByZero = "Division by 0";

  constexpr TVector3() noexcept = default;
  constexpr TVector3(T x_, T y_, T z_) noexcept : x(x_), y(y_), z(z_) {}
  // Explicit, so a lone number does not silently turn into a vector; the scalar operators below
  // call it by name.
  explicit constexpr TVector3(T s) noexcept : x(s), y(s), z(s) {}

  // There is no range check: an index other than 0 or 1, negative ones included, selects z.
  constexpr T& operator[](int i) noexcept { return i == 0 ? x : (i == 1 ? y : z); }
  constexpr const T& operator[](int i) const noexcept { return i == 0 ? x : (i == 1 ? y : z); }

  // --- arithmetic -----------------------------------------------------------
  friend constexpr TVector3 operator+(TVector3 a, TVector3 b) noexcept {
    return {math::WrapAdd(a.x, b.x), math::WrapAdd(a.y, b.y), math::WrapAdd(a.z, b.z)};
  }
  friend constexpr TVector3 operator-(TVector3 a, TVector3 b) noexcept {
    return {math::WrapSub(a.x, b.x), math::WrapSub(a.y, b.y), math::WrapSub(a.z, b.z)};
  }
  friend constexpr TVector3 operator*(TVector3 a, TVector3 b) noexcept {
    return {math::WrapMul(a.x, b.x), math::WrapMul(a.y, b.y), math::WrapMul(a.z, b.z)};
  }
  friend constexpr TVector3 operator+(TVector3 a, T s) noexcept { return a + TVector3(s); }
  friend constexpr TVector3 operator+(T s, TVector3 a) noexcept { return TVector3(s) + a; }
  friend constexpr TVector3 operator-(TVector3 a, T s) noexcept { return a - TVector3(s); }
  // The scalar stays on the left: 10 - (1, 2, 3) is (9, 8, 7).
  friend constexpr TVector3 operator-(T s, TVector3 a) noexcept { return TVector3(s) - a; }
  friend constexpr TVector3 operator*(TVector3 a, T s) noexcept { return a * TVector3(s); }
  friend constexpr TVector3 operator*(T s, TVector3 a) noexcept { return TVector3(s) * a; }

  // Float: IEEE division. Integer: truncating; throws "Division by 0" before
  // computing anything when a divisor component is 0.
  friend TVector3 operator/(TVector3 a, TVector3 b) {
    if constexpr (math::kIsIntegral<T>) {
      // One zero component rejects the whole integer division: (6, 7, 8) / (2, 0, 4) throws
      // although x and z could be computed. This is why the operator is not noexcept.
      if (b.x == 0 || b.y == 0 || b.z == 0) math::ThrowDivisionByZero(kDivisionByZero);
      return {math::DivTrunc(a.x, b.x), math::DivTrunc(a.y, b.y), math::DivTrunc(a.z, b.z)};
    } else {
      return {a.x / b.x, a.y / b.y, a.z / b.z};
    }
  }
  friend TVector3 operator/(TVector3 a, T s) { return a / TVector3(s); }
  // Here the vector is the divisor, so for integers a zero in any of its components throws.
  friend TVector3 operator/(T s, TVector3 a) { return TVector3(s) / a; }

  friend TVector3 operator%(TVector3 a, TVector3 b) {
    if constexpr (math::kIsIntegral<T>) {
      if (b.x == 0 || b.y == 0 || b.z == 0) math::ThrowDivisionByZero(kDivisionByZero);
      return {math::ModTrunc(a.x, b.x), math::ModTrunc(a.y, b.y), math::ModTrunc(a.z, b.z)};
    } else {
      // fmod keeps the sign of the dividend: (-7, 7, 5.5) % 3 is (-1, 1, 2.5).
      return {std::fmod(a.x, b.x), std::fmod(a.y, b.y), std::fmod(a.z, b.z)};
    }
  }
  friend TVector3 operator%(TVector3 a, T s) { return a % TVector3(s); }
  friend TVector3 operator%(T s, TVector3 a) { return TVector3(s) % a; }

  friend constexpr TVector3 operator-(TVector3 a) noexcept {
    return {math::WrapNeg(a.x), math::WrapNeg(a.y), math::WrapNeg(a.z)};
  }

  TVector3& operator+=(TVector3 b) noexcept { return *this = *this + b; }
  TVector3& operator-=(TVector3 b) noexcept { return *this = *this - b; }
  TVector3& operator*=(TVector3 b) noexcept { return *this = *this * b; }
  TVector3& operator*=(T s) noexcept { return *this = *this * s; }
  // If an integer division throws, the assignment has not happened yet and the vector keeps its
  // old value.
  TVector3& operator/=(TVector3 b) { return *this = *this / b; }
  TVector3& operator/=(T s) { return *this = *this / s; }

  friend constexpr bool operator==(TVector3 a, TVector3 b) noexcept {
    // Exact comparison without tolerance; a float vector holding a NaN is not even equal to
    // itself.
    return a.x == b.x && a.y == b.y && a.z == b.z;
  }

  // --- scalar operations ----------------------------------------------------
  auto SqrLength() const noexcept {
    if constexpr (math::kIsIntegral<T>) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
      // Integer squares are summed in float, which avoids integer overflow but holds 24
      // significant bits: (4097, 0, 0) gives 16785408 and not 16785409.
      return static_cast<T>(math::FloatToIntTrunc((fy * fy + fx * fx) + fz * fz));
    } else {
      return (y * y + x * x) + z * z;
    }
  }
  auto Length() const noexcept {
    if constexpr (math::kIsIntegral<T>) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
      // The fraction is dropped, so the integer vector (1, 1, 1) has length 1 rather than 1.73.
      return static_cast<T>(math::FloatToIntTrunc(std::sqrt((fy * fy + fx * fx) + fz * fz)));
    } else {
      return std::sqrt((y * y + x * x) + z * z);
    }
  }
  T DistSqr(TVector3 o) const noexcept {
    const T dx = o.x - x, dy = o.y - y, dz = o.z - z;
    // Uses the same summation order as SqrLength but stays in T, without the detour through float
    // that the integer SqrLength takes.
    return (dy * dy + dx * dx) + dz * dz;
  }
  T DistanceTo(TVector3 o) const noexcept { return std::sqrt(DistSqr(o)); }

  // x*x' + y*y' + z*z', summed left to right.
  T Dot(TVector3 o) const noexcept {
    return math::WrapAdd(math::WrapAdd(math::WrapMul(x, o.x), math::WrapMul(y, o.y)), math::WrapMul(z, o.z));
  }
  TVector3 Cross(TVector3 o) const noexcept {
    // Right-handed: (1, 0, 0) x (0, 1, 0) is (0, 0, 1). Swapping the operands flips the sign.
    return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
  }

  // Float: pairwise comparisons in a fixed order (NaN falls through).
  T Max() const noexcept {
    // The result with a NaN depends on its place, because a comparison with NaN is false: Max of
    // (NaN, 1, 2) is 2, while (1, NaN, 2) gives NaN. Reordering the comparisons would change this.
    const T m = x > y ? x : y;
    return z > m ? z : m;
  }
  T Min() const noexcept {
    // Same order as in Max, so a NaN in x or z is passed over and one in y is returned.
    const T m = x < y ? x : y;
    return z < m ? z : m;
  }

  // An exact test: -0 counts as zero, a tiny nonzero value does not.
  constexpr bool IsZero() const noexcept { return x == T(0) && y == T(0) && z == T(0); }
  bool IsAnyNaN() const noexcept {
    if constexpr (std::is_floating_point_v<T>) return std::isnan(x) || std::isnan(y) || std::isnan(z);
    else return false;
  }
  TVector3 GetAbs() const noexcept {
    // Floats, signed integers and the rest take separate paths; unsigned and bool values cannot be
    // negative and are returned as they are.
    if constexpr (std::is_floating_point_v<T>) return {math::AbsBits(x), math::AbsBits(y), math::AbsBits(z)};
    else if constexpr (std::is_signed_v<T>) return {math::AbsWrap(x), math::AbsWrap(y), math::AbsWrap(z)};
    else return *this;
  }

  // Divides by the length; a zero length divides by 1, NaN propagates.
  TVector3& Normalize() noexcept {
    // The length is taken once, before x changes, so the three components share one divisor.
    // Integer vectors divide by the truncated length: (3, 4, 0) has length 5 and becomes (0, 0,
    // 0).
    const T len = Length();
    const T div = (len == T(0)) ? T(1) : len;
    x = x / div;
    y = y / div;
    z = z / div;
    return *this;
  }
  TVector3 GetNormalized() const noexcept {
    TVector3 c = *this;
    c.Normalize();
    return c;
  }
  TVector3 ToDeg() const noexcept { return {x * math::kRadToDeg, y * math::kRadToDeg, z * math::kRadToDeg}; }
  TVector3 ToRad() const noexcept { return {x * math::kDegToRad, y * math::kDegToRad, z * math::kDegToRad}; }
  constexpr TVector3 Copy() const noexcept { return *this; }

  // `velocity` is both input and output, so the caller must pass the same variable again on the
  // next step for the motion to stay smooth.
  void SmoothDamp(const TVector3& target, TVector3& velocity, float smoothTime, float deltaTime,
                  float maxSpeed) noexcept {
    // The condition depends on T, so other element types can still use the class as long as they
    // do not call this method.
    static_assert(std::is_same_v<T, float>, "SmoothDamp is defined for float vectors");
    // The speed limit applies to each component and not to the vector's length: smoothTime 0.5 and
    // maxSpeed 10 give a maxChange of 5, so an offset of (8, 2, 0) is limited to (5, 2, 0).
    const auto s = math::MakeSmoothDampStep(smoothTime, deltaTime, maxSpeed);
    // Each call reads and writes its own component, so `target` may be this same vector even
    // though x is stored before target.y is read.
    math::SmoothDampComponent(s, x, target.x, velocity.x);
    math::SmoothDampComponent(s, y, target.y, velocity.y);
    math::SmoothDampComponent(s, z, target.z, velocity.z);
  }
};

// Bitwise operators of the integer vectors (shift counts use their low five bits).
inline TVector3<int32_t> operator&(TVector3<int32_t> a, TVector3<int32_t> b) noexcept {
  return {a.x & b.x, a.y & b.y, a.z & b.z};
}
inline TVector3<int32_t> operator|(TVector3<int32_t> a, TVector3<int32_t> b) noexcept {
  return {a.x | b.x, a.y | b.y, a.z | b.z};
}
inline TVector3<int32_t> operator^(TVector3<int32_t> a, TVector3<int32_t> b) noexcept {
  return {a.x ^ b.x, a.y ^ b.y, a.z ^ b.z};
}
inline TVector3<int32_t> operator~(TVector3<int32_t> a) noexcept { return {~a.x, ~a.y, ~a.z}; }
inline TVector3<int32_t> operator<<(TVector3<int32_t> a, TVector3<int32_t> b) noexcept {
  // Each component has its own shift count; a count of 33 acts like 1.
  return {math::ShiftLeft(a.x, b.x), math::ShiftLeft(a.y, b.y), math::ShiftLeft(a.z, b.z)};
}
inline TVector3<int32_t> operator>>(TVector3<int32_t> a, TVector3<int32_t> b) noexcept {
  return {math::ShiftRight(a.x, b.x), math::ShiftRight(a.y, b.y), math::ShiftRight(a.z, b.z)};
}
// The two-component bitwise operators are defined here, so including TVector2.h alone does not
// provide them.
inline TVector2<int32_t> operator&(TVector2<int32_t> a, TVector2<int32_t> b) noexcept { return {a.x & b.x, a.y & b.y}; }
inline TVector2<int32_t> operator|(TVector2<int32_t> a, TVector2<int32_t> b) noexcept { return {a.x | b.x, a.y | b.y}; }
inline TVector2<int32_t> operator^(TVector2<int32_t> a, TVector2<int32_t> b) noexcept { return {a.x ^ b.x, a.y ^ b.y}; }
inline TVector2<int32_t> operator~(TVector2<int32_t> a) noexcept { return {~a.x, ~a.y}; }
inline TVector2<int32_t> operator<<(TVector2<int32_t> a, TVector2<int32_t> b) noexcept {
  return {math::ShiftLeft(a.x, b.x), math::ShiftLeft(a.y, b.y)};
}
inline TVector2<int32_t> operator>>(TVector2<int32_t> a, TVector2<int32_t> b) noexcept {
  return {math::ShiftRight(a.x, b.x), math::ShiftRight(a.y, b.y)};
}

// Component-wise powers: float powf; int through double, truncated (NaN or
// out of range gives INT_MIN).
inline TVector3<float> Pow(TVector3<float> a, TVector3<float> b) noexcept {
  // A negative base with a fractional exponent gives NaN in that component, and a zero exponent
  // gives 1.
  return {std::pow(a.x, b.x), std::pow(a.y, b.y), std::pow(a.z, b.z)};
}
inline TVector3<int32_t> Pow(TVector3<int32_t> a, TVector3<int32_t> b) noexcept {
  // (2, 2, 10) raised to (-1, 3, 10) gives 0 from 0.5, then 8, then INT_MIN because 10^10 does not
  // fit.
  return {math::IntPow(a.x, b.x), math::IntPow(a.y, b.y), math::IntPow(a.z, b.z)};
}
inline TVector2<float> Pow(TVector2<float> a, TVector2<float> b) noexcept {
  return {std::pow(a.x, b.x), std::pow(a.y, b.y)};
}

// "[x, y, z]" with the stream's own float formatting.
std::ostream& WriteVec3ToStream(std::ostream& os, const TVector3<float>& v);

using Vec3f = TVector3<float>;
using Vec3i = TVector3<int32_t>;
using Vec3ui = TVector3<uint32_t>;
using Vec3d = TVector3<double>;
using Vec3b = TVector3<bool>;

}  // namespace yq
