#pragma once
// The server's execution of clients' interaction events: each 96-byte event (a ray from
// the client's camera, a tool and its parameters) is checked, its ray intersected with
// the voxel collections, turned into a brush primitive that continues the client's
// stroke, run as a matter tool on the hit LOD, and the coarser LODs, cached volume data
// and renderer nodes are refreshed so that every client receives the change through the
// voxel streaming.
#include <array>
#include <cstdint>

#include "game_volume/kqVolumeAgentRCollection.h"
#include "game_core/InstaEditCache.h"
#include "kqPhys/KqCDVolume.h"

struct _KqProjCore;
class ExplosionSteps;
namespace kqstreaming {
class _KqStreaming;
}

namespace yq::volume {

// The event as it travels (little-endian, 96 bytes); unread bytes are not kept.
struct ClientInteractEvent {
  static constexpr std::size_t kBytes = 96;
  std::int64_t clientGid = 0;
  float origin[3] = {0, 0, 0};
  float dir[3] = {0, 1, 0};
  float length = 0;
  std::uint32_t strokeId = 0;
  std::uint8_t continuation = 0;
  std::int16_t prevToolId = 0;
  std::int16_t toolId = 0;
  float embed = 0.5f;
  float r[2] = {0, 0};
  float colour[4] = {0, 0, 0, 0};

  static ClientInteractEvent Decode(const std::uint8_t* bytes) noexcept;
  // Writes the read fields; the unread bytes are zero.
  void Encode(std::uint8_t* bytes) const noexcept;
};

// Tool ids of the project core's presets.
enum InteractTool : int { kToolNone = 0, kToolBrush, kToolBlob, kToolRemoval, kToolErosion, kToolPicker, kToolExplosion,
                          kToolPSys };

// Events come from clients: the largest ray length and radius an event may name (4096 m
// and 32 m), and how far a ray direction's length may be from 1.
inline constexpr float kMaxInteractRayLength = 4096.0f * 8192.0f;
inline constexpr float kMaxInteractRadius = 32.0f * 8192.0f;
inline constexpr float kInteractDirectionTolerance = 1e-3f;
// The largest tool radius, in voxels of the hit LOD, that a matter tool works on.
inline constexpr int kMaxToolRadiusVoxels = 256;

// Null when the event may run (tool_embed_cf clamped to 0..1); else why it is refused: a
// value that is not finite, a negative or too long ray, a ray direction not of unit
// length (rays of length 0 are refused later, by the executor), or a negative or too
// large radius.
const char* CheckClientInteractEvent(ClientInteractEvent& event) noexcept;

// The GIDs of the server's 64 client records (~0: free).
struct InteractClientTable {
  static constexpr int kCount = 64;
  std::array<std::uint64_t, kCount> gid;
  InteractClientTable() { gid.fill(~0ull); }
  static InteractClientTable FromStreaming(const kqstreaming::_KqStreaming& streaming);
};

// The record of the client's stroke: the previous hit and the brush capsule.
struct StrokeSlot {
  std::int32_t lastPos[3] = {0, 0, 0};
  std::int16_t lastCollection = 0;
  std::int8_t lastLod = 0;
  std::int8_t lastSizeExponent = 0;
  void* lastObject = nullptr;
  Capsulef capsule = ZeroCapsule();
  std::int32_t strokeId = 0;
  static constexpr Capsulef ZeroCapsule() {
    Capsulef c;
    c.dir[0] = 0;
    return c;
  }
};
// Slot 0..63 of a client index, the server-local slot for -1; null for others.
StrokeSlot* GetStrokeSlot(std::int32_t index) noexcept;
// Every slot back to its start (tests; a new session).
void ResetStrokeSlots() noexcept;

// 0..63, or -1 (disconnected client, or no event), with the verbose texts.
std::int32_t FindInteractClientIndex(const InteractClientTable& clients, std::int64_t clientGid,
                                     const ClientInteractEvent* event, bool verbose);

// The work of one event on the stack.
struct ClientInteractEventExec {
  _KqProjCore* core = nullptr;
  int verbose = 0;
  // The work a Blob, Brush or Removal may do in this call (plot work units, see
  // PlotCursor); 0: all of it. One whose walk may take more starts as a pending event of
  // its client.
  std::int64_t pieceUnits = 0;
  // Out: the event ran its first piece only and is pending.
  bool partial = false;
  // When set, an erosion is only set up in it, to run in steps; else it runs whole.
  ExplosionSteps* erosionSteps = nullptr;

  // The hit (lod_i -1: nothing hit, or the event was refused); a non-null previous hit
  // is used instead of a new intersection.
  YQSceneIsect::_VolumeIsectInfo& Execute(YQSceneIsect::_VolumeIsectInfo& result, std::int64_t clientGid,
                                          std::int32_t slotIndex, const ClientInteractEvent& event,
                                          const YQSceneIsect::_VolumeIsectInfo* previousHit);
  // The erosion effect around the hit on the instant-edit caches of the hit's
  // collection, the blast radius in min..max (nothing when both are below the LOD's
  // voxel), on the frame pool when it runs.
  void ProjectileExplosionEvent(const YQSceneIsect::_VolumeIsectInfo& hit, std::int32_t minRadius,
                                std::int32_t maxRadius, const float colour[3], std::int64_t clientGid);
};

// The collection's LODs as the voxel volume the instant-edit caches work on (geometry,
// 32-bit colour and normals), with the collection id as its id.
VoxelVolumeObject CollectionVolume(const _KqVPlotterHead& head, std::int32_t collectionId);

// Runs one event of a client (GID -2: the server's own user) on the project core.
void DemoExecuteClientInteractEvent(_KqProjCore* core, const InteractClientTable& clients, std::int64_t clientGid,
                                    const std::uint8_t* event);
// Large events run in pieces over their client's turns (the streaming gives each turn
// its share of the frame's tool budget). A Blob, Brush or Removal (sphere or capsule)
// whose walk may take more work than its turn allows becomes pending: each turn runs a
// piece of its walk within the turn's units, then its turns run the passes after it in
// parts (coarser LODs, then occlusion; the caches and the renderer are told with the
// last). The voxels are those of the whole run. In turns, an Explosion's Removal is split
// like any other, then its three erosions run one after the other, each in steps (its
// caches computed a few a turn, then flushed in cache order, then its region refreshed
// in the parts of the passes), its region reserved until the last. At
// most one event per client is pending, so at most kMaxPendingInteractEvents; an event
// that finds no free place runs whole.
inline constexpr int kMaxPendingInteractEvents = InteractClientTable::kCount + 1;
// Work units per millisecond of a turn. Measured on the Release build
// (bench_game_volume BM_LargestBlobTurns, the largest Blob): a walk piece of 4,000 units
// takes 2.4-3 ms on average; the longest single turn is 1-1.5 times an 8 ms share (walk
// pieces where the voxel store first touches new memory), a few milliseconds for
// smaller shares (one row of a coarse level's rebuild).
inline constexpr std::int64_t kPlotUnitsPerMs = 1000;
// The passes after a pending Blob's walk (coarser LODs, occlusion) run in parts: rows
// along x of the level's grain (EditLodLevelGrain), each BT of the worked LOD they hold
// costing this many units.
inline constexpr std::int64_t kFinishBtUnits = 8;
// The units of a turn of `allowanceUs` microseconds (at least 1).
std::int64_t InteractPieceUnits(std::int64_t allowanceUs) noexcept;
enum class InteractPieceEnd { kFinished, kPartial, kWaiting };
// One turn of a client's event: a new event (`resume` false) is checked and run, whole
// when it fits in `units`, else as the first piece of a pending event (kPartial); a
// resumed event runs its next piece (kFinished after the last). A new event that may
// touch another client's pending event, or comes while its own client's event is
// pending, waits (kWaiting) and is passed again later.
InteractPieceEnd DemoRunClientInteractPiece(_KqProjCore* core, const InteractClientTable& clients,
                                            std::int64_t clientGid, const std::uint8_t* event, bool resume,
                                            std::int64_t units);
// The pending events, and the plot work units their pieces have spent in all (tests).
std::int32_t PendingInteractEvents() noexcept;
std::int64_t InteractPieceUnitsSpent() noexcept;

// The process-wide countdown that makes every 100th event verbose (the next event is
// verbose after a set to 0).
void SetInteractVerboseCountdown(std::int32_t value) noexcept;

// The process-wide ambient-occlusion switch of edits (on at start): with it off, the
// pass after an edit does nothing.
void SetInteractAmbientOcclusion(bool on) noexcept;
bool InteractAmbientOcclusion() noexcept;

// Makes the project core the streaming's interaction tool: its queued events run here,
// with the streaming's client records as the client table.
void InstallInteractionTool(kqstreaming::_KqStreaming& streaming, _KqProjCore& core);
// Takes the tool off the streaming again when it is this core (its queue is then
// drained unexecuted); another tool is left in place.
void RemoveInteractionTool(kqstreaming::_KqStreaming& streaming, _KqProjCore& core);

}  // namespace yq::volume
