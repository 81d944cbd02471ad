#include "Core/Script/RandomEngine.h"

namespace yq {

std::mt19937_64& GetRandomEngine() {
    // One value of the random device seeds it (thread-safe one-time initialisation).
    static std::mt19937_64 engine([] {
        std::random_device rd;
        return static_cast<std::uint64_t>(rd());
    }());
    return engine;
}

} // namespace yq
