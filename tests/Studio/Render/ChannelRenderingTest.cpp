// Channel rendering over the Null back end: the opacities' defaults and what the
// material receives whatever the channel count, the output target following the
// view size, and the shell's channel targets rebuilt when size or count change.

#include "Core/Thread/YQLog.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/RenderTarget.h"
#include "Studio/Render/ChannelRendering.h"
#include "Studio/Render/SceneRendering.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace yq;
using namespace yq::studio;

// Gives each test a front end with one 64 by 48 view on the Null back end, so targets and
// materials can be checked without a graphics device.
class ChannelTest : public ::testing::Test {
protected:
    ChannelTest() {
        rendertest::RegisterTypesOnce();
        pre.AttachBackend(&backend);
        pre.CurrentViews().assign(1, render::ViewRecord{});
        SetView(64, 48);
    }
    ~ChannelTest() override {
        // The count is shared by the process, so it is switched off again. The back end is
        // detached here, while it and the front end both still exist.
        ChannelCount() = 0;
        pre.AttachBackend(nullptr);
    }
    void SetView(int w, int h) {
        auto& v = pre.CurrentViews()[0].viewport;
        // Elements 2 and 3 of a viewport are its width and height; the origin is left as it was.
        v[2] = w, v[3] = h;
    }
    render::BackendNull backend{render::BackendParams{}};
    render::PreRender pre;
};

TEST_F(ChannelTest, OpacitiesAndMaterialValues) {
    ChannelRendering c(&pre);
    // The first entry belongs to the base layer and is opaque, while the others start at 0.2. This
    // has to be read before the test writes an opacity of its own.
    EXPECT_EQ(ReadChannelOpacities(), (std::array<float, 8>{1, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f}));
    c.baseMaterial = std::make_shared<render::Material>();
    YQLog::Get().SetValue("alpha-channel-7", 0.5f);
    // This is the object's own count, while ChannelCount() is the shared switch. Giving them
    // different values, 2 and 1, shows below which of them the material receives.
    c.SetChannelCount(2);
    ChannelCount() = 0;
    c.Render(); // off: the material is left alone
    EXPECT_TRUE(c.baseMaterial->Properties().empty());
    ChannelCount() = 1;
    c.Render();
    const auto* alphas = std::get_if<std::vector<TVector4<float>>>(&c.baseMaterial->Properties().at("c_alphas"));
    ASSERT_NE(alphas, nullptr);
    // The eight opacities are packed four to a vector. Setting names count from 1, so
    // "alpha-channel-7" is index 6 = 4 * 1 + 2, the z of the second vector.
    ASSERT_EQ(alphas->size(), 2u); // all eight whatever the count
    EXPECT_EQ((*alphas)[1].z, 0.5f);
    EXPECT_EQ(std::get<std::int32_t>(c.baseMaterial->Properties().at("c_channelCount")), 2);
    EXPECT_EQ(c.baseMaterial->Properties().count("c_colorChannels"), 1u);
    // Puts the default back, since the log outlives this test.
    YQLog::Get().SetValue("alpha-channel-7", 0.2f);
}

TEST_F(ChannelTest, OutputTargetFollowsTheViewSize) {
    ChannelRendering c(&pre);
    ASSERT_TRUE(c.PrepareView(0));
    ASSERT_FALSE(c.outputTarget.IsEmpty());
    EXPECT_EQ(c.outputTarget.width, 64u);
    EXPECT_EQ(c.outputCreations, 1);
    EXPECT_TRUE(c.PrepareView(0)); // same size: kept
    // Creations and resizes are added up so that the check holds whichever way the target is
    // rebuilt.
    EXPECT_EQ(c.outputCreations + c.outputResizes, 1);
    SetView(32, 32);
    EXPECT_TRUE(c.PrepareView(0));
    EXPECT_EQ(c.outputTarget.width, 32u);
    EXPECT_EQ(c.outputTarget.height, 32u);
    EXPECT_EQ(c.outputCreations + c.outputResizes, 2);
    // A view without area makes the preparation fail, and the caller learns it from the return
    // value.
    SetView(0, 0);
    EXPECT_FALSE(c.PrepareView(0)); // nothing to draw into
}

TEST_F(ChannelTest, ShellTargetsRebuildOnSizeOrCount) {
    SceneRendering scene;
    ChannelTargets targets;
    EXPECT_EQ(targets.Update(pre, scene, 64, 48, 0), nullptr); // off
    render::RenderTarget* t = targets.Update(pre, scene, 64, 48, 1);
    ASSERT_NE(t, nullptr);
    // One layer more than the channels asked for, the extra one being the base layer; the effect's
    // channel count below includes it too.
    EXPECT_EQ(t->LayerCount(), 2u); // N + 1
    ASSERT_NE(targets.Effect(), nullptr);
    EXPECT_EQ(targets.Effect()->channelCount, 2);
    EXPECT_EQ(targets.Effect()->source, t);
    ASSERT_EQ(scene.effectsAndAuxiliaryObjects.size(), 1u);
    EXPECT_EQ(scene.effectsAndAuxiliaryObjects[0]->name, "ChannelRendering");
    // The same pointer means that nothing was rebuilt, so callers may hold on to it while size and
    // count stay the same.
    EXPECT_EQ(targets.Update(pre, scene, 64, 48, 1), t); // unchanged
    // Size and count change together. The earlier pointer t is not used after this call, because
    // the rebuild may have replaced its target.
    render::RenderTarget* wider = targets.Update(pre, scene, 80, 48, 3);
    ASSERT_NE(wider, nullptr);
    EXPECT_EQ(wider->LayerCount(), 4u);
    EXPECT_EQ(targets.Effect()->channelCount, 4);
    // The effect was added to the scene on the first update and is then reused; adding one at each
    // rebuild would composite the channels several times.
    EXPECT_EQ(scene.effectsAndAuxiliaryObjects.size(), 1u); // one effect for the run
    targets.Release();
    scene.Deinit();
}

TEST_F(ChannelTest, ShellTargetsArePublishedForTheVoxelPassesAndGrowToTheWorldsChannels) {
    SceneRendering scene;
    ChannelTargets targets;
    render::RenderTarget* t = targets.Update(pre, scene, 64, 48, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(pre.passTargets.channels, t);
    // The voxel world asks for one channel per entity, at most eight.
    struct Case {
        std::int32_t wanted;
        std::size_t layers;
    } cases[] = {{3, 4u}, {1, 2u}, {40, 9u}};
    // The call asks for 1 channel each time, so the layers follow the world's wish: 3 gives 4
    // layers, 1 shrinks them back to 2, and 40 is cut to 8 and gives 9.
    for (const Case& c : cases) {
        pre.passTargets.channelsWanted = c.wanted;
        render::RenderTarget* grown = targets.Update(pre, scene, 64, 48, 1);
        ASSERT_NE(grown, nullptr) << c.wanted;
        EXPECT_EQ(grown->LayerCount(), c.layers) << c.wanted;
        EXPECT_EQ(pre.passTargets.channels, grown);
        EXPECT_EQ(targets.Effect()->channelCount, std::int32_t(c.layers));
    }
    // Channels off: nothing is published, and a release takes the target back.
    targets.Update(pre, scene, 64, 48, 0);
    // The world still wants 40 channels at this point, so a count of 0 from the caller wins over
    // that wish.
    EXPECT_EQ(pre.passTargets.channels, nullptr);
    // Channels are switched on once more so that Release has a published target to take back.
    targets.Update(pre, scene, 64, 48, 1);
    ASSERT_NE(pre.passTargets.channels, nullptr);
    targets.Release();
    EXPECT_EQ(pre.passTargets.channels, nullptr);
    scene.Deinit();
}

} // namespace
