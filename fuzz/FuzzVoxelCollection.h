#pragma once
// A collection head for the voxel fuzz targets: standard layers in an in-memory database,
// LOD 0 voxels one unit wide; Rebuild fills the coarser LODs of the geometry.

#include "Database/LayerManager.h"
#include "game_volume/kqVolumeHead.h"

#include <memory>
#include <optional>

namespace fuzz {

inline std::unique_ptr<yq::volume::_KqVPlotterHead> NewVoxelCollection(yq::database::LayerManager* layers) {
    auto h = std::make_unique<yq::volume::_KqVPlotterHead>(0);
    h->SetLodParams(0, 0, 0, -1);
    h->Init(0, nullptr, layers, "fuzz");
    h->PrepareStandardLayers(0);
    return h;
}

inline void RebuildGeometryLods(yq::volume::_KqVPlotterHead& h) {
    h.DownsampleLods(h.GetSlot(0), 0, h.GetViewCount() - 1, false, std::nullopt, false, false);
}

}  // namespace fuzz
