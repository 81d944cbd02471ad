#include "Studio/App/FrameTargetClears.h"

#include "Render/RenderTarget.h"

#include <cstring>

namespace yq::studio {

namespace {
constexpr std::uint64_t kMainMask = 28;                                                      // 4 | 8 | 16
constexpr std::uint64_t kChannelMask = render::RTAttachmentDepth | render::RTAttachmentColor0; // 10
constexpr std::uint64_t kAuxiliaryMask = render::RTAttachmentDepth;                          // 2
} // namespace

render::ClearValue DepthClear(float depth) {
    render::ClearValue v;
    std::memcpy(v.bytes.data(), &depth, sizeof depth);
    return v;
}

render::ClearValue ColorClear(const std::array<float, 4>& rgba) {
    render::ClearValue v;
    std::memcpy(v.bytes.data(), rgba.data(), sizeof rgba);
    return v;
}

std::array<float, 4> FrameClearColour(const std::array<std::uint8_t, 4>& screen,
                                      const std::array<float, 4>* thumbnailBackground) {
    if (thumbnailBackground)
        return *thumbnailBackground;
    return {float(screen[0]) / 255.0f, float(screen[1]) / 255.0f, float(screen[2]) / 255.0f,
            float(screen[3]) / 255.0f};
}

std::vector<TargetClear> PlanFrameTargetClears(render::RenderTargetView* main, std::uint64_t defaultMask,
                                               render::RenderTarget* channels,
                                               std::span<const std::shared_ptr<render::RenderTarget>> auxiliary,
                                               const std::array<float, 4>& colour) {
    const std::array<render::ClearValue, 3> values{DepthClear(1.0f), ColorClear(colour), ColorClear(colour)};
    std::vector<TargetClear> plan;
    const auto allLayers = [&](render::RenderTarget& target, std::uint64_t mask) {
        for (std::size_t layer = 0; layer < target.LayerCount(); ++layer)
            plan.push_back(TargetClear{target.GetView(layer), mask, values});
    };
    if (channels)
        allLayers(*channels, kChannelMask);
    for (const std::shared_ptr<render::RenderTarget>& target : auxiliary)
        if (target)
            allLayers(*target, kAuxiliaryMask);
    plan.push_back(TargetClear{main, main ? kMainMask : defaultMask, values});
    return plan;
}

} // namespace yq::studio
