/*
 * Checks how a packed 32-bit surface word is decoded into attributes and how colour words are
 * built. Bit 31 selects the layout: set, the word carries a palette index, a 4-bit roughness code
 * and a 14-bit normal index; clear, it carries three 5-bit colours, a 3-bit code and a 13-bit
 * normal index. Both layouts share one normal check, and the last test sends encoded words back
 * through the decoder.
 */
#include "kq_t/PBR0Word.h"

#include "Database/kqGfxStructs/yqVMatTable.h"
#include "kq_t/tSampleAttr/HUSet.h"

#include <gtest/gtest.h>

namespace {

using YQ_SAMPLE_ATTR::_HUSet;

void ExpectNormalOf(const PBR0Attributes& a) {
    // Exact equality holds only if the decoder hands on the table's sample for its own index
    // unchanged.
    const auto s = _HUSet::GetSample(a.normalIndex);
    EXPECT_EQ(a.normal.x, s.x);
    EXPECT_EQ(a.normal.y, s.y);
    EXPECT_EQ(a.normal.z, s.z);
}

TEST(PBR0Word, EmptyWord) {
    const PBR0Attributes a = DecodePBR0Word(0);
    // -1 means no palette entry, since 0 is a possible index.
    EXPECT_EQ(a.material, -1);
    EXPECT_EQ(a.color[0], 0.0f);
    EXPECT_EQ(a.color[1], 0.0f);
    EXPECT_EQ(a.color[2], 0.0f);
    EXPECT_EQ(a.weight, 0.0f);
    EXPECT_EQ(a.roughnessCode, 0);
    EXPECT_EQ(a.normalIndex, 0);
    ExpectNormalOf(a);
}

TEST(PBR0Word, MetalWordReadsThePalette) {
    const std::uint32_t w = 1u << 31 | 17u << 18 | 5u << 14 | 300u;
    const PBR0Attributes a = DecodePBR0Word(w);
    EXPECT_EQ(a.material, 17);
    EXPECT_EQ(a.roughnessCode, 5);
    // The 4-bit code is scaled by its maximum: 5 / 15.
    EXPECT_FLOAT_EQ(a.roughness, 1.0f / 3.0f);
    EXPECT_EQ(a.normalIndex, 300);
    ExpectNormalOf(a);
    // Entry 17 is copper at level 1: alpha byte 17, colour bytes 244, 162, 137.
    EXPECT_FLOAT_EQ(a.metallicity, 17.0f / 255.0f);
    EXPECT_FLOAT_EQ(a.materialColor[0], 244.0f / 255.0f);
    EXPECT_FLOAT_EQ(a.materialColor[1], 162.0f / 255.0f);
    EXPECT_FLOAT_EQ(a.materialColor[2], 137.0f / 255.0f);
    EXPECT_EQ(a.color[0], 0.0f); // the built-in second colours are 0
    EXPECT_FLOAT_EQ(a.weight, a.metallicity);
    // The 14-bit normal index of a metal word.
    EXPECT_EQ(DecodePBR0Word(1u << 31 | 0x3FFFu).normalIndex, 0x3FFF);
    // A material index beyond the palette reads no colours.
    const PBR0Attributes far = DecodePBR0Word(1u << 31 | 5000u << 18);
    // The index is reported as stored, even with no entry behind it.
    EXPECT_EQ(far.material, 5000);
    EXPECT_EQ(far.metallicity, 0.0f);
}

TEST(PBR0Word, DielectricWord) {
    const std::uint32_t w = 31u << 16 | 0u << 21 | 31u << 26 | 3u << 13 | 0x1ABCu;
    const PBR0Attributes a = DecodePBR0Word(w);
    EXPECT_EQ(a.material, -1);
    EXPECT_EQ(a.color[0], 1.0f);
    EXPECT_EQ(a.color[1], 0.0f);
    EXPECT_EQ(a.color[2], 1.0f);
    EXPECT_EQ(a.weight, 1.0f);
    EXPECT_EQ(a.roughnessCode, 3);
    // Here the code has three bits, so the divisor is 7.
    EXPECT_FLOAT_EQ(a.roughness, 3.0f / 7.0f);
    EXPECT_EQ(a.normalIndex, 0x1ABC);
    ExpectNormalOf(a);
}

TEST(PBR0Word, EncodeColorWords) {
    EXPECT_EQ(EncodePBR0ColorWord(0xFF0000FFu, 7, 0), 31u << 16 | 7u << 13);
    EXPECT_EQ(EncodePBR0ColorWord(0xFF00FF00u, 3, 5), 31u << 21 | 3u << 13 | 5u);
    // Zero alpha gives an all-zero word; colour, code and normal index are dropped.
    EXPECT_EQ(EncodePBR0ColorWord(0x00FFFFFFu, 7, 100), 0u);
    // Arguments are added, not masked: a code of 8 carries into the red field.
    EXPECT_EQ(EncodePBR0ColorWord(0xFF000000u, 8, 0), 1u << 16);
}

TEST(PBR0Word, EncodeThenDecodeKeepsTheUpperFiveBits) {
    for (std::uint32_t rgba : {0x80123456u, 0xFFFFFFFFu, 0x01070707u, 0x7F9A3C11u}) {
        for (std::uint32_t code = 0; code < 8; ++code) {
            // The mask keeps n within 13 bits, as a larger value would carry into the roughness
            // code.
            const std::uint32_t n = (rgba * 7 + code) & 0x1FFF;
            const PBR0Attributes a = DecodePBR0Word(EncodePBR0ColorWord(rgba, code, n));
            // For 0x7F9A3C11 the red byte 0x11 is 17, 17 >> 3 is 2, so 2 / 31 is expected.
            for (int i = 0; i < 3; ++i)
                EXPECT_FLOAT_EQ(a.color[i], float((rgba >> (8 * i) & 0xFF) >> 3) / 31.0f) << std::hex << rgba;
            EXPECT_EQ(a.roughnessCode, std::int32_t(code));
            EXPECT_EQ(a.normalIndex, std::int32_t(n));
            EXPECT_EQ(a.material, -1);
        }
    }
}

} // namespace
