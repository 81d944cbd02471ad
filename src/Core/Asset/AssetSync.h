#pragma once
// AssetSync: moves whole assets (file bytes plus sidecar record) between two peers over
// their scene stream, and stores what arrives in the receiver's asset sources so that
// every asset keeps its id.
//
// Each side keeps one object per peer: the client one for its server, the server one per
// connected client. The owner calls BuildMessage each time it assembles an outgoing
// scene-stream message and hands every received "AssetSync" chunk to ReceiveSyncMessage.
//
// Message (little-endian): u16 version 4, u64 sequence (0: takes no part in a transfer),
// u64 acknowledgment, then records, each a kind byte and its body:
//   1 asset header  sidecar record (tag 914 ...), path, source name, u32 revision,
//                   u64 payload size, u8 compressed
//   2 asset chunk   Guid id, bytes (short-length XFile string)
//   3 asset end     Guid id
//   4 thumbnail requests / 5 stored confirmations: u32 count, count Guids
// Kinds 1 to 3 need a sequence number. One sequenced message is in flight at a time;
// the asset bytes a message may carry follow a budget chosen from the link's delay and
// a window that doubles with each acknowledgment and halves on congestion.
//
// Messages come from the peer and are treated as hostile: announced sizes, transfers in
// flight, buffered bytes, requests and confirmations are bounded per peer; received
// paths never leave the source they are stored in; a view-only peer may only drop
// images into ".dropped-assets/". A malformed message keeps what it applied and is
// still acknowledged, so one bad message never stalls the sync.
//
// No lock: the owner calls every operation from the one thread that builds and receives
// that peer's messages.

#include "Core/Asset/ZmaFile.h"
#include "Core/Guid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace yq {

// The hook scripts outside coding agents run from a tessary folder when the AI kit's
// hook settings name them.
inline constexpr const char* kAgentHookScripts[] = {"agent_log_sync.py",       "cursor_agent_log_sync.py",
                                                     "codex_agent_log_sync.py", "codex_agent_log_setup.py",
                                                     "hermes_agent_log_sync.py", "hermes_agent_log_setup.py"};

// Why a received asset may not be written at `path` (relative to a tessary folder,
// '/' separators): the AI kit's settings, skills, launchers, the scripts that agents
// run and the files they take as instructions are written only by this program (so
// is a file in the place of a kit folder). Empty when the path is not one of them.
std::string AgentKitPathReason(const std::string& path);

class Asset;
class XFile;

struct AssetSyncStatusEntry {
    enum State : uint8_t { Queued = 0, Sending = 1, Sent = 2, Registered = 3 };
    uint8_t state = Queued;
    Guid id;
    std::string path;
    std::string sourceName;
    uint16_t type = 0;
    uint64_t size = 0;
    bool highPriority = false;
    uint32_t position = 0;
    float progress = 0.0f;
    double age = 0.0;
};

class AssetSync {
public:
    using AssetPtr = std::shared_ptr<Asset>;
    using StoredCallback = std::function<void(const AssetPtr&)>;
    using Clock = std::function<double()>;

    static constexpr uint16_t kVersion = 4;
    static constexpr uint64_t kMinimumWindow = 16384;
    static constexpr uint64_t kMinimumBudget = 65536;
    static constexpr uint64_t kMaximumBudget = 2097152;
    static constexpr uint64_t kInitialWindow = 65536;
    // A view-only peer's drops: headers accepted per connection and bytes per file.
    static constexpr uint32_t kMaxViewOnlyAcceptances = 200;
    static constexpr uint64_t kMaxViewOnlySize = 33554432;
    // Any peer: the largest payload (and decompressed file) one transfer may announce,
    // the transfers in flight at once and the bytes they may buffer together.
    static constexpr uint64_t kMaxTransferSize = 1ull << 30;
    static constexpr size_t kMaxIncomingTransfers = 16;
    static constexpr uint64_t kMaxBufferedBytes = 1ull << 30;
    // Requests and confirmations kept per peer.
    static constexpr size_t kMaxRequestedThumbnails = 4096;
    static constexpr size_t kMaxRequestsToSend = 4096;
    static constexpr size_t kMaxPeerConfirmations = 65536;

    explicit AssetSync(bool clientRole);

    void QueueAsset(const AssetPtr& asset, bool highPriority);
    void MarkAssetKnown(const AssetPtr& asset);
    void RequestThumbnail(const Guid& id);
    void AddRequest(const Guid& id);

    // congestion: messages still waiting in the connection's outgoing queue; delay:
    // seconds, negative when unknown. Empty when there is nothing to say.
    std::string BuildMessage(uint64_t congestion, double delay);
    // permission: 2 full peer, 1 view-only peer.
    void ReceiveSyncMessage(XFile& message, int permission);
    void Reset();
    bool IsBusy() const;
    void GetStatus(std::vector<AssetSyncStatusEntry>& out) const;

    // Stores received bytes with their sidecar in the source of this side.
    void StoreAsset(const std::string& sourceName, const std::string& path, const ZmaFile& sidecar,
                    const std::string& bytes, bool viewOnly);

    // Wraps records into a message; empty when there is nothing to send.
    std::string WrapMessage(const std::string& payload, bool takeSequence);

    void SetStoredCallback(StoredCallback callback) { storedCallback_ = std::move(callback); }
    void SetCompressPayloads(bool on) { compressPayloads_ = on; }
    // The application clock by default; tests pass their own.
    void SetClock(Clock clock) { clock_ = std::move(clock); }

    // Read-only views for owners and tests.
    uint64_t GetWindow() const { return window_; }
    uint64_t GetLastSequenceReceived() const { return lastSequenceReceived_; }
    size_t GetIncomingTransferCount() const { return incoming_.size(); }
    size_t GetRequestedThumbnailCount() const { return requestedThumbnails_.size(); }
    bool PeerConfirmed(const Guid& id) const { return peerConfirmations_.count(id) != 0; }
    uint32_t GetViewOnlyAcceptances() const { return viewOnlyAcceptances_; }

    // The budget a delay gives (seconds, negative or NaN when unknown).
    static uint64_t BudgetForDelay(double delay);

    struct IncomingTransfer {
        ZmaFile sidecar;
        std::string path;
        std::string sourceName;
        uint32_t revision = 0;
        uint64_t size = 0;
        bool compressed = false;
        bool viewOnly = false;
        std::string received;
    };
    static bool IsAcceptableDrop(const IncomingTransfer& transfer);

private:
    struct SentAssetRecord {
        Guid id;
        std::string path;
        std::string sourceName;
        uint16_t type = 0;
        uint64_t size = 0;
        double finishTime = 0.0;
    };
    struct KnownRevision {
        std::weak_ptr<Asset> asset;
        uint32_t revision = 0;
    };

    bool StartNextSend();
    void FinishReceive(IncomingTransfer& transfer);
    void RefreshRequests();
    std::vector<AssetPtr> ResolveThumbnail(const Guid& id) const;
    void ClearCurrent();
    bool PeerHasRevision(const Asset& asset) const;
    uint64_t BufferedBytes() const;
    double Now() const;
    // Applies the records after the message head; false when it stopped part-way.
    bool ApplyRecords(XFile& in, uint64_t sequence, int permission);
    void ReceiveHeader(XFile& in, int permission);
    void ReceiveChunk(XFile& in);
    void ReceiveThumbnailRequests(XFile& in);
    void ReceiveConfirmations(XFile& in);

    std::vector<AssetPtr> sendQueue_;
    std::vector<AssetPtr> priorityQueue_;
    AssetPtr current_;
    uint32_t currentRevision_ = 0;
    std::string currentPayload_;
    bool currentCompressed_ = false;
    uint64_t currentSent_ = 0;
    bool currentHeaderSent_ = false;
    std::unordered_map<Guid, IncomingTransfer, GuidHash> incoming_;
    std::vector<Guid> confirmationsToSend_;
    std::unordered_map<Guid, bool, GuidHash> peerConfirmations_;
    std::unordered_map<const Asset*, KnownRevision> sentRevisions_;
    std::unordered_map<Guid, SentAssetRecord, GuidHash> sentRecords_;
    bool clientRole_ = false;
    uint32_t viewOnlyAcceptances_ = 0;
    bool compressPayloads_ = false;
    uint64_t window_ = kInitialWindow;
    uint64_t lastSequenceSent_ = 0;
    uint64_t lastAckReceived_ = 0;
    uint64_t lastSequenceReceived_ = 0;
    uint64_t lastAckSent_ = 0;
    std::vector<Guid> requestsToSend_;
    std::unordered_map<Guid, bool, GuidHash> thumbnailsAskedFor_;
    std::unordered_map<Guid, std::vector<AssetPtr>, GuidHash> requestedThumbnails_;
    double nextRequestRefresh_ = 0.0;
    // Headers refused in the message being read because too many transfers were open.
    size_t refusedHeaders_ = 0;
    StoredCallback storedCallback_;
    Clock clock_;
};

} // namespace yq
