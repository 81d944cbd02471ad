// The idle completion self-check of the GL back end: while nothing presents, a
// small buffer made through the render-thread path is read back under a fence of
// its own; the buffer lives until that fence retires it and the bytes must come
// back as written. One step per call, never blocking.

#include "Core/Thread/Logging.h"
#include "Render/Backend/OpenGL/BackendGL.h"

#include <array>
#include <cstring>

namespace yq::render {

namespace {

// Eight distinct non-zero bytes, so a zeroed or shifted copy fails the comparison.
constexpr std::array<std::uint8_t, 8> kDiagnosticBytes = {3, 5, 7, 11, 13, 17, 19, 23};
// Counts calls, not time: a call after the starting one adds one tick.
constexpr std::uint32_t kMaxTicks = 600;

} // namespace

// Returns true, which means finished and not passed, so callers can return its result directly.
// The ticket may still be 0, which CancelAsyncRead ignores. A pending read is marked cancelled,
// and a later PollAsyncReads frees its slot.
bool BackendGL::FailIdleCheck(const char* reason) {
    IdleSelfCheck& c = idleCheck_;
    CancelAsyncRead(c.readback);
    c.readback = 0;
    c.done = true;
    YQ_LOG_ERROR("RenderIdleCompletionCheck: FAILED ({})", reason);
    return true;
}

// The first effective call sets everything up and returns false; later ones poll until the read
// and the retirement have both ended. True means the check is over, passed or failed, and done
// makes further calls return at once.
bool BackendGL::RunIdleCompletionSelfCheck() {
    IdleSelfCheck& c = idleCheck_;
    if (c.done)
        return true;
    // Nothing is started and no tick is counted without a context or on another thread.
    if (!contextOpen_ || !IsRenderThread())
        return false;
    if (!completionOwner_)
        completionOwner_ = std::make_unique<CompletionOwnerGL>(stats);
    CompletionOwnerGL& owner = *completionOwner_;
    if (!c.started) {
        c.started = true;
        c.presentAtStart = presentCount_;
        const BufferDesc desc{GfxIBufferType::Constant, ResourceUsage::Static, 1, std::int64_t(kDiagnosticBytes.size()),
                              0};
        ResourceHandle buffer = CreateBuffer(desc, kDiagnosticBytes.data(), "Idle retirement diagnostic");
        BufferBase* storage = buffer.IsValid() ? GetBufferStorage(buffer) : nullptr;
        if (!storage)
            return FailIdleCheck("allocation");
        const std::uint64_t submission = owner.Admit();
        if (submission == 0)
            return FailIdleCheck("timeline admission");
        c.readback = ReadBufferAsync(storage, 0, kDiagnosticBytes.size());
        // Fence is reached only if the submission admitted above is still the pending one; it
        // follows the read so that the fence comes after the copy command.
        const bool fenced = owner.Pending() == submission && owner.Fence(submission);
        // The buffer lives until its submission's fence has signalled.
        std::vector<ResourceHandle> handles{std::move(buffer)};
        // Runs before the failure test, so the owner gets the handle on either outcome. The raw
        // storage pointer is not used after this.
        owner.QueueForRetirement(submission, handles);
        if (!fenced || owner.Failed() || c.readback == 0)
            return FailIdleCheck("GPU submission");
        return false;
    }
    if (presentCount_ != c.presentAtStart)
        return FailIdleCheck("present occurred during idle check");
    ++c.ticks;
    if (owner.Closed() || owner.Failed() || !owner.Poll())
        return FailIdleCheck("fence");
    PollAsyncReads();
    const std::uint8_t state = GetAsyncReadState(c.readback);
    if (state == 0 || state == 3)
        return FailIdleCheck("readback");
    // Both are needed: the bytes are ready and the buffer's handle has been retired. With one
    // missing, the call falls through to the tick limit.
    if (state == 2 && owner.QueuedHandles() == 0) {
        AsyncReadResult result;
        const bool taken = TakeAsyncReadResult(c.readback, result);
        // The ticket is used up by the take, so it is cleared before FailIdleCheck could try to
        // cancel it.
        c.readback = 0;
        if (!taken || result.bytes.size() != kDiagnosticBytes.size() ||
            std::memcmp(result.bytes.data(), kDiagnosticBytes.data(), kDiagnosticBytes.size()) != 0)
            return FailIdleCheck("owned readback bytes");
        c.done = true;
        completionOwner_.reset();
        YQ_LOG_INFO("RenderIdleCompletionCheck: PASSED (owner service, fenced retirement, owned readback, no "
                    "StartFrame or Present)");
        return true;
    }
    // Ticks 1 to 599 ask for another call. Tick 600 can still pass above, otherwise it fails the
    // check.
    if (c.ticks < kMaxTicks)
        return false;
    return FailIdleCheck("completion timeout");
}

// Probes the names 0 to 999; objects with higher names are not seen. A left-over shader is logged
// but does not change the result, while a left-over buffer, texture, sampler, vertex array,
// framebuffer or unflagged program makes it false.
bool BackendGL::CheckResources() {
    bool clean = true;
    for (GLuint n = 0; n < 1000; ++n) {
        if (gl::glIsBuffer(n)) {
            YQ_LOG_ERROR("buffer not removed, ID = {}", n);
            clean = false;
        }
        if (gl::glIsShader(n)) {
            GLint deleted = 0;
            gl::glGetShaderiv(n, GL_DELETE_STATUS, &deleted);
            if (deleted)
                YQ_LOG_INFO("shader flagged GL_DELETE_STATUS, not a bug however should not occur, ID = {}", n);
            else
                YQ_LOG_INFO("shader not removed, ID = {}", n);
        }
        if (gl::glIsProgram(n)) {
            // GL keeps a program that is flagged for deletion for as long as it is in use, so a
            // flagged one does not count against the result.
            GLint deleted = 0;
            gl::glGetProgramiv(n, GL_DELETE_STATUS, &deleted);
            if (deleted) {
                YQ_LOG_INFO("program flagged GL_DELETE_STATUS, not a bug however should not occur, ID = {}", n);
            } else {
                YQ_LOG_ERROR("program not removed, ID = {}", n);
                clean = false;
            }
        }
        if (gl::glIsTexture(n)) {
            YQ_LOG_ERROR("texture not removed, ID = {}", n);
            // Unlike the other kinds, a texture found here is also deleted.
            gl::glDeleteTextures(1, &n);
            clean = false;
        }
        if (gl::glIsSampler(n)) {
            YQ_LOG_ERROR("sampler not removed, ID = {}", n);
            clean = false;
        }
        if (gl::glIsVertexArray(n)) {
            YQ_LOG_ERROR("vertex array not removed, ID = {}", n);
            clean = false;
        }
        if (gl::glIsFramebuffer(n)) {
            YQ_LOG_ERROR("frame buffer not removed, ID = {}", n);
            clean = false;
        }
    }
    return clean;
}

} // namespace yq::render
