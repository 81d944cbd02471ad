#pragma once
// Skin attributes: up to four (material id, weight) pairs per voxel, merged over the
// eight finer voxels for a coarser LOD.
#include <array>
#include <cstdint>

#include "Database/Layer.h"
#include "game_volume/kqVolumeSpatialList.h"

namespace yq::volume {

struct SkinWeights {
  std::array<uint16_t, 4> id{};
  std::array<uint8_t, 4> weight{};

  // Keeps the list sorted by weight (largest first): a zero weight or an id already
  // present is ignored; a pair that fits nowhere is dropped; equal weights keep their
  // insertion order.
  void Insert(uint16_t materialId, uint8_t w);
  friend bool operator==(const SkinWeights&, const SkinWeights&) = default;
};

// Bytes 0-9 of a 16-byte skin value: four 12-bit ids, then four weights.
void PackSkin(const SkinWeights& s, uint8_t out[16]);
SkinWeights UnpackSkin(const uint8_t in[16]);

// Rebuilds LOD t of a skin layer (kind 120) from LOD t - 1, optionally inside a world
// box. 0, or -1 when a LOD is missing or the layer is not a 128-bit layer.
int _CalcLodSkinMerge(yq::database::ILayer& layer, int t, const Box3* box);

}  // namespace yq::volume
