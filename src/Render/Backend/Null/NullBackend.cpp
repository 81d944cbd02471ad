/*
 * Keeps the books of a back end that draws nothing: SubmitFrame takes over a frame, counts its
 * commands and drops it, and Present counts only while a surface is held, which
 * ReleaseNativeSurface and RestoreNativeSurface switch.
 */
#include "Render/Backend/Null/NullBackend.h"

#include <utility>

namespace yq::render {

NullBackend::NullBackend() = default;

BackendLimits NullBackend::GetLimits() const {
    BackendLimits limits;
    limits.maxTextureSize = 16384;
    limits.maxTextureLayers = 2048;
    limits.maxColorAttachments = 8;
    limits.maxVertexAttributes = 16;
    limits.uniformBufferAlignment = 256;
    return limits;
}

BackendStatistics NullBackend::GetStatistics() const {
    BackendStatistics s;
    // Each counter is loaded on its own, so while another thread submits, the three values need
    // not belong to one moment.
    s.framesSubmitted = framesSubmitted_.load();
    s.framesPresented = framesPresented_.load();
    s.frameBytesReleased = bytesReleased_.load();
    return s;
}

bool NullBackend::SubmitFrame(SubmittedFrame&& frame) {
    // Executing a frame draws nothing here; the commands are released at once.
    SubmittedFrame consumed = std::move(frame);
    bytesReleased_ += consumed.commands.size();
    ++framesSubmitted_;
    return true;
}

bool NullBackend::Present() {
    if (!hasSurface_)
        return false;
    ++framesPresented_;
    return true;
}

bool NullBackend::ReleaseNativeSurface() {
    hasSurface_ = false;
    return true;
}

bool NullBackend::RestoreNativeSurface(void*, void*) {
    hasSurface_ = true;
    return true;
}

} // namespace yq::render
