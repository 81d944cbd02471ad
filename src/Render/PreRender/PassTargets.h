#pragma once
// The render targets a frame's scene renderers switch between, as their owner (the
// application shell) publishes them each frame, and the draw context the voxel
// passes set while they draw. The targets are not owned here: the publisher keeps
// them current and clears them before it releases a target.

#include "Render/RenderTarget.h"
#include "Render/RenderTargetView.h"

#include <cstddef>
#include <cstdint>

namespace yq::render {

struct PassTargets {
    // One layer per shadow map (null: no shadow maps).
    RenderTarget* shadowMaps = nullptr;
    // The main scene target, drawn through its first layer (null: the default target).
    RenderTarget* scene = nullptr;
    // Channel rendering: layer 0 the composite, layer j channel j (null: channels off).
    RenderTarget* channels = nullptr;
    // The channels the voxel world asks for (one per renderer entity; 0: no wish).
    std::int32_t channelsWanted = 0;

    std::size_t ShadowMapCount() const { return shadowMaps ? shadowMaps->LayerCount() : 0; }
    RenderTargetView* ShadowTarget(std::size_t i) const { return shadowMaps ? shadowMaps->GetView(i) : nullptr; }
    RenderTargetView* SceneTarget() const { return scene ? scene->GetView(0) : nullptr; }
    std::size_t ChannelTargetCount() const { return channels ? channels->LayerCount() : 0; }
    RenderTargetView* ChannelTarget(std::size_t j) const { return channels ? channels->GetView(j) : nullptr; }
};

// What kind of pass the voxel world is drawing: 0 none, 1 main, 2 shadow.
struct DrawPassContext {
    std::int32_t passKind = 0;
    std::int32_t passIndex = -1;
    bool active = false;
};

} // namespace yq::render
