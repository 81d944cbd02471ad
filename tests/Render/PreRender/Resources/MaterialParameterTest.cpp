// Setting a material parameter to an array of four-float vectors.

#include "Render/PreRender/Resources/Material.h"

#include <gtest/gtest.h>

#include <vector>

namespace yq::render {
namespace {

using Array = std::vector<TVector4<float>>;

const Array* ArrayOf(Material& m, const std::string& name) {
    auto it = m.properties.find(name);
    return it == m.properties.end() ? nullptr : std::get_if<Array>(&it->second);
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

} // namespace
} // namespace yq::render
