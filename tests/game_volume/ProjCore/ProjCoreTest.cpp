// The project core object: its construction, its collections, its teardown run
// twice, the release step's pause, and the legacy globals' release order.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "game_volume/kqProjCore.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/KqTimer.h"
#include "kq_t/TCont.h"
#include "support/LegacyLogCapture.h"

namespace {

TEST(ProjCore, OneInstanceBuiltOnFirstUse) {
  _KqProjCore& core = GetProjCore();
  EXPECT_EQ(&core, &GetProjCore());
  EXPECT_EQ(&core.collections, &yq::volume::GetCollectionTable());
}

TEST(ProjCore, Construction) {
  _KqProjCore core;
  core.releasePauseMs = 0;
  EXPECT_EQ(core.collections.count, 4);
  for (int i = 0; i < 4; ++i) EXPECT_NE(core.collections.Get(i), nullptr) << i;
  EXPECT_EQ(core.world, nullptr);
  EXPECT_EQ(core.coreFlags, 0x37FFCu);
  EXPECT_EQ(core.coreFlags & _KqProjCore::kWheelTracks, 0u);
  EXPECT_EQ(core.toolState.flags & 0xFFFu, 0xFFFu);
  EXPECT_EQ(core.toolState.value, 3);
  EXPECT_EQ(core.toolState.paintMode, 4);
  EXPECT_FLOAT_EQ(core.toolState.radius, 100.0f);
  EXPECT_EQ(core.renderScan.mode, 1);
  EXPECT_FLOAT_EQ(core.renderScan.range, 3.0f);
  EXPECT_EQ(core.renderScan.budget, 20);
  EXPECT_EQ(core.physicsStep.fixedStepUs, 40000);
  EXPECT_FLOAT_EQ(core.physicsStep.simulationSpeed, 1.0f);
  EXPECT_EQ(core.physicsStep.timers[1], -1);
  EXPECT_EQ(core.skyObject, -1);
  EXPECT_EQ(core.keyCursor.pathId, -1);
  EXPECT_EQ(core.keyCursor.key, -1);
  EXPECT_EQ(core.keyCursor.frame, 0);
  EXPECT_STREQ(core.demoIniName, "data/yq_demo.ini");
  EXPECT_STREQ(core.demoPaths.shadeVolumesPath, "./data/temp/shade_volumes");
  EXPECT_STREQ(core.ipcHost.folder, "data/ipc/");
  EXPECT_EQ(core.ipcHost.core, &core);
  EXPECT_EQ(core.interactState.flags & 0xFFu, 3u);
  EXPECT_FLOAT_EQ(core.interactState.value2, 0.2f);
  EXPECT_STREQ(core.toolPresets[1].name.GetStr(), "Brush");
  EXPECT_EQ(core.vehicles.GetVehicleCount(), 0);
  EXPECT_EQ(core.vehicles.selectedPath, -1);
}

TEST(ProjCore, CollectionNames) {
  struct Case {
    int index;
    const char* name;
  } cases[] = {{0, "COMMON"}, {1, "IMPEX"}, {2, "ASYNC_IMPEX"}, {3, "ATLAS"}, {4, "unknown"}, {7, "unknown"},
               {-1, "unknown"}};
  for (const auto& c : cases) EXPECT_STREQ(_KqProjCore::GetCollectionName(c.index), c.name);
}

TEST(ProjCore, ShutdownThenDestructorReleasesOnce) {
  legacy_test::LegacyLogCapture log;
  {
    _KqProjCore core;
    core.releasePauseMs = 0;
    CameraKey keys[6];
    for (int r = 0; r < _VehicleMan::kPathCount; r += 3) {
      ASSERT_TRUE(core.vehicles.paths[r].SetKeys(keys, 6));
      core.vehicles.paths[r].name.Set("road");
    }
    core.ReleaseWorlds();  // nothing bound: nothing happens
    core.Shutdown();
    EXPECT_EQ(core.collections.count, 0);
    EXPECT_EQ(core.collections.Get(0), nullptr);
    for (const CamKeyPath& p : core.vehicles.paths) {
      EXPECT_EQ(p.keyCount, 0);
      EXPECT_EQ(p.keys, nullptr);
      EXPECT_EQ(p.name.GetStr(), nullptr);
    }
    for (const ToolPreset& p : core.toolPresets) EXPECT_EQ(p.name.GetStr(), nullptr);
    core.ReleaseCore();  // again: finds everything released
    EXPECT_EQ(core.collections.count, 0);
  }  // the destructor runs the teardown a third time
  EXPECT_EQ(log.Count("KqProjIPCSharedMem::ReleaseBlocks"), 1u);
  EXPECT_EQ(log.Count("Cleaning up Mutexes.."), 1u);  // the destructor finds the set empty
}

TEST(ProjCore, ReleaseWorldsCallsTheCellRelease) {
  _KqProjCore core;
  core.releasePauseMs = 0;
  static int released = 0;
  int cells = 0;
  core.renderCells = &cells;
  core.releaseRenderCells = [](void* c) { released += *static_cast<int*>(c) + 1; };
  core.ReleaseWorlds();
  EXPECT_EQ(released, 1);
  EXPECT_EQ(core.renderCells, &cells);  // the pointers keep their values
}

// The teardown's release step pauses 1500 ms for the workers' last writes only when
// it unmapped a block; with none mapped (the program maps none) it goes straight on.
TEST(ProjCore, ShutdownPausesInTheReleaseStepOnlyAfterAMappedBlock) {
  legacy_test::LegacyLogCapture log;
  _KqProjCore core;
  EXPECT_EQ(core.releasePauseMs, 1500u);
  EXPECT_EQ(core.ipcBlocks.CountBlocks(true), 0);
  EXPECT_EQ(core.ipcBlocks.ReleaseBlocks(1000, core.releasePauseMs), 0u);
  core.Shutdown();
  EXPECT_EQ(log.Count("KqProjIPCSharedMem::ReleaseBlocks\n"), 2u);
}

// A camera state whose 23 blended parameters and frustum are its own (eye at x).
_CamState StateAt(float x) {
  _CamState s;
  s.matrix[12] = x;
  s.pitch = 0.25f * x;
  s.UpdateFrustum();
  return s;
}

// The batch state's camera table: states live in records of the _CamState pool and go
// back to it, last slot first, when the table is released; the table then holds no
// slots, and a second release finds nothing.
TEST(CamStateTable, ReleaseGivesEveryStateBackToThePool) {
  CamStateTable table;
  ASSERT_NE(GetTypeRecord<_CamState>(), nullptr);
  const std::uint32_t before = GetTypeRecord<_CamState>()->GetUsedCount();
  std::int32_t ids[3];
  {
    std::lock_guard<std::recursive_mutex> lock(table.mutex);  // recursive: Add locks it again
    for (int i = 0; i < 3; ++i) ids[i] = table.Add(StateAt(100.0f * float(i + 1)));
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ids[i], i);
    ASSERT_NE(table[ids[i]], nullptr);
    EXPECT_FLOAT_EQ(table[ids[i]]->matrix[12], 100.0f * float(i + 1));
    EXPECT_FLOAT_EQ(table[ids[i]]->pitch, 25.0f * float(i + 1));
  }
  EXPECT_EQ(GetTypeRecord<_CamState>()->GetUsedCount(), before + 3);
  EXPECT_STREQ(GetTypeRecord<_CamState>()->label, "_CamState");
  table.Release();
  EXPECT_EQ(GetTypeRecord<_CamState>()->GetUsedCount(), before);
  EXPECT_EQ(table.UsedCount(), 0);
  EXPECT_EQ(table.Capacity(), 0u);
  EXPECT_EQ(table.End(), 0);
  table.Release();
  EXPECT_EQ(GetTypeRecord<_CamState>()->GetUsedCount(), before);
  // The table takes states again after a release, from slot 0.
  EXPECT_EQ(table.Add(StateAt(1.0f)), 0);
  table.Release();
  EXPECT_EQ(GetTypeRecord<_CamState>()->GetUsedCount(), before);
}

// The core's destructor releases its batch table: camera states left in it go back.
TEST(CamStateTable, TheCoresDestructorReleasesTheBatchTable) {
  const std::uint32_t before = GetTypeRecord<_CamState>()->GetUsedCount();
  {
    _KqProjCore core;
    core.releasePauseMs = 0;
    EXPECT_EQ(core.batch.camStates.UsedCount(), 0);
    for (int i = 0; i < 40; ++i) ASSERT_GE(core.batch.camStates.Add(StateAt(float(i))), 0);
    EXPECT_EQ(GetTypeRecord<_CamState>()->GetUsedCount(), before + 40);
  }
  EXPECT_EQ(GetTypeRecord<_CamState>()->GetUsedCount(), before);
}

// The world scene binds the process's legacy world into the core; the legacy globals'
// release destroys that world (step 5) before the core's ReleaseWorlds (step 6) meets
// it again, which finds it empty and goes on.
TEST(ReleaseLegacyGlobals, AWorldBoundIntoTheCoreIsReleasedOnceAndThenFoundEmpty) {
  _KqProjCore& core = GetProjCore();
  core.releasePauseMs = 0;
  LegacySceneWorld* const world = GetLegacySceneWorld();
  LegacySceneWorld* const before = core.world;
  core.world = world;
  ASSERT_TRUE(world->ResizeMaterials(3));
  ASSERT_EQ(world->materialCount, 3u);
  ReleaseLegacyGlobals();
  EXPECT_EQ(world->materialCount, 0u);
  EXPECT_EQ(world->root, nullptr);
  EXPECT_EQ(core.world, world) << "the pointers keep their values";
  ReleaseLegacyGlobals();  // and once more: nothing left anywhere
  EXPECT_EQ(world->materialCount, 0u);
  core.world = before;
  core.collections.EnsureDefaultHeads();
}

std::vector<int>& Steps() {
  static std::vector<int> s;
  return s;
}

TEST(ReleaseLegacyGlobals, RunsItsStepsInOrder) {
  _KqProjCore& core = GetProjCore();
  core.releasePauseMs = 0;
  core.collections.EnsureDefaultHeads();
  PooledSlotTable<_KqTimer>& timers = KqTimerRegistry();
  {
    std::lock_guard<std::recursive_mutex> lock(timers.mutex);
    const int id = timers.Add();
    auto* t = TCont::Alloc<_KqTimer>();
    ASSERT_NE(t, nullptr);
    t->label.index = -1;
    t->label.Set("frame");
    timers[id] = t;
  }
  Steps().clear();
  SetLegacyReleaseObserver([](int step) { Steps().push_back(step); });
  SetLegacyRelease(LegacyReleaseStep::VoxelRenderer, [] { Steps().push_back(101); });
  SetLegacyRelease(LegacyReleaseStep::VolumeVideo, [] { Steps().push_back(103); });
  ReleaseLegacyGlobals();
  const std::vector<int> want = {1, 101, 2, 3, 103, 4, 5, 6, 7, 8};
  EXPECT_EQ(Steps(), want);
  EXPECT_EQ(core.collections.count, 0);
  EXPECT_EQ(timers.UsedCount(), 0);
  EXPECT_EQ(GetTypeRecord<_KqTimer>()->GetUsedCount(), 0u);

  // Run again with nothing installed and nothing left: every step finds nothing.
  SetLegacyRelease(LegacyReleaseStep::VoxelRenderer, nullptr);
  SetLegacyRelease(LegacyReleaseStep::VolumeVideo, nullptr);
  Steps().clear();
  ReleaseLegacyGlobals();
  EXPECT_EQ(Steps(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  SetLegacyReleaseObserver(nullptr);
}

}  // namespace
