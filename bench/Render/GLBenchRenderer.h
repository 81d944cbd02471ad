#pragma once
// A hidden window with a GL renderer on it and a renderer context attached, replaying
// recorded frames, for benchmarks that record through the front end (run under
// xvfb-run). `gl` stays null when there is no display, no GL or no frame replay.

#include "Core/System/SDLPlatform.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Views.h"
#include "Render/Renderer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace yq::render::bench {

struct GLBenchRenderer {
    GLBenchRenderer() {
        if (!sdl::Init(sdl::INIT_VIDEO))
            return;
        videoUp_ = true;
        window = sdl::CreateWindow("bench", 64, 64, sdl::WINDOW_OPENGL | sdl::WINDOW_HIDDEN);
        if (!window)
            return;
        RendererSettings settings;
        settings.type = BackendType::GL;
        settings.windowObject = window;
        renderer = Renderer::Create(settings);
        if (!renderer)
            return;
        ctx.SetRenderer(renderer.get());
        ctx.AttachBackend(ctx.backend);
        auto* backend = static_cast<BackendGL*>(ctx.backend);
        if (backend && backend->EnableFrameReplay())
            gl = backend;
    }
    ~GLBenchRenderer() {
        ctx.Shutdown();
        ctx.SetDeviceState(nullptr);
        ctx.frameRecorder.Shutdown();
        target = RenderTargetView{};
        handles.clear();
        ctx.AttachBackend(nullptr);
        ctx.SetRenderer(nullptr);
        renderer.reset();
        if (window)
            sdl::DestroyWindow(window);
        if (videoUp_)
            sdl::QuitSubSystem(sdl::INIT_VIDEO);
    }
    GLBenchRenderer(const GLBenchRenderer&) = delete;
    GLBenchRenderer& operator=(const GLBenchRenderer&) = delete;

    // A square RGBA8888 colour target (with `pixels` as its contents when given), its
    // views in `target`, and one current view covering it; false when it could not be
    // made.
    bool MakeTarget(std::uint32_t size, const void* pixels = nullptr) {
        if (!gl)
            return false;
        ViewRecord view;
        const std::int32_t whole[4] = {0, 0, std::int32_t(size), std::int32_t(size)};
        SetViewRecordViewport(view, whole);
        ctx.CurrentViews().assign(1, view);
        TextureDesc t{TextureType::Texture2D, PixelFormat::RGBA8888};
        t.usageBits = 23;
        t.width = t.height = size;
        t.depth = t.layers = t.mipLevels = 1;
        handles.push_back(gl->CreateTexture(t, pixels, false, "bench colour"));
        handles.push_back(gl->CreateRenderTarget(RenderTargetDesc{size, size, 1, 0, RTAttachmentColor0},
                                                 std::vector<ResourceHandle>{handles.back()}, "bench target"));
        target = ctx.CreateRenderTargetViews(handles.back());
        return !target.IsEmpty();
    }
    // Opens the next frame for recording; false when it was refused.
    bool BeginFrame() {
        ++frame;
        ctx.frameIndex = frame;
        return ctx.frameRecorder.RequestFrame(*gl, frame, frame, 1) && ctx.frameRecorder.StartFrame(frame, frame, 1);
    }
    // Publishes the frame, replays it and presents; false when it was refused.
    bool EndFrame() {
        const bool ok = ctx.frameRecorder.PublishFrame(*gl) && ctx.frameRecorder.Apply(*gl, frame, 1);
        gl->Update();
        gl->Present();
        return ok;
    }

    sdl::Window* window = nullptr;
    std::unique_ptr<Renderer> renderer;
    RendererContext ctx;
    BackendGL* gl = nullptr;
    std::vector<ResourceHandle> handles;
    RenderTargetView target;
    std::uint64_t frame = 0;

private:
    bool videoUp_ = false;
};

} // namespace yq::render::bench
