#pragma once
// Channel rendering: a studio view of several voxel render channels at once. The
// channel targets share one layered colour and one layered depth texture (channel
// j draws into layer j); this effect composites the layers with per-channel
// opacities ("alpha-channel-1" to "alpha-channel-8") into its own output target
// and copies that onto the frame's current target. Off while the process-wide
// channel count is 0.

#include "Render/PreRender/Resources/VertexBuffer.h"
#include "Render/RenderTargetView.h"
#include "Studio/Render/PostprocessEffect.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace yq::render {
class RenderTarget;
}

namespace yq::studio {

class SceneRendering;

// The process-wide channel count ("channel-rendering" makes it 1; 0: off).
std::atomic<std::int32_t>& ChannelCount();

// The opacities of channels 1 to 8 as the named values hold them (default 0).
std::array<float, 8> ReadChannelOpacities();

class ChannelRendering : public PostprocessEffect {
public:
    explicit ChannelRendering(render::PreRender* context);
    ~ChannelRendering() override;

    void SetSource(render::RenderTarget* firstChannelTarget) { source = firstChannelTarget; }
    void SetChannelCount(std::int32_t count) { channelCount = count; }
    bool PrepareView(std::int32_t viewIndex) override;
    bool Render() override;
    const render::VertexBuffer* GetVertexBuffer() override { return vertexBuffer.get(); }

    // A width x height RGBA8888 target named `baseName` + " Color 0 Attachment"
    // for its colour; empty (after "Failed to create color attachment") on failure.
    render::RenderTargetView CreateChannelOutputTarget(std::int32_t width, std::int32_t height,
                                                       const std::string& baseName);

    render::RenderTarget* source = nullptr;
    std::int32_t channelCount = 0;
    std::unique_ptr<render::VertexBuffer> vertexBuffer;
    render::RenderTargetView outputTarget;
    render::ResourceHandle sampler;
    // How often the output target was made anew or resized (tests).
    int outputCreations = 0, outputResizes = 0;
};

// The shell's channel set-up, once per frame: with N channels (above 0) it keeps
// one layered target "Channel rendertarget" of N + 1 layers at the view size, one
// ChannelRendering handed to `scene`, and re-sets its source and count whenever
// the size or N changes. Returns the channel target (null while off or failed),
// which it also publishes in the front end's pass targets for the voxel world's
// channel passes (N grows to the channels the world asks for, at most 8).
// The channel targets of one view size: `layers` layers of one depth array
// ("Channel Depth Attachment", Depth24) and one colour array ("Channel Color 0
// Attachment", RGBA8888), layer j named "Channel rendertarget j"; null (after the
// failed attachment's error line) on failure.
std::unique_ptr<render::RenderTarget> MakeChannelRenderTarget(render::PreRender& pre, std::uint32_t width,
                                                              std::uint32_t height, std::uint32_t layers);

class ChannelTargets {
public:
    // Makes the targets of a size and layer count (the shell's own creator; empty:
    // MakeChannelRenderTarget).
    using Factory =
        std::function<std::unique_ptr<render::RenderTarget>(std::uint32_t width, std::uint32_t height,
                                                            std::uint32_t layers)>;
    render::RenderTarget* Update(render::PreRender& pre, SceneRendering& scene, std::uint32_t width,
                                 std::uint32_t height, std::int32_t channels, const Factory& create = {});
    void Release();
    ChannelRendering* Effect() const { return effect_; }
    render::RenderTarget* Target() const { return target_.get(); }

private:
    render::RenderTarget* Build(render::PreRender& pre, SceneRendering& scene, std::uint32_t width,
                                std::uint32_t height, std::int32_t channels, const Factory& create);
    render::PreRender* published_ = nullptr;
    std::unique_ptr<render::RenderTarget> target_;
    ChannelRendering* effect_ = nullptr; // owned by the scene rendering
    std::int32_t channels_ = 0;
};

} // namespace yq::studio
