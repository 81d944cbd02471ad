// The atlas graph agent: attachment walk, collection and set-up checks, element
// selection inside a BT and the failure texts.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "../Core/File/LogCapture.h"
#include "../support/LegacyLogCapture.h"
#include "Core/Thread/ThreadPool.h"
#include "Database/LayerManager.h"
#include "game_volume/kqVolumeAgentAtlasGraph.h"

namespace YQPlotterAgent {
namespace {

using namespace yq::database;

// Builds a one-layer in-memory atlas with a single LOD, and a plotter head whose collection id is
// 5 and whose atlas index names that layer. Tests write raw 32-byte elements into the layer, then
// look them up through the head, by segment reference or by an object's attachment list. A failed
// lookup shows up as an all-zero element, so tests tell hits from misses by the tag in byte 31.
// The last argument of a lookup is its verbosity.
class AtlasGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    layers = LayerManager::CreateInMemory(13);
    // The id 5 given to Init is the one Ref fills in; a reference with another id is refused.
    head = std::make_unique<yq::volume::_KqVPlotterHead>(0);
    head->Init(5, nullptr, layers.get(), "atlas");
    const auto id = static_cast<int32_t>(layers->AddLayer());
    atlas = layers->GetLayer(id);
    atlas->name = "atlas";
    atlas->bitsCode = 8;
    atlas->AddLod(3, 1);  // voxel 2, BT shift 4: a BT spans 4 x 2 x 2 world units
    head->atlasGraph.layerInfo = id;
  }
  // Writes an element of a kind at a position; byte 3 holds the terminal LOD.
  void PutElm(int x, int y, int z, uint8_t kind, uint8_t lodByte, uint8_t tag) {
    // A BT here holds two 32-byte elements side by side in x. For x = 6 the BT index is 6 >> 2 = 1
    // and (6 >> 1) & 1 = 1, so the write starts at byte 32.
    LayerLod* lod = atlas->GetLod(0);
    BtRef h = lod->GetBt({x >> 2, y >> 1, z >> 1});
    uint8_t* d = h.GetWriteData() + 32 * ((x >> 1) & 1);
    d[0] = kind;
    d[3] = lodByte;
    d[31] = tag;
  }
  dbSegmPtr Ref(int x, int y, int z) const {
    dbSegmPtr r;
    r.x = x, r.y = y, r.z = z, r.collectionId = 5, r.lod_i = 0;
    return r;
  }

  // Declared before head, so it is destroyed after it: head and atlas both hold plain pointers
  // into what this owns.
  std::unique_ptr<LayerManager> layers;
  std::unique_ptr<yq::volume::_KqVPlotterHead> head;
  Layer* atlas = nullptr;
};

TEST_F(AtlasGraph, ReadsTheElementUnderTheObject) {
  // 0x7E has to come back as -2, which is its value as a signed 7-bit number (126 - 128), while
  // 0x03 stays 3.
  PutElm(0, 0, 0, 2, 0x7E, 0xA1);
  PutElm(2, 0, 0, 2, 0x03, 0xB2);
  // x odd at the element size picks the second element; low bits of y and z pick nothing.
  struct Case {
    dbSegmPtr ref;
    uint8_t tag;
    int lod;
  } cases[] = {{Ref(0, 0, 0), 0xA1, -2}, {Ref(1, 1, 1), 0xA1, -2}, {Ref(2, 0, 0), 0xB2, 3}, {Ref(3, 1, 1), 0xB2, 3}};
  for (const Case& c : cases) {
    const AtlasElm e = _AtlasGraphAgent::GetAtlasElmCopy(c.ref, head.get(), 0);
    EXPECT_EQ(e.Kind(), 2);
    EXPECT_EQ(e.bytes[31], c.tag);
    EXPECT_EQ(e.TerminalLod(), c.lod);
  }
}

TEST_F(AtlasGraph, LookupsFromPoolThreads) {
  // Tags run over the odd values 1 to 63, so none is 0 and a failed lookup, which gives a zero
  // element, cannot pass for a hit.
  for (int x = 0; x < 64; x += 2) PutElm(x, 0, 0, 2, 1, static_cast<uint8_t>(x + 1));
  yq::ThreadPool pool(4, "FramePool");
  std::atomic<int> wrong{0};
  pool.ParallelFor(0, 63, 8, true, [&](int i) {
    for (int r = 0; r < 50; ++r) {
      // % binds tighter than &, so the remainder is taken first and then made even: i = 9, r = 0
      // gives 63, then 62, whose tag is 63.
      const int x = (i * 7 + r * 2) % 64 & ~1;
      if (_AtlasGraphAgent::GetAtlasElmCopy(Ref(x, 0, 0), head.get(), 0).bytes[31] != x + 1) ++wrong;
    }
  });
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(AtlasGraph, FirstMxvAttachmentDecides) {
  PutElm(0, 0, 0, 2, 1, 0x11);
  dbSegmPtr good = Ref(0, 0, 0);
  LegacyAttachment third{kLegacyTagMxv, &good, nullptr};
  LegacyAttachment second{kLegacyTagMxv, nullptr, &third};
  // The first entry has a usable pointer but another tag, so it is passed over. The second has the
  // right tag and a null pointer, and it ends the search: the valid third entry is not used as a
  // fallback.
  LegacyAttachment first{0x1234, &good, &second};
  LegacyObject object{&first};
  EXPECT_TRUE(_AtlasGraphAgent::GetAtlasElmCopy(&object, head.get(), 0).IsZero());
  second.pointer = &good;
  EXPECT_EQ(_AtlasGraphAgent::GetAtlasElmCopy(&object, head.get(), 0).bytes[31], 0x11);
  // A list that loops back on itself ends.
  LegacyAttachment loop{0x1, nullptr, nullptr};
  loop.next = &loop;
  LegacyObject looping{&loop};
  EXPECT_TRUE(_AtlasGraphAgent::GetAtlasElmCopy(&looping, head.get(), 0).IsZero());
}

TEST_F(AtlasGraph, FailuresGiveZeroAndTheirTexts) {
  // The BT exists, but an element whose kind is not 2 is reported like a missing one.
  PutElm(0, 0, 0, 3, 0, 0);  // wrong kind
  yq::test::LogCapture log;
  legacy_test::LegacyLogCapture legacy;
  LegacyObject none;
  dbSegmPtr other = Ref(0, 0, 0);
  other.collectionId = -1;
  dbSegmPtr farLod = Ref(0, 0, 0);
  // The layer has only LOD 0, so the layer is found and the LOD is not.
  farLod.lod_i = 7;
  struct Case {
    std::function<AtlasElm()> call;
    std::string text;
    bool error;
  } cases[] = {
      {[&] { return _AtlasGraphAgent::GetAtlasElmCopy(&none, head.get(), 2); },
       "_AtlasGraphAgent::GetAtlasElmCopy: Legacy object doesn't reference an atlas elm - does it have any voxels?",
       false},
      {[&] { return _AtlasGraphAgent::GetAtlasElmCopy(other, head.get(), 2); },
       "_AtlasGraphAgent::GetAtlasElmCopy: dbSegmPtr (collectionId=-1) does not reference the provided phAtlas "
       "(collectionId=5)",
       true},
      {[&] { return _AtlasGraphAgent::GetAtlasElmCopy(farLod, head.get(), 2); },
       "_AtlasGraphAgent::GetAtlasElmCopy: Legacy object points to atlas that is not set up correctly! "
       "atlasGraph:Yes layerInfo:Yes, agLayer:Yes agLod:No",
       true},
      {[&] { return _AtlasGraphAgent::GetAtlasElmCopy(Ref(0, 0, 0), head.get(), 2); },
       "_AtlasGraphAgent::GetAtlasElmCopy: _AtlasGraphAgent::GetAtlasElmCopy: Pos points to non-existent atlas elm "
       "at pos= 0, 0, 0",
       true},
      {[&] { return _AtlasGraphAgent::GetAtlasElmCopy(Ref(64, -8, 4), head.get(), 2); },
       "_AtlasGraphAgent::GetAtlasElmCopy: _AtlasGraphAgent::GetAtlasElmCopy: Pos points to non-existent atlas elm "
       "at pos= 64, -8, 4",
       true},
  };
  for (const Case& c : cases) {
    // The coloured text is compared whole, so output of the previous case must go first. The other
    // log keeps growing, which is fine for a substring check because the texts differ.
    legacy.Clear();
    EXPECT_TRUE(c.call().IsZero());
    EXPECT_TRUE(log.Contains(c.text)) << c.text;
    if (c.error) {
      EXPECT_EQ(legacy.TextInColour(TLogColor::LightRed), "Error: " + c.text + "\n");
    } else {
      EXPECT_EQ(legacy.TextInColour(TLogColor::LightYellow), c.text + "\n");
    }
  }
  // The atlas layer index unset or past the layers.
  head->atlasGraph.layerInfo = 99;
  // Index 99 counts as set, so layerInfo says Yes, but no layer answers to it; after Reset even
  // the index is reported as missing.
  legacy.Clear();
  EXPECT_TRUE(_AtlasGraphAgent::GetAtlasElmCopy(Ref(0, 0, 0), head.get(), 2).IsZero());
  EXPECT_NE(legacy.Text().find("layerInfo:Yes, agLayer:No agLod:No"), std::string::npos);
  head->atlasGraph.Reset();
  legacy.Clear();
  _AtlasGraphAgent::GetAtlasElmCopy(Ref(0, 0, 0), head.get(), 2);
  EXPECT_NE(legacy.Text().find("layerInfo:No, agLayer:No agLod:No"), std::string::npos);
  // Verbosity 1 leaves the legacy stream alone; 0 logs nothing.
  legacy.Clear();
  _AtlasGraphAgent::GetAtlasElmCopy(Ref(0, 0, 0), head.get(), 1);
  _AtlasGraphAgent::GetAtlasElmCopy(Ref(0, 0, 0), head.get(), 0);
  EXPECT_EQ(legacy.Text(), "");
}

}  // namespace
}  // namespace YQPlotterAgent
