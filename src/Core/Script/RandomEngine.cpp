#include "Core/Script/RandomEngine.h"

namespace yq {

namespace {

struct SharedEngine {
    std::mutex lock;
    // One value of the random device seeds it.
    std::mt19937_64 engine{[] {
        std::random_device rd;
        return static_cast<std::uint64_t>(rd());
    }()};
};

SharedEngine& Shared() {
    static SharedEngine shared; // thread-safe one-time initialisation
    return shared;
}

} // namespace

LockedRandomEngine::LockedRandomEngine() : lock_(Shared().lock), engine_(Shared().engine) {}

std::uint64_t RandomDraw() { return LockedRandomEngine()(); }

void RandomSeed(std::uint32_t seed) {
    std::lock_guard<std::mutex> hold(Shared().lock);
    Shared().engine.seed(seed);
}

} // namespace yq
