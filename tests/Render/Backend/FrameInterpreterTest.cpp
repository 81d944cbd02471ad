// The replay's operation loop on the headless Null back end: marked operations
// and, without a picture, everything but resource writes are passed over; an
// operation whose resources do not resolve or whose call fails is skipped with
// one warning per kind while the rest of the frame runs; debug regions balance.

#include "Core/File/LogCapture.h"
#include "Render/Backend/Common/FrameInterpreter.h"
#include "Render/Backend/Common/ResourceStorage.h"
#include "Render/Backend/Null/BackendNull.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace yq::render {
namespace {

class StorageHost : public FrameValidationHost {
public:
    bool ShouldReport(std::string_view category, std::string_view detail, std::uint64_t n) override {
        return keys.insert(std::string(category) + "/" + std::string(detail) + "/" + std::to_string(n)).second;
    }
    std::uint64_t BufferSize(const void* storage) const override {
        return static_cast<const BufferBase*>(storage)->GetSizeInBytes();
    }
    std::set<std::string> keys;
};

struct NullFrame {
    NullFrame() : backend([] {
        BackendParams p;
        p.type = BackendType::Null;
        return p;
    }()) {
        BufferDesc d;
        d.kind = GfxIBufferType::Vertex;
        d.size = 64;
        handle = backend.CreateBuffer(d, nullptr, "replayed");
        buffer = frame.assets.AddBufferRef(handle);
        frame.assets.Resolve(buffer)->backendObject = backend.GetBufferStorage(handle);
        const std::uint8_t bytes[16] = {};
        frame.uploadBuffer.Append(bytes, sizeof bytes, 16, kFrameUploadBudget);
    }
    // An operation other than a draw, its record open to the test's changes.
    FrameOperation& Push(FrameOperationKind kind) {
        FrameOperation op;
        op.kind = std::uint32_t(kind);
        frame.operations.push_back(op);
        return frame.operations.Record(frame.operations.size() - 1);
    }
    FrameOperation& PushWrite() {
        FrameOperation& op = Push(FrameOperationKind::BufferWrite);
        op.assetB = buffer;
        op.size = 16;
        return op;
    }
    void PushText(FrameOperationKind kind, const char* text) {
        const std::size_t n = std::strlen(text) + 1;
        frame.uploadBuffer.Append(text, n, 1, kFrameUploadBudget);
        FrameOperation& op = Push(kind);
        op.size = n;
        op.payloadOffset = std::uint32_t(frame.uploadBuffer.Length() - n);
    }

    BackendNull backend;
    ResourceHandle handle;
    RecordedFrame frame;
    FrameAssetId buffer = 0;
    StorageHost host;
    std::uint32_t regions = 0;
};

TEST(FrameInterpreterTest, MarksAndPictureDecideWhatRuns) {
    NullFrame f;
    f.PushWrite();
    f.Push(FrameOperationKind::TargetClear); // default framebuffer
    f.PushWrite();
    const std::vector<std::uint8_t> marks{0, 0, 1};
    ReplayOperationCounts drawn = ReplayOperations(f.backend, f.host, f.frame, marks, true, f.regions);
    EXPECT_EQ(drawn.executed, 2u);
    EXPECT_EQ(drawn.skipped, 1u);
    EXPECT_EQ(drawn.failed, 0u);

    ReplayOperationCounts writesOnly = ReplayOperations(f.backend, f.host, f.frame, marks, false, f.regions);
    EXPECT_EQ(writesOnly.executed, 1u); // the clear is passed over silently
    EXPECT_EQ(writesOnly.skipped, 0u);

    // Operations the marks do not cover were never validated and do not run.
    const std::vector<std::uint8_t> short_marks{0};
    EXPECT_EQ(ReplayOperations(f.backend, f.host, f.frame, short_marks, true, f.regions).executed, 1u);
}

TEST(FrameInterpreterTest, FailuresAreSkippedAndReportedOncePerKind) {
    yq::test::LogCapture log;
    NullFrame f;
    f.frame.header.frameNumber = 12;
    f.PushWrite();
    f.Push(FrameOperationKind::ColourClear); // the Null back end has no colour clear
    f.Push(FrameOperationKind::ColourClear);
    f.PushWrite().assetB = 0;                // no buffer
    f.PushWrite();
    const std::vector<std::uint8_t> marks(5, 0);
    const ReplayOperationCounts c = ReplayOperations(f.backend, f.host, f.frame, marks, true, f.regions);
    EXPECT_EQ(c.executed, 2u);
    EXPECT_EQ(c.failed, 3u);
    const std::string text = log.Text();
    const std::string clear = "RenderFrameReplay: frame 12 colour clear operation 1 failed and was skipped";
    EXPECT_NE(text.find(clear), std::string::npos);
    EXPECT_EQ(text.find("colour clear operation 2"), std::string::npos) << "once per kind";
    EXPECT_NE(text.find("RenderFrameReplay: frame 12 buffer write operation 3 failed and was skipped"),
              std::string::npos);

    // Assets that no longer resolve: every write fails instead of reaching the back end.
    f.handle.Release();
    f.frame.assets.Reset();
    const ReplayOperationCounts after = ReplayOperations(f.backend, f.host, f.frame, marks, true, f.regions);
    EXPECT_EQ(after.executed, 0u);
}

TEST(FrameInterpreterTest, DebugRegionsBalance) {
    NullFrame f;
    f.PushText(FrameOperationKind::DebugRegionBegin, "outer");
    f.PushText(FrameOperationKind::DebugRegionBegin, "inner");
    f.PushText(FrameOperationKind::DebugMarker, "mark");
    f.Push(FrameOperationKind::DebugRegionEnd);
    const std::vector<std::uint8_t> marks(4, 0);
    const ReplayOperationCounts c = ReplayOperations(f.backend, f.host, f.frame, marks, true, f.regions);
    EXPECT_EQ(c.executed, 4u);
    EXPECT_EQ(f.regions, 1u);
    f.frame.operations.clear();
    f.Push(FrameOperationKind::DebugRegionEnd);
    ReplayOperations(f.backend, f.host, f.frame, marks, true, f.regions);
    EXPECT_EQ(f.regions, 0u);
}

} // namespace
} // namespace yq::render
