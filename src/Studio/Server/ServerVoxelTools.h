#pragma once
// Developer tools on the world's voxel volume that server scripts reach through their
// `Server` object: test-shape generators, normal and level rebuilds, a terrain resize
// and debug displays of the stored normals. They work on the world's common voxel
// collection (its plotter head and layer manager); without one they log and do nothing.
// A tool that changes the collection's voxels tells `scene`, the scene whose terrain the
// collection is (null: none), so that its content version moves and its terrain reads as
// unsaved.
//
// Everything runs on the frame thread.

#include "Core/Script/Math/TVector3.h"

#include <cstdint>

namespace yq::scene {
class Scene;
}

namespace yq::studio::voxeltools {

// What a generator wrote: the voxel count and the box of the written positions
// (minimum and maximum position, inclusive; empty when nothing was written).
struct GenResult {
    std::uint64_t voxels = 0;
    std::uint64_t normals = 0;
    Vec3i min{INT32_MAX, INT32_MAX, INT32_MAX};
    Vec3i max{INT32_MIN, INT32_MIN, INT32_MIN};
};

// The largest block `MakeVoxelScene` writes (voxels); bigger requests are refused.
inline constexpr std::uint64_t kMaxMadeVoxels = std::uint64_t{1} << 26;

// A stepped wedge: rows y of 4 (y + 1) voxels, 128 deep and high, green below the
// slope and yellow above.
GenResult GenTestVoxelScene(scene::Scene* scene);
// A 4 x 3 x 4 checkered block; the middle row carries the normal (1, 0, 0).
GenResult GenTestVoxelScene2(scene::Scene* scene);
// The one-voxel shell of a 16 x 8 x 8 box in white, colours compressed.
GenResult GenTestVoxelScene3(scene::Scene* scene);
// A maxX x maxY x maxZ block striped along z every `patternSize` voxels. A pattern size
// below 1, or a block above `kMaxMadeVoxels`, is refused (std::invalid_argument, which
// scripts see as an error); sizes of 0 or below write nothing.
GenResult MakeVoxelScene(scene::Scene* scene, std::int32_t maxZ, std::int32_t maxY, std::int32_t maxX,
                         std::int32_t patternSize);

// Normals and coarser C32/N16 levels over a box (positions, inclusive).
void RebuildLODsBrightnessMethod(scene::Scene* scene, const Vec3i& minPos, const Vec3i& maxPos);
bool RebuildLODsGradientMethod(scene::Scene* scene, const Vec3i& minPos, const Vec3i& maxPos);

// Scales the terrain of the scene's world by 2^potDelta; a change reloads the scene's
// common collection and counts as a content change. False without a scene or world.
bool ResizeTerrain(scene::Scene* scene, std::int32_t potDelta);

// Clients' interaction events (and every other edit reported through the cached volume
// data's invalidation) change the common collection outside these tools: while a watch
// lives, each such edit of collection 0 is noted on its scene as a terrain edit. The
// scene outlives the watch.
class CommonCollectionEditWatch {
public:
    explicit CommonCollectionEditWatch(scene::Scene& scene);
    ~CommonCollectionEditWatch();
    CommonCollectionEditWatch(const CommonCollectionEditWatch&) = delete;
    CommonCollectionEditWatch& operator=(const CommonCollectionEditWatch&) = delete;
    // False when the registry of cached volume data had no room (edits go unnoticed).
    bool IsWatching() const { return id_ >= 0; }

private:
    std::int32_t id_ = -1;
};

// Draws the stored normals of level `lod` of the N16 layer as debug lines: every
// non-zero sample, or the first of each BT. False (and an error line) without the layer
// or for a level it does not have. `drawn` receives the number of lines.
bool ShowAllNormalsPerVoxel(std::uint32_t lod, std::uint64_t* drawn = nullptr);
bool ShowAllNormalsPerBT(std::uint32_t lod, std::uint64_t* drawn = nullptr);

} // namespace yq::studio::voxeltools
