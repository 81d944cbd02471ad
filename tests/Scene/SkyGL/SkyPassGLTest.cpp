// The default sky on GL (xvfb-run, Mesa): a client scene rendered frame by frame makes
// its sky pass from the shipped sky asset, bakes the procedural sky with the shipped
// bake shaders from preview to full resolution, cross-fades to the full cube, publishes
// it, and "Client/SkyPending" falls to 0. The published cube holds a sky: its faces
// read back lit, with the upper face brighter than the lower one.

#include "Scene/SceneGLTestSupport.h"
#include "Scene/SkyRenderPass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace yq::scene {
namespace {

using namespace yq::render;

class SkyPassGLTest : public gltest::SceneGLFixture {
protected:
    void SetUp() override {
        SetUpGL({"Sky", "Shaders/Sky"});
        if (IsSkipped() || HasFatalFailure())
            return;
        YQLog::Get().SetValue("Dev/Sky/BakeBudgetMs", 2.5f);
        YQLog::Get().SetValue("Dev/SkyBakeFacesPerFrame", 0.0f);
        YQLog::Get().SetValue("Dev/SkyBakeMaxResolution", 0.0f);
        YQLog::Get().SetValue("Client/SkyPending", -1.0f);
    }
    // One face of a bake target read back through its own framebuffer, as RGBA8.
    gltest::Picture ReadFace(const SkyBakeTarget& target, std::size_t face) {
        gltest::Picture p;
        p.width = p.height = static_cast<std::uint32_t>(target.mResolution);
        p.rgba.assign(std::size_t(p.width) * p.height * 4, 0);
        auto* rt = static_cast<RenderTargetGL*>(gl->GetRenderTargetStorage(target.mFaces[face]));
        if (rt == nullptr)
            return p;
        gl->GetStateCache().BindFramebuffer(kFramebufferRead, rt->GetFramebuffer());
        gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
        gl->GetStateCache().SetPackAlignment(1);
        gl->GetStateCache().SetPackRowLength(0);
        gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        gl::glReadPixels(0, 0, GLsizei(p.width), GLsizei(p.height), GL_RGBA, GL_UNSIGNED_BYTE, p.rgba.data());
        return p;
    }
};

double MeanBrightness(const gltest::Picture& p) {
    double sum = 0;
    for (std::size_t i = 0; i + 3 < p.rgba.size(); i += 4)
        sum += p.rgba[i] + p.rgba[i + 1] + p.rgba[i + 2];
    return p.rgba.empty() ? 0.0 : sum / (3.0 * double(p.rgba.size() / 4));
}

TEST_F(SkyPassGLTest, DefaultSkyBakesFromPreviewToFullAndPublishesItsCube) {
    // Fades run on the steady clock: frames are spaced so that a few seconds pass.
    std::vector<int> shown;
    int firstCubeFrame = -1;
    for (int i = 0; i < 2000; ++i) {
        Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        SkyRenderPass* pass = scene->GetSkyPass();
        ASSERT_NE(pass, nullptr) << log.Text();
        if (shown.empty() || shown.back() != pass->CurrentTarget())
            shown.push_back(pass->CurrentTarget());
        if (firstCubeFrame < 0 && pass->CurrentTarget() >= 0)
            firstCubeFrame = i;
        if (pass->LastFullTarget() >= 0 && pass->GetBlend() >= 1.0f && scene->IsSkyReady())
            break;
    }
    SkyRenderPass* pass = scene->GetSkyPass();
    ASSERT_NE(pass, nullptr);
    EXPECT_GE(firstCubeFrame, 0);
    // Each face target needs its own pipeline, made the frame after its first use: the
    // preview's six faces are ready within a few frames.
    EXPECT_LE(firstCubeFrame, 10);
    ASSERT_GE(pass->LastFullTarget(), SkyRenderPass::kFullA) << log.Text();
    EXPECT_EQ(pass->CurrentTarget(), pass->LastFullTarget());
    // Preview, then a middle cube, then the full one.
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown[0], -1);
    EXPECT_EQ(shown[1], SkyRenderPass::kPreview);
    EXPECT_EQ(shown.back(), pass->LastFullTarget());
    EXPECT_EQ(YQLog::Get().GetValue("Client/SkyPending", -1.0f), 0.0f);
    EXPECT_TRUE(scene->IsSkyReady());
    const SkyOutput out = scene->GetSkyOutput();
    EXPECT_EQ(out.frame, static_cast<std::int64_t>(frame));
    const SkyBakeTarget& full = pass->GetTarget(pass->LastFullTarget());
    EXPECT_EQ(out.cube.GetKey(), full.mTexture.GetKey());
    EXPECT_EQ(full.mResolution, 256);
    EXPECT_TRUE(log.Contains("SkyRenderPass: baking the procedural sky - preview 96 px, 6 face(s) a frame; middle "
                             "256 px; full 256 px (asset 256)"))
        << log.Text();
    EXPECT_FALSE(log.HasLevel("error")) << log.Text();

    // The published cube holds a sky: every face read back is lit and shows detail
    // (gradient, sun, clouds) rather than one flat colour, and the faces differ.
    std::array<double, 6> mean{};
    for (std::size_t face = 0; face < 6; ++face) {
        const gltest::Picture p = ReadFace(full, face);
        mean[face] = MeanBrightness(p);
        int lo = 255, hi = 0;
        for (std::size_t i = 0; i + 3 < p.rgba.size(); i += 4)
            for (std::size_t c = 0; c < 3; ++c) {
                lo = std::min<int>(lo, p.rgba[i + c]);
                hi = std::max<int>(hi, p.rgba[i + c]);
            }
        EXPECT_GT(mean[face], 1.0) << "face " << face << " read back empty";
        EXPECT_GE(hi - lo, 4) << "face " << face << " is one flat colour";
        if (HasFailure())
            p.SavePpm(std::filesystem::temp_directory_path() / ("yq-sky-face-" + std::to_string(face) + ".ppm"));
    }
    EXPECT_NE(mean[2], mean[3]) << "looking up and looking down see the same";
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
} // namespace yq::scene
