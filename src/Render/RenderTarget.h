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

class RenderTarget {
public:
    // Null on failure, after which nothing made for it survives: a second depth
    // format is ignored with a warning, a seventh attachment fails silently, a
    // texture or layer resource that cannot be made fails with an error line.
    static std::unique_ptr<RenderTarget> Create(PreRender& context, std::string name, TextureType textureType,
                                                std::uint32_t width, std::uint32_t height, std::uint32_t layerCount,
                                                std::span<const PixelFormat> formats);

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
    std::vector<PixelFormat> formats_;
    std::vector<RenderTargetView> views_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

// Depth formats (Depth16 to Depth32Stencil8X24); the last two carry stencil.
bool IsDepthFormat(PixelFormat format);
bool HasStencil(PixelFormat format);

} // namespace yq::render
