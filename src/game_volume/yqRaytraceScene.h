#pragma once
// RaytraceVoxelScene: the ray tracer's scene over the project core's voxel collections.
// Segment queries go to the intersection agent (static collections only); normals come
// from the LOD's packed-normal layer or the geometry around the hit; surface colours
// from one voxel colour cache per collection slot; material masks and the matratio
// layer are read by name from the collection's layer manager at the hit LOD's voxel
// size. Frame thread only, like the tracer.
#include "game_volume/kqVoxelColourCache.h"
#include "game_volume/yqRaytrace.h"

#include <array>
#include <cstdint>

namespace yq::volume {
struct CollectionTable;
struct LodView;
} // namespace yq::volume
namespace yq::database {
class LayerLod;
}

class RaytraceVoxelScene final : public RaytraceScene {
public:
    static constexpr int kSlots = _YQRaytrace::kSlotCount;

    explicit RaytraceVoxelScene(const yq::volume::CollectionTable* table) : table_(table) {}
    RaytraceVoxelScene(const RaytraceVoxelScene&) = delete;
    RaytraceVoxelScene& operator=(const RaytraceVoxelScene&) = delete;

    bool Query(const float origin[3], const float direction[3], float length, std::int32_t lodLow,
               std::int32_t margin, float lodDistanceFactor, RaytraceHit& hit, std::uint64_t& cost) override;
    bool StoredNormal(const RaytraceHit& hit, float normal[3]) override;
    void GeometryNormal(const RaytraceHit& hit, float normal[3]) override;
    bool SurfaceColour(const RaytraceHit& hit, float colour[3]) override;
    bool MaskSet(std::int32_t collection, std::int32_t layerId, std::int32_t lod, const std::int32_t voxel[3]) override;
    std::int32_t Matratio(std::int32_t collection, std::int32_t lod, const std::int32_t voxel[3]) override;

    // Gives the slot's colour cache windows over all LODs of its collection; false when
    // the collection is missing or a table cannot be made. A slot not set up is set up
    // by its first colour query.
    bool SetUpColourCache(std::int32_t collection);
    void ReleaseColourCaches() noexcept;
    yq::volume::VoxelColourCache& ColourCache(std::int32_t slot) { return caches_[std::size_t(slot)]; }

private:
    const yq::volume::LodView* View(std::int32_t collection, std::int32_t lod) const;
    // The LOD of layer `layerId` whose voxels are as wide as the view's geometry voxels.
    yq::database::LayerLod* LayerAtView(std::int32_t collection, std::int32_t layerId, std::int32_t lod) const;

    const yq::volume::CollectionTable* table_;
    std::array<yq::volume::VoxelColourCache, kSlots> caches_;
};
