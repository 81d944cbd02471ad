#pragma once
// The clears a recorded frame's targets start with, before the world draws: every
// layer of the channel targets (depth and colour 0, mask 10), every auxiliary target
// of the render context (the shadow maps' cascades: depth, mask 2), then the main
// target (depth and stencil, colour 0 and colour 1, mask 28; the window's default
// target with its own attachments when no main target is managed). Colours are the
// frame's clear colour, depth 1 (the far plane).

#include "Render/FrameRecords.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace yq::render {
class RenderTarget;
struct RenderTargetView;
} // namespace yq::render

namespace yq::studio {

// One value per attachment bit the clear reaches, lowest bit first.
render::ClearValue DepthClear(float depth);
render::ClearValue ColorClear(const std::array<float, 4>& rgba);

// The frame's clear colour: a running object thumbnail's background when given, else
// the screen colour's bytes divided by 255.
std::array<float, 4> FrameClearColour(const std::array<std::uint8_t, 4>& screenColour,
                                      const std::array<float, 4>* thumbnailBackground);

struct TargetClear {
    render::RenderTargetView* target = nullptr; // null: the window's default target
    std::uint64_t mask = 0;
    // Depth first, then colours, as the mask's bits come.
    std::array<render::ClearValue, 3> values{};
};

// In recording order. `channels` may be null (channel rendering off), `main` null (the
// window's target, cleared with `defaultMask`).
std::vector<TargetClear> PlanFrameTargetClears(render::RenderTargetView* main, std::uint64_t defaultMask,
                                               render::RenderTarget* channels,
                                               std::span<const std::shared_ptr<render::RenderTarget>> auxiliary,
                                               const std::array<float, 4>& colour);

} // namespace yq::studio
