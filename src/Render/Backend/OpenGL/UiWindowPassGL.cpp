// UI windows of a replayed frame on GL: at publication each window's mesh goes
// into buffers the replay keeps across frames (uploaded again only when the
// mesh's key changes) and each draw range gets one constant block per uniform
// block of its pipeline; at replay the window's ranges are drawn one by one,
// each with its texture and with the nearest or linear pipeline its texture asks for.

#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/FrameReplayGL.h"
#include "Render/Backend/OpenGL/FullscreenPipeline.h"
#include "Render/Backend/OpenGL/StorageGL.h"

#include "Core/Thread/Logging.h"
#include "Render/Backend/Common/UIVertexLayout.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace yq::render {

namespace {

// Window constants (the transform), a range's own bytes, then the window's time.
constexpr std::size_t kWindowConstantBytes = sizeof(UiWindowDesc::transform);
constexpr std::size_t kRangeConstantBytes = sizeof(UiWindowDraw::style);
constexpr std::size_t kUiSourceBytes = 416;
// The three parts lie back to back from byte 0 of the source, so this check keeps the copies in
// PrepareUiWindow inside the array. Enlarging the transform or the style past the room left stops
// the build here.
static_assert(kWindowConstantBytes + kRangeConstantBytes + sizeof(float) <= kUiSourceBytes);
// Upper limit of one uniform block, and the size of the stack copy it is assembled in. It exceeds
// the source, so a block may end in bytes that no source byte fills; those are sent as zeros.
constexpr std::uint32_t kMaxUiBlockBytes = 512;
// Counted in preparations that had windows, not in frames or time. A mesh last used at preparation
// 10 survives preparation 130 (10 + 120 < 130 is false) and is dropped at 131.
constexpr std::uint64_t kUiEvictAfter = 120;
constexpr std::uint64_t kMinUiBufferBytes = 256;
// Vertex buffers: vertex and dynamic usage; index buffers: index and dynamic usage.
constexpr std::uint32_t kUiVertexUsage = 130;
// 66 is kBufferUsageIndexBit (0x40) plus 2, as 130 above is kBufferUsageVertexBit (0x80) plus 2.
constexpr std::uint32_t kUiIndexUsage = 66;

// The pointer must have been stored as a PipelineBase*, hence the cast through the base: going
// from void* straight to PipelineGL* would skip any adjustment between base and derived. Null
// stays null, so callers test the result.
PipelineGL* AsPipeline(const void* storage) {
    return static_cast<PipelineGL*>(static_cast<PipelineBase*>(const_cast<void*>(storage)));
}

// The texture unit of a program's first sampler uniform, or -1.
std::int32_t FirstSamplerUnit(const ShaderProgramGL& program) {
    for (const ProgramUniform& u : program.uniforms)
        if (u.dataType == GfxShaderResourceType::Texture)
            return u.location;
    // ExecuteUiPass takes a negative unit to mean that the program samples nothing, and binds
    // neither texture nor sampler.
    return -1;
}

} // namespace

// Rounds up to a power of two with a floor of 256 bytes, so a mesh that grows a little still fits
// its buffer: 100 bytes give 256, 300 give 512, and 1024 stay 1024.
std::uint64_t RenderFrameReplayGL::UiBufferCapacity(std::uint64_t bytes) {
    return std::bit_ceil(std::max(bytes, kMinUiBufferBytes));
}

// Fills the buffer in place when it is large enough and otherwise replaces it with a larger one. A
// replacement that fails leaves the old handle and storage as they were.
bool RenderFrameReplayGL::UploadUiBuffer(BackendGL& backend, UiBuffer& buffer, bool index, const void* data,
                                         std::uint64_t bytes) {
    // Capacity only grows: a smaller mesh overwrites the front of the buffer, and the bytes behind
    // it keep older data that the new index count must not reach.
    if (buffer.storage && buffer.storage->GetSizeInBytes() >= bytes)
        return backend.WriteBuffer(buffer.storage, 0, data, bytes, 0);
    const std::uint64_t capacity = UiBufferCapacity(bytes);
    // The limit is applied to the rounded capacity, so a size under the limit is still refused
    // when its next power of two is over it.
    if (capacity > std::uint64_t(ResourceLimits::kMaxBufferBytes))
        return false;
    const BufferDesc desc{index ? GfxIBufferType::Index : GfxIBufferType::Vertex, ResourceUsage::Dynamic,
                          index ? kUiIndexUsage : kUiVertexUsage, std::int64_t(capacity), 0};
    ResourceHandle handle =
        backend.CreateBuffer(desc, nullptr, index ? "UI window indices" : "UI window vertices");
    BufferBase* storage = handle.IsValid() ? backend.GetBufferStorage(handle) : nullptr;
    if (!storage || !backend.WriteBuffer(storage, 0, data, bytes, 0))
        return false;
    // The handle and the raw storage pointer describe the same buffer and are replaced together,
    // only after the bytes have been written.
    buffer.handle = std::move(handle);
    buffer.storage = storage;
    ++counters_.uiBufferCreations;
    return true;
}

// Finds or uploads the buffers of one mesh; null when the mesh is unusable or an upload fails. The
// result points into uiGeometry_, which the next call may extend or rewrite, so the caller takes
// what it needs before then.
const RenderFrameReplayGL::UiGeometryEntry* RenderFrameReplayGL::UiGeometry(BackendGL& backend,
                                                                           const UiWindowGeometry& mesh) {
    const std::uint64_t identity = mesh.key[0], version = mesh.key[1];
    // Version 0 is reserved for entries without valid contents, so a mesh that itself arrives with
    // version 0 is uploaded on every call.
    for (UiGeometryEntry& e : uiGeometry_)
        if (e.identity == identity && e.version == version && version != 0) {
            e.lastUse = uiPreparations_;
            return &e;
        }
    // Another window of this preparation may still use an entry of the same
    // mesh at another version: only an entry not used now is rewritten.
    auto it = std::find_if(uiGeometry_.begin(), uiGeometry_.end(), [&](const UiGeometryEntry& e) {
        // If one window has already used mesh 7 at version 3 in this preparation and another
        // brings version 4, the second gets an entry of its own. In a later preparation either
        // entry may be rewritten.
        return e.identity == identity && e.lastUse != uiPreparations_;
    });
    if (it == uiGeometry_.end()) {
        uiGeometry_.emplace_back();
        it = std::prev(uiGeometry_.end());
        it->identity = identity;
    }
    UiGeometryEntry& e = *it;
    // The division drops a trailing partial vertex: with a stride of 20, 50 bytes count as 40,
    // that is two vertices.
    const std::uint64_t vertexBytes = mesh.vertices.size() / kUiVertexBytes * kUiVertexBytes;
    const std::uint64_t indexBytes = std::uint64_t(mesh.indices.size()) * sizeof(std::uint32_t);
    e.lastUse = uiPreparations_;
    // Indices that name no vertex of the mesh would read past its data on the GPU.
    const std::uint64_t vertexCount = vertexBytes / kUiVertexBytes;
    const bool indicesWithin = std::all_of(mesh.indices.begin(), mesh.indices.end(),
                                           [vertexCount](std::uint32_t i) { return i < vertexCount; });
    // The checks stand before the uploads so that short-circuiting leaves the buffers untouched
    // for a mesh that is refused. The two 32-bit limits also make the narrowing of the counts
    // below lossless.
    if (vertexBytes == 0 || indexBytes == 0 || mesh.indices.size() > 0xffffffffu || vertexCount > 0xffffffffu ||
        !indicesWithin || !UploadUiBuffer(backend, e.vertices, false, mesh.vertices.data(), vertexBytes) ||
        !UploadUiBuffer(backend, e.indices, true, mesh.indices.data(), indexBytes)) {
        // The vertices may have been replaced before the indices failed, so the pair can hold
        // halves of two meshes and must not be found by any lookup.
        e.version = 0; // never matches, so the next preparation uploads again
        return nullptr;
    }
    ++counters_.uiUploads;
    e.version = version;
    e.indexCount = std::uint32_t(mesh.indices.size());
    e.vertexCount = std::uint32_t(vertexCount);
    return &e;
}

// Returns null on success, or the name of the step that failed. It does not undo partial work:
// PrepareUiPasses clears the record and cuts the bindings back. The caller must also have checked
// op.tableIndex and sized preparedUiWindows.
const char* RenderFrameReplayGL::PrepareUiWindow(BackendGL& backend, RecordedFrame& frame, const FrameOperation& op) {
    using A = FrameAssetKind;
    const UiWindowDesc& w = frame.uiWindows[op.tableIndex];
    PreparedUiWindow& p = frame.preparedUiWindows[op.tableIndex];
    p = PreparedUiWindow{};
    // Target 0 is valid and means GL framebuffer 0 at replay; only a nonzero id has to resolve.
    if (w.target != 0 && !Resolve(frame, A::RenderTarget, w.target))
        return "target";
    // Both pipelines must resolve even if the window's textures ask for just one, which is why the
    // range loop below dereferences its choice without a test.
    for (FrameAssetId ref : {w.linearPipeline, w.nearestPipeline}) {
        const PipelineGL* pipeline = AsPipeline(Resolve(frame, A::Pipeline, ref));
        if (!pipeline || !pipeline->GetProgram())
            return "pipeline";
    }
    // The table area holds the window's first draw and draw count, its first texture and texture
    // count, and the index of its mesh in keepAlive.
    const std::uint64_t firstDraw = w.tableArea[0], drawCount = w.tableArea[1];
    const std::uint64_t firstTexture = w.tableArea[2], textureCount = w.tableArea[3];
    const std::uint64_t mesh = w.tableArea[4];
    // Comparing the count with what remains after the start avoids a sum that could wrap. With 10
    // textures, a start of 8 and a count of 3, 3 > 2 is refused.
    if (firstTexture > frame.uiTextures.size() || textureCount > frame.uiTextures.size() - firstTexture ||
        firstDraw > frame.uiDraws.size() || drawCount > frame.uiDraws.size() - firstDraw ||
        mesh >= frame.keepAlive.size() || !frame.keepAlive[mesh])
        return "layout";
    for (std::uint64_t t = 0; t < textureCount; ++t)
        if (!Resolve(frame, A::Texture, frame.uiTextures[firstTexture + t].texture))
            return "texture";
    const UiGeometryEntry* geometry = UiGeometry(backend, *frame.keepAlive[mesh]);
    if (!geometry)
        return "geometry";
    // Replay reaches the buffers through these frame asset ids and not through the cache entry,
    // which later preparations may rewrite or drop.
    p.vertices = Retain(frame, A::Buffer, geometry->vertices.handle, geometry->vertices.storage);
    p.indices = Retain(frame, A::Buffer, geometry->indices.handle, geometry->indices.storage);
    if (p.vertices == 0 || p.indices == 0)
        return "retention";
    p.indexCount = geometry->indexCount;
    // Bindings are appended range by range and, within a range, in the order of the program's
    // blocks. ExecuteUiPass consumes them with a running cursor, so both loops must keep the same
    // order.
    p.firstBinding = std::uint32_t(frame.uiConstantBindings.size());

    // The transform and the time are written once per window; only the style bytes between them
    // change from range to range. Whatever follows the time stays zero.
    std::array<std::uint8_t, kUiSourceBytes> source{};
    std::memcpy(source.data(), w.transform, kWindowConstantBytes);
    std::memcpy(source.data() + kWindowConstantBytes + kRangeConstantBytes, &w.time, sizeof w.time);
    for (std::uint64_t r = 0; r < drawCount; ++r) {
        const UiWindowDraw& range = frame.uiDraws[firstDraw + r];
        // Empty ranges fail the whole window, as do ranges that leave the mesh: of 300 indices, a
        // range from 290 may take 10 but not 11.
        if (range.indexCount == 0 || range.firstIndex > geometry->indexCount ||
            range.indexCount > geometry->indexCount - range.firstIndex || range.textureIndex >= textureCount)
            return "range";
        // ExecuteUiPass makes the same choice from the same flag. The two must agree, because the
        // constant blocks are laid out for the pipeline picked here.
        const bool nearest = frame.uiTextures[firstTexture + range.textureIndex].flag == 0;
        const FrameAssetId ref = nearest ? w.nearestPipeline : w.linearPipeline;
        const PipelineGL& pipeline = *AsPipeline(Resolve(frame, A::Pipeline, ref));
        const ShaderProgramGL& program = *pipeline.GetProgram();
        const SampledPipelineBinder* binder = pipeline.GetSampledBinder();
        std::memcpy(source.data() + kWindowConstantBytes, range.style, kRangeConstantBytes);
        for (const ProgramUniformBlock& block : program.blocks) {
            if (block.dataSize > kMaxUiBlockBytes)
                return "constant blocks";
            // Cleared for each block, so bytes that no constant covers are sent as zeros and not
            // as leftovers of the previous block.
            std::array<std::uint8_t, kMaxUiBlockBytes> bytes{};
            if (binder) {
                // Each uniform from its own place in the source to its own offset
                // in the block: the program's layout need not follow the source's.
                for (const SampledConstantBinding& c : binder->constants) {
                    if (c.blockBinding != std::int32_t(block.bindingPoint))
                        continue;
                    // Slots count four-byte units, so slot 35 starts at byte 140. Both ends are
                    // checked next: 8 bytes from slot 103 (byte 412) would end at 420, past the
                    // 416 of the source.
                    const std::uint64_t from = std::uint64_t(c.slot) * 4;
                    if (from + c.bytes > kUiSourceBytes || std::uint64_t(c.uniformOffset) + c.bytes > block.dataSize)
                        return "constant layout";
                    std::memcpy(bytes.data() + c.uniformOffset, source.data() + from, c.bytes);
                }
            } else {
                // A program made without the UI record reads the source at its
                // members' own offsets.
                for (std::int32_t m : block.members)
                    if (m >= 0 && std::size_t(m) < program.uniforms.size() &&
                        program.uniforms[std::size_t(m)].blockOffset >= kUiSourceBytes)
                        return "constant layout";
                // A 64-byte block takes the first 64 source bytes; a 512-byte block takes all 416
                // and keeps 96 zeros.
                std::memcpy(bytes.data(), source.data(), std::min<std::size_t>(block.dataSize, kUiSourceBytes));
            }
            const std::uint64_t id = frame.constants.Store({ref, block.bindingPoint, block.dataSize}, bytes.data());
            if (id == 0)
                return "constants";
            ConstantBlockBinding b;
            b.blockId = id;
            b.key = ref;
            b.binding = block.bindingPoint;
            b.bindPoint = block.bindingPoint;
            b.size = block.dataSize;
            frame.uiConstantBindings.push_back(b);
        }
    }
    p.bindingCount = std::uint32_t(frame.uiConstantBindings.size() - p.firstBinding);
    return nullptr;
}

// Readies every UI window of a frame for replay. A window that fails is reset and skipped on its
// own, and the others go on. Frames without windows return before the counter moves, so they do
// not age the cached meshes.
void RenderFrameReplayGL::PrepareUiPasses(BackendGL& backend, RecordedFrame& frame) {
    if (frame.uiWindows.empty())
        return;
    // Advanced before any window is prepared, so that an entry whose lastUse equals the counter is
    // known to be in use by this very call.
    const std::uint64_t c = ++uiPreparations_;
    // Only an arena with neither stamp nor entries is set up here; otherwise the blocks it already
    // holds are left in place.
    if (frame.constants.Stamp() == 0 && frame.constants.Entries().empty())
        frame.constants.Reset(kPassConstantBytes, kPassConstantBlocks, 1);
    frame.preparedUiWindows.assign(frame.uiWindows.size(), PreparedUiWindow{});
    frame.uiConstantBindings.clear();
    for (std::size_t i = 0; i < frame.operations.size(); ++i) {
        if (frame.operations.Kind(i) != std::uint32_t(FrameOperationKind::UiWindow))
            continue;
        const FrameOperation& op = frame.operations.Record(i);
        if (op.tableIndex >= frame.uiWindows.size())
            continue;
        // Remembered so that a window failing at its third range, say, also gives back the
        // bindings of its first two. Otherwise the table would keep entries no window owns.
        const std::size_t bindings = frame.uiConstantBindings.size();
        const char* failure = PrepareUiWindow(backend, frame, op);
        if (!failure)
            continue;
        frame.preparedUiWindows[op.tableIndex] = PreparedUiWindow{};
        frame.uiConstantBindings.resize(bindings);
        if (i < skipMarks_.size())
            skipMarks_[i] = 1;
        if (ShouldReport("ui window", failure, 0))
            YQ_LOG_WARN("RenderUiWindow: window skipped, publication failed at {}", failure);
    }
    // Buffers of meshes no window showed for a while go; the rest keep their order.
    std::erase_if(uiGeometry_, [c](const UiGeometryEntry& e) { return e.lastUse + kUiEvictAfter < c; });
}

// Draws one prepared window from the frame's tables without uploading anything. False can also
// come after some ranges have been drawn, since the loop stops at the first failure.
bool RenderFrameReplayGL::ExecuteUiPass(BackendGL& backend, const RecordedFrame& frame, const FrameOperation& op) {
    using A = FrameAssetKind;
    if (op.tableIndex >= frame.uiWindows.size() || op.tableIndex >= frame.preparedUiWindows.size())
        return false;
    const UiWindowDesc& w = frame.uiWindows[op.tableIndex];
    const PreparedUiWindow& p = frame.preparedUiWindows[op.tableIndex];
    auto* target = w.target != 0 ? static_cast<RenderTargetGL*>(static_cast<RenderTargetBase*>(
                                       const_cast<void*>(Resolve(frame, A::RenderTarget, w.target))))
                                 : nullptr;
    const FrameAssetEntry* vertices = frame.assets.Resolve(p.vertices);
    const FrameAssetEntry* indices = frame.assets.Resolve(p.indices);
    auto* vertexStorage = static_cast<const BufferBase*>(Resolve(frame, A::Buffer, p.vertices));
    // A null target is an error only when the window named one; this is where an unresolved target
    // is told apart from framebuffer 0.
    if ((w.target != 0 && !target) || !vertices || !indices || !vertexStorage ||
        !Resolve(frame, A::Buffer, p.indices))
        return false;
    const std::uint64_t firstDraw = w.tableArea[0], drawCount = w.tableArea[1];
    const std::uint64_t firstTexture = w.tableArea[2], textureCount = w.tableArea[3];
    if (firstDraw > frame.uiDraws.size() || drawCount > frame.uiDraws.size() - firstDraw ||
        firstTexture > frame.uiTextures.size() || textureCount > frame.uiTextures.size() - firstTexture)
        return false;

    const std::uint32_t width = w.viewWidth, height = w.viewHeight;
    PassScope pass(*this, kUiPassLabel, target ? target->GetFramebuffer() : 0, width, height);
    backend.SetViewportScissor(RectI{0, 0, std::int32_t(width), std::int32_t(height)}, false, RectI{}, false);
    const std::span<const VertexElement> layout = GetUIVertexLayout();
    const ResourcePair vertexPair = ResourcePair::Of(vertices->slots[std::size_t(A::Buffer)]);
    const ResourcePair indexPair = ResourcePair::Of(indices->slots[std::size_t(A::Buffer)]);
    // The vertex count comes from the buffer's rounded capacity, not from the mesh, so it may be
    // larger than the number of vertices uploaded. The index check in UiGeometry is what keeps the
    // draws within the mesh itself.
    const VertexStreamBinding stream{vertexPair.id,  vertexPair.key, std::uint32_t(vertexStorage->GetSizeInBytes() /
                                                                                   kUIVertexStride),
                                     0,              layout.data(),  layout.size(),
                                     kUIVertexStride, 0,        false};
    const VertexElement indexElement{GfxVertexComponent::Unknown, GfxVertexComponentFormat::UInt32, 0, false};
    const VertexStreamBinding indexStream{indexPair.id, indexPair.key, p.indexCount, 0, &indexElement, 1, 4, 0,
                                          false};
    const VertexStreamBinding* streams[] = {&stream};
    StateCacheGL& cache = backend.GetStateCache();
    // The vertex input of the previous draw was another layout's.
    backend.InvalidateLastDraw();
    // The cursor runs on across ranges: with two blocks per program, the first range takes
    // bindings 0 and 1 from the window's start and the second takes 2 and 3.
    std::uint64_t binding = p.firstBinding;
    const std::uint64_t bindingEnd = std::uint64_t(p.firstBinding) + p.bindingCount;
    const PipelineGL* previous = nullptr;
    bool ok = bindingEnd <= frame.uiConstantBindings.size();
    for (std::uint64_t r = 0; ok && r < drawCount; ++r) {
        const UiWindowDraw& range = frame.uiDraws[firstDraw + r];
        if (range.textureIndex >= textureCount) {
            ok = false;
            break;
        }
        const UiWindowTextureEntry& entry = frame.uiTextures[firstTexture + range.textureIndex];
        PipelineGL* pipeline =
            AsPipeline(Resolve(frame, A::Pipeline, entry.flag != 0 ? w.linearPipeline : w.nearestPipeline));
        auto* texture = static_cast<TextureGL*>(
            static_cast<TextureBase*>(const_cast<void*>(Resolve(frame, A::Texture, entry.texture))));
        if (!pipeline || !pipeline->GetProgram() || !texture) {
            ok = false;
            break;
        }
        const ShaderProgramGL& program = *pipeline->GetProgram();
        // Neighbouring ranges often share a pipeline, so the program is set only on a change. The
        // comparison starts from null, which makes the first range set it whatever was bound
        // before.
        if (pipeline != previous)
            cache.UseProgram(program.glName);
        previous = pipeline;
        // The range samples as its pipeline was made to: the nearest or the linear
        // pipeline's own sampler (without one the texture's own settings apply).
        const SampledPipelineBinder* binder = pipeline->GetSampledBinder();
        const bool ownSampler = binder && binder->samplerStorages[0];
        const std::int32_t unit = ownSampler ? std::int32_t(binder->textureUnits[0]) : FirstSamplerUnit(program);
        if (unit >= 0) {
            cache.BindTextureUnit(std::uint32_t(unit), texture->GetTextureSlot(), texture->GetGLName());
            // Binding 0 matters too: a sampler object left on the unit by an earlier draw would
            // override the texture's own parameters.
            cache.BindSampler(std::uint32_t(unit),
                              ownSampler ? static_cast<SamplerGL*>(binder->samplerStorages[0])->GetGLName() : 0);
        }
        // Testing ok first stops at the first block that cannot be bound, and the draw below is
        // then not issued with constants missing.
        for (std::size_t b = 0; ok && b < program.blocks.size(); ++b)
            ok = binding < bindingEnd && BindArenaRange(backend, frame.uiConstantBindings[binding++]);
        const DrawRange draw{range.firstIndex, range.indexCount, 0, 1, 0};
        ok = ok && backend.Draw(pipeline, target, &indexStream, streams, 1, &draw, 1);
    }
    if (!ok)
        YQ_LOG_ERROR("RenderUiWindow: draw failed");
    else
        RecordDrawTargetRun(target ? target->GetFramebuffer() : 0,
                            target ? std::string_view(target->GetDebugName()) : std::string_view{}, target != nullptr,
                            width, height, drawCount, kUiPassLabel);
    return ok;
}

} // namespace yq::render
