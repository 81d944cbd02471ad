// The shader constant provider on the draw path: constants answered through a
// binding plan against lookups by name; setting the object matrix alone against
// the full set-up that copies the frame's inputs; and 10,000 material draws
// recorded with their constants (object matrix inline, one shared per-frame
// block, the material's colour).

#include "Render/PreRender/FrameDrawRecording.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Scene/ShaderConstantProvider.h"

#include "BenchOwner.h"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

namespace yq::render {
namespace {

using bench::NullOwner;

// Measures filling shader constants on its own and then inside recorded draws. The two tables here
// become one layout, which the plan benchmark resolves once before its loop and the other passes
// on name by name, so both answer the same eight constants. Context joins a provider to the front
// end it points at. The recording benchmark uses the smaller layout of Resources instead and
// records the same 10,000-draw frame over and over into one recorder.
const char* const kNames[] = {"h_model", "h_viewProjPersp", "h_eye", "h_cameraPos", "h_lightDir",
                              "h_totalTime", "h_farPlane", "h_normal_t"};
// Entry i is the type of kNames[i]. SystemLayout loops over the length of kNames, so a name added
// without its type would read past the end of this table.
const GfxShaderResourceType kTypes[] = {GfxShaderResourceType::FloatMat4x4, GfxShaderResourceType::FloatMat4x4,
                                        GfxShaderResourceType::FloatMat4x4, GfxShaderResourceType::FloatVec3,
                                        GfxShaderResourceType::FloatVec3,   GfxShaderResourceType::Float,
                                        GfxShaderResourceType::Float,       GfxShaderResourceType::FloatMat4x4};

std::shared_ptr<PipelineConstantLayout> SystemLayout() {
    auto layout = std::make_shared<PipelineConstantLayout>();
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        layout->constants.push_back({kNames[i], kTypes[i], 1, 0, 0, true, false});
    return layout;
}

struct Context {
    Context() {
        // The provider points at a member of the same object, so a copied Context would still
        // refer to the original's front end. The front end is declared first and therefore
        // outlives the provider.
        provider.frontEnd = &front;
        provider.SetLocalToWorldMatrix(Mat4f::Identity());
    }
    PreRender front;
    ShaderConstantProvider provider;
};

void BM_ConstantsThroughPlan(benchmark::State& state) {
    Context c;
    const auto layout = SystemLayout();
    bool created = false;
    // The pointer passed here addresses only the constants but shares ownership of the whole
    // layout, so nothing is copied. Getting the plan before the loop leaves only the calls through
    // it to be timed.
    const auto plan = c.provider.GetConstantBindingPlan(
        std::shared_ptr<const std::vector<ShaderConstantInfo>>(layout, &layout->constants), created);
    // 64 bytes hold the largest type in the table, a 4x4 matrix of floats (16 times 4).
    std::array<std::uint8_t, 64> out{};
    for (auto _ : state) {
        for (std::size_t i = 0; i < layout->constants.size(); ++i) {
            const ShaderConstantInfo& k = layout->constants[i];
            // Bindings are matched to constants by index, so the plan must come from this same
            // list in this order.
            const ConstantBinding& b = plan->bindings[i];
            bool implicit = false;
            benchmark::DoNotOptimize(b.invoke(c.provider, b.handler, k, k.type, 1, &implicit, out));
        }
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(layout->constants.size()));
}
BENCHMARK(BM_ConstantsThroughPlan);

void BM_ConstantsByName(benchmark::State& state) {
    Context c;
    const auto layout = SystemLayout();
    std::array<std::uint8_t, 64> out{};
    for (auto _ : state) {
        for (const ShaderConstantInfo& k : layout->constants) {
            bool implicit = false;
            benchmark::DoNotOptimize(c.provider.GetShaderConstant(k.name, k.type, 1, out, implicit));
        }
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(layout->constants.size()));
}
BENCHMARK(BM_ConstantsByName);

void BM_SetObjectMatrix(benchmark::State& state) {
    Context c;
    Mat4f m = Mat4f::Translation(Vec3f(1, 2, 3));
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.provider.SetObjectMatrix(m));
        m.w.x += 1.0f;
    }
}
BENCHMARK(BM_SetObjectMatrix);

void BM_SetLocalToWorldMatrix(benchmark::State& state) {
    Context c;
    Mat4f m = Mat4f::Translation(Vec3f(1, 2, 3));
    for (auto _ : state) {
        // Same start matrix and step as in BM_SetObjectMatrix, so the two differ only in the
        // setter called.
        c.provider.SetLocalToWorldMatrix(m);
        m.w.x += 1.0f;
    }
}
BENCHMARK(BM_SetLocalToWorldMatrix);

class Resources : public DrawResourceProvider {
public:
    explicit Resources(std::shared_ptr<NullOwner> o) : owner(std::move(o)) {
        layout->constants.push_back({"h_model", GfxShaderResourceType::FloatMat4x4, 1, 0, 0, true, false});
        layout->constants.push_back({"u_colour", GfxShaderResourceType::FloatVec4, 1, 0, 0, true, false});
        layout->constants.push_back({"h_viewProjPersp", GfxShaderResourceType::FloatMat4x4, 1, 0, 0, true, true});
        layout->constants.push_back({"h_cameraPos", GfxShaderResourceType::FloatVec3, 1, 64, 0, true, true});
        // The block takes constants 2 and 3 by their index above, so the order of those lines
        // matters. The matrix fills bytes 0 to 63 and the vector 64 to 75, which rounded up to a
        // multiple of 16 gives 80.
        layout->blocks.push_back({"Frame", 80, 1, 7, GfxUpdateFrequency::Frame, {2, 3}});
    }
    // Handles are made straight from the reference's numbers; this works without real resources
    // because NullOwner accepts every id.
    ResourceHandle GetBuffer(const ResourceRef& key) override { return ResourceHandle(key.id, key.data, owner); }
    ResourceHandle GetTexture(const ResourceRef& key) override { return ResourceHandle(key.id, key.data, owner); }
    ResourceHandle GetSampler(const ResourceRef& key) override { return ResourceHandle(key.id, key.data, owner); }
    std::shared_ptr<void> GetPipeline(const ResourceHandle&) override { return nullptr; }
    std::shared_ptr<const PipelineConstantLayout> GetConstantLayout(const ResourceHandle&) override { return layout; }
    std::shared_ptr<NullOwner> owner;
    // Initialised here so that it already exists when the constructor body fills it.
    std::shared_ptr<PipelineConstantLayout> layout = std::make_shared<PipelineConstantLayout>();
};

void BM_RecordMaterialDraws(benchmark::State& state) {
    auto owner = std::make_shared<NullOwner>();
    Resources resources(owner);
    Context c;
    Material material;
    // The name has to equal the one in the layout of Resources, which is how the constant and the
    // material's value meet.
    material.SetProperty("u_colour", TVector4<float>(1, 0, 0, 1));
    c.provider.material = &material;
    const ResourceHandle pipeline(MakeSlotId(9000, 1), 9000, owner);
    static const VertexElement layout[1] = {
        {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false}};
    VertexStreamBinding stream;
    stream.resourceId = MakeSlotId(1, 1);
    stream.resourceAux = 1;
    stream.layout = layout;
    stream.layoutCount = 1;
    // Three floats of 4 bytes, matching the single FloatVec3 element of the layout.
    stream.stride = 12;
    stream.elementCount = 36;
    const VertexStreamBinding* streams[1] = {&stream};
    const DrawRange range{0, 36, 0, 0, 0};
    FrameRecorder recorder;
    const auto recordFrame = [&] {
        FrameBuilder& b = recorder.Builder();
        // The recorder is reused, so what the last frame left is cleared first; otherwise its
        // draws would pile up from one iteration to the next.
        b.frame.ClearForReuse();
        b.frame.assets.Reset();
        b.frame.constants.Reset(kFrameConstantBytes, kFrameConstantBlocks, 1);
        b.open = 1;
        b.ticket = b.frame.header.ticket = 1;
        b.failed = 0;
        Mat4f m = Mat4f::Identity();
        for (std::uint32_t i = 0; i < 10000; ++i) {
            // Gives each draw its own object matrix, as floats hold whole numbers up to 10,000
            // exactly. The view and camera are left alone during the frame, so their block can be
            // shared by the draws.
            m.w.x = float(i);
            c.provider.SetObjectMatrix(m);
            recorder.RecordDraw(resources, pipeline, &c.provider, nullptr, streams, {&range, 1}, false);
        }
        benchmark::DoNotOptimize(b.frame.draws.size());
    };
    // One untimed frame first, so that first-use work such as growing the recorder's storage stays
    // out of the figures.
    recordFrame();
    for (auto _ : state)
        recordFrame();
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_RecordMaterialDraws)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace yq::render
