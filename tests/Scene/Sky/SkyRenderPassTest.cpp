// The sky pass over the Null back end: resources are made at once and every draw is
// counted by a stand-in, so the bake sequence, the cross-fades, the back-off after
// failed resources, the sun and look rules, the published cube and the scene's sky
// state can be followed frame by frame on a test clock.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/LogCapture.h"
#include "Core/Thread/YQLog.h"
#include "Core/CoreTypes.h"
#include "Core/YQAny.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Scene/SkyAsset.h"
#include "Scene/Scene.h"
#include "Scene/SkyRenderPass.h"
#include "Studio/App/RegisterTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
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
    m.uniforms[key] = any;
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
    EXPECT_FLOAT_EQ(std::get<Vec4>(skyMaterial->properties.at("uVsBlend")).x, 0.0f);
    EXPECT_TRUE(skyMaterial->properties.contains("skyboxTex"));
    EXPECT_TRUE(skyMaterial->properties.contains("skyboxTexB"));
    EXPECT_EQ(std::get<Vec4>(skyMaterial->properties.at("uVsSun")).w, 1.0f);
    // The sun of the asset (45, 45) reaches the bake.
    const auto sun = std::get<TVector3<float>>(bakeMaterial->properties.at("uSunPos"));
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

TEST_F(SkyPassTest, PreviewFacesPerFrameAndBudgets) {
    struct Case {
        float facesOption;
        int framesForPreview;
    };
    // No budget: the middle bake takes a slice a frame and cannot overtake the preview.
    YQLog::Get().SetValue("Dev/Sky/BakeBudgetMs", 0.0f);
    for (const Case c : {Case{0, 1}, Case{2, 3}, Case{9, 1}, Case{1, 6}}) {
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

} // namespace
