// Frames recorded by the front end, published to and replayed by the GL back end
// on a real context (run under xvfb-run on Mesa): what the frame recorded reaches
// the window and the targets, constants come from the arena, refused, stale and
// unsound frames meet their fate, and the self-check passes after a run of frames.

#include "GLBackendFixture.h"

#include "Core/File/LogCapture.h"
#include "Core/System/SDLPlatform.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/StorageGL.h"
#include "Render/FrameBuilder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace yq::render {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

constexpr const char* kVertex = "in vec2 v_position0;\nvoid main() { gl_Position = vec4(v_position0, 0.0, 1.0); }\n";
constexpr const char* kTintFragment = "precision mediump float;\nlayout(std140) uniform Material { vec4 u_tint; };\n"
                                      "out vec4 o_color;\nvoid main() { o_color = u_tint; }\n";

class GLFrameReplayTest : public test::GLBackendFixture {
protected:
    void SetUp() override {
        OpenBackend("GL replay test");
        if (!Ready())
            return;
        replay = static_cast<RenderFrameReplayGL*>(backend->EnableFrameReplay());
        ASSERT_NE(replay, nullptr);

        vs = Keep(backend->CreateShader(ShaderType::Vertex, kVertex, std::strlen(kVertex), "vs"));
        fs = Keep(backend->CreateShader(ShaderType::Fragment, kTintFragment, std::strlen(kTintFragment), "fs"));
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
        desc.vertexLayouts.push_back(
            {{{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false}}, 8, 0, false});
        const std::array<ResourceHandle, 5> shaders{vs, fs, {}, {}, {}};
        pipeline = Keep(backend->CreatePipeline(desc, shaders, target, "tint"));
        auto* storage = static_cast<PipelineStorageGL*>(backend->GetPipelineStorage(pipeline));
        ASSERT_TRUE(storage && storage->GetProgram() && storage->GetProgram()->blocks.size() == 1);
        bindPoint = storage->GetProgram()->blocks[0].bindingPoint;
        const float vertices[] = {-1, -1, 3, -1, -1, 3};
        const std::uint16_t indices[] = {0, 1, 2};
        vertexBuffer = Keep(backend->CreateBuffer(
            BufferDesc{GfxIBufferType::Vertex, ResourceUsage::Static, kBufferUsageVertexBit, sizeof vertices, 0},
            vertices, "vertices"));
        indexBuffer = Keep(backend->CreateBuffer(
            BufferDesc{GfxIBufferType::Index, ResourceUsage::Static, kBufferUsageIndexBit, sizeof indices, 0},
            indices, "indices"));
        ASSERT_TRUE(pipeline.IsValid() && vertexBuffer.IsValid() && indexBuffer.IsValid());
    }
    void TearDown() override {
        recorder.Shutdown();
        CloseBackend();
    }
    // Opens frame n (its identity words n and 1) on the recorder.
    RecordedFrame& Open(std::uint64_t n) {
        EXPECT_TRUE(recorder.RequestFrame(*backend, n, n, 1));
        EXPECT_FALSE(recorder.IsRequestDeferred());
        EXPECT_TRUE(recorder.StartFrame(n, n, 1));
        return recorder.GetActive().Builder().frame;
    }
    void ClearWindow(float r, float g, float b) {
        ClearValue value;
        const float colour[4] = {r, g, b, 1};
        std::memcpy(value.bytes.data(), colour, sizeof colour);
        ASSERT_TRUE(recorder.GetActive().ClearTarget(nullptr, RTAttachmentColor0, &value,
                                                     backend->GetDefaultRenderTargetAttachments()));
    }
    // Records an indexed draw of the full-target triangle into `target`, tinted
    // through a constant block of the frame's table.
    DrawRecord& AddTintedDraw(RecordedFrame& f, const float (&tint)[4], const ResourceHandle& indices) {
        if (f.constants.Stamp() == 0)
            f.constants.Reset(65536, 64, 1);
        // Records past the draw count are a recycled shell's, kept for reuse.
        if (f.draws.size() <= f.drawCount)
            f.draws.emplace_back();
        DrawRecord& d = f.draws[std::size_t(f.drawCount)];
        d = DrawRecord{};
        d.pipeline = f.assets.AddPipelineRef(pipeline);
        d.target = f.assets.AddRenderTargetRef(target);
        d.streamCount = 1;
        d.streams[0].buffer = f.assets.AddBufferRef(vertexBuffer);
        d.streams[0].stride = 8;
        d.streams[0].attributeCount = 1;
        d.streams[0].attributes[0] = {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false};
        d.index.buffer = f.assets.AddBufferRef(indices);
        d.index.elementType = GfxVertexComponentFormat::UInt16;
        d.ranges.push_back(DrawRange{0, 3, 0, 0, 0});
        d.viewport = DrawViewport{0, 0, 64, 48};
        ConstantBlockBinding block;
        block.key = d.pipeline;
        block.binding = bindPoint;
        block.bindPoint = bindPoint;
        block.size = 16;
        block.blockId = f.constants.Store({block.key, block.binding, block.size}, tint);
        EXPECT_NE(block.blockId, 0u);
        d.constantBlocks.push_back(block);
        FrameOperation op;
        op.kind = std::uint32_t(FrameOperationKind::Draw);
        op.tableIndex = std::uint32_t(f.drawCount);
        f.operations.push_back(op);
        ++f.drawCount;
        return d;
    }
    Pixel TargetPixel() {
        return PixelOf(static_cast<RenderTargetStorageGL*>(backend->GetRenderTargetStorage(target)));
    }
    Pixel PixelOf(RenderTargetBase* storage) {
        auto* rt = static_cast<RenderTargetStorageGL*>(storage);
        backend->GetStateCache().BindFramebuffer(kFramebufferRead, rt->GetFramebuffer());
        gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
        Pixel p{};
        gl::glReadPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return p;
    }
    Pixel WindowPixel() {
        backend->GetStateCache().BindFramebuffer(kFramebufferRead, 0);
        gl::glReadBuffer(GL_BACK);
        Pixel p{};
        gl::glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return p;
    }

    RenderFrameReplayGL* replay = nullptr;
    ResourceHandle vs, fs, target, pipeline, vertexBuffer, indexBuffer;
    std::uint32_t bindPoint = 0;
    FrameRecorder recorder;
};

TEST_F(GLFrameReplayTest, RecordedFramesReachTheScreenAndTheSelfCheckPasses) {
    yq::test::LogCapture log;
    replay->RequestSelfCheck();
    const float tints[2][4] = {{0, 1, 0, 1}, {0, 0, 1, 1}};
    for (std::uint64_t n = 1; n <= 121; ++n) {
        RecordedFrame& f = Open(n);
        ClearWindow(1, 0, 0);
        AddTintedDraw(f, tints[n % 2], indexBuffer);
        ASSERT_TRUE(recorder.PublishFrame(*backend)) << "frame " << n << ": " << log.Text();
        ASSERT_TRUE(replay->IsFramePending());
        ASSERT_TRUE(recorder.Apply(*backend, n, 1)) << "frame " << n << ": " << log.Text();
        if (n <= 2) {
            // The picture is what the frame recorded: the cleared window, the tinted target.
            EXPECT_EQ(WindowPixel(), (Pixel{255, 0, 0, 255}));
            const Pixel tint = n % 2 ? Pixel{0, 0, 255, 255} : Pixel{0, 255, 0, 255};
            EXPECT_EQ(TargetPixel(), tint);
        }
        ASSERT_TRUE(backend->Present());
    }
    const FrameReplayCounters& c = replay->GetCounters();
    EXPECT_EQ(c.picturesCompleted, 121u);
    EXPECT_EQ(c.operationsExecuted, 2u * 121u);
    EXPECT_EQ(c.operationFailures, 0u);
    EXPECT_EQ(c.uniformBufferBindings, 121u);
    EXPECT_LE(replay->GetShellCount(), 3u);
    EXPECT_TRUE(replay->IsSelfCheckDone());
    // Steady frames reuse their arena buffers and allocate no GPU memory.
    EXPECT_LE(replay->GetConstantArena().Counters().allocations, 16u);
    EXPECT_EQ(replay->GetConstantArena().Counters().frames, 121u);
    EXPECT_TRUE(log.Contains("RenderFrameReplayFrames: PASSED")) << log.Text();
    EXPECT_TRUE(log.Contains("RenderConstantArenaFrames: PASSED")) << log.Text();
    EXPECT_TRUE(log.Contains("RenderWholeFrameFrames: PASSED")) << log.Text();
    EXPECT_FALSE(log.Contains("FAILED")) << log.Text();
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLFrameReplayTest, FullscreenPassesBlitDrawAndFailAlone) {
    yq::test::LogCapture log;
    RecordedFrame& f = Open(1);
    const float green[4] = {0, 1, 0, 1};
    AddTintedDraw(f, green, indexBuffer);
    // A blit into the half-size scratch target 1.
    FullscreenPassDesc blit;
    blit.target = f.assets.AddRenderTargetRef(target);
    blit.output = 1;
    blit.label = 7;
    ASSERT_TRUE(recorder.GetActive().RecordFullscreenPass(blit));
    // A pass reading scratch target 0, which no pass has made: skipped at publication.
    FullscreenPassDesc reading = blit;
    reading.pipeline = f.assets.AddPipelineRef(pipeline);
    reading.output = 2;
    reading.inputs[0] = 4;
    ASSERT_TRUE(recorder.GetActive().RecordFullscreenPass(reading));
    // A pipeline pass onto the target itself, its block filled from the float values.
    FullscreenPassDesc tint;
    tint.target = blit.target;
    tint.pipeline = reading.pipeline;
    tint.output = 4;
    tint.clearOutput = 1;
    const float red[4] = {1, 0, 0, 1};
    std::memcpy(tint.constants, red, sizeof red);
    ASSERT_TRUE(recorder.GetActive().RecordFullscreenPass(tint));
    ASSERT_TRUE(recorder.PublishFrame(*backend)) << log.Text();
    EXPECT_TRUE(log.Contains("RenderFullscreen: pass 7 skipped, publication failed at scratch input")) << log.Text();
    ASSERT_TRUE(recorder.Apply(*backend, 1, 1)) << log.Text();

    RenderTargetBase* half = replay->GetScratchTarget(1);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->GetDescription().width, 32u);
    EXPECT_EQ(half->GetDescription().height, 24u);
    EXPECT_EQ(PixelOf(half), (Pixel{0, 255, 0, 255})) << "the blit carried the draw's picture";
    EXPECT_EQ(TargetPixel(), (Pixel{255, 0, 0, 255})) << "the pass drew over the target";
    EXPECT_EQ(replay->GetCounters().operationsExecuted, 3u);
    EXPECT_EQ(replay->GetCounters().operationsSkipped, 1u);
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLFrameReplayTest, StaleFramesDropTheirPictureButKeepTheirWrites) {
    yq::test::LogCapture log;
    const std::uint16_t written[] = {2, 1, 0};
    RecordedFrame& f = Open(1);
    BufferDesc desc{GfxIBufferType::Index, ResourceUsage::Static, kBufferUsageIndexBit, 6, 0};
    ASSERT_TRUE(recorder.GetActive().WriteBuffer(indexBuffer, desc, 0, written, sizeof written, 0));
    const float green[4] = {0, 1, 0, 1};
    AddTintedDraw(f, green, indexBuffer);
    ASSERT_TRUE(recorder.PublishFrame(*backend));
    // The caller expects frame 2: frame 1 is stale.
    EXPECT_FALSE(recorder.Apply(*backend, 2, 1));
    EXPECT_TRUE(log.Contains("RenderWholeFrame: frame 1 picture dropped because it is stale")) << log.Text();
    EXPECT_EQ(replay->GetCounters().droppedFrames, 1u);
    EXPECT_EQ(replay->GetCounters().operationsExecuted, 1u) << "only the buffer write ran";
    std::uint16_t back[3] = {};
    gl::glBindBuffer(GL_COPY_READ_BUFFER,
                     static_cast<BufferStorageGL*>(backend->GetBufferStorage(indexBuffer))->GetGLName());
    if (const void* mapped = gl::glMapBufferRange(GL_COPY_READ_BUFFER, 0, sizeof back, GL_MAP_READ_BIT))
        std::memcpy(back, mapped, sizeof back);
    gl::glUnmapBuffer(GL_COPY_READ_BUFFER);
    gl::glBindBuffer(GL_COPY_READ_BUFFER, 0);
    EXPECT_EQ(std::memcmp(back, written, sizeof back), 0);
    EXPECT_EQ(replay->GetLeaseTable().GetHeldCount(), 0u);
}

TEST_F(GLFrameReplayTest, DrawsThatReachPastTheirDataAreSkippedAndTheRestRuns) {
    yq::test::LogCapture log;
    // Index 5 names a vertex the three-vertex buffer does not hold.
    const std::uint16_t far[] = {0, 1, 5};
    const ResourceHandle farIndices = Keep(backend->CreateBuffer(
        BufferDesc{GfxIBufferType::Index, ResourceUsage::Static, kBufferUsageIndexBit, sizeof far, 0}, far, "far"));
    RecordedFrame& f = Open(1);
    ClearWindow(0, 0, 1);
    const float green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
    AddTintedDraw(f, green, indexBuffer);
    AddTintedDraw(f, blue, farIndices);
    // A draw whose range count is out of bounds, and one naming no pipeline.
    AddTintedDraw(f, blue, indexBuffer).ranges.clear();
    AddTintedDraw(f, blue, indexBuffer).pipeline = 0;
    ASSERT_TRUE(recorder.PublishFrame(*backend));
    EXPECT_TRUE(recorder.Apply(*backend, 1, 1)) << log.Text();
    EXPECT_EQ(TargetPixel(), (Pixel{0, 255, 0, 255})) << "the skipped draws left the first one's picture";
    EXPECT_EQ(WindowPixel(), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(replay->GetCounters().operationsSkipped, 3u);
    EXPECT_EQ(replay->GetCounters().operationsExecuted, 2u);
    const std::string text = log.Text();
    const std::size_t first = text.find("RenderFrameReplay: frame 1 draw operation");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("RenderFrameReplay: frame 1 draw operation", first + 1), std::string::npos)
        << "reported once per kind: " << text;
}

TEST_F(GLFrameReplayTest, RefusalsReleaseTheLeaseAndAreReportedOnce) {
    yq::test::LogCapture log;
    // Two leases, the first frame pending: the second is refused with its reason.
    ExecutionReservation first, second;
    first.words = {1, 1, 1, 1};
    second.words = {2, 2, 1, 2};
    ExecutionReservation a, b;
    ASSERT_EQ(replay->ReserveExecution(backend, first, a), ReservationResult::Granted);
    ASSERT_EQ(replay->ReserveExecution(backend, second, b), ReservationResult::Granted);
    auto frame = [](const ExecutionReservation& r, std::uint64_t id) {
        auto f = std::make_unique<RecordedFrame>();
        f->header = FrameHeader{id, r.leaseId, r.words[3], r.words[0], r.words[1], r.words[2]};
        return f;
    };
    std::unique_ptr<RecordedFrame> one = frame(a, 1), two = frame(b, 2);
    ASSERT_TRUE(backend->PublishSealedFrame(one));
    EXPECT_EQ(one, nullptr);
    EXPECT_FALSE(backend->PublishSealedFrame(two));
    ASSERT_NE(two, nullptr) << "a refused frame stays with the caller";
    EXPECT_FALSE(replay->GetLeaseTable().Holds(b.leaseId)) << "the refusal released its lease";
    EXPECT_TRUE(log.Contains("RenderFrameReplay: frame 2 refused (another frame is pending); it is dropped"));
    // Without a held lease a frame is refused silently.
    log.Clear();
    EXPECT_FALSE(backend->PublishSealedFrame(two));
    EXPECT_TRUE(log.Empty()) << log.Text();
    // The pending frame (no operations) is consumed and its lease released.
    CompletionReport report;
    EXPECT_TRUE(backend->ConsumePublishedFrame(report, 1, 1));
    EXPECT_EQ(report.publicationId, 1u);
    EXPECT_EQ(report.success, 1u);
    EXPECT_FALSE(replay->IsFramePending());
    EXPECT_EQ(replay->GetLeaseTable().GetHeldCount(), 0u);
    CompletionReport again;
    EXPECT_FALSE(backend->ConsumePublishedFrame(again, 1, 1)) << "nothing is pending";
    EXPECT_EQ(again.publicationId, 0u);
}

} // namespace
} // namespace yq::render
