#pragma once
// TVector2: the 2D vector value type (x, y; nothing else).
//
// Registered element types: float "Vec2f", int "Vec2i", unsigned "Vec2ui",
// double "Vec2d", bool "Vec2b". Arithmetic is component-wise; float follows
// IEEE single precision, integers wrap. Integer division and remainder by a
// zero component throw "Division by zero" (the Vec2i text; Vec3i and Vec4i
// use "Division by 0").

#include <cmath>
#include <cstdint>

#include "Core/Script/Math/MathCommon.h"

namespace yq {

template <class T>
struct TVector2 {
  T x{};
  T y{};

  static constexpr const char* kDivisionByZero = "Division by zero";

  constexpr TVector2() noexcept = default;
  constexpr TVector2(T x_, T y_) noexcept : x(x_), y(y_) {}
  explicit constexpr TVector2(T s) noexcept : x(s), y(s) {}

  constexpr T& operator[](int i) noexcept { return i == 0 ? x : y; }
  constexpr const T& operator[](int i) const noexcept { return i == 0 ? x : y; }

  // --- arithmetic -----------------------------------------------------------
  friend constexpr TVector2 operator+(TVector2 a, TVector2 b) noexcept {
    return {math::WrapAdd(a.x, b.x), math::WrapAdd(a.y, b.y)};
  }
  friend constexpr TVector2 operator-(TVector2 a, TVector2 b) noexcept {
    return {math::WrapSub(a.x, b.x), math::WrapSub(a.y, b.y)};
  }
  friend constexpr TVector2 operator*(TVector2 a, TVector2 b) noexcept {
    return {math::WrapMul(a.x, b.x), math::WrapMul(a.y, b.y)};
  }
  friend constexpr TVector2 operator+(TVector2 a, T s) noexcept { return a + TVector2(s); }
  friend constexpr TVector2 operator+(T s, TVector2 a) noexcept { return TVector2(s) + a; }
  friend constexpr TVector2 operator-(TVector2 a, T s) noexcept { return a - TVector2(s); }
  friend constexpr TVector2 operator-(T s, TVector2 a) noexcept { return TVector2(s) - a; }
  friend constexpr TVector2 operator*(TVector2 a, T s) noexcept { return a * TVector2(s); }
  friend constexpr TVector2 operator*(T s, TVector2 a) noexcept { return TVector2(s) * a; }

  // Float: IEEE division (a zero divisor gives inf/NaN). Integer: truncating,
  // throws before computing anything when a divisor component is 0.
  friend TVector2 operator/(TVector2 a, TVector2 b) {
    if constexpr (math::kIsIntegral<T>) {
      if (b.x == 0 || b.y == 0) math::ThrowDivisionByZero(kDivisionByZero);
      return {math::DivTrunc(a.x, b.x), math::DivTrunc(a.y, b.y)};
    } else {
      return {a.x / b.x, a.y / b.y};
    }
  }
  friend TVector2 operator/(TVector2 a, T s) { return a / TVector2(s); }
  friend TVector2 operator/(T s, TVector2 a) { return TVector2(s) / a; }

  // Float: C fmod (sign of the dividend). Integer: truncating remainder.
  friend TVector2 operator%(TVector2 a, TVector2 b) {
    if constexpr (math::kIsIntegral<T>) {
      if (b.x == 0 || b.y == 0) math::ThrowDivisionByZero(kDivisionByZero);
      return {math::ModTrunc(a.x, b.x), math::ModTrunc(a.y, b.y)};
    } else {
      return {std::fmod(a.x, b.x), std::fmod(a.y, b.y)};
    }
  }
  friend TVector2 operator%(TVector2 a, T s) { return a % TVector2(s); }
  friend TVector2 operator%(T s, TVector2 a) { return TVector2(s) % a; }

  friend constexpr TVector2 operator-(TVector2 a) noexcept { return {math::WrapNeg(a.x), math::WrapNeg(a.y)}; }

  TVector2& operator+=(TVector2 b) noexcept { return *this = *this + b; }
  TVector2& operator-=(TVector2 b) noexcept { return *this = *this - b; }
  TVector2& operator*=(TVector2 b) noexcept { return *this = *this * b; }
  TVector2& operator*=(T s) noexcept { return *this = *this * s; }
  TVector2& operator/=(TVector2 b) { return *this = *this / b; }
  TVector2& operator/=(T s) { return *this = *this / s; }

  // IEEE comparison for floats: NaN is never equal, +0 equals -0.
  friend constexpr bool operator==(TVector2 a, TVector2 b) noexcept { return a.x == b.x && a.y == b.y; }

  // --- scalar operations ----------------------------------------------------
  // Float: x*x + y*y in single precision. Integer: computed in float and
  // truncated (NaN/out of range gives INT_MIN).
  auto SqrLength() const noexcept {
    if constexpr (math::kIsIntegral<T>) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      return static_cast<T>(math::FloatToIntTrunc(fx * fx + fy * fy));
    } else {
      return x * x + y * y;
    }
  }
  auto Length() const noexcept {
    if constexpr (math::kIsIntegral<T>) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      return static_cast<T>(math::FloatToIntTrunc(std::sqrt(fx * fx + fy * fy)));
    } else {
      return std::sqrt(x * x + y * y);
    }
  }
  T DistanceTo(TVector2 o) const noexcept {
    const T dx = o.x - x, dy = o.y - y;
    return std::sqrt(dx * dx + dy * dy);
  }
  T Dot(TVector2 o) const noexcept { return math::WrapAdd(math::WrapMul(x, o.x), math::WrapMul(y, o.y)); }

  constexpr bool IsZero() const noexcept { return x == T(0) && y == T(0); }
  bool IsAnyNaN() const noexcept {
    if constexpr (std::is_floating_point_v<T>) return std::isnan(x) || std::isnan(y);
    else return false;
  }
  TVector2 GetAbs() const noexcept {
    if constexpr (std::is_floating_point_v<T>) return {math::AbsBits(x), math::AbsBits(y)};
    else if constexpr (std::is_signed_v<T>) return {math::AbsWrap(x), math::AbsWrap(y)};
    else return *this;
  }

  // Divides by the length; a zero length divides by 1 (the vector stays as
  // it is), a NaN length gives NaN components.
  TVector2& Normalize() noexcept {
    const T len = Length();
    const T div = (len == T(0)) ? T(1) : len;
    x = x / div;
    y = y / div;
    return *this;
  }
  TVector2 GetNormalized() const noexcept {
    TVector2 c = *this;
    c.Normalize();
    return c;
  }
  constexpr TVector2 Copy() const noexcept { return *this; }

  // Critically damped follow of `target`; see SmoothDampComponent.
  void SmoothDamp(const TVector2& target, TVector2& velocity, float smoothTime, float deltaTime,
                  float maxSpeed) noexcept;
};

using Vec2f = TVector2<float>;
using Vec2i = TVector2<int32_t>;
using Vec2ui = TVector2<uint32_t>;
using Vec2d = TVector2<double>;
using Vec2b = TVector2<bool>;

namespace math {

// The coefficients of one smoothing step, computed once per call.
struct SmoothDampStep {
  float omega;
  float deltaTime;
  float maxChange;
  float factor;
};

// smoothTime below 0.0001 is raised to it (NaN passes through unchanged);
// the exponential decay is replaced by the cubic 1/(1 + k + 0.48k^2 + 0.235k^3).
inline SmoothDampStep MakeSmoothDampStep(float smoothTime, float deltaTime, float maxSpeed) noexcept {
  float st = smoothTime;
  if (st < 0.0001f) st = 0.0001f;
  SmoothDampStep s{};
  s.omega = 2.0f / st;
  s.maxChange = maxSpeed * st;
  const float k = s.omega * deltaTime;
  s.factor = 1.0f / ((0.48f * k * k + (k + 1.0f)) + 0.235f * k * k * k);
  s.deltaTime = deltaTime;
  return s;
}

// One component: `current` and `velocity` are updated in place; `target` is
// read once up front so the vector may be its own target.
inline void SmoothDampComponent(const SmoothDampStep& s, float& current, float targetIn,
                                float& velocity) noexcept {
  const float cur = current;
  const float target = targetIn;
  float change = cur - target;
  if (-s.maxChange > change) change = -s.maxChange;
  else if (s.maxChange < change) change = s.maxChange;
  const float temp = (velocity + s.omega * change) * s.deltaTime;
  velocity = (velocity - s.omega * temp) * s.factor;
  float output = (temp + change) * s.factor + (cur - change);
  if ((target - cur > 0.0f) == (output > target)) {
    output = target;
    velocity = (target - target) / s.deltaTime;
  }
  current = output;
}

}  // namespace math

template <class T>
void TVector2<T>::SmoothDamp(const TVector2& target, TVector2& velocity, float smoothTime,
                             float deltaTime, float maxSpeed) noexcept {
  static_assert(std::is_same_v<T, float>, "SmoothDamp is defined for float vectors");
  const auto s = math::MakeSmoothDampStep(smoothTime, deltaTime, maxSpeed);
  math::SmoothDampComponent(s, x, target.x, velocity.x);
  math::SmoothDampComponent(s, y, target.y, velocity.y);
}

}  // namespace yq
