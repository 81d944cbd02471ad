#pragma once
// Backend: the interface every render back end implements. The front end records
// frames against it; the back end owns the device, the window surface and the
// owner thread on which GPU work runs.
//
// Contracts every back end keeps (the Null back end included, so that headless
// runs walk the same paths): a submitted frame is consumed and its resources are
// released by the back end; presenting without a surface fails; limits are
// plausible device limits.

#include "Render/RenderEnums.h"

#include <cstdint>
#include <vector>

namespace yq::render {

struct BackendLimits {
    std::uint32_t maxTextureSize = 0;
    std::uint32_t maxTextureLayers = 0;
    std::uint32_t maxColorAttachments = 0;
    std::uint32_t maxVertexAttributes = 0;
    std::uint32_t uniformBufferAlignment = 0;
};

struct BackendStatistics {
    std::uint64_t framesSubmitted = 0;
    std::uint64_t framesPresented = 0;
    std::uint64_t frameBytesReleased = 0;
};

// A recorded frame as the back end receives it: the frame's identity and the
// command bytes the front end recorded (the back end takes them over).
struct SubmittedFrame {
    std::uint64_t appFrame = 0;
    std::uint64_t epoch = 0;
    std::uint64_t generation = 0;
    std::vector<std::uint8_t> commands;
};

// Runs callback(argument) on the back end's owner thread; false when not run.
using BackendOwnerHook = bool (*)(void* userData, void (*callback)(void*), void* argument);

class Backend {
public:
    virtual ~Backend() = default;

    virtual BackendType GetType() const = 0;
    virtual BackendLimits GetLimits() const = 0;
    virtual BackendStatistics GetStatistics() const = 0;

    // Takes a recorded frame over and executes it; false when it was refused.
    virtual bool SubmitFrame(SubmittedFrame&& frame) = 0;
    virtual bool Present() = 0;
    // 0 when no GPU work is in flight.
    virtual int HasPendingWork() const = 0;

    virtual void SetReportMode(bool on) = 0;
    virtual bool IsReportMode() const = 0;

    void SetOwnerHook(void* userData, BackendOwnerHook hook) {
        ownerUserData_ = userData;
        ownerHook_ = hook;
    }
    BackendOwnerHook GetOwnerHook() const { return ownerHook_; }
    void* GetOwnerUserData() const { return ownerUserData_; }

    // Application lifecycle: give the native surface up while the application is in
    // the background, take a new one when it returns.
    virtual bool ReleaseNativeSurface() = 0;
    virtual bool IsNativeContextDestructionSelfCheckAvailable() const = 0;
    virtual bool RestoreNativeSurface(void* nativeWindow, void* nativeInstance) = 0;
    virtual bool HasNativeSurface() const = 0;

private:
    void* ownerUserData_ = nullptr;
    BackendOwnerHook ownerHook_ = nullptr;
};

} // namespace yq::render
