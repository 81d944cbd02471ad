// The voxel render object's data loader: segments and chunks pushed through the loader
// into a device that copies them into memory, against the same copies made directly
// (goal: within 1.3x); 10,000 atoms drawn with and without atom batching, counting the
// draws recorded (goal: batching records at most 1/50 of the draws); and the settings
// bridge run once per frame.

#include "Studio/Korvane/VArezedObject.h"
#include "Studio/Korvane/VArezedObjectVRAMLoader.h"

#include "Core/CommandLine.h"
#include "Core/Image/Image.h"
#include "Core/Thread/YQLog.h"
#include "kqRendScene/RAtomTSegmMan.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace yq;
using namespace yq::studio;

constexpr int kSide = 64;
constexpr std::size_t kSegmentBytes = kSide * kSide * 4;
// Geometry is counted in elements of 8 bytes, so 1 << 22 elements make a 32 MiB buffer.
constexpr std::uint64_t kElements = 1u << 22;

// Copies what the loader writes into plain memory: the stand-in for the update calls.
class CopyDevice : public VoxelPoolDevice {
public:
    CopyDevice() : texture_(std::size_t(8192) * 64 * 4), geometry_(kElements * 8) {}
    bool UpdatePoolTexture(std::int32_t, const Image& image, std::int32_t x, std::int32_t y) override {
        // The remainder bounds the offset: for a non-negative x it is at most 63 * 16384, so the
        // copy ends within the first 1 MiB of the 2 MiB vector.
        const std::size_t row = std::size_t(x % 64) * kSegmentBytes;
        std::memcpy(texture_.data() + row, image.mips[0].data, kSegmentBytes);
        (void)y;
        return true;
    }
    // Offset and size are in bytes and are not checked here; the caller must keep their sum within
    // kElements * 8.
    bool UpdateGeometry(std::uint64_t offset, const void* data, std::uint64_t bytes) override {
        std::memcpy(geometry_.data() + offset, data, bytes);
        return true;
    }
    std::vector<std::uint8_t> texture_, geometry_;
};

class CountingSink : public VoxelDrawSink {
public:
    bool DrawRanges(render::Material*, std::span<const render::DrawRange>, const Mat4f&) override {
        ++draws;
        return true;
    }
    // A batch adds one however many ranges and records it carries, which is what lets the count
    // show the effect of batching.
    bool DrawBatch(render::Material*, std::span<const render::DrawRange>, std::span<const AtomDrawRecord>) override {
        ++draws;
        return true;
    }
    // Marks the binding valid without counting, since preparing is not a draw.
    bool PrepareDrawBinding(render::Material*, const Mat4f&, const AtomConstantList&, PreparedAtomBinding& e) override {
        e.valid = true;
        return true;
    }
    bool BuildDrawRecordFromBinding(PreparedAtomBinding&, const Mat4f&, const AtomConstantList&,
                                    AtomDrawRecord&) override {
        return true;
    }
    std::uint64_t draws = 0;
};

// The object owns the sink, so the pointer handed out through sinkOut is good only while the
// returned object lives. It has to be read before the move, which leaves the local pointer null.
std::unique_ptr<VArezedObject> MakeObject(CountingSink** sinkOut = nullptr) {
    static CommandLine cl;
    auto o = std::make_unique<VArezedObject>(cl, true);
    o->SetDevice(std::make_unique<CopyDevice>());
    auto sink = std::make_unique<CountingSink>();
    if (sinkOut)
        *sinkOut = sink.get();
    o->SetDrawSink(std::move(sink));
    o->textures.resize(1);
    o->gelmBuffer = std::make_unique<VArezedObject::GeometryElementBuffer>();
    // Must match the size of CopyDevice's geometry vector, as that device does no bounds check of
    // its own.
    o->gelmBuffer->bytes = kElements * 8;
    const float size[3] = {8192.0f, 8192.0f, 1.0f};
    const std::int32_t seg[3] = {kSide, kSide, 1};
    o->rendVars.renderResources.tsegmMan.AddMat(0, TEXTURE_RGBA8888, size, seg);
    return o;
}

void BM_LoaderSegmentsAndChunks(benchmark::State& state) {
    auto o = MakeObject();
    std::vector<std::uint8_t> texels(kSegmentBytes, 0x5A);
    std::vector<std::uint64_t> gelms(1024, 0x1234);
    for (auto _ : state) {
        // Made anew in each iteration, so the loader's construction and destruction are part of
        // the measured time.
        VArezedObject::VRAMDataLoader loader(*o);
        for (int i = 0; i < 256; ++i) {
            loader.PushTSegm(0, i * kSide, 0, kSide, kSide, TEXTURE_RGBA8888, texels.data());
            loader.PushGChunk(0, i * 1024, 1024, gelms.data());
        }
        benchmark::DoNotOptimize(loader.CompleteUploads());
    }
    // One iteration moves 256 * (16384 + 8192) bytes, which is 6 MiB; the bare benchmark reports
    // the same amount.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 256 * std::int64_t(kSegmentBytes + 8192));
}
BENCHMARK(BM_LoaderSegmentsAndChunks);

void BM_BareUpdates(benchmark::State& state) {
    CopyDevice device;
    Image image(ImageSize{kSide, kSide}, PixelFormat::RGBA8888);
    std::vector<std::uint8_t> texels(kSegmentBytes, 0x5A);
    std::vector<std::uint64_t> gelms(1024, 0x1234);
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) {
            // The device reads from an Image, so each segment is copied twice here and each chunk
            // once.
            std::memcpy(image.mips[0].data, texels.data(), kSegmentBytes);
            device.UpdatePoolTexture(0, image, i * kSide, 0);
            device.UpdateGeometry(std::uint64_t(i) * 8192, gelms.data(), 8192);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 256 * std::int64_t(kSegmentBytes + 8192));
}
BENCHMARK(BM_BareUpdates);

void DrawAtoms(benchmark::State& state, float batching) {
    YQLog::Get().SetValue("DevRend/AtomBatching", batching);
    CountingSink* sink = nullptr;
    auto o = MakeObject(&sink);
    std::uint64_t draws = 0;
    for (auto _ : state) {
        sink->draws = 0;
        {
            // The inner scope destroys the loader before the count is read, so draws issued on
            // destruction are included.
            VArezedObject::VRAMDataLoader loader(*o);
            loader.BeginRAGroup(0, 0);
            for (int a = 0; a < 10000; ++a) {
                const std::int32_t corner[3] = {a, 0, 0};
                loader.DrawAtom(corner, 4, nullptr, nullptr, nullptr, false);
                // Ranges are contiguous: atom 0 takes elements 0 to 15, atom 1 takes 16 to 31, and
                // the last ends at 160,000, well inside the buffer.
                loader.PushGChunkDraw(a * 16, 16);
            }
        }
        draws = sink->draws;
    }
    // The count is reset per iteration, so this is the last iteration's figure, not a sum.
    state.counters["draws"] = double(draws);
    // Set back to 1 because the setting outlives this function and would carry over into later
    // benchmarks.
    YQLog::Get().SetValue("DevRend/AtomBatching", 1.0f);
}
void BM_AtomsBatched(benchmark::State& state) { DrawAtoms(state, 1.0f); }
void BM_AtomsUnbatched(benchmark::State& state) { DrawAtoms(state, 0.0f); }
BENCHMARK(BM_AtomsBatched);
BENCHMARK(BM_AtomsUnbatched);

void BM_UpdateSettingsFromUi(benchmark::State& state) {
    auto o = MakeObject();
    for (auto _ : state)
        o->UpdateSettingsFromUi();
}
BENCHMARK(BM_UpdateSettingsFromUi);

} // namespace
