// The sky a client scene bakes reaches the post-processing on GL (xvfb-run, Mesa): the
// scene's sky pass publishes its cube for the frame, and the god-rays effect of the
// studio's chain takes it up with the sky's sun visibility.

#include "Scene/SceneGLTestSupport.h"
#include "Scene/SkyRenderPass.h"

#include "Core/CommandLine.h"
#include "Render/PreRender/Views.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/SceneRendering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace yq::studio {
namespace {

class SkyGodRaysGLTest : public scene::gltest::SceneGLFixture {
protected:
    void SetUp() override {
        SetUpGL({"Sky", "Shaders", "Materials"});
        if (IsSkipped() || HasFatalFailure())
            return;
        MakeMainTarget();
        YQLog& values = YQLog::Get();
        values.SetValue("Dev/Sky/BakeBudgetMs", 2.5f);
        // The sun 20 degrees up, straight ahead of a camera looking along +z.
        values.SetValue("Dev/SunAzimuth", 0.0f);
        values.SetValue("Dev/SunAltitude", kAltitude);
        values.SetValue("Effect/FXAA", 0.0f);
        rendering.Init(&ctx, nullptr, CommandLine("--disable-billboard-object", ""));
    }
    void TearDown() override {
        rendering.Deinit();
        GetPostprocessSwitches() = {};
        YQLog::Get().SetValue("Effect/FXAA", 1.0f);
        YQLog::Get().SetValue("Dev/GodRays/Intensity", 1.0f);
        YQLog::Get().SetValue("Dev/LensFlare", 1.0f);
        SceneGLFixture::TearDown();
    }
    // A camera at the origin looking along +z whose clip w is the view depth, so a
    // direction (x, y, z) lands at (x / z, y / z) on the screen.
    void UseView() {
        Mat4f p = Mat4f::Identity();
        p(2, 2) = 1.0002f;
        p(2, 3) = 1.0f;
        p(3, 2) = -0.20002f;
        p(3, 3) = 0.0f;
        const std::int32_t whole[4] = {0, 0, width, height};
        render::BuildViewRecord(ctx.CurrentViews()[0], whole, Mat4f::Identity(), p);
    }
    // One client frame: the scene (its sky into the main target), the target cleared
    // black with far depth, then the studio's effects over it.
    void SkyThenEffects() {
        RecordFrame([&] {
            UseView();
            ClearMainTarget({0, 0, 0, 1});
            scene->RenderScene(ctx, 0);
            ClearMainTarget({0, 0, 0, 1});
            UseView();
            rendering.RenderEffectsAndAuxiliaryObjects(0);
        });
    }
    // Frames until the sky is published and the picture stops changing: the sky's
    // preview bake and the effects' pipelines are made while the first frames replay.
    test::FramePicture Settle() {
        test::FramePicture last;
        int published = 0;
        for (int i = 0; i < 400; ++i) {
            SkyThenEffects();
            test::FramePicture p = ReadMainTarget();
            published = ctx.postprocessInputs.skyCubePublished ? published + 1 : 0;
            if (published > 4 && p.rgba == last.rgba)
                return p;
            last = std::move(p);
        }
        return last;
    }
    static constexpr float kAltitude = 20.0f;
    SceneRendering rendering;
};

TEST_F(SkyGodRaysGLTest, ThePublishedSkyReachesTheGodRaysWithItsSunVisibility) {
    YQLog::Get().SetValue("Dev/GodRays/Intensity", 0.0f);
    Settle();
    scene::SkyRenderPass* pass = scene->GetSkyPass();
    ASSERT_NE(pass, nullptr) << log.Text();
    ASSERT_TRUE(ctx.postprocessInputs.skyCubePublished) << "the sky pass published no cube\n" << log.Text();
    EXPECT_EQ(ctx.postprocessInputs.skyCubeFrame, ctx.frameIndex);
    EXPECT_EQ(ctx.postprocessInputs.skyCube.GetKey(), pass->GetOutput().cube.GetKey());
    // The sun's strength is the published sky's visibility: exp(-(0.35 a.w + b.x)) of
    // the look, the flare's intensity 1 and the sun fully on screen at (0, tan 20).
    TVector4<float> a(0, 0, 0, 0), b(0, 0, 0, 0);
    pass->GetLook(a, b, false);
    const double visibility = std::exp(-(0.35 * std::clamp(double(a.w), 0.0, 1.0) + std::clamp(double(b.x), 0.0, 1.0)));
    const GodRaysEffect& g = *rendering.godRaysEffect;
    EXPECT_TRUE(g.lastAttempted) << "the god rays never got the sky";
    EXPECT_NEAR(g.lastBlock[47], 0.0, 1e-5);
    EXPECT_NEAR(g.lastBlock[48], std::tan(double(kAltitude) * 3.14159265358979 / 180.0), 1e-5);
    EXPECT_NEAR(g.lastBlock[38], 1.0, 1e-6) << "the sun fully on screen";
    EXPECT_NEAR(g.lastBlock[50], visibility, 1e-5) << "flare = sun factor x intensity x visibility";
    EXPECT_EQ(g.lastBlock[46], 0.0f) << "rays of intensity 0";
}

} // namespace
} // namespace yq::studio
