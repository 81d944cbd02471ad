#pragma once
// Shared by the GL picture tests (xvfb-run, Mesa): a hidden window with the GL back end
// under frame replay, a temporary data folder holding the shipped data the test names,
// a main target, and one frame recorded, published and replayed. Read-backs go
// straight to a render target's framebuffer on this thread (the replay has run by the
// time `RecordFrame` returns).

#include "Core/Asset/Assets.h"
#include "Core/File/LogCapture.h"
#include "Core/Guid.h"
#include "Core/System/SDLPlatform.h"
#include "Core/Thread/YQLog.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/StorageGL.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/Renderer.h"
#include "Studio/App/RegisterTypes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace yq::test {

// RGBA8 pixels, rows bottom first (as GL reads them).
struct FramePicture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;

    const std::uint8_t* At(std::uint32_t x, std::uint32_t y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
    // Binary PPM, top row first, so any viewer shows it the right way up.
    bool SavePpm(const std::filesystem::path& path) const {
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << width << ' ' << height << "\n255\n";
        for (std::uint32_t row = height; row-- > 0;)
            for (std::uint32_t x = 0; x < width; ++x)
                out.write(reinterpret_cast<const char*>(At(x, row)), 3);
        return bool(out);
    }
};

// The program's type registration, once per process whichever test comes first.
inline void RegisterTypesOnce() {
    static std::once_flag once;
    std::call_once(once, [] { studio::RegisterTypes(); });
}

// The window, the GL back end under frame replay, the data source and the main
// target, without a test framework (benchmarks use it as it is). Every step answers
// an empty text when it went well, else what failed.
struct GLFrameRig {
    static constexpr std::int32_t kWidth = 64;
    static constexpr std::int32_t kHeight = 48;
    // The main target's size (the window keeps the small default).
    std::int32_t width = kWidth;
    std::int32_t height = kHeight;
    // Further folders copied into the data source (from, to relative to it): what the
    // build generates, such as the UI atlas beside the test binary.
    std::vector<std::pair<std::filesystem::path, std::string>> extraData;

    // Opens the window and the back end and copies the named folders of the shipped
    // data (relative to Data/) into a fresh temporary source; `noDisplay` tells a
    // missing display from a failure.
    std::string Open(const std::vector<const char*>& dataFolders, bool& noDisplay) {
        noDisplay = false;
        RegisterTypesOnce();
        if (!sdl::Init(sdl::INIT_VIDEO)) {
            noDisplay = true;
            return std::string("no display: ") + sdl::GetError();
        }
        videoUp = true;
        window = sdl::CreateWindow("gl frames", kWidth, kHeight, sdl::WINDOW_OPENGL | sdl::WINDOW_HIDDEN);
        if (window == nullptr)
            return sdl::GetError();
        render::RendererSettings settings;
        settings.type = render::BackendType::GL;
        settings.windowObject = window;
        renderer = render::Renderer::Create(settings);
        if (!renderer)
            return "no GL renderer";
        ctx.SetRenderer(renderer.get());
        ctx.AttachBackend(ctx.backend);
        ctx.SetDeviceState(std::make_unique<render::PreRenderDeviceState>());
        gl = static_cast<render::BackendGL*>(ctx.backend);
        if (gl->EnableFrameReplay() == nullptr)
            return "no frame replay";
        scope = std::make_unique<render::ScopedResourceContext>(&ctx);

        dir = std::filesystem::temp_directory_path() / ("yq-scene-gl-" + Guid::Generate().ToString());
        std::filesystem::create_directories(dir);
        for (const char* sub : dataFolders) {
            std::filesystem::create_directories((dir / sub).parent_path());
            std::filesystem::copy(std::filesystem::path(YQ_TEST_DATA_DIR) / sub, dir / sub,
                                  std::filesystem::copy_options::recursive);
        }
        for (const auto& [from, to] : extraData) {
            std::filesystem::create_directories((dir / to).parent_path());
            std::filesystem::copy(from, dir / to, std::filesystem::copy_options::recursive);
        }
        Assets::ClearSources();
        Assets::AddSource(dir.string(), "App Data", true, false, true, false);
        return {};
    }
    // What Open made goes, the back end last.
    void Close() {
        Assets::ClearSources();
        if (gl) {
            mainTarget = render::RenderTargetView{};
            for (render::ResourceHandle& h : handles)
                h.Reset();
            handles.clear();
            ctx.Shutdown();
            ctx.frameRecorder.Shutdown();
            ctx.SetDeviceState(nullptr);
            scope.reset();
            ctx.AttachBackend(nullptr);
            ctx.SetRenderer(nullptr);
            gl = nullptr;
        }
        renderer.reset();
        if (window)
            sdl::DestroyWindow(window);
        window = nullptr;
        if (videoUp)
            sdl::QuitSubSystem(sdl::INIT_VIDEO);
        videoUp = false;
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
        dir.clear();
    }

    // The main target: RGBA8 colour with depth and stencil, `width` x `height`.
    std::string MakeMainTarget() {
        const auto texture = [&](PixelFormat format, std::uint32_t usage) {
            render::TextureDesc t{render::TextureType::Texture2D, format};
            t.usageBits = usage;
            t.width = std::uint32_t(width);
            t.height = std::uint32_t(height);
            t.depth = t.layers = t.mipLevels = 1;
            handles.push_back(gl->CreateTexture(t, nullptr, false, "scene test target"));
            return handles.back();
        };
        std::vector<render::ResourceHandle> textures{texture(PixelFormat::Depth24Stencil8, 20),
                                                     texture(PixelFormat::RGBA8888, 23)};
        handles.push_back(gl->CreateRenderTarget(
            render::RenderTargetDesc{std::uint32_t(width), std::uint32_t(height), 1, 0,
                                     render::RTAttachmentColor0 | render::RTAttachmentDepthAndStencil},
            textures, "scene test target"));
        mainTarget = ctx.CreateRenderTargetViews(handles.back());
        return mainTarget.IsEmpty() ? "no main target" : "";
    }
    // Inside a frame: the main target current, cleared to `colour` and depth 1.
    std::string ClearMainTarget(const std::array<float, 4>& colour) {
        if (!ctx.SetRenderTarget(&mainTarget))
            return "main target not set";
        render::ViewportState vp;
        vp.width = width;
        vp.height = height;
        ctx.SetViewport(vp);
        render::ClearValue c;
        std::memcpy(c.bytes.data(), colour.data(), sizeof(float) * 4);
        render::ClearValue d;
        const float depth = 1.0f;
        const std::uint32_t stencil = 0;
        std::memcpy(d.bytes.data(), &depth, 4);
        std::memcpy(d.bytes.data() + 4, &stencil, 4);
        if (!ctx.ClearRenderTarget(&mainTarget, render::RTAttachmentColor0, &c) ||
            !ctx.ClearRenderTarget(&mainTarget, render::RTAttachmentDepthAndStencil, &d))
            return "main target not cleared";
        return {};
    }
    FramePicture ReadMainTarget() {
        FramePicture p;
        p.width = std::uint32_t(width);
        p.height = std::uint32_t(height);
        p.rgba.assign(std::size_t(width) * std::size_t(height) * 4, 0);
        auto* rt = static_cast<render::RenderTargetGL*>(gl->GetRenderTargetStorage(mainTarget.handle));
        if (rt == nullptr)
            return p;
        gl->GetStateCache().BindFramebuffer(render::kFramebufferRead, rt->GetFramebuffer());
        render::gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
        gl->GetStateCache().SetPackAlignment(1);
        gl->GetStateCache().SetPackRowLength(0);
        render::gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        render::gl::glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, p.rgba.data());
        return p;
    }

    // One frame recorded, published and replayed: `body` records into the open frame
    // (targets, views, clears, draws) and `lastDrawCount` holds the draws it recorded.
    std::string RunFrame(const std::function<void()>& body) {
        ++frame;
        if (!ctx.frameRecorder.RequestFrame(*gl, frame, frame, 1) || !ctx.frameRecorder.StartFrame(frame, frame, 1))
            return "frame not started: " + log.Text();
        ctx.frameIndex = frame;
        ctx.CurrentViews()[0].viewport[2] = width;
        ctx.CurrentViews()[0].viewport[3] = height;
        if (body)
            body();
        lastDrawCount = ctx.frameRecorder.GetActive().Builder().frame.draws.size();
        if (!ctx.frameRecorder.PublishFrame(*gl) || !ctx.frameRecorder.Apply(*gl, frame, 1))
            return "frame not replayed: " + log.Text();
        gl->Update();
        return gl->Present() ? "" : "not presented";
    }

    yq::test::LogCapture log;
    bool videoUp = false;
    sdl::Window* window = nullptr;
    std::unique_ptr<render::Renderer> renderer;
    render::RendererContext ctx;
    render::BackendGL* gl = nullptr;
    std::unique_ptr<render::ScopedResourceContext> scope;
    std::vector<render::ResourceHandle> handles;
    render::RenderTargetView mainTarget;
    std::filesystem::path dir;
    std::uint64_t frame = 0;
    std::uint64_t lastDrawCount = 0; // draws the last frame recorded
};

// The rig as a test fixture: a missing display skips the test, a failed step fails it.
class GLFrameFixture : public ::testing::Test, public GLFrameRig {
protected:
    void SetUpGL(std::initializer_list<const char*> dataFolders) {
        bool noDisplay = false;
        const std::string failed = Open(dataFolders, noDisplay);
        if (noDisplay)
            GTEST_SKIP() << failed;
        ASSERT_EQ(failed, "");
    }
    void TearDown() override { TearDownGL(); }
    void TearDownGL() { Close(); }
    void MakeMainTarget() { ASSERT_EQ(GLFrameRig::MakeMainTarget(), ""); }
    void ClearMainTarget(const std::array<float, 4>& colour) { ASSERT_EQ(GLFrameRig::ClearMainTarget(colour), ""); }
    void RecordFrame(const std::function<void()>& body) { ASSERT_EQ(RunFrame(body), ""); }
};

} // namespace yq::test
