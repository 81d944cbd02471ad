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
#include "Render/RenderTargetView.h"
#include "Render/RenderStats.h"
#include "Render/Backend/Common/UIVertexLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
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
        auto* storage = static_cast<PipelineGL*>(backend->GetPipelineStorage(pipeline));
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
    // through a constant block of the frame's table; `change` edits the record
    // before it goes into the frame.
    template <class Change = void (*)(DrawRecord&)>
    DrawView AddTintedDraw(RecordedFrame& f, const float (&tint)[4], const ResourceHandle& indices,
                           Change change = [](DrawRecord&) {}) {
        if (f.constants.Stamp() == 0)
            f.constants.Reset(65536, 64, 1);
        DrawRecord d;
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
        op.tableIndex = std::uint32_t(f.draws.size());
        f.operations.push_back(op);
        change(d);
        EXPECT_TRUE(f.draws.Append(d));
        return f.draws[f.draws.size() - 1];
    }
    Pixel TargetPixel() {
        return PixelOf(static_cast<RenderTargetGL*>(backend->GetRenderTargetStorage(target)));
    }
    Pixel PixelOf(RenderTargetBase* storage) {
        auto* rt = static_cast<RenderTargetGL*>(storage);
        backend->GetStateCache().BindFramebuffer(kFramebufferRead, rt->GetFramebuffer());
        gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
        Pixel p{};
        gl::glReadPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return p;
    }
    Pixel PixelAt(RenderTargetBase* storage, int x, int y) {
        auto* rt = static_cast<RenderTargetGL*>(storage);
        backend->GetStateCache().BindFramebuffer(kFramebufferRead, rt->GetFramebuffer());
        gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
        Pixel p{};
        gl::glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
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
    EXPECT_TRUE(log.Contains("RenderFullscreen: SSAO blur vertical skipped, publication failed at scratch input")) << log.Text();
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

// A stencil pass renders into scratch 0's colour with the target's own depth-stencil
// attached, so sampling that depth-stencil (input kind 3) reads what it writes.
TEST_F(GLFrameReplayTest, AStencilPassReadingTheTargetsDepthStencilIsSkippedAsReadingItsOutput) {
    yq::test::LogCapture log;
    TextureDesc ds{TextureType::Texture2D, PixelFormat::Depth24Stencil8};
    ds.width = 64;
    ds.height = 48;
    TextureDesc c{TextureType::Texture2D, PixelFormat::RGBA8888};
    c.width = 64;
    c.height = 48;
    const ResourceHandle depth = Keep(backend->CreateTexture(ds, nullptr, false, "depth-stencil"));
    const ResourceHandle colour = Keep(backend->CreateTexture(c, nullptr, false, "colour with stencil"));
    const std::array<ResourceHandle, 2> textures{depth, colour};
    const ResourceHandle stencilTarget = Keep(backend->CreateRenderTarget(
        RenderTargetDesc{64, 48, 1, 0, RTAttachmentDepthAndStencil | RTAttachmentColor0}, textures, "rt with stencil"));
    ASSERT_TRUE(stencilTarget.IsValid());

    RecordedFrame& f = Open(1);
    FullscreenPassDesc pass;
    pass.target = f.assets.AddRenderTargetRef(stencilTarget);
    pass.pipeline = f.assets.AddPipelineRef(pipeline);
    pass.output = 0;
    pass.stencilOutput = 1;
    pass.inputs[0] = 3;
    pass.label = 7;
    ASSERT_TRUE(recorder.GetActive().RecordFullscreenPass(pass));
    ASSERT_TRUE(recorder.PublishFrame(*backend)) << log.Text();
    EXPECT_TRUE(log.Contains("RenderFullscreen: SSAO blur vertical skipped, publication failed at input is the output"))
        << log.Text();
    ASSERT_TRUE(recorder.Apply(*backend, 1, 1)) << log.Text();
    EXPECT_EQ(replay->GetCounters().operationsSkipped, 1u);
}

// What a pass writes and reads is checked at publication: an output colour of
// one sample, a depth-stencil with stencil bits for a stencil pass, and no input
// that is the output. Each failing pass is skipped under its own reason.
TEST_F(GLFrameReplayTest, FullscreenOutputsAndStencilTargetsAreCheckedAtPublication) {
    yq::test::LogCapture log;
    struct Case {
        const char* name;
        std::uint32_t samples;     // of the target's colour
        PixelFormat depthStencil;  // Unknown: the target has none
        bool stencil;
        std::uint8_t input;
        const char* failure;       // null: prepared and run
    } cases[] = {
        {"one sample, plain pass", 1, PixelFormat::Unknown, false, 0, nullptr},
        {"four samples", 4, PixelFormat::Unknown, false, 0, "source"},
        {"stencil without a depth-stencil", 1, PixelFormat::Unknown, true, 0, "stencil"},
        {"stencil on a depth-only format", 1, PixelFormat::Depth24, true, 0, "stencil"},
        {"stencil reading its depth-stencil", 1, PixelFormat::Depth24Stencil8, true, 3, "input is the output"},
        {"stencil reading the target's colour", 1, PixelFormat::Depth24Stencil8, true, 1, nullptr},
    };
    std::uint64_t frame = 0;
    std::uint32_t label = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureDesc colourDesc{TextureType::Texture2D, PixelFormat::RGBA8888};
        colourDesc.width = 64;
        colourDesc.height = 48;
        colourDesc.reserved = c.samples; // the sample count
        std::vector<ResourceHandle> textures;
        std::uint32_t mask = RTAttachmentColor0;
        if (c.depthStencil != PixelFormat::Unknown) {
            TextureDesc ds{TextureType::Texture2D, c.depthStencil};
            ds.width = 64;
            ds.height = 48;
            textures.push_back(Keep(backend->CreateTexture(ds, nullptr, false, "depth-stencil")));
            mask |= RTAttachmentDepthAndStencil;
        }
        textures.push_back(Keep(backend->CreateTexture(colourDesc, nullptr, false, "colour")));
        const ResourceHandle passTarget =
            Keep(backend->CreateRenderTarget(RenderTargetDesc{64, 48, 1, 0, mask}, textures, "pass target"));
        ASSERT_TRUE(passTarget.IsValid()) << log.Text();

        RecordedFrame& f = Open(++frame);
        FullscreenPassDesc pass;
        pass.target = f.assets.AddRenderTargetRef(passTarget);
        pass.pipeline = f.assets.AddPipelineRef(pipeline);
        pass.output = 0;
        pass.stencilOutput = c.stencil ? 1 : 0;
        pass.inputs[0] = c.input;
        pass.label = ++label; // each case reports under its own label
        ASSERT_TRUE(recorder.GetActive().RecordFullscreenPass(pass));
        const std::uint64_t skipped = replay->GetCounters().operationsSkipped;
        ASSERT_TRUE(recorder.PublishFrame(*backend)) << log.Text();
        ASSERT_TRUE(recorder.Apply(*backend, frame, 1)) << log.Text();
        EXPECT_EQ(replay->GetCounters().operationsSkipped - skipped, c.failure ? 1u : 0u) << log.Text();
        if (c.failure) {
            EXPECT_TRUE(log.Contains(std::string("skipped, publication failed at ") + c.failure)) << log.Text();
        }
    }
    EXPECT_FALSE(log.Contains("publication failed at stencil output")) << log.Text();
    EXPECT_FALSE(log.Contains("publication failed at output")) << log.Text();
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
                     static_cast<BufferGL*>(backend->GetBufferStorage(indexBuffer))->GetGLName());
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
    AddTintedDraw(f, blue, indexBuffer, [](DrawRecord& d) { d.ranges.clear(); });
    AddTintedDraw(f, blue, indexBuffer, [](DrawRecord& d) { d.pipeline = 0; });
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

// The GL calls a replay makes that draw or set draw state, each with its arguments.
struct GLCallLog {
    static inline std::vector<std::string>* calls = nullptr;
    static inline decltype(gl::glDrawElements) drawElements = nullptr;
    static inline decltype(gl::glDrawArrays) drawArrays = nullptr;
    static inline decltype(gl::glUseProgram) useProgram = nullptr;
    static inline decltype(gl::glBindBuffer) bindBuffer = nullptr;
    static inline decltype(gl::glBindBufferRange) bindBufferRange = nullptr;
    static inline decltype(gl::glBindFramebuffer) bindFramebuffer = nullptr;
    static inline decltype(gl::glViewport) viewport = nullptr;
    static inline decltype(gl::glScissor) scissor = nullptr;
    static inline decltype(gl::glVertexAttribPointer) attribPointer = nullptr;
    static void Add(std::string text) { calls->push_back(std::move(text)); }
    explicit GLCallLog(std::vector<std::string>& into) {
        calls = &into;
        drawElements = std::exchange(gl::glDrawElements, [](GLenum m, GLsizei c, GLenum t, const void* o) {
            Add("DrawElements " + std::to_string(m) + " " + std::to_string(c) + " " + std::to_string(t) + " " +
                std::to_string(reinterpret_cast<std::uintptr_t>(o)));
            drawElements(m, c, t, o);
        });
        drawArrays = std::exchange(gl::glDrawArrays, [](GLenum m, GLint f, GLsizei c) {
            Add("DrawArrays " + std::to_string(m) + " " + std::to_string(f) + " " + std::to_string(c));
            drawArrays(m, f, c);
        });
        useProgram = std::exchange(gl::glUseProgram, [](GLuint p) {
            Add("UseProgram " + std::to_string(p));
            useProgram(p);
        });
        bindBuffer = std::exchange(gl::glBindBuffer, [](GLenum t, GLuint b) {
            Add("BindBuffer " + std::to_string(t) + " " + std::to_string(b));
            bindBuffer(t, b);
        });
        bindBufferRange = std::exchange(gl::glBindBufferRange, [](GLenum t, GLuint i, GLuint b, GLintptr o, GLsizeiptr n) {
            Add("BindBufferRange " + std::to_string(t) + " " + std::to_string(i) + " " + std::to_string(b) + " " +
                std::to_string(o) + " " + std::to_string(n));
            bindBufferRange(t, i, b, o, n);
        });
        bindFramebuffer = std::exchange(gl::glBindFramebuffer, [](GLenum t, GLuint f) {
            Add("BindFramebuffer " + std::to_string(t) + " " + std::to_string(f));
            bindFramebuffer(t, f);
        });
        viewport = std::exchange(gl::glViewport, [](GLint x, GLint y, GLsizei w, GLsizei h) {
            Add("Viewport " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                std::to_string(h));
            viewport(x, y, w, h);
        });
        scissor = std::exchange(gl::glScissor, [](GLint x, GLint y, GLsizei w, GLsizei h) {
            Add("Scissor " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                std::to_string(h));
            scissor(x, y, w, h);
        });
        attribPointer = std::exchange(gl::glVertexAttribPointer,
                                      [](GLuint i, GLint n, GLenum t, GLboolean norm, GLsizei st, const void* p) {
                                          Add("VertexAttribPointer " + std::to_string(i) + " " + std::to_string(n) +
                                              " " + std::to_string(st) + " " +
                                              std::to_string(reinterpret_cast<std::uintptr_t>(p)));
                                          attribPointer(i, n, t, norm, st, p);
                                      });
    }
    ~GLCallLog() {
        gl::glDrawElements = drawElements;
        gl::glDrawArrays = drawArrays;
        gl::glUseProgram = useProgram;
        gl::glBindBuffer = bindBuffer;
        gl::glBindBufferRange = bindBufferRange;
        gl::glBindFramebuffer = bindFramebuffer;
        gl::glViewport = viewport;
        gl::glScissor = scissor;
        gl::glVertexAttribPointer = attribPointer;
        calls = nullptr;
    }
};

// A random stream of draws (runs of one state with different ranges, changed
// tints, index buffers and viewports, scissors, clears of the window between some,
// draws validation refuses among them) replays to the same GL calls, the same
// statistics and the same picture whether a draw repeating the previous draw's
// state issues only its draw calls or every draw sets its state up in full; and
// to the draw calls and picture of the same draws issued one by one through the
// back end's draw submission by the test itself, without a frame. Without the
// renderer's statistics, consecutive repeated draws go to GL from one call
// (`drawsInRuns`), which must make the same calls too.
TEST_F(GLFrameReplayTest, RepeatedDrawStatesGiveTheSameCallsAndPicture) {
    yq::test::LogCapture log;
    // Two triangles, and indices with a second triangle naming the same three vertices.
    const std::uint16_t pairIndices[] = {0, 1, 2, 2, 1, 0};
    const ResourceHandle pair = Keep(backend->CreateBuffer(
        BufferDesc{GfxIBufferType::Index, ResourceUsage::Static, kBufferUsageIndexBit, sizeof pairIndices, 0},
        pairIndices, "pair"));
    const std::uint16_t far[] = {0, 1, 5};
    const ResourceHandle farIndices = Keep(backend->CreateBuffer(
        BufferDesc{GfxIBufferType::Index, ResourceUsage::Static, kBufferUsageIndexBit, sizeof far, 0}, far, "far"));
    const float tints[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0.25f, 0.5f, 1, 1}};
    const DrawViewport viewports[] = {{0, 0, 64, 48}, {8, 4, 32, 24}, {20, 10, 40, 30}, {0, 24, 16, 24}};

    struct Run {
        std::vector<std::string> calls;
        std::vector<std::uint8_t> pixels;
        std::uint64_t executed = 0, skipped = 0, repeated = 0, inRuns = 0;
        std::uint64_t drawCalls = 0, vertices = 0, instances = 0; // the back end's own draw statistics
        RenderStats stats;
    };
    // A draw of the stream as the test made it: its tint (3 for black), index
    // buffer (none: drawn from the vertices alone), viewport and ranges, and
    // whether validation must refuse it.
    struct Drawn {
        int tint = 3;
        ResourceHandle indices;
        DrawViewport viewport;
        std::vector<DrawRange> ranges;
        bool refused = false;
    };
    std::vector<Drawn> drawn;
    const auto drawStatistics = [&](Run& run, bool after) {
        const DrawStatisticsGL& s = backend->GetDrawStatistics();
        const auto add = [&](std::uint64_t& into, std::uint64_t value) { into = after ? value - into : value; };
        add(run.drawCalls, s.drawCalls);
        add(run.vertices, s.vertices);
        add(run.instances, s.instancesRendered);
    };
    auto replayStream = [&](std::uint64_t frameNumber, bool repeat, std::uint32_t seed, bool statistics) {
        Run run;
        std::mt19937 random(seed);
        RecordedFrame& f = Open(frameNumber);
        const float black[4] = {0, 0, 0, 1};
        drawn.clear();
        AddTintedDraw(f, black, indexBuffer, [&](DrawRecord& d) { // the whole target, every pixel written
            drawn.push_back({3, indexBuffer, d.viewport, d.ranges, false});
        });
        int tint = 0, view = 0;
        bool arrays = false;
        ResourceHandle indices = pair;
        // Draws of one tint share its constant block, as draws of one material do.
        std::array<std::vector<ConstantBlockBinding>, 3> tintBlocks;
        for (int i = 0; i < 300; ++i) {
            const std::uint32_t roll = random() % 16;
            if (roll == 0)
                tint = int(random() % 3);
            else if (roll == 1)
                view = int(random() % 4);
            else if (roll == 2)
                indices = random() % 2 ? pair : indexBuffer;
            else if (roll == 3)
                ClearWindow(0, 0, float(random() % 2));
            else if (roll == 4)
                arrays = !arrays;
            else if (roll == 5) { // a section starts or ends between two draws
                FrameSectionMarker marker;
                marker.sectionKind = 1;
                marker.fillFromTarget = random() % 2;
                recorder.GetActive().MarkSection(marker);
            }
            const bool refused = random() % 20 == 0;
            AddTintedDraw(f, tints[tint], refused ? farIndices : indices, [&](DrawRecord& d) {
                if (tintBlocks[std::size_t(tint)].empty())
                    tintBlocks[std::size_t(tint)] = d.constantBlocks;
                d.constantBlocks = tintBlocks[std::size_t(tint)];
                d.viewport = viewports[view];
                if (random() % 10 == 0) {
                    d.viewport.scissorEnabled = 1;
                    d.viewport.scissorWidth = d.viewport.scissorHeight = 16;
                }
                if (!refused && arrays) {
                    d.index = DrawIndexStream{}; // the three vertices in order, once or twice
                    if (random() % 3 == 0)
                        d.ranges.push_back(DrawRange{0, 3, 0, 0, 0});
                } else if (!refused && indices.GetId() == pair.GetId()) {
                    d.ranges.assign(1, DrawRange{std::uint32_t(3 * (random() % 2)), 3, 0, 0, 0});
                    if (random() % 3 == 0)
                        d.ranges.push_back(DrawRange{0, 6, 0, 0, 0});
                }
                drawn.push_back({tint, refused ? farIndices : arrays ? ResourceHandle{} : indices, d.viewport,
                                 d.ranges, refused});
            });
        }
        replay->SetRepeatDrawsForTest(repeat);
        const FrameReplayCounters before = replay->GetCounters();
        EXPECT_TRUE(recorder.PublishFrame(*backend));
        backend->SetRenderStatistics(statistics ? &run.stats : nullptr);
        drawStatistics(run, false);
        {
            GLCallLog calls(run.calls);
            EXPECT_TRUE(recorder.Apply(*backend, frameNumber, 1)) << log.Text();
        }
        drawStatistics(run, true);
        backend->SetRenderStatistics(nullptr);
        replay->SetRepeatDrawsForTest(true);
        run.executed = replay->GetCounters().operationsExecuted - before.operationsExecuted;
        run.skipped = replay->GetCounters().operationsSkipped - before.operationsSkipped;
        run.repeated = replay->GetCounters().repeatedDraws - before.repeatedDraws;
        run.inRuns = replay->GetCounters().drawsInRuns - before.drawsInRuns;
        auto* rt = static_cast<RenderTargetGL*>(backend->GetRenderTargetStorage(target));
        backend->GetStateCache().BindFramebuffer(kFramebufferRead, rt->GetFramebuffer());
        gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
        run.pixels.resize(64 * 48 * 4);
        gl::glReadPixels(0, 0, 64, 48, GL_RGBA, GL_UNSIGNED_BYTE, run.pixels.data());
        return run;
    };
    // The draws `drawn` lists, but those validation refuses, through the back end's
    // own draw submission: viewport and scissor, program, the tint's constant range
    // from a buffer of the test's, the vertex and index streams, the ranges.
    const float black[4] = {0, 0, 0, 1};
    std::array<BufferGL*, 4> tintBuffers{};
    for (std::size_t t = 0; t < 4; ++t) {
        const ResourceHandle b = Keep(backend->CreateBuffer(
            BufferDesc{GfxIBufferType::Constant, ResourceUsage::Static, kBufferUsageUniformBit, 16, 0},
            t < 3 ? tints[t] : black, "tint"));
        tintBuffers[t] = static_cast<BufferGL*>(backend->GetBufferStorage(b));
        ASSERT_NE(tintBuffers[t], nullptr);
    }
    const auto drawDirect = [&] {
        Run run;
        auto* p = static_cast<PipelineGL*>(backend->GetPipelineStorage(pipeline));
        auto* t = static_cast<RenderTargetGL*>(backend->GetRenderTargetStorage(target));
        const VertexElement position{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false};
        const VertexElement indexElement{GfxVertexComponent::Unknown, GfxVertexComponentFormat::UInt16, 0, false};
        const VertexStreamBinding stream{vertexBuffer.GetId(), vertexBuffer.GetKey(), 0, 0, &position, 1, 8, 0, false};
        const VertexStreamBinding* streams[] = {&stream};
        backend->InvalidateLastDraw();
        backend->SetRenderStatistics(&run.stats);
        drawStatistics(run, false);
        {
            GLCallLog calls(run.calls);
            for (const Drawn& d : drawn) {
                if (d.refused)
                    continue;
                const DrawViewport& v = d.viewport;
                backend->SetViewportScissor(RectI{v.x, v.y, v.width, v.height}, v.scissorEnabled != 0,
                                            RectI{v.scissorX, v.scissorY, v.scissorWidth, v.scissorHeight}, false);
                backend->GetStateCache().UseProgram(p->GetProgram()->glName);
                backend->GetStateCache().BindBufferRange(0, bindPoint, tintBuffers[std::size_t(d.tint)]->GetGLName(),
                                                         0, 16);
                VertexStreamBinding index;
                index.resourceId = d.indices.GetId();
                index.resourceAux = d.indices.GetKey();
                index.layout = &indexElement;
                index.layoutCount = 1;
                index.stride = 2;
                EXPECT_TRUE(backend->Draw(p, t, d.indices.IsValid() ? &index : nullptr, streams, 1,
                                          d.ranges.data(), d.ranges.size()));
            }
        }
        drawStatistics(run, true);
        backend->SetRenderStatistics(nullptr);
        backend->InvalidateLastDraw();
        backend->GetStateCache().BindFramebuffer(kFramebufferRead, t->GetFramebuffer());
        gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
        run.pixels.resize(64 * 48 * 4);
        gl::glReadPixels(0, 0, 64, 48, GL_RGBA, GL_UNSIGNED_BYTE, run.pixels.data());
        return run;
    };
    // GL names of buffers as the order they first appear in (the constant arena
    // takes another buffer for each frame); with `drawsOnly`, only the draw calls.
    const auto normalised = [](const std::vector<std::string>& calls, bool drawsOnly) {
        std::vector<std::string> out;
        std::map<std::string, std::size_t> names;
        for (const std::string& call : calls) {
            std::istringstream in(call);
            std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
            const bool draw = words[0] == "DrawElements" || words[0] == "DrawArrays";
            if (drawsOnly && !draw)
                continue;
            const std::size_t name = words[0] == "BindBuffer" ? 2 : words[0] == "BindBufferRange" ? 3 : 0;
            if (name && name < words.size())
                words[name] = "#" + std::to_string(names.emplace(words[name], names.size()).first->second);
            std::string joined;
            for (const std::string& w : words)
                joined += w + " ";
            out.push_back(joined);
        }
        return out;
    };
    std::uint64_t frame = 1;
    // With the state cache the full set-up of a repeated state reaches GL as nothing,
    // so every call must match; without it the full set-up sends its state again,
    // and the draw calls and the picture must match.
    for (const bool statistics : {true, false}) {
        for (const bool cache : {true, false}) {
            backend->GetStateCache().SetEnabled(cache);
            backend->InvalidateLastDraw();
            for (const std::uint32_t seed : {1u, 2u, 3u, 124u}) {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", state cache " + std::to_string(cache) +
                             ", statistics " + std::to_string(statistics));
                // Each side starts from the state a full replay of the same stream leaves.
                (void)replayStream(frame++, false, seed, statistics);
                const Run full = replayStream(frame++, false, seed, statistics);
                const Run repeated = replayStream(frame++, true, seed, statistics);
                const Run direct = drawDirect();
                EXPECT_EQ(normalised(repeated.calls, true), normalised(direct.calls, true))
                    << "the draw calls of the draws themselves";
                EXPECT_EQ(repeated.pixels, direct.pixels);
                EXPECT_EQ(repeated.drawCalls, direct.drawCalls);
                EXPECT_EQ(repeated.vertices, direct.vertices);
                EXPECT_EQ(repeated.instances, direct.instances);
                EXPECT_EQ(full.repeated, 0u);
                EXPECT_GT(repeated.repeated, 100u) << "most draws of the stream repeat the state before them";
                EXPECT_EQ(full.inRuns, 0u);
                if (statistics)
                    EXPECT_EQ(repeated.inRuns, 0u) << "with statistics every draw is timed and counted on its own";
                else
                    EXPECT_GT(repeated.inRuns, 100u) << "repeated draws in a row go to GL from one call";
                EXPECT_GT(full.skipped, 0u) << "the stream holds draws validation refuses";
                EXPECT_EQ(normalised(repeated.calls, !cache), normalised(full.calls, !cache));
                EXPECT_EQ(repeated.pixels, full.pixels);
                EXPECT_EQ(repeated.executed, full.executed);
                EXPECT_EQ(repeated.skipped, full.skipped);
                EXPECT_EQ(repeated.drawCalls, full.drawCalls);
                EXPECT_EQ(repeated.vertices, full.vertices);
                EXPECT_EQ(repeated.instances, full.instances);
                EXPECT_GT(full.drawCalls, 300u);
                if (!statistics)
                    continue;
                EXPECT_EQ(repeated.stats.drawCalls, direct.stats.drawCalls);
                EXPECT_EQ(repeated.stats.verticesSubmitted, direct.stats.verticesSubmitted);
                EXPECT_EQ(repeated.stats.drawCalls, full.stats.drawCalls);
                EXPECT_EQ(repeated.stats.verticesSubmitted, full.stats.verticesSubmitted);
                EXPECT_EQ(repeated.stats.instances, full.stats.instances);
                EXPECT_GT(full.stats.drawCalls, 300u);
            }
        }
    }
    // Without native base vertex and instance a repeat may set vertex input up again
    // between ranges and could fail part way: each repeated draw goes on its own.
    const std::uint32_t features = backend->GetCaps().drawingCommands;
    backend->SetDrawFeaturesForTest(DrawingCommandsBaseVertex);
    backend->GetStateCache().SetEnabled(true);
    backend->InvalidateLastDraw();
    for (const std::uint32_t seed : {5u, 6u}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", base vertex only");
        (void)replayStream(frame++, false, seed, false);
        const Run full = replayStream(frame++, false, seed, false);
        const Run repeated = replayStream(frame++, true, seed, false);
        EXPECT_GT(repeated.repeated, 100u);
        EXPECT_EQ(repeated.inRuns, 0u);
        EXPECT_EQ(normalised(repeated.calls, false), normalised(full.calls, false));
        EXPECT_EQ(repeated.pixels, full.pixels);
        EXPECT_EQ(repeated.executed, full.executed);
        EXPECT_EQ(repeated.drawCalls, full.drawCalls);
    }
    backend->SetDrawFeaturesForTest(features);
    backend->GetStateCache().SetEnabled(false);
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

// Operations may name the frame's draws in any order and more than once: draws of
// one state go to GL together only while each one's ranges follow the last one's
// in the draw table, and every operation issues its own draw's ranges in order.
TEST_F(GLFrameReplayTest, DrawRunsIssueEachOperationsOwnRangesInOrder) {
    yq::test::LogCapture log;
    const std::uint16_t pairIndices[] = {0, 1, 2, 2, 1, 0};
    const ResourceHandle pair = Keep(backend->CreateBuffer(
        BufferDesc{GfxIBufferType::Index, ResourceUsage::Static, kBufferUsageIndexBit, sizeof pairIndices, 0},
        pairIndices, "pair"));
    RecordedFrame& f = Open(1);
    const float green[4] = {0, 1, 0, 1};
    const std::vector<DrawRange> ranges[] = {
        {{0, 3, 0, 0, 0}}, {{3, 3, 0, 0, 0}}, {{0, 6, 0, 0, 0}, {3, 3, 0, 0, 0}}};
    std::vector<ConstantBlockBinding> blocks;
    for (const std::vector<DrawRange>& r : ranges)
        AddTintedDraw(f, green, pair, [&](DrawRecord& d) {
            if (blocks.empty())
                blocks = d.constantBlocks;
            d.constantBlocks = blocks;
            d.ranges = r;
        });
    // Draws 0, 1, 2 as recorded, then 2, 1, 0, 0, 1.
    const std::uint32_t more[] = {2, 1, 0, 0, 1};
    for (const std::uint32_t d : more)
        f.operations.PushDraw(d);
    std::vector<std::string> expected;
    for (const std::uint32_t d : {0u, 1u, 2u, 2u, 1u, 0u, 0u, 1u})
        for (const DrawRange& r : ranges[d])
            expected.push_back("DrawElements " + std::to_string(GL_TRIANGLES) + " " + std::to_string(r.count) + " " +
                               std::to_string(GL_UNSIGNED_SHORT) + " " + std::to_string(2 * r.first));
    ASSERT_TRUE(recorder.PublishFrame(*backend));
    const FrameReplayCounters before = replay->GetCounters();
    std::vector<std::string> calls;
    {
        GLCallLog recording(calls);
        ASSERT_TRUE(recorder.Apply(*backend, 1, 1)) << log.Text();
    }
    std::vector<std::string> draws;
    for (const std::string& c : calls)
        if (c.rfind("Draw", 0) == 0)
            draws.push_back(c);
    EXPECT_EQ(draws, expected);
    EXPECT_EQ(replay->GetCounters().operationsExecuted - before.operationsExecuted, 8u);
    EXPECT_EQ(replay->GetCounters().repeatedDraws - before.repeatedDraws, 7u) << "all but the first";
    // Operations 1-2 (draws 1, 2) and 6-7 (draws 0, 1) follow in the table; the rest go one by one.
    EXPECT_EQ(replay->GetCounters().drawsInRuns - before.drawsInRuns, 4u);
    EXPECT_EQ(TargetPixel(), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

// A copy within one buffer whose ranges share bytes never reaches GL, called
// directly or replayed from a frame; the rest of the frame still draws.
TEST_F(GLFrameReplayTest, CopiesWithinOneBufferMustNotOverlap) {
    struct Case {
        const char* what;
        std::uint64_t source, destination, size;
        bool runs;
    };
    const Case cases[] = {
        {"overlapping, destination above", 0, 8, 16, false},
        {"overlapping, destination below", 8, 0, 16, false},
        {"one shared byte", 0, 15, 16, false},
        {"same range", 4, 4, 4, false},
        {"touching ranges", 0, 16, 16, true},
        {"touching from above", 16, 0, 16, true},
    };
    const std::uint8_t bytes[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::uint64_t frame = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        yq::test::LogCapture log;
        const ResourceHandle scratch = Keep(backend->CreateBuffer(
            BufferDesc{GfxIBufferType::Vertex, ResourceUsage::Dynamic, kBufferUsageVertexBit, sizeof bytes, 0}, bytes,
            "scratch"));
        BufferBase* storage = backend->GetBufferStorage(scratch);
        ASSERT_NE(storage, nullptr);
        EXPECT_EQ(backend->CopyBuffer(storage, c.source, storage, c.destination, c.size), c.runs);
        EXPECT_EQ(log.Contains("BackendGL::CopyBuffer: refused copy within buffer 'scratch'"), !c.runs) << log.Text();
        EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));

        // The recorder refuses such a copy itself, so the replayed one is written
        // into the frame by hand, between a clear and a draw.
        RecordedFrame& f = Open(++frame);
        ClearWindow(0, 0, 1);
        FrameOperation copy;
        copy.kind = std::uint32_t(FrameOperationKind::BufferCopy);
        copy.assetA = f.assets.AddBufferRef(scratch);
        copy.assetB = f.assets.AddBufferRef(scratch);
        copy.sourceOffset = c.source;
        copy.offset = c.destination;
        copy.size = c.size;
        f.operations.push_back(copy);
        const float green[4] = {0, 1, 0, 1};
        AddTintedDraw(f, green, indexBuffer);
        const FrameReplayCounters before = replay->GetCounters();
        ASSERT_TRUE(recorder.PublishFrame(*backend));
        EXPECT_TRUE(recorder.Apply(*backend, frame, 1)) << log.Text();
        EXPECT_EQ(TargetPixel(), (Pixel{0, 255, 0, 255})) << "the draw after the copy ran";
        EXPECT_EQ(WindowPixel(), (Pixel{0, 0, 255, 255}));
        EXPECT_EQ(replay->GetCounters().operationsSkipped - before.operationsSkipped, c.runs ? 0u : 1u);
        EXPECT_EQ(replay->GetCounters().operationsExecuted - before.operationsExecuted, c.runs ? 3u : 2u);
        EXPECT_EQ(replay->GetCounters().operationFailures, before.operationFailures);
        EXPECT_EQ(log.Contains("operation 1 skipped, source offset"), !c.runs && frame == 1) << log.Text();
        EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
        ASSERT_TRUE(backend->Present());
    }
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

TEST_F(GLFrameReplayTest, FramesDrawIntoCapturedTargetsThatLiveWhileUsed) {
    yq::test::LogCapture log;
    const float green[4] = {0, 1, 0, 1};
    RenderTargetBase* own = backend->GetRenderTargetStorage(target);
    const std::uint32_t targets = backend->GetResourceStats().renderTargetCount;
    for (std::uint64_t n = 1; n <= 3; ++n) {
        RecordedFrame& f = Open(n);
        const DrawView d = AddTintedDraw(f, green, indexBuffer);
        // Frame 3's target changed after it was recorded: its draw is skipped.
        f.assets.Resolve(d.target)->targetRevision = own->GetRevision() + (n == 3 ? 1 : 0);
        ASSERT_TRUE(recorder.PublishFrame(*backend));
        ASSERT_TRUE(recorder.Apply(*backend, n, 1)) << log.Text();
        EXPECT_EQ(backend->GetResourceStats().renderTargetCount, targets + 1)
            << "frame " << n << ": one captured storage, reused while the attachments stay";
        EXPECT_EQ(replay->GetCapturedTargetCount(), 1u);
    }
    EXPECT_EQ(TargetPixel(), (Pixel{0, 255, 0, 255})) << "the captured storage drew into the target's texture";
    EXPECT_EQ(replay->GetCounters().operationsExecuted, 2u);
    EXPECT_EQ(replay->GetCounters().operationsSkipped, 1u);
    EXPECT_TRUE(log.Contains("RenderFrameReplay: a target of frame 3 is not available")) << log.Text();
}

// ---- UI windows ----------------------------------------------------------------------------

constexpr const char* kUiVertex =
    "in vec2 v_position0;\nin vec2 v_texCoord0;\nin vec4 v_color0;\nout vec2 uv;\nout vec4 tint;\n"
    "layout(std140) uniform UiWindow { mat4 u_transform; vec4 u_style; };\n"
    "void main() { uv = v_texCoord0; tint = v_color0 * u_style;\n"
    "  gl_Position = u_transform * vec4(v_position0, 0.0, 1.0); }\n";
constexpr const char* kUiFragment = "precision mediump float;\nin vec2 uv;\nin vec4 tint;\nuniform sampler2D u_texture;\n"
                                    "out vec4 o_color;\nvoid main() { o_color = texture(u_texture, uv) * tint; }\n";

// Appends a quad of UI vertices (white, no data) covering x0..x1 over the full height.
void AppendQuad(UiWindowGeometry& g, float x0, float x1) {
    const std::uint32_t base = std::uint32_t(g.vertices.size() / kUiVertexBytes);
    const float corners[4][4] = {{x0, -1, 0, 0}, {x1, -1, 1, 0}, {x1, 1, 1, 1}, {x0, 1, 0, 1}};
    for (const auto& c : corners) {
        std::uint8_t v[kUiVertexBytes] = {};
        std::memcpy(v, c, sizeof c);
        std::memset(v + 16, 0xFF, 4); // colour 0: opaque white
        g.vertices.insert(g.vertices.end(), v, v + sizeof v);
    }
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
        g.indices.push_back(base + i);
}

class GLUiWindowTest : public GLFrameReplayTest {
protected:
    void SetUp() override {
        GLFrameReplayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        uiVs = Keep(backend->CreateShader(ShaderType::Vertex, kUiVertex, std::strlen(kUiVertex), "ui vs"));
        uiFs = Keep(backend->CreateShader(ShaderType::Fragment, kUiFragment, std::strlen(kUiFragment), "ui fs"));
        PipelineDesc desc;
        desc.shaderIds[0] = uiVs.GetId();
        desc.shaderIds[1] = uiFs.GetId();
        desc.renderTargetId = target.GetId();
        const std::span<const VertexElement> layout = GetUIVertexLayout();
        desc.vertexLayouts.push_back({{layout.begin(), layout.end()}, kUIVertexStride, 0, false});
        const std::array<ResourceHandle, 5> shaders{uiVs, uiFs, {}, {}, {}};
        linear = Keep(backend->CreatePipeline(desc, shaders, target, "UI window linear"));
        nearest = Keep(backend->CreatePipeline(desc, shaders, target, "UI window nearest"));
        auto* storage = static_cast<PipelineGL*>(backend->GetPipelineStorage(linear));
        ASSERT_TRUE(storage && storage->GetProgram() && storage->GetProgram()->blocks.size() == 1);
        white = Keep(MakeTexture(0xFFFFFFFFu));
        green = Keep(MakeTexture(0xFF00FF00u));
        geometry = std::make_shared<UiWindowGeometry>();
        geometry->key[0] = 7;
        geometry->key[1] = 1;
        AppendQuad(*geometry, -1, 0);
        AppendQuad(*geometry, 0, 1);
    }
    ResourceHandle MakeTexture(std::uint32_t rgba) {
        TextureDesc t{TextureType::Texture2D, PixelFormat::RGBA8888};
        t.width = 4;
        t.height = 4;
        const std::vector<std::uint32_t> texels(16, rgba);
        return backend->CreateTexture(t, texels.data(), false, "ui texture");
    }
    // Records a window into the target: the left half white tinted red by its
    // range constants (linear), the right half the green texture (nearest).
    bool RecordWindow(RecordedFrame& f, std::shared_ptr<const UiWindowGeometry> mesh,
                      std::uint32_t lastCount = 6) {
        UiWindowDesc w;
        w.target = f.assets.AddRenderTargetRef(target);
        w.linearPipeline = f.assets.AddPipelineRef(linear);
        w.nearestPipeline = f.assets.AddPipelineRef(nearest);
        w.viewWidth = 64;
        w.viewHeight = 48;
        for (int i = 0; i < 4; ++i)
            w.transform[i * 5] = 1;
        std::vector<UiWindowTextureEntry> textures(2);
        textures[0].texture = f.assets.AddTextureRef(white);
        textures[1].texture = f.assets.AddTextureRef(green);
        textures[0].flag = 1; // linear
        std::vector<UiWindowDraw> draws(2);
        draws[0] = {0, 6, 0, {}};
        draws[1] = {6, lastCount, 1, {}};
        const float red[4] = {1, 0, 0, 1}, all[4] = {1, 1, 1, 1};
        std::memcpy(draws[0].style, red, sizeof red);
        std::memcpy(draws[1].style, all, sizeof all);
        return recorder.GetActive().RecordUiWindow(w, draws, textures, std::move(mesh));
    }
    RenderTargetBase* Target() { return backend->GetRenderTargetStorage(target); }

    ResourceHandle uiVs, uiFs, linear, nearest, white, green;
    std::shared_ptr<UiWindowGeometry> geometry;
};

TEST(UiWindowLayoutTest, FollowsTheUiVertexAndGrowsBuffersByPowersOfTwo) {
    const std::span<const VertexElement> layout = GetUIVertexLayout();
    ASSERT_EQ(layout.size(), 9u);
    const std::uint32_t offsets[9] = {0, 8, 16, 20, 24, 28, 32, 36, 40};
    for (std::size_t i = 0; i < layout.size(); ++i) {
        EXPECT_EQ(layout[i].offset, offsets[i]) << i;
        EXPECT_EQ(layout[i].normalized, i >= 2) << i;
        EXPECT_EQ(layout[i].format, i < 2 ? GfxVertexComponentFormat::FloatVec2 : GfxVertexComponentFormat::UInt8Vec4);
    }
    EXPECT_EQ(layout[4].component, GfxVertexComponent::Data0);
    EXPECT_EQ(GetUIVertexLayout().data(), layout.data()) << "one layout for the process";
    const std::pair<std::uint64_t, std::uint64_t> capacities[] = {
        {1, 256}, {256, 256}, {257, 512}, {300 * 44, 16384}, {400 * 44, 32768}};
    for (const auto& [bytes, capacity] : capacities)
        EXPECT_EQ(RenderFrameReplayGL::UiBufferCapacity(bytes), capacity) << bytes;
}

TEST_F(GLUiWindowTest, WindowsDrawTheirRangesAndUploadTheirMeshOnlyWhenItChanges) {
    yq::test::LogCapture log;
    for (std::uint64_t n = 1; n <= 3; ++n) {
        RecordedFrame& f = Open(n);
        if (n == 3) {
            // A new version of the same mesh is rewritten into the same buffers.
            auto next = std::make_shared<UiWindowGeometry>(*geometry);
            next->key[1] = 2;
            geometry = next;
        }
        ASSERT_TRUE(RecordWindow(f, geometry));
        ASSERT_TRUE(recorder.PublishFrame(*backend)) << log.Text();
        ASSERT_TRUE(recorder.Apply(*backend, n, 1)) << log.Text();
        EXPECT_EQ(PixelAt(Target(), 10, 20), (Pixel{255, 0, 0, 255})) << "frame " << n << ": " << log.Text();
        EXPECT_EQ(PixelAt(Target(), 50, 20), (Pixel{0, 255, 0, 255})) << "frame " << n;
        ASSERT_TRUE(backend->Present());
    }
    const FrameReplayCounters& c = replay->GetCounters();
    EXPECT_EQ(c.operationsExecuted, 3u);
    EXPECT_EQ(c.operationFailures, 0u);
    EXPECT_EQ(c.uiUploads, 2u) << "the unchanged mesh of frame 2 was not uploaded again";
    EXPECT_EQ(c.uiBufferCreations, 2u) << "version 2 fits the buffers of version 1";
    ASSERT_EQ(replay->GetUiGeometryCache().size(), 1u);
    EXPECT_EQ(replay->GetUiGeometryCache()[0].version, 2u);
    EXPECT_EQ(replay->GetUiGeometryCache()[0].vertices.storage->GetSizeInBytes(), 512u) << "352 bytes of vertices";
    // Two ranges on two pipelines, each with its own block.
    EXPECT_EQ(c.uniformBufferBindings, 6u);
    EXPECT_FALSE(log.Contains("RenderUiWindow")) << log.Text();
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

// The state cache counts the program switches, texture and sampler bindings it makes
// into the statistics the frame boundary hands the back end, so they reach the snapshot
// scripts read. Each frame draws the tint program, then the window's two ranges (the
// white texture with the linear sampler, the green one with the nearest sampler): from
// the second frame on, what the frame before left bound changes twice for the texture
// and the sampler, and the program at least twice.
TEST_F(GLUiWindowTest, ProgramTextureAndSamplerChangesReachThePublishedStatistics) {
    yq::test::LogCapture log;
    RenderStatsHub hub;
    hub.SetRenderStatsEnabled(true);
    const float blue[4] = {0, 0, 1, 1};
    for (std::uint64_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        hub.RequestCounterReset();
        RecordedFrame& f = Open(n);
        AddTintedDraw(f, blue, indexBuffer);
        ASSERT_TRUE(RecordWindow(f, geometry));
        ASSERT_TRUE(recorder.PublishFrame(*backend)) << log.Text();
        ASSERT_NE(hub.ApplyAtFrameBoundary(*backend), nullptr);
        ASSERT_TRUE(recorder.Apply(*backend, n, 1)) << log.Text();
        hub.Publish(*backend);
        EXPECT_EQ(PixelAt(Target(), 50, 20), (Pixel{0, 255, 0, 255}));
        const RenderStats& s = hub.GetSnapshot()->stats;
        EXPECT_GT(s.pipelineSwitches, 0u);
        EXPECT_GT(s.textureBindings, 0u);
        EXPECT_GT(s.samplerBindings, 0u);
        if (n > 1) {
            EXPECT_GE(s.pipelineSwitches, 2u);
            EXPECT_EQ(s.textureBindings, 2u);
            EXPECT_EQ(s.samplerBindings, 2u);
        }
        ASSERT_TRUE(backend->Present());
    }
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLUiWindowTest, UnsoundWindowsAreSkippedAtPublicationWithTheirReason) {
    yq::test::LogCapture log;
    RecordedFrame& f = Open(1);
    // Index 99 names no vertex of the mesh.
    auto far = std::make_shared<UiWindowGeometry>(*geometry);
    far->key[0] = 8;
    far->indices[5] = 99;
    ASSERT_TRUE(RecordWindow(f, far));
    // A range reaching one index past the mesh.
    ASSERT_TRUE(RecordWindow(f, geometry, 7));
    // A sound window still draws.
    ASSERT_TRUE(RecordWindow(f, geometry));
    ASSERT_TRUE(recorder.PublishFrame(*backend));
    EXPECT_TRUE(log.Contains("RenderUiWindow: window skipped, publication failed at geometry")) << log.Text();
    EXPECT_TRUE(log.Contains("RenderUiWindow: window skipped, publication failed at range")) << log.Text();
    EXPECT_EQ(replay->GetSkipMarks(), (std::vector<std::uint8_t>{1, 1, 0}));
    ASSERT_TRUE(recorder.Apply(*backend, 1, 1)) << log.Text();
    EXPECT_EQ(replay->GetCounters().operationsExecuted, 1u);
    EXPECT_EQ(replay->GetCounters().operationsSkipped, 2u);
    EXPECT_EQ(PixelAt(Target(), 50, 20), (Pixel{0, 255, 0, 255}));
    // The failed mesh entry never matches, so a repaired mesh of that key uploads again.
    bool failedEntry = false;
    for (const auto& e : replay->GetUiGeometryCache())
        failedEntry = failedEntry || (e.identity == 8 && e.version == 0);
    EXPECT_TRUE(failedEntry);
}

// A UI program made from the UI window record, whose block lays the uniforms out
// in another order than the window's constant source: the transform last, the
// range's clip values (its first four style floats) second.
constexpr const char* kUiRecordBlock =
    "layout(std140) uniform UiWindow { vec4 effectTime; vec4 uiClipMeta; mat4 uiClip0; mat4 uiClip1;\n"
    "  mat4 uiClip2; mat4 uiClip3; mat4 uiClipHole; mat4 uiTransform; };\n";
constexpr const char* kUiRecordVertexBody =
    "in vec2 v_position0;\nin vec2 v_texCoord0;\nin vec4 v_color0;\nout vec2 uv;\nout vec4 tint;\n"
    "void main() { uv = v_texCoord0; tint = v_color0 * uiClipMeta;\n"
    "  gl_Position = uiTransform * vec4(v_position0, 0.0, 1.0); }\n";
constexpr const char* kUiRecordFragment =
    "precision mediump float;\nin vec2 uv;\nin vec4 tint;\nuniform sampler2D uiTexture;\n"
    "out vec4 o_color;\nvoid main() { o_color = texture(uiTexture, uv) * tint; }\n";

TEST_F(GLUiWindowTest, ConstantBlocksFollowTheProgramsLayoutNotTheSources) {
    yq::test::LogCapture log;
    const std::string vertex = std::string(kUiRecordBlock) + kUiRecordVertexBody;
    const ResourceHandle vs = Keep(backend->CreateShader(ShaderType::Vertex, vertex.data(), vertex.size(), "ui record vs"));
    const ResourceHandle fs =
        Keep(backend->CreateShader(ShaderType::Fragment, kUiRecordFragment, std::strlen(kUiRecordFragment), "ui record fs"));
    const std::array<ResourceHandle, 5> shaders{vs, fs, {}, {}, {}};
    PipelineDesc desc;
    desc.shaderIds[0] = vs.GetId();
    desc.shaderIds[1] = fs.GetId();
    desc.renderTargetId = target.GetId();
    const std::span<const VertexElement> layout = GetUIVertexLayout();
    desc.vertexLayouts.push_back({{layout.begin(), layout.end()}, kUIVertexStride, 0, false});
    desc.fullscreenKind = 14;
    linear = Keep(backend->CreatePipeline(desc, shaders, target, "UI record linear"));
    desc.fullscreenKind = 13;
    nearest = Keep(backend->CreatePipeline(desc, shaders, target, "UI record nearest"));
    ASSERT_TRUE(linear.IsValid() && nearest.IsValid()) << log.Text();
    auto* storage = static_cast<PipelineGL*>(backend->GetPipelineStorage(linear));
    ASSERT_TRUE(storage && storage->GetSampledBinder()) << log.Text();
    ASSERT_EQ(storage->GetProgram()->blocks.size(), 1u);
    EXPECT_EQ(storage->GetProgram()->blocks[0].dataSize, 416u);

    RecordedFrame& f = Open(1);
    ASSERT_TRUE(RecordWindow(f, geometry));
    ASSERT_TRUE(recorder.PublishFrame(*backend)) << log.Text();
    ASSERT_TRUE(recorder.Apply(*backend, 1, 1)) << log.Text();
    EXPECT_EQ(replay->GetCounters().operationsExecuted, 1u) << log.Text();
    EXPECT_EQ(PixelAt(Target(), 10, 20), (Pixel{255, 0, 0, 255})) << "the range's style reached uiClipMeta";
    EXPECT_EQ(PixelAt(Target(), 50, 20), (Pixel{0, 255, 0, 255})) << "the transform reached the block's end";
    EXPECT_FALSE(log.Contains("RenderUiWindow")) << log.Text();
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

// ---- GPU timing, runs and passes -------------------------------------------------------------

// Publication charges the time its validation took to the owner's statistics record.
// A recorded clear of a target with two colour attachments gives each attachment the
// value recorded for it (red for Color0, green for Color1), and a blit of Color0 into
// another target carries the red over; the snapshot the statistics hub publishes
// counts the frame's one clear and one blit.
TEST_F(GLFrameReplayTest, EachColourAttachmentIsClearedToItsOwnValueAndClearsAndBlitsAreCounted) {
    yq::test::LogCapture log;
    TextureDesc t{TextureType::Texture2D, PixelFormat::RGBA8888};
    t.width = 16;
    t.height = 16;
    const std::array<ResourceHandle, 2> textures{Keep(backend->CreateTexture(t, nullptr, false, "mrt colour 0")),
                                                 Keep(backend->CreateTexture(t, nullptr, false, "mrt colour 1"))};
    const ResourceHandle mrt = Keep(backend->CreateRenderTarget(
        RenderTargetDesc{16, 16, 1, 0, RTAttachmentColor0 | RTAttachmentColor1}, textures, "mrt"));
    auto* storage = static_cast<RenderTargetGL*>(backend->GetRenderTargetStorage(mrt));
    ASSERT_NE(storage, nullptr) << log.Text();
    RenderTargetView view;
    view.handle = mrt;
    view.width = view.height = 16;
    view.attachmentMask = RTAttachmentColor0 | RTAttachmentColor1;
    view.backendObject = storage;
    RenderTargetView single;
    single.handle = target;
    single.width = 64;
    single.height = 48;
    single.attachmentMask = RTAttachmentColor0;
    single.backendObject = backend->GetRenderTargetStorage(target);

    RenderStatsHub hub;
    hub.SetRenderStatsEnabled(true);
    hub.RequestCounterReset();
    Open(1);
    ClearValue values[2];
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    std::memcpy(values[0].bytes.data(), red, sizeof red);
    std::memcpy(values[1].bytes.data(), green, sizeof green);
    ASSERT_TRUE(recorder.GetActive().ClearTarget(&view, RTAttachmentColor0 | RTAttachmentColor1, values,
                                                 backend->GetDefaultRenderTargetAttachments()));
    ASSERT_TRUE(recorder.GetActive().BlitTarget(&view, RecordRect{0, 0, 16, 16}, &single, RecordRect{0, 0, 16, 16},
                                                RTAttachmentColor0));
    ASSERT_TRUE(recorder.PublishFrame(*backend)) << log.Text();
    ASSERT_NE(hub.ApplyAtFrameBoundary(*backend), nullptr);
    ASSERT_TRUE(recorder.Apply(*backend, 1, 1)) << log.Text();
    hub.Publish(*backend);

    const auto attachment = [&](GLenum buffer) {
        backend->GetStateCache().BindFramebuffer(kFramebufferRead, storage->GetFramebuffer());
        gl::glReadBuffer(buffer);
        Pixel p{};
        gl::glReadPixels(5, 7, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return p;
    };
    EXPECT_EQ(attachment(GL_COLOR_ATTACHMENT0), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(attachment(GL_COLOR_ATTACHMENT1), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(TargetPixel(), (Pixel{255, 0, 0, 255})) << "the blit of Color0";
    const RenderStats& s = hub.GetSnapshot()->stats;
    EXPECT_EQ(s.targetClears, 1u);
    EXPECT_EQ(s.targetBlits, 1u);
    ASSERT_TRUE(backend->Present());
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLFrameReplayTest, PublicationTimesItsValidationIntoTheOwnersStatistics) {
    yq::test::LogCapture log;
    RenderStats stats;
    backend->SetRenderStatistics(&stats);
    const float green[4] = {0, 1, 0, 1};
    RecordedFrame& f = Open(1);
    for (int i = 0; i < 64; ++i)
        AddTintedDraw(f, green, indexBuffer);
    ASSERT_TRUE(recorder.PublishFrame(*backend)) << log.Text();
    EXPECT_GT(stats.publishValidationMs, 0.0) << "the \"Publish: frame validation\" timing stayed empty";
    ASSERT_TRUE(recorder.Apply(*backend, 1, 1)) << log.Text();
    backend->SetRenderStatistics(nullptr);
}

TEST_F(GLFrameReplayTest, StatisticsTimeEachLabelAndListRunsAndPasses) {
    yq::test::LogCapture log;
    RenderStats stats;
    backend->SetRenderStatistics(&stats);
    const float green[4] = {0, 1, 0, 1};
    const std::uint16_t written[] = {0, 1, 2};
    for (std::uint64_t n = 1; n <= 4; ++n) {
        RecordedFrame& f = Open(n);
        for (int i = 0; i < 3; ++i)
            AddTintedDraw(f, green, indexBuffer, [](DrawRecord& d) { d.passLabel = 3; });
        BufferDesc desc{GfxIBufferType::Index, ResourceUsage::Static, kBufferUsageIndexBit, 6, 0};
        ASSERT_TRUE(recorder.GetActive().WriteBuffer(indexBuffer, desc, 0, written, sizeof written, 0));
        // A pass around the draws, and a close with nothing open.
        FrameSectionMarker open;
        open.operationIndex = 0;
        open.sectionKind = 3;
        open.sectionId = 5;
        open.fillFromTarget = 1;
        FrameSectionMarker close;
        close.operationIndex = 3;
        close.sectionId = -1;
        f.sectionMarkers = {open, close, close};
        ASSERT_TRUE(recorder.PublishFrame(*backend)) << log.Text();
        ASSERT_TRUE(recorder.Apply(*backend, n, 1)) << log.Text();
        if (n == 1) {
            EXPECT_EQ(replay->GetGpuTiming().GetQueriesCreated(), 2u) << "one query for the draws, one for the write";
        }
        ASSERT_TRUE(backend->Present());
    }
    gl::glFinish();
    backend->Update();
    replay->Poll();
    EXPECT_EQ(replay->GetGpuTiming().GetTimerState(), 1);
    EXPECT_TRUE(log.Contains("RenderGpuTimers: timer queries on")) << log.Text();
    EXPECT_EQ(stats.gpuTimingAvailable, 1u);
    EXPECT_GE(stats.gpuTimedFrames, 1u);
    EXPECT_LE(replay->GetGpuTiming().GetPendingBatchCount(), GpuPassTimingGL::kMaxPendingBatches);
    EXPECT_LE(replay->GetGpuTiming().GetQueriesCreated(), 4u) << "query names are recycled";
    // The last frame's one run (three draws on the target under label 3) and its pass.
    ASSERT_EQ(stats.passes.size(), 1u);
    EXPECT_EQ(stats.passes[0].name, "Captured render target storage") << "frames draw into the captured storage";
    EXPECT_EQ(stats.passes[0].label, 3u);
    EXPECT_EQ(stats.passes[0].packets, 3u);
    EXPECT_EQ(stats.passes[0].ranges, 3u);
    EXPECT_EQ(stats.drawTargetRuns, 4u);
    ASSERT_EQ(stats.explicitPasses.size(), 1u);
    EXPECT_EQ(stats.explicitPasses[0].ordinal, 5);
    EXPECT_EQ(stats.explicitPasses[0].complete, 1u);
    EXPECT_EQ(stats.explicitPasses[0].draws, 3u) << "the three draws inside the pass are its own";
    EXPECT_EQ(stats.unscopedDraws, 0u) << "no draw of the four frames ran outside the pass";
    EXPECT_EQ(stats.explicitPassCount, 4u);
    EXPECT_EQ(stats.passEventErrors, 4u) << "one stray close a frame";
    EXPECT_EQ(stats.openPasses, 0u);
    EXPECT_EQ(stats.operationCounts[0], 12u);
    EXPECT_EQ(stats.operationCounts[1], 4u);
    EXPECT_EQ(stats.operationsExecuted, 16u);
    EXPECT_EQ(stats.replayAttempts, 4u);
    backend->SetRenderStatistics(nullptr);
}

// The render profile's draw rows: every constant-arena range a draw binds counts
// one "Uniform buffer bindings" (the draw's own blocks and, range by range, its
// per-range blocks), and the draws' time is split into their bindings and their
// back-end preparation and draw calls.
TEST_F(GLFrameReplayTest, DrawBindingsAndTheirTimesReachTheRenderStatistics) {
    yq::test::LogCapture log;
    RenderStats stats;
    backend->SetRenderStatistics(&stats);
    const float tints[3][4] = {{0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
    const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
    constexpr std::uint64_t kFrames = 4;
    for (std::uint64_t n = 1; n <= kFrames; ++n) {
        RecordedFrame& f = Open(n);
        for (int i = 0; i < 3; ++i)
            AddTintedDraw(f, tints[i], indexBuffer);
        // Three ranges with two blocks each: the last block a range binds to the
        // tint's binding point is the colour it draws with.
        AddTintedDraw(f, red, indexBuffer, [&](DrawRecord& d) {
            d.ranges.assign(3, DrawRange{0, 3, 0, 0, 0});
            d.blocksPerRange = 2;
            for (int k = 0; k < 6; ++k) {
                ConstantBlockBinding b = d.constantBlocks[0];
                b.blockId = f.constants.Store({b.key, b.binding, b.size}, k == 5 ? blue : red);
                d.rangeBlocks.push_back(b);
            }
        });
        ASSERT_TRUE(recorder.PublishFrame(*backend)) << log.Text();
        ASSERT_TRUE(recorder.Apply(*backend, n, 1)) << log.Text();
        EXPECT_EQ(TargetPixel(), (Pixel{0, 0, 255, 255})) << "frame " << n;
        ASSERT_TRUE(backend->Present());
    }
    EXPECT_EQ(replay->GetCounters().operationFailures, 0u) << log.Text();
    EXPECT_EQ(stats.operationCounts[0], 4u * kFrames);
    // A frame binds 3 blocks for its plain draws, 1 + 3 * 2 for the per-range one.
    EXPECT_EQ(stats.uniformBufferBindings, 10u * kFrames);
    EXPECT_GT(stats.drawBindingMs, 0.0) << "Draws: texture, sampler and constant bindings";
    EXPECT_GT(stats.drawBackendMs, 0.0) << "Draws: backend preparation and draw calls";
    EXPECT_LE(stats.drawBindingMs + stats.drawBackendMs, stats.operationMs[0]);
    backend->SetRenderStatistics(nullptr);
}

TEST_F(GLFrameReplayTest, StrictValidationSetsUpAndChecksEveryDraw) {
    yq::test::LogCapture log;
    RenderStatsHub hub;
    hub.SetRenderStatsEnabled(true);
    const float green[4] = {0, 1, 0, 1};
    // Three draws of one state: without strict validation the second and third
    // repeat the first's set-up; with it each is set up and checked in full.
    struct Case {
        bool strict;
        std::uint64_t repeated, framebufferChecks, attempts, errorChecks;
    };
    const Case cases[] = {
        {false, 2, 0, 0, 0},
        {true, 0, 3, 1, 5}, // one error check before the frame, one after each of its four operations
        {false, 2, 0, 0, 0},
    };
    std::uint64_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strict ? "strict" : "fast");
        hub.SetStrictRenderValidation(c.strict);
        hub.RequestCounterReset();
        RecordedFrame& f = Open(++n);
        ClearWindow(1, 0, 0);
        std::vector<ConstantBlockBinding> shared; // one material: one constant block
        for (int i = 0; i < 3; ++i)
            AddTintedDraw(f, green, indexBuffer, [&](DrawRecord& d) {
                if (shared.empty())
                    shared = d.constantBlocks;
                d.constantBlocks = shared;
            });
        ASSERT_TRUE(recorder.PublishFrame(*backend)) << log.Text();
        hub.ApplyAtFrameBoundary(*backend);
        const std::uint64_t repeatedBefore = replay->GetCounters().repeatedDraws;
        ASSERT_TRUE(recorder.Apply(*backend, n, 1)) << log.Text();
        hub.Publish(*backend);
        EXPECT_EQ(replay->GetCounters().repeatedDraws - repeatedBefore, c.repeated);
        const RenderStats& s = hub.GetSnapshot()->stats;
        EXPECT_EQ(s.operationsExecuted, 4u);
        EXPECT_EQ(s.drawCalls, 3u);
        EXPECT_EQ(s.nativeFramebufferChecks, c.framebufferChecks);
        EXPECT_EQ(s.strictValidationAttempts, c.attempts);
        EXPECT_EQ(s.glDiagnosticCalls, c.errorChecks);
        EXPECT_EQ(s.glErrors, 0u);
        EXPECT_EQ(TargetPixel(), (Pixel{0, 255, 0, 255}));
        ASSERT_TRUE(backend->Present());
    }
    backend->SetRenderStatistics(nullptr);
    EXPECT_FALSE(log.Contains("RenderFrameReplay")) << log.Text();
}

// Counts the driver's glGetError calls and makes glClear raise a real GL error
// (an invalid enable) after clearing, so a replayed target clear leaves one
// behind; the entry points are put back when the scope ends.
struct ErrorRaisingClear {
    static inline decltype(gl::glGetError) getError = nullptr;
    static inline decltype(gl::glClear) clear = nullptr;
    static inline std::uint64_t getErrorCalls = 0;
    ErrorRaisingClear() {
        getErrorCalls = 0;
        getError = std::exchange(gl::glGetError, []() -> GLenum {
            ++getErrorCalls;
            return getError();
        });
        clear = std::exchange(gl::glClear, [](GLbitfield mask) {
            clear(mask);
            gl::glEnable(0);
        });
    }
    ~ErrorRaisingClear() {
        gl::glGetError = getError;
        gl::glClear = clear;
    }
};

// The diagnostic GL error checks (a script's SetRenderErrorChecksEnabled, applied
// at the next frame boundary) start off. While on, the replay drains the error
// flags before the frame and polls them after every operation, counting each
// glGetError call and each error and warning once for the kind and error; while
// off it makes no glGetError call at all.
TEST_F(GLFrameReplayTest, DiagnosticErrorChecksPollEveryOperationOnlyWhileOn) {
    yq::test::LogCapture log;
    EXPECT_FALSE(backend->GetDiagnosticErrorChecks()) << "the checks are off from the start";
    while (gl::glGetError() != GL_NO_ERROR) {
    }
    RenderStatsHub hub;
    hub.SetRenderStatsEnabled(true);
    const float green[4] = {0, 1, 0, 1};
    constexpr const char* kWarning = "RenderFrameReplay: frame 2 target clear operation 0 raised GL error 0x0500";
    struct Case {
        const char* name;
        std::optional<bool> set; // none: the setting as it starts
        std::uint64_t getErrorCalls, errors;
        bool warned;
    };
    // A clear that raises GL_INVALID_ENUM, then a draw. On: one drain before the
    // frame (1 call), the clear's poll (its error, then no error: 2), the draw's (1).
    const Case cases[] = {
        {"as it starts", std::nullopt, 0, 0, false},
        {"on", true, 4, 1, true},
        {"off again", false, 0, 0, false},
    };
    std::uint64_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        if (c.set)
            hub.SetRenderErrorChecksEnabled(*c.set);
        hub.RequestCounterReset();
        RecordedFrame& f = Open(++n);
        ClearWindow(1, 0, 0);
        AddTintedDraw(f, green, indexBuffer);
        ASSERT_TRUE(recorder.PublishFrame(*backend)) << log.Text();
        hub.ApplyAtFrameBoundary(*backend);
        EXPECT_EQ(backend->GetDiagnosticErrorChecks(), c.set.value_or(false));
        std::uint64_t calls = 0;
        {
            ErrorRaisingClear raising;
            ASSERT_TRUE(recorder.Apply(*backend, n, 1)) << log.Text();
            calls = ErrorRaisingClear::getErrorCalls;
        }
        hub.Publish(*backend);
        const RenderStats& s = hub.GetSnapshot()->stats;
        EXPECT_EQ(calls, c.getErrorCalls);
        EXPECT_EQ(s.glDiagnosticCalls, c.getErrorCalls);
        EXPECT_EQ(s.glErrors, c.errors);
        EXPECT_EQ(s.operationsExecuted, 2u) << "an error does not fail its operation";
        EXPECT_EQ(log.Contains(kWarning), c.warned) << log.Text();
        EXPECT_EQ(TargetPixel(), (Pixel{0, 255, 0, 255}));
        // What the unchecked frames left behind goes before the next one.
        while (gl::glGetError() != GL_NO_ERROR) {
        }
        ASSERT_TRUE(backend->Present());
    }
}

// The frame's fence and the completion polls after it count into the statistics
// record the frame boundary hands the back end, and reach the published
// snapshot; outside the owner step the fences count into nothing.
TEST_F(GLFrameReplayTest, CompletionFiguresOfAFrameReachTheSnapshot) {
    yq::test::LogCapture log;
    RenderStatsHub hub;
    hub.SetRenderStatsEnabled(true);
    for (std::uint64_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        hub.RequestCounterReset();
        Open(n);
        ClearWindow(0, 0, 1);
        ASSERT_TRUE(recorder.PublishFrame(*backend)) << log.Text();
        RenderStats* live = hub.ApplyAtFrameBoundary(*backend);
        ASSERT_NE(live, nullptr);
        ASSERT_TRUE(recorder.Apply(*backend, n, 1)) << log.Text();
        const RenderStats kept = *live;
        // Fences polled outside the owner step are not the frame's.
        gl::glFinish();
        replay->Poll();
        EXPECT_EQ(live->completionNonblockingPolls, kept.completionNonblockingPolls);
        EXPECT_EQ(live->completionFenceDeletions, kept.completionFenceDeletions);
        hub.Publish(*backend);
        const RenderStats& s = hub.GetSnapshot()->stats;
        EXPECT_EQ(s.completionFenceInsertions, 1u) << "one fence per frame";
        EXPECT_EQ(s.completionFlushCalls, 1u) << "each fence is flushed";
        // The step polls the fence just made: signalled (deleted) or still pending.
        EXPECT_EQ(s.completionNonblockingPolls, 1u);
        EXPECT_EQ(s.completionFenceDeletions + s.completionPendingPolls, 1u);
        ASSERT_TRUE(backend->Present());
    }
    EXPECT_FALSE(log.Contains("RenderFrameReplay")) << log.Text();
}

TEST_F(GLFrameReplayTest, FinishTimingChargesEachLabelWithoutTimerQueries) {
    RenderStats stats;
    backend->SetRenderStatistics(&stats);
    backend->gpuFinishTiming = 1;
    replay->GetGpuTiming().SetTimerStateForTest(0);
    RecordedFrame& f = Open(1);
    const float green[4] = {0, 1, 0, 1};
    // Beyond the labels, and the two god-rays labels (22, 23), which have no timing
    // entry of their own: all timed as unlabelled, one run. Label 21 is the last
    // label with its own entry; the clear is resource work, entry 22.
    for (const std::int32_t label : {40, 22, 23})
        AddTintedDraw(f, green, indexBuffer, [label](DrawRecord& d) { d.passLabel = label; });
    AddTintedDraw(f, green, indexBuffer, [](DrawRecord& d) { d.passLabel = 21; });
    ClearWindow(0, 0, 1);
    ASSERT_TRUE(recorder.PublishFrame(*backend));
    ASSERT_TRUE(recorder.Apply(*backend, 1, 1));
    EXPECT_EQ(stats.gpuTimingByFinish, 1u);
    EXPECT_EQ(stats.gpuTimedFrames, 1u);
    EXPECT_EQ(stats.gpuTimedFrame, 1u);
    ASSERT_EQ(stats.gpuTimingRuns.size(), 23u);
    EXPECT_EQ(stats.gpuTimingRuns[0], 1u);
    EXPECT_EQ(stats.gpuTimingRuns[21], 1u);
    EXPECT_EQ(stats.gpuTimingRuns[22], 1u);
    EXPECT_EQ(replay->GetGpuTiming().GetQueriesCreated(), 0u);
    backend->SetRenderStatistics(nullptr);
}

TEST_F(GLFrameReplayTest, StagedUploadsServeTheFramesWrites) {
    backend->SetUploadStagingForTest(true);
    const std::uint16_t written[] = {2, 0, 1};
    RecordedFrame& f = Open(1);
    (void)f;
    BufferDesc desc{GfxIBufferType::Index, ResourceUsage::Static, kBufferUsageIndexBit, 6, 0};
    ASSERT_TRUE(recorder.GetActive().WriteBuffer(indexBuffer, desc, 0, written, sizeof written, 0));
    ASSERT_TRUE(recorder.PublishFrame(*backend));
    ASSERT_TRUE(recorder.Apply(*backend, 1, 1));
    EXPECT_EQ(replay->GetCounters().stagedWrites, 1u);
    EXPECT_EQ(replay->GetCounters().operationsExecuted, 1u);
    std::uint16_t back[3] = {};
    gl::glBindBuffer(GL_COPY_READ_BUFFER,
                     static_cast<BufferGL*>(backend->GetBufferStorage(indexBuffer))->GetGLName());
    if (const void* mapped = gl::glMapBufferRange(GL_COPY_READ_BUFFER, 0, sizeof back, GL_MAP_READ_BIT))
        std::memcpy(back, mapped, sizeof back);
    gl::glUnmapBuffer(GL_COPY_READ_BUFFER);
    gl::glBindBuffer(GL_COPY_READ_BUFFER, 0);
    EXPECT_EQ(std::memcmp(back, written, sizeof back), 0);
}

// The constant upload's figures are log values of the render statistics: the
// bytes copied into staging, the padding that alignment adds, the growths of the
// staging array, and the upload and packing times.
TEST_F(GLFrameReplayTest, ConstantUploadFiguresReachTheStatistics) {
    yq::test::LogCapture log;
    RenderStats stats;
    backend->SetRenderStatistics(&stats);
    GLint alignment = 0;
    gl::glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
    const std::uint64_t a = std::uint64_t(std::max(alignment, 1));
    const float red[4] = {1, 0, 0, 1};
    const float green[4] = {0, 1, 0, 1};
    RecordedFrame& f = Open(1);
    // Two blocks of 16 bytes: the second lands at the next multiple of the
    // alignment, so the padding is that multiple less 16.
    AddTintedDraw(f, red, indexBuffer);
    AddTintedDraw(f, green, indexBuffer);
    ASSERT_TRUE(recorder.PublishFrame(*backend)) << log.Text();
    ASSERT_TRUE(recorder.Apply(*backend, 1, 1)) << log.Text();
    EXPECT_EQ(stats.constantSnapshotBytes, 32u);
    EXPECT_EQ(stats.constantAlignmentPadding, ((16 + a - 1) / a) * a - 16);
    EXPECT_GE(stats.constantStagingGrowths, 1u) << "the first frame's staging array starts empty";
    EXPECT_GT(stats.constantUploadMs, 0.0) << "the upload is timed";
    EXPECT_GT(stats.constantPackingMs, 0.0) << "the packing within the upload is timed";
    EXPECT_LE(stats.constantPackingMs, stats.constantUploadMs) << "packing is a share of the upload";
    EXPECT_EQ(TargetPixel(), (Pixel{0, 255, 0, 255}));
    backend->SetRenderStatistics(nullptr);
}

// Recycling a consumed frame and retiring the assets of completed frames are
// timed steps of completion.
TEST_F(GLFrameReplayTest, FrameRecyclingAndResourceRetirementAreTimed) {
    yq::test::LogCapture log;
    RenderStats stats;
    backend->SetRenderStatistics(&stats);
    const float red[4] = {1, 0, 0, 1};
    RecordedFrame& f = Open(1);
    AddTintedDraw(f, red, indexBuffer);
    ASSERT_TRUE(recorder.PublishFrame(*backend)) << log.Text();
    ASSERT_TRUE(recorder.Apply(*backend, 1, 1)) << log.Text();
    EXPECT_GT(stats.completionRecyclingMs, 0.0) << "the consumed frame was recycled";
    gl::glFinish();
    const double before = stats.completionRetirementMs;
    replay->Poll();
    EXPECT_GT(stats.completionRetirementMs, before);
    backend->SetRenderStatistics(nullptr);
}

// A recorded write of a whole mip chain carries every level's bytes one after
// the other; the replay uploads each level, directly and from the staging buffer.
TEST_F(GLFrameReplayTest, RecordedTextureWritesUploadEveryLevel) {
    TextureDesc desc{TextureType::Texture2D, PixelFormat::RGBA8888};
    desc.width = 8;
    desc.height = 8;
    desc.mipLevels = 2;
    struct Case {
        bool staged;
        std::uint8_t level0, level1;
    } cases[] = {{false, 0x11, 0x77}, {true, 0x22, 0x99}};
    std::uint64_t frame = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.staged ? "staged" : "direct");
        backend->SetUploadStagingForTest(c.staged);
        const ResourceHandle texture = Keep(backend->CreateTexture(desc, nullptr, false, "chain"));
        ASSERT_TRUE(texture.IsValid());
        // Level 0 is 8x8 texels of 4 bytes, level 1 4x4.
        std::vector<std::uint8_t> payload(8 * 8 * 4, c.level0);
        payload.resize(payload.size() + 4 * 4 * 4, c.level1);
        ++frame;
        Open(frame);
        ASSERT_TRUE(recorder.GetActive().WriteTexture(texture, desc, {0, 8, 0, 8, 0, 1}, PixelFormat::RGBA8888,
                                                      payload.data(), 0));
        ASSERT_TRUE(recorder.PublishFrame(*backend));
        ASSERT_TRUE(recorder.Apply(*backend, frame, 1));
        EXPECT_EQ(replay->GetCounters().stagedWrites, c.staged ? 1u : 0u);

        TextureBase* storage = backend->GetTextureStorage(texture);
        std::vector<std::uint8_t> level0(8 * 8 * 4), level1(4 * 4 * 4);
        ASSERT_TRUE(backend->ReadTexture(storage, TextureRegion{0, 8, 0, 8, 0, 1}, 0, 1, PixelFormat::RGBA8888,
                                         level0.data(), level0.size()));
        ASSERT_TRUE(backend->ReadTexture(storage, TextureRegion{0, 4, 0, 4, 0, 1}, 1, 1, PixelFormat::RGBA8888,
                                         level1.data(), level1.size()));
        EXPECT_EQ(level0, std::vector<std::uint8_t>(level0.size(), c.level0));
        EXPECT_EQ(level1, std::vector<std::uint8_t>(level1.size(), c.level1));
    }
}

} // namespace
} // namespace yq::render
