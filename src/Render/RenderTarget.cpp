/*
 * Builds a layered target in two stages: first the attachment textures, shared by the whole
 * target, then per layer a resource whose entries point at those textures with the layer index
 * filled in. The target keeps its attachment specs and naming choice, so Resize can run the same
 * creation again and move the new layers into the existing view objects. Creation finishes before
 * a live target is touched, which is why a failed resize leaves it unchanged.
 */
#include "Render/RenderTarget.h"

#include "Core/Image/PixelFormat.h"
#include "Core/Thread/Logging.h"
#include "Render/PreRender/PreRender.h"
#include "Render/RenderEnums.h"

#include <fmt/format.h>

namespace yq::render {

// Relies on the order of PixelFormat: a value placed between the two ends counts as depth, and
// Create then gives it a depth slot instead of a colour one.
bool IsDepthFormat(PixelFormat f) { return f >= PixelFormat::Depth16 && f <= PixelFormat::Depth32Stencil8X24; }
bool HasStencil(PixelFormat f) { return f == PixelFormat::Depth24Stencil8 || f == PixelFormat::Depth32Stencil8X24; }

// The value is compared whole, not as a mask, so a query combining two bits matches just an entry
// storing exactly that combination. A reference into `attachments` lasts until that vector
// changes; the empty fallback lives until the program ends.
const RenderTargetAttachment& RenderTargetView::FindAttachment(std::uint64_t bit) const {
    for (const RenderTargetAttachment& a : attachments)
        if (a.attachment == bit)
            return a;
    static const RenderTargetAttachment empty;
    return empty;
}

std::unique_ptr<RenderTarget> RenderTarget::Create(PreRender& context, std::string name, TextureType textureType,
                                                   std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t layerCount, std::span<const PixelFormat> formats) {
    std::vector<RenderTargetAttachmentSpec> specs;
    specs.reserve(formats.size());
    for (const PixelFormat format : formats) {
        const bool depth = IsDepthFormat(format);
        specs.push_back({format, fmt::format("{} {} Attachment", name, depth ? "Depth" : "Color"),
                         std::uint32_t(depth ? GfxITextureUsage::UsageDepthStencilAttachmentBIT
                                             : GfxITextureUsage::UsageColorAttachmentBIT),
                         fmt::format("Failed to create attachment for render target {}", name)});
    }
    return Create(context, std::move(name), textureType, width, height, layerCount, specs, false);
}

std::unique_ptr<RenderTarget> RenderTarget::Create(PreRender& context, std::string name, TextureType textureType,
                                                   std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t layerCount,
                                                   std::span<const RenderTargetAttachmentSpec> attachments,
                                                   bool numberLayers) {
    constexpr std::size_t kMaxAttachments = 6;
    RenderTargetViewsRecord desc;
    desc.width = width;
    desc.height = height;
    // Every handle made so far lives in `desc.textures`; returning drops them all.
    std::uint32_t colours = 0;
    bool hasDepth = false;
    for (const RenderTargetAttachmentSpec& spec : attachments) {
        const PixelFormat format = spec.format;
        const bool depth = IsDepthFormat(format);
        if (depth && hasDepth) {
            YQ_LOG_WARN("More than 1 depth attachment {} provided, ignoring ...", PixelFormatName(format));
            continue;
        }
        if (desc.entries.size() >= kMaxAttachments)
            return nullptr;
        std::uint64_t bit;
        // Colour slots follow colour order, not list position: RGBA8888, Depth24, RGBA16f give
        // Color0, the depth bit and Color0 shifted left by one, as depth leaves `colours` alone.
        if (depth)
            bit = HasStencil(format) ? RTAttachmentDepthAndStencil : RTAttachmentDepth;
        else
            bit = std::uint64_t(RTAttachmentColor0) << colours++;
        ResourceHandle texture =
            context.CreateTextureAsset(textureType, format, width, height, 1, layerCount, 1, spec.usage, spec.name);
        if (!texture.IsValid()) {
            YQ_LOG_ERROR("{}", spec.failure);
            return nullptr;
        }
        // Entry and texture are pushed together, which keeps both lists the same length, as
        // admission of a RenderTargetViewsRecord requires.
        desc.entries.push_back(AttachmentDesc{bit, texture.GetKey(), 0, 0});
        desc.textures.push_back(std::move(texture));
        hasDepth = hasDepth || depth;
    }
    auto target = std::make_unique<RenderTarget>(name, width, height);
    target->textureType_ = textureType;
    // The list is kept as given, an ignored second depth included, so a resize makes the same
    // choices again.
    target->attachments_.assign(attachments.begin(), attachments.end());
    target->numberLayers_ = numberLayers;
    target->views_.reserve(layerCount);
    for (std::uint32_t layer = 0; layer < layerCount; ++layer) {
        // Patched in place before the copy into the record: layer 2's record has layer 2 in its
        // entries, while the texture keys are the same for all layers.
        for (AttachmentDesc& e : desc.entries)
            e.layer = layer;
        RenderTargetViewsRecord record;
        record.width = desc.width;
        record.height = desc.height;
        record.entries = desc.entries;
        record.textures = desc.textures; // each copy holds its own reference
        record.name = numberLayers ? fmt::format("{} {}", name, layer) : name;
        ResourceHandle resource = context.CreateRenderTargetResource(std::move(record));
        if (!resource.IsValid()) {
            YQ_LOG_ERROR("Failed to create render target resource for the layer #{} of the render target {}", layer,
                         name);
            return nullptr;
        }
        RenderTargetView view = context.CreateRenderTargetViews(resource);
        if (view.IsEmpty()) {
            YQ_LOG_ERROR("Failed to create render target resource for the layer #{} of the render target {}", layer,
                         name);
            return nullptr;
        }
        target->views_.push_back(std::move(view));
    }
    return target;
}

// With a depth format given, RGBA8888 becomes colour 0 and RGBA16f colour 1 in Create, by their
// order here; swapping them swaps the slots.
std::vector<RenderTargetAttachmentSpec> MainTargetAttachments(PixelFormat depth) {
    return {
        {depth, "Depth Attachment", kSampledDepthAttachmentUsage, "Failed to create depth attachment"},
        {PixelFormat::RGBA8888, "Color 0 Attachment", kSampledColorAttachmentUsage, "Failed to create color attachment"},
        {PixelFormat::RGBA16f, "Normal 0 Attachment", kSampledColorAttachmentUsage,
         "Failed to create normal attachment"},
    };
}

std::vector<RenderTargetAttachmentSpec> ChannelTargetAttachments() {
    // Depth without stencil: the channel passes clear and bind depth and colour 0 only.
    return {
        {PixelFormat::Depth24, "Channel Depth Attachment", kSampledDepthAttachmentUsage,
         "Failed to create depth attachment"},
        {PixelFormat::RGBA8888, "Channel Color 0 Attachment", kSampledColorAttachmentUsage,
         "Failed to create color attachment"},
    };
}

bool RenderTarget::Resize(PreRender& context, std::uint32_t width, std::uint32_t height) {
    if (width == width_ && height == height_)
        return true;
    if (width == 0 || height == 0)
        return false;
    std::unique_ptr<RenderTarget> fresh =
        Create(context, name_, textureType_, width, height, std::uint32_t(views_.size()), attachments_, numberLayers_);
    if (!fresh || fresh->views_.size() != views_.size())
        return false;
    for (std::size_t i = 0; i < views_.size(); ++i) {
        RenderTargetView& view = views_[i];
        // Decided before the view is overwritten, while its old handle can still be compared. The
        // context's target counts as this layer by address or by an equal handle, key and owner
        // together.
        const bool current = context.currentTargetView == &view ||
                             (view.handle.IsValid() && context.currentTargetHandle.GetKey() == view.handle.GetKey() &&
                              context.currentTargetHandle.GetOwner() == view.handle.GetOwner());
        // Has to run while `view` still describes the old layer; the move below replaces that
        // handle.
        context.PurgeTargetPipelines(view);
        view = std::move(fresh->views_[i]);
        if (current)
            context.SetRenderTarget(&view);
    }
    width_ = width;
    height_ = height;
    return true;
}

bool RenderTarget::ClearAllLayers(PreRender& context, std::uint64_t mask, const ClearValue* values) {
    bool ok = true;
    // The clear stands left of `&&`, so a refusal on one layer does not skip the layers after it.
    for (RenderTargetView& view : views_)
        ok = context.ClearRenderTarget(&view, mask, values) && ok;
    return ok;
}

} // namespace yq::render
