/*
 * Builds the project core with its default settings and takes it and the other legacy globals down
 * in a fixed order. ReleaseLegacyGlobals runs the registered callbacks, then releases the
 * collections, the worlds, the core and the timers. ReleaseCore is reached from both Shutdown and
 * the destructor, so what it calls must bear a second run.
 */
#include "game_volume/kqProjCore.h"
#include "game_volume/yqRaytrace.h"

#include <mutex>
#include <new>

#include "game_core/EditRegion.h"
#include "game_core/InputGeometrySpec.h"
#include "game_volume/kqVolumeEditRefresh.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/KqTimer.h"
#include "kqPhys/KqPhysWorld.h"

_KqProjCore::_KqProjCore() : physicsStep(yq::PhysicsStep()) {
  collections.EnsureDefaultHeads();
  demoPaths.Set(demoIniName, "data/yq_demo.ini", "demoIniName");
  demoPaths.SetDefaults();
  ipcHost.core = this;
  ipcHost.flags = 0;
  ipcHost.SetIpcFolder();
  SetDefaultToolPresets(toolPresets);
  coreFlags = 0x7FFCu | (1u << 16) | (1u << 17);  // bits 2..14, 16 and 17
  toolState = ToolState{0xFFFu, 3, 4, 100.0f};
  renderScan = RenderScanSettings{1, 1.0f, 3.0f, 0.0f, 20};
  interactState.value0 = 0;
  interactState.flags = 3u;
  interactState.value1 = 0;
  interactState.value2 = 0.2f;
  vehicles.Init();
  keyCursor.SetPath(-1, nullptr, 0);
  // Edits submitted from the tools and the instant-edit caches are refreshed here:
  // coarser LODs, hidden voxels, cached data and renderer nodes.
  SetEditProcessor([this](const EditRegionRecord& r, VoxelVolumeObject*, std::int32_t) {
    // An edit whose volume id has no collection is ignored.
    if (yq::volume::_KqVPlotterHead* head = collections.Get(r.volumeId))
      yq::volume::RefreshAfterEdit(0, r, *head, -1, voxelRenderer);
  });
}

_KqProjCore::~_KqProjCore() {
  // The processor set by the constructor captures this object, so it is removed before the
  // collections it uses are released.
  SetEditProcessor(nullptr);
  ReleaseCore();
  for (ToolPreset& p : toolPresets) p.name.Free();
  CloseHtmlLog(batch.report);
  batch.camStates.Release();
  // After the shutdown the set is empty; its report then stays out of the log, which
  // at exit may no longer have a reader.
  if (ipcMutexes.count > 0 || ipcMutexes.entries) ipcMutexes.Cleanup();
}

std::int32_t CamStateTable::Add(const _CamState& state) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  _CamState* record = TCont::AllocNamed<_CamState>("_CamState");
  if (record == nullptr) return -1;
  // The record is allocated before the slot is taken, so a failed allocation leaves no empty slot
  // behind; if no slot is to be had, the record is freed again. Both cases return -1.
  const std::int32_t index = PooledSlotTable<_CamState>::Add();
  if (index < 0) {
    TCont::Free(record);
    return -1;
  }
  ::new (static_cast<void*>(record)) _CamState(state);
  (*this)[index] = record;
  return index;
}

void CamStateTable::Release() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  ReleaseAll();
}

const char* _KqProjCore::GetCollectionName(std::int32_t index) noexcept { return yq::CollectionIdName(index); }

void _KqProjCore::ReleaseWorlds() {
  if (world != nullptr) world->Destroy(true);
  if (renderCells != nullptr && releaseRenderCells != nullptr) releaseRenderCells(renderCells);
}

void _KqProjCore::Shutdown() {
  ResetRaytraceIfMade();
  ipcBlocks.ReleaseBlocks(1000, releasePauseMs);
  ipcMutexes.Cleanup();
  ReleaseCore();
}

void _KqProjCore::ReleaseCore() {
  for (ToolPreset& p : toolPresets) p.name.Free();
  CloseHtmlLog(batch.report);
  collections.Destroy();
  vehicles.Reset();
}

_KqProjCore& GetProjCore() {
  // The core is built on the first call and destroyed at program exit, so its destructor runs even
  // after an explicit Shutdown.
  static _KqProjCore core;
  return core;
}

namespace {

struct LegacyReleases {
  void (*steps[4])() = {nullptr, nullptr, nullptr, nullptr};
  void (*observer)(int) = nullptr;
};

LegacyReleases& Releases() {
  static LegacyReleases r;
  return r;
}

}  // namespace

void SetLegacyRelease(LegacyReleaseStep step, void (*release)()) {
  const int i = static_cast<int>(step);
  // Only steps 1 to 3 take a callback, and a later one replaces an earlier one. Other values are
  // ignored.
  if (i >= 1 && i <= 3) Releases().steps[i] = release;
}

void SetLegacyReleaseObserver(void (*observer)(int step)) { Releases().observer = observer; }

void ReleaseLegacyGlobals() {
  LegacyReleases& r = Releases();
  auto step = [&](int n) {
    // The observer hears of a step before its work starts, also when no callback is registered for
    // it.
    if (r.observer != nullptr) r.observer(n);
  };
  for (int n = 1; n <= 3; ++n) {
    step(n);
    if (r.steps[n] != nullptr) r.steps[n]();
  }
  _KqProjCore& core = GetProjCore();
  step(4);
  core.collections.Destroy();
  step(5);
  GetLegacySceneWorld()->Destroy(true);
  GetKqPhysWorld()->Release();
  step(6);
  core.ReleaseWorlds();
  step(7);
  core.Shutdown();
  step(8);
  PooledSlotTable<_KqTimer>& timers = KqTimerRegistry();
  // The lock is held to the end of the function, so the registry stays locked while its timers are
  // released.
  std::lock_guard<std::recursive_mutex> lock(timers.mutex);
  timers.ReleaseAll();
}
