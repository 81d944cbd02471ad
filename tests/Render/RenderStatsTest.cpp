// Render statistics publication: flags applied at frame boundaries, snapshots of
// one frame's counts, kept upload names, the GPU texture list on request, resets,
// and timing slots for every draw label.

#include "Render/RenderStats.h"

#include <gtest/gtest.h>

#include <thread>

namespace yq::render {
namespace {

// Stands in for a back end without a GPU: it notes the switches it receives and counts the texture
// listings. The statistics pointer, strictValidation and gpuFinishTiming are inherited from
// IBackendStatistics.
class SinkStub : public IBackendStatistics {
public:
    // Whichever thread calls counts as the owner, so the tests can drive the hub from the test
    // thread.
    bool IsOwnerThread() const override { return true; }
    void SetDiagnosticErrorChecks(bool enabled) override { errorChecks = enabled; }
    BackendType GetBackendType() const override { return BackendType::Null; }
    GpuResourceStats GetResourceStats() const override { return resources; }
    GpuReadbackStats GetReadbackStats() const override { return {}; }
    void ListLiveTextures(std::vector<GpuTextureInfo>& out) const override {
        ++listCalls;
        // The last field takes the running call number, so a reader of the list can tell which
        // listing it came from.
        out.push_back({"tex", 3, 4, 4, 1, 64, listCalls});
    }
    bool errorChecks = false;
    GpuResourceStats resources;
    // Mutable because ListLiveTextures is const and still counts its calls.
    mutable std::uint64_t listCalls = 0;
};

// One frame: boundary, the replay's writes, publication.
void Frame(RenderStatsHub& hub, SinkStub& sink, std::uint32_t draws) {
    // Switches and resets take effect in this call, so it comes before the frame's counts. It
    // returns null while statistics are off.
    RenderStats* live = hub.ApplyAtFrameBoundary(sink);
    EXPECT_EQ(live, sink.GetRenderStatistics());
    if (live)
        live->drawCalls += draws;
    // Raised whether or not statistics are on, so the tests can see that resource figures are
    // published in both cases.
    sink.resources.pipelineCount++;
    hub.Publish(sink);
}

TEST(RenderStatsTest, EnablingDisablingAndPerFrameResets) {
    RenderStatsHub hub;
    SinkStub sink;
    auto first = hub.GetSnapshot();
    // A snapshot exists before the first Publish, numbered 0, so a reader gets an object to look
    // at from the start.
    EXPECT_EQ(first->publication, 0u);
    EXPECT_EQ(first->enabled, 0);
    EXPECT_FALSE(hub.GetRenderErrorChecksEnabled());

    Frame(hub, sink, 5);
    EXPECT_EQ(hub.GetSnapshot()->publication, 1u);
    // Statistics were off, so the 5 draws were not counted, yet the publication number still moved
    // on.
    EXPECT_EQ(hub.GetSnapshot()->stats.drawCalls, 0u);

    hub.SetRenderStatsEnabled(true);
    // Nothing changes before the boundary.
    EXPECT_EQ(hub.GetSnapshot()->enabled, 0);
    Frame(hub, sink, 7);
    auto s = hub.GetSnapshot();
    EXPECT_EQ(s->enabled, 1);
    EXPECT_EQ(s->stats.drawCalls, 7u);
    EXPECT_EQ(s->backend, BackendType::Null);

    // Without a reset request counters add up; with one each frame holds its own.
    Frame(hub, sink, 3);
    // 7 from the frame before plus 3 from this one.
    EXPECT_EQ(hub.GetSnapshot()->stats.drawCalls, 10u);
    hub.RequestCounterReset();
    Frame(hub, sink, 2);
    // The reset is carried out at the boundary, before the frame adds its 2 draws. It is used up
    // there, so the next frame would add to this count again.
    EXPECT_EQ(hub.GetSnapshot()->stats.drawCalls, 2u);
    EXPECT_FALSE(hub.GetFlag(ResetPending));

    hub.SetRenderStatsEnabled(false);
    Frame(hub, sink, 4);
    s = hub.GetSnapshot();
    EXPECT_EQ(s->enabled, 0);
    EXPECT_EQ(s->stats.drawCalls, 0u);
    // Five calls to Frame so far, with 5, 7, 3, 2 and 4 draws. Each published once, also the two
    // with statistics off.
    EXPECT_EQ(s->publication, 5u);
    EXPECT_EQ(s->resources.pipelineCount, 5u);
    EXPECT_EQ(sink.GetRenderStatistics(), nullptr);
    // The earlier snapshot a reader holds is untouched.
    EXPECT_EQ(first->publication, 0u);
}

TEST(RenderStatsTest, UploadNamesSurviveCounterResetsButNotReenabling) {
    RenderStatsHub hub;
    SinkStub sink;
    hub.SetRenderStatsEnabled(true);
    RenderStats* live = hub.ApplyAtFrameBoundary(sink);
    ASSERT_NE(live, nullptr);
    live->buffers["vb"] = UploadStats{3, 300, 1, 1.5, 1.0, 2};
    live->textures["albedo"] = UploadStats{1, 64, 0, 0.5, 0.2, 0};
    hub.Publish(sink);
    hub.RequestCounterReset();
    hub.ApplyAtFrameBoundary(sink);
    hub.Publish(sink);
    auto s = hub.GetSnapshot();
    ASSERT_EQ(s->stats.buffers.count("vb"), 1u);
    // A counter reset zeroes the measured values but keeps the entry and its type, so names
    // uploaded once stay listed in later frames.
    EXPECT_EQ(s->stats.buffers.at("vb").writes, 0u);
    EXPECT_EQ(s->stats.buffers.at("vb").bytes, 0u);
    EXPECT_EQ(s->stats.buffers.at("vb").type, 1u);
    EXPECT_EQ(s->stats.buffers.at("vb").orphans, 0u);
    ASSERT_EQ(s->stats.textures.count("albedo"), 1u);
    EXPECT_EQ(s->stats.textures.at("albedo").bytes, 0u);

    hub.SetRenderStatsEnabled(false);
    // This boundary is needed for the test. Without it, off and on would both be set before the
    // next boundary, and the sink would never have seen statistics switched off.
    hub.ApplyAtFrameBoundary(sink);
    hub.SetRenderStatsEnabled(true);
    hub.ApplyAtFrameBoundary(sink);
    hub.Publish(sink);
    EXPECT_TRUE(hub.GetSnapshot()->stats.buffers.empty());
}

TEST(RenderStatsTest, SwitchesReachTheSinkAtTheBoundary) {
    RenderStatsHub hub;
    SinkStub sink;
    hub.SetRenderErrorChecksEnabled(true);
    EXPECT_TRUE(hub.GetRenderErrorChecksEnabled());
    // The hub's own flag answers at once; the sink keeps the old setting until the next boundary.
    EXPECT_FALSE(sink.errorChecks);
    hub.SetStrictRenderValidation(true);
    hub.SetGpuFinishTiming(true);
    hub.ApplyAtFrameBoundary(sink);
    EXPECT_TRUE(sink.errorChecks);
    EXPECT_EQ(sink.strictValidation, 1);
    EXPECT_EQ(sink.gpuFinishTiming, 1);
    hub.SetRenderErrorChecksEnabled(false);
    hub.SetGpuFinishTiming(false);
    hub.ApplyAtFrameBoundary(sink);
    EXPECT_FALSE(sink.errorChecks);
    // Strict validation was not switched off, so changing the other two leaves it as it was.
    EXPECT_EQ(sink.strictValidation, 1);
    EXPECT_EQ(sink.gpuFinishTiming, 0);
}

TEST(RenderStatsTest, GpuTextureListOnRequestAndReset) {
    RenderStatsHub hub;
    SinkStub sink;
    // Reading the list also asks for a new one, which the next Publish fetches from the sink.
    EXPECT_TRUE(hub.GetGpuTextures()->empty());
    EXPECT_TRUE(hub.GetGpuTextures()->empty()); // both read the earlier publication
    hub.ApplyAtFrameBoundary(sink);
    hub.Publish(sink);
    // Two reads before one publication cause one listing: a request is a flag, not a count.
    EXPECT_EQ(sink.listCalls, 1u);
    auto list = hub.GetGpuTextures();
    ASSERT_EQ(list->size(), 1u);
    // Key 1 is the stub's first listing. The read that fetched this list has already requested the
    // next one.
    EXPECT_EQ((*list)[0].key, 1u);
    hub.Publish(sink); // requested again by the read above
    hub.Publish(sink); // not requested since
    EXPECT_EQ(sink.listCalls, 2u);

    hub.SetRenderStatsEnabled(true);
    hub.SetStrictRenderValidation(true);
    // Takes effect at once, without a boundary: flags, snapshot and texture list are back to their
    // starting state, and numbering begins again at 1 with the next Publish.
    hub.Reset();
    EXPECT_FALSE(hub.GetRenderStatsEnabled());
    EXPECT_FALSE(hub.GetStrictRenderValidation());
    EXPECT_FALSE(hub.GetRenderErrorChecksEnabled());
    EXPECT_EQ(hub.GetSnapshot()->publication, 0u);
    EXPECT_TRUE(hub.GetGpuTextures()->empty());
    hub.Publish(sink);
    EXPECT_EQ(hub.GetSnapshot()->publication, 1u);
}

TEST(RenderStatsTest, EveryDrawLabelHasATimingSlot) {
    RenderStats s;
    // Published layout: CPU draw times for labels 0 to 21, GPU times and runs for
    // those and entry 22, resource operations.
    EXPECT_EQ(s.drawTiming.size(), 22u);
    EXPECT_EQ(s.gpuTiming.size(), 23u);
    EXPECT_EQ(s.gpuTimingRuns.size(), 23u);
    // Slot 22 belongs to resource operations, so a draw label of 22 must not index it directly.
    // TimingSlot sends that label to slot 0.
    EXPECT_EQ(kResourceTimingSlot, 22u);
    struct Case {
        std::uint32_t label;
        std::size_t slot;
    };
    // The god-rays labels 22 and 23 and labels past the last are timed as unlabelled.
    const Case cases[] = {{0, 0}, {1, 1}, {20, 20}, {21, 21}, {22, 0}, {23, 0}, {24, 0}, {1000, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(RenderStats::TimingSlot(c.label), c.slot) << "label " << c.label;

    // 130 passes of 2 packets and 3 ranges each. The 128 that fit are stored; the other two are
    // added up as 2 x 2 = 4 omitted packets and 2 x 3 = 6 omitted ranges.
    for (int i = 0; i < 130; ++i)
        s.AddPass({"p", 0, 0, 2, 3, 1, 1});
    EXPECT_EQ(s.passes.size(), kMaxPassStats);
    EXPECT_EQ(s.omittedPassPackets, 4u);
    EXPECT_EQ(s.omittedPassRanges, 6u);
}

TEST(RenderStatsTest, ReadersOnOtherThreadsSeeWholeSnapshots) {
    RenderStatsHub hub;
    SinkStub sink;
    hub.SetRenderStatsEnabled(true);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            auto s = hub.GetSnapshot();
            // The draw count always equals the publication that carried it.
            if (s->enabled) {
                // The writer adds one draw per publication and never resets, so the two numbers
                // agree in a whole snapshot. One read while half written could show them apart.
                // Snapshots from before the first publication are skipped by the test on
                // `enabled`.
                EXPECT_EQ(s->stats.drawCalls, s->publication);
            }
        }
    });
    for (int i = 0; i < 2000; ++i) {
        RenderStats* live = hub.ApplyAtFrameBoundary(sink);
        // Used without a null check because statistics were switched on before the loop and stay
        // on.
        live->drawCalls++;
        hub.Publish(sink);
    }
    // Has to come before the join, since the reader loops until it sees this flag.
    stop = true;
    reader.join();
}

} // namespace
} // namespace yq::render
