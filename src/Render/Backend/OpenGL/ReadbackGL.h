#pragma once
// Asynchronous GPU readback on GL: four request slots, each with a staging buffer
// that the GPU copies into under a fence; a later poll finds the fence signalled and
// keeps the bytes until the requester takes them. Requesters hold a ticket (0 =
// refused). Render thread only.
//
// Where buffers can be made immutable, a slot's staging buffer stays mapped for
// reading for as long as it lives and is kept for the slot's next request: the poll
// only looks at the fence, and the bytes of a large request are copied out by the
// slot's own copy thread, so the render thread neither maps nor copies them.

#include "Render/Backend/Common/ResourceHandle.h"
#include "Render/Backend/OpenGL/GLLoader.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace yq::render {

class BufferBase;

enum class ReadbackState : std::uint8_t { Free = 0, Pending = 1, Ready = 2, Failed = 3 };

struct ReadbackRequest {
    std::uint64_t ticket = 0; // 0: the slot is free
    ReadbackState state = ReadbackState::Free;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> data;
    std::uint64_t byteSize = 0;
    bool cancelled = false; // freed when its GPU work ends
};

// The bytes of a finished request, copied out of a mapped staging buffer off the
// render thread.
struct ReadbackCopy {
    std::vector<std::uint8_t> bytes;
    std::atomic<bool> done{false};
};

// A slot's copy thread: started at the slot's first large copy and kept until the
// staging set goes, so that handing a copy over costs the render thread a wake-up
// instead of a thread's creation and join each read. It copies one result at a time
// (the slot has one request) and touches no GL state.
class ReadbackCopier {
public:
    ReadbackCopier() = default;
    ~ReadbackCopier(); // waits for the copy handed over, then stops the thread
    ReadbackCopier(const ReadbackCopier&) = delete;
    ReadbackCopier& operator=(const ReadbackCopier&) = delete;

    // Copies n bytes from `from` into `copy` on the thread and marks it done; false
    // (nothing handed over) when no thread can be had.
    bool Start(std::shared_ptr<ReadbackCopy> copy, const std::uint8_t* from, std::size_t n);
    // Waits until no copy handed over is left running.
    void Wait();

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;  // a copy handed over, or the stop
    std::condition_variable ended_; // a copy done
    std::shared_ptr<ReadbackCopy> next_;
    const std::uint8_t* from_ = nullptr;
    std::size_t size_ = 0;
    bool running_ = false;
    bool stop_ = false;
    std::thread thread_;
};

struct ReadbackStagingBuffer {
    ResourceHandle handle;
    BufferBase* buffer = nullptr;
    GLuint name = 0;
    GLsync fence = nullptr;
    // A buffer mapped for reading as long as it lives (null: mapped at each poll).
    const std::uint8_t* mapped = nullptr;
    std::uint64_t capacity = 0;
    // The copy out in flight and the thread that makes it (last: it goes before the
    // buffer it reads).
    std::shared_ptr<ReadbackCopy> copy;
    ReadbackCopier copier;
};

// The staging set's figures: live requests, reserved bytes, staging bytes of the
// pending requests, result bytes held.
struct ReadbackStatistics {
    std::uint32_t liveRequests = 0;
    std::uint64_t reservedBytes = 0;
    std::uint64_t stagingBytes = 0;
    std::uint64_t resultBytes = 0;
};

struct ReadbackStagingGL {
    static constexpr std::size_t kSlots = 4;
    static constexpr std::uint32_t kMaxExtent = 16384;
    // Results up to this size are copied on the render thread at the poll.
    static constexpr std::uint64_t kInlineCopyBytes = 256 * 1024;

    ReadbackStagingGL() = default;
    ~ReadbackStagingGL();
    ReadbackStagingGL(const ReadbackStagingGL&) = delete;
    ReadbackStagingGL& operator=(const ReadbackStagingGL&) = delete;

    std::array<ReadbackRequest, kSlots> requests{};
    std::array<ReadbackStagingBuffer, kSlots> staging{};
    std::uint64_t reservedBytes = 0;
    // The framebuffer texture reads go through, kept with the last texture read
    // attached (0: none), so that reading one texture again finds it attached and
    // validated. The back end drops it when that texture is deleted.
    GLuint framebuffer = 0;
    GLuint attachedTexture = 0;

    // The slot holding a non-zero ticket, or null.
    ReadbackRequest* Find(std::uint64_t ticket);
    std::size_t IndexOf(const ReadbackRequest& request) const { return std::size_t(&request - requests.data()); }
    // A ticket for a request of n bytes in the first free slot; 0 when refused.
    std::uint64_t Reserve(std::uint64_t n, std::uint32_t width, std::uint32_t height);
    void Free(ReadbackRequest& request);
    // Deletes the slot's fence and releases its buffer (the owner frees it), after
    // its copy out has ended.
    void ReleaseStaging(std::size_t slot);
    // The end of a slot's request: a persistently mapped buffer is kept for the
    // slot's next request, any other one released.
    void EndStaging(std::size_t slot);
    // Waits for the slot's copy out, if one runs, and lets go of it.
    void JoinCopy(std::size_t slot);
    // Only a pending request changes: ready with exactly its bytes, else failed;
    // a cancelled one is freed.
    void Complete(ReadbackRequest& request, std::vector<std::uint8_t> bytes, bool ok);
    ReadbackStatistics Statistics() const;
    // Releases every staging buffer and request, and the framebuffer.
    void Destroy();
};

// Takes the next ticket of the process-wide counter; 0 once it is exhausted.
std::uint64_t TakeReadbackTicket();

} // namespace yq::render
