// Clients' interaction events on a project core over a generated floor: the checks of
// hostile events, the client lookup and verbose texts, tool ids, the stroke capsule,
// pen refusals, painting through the executor and the streaming's queue.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "Core/Thread/ThreadPool.h"

#include "InteractEvents.h"
#include "InteractWorld.h"
#include "game_core/ExplosionEdit.h"
#include "game_core/kqStreaming.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "game_volume/kqVolumeEditRefresh.h"
#include "game_volume/kqVolumeInteract.h"
#include "game_volume/kqVolumeInteractExec.h"
#include "support/LegacyLogCapture.h"

namespace yq::volume {
namespace {

using Info = YQSceneIsect::_VolumeIsectInfo;

using interact_test::Down;

// A floor y in [0, 8) over x in [0, 320), z in [0, 64), owned by a project core; LOD 0's
// pen is [-8192, 8192) on every axis and each coarser LOD's twice that.
class Exec : public ::testing::Test {
 protected:
  void SetUp() override {
    world.Fill(0, 0, 0, 320, 8, 64);
    world.Rebuild();
    world.head->SetViewBounds({0, 0, 0}, {1, 1, 1}, 1);
    Colour(0).WriteVoxel32({319, 0, 63}, 5);
    Colour(1).WriteVoxel32({318, 0, 62}, 5);
    core.collections.Destroy();
    core.collections.heads[0] = std::move(world.table.heads[0]);
    core.collections.count = 1;
    world.table.count = 0;
    head = core.collections.heads[0].get();
    clients.gid[3] = 77;
    ResetStrokeSlots();
    SetInteractVerboseCountdown(1000);  // quiet unless a test asks
    _DemoInteract::masksReported = true;
  }
  void TearDown() override { core.collections.Destroy(); }
  yq::database::LayerLod& Colour(int lod) {
    _KqVPlotterHead& h = head ? *head : *world.head;
    return *h.GetView(lod).slots[6].lod;
  }
  void Send(const ClientInteractEvent& e, std::int64_t gid = 77) {
    std::uint8_t bytes[ClientInteractEvent::kBytes];
    e.Encode(bytes);
    DemoExecuteClientInteractEvent(&core, clients, gid, bytes);
  }
  Info Run(const ClientInteractEvent& e, const Info* previous = nullptr, int verbose = 0) {
    ClientInteractEventExec exec{&core, verbose};
    Info hit;
    exec.Execute(hit, 77, 3, e, previous);
    return hit;
  }
  interact_test::World world;
  _KqProjCore core;
  _KqVPlotterHead* head = nullptr;
  InteractClientTable clients;
};

TEST(InteractEvent, BytesAtTheirOffsets) {
  std::uint8_t b[96] = {};
  const std::int64_t gid = -2;
  const float o[3] = {1.5f, 2.5f, 3.5f}, d[3] = {0, 0, 1}, l = 9, embed = 0.25f, r0 = 4, r1 = 5;
  const float col[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  const std::uint32_t stroke = 0xABCD;
  const std::int16_t prev = 2, tool = 3;
  std::memcpy(b, &gid, 8);
  std::memcpy(b + 8, o, 12);
  std::memcpy(b + 20, d, 12);
  std::memcpy(b + 32, &l, 4);
  std::memcpy(b + 44, &stroke, 4);
  b[48] = 1;
  std::memcpy(b + 56, &prev, 2);
  std::memcpy(b + 58, &tool, 2);
  std::memcpy(b + 64, &embed, 4);
  std::memcpy(b + 68, &r0, 4);
  std::memcpy(b + 72, &r1, 4);
  std::memcpy(b + 76, col, 16);
  const ClientInteractEvent e = ClientInteractEvent::Decode(b);
  EXPECT_EQ(e.clientGid, -2);
  EXPECT_EQ(e.origin[2], 3.5f);
  EXPECT_EQ(e.dir[2], 1.0f);
  EXPECT_EQ(e.length, 9.0f);
  EXPECT_EQ(e.strokeId, stroke);
  EXPECT_EQ(e.continuation, 1);
  EXPECT_EQ(e.prevToolId, 2);
  EXPECT_EQ(e.toolId, 3);
  EXPECT_EQ(e.embed, 0.25f);
  EXPECT_EQ(e.r[1], 5.0f);
  EXPECT_EQ(e.colour[3], 0.4f);
  std::uint8_t again[96];
  e.Encode(again);
  EXPECT_EQ(std::memcmp(b, again, 96), 0);
}

TEST(InteractEvent, HostileValuesAreRefused) {
  struct Case {
    const char* name;
    void (*edit)(ClientInteractEvent&);
    bool refused;
  } cases[] = {
      {"plain", [](ClientInteractEvent&) {}, false},
      {"nan origin", [](ClientInteractEvent& e) { e.origin[1] = std::numeric_limits<float>::quiet_NaN(); }, true},
      {"inf radius", [](ClientInteractEvent& e) { e.r[1] = std::numeric_limits<float>::infinity(); }, true},
      {"nan colour", [](ClientInteractEvent& e) { e.colour[3] = std::numeric_limits<float>::quiet_NaN(); }, true},
      {"long direction", [](ClientInteractEvent& e) { e.dir[1] = -2; }, true},
      {"slightly off unit", [](ClientInteractEvent& e) { e.dir[1] = -1.0005f; }, false},
      {"zero direction", [](ClientInteractEvent& e) { e.dir[1] = 0; }, true},
      {"zero direction, zero length", [](ClientInteractEvent& e) { e.dir[1] = 0, e.length = 0; }, false},
      {"negative length", [](ClientInteractEvent& e) { e.length = -1; }, true},
      {"longest ray", [](ClientInteractEvent& e) { e.length = kMaxInteractRayLength; }, false},
      {"too long ray", [](ClientInteractEvent& e) { e.length = kMaxInteractRayLength * 1.01f; }, true},
      {"largest radius", [](ClientInteractEvent& e) { e.r[0] = kMaxInteractRadius; }, false},
      {"too large radius", [](ClientInteractEvent& e) { e.r[0] = kMaxInteractRadius * 1.01f; }, true},
      {"negative radius", [](ClientInteractEvent& e) { e.r[1] = -1; }, true},
  };
  for (const Case& c : cases) {
    ClientInteractEvent e = Down(10, 10, 1, 3);
    c.edit(e);
    EXPECT_EQ(CheckClientInteractEvent(e) != nullptr, c.refused) << c.name;
  }
  for (auto [in, out] : {std::pair{-3.0f, 0.0f}, {0.3f, 0.3f}, {7.0f, 1.0f}}) {
    ClientInteractEvent e = Down(10, 10, 3, 3);
    e.embed = in;
    EXPECT_EQ(CheckClientInteractEvent(e), nullptr);
    EXPECT_EQ(e.embed, out);
  }
}

TEST(InteractClients, LookupAndTexts) {
  InteractClientTable t;
  t.gid[0] = 5, t.gid[9] = 1234567, t.gid[10] = 1234567;
  ClientInteractEvent e = Down(1, 2, 1, 8192);
  legacy_test::LegacyLogCapture log;
  EXPECT_EQ(FindInteractClientIndex(t, 1234567, &e, false), 9);
  EXPECT_EQ(FindInteractClientIndex(t, 6, &e, false), -1);
  EXPECT_EQ(FindInteractClientIndex(t, 5, nullptr, false), -1);
  EXPECT_EQ(FindInteractClientIndex(t, -1, &e, false), -1) << "a free record is nobody's";
  EXPECT_EQ(log.Text(), "");
  EXPECT_EQ(FindInteractClientIndex(t, 6, &e, true), -1);
  EXPECT_NE(log.Text().find("It seems Server tries to execute an interaction event coming from Client that has already "
                            "disconnected: client_GID=6 (hex=0000000000000006)\n"),
            std::string::npos);
  EXPECT_EQ(FindInteractClientIndex(t, 5, nullptr, true), -1);
  EXPECT_EQ(log.Count("Invalid event (nullptr) coming from client with client_GID=5\n"), 1u);
  EXPECT_EQ(FindInteractClientIndex(t, 1234567, &e, true), 9);
  const std::string text = log.Text();
  for (const char* line : {"client_GID=1,234,567 -> client_ctx=9\n", "tool_id=1 prev_tool_id=1\n",
                           "ray_wc.o=(1.0,40.0,2.0) ([m]:(0.00,0.00,0.00))\n", "ray_wc.d=(0.0,-1.0,0.0)\n",
                           "ray_wc.l=100.0 ([m]:0.01)\n", "r[0]=8192.0 ([m]:1.00) r[1]=8192.0 ([m]:1.00)\n",
                           "tool_embed_cf=0.50\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(Exec, EveryHundredthEventIsVerbose) {
  SetInteractVerboseCountdown(0);
  legacy_test::LegacyLogCapture log;
  for (int i = 0; i < 201; ++i) Send(Down(10, 10, 1, 3), 999);  // a disconnected client
  EXPECT_EQ(log.Count("already disconnected: client_GID=999"), 3u);
  EXPECT_EQ(log.Count("DemoExecuteClientInteractEvent"), 3u);
}

TEST_F(Exec, RefusedEventsChangeNothingAndNameTheClient) {
  legacy_test::LegacyLogCapture log;
  ClientInteractEvent e = Down(20, 20, 1, 3);
  e.dir[1] = -3;
  Send(e);
  e = Down(20, 20, 1, 3);
  e.r[0] = std::numeric_limits<float>::quiet_NaN();
  Send(e);
  EXPECT_EQ(Colour(0).ReadVoxel32({20, 7, 20}, 0), 0u);
  EXPECT_EQ(log.Count("refused an interaction event coming from client with client_GID=77: ray direction not of "
                      "unit length\n"),
            1u);
  // The line is thinned: the second refusal in a row is not written.
  EXPECT_EQ(log.Count("refused an interaction event"), 1u);
  // A disconnected client's events are dropped without a trace when not verbose.
  Send(Down(20, 20, 1, 3), 78);
  EXPECT_EQ(Colour(0).ReadVoxel32({20, 7, 20}, 0), 0u);
}

TEST_F(Exec, BrushPaintsTheHitAndRebuildsCoarserLods) {
  std::vector<std::pair<::Box3, std::int32_t>> refreshed;
  const std::int32_t id =
      RegisterCachedVolumeData(1, [&](const ::Box3& box, std::int32_t kind) { refreshed.emplace_back(box, kind); });
  Send(Down(20, 20, 1, 2.5f));
  UnregisterCachedVolumeData(id);
  ASSERT_EQ(refreshed.size(), 1u) << "the cached data of collection 0 is told once";
  EXPECT_EQ(refreshed[0].second, 3);
  EXPECT_LE(refreshed[0].first.min.x, 20);
  EXPECT_GT(refreshed[0].first.max.x, 20);
  EXPECT_LE(refreshed[0].first.min.y, 7);
  const std::uint32_t red = PackC32({0.7f, 0, 0});
  EXPECT_EQ(Colour(0).ReadVoxel32({20, 7, 20}, 0), red);
  EXPECT_EQ(Colour(0).ReadVoxel32({20, 6, 20}, 0), 0u);
  EXPECT_NE(Colour(1).ReadVoxel32({20, 6, 20}, 0), 0u) << "the colour of LOD 1 is rebuilt";
  // The server's own user paints through the server-local slot.
  Send(Down(50, 20, 1, 2.5f), -2);
  EXPECT_EQ(Colour(0).ReadVoxel32({50, 7, 20}, 0), red);
  EXPECT_EQ(GetStrokeSlot(-1)->capsule.start[0], 50.0f);
}

TEST_F(Exec, BlobAddsMatterAndRebuildsCoarserLods) {
  auto& g1 = *head->GetView(1).slots[0].lod;
  EXPECT_FALSE(g1.IsVoxelSet({40, 12, 40}));
  Send(Down(40, 40, 2, 6));
  EXPECT_TRUE(head->GetView(0).slots[0].lod->IsVoxelSet({40, 12, 40}));
  EXPECT_TRUE(g1.IsVoxelSet({40, 12, 40})) << "LOD 1 follows the added matter";
}

TEST_F(Exec, RemovalClearsMatterAndRebuildsCoarserLods) {
  auto& g1 = *head->GetView(1).slots[0].lod;
  EXPECT_TRUE(g1.IsVoxelSet({120, 6, 40}));
  Send(Down(120, 40, 3, 5));
  EXPECT_FALSE(head->GetView(0).slots[0].lod->IsVoxelSet({120, 6, 40}));
  EXPECT_FALSE(head->GetView(0).slots[0].lod->IsVoxelSet({120, 7, 40}));
  EXPECT_TRUE(head->GetView(0).slots[0].lod->IsVoxelSet({120, 0, 40}));
  EXPECT_FALSE(g1.IsVoxelSet({120, 6, 40})) << "LOD 1 follows the removed matter";
}

// Matter added beside the floor shuts its surface in: the occlusion layer is recomputed
// around the edit, only when the collection keeps occlusion, its layer holds data and
// the process-wide switch is on.
TEST_F(Exec, AddedMatterRecomputesTheOcclusionAroundIt) {
  auto& surface = *head->GetView(0).slots[25].lod;
  for (int z = 0; z < 64; ++z)
    for (int x = 0; x < 320; ++x) surface.SetVoxel({x, 7, z});
  auto& ao = *head->GetView(0).slots[kAmbientOcclusionSlot].lod;
  // Blobs far enough apart that each pass stays around its own; the layer is empty
  // for the first only.
  struct Case {
    const char* name;
    int x;
    bool collection, processSwitch, written;
  } cases[] = {{"occlusion layer empty", 40, true, true, false},
               {"collection without occlusion", 100, false, true, false},
               {"process switch off", 160, true, false, false},
               {"all on", 220, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    head->ambientOcclusion = c.collection;
    SetInteractAmbientOcclusion(c.processSwitch);
    Send(Down(float(c.x), 40, 2, 6));
    SetInteractAmbientOcclusion(true);
    head->ambientOcclusion = true;
    ASSERT_TRUE(head->GetView(0).slots[0].lod->IsVoxelSet({c.x, 12, 40})) << "the blob was added";
    // Floor voxels around the blob's foot.
    int occluded = 0;
    // Bytes of the 8-bit layer: 4 x 4 x 4 to a BT.
    const int vs = int(ao.voxelShift), s = int(ao.btShift) - 1;
    for (int z = 30; z < 50; ++z)
      for (int x = c.x - 10; x < c.x + 10; ++x) {
        yq::database::ReadBtRef r = ao.GetReadBt({x >> s, 7 >> s, z >> s});
        if (!r.Exists() || !r.GetReadData()) continue;
        occluded += r.GetReadData()[((x >> vs) & 3) + 4 * ((7 >> vs) & 3) + 16 * ((z >> vs) & 3)] != 0;
      }
    EXPECT_EQ(occluded > 0, c.written) << occluded;
    // From here on the layer holds a value far from every blob.
    if (ao.GetBtCount() == 0) ao.GetBt({310 >> ao.btShift, 0, 60 >> ao.btShift}).GetWriteData()[0] = 9;
  }
}

TEST_F(Exec, PaintModeChoosesTheMaskSlot) {
  struct Case {
    int mode;
    int x;
    const char* mask;  // null: no mask painted
  } cases[] = {{4, 100, "concrete mask"}, {3, 110, "sand mask"}, {13, 120, "bronze mask"}, {1, 130, nullptr}};
  for (const Case& c : cases) {
    core.toolState.paintMode = c.mode;
    Send(Down(float(c.x), 20, 1, 2.5f, std::uint32_t(c.x)));
    EXPECT_EQ(Colour(0).ReadVoxel32({c.x, 7, 20}, 0), PackC32({0.7f, 0, 0})) << c.mode;
    if (c.mask) {
      const auto id = head->GetLayerManager()->FindLayerIndex(c.mask, yq::database::LayerManager::Equal);
      EXPECT_TRUE(head->GetLayerManager()->GetLayer(id)->GetLod(0)->IsVoxelSet({c.x, 7, 20})) << c.mode;
    }
  }
  core.toolState.paintMode = 4;
}

TEST_F(Exec, ToolIds) {
  struct Case {
    int tool;
    float length;
    const char* text;  // verbose line, or null
    bool hit;
  } cases[] = {
      {9, 100, "Invalid tool_id coming from client with client_GID=77\n", false},
      {-1, 100, "Invalid tool_id coming from client with client_GID=77\n", false},
      {1, 0, "Zero ray length coming from client with client_GID=77\n", false},
      {0, 100, nullptr, false},
      {5, 100, "Tool 'Color Picker' target geometry: Static=Yes Dynamic=Yes\n", true},
      {7, 100, "Tool 'PSys int.' target geometry: Static=Yes Dynamic=Yes\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    GetStrokeSlot(3)->capsule.radius = 5;
    legacy_test::LegacyLogCapture log;
    ClientInteractEvent e = Down(30, 30, c.tool, 3);
    e.length = c.length;
    const Info hit = Run(e, nullptr, 1);
    EXPECT_EQ(hit.lod_i >= 0, c.hit);
    if (c.text) {
      EXPECT_EQ(log.Count(c.text), 1u);
    }
    EXPECT_EQ(Colour(0).ReadVoxel32({30, 7, 30}, 0), 0u);
    EXPECT_EQ(GetStrokeSlot(3)->capsule.radius, c.tool == 0 ? 0.0f : (c.hit ? 3.0f : 5.0f));
  }
}

TEST_F(Exec, StrokeCapsule) {
  const float r = 20;
  const Capsulef& cap = GetStrokeSlot(3)->capsule;
  Run(Down(20, 20, 1, r, 7));
  EXPECT_EQ(cap.start[0], 20.0f);
  EXPECT_EQ(cap.start[1], 7.0f);
  EXPECT_FLOAT_EQ(cap.length, r / 100);
  EXPECT_EQ(cap.dir[1], 1.0f);
  // 220 units on: a capsule from the end of the first sphere to the second centre.
  Run(Down(240, 20, 1, r, 7));
  EXPECT_EQ(cap.start[0], 20.0f);
  EXPECT_FLOAT_EQ(cap.start[1], 7 + r / 100);
  const float l = std::sqrt(220.0f * 220.0f + (r / 100) * (r / 100));
  EXPECT_NEAR(cap.length, l, 1e-3f);
  EXPECT_NEAR(cap.dir[0], 220 / l, 1e-5f);
  // The next event of the stroke starts at the second centre.
  Run(Down(300, 20, 1, r, 7));
  EXPECT_EQ(cap.start[0], 240.0f);
  EXPECT_EQ(cap.start[1], 7.0f);
  // What starts a new sphere: too near (below 2 cm), another stroke id, another tool.
  struct Case {
    const char* name;
    ClientInteractEvent event;
  } fresh[] = {{"near", Down(61, 20, 1, r, 8)}, {"stroke", Down(240, 20, 1, r, 9)}, {"tool", Down(240, 20, 1, r, 8, 2)}};
  for (const Case& c : fresh) {
    Run(Down(60, 20, 1, r, 8));  // a sphere at x 60
    Run(c.event);
    EXPECT_FLOAT_EQ(cap.length, r / 100) << c.name;
    EXPECT_EQ(cap.start[0], c.event.origin[0]) << c.name;
  }
  Run(Down(60, 20, 0, r, 8));  // tool 0 ends the stroke
  Run(Down(60, 20, 1, r, 8));
  Run(Down(240, 20, 1, r, 8));
  EXPECT_EQ(cap.start[0], 60.0f) << "the same stroke 180 units on continues";
  EXPECT_GT(cap.length, 179.0f);
}

TEST_F(Exec, EmbedFactorMovesTheRemovalSphere) {
  const float r = 6;
  float x = 60;
  for (auto [embed, y] : {std::pair{0.5f, 7.0f}, {0.49f, 7.0f}, {0.0f, 7.0f + r}, {1.0f, 7.0f - r}}) {
    ResetStrokeSlots();
    x += 40;  // each removal on untouched floor
    ClientInteractEvent e = Down(x, 30, 3, r);
    e.embed = embed;
    Run(e);
    EXPECT_NEAR(GetStrokeSlot(3)->capsule.start[1], y, 0.05f) << embed;
  }
  // Other tools keep the centre on the hit.
  ClientInteractEvent e = Down(280, 30, 1, r);
  e.embed = 0;
  Run(e);
  EXPECT_EQ(GetStrokeSlot(3)->capsule.start[1], 7.0f);
}

TEST_F(Exec, PenRefusals) {
  Info hit;
  hit.Clear();
  hit.collectionId = 0;
  hit.lod_i = 0;
  hit.pos[0] = 8190, hit.pos[1] = 7, hit.pos[2] = 20;
  legacy_test::LegacyLogCapture log;
  Run(Down(0, 0, 1, 3, 1), &hit, 1);
  EXPECT_EQ(log.Count("Prim aabb extending out of pen AABB: AABB=(-8192,-8192,-8192)..(8192,8192,8192) ([m]: "), 1u);
  // A LOD 1 primitive inside the finer pen is the finer LOD's business.
  hit.lod_i = 1;
  hit.pos[0] = 40;
  Run(Down(0, 0, 1, 3, 2), &hit, 1);
  EXPECT_EQ(log.Count("Prim aabb extending into sub-pen AABB:\n  pen AABB:(-16384,-16384,-16384)..(16384,16384,16384)"),
            1u);
  EXPECT_EQ(log.Count("  sub-pen AABB:(-8192,-8192,-8192)..(8192,8192,8192)"), 1u);
  EXPECT_EQ(Colour(1).ReadVoxel32({40, 6, 20}, 0), 0u);
  // Outside the finer pen, LOD 1 paints.
  hit.pos[0] = 12000, hit.pos[1] = 0;
  Run(Down(0, 0, 1, 3, 3), &hit, 1);  // a new stroke: a sphere
  EXPECT_EQ(log.Count("extending into sub-pen"), 1u);
}

TEST_F(Exec, UnresolvableHitsEndTheEvent) {
  struct Case {
    int collection, lod;
    const char* text;
  } cases[] = {{0, -1, "Ray isect lod index not valid when calculating isect coming from client with client_GID=77\n"},
               {5, 0, nullptr},
               {-3, 0, nullptr},
               {0, 40, nullptr},
               {0, -7, nullptr}};
  for (const Case& c : cases) {
    Info hit;
    hit.Clear();
    hit.collectionId = std::int16_t(c.collection);
    hit.lod_i = std::int8_t(c.lod);
    hit.pos[0] = 20, hit.pos[1] = 7, hit.pos[2] = 20;
    legacy_test::LegacyLogCapture log;
    const Info out = Run(Down(0, 0, 1, 3), &hit, 1);
    EXPECT_EQ(out.collectionId, c.collection);
    EXPECT_EQ(out.lod_i, c.lod);
    if (c.text) {
      EXPECT_EQ(log.Count(c.text), 1u);
    }
    EXPECT_EQ(log.Count("Caps"), 0u);
    EXPECT_EQ(log.Count("Sph (as capsule)"), 0u);
    EXPECT_EQ(Colour(0).ReadVoxel32({20, 7, 20}, 0), 0u);
  }
}

TEST_F(Exec, ExplosionErodesOnlyAfterARemovalHit) {
  legacy_test::LegacyLogCapture log;
  ClientInteractEvent e = Down(20, 20, 6, 8192, 1);
  e.r[1] = 16384;
  e.dir[1] = 1;  // away from the floor
  Send(e);
  EXPECT_EQ(log.Count("EXPLOSION: Removal: 1.00\n"), 1u);
  EXPECT_EQ(log.Count("EXPLOSION: Erosion"), 0u);
  e.dir[1] = -1;
  e.r[0] = 8;
  Send(e);
  EXPECT_EQ(log.Count("EXPLOSION: Erosion: 2.00\n"), 1u);
  EXPECT_EQ(log.Count("EXPLOSION: Erosion: 1.32\n"), 1u);
  EXPECT_EQ(log.Count("EXPLOSION: Erosion: 2.60\n"), 1u);
}

TEST_F(Exec, ErosionRunsTheEffectCachesOnTheHit) {
  struct Case {
    bool multi;
    float r0;
    const char* block;  // null: nothing runs
  } cases[] = {{false, 12, "Effect total cost benchmark (single-threaded):"},
               {true, 12, "Effect total cost benchmark (multi-threaded):"},
               {false, 0.5f, nullptr}};
  for (const Case& c : cases) {
    SetExplosionMultiThreaded(c.multi);
    std::optional<yq::ThreadPools> pools;  // the frame pool the caches run on
    if (c.multi) pools.emplace(false);
    legacy_test::LegacyLogCapture log;
    Send(Down(150, 30, 4, c.r0));
    if (c.block) {
      EXPECT_EQ(log.Count(c.block), 1u);
      EXPECT_EQ(log.Count("Radius: 0.00m (100.0% of max from range 0.00m .. 0.00m)"), 1u);
      EXPECT_EQ(log.Count("MT speedup="), 1u);
      EXPECT_EQ(log.Count("DemoExecuteProjectileExplosionEvent caches' compute cost: \nMin:\n"), 1u);
    } else {
      EXPECT_EQ(log.Count("Effect total cost benchmark"), 0u);
    }
  }
  SetExplosionMultiThreaded(true);
}

// The sphere Removal (any removal shape but 7) takes a voxel of a removable material when
// the voxel's centre, its corner plus half a voxel, lies in the sphere. At LOD 0 a voxel is
// one unit wide, so the centre sits half a unit off the integer corner: the reference
// below works that out in double precision, over every floor voxel around the hit.
TEST_F(Exec, SphereRemovalTestsTheVoxelCentreAtLodZero) {
  const std::uint32_t shapeBits = 0xFu << 3;
  core.toolPresets[kToolRemoval].flags1 &= ~shapeBits;  // shape 0: sand only
  const auto sand = world.layers->FindLayerIndex("sand mask", yq::database::LayerManager::Equal);
  ASSERT_NE(sand, 0xFFFFFFFFu);
  yq::database::LayerLod& mask = *world.layers->GetLayer(uint32_t(sand))->GetLod(0);
  for (int z = 30; z < 50; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 90; x < 110; ++x) mask.SetVoxel({x, y, z});
  // The picker edits nothing and reports the hit the Removal will take.
  const Info probe = Run(Down(100, 40, 5, 3));
  ASSERT_GE(probe.lod_i, 0);
  ASSERT_EQ(probe.lod_i, 0);
  const double c[3] = {double(probe.pos[0]), double(probe.pos[1]), double(probe.pos[2])};
  const double r = 3.0;
  Send(Down(100, 40, 3, 3));
  auto& g = *head->GetView(0).slots[0].lod;
  int wrong = 0;
  for (int z = 34; z <= 46; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 94; x <= 106; ++x) {
        const double d[3] = {x + 0.5 - c[0], y + 0.5 - c[1], z + 0.5 - c[2]};
        const bool removed = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] <= r * r;
        const bool set = g.IsVoxelSet({x, y, z});
        if (set == removed) {
          ++wrong;
          ADD_FAILURE() << "voxel (" << x << "," << y << "," << z << ") " << (set ? "kept" : "removed")
                        << ", centre at distance^2 " << d[0] * d[0] + d[1] * d[1] + d[2] * d[2] << " from ("
                        << c[0] << "," << c[1] << "," << c[2] << ") r^2 " << r * r;
        }
      }
  EXPECT_EQ(wrong, 0);
}

// An Erosion whose full blast needs more than 512 caches shrinks its radius from max
// (r[0]) towards min (0.05 r[0]) by A = (0.05 i)^0.6 until the grid of caches fits. The
// radii, grids and texts below were worked out apart for the hit (150, 7, 30) at LOD 0
// (cache side 64 voxels from 96 voxels of extent up, 8-voxel BTs).
TEST_F(Exec, ErosionShrinksItsRadiusUntilTheCachesFit) {
  struct Case {
    float r0;
    const char* radius;
    const char* caches;
  } cases[] = {
      {300, "Radius: 0.03m (84.0% of max from range 0.04m .. 0.00m)", "Caches: 512 (8,8,8)"},
      {2000, "Radius: 0.03m (10.8% of max from range 0.24m .. 0.01m)", "Caches: 343 (7,7,7)"},
  };
  SetExplosionMultiThreaded(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r0);
    legacy_test::LegacyLogCapture log;
    Send(Down(150, 30, 4, c.r0));
    EXPECT_EQ(log.Count(c.radius), 1u);
    EXPECT_EQ(log.Count(c.caches), 1u);
  }
  // Even the smallest radius, 400, needs 13 x 13 x 13 caches: the warning names the last
  // try's grid and nothing runs.
  legacy_test::LegacyLogCapture log;
  const std::uint32_t before = head->GetView(0).slots[0].lod->GetBtCount();
  Send(Down(150, 30, 4, 8000));
  EXPECT_EQ(log.Count("Warning: DemoExecuteProjectileExplosionEvent: Failed to set up effect-cache layout for the "
                      "current edit (caches=13,13,13).\n"),
            1u);
  EXPECT_EQ(log.Count("Effect total cost benchmark"), 0u);
  EXPECT_EQ(head->GetView(0).slots[0].lod->GetBtCount(), before);
  SetExplosionMultiThreaded(true);
}

TEST_F(Exec, StreamingQueueRunsOnTheProjectCore) {
  kqstreaming::_KqStreaming s;
  InstallInteractionTool(s, core);
  EXPECT_EQ(s.interactionTool, &core);
  s.clients[12].gid = 4242;
  std::uint8_t bytes[ClientInteractEvent::kBytes];
  Down(70, 40, 1, 2.5f).Encode(bytes);
  const std::int64_t gid = 4242;
  std::memcpy(bytes, &gid, 8);
  std::memcpy(s.interactEvents.events[0], bytes, sizeof bytes);
  s.interactEvents.count = 1;
  s.ExecuteClientInteracionEventsMessages();
  EXPECT_EQ(Colour(0).ReadVoxel32({70, 7, 40}, 0), PackC32({0.7f, 0, 0}));
  EXPECT_EQ(GetStrokeSlot(12)->capsule.start[0], 70.0f);
  core.interactStreaming = nullptr;
}

}  // namespace
}  // namespace yq::volume
