// Pipeline look-up of the pipeline state object on the Null back end: an
// unchanged state (no hashing, no comparison) against a state switching between
// two cached descriptions (one hash look-up per switch).

#include "Render/Backend/Null/BackendNull.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Scene/PipelineStateObject.h"

#include <benchmark/benchmark.h>

namespace yq::render {
namespace {

// Sets up a pipeline state object on the Null back end with two shaders and one vertex stream,
// then times GetPipeline on it. One loop sets the same layout and cull mode on every pass, so its
// inputs stop changing after the first. The other flips the cull mode each pass, so from the third
// pass on it returns to a description already asked for.
struct PsoFixture {
    PsoFixture() {
        preRender.AttachBackend(&backend);
        vs = backend.CreateShader(ShaderType::Vertex, "void main() {}", 14, "vs");
        fs = backend.CreateShader(ShaderType::Fragment, "void main() {}", 14, "fs");
        pso.SetShader(0, vs);
        pso.SetShader(1, fs);
        // Static because stream keeps a pointer to the array after the constructor ends. Three
        // floats fill bytes 0 to 11 and two more bytes 12 to 19, hence the stride of 20.
        static const VertexElement layout[] = {
            {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false},
            {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 12, false}};
        stream.layout = layout;
        stream.layoutCount = 2;
        stream.stride = 20;
        const VertexStreamBinding* streams[] = {&stream};
        pso.SetVertexLayouts(streams);
    }
    BackendNull backend{BackendParams{}};
    PreRender preRender;
    GraphicsPipelineStateObject pso{preRender};
    ResourceHandle vs, fs;
    VertexStreamBinding stream;
};

void BM_PipelineLookupUnchangedState(benchmark::State& state) {
    PsoFixture f;
    const VertexStreamBinding* streams[] = {&f.stream};
    for (auto _ : state) {
        f.pso.SetVertexLayouts(streams);
        f.pso.SetCullMode(CullMode::Back);
        benchmark::DoNotOptimize(f.pso.GetPipeline().GetId());
    }
}
BENCHMARK(BM_PipelineLookupUnchangedState);

void BM_PipelineLookupAlternatingStates(benchmark::State& state) {
    PsoFixture f;
    bool back = false;
    for (auto _ : state) {
        back = !back;
        f.pso.SetCullMode(back ? CullMode::Back : CullMode::None);
        benchmark::DoNotOptimize(f.pso.GetPipeline().GetId());
    }
}
BENCHMARK(BM_PipelineLookupAlternatingStates);

} // namespace
} // namespace yq::render
