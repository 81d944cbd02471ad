#pragma once
// The two streams' default ports. One rule holds on both sides, with or without
// "server-port": the scene stream listens one port above the voxel stream, so a client
// given a server's voxel port finds its scene stream, also at the defaults.

#include <cstdint>

namespace yq::network {

inline constexpr std::uint16_t kDefaultVoxelPort = 57313;
inline constexpr std::uint16_t kScenePortOffset = 1;
inline constexpr std::uint16_t kDefaultScenePort = kDefaultVoxelPort + kScenePortOffset;

} // namespace yq::network
