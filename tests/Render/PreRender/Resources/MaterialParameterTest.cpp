// Setting a material parameter to an array of four-float vectors; the process-wide
// revision of material values that every writer advances.

#include "Render/PreRender/Resources/Material.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace yq::render {
namespace {

using Array = std::vector<TVector4<float>>;

const Array* ArrayOf(Material& m, const std::string& name) {
    auto it = m.Properties().find(name);
    return it == m.Properties().end() ? nullptr : std::get_if<Array>(&it->second);
}

TEST(MaterialParameterTest, VectorArraysReplaceAndOverwrite) {
    Material m;
    const Array two = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    const Array one = {{9, 9, 9, 9}};
    // A new entry holds a copy.
    m.SetParameter("c_alphas", two);
    ASSERT_NE(ArrayOf(m, "c_alphas"), nullptr);
    EXPECT_EQ(*ArrayOf(m, "c_alphas"), two);
    // An existing array is overwritten in place, shrinking keeps its storage.
    const TVector4<float>* storage = ArrayOf(m, "c_alphas")->data();
    m.SetParameter("c_alphas", one);
    EXPECT_EQ(*ArrayOf(m, "c_alphas"), one);
    EXPECT_EQ(ArrayOf(m, "c_alphas")->data(), storage);
    // Growing again leaves the second array's length.
    m.SetParameter("c_alphas", two);
    EXPECT_EQ(*ArrayOf(m, "c_alphas"), two);
    // An empty array empties the entry.
    m.SetParameter("c_alphas", Array{});
    ASSERT_NE(ArrayOf(m, "c_alphas"), nullptr);
    EXPECT_TRUE(ArrayOf(m, "c_alphas")->empty());
    // A value of another kind is replaced by the array.
    m.SetPropertyVec4("tint", TVector4<float>(1, 1, 1, 1));
    m.SetParameter("tint", two);
    EXPECT_EQ(*ArrayOf(m, "tint"), two);
    // The very same array object set again is left as it is.
    m.SetParameter("tint", *ArrayOf(m, "tint"));
    EXPECT_EQ(*ArrayOf(m, "tint"), two);
    // Names match exactly, case included.
    m.SetParameter("Tint", one);
    EXPECT_EQ(*ArrayOf(m, "tint"), two);
    EXPECT_EQ(*ArrayOf(m, "Tint"), one);
}

// Every writer that changes a value moves the revision (what was derived from the
// material is stale); a write of the very same bytes does not (scene passes set their
// values every frame). Equality is by bytes, so -0 over 0 and NaN over NaN count as
// changes for floats where a compare would say otherwise.
TEST(MaterialParameterTest, EveryChangingWriteAdvancesTheValuesRevision) {
    Material m;
    m.SetPropertyVec4("tint", TVector4<float>(1, 2, 3, 4));
    m.SetProperty("f", UniformValue(0.0f));
    m.SetProperty("n", UniformValue(std::numeric_limits<float>::quiet_NaN()));
    m.SetParameter("arr", Array{{1, 2, 3, 4}});
    m.SetUniformValue("u", 1.5f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void()> write;
        bool changes;
    };
    const Case cases[] = {
        {"same vec4", [&] { m.SetPropertyVec4("tint", TVector4<float>(1, 2, 3, 4)); }, false},
        {"other vec4", [&] { m.SetPropertyVec4("tint", TVector4<float>(1, 2, 3, 5)); }, true},
        {"same float", [&] { m.SetProperty("f", UniformValue(0.0f)); }, false},
        {"-0 over 0", [&] { m.SetProperty("f", UniformValue(-0.0f)); }, true},
        {"NaN bytes again", [&] { m.SetProperty("n", UniformValue(nan)); }, false},
        {"another kind", [&] { m.SetProperty("f", UniformValue(std::int32_t(0))); }, true},
        {"new key", [&] { m.SetProperty("g", UniformValue(1.0f)); }, true},
        {"same array", [&] { m.SetParameter("arr", Array{{1, 2, 3, 4}}); }, false},
        {"longer array", [&] { m.SetParameter("arr", Array{{1, 2, 3, 4}, {0, 0, 0, 0}}); }, true},
        {"array element", [&] { m.SetParameter("arr", Array{{1, 2, 3, 4}, {0, 0, 0, 1}}); }, true},
        {"uniform", [&] { m.SetUniformValue("u", 1.5f); }, true},
        {"erase missing uniform", [&] { m.EraseUniform("missing"); }, false},
        {"erase uniform", [&] { m.EraseUniform("u"); }, true},
        {"erase missing property", [&] { m.EraseProperty("missing"); }, false},
        {"erase property", [&] { m.EraseProperty("g"); }, true},
        {"clear", [&] { m.ClearProperties(); }, true},
        {"clear empty", [&] { m.ClearProperties(); }, false},
        {"another material made", [] { Material other; }, true},
        {"a copy", [&] { const Material copy(m); }, true},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = MaterialValuesRevision();
        c.write();
        EXPECT_EQ(MaterialValuesRevision() != before, c.changes) << c.name;
    }
    // A material freed and another made at the same address: the revision moved, so
    // nothing kept for the first is taken for the second.
    auto first = std::make_unique<Material>();
    first->SetProperty("mode", UniformValue(std::int32_t(2)));
    const std::uint64_t kept = MaterialValuesRevision();
    first.reset();
    EXPECT_NE(MaterialValuesRevision(), kept);
}

} // namespace
} // namespace yq::render
