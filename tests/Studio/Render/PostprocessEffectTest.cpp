// Post-processing effects without a GPU: the named values made on the first frame
// and their switches, when each effect would record a pass and with which values
// (full-target test, tonemapping offsets, god-ray sun limits), the screen
// transition's timing, reverse and keep rules, and the mends for material values
// of the wrong type.

#include "Core/CommandLine.h"
#include "Core/File/LogCapture.h"
#include "Core/Thread/YQLog.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/ScreenEffects.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

namespace {

using namespace yq;
using namespace yq::studio;

float Value(const char* name) { return YQLog::Get().GetValue(name, std::numeric_limits<float>::quiet_NaN()); }

class EffectTest : public ::testing::Test {
protected:
    EffectTest() {
        rendertest::RegisterTypesOnce();
        pre.CurrentViews().assign(1, render::ViewRecord{});
        SetView(0, 0, 64, 48);
    }
    void SetView(int x, int y, int w, int h) {
        auto& v = pre.CurrentViews()[0].viewport;
        v[0] = x, v[1] = y, v[2] = w, v[3] = h;
    }
    render::PreRender pre;
};

// Must run before anything else in this binary sets these names.
TEST_F(EffectTest, FirstFrameCreatesTheNamedValuesAtTheEffectDefaults) {
    GetPostprocessSwitches() = {};
    SSAOEffect ssao(&pre);
    DepthOfFieldEffect dof(&pre);
    TonemappingEffect tone(&pre);
    OutlineEffect outline(&pre);
    FXAAEffect fxaa(&pre);
    ScreenSpaceReflectionEffect ssr(&pre);
    GodRaysEffect rays(&pre);
    for (PostprocessEffect* e : std::initializer_list<PostprocessEffect*>{&ssao, &dof, &tone, &outline, &fxaa, &ssr, &rays})
        e->PrepareView(0);
    const std::pair<const char*, float> expected[] = {
        {"Dev/EnableSSAO", 0},        {"Dev/EnableDOF", 0},          {"Dev/EnableToneMapping", 0},
        {"Dev/EnableOutline", 0},     {"Effect/FXAA", 1},            {"Dev/EnableSSR", 0},
        {"Dev/GodRays", 1},           {"Dev/LensFlare", 1},          {"Dev/GodRays/Intensity", 1.0f},
        {"Dev/GodRays/Exposure", 0.25f}, {"Dev/LensFlare/Intensity", 1.0f}, {"Dev/SSAORadius", 1.0f},
        {"Dev/SSAOIntensity", 0.8f},
    };
    for (auto [name, value] : expected)
        EXPECT_EQ(Value(name), value) << name;
    EXPECT_TRUE(rays.configRead);
    // Switches follow the named values from then on.
    YQLog::Get().SetValue("Dev/EnableDOF", 1);
    YQLog::Get().SetValue("Effect/FXAA", 0.4f);
    YQLog::Get().SetValue("Dev/SSAORadius", std::numeric_limits<float>::infinity());
    YQLog::Get().SetValue("Dev/Ocean/WaterLevel", std::numeric_limits<float>::infinity());
    YQLog::Get().SetValue("Dev/Ocean/Horizon", 1.6f);
    dof.PrepareView(0);
    fxaa.PrepareView(0);
    ssao.PrepareView(0);
    EXPECT_TRUE(GetPostprocessSwitches().dof);
    EXPECT_FALSE(fxaa.enabled);
    EXPECT_TRUE(std::isinf(ssao.radius)); // taken as is
    EXPECT_EQ(ssao.waterLevel, 0.0f);     // stored as 0
    EXPECT_EQ(ssao.horizonMode, 2.0f);
    YQLog::Get().SetValue("Dev/EnableDOF", 0);
    YQLog::Get().SetValue("Effect/FXAA", 1);
    YQLog::Get().SetValue("Dev/SSAORadius", 1);
    YQLog::Get().SetValue("Dev/Ocean/WaterLevel", 0);
    YQLog::Get().SetValue("Dev/Ocean/Horizon", 0);
}

TEST(PostprocessEffects, FullTargetTest) {
    FullTargetState base;
    base.hasTarget = true;
    base.canDrawPasses = true;
    base.targetWidth = 64;
    base.targetHeight = 48;
    base.objectViewport = {0, 0, 64, 48};
    base.frameViewport = {0, 0, 64, 48};
    struct Case {
        const char* what;
        void (*change)(FullTargetState&);
        bool wide, frame, draw; // the effect's form
        bool pass;
    };
    const Case cases[] = {
        {"whole target", [](FullTargetState&) {}, false, true, true, true},
        {"no target", [](FullTargetState& s) { s.hasTarget = false; }, true, false, true, false},
        {"passes not drawable", [](FullTargetState& s) { s.canDrawPasses = false; }, false, true, true, false},
        {"outline ignores drawability", [](FullTargetState& s) { s.canDrawPasses = false; }, false, true, false, true},
        {"nested object viewport", [](FullTargetState& s) { s.objectViewport = {8, 8, 32, 24}; }, true, false, true,
         false},
        {"nested frame view", [](FullTargetState& s) { s.frameViewport = {0, 0, 32, 48}; }, false, true, true, false},
        {"SSAO ignores the frame view", [](FullTargetState& s) { s.frameViewport = {0, 0, 32, 48}; }, true, false,
         true, true},
        {"exact scissor", [](FullTargetState& s) { s.scissorEnabled = true, s.scissor = {0, 0, 64, 48}; }, false, true,
         true, true},
        {"wide scissor, exact form", [](FullTargetState& s) { s.scissorEnabled = true, s.scissor = {-1, -1, 100, 100}; },
         false, true, true, false},
        {"wide scissor, wide form", [](FullTargetState& s) { s.scissorEnabled = true, s.scissor = {-1, -1, 100, 100}; },
         true, false, true, true},
        {"small scissor, wide form", [](FullTargetState& s) { s.scissorEnabled = true, s.scissor = {0, 0, 63, 48}; },
         true, false, true, false},
    };
    for (const Case& c : cases) {
        FullTargetState s = base;
        c.change(s);
        EXPECT_EQ(PassesFullTargetTest(s, c.wide, c.frame, c.draw), c.pass) << c.what;
    }
}

TEST(PostprocessEffects, TonemappingValues) {
    float a = -1, b = -1;
    EXPECT_FALSE(TonemappingPassValues(0.0f, 1.0f, a, b)); // no change to the picture: no pass
    float contrast = 0;
    const std::uint32_t bits = 0x3F8020C5u;
    std::memcpy(&contrast, &bits, sizeof contrast);
    EXPECT_EQ(TonemappingEffect(nullptr).contrast, contrast);
    ASSERT_TRUE(TonemappingPassValues(0.0f, contrast, a, b));
    EXPECT_FLOAT_EQ(a, contrast * 0.5f - 0.5f);
    EXPECT_EQ(b, contrast);
    ASSERT_TRUE(TonemappingPassValues(0.2f, 0.8f, a, b));
    EXPECT_FLOAT_EQ(a, 0.1f); // the pixel check's offset 0.1 and scale 0.8
    EXPECT_FLOAT_EQ(b, 0.8f);
}

TEST(PostprocessEffects, GodRaysSunLimits) {
    GodRaysInputs in;
    in.rays = true;
    in.flare = true;
    in.sunVisibility = 0.5f;
    in.viewportWidth = 64;
    in.viewportHeight = 32;
    // A camera looking down +z whose clip w is the distance along z.
    Mat4f vp = Mat4f::Identity();
    float* m = vp.Data();
    m[10] = 0, m[11] = 1, m[14] = 0, m[15] = 0;
    in.viewProjection = vp;
    struct Case {
        float altitude, azimuth;
        bool records;
    };
    for (const Case& c : {Case{10, 0, true}, Case{-1.5f, 0, false}, Case{0, 0, true}, Case{10, 180, false},
                          Case{10, 65, false}, Case{10, 40, true}}) {
        in.altitudeDegrees = c.altitude;
        in.azimuthDegrees = c.azimuth;
        std::array<float, 51> b{};
        EXPECT_EQ(ComputeGodRaysBlock(in, b), c.records) << c.altitude << " " << c.azimuth;
    }
    in.altitudeDegrees = 10;
    in.azimuthDegrees = 0;
    in.exposure = std::numeric_limits<float>::quiet_NaN();
    std::array<float, 51> b{};
    ASSERT_TRUE(ComputeGodRaysBlock(in, b));
    const float k = GodRaysSunFactor(b[47], b[48], 10);
    EXPECT_FLOAT_EQ(b[38], std::min(k, 1.0f));
    EXPECT_EQ(b[39], 32.0f);
    EXPECT_FLOAT_EQ(b[40], 0.92f);
    EXPECT_FLOAT_EQ(b[41], 0.965f);
    EXPECT_EQ(b[42], 0.25f); // a non-finite exposure reads as the default
    EXPECT_FLOAT_EQ(b[49], 2.0f);
    EXPECT_FLOAT_EQ(b[50], std::min(k, 1.0f) * 0.5f);
    in.exposure = -3;
    in.rays = false;
    ASSERT_TRUE(ComputeGodRaysBlock(in, b)); // flare alone
    EXPECT_EQ(b[42], 0.0f);
    EXPECT_EQ(b[39], 0.0f);
    EXPECT_EQ(b[46], 0.0f);
    in.sunVisibility = 0; // no flare to show and no rays: nothing
    EXPECT_FALSE(ComputeGodRaysBlock(in, b));
}

// The sun's screen place, its factor and the colour factors, worked out apart in
// double precision from the sun direction (sin z cos a, sin a, cos z cos a) with a
// camera whose clip w is the distance along z.
TEST(PostprocessEffects, GodRaysBlockHoldsTheSunsPlaceAndFactorsWorkedOutApart) {
    GodRaysInputs in;
    in.rays = true;
    in.flare = true;
    in.raysIntensity = 1.0f;
    in.flareIntensity = 1.0f;
    in.sunVisibility = 1.0f;
    in.viewportWidth = 64;
    in.viewportHeight = 32;
    Mat4f vp = Mat4f::Identity();
    float* m = vp.Data();
    m[10] = 0, m[11] = 1, m[14] = 0, m[15] = 0;
    in.viewProjection = vp;
    struct Case {
        float altitude, azimuth;
        double dx, dy, dz, sx, sy, k, colourA, colourB;
    } const cases[] = {
        {10, 50, 0.7544065067354889, 0.17364817766693033, 0.6330222215594891, 1.1917535925942098,
         0.2743160852065152, 0.8551849372759436, 0.7724845894633023, 0.5754540971480233},
        {2, 30, 0.4996954135095478, 0.03489949670250097, 0.8654978445076765, 0.5773502691896256,
         0.04032303133273884, 0.648, 0.7, 0.45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.altitude << " " << c.azimuth);
        in.altitudeDegrees = c.altitude;
        in.azimuthDegrees = c.azimuth;
        std::array<float, 51> b{};
        ASSERT_TRUE(ComputeGodRaysBlock(in, b));
        EXPECT_NEAR(b[35], c.dx, 1e-5);
        EXPECT_NEAR(b[36], c.dy, 1e-5);
        EXPECT_NEAR(b[37], c.dz, 1e-5);
        EXPECT_NEAR(b[47], c.sx, 1e-4);
        EXPECT_NEAR(b[48], c.sy, 1e-5);
        EXPECT_NEAR(b[38], c.k, 1e-4);
        EXPECT_NEAR(b[44], c.colourA, 1e-5);
        EXPECT_NEAR(b[45], c.colourB, 1e-5);
        EXPECT_NEAR(b[50], c.k, 1e-4); // flare: min(k, 1) x intensity 1 x visibility 1
    }
}

TEST(PostprocessEffects, SsaoMaterialValuesOfTheWrongTypeKeepTheDefaults) {
    rendertest::RegisterTypesOnce(); // typed parameter values need the type registry
    yq::test::LogCapture log;
    SSAOEffect ssao(nullptr);
    auto m = std::make_shared<render::Material>();
    ssao.baseMaterial = m;
    m->SetProperty("radius", render::UniformValue(std::int32_t(3)));
    m->SetUniformValue("intensity", std::int32_t(2));
    ssao.radius = 5, ssao.intensity = 5;
    ssao.ReadMaterialDefaults(); // no throw
    EXPECT_EQ(ssao.radius, 1.0f);
    EXPECT_FLOAT_EQ(ssao.intensity, 0.8f);
    EXPECT_TRUE(log.Contains("material parameter \"radius\" is not a float; using 1"));
    EXPECT_TRUE(log.Contains("material parameter \"intensity\" is not a float; using 0.8"));
    m->SetProperty("radius", render::UniformValue(2.5f));
    m->SetUniformValue("intensity", float(0.5f));
    ssao.ReadMaterialDefaults();
    EXPECT_EQ(ssao.radius, 2.5f);
    EXPECT_EQ(ssao.intensity, 0.5f);
}

// The transition's clock for the tests.
double g_now = 0;
double Now() { return g_now; }

class TransitionTest : public EffectTest {
protected:
    TransitionTest() {
        transition.baseMaterial = std::make_shared<render::Material>();
        transition.clock = &Now;
        GetPostprocessSwitches().screenTransition = true;
        YQLog::Get().SetValue("Dev/EnableScreenTransition", 1);
        YQLog::Get().SetValue("Dev/ScreenTransition/AnimationDuration", 2);
    }
    ~TransitionTest() override {
        YQLog::Get().SetValue("Dev/EnableScreenTransition", 0);
        GetPostprocessSwitches().screenTransition = false;
    }
    // One frame: a new frame number, then the preparation of `views` views.
    void Frame(double now, int views = 1) {
        g_now = now;
        ++pre.frameIndex;
        for (int i = 0; i < views; ++i)
            transition.PrepareView(0);
    }
    ScreenTransitionEffect transition{&pre};
};

TEST_F(TransitionTest, FadeTimingReverseAndDone) {
    yq::test::LogCapture log;
    EXPECT_EQ(transition.progress, 2.0f);
    Frame(0.5);
    EXPECT_FALSE(transition.active); // nothing before the first restart
    struct Case {
        bool reverse;
        double at;
        float alpha; // -1: nothing drawn
    };
    for (const Case& c : {Case{false, 0.0, 0.0f}, Case{false, 1.0, 0.5f}, Case{false, 2.0, 1.0f},
                          Case{false, 2.1, -1}, Case{true, 0.0, 1.0f}, Case{true, 0.5, 0.75f}, Case{true, 3.0, -1}}) {
        transition.reverse = c.reverse;
        transition.RestartAnimationAt({255, 0, 51, 255}, 10.0);
        Frame(10.0 + c.at, 2);
        EXPECT_EQ(transition.active, c.alpha >= 0) << c.reverse << " " << c.at;
        if (c.alpha >= 0) {
            EXPECT_FLOAT_EQ(transition.color[3], c.alpha);
            EXPECT_FLOAT_EQ(transition.color[2], 0.2f);
        }
    }
    EXPECT_TRUE(log.Contains("Animation START"));
    EXPECT_TRUE(log.Contains("Animation DONE"));

    // Duration 0: the first prepared frame ends the fade.
    YQLog::Get().SetValue("Dev/ScreenTransition/AnimationDuration", 0);
    transition.RestartAnimationAt({0, 0, 0, 255}, 20.0);
    Frame(20.0);
    EXPECT_EQ(transition.progress, 2.0f);
    EXPECT_FALSE(transition.active);
    YQLog::Get().SetValue("Dev/ScreenTransition/AnimationDuration", 2);
    Frame(20.0);

    // Switch off: progress stands still, a late switch-on animates from the start time.
    GetPostprocessSwitches().screenTransition = false;
    YQLog::Get().SetValue("Dev/EnableScreenTransition", 0);
    transition.RestartAnimationAt({0, 0, 0, 255}, 30.0);
    Frame(31.0);
    EXPECT_EQ(transition.progress, 0.0f);
    EXPECT_FALSE(transition.active);
    YQLog::Get().SetValue("Dev/EnableScreenTransition", 1);
    Frame(35.0);
    EXPECT_GT(transition.progress, 1.0f);
    EXPECT_FALSE(transition.active);
}

TEST_F(TransitionTest, ModeThatIsNoIntegerSkipsWithoutThrowing) {
    yq::test::LogCapture log;
    std::int32_t mode = -1;
    EXPECT_TRUE(ReadCompositeMode(transition.baseMaterial.get(), mode));
    EXPECT_EQ(mode, 0);
    transition.baseMaterial->SetProperty("mode", render::UniformValue(1.5f));
    EXPECT_FALSE(ReadCompositeMode(transition.baseMaterial.get(), mode));
    transition.RestartAnimationAt({0, 0, 0, 255}, 0.0);
    Frame(1.0);
    Frame(1.2);
    EXPECT_TRUE(transition.active);
    EXPECT_TRUE(transition.Render()); // the composite skips; nothing throws
    const std::string text = log.Text();
    const std::string warning = "material parameter \"mode\" is not an integer";
    ASSERT_NE(text.find(warning), std::string::npos);
    EXPECT_EQ(text.find(warning), text.rfind(warning)); // once
    // A fade type from the named value sets an integer mode again.
    transition.baseMaterial->EraseProperty("mode");
    transition.baseMaterial->SetUniformValue("mode", std::int32_t(2));
    EXPECT_TRUE(ReadCompositeMode(transition.baseMaterial.get(), mode));
    EXPECT_EQ(mode, 2);
    transition.baseMaterial->SetUniformValue("mode", float(2.0f));
    EXPECT_FALSE(ReadCompositeMode(transition.baseMaterial.get(), mode));
}

TEST_F(TransitionTest, ShellFadeOperationsSetTypeDurationAndDirection) {
    transition.SetFadeType(2);
    transition.SetAnimationDuration(0.5f);
    transition.SetFadeIn(true); // rendering turned on: from the colour to the scene
    std::int32_t mode = -1;
    ASSERT_TRUE(ReadCompositeMode(transition.baseMaterial.get(), mode));
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(transition.duration, 0.5f);
    EXPECT_TRUE(transition.reverse);
    g_now = 3.0;
    transition.RestartAnimation({10, 20, 30, 255}); // on the effect's clock
    EXPECT_EQ(transition.startTime, 3.0);
    EXPECT_EQ(transition.progress, 0.0f);
    EXPECT_EQ(transition.fadeColor, (std::array<std::uint8_t, 4>{10, 20, 30, 255}));
}

TEST_F(TransitionTest, SceneDrawingIsSkippedOnlyBehindAFinishedFadeOut) {
    // Fade out (rendering turned off): the scene is drawn while the fade runs and
    // skipped once it has covered the scene; without a transition effect at once.
    struct Case {
        const char* name;
        bool blackout;
        bool restart;
        double at;
        bool effect;
        bool skip;
    } cases[] = {
        {"no blackout", false, false, 0.0, true, false},
        {"blackout, fade running", true, true, 1.0, true, false},
        {"blackout, fade done", true, true, 2.5, true, true},
        {"blackout, never faded", true, false, 0.0, true, true},
        {"blackout, no effect", true, false, 0.0, false, true},
        {"fade in running", false, true, 1.0, true, false},
    };
    for (const Case& c : cases) {
        transition.progress = 2.0f;
        if (c.restart)
            transition.RestartAnimationAt({0, 0, 0, 255}, 100.0);
        Frame(100.0 + c.at);
        EXPECT_EQ(SkipSceneDrawing(c.blackout, c.effect ? &transition : nullptr), c.skip) << c.name;
    }
    // The transition switch off: no fade can run, so a blackout hides the scene.
    GetPostprocessSwitches().screenTransition = false;
    transition.RestartAnimationAt({0, 0, 0, 255}, 200.0);
    EXPECT_TRUE(SkipSceneDrawing(true, &transition));
}

TEST_F(TransitionTest, TheWorldOfAClientIsHiddenOutsideThumbnails) {
    GetPostprocessSwitches().screenTransition = false;
    struct Case {
        const char* name;
        bool client;
        bool thumbnail;
        bool blackout;
        bool skip;
    } cases[] = {
        {"client, world hidden", true, false, true, true},
        {"client, world shown", true, false, false, false},
        {"client, hidden, thumbnail running", true, true, true, false},
        {"no client, hidden", false, false, true, false},
        {"no client, shown", false, false, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SkipWorldDrawing(c.client, c.thumbnail, c.blackout, &transition), c.skip) << c.name;
    // A fade-in that still runs shows the world it is fading to.
    GetPostprocessSwitches().screenTransition = true;
    transition.RestartAnimationAt({0, 0, 0, 255}, 100.0);
    Frame(101.0);
    EXPECT_FALSE(SkipWorldDrawing(true, false, true, &transition));
}

TEST_F(EffectTest, ScreenColorKeepRules) {
    ScreenColorEffect color(&pre);
    color.baseMaterial = std::make_shared<render::Material>();
    GetPostprocessSwitches().screenColor = true;
    YQLog::Get().SetValue("Dev/EnableScreenColor", 1);
    const auto frame = [&](int views) {
        ++pre.frameIndex;
        for (int i = 0; i < views; ++i)
            color.PrepareView(0);
        return color.active;
    };
    EXPECT_FALSE(frame(1));
    color.RequestColor({0.1f, 0.2f, 0.3f, 0.25f}, false);
    color.RequestColor({0.4f, 0.5f, 0.6f, 0.25f}, false); // the later request wins
    EXPECT_TRUE(frame(2));                                 // both views of the frame draw it
    EXPECT_EQ(color.color, (std::array<float, 4>{0.4f, 0.5f, 0.6f, 0.75f}));
    EXPECT_FALSE(frame(1)); // shown in one frame only
    color.RequestColor({1, 1, 1, 0}, true);
    EXPECT_TRUE(frame(1));
    EXPECT_TRUE(frame(1));
    color.Clear();
    EXPECT_FALSE(frame(1));
    // With the switch off a request waits.
    YQLog::Get().SetValue("Dev/EnableScreenColor", 0);
    color.RequestColor({1, 1, 1, 0}, false);
    EXPECT_FALSE(frame(1));
    EXPECT_TRUE(color.pending);
    GetPostprocessSwitches().screenColor = false;
}

// The effects keep copies of their named values and read the store again only when
// it reports a change: every edit, from this thread or another, by name or through
// a new value, must reach the very next frame, and a frame after no edit must
// see the same values.
TEST_F(EffectTest, EditsReachTheNextFrameThroughTheKeptCopies) {
    GetPostprocessSwitches() = {};
    SSAOEffect ssao(&pre);
    TonemappingEffect tone(&pre);
    FXAAEffect fxaa(&pre);
    const auto frame = [&] {
        ++pre.frameIndex;
        ssao.PrepareView(0);
        tone.PrepareView(0);
        tone.Render(); // brightness and contrast are read while drawing
        fxaa.PrepareView(0);
    };
    YQLog::Get().SetValue("Dev/EnableToneMapping", 1);
    for (int i = 0; i < 3; ++i)
        frame();
    ASSERT_TRUE(GetPostprocessSwitches().tonemapping);
    const auto setOnOtherThread = [](const char* name, float v) {
        std::thread([&] { YQLog::Get().SetValue(name, v); }).join();
    };
    const struct {
        const char* what;
        std::function<void()> edit;
        std::function<bool()> seen;
    } cases[] = {
        {"switch off", [] { YQLog::Get().SetValue("Effect/FXAA", 0); }, [&] { return !fxaa.enabled; }},
        {"switch on again", [] { YQLog::Get().SetValue("Effect/FXAA", 1); }, [&] { return fxaa.enabled; }},
        {"float", [] { YQLog::Get().SetValue("Dev/ToneMapping/Brightness", 0.25f); },
         [&] { return tone.brightness == 0.25f; }},
        {"float from another thread", [&] { setOnOtherThread("Dev/ToneMapping/Contrast", 0.5f); },
         [&] { return tone.contrast == 0.5f; }},
        {"switch from another thread", [&] { setOnOtherThread("Dev/EnableSSAO", 1); },
         [&] { return GetPostprocessSwitches().ssao; }},
        {"plain value", [] { YQLog::Get().SetValue("Dev/Ocean/Horizon", 1.0f); },
         [&] { return ssao.horizonMode == 1.0f; }},
        {"plain value made new by another thread", [&] { setOnOtherThread("Dev/SunAltitude", 12.5f); },
         [&] { return ssao.sunAltitude == 12.5f; }},
        {"plain value changed again", [] { YQLog::Get().SetValue("Dev/SunAltitude", -3.0f); },
         [&] { return ssao.sunAltitude == -3.0f; }},
        {"counter", [] { YQLog::Get().AddValue("Dev/SSAORadius", 2.0f); }, [&] { return ssao.radius == 3.0f; }},
        {"edited and set back", [] {
             YQLog::Get().SetValue("Dev/SSAORadius", 9.0f);
             YQLog::Get().SetValue("Dev/SSAORadius", 3.0f);
         },
         [&] { return ssao.radius == 3.0f; }},
        // A field written by code while the store holds another value: the store
        // wins at the next read, as with a read by name.
        {"field written directly", [&] { tone.brightness = 0.75f; }, [&] { return tone.brightness == 0.25f; }},
    };
    for (const auto& c : cases) {
        c.edit();
        frame();
        EXPECT_TRUE(c.seen()) << c.what;
        frame(); // nothing edited: still seen
        EXPECT_TRUE(c.seen()) << c.what << " (a frame later)";
    }
    for (const char* name : {"Dev/EnableToneMapping", "Dev/EnableSSAO", "Dev/Ocean/Horizon", "Dev/SunAltitude",
                             "Dev/ToneMapping/Brightness"})
        YQLog::Get().SetValue(name, 0);
    YQLog::Get().SetValue("Dev/ToneMapping/Contrast", 1.001f);
    YQLog::Get().SetValue("Dev/SSAORadius", 1);
    GetPostprocessSwitches() = {};
}

TEST(PostprocessEffects, SkipReportsOncePerNameUnderRenderReport) {
    yq::test::LogCapture log;
    render::PreRender pre;
    TonemappingEffect tone(&pre);
    tone.viewport = {8, 8, 16, 16};
    ResetReportedEffects();
    ReportSkippedEffect(pre, "Tonemapping", tone);
    EXPECT_FALSE(log.Contains("RenderEffect:")); // not without the option
    CommandLine cl("--render-report", "");
    CommandLine::SetProcessWide(&cl);
    ReportSkippedEffect(pre, "Tonemapping", tone);
    ReportSkippedEffect(pre, "Tonemapping", tone);
    ReportSkippedEffect(pre, "Fxaa", tone);
    CommandLine::SetProcessWide(nullptr);
    const std::string text = log.Text();
    const std::string line =
        "RenderEffect: Tonemapping skipped its frame pass this frame (draw passes false, viewport 8,8 16x16, scissor "
        "false, scene 0x0)";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line), text.rfind(line));
    EXPECT_TRUE(log.Contains("RenderEffect: Fxaa skipped"));
    ResetReportedEffects();
}

} // namespace
