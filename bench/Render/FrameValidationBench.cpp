// Validation of published frames of 1,000, 10,000 and 50,000 operations (buffer
// writes and clears against resolved assets): the cost publication pays before
// a frame reaches the mailbox, which must stay linear in the operations.

#include "Render/Backend/Common/FrameValidation.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace yq::render {
namespace {

// Builds one synthetic frame in memory and times ValidateFrame over it, with no graphics device
// involved. The owner and host classes here are stubs that answer at once, so the time measured
// belongs to validation. Buffers and the render target all point at a single Storage object, which
// is where the host gets the size it reports.
class OpenOwner : public ResourceSlotOwner {
public:
    bool AddRef(std::uint64_t) override { return true; }
    void Release(std::uint64_t) override {}
    bool IsOpen() const override { return true; }
    void CancelPendingCreation(std::uint64_t) override {}
    ResourceState GetState(std::uint64_t) const override { return ResourceState::Ready; }
};

struct Storage {
    // 1 MiB, well above the highest byte a write reaches: 64 * 1023 + 64 = 65,536.
    std::uint64_t size = 1 << 20;
};

class BenchHost : public FrameValidationHost {
public:
    bool ShouldReport(std::string_view, std::string_view, std::uint64_t) override { return false; }
    // The cast holds because the benchmark sets backendObject to a Storage for each asset it
    // resolves.
    std::uint64_t BufferSize(const void* storage) const override { return static_cast<const Storage*>(storage)->size; }
};

void BM_ValidateFrame(benchmark::State& state) {
    auto owner = std::make_shared<OpenOwner>();
    Storage storage;
    RecordedFrame frame;
    FrameAssetId buffers[64];
    FrameAssetId target = frame.assets.FindOrAddRenderTarget(ResourceHandle(MakeSlotId(100, 1), 1, owner));
    frame.assets.Resolve(target)->backendObject = &storage;
    for (std::uint32_t i = 0; i < 64; ++i) {
        buffers[i] = frame.assets.FindOrAddBuffer(ResourceHandle(MakeSlotId(i + 1, 1), 1, owner));
        frame.assets.Resolve(buffers[i])->backendObject = &storage;
    }
    const std::uint8_t payload[64] = {};
    const auto operations = std::size_t(state.range(0));
    for (std::size_t i = 0; i < operations; ++i) {
        FrameOperation op;
        // One operation in four is a clear, so 1,000 operations give 250 clears and 750 writes.
        if (i % 4 == 0) {
            op.kind = std::uint32_t(FrameOperationKind::ColourClear);
            op.assetB = target;
        } else {
            frame.uploadBuffer.Append(payload, sizeof payload, 16, kFrameUploadBudget);
            op.kind = std::uint32_t(FrameOperationKind::BufferWrite);
            op.assetB = buffers[i % 64];
            op.offset = 64 * (i % 1024);
            op.size = sizeof payload;
            // Read after the append, so that it names the start of the 64 bytes just added.
            op.payloadOffset = std::uint32_t(frame.uploadBuffer.Length() - sizeof payload);
        }
        frame.operations.push_back(op);
    }
    BenchHost host;
    std::vector<std::uint8_t> marks;
    for (auto _ : state) {
        // Each pass starts from zeroed marks; the refill is inside the timed loop and also grows
        // with the operations.
        marks.assign(operations, 0);
        benchmark::DoNotOptimize(ValidateFrame(host, frame, marks));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(operations));
}
BENCHMARK(BM_ValidateFrame)->Arg(1000)->Arg(10000)->Arg(50000);

} // namespace
} // namespace yq::render
