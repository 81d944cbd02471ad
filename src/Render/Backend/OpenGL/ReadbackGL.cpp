// GPU readback of the GL back end: synchronous reads of a buffer range or of a
// box of texels over mip levels (any thread; forwarded to the render thread), and
// asynchronous reads of a buffer range, a texture or the window through four
// fenced staging slots.

#include "Render/Backend/OpenGL/ReadbackGL.h"

#include "Core/Thread/Logging.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/GLEnumMappings.h"
#include "Render/Backend/OpenGL/StorageGL.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>

namespace yq::render {

namespace {

// One counter for the whole process, so two staging sets do not give out the same ticket. It
// starts at 1 because 0 stands for no ticket.
std::atomic<std::uint64_t> gReadbackTicket{1};

bool IsHalfFloat(PixelFormat f) {
    return f == PixelFormat::R16f || f == PixelFormat::RGB16f || f == PixelFormat::RGBA16f;
}

// Depends on the numbering of PixelFormat: 26 to 40 are the rows of the pixel-format table without
// a transfer format and type.
bool IsCompressed(PixelFormat f) {
    const auto v = std::uint32_t(f);
    return v >= 26 && v <= 40;
}

// The two results of glClientWaitSync that mean the fence has been passed; GL_WAIT_FAILED gives
// false like a timeout.
bool Signalled(GLenum status) {
    return status == GL_ALREADY_SIGNALED || status == GL_CONDITION_SATISFIED;
}

GLint Integer(GLenum name) {
    GLint value = 0;
    gl::glGetIntegerv(name, &value);
    return value;
}

} // namespace

// A compare-and-swap loop instead of fetch_add: an addition would carry the counter from 0 on to 1
// after the wrap and give out old tickets again.
std::uint64_t TakeReadbackTicket() {
    std::uint64_t ticket = gReadbackTicket.load();
    while (ticket != 0 && !gReadbackTicket.compare_exchange_weak(ticket, ticket + 1)) {
    }
    return ticket; // after 2^64 - 1 the counter stays at 0 and refuses
}

// A free slot carries ticket 0, so without the first test a search for 0 would return a free slot.
ReadbackRequest* ReadbackStagingGL::Find(std::uint64_t ticket) {
    if (ticket == 0)
        return nullptr;
    for (ReadbackRequest& r : requests)
        if (r.ticket == ticket)
            return &r;
    return nullptr;
}

// Claims a free request slot and returns its ticket; 0 when the size is zero or too large, when
// all slots are taken or when tickets have run out. A request of 256 bytes adds 512 to
// reservedBytes, and Free takes the same 512 off again.
std::uint64_t ReadbackStagingGL::Reserve(std::uint64_t n, std::uint32_t width, std::uint32_t height) {
    // With n at most 2^62 - 1, 2 * n is at most 2^63 - 2, so neither the product nor the
    // subtraction from INT64_MAX can wrap.
    constexpr std::uint64_t kMaxRequest = (1ull << 62) - 1;
    if (n == 0 || n > kMaxRequest || reservedBytes > std::uint64_t(INT64_MAX) - 2 * n)
        return 0;
    for (ReadbackRequest& r : requests) {
        if (r.ticket != 0)
            continue;
        // Drawn after a free slot is found, so a request refused for lack of one uses up no
        // ticket.
        const std::uint64_t ticket = TakeReadbackTicket();
        if (ticket == 0)
            return 0;
        r = ReadbackRequest{ticket, ReadbackState::Pending, width, height, {}, n, false};
        reservedBytes += 2 * n;
        return ticket;
    }
    return 0;
}

// Resetting the request clears its ticket, which makes the slot available to Reserve and the old
// ticket unknown to Find. The min keeps the unsigned total from wrapping below zero.
void ReadbackStagingGL::Free(ReadbackRequest& request) {
    reservedBytes -= std::min(reservedBytes, 2 * request.byteSize);
    request = ReadbackRequest{};
}

// Without a started thread there is nothing to join. stop_ is set under the mutex, so Run cannot
// test it, miss the notification and then sleep for good.
ReadbackCopier::~ReadbackCopier() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true; // a copy handed over is still made first
    }
    wake_.notify_one();
    thread_.join();
}

// Hands one copy to the thread, which the first call creates. There is room for one waiting copy:
// a second Start before Run has taken the first would replace it. The memory at from must stay
// readable until the copy is done.
bool ReadbackCopier::Start(std::shared_ptr<ReadbackCopy> copy, const std::uint8_t* from, std::size_t n) {
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            try {
                // The new thread blocks on the mutex held here until the work below has been
                // stored.
                thread_ = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
                // Nothing has been stored yet, so the caller can still make the copy itself.
                return false;
            }
        }
        next_ = std::move(copy);
        from_ = from;
        size_ = n;
    }
    wake_.notify_one();
    return true;
}

// Covers a copy that is waiting and one in progress. Run takes next_ and sets running_ under one
// lock, so the two never both look idle while work remains.
void ReadbackCopier::Wait() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return !next_ && !running_; });
}

// Holds the mutex except during the copy itself, so Start does not wait for a long copy.
void ReadbackCopier::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return next_ || stop_; });
        // Only reached with stop_ set; work that is still waiting is done before the loop ends.
        if (!next_)
            return;
        // Taken into locals because the lock is released during the copy, and Start may store new
        // values meanwhile.
        const std::shared_ptr<ReadbackCopy> copy = std::move(next_);
        const std::uint8_t* from = from_;
        const std::size_t n = size_;
        running_ = true;
        lock.unlock();
        // The allocation can fail, and an exception that leaves a thread's function would end the
        // program.
        try {
            copy->bytes.assign(from, from + n);
        } catch (const std::bad_alloc&) {
            copy->bytes.clear(); // completes as failed
        }
        // After this the buffer is not read again: the render thread may reuse or
        // release it as soon as it sees the copy done.
        copy->done.store(true, std::memory_order_release);
        lock.lock();
        running_ = false;
        ended_.notify_all();
    }
}

// Waits for the copies but does not complete their requests; that still takes a call of
// PollAsyncReads.
void BackendGL::WaitReadbackCopiesForTest() {
    if (readback_)
        for (ReadbackStagingBuffer& s : readback_->staging)
            s.copier.Wait();
}

// Returns once the slot's copy no longer reads the staging memory, and then drops its result. The
// acquire load pairs with the release store in Run. A caller that wants the bytes has to move them
// out first.
void ReadbackStagingGL::JoinCopy(std::size_t slot) {
    ReadbackStagingBuffer& s = staging[slot];
    if (s.copy && !s.copy->done.load(std::memory_order_acquire))
        s.copier.Wait();
    s.copy.reset();
}

// Joins before the members go, since releasing a buffer would take the mapped memory away from a
// copy in progress.
ReadbackStagingGL::~ReadbackStagingGL() {
    for (std::size_t i = 0; i < kSlots; ++i)
        JoinCopy(i);
}

// Gives up the slot's buffer and returns the slot to its empty state. The copy is joined first
// because releasing the handle unmaps the memory it reads. Needs a current context when there is a
// fence.
void ReadbackStagingGL::ReleaseStaging(std::size_t slot) {
    JoinCopy(slot);
    ReadbackStagingBuffer& s = staging[slot];
    if (s.fence)
        gl::glDeleteSync(s.fence);
    s.handle.Release(); // a mapped buffer is unmapped as it goes
    s.buffer = nullptr;
    s.name = 0;
    s.fence = nullptr;
    s.mapped = nullptr;
    s.capacity = 0;
}

// Ends one use of the slot. A persistently mapped buffer is kept with its capacity for the next
// request and just the fence goes; any other buffer is released. The kept case does not join the
// copy, which lets PollAsyncReads call this right after starting one.
void ReadbackStagingGL::EndStaging(std::size_t slot) {
    ReadbackStagingBuffer& s = staging[slot];
    if (!s.mapped)
        return ReleaseStaging(slot);
    if (s.fence)
        gl::glDeleteSync(s.fence);
    s.fence = nullptr;
}

// Gives a pending request its final state, or frees it if it was cancelled, as its result can no
// longer be taken. The size must match exactly: a copy that ran out of memory arrives empty and
// becomes Failed even with ok true. A request that already finished is left alone.
void ReadbackStagingGL::Complete(ReadbackRequest& request, std::vector<std::uint8_t> bytes, bool ok) {
    if (request.state != ReadbackState::Pending)
        return;
    if (request.cancelled) {
        Free(request);
        return;
    }
    if (ok && bytes.size() == request.byteSize) {
        request.state = ReadbackState::Ready;
        request.data = std::move(bytes);
    } else {
        request.state = ReadbackState::Failed;
    }
}

// Staging bytes are counted at the size of the pending request and not at the capacity of a larger
// buffer kept from before.
ReadbackStatistics ReadbackStagingGL::Statistics() const {
    ReadbackStatistics s;
    s.reservedBytes = reservedBytes;
    for (std::size_t i = 0; i < kSlots; ++i) {
        if (requests[i].ticket != 0)
            ++s.liveRequests;
        if (staging[i].name != 0 && requests[i].state == ReadbackState::Pending)
            s.stagingBytes += requests[i].byteSize;
        s.resultBytes += requests[i].data.size();
    }
    return s;
}

// Needs an open context, since it deletes fences, buffers and the framebuffer. Every outstanding
// ticket is unknown afterwards.
void ReadbackStagingGL::Destroy() {
    for (std::size_t i = 0; i < kSlots; ++i) {
        ReleaseStaging(i);
        requests[i] = ReadbackRequest{};
    }
    reservedBytes = 0;
    if (framebuffer)
        gl::glDeleteFramebuffers(1, &framebuffer);
    framebuffer = 0;
    attachedTexture = 0;
}

// ---- synchronous reads ---------------------------------------------------------

bool BackendGL::ReadBuffer(BufferBase* buffer, std::uint64_t offset, std::uint64_t size, void* destination) {
    // Capturing by reference works because RunOnRenderThread returns the read's result, so the
    // call has ended while the arguments still exist.
    if (!IsRenderThread())
        return RunOnRenderThread([&] { return ReadBuffer(buffer, offset, size, destination); });
    if (!buffer || buffer->GetBackend() != this || !destination || size == 0 || !contextOpen_)
        return false;
    const std::uint64_t bytes = buffer->GetSizeInBytes();
    // Two tests instead of offset + size > bytes, whose sum could wrap. With 16 bytes, offset 12
    // and size 8 the second one sees 8 > 4 and refuses.
    if (offset > bytes || size > bytes - offset)
        return false;
    // This local does not get in the way of the gl:: calls below, because a name before :: is
    // looked up as a namespace or type.
    auto& gl = static_cast<BufferGL&>(*buffer);
    // GL refuses to map a buffer that is already mapped, so one with a write mapping is read
    // through ReadMappedBuffer.
    if (gl.GetWriteMapping()) {
        ReadMappedBuffer(gl, offset, size, destination);
        return true;
    }
    stateCache_.BindBuffer(gl.GetTargetSlot(), gl.GetGLName());
    const GLenum target = GetBufferTargetGL(gl.GetTargetSlot());
    const void* mapped = gl::glMapBufferRange(target, GLintptr(offset), GLsizeiptr(size), GL_MAP_READ_BIT);
    if (!mapped) {
        YQ_LOG_ERROR("Failed to map buffer for reading");
        return false;
    }
    std::memcpy(destination, mapped, std::size_t(size));
    gl::glUnmapBuffer(target);
    return true;
}

bool BackendGL::ReadTexture(TextureBase* texture, const TextureRegion& region, std::uint32_t firstLevel,
                            std::uint32_t levelCount, PixelFormat format, void* destination, std::uint64_t capacity) {
    // Reads a box from several levels into destination, packed level after level without padding.
    // The region is given in texels of firstLevel and halves with each further level. All
    // placements are computed and checked first; the GL reads follow in a second loop.
    if (!IsRenderThread())
        return RunOnRenderThread(
            [&] { return ReadTexture(texture, region, firstLevel, levelCount, format, destination, capacity); });
    if (!texture || texture->GetBackend() != this || !contextOpen_)
        return false;
    if (IsHalfFloat(format)) {
        YQ_LOG_ERROR("Half-float CPU readback is unsupported; request the corresponding 32-bit float format");
        return false;
    }
    auto& t = static_cast<TextureGL&>(*texture);
    const TextureDesc& d = t.GetDescription();
    const std::uint32_t mips = std::max<std::uint32_t>(d.mipLevels, 1);
    // Clamped first because the limit on the count depends on it: with 5 mips, firstLevel 7
    // becomes 4 and a count of 9 then becomes 1.
    firstLevel = std::min(firstLevel, mips - 1);
    // Only levels the texture has are read.
    levelCount = std::min(levelCount, mips - firstLevel);
    // GL addresses the layers of a 1D array through y and those of 2D arrays and cubes through z.
    // That axis of the region is split off as a layer range, because layers do not shrink from
    // level to level as height and depth do.
    const bool layersOnY = d.type == TextureType::Texture1DArray;
    const bool layersOnZ = d.type == TextureType::Texture2DArray || d.type == TextureType::TextureCube ||
                           d.type == TextureType::TextureCubeArray;
    const std::int64_t firstLayer = layersOnY ? region.y0 : layersOnZ ? region.z0 : 0;
    const std::int64_t layerCount = layersOnY ? std::int64_t(region.y1) - region.y0
                                              : layersOnZ ? std::int64_t(region.z1) - region.z0 : 1;
    const std::int64_t x0 = region.x0, x1 = region.x1;
    const std::int64_t y0 = layersOnY ? 0 : region.y0, y1 = layersOnY ? 1 : region.y1;
    const std::int64_t z0 = layersOnZ ? 0 : region.z0, z1 = layersOnZ ? 1 : region.z1;
    const std::int64_t textureLayers = std::max<std::int64_t>(d.layers, 1);
    // Empty or negative boxes and layers outside the texture are refused. A box that reaches past
    // the width, height or depth is accepted and cut to each level's size further down.
    if (x0 < 0 || y0 < 0 || z0 < 0 || x1 <= x0 || y1 <= y0 || z1 <= z0 || firstLayer < 0 || layerCount < 1 ||
        firstLayer + layerCount > textureLayers)
        return false;
    const std::int64_t width = d.width, height = std::max<std::uint32_t>(d.height, 1),
                       depth = std::max<std::uint32_t>(d.depth, 1);
    // Selects the calls that return a complete level and take no box. The comparison is with the
    // size of level 0 and with all layers.
    const bool whole = x0 == 0 && y0 == 0 && z0 == 0 && x1 == width && (layersOnY || y1 == height) &&
                       (layersOnZ || z1 == depth) && (!(layersOnY || layersOnZ) || (firstLayer == 0 &&
                                                                                   layerCount == textureLayers));
    stateCache_.BindTexture(t.GetTextureSlot(), t.GetGLName());
    // Rows are computed without padding below, and alignment 1 makes GL write them so: a row of
    // five 3-byte texels takes 15 bytes, where GL's default alignment of 4 would make it 16.
    stateCache_.SetPackAlignment(1);
    // The clamping leaves at least one level, so this is a requested count of 0. Reading nothing
    // succeeds, even with a null destination.
    if (levelCount == 0)
        return true;
    const PixelFormatDescriptor& source = GetPixelFormatDescriptor(d.format);
    const PixelFormatDescriptor& dest = GetPixelFormatDescriptor(format);
    const PixelFormatGL& transfer = GetPixelFormatGL(format);
    // Compressed rows of the table have zero format and type, so the test below asks for these two
    // just for uncompressed formats.
    const GLenum glFormat = transfer.format ? transfer.format : transfer.internalFormat;
    const bool compressed = IsCompressed(format);
    if (dest.bytesPerBlock == 0 || (!compressed && (glFormat == 0 || transfer.type == 0)))
        return false;
    const auto roundDown = [](std::int64_t v, std::int64_t b) { return v / b * b; };
    const auto roundUp = [](std::int64_t v, std::int64_t b) { return (v + b - 1) / b * b; };

    // Every level's placement first: nothing is written unless all fit.
    struct Level {
        GLint level, x, y, z;
        GLsizei w, h, d;
        std::uint64_t bytes, slice;
    };
    // A size that fits a GLsizei has at most 31 mip levels, so 32 entries hold a full chain.
    std::array<Level, 32> levels{};
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < levelCount && i < levels.size(); ++i) {
        const std::uint32_t level = firstLevel + i;
        // Sizes halve per level but never drop below 1: a 64 x 16 texture is 2 x 1 at level 5.
        const std::int64_t lw = std::max<std::int64_t>(width >> level, 1), lh = std::max<std::int64_t>(height >> level, 1),
                           ld = std::max<std::int64_t>(depth >> level, 1);
        // level counts from the texture's base and i from firstLevel, as the region is in
        // firstLevel's texels. The start is rounded down and the extent up to whole source blocks,
        // because a compressed block cannot be read in part: with blocks 4 wide and x from 5 to 6,
        // rx is 4 and ex is 4.
        const std::int64_t rx = roundDown(x0 >> i, source.blockWidth), ry = roundDown(y0 >> i, source.blockHeight),
                           rz = roundDown(z0 >> i, source.blockDepth);
        const std::int64_t ex = roundUp(std::max<std::int64_t>((x1 - x0) >> i, 1), source.blockWidth);
        const std::int64_t ey = roundUp(std::max<std::int64_t>((y1 - y0) >> i, 1), source.blockHeight);
        const std::int64_t ez = roundUp(std::max<std::int64_t>((z1 - z0) >> i, 1), source.blockDepth);
        Level& l = levels[i];
        l.level = GLint(level);
        l.x = GLint(std::min(lw, rx));
        l.y = GLint(std::min(lh, ry));
        l.z = GLint(std::min(ld, rz));
        // Cutting to the level comes after the rounding, so a small level may be narrower than a
        // block. With width 2 and blocks of 4, cw is 2, and 2 / 4 = 0 is raised to one block in
        // bx, which still takes a full block of bytes.
        const std::int64_t cw = std::max<std::int64_t>(std::min(lw - rx, ex), 0);
        const std::int64_t ch = std::max<std::int64_t>(std::min(lh - ry, ey), 0);
        const std::int64_t cd = std::max<std::int64_t>(std::min(ld - rz, ez), 0);
        const std::uint64_t bx = std::max<std::uint64_t>(std::uint64_t(cw) / dest.blockWidth, 1);
        const std::uint64_t by = std::max<std::uint64_t>(std::uint64_t(ch) / dest.blockHeight, 1);
        const std::uint64_t bz = std::max<std::uint64_t>(std::uint64_t(cd) / dest.blockDepth, 1);
        l.w = GLsizei(cw);
        l.h = GLsizei(ch);
        l.d = GLsizei(cd);
        // The layer range is the same at every level and replaces the placeholder row or slice of
        // that axis. The sizes by and bz keep the value 1 from it; the layer count enters once, in
        // the product for bytes.
        if (layersOnY) {
            l.y = GLint(firstLayer);
            l.h = GLsizei(layerCount);
        } else if (layersOnZ) {
            l.z = GLint(firstLayer);
            l.d = GLsizei(layerCount);
        }
        l.slice = by * bx * dest.bytesPerBlock;
        // All factors are below 2^34: the product is checked in 128 bits.
        const unsigned __int128 bytes = (unsigned __int128)(bz * std::uint64_t(layerCount)) * l.slice;
        // Earlier levels passed this same test, so total never exceeds capacity and the
        // subtraction cannot wrap. A refusal here leaves the destination untouched.
        if (bytes > capacity - total || !destination) {
            YQ_LOG_WARN("ReadTexture refused: {} levels need more than the destination's {} bytes", levelCount,
                        capacity);
            return false;
        }
        l.bytes = std::uint64_t(bytes);
        total += l.bytes;
    }
    auto* out = static_cast<std::uint8_t*>(destination);
    const GLenum target = t.GetTarget();
    for (std::uint32_t i = 0; i < levelCount && i < levels.size(); ++i) {
        const Level& l = levels[i];
        // The sub-image calls take the texture by name and get the level's byte count as their
        // size limit; the whole-level calls further down read what is bound to the target.
        if (!whole) {
            if (compressed)
                gl::glGetCompressedTextureSubImage(t.GetGLName(), l.level, l.x, l.y, l.z, l.w, l.h, l.d,
                                                   GLsizei(l.bytes), out);
            else
                gl::glGetTextureSubImage(t.GetGLName(), l.level, l.x, l.y, l.z, l.w, l.h, l.d, glFormat,
                                         transfer.type, GLsizei(l.bytes), out);
        } else if (d.type == TextureType::TextureCube) {
            // glGetTexImage returns a single face of a cube map per call, so each face is read
            // through its own target, l.slice bytes apart. Face 2, for example, is
            // GL_TEXTURE_CUBE_MAP_POSITIVE_Y and lands at out + 2 * l.slice.
            for (std::int64_t k = 0; k < layerCount; ++k) {
                std::uint8_t* face = out + std::uint64_t(firstLayer + k) * l.slice;
                const GLenum faceTarget = GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + firstLayer + k);
                if (compressed)
                    gl::glGetCompressedTexImage(faceTarget, l.level, face);
                else
                    gl::glGetTexImage(faceTarget, l.level, glFormat, transfer.type, face);
            }
        } else if (compressed) {
            gl::glGetCompressedTexImage(target, l.level, out);
        } else {
            gl::glGetTexImage(target, l.level, glFormat, transfer.type, out);
        }
        out += l.bytes;
    }
    return true;
}

// ---- asynchronous reads --------------------------------------------------------

bool BackendGL::AllocateReadbackStaging(std::uint64_t ticket) {
    // Gives the ticket's slot a buffer of at least the request's size. False leaves the tidying up
    // to the caller, which reports it through SubmitReadback.
    ReadbackRequest* request = readback_->Find(ticket);
    if (!request)
        return false;
    const std::size_t slot = readback_->IndexOf(*request);
    ReadbackStagingBuffer& s = readback_->staging[slot];
    // After a request of 1000 bytes, one of 600 reuses the mapped buffer, while one of 2000
    // replaces it.
    if (s.mapped && s.capacity >= request->byteSize)
        return true; // the slot's buffer from an earlier request, still mapped
    readback_->ReleaseStaging(slot);
    // Slots other threads have let go of are free again before one is taken.
    Buffers()->CollectReleased();
    // Binding the new buffer for mapping changes this binding, so it is noted first and put back
    // at the end.
    const GLint previous = Integer(GL_COPY_WRITE_BUFFER_BINDING);
    // Kept mapped for reading where buffers can be immutable.
    const bool persistent = caps_.immutableBuffers && gl::glBufferStorage != nullptr;
    ResourceHandle handle = CreateBuffer(BufferDesc{GfxIBufferType::Auto, ResourceUsage::Stream,
                                                    2u | (persistent ? kBufferUsagePersistentMapping : 0u),
                                                    std::int64_t(request->byteSize), 1},
                                         nullptr, "Readback staging");
    BufferBase* buffer = handle.IsValid() ? GetBufferStorage(handle) : nullptr;
    s.handle = std::move(handle);
    s.buffer = buffer;
    s.name = buffer ? static_cast<BufferGL*>(buffer)->GetGLName() : 0;
    bool ok = s.name != 0 && gl::glGetError() == GL_NO_ERROR;
    if (ok && persistent) {
        stateCache_.BindBuffer(kBufferSlotCopyWrite, s.name);
        // The mapping is coherent, so once the request's fence has signalled the bytes can be read
        // through this pointer without another GL call.
        s.mapped = static_cast<const std::uint8_t*>(
            gl::glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, GLsizeiptr(request->byteSize),
                                 GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT));
        ok = s.mapped != nullptr && gl::glGetError() == GL_NO_ERROR;
        s.capacity = ok ? request->byteSize : 0;
        if (!ok)
            s.mapped = nullptr;
    }
    // The old name is bound again only if it still belongs to a buffer; otherwise the binding is
    // cleared.
    stateCache_.BindBuffer(kBufferSlotCopyWrite,
                           previous > 0 && gl::glIsBuffer(GLuint(previous)) ? GLuint(previous) : 0u);
    return ok;
}

// Places a fence behind the commands just issued, which PollAsyncReads then watches. With ok
// false, or if no fence can be made, the slot's use ends and the request becomes Failed, so the
// ticket stays valid and reports the failure through its state.
void BackendGL::SubmitReadback(std::uint64_t ticket, bool ok) {
    ReadbackRequest* request = readback_->Find(ticket);
    if (!request)
        return;
    const std::size_t slot = readback_->IndexOf(*request);
    if (ok) {
        readback_->staging[slot].fence = gl::glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        if (readback_->staging[slot].fence) {
            // The poll waits without the flush flag, so without this call the fence could stay in
            // the command queue and never signal.
            gl::glFlush();
            return;
        }
    }
    readback_->EndStaging(slot);
    readback_->Complete(*request, {}, false);
}

// Has to run before the texture's name can be given out again, because ReadPixelsAsync skips
// attaching when the name equals attachedTexture. Does nothing for textures other than the
// attached one.
void BackendGL::ForgetReadbackTexture(GLuint texture) {
    if (!readback_ || texture == 0 || readback_->attachedTexture != texture)
        return;
    // The framebuffer would keep the texture's storage alive past its deletion.
    stateCache_.ForgetFramebuffer(readback_->framebuffer);
    gl::glDeleteFramebuffers(1, &readback_->framebuffer);
    readback_->framebuffer = 0;
    readback_->attachedTexture = 0;
}

// Created on first use; the other methods treat a null readback_ as having no requests.
ReadbackStagingGL* BackendGL::ReadbackSet() {
    if (!readback_)
        readback_ = std::make_unique<ReadbackStagingGL>();
    return readback_.get();
}

// Returns 0 when nothing was reserved. A failure after the reservation still returns the ticket,
// whose state is then Failed, so a non-zero result alone does not mean that the copy was issued.
std::uint64_t BackendGL::ReadBufferAsync(BufferBase* buffer, std::uint64_t offset, std::uint64_t size) {
    if (!IsRenderThread() || !contextOpen_ || !buffer || buffer->GetBackend() != this || size == 0)
        return 0;
    const std::uint64_t bytes = buffer->GetSizeInBytes();
    if (offset > bytes || size > bytes - offset)
        return 0;
    const std::uint64_t ticket = ReadbackSet()->Reserve(size, 0, 0);
    if (ticket == 0)
        return 0;
    if (!AllocateReadbackStaging(ticket)) {
        SubmitReadback(ticket, false);
        return ticket;
    }
    // Looked up after the allocation, which may have given the slot another buffer.
    const ReadbackStagingBuffer& s = readback_->staging[readback_->IndexOf(*readback_->Find(ticket))];
    // The binds below go around the state cache, so the present bindings are read here and
    // restored after the copy; otherwise the cache would hold names that are no longer bound.
    const GLint read = Integer(GL_COPY_READ_BUFFER_BINDING), write = Integer(GL_COPY_WRITE_BUFFER_BINDING);
    NoteBufferUse(*static_cast<BufferGL*>(buffer));
    gl::glBindBuffer(GL_COPY_READ_BUFFER, static_cast<BufferGL*>(buffer)->GetGLName());
    gl::glBindBuffer(GL_COPY_WRITE_BUFFER, s.name);
    gl::glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, GLintptr(offset), 0, GLsizeiptr(size));
    const bool ok = gl::glGetError() == GL_NO_ERROR;
    gl::glBindBuffer(GL_COPY_READ_BUFFER, GLuint(read));
    gl::glBindBuffer(GL_COPY_WRITE_BUFFER, GLuint(write));
    SubmitReadback(ticket, ok);
    return ticket;
}

// Shared path of ReadTextureAsync and ReadSwapChainAsync, which check the thread and the context
// first, as this method does not. A null texture means the window.
std::uint64_t BackendGL::ReadPixelsAsync(TextureBase* texture, std::uint32_t width, std::uint32_t height) {
    constexpr std::uint32_t kMax = ReadbackStagingGL::kMaxExtent;
    if (width < 1 || width > kMax || height < 1 || height > kMax)
        return 0;
    if (texture) {
        const TextureDesc& d = texture->GetDescription();
        // The word after the mip count is the sample count: a multisampled texture
        // cannot be attached for glReadPixels.
        if (d.type != TextureType::Texture2D || (d.format != PixelFormat::RGBA8888 && d.format != PixelFormat::A8) ||
            d.reserved > 1)
            return 0;
    }
    // Four bytes per pixel, since glReadPixels is asked for RGBA bytes whatever the source: 1920 x
    // 1080 gives 8294400. The cast makes the product 64 bits wide.
    const std::uint64_t ticket = ReadbackSet()->Reserve(std::uint64_t(width) * height * 4, width, height);
    if (ticket == 0)
        return 0;
    if (!AllocateReadbackStaging(ticket)) {
        SubmitReadback(ticket, false);
        return ticket;
    }
    const ReadbackStagingBuffer& s = readback_->staging[readback_->IndexOf(*readback_->Find(ticket))];
    // State that is changed directly below and put back before the method returns.
    const GLint pack = Integer(GL_PIXEL_PACK_BUFFER_BINDING), readFramebuffer = Integer(GL_READ_FRAMEBUFFER_BINDING),
                skipPixels = Integer(GL_PACK_SKIP_PIXELS), skipRows = Integer(GL_PACK_SKIP_ROWS);
    if (texture) {
        ReadbackStagingGL& set = *readback_;
        // One framebuffer serves all texture reads. It is made on first use and again after
        // ForgetReadbackTexture has deleted it.
        if (!set.framebuffer) {
            gl::glGenFramebuffers(1, &set.framebuffer);
            set.attachedTexture = 0;
        }
        stateCache_.BindFramebuffer(kFramebufferRead, set.framebuffer);
        const GLuint name = static_cast<TextureGL*>(texture)->GetGLName();
        if (set.attachedTexture != name) {
            // A deleted texture's name is cleared before it can be given out again, so
            // an equal name is the texture attached last.
            gl::glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
            gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
            set.attachedTexture = name;
        }
    } else {
        stateCache_.BindFramebuffer(kFramebufferRead, defaultFramebuffer_);
    }
    bool ok = gl::glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
        // Alignment and row length go through the state cache, which keeps track of them, so they
        // are not restored. The two skip values are set directly and are.
        stateCache_.SetPackAlignment(1);
        stateCache_.SetPackRowLength(0);
        gl::glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        gl::glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        // With a pack buffer bound, the null given to glReadPixels is offset 0 in that buffer. The
        // pixels go there on the GPU's time and the call need not wait for them.
        gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, s.name);
        gl::glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        ok = gl::glGetError() == GL_NO_ERROR;
    }
    // Runs whether or not the framebuffer was complete, so the earlier state returns in both
    // cases.
    gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack));
    gl::glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels);
    gl::glPixelStorei(GL_PACK_SKIP_ROWS, skipRows);
    stateCache_.BindFramebuffer(kFramebufferRead, GLuint(readFramebuffer));
    SubmitReadback(ticket, ok);
    return ticket;
}

std::uint64_t BackendGL::ReadTextureAsync(TextureBase* texture) {
    if (!IsRenderThread() || !contextOpen_ || !texture || texture->GetBackend() != this)
        return 0;
    return ReadPixelsAsync(texture, texture->GetDescription().width, texture->GetDescription().height);
}

std::uint64_t BackendGL::ReadSwapChainAsync() {
    SwapChainInfo info;
    if (!IsRenderThread() || !contextOpen_ || !QuerySwapChainInfo(info))
        return 0;
    return ReadPixelsAsync(nullptr, info.width, info.height);
}

// Moves each slot on by at most one step and waits for nothing. A small or unmapped read goes from
// signalled fence to finished request in one poll; a large mapped one passes through the copy
// thread and needs a later poll. No request becomes Ready without calls of this method.
void BackendGL::PollAsyncReads() {
    if (!readback_ || !IsRenderThread() || !contextOpen_)
        return;
    for (std::size_t i = 0; i < ReadbackStagingGL::kSlots; ++i) {
        ReadbackStagingBuffer& s = readback_->staging[i];
        ReadbackRequest& request = readback_->requests[i];
        if (s.copy) {
            // A copy out that has ended completes its request.
            if (!s.copy->done.load(std::memory_order_acquire))
                continue;
            // Moved out before JoinCopy drops the copy. If the copy ran out of memory the vector
            // is empty, and Complete turns the request into Failed despite the true passed to it.
            std::vector<std::uint8_t> bytes = std::move(s.copy->bytes);
            readback_->JoinCopy(i);
            readback_->Complete(request, std::move(bytes), true);
            continue;
        }
        if (!s.fence)
            continue;
        // A timeout of 0 just asks for the fence's state. GL_WAIT_FAILED is not treated as still
        // pending: it ends the request as Failed.
        const GLenum status = gl::glClientWaitSync(s.fence, 0, 0);
        if (status == GL_TIMEOUT_EXPIRED)
            continue;
        bool ok = Signalled(status);
        std::vector<std::uint8_t> bytes;
        // A cancelled request skips both ways of copying; Complete then frees its slot.
        if (ok && !request.cancelled && s.mapped) {
            const std::uint8_t* from = s.mapped;
            const std::size_t n = std::size_t(request.byteSize);
            if (n > ReadbackStagingGL::kInlineCopyBytes) {
                // The render thread only hands the bytes over: the slot's copy thread
                // copies them (the buffer outlives the copy) and the request completes
                // at the poll that finds the copy done.
                auto copy = std::make_shared<ReadbackCopy>();
                if (s.copier.Start(copy, from, n)) {
                    // The request stays Pending until the copy is done, so Reserve cannot give the
                    // slot away and no new read overwrites the mapped memory meanwhile. The fence
                    // goes now, and s.copy marks the slot's progress instead.
                    s.copy = std::move(copy);
                    readback_->EndStaging(i);
                    continue;
                }
                // No thread to be had: copied here instead.
            }
            bytes.assign(from, from + n);
        } else if (ok && !request.cancelled) {
            // For buffers without a persistent mapping. The fence has signalled, so the GPU has
            // finished writing when the buffer is mapped.
            bytes.resize(std::size_t(request.byteSize));
            const GLint previous = Integer(GL_COPY_READ_BUFFER_BINDING);
            gl::glBindBuffer(GL_COPY_READ_BUFFER, s.name);
            const void* mapped =
                gl::glMapBufferRange(GL_COPY_READ_BUFFER, 0, GLsizeiptr(request.byteSize), GL_MAP_READ_BIT);
            if (mapped) {
                std::memcpy(bytes.data(), mapped, bytes.size());
                // glUnmapBuffer returns GL_FALSE when the contents were lost while mapped; the
                // read then counts as failed.
                ok = gl::glUnmapBuffer(GL_COPY_READ_BUFFER) == GL_TRUE;
            } else {
                ok = false;
            }
            gl::glBindBuffer(GL_COPY_READ_BUFFER, GLuint(previous));
        }
        readback_->EndStaging(i);
        readback_->Complete(request, std::move(bytes), ok);
    }
}

// The result 0 covers an unknown ticket, a cancelled request and a call from another thread, which
// cannot be told apart.
std::uint8_t BackendGL::GetAsyncReadState(std::uint64_t ticket) {
    if (!readback_ || !IsRenderThread())
        return 0;
    const ReadbackRequest* r = readback_->Find(ticket);
    return r && !r->cancelled ? std::uint8_t(r->state) : 0;
}

// Hands over the bytes and frees the slot, so a ticket can be taken once. A failed read is taken
// too: the method returns true, out.state tells the outcome and there are no bytes. A finished
// request occupies its slot until it is taken or cancelled.
bool BackendGL::TakeAsyncReadResult(std::uint64_t ticket, AsyncReadResult& out) {
    if (!readback_ || !IsRenderThread())
        return false;
    ReadbackRequest* r = readback_->Find(ticket);
    if (!r || r->cancelled || r->state == ReadbackState::Pending)
        return false;
    out.state = std::uint8_t(r->state);
    out.width = r->width;
    out.height = r->height;
    out.bytes = std::move(r->data);
    readback_->Free(*r);
    return true;
}

void BackendGL::CancelAsyncRead(std::uint64_t ticket) {
    if (!readback_ || !IsRenderThread())
        return;
    ReadbackRequest* r = readback_->Find(ticket);
    if (!r)
        return;
    // A pending slot cannot be freed at once, because the GPU or the copy thread may still be
    // using its buffer. The mark makes Complete free it when that work has ended.
    if (r->state == ReadbackState::Pending)
        r->cancelled = true;
    else
        readback_->Free(*r);
}

ReplayStatistics BackendGL::GetReplayStatistics() const {
    // The slots are the owner thread's: any other thread would read them mid-change.
    if (!readback_ || !IsRenderThread())
        return {};
    const ReadbackStatistics s = readback_->Statistics();
    return ReplayStatistics{s.liveRequests, s.reservedBytes, s.stagingBytes, s.resultBytes};
}

// Copies are joined in any case, while GL objects are deleted just with an open context. After the
// reset old tickets are unknown, and the next asynchronous read makes a new set.
void BackendGL::ReleaseReadbacks() {
    if (readback_)
        for (std::size_t i = 0; i < ReadbackStagingGL::kSlots; ++i)
            readback_->JoinCopy(i); // no copy reads a buffer that goes
    if (readback_ && contextOpen_)
        readback_->Destroy();
    readback_.reset();
}

} // namespace yq::render
