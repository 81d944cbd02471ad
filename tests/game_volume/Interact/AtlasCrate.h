#pragma once
// A world with one dynamic object for the object-search tests: collection 0 a static
// floor, collection 1 an atlas collection whose geometry holds a 16-voxel crate at
// (0, 100, 0), its atlas layer holding the crate's element, and the legacy scene with a
// world cube the objects stand in.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "InteractWorld.h"
#include "game_volume/kqVolumeAgentRCollection.h"
#include "kqRendScene/LegacyScene/LegacyObjects.h"
#include "kqRendScene/LegacyScene/SceneCell.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/kqRendYQVV/IntBoxes.h"

namespace interact_test {

// Writes the 32-byte atlas element at `at` of the atlas layer's first level: its kind,
// its stored LOD count and offset and its box.
inline void WriteAtlasElement(World& world, std::array<std::int32_t, 3> at, std::uint8_t kind,
                              std::uint8_t lodCount, std::uint8_t lodOffset, const AABBi& box) {
  yq::database::Layer* atlas = YQPlotterAgent::AtlasLayerOf(world.Head(1));
  ASSERT_NE(atlas, nullptr);
  yq::database::LayerLod* lod = atlas->GetLod(0);
  YQPlotterAgent::AtlasElementPlace place;
  ASSERT_TRUE(YQPlotterAgent::PlaceOfAtlasElement(*lod, at.data(), place));
  yq::database::BtRef bt = lod->GetBt(place.bt);
  std::uint8_t* e = bt.GetWriteData() + 32 * place.slot;
  std::memset(e, 0, 32);
  e[0] = kind, e[2] = lodCount, e[3] = lodOffset;
  const std::int32_t words[6] = {box.min[0], box.min[1], box.min[2], box.max[0], box.max[1], box.max[2]};
  std::memcpy(e + 8, words, sizeof words);
}

// The floor, the crate, the atlas layer (one level per geometry level, elements of 256
// bits) with the crate's element spanning every LOD of the collection, and the legacy
// scene's world cube. `world` holds two collections.
inline void BuildAtlasCrate(World& world, LegacySceneWorld& legacy) {
  world.Fill(0, 0, 0, 64, 8, 64, 0);
  world.Rebuild(0);
  world.Fill(0, 100, 0, 16, 116, 16, 1);
  world.Rebuild(1);
  auto& head = world.Head(1);
  const auto id = world.layers->AddLayer();
  yq::database::Layer* atlas = world.layers->GetLayer(id);
  atlas->name = "atlas";
  atlas->bitsCode = 8;
  for (int v = 0; v < head.GetViewCount(); ++v) atlas->AddLod(3, head.GetView(v).slots[0].lod->btShift);
  head.atlasGraph.layerInfo = static_cast<std::int32_t>(id);
  WriteAtlasElement(world, {0, 100, 0}, 2, std::uint8_t(head.GetViewCount() + 2), 0,
                    AABBi::Make(0, 100, 0, 16, 116, 16));
  const std::int32_t corner[3] = {-4096, -4096, -4096};
  ASSERT_EQ(legacy.SetWorldCube(corner, 8192, 2), 0);
}

// A legacy object at `position`, in the scene's object table only.
inline _ZdObj2_* AddLegacyObject(LegacySceneWorld& legacy, std::array<std::int32_t, 3> position) {
  _ZdObj2_* o = AllocZdObj2(true);
  const std::int32_t i = legacy.objects.Add(true);
  legacy.objects[i] = o;
  o->SetOidx(i);
  for (int k = 0; k < 3; ++k) o->position[k] = position[static_cast<std::size_t>(k)];
  return o;
}

// A legacy object whose voxels are the atlas element at `element` of collection 1,
// placed in the scene's cells so that the object search finds it.
inline _ZdObj2_* AddAtlasObject(LegacySceneWorld& legacy, std::array<std::int32_t, 3> position,
                                std::array<std::int32_t, 3> element) {
  _ZdObj2_* o = AddLegacyObject(legacy, position);
  o->radius = 20;
  EXPECT_EQ(SceneCell::InsertObject(legacy, legacy.root, o, false), 0);
  legacy.voxelSegments[o->oidx] = {{element[0], element[1], element[2]}, 1, 0};
  return o;
}

}  // namespace interact_test
