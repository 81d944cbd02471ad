// Binding an effect's pipeline for a draw: created once per state, no lookup for
// an unchanged state, NaN floats always counting as a change, cull mode from the
// geometry unless the effect overrides it, and nothing touched while suspended.

#include "Core/Asset/Asset.h"
#include "Core/File/LogCapture.h"
#include "Render/Effect.h"
#include "Render/ImmediateFactory.h"
#include "Render/MemoryEffectAccess.h"
#include "Render/PreRender/PreRender.h"
#include "Render/RenderEnums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace yq::render {
namespace {

// Blend records are the assets of type 1012.
class Access : public test::MemoryEffectAccess {
public:
    const BlendParameters* GetBlendParameters(Asset& a) override { return a.type == 1012 ? &blend : nullptr; }
    BlendParameters blend;
};

struct Fixture {
    Fixture() {
        SetEffectAssetAccess(access);
        ctx.resourceFactory = &factory;
        ctx.SetDeviceState(std::make_unique<PreRenderDeviceState>());
        effect.name = "fx";
        effect.shaderFiles[ShaderType::Vertex].id = access->Add(kShaderFileType)->id;
        effect.shaderFiles[ShaderType::Fragment].id = access->Add(kShaderFileType)->id;
        effect.InitAfterLoad();
    }
    ~Fixture() {
        ctx.SetDeviceState(nullptr);
        ctx.resourceFactory = nullptr;
        SetEffectAssetAccess(nullptr);
    }
    GraphicsPipelineCache& Cache() { return ctx.deviceState->pipelineState; }
    std::shared_ptr<Access> access = std::make_shared<Access>();
    test::ImmediateFactory factory;
    PreRender ctx;
    Effect effect;
};

TEST(MaterialPipelineTest, OnePipelinePerStateAndNoLookupWhenUnchanged) {
    Fixture fx;
    DrawGeometry geometry{5, 1, 0, {}};
    ResourceHandle p;
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline(geometry, &fx.effect, p));
    EXPECT_TRUE(p.IsValid());
    ASSERT_EQ(fx.factory.pipelines.size(), 1u);
    EXPECT_EQ(fx.factory.pipelines[0].shaders.size(), 5u);
    EXPECT_TRUE(fx.factory.pipelines[0].shaders[1].IsValid()); // fragment slot
    EXPECT_FALSE(fx.factory.pipelines[0].shaders[2].IsValid()); // no geometry stage
    EXPECT_EQ(fx.Cache().state.cullMode, CullMode::Back);

    // Unchanged: the remembered entry answers without a lookup.
    PipelineCacheEntry sentinel{0, fx.factory.Make()};
    fx.Cache().current = &sentinel;
    ResourceHandle again;
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline(geometry, &fx.effect, again));
    EXPECT_EQ(again.GetId(), sentinel.pipeline.GetId());
    EXPECT_FALSE(fx.Cache().changed);

    // Another cull mode is another state; going back finds the first pipeline.
    fx.Cache().current = nullptr;
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline(DrawGeometry{5, 0, 0, {}}, &fx.effect, again));
    EXPECT_EQ(fx.Cache().state.cullMode, CullMode::None);
    EXPECT_EQ(fx.factory.pipelines.size(), 2u);
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline(geometry, &fx.effect, again));
    EXPECT_EQ(again.GetId(), p.GetId());
    EXPECT_EQ(fx.factory.pipelines.size(), 2u);

    fx.effect.overrideGeometryCullMode = true;
    fx.effect.cullMode = CullMode::Front;
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline(geometry, &fx.effect, again));
    EXPECT_EQ(fx.Cache().state.cullMode, CullMode::Front);
}

TEST(MaterialPipelineTest, NanFloatsAlwaysCountAsAChange) {
    Fixture fx;
    fx.effect.blendParams.id = fx.access->Add(1012)->id;
    fx.access->blend.blendConstants[2] = std::nanf("");
    ResourceHandle p;
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline({}, &fx.effect, p));
    PipelineCacheEntry sentinel{0, fx.factory.Make()};
    fx.Cache().current = &sentinel;
    ResourceHandle again;
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline({}, &fx.effect, again));
    EXPECT_NE(again.GetId(), sentinel.pipeline.GetId()); // looked up again
    EXPECT_EQ(again.GetId(), p.GetId());                 // same hash: same pipeline
}

TEST(MaterialPipelineTest, RefusalsLeaveTheStateAlone) {
    Fixture fx;
    ResourceHandle p = fx.factory.Make();
    fx.ctx.drawsSuspended = true;
    fx.Cache().changed = false;
    EXPECT_FALSE(fx.ctx.BindMaterialPipeline({5, 1, 0, {}}, &fx.effect, p));
    EXPECT_FALSE(p.IsValid());
    EXPECT_FALSE(fx.Cache().changed);
    EXPECT_EQ(fx.Cache().state.topology, 0u);
    fx.ctx.drawsSuspended = false;
    EXPECT_FALSE(fx.ctx.BindMaterialPipeline({}, nullptr, p));
    // A failed creation leaves the state changed, so the next bind tries again.
    fx.factory.failAt = fx.factory.calls + 3; // two shaders, then the pipeline
    EXPECT_FALSE(fx.ctx.BindMaterialPipeline({}, &fx.effect, p));
    EXPECT_TRUE(fx.Cache().changed);
    EXPECT_TRUE(fx.ctx.BindMaterialPipeline({}, &fx.effect, p));
    PreRender bare;
    EXPECT_FALSE(bare.BindMaterialPipeline({}, &fx.effect, p));
}

TEST(MaterialPipelineTest, HashTreatsSignedZerosAlike) {
    GraphicsPipelineStateDesc a, b;
    a.blend.blendConstants[0] = 0.0f;
    b.blend.blendConstants[0] = -0.0f;
    EXPECT_EQ(PipelineStateHash(a), PipelineStateHash(b));
    b.lineWidth = 2.0f;
    EXPECT_NE(PipelineStateHash(a), PipelineStateHash(b));
}


// The draw path resolves its pipeline through the render context's pipeline state
// object: a creation that gives no resource is reported, every time.
TEST(MaterialPipelineTest, AFailedCreationIsReportedOnEveryAttempt) {
    Fixture fx;
    yq::test::LogCapture log;
    ResourceHandle p;
    fx.factory.failAt = fx.factory.calls + 3; // two shaders, then the pipeline
    EXPECT_FALSE(fx.ctx.BindMaterialPipeline({}, &fx.effect, p));
    EXPECT_FALSE(p.IsValid());
    std::size_t reported = 0;
    for (std::size_t at = log.Text().find("Failed to create pipeline"); at != std::string::npos;
         at = log.Text().find("Failed to create pipeline", at + 1))
        ++reported;
    EXPECT_EQ(reported, 1u);
}

// A new pipeline is named by the state object: its name "Graphics PSO - ", one
// space, then "name;" per shader whose description the front end can give.
TEST(MaterialPipelineTest, ANewPipelineCarriesThePipelineStateObjectsName) {
    Fixture fx;
    ResourceHandle p;
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline({}, &fx.effect, p));
    ASSERT_EQ(fx.factory.pipelines.size(), 1u);
    EXPECT_EQ(fx.factory.pipelines[0].name.rfind("Graphics PSO -  ", 0), 0u) << fx.factory.pipelines[0].name;
}

} // namespace
} // namespace yq::render
