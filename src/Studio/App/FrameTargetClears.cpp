/*
 * Records the clears that start a frame, all from one shared list of clear values. The masks
 * choose which attachments of a target are cleared, and each clear reads the list from its
 * beginning. FrameClearColour picks the colour that ClearFrameTargets is meant to receive.
 */
#include "Studio/App/FrameTargetClears.h"

#include "Render/PreRender/PreRender.h"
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
    // Copies the float's bit pattern, not a converted number, into the raw bytes.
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

void ClearFrameTargets(render::PreRender& context, render::RenderTargetView* main, render::RenderTarget* channels,
                       std::span<const std::shared_ptr<render::RenderTarget>> auxiliary,
                       const std::array<float, 4>& colour) {
    // Values are matched to the mask's set bits from the lowest up, so depth has to come first.
    // Mask 10 uses the first two entries, mask 2 the first alone, and mask 28 all three.
    const std::array<render::ClearValue, 3> values{DepthClear(1.0f), ColorClear(colour), ColorClear(colour)};
    if (channels)
        channels->ClearAllLayers(context, kChannelMask, values.data());
    // Empty slots in the list are skipped.
    for (const std::shared_ptr<render::RenderTarget>& target : auxiliary)
        if (target)
            target->ClearAllLayers(context, kAuxiliaryMask, values.data());
    context.ClearRenderTarget(main, main ? kMainMask : context.defaultAttachmentMask, values.data());
}

} // namespace yq::studio
