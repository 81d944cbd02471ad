#pragma once
// The scripts' random engine: one process-wide 64-bit Mersenne Twister, seeded once
// from the random device, shared by math.random and the Random table. Guids use an
// engine of their own, so reseeding this one never changes the ids that Guids get.

#include <random>

namespace yq {

std::mt19937_64& GetRandomEngine();

} // namespace yq
