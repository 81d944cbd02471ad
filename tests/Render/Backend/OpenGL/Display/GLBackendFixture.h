#pragma once
// A hidden window (64x48 unless a test asks for another size) with the OpenGL back
// end on it, for tests that need a real context (run under xvfb-run on Mesa). Tests
// without a display skip.
// Handles made through Keep() are released before the back end goes.

#include "Core/System/SDLPlatform.h"
#include "Render/Backend/OpenGL/BackendGL.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace yq::render::test {

class GLBackendFixture : public ::testing::Test {
protected:
    static constexpr int kWindowWidth = 64;
    static constexpr int kWindowHeight = 48;

    // Opens the window and the back end; a fixture's own SetUp calls this
    // first and returns when it fails or skips (check with HasFatalFailure /
    // IsSkipped).
    void OpenBackend(const char* title, int debugLevel = 0, int width = kWindowWidth, int height = kWindowHeight) {
        if (!sdl::Init(sdl::INIT_VIDEO))
            GTEST_SKIP() << "no display: " << sdl::GetError();
        videoUp = true;
        window = sdl::CreateWindow(title, width, height, sdl::WINDOW_OPENGL | sdl::WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << sdl::GetError();
        BackendParams params;
        params.type = BackendType::GL;
        params.windowObject = window;
        params.options.debugLevel = debugLevel;
        owned = CreateBackend(params);
        ASSERT_TRUE(owned);
        backend = static_cast<BackendGL*>(owned.get());
    }
    bool Ready() const { return backend && !HasFatalFailure() && !IsSkipped(); }

    // Subclasses that hold more GPU state release it first, then call this.
    void CloseBackend() {
        handles.clear();
        owned.reset();
        backend = nullptr;
        if (window)
            sdl::DestroyWindow(window);
        window = nullptr;
        if (videoUp)
            sdl::QuitSubSystem(sdl::INIT_VIDEO);
        videoUp = false;
    }
    void TearDown() override { CloseBackend(); }

    ResourceHandle Keep(ResourceHandle h) {
        handles.push_back(h);
        return h;
    }

    sdl::Window* window = nullptr;
    std::unique_ptr<Backend> owned;
    BackendGL* backend = nullptr;
    std::vector<ResourceHandle> handles;
    // Cleared by a test that hands the window to something else: the close then
    // leaves the video subsystem up.
    bool videoUp = false;
};

} // namespace yq::render::test
