// The studio's effects on a real GL context (Xvfb, Mesa) with the shipped
// materials: the scene rendering set-up records its chain over a 16 x 16 target,
// and a screen colour requested by a script, a fade and tonemapping show in the
// pixels read back.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/Assets.h"
#include "Core/CommandLine.h"
#include "Core/File/LogCapture.h"
#include "Core/System/SDLPlatform.h"
#include "Core/Thread/YQLog.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/StorageGL.h"
#include "Render/Effect.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/FullscreenPasses.h"
#include "Render/PreRender/PreRender.h"
#include "Render/RenderEnums.h"
#include "Render/Renderer.h"
#include "Studio/App/RegisterTypes.h"
#include "support/GLFrameFixture.h"
#include "Studio/Render/BillboardObjects.h"
#include "Studio/Render/DebugObject.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/SceneRendering.h"
#include "Studio/Render/ScreenEffects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>

namespace yq::studio {
namespace {

using Pixel = std::array<int, 4>;
constexpr std::uint32_t kSize = 16;

int Round8(double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

class EffectsGLTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sdl::Init(sdl::INIT_VIDEO))
            GTEST_SKIP() << "no display: " << sdl::GetError();
        // One registration for the process, shared with the other GL fixtures of this
        // binary; the data source is this fixture's own (another fixture clears them).
        test::RegisterTypesOnce();
        Assets::ClearSources();
        Assets::AddSource(YQ_TEST_DATA_DIR, "App Data", true, false, true, false);
        window = sdl::CreateWindow("effects", 64, 48, sdl::WINDOW_OPENGL | sdl::WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << sdl::GetError();
        render::RendererSettings settings;
        settings.type = render::BackendType::GL;
        settings.windowObject = window;
        renderer = render::Renderer::Create(settings);
        ASSERT_TRUE(renderer);
        ctx.SetRenderer(renderer.get());
        ctx.AttachBackend(ctx.backend);
        gl = static_cast<render::BackendGL*>(ctx.backend);
        ASSERT_NE(gl->EnableFrameReplay(), nullptr);
        render::ViewRecord view;
        const std::int32_t whole[4] = {0, 0, kSize, kSize};
        render::SetViewRecordViewport(view, whole);
        ctx.CurrentViews().assign(1, view);
        std::vector<std::uint8_t> grey(kSize * kSize * 4, 128);
        render::TextureDesc t{render::TextureType::Texture2D, PixelFormat::RGBA8888};
        t.usageBits = 23;
        t.width = t.height = kSize;
        t.depth = t.layers = t.mipLevels = 1;
        handles.push_back(gl->CreateTexture(t, grey.data(), false, "effects colour"));
        handles.push_back(gl->CreateRenderTarget(render::RenderTargetDesc{kSize, kSize, 1, 0, render::RTAttachmentColor0},
                                                 std::vector<render::ResourceHandle>{handles[0]}, "effects target"));
        target = ctx.CreateRenderTargetViews(handles[1]);
        ASSERT_FALSE(target.IsEmpty());
        scene.Init(&ctx, nullptr, CommandLine("--disable-billboard-object", ""));
    }
    void TearDown() override {
        scene.Deinit();
        GetPostprocessSwitches() = {};
        ctx.Shutdown();
        ctx.frameRecorder.Shutdown();
        target = render::RenderTargetView{};
        handles.clear();
        ctx.AttachBackend(nullptr);
        ctx.SetRenderer(nullptr);
        renderer.reset();
        if (window)
            sdl::DestroyWindow(window);
        sdl::QuitSubSystem(sdl::INIT_VIDEO);
        Assets::ClearSources();
    }
    // Frames of the effects chain over the grey target (refilled each frame) until
    // the pixel at (3, 5) stops changing: the passes' pipelines are made while
    // frames replay.
    Pixel RunFrames() {
        Pixel last{-1, -1, -1, -1};
        std::vector<std::uint8_t> grey(kSize * kSize * 4, 128);
        for (int i = 0; i < 40; ++i) {
            ++frame;
            ctx.frameIndex = frame;
            EXPECT_TRUE(ctx.frameRecorder.RequestFrame(*gl, frame, frame, 1));
            EXPECT_TRUE(ctx.frameRecorder.StartFrame(frame, frame, 1));
            ctx.UpdateTexture(handles[0], render::TextureUploadRegion{0, kSize, 0, kSize, 0, 1}, PixelFormat::RGBA8888,
                              grey.data(), 0);
            ctx.SetRenderTarget(&target);
            scene.RenderEffectsAndAuxiliaryObjects(0);
            EXPECT_TRUE(ctx.frameRecorder.PublishFrame(*gl)) << log.Text();
            EXPECT_TRUE(ctx.frameRecorder.Apply(*gl, frame, 1)) << log.Text();
            gl->Update();
            gl->Present();
            const Pixel p = Read(3, 5);
            if (p == last && i > 3)
                return p;
            last = p;
        }
        return last;
    }
    Pixel Read(int x, int y) {
        auto* rt = static_cast<render::RenderTargetGL*>(gl->GetRenderTargetStorage(target.handle));
        gl->GetStateCache().BindFramebuffer(render::kFramebufferRead, rt->GetFramebuffer());
        render::gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
        std::array<std::uint8_t, 4> p{};
        render::gl::glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return {p[0], p[1], p[2], p[3]};
    }
    // One frame: `record` runs inside it over the grey target, then the frame replays.
    void OneFrame(const std::function<void()>& record) {
        std::vector<std::uint8_t> grey(kSize * kSize * 4, 128);
        ++frame;
        ctx.frameIndex = frame;
        ASSERT_TRUE(ctx.frameRecorder.RequestFrame(*gl, frame, frame, 1));
        ASSERT_TRUE(ctx.frameRecorder.StartFrame(frame, frame, 1));
        ctx.UpdateTexture(handles[0], render::TextureUploadRegion{0, kSize, 0, kSize, 0, 1}, PixelFormat::RGBA8888,
                          grey.data(), 0);
        ctx.SetRenderTarget(&target);
        record();
        EXPECT_TRUE(ctx.frameRecorder.PublishFrame(*gl)) << log.Text();
        EXPECT_TRUE(ctx.frameRecorder.Apply(*gl, frame, 1)) << log.Text();
        gl->Update();
        gl->Present();
    }
    const std::vector<render::FullscreenPassDesc>& RecordedPasses() {
        return ctx.frameRecorder.GetActive().Builder().frame.fullscreenPasses;
    }
    static void ExpectNear(const Pixel& got, const Pixel& want) {
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got[c], want[c], 2) << "channel " << c << ": " << got[0] << " " << got[1] << " " << got[2]
                                            << " " << got[3];
    }

    yq::test::LogCapture log;
    sdl::Window* window = nullptr;
    std::unique_ptr<render::Renderer> renderer;
    render::RendererContext ctx;
    render::BackendGL* gl = nullptr;
    std::vector<render::ResourceHandle> handles;
    render::RenderTargetView target;
    std::uint64_t frame = 0;
    SceneRendering scene;
};

TEST_F(EffectsGLTest, ChainLeavesAFlatPictureAloneAndShowsScreenColourFadeAndTonemapping) {
    ASSERT_TRUE(scene.screenColorEffect && scene.screenTransitionEffect && scene.tonemappingEffect);
    ASSERT_TRUE(scene.fxaaEffect && scene.fxaaEffect->baseMaterial) << log.Text();
    // FXAA is on by default: a flat picture stays as it is.
    ExpectNear(RunFrames(), {128, 128, 128, 128});

    // A kept screen colour (alpha 0.5 of the script's colour: half the view).
    YQLog::Get().SetValue("Dev/EnableScreenColor", 1);
    scene.screenColorEffect->RequestColor({1, 0, 0, 0.5f}, true);
    const double g = 128 / 255.0;
    ExpectNear(RunFrames(), {Round8(g * 0.5 + 0.5), Round8(g * 0.5), Round8(g * 0.5), Round8(g * 0.5 + 0.25)});
    scene.screenColorEffect->Clear();
    YQLog::Get().SetValue("Dev/EnableScreenColor", 0);

    // A fade to white that stands at its middle (its clock does not move).
    static double now = 0;
    scene.screenTransitionEffect->clock = [] { return now; };
    YQLog::Get().SetValue("Dev/EnableScreenTransition", 1);
    YQLog::Get().SetValue("Dev/ScreenTransition/AnimationDuration", 2);
    scene.screenTransitionEffect->SetFadeIn(false);
    scene.screenTransitionEffect->RestartAnimationAt({255, 255, 255, 255}, 0.0);
    now = 1.0;
    ExpectNear(RunFrames(), {Round8(g * 0.5 + 0.5), Round8(g * 0.5 + 0.5), Round8(g * 0.5 + 0.5),
                             Round8(g * 0.5 + 0.25)});
    YQLog::Get().SetValue("Dev/EnableScreenTransition", 0);
    now = 10.0;
    RunFrames();

    // Tonemapping with contrast 0.8 and brightness 0.2: v * 0.8 + 0.1.
    YQLog::Get().SetValue("Dev/EnableToneMapping", 1);
    YQLog::Get().SetValue("Dev/ToneMapping/Brightness", 0.2f);
    YQLog::Get().SetValue("Dev/ToneMapping/Contrast", 0.8f);
    const Pixel toned = RunFrames();
    ExpectNear(toned, {Round8(g * 0.8 + 0.1), Round8(g * 0.8 + 0.1), Round8(g * 0.8 + 0.1), 128});
    YQLog::Get().SetValue("Dev/EnableToneMapping", 0);
    EXPECT_FALSE(log.Contains("Failed to compile")) << log.Text();
}

// The transition hands its composite the colour it prepared: the fade colour, whose
// alpha runs with the fade's progress (0 to 1 forward, 1 to 0 in reverse), and the
// composite takes that alpha as the scene's share (1 - alpha; recorded). Held at a
// quarter of a 2 s fade (now 0.5 s): progress 0.25, so a forward fade prepares 0.25 and
// passes 0.75, a reverse one prepares 0.75 and passes 0.25.
TEST_F(EffectsGLTest, TransitionPassesItsPreparedColourToTheComposite) {
    ASSERT_TRUE(scene.screenTransitionEffect);
    static double now = 0;
    ScreenTransitionEffect& t = *scene.screenTransitionEffect;
    t.clock = [] { return now; };
    YQLog::Get().SetValue("Dev/EnableScreenTransition", 1);
    YQLog::Get().SetValue("Dev/ScreenTransition/AnimationDuration", 2);
    struct Case {
        bool fadeIn;
        float alpha;
    };
    for (const Case& c : {Case{false, 0.25f}, Case{true, 0.75f}}) {
        t.SetFadeIn(c.fadeIn);
        t.RestartAnimationAt({255, 128, 0, 255}, 0.0);
        now = 0.5;
        std::vector<render::FullscreenPassDesc> composites;
        // The pipelines are made while the first frames replay: frames until one records.
        for (int i = 0; i < 40 && composites.empty(); ++i)
            OneFrame([&] {
                const std::size_t before = RecordedPasses().size();
                scene.RenderEffectsAndAuxiliaryObjects(0);
                for (std::size_t k = before; k < RecordedPasses().size(); ++k)
                    if (RecordedPasses()[k].label == render::kLabelScreenComposite)
                        composites.push_back(RecordedPasses()[k]);
            });
        ASSERT_EQ(composites.size(), 1u) << "fade in " << c.fadeIn << "\n" << log.Text();
        EXPECT_TRUE(t.active);
        EXPECT_FLOAT_EQ(t.color[3], c.alpha) << "fade in " << c.fadeIn;
        const float* k = composites[0].constants;
        EXPECT_FLOAT_EQ(k[0], 1.0f);
        EXPECT_FLOAT_EQ(k[1], 128.0f / 255.0f);
        EXPECT_FLOAT_EQ(k[2], 0.0f);
        EXPECT_FLOAT_EQ(k[3], 1.0f - c.alpha) << "the scene's share, fade in " << c.fadeIn;
    }
    YQLog::Get().SetValue("Dev/EnableScreenTransition", 0);
    now = 10.0;
    RunFrames();
}

TEST_F(EffectsGLTest, ShaderPairsAreKeptUntilTheEffectTextsOrTheRendererStateChange) {
    FXAAEffect& fxaa = *scene.fxaaEffect;
    RunFrames();
    const std::uint64_t lookups = fxaa.shaderLookups;
    EXPECT_GE(lookups, 1u);
    RunFrames();
    EXPECT_EQ(fxaa.shaderLookups, lookups) << "unchanged frames look nothing up";

    // New texts (a reload) and another renderer state are looked up again, once.
    render::Effect* effect = fxaa.baseMaterial->GetEffect();
    ASSERT_NE(effect, nullptr);
    effect->Reload();
    RunFrames();
    EXPECT_EQ(fxaa.shaderLookups, lookups + 1);
    const std::uint64_t flags = ctx.rendererStateFlags;
    ctx.rendererStateFlags |= render::RendererStateFog;
    RunFrames();
    EXPECT_EQ(fxaa.shaderLookups, lookups + 2);
    ctx.rendererStateFlags = flags;
    const Pixel p = RunFrames();
    EXPECT_EQ(fxaa.shaderLookups, lookups + 3);
    ExpectNear(p, {128, 128, 128, 128});
}

// What the effects keep between frames (material values, shader pairs) must never
// change what they record: frames with random edits between them of the effects'
// material values (new values, values of the wrong type, removed ones falling back to
// the file's or missing), of a material's effect link, of an effect's texts and of
// the renderer state, and frames with no edit at all; in every frame the kept chain
// records exactly the passes that a chain made afresh in that frame records.
TEST_F(EffectsGLTest, KeptValuesRecordWhatAFreshChainRecordsAcrossRandomEdits) {
    const CommandLine threeEffects("--disable-billboard-object --disable-billboard-sphere-object "
                                   "--disable-point-sprite-sphere-object --disable-ssao --disable-god-rays --disable-ssr "
                                   "--disable-dof --disable-outline-effect --disable-screen-transition-effect",
                                   "");
    scene.Init(&ctx, nullptr, threeEffects);
    ASSERT_TRUE(scene.tonemappingEffect && scene.fxaaEffect && scene.screenColorEffect);
    YQLog::Get().SetValue("Dev/EnableToneMapping", 1);
    YQLog::Get().SetValue("Dev/ToneMapping/Brightness", 0.2f);
    YQLog::Get().SetValue("Dev/ToneMapping/Contrast", 0.8f);
    YQLog::Get().SetValue("Effect/FXAA", 1);
    YQLog::Get().SetValue("Dev/EnableScreenColor", 1);
    const std::array<float, 4> colour{1, 0, 0, 0.5f};
    scene.screenColorEffect->RequestColor(colour, true);

    render::Material& fxaa = *scene.fxaaEffect->baseMaterial;
    render::Material& screen = *scene.screenColorEffect->baseMaterial;
    render::Material& tone = *scene.tonemappingEffect->baseMaterial;
    // The built-in materials are the process's: put them back afterwards.
    const render::Material fxaaSaved(fxaa), screenSaved(screen), toneSaved(tone);
    const std::uint64_t flags = ctx.rendererStateFlags;
    const char* const fxaaKeys[] = {"fxaaQualitySubpix", "fxaaQualityEdgeThreshold", "fxaaQualityEdgeThresholdMin"};

    std::mt19937 rng(124);
    const auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    const auto number = [&] { return std::uniform_real_distribution<float>(0.01f, 0.9f)(rng); };
    const std::vector<std::function<void()>> edits = {
        [&] { fxaa.SetProperty(fxaaKeys[pick(3)], render::UniformValue(number())); },
        [&] { fxaa.SetProperty(fxaaKeys[pick(3)], render::UniformValue(std::int32_t(1))); }, // wrong type
        [&] { fxaa.EraseProperty(fxaaKeys[pick(3)]); },
        [&] { fxaa.SetUniformValue(fxaaKeys[pick(3)], number()); },
        [&] { fxaa.EraseUniform(fxaaKeys[pick(3)]); },
        [&] { fxaa = fxaaSaved; },
        [&] { screen.SetProperty("mode", render::UniformValue(std::int32_t(pick(2)))); },
        [&] { screen.SetProperty("mode", render::UniformValue(1.5f)); }, // no integer: skipped
        [&] { screen.EraseProperty("mode"); },
        [&] { screen.SetUniformValue("mode", std::int32_t(pick(2))); },
        [&] { tone.effect = pick(2) ? fxaa.effect : toneSaved.effect; }, // another effect's link
        [&] {
            if (render::Effect* e = tone.GetEffect())
                e->Reload();
        },
        [&] { ctx.rendererStateFlags = pick(2) ? (flags | render::RendererStateFog) : flags; },
    };

    int framesCompared = 0, framesWithAllThree = 0, framesWithFewer = 0;
    for (int i = 0; i < 90; ++i) {
        // About a third of the frames follow an edit; the others show kept values in use.
        if (i >= 10 && pick(3) == 0)
            edits[std::size_t(pick(int(edits.size())))]();
        std::vector<render::FullscreenPassDesc> kept, fresh;
        OneFrame([&] {
            const std::size_t before = RecordedPasses().size();
            scene.RenderEffectsAndAuxiliaryObjects(0);
            kept.assign(RecordedPasses().begin() + std::ptrdiff_t(before), RecordedPasses().end());
            SceneRendering afresh;
            afresh.Init(&ctx, nullptr, threeEffects);
            afresh.screenColorEffect->RequestColor(colour, true);
            const std::size_t middle = RecordedPasses().size();
            afresh.RenderEffectsAndAuxiliaryObjects(0);
            fresh.assign(RecordedPasses().begin() + std::ptrdiff_t(middle), RecordedPasses().end());
            // The shader texts too: a pipeline being made can stand in for another's
            // in the passes for a few frames.
            const std::pair<PostprocessEffect*, PostprocessEffect*> pairs[] = {
                {scene.tonemappingEffect.get(), afresh.tonemappingEffect.get()},
                {scene.fxaaEffect.get(), afresh.fxaaEffect.get()},
                {scene.screenColorEffect.get(), afresh.screenColorEffect.get()}};
            for (auto [a, b] : pairs) {
                render::ShaderPair sa, sb;
                const bool ka = a->Shaders(a->baseMaterial.get(), sa);
                const bool kb = b->Shaders(b->baseMaterial.get(), sb);
                EXPECT_EQ(ka, kb) << a->name << " frame " << i;
                EXPECT_EQ(sa.vertex, sb.vertex) << a->name << " frame " << i;
                EXPECT_EQ(sa.fragment, sb.fragment) << a->name << " frame " << i;
            }
            afresh.Deinit();
        });
        if (i < 10)
            continue; // the pipelines are made while the first frames replay
        ++framesCompared;
        ASSERT_EQ(kept.size(), fresh.size()) << "frame " << i;
        for (std::size_t p = 0; p < kept.size(); ++p)
            EXPECT_EQ(std::memcmp(&kept[p], &fresh[p], sizeof kept[p]), 0) << "frame " << i << " pass " << p;
        (kept.size() >= 3 ? framesWithAllThree : framesWithFewer) += 1;
    }
    fxaa = fxaaSaved;
    screen = screenSaved;
    tone = toneSaved;
    ctx.rendererStateFlags = flags;
    // The run saw the whole chain and skips caused by the edits, and the kept values
    // served the frames without edits.
    EXPECT_GT(framesWithAllThree, 0);
    EXPECT_GT(framesWithFewer, 0);
    EXPECT_LT(scene.fxaaEffect->materialReads, std::uint64_t(framesCompared));
    // Frames without an edit recorded the kept walk's passes again.
    EXPECT_GT(scene.replayedWalks, 10u);
    EXPECT_FALSE(log.Contains("Failed to compile")) << log.Text();
}

// A fresh chain of the default list in the state `kept` is in: the same members in
// the same order, each with the same fields (what a chain made afresh in that state
// would hold), without anything `kept` remembers of earlier frames.
void MirrorChain(const SceneRendering& kept, SceneRendering& fresh) {
    using Pair = std::pair<render::RenderObject*, render::RenderObject*>;
    std::vector<Pair> pairs = {
        Pair{kept.billboardSphereObject.get(), fresh.billboardSphereObject.get()},
        {kept.pointSpriteSphereObject.get(), fresh.pointSpriteSphereObject.get()},
        {kept.ssaoEffect.get(), fresh.ssaoEffect.get()},
        {kept.godRaysEffect.get(), fresh.godRaysEffect.get()},
        {kept.ssrEffect.get(), fresh.ssrEffect.get()},
        {kept.dofEffect.get(), fresh.dofEffect.get()},
        {kept.tonemappingEffect.get(), fresh.tonemappingEffect.get()},
        {kept.outlineEffect.get(), fresh.outlineEffect.get()},
        {kept.fxaaEffect.get(), fresh.fxaaEffect.get()},
        {kept.screenTransitionEffect.get(), fresh.screenTransitionEffect.get()},
        {kept.screenColorEffect.get(), fresh.screenColorEffect.get()}};
    ASSERT_EQ(kept.objects.size(), fresh.objects.size());
    for (std::size_t i = 0; i < kept.objects.size(); ++i)
        pairs.emplace_back(kept.objects[i].get(), fresh.objects[i].get());
    std::vector<render::RenderObject*> freshList;
    for (render::RenderObject* o : kept.effectsAndAuxiliaryObjects) {
        const auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == o; });
        ASSERT_NE(it, pairs.end());
        freshList.push_back(it->second);
    }
    fresh.effectsAndAuxiliaryObjects = freshList;
    for (auto [from, to] : pairs) {
        ASSERT_TRUE(from && to);
        to->enabled = from->enabled;
        to->viewport = from->viewport;
        to->scissorEnabled = from->scissorEnabled;
        to->scissor = from->scissor;
    }
    auto& spheres = *fresh.billboardSphereObject;
    spheres.spheres = kept.billboardSphereObject->spheres;
    spheres.lifetimes = kept.billboardSphereObject->lifetimes;
    spheres.count = kept.billboardSphereObject->count;
    const TonemappingEffect& tone = *kept.tonemappingEffect;
    fresh.tonemappingEffect->brightness = tone.brightness;
    fresh.tonemappingEffect->contrast = tone.contrast;
    // What the last attempts left (read by no walk, but left as they are by a member
    // that is not walked).
    fresh.tonemappingEffect->lastA = tone.lastA, fresh.tonemappingEffect->lastB = tone.lastB;
    fresh.tonemappingEffect->lastAttempted = tone.lastAttempted;
    fresh.godRaysEffect->lastAttempted = kept.godRaysEffect->lastAttempted;
    fresh.ssaoEffect->lastResult = kept.ssaoEffect->lastResult;
    fresh.fxaaEffect->enabled = kept.fxaaEffect->enabled;
    fresh.ssrEffect->enabled = kept.ssrEffect->enabled;
    fresh.outlineEffect->colors = kept.outlineEffect->colors;
    const ScreenColorEffect& c = *kept.screenColorEffect;
    ScreenColorEffect& fc = *fresh.screenColorEffect;
    fc.preparedFrame = c.preparedFrame, fc.prepared = c.prepared, fc.requestedColor = c.requestedColor;
    fc.pending = c.pending, fc.keep = c.keep, fc.color = c.color, fc.active = c.active;
    const ScreenTransitionEffect& t = *kept.screenTransitionEffect;
    ScreenTransitionEffect& ft = *fresh.screenTransitionEffect;
    ft.preparedFrame = t.preparedFrame, ft.prepared = t.prepared, ft.color = t.color, ft.active = t.active;
    ft.fadeColor = t.fadeColor, ft.progress = t.progress, ft.duration = t.duration, ft.startTime = t.startTime;
    ft.reverse = t.reverse, ft.clock = t.clock, ft.badModeReported = t.badModeReported;
    // The debug texts drawn after the list, in key order.
    for (const auto& [key, e] : kept.debugTextObject->Entries())
        fresh.debugTextObject->AddText(e.position, e.text, e.flag, e.color);
}

// The kept walk (the passes of the last frame recorded again while nothing the walk
// reads has changed) against a chain made afresh in the same state, over the default
// list: frames with random edits of everything the walk reads (the list, members'
// `enabled`, viewport and scissor, the effects' fields and named values, the switches,
// the screen colour's requests, a material's effect link, an asset's value, an
// effect's texts, the target, the view, draws suspended, the renderer state, debug
// markers on or off, debug texts drawn after the list or dropped), and of what must
// stop the replay (a running transition, SSAO, depth of field, god rays with this
// frame's sky cube, the outline of this frame, reflections, spheres to draw). In every
// frame the kept chain records the fresh one's passes, operations and debug labels,
// and no frame in which a member reads the frame's number or time is replayed.
// A replay records with the pipelines its passes' look-ups gave while no pipeline slot
// has been written since; a slot written after a replayed frame is looked up again in
// the next replay, which puts the pass's texts back into it as the walk's look-up would.
TEST_F(EffectsGLTest, AReplayLooksItsPipelinesUpAgainAfterASlotWasWritten) {
    scene.Init(&ctx, nullptr,
               CommandLine("--disable-billboard-object --disable-billboard-sphere-object "
                           "--disable-point-sprite-sphere-object --disable-ssao --disable-god-rays --disable-ssr "
                           "--disable-dof --disable-outline-effect --disable-screen-transition-effect",
                           ""));
    ASSERT_TRUE(scene.tonemappingEffect && scene.fxaaEffect && scene.screenColorEffect);
    YQLog& values = YQLog::Get();
    values.SetValue("Dev/EnableToneMapping", 1);
    values.SetValue("Dev/ToneMapping/Brightness", 0.2f);
    values.SetValue("Effect/FXAA", 1);
    values.SetValue("Dev/EnableScreenColor", 1);
    scene.screenColorEffect->RequestColor({1, 0, 0, 0.5f}, true);
    const auto frames = [&](int n) {
        for (int i = 0; i < n; ++i)
            OneFrame([&] { scene.RenderEffectsAndAuxiliaryObjects(0); });
    };
    frames(30); // the pipelines are made while frames replay
    ASSERT_GT(scene.replayedWalks, 10u);
    std::vector<render::ShaderPair> pairs;
    ASSERT_TRUE(scene.LastPassShaders(pairs));
    ASSERT_EQ(pairs.size(), 3u);
    const render::FullscreenPassKind kinds[] = {render::FullscreenPassKind::Tonemapping,
                                                render::FullscreenPassKind::Fxaa,
                                                render::FullscreenPassKind::ScreenColor};
    for (std::size_t k = 0; k < 3; ++k) {
        const render::FullscreenPipelineSlot& slot = ctx.FullscreenPipelines()[std::size_t(kinds[k])];
        ASSERT_EQ(slot.vertexSource, pairs[k].vertex) << k;
        ctx.SetFullscreenPipelineSources(kinds[k], "other vertex", "other fragment");
        const std::uint64_t before = scene.replayedWalks;
        OneFrame([&] { scene.RenderEffectsAndAuxiliaryObjects(0); });
        EXPECT_EQ(scene.replayedWalks, before + 1) << "nothing the walk reads changed; pass " << k;
        EXPECT_EQ(slot.vertexSource, pairs[k].vertex) << "the replay did not look pass " << k << " up";
        EXPECT_EQ(slot.fragmentSource, pairs[k].fragment) << "the replay did not look pass " << k << " up";
        frames(20); // the new pipeline is made and settles again
        EXPECT_EQ(slot.vertexSource, pairs[k].vertex) << k;
        EXPECT_FALSE(slot.pending.IsValid()) << k;
    }
    for (const char* v : {"Dev/EnableScreenColor", "Dev/EnableToneMapping"})
        values.SetValue(v, 0);
}

TEST_F(EffectsGLTest, KeptWalkRecordsWhatAFreshChainRecordsAcrossEditsOfEveryInput) {
    const CommandLine defaultList("--disable-billboard-object", "");
    ASSERT_TRUE(scene.screenColorEffect && scene.screenTransitionEffect && scene.ssaoEffect && scene.godRaysEffect &&
                scene.billboardSphereObject);
    YQLog& values = YQLog::Get();
    values.SetValue("Dev/EnableToneMapping", 1);
    values.SetValue("Dev/ToneMapping/Brightness", 0.2f);
    values.SetValue("Dev/ToneMapping/Contrast", 0.8f);
    values.SetValue("Effect/FXAA", 1);
    values.SetValue("Dev/EnableScreenColor", 1);
    values.SetValue("Dev/ScreenTransition/AnimationDuration", 1);
    scene.screenColorEffect->RequestColor({1, 0, 0, 0.5f}, true);
    static double now = 0;
    scene.screenTransitionEffect->clock = [] { return now; };

    // A second, smaller target for edits of the target and its size.
    handles.push_back(gl->CreateTexture(
        [] {
            render::TextureDesc t{render::TextureType::Texture2D, PixelFormat::RGBA8888};
            t.usageBits = 23;
            t.width = t.height = 8;
            t.depth = t.layers = t.mipLevels = 1;
            return t;
        }(),
        std::vector<std::uint8_t>(8 * 8 * 4, 64).data(), false, "small colour"));
    handles.push_back(gl->CreateRenderTarget(render::RenderTargetDesc{8, 8, 1, 0, render::RTAttachmentColor0},
                                             std::vector<render::ResourceHandle>{handles.back()}, "small target"));
    render::RenderTargetView small = ctx.CreateRenderTargetViews(handles.back());
    ASSERT_FALSE(small.IsEmpty());

    render::Material& tone = *scene.tonemappingEffect->baseMaterial;
    render::Material& fxaa = *scene.fxaaEffect->baseMaterial;
    ASSERT_TRUE(tone.GetEffect() && fxaa.GetEffect()); // the links resolve their assets
    const AssetLink toneLink = tone.effect;
    ASSERT_TRUE(toneLink.asset && fxaa.effect.asset);
    const YQAny toneValue = toneLink.asset->value;
    const std::uint64_t flags = ctx.rendererStateFlags;
    const std::vector<render::RenderObject*> list = scene.effectsAndAuxiliaryObjects;
    const render::ViewRecord wholeView = ctx.CurrentViews()[0];

    std::mt19937 rng(1240);
    const auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    const auto number = [&] { return std::uniform_real_distribution<float>(0.01f, 0.9f)(rng); };
    // A member of the list, half the time one of the three that draw.
    const auto member = [&]() -> render::RenderObject& {
        render::RenderObject* const drawing[] = {scene.tonemappingEffect.get(), scene.fxaaEffect.get(),
                                                 scene.screenColorEffect.get()};
        if (pick(2))
            return *drawing[pick(3)];
        return *scene.effectsAndAuxiliaryObjects[std::size_t(pick(int(scene.effectsAndAuxiliaryObjects.size())))];
    };
    bool smallTarget = false, skyCube = false, outlined = false, outsideWalk = false, twice = false;
    // Each edit, with whether the replay must stop while its state holds (checked below).
    const std::vector<std::function<void()>> edits = {
        [&] { // a member leaves the list, or the list is as made
            if (pick(2) && scene.effectsAndAuxiliaryObjects.size() > 1) {
                std::vector<render::RenderObject*> l = scene.effectsAndAuxiliaryObjects;
                l.erase(l.begin() + pick(int(l.size())));
                scene.effectsAndAuxiliaryObjects = l;
            } else
                scene.effectsAndAuxiliaryObjects = list;
        },
        [&] {
            render::RenderObject& o = member();
            o.enabled = !o.enabled;
        },
        [&] { scene.tonemappingEffect->brightness = number(); },
        [&] { values.SetValue(pick(2) ? "Dev/ToneMapping/Brightness" : "Dev/ToneMapping/Contrast", number()); },
        [&] { scene.fxaaEffect->enabled = !scene.fxaaEffect->enabled; },
        [&] { values.SetValue("Effect/FXAA", pick(2)); },
        [&] {
            if (pick(3))
                scene.screenColorEffect->RequestColor({number(), number(), number(), number()}, pick(2) != 0);
            else
                scene.screenColorEffect->Clear();
        },
        [&] {
            PostprocessSwitches& w = GetPostprocessSwitches();
            render::Watched<bool>* fields[] = {&w.ssao,    &w.dof,           &w.tonemapping,
                                               &w.outline, &w.screenTransition, &w.screenColor};
            render::Watched<bool>& f = *fields[pick(6)];
            f = !f;
        },
        [&] { tone.effect = fxaa.effect; },                          // the link's asset
        [&] { toneLink.asset->value = fxaa.effect.asset->value; }, // the asset's value
        [&] {
            if (render::Effect* e = tone.GetEffect())
                e->Reload();
        },
        [&] { smallTarget = !smallTarget; },
        [&] { // the view's viewport
            render::ViewRecord v = wholeView;
            const std::int32_t part[4] = {0, 0, std::int32_t(kSize) / 2, std::int32_t(kSize)};
            if (pick(2))
                render::SetViewRecordViewport(v, part);
            ctx.CurrentViews()[0] = v;
        },
        [&] { // a member's scissor
            render::RenderObject& o = member();
            o.scissorEnabled = true;
            render::ViewportState area = o.scissor;
            area.x = 0, area.y = 0, area.width = pick(3) ? 4 : std::int32_t(kSize);
            area.height = std::int32_t(kSize);
            o.scissor = area;
        },
        [&] { ctx.drawsSuspended = !ctx.drawsSuspended; },
        [&] { ctx.rendererStateFlags = pick(2) ? (flags | render::RendererStateFog) : flags; },
        [&] { ctx.debugMarkers = !ctx.debugMarkers; }, // the walk's region is recorded or not
        [&] { // a debug text to draw after the list, or none (its labels go)
            if (pick(2))
                scene.debugTextObject->AddText({1, 2, 3}, "label", 0, 0);
            else
                scene.debugTextObject->Update();
        },
        [&] { outsideWalk = true; }, // a walk outside the frame: the recorder is closed
        [&] { // two walks in each frame, the first after a colour asked for once
            twice = true;
            scene.screenColorEffect->RequestColor({number(), number(), number(), number()}, false);
        },
        [&] { scene.screenColorEffect->RequestColor({number(), number(), number(), number()}, false); }, // once
        // What stops the replay while it holds.
        [&] {
            values.SetValue("Dev/EnableScreenTransition", 1);
            scene.screenTransitionEffect->SetFadeIn(pick(2) != 0);
            scene.screenTransitionEffect->RestartAnimationAt({255, 255, 255, 255}, now);
        },
        [&] { values.SetValue("Dev/EnableSSAO", pick(2)); },
        [&] { values.SetValue("Dev/EnableDOF", pick(2)); },
        [&] { values.SetValue("Dev/EnableSSR", pick(2)); },
        [&] { skyCube = !skyCube; },
        [&] {
            outlined = !outlined;
            values.SetValue("Dev/EnableOutline", outlined ? 1 : 0);
        },
        [&] { scene.billboardSphereObject->AddSphere({0, 0, -5}, 1, {1, 1, 1, 1}, true, pick(3)); },
    };

    // Every so often everything goes back as set up, so the edits meet a replaying chain.
    const auto restore = [&] {
        scene.effectsAndAuxiliaryObjects = list;
        for (render::RenderObject* o : list) {
            o->enabled = o != scene.objects[0].get(); // the left VR pointer is made disabled
            o->scissorEnabled = false;
        }
        smallTarget = skyCube = outlined = false;
        ctx.drawsSuspended = false;
        ctx.rendererStateFlags = flags;
        ctx.debugMarkers = false;
        scene.debugTextObject->Update();
        ctx.CurrentViews()[0] = wholeView;
        tone.effect = toneLink;
        toneLink.asset->value = toneValue;
        for (const char* v : {"Dev/EnableScreenTransition", "Dev/EnableSSAO", "Dev/EnableDOF", "Dev/EnableSSR",
                              "Dev/EnableOutline"})
            values.SetValue(v, 0);
        values.SetValue("Effect/FXAA", 1);
        scene.screenColorEffect->RequestColor({1, 0, 0, 0.5f}, true);
    };
    // What a walk leaves behind besides its passes: the switches and the members' own
    // state, which the next frames read.
    const auto leftBehind = [](const SceneRendering& c) {
        const PostprocessSwitches& w = GetPostprocessSwitches();
        const ScreenColorEffect& sc = *c.screenColorEffect;
        const ScreenTransitionEffect& st = *c.screenTransitionEffect;
        const TonemappingEffect& tm = *c.tonemappingEffect;
        std::vector<double> v = {double(w.ssao), double(w.dof), double(w.tonemapping), double(w.outline),
                                 double(w.screenTransition), double(w.screenColor), double(sc.pending),
                                 double(sc.active), double(sc.prepared), double(sc.preparedFrame), double(st.active),
                                 double(st.progress), double(st.prepared), double(st.preparedFrame),
                                 double(tm.lastAttempted), double(tm.lastA), double(tm.lastB), double(tm.brightness),
                                 double(tm.contrast), double(c.fxaaEffect->enabled), double(c.ssaoEffect->lastResult.Get()),
                                 double(c.godRaysEffect->lastAttempted), double(c.billboardSphereObject->count)};
        for (float f : sc.color.Get())
            v.push_back(f);
        for (float f : st.color.Get())
            v.push_back(f);
        return v;
    };
    int framesCompared = 0, framesWithPasses = 0, replayed = 0, frameNumber = 0;
    const auto frames = [&](int n, bool compare) {
        for (int k = 0; k < n; ++k) {
            const int i = frameNumber++;
            if (i % 2 == 1)
                now += 0.1; // a running fade moves every other frame
            if (outsideWalk) {
                const std::uint64_t before = scene.replayedWalks;
                scene.RenderEffectsAndAuxiliaryObjects(0);
                EXPECT_EQ(scene.replayedWalks, before) << "a closed recorder is no kept walk's; frame " << i;
                outsideWalk = false;
            }
            std::vector<render::FullscreenPassDesc> kept, fresh;
            std::size_t keptOperations = 0, freshOperations = 0;
            std::vector<double> keptState, freshState;
            std::vector<std::string> keptLabels, freshLabels;
            // The pairs the passes were recorded with: a pipeline being made stands in
            // for a new pair's in the pass records for some frames.
            std::vector<render::ShaderPair> keptShaders, freshShaders;
            bool keptShadersKnown = false, freshShadersKnown = false;
            bool replayedHere = false, mustWalk = false;
            const bool drawsSpheres = scene.billboardSphereObject->count > 0;
            OneFrame([&] {
                render::RenderTargetView* into = smallTarget ? &small : &target;
                ctx.postprocessInputs.skyCubePublished = skyCube;
                ctx.postprocessInputs.skyCube = skyCube ? handles[0] : render::ResourceHandle{};
                ctx.postprocessInputs.skyCubeFrame = frame;
                ctx.postprocessInputs.outlineFrame = outlined ? frame : 0;
                // The members that read this frame's number or time (or draw), as the walk
                // will find them (the switches follow the named values).
                const auto walked = [&](render::RenderObject* o) {
                    const auto& l = scene.effectsAndAuxiliaryObjects;
                    return o->enabled && std::find(l.begin(), l.end(), o) != l.end();
                };
                const auto on = [&](const char* name) { return values.GetValue(name, 0) > 0.5f; };
                const bool fog = (ctx.rendererStateFlags & render::RendererStateFog) != 0;
                mustWalk = (walked(scene.screenTransitionEffect.get()) && on("Dev/EnableScreenTransition") &&
                            scene.screenTransitionEffect->progress <= 1.0f) ||
                           (walked(scene.ssaoEffect.get()) && (on("Dev/EnableSSAO") || fog)) ||
                           (walked(scene.dofEffect.get()) && on("Dev/EnableDOF")) ||
                           (walked(scene.ssrEffect.get()) && on("Dev/EnableSSR")) ||
                           (walked(scene.godRaysEffect.get()) && skyCube) ||
                           (walked(scene.outlineEffect.get()) && outlined) ||
                           (walked(scene.billboardSphereObject.get()) && scene.billboardSphereObject->count > 0);
                SceneRendering afresh;
                const PostprocessSwitches switches = GetPostprocessSwitches();
                afresh.Init(&ctx, nullptr, defaultList);
                GetPostprocessSwitches() = switches; // the set-up writes one of them
                MirrorChain(scene, afresh);
                const auto& f = ctx.frameRecorder.GetActive().Builder().frame;
                const int walks = twice ? 2 : 1; // a second walk in the same frame steps nothing

                std::size_t passes = f.fullscreenPasses.size(), operations = f.operations.size();
                for (int w = 0; w < walks; ++w) {
                    ctx.SetRenderTarget(into);
                    const std::uint64_t before = scene.replayedWalks;
                    scene.RenderEffectsAndAuxiliaryObjects(0);
                    replayedHere = replayedHere || (w == 0 && scene.replayedWalks != before);
                }
                kept.assign(f.fullscreenPasses.begin() + std::ptrdiff_t(passes), f.fullscreenPasses.end());
                keptOperations = f.operations.size() - operations;
                keptState = leftBehind(scene);
                keptLabels = scene.debugTextObject->LastLabels();
                keptShadersKnown = scene.LastPassShaders(keptShaders);
                const PostprocessSwitches keptSwitches = GetPostprocessSwitches();

                GetPostprocessSwitches() = switches;
                passes = f.fullscreenPasses.size(), operations = f.operations.size();
                for (int w = 0; w < walks; ++w) {
                    ctx.SetRenderTarget(into);
                    afresh.RenderEffectsAndAuxiliaryObjects(0);
                }
                fresh.assign(f.fullscreenPasses.begin() + std::ptrdiff_t(passes), f.fullscreenPasses.end());
                freshOperations = f.operations.size() - operations;
                freshState = leftBehind(afresh);
                freshLabels = afresh.debugTextObject->LastLabels();
                freshShadersKnown = afresh.LastPassShaders(freshShaders);
                GetPostprocessSwitches() = keptSwitches;
                afresh.Deinit();
            });
            replayed += replayedHere;
            if (!compare)
                continue;
            ++framesCompared;
            framesWithPasses += !kept.empty();
            EXPECT_FALSE(replayedHere && mustWalk) << "frame " << i << " reads what a kept walk cannot stand for";
            EXPECT_EQ(keptState, freshState) << "frame " << i;
            EXPECT_EQ(keptLabels, freshLabels) << "frame " << i;
            // Spheres drawn by a fresh object make its vertex buffer first (one more
            // operation than the kept object's upload into its own).
            if (!drawsSpheres) {
                EXPECT_EQ(keptOperations, freshOperations) << "frame " << i;
            }
            ASSERT_EQ(kept.size(), fresh.size()) << "frame " << i;
            if (keptShadersKnown && freshShadersKnown) {
                ASSERT_EQ(keptShaders.size(), freshShaders.size()) << "frame " << i; // of the last walk
                for (std::size_t p = 0; p < keptShaders.size(); ++p) {
                    EXPECT_EQ(keptShaders[p].vertex, freshShaders[p].vertex) << "frame " << i << " pass " << p;
                    EXPECT_EQ(keptShaders[p].fragment, freshShaders[p].fragment) << "frame " << i << " pass " << p;
                }
            }
            for (std::size_t p = 0; p < kept.size(); ++p)
                EXPECT_EQ(std::memcmp(&kept[p], &fresh[p], sizeof kept[p]), 0) << "frame " << i << " pass " << p;
        }
    };
    frames(10, false); // the pipelines are made while the first frames replay
    // Each edit in turn meets a chain that replays (three frames after everything went
    // back as set up), then four frames show what it changed; three rounds, as the
    // edits pick their members, values and ways at random.
    for (int round = 0; round < 3; ++round)
        for (std::size_t e = 0; e < edits.size(); ++e) {
            restore();
            twice = false;
            frames(3, true);
            edits[e]();
            frames(4, true);
        }
    tone.effect = toneLink;
    toneLink.asset->value = toneValue;
    ctx.rendererStateFlags = flags;
    ctx.drawsSuspended = false;
    ctx.CurrentViews()[0] = wholeView;
    ctx.postprocessInputs = {};
    for (const char* v : {"Dev/EnableScreenTransition", "Dev/EnableSSAO", "Dev/EnableDOF", "Dev/EnableSSR",
                          "Dev/EnableOutline", "Dev/EnableScreenColor", "Dev/EnableToneMapping"})
        values.SetValue(v, 0);
    EXPECT_GT(framesWithPasses, framesCompared / 2) << framesCompared;
    EXPECT_GT(replayed, framesCompared / 3) << framesCompared;
}

} // namespace
} // namespace yq::studio
