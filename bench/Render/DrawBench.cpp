// Draw submission on the OpenGL back end (needs a display, run under xvfb-run):
// 10,000 draws of one pipeline and of two alternating pipelines, with the GL
// calls each draw issues; index-buffer writes through the back end (range and
// index checks included) against bare glBufferSubData calls of the same bytes,
// interleaved per iteration (goal: at least 0.8x), into a buffer the GPU is done with
// and into one it still draws from.

#include "GLBenchBackend.h"

#include "Core/System/SDLPlatform.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/StorageGL.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <vector>

namespace yq::render {
namespace {

// Counts the GL calls the draw path may make.
struct GLCallCount {
    static inline std::uint64_t calls = 0;
    static inline PFNGLUSEPROGRAMPROC useProgram = nullptr;
    static inline PFNGLBINDBUFFERPROC bindBuffer = nullptr;
    static inline PFNGLVERTEXATTRIBPOINTERPROC attribPointer = nullptr;
    static inline PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
    static inline decltype(gl::glDrawElements) drawElements = nullptr;
    GLCallCount() {
        useProgram = std::exchange(gl::glUseProgram, [](GLuint p) { ++calls, useProgram(p); });
        bindBuffer = std::exchange(gl::glBindBuffer, [](GLenum t, GLuint b) { ++calls, bindBuffer(t, b); });
        attribPointer = std::exchange(gl::glVertexAttribPointer,
                                      [](GLuint i, GLint s, GLenum t, GLboolean n, GLsizei st, const void* p) {
                                          ++calls, attribPointer(i, s, t, n, st, p);
                                      });
        bindFramebuffer = std::exchange(gl::glBindFramebuffer, [](GLenum t, GLuint f) { ++calls, bindFramebuffer(t, f); });
        drawElements = std::exchange(gl::glDrawElements, [](GLenum m, GLsizei c, GLenum t, const void* o) {
            ++calls, drawElements(m, c, t, o);
        });
    }
    ~GLCallCount() {
        gl::glUseProgram = useProgram;
        gl::glBindBuffer = bindBuffer;
        gl::glVertexAttribPointer = attribPointer;
        gl::glBindFramebuffer = bindFramebuffer;
        gl::glDrawElements = drawElements;
    }
};

struct Scene : bench::GLBenchBackend {
    static GraphicsOptions Options() {
        GraphicsOptions o;
        o.stateCache = true;
        return o;
    }
    Scene() : GLBenchBackend(Options()) {
        if (!backend)
            return;
        const std::string_view vsText = "in vec2 v_position0;\nvoid main() { gl_Position = vec4(v_position0, 0, 1); }\n";
        const std::string_view fsText = "out vec4 c;\nvoid main() { c = vec4(1.0); }\n";
        vs = backend->CreateShader(ShaderType::Vertex, vsText.data(), vsText.size(), "vs");
        fs = backend->CreateShader(ShaderType::Fragment, fsText.data(), fsText.size(), "fs");
        for (int i = 0; i < 2; ++i) {
            PipelineDesc desc;
            desc.shaderIds[0] = vs.GetId();
            desc.shaderIds[1] = fs.GetId();
            desc.rasterizer.cullMode = i == 0 ? CullMode::None : CullMode::Back;
            const std::array<ResourceHandle, 5> shaders{vs, fs, {}, {}, {}};
            pipelineHandles[i] = backend->CreatePipeline(desc, shaders, {}, "bench");
            pipelines[i] = static_cast<PipelineGL*>(backend->GetPipelineStorage(pipelineHandles[i]));
        }
        const float vertices[] = {-1, -1, 1, -1, -1, 1};
        const std::uint16_t indices[] = {0, 1, 2};
        vb = backend->CreateBuffer({GfxIBufferType::Vertex, ResourceUsage::Static, kBufferUsageVertexBit, 24, 0},
                                   vertices, "vb");
        ib = backend->CreateBuffer({GfxIBufferType::Index, ResourceUsage::Static, kBufferUsageIndexBit, 6, 0}, indices,
                                   "ib");
        stream = {vb.GetId(), vb.GetKey(), 3, 0, &position, 1, 8, 0, false};
        indexStream = {ib.GetId(), ib.GetKey(), 3, 0, &index, 1, 2, 0, false};
    }
    ~Scene() {
        vs = fs = vb = ib = {};
        pipelineHandles = {};
    }
    bool Ready() const { return pipelines[0] && pipelines[1]; }

    ResourceHandle vs, fs, vb, ib;
    std::array<ResourceHandle, 2> pipelineHandles;
    std::array<PipelineGL*, 2> pipelines{};
    VertexElement position{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false};
    VertexElement index{GfxVertexComponent::Index, GfxVertexComponentFormat::UInt16, 0, false};
    VertexStreamBinding stream, indexStream;
};

void RunDraws(benchmark::State& state, bool alternate) {
    Scene s;
    if (!s.Ready()) {
        state.SkipWithError("no GL back end");
        return;
    }
    const VertexStreamBinding* streams[] = {&s.stream};
    const DrawRange range{0, 3, 0, 0, 0};
    constexpr int kDraws = 10000;
    GLCallCount count;
    GLCallCount::calls = 0;
    for (auto _ : state) {
        for (int i = 0; i < kDraws; ++i)
            s.backend->Draw(s.pipelines[alternate ? i & 1 : 0], nullptr, &s.indexStream, streams, 1, &range, 1);
        gl::glFinish();
    }
    const double draws = double(state.iterations()) * kDraws;
    state.counters["ns/draw"] = benchmark::Counter(draws, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["GL calls/draw"] = double(GLCallCount::calls) / draws;
}

void BM_DrawsOnePipeline(benchmark::State& state) { RunDraws(state, false); }
void BM_DrawsAlternatingPipelines(benchmark::State& state) { RunDraws(state, true); }
BENCHMARK(BM_DrawsOnePipeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawsAlternatingPipelines)->Unit(benchmark::kMillisecond);

constexpr std::int64_t kUploadBytes = 64 * 1024;

void BM_IndexUploadThroughBackend(benchmark::State& state) {
    Scene s;
    if (!s.backend) {
        state.SkipWithError("no GL back end");
        return;
    }
    const ResourceHandle h = s.backend->CreateBuffer(
        {GfxIBufferType::Index, ResourceUsage::Dynamic, kBufferUsageIndexBit, kUploadBytes, 0}, nullptr, "upload");
    BufferBase* buffer = s.backend->GetBufferStorage(h);
    std::vector<std::uint16_t> data(kUploadBytes / 2);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint16_t(i % 3);
    // The buffer is drawn from once with 16-bit indices before the writes, as a
    // frame's index buffer is: its writes then keep the bounds that draws of that
    // index size are checked against.
    if (!s.Ready() || !s.backend->WriteBuffer(buffer, 0, data.data(), kUploadBytes, 0)) {
        state.SkipWithError("no index buffer");
        return;
    }
    {
        const VertexStreamBinding* streams[] = {&s.stream};
        const VertexStreamBinding indices{h.GetId(), h.GetKey(), std::uint32_t(data.size()), 0, &s.index, 1, 2, 0,
                                          false};
        const DrawRange all{0, std::uint32_t(data.size()), 0, 0, 0};
        if (!s.backend->Draw(s.pipelines[0], nullptr, &indices, streams, 1, &all, 1)) {
            state.SkipWithError("draw from the index buffer refused");
            return;
        }
        gl::glFinish();
    }
    // The same writes as bare glBufferSubData calls into a buffer of the same size and
    // usage, interleaved with the back end's in every iteration so that a stall of the
    // machine slows both sides alike: "vs_bare" is the share of their speed the back
    // end's writes reach.
    GLuint name = 0;
    gl::glGenBuffers(1, &name);
    s.backend->GetStateCache().BindBuffer(kBufferSlotCopyWrite, name);
    gl::glBufferData(GL_COPY_WRITE_BUFFER, kUploadBytes, nullptr, GL_DYNAMIC_DRAW);
    using Clock = std::chrono::steady_clock;
    constexpr int kWritesPerSide = 8;
    double through = 0, bare = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kWritesPerSide; ++i)
            benchmark::DoNotOptimize(s.backend->WriteBuffer(buffer, 0, data.data(), kUploadBytes, 0));
        const auto t1 = Clock::now();
        state.PauseTiming();
        // Both sides bind their buffer once per round (through the state cache, so that
        // the back end's next round binds its own again), as a caller writing several
        // times would.
        const auto t2 = Clock::now();
        s.backend->GetStateCache().BindBuffer(kBufferSlotCopyWrite, name);
        for (int i = 0; i < kWritesPerSide; ++i)
            gl::glBufferSubData(GL_COPY_WRITE_BUFFER, 0, kUploadBytes, data.data());
        const auto t3 = Clock::now();
        state.ResumeTiming();
        through += std::chrono::duration<double>(t1 - t0).count();
        bare += std::chrono::duration<double>(t3 - t2).count();
    }
    gl::glFinish();
    gl::glDeleteBuffers(1, &name);
    s.backend->GetStateCache().ForgetBuffer(name);
    state.SetBytesProcessed(state.iterations() * kWritesPerSide * kUploadBytes);
    state.counters["vs_bare"] = through > 0 ? bare / through : 0;
}
// bench-goal: BM_IndexUploadThroughBackend vs_bare >= 0.8
BENCHMARK(BM_IndexUploadThroughBackend);

// The same writes when the GPU still has the buffer: just before each side's writes its
// buffer is drawn from (untimed, no finish), so the back end's first write of the round
// meets the fence after that draw not yet signalled and goes through the driver, as a
// frame's index buffer rewritten while the last frame's draws run does. The bare side's
// buffer is drawn from the same way (bare glDrawElements under the back end's vertex
// state), so both sides write into a buffer in use. "vs_bare" as above; "deferred" is
// the share of the back end's writes that met an unsignalled fence.
void BM_IndexUploadFencePending(benchmark::State& state) {
    Scene s;
    if (!s.backend) {
        state.SkipWithError("no GL back end");
        return;
    }
    const ResourceHandle h = s.backend->CreateBuffer(
        {GfxIBufferType::Index, ResourceUsage::Dynamic, kBufferUsageIndexBit, kUploadBytes, 0}, nullptr, "upload");
    BufferBase* buffer = s.backend->GetBufferStorage(h);
    std::vector<std::uint16_t> data(kUploadBytes / 2);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint16_t(i % 3);
    if (!s.Ready() || !s.backend->WriteBuffer(buffer, 0, data.data(), kUploadBytes, 0)) {
        state.SkipWithError("no index buffer");
        return;
    }
    const VertexStreamBinding* streams[] = {&s.stream};
    const VertexStreamBinding indices{h.GetId(), h.GetKey(), std::uint32_t(data.size()), 0, &s.index, 1, 2, 0, false};
    // One triangle from the buffer's first indices: the buffer is in use while the draw
    // is queued, and the draw is short enough that the GPU's time does not decide either
    // side's figure (a full-buffer draw made the writes wait for it, 0.14-10.8 a run).
    const DrawRange all{0, 3, 0, 0, 0};
    const GLuint ownName = static_cast<BufferGL*>(buffer)->GetGLName();
    GLuint name = 0;
    gl::glGenBuffers(1, &name);
    s.backend->GetStateCache().BindBuffer(kBufferSlotCopyWrite, name);
    gl::glBufferData(GL_COPY_WRITE_BUFFER, kUploadBytes, data.data(), GL_DYNAMIC_DRAW);
    gl::glFinish();
    using Clock = std::chrono::steady_clock;
    constexpr int kWritesPerSide = 8;
    const DrawStatisticsGL& stats = s.backend->GetDrawStatistics();
    const std::uint64_t deferredBefore = stats.mappedBufferWritesDeferred, inPlaceBefore = stats.mappedBufferWrites;
    double through = 0, bare = 0;
    for (auto _ : state) {
        // Each side's buffer is drawn from just before its own writes, with nothing else
        // queued (the queue emptied untimed between the sides), so that neither side
        // waits for the other's draw.
        state.PauseTiming();
        if (!s.backend->Draw(s.pipelines[0], nullptr, &indices, streams, 1, &all, 1)) {
            state.SkipWithError("draw from the index buffer refused");
            break;
        }
        gl::glFlush();
        state.ResumeTiming();
        const auto t0 = Clock::now();
        for (int i = 0; i < kWritesPerSide; ++i)
            benchmark::DoNotOptimize(s.backend->WriteBuffer(buffer, 0, data.data(), kUploadBytes, 0));
        const auto t1 = Clock::now();
        state.PauseTiming();
        gl::glFinish();
        // The back end's draw left its vertex state bound: the bare buffer is drawn from
        // under it, and the element binding the state cache knows is put back.
        gl::glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
        gl::glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr);
        gl::glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ownName);
        gl::glFlush();
        const auto t2 = Clock::now();
        s.backend->GetStateCache().BindBuffer(kBufferSlotCopyWrite, name);
        for (int i = 0; i < kWritesPerSide; ++i)
            gl::glBufferSubData(GL_COPY_WRITE_BUFFER, 0, kUploadBytes, data.data());
        const auto t3 = Clock::now();
        gl::glFinish();
        state.ResumeTiming();
        through += std::chrono::duration<double>(t1 - t0).count();
        bare += std::chrono::duration<double>(t3 - t2).count();
    }
    const double deferred = double(stats.mappedBufferWritesDeferred - deferredBefore);
    const double inPlace = double(stats.mappedBufferWrites - inPlaceBefore);
    gl::glFinish();
    gl::glDeleteBuffers(1, &name);
    s.backend->GetStateCache().ForgetBuffer(name);
    state.SetBytesProcessed(state.iterations() * kWritesPerSide * kUploadBytes);
    state.counters["vs_bare"] = through > 0 ? bare / through : 0;
    state.counters["deferred"] = deferred + inPlace > 0 ? deferred / (deferred + inPlace) : 0;
}
// bench-goal: BM_IndexUploadFencePending vs_bare >= 0.8
// A set number of rounds: each round's draws and finish are untimed and cost far more
// than its writes, which alone would set the count.
BENCHMARK(BM_IndexUploadFencePending)->Iterations(48);

void BM_BareBufferSubData(benchmark::State& state) {
    Scene s;
    if (!s.backend) {
        state.SkipWithError("no GL back end");
        return;
    }
    GLuint name = 0;
    gl::glGenBuffers(1, &name);
    gl::glBindBuffer(GL_COPY_WRITE_BUFFER, name);
    gl::glBufferData(GL_COPY_WRITE_BUFFER, kUploadBytes, nullptr, GL_DYNAMIC_DRAW);
    std::vector<std::uint16_t> data(kUploadBytes / 2, 7);
    for (auto _ : state)
        gl::glBufferSubData(GL_COPY_WRITE_BUFFER, 0, kUploadBytes, data.data());
    gl::glFinish();
    gl::glDeleteBuffers(1, &name);
    s.backend->GetStateCache().ForgetBuffer(name);
    state.SetBytesProcessed(state.iterations() * kUploadBytes);
}
BENCHMARK(BM_BareBufferSubData);

} // namespace
} // namespace yq::render
