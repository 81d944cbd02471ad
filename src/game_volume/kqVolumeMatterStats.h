#pragma once
// Voxel matter statistics of a plotter head's layers: how many voxels each material
// mask holds and what volume they fill, and a census of the elements of the occupancy
// layer that a coarser level could stand in for. Printed to the legacy log stream on
// the frame thread.
#include <array>
#include <cstdint>
#include <string>

#include "game_volume/kqVolumeHead.h"

namespace yq::volume {
struct CollectionTable;
}

namespace yq::volume {

struct VoxelMatterStats {
  static constexpr int kLevels = 16;

  // count[i]: voxels counted at the i-th level examined (each voxel once, at the finest
  // level that has it); volume[i]: cubic metres of one voxel at that level.
  std::array<int64_t, kLevels> count{};
  std::array<float, kLevels> volume{};

  // Counts summed, volumes the larger of the two per level.
  VoxelMatterStats Add(const VoxelMatterStats& other) const;
  // Sum of count x volume, cubic metres.
  double Volume() const;
  int64_t TotalCount() const;
};

// One edge of `units` is units / 8192 metres.
constexpr double kUnitsPerMetre = 8192.0;

// The head's layer bound under that exact name, or null.
yq::database::Layer* FindHeadLayer(const _KqVPlotterHead& head, const std::string& name);

// Counts the set bits of a 1-bit layer over its first 16 levels (a voxel whose finer
// level holds the corresponding element is left to that level). No layer: an empty
// record.
VoxelMatterStats CountLayerVoxels(yq::database::Layer* layer);

// Prints "<label>: <M voxels>M voxels; <volume>m^3" for a record.
void PrintVoxelMatterLine(const char* label, const VoxelMatterStats& stats);

// Counts and prints one mask layer of the head; nothing printed and an empty record
// when the head has no layer of that name.
VoxelMatterStats CountMaskVoxels(const _KqVPlotterHead& head, const std::string& maskName, const char* label);

// The census of one pair of levels of a layer (child level `fine`, parents at fine + 1).
struct DownsamplableCensus {
  int64_t templ = 0;              // parents whose 8 children are all template elements
  int64_t full = 0;               // parents whose 8 children are all full (or templates)
  int64_t downsamplableElms = 0;  // parents whose 8 children all equal the parent's widened block
  int64_t downsamplableBts = 0;   // downsamplable children that are not templates
};
DownsamplableCensus CountDownsamplableElms(yq::database::Layer* layer, int fine);

// The statistics of one collection head: the main layer, seven material masks, the rock
// left over when no rock mask exists, and the element census of levels 0 to 4. Nothing
// for an index outside the table, a head without levels, layer manager or main layer.
void PrintPlotterHeadMatterStats(const CollectionTable& collections, int32_t headIndex);

}  // namespace yq::volume
