// Frames of 1,000, 10,000 and 50,000 recorded draws published to and replayed by
// the GL back end (validation, preparation, constant upload and the operation
// loop), against issuing the same draws directly through draw submission (goal:
// within 1.3x); 10,000 material draws recorded through the constant provider's
// binding plans and replayed, against the same direct draws (goal: within 2x);
// and asynchronous against synchronous readback. Needs a display: run under
// xvfb-run.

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

#include <array>
#include <cstring>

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
        auto* p = static_cast<PipelineStorageGL*>(backend->GetPipelineStorage(pipeline));
        ready = p && p->GetProgram() && p->GetProgram()->blocks.size() == 1 && vertexBuffer.IsValid();
        if (ready)
            bindPoint = p->GetProgram()->blocks[0].bindingPoint;
    }
    ~Scene() {
        recorder.Shutdown();
    }
    // Records n draws sharing one constant block into frame `number`.
    bool Record(std::uint64_t number, std::size_t n) {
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
        if (f.draws.size() < n)
            f.draws.resize(n);
        f.operations.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            DrawRecord& d = f.draws[i];
            d.pipeline = block.key;
            d.target = targetId;
            d.streamCount = 1;
            d.streams[0].buffer = vb;
            d.streams[0].stride = 8;
            d.streams[0].attributeCount = 1;
            d.streams[0].attributes[0] = {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0,
                                          false};
            d.ranges.assign(1, DrawRange{0, 3, 0, 0, 0});
            d.viewport = DrawViewport{0, 0, 64, 64};
            d.constantBlocks.assign(1, block);
            FrameOperation op;
            op.kind = std::uint32_t(FrameOperationKind::Draw);
            op.tableIndex = std::uint32_t(i);
            f.operations.push_back(op);
        }
        f.drawCount = n;
        return true;
    }

    // Publishes and replays the recorded frame; the GPU's finish is not timed.
    bool Replay(benchmark::State& state, std::uint64_t number) {
        if (!recorder.PublishFrame(*backend) || !recorder.Apply(*backend, number, 1)) {
            state.SkipWithError("frame not replayed");
            return false;
        }
        state.PauseTiming();
        backend->Finish(0);
        state.ResumeTiming();
        return true;
    }

    // n draws straight through the back end, with the same work per draw as the
    // replay: viewport, program, constant range, draw. The seconds the draws took (the
    // GPU's finish after them not counted); negative when a draw was refused.
    double DrawDirect(std::size_t n) {
        if (!directConstants) {
            const float tint[4] = {0, 1, 0, 1};
            const ResourceHandle constants = Keep(backend->CreateBuffer(
                BufferDesc{GfxIBufferType::Constant, ResourceUsage::Dynamic, kBufferUsageUniformBit, 256, 0}, tint,
                "constants"));
            directConstants = static_cast<BufferStorageGL*>(backend->GetBufferStorage(constants));
        }
        auto* p = static_cast<PipelineStorageGL*>(backend->GetPipelineStorage(pipeline));
        auto* t = static_cast<RenderTargetStorageGL*>(backend->GetRenderTargetStorage(target));
        const VertexElement position{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false};
        const VertexStreamBinding stream{vertexBuffer.GetId(), vertexBuffer.GetKey(), 3, 0, &position, 1, 8, 0, false};
        const VertexStreamBinding* streams[] = {&stream};
        const DrawRange range{0, 3, 0, 0, 0};
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < n; ++i) {
            backend->SetViewportScissor(RectI{0, 0, 64, 64}, false, RectI{}, false);
            backend->GetStateCache().UseProgram(p->GetProgram()->glName);
            backend->GetStateCache().BindBufferRange(0, bindPoint, directConstants->GetGLName(), 0, 16);
            if (!backend->Draw(p, t, nullptr, streams, 1, &range, 1))
                return -1;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        backend->Finish(0);
        return seconds;
    }

    ResourceHandle target, pipeline, vertexBuffer;
    BufferStorageGL* directConstants = nullptr;
    std::uint32_t bindPoint = 0;
    bool ready = false;
    FrameRecorder recorder;
};

// The counter "vs_direct" is the replay's time over drawing the same draws straight
// through the back end in the same run (goal: 1.3).
void BM_PublishAndReplayDraws(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Scene s;
    if (!s.ready) {
        state.SkipWithError("no GL display");
        return;
    }
    const auto n = std::size_t(state.range(0));
    std::uint64_t frame = 1;
    double replaying = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!s.Record(frame, n)) {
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
        state.ResumeTiming();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
    // As many rounds of direct draws, timed the same way.
    double direct = 0;
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
        const double seconds = s.DrawDirect(n);
        if (seconds < 0)
            return;
        direct += seconds;
    }
    if (direct > 0)
        state.counters["vs_direct"] = replaying / direct;
}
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
    material.properties["u_tint"] = TVector4<float>(0, 1, 0, 1);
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
    for (auto _ : state) {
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
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}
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
        gl::glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        gl::glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                   static_cast<TextureStorageGL*>(s.storage)->GetGLName(), 0);
    }
    ~SyncReader() {
        gl::glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        gl::glDeleteFramebuffers(1, &framebuffer);
    }
    void Read() {
        gl::glReadPixels(0, 0, 1920, 1080, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    GLuint framebuffer = 0;
    std::vector<std::uint8_t> out;
};

// The frame thread's time only: the request, one poll a frame until the result is
// there, and the take. The GPU's work and the copy out a poll hands over run while
// the frame thread goes on (here: while the clock is stopped). The counter "vs_sync"
// is that time over a blocking glReadPixels of the same image in the same run.
void BM_AsyncTextureReadbackFrameThread(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    ReadbackScene s;
    if (!s.storage) {
        state.SkipWithError("no GL display");
        return;
    }
    double charged = 0;
    for (auto _ : state) {
        double frameThread = 0;
        auto t0 = Clock::now();
        const std::uint64_t ticket = s.backend->ReadTextureAsync(s.storage);
        frameThread += std::chrono::duration<double>(Clock::now() - t0).count();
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
        state.SetIterationTime(frameThread);
        charged += frameThread;
    }
    SyncReader sync(s);
    sync.Read();
    const auto t0 = Clock::now();
    constexpr int kSyncReads = 5;
    for (int i = 0; i < kSyncReads; ++i)
        sync.Read();
    const double blocking = std::chrono::duration<double>(Clock::now() - t0).count() / kSyncReads;
    if (state.iterations() > 0 && blocking > 0)
        state.counters["vs_sync"] = charged / double(state.iterations()) / blocking;
}
BENCHMARK(BM_AsyncTextureReadbackFrameThread)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_SyncReadPixels(benchmark::State& state) {
    ReadbackScene s;
    if (!s.storage) {
        state.SkipWithError("no GL display");
        return;
    }
    SyncReader sync(s);
    for (auto _ : state)
        sync.Read();
}
BENCHMARK(BM_SyncReadPixels)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace yq::render
