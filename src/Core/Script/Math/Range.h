#pragma once
// TRange: the one-dimensional interval value type, lower bound a and upper bound b.
//
// Registered element types: float "Range" (Rangef, 8 bytes, held inline in a
// YQAny) and signed 64-bit "Rangei". Nothing enforces a <= b. The layout is a then
// b with no gaps, which is also the stored binary form.

#include <cstdint>
#include <string>
#include <type_traits>

namespace yq {

template <class T>
struct TRange {
  T a{};
  T b{};

  constexpr TRange() noexcept = default;
  constexpr TRange(T lower, T upper) noexcept : a(lower), b(upper) {}

  friend constexpr bool operator==(const TRange& x, const TRange& y) noexcept { return x.a == y.a && x.b == y.b; }
};

using Rangef = TRange<float>;
using Rangei = TRange<int64_t>;

static_assert(sizeof(Rangef) == 8 && std::is_trivially_copyable_v<Rangef>);
static_assert(sizeof(Rangei) == 16 && std::is_trivially_copyable_v<Rangei>);

// Each bound to the nearest float (2^24 + 1 becomes 2^24).
Rangef ToRange(const Rangei& r) noexcept;

// Each bound truncated toward zero (-1.75 becomes -1). A plain cast is undefined
// for NaN and for values outside the 64-bit range, so those are pinned: NaN gives
// 0, anything beyond a limit gives that limit.
Rangei ToRangei(const Rangef& r) noexcept;
int64_t TruncateToInt64(float v) noexcept;

// "Range(a,b)" for both element types (the integer one too starts with "Range("):
// floats in their shortest text that reads back to the same float.
std::string ToString(const Rangef& r);
std::string ToString(const Rangei& r);

}  // namespace yq
