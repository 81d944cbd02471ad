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

// How the file is written. The defaults give the shipped sample world: flat tiles, one
// per colour and node, which compress to almost nothing. A streaming test's world goes
// down to finer levels and gives every face of every node a tile of its own with noise
// over the face's colour, so its bytes neither compress nor repeat (its colours then
// match CastRay only on average).
struct WorldOptions {
    std::int32_t finestSdp = kFinestSdp; // kFinestSdp down to 6 (cells of 1 unit)
    bool noisyTiles = false;
    std::int32_t quadCells = 32; // the largest quad side in cells (noisy tiles: one tile per quad)
};

// Writes the file; false (with `error` set) when it could not be written or the
// options are out of range.
bool WriteSampleWorld(const std::string& path, std::string& error, const WorldOptions& options = {});

} // namespace yq::sampleworld
