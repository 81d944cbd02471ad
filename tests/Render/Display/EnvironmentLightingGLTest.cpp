// The sky's cube texture baked on GL (xvfb-run, Mesa) with the bake shaders of
// Data/: one pass per frame, 36 passes, then the irradiance and prefiltered maps
// are published (a uniform sky gives its own colour back); the BRDF table is made
// once; a new sky restarts the bake and keeps the old maps until it finishes.

#include "Core/File/LogCapture.h"
#include "Core/System/SDLPlatform.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/StorageGL.h"
#include "Render/BuiltinShaderSources.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Scene/EnvironmentLighting.h"
#include "Render/Renderer.h"

#include "support/GLTestWindow.h"

#include <gtest/gtest.h>

#include <array>

namespace yq::render {
namespace {

class EnvironmentLightingGLTest : public ::testing::Test, protected yq::test::GLRendererWindow {
protected:
    void SetUp() override {
        OpenRenderer("environment", ctx);
        if (IsSkipped() || HasFatalFailure())
            return;
        gl = static_cast<BackendGL*>(ctx.backend);
        ASSERT_NE(gl->EnableFrameReplay(), nullptr);
        lighting = std::make_unique<EnvironmentLighting>(3, ctx, loader);
    }
    void TearDown() override {
        lighting.reset();
        ctx.Shutdown();
        ctx.frameRecorder.Shutdown();
        handles.clear();
        CloseRenderer(ctx);
    }
    ResourceHandle Sky(std::uint8_t r, std::uint8_t g, std::uint8_t b, TextureType type = TextureType::TextureCube) {
        TextureDesc t{type, PixelFormat::RGBA8888};
        t.usageBits = 6;
        t.width = 16;
        t.height = 16;
        t.depth = 1;
        t.layers = type == TextureType::TextureCube ? 6 : 1;
        t.mipLevels = 1;
        std::vector<std::uint8_t> bytes(std::size_t(16 * 16 * 4) * t.layers);
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            bytes[i] = r;
            bytes[i + 1] = g;
            bytes[i + 2] = b;
            bytes[i + 3] = 255;
        }
        handles.push_back(gl->CreateTexture(t, bytes.data(), false, "sky"));
        return handles.back();
    }
    // One frame: the sky pass's per-frame update, published and replayed.
    void Frame() {
        ++frame;
        ASSERT_TRUE(ctx.frameRecorder.RequestFrame(*gl, frame, frame, 1));
        ASSERT_FALSE(ctx.frameRecorder.IsRequestDeferred()) << log.Text();
        ASSERT_TRUE(ctx.frameRecorder.StartFrame(frame, frame, 1)) << log.Text();
        lighting->Update();
        for (const FullscreenPassDesc& d : ctx.frameRecorder.GetActive().Builder().frame.fullscreenPasses)
            if (d.kind == 15 || d.kind == 16)
                bakePasses.push_back({d.kind, d.constants[16]});
        ASSERT_TRUE(ctx.frameRecorder.PublishFrame(*gl)) << log.Text();
        ASSERT_TRUE(ctx.frameRecorder.Apply(*gl, frame, 1)) << log.Text();
        gl->Update();
        ASSERT_TRUE(gl->Present());
    }
    std::array<float, 4> FacePixel(std::size_t target) {
        auto* rt = static_cast<RenderTargetGL*>(gl->GetRenderTargetStorage(lighting->skyBox->faceHandles[target]));
        EXPECT_NE(rt, nullptr);
        std::array<float, 4> p{};
        if (!rt)
            return p;
        gl->GetStateCache().BindFramebuffer(kFramebufferRead, rt->GetFramebuffer());
        gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
        gl::glReadPixels(1, 1, 1, 1, GL_RGBA, GL_FLOAT, p.data());
        return p;
    }

    yq::test::LogCapture log;
    RendererContext ctx;
    BackendGL* gl = nullptr;
    AssetShaderLoader loader{{YQ_TEST_DATA_DIR}};
    std::unique_ptr<EnvironmentLighting> lighting;
    std::vector<ResourceHandle> handles;
    std::uint64_t frame = 0;
    std::vector<std::pair<std::uint32_t, float>> bakePasses; // kind and roughness of each bake pass
};

TEST_F(EnvironmentLightingGLTest, ABakePublishesItsMapsAfterThirtySixPassesAndTheTableIsMadeOnce) {
    const ResourceHandle sky = Sky(200, 100, 50);
    ASSERT_TRUE(lighting->SetSkyLightProbe(sky)) << log.Text();
    EXPECT_TRUE(log.Contains("RenderEnvironmentBake: on (platform default)")) << log.Text();
    EXPECT_TRUE(lighting->hasSkyLightProbe);
    std::vector<std::uint32_t> passes;
    ResourceHandle firstTable;
    for (int i = 0; i < 200 && !lighting->GetIrradianceMap().IsValid(); ++i) {
        Frame();
        passes.push_back(lighting->skyBox->passIndex);
        if (!firstTable.IsValid())
            firstTable = lighting->GetBrdfLut();
    }
    ASSERT_TRUE(lighting->GetIrradianceMap().IsValid()) << log.Text();
    ASSERT_TRUE(lighting->GetPrefilterMap().IsValid());
    EXPECT_EQ(lighting->skyBox->passIndex, kBakePassCount);
    EXPECT_GE(passes.size(), std::size_t(kBakePassCount));
    for (std::size_t i = 1; i < passes.size(); ++i)
        EXPECT_LE(passes[i], passes[i - 1] + 1) << "one pass per frame";
    EXPECT_FALSE(lighting->skyBox->environment.IsValid());
    EXPECT_EQ(lighting->skyBox->published[0].GetId(), sky.GetId());
    EXPECT_EQ(lighting->skyBox->faceTargets[35].width, 8u) << "the last pass: level 4, face 5";
    // Six irradiance passes, then the prefilter levels with rising roughness.
    ASSERT_EQ(bakePasses.size(), std::size_t(kBakePassCount));
    for (std::size_t i = 0; i < kBakePassCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bakePasses[i].first, i < 6 ? 15u : 16u);
        EXPECT_EQ(bakePasses[i].second, i < 6 ? 0.0f : float((i - 6) / 6) * 0.25f);
    }
    EXPECT_EQ(bakePasses.back().second, 1.0f);

    // A uniform sky: irradiance and every prefilter level give its colour back.
    for (const std::size_t target : {std::size_t(0), std::size_t(5), std::size_t(6), std::size_t(35)}) {
        SCOPED_TRACE(target);
        const std::array<float, 4> p = FacePixel(target);
        EXPECT_NEAR(p[0], 200 / 255.0f, 0.03f);
        EXPECT_NEAR(p[1], 100 / 255.0f, 0.03f);
        EXPECT_NEAR(p[2], 50 / 255.0f, 0.03f);
    }
    ASSERT_TRUE(firstTable.IsValid());
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(lighting->GetBrdfLut().GetId(), firstTable.GetId()) << "the table is made once";

    // A new sky restarts at pass 0; the old maps stay until the new bake ends.
    const std::uint64_t oldIrradiance = lighting->GetIrradianceMap().GetId();
    ASSERT_TRUE(lighting->SetSkyLightProbe(Sky(10, 20, 30)));
    EXPECT_EQ(lighting->skyBox->passIndex, 0u);
    for (int i = 0; i < 10; ++i)
        Frame();
    EXPECT_EQ(lighting->GetIrradianceMap().GetId(), oldIrradiance);
    // A 2D texture is refused and changes nothing.
    EXPECT_FALSE(lighting->SetSkyLightProbe(Sky(1, 2, 3, TextureType::Texture2D)));
    EXPECT_TRUE(log.Contains("Failed to set sky light probe: the environment texture is not a cubemap"));
    EXPECT_TRUE(lighting->hasSkyLightProbe);
    EXPECT_TRUE(lighting->skyBox->environment.IsValid());
    // Clearing drops the maps at once.
    lighting->ClearSkyLightProbe();
    EXPECT_FALSE(lighting->GetIrradianceMap().IsValid());
    EXPECT_FALSE(lighting->skyBox->published[1].IsValid());
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
} // namespace yq::render
