/*
 * Compares written BMP and PNG files, shadow lookups and a falloff blend with fixed expected
 * results. The file tests write a RadiusMap or Bitmap into a temporary directory, read the bytes
 * back and check header fields, row order and padding by offset. The shadow tests put a point on a
 * 4 x 4 depth map through the light matrix. A Bitmap that still owns pixels when it is destroyed
 * logs an error, so tests first empty it with Init(0, 0, ...), whose -1 result is expected.
 */
#include "kq_t/RadiusMap.h"
#include "kq_t/Bitmap.h"
#include "kq_t/ShadowSampling.h"

#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using legacy_test::LegacyLogCapture;

// Gives each test its own directory; process id and test name in the path keep parallel runs and
// neighbouring tests apart.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("yq_legacy_img_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const char* name) const { return (dir / name).string(); }
    // A file that cannot be opened yields an empty vector, not an error, so a size check has to
    // come before indexing.
    static std::vector<std::uint8_t> Read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Builds a little-endian value from bytes, independent of host order and alignment. Each byte
    // is widened to unsigned first, since shifting a promoted int by 24 could reach the sign bit.
    // The caller keeps at + 3 inside d.
    static std::uint32_t U32(const std::vector<std::uint8_t>& d, std::size_t at) {
        return std::uint32_t(d[at]) | std::uint32_t(d[at + 1]) << 8 | std::uint32_t(d[at + 2]) << 16 |
               std::uint32_t(d[at + 3]) << 24;
    }
    static std::uint16_t U16(const std::vector<std::uint8_t>& d, std::size_t at) {
        return std::uint16_t(d[at] | d[at + 1] << 8);
    }
    fs::path dir;
};

using BmpTest = TempDir;

TEST_F(BmpTest, EightBitRadiusMap) {
    RadiusMap map;
    ASSERT_EQ(map.Init(5, 2, 8), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) map.pixels[y * 8 + x] = std::uint8_t(10 * y + x + 1);
    map.pixels[5] = 0xEE; // pitch bytes beyond the width never reach the file

    ASSERT_EQ(map.WriteBMP(Path("r.bmp").c_str(), true, false), 0);
    const auto d = Read(Path("r.bmp"));
    // 54 header bytes + 256 palette entries of 4 bytes + 2 rows padded from 5 to 8 bytes = 1,094.
    // The assert also keeps the reads below inside the data.
    ASSERT_EQ(d.size(), 1094u);
    EXPECT_EQ(d[0], 'B');
    EXPECT_EQ(d[1], 'M');
    // Offsets in the BMP headers: 2 is the file size, 10 the start of the pixels (54 + 1,024), 18
    // and 22 width and height, 34 the pixel bytes (2 * 8), 46 and 50 the palette counts.
    const struct {
        std::size_t at;
        std::uint32_t value;
    } fields[] = {{2, 1094}, {6, 0}, {10, 1078}, {14, 40}, {18, 5}, {22, 2}, {30, 0}, {34, 16},
                  {38, 256}, {42, 256}, {46, 256}, {50, 256}};
    for (const auto& f : fields) EXPECT_EQ(U32(d, f.at), f.value) << "offset " << f.at;
    EXPECT_EQ(U16(d, 26), 1);
    EXPECT_EQ(U16(d, 28), 8);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(d[54 + 4 * i], i);
        EXPECT_EQ(d[55 + 4 * i], i);
        EXPECT_EQ(d[56 + 4 * i], i);
        EXPECT_EQ(d[57 + 4 * i], 0);
    }
    // First file row = last source row, then three zero pad bytes.
    const std::uint8_t rows[16] = {11, 12, 13, 14, 15, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0};
    EXPECT_EQ(std::memcmp(d.data() + 1078, rows, 16), 0);

    // With both flags swapped, the first source row comes first in the file.
    ASSERT_EQ(map.WriteBMP(Path("f.bmp").c_str(), false, true), 0);
    const auto f = Read(Path("f.bmp"));
    const std::uint8_t flipped[16] = {1, 2, 3, 4, 5, 0, 0, 0, 11, 12, 13, 14, 15, 0, 0, 0};
    EXPECT_EQ(std::memcmp(f.data() + 1078, flipped, 16), 0);
}

TEST_F(BmpTest, RadiusMapSaveRefusesAMapWithoutPixels) {
    LegacyLogCapture cap;
    RadiusMap empty;
    EXPECT_EQ(empty.Save(Path("x.bmp").c_str()), -1);
    EXPECT_EQ(cap.Text(), "Error saving invalid radius map!\n");
    EXPECT_FALSE(fs::exists(Path("x.bmp")));

    RadiusMap map;
    ASSERT_EQ(map.Init(4, 4, 4), 0);
    EXPECT_EQ(map.Save(Path("ok.bmp").c_str()), 0);
    EXPECT_EQ(fs::file_size(Path("ok.bmp")), 1078u + 16u);
}

// Copying a map filled by Init duplicates the pixels, moving hands the buffer over and nulls the
// source, and copying a map whose pixels were set by hand shares the pointer.
TEST_F(BmpTest, RadiusMapCopiesCarryTheirOwnPixels) {
    RadiusMap a;
    ASSERT_EQ(a.Init(3, 2, 4), 0);
    a.pixels[5] = 7;
    RadiusMap b = a;
    ASSERT_NE(b.pixels, a.pixels);
    EXPECT_EQ(b.pixels[5], 7);
    b.pixels[5] = 9;
    EXPECT_EQ(a.pixels[5], 7) << "the copy writes its own bytes";
    RadiusMap c;
    c = b;
    a = std::move(c);
    EXPECT_EQ(a.pixels[5], 9);
    EXPECT_EQ(c.pixels, nullptr);
    EXPECT_EQ(a.Save(Path("moved.bmp").c_str()), 0);
    // A borrowed buffer stays borrowed.
    std::uint8_t outside[8] = {};
    RadiusMap borrowed;
    borrowed.width = 2, borrowed.height = 2, borrowed.pitch = 4, borrowed.pixels = outside;
    const RadiusMap copy = borrowed;
    EXPECT_EQ(copy.pixels, outside);
}

// One pixel takes 3 bytes plus 1 pad byte, hence 54 + 4 = 58. The channels are reversed on the way
// to the file and alpha is dropped.
TEST_F(BmpTest, TwentyFourBitOnePixel) {
    std::uint32_t px = 0;
    std::memcpy(&px, "\x11\x22\x33\x44", 4); // red, green, blue, alpha in memory
    Bitmap b;
    ASSERT_EQ(b.Init(1, 1, false, &px), 0);
    ASSERT_EQ(b.WriteBMP(Path("p.bmp").c_str(), false, false), 0);
    const auto d = Read(Path("p.bmp"));
    ASSERT_EQ(d.size(), 58u);
    EXPECT_EQ(U32(d, 2), 58u);
    EXPECT_EQ(U32(d, 10), 54u);
    EXPECT_EQ(U16(d, 28), 24);
    EXPECT_EQ(U32(d, 34), 4u);
    EXPECT_EQ(U32(d, 46), 16777216u);
    EXPECT_EQ(U32(d, 50), 16777216u);
    EXPECT_EQ(d[54], 0x33); // blue
    EXPECT_EQ(d[55], 0x22); // green
    EXPECT_EQ(d[56], 0x11); // red
}

TEST_F(BmpTest, TwentyFourBitRowsMatchTheHeaderForWideImages) {
    // Wider than the old 4,096-pixel row buffer: every row carries the full width.
    const std::int32_t w = 5000, h = 3;
    Bitmap b;
    ASSERT_EQ(b.Init(w, h, true, nullptr), 0);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) b.Words()[y * w + x] = std::uint32_t(x * 7 + y * 1000003);
    ASSERT_EQ(b.WriteBMP(Path("w.bmp").c_str(), true, false), 0);
    const auto d = Read(Path("w.bmp"));
    // Rounds 3 * w up to a multiple of 4: w = 1 gives 6 & ~3 = 4, and w = 5000 gives 15003 & ~3 =
    // 15000, so these rows have no padding.
    const std::uint32_t rowBytes = ((w + 1) * 3) & ~3u;
    EXPECT_EQ(U32(d, 18), std::uint32_t(w));
    EXPECT_EQ(U32(d, 34), rowBytes * h);
    ASSERT_EQ(d.size(), 54u + rowBytes * h);
    for (std::int32_t r = 0; r < h; ++r) {
        const std::int32_t src = h - 1 - r;
        // Both row ends and the pixels on either side of the old 4,096 limit, where a cut row
        // would first differ.
        for (std::int32_t x : {0, 4095, 4096, w - 1}) {
            std::uint8_t rgba[4];
            std::memcpy(rgba, &b.Words()[src * w + x], 4);
            const std::size_t at = 54 + std::size_t(r) * rowBytes + 3 * std::size_t(x);
            EXPECT_EQ(d[at], rgba[2]) << r << "," << x;
            EXPECT_EQ(d[at + 1], rgba[1]);
            EXPECT_EQ(d[at + 2], rgba[0]);
        }
    }
    b.Init(0, 0, true, nullptr);
}

TEST_F(BmpTest, SizesTheHeaderCannotCarryAreRefused) {
    Bitmap b;
    std::uint32_t px[4] = {};
    b.Init(1, 1, false, px);
    // The width now exceeds what px holds, so the refusal has to come before any pixel is read.
    b.width = 65536; // as a caller could set it directly
    EXPECT_EQ(b.WriteBMP(Path("big.bmp").c_str(), false, false), -1);
    EXPECT_FALSE(fs::exists(Path("big.bmp")));
    b.width = -1;
    EXPECT_EQ(b.WriteBMP(Path("neg.bmp").c_str(), false, false), -1);
    RadiusMap m;
    m.width = 70000;
    m.height = 1;
    EXPECT_EQ(m.WriteBMP(Path("rm.bmp").c_str(), false, false), -1);
}

// The writers do not create directories: with the parent missing, the open fails and the result is
// -1.
TEST_F(BmpTest, UnopenablePathFails) {
    RadiusMap map;
    ASSERT_EQ(map.Init(2, 2, 2), 0);
    EXPECT_EQ(map.WriteBMP((dir / "missing" / "x.bmp").string().c_str(), false, false), -1);
    Bitmap b;
    std::uint32_t px = 0;
    b.Init(1, 1, false, &px);
    EXPECT_EQ(b.WriteBMP((dir / "missing" / "y.bmp").string().c_str(), false, false), -1);
}

// Each thread fills its own file with its own value, so a row buffer shared between calls would
// show up as foreign bytes. Each also writes its own element of results, which needs no lock.
TEST_F(BmpTest, ConcurrentTwentyFourBitWritesDoNotMixRows) {
    std::vector<std::thread> threads;
    std::vector<int> results(4, -1);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            Bitmap b;
            b.Init(300, 50, true, nullptr);
            // All four bytes of a word equal t + 1 (t = 2 gives 0x03030303), so the check below
            // does not depend on channel or row order.
            for (int i = 0; i < 300 * 50; ++i) b.Words()[i] = 0x01010101u * std::uint32_t(t + 1);
            results[std::size_t(t)] = b.WriteBMP(Path(("c" + std::to_string(t) + ".bmp").c_str()).c_str(), false, false);
            b.Init(0, 0, true, nullptr);
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) {
        ASSERT_EQ(results[std::size_t(t)], 0);
        const auto d = Read(Path(("c" + std::to_string(t) + ".bmp").c_str()));
        for (int r = 0; r < 50; ++r)
            for (int x = 0; x < 300 * 3; ++x) ASSERT_EQ(d[54 + std::size_t(r) * 900 + std::size_t(x)], t + 1);
    }
}

// ---- Bitmap basics and PNG ----

TEST(LegacyBitmap, InitOwnAndExternalBuffers) {
    LegacyLogCapture cap;
    {
        Bitmap b;
        EXPECT_EQ(b.Init(4, 3, true, nullptr), 0);
        EXPECT_EQ(b.stride, 4);
        EXPECT_TRUE(b.OwnsPixels());
        for (int i = 0; i < 12; ++i) EXPECT_EQ(b.Words()[i], 0u);
        std::uint32_t ext[2] = {};
        EXPECT_EQ(b.Init(2, 1, false, ext), 0); // the own buffer goes first
        EXPECT_EQ(b.pixels, ext);
        EXPECT_FALSE(b.OwnsPixels());
        // An empty size returns -1, yet the bitmap still lets go of its pixels.
        EXPECT_EQ(b.Init(0, 0, true, nullptr), -1);
        EXPECT_EQ(b.pixels, nullptr);
        EXPECT_EQ(b.Init(-3, 5, true, nullptr), -1);
    }
    EXPECT_EQ(cap.Text(), "");
    {
        Bitmap leaked;
        leaked.Init(2, 2, true, nullptr);
    }
    EXPECT_EQ(cap.Text(), "Error: Bitmap data left allocated!\n");
}

// Emptied records hold nothing and own nothing, whatever they held before; an own
// buffer is freed (no leak report when the record goes).
TEST(LegacyBitmap, InitEmptyLeavesAnEmptyRecord) {
    LegacyLogCapture cap;
    std::uint32_t ext[6] = {};
    // 0 starts from a fresh bitmap, 1 from an own buffer, 2 from a borrowed one.
    for (int held = 0; held < 3; ++held) {
        Bitmap b;
        if (held == 1) {
            ASSERT_EQ(b.Init(3, 2, true, nullptr), 0);
        } else if (held == 2) {
            ASSERT_EQ(b.InitPairs(3, 1, false, reinterpret_cast<std::int32_t*>(ext)), 0);
        }
        b.aux32 = 5;
        b.aux16 = 6;
        Bitmap& same = b.InitEmpty();
        EXPECT_EQ(&same, &b);
        EXPECT_EQ(b.pixels, nullptr) << held;
        EXPECT_EQ(b.width, 0) << held;
        EXPECT_EQ(b.height, 0) << held;
        EXPECT_EQ(b.stride, 0) << held;
        EXPECT_EQ(b.capacity, 0u) << held;
        EXPECT_EQ(b.aux32, 0) << held;
        EXPECT_EQ(b.aux16, 0) << held;
        EXPECT_EQ(b.flags, 0x40u) << held;
        EXPECT_FALSE(b.OwnsPixels());
    }
    EXPECT_EQ(cap.Text(), "");
}

TEST_F(BmpTest, SavePngRoundTrips) {
    Bitmap b;
    ASSERT_EQ(b.Init(3, 2, true, nullptr), 0);
    for (int i = 0; i < 6; ++i) b.Words()[i] = 0x80402010u + std::uint32_t(i);
    ASSERT_EQ(b.SavePNG(Path("a.png").c_str()), 0u);
    unsigned char* out = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode32_file(&out, &w, &h, Path("a.png").c_str()), 0u);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    // The decoder returns RGBA rows without gaps, so 3 * 2 pixels * 4 bytes = 24 can be compared
    // at once.
    EXPECT_EQ(std::memcmp(out, b.pixels, 24), 0);
    std::free(out);
    EXPECT_NE(b.SavePNG((dir / "no" / "a.png").string().c_str()), 0u);
    b.Init(0, 0, true, nullptr);
    EXPECT_NE(b.SavePNG(Path("empty.png").c_str()), 0u);
    EXPECT_FALSE(fs::exists(Path("empty.png")));
}

// Buffers that hold fewer than width x height RGBA pixels are refused before the
// encoder reads them.
TEST_F(BmpTest, SavePngRefusesShortBuffers) {
    std::vector<std::uint32_t> words(12, 0x11223344u);
    struct Case {
        const char* name;
        std::function<void(Bitmap&)> make;
        unsigned result;
    };
    // 84 is lodepng's error for an input too small for its dimensions. capacity counts bytes: the
    // byte bitmap has 4 * 3 = 12 where RGBA needs 48.
    const Case cases[] = {
        {"byte bitmap", [](Bitmap& b) { b.InitBytes(4, 3, true, nullptr); }, 84},
        {"external, a row short", [&](Bitmap& b) {
             b.Init(4, 3, false, words.data());
             b.capacity = 8 * 4;
         }, 84},
        {"stride past the buffer", [&](Bitmap& b) {
             b.Init(3, 3, false, words.data());
             // The last row would take words 12 to 14, past the 12 words (0 to 11) that exist.
             b.stride = 6;
         }, 84},
        {"stride within the buffer", [&](Bitmap& b) {
             b.Init(2, 3, false, words.data());
             b.capacity = words.size() * 4;
             // Here the last row takes words 8 and 9, so a stride wider than the image is
             // accepted.
             b.stride = 4;
         }, 0},
        {"whole", [&](Bitmap& b) { b.Init(4, 3, false, words.data()); }, 0},
    };
    for (const Case& c : cases) {
        Bitmap b;
        c.make(b);
        const std::string path = Path("short.png");
        // The cases share one path; a file left by an earlier case would spoil the exists check.
        fs::remove(path);
        EXPECT_EQ(b.SavePNG(path.c_str()), c.result) << c.name;
        EXPECT_EQ(fs::exists(path), c.result == 0) << c.name;
        if (b.OwnsPixels()) b.InitBytes(0, 0, true, nullptr);
        else b.Init(0, 0, true, nullptr);
    }
}

// ---- shadow depth sampling ----

class ShadowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Identity light matrix: voxel (x, y, z) -> texel (x, y), depth z.
        for (int i = 0; i < 16; ++i) map.lightMatrix[i] = (i % 5 == 0) ? 1.0f : 0.0f;
        ASSERT_EQ(map.depthMap.Init(4, 4, true, nullptr), 0);
        SetAll(100);
    }
    void TearDown() override { map.depthMap.Init(0, 0, true, nullptr); }
    // pixels is untyped, so the cast selects 16-bit depths; stride counts depths, not bytes.
    void SetDepth(int x, int y, std::int16_t d) {
        static_cast<std::int16_t*>(map.depthMap.pixels)[y * map.depthMap.stride + x] = d;
    }
    void SetAll(std::int16_t d) {
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) SetDepth(x, y, d);
    }
    // The point stays at the origin, so the translation is its whole light-space position: x = 1.5
    // lands halfway between texels 1 and 2. The default biasMul of 0 switches depthBias off.
    float Sample(float x, float y, float z, float softness, int biasMul = 0) {
        // Place the point through the matrix translation to get sub-texel offsets.
        map.lightMatrix[12] = x;
        map.lightMatrix[13] = y;
        map.lightMatrix[14] = z;
        const std::int32_t p[3] = {0, 0, 0};
        return map.SampleVisibility(p, biasMul, softness);
    }
    ShadowDepthMap map;
};

// -1 means the map has no answer, as opposed to 0 for shadowed and 1 for lit. A sample needs a
// right and a lower neighbour, so positions on this 4 x 4 map must stay below 3.
TEST_F(ShadowTest, OutsideTheMap) {
    EXPECT_EQ(Sample(-0.5f, 1.0f, 0.0f, 0.0f), -1.0f);
    EXPECT_EQ(Sample(3.0f, 1.0f, 0.0f, 0.0f), -1.0f); // last column has no right neighbour
    EXPECT_EQ(Sample(1.0f, 3.2f, 0.0f, 0.0f), -1.0f);
    EXPECT_EQ(Sample(2.9f, 2.9f, 50.0f, 0.0f), 1.0f);
    // Converting 1e30 or NaN to an int is undefined, so both have to be rejected while still
    // floats.
    EXPECT_EQ(Sample(1e30f, 1.0f, 0.0f, 0.0f), -1.0f);
    EXPECT_EQ(Sample(NAN, 1.0f, 0.0f, 0.0f), -1.0f);
}

TEST_F(ShadowTest, HardTest) {
    EXPECT_EQ(Sample(1.0f, 1.0f, 100.0f, 0.0f), 1.0f); // ref equal to the depths: lit
    EXPECT_EQ(Sample(1.0f, 1.0f, 101.0f, 0.0f), 0.0f);
    // Left two texels lit, fx = 0.5.
    SetDepth(2, 1, 10);
    SetDepth(2, 2, 10);
    // The column at 100 passes and the one at 10 fails, so fx = 0.5 gives a lit share of 0.5
    // whatever fy is; the result is its square, 0.25.
    EXPECT_EQ(Sample(1.5f, 1.25f, 50.0f, 0.0f), 0.25f);
}

TEST_F(ShadowTest, SoftTestAndBias) {
    // Softness turns the hard step into a ramp. In these samples k is the distance behind the
    // depth times 0.5, and the result is (1 - k) squared: 1 behind gives 0.25, 2 behind gives 0.
    map.softnessScale = 0.5f;
    EXPECT_EQ(Sample(1.0f, 1.0f, 90.0f, 1.0f), 1.0f);  // in front of the depth
    EXPECT_EQ(Sample(1.0f, 1.0f, 102.0f, 1.0f), 0.0f); // k = 2 * 0.5 = 1
    EXPECT_FLOAT_EQ(Sample(1.0f, 1.0f, 101.0f, 1.0f), 0.25f); // k = 0.5
    // biasMul * depthBias is taken off the reference: 103 - 3 = 100 still passes against 100,
    // while 104 - 3 = 101 does not.
    map.depthBias = 3;
    EXPECT_EQ(Sample(1.0f, 1.0f, 102.0f, 1.0f, 1), 1.0f); // ref moved 3 towards the light
    EXPECT_EQ(Sample(1.0f, 1.0f, 103.0f, 0.0f, 1), 1.0f);
    EXPECT_EQ(Sample(1.0f, 1.0f, 104.0f, 0.0f, 1), 0.0f);
}

// The result runs from a at the centre towards b, whose share strength limits to 0.8. The test
// points share y and z with the centre, so axis 0 alone decides.
TEST(EllipsoidFalloff, Blend) {
    EllipsoidFalloff f;
    f.centre[0] = 1;
    f.centre[1] = 2;
    f.centre[2] = 3;
    f.axisScale[0] = 0.5f;
    f.exponent = 2.0f;
    f.strength = 0.8f;
    const float a[3] = {1, 1, 1}, b[3] = {0, 0.5f, 2};
    float out[3];
    const float atCentre[3] = {1, 2, 3};
    f.Blend(atCentre, a, b, out);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[2], 1.0f);
    // (5 - 1) * 0.5 = 2 is beyond the falloff's end, so b gets its full 0.8: out[2] = 0.2 + 1.6 =
    // 1.8.
    const float far[3] = {5, 2, 3}; // scaled distance 2
    f.Blend(far, a, b, out);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(out[i], a[i] * 0.2f + b[i] * 0.8f);
    const float half[3] = {2, 2, 3}; // q = 0.25, d = 0.25 * 0.8
    f.Blend(half, a, b, out);
    EXPECT_FLOAT_EQ(out[2], 1.0f * 0.8f + 2.0f * 0.2f);
}

} // namespace
