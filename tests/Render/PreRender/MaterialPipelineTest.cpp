// Binding an effect's pipeline for a draw through the device state's pipeline
// state object: created once per state, clean when nothing changed, NaN floats
// one state, cull mode from the geometry unless the effect overrides it, nothing
// touched while suspended, failed creations reported every time, new pipelines
// named by the state object and unusable inputs refused before any creation.

#include "Core/Asset/Asset.h"
#include "Core/File/LogCapture.h"
#include "Render/Backend/Null/BackendNull.h"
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
    GraphicsPipelineStateObject& Pso() { return *ctx.deviceState->pipelineState; }
    std::shared_ptr<Access> access = std::make_shared<Access>();
    test::ImmediateFactory factory;
    PreRender ctx;
    Effect effect;
};

TEST(MaterialPipelineTest, OnePipelinePerStateAndCleanWhenUnchanged) {
    Fixture fx;
    DrawGeometry geometry{5, 1, 0, {}};
    ResourceHandle p;
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline(geometry, &fx.effect, p));
    EXPECT_TRUE(p.IsValid());
    ASSERT_EQ(fx.factory.pipelines.size(), 1u);
    EXPECT_EQ(fx.factory.pipelines[0].shaders.size(), 5u);
    EXPECT_TRUE(fx.factory.pipelines[0].shaders[1].IsValid()); // fragment slot
    EXPECT_FALSE(fx.factory.pipelines[0].shaders[2].IsValid()); // no geometry stage
    EXPECT_EQ(fx.factory.pipelines[0].desc.rasterizer.cullMode, CullMode::Back);
    EXPECT_EQ(fx.factory.pipelines[0].desc.topology, PrimitiveTopology::Triangles);

    // The same state again: the object stays clean and hands out the same pipeline.
    ResourceHandle again;
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline(geometry, &fx.effect, again));
    EXPECT_FALSE(fx.Pso().IsDirty());
    EXPECT_EQ(again.GetId(), p.GetId());
    EXPECT_EQ(fx.factory.pipelines.size(), 1u);

    // Another cull mode is another state; going back finds the first pipeline.
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline(DrawGeometry{5, 0, 0, {}}, &fx.effect, again));
    EXPECT_EQ(fx.Pso().GetDesc().rasterizer.cullMode, CullMode::None);
    EXPECT_NE(again.GetId(), p.GetId());
    EXPECT_EQ(fx.factory.pipelines.size(), 2u);
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline(geometry, &fx.effect, again));
    EXPECT_EQ(again.GetId(), p.GetId());
    EXPECT_EQ(fx.factory.pipelines.size(), 2u);
    EXPECT_EQ(fx.Pso().GetCacheSize(), 2u);

    fx.effect.overrideGeometryCullMode = true;
    fx.effect.cullMode = CullMode::Front;
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline(geometry, &fx.effect, again));
    EXPECT_EQ(fx.Pso().GetDesc().rasterizer.cullMode, CullMode::Front);
    // The state byte after the topology is primitive restart.
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline(DrawGeometry{3, 1, 1, {}}, &fx.effect, again));
    EXPECT_EQ(fx.factory.pipelines.back().desc.topology, PrimitiveTopology::TriangleStrip);
    EXPECT_TRUE(fx.factory.pipelines.back().desc.primitiveRestart);
}

// A stream's layout enters the key with the stream's own index, and a layout that
// differs only in the per-instance flag is another pipeline.
TEST(MaterialPipelineTest, VertexStreamLayoutsArePartOfTheState) {
    Fixture fx;
    const VertexElement position{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false};
    VertexStreamBinding stream{0, 0, 0, 0, &position, 1, 12, 2, false};
    const VertexStreamBinding* streams[] = {&stream};
    ResourceHandle p;
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline(DrawGeometry{5, 0, 0, streams}, &fx.effect, p));
    ASSERT_EQ(fx.factory.pipelines.size(), 1u);
    ASSERT_EQ(fx.factory.pipelines[0].desc.vertexLayouts.size(), 1u);
    const VertexStreamLayout& l = fx.factory.pipelines[0].desc.vertexLayouts[0];
    EXPECT_EQ(l.streamIndex, 2u);
    EXPECT_EQ(l.stride, 12u);
    ASSERT_EQ(l.elements.size(), 1u);
    EXPECT_EQ(l.elements[0], position);
    stream.perInstance = true;
    ResourceHandle instanced;
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline(DrawGeometry{5, 0, 0, streams}, &fx.effect, instanced));
    EXPECT_NE(instanced.GetId(), p.GetId());
    EXPECT_EQ(fx.factory.pipelines.size(), 2u);
}

// Pipeline keys compare floats canonically, so a NaN blend constant is one state:
// binding it again neither dirties the object nor makes another pipeline.
TEST(MaterialPipelineTest, ANanFloatIsOneState) {
    Fixture fx;
    fx.effect.blendParams.id = fx.access->Add(1012)->id;
    fx.access->blend.blendConstants[2] = std::nanf("");
    ResourceHandle p;
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline({}, &fx.effect, p));
    ResourceHandle again;
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline({}, &fx.effect, again));
    EXPECT_FALSE(fx.Pso().IsDirty());
    EXPECT_EQ(again.GetId(), p.GetId());
    EXPECT_EQ(fx.factory.pipelines.size(), 1u);
}

TEST(MaterialPipelineTest, RefusalsLeaveTheStateAlone) {
    Fixture fx;
    ResourceHandle p = fx.factory.Make();
    fx.ctx.drawsSuspended = true;
    EXPECT_FALSE(fx.ctx.BindMaterialPipeline({3, 1, 0, {}}, &fx.effect, p));
    EXPECT_FALSE(p.IsValid());
    EXPECT_TRUE(fx.Pso().IsDirty()) << "never resolved";
    EXPECT_EQ(fx.Pso().GetDesc().topology, PrimitiveTopology::Triangles) << "nothing was set";
    EXPECT_TRUE(fx.factory.pipelines.empty());
    fx.ctx.drawsSuspended = false;
    EXPECT_FALSE(fx.ctx.BindMaterialPipeline({}, nullptr, p));
    // A failed creation leaves the state dirty, so the next bind tries again.
    fx.factory.failAt = fx.factory.calls + 3; // two shaders, then the pipeline
    EXPECT_FALSE(fx.ctx.BindMaterialPipeline({}, &fx.effect, p));
    EXPECT_TRUE(fx.Pso().IsDirty());
    EXPECT_EQ(fx.Pso().GetCacheSize(), 0u);
    EXPECT_TRUE(fx.ctx.BindMaterialPipeline({}, &fx.effect, p));
    EXPECT_EQ(fx.Pso().GetCacheSize(), 1u);
    PreRender bare;
    EXPECT_FALSE(bare.BindMaterialPipeline({}, &fx.effect, p));
}

// The draw path resolves its pipeline through the render context's pipeline state
// object: a creation that gives no resource is reported, every time.
TEST(MaterialPipelineTest, AFailedCreationIsReportedOnEveryAttempt) {
    Fixture fx;
    yq::test::LogCapture log;
    ResourceHandle p;
    fx.factory.failAt = fx.factory.calls + 3; // two shaders, then the pipeline
    const auto reported = [&] {
        std::size_t n = 0;
        for (std::size_t at = log.Text().find("Failed to create pipeline"); at != std::string::npos;
             at = log.Text().find("Failed to create pipeline", at + 1))
            ++n;
        return n;
    };
    EXPECT_FALSE(fx.ctx.BindMaterialPipeline({}, &fx.effect, p));
    EXPECT_FALSE(p.IsValid());
    EXPECT_EQ(reported(), 1u);
    // The same state again: the shaders are the effect's already, so the next
    // creation is the pipeline's, and its failure is reported again.
    fx.factory.failAt = fx.factory.calls + 1;
    EXPECT_FALSE(fx.ctx.BindMaterialPipeline({}, &fx.effect, p));
    EXPECT_EQ(reported(), 2u);
    EXPECT_TRUE(fx.ctx.BindMaterialPipeline({}, &fx.effect, p));
    EXPECT_EQ(reported(), 2u);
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

// On a back end that answers the resource queries: a render target the back end
// does not know gives no pipeline, no message and no creation attempt, and the
// object stays dirty; the shaders' names, as the back end describes them, make
// the new pipeline's name.
TEST(MaterialPipelineTest, UnusableInputsAreRefusedBeforeCreation) {
    std::shared_ptr<Access> access = std::make_shared<Access>();
    SetEffectAssetAccess(access);
    BackendNull backend{BackendParams{}};
    BackendNull other{BackendParams{}};
    {
        PreRender ctx;
        ctx.AttachBackend(&backend);
        ctx.CreateDeviceState();
        Effect effect;
        effect.name = "fx";
        effect.shaderFiles[ShaderType::Vertex].id = access->Add(kShaderFileType)->id;
        effect.shaderFiles[ShaderType::Fragment].id = access->Add(kShaderFileType)->id;
        effect.InitAfterLoad();

        yq::test::LogCapture log;
        RenderTargetView foreign;
        TextureDesc colour;
        colour.type = TextureType::Texture2D;
        colour.format = PixelFormat::RGBA8888;
        colour.usageBits = 16;
        colour.width = colour.height = 4;
        colour.depth = colour.layers = colour.mipLevels = 1;
        const ResourceHandle texture = other.CreateTexture(colour, nullptr, false, "foreign colour");
        foreign.handle = other.CreateRenderTarget(RenderTargetDesc{4, 4, 1, 0, RTAttachmentColor0}, {&texture, 1},
                                                  "foreign");
        ASSERT_TRUE(foreign.handle.IsValid());
        ctx.SetRenderTarget(&foreign);
        ResourceHandle p;
        EXPECT_FALSE(ctx.BindMaterialPipeline({}, &effect, p));
        EXPECT_FALSE(p.IsValid());
        EXPECT_TRUE(ctx.deviceState->pipelineState->IsDirty());
        EXPECT_EQ(ctx.deviceState->pipelineState->GetCacheSize(), 0u);
        EXPECT_FALSE(log.Contains("Failed to create pipeline")) << log.Text();
        backend.Update();
        EXPECT_EQ(backend.GetCounters().pipelines, 0u) << "no creation was attempted";

        ctx.SetRenderTarget(nullptr);
        ASSERT_TRUE(ctx.BindMaterialPipeline({}, &effect, p));
        EXPECT_FALSE(ctx.deviceState->pipelineState->IsDirty());
        backend.Update();
        EXPECT_EQ(backend.GetCounters().pipelines, 1u);
        const PipelineBase* storage = backend.GetPipelineStorage(p);
        ASSERT_TRUE(storage);
        EXPECT_EQ(storage->GetDebugName(), "Graphics PSO -  fx;fx;");
        ctx.Shutdown();
        ctx.AttachBackend(nullptr);
    }
    SetEffectAssetAccess(nullptr);
}

} // namespace
} // namespace yq::render
