// The clears a recorded frame starts with, and the frame's clear colour: every channel
// layer with depth and colour (mask 10), every auxiliary target with depth (mask 2),
// then the main target (mask 28) or the window's own attachments.

#include "Render/PreRender/PreRender.h"
#include "Render/RenderTarget.h"
#include "Render/Renderer.h"
#include "Studio/App/FrameTargetClears.h"
#include "Studio/Render/ChannelRendering.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace yq::test {
namespace {

using studio::TargetClear;

struct NullContext {
    NullContext() {
        render::RendererSettings s;
        s.type = render::BackendType::Null;
        renderer = render::Renderer::Create(s);
        ctx.SetRenderer(renderer.get());
        ctx.AttachBackend(ctx.backend);
    }
    ~NullContext() {
        ctx.SetRenderTarget(nullptr);
        ctx.AttachBackend(nullptr);
        ctx.SetRenderer(nullptr);
    }
    std::unique_ptr<render::Renderer> renderer;
    render::RendererContext ctx;
};

float DepthOf(const render::ClearValue& v) {
    float d = 0;
    std::memcpy(&d, v.bytes.data(), sizeof d);
    return d;
}
std::array<float, 4> ColourOf(const render::ClearValue& v) {
    std::array<float, 4> c{};
    std::memcpy(c.data(), v.bytes.data(), sizeof c);
    return c;
}

TEST(FrameTargetClearsTest, ClearColourIsTheScreenColourOrTheThumbnailsBackground) {
    // 51 / 255 = 0.2, 102 / 255 = 0.4, 153 / 255 = 0.6.
    const std::array<float, 4> screen = studio::FrameClearColour({51, 102, 153, 255}, nullptr);
    EXPECT_FLOAT_EQ(screen[0], 0.2f);
    EXPECT_FLOAT_EQ(screen[1], 0.4f);
    EXPECT_FLOAT_EQ(screen[2], 0.6f);
    EXPECT_FLOAT_EQ(screen[3], 1.0f);
    const std::array<float, 4> transparent{0, 0, 0, 0};
    EXPECT_EQ(studio::FrameClearColour({51, 102, 153, 255}, &transparent), transparent);
}

TEST(FrameTargetClearsTest, ChannelLayersThenAuxiliaryTargetsThenTheMainTarget) {
    NullContext null;
    std::unique_ptr<render::RenderTarget> channels = studio::MakeChannelRenderTarget(null.ctx, 64, 32, 3);
    ASSERT_NE(channels, nullptr);
    ASSERT_EQ(channels->LayerCount(), 3u);
    const PixelFormat depthOnly[] = {PixelFormat::Depth32};
    std::vector<std::shared_ptr<render::RenderTarget>> auxiliary;
    auxiliary.push_back(render::RenderTarget::Create(null.ctx, "cascade_shadowmap_2", render::TextureType::Texture2DArray,
                                                     16, 16, 2, depthOnly));
    ASSERT_NE(auxiliary[0], nullptr);
    std::unique_ptr<render::RenderTarget> main =
        render::RenderTarget::Create(null.ctx, "Main Render Target", render::TextureType::Texture2D, 64, 32, 1,
                                     render::MainTargetAttachments(PixelFormat::Depth24Stencil8));
    ASSERT_NE(main, nullptr);
    const std::array<float, 4> colour{0.2f, 0.4f, 0.6f, 1.0f};

    const std::vector<TargetClear> plan =
        studio::PlanFrameTargetClears(main->GetView(0), 0x7e, channels.get(), auxiliary, colour);
    // Three channel layers, two cascades, the main target.
    ASSERT_EQ(plan.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plan[i].target, channels->GetView(i));
        EXPECT_EQ(plan[i].mask, 10u); // depth 2 | colour 0 8
        EXPECT_FLOAT_EQ(DepthOf(plan[i].values[0]), 1.0f);
        EXPECT_EQ(ColourOf(plan[i].values[1]), colour);
    }
    for (std::size_t i = 3; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plan[i].target, auxiliary[0]->GetView(i - 3));
        EXPECT_EQ(plan[i].mask, 2u); // depth only
        EXPECT_FLOAT_EQ(DepthOf(plan[i].values[0]), 1.0f);
    }
    EXPECT_EQ(plan[5].target, main->GetView(0));
    EXPECT_EQ(plan[5].mask, 28u); // depth and stencil 4 | colour 0 8 | colour 1 16
    EXPECT_FLOAT_EQ(DepthOf(plan[5].values[0]), 1.0f);
    EXPECT_EQ(ColourOf(plan[5].values[1]), colour);
    EXPECT_EQ(ColourOf(plan[5].values[2]), colour);
    // The masks reach attachments the targets have.
    EXPECT_EQ(plan[0].mask & plan[0].target->attachmentMask, 10u);
    EXPECT_EQ(plan[3].mask & plan[3].target->attachmentMask, 2u);
    EXPECT_EQ(plan[5].mask & plan[5].target->attachmentMask, 28u);

    // Channel rendering off and no managed main target: only the window's own clear.
    const std::vector<TargetClear> window = studio::PlanFrameTargetClears(nullptr, 0x7e, nullptr, {}, colour);
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(window[0].target, nullptr);
    EXPECT_EQ(window[0].mask, 0x7eu);
    null.ctx.SetRenderTarget(nullptr);
}

} // namespace
} // namespace yq::test
