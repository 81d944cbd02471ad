// Layered render targets on the Null back end: attachment bits and names,
// ignored depth formats, the attachment limit, one view per layer, release of
// everything on a failure at any creation; selection, resize and pipeline purge.

#include "Core/File/LogCapture.h"
#include "Render/Backend/Common/ResourceStorage.h"
#include "Render/Effect.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Scene/ShaderConstantProvider.h"
#include "Render/RenderTarget.h"
#include "Render/Renderer.h"

#include <gtest/gtest.h>

#include <vector>

namespace yq::render {
namespace {

// Forwards to the back end's factory; creation number `failAt` fails.
class FailingFactory : public ResourceFactory {
public:
    // Keeps a reference to the wrapped factory, which therefore has to outlive this object.
    explicit FailingFactory(ResourceFactory& inner) : in(inner) {}
    // Numbers the creations from 1 and returns an empty handle for the chosen one without calling
    // `make`, so the wrapped factory creates nothing for it. `calls` is raised before the
    // comparison, so a failAt of 0 never matches.
    template <class F>
    ResourceHandle Count(F&& make) {
        ++calls;
        if (calls == failAt)
            return {};
        return make();
    }
    // The Reserve calls pass straight through uncounted, as do the creations of pipelines,
    // shaders, buffers and samplers. The numbers in the tests cover textures, target views and
    // render targets alone.
    ResourceHandle ReserveRenderTargetViews(const RenderTargetViewsRecord& r) override { return in.ReserveRenderTargetViews(r); }
    ResourceHandle ReserveRenderTarget(const RenderTargetRecord& r) override { return in.ReserveRenderTarget(r); }
    ResourceHandle ReservePipeline(const PipelineRecord& r) override { return in.ReservePipeline(r); }
    bool RecordsCreations() const override { return in.RecordsCreations(); }
    ResourceHandle ReserveBuffer(const BufferDesc& d) override { return in.ReserveBuffer(d); }
    ResourceHandle ReserveTexture(const TextureCreateRecord& r) override { return in.ReserveTexture(r); }
    ResourceHandle ReserveShader(ShaderType s, std::string_view n) override { return in.ReserveShader(s, n); }
    ResourceHandle ReserveSampler(const SamplerParams& d) override { return in.ReserveSampler(d); }
    ResourceHandle EnqueueRenderTarget(RenderTargetRecord&& r) override {
        return Count([&] { return in.EnqueueRenderTarget(std::move(r)); });
    }
    ResourceHandle EnqueueRenderTargetViews(RenderTargetViewsRecord&& r) override {
        // Copied before the record is moved on and before the failure is decided, so a creation
        // made to fail is listed too.
        views.push_back(r);
        return Count([&] { return in.EnqueueRenderTargetViews(std::move(r)); });
    }
    ResourceHandle EnqueuePipeline(PipelineRecord&& r) override { return in.EnqueuePipeline(std::move(r)); }
    ResourceHandle EnqueueTexture(TextureCreateRecord&& r) override {
        // Name and description are noted first for the same reason: the lambda below moves the
        // record away, and the tests expect to find the failed texture in these lists.
        textures.push_back(r.name);
        descs.push_back(r.desc);
        return Count([&] { return in.EnqueueTexture(std::move(r)); });
    }
    ResourceHandle EnqueueShader(ShaderRecord&& r) override { return in.EnqueueShader(std::move(r)); }
    ResourceHandle EnqueueBuffer(BufferCreateRecord&& r) override { return in.EnqueueBuffer(std::move(r)); }
    ResourceHandle EnqueueSampler(SamplerCreateRecord&& r) override { return in.EnqueueSampler(std::move(r)); }

    ResourceFactory& in;
    // Tests also read this to aim at a later creation: calls + 2 fails the second one from now.
    int calls = 0;
    int failAt = 0;
    std::vector<std::string> textures;
    std::vector<TextureDesc> descs;
    std::vector<RenderTargetViewsRecord> views;
};

struct Fixture {
    Fixture() {
        RendererSettings s;
        s.type = BackendType::Null;
        renderer = Renderer::Create(s);
        ctx.SetRenderer(renderer.get());
        ctx.AttachBackend(ctx.backend);
        // Wraps the factory the context already has, so this comes after the renderer and back end
        // are attached. From here on, creations through the context are counted.
        factory = std::make_unique<FailingFactory>(*ctx.resourceFactory);
        ctx.resourceFactory = factory.get();
    }
    // The device state goes first, while the back end is still attached, because the targets it
    // holds have resources to release. The context is detached from the renderer last.
    ~Fixture() {
        ctx.SetDeviceState(nullptr);
        ctx.SetRenderTarget(nullptr);
        ctx.AttachBackend(nullptr);
        ctx.SetRenderer(nullptr);
    }
    // Members are destroyed in reverse order: the factory, then the context, then the renderer, so
    // the renderer outlives the context that refers to it. The tests declare their targets after
    // the fixture, so those go before all three.
    std::unique_ptr<Renderer> renderer;
    RendererContext ctx;
    std::unique_ptr<FailingFactory> factory;
};

TEST(RenderTargetTest, AttachmentBitsNamesAndLimits) {
    Fixture fx;
    // The depth format stands between two colours to show that colours are numbered among
    // themselves: RGBA16f is third in the list but becomes Color1.
    const PixelFormat mixed[] = {PixelFormat::RGBA8888, PixelFormat::Depth24Stencil8, PixelFormat::RGBA16f};
    auto t = RenderTarget::Create(fx.ctx, "T", TextureType::Texture2DArray, 64, 64, 1, mixed);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->LayerCount(), 1u);
    const RenderTargetView& v = *t->GetView(0);
    EXPECT_EQ(v.attachmentMask, std::uint64_t(RTAttachmentColor0 | RTAttachmentDepthAndStencil | RTAttachmentColor1));
    // Textures are made in the order of the format list. Their names give the kind of attachment
    // but no colour number, so both colours have the same name.
    EXPECT_EQ(fx.factory->textures,
              (std::vector<std::string>{"T Color Attachment", "T Depth Attachment", "T Color Attachment"}));
    EXPECT_TRUE(v.FindAttachment(RTAttachmentColor1).texture.IsValid());
    // Asking for a bit the view does not have gives an attachment with an invalid texture, which
    // the caller can test.
    EXPECT_FALSE(v.FindAttachment(RTAttachmentColor3).texture.IsValid());
    EXPECT_EQ(t->GetView(1), nullptr);

    yq::test::LogCapture log;
    const PixelFormat twoDepths[] = {PixelFormat::Depth16, PixelFormat::Depth32};
    auto d = RenderTarget::Create(fx.ctx, "D", TextureType::Texture2DArray, 8, 8, 1, twoDepths);
    ASSERT_TRUE(d);
    // A second depth format does not fail the creation. It is logged and left out, so the mask
    // holds a single depth bit.
    EXPECT_EQ(d->GetView(0)->attachmentMask, std::uint64_t(RTAttachmentDepth));
    // The format's name comes from the registry, which this binary leaves empty.
    EXPECT_TRUE(log.Contains("More than 1 depth attachment ")) << log.Text();
    EXPECT_TRUE(log.Contains(" provided, ignoring ...")) << log.Text();

    std::vector<PixelFormat> colours(6, PixelFormat::RGBA8888);
    // Six colours take the bits 8, 16, 32, 64, 128 and 256. The seventh added below has none left
    // and the creation is refused.
    auto six = RenderTarget::Create(fx.ctx, "S", TextureType::Texture2DArray, 8, 8, 1, colours);
    colours.push_back(PixelFormat::RGBA8888);
    EXPECT_FALSE(RenderTarget::Create(fx.ctx, "S7", TextureType::Texture2DArray, 8, 8, 1, colours));
    // Six colours need bits the back end's mask knows (8 to 256); no view without them.
    (void)six;
}

TEST(RenderTargetTest, LayersGetOneViewEachBindingTheirLayer) {
    Fixture fx;
    const PixelFormat depth[] = {PixelFormat::Depth32};
    auto t = RenderTarget::Create(fx.ctx, "Shadow", TextureType::Texture2DArray, 256, 256, 3, depth);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->LayerCount(), 3u);
    // One texture with three layers serves all views, instead of one texture per layer.
    ASSERT_EQ(fx.factory->descs.size(), 1u);
    EXPECT_EQ(fx.factory->descs[0].layers, 3u);
    EXPECT_EQ(fx.factory->descs[0].usageBits & 32u, 32u);
    ASSERT_EQ(fx.factory->views.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        // View i binds layer i of the shared texture.
        EXPECT_EQ(fx.factory->views[i].entries[0].layer, i);
        EXPECT_TRUE(t->GetView(i)->handle.IsValid());
    }
    // Although they share the texture, the layers are separate targets for the back end, each with
    // its own handle.
    EXPECT_NE(t->GetView(0)->handle.GetId(), t->GetView(1)->handle.GetId());

    // Clearing all layers on a back end that creates at once records nothing.
    ClearValue one;
    EXPECT_TRUE(t->ClearAllLayers(fx.ctx, RTAttachmentDepth, &one));
}

TEST(RenderTargetTest, AnyFailedCreationReleasesEverything) {
    const PixelFormat formats[] = {PixelFormat::RGBA8888, PixelFormat::Depth32};
    // Creations: texture 1, texture 2, layer 0, layer 1.
    for (int failAt = 1; failAt <= 4; ++failAt) {
        SCOPED_TRACE(failAt);
        Fixture fx;
        // Set before Create, which makes its first counted creation at once.
        fx.factory->failAt = failAt;
        yq::test::LogCapture log;
        auto t = RenderTarget::Create(fx.ctx, "F", TextureType::Texture2DArray, 16, 16, 2, formats);
        EXPECT_FALSE(t);
        // The log text depends on the stage reached: the first two creations are the attachments,
        // the last two the views of the layers.
        EXPECT_TRUE(log.Contains(failAt <= 2 ? "Failed to create attachment for render target F"
                                             : "of the render target F"))
            << log.Text();
        // Nothing made survives: every texture and layer resource was freed.
        fx.factory->views.clear();
        // The counters are read after the recorded view records are cleared, since those copies
        // refer to the textures and could keep them counted.
        const ResourceCountersSnapshot counters = GetBackendInfo(*fx.ctx.backend)->GetCounters();
        EXPECT_EQ(counters.textures, 0u);
        EXPECT_EQ(counters.renderTargets, 0u);
    }
}

// The window view's main target and the channel targets: their attachment names,
// usage and error lines, and the channel targets' numbered layers.
TEST(RenderTargetTest, MainAndChannelTargetsNameTheirAttachments) {
    // `what` labels the row in a failure message and `channel` picks the target to build. A failAt
    // of 0 lets every creation succeed, and a null `error` means the target is expected to exist.
    struct Case {
        const char* what;
        bool channel;
        int failAt;
        std::vector<std::string> textures;
        std::vector<std::uint32_t> usage;
        std::vector<std::string> targets;
        const char* error;
    };
    // Depth textures have usage 39 = 32 + 7, colours and normals 23 = 16 + 7. A failing row still
    // lists the texture that failed, because the factory notes it beforehand, and nothing after
    // it. No view is attempted once an attachment is missing, so its targets are empty.
    const Case cases[] = {
        {"main", false, 0, {"Depth Attachment", "Color 0 Attachment", "Normal 0 Attachment"}, {39, 23, 23},
         {"Main Render Target"}, nullptr},
        {"main without depth", false, 1, {"Depth Attachment"}, {39}, {}, "error|Failed to create depth attachment"},
        {"main without colour", false, 2, {"Depth Attachment", "Color 0 Attachment"}, {39, 23}, {},
         "error|Failed to create color attachment"},
        {"main without normals", false, 3, {"Depth Attachment", "Color 0 Attachment", "Normal 0 Attachment"},
         {39, 23, 23}, {}, "error|Failed to create normal attachment"},
        {"channels", true, 0, {"Channel Depth Attachment", "Channel Color 0 Attachment"}, {39, 23},
         {"Channel rendertarget 0", "Channel rendertarget 1", "Channel rendertarget 2"}, nullptr},
        {"channels without depth", true, 1, {"Channel Depth Attachment"}, {39}, {},
         "error|Failed to create depth attachment"},
        {"channels without colour", true, 2, {"Channel Depth Attachment", "Channel Color 0 Attachment"}, {39, 23},
         {}, "error|Failed to create color attachment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        fx.factory->failAt = c.failAt;
        yq::test::LogCapture log;
        // The trailing `true` goes with the numbered layer names "Channel rendertarget 0" to "2".
        // The main target leaves it out, and its single view keeps the plain name.
        auto t = c.channel ? RenderTarget::Create(fx.ctx, "Channel rendertarget", TextureType::Texture2DArray, 32, 16,
                                                  3, ChannelTargetAttachments(), true)
                           : RenderTarget::Create(fx.ctx, "Main Render Target", TextureType::Texture2D, 32, 16, 1,
                                                  MainTargetAttachments(PixelFormat::Depth24Stencil8));
        EXPECT_EQ(fx.factory->textures, c.textures);
        std::vector<std::uint32_t> usage;
        for (const TextureDesc& d : fx.factory->descs) usage.push_back(d.usageBits);
        EXPECT_EQ(usage, c.usage);
        std::vector<std::string> targets;
        for (const RenderTargetViewsRecord& v : fx.factory->views) targets.push_back(v.name);
        EXPECT_EQ(targets, c.targets);
        EXPECT_EQ(bool(t), c.error == nullptr);
        if (c.error) {
            EXPECT_TRUE(log.Contains(c.error)) << log.Text();
        } else {
            const std::uint64_t mask = t->GetView(0)->attachmentMask;
            // 10 = 2 + 8, depth and colour 0. 28 = 4 + 8 + 16, depth with stencil, colour 0 and
            // the normals as colour 1. Adding or reordering attachments changes these numbers.
            EXPECT_EQ(mask, c.channel ? 10u : 28u) << "the masks the clears use";
        }
    }
}

TEST(RenderTargetTest, CreateDeviceStateStartsAfresh) {
    Fixture fx;
    fx.ctx.SetDeviceState(std::make_unique<PreRenderDeviceState>());
    const PixelFormat formats[] = {PixelFormat::RGBA8888};
    // Unlike RenderTarget::Create, this also enters the target in the device state's list, which
    // is what resizing with the window and the release rely on.
    auto target = fx.ctx.CreateRenderTargetObject("R", 64, 64, 1, formats);
    ASSERT_TRUE(target);
    ASSERT_EQ(fx.ctx.deviceState->renderTargets.size(), 1u);
    // Only compared below, never followed, because CreateDeviceState replaces the object it points
    // to.
    const PreRenderDeviceState* before = fx.ctx.deviceState.get();

    fx.ctx.CreateDeviceState();
    ASSERT_TRUE(fx.ctx.deviceState);
    EXPECT_NE(fx.ctx.deviceState.get(), before);
    EXPECT_TRUE(fx.ctx.deviceState->renderTargets.empty()) << "the previous state's targets went with it";
    ASSERT_TRUE(fx.ctx.deviceState->pipelineState);
    EXPECT_EQ(fx.ctx.deviceState->pipelineState->GetCacheSize(), 0u);
    ASSERT_TRUE(fx.ctx.deviceState->constantProvider);
    // The new constant provider has to refer back to this context, so creating the state includes
    // this link.
    EXPECT_EQ(fx.ctx.deviceState->constantProvider->frontEnd, &fx.ctx);
}

TEST(RenderTargetTest, SelectionResizeAndPurge) {
    Fixture fx;
    fx.ctx.SetDeviceState(std::make_unique<PreRenderDeviceState>());
    const PixelFormat formats[] = {PixelFormat::RGBA8888, PixelFormat::Depth24};
    auto target = fx.ctx.CreateRenderTargetObject("R", 2048, 1024, 1, formats);
    ASSERT_TRUE(target);
    EXPECT_EQ(fx.ctx.deviceState->renderTargets.size(), 1u);
    // Held as a reference across the resizes below: a resize rewrites the view in place, so the
    // new size and handle are read through it.
    RenderTargetView& view = *target->GetView(0);
    ASSERT_TRUE(view.resident);

    EXPECT_TRUE(fx.ctx.SetRenderTarget(&view));
    EXPECT_EQ(fx.ctx.currentTargetView, &view);
    EXPECT_EQ(fx.ctx.currentTargetHandle.GetKey(), view.handle.GetKey());

    // One pipeline drawn into the target and one into the default target.
    Effect effect; // no stages: the pipeline is the fixed state alone
    ResourceHandle pipeline;
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline({}, &effect, pipeline));
    ASSERT_TRUE(fx.ctx.SetRenderTarget(nullptr));
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline({}, &effect, pipeline));
    ASSERT_TRUE(fx.ctx.SetRenderTarget(&view));
    const GraphicsPipelineStateObject& pso = *fx.ctx.deviceState->pipelineState;
    // The effect and fixed state were the same both times, so the second entry exists because of
    // the target alone: a pipeline belongs to the target it was bound for.
    ASSERT_EQ(pso.GetCacheSize(), 2u);

    // Saved as a number because the resize replaces the handle in the view.
    const std::uint64_t oldKey = view.handle.GetKey();
    const int before = fx.factory->calls;
    EXPECT_TRUE(fx.ctx.ResizeRenderTarget(view, 2048, 1024)); // same size: nothing made
    EXPECT_EQ(fx.factory->calls, before);
    ASSERT_TRUE(fx.ctx.ResizeRenderTarget(view, 100, 50));
    EXPECT_EQ(view.width, 100u);
    EXPECT_NE(view.handle.GetKey(), oldKey);
    // Of the two entries, the one for the replaced handle is purged and the one for the default
    // target stays. Left in the cache, the former would belong to a target that no longer exists.
    EXPECT_EQ(pso.GetCacheSize(), 1u); // the old target's pipeline is gone
    EXPECT_TRUE(pso.IsDirty());
    // The view was the current target, so the resize has to select its new handle and pass the new
    // size to the recorder. Otherwise later draws would still go to the replaced target.
    EXPECT_EQ(fx.ctx.currentTargetHandle.GetKey(), view.handle.GetKey()); // re-selected
    EXPECT_EQ(fx.ctx.frameRecorder.TargetWidth(), 100u);
    EXPECT_EQ(fx.ctx.frameRecorder.TargetHeight(), 50u);
    EXPECT_EQ(view.FindAttachment(RTAttachmentColor0).desc.width, 100u);

    // A failed resize leaves the view exactly as it was.
    fx.factory->failAt = fx.factory->calls + 2; // the depth texture
    const std::uint64_t key = view.handle.GetKey();
    // The colour texture was already made when the depth texture failed. The view is changed only
    // once all replacements exist, so it still has its old handle, size and both attachments.
    EXPECT_FALSE(fx.ctx.ResizeRenderTarget(view, 64, 64));
    EXPECT_EQ(view.handle.GetKey(), key);
    EXPECT_EQ(view.width, 100u);
    EXPECT_EQ(view.attachments.size(), 2u);

    // Nothing was bound since the successful resize, so the new handle has no pipelines to purge.
    EXPECT_EQ(fx.ctx.PurgeTargetPipelines(view), 0u);
    RenderTargetView invalid;
    // A view without a valid handle is reported as a failure but still becomes the current view;
    // the earlier selection is not restored.
    EXPECT_FALSE(fx.ctx.SetRenderTarget(&invalid));
    EXPECT_EQ(fx.ctx.currentTargetView, &invalid);
    EXPECT_FALSE(fx.ctx.ResizeRenderTarget(invalid, 8, 8));
    fx.ctx.ReleaseRenderTargetObject(target.get());
    EXPECT_TRUE(fx.ctx.deviceState->renderTargets.empty());
}

TEST(RenderTargetTest, WindowResizeRebuildsTheTargetsThatFollowIt) {
    Fixture fx;
    fx.ctx.SetDeviceState(std::make_unique<PreRenderDeviceState>());
    const PixelFormat formats[] = {PixelFormat::RGBA8888, PixelFormat::Depth24};
    auto follower = fx.ctx.CreateRenderTargetObject("W", 640, 480, 2, formats);
    auto fixed = fx.ctx.CreateRenderTargetObject("S", 1024, 1024, 1, formats);
    ASSERT_TRUE(follower && fixed);
    // Following the window is opt-in per target. The second target leaves the flag unset and
    // serves as the contrast.
    follower->followsWindow = true;
    // Layer 1 is selected, not layer 0, so re-selecting after the resize has to find the right
    // layer and not just the first.
    RenderTargetView* layer1 = follower->GetView(1);
    ASSERT_TRUE(fx.ctx.SetRenderTarget(layer1));
    const std::uint64_t oldKey = layer1->handle.GetKey();
    Effect effect; // no stages: the pipeline is the fixed state alone
    ResourceHandle pipeline;
    ASSERT_TRUE(fx.ctx.BindMaterialPipeline({}, &effect, pipeline));
    const GraphicsPipelineStateObject& pso = *fx.ctx.deviceState->pipelineState;
    ASSERT_EQ(pso.GetCacheSize(), 1u);

    ASSERT_TRUE(fx.ctx.ResizeWindowTargets(800, 600));
    EXPECT_EQ(follower->Width(), 800u);
    // The context keeps a pointer to the selected view, so the rebuild has to refill the existing
    // view objects instead of making new ones.
    EXPECT_EQ(follower->GetView(1), layer1) << "views keep their addresses";
    EXPECT_NE(layer1->handle.GetKey(), oldKey);
    EXPECT_EQ(layer1->FindAttachment(RTAttachmentColor0).desc.width, 800u);
    EXPECT_EQ(layer1->FindAttachment(RTAttachmentColor0).desc.layers, 2u) << "still one texture for both layers";
    EXPECT_EQ(pso.GetCacheSize(), 0u) << "the old layer's pipelines are purged";
    EXPECT_EQ(fx.ctx.currentTargetHandle.GetKey(), layer1->handle.GetKey()) << "re-selected";
    EXPECT_EQ(fx.ctx.frameRecorder.TargetWidth(), 800u);
    EXPECT_EQ(fixed->Width(), 1024u) << "a target that does not follow the window stays";

    // The same size and a minimised window change nothing; a failure keeps the old target.
    const int calls = fx.factory->calls;
    EXPECT_TRUE(fx.ctx.ResizeWindowTargets(800, 600));
    // A size of 0 by 0 counts as success without any work, so a minimised window does not ask for
    // textures of no size.
    EXPECT_TRUE(fx.ctx.ResizeWindowTargets(0, 0));
    EXPECT_EQ(fx.factory->calls, calls);
    // calls + 1 and calls + 2 are the new colour and depth textures, so the failure comes after
    // both were made.
    fx.factory->failAt = calls + 3; // the first layer resource
    const std::uint64_t key = layer1->handle.GetKey();
    EXPECT_FALSE(fx.ctx.ResizeWindowTargets(320, 200));
    // The target and its views change together or not at all: the failed rebuild leaves width,
    // handle and size of the layer as they were at 800.
    EXPECT_EQ(follower->Width(), 800u);
    EXPECT_EQ(layer1->handle.GetKey(), key);
    EXPECT_EQ(layer1->width, 800u);
}

TEST(RenderTargetTest, ResizeCutsMipChains) {
    Fixture fx;
    TextureCreateRecord tex;
    tex.desc.type = TextureType::Texture2D;
    tex.desc.format = PixelFormat::RGBA8888;
    tex.desc.width = 2048;
    tex.desc.height = 1024;
    tex.desc.depth = 1;
    tex.desc.layers = 1;
    // The full chain for 2048 by 1024: 2048 is 2 to the power of 11, and halving it down to 1
    // gives 12 levels.
    tex.desc.mipLevels = 12;
    tex.desc.usageBits = 16 | 7;
    ResourceHandle colour = fx.ctx.CreateTexture(tex);
    ASSERT_TRUE(colour.IsValid());
    RenderTargetRecord rt;
    // The target is put together by hand around a texture made above, which lets the test choose
    // the number of mip levels.
    rt.target.width = 2048;
    rt.target.height = 1024;
    rt.target.attachments = RTAttachmentColor0;
    rt.textures.push_back(colour);
    RenderTargetView view = fx.ctx.CreateRenderTargetView(rt);
    ASSERT_FALSE(view.IsEmpty());
    ASSERT_TRUE(fx.ctx.ResizeRenderTarget(view, 100, 50));
    // The old 12 levels do not fit the new size. 100 halves to 50, 25, 12, 6, 3 and 1, which makes
    // 7 levels with the first.
    EXPECT_EQ(fx.factory->descs.back().mipLevels, 7u);
}

TEST(RenderTargetTest, TextureAssetShapes) {
    Fixture fx;
    EXPECT_TRUE(fx.ctx.CreateTextureAsset(TextureType::Texture2D, PixelFormat::RGBA8888, 1024, 512, 1, 1, -1, 0, "m")
                    .IsValid());
    // The -1 asks for the full chain: 1024 is 2 to the power of 10, which gives 11 levels.
    EXPECT_EQ(fx.factory->descs.back().mipLevels, 11u);
    // The attachment bits 16 and 32 seen on target textures are absent from a plain texture asset.
    EXPECT_EQ(fx.factory->descs.back().usageBits, 7u);
    EXPECT_TRUE(
        fx.ctx.CreateTextureAsset(TextureType::TextureCube, PixelFormat::RGBA8888, 64, 64, 1, 1, 1, 0, "c").IsValid());
    // The call asks for one layer, but a cube texture needs one for each of its six faces.
    EXPECT_EQ(fx.factory->descs.back().layers, 6u);
    // Fails the very next creation. The caller then gets an invalid handle, and the log line names
    // the texture.
    fx.factory->failAt = fx.factory->calls + 1;
    yq::test::LogCapture log;
    EXPECT_FALSE(
        fx.ctx.CreateTextureAsset(TextureType::Texture2D, PixelFormat::RGBA8888, 4, 4, 1, 1, 1, 0, "gone").IsValid());
    EXPECT_TRUE(log.Contains("Failed to create texture named gone"));
}

} // namespace
} // namespace yq::render
