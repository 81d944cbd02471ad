// The pipeline state object on the Null back end: clean resolutions touch
// nothing, each distinct description makes one pipeline, and unusable inputs or
// failed creations leave it dirty.

#include "Core/File/LogCapture.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Scene/PipelineStateObject.h"

#include <gtest/gtest.h>

#include <limits>

namespace yq::render {
namespace {

class PipelineStateObjectTest : public ::testing::Test {
protected:
    PipelineStateObjectTest() { preRender.AttachBackend(&backend); }
    ResourceHandle Shader(ShaderType stage, std::string_view name) {
        return backend.CreateShader(stage, "void main() {}", 14, name);
    }
    BackendNull backend{BackendParams{}};
    PreRender preRender;
    GraphicsPipelineStateObject pso{preRender};
    yq::test::LogCapture log;
};

TEST_F(PipelineStateObjectTest, OnePipelinePerDistinctDescription) {
    const ResourceHandle vs = Shader(ShaderType::Vertex, "vs");
    const ResourceHandle fs = Shader(ShaderType::Fragment, "fs");
    pso.SetShader(0, vs);
    pso.SetShader(1, fs);
    EXPECT_EQ(pso.BuildDebugName(), "Graphics PSO -  vs;fs;");
    const std::uint64_t a = pso.GetPipeline().GetId();
    ASSERT_TRUE(IsValidResourceId(a));
    EXPECT_FALSE(pso.IsDirty());
    pso.SetShader(0, vs); // the same handle again
    pso.SetCullMode(CullMode::None);
    EXPECT_FALSE(pso.IsDirty()) << "unchanged values keep it clean";
    EXPECT_EQ(pso.GetPipeline().GetId(), a);

    pso.SetCullMode(CullMode::Back);
    const std::uint64_t b = pso.GetPipeline().GetId();
    EXPECT_NE(b, a);
    pso.SetCullMode(CullMode::None);
    EXPECT_EQ(pso.GetPipeline().GetId(), a) << "state A again finds A's pipeline";
    EXPECT_EQ(pso.GetCacheSize(), 2u);
    backend.Update(); // the Null back end creates queued pipelines on its update
    EXPECT_EQ(backend.GetCounters().pipelines, 2u);

    // A NaN line width is one state, not a new pipeline per resolution.
    for (int i = 0; i < 3; ++i) {
        pso.SetLineWidth(std::numeric_limits<float>::quiet_NaN());
        pso.SetLineWidth(1.0f);
        pso.SetLineWidth(std::numeric_limits<float>::quiet_NaN());
        EXPECT_TRUE(IsValidResourceId(pso.GetPipeline().GetId()));
    }
    EXPECT_EQ(pso.GetCacheSize(), 3u);

    // Layouts differing only in the per-instance flag are two keys.
    const VertexElement position{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false};
    VertexStreamBinding stream{0, 0, 0, 0, &position, 1, 12, 0, false};
    const VertexStreamBinding* streams[] = {&stream};
    pso.SetVertexLayouts(streams);
    const std::uint64_t perVertex = pso.GetPipeline().GetId();
    pso.SetVertexLayouts(streams);
    EXPECT_FALSE(pso.IsDirty());
    stream.perInstance = true;
    pso.SetVertexLayouts(streams);
    EXPECT_NE(pso.GetPipeline().GetId(), perVertex);
}

TEST_F(PipelineStateObjectTest, ForeignInputsGiveNothingAndStayDirty) {
    BackendNull other{BackendParams{}};
    const ResourceHandle foreign = other.CreateShader(ShaderType::Vertex, "void main() {}", 14, "foreign");
    pso.SetShader(0, foreign);
    EXPECT_FALSE(pso.GetPipeline().IsValid());
    EXPECT_TRUE(pso.IsDirty());
    EXPECT_EQ(pso.GetCacheSize(), 0u);
    EXPECT_FALSE(log.Contains("Failed to create pipeline")) << "an unusable input is not a failure";
    pso.SetShader(0, Shader(ShaderType::Vertex, "vs"));
    EXPECT_TRUE(pso.GetPipeline().IsValid());
}

} // namespace
} // namespace yq::render
