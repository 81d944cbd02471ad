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

namespace yq::render {
class PreRender;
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

// Records the clears into the context's open frame, in the order above: every layer
// of `channels` (null: channel rendering off) and of each auxiliary target, then `main`
// (null: the window's target, cleared with the context's default attachment mask).
void ClearFrameTargets(render::PreRender& context, render::RenderTargetView* main, render::RenderTarget* channels,
                       std::span<const std::shared_ptr<render::RenderTarget>> auxiliary,
                       const std::array<float, 4>& colour);

} // namespace yq::studio
