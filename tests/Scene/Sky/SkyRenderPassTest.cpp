// The sky pass over the Null back end: resources are made at once and every draw is
// counted by a stand-in, so the bake sequence, the cross-fades, the back-off after
// failed resources, the sun and look rules, the published cube and the scene's sky
// state can be followed frame by frame on a test clock.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/Thread/MemoryReport.h"
#include "Core/File/LogCapture.h"
#include "Core/Thread/YQLog.h"
#include "Core/CoreTypes.h"
#include "Core/YQAny.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Resources/VertexBuffer.h"
#include "Render/PreRender/Scene/SkyAsset.h"
#include "Scene/Mesh.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Shape.h"
#include "Scene/SkyRenderPass.h"
#include "Studio/App/RegisterTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace yq;
using namespace yq::scene;
using Vec4 = TVector4<float>;
using render::ResourceState;

void RegisterTypesOnce() {
    static std::once_flag once;
    std::call_once(once, [] { studio::RegisterTypes(); });
}

std::shared_ptr<Asset> MakeAsset(std::uint16_t type, const char* path) {
    auto a = std::make_shared<Asset>();
    a->id = Guid::Generate();
    a->type = type;
    a->relativePath = path;
    EXPECT_TRUE(a->value.Init(type));
    return a;
}

template <class T>
std::shared_ptr<T> ValueOf(const std::shared_ptr<Asset>& a) {
    return std::static_pointer_cast<T>(*static_cast<const std::shared_ptr<void>*>(a->value.GetHeapPtr()));
}

void SetUniform(render::Material& m, const char* key, const Vec4& v) {
    YQAny any;
    any.Set(v);
    m.SetUniform(key, any);
}

float Pending() { return YQLog::Get().GetValue("Client/SkyPending", -1.0f); }

// The pass on a test clock, drawing nothing but counting what it would draw, with
// resources that a test can mark failed.
class TestPass : public SkyRenderPass {
public:
    using SkyRenderPass::SkyRenderPass;
    std::int64_t now = 1'000'000'000;
    std::set<std::uint64_t> failedKeys;
    bool drawsFail = false;
    int skyDraws = 0;
    int bakeDraws = 0;
    render::Material* skyMaterial = nullptr;

protected:
    std::int64_t NowNanoseconds() const override { return now; }
    ResourceState StateOf(const render::ResourceHandle& h) const override {
        return failedKeys.contains(h.GetKey()) ? ResourceState::Failed : SkyRenderPass::StateOf(h);
    }
    bool DrawCube(render::Material& m) override {
        if (drawsFail)
            return false;
        ++(&m == skyMaterial ? skyDraws : bakeDraws);
        return true;
    }
};

class SkyPassTest : public ::testing::Test {
protected:
    SkyPassTest() {
        RegisterTypesOnce();
        pre.AttachBackend(&backend);
        YQLog::Get().SetValue("Dev/Sky/BakeBudgetMs", 1000.0f);
        YQLog::Get().SetValue("Dev/SkyBakeFacesPerFrame", 0.0f);
        YQLog::Get().SetValue("Dev/SkyBakeMaxResolution", 0.0f);
        skyMaterialAsset = MakeAsset(render::kMaterialType, "mem/sky.yqMaterial");
        bakeMaterialAsset = MakeAsset(render::kMaterialType, "mem/bake.yqMaterial");
        skyAsset = MakeAsset(render::kSkyAssetType, "mem/sky.yqSkyAsset");
        skyMaterial = ValueOf<render::Material>(skyMaterialAsset);
        bakeMaterial = ValueOf<render::Material>(bakeMaterialAsset);
        SetUniform(*skyMaterial, "uVsSun", Vec4(0, 1, 0, 0));
        SetUniform(*skyMaterial, "uVsBlend", Vec4(0, 0, 0, 0));
        SetUniform(*bakeMaterial, "uVsBake", Vec4(1, 1, 0, 0));
        SetUniform(*bakeMaterial, "uVsLookA", Vec4(0.6f, 0.5f, 0, 0));
        SetUniform(*bakeMaterial, "uVsLookB", Vec4(0, 0, 0, 0));
        sky = ValueOf<render::SkyAsset>(skyAsset);
        sky->material = AssetLink(skyMaterialAsset);
        sky->proceduralMaterial = AssetLink(bakeMaterialAsset);
        sky->bakeResolution = 256;
        pass.skyMaterial = skyMaterial.get();
    }
    ~SkyPassTest() override {
        pass.Release();
        pre.AttachBackend(nullptr);
        YQLog::Get().SetValue("Dev/Sky/BakeBudgetMs", 2.5f);
    }
    // One frame `ms` milliseconds after the last. The back end makes what the frame
    // before asked for (the Null back end's creation step) before the pass runs.
    bool Frame(double ms = 16.0) {
        backend.Update();
        pass.now += static_cast<std::int64_t>(ms * 1e6);
        ++pre.frameIndex;
        return pass.Render();
    }
    // A new source and its first frame, which asks for the targets: nothing can be
    // baked before the back end made them, and the sky is still pending.
    void Start() {
        ASSERT_TRUE(pass.SetSource(skyAsset));
        const int draws = pass.bakeDraws;
        EXPECT_TRUE(Frame()) << "the sky material takes the sun: the sky is drawn before any cube";
        EXPECT_EQ(pass.bakeDraws, draws);
        EXPECT_EQ(Pending(), 1.0f);
        EXPECT_EQ(pass.CurrentTarget(), -1);
    }

    yq::test::LogCapture log;
    render::BackendNull backend{render::BackendParams{}};
    render::PreRender pre;
    render::ScopedResourceContext scope{&pre};
    std::shared_ptr<Asset> skyMaterialAsset, bakeMaterialAsset, skyAsset;
    std::shared_ptr<render::Material> skyMaterial, bakeMaterial;
    std::shared_ptr<render::SkyAsset> sky;
    TestPass pass{pre};
};

// A large budget bakes the preview and the middle cube in the first frame that has its
// targets; the full target is made then and baked the frame after. The middle cube
// fades in from the preview, and the full one replaces it while that fade is under half
// way, so the fade keeps starting from the preview.
TEST_F(SkyPassTest, LargeBudgetBakesAsSoonAsTargetsExist) {
    Start();
    EXPECT_TRUE(Frame());
    EXPECT_EQ(pass.GetPreviewFacesBaked(), 6);
    EXPECT_EQ(pass.GetPreviewFaceMask(), 0x3f);
    EXPECT_EQ(pass.GetTarget(SkyRenderPass::kPreview).mResolution, 96);
    EXPECT_EQ(pass.GetTarget(SkyRenderPass::kMiddleA).mResolution, 256);
    EXPECT_EQ(pass.GetTarget(SkyRenderPass::kPreview).mFormat, 2) << "a sliced bake material bakes RGBA8888";
    EXPECT_TRUE(log.Contains("SkyRenderPass: baking the procedural sky - preview 96 px, 6 face(s) a frame; middle "
                             "256 px; full 256 px (asset 256)"))
        << log.Text();
    EXPECT_EQ(pass.LastMiddleTarget(), SkyRenderPass::kMiddleA);
    EXPECT_EQ(pass.CurrentTarget(), SkyRenderPass::kMiddleA);
    EXPECT_EQ(pass.BlendFromTarget(), SkyRenderPass::kPreview);
    EXPECT_FLOAT_EQ(pass.GetBlendDuration(), 0.35f);
    EXPECT_EQ(pass.FullBakingTarget(), SkyRenderPass::kFullA);
    EXPECT_EQ(pass.GetTarget(SkyRenderPass::kFullA).mNextSlice, 0) << "made this frame: not ready to bake";
    EXPECT_EQ(Pending(), 0.0f);
    EXPECT_FLOAT_EQ(std::get<Vec4>(skyMaterial->Properties().at("uVsBlend")).x, 0.0f);
    EXPECT_TRUE(skyMaterial->Properties().contains("skyboxTex"));
    EXPECT_TRUE(skyMaterial->Properties().contains("skyboxTexB"));
    EXPECT_EQ(std::get<Vec4>(skyMaterial->Properties().at("uVsSun")).w, 1.0f);
    // The sun of the asset (45, 45) reaches the bake.
    const auto sun = std::get<TVector3<float>>(bakeMaterial->Properties().at("uSunPos"));
    EXPECT_NEAR(sun.y, std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(sun.x, 0.5f, 1e-5f);
    // Under half way through the fade the displayed cube is the preview: published.
    EXPECT_EQ(pass.GetOutput().cube.GetKey(), pass.GetTarget(SkyRenderPass::kPreview).mTexture.GetKey());
    EXPECT_EQ(pass.GetOutput().frame, static_cast<std::int64_t>(pre.frameIndex));

    EXPECT_TRUE(Frame());
    EXPECT_EQ(pass.LastFullTarget(), SkyRenderPass::kFullA);
    EXPECT_EQ(pass.CurrentTarget(), SkyRenderPass::kFullA);
    EXPECT_EQ(pass.BlendFromTarget(), SkyRenderPass::kPreview);
    EXPECT_FLOAT_EQ(pass.GetBlendDuration(), 1.0f);
    EXPECT_NEAR(pass.GetFullBakeSeconds(), 3.008f, 1e-4f) << "6 s moved half way toward the 16 ms it took";
    EXPECT_EQ(pass.bakeDraws, 6 * 3);

    Frame(600);
    EXPECT_NEAR(pass.GetBlend(), 0.25f, 1e-5f) << "frame steps count at most 0.25 s";
    for (int i = 0; i < 4; ++i)
        Frame(250);
    EXPECT_FLOAT_EQ(pass.GetBlend(), 1.0f);
    EXPECT_EQ(pass.BlendFromTarget(), SkyRenderPass::kFullA);
    EXPECT_EQ(pass.GetOutput().cube.GetKey(), pass.GetTarget(SkyRenderPass::kFullA).mTexture.GetKey());
    // exp(-(0.35 * clamp(lookA.w) + clamp(lookB.x))) with both zero.
    EXPECT_FLOAT_EQ(pass.GetOutput().attenuation, 1.0f);
    EXPECT_EQ(pass.LastFullTarget(), SkyRenderPass::kFullA) << "nothing moved: no new bake";
    EXPECT_EQ(pass.bakeDraws, 6 * 3);
    EXPECT_EQ(pass.skyDraws, 8);
}

// A budget of 30 ms: the middle bake (double budget while no middle bake has finished)
// takes two frames, the full one a slice or two a frame from what the middle left.
TEST_F(SkyPassTest, BakesSpreadOverFramesUnderTheBudget) {
    YQLog::Get().SetValue("Dev/Sky/BakeBudgetMs", 30.0f);
    Start();
    Frame(100);
    EXPECT_EQ(pass.CurrentTarget(), SkyRenderPass::kPreview);
    EXPECT_EQ(pass.MiddleBakingTarget(), SkyRenderPass::kMiddleA);
    EXPECT_EQ(pass.GetTarget(SkyRenderPass::kMiddleA).mNextSlice, 4) << "25.3 + 25.3 + 7.2 + 1.0 ms, under 60";
    EXPECT_EQ(pass.FullBakingTarget(), -1);
    Frame(100);
    EXPECT_EQ(pass.LastMiddleTarget(), SkyRenderPass::kMiddleA);
    EXPECT_EQ(pass.CurrentTarget(), SkyRenderPass::kMiddleA);
    EXPECT_FLOAT_EQ(pass.GetBlendDuration(), 0.35f);
    EXPECT_EQ(pass.FullBakingTarget(), SkyRenderPass::kFullA) << "started; its target is made this frame";
    EXPECT_EQ(pass.GetTarget(SkyRenderPass::kFullA).mNextSlice, 0);
    const std::int32_t fullSlices[] = {1, 2, 4, 5, -1};
    for (std::int32_t expected : fullSlices) {
        Frame(100);
        EXPECT_EQ(pass.GetTarget(SkyRenderPass::kFullA).mNextSlice, expected);
    }
    EXPECT_EQ(pass.LastFullTarget(), SkyRenderPass::kFullA);
    EXPECT_EQ(pass.CurrentTarget(), SkyRenderPass::kFullA);
    // Started three frames in, done five frames later: 0.5 s; the estimate moves half way.
    EXPECT_NEAR(pass.GetFullBakeSeconds(), 3.25f, 1e-5f);
}

TEST(SkyBakeLimits, ValuesBecomeBoundedIntegers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, std::int32_t> cases[] = {
        {0.0f, 0}, {-3.0f, 0}, {nan, 0}, {inf, 0}, {-inf, 0}, {512.9f, 512}, {1e30f, 65536}, {65536.0f, 65536}};
    for (const auto& [value, want] : cases)
        EXPECT_EQ(SkyBakeLimitFromValue(value), want) << value;
    // A cap too large to mean anything leaves the asset's resolution in force.
    EXPECT_EQ(SkyBakeResolutionsFor(1024, SkyBakeLimitFromValue(1e30f), false).full, 1024);
    EXPECT_EQ(SkyBakeResolutionsFor(1024, SkyBakeLimitFromValue(nan), false).full, 1024);
}

TEST_F(SkyPassTest, PreviewFacesPerFrameAndBudgets) {
    struct Case {
        float facesOption;
        int framesForPreview;
    };
    // No budget: the middle bake takes a slice a frame and cannot overtake the preview.
    YQLog::Get().SetValue("Dev/Sky/BakeBudgetMs", 0.0f);
    // Scripts can write the value: what is not a finite number counts as 0 (all six).
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const Case c : {Case{0, 1}, Case{2, 3}, Case{9, 1}, Case{1, 6}, Case{2.9f, 3}, Case{nan, 1}, Case{inf, 1},
                         Case{-inf, 1}, Case{1e30f, 1}}) {
        YQLog::Get().SetValue("Dev/SkyBakeFacesPerFrame", c.facesOption);
        Start();
        int frames = 0;
        while (pass.GetPreviewFacesBaked() < 6 && frames < 10) {
            Frame();
            ++frames;
            if (pass.GetPreviewFacesBaked() < 6) {
                EXPECT_EQ(pass.CurrentTarget(), -1);
                EXPECT_EQ(Pending(), 1.0f) << "no cube yet";
            }
        }
        EXPECT_EQ(frames, c.framesForPreview) << c.facesOption;
        EXPECT_EQ(pass.CurrentTarget(), SkyRenderPass::kPreview);
        EXPECT_EQ(Pending(), 0.0f);
    }

    // A budget of 0: the middle bake takes one slice a frame (the first slice is always
    // taken); the full bake never runs, since it only gets budget that is left.
    YQLog::Get().SetValue("Dev/SkyBakeFacesPerFrame", 0.0f);
    Start();
    Frame();
    ASSERT_EQ(pass.MiddleBakingTarget(), SkyRenderPass::kMiddleA);
    const SkyBakeTarget& middle = pass.GetTarget(SkyRenderPass::kMiddleA);
    std::int32_t total = 0;
    for (std::int32_t n : middle.mSlices)
        total += n;
    EXPECT_GT(total, 6) << "a 0 ms budget counts as 0.1 ms per slice";
    EXPECT_EQ(middle.mNextSlice, 1);
    for (int i = 1; i < total; ++i)
        Frame();
    EXPECT_EQ(pass.LastMiddleTarget(), SkyRenderPass::kMiddleA);
    EXPECT_EQ(pass.CurrentTarget(), SkyRenderPass::kMiddleA);
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_EQ(pass.FullBakingTarget(), SkyRenderPass::kFullA);
    EXPECT_EQ(pass.GetTarget(SkyRenderPass::kFullA).mNextSlice, 0) << "a full bake never advances without budget";
}

// Failed resources are released and made again after 30, 60, 120 ... frames; the
// display falls back to the cube shown before.
TEST_F(SkyPassTest, FailedTargetsBackOff) {
    Start();
    Frame();
    ASSERT_EQ(pass.LastMiddleTarget(), SkyRenderPass::kMiddleA);
    // The middle cube fails: it leaves every role and the other middle target bakes.
    pass.failedKeys.insert(pass.GetTarget(SkyRenderPass::kMiddleA).mTexture.GetKey());
    Frame();
    EXPECT_TRUE(log.Contains("SkyRenderPass: SkyAsset procedural cubemap (middle) failed to create (1 in a row); "
                             "creating it again in 30 frames"))
        << log.Text();
    EXPECT_NE(pass.CurrentTarget(), SkyRenderPass::kMiddleA);
    EXPECT_NE(pass.BlendFromTarget(), SkyRenderPass::kMiddleA);
    EXPECT_EQ(pass.GetTarget(SkyRenderPass::kMiddleA).mFailures, 1);
    EXPECT_FALSE(pass.GetTarget(SkyRenderPass::kMiddleA).mTexture.IsValid());
    EXPECT_EQ(pass.LastMiddleTarget(), SkyRenderPass::kMiddleB) << "the other middle target baked meanwhile";

    // Each new texture of the target fails again: waits of 30, 60, 120 frames.
    const std::int32_t waits[] = {30, 60, 120};
    pass.failedKeys.clear();
    for (int k = 0; k < 3; ++k) {
        const SkyBakeTarget& t = pass.GetTarget(SkyRenderPass::kMiddleA);
        if (k > 0) {
            pass.failedKeys.insert(t.mTexture.GetKey());
            Frame();
            pass.failedKeys.clear();
        }
        ASSERT_EQ(t.mFailures, k + 1);
        // The frame that found the failure already asked for the target once.
        EXPECT_EQ(t.mRetryCountdown, waits[k] - 1) << k;
        int frames = 0;
        while (!t.mTexture.IsValid() && frames < 2000) {
            Frame();
            ++frames;
        }
        EXPECT_EQ(frames, waits[k]) << k;
    }
    EXPECT_TRUE(log.Contains("(3 in a row); creating it again in 120 frames")) << log.Text();
}

// The scene's sun: turning it by 1.9 degrees between frames keeps the bakes, by 2.1
// degrees starts them again (the cube shown stays until a new one replaces it).
TEST_F(SkyPassTest, SunJumpsAboveTwoDegreesRestartTheBakes) {
    sky->followSceneSun = true;
    YQLog::Get().SetValue("Dev/SunAzimuth", 30.0f);
    YQLog::Get().SetValue("Dev/SunAltitude", 40.0f);
    Start();
    Frame();
    Frame();
    ASSERT_EQ(pass.LastFullTarget(), SkyRenderPass::kFullA);
    struct Case {
        float altitude;
        bool restarts;
    };
    float altitude = 40.0f;
    for (const Case c : {Case{1.9f, false}, Case{2.1f, true}}) {
        altitude += c.altitude;
        YQLog::Get().SetValue("Dev/SunAltitude", altitude);
        Frame();
        EXPECT_NE(pass.CurrentTarget(), -1) << "a restart keeps showing a cube";
        // A restart marks every bake undone (the preview too, which is not baked again
        // while a cube is shown); either way the sun moved past 0.5 degrees, so a new
        // middle cube is baked for it.
        EXPECT_EQ(pass.GetTarget(SkyRenderPass::kPreview).mDone, !c.restarts) << c.altitude;
        EXPECT_NEAR(pass.GetTarget(pass.LastMiddleTarget()).mBakedSun.y, std::sin(altitude * 3.14159265f / 180.0f),
                    1e-5f);
    }
}

// With the override on, the look reaches the sky material and the bakes; the bake
// material's own values still answer a forced query. Off, the sky material's run-time
// look is removed so its own values apply.
TEST_F(SkyPassTest, LookOverride) {
    Start();
    const Vec4 a(0.1f, 0.9f, 0.2f, 1.0f), b(0.5f, 0, 0, 0);
    pass.SetLookOverride(true, a, b);
    Frame();
    Vec4 outA, outB;
    ASSERT_TRUE(pass.GetLook(outA, outB, false));
    EXPECT_EQ(outA.y, 0.9f);
    ASSERT_TRUE(pass.GetLook(outA, outB, true));
    EXPECT_FLOAT_EQ(outA.x, 0.6f) << "the bake material's own uVsLookA";
    EXPECT_EQ(std::get<Vec4>(skyMaterial->Properties().at("uVsLookA")).y, 0.9f);
    EXPECT_EQ(std::get<Vec4>(bakeMaterial->Properties().at("uVsLookA")).y, 0.9f);
    EXPECT_EQ(pass.GetTarget(SkyRenderPass::kMiddleA).mBakedLookB.x, 0.5f);
    // The published cube is dimmed by the look: exp(-(0.35 * 1 + 0.5)).
    EXPECT_NEAR(pass.GetOutput().attenuation, std::exp(-0.85f), 1e-6f);
    EXPECT_NEAR(pre.postprocessInputs.sunVisibility, std::exp(-0.85f), 1e-6f) << "the sun visibility the god rays read";
    // A look change of 0.1 keeps the bakes; above 0.1 restarts them.
    ASSERT_TRUE(pass.GetTarget(SkyRenderPass::kPreview).mDone);
    pass.SetLookOverride(true, Vec4(0.1f, 0.8f, 0.2f, 1.0f), b);
    Frame();
    EXPECT_TRUE(pass.GetTarget(SkyRenderPass::kPreview).mDone);
    pass.SetLookOverride(true, Vec4(0.1f, 0.6f, 0.2f, 1.0f), b);
    Frame();
    EXPECT_FALSE(pass.GetTarget(SkyRenderPass::kPreview).mDone);
    pass.SetLookOverride(false, {}, {});
    Frame();
    EXPECT_FALSE(skyMaterial->Properties().contains("uVsLookA"));
    EXPECT_FALSE(skyMaterial->Properties().contains("uVsLookB"));
    // A bake material without its look values: both stay as they were.
    bakeMaterial->EraseUniform("uVsLookB");
    outA = Vec4(7, 7, 7, 7);
    EXPECT_FALSE(pass.GetLook(outA, outB, true));
    EXPECT_EQ(outA.x, 7.0f);
}

// The sky material decides how the cube is shown: without "uVsBlend" the new cube
// appears at once (no second texture); without "uVsSun" nothing is drawn before the
// first cube exists.
TEST_F(SkyPassTest, SkyMaterialWithoutBlendOrSun) {
    skyMaterial->EraseUniform("uVsBlend");
    Start();
    Frame();
    EXPECT_FALSE(skyMaterial->Properties().contains("skyboxTexB"));
    EXPECT_FALSE(skyMaterial->Properties().contains("uVsBlend"));
    EXPECT_TRUE(skyMaterial->Properties().contains("skyboxTex"));

    skyMaterial->EraseUniform("uVsSun");
    skyMaterial->ClearProperties();
    YQLog::Get().SetValue("Dev/SkyBakeFacesPerFrame", 1.0f);
    YQLog::Get().SetValue("Dev/Sky/BakeBudgetMs", 0.0f);
    ASSERT_TRUE(pass.SetSource(skyAsset));
    const int draws = pass.skyDraws;
    EXPECT_FALSE(Frame());
    EXPECT_FALSE(Frame()) << "one preview face of six";
    EXPECT_EQ(pass.skyDraws, draws);
    EXPECT_EQ(Pending(), 1.0f);
}

// A failing draw leaves the sky pending; a bake slice that fails is tried again.
TEST_F(SkyPassTest, FailedDrawsKeepTheSkyPending) {
    Start();
    pass.drawsFail = true;
    EXPECT_TRUE(Frame());
    EXPECT_EQ(pass.GetPreviewFacesBaked(), 0) << "the first failed face ends the preview for the frame";
    EXPECT_EQ(pass.GetTarget(SkyRenderPass::kMiddleA).mNextSlice, 0) << "started, not advanced";
    EXPECT_EQ(Pending(), 1.0f);
    pass.drawsFail = false;
    Frame();
    EXPECT_EQ(pass.GetPreviewFacesBaked(), 6);
    EXPECT_EQ(Pending(), 0.0f);
}

TEST_F(SkyPassTest, PublishedCubeOnlyWithANeutralLook) {
    struct Case {
        float rotation, exposure;
        Vec4 tint;
        bool published;
    };
    const Case cases[] = {
        {0, 1, Vec4(1, 1, 1, 1), true},       {0.0005f, 1, Vec4(1, 1, 1, 0), true},
        {0.01f, 1, Vec4(1, 1, 1, 1), false},  {0, 1.5f, Vec4(1, 1, 1, 1), false},
        {0, 2, Vec4(0.5f, 0.5f, 0.5f, 1), true}, {0, 1, Vec4(1, 0.9f, 1, 1), false},
    };
    Start();
    Frame();
    for (const Case& c : cases) {
        sky->yRotationAngle = c.rotation;
        sky->exposure = c.exposure;
        sky->tint = c.tint;
        Frame();
        EXPECT_EQ(pass.GetOutput().cube.IsValid(), c.published) << c.rotation << " " << c.exposure;
        EXPECT_EQ(pass.GetOutput().frame, c.published ? static_cast<std::int64_t>(pre.frameIndex) : -1);
        // What the post-processing reads: published in this frame, or nothing at all.
        const render::PostprocessInputs& in = pre.postprocessInputs;
        EXPECT_EQ(in.skyCubePublished, c.published) << c.rotation << " " << c.exposure;
        EXPECT_EQ(in.skyCube.IsValid(), c.published) << c.rotation << " " << c.exposure;
        EXPECT_EQ(in.skyCubeFrame == pre.frameIndex, c.published);
        if (c.published) {
            EXPECT_EQ(in.skyCube.GetKey(), pass.GetOutput().cube.GetKey());
        }
        const auto te = std::get<Vec4>(skyMaterial->Properties().at("skyTintExposure"));
        EXPECT_EQ(te.w, c.exposure);
        EXPECT_EQ(te.y, c.tint.y);
    }
    const auto sc = std::get<TVector2<float>>(skyMaterial->Properties().at("yRotationAngleSinCos"));
    EXPECT_FLOAT_EQ(sc.y, 1.0f);
    EXPECT_FALSE(skyMaterial->Properties().contains("skyVariant")) << "a negative variant is not set";
}

// Without a usable asset nothing is drawn and nothing is pending; a procedural asset
// without its bake material is pending; a static asset without its environment texture
// draws and stays pending.
TEST_F(SkyPassTest, SourcesThatCannotShowASky) {
    EXPECT_FALSE(pass.SetSource(nullptr));
    EXPECT_FALSE(Frame());
    EXPECT_EQ(Pending(), 0.0f);

    auto other = MakeAsset(render::kMaterialType, "mem/not-a-sky.yqMaterial");
    EXPECT_FALSE(pass.SetSource(other));
    EXPECT_FALSE(Frame());
    EXPECT_EQ(Pending(), 0.0f);

    ASSERT_TRUE(pass.SetSource(skyAsset));
    skyAsset->deleted = true;
    EXPECT_FALSE(Frame());
    EXPECT_EQ(Pending(), 0.0f);
    skyAsset->deleted = false;

    sky->proceduralMaterial = AssetLink(MakeAsset(render::kSkyAssetType, "mem/wrong-type"));
    ASSERT_TRUE(pass.SetSource(skyAsset));
    EXPECT_FALSE(Frame());
    EXPECT_EQ(Pending(), 1.0f) << "a procedural sky without its bake material";

    sky->proceduralMaterial = AssetLink();
    ASSERT_TRUE(pass.SetSource(skyAsset));
    EXPECT_TRUE(Frame());
    EXPECT_EQ(Pending(), 1.0f) << "a static sky that names no environment";
    EXPECT_FALSE(pass.GetOutput().cube.IsValid()) << "only procedural cubes are published";
    EXPECT_EQ(pass.skyDraws, 1);

    pass.enabled = false;
    EXPECT_FALSE(Frame());
    EXPECT_EQ(Pending(), 0.0f);
    pass.enabled = true;

    sky->material = AssetLink();
    skyAsset->revision++;
    EXPECT_FALSE(Frame()) << "no sky material";
    EXPECT_EQ(Pending(), 0.0f);
}

// Without a vertex buffer there is nothing to draw the sky with: the frame is not
// handled, and the sky stays pending. A pass that has no renderer to make its buffer
// shows this for a static sky, which needs nothing else of the renderer.
TEST_F(SkyPassTest, NoVertexBufferMeansTheSkyIsNotHandled) {
    SkyRenderPass bare;
    sky->proceduralMaterial = AssetLink();
    ASSERT_TRUE(bare.SetSource(skyAsset));
    EXPECT_EQ(bare.GetVertexBuffer(), nullptr);
    EXPECT_FALSE(bare.Render());
    EXPECT_EQ(Pending(), 1.0f);
    bare.Release();
}

TEST_F(SkyPassTest, ReleaseDropsEverything) {
    Start();
    Frame();
    ASSERT_TRUE(skyMaterial->Properties().contains("skyboxTex"));
    pass.Release();
    EXPECT_EQ(Pending(), 0.0f);
    EXPECT_EQ(pass.GetAsset(), nullptr);
    EXPECT_FALSE(skyMaterial->Properties().contains("skyboxTex"));
    EXPECT_FALSE(skyMaterial->Properties().contains("skyboxTexB"));
    for (int i = 0; i < SkyRenderPass::kTargetCount; ++i)
        EXPECT_FALSE(pass.GetTarget(i).mTexture.IsValid()) << i;
    EXPECT_EQ(pass.CurrentTarget(), -1);
    EXPECT_FALSE(Frame());
    // The cube is 36 vertices of three floats, built once.
    ASSERT_NE(pass.GetVertexBuffer(), nullptr);
    EXPECT_EQ(pass.GetVertexBuffer()->GetVertexCount(), 36u);
    EXPECT_EQ(pass.GetVertexBuffer()->GetName(), "VB-SkyPass");
    EXPECT_GE(pass.GetMemoryUsage(), sizeof(SkyRenderPass) + 432);
}

// ---- the scene's sky ---------------------------------------------------------------

// The program's data folder served as assets from a copy: the default sky, its
// materials and shaders.
class SceneSkyTest : public SkyPassTest {
protected:
    SceneSkyTest() {
        dir = std::filesystem::temp_directory_path() / ("yq-scene-sky-" + Guid::Generate().ToString());
        std::filesystem::create_directories(dir);
        std::filesystem::create_directories(dir / "Shaders");
        for (const char* sub : {"Sky", "Shaders/Sky"})
            std::filesystem::copy(std::filesystem::path(YQ_TEST_DATA_DIR) / sub, dir / sub,
                                  std::filesystem::copy_options::recursive);
        Assets::ClearSources();
        Assets::AddSource(dir.string(), "App Data", true, false, true, false);
    }
    ~SceneSkyTest() override {
        client.DropSkyPass();
        server.DropSkyPass();
        Assets::ClearSources();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
    Scene client{"ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
};

TEST_F(SceneSkyTest, ClientScenesMakeTheDefaultSky) {
    EXPECT_TRUE(client.IsSkyPending());
    client.RenderScene(pre, 0);
    ASSERT_NE(client.GetSkyPass(), nullptr);
    ASSERT_NE(client.GetSkyPass()->GetAsset(), nullptr);
    EXPECT_EQ(client.GetSkyPass()->GetAsset()->id, Guid::FromString(kDefaultSkyAssetId));
    EXPECT_TRUE(client.IsSkyPending()) << "the default sky does not count as one given";
    // The shipped bake material gives the look.
    Vec4 a, b;
    EXPECT_TRUE(client.GetSkyParams(a, b, true));
    EXPECT_FLOAT_EQ(a.x, 0.6f);
    // Overrides reach the pass and answer without force.
    client.SetSkyOverride(Vec4(1, 2, 3, 4), Vec4(5, 6, 7, 8));
    EXPECT_TRUE(client.GetSkyParams(a, b, false));
    EXPECT_EQ(b.w, 8.0f);
    backend.Update();
    client.RenderScene(pre, 0);
    Vec4 ca, cb;
    EXPECT_TRUE(client.GetSkyPass()->GetLook(ca, cb, false));
    EXPECT_EQ(ca.z, 3.0f);
    EXPECT_FALSE(client.IsSkyReady()) << "the Null back end draws nothing: no cube to publish";

    // Disabling the sky zeroes the pending value; the pass draws nothing.
    client.SetSkyEnabled(false);
    EXPECT_EQ(Pending(), 0.0f);
    client.RenderScene(pre, 0);
    EXPECT_EQ(Pending(), 0.0f);
    client.SetSkyEnabled(true);

    // Releasing keeps the pass but empties it; dropping deletes it and asks again.
    client.ReleaseSky();
    EXPECT_FALSE(client.IsSkyPending());
    ASSERT_NE(client.GetSkyPass(), nullptr);
    EXPECT_EQ(client.GetSkyPass()->GetAsset(), nullptr);
    client.DropSkyPass();
    EXPECT_EQ(client.GetSkyPass(), nullptr);
    EXPECT_TRUE(client.IsSkyPending());
    EXPECT_FALSE(client.IsSkyReady());
    EXPECT_FALSE(client.GetSkyOutput().cube.IsValid());
    EXPECT_FALSE(client.GetSkyParams(a, b, true)) << "no pass to ask";
}

TEST_F(SceneSkyTest, ServerScenesNeverMakeOneAndOtherAssetsAreRefused) {
    server.RenderScene(pre, 0);
    EXPECT_EQ(server.GetSkyPass(), nullptr);

    EXPECT_FALSE(client.SetSkyAsset(nullptr));
    EXPECT_FALSE(client.SetSkyAsset(MakeAsset(render::kMaterialType, "mem/m")));
    EXPECT_TRUE(client.IsSkyPending()) << "a refused asset keeps the sky pending";
    EXPECT_EQ(client.GetSkyPass(), nullptr);

    EXPECT_TRUE(client.SetSkyAsset(skyAsset));
    EXPECT_FALSE(client.IsSkyPending());
    ASSERT_NE(client.GetSkyPass(), nullptr);
    client.RenderScene(pre, 0);
    EXPECT_EQ(client.GetSkyPass()->GetAsset(), skyAsset) << "a given sky is not replaced by the default";

    // Clearing the scene drops the pass; the next rendering brings the default back.
    client.ClearObjectsById(true);
    EXPECT_EQ(client.GetSkyPass(), nullptr);
    client.RenderScene(pre, 0);
    ASSERT_NE(client.GetSkyPass(), nullptr);
    EXPECT_EQ(client.GetSkyPass()->GetAsset()->id, Guid::FromString(kDefaultSkyAssetId));
}

// The rendering lists a scene keeps between render calls count in its "Scene - Sys".
TEST_F(SceneSkyTest, RenderingListsCountInTheSceneMemory) {
    const auto sys = [&] {
        MemoryReport report;
        client.CollectMemoryUsage(report);
        return report.bytes["Scene - Sys"];
    };
    const std::uint64_t before = sys();
    for (int i = 0; i < 3; ++i) {
        auto o = client.CreateObject(nullptr, "m");
        o->AddMesh()->AddShape(BoxShape::Make(TVector3<float>(0, 0, 0), TVector3<float>(0.2f, 0.2f, 0.2f)),
                               Colorf(1, 1, 1, 1));
    }
    client.RenderScene(pre, 0);
    EXPECT_EQ(YQLog::Get().GetValue("Scene Render/Visible Meshes", -1.0f), 3.0f);
    EXPECT_GE(sys(), before + 3 * (sizeof(SceneDrawRecord) + sizeof(std::uint32_t)) + 3 * (64 + 64));
}

} // namespace
