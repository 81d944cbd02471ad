#pragma once
// The voxel volume renderer: one object per process holding every placed voxel volume
// of every scene as an entity bound to a source of render atoms. Runs on the frame
// thread; the tables are used without locks.

#include "kqRendScene/RAtomChangeDetector/RAtomChangeDetector.h"
#include "kqRendScene/LegacyScene/LegacyPools.h"
#include "kqRendScene/VolumeVideoFormat.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/AnomalyScope.h"
#include "kqRendScene/kqRendYQVV/DebugDraw.h"
#include "kqRendScene/kqRendYQVV/EntityDynamics.h"
#include "kqRendScene/kqRendYQVV/EntityMan.h"
#include "kqRendScene/kqRendYQVV/IntBoxes.h"
#include "kqRendScene/kqRendYQVV/NodeGraph.h"
#include "kqRendScene/kqRendYQVV/NodeLimiter.h"
#include "kqRendScene/kqRendYQVV/PlayerBubble.h"
#include "kqRendScene/kqRendYQVV/RASTHashTable.h"
#include "kqRendScene/kqRendYQVV/RendVars.h"
#include "kqRendScene/kqRendYQVV/RenderPhase.h"
#include "kqRendScene/kqRendYQVV/VRAMMultiDataConsumer.h"
#include "kqRendScene/kqRendYQVV/ViewParams.h"
#include "kqRendScene/kqRendYQVV/VoxelCollection.h"

#include "kq_t/Geometry.h"
#include "kq_t/TTransform.h"

#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

struct _PrecompiledRAtomManag;

namespace yq::database {
class ILayer;
}

namespace YQRendVolume {

constexpr int kSlotCount = 64;
constexpr std::uint64_t kAllClients = ~std::uint64_t{0};
// Client ids -1 (free), -2 (a server's own camera) and -3 (a client program's own
// camera) are reserved.
constexpr std::int64_t kFreeClientId = -1;
constexpr std::int64_t kServerCameraClientId = -2;
constexpr std::int64_t kOwnCameraClientId = -3;
// Entity ids travel in 16 bits (0xffff: none).
constexpr std::int32_t kMaxEntityIds = 65534;

// Whole world units kept offset by 2^31 (so that their unsigned order is the signed
// one) and back: bit 31 of each value flips.
inline void BiasInt3(const std::int32_t in[3], std::uint32_t out[3]) noexcept {
    for (int k = 0; k < 3; ++k) out[k] = std::uint32_t(in[k]) ^ 0x80000000u;
}
inline void UnbiasInt3(const std::uint32_t in[3], std::int32_t out[3]) noexcept {
    for (int k = 0; k < 3; ++k) out[k] = std::int32_t(in[k] ^ 0x80000000u);
}

struct CameraRecord {
    std::uint32_t state = 0;  // byte 0: in use; bytes 1 and 2: further flags
    yq::Mat4f view;           // rows 0-2 the rotation, row 3 the position (DC)
    yq::Vec3f position;
    float fov[2] = {0.0f, 0.0f};  // horizontal, vertical (radians)
    float extra[2] = {0.0f, 0.0f};
    float lodFactor = 400.0f;
    std::int32_t viewport[2] = {0, 0};
    float viewportDivisor[2] = {1.0f, 1.0f};
    yq::Vec3f sphereCentre;
    float sphereRadius = 8192.0f;
    std::uint8_t gaze = 0;  // the camera uses the foveation settings' gaze ray
    // The render phase draws for this camera; it gathers the near and far distances of
    // what it collects when either depth-range flag is set.
    std::uint8_t renderEnabled = 1;
    std::uint8_t depthRange[2] = {0, 0};
    // The position in whole world units, biased (BiasInt3); the foveation's gaze rays
    // start here.
    std::uint32_t biasedPosition[3] = {0x80000000u, 0x80000000u, 0x80000000u};
};

struct Cameras {
    CameraRecord cam[kSlotCount];
    std::uint64_t active_cam_mask = 0;
    std::uint64_t newClientMask = 0;
};

// The RAST key (kqRendScene/VolumeVideoStreams.h) names one render-atom state here too.
using ::RASTKey;
// The key of a node: its position at its level, time range [0, 1).
RASTKey NodeKey(const _RendYQVVGraphNode& n) noexcept;

// One queued item of a client's action list. Removals carry the index; render-atom
// data, marks and frame completions carry a render-atom position (`rast`: position at
// the level, level, entity; time range) and a data pointer the sender reads.
struct ClientSyncAction {
    std::int32_t kind = 0;
    std::int32_t index = -1;
    std::int64_t key = 0;
    RASTKey rast{};
    const void* data = nullptr;
};

// Action kinds (the streaming side packs them into messages).
constexpr std::int32_t kActionRenderAtom = 0;
constexpr std::int32_t kActionSourceInfo = 1;
constexpr std::int32_t kActionRemoveSource = 2;
constexpr std::int32_t kActionEntityInfo = 3;
constexpr std::int32_t kActionRemoveEntity = 4;
constexpr std::int32_t kActionEntityTransform = 5;
constexpr std::int32_t kActionEntityTransformPT = 6;
constexpr std::int32_t kActionEntityDynamics = 7;
constexpr std::int32_t kActionEntityDynamicsPT = 8;
constexpr std::int32_t kActionFrameCompletion = 15;
// The sender has already taken the action.
constexpr std::int32_t kActionTaken = -1;

// Per-frame render-atom limits of a slot: always allowed, at most.
constexpr std::int32_t kDefaultMinRasts = 40;
constexpr std::int32_t kDefaultMaxRasts = 10000;

// True for the reserved client ids that have no outgoing stream.
constexpr bool IsReservedClientId(std::int64_t id) noexcept {
    return id == kFreeClientId || id == kServerCameraClientId || id == kOwnCameraClientId;
}

struct ClientSlot {
    std::int64_t clientId = kFreeClientId;
    // 3: the client's stream is saturated (only urgent nodes go to it).
    std::int32_t streamState = 0;
    float flowFactor = 1.0f;
    std::uint64_t byteBudget = 0;
    std::int32_t counter = 0;
    std::int32_t minRasts = kDefaultMinRasts;
    std::int32_t maxRasts = kDefaultMaxRasts;
    std::vector<ClientSyncAction> actions;
    // The marks this client has been told (empty nodes, nodes without surface).
    RASTHashTable emptyMarks;
    RASTHashTable nosurfMarks;

    // Forgets the client: pending actions go, both mark tables are freed.
    void Close();
    // Takes the slot for a client; limits (minimum, maximum) or the defaults.
    void Open(std::int64_t id, const std::int32_t* limits);
    // Frees the action list as well.
    void Reset();
    void SetFlowState(std::int32_t state, float factor, std::uint64_t budget) noexcept {
        streamState = state;
        flowFactor = factor;
        byteBudget = budget;
    }
    bool HasStream() const noexcept { return !IsReservedClientId(clientId); }
};

// Action kinds of node withdrawals and mark changes.
constexpr std::int32_t kActionWithdrawRast = 9;
constexpr std::int32_t kActionAddEmptyMark = 11;
constexpr std::int32_t kActionRemoveEmptyMark = 12;
constexpr std::int32_t kActionAddNosurfMark = 13;
constexpr std::int32_t kActionRemoveNosurfMark = 14;

// A client's mapping between the server's entity or source indices and its own; -1 for
// entries never set. Indices travel in 16 bits, so anything above 65534 is refused
// before an array grows.
// How far the look-up of a render-atom action's state got, for the sender's reports:
// the entity, its source, the node's timeline in the source's coder and the state in
// it (-1 where the look-up stopped), the state's texel format, and why nothing was written.
struct RAPayloadLookup {
    enum Fault : std::uint8_t {
        kWritten,
        kNotRenderAtom,
        kNoEntity,
        kNoSource,
        kNoCoder,
        kNoTimeline,
        kNoState,
        kReleased,
        kNoMemory,
        kTSegmFailed,
        kGeometryFailed,
    };
    Fault fault = kWritten;
    std::int32_t source = -1, timeline = -1, state = -1;
    std::int32_t sampleFormat = -1;
};

class ServerClientTranslationMap {
public:
    static constexpr std::int32_t kMaxIndex = 65534;
    // False (nothing changes) for an index outside 0..65534 or when memory runs out.
    bool Set(std::int32_t server, std::int32_t client);
    void ClearServer(std::int32_t server);
    // The client index stored for a server index; -1 when never set or out of range.
    std::int32_t Get(std::int32_t server) const noexcept { return At(serverToClient_, server); }
    // The reverse look-up, for reports and for answers to the server.
    std::int32_t ToServer(std::int32_t client) const noexcept { return At(clientToServer_, client); }
    void Clear() noexcept {
        serverToClient_.clear();
        clientToServer_.clear();
    }
    // The report clock (microseconds); tests replace it.
    std::int64_t (*clockUs)() = nullptr;

private:
    // A refused server index is reported at error level at most once every 10 s.
    void ReportInvalidServerIndex(std::int32_t server);
    std::int64_t lastInvalidReportUs_ = INT64_MIN;
    static std::int32_t At(const std::vector<std::int32_t>& v, std::int32_t i) noexcept {
        return i >= 0 && static_cast<std::size_t>(i) < v.size() ? v[static_cast<std::size_t>(i)] : -1;
    }
    std::vector<std::int32_t> serverToClient_;
    std::vector<std::int32_t> clientToServer_;
};

// One 32-byte mark action record of an action-list message (little-endian): the node's
// render-atom position (x, y, z i32; level byte; one unread byte; server entity u16),
// time start and end (i32), kind (u32), zero (u32).
constexpr std::size_t kMarkActionBytes = 32;
constexpr std::size_t kMaxMarkActionsPerMessage = 1242;
void EncodeMarkAction(const RASTKey& key, std::uint32_t kind, std::uint8_t out[kMarkActionBytes]) noexcept;
// The key and kind of a record; the kind is taken as it stands (the caller checks it).
void DecodeMarkAction(const std::uint8_t in[kMarkActionBytes], RASTKey& key, std::uint32_t& kind) noexcept;

// One 32-byte source record of a source-info message (little-endian): bit 0 of byte 0
// set for an info, clear for a removal; byte 1 the mSDP offset (13, 255 in a removal);
// finest and coarsest render-atom mSDP (i8); the box (min x, y, z, max x, y, z as
// i32); the server's source index (u32).
constexpr std::size_t kSourceInfoBytes = 32;
struct RendSourceInfoRecord {
    bool present = false;
    std::uint8_t sdpOffset = 13;
    std::int8_t msdpRange[2] = {-1, -1};
    AABBi box;
    std::uint32_t serverSource = 0;
};
void EncodeSourceInfo(const RendSourceInfoRecord& r, std::uint8_t out[kSourceInfoBytes]) noexcept;
RendSourceInfoRecord DecodeSourceInfo(const std::uint8_t in[kSourceInfoBytes]) noexcept;

// The body of a render-atom data message (little-endian, 64 + S + G bytes): the node's
// render-atom position (16 bytes, server entity), time range [0, 1), children code
// (u32, low half), the state's tsegm header (16 bytes, texel size S last), S texel
// bytes, the geometry header (16 bytes), the geometry size G (i32), G gelm bytes.
constexpr std::size_t kRAPayloadFixedBytes = 64;
struct RAPayloadView {
    RASTKey key;
    std::uint16_t childrenCode = 0;
    TSegmHeader tsegm;
    GeomHeader geom;
    const std::uint8_t* texels = nullptr;
    std::size_t texelBytes = 0;
    const std::uint8_t* gelms = nullptr;
    std::size_t gelmBytes = 0;
};
// False unless both sizes lie inside the message and fill it exactly.
bool DecodeRAPayload(const std::uint8_t* bytes, std::size_t size, RAPayloadView& out) noexcept;
// Children code of a node: two bits per octant (3 geometry, 2 no surface, 1 empty,
// 0 unknown); `gelms` answers a child's gelm count.
using ChildGelmCount = std::function<int(const _RendYQVVGraphNode&)>;
std::uint16_t MakeChildrenCode(const _RendYQVVGraphNode& n, const ChildGelmCount& gelms);

struct Streaming {
    std::uint8_t server = 0;
    std::uint8_t client = 0;
    // Mark actions go out even when the client's table already agrees.
    std::uint8_t resendMarks = 0;
    ServerClientTranslationMap entityMap;
    ServerClientTranslationMap sourceMap;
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
    // -1: not set (neither the command line nor a server has given it).
    std::int32_t pbrMode = -1;
    std::int32_t raGroupingMode = -1;
    std::int32_t raGroupSize[2] = {0, 0};
    std::int32_t rootCoverSize = 0;
    std::int32_t rootSdpHintMin = 52;
    std::int32_t rootSdpHintMax = 130;
    std::uint8_t flags[2] = {0, 0};
    std::uint8_t fastEntityRootScan = 0;
    // LOD constants the scan reads.
    std::int32_t lodSdpOffset = 0;
    float frustumDistanceFactor = 5.0f;
    float lodConstant = 4.0f;
    float lodConstant2 = 2.0f;
    std::int32_t lodConstantInt = 4;
    float coneAngle = 0.5235988f;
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
    // Times by microseconds from an anchor given in milliseconds (the renderer's frame
    // time / 1000); negative: no anchor yet.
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

// A camera as seen from an entity's space, rebuilt by every scan for the active cameras.
struct EntityCameraRecord {
    std::int32_t position[3] = {0, 0, 0};
    yq::Vec3f viewDir;
    yq::Vec4f planes[6];
    yq::Vec3f zero;
    yq::Vec3f gazeOrigin;
    yq::Vec3f gazeDir;
    std::int32_t sphereCentre[3] = {0, 0, 0};
    std::int32_t sphereRadius = 0;
    std::uint8_t transformed = 0;  // the entity has a transform (a hot volume)
    std::uint8_t valid = 0;
};

// The grid lives in its own pooled block from preparation to release, so entities
// without nodes (unbound, or received and not yet placed) stay small; the cameras in
// entity space live beside it, since only placed entities are scanned.
struct RootGrid {
    RootCell cells[kRootCells];
    EntityCameraRecord cams[64];
};
// Toroidal index of the root cell at a position that is a multiple of 2^sdp.
constexpr int RootCellIndex(std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t sdp) noexcept {
    return ((z >> sdp) & 7) * 64 + ((y >> sdp) & 7) * 8 + ((x >> sdp) & 7);
}

struct StreamInfo {
    std::uint32_t timing = 0;
    std::int32_t timingValues[2] = {-1, -1};
    std::int32_t time_range[2] = {INT_MAX, 0};
    std::int32_t ra_msdp_range[2] = {INT_MAX, INT_MIN};  // finest, coarsest
    AABBi AABBDC;
    std::int64_t counters[4] = {0, 0, 0, 0};
};

// Where a received entity transform stands in the server's sending order: the client's
// connection it came on and its place there. Transforms reach a client by two routes
// (the voxel stream, applied frame by frame, and per-tick states, applied at once), so
// an older one can arrive after a newer one. Session 0: no order known, always taken.
struct PoseOrder {
    std::uint64_t session = 0;
    std::uint64_t sequence = 0;
};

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
    PoseOrder poseOrder;  // client: of the last transform taken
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
    // A scene object places the entity (the world scene's voxel world sets its transform
    // each frame); the legacy object it may be bound to then leaves the transform alone.
    bool placedByScene = false;
    AABBi contentBox;  // the union of the nodes collected by the last render phase
    float detailDelta = 0.0f;  // level-of-detail bias
    std::int32_t streamTime = 0;  // the current stream time of the playback clock
    // Per-scan counters and the last scan's cost (microseconds).
    std::uint16_t scanRootCells = 0;
    std::uint16_t scanNodes = 0;
    std::uint16_t scanCostUs = 0;
    // A grid move that could not allocate its root nodes released the graph; the next
    // scan prepares the root again with this SDP.
    std::uint8_t rootRetry = 0;
    std::int32_t rootRetryHint = -1;
    // Render phase: the passes the entity takes part in (legacy passes by index), its
    // colour tint (RGBA8, alpha the strength), draw flags (bit 0 goes to the consumer)
    // (the content box holds the union of the node boxes collected for it this frame).
    std::uint64_t passMask = ~std::uint64_t{0};
    std::uint32_t tint = 0;
    std::uint8_t drawFlags = 0;

    // Sets the current stream time from the clock and the stream's timing; returns it.
    std::int32_t UpdateStreamTime(const Playback& clock, const StreamInfo& info);
    void Reset();
    void MarkInfoChanged() noexcept {
        infoPendingClients = kAllClients;
        rootPrepared = 0;
    }

    // --- properties every client mirrors: a change raises `infoPendingClients`
    // The entity's database box (DC units), the pivot of its geometry.
    AABBi aabb;
    // Prediction coefficient 0..1 (travels as 4 bits).
    float predictionCf = 0.0f;
    LightOccluder lightOccluder;
    void SetAabb(const AABBi& box) noexcept;
    void SetNodeSdpRange(std::uint8_t finest, std::uint8_t coarsest) noexcept;
    void SetTermDataLODIndex(std::int8_t lod) noexcept;
    void SetColorTint(std::uint32_t tint) noexcept;
    void SetGlobalVisibility(bool on) noexcept;
    void SetStaticGeometry(bool on) noexcept;
    // Returns the previous value; NaN on either side counts as a change.
    float SetDetailDelta(float d) noexcept;
    void SetPredictionCf(float p) noexcept;
    void MarkInfoSent(int slot, bool sent) noexcept;

    // --- motion: the newest and previous dynamics records and the pose shown
    DynamicsRecord dynamics;
    DynamicsRecord previousDynamics;
    std::uint8_t hasNewDynamics = 0;
    ExtrapolatedState extrapolated;
    // Runs the extrapolation of the newest record (blending from the previous one) and
    // applies it to `entityTransform`.
    void ExtrapolateStateOnClient(std::int64_t t, float cNoCom, float cCom);
};

// Extrapolates record R to time t into S (rest blend start b in and out).
void Extrapolate(const DynamicsRecord& R, std::int64_t t, std::int32_t entityIndex, std::int64_t& b, float cNoCom,
                 float cCom, ExtrapolatedState& S) noexcept;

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
    // Voxel SDP of the collection's LOD 0 (database sources).
    std::int32_t voxelSdpLod0 = 0;
    // The layer whose bricks tell the scan which children of a database source are
    // empty (owned by the database; null: children are never known empty).
    yq::database::ILayer* brickLayer = nullptr;
    // A client's node marks received from the server: keys of empty nodes and of nodes
    // whose data holds no surface.
    RASTHashTable emptyMarks;
    RASTHashTable nosurfMarks;

    _Source();
};

// What the render graph carries down an entity's octree.
struct RenderContext {
    _Entity* entity = nullptr;
    _Source* source = nullptr;  // null when the entity's source index is not in use
    std::uint32_t cameraWord = 0;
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
    // Entities created and not yet removed, over every renderer of the process (the
    // legacy memory report's "Entity" counter).
    static std::int64_t LiveEntityCount() noexcept;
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
    // Gives a client source a coder of its own that reads from a link: the source has
    // no file, and its states change as data arrives rather than with the clock. The
    // coder's index, or -1 when the pool has none to give (the source is unchanged).
    // A link that cannot be opened is logged and the coder is kept without one.
    std::int32_t BindInStreamCoder(std::int32_t id);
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
    // The change detector's judgement of a database edit for a node: 1 negligible (the
    // node keeps its data), 0 not, -1 not judged. Unset: every edit counts.
    std::function<int(const _RendYQVVGraphNode&, const AABBi&)> negligibleChange;
    // Debug drawing switches (bit 2: boxes of invalidated nodes).
    std::uint32_t debugDrawFlags = 0;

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

    // --- load phase
    // One entry of the server's stream list: a node with data and the packed word of
    // the camera record that asked for it.
    struct StreamEntry {
        _RendYQVVGraphNode* node = nullptr;
        std::uint32_t word = 0;
    };
    // The frame's load figures, zeroed at the start of every load phase.
    struct FrameLoadStats {
        std::int32_t dbRequests = 0;
        float dbCost = 0.0f;
        std::int32_t streamRequests = 0;
        std::int64_t dbWeight = 0;
        std::int64_t streamWeight = 0;
        std::int32_t dbInBudget = 0;
        float dbCostInBudget = 0.0f;
        std::int32_t streamInBudget = 0;
        std::int64_t dbLoadTime[2] = {0, 0};
        std::int64_t dbLoadCount = 0;
        std::int64_t streamLoadUs = 0;
        std::int64_t loadedBytes = 0;
    } frameLoad;
    // The shared render-atom compile statistics: the per-frame budgets the load phase
    // obeys (database cost, streamed requests) and the figures it hands on per slot
    // (0 database, 1 streamed).
    struct CompileStats {
        std::int32_t dbBudget = INT_MAX;
        std::int32_t streamBudget = INT_MAX;
        struct Slot {
            std::int32_t seen = 0;
            std::int64_t weight = 0;
            std::int32_t loaded = 0;
            std::int64_t time = 0;
            std::int64_t amount = 0;
        } slots[2];
        std::uint64_t frames = 0;
    } compileStats;
    // Anomaly report sites of the phases (threshold s, report interval s, growth).
    AnomalySite updateSite{0.07, 5.0, 1.0}, loadSite{0.06, 3.0, 1.0}, scanSite{0.03, 5.0, 1.0};
    AnomalySite renderSite{0.1, 5.0, 1.0};
    // List 2 is as urgent as list 1 (queued over budget, streamed when saturated).
    std::uint8_t urgentList2 = 0;
    // Gelms are sorted into depth order before they are uploaded (and, on a server,
    // before they are streamed): 0 off, 1 sort with the direction flag on, 2 with it off.
    std::uint8_t occlusionSort = 0;
    // The compile-cost ratio: process-wide in the engine, one renderer per process here.
    float compileCostRatio = 1.05f;

    // The node limiter's counts become this frame's budgets (kind 0 database cost, kind
    // 1 streamed requests); after the load phase the frame's figures and the first
    // active camera go back to it.
    void ApplyNodeLimits(const NodeLimiter& limiter) noexcept;
    void FeedNodeLimiter(NodeLimiter& limiter) const;
    // The limiter whose owner configures and updates it each frame (not owned; null:
    // the budgets stay as set). The frame start feeds it the last load phase's figures
    // and the camera, then takes its limits as the budgets.
    NodeLimiter* nodeLimiter = nullptr;
    // Queues the load of the record's node (taken from priority list `list`). 0.
    int QueueNodeLoad(NodeCameraRecord* record, std::uint32_t list);
    // The load phase: walks the priority lists, queues and loads render data, fills the
    // server's stream list, frees released nodes. Returns the phase's seconds.
    double Update(void* unused, VRAMMultiDataConsumer& consumer);
    const std::vector<LoadRequest>& StreamRequests() const noexcept { return streamRequests_; }
    const std::vector<LoadRequest>& DbRequests() const noexcept { return dbRequests_; }
    const std::vector<LoadRequest>& DbDeferredRequests() const noexcept { return dbDeferredRequests_; }
    const std::vector<StreamEntry>& StreamList() const noexcept { return streamList_; }
    // The server's streaming of the stream list; the list is kept for it until the next
    // load phase.
    void StreamNodes();
    // What to stream of a node to slot c: true to send, with the RAST key and the
    // estimated size; false after a nosurf mark was queued instead.
    bool PrepareToStreamVVNode(int slot, _RendYQVVGraphNode* node, RASTKey& key, std::int64_t& size);
    bool PrepareToStreamDBNode(int slot, _RendYQVVGraphNode* node, RASTKey& key, std::int64_t& size);
    // Queues the render-atom action within the slot's per-frame limits (urgent lists
    // bypass them); the node counts as streamed only once the action is in the list.
    void StreamNodeToClient(int slot, _RendYQVVGraphNode* node, std::uint32_t priority, const RASTKey& key,
                            std::int64_t size, std::uint64_t& bytes, std::int32_t& count);
    // Binds a database source to the coder in which the server encodes its states.
    void SetOutStream(std::int32_t source, std::int32_t coder, bool owned);
    std::uint16_t MakeChildrenCode(const _RendYQVVGraphNode& n);
    // The message body of a render-atom action from the state it names (false when
    // the state or its data is gone; `lookup`, when given, says which).
    bool WriteRAPayload(const ClientSyncAction& action, std::vector<std::uint8_t>& out,
                        RAPayloadLookup* lookup = nullptr);
    // Client: received render-atom data. The node forgets its cached status, the state
    // goes to `storeReceivedState` and the children code becomes the children's marks.
    // 0, or -1 when dropped (bad sizes, unknown entity, store refused).
    int ReceiveRenderAtomData(const std::uint8_t* bytes, std::size_t size);
    // A withdrawn or replaced state: the node of the key (server entity) forgets its
    // cached status. The result of ForgetNodeCachedStatus, or -1 for an unknown entity.
    int ForgetReceivedNode(const RASTKey& key, bool withdrawn);
    // The in-stream coder of the client entity's source takes the state (0 stored).
    std::function<int(std::int32_t clientEntity, const RAPayloadView& payload)> storeReceivedState;
    std::int32_t GetClientActionCount(int slot) const noexcept;
    const ClientSyncAction* GetClientAction(int slot, std::int32_t i) const noexcept;
    // Streamed-state totals of the report line (database, volume video).
    struct StreamTotals {
        std::int64_t rasts = 0, gelms = 0, blocks = 0, tsegms = 0, rawBytes = 0, estimatedBytes = 0;
    } dbStreamTotals, vvStreamTotals;
    std::int64_t deprioritisedNodes = 0, countedNodes = 0;
    // Verbose per-slot streaming lines.
    std::uint8_t verboseStreamStats = 0;

    // --- common parameters and root sizes
    void SetCommonParams(std::int32_t lodDistance, float fovY, const std::int32_t viewportSize[2],
                         std::int32_t hintMin, std::int32_t hintMax, std::int32_t pbrMode,
                         std::int32_t raGroupingMode);
    std::int32_t CalculateOptimalVVEntityRootNodeSdp(std::int32_t sourceId, const StreamInfo* info);
    std::int32_t CalculateOptimalVVEntityRootNodeSdp(const AABBi& box, const std::int32_t sdpRange[2], bool log);
    // The root SDP of an atlas entity whose whole-root brick has voxels of SDP vxSdp.
    std::int32_t CalculateOptimalAtlasEntityRootNodeSdp(const AgElm& elm, std::int32_t vxSdp, const AABBi& tight,
                                                        bool log);

    // --- scan phase
    struct HotPointSettings {
        std::int32_t enabled = 0;
        float blend = 0.0f;
        float lookAhead = 0.0f;
        std::int32_t other[2] = {0, 0};
    } hotPointSettings;
    struct HotPoint {
        yq::Vec3f centre;
        float radius = 0.0f;
        std::int32_t icentre[3] = {0, 0, 0};
        std::int32_t iradius = 0;
    } hotPoint;
    struct CameraScanRecord {
        std::int64_t time = 0;
        Frustumf frustum;
        float fov[2] = {0, 0};
        float frustumPenaltyScale = 0;
        const RendVars* gaze = nullptr;
        std::int32_t viewport[2] = {0, 0};
        float resolutionScale = 0;
        float lodDistance = 0;
        float invLodDistance = 0;
        float coneCos = 0, coneFactor = 0;
        float extra[2] = {0, 0};
        yq::Mat4f view;
        yq::Vec3f zero;
        float sphere[4] = {0, 0, 0, 0};
        float sphereDist[2] = {0, 0};
        float invLodConstant = 0;
        float footprint = 0, invFootprint = 0;
        std::int32_t footprintLevel = 0;
        float footprintLevelF = 0;
        std::uint8_t valid = 0;
    };
    // [0] the current frame's records, [1..3] those of the three frames before.
    CameraScanRecord camScan[4][kSlotCount];
    // The active cameras that take part in this frame's scan (finite records only).
    std::uint64_t scanCamMask = 0;
    // The view camera's world matrix for the hot point (rows 0-2 the axes, row 3 the position).
    yq::Mat4f viewCameraWorld;
    struct ScanStats {
        std::uint64_t scannedNodes = 0, dataNodes = 0, evaluations = 0, penalised = 0, plain = 0;
        std::uint64_t dbTests = 0, hiddenSkips = 0, skippedEntities = 0;
    } scanStats;
    // The node size note goes out once per renderer (one renderer per process).
    bool nodeSizeNoted = false;

    double _Scan(float speed, const HotPointSettings& settings, float limit);
    // Scans every present entity whose source is readable; returns how many it scanned.
    std::int32_t ScanGraphs();
    // The graphs the last scan phase scanned.
    std::int32_t lastScannedGraphs = 0;
    void _ScanEntity(_Entity& e, _Source& s);
    AABBi _GetEntityBox(std::int32_t id, bool useEntityBox, bool useSourceBox);
    AABBi _PrepareEntityCameras(_Entity& e);
    void Prerender(std::int32_t id, const std::int32_t camPos[3], const AABBi& camBox);
    // Cameras met outside the entities' root grids: reported on the first and every
    // 2000th time.
    std::uint64_t hotVolumeOutsideRoots = 0;
    void _PrepareCameraScanRecord(const CameraRecord& cam, CameraScanRecord& out);

    // --- bubbles
    std::uint64_t EvaluatePlayerLODPriorityBubbles(const _Entity& e, const OBox& box);
    // Server: moves every bubble's shapes along their velocities up to `nowUs`.
    void _UpdateBubbleMotion(std::int64_t nowUs);

    // --- LOD decision
    struct ScanContext {
        _Entity* entity = nullptr;
        _Source* source = nullptr;
    };
    int _HandleCleanupAction(_RendYQVVGraphNode* n, const AABBi& box, const OBox& w, const ScanContext& ctx,
                             std::uint64_t parentMerge, std::uint64_t bubbles, int depth = 0);
    int _EvaluateNodeLod(_RendYQVVGraphNode* n, const AABBi& box, const OBox& w, const ScanContext& ctx,
                         std::uint64_t& split, std::uint64_t& merge, std::uint64_t& bubbles);
    float _GazeLodBias(const RendVars* g, const yq::Vec3f& c, float h, const yq::Vec3f& o, const yq::Vec3f& v,
                       float limit) const;
    int _CreateChildNode(_Entity& e, _Source& s, _RendYQVVGraphNode* n, _RendYQVVGraphNode*& c, int i,
                         const std::int32_t p[3], std::int32_t ri, std::int32_t gi, const std::int32_t tr[2],
                         std::uint32_t g, std::uint64_t split);
    int _IsChildEmpty(_Entity& e, _Source& s, _RendYQVVGraphNode* n, int i, const std::int32_t p[3], int a,
                      std::int32_t tm, std::int32_t& ri, std::int32_t& gi, std::int32_t tr[2], std::uint32_t& g);
    int _IsChildMarkedEmpty(_Entity& e, _Source& s, _RendYQVVGraphNode* n, int i, const std::int32_t p[3]);
    int _ApplyClientMarks(_Entity& e, _Source& s, _RendYQVVGraphNode* n);
    // Sets or clears octant bits of n's oct_empty; with `tell` a server also queues
    // the children's empty marks (key time range [timeStart, timeEnd)) for its clients.
    void _SetChildEmptyMarks(_RendYQVVGraphNode* n, std::uint32_t bits, bool set, bool tell, std::int32_t timeStart,
                             std::int32_t timeEnd);
    // The database's brick read: 1 when the brick of the LOD at the brick position holds
    // data, 0 when it does not, -1 when the collection has no such LOD. Unset: children
    // of database sources are never known empty.
    std::function<int(const _Source&, int lod, const std::int32_t brick[3])> brickHoldsData;
    // The hook when set, else the source's brick layer; 0 without either.
    int BrickHoldsData(const _Source& s, int lod, const std::int32_t brick[3]) const;
    // Binds a source's brick layer and takes its LOD 0 voxel SDP; null unbinds.
    void SetSourceBrickLayer(_Source& s, yq::database::ILayer* layer);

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
    // Opens each listed slot for its client with the given camera (or one built from
    // the local view settings).
    void OpenClientSlots(const std::int32_t* slots, const std::int64_t* ids, std::int32_t count,
                         const CameraRecord* camera);
    // Closes each listed slot; the next client in it is sent everything again.
    void CloseClientSlots(const std::int32_t* slots, std::int32_t count);
    // Appends an action whose payload is a render-atom position and a data pointer:
    // 0, or -1 when the slot is invalid or its list cannot grow.
    int QueueSlotAction(int slot, std::int32_t kind, const std::int32_t pos[3], std::int32_t level,
                        std::int32_t entity, const void* data);
    bool AllClientsIdle() const noexcept;
    void QueueFrameCompletion(bool flag);
    // The default per-frame limits a newly opened slot takes.
    std::int32_t defaultSlotLimits[2] = {kDefaultMinRasts, kDefaultMaxRasts};

    // --- source and entity infos (server)
    // Append an info (present) or removal action; 0, or -1 when the list cannot grow.
    int QueueSourceInfo(int slot, std::int32_t source, bool present);
    int QueueEntityInfo(int slot, std::int32_t entity, bool present);
    // Queue the info when the slot still lacks it; the pending bit clears only once the
    // action is in the list, so a failed append is tried again by the next pass.
    // 0 when the client has the info (or it is queued), -1 otherwise.
    int EnsureSourceInfoSent(int slot, std::int32_t source);
    int EnsureEntityInfoSent(int slot, std::int32_t entity);
    void SyncSourceInfos();
    void SyncEntityInfos();

    // Removals go to every active slot with a stream; the slot's pending bit clears
    // only once the action is in its list.
    void QueueEntityRemoval(std::int32_t entity);
    void QueueSourceRemoval(std::int32_t source);
    // The wire records the sender packs for an info action (false: no such entity or
    // source; a removal fills only the index).
    bool WriteEntityInfoRecord(std::int32_t entity, bool present, std::uint8_t out[kEntityInfoBytes]);
    bool WriteSourceInfoRecord(std::int32_t source, bool present, std::uint8_t out[kSourceInfoBytes]);

    // --- transforms and dynamics (server)
    int QueueEntityTransform(int slot, std::int32_t entity, bool punchThrough);
    int QueueEntityDynamics(int slot, std::int32_t entity, bool punchThrough);
    void SyncEntityTransforms(bool punchThrough, bool skipWhileDynamicsPending);
    void SyncEntityDynamics(bool punchThrough);
    // The records the sender packs for transform and dynamics actions (false: no entity).
    bool WriteEntityTransformRecord(std::int32_t entity, std::uint8_t out[kEntityTransfBytes]);
    bool WriteEntityDynamicsRecord(std::int32_t entity, bool punchThrough, std::uint8_t out[kEntityDynamicsBytes]);
    // The world's legacy object of a transform id takes a client's pose: 1 moved, 0 it
    // has a physics body (left alone), -1 no such object. Unset: no legacy objects.
    std::function<int(std::int32_t transformId, const yq::Mat4f& pose)> moveLegacyObject;

    // --- received entities, transforms and dynamics (client; transforms also server)
    std::int32_t ReceiveEntity(std::int32_t hint, const ReceivedEntityInfo& info);
    std::int32_t CreateReceivedEntity(const ReceivedEntityInfo& info);
    std::int32_t UpdateReceivedEntity(std::int32_t client, const ReceivedEntityInfo& info);
    // 0, or -1 when the record cannot be applied, or 1 on a client when the entity
    // already has a transform sent after this one on the same connection (left as it
    // is). Non-finite transforms are dropped.
    int ReceiveEntityTransform(std::int64_t callerClient, std::uint32_t serverEntity, const TTransform& t,
                               bool punchThrough, const PoseOrder& order = {});
    int ReceiveEntityDynamics(std::uint32_t serverEntity, const DynamicsRecord& r, bool punchThrough);
    // Message payloads of whole records (at most one message's count): the records
    // applied, or -1 when the size is refused. Each bad record is skipped; with
    // `failed`, the server entity ids of the records that could not be applied (a
    // negative result) are appended to it.
    int ReceiveSourceInfoRecords(const std::uint8_t* bytes, std::size_t size);
    int ReceiveEntityInfoRecords(const std::uint8_t* bytes, std::size_t size);
    int ReceiveEntityTransformRecords(std::int64_t callerClient, const std::uint8_t* bytes, std::size_t size,
                                      bool punchThrough, const PoseOrder& order = {},
                                      std::vector<std::uint32_t>* failed = nullptr);
    int ReceiveEntityDynamicsRecords(const std::uint8_t* bytes, std::size_t size, bool punchThrough,
                                     std::vector<std::uint32_t>* failed = nullptr);
    // Client, once per frame: extrapolates every frozen entity whose dynamics move.
    void ExtrapolateDynamics();
    std::int64_t dynamicsReceiveTime = 0;
    std::int64_t extrapolationTime = 0;
    // This client's own id (its owned entities are never overwritten).
    std::int64_t ownClientId = 0;
    ClientDynamicsRecordSync clientDynamicsSync;
    struct ClockDiagnostics {
        std::int64_t lastPhysicsTime = 0, clockReading = 0, difference = 0, smallestDifference = INT64_MAX;
    } clockDiagnostics;
    // The streaming clock runs (the diagnostics are kept).
    bool streamingClockRuns = false;

    // --- node marks (server)
    // Brings the clients' knowledge of a mark in line (mask 0: the active slots). The
    // slot's table follows only when the action was queued.
    void QueueEmptyMark(const RASTKey& key, bool add, bool force, std::uint64_t mask);
    void QueueNosurfMark(const RASTKey& key, bool add, bool force, std::uint64_t mask);
    void QueueNodeInvalidation(const RASTKey& key, std::uint64_t& streamedMask, bool force);
    // Copies an older client's marks to the slots that connected since the last review.
    // Returns the number of marks found.
    std::int64_t ReviewClientsMarksSyncing();

    // --- sources (client)
    // Creates or refreshes the client source of a present record and maps it; removes
    // and unmaps it for a removal. The client source index, or -1 when dropped (server
    // index beyond 16 bits, unknown removal, no room).
    std::int32_t ReceiveSourceInfo(const RendSourceInfoRecord& r);
    // A removal record of an entity info message: unmaps and removes the client entity.
    // The client index, or -1 (with a warning) when the server entity has none.
    std::int32_t ReceiveEntityRemoval(std::uint32_t serverEntity);

    // --- node marks (client)
    // Applies a received mark change to the source of the client entity the key's
    // server entity maps to. 0, or -1 when dropped.
    int ChangeClientEmptyNodeMark(const RASTKey& key, bool add);
    int ChangeClientNosurfNodeMark(const RASTKey& key, bool add);
    // Applies an action-list message's mark records (kinds 11 to 14; 9 and 10 belong to
    // the stream layer and are counted only). Returns the records applied, or -1 when
    // the size is not a whole number of records within one message's count.
    int ReceiveMarkActions(const std::uint8_t* bytes, std::size_t size);
    // The children code of received render-atom data (two bits per octant: 1 empty,
    // 2 no surface, 0 and 3 neither) applied to the eight child keys of the node's key.
    void ApplyChildrenCode(const RASTKey& key, std::uint16_t code);
    // What forgetting a node's cached status does besides dropping its marks.
    struct ForgetFlags {
        bool fixParent = false, resetCache = false, invalidate = false;
        bool releaseStream = false, releaseOutStream = false, cleanup = false;
    };
    // The client entity's node of size 2^sdp at `pos` (level-0 units), or null; `root`
    // gets the root node the walk started from, `deepest` the last node it reached.
    _RendYQVVGraphNode* FindNode(std::int32_t entity, const std::int32_t pos[3], std::uint32_t sdp,
                                 _RendYQVVGraphNode** root = nullptr, _RendYQVVGraphNode** deepest = nullptr);
    // Before received data (or a withdrawal) replaces a node's state: 0, -1 (no entity
    // or root box), -2 (outside the root box), -4 (no root node there).
    int ForgetNodeCachedStatus(std::int32_t entity, const std::int32_t pos[3], std::uint32_t sdp,
                               std::int32_t timeStart, std::int32_t timeEnd, const ForgetFlags& how);

    // --- render flags
    // Applies a server's PBR and grouping modes where they are unset (-1), in the
    // settings record and in the renderer, and reports each decision.
    void UpdateRenderFlags(std::int32_t pbr, std::int32_t grouping, bool toLogger, bool toLegacy,
                           const char* prefix);
    // Stores the grouping mode and its two group sizes; returns the first size.
    std::int32_t SetRAGroupingMode(std::int32_t mode) noexcept;

    // --- player bubbles from clients
    // Keeps a client's bubble (exactly the record's size, sound shapes) with the
    // reception time; anything else is dropped with a rate-limited warning. 0 or -1.
    int ReceivePlayerBubbleOnServer(int slot, const void* bytes, std::size_t size);
    int CountCameraSlots(bool all) const noexcept;
    void ResetClientCounters() noexcept;
    void DropClientActions(int slot, std::size_t n);
    void RenderEnd() noexcept {
        ++renderEndCount;
        ++render.stats.renderEnds;
    }

    // --- render phase
    // Resets the frame's render state, picks the render camera and collects the render
    // atoms into the passes (or the legacy lists). `uploadsComplete`: the last update's
    // uploads all reached video memory (kept in the render state).
    void RenderStart(bool uploadsComplete = false);
    // Render start and one pass drawn into the target (null: walked and counted only).
    void Render(VRAMMultiDataConsumer* target);
    // 0, or -1 for a node that can neither be drawn nor refined.
    int _RenderGraph(std::int32_t pass, int camera, _RendYQVVGraphNode* node, const OBox& box,
                     const RenderContext& ctx);
    void _RenderNode(std::int32_t pass, int camera, _RendYQVVGraphNode* node, const RenderContext& ctx);
    void RenderCollect(int camera);
    void RenderCollectEntityRAs(std::int32_t pass, int camera, std::int32_t entity);
    // Draws pass p's buckets nearest first (or the legacy lists) into the target.
    void DrawCollectedRAs(std::int32_t pass, VRAMMultiDataConsumer* target);
    void DrawCollectedRAsInPassObject(std::int32_t pass, VRAMMultiDataConsumer* target);
    void DrawCollectedRA(std::int32_t pass, int bucket, const RenderBucketEntry& entry, VRAMMultiDataConsumer* target);
    void DrawNode(std::int32_t pass, int bucket, const RenderBucketEntry& entry, VRAMMultiDataConsumer* target);
    void DrawRAGeometry(_RAtomExtendedInfo& ra, VRAMMultiDataConsumer* target);
    bool _RenderMaterial(std::int32_t material, VRAMMultiDataConsumer* target);
    void _RenderMaterialNode(const _KqRendVPostrenderRec& rec, VRAMMultiDataConsumer* target);
    // The render atom of a node with data, or null.
    _RAtomExtendedInfo* NodeRA(const _RendYQVVGraphNode* node) noexcept;
    // The per-atom colours last handed to the consumer (for tools and tests).
    std::uint32_t lastMulColours[27] = {};
    std::uint32_t lastAddColours[37] = {};

    // --- reports
    // The world scene's render object clears the frame counters every frame; the
    // counters the scan and the loads keep themselves count from here.
    void ClearStats();
    // The counters since the last clear.
    RendererStats FrameStats() const;
    // Replaces the text with the report of the entities that cost the most scan time.
    void ReportEntityCosts(std::string& text);
    // -1 when the entity does not exist.
    int CollectNodeStats(std::int32_t entity, NodeHierarchyStats& stats);
    // One line per existing child, recursing; bounded by the node depth field.
    void DumpNodeChildren(std::string& out, const _RendYQVVGraphNode* node, int depth);
    std::size_t GetMemoryFootprint(bool includeEntities);
    // The footprint (without the entities) of the renderer that started a frame last,
    // taken at that frame start: what the legacy memory report reads from any thread.
    // 0 before any frame and once that renderer is gone.
    static std::uint64_t PublishedFootprint() noexcept;
    std::size_t GetEntityManMemoryFootprint(bool includeEntities);

    RenderPhaseState render;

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
    // The view camera's parameters (slot 0 as its owner last set it), for images of
    // that view made away from the renderer.
    ViewParams viewParams;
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
    // Log-and-limits defaults, set once when the renderer is built (Reset leaves them).
    RendererLogRecord logLimits;
    // The renderer's texture atlas; its node quadtree goes back to the pool when the
    // renderer is destroyed.
    _YQTextureAtlas textureAtlas;
    struct RootStats {
        std::uint64_t preparations = 0, placements = 0, skippedPlacements = 0, movedEntities = 0;
        std::uint64_t cleanedNodes = 0, freedNodes = 0, releasedGraphs = 0;
    } rootStats;
    struct StatsBaseline {
        RootStats roots;
        std::uint64_t scanned = 0, withData = 0, allocated = 0, allocFailures = 0;
        VRAMStats vram;
        std::uint64_t loadedNodes = 0;
    } statsBaseline;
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
    // Whether this invalidation prints node statistics (frames 0 and 1, or past the
    // debug end frame; one call per frame).
    bool InvalidationStatsDue();
    // The process has one renderer: its statistics switch lives here.
    std::int64_t statsFrame_ = INT64_MIN;
    bool statsSkipNoted_ = false;
    void PrintInvalidationStats(const _Entity& e);
    // The change detector's judgement (or the test hook's, when set) of a database edit.
    bool IsNegligibleChange(const _Entity& e, const _RendYQVVGraphNode& n, const AABBi& local);
    // The common body of InvalidateData and InvalidateDataCapsule: every entity of a
    // changed collection or coder, one after the other.
    void InvalidateRegion(const Region& region, std::int32_t margin, const std::uint64_t masks[2],
                          std::int32_t flags, bool local);
    // One entity's nodes that the region (with its margin) meets.
    void _InvalidateEntityNodes(std::int32_t entity, const Region& region, std::int32_t margin, std::int32_t flags,
                                bool local);
    void _InvalidateNodeTree(const Region& region, std::int32_t margin, _RendYQVVGraphNode* node, const AABBi& box,
                             std::int32_t flags, int depth);
    std::vector<std::uint8_t> uploadScratch_;
    std::vector<LoadRequest> streamRequests_, dbRequests_, dbDeferredRequests_;
    std::vector<StreamEntry> streamList_;
    bool AppendStreamEntry(const StreamEntry& e);
    std::int64_t lastInconsistencyReportMs_ = INT64_MIN;
    std::int64_t lastBubbleNoteMs_ = INT64_MIN;
    // Occurrence counters of the clients' mark reports (first and every n-th).
    struct MarkReportCounts {
        std::uint64_t unmapped[2] = {0, 0}, noEntity[2] = {0, 0}, noSource[2] = {0, 0}, duplicate[2] = {0, 0};
    } markReports_;
    int ChangeClientNodeMark(const RASTKey& key, bool add, bool nosurf);
    // Rate limits of the entity receivers' reports.
    struct ReceiveReports {
        std::int64_t lastTransformPT = INT64_MIN, lastTransform = INT64_MIN, lastDynamicsPT = INT64_MIN,
                     lastDynamics = INT64_MIN, lastLegacyMissing = INT64_MIN, lastTint = INT64_MIN,
                     lastBadRecord = INT64_MIN, lastDbSize = INT64_MIN, lastStreamReport = INT64_MIN;
        std::int64_t nTransformPT = 10, nTransform = 10, nDynamicsPT = 10, nDynamics = 10, nLegacy = 5;
        std::uint64_t transformEvents = 0, dynamicsEvents = 0, badRecords = 0;
        StreamTotals lastTotals[2];
    } receiveReports_;
    bool ReportDueEvery(std::int64_t& last, std::int64_t intervalUs);
    void ReportBadRecord(const char* what, std::uint32_t index);
    void QueueMark(const RASTKey& key, bool add, bool force, std::uint64_t mask, bool nosurf);
    std::int64_t SyncNodeMarks(int older, std::uint64_t newSlots, const _RendYQVVGraphNode* root);
    std::int64_t lastBadBubbleReportMs_ = INT64_MIN;
    // Clears the node's masks of closed slots and drops their camera records.
    void DropSlotsFromNode(_RendYQVVGraphNode* n, std::uint64_t kept);

    TIdTable sourceIds_;
    std::recursive_mutex sourceMutex_;
    std::vector<std::unique_ptr<_Source>> sources_;
};

}  // namespace YQRendVolume
