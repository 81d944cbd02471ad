#pragma once
// Frames as the front end records them: the recorded frame that is sealed and
// handed to the back end, the builder that fills it with its publication state,
// and the recorder that takes a frame through request, start, recording,
// publication and the application of the back end's completion report. Frames
// circulate: sealing swaps the recorded content into a spare shell, and shells
// come back from the back end for reuse. One thread at a time; no locks.

#include "Render/Backend/Common/Backend.h"
#include "Render/FrameAssetTable.h"
#include "Render/ResourceCreationQueue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace yq::render {

// Where a frame first failed.
struct FailurePosition {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::string file;
    std::string function;
};

struct ViewportState {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    std::uint8_t set = 0;
};

// A recorded operation (the fields of each kind are the recorder's).
struct FrameOperation {
    std::uint32_t kind = 0;
    std::uint32_t flags = 0;
    std::uint64_t words[6] = {};
};

struct ConstantRangeKey {
    FrameAssetId buffer = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    friend bool operator==(const ConstantRangeKey&, const ConstantRangeKey&) = default;
};
std::uint64_t HashConstantRangeKey(const ConstantRangeKey& key);
struct ConstantRangeKeyHash {
    std::size_t operator()(const ConstantRangeKey& k) const { return std::size_t(HashConstantRangeKey(k)); }
};

struct ConstantRangeCache {
    ConstantRangeCache();
    // Empties the map and advances a non-zero generation.
    void Reset();
    std::int64_t index = -1;
    std::uint32_t generation = 1;
    std::unordered_map<ConstantRangeKey, std::uint64_t, ConstantRangeKeyHash> map;
};

struct FrameHeader {
    std::uint64_t publicationId = 0;
    std::uint64_t ticket = 0;
    std::uint64_t sequence = 0;
    std::uint64_t frameNumber = 0;
    std::uint64_t frameValue = 0;
    std::uint64_t frameCount = 0;
};

struct RecordedFrame {
    FrameHeader header;
    ViewportState layout;
    std::uint64_t sealFailed = 0;
    std::string sealFile;
    std::uint32_t sealLine = 0;
    FrameAssetTable assets;
    ResourceCreationQueue creations;
    std::vector<FrameOperation> operations;
    std::vector<std::uint8_t> uploadBuffer;
    std::uint64_t skippedOperations = 0;
    ConstantRangeCache constantRanges;

    // Empties every table keeping its storage; releases held resources and
    // abandons queued reservations.
    void ClearForReuse();
    // ClearForReuse, then the cache, serial, layout and header back to start.
    void Reset();
    // Exchanges every member.
    void Swap(RecordedFrame& other) noexcept;
};

struct FrameRequest {
    std::uint64_t frameNumber = 0;
    std::uint64_t frameValue = 0;
    std::uint64_t frameCount = 0;
    std::uint64_t sequence = 0;
    std::uint64_t ticket = 0;
    bool HoldsTicket() const { return ticket != 0; }
};

struct PublicationRecord {
    std::uint64_t publicationId = 0;
    std::uint64_t ticket = 0;
    std::uint64_t sequence = 0;
    bool Empty() const { return publicationId == 0; }
};

struct CompletionReport {
    std::uint64_t publicationId = 0;
    std::uint64_t ticket = 0;
    std::uint64_t sequence = 0;
    std::uint8_t success = 0;
};

// The back end's side of frame hand-over.
class FrameSource {
public:
    enum Result : int { Granted = 0, Busy = 1, Stale = 2, Unavailable = 3 };
    virtual ~FrameSource() = default;
    // Grants a ticket into `request` (which receives the request data) or says why not.
    virtual int SubmitRequest(const FrameRequest& data, FrameRequest& request) = 0;
    // Frees the ticket the request holds and zeroes it.
    virtual void ReleaseRequest(FrameRequest& request) = 0;
    virtual std::unique_ptr<RecordedFrame> TakeShell() = 0;
};

class FrameCompletion {
public:
    virtual ~FrameCompletion() = default;
    // Replays the published frame and fills the report; true when one was consumed.
    virtual bool ConsumePublishedFrame(CompletionReport& report, std::uint64_t a, std::uint64_t b) = 0;
};

class FramePublisher {
public:
    virtual ~FramePublisher() = default;
    // Takes the sealed frame (true) or leaves it with the caller, possibly moved out.
    virtual bool PublishSealedFrame(std::unique_ptr<RecordedFrame>& frame) = 0;
};

struct FrameBuilder {
    RecordedFrame frame;
    std::unique_ptr<RecordedFrame> spareShell;
    std::uint64_t ticket = 0;
    std::uint64_t sequence = 1;
    std::uint64_t publicationCounter = 1;
    std::uint64_t publishedId = 0;
    std::uint8_t open = 0;
    std::uint8_t failed = 0;
    std::uint8_t deferred = 0;
    FailurePosition failure;

    // Opens the builder for a granted request; the request is zeroed.
    bool Begin(FrameRequest& request);
    // Records the first failure of the frame.
    void Fail(const char* function, const char* file = "", std::uint32_t line = 0);
    // Reserves a handle with the factory and queues its creation; empty when the
    // builder is not open, the frame failed, or the record is refused.
    ResourceHandle RecordCreate(ResourceFactory& factory, CreationRecord record);
};

class FrameRecorder {
public:
    FrameRecorder();
    ~FrameRecorder();
    FrameRecorder(const FrameRecorder&) = delete;
    FrameRecorder& operator=(const FrameRecorder&) = delete;

    FrameRecorder& GetActive();
    bool IsOpen() const { return builder_->open != 0; }
    bool RequestFrame(FrameSource& source, std::uint64_t number, std::uint64_t value, std::uint64_t count);
    bool IsRequestDeferred() const;
    void CancelRequest(FrameSource& source);
    bool StartFrame(std::uint64_t number, std::uint64_t value, std::uint64_t count);
    void FailFrame();
    bool PublishFrame(FramePublisher& backend);
    bool Apply(FrameCompletion& completion, std::uint64_t a, std::uint64_t b);
    bool HandOffPublication();
    void DropFallback() { fallback_.reset(); }
    void Shutdown();

    void SetViewport(const ViewportState& v) { viewport_ = v; }
    FrameBuilder& Builder() { return *builder_; }
    const FrameBuilder& Builder() const { return *builder_; }
    bool HasFallback() const { return fallback_ != nullptr; }
    const PublicationRecord* Publication() const { return publication_.get(); }

private:
    void DiscardPublication(std::unique_ptr<RecordedFrame> shell);

    ViewportState viewport_;
    ResourceHandle target_;
    std::unique_ptr<FrameBuilder> builder_;
    std::unique_ptr<FrameRecorder> fallback_;
    std::unique_ptr<FrameRequest> request_;
    std::unique_ptr<PublicationRecord> publication_;
};

} // namespace yq::render
