// Front end costs: entering resources into a frame's asset table (cached hits and
// scans), cutting a large mip chain into upload pieces against a plain copy of the
// same bytes, and publishing statistics with collection on and off.

#include "Render/FrameAssetTable.h"
#include "Render/RenderStats.h"
#include "Render/TextureFootprint.h"

#include "BenchOwner.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace yq::render {
namespace {

using bench::NullOwner;

// 100,000 references over `distinct` resources; `repeat` consecutive references
// name the same resource, so all but the first of a run hit the cached position.
void BM_AssetTableReferences(benchmark::State& state) {
    const auto distinct = std::uint32_t(state.range(0));
    const auto repeat = std::uint32_t(state.range(1));
    auto owner = std::make_shared<NullOwner>();
    std::vector<ResourceHandle> handles;
    for (std::uint32_t i = 0; i < distinct; ++i)
        handles.emplace_back(MakeSlotId(i, 1), i + 1, owner);
    FrameAssetTable table;
    for (auto _ : state) {
        table.Reset();
        for (std::uint32_t i = 0; i < 100000; ++i)
            benchmark::DoNotOptimize(table.AddBufferRef(handles[(i / repeat) % distinct]));
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_AssetTableReferences)->Args({5000, 1})->Args({5000, 20})->Unit(benchmark::kMillisecond);

TextureDesc MipChain256MiB() {
    TextureDesc d;
    d.type = TextureType::Texture2DArray;
    d.format = PixelFormat::RGBA8888;
    d.width = 4096;
    d.height = 4096;
    d.depth = 1;
    d.layers = 3;
    d.mipLevels = 0; // becomes 1; 3 layers of 64 MiB
    return d;
}

void BM_SplitMipChain(benchmark::State& state) {
    const TextureDesc d = MipChain256MiB();
    NormalizedTextureDescription n;
    TextureDescription::Normalize(d, PixelFormat::RGBA8888, true, false, &n);
    std::vector<std::uint8_t> data(n.dataBytes, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(SplitTextureData(d, PixelFormat::RGBA8888, false, data));
    state.SetBytesProcessed(state.iterations() * std::int64_t(data.size()));
}
BENCHMARK(BM_SplitMipChain)->Unit(benchmark::kMillisecond);

void BM_CopyMipChainBytes(benchmark::State& state) {
    NormalizedTextureDescription n;
    TextureDescription::Normalize(MipChain256MiB(), PixelFormat::RGBA8888, true, false, &n);
    std::vector<std::uint8_t> data(n.dataBytes, 1);
    for (auto _ : state) {
        std::vector<std::uint8_t> copy(data.size());
        std::memcpy(copy.data(), data.data(), data.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(data.size()));
}
BENCHMARK(BM_CopyMipChainBytes)->Unit(benchmark::kMillisecond);

class BenchSink : public IBackendStatistics {
public:
    bool IsOwnerThread() const override { return true; }
    void SetDiagnosticErrorChecks(bool) override {}
    BackendType GetBackendType() const override { return BackendType::GL; }
    GpuResourceStats GetResourceStats() const override { return {}; }
    GpuReadbackStats GetReadbackStats() const override { return {}; }
    void ListLiveTextures(std::vector<GpuTextureInfo>&) const override {}
};

void BM_StatisticsPublication(benchmark::State& state) {
    RenderStatsHub hub;
    BenchSink sink;
    hub.SetRenderStatsEnabled(state.range(0) != 0);
    for (auto _ : state) {
        hub.RequestCounterReset();
        if (RenderStats* live = hub.ApplyAtFrameBoundary(sink)) {
            for (int i = 0; i < 40; ++i)
                live->AddPass({"pass", 1, 2, 3, 4, 5, 6});
            live->buffers["vb"].writes++;
        }
        hub.Publish(sink);
    }
}
BENCHMARK(BM_StatisticsPublication)->Arg(0)->Arg(1);

} // namespace
} // namespace yq::render
