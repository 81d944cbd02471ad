/*
 * Checks the built-in material tables, the packing of colours into 32-bit words and the name
 * search that ties materials to layers. A material name is looked for among the layer names as a
 * whole word, and each hit fills the row at that material's index with the layer's index, its
 * pointer and its LOD. The global tables are only queried here; tests that add entries do so on a
 * local table, so they can run in any order. Indices and counts are pinned exactly, so inserting
 * or reordering a built-in material fails here.
 */
#include "Database/LayerManager.h"
#include "Database/kqGfxStructs/yqVMatTable.h"
#include "Core/Script/Math/Color.h"
#include "kq_t/PbrMatTable.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace YQ_VOLUME_MAT;
using yq::database::LayerManager;

// The table stores 30 entries but counts 29: the default sits last, at index 29, and both FindMat
// and GetMat stop before it. Names must match in full, so "sand" doesn't find "sand mask".
TEST(BaseMatTable, BuiltInTable) {
    EXPECT_EQ(gBaseMatTable.mats.size(), 30u);
    EXPECT_EQ(gBaseMatTable.GetMatCount(), 29);
    EXPECT_EQ(gBaseMatTable.FindMat("sand mask"), 1);
    EXPECT_EQ(gBaseMatTable.FindMat("chromium mask"), 28);
    EXPECT_EQ(gBaseMatTable.FindMat("default"), -1); // the default is not counted
    EXPECT_EQ(gBaseMatTable.FindMat("sand"), -1);
    EXPECT_EQ(gBaseMatTable.GetMat(29), nullptr);
    EXPECT_EQ(gBaseMatTable.GetMat(std::uint64_t(-1)), nullptr);
    ASSERT_NE(gBaseMatTable.GetMat(28), nullptr);
    EXPECT_STREQ(gBaseMatTable.GetMat(28)->name, "chromium mask");
    EXPECT_EQ(gBaseMatTable.defaultIndex, 29);
    const std::vector<std::int32_t> precedence = {1, 3, 22, 23, 24, 25, 26, 27, 28};
    EXPECT_EQ(gBaseMatTable.rendPrecedence, precedence);
}

TEST(BaseMatTable, Quantisation) {
    // The expected values fit rounding to the nearest step, then shifting: 0.9 * 15 = 13.5 gives
    // 14, and 14 << 14 = 229376; 0.9 * 7 = 6.3 gives 6, and 6 << 13 = 49152.
    const _BaseMatTable::MatRec* brick = gBaseMatTable.GetMat(4); // roughness 0.9
    EXPECT_EQ(brick->roughness4, 14);
    EXPECT_EQ(brick->roughnessBits3, 49152);
    EXPECT_EQ(brick->roughnessBits4, 229376);
    const _BaseMatTable::MatRec* concrete = gBaseMatTable.GetMat(3); // roughness 0.7
    EXPECT_EQ(concrete->roughness4, 11);
    EXPECT_EQ(concrete->roughnessBits3, 40960);
    EXPECT_EQ(concrete->roughnessBits4, 180224);
    EXPECT_EQ(gBaseMatTable.GetMat(22)->metallicity4, 15);
}

TEST(BaseMatTable, PrecedenceAndReplacements) {
    _BaseMatTable t;
    EXPECT_EQ(t.AddRendPrecedenceMat("sand mask"), -1);    // already listed
    EXPECT_EQ(t.AddRendPrecedenceMat("no such mask"), -1); // not in the table
    // The built-in precedence list has nine entries, at positions 0 to 8.
    EXPECT_EQ(t.AddRendPrecedenceMat("wood mask"), 9);
    EXPECT_STREQ(t.layerReplacements.Find("silver mask"), "steel mask");
    EXPECT_EQ(t.layerReplacements.Find("steel mask"), nullptr);
    t.layerReplacements.Add("rock mask", "other mask");
    EXPECT_STREQ(t.layerReplacements.Find("rock mask"), "bedrock mask"); // first pair wins
}

TEST(BaseMatTable, UncountedLastEntryIsNeverFound) {
    _BaseMatTable t{_BaseMatTable::Empty{}};
    const float a[4] = {1, 1, 1, 1}, s[4] = {1, 1, 1, 0};
    t.AddMat("x mask", a, s, 0.5f, -1);
    // The default lands at index 1 and the count stays 1, so index 1 is already out of range.
    t.AddDefaultMat("last", a, s, 0.5f);
    EXPECT_EQ(t.FindMat("last"), -1);
    EXPECT_EQ(t.GetMat(1), nullptr);
    EXPECT_EQ(t.FindMat("x mask"), 0);
}

TEST(PbrMatTable, BuiltInPalette) {
    EXPECT_EQ(gPbrMatTable.GetCount(), 128);
    // Alpha is the top byte and red the lowest, with green and blue between.
    EXPECT_EQ(gPbrMatTable.colors[5].color >> 24, 85u);
    EXPECT_EQ(gPbrMatTable.colors[5].color & 0xFFFFFFu, 255u | 195u << 8 | 86u << 16);
    EXPECT_STREQ(gPbrMatTable.names[127].data(), "dummy_mat15");
    EXPECT_EQ(gPbrMatTable.colors[127].color, 0xFFFF00FFu);
    EXPECT_STREQ(gPbrMatTable.names[80].data(), "aluminuim");
    for (const auto& e : gPbrMatTable.colors) EXPECT_EQ(e.second, 0u);
}

TEST(LayerManager, FindLayerMatchKinds) {
    LayerManager m;
    for (const char* name : {"walls wall", "stone wall", "wall,left", "b", "sand mask"}) {
        const auto id = m.AddLayer();
        m.GetLayer(std::int32_t(id))->name = name;
    }
    // Kind 4 wants a whole word. In "walls wall" the first hit runs on into an "s", so the layer
    // is passed over although a later hit would fit.
    EXPECT_EQ(m.FindLayerIndex("wall", 4), 1u); // "walls wall": only the first occurrence counts
    // Removal leaves a hole: later layers keep their indices, while the count drops to 4.
    m.RemoveLayer(1);
    EXPECT_EQ(m.FindLayerIndex("wall", 4), 2u);
    // Kind 0 compares the full name, 1 the start, 2 any part and 3 the end.
    EXPECT_EQ(m.FindLayerIndex("wall", 0), 0xFFFFFFFFu);
    EXPECT_EQ(m.FindLayerIndex("walls", 1), 0u);
    EXPECT_EQ(m.FindLayerIndex("left", 3), 2u);
    // The layer "b" is shorter than the text sought, which must give no match.
    EXPECT_EQ(m.FindLayerIndex("ab", 3), 0xFFFFFFFFu);
    EXPECT_EQ(m.FindLayerIndex("and", 2), 4u);
    // An unknown kind matches nothing, even where the name is equal.
    EXPECT_EQ(m.FindLayerIndex("b", 9), 0xFFFFFFFFu);
    EXPECT_EQ(m.FindLayer("nothing", 0), nullptr);
    EXPECT_EQ(m.GetLayer(-1), nullptr);
    EXPECT_EQ(m.GetLayer(1), nullptr); // removed
    EXPECT_EQ(m.GetLayer(99), nullptr);
    EXPECT_EQ(m.GetLayerCount(), 4u);
}

TEST(LayerManager, BindMatLayersByWholeWord) {
    LayerManager m;
    const char* names[] = {"sand masks", "my/sand mask", "stone mask"};
    for (const char* name : names) m.GetLayer(std::int32_t(m.AddLayer()))->name = name;
    m.GetLayer(1)->AddLod(3, 0);
    // Starts longer than needed to show that binding resizes the rows to the material count, 29.
    std::vector<MatLayerBinding> rows(40);
    gBaseMatTable.BindMatLayers(m, 0, rows);
    ASSERT_EQ(rows.size(), 29u);
    EXPECT_EQ(rows[1].layerIndex, 1); // "sand mask" inside "my/sand mask", not "sand masks"
    EXPECT_EQ(rows[1].layer, m.GetLayer(1));
    EXPECT_EQ(rows[1].lod, m.GetLayer(1)->GetLod(0));
    EXPECT_NE(rows[1].lod, nullptr);
    EXPECT_EQ(rows[2].layerIndex, 2);
    EXPECT_EQ(rows[2].lod, nullptr); // the layer has no LOD 0
    EXPECT_EQ(rows[0].layerIndex, -1);
    EXPECT_EQ(rows[0].layer, nullptr);
}

} // namespace

namespace {

// Channels are clamped to 0..1 and rounded: 0.5 * 255 = 127.5 gives 0x80. When all bytes round to
// 0 but a channel was above 0, the word is 1, whichever channel it was.
TEST(PackColorNonZero, Cases) {
    struct Case {
        yq::Colorf colour;
        std::uint32_t packed;
    } cases[] = {
        {yq::Colorf(0.001f, 0, 0, 0), 1u},
        {yq::Colorf(0, 0, 0, 0), 0u},
        {yq::Colorf(1, 0.5f, 0, 1), 0xFF0080FFu},
        {yq::Colorf(2, -1, 0, 0), 0x000000FFu},
        {yq::Colorf(0, 0, 0.0001f, 0), 1u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(yq::PackColorNonZero(c.colour), c.packed) << c.colour.x << "," << c.colour.y;
}

// A palette colour that is not black never packs to the word 0, which reads as "no
// colour": it becomes 1 (both words of an entry are packed the same way).
TEST(PbrMatTable, FaintColourNeverPacksToZero) {
    YQ_VOLUME_MAT::_PbrMatTable t{YQ_VOLUME_MAT::_PbrMatTable::Empty{}};
    const float faint[3] = {0.001f, 0.0f, 0.0f};
    // 0.0015 * 255 is about 0.38, which rounds to 0, so only the non-zero rule keeps this word
    // from being 0.
    const float faintSecond[4] = {0.0f, 0.0f, 0.0015f, 0.0f};
    const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    struct Case {
        float alpha;
        const float* rgb;
        const float* second;
        std::uint32_t colour, secondWord;
    };
    const float zero3[3] = {0.0f, 0.0f, 0.0f};
    const Case cases[] = {
        {0.0f, faint, black, 1u, 0u},       // faint red, transparent
        {0.0f, zero3, faintSecond, 0u, 1u}, // black entry, faint second colour
        {0.001f, zero3, black, 1u, 0u},     // only the alpha is above 0
        {0.0f, zero3, black, 0u, 0u},       // black stays 0
    };
    for (const Case& c : cases) {
        const std::int32_t i = t.AddMat("faint", c.alpha, c.rgb, c.second);
        // Stops before a negative index is cast to a huge unsigned one below.
        ASSERT_GE(i, 0);
        EXPECT_EQ(t.colors[std::size_t(i)].color, c.colour) << i;
        EXPECT_EQ(t.colors[std::size_t(i)].second, c.secondWord) << i;
    }
}

} // namespace
