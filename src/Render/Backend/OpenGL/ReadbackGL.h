#pragma once
// Asynchronous GPU readback on GL: four request slots, each with a staging buffer
// that the GPU copies into under a fence; a later poll finds the fence signalled and
// keeps the bytes until the requester takes them. Requesters hold a ticket (0 =
// refused). Render thread only.
//
// A request's staging buffer is made when the request is, and released as soon as
// the request is completed or failed: a slot holds GPU memory only while its read
// is in flight, and the poll maps, copies and unmaps the bytes of a finished one.

#include "Render/Backend/Common/ResourceHandle.h"
#include "Render/Backend/OpenGL/GLLoader.h"

#include <array>
#include <cstdint>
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

struct ReadbackStagingBuffer {
    ResourceHandle handle;
    BufferBase* buffer = nullptr;
    GLuint name = 0;
    GLsync fence = nullptr;
};

// The staging set's figures: live requests, reserved bytes, staging bytes (of the
// requests whose staging buffer exists), result bytes held.
struct ReadbackStatistics {
    std::uint32_t liveRequests = 0;
    std::uint64_t reservedBytes = 0;
    std::uint64_t stagingBytes = 0;
    std::uint64_t resultBytes = 0;
};

struct ReadbackStagingGL {
    static constexpr std::size_t kSlots = 4;
    static constexpr std::uint32_t kMaxExtent = 16384;

    ReadbackStagingGL() = default;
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
    // Deletes the slot's fence and releases its buffer (the owner frees it).
    void ReleaseStaging(std::size_t slot);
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
