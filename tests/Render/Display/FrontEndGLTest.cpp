// The front end over the OpenGL back end on a real window (xvfb-run, Mesa): with
// a back end that records creations into frames, an effect's variants and a
// layered target are reserved at once and queued in the frame being recorded; a
// reload compiles the variant again, and a resize replaces the target's views.

#include "Core/Asset/Asset.h"
#include "Core/System/SDLPlatform.h"
#include "Render/ShaderErrorLog.h"
#include "Render/Effect.h"
#include "Render/FrameAssetTable.h"
#include "Render/PreRender/PreRender.h"
#include "Render/RenderEnums.h"
#include "Render/RenderTarget.h"
#include "Render/Renderer.h"

#include "Render/MemoryEffectAccess.h"
#include "support/GLTestWindow.h"

#include <gtest/gtest.h>

#include <map>

namespace yq::render {
namespace {

// Shader files with the given texts, all under one path.
class TextAccess : public test::MemoryEffectAccess {
public:
    std::shared_ptr<Asset> Add(std::string text) {
        return MemoryEffectAccess::Add(kShaderFileType, std::move(text), "Shaders/test.glsl");
    }
};

class FrontEndGLTest : public ::testing::Test, protected yq::test::GLRendererWindow {
protected:
    void SetUp() override {
        OpenRenderer("front end", ctx);
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(ctx.resourceFactory && ctx.resourceFactory->RecordsCreations());
        SetEffectAssetAccess(access);
    }
    void TearDown() override {
        SetEffectAssetAccess(nullptr);
        ctx.SetRenderTarget(nullptr);
        ctx.SetDeviceState(nullptr);
        ctx.Shutdown();
        CloseRenderer(ctx);
    }
    std::size_t QueuedCreations() { return ctx.frameRecorder.GetActive().Builder().frame.creations.Records().size(); }

    RendererContext ctx;
    std::shared_ptr<TextAccess> access = std::make_shared<TextAccess>();
};

TEST_F(FrontEndGLTest, EffectVariantsAreReservedAndQueuedAgainAfterAReload) {
    Effect effect;
    effect.name = "glfx";
    effect.shaderFiles[ShaderType::Vertex].id = access->Add("void main() { gl_Position = vec4(0.0); }\n")->id;
    effect.shaderFiles[ShaderType::Fragment].id = access->Add("out vec4 c; void main() { c = vec4(1.0); }\n")->id;
    effect.InitAfterLoad();
    ASSERT_TRUE(effect.loaded);
    const std::size_t before = QueuedCreations();
    EXPECT_TRUE(effect.GetShaderAsset(ctx, ShaderType::Vertex).IsValid());
    EXPECT_TRUE(effect.GetShaderAsset(ctx, ShaderType::Fragment).IsValid());
    EXPECT_EQ(QueuedCreations(), before + 2);
    effect.Reload();
    EXPECT_EQ(effect.reloadCount, 1u);
    EXPECT_TRUE(effect.GetShaderAsset(ctx, ShaderType::Vertex).IsValid());
    EXPECT_EQ(QueuedCreations(), before + 4);
}

// The GL factory as a back end that creates at once: shaders compile when the
// back end updates instead of waiting for a frame's replay.
class CreateAtOnce : public ResourceFactory {
public:
    explicit CreateAtOnce(ResourceFactory& inner) : in(inner) {}
    ResourceHandle ReserveRenderTargetViews(const RenderTargetViewsRecord&) override { return {}; }
    ResourceHandle ReserveRenderTarget(const RenderTargetRecord&) override { return {}; }
    ResourceHandle ReservePipeline(const PipelineRecord&) override { return {}; }
    bool RecordsCreations() const override { return false; }
    ResourceHandle ReserveBuffer(const BufferDesc&) override { return {}; }
    ResourceHandle ReserveTexture(const TextureCreateRecord&) override { return {}; }
    ResourceHandle ReserveShader(ShaderType, std::string_view) override { return {}; }
    ResourceHandle ReserveSampler(const SamplerParams&) override { return {}; }
    ResourceHandle EnqueueRenderTarget(RenderTargetRecord&& r) override { return in.EnqueueRenderTarget(std::move(r)); }
    ResourceHandle EnqueueRenderTargetViews(RenderTargetViewsRecord&& r) override {
        return in.EnqueueRenderTargetViews(std::move(r));
    }
    ResourceHandle EnqueuePipeline(PipelineRecord&& r) override { return in.EnqueuePipeline(std::move(r)); }
    ResourceHandle EnqueueTexture(TextureCreateRecord&& r) override { return in.EnqueueTexture(std::move(r)); }
    ResourceHandle EnqueueShader(ShaderRecord&& r) override { return in.EnqueueShader(std::move(r)); }
    ResourceHandle EnqueueBuffer(BufferCreateRecord&& r) override { return in.EnqueueBuffer(std::move(r)); }
    ResourceHandle EnqueueSampler(SamplerCreateRecord&& r) override { return in.EnqueueSampler(std::move(r)); }
    ResourceFactory& in;
};

TEST_F(FrontEndGLTest, AnEffectCompileErrorIsListedOnceWithItsRepeatCount) {
    CreateAtOnce immediate(*ctx.resourceFactory);
    ResourceFactory* recording = ctx.resourceFactory;
    ctx.resourceFactory = &immediate;
    ShaderErrorLog::Get().Clear();
    Effect effect;
    effect.name = "brokenfx";
    effect.shaderFiles[ShaderType::Vertex].id = access->Add("void main() { gl_Position = vec4(0.0); }\n")->id;
    effect.shaderFiles[ShaderType::Fragment].id = access->Add("out vec4 c; void main() { c = nothing; }\n")->id;
    effect.InitAfterLoad();
    ASSERT_TRUE(effect.loaded);
    for (int compile = 0; compile < 2; ++compile) {
        if (compile == 1)
            effect.Reload(); // the same broken source compiles again
        ResourceHandle fragment = effect.GetShaderAsset(ctx, ShaderType::Fragment);
        ctx.backend->Update(); // the back end compiles what was queued
        EXPECT_NE(fragment.GetState(), ResourceState::Ready);
    }
    const auto entries = ShaderErrorLog::Get().GetEntries();
    ASSERT_EQ(entries.size(), 1u) << "one entry for the repeated error";
    EXPECT_EQ(entries[0].stage, "Fragment");
    EXPECT_EQ(entries[0].count, 2u);
    EXPECT_NE(entries[0].effect.find("brokenfx"), std::string::npos) << entries[0].effect;
    ShaderErrorLog::Get().Clear();
    ctx.resourceFactory = recording;
}

TEST_F(FrontEndGLTest, ShadowMapTargetGetsOneViewPerCascadeAndResizes) {
    ctx.SetDeviceState(std::make_unique<PreRenderDeviceState>());
    const PixelFormat depth[] = {PixelFormat::Depth32};
    auto shadow = ctx.CreateRenderTargetObject("cascade_shadowmap_3", 2048, 2048, 3, depth);
    ASSERT_TRUE(shadow);
    ASSERT_EQ(shadow->LayerCount(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(shadow->GetView(i)->attachmentMask, std::uint64_t(RTAttachmentDepth));
    // Cleared layer by layer into the frame being recorded.
    ClearValue one;
    const std::size_t ops = ctx.frameRecorder.GetActive().Builder().frame.operations.size();
    EXPECT_TRUE(shadow->ClearAllLayers(ctx, RTAttachmentDepth, &one));
    EXPECT_EQ(ctx.frameRecorder.GetActive().Builder().frame.operations.size(), ops + 3);
    // Each layer's entry carries the revision its view saw, so a replay can refuse
    // a target that the back end resized after the frame was recorded.
    std::size_t targetEntries = 0;
    for (const FrameAssetEntry& e : ctx.frameRecorder.GetActive().Builder().frame.assets.Entries()) {
        if (!e.slots[std::size_t(FrameAssetKind::RenderTarget)].IsValid())
            continue;
        ++targetEntries;
        EXPECT_EQ(e.targetRevision, 1u);
    }
    EXPECT_EQ(targetEntries, 3u);

    RenderTargetView& view = *shadow->GetView(0);
    ASSERT_TRUE(view.resident);
    EXPECT_EQ(view.revision, 1u);
    ASSERT_TRUE(ctx.SetRenderTarget(&view));
    Effect bare; // no stages: the pipeline is the fixed state alone
    ResourceHandle pipeline;
    ASSERT_TRUE(ctx.BindMaterialPipeline({}, &bare, pipeline));
    ASSERT_EQ(ctx.deviceState->pipelineState->GetCacheSize(), 1u);
    ASSERT_TRUE(ctx.ResizeRenderTarget(view, 1024, 1024));
    EXPECT_EQ(view.width, 1024u);
    EXPECT_EQ(ctx.deviceState->pipelineState->GetCacheSize(), 0u) << "the old view's pipeline is purged";
    EXPECT_EQ(ctx.currentTargetHandle.GetKey(), view.handle.GetKey());
    ctx.ReleaseRenderTargetObject(shadow.get());
}

} // namespace
} // namespace yq::render
