#include "Core/Image/Image.h"
#include "Core/Image/ImageTestSupport.h"
#include "Core/Image/PixelTransform.h"

#include <gtest/gtest.h>

#include <cstring>

namespace yq {
namespace {

using F = PixelFormat;
using imagetest::LogLines;

Image MipChain(F format, std::initializer_list<uint32_t> sides, uint32_t bytesPerPixel) {
    Image img;
    img.format = format;
    uint64_t total = 0;
    for (uint32_t s : sides)
        total += uint64_t(s) * s * bytesPerPixel;
    img.data.resize(total);
    for (size_t i = 0; i < img.data.size(); ++i)
        img.data[i] = uint8_t(i * 7);
    uint8_t* p = img.data.data();
    for (uint32_t s : sides) {
        img.mips.push_back({s, s, 1, p, s * s * bytesPerPixel});
        p += s * s * bytesPerPixel;
    }
    return img;
}

TEST(ImageConvert, LevelsAreConvertedIntoOneNewBuffer) {
    Image img(ImageSize{4, 2}, F::RGB888);
    ASSERT_EQ(img.mips.size(), 1u);
    for (uint32_t i = 0; i < 24; ++i)
        img.mips[0].data[i] = uint8_t(i);
    ASSERT_TRUE(img.ConvertOrCopyImageFormat(F::RGBA8888));
    EXPECT_EQ(img.format, F::RGBA8888);
    ASSERT_EQ(img.mips[0].size, 32u);
    EXPECT_EQ(img.mips[0].data, img.data.data());
    EXPECT_EQ(img.mips[0].data[4], 3);
    EXPECT_EQ(img.mips[0].data[7], 255);

    Image chain = MipChain(F::RGB888, {8, 4, 2}, 3);
    ASSERT_TRUE(chain.EnsurePixelFormat(F::RGBA8888));
    ASSERT_EQ(chain.mips.size(), 3u);
    EXPECT_EQ(chain.data.size(), 256u + 64 + 16);
    EXPECT_EQ(chain.mips[1].data, chain.data.data() + 256);
    EXPECT_EQ(chain.mips[2].data, chain.data.data() + 320);
    EXPECT_EQ(chain.mips[2].size, 16u);

    Image none;
    none.format = F::RGB888;
    EXPECT_TRUE(none.ConvertOrCopyImageFormat(F::RGB565));
    EXPECT_EQ(none.format, F::RGB565);
    EXPECT_TRUE(none.data.empty());
}

TEST(ImageConvert, MissingConverterLogsAndKeepsTheImage) {
    Image img = MipChain(F::RGB565, {4, 2}, 2);
    const std::vector<uint8_t> before = img.data;
    const uint8_t* level0 = img.mips[0].data;
    LogLines log;
    EXPECT_FALSE(img.ConvertOrCopyImageFormat(F::RGB888));
    EXPECT_TRUE(log.Has("Failed to convert image format of mip map #0"));
    EXPECT_EQ(img.format, F::RGB565);
    EXPECT_EQ(img.data, before);
    EXPECT_EQ(img.mips[0].data, level0);
}

TEST(ImageConvert, DXT1LevelsAreSizedByBlocks) {
    Image img(ImageSize{8, 8}, F::RGBA8888);
    for (uint32_t i = 0; i < 64; ++i)
        std::memcpy(img.mips[0].data + 4 * i, "\x10\x80\xF0\xFF", 4);
    ASSERT_TRUE(img.ConvertOrCopyImageFormat(F::DXT1_with_ALPHA));
    EXPECT_EQ(img.mips[0].size, 32u); // four blocks of eight bytes
    ASSERT_TRUE(img.ConvertOrCopyImageFormat(F::RGBA8888));
    ASSERT_EQ(img.mips[0].size, 256u);
    for (uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(img.mips[0].data[4 * i + 3], 255);

    // A level that is not whole blocks cannot go through the block codec.
    // A chain whose last level is not whole blocks fails at that level.
    Image chain = MipChain(F::RGBA8888, {8, 4, 2}, 4);
    LogLines log;
    EXPECT_FALSE(chain.ConvertOrCopyImageFormat(F::DXT1_with_ALPHA));
    EXPECT_TRUE(log.Has("Failed to convert image format of mip map #2"));
    EXPECT_EQ(chain.format, F::RGBA8888);
    Image odd(ImageSize{6, 4}, F::RGBA8888);
    EXPECT_FALSE(odd.ConvertOrCopyImageFormat(F::DXT1_with_ALPHA));
    EXPECT_EQ(odd.format, F::RGBA8888);
}

TEST(ImageConvert, EnsurePixelFormatKeepsBuffersWhenTheFormatMatches) {
    Image img(ImageSize{2, 2}, F::RGBA8888);
    const uint8_t* before = img.data.data();
    EXPECT_TRUE(img.EnsurePixelFormat(F::RGBA8888));
    EXPECT_EQ(img.data.data(), before);
    EXPECT_TRUE(img.ConvertOrCopyImageFormat(F::RGBA8888)); // the copying pass makes a new buffer
    EXPECT_EQ(img.format, F::RGBA8888);
    EXPECT_TRUE(img.EnsurePixelFormat(F::RGB888));
    EXPECT_EQ(img.format, F::RGB888);
    EXPECT_FALSE(img.EnsurePixelFormat(F::Depth16));
    EXPECT_EQ(img.format, F::RGB888);
}

TEST(ImageConvert, CreateTransformedResamplesLevelZero) {
    Image img(ImageSize{2, 1}, F::A8);
    img.mips[0].data[0] = 10;
    img.mips[0].data[1] = 13;
    const TMatrix3<float> scale(2, 0, 0, 0, 2, 0, 0, 0, 1);
    Image out;
    img.CreateTransformed(out, scale, PixelAddressMode::Clamp, PixelFilter::Bilinear, 4, 2);
    ASSERT_EQ(out.mips.size(), 1u);
    EXPECT_EQ(out.format, F::A8);
    EXPECT_EQ(out.mips[0].data[0], 10);
    EXPECT_EQ(out.mips[0].data[1], 11);
    EXPECT_EQ(out.mips[0].data[2], 13);
}

} // namespace
} // namespace yq
