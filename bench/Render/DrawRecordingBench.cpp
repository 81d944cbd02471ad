// Draw recording: 100,000 draws into one frame whose streams name 5,000 distinct
// buffers (a lease per draw), in runs of 1 or 20 draws of the same buffer (the
// asset table's cached position hits), with one inline constant per draw, into a
// recycled frame.

#include "Render/PreRender/FrameDrawRecording.h"
#include "Render/PreRender/Scene/ShaderConstantProvider.h"

#include "BenchOwner.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace yq::render {
namespace {

using bench::NullOwner;

// Times RecordDraw on its own: frames are filled but neither published nor replayed. Resources
// answers buffer, texture and sampler lookups by wrapping the key in a handle on one shared owner,
// and Colour answers constant requests with zeros, so the stubs add little to the measured time.
// BM_RecordDraws builds its bindings once, then refills the same frame each iteration, resetting
// its tables by hand first.
class Resources : public DrawResourceProvider {
public:
    explicit Resources(std::shared_ptr<NullOwner> o) : owner(std::move(o)) {
        // The default initialiser of layout has already run when this body starts, so the pointer
        // is set here.
        layout->constants.push_back({"u_color", GfxShaderResourceType::FloatVec4, 1, 0, 0, true, false});
    }
    ResourceHandle GetBuffer(const ResourceRef& key) override { return ResourceHandle(key.id, key.data, owner); }
    ResourceHandle GetTexture(const ResourceRef& key) override { return ResourceHandle(key.id, key.data, owner); }
    ResourceHandle GetSampler(const ResourceRef& key) override { return ResourceHandle(key.id, key.data, owner); }
    std::shared_ptr<void> GetPipeline(const ResourceHandle&) override { return nullptr; }
    std::shared_ptr<const PipelineConstantLayout> GetConstantLayout(const ResourceHandle&) override { return layout; }
    std::shared_ptr<NullOwner> owner;
    std::shared_ptr<PipelineConstantLayout> layout = std::make_shared<PipelineConstantLayout>();
};

class Colour : public ShaderConstantProvider {
public:
    bool GetShaderConstant(std::string_view, GfxShaderResourceType, std::int32_t, std::span<std::uint8_t> out,
                           bool&) override {
        // Fills whatever size the caller passes, so the value is the same zeros for every draw.
        std::memset(out.data(), 0, out.size());
        return true;
    }
};

void BM_RecordDraws(benchmark::State& state) {
    const auto repeat = std::uint32_t(state.range(0));
    auto owner = std::make_shared<NullOwner>();
    Resources resources(owner);
    Colour colour;
    const ResourceHandle pipeline(MakeSlotId(9000, 1), 9000, owner);
    static const VertexElement layout[1] = {
        {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false}};
    std::vector<VertexStreamBinding> bindings(5000);
    // Ids and aux values differ per binding, so no two of the 5,000 streams name the same buffer.
    for (std::uint32_t i = 0; i < 5000; ++i) {
        bindings[i].resourceId = MakeSlotId(i, 1);
        bindings[i].resourceAux = i + 1;
        bindings[i].layout = layout;
        bindings[i].layoutCount = 1;
        // Three 4-byte floats, matching the single FloatVec3 element of the layout.
        bindings[i].stride = 12;
        bindings[i].elementCount = 36;
    }
    const DrawRange range{0, 36, 0, 0, 0};
    FrameRecorder recorder;
    const auto recordFrame = [&] {
        FrameBuilder& b = recorder.Builder();
        // The frame is opened by hand, without RequestFrame or StartFrame, so the builder and the
        // frame header must be given the same ticket here.
        b.frame.ClearForReuse();
        b.frame.assets.Reset();
        b.frame.constants.Reset(kFrameConstantBytes, kFrameConstantBlocks, 1);
        b.open = 1;
        b.ticket = b.frame.header.ticket = 1;
        b.failed = 0;
        for (std::uint32_t i = 0; i < 100000; ++i) {
            // With repeat 1 the buffer changes at every draw and draw 5,000 is back at binding 0,
            // so each is visited 20 times. With repeat 20, draws 0 to 19 share binding 0 and draw
            // 99,999 takes binding 4,999, one run per buffer.
            const VertexStreamBinding* stream = &bindings[(i / repeat) % 5000];
            recorder.RecordDraw(resources, pipeline, &colour, nullptr, {&stream, 1}, {&range, 1}, false);
        }
        benchmark::DoNotOptimize(b.frame.draws.size());
    };
    // Frames are recycled with their storage: the first frame's allocations are
    // not the steady cost of recording.
    recordFrame();
    for (auto _ : state)
        recordFrame();
    // Counts draws, not frames, so the reported rate compares directly between the two run
    // lengths.
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_RecordDraws)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace yq::render
