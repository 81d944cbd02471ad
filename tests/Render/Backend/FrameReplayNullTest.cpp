// Frames published to the Null back end: recorded by the front end, validated
// and run headless, with the lease, staleness and refusal rules of a GPU back end.

#include "Core/File/LogCapture.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Render/FrameBuilder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace yq::render {
namespace {

class FrameReplayNullTest : public ::testing::Test {
protected:
    void SetUp() override {
        buffer = backend.CreateBuffer(desc, nullptr, "data");
        ASSERT_TRUE(buffer.IsValid());
        replay = static_cast<FrameReplayNull*>(backend.EnableFrameReplay());
        ASSERT_NE(replay, nullptr);
    }
    void TearDown() override { recorder.Shutdown(); }

    // Frame n: a buffer write, a window clear and a draw naming no pipeline.
    void Record(std::uint64_t n) {
        ASSERT_TRUE(recorder.RequestFrame(backend, n, n, 1));
        ASSERT_TRUE(recorder.StartFrame(n, n, 1));
        FrameRecorder& active = recorder.GetActive();
        const std::uint8_t bytes[16] = {1, 2, 3};
        ASSERT_TRUE(active.WriteBuffer(buffer, desc, 0, bytes, sizeof bytes, 0));
        ClearValue value;
        ASSERT_TRUE(active.ClearTarget(nullptr, RTAttachmentColor0, &value, backend.GetDefaultRenderTargetAttachments()));
        RecordedFrame& f = active.Builder().frame;
        DrawRecord d;
        d.ranges.push_back(DrawRange{0, 3, 0, 0, 0});
        FrameOperation draw;
        draw.kind = std::uint32_t(FrameOperationKind::Draw);
        draw.tableIndex = std::uint32_t(f.draws.size());
        ASSERT_TRUE(f.draws.Append(d));
        f.operations.push_back(draw);
    }

    BackendNull backend{BackendParams{}};
    BufferDesc desc{GfxIBufferType::Vertex, ResourceUsage::Dynamic, 0x80, 64, 0};
    ResourceHandle buffer;
    FrameReplayNull* replay = nullptr;
    FrameRecorder recorder;
};

TEST_F(FrameReplayNullTest, RecordedFramesRunHeadlessAndComeBackAsShells) {
    yq::test::LogCapture log;
    for (std::uint64_t n = 1; n <= 5; ++n) {
        Record(n);
        ASSERT_TRUE(recorder.PublishFrame(backend)) << log.Text();
        EXPECT_TRUE(replay->IsFramePending());
        EXPECT_TRUE(recorder.Apply(backend, n, 1)) << log.Text();
        EXPECT_FALSE(replay->IsFramePending());
    }
    EXPECT_EQ(replay->GetConsumedFrames(), 5u);
    EXPECT_EQ(replay->GetExecutedOperations(), 10u) << "the write and the clear of every frame";
    EXPECT_EQ(replay->GetSkippedOperations(), 5u) << "the draw without pipeline never runs";
    EXPECT_LE(replay->GetShellCount(), 3u);
    EXPECT_EQ(replay->GetHeldLease(), 0u);
    // The unresolvable draw is reported once, not every frame.
    const std::string text = log.Text();
    const std::size_t first = text.find("draw operation 2 skipped, it does not validate");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("draw operation 2 skipped", first + 1), std::string::npos) << text;
}

TEST_F(FrameReplayNullTest, LeasesStalenessAndRefusals) {
    yq::test::LogCapture log;
    Record(1);
    // One lease at a time: a second request while the first is held is busy.
    FrameRequest other;
    EXPECT_EQ(backend.SubmitRequest(FrameRequest{2, 2, 1, 99, 0}, other), FrameSource::Busy);
    ASSERT_TRUE(recorder.PublishFrame(backend));
    // A frame whose lease is not held is refused silently and stays with the caller.
    auto stray = std::make_unique<RecordedFrame>();
    stray->header = FrameHeader{7, 12345, 9, 9, 9, 1};
    EXPECT_FALSE(backend.PublishSealedFrame(stray));
    EXPECT_NE(stray, nullptr);
    // The caller expected frame 2: frame 1's picture is dropped, its write still runs.
    EXPECT_FALSE(recorder.Apply(backend, 2, 1));
    EXPECT_TRUE(log.Contains("RenderWholeFrame: frame 1 picture dropped because it is stale")) << log.Text();
    EXPECT_EQ(replay->GetExecutedOperations(), 1u);
    // A sequence already consumed is refused.
    FrameRequest old;
    EXPECT_EQ(backend.SubmitRequest(FrameRequest{1, 1, 1, 1, 0}, old), FrameSource::Stale);
    EXPECT_EQ(old.ticket, 0u);
}

// The draw recording's resources as the Null back end holds them: the test's
// pipeline with an empty constant layout.
class PipelineProvider : public DrawResourceProvider {
public:
    ResourceHandle GetBuffer(const ResourceRef&) override { return {}; }
    ResourceHandle GetTexture(const ResourceRef&) override { return {}; }
    ResourceHandle GetSampler(const ResourceRef&) override { return {}; }
    std::shared_ptr<void> GetPipeline(const ResourceHandle& h) override {
        return h.IsValid() ? std::make_shared<int>(1) : nullptr;
    }
    std::shared_ptr<const PipelineConstantLayout> GetConstantLayout(const ResourceHandle& h) override {
        return h.IsValid() ? layout : nullptr;
    }
    std::shared_ptr<PipelineConstantLayout> layout = std::make_shared<PipelineConstantLayout>();
};

// A frame's draw storage circulates with its shell. Reset for reuse keeps it while
// it reserves at most 16777216 bytes, so steady frames record into what the frame
// before grew; a frame above that gives it all back, or its peak would stay in every
// shell for the rest of the process. Each frame is recorded through the draw
// recording, published to the Null back end, consumed (which resets the frame and
// keeps it as a shell) and then handed back as the next frame's spare.
TEST_F(FrameReplayNullTest, DrawStorageIsKeptForReuseUpTo16MiBAndReleasedAbove) {
    const char source[] = "void main(){}";
    const ResourceHandle shader = backend.CreateShader(ShaderType::Vertex, source, sizeof source - 1, "vs");
    const ResourceHandle shaders[] = {shader};
    const ResourceHandle pipeline = backend.CreatePipeline({}, shaders, {}, "p");
    ASSERT_TRUE(pipeline.IsValid());
    PipelineProvider provider;
    std::vector<DrawRange> ranges(256);
    for (std::uint32_t i = 0; i < ranges.size(); ++i)
        ranges[i] = DrawRange{3 * i, 3, 0, 0, 0};
    // A draw of 256 ranges holds one 16-byte draw record and 256 ranges of five
    // 32-bit words; the draws share one state.
    constexpr std::uint64_t kRecordBytes = 16, kRangeBytes = 20;
    struct Case {
        std::uint64_t draws;
        std::uint64_t heldBytes; // draws x (16 + 256 x 20)
        bool kept;
    } cases[] = {
        {64, 328704, true},       // 320 KiB and a little: kept
        {4097, 21042192, false},  // above 16 MiB: released
        {64, 328704, true},       // recorded into the storage the first frame left: no growth
    };
    std::uint64_t n = 0, firstReserved = 0;
    for (const Case& c : cases) {
        ++n;
        ASSERT_EQ(c.heldBytes, c.draws * (kRecordBytes + ranges.size() * kRangeBytes));
        ASSERT_TRUE(recorder.RequestFrame(backend, n, n, 1));
        ASSERT_TRUE(recorder.StartFrame(n, n, 1));
        FrameRecorder& active = recorder.GetActive();
        for (std::uint64_t d = 0; d < c.draws; ++d)
            ASSERT_TRUE(active.RecordDraw(provider, pipeline, nullptr, nullptr, {}, ranges, false)) << d;
        const RecordedFrame& recorded = active.Builder().frame;
        ASSERT_EQ(recorded.draws.size(), c.draws);
        const std::uint64_t reserved = recorded.draws.Footprint();
        EXPECT_GE(reserved, c.heldBytes) << c.draws;
        EXPECT_EQ(reserved <= RecordedFrame::kMaxKeptDrawBytes, c.kept) << c.draws << " draws reserve " << reserved;
        // The builder and its spare take turns; the third frame is the first one's storage.
        if (n == 1)
            firstReserved = reserved;
        if (n == 3) {
            EXPECT_EQ(reserved, firstReserved) << "a steady frame records into kept storage";
        }
        ASSERT_TRUE(recorder.PublishFrame(backend));
        ASSERT_TRUE(recorder.Apply(backend, n, 1));
        // The next request takes the consumed frame back as its spare.
        ASSERT_TRUE(recorder.RequestFrame(backend, n + 1, n + 1, 1));
        const RecordedFrame* shell = recorder.Builder().spareShell.get();
        ASSERT_NE(shell, nullptr);
        EXPECT_TRUE(shell->draws.empty());
        EXPECT_EQ(shell->draws.Footprint(), c.kept ? reserved : 0u) << c.draws << " draws";
        recorder.CancelRequest(backend);
    }
    EXPECT_EQ(replay->GetConsumedFrames(), 3u);
}

} // namespace
} // namespace yq::render
