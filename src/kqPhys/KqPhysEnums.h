#pragma once
// Enums of physics events and query hits.

#include <cstdint>

namespace yq::phys {

enum class PhysSimEventType : std::int32_t { Unspecified = 0, Impulse = 1, Force = 2 };
// What a ray or shape query hit; stored in 8 bits.
enum class HitType : std::uint8_t { Invalid = 0, StaticCommon = 1, StaticTmp = 2, ObjectVoxel = 3 };

} // namespace yq::phys
