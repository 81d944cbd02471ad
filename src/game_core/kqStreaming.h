#pragma once
// The voxel streaming object: one per process, in the server role (it keeps a record
// per connected client of the "voxel-stream" server) or the client role (it is bound
// to the "voxel-stream" client stream). Here too its wire format: message kinds, the
// 32-byte header, the padding and check word closing every message and the zstd twins
// of the plain kinds.

#include "kq_t/tArray.h"

#include "game_core/kqStreamingFlowControl.h"
#include "kq_t/KqTimer.h"

#include <boost/signals2/signal.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

typedef struct ZSTD_CCtx_s ZSTD_CCtx;
typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace yq {
class Dispatcher;
class XFile;
} // namespace yq
namespace yq::network {
class IKqServer;
class ClientStream;
struct NetMsgTimestamps;
enum class NetMsgType : std::uint32_t;
} // namespace yq::network
struct RASTKey;
namespace YQRendVolume {
class _YQVVRenderer;
struct RAPayloadView;
struct ClientSyncAction;
struct RAPayloadLookup;
using ::RASTKey;
struct PlayerBubbleHolder;
struct PoseOrder;
} // namespace YQRendVolume

namespace kqstreaming {

using ::_tNonShrinkingBuffer;

class MessageLoader;

// The outcome of a sender's message-index test: 0 ALL_OK, 1 SKIPPED (no record for a
// new sender), 2 BAD_FIRST_INDEX, 3 BAD_LATER_INDEX.
enum MsgIdxStatus : std::uint32_t { ALL_OK = 0, SKIPPED = 1, BAD_FIRST_INDEX = 2, BAD_LATER_INDEX = 3 };
const char* MsgIdxStatusName(std::uint32_t status);

struct MemoryReportEntry {
    std::string name;
    std::uint64_t bytes = 0;
};

// Shared between the streaming object and every callback or task of one binding of
// the client stream: a retired binding finds the flag false and does nothing.
struct ClientAliveToken {
    std::recursive_mutex mutex;
    bool alive = true;
};

// True when every coordinate lies within the box, faces included (NaN: false).
bool PointInBox(const float point[3], const float boxMin[3], const float boxMax[3]);
// "((m0,m1,m2,m3),sep(m4,...),sep(...),sep(s*m12,s*m13,s*m14,m15))sep"; without the
// flag every separator is empty. The text lives in the formatting ring.
const char* MatrixToText(const float m[16], bool appendSeparator, int precision, float translationScale,
                         const char* separator);

class _KqStreaming {
public:
    static constexpr int kClientSlots = 64;
    static constexpr std::int64_t kServerSender = -2;
    enum MessageType : std::int16_t {
        INVALID = -1,
        DUMMY = 0,
        PING = 1,
        PING_RETURN = 2,
        THROUGHPUT_TEST_NOISE = 3,
        CAMERA_INFO = 4,
        INTERACTION_COMMANDS = 5,
        INTERACTION_COMMANDS_COMPR = 6, // sent, but has no printed name
        CLIENT_COMMANDS = 7,
        PLAYER_LOD_PRIORITY_BUBBLE = 8,
        PLAYER_LOD_PRIORITY_BUBBLE_COMPR = 9,
        CAMERA_STATE = 10,
        RA_UNCOMPR_DATA = 11,
        RA_COMPR_DATA = 12,
        RA_REMOVE_LIST = 13,
        RA_REMOVE_COMPR_LIST = 14,
        RA_RENDER_LIST = 15,
        RA_RENDER_COMPR_LIST = 16,
        RA_MARK_EMPTY_LIST = 17,
        RA_MARK_EMPTY_COMPR_LIST = 18,
        RA_UNMARK_EMPTY_LIST = 19,
        RA_UNMARK_EMPTY_COMPR_LIST = 20,
        RA_MARK_NOSURF_LIST = 21,
        RA_MARK_NOSURF_COMPR_LIST = 22,
        RA_UNMARK_NOSURF_LIST = 23,
        RA_UNMARK_NOSURF_COMPR_LIST = 24,
        FRAME_COMPLETED = 25,
        RA_ACTION_LIST = 26,
        RA_ACTION_COMPR_LIST = 27,
        REND_SOURCE_INFO = 28,
        REND_SOURCE_INFO_COMPR = 29,
        REND_ENTITY_INFO = 30,
        REND_ENTITY_INFO_COMPR = 31,
        REND_ENTITY_TRANSF = 32,
        REND_ENTITY_TRANSF_COMPR = 33,
        REND_ENTITY_TRANSF_PT = 34,
        REND_ENTITY_TRANSF_PT_COMPR = 35,
        REND_ENTITY_DYNAMICS = 36,
        REND_ENTITY_DYNAMICS_COMPR = 37,
        REND_ENTITY_DYNAMICS_PT = 38,
        REND_ENTITY_DYNAMICS_PT_COMPR = 39,
        INITIAL_SERVER_INFO = 40,
        DEBUG_TEXT_MESSAGE = 41,
    };

    static constexpr std::uint32_t kInitialFlowWord = 0xC8000190u;
    static constexpr std::uint32_t kCheckTarget = 0x12345678u;
    static constexpr std::uint32_t kHeaderBytes = 32;
    static constexpr std::uint32_t kClosingBytes = 4;
    // Plain payloads this process agrees to inflate a compressed twin into; the
    // largest the senders make is a render-atom state far below this.
    static constexpr std::uint32_t kMaxPlainPayload = 16u << 20;

    // The 32-byte header, little-endian on the wire (this build's byte order).
    struct MsgHeader {
        std::int64_t time = 0;
        std::uint64_t index = 0;
        std::int16_t kind = INVALID;
        std::uint16_t delay = 0;
        std::uint32_t flow = kInitialFlowWord;
        std::uint32_t length = 0;
        std::uint32_t hint = 0;
    };
    static_assert(sizeof(MsgHeader) == 32);

    static const char* GetMessageTypeName(std::int32_t kind);
    // True for the plain kinds that have a compressed twin (kind + 1).
    static bool HasCompressedTwin(std::int32_t kind);
    static bool IsCompressedKind(std::int32_t kind);

    // Size of an assembled message: the payload rounded up to 4 bytes, plus 36.
    static std::uint64_t MessageSize(std::uint32_t length) { return ((std::uint64_t(length) + 3) & ~3ull) + 36; }
    // Writes header, payload, zero padding and check word into the buffer: the size,
    // or -1 when the buffer cannot grow.
    static std::int64_t AssembleMessage(const MsgHeader& header, const void* payload, _tNonShrinkingBuffer& buffer);
    // XOR of every 32-bit word of a message whose size is a multiple of 4.
    static std::uint32_t XorWords(const std::uint8_t* data, std::size_t size);

    // Why a received message cannot be read (the sender is a peer: nothing is trusted).
    enum class FrameFault { NONE, SHORTER_THAN_HEADER, SIZE_MISMATCH };
    static const char* FrameFaultText(FrameFault f);
    // Reads the header when the message is long enough and its length field, padding and
    // check word add up to its size.
    static FrameFault CheckMessageFrame(const std::uint8_t* data, std::size_t size, MsgHeader* header);
    // The same with a throttled warning naming the sender (first refusal, then every
    // 100th): false for a refused message.
    static bool AcceptReceivedMessage(std::int64_t sender, const std::uint8_t* data, std::size_t size);

    enum class CompressionPath { GENERAL, RENDER_ATOM };
    struct CompressedPayload {
        std::int16_t kind = INVALID; // the kind to send
        std::uint32_t length = 0;    // bytes of the payload to send
        std::uint32_t hint = 0;      // uncompressed length for the header
        bool compressed = false;     // the payload is in the output buffer
        bool tried = false;
        bool failed = false;         // zstd reported an error
        std::uint64_t limit = 0;     // the largest result that was accepted
        std::uint64_t result = 0;    // zstd's result size when it had one
    };
    // Compresses a plain payload when the path's rule allows it and the result stays
    // within 90 % of the plain size; otherwise the plain kind and payload stand.
    static CompressedPayload CompressPayload(std::int16_t kind, const std::uint8_t* payload, std::uint32_t length,
                                             ZSTD_CCtx* ctx, int level, CompressionPath path,
                                             std::vector<std::uint8_t>& out);
    // Inflates a compressed twin's payload into exactly `hint` bytes; false (nothing
    // kept) for a hint beyond kMaxPlainPayload, a frame of another size or a zstd error.
    static bool DecompressPayload(const std::uint8_t* payload, std::uint32_t length, std::uint32_t hint,
                                  ZSTD_DCtx* ctx, std::vector<std::uint8_t>& out);
    // ------------------------------------------------------------ the object

    // The camera a client streams to the server (and the server to its clients):
    // lengths in 1/8192 m, angles in radians; 152 bytes on the wire, this layout.
    struct _CameraInfo {
        std::uint8_t flag = 0;
        std::uint8_t pad0[3] = {};
        float pos[3] = {0, 0, 0};
        float rot[3] = {0, 0, 0};
        float mtx[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        float fov[2] = {0, 0};
        std::int32_t view[2] = {0, 0};
        float superSampling[2] = {1, 1};
        float zRange[2] = {0, 0};
        std::uint8_t pad1[4] = {};
        std::uint64_t sendTime = ~0ull;
        std::int64_t receiptTime = -1;
        float detail = 400.0f;
        std::uint8_t pad2[4] = {};

        // True when every checked value is in range; failed parts are reported
        // (throttled per group) and, with `repair`, replaced by their repair values.
        bool CheckAndFixBadValues(float maxPosMetres, bool checkProjection, bool log, bool repair);
        bool HasNaN() const;
        // Lets the next failure of either group log at once (the limiters are
        // process-wide; a test that expects a report starts from here).
        static void ResetLogLimiters();
    };
    static_assert(sizeof(_CameraInfo) == 152);

    struct ClientRecord {
        std::uint64_t gid = ~0ull;
        std::uint8_t renderListsAllowed = 0;
        _CameraInfo camera;
        std::uint64_t cameraCount = 0;
        double lastCameraTime = 0.0;
        std::uint8_t hasCameraTime = 0;
        std::uint8_t markedForDisconnection = 0;
        std::uint32_t indexStatus = ALL_OK;
        std::uint8_t commands[72] = {};
        std::uint8_t previousCommandBits[32] = {};
        std::int32_t ownEntityFlag = 0;
        std::int32_t legacyVehicle = -1;
        std::int32_t legacyTool = 1;
        std::int32_t ownEntityId = -1;
        FlowControl::PeerControl flow;
        std::int64_t connectTime = -1;
        std::int64_t firstFrameTime = -1;
        float unresponsiveTimeout = 10.0f;
        float unresponsiveTimeoutAlone = 60.0f;
        std::uint32_t recordCounter = 0;
        std::uint64_t recordedBytes = 0;

        bool HasClient() const { return gid != ~0ull && gid != ~1ull; }
        // Back to a free slot; the time-outs stay.
        void Reset();
    };

    struct ClientList {
        std::uint64_t gid[kClientSlots];
        std::int32_t slot[kClientSlots];
        std::int32_t count = 0;
        ClientList() { Clear(); }
        void Clear();
        bool Contains(std::uint64_t g) const;
    };

    struct SenderMsgIdxConsistencyTest {
        struct Record {
            std::int64_t sender = -1;
            std::int64_t totalAtLast = -1;
            std::int64_t lastIndex = -1;
            std::uint64_t messages = 0;
            std::uint64_t bytes = 0;
        };
        std::int64_t total = -1;
        std::uint64_t succeeded = 0;
        std::uint64_t failed = 0;
        Record records[kClientSlots];

        // `header` is the received message's header (already checked for length).
        MsgIdxStatus AckRecvMsg(std::int64_t sender, const MsgHeader& header, bool strict, bool firstCheck);
        void DebugDumpInfo(bool toLegacy) const;
        std::int32_t FindSenderRecord(std::int64_t sender) const;
    };

    struct Stats {
        std::uint64_t sortLastMsgs = 0, sortMsgsMax = 0, sortLastOps = 0, sortOpsMax = 0, sortOpsTotal = 0,
                      sortCalls = 0;
        std::uint64_t rastLast = 0, rastMax = 0, rastLastOps = 0, rastOpsMax = 0, rastOpsTotal = 0, rastCalls = 0;
        std::uint64_t recvMsgs = 0, recvCamInfos = 0, recvPlain = 0, recvCompr = 0, recvDecompr = 0, recvTotal = 0;
        std::uint64_t sentMsgs = 0, sentCamInfos = 0, sentPlain = 0, sentCompr = 0, sentDecompr = 0, sentTotal = 0;
        std::uint64_t spare[2] = {0, 0};

        void CountReceived(const MsgHeader& header);
    };

    struct FlowControlState {
        std::int64_t mRenderingFrameIdx = -1;
        _KqTimer receiveClock;
        _KqTimer clock;
        FlowControl::Config templateConfig;
        FlowControl::FrameTiming frameTiming;
        FlowControl::PeerControl own;

        void SetRenderingFrame(std::int64_t frameIndex, std::int64_t now);
    };

    _KqStreaming();
    ~_KqStreaming();
    _KqStreaming(const _KqStreaming&) = delete;
    _KqStreaming& operator=(const _KqStreaming&) = delete;

    // --- wiring
    // The "voxel-stream" server this process serves (null: none). The caller keeps it
    // alive until it detaches it and routes the server's message signal to
    // OnServerMessage.
    void AttachServer(yq::network::IKqServer* server) { server_ = server; }
    // Client: emitted (on the thread that takes in the messages) each time the server's
    // initial information has been applied, so the world scene can size its storage
    // for the server's modes; every listener hears it, in the order it connected.
    boost::signals2::signal<void()> onInitialServerInfo;
    yq::network::IKqServer* GetServer() const { return server_; }
    // A client's renderer stores the render-atom states it receives through this object
    // (in a coder per client source, made on the first state). The renderer keeps that
    // hook: whoever detaches a renderer that outlives this object clears it.
    void AttachRenderer(YQRendVolume::_YQVVRenderer* renderer);
    YQRendVolume::_YQVVRenderer* GetRenderer() const { return renderer_; }
    // The loader received messages wait in (the process's one unless a test gives its own).
    void SetMessageLoader(MessageLoader* loader);
    MessageLoader& Loader() { return *loader_; }
    // The server's message slot (network thread): a Binary message is checked, run
    // through the strict index test and stored in the loader with the client as sender.
    void OnServerMessage(std::uint64_t clientId, yq::network::NetMsgType type,
                         const yq::network::NetMsgTimestamps& stamps, const yq::XFile& payload);

    // --- the frame
    void DoServerClientStreaming(bool isServer, std::int64_t frameIndex);
    void StartClientServerStreamingFrame(bool isServer, std::int64_t frameIndex, std::int64_t now);
    void _DoServerStreaming(std::int64_t now);
    void _DoClientStreaming(std::int64_t now);
    std::int32_t FindClientSlot(std::uint64_t gid) const;
    // Elapsed microseconds of the streaming clock (refreshed).
    std::int64_t Now();

    // --- client records (server)
    void UpdateClientsRecordsOnServer();
    void DisconnectMessedupClients();
    void DisconnectUnresponsiveClients(std::int32_t connectedCount);
    void DebugPrintClientInfoOnDisconnect(std::int32_t slot);

    // --- taking in
    // Applies the stored messages in sender order: inputs at once, render messages
    // only up to the latest completed server frame.
    void IngestAccumulatedMessages(bool server, std::int64_t now);
    void UseCameraInfoMessage(std::int64_t receiptClock, std::int64_t sender, const std::uint8_t* message,
                              std::size_t size);

    // One ordering entry: a stored message's header and its loader record (-1 once
    // the entry has been dealt with).
    struct OrderingEntry {
        MsgHeader header;
        std::int32_t record = -1;
    };
    // Largest delays seen of the messages taken in, each logged (debug) when it grows:
    // time from arrival to the taking in (those lines at most every count x 10 ms, the
    // count starting at 10 and growing with each line), the two dilatations of the
    // transport's time stamps and the sender's queue-to-write time. `nowSeconds` is
    // application time; `client` the sender on a server, 0 on a client.
    struct IngestTimingMaxima {
        double taken = 0.0, dilatation = 0.0, dilatationOS = 0.0, sending = 0.0;
        std::int64_t count = 10;
        double lastTakenLog = std::numeric_limits<double>::quiet_NaN(); // none yet
        void Note(double nowSeconds, const yq::network::NetMsgTimestamps& t, std::int64_t client);
    } ingestTiming;
    // Lists the stored messages by sender index, feeding flow control once per message.
    void OrderAccumulatedMessages(bool server, std::int64_t now);
    // Positions in msg_ordering_arr of the second-latest and latest FRAME_COMPLETED
    // (-1: none) and their count.
    struct FrameCompletions {
        std::int32_t secondLatest = -1;
        std::int32_t latest = -1;
        std::int32_t count = 0;
    };
    FrameCompletions FindLatestFrameCompleted() const;
    // Inflates a compressed payload into msgDecomprBuff: 0, or -1 (reported) for a
    // hint above `maxPlain`, a frame of another size or a zstd failure.
    std::int32_t DecompressMessageData(const std::uint8_t* payload, std::uint32_t length, std::uint32_t hint,
                                       std::uint32_t maxPlain);
    // The plain payload of a message of a kind pair: the message's own bytes, or the
    // inflated twin; null (reported with the handler's name) when refused.
    const std::uint8_t* PlainPayload(const MsgHeader& h, const std::uint8_t* message, std::uint32_t maxPlain,
                                     const char* handler, std::uint32_t& length);
    void UseYQVVMessage(std::int64_t sender, const std::uint8_t* message, std::size_t size, bool olderFrame);
    void UseInitialServerInfoMessage(const std::uint8_t* message, std::size_t size);
    // Client: where an entity transform message stands in the server's sending order.
    // The server numbers its voxel-stream messages as it sends them; a per-tick state
    // takes the number of the next one without using it up (its fixed step runs before
    // the frame's own sends), so a per-tick state ranks below a voxel-stream message of
    // the same number and above every earlier one. The session follows the voxel
    // stream's connection count, so a new connection starts the order again. No session
    // (0: taken as it comes) without a client stream.
    YQRendVolume::PoseOrder TransformOrder(std::uint64_t index, bool perTick) const;

    // --- render-atom state data (client)
    // Largest plain render-atom payload this process inflates or takes in.
    std::uint32_t maxRenderAtomPayload = 4u << 20;
    // Refusals of render-atom data by reason (each reported first, then every 100th).
    std::atomic<std::uint64_t> renderDataRefusals[5] = {};
    // Entity transform and dynamics records (not the per-tick ones) the renderer could
    // not apply, per form: the first and then every 1000th is reported.
    std::atomic<std::uint64_t> entityPropFailures[2] = {};
    // Kinds 11/12: the payload is checked (sizes inside it, block sizes), then handed to
    // the renderer, which forgets the node's cached status and stores the state.
    void UseRAGeometryDataMessage(std::int64_t sender, const MsgHeader& h, const std::uint8_t* message);
    // Releases the stored data of the state a 24-byte position names: 0, or -1.
    std::int32_t _UseRARemoveRASTData(const std::uint8_t* pos);
    // The renderer's store of a received state: the client entity's source keeps it in
    // its coder (made on first use). 0 stored, -1 refused.
    std::int32_t StoreReceivedState(std::int32_t clientEntity, const YQRendVolume::RAPayloadView& v);

    // --- client inputs (server)
    struct ClientInteractEventMan {
        static constexpr std::int32_t kMaxEvents = 128;
        // Events one client may have waiting: the others keep room in the queue.
        static constexpr std::int32_t kMaxEventsPerClient = 32;
        static constexpr std::size_t kEventBytes = 96;
        std::int32_t count = 0;
        std::uint8_t events[kMaxEvents][kEventBytes] = {};
        // Set for an event that ran a piece and waits for its next one; only a client's
        // first queued event is ever started, and a later message never overwrites it.
        std::uint8_t started[kMaxEvents] = {};
    };
    // How one turn of an event ended: done; a piece ran and the rest waits for the
    // client's next turn (the same event is passed again with `resume` set); or nothing
    // ran because the event must wait behind unfinished work on its region.
    enum class InteractStep : std::uint8_t { kFinished, kPartial, kWaiting };
    // Runs one turn of an interaction event for its client on the interaction tool, with
    // the microseconds the turn may take.
    using InteractExecutor = InteractStep (*)(void* tool, std::int64_t clientId, const std::uint8_t* event,
                                              bool resume, std::int64_t allowanceUs);
    void UseClientInteracionEventsMessage(std::int64_t sender, const std::uint8_t* message, std::size_t size);
    void ExecuteClientInteracionEventsMessages();
    void UseClientCommandsMessage(std::int64_t sender, const std::uint8_t* message, std::size_t size);
    void UsePlayerPriorityBubbleMessage(std::int64_t sender, const std::uint8_t* message, std::size_t size);

    // --- sending
    // The model behind a header's delay field: the bytes queued toward one client in
    // one send pass, drained at the client's data limit.
    struct SendBacklog {
        double startTime = 0.0;
        double lastTime = 0.0;
        std::uint64_t lastSize = 0;
        std::uint64_t backlog = 0;
        double backlogSeconds = 0.0;
        double rate = 0.0; // bytes per second; not positive: no estimate
        std::uint64_t totalBytes = 0;
        std::int32_t count = 0;
        SendBacklog() = default;
        SendBacklog(double nowSeconds, double bytesPerSecond)
            : startTime(nowSeconds), lastTime(nowSeconds), rate(bytesPerSecond) {}
    };
    // Sets the header's delay (milliseconds, 0 to 10000) to the time the queued bytes
    // and this message take to leave at the backlog's rate; 0 without a backlog.
    static void UpdateSendDelay(MsgHeader& header, SendBacklog* backlog, double nowSeconds);

    // Within one server frame a render-atom state sent to several clients is
    // serialised and compressed once: the payload that went out is kept under the
    // state's 24-byte position (real time range included) until the frame ends.
    struct CompressedRACache {
        static constexpr std::int32_t kEntries = 200;
        struct Entry {
            std::uint8_t used = 0;
            std::int16_t kind = INVALID;
            std::uint32_t length = 0;
            std::uint32_t hint = 0;
            std::uint8_t key[24] = {};
            std::vector<std::uint8_t> data;
        };
        std::int32_t usable = 0;
        Entry entries[kEntries];
        // Process-wide in effect (one streaming object sends): hits and misses with
        // their bytes, for the ratio line.
        std::uint64_t hits = 0, misses = 0, hitBytes = 0, missBytes = 0;
        std::int64_t lastRatioPrintMs = std::numeric_limits<std::int64_t>::min();

        void SetCapacity(std::int32_t n);
        void ClearFrame();
        void ReleaseEntry(std::int32_t e);
        void ReleaseAll();
        std::uint64_t GetMemoryUsage() const;
        const Entry* Find(const std::uint8_t key[24]) const;
        // Keeps a payload in the first free entry: false (nothing kept) when every
        // entry is used or the data cannot be held.
        bool Store(const std::uint8_t key[24], std::int16_t kind, std::uint32_t hint, const std::uint8_t* data,
                   std::uint32_t length);
    };

    // Assembles, compresses when worth it, and sends one message to a client (server)
    // or to the server (client). False when nothing went out.
    bool SendYQVVMessage(std::uint64_t gid, std::int16_t kind, const void* payload, std::uint32_t length);
    void SendInitialServerInfo(std::uint64_t gid);
    void SendCameraInfo(std::int64_t now, const _CameraInfo& camera);
    // A server without a view: a frame completion at the stalling camera pace to each
    // stalling client, which otherwise would hear nothing more from it.
    void SendStallingHeartbeats(std::int64_t now);
    // Client: the own command block to the server, at most every 100 ms of streaming
    // clock (whole milliseconds; the first call sends at once). It also carries the
    // client's flow word to the server at that steady rate.
    void SendClientCommands(std::int64_t now);
    void SendDebugTextMessage(const std::string& text);
    // Server: packs what the renderer queued for a slot into messages (record kinds in
    // runs, render-atom states one per message, frame completions) and removes the
    // processed entries from the renderer's queue.
    void SendYQVVStuff(std::int32_t slot);
    void SendYQVVStuffToAllClients();
    // One render-atom state to a slot: the message size, or -1 when nothing went out.
    // With more than one client connected the frame's cache is read and written.
    std::int64_t SendYQVVRASTData(std::int32_t slot, const YQRendVolume::ClientSyncAction& action,
                                  SendBacklog* backlog = nullptr);
    // The general send with the render-atom compression rule for kinds 11/12, a
    // backlog for the delay estimate, and the carrier route over the scene stream
    // (per-tick entity kinds only; needs the scene-stream server, else the message
    // takes the voxel stream).
    bool SendYQVVMessage(std::uint64_t gid, std::int16_t kind, const void* payload, std::uint32_t length,
                         CompressionPath path, SendBacklog* backlog = nullptr, bool carrier = false);
    // Server, from the world scene's fixed update: every client's queued per-tick
    // transforms and dynamics go out now, on the carrier route when `carrier` is set;
    // their queue entries are marked taken so the frame's pass skips them.
    void SendFixedUpdateEntityStates(bool carrier);
    void SendFixedUpdateEntityStatesTo(std::int32_t slot, bool carrier);
    // One dynamics record for the client of `record`: the renderer's block, with the
    // fields this layer owns written over its flag word: the low ten bits of the record
    // count in bits 5 to 14 (the count then rises), the per-tick mark in bit 4, and bit 1
    // set when the entity is the client's own (its record's ownEntityFlag set and
    // ownEntityId equal to `entity`); otherwise bit 1 stays as the block holds it (the
    // world scene's camera-follow mark). False when the renderer has no such entity.
    bool MakeEntityDynamicsRecord(const ClientRecord& record, std::int32_t entity, bool perTick,
                                  std::uint8_t* out);
    // Dynamics records made (one count per streaming object, so one per process).
    std::uint32_t dynamicsRecordCounter = 0;
    // Client senders (to the server; each needs the connected voxel stream client).
    // The bubble goes when the holder's changed bit (bit 0 of its flags) is set, which
    // it then clears.
    std::int32_t SendPlayerLodPriorityBubble();
    // The queued interaction events as one block (then emptied); nothing when none.
    std::int32_t SendInteractionCommands();
    // Transforms of the entities this client owns whose transform changed (bit 0 of
    // their pending-transform mask on a client), paced by clientTransfByteRate.
    std::int32_t SendClientObjsTransforms();
    // Client: queues one 96-byte interaction event for the next send; false (warned,
    // first and every 100th) when 128 are already queued.
    bool QueueInteractionEvent(const std::uint8_t event[96]);

    // --- the carrier route over the scene stream
    // Server: the "scene-stream" server carrier records go out on (null: none).
    void AttachSceneServer(yq::network::IKqServer* server) { sceneServer_ = server; }
    // Client: the "scene-stream" client whose ordered store holds received carrier records.
    void AttachSceneStream(yq::network::ClientStream* stream) { sceneStream_ = stream; }
    yq::network::IKqServer* GetSceneServer() const { return sceneServer_; }
    yq::network::ClientStream* GetSceneStream() const { return sceneStream_; }
    static constexpr std::uint32_t kCarrierChannel = 0x5C5C5C03u;
    static constexpr std::uint32_t kCarrierHeaderBytes = 24;
    // Client frame, before ingesting: applies the carried messages in carrier order.
    void ReceiveStreamMessages(std::int64_t now);
    // One carrier record as received: the carried message is applied at once; false
    // (reported, throttled) for a record that does not read or whose message does not frame.
    bool UseCarrierRecord(const std::uint8_t* record, std::size_t size);
    // Compression totals of the general send path, for its report line.
    struct {
        std::uint64_t messages = 0, plain = 0, compressed = 0;
        std::int64_t lastPrintMs = std::numeric_limits<std::int64_t>::min();
    } compressionTotals;
    std::int64_t lastRACompressionPrintMs = std::numeric_limits<std::int64_t>::min();
    // Assembled messages seen by the whole-message-size line, per direction (a client
    // to its server, a server to its clients): the first and every 1000th is logged.
    std::uint64_t clientSizeLines = 0, serverSizeLines = 0;
    void ReportWholeMessageSize(bool toClients, std::int16_t kind, std::int64_t size);
    struct {
        std::int32_t last = -1; // none reported yet
        double time = 0.0;
        std::int64_t n = 10;
    } sibEncodingReport;
    std::uint64_t carrierRecordsApplied = 0;
    std::uint64_t carrierRecordsRefused = 0;
    // Refusals of carrier records by reason (each reported first, then every 100th).
    std::atomic<std::uint64_t> carrierRefusalReports[6] = {};

    // --- client binding
    void CreateClient(yq::network::ClientStream* client, std::shared_ptr<yq::Dispatcher> dispatcher);
    void OnClientBinMessage(const yq::XFile& payload, const yq::network::NetMsgTimestamps& stamps);
    yq::network::ClientStream* GetClientStream() const { return client_; }

    // --- reports
    // Start-up timing: construction to initialisation (anomaly above 3 s) and to the
    // first frame (above 5 s); the world scene calls them.
    void DebugEvalCtorToInitTime(const std::string& prefix);
    void DebugEvalCtorToFrameTime(const std::string& prefix);
    // Milliseconds between two flow summaries for a print frequency and the frame's
    // counts of stalling and jamming clients; -1: no summaries.
    static std::int64_t FlowSummaryInterval(std::int32_t frequency, std::int32_t stalling, std::int32_t jamming);
    // One client's flow line (debug level on the logger, coloured on the legacy log).
    void DebugPrintClientFlowLine(std::int32_t slot) const;
    // A client's line of what its voxel stream took in from the server: render atoms
    // and all messages, counts and megabytes (the server's "sent-per-type" form).
    void DebugPrintReceivedFromServer() const;
    // A client's traffic: per second, per frame, per kind (above `threshold` bytes)
    // and per recent message, sent or received.
    void DebugPrintDataStats(std::int32_t slot, bool received, float threshold) const;
    void DebugPrintAllClientsDataStats(bool received, float threshold) const;
    std::int64_t lastFlowSummaryMs = std::numeric_limits<std::int64_t>::min();
    std::int64_t lastSentStatsPrintMs = std::numeric_limits<std::int64_t>::min();
    std::uint64_t GetMemoryUsage(std::vector<MemoryReportEntry>* report);
    void PublishStats();
    void PrintStats(bool newline);
    // A client's receiver as a fresh one for a new connection: message counters and the
    // index test, the own flow window and what the last server reported, the messages
    // and render lists of the old connection still waiting, queued interaction events.
    // It also clears what a server keeps of its clients' messages: never called while
    // this process serves.
    void Reset();
    void FreeBuffers();
    // The client start-up's start values: startWord 256; renderListsFlag,
    // adoptReceivedCamera and startValue 0.
    void ResetStartState();
    // The world scene's teardown: the connection's message counters start again and the
    // message buffers are freed. A receiver (`serving` false) goes back to a fresh one
    // (Reset). A process that serves keeps its clients with their queued messages and
    // events, its connection and its coder contexts, so it goes on serving whatever
    // world comes next.
    void CleanUp(bool serving);

    // Members, in the order the object lays them out.
    void* interactionTool = nullptr;
    std::mutex mutex;
    ClientRecord clients[kClientSlots];
    float defaultUnresponsiveTimeout = 10.0f;
    float defaultUnresponsiveTimeoutAlone = 60.0f;
    ClientList disconnectedClients;
    ClientList newClients;
    ClientList connectedClients;
    FlowControlState flowControl;
    std::uint64_t nextSentMsgIdx = 0;
    _tNonShrinkingBuffer msgComprBuff;
    _tNonShrinkingBuffer msg_assembly_buff;
    std::uint8_t ownCommands[72] = {};
    std::uint8_t previousCommandBits[32] = {};
    std::int32_t ownEntityFlag = 0;
    std::int32_t legacyVehicle = -1;
    std::int32_t legacyTool = 1;
    std::int32_t ownEntityId = -1;
    std::int64_t clientTransfByteRate = 50000;
    // Own-object transforms: the list of the last pass (76-byte records) and the
    // application time and size of the last send.
    std::vector<std::uint8_t> clientTransforms;
    double clientTransfLastTime = 0.0;
    std::int64_t clientTransfLastSize = 0;
    // The local player's bubble the client sends (the world scene's; null: none).
    YQRendVolume::PlayerBubbleHolder* playerBubble = nullptr;
    std::uint64_t receivedMsgCounter = 0;
    // The first streaming frame of this object checks its frame index was constructed -1.
    bool firstFrameChecked = false;
    SenderMsgIdxConsistencyTest msgIdxTest;
    std::vector<OrderingEntry> msg_ordering_arr;
    _tNonShrinkingBuffer recvBuff;
    std::vector<std::uint8_t> msgDecomprBuff;
    // Render-atom positions (24 bytes each) the last completed frames asked to draw.
    std::vector<std::array<std::uint8_t, 24>> rast_to_render_arr;
    ClientInteractEventMan interactEvents;
    CompressedRACache compressedRACache;
    // Tool work per frame: 8 ms (a frame can carry it), shared in turns between the
    // clients with queued events. A turn may take the client's share (budget / clients
    // with events, less when the frame's budget has less left); a large event runs a
    // piece per turn and the rest waits, as do the client's later events. Events left when
    // the budget is spent wait for the next frames; an event that took longer than its
    // client's share (one the tool cannot split) leaves that client a debt, paid one share
    // per frame, during which its events wait and the others' run.
    std::int64_t interactionBudgetMs = 8;
    std::unordered_map<std::int64_t, std::int64_t> interactionDebtUs;
    std::uint64_t interactionTurn = 0;
    // Until the interaction tools are attached the queue is drained unexecuted.
    InteractExecutor interactExecutor = nullptr;
    _CameraInfo latestCamera;
    std::int64_t latestCameraReceipt = -1;
    // The camera this process sends; a received camera is adopted into it while
    // adoptReceivedCamera is set.
    _CameraInfo localCamera;
    std::uint8_t renderListsFlag = 0;
    // Start values a client's world scene puts back before its stream client starts
    // (ResetStartState): this word (256), the render-lists flag, adoptReceivedCamera and
    // this value (0).
    std::uint16_t startWord = 256;
    std::int32_t startValue = 0;
    std::int32_t zstdLevel = 5;
    std::int64_t creationTime = -1;
    std::int64_t initTime = -1;
    std::int64_t firstFrameTime = -1;
    std::uint8_t printServerSentPerSecond = 0;
    std::int32_t flowSummaryPrintFreq = 3;
    std::int32_t adoptReceivedCamera = 1;
    Stats stats;
    // The last text message a client received (kept, not acted on).
    std::string lastTextMessage;
    // A client that takes in the server's messages no faster than this many bytes a
    // second (0: as fast as they come), as behind a slow link: each message is read
    // off the connection only when the link would have carried it, so the data waits
    // on the connection and in the server's queue, as it does on a real slow link.
    // For trying flow control on a fast network; set before the stream connects.
    std::atomic<std::int64_t> simulatedDownlinkRate{0};
    // When the simulated link is free again (network thread only).
    std::chrono::steady_clock::time_point simulatedDownlinkFree{};
    // Network-thread counts of received messages and server signals.
    std::uint64_t netThreadRecvMsgs = 0;
    std::uint64_t netThreadServerSignals = 0;
    // The frame's clock reading, for steps that take no time argument.
    std::int64_t frameNow = 0;
    // When the command block last went to the server (ms of streaming clock).
    std::int64_t lastCommandsSendMs = std::numeric_limits<std::int64_t>::min();

    ZSTD_CCtx* CompressionContext() const { return cctx_; }
    ZSTD_DCtx* DecompressionContext() const { return dctx_; }

private:
    yq::network::IKqServer* server_ = nullptr;
    yq::network::ClientStream* client_ = nullptr;
    yq::network::IKqServer* sceneServer_ = nullptr;
    yq::network::ClientStream* sceneStream_ = nullptr;
    std::vector<std::uint8_t> raPayload_;
    // Server entity ids of the property records of one message that failed (reused).
    std::vector<std::uint32_t> failedEntityProps_;
    std::shared_ptr<ClientAliveToken> token_;
    YQRendVolume::_YQVVRenderer* renderer_ = nullptr;
    MessageLoader* loader_ = nullptr;
    ZSTD_CCtx* cctx_ = nullptr;
    ZSTD_DCtx* dctx_ = nullptr;
    std::vector<std::uint8_t> comprOut_;
    std::vector<std::uint8_t> copyOut_;
    bool previousConnectedKnown_ = false;
    std::int32_t previousConnectedCount_ = 0;

    // Frees the message, payload and ordering buffers and the compressed render-atom
    // cache; each grows again on its next use. The caller holds the mutex or owns the
    // object alone.
    void FreeMessageBuffers();
    void FillClientView(std::int32_t entry, const _CameraInfo& camera);
    // The renderer's own camera (slot 0) takes the adopted pose of localCamera.
    void UpdateRendererLocalCamera();
    // Reports the failed records of an entity property message of `kind` (form 0:
    // transforms, 1: dynamics) and empties the list.
    void ReportFailedEntityProps(std::int32_t form, std::int16_t kind);
    // Flow word, delay estimate, assembly and hand-over of a built header and body:
    // to the record's client, or to the server without a record.
    bool SendHeaderAndBody(ClientRecord* record, MsgHeader& h, const std::uint8_t* body, SendBacklog* backlog);
    bool SendCarried(ClientRecord& record, MsgHeader& h, const std::uint8_t* body, std::int16_t plainKind);
    // The general path's compression reports: failures and poor results (first, then
    // every 1000th) and the running totals (at most every 10 s).
    void ReportGeneralCompression(std::int16_t kind, std::uint32_t length, const CompressedPayload& c);
    // The render-atom path's reports.
    void ReportRenderAtomCompression(std::uint32_t length, const CompressedPayload& c);
    // Why a queued render-atom state could not be sent (every occurrence, a released
    // state's data first and then every 10,000th).
    void ReportUnsentRenderAtom(const YQRendVolume::ClientSyncAction& action,
                                const YQRendVolume::RAPayloadLookup& found);
    // The sibling-index encoding of outgoing gelms, when it changes (gaps growing by a fifth).
    void ReportSiblingEncoding(const std::uint8_t* payload, std::uint32_t length);
};

// The process's streaming object: built on first use, never destroyed, so network
// threads and exit-time callers always find it.
_KqStreaming& GetStreaming();

// The payload of a FRAME_COMPLETED message.
constexpr std::size_t kFrameCompletedBytes = 24;
void WriteFrameCompletedPayload(std::uint8_t (&out)[kFrameCompletedBytes]);

// The server's per-frame flow-control pass over every client record.
void UpdateClientsFlowControl(_KqStreaming& streaming, std::int64_t now);
// Prints the flow summary of the clients (jamming and stalling ones).
// Prints the flow summary of the clients at most every FlowSummaryInterval.
void DebugPrintClientsFlowControlSummary(_KqStreaming& streaming, const ClientsFlowSummary& summary, std::int64_t now);

} // namespace kqstreaming
