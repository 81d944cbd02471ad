// Fullscreen passes of the front end: the per-kind pipeline cache and the common
// recorder of one pass, and the post-processing members that use them. Every
// member checks its arguments before it records anything; a member with two passes
// records the second only after the first was recorded.

#include "Render/PreRender/PreRender.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace yq::render {

namespace {

// Indexed by FullscreenPassKind, so the order must follow that enum. The number goes into
// PipelineDesc::fullscreenKind and equals the kind the members hand to Pass. Both screen entries
// share 2, so the number is the index plus one for the first two entries and the index itself from
// "Screen color" on.
constexpr std::array<FullscreenPassKindInfo, kFullscreenPassKindCount> kPassKinds = {{
    {"Tonemapping", 1}, {"Screen transition", 2}, {"Screen color", 2}, {"FXAA", 3}, {"DOF", 4}, {"Blur", 5},
    {"SSAO", 6}, {"SSAO composite", 7}, {"SSAO fog composite", 8}, {"Hyper depth", 9}, {"SSR", 10},
    {"Outline mask", 11}, {"Outline", 12}, {"UI window nearest", 13}, {"UI window linear", 14},
    {"Environment diffuse", 15}, {"Environment specular", 16}, {"BRDF", 17}, {"SSAO fog sky composite", 18},
    {"God rays", 19}, {"God rays composite", 20},
}};

// Indexed by DrawLabel, so a new label needs its name at the same position. Entry 0 doubles as the
// answer for a label past the end.
constexpr std::array<const char*, 24> kLabelNames = {
    "Unlabelled draw", "Voxel color", "Shadow depth", "Scene objects", "UI", "SSAO evaluation",
    "SSAO blur horizontal", "SSAO blur vertical", "SSAO composite", "SSAO + fog composite", "Fog composite",
    "Tone mapping", "FXAA", "Depth of field", "Depth of field downsample", "Screen-space reflections",
    "SSR depth reduction", "Screen composite", "Outline composite", "Outline mask", "Environment convolution",
    "Billboards", "God rays", "God rays composite",
};

// False at the first NaN or infinity; an empty list passes.
bool Finite(std::initializer_list<float> values) {
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

// Taking the array by reference keeps its length in the type, so a whole constant block is checked
// without passing a count.
template <std::size_t N>
bool Finite(const float (&values)[N]) {
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

// Either a combined depth-stencil attachment or a plain depth one will do; an attachment value of
// 0 means the target has none of that sort.
bool HasDepth(const RenderTargetView& target) {
    return target.FindAttachment(RTAttachmentDepthAndStencil).attachment != 0 ||
           target.FindAttachment(RTAttachmentDepth).attachment != 0;
}

// Validity is tested first, so the state is asked only of a valid handle.
bool IsReady(const ResourceHandle& h) { return h.IsValid() && h.GetState() == ResourceState::Ready; }

// Inputs are stored in list order, so the position in the list is the input's index in the pass.
// The list must fit d.inputs, as nothing here bounds it; the longest one used below has four
// entries. Fields not set here keep the defaults of FullscreenPassDesc.
FullscreenPassDesc Pass(std::uint32_t kind, DrawLabel label, std::initializer_list<std::uint8_t> inputs,
                        std::uint8_t output) {
    FullscreenPassDesc d;
    d.kind = kind;
    d.label = label;
    std::size_t i = 0;
    for (std::uint8_t in : inputs)
        d.inputs[i++] = in;
    d.output = output;
    return d;
}

// The offset is in bytes, not in floats: 8 starts at constants[2] and 16 at constants[4]. There is
// no bounds check, so offset and count together must stay inside d.constants.
void PutFloats(FullscreenPassDesc& d, std::size_t byteOffset, const float* values, std::size_t count) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(d.constants) + byteOffset, values, count * sizeof(float));
}

// Pipeline rules of the members: how a pipeline handle is checked before use.
enum class Rule { Unchecked, Valid, Ready };

// The common first steps of a member: a pipeline from the cache under its rule.
PassResult CheckPipeline(const ResourceHandle& pipeline, Rule rule) {
    // Recorded from this function only means that the member may go on; nothing has been recorded
    // yet.
    if (rule == Rule::Unchecked)
        return PassResult::Recorded;
    if (!pipeline.IsValid())
        return PassResult::Failed;
    // Only Rule::Ready looks at the state. Under Rule::Valid a pipeline that is still pending is
    // accepted and its pass is recorded; under Rule::Ready the member returns NotReady and records
    // nothing.
    if (rule == Rule::Ready && pipeline.GetState() != ResourceState::Ready)
        return PassResult::NotReady;
    return PassResult::Recorded;
}

} // namespace

const char* DrawLabelName(DrawLabel label) { return label < kLabelNames.size() ? kLabelNames[label] : kLabelNames[0]; }

// A kind out of range is clamped to the last entry, the same way GetFullscreenPipeline picks its
// slot, so name and slot stay in step.
const FullscreenPassKindInfo& GetFullscreenPassKindInfo(FullscreenPassKind kind) {
    return kPassKinds[std::min<std::size_t>(std::size_t(kind), kPassKinds.size() - 1)];
}

// Built on the first call and shared afterwards. The faces come in the order +X, -X, +Y, -Y, +Z,
// -Z, which is what the face index of RunEnvironmentPass selects.
const std::array<Mat4f, 6>& CubeFaceViewProjections() {
    static const std::array<Mat4f, 6> faces = [] {
        Mat4f p = Mat4f::Zero();
        float* e = p.Data();
        // A square 90 degree projection, since the scale 1 is the cotangent of 45 degrees; six
        // such views cover the whole cube. Depth runs from 0.1 to 10: at view z -0.1, clip z is
        // 0.102 - 0.202 = -0.1 over w 0.1, giving -1, and at z -10 it is 10.202 - 0.202 = 10 over
        // w 10, giving 1.
        e[0] = 1.0f;
        e[5] = 1.0f;
        e[10] = -1.020202f;
        e[11] = -1.0f;
        e[14] = -0.20202021f;
        // Each pair is the view direction and the up vector. The two Y faces take Z as up, because
        // an up vector parallel to the view direction gives no usable basis.
        const std::array<std::pair<Vec3f, Vec3f>, 6> axes = {{
            {{1, 0, 0}, {0, -1, 0}}, {{-1, 0, 0}, {0, -1, 0}}, {{0, 1, 0}, {0, 0, 1}},
            {{0, -1, 0}, {0, 0, -1}}, {{0, 0, 1}, {0, -1, 0}}, {{0, 0, -1}, {0, -1, 0}},
        }};
        std::array<Mat4f, 6> out;
        for (std::size_t i = 0; i < 6; ++i)
            out[i] = Mat4f::LookAt(Vec3f{0, 0, 0}, axes[i].first, axes[i].second) * p;
        return out;
    }();
    return faces;
}

// ---- pipeline cache -------------------------------------------------------------------------

const ResourceHandle& PreRender::GetFullscreenPipeline(FullscreenPassKind kind, std::string_view vertexSource,
                                                       std::string_view fragmentSource) {
    // The result is a reference into this slot, not a copy. A later call for the same kind can put
    // another pipeline behind it, so it should not be held across look-ups.
    FullscreenPipelineSlot& slot = fullscreenPipelines_[std::min<std::size_t>(std::size_t(kind), kFullscreenPassKindCount - 1)];
    // While a replacement is pending the older pipeline stays in use. The pending one is handed
    // out only when there is no current one, and if neither exists the caller gets an invalid
    // handle.
    const auto currentOrPending = [&]() -> const ResourceHandle& {
        return slot.current.IsValid() ? slot.current : slot.pending;
    };
    // The pending pipeline is settled before the texts are looked at, so it is promoted or dropped
    // even when this call brings empty or oversized texts.
    if (slot.pending.IsValid()) {
        switch (slot.pending.GetState()) {
        case ResourceState::Ready:
            slot.current = std::move(slot.pending);
            // Clears the moved-from handle so that the slot no longer counts as having a pending
            // pipeline.
            slot.pending.Reset();
            // Counts changes to the slots: a promotion, a drop, a new pending pipeline, or texts
            // set from outside.
            ++fullscreenPipelineWrites_;
            break;
        case ResourceState::Pending:
            break;
        default:
            // A failed pipeline stays failed until the texts change: the texts are kept.
            slot.pending.Reset();
            // The previous current pipeline is untouched by the drop, so the same texts keep
            // answering with it, or with an invalid handle if there was none.
            ++fullscreenPipelineWrites_;
            break;
        }
    }
    // The limit applies to both texts together. Testing the vertex text first keeps the
    // subtraction from wrapping below zero, which adding the two sizes would not need to be
    // trusted for either.
    if (vertexSource.empty() || fragmentSource.empty() || vertexSource.size() > kMaxFullscreenSourceBytes ||
        fragmentSource.size() > kMaxFullscreenSourceBytes - vertexSource.size())
        return slot.current;
    // Lengths first: a changed text usually differs in length and costs no compare.
    if (vertexSource.size() == slot.vertexSource.size() && fragmentSource.size() == slot.fragmentSource.size() &&
        vertexSource == slot.vertexSource && fragmentSource == slot.fragmentSource)
        return currentOrPending();
    // From here on new objects are created, which is done only when recording into frames;
    // otherwise the caller gets the current pipeline even though its texts differ.
    if (!RecordsIntoFrames())
        return slot.current;
    const FullscreenPassKindInfo& info = GetFullscreenPassKindInfo(kind);
    ResourceHandle vertex = CreateShader(ShaderRecord{ShaderType::Vertex, std::string(vertexSource), "Fullscreen vertex"});
    ResourceHandle fragment =
        CreateShader(ShaderRecord{ShaderType::Fragment, std::string(fragmentSource), "Fullscreen fragment"});
    // The slot's texts are still the old ones here, so the next call with these texts tries again.
    // That differs from a pipeline that was created and failed later, whose texts are kept and
    // which is not rebuilt.
    if (!vertex.IsValid() || !fragment.IsValid())
        return slot.current;
    PipelineRecord record;
    PipelineDesc& desc = record.desc;
    desc.name = info.name;
    desc.fullscreenKind = info.fullscreenKind;
    // The ids must be read now, because both shader handles are moved into the record further
    // down.
    desc.shaderIds[0] = vertex.GetId();
    desc.shaderIds[1] = fragment.GetId();
    // Colour 0 is the only attachment, and with culling and depth both off the triangle covers
    // every pixel whatever its winding or the depth already stored.
    desc.attachmentMask = RTAttachmentColor0;
    desc.rasterizer.cullMode = CullMode::None;
    desc.depthStencil.depthTestEnable = false;
    desc.depthStencil.depthWriteEnable = false;
    // The back end draws its fullscreen triangle with this layout; both sides keep
    // the same flags so the stream matches the pipeline.
    desc.vertexLayouts.push_back(
        VertexStreamLayout{{{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false},
                            {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 8, false}},
                           16, 0, false});
    // The handles travel with the record next to their ids; the other three shader stages stay
    // empty.
    record.shaders = {std::move(vertex), std::move(fragment), {}, {}, {}};
    record.name = info.name;
    ResourceHandle created = CreatePipeline(std::move(record));
    if (!created.IsValid())
        return slot.current;
    // Texts and pending handle are stored together, and only after creation succeeded. A pipeline
    // still pending for earlier texts is replaced here and never becomes current.
    slot.vertexSource.assign(vertexSource);
    slot.fragmentSource.assign(fragmentSource);
    slot.pending = std::move(created);
    ++fullscreenPipelineWrites_;
    // Right after a text change this still returns the old pipeline if there is one; the new one
    // takes over in a later call that finds it Ready.
    return currentOrPending();
}

const ResourceHandle* PreRender::SettledFullscreenPipeline(FullscreenPassKind kind, ShaderPair shaders) const {
    // The pointer leads into the slot and can be given to a member as `settled`, which then skips
    // its own look-up. Null means that the full GetFullscreenPipeline is needed.
    const FullscreenPipelineSlot& slot =
        fullscreenPipelines_[std::min<std::size_t>(std::size_t(kind), kFullscreenPassKindCount - 1)];
    // The look-up's path that changes nothing: no pending pipeline to promote or drop,
    // texts within the bounds and equal to the slot's, and a current pipeline to give.
    if (slot.pending.IsValid() || !slot.current.IsValid() || shaders.vertex.empty() || shaders.fragment.empty() ||
        shaders.vertex.size() > kMaxFullscreenSourceBytes ||
        shaders.fragment.size() > kMaxFullscreenSourceBytes - shaders.vertex.size() ||
        shaders.vertex != slot.vertexSource || shaders.fragment != slot.fragmentSource)
        return nullptr;
    return &slot.current;
}

void PreRender::SetFullscreenPipelineSources(FullscreenPassKind kind, std::string_view vertex,
                                             std::string_view fragment) {
    // Only the texts change, not the current or pending handles. A following look-up with the same
    // texts therefore finds them equal and returns what the slot holds without building anything.
    FullscreenPipelineSlot& slot = fullscreenPipelines_[std::min<std::size_t>(std::size_t(kind), kFullscreenPassKindCount - 1)];
    slot.vertexSource.assign(vertex);
    slot.fragmentSource.assign(fragment);
    ++fullscreenPipelineWrites_;
}

PassResult PreRender::RecordFullscreenPass(const RenderTargetView& target, const ResourceHandle& pipeline,
                                           FullscreenPassDesc desc) {
    // Kind 0 is the one pass that may come without a pipeline; RunDepthOfFieldPass uses it for its
    // copy. For members that skip CheckPipeline, this is where an invalid handle turns into
    // Failed.
    if (!pipeline.IsValid() && desc.kind != 0)
        return PassResult::Failed;
    const RenderTargetAttachment& colour = target.FindAttachment(RTAttachmentColor0);
    if (colour.attachment == 0)
        return PassResult::Skipped;
    // Format and shape are checked before anything is leased, so a skipped pass leaves no lease
    // behind. A mip or layer count of 0 is treated as 1. The shape matters only for scratch
    // outputs; a pass straight into the target accepts other texture types.
    const TextureDesc& c = colour.desc;
    if (c.format != PixelFormat::RGBA8888 && c.format != PixelFormat::A8 && c.format != PixelFormat::RGBA32f &&
        c.format != PixelFormat::RGBA16f)
        return PassResult::Skipped;
    // A pass into a scratch target copies back into a plain 2D colour texture.
    if (desc.output != kOutputTarget &&
        (c.type != TextureType::Texture2D || std::max(c.mipLevels, 1u) != 1 || std::max(c.layers, 1u) != 1))
        return PassResult::Skipped;
    FrameRecorder& recorder = frameRecorder.GetActive();
    desc.target = recorder.LeasePassTarget(target);
    // A pass without a pipeline carries id 0, which is why the id is validated below only when a
    // pipeline was given.
    desc.pipeline = pipeline.IsValid() ? recorder.LeasePassPipeline(pipeline) : 0;
    if (!IsValidResourceId(desc.target) || (pipeline.IsValid() && !IsValidResourceId(desc.pipeline)))
        return PassResult::Failed;
    return recorder.RecordFullscreenPass(desc) ? PassResult::Recorded : PassResult::Failed;
}

// ---- post-processing members ----------------------------------------------------------------

PassResult PreRender::RunTonemappingPass(const RenderTargetView& target, ShaderPair shaders, float a, float b,
                                         const ResourceHandle* settled) {
    // A closed frame is tested before the arguments, so bad arguments outside a frame give
    // Skipped, not Failed.
    if (!frameRecorder.IsOpen())
        return PassResult::Skipped;
    if (!target.handle.IsValid() || !Finite({a, b}))
        return PassResult::Failed;
    // With `settled` the shader texts are not looked at, so the caller must have matched them
    // already. There is no CheckPipeline here: a pending pipeline is recorded, and an invalid one
    // fails in RecordFullscreenPass.
    const ResourceHandle& pipeline =
        settled ? *settled : GetFullscreenPipeline(FullscreenPassKind::Tonemapping, shaders.vertex, shaders.fragment);
    // The pass samples the target's own colour, so it draws into scratch 0 and is copied back; a
    // texture cannot be reliably sampled while it is being drawn to.
    FullscreenPassDesc d = Pass(1, kLabelToneMapping, {kInputColor0}, kOutputScratch0);
    d.copyBack = 1;
    d.constants[0] = a;
    d.constants[1] = b;
    return RecordFullscreenPass(target, pipeline, d);
}

PassResult PreRender::RunScreenPass(const RenderTargetView& target, std::uint32_t mode, ShaderPair shaders,
                                    const ScreenPassColor& color, const ResourceHandle* settled) {
    if (!frameRecorder.IsOpen() || mode >= 2)
        return PassResult::Skipped;
    if (!target.handle.IsValid() || !Finite({color.color[0], color.color[1], color.color[2], color.color[3]}))
        return PassResult::Failed;
    // `mode` only chooses the cache slot, so the two shader pairs do not evict each other. Both
    // slots record the same pass kind, 2.
    const ResourceHandle& pipeline =
        settled ? *settled
                : GetFullscreenPipeline(mode == 0 ? FullscreenPassKind::ScreenTransition : FullscreenPassKind::ScreenColor,
                                        shaders.vertex, shaders.fragment);
    FullscreenPassDesc d = Pass(2, kLabelScreenComposite, {kInputColor0}, kOutputScratch0);
    d.copyBack = 1;
    PutFloats(d, 0, color.color, 4);
    // This is the mode inside `color`, an integer for the shader, and is independent of the `mode`
    // argument.
    d.intConstants[0] = std::int32_t(color.mode);
    return RecordFullscreenPass(target, pipeline, d);
}

PassResult PreRender::RunFxaaPass(const RenderTargetView& target, ShaderPair shaders, float subpixelQuality,
                                  float edgeThreshold, float edgeThresholdMin, const ResourceHandle* settled) {
    if (!frameRecorder.IsOpen())
        return PassResult::Skipped;
    if (!target.handle.IsValid() || !Finite({subpixelQuality, edgeThreshold, edgeThresholdMin}))
        return PassResult::Failed;
    const ResourceHandle& pipeline =
        settled ? *settled : GetFullscreenPipeline(FullscreenPassKind::Fxaa, shaders.vertex, shaders.fragment);
    FullscreenPassDesc d = Pass(3, kLabelFxaa, {kInputColor0}, kOutputScratch0);
    d.copyBack = 1;
    // With the pixel size requested, the member's own values start at constants[2] and leave the
    // first two floats alone. RunDepthOfFieldPass keeps the same gap.
    d.writePixelSize = 1;
    d.constants[2] = subpixelQuality;
    d.constants[3] = edgeThreshold;
    d.constants[4] = edgeThresholdMin;
    return RecordFullscreenPass(target, pipeline, d);
}

PassResult PreRender::RunBlurPass(const RenderTargetView& target, ShaderPair shaders) {
    if (!frameRecorder.IsOpen())
        return PassResult::Skipped;
    if (!target.handle.IsValid())
        return PassResult::Failed;
    // A copy: a second GetFullscreenPipeline call must not move the handle under us.
    const ResourceHandle pipeline = GetFullscreenPipeline(FullscreenPassKind::Blur, shaders.vertex, shaders.fragment);
    // A pending pipeline is accepted, but an invalid one ends the member before the first of its
    // two passes.
    if (const PassResult r = CheckPipeline(pipeline, Rule::Valid); r != PassResult::Recorded)
        return r;
    // The first two constants are the blur direction: (1, 0) here and (0, 1) in the second pass.
    // The copy back is what lets the vertical pass read the horizontal result from colour 0.
    FullscreenPassDesc h = Pass(5, kLabelSsaoBlurHorizontal, {kInputColor0}, kOutputScratch0);
    h.copyBack = 1;
    h.constants[0] = 1.0f;
    if (const PassResult r = RecordFullscreenPass(target, pipeline, h); r != PassResult::Recorded)
        return r;
    // If this pass is refused, the horizontal one stays in the frame and the target is left
    // blurred in one direction.
    FullscreenPassDesc v = Pass(5, kLabelSsaoBlurVertical, {kInputColor0}, kOutputScratch0);
    v.copyBack = 1;
    v.constants[1] = 1.0f;
    return RecordFullscreenPass(target, pipeline, v);
}

PassResult PreRender::RunDepthOfFieldPass(const RenderTargetView& target, ShaderPair shaders,
                                          const float (&block)[36]) {
    if (!frameRecorder.IsOpen())
        return PassResult::Skipped;
    // block[0] must be positive and block[1] strictly greater, so 5 and 5 fail while 5 and 6 pass.
    // NaN has already been refused by Finite.
    if (!target.handle.IsValid() || !Finite(block) || !(block[0] > 0) || !(block[1] > block[0]) || target.width < 2 ||
        target.height < 2 || !HasDepth(target))
        return PassResult::Failed;
    const ResourceHandle pipeline = GetFullscreenPipeline(FullscreenPassKind::Dof, shaders.vertex, shaders.fragment);
    if (const PassResult r = CheckPipeline(pipeline, Rule::Valid); r != PassResult::Recorded)
        return r;
    // Fills scratch 1, which the main pass reads as its second input, so it has to come first. It
    // is recorded only after the pipeline check, so a missing pipeline leaves no stray copy in the
    // frame.
    FullscreenPassDesc copy = Pass(0, kLabelDepthOfFieldDownsample, {}, kOutputScratch1);
    if (const PassResult r = RecordFullscreenPass(target, ResourceHandle{}, copy); r != PassResult::Recorded)
        return r;
    FullscreenPassDesc d = Pass(4, kLabelDepthOfField, {kInputColor0, kInputScratch1, kInputDepth}, kOutputScratch0);
    d.copyBack = 1;
    d.writePixelSize = 1;
    // Byte offset 8 puts the 36 floats in constants[2] to constants[37], behind the pixel size.
    PutFloats(d, 8, block, 36);
    return RecordFullscreenPass(target, pipeline, d);
}

PassResult PreRender::RunBrdfPass(const RenderTargetView& target, ShaderPair shaders) {
    if (!frameRecorder.IsOpen())
        return PassResult::Skipped;
    if (!target.handle.IsValid())
        return PassResult::Failed;
    const ResourceHandle& pipeline = GetFullscreenPipeline(FullscreenPassKind::Brdf, shaders.vertex, shaders.fragment);
    // Ready is required, so the caller gets NotReady while the pipeline is pending and has to call
    // again.
    if (const PassResult r = CheckPipeline(pipeline, Rule::Ready); r != PassResult::Recorded)
        return r;
    // No inputs are read, so the pass can draw straight into the target without a scratch copy.
    return RecordFullscreenPass(target, pipeline, Pass(17, kLabelEnvironment, {}, kOutputTarget));
}

PassResult PreRender::RunEnvironmentPass(const RenderTargetView& target, const ResourceHandle& cube,
                                         std::uint32_t face, std::uint8_t specular, float roughness,
                                         ShaderPair shaders) {
    if (!frameRecorder.IsOpen())
        return PassResult::Skipped;
    // The face is checked here because it later indexes the six matrices without a further test.
    if (!target.handle.IsValid() || face >= 6 || !IsReady(cube) || !std::isfinite(roughness))
        return PassResult::Failed;
    const ResourceHandle& pipeline =
        GetFullscreenPipeline(specular ? FullscreenPassKind::EnvironmentSpecular : FullscreenPassKind::EnvironmentDiffuse,
                              shaders.vertex, shaders.fragment);
    if (const PassResult r = CheckPipeline(pipeline, Rule::Ready); r != PassResult::Recorded)
        return r;
    FullscreenPassDesc d = Pass(specular ? 16 : 15, kLabelEnvironment, {kInputSource}, kOutputTarget);
    // The cube is leased only once the pipeline is known to be Ready, so a NotReady return takes
    // no lease.
    d.source = frameRecorder.GetActive().LeasePassTexture(cube);
    if (!IsValidResourceId(d.source))
        return PassResult::Failed;
    // The inverse leads from clip space back to directions through the chosen face. It fills
    // constants[0] to constants[15], and roughness follows at 16 for diffuse and specular alike.
    const Mat4f inverse = CubeFaceViewProjections()[face].GetInverted();
    PutFloats(d, 0, inverse.Data(), 16);
    d.constants[16] = roughness;
    return RecordFullscreenPass(target, pipeline, d);
}

PassResult PreRender::RunGodRaysPass(const RenderTargetView& target, ShaderPair rays, ShaderPair composite,
                                     const ResourceHandle& skyCube, const float (&block)[51]) {
    if (!frameRecorder.IsOpen())
        return PassResult::Skipped;
    if (!target.handle.IsValid())
        return PassResult::Failed;
    // Besides the single ranges, at least one of two conditions must hold: block[46] positive with
    // block[39] at least 1, or block[50] positive. With block[39] at 0, which its own range
    // allows, the block passes only if block[50] is above 0.
    const bool inRange = Finite(block) && block[38] > 0 && block[38] <= 1 && block[39] >= 0 && block[39] <= 64 && block[40] > 0 &&
                         block[40] <= 1 && block[41] > 0 && block[41] <= 1 && block[49] > 0 &&
                         ((block[46] > 0 && block[39] >= 1) || block[50] > 0);
    if (!inRange)
        return PassResult::Failed;
    // A sky cube that is not Ready gives Skipped, unlike RunEnvironmentPass, where the same state
    // of its cube is Failed.
    if (!IsReady(skyCube))
        return PassResult::Skipped;
    if (target.width < 2 || target.height < 2)
        return PassResult::Failed;
    if (!HasDepth(target))
        return PassResult::Skipped;
    // Both pipelines are requested before either is checked. Returning after the first would delay
    // the creation of the second until the first was Ready.
    const ResourceHandle first = GetFullscreenPipeline(FullscreenPassKind::GodRays, rays.vertex, rays.fragment);
    const ResourceHandle second =
        GetFullscreenPipeline(FullscreenPassKind::GodRaysComposite, composite.vertex, composite.fragment);
    if (const PassResult r = CheckPipeline(first, Rule::Ready); r != PassResult::Recorded)
        return r;
    if (const PassResult r = CheckPipeline(second, Rule::Ready); r != PassResult::Recorded)
        return r;
    FullscreenPassDesc d = Pass(19, kLabelGodRays, {kInputColor0, kInputDepth, kInputSource}, kOutputScratch1);
    d.source = frameRecorder.GetActive().LeasePassTexture(skyCube);
    if (!IsValidResourceId(d.source))
        return PassResult::Failed;
    // The block is split between the passes: floats 0 to 42 go here and the remaining 8, from
    // index 43, to the composite, 51 in all.
    PutFloats(d, 0, block, 43);
    if (const PassResult r = RecordFullscreenPass(target, first, d); r != PassResult::Recorded)
        return r;
    // Reads the rays from scratch 1, so it depends on the pass above. It also samples the target's
    // colour, hence the detour through scratch 0.
    FullscreenPassDesc c = Pass(20, kLabelGodRaysComposite, {kInputColor0, kInputScratch1}, kOutputScratch0);
    c.copyBack = 1;
    PutFloats(c, 0, block + 43, 8);
    return RecordFullscreenPass(target, second, c);
}

PassResult PreRender::RunOutlinePass(const RenderTargetView& target, ShaderPair mask, ShaderPair outline,
                                     const float (&maskColor)[4], const float (&outlineColor)[4],
                                     const float (&highlightColor)[4]) {
    if (!frameRecorder.IsOpen())
        return PassResult::Skipped;
    if (!target.handle.IsValid() || !Finite(maskColor) || !Finite(outlineColor) || !Finite(highlightColor))
        return PassResult::Failed;
    // The mask comes from the stencil, so a depth-only target or a format without stencil bits is
    // skipped.
    const RenderTargetAttachment& ds = target.FindAttachment(RTAttachmentDepthAndStencil);
    if (ds.attachment == 0 ||
        (ds.desc.format != PixelFormat::Depth24Stencil8 && ds.desc.format != PixelFormat::Depth32Stencil8X24))
        return PassResult::Skipped;
    const ResourceHandle first = GetFullscreenPipeline(FullscreenPassKind::OutlineMask, mask.vertex, mask.fragment);
    const ResourceHandle second = GetFullscreenPipeline(FullscreenPassKind::Outline, outline.vertex, outline.fragment);
    if (const PassResult r = CheckPipeline(first, Rule::Valid); r != PassResult::Recorded)
        return r;
    if (const PassResult r = CheckPipeline(second, Rule::Valid); r != PassResult::Recorded)
        return r;
    // There is no copy back: the mask stays in scratch 0 for the next pass and the target's colour
    // is untouched. The clear removes what an earlier pass left in scratch 0.
    FullscreenPassDesc m = Pass(11, kLabelOutlineMask, {}, kOutputScratch0);
    m.stencilOutput = 1;
    m.clearOutput = 1;
    PutFloats(m, 0, maskColor, 4);
    if (const PassResult r = RecordFullscreenPass(target, first, m); r != PassResult::Recorded)
        return r;
    // Samples only the mask and not the target, so it can draw into the target directly.
    FullscreenPassDesc o = Pass(12, kLabelOutlineComposite, {kInputScratch0}, kOutputTarget);
    PutFloats(o, 0, outlineColor, 4);
    // Byte offset 16 places the highlight colour in constants[4] to constants[7], right behind the
    // outline colour.
    PutFloats(o, 16, highlightColor, 4);
    return RecordFullscreenPass(target, second, o);
}

PassResult PreRender::RunReflectionPass(const RenderTargetView& target, ShaderPair depthReduction,
                                        ShaderPair reflection, const float (&block)[48]) {
    if (!frameRecorder.IsOpen())
        return PassResult::Skipped;
    if (!target.handle.IsValid() || !Finite(block))
        return PassResult::Failed;
    // Both sides must be at least 8 pixels. The second colour attachment and the depth are inputs
    // of the passes below, so a target lacking either is skipped.
    if (target.width <= 7 || target.height <= 7 || target.FindAttachment(RTAttachmentColor1).attachment == 0 ||
        !HasDepth(target))
        return PassResult::Skipped;
    const ResourceHandle first =
        GetFullscreenPipeline(FullscreenPassKind::HyperDepth, depthReduction.vertex, depthReduction.fragment);
    const ResourceHandle second = GetFullscreenPipeline(FullscreenPassKind::Ssr, reflection.vertex, reflection.fragment);
    if (const PassResult r = CheckPipeline(first, Rule::Valid); r != PassResult::Recorded)
        return r;
    if (const PassResult r = CheckPipeline(second, Rule::Valid); r != PassResult::Recorded)
        return r;
    // Writes scratch 3, which the reflection pass reads as its last input. Both pipelines were
    // checked before this, so an invalid second one does not leave this pass alone in the frame.
    if (const PassResult r = RecordFullscreenPass(target, first, Pass(9, kLabelReflectionDepth, {kInputDepth}, kOutputScratch3));
        r != PassResult::Recorded)
        return r;
    FullscreenPassDesc d =
        Pass(10, kLabelReflections, {kInputColor0, kInputColor1, kInputDepth, kInputScratch3}, kOutputScratch0);
    d.copyBack = 1;
    // All 48 floats start at constants[0], since this pass does not ask for the pixel size.
    PutFloats(d, 0, block, 48);
    return RecordFullscreenPass(target, second, d);
}

} // namespace yq::render
