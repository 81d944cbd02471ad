#pragma once
// _KqProjCore: the one global object of the legacy world core. It bundles what the
// world scene, the voxel database, the interaction tools and the offline ray tracer
// share: the legacy world pointer, the demo path settings, the IPC mutexes and
// shared-memory blocks, the table of voxel collections, the tool presets, the
// physics-step and render-scan settings and the vehicle manager.
//
// It is reached through GetProjCore(), built on first use (the collection table's
// accessor is one of the first) and destroyed at exit. Its teardown runs twice in a
// normal run (the shutdown, then the destructor) and each step tolerates having run.
// It lives beside the plotter heads, which it creates.

#include <cstdint>

#include "game_core/DemoPathSettings.h"
#include "game_core/LegacyUserControl.h"
#include "game_core/PhysicsState.h"
#include "game_core/ProjCoreHelpers.h"
#include "game_core/ProjCoreIpc.h"
#include "game_core/ToolPresets.h"
#include "game_core/VehicleMan.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "kq_t/CamKeyPath.h"
#include "kq_t/CameraKey.h"
#include "kq_t/SlotArray.h"
#include "kq_t/MutexSet.h"

struct LegacySceneWorld;
struct RendVars;
namespace kqstreaming {
class _KqStreaming;
}
namespace YQRendVolume {
class _YQVVRenderer;
}

// A camera state of a batch run: the legacy camera record.
using _CamState = CameraKey;

// The batch state's camera states: slots of pooled records (the _CamState pool, named
// so on its first use here) with a used-bit mask, and the recursive mutex their users
// lock around them.
class CamStateTable : public PooledSlotTable<_CamState> {
 public:
  CamStateTable() = default;
  CamStateTable(const CamStateTable&) = delete;
  CamStateTable& operator=(const CamStateTable&) = delete;

  // A copy of state in a new slot: its index, or -1 when no slot or record was had.
  std::int32_t Add(const _CamState& state);
  // Gives every held state back to the pool, last slot first, and frees the slots and
  // the mask. A pool already closed at exit keeps nothing back: the states are dropped.
  void Release();
};

// The batch state: its camera states, and its report, which goes to the project
// core's HTML log.
struct ProjBatchState {
  CamStateTable camStates;
  HtmlLogRecord report;
};

// What the interaction tools work in: the legacy scene world and the voxel renderer's
// parameter record. The client's renderer set-up binds it; null until then and again
// once that world scene is gone.
struct InteractionToolsContext {
  LegacySceneWorld* world = nullptr;
  const RendVars* rendVars = nullptr;
  void Bind(LegacySceneWorld* w, const RendVars* vars) {
    world = w;
    rendVars = vars;
  }
};

struct _KqProjCore {
  LegacySceneWorld* world = nullptr;
  // The renderer's cell store and the release of its cell chains, set together by
  // the world scene.
  void* renderCells = nullptr;
  void (*releaseRenderCells)(void* cells) = nullptr;
  DemoPathSettings demoPaths;
  MutexSet ipcMutexes;
  KqProjIPCSharedMem ipcBlocks;
  KqProjIpcHost ipcHost;
  ProjBatchState batch;
  yq::volume::CollectionTable collections;
  std::uint32_t coreFlags = 0;  // bit 1: wheel tracks
  ToolPreset toolPresets[kToolPresetCount];
  ToolState toolState;
  RenderScanSettings renderScan;
  // The process's settings (game_core's PhysicsStep()), where the simulation speed's
  // get/set pair works too; they start at their values before the core is made.
  PhysicsStepSettings& physicsStep;
  std::int32_t skyObject = -1;
  _VehicleMan vehicles;
  // The server's users (the server user and 64 clients) and the legacy editing tools.
  LegacyUsers users;
  LegacyToolTable legacyTools;
  CamKeyCursor keyCursor;
  char demoIniName[260] = {};
  InteractState interactState;
  InteractionToolsContext interactionTools;
  // Starts with identity matrices, indices -1 and counters 0.
  CoreTransformRecord transforms;
  // The voxel renderer whose nodes an edit invalidates; set by its owner, null when none.
  YQRendVolume::_YQVVRenderer* voxelRenderer = nullptr;
  // The server's voxel streaming whose queued interaction events run on this core; its
  // client records are the interaction clients. Set by InstallInteractionTool.
  const kqstreaming::_KqStreaming* interactStreaming = nullptr;
  // The pause of the shutdown's block release (workers finish their writes).
  std::uint32_t releasePauseMs = 1500;

  static constexpr std::uint32_t kWheelTracks = 1u << 1;

  _KqProjCore();
  ~_KqProjCore();
  _KqProjCore(const _KqProjCore&) = delete;
  _KqProjCore& operator=(const _KqProjCore&) = delete;

  // "COMMON", "IMPEX", "ASYNC_IMPEX", "ATLAS", any other index "unknown".
  static const char* GetCollectionName(std::int32_t index) noexcept;

  // Destroys the legacy world and returns the renderer's cell chains; the pointers
  // keep their values.
  void ReleaseWorlds();
  // The voxel database's shutdown: the worker blocks (with their pause), the
  // mutexes, then ReleaseCore.
  void Shutdown();
  // Tool names, the batch report, the collections (last to first), the vehicles.
  void ReleaseCore();
};

_KqProjCore& GetProjCore();

// The legacy world's process-wide state back to its pools, late in the program's
// shutdown and before TCont::FreeAll: the voxel renderers and the volume-video
// manager (owners that install a release below), the world scene's collections, the
// legacy world, the project core's worlds and services, and the timer table. Each
// step is unconditional; owners that were never made give nothing back.
void ReleaseLegacyGlobals();

// Steps 1 to 3 belong to owners above this library (the voxel volume renderer, the
// client's GPU voxel renderer, the volume-video manager); each installs its release.
enum class LegacyReleaseStep { VoxelRenderer = 1, GpuRenderer = 2, VolumeVideo = 3 };
void SetLegacyRelease(LegacyReleaseStep step, void (*release)());
// Called with the step number (1..8) before each step runs (tests).
void SetLegacyReleaseObserver(void (*observer)(int step));
