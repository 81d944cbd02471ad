// The render collection loader: group order under each switch and lookup flag, the
// material masks in precedence order, full collections and the rate-limited miss.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Core/File/LogCapture.h"
#include "../support/LegacyLogCapture.h"
#include "Core/Thread/ThreadPool.h"
#include "Database/LayerManager.h"
#include "game_volume/kqVolumeAgentRCollection.h"
#include "kqRendScene/kqRendYQVV/RendVars.h"

namespace YQPlotterAgent {
namespace {

using namespace yq::database;
using yq::volume::_KqVPlotterHead;

// Runs the collection loader against an in-memory layer manager and a plotter head that has
// prepared the standard layers of surface0. The head supplies layers by slot or by name, the
// agent's switches and lookup flags choose among them, and the results land in a RendCollection as
// ordered entries plus a first index, span and mask for each group. An agent writes into the
// collection it was given, so ResetCollection comes before each load. The notice about a missing
// mask depends on a countdown shared by the whole process, which is why the tests of it cannot
// assume a starting value.
class RendCollectionLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    layers = LayerManager::CreateInMemory(13);
    ASSERT_NE(layers, nullptr);
    head = std::make_unique<_KqVPlotterHead>(0);
    // The level settings go in before Init, and the standard layers are prepared once Init has
    // tied the head to the manager and the name prefix.
    head->SetLodParams(2, 0, 0, 3);
    ASSERT_EQ(head->Init(0, nullptr, layers.get(), "surface0"), 0);
    ASSERT_EQ(head->PrepareStandardLayers(0), 0);
  }
  // Returns an agent tied to the fixture's collection, which is reset on the way: entries from an
  // earlier load are gone, and a test that wants a preset count must set it after this call. With
  // `allSwitches` false the optional groups stay off.
  _RendCollectionLoaderAgent MakeAgent(bool allSwitches) {
    _RendCollectionLoaderAgent a(head.get(), &settings, &collection);
    a.ResetCollection();
    if (allSwitches) {
      a.loadColors = a.loadNormals = a.loadMaterials = a.loadMetalRough = a.loadLightProbes = 1;
      a.loadAO = a.loadFog = a.loadShine = a.loadShadeDyn = a.loadIIDyn = 1;
    }
    return a;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (int i = 0; i < collection.count; ++i) {
      // A null layer still yields a name, so positions in the list equal entry indices.
      const Layer* l = collection.entries[static_cast<std::size_t>(i)].layer;
      out.push_back(l ? l->name : "<null>");
    }
    return out;
  }
  void RemoveNamed(const char* name) {
    const auto id = layers->FindLayerIndex(name, LayerManager::Equal);
    // 0xFFFFFFFF is the not-found result; stopping here keeps it from being passed to RemoveLayer
    // as -1.
    ASSERT_NE(id, 0xFFFFFFFFu) << name;
    layers->RemoveLayer(static_cast<int32_t>(id));
  }

  // Members are destroyed in reverse order, so the head goes before the manager it points to.
  std::unique_ptr<LayerManager> layers;
  std::unique_ptr<_KqVPlotterHead> head;
  RendSettingsPair settings{5, 7};
  RendCollection collection;
};

TEST_F(RendCollectionLoader, ResetPointsAtTheHead) {
  // Stale values are planted first, so the checks below fail if the reset leaves them in place.
  collection.count = 40;
  collection.groups[3].first = 2;
  MakeAgent(false);
  EXPECT_EQ(collection.count, 0);
  EXPECT_EQ(collection.layerManager, layers.get());
  EXPECT_EQ(collection.headRecord, &head->atlasGraph);
  EXPECT_EQ(collection.headView, 3u);
  EXPECT_EQ(collection.reserved, -1);
  // The sum of the two settings, 5 + 7.
  EXPECT_EQ(collection.settingSum, 12);
  for (const auto& g : collection.groups) {
    // An empty group is marked by -1, because 0 is a valid first entry.
    EXPECT_EQ(g.first, -1);
    EXPECT_EQ(g.span, 0);
    EXPECT_EQ(g.mask, 0u);
  }
}

TEST_F(RendCollectionLoader, AllGroupsByIndexInLoadingOrder) {
  auto a = MakeAgent(true);
  ASSERT_EQ(a._LoadCollectionLayers(), 0);
  const std::vector<std::string> want = {
      "surface0/volume",     "surface0/rend/color32", "surface0/rend/color16", "surface0/rend/color4",
      "surface0/rend/n16",   "sand mask",             "concrete mask",         "gold mask",
      "copper mask",         "bronze mask",           "steel mask",            "nickel mask",
      "aluminium mask",      "chromium mask",         "surface0/rend/ao8",     "surface0/rend/ao4",
      "surface0/rend/ao2",   "surface0/rend/ao1",     "surface0/metallicity4", "surface0/roughness4",
      "surface0/lprobeconfig", "surface0/lprobedata", "surface0/rend/fog",     "surface0/rend/shine",
      "surface0/rend/shadedyn", "surface0/rend/iidyn"};
  EXPECT_EQ(Names(), want);
  const auto& g = collection.groups;
  EXPECT_EQ(g[kGroupColors].first, 1);
  EXPECT_EQ(g[kGroupColors].span, 3);
  // One bit for each entry of the group: entries 1, 2 and 3 give 2 + 4 + 8 = 0xE.
  EXPECT_EQ(g[kGroupColors].mask, 0xEu);
  EXPECT_EQ(g[kGroupGeometry].first, 0);
  EXPECT_EQ(g[kGroupNormals].first, 4);
  EXPECT_EQ(g[kGroupMaterials].first, 5);
  EXPECT_EQ(g[kGroupMaterials].span, 9);
  EXPECT_EQ(g[kGroupAO].first, 14);
  EXPECT_EQ(g[kGroupAO].span, 4);
  EXPECT_EQ(g[kGroupLightProbes].first, 20);
  EXPECT_EQ(g[kGroupLightProbes].span, 2);
  EXPECT_EQ(g[kGroupIIDyn].first, 25);
  // Groups that received no layer keep the reset state.
  EXPECT_EQ(g[12].first, -1);
  EXPECT_EQ(g[13].first, -1);
  // Material words: the index in bits 18-24 and again in 25-31; others zero.
  EXPECT_EQ(collection.entries[5].matWord, (1u << 18) | (1u << 25));   // sand, material 1
  // Gold packs to 0x00580000 + 0x2C000000 = 0x2C580000. It is the third mask in precedence order,
  // so the word carries the material number and not the position.
  EXPECT_EQ(collection.entries[7].matWord, (22u << 18) | (22u << 25)); // gold, material 22
  EXPECT_EQ(collection.entries[1].matWord, 0u);
  EXPECT_EQ(static_cast<int32_t>(collection.entries[0].layerIndex), head->GetSlot(0));
}

// Geometry has no switch among those set by MakeAgent and is loaded with all of them off.
TEST_F(RendCollectionLoader, SwitchesOffLeaveOnlyGeometry) {
  auto a = MakeAgent(false);
  legacy_test::LegacyLogCapture legacy;
  a.verbose = 1;
  a._LoadCollectionLayers();
  EXPECT_NE(legacy.Text().find("_RendCollectionLoaderAgent::_LoadCollectionLayers()"), std::string::npos);
  ASSERT_EQ(collection.count, 1);
  EXPECT_EQ(Names()[0], "surface0/volume");
}

TEST_F(RendCollectionLoader, ColoursByNameTakeFiveAndSkipMissingOnesSilently) {
  // By name the colours have five candidates, so four remain after this removal. By index there
  // are three (32, 16 and 4), and color8 is not one of them.
  RemoveNamed("surface0/rend/color8");
  auto a = MakeAgent(false);
  a.loadColors = 1;
  a.lookupFlags = _RendCollectionLoaderAgent::kByNameColors;
  legacy_test::LegacyLogCapture legacy;
  a._LoadCollectionLayers();
  const std::vector<std::string> want = {"surface0/volume", "surface0/rend/color32", "surface0/rend/color16",
                                         "surface0/rend/color4", "surface0/rend/color2"};
  EXPECT_EQ(Names(), want);
  EXPECT_EQ(collection.groups[kGroupColors].span, 4);
  EXPECT_EQ(legacy.Text(), "");

  // By index the head's removed slot layer is skipped the same way.
  RemoveNamed("surface0/rend/color16");
  auto b = MakeAgent(false);
  b.loadColors = 1;
  b._LoadCollectionLayers();
  EXPECT_EQ(Names(), (std::vector<std::string>{"surface0/volume", "surface0/rend/color32", "surface0/rend/color4"}));
}

TEST_F(RendCollectionLoader, OtherGroupsByNameUseTheSuffix) {
  auto a = MakeAgent(true);
  a.loadMaterials = 0;
  a.lookupFlags = _RendCollectionLoaderAgent::kByNameNormals | _RendCollectionLoaderAgent::kByNameMetalRough |
                  _RendCollectionLoaderAgent::kByNameOthers;
  a._LoadCollectionLayers();
  const auto names = Names();
  // The full 26 entries less the nine masks. Colours have no by-name flag here and still come by
  // index, three of them, which puts n16 at 4 and lets the four AO layers follow at 5 to 8.
  ASSERT_EQ(names.size(), 17u);
  EXPECT_EQ(names[4], "surface0/rend/n16");
  EXPECT_EQ(names[5], "surface0/rend/ao8");
  EXPECT_EQ(names[9], "surface0/metallicity4");
  EXPECT_EQ(names[16], "surface0/rend/iidyn");
}

TEST_F(RendCollectionLoader, MissingMaskMovesTheOthersUpAndIsReportedEvery991st) {
  RemoveNamed("gold mask");
  yq::test::LogCapture log;
  legacy_test::LegacyLogCapture legacy;
  // Mat #2 is the position in the precedence table counted from zero (sand, concrete, gold), while
  // #22 is gold's material number.
  const std::string line =
      "_RendCollectionLoaderAgent::_LoadCollectionLayers: Warning: A precedence table mat #2 which is base mat #22 "
      "`gold mask` layer not found in ph 'surface0'\n";
  // Each call makes a new agent and causes exactly one miss, so calls and countdown steps match.
  // It returns true when the report is the complete log text.
  auto load = [&] {
    auto a = MakeAgent(false);
    a.loadMaterials = 1;
    legacy.Clear();
    a._LoadCollectionLayers();
    return legacy.Text() == line;
  };
  // The process-wide countdown may stand anywhere: run until the report comes.
  int runs = 0;
  while (!load()) ASSERT_LT(++runs, 1000);
  EXPECT_EQ(legacy.TextInColour(TLogColor::LightYellow), line);
  // The report goes to both logs, the legacy one and the newer one.
  EXPECT_TRUE(log.Contains("A precedence table mat #2 which is base mat #22 `gold mask` layer not found in ph 'surface0'"));
  const auto names = Names();
  // Geometry plus eight masks. Copper moves into gold's place at 3, leaving no empty entry.
  ASSERT_EQ(names.size(), 9u);
  EXPECT_EQ(names[2], "concrete mask");
  EXPECT_EQ(names[3], "copper mask");
  // Counting starts right after a report: 990 silent loads and then the next one make a period of
  // 991.
  int silent = 0;
  while (!load()) ASSERT_LT(++silent, 2000);
  EXPECT_EQ(silent, 990);
}

// The countdown is shared by the pool's threads. A step lost or counted twice between them could
// change the total number of reports.
TEST_F(RendCollectionLoader, MissCounterHoldsAcrossPoolThreads) {
  RemoveNamed("gold mask");
  legacy_test::LegacyLogCapture legacy;
  yq::ThreadPool pool(4, "FramePool");
  constexpr int kTasks = 8;
  // 8 x 991 misses report exactly 8 times, wherever the countdown stood.
  pool.ParallelFor(0, kTasks - 1, kTasks, true, [&](int) {
    // Each task fills its own collection, because loading writes to it; the head and the settings
    // are shared between the tasks.
    RendCollection own;
    for (int i = 0; i < 991; ++i) {
      _RendCollectionLoaderAgent a(head.get(), &settings, &own);
      a.ResetCollection();
      a.loadMaterials = 1;
      a._LoadCollectionLayers();
      ASSERT_EQ(own.count, 9);
    }
  });
  const std::string text = legacy.Text();
  int reports = 0;
  // The quoted name occurs once in a report, so its occurrences count the reports.
  for (std::size_t at = text.find("`gold mask`"); at != std::string::npos; at = text.find("`gold mask`", at + 1)) ++reports;
  EXPECT_EQ(reports, kTasks);
}

TEST_F(RendCollectionLoader, FullCollectionRefusesEntries) {
  auto a = MakeAgent(true);
  // Set after MakeAgent, whose reset would clear it. One free entry is left out of 128.
  collection.count = 127;
  a._LoadCollectionLayers();
  EXPECT_EQ(collection.count, 128);
  EXPECT_EQ(collection.groups[kGroupGeometry].first, 127);
  // The mask has 32 bits and the entry index wraps into it: 127 % 32 = 31.
  EXPECT_EQ(collection.groups[kGroupGeometry].mask, 1u << 31);
  // Geometry took the last entry, so the colours are refused and their group remains empty.
  EXPECT_EQ(collection.groups[kGroupColors].first, -1);
  EXPECT_EQ(collection.AddLayer(head->GetSlot(6), false, 0, 0), -1);
}

TEST(RendCollection, AddLayerChecksIndicesAndPacksMaterials) {
  auto layers = LayerManager::CreateInMemory(13);
  const auto id = static_cast<int32_t>(layers->AddLayer());
  RendCollection c;
  c.layerManager = layers.get();
  // With the second argument true an index must name an existing layer. With false, -1 is accepted
  // and stored as an entry with a null layer.
  EXPECT_EQ(c.AddLayer(id + 1000, true, 0, 0), -1);
  EXPECT_EQ(c.AddLayer(-1, true, 0, 0), -1);
  EXPECT_EQ(c.AddLayer(-1, false, -4, 200), 0);
  EXPECT_EQ(c.entries[0].layer, nullptr);
  EXPECT_EQ(c.entries[0].layerIndex, 0xFFFFFFFFu);
  // The negative first material contributes zero, and the second keeps its low seven bits: 200 &
  // 0x7F = 72.
  EXPECT_EQ(c.entries[0].matWord, (200u & 0x7Fu) << 25);
  EXPECT_EQ(c.AddColorLayer(id, true), 1);
  EXPECT_EQ(c.groups[kGroupColors].first, 1);
  // Adding an index below the group's first moves the start down and keeps the end, so entries 0
  // to 1 give a span of 2.
  c.UpdateGroup(kGroupColors, 0);
  EXPECT_EQ(c.groups[kGroupColors].first, 0);
  EXPECT_EQ(c.groups[kGroupColors].span, 2);
  c.UpdateGroup(99, 0);  // no such group: nothing
  EXPECT_STREQ(StdLayerName(22), "lprobedata");
  EXPECT_STREQ(StdLayerName(42), "");
}

// The scan preparation's collection step loads the layers of every source that has a
// plotter head and no coder, skips a collection of another kind, and reports a source
// with neither coder nor head, at most every 10 s.
TEST_F(RendCollectionLoader, MissingSourceLayersLoadFromHeadsAndSourcesWithoutOneAreReported) {
  // A collection that is not a plotter head; the loader has to recognise that and pass over it
  // without a report.
  struct OtherCollection final : YQRendVolume::VoxelCollection {
    std::int32_t LayerEntryCount() const noexcept override { return 0; }
    const ILayer* CurrentLayer() const noexcept override { return nullptr; }
  } other;
  RendVars rv;
  YQRendVolume::_YQVVRenderer renderer;
  renderer.Init(&rv, nullptr);
  const std::int32_t withHead = renderer.CreateSource();
  const std::int32_t bare = renderer.CreateSource();
  const std::int32_t otherKind = renderer.CreateSource();
  renderer.GetSource(withHead)->collection = head.get();
  renderer.GetSource(otherKind)->collection = &other;
  legacy_test::LegacyLogCapture legacy;
  // The result counts the sources that were loaded: just the one with the head.
  EXPECT_EQ(LoadMissingSourceLayers(renderer), 1);
  const std::string line = "Error: _YQVVRenderer::ScanGraphs: Source #" + std::to_string(bare) +
                           " has no ph - was it partially released recently? Source coder=0000000000000000 "
                           "collection=-1 is_atlas=No vscheme=Invalid lman=0000000000000000 vLay=0000000000000000\n";
  const std::string first = legacy.Text();
  EXPECT_NE(first.find(line), std::string::npos) << first;
  // Again at once: the head's source loads again, the report waits.
  EXPECT_EQ(LoadMissingSourceLayers(renderer), 1);
  // Unchanged text means the second report was held back by the time limit, while the load itself
  // was repeated.
  EXPECT_EQ(legacy.Text(), first);
  // The head belongs to the fixture and `other` to this function, so both are detached before the
  // renderer is cleared.
  renderer.GetSource(withHead)->collection = nullptr;
  renderer.GetSource(otherKind)->collection = nullptr;
  renderer.Clear();
}

}  // namespace
}  // namespace YQPlotterAgent
