// The Image container and loading through stb_image: formats by channel count and
// depth, row order, channel requests, skip messages and size limits.

#include "Core/File/FileStream.h"
#include "Core/Image/Image.h"
#include "Core/Image/ImageTestSupport.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <stb/stb_image_write.h>

#include <cstring>
#include <filesystem>

using namespace yq;
using imagetest::LogLines;

namespace {

// Write callback for stb_image_write, which may hand over one file in several pieces. Each piece
// goes to the end of the vector behind ctx, so the vector must start empty to hold just the file.
void Append(void* ctx, void* data, int size) {
    auto* v = static_cast<std::vector<uint8_t>*>(ctx);
    v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Top-down pixels, as files store them.
std::vector<uint8_t> Png(int w, int h, int c, const std::vector<uint8_t>& px) {
    std::vector<uint8_t> out;
    // The last argument is the row stride. w * c means rows without padding, so px must hold w * h
    // * c bytes: 12 for a 2x2 RGB picture with a stride of 6.
    stbi_write_png_to_func(Append, &out, w, h, c, px.data(), w * c);
    return out;
}
std::vector<uint8_t> Tga(int w, int h, int c, const std::vector<uint8_t>& px) {
    std::vector<uint8_t> out;
    stbi_write_tga_to_func(Append, &out, w, h, c, px.data());
    return out;
}

// 2x2 RGB: top row red, bottom row blue.
const std::vector<uint8_t> kRedOverBlue = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};

// A directory that lasts as long as the object, so files must be loaded before it goes out of
// scope. Create it inside a running test: the name uses current_test_info(), which is null outside
// one.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        path = std::filesystem::temp_directory_path() /
               ("yq_image_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    FilePath Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const FilePath p = FilePath::FromUtf8((path / name).string());
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this
        // function must return the path.
        EXPECT_TRUE(FileStream::WriteBinaryFile(p, bytes.data(), bytes.size()));
        return p;
    }
};

} // namespace

TEST(Image, ConstructorsAllocateByFormat) {
    // 4 x 2 pixels of 4 bytes give 32 bytes, and one row of 4 pixels gives the pitch of 16.
    Image a({4, 2}, PixelFormat::RGBA8888);
    ASSERT_EQ(a.mips.size(), 1u);
    EXPECT_EQ(a.mips[0].size, 32u);
    EXPECT_EQ(a.data.size(), 32u);
    EXPECT_EQ(a.GetPitch(), 16u);
    EXPECT_TRUE(a.IsValid());

    Image dxt({8, 8}, PixelFormat::DXT1);
    EXPECT_EQ(dxt.mips[0].size, 32u);
    EXPECT_EQ(dxt.GetPitch(), 16u); // two blocks of 8 bytes

    Image cube({4, 4}, 2, true, PixelFormat::A8);
    EXPECT_TRUE(cube.IsCubemap());
    // The one level counts all faces and slices: 16 bytes per face, 6 faces, depth 2, so 192
    // bytes.
    EXPECT_EQ(cube.mips[0].size, 4u * 4 * 6 * 2);
    EXPECT_EQ(cube.mips[0].depth, 2u);

    // Without source pixels the level is still described, 4 * 4 * 3 = 48 bytes, but nothing is
    // allocated and its pointer is null.
    Image none({4, 4}, nullptr, 0, PixelFormat::RGB888);
    EXPECT_EQ(none.mips[0].size, 48u);
    EXPECT_EQ(none.mips[0].data, nullptr);
    EXPECT_EQ(none.GetDataSize(), 0u);

    const uint8_t px[3] = {1, 2, 3};
    Image copied({1, 1}, px, 3, PixelFormat::RGB888);
    EXPECT_EQ(copied.GetDataSize(), 3u);
    EXPECT_EQ(copied.mips[0].data[2], 3);
}

TEST(Image, SizesBeyondTheByteCountsAreRefused) {
    LogLines log;
    // 2^32 pixels of 16 bytes. In 32 bits the pixel count alone would wrap to 0 and pass for a
    // tiny image, so the size has to be worked out in a wider type.
    Image huge({65536, 65536}, PixelFormat::RGBA32f);
    EXPECT_FALSE(huge.IsValid());
    EXPECT_TRUE(huge.mips.empty());
    Image cube({32768, 32768}, 2, true, PixelFormat::RGBA8888); // 2^30 x 4 x 12: overflows 32 bits
    EXPECT_FALSE(cube.IsValid());
    EXPECT_TRUE(log.Contains("exceeds the 32-bit byte count"));
}

TEST(Image, CopiesOwnTheirLevelsAndMovesEmptyTheSource) {
    // Held by pointer so that the source can be destroyed before the copy is read.
    auto src = std::make_unique<Image>(ImageSize{2, 2}, PixelFormat::RGBA8888);
    src->data[5] = 77;
    Image copy(*src);
    src.reset();
    ASSERT_EQ(copy.mips.size(), 1u);
    // Levels hold raw pointers into data, so a copy must aim them at its own buffer. A plain
    // memberwise copy would leave them pointing into the destroyed source.
    EXPECT_EQ(copy.mips[0].data, copy.data.data());
    EXPECT_EQ(copy.mips[0].data[5], 77);

    Image moved(std::move(copy));
    EXPECT_EQ(copy.format, PixelFormat::Unknown); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.mips[0].data, moved.data.data());
    Image assigned;
    // Move assignment from an unnamed image replaces format, levels and pixels but leaves the
    // target's own name.
    assigned.name = L"kept";
    assigned = std::move(moved);
    EXPECT_EQ(assigned.name, L"kept");
    EXPECT_EQ(assigned.mips[0].data[5], 77);

    // FreeData drops the pixels and keeps the level records, so an image can be valid while its
    // level pointers are null. Free drops both.
    assigned.FreeData();
    EXPECT_EQ(assigned.mips.size(), 1u);
    EXPECT_EQ(assigned.mips[0].data, nullptr);
    EXPECT_TRUE(assigned.IsValid());
    assigned.Free();
    EXPECT_FALSE(assigned.IsValid());
    EXPECT_TRUE(assigned.mips.empty());
}

TEST(Image, PngFormatsAndRowOrder) {
    const auto rgb = Png(2, 2, 3, kRedOverBlue);
    // A channel request of 0 keeps the channel count of the file.
    Image img(rgb.data(), uint32_t(rgb.size()), 0);
    ASSERT_EQ(img.format, PixelFormat::RGB888);
    ASSERT_EQ(img.mips[0].size, 12u);
    // Stored bottom row first: blue comes first in memory.
    EXPECT_EQ(img.data[0], 0);
    // Rows are 6 bytes long: index 2 is the blue of the first pixel in memory, index 6 the red of
    // the first pixel in the second row.
    EXPECT_EQ(img.data[2], 255);
    EXPECT_EQ(img.data[6], 255);

    // Two channels have no matching pixel format. The image ends up invalid yet keeps its decoded
    // level of 2 * 1 * 2 = 4 bytes, so a filled mips list does not prove a usable image.
    const std::vector<uint8_t> greyAlpha = {10, 20, 30, 40};
    const auto ga = Png(2, 1, 2, greyAlpha);
    Image g(ga.data(), uint32_t(ga.size()), 0);
    EXPECT_FALSE(g.IsValid());
    ASSERT_EQ(g.mips.size(), 1u);
    EXPECT_EQ(g.mips[0].size, 4u);

    Image four(rgb.data(), uint32_t(rgb.size()), 4);
    EXPECT_EQ(four.format, PixelFormat::RGBA8888);
    EXPECT_EQ(four.mips[0].size, 16u);
    Image two(rgb.data(), uint32_t(rgb.size()), 2); // 2 behaves as 0
    EXPECT_EQ(two.format, PixelFormat::RGB888);
    Image one(rgb.data(), uint32_t(rgb.size()), 1);
    EXPECT_EQ(one.format, PixelFormat::A8);
}

TEST(Image, SixteenBitAndFloatResults) {
    struct Case {
        LodePNGColorType type;
        unsigned channels;
        PixelFormat want;
    };
    for (const Case& c : {Case{LCT_RGB, 3, PixelFormat::RGB16U}, Case{LCT_RGBA, 4, PixelFormat::RGBA16U},
                          Case{LCT_GREY, 1, PixelFormat::UInt16}}) {
        // Two bytes per sample, so the RGB case has 2 * 2 * 3 * 2 = 24 bytes.
        std::vector<uint8_t> px(2 * 2 * c.channels * 2, 0);
        px[0] = 0x12; // big-endian in PNG: the first sample is 0x1234
        px[1] = 0x34;
        std::vector<unsigned char> png;
        // lodepng writes these files because stbi_write_png only takes 8-bit samples.
        ASSERT_EQ(lodepng::encode(png, px, 2, 2, c.type, 16), 0u);
        Image img(png.data(), uint32_t(png.size()), 0);
        EXPECT_EQ(img.format, c.want);
        ASSERT_EQ(img.mips.size(), 1u);
        EXPECT_EQ(img.mips[0].size, 2u * 2 * c.channels * 2);
        // The top-left sample sits in the last row in memory.
        uint16_t v = 0;
        // Skips one row of 2 pixels, 12 bytes for RGB. Reading the sample as a uint16_t also
        // checks that the big-endian file value was turned into host order.
        std::memcpy(&v, img.data.data() + 2 * c.channels * 2, 2);
        EXPECT_EQ(v, 0x1234);
    }

    const float hdrPixels[6] = {1.5f, 0.25f, 0.0f, 2.0f, 0.5f, 1.0f};
    std::vector<uint8_t> hdr;
    stbi_write_hdr_to_func(Append, &hdr, 2, 1, 3, hdrPixels);
    Image h(hdr.data(), uint32_t(hdr.size()), 0);
    EXPECT_EQ(h.format, PixelFormat::RGB32f);
    EXPECT_EQ(h.mips[0].size, 24u);
    float first = 0;
    // Radiance HDR keeps 8-bit mantissas with a shared exponent, so a round trip is not exact in
    // general and the comparison needs a tolerance.
    std::memcpy(&first, h.data.data(), 4);
    EXPECT_NEAR(first, 1.5f, 0.01f);

    ImageSize size;
    PixelFormat fmt;
    EXPECT_TRUE(Image::GetInfoFromMemory(hdr.data(), uint32_t(hdr.size()), size, fmt));
    EXPECT_EQ(fmt, PixelFormat::RGB32f);
    EXPECT_EQ(size.width, 2u);
}

TEST(Image, JpegWithChannelRequest) {
    std::vector<uint8_t> px(8 * 8 * 3, 128);
    std::vector<uint8_t> jpg;
    stbi_write_jpg_to_func(Append, &jpg, 8, 8, 3, px.data(), 90);
    Image img(jpg.data(), uint32_t(jpg.size()), 4);
    EXPECT_EQ(img.format, PixelFormat::RGBA8888);
    EXPECT_EQ(img.mips[0].size, 8u * 8 * 4);
    ImageSize size;
    PixelFormat fmt;
    // The info call takes no channel request, so it reports the three channels of the file
    // although the load above produced four.
    ASSERT_TRUE(Image::GetInfoFromMemory(jpg.data(), uint32_t(jpg.size()), size, fmt));
    EXPECT_EQ(fmt, PixelFormat::RGB888);
    EXPECT_EQ(size.height, 8u);
}

TEST(Image, UnsupportedContainersLogTheSkipMessage) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* name;
    };
    std::vector<uint8_t> ktx = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ktx2 = ktx;
    // The two KTX cases differ in this byte alone, so it decides which name is logged.
    ktx2[5] = '2';
    std::vector<uint8_t> dds(128, 0);
    // LoadFromMemory turns DDS away by its tag. DDS data is read by LoadDDSFromMemory, which works
    // on the image's own data buffer.
    std::memcpy(dds.data(), "DDS ", 4);
    for (const Case& c : {Case{{0x76, 0x2F, 0x31, 0x01, 0, 0, 0, 0}, "OpenEXR"}, Case{ktx, "KTX"},
                          Case{ktx2, "KTX2"}, Case{dds, "DDS"}}) {
        // A new capture for each case, so a line logged for an earlier container cannot satisfy
        // the check. Has compares whole lines, which makes the exact wording part of the test.
        LogLines log;
        Image img;
        EXPECT_FALSE(img.LoadFromMemory(c.bytes.data(), uint32_t(c.bytes.size()), 0));
        EXPECT_TRUE(log.Has(std::string(c.name) +
                            " image skipped: this format is not supported by the built-in image loader (stb_image). "
                            "Convert the texture to PNG/JPG/HDR, or route it through KqImportEXR for .exr."))
            << c.name;
        EXPECT_TRUE(img.mips.empty());
    }
    LogLines log;
    const uint8_t junk[16] = {1, 2, 3};
    Image img;
    EXPECT_FALSE(img.LoadFromMemory(junk, sizeof junk, 0));
    // Only the prefix is matched, since the reason after it varies with the failure.
    EXPECT_TRUE(log.Contains("Failed to load image from memory due to: "));
    EXPECT_FALSE(img.LoadFromMemory(nullptr, 0, 0));
}

TEST(Image, OversizedHeadersAreRefusedBeforeDecoding) {
    // A valid-looking PNG header that claims 60000 x 60000 pixels.
    auto png = Png(1, 1, 3, {1, 2, 3});
    // PNG stores numbers high byte first: 60000 is written as 00 00 EA 60. Width and height sit at
    // 16 and 20, behind the 8-byte signature and the length and type of the first chunk.
    auto putBE = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            png[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    putBE(16, 60000);
    putBE(20, 60000);
    LogLines log;
    Image img(png.data(), uint32_t(png.size()), 0);
    EXPECT_FALSE(img.IsValid());
    EXPECT_TRUE(img.mips.empty());
}

TEST(Image, FilesByKindAndExtension) {
    TempDir dir;
    LogLines log;
    // TGA by extension, in capitals too; rows bottom first like every stb picture.
    const auto tga = Tga(2, 2, 3, kRedOverBlue);
    for (const char* name : {"a.tga", "b.TGA"}) {
        // TGA has no signature at its start, which is why the extension matters here, whatever its
        // case.
        Image img(dir.Write(name, tga));
        ASSERT_EQ(img.format, PixelFormat::RGB888) << name;
        EXPECT_EQ(img.data[2], 255) << name; // blue first
        EXPECT_EQ(img.data[6], 255) << name;
    }
    // A TGA named .png goes through stb_image's probing, which still reads it.
    Image probed(dir.Write("c.png", tga));
    EXPECT_EQ(probed.format, PixelFormat::RGB888);

    Image missing(FilePath::FromUtf8((dir.path / "none.png").string()));
    EXPECT_FALSE(missing.IsValid());
    EXPECT_TRUE(log.Contains("cannot be loaded, failed to open file."));

    // An existing file without bytes gets a different message from a missing one.
    Image empty(dir.Write("empty.png", {}));
    EXPECT_FALSE(empty.IsValid());
    EXPECT_TRUE(log.Contains("of size 0 bytes cannot be loaded, invalid data or locked"));

    // A failed load drops what the image held.
    Image reused({2, 2}, PixelFormat::RGBA8888);
    EXPECT_FALSE(reused.LoadFromFile(dir.Write("bad.png", {1, 2, 3, 4, 5})));
    EXPECT_TRUE(reused.mips.empty());
}
