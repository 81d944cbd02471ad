#pragma once
// The voxel volume renderer: one object per process holding every placed voxel volume
// of every scene as an entity bound to a source of render atoms. Runs on the frame
// thread; the tables are used without locks.

#include "kqRendScene/RAtomChangeDetector/RAtomChangeDetector.h"
#include "kqRendScene/kqRendYQVV/DebugDraw.h"
#include "kqRendScene/kqRendYQVV/EntityMan.h"
#include "kqRendScene/kqRendYQVV/IntBoxes.h"
#include "kqRendScene/kqRendYQVV/NodeGraph.h"
#include "kqRendScene/kqRendYQVV/PlayerBubble.h"
#include "kqRendScene/kqRendYQVV/RendVars.h"
#include "kqRendScene/kqRendYQVV/VRAMMultiDataConsumer.h"

#include "kq_t/TTransform.h"

#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct _PrecompiledRAtomManag;

namespace YQRendVolume {

constexpr int kSlotCount = 64;
constexpr std::uint64_t kAllClients = ~std::uint64_t{0};
// Client ids -1 (free), -2 and -3 (a client program's own camera) are reserved.
constexpr std::int64_t kFreeClientId = -1;
constexpr std::int64_t kOwnCameraClientId = -3;
// Entity ids travel in 16 bits (0xffff: none).
constexpr std::int32_t kMaxEntityIds = 65534;

struct CameraRecord {
    std::uint32_t state = 0;  // byte 0: in use; bytes 1 and 2: further flags
    yq::Mat4f view;
    yq::Vec3f position;
    float values[4] = {400.0f, 1.0f, 1.0f, 8192.0f};
    std::uint8_t flag = 0;
};

struct Cameras {
    CameraRecord cam[kSlotCount];
    std::uint64_t active_cam_mask = 0;
    std::uint64_t newClientMask = 0;
};

// One queued item for a client (render-atom data, marks, records); its kinds belong to
// the streaming side.
struct ClientSyncAction {
    std::int32_t kind = 0;
    std::int32_t index = -1;
    std::int64_t key = 0;
};

// Action kinds of removals (the streaming side packs them into source and entity info).
constexpr std::int32_t kActionRemoveSource = 2;
constexpr std::int32_t kActionRemoveEntity = 4;

struct ClientSlot {
    std::int64_t clientId = kFreeClientId;
    std::int32_t counter = 0;
    std::int32_t rastLimitCount = 40;
    std::int32_t rastLimitBytes = 10000;
    std::vector<ClientSyncAction> actions;
};

struct Streaming {
    std::uint8_t server = 0;
    std::uint8_t client = 0;
    ClientSlot slots[kSlotCount];
    float dynamicsSync[3] = {0.005f, 0.1f, 5.0f};
    void Reset();
};

struct FrameInfo {
    std::int64_t frameIndex = -1;
    std::int64_t frameTime = -1;  // microseconds
    std::int64_t prevFrameTime = -1;
};

struct CommonParams {
    float fovY = 0.0f;
    std::uint8_t commonParamsSet = 0;
    std::int32_t viewportSize[2] = {0, 0};
    float lodDistance = 0.0f;
    std::int32_t pbrMode = 0;
    std::int32_t raGroupingMode = 0;
    std::int32_t raGroupSize[2] = {0, 0};
    std::int32_t rootCoverSize = 0;
    std::int32_t rootSdpHintMin = 52;
    std::int32_t rootSdpHintMax = 130;
    std::uint8_t flags[2] = {0, 0};
    std::uint8_t fastEntityRootScan = 0;
};

// Position of a voxel object's data in the database.
struct DbSegmPtr {
    std::int32_t pos[3] = {0, 0, 0};
    std::int16_t collection = -1;
    std::uint8_t lod = 0xff;
    friend bool operator==(const DbSegmPtr&, const DbSegmPtr&) = default;
};

// The atlas element an atlas entity shows.
struct AgElm {
    std::uint8_t kind = 0;  // 2: a valid element
    std::uint8_t entrySdp = 0;
    std::uint8_t wholeRootLevel = 0;
    std::uint8_t lod = 0;  // low 7 bits, sign-extended; negative: none
    std::int32_t value = 0;
    AABBi aabb;
    friend bool operator==(const AgElm&, const AgElm&) = default;
    std::int32_t TermLod() const noexcept {
        const int v = lod & 0x7f;
        return v >= 64 ? v - 128 : v;
    }
};

struct Playback {
    std::uint8_t flags = 0;  // bit 0 paused
    std::uint8_t clockKind = 0;  // 1 frames, 2 microseconds, 3 raw time
    std::uint8_t playbackMode = 0;
    float speed = 1.0f;
    std::int64_t lastClock = -1;
    std::int64_t accumulatedTime = -1;
    double lastFrame = -1.0;
    double accumulatedFrames = -1.0;
    std::int32_t streamTime = 0;

    void StartFrameClock(double frame) noexcept;
    void StartMicrosecondClock(std::int64_t timeMs) noexcept;
    void StartRawClock(std::int64_t time) noexcept;
    void SetFramePosition(double frames) noexcept;
    void SetTimePosition(std::int64_t time) noexcept;
    void Pause() noexcept { flags |= 1u; }
    void Resume() noexcept { flags &= static_cast<std::uint8_t>(~1u); }
};

// One cell of an entity's 8 x 8 x 8 root grid: the box of its root node and the node.
struct RootCell {
    AABBi box;
    _RendYQVVGraphNode* node = nullptr;
};
constexpr int kRootCells = 512;
// The grid lives in its own pooled block from preparation to release, so entities
// without nodes (unbound, or received and not yet placed) stay small.
struct RootGrid {
    RootCell cells[kRootCells];
};
// Toroidal index of the root cell at a position that is a multiple of 2^sdp.
constexpr int RootCellIndex(std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t sdp) noexcept {
    return ((z >> sdp) & 7) * 64 + ((y >> sdp) & 7) * 8 + ((x >> sdp) & 7);
}

struct _Entity {
    static constexpr std::uint32_t kRootCountMask = 0x00FFFFFFu;
    static constexpr std::uint32_t kScanFlag = 1u << 24;
    static constexpr std::uint32_t kSharesSource = 1u << 25;
    static constexpr std::uint32_t kOwnsSource = 1u << 26;
    static constexpr std::uint8_t kStaticGeometry = 1u << 0;
    static constexpr std::uint8_t kLocalVisibility = 1u << 1;
    static constexpr std::uint8_t kGlobalVisibility = 1u << 2;
    static constexpr std::uint8_t kFrozen = 1u << 3;

    std::int32_t id = 0;
    std::uint32_t flags = 0;
    std::int32_t sourceIndex = -1;
    DbSegmPtr db_segm_ptr;
    TTransform entityTransform;
    TTransform targetTransform;
    AgElm ag_elm;
    AABBi rootAabb;
    std::int32_t rootNodeSdp = 0;
    std::uint8_t rootPrepared = 0;
    RootGrid* rootCells = nullptr;  // null until the root is prepared
    std::uint8_t nodeSdpRange[2] = {0, 0};  // finest, coarsest
    std::int8_t TermDataLODIndex = 0;
    yq::Vec3f cameraPosInEntity[kSlotCount];
    std::uint64_t infoPendingClients = kAllClients;
    std::uint64_t transformPendingClients = kAllClients;
    std::uint64_t dynamicsPendingClients = kAllClients;
    Playback playback;
    std::uint8_t entityFlags = kLocalVisibility | kGlobalVisibility | kFrozen;
    std::int32_t ownerClient = 0;
    AABBi contentBox;

    void Reset();
    void MarkInfoChanged() noexcept {
        infoPendingClients = kAllClients;
        rootPrepared = 0;
    }
};

struct StreamInfo {
    std::uint32_t timing = 0;
    std::int32_t timingValues[2] = {-1, -1};
    std::int32_t time_range[2] = {INT_MAX, 0};
    std::int32_t ra_msdp_range[2] = {INT_MAX, INT_MIN};  // finest, coarsest
    AABBi AABBDC;
    std::int64_t counters[4] = {0, 0, 0, 0};
};

struct VoxelCollection;  // the voxel database's collection, owned by the database

struct _Source {
    std::string filePath;
    bool hasFilePath = false;
    std::int32_t collectionIndex = -1;
    std::uint8_t isAtlasSource = 0;
    std::uint64_t levelSlots[14];
    VoxelCollection* collection = nullptr;
    std::int32_t coderIndex = -1;
    _PrecompiledRAtomManag* coder = nullptr;
    std::uint8_t ownsCoder = 0;
    StreamInfo streamInfo;
    std::uint8_t bindFlag = 0;
    std::int32_t outCoderIndex = -1;
    _PrecompiledRAtomManag* outCoder = nullptr;
    std::uint8_t ownsOutCoder = 0;
    std::uint64_t sourceInfoPendingClients = kAllClients;

    _Source();
};

class _YQVVRenderer {
public:
    _YQVVRenderer();
    ~_YQVVRenderer();
    _YQVVRenderer(const _YQVVRenderer&) = delete;
    _YQVVRenderer& operator=(const _YQVVRenderer&) = delete;

    void Init(RendVars* settings, void* world);
    void Reset();
    void Clear();

    // Starts a renderer frame: checks the frame index sequence (reports rate-limited),
    // stores index and time (microseconds) and advances the quad buffers' use counters.
    void StartFrame(std::int64_t index, std::int64_t timeUs);

    // --- entities
    std::int32_t CreateEntity(std::int32_t sourceId, std::int32_t rootSdpHint);
    _Entity* GetEntity(std::int32_t id) noexcept;
    _Entity* GetEntityFast(std::int32_t id) noexcept { return slots_[static_cast<std::size_t>(id)]; }
    void SetEntity(std::int32_t id, std::int32_t sourceId, std::int32_t, std::int32_t, std::int32_t rootSdpHint);
    void UpdateEntity(std::int32_t id, std::int32_t transformId, const DbSegmPtr& segm, const AgElm& elm,
                      std::int32_t termLod, std::int32_t finestSdp, std::int32_t rootSdpHint, bool log);
    void SetEntityTransform(_Entity& e, std::int32_t transformId, const yq::Mat4f& m);
    void SetEntityTransformEx(_Entity& e, std::int32_t transformId, const yq::Mat4f& m, bool check);
    void SetEntityFrozen(_Entity& e, bool frozen, bool adopt);
    void SetEntityCollection(_Entity& e, std::int32_t collection);
    std::int32_t FindEntityByTransformId(std::int32_t transformId);
    EdgeBox GetEntityWorldObb(const _Entity& e) const;
    void RemoveEntity(std::int32_t id);
    // Stores the load phase's clock, then releases queued ids whose frame and time
    // delays have both passed.
    void ReleaseQueuedEntityIds(std::int64_t nowMs, std::int64_t frame);

    // --- sources
    std::int32_t CreateSource();
    _Source* GetSource(std::int32_t id) noexcept;
    void SetSource(std::int32_t id, std::int32_t collectionIndex, VoxelCollection* collection,
                   const std::int32_t raMsdpRange[2], bool atlas, const AABBi& aabbDc);
    // Binds the source to a volume-video coder and completes the coder's render-atom
    // hierarchy up to `completionLevel` (mSDP) when its finest level lies below it.
    void SetSource(std::int32_t id, _PrecompiledRAtomManag* coder, std::int32_t coderIndex,
                   std::int32_t completionLevel, std::uint8_t flag);
    std::int32_t FindSourceByFilePath(const std::string& path);
    void SetSourceFilePath(_Source& s, const std::string& path);
    void SetSourceRaMsdpRange(_Source& s, const std::int32_t range[2]);
    void SetSourceAabbDc(_Source& s, const AABBi& box);
    void ResetSourceStreamInfo(_Source& s);
    std::int32_t FindFirstAtlasSource();
    void RemoveSource(std::int32_t id);

    // --- root grid and node cleanup
    // Empties the entity's root grid and builds a fresh one around the point; the hint's
    // low byte is the root SDP (-1: the default).
    void _PrepareRoot(std::int32_t id, const std::int32_t point[3], std::int32_t rootSdpHint);
    // Moves the grid so that its centre is the root position nearest the point; only
    // cells whose position changed get new root nodes.
    void UpdateEntityRootPosByPoint(std::int32_t id, const std::int32_t point[3], bool fits);
    _RendYQVVGraphNode* _AllocRootNode(std::int32_t id, RootCell& cell);
    // Releases a node and its subtree: camera records go, and with `free` the nodes
    // leave the graph (at once, or through the released-node list).
    void _CleanupNode(_RendYQVVGraphNode* node, bool free, bool immediately, RootCell* cell);
    void _ReleaseEntityNodes(std::int32_t id);

    // The render-atom sibling grouping in use (0 when not set).
    int Grouping() const noexcept { return rv && rv->raGroupingMode > 0 ? rv->raGroupingMode : 0; }

    // --- invalidation
    // On a server, turns every node whose cube meets the box (widened by `margin`
    // render-atom cells of the node) back to INVALIDATED, in entities whose source
    // matches the change masks (bit i of the first: collection i; of the second: coder
    // i). `local`: the box is in the entities' own space already.
    void InvalidateData(const AABBi& box, std::int32_t margin, const std::uint64_t masks[2], std::int32_t flags,
                        bool local);
    void InvalidateDataCapsule(const Capsule& capsule, std::int32_t margin, const std::uint64_t masks[2],
                               std::int32_t flags, bool local);
    std::uint64_t invalidationVisits = 0;

    // --- node loading
    struct LoadRequest {
        _RendYQVVGraphNode* node = nullptr;
        _Entity* entity = nullptr;
        _Source* source = nullptr;
        std::int32_t time = 0;
        bool deferred = false;
        std::int32_t extInfo = -1;
    };
    struct LoadStats {
        std::uint64_t loadedNodes = 0;
        std::int64_t loadedBytes = 0;
    } loadStats;
    // Loads the render-atom state of the node's position at `time` into video memory
    // and sets the node's status. 0 when the node got a final status, else -1.
    int _LoadNodeYQVVRenderData(_RendYQVVGraphNode* node, LoadRequest& request, std::int32_t& lowest,
                                std::int32_t time, bool deferred, VRAMMultiDataConsumer& consumer);
    std::int32_t _AddRAtomExtInfo(_RendYQVVGraphNode* node, const LoadRequest& request);
    void _ChangeNodeStatus(_RendYQVVGraphNode* node, std::uint32_t status, std::int32_t action, bool release,
                           bool children, std::int32_t timeStart, std::int32_t timeEnd, bool cleanup);
    std::int32_t _GetNodeRATLIndex(_Source& source, _RendYQVVGraphNode* node);
    void _ReleaseStreamResource(_RendYQVVGraphNode* node, bool force);
    void _ReleaseOutStreamResource(_RendYQVVGraphNode* node);

    // --- video memory
    struct VRAMResourceChoice {
        std::int32_t material = -1;
        std::int32_t freeTSegms = 0;
        std::int32_t buffer = -1;
        std::int32_t freeChunks = 0;
    };
    struct SiblingMat {
        std::int32_t material = -1, buffer = -1, count = 0;
    };
    static constexpr std::int32_t kMaxStateTSegms = 6144;
    static constexpr std::int32_t kDecodeGelms = 4096;

    VRAMResourceChoice _CheckVRAMResource(std::int32_t material, std::int32_t tsegms, std::int32_t chunks);
    // Chooses a texture and a buffer with room; when both are full, evicts the render
    // atoms of less urgent nodes (lists from min(lowest - 1, 254) down to
    // `firstEvictable`; `lowest` falls to the last list scanned).
    VRAMResourceChoice _AllocVRAMResource(_RendYQVVGraphNode* node, std::int32_t firstEvictable,
                                          std::int32_t& lowest, std::int32_t chunks, std::int32_t tsegms);
    int _CollectSiblingMats(const _RendYQVVGraphNode* node, std::vector<SiblingMat>& out, bool sort);
    void _LoadTSegmMaterial(std::int32_t material);
    int _LoadTSegms(_RendYQVVGraphNode* node, _PrecompiledRAtomManag& coder, std::int32_t timeline,
                    std::int32_t state, std::int32_t extInfo, const VRAMResourceChoice& choice, std::int32_t time,
                    VRAMMultiDataConsumer& consumer);
    int _UploadYQVVRAtomGChunks(_RendYQVVGraphNode* node, _PrecompiledRAtomManag& coder, std::int32_t timeline,
                                std::int32_t state, std::int32_t extInfo, const VRAMResourceChoice& choice,
                                std::int32_t gelms, VRAMMultiDataConsumer& consumer);
    // Releases the node's extended info (tsegms, chunks) and clears `eidx`.
    void _ReleaseNodeExtInfo(_RendYQVVGraphNode* node);
    // The load statistics this step keeps.
    struct VRAMStats {
        std::uint64_t examined = 0, allocFailures = 0, evicted = 0;
    } vramStats;

    // --- slots
    // Null outside 0..63.
    ClientSlot* GetClientSlot(int slot) noexcept {
        return slot >= 0 && slot < kSlotCount ? &streaming.slots[slot] : nullptr;
    }
    int FindFirstClientSlot() const noexcept;
    int CountCameraSlots(bool all) const noexcept;
    void ResetClientCounters() noexcept;
    void DropClientActions(int slot, std::size_t n);
    void RenderEnd() noexcept { ++renderEndCount; }

    // --- nodes
    _RendYQVVGraphNode* _AllocNode() { return node_man.AllocNode(); }
    void _UpdateNodeCameraRecord(_RendYQVVGraphNode* node, int camera, int decision, std::uint32_t listEP,
                                 std::uint32_t listRaw) {
        node_man.UpdateNodeCameraRecord(node, camera, decision, listEP, listRaw);
    }
    void _FreeReleasedNodes() { node_man.FreeReleasedNodes(); }

    RendVars* rv = nullptr;
    void* world = nullptr;
    CommonParams common;
    Cameras cameras;
    _NodeMan node_man;
    Streaming streaming;
    float rotComPredictCf = 0.0f;
    float rotNoComPredictCf = 1.0f;
    FrameInfo frameInfo;
    std::uint64_t renderEndCount = 0;
    std::int64_t debugStatsEndFrame = 18921600000LL;
    // One bubble per camera and client slot (on a client, slot 0 is the local player's).
    LodPriorityBubbleSystem::PlayerBubble playerBubbles[kSlotCount];
    // Created by Init, freed by Reset.
    std::unique_ptr<RAtomChangeDetector> changeDetector;
    // Never null after construction: Reset installs a fresh default drawer.
    std::unique_ptr<DebugDraw> debugDraw;
    struct RootStats {
        std::uint64_t preparations = 0, placements = 0, skippedPlacements = 0, movedEntities = 0;
        std::uint64_t cleanedNodes = 0, freedNodes = 0, releasedGraphs = 0;
    } rootStats;
    // Grid blocks of prepared entities; exposed for the exhaustion tests.
    BlockPool<RootGrid>& RootGridPool() noexcept { return rootGridPool_; }

    // Entity manager state.
    std::int32_t delayMs = 10000;
    std::int32_t delayFrames = 5;
    std::int32_t QueuedCount() const noexcept { return queueCount_; }
    TIdTable& EntityIds() noexcept { return entityIds_; }
    BlockPool<_Entity>& EntityPool() noexcept { return entityPool_; }
    TIdTable& SourceIds() noexcept { return sourceIds_; }

private:
    // On a server, appends the action to every connected client's list.
    void QueueForClients(const ClientSyncAction& action);
    bool IsQueued(std::int32_t id) const noexcept;
    void ReleaseEntityId(std::int32_t id);
    // Keeps the release queue and removal mask large enough for every id the table holds,
    // so that a removal never needs memory.
    bool ReserveQueueForTable();
    void FlushEntities();

    TIdTable entityIds_;
    std::recursive_mutex entityMutex_;
    BlockPool<_Entity> entityPool_;
    std::vector<_Entity*> slots_;
    std::vector<DelayedEntityRec> queue_;  // ring in removal order
    std::size_t queueHead_ = 0;
    std::int32_t queueCount_ = 0;
    std::vector<std::uint32_t> removalMask_;
    std::int64_t currentTimeMs_ = 0;
    std::int64_t currentFrame_ = 0;

    struct FrameChecks {
        bool firstDone = false;
        std::int64_t lastGoodReportMs = INT64_MIN;
        std::int64_t windowStartMs = INT64_MIN;
        std::int32_t windowCount = 0;
    } frameChecks_;
    BlockPool<RootGrid> rootGridPool_;
    std::vector<_RendYQVVGraphNode*> cleanupScratch_;
    // Reports (rate-limited) cameras whose record and mask bit disagree for the node.
    void CheckCameraRecords(const _RendYQVVGraphNode* node);
    std::int64_t lastDiscrepancyReportMs_ = INT64_MIN;
    std::vector<std::uint64_t> gelmVector_;
    struct Region;
    void InvalidateRegion(const Region& region, std::int32_t margin, const std::uint64_t masks[2],
                          std::int32_t flags, bool local);
    void _InvalidateNodeTree(const Region& region, std::int32_t margin, _RendYQVVGraphNode* node, const AABBi& box,
                             std::int32_t flags, int depth);
    std::vector<std::uint8_t> uploadScratch_;
    std::int64_t lastInconsistencyReportMs_ = INT64_MIN;

    TIdTable sourceIds_;
    std::recursive_mutex sourceMutex_;
    std::vector<std::unique_ptr<_Source>> sources_;
};

}  // namespace YQRendVolume
