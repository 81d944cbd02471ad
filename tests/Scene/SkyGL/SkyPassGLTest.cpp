// The default sky on GL (xvfb-run, Mesa): a client scene rendered frame by frame makes
// its sky pass from the shipped sky asset, bakes the procedural sky with the shipped
// bake shaders from preview to full resolution, cross-fades to the full cube, publishes
// it, and "Client/SkyPending" falls to 0.

#include "Core/Asset/Assets.h"
#include "Core/File/LogCapture.h"
#include "Core/System/SDLPlatform.h"
#include "Core/Thread/YQLog.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/Renderer.h"
#include "Scene/Scene.h"
#include "Scene/SkyRenderPass.h"
#include "Studio/App/RegisterTypes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

namespace yq::scene {
namespace {

using namespace yq::render;

class SkyPassGLTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::once_flag once;
        std::call_once(once, [] { studio::RegisterTypes(); });
        if (!sdl::Init(sdl::INIT_VIDEO))
            GTEST_SKIP() << "no display: " << sdl::GetError();
        window = sdl::CreateWindow("sky", 64, 48, sdl::WINDOW_OPENGL | sdl::WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << sdl::GetError();
        RendererSettings settings;
        settings.type = BackendType::GL;
        settings.windowObject = window;
        renderer = Renderer::Create(settings);
        ASSERT_TRUE(renderer);
        ctx.SetRenderer(renderer.get());
        ctx.AttachBackend(ctx.backend);
        ctx.SetDeviceState(std::make_unique<PreRenderDeviceState>());
        gl = static_cast<BackendGL*>(ctx.backend);
        ASSERT_NE(gl->EnableFrameReplay(), nullptr);
        scope = std::make_unique<ScopedResourceContext>(&ctx);

        dir = std::filesystem::temp_directory_path() / ("yq-sky-gl-" + Guid::Generate().ToString());
        std::filesystem::create_directories(dir / "Shaders");
        for (const char* sub : {"Sky", "Shaders/Sky"})
            std::filesystem::copy(std::filesystem::path(YQ_TEST_DATA_DIR) / sub, dir / sub,
                                  std::filesystem::copy_options::recursive);
        Assets::ClearSources();
        Assets::AddSource(dir.string(), "App Data", true, false, true, false);
        YQLog::Get().SetValue("Dev/Sky/BakeBudgetMs", 2.5f);
        YQLog::Get().SetValue("Dev/SkyBakeFacesPerFrame", 0.0f);
        YQLog::Get().SetValue("Dev/SkyBakeMaxResolution", 0.0f);
        YQLog::Get().SetValue("Client/SkyPending", -1.0f);
        scene = std::make_unique<Scene>("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    }
    void TearDown() override {
        if (scene)
            scene->DropSkyPass();
        scene.reset();
        Assets::ClearSources();
        if (gl) {
            ctx.Shutdown();
            ctx.frameRecorder.Shutdown();
            ctx.SetDeviceState(nullptr);
            scope.reset();
            ctx.AttachBackend(nullptr);
            ctx.SetRenderer(nullptr);
        }
        renderer.reset();
        if (window)
            sdl::DestroyWindow(window);
        sdl::QuitSubSystem(sdl::INIT_VIDEO);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // One frame: the scene's render step recorded, published and replayed.
    void Frame() {
        ++frame;
        ASSERT_TRUE(ctx.frameRecorder.RequestFrame(*gl, frame, frame, 1));
        ASSERT_TRUE(ctx.frameRecorder.StartFrame(frame, frame, 1)) << log.Text();
        ctx.frameIndex = frame;
        ctx.CurrentViews()[0].viewport[2] = 64;
        ctx.CurrentViews()[0].viewport[3] = 48;
        ctx.BeginDebugRegion("RenderClientScene");
        scene->RenderScene(ctx, 0);
        ctx.EndDebugRegion();
        ASSERT_TRUE(ctx.frameRecorder.PublishFrame(*gl)) << log.Text();
        ASSERT_TRUE(ctx.frameRecorder.Apply(*gl, frame, 1)) << log.Text();
        gl->Update();
        ASSERT_TRUE(gl->Present());
    }
    yq::test::LogCapture log;
    sdl::Window* window = nullptr;
    std::unique_ptr<Renderer> renderer;
    RendererContext ctx;
    BackendGL* gl = nullptr;
    std::unique_ptr<ScopedResourceContext> scope;
    std::filesystem::path dir;
    std::unique_ptr<Scene> scene;
    std::uint64_t frame = 0;
};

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
    EXPECT_EQ(out.cube.GetKey(), pass->GetTarget(pass->LastFullTarget()).mTexture.GetKey());
    EXPECT_EQ(pass->GetTarget(pass->LastFullTarget()).mResolution, 256);
    EXPECT_TRUE(log.Contains("SkyRenderPass: baking the procedural sky - preview 96 px, 6 face(s) a frame; middle "
                             "256 px; full 256 px (asset 256)"))
        << log.Text();
    EXPECT_FALSE(log.Contains("[error]")) << log.Text();
}

} // namespace
} // namespace yq::scene
