#pragma once
// A hidden window with the OpenGL back end on it, for benchmarks that need a
// real context (run under xvfb-run). `backend` stays null when there is no
// display or no GL; handles made through Keep() go before the back end.

#include "Core/System/SDLPlatform.h"
#include "Render/Backend/OpenGL/BackendGL.h"

#include <memory>
#include <vector>

namespace yq::render::bench {

struct GLBenchBackend {
    explicit GLBenchBackend(const GraphicsOptions& options = {}, int width = 64, int height = 64) {
        if (!sdl::Init(sdl::INIT_VIDEO))
            return;
        videoUp = true;
        window = sdl::CreateWindow("bench", width, height, sdl::WINDOW_OPENGL | sdl::WINDOW_HIDDEN);
        if (!window)
            return;
        BackendParams params;
        params.type = BackendType::GL;
        params.windowObject = window;
        params.options = options;
        owned = CreateBackend(params);
        backend = static_cast<BackendGL*>(owned.get());
    }
    ~GLBenchBackend() {
        handles.clear();
        owned.reset();
        if (window)
            sdl::DestroyWindow(window);
        if (videoUp)
            sdl::QuitSubSystem(sdl::INIT_VIDEO);
    }
    GLBenchBackend(const GLBenchBackend&) = delete;
    GLBenchBackend& operator=(const GLBenchBackend&) = delete;

    ResourceHandle Keep(ResourceHandle h) {
        handles.push_back(h);
        return h;
    }

    sdl::Window* window = nullptr;
    std::unique_ptr<Backend> owned;
    BackendGL* backend = nullptr;
    std::vector<ResourceHandle> handles;

private:
    bool videoUp = false;
};

} // namespace yq::render::bench
