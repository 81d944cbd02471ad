// The HU normals lookup set-up and the colour palette helpers.
#include "kqRendScene/ColourPalettes.h"
#include "kqRendScene/HUNormalsLUT.h"

#include "kq_t/tSampleAttr/HUSet.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using lptest::LogTest;

TEST(HighestSetBit32, Table) {
    struct Case {
        std::uint32_t v;
        int bit;
    };
    // Zero has no set bit and gives 32, one past the last valid index, so it can't be taken for
    // bit 0. The pair 0xFF and 0x100 sits on either side of a power of two: 7, then 8.
    for (const Case c : {Case{0, 32}, Case{1, 0}, Case{2, 1}, Case{0xFF, 7}, Case{0x100, 8}, Case{0x12345, 16},
                         Case{0x00800000u, 23}, Case{0x80000000u, 31}, Case{0xFFFFFFFFu, 31}})
        EXPECT_EQ(HighestSetBit32(c.v), c.bit) << std::hex << c.v;
}

TEST_F(LogTest, HUNormalsFromTheShippedSetFile) {
    namespace fs = std::filesystem;
    const fs::path file = fs::path(YQ_TEST_BINARY_DIR) / "bin" / "Data" / "Materials" / "Data" / "hu_set64k.dat";
    // EnsureHUSet falls back to a temporary folder when this file is absent, but the fingerprint
    // check below needs the staged set, so the test skips instead of failing.
    if (!fs::exists(file)) GTEST_SKIP() << "the build has not staged the set file";
    using YQ_SAMPLE_ATTR::_HUSet;
    using YQ_SAMPLE_ATTR::_N16Sample;

    _TSegmMethodData::_ShaderSharedData shared;
    shared.uboSize = 40000;
    // The expected sizes follow uboSize / 4 rounded down to a power of two: 40000 / 4 = 10000,
    // which gives 8192 = 2^13. ASSERT stops the test here, because the checks below read what this
    // load leaves behind.
    ASSERT_EQ(_TSegmMethodData::_ShaderSharedData::_LoadHUNormalsLUT(shared, file.c_str(), true, nullptr), 0) << Log();
    EXPECT_EQ(shared.nominalHUNormals, 8192);
    EXPECT_EQ(shared.nominalHUNormalsLog2, 13);
    EXPECT_NE(Log().find("Nominally UBO would contain 8192 HU normals (the actual number may be smaller if "
                         "reduced-size debug-normals-array is used)\n"),
              std::string::npos);
    EXPECT_EQ(_HUSet::GetFingerprint(), _HUSet::kShippedFingerprint);
    // GetMap is a static call that takes no shared data, so this looks at state left by the load
    // above. Keep it ahead of the loop below, whose larger buffers reach 2^14.
    for (int p : {10, 11, 12, 13}) EXPECT_NE(_N16Sample::_NLUT::GetMap(p), nullptr) << p;
    EXPECT_EQ(_N16Sample::_NLUT::GetMap(14), nullptr) << "capped by the buffer: no 2^14 map";

    struct Case {
        std::int32_t ubo, n, k;
    };
    // A buffer of 1 << 20 bytes would have room for 262144 by the same division, yet the result
    // stays at 16384, the upper limit. 65536 reaches that limit exactly, and 4096 gives 1024 =
    // 2^10.
    for (const Case c : {Case{1 << 20, 16384, 14}, Case{4096, 1024, 10}, Case{65536, 16384, 14}}) {
        shared.uboSize = c.ubo;
        EXPECT_EQ(_TSegmMethodData::_ShaderSharedData::_LoadHUNormalsLUT(shared, file.c_str(), false, nullptr), 0);
        EXPECT_EQ(shared.nominalHUNormals, c.n);
        EXPECT_EQ(shared.nominalHUNormalsLog2, c.k);
    }
    // Too small a buffer for any subset map: the failing map is named.
    shared.uboSize = 400;
    // 400 / 4 = 100 rounds down to 64, hence the 2^6 in the expected message.
    EXPECT_EQ(_TSegmMethodData::_ShaderSharedData::_LoadHUNormalsLUT(shared, file.c_str(), false, nullptr), -1);
    EXPECT_NE(Log().find("Error: _TSegmMethodData::_ShaderSharedData::_LoadHUNormalsLUT: Failed to init HU normal "
                         "subset map for metallic materials 2^6 normals!\n"),
              std::string::npos)
        << Log();
    const unsigned char settings[16] = {};
    shared.uboSize = 40000;
    // Non-null settings are reported in the log but do not fail the load. The size goes back to
    // 40000 first, since 400 would return -1 by itself.
    EXPECT_EQ(_TSegmMethodData::_ShaderSharedData::_LoadHUNormalsLUT(shared, file.c_str(), false, settings), 0);
    EXPECT_NE(Log().find("settings are not supported"), std::string::npos);
}

TEST(ColourPalettes, Expand565Pair) {
    // The low half holds E0, returned as c[0], and the high half holds E1, returned as c[3]. With
    // E0 the lighter end, the two blends take 17/27 and 10/27 of it.
    const auto c = Expand565Pair(0x0000FFFFu);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(c[0][std::size_t(i)], 1.0f, 1e-6f);
        EXPECT_EQ(c[3][std::size_t(i)], 0.0f);
        EXPECT_NEAR(c[1][std::size_t(i)], 17.0f / 27, 1e-6f);
        EXPECT_NEAR(c[2][std::size_t(i)], 10.0f / 27, 1e-6f);
    }
    // E1 lighter than E0: weights 8/27 and 19/27 of E1.
    const auto d = Expand565Pair(0xFFFF0000u);
    EXPECT_NEAR(d[1][0], 8.0f / 27, 1e-6f);
    EXPECT_NEAR(d[2][1], 19.0f / 27, 1e-6f);
    // Channels: 0 in bits 0-4, 1 in bits 5-10, 2 in bits 11-15.
    const auto e = Expand565Pair(0x001Fu | 0x07E0u << 16);
    EXPECT_NEAR(e[0][0], 1.0f, 1e-6f);
    EXPECT_EQ(e[0][1], 0.0f);
    EXPECT_NEAR(e[3][1], 1.0f, 1e-6f);
    EXPECT_EQ(e[3][2], 0.0f);
}

TEST(ColourPalettes, DitheringStaysWithinOneLevel) {
    Dither565Quantiser q;
    // 2000 calls at three steps each move the cursor 6000 places, more than the whole 4096-entry
    // table, so no dither value may lift black off 0 or push white past its top level.
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(q.Quantise({0, 0, 0}, 0), 0);
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(q.Quantise({1, 1, 1}, 0), 0xFFFF);
    EXPECT_EQ(q.Quantise({0, 0, 0}, 17), 17);
    // Out-of-range input is clamped per channel: 2.0 becomes 31, while -1.0 and NaN become 0,
    // leaving only the low five bits set.
    EXPECT_EQ(q.Quantise({2.0f, -1.0f, NAN}, 0), 0x1F);
    // The mean of many dithered values approaches the exact level.
    const float x = 0.3f, y = 0.55f, z = 0.81f;
    double s0 = 0, s1 = 0, s2 = 0;
    // A step of three shares no factor with 4096, so 4096 calls start once from every cursor
    // position and the mean doesn't depend on where the cursor began.
    const int n = 4096;
    for (int i = 0; i < n; ++i) {
        const std::uint16_t v = q.Quantise({x, y, z}, 0);
        const int c0 = v & 31, c1 = (v >> 5) & 63, c2 = v >> 11;
        // Dithering picks one of the two neighbouring levels: 31 * 0.3 = 9.3 gives 9 or 10, and
        // the share of tens brings the mean to 9.3.
        EXPECT_TRUE(c0 == int(31 * x) || c0 == int(31 * x) + 1);
        EXPECT_TRUE(c1 == int(63 * y) || c1 == int(63 * y) + 1);
        EXPECT_TRUE(c2 == int(31 * z) || c2 == int(31 * z) + 1);
        s0 += c0;
        s1 += c1;
        s2 += c2;
    }
    EXPECT_NEAR(s0 / n, 31 * x, 0.05);
    EXPECT_NEAR(s1 / n, 63 * y, 0.05);
    EXPECT_NEAR(s2 / n, 31 * z, 0.05);
    EXPECT_LT(q.cursor, 4096u);

    // The cursor steps by three per colour and wraps at the table's end.
    Dither565Quantiser w{4090};
    for (int i = 0; i < 3; ++i) (void)w.Quantise({0.5f, 0.5f, 0.5f}, 0);
    // 4090 + 9 = 4099, which wraps to 3.
    EXPECT_EQ(w.cursor, (4090u + 9u) & 4095u);
}

TEST(ColourPalettes, PackedVectors) {
    const PackedVec111110 a = Vec3FromPacked111110(0xFFFFFFFFu);
    EXPECT_EQ(a.x, 1.0f);
    EXPECT_EQ(a.y, 1.0f);
    EXPECT_EQ(a.z, 1.0f);
    EXPECT_EQ(a.w, 1);
    // The fields are 11, 11 and 10 bits wide from the low end, so 2047 fills x, 1023 shifted by 22
    // fills z, and y stays empty.
    const PackedVec111110 b = Vec3FromPacked111110(2047u | 1023u << 22);
    EXPECT_EQ(b.x, 1.0f);
    EXPECT_EQ(b.y, 0.0f);
    EXPECT_NEAR(b.z, 1.0f, 1e-6f);
}

TEST(ColourPalettes, CubePermutationsAndPalettes) {
    VolumePaletteTables t;
    SetUpWorldScenePalettes(t);
    EXPECT_EQ(t.sizeI, 400);
    EXPECT_EQ(t.count, 256);

    // The cube has 5 * 7 * 7 = 245 entries, so 244 = 4 * 49 + 6 * 7 + 6 is the last one, with
    // every channel at its top.
    EXPECT_EQ(t.cubePacked[244], 0xFFFFFFFFu);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(t.cubeFractions[244][c], 0x7FFFFFFFu);
    EXPECT_EQ(t.cubePacked[0], 0xFF000000u);
    // Steps 1, 2 and 3 are divided by 4, 6 and 6, then scaled by 255 and cut to whole numbers:
    // 63.75 gives 63, 85 stays, and 127.5 gives 127.
    EXPECT_EQ(t.cubePacked[1 * 49 + 2 * 7 + 3], 0xFF000000u | 63u << 16 | 85u << 8 | 127u);
    EXPECT_EQ(t.cubeFloats[1 * 49 + 2 * 7 + 3].c, 0.5f);
    EXPECT_EQ(t.cubeFloats[0].one, 1);

    // Bits 0-3 spread to the even positions and bits 4-7 to the odd ones, so the two halves
    // interleave.
    EXPECT_EQ(t.perm[2][0x0F], 0x55);
    EXPECT_EQ(t.perm[2][0xF0], 0xAA);
    EXPECT_EQ(t.perm[0][0x04], 0x10); // bit 2 goes to position 4
    EXPECT_EQ(t.perm[1][0x02], 0x10); // bit 1 goes to position 4
    EXPECT_EQ(t.perm4[1][0x02], 0x40);
    for (int k = 0; k < 3; ++k) {
        bool seen[256] = {};
        // 256 inputs must mark 256 slots, so one duplicate output would leave some slot unmarked.
        for (int i = 0; i < 256; ++i) seen[t.perm[k][i]] = true;
        for (bool s : seen) EXPECT_TRUE(s) << "table " << k << " is a permutation";
    }

    const std::uint8_t expected[8][3] = {{130, 36, 36}, {130, 69, 36}, {130, 130, 36}, {36, 130, 36},
                                         {36, 130, 130}, {36, 36, 130}, {69, 69, 69}, {36, 36, 36}};
    for (int e = 0; e < 16; ++e) {
        // Entries 8 to 15 repeat entry 7, hence the min.
        for (int c = 0; c < 3; ++c) EXPECT_EQ(t.paletteOneBytes[e][c], expected[std::min(e, 7)][c]) << e << "," << c;
        EXPECT_EQ(t.paletteOneBytes[e][3], 255);
    }
    // Fixed point with 0x80000000 as 1.0: 0x41000000 is 65/128, and 256 times that is the byte 130
    // above.
    EXPECT_EQ(t.paletteOne[0][0], 0x41000000u);
    EXPECT_EQ(t.paletteTwoBytes[1][1], 127);
    EXPECT_EQ(t.paletteTwoBytes[6][0], 127);
    EXPECT_EQ(t.paletteTwoBytes[15][2], 127);
    EXPECT_EQ(t.paletteTwoBytes[5][2], 255);
    EXPECT_EQ(t.paletteTwoBytes[5][0], 0);

    // Adjustments build on the last run; full saturation loss gives greys.
    const float zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
    SetUpPalettes(t, zero, one, zero);
    EXPECT_EQ(t.paletteOneBytes[0][0], t.paletteOneBytes[0][1]);
    EXPECT_EQ(t.paletteOneBytes[0][1], t.paletteOneBytes[0][2]);
    const float bright[3] = {2, 2, 2}, wild[3] = {1e30f, -1e30f, NAN};
    // Huge, negative and NaN adjustments must still leave each colour channel at or below
    // 0x80000000. This run overwrites the tables, so the grey checks have to come before it.
    SetUpPalettes(t, bright, wild, one);
    for (int e = 0; e < 16; ++e)
        for (int c = 0; c < 3; ++c) EXPECT_LE(t.paletteOne[e][c], 0x80000000u);
}

} // namespace
