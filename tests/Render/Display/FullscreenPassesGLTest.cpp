// Fullscreen passes recorded by the front end and replayed by the GL back end on a
// real context (xvfb-run, Mesa): an 8x8 picture goes through tonemapping, FXAA,
// blur, depth of field, SSAO with fog, outline and god rays with small pass
// shaders of the test, and the pixels read back match what the test computes for
// those shaders on the CPU.

#include "Core/File/LogCapture.h"
#include "Core/System/SDLPlatform.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/FrameReplayGL.h"
#include "Render/Backend/OpenGL/StorageGL.h"
#include "Render/PreRender/PreRender.h"
#include "Render/Renderer.h"

#include "support/GLTestWindow.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>

namespace yq::render {
namespace {

// A view with only its viewport set (the passes read nothing else of it).
ViewRecord ViewAt(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    ViewRecord v;
    v.viewport[0] = x;
    v.viewport[1] = y;
    v.viewport[2] = width;
    v.viewport[3] = height;
    return v;
}

using Pixel = std::array<int, 4>;
// Coordinates run from 0 to 7, so the largest colour value, 30 * 7 = 210, fits a byte. One texel
// is 1/8 of the picture, so a shader that writes the texel size times 4 writes 0.5, which reads
// back as 128.
constexpr std::uint32_t kSize = 8;

// Positions pass straight through, so the quad a pass draws must already be in clip space. The uv
// output serves the inputs that are sampled only to keep them in use; expected values come from
// texelFetch at P() or from uniforms.
constexpr std::string_view kVertex =
    "in vec2 v_position0;\nin vec2 v_texCoord0;\nout vec2 uv;\n"
    "void main() { uv = v_texCoord0; gl_Position = vec4(v_position0, 0.0, 1.0); }\n";
// Every pass reads its inputs by texel so the expected values stay exact.
constexpr std::string_view kHeader = "precision highp float;\nin vec2 uv;\nout vec4 o_color;\n"
                                     "ivec2 P() { return ivec2(gl_FragCoord.xy); }\n";

// The body comes after kHeader, so it may use uv, o_color and P() but must not declare them again;
// it adds its own uniforms and main.
std::string Fragment(std::string_view body) { return std::string(kHeader) + std::string(body); }

// The source picture: texel (x, y) = (30x, 30y, 10(x + y), 255).
Pixel SourcePixel(int x, int y) { return {30 * x, 30 * y, 10 * (x + y), 255}; }

// Clamps and rounds as storing into an 8-bit normalised channel does: 0.375 gives 95.625 and so
// 96, and anything above 1 gives 255. Ties go away from zero, so 0.5 gives 127.5 and so 128.
int Round8(double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// Fixture for the passes: SceneTarget makes a picture, Run warms a pass up and then records it
// once on that picture between Open and Close, and ExpectPixels reads the result back.
class FullscreenPassesGLTest : public ::testing::Test, protected yq::test::GLRendererWindow {
protected:
    void SetUp() override {
        // A skip or a fatal failure inside OpenRenderer returns from that helper alone, so the
        // state is checked here before ctx.backend is used.
        OpenRenderer("fullscreen passes", ctx);
        if (IsSkipped() || HasFatalFailure())
            return;
        gl = static_cast<BackendGL*>(ctx.backend);
        ASSERT_NE(gl->EnableFrameReplay(), nullptr);
        // The view is 64x48 while the targets are 8x8. The expected texel sizes are 1/8, so a pass
        // that took its size from the view would fail the comparison.
        ctx.CurrentViews().assign(1, ViewAt(0, 0, 64, 48));
    }
    void TearDown() override {
        // GoogleTest calls this even after SetUp skipped or failed, so it does not touch gl. Views
        // and handles are dropped before CloseRenderer, while the window is still there.
        ctx.Shutdown();
        ctx.frameRecorder.Shutdown();
        views.clear();
        handles.clear();
        CloseRenderer(ctx);
    }
    ResourceHandle Keep(ResourceHandle h) {
        // The copy stays in the list until TearDown, so callers can let their own handle go out of
        // scope.
        handles.push_back(h);
        return h;
    }
    ResourceHandle Texture(TextureType type, PixelFormat format, std::uint32_t layers, const void* data,
                           std::uint32_t usage = 23) {
        // Data must be tightly packed: 8 * 8 * 4 = 256 bytes for each RGBA8888 layer, and six
        // layers in a row for a cube.
        TextureDesc t{type, format};
        t.usageBits = usage;
        t.width = kSize;
        t.height = kSize;
        t.depth = 1;
        t.layers = layers;
        t.mipLevels = 1;
        return Keep(gl->CreateTexture(t, data, false, "pass test texture"));
    }
    // The 8x8 scene target: the source picture, and depth-stencil when asked.
    RenderTargetView& SceneTarget(bool depth) {
        std::vector<std::uint8_t> bytes;
        // Rows are written from y = 0 upwards, and both gl_FragCoord and glReadPixels count rows
        // the same way, so no flip is needed between SourcePixel, the shaders and Read.
        for (int y = 0; y < int(kSize); ++y)
            for (int x = 0; x < int(kSize); ++x)
                for (int c : SourcePixel(x, y))
                    bytes.push_back(std::uint8_t(c));
        std::vector<ResourceHandle> textures;
        std::uint64_t mask = RTAttachmentColor0;
        if (depth) {
            // The depth-stencil texture enters the list ahead of the colour texture, and the mask
            // gains its bits in the same branch, so the list and the mask describe the same
            // attachments.
            textures.push_back(Texture(TextureType::Texture2D, PixelFormat::Depth24Stencil8, 1, nullptr, 20));
            mask |= RTAttachmentDepthAndStencil;
        }
        textures.push_back(Texture(TextureType::Texture2D, PixelFormat::RGBA8888, 1, bytes.data()));
        const ResourceHandle target =
            Keep(gl->CreateRenderTarget(RenderTargetDesc{kSize, kSize, 1, 0, mask}, textures, "pass test target"));
        // Each view lives behind its own pointer, so a reference returned earlier stays valid when
        // the vector grows. Run depends on this: it makes a second target while it holds a
        // reference to the first.
        views.push_back(std::make_unique<RenderTargetView>(ctx.CreateRenderTargetViews(target)));
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns a reference.
        EXPECT_FALSE(views.back()->IsEmpty());
        return *views.back();
    }
    void Open(std::uint64_t n) {
        // Requests frame n and starts recording it. Passes are recorded between this call and
        // Close with the same number; a failed ASSERT here leaves this helper, not the test that
        // called it.
        ASSERT_TRUE(ctx.frameRecorder.RequestFrame(*gl, n, n, 1));
        ASSERT_TRUE(ctx.frameRecorder.StartFrame(n, n, 1));
    }
    void Close(std::uint64_t n) {
        // Order matters: the recorded frame is published first, then applied on the back end, and
        // then the back end is updated and presents. Pixels are read only after this, once the
        // recorded work has been replayed.
        ASSERT_TRUE(ctx.frameRecorder.PublishFrame(*gl)) << log.Text();
        ASSERT_TRUE(ctx.frameRecorder.Apply(*gl, n, 1)) << log.Text();
        gl->Update();
        ASSERT_TRUE(gl->Present());
    }
    // Pipelines are made while frames replay: `pass` first runs on a throwaway
    // target of the same shape, frame after frame, until it records with no
    // pipeline still being made; then once on `target`, in a frame of its own.
    PassResult Run(RenderTargetView& target, bool depth, const std::function<PassResult(RenderTargetView&)>& pass) {
        // The passes change the target they read, so repeating one on the real target would apply
        // it several times. Tonemapping with 0.5 and 0.125 takes 210 to 137 the first time and to
        // 100 the second.
        RenderTargetView& warm = SceneTarget(depth);
        for (int i = 0; i < 30; ++i) {
            Open(++frame);
            const PassResult r = pass(warm);
            Close(frame);
            // One recorded result is not enough: the loop ends early only when no pipeline slot
            // has a pending handle either. After 30 frames it goes on regardless, and the result
            // of the real frame decides.
            bool settled = r == PassResult::Recorded;
            for (const FullscreenPipelineSlot& slot : ctx.FullscreenPipelines())
                settled = settled && !slot.pending.IsValid();
            if (settled)
                break;
        }
        // The warm-up messages are set aside and the log emptied, so later checks for "skipped" do
        // not see them. They are printed only when the pass fails to record on the real target.
        const std::string warming = log.Text();
        log.Clear();
        Open(++frame);
        const PassResult r = pass(target);
        Close(frame);
        if (r != PassResult::Recorded)
            ADD_FAILURE() << "while the pipelines were made:\n" << warming;
        return r;
    }
    Pixel Read(const RenderTargetView& view, int x, int y) {
        auto* rt = static_cast<RenderTargetGL*>(gl->GetRenderTargetStorage(view.handle));
        // Binding goes through the state cache rather than straight to GL, so the cache still
        // knows which framebuffer is bound for reading.
        gl->GetStateCache().BindFramebuffer(kFramebufferRead, rt->GetFramebuffer());
        gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
        std::array<std::uint8_t, 4> p{};
        // One RGBA pixel is exactly 4 bytes, which fits the array whatever the pack alignment is.
        gl::glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return {p[0], p[1], p[2], p[3]};
    }
    void ExpectPixels(const RenderTargetView& view, const std::function<Pixel(int, int)>& expected) {
        for (int y = 0; y < int(kSize); ++y)
            for (int x = 0; x < int(kSize); ++x) {
                // Each channel may differ by 1, which absorbs ties such as 127.5 that the GPU may
                // round the other way. The first mismatch ends the comparison, so one pixel is
                // reported.
                const Pixel got = Read(view, x, y), want = expected(x, y);
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(got[c], want[c], 1) << "pixel " << x << "," << y << " channel " << c << " got "
                                                    << got[0] << " " << got[1] << " " << got[2] << " " << got[3] << "\n"
                                                    << log.Text();
            }
    }

    // Declared before ctx, so it is built earlier and destroyed later than the renderer context.
    yq::test::LogCapture log;
    RendererContext ctx;
    BackendGL* gl = nullptr;
    std::vector<ResourceHandle> handles;
    std::vector<std::unique_ptr<RenderTargetView>> views;
    // Number of the last frame opened. Every Open takes the incremented value, so numbers start at
    // 1 and do not repeat within a test.
    std::uint64_t frame = 0;
};

TEST_F(FullscreenPassesGLTest, TonemappingFxaaAndBlurMatchTheirShadersOnTheCpu) {
    RenderTargetView& t = SceneTarget(false);
    const std::string tone = Fragment("uniform sampler2D c_framebuffer;\nuniform vec2 c_brith_cont;\n"
                                      "void main() { vec4 c = texelFetch(c_framebuffer, P(), 0);\n"
                                      "  o_color = vec4(c.rgb * c_brith_cont.x + c_brith_cont.y, c.a); }\n");
    // The two floats arrive as c_brith_cont.x and .y, scale and offset. Red 60 becomes 30 +
    // 31.875, read back as 62; alpha passes through.
    ASSERT_EQ(Run(t, false, [&](RenderTargetView& v) { return ctx.RunTonemappingPass(v, {kVertex, tone}, 0.5f, 0.125f); }),
              PassResult::Recorded);
    const auto toned = [](int x, int y) {
        const Pixel s = SourcePixel(x, y);
        return Pixel{Round8(s[0] / 255.0 * 0.5 + 0.125), Round8(s[1] / 255.0 * 0.5 + 0.125),
                     Round8(s[2] / 255.0 * 0.5 + 0.125), 255};
    };
    ExpectPixels(t, toned);

    // FXAA: the pixel size comes from the back end, the three values from their slots.
    const std::string fxaa = Fragment(
        "uniform sampler2D c_framebuffer;\nuniform vec2 fxaaQualityRcpFrame;\nuniform float fxaaQualitySubpix;\n"
        "uniform float fxaaQualityEdgeThreshold;\nuniform float fxaaQualityEdgeThresholdMin;\n"
        "void main() { vec4 c = texelFetch(c_framebuffer, P(), 0);\n"
        "  o_color = vec4(fxaaQualityRcpFrame * 4.0, fxaaQualitySubpix + fxaaQualityEdgeThresholdMin,\n"
        "                 fxaaQualityEdgeThreshold + c.a * (fxaaQualityEdgeThreshold - 0.5)); }\n");
    // Runs on the toned picture, but only its alpha of 1 is read, and that is multiplied by 0.5 -
    // 0.5. Blue is 0.25 + 0.125 = 0.375 and alpha is 0.5, so passing the edge threshold in another
    // position changes the result.
    ASSERT_EQ(Run(t, false, [&](RenderTargetView& v) { return ctx.RunFxaaPass(v, {kVertex, fxaa}, 0.25f, 0.5f, 0.125f); }),
              PassResult::Recorded);
    ExpectPixels(t, [](int, int) { return Pixel{128, 128, Round8(0.375), 128}; });

    // Blur: each direction averages the texel with its two neighbours (clamped).
    RenderTargetView& b = SceneTarget(false);
    // The direction is cast to whole texels, so it must arrive as a step of one texel along an
    // axis. A fresh target is used because FXAA left a flat colour in the other one.
    const std::string blur = Fragment(
        "uniform sampler2D c_renderbuffer;\nuniform vec2 c_direction;\n"
        "void main() { ivec2 d = ivec2(c_direction); ivec2 hi = textureSize(c_renderbuffer, 0) - 1;\n"
        "  vec4 s = texelFetch(c_renderbuffer, clamp(P() - d, ivec2(0), hi), 0)\n"
        "         + texelFetch(c_renderbuffer, P(), 0) * 2.0\n"
        "         + texelFetch(c_renderbuffer, clamp(P() + d, ivec2(0), hi), 0);\n"
        "  o_color = s * 0.25; }\n");
    ASSERT_EQ(Run(b, false, [&](RenderTargetView& v) { return ctx.RunBlurPass(v, {kVertex, blur}); }),
              PassResult::Recorded);
    // Result of the horizontal direction, indexed row first and rounded to 8 bits because it is
    // stored between the two directions. Inside the picture the ramp is unchanged, red at x = 3
    // being (60 + 180 + 120) / 4 = 90; at x = 0 clamping gives 30 / 4 = 7.5.
    std::array<std::array<Pixel, kSize>, kSize> h{};
    const auto at = [](int v) { return std::clamp(v, 0, int(kSize) - 1); };
    for (int y = 0; y < int(kSize); ++y)
        for (int x = 0; x < int(kSize); ++x)
            for (int c = 0; c < 4; ++c)
                h[y][x][c] = Round8((SourcePixel(at(x - 1), y)[c] + 2.0 * SourcePixel(x, y)[c] +
                                     SourcePixel(at(x + 1), y)[c]) / 4.0 / 255.0);
    // The vertical direction reads the rounded values in h, not the source, with the same 1-2-1
    // weights and clamped rows.
    ExpectPixels(b, [&](int x, int y) {
        Pixel p;
        for (int c = 0; c < 4; ++c)
            p[c] = Round8((h[at(y - 1)][x][c] + 2.0 * h[y][x][c] + h[at(y + 1)][x][c]) / 4.0 / 255.0);
        return p;
    });
    EXPECT_FALSE(log.Contains("skipped")) << log.Text();
}

TEST_F(FullscreenPassesGLTest, DepthOfFieldAndSsaoWithFogReadTheirScratchTargets) {
    RenderTargetView& t = SceneTarget(true);
    // Depth of field: the half-size copy averaged with the colour; the block's
    // near/far arrive as c_near_far.
    const std::string dof = Fragment(
        "uniform sampler2D c_framebuffer;\nuniform sampler2D c_half_framebuffer;\nuniform sampler2D c_depth;\n"
        "uniform vec2 c_pixelSize;\nuniform vec2 c_near_far;\nuniform float c_totalTime;\nuniform float c_waterLevel;\n"
        "uniform mat4 h_viewProjPerspInv;\nuniform mat4 h_viewProjPersp;\n"
        "void main() { vec4 half_ = texelFetch(c_half_framebuffer, P() / 2, 0);\n"
        "  vec4 unused = texture(c_depth, uv) + h_viewProjPerspInv[0] + h_viewProjPersp[1] + vec4(c_waterLevel) +\n"
        "      texture(c_framebuffer, uv);\n"
        "  o_color = vec4(c_near_far, c_pixelSize * 4.0) + (half_ + unused) * c_totalTime; }\n");
    // The first two floats are near and far; the other 34 are zero. The shader multiplies every
    // texture and matrix it reads by c_totalTime, so the expected pixels hold only while that
    // uniform arrives as 0.
    float block[36] = {0.25f, 0.75f};
    ASSERT_EQ(Run(t, true, [&](RenderTargetView& v) { return ctx.RunDepthOfFieldPass(v, {kVertex, dof}, block); }),
              PassResult::Recorded);
    ExpectPixels(t, [](int, int) { return Pixel{Round8(0.25), Round8(0.75), 128, 128}; });

    // SSAO with fog: the occlusion (intensity) survives both blurs; the composite
    // scales the colour by it and adds the fog colour times the fog density.
    RenderTargetView& s = SceneTarget(true);
    // Writes the intensity to all channels. The other inputs are multiplied by intensity - 0.5,
    // which is zero for the 0.5 set below, so they stay in use without affecting the value.
    const std::string ssao = Fragment(
        "uniform sampler2D c_depth;\nuniform sampler2D c_rand;\nuniform mat4 h_vtw;\nuniform mat4 h_proj;\n"
        "uniform vec2 c_rand_scale;\nuniform vec2 c_near_far;\nuniform float radius;\nuniform float intensity;\n"
        "void main() { vec4 unused = texture(c_depth, uv) + texture(c_rand, uv * c_rand_scale) + h_vtw[0] +\n"
        "      h_proj[0] + vec4(c_near_far, radius, 0.0);\n"
        "  o_color = vec4(intensity) + unused * (intensity - 0.5); }\n");
    // For a direction along one axis the product x * y is zero and the texel passes unchanged; a
    // direction with both parts set would alter the occlusion.
    const std::string blur = Fragment(
        "uniform sampler2D c_renderbuffer;\nuniform vec2 c_direction;\n"
        "void main() { o_color = texelFetch(c_renderbuffer, P(), 0) * (1.0 + c_direction.x * c_direction.y); }\n");
    // The occlusion target is half the size, hence P() / 2: texels 6 and 7 both read column 3. The
    // unused sum vanishes only while h_totalTime is 0.
    const std::string composite = Fragment(
        "uniform sampler2D c_framebuffer;\nuniform sampler2D c_aoFBO;\nuniform sampler2D c_depth;\n"
        "uniform bool apply_ssao;\nuniform mat4 h_viewProjPerspInv;\nuniform vec3 h_cameraPos;\n"
        "uniform vec3 h_fog_params;\nuniform vec4 h_fog_color;\nuniform float h_totalTime;\nuniform vec4 h_ocean;\n"
        "uniform mat4 h_viewProjPersp;\n"
        "void main() { vec4 c = texelFetch(c_framebuffer, P(), 0);\n"
        "  float ao = apply_ssao ? texelFetch(c_aoFBO, P() / 2, 0).r : 1.0;\n"
        "  vec4 unused = texture(c_depth, uv) + h_viewProjPerspInv[0] + h_viewProjPersp[0] + h_ocean +\n"
        "      vec4(h_cameraPos, 0.0);\n"
        "  o_color = vec4(c.rgb * ao + h_fog_color.rgb * h_fog_params.x, 1.0) + unused * h_totalTime; }\n");
    SsaoShaderSet set{kVertex, ssao, kVertex, blur, kVertex, composite, "", nullptr};
    SsaoParameters p;
    p.nearPlane = 0.1f;
    p.farPlane = 10.0f;
    p.radius = 1.0f;
    p.intensity = 0.5f;
    // Index 0 of compositeValues is slot 16, so index 3 is slot 19. Density times colour adds 0.25
    // * 0.8 = 0.2 to red and 0.25 * 0.4 = 0.1 to blue, and nothing to green.
    p.compositeValues[3] = 0.25f;                          // h_fog_params.x (slot 19)
    p.compositeValues[6] = 0.8f;                           // h_fog_color.r (slot 22)
    p.compositeValues[8] = 0.4f;                           // h_fog_color.b
    p.ssaoEnabled = 1;
    p.fogEnabled = 1;
    ASSERT_EQ(Run(s, true, [&](RenderTargetView& v) { return ctx.RunSsaoPass(v, set, p); }), PassResult::Recorded);
    EXPECT_TRUE(ctx.ssaoApplied);
    // 0.5 is stored as 128 and read as 128 / 255, about 0.502. At texel (7, 0) red is 210 * 0.502
    // + 51, which rounds to 156.
    const double ao = Round8(0.5) / 255.0; // the occlusion went through 8-bit scratch targets
    ExpectPixels(s, [&](int x, int y) {
        const Pixel src = SourcePixel(x, y);
        return Pixel{Round8(src[0] / 255.0 * ao + 0.2), Round8(src[1] / 255.0 * ao),
                     Round8(src[2] / 255.0 * ao + 0.1), 255};
    });
    EXPECT_FALSE(log.Contains("skipped")) << log.Text();
}

TEST_F(FullscreenPassesGLTest, OutlineMaskFollowsTheTargetStencilAndGodRaysSampleTheSky) {
    RenderTargetView& t = SceneTarget(true);
    const std::string mask = Fragment("uniform vec4 color;\nvoid main() { o_color = color; }\n");
    const std::string outline = Fragment(
        "uniform sampler2D cStencilTexture;\nuniform vec4 outlineColor;\nuniform vec4 highlightColor;\n"
        "void main() { vec4 m = texelFetch(cStencilTexture, P(), 0);\n"
        "  o_color = m.a * outlineColor + highlightColor * m.r; }\n");
    // With a full mask the outline shader writes the outline colour as it is; the zero highlight
    // adds nothing.
    const float maskColor[4] = {1, 1, 1, 1}, outlineColor[4] = {0, 1, 0, 0.5f}, highlight[4] = {};
    // Stencil 1 everywhere: the mask passes its test (compare mask 1, reference 255).
    const auto clearStencil = [&](RenderTargetView& t, std::uint32_t stencil) {
        // The clear value holds the depth as a float in bytes 0 to 3 and the stencil as a 32-bit
        // integer in bytes 4 to 7.
        ClearValue v;
        const float depth = 1.0f;
        std::memcpy(v.bytes.data(), &depth, 4);
        std::memcpy(v.bytes.data() + 4, &stencil, 4);
        ASSERT_TRUE(ctx.ClearRenderTarget(&t, RTAttachmentDepthAndStencil, &v));
    };
    ASSERT_EQ(Run(t, true,
                  [&](RenderTargetView& v) {
                      // The clear is recorded inside the pass, so each warm-up target gets its
                      // stencil too, and in the same frame ahead of the mask that tests it.
                      clearStencil(v, 1);
                      return ctx.RunOutlinePass(v, {kVertex, mask}, {kVertex, outline}, maskColor, outlineColor,
                                                highlight);
                  }),
              PassResult::Recorded);
    // Blended with alpha 0.5 over the source.
    const auto blended = [](int x, int y) {
        // Alpha is blended with the same factors as colour: 0.5 * 0.5 from the outline plus 1.0 *
        // 0.5 from the target is 0.75, read as 191.
        const Pixel s = SourcePixel(x, y);
        return Pixel{Round8(s[0] / 255.0 * 0.5), Round8(s[1] / 255.0 * 0.5 + 0.5), Round8(s[2] / 255.0 * 0.5),
                     Round8(1.0 * 0.5 + 0.25)};
    };
    ExpectPixels(t, blended);
    // Stencil 0: the mask draws nothing, the cleared mask adds nothing.
    Open(++frame);
    // Run is not needed here, as the call above already made the pipelines. The target still holds
    // the first outline; with an empty mask the shader writes alpha 0, so blending must leave
    // those pixels as they were.
    clearStencil(t, 0);
    ASSERT_EQ(ctx.RunOutlinePass(t, {kVertex, mask}, {kVertex, outline}, maskColor, outlineColor, highlight),
              PassResult::Recorded);
    Close(frame);
    ExpectPixels(t, blended);

    // God rays: the rays pass samples the sky cube into half-size scratch 1, the
    // composite adds them tinted.
    RenderTargetView& g = SceneTarget(true);
    // Six faces of 8 * 8 * 4 bytes, 1536 in all, with the same red of 100 everywhere, so the
    // result does not depend on which face is sampled.
    std::vector<std::uint8_t> sky(kSize * kSize * 4 * 6);
    for (std::size_t i = 0; i < sky.size(); i += 4) {
        sky[i] = 100;
        sky[i + 3] = 255;
    }
    const ResourceHandle cube = Texture(TextureType::TextureCube, PixelFormat::RGBA8888, 6, sky.data(), 6);
    ASSERT_TRUE(cube.IsValid()) << log.Text();
    const std::string rays = Fragment(
        "uniform sampler2D c_framebuffer;\nuniform sampler2D c_depth;\nuniform samplerCube c_skyCube;\n"
        "uniform mat4 h_viewProjPerspInv;\nuniform mat4 h_viewProjPersp;\nuniform vec3 h_cameraPos;\n"
        "uniform vec4 h_sun;\nuniform vec4 h_rays;\n"
        "void main() { vec4 unused = texture(c_framebuffer, uv) + texture(c_depth, uv) + h_viewProjPerspInv[0] +\n"
        "      h_viewProjPersp[0] + vec4(h_cameraPos, 0.0) + h_sun;\n"
        "  o_color = texture(c_skyCube, vec3(1.0, 0.0, 0.0)) * h_rays.x + unused * h_rays.w; }\n");
    const std::string raysComposite = Fragment(
        "uniform sampler2D c_framebuffer;\nuniform sampler2D c_rays;\nuniform vec4 c_raysTint;\nuniform vec4 c_flare;\n"
        "void main() { vec4 c = texelFetch(c_framebuffer, P(), 0);\n"
        "  o_color = vec4(c.rgb + texelFetch(c_rays, P() / 2, 0).rgb * c_raysTint.rgb, 1.0) + c_flare * c_raysTint.g; }\n");
    float block[51] = {};
    // Counting on from the two slots named below, h_rays.w is slot 42 and c_raysTint.g slot 44.
    // Both must stay zero, since they cancel the unused inputs and the flare.
    block[38] = block[40] = block[41] = block[49] = 1.0f;
    block[46] = 1.0f;
    block[39] = 1.0f; // h_rays.x: the sky's red once
    block[43] = 0.5f; // c_raysTint.r
    ASSERT_EQ(Run(g, true,
                  [&](RenderTargetView& v) {
                      return ctx.RunGodRaysPass(v, {kVertex, rays}, {kVertex, raysComposite}, cube, block);
                  }),
              PassResult::Recorded);
    // The sky's red passes through the scratch target as 100, and the tint halves it to 50. Red 60
    // becomes 110, while 210 + 50 is clamped to 255; green and blue keep their source values.
    const int red = Round8(100 / 255.0);
    ExpectPixels(g, [&](int x, int y) {
        const Pixel s = SourcePixel(x, y);
        return Pixel{Round8((s[0] + red * 0.5) / 255.0), s[1], s[2], 255};
    });
    EXPECT_FALSE(log.Contains("skipped")) << log.Text();
}

} // namespace
} // namespace yq::render
