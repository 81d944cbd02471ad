/*
 * Blends the layers of a channel target into a private output texture with one triangle, then
 * copies the result onto the target that was current. ChannelTargets does the set-up: Update
 * builds the layered target, makes the effect on the first successful build, hands it to the scene
 * and gives it source and layer count. PrepareView has to size the output before Render, which
 * draws nothing while the output is empty. Opacities travel through the named values of YQLog.
 * Release still calls into the effect, so the scene must not have destroyed it by then.
 */
#include "Studio/Render/ChannelRendering.h"

#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/RenderEnums.h"
#include "Render/RenderTarget.h"
#include "Studio/Render/SceneRendering.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

namespace yq::studio {

using render::GfxVertexComponent;
using render::GfxVertexComponentFormat;

std::atomic<std::int32_t>& ChannelCount() {
    static std::atomic<std::int32_t> count{0};
    return count;
}

std::array<float, 8> ReadChannelOpacities() {
    std::array<float, 8> a{};
    // The names count from 1 and the array from 0, so a[7] comes from "alpha-channel-8".
    for (int i = 0; i < 8; ++i)
        a[std::size_t(i)] = YQLog::Get().GetValue(fmt::format("alpha-channel-{}", i + 1), 0.0f);
    return a;
}

ChannelRendering::ChannelRendering(render::PreRender* context)
    : PostprocessEffect(context, "ChannelRendering", LoadBuiltinMaterial(effect_ids::kChannel)) {
    // A null context is accepted: buffer and sampler stay empty, the opacities are still set and
    // the sampler error is logged.
    if (context) {
        auto b = std::make_unique<render::VertexBuffer>(*context, "ChannelRendering_vb");
        b->topology = render::PrimitiveTopology::TriangleStrip;
        b->cullBackFaces = false;
        // One triangle over the whole view.
        static constexpr float kTriangle[12] = {-1, -1, 0, 0, 3, -1, 2, 0, -1, 3, 0, 2};
        // Each vertex is x, y, u, v in 16 bytes. With u = (x + 1) / 2 the corner at x = 3 gets u =
        // 2, so inside the visible range -1 to 1 the coordinates run exactly from 0 to 1.
        if (b->AddDataStream(sizeof kTriangle, 16, render::ResourceUsage::Static, false, false,
                             {{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false},
                              {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 8, false}},
                             "triangle") >= 0) {
            b->UpdateStreamRaw(0, 0, kTriangle, sizeof kTriangle, false);
            // Taken over only once the stream exists; otherwise the member stays null and Render
            // skips the draw.
            vertexBuffer = std::move(b);
        }
    }
    YQLog& log = YQLog::Get();
    // Set on every construction, so opacities chosen before the effect exists do not survive it.
    log.SetValue("alpha-channel-1", 1.0f);
    for (int i = 2; i <= 8; ++i)
        log.SetValue(fmt::format("alpha-channel-{}", i), 0.2f);
    if (context) {
        render::SamplerCreateRecord r;
        r.desc.filtering = render::TextureFiltering::None;
        r.name = "ChannelRendering nearest sampler";
        sampler = context->CreateSampler(std::move(r));
    }
    if (!sampler.IsValid())
        YQ_LOG_ERROR("Failed to create nereast sampler for post process effects");
}

ChannelRendering::~ChannelRendering() {
    // The material outlives the effect (the asset cache holds it): it must not keep
    // the channel textures and the sampler after the renderer is gone.
    if (baseMaterial) {
        baseMaterial->EraseProperty("c_colorChannels");
        baseMaterial->EraseProperty("c_depthChannels");
    }
}

render::RenderTargetView ChannelRendering::CreateChannelOutputTarget(std::int32_t width, std::int32_t height,
                                                                     const std::string& baseName) {
    render::PreRender* pre = GetContext();
    render::ResourceHandle texture;
    // A missing context or a size of 0 or less leaves the handle invalid and ends in the error
    // path below, so negative sizes never reach the unsigned casts.
    if (pre && width > 0 && height > 0) {
        render::TextureCreateRecord t;
        t.desc.type = render::TextureType::Texture2D;
        t.desc.format = PixelFormat::RGBA8888;
        // The output is drawn into as an attachment and then read as the source of the blit in
        // Render, so it needs both usages.
        t.desc.usageBits = std::uint32_t(render::GfxITextureUsage::UsageColorAttachmentBIT) |
                           std::uint32_t(render::GfxITextureUsage::UsageSampledBIT) |
                           std::uint32_t(render::GfxITextureUsage::UsageTransferSrcBIT);
        t.desc.width = std::uint32_t(width);
        t.desc.height = std::uint32_t(height);
        t.desc.depth = 1;
        t.desc.layers = 1;
        t.desc.mipLevels = 1;
        t.name = baseName + " Color 0 Attachment";
        texture = pre->CreateTexture(std::move(t));
    }
    if (!texture.IsValid()) {
        YQ_LOG_ERROR("Failed to create color attachment");
        return {};
    }
    render::RenderTargetRecord r;
    r.target = render::RenderTargetDesc{std::uint32_t(width), std::uint32_t(height), 1, 0, render::RTAttachmentColor0};
    r.textures.push_back(texture);
    r.name = baseName;
    // pre cannot be null here, because a valid texture was only obtainable through it.
    return pre->CreateRenderTargetView(std::move(r));
}

bool ChannelRendering::PrepareView(std::int32_t viewIndex) {
    if (!RenderObject::PrepareView(viewIndex))
        return false;
    render::PreRender& pre = Context();
    const std::int32_t* v = pre.CurrentView().viewport;
    const std::int32_t w = v[2], h = v[3];
    if (w <= 0 || h <= 0)
        return false;
    if (!outputTarget.IsEmpty() && outputTarget.width == std::uint32_t(w) && outputTarget.height == std::uint32_t(h))
        return true;
    // A resize is tried first; if it fails, control falls through and a new target replaces the
    // old one.
    if (!outputTarget.IsEmpty() && pre.ResizeRenderTarget(outputTarget, std::uint32_t(w), std::uint32_t(h))) {
        ++outputResizes;
        return true;
    }
    // On failure this becomes empty and the view still counts as prepared; Render then leaves the
    // frame as it is, and the next PrepareView tries again.
    outputTarget = CreateChannelOutputTarget(w, h, name);
    ++outputCreations;
    return true;
}

bool ChannelRendering::Render() {
    render::PreRender* pre = GetContext();
    if (!pre || ChannelCount().load() == 0)
        return true;
    if (render::Material* m = baseMaterial.get()) {
        // View 0 is enough, because the layers of the channel target share one array texture per
        // attachment.
        render::RenderTargetView* first = source ? source->GetView(0) : nullptr;
        // The lambda returns a reference, so the fallback handle must be a named object that
        // outlives its calls.
        const render::ResourceHandle empty;
        const auto attachment = [&](std::uint64_t bit) -> const render::ResourceHandle& {
            return first ? first->FindAttachment(bit).texture : empty;
        };
        m->SetTextureResources("c_colorChannels", attachment(render::RTAttachmentColor0), sampler);
        // A combined depth and stencil attachment wins; the depth-only one is the fallback.
        const render::ResourceHandle& depth = attachment(render::RTAttachmentDepthAndStencil).IsValid()
                                                  ? attachment(render::RTAttachmentDepthAndStencil)
                                                  : attachment(render::RTAttachmentDepth);
        m->SetTextureResources("c_depthChannels", depth, sampler);
        const std::array<float, 8> a = ReadChannelOpacities();
        // Eight opacities packed as two vectors: channel 6 is a[5], the y of the second vector.
        m->SetProperty("c_alphas", render::UniformValue(std::vector<TVector4<float>>{{a[0], a[1], a[2], a[3]},
                                                                                    {a[4], a[5], a[6], a[7]}}));
        m->SetProperty("c_channelCount", render::UniformValue(channelCount));
    }
    if (outputTarget.IsEmpty() || !vertexBuffer || !baseMaterial)
        return true;
    // Kept because the output target replaces it below; it is the destination of the blit and is
    // bound again afterwards.
    render::RenderTargetView* current = pre->currentTargetView;
    pre->BeginDebugRegion(name);
    pre->SetViewport(viewport);
    pre->SetRenderTarget(&outputTarget);
    render::DrawRange range;
    GetDrawRange(*vertexBuffer, range);
    pre->Draw(*vertexBuffer, baseMaterial.get(), range, Mat4f::Identity());
    const std::int32_t* v = pre->CurrentView().viewport;
    const render::RecordRect rect{v[0], v[1], v[2], v[3]};
    pre->BlitRenderTarget(&outputTarget, rect, current, rect, render::RTAttachmentColor0);
    pre->SetRenderTarget(current);
    pre->EndDebugRegion();
    return true;
}

std::unique_ptr<render::RenderTarget> MakeChannelRenderTarget(render::PreRender& pre, std::uint32_t width,
                                                              std::uint32_t height, std::uint32_t layers) {
    if (width == 0 || height == 0 || layers == 0)
        return nullptr;
    // One depth array and one colour array; layer j of both is target "Channel rendertarget j".
    return render::RenderTarget::Create(pre, "Channel rendertarget", render::TextureType::Texture2DArray, width,
                                        height, layers, render::ChannelTargetAttachments(), true);
}

render::RenderTarget* ChannelTargets::Update(render::PreRender& pre, SceneRendering& scene, std::uint32_t width,
                                             std::uint32_t height, std::int32_t channels, const Factory& create) {
    render::RenderTarget* current = Build(pre, scene, width, height, channels, create);
    // The voxel world draws its channel passes into the published target.
    published_ = &pre;
    // Switching off withdraws the published pointer but keeps target and effect, so switching on
    // again with the same size and count rebuilds nothing.
    pre.passTargets.channels = channels > 0 ? current : nullptr;
    return current;
}

render::RenderTarget* ChannelTargets::Build(render::PreRender& pre, SceneRendering& scene, std::uint32_t width,
                                            std::uint32_t height, std::int32_t channels, const Factory& create) {
    if (channels <= 0 || width == 0 || height == 0)
        return target_.get();
    // One channel per voxel entity when the world asks for more, up to the eight
    // opacities the composite has.
    channels = std::clamp(std::max(channels, pre.passTargets.channelsWanted), 1, 8);
    const bool rebuild = !target_ || channels != channels_ || target_->Width() != width || target_->Height() != height;
    if (!rebuild)
        return target_.get();
    const std::uint32_t layers = std::uint32_t(channels + 1);
    std::unique_ptr<render::RenderTarget> target =
        create ? create(width, height, layers) : MakeChannelRenderTarget(pre, width, height, layers);
    // A failed creation keeps the old target with its old size and count, so the next call sees
    // the mismatch and tries again.
    if (!target)
        return target_.get();
    // The old target dies here while the effect and the published pointer may still name it; both
    // are rewritten before Update returns.
    target_ = std::move(target);
    channels_ = channels;
    if (!effect_) {
        auto effect = std::make_unique<ChannelRendering>(&pre);
        // The raw pointer is taken before ownership moves to the scene; later rebuilds reuse this
        // effect.
        effect_ = effect.get();
        scene.AddObject(std::move(effect));
    }
    effect_->SetSource(target_.get());
    // The count includes the extra layer: 5 channels make 6 layers, and the effect is told 6.
    effect_->SetChannelCount(channels + 1);
    return target_.get();
}

void ChannelTargets::Release() {
    // Withdrawn only if the published pointer is still this target, and before the reset below,
    // while the address can be compared.
    if (published_ && published_->passTargets.channels == target_.get())
        published_->passTargets.channels = nullptr;
    published_ = nullptr;
    if (effect_)
        effect_->SetSource(nullptr);
    effect_ = nullptr;
    target_.reset();
    channels_ = 0;
}

} // namespace yq::studio
