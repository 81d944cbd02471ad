#pragma once
// Scalar helpers shared by the math value types.
//
// Integer paths never trap and never hit undefined behaviour: sums and
// products wrap modulo 2^32, the one quotient that does not fit
// (INT_MIN / -1) wraps to INT_MIN with remainder 0, shift counts use their
// low five bits, and float-to-int conversions of NaN or out-of-range values
// give INT_MIN (what the x86 truncating conversion yields).
//
// Float paths rely on plain IEEE single precision evaluated in the order
// written; the build never contracts into FMA (no -march, no -ffast-math).

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace yq::math {

// Degrees <-> radians, rounded to single precision.
inline constexpr float kDegToRad = 0.0174532924f;
inline constexpr float kRadToDeg = 57.2957764f;
// The rounding of 180/pi used by the quaternion and Lua layers.
inline constexpr float kRadToDegLua = 57.2957802f;
inline constexpr float kFloatEpsilon = 1.1920929e-07f;

template <class T>
inline constexpr bool kIsIntegral = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <class T>
constexpr T WrapAdd(T a, T b) noexcept {
  if constexpr (kIsIntegral<T>) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
  } else {
    return a + b;
  }
}

template <class T>
constexpr T WrapSub(T a, T b) noexcept {
  if constexpr (kIsIntegral<T>) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
  } else {
    return a - b;
  }
}

template <class T>
constexpr T WrapMul(T a, T b) noexcept {
  if constexpr (kIsIntegral<T>) {
    using U = std::make_unsigned_t<T>;
    // Promote through unsigned int (or wider) so that a 16-bit U does not
    // promote to signed int and overflow there.
    using W = std::conditional_t<(sizeof(U) < sizeof(unsigned)), unsigned, U>;
    return static_cast<T>(static_cast<U>(static_cast<W>(a) * static_cast<W>(b)));
  } else {
    return a * b;
  }
}

template <class T>
constexpr T WrapNeg(T a) noexcept {
  if constexpr (kIsIntegral<T>) {
    return WrapSub<T>(T(0), a);
  } else {
    return -a;
  }
}

// Truncating quotient; the caller has already refused a zero divisor.
template <class T>
constexpr T DivTrunc(T a, T b) noexcept {
  if constexpr (kIsIntegral<T> && std::is_signed_v<T>) {
    if (b == T(-1)) return WrapNeg(a);  // INT_MIN / -1 wraps to INT_MIN
  }
  return a / b;
}

// Truncating remainder (sign of the dividend); zero divisors refused earlier.
template <class T>
constexpr T ModTrunc(T a, T b) noexcept {
  if constexpr (kIsIntegral<T> && std::is_signed_v<T>) {
    if (b == T(-1)) return T(0);
  }
  return a % b;
}

// Shift by the count's low five bits; right shifts of signed values copy the sign.
constexpr int32_t ShiftLeft(int32_t a, int32_t count) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(a) << (static_cast<uint32_t>(count) & 31u));
}
constexpr int32_t ShiftRight(int32_t a, int32_t count) noexcept {
  return a >> (static_cast<uint32_t>(count) & 31u);
}
constexpr uint32_t ShiftLeft(uint32_t a, uint32_t count) noexcept { return a << (count & 31u); }
constexpr uint32_t ShiftRight(uint32_t a, uint32_t count) noexcept { return a >> (count & 31u); }

// Truncation toward zero into int32; NaN and values outside the range give INT_MIN.
inline int32_t FloatToIntTrunc(double v) noexcept {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Truncation toward zero into uint32 for the unsigned vectors; NaN and values
// outside the range give 0.
inline uint32_t FloatToUIntTrunc(double v) noexcept {
  if (!(v > -1.0 && v < 4294967296.0)) return 0u;
  return static_cast<uint32_t>(v);
}

// Integer power through double precision, truncated.
inline int32_t IntPow(int32_t base, int32_t exponent) noexcept {
  return FloatToIntTrunc(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}
inline uint32_t IntPow(uint32_t base, uint32_t exponent) noexcept {
  return FloatToUIntTrunc(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}

// Two's-complement absolute value; INT_MIN stays itself.
constexpr int32_t AbsWrap(int32_t v) noexcept { return v < 0 ? WrapNeg(v) : v; }

// Clears the sign bit (also of -0 and NaN).
inline float AbsBits(float v) noexcept { return std::fabs(v); }
inline double AbsBits(double v) noexcept { return std::fabs(v); }

// The runtime error thrown by integer vector division and remainder by zero.
[[noreturn]] void ThrowDivisionByZero(const char* message);

}  // namespace yq::math
