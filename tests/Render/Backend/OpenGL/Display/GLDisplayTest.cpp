// The OpenGL back end on a real window (run under xvfb-run on Mesa): start-up logs
// the driver identity, a clear through the loaded entry points reads back from
// the window, and presenting works turn after turn.

#include "Core/File/LogCapture.h"
#include "Core/System/SDLPlatform.h"
#include "Render/Backend/OpenGL/BackendGL.h"

#include <gtest/gtest.h>

#include <array>

namespace yq::render {
namespace {

// Runs the OpenGL back end against a hidden 64x48 window that SetUp makes anew for each test. Each
// test fills in BackendParams with that window and creates the back end itself, so start-up
// options and shader sources can differ. One test checks how a built-in shader source sets a
// capability; the other follows start-up logging, a clear, pixel readback and presenting.
class GLDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sdl::Init(sdl::INIT_VIDEO))
            GTEST_SKIP() << "no display: " << sdl::GetError();
        window = sdl::CreateWindow("GL test", 64, 48, sdl::WINDOW_OPENGL | sdl::WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << sdl::GetError();
    }
    void TearDown() override {
        // The back end was created on this window, so it goes first. TearDown also runs after a
        // skipped or failed SetUp, when both pointers may still be null.
        backend.reset();
        if (window)
            sdl::DestroyWindow(window);
        sdl::QuitSubSystem(sdl::INIT_VIDEO);
    }
    sdl::Window* window = nullptr;
    std::unique_ptr<Backend> backend;
};

TEST_F(GLDisplayTest, IncludeProbeDecidesTheIncludeCapability) {
    auto sources = std::make_shared<std::vector<std::string>>(4);
    BackendParams params;
    params.type = BackendType::GL;
    params.windowObject = window;
    (*sources)[3] = "void main() { gl_Position = vec4(0.0); }\n";
    params.builtinShaderSources = sources;
    backend = CreateBackend(params);
    ASSERT_TRUE(backend);
    EXPECT_TRUE(backend->GetCaps().shaderIncludeExtensions);
    // Assignment alone would build the second back end before destroying the first, leaving two on
    // one window.
    backend.reset();
    auto broken = std::make_shared<std::vector<std::string>>(4);
    (*broken)[3] = "this is not GLSL";
    params.builtinShaderSources = broken;
    backend = CreateBackend(params);
    ASSERT_TRUE(backend);
    EXPECT_FALSE(backend->GetCaps().shaderIncludeExtensions);
}

TEST_F(GLDisplayTest, ClearsTheWindowAndReadsTheColourBack) {
    // Capture has to begin before CreateBackend, because the identity lines checked below are
    // logged during creation.
    yq::test::LogCapture log;
    BackendParams params;
    params.type = BackendType::GL;
    params.windowObject = window;
    params.options.depthBufferMode = DepthBufferMode::DepthAndStencil;
    backend = CreateBackend(params);
    ASSERT_TRUE(backend) << log.Text();
    EXPECT_TRUE(log.Contains("info|Renderer: "));
    EXPECT_TRUE(log.Contains("info|Vendor: "));
    EXPECT_TRUE(log.Contains("info|Version: "));
    auto& gl = static_cast<BackendGL&>(*backend);
    EXPECT_TRUE(gl.GetVersion().AtLeast(3, 3));
    EXPECT_EQ(GetBackendTypeOf(*backend), BackendType::GL);
    EXPECT_EQ(gl.GetDefaultRenderTargetAttachments(), 12u);
    if (gl.HasExtension("GL_ARB_ES2_compatibility")) {
        EXPECT_FALSE(gl.GetShaderPrecisions(ShaderType::Fragment).empty());
        EXPECT_TRUE(log.Contains("info|Precisions for Vertex shader:"));
    }

    gl::glViewport(0, 0, 64, 48);
    // Channels of exactly 0 or 1 read back as exactly 0 or 255, so no rounding tolerance is
    // needed. Alpha is left unchecked.
    gl::glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    gl::glClear(GL_COLOR_BUFFER_BIT);
    // Readback comes before the first Present, since a swap leaves the back buffer's contents
    // undefined.
    gl::glReadBuffer(GL_BACK);
    std::array<std::uint8_t, 4> pixel{};
    gl::glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 255);
    EXPECT_EQ(pixel[2], 0);
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(backend->Present());
    // The count belongs to this back end, so the three loop turns give exactly 3.
    EXPECT_EQ(backend->GetPresentCount(), 3u);
    EXPECT_TRUE(backend->Finish(0));
    SwapChainInfo info;
    ASSERT_TRUE(backend->QuerySwapChainInfo(info)) << log.Text();
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 48u);
    EXPECT_NE(info.format, PixelFormat::Unknown);
    EXPECT_TRUE(backend->SubmitFrame(SubmittedFrame{}));
}

} // namespace
} // namespace yq::render
