#pragma once
// The scripts' random engine: one process-wide 64-bit Mersenne Twister, seeded once
// from the random device, shared by math.random, math.randomseed and the Random table.
// Lua states may run on several threads, so every draw and every reseed holds the
// engine's lock; after a reseed the same calls repeat the same results. Guids use an
// engine of their own, so reseeding this one never changes the ids that Guids get.

#include <cstdint>
#include <mutex>
#include <random>

namespace yq {

// The engine with its lock held for as long as this object lives: for a call that
// needs several consecutive draws (a distribution, a random point). A standard
// uniform random bit generator.
class LockedRandomEngine {
public:
    using result_type = std::mt19937_64::result_type;
    LockedRandomEngine();
    static constexpr result_type min() { return std::mt19937_64::min(); }
    static constexpr result_type max() { return std::mt19937_64::max(); }
    result_type operator()() { return engine_(); }

private:
    std::unique_lock<std::mutex> lock_;
    std::mt19937_64& engine_;
};

// One draw under the lock.
std::uint64_t RandomDraw();
// Reseeds the engine under the lock (the standard seeding from one 32-bit value).
void RandomSeed(std::uint32_t seed);

} // namespace yq
