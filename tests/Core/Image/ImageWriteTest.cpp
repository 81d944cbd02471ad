// JPEG and PNG writing: fitting, row order, refusals.

#include "Core/Image/Image.h"
#include "Core/Image/ImageTestSupport.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <stb/stb_image.h>

#include <thread>

using namespace yq;
using imagetest::LogLines;

TEST(ImageWrite, FittingIntoBounds) {
    struct Case {
        uint32_t w, h;
        int mw, mh;
        uint32_t ew, eh;
    };
    for (const Case& c : {Case{1920, 1080, 256, 256, 256, 144}, Case{1920, 1080, 0, 144, 256, 144},
                          Case{1920, 1080, 4000, 4000, 1920, 1080}, Case{1000, 1, 10, 10, 10, 1},
                          Case{1920, 1080, 0, 0, 1920, 1080}, Case{1920, 1080, -5, 0, 1920, 1080}}) {
        const ImageSize s = imagedetail::FitIntoBounds(c.w, c.h, c.mw, c.mh);
        EXPECT_EQ(s.width, c.ew) << c.w << "x" << c.h << " in " << c.mw << "x" << c.mh;
        EXPECT_EQ(s.height, c.eh) << c.w << "x" << c.h << " in " << c.mw << "x" << c.mh;
    }
}

TEST(ImageWrite, PngSignatureRowOrderAndFittedSize) {
    Image img({3, 2}, PixelFormat::RGB888);
    img.data[0] = 11; // first row in memory is the bottom row of the picture
    img.data[9] = 99; // last row in memory: the top
    std::vector<uint8_t> out = {0xEE};
    ASSERT_TRUE(img.SaveAsPNG(0, 0, out));
    ASSERT_GT(out.size(), 9u);
    EXPECT_EQ(out[0], 0xEE); // appended, not cleared
    const uint8_t sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_TRUE(std::equal(sig, sig + 8, out.begin() + 1));
    int w = 0, h = 0, c = 0;
    uint8_t* px = stbi_load_from_memory(out.data() + 1, int(out.size() - 1), &w, &h, &c, 0);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[0], 99);
    EXPECT_EQ(px[9], 11);
    stbi_image_free(px);

    Image big({400, 100}, PixelFormat::RGBA8888);
    std::vector<uint8_t> fitted;
    ASSERT_TRUE(big.SaveAsPNG(100, 100, fitted));
    ASSERT_TRUE(stbi_info_from_memory(fitted.data(), int(fitted.size()), &w, &h, &c));
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 25);
    EXPECT_EQ(c, 4);
}

TEST(ImageWrite, JpegQualityIsClamped) {
    Image img({16, 16}, PixelFormat::RGB888);
    for (size_t i = 0; i < img.data.size(); ++i)
        img.data[i] = uint8_t(i * 37);
    std::vector<uint8_t> q0, q1, q250, q100;
    ASSERT_TRUE(img.SaveAsJPG(0, 0, q0, 0));
    ASSERT_TRUE(img.SaveAsJPG(0, 0, q1, 1));
    ASSERT_TRUE(img.SaveAsJPG(0, 0, q250, 250));
    ASSERT_TRUE(img.SaveAsJPG(0, 0, q100, 100));
    EXPECT_EQ(q0, q1);
    EXPECT_EQ(q250, q100);
    EXPECT_NE(q1, q100);
    EXPECT_EQ(q0[0], 0xFF);
    EXPECT_EQ(q0[1], 0xD8);
}

TEST(ImageWrite, Refusals) {
    LogLines log;
    std::vector<uint8_t> out;
    Image empty;
    EXPECT_FALSE(empty.SaveAsPNG(0, 0, out));
    EXPECT_FALSE(empty.SaveAsJPG(0, 0, out, 90));

    Image grey({2, 2}, PixelFormat::A8);
    EXPECT_FALSE(grey.SaveAsPNG(0, 0, out));
    EXPECT_TRUE(log.Has("Image::SaveAsPNG - Image must be in RGB888 or RGBA8888 format to save as PNG"));
    EXPECT_FALSE(grey.SaveAsJPG(0, 0, out, 90));
    EXPECT_TRUE(log.Has("Image::SaveAsJPG - Image must be in RGB888 or RGBA8888 format to save as JPG"));

    Image released({2, 2}, PixelFormat::RGB888);
    released.FreeData();
    EXPECT_FALSE(released.SaveAsPNG(0, 0, out));
    EXPECT_TRUE(log.Has("Image::SaveAsPNG - Image has no data to save as PNG"));
    EXPECT_FALSE(released.SaveAsJPG(0, 0, out, 90));
    EXPECT_TRUE(log.Has("Image::SaveAsJPG - Image has no data to save as JPG"));
    EXPECT_TRUE(out.empty());
}

TEST(ImageWrite, ConcurrentWritersKeepTheirOwnRowOrder) {
    // Each thread writes and reads back its own picture; a shared flip switch
    // would let one of them come out upside down.
    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &bad] {
            Image img({8, 8}, PixelFormat::RGB888);
            img.data[img.data.size() - 1] = 200; // top-right pixel's blue
            for (int i = 0; i < 50; ++i) {
                std::vector<uint8_t> out;
                if (!img.SaveAsPNG(0, 0, out)) {
                    ++bad[size_t(t)];
                    continue;
                }
                int w = 0, h = 0, c = 0;
                uint8_t* px = stbi_load_from_memory(out.data(), int(out.size()), &w, &h, &c, 3);
                bad[size_t(t)] += px == nullptr || px[8 * 3 - 1] != 200;
                stbi_image_free(px);
            }
        });
    for (auto& th : threads)
        th.join();
    for (int b : bad)
        EXPECT_EQ(b, 0);
}

TEST(ImageWrite, FittedRgbaColoursAreWeightedByAlpha) {
    // The fitting resizes RGBA pixels as non-premultiplied colour with alpha: each
    // colour is weighted by its alpha, so a fully transparent pixel gives no colour
    // to the result. A 2 x 1 picture of transparent red beside opaque green fitted
    // into 1 x 1 is green at half alpha; weighting every channel alike would give
    // about (128, 128, 0, 128).
    Image img({2, 1}, PixelFormat::RGBA8888);
    const uint8_t px[8] = {255, 0, 0, 0, 0, 255, 0, 255};
    std::copy(px, px + 8, img.data.begin());
    std::vector<uint8_t> png;
    ASSERT_TRUE(img.SaveAsPNG(1, 1, png));
    // Read back by a decoder other than the writer's library.
    std::vector<unsigned char> rgba;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng::decode(rgba, w, h, png, LCT_RGBA, 8), 0u);
    ASSERT_EQ(w, 1u);
    ASSERT_EQ(h, 1u);
    EXPECT_LE(rgba[0], 2) << "red of the transparent pixel bled into the result";
    EXPECT_GE(rgba[1], 253);
    EXPECT_LE(rgba[2], 2);
    EXPECT_NEAR(rgba[3], 128, 2);
}

TEST(ImageWrite, JpegReadsBackTopDownAtTheFittedSize) {
    // 64 x 32 RGB, bottom row first in memory: the upper half of the picture (the
    // last 16 rows in memory) white, the lower half black. Fitted into 32 x 32 the
    // JPEG is 32 x 16 with a white upper half.
    Image img({64, 32}, PixelFormat::RGB888);
    std::fill(img.data.begin() + 64 * 3 * 16, img.data.end(), uint8_t(255));
    std::vector<uint8_t> jpg;
    ASSERT_TRUE(img.SaveAsJPG(32, 32, jpg, 92));
    int w = 0, h = 0, c = 0;
    uint8_t* p = stbi_load_from_memory(jpg.data(), int(jpg.size()), &w, &h, &c, 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 16);
    EXPECT_GE(p[(2 * 32 + 16) * 3], 240) << "upper rows white";
    EXPECT_LE(p[(13 * 32 + 16) * 3], 15) << "lower rows black";
    stbi_image_free(p);
}
