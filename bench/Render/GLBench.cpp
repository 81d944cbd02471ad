// The OpenGL back end's present loop against a bare SDL clear-and-swap loop on
// the same kind of window (goal: within 1.1x; needs a display, run under
// xvfb-run), and the state cache on a redundant-state workload (GL calls issued
// per cache call).

#include "Core/System/SDLPlatform.h"
#include "Render/Backend/OpenGL/BackendGL.h"

#include <benchmark/benchmark.h>

namespace yq::render {
namespace {

// Owns a hidden SDL window for the two present loops, which differ in whether the back end or bare
// GL clears and swaps it. Both turn vertical sync off and skip when the window could not be made.
// The state cache benchmark needs neither window nor context, because it replaces the GL entry
// points with functions that count.
struct Window {
    Window() {
        // When this or the window creation fails, `window` stays null, which is what the
        // benchmarks test.
        if (!sdl::Init(sdl::INIT_VIDEO))
            return;
        window = sdl::CreateWindow("bench", 256, 256, sdl::WINDOW_OPENGL | sdl::WINDOW_HIDDEN);
    }
    ~Window() {
        if (window)
            sdl::DestroyWindow(window);
        sdl::QuitSubSystem(sdl::INIT_VIDEO);
    }
    sdl::Window* window = nullptr;
};

void BM_GLBackendPresentLoop(benchmark::State& state) {
    Window w;
    if (!w.window) {
        state.SkipWithError("no display");
        return;
    }
    BackendParams params;
    params.type = BackendType::GL;
    params.windowObject = w.window;
    // With vertical sync on, the loop would measure the display's refresh rate.
    params.options.vsyncMode = VSyncMode::Disabled;
    // Declared after the window, so the back end is destroyed while its window still exists.
    std::unique_ptr<Backend> backend = CreateBackend(params);
    if (!backend) {
        state.SkipWithError("no GL back end");
        return;
    }
    for (auto _ : state) {
        backend->SubmitFrame(SubmittedFrame{});
        backend->Present();
    }
    backend->Finish(0);
}
BENCHMARK(BM_GLBackendPresentLoop)->Unit(benchmark::kMicrosecond);

void BM_BareSDLClearSwapLoop(benchmark::State& state) {
    Window w;
    if (!w.window) {
        state.SkipWithError("no display");
        return;
    }
    sdl::GLContext context = sdl::GL_CreateContext(w.window, sdl::GLContextRequest{});
    // Needs the context that was just created to be current, and must succeed before the first
    // gl:: call below.
    if (!context || !LoadCoreFunctions([](const char* n) { return sdl::GL_GetProcAddress(n); })) {
        state.SkipWithError("no GL context");
        return;
    }
    sdl::GL_SetSwapInterval(0);
    for (auto _ : state) {
        gl::glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        sdl::GL_SwapWindow(w.window);
    }
    // Lets queued work complete before the context is released and destroyed.
    gl::glFinish();
    sdl::GL_MakeCurrent(w.window, nullptr);
    sdl::GL_DestroyContext(context);
}
BENCHMARK(BM_BareSDLClearSwapLoop)->Unit(benchmark::kMicrosecond);

// A global, because GL entry points are plain function pointers and have no place for a counter
// argument.
std::uint64_t glCalls = 0;
void GLAPIENTRY CountUseProgram(GLuint) { ++glCalls; }
void GLAPIENTRY CountBindTexture(GLenum, GLuint) { ++glCalls; }
void GLAPIENTRY CountActiveTexture(GLenum) { ++glCalls; }
void GLAPIENTRY CountBindBuffer(GLenum, GLuint) { ++glCalls; }
void GLAPIENTRY CountAny() { ++glCalls; }

// A draw-path pattern where most state repeats: one program, two textures and a
// buffer per draw, with a change every eighth draw.
void BM_StateCacheRedundantWorkload(benchmark::State& state) {
    ResetGLEntryPoints();
    gl::glUseProgram = &CountUseProgram;
    gl::glBindTexture = &CountBindTexture;
    gl::glActiveTexture = &CountActiveTexture;
    gl::glBindBuffer = &CountBindBuffer;
    StateCacheGL cache;
    cache.SetEnabled(state.range(0) != 0);
    // Only the calls under test are measured; ResetToCaps pushes through no-ops.
#define YQ_NOOP(name) gl::name = reinterpret_cast<decltype(gl::name)>(&CountAny);
    YQ_NOOP(glPixelStorei) YQ_NOOP(glEnable) YQ_NOOP(glDisable) YQ_NOOP(glPolygonOffset) YQ_NOOP(glPolygonMode)
    YQ_NOOP(glCullFace) YQ_NOOP(glFrontFace) YQ_NOOP(glLineWidth) YQ_NOOP(glColorMask) YQ_NOOP(glBlendFuncSeparate)
    YQ_NOOP(glBlendEquationSeparate) YQ_NOOP(glBlendColor) YQ_NOOP(glStencilOpSeparate) YQ_NOOP(glStencilFuncSeparate)
    YQ_NOOP(glStencilMaskSeparate) YQ_NOOP(glDepthMask) YQ_NOOP(glDepthFunc) YQ_NOOP(glClearColor)
    YQ_NOOP(glClearDepth) YQ_NOOP(glClearStencil) YQ_NOOP(glBindBufferRange) YQ_NOOP(glBindFramebuffer)
    YQ_NOOP(glBindSampler) YQ_NOOP(glEnableVertexAttribArray) YQ_NOOP(glDisableVertexAttribArray)
    YQ_NOOP(glVertexAttribDivisor) YQ_NOOP(glVertexAttribPointer)
#undef YQ_NOOP
    cache.ResetToCaps(StateCacheLimits{16, 16, 0, 16}, false);
    // ResetToCaps goes through the counting stubs too, so the count is cleared after it and before
    // the loop.
    glCalls = 0;
    std::uint64_t cacheCalls = 0;
    std::uint32_t draw = 0;
    for (auto _ : state) {
        // Draws 8, 16 and so on use variant 2 and the draw after each goes back to 1, so program
        // and unit 0 texture change twice in eight draws. If repeats are dropped, that is 4
        // necessary GL calls for 32 cache calls, or 0.125, leaving glActiveTexture aside.
        const GLuint variant = (++draw % 8 == 0) ? 2 : 1;
        cache.UseProgram(variant);
        cache.BindTextureUnit(0, 2, 10 * variant);
        // This texture and the buffer below are the same in every draw, so after the first one
        // they are pure repeats.
        cache.BindTextureUnit(1, 2, 11);
        cache.BindBuffer(3, 20);
        cacheCalls += 4;
    }
    // The fallback to 1 avoids dividing by zero if the loop body never ran.
    state.counters["gl_calls_per_cache_call"] = double(glCalls) / double(cacheCalls ? cacheCalls : 1);
    // The entry points are global, so the counting stubs must not stay in place for whatever runs
    // next.
    ResetGLEntryPoints();
}
// 1 runs with the cache enabled, 0 with it disabled as the baseline.
BENCHMARK(BM_StateCacheRedundantWorkload)->Arg(1)->Arg(0);

} // namespace
} // namespace yq::render
