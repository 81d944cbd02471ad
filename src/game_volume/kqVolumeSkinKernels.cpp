/*
 * Stores up to four material weights per voxel in 16 bytes and builds a coarser LOD from groups of
 * eight finer voxels. _CalcLodSkinMerge walks the BTs of LOD t - 1 and starts a merge at the low
 * corner of a group. ReadSkin supplies the children, the largest weight per id is collected,
 * Insert ranks the ids and WriteSkin stores the best four in LOD t. The merge depends on Insert's
 * falling order, because it stops reading a child at the first zero weight.
 */
#include "game_volume/kqVolumeSkinKernels.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "game_volume/kqVolumePlotterHead.h"

namespace yq::volume {

using yq::database::LayerLod;
using yq::database::Vec3i;

void SkinWeights::Insert(uint16_t materialId, uint8_t w) {
  if (w == 0) return;
  // Empty slots hold id 0, so without the weight test material 0 would look present in a fresh
  // list. A repeated id keeps its first weight even when the new one is larger.
  for (int i = 0; i < 4; ++i)
    if (weight[static_cast<std::size_t>(i)] != 0 && id[static_cast<std::size_t>(i)] == materialId) return;
  for (int i = 0; i < 4; ++i) {
    // Strictly less puts a newcomer behind its equals: 90 added to 200, 90, 90, 10 lands in the
    // last slot and pushes 10 out.
    if (weight[static_cast<std::size_t>(i)] < w) {
      for (int j = 3; j > i; --j) {
        id[static_cast<std::size_t>(j)] = id[static_cast<std::size_t>(j - 1)];
        weight[static_cast<std::size_t>(j)] = weight[static_cast<std::size_t>(j - 1)];
      }
      id[static_cast<std::size_t>(i)] = materialId;
      weight[static_cast<std::size_t>(i)] = w;
      return;
    }
  }
}

void PackSkin(const SkinWeights& s, uint8_t out[16]) {
  std::memset(out, 0, 16);
  // The third id straddles both words: 0xABC leaves 0xBC in the top byte of lo and 0xA in the low
  // four bits of hi. Ids above 4095 lose their upper bits.
  const uint32_t lo = (s.id[0] & 0xFFFu) | (s.id[1] & 0xFFFu) << 12 | (s.id[2] & 0xFFu) << 24;
  const uint16_t hi = static_cast<uint16_t>(((s.id[2] >> 8) & 0xFu) | (s.id[3] & 0xFFFu) << 4);
  std::memcpy(out, &lo, 4);
  std::memcpy(out + 4, &hi, 2);
  for (int i = 0; i < 4; ++i) out[6 + i] = s.weight[static_cast<std::size_t>(i)];
}

SkinWeights UnpackSkin(const uint8_t in[16]) {
  uint32_t lo;
  uint16_t hi;
  std::memcpy(&lo, in, 4);
  std::memcpy(&hi, in + 4, 2);
  SkinWeights s;
  s.id = {static_cast<uint16_t>(lo & 0xFFFu), static_cast<uint16_t>((lo >> 12) & 0xFFFu),
          static_cast<uint16_t>((lo >> 24) | (hi & 0xFu) << 8), static_cast<uint16_t>(hi >> 4)};
  for (int i = 0; i < 4; ++i) s.weight[static_cast<std::size_t>(i)] = in[6 + i];
  return s;
}

namespace {

constexpr uint32_t kSkinBitsCode = 7;

SkinWeights ReadSkin(LayerLod& lod, const Vec3i& p) {
  yq::database::ReadBtRef* h = lod.GetThreadCachedReadBt(lod.BtPositionOf(p, kSkinBitsCode));
  uint8_t bytes[16] = {};
  // An absent BT leaves the bytes zero, which unpacks to four zero weights and adds nothing to a
  // merge.
  if (h->Exists()) std::memcpy(bytes, h->GetReadData() + 16 * lod.IndexInBt(p, kSkinBitsCode), 16);
  return UnpackSkin(bytes);
}

void WriteSkin(LayerLod& lod, const Vec3i& p, const SkinWeights& s) {
  yq::database::BtRef* h = lod.GetThreadCachedBt(lod.BtPositionOf(p, kSkinBitsCode));
  uint8_t* data = h->GetWriteData();
  if (data) PackSkin(s, data + 16 * lod.IndexInBt(p, kSkinBitsCode));
}

}  // namespace

int _CalcLodSkinMerge(yq::database::ILayer& layer, int t, const Box3* box) {
  if (t < 1) return -1;
  LayerLod* src = layer.GetLod(static_cast<uint32_t>(t - 1));
  LayerLod* dst = layer.GetLod(static_cast<uint32_t>(t));
  if (!src || !dst || src->bitsCode != kSkinBitsCode) return -1;
  if (box && box->IsUnbounded()) return 0;
  const int vs = static_cast<int>(src->voxelShift);
  const int32_t step = int32_t{1} << std::clamp(vs, 0, 29);
  const Box3 voxelBox = box ? AlignBox(*box, step) : Box3{};
  const int s = static_cast<int>(src->btShift);
  auto it = box ? src->ReadBtIteratorAabb(
                      ToDbBox(AlignBox(ScaleBoxToLayerFrame(120, voxelBox).value_or(Box3::Unbounded()),
                                       static_cast<int32_t>(src->btSize))),
                      false)
                : src->ReadBtIterator(false);
  // The material map of a group: at most 8 voxels x 4 pairs, kept in place.
  std::vector<std::pair<uint16_t, uint8_t>> map;
  map.reserve(32);
  for (; it.IsValid(); it.Next()) {
    const Vec3i bt = it.GetBtPos();
    for (int ly = 0; ly < 2; ++ly)
      for (int lx = 0; lx < 2; ++lx) {
        // A BT holds 2 x 2 x 1 voxels, and the shifts undo the kind 120 factors 4, 4 and 8: with s
        // = 3, bt.x = 5 starts at world x 10 and bt.z = 5 at world z 5.
        const Vec3i p{(bt.x << (s - 2)) + (lx << vs), (bt.y << (s - 2)) + (ly << vs), bt.z << (s - 3)};
        if (box && !(p.x >= voxelBox.minX && p.x < voxelBox.maxX && p.y >= voxelBox.minY && p.y < voxelBox.maxY &&
                     p.z >= voxelBox.minZ && p.z < voxelBox.maxZ))
          continue;
        const int32_t group = 2 * step - 1;
        // Lets only the low corner of a 2 x 2 x 2 group through, so a group is merged once. With
        // step 2 the mask is 3: x = 4 goes on, x = 6 is skipped.
        if ((p.x & group) || (p.y & group) || (p.z & group)) continue;
        map.clear();
        for (int dz = 0; dz < 2; ++dz)
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
              const SkinWeights v = ReadSkin(*src, {p.x + dx * step, p.y + dy * step, p.z + dz * step});
              for (int i = 0; i < 4 && v.weight[static_cast<std::size_t>(i)] != 0; ++i) {
                const uint16_t id = v.id[static_cast<std::size_t>(i)];
                const uint8_t w = v.weight[static_cast<std::size_t>(i)];
                auto e = std::find_if(map.begin(), map.end(), [&](const auto& m) { return m.first == id; });
                // Keeps the maximum, not the sum: weights 100 and 180 for one id give 180. With
                // unique ids in the map, Insert below cannot discard a larger weight as a
                // duplicate.
                if (e == map.end())
                  map.emplace_back(id, w);
                else if (w > e->second)
                  e->second = w;
              }
            }
        SkinWeights merged;
        for (const auto& [id, w] : map) merged.Insert(id, w);
        if (merged.weight[0] != 0) WriteSkin(*dst, p, merged);
      }
  }
  return 0;
}

}  // namespace yq::volume
