// The pre-render context on the Null back end: resources created at once, the
// recording gate, debug regions, state flags, and the renderer context's
// statistics reset when the renderer is set.

#include "Render/PreRender/PreRender.h"
#include "Render/Renderer.h"

#include <gtest/gtest.h>

namespace yq::render {
namespace {

RendererSettings NullSettings() {
    RendererSettings s;
    s.type = BackendType::Null;
    return s;
}

TEST(PreRenderTest, NullBackEndCreatesAtOnceAndSuppressesRecording) {
    auto renderer = Renderer::Create(NullSettings());
    ASSERT_TRUE(renderer);
    RendererContext ctx;
    ctx.SetRenderer(renderer.get());
    EXPECT_EQ(ctx.backendType, BackendType::Null);
    ctx.AttachBackend(ctx.backend);
    ASSERT_NE(ctx.resourceFactory, nullptr);
    EXPECT_FALSE(ctx.debugMarkers);
    EXPECT_EQ(ctx.defaultAttachmentMask, std::uint64_t(RTAttachmentDepthAndStencil | RTAttachmentColor0));
    EXPECT_TRUE(ctx.IsRecordingSuppressed());

    ResourceHandle sampler = ctx.CreateSampler(SamplerCreateRecord{{}, "s"});
    EXPECT_TRUE(sampler.IsValid());
    BufferCreateRecord buffer;
    buffer.desc.kind = GfxIBufferType::Vertex;
    buffer.desc.size = 64;
    EXPECT_TRUE(ctx.CreateBuffer(std::move(buffer)).IsValid());
    EXPECT_FALSE(ctx.frameRecorder.HasFallback()); // nothing went to a recorder
    EXPECT_TRUE(ctx.BeginDebugRegion("pass"));

    sampler.Release();
    ctx.AttachBackend(nullptr);
    ctx.SetRenderer(nullptr);
    EXPECT_EQ(ctx.backend, nullptr);
    EXPECT_FALSE(ctx.CreateSampler(SamplerCreateRecord{}).IsValid()); // no factory
}

TEST(PreRenderTest, DebugRegionsGoToTheActiveRecorder) {
    PreRender pr;
    EXPECT_TRUE(pr.BeginDebugRegion("off")); // markers off: nothing recorded
    EXPECT_FALSE(pr.frameRecorder.HasFallback());
    pr.debugMarkers = true;
    // No back end: not suppressed, so the fallback recorder takes the region.
    EXPECT_FALSE(pr.IsRecordingSuppressed());
    EXPECT_TRUE(pr.BeginDebugRegion("shadow"));
    EXPECT_TRUE(pr.InsertDebugMarker("m"));
    EXPECT_TRUE(pr.EndDebugRegion());
    const RecordedFrame& f = pr.frameRecorder.GetActive().Builder().frame;
    ASSERT_EQ(f.operations.size(), 3u);
    EXPECT_EQ(f.operations[0].kind, std::uint32_t(FrameOperationKind::DebugRegionBegin));
    EXPECT_EQ(f.operations[1].kind, std::uint32_t(FrameOperationKind::DebugMarker));
    EXPECT_EQ(f.operations[2].kind, std::uint32_t(FrameOperationKind::DebugRegionEnd));
    // Names are NUL-terminated and unaligned in the upload block.
    const char* bytes = reinterpret_cast<const char*>(f.uploadBuffer.Data());
    EXPECT_EQ(std::string(bytes, f.uploadBuffer.Length()), std::string("shadow\0m\0", 9));
    EXPECT_EQ(f.operations[1].payloadOffset, 7u);
    EXPECT_EQ(f.operations[1].size, 2u);
    pr.Shutdown();
    pr.Shutdown();
    EXPECT_FALSE(pr.frameRecorder.HasFallback());
}

// Shutting the context down deletes its device state (the pipeline cache, the
// registered targets and the constant provider go with it) and empties the
// fullscreen pipeline slots; a second shutdown finds nothing left to do.
TEST(PreRenderTest, ShutdownDeletesTheDeviceState) {
    PreRender pr;
    pr.CreateDeviceState();
    ASSERT_NE(pr.deviceState, nullptr);
    pr.Shutdown();
    EXPECT_FALSE(pr.deviceState) << "the device state outlived the shutdown";
    for (const FullscreenPipelineSlot& slot : pr.FullscreenPipelines())
        EXPECT_FALSE(slot.current.IsValid());
    pr.Shutdown();
    EXPECT_FALSE(pr.deviceState) << "the device state outlived the shutdown";
    EXPECT_FALSE(pr.frameRecorder.HasFallback());
}

// The context lets its resources go in a fixed order when it is destroyed: the
// current target's handle, the SSAO noise texture, then what the frame recorder
// holds, and the device state last.
TEST(PreRenderTest, DestructionReleasesInItsOrder) {
    struct Log : ResourceSlotOwner {
        bool AddRef(std::uint64_t) override { return true; }
        void Release(std::uint64_t id) override { released.push_back(SlotIndexOf(id)); }
        bool IsOpen() const override { return true; }
        void CancelPendingCreation(std::uint64_t) override {}
        ResourceState GetState(std::uint64_t) const override { return ResourceState::Ready; }
        std::vector<std::uint32_t> released;
    };
    auto log = std::make_shared<Log>();
    auto handle = [&](std::uint32_t index) { return ResourceHandle(MakeSlotId(index, 1), 1, log); };
    enum : std::uint32_t { CurrentTarget = 1, SsaoNoise = 2, Recorder = 3, Device = 4 };
    {
        PreRender pr;
        pr.currentTargetHandle = handle(CurrentTarget);
        pr.ssaoNoiseTexture = handle(SsaoNoise);
        // No back end: the lease goes to the fallback recorder's frame.
        ResourceHandle leased = handle(Recorder);
        ASSERT_NE(pr.frameRecorder.GetActive().LeasePassTexture(leased), 0u);
        leased = ResourceHandle();
        pr.CreateDeviceState();
        pr.deviceState->pipelineState->SetRenderTarget(handle(Device));
        log->released.clear();
    }
    EXPECT_EQ(log->released, (std::vector<std::uint32_t>{CurrentTarget, SsaoNoise, Recorder, Device}));
}

// A layer scope brackets what is recorded inside it: the opening marker names the
// layer and value and takes the current target (here the default one, so the
// viewport's size); the closing one is layer 0, value -1. Each marker sits at the
// operation index where it was recorded, nested scopes inside their outer one.
TEST(PreRenderTest, LayerScopesMarkTheOperationsTheyEnclose) {
    PreRender pr;
    pr.debugMarkers = true;
    ViewportState v;
    v.width = 320;
    v.height = 200;
    pr.SetViewport(v);
    EXPECT_TRUE(pr.InsertDebugMarker("before"));
    {
        const RenderLayerScope ui(pr, kLabelUi, -1);
        EXPECT_TRUE(pr.InsertDebugMarker("a"));
        {
            const RenderLayerScope inner(pr, kLabelBillboards, 7);
            EXPECT_TRUE(pr.InsertDebugMarker("b"));
        }
        EXPECT_TRUE(pr.InsertDebugMarker("c"));
    }
    const RecordedFrame& f = pr.frameRecorder.GetActive().Builder().frame;
    ASSERT_EQ(f.operations.size(), 4u);
    struct Want {
        std::uint32_t at, kind;
        std::int32_t value;
        std::uint8_t opening;
        std::uint32_t width, height;
    };
    const Want want[] = {{1, kLabelUi, -1, 1, 320, 200},
                         {2, kLabelBillboards, 7, 1, 320, 200},
                         {3, 0, -1, 0, 0, 0},
                         {4, 0, -1, 0, 0, 0}};
    ASSERT_EQ(f.sectionMarkers.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        const FrameSectionMarker& m = f.sectionMarkers[i];
        EXPECT_EQ(m.operationIndex, want[i].at);
        EXPECT_EQ(m.sectionKind, want[i].kind);
        EXPECT_EQ(m.sectionId, want[i].value);
        EXPECT_EQ(m.fillFromTarget, want[i].opening);
        EXPECT_EQ(m.width, want[i].width);
        EXPECT_EQ(m.height, want[i].height);
        EXPECT_EQ(m.targetWord, 0u) << "the default target";
    }
    pr.Shutdown();
}

TEST(PreRenderTest, StateFlagsAndStatisticsReset) {
    PreRender pr;
    EXPECT_FALSE(pr.TestStateFlags(0));
    pr.SetStateFlags(1 | 8);
    EXPECT_TRUE(pr.TestStateFlags(8 | 2));
    pr.ClearStateFlags(2);
    EXPECT_EQ(pr.rendererStateFlags, 9u);
    pr.ClearStateFlags(1);
    EXPECT_EQ(pr.rendererStateFlags, 8u);

    RendererContext ctx;
    ctx.stats.SetRenderStatsEnabled(true);
    ctx.SetRenderer(nullptr);
    EXPECT_FALSE(ctx.stats.GetRenderStatsEnabled());
    EXPECT_EQ(ctx.backendType, BackendType::Unknown);
}

} // namespace
} // namespace yq::render
