// GL storage of the OpenGL back end: buffers, textures, samplers, shaders,
// pipelines and render targets, their writes, clears and blits.

#include "Core/Thread/Logging.h"
#include "Render/Backend/Common/UploadCounters.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/GLEnumMappings.h"
#include "Render/Backend/OpenGL/StorageGL.h"
#include "Render/ShaderErrorLog.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace yq::render {

namespace {

// Logged by the creation methods that report a call from another thread; they then return null
// before any GL object is made.
constexpr const char* kOwnerOnly = "RenderResourceOwner: GPU creation requires the render owner";

// Modes without a case of their own become GL_CLAMP_TO_EDGE. Border clamping is mapped as asked,
// so a context without it depends on `CreateSamplerStorage` swapping the mode before it calls
// here.
GLenum WrapGL(TextureWrap w) {
    switch (w) {
    case TextureWrap::ClampToBorder: return GL_CLAMP_TO_BORDER;
    case TextureWrap::Repeat: return GL_REPEAT;
    case TextureWrap::MirroredRepeat: return GL_MIRRORED_REPEAT;
    default: return GL_CLAMP_TO_EDGE;
    }
}

// Returns the minifying filter first and the magnifying one second. GL accepts no mipmap filter
// for magnification, so the second value is plain linear or nearest. Anisotropic shares the
// trilinear pair; its sample count is set separately by the sampler creation.
std::pair<GLenum, GLenum> FilterGL(TextureFiltering f) {
    switch (f) {
    case TextureFiltering::Linear: return {GL_LINEAR, GL_LINEAR};
    case TextureFiltering::Bilinear: return {GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR};
    case TextureFiltering::Trilinear:
    case TextureFiltering::Anisotropic: return {GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR};
    default: return {GL_NEAREST, GL_NEAREST};
    }
}

// The table is indexed by the enum's numeric value, so its order must follow that of
// `CompareFunc`: value 1 gives GL_LESS, value 3 gives GL_LEQUAL. A value past the eighth entry
// gives GL_ALWAYS instead of reading outside the table.
GLenum CompareGL(CompareFunc f) {
    constexpr GLenum table[] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    const auto v = std::size_t(f);
    return v < std::size(table) ? table[v] : GL_ALWAYS;
}

// The test is on enum positions: 26 to 40 inclusive count as block-compressed, 25 and 41 do not.
// Adding or moving a `PixelFormat` entry before or within that range means changing these bounds
// too, or uploads take the wrong kind of GL call.
bool IsCompressedFormat(PixelFormat f) {
    const auto v = std::uint32_t(f);
    return v >= 26 && v <= 40;
}

// Covers the depth formats with stencil as well; a caller that has to tell the two apart tests for
// stencil itself, as `CreateRenderTargetViewsStorage` does.
bool IsDepthFormat(PixelFormat f) {
    return f == PixelFormat::Depth16 || f == PixelFormat::Depth24 || f == PixelFormat::Depth32 ||
           f == PixelFormat::Depth24Stencil8 || f == PixelFormat::Depth32Stencil8X24;
}

// Rounds up: 10 over 4 gives 3, 8 over 4 gives 2. A zero divisor yields 0 rather than a division
// fault, so a format descriptor with no block size produces zero bytes.
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return b ? (a + b - 1) / b : 0; }

// Bytes of one face (or 2D slice) of a level: whole blocks of the format.
std::uint64_t FaceBytes(const PixelFormatDescriptor& d, std::uint32_t w, std::uint32_t h) {
    // A partly covered block still costs a whole one. With 4x4 blocks of 8 bytes, a 10x6 level
    // takes 3 * 2 * 8 = 48 bytes.
    return CeilDiv(w, d.blockWidth) * CeilDiv(h, d.blockHeight) * d.bytesPerBlock;
}

// Halves per level and never goes below 1: an extent of 5 is 2 at level 1 and 1 at levels 2 and 3.
// Levels of 32 and up are answered apart, because shifting a 32-bit value that far is undefined in
// C++.
std::uint32_t LevelExtent(std::uint32_t extent, std::uint32_t level) {
    return level >= 32 ? 1u : std::max(1u, extent >> level);
}

} // namespace

// The switch has no default, so a value outside the three cases reaches the log line below it and
// still gets a usable hint.
GLenum GetBufferUsageGL(ResourceUsage usage) {
    switch (usage) {
    case ResourceUsage::Static: return GL_STATIC_DRAW;
    case ResourceUsage::Dynamic: return GL_DYNAMIC_DRAW;
    case ResourceUsage::Stream: return GL_STREAM_DRAW;
    }
    YQ_LOG_ERROR("unknown resource usage, using GL_DYNAMIC_DRAW");
    return GL_DYNAMIC_DRAW;
}

// Does nothing unless debugging is on and the entry point exists. The callers here pass 0 for a
// shader, 2 for a buffer, 3 for a texture and 4 for a framebuffer. Generated buffer, texture and
// framebuffer names must have been bound first, since GL makes the object at the first bind and
// refuses to label a bare name.
void BackendGL::LabelObject(std::uint32_t kind, GLuint name, std::string_view text) {
    if (features_.debugLevel == 0 || !gl::glObjectLabel || text.empty() || maxLabelLength_ <= 1)
        return;
    // GL wants the label shorter than its limit, hence the minus one: with a limit of 256, a text
    // of 300 characters is cut to 255. The length is passed explicitly, so the view needs no
    // terminator.
    gl::glObjectLabel(GetObjectLabelTypeGL(kind), name,
                      GLsizei(std::min<std::size_t>(text.size(), std::size_t(maxLabelLength_ - 1))), text.data());
}

// The name is taken from the storage even when the context is closed, but GL is called only while
// it is open. The state cache forgets the name before the delete, because GL may hand the same
// number out again and a remembered binding would then be mistaken for the new buffer's.
void BackendGL::DestroyBufferStorage(BufferGL& buffer) {
    buffer.SetWriteMapping(nullptr); // deleting the name unmaps the store
    if (const GLuint name = buffer.TakeGLName(); name != 0 && contextOpen_) {
        stateCache_.ForgetBuffer(name);
        gl::glDeleteBuffers(1, &name);
    }
}

// Besides the binding cache, the readback bookkeeping refers to textures by name, so both drop the
// name before GL can reuse it for another texture.
void BackendGL::DestroyTextureStorage(TextureGL& texture) {
    if (const GLuint name = texture.TakeGLName(); name != 0 && contextOpen_) {
        stateCache_.ForgetTexture(texture.GetTextureSlot(), name);
        ForgetReadbackTexture(name);
        gl::glDeleteTextures(1, &name);
    }
}

// Follows the order of the other destroy methods: take the name, have the cache forget it, then
// delete it.
void BackendGL::DestroySamplerStorage(SamplerGL& sampler) {
    if (const GLuint name = sampler.TakeGLName(); name != 0 && contextOpen_) {
        stateCache_.ForgetSampler(name);
        gl::glDeleteSamplers(1, &name);
    }
}

// Takes a bare name rather than a storage and has no cache entry to drop, since shaders are not
// bound. GL itself keeps a shader that is still attached to a program until it is detached.
void BackendGL::DestroyShaderStorage(GLuint shader) {
    if (shader != 0 && contextOpen_)
        gl::glDeleteShader(shader);
}

// The map entry goes first, even with the context closed: `framebufferMap_` holds raw pointers,
// and an entry left behind would point at a destroyed render target the next time the name is
// looked up.
void BackendGL::DestroyRenderTargetStorage(RenderTargetGL& target) {
    const GLuint name = target.TakeFramebuffer();
    if (name == 0)
        return;
    framebufferMap_.erase(name);
    if (!contextOpen_)
        return;
    stateCache_.ForgetFramebuffer(name);
    gl::glDeleteFramebuffers(1, &name);
}

// The argument is both input and output. A name that is not in the map returns an empty handle and
// leaves the argument alone. A known name whose handle is no longer valid also returns an empty
// handle, but the argument is rewritten to the default framebuffer.
ResourceHandle BackendGL::FindRenderTargetByFramebuffer(GLuint& framebuffer) {
    const auto it = framebufferMap_.find(framebuffer);
    if (it == framebufferMap_.end())
        return {};
    ResourceHandle handle = GetRenderTargetHandle(it->second);
    // A storage whose handle is gone (released, not yet collected) must not be
    // drawn into: the caller falls back to the window.
    if (handle.IsValid())
        return handle;
    framebuffer = defaultFramebuffer_;
    return {};
}

ShaderPreambleOptions BackendGL::GetShaderPreambleOptions() const {
    ShaderPreambleOptions o;
    o.versionLine = glslVersionLine_;
    o.gles = gles_;
    o.includeExtensions = caps_.shaderIncludeExtensions;
    o.doubles = caps_.doubles;
    o.clampToBorder = caps_.clampToBorder;
    const auto sources = GetBuiltinShaderSources();
    // The shared text is the third built-in source, so the list needs at least three entries.
    // Otherwise `sharedText` keeps its default.
    if (sources && sources->size() > 2)
        o.sharedText = (*sources)[2];
    return o;
}

// ---- buffers ----

std::unique_ptr<BufferBase> BackendGL::CreateBufferStorage(const BufferDesc& desc, const void* data,
                                                           std::string_view name, std::int32_t) {
    // Checks come before any GL call, so the early returns leave nothing to clean up. Once the
    // storage object below has taken the GL name, a failed return gives the name back by
    // destroying that object.
    if (!IsRenderThread()) {
        YQ_LOG_ERROR("{}", kOwnerOnly);
        return nullptr;
    }
    if (!contextOpen_ || !CheckBufferDesc(desc))
        return nullptr;
    const bool persistent = (desc.usageBits & kBufferUsagePersistentMapping) != 0;
    // A readback buffer is kept mapped for reading only where buffers can be immutable.
    if (desc.readback && persistent && !(caps_.immutableBuffers && gl::glBufferStorage))
        return nullptr;
    std::uint32_t slot = kBufferSlotArray;
    // The first match wins: readback, then vertex, index, uniform, storage. A buffer flagged for
    // both vertices and indices therefore gets the array slot, which is why index tracking is
    // decided separately from the slot. With no matching bit the array slot stays.
    if (desc.readback)
        slot = kBufferSlotCopyWrite;
    else if (desc.usageBits & kBufferUsageVertexBit)
        slot = kBufferSlotArray;
    else if (desc.usageBits & kBufferUsageIndexBit)
        slot = kBufferSlotElementArray;
    else if (desc.usageBits & kBufferUsageUniformBit)
        slot = kBufferSlotUniform;
    else if (desc.usageBits & kBufferUsageStorageBit)
        slot = kBufferSlotStorage;
    GLuint glName = 0;
    gl::glGenBuffers(1, &glName);
    if (glName == 0)
        return nullptr;
    // Any buffer that may be bound as an index buffer keeps the index bounds that
    // let draws be checked against their vertex data; readback staging never is one.
    const bool tracksIndices = !desc.readback && (desc.kind == GfxIBufferType::Index ||
                                                  desc.kind == GfxIBufferType::Auto ||
                                                  (desc.usageBits & kBufferUsageIndexBit) != 0);
    // From here on the storage owns the GL name. The last argument decides whether it keeps an
    // index tracker, which the write, copy and read paths look up through `GetIndexTracker`.
    auto storage = std::make_unique<BufferGL>(this, desc, name, glName, slot, tracksIndices);
    // Element-array bindings belong to the vertex array object; every buffer is
    // filled through a target that carries no draw state.
    const std::uint32_t fillSlot = slot == kBufferSlotElementArray ? kBufferSlotCopyWrite : slot;
    const GLenum target = GetBufferTargetGL(fillSlot);
    // The first bind turns the generated name into a buffer object, so it has to come before the
    // label and before the calls that allocate the store through this target.
    stateCache_.BindBuffer(fillSlot, glName);
    LabelObject(2, glName, name);
    const GLsizeiptr size = GLsizeiptr(desc.size);
    // A dynamic buffer of indices only is kept mapped for writing (see
    // `NoteBufferUse`); other buffers, a context without immutable buffers or
    // fences, and a ring of buffer-use fences that failed keep the driver's copies.
    const bool lasting = lastingIndexMappings_ && !persistent && !desc.readback && storage->GetIndexTracker() &&
                         desc.kind == GfxIBufferType::Index && desc.usage == ResourceUsage::Dynamic &&
                         (desc.usageBits & (kBufferUsageVertexBit | kBufferUsageUniformBit | kBufferUsageStorageBit)) ==
                             0 &&
                         caps_.immutableBuffers && gl::glBufferStorage && gl::glMapBufferRange && gl::glFenceSync &&
                         gl::glClientWaitSync && gl::glDeleteSync && !bufferFences_.IsFailed() &&
                         !bufferFences_.IsShutDown();
    if (lasting) {
        // GL allows a persistent, coherent mapping only if the store was created with the same
        // bits, so one constant serves both calls. The read bit lets `ReadMappedBuffer` copy out
        // of the mapping. The dynamic storage bit is added for the store alone: `WriteBuffer`
        // needs it to call glBufferSubData while the GPU still uses the buffer.
        constexpr GLbitfield kAccess = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
        gl::glBufferStorage(target, size, data, kAccess | GL_DYNAMIC_STORAGE_BIT);
        void* mapping = gl::glMapBufferRange(target, 0, size, kAccess);
        if (!mapping) {
            // An immutable store cannot be made again as a plain one under this name.
            YQ_LOG_ERROR("Index buffer '{}' ({} bytes) could not be mapped", name, desc.size);
            return nullptr; // the storage gives its name back
        }
        // A set write mapping is what marks the buffer as lastingly mapped. From now on
        // `NoteBufferUse`, `ReadIndexBytes` and `WriteBuffer` take their mapped branches for it.
        storage->SetWriteMapping(static_cast<std::uint8_t*>(mapping));
    } else if (persistent && caps_.immutableBuffers && gl::glBufferStorage) {
        // Only the store is made here, with flags that permit a later persistent mapping. Readback
        // stores are coherent; write stores are not. A persistent request in a context without
        // immutable buffers ends in the plain branch below, except for readback, which was refused
        // above.
        GLbitfield flags = desc.readback ? GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT
                                         : GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT;
        if (storage->GetIndexTracker())
            flags |= GL_MAP_READ_BIT; // the tracker reads ranges back when a draw's bound fails
        // An immutable store refuses glBufferSubData without this bit, and a persistently mapped
        // buffer is still written that way by `WriteThroughDriver`.
        if (desc.usage == ResourceUsage::Dynamic)
            flags |= GL_DYNAMIC_STORAGE_BIT;
        gl::glBufferStorage(target, size, data, flags);
    } else {
        gl::glBufferData(target, size, data, desc.readback ? GL_STREAM_READ : GetBufferUsageGL(desc.usage));
    }
    // The bounds of the initial contents come from the caller's memory, which spares a read back
    // from the GPU at the first draw.
    if (IndexRangeTracker* t = storage->GetIndexTracker(); t && data)
        t->Write(0, data, std::uint64_t(desc.size));
    return storage;
}

// Copies a range of the buffer's current bytes into `out`, which must have room for `size` bytes.
// The range test subtracts rather than adds so that it cannot wrap: in a buffer of 100 bytes,
// offset 90 leaves 10, and a size of 20 is refused. An empty range is refused as well.
bool BackendGL::ReadIndexBytes(BufferGL& buffer, std::uint64_t offset, std::uint64_t size, std::uint8_t* out) {
    if (!IsRenderThread() || !contextOpen_ || !gl::glMapBufferRange || size == 0 || offset > buffer.GetSizeInBytes() ||
        size > buffer.GetSizeInBytes() - offset)
        return false;
    // A lastingly mapped buffer is read through the mapping it already has; GL does not allow a
    // second mapping of the same buffer.
    if (buffer.GetWriteMapping()) {
        ReadMappedBuffer(buffer, offset, size, out);
        return true;
    }
    stateCache_.BindBuffer(kBufferSlotCopyRead, buffer.GetGLName());
    // No unsynchronized flag is given, so GL waits for earlier commands that write the range
    // before it hands the pointer out. This can stall the render thread.
    const void* mapped = gl::glMapBufferRange(GL_COPY_READ_BUFFER, GLintptr(offset), GLsizeiptr(size), GL_MAP_READ_BIT);
    if (!mapped) {
        YQ_LOG_ERROR("Index buffer '{}' could not be read back to check a draw's indices", buffer.GetDebugName());
        return false;
    }
    std::memcpy(out, mapped, std::size_t(size));
    gl::glUnmapBuffer(GL_COPY_READ_BUFFER);
    return true;
}

// To be called for GPU work that touches a buffer. It matters only for lastingly mapped ones,
// where the CPU writes past the driver and must know by itself when the GPU is done; for other
// buffers the driver keeps the order. The pending-write mark stays until the buffer is found idle
// or a read has waited for it.
void BackendGL::NoteBufferUse(BufferGL& buffer, bool writes) {
    if (!buffer.GetWriteMapping())
        return;
    NoteMappedBufferUse(buffer);
    if (writes)
        buffer.SetGpuWritePending(true);
}

// The buffer must have a write mapping and the range must already be checked. GPU reads do not
// disturb a CPU read, so only a pending GPU write makes this wait, and glFinish is used only if
// the fences cannot show that the write is done.
void BackendGL::ReadMappedBuffer(BufferGL& buffer, std::uint64_t offset, std::uint64_t size, void* out) {
    if (buffer.IsGpuWritePending()) {
        if (!MappedBufferIdle(buffer)) {
            gl::glFinish();
            ++drawStats_.mappedBufferReadWaits;
        }
        // The use serial is left as it is after glFinish; the next `MappedBufferIdle` settles it.
        // Clearing the mark here keeps later reads from waiting again for the same write.
        buffer.SetGpuWritePending(false); // everything issued so far has completed
    }
    std::memcpy(out, buffer.GetWriteMapping() + offset, std::size_t(size));
}

// Records the serial of the fence that will follow this use. If the pending serial is 7, two
// buffers used now both get 7, and one fence later answers for both.
void BackendGL::NoteMappedBufferUse(BufferGL& buffer) {
    // Every use until the next fence shares its serial; with all fence slots in
    // flight the use has none, and the buffer's next write fences it then.
    std::uint64_t serial = bufferFences_.GetPendingSerial();
    // Zero means no serial. The pending one is tried first, then a new one, then a new one once
    // more after polling has had a chance to free the slots of signalled fences.
    if (serial == 0)
        serial = bufferFences_.TakeSerial();
    if (serial == 0 && bufferFences_.PollCompleted())
        serial = bufferFences_.TakeSerial();
    // The special value keeps the buffer from looking idle: storing 0 here would tell
    // `MappedBufferIdle` that the GPU never touched it.
    buffer.SetUseSerial(serial != 0 ? serial : BufferGL::kUnfencedUse);
}

// Tells whether the GPU has finished with a lastingly mapped buffer, without ever waiting. It may
// insert a fence on the way, so a first call can return false and a later one true with no new use
// in between. A false answer sends writes through the driver instead of the mapping.
bool BackendGL::MappedBufferIdle(BufferGL& buffer) {
    std::uint64_t serial = buffer.GetUseSerial();
    if (serial == 0)
        return true;
    // The serial is not zero here, so a pending serial of 0, meaning none, cannot match by
    // accident. A match means the buffer's last use has no fence behind it yet.
    if (serial == bufferFences_.GetPendingSerial()) {
        // While an earlier fence has not signalled, neither could one inserted now:
        // the fence is left to a check that can find it done (or to Present), so that
        // writes in a row into a buffer the GPU holds do not add a fence each.
        if (!bufferFences_.PollCompleted() || bufferFences_.GetCount() > 0)
            return false;
        bufferFences_.InsertPending(); // the fence after the buffer's last use
    } else if (serial == BufferGL::kUnfencedUse) {
        // A fence now follows every command issued so far, that use included.
        if (!bufferFences_.PollCompleted())
            return false;
        // The buffer joins a pending serial if there is one, otherwise it takes a new one. With no
        // free slot it stays marked as unfenced and counts as busy.
        serial = bufferFences_.GetPendingSerial() != 0 ? bufferFences_.GetPendingSerial() : bufferFences_.TakeSerial();
        if (serial == 0)
            return false;
        // The fence goes in before the buffer takes the serial, so the number it then carries
        // belongs to a fence that really stands after its last use.
        bufferFences_.InsertPending();
        buffer.SetUseSerial(serial);
    }
    // Serials complete in rising order, so one comparison is enough: a buffer with serial 5 is
    // busy while the last completed one is 4 and free at 5 or 6. While `holdBufferFences_` is set,
    // a buffer with a recorded use is reported busy whatever its fence says.
    if (holdBufferFences_ || !bufferFences_.PollCompleted() || serial > bufferFences_.GetLastCompletedSerial())
        return false;
    // With the serial back at 0, the next check returns at once without polling. A GPU write made
    // before the fence has landed in the coherent mapping by now, so its mark goes too.
    buffer.SetUseSerial(0);
    buffer.SetGpuWritePending(false);
    return true;
}

// Binds through the copy-write slot, so an index buffer can be written without changing the bound
// vertex array object. The returned target means this buffer only until something else is bound to
// that slot.
GLuint BackendGL::BindForWrite(BufferGL& buffer) {
    stateCache_.BindBuffer(kBufferSlotCopyWrite, buffer.GetGLName());
    return GetBufferTargetGL(kBufferSlotCopyWrite);
}

// Writes bytes into a buffer, or orphans it when `data` is null. Bytes go straight into a lasting
// mapping if the GPU is done with it, through glBufferSubData if it is not, and through
// `WriteThroughDriver` for buffers without such a mapping. On each route the index tracker learns
// of the new contents, so draw checks keep matching the store.
bool BackendGL::WriteBuffer(BufferBase* base, std::uint64_t offset, const void* data, std::uint64_t size,
                            std::uint32_t flags) {
    if (!IsRenderThread() || !contextOpen_ || !base || base->GetBackend() != this)
        return false;
    // The cast holds because the backend comparison above has shown that the storage was made by
    // this back end.
    auto& buffer = static_cast<BufferGL&>(*base);
    const std::uint64_t total = buffer.GetSizeInBytes();
    const UploadCounting counting =
        UploadCounting::Buffer(renderStats_, buffer.GetDebugName(), std::uint32_t(buffer.GetDescription().kind));
    if (!data) {
        // Orphaning: the whole buffer gets new, undefined contents.
        if (offset != 0 || size != total) {
            YQ_LOG_ERROR("expected whole buffer to be orphaned");
            return false;
        }
        if (std::uint8_t* mapped = buffer.GetWriteMapping()) {
            // A lasting store cannot be given up: it takes the zeros its tracker
            // assumes of an orphaned one, in place once the GPU is done with it.
            ScopedTimer timer(counting.NamedMs(), counting.KindMs());
            // Clearing in place is allowed only when no submitted command can still read the old
            // bytes; otherwise the zeros are queued behind those commands.
            if (MappedBufferIdle(buffer)) {
                std::memset(mapped, 0, std::size_t(total));
            } else {
                const std::vector<std::uint8_t> zeros(std::size_t(total), 0);
                // glBufferSubData takes its copy of the client bytes before it returns, so the
                // temporary vector may end with this block.
                gl::glBufferSubData(BindForWrite(buffer), 0, GLsizeiptr(total), zeros.data());
                NoteBufferUse(buffer, true); // as for a write of bytes, below
            }
        } else {
            ScopedTimer timer(counting.NamedMs(), counting.KindMs());
            const GLenum target = BindForWrite(buffer);
            // A null pointer makes GL allocate a new store, while commands already issued keep
            // reading the old one. That lets the caller refill the buffer without waiting for the
            // GPU.
            gl::glBufferData(target, GLsizeiptr(total), nullptr, GetBufferUsageGL(buffer.GetDescription().usage));
            // When a leftover byte is configured, it fills the new store so that its undefined
            // contents have a known value. For a buffer that keeps bounds, the zeroing below comes
            // after it and wins.
            if (orphanLeftovers_) {
                const std::vector<std::uint8_t> leftovers(std::size_t(total), *orphanLeftovers_);
                gl::glBufferSubData(target, 0, GLsizeiptr(total), leftovers.data());
            }
            // The driver leaves a new store's bytes undefined, while the bounds of a
            // buffer drawn from take them as zeros (a draw before the next write is
            // checked against those): they are made zeros, by the GPU where it can.
            if (const IndexRangeTracker* t = buffer.GetIndexTracker(); t && t->KeepsBounds()) {
                if (gl::glClearBufferData) {
                    // A null data pointer makes glClearBufferData fill the store with zeros, and
                    // no bytes cross from the CPU.
                    gl::glClearBufferData(target, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, nullptr);
                } else {
                    const std::vector<std::uint8_t> zeros(std::size_t(total), 0);
                    gl::glBufferSubData(target, 0, GLsizeiptr(total), zeros.data());
                }
            }
        }
        // Null data stands for zeros over the given range, which matches what both branches above
        // leave in a buffer whose bounds are kept.
        if (IndexRangeTracker* t = buffer.GetIndexTracker())
            t->Write(0, nullptr, total);
        // An orphaning counts as one write of zero bytes, so it raises write counts without
        // touching the byte totals.
        uploadStatistics_.Get(buffer.GetDebugName()).writes++;
        if (renderStats_) {
            ++renderStats_->bufferWrites;
            ++counting.named->orphans;
            counting.Add(0);
        }
        return true;
    }
    // The order of the tests matters: `total - offset` is computed only after the offset is known
    // to lie within the buffer, so it cannot wrap. With a total of 100, offset 60 and size 40
    // pass, while size 41 is refused.
    if (size == 0 || offset > total || size > total - offset)
        return false;
    ScopedTimer timer(counting.NamedMs(), counting.KindMs());
    IndexRangeTracker* tracker = buffer.GetIndexTracker();
    if (std::uint8_t* mapped = buffer.GetWriteMapping(); mapped && tracker) {
        // Straight into the lasting mapping once no submitted command can touch the
        // bytes (the caller's map flags ask for nothing more: the bytes beyond the
        // range stay as they are, which the tracker knows); otherwise the driver
        // orders the write after those commands.
        if (MappedBufferIdle(buffer)) {
            // The tracker copies the bytes to the mapped address and takes their bounds in the
            // same pass. The mapping is coherent, so no flush or unmap follows.
            tracker->WriteThrough(offset, data, size, mapped + offset);
            ++drawStats_.mappedBufferWrites;
        } else {
            gl::glBufferSubData(BindForWrite(buffer), GLintptr(offset), GLsizeiptr(size), data);
            tracker->Write(offset, data, size);
            // A write of the server's into a coherent mapping (the driver may queue
            // it as a GPU copy) is in the mapping only once a fence after it has
            // signalled: until then the bytes are neither written in place, where
            // the queued write could land over them, nor read back from the mapping.
            NoteBufferUse(buffer, true);
            ++drawStats_.mappedBufferWritesDeferred;
        }
    } else if (!WriteThroughDriver(buffer, offset, data, size, flags)) {
        return false;
    }
    // The byte counters are reached only after a write has gone through; a refused or failed one
    // returns earlier.
    ++drawStats_.bufferWrites;
    drawStats_.bufferUploadBytes += size;
    UploadStatistics& stats = uploadStatistics_.Get(buffer.GetDebugName());
    stats.writes++;
    stats.bytes += size;
    if (renderStats_) {
        ++renderStats_->bufferWrites;
        renderStats_->bufferUploadBytes += size;
        counting.Add(size);
    }
    return true;
}

// The path for buffers without a lasting mapping; the caller has already checked the range. Flag
// bit 1 asks to discard the whole buffer, 2 to discard the written range, 4 to skip
// synchronization. Without glMapBufferRange the flags have no effect and the driver orders the
// write.
bool BackendGL::WriteThroughDriver(BufferGL& buffer, std::uint64_t offset, const void* data, std::uint64_t size,
                                   std::uint32_t flags) {
    const std::uint64_t total = buffer.GetSizeInBytes();
    const GLenum target = BindForWrite(buffer);
    IndexRangeTracker* tracker = buffer.GetIndexTracker();
    // An index buffer whose writes keep bounds is written through a mapping of the
    // range, so that the tracker takes the bounds while it copies the bytes (one
    // read of them instead of the driver's copy and a pass of its own). Invalidating
    // exactly the range written and syncing as usual is what `glBufferSubData` does.
    // A persistently mapped buffer keeps `glBufferSubData` (it may be mapped already).
    const bool persistent = (buffer.GetDescription().usageBits & kBufferUsagePersistentMapping) != 0;
    const bool writeThrough = flags == 0 && tracker && tracker->KeepsBounds() && !persistent && gl::glMapBufferRange;
    if ((flags != 0 || writeThrough) && gl::glMapBufferRange) {
        // Flags of 5 give write, invalidate-buffer and unsynchronized access. Flags of 0 get here
        // only for a tracked index buffer and give write plus invalidate-range.
        GLbitfield access = GL_MAP_WRITE_BIT;
        if (flags & 1)
            access |= GL_MAP_INVALIDATE_BUFFER_BIT;
        if ((flags & 2) || writeThrough)
            access |= GL_MAP_INVALIDATE_RANGE_BIT;
        if (flags & 4)
            access |= GL_MAP_UNSYNCHRONIZED_BIT;
        void* p = gl::glMapBufferRange(target, GLintptr(offset), GLsizeiptr(size), access);
        // A caller that passed flags is told of the refused mapping. The mapping chosen here for
        // the tracker's sake was not the caller's wish, so its refusal falls back to
        // glBufferSubData further down.
        if (!p && !writeThrough)
            return false;
        if (p) {
            if (tracker) {
                // An invalidated buffer keeps only the written range defined; the
                // bounds take zeros elsewhere, which reach no vertex beyond 0.
                if (flags & 1)
                    tracker->Write(0, nullptr, total);
                // This must come after the zeroing of the bounds above; the other way round, the
                // bounds of the bytes just written would be wiped.
                tracker->WriteThrough(offset, data, size, static_cast<std::uint8_t*>(p));
            } else {
                std::memcpy(p, data, std::size_t(size));
            }
            // GL returns false when the store was corrupted while mapped, for instance by a
            // display mode change. The caller then sees a failed write and adds nothing to the
            // byte counters.
            if (gl::glUnmapBuffer(target) != GL_TRUE) {
                // The store's contents were lost: what a draw reaches is read back.
                if (tracker)
                    tracker->Invalidate(0, total);
                return false;
            }
        } else {
            // The mapping was refused: the driver copies the bytes after all.
            gl::glBufferSubData(target, GLintptr(offset), GLsizeiptr(size), data);
            // The tracker needs no null check: a refused mapping gets here only when
            // `writeThrough` is set, and that requires a tracker.
            tracker->Write(offset, data, size);
        }
    } else {
        gl::glBufferSubData(target, GLintptr(offset), GLsizeiptr(size), data);
        if (tracker)
            tracker->Write(offset, data, size);
    }
    return true;
}

// Copies on the GPU between two buffers of this back end, or within one. Both ranges must lie
// inside their buffers, and an empty copy is refused.
bool BackendGL::CopyBuffer(BufferBase* source, std::uint64_t sourceOffset, BufferBase* destination,
                           std::uint64_t destinationOffset, std::uint64_t size) {
    if (!IsRenderThread() || !contextOpen_ || !source || !destination || source->GetBackend() != this ||
        destination->GetBackend() != this || !gl::glCopyBufferSubData || size == 0)
        return false;
    auto& src = static_cast<BufferGL&>(*source);
    auto& dst = static_cast<BufferGL&>(*destination);
    if (sourceOffset > src.GetSizeInBytes() || size > src.GetSizeInBytes() - sourceOffset ||
        destinationOffset > dst.GetSizeInBytes() || size > dst.GetSizeInBytes() - destinationOffset)
        return false;
    // GL does not allow overlapping ranges within one buffer. Copying 16 bytes from offset 0 to
    // offset 8 is such a case; to offset 16 the ranges only touch.
    if (&src == &dst && CopyRangesOverlap(sourceOffset, destinationOffset, size)) {
        YQ_LOG_WARN("BackendGL::CopyBuffer: refused copy within buffer '{}': source offset {} and destination "
                    "offset {} overlap for size {}",
                    src.GetDebugName(), sourceOffset, destinationOffset, size);
        return false;
    }
    // Both buffers take the pending serial, so a later CPU write into either lasting mapping is
    // held back until the copy is done. The destination is also marked as written by the GPU,
    // which makes reads of its mapping wait.
    NoteBufferUse(src);
    NoteBufferUse(dst, true);
    stateCache_.BindBuffer(kBufferSlotCopyRead, src.GetGLName());
    stateCache_.BindBuffer(kBufferSlotCopyWrite, dst.GetGLName());
    gl::glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, GLintptr(sourceOffset),
                            GLintptr(destinationOffset), GLsizeiptr(size));
    // The copied bytes are known only on the GPU: the tracker reads them back when
    // a draw reaches them.
    if (IndexRangeTracker* t = dst.GetIndexTracker())
        t->Invalidate(destinationOffset, size);
    return true;
}

// ---- textures ----

std::unique_ptr<TextureBase> BackendGL::CreateTextureStorage(const TextureDesc& desc, PixelFormat dataFormat,
                                                             const void* data, bool generateMips,
                                                             std::string_view name) {
    // Allocates a texture and fills it from `data`, or leaves its contents undefined when `data`
    // is null. The data is expected tightly packed, level after level from the largest, with the
    // layers or faces of a level together.
    if (!IsRenderThread()) {
        YQ_LOG_ERROR("{}", kOwnerOnly);
        return nullptr;
    }
    if (!contextOpen_ || !CheckTextureLayout(desc, generateMips, nullptr, nullptr))
        return nullptr;
    // An unknown data format means the bytes are already in the texture's own format.
    const PixelFormat format = dataFormat == PixelFormat::Unknown ? desc.format : dataFormat;
    // Mipmaps are built only for a description of at most one level. With a longer chain the
    // levels come from `data`, and the request to generate them is dropped.
    const bool generate = generateMips && desc.mipLevels <= 1;
    const bool compressed = IsCompressedFormat(format);
    const PixelFormatGL& own = GetPixelFormatGL(desc.format);
    const PixelFormatGL& src = GetPixelFormatGL(format);
    // Compressed uploads name the format with the internal enum from the table, uncompressed ones
    // with its sized form, so the driver does not choose the precision.
    const GLenum internal = compressed ? own.internalFormat : own.sizedFormat;
    const PixelFormatDescriptor& d = GetPixelFormatDescriptor(format);
    GLuint glName = 0;
    gl::glGenTextures(1, &glName);
    if (glName == 0)
        return nullptr;
    auto storage = std::make_unique<TextureGL>(this, desc, name, glName, generate, false);
    // From here the storage's own description is used instead of the one passed in, so level and
    // layer counts agree with what the storage reports later.
    const TextureDesc& n = storage->GetDescription();
    const GLenum target = storage->GetTarget();
    if (target == 0)
        return nullptr; // the storage deletes its name
    stateCache_.BindTexture(storage->GetTextureSlot(), glName);
    LabelObject(3, glName, name);
    // GL's default maximum level is 1000, and a texture that lacks levels up to it is incomplete
    // for mipmapped filters. One level gives 0 here, five levels give 4.
    gl::glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(n.mipLevels) - 1);
    // The default alignment of 4 would make GL skip padding after rows that have none: three
    // texels of three bytes are 9 bytes, but would be read as 12.
    stateCache_.SetUnpackAlignment(1);
    // With generated mipmaps the data holds just the base level; glGenerateMipmap fills the others
    // after the loop.
    const std::uint32_t levels = generate ? 1u : n.mipLevels;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::uint32_t level = 0; level < levels; ++level) {
        const std::uint32_t w = LevelExtent(n.width, level), h = LevelExtent(n.height, level),
                            dd = LevelExtent(n.depth, level);
        const std::uint64_t face = FaceBytes(d, w, h);
        // Example: an 8x8 level in 4x4 blocks of 8 bytes has faces of 32 bytes, so a 2D array of 3
        // layers takes 96 bytes for that level.
        const std::uint64_t levelBytes = face * CeilDiv(dd, d.blockDepth) * n.layers;
        const GLint L = GLint(level);
        const auto w_ = GLsizei(w), h_ = GLsizei(h), d_ = GLsizei(dd), layers = GLsizei(n.layers);
        switch (n.type) {
        case TextureType::Texture1D:
            if (compressed)
                gl::glCompressedTexImage1D(target, L, internal, w_, 0, GLsizei(levelBytes), bytes);
            else
                gl::glTexImage1D(target, L, GLint(internal), w_, 0, src.format, src.type, bytes);
            break;
        case TextureType::Texture1DArray:
            // The layer count goes in as the image height and is not halved from level to level,
            // unlike a real height.
            if (compressed)
                gl::glCompressedTexImage2D(target, L, internal, w_, layers, 0, GLsizei(levelBytes), bytes);
            else
                gl::glTexImage2D(target, L, GLint(internal), w_, layers, 0, src.format, src.type, bytes);
            break;
        case TextureType::Texture2D:
            if (compressed)
                gl::glCompressedTexImage2D(target, L, internal, w_, h_, 0, GLsizei(levelBytes), bytes);
            else
                gl::glTexImage2D(target, L, GLint(internal), w_, h_, 0, src.format, src.type, bytes);
            break;
        case TextureType::Texture2DArray:
        case TextureType::TextureCubeArray:
            // Layers are passed as the depth. For cube arrays GL counts single faces there, so the
            // layer count has to be a multiple of six.
            if (compressed)
                gl::glCompressedTexImage3D(target, L, internal, w_, h_, layers, 0, GLsizei(levelBytes), bytes);
            else
                gl::glTexImage3D(target, L, GLint(internal), w_, h_, layers, 0, src.format, src.type, bytes);
            break;
        case TextureType::Texture3D:
            if (compressed)
                gl::glCompressedTexImage3D(target, L, internal, w_, h_, d_, 0, GLsizei(levelBytes), bytes);
            else
                gl::glTexImage3D(target, L, GLint(internal), w_, h_, d_, 0, src.format, src.type, bytes);
            break;
        case TextureType::TextureCube:
            // The six cube targets have consecutive values starting at positive X, so face 2 is
            // positive Y. The data of a face starts `f * face` bytes into the level.
            for (std::uint32_t f = 0; f < n.layers; ++f) {
                const std::uint8_t* faceData = bytes ? bytes + f * face : nullptr;
                if (compressed)
                    gl::glCompressedTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, L, internal, w_, h_, 0,
                                               GLsizei(face), faceData);
                else
                    gl::glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, L, GLint(internal), w_, h_, 0, src.format,
                                     src.type, faceData);
            }
            break;
        default: return nullptr;
        }
        // With no data the pointer has to stay null for each level, since null is what tells GL to
        // allocate without reading.
        if (bytes)
            bytes += levelBytes;
    }
    // GL's default minifying filter uses mipmaps, which a single-level texture may not offer.
    // Nearest on both sides is a plain start; a sampler object bound with the texture overrides
    // it.
    gl::glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl::glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Runs last because GL derives the smaller levels from the base level uploaded above.
    if (generate)
        gl::glGenerateMipmap(target);
    return storage;
}

std::unique_ptr<TextureBase> BackendGL::CreateExternalTextureStorage(const TextureDesc& desc,
                                                                     std::uint64_t nativeTexture) {
    if (!IsRenderThread()) {
        YQ_LOG_ERROR("{}", kOwnerOnly);
        return nullptr;
    }
    // GL names are 32 bits wide, so a larger handle is refused instead of being cut: 4294967297
    // would otherwise turn into name 1, a different texture.
    if (nativeTexture == 0 || nativeTexture > std::numeric_limits<GLuint>::max()) {
        YQ_LOG_ERROR("AdoptExternalTexture: refusing to adopt GL texture name {}", nativeTexture);
        return nullptr;
    }
    if (!CheckTextureLayout(desc, false, nullptr, nullptr))
        return nullptr;
    // No GL call is made: the texture must already exist and match the description. The last
    // argument sets adopted textures apart from those created here, which pass false.
    return std::make_unique<TextureGL>(this, desc, "", GLuint(nativeTexture), false, true);
}

// Updates a box of one or more levels from client memory or from the bound unpack buffer. The
// checks, including the one that enough bytes are present, are finished before the first upload,
// so a write they refuse leaves the texture as it was.
bool BackendGL::WriteTexture(TextureBase* base, std::uint32_t level, const TextureRegion& r, PixelFormat format,
                             const void* data, std::uint64_t size, std::uint32_t flags, std::uint32_t levelCount) {
    // When reading from the unpack buffer, `data` is a byte offset in pointer form, so null is
    // valid there and means offset 0.
    const bool fromUnpack = (flags & kTextureWriteFromUnpackBuffer) != 0;
    if (!IsRenderThread() || !contextOpen_ || !base || base->GetBackend() != this || (!data && !fromUnpack))
        return false;
    auto& texture = static_cast<TextureGL&>(*base);
    const TextureDesc& n = texture.GetDescription();
    const PixelFormat dataFormat = format == PixelFormat::Unknown ? n.format : format;
    // Reads from the unpack buffer take only formats the texture holds as they are
    // (or the 32-bit float forms of its 16-bit float formats).
    const bool compatible = dataFormat == n.format ||
                            (n.format == PixelFormat::R16f && dataFormat == PixelFormat::R32f) ||
                            (n.format == PixelFormat::RGB16f && dataFormat == PixelFormat::RGB32f) ||
                            (n.format == PixelFormat::RGBA16f && dataFormat == PixelFormat::RGBA32f);
    if (fromUnpack && !compatible)
        return false;
    // The region is half-open and must hold at least one texel on each axis. Starts are not
    // negative and ends lie beyond them, which is what makes the later unsigned conversions of
    // starts and extents hold.
    if (n.mipLevels == 0 || r.x0 < 0 || r.y0 < 0 || r.z0 < 0 || r.x1 <= r.x0 || r.y1 <= r.y0 || r.z1 <= r.z0)
        return false;
    // With 5 levels, a request for level 3 and 4 levels writes levels 3 and 4. A base level past
    // the end is taken as the last level.
    const std::uint32_t baseLevel = std::min(level, n.mipLevels - 1);
    // Levels past the chain's end do not exist: the write stops at the last one.
    const std::uint32_t levels = std::min(levelCount, n.mipLevels - baseLevel);

    // The layer range and the box by texture type; a range outside the texture's
    // layers is refused, the box is clamped level by level.
    const bool arrayOf1D = n.type == TextureType::Texture1DArray;
    const bool layeredByZ = n.type == TextureType::Texture2DArray || n.type == TextureType::TextureCube ||
                            n.type == TextureType::TextureCubeArray;
    std::uint32_t firstLayer = 0, layerCount = 1;
    // A 1D array has its layers on the region's y axis, the other arrays and cubes on z. For types
    // without layers the range stays at one layer starting from 0.
    if (arrayOf1D) {
        firstLayer = std::uint32_t(r.y0);
        layerCount = std::uint32_t(r.y1 - r.y0);
    } else if (layeredByZ) {
        firstLayer = std::uint32_t(r.z0);
        layerCount = std::uint32_t(r.z1 - r.z0);
    }
    // Written as a subtraction so it cannot wrap: with 6 layers, starting at 4 leaves room for 2,
    // and 3 are refused.
    if (firstLayer >= n.layers || layerCount > n.layers - firstLayer)
        return false;
    // The axis that carried layers is reset to start 0 and extent 1, so that the box code below
    // neither halves nor clamps the layer range.
    const std::uint32_t starts[3] = {std::uint32_t(r.x0), arrayOf1D ? 0u : std::uint32_t(r.y0),
                                     layeredByZ ? 0u : std::uint32_t(r.z0)};
    const std::uint32_t extents[3] = {std::uint32_t(r.x1 - r.x0), arrayOf1D ? 1u : std::uint32_t(r.y1 - r.y0),
                                      layeredByZ ? 1u : std::uint32_t(r.z1 - r.z0)};

    const PixelFormatDescriptor& k = GetPixelFormatDescriptor(n.format);
    const PixelFormatDescriptor& d = GetPixelFormatDescriptor(dataFormat);
    // A format without a block size cannot be measured in bytes, so neither side may have one.
    if (k.bytesPerBlock == 0 || d.bytesPerBlock == 0)
        return false;
    const std::uint32_t textureBlock[3] = {k.blockWidth, k.blockHeight, k.blockDepth};
    const std::uint32_t dataBlock[3] = {d.blockWidth, d.blockHeight, d.blockDepth};

    // One level of the write: the box in whole blocks of the texture's format,
    // clamped to what the level holds from its start.
    struct LevelBox {
        // Texel position and size within the level, one entry for each of x, y and z. Layers are
        // kept outside the box.
        std::uint32_t offset[3] = {};
        std::uint32_t extent[3] = {};
        // `slice` is the size of one layer, face or depth slice in the data's format; `bytes`
        // covers the level across its slices and the written layers.
        std::uint64_t slice = 0, bytes = 0;
    };
    // `s` counts from the base level. The region is given in base-level texels, so it is shifted
    // by `s`, while the level sizes are shifted by the absolute level.
    const auto levelBox = [&](std::uint32_t s) {
        LevelBox b;
        const std::uint32_t L = baseLevel + s;
        const std::uint32_t sizes[3] = {LevelExtent(n.width, L), LevelExtent(n.height, L), LevelExtent(n.depth, L)};
        std::uint64_t blocks[3] = {};
        for (int axis = 0; axis < 3; ++axis) {
            const std::uint64_t kb = textureBlock[axis];
            // The start is rounded down to a block edge and the extent up to whole blocks. With
            // 4-texel blocks, start 8 and extent 6 become start 4 and extent 4 one level down: 6
            // halves to 3, which rounds up to one block.
            const std::uint64_t offset = (std::uint64_t(starts[axis]) >> s) / kb * kb;
            std::uint64_t extent = CeilDiv(std::max<std::uint64_t>(std::uint64_t(extents[axis]) >> s, 1), kb) * kb;
            // Clamping may leave an extent that is not a multiple of the block, which GL allows at
            // the level's edge: a level 2 texels wide with 4-texel blocks gets extent 2. A start
            // beyond the level gives 0.
            extent = offset >= sizes[axis] ? 0 : std::min<std::uint64_t>(extent, sizes[axis] - offset);
            b.offset[axis] = std::uint32_t(std::min<std::uint64_t>(offset, sizes[axis]));
            b.extent[axis] = std::uint32_t(extent);
            // At least one block counts on each axis. An extent of 2 over a block of 4 divides to
            // 0, yet its data still takes a whole block.
            blocks[axis] = std::max<std::uint64_t>(extent / dataBlock[axis], 1);
        }
        b.slice = blocks[0] * blocks[1] * d.bytesPerBlock;
        b.bytes = blocks[2] * layerCount * b.slice;
        return b;
    };

    // Every level's bytes must be there before anything reaches GL.
    std::uint64_t needed = 0;
    for (std::uint32_t s = 0; s < levels; ++s)
        needed += levelBox(s).bytes;
    // More bytes than needed are accepted and the surplus is ignored. Too few are refused here,
    // since GL would read past the end of client memory.
    if (size < needed)
        return false;

    const bool compressed = IsCompressedFormat(dataFormat);
    const PixelFormatGL& src = GetPixelFormatGL(dataFormat);
    // GL demands that a compressed sub-image names the format of the texture itself, so this comes
    // from the texture's description and not from the data format.
    const GLenum internal = GetPixelFormatGL(n.format).internalFormat;
    const GLenum target = texture.GetTarget();
    stateCache_.BindTexture(texture.GetTextureSlot(), texture.GetGLName());
    stateCache_.SetUnpackAlignment(1);
    const UploadCounting counting = UploadCounting::Texture(renderStats_, texture.GetDebugName());
    ScopedTimer timer(counting.NamedMs());
    // A client pointer advances by each level's bytes; an unpack-buffer offset
    // advances the same way, even from 0.
    std::uintptr_t cursor = reinterpret_cast<std::uintptr_t>(data);
    for (std::uint32_t s = 0; s < levels; ++s) {
        const LevelBox b = levelBox(s);
        const GLint L = GLint(baseLevel + s);
        const auto x = GLint(b.offset[0]), y = GLint(b.offset[1]), z = GLint(b.offset[2]);
        const auto w = GLsizei(b.extent[0]), h = GLsizei(b.extent[1]), dz = GLsizei(b.extent[2]);
        const auto* at = reinterpret_cast<const void*>(cursor);
        // For compressed data GL compares this size with the one it works out from the box and the
        // format, and rejects a mismatch. Uncompressed uploads do not use it.
        const auto imageSize = GLsizei(b.bytes);
        switch (n.type) {
        case TextureType::Texture1D:
            if (compressed)
                gl::glCompressedTexSubImage1D(target, L, x, w, internal, imageSize, at);
            else
                gl::glTexSubImage1D(target, L, x, w, src.format, src.type, at);
            break;
        case TextureType::Texture1DArray:
            if (compressed)
                gl::glCompressedTexSubImage2D(target, L, x, GLint(firstLayer), w, GLsizei(layerCount), internal,
                                              imageSize, at);
            else
                gl::glTexSubImage2D(target, L, x, GLint(firstLayer), w, GLsizei(layerCount), src.format, src.type,
                                    at);
            break;
        case TextureType::Texture2D:
            if (compressed)
                gl::glCompressedTexSubImage2D(target, L, x, y, w, h, internal, imageSize, at);
            else
                gl::glTexSubImage2D(target, L, x, y, w, h, src.format, src.type, at);
            break;
        case TextureType::Texture2DArray:
        case TextureType::TextureCubeArray:
            if (compressed)
                gl::glCompressedTexSubImage3D(target, L, x, y, GLint(firstLayer), w, h, GLsizei(layerCount), internal,
                                              imageSize, at);
            else
                gl::glTexSubImage3D(target, L, x, y, GLint(firstLayer), w, h, GLsizei(layerCount), src.format,
                                    src.type, at);
            break;
        case TextureType::Texture3D:
            if (compressed)
                gl::glCompressedTexSubImage3D(target, L, x, y, z, w, h, dz, internal, imageSize, at);
            else
                gl::glTexSubImage3D(target, L, x, y, z, w, h, dz, src.format, src.type, at);
            break;
        case TextureType::TextureCube:
            for (std::uint32_t f = 0; f < layerCount; ++f) {
                // Cube faces are uploaded one by one. Starting at layer 2 with 3 layers, faces 2,
                // 3 and 4 are written, while their data lies at slices 0, 1 and 2 from the cursor.
                const GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X + firstLayer + f;
                const auto* faceData = reinterpret_cast<const void*>(cursor + f * b.slice);
                if (compressed)
                    gl::glCompressedTexSubImage2D(face, L, x, y, w, h, internal, GLsizei(b.slice), faceData);
                else
                    gl::glTexSubImage2D(face, L, x, y, w, h, src.format, src.type, faceData);
            }
            break;
        default: return false;
        }
        // Moves past all layers and slices of the level, by the same amount that `needed` counted
        // for it, so the uploads stay within the size checked above.
        cursor += std::uintptr_t(b.bytes);
    }
    // The counted bytes are the base level's whole blocks of the box, once per level.
    std::uint64_t counted = 0;
    if (levels != 0) {
        // A statistic, not the sum of bytes read. A 64x64 box in 4x4 blocks of 8 bytes over 3
        // levels counts 16 * 16 * 8 * 3 = 6144, although the smaller levels took less.
        const LevelBox b = levelBox(0);
        counted = CeilDiv(b.extent[0], d.blockWidth) * CeilDiv(b.extent[1], d.blockHeight) * d.bytesPerBlock *
                  levels * std::uint64_t(std::max(1, r.z1 - r.z0));
    }
    ++drawStats_.textureWrites;
    drawStats_.textureUploadBytes += counted;
    uploadStatistics_.Get(texture.GetDebugName()).writes++;
    uploadStatistics_.Get(texture.GetDebugName()).bytes += counted;
    if (renderStats_) {
        ++renderStats_->textureWrites;
        renderStats_->textureUploadBytes += counted;
        counting.Add(counted);
    }
    return true;
}

// ---- staged uploads ----

bool BackendGL::BeginStagedUploads(const void* payload, std::uint64_t length) {
    // Sessions do not nest. One that is still open is closed first, even if the new one is then
    // refused by the checks below.
    if (stagingCurrent_ != 0)
        EndStagedUploads();
    // The length goes to GL as a signed size, so a larger value is refused instead of turning
    // negative.
    if (!IsRenderThread() || !contextOpen_ || !IsUploadStagingEnabled() || !payload || length == 0 ||
        length > std::uint64_t(std::numeric_limits<GLsizeiptr>::max()))
        return false;
    // Each session takes the next buffer of the ring, so frames in a row do not refill the one the
    // GPU may still be reading. Buffers are created on first use and stay in the ring afterwards.
    GLuint& slot = stagingRing_[stagingRingIndex_];
    stagingRingIndex_ = (stagingRingIndex_ + 1) % stagingRing_.size();
    bool created = false;
    if (slot == 0) {
        gl::glGenBuffers(1, &slot);
        if (slot == 0)
            return false;
        created = true;
    }
    stateCache_.BindBuffer(kBufferSlotCopyRead, slot);
    if (created)
        LabelObject(2, slot, "Upload Staging");
    // Giving the buffer a new store copies the payload into it and leaves commands from an earlier
    // round with the old store, so reusing a ring entry needs no fence.
    gl::glBufferData(GL_COPY_READ_BUFFER, GLsizeiptr(length), payload, GL_STREAM_DRAW);
    // A nonzero name is what marks a session as open for the copy and texture methods below.
    stagingCurrent_ = slot;
    stagingLength_ = length;
    // Only the pointer is kept. The caller's payload must stay alive and unchanged until the
    // session ends, because `CopyStagedToBuffer` reads index bytes from it.
    stagingPayload_ = static_cast<const std::uint8_t*>(payload);
    ++drawStats_.stagedUploadFrames;
    drawStats_.stagedUploadBytes += length;
    if (renderStats_) {
        ++renderStats_->stagedUploadFrames;
        renderStats_->stagedUploadBytes += length;
    }
    if (!stagingLogged_) {
        stagingLogged_ = true;
        YQ_LOG_INFO("RenderUploadStaging: first staged frame ({} bytes; buffer writes are GPU copies, texture "
                    "writes read the pixel unpack buffer)",
                    length);
    }
    return true;
}

// Does nothing without an open session. The staging buffer itself remains in the ring; only the
// session's state is cleared.
void BackendGL::EndStagedUploads() {
    if (stagingCurrent_ == 0)
        return;
    // While an unpack buffer is bound, GL takes texture data pointers as offsets into it. A
    // binding left over would break the next upload from client memory.
    stateCache_.BindBuffer(kBufferSlotPixelUnpack, 0);
    stagingCurrent_ = 0;
    stagingLength_ = 0;
    stagingPayload_ = nullptr;
}

// The staged counterpart of `WriteBuffer`: the bytes are already in the staging buffer and the GPU
// copies them. Needs an open session. Both ranges are checked by subtraction, so large offsets
// cannot wrap past the test.
bool BackendGL::CopyStagedToBuffer(BufferBase* base, std::uint64_t destinationOffset, std::uint64_t sourceOffset,
                                   std::uint64_t size) {
    if (stagingCurrent_ == 0 || !base || base->GetBackend() != this || size == 0)
        return false;
    auto& buffer = static_cast<BufferGL&>(*base);
    const std::uint64_t total = buffer.GetSizeInBytes();
    if (sourceOffset > stagingLength_ || size > stagingLength_ - sourceOffset || destinationOffset > total ||
        size > total - destinationOffset)
        return false;
    const UploadCounting counting =
        UploadCounting::Buffer(renderStats_, buffer.GetDebugName(), std::uint32_t(buffer.GetDescription().kind));
    {
        ScopedTimer timer(counting.NamedMs(), counting.KindMs());
        // The GPU now writes the destination. Without this note, a later `WriteBuffer` could find
        // a lasting mapping idle and write in place, and the queued copy would then land over the
        // newer bytes.
        NoteBufferUse(buffer, true);
        stateCache_.BindBuffer(kBufferSlotCopyRead, stagingCurrent_);
        stateCache_.BindBuffer(kBufferSlotCopyWrite, buffer.GetGLName());
        gl::glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, GLintptr(sourceOffset),
                                GLintptr(destinationOffset), GLsizeiptr(size));
    }
    // The payload is still in memory: index bytes reach the buffer's copy here,
    // exactly as on the direct path.
    if (IndexRangeTracker* t = buffer.GetIndexTracker())
        t->Write(destinationOffset, stagingPayload_ + sourceOffset, size);
    // A staged copy also counts as an ordinary buffer write, so the general totals cover both
    // routes and the staged counters show the share of this one.
    ++drawStats_.stagedBufferCopies;
    ++drawStats_.bufferWrites;
    drawStats_.bufferUploadBytes += size;
    UploadStatistics& stats = uploadStatistics_.Get(buffer.GetDebugName());
    stats.writes++;
    stats.bytes += size;
    stats.stagedBytes += size;
    if (renderStats_) {
        ++renderStats_->stagedBufferCopies;
        ++renderStats_->bufferWrites;
        renderStats_->bufferUploadBytes += size;
        counting.Add(size);
    }
    return true;
}

bool BackendGL::WriteTextureFromStaging(TextureBase* texture, std::uint32_t level, const TextureRegion& region,
                                        PixelFormat format, std::uint64_t offset, std::uint64_t size,
                                        std::uint32_t levelCount) {
    // An unknown format is refused here, although `WriteTexture` would replace it with the
    // texture's own.
    if (stagingCurrent_ == 0 || !texture || texture->GetBackend() != this || format == PixelFormat::Unknown ||
        size == 0)
        return false;
    // GL requires an unpack offset to be a multiple of the size of the component type. Multiples
    // of 8 satisfy this for components of 1, 2, 4 and 8 bytes, so offset 24 passes and 20 does
    // not.
    if (offset > stagingLength_ || size > stagingLength_ - offset || offset % 8 != 0)
        return false;
    stateCache_.BindBuffer(kBufferSlotPixelUnpack, stagingCurrent_);
    // The offset travels as a pointer value and the flag tells `WriteTexture` how to read it. That
    // method also checks that `size` covers the levels to be written.
    const bool written = WriteTexture(texture, level, region, format, reinterpret_cast<const void*>(std::uintptr_t(offset)),
                                      size, kTextureWriteFromUnpackBuffer, levelCount);
    // Unbound whether or not the write succeeded, so that later uploads from client memory do not
    // have their pointers read as offsets.
    stateCache_.BindBuffer(kBufferSlotPixelUnpack, 0);
    if (written)
        ++drawStats_.stagedTextureWrites;
    if (written && renderStats_)
        ++renderStats_->stagedTextureWrites;
    return written;
}

// Rebuilds the levels below the base from its current contents. GL stops at the maximum level set
// when the texture was created, so a texture made with a single level gains nothing from this
// call.
bool BackendGL::GenerateMipmaps(TextureBase* base) {
    if (!IsRenderThread() || !contextOpen_ || !base || base->GetBackend() != this)
        return false;
    auto& texture = static_cast<TextureGL&>(*base);
    stateCache_.BindTexture(texture.GetTextureSlot(), texture.GetGLName());
    gl::glGenerateMipmap(texture.GetTarget());
    return true;
}

// ---- samplers ----

std::unique_ptr<SamplerBase> BackendGL::CreateSamplerStorage(const SamplerParams& given) {
    // Works on a copy, so the storage keeps the parameters really in effect, including a replaced
    // wrap mode.
    SamplerParams p = given;
    // Without border support each border axis clamps to the edge instead. This comes before the
    // test for a border colour further down, which then finds no such axis and skips calls the
    // context could not take.
    if (!caps_.clampToBorder) {
        for (TextureWrap* w : {&p.wrappingModeS, &p.wrappingModeT, &p.wrappingModeR})
            if (*w == TextureWrap::ClampToBorder)
                *w = TextureWrap::ClampToEdge;
    }
    if (!IsRenderThread()) {
        YQ_LOG_ERROR("{}", kOwnerOnly);
        return nullptr;
    }
    if (!contextOpen_)
        return nullptr;
    GLuint s = 0;
    gl::glGenSamplers(1, &s);
    if (s == 0)
        return nullptr;
    gl::glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GLint(WrapGL(p.wrappingModeS)));
    gl::glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GLint(WrapGL(p.wrappingModeT)));
    gl::glSamplerParameteri(s, GL_TEXTURE_WRAP_R, GLint(WrapGL(p.wrappingModeR)));
    const auto [minFilter, magFilter] = FilterGL(p.filtering);
    gl::glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
    gl::glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, GLint(magFilter));
    // Set for this filter alone; the others keep GL's default of 1, which means no anisotropy.
    if (p.filtering == TextureFiltering::Anisotropic)
        gl::glSamplerParameterf(s, 0x84FE /* GL_TEXTURE_MAX_ANISOTROPY */, p.maxAnisotropy);
    // Without this, GL's default compare mode of none stays and a depth texture returns its stored
    // value instead of a comparison result.
    if (p.compareEnable) {
        gl::glSamplerParameteri(s, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        gl::glSamplerParameteri(s, GL_TEXTURE_COMPARE_FUNC, GLint(CompareGL(p.compareOp)));
    }
    const bool border = p.wrappingModeS == TextureWrap::ClampToBorder || p.wrappingModeT == TextureWrap::ClampToBorder ||
                        p.wrappingModeR == TextureWrap::ClampToBorder;
    // The colour is used only where an axis clamps to the border, so the other samplers skip these
    // calls.
    if (border) {
        constexpr GLuint kMax = 0xFFFFFFFFu;
        switch (p.borderColor) {
        case SamplerBorderColor::BlackTransparentInt: {
            // The integer colours go through the unsigned integer call, which stores them
            // unconverted for integer textures. The float call is for normalized and float
            // formats.
            const GLuint c[4] = {0, 0, 0, 0};
            gl::glSamplerParameterIuiv(s, GL_TEXTURE_BORDER_COLOR, c);
            break;
        }
        case SamplerBorderColor::BlackOpaqueInt: {
            const GLuint c[4] = {0, 0, 0, kMax};
            gl::glSamplerParameterIuiv(s, GL_TEXTURE_BORDER_COLOR, c);
            break;
        }
        case SamplerBorderColor::WhiteOpaqueInt: {
            const GLuint c[4] = {kMax, kMax, kMax, kMax};
            gl::glSamplerParameterIuiv(s, GL_TEXTURE_BORDER_COLOR, c);
            break;
        }
        case SamplerBorderColor::BlackOpaqueFloat: {
            const GLfloat c[4] = {0, 0, 0, 1};
            gl::glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, c);
            break;
        }
        case SamplerBorderColor::WhiteOpaqueFloat: {
            const GLfloat c[4] = {1, 1, 1, 1};
            gl::glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, c);
            break;
        }
        // The remaining values give transparent black, which is also GL's own default.
        default: {
            const GLfloat c[4] = {0, 0, 0, 0};
            gl::glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, c);
            break;
        }
        }
    }
    return std::make_unique<SamplerGL>(this, p, s);
}

// ---- shaders and pipelines ----

std::unique_ptr<ShaderBase> BackendGL::CreateShaderStorage(const ShaderRecord& record) {
    // Returns a shader whose compile may still be running. With parallel compiling the status is
    // not asked for here, so a non-null result does not yet mean the source compiled.
    if (!IsRenderThread()) {
        YQ_LOG_ERROR("{}", kOwnerOnly);
        return nullptr;
    }
    // GL takes string lengths as signed 32-bit values, so a source of 2 GiB or more could not be
    // described.
    if (!contextOpen_ || record.source.empty() || record.source.size() >= (std::size_t(1) << 31))
        return nullptr;
    const GLenum type = GetShaderStageGL(record.stage);
    if (type == 0) {
        // Out-of-range stages would share one placeholder name, so the message tells the count
        // value apart from an unknown one.
        YQ_LOG_ERROR("shader type '{}' not supported", GetShaderTypeName(record.stage) == "MAX_ENUM"
                                                            ? std::string_view(record.stage == ShaderType::Count ? "Count" : "Unknown")
                                                            : GetShaderTypeName(record.stage));
        return nullptr;
    }
    const ShaderPreambleOptions options = GetShaderPreambleOptions();
    const std::string_view stageName = GetShaderTypeName(record.stage);
    // In debug runs on desktop GL the source is also checked against two GLES language versions. A
    // failure is only logged: the shader is still compiled for the running context.
    if (!gles_ && features_.debugLevel > 0 && glslangReady_) {
        for (const auto& [version, label] : {std::pair{"#version 300 es\n", "300"}, std::pair{"#version 320 es\n", "320"}}) {
            // The version line comes first because GLSL demands it before anything else, and the
            // defines come before the shared text and the source, which can then test them.
            const std::string_view strings[] = {version,
                                                "\n",
                                                "#define YQ_SHADER_GLES\n",
                                                ShaderStageDefine(record.stage),
                                                options.clampToBorder ? "#define YQ_FEATURE_CLAMP_TO_BORDER 1\n"
                                                                      : "#define YQ_FEATURE_CLAMP_TO_BORDER 0\n",
                                                options.sharedText,
                                                record.source};
            std::string log;
            if (!ValidateShader(log, record.stage, strings))
                YQ_LOG_ERROR("Failed to validate {} shader {} for gles lang {}: '{}'", stageName, record.name, label,
                             log);
        }
    }
    const GLuint shader = gl::glCreateShader(type);
    if (shader == 0)
        return nullptr;
    LabelObject(0, shader, record.name);
    const auto strings = BuildShaderSourceStrings(options, record.stage, record.source);
    // The arrays hold nine entries and all nine are passed to GL, so the preamble builder must not
    // return more than that. An entry left unfilled has length 0 and adds nothing.
    std::array<const GLchar*, 9> texts{};
    std::array<GLint, 9> lengths{};
    for (std::size_t i = 0; i < strings.size(); ++i) {
        texts[i] = strings[i].data();
        lengths[i] = GLint(strings[i].size());
    }
    // Explicit lengths are passed, so the pieces are joined as they are and need no terminators.
    gl::glShaderSource(shader, GLsizei(texts.size()), texts.data(), lengths.data());
    gl::glCompileShader(shader);
    // Asking for the status waits for the compile to finish, which would undo compiling in
    // parallel. In that mode the outcome is seen later, through the program cache.
    if (!parallelShaderCompile_) {
        GLint status = GL_FALSE;
        gl::glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
        if (status != GL_TRUE) {
            GLint length = 0;
            gl::glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
            // The reported length is kept between 1 and 1048576, so the buffer is never empty and
            // a wild value from a driver cannot ask for a huge allocation.
            length = std::clamp(length, 1, 1 << 20);
            std::string log(std::size_t(length), '\0');
            GLsizei written = 0;
            gl::glGetShaderInfoLog(shader, length, &written, log.data());
            // The count written leaves out the terminator, so trimming to it removes the zero
            // bytes at the end of the log.
            log.resize(std::size_t(std::clamp<GLsizei>(written, 0, length)));
            // No storage object owns the name yet, so it is deleted by hand before the failure is
            // reported.
            gl::glDeleteShader(shader);
            YQ_LOG_ERROR("Failed to compile {} shader {}: '{}'", stageName, record.name, log);
            RecordShaderError(record.name, stageName, log);
            return nullptr;
        }
    }
    return std::make_unique<ShaderGL>(this, record.stage, record.name, shader);
}

namespace {

// The checks a program's reflection passes before a pipeline keeps it.
bool ValidBindingLayout(const ShaderProgramGL& p) {
    // Upper limits on the reflected layout: more than 512 uniforms or 64 blocks and the pipeline
    // is refused.
    if (p.uniforms.size() > 512 || p.blocks.size() > 64)
        return false;
    for (const ProgramUniform& u : p.uniforms)
        if (u.name.empty() || u.arraySize < 1 || u.dataType == GfxShaderResourceType::Unknown)
            return false;
    for (const ProgramUniformBlock& b : p.blocks) {
        // A block lists its members as positions in the program's uniform list, so it cannot have
        // more members than that list has entries.
        if (b.dataSize == 0 || b.members.size() > p.uniforms.size())
            return false;
        // The index is tested before it is used, and the member must start inside its block: in a
        // block of 64 bytes, offset 60 passes and offset 64 does not.
        for (std::int32_t m : b.members)
            if (m < 0 || std::size_t(m) >= p.uniforms.size() || p.uniforms[std::size_t(m)].blockOffset >= b.dataSize)
                return false;
    }
    return true;
}

} // namespace

// Resolves the record's shaders and target, gets a linked program from the cache, checks its
// reflection and wraps it in a pipeline. Except for a failed program, failures return null without
// a message from here.
std::unique_ptr<PipelineBase> BackendGL::CreatePipelineStorage(const PipelineRecord& record) {
    if (!IsRenderThread() || !contextOpen_ || record.shaders.size() != kPipelineShaderSlots)
        return nullptr;
    const PipelineDesc& desc = record.desc;
    std::array<ShaderGL*, 5> shaders{};
    for (std::size_t i = 0; i < kPipelineShaderSlots; ++i) {
        const ResourceHandle& h = record.shaders[i];
        const std::uint64_t id = h.GetId();
        // The record holds the handles and the description the ids, and the two must agree slot by
        // slot. An id of 0 in both means the stage is not used and leaves a null entry.
        if (id != desc.shaderIds[i])
            return nullptr;
        if (id == 0)
            continue;
        if (!IsValidResourceId(id))
            return nullptr;
        ShaderBase* s = GetShaderStorage(h);
        if (!s || s->GetBackend() != this)
            return nullptr;
        shaders[i] = static_cast<ShaderGL*>(s);
    }
    RenderTargetBase* target = nullptr;
    // The target's handle must agree with the description as well. An id of 0 means the pipeline
    // names no render target, and the pointer stays null.
    if (record.target.GetId() != desc.renderTargetId)
        return nullptr;
    if (desc.renderTargetId != 0) {
        if (!IsValidResourceId(desc.renderTargetId))
            return nullptr;
        target = GetRenderTargetStorage(record.target);
        if (!target || target->GetBackend() != this)
            return nullptr;
    }
    // A vertex stream that is declared must have at least one element; a pipeline with no streams
    // at all passes.
    for (const VertexStreamLayout& l : desc.vertexLayouts)
        if (l.elements.empty())
            return nullptr;
    // The cache returns an existing program for these shaders if it has one, such as one that
    // `QueryPipelineCompileStatus` asked for earlier. The returned reference is handed on to the
    // pipeline below.
    ProgramReference program = programCache_->GetOrCreateProgram(shaders, record.name);
    if (!program.IsValid() || !programCache_->RequireProgram(*program.program)) {
        YQ_LOG_ERROR("Failed to create shader program for pipeline {}", record.name);
        return nullptr;
    }
    if (!ValidBindingLayout(*program.program))
        return nullptr;
    PipelineDesc copy = desc;
    copy.name = record.name;
    // A fullscreen pass takes its record's render state, and its program must
    // match the record's textures and values.
    FullscreenPassRecord pass;
    if (copy.fullscreenKind != 0) {
        pass = BuildFullscreenPassRecord(copy.fullscreenKind);
        ApplyFullscreenPassState(pass, copy);
    }
    // Read out before the reference is moved into the pipeline, because `program` must not be used
    // after that. The pointer stays usable as the pipeline now holds the reference.
    const ShaderProgramGL* reflected = program.program;
    std::array<ShaderBase*, 5> bases{};
    for (std::size_t i = 0; i < bases.size(); ++i)
        bases[i] = shaders[i];
    auto storage = std::make_unique<PipelineGL>(this, copy, bases, target, record.name, std::move(program));
    if (copy.fullscreenKind != 0) {
        // The binder is made from the reflected program and the pass record. If the two do not
        // fit, no binder comes back and the pipeline built just above is dropped.
        std::unique_ptr<SampledPipelineBinder> binder = draw_bridge::PrepareSampledPipelineGL(*this, reflected, pass);
        if (!binder)
            return nullptr;
        storage->SetSampledBinder(std::move(binder));
    }
    return storage;
}

// Answers without waiting and never reports an error. Asking is not passive: it gets the program
// from the cache, which creates it if it is not there yet. Contexts without parallel compiling
// answer 0.
std::uint32_t BackendGL::QueryPipelineCompileStatus(const PipelineRecord& record) {
    if (!parallelShaderCompile_ || record.shaders.size() != kPipelineShaderSlots)
        return 0;
    std::array<ShaderGL*, 5> shaders{};
    // A shader that is missing or belongs to another back end just leaves its slot empty here; the
    // strict checks are in `CreatePipelineStorage`.
    for (std::size_t i = 0; i < kPipelineShaderSlots; ++i)
        if (ShaderBase* s = GetShaderStorage(record.shaders[i]); s && s->GetBackend() == this)
            shaders[i] = static_cast<ShaderGL*>(s);
    ProgramReference program = programCache_->GetOrCreateProgram(shaders, record.name);
    if (!program.IsValid())
        return 0;
    const std::int32_t status = programCache_->PollProgram(*program.program);
    // Renumbers the cache's answer: its 0 becomes 1, its 2 stays 2, and other values become 0, the
    // same answer as for a program that could not be obtained.
    return status == 0 ? 1u : status == 2 ? 2u : 0u;
}

// A negative count, or no cache at all, is reported as 0.
std::uint32_t BackendGL::GetCompilingProgramCount() {
    return programCache_ ? std::uint32_t(std::max(programCache_->GetPendingCount(), 0)) : 0u;
}

// Returns a number of items rather than a yes or no: 2 queued jobs, 1 compiling program and a
// pending replay frame give 4.
std::uint32_t BackendGL::HasPendingWork() {
    // Present fences are left out: the frame just presented always has one, and a
    // GPU that runs a frame behind would never look idle. Readbacks are the caller's.
    const std::size_t queued = GetQueuedCount();
    const std::uint64_t total = std::uint64_t(queued) + GetCompilingProgramCount() +
                                ((frameReplay_ && frameReplay_->IsFramePending()) ? 1u : 0u);
    // The sum is made in 64 bits and capped, so a very large total cannot wrap round to 0 and look
    // idle.
    return std::uint32_t(std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));
}

// ---- render targets ----

namespace {

// Attaches one view of a texture to the bound framebuffer.
void AttachView(GLenum attachment, const TextureGL& t, std::uint32_t level, std::optional<std::uint32_t> layer) {
    // Acts on the framebuffer bound to GL_FRAMEBUFFER, so the caller binds its own first. Without
    // a layer, cubes, arrays and 3D textures are attached whole, with their layers selectable
    // while drawing.
    const GLuint name = t.GetGLName();
    const GLint L = GLint(level);
    switch (t.GetDescription().type) {
    // For 1D and 2D textures the layer is ignored, since they have just one image per level.
    case TextureType::Texture1D: gl::glFramebufferTexture1D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_1D, name, L); return;
    case TextureType::Texture2D: gl::glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, name, L); return;
    case TextureType::TextureCube:
        if (layer) {
            // The face targets are consecutive, so a layer of 4 on a cube selects positive Z.
            gl::glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_CUBE_MAP_POSITIVE_X + *layer, name, L);
            return;
        }
        break;
    default:
        if (layer) {
            gl::glFramebufferTextureLayer(GL_FRAMEBUFFER, attachment, name, L, GLint(*layer));
            return;
        }
        break;
    }
    gl::glFramebufferTexture(GL_FRAMEBUFFER, attachment, name, L);
}

// A 3D texture loses slices from level to level: a depth of 8 leaves 2 at level 2. Other types
// keep their layer count at each level, and a count of 0 is read as 1.
std::uint32_t ViewLayerCount(const TextureDesc& d, std::uint32_t level) {
    if (d.type == TextureType::Texture3D)
        return level > 31 ? 0u : std::max(1u, d.depth >> level);
    return std::max(1u, d.layers);
}

} // namespace

std::unique_ptr<RenderTargetBase> BackendGL::CreateRenderTargetStorage(const RenderTargetDesc& desc,
                                                                       std::span<TextureBase* const> textures,
                                                                       std::string_view name) {
    // With no layers and no levels given, each texture is attached at level 0, and types with
    // layers are attached whole.
    return CreateRenderTargetStorage(desc, textures, name, {}, false, {});
}

std::unique_ptr<RenderTargetBase> BackendGL::CreateMultiviewRenderTargetStorage(const RenderTargetDesc& desc,
                                                                                std::span<TextureBase* const> textures,
                                                                                std::string_view name) {
    // The same as the plain form, but the layers of each texture become the views of a multiview
    // framebuffer.
    return CreateRenderTargetStorage(desc, textures, name, {}, true, {});
}

std::unique_ptr<RenderTargetBase> BackendGL::CreateRenderTargetStorage(const RenderTargetDesc& desc,
                                                                       std::span<TextureBase* const> textures,
                                                                       std::string_view name,
                                                                       std::span<const std::uint32_t> layers,
                                                                       bool multiview,
                                                                       std::span<const std::uint32_t> levels) {
    if (!IsRenderThread()) {
        YQ_LOG_ERROR("{}", kOwnerOnly);
        return nullptr;
    }
    // At least one attachment bit must be set and none outside the known ones. Multiview takes the
    // full layer range, so it cannot be combined with explicit layers.
    if (!contextOpen_ || desc.width == 0 || desc.height == 0 || (desc.attachments & kRTAttachmentAll) == 0 ||
        (desc.attachments & ~kRTAttachmentAll) != 0 || (multiview && !layers.empty()))
        return nullptr;
    std::vector<std::uint64_t> bits;
    // Takes the set bits one by one from the lowest: a mask of binary 1010 gives 0010 and then
    // 1000. This fixes the order of the input, as `textures[i]` belongs to the i-th lowest
    // attachment bit.
    for (std::uint64_t mask = desc.attachments; mask != 0; mask &= mask - 1)
        bits.push_back(mask & (~mask + 1));
    // Explicit layers and levels, when given, name one per attachment.
    if (textures.size() < bits.size() || (!layers.empty() && layers.size() < bits.size()) ||
        (!levels.empty() && levels.size() < bits.size()))
        return nullptr;
    // Multiview attachment exists only as an extension, so its entry point may be null.
    if (multiview && !gl::glFramebufferTextureMultiviewOVR)
        return nullptr;
    // All inputs are checked before the framebuffer is generated, so a bad attachment leaves
    // nothing behind in GL.
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (!textures[i] || textures[i]->GetBackend() != this || textures[i]->GetDescription().mipLevels == 0)
            return nullptr;
        const TextureDesc& d = textures[i]->GetDescription();
        const std::uint32_t level = levels.empty() ? 0 : levels[i];
        if (level >= d.mipLevels || level > 31)
            return nullptr;
        if (!layers.empty() && layers[i] >= ViewLayerCount(d, level))
            return nullptr;
    }
    GLuint fbo = 0;
    gl::glGenFramebuffers(1, &fbo);
    if (fbo == 0)
        return nullptr;
    // The storage takes ownership of the framebuffer name and only as many textures as there are
    // bits; surplus ones are ignored.
    auto target = std::make_unique<RenderTargetGL>(this, desc, name, textures.first(bits.size()), fbo);
    // Bound for reading and drawing together because the attach calls below address
    // GL_FRAMEBUFFER.
    stateCache_.BindFramebuffer(kFramebufferBoth, fbo);
    LabelObject(4, fbo, name);
    std::vector<AttachmentEntry>& entries = target->Attachments();
    for (std::size_t i = 0; i < bits.size() && i < entries.size(); ++i) {
        const auto& t = static_cast<const TextureGL&>(*textures[i]);
        const TextureType type = t.GetDescription().type;
        const std::uint32_t level = levels.empty() ? 0 : levels[i];
        const std::uint32_t layerCount = ViewLayerCount(t.GetDescription(), level);
        // An attachment counts as layered if the whole texture is attached: with multiview, or
        // when no layer is named and the type can have several. A 2D array of 4 layers then
        // records 4; with an explicit layer it records 1.
        const bool layered =
            multiview || (layers.empty() && type != TextureType::Texture1D && type != TextureType::Texture2D);
        entries[i].level = level;
        entries[i].layer = layers.empty() ? 0 : layers[i];
        entries[i].layered = layered;
        entries[i].multiview = multiview;
        entries[i].layerCount = layered ? layerCount : 1;
        const GLenum point = GetAttachmentPointGL(bits[i]);
        if (multiview)
            gl::glFramebufferTextureMultiviewOVR(GL_FRAMEBUFFER, point, t.GetGLName(), GLint(level), 0,
                                                 GLsizei(layerCount));
        else
            AttachView(point, t, level, layers.empty() ? std::nullopt : std::optional<std::uint32_t>(layers[i]));
    }
    // The map lets `FindRenderTargetByFramebuffer` get from a GL name back to its target. It holds
    // a plain pointer, which `DestroyRenderTargetStorage` removes together with the framebuffer.
    framebufferMap_[fbo] = target.get();
    return target;
}

// Builds a framebuffer from single views, each naming an attachment, a level and one layer. Unlike
// the descriptor form, the views may come in any order, and formats and sizes are checked here.
std::unique_ptr<RenderTargetBase> BackendGL::CreateRenderTargetViewsStorage(const RenderTargetViewsRecord& views) {
    if (!IsRenderThread() || !contextOpen_ || views.width == 0 || views.height == 0 || views.entries.empty() ||
        views.entries.size() != views.textures.size())
        return nullptr;
    // One accepted view, kept together with its attachment bit so that the views can be sorted as
    // a whole.
    struct View {
        std::uint64_t bit;
        TextureGL* texture;
        std::uint32_t level, layer;
    };
    std::vector<View> list;
    std::uint64_t used = 0;
    for (std::size_t i = 0; i < views.entries.size(); ++i) {
        const AttachmentDesc& v = views.entries[i];
        const std::uint64_t bit = v.attachment;
        // The bit must be one single known attachment that no earlier view has taken. Clearing the
        // lowest set bit leaves 0 only for a single bit: 4 passes, 6 leaves 4 and is refused.
        if (bit == 0 || (bit & (bit - 1)) != 0 || (bit & kRTAttachmentAll) == 0 || (used & bit) != 0)
            return nullptr;
        used |= bit;
        const ResourceHandle& h = views.textures[i];
        if (!IsValidResourceId(h.GetId()) || !h.IsValid())
            return nullptr;
        TextureBase* base = GetTextureStorage(h);
        if (!base || base->GetBackend() != this)
            return nullptr;
        auto* t = static_cast<TextureGL*>(base);
        const TextureDesc& d = t->GetDescription();
        // A cube has six faces to choose from, whatever layer count its description carries.
        const std::uint32_t layers = d.type == TextureType::TextureCube ? 6u : ViewLayerCount(d, v.mipLevel);
        if (v.mipLevel >= d.mipLevels || v.mipLevel >= 32 || v.layer >= layers)
            return nullptr;
        // The chosen level must have exactly the target's size: for a 256x256 target, level 1 of a
        // 512x512 texture fits and level 0 does not.
        if (LevelExtent(d.width, v.mipLevel) != views.width || LevelExtent(d.height, v.mipLevel) != views.height)
            return nullptr;
        const bool depth = IsDepthFormat(d.format);
        const bool stencil = d.format == PixelFormat::Depth24Stencil8 || d.format == PixelFormat::Depth32Stencil8X24;
        // The combined point needs a format with stencil, the depth point needs depth without
        // stencil, and colour points refuse depth formats.
        if (bit == RTAttachmentDepthAndStencil ? !stencil : bit == RTAttachmentDepth ? (!depth || stencil) : depth)
            return nullptr;
        list.push_back({bit, t, v.mipLevel, v.layer});
    }
    // The two depth points exclude each other, since both would supply the framebuffer's depth.
    if ((used & RTAttachmentDepth) && (used & RTAttachmentDepthAndStencil))
        return nullptr;
    // Puts the textures in ascending order of their bits, the same order in which the descriptor
    // form hands them to the render target. The loop below relies on entry `i` and view `i`
    // meaning the same attachment.
    std::sort(list.begin(), list.end(), [](const View& a, const View& b) { return a.bit < b.bit; });
    std::vector<TextureBase*> storages;
    for (const View& v : list)
        storages.push_back(v.texture);
    GLuint fbo = 0;
    gl::glGenFramebuffers(1, &fbo);
    if (fbo == 0)
        return nullptr;
    RenderTargetDesc desc{views.width, views.height, 1, 0, used};
    auto target = std::make_unique<RenderTargetGL>(this, desc, views.name, storages, fbo);
    stateCache_.BindFramebuffer(kFramebufferBoth, fbo);
    LabelObject(4, fbo, views.name);
    std::vector<AttachmentEntry>& entries = target->Attachments();
    for (std::size_t i = 0; i < list.size() && i < entries.size(); ++i) {
        entries[i].level = list[i].level;
        entries[i].layer = list[i].layer;
        entries[i].layerCount = 1;
        entries[i].layered = false;
        const TextureType type = list[i].texture->GetDescription().type;
        // These two types have no layer to choose, so they are attached without one; the others
        // get exactly the layer the view named.
        const bool plain = type == TextureType::Texture1D || type == TextureType::Texture2D;
        AttachView(GetAttachmentPointGL(list[i].bit), *list[i].texture, list[i].level,
                   plain ? std::nullopt : std::optional<std::uint32_t>(list[i].layer));
    }
    framebufferMap_[fbo] = target.get();
    return target;
}

// Directs colour output to a single attachment. The draw framebuffer must already be bound,
// because glDrawBuffer changes the bound one. GL keeps this setting per framebuffer, so the last
// mask is remembered in each target and separately for the window, and a repeated call costs
// nothing.
std::uint32_t BackendGL::SelectColorDrawBuffer(RenderTargetGL* target, std::uint32_t index) {
    const std::uint64_t bit = RTAttachmentColor0 << index;
    if (target) {
        if (target->GetDrawBufferMask() != bit) {
            gl::glDrawBuffer(GL_COLOR_ATTACHMENT0 + index);
            target->SetDrawBufferMask(bit);
        }
    } else if (defaultDrawBuffers_ != bit) {
        // The default framebuffer can itself be a framebuffer object, which has attachment points;
        // only name 0 has a back buffer.
        gl::glDrawBuffer(defaultFramebuffer_ != 0 ? GL_COLOR_ATTACHMENT0 : GL_BACK);
        defaultDrawBuffers_ = bit;
    }
    return index;
}

// Enables a set of colour attachments for drawing on the bound framebuffer. Shader output `i`
// keeps going to attachment `i`, since a gap is filled with GL_NONE instead of closing the list
// up.
void BackendGL::SetDrawBuffers(RenderTargetGL* target, std::uint64_t colorMask) {
    if (target) {
        if (target->GetDrawBufferMask() == colorMask)
            return;
        const std::uint64_t attached = target->GetDescription().attachments;
        GLenum buffers[4];
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::uint64_t bit = RTAttachmentColor0 << i;
            // An attachment must be both requested and present. With colours 0 and 1 attached and
            // 0 and 2 requested, the list is attachment 0 followed by three times GL_NONE.
            buffers[i] = (attached & colorMask & bit) ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
        }
        gl::glDrawBuffers(4, buffers);
        // The requested mask is stored, not the reduced one, because the early return compares
        // against requests. Attachments missing from the target would otherwise cause a GL call
        // each time.
        target->SetDrawBufferMask(colorMask);
        return;
    }
    if (defaultDrawBuffers_ == colorMask)
        return;
    // The window has one colour output at most, so bits for further colours have no effect here.
    const bool color = (colorMask & RTAttachmentColor0) && (defaultAttachments_ & RTAttachmentColor0);
    gl::glDrawBuffer(color ? (defaultFramebuffer_ != 0 ? GL_COLOR_ATTACHMENT0 : GL_BACK) : GL_NONE);
    defaultDrawBuffers_ = colorMask;
}

// Copies the requested attachments that both sides have. A null target on either side stands for
// the default framebuffer. The source and destination rectangles may differ in size, in which case
// the image is scaled.
bool BackendGL::BlitRenderTarget(RenderTargetBase* sourceBase, RenderTargetBase* destinationBase, const RectI& from,
                                 const RectI& to, std::uint64_t attachments) {
    if (!IsRenderThread() || !contextOpen_)
        return false;
    auto* source = static_cast<RenderTargetGL*>(sourceBase);
    auto* destination = static_cast<RenderTargetGL*>(destinationBase);
    if ((source && source->GetBackend() != this) || (destination && destination->GetBackend() != this))
        return false;
    if (renderStats_)
        ++renderStats_->targetBlits;
    const std::uint64_t srcFlags = source ? source->GetDescription().attachments : defaultAttachments_;
    const std::uint64_t dstFlags = destination ? destination->GetDescription().attachments : defaultAttachments_;
    const GLuint srcFbo = source ? source->GetFramebuffer() : defaultFramebuffer_;
    const GLuint dstFbo = destination ? destination->GetFramebuffer() : defaultFramebuffer_;
    // The scissor rectangle would cut a blit. The setter returns the earlier state, which is put
    // back at the end.
    const bool scissor = stateCache_.SetScissorTest(false);
    stateCache_.BindFramebuffer(kFramebufferRead, srcFbo);
    stateCache_.BindFramebuffer(kFramebufferDraw, dstFbo);
    if (features_.debugLevel >= 4) {
        if ((srcFlags & attachments) != attachments)
            YQ_LOG_WARN("Source render target ({}) does not have all the attachments specified in the blit operation "
                        "({}). Additional attachment flags will be ignored.",
                        srcFlags, attachments);
        if ((dstFlags & attachments) != attachments)
            YQ_LOG_WARN("Destination render target ({}) does not have all the attachments specified in the blit "
                        "operation ({}). Additional attachment flags will be ignored.",
                        dstFlags, attachments);
    }
    // Attachments missing on either side drop out silently; only a high debug level reports them
    // above.
    const std::uint64_t mask = attachments & srcFlags & dstFlags;
    GLbitfield depthMask = 0;
    if (mask & RTAttachmentDepthAndStencil)
        depthMask = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    else if (mask & RTAttachmentDepth)
        depthMask = GL_DEPTH_BUFFER_BIT;
    const auto blit = [&](GLbitfield bits, GLenum filter) {
        gl::glBlitFramebuffer(from.x, from.y, from.x + from.width, from.y + from.height, to.x, to.y, to.x + to.width,
                              to.y + to.height, bits, filter);
    };
    // Depth and stencil are blitted apart from colour because GL accepts nearest filtering alone
    // for them.
    if (depthMask)
        blit(depthMask, GL_NEAREST);
    // A blit reads from one colour attachment, so each colour needs its own read buffer, draw
    // buffer and blit. Colour `i` goes to colour `i` of a destination target, or to the window's
    // single output.
    for (std::uint32_t i = 0; i < 4; ++i) {
        if (!(mask & (RTAttachmentColor0 << i)))
            continue;
        gl::glReadBuffer(srcFbo == 0 ? GL_BACK : GL_COLOR_ATTACHMENT0 + i);
        if (destination) {
            SelectColorDrawBuffer(destination, i);
        } else {
            SelectColorDrawBuffer(nullptr, 0);
        }
        // Linear filtering smooths a scaled copy; `BlitRenderTargetColor` is the variant that
        // keeps exact texels.
        blit(GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    stateCache_.SetScissorTest(scissor);
    return true;
}

// Clears the requested attachments that the target has; a null target means the default
// framebuffer. Depth, stencil and the first colour share one glClear, and further colours get one
// each because their clear values may differ.
bool BackendGL::ClearRenderTarget(RenderTargetBase* base, std::uint64_t attachments, const ClearValues& values) {
    if (!IsRenderThread() || !contextOpen_)
        return false;
    auto* target = static_cast<RenderTargetGL*>(base);
    if (target && target->GetBackend() != this)
        return false;
    if (renderStats_)
        ++renderStats_->targetClears;
    // glClear is limited by the scissor rectangle, so the test is off during the clears and
    // restored afterwards.
    const bool scissor = stateCache_.SetScissorTest(false);
    stateCache_.BindFramebuffer(kFramebufferDraw, target ? target->GetFramebuffer() : defaultFramebuffer_);
    const std::uint64_t flags = attachments & (target ? target->GetDescription().attachments : defaultAttachments_);
    GLbitfield mask = 0;
    if (flags & RTAttachmentDepthAndStencil) {
        stateCache_.SetClearDepth(values.depth);
        stateCache_.SetClearStencil(GLint(values.stencil));
        mask |= GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    } else if (flags & RTAttachmentDepth) {
        stateCache_.SetClearDepth(values.depth);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    std::vector<std::uint32_t> colors;
    for (std::uint32_t i = 0; i < 4; ++i)
        if (flags & (RTAttachmentColor0 << i))
            colors.push_back(i);
    if (!colors.empty()) {
        // The window has only output 0, so it uses the first colour value. A target starts with
        // its lowest requested colour attachment.
        const std::uint32_t first = target ? colors.front() : 0;
        SelectColorDrawBuffer(target, first);
        const std::array<float, 4>& c = values.colors[first];
        stateCache_.SetClearColor(c[0], c[1], c[2], c[3]);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    // glClear obeys the write masks. A mask left closed by an earlier draw would make the clear do
    // nothing, so those of the cleared planes are opened. They are not put back here, but the
    // change goes through the state cache, which knows of it.
    if (mask & GL_DEPTH_BUFFER_BIT)
        stateCache_.SetDepthMask(true);
    if (mask & GL_STENCIL_BUFFER_BIT) {
        stateCache_.SetStencilWriteMask(StencilFace::Front, 255);
        stateCache_.SetStencilWriteMask(StencilFace::Back, 255);
    }
    if (mask & GL_COLOR_BUFFER_BIT)
        stateCache_.SetColorMask(true, true, true, true);
    if (mask)
        gl::glClear(mask);
    // With colours 0 and 2 requested, the first glClear covered colour 0 and this loop clears
    // colour 2 with `values.colors[2]`.
    for (std::size_t k = 1; k < colors.size() && target; ++k) {
        SelectColorDrawBuffer(target, colors[k]);
        const std::array<float, 4>& c = values.colors[colors[k]];
        stateCache_.SetClearColor(c[0], c[1], c[2], c[3]);
        gl::glClear(GL_COLOR_BUFFER_BIT);
    }
    stateCache_.SetScissorTest(scissor);
    return true;
}

// Clears colour attachment 0 and nothing else, and refuses null instead of taking it as the
// window. The colour is passed directly, so GL's clear colour stays as it is.
bool BackendGL::ClearRenderTargetColor(RenderTargetBase* base, const std::array<float, 4>& color) {
    if (!base || !IsRenderThread() || !contextOpen_ || base->GetBackend() != this)
        return false;
    auto* target = static_cast<RenderTargetGL*>(base);
    stateCache_.BindFramebuffer(kFramebufferDraw, target->GetFramebuffer());
    // The index in glClearBufferfv counts draw buffers, not attachments, so attachment 0 is first
    // made the sole draw buffer.
    SelectColorDrawBuffer(target, 0);
    const bool scissor = stateCache_.SetScissorTest(false);
    stateCache_.SetColorMask(true, true, true, true);
    gl::glClearBufferfv(GL_COLOR, 0, color.data());
    stateCache_.SetScissorTest(scissor);
    return true;
}

// Clears depth alone and leaves stencil untouched, even when the attachment holds both. The depth
// mask has to be open because it applies to this call as well.
bool BackendGL::ClearRenderTargetDepth(RenderTargetBase* base, float depth) {
    if (!base || !IsRenderThread() || !contextOpen_ || base->GetBackend() != this)
        return false;
    auto* target = static_cast<RenderTargetGL*>(base);
    const bool scissor = stateCache_.SetScissorTest(false);
    stateCache_.SetDepthMask(true);
    stateCache_.BindFramebuffer(kFramebufferDraw, target->GetFramebuffer());
    gl::glClearBufferfv(GL_DEPTH, 0, &depth);
    stateCache_.SetScissorTest(scissor);
    return true;
}

// Copies attachment 0 to attachment 0 between two real targets; null is refused. Nearest filtering
// keeps texel values exact, and a copy of unequal size repeats or skips texels.
bool BackendGL::BlitRenderTargetColor(RenderTargetBase* sourceBase, RenderTargetBase* destinationBase,
                                      const RectI& from, const RectI& to) {
    if (!sourceBase || !destinationBase || !IsRenderThread() || !contextOpen_ || sourceBase->GetBackend() != this ||
        destinationBase->GetBackend() != this)
        return false;
    auto* source = static_cast<RenderTargetGL*>(sourceBase);
    auto* destination = static_cast<RenderTargetGL*>(destinationBase);
    stateCache_.BindFramebuffer(kFramebufferRead, source->GetFramebuffer());
    stateCache_.BindFramebuffer(kFramebufferDraw, destination->GetFramebuffer());
    gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
    SelectColorDrawBuffer(destination, 0);
    // Switched off here because the scissor rectangle would cut the blit, and restored right after
    // it.
    const bool scissor = stateCache_.SetScissorTest(false);
    gl::glBlitFramebuffer(from.x, from.y, from.x + from.width, from.y + from.height, to.x, to.y, to.x + to.width,
                          to.y + to.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    stateCache_.SetScissorTest(scissor);
    return true;
}

// Gives a render target new textures of another size under the same framebuffer name, so what
// refers to it by that name keeps working. The old contents are not carried over.
bool BackendGL::ResizeRenderTarget(RenderTargetGL& target, std::uint32_t width, std::uint32_t height) {
    // A call from another thread runs this same method on the render thread and returns its
    // result. The lambda refers to the caller's variables, so it has to finish before the call
    // returns.
    if (!IsRenderThread())
        return RunOnRenderThread([&] { return ResizeRenderTarget(target, width, height); });
    const RenderTargetDesc& desc = target.GetDescription();
    if (desc.width == width && desc.height == height)
        return true;
    if (width == 0 || height == 0)
        return false;
    std::vector<AttachmentEntry>& entries = target.Attachments();
    if (entries.empty() || entries.size() > 5)
        return false;
    // Only plain 2D attachments at level 0 can be rebuilt, since the attach call below knows no
    // layers or other levels. Each entry also needs a valid handle, because the new texture is
    // kept alive by replacing it.
    for (const AttachmentEntry& e : entries)
        if (!e.texture.IsValid() || !e.storage || e.storage->GetDescription().type != TextureType::Texture2D ||
            e.level != 0 || e.layered || e.multiview)
            return false;
    std::vector<TextureBase*> storages;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        TextureDesc d = entries[i].storage->GetDescription();
        d.width = width;
        d.height = height;
        TextureBase* storage = nullptr;
        // The new texture copies the old description except for the size, and its debug name, so
        // upload statistics kept by name continue under the same entry.
        ResourceHandle h = CreateTextureWithStorage(d, nullptr, entries[i].storage->GetDebugName(), &storage);
        if (!h.IsValid() || !storage) {
            YQ_LOG_ERROR("Failed to re-create render target attachment {} while resizing to {}x{}", i, width, height);
            return false;
        }
        // Overwriting the handle drops the entry's reference to the old texture, and the raw
        // storage pointer must change along with it. The description was copied beforehand, so
        // nothing reads the old storage after this.
        entries[i].texture = std::move(h);
        entries[i].storage = storage;
        storages.push_back(storage);
    }
    // The framebuffer must be bound for the attach calls, which then put the new textures in place
    // of the old ones at the same points.
    stateCache_.BindFramebuffer(kFramebufferBoth, target.GetFramebuffer());
    for (const AttachmentEntry& e : entries)
        gl::glFramebufferTexture2D(GL_FRAMEBUFFER, GetAttachmentPointGL(e.attachment), GL_TEXTURE_2D,
                                   static_cast<TextureGL*>(e.storage)->GetGLName(), 0);
    target.SetSize(width, height);
    // The new textures stay referenced by the entries rebuilt from them.
    std::vector<ResourceHandle> keep;
    // `SetAttachments` rebuilds the entries and so drops the handles they held. These copies keep
    // the new textures referenced during that time; without them their last reference could go
    // before the new entries take theirs.
    for (const AttachmentEntry& e : entries)
        keep.push_back(e.texture);
    target.SetAttachments(storages);
    // The revision and the published description change last, once size and attachments are final.
    target.BumpRevision();
    UpdateRenderTargetDesc(&target);
    return true;
}

} // namespace yq::render
