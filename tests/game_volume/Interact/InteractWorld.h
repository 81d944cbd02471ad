#pragma once
// A generated voxel collection for the interaction tests: an in-memory database with the
// collection's standard layers and masks, LOD 0 voxels one unit wide, occupancy written
// at LOD 0 and the coarser LODs rebuilt by the plotter.
#include <memory>
#include <optional>

#include "Database/Layer.h"
#include "Database/LayerManager.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "game_volume/kqVolumeHead.h"

namespace interact_test {

struct World {
  std::unique_ptr<yq::database::LayerManager> layers;
  yq::volume::CollectionTable table;
  yq::volume::_KqVPlotterHead* head = nullptr;

  // `collections` heads, each with its own layers in the one database.
  explicit World(int collections = 1) {
    layers = yq::database::LayerManager::CreateInMemory(13);
    for (int i = 0; i < collections; ++i) {
      auto h = std::make_unique<yq::volume::_KqVPlotterHead>(i);
      h->SetLodParams(0, 0, 0, -1);
      h->Init(i, nullptr, layers.get(), "w" + std::to_string(i));
      h->PrepareStandardLayers(0);
      table.heads[static_cast<std::size_t>(i)] = std::move(h);
    }
    table.count = collections;
    head = table.heads[0].get();
  }
  yq::volume::_KqVPlotterHead& Head(int i) { return *table.heads[static_cast<std::size_t>(i)]; }
  yq::database::LayerLod& Geometry(int lod, int collection = 0) {
    return *Head(collection).GetView(lod).slots[0].lod;
  }
  // Sets every voxel of [lo, hi) at LOD 0.
  void Fill(int x0, int y0, int z0, int x1, int y1, int z1, int collection = 0) {
    auto& g = Geometry(0, collection);
    for (int z = z0; z < z1; ++z)
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) g.SetVoxel({x, y, z});
  }
  // Rebuilds the coarser LODs of the geometry from LOD 0.
  void Rebuild(int collection = 0) {
    auto& h = Head(collection);
    h.DownsampleLods(h.GetSlot(0), 0, h.GetViewCount() - 1, false, std::nullopt, false, false);
  }
};

}  // namespace interact_test
