// The picture importer: status codes, the bitmap's flags and rows, and the EXR
// reader's channels, conversions and refusals.

#include "kqImport2D/KqImport2D.h"

#include "Core/CoreEnums.h"
#include "Core/File/LogCapture.h"
#include "Core/File/TempDir.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <tinyexr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

using legacy_test::LegacyLogCapture;

// Releases the bitmap's buffer when the test ends.
struct OwnedBitmap {
    Bitmap b;
    ~OwnedBitmap() { b.InitBytes(0, 0, true, nullptr); }
};

std::uint32_t Field(const Bitmap& b, Bitmap::FlagField f) { return b.GetFlagField(f); }

// An EXR file of the named channels (one plane each, row-major), all of one type.
std::vector<std::uint8_t> MakeExr(const std::vector<std::string>& names, int type, int w, int h,
                                  const std::vector<std::vector<float>>& planes,
                                  int compression = TINYEXR_COMPRESSIONTYPE_NONE) {
    EXRHeader header;
    InitEXRHeader(&header);
    EXRImage image;
    InitEXRImage(&image);
    const int n = int(names.size());
    std::vector<EXRChannelInfo> channels(n);
    std::vector<int> types(n, type);
    std::vector<std::vector<std::uint8_t>> data(n);
    std::vector<unsigned char*> ptrs(n);
    for (int c = 0; c < n; ++c) {
        std::memset(&channels[c], 0, sizeof(EXRChannelInfo));
        std::strncpy(channels[c].name, names[c].c_str(), 255);
        data[c].resize(size_t(w) * h * 4);
        for (int i = 0; i < w * h; ++i) {
            if (type == TINYEXR_PIXELTYPE_UINT) {
                const std::uint32_t u = std::uint32_t(planes[c][i]);
                std::memcpy(&data[c][i * 4], &u, 4);
            } else {
                std::memcpy(&data[c][i * 4], &planes[c][i], 4);
            }
        }
        ptrs[c] = data[c].data();
    }
    header.num_channels = n;
    header.channels = channels.data();
    header.pixel_types = types.data();
    // Floats are handed over as floats; HALF is asked for in the file.
    std::vector<int> requested(n, type == TINYEXR_PIXELTYPE_HALF ? TINYEXR_PIXELTYPE_HALF : type);
    std::vector<int> given(n, type == TINYEXR_PIXELTYPE_HALF ? TINYEXR_PIXELTYPE_FLOAT : type);
    header.pixel_types = given.data();
    header.requested_pixel_types = requested.data();
    header.compression_type = compression;
    image.num_channels = n;
    image.images = ptrs.data();
    image.width = w;
    image.height = h;
    unsigned char* mem = nullptr;
    const char* err = nullptr;
    const size_t size = SaveEXRImageToMemory(&image, &header, &mem, &err);
    if (err)
        FreeEXRErrorMessage(err);
    std::vector<std::uint8_t> out(mem, mem + size);
    std::free(mem);
    return out;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(KqImportImage, PicturesFillByteBitmapsInFileRowOrder) {
    yq::test::TempDir dir;
    OwnedBitmap bmp;
    EXPECT_EQ(KqImportImage(bmp.b, dir.Str("missing.png").c_str()), -1);
    EXPECT_EQ(bmp.b.pixels, nullptr);

    // 3 x 2 RGB: the first file row is (1,2,3)(4,5,6)(7,8,9).
    const std::vector<unsigned char> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    const std::string png = dir.Str("a.exr.png");
    ASSERT_EQ(lodepng::encode(png, rgb, 3, 2, LCT_RGB, 8), 0u);
    ASSERT_EQ(KqImportImage(bmp.b, png.c_str()), 0);
    EXPECT_EQ(bmp.b.width, 9);
    EXPECT_EQ(bmp.b.height, 2);
    EXPECT_EQ(Field(bmp.b, Bitmap::kBytesPerPixelField), 3u);
    EXPECT_EQ(Field(bmp.b, Bitmap::kComponentCountField), 3u);
    EXPECT_EQ(Field(bmp.b, Bitmap::kSourceFormatField), 4u);
    EXPECT_EQ(Field(bmp.b, Bitmap::kComponentFormatField), 4u);
    // The image holds the file's last row first; that row becomes the bitmap's last.
    EXPECT_EQ(std::vector<std::uint8_t>(bmp.b.Bytes(), bmp.b.Bytes() + 9),
              std::vector<std::uint8_t>(rgb.begin(), rgb.begin() + 9));
    EXPECT_EQ(std::vector<std::uint8_t>(bmp.b.Bytes() + 9, bmp.b.Bytes() + 18),
              std::vector<std::uint8_t>(rgb.begin() + 9, rgb.end()));
    EXPECT_STREQ(KqImport2DStatusText(), "KqImport2D: OK");

    // A 16-bit picture is narrowed to 8 bits on the way.
    std::vector<unsigned char> rgb16(2 * 1 * 6, 0);
    rgb16[0] = 0xAB;
    const std::string png16 = dir.Str("b.png");
    ASSERT_EQ(lodepng::encode(png16, rgb16, 2, 1, LCT_RGB, 16), 0u);
    ASSERT_EQ(KqImportImage(bmp.b, png16.c_str()), 0);
    EXPECT_EQ(bmp.b.width, 6);
    EXPECT_EQ(bmp.b.Bytes()[0], 0xAB);

    // Not a picture: -2, the bitmap left as it was.
    const std::string junk = dir.Str("c.png");
    WriteFile(junk, {1, 2, 3, 4});
    const void* before = bmp.b.pixels;
    EXPECT_EQ(KqImportImage(bmp.b, junk.c_str()), -2);
    EXPECT_EQ(bmp.b.pixels, before);
}

// A 4 x 4 DDS of one DXT1 block, written field by field: the header's size, flags
// (caps, height, width, pixel format), the sizes, the pixel format record (its size,
// the four-character-code flag, plus the alpha flag when asked, and "DXT1"), the caps,
// then the block: two colours and sixteen 2-bit indices.
std::vector<std::uint8_t> Dxt1Dds(bool alphaFlag) {
    std::vector<std::uint8_t> out;
    auto u32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(std::uint8_t(v >> (8 * i)));
    };
    for (char c : std::string("DDS "))
        out.push_back(std::uint8_t(c));
    u32(124);                          // header size
    u32(0x1 | 0x2 | 0x4 | 0x1000);     // caps, height, width, pixel format present
    u32(4);                            // height
    u32(4);                            // width
    u32(8);                            // bytes of the top level
    u32(0);                            // depth
    u32(0);                            // mip levels (flag not set: one)
    for (int i = 0; i < 11; ++i)
        u32(0);                        // reserved
    u32(32);                           // pixel format record size
    u32(0x4 | (alphaFlag ? 0x1 : 0));  // four-character code, alpha pixels
    for (char c : std::string("DXT1"))
        out.push_back(std::uint8_t(c));
    for (int i = 0; i < 5; ++i)
        u32(0);                        // bit count and masks
    u32(0x1000);                       // caps: texture
    for (int i = 0; i < 4; ++i)
        u32(0);                        // caps 2 to 4, reserved
    EXPECT_EQ(out.size(), 128u);
    for (std::uint8_t b : {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF})
        out.push_back(b);
    return out;
}

// Block-compressed pictures have fewer than 8 bits a pixel: refused with -4 and the
// compressed-texture warning, with or without the alpha flag, and the bitmap is left
// as it was (its buffer, sizes and flags).
TEST(KqImportImage, BlockCompressedPicturesAreRefusedAndLeaveTheBitmap) {
    yq::RegisterCoreEnums();
    yq::test::TempDir dir;
    OwnedBitmap bmp;
    const std::vector<unsigned char> rgb = {1, 2, 3, 4, 5, 6};
    const std::string png = dir.Str("first.png");
    ASSERT_EQ(lodepng::encode(png, rgb, 2, 1, LCT_RGB, 8), 0u);
    ASSERT_EQ(KqImportImage(bmp.b, png.c_str()), 0);
    const std::vector<std::uint8_t> before(bmp.b.Bytes(), bmp.b.Bytes() + 6);
    const void* pixels = bmp.b.pixels;
    const std::uint32_t flags = bmp.b.flags;

    for (const auto& [alpha, name] : {std::pair{false, "DXT1"}, std::pair{true, "DXT1_with_ALPHA"}}) {
        SCOPED_TRACE(name);
        const std::string dds = dir.Str(alpha ? "alpha.dds" : "plain.dds");
        WriteFile(dds, Dxt1Dds(alpha));
        yq::test::LogCapture log;
        EXPECT_EQ(KqImportImage(bmp.b, dds.c_str()), -4);
        EXPECT_TRUE(log.Contains("warning|KqImportImage: unable to process compressed texture " + dds +
                                 ", format is " + name + "\n"))
            << log.Text();
        EXPECT_FALSE(log.Contains("Converting")) << log.Text();
        EXPECT_EQ(bmp.b.pixels, pixels);
        EXPECT_EQ(bmp.b.width, 6);
        EXPECT_EQ(bmp.b.height, 1);
        EXPECT_EQ(bmp.b.flags, flags);
        EXPECT_EQ(std::vector<std::uint8_t>(bmp.b.Bytes(), bmp.b.Bytes() + 6), before);
    }
}

TEST(KqImportEXR, FloatsBecomeBytesAndRowsAreFlipped) {
    yq::test::TempDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 3 x 2, channel R carries the test values; G and B zero.
    const std::vector<float> r = {-1.0f, 0.0f, 0.5f, 0.999f, 7.0f, nan};
    const std::vector<float> z(6, 0.0f);
    for (int type : {TINYEXR_PIXELTYPE_FLOAT, TINYEXR_PIXELTYPE_HALF}) {
        const std::string path = dir.Str(type == TINYEXR_PIXELTYPE_FLOAT ? "f.EXR" : "h.exr");
        WriteFile(path, MakeExr({"B", "G", "R"}, type, 3, 2, {z, z, r}));
        OwnedBitmap bmp;
        ASSERT_EQ(KqImportImage(bmp.b, path.c_str()), 0) << type;
        EXPECT_EQ(bmp.b.width, 9);
        EXPECT_EQ(Field(bmp.b, Bitmap::kComponentCountField), 3u);
        // File row 1 comes first in memory now.
        const std::uint8_t* p = bmp.b.Bytes();
        EXPECT_EQ(p[0], 255);
        EXPECT_EQ(p[3], 255);
        EXPECT_EQ(p[6], 0);
        EXPECT_EQ(p[9 + 0], 0);
        EXPECT_EQ(p[9 + 3], 0);
        EXPECT_EQ(p[9 + 6], 128);
    }
}

TEST(KqImportEXR, UncompressedHalfPicturesReadAsFloatAtAnySize) {
    // Half-float channels read as float take twice the bytes the file stores: an
    // uncompressed half file of 64 x 64 RGB holds about 24 KiB of samples and
    // decodes into 48 KiB. It is an ordinary picture and loads like a small one.
    yq::test::TempDir dir;
    const int w = 64, h = 64;
    const std::vector<float> half(size_t(w) * h, 0.5f);
    const std::string path = dir.Str("big-half.exr");
    WriteFile(path, MakeExr({"B", "G", "R"}, TINYEXR_PIXELTYPE_HALF, w, h, {half, half, half}));
    LegacyLogCapture log;
    OwnedBitmap floats;
    EXPECT_EQ(KqImportEXR(floats.b, path.c_str(), true), 0);
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(floats.b.width, w * 3 * 4);
    EXPECT_EQ(Field(floats.b, Bitmap::kComponentFormatField), Bitmap::kFormatExrFloat);
    OwnedBitmap bytes;
    ASSERT_EQ(KqImportImage(bytes.b, path.c_str()), 0);
    EXPECT_EQ(bytes.b.width, w * 3);
    EXPECT_EQ(bytes.b.height, h);
    EXPECT_EQ(bytes.b.Bytes()[0], 128); // trunc(0.5 x 255 + 0.5)
}

TEST(KqImportEXR, ChannelsTypesAndStatusCodes) {
    yq::test::TempDir dir;
    LegacyLogCapture log;
    const std::vector<float> v(4, 0.25f);

    OwnedBitmap alpha;
    const std::string a = dir.Str("a.exr");
    WriteFile(a, MakeExr({"A"}, TINYEXR_PIXELTYPE_FLOAT, 2, 2, {v}));
    ASSERT_EQ(KqImportEXR(alpha.b, a.c_str(), false), 0);
    EXPECT_EQ(Field(alpha.b, Bitmap::kComponentCountField), 1u);
    EXPECT_EQ(Field(alpha.b, Bitmap::kBytesPerPixelField), 4u);
    EXPECT_EQ(Field(alpha.b, Bitmap::kComponentFormatField), Bitmap::kFormatExrFloat);
    EXPECT_EQ(alpha.b.width, 8);

    OwnedBitmap half;
    const std::string hp = dir.Str("h.exr");
    WriteFile(hp, MakeExr({"R", "G", "B", "A"}, TINYEXR_PIXELTYPE_HALF, 2, 2, {v, v, v, v}));
    ASSERT_EQ(KqImportEXR(half.b, hp.c_str(), false), 0);
    EXPECT_EQ(Field(half.b, Bitmap::kBytesPerPixelField), 8u);
    EXPECT_EQ(Field(half.b, Bitmap::kComponentFormatField), Bitmap::kFormatExrHalf);
    EXPECT_EQ(Field(half.b, Bitmap::kSourceFormatField), Bitmap::kFormatExrHalf);
    ASSERT_EQ(KqImportEXR(half.b, hp.c_str(), true), 0);
    EXPECT_EQ(Field(half.b, Bitmap::kBytesPerPixelField), 16u);
    EXPECT_EQ(Field(half.b, Bitmap::kComponentFormatField), Bitmap::kFormatExrFloat);

    OwnedBitmap out;
    const std::string y = dir.Str("y.exr");
    WriteFile(y, MakeExr({"Y"}, TINYEXR_PIXELTYPE_FLOAT, 2, 2, {v}));
    log.Clear();
    EXPECT_EQ(KqImportEXR(out.b, y.c_str(), true), -4);
    EXPECT_NE(log.Text().find("Error: TinyEXR: R channel not found.\n"), std::string::npos);
    const std::string rg = dir.Str("rg.exr");
    WriteFile(rg, MakeExr({"R", "G"}, TINYEXR_PIXELTYPE_FLOAT, 2, 2, {v, v}));
    log.Clear();
    EXPECT_EQ(KqImportEXR(out.b, rg.c_str(), true), -4);
    EXPECT_NE(log.Text().find("Error: TinyEXR: B channel not found.\n"), std::string::npos);

    const std::string u = dir.Str("u.exr");
    WriteFile(u, MakeExr({"R", "G", "B"}, TINYEXR_PIXELTYPE_UINT, 2, 2, {v, v, v}));
    EXPECT_EQ(KqImportImage(out.b, u.c_str()), -3);
    const std::string two = dir.Str("two.exr");
    WriteFile(two, MakeExr({"A"}, TINYEXR_PIXELTYPE_FLOAT, 2, 2, {v}));
    EXPECT_EQ(KqImportImage(out.b, two.c_str()), 0); // one float component is fine
    const std::string junk = dir.Str("junk.exr");
    WriteFile(junk, {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0, 1});
    EXPECT_LT(KqImportImage(out.b, junk.c_str()), 0);
}

// Rewrites the dataWindow attribute of a stored EXR file.
void PatchDataWindow(std::vector<std::uint8_t>& file, std::int32_t maxX, std::int32_t maxY) {
    const char key[] = "dataWindow\0box2i";
    auto it = std::search(file.begin(), file.end(), key, key + sizeof(key));
    ASSERT_NE(it, file.end());
    const size_t at = size_t(it - file.begin()) + sizeof(key) + 4 + 8;
    std::memcpy(&file[at], &maxX, 4);
    std::memcpy(&file[at + 4], &maxY, 4);
}

TEST(KqImportEXR, HeadersAboveTheLimitsAreRefusedBeforeDecoding) {
    LegacyLogCapture log;
    const std::vector<float> v(4, 0.5f);
    const auto good = MakeExr({"B", "G", "R"}, TINYEXR_PIXELTYPE_FLOAT, 2, 2, {v, v, v});
    for (auto [mx, my] : {std::pair{100000, 100000}, {65535, 1}, {2147483647, 2147483647}, {-5, 1}}) {
        auto file = good;
        PatchDataWindow(file, mx, my);
        OwnedBitmap bmp;
        log.Clear();
        EXPECT_LT(kqimport2d::ImportEXRFromMemory(bmp.b, file.data(), file.size(), true), 0) << mx << " " << my;
        EXPECT_EQ(bmp.b.pixels, nullptr);
        if (mx == 65535) { // small enough for tinyexr, far more than the file holds
            EXPECT_NE(log.Text().find("header refused"), std::string::npos) << log.Text();
        }
    }
    // Truncated files never read past their end.
    for (size_t cut = 0; cut < good.size(); cut += 7) {
        OwnedBitmap bmp;
        std::vector<std::uint8_t> part(good.begin(), good.begin() + long(cut));
        EXPECT_LT(kqimport2d::ImportEXRFromMemory(bmp.b, part.data(), part.size(), true), 0) << cut;
    }
}

TEST(KqImportEXR, HalfHeadersAreBoundByStoredAndDecodedBytes) {
    LegacyLogCapture log;
    // Uncompressed: the file must hold every sample at its stored size, 2 bytes for
    // half. 64 x 64 RGB half holds 24 KiB of samples; claiming 64 x 128 asks for 48 KiB
    // from a file of about 25 KiB.
    const std::vector<float> half(64 * 64, 0.5f);
    auto lying = MakeExr({"B", "G", "R"}, TINYEXR_PIXELTYPE_HALF, 64, 64, {half, half, half});
    ASSERT_GT(lying.size(), 64u * 64 * 6);
    ASSERT_LT(lying.size(), 64u * 128 * 6);
    PatchDataWindow(lying, 63, 127);
    for (bool halfAsFloat : {true, false}) {
        OwnedBitmap bmp;
        log.Clear();
        EXPECT_EQ(kqimport2d::ImportEXRFromMemory(bmp.b, lying.data(), lying.size(), halfAsFloat),
                  TINYEXR_ERROR_INVALID_DATA);
        EXPECT_EQ(bmp.b.pixels, nullptr);
        EXPECT_EQ(log.Text(), "Error: TinyEXR: header refused: 49152 stored bytes for a file of " +
                                  std::to_string(lying.size()) + " bytes.\n");
    }

    // Compressed: 8192 x 8192 pixels of 8 half channels are 2^30 stored bytes, which a
    // file of 2^18 bytes may claim by the expansion bound; read as float they would
    // take 2^31 bytes of planes, above the decoding limit.
    const std::vector<float> v(4, 0.5f);
    auto wide = MakeExr({"A", "B", "C", "D", "E", "G", "R", "S"}, TINYEXR_PIXELTYPE_HALF, 2, 2,
                        {v, v, v, v, v, v, v, v}, TINYEXR_COMPRESSIONTYPE_ZIP);
    ASSERT_FALSE(wide.empty());
    PatchDataWindow(wide, 8191, 8191);
    wide.resize(std::size_t(1) << 18, 0);
    OwnedBitmap bmp;
    log.Clear();
    EXPECT_EQ(kqimport2d::ImportEXRFromMemory(bmp.b, wide.data(), wide.size(), true), TINYEXR_ERROR_INVALID_DATA);
    EXPECT_EQ(bmp.b.pixels, nullptr);
    EXPECT_EQ(log.Text(), "Error: TinyEXR: header refused: 2147483648 decoded bytes above the limit of 1073741824.\n");
    // A quarter of the file leaves too little for the stored bytes themselves.
    wide.resize(std::size_t(1) << 16);
    log.Clear();
    EXPECT_EQ(kqimport2d::ImportEXRFromMemory(bmp.b, wide.data(), wide.size(), false), TINYEXR_ERROR_INVALID_DATA);
    EXPECT_EQ(log.Text(), "Error: TinyEXR: header refused: 1073741824 stored bytes for a file of 65536 bytes.\n");
}

// An uncompressed tiled float RGB file of size x size pixels in 4 x 4 tiles with a mip
// map (levels rounded down); every sample of level L holds the value L + 1, except
// that level 0 holds its pixel's index (y x size + x) in its R channel.
std::vector<std::uint8_t> MakeMipMappedExr(int size) {
    constexpr int kTile = 4;
    const char* names[3] = {"B", "G", "R"};
    std::vector<EXRChannelInfo> channels(3);
    for (int c = 0; c < 3; ++c) {
        std::memset(&channels[c], 0, sizeof(EXRChannelInfo));
        std::strncpy(channels[c].name, names[c], 255);
    }
    std::vector<int> types(3, TINYEXR_PIXELTYPE_FLOAT);
    EXRHeader header;
    InitEXRHeader(&header);
    header.num_channels = 3;
    header.channels = channels.data();
    header.pixel_types = types.data();
    header.requested_pixel_types = types.data();
    header.compression_type = TINYEXR_COMPRESSIONTYPE_NONE;
    header.tiled = 1;
    header.tile_size_x = kTile;
    header.tile_size_y = kTile;
    header.tile_level_mode = TINYEXR_TILE_MIPMAP_LEVELS;
    header.tile_rounding_mode = TINYEXR_TILE_ROUND_DOWN;
    // The tile counts of a tiled file come from its windows.
    header.data_window = EXRBox2i{0, 0, size - 1, size - 1};
    header.display_window = header.data_window;

    int levels = 1;
    while ((size >> (levels - 1)) > 1)
        ++levels;
    std::vector<EXRImage> images(static_cast<size_t>(levels));
    std::vector<std::vector<EXRTile>> tiles(static_cast<size_t>(levels));
    std::vector<std::vector<float>> samples; // one block per tile and channel
    std::vector<std::vector<unsigned char*>> planes;
    for (int l = 0; l < levels; ++l) {
        const int ls = std::max(1, size >> l);
        const int across = (ls + kTile - 1) / kTile;
        for (int ty = 0; ty < across; ++ty) {
            for (int tx = 0; tx < across; ++tx) {
                EXRTile t{};
                t.offset_x = tx;
                t.offset_y = ty;
                t.level_x = l;
                t.level_y = l;
                t.width = std::min(kTile, ls - tx * kTile);
                t.height = std::min(kTile, ls - ty * kTile);
                planes.emplace_back();
                for (int c = 0; c < 3; ++c) {
                    samples.emplace_back(size_t(kTile) * kTile, float(l + 1));
                    if (l == 0 && c == 2)
                        for (int j = 0; j < kTile; ++j)
                            for (int i = 0; i < kTile; ++i)
                                samples.back()[size_t(j * kTile + i)] =
                                    float((ty * kTile + j) * size + tx * kTile + i);
                    planes.back().push_back(reinterpret_cast<unsigned char*>(samples.back().data()));
                }
                t.images = planes.back().data();
                tiles[size_t(l)].push_back(t);
            }
        }
        EXRImage& img = images[size_t(l)];
        InitEXRImage(&img);
        img.tiles = tiles[size_t(l)].data();
        img.num_tiles = int(tiles[size_t(l)].size());
        img.level_x = l;
        img.level_y = l;
        img.width = ls;
        img.height = ls;
        img.num_channels = 3;
        img.next_level = l + 1 < levels ? &images[size_t(l) + 1] : nullptr;
    }
    unsigned char* mem = nullptr;
    const char* err = nullptr;
    const size_t bytes = SaveEXRImageToMemory(&images[0], &header, &mem, &err);
    if (err)
        FreeEXRErrorMessage(err);
    std::vector<std::uint8_t> out(mem, mem + bytes);
    std::free(mem);
    return out;
}

TEST(KqImportEXR, UncompressedMipMapsLoadTheirFirstLevel) {
    // An 8 x 8 float RGB mip map stores 768 bytes of samples in its first level and
    // about a third more in the three smaller ones; the file is smaller than four
    // times its first level, yet it is an honest file and loads.
    const auto file = MakeMipMappedExr(8);
    ASSERT_FALSE(file.empty());
    ASSERT_GT(file.size(), 8u * 8 * 12);
    ASSERT_LT(file.size(), 4u * 8 * 8 * 12);
    LegacyLogCapture log;
    OwnedBitmap bmp;
    ASSERT_EQ(kqimport2d::ImportEXRFromMemory(bmp.b, file.data(), file.size(), true), 0) << log.Text();
    EXPECT_EQ(log.Text(), "");
    ASSERT_EQ(bmp.b.width, 8 * 12);
    ASSERT_EQ(bmp.b.height, 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            float rgb[3];
            std::memcpy(rgb, bmp.b.Bytes() + y * bmp.b.stride + x * 12, 12);
            EXPECT_EQ(rgb[0], float(y * 8 + x)) << x << " " << y;
            EXPECT_EQ(rgb[1], 1.0f);
            EXPECT_EQ(rgb[2], 1.0f);
        }
    }
    // The same file cut short of its first level's samples is refused before decoding.
    const size_t cut = 8u * 8 * 12 - 1;
    log.Clear();
    OwnedBitmap part;
    EXPECT_EQ(kqimport2d::ImportEXRFromMemory(part.b, file.data(), cut, true), TINYEXR_ERROR_INVALID_DATA);
    EXPECT_EQ(part.b.pixels, nullptr);
    EXPECT_NE(log.Text().find("header refused: 768 stored bytes for a file of 767 bytes"), std::string::npos)
        << log.Text();
}

TEST(KqImportEXR, FloatToByteRule) {
    struct Case {
        float v;
        std::uint8_t want;
    };
    for (const Case& c : {Case{-1.0f, 0}, {0.0f, 0}, {0.5f, 128}, {0.999f, 255}, {7.0f, 255},
                          {std::numeric_limits<float>::quiet_NaN(), 0}, {0.001f, 0}, {0.003f, 1}})
        EXPECT_EQ(kqimport2d::FloatToByte(c.v), c.want) << c.v;
}

} // namespace
