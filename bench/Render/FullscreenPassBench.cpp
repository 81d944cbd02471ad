// Fullscreen passes: tonemapping, FXAA and a two-direction blur recorded by the
// front end and replayed by the GL back end, against the same three effects drawn
// directly with GL (goal: within 1.3x); GetFullscreenPipeline with unchanged
// 256 KiB texts against a plain compare of them; CPU time per frame while the
// environment bake runs. Needs a display: run under xvfb-run.

#include "Core/System/SDLPlatform.h"
#include "GLBenchRenderer.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/BuiltinShaderSources.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Scene/EnvironmentLighting.h"
#include "Render/Renderer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <string>

namespace yq::render {
namespace {

// Runs one chain of effects twice, once through a renderer context that records and replays frames
// and once as plain GL calls, with the same fragment texts, image size and parameters so that the
// two times can be compared. A second pair sets a pipeline lookup against a bare memcmp of equal
// texts, and the last benchmark times frames that keep an environment bake busy. Those that need
// GL build their own Context and stop with a skip message when it is not ready.
constexpr std::uint32_t kSize = 256;
constexpr const char* kVertex = "in vec2 v_position0;\nin vec2 v_texCoord0;\nout vec2 uv;\n"
                                "void main() { uv = v_texCoord0; gl_Position = vec4(v_position0, 0.0, 1.0); }\n";
constexpr const char* kTone = "precision highp float;\nin vec2 uv;\nout vec4 o;\nuniform sampler2D c_framebuffer;\n"
                              "uniform vec2 c_brith_cont;\nvoid main() { vec4 c = texture(c_framebuffer, uv);\n"
                              "  o = vec4(c.rgb * c_brith_cont.x + c_brith_cont.y, c.a); }\n";
// Compares green with the right-hand neighbour only. On the flat grey image the difference is 0,
// below the 0.166 threshold, so e is 0 and the pixel passes through, yet both texture reads are
// still paid for.
constexpr const char* kFxaa =
    "precision highp float;\nin vec2 uv;\nout vec4 o;\nuniform sampler2D c_framebuffer;\n"
    "uniform vec2 fxaaQualityRcpFrame;\nuniform float fxaaQualitySubpix;\nuniform float fxaaQualityEdgeThreshold;\n"
    "uniform float fxaaQualityEdgeThresholdMin;\nvoid main() {\n"
    "  vec4 c = texture(c_framebuffer, uv);\n"
    "  vec4 n = texture(c_framebuffer, uv + vec2(fxaaQualityRcpFrame.x, 0.0));\n"
    "  float e = step(fxaaQualityEdgeThreshold, abs(c.g - n.g)) * step(fxaaQualityEdgeThresholdMin, c.g);\n"
    "  o = mix(c, n, e * fxaaQualitySubpix); }\n";
// c_direction is in texels and is divided by the texture size: (1, 0) on a 256 wide image moves by
// 1/256 in uv. The weights add up to 1, so a flat image keeps its value.
constexpr const char* kBlur = "precision highp float;\nin vec2 uv;\nout vec4 o;\nuniform sampler2D c_renderbuffer;\n"
                              "uniform vec2 c_direction;\nvoid main() { vec2 d = c_direction / vec2(textureSize(c_renderbuffer, 0));\n"
                              "  o = 0.25 * texture(c_renderbuffer, uv - d) + 0.5 * texture(c_renderbuffer, uv) +\n"
                              "      0.25 * texture(c_renderbuffer, uv + d); }\n";

struct Context : bench::GLBenchRenderer {
    // Returns false without calling `work` when the frame cannot be opened; otherwise returns
    // whether it was published and replayed.
    bool Frame(const std::function<void()>& work) {
        if (!BeginFrame())
            return false;
        work();
        return EndFrame();
    }
    // Initialised after the base constructor has run, so it sees the final value of `gl`.
    const bool ready = gl != nullptr;
};

void BM_PassesRecordedAndReplayed(benchmark::State& state) {
    Context c;
    if (!c.ready) {
        state.SkipWithError("no GL display");
        return;
    }
    const std::vector<std::uint8_t> bytes(kSize * kSize * 4, 128);
    c.MakeTarget(kSize, bytes.data());
    // Each pass works on c.target, so MakeTarget has to come first. The numbers must stay equal to
    // the uniforms set in BM_PassesDirectGL, or the comparison loses its meaning.
    const auto passes = [&] {
        c.ctx.RunTonemappingPass(c.target, {kVertex, kTone}, 0.9f, 0.05f);
        c.ctx.RunFxaaPass(c.target, {kVertex, kFxaa}, 0.75f, 0.166f, 0.0833f);
        c.ctx.RunBlurPass(c.target, {kVertex, kBlur});
    };
    for (int i = 0; i < 30; ++i) // the pipelines are made while the first frames replay
        c.Frame(passes);
    for (auto _ : state) {
        if (!c.Frame(passes)) {
            state.SkipWithError("frame refused");
            return;
        }
        // Waits for the GPU, so that an iteration covers the drawing and not just the queuing of
        // commands.
        gl::glFinish();
    }
}
BENCHMARK(BM_PassesRecordedAndReplayed)->Unit(benchmark::kMicrosecond);

// The same three effects with bare GL: a program per effect, a scratch texture,
// a draw into it and a copy back after each pass.
GLuint Compile(const std::string& version, const char* vs, const char* fs) {
    const auto stage = [&](GLenum kind, const char* text) {
        const GLuint s = gl::glCreateShader(kind);
        // GL joins the two strings, so `version` must end in a newline to keep #version on a line
        // of its own. The null length array means that both are null-terminated.
        const char* parts[] = {version.c_str(), text};
        gl::glShaderSource(s, 2, parts, nullptr);
        gl::glCompileShader(s);
        return s;
    };
    const GLuint p = gl::glCreateProgram();
    const GLuint v = stage(GL_VERTEX_SHADER, vs), f = stage(GL_FRAGMENT_SHADER, fs);
    gl::glAttachShader(p, v);
    gl::glAttachShader(p, f);
    gl::glLinkProgram(p);
    // A shader that is still attached is only marked for deletion and goes away with the program.
    gl::glDeleteShader(v);
    gl::glDeleteShader(f);
    return p;
}

void BM_PassesDirectGL(benchmark::State& state) {
    Context c;
    if (!c.ready) {
        state.SkipWithError("no GL display");
        return;
    }
    const std::string version = "#version 330 core\n";
    // Same output as kVertex, but with fixed locations 0 and 1 to match the attribute pointers set
    // up below.
    constexpr const char* vertex =
        "layout(location = 0) in vec2 v_position0;\nlayout(location = 1) in vec2 v_texCoord0;\nout vec2 uv;\n"
        "void main() { uv = v_texCoord0; gl_Position = vec4(v_position0, 0.0, 1.0); }\n";
    const GLuint tone = Compile(version, vertex, kTone), fxaa = Compile(version, vertex, kFxaa),
                 blur = Compile(version, vertex, kBlur);
    GLuint tex[2], fbo[2], vao = 0, vbo = 0;
    gl::glGenTextures(2, tex);
    gl::glGenFramebuffers(2, fbo);
    std::vector<std::uint8_t> bytes(kSize * kSize * 4, 128);
    for (int i = 0; i < 2; ++i) {
        gl::glBindTexture(GL_TEXTURE_2D, tex[i]);
        gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        // The default minifying filter expects mipmaps; with level 0 alone the texture would be
        // incomplete and could not be sampled properly.
        gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl::glBindFramebuffer(GL_FRAMEBUFFER, fbo[i]);
        gl::glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex[i], 0);
    }
    // One oversized triangle, as x, y, u, v per vertex. It reaches 3 in clip space where uv
    // reaches 2, so at the visible edge x = 1 u is exactly 1 and the image is covered without a
    // diagonal seam.
    const float triangle[12] = {-1, -1, 0, 0, 3, -1, 2, 0, -1, 3, 0, 2};
    gl::glGenVertexArrays(1, &vao);
    gl::glBindVertexArray(vao);
    gl::glGenBuffers(1, &vbo);
    gl::glBindBuffer(GL_ARRAY_BUFFER, vbo);
    gl::glBufferData(GL_ARRAY_BUFFER, sizeof triangle, triangle, GL_STATIC_DRAW);
    gl::glEnableVertexAttribArray(0);
    gl::glEnableVertexAttribArray(1);
    // The pointers record the buffer bound at this moment, so vbo must already be bound. The
    // stride of 16 bytes is four floats, and uv starts after two of them, at byte 8.
    gl::glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    gl::glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
    gl::glViewport(0, 0, kSize, kSize);
    gl::glDisable(GL_BLEND);
    gl::glDisable(GL_DEPTH_TEST);
    // Draws from texture 0 into texture 1, then copies the result back, so each pass reads the
    // output of the one before and never samples the texture it is drawing to.
    const auto pass = [&](GLuint program, const std::function<void()>& uniforms) {
        gl::glBindFramebuffer(GL_FRAMEBUFFER, fbo[1]);
        gl::glUseProgram(program);
        // The sampler uniforms are never set and keep their default of 0, so the source has to be
        // on unit 0.
        gl::glActiveTexture(GL_TEXTURE0);
        gl::glBindTexture(GL_TEXTURE_2D, tex[0]);
        // glUniform calls act on the program in use, so this must follow glUseProgram.
        uniforms();
        gl::glDrawArrays(GL_TRIANGLES, 0, 3);
        gl::glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo[1]);
        gl::glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo[0]);
        gl::glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, kSize, kSize, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    };
    // Looked up by name on every pass, so the lookups are part of the measured time.
    const auto loc = [](GLuint p, const char* n) { return gl::glGetUniformLocation(p, n); };
    for (auto _ : state) {
        pass(tone, [&] { gl::glUniform2f(loc(tone, "c_brith_cont"), 0.9f, 0.05f); });
        pass(fxaa, [&] {
            gl::glUniform2f(loc(fxaa, "fxaaQualityRcpFrame"), 1.0f / kSize, 1.0f / kSize);
            gl::glUniform1f(loc(fxaa, "fxaaQualitySubpix"), 0.75f);
            gl::glUniform1f(loc(fxaa, "fxaaQualityEdgeThreshold"), 0.166f);
            gl::glUniform1f(loc(fxaa, "fxaaQualityEdgeThresholdMin"), 0.0833f);
        });
        // Horizontal first, then vertical on the result: two draws and two copies for the blur.
        pass(blur, [&] { gl::glUniform2f(loc(blur, "c_direction"), 1.0f, 0.0f); });
        pass(blur, [&] { gl::glUniform2f(loc(blur, "c_direction"), 0.0f, 1.0f); });
        gl::glFinish();
    }
    gl::glDeleteProgram(tone);
    gl::glDeleteProgram(fxaa);
    gl::glDeleteProgram(blur);
    gl::glDeleteBuffers(1, &vbo);
    gl::glDeleteVertexArrays(1, &vao);
    gl::glDeleteFramebuffers(2, fbo);
    gl::glDeleteTextures(2, tex);
}
BENCHMARK(BM_PassesDirectGL)->Unit(benchmark::kMicrosecond);

// Unchanged 128 + 128 KiB texts held elsewhere than the slot's copies.
struct Texts {
    // Two Texts objects hold equal characters at different addresses, so comparing pointers cannot
    // settle the match.
    std::string vertex = std::string(128 * 1024, 'v');
    std::string fragment = std::string(128 * 1024, 'f');
};

void BM_GetFullscreenPipelineUnchanged(benchmark::State& state) {
    PreRender ctx;
    Texts stored, given;
    // Stores the texts before timing, so each lookup in the loop is given contents equal to those
    // already set.
    ctx.SetFullscreenPipelineSources(FullscreenPassKind::Fxaa, stored.vertex, stored.fragment);
    for (auto _ : state)
        benchmark::DoNotOptimize(&ctx.GetFullscreenPipeline(FullscreenPassKind::Fxaa, given.vertex, given.fragment));
}
BENCHMARK(BM_GetFullscreenPipelineUnchanged)->Unit(benchmark::kMicrosecond);

void BM_MemcmpTexts(benchmark::State& state) {
    Texts stored, given;
    for (auto _ : state) {
        // Equal texts give memcmp no early way out, so all 256 KiB are compared in each iteration.
        benchmark::DoNotOptimize(std::memcmp(stored.vertex.data(), given.vertex.data(), stored.vertex.size()));
        benchmark::DoNotOptimize(std::memcmp(stored.fragment.data(), given.fragment.data(), stored.fragment.size()));
    }
}
BENCHMARK(BM_MemcmpTexts)->Unit(benchmark::kMicrosecond);

// A frame of the sky pass's update while a bake runs (a new bake starts whenever
// one is published, so every measured frame bakes).
void BM_FrameWhileBaking(benchmark::State& state) {
    Context c;
    if (!c.ready) {
        state.SkipWithError("no GL display");
        return;
    }
    // The bake shaders ship in the source tree's Data folder.
    const std::string file = __FILE__;
    // Cuts the path at the last "bench/": /src/bench/Render/X.cpp gives /src/Data. A relative
    // __FILE__ gives a relative folder, which then depends on the working directory.
    AssetShaderLoader loader{{file.substr(0, file.rfind("bench/")) + "Data"}};
    // Declared after the context and the loader it is given, so it is destroyed before both.
    EnvironmentLighting lighting(3, c.ctx, loader);
    TextureDesc t{TextureType::TextureCube, PixelFormat::RGBA8888};
    t.usageBits = 6;
    t.width = t.height = 64;
    t.depth = 1;
    t.layers = 6;
    t.mipLevels = 1;
    // Six faces of 64 x 64 pixels at 4 bytes each, 98,304 bytes.
    std::vector<std::uint8_t> bytes(64 * 64 * 4 * 6, 90);
    // Kept in c.handles, which the base destructor clears before it drops the renderer.
    c.handles.push_back(c.gl->CreateTexture(t, bytes.data(), false, "sky"));
    if (!lighting.SetSkyLightProbe(c.handles.back())) {
        state.SkipWithError("no bake");
        return;
    }
    std::int64_t bakes = 0;
    for (auto _ : state) {
        // No glFinish here, unlike the pass benchmarks, so the loop does not explicitly wait for
        // the GPU.
        c.Frame([&] { lighting.Update(); });
        // An environment handle that is not valid after the update is taken as the end of a bake:
        // it is counted and the same probe is set again, giving the next frame work to do.
        if (!lighting.skyBox->environment.IsValid()) {
            ++bakes;
            lighting.SetSkyLightProbe(c.handles.back());
        }
    }
    state.counters["bakes"] = double(bakes);
}
// A fixed 200 frames keeps the "bakes" counter comparable between runs.
BENCHMARK(BM_FrameWhileBaking)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace
} // namespace yq::render
