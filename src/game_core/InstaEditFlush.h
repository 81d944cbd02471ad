#pragma once
// Writing one attribute grid of an instant-edit cache into one database layer.

#include "game_core/InstaEditCache.h"

namespace yq::database {
class LayerLod;
}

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
// Geometry, then colour, then optionally albedo and normals. Material property and
// material-mask flushes are not part of this build; the result is 0.
std::uint64_t FlushChangesToDB(EffectCache<64>& cache, const EffectResult& result, bool flushAlbedo, bool flushNormal);
