// Texture footprints and the initial-data region layout: normalised descriptions,
// mip chains of plain and block formats, region upload sizes clamped at the level
// edge, overflowing sizes refused, and the exact split of large data into pieces.

#include "Render/TextureFootprint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <numeric>

namespace yq::render {
namespace {

// Checks the size arithmetic of textures and the rules by which their initial data is cut into
// upload regions. The first tests compare Normalize, ByteSize and RegionUploadSize with sizes
// worked out by hand, including sums that do not fit in 64 bits. The layout tests then build
// region lists with Chunk and pass them to Check, which accepts a list only when every region was
// used. The last test joins both halves: SplitTextureData cuts a buffer of the size Normalize
// reports, and the pieces must pass Check and join back to the same bytes.
TextureDesc Desc(TextureType type, PixelFormat format, std::uint32_t w, std::uint32_t h, std::uint32_t d = 1,
                 std::uint32_t layers = 1, std::uint32_t mips = 1) {
    TextureDesc t;
    t.type = type;
    t.format = format;
    t.width = w;
    t.height = h;
    t.depth = d;
    t.layers = layers;
    t.mipLevels = mips;
    return t;
}

struct NormalizeCase {
    const char* what;
    TextureDesc desc;
    bool hasData;
    bool generate;
    // When this is false the fields below keep their zeros and are not compared.
    bool ok;
    std::uint32_t mips = 0;
    std::uint32_t depth = 0;
    std::uint32_t layers = 0;
    // Bytes of the whole texture in its own format, over all its mips and layers.
    std::uint64_t total = 0;
    // Bytes the caller has to supply, counted in the data format; 0 when there is no data. It is
    // smaller than total when the remaining mips are generated.
    std::uint64_t data = 0;
    // Expected only where generation really has levels to fill in by itself, that is, when at most
    // one mip was asked for.
    bool transferBits = false;
};

TEST(TextureFootprintTest, NormalizeTable) {
    // 256 halves eight times to reach 1, hence 9 mips and 4 * 87381 = 349524 bytes, of which the
    // caller gives only the 262144 of mip 0. The 3D case adds 4 * 4 * 8 = 128 and 2 * 2 * 4 = 16,
    // since depth halves as well, while array layers would not. DXT1 data for 16x16 is 4 * 4
    // blocks of 8 bytes, 128, though the RGBA texture itself takes 1024.
    const NormalizeCase cases[] = {
        {"1x1 asking 5 mips gets 1", Desc(TextureType::Texture2D, PixelFormat::RGBA8888, 1, 1, 1, 1, 5), false,
         false, true, 1, 1, 1, 4, 0},
        {"1x1 generated from 0 mips", Desc(TextureType::Texture2D, PixelFormat::RGBA8888, 1, 1, 1, 1, 0), false,
         true, true, 1, 1, 1, 4, 0, true},
        {"256x256 generated: 9 mips, data is mip 0",
         Desc(TextureType::Texture2D, PixelFormat::RGBA8888, 256, 256, 1, 1, 1), true, true, true, 9, 1, 1,
         4ull * (65536 + 16384 + 4096 + 1024 + 256 + 64 + 16 + 4 + 1), 262144, true},
        {"generation with 3 asked keeps 3, no transfer bits",
         Desc(TextureType::Texture2D, PixelFormat::RGBA8888, 256, 256, 1, 1, 3), true, true, true, 3, 1, 1,
         4ull * (65536 + 16384 + 4096), 4ull * (65536 + 16384 + 4096)},
        {"cube 64x32 refused", Desc(TextureType::TextureCube, PixelFormat::RGBA8888, 64, 32, 1, 6), false, false,
         false},
        {"cube array of 12 layers", Desc(TextureType::TextureCubeArray, PixelFormat::RGBA8888, 8, 8, 1, 12), false,
         false, true, 1, 1, 12, 8 * 8 * 4 * 12, 0},
        {"cube of 8 layers refused", Desc(TextureType::TextureCube, PixelFormat::RGBA8888, 8, 8, 1, 8), false,
         false, false},
        {"2D forces depth and layers to 1", Desc(TextureType::Texture2D, PixelFormat::RGBA8888, 4, 4, 4, 3), false,
         false, true, 1, 1, 1, 64, 0},
        {"1D array forces height 1", Desc(TextureType::Texture1DArray, PixelFormat::A8, 16, 9, 1, 4), false, false,
         true, 1, 1, 4, 64, 0},
        {"3D keeps depth", Desc(TextureType::Texture3D, PixelFormat::A8, 4, 4, 8, 5, 2), false, false, true, 2, 8,
         1, 128 + 16, 0},
        {"zero width refused", Desc(TextureType::Texture2D, PixelFormat::A8, 0, 4), false, false, false},
        {"zero layers refused", Desc(TextureType::Texture2D, PixelFormat::A8, 4, 4, 1, 0), false, false, false},
        {"type 0 refused", Desc(TextureType::Unknown, PixelFormat::A8, 4, 4), false, false, false},
        {"type 8 refused", Desc(TextureType(8), PixelFormat::A8, 4, 4), false, false, false},
        {"unknown format refused", Desc(TextureType::Texture2D, PixelFormat::Unknown, 4, 4), false, false, false},
        {"DXT1 data into RGBA texture", Desc(TextureType::Texture2D, PixelFormat::RGBA8888, 16, 16), true, false,
         true, 1, 1, 1, 1024, 128},
        // 2^31 x 2^31 RGBA32f texels times 2048 layers does not fit in 64 bits.
        {"overflowing array refused",
         Desc(TextureType::Texture2DArray, PixelFormat::RGBA32f, 0x80000000u, 0x80000000u, 1, 2048), false, false,
         false},
    };
    for (const NormalizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The data format hangs on the label: only a case whose text begins with "DXT1" gets data
        // in a format other than its texture's, so renaming that case changes what it tests.
        const PixelFormat dataFormat =
            std::string_view(c.what).starts_with("DXT1") ? PixelFormat::DXT1 : c.desc.format;
        NormalizedTextureDescription n;
        ASSERT_EQ(TextureDescription::Normalize(c.desc, dataFormat, c.hasData, c.generate, &n), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(n.desc.mipLevels, c.mips);
        EXPECT_EQ(n.desc.depth, c.depth);
        EXPECT_EQ(n.desc.layers, c.layers);
        EXPECT_EQ(n.totalBytes, c.total);
        EXPECT_EQ(n.dataBytes, c.data);
        // Either of the two transfer bits is enough to count as set.
        EXPECT_EQ((n.desc.usageBits & (kTextureUsageTransferSrc | kTextureUsageTransferDst)) != 0, c.transferBits);
    }
}

TEST(TextureFootprintTest, ByteSizeOfChainsAndRefusals) {
    std::uint64_t bytes = 0;
    // 16x16 DXT1: 4x4, 2x2, 1x1, 1x1, 1x1 blocks of 8 bytes.
    ASSERT_TRUE(TextureDescription::ByteSize(Desc(TextureType::Texture2D, PixelFormat::DXT1, 16, 16, 1, 1, 5),
                                             &bytes));
    EXPECT_EQ(bytes, 8u * (16 + 4 + 1 + 1 + 1));
    ASSERT_TRUE(TextureDescription::ByteSize(Desc(TextureType::Texture2D, PixelFormat::A8, 4, 4, 1, 1, 0), &bytes));
    // A chain of zero levels is not an error here: the call succeeds with 0 bytes. Turning 0 into
    // a real level count is left to Normalize.
    EXPECT_EQ(bytes, 0u);
    // A 32-bit dimension can be halved into at most 32 levels, so 33 can never be a real chain.
    EXPECT_FALSE(TextureDescription::ByteSize(Desc(TextureType::Texture2D, PixelFormat::A8, 4, 4, 1, 1, 33), &bytes));
    EXPECT_FALSE(TextureDescription::ByteSize(Desc(TextureType::Texture2D, PixelFormat(47), 4, 4), &bytes));
    // About 2^96 texels of 16 bytes, far beyond 64 bits, so the product has to be checked while it
    // is built up and not afterwards.
    EXPECT_FALSE(TextureDescription::ByteSize(
        Desc(TextureType::Texture3D, PixelFormat::RGBA32f, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), &bytes));
    // The sum overflowing on a later level is refused too.
    EXPECT_FALSE(TextureDescription::ByteSize(
        Desc(TextureType::Texture2DArray, PixelFormat::A8, 0x80000000u, 0x40000000u, 1, 7, 2), &bytes));
    ASSERT_TRUE(TextureDescription::ByteSize(
        Desc(TextureType::Texture2DArray, PixelFormat::A8, 0x80000000u, 0x40000000u, 1, 7, 1), &bytes));
    EXPECT_EQ(bytes, 7ull << 61);
}

TEST(TextureFootprintTest, RegionUploadSizeTable) {
    struct Case {
        const char* what;
        TextureDesc desc;
        // Given as x0, x1, y0, y1, z0, z1 with exclusive ends.
        TextureUploadRegion region;
        std::uint32_t first, count;
        PixelFormat data;
        bool ok;
        std::uint64_t bytes = 0;
    };
    const TextureDesc rgba100 = Desc(TextureType::Texture2D, PixelFormat::RGBA8888, 100, 100, 1, 1, 7);
    // In the first case x runs from 90 to 120 but the level ends at 100, leaving 10 texels of 4
    // bytes, 40. Two levels give 4 * (10000 + 2500) = 50000. With 7 levels the last index is 6, so
    // starting at 7 fails, and so does 5 plus 3. The DXT1 range 1 to 6 widens to whole blocks, 0
    // to 8, which is 2 * 2 blocks of 8 bytes, 32.
    const Case cases[] = {
        {"clamped at the level edge", rgba100, {90, 120, 0, 1, 0, 1}, 0, 1, PixelFormat::RGBA8888, true, 40},
        {"two levels halve the range", rgba100, {0, 100, 0, 100, 0, 1}, 0, 2, PixelFormat::RGBA8888, true,
         4u * (100 * 100 + 50 * 50)},
        {"mip count 33 refused", Desc(TextureType::Texture2D, PixelFormat::RGBA8888, 4, 4, 1, 1, 33),
         {0, 4, 0, 4, 0, 1}, 0, 1, PixelFormat::RGBA8888, false},
        {"first mip beyond chain", rgba100, {0, 1, 0, 1, 0, 1}, 7, 1, PixelFormat::RGBA8888, false},
        {"too many mips", rgba100, {0, 1, 0, 1, 0, 1}, 5, 3, PixelFormat::RGBA8888, false},
        {"zero mips", rgba100, {0, 1, 0, 1, 0, 1}, 0, 0, PixelFormat::RGBA8888, false},
        {"inverted range", rgba100, {50, 10, 0, 1, 0, 1}, 0, 1, PixelFormat::RGBA8888, false},
        {"start outside the level", rgba100, {100, 110, 0, 1, 0, 1}, 0, 1, PixelFormat::RGBA8888, false},
        {"array layers from z", Desc(TextureType::Texture2DArray, PixelFormat::A8, 8, 8, 1, 6),
         {0, 8, 0, 8, 2, 5}, 0, 1, PixelFormat::A8, true, 8 * 8 * 3},
        {"1D array layers from y", Desc(TextureType::Texture1DArray, PixelFormat::A8, 8, 1, 1, 6),
         {0, 8, 1, 4, 0, 1}, 0, 1, PixelFormat::A8, true, 8 * 3},
        {"zero layers sum to nothing", Desc(TextureType::Texture2DArray, PixelFormat::A8, 8, 8, 1, 6),
         {0, 8, 0, 8, 2, 2}, 0, 1, PixelFormat::A8, false},
        {"block rows rounded out", Desc(TextureType::Texture2D, PixelFormat::DXT1, 16, 16, 1, 1, 1),
         {1, 6, 1, 6, 0, 1}, 0, 1, PixelFormat::DXT1, true, 8 * 2 * 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint64_t bytes = 0;
        ASSERT_EQ(TextureDescription::RegionUploadSize(c.desc, c.region, c.first, c.count, c.data, &bytes), c.ok);
        // The size means something only after success, so refused cases do not look at it.
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

// Builds one region by hand. x0 is not a parameter and keeps its default, as all regions here span
// full rows; bytes is independent of the extents so that a test can make them disagree.
UploadChunk Chunk(std::uint64_t offset, std::uint32_t mip, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1,
                  std::uint32_t z0, std::uint32_t z1, std::size_t bytes) {
    UploadChunk c;
    c.dataOffset = offset;
    c.mipLevel = mip;
    c.x1 = x1;
    c.y0 = y0;
    c.y1 = y1;
    c.z0 = z0;
    c.z1 = z1;
    c.data.resize(bytes);
    return c;
}

// CheckTextureRegionLayout moves cursor past the regions it has matched and can succeed with some
// left over. A list is complete only if the cursor also reached its end, so both conditions are
// needed.
bool Check(const TextureDesc& desc, PixelFormat data, bool generate, const std::vector<UploadChunk>& regions) {
    std::size_t cursor = 0;
    const bool ok = CheckTextureRegionLayout({desc, data, generate, regions}, cursor);
    return ok && cursor == regions.size();
}

TEST(TextureRegionLayoutTest, AcceptedLayouts) {
    constexpr std::size_t M = 4194304;
    const TextureDesc big = Desc(TextureType::Texture2D, PixelFormat::RGBA8888, 2048, 2048);
    // 2048 texels of 4 bytes make a row of 8192 bytes, so 512 rows fill a piece of M bytes exactly
    // and the level takes four pieces.
    std::vector<UploadChunk> four;
    for (std::uint32_t i = 0; i < 4; ++i)
        four.push_back(Chunk(i * M, 0, 2048, i * 512, (i + 1) * 512, 0, 1, M));
    EXPECT_TRUE(Check(big, PixelFormat::RGBA8888, false, four));

    // A second level: one more region of 1024 rows, scaled to level-0 rows.
    TextureDesc twoLevels = big;
    twoLevels.mipLevels = 2;
    std::vector<UploadChunk> five = four;
    // Level 1 is 1024 * 1024 * 4 = 4194304 bytes, again one full piece. Its offset carries on
    // after the four pieces of level 0, and its extents are still written as 2048 by 2048.
    five.push_back(Chunk(4 * M, 1, 2048, 0, 2048, 0, 1, M));
    EXPECT_TRUE(Check(twoLevels, PixelFormat::RGBA8888, false, five));
    // x1 set to the level's own width above level 0 is refused.
    five.back().x1 = 1024;
    EXPECT_FALSE(Check(twoLevels, PixelFormat::RGBA8888, false, five));

    // Each layer is a region of its own, 16 * 16 * 4 = 1024 bytes, and z picks the layer.
    std::vector<UploadChunk> layers;
    for (std::uint32_t s = 0; s < 3; ++s)
        layers.push_back(Chunk(s * 1024, 0, 16, 0, 16, s, s + 1, 1024));
    EXPECT_TRUE(Check(Desc(TextureType::Texture2DArray, PixelFormat::RGBA8888, 16, 16, 1, 3), PixelFormat::RGBA8888,
                      false, layers));

    // In a 1D array y picks the layer, so each region is one row of 8 * 4 = 32 bytes.
    std::vector<UploadChunk> rows;
    for (std::uint32_t s = 0; s < 4; ++s)
        rows.push_back(Chunk(s * 32, 0, 8, s, s + 1, 0, 1, 32));
    EXPECT_TRUE(Check(Desc(TextureType::Texture1DArray, PixelFormat::RGBA8888, 8, 1, 1, 4), PixelFormat::RGBA8888,
                      false, rows));

    // 8x8 DXT1 with its 2x2 and 1x1 levels counted as one block each.
    const std::vector<UploadChunk> bc = {Chunk(0, 0, 8, 0, 8, 0, 1, 32), Chunk(32, 1, 8, 0, 8, 0, 1, 8),
                                         Chunk(40, 2, 8, 0, 8, 0, 1, 8), Chunk(48, 3, 8, 0, 8, 0, 1, 8)};
    EXPECT_TRUE(Check(Desc(TextureType::Texture2D, PixelFormat::DXT1, 8, 8, 1, 1, 4), PixelFormat::DXT1, false, bc));

    // Generated mips with one level asked: only level 0 is given.
    const std::vector<UploadChunk> level0 = {Chunk(0, 0, 16, 0, 16, 0, 1, 1024)};
    EXPECT_TRUE(Check(Desc(TextureType::Texture2D, PixelFormat::RGBA8888, 16, 16), PixelFormat::RGBA8888, true,
                      level0));
    std::vector<UploadChunk> withLevel1 = level0;
    // The data for level 1 is well formed in itself, 8 * 8 * 4 = 256 bytes, but that level is to
    // be generated, so no region may be given for it.
    withLevel1.push_back(Chunk(1024, 1, 16, 0, 16, 0, 1, 256));
    EXPECT_FALSE(Check(Desc(TextureType::Texture2D, PixelFormat::RGBA8888, 16, 16), PixelFormat::RGBA8888, true,
                       withLevel1));

    // 3D: slices of each level, z in level-0 coordinates.
    std::vector<UploadChunk> vol;
    for (std::uint32_t s = 0; s < 4; ++s)
        vol.push_back(Chunk(s * 16, 0, 4, 0, 4, s, s + 1, 16));
    // Level 1 is 2x2x2, so it has two slices of 4 bytes after the 64 bytes of level 0. Each stands
    // for two slices of level 0, hence z 0 to 2 and then 2 to 4.
    for (std::uint32_t s = 0; s < 2; ++s)
        vol.push_back(Chunk(64 + s * 4, 1, 4, 0, 4, s * 2, s * 2 + 2, 4));
    EXPECT_TRUE(Check(Desc(TextureType::Texture3D, PixelFormat::A8, 4, 4, 4, 1, 2), PixelFormat::A8, false, vol));
}

TEST(TextureRegionLayoutTest, RefusedLayouts) {
    constexpr std::size_t M = 4194304;
    const TextureDesc big = Desc(TextureType::Texture2D, PixelFormat::RGBA8888, 2048, 2048);
    std::vector<UploadChunk> four;
    for (std::uint32_t i = 0; i < 4; ++i)
        four.push_back(Chunk(i * M, 0, 2048, i * 512, (i + 1) * 512, 0, 1, M));

    auto swapped = four;
    // Each region keeps its own offset and rows, so the list still covers all the data; the order
    // alone is wrong.
    std::swap(swapped[1], swapped[2]);
    EXPECT_FALSE(Check(big, PixelFormat::RGBA8888, false, swapped));

    // Eight pieces of 256 rows also cover everything without a gap, but the layout is fixed: a
    // piece must take as many rows as the limit allows, here 512.
    std::vector<UploadChunk> halves; // split at other row counts
    for (std::uint32_t i = 0; i < 8; ++i)
        halves.push_back(Chunk(i * M / 2, 0, 2048, i * 256, (i + 1) * 256, 0, 1, M / 2));
    EXPECT_FALSE(Check(big, PixelFormat::RGBA8888, false, halves));

    auto missing = four;
    missing.pop_back();
    EXPECT_FALSE(Check(big, PixelFormat::RGBA8888, false, missing));

    auto extra = four;
    extra.push_back(Chunk(4 * M, 0, 2048, 0, 1, 0, 1, 1));
    std::size_t cursor = 0;
    EXPECT_TRUE(CheckTextureRegionLayout({big, PixelFormat::RGBA8888, false, extra}, cursor));
    EXPECT_EQ(cursor, 4u); // the caller sees a region left over
    EXPECT_FALSE(Check(big, PixelFormat::RGBA8888, false, extra));

    auto shortData = four;
    // The extents still describe 512 full rows, so a piece that is one byte short no longer
    // matches them.
    shortData[3].data.resize(M - 1);
    EXPECT_FALSE(Check(big, PixelFormat::RGBA8888, false, shortData));

    // 6 texels is above the block width and not a multiple of it.
    EXPECT_FALSE(Check(Desc(TextureType::Texture2D, PixelFormat::DXT1, 6, 8), PixelFormat::DXT1, false,
                       {Chunk(0, 0, 6, 0, 8, 0, 1, 16)}));
    // A row above the piece limit can never be uploaded in pieces.
    EXPECT_FALSE(Check(Desc(TextureType::Texture1D, PixelFormat::RGBA32f, 16384 * 32, 1), PixelFormat::RGBA32f, false,
                       {Chunk(0, 0, 16384 * 32, 0, 1, 0, 1, M)}));
    // An empty list cannot stand for "no data" here: level 0 still needs its regions.
    EXPECT_FALSE(Check(big, PixelFormat::RGBA8888, false, {}));
}

TEST(TextureRegionLayoutTest, SplitDataRoundTrips) {
    struct Case {
        const char* what;
        TextureDesc desc;
        PixelFormat data;
        bool generate;
        std::size_t regions;
    };
    // The expected counts follow from one region per face or slice and level, with more only where
    // a level is above the piece limit. 2048^2 needs 4 + 1. The cube asking for 0 levels yields 6
    // regions, one level for each face, while 7 levels give 6 * 7 = 42. The volume has 8, 4 and 2
    // slices in its three levels, 14 in all.
    const Case cases[] = {
        {"2048^2 two levels", Desc(TextureType::Texture2D, PixelFormat::RGBA8888, 2048, 2048, 1, 1, 2),
         PixelFormat::RGBA8888, false, 5},
        {"cube with a full chain of DXT5", Desc(TextureType::TextureCube, PixelFormat::DXT5, 64, 64, 1, 6, 0),
         PixelFormat::DXT5, false, 6},
        {"cube DXT5 with 7 levels", Desc(TextureType::TextureCube, PixelFormat::DXT5, 64, 64, 1, 6, 7),
         PixelFormat::DXT5, false, 42},
        {"3D three levels", Desc(TextureType::Texture3D, PixelFormat::RGBA16f, 32, 32, 8, 1, 3), PixelFormat::RGBA16f,
         false, 8 + 4 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NormalizedTextureDescription n;
        // Normalize comes first because its dataBytes is the exact length that SplitTextureData
        // demands; both get the same description as it was asked for.
        ASSERT_TRUE(TextureDescription::Normalize(c.desc, c.data, true, c.generate, &n));
        std::vector<std::uint8_t> bytes(n.dataBytes);
        // The counter is a byte and wraps after 255, so the buffer repeats 0 to 255.
        std::iota(bytes.begin(), bytes.end(), std::uint8_t(0));
        const std::vector<UploadChunk> chunks = SplitTextureData(c.desc, c.data, c.generate, bytes);
        ASSERT_EQ(chunks.size(), c.regions);
        // Ties the two sides together: a change to how data is cut must be matched in the layout
        // check, or the splitter's own output would be refused.
        EXPECT_TRUE(Check(c.desc, c.data, c.generate, chunks));
        std::vector<std::uint8_t> joined;
        for (const UploadChunk& k : chunks) {
            EXPECT_LE(k.data.size(), kUploadChunkLimit);
            // Each piece must start where the joined bytes end so far, which rules out gaps,
            // overlaps and pieces out of order.
            EXPECT_EQ(k.dataOffset, joined.size());
            joined.insert(joined.end(), k.data.begin(), k.data.end());
        }
        EXPECT_EQ(joined, bytes);
        // Data one byte short or long is not cut at all.
        bytes.pop_back();
        // An empty result is the splitter's refusal. The same buffer is used at dataBytes - 1 and
        // then at dataBytes + 1, so the length has to match exactly.
        EXPECT_TRUE(SplitTextureData(c.desc, c.data, c.generate, bytes).empty());
        bytes.resize(n.dataBytes + 1);
        EXPECT_TRUE(SplitTextureData(c.desc, c.data, c.generate, bytes).empty());
    }
}

} // namespace
} // namespace yq::render
