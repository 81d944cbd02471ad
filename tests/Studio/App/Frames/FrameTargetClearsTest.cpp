// The clears a recorded frame starts with, and the frame's clear colour: every channel
// layer with depth and colour (mask 10), every auxiliary target's layers with depth
// (mask 2), then the main target (mask 28) or the window's own attachments.

#include "Render/PreRender/PreRender.h"
#include "Render/RenderTarget.h"
#include "Render/Renderer.h"
#include "NullRendererContext.h"
#include "Studio/App/FrameTargetClears.h"
#include "Studio/Render/ChannelRendering.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace yq::test {
namespace {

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

// Grants every frame request, as the back end does when it has room.
class GrantingSource : public render::FrameSource {
public:
    int SubmitRequest(const render::FrameRequest& data, render::FrameRequest& request) override {
        request = data;
        request.ticket = ++ticket;
        return Granted;
    }
    void ReleaseRequest(render::FrameRequest& request) override { request.ticket = 0; }
    std::unique_ptr<render::RecordedFrame> TakeShell() override { return nullptr; }
    std::uint64_t ticket = 0;
};

struct RecordedClear {
    std::uint64_t targetId = 0; // 0: the window's default target
    std::uint64_t mask = 0;
    float depth = 0;
    std::array<float, 4> colour{};
};

// The target clears the open frame holds, in recording order.
std::vector<RecordedClear> ClearsOf(const render::RecordedFrame& f) {
    std::vector<RecordedClear> out;
    for (std::size_t i = 0; i < f.operations.size(); ++i) {
        if (f.operations.Kind(i) != std::uint32_t(render::FrameOperationKind::TargetClear))
            continue;
        const render::FrameOperation& op = f.operations.Record(i);
        RecordedClear c;
        if (const render::FrameAssetEntry* e = f.assets.Resolve(op.assetB))
            c.targetId = e->slots[std::size_t(render::FrameAssetKind::RenderTarget)].GetId();
        c.mask = op.mask;
        c.depth = DepthOf(op.clearValues[0]);
        // With depth in the mask the colour is the second value, else the first.
        c.colour = ColourOf(op.clearValues[(op.mask & 6) ? 1 : 0]);
        out.push_back(c);
    }
    return out;
}

// The shell's clears at the start of a frame, as it records them: every channel
// layer (depth and colour 0, mask 10), every layer of each auxiliary target (depth,
// mask 2), layer 0 first, then the main target (mask 28) or, without one, the window's
// target with its own attachments.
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
    GrantingSource source;

    {
        ASSERT_TRUE(null.ctx.frameRecorder.RequestFrame(source, 1, 1, 1));
        ASSERT_TRUE(null.ctx.frameRecorder.StartFrame(1, 1, 1));
        studio::ClearFrameTargets(null.ctx, main->GetView(0), channels.get(), auxiliary, colour);
        const std::vector<RecordedClear> clears = ClearsOf(null.ctx.frameRecorder.Builder().frame);
        // Three channel layers, two cascades, the main target.
        ASSERT_EQ(clears.size(), 6u);
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(clears[i].targetId, channels->GetView(i)->handle.GetId());
            EXPECT_EQ(clears[i].mask, 10u); // depth 2 | colour 0 8
            EXPECT_FLOAT_EQ(clears[i].depth, 1.0f);
            EXPECT_EQ(clears[i].colour, colour);
        }
        for (std::size_t i = 3; i < 5; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(clears[i].targetId, auxiliary[0]->GetView(i - 3)->handle.GetId());
            EXPECT_EQ(clears[i].mask, 2u); // depth only
            EXPECT_FLOAT_EQ(clears[i].depth, 1.0f);
        }
        EXPECT_EQ(clears[5].targetId, main->GetView(0)->handle.GetId());
        EXPECT_EQ(clears[5].mask, 28u); // depth and stencil 4 | colour 0 8 | colour 1 16
        EXPECT_FLOAT_EQ(clears[5].depth, 1.0f);
        EXPECT_EQ(clears[5].colour, colour);
        null.ctx.frameRecorder.Shutdown();
    }
    {
        // Channel rendering off and no managed main target: only the window's own clear,
        // asking for every attachment the window's target has.
        NullContext window;
        // A window with depth and stencil (4) and one colour (8).
        window.ctx.defaultAttachmentMask = 12;
        ASSERT_TRUE(window.ctx.frameRecorder.RequestFrame(source, 1, 1, 1));
        ASSERT_TRUE(window.ctx.frameRecorder.StartFrame(1, 1, 1));
        studio::ClearFrameTargets(window.ctx, nullptr, nullptr, {}, colour);
        const std::vector<RecordedClear> clears = ClearsOf(window.ctx.frameRecorder.Builder().frame);
        ASSERT_EQ(clears.size(), 1u);
        EXPECT_EQ(clears[0].targetId, 0u);
        EXPECT_EQ(clears[0].mask, 12u);
        EXPECT_FLOAT_EQ(clears[0].depth, 1.0f);
        EXPECT_EQ(clears[0].colour, colour);
        window.ctx.frameRecorder.Shutdown();
    }
    null.ctx.SetRenderTarget(nullptr);
}

} // namespace
} // namespace yq::test
