#include "kq_t/Capacity.h"

#include <bit>
#include <climits>

std::int64_t RoundUpCapacity(std::int64_t n) noexcept {
    if (n <= 0) return 0;
    const auto u = static_cast<std::uint64_t>(n);
    if (std::has_single_bit(u)) return n;
    const std::int64_t b = std::int64_t{1} << (63 - std::countl_zero(u));
    if (n < 32) return 2 * b;
    if (n < 256) return b + b / 2 >= n ? b + b / 2 : 2 * b;
    for (std::int64_t quarters = 5; quarters < 8; ++quarters)
        if (b / 4 * quarters >= n) return b / 4 * quarters;
    // 2b overflows for the very largest counts; the largest power of two stays the cap.
    return b > INT64_MAX / 2 ? INT64_MAX : 2 * b;
}
