// Records the draw path keys and checks by: pipeline descriptions (equality and
// hash agree, floats canonical), element and constant type tables, shader input
// names, the index-range tracker and the shader error log.

#include "Render/Backend/Common/DrawTypes.h"
#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/Backend/OpenGL/StorageGL.h"
#include "Render/ShaderErrorLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace yq::render {
namespace {

TEST(PipelineDescTest, FloatsCompareAndHashCanonically) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    PipelineDesc a;
    a.rasterizer.lineWidth = nan;
    a.blend.blendConstants[2] = -0.0f;
    PipelineDesc b = a;
    b.rasterizer.lineWidth = 0.0f; // NaN reads as 0
    b.blend.blendConstants[2] = 0.0f;
    EXPECT_TRUE(a == a) << "a description holding a NaN equals itself";
    EXPECT_TRUE(a == b);
    EXPECT_EQ(HashPipelineDesc(a), HashPipelineDesc(b));

    // A cache keyed by descriptions keeps one entry however often a NaN state is
    // looked up.
    std::unordered_map<PipelineDesc, int, PipelineDescHash> cache;
    for (int i = 0; i < 5; ++i)
        cache.try_emplace(a, i);
    EXPECT_EQ(cache.size(), 1u);

    PipelineDesc c = a;
    c.depthStencil.maxDepthBounds = 0.5f;
    EXPECT_FALSE(a == c);
    PipelineDesc d = a;
    d.vertexLayouts.push_back({{{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false}}, 12, 0,
                               false});
    PipelineDesc e = d;
    e.vertexLayouts[0].perInstance = true;
    EXPECT_FALSE(d == e) << "layouts differing only in the per-instance flag";
    EXPECT_NE(HashPipelineDesc(d), HashPipelineDesc(e));
    PipelineDesc named = a;
    named.name = "other";
    EXPECT_TRUE(a == named) << "the debug name is not part of the key";
}

TEST(DrawTypesTest, ElementTypeTable) {
    using F = GfxVertexComponentFormat;
    struct Row {
        F type;
        std::uint32_t components, bytes, locations, step;
    };
    const Row rows[] = {
        {F::UInt8Vec4, 4, 4, 1, 4},     {F::Int16Vec3, 3, 6, 1, 6},       {F::FloatVec3, 3, 12, 1, 12},
        {F::FloatMat4x4, 4, 64, 4, 16}, {F::FloatMat2x3, 3, 24, 2, 12},   {F::DoubleVec2, 2, 16, 1, 16},
        {F::DoubleVec4, 4, 32, 2, 16},  {F::DoubleMat3x4, 4, 96, 3, 32}, {F::Unknown, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        const VertexElementInfo i = GetVertexElementInfo(r.type);
        EXPECT_EQ(i.components, r.components) << int(r.type);
        EXPECT_EQ(i.bytes, r.bytes) << int(r.type);
        EXPECT_EQ(i.locations, r.locations) << int(r.type);
        EXPECT_EQ(i.step, r.step) << int(r.type);
    }
    using T = GfxShaderResourceType;
    EXPECT_EQ(GetShaderDataTypeSize(T::BoolVec3), 3u);
    EXPECT_EQ(GetShaderDataTypeSize(T::FloatMat4x3), 48u);
    EXPECT_EQ(GetShaderDataTypeSize(T::DoubleVec3), 24u);
    EXPECT_EQ(GetShaderDataTypeSize(T::Texture), 32u);
    EXPECT_EQ(GetShaderDataTypeName(T::BoolVec3), "BoolVec3");
    EXPECT_EQ(GetShaderDataTypeName(T(999)), "Unknown");
    EXPECT_EQ(FindVertexComponentByShaderInput("v_texCoord2"), GfxVertexComponent::TexCoord2);
    EXPECT_EQ(FindVertexComponentByShaderInput("v_data4"), GfxVertexComponent::Data4);
    EXPECT_EQ(FindVertexComponentByShaderInput("v_texCoord4"), GfxVertexComponent::Unknown);
    EXPECT_EQ(FindVertexComponentByShaderInput("V_position0"), GfxVertexComponent::Unknown);
    EXPECT_EQ(GetShaderTypeName(ShaderType::RayGen), "RayGen");
    EXPECT_EQ(GetShaderTypeName(ShaderType::Count), "MAX_ENUM");
}

TEST(IndexRangeTrackerTest, LargestIndexPerRangeAndSize) {
    IndexRangeTracker t(16);
    const std::uint16_t shorts[] = {3, 9, 2, 40000};
    t.Write(0, shorts, sizeof shorts);
    EXPECT_EQ(t.LargestIndex(0, 3, 2), 9u);
    EXPECT_EQ(t.LargestIndex(2, 3, 2), 40000u);
    EXPECT_EQ(t.LargestIndex(0, 1, 4), std::uint32_t(9) << 16 | 3u) << "the same bytes read as a 32-bit index";
    EXPECT_FALSE(t.LargestIndex(10, 4, 2).has_value()) << "a range leaving the buffer";
    EXPECT_FALSE(t.LargestIndex(0, 1, 3).has_value());
    EXPECT_FALSE(t.LargestIndex(std::numeric_limits<std::uint64_t>::max() - 1, 2, 4).has_value());
    // A later write replaces what was remembered.
    const std::uint16_t small[] = {1, 1};
    t.Write(2, small, sizeof small);
    EXPECT_EQ(t.LargestIndex(0, 3, 2), 3u);
    t.Write(15, small, sizeof small); // would leave the buffer: ignored
    EXPECT_EQ(t.LargestIndex(0, 3, 2), 3u);
}

TEST(ShaderErrorLogTest, RepeatsCountUpAndTheListIsCapped) {
    ShaderErrorLog& log = ShaderErrorLog::Get();
    log.Clear();
    for (int i = 0; i < 3; ++i)
        RecordShaderError("fx", "Fragment", "0:1: error");
    RecordShaderError("fx", "Vertex", "0:1: error");
    auto entries = log.GetEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].count, 3u);
    EXPECT_EQ(entries[1].stage, "Vertex");
    for (int i = 0; i < 40; ++i)
        RecordShaderError("fx", "Link", std::to_string(i));
    entries = log.GetEntries();
    EXPECT_EQ(entries.size(), ShaderErrorLog::kCapacity);
    EXPECT_EQ(entries.back().message, "29");
    log.Clear();
    EXPECT_TRUE(log.GetEntries().empty());
}

} // namespace
} // namespace yq::render
