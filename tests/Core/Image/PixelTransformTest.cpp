/*
 * Checks the 2D pixel transform and the sampler that reads its source pixels. The matrix maps
 * source to destination, so a destination pixel is traced back through the inverse, and the
 * resulting position may fall between pixels or outside the picture. The address mode decides what
 * an outside position reads, and the filter decides whether one pixel or a weighted mix is taken.
 * The first tests go through TransformPixels2D on tiny pictures with results worked out by hand,
 * while the last one calls the sampler directly to reach coordinates that a transform would rarely
 * give.
 */
#include "Core/Image/PixelTransform.h"

#include <gtest/gtest.h>

#include <vector>

namespace yq {
namespace {

using F = PixelFormat;
using M = PixelAddressMode;
using pixeltransform::PixelSampler;

// The tests rely on a default-constructed matrix being the identity.
const TMatrix3<float> kIdentity;

// A one-byte-per-pixel picture (UInt8) with values 10 * x + y + 1.
std::vector<uint8_t> Ramp(int w, int h) {
    // No value is 0, so a 0 in a result can come only from the border. The values must fit a byte,
    // which limits the size: Ramp(3, 2) holds 1, 11, 21 and then 2, 12, 22.
    std::vector<uint8_t> p(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * w + x] = uint8_t(10 * x + y + 1);
    return p;
}

std::vector<uint8_t> Transform(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh, const TMatrix3<float>& m,
                         M mode, PixelFilter filter, F format = F::UInt8, int bytes = 1) {
    // Rows are packed without gaps on both sides, and the filler exposes destination pixels that
    // were never written.
    std::vector<uint8_t> dst(size_t(dw) * dh * bytes, 0xCD);
    EXPECT_TRUE(TransformPixels2D(dst.data(), dw, dh, uint64_t(dw) * bytes, src.data(), sw, sh,
                                  uint64_t(sw) * bytes, format, m, mode, filter));
    return dst;
}

TEST(PixelTransform, IdentityNearestInEveryAddressMode) {
    const auto src = Ramp(3, 2);
    // Destination 5 x 3: columns 3 and 4 and row 2 lie outside the source.
    struct Case {
        M mode;
        std::vector<uint8_t> want;
    };
    // Mirror repeats the edge pixel before turning back: columns 3 and 4 read columns 2 and 1,
    // giving 21, 11. In row 2, Mirror reads row 1 again while Repeat wraps to row 0.
    const std::vector<Case> cases = {
        {M::Border, {1, 11, 21, 0, 0, 2, 12, 22, 0, 0, 0, 0, 0, 0, 0}},
        {M::Clamp, {1, 11, 21, 21, 21, 2, 12, 22, 22, 22, 2, 12, 22, 22, 22}},
        {M::Repeat, {1, 11, 21, 1, 11, 2, 12, 22, 2, 12, 1, 11, 21, 1, 11}},
        {M::Mirror, {1, 11, 21, 21, 11, 2, 12, 22, 22, 12, 2, 12, 22, 22, 12}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Transform(src, 3, 2, 5, 3, kIdentity, c.mode, PixelFilter::Nearest), c.want) << int(c.mode);
}

TEST(PixelTransform, TranslationReadsPastTheRightEdgeByMode) {
    const auto src = Ramp(3, 1);
    // The translation sits in the last three values. Moving the picture by -1 makes destination x
    // read source x + 1, so the last pixel asks for column 3, one past the edge.
    const TMatrix3<float> shift(1, 0, 0, 0, 1, 0, -1, 0, 1);
    EXPECT_EQ(Transform(src, 3, 1, 3, 1, shift, M::Border, PixelFilter::Nearest), (std::vector<uint8_t>{11, 21, 0}));
    EXPECT_EQ(Transform(src, 3, 1, 3, 1, shift, M::Clamp, PixelFilter::Nearest), (std::vector<uint8_t>{11, 21, 21}));
    EXPECT_EQ(Transform(src, 3, 1, 3, 1, shift, M::Mirror, PixelFilter::Nearest), (std::vector<uint8_t>{11, 21, 21}));
    EXPECT_EQ(Transform(src, 3, 1, 3, 1, shift, M::Repeat, PixelFilter::Nearest), (std::vector<uint8_t>{11, 21, 1}));
}

TEST(PixelTransform, ScaleByTwoNearestAndBilinear) {
    // Destination x reads source x / 2 with no half-pixel offset: 0 and 0.5 fall in column 0, 1
    // and 1.5 in column 1.
    const TMatrix3<float> scale(2, 0, 0, 0, 2, 0, 0, 0, 1);
    const std::vector<uint8_t> src = {0, 255, 10, 13};
    EXPECT_EQ(Transform(src, 2, 2, 4, 4, scale, M::Clamp, PixelFilter::Nearest),
              (std::vector<uint8_t>{0, 0, 255, 255, 0, 0, 255, 255, 10, 10, 13, 13, 10, 10, 13, 13}));
    // With 3 x 3 outputs, index 1 reads source x = 0.5, and index 7 (row 2, column 1) reads the
    // point (0.5, 1).
    const auto bl = Transform(src, 2, 2, 3, 3, scale, M::Clamp, PixelFilter::Bilinear);
    EXPECT_EQ(bl[0], 0);
    EXPECT_EQ(bl[1], 127); // 127.5 truncated
    EXPECT_EQ(bl[2], 255);
    EXPECT_EQ(bl[7], 11); // halfway between 10 and 13, truncated
}

TEST(PixelTransform, BilinearChannelsPerFormat) {
    // Only x is stretched, so the second output pixel lies exactly halfway between the two source
    // pixels.
    const TMatrix3<float> scale(2, 0, 0, 0, 1, 0, 0, 0, 1);
    // RGB565: red 31 next to red 0 gives 15 in the 5-bit field.
    const std::vector<uint8_t> rgb565 = {0x00, 0xF8, 0x00, 0x00};
    // The mix is done on the 5-bit field itself: 31 / 2 = 15.5 is truncated to 15.
    auto out = Transform(rgb565, 2, 1, 2, 1, scale, M::Clamp, PixelFilter::Bilinear, F::RGB565, 2);
    EXPECT_EQ(uint16_t(out[2] | out[3] << 8), 15 << 11);
    // RGBA5551: the alpha bit survives only where no transparent neighbour weighs in.
    const std::vector<uint8_t> rgba5551 = {0x01, 0xF8, 0x00, 0xF8};
    out = Transform(rgba5551, 2, 1, 2, 1, scale, M::Clamp, PixelFilter::Bilinear, F::RGBA5551, 2);
    EXPECT_EQ(out[0] & 1, 1);
    // Alpha 1 mixed half and half with alpha 0 is 0.5, which truncates to 0.
    EXPECT_EQ(out[2] & 1, 0);
    // BGRA8888 keeps its byte order; border neighbours fade colour and alpha alike.
    const std::vector<uint8_t> bgra = {200, 100, 50, 255};
    const TMatrix3<float> half(1, 0, 0, 0, 1, 0, 0.5f, 0, 1);
    // The shift of 0.5 makes the pixel read x = -0.5, half border and half source, so 200 becomes
    // 100 and 255 becomes 127.
    out = Transform(bgra, 1, 1, 1, 1, half, M::Border, PixelFilter::Bilinear, F::BGRA8888, 4);
    EXPECT_EQ(out, (std::vector<uint8_t>{100, 50, 25, 127}));
    // Floats pass through exactly under Nearest, NaN included.
    const float fsrc[2] = {std::numeric_limits<float>::quiet_NaN(), 1.5f};
    std::vector<uint8_t> fbytes(8);
    std::memcpy(fbytes.data(), fsrc, 8);
    out = Transform(fbytes, 2, 1, 2, 1, kIdentity, M::Clamp, PixelFilter::Nearest, F::R32f, 4);
    // Compared as bytes because a NaN never equals itself as a float.
    EXPECT_EQ(out, fbytes);
}

TEST(PixelTransform, SingularMatrixAndEmptyAndUnsupportedJobs) {
    const auto src = Ramp(2, 2);
    const TMatrix3<float> singular(0, 0, 0, 0, 0, 0, 0, 0, 0);
    // A matrix without an inverse is not an error: the call still succeeds, and Border fills the
    // output with 0.
    EXPECT_EQ(Transform(src, 2, 2, 2, 2, singular, M::Border, PixelFilter::Nearest), (std::vector<uint8_t>(4, 0)));
    // Every mode stays inside the source for the coordinate a NaN turns into.
    for (M mode : {M::Clamp, M::Repeat, M::Mirror})
        for (PixelFilter f : {PixelFilter::Nearest, PixelFilter::Bilinear})
            Transform(src, 2, 2, 2, 2, singular, mode, f);

    std::vector<uint8_t> dst(4, 0xCD);
    // An empty destination counts as done: the result is true and the buffer keeps its filler.
    EXPECT_TRUE(TransformPixels2D(dst.data(), 0, 2, 2, src.data(), 2, 2, 2, F::UInt8, kIdentity, M::Clamp,
                                  PixelFilter::Nearest));
    EXPECT_TRUE(TransformPixels2D(dst.data(), 2, 0, 2, src.data(), 2, 2, 2, F::UInt8, kIdentity, M::Repeat,
                                  PixelFilter::Bilinear));
    EXPECT_EQ(dst, std::vector<uint8_t>(4, 0xCD));

    struct Bad {
        F format;
        uint32_t mode;
        uint8_t filter;
        int srcW;
    };
    // The first three rows have formats the transform does not handle, the next two a mode and a
    // filter that do not exist. The last has an empty source, which fails although an empty
    // destination succeeds.
    for (const Bad& b : {Bad{F::Depth16, 0, 0, 2}, Bad{F::DXT1, 1, 1, 2}, Bad{F::RGBA16f, 1, 0, 2},
                         Bad{F::UInt8, 4, 0, 2}, Bad{F::UInt8, 1, 2, 2}, Bad{F::UInt8, 2, 0, 0}}) {
        EXPECT_FALSE(TransformPixels2D(dst.data(), 2, 2, 2, src.data(), b.srcW, 2, 2, b.format, kIdentity,
                                       PixelAddressMode(b.mode), PixelFilter(b.filter)));
        // A refused job must be turned down before its first write.
        EXPECT_EQ(dst, std::vector<uint8_t>(4, 0xCD));
    }
}

TEST(PixelSamplerTest, AddressModesAndMissingChannels) {
    const std::vector<uint8_t> row = {1, 2, 3, 4};
    const PixelSampler<pixeltransform::PixelA8, M::Mirror> mirror(row.data(), 4, 1, 4);
    const PixelSampler<pixeltransform::PixelA8, M::Repeat> repeat(row.data(), 4, 1, 4);
    struct Case {
        int x, mirrored, repeated;
    };
    // For width 4, Mirror repeats every 8 columns as 0 1 2 3 3 2 1 0, so -9 lands on position 7
    // and reads column 0. Repeat has a period of 4, so -9 reads column 3. INT32_MIN is included
    // because it cannot be negated in an int.
    for (const Case& c : {Case{-2, 1, 2}, {-1, 0, 3}, {0, 0, 0}, {3, 3, 3}, {4, 3, 0}, {5, 2, 1}, {8, 0, 0},
                          {-9, 0, 3}, {INT32_MIN, 0, 0}}) {
        // With one byte per pixel, the pointer difference is the column that was read.
        EXPECT_EQ(mirror.PixelAt(c.x, 0) - row.data(), c.mirrored) << c.x;
        EXPECT_EQ(repeat.PixelAt(c.x, 0) - row.data(), c.repeated) << c.x;
    }
    // In a picture one pixel wide, every column must fold back to the only one there is.
    const PixelSampler<pixeltransform::PixelA8, M::Mirror> thin(row.data(), 1, 1, 1);
    EXPECT_EQ(thin.PixelAt(7, 0), row.data());

    const std::vector<uint8_t> rgb = {200, 10, 20};
    const PixelSampler<pixeltransform::PixelRGB888, M::Border> border(rgb.data(), 1, 1, 3);
    uint8_t c[4];
    border.SampleBilinear(-0.5f, 0.0f, c);
    EXPECT_EQ(c[0], 100);
    border.SampleBilinear(0.0f, 0.0f, c);
    // A format without alpha reports a full one for pixels inside the picture.
    EXPECT_EQ(c[3], 255);
    const std::vector<uint8_t> rgb16(6, 0);
    const PixelSampler<pixeltransform::PixelRGB16U, M::Clamp> clamp16(rgb16.data(), 1, 1, 6);
    uint16_t c16[4];
    clamp16.SampleBilinear(0.5f, 0.5f, c16);
    // The source is all zeros, so the 65535 must be the filled-in alpha, at the full value of a
    // 16-bit channel.
    EXPECT_EQ(c16[3], 65535);
}

} // namespace
} // namespace yq
