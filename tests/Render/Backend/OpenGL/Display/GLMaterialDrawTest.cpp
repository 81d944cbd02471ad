// A material draw from the front end to the screen on a real GL context (run
// under xvfb-run on Mesa): the draw is recorded through the pre-render context
// with its constants answered by the shader constant provider (the object matrix
// from the system uniforms, the colour from the material), replayed and
// presented; a draw whose range reaches past its index data is skipped with one
// report while the rest of the frame draws. The statistics snapshot a script reads
// counts what the frames recorded.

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
#include <string>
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

    // Opens frame n (identity words n and 1) drawing into the target at `vp`,
    // cleared to red.
    void OpenFrame(std::uint64_t n, const ViewportState& vp) {
        ASSERT_TRUE(context.frameRecorder.RequestFrame(*backend, n, n, 1));
        ASSERT_TRUE(context.frameRecorder.StartFrame(n, n, 1));
        ASSERT_TRUE(context.SetRenderTarget(&view));
        context.SetViewport(vp);
        ClearValue red;
        const float colour[4] = {1, 0, 0, 1};
        std::memcpy(red.bytes.data(), colour, sizeof colour);
        ASSERT_TRUE(context.ClearRenderTarget(&view, RTAttachmentColor0, &red));
    }
    bool Draw(const DrawRange* ranges, std::size_t count) {
        const VertexStreamBinding* streams[1] = {&stream};
        return context.RecordDraw(pipeline, context.deviceState->constantProvider.get(), &index, streams,
                                  {ranges, count}, 0, 0);
    }
    // Publishes and replays the open frame between the statistics hub's two
    // steps, as the application's frame does, and returns what a reader of the
    // statistics sees afterwards. `a` is the identity the replay expects.
    std::shared_ptr<const RenderStatsSnapshot> ReplayAndRead(std::uint64_t a, bool& drawn) {
        context.stats.RequestCounterReset(); // every client frame asks for it
        EXPECT_TRUE(context.frameRecorder.PublishFrame(*backend));
        context.stats.ApplyAtFrameBoundary(*backend);
        drawn = context.frameRecorder.Apply(*backend, a, 1);
        context.stats.Publish(*backend);
        EXPECT_TRUE(backend->Present());
        return context.stats.GetSnapshot();
    }
    // Draws after this are green and moved onto the right half of the target.
    void UseGreenMaterial(Material& material) {
        material.SetProperty("u_colour", TVector4<float>(0, 1, 0, 1));
        ShaderConstantProvider& provider = *context.deviceState->constantProvider;
        provider.material = &material;
        provider.SetLocalToWorldMatrix(Mat4f::Translation(Vec3f(1, 0, 0)));
    }
    static ViewportState Whole() {
        ViewportState vp;
        vp.width = 64;
        vp.height = 48;
        return vp;
    }

    sdl::Window* window = nullptr;
    std::unique_ptr<Backend> owned;
    BackendGL* backend = nullptr;
    std::vector<ResourceHandle> handles;
    ResourceHandle target, pipeline, vertexBuffer, indexBuffer;
    VertexStreamBinding stream, index;
    RenderTargetView view;
    RendererContext context; // the front end with the statistics hub scripts read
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

TEST_F(GLMaterialDrawTest, PublishedStatisticsCountTheFramesDrawsPassesAndRecording) {
    yq::test::LogCapture log;
    Material material;
    UseGreenMaterial(material);
    context.stats.SetRenderStatsEnabled(true);

    // Frame 1: a clear, one draw outside any pass, a pass of one draw of two
    // ranges holding a nested pass of one instanced draw, and a skipped draw.
    OpenFrame(1, Whole());
    const DrawRange whole{0, 6, 0, 0, 0};
    const DrawRange halves[2] = {{0, 3, 0, 0, 0}, {3, 3, 0, 0, 0}};
    const DrawRange instanced{0, 6, 0, 4, 0};
    const DrawRange past{0, 7, 0, 0, 0};
    ASSERT_TRUE(Draw(&whole, 1)) << log.Text();
    {
        RenderLayerScope outer(context, 3, 7);
        ASSERT_TRUE(Draw(halves, 2)) << log.Text();
        RenderLayerScope inner(context, 5, 9);
        ASSERT_TRUE(Draw(&instanced, 1)) << log.Text();
    }
    EXPECT_FALSE(Draw(&past, 1));
    bool drawn = false;
    std::shared_ptr<const RenderStatsSnapshot> snap = ReplayAndRead(1, drawn);
    ASSERT_TRUE(drawn) << log.Text();
    ASSERT_TRUE(snap->enabled);
    EXPECT_EQ(snap->backend, BackendType::GL);
    const RenderStats& s = snap->stats;
    EXPECT_EQ(s.frame, 1u);
    EXPECT_EQ(s.replayAttempts, 1u);
    EXPECT_EQ(s.operationsPlanned, 4u);
    EXPECT_EQ(s.operationsExecuted, 4u);
    EXPECT_EQ(s.operationCounts[std::size_t(FrameOperationKind::Draw)], 3u);
    EXPECT_EQ(s.operationCounts[std::size_t(FrameOperationKind::TargetClear)], 1u);
    EXPECT_EQ(s.drawCalls, 4u);                // one call per range
    EXPECT_EQ(s.verticesSubmitted, 18u);       // 6 + 3 + 3 + 6 indices
    EXPECT_EQ(s.instances, 7u);                // a plain range is one instance
    EXPECT_EQ(s.unscopedDraws, 1u);
    EXPECT_EQ(s.explicitPassCount, 2u);
    EXPECT_EQ(s.openPasses, 0u);
    EXPECT_EQ(s.passEventErrors, 0u);
    ASSERT_EQ(s.explicitPasses.size(), 2u);
    // A pass counts the ranges of its own draws, not those of the pass inside it.
    struct Expected {
        std::uint32_t label;
        std::int64_t ordinal;
        std::uint64_t draws;
        std::uint32_t depth;
    };
    const Expected passes[2] = {{3, 7, 2, 0}, {5, 9, 1, 1}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const ExplicitPassStats& p = s.explicitPasses[i];
        EXPECT_EQ(p.label, passes[i].label);
        EXPECT_EQ(p.ordinal, passes[i].ordinal);
        EXPECT_EQ(p.draws, passes[i].draws);
        EXPECT_EQ(p.depth, passes[i].depth);
        EXPECT_EQ(p.complete, 1u);
        EXPECT_EQ(p.width, 64u);
        EXPECT_EQ(p.height, 48u);
    }
    // What the recording counted: each draw asks h_model through the pipeline's
    // plan (built once) and the colour by name; the draw past its data is skipped.
    EXPECT_EQ(s.skippedDraws, 1u);
    EXPECT_EQ(s.skippedItems, 0u);
    EXPECT_EQ(s.resolvedConstantQueries, 3u);
    EXPECT_EQ(s.namedConstantQueries, 3u);
    EXPECT_EQ(s.constantBindingPlans, 1u);
    EXPECT_EQ(s.droppedFrames, 0u);
    EXPECT_GT(s.replayMs, 0.0);
    EXPECT_GE(s.ownerExecuteMs, s.replayMs) << "the owner's call holds the replay";

    // Frame 2 is stale: its picture is dropped, which the snapshot counts, and the
    // frame's final viewport is still what follows it.
    ViewportState small;
    small.x = 4;
    small.y = 2;
    small.width = 20;
    small.height = 10;
    OpenFrame(2, small);
    ASSERT_TRUE(Draw(&whole, 1)) << log.Text();
    snap = ReplayAndRead(99, drawn);
    EXPECT_FALSE(drawn);
    EXPECT_EQ(snap->stats.droppedFrames, 1u);
    EXPECT_EQ(snap->stats.replayAttempts, 1u) << "one frame's counts";
    EXPECT_EQ(snap->stats.drawCalls, 0u);
    EXPECT_EQ(snap->stats.unscopedDraws, 0u);
    GLint viewport[4] = {};
    gl::glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{4, 2, 20, 10}));
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLMaterialDrawTest, TheSelfCheckReportsWhatTheRecordingCounted) {
    yq::test::LogCapture log;
    Material material;
    UseGreenMaterial(material);
    RenderFrameReplayGL& replay = backend->GetFrameReplayGL();
    replay.RequestSelfCheck();
    // Each frame records one instanced draw of one range; the figures the
    // recording alone decides (block captures, owned bytes, layout kinds) are
    // summed from the frames as recorded, for the first 120 frames.
    const DrawRange instanced{0, 6, 0, 2, 0};
    std::uint64_t fresh = 0, reused = 0, owned = 0, color = 0, depth = 0;
    for (std::uint64_t n = 1; n <= 121; ++n) {
        OpenFrame(n, Whole());
        ASSERT_TRUE(Draw(&instanced, 1)) << log.Text();
        const RecordedFrame& f = context.frameRecorder.GetActive().Builder().frame;
        if (n <= 120) {
            fresh += f.counters.freshBlocks;
            reused += f.counters.reusedBlocks;
            owned += f.uploadBuffer.Length();
            color += f.counters.flaggedLayoutDraws;
            depth += f.counters.otherLayoutDraws;
        }
        bool drawn = false;
        ReplayAndRead(n, drawn);
        ASSERT_TRUE(drawn) << "frame " << n << ": " << log.Text();
        // The frame's fence signals before the next frame asks for a lease: a
        // software GPU that falls behind would refuse the request.
        gl::glFinish();
    }
    EXPECT_EQ(color + depth, 120u);
    ASSERT_TRUE(replay.IsSelfCheckDone());
    const std::string expected = "RenderFrameReplayFrames: PASSED (120 production frames; 120 packets, 120 ordered "
                                 "ranges, " +
                                 std::to_string(fresh) + " block uploads, " + std::to_string(reused) +
                                 " unchanged blocks, " + std::to_string(owned) + " owned bytes; " +
                                 std::to_string(color) + " color, " + std::to_string(depth) +
                                 " depth, 120 instanced; ";
    EXPECT_TRUE(log.Contains(expected)) << expected << "\n" << log.Text();
}

} // namespace
} // namespace yq::render
