// A material draw from the front end to the screen on a real GL context (run
// under xvfb-run on Mesa): the draw is recorded through the pre-render context
// with its constants answered by the shader constant provider (the object matrix
// from the system uniforms, the colour from the material), replayed and
// presented; a draw whose range reaches past its index data is skipped with one
// report while the rest of the frame draws.

#include "Core/File/LogCapture.h"
#include "Core/System/SDLPlatform.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/StorageGL.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/RenderTargetView.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace yq::render {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

constexpr const char* kVertex = "in vec2 v_position0;\nuniform mat4 h_model;\n"
                                "void main() { gl_Position = h_model * vec4(v_position0, 0.0, 1.0); }\n";
constexpr const char* kFragment = "precision mediump float;\nuniform vec4 u_colour;\nout vec4 o_color;\n"
                                  "void main() { o_color = u_colour; }\n";
const VertexElement kPosition[1] = {{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false}};
const VertexElement kIndex[1] = {{GfxVertexComponent::Index, GfxVertexComponentFormat::UInt16, 0, false}};

class GLMaterialDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sdl::Init(sdl::INIT_VIDEO))
            GTEST_SKIP() << "no display: " << sdl::GetError();
        window = sdl::CreateWindow("GL material draw test", 64, 48, sdl::WINDOW_OPENGL | sdl::WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << sdl::GetError();
        BackendParams params;
        params.type = BackendType::GL;
        params.windowObject = window;
        owned = CreateBackend(params);
        ASSERT_TRUE(owned);
        backend = static_cast<BackendGL*>(owned.get());
        ASSERT_NE(backend->EnableFrameReplay(), nullptr);
        context.AttachBackend(backend);
        context.SetDeviceState(std::make_unique<PreRenderDeviceState>());

        const ResourceHandle vs = Keep(backend->CreateShader(ShaderType::Vertex, kVertex, std::strlen(kVertex), "vs"));
        const ResourceHandle fs =
            Keep(backend->CreateShader(ShaderType::Fragment, kFragment, std::strlen(kFragment), "fs"));
        TextureDesc t{TextureType::Texture2D, PixelFormat::RGBA8888};
        t.width = 64;
        t.height = 48;
        const ResourceHandle texture = Keep(backend->CreateTexture(t, nullptr, false, "colour"));
        const std::array<ResourceHandle, 1> textures{texture};
        target = Keep(backend->CreateRenderTarget(RenderTargetDesc{64, 48, 1, 0, RTAttachmentColor0}, textures, "rt"));
        PipelineDesc desc;
        desc.shaderIds[0] = vs.GetId();
        desc.shaderIds[1] = fs.GetId();
        desc.renderTargetId = target.GetId();
        desc.vertexLayouts.push_back({{kPosition[0]}, 8, 0, false});
        const std::array<ResourceHandle, 5> shaders{vs, fs, {}, {}, {}};
        pipeline = Keep(backend->CreatePipeline(desc, shaders, target, "material"));
        // The left half of clip space; the object matrix moves it to the right half.
        const float vertices[] = {-1, -1, 0, -1, 0, 1, -1, 1};
        const std::uint16_t indices[] = {0, 1, 2, 0, 2, 3};
        vertexBuffer = Keep(backend->CreateBuffer(
            BufferDesc{GfxIBufferType::Vertex, ResourceUsage::Static, kBufferUsageVertexBit, sizeof vertices, 0},
            vertices, "vertices"));
        indexBuffer = Keep(backend->CreateBuffer(
            BufferDesc{GfxIBufferType::Index, ResourceUsage::Static, kBufferUsageIndexBit, sizeof indices, 0},
            indices, "indices"));
        ASSERT_TRUE(pipeline.IsValid() && vertexBuffer.IsValid() && indexBuffer.IsValid());
        stream = {vertexBuffer.GetId(), vertexBuffer.GetKey(), 4, 0, kPosition, 1, 8, 0, false};
        index = {indexBuffer.GetId(), indexBuffer.GetKey(), 6, 0, kIndex, 1, 2, 0, false};
        view.handle = target;
        view.width = 64;
        view.height = 48;
        view.attachmentMask = RTAttachmentColor0;
        view.backendObject = backend->GetRenderTargetStorage(target);
    }
    void TearDown() override {
        context.frameRecorder.Shutdown();
        context.SetDeviceState(nullptr);
        context.AttachBackend(nullptr);
        handles.clear();
        owned.reset();
        if (window)
            sdl::DestroyWindow(window);
        sdl::QuitSubSystem(sdl::INIT_VIDEO);
    }
    ResourceHandle Keep(ResourceHandle h) {
        handles.push_back(h);
        return h;
    }
    Pixel At(int x, int y) {
        auto* rt = static_cast<RenderTargetGL*>(backend->GetRenderTargetStorage(target));
        backend->GetStateCache().BindFramebuffer(kFramebufferRead, rt->GetFramebuffer());
        gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
        Pixel p{};
        gl::glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return p;
    }

    sdl::Window* window = nullptr;
    std::unique_ptr<Backend> owned;
    BackendGL* backend = nullptr;
    std::vector<ResourceHandle> handles;
    ResourceHandle target, pipeline, vertexBuffer, indexBuffer;
    VertexStreamBinding stream, index;
    RenderTargetView view;
    PreRender context;
};

TEST_F(GLMaterialDrawTest, AMaterialDrawReachesTheTargetAndABadRangeIsSkippedAlone) {
    yq::test::LogCapture log;
    Material material;
    material.SetProperty("u_colour", TVector4<float>(0, 1, 0, 1));
    ShaderConstantProvider& provider = *context.deviceState->constantProvider;

    ASSERT_TRUE(context.frameRecorder.RequestFrame(*backend, 1, 1, 1));
    ASSERT_TRUE(context.frameRecorder.StartFrame(1, 1, 1));
    ASSERT_TRUE(context.SetRenderTarget(&view));
    ViewportState vp;
    vp.width = 64;
    vp.height = 48;
    context.SetViewport(vp);
    ClearValue red;
    const float colour[4] = {1, 0, 0, 1};
    std::memcpy(red.bytes.data(), colour, sizeof colour);
    ASSERT_TRUE(context.ClearRenderTarget(&view, RTAttachmentColor0, &red));

    provider.material = &material;
    provider.SetLocalToWorldMatrix(Mat4f::Translation(Vec3f(1, 0, 0)));
    const VertexStreamBinding* streams[1] = {&stream};
    const DrawRange whole{0, 6, 0, 0, 0};
    EXPECT_TRUE(context.RecordDraw(pipeline, &provider, &index, streams, {&whole, 1}, 0, 0)) << log.Text();
    // Six indices are all the stream holds: a range of seven is skipped, once reported.
    const DrawRange past{0, 7, 0, 0, 0};
    EXPECT_FALSE(context.RecordDraw(pipeline, &provider, &index, streams, {&past, 1}, 0, 0));
    EXPECT_FALSE(context.RecordDraw(pipeline, &provider, &index, streams, {&past, 1}, 0, 0));
    RecordedFrame& frame = context.frameRecorder.GetActive().Builder().frame;
    EXPECT_EQ(frame.draws.size(), 1u);
    EXPECT_EQ(frame.counters.resolvedConstantQueries, 1u); // h_model through the plan
    EXPECT_EQ(frame.counters.namedConstantQueries, 1u);    // the material's colour

    ASSERT_TRUE(context.frameRecorder.PublishFrame(*backend)) << log.Text();
    ASSERT_TRUE(context.frameRecorder.Apply(*backend, 1, 1)) << log.Text();
    EXPECT_EQ(At(48, 24), (Pixel{0, 255, 0, 255})) << "the material colour where the geometry is";
    EXPECT_EQ(At(10, 24), (Pixel{255, 0, 0, 255})) << "the clear colour elsewhere";
    ASSERT_TRUE(backend->Present());
    const std::string text = log.Text();
    const std::string report = "RenderFrameRecording: draw skipped: invalid draw ranges";
    const std::size_t first = text.find(report);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(report, first + 1), std::string::npos) << text;
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
} // namespace yq::render
