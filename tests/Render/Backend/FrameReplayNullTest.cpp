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

} // namespace
} // namespace yq::render
