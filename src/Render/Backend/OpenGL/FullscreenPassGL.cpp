// Fullscreen passes of a replayed frame on GL: at publication each pass learns
// where it renders (its own target or a scratch target kept across frames), what
// it reads and which constant blocks it binds; at replay it draws the shared
// fullscreen triangle with its pipeline, or blits when it has none.

#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/FrameReplayGL.h"
#include "Render/Backend/OpenGL/FullscreenPipeline.h"
#include "Render/Backend/OpenGL/StorageGL.h"
#include "Render/PreRender/FullscreenPasses.h"

#include "Core/Thread/Logging.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace yq::render {

namespace {

// Indexed by output code: a 1920x1080 target gives 1920x1080 for output 0, 960x540 for 1 and 2,
// 240x135 for 3, and full size for 4, the target itself.
constexpr std::array<std::uint32_t, 5> kDivisor = {1, 2, 2, 8, 1};
// One format for each scratch output 0 to 3. Output 4 has no entry, so it must never reach
// EnsureScratch.
constexpr std::array<PixelFormat, 4> kScratchFormat = {PixelFormat::RGBA8888, PixelFormat::RGBA8888,
                                                       PixelFormat::RGBA8888, PixelFormat::R32f};
constexpr std::size_t kFloatArea = sizeof(FullscreenPassDesc::constants);
// PreparedFullscreenPass::blocks is filled up to this count, and replay clamps its loop to the
// same limit.
constexpr std::uint32_t kMaxPassBlocks = 4;
constexpr std::uint32_t kMaxPassBlockBytes = 512;
// Each vertex is x, y, u, v. The triangle reaches past the screen to 3, so one primitive covers
// the whole viewport without a diagonal seam, and the visible range -1 to 1 maps to texture
// coordinates 0 to 1.
constexpr float kTriangle[12] = {-1, -1, 0, 0, 3, -1, 2, 0, -1, 3, 0, 2};
constexpr std::array<VertexElement, 2> kFullscreenLayout = {
    VertexElement{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false},
    VertexElement{GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 8, false}};

// Publication and replay both size the output through this function, so they agree on it. A code
// outside the table divides by 2.
std::uint32_t DivisorOf(std::uint32_t output) {
    return output < kDivisor.size() ? kDivisor[output] : 2;
}

bool OutputFormat(PixelFormat f) {
    return f == PixelFormat::RGBA8888 || f == PixelFormat::A8 || f == PixelFormat::RGBA32f ||
           f == PixelFormat::RGBA16f;
}

// The stencil test of a mask pass needs the stencil bits of one of these.
bool StencilFormat(PixelFormat f) { return f == PixelFormat::Depth24Stencil8 || f == PixelFormat::Depth32Stencil8X24; }

// The texture an input kind samples: the output target's attachments (1 to 3),
// a scratch target's colour (4 to 7) or the pass texture (8).
TextureBase* InputTexture(RenderTargetBase* target, RenderTargetBase* scratch, TextureBase* passTexture,
                          std::uint32_t kind) {
    switch (kind) {
    case 1: return target ? target->GetAttachmentTexture(RTAttachmentColor0) : nullptr;
    case 2: return target ? target->GetAttachmentTexture(RTAttachmentColor1) : nullptr;
    case 3:
        if (!target)
            return nullptr;
        // The combined depth-stencil attachment is preferred; a target that has depth alone falls
        // through to the plain depth attachment.
        if (TextureBase* t = target->GetAttachmentTexture(RTAttachmentDepthAndStencil))
            return t;
        return target->GetAttachmentTexture(RTAttachmentDepth);
    case 4: case 5: case 6: case 7:
        return scratch ? scratch->GetAttachmentTexture(RTAttachmentColor0) : nullptr;
    case 8: return passTexture;
    default: return nullptr;
    }
}

// The texture units of a program's sampler uniforms, in declaration order.
std::array<std::int32_t, 4> SamplerUnits(const ShaderProgramGL& program) {
    // -1 marks a slot without a sampler, which replay treats as a failure if the pass has an input
    // there. Sampler uniforms after the fourth are ignored.
    std::array<std::int32_t, 4> units{-1, -1, -1, -1};
    std::size_t n = 0;
    for (const ProgramUniform& u : program.uniforms)
        if (u.dataType == GfxShaderResourceType::Texture && n < units.size())
            units[n++] = u.location;
    return units;
}

// The bytes of one matched pass constant, taken from its slot in the pass's float
// or integer values; a boolean carries its flag with the output height and width.
// Slots past the recorded values read as zero. Returns the byte count.
std::size_t PassConstantBytes(const FullscreenPassDesc& d, const SampledConstantBinding& c, std::uint32_t outWidth,
                              std::uint32_t outHeight, std::array<std::uint8_t, 64>& out) {
    out.fill(0);
    constexpr std::uint32_t kFloats = std::size(FullscreenPassDesc{}.constants);
    constexpr std::uint32_t kInts = std::size(FullscreenPassDesc{}.intConstants);
    switch (c.declaredType) {
    case 3: {
        const bool set = c.slot < kInts && d.intConstants[c.slot] != 0;
        // All three words are returned, 12 bytes, even though the declared constant is a boolean.
        // The block path in PrepareFullscreenPass cuts this to the first word, while the path for
        // constants outside blocks passes on all 12 bytes.
        const std::uint32_t words[3] = {set ? 1u : 0u, outHeight, outWidth};
        std::memcpy(out.data(), words, sizeof words);
        return sizeof words;
    }
    case 1:
        // Copies word by word so that a constant starting near the end of the array takes the
        // values that exist and leaves the rest zero. At most 16 words fit the 64-byte buffer; a
        // 12-byte constant in slot 2 takes integers 2, 3 and 4.
        for (std::uint32_t k = 0; k < c.bytes / 4 && k < 16; ++k)
            if (c.slot + k < kInts)
                std::memcpy(out.data() + 4 * k, &d.intConstants[c.slot + k], 4);
        return std::min<std::size_t>(c.bytes, out.size());
    default:
        for (std::uint32_t k = 0; k < c.bytes / 4 && k < 16; ++k)
            if (c.slot + k < kFloats)
                std::memcpy(out.data() + 4 * k, &d.constants[c.slot + k], 4);
        return std::min<std::size_t>(c.bytes, out.size());
    }
}

} // namespace

// Adds the resource to the frame's own asset list, through which replay finds it again. The result
// 0 means failure, and callers give up the pass on it. Kinds other than Buffer are added as render
// targets.
FrameAssetId RenderFrameReplayGL::Retain(RecordedFrame& frame, FrameAssetKind kind, const ResourceHandle& handle,
                                         void* storage) {
    if (!handle.IsValid() || !storage)
        return 0;
    const FrameAssetId id = kind == FrameAssetKind::Buffer ? frame.assets.AddBufferRef(handle)
                                                            : frame.assets.AddRenderTargetRef(handle);
    FrameAssetEntry* entry = frame.assets.Resolve(id);
    if (!entry)
        return 0;
    // An entry that already has a backend object keeps it, so retaining the same scratch for
    // several passes does not overwrite what the entry holds.
    if (!entry->backendObject)
        entry->backendObject = storage;
    return id;
}

// Makes scratch output `n` exactly the requested size, reusing the current one when both
// dimensions match. Passes for targets of different sizes therefore recreate it each time they
// alternate.
bool RenderFrameReplayGL::EnsureScratch(BackendGL& backend, std::uint32_t n, std::uint32_t width,
                                        std::uint32_t height) {
    FullscreenScratch& s = scratch_[n];
    if (s.storage && s.storage->GetDescription().width == width && s.storage->GetDescription().height == height)
        return true;
    TextureDesc t{TextureType::Texture2D, kScratchFormat[n]};
    t.usageBits = 23; // colour attachment, sampled, transfer source and destination
    t.width = width;
    t.height = height;
    t.depth = 1;
    t.layers = 1;
    t.mipLevels = 1;
    const ResourceHandle texture = backend.CreateTexture(t, nullptr, false, "Fullscreen output");
    const std::array<ResourceHandle, 1> textures{texture};
    ResourceHandle target = backend.CreateRenderTarget(RenderTargetDesc{width, height, 1, 0, RTAttachmentColor0},
                                                       textures, "Fullscreen output");
    RenderTargetBase* storage = target.IsValid() ? backend.GetRenderTargetStorage(target) : nullptr;
    if (!storage)
        return false;
    // The scratch is replaced only after the new target's storage was found, so a failed creation
    // leaves the previous target and its size in place.
    s.target = std::move(target);
    s.storage = storage;
    return true;
}

// Pairs scratch 0's colour with the target's own depth-stencil. It dereferences
// scratch_[0].storage without a test, so EnsureScratch for output 0 must have succeeded first.
bool RenderFrameReplayGL::EnsureStencilScratch(BackendGL& backend, RenderTargetBase& target) {
    const AttachmentEntry& colour = scratch_[0].storage->GetAttachmentEntry(RTAttachmentColor0);
    const AttachmentEntry& stencil = target.GetAttachmentEntry(RTAttachmentDepthAndStencil);
    if (!colour.texture.IsValid() || !stencil.texture.IsValid() || !stencil.storage)
        return false;
    FullscreenScratch& s = stencilScratch_;
    // The cached pair is compared by attachment storage as well as by size: a recreated scratch 0,
    // or another target of equal size, would otherwise leave the pass rendering to the wrong
    // textures.
    if (s.storage && s.storage->GetAttachmentEntry(RTAttachmentColor0).storage == colour.storage &&
        s.storage->GetAttachmentEntry(RTAttachmentDepthAndStencil).storage == stencil.storage &&
        s.storage->GetDescription().width == target.GetDescription().width &&
        s.storage->GetDescription().height == target.GetDescription().height)
        return true;
    const RenderTargetDesc& rt = target.GetDescription();
    const TextureDesc& ds = stencil.storage->GetDescription();
    // Both attachments are used at the target's full size, so a depth-stencil texture of another
    // size is refused.
    if (ds.width != rt.width || ds.height != rt.height)
        return false;
    // Attachments in ascending bit order: depth-stencil (4) before colour (8).
    const std::array<ResourceHandle, 2> textures{stencil.texture, colour.texture};
    ResourceHandle made = backend.CreateRenderTarget(
        RenderTargetDesc{rt.width, rt.height, 1, 0, RTAttachmentDepthAndStencil | RTAttachmentColor0}, textures,
        "Fullscreen stencil output");
    RenderTargetBase* storage = made.IsValid() ? backend.GetRenderTargetStorage(made) : nullptr;
    if (!storage)
        return false;
    s.target = std::move(made);
    s.storage = storage;
    return true;
}

// Checks one pass and fills its prepared record, so that replay has no resources left to create.
// Returns null on success, otherwise a short name of the step that failed, which the caller logs.
// The order matters: the output is settled before the inputs are compared with it, and the
// constants are final before they are copied into blocks.
const char* RenderFrameReplayGL::PrepareFullscreenPass(BackendGL& backend, RecordedFrame& frame,
                                                       const FrameOperation& op) {
    using A = FrameAssetKind;
    FullscreenPassDesc& d = frame.fullscreenPasses[op.tableIndex];
    PreparedFullscreenPass& p = frame.preparedFullscreenPasses[op.tableIndex];
    d.target = op.assetA;
    p = PreparedFullscreenPass{};
    auto* target = static_cast<RenderTargetBase*>(const_cast<void*>(Resolve(frame, A::RenderTarget, op.assetA)));
    if (!target)
        return "source";
    // Replay casts these dimensions to signed 32-bit rectangle values, which is why the test below
    // refuses sizes above 0x7fffffff along with zero.
    const RenderTargetDesc& rt = target->GetDescription();
    TextureBase* colour = target->GetAttachmentTexture(RTAttachmentColor0);
    // The word after a texture's mip count is its sample count (0 counts as one):
    // a multisampled output can be neither sampled nor blitted into as a pass output.
    if (!colour || !OutputFormat(colour->GetDescription().format) || colour->GetDescription().reserved > 1 ||
        rt.width == 0 || rt.height == 0 || rt.width > 0x7fffffffu || rt.height > 0x7fffffffu || rt.layers != 1)
        return "source";
    const TextureDesc& c = colour->GetDescription();
    // A pass with a scratch output may sample, blit from or copy back to the target's colour, so
    // that must be a plain 2D texture with one layer and one mip of the target's size. A pass
    // drawing straight into the target is exempt.
    if (d.output != kOutputTarget && (c.type != TextureType::Texture2D || c.layers > 1 || c.mipLevels > 1 ||
                                      c.width != rt.width || c.height != rt.height))
        return "source";
    if (d.output > kOutputTarget)
        return "output";
    // The texel size is that of the full target, not of the divided output: 1920 wide gives about
    // 0.00052 even for an eighth-size pass. It overwrites the first two floats and has to precede
    // the block copies below.
    if (d.writePixelSize) {
        d.constants[0] = 1.0f / float(rt.width);
        d.constants[1] = 1.0f / float(rt.height);
    }
    // Integer division rounds down: a target 7 pixels wide leaves nothing for output 3, since 7 /
    // 8 is 0, and the pass is refused rather than given an empty scratch.
    const std::uint32_t w = rt.width / DivisorOf(d.output), h = rt.height / DivisorOf(d.output);
    if (w == 0 || h == 0)
        return "size";
    // Both options need a scratch as large as the target. Copying back uses equal rectangles and
    // the stencil output shares the target's depth-stencil, which output 0 with divisor 1
    // satisfies.
    if ((d.copyBack || d.stencilOutput) && d.output != 0)
        return "copy-back";
    if (d.stencilOutput) {
        // The mask pipeline's stencil test reads the target's own stencil: the
        // output is scratch 0's colour with the target's depth-stencil attached.
        if (!EnsureScratch(backend, 0, w, h))
            return "output";
        const TextureBase* depthStencil = target->GetAttachmentTexture(RTAttachmentDepthAndStencil);
        if (!depthStencil || !StencilFormat(depthStencil->GetDescription().format))
            return "stencil";
        if (!EnsureStencilScratch(backend, *target))
            return "stencil output";
        p.output = Retain(frame, A::RenderTarget, stencilScratch_.target, stencilScratch_.storage);
        if (p.output == 0)
            return "retention";
    } else if (d.output == kOutputTarget && !d.copyBack) {
        // Without a pipeline the pass would be a blit from the target onto itself.
        if (d.pipeline == 0)
            return "target output";
        p.output = op.assetA;
    } else {
        if (!EnsureScratch(backend, d.output, w, h))
            return "output";
        p.output = Retain(frame, A::RenderTarget, scratch_[d.output].target, scratch_[d.output].storage);
        if (p.output == 0)
            return "retention";
    }
    // A blit needs no inputs, geometry or constants, so preparation ends here. What passes is a
    // copy into scratch 1, 2 or 3; output 0 or a copy-back without a pipeline is refused.
    if (d.pipeline == 0)
        return !d.copyBack && d.output != 0 ? nullptr : "blit";
    auto* pipeline = static_cast<PipelineGL*>(
        static_cast<PipelineBase*>(const_cast<void*>(Resolve(frame, A::Pipeline, d.pipeline))));
    if (!pipeline || !pipeline->GetProgram())
        return "pipeline";
    const ShaderProgramGL& program = *pipeline->GetProgram();
    TextureBase* passTexture =
        d.source ? static_cast<TextureBase*>(const_cast<void*>(Resolve(frame, A::Texture, d.source))) : nullptr;
    for (std::uint32_t j = 0; j < 4; ++j) {
        // Input codes 4 to 7 stand for scratch 0 to 3, so a pass with output 1 may not read code
        // 5. Sampling a texture while rendering into it is undefined in GL, hence the test for
        // feedback below.
        const std::uint32_t k = d.inputs[j];
        if (k == 0)
            continue;
        // Output 4 is the target itself: only scratch outputs have an input code.
        // A stencil pass renders with the target's depth-stencil attached.
        if ((k >= 1 && k <= 3 && d.output == kOutputTarget) || (k == 3 && d.stencilOutput) ||
            (d.output < kOutputTarget && k == 4u + d.output))
            return "input is the output";
        RenderTargetBase* scratch = nullptr;
        if (k >= 4 && k <= 7) {
            // The scratch must already exist in the size this target would give it. One left by a
            // pass for a target of another size is refused, so for a 1920x1080 target input 7 has
            // to be 240x135.
            const FullscreenScratch& s = scratch_[k - 4];
            if (!s.storage || s.storage->GetDescription().width != rt.width / DivisorOf(k - 4) ||
                s.storage->GetDescription().height != rt.height / DivisorOf(k - 4))
                return "scratch input";
            p.inputs[j] = Retain(frame, A::RenderTarget, s.target, s.storage);
            if (p.inputs[j] == 0)
                return "retention";
            scratch = s.storage;
        }
        // The texture is looked up again at replay; looking it up here already lets a missing
        // attachment drop the pass at publication.
        if (!InputTexture(target, scratch, passTexture, k))
            return "input";
    }
    // Without a pass record, block members read the float values at their own
    // offset in the block.
    for (const ProgramUniform& u : program.uniforms)
        if (!pipeline->GetSampledBinder() && u.location == -1 && u.blockOffset > kFloatArea)
            return "constant layout";
    if (pipeline->GetSampledBinder() && !ConstantsFitPassValues(*pipeline->GetSampledBinder()))
        return "constant layout";
    // The triangle is created on the first pass that needs it and shared from then on. As
    // triangleStorage_ stays null after a failure, the next pass tries again.
    if (!triangleStorage_) {
        triangle_ = backend.CreateBuffer(
            BufferDesc{GfxIBufferType::Vertex, ResourceUsage::Static, 130, sizeof kTriangle, 0}, kTriangle,
            "Fullscreen triangle");
        triangleStorage_ = triangle_.IsValid() ? backend.GetBufferStorage(triangle_) : nullptr;
        if (!triangleStorage_)
            return "geometry";
    }
    // Each frame holds its own reference to the shared buffer, because replay resolves the
    // geometry from the frame's assets and not from triangle_.
    p.geometry = Retain(frame, A::Buffer, triangle_, triangleStorage_);
    if (p.geometry == 0)
        return "retention";
    if (program.blocks.size() > kMaxPassBlocks)
        return "constant blocks";
    const SampledPipelineBinder* binder = pipeline->GetSampledBinder();
    for (const ProgramUniformBlock& block : program.blocks) {
        if (block.dataSize > kMaxPassBlockBytes)
            return "constant blocks";
        // Starts zeroed, so block members that no constant matches read as zero in the shader.
        std::array<std::uint8_t, kMaxPassBlockBytes> bytes{};
        if (binder) {
            // Each matched member at its own offset in the block, from its slot.
            for (const SampledConstantBinding& c : binder->constants) {
                // A program may have several blocks, and the binder lists the constants of all of
                // them together; those with binding -1 lie outside blocks and are set at replay.
                if (c.blockBinding != std::int32_t(block.bindingPoint))
                    continue;
                std::array<std::uint8_t, 64> value;
                // A boolean takes 4 bytes in the block. Copying all 12 that PassConstantBytes
                // returns would overwrite the members after it with the output's height and width.
                const std::size_t n = std::min<std::size_t>(PassConstantBytes(d, c, w, h, value),
                                                            c.declaredType == 3 ? 4 : c.bytes);
                // The sum is taken in 64 bits so it cannot wrap. A 16-byte value at offset 56 of a
                // 64-byte block ends at 72 and is refused.
                if (std::uint64_t(c.uniformOffset) + n > block.dataSize)
                    return "constant layout";
                std::memcpy(bytes.data() + c.uniformOffset, value.data(), n);
            }
        } else {
            // Without a binder the block receives the pass's floats from the first one on, as many
            // bytes as both sides have, and a larger block keeps zeros after them.
            std::memcpy(bytes.data(), d.constants, std::min<std::size_t>(block.dataSize, kFloatArea));
        }
        // The values are copied into the frame's constant table under the pipeline and binding,
        // and the returned id is what BindArenaRange later uses to find their place in the arena.
        const std::uint64_t id = frame.constants.Store({d.pipeline, block.bindingPoint, block.dataSize}, bytes.data());
        if (id == 0)
            return "constants";
        // The check on the number of blocks above keeps this index within the record's array.
        ConstantBlockBinding& b = p.blocks[p.blockCount++];
        b.blockId = id;
        b.key = d.pipeline;
        b.binding = block.bindingPoint;
        b.bindPoint = block.bindingPoint;
        b.size = block.dataSize;
    }
    return nullptr;
}

// Runs at publication, before the frame is replayed. A pass that fails is marked to be skipped
// while the others go on, so one bad pass does not cost the whole frame.
void RenderFrameReplayGL::PrepareFullscreenEffects(BackendGL& backend, RecordedFrame& frame) {
    if (frame.fullscreenPasses.empty())
        return;
    // A table the recording left unset takes the back end's limits.
    if (frame.constants.Stamp() == 0 && frame.constants.Entries().empty())
        frame.constants.Reset(kPassConstantBytes, kPassConstantBlocks, 1);
    // The prepared table runs parallel to fullscreenPasses, and one tableIndex addresses both.
    // Replay checks the index against each of them.
    frame.preparedFullscreenPasses.assign(frame.fullscreenPasses.size(), PreparedFullscreenPass{});
    for (std::size_t i = 0; i < frame.operations.size(); ++i) {
        if (frame.operations.Kind(i) != std::uint32_t(FrameOperationKind::FullscreenPass))
            continue;
        const FrameOperation& op = frame.operations.Record(i);
        if (op.tableIndex >= frame.fullscreenPasses.size())
            continue;
        const char* failure = PrepareFullscreenPass(backend, frame, op);
        if (!failure)
            continue;
        // The failure may have come after the output or some inputs were filled in, so the
        // half-made record is replaced by an empty one.
        frame.preparedFullscreenPasses[op.tableIndex] = PreparedFullscreenPass{};
        if (i < skipMarks_.size())
            skipMarks_[i] = 1;
        const std::uint32_t label = frame.fullscreenPasses[op.tableIndex].label;
        if (ShouldReport("fullscreen pass", failure, label))
            YQ_LOG_WARN("RenderFullscreen: {} skipped, publication failed at {}", DrawLabelName(label), failure);
    }
}

// Binds one prepared block at the place the arena gave it. False means the block has no placement,
// and the pass must not draw because its shader would read whatever range was bound before.
bool RenderFrameReplayGL::BindArenaRange(BackendGL& backend, const ConstantBlockBinding& binding) {
    const ConstantPlacement* placement = arena_.Placement(binding);
    if (!placement)
        return false;
    backend.GetStateCache().BindBufferRange(0, binding.bindPoint, placement->buffer, placement->offset,
                                            placement->size);
    ++counters_.uniformBufferBindings;
    if (RenderStats* stats = backend.GetRenderStatistics())
        ++stats->uniformBufferBindings;
    return true;
}

// Replays one prepared pass: it binds program, textures and constants, draws the triangle and
// copies the result back if asked. `opTarget` is the target the pass belongs to, while p.output is
// where it renders; the two differ whenever a scratch is used. False means the pass was not
// completed.
bool RenderFrameReplayGL::ExecuteFullscreenEffect(BackendGL& backend, const RecordedFrame& frame,
                                                const FrameOperation& op, RenderTargetBase* opTarget) {
    using A = FrameAssetKind;
    if (op.tableIndex >= frame.fullscreenPasses.size() || op.tableIndex >= frame.preparedFullscreenPasses.size() ||
        !opTarget)
        return false;
    const FullscreenPassDesc& d = frame.fullscreenPasses[op.tableIndex];
    const PreparedFullscreenPass& p = frame.preparedFullscreenPasses[op.tableIndex];
    auto* output = static_cast<RenderTargetBase*>(const_cast<void*>(Resolve(frame, A::RenderTarget, p.output)));
    if (!output)
        return false;
    const RenderTargetDesc& rt = opTarget->GetDescription();
    const auto ow = std::int32_t(rt.width / DivisorOf(d.output)), oh = std::int32_t(rt.height / DivisorOf(d.output));
    if (d.pipeline == 0) {
        // The whole target is scaled into the smaller scratch: a 1920x1080 source becomes 960x540
        // for output 1.
        const bool ok = backend.BlitRenderTarget(opTarget, output, RectI{0, 0, std::int32_t(rt.width),
                                                                          std::int32_t(rt.height)},
                                                 RectI{0, 0, ow, oh}, RTAttachmentColor0);
        if (!ok)
            YQ_LOG_ERROR("RenderFullscreen: {} blit failed", DrawLabelName(d.label));
        return ok;
    }
    auto* pipeline =
        static_cast<PipelineGL*>(static_cast<PipelineBase*>(const_cast<void*>(Resolve(frame, A::Pipeline, d.pipeline))));
    auto* geometry = static_cast<BufferBase*>(const_cast<void*>(Resolve(frame, A::Buffer, p.geometry)));
    if (!pipeline || !pipeline->GetProgram() || !geometry)
        return false;
    const ShaderProgramGL& program = *pipeline->GetProgram();
    TextureBase* passTexture =
        d.source ? static_cast<TextureBase*>(const_cast<void*>(Resolve(frame, A::Texture, d.source))) : nullptr;
    // Clearing comes before the draw and uses default clear values, on colour alone, so a
    // depth-stencil shared with the target keeps its content.
    if (d.clearOutput && !backend.ClearRenderTarget(output, RTAttachmentColor0, ClearValues{}))
        return false;
    backend.SetViewportScissor(RectI{0, 0, ow, oh}, false, RectI{}, false);
    StateCacheGL& cache = backend.GetStateCache();
    cache.UseProgram(program.glName);
    // A pass pipeline binds input slot i to its record's texture i with that
    // texture's fixed sampler; another pipeline to its i-th sampler uniform.
    const SampledPipelineBinder* binder = pipeline->GetSampledBinder();
    std::array<std::int32_t, 4> units = SamplerUnits(program);
    // Sampler name 0 means no sampler object in GL, so a pipeline without a binder samples with
    // the texture's own parameters.
    std::array<GLuint, 4> samplers{};
    if (binder)
        for (std::size_t i = 0; i < 4; ++i) {
            units[i] = binder->samplerStorages[i] ? std::int32_t(binder->textureUnits[i]) : -1;
            if (binder->samplerStorages[i])
                samplers[i] = static_cast<SamplerGL*>(binder->samplerStorages[i])->GetGLName();
        }
    for (std::uint32_t i = 0; i < 4; ++i) {
        if (d.inputs[i] == 0)
            continue;
        auto* scratch = p.inputs[i] ? static_cast<RenderTargetBase*>(
                                          const_cast<void*>(Resolve(frame, A::RenderTarget, p.inputs[i])))
                                    : nullptr;
        auto* texture = static_cast<TextureGL*>(InputTexture(opTarget, scratch, passTexture, d.inputs[i]));
        // An input without a texture or without a unit stops the pass before it draws, since the
        // shader would otherwise sample what an earlier operation left bound.
        if (!texture || units[i] < 0)
            return false;
        cache.BindTextureUnit(std::uint32_t(units[i]), texture->GetTextureSlot(), texture->GetGLName());
        cache.BindSampler(std::uint32_t(units[i]), samplers[i]);
    }
    // Matched constants outside blocks are set on the program from their slots.
    if (binder)
        for (const SampledConstantBinding& c : binder->constants) {
            // Constants with a block binding were already written into the blocks at publication.
            // The index test guards against a constant that has no uniform in this program.
            if (c.blockBinding != -1 || c.uniform >= program.uniforms.size())
                continue;
            std::array<std::uint8_t, 64> value;
            const std::size_t n = PassConstantBytes(d, c, std::uint32_t(ow), std::uint32_t(oh), value);
            if (!backend.BindConstant(program.uniforms[c.uniform], value.data(), n))
                return false;
        }
    // Block id 0 marks an entry that was never stored. A block that cannot be bound ends the pass
    // before its draw.
    for (std::uint32_t b = 0; b < std::min(p.blockCount, kMaxPassBlocks); ++b)
        if (p.blocks[b].blockId == 0 || !BindArenaRange(backend, p.blocks[b]))
            return false;
    const FrameAssetEntry* entry = frame.assets.Resolve(p.geometry);
    if (!entry)
        return false;
    const ResourcePair pair = ResourcePair::Of(entry->slots[std::size_t(A::Buffer)]);
    // The stride of 16 bytes is four floats per vertex and has to agree with kTriangle and with
    // the offsets 0 and 8 in kFullscreenLayout.
    const VertexStreamBinding stream{pair.id, pair.key, 3, 0, kFullscreenLayout.data(), kFullscreenLayout.size(),
                                     16, 0, false};
    const VertexStreamBinding* streams[] = {&stream};
    const DrawRange range{0, 3, 0, 0, 0};
    const bool drawn = backend.Draw(pipeline, static_cast<RenderTargetGL*>(output), nullptr, streams, 1,
                                    &range, 1);
    if (!drawn) {
        YQ_LOG_ERROR("RenderFullscreen: {} prepared draw failed", DrawLabelName(d.label));
        return false;
    }
    // A copy-back pass always has output 0, whose divisor is 1, so both rectangles are the full
    // target and the copy does not scale. It has to follow the draw, as the pass may have sampled
    // the target it now overwrites.
    if (d.copyBack)
        return backend.BlitRenderTargetColor(output, opTarget, RectI{0, 0, ow, oh}, RectI{0, 0, ow, oh});
    return true;
}

} // namespace yq::render
