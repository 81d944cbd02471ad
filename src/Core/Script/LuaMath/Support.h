#pragma once
// Small pieces shared by the math value types' Lua classes (internal to them).

#include "Core/Script/LuaBind.h"
#include "Core/Script/Math/MathCommon.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace yq::luamath {

// The float paths' own zero-divisor text (the integer vectors throw theirs natively).
inline constexpr const char* kFloatDivZero = "Division by 0";

[[noreturn]] inline void ThrowFloatDivZero() { math::ThrowDivisionByZero(kFloatDivZero); }

inline constexpr float kMaxFloat = std::numeric_limits<float>::max();

inline void CheckDivisor(float b) {
    if (b == 0.0f)
        ThrowFloatDivZero();
}

// Per-component rounding, as plain functions the vectors' `PerComp` takes.
inline float RoundF(float c) { return std::round(c); }
inline float CeilF(float c) { return std::ceil(c); }
inline float FloorF(float c) { return std::floor(c); }

// The receiver of a method taking only the state (returns of its own userdata): the
// self error of member calls when index 1 is no T.
template <class T>
T& SelfAt(lua_State* L) {
    T* self = lua::UsertypeTraits<T>::TryGet(L, 1);
    if (self == nullptr)
        throw lua::LuaErrorText{lua::kErrSelfMethod};
    return *self;
}

// Returns the receiver's own userdata (index 1): an in-place member that hands back the
// object it changed gives the script the same value, which keeps itself alive.
inline lua::StackReturn ReturnSelf(lua_State* L) {
    lua::EnsureStack(L, 1);
    lua_pushvalue(L, 1);
    return lua::StackReturn{1};
}

// Truncation toward zero into a Lua integer; NaN and values outside the 64-bit range
// give the smallest integer.
inline std::int64_t FloatToInt64Trunc(double v) noexcept {
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// Lerp's t: above 1 gives 1, below 0 gives 0, NaN passes.
inline float ClampT(float t) noexcept {
    if (t > 1.0f)
        return 1.0f;
    if (t < 0.0f)
        return 0.0f;
    return t;
}

// One component clamped with the lower bound tested first (NaN stays).
template <class T>
inline void ClampLowFirst(T& c, T lo, T hi) noexcept {
    if (lo > c)
        c = lo;
    else if (hi < c)
        c = hi;
}

// "Invalid index: " with an integer key written as unsigned 64-bit decimal.
std::string InvalidIndexText(std::int64_t key);
std::string InvalidIndexText(const std::string& key);

} // namespace yq::luamath
