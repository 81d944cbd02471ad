// Large Blobs run in pieces over their client's turns: the voxels after the pieces are
// those after the whole run, on every layer and LOD, and those of a sphere computed in
// plain double math; on the streaming, the largest Blob the checks let through is
// spread over frames within its client's share, another client's small event runs in
// the first frame, an event near the unfinished Blob waits for it, nothing is dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "InteractEvents.h"
#include "InteractWorld.h"
#include "game_core/kqStreaming.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeInteract.h"
#include "game_volume/kqVolumeInteractExec.h"
#include "game_core/ExplosionEdit.h"
#include "game_volume/kqVolumePaint.h"
#include "support/LegacyLogCapture.h"

namespace yq::volume {
namespace {

using interact_test::Down;
using yq::database::LayerLod;

constexpr std::int64_t kClient = 77, kOther = 88;
constexpr float kLargest = float(kMaxToolRadiusVoxels);  // LOD 0 voxels are one unit

// A floor y in [0, depth) over x in [0, 320), z in [0, 64), and a far patch y in [0, 8)
// over x in [3000, 3064), owned by a project core; LOD 0's pen is [-8192, 8192). With
// `sand`, the floor's voxels are sand too.
struct Floor {
  interact_test::World world;
  _KqProjCore core;
  _KqVPlotterHead* head = nullptr;
  InteractClientTable clients;
  explicit Floor(int depth = 8, bool sand = false) {
    world.Fill(0, 0, 0, 320, depth, 64);
    world.Fill(3000, 0, 0, 3064, 8, 64);
    if (sand) {
      LayerLod& mask = *world.layers->GetLayer(world.layers->FindLayerIndex("sand mask", yq::database::LayerManager::Equal))
                            ->GetLod(0);
      for (int z = 0; z < 64; ++z)
        for (int y = 0; y < depth; ++y)
          for (int x = 0; x < 320; ++x) mask.SetVoxel({x, y, z});
    }
    world.Rebuild();
    world.head->SetViewBounds({0, 0, 0}, {1, 1, 1}, 1);
    // Colour data on LODs 0 and 1, so that the tools find some.
    world.head->GetView(0).slots[6].lod->WriteVoxel32({319, 0, 63}, 5);
    world.head->GetView(1).slots[6].lod->WriteVoxel32({318, 0, 62}, 5);
    core.collections.Destroy();
    core.collections.heads[0] = std::move(world.table.heads[0]);
    core.collections.count = 1;
    world.table.count = 0;
    head = core.collections.heads[0].get();
    clients.gid[3] = std::uint64_t(kClient);
    clients.gid[5] = std::uint64_t(kOther);
  }
  ~Floor() { core.collections.Destroy(); }
  LayerLod& Geometry() { return *head->GetView(0).slots[0].lod; }
};

void Encode(const ClientInteractEvent& e, std::int64_t gid, std::uint8_t out[ClientInteractEvent::kBytes]) {
  e.Encode(out);
  std::memcpy(out, &gid, 8);
}

// The BTs of every layer of every LOD in which two heads differ (a BT only one of them
// holds counts); each BT holds 64 bytes whatever its width.
std::size_t DifferingBts(_KqVPlotterHead& a, _KqVPlotterHead& b) {
  std::size_t n = 0;
  if (a.GetViewCount() != b.GetViewCount()) return 1;
  for (std::int32_t v = 0; v < a.GetViewCount(); ++v)
    for (int k = 0; k < kPlotterSlotCount; ++k) {
      LayerLod* la = a.GetView(v).slots[std::size_t(k)].lod;
      LayerLod* lb = b.GetView(v).slots[std::size_t(k)].lod;
      if (!la || !lb) {
        n += (la == nullptr) != (lb == nullptr) ? 1 : 0;
        continue;
      }
      auto oneWay = [&n](LayerLod& x, LayerLod& y) {
        for (auto it = x.ReadBtIterator(false); it.IsValid(); it.Next()) {
          yq::database::ReadBtRef other = y.GetReadBt(it.GetBtPos());
          const std::uint8_t* dx = it.GetReadData();
          const std::uint8_t* dy = other.Exists() ? other.GetReadData() : nullptr;
          if (!dx || !dy)
            n += (dx == nullptr) != (dy == nullptr) ? 1 : 0;
          else
            n += std::memcmp(dx, dy, 64) != 0 ? 1 : 0;

        }
      };
      oneWay(*la, *lb);
      oneWay(*lb, *la);
    }
  return n;
}

// Runs a client's event through its turns of `units` each; the number of turns.
int RunInTurns(Floor& f, const ClientInteractEvent& e, std::int64_t units) {
  std::uint8_t bytes[ClientInteractEvent::kBytes];
  Encode(e, kClient, bytes);
  bool resume = false;
  for (int turns = 1; turns < 1'000'000; ++turns) {
    const InteractPieceEnd end = DemoRunClientInteractPiece(&f.core, f.clients, kClient, bytes, resume, units);
    EXPECT_NE(end, InteractPieceEnd::kWaiting);
    if (end != InteractPieceEnd::kPartial) return turns;
    EXPECT_EQ(PendingInteractEvents(), 1);
    resume = true;
  }
  ADD_FAILURE() << "the event never ended";
  return -1;
}

class SplitBlob : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStrokeSlots();
    SetInteractVerboseCountdown(1 << 30);
    _DemoInteract::masksReported = true;
  }
  void TearDown() override { ResetStrokeSlots(); }
};

// The same largest Blob run whole and in pieces of several sizes on fresh worlds, from
// the same noise index: every BT of every layer and LOD is the same; the geometry is the
// floor and the sphere's voxels computed apart.
TEST_F(SplitBlob, PiecesWriteTheVoxelsOfTheWholeRun) {
  const ClientInteractEvent blob = Down(160, 32, kToolBlob, kLargest);
  const std::uint32_t noise = PlotNoiseIndex();
  Floor whole;
  {
    std::uint8_t bytes[ClientInteractEvent::kBytes];
    Encode(blob, kClient, bytes);
    DemoExecuteClientInteractEvent(&whole.core, whole.clients, kClient, bytes);
  }
  const StrokeSlot hitSlot = *GetStrokeSlot(3);
  ASSERT_EQ(hitSlot.lastLod, 0) << "the Blob works on LOD 0";
  const double c[3] = {double(hitSlot.lastPos[0]), double(hitSlot.lastPos[1]), double(hitSlot.lastPos[2])};
  EXPECT_TRUE(whole.Geometry().IsVoxelSet({160, 8 + 200, 32})) << "the whole run added matter";

  struct Case {
    const char* name;
    std::int64_t units;
  } cases[] = {
      {"one client's share of the frame", InteractPieceUnits(8000)},
      {"a share of 24 clients", InteractPieceUnits(8000 / 24)},
      {"an odd number of units", 997},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ResetStrokeSlots();
    SetPlotNoiseIndex(noise);
    Floor split;
    const int turns = RunInTurns(split, blob, k.units);
    EXPECT_EQ(PendingInteractEvents(), 0);
    EXPECT_GT(turns, 3) << "the largest Blob does not fit one share";
    RecordProperty(std::string("turns_") + std::to_string(k.units), turns);
    EXPECT_EQ(DifferingBts(*whole.head, *split.head), 0u);
  }

  // The reference: the floor, and every voxel at or above y = 0 whose corner (LOD 0's
  // voxel centre) is within r of the hit, inside the sphere's box [c - r, c + r).
  const double r = kLargest;
  LayerLod& g = whole.Geometry();
  std::size_t wrong = 0, ball = 0;
  for (int z = int(c[2] - r) - 3; z <= int(c[2] + r) + 3; ++z)
    for (int y = -3; y <= int(c[1] + r) + 3; ++y)
      for (int x = int(c[0] - r) - 3; x <= int(c[0] + r) + 3; ++x) {
        const bool floor = y >= 0 && y < 8 && ((x >= 0 && x < 320) || (x >= 3000 && x < 3064)) && z >= 0 && z < 64;
        const double dx = x - c[0], dy = y - c[1], dz = z - c[2];
        const bool inBox = x >= c[0] - r && x < c[0] + r && y >= c[1] - r && y < c[1] + r && z >= c[2] - r &&
                           z < c[2] + r;
        const bool sphere = y >= 0 && inBox && dx * dx + dy * dy + dz * dz <= r * r;
        const bool expected = floor || sphere;
        const bool got = g.IsVoxelSet({x, y, z});
        wrong += got != expected ? 1 : 0;
        ball += sphere ? 1 : 0;
      }
  EXPECT_EQ(wrong, 0u);
  // The ball is cut 8 below its centre: more than half of it.
  EXPECT_GT(double(ball), 2.0 / 3.0 * M_PI * r * r * r);
  EXPECT_LT(double(ball), 4.0 / 3.0 * M_PI * r * r * r);
}

// The checks' largest Blob from one client and small events of another on the streaming,
// its clock held: every frame's Blob work stays within the client's share, the other
// client's far event runs in the first frame, its event near the Blob and the Blob
// client's next event run only after the Blob, and the queue empties.
TEST_F(SplitBlob, TheLargestBlobIsSpreadOverFramesOnTheStreaming) {
  Floor f;
  kqstreaming::_KqStreaming s;
  InstallInteractionTool(s, f.core);
  s.clients[3].gid = std::uint64_t(kClient);
  s.clients[5].gid = std::uint64_t(kOther);
  s.flowControl.clock.Update();
  s.flowControl.clock.Pause();
  auto queue = [&](const ClientInteractEvent& e, std::int64_t gid) {
    std::uint8_t bytes[ClientInteractEvent::kBytes];
    Encode(e, gid, bytes);
    std::memcpy(s.interactEvents.events[s.interactEvents.count], bytes, sizeof bytes);
    s.interactEvents.started[s.interactEvents.count] = 0;
    ++s.interactEvents.count;
  };
  queue(Down(160, 32, kToolBlob, kLargest), kClient);
  queue(Down(3010, 32, kToolBrush, 2.5f, 2), kClient);  // behind the Blob
  queue(Down(3040, 32, kToolBrush, 2.5f, 3), kOther);   // far from it
  queue(Down(20, 20, kToolBrush, 2.5f, 4), kOther);     // on the Blob's region

  // Two clients with events: the Blob's client has half the frame's budget per turn.
  const std::int64_t share = s.interactionBudgetMs * 1000 / 2;
  const std::int64_t perFrame = InteractPieceUnits(share);
  std::vector<int> blobFramesLeft;  // per frame: 1 while the Blob is pending
  int frame = 0, farAt = -1, nearAt = -1, nextAt = -1, blobDoneAt = -1;
  for (; frame < 100000 && s.interactEvents.count > 0; ++frame) {
    const std::int64_t before = InteractPieceUnitsSpent();
    s.ExecuteClientInteracionEventsMessages();
    const std::int64_t spent = InteractPieceUnitsSpent() - before;
    EXPECT_LE(spent, perFrame) << "frame " << frame;
    EXPECT_LE(PendingInteractEvents(), 1);
    const StrokeSlot& other = *GetStrokeSlot(5);
    const StrokeSlot& mine = *GetStrokeSlot(3);
    if (farAt < 0 && other.lastPos[0] >= 3000) farAt = frame;
    if (nearAt < 0 && other.lastPos[0] == 20) nearAt = frame;
    if (nextAt < 0 && mine.lastPos[0] == 3010) nextAt = frame;
    if (blobDoneAt < 0 && frame > 0 && PendingInteractEvents() == 0) blobDoneAt = frame;
  }
  EXPECT_EQ(s.interactEvents.count, 0) << "nothing is dropped";
  EXPECT_EQ(farAt, 0) << "the other client's far event runs in the first frame";
  ASSERT_GT(blobDoneAt, 3) << "the Blob is spread over frames";
  RecordProperty("blob_frames", blobDoneAt);
  EXPECT_GE(nearAt, blobDoneAt) << "an event on the Blob's region waits for it";
  EXPECT_GE(nextAt, blobDoneAt) << "the Blob client's next event waits for it";
  EXPECT_TRUE(f.Geometry().IsVoxelSet({160, 8 + 200, 32})) << "the Blob ran to its end";
  EXPECT_EQ(f.head->GetView(0).slots[6].lod->ReadVoxel32({3040, 7, 32}, 0), PackC32({0.7f, 0, 0}));
  EXPECT_EQ(f.head->GetView(0).slots[6].lod->ReadVoxel32({3010, 7, 32}, 0), PackC32({0.7f, 0, 0}));
  RemoveInteractionTool(s, f.core);
  f.core.interactStreaming = nullptr;
}

// The Brush and both Removals, large enough to be split, run whole and in pieces of
// several sizes on fresh floors 32 deep from the same noise indices: every BT of every
// layer and LOD is the same. The whole run's voxels against plain double math: the
// capsule Removal clears the voxels whose corner (LOD 0's voxel centre) is within r of
// its short axis, the sand Removal those within r of its centre, and the Brush colours
// the top layer's voxels within r of its axis.
TEST_F(SplitBlob, BrushAndRemovalsInPiecesWriteTheVoxelsOfTheWholeRun) {
  constexpr int kDepth = 32;
  constexpr float kRadius = 100;
  struct Case {
    const char* name;
    int tool;
    std::uint32_t removalFlags;  // the Removal preset's shape bits (7: the capsule; 0: sand)
    std::int32_t paintMode;      // the Brush's material slot (3: sand)
  } cases[] = {
      {"Brush painting a sand mask", kToolBrush, 0x38u, 3},
      {"capsule Removal", kToolRemoval, 0x38u, 0},
      {"sand Removal (sphere)", kToolRemoval, 0x00u, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto prepare = [&k](Floor& f) {
      f.core.toolPresets[kToolRemoval].flags1 = (f.core.toolPresets[kToolRemoval].flags1 & ~0x78u) | k.removalFlags;
      f.core.toolState.paintMode = k.paintMode;
    };
    const ClientInteractEvent event = Down(160, 32, k.tool, kRadius);
    ResetStrokeSlots();
    const std::uint32_t noise = 12345;
    SetPlotNoiseIndex(noise);
    Floor whole(kDepth, true);
    prepare(whole);
    {
      std::uint8_t bytes[ClientInteractEvent::kBytes];
      Encode(event, kClient, bytes);
      DemoExecuteClientInteractEvent(&whole.core, whole.clients, kClient, bytes);
    }
    const StrokeSlot hitSlot = *GetStrokeSlot(3);
    ASSERT_EQ(hitSlot.lastLod, 0);
    const double c[3] = {double(hitSlot.lastPos[0]), double(hitSlot.lastPos[1]), double(hitSlot.lastPos[2])};
    for (std::int64_t units : {InteractPieceUnits(8000), InteractPieceUnits(8000 / 24), std::int64_t{997}}) {
      SCOPED_TRACE(units);
      ResetStrokeSlots();
      SetPlotNoiseIndex(noise);
      Floor split(kDepth, true);
      prepare(split);
      const int turns = RunInTurns(split, event, units);
      EXPECT_EQ(PendingInteractEvents(), 0);
      EXPECT_GT(turns, 3) << "the event does not fit one share";
      RecordProperty(std::string("turns_") + std::to_string(k.tool) + "_" + std::to_string(k.removalFlags) + "_" +
                         std::to_string(units),
                     turns);
      EXPECT_EQ(DifferingBts(*whole.head, *split.head), 0u);
    }

    const double r = kRadius, axis = r / 100.0;  // a new stroke is a capsule r / 100 long, upwards
    LayerLod& g = whole.Geometry();
    LayerLod& colour = *whole.head->GetView(0).slots[6].lod;
    const std::uint32_t brushColour = PackC32({0.7f, 0, 0});
    std::size_t wrong = 0, changed = 0;
    for (int z = 0; z < 64; ++z)
      for (int y = 0; y < kDepth; ++y)
        for (int x = 0; x < 320; ++x) {
          const double dx = x - c[0], dz = z - c[2];
          const double dy = y < c[1] ? y - c[1] : (y > c[1] + axis ? y - (c[1] + axis) : 0.0);
          const bool nearAxis = dx * dx + dy * dy + dz * dz <= r * r;
          // The sphere removal takes a voxel by its centre, half a voxel in; the capsule
          // (and the brush) by its corner, the integer half of a voxel at LOD 0.
          const double cx = x + 0.5 - c[0], cy = y + 0.5 - c[1], cz = z + 0.5 - c[2];
          const bool nearCentre = cx * cx + cy * cy + cz * cz <= r * r;
          if (k.tool == kToolBrush) {
            if (y != kDepth - 1 || x == 0 || x == 319 || z == 0 || z == 63) continue;
            const bool painted = colour.ReadVoxel32({x, y, z}, 0) == brushColour;
            wrong += painted != nearAxis ? 1 : 0;
            changed += painted ? 1 : 0;
            continue;
          }
          const bool removed = k.removalFlags == 0x38u ? nearAxis : nearCentre;
          wrong += g.IsVoxelSet({x, y, z}) == removed ? 1 : 0;
          changed += removed ? 1 : 0;
        }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(changed, 1000u) << "the tool changed the floor";
  }
}

// The sphere Removal on LOD layouts other than the standard one (a pen four LODs coarser
// whose voxels hold 2 x 2 x 2 BTs): pens whose voxels hold 4 x 4 x 4 or 8 x 8 x 8 BTs, or
// half a BT, whole and in pieces of 50 units. Each removes the sand voxels within the
// radius, computed apart, as the standard layout does, and its pieces write what its
// whole run writes; a LOD whose BTs are not 8 voxels a side is refused with an error
// line and every voxel stays.
TEST_F(SplitBlob, SphereRemovalWorksOnAnyLodLayoutOrSaysWhyNot) {
  struct Case {
    const char* name;
    int penShift;  // added to the pen's voxel and BT shifts
    int btShift;   // added to the worked LOD's BT shift while the tool runs
  } cases[] = {
      {"standard layout", 0, 0},
      {"pen voxels of 4 x 4 x 4 BTs", 1, 0},
      {"pen voxels of 8 x 8 x 8 BTs", 2, 0},
      {"pen voxels of half a BT", -2, 0},
      {"BTs of 16 voxels", 0, 1},
  };
  constexpr int kDepth = 32;
  const float sphere[4] = {160.3f, 28.2f, 32.1f, 20.0f};  // no voxel corner at the radius
  YQSceneIsect::_VolumeIsectInfo hit;
  hit.Clear();
  hit.collectionId = 0;
  hit.lod_i = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const bool refused = k.btShift != 0;
    // Runs the tool on a fresh sand floor, whole (units 0) or in pieces.
    auto run = [&](std::int64_t units, std::string& logged) {
      SetPlotNoiseIndex(99);
      auto f = std::make_unique<Floor>(kDepth, true);
      LayerLod& lod = f->Geometry();
      LayerLod& pen = *f->head->GetView(4).slots[0].lod;
      pen.voxelShift = std::uint32_t(int(pen.voxelShift) + k.penShift);
      pen.btShift = std::uint32_t(int(pen.btShift) + k.penShift);
      lod.btShift = std::uint32_t(int(lod.btShift) + k.btShift);
      legacy_test::LegacyLogCapture log;
      ::Box3 removed, coloured;
      if (units == 0) {
        RunMaterialRemovalTool(f->core.collections, hit, 0, sphere, &removed, &coloured, 0);
      } else {
        PlotCursor cursor;
        for (int pieces = 0; pieces < 100000 && !cursor.done; ++pieces) {
          cursor.units = units;
          RunMaterialRemovalTool(f->core.collections, hit, 0, sphere, &removed, &coloured, 0, &cursor);
        }
        EXPECT_TRUE(cursor.done);
      }
      lod.btShift = std::uint32_t(int(lod.btShift) - k.btShift);
      pen.voxelShift = std::uint32_t(int(pen.voxelShift) - k.penShift);
      pen.btShift = std::uint32_t(int(pen.btShift) - k.penShift);
      logged = log.Text();
      return f;
    };
    std::string wholeLog, piecesLog;
    auto whole = run(0, wholeLog);
    auto pieces = run(50, piecesLog);
    EXPECT_EQ(DifferingBts(*whole->head, *pieces->head), 0u);
    for (const std::string* text : {&wholeLog, &piecesLog}) {
      if (refused)
        EXPECT_NE(text->find("ERROR: Material RM Tool: cannot remove at LOD #0: its BTs are not 8 voxels a side; "
                             "nothing removed\n"),
                  std::string::npos)
            << *text;
      else
        EXPECT_EQ(text->find("Material RM Tool"), std::string::npos) << *text;
    }
    std::size_t wrong = 0, removedCount = 0;
    LayerLod& g = whole->Geometry();
    for (int z = 0; z < 64; ++z)
      for (int y = 0; y < kDepth; ++y)
        for (int x = 0; x < 320; ++x) {
          // A voxel goes when its centre, half a voxel in, lies within the sphere.
          const double dx = x + 0.5 - double(sphere[0]), dy = y + 0.5 - double(sphere[1]),
                       dz = z + 0.5 - double(sphere[2]);
          const bool inside = dx * dx + dy * dy + dz * dz <= double(sphere[3]) * sphere[3];
          const bool gone = !g.IsVoxelSet({x, y, z});
          wrong += gone != (inside && !refused) ? 1 : 0;
          removedCount += gone ? 1 : 0;
        }
    EXPECT_EQ(wrong, 0u);
    if (!refused) {
      EXPECT_GT(removedCount, 20000u);
    }
  }
}

// An Explosion in turns: its Removal (split when large) runs in pieces, then its three
// erosions one after the other, each in steps (its caches computed a few a turn, then
// flushed, then the refresh of its region in parts), from the same noise and rotation
// indices as the whole run; turns of 1 unit (one cache a step), 333, 997 and an 8 ms
// share. Every BT of every layer and LOD equals the whole run's, the erosions wrote
// something (the whole run differs from the Removal alone), each erosion took several
// turns at 1 unit, and nothing is pending at the end.
TEST_F(SplitBlob, AnExplosionsErosionsRunInStepsAndWriteTheVoxelsOfTheWholeRun) {
  struct Case {
    const char* name;
    float removal;
  } cases[] = {{"a small removal", 4.0f}, {"a removal split in pieces", 100.0f}};
  constexpr std::uint32_t kNoise = 4321;
  constexpr std::int32_t kRotation = 17;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ClientInteractEvent e = Down(160, 32, kToolExplosion, k.removal);
    e.r[1] = 100;  // erosions of 100, 66 and 130 units: 27 to 125 caches each
    e.colour[0] = 0.9f, e.colour[1] = 0.2f;
    std::uint8_t bytes[ClientInteractEvent::kBytes];
    Encode(e, kClient, bytes);
    auto start = [] {
      ResetStrokeSlots();
      SetPlotNoiseIndex(kNoise);
      SetExplosionRotationIndex(kRotation);
    };
    // The Removal alone, to see that the erosions wrote.
    start();
    Floor removalOnly(32);
    {
      ClientInteractEvent r = e;
      r.toolId = r.prevToolId = kToolRemoval;
      r.r[1] = r.r[0];
      std::uint8_t rb[ClientInteractEvent::kBytes];
      Encode(r, kClient, rb);
      DemoExecuteClientInteractEvent(&removalOnly.core, removalOnly.clients, kClient, rb);
    }
    start();
    Floor whole(32);
    {
      legacy_test::LegacyLogCapture log;
      DemoExecuteClientInteractEvent(&whole.core, whole.clients, kClient, bytes);
      EXPECT_EQ(log.Count("EXPLOSION: Erosion"), 3u);
      EXPECT_EQ(log.Count("DemoExecuteProjectileExplosionEvent caches' compute cost"), 3u);
    }
    EXPECT_EQ(PendingInteractEvents(), 0);
    EXPECT_GT(DifferingBts(*whole.head, *removalOnly.head), 0u) << "the erosions changed nothing";
    EXPECT_FALSE(whole.Geometry().IsVoxelSet({160, 31, 32})) << "the Removal ran";
    for (std::int64_t units : {std::int64_t{1}, std::int64_t{333}, std::int64_t{997}, InteractPieceUnits(8000)}) {
      SCOPED_TRACE(units);
      start();
      Floor split(32);
      legacy_test::LegacyLogCapture log;
      std::vector<std::size_t> erosionsAfterTurn, reportsAfterTurn;
      bool resume = false;
      for (int turns = 0; turns < 100000; ++turns) {
        const InteractPieceEnd end = DemoRunClientInteractPiece(&split.core, split.clients, kClient, bytes, resume, units);
        erosionsAfterTurn.push_back(log.Count("EXPLOSION: Erosion"));
        reportsAfterTurn.push_back(log.Count("DemoExecuteProjectileExplosionEvent caches' compute cost"));
        ASSERT_NE(end, InteractPieceEnd::kWaiting);
        if (end == InteractPieceEnd::kFinished) break;
        resume = true;
      }
      EXPECT_EQ(PendingInteractEvents(), 0);
      EXPECT_EQ(log.Count("EXPLOSION: Removal"), 1u);
      ASSERT_FALSE(erosionsAfterTurn.empty());
      EXPECT_EQ(erosionsAfterTurn.back(), 3u);
      EXPECT_EQ(reportsAfterTurn.back(), 3u);
      // Each erosion is set up only after the one before it ended, in turns of their own.
      for (std::size_t t = 0; t < erosionsAfterTurn.size(); ++t)
        EXPECT_LE(erosionsAfterTurn[t], reportsAfterTurn[t] + 1) << "turn " << t;
      if (units == 1) {
        // A turn of one unit computes one batch of caches (as many as the pool has
        // threads, and the pool and the clock vary by machine) or flushes about one: each
        // erosion, of 27 caches at the least, spans many turns.
        for (std::size_t n = 1; n <= 3; ++n) {
          const auto begun = std::find(erosionsAfterTurn.begin(), erosionsAfterTurn.end(), n);
          const auto ended = std::find(reportsAfterTurn.begin(), reportsAfterTurn.end(), n);
          ASSERT_NE(begun, erosionsAfterTurn.end());
          ASSERT_NE(ended, reportsAfterTurn.end());
          EXPECT_GT((ended - reportsAfterTurn.begin()) - (begun - erosionsAfterTurn.begin()), 20) << "erosion " << n;
        }
      }
      EXPECT_EQ(DifferingBts(*whole.head, *split.head), 0u);
    }
  }
}

// An Explosion whose collection goes while its erosion holds the process's caches ends,
// and gives the caches back: the next Explosion's erosions run to their end.
TEST_F(SplitBlob, AnErosionLeftByItsCollectionGivesTheCachesBack) {
  ClientInteractEvent e = Down(160, 32, kToolExplosion, 4.0f);
  e.r[1] = 100;
  std::uint8_t bytes[ClientInteractEvent::kBytes];
  Encode(e, kClient, bytes);
  legacy_test::LegacyLogCapture log;
  {
    Floor gone(32);
    bool resume = false;
    for (int turns = 0; turns < 100000 && log.Count("EXPLOSION: Erosion") == 0; ++turns) {
      ASSERT_EQ(DemoRunClientInteractPiece(&gone.core, gone.clients, kClient, bytes, resume, 1), InteractPieceEnd::kPartial);
      resume = true;
    }
    // The erosion holds the caches now (one cache computed a turn).
    ASSERT_EQ(DemoRunClientInteractPiece(&gone.core, gone.clients, kClient, bytes, true, 1), InteractPieceEnd::kPartial);
    EXPECT_EQ(log.Count("DemoExecuteProjectileExplosionEvent caches' compute cost"), 0u);
    gone.core.collections.Destroy();
    EXPECT_EQ(DemoRunClientInteractPiece(&gone.core, gone.clients, kClient, bytes, true, 1), InteractPieceEnd::kFinished);
    EXPECT_EQ(PendingInteractEvents(), 0);
  }
  Floor next(32);
  {
    // The caches are free: another stepped edit takes them at once.
    VoxelVolumeObject volume = CollectionVolume(*next.head, 0);
    ::ProjectileExplosionEvent blast;
    blast.centre = {160, 31, 32};
    blast.maxRadius = blast.minRadius = 40;
    ExplosionSteps probe;
    ASSERT_EQ(probe.Begin(volume, 0, blast), 1);
    EXPECT_EQ(probe.Run(1), ExplosionSteps::Step::kRunning);
  }
  EXPECT_GT(RunInTurns(next, e, InteractPieceUnits(8000)), 3);
  EXPECT_EQ(log.Count("DemoExecuteProjectileExplosionEvent caches' compute cost"), 3u);
  EXPECT_EQ(PendingInteractEvents(), 0);
}

// Hostile clients on the streaming: three clients each queue Blobs and Brushes at one spot
// and Removals beside it, with events of NaN, huge and negative radii among them, on a
// budget of 1 ms. At most one event is ever pending (the others' events touch its region
// and wait), no frame's tool work passes the frame's budget, the refused events end at
// once, and every event ends.
TEST_F(SplitBlob, OverlappingBlobsOfManyClientsWaitAndEnd) {
  Floor f;
  kqstreaming::_KqStreaming s;
  InstallInteractionTool(s, f.core);
  const std::int64_t gids[3] = {kClient, kOther, 99};
  s.clients[3].gid = std::uint64_t(kClient);
  s.clients[5].gid = std::uint64_t(kOther);
  s.clients[7].gid = 99;
  f.clients.gid[7] = 99;
  s.interactionBudgetMs = 1;
  s.flowControl.clock.Update();
  s.flowControl.clock.Pause();
  auto queue = [&](ClientInteractEvent e, std::int64_t gid) {
    std::uint8_t bytes[ClientInteractEvent::kBytes];
    Encode(e, gid, bytes);
    std::memcpy(s.interactEvents.events[s.interactEvents.count], bytes, sizeof bytes);
    s.interactEvents.started[s.interactEvents.count] = 0;
    ++s.interactEvents.count;
  };
  std::uint32_t stroke = 10;
  // Blobs at one spot, Brushes on them, Removals beside them (both large enough to be
  // split), each followed by one of the hostile sizes.
  struct Tool {
    int id;
    float x, r;
  } tools[] = {{kToolBlob, 160, 64.0f}, {kToolBrush, 160, 64.0f}, {kToolRemoval, 40, 48.0f}};
  for (int k = 0; k < 3; ++k)
    for (std::int64_t gid : gids)
      for (const Tool& t : tools) {
        queue(Down(t.x, 32, t.id, t.r, ++stroke), gid);
        ClientInteractEvent bad = Down(t.x, 32, t.id, t.r, ++stroke);
        bad.r[0] = k == 0 ? std::numeric_limits<float>::quiet_NaN() : (k == 1 ? 1e30f : -5.0f);
        queue(bad, gid);
      }
  // The clock held, a frame gives each of the three clients a turn of its share: one may
  // end its event and the next start one. A turn spends its share, or one row of the
  // passes when a row costs more (at most 64 BTs here), or one step of a walk (at most 8
  // BTs).
  const std::int64_t perFrame = 3 * (InteractPieceUnits(1000 / 3) + 64 * kFinishBtUnits);
  int frame = 0;
  for (; frame < 200000 && s.interactEvents.count > 0; ++frame) {
    const std::int64_t before = InteractPieceUnitsSpent();
    s.ExecuteClientInteracionEventsMessages();
    ASSERT_LE(PendingInteractEvents(), 1) << "frame " << frame;
    ASSERT_LE(InteractPieceUnitsSpent() - before, perFrame) << "frame " << frame;
  }
  EXPECT_EQ(s.interactEvents.count, 0);
  EXPECT_EQ(PendingInteractEvents(), 0);
  EXPECT_TRUE(f.Geometry().IsVoxelSet({160, 8 + 60, 32}));
  EXPECT_FALSE(f.Geometry().IsVoxelSet({40, 4, 32})) << "the Removals ran";
  RemoveInteractionTool(s, f.core);
  f.core.interactStreaming = nullptr;
}

}  // namespace
}  // namespace yq::volume
