// Out-of-line pieces of the range types: conversions between them and text forms.
#include "Core/Script/Math/Range.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace yq {

Rangef ToRange(const Rangei& r) noexcept { return {static_cast<float>(r.a), static_cast<float>(r.b)}; }

int64_t TruncateToInt64(float v) noexcept {
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable as a float; every float below it fits.
  constexpr float kLimit = 9223372036854775808.0f;
  if (v >= kLimit) return std::numeric_limits<int64_t>::max();
  if (v < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

Rangei ToRangei(const Rangef& r) noexcept { return {TruncateToInt64(r.a), TruncateToInt64(r.b)}; }

std::string ToString(const Rangef& r) { return fmt::format("Range({},{})", r.a, r.b); }
std::string ToString(const Rangei& r) { return fmt::format("Range({},{})", r.a, r.b); }

}  // namespace yq
