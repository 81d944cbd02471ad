#pragma once
// GL set-up shared by the tests that draw on a real context (xvfb-run, Mesa): a hidden
// window with a GL renderer on it, and the pictures read back from a render target
// compared with a reference the test computes. (A bare back end on a window is the
// OpenGL back end tests' GLBackendFixture.)
//
// The open helper skips the test where no display is available and stops at the first
// failed step; a fixture calling it from SetUp returns when
// `IsSkipped() || HasFatalFailure()`.

#include "Core/System/SDLPlatform.h"
#include "Render/Backend/Common/Backend.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/StorageGL.h"
#include "Render/PreRender/PreRender.h"
#include "Render/Renderer.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace yq::test {

// A hidden 64 x 48 GL window and the renderer made on it, attached to a renderer
// context.
struct GLRendererWindow {
    void OpenRenderer(const char* title, render::RendererContext& ctx) {
        if (!sdl::Init(sdl::INIT_VIDEO))
            GTEST_SKIP() << "no display: " << sdl::GetError();
        window = sdl::CreateWindow(title, 64, 48, sdl::WINDOW_OPENGL | sdl::WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << sdl::GetError();
        render::RendererSettings settings;
        settings.type = render::BackendType::GL;
        settings.windowObject = window;
        renderer = render::Renderer::Create(settings);
        ASSERT_TRUE(renderer);
        ctx.SetRenderer(renderer.get());
        ctx.AttachBackend(ctx.backend);
    }
    // After the context's own shut-down: the back end detached, then the renderer and
    // the window go.
    void CloseRenderer(render::RendererContext& ctx) {
        ctx.AttachBackend(nullptr);
        ctx.SetRenderer(nullptr);
        renderer.reset();
        if (window)
            sdl::DestroyWindow(window);
        sdl::QuitSubSystem(sdl::INIT_VIDEO);
    }

    sdl::Window* window = nullptr;
    std::unique_ptr<render::Renderer> renderer;
};

// Vectors of the reference pictures' cameras and rays, in double precision.
struct DVec {
    double x, y, z;
};
inline DVec operator-(DVec a, DVec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline DVec operator+(DVec a, DVec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline DVec operator*(DVec a, double k) { return {a.x * k, a.y * k, a.z * k}; }
inline double Dot(DVec a, DVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline DVec Cross(DVec a, DVec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline DVec Unit(DVec a) { return a * (1.0 / std::sqrt(Dot(a, a))); }

// RGBA rows, bottom row first (as GL reads them back).
using Picture = std::vector<std::uint8_t>;

// The colour attachment of a render target, read back into `out` (width x height RGBA).
inline void ReadColour(render::BackendGL& backend, render::ResourceHandle target, int width, int height,
                       std::uint8_t* out) {
    auto* rt = static_cast<render::RenderTargetGL*>(backend.GetRenderTargetStorage(target));
    backend.GetStateCache().BindFramebuffer(render::kFramebufferRead, rt->GetFramebuffer());
    render::gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
    render::gl::glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out);
}

// PNG rows run top-down.
inline void SavePng(const std::string& path, const Picture& p, int width, int height) {
    Picture flipped(p.size());
    for (int y = 0; y < height; ++y)
        std::memcpy(&flipped[std::size_t(height - 1 - y) * std::size_t(width) * 4],
                    &p[std::size_t(y) * std::size_t(width) * 4], std::size_t(width) * 4);
    stbi_write_png(path.c_str(), width, height, 4, flipped.data(), width * 4);
}

// The rendered picture against the reference: a pixel differs when one of its colour
// channels is off by more than `tolerance`; at most `share` of the pixels may differ
// (edges land on either side of a pixel centre). On failure both pictures are saved
// in the temporary folder under `name`.
inline void ExpectPicturesMatch(const Picture& got, const Picture& want, int width, int height,
                                const std::string& name, int tolerance, double share) {
    int differing = 0;
    for (std::size_t i = 0; i < got.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(got[i + std::size_t(c)]) - int(want[i + std::size_t(c)])) > tolerance) {
                ++differing;
                break;
            }
    const double found = double(differing) / (width * height);
    EXPECT_LE(found, share) << name << ": " << differing << " pixels differ";
    if (found > share) {
        const auto dir = std::filesystem::temp_directory_path();
        SavePng((dir / (name + "_rendered.png")).string(), got, width, height);
        SavePng((dir / (name + "_reference.png")).string(), want, width, height);
        ADD_FAILURE() << "pictures saved in " << dir.string() << " as " << name << "_rendered.png and " << name
                      << "_reference.png";
    }
}

} // namespace yq::test
