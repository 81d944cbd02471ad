/*
 * Turns three colour channels into one 16-bit value, using table noise to decide whether each
 * channel rounds up.
 */
#include "kqRendScene/KqRendVolumeSettings.h"

#include "kq_t/TableRandom.h"

#include <algorithm>
#include <cmath>

namespace {

std::uint32_t DitherChannel(float c, float scale, std::uint32_t maxValue, float random) {
    // NaN is replaced first because clamp would pass it on to the integer conversion.
    const float v = std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, 1.0f) * scale;
    const float base = std::floor(v);
    std::uint32_t q = std::uint32_t(base);
    // 0.5 x 31 = 15.5 becomes 16 for table values below 0.5, otherwise 15.
    if (random < v - base) ++q;
    return std::min(q, maxValue);
}

} // namespace

std::uint16_t EncodeColor16::Encode(float c0, float c1, float c2, std::uint16_t minimum) {
    // 4096 divides 2^32, so the counter can wrap without a jump in the table sequence.
    const std::uint32_t at = position.fetch_add(3, std::memory_order_relaxed);
    auto next = [&](std::uint32_t k) { return TableRandomValues[(at + k) % 4096u]; };
    const std::uint32_t r = DitherChannel(c0, 31.0f, 31, next(0));
    const std::uint32_t g = DitherChannel(c1, 63.0f, 63, next(1));
    const std::uint32_t b = DitherChannel(c2, 31.0f, 31, next(2));
    const std::uint16_t v = std::uint16_t(r | g << 5 | b << 11);
    return v < minimum ? minimum : v;
}
