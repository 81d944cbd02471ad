// The environment bake's setting from the command line, and the refusal of
// back ends that do not record frames.

#include "Core/CommandLine.h"
#include "Core/File/LogCapture.h"
#include "Render/BuiltinShaderSources.h"
#include "Render/PreRender/PreRender.h"
#include "Core/XNode.h"
#include "Render/PreRender/Scene/EnvironmentLighting.h"
#include "Render/PreRender/Scene/SkyAsset.h"
#include "Render/Renderer.h"

#include <gtest/gtest.h>

namespace yq::render {
namespace {

TEST(EnvironmentLightingTest, TheBakeOptionIsOnUnlessAWholeZeroIsGiven) {
    struct Case {
        const char* text;
        bool on;
        const char* line;
    };
    // Only a value that is the number 0 as a whole turns the bake off. "0.5" starts with a 0 but
    // goes on, "off" is no number, and 99999999999 does not fit 32 bits; all three leave it on.
    // The line still names the command line as the source, and the platform default only when the
    // option is absent.
    const Case cases[] = {
        {"", true, "RenderEnvironmentBake: on (platform default)"},
        {"--render-environment-bake=0", false, "RenderEnvironmentBake: off (command line)"},
        {"--render-environment-bake=1", true, "RenderEnvironmentBake: on (command line)"},
        {"--render-environment-bake=7", true, "RenderEnvironmentBake: on (command line)"},
        {"--render-environment-bake=off", true, "RenderEnvironmentBake: on (command line)"},
        {"--render-environment-bake=0.5", true, "RenderEnvironmentBake: on (command line)"},
        {"--render-environment-bake=99999999999", true, "RenderEnvironmentBake: on (command line)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CommandLine line(c.text, "/bin/app");
        std::string text;
        EXPECT_EQ(EvaluateEnvironmentBake(line, &text), c.on);
        EXPECT_EQ(text, c.line);
    }
}

TEST(EnvironmentLightingTest, BackEndsThatDoNotRecordFramesAreRefusedEveryTime) {
    // Declared first, so it is destroyed last and is there for what the objects below log
    // throughout their lives.
    yq::test::LogCapture log;
    PreRender preRender;
    AssetShaderLoader loader;
    EnvironmentLighting lighting(1, preRender, loader);
    // Two calls, to show that the refusal is not remembered: the second one fails and logs just as
    // the first did.
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(lighting.SetSkyLightProbe(ResourceHandle{}));
    // A refused call leaves the object as it was, with no SkyBox made and no probe marked as set.
    EXPECT_EQ(lighting.skyBox, nullptr);
    EXPECT_FALSE(lighting.hasSkyLightProbe);
    lighting.Update(); // nothing to do without a SkyBox
    EXPECT_FALSE(lighting.GetBrdfLut().IsValid());
    const std::string text = log.Text();
    std::size_t n = 0;
    // Counts the message by searching again from one past each hit, because a plain "contains"
    // could not tell one line from two.
    for (std::size_t at = text.find("Sky lighting requires frame recording on this backend"); at != std::string::npos;
         at = text.find("Sky lighting requires frame recording on this backend", at + 1))
        ++n;
    EXPECT_EQ(n, 2u) << text;
}

// On the Null back end no frame is ever open: every pass is skipped, and the bake
// names its back end's limit.
TEST(EnvironmentLightingTest, OnTheNullBackEndPassesSkipAndTheBakeIsRefused) {
    yq::test::LogCapture log;
    RendererSettings s;
    s.type = BackendType::Null;
    // Declared before the context that is given its raw pointer, so the renderer is destroyed
    // after it.
    std::unique_ptr<Renderer> renderer = Renderer::Create(s);
    ASSERT_TRUE(renderer);
    RendererContext ctx;
    ctx.SetRenderer(renderer.get());
    ctx.AttachBackend(ctx.backend);
    RenderTargetView target;
    target.width = target.height = 8;
    const ShaderPair shaders{"void main() {}", "void main() {}"};
    // Elements not listed are zero, so b36 is 1, 2 and then 34 zeros.
    const float b36[36] = {1, 2}, b48[48] = {}, b51[51] = {}, c4[4] = {};
    // The passes run one after another in the order written, as a braced list is evaluated from
    // left to right.
    const PassResult results[] = {
        ctx.RunTonemappingPass(target, shaders, 1, 0),
        ctx.RunFxaaPass(target, shaders, 1, 1, 1),
        ctx.RunBlurPass(target, shaders),
        ctx.RunDepthOfFieldPass(target, shaders, b36),
        ctx.RunBrdfPass(target, shaders),
        ctx.RunEnvironmentPass(target, {}, 0, 1, 0.5f, shaders),
        ctx.RunGodRaysPass(target, shaders, shaders, {}, b51),
        ctx.RunOutlinePass(target, shaders, shaders, c4, c4, c4),
        ctx.RunReflectionPass(target, shaders, shaders, b48),
        ctx.RunSsaoPass(target, {}, {}),
        ctx.RunScreenPass(target, 1, shaders, {}),
    };
    for (const PassResult r : results)
        EXPECT_EQ(r, PassResult::Skipped);
    EXPECT_FALSE(ctx.CanRecordUiWindows());
    AssetShaderLoader loader;
    // Takes the type from the context, so the refusal below is for the Null back end that is
    // really attached.
    EnvironmentLighting lighting(std::uint32_t(ctx.backendType), ctx, loader);
    EXPECT_FALSE(lighting.SetSkyLightProbe({}));
    EXPECT_TRUE(log.Contains("Sky lighting requires frame recording on this backend")) << log.Text();
    // Takes down in the opposite order to the set-up: the context shuts down while back end and
    // renderer are still attached, then lets go of the back end, then of the renderer.
    ctx.Shutdown();
    ctx.AttachBackend(nullptr);
    ctx.SetRenderer(nullptr);
}

// Answers with one state for whatever id is asked, so a test can move a texture from Pending to
// Failed by setting a field. It counts no references, and all handles built on the same owner
// change state together.
class FixedStateOwner : public ResourceSlotOwner {
public:
    bool AddRef(std::uint64_t) override { return true; }
    void Release(std::uint64_t) override {}
    bool IsOpen() const override { return true; }
    void CancelPendingCreation(std::uint64_t) override {}
    ResourceState GetState(std::uint64_t) const override { return state; }
    ResourceState state = ResourceState::Pending;
};

// A bake whose environment texture fails is dropped (logged once); the maps of
// the previous bake stay published. While it is being made, nothing happens.
TEST(EnvironmentLightingTest, AFailedEnvironmentAbandonsTheBakeAndKeepsThePublishedMaps) {
    yq::test::LogCapture log;
    PreRender preRender;
    AssetShaderLoader loader;
    SkyBox sky(preRender, loader);
    auto owner = std::make_shared<FixedStateOwner>();
    // Slot 1 here and slot 2 for the environment give the two handles different ids, so the check
    // on the published id cannot mistake one for the other.
    const ResourceHandle oldIrradiance(MakeSlotId(1, 1), 1, owner);
    sky.published[1] = oldIrradiance;
    // A second bake with a new environment handle shows that the failure is logged once for the
    // SkyBox, not once for each bake.
    for (int bake = 0; bake < 2; ++bake) {
        owner->state = ResourceState::Pending;
        sky.environment = ResourceHandle(MakeSlotId(2, 1), 1, owner);
        sky.Step();
        EXPECT_TRUE(sky.environment.IsValid()) << "waits while the texture is made";
        EXPECT_EQ(sky.passIndex, 0u);
        // The published map shares this owner and so reports Failed as well; the step must still
        // drop only the environment handle.
        owner->state = ResourceState::Failed;
        sky.Step();
        EXPECT_FALSE(sky.environment.IsValid());
        EXPECT_EQ(sky.PublishedIrradiance().GetId(), oldIrradiance.GetId());
    }
    const std::string text = log.Text();
    const std::string line = "the environment texture failed; the bake is abandoned";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    // The first and last hit coincide only if there is a single one. The check above has to come
    // first, since both searches also agree when the text is missing.
    EXPECT_EQ(text.find(line), text.rfind(line)) << "logged once";
    // Unlike a failed bake, Clear gives up the published maps too.
    sky.Clear();
    EXPECT_FALSE(sky.PublishedIrradiance().IsValid());
}

// Turns a tree that XSer has just written into one it reads, with no trip through JSON. Each node
// carries its own flag, so setting it on the root alone would not change the children already
// there.
void ReadMode(XNode& n) {
    n.readMode = 1;
    for (auto& c : n.children)
        ReadMode(*c);
}

TEST(SkyAssetTest, KeysRoundTripMissingKeysKeepTheirFieldsAndLinksAreCollectedWhenSet) {
    SkyAsset sky;
    EXPECT_EQ(sky.bakeResolution, 512);
    EXPECT_TRUE(sky.useForLighting);
    EXPECT_EQ(sky.shaderVariant, -1.0f);
    EXPECT_EQ(sky.rayleighCoeff.y, 1.3e-5f);
    AssetLinkSet defaults;
    sky.CollectAssetLinks(defaults);
    EXPECT_EQ(defaults.Size(), 0u) << "empty links are not dependencies";
    EXPECT_EQ(sky.GetEnvironment(), nullptr) << "an empty link resolves to nothing";
    EXPECT_FALSE(sky.GetProceduralMaterial());

    // These values differ from the defaults, for example 128 against 512 and false against true,
    // so a key that is not read back shows up. The floats compared later are exact in binary.
    sky.author = "sky team";
    sky.bakeResolution = 128;
    sky.cloudSlope = 2.5f;
    sky.rayleighCoeff.z = 7.0f;
    sky.useForLighting = false;
    sky.followSceneSun = true;
    sky.tint = {0.5f, 0.25f, 0.125f, 2.0f};
    sky.exposure = 3.0f;
    sky.environment.id = Guid(1, 2);
    sky.material.id = Guid(3, 4);
    XNode out;
    sky.XSer(out);
    // proceduralMaterial was never set, yet its key is expected: an empty link is still written,
    // though it is not collected as a dependency.
    for (const char* key : {"material", "environment", "proceduralMaterial", "author", "bakeResolution", "cloudScale",
                            "cloudOffset", "cloudSlope", "sunAzimuth", "sunAltitude", "rayleighCoeff", "mieCoeff",
                            "useForLighting", "followSceneSun", "shaderVariant", "yRotationAngle", "tint", "exposure"})
        EXPECT_NE(out.FindChild(key), nullptr) << key;
    ReadMode(out);
    SkyAsset back;
    back.XSer(out);
    EXPECT_EQ(back.author, "sky team");
    EXPECT_EQ(back.bakeResolution, 128);
    EXPECT_EQ(back.cloudSlope, 2.5f);
    EXPECT_EQ(back.rayleighCoeff.z, 7.0f);
    EXPECT_FALSE(back.useForLighting);
    EXPECT_TRUE(back.followSceneSun);
    EXPECT_EQ(back.tint.w, 2.0f);
    EXPECT_EQ(back.exposure, 3.0f);
    EXPECT_EQ(back.environment.id, Guid(1, 2));
    AssetLinkSet links;
    back.CollectAssetLinks(links);
    EXPECT_EQ(links.Size(), 2u) << "material and environment; no procedural material";
    EXPECT_TRUE(links.Contains(Guid(3, 4)));

    XNode partial;
    partial.readMode = 1;
    // The only key present, so exposure becomes 0.5 while sunAzimuth and tint keep what the
    // constructor gave them, 45 and 1.
    partial.AddChild("exposure")->SetDouble(0.5);
    SkyAsset kept;
    kept.XSer(partial);
    EXPECT_EQ(kept.exposure, 0.5f);
    EXPECT_EQ(kept.sunAzimuth, 45.0f);
    EXPECT_EQ(kept.tint.x, 1.0f);
}

} // namespace
} // namespace yq::render
