#include "Core/Globals/ThreadRandomSeed.h"

#include <cstdlib>

namespace yq {

std::uint32_t& ThreadRandomSeed() {
    thread_local std::uint32_t seed = ThreadRandomSeedFrom(std::rand());
    return seed;
}

} // namespace yq
