#pragma once
// The per-thread random seed: each thread's own 32-bit state for the small legacy
// generators that draw from it (multiplicative generators modulo 2^31 - 1, which stall
// on a zero state).
//
// A thread's seed is made the first time that thread asks for it: the C library's
// rand() modulo 2147483647, or 1 when that gives 0, so it is never 0. The generator
// that draws from it keeps it non-zero afterwards.

#include <cstdint>

namespace yq {

// The calling thread's seed, created on the thread's first call.
std::uint32_t& ThreadRandomSeed();

// The starting seed for a rand() result: r modulo 2147483647, 1 in place of 0.
constexpr std::uint32_t ThreadRandomSeedFrom(int r) {
    const auto s = static_cast<std::uint32_t>(static_cast<unsigned>(r) % 2147483647u);
    return s == 0 ? 1u : s;
}

} // namespace yq
