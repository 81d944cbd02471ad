#pragma once
// Layered off-screen render targets: one texture per attachment with one array
// layer per target layer, and one render-target resource (with its view) per
// layer, so each layer is bound, cleared and read on its own. The cascaded shadow
// map is the main user: a square depth-only target with a layer per cascade.

#include "Core/CoreEnums.h"
#include "Render/RenderTargetView.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace yq::render {

class PreRender;
struct ClearValue;

// Usage of attachments that are also sampled and copied: depth-stencil or colour
// attachment, sampled, transfer destination and source.
inline constexpr std::uint32_t kSampledDepthAttachmentUsage = 39;
inline constexpr std::uint32_t kSampledColorAttachmentUsage = 23;

// One attachment texture of a target: its format, texture name, usage bits and
// the error line written when it cannot be made.
struct RenderTargetAttachmentSpec {
    PixelFormat format = PixelFormat::Unknown;
    std::string name;
    std::uint32_t usage = 0;
    std::string failure;
};

class RenderTarget {
public:
    // Null on failure, after which nothing made for it survives: a second depth
    // format is ignored with a warning, a seventh attachment fails silently, a
    // texture or layer resource that cannot be made fails with an error line.
    // Attachments are named "<name> Depth Attachment" / "<name> Color Attachment"
    // and carry only their attachment usage bit.
    static std::unique_ptr<RenderTarget> Create(PreRender& context, std::string name, TextureType textureType,
                                                std::uint32_t width, std::uint32_t height, std::uint32_t layerCount,
                                                std::span<const PixelFormat> formats);
    // The same with each attachment's name, usage and error line given. With
    // `numberLayers` the resource of layer j is named "<name> j".
    static std::unique_ptr<RenderTarget> Create(PreRender& context, std::string name, TextureType textureType,
                                                std::uint32_t width, std::uint32_t height, std::uint32_t layerCount,
                                                std::span<const RenderTargetAttachmentSpec> attachments,
                                                bool numberLayers = false);

    RenderTarget(std::string name, std::uint32_t width, std::uint32_t height)
        : name_(std::move(name)), width_(width), height_(height) {}

    // The view of a layer; null past the last layer.
    RenderTargetView* GetView(std::size_t layer) { return layer < views_.size() ? &views_[layer] : nullptr; }
    std::size_t LayerCount() const { return views_.size(); }
    std::vector<RenderTargetView>& Views() { return views_; }
    const std::string& GetName() const { return name_; }
    std::uint32_t Width() const { return width_; }
    std::uint32_t Height() const { return height_; }

    // One target clear per layer, layer 0 first; false when any is refused.
    bool ClearAllLayers(PreRender& context, std::uint64_t mask, const ClearValue* values);

    // Re-creates the target at another size with the same layers and formats.
    // Pipelines built for the old layers are purged and a layer that was the
    // current target is selected again; the views keep their addresses. A failure
    // leaves the target exactly as it was. The same size changes nothing.
    bool Resize(PreRender& context, std::uint32_t width, std::uint32_t height);

    // Targets that follow the window's drawable size (PreRender::ResizeWindowTargets).
    bool followsWindow = false;

private:
    std::string name_;
    TextureType textureType_ = TextureType::Texture2DArray;
    std::vector<RenderTargetAttachmentSpec> attachments_;
    bool numberLayers_ = false;
    std::vector<RenderTargetView> views_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

// The attachments of the window view's main target: "Depth Attachment" of the
// given depth format, "Color 0 Attachment" (RGBA8888), "Normal 0 Attachment"
// (RGBA16f), each with its error line.
std::vector<RenderTargetAttachmentSpec> MainTargetAttachments(PixelFormat depth);
// The attachments shared by the channel targets: "Channel Depth Attachment" and
// "Channel Color 0 Attachment", one array layer per channel target.
std::vector<RenderTargetAttachmentSpec> ChannelTargetAttachments();

// Depth formats (Depth16 to Depth32Stencil8X24); the last two carry stencil.
bool IsDepthFormat(PixelFormat format);
bool HasStencil(PixelFormat format);

} // namespace yq::render
