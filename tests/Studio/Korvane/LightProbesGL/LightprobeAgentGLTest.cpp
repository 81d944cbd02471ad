// The light probe agent on the OpenGL back end (xvfb-run, Mesa): the default probes of
// the generated sky go into a light-probe texture on a real context, as writes recorded
// into the frame being built.
#include "Studio/Korvane/PBRLightProbe.h"

#include "Render/PreRender/ResourceContext.h"
#include "Render/PreRender/Resources/Textures/TextureArray.h"
#include "game_volume/yqRaytrace.h"
#include "kqRendScene/LProbeTexture.h"
#include "kq_t/tSampleAttr/HUSetTestEnv.h"
#include "support/GLTestWindow.h"
#include "support/LegacyLogCapture.h"
#include "support/ScopedCommandLine.h"

#include <gtest/gtest.h>

namespace yq::studio {
namespace {

class AgentGL : public ::testing::Test, protected yq::test::GLRendererWindow {
protected:
    void SetUp() override {
        // The HU normal set the build stages under YQ_TEST_BINARY_DIR.
        hutest::EnsureReady();
        OpenRenderer("light probes", ctx);
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(ctx.RecordsIntoFrames());
        render::FrameBuilder& b = ctx.frameRecorder.Builder();
        b.open = 1;
        b.ticket = 3;
        b.frame.header.ticket = 3;
        render::SetResourceContext(&ctx);
        GetRaytrace().Reset();
    }
    void TearDown() override {
        GetRaytrace().Reset();
        render::SetResourceContext(nullptr);
        if (!renderer) return;
        ctx.Shutdown();
        CloseRenderer(ctx);
    }

    test_support::ScopedCommandLine options{""};
    render::RendererContext ctx;
};

TEST_F(AgentGL, DefaultProbesAreWrittenIntoTheTexture) {
    render::LightProbeTexture texture;
    texture.dimensions = {68, 68, 64};
    texture.pixelFormat = PixelFormat::RGBA8888;
    LightProbeHolder holder;
    LightprobeAgent agent(2);
    agent.textureSource = [&]() -> render::LightProbeTexture* { return &texture; };
    agent.slotManager = &holder;
    legacy_test::LegacyLogCapture log;
    const std::size_t before = ctx.frameRecorder.Builder().frame.operations.size();
    ASSERT_TRUE(agent.GenerateLFDataFromSkydome("PREDEF:GENERATE_DEFAULT", 2, 1.0f, 2.2f, 0.2f, 0.2f, 100.0f, 0.0f));
    EXPECT_TRUE(texture.resource.IsValid());
    render::TextureDescRecord info;
    ASSERT_TRUE(ctx.GetTextureDesc(texture.resource, info));
    EXPECT_EQ(info.desc.format, PixelFormat::RGBA8888);
    EXPECT_EQ(info.desc.depth, 64u);
    EXPECT_EQ(ctx.frameRecorder.Builder().frame.operations.size(), before + 2) << "specular and diffuse probe";
    EXPECT_NE(log.Text().find("Successfully uploaded LP (Image) with lpRes=7"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("Error:"), std::string::npos) << log.Text();
}

} // namespace
} // namespace yq::studio
