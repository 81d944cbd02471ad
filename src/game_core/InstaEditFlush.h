#pragma once
// Writing one attribute grid of an instant-edit cache into one database layer.

#include "game_core/InstaEditCache.h"

#include "Database/kqGfxStructs/yqVMatTable.h"

#include <exception>
#include <string>
#include <vector>

namespace yq::database {
class BtRef;
class LayerLod;
}

// Stops a named process timer (YQLog) when its scope is left by an exception; a scope
// left normally leaves the timer to the code that stops it.
class TimerScope {
public:
    explicit TimerScope(std::string name);
    ~TimerScope();
    TimerScope(const TimerScope&) = delete;
    TimerScope& operator=(const TimerScope&) = delete;

private:
    std::string name;
    int exceptions;
};

// Writes `grid` (normal grid: 16-bit values; colour or albedo grid: 32-bit values) into
// `layer` inside the world box `modifAABWc`, for the layer's width (bits code 0 to 9).
// layerBit 1 writes values into the attribute's first layer; layerBit 2 only removes the
// second layer's BTs whose cell emptied or whose surface cell is empty. An invalid box
// writes nothing and is logged once per instance.
void FlushLayerChanges(EffectCache<64>& cache, Normal16Grid& grid, const Box3& modifAABWc,
                       yq::database::LayerLod& layer, int layerBit);
void FlushLayerChanges(EffectCache<64>& cache, Color32Grid& grid, const Box3& modifAABWc,
                       yq::database::LayerLod& layer, int layerBit);

// Writes one attribute grid into its target layers (first layer with values, second
// with removals only) and then creates the first layer's missing BTs of pending cells.
void FlushAttributeChanges(EffectCache<64>& cache, Color32Grid& grid, const Box3& box,
                           yq::database::LayerLod* const* layers, int count);
void FlushAttributeChanges(EffectCache<64>& cache, Normal16Grid& grid, const Box3& box,
                           yq::database::LayerLod* const* layers, int count);
// Writes the pending cells of the geometry grid into the LOD's vmask layer.
void FlushVMaskChangesToDB(EffectCache<64>& cache, const Box3& box);

// Material property layers (4 bits per voxel) store 0 where a voxel has its material's
// value and the voxel's own value otherwise (0 stored as 1). property 0 is roughness,
// 1 metallicity.
inline constexpr int kPropertyRoughness = 0;
inline constexpr int kPropertyMetallicity = 1;
// Writes the pending cells of a property grid into a 4-bit layer inside the box (only
// its x extent is tested for emptiness); adds the time to flushModif.
void FlushMaterialChanges(EffectCache<64>& cache, const Box3& box, Property4Grid& grid, yq::database::LayerLod* layer,
                          int property);
// Writes one property cell (cellVoxel: its minimum corner in cache voxels) through bt.
void FlushMaterialBt(EffectCache<64>& cache, const yq::TVector3<std::int32_t>& cellVoxel, Property4Grid& grid,
                     yq::database::LayerLod& layer, yq::database::BtRef& bt, int property);
// The value each of the 128 voxels of the property BT at a world point would get from
// the materials the cache holds (the default material's value where none), in 4-bit BT
// order; higher material indices override lower ones.
void ComposeMaterialCodes(const EffectCache<64>& cache, const yq::TVector3<std::int32_t>& world,
                          std::uint8_t out[128], int property);
// Writes the pending cells of one material's mask grid into a mask level; true when a
// BT was written or removed.
bool FlushMaterialMask(EffectCache<64>& cache, MaskGrid& grid, const Box3& box, yq::database::LayerLod& lod);

// Geometry, then colour, then optionally albedo, normals, the two material property
// layers and the material mask layers (the table BindMatLayers fills, indexed by
// material). The set of materials whose mask layer changed (bit i mod 64 for material i).
std::uint64_t FlushChangesToDB(EffectCache<64>& cache, const EffectResult& result, bool flushAlbedo, bool flushNormal,
                               bool flushMaterialProperties = false, bool flushMaterialMasks = false,
                               const std::vector<YQ_VOLUME_MAT::MatLayerBinding>* materialMaskLayers = nullptr);
