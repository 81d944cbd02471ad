#pragma once
// The sample world that the sample tessary opens: a ground slab and a few boxes, each
// face one flat colour, written as a static volume-video file. The shape list is the
// one source of truth for the file and for the CPU reference that picture checks
// compare against.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace yq::sampleworld {

// Entity units: the whole world is one root node of SDP 11 (2048 units a side); its
// levels are SDP 11, 10 and 9 (cells of 32, 16 and 8 units).
constexpr std::int32_t kRootSdp = 11;
constexpr std::int32_t kFinestSdp = 9;
constexpr std::int32_t kWorldSize = 1 << kRootSdp;
constexpr std::int32_t kTile = 64; // segment side in texels

struct Box {
    std::int32_t min[3];
    std::int32_t max[3];
    // Faces in the order -x, +x, -y, +y, -z, +z.
    std::array<std::array<std::uint8_t, 3>, 6> colours;
    // The box rests on the ground: its -y face is hidden and not written.
    bool resting = false;
};

// The ground slab first, then the boxes on it. Every coordinate is a multiple of the
// coarsest cell (32), so every level holds the same shapes.
const std::vector<Box>& Shapes();

// The colour (RGB) seen along a ray from `origin` in direction `dir` (entity units),
// or nothing when the ray misses every shape.
std::optional<std::array<std::uint8_t, 3>> CastRay(const double origin[3], const double dir[3]);

// Writes the file; false (with `error` set) when it could not be written.
bool WriteSampleWorld(const std::string& path, std::string& error);

} // namespace yq::sampleworld
