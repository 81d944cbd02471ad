// Fuzz target: the ray tracer's direction sample files, which sit in the world's data
// folder where anyone may have put them. Whatever the bytes, the reader either takes
// finite unit vectors (never more than asked for) or asks for the set to be rebuilt.

#include "game_volume/yqRaytrace.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the count the caller wants.
    const int count = 1 + int(data[0] | data[1] << 8) % 2000;
    std::vector<float> out(std::size_t(count) * 3, 0.0f);
    const int n = ReadDirectionSamples(data + 2, size - 2, count, out.data());
    if (n > count) __builtin_trap();
    if (n >= 0) {
        if (n < int(0.7 * count)) __builtin_trap();
        for (int i = 0; i < n; ++i) {
            const float* s = &out[std::size_t(i) * 3];
            const double len2 = double(s[0]) * s[0] + double(s[1]) * s[1] + double(s[2]) * s[2];
            if (!std::isfinite(len2) || std::fabs(len2 - 1.0) > 1e-3) __builtin_trap();
        }
    }
    return 0;
}
