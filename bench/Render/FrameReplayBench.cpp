// Frames of 1,000, 10,000 and 50,000 recorded draws published to and replayed by
// the GL back end (validation, preparation, constant upload and the operation
// loop), the same at 10,000 draws whose state changes between every two, against
// issuing the same draws directly through draw submission (goal:
// within 1.3x); 10,000 material draws recorded through the constant provider's
// binding plans and replayed, against the same direct draws (goal: within 2x);
// and asynchronous against synchronous readback, with and without the pack into the
// staging buffer. Each ratio interleaves its two sides per iteration. Needs a
// display: run under xvfb-run.

#include "GLBenchBackend.h"

#include "Core/System/SDLPlatform.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/StorageGL.h"
#include "Render/FrameBuilder.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Scene/ShaderConstantProvider.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace yq::render {
namespace {

constexpr const char* kVertex = "in vec2 v_position0;\nvoid main() { gl_Position = vec4(v_position0, 0.0, 1.0); }\n";
constexpr const char* kFragment = "precision mediump float;\nlayout(std140) uniform Material { vec4 u_tint; };\n"
                                  "out vec4 o_color;\nvoid main() { o_color = u_tint; }\n";

// A window, a back end, a 64x64 target, a tint pipeline and a small triangle.
struct Scene : bench::GLBenchBackend {
    static GraphicsOptions Options() {
        GraphicsOptions o;
        o.vsyncMode = VSyncMode::Disabled;
        return o;
    }
    Scene() : GLBenchBackend(Options()) {
        if (!backend)
            return;
        const ResourceHandle vs = Keep(backend->CreateShader(ShaderType::Vertex, kVertex, std::strlen(kVertex), "vs"));
        const ResourceHandle fs =
            Keep(backend->CreateShader(ShaderType::Fragment, kFragment, std::strlen(kFragment), "fs"));
        TextureDesc t{TextureType::Texture2D, PixelFormat::RGBA8888};
        t.width = t.height = 64;
        const std::array<ResourceHandle, 1> textures{Keep(backend->CreateTexture(t, nullptr, false, "colour"))};
        target = Keep(backend->CreateRenderTarget(RenderTargetDesc{64, 64, 1, 0, RTAttachmentColor0}, textures, "rt"));
        PipelineDesc desc;
        desc.shaderIds[0] = vs.GetId();
        desc.shaderIds[1] = fs.GetId();
        desc.renderTargetId = target.GetId();
        desc.vertexLayouts.push_back(
            {{{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false}}, 8, 0, false});
        const std::array<ResourceHandle, 5> shaders{vs, fs, {}, {}, {}};
        pipeline = Keep(backend->CreatePipeline(desc, shaders, target, "tint"));
        const float vertices[] = {-0.1f, -0.1f, 0.1f, -0.1f, -0.1f, 0.1f};
        vertexBuffer = Keep(backend->CreateBuffer(
            BufferDesc{GfxIBufferType::Vertex, ResourceUsage::Static, kBufferUsageVertexBit, sizeof vertices, 0},
            vertices, "vertices"));
        auto* p = static_cast<PipelineGL*>(backend->GetPipelineStorage(pipeline));
        ready = p && p->GetProgram() && p->GetProgram()->blocks.size() == 1 && vertexBuffer.IsValid();
        if (ready)
            bindPoint = p->GetProgram()->blocks[0].bindingPoint;
    }
    ~Scene() {
        recorder.Shutdown();
    }
    // Records n draws sharing one constant block into frame `number`; with `changing`,
    // every other draw takes a second constant block and a smaller viewport, so that
    // the state changes between any two draws.
    bool Record(std::uint64_t number, std::size_t n, bool changing = false) {
        if (!recorder.RequestFrame(*backend, number, number, 1) || !recorder.StartFrame(number, number, 1))
            return false;
        RecordedFrame& f = recorder.GetActive().Builder().frame;
        if (f.constants.Stamp() == 0)
            f.constants.Reset(1u << 20, 4096, 1);
        const float tint[4] = {0, 1, 0, 1};
        ConstantBlockBinding block;
        block.key = f.assets.AddPipelineRef(pipeline);
        block.binding = block.bindPoint = bindPoint;
        block.size = 16;
        block.blockId = f.constants.Store({block.key, bindPoint, 16}, tint);
        const FrameAssetId targetId = f.assets.AddRenderTargetRef(target);
        const FrameAssetId vb = f.assets.AddBufferRef(vertexBuffer);
        DrawRecord d;
        d.pipeline = block.key;
        d.target = targetId;
        d.streamCount = 1;
        d.streams[0].buffer = vb;
        d.streams[0].stride = 8;
        d.streams[0].attributeCount = 1;
        d.streams[0].attributes[0] = {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false};
        d.ranges.assign(1, DrawRange{0, 3, 0, 0, 0});
        d.viewport = DrawViewport{0, 0, 64, 64};
        d.constantBlocks.assign(1, block);
        DrawRecord other = d;
        if (changing) {
            const float red[4] = {1, 0, 0, 1};
            ConstantBlockBinding second = block;
            second.blockId = f.constants.Store({block.key, bindPoint, 16}, red);
            other.constantBlocks.assign(1, second);
            other.viewport = DrawViewport{0, 0, 32, 32};
        }
        f.operations.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            FrameOperation op;
            op.kind = std::uint32_t(FrameOperationKind::Draw);
            op.tableIndex = std::uint32_t(f.draws.size());
            if (!f.draws.Append(i & 1 ? other : d))
                return false;
            f.operations.push_back(op);
        }
        return true;
    }

    // Publishes and replays the recorded frame; the GPU's finish is not timed.
    bool Replay(benchmark::State& state, std::uint64_t number) {
        if (!recorder.PublishFrame(*backend) || !recorder.Apply(*backend, number, 1)) {
            state.SkipWithError("frame not replayed");
            return false;
        }
        replayEnd = std::chrono::steady_clock::now();
        state.PauseTiming();
        backend->Finish(0);
        state.ResumeTiming();
        return true;
    }

    // n draws straight through the back end, with the same work per draw as the
    // replay: viewport, program, constant range, draw (with `changing`, every other draw
    // with the second tint, at offset 256, and the smaller viewport, as Record makes
    // them). The seconds the draws took (the GPU's finish after them not counted);
    // negative when a draw was refused.
    double DrawDirect(std::size_t n, bool changing = false) {
        if (!directConstants) {
            float tints[128] = {0, 1, 0, 1};
            tints[64] = tints[67] = 1; // red at byte 256
            const ResourceHandle constants = Keep(backend->CreateBuffer(
                BufferDesc{GfxIBufferType::Constant, ResourceUsage::Dynamic, kBufferUsageUniformBit, sizeof tints, 0},
                tints, "constants"));
            directConstants = static_cast<BufferGL*>(backend->GetBufferStorage(constants));
        }
        auto* p = static_cast<PipelineGL*>(backend->GetPipelineStorage(pipeline));
        auto* t = static_cast<RenderTargetGL*>(backend->GetRenderTargetStorage(target));
        const VertexElement position{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false};
        const VertexStreamBinding stream{vertexBuffer.GetId(), vertexBuffer.GetKey(), 3, 0, &position, 1, 8, 0, false};
        const VertexStreamBinding* streams[] = {&stream};
        const DrawRange range{0, 3, 0, 0, 0};
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < n; ++i) {
            const bool second = changing && (i & 1);
            const std::int32_t side = second ? 32 : 64;
            backend->SetViewportScissor(RectI{0, 0, side, side}, false, RectI{}, false);
            backend->GetStateCache().UseProgram(p->GetProgram()->glName);
            backend->GetStateCache().BindBufferRange(0, bindPoint, directConstants->GetGLName(), second ? 256 : 0, 16);
            if (!backend->Draw(p, t, nullptr, streams, 1, &range, 1))
                return -1;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        backend->Finish(0);
        return seconds;
    }

    // The same frame as a bare GL caller draws it: the first draw through the back end
    // (the frame's target, program, constant range, viewport and vertex stream are the
    // same for every draw, as the replay finds them), then glDrawArrays for each of
    // the others, the least any caller of GL issues for these draws. With `changing`,
    // a draw whose state differs from the one before sets that state first (viewport
    // and constant range; the scissor test is off), as a GL caller that knows its frame
    // must; the first draw's state is set back afterwards, untimed, so that the back
    // end's state cache holds.
    double DrawBareGL(std::size_t n, bool changing = false) {
        const auto t0 = std::chrono::steady_clock::now();
        if (n > 0 && DrawDirect(1, changing) < 0)
            return -1;
        if (!changing) {
            for (std::size_t i = 1; i < n; ++i)
                gl::glDrawArrays(GL_TRIANGLES, 0, 3);
        } else {
            const GLuint constants = directConstants->GetGLName();
            for (std::size_t i = 1; i < n; ++i) {
                const bool second = i & 1;
                const GLsizei side = second ? 32 : 64;
                gl::glViewport(0, 0, side, side);
                gl::glBindBufferRange(GL_UNIFORM_BUFFER, bindPoint, constants, second ? 256 : 0, 16);
                gl::glDrawArrays(GL_TRIANGLES, 0, 3);
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (changing && n > 1) {
            gl::glViewport(0, 0, 64, 64);
            gl::glBindBufferRange(GL_UNIFORM_BUFFER, bindPoint, directConstants->GetGLName(), 0, 16);
        }
        backend->Finish(0);
        return seconds;
    }

    ResourceHandle target, pipeline, vertexBuffer;
    std::chrono::steady_clock::time_point replayEnd; // when Replay's last frame was issued
    BufferGL* directConstants = nullptr;
    std::uint32_t bindPoint = 0;
    bool ready = false;
    FrameRecorder recorder;
};

// Each iteration publishes and replays one recorded frame, then draws the same frame
// as bare GL calls (DrawBareGL), the GPU's finish after each side not timed. The
// counter "vs_direct" is the replay's time over the bare calls' (goal: 1.3);
// "vs_backend" is over the same draws issued one by one through the back end's draw
// submission (DrawDirect), shown beside it. With `changing`, the state changes between
// any two draws (two constant blocks, two viewports), on all three sides.
void RunPublishAndReplay(benchmark::State& state, bool changing) {
    using Clock = std::chrono::steady_clock;
    Scene s;
    if (!s.ready) {
        state.SkipWithError("no GL display");
        return;
    }
    const auto n = std::size_t(state.range(0));
    std::uint64_t frame = 1;
    double replaying = 0, bare = 0, direct = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!s.Record(frame, n, changing)) {
            state.SkipWithError("recording refused");
            break;
        }
        state.ResumeTiming();
        const auto t0 = Clock::now();
        if (!s.recorder.PublishFrame(*s.backend) || !s.recorder.Apply(*s.backend, frame++, 1)) {
            state.SkipWithError("frame not replayed");
            break;
        }
        replaying += std::chrono::duration<double>(Clock::now() - t0).count();
        state.PauseTiming();
        s.backend->Finish(0);
        const double bareSeconds = s.DrawBareGL(n, changing);
        const double directSeconds = s.DrawDirect(n, changing);
        state.ResumeTiming();
        if (bareSeconds < 0 || directSeconds < 0) {
            state.SkipWithError("draw refused");
            break;
        }
        bare += bareSeconds;
        direct += directSeconds;
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
    if (bare > 0)
        state.counters["vs_direct"] = replaying / bare;
    if (direct > 0)
        state.counters["vs_backend"] = replaying / direct;
}
void BM_PublishAndReplayDraws(benchmark::State& state) { RunPublishAndReplay(state, false); }
// The frame's state changes between every two draws: the replay's best case left out.
void BM_PublishAndReplayChangingDraws(benchmark::State& state) { RunPublishAndReplay(state, true); }
// bench-goal: BM_PublishAndReplayDraws vs_direct <= 1.3
// bench-goal: BM_PublishAndReplayChangingDraws vs_direct <= 1.3
BENCHMARK(BM_PublishAndReplayChangingDraws)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PublishAndReplayDraws)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The whole road of a material draw: each draw recorded with its constants asked
// of the provider through the pipeline's binding plan (the tint from the
// material, stored once per frame and shared by stamp), then published and
// replayed.
void BM_RecordAndReplayMaterialDraws(benchmark::State& state) {
    Scene s;
    if (!s.ready) {
        state.SkipWithError("no GL display");
        return;
    }
    const auto n = std::size_t(state.range(0));
    ResourceQueries* queries = s.backend->GetResourceQueries();
    QueriesDrawResourceProvider resources(queries);
    PreRender front;
    ShaderConstantProvider provider;
    provider.frontEnd = &front;
    provider.SetLocalToWorldMatrix(Mat4f::Identity());
    Material material;
    material.SetProperty("u_tint", TVector4<float>(0, 1, 0, 1));
    provider.material = &material;
    RenderTargetView view;
    view.handle.CopyFrom(s.target);
    view.width = view.height = 64;
    view.attachmentMask = RTAttachmentColor0;
    const VertexElement position{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false};
    const VertexStreamBinding stream{s.vertexBuffer.GetId(), s.vertexBuffer.GetKey(), 3, 0, &position, 1, 8, 0, false};
    const VertexStreamBinding* streams[] = {&stream};
    const DrawRange range{0, 3, 0, 0, 0};
    std::uint64_t frame = 1;
    double recordedAndReplayed = 0, direct = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!s.recorder.RequestFrame(*s.backend, frame, frame, 1) || !s.recorder.StartFrame(frame, frame, 1)) {
            state.SkipWithError("recording refused");
            break;
        }
        FrameRecorder& active = s.recorder.GetActive();
        active.SetTarget(&view, 0);
        ViewportState viewport;
        viewport.width = viewport.height = 64;
        active.SetViewport(viewport);
        for (std::size_t i = 0; i < n; ++i) {
            if (!active.RecordDraw(resources, s.pipeline, &provider, nullptr, streams, {&range, 1}, false)) {
                state.SkipWithError("draw not recorded");
                return;
            }
        }
        if (!s.Replay(state, frame++))
            break;
        recordedAndReplayed += std::chrono::duration<double>(s.replayEnd - t0).count();
        state.PauseTiming();
        const double seconds = s.DrawDirect(n);
        state.ResumeTiming();
        if (seconds < 0) {
            state.SkipWithError("draw refused");
            break;
        }
        direct += seconds;
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
    // The same draws straight through the back end, interleaved per iteration.
    if (direct > 0)
        state.counters["vs_direct"] = recordedAndReplayed / direct;
}
// bench-goal: BM_RecordAndReplayMaterialDraws vs_direct <= 2
BENCHMARK(BM_RecordAndReplayMaterialDraws)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DirectDraws(benchmark::State& state) {
    Scene s;
    if (!s.ready) {
        state.SkipWithError("no GL display");
        return;
    }
    const auto n = std::size_t(state.range(0));
    for (auto _ : state) {
        const double seconds = s.DrawDirect(n);
        if (seconds < 0) {
            state.SkipWithError("draw refused");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}
BENCHMARK(BM_DirectDraws)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
} // namespace yq::render

namespace yq::render {
namespace {

// A 1920 x 1080 RGBA8 texture read back through a ticket (the frame thread's
// time for the request and its polls), against a synchronous glReadPixels of the
// same image (goal: at most 0.2x).
struct ReadbackScene : bench::GLBenchBackend {
    ReadbackScene() {
        if (!backend)
            return;
        TextureDesc t{TextureType::Texture2D, PixelFormat::RGBA8888};
        t.width = 1920;
        t.height = 1080;
        std::vector<std::uint8_t> pixels(std::size_t(t.width) * t.height * 4, 0x40);
        texture = backend->CreateTexture(t, pixels.data(), false, "image");
        storage = texture.IsValid() ? backend->GetTextureStorage(texture) : nullptr;
    }
    ~ReadbackScene() {
        texture = ResourceHandle{};
    }
    ResourceHandle texture;
    TextureBase* storage = nullptr;
};

// A blocking glReadPixels of the scene's texture through a framebuffer of its own.
struct SyncReader {
    explicit SyncReader(ReadbackScene& s) : out(1920u * 1080u * 4u) {
        gl::glGenFramebuffers(1, &framebuffer);
        s.backend->GetStateCache().BindFramebuffer(kFramebufferRead, framebuffer);
        gl::glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                   static_cast<TextureGL*>(s.storage)->GetGLName(), 0);
        backend = s.backend;
    }
    ~SyncReader() {
        gl::glDeleteFramebuffers(1, &framebuffer);
        backend->GetStateCache().ForgetFramebuffer(framebuffer);
    }
    // Binds through the back end's state cache, so that reads interleave with the
    // back end's own work without leaving the cache behind the GL state.
    void Read(BackendGL& backend) {
        backend.GetStateCache().BindFramebuffer(kFramebufferRead, framebuffer);
        gl::glReadPixels(0, 0, 1920, 1080, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    BackendGL* backend = nullptr;
    GLuint framebuffer = 0;
    std::vector<std::uint8_t> out;
};

// Times the pack into the staging buffer (the glReadPixels the request issues) while
// it lives: on a software renderer that pack is done inside the call, on a GPU it is
// queued, so the frame thread's time without it is the path's own cost.
struct PackTimer {
    static inline double seconds = 0;
    static inline decltype(gl::glReadPixels) readPixels = nullptr;
    PackTimer() {
        readPixels = std::exchange(gl::glReadPixels, [](GLint x, GLint y, GLsizei w, GLsizei h, GLenum f,
                                                        GLenum t, void* p) {
            const auto t0 = std::chrono::steady_clock::now();
            readPixels(x, y, w, h, f, t, p);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        });
    }
    ~PackTimer() { gl::glReadPixels = readPixels; }
};

// Mesa's software rasterisers do the pack inside glReadPixels, so there "vs_sync"
// measures the driver's copy, not this path: the goal is judged on a GPU only.
bool SoftwareRenderer() {
    const auto* name = reinterpret_cast<const char*>(gl::glGetString(GL_RENDERER));
    if (!name)
        return false;
    const std::string_view renderer(name);
    return renderer.find("llvmpipe") != renderer.npos || renderer.find("softpipe") != renderer.npos ||
           renderer.find("swrast") != renderer.npos;
}

// The frame thread's time only: the request, one poll a frame until the result is
// there, and the take. The GPU's work and the copy out a poll hands over run while
// the frame thread goes on (here: while the clock is stopped). Each iteration also
// reads the same image with a blocking glReadPixels: "vs_sync" is the frame thread's
// time over that read's (goal: 0.2), "pack_excluded_vs_sync" the same with the pack
// into the staging buffer taken out, and "pack_share" the pack's part of the frame
// thread's time.
void AsyncTextureReadback(benchmark::State& state, bool packExcluded) {
    using Clock = std::chrono::steady_clock;
    ReadbackScene s;
    if (!s.storage) {
        state.SkipWithError("no GL display");
        return;
    }
    SyncReader sync(s);
    sync.Read(*s.backend);
    double charged = 0, packed = 0, blocking = 0;
    for (auto _ : state) {
        double frameThread = 0;
        double pack = 0;
        {
            PackTimer timer;
            PackTimer::seconds = 0;
            auto t0 = Clock::now();
            const std::uint64_t ticket = s.backend->ReadTextureAsync(s.storage);
            frameThread += std::chrono::duration<double>(Clock::now() - t0).count();
            pack = PackTimer::seconds;
            s.backend->Finish(0);
            for (;;) {
                t0 = Clock::now();
                s.backend->PollAsyncReads();
                const bool pending = s.backend->GetAsyncReadState(ticket) == 1;
                frameThread += std::chrono::duration<double>(Clock::now() - t0).count();
                if (!pending)
                    break;
                std::this_thread::sleep_for(std::chrono::microseconds(200)); // the next frame
            }
            t0 = Clock::now();
            AsyncReadResult result;
            const bool taken = s.backend->TakeAsyncReadResult(ticket, result);
            frameThread += std::chrono::duration<double>(Clock::now() - t0).count();
            if (!taken || result.bytes.size() != 1920u * 1080u * 4u) {
                state.SkipWithError("readback failed");
                break;
            }
        }
        state.SetIterationTime(packExcluded ? std::max(0.0, frameThread - pack) : frameThread);
        charged += frameThread;
        packed += pack;
        const auto t0 = Clock::now();
        sync.Read(*s.backend);
        blocking += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    if (blocking <= 0 || charged <= 0)
        return;
    state.counters["software_renderer"] = SoftwareRenderer() ? 1 : 0;
    if (packExcluded) {
        state.counters["pack_excluded_vs_sync"] = std::max(0.0, charged - packed) / blocking;
        state.counters["pack_share"] = packed / charged;
    } else {
        state.counters["vs_sync"] = charged / blocking;
    }
}

// A fixed count of iterations: the timed frame-thread share is a small part of an
// iteration's wall time (the GPU's work, the frames slept between polls, the blocking
// read), so running until the manual time reaches the library's minimum took up to
// 100 s a repetition. 40 reads of a 1920 x 1080 image give both sides' sums enough reads.
constexpr int kReadbackIterations = 40;

void BM_AsyncTextureReadbackFrameThread(benchmark::State& state) { AsyncTextureReadback(state, false); }
BENCHMARK(BM_AsyncTextureReadbackFrameThread)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kReadbackIterations);
// bench-goal: BM_AsyncTextureReadbackFrameThread vs_sync <= 0.2 unless software_renderer

// The same, the frame thread's time counted without the pack (its iteration time).
void BM_AsyncTextureReadbackFrameThreadPackExcluded(benchmark::State& state) { AsyncTextureReadback(state, true); }
BENCHMARK(BM_AsyncTextureReadbackFrameThreadPackExcluded)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kReadbackIterations);
// bench-goal: BM_AsyncTextureReadbackFrameThreadPackExcluded pack_excluded_vs_sync <= 0.2

void BM_SyncReadPixels(benchmark::State& state) {
    ReadbackScene s;
    if (!s.storage) {
        state.SkipWithError("no GL display");
        return;
    }
    SyncReader sync(s);
    for (auto _ : state)
        sync.Read(*s.backend);
}
BENCHMARK(BM_SyncReadPixels)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace yq::render
