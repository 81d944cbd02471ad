// DDS, PVR, TIFF and WebP readers, from files and buffers the tests build.

#include "Core/File/FileStream.h"
#include "Core/Image/Image.h"
#include "Core/Image/ImageTestSupport.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <cstring>
#include <filesystem>

using namespace yq;
using imagetest::LogLines;
using imagetest::Put32;
using imagetest::Tag;

namespace {

// Builds the 4-byte tag and the 124-byte header, so pixels start at 128 and offsets count from the
// tag. A mipCount of 0 also leaves the level count flag at 8 unset, which loads as a single level.
std::vector<uint8_t> DdsHeader(uint32_t w, uint32_t h, const char* fourcc, uint32_t mipCount = 0,
                               uint32_t pfFlags = 0x4) {
    std::vector<uint8_t> b(128, 0);
    Put32(b, 0, Tag("DDS "));
    Put32(b, 4, 124);
    Put32(b, 8, mipCount ? 0x20000u : 0u);
    Put32(b, 12, h);
    Put32(b, 16, w);
    Put32(b, 28, mipCount);
    Put32(b, 80, pfFlags);
    Put32(b, 84, Tag(fourcc));
    return b;
}

std::vector<uint8_t> DdsRgba(uint32_t w, uint32_t h, uint32_t mipCount = 0) {
    // No FourCC here: the pixel layout comes from the bit count and the channel masks. The red
    // mask covers the lowest byte, so the bytes of a pixel lie in the order R, G, B, A.
    auto b = DdsHeader(w, h, "", mipCount, 0x40 | 0x1);
    Put32(b, 88, 32);
    Put32(b, 92, 0x000000FF);
    Put32(b, 96, 0x0000FF00);
    Put32(b, 100, 0x00FF0000);
    Put32(b, 104, 0xFF000000);
    return b;
}

// LoadDDSFromMemory parses the image's own data, so the bytes are moved in first. The levels point
// into that buffer, and returning the image must keep them valid.
Image LoadDds(std::vector<uint8_t> bytes, bool& ok) {
    Image img;
    img.data = std::move(bytes);
    ok = img.LoadDDSFromMemory();
    return img;
}

} // namespace

TEST(ImageDDS, LevelsPointIntoTheFileBehindTheHeader) {
    bool ok = false;
    auto one = DdsHeader(4, 4, "DXT1");
    one.resize(128 + 8, 0xAB);
    Image a = LoadDds(one, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(a.format, PixelFormat::DXT1);
    ASSERT_EQ(a.mips.size(), 1u);
    EXPECT_EQ(a.mips[0].size, 8u);
    // Levels are views behind the header and the header stays in data, so data is larger than the
    // sum of the levels.
    EXPECT_EQ(a.mips[0].data, a.data.data() + 128);

    // 256 x 128 DXT5 with 9 levels: each at least one 16-byte block.
    auto five = DdsHeader(256, 128, "DXT5", 9);
    uint32_t total = 0;
    // Sizes round up to whole 4 x 4 blocks and each side stops at 1: level 0 has 64 * 32 blocks,
    // or 32768 bytes, while 4 x 2, 2 x 1 and 1 x 1 take one block each. The height reaches 1 a
    // level before the width.
    for (uint32_t w = 256, h = 128, i = 0; i < 9; ++i, w = std::max(w / 2, 1u), h = std::max(h / 2, 1u))
        total += 16 * ((w + 3) / 4) * ((h + 3) / 4);
    five.resize(128 + total);
    Image b = LoadDds(five, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(b.mips.size(), 9u);
    EXPECT_EQ(b.mips[8].width, 1u);
    EXPECT_EQ(b.mips[8].height, 1u);
    EXPECT_EQ(b.mips[8].size, 16u);
    EXPECT_EQ(b.mips[7].size, 16u); // 2 x 1
    EXPECT_EQ(b.mips[1].data, b.mips[0].data + b.mips[0].size);

    // The extra 0x1 in the pixel format flags is all that separates this from the plain DXT1 case.
    auto alpha = DdsHeader(4, 4, "DXT1", 0, 0x4 | 0x1);
    alpha.resize(136);
    EXPECT_EQ(LoadDds(alpha, ok).format, PixelFormat::DXT1_with_ALPHA);

    // A DX10 file has 20 more header bytes, which moves the pixels to 148. The format comes from
    // the number at 128, where 28 gives RGBA8888.
    auto dx10 = DdsHeader(2, 2, "DX10");
    dx10.resize(148, 0);
    Put32(dx10, 128, 28);
    dx10.resize(148 + 16);
    Image c = LoadDds(dx10, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(c.format, PixelFormat::RGBA8888);
    EXPECT_EQ(c.mips[0].data, c.data.data() + 148);
}

TEST(ImageDDS, CubeMapsKeepTheSixFacesOfALevelTogether) {
    bool ok = false;
    auto one = DdsRgba(64, 64);
    // These two fields turn the file into a cube map with all six faces, each 64 * 64 * 4 = 16384
    // bytes.
    Put32(one, 108, 0x8);
    Put32(one, 112, 0xFE00);
    one.resize(128 + 6 * 16384);
    Image a = LoadDds(one, ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(a.IsCubemap());
    EXPECT_EQ(a.mips[0].size, 6u * 16384);

    // 2x2 with 2 levels: the file holds face by face (16 + 4 bytes each); every
    // byte carries its face number and level.
    auto mipped = DdsRgba(2, 2, 2);
    Put32(mipped, 108, 0x8);
    Put32(mipped, 112, 0xFE00);
    // The reader has to regroup this from face by face to level by level. The marks show where
    // each byte went: face 5 at level 1 carries 5 * 16 + 1 = 81.
    for (uint8_t face = 0; face < 6; ++face) {
        mipped.insert(mipped.end(), 16, uint8_t(face * 16 + 0));
        mipped.insert(mipped.end(), 4, uint8_t(face * 16 + 1));
    }
    Image b = LoadDds(mipped, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(b.mips.size(), 2u);
    EXPECT_EQ(b.mips[0].size, 96u);
    EXPECT_EQ(b.mips[1].size, 24u);
    for (uint8_t face = 0; face < 6; ++face) {
        // A face takes 16 bytes in level 0 and 4 in level 1, so face 3 starts at 48 and at 12,
        // holding 48 and 49.
        EXPECT_EQ(b.mips[0].data[face * 16], face * 16);
        EXPECT_EQ(b.mips[1].data[face * 4], face * 16 + 1);
    }
    EXPECT_EQ(b.mips[1].data, b.mips[0].data + 96);
}

TEST(ImageDDS, ShortAndLyingFilesAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // The header promises 64 * 64 blocks of 8 bytes, 32768 in all, but 100 follow.
    auto truncated = DdsHeader(256, 256, "DXT1");
    truncated.resize(128 + 100);
    auto manyLevels = DdsHeader(4, 4, "DXT1", 0xFFFFFFFFu);
    manyLevels.resize(128 + 4096);
    // Rounding this width up to blocks in 32 bits would wrap: 0xFFFFFFFF + 3 is 2, which gives 0
    // blocks and a size that seems to fit.
    auto giant = DdsHeader(0xFFFFFFFFu, 0xFFFFFFFFu, "DXT5");
    giant.resize(200);
    auto cubeShort = DdsRgba(4, 4);
    Put32(cubeShort, 108, 0x8);
    Put32(cubeShort, 112, 0xFE00);
    // Room for five faces of 64 bytes where the header announces six.
    cubeShort.resize(128 + 64 * 5);
    auto unknown = DdsHeader(4, 4, "ABCD");
    unknown.resize(200);
    std::vector<uint8_t> headerOnly = {'D', 'D', 'S', ' ', 0, 0};
    for (const Case& c : {Case{"truncated", truncated}, Case{"levels", manyLevels}, Case{"giant", giant},
                          Case{"cube", cubeShort}, Case{"unknown", unknown}, Case{"header", headerOnly}}) {
        LogLines log;
        // Starts as true so that the refusal has to come from the call.
        bool ok = true;
        Image img = LoadDds(c.bytes, ok);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_FALSE(img.IsValid()) << c.what;
        EXPECT_TRUE(img.mips.empty()) << c.what;
    }
    LogLines log;
    bool ok = true;
    LoadDds(unknown, ok);
    EXPECT_TRUE(log.Has("Unsupported pixel format in DDS file"));
}

TEST(ImagePVR, Version3AndLegacyHeaders) {
    std::vector<uint8_t> v3(52, 0);
    Put32(v3, 0, 0x03525650u);
    // The format is spelled out as channel names here and as a bit width per channel in the next
    // field, 8 for each.
    Put32(v3, 8, Tag("rgba"));
    Put32(v3, 12, 0x08080808u);
    Put32(v3, 24, 4); // height
    Put32(v3, 28, 8); // width
    Put32(v3, 44, 2); // levels
    Put32(v3, 48, 12); // metadata
    v3.resize(52 + 12 + 8 * 4 * 4 + 4 * 2 * 4);
    Image a;
    a.data = v3;
    // The argument picks the header layout, true for version 3 and false for the legacy one. As
    // with DDS, the bytes must already be in data.
    ASSERT_TRUE(a.LoadPVRFromMemory(true));
    EXPECT_EQ(a.format, PixelFormat::RGBA8888);
    ASSERT_EQ(a.mips.size(), 2u);
    // The 52-byte header and 12 bytes of metadata come first, so level 0 starts at 64.
    EXPECT_EQ(a.mips[0].data, a.data.data() + 64);
    EXPECT_EQ(a.mips[1].size, 32u);

    // A count of 0 loads successfully without any level, so a true result does not promise that
    // mips[0] exists.
    Put32(v3, 44, 0);
    Image none;
    none.data = v3;
    EXPECT_TRUE(none.LoadPVRFromMemory(true));
    EXPECT_TRUE(none.mips.empty());

    LogLines log;
    Put32(v3, 44, 1);
    // In 32 bits, 52 + 0xFFFFFFF0 would wrap to 36 and appear to lie inside the file.
    Put32(v3, 48, 0xFFFFFFF0u); // metadata past the end
    Image lying;
    lying.data = v3;
    EXPECT_FALSE(lying.LoadPVRFromMemory(true));
    EXPECT_TRUE(lying.mips.empty());

    std::vector<uint8_t> legacy(52, 0);
    Put32(legacy, 4, 8);   // height
    Put32(legacy, 8, 8);   // width
    // The legacy header counts the levels below the first, so 1 means two levels: 8 x 8 in 32
    // bytes and 4 x 4 in 8.
    Put32(legacy, 12, 1);  // one level below level 0
    Put32(legacy, 16, 0x100 | 32); // mip maps, DXT1
    Put32(legacy, 44, 0x21525650u);
    legacy.resize(52 + 32 + 8);
    Image c;
    c.data = legacy;
    ASSERT_TRUE(c.LoadPVRFromMemory(false));
    EXPECT_EQ(c.format, PixelFormat::DXT1);
    ASSERT_EQ(c.mips.size(), 2u);
    EXPECT_EQ(c.mips[1].size, 8u);

    Put32(legacy, 16, 0x100 | 250);
    Image d;
    d.data = legacy;
    EXPECT_FALSE(d.LoadPVRFromMemory(false));
    EXPECT_TRUE(log.Has("Unsupported pixel format in PVR file"));
}

namespace {

// Owns a path in the temp directory and removes the file at the end. Copying is disabled because a
// copy's destructor would delete the file under the other object. The file exists only after
// Write, and each Write replaces it.
struct TiffFile {
    std::string path;
    explicit TiffFile(const std::string& name)
        : path((std::filesystem::temp_directory_path() / ("yq_" + name + ".tif")).string()) {}
    ~TiffFile() { std::filesystem::remove(path); }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    // Writes one strip; rows as given.
    void Write(uint32_t w, uint32_t h, uint16_t samples, uint16_t bits, const std::vector<uint8_t>& bytes,
               uint16_t photometric = PHOTOMETRIC_MINISBLACK) const {
        TIFF* t = TIFFOpen(path.c_str(), "w");
        // ASSERT leaves only this function, so a test goes on after a failed open.
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
        // RGB accounts for three samples, so the fourth has to be declared as an extra one, here
        // alpha that is not premultiplied.
        if (samples == 4) {
            uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        // libtiff takes a non-const pointer. ROWSPERSTRIP equals the height, so strip 0 holds the
        // whole picture.
        TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t*>(bytes.data()), tmsize_t(bytes.size()));
        TIFFClose(t);
    }
    FilePath Path() const { return FilePath::FromUtf8(path); }
};

} // namespace

TEST(ImageTIFF, BitDepthsAndRowOrder) {
    TiffFile f("depths");
    {
        // 8-bit grey, 2 x 2: file rows kept as stored.
        f.Write(2, 2, 1, 8, {1, 2, 3, 4});
        Image img(f.Path());
        ASSERT_EQ(img.format, PixelFormat::UInt8);
        // Unlike PNG, TGA and WebP pictures, which end up bottom row first, TIFF rows keep the
        // order of the file.
        EXPECT_EQ(img.data, (std::vector<uint8_t>{1, 2, 3, 4}));
    }
    {
        std::vector<uint8_t> words = {0x34, 0x12, 0xFF, 0xFF};
        f.Write(2, 1, 1, 16, words);
        Image img(f.Path());
        ASSERT_EQ(img.format, PixelFormat::UInt16);
        uint16_t v = 0;
        std::memcpy(&v, img.data.data(), 2);
        EXPECT_EQ(v, 0x1234);
    }
    {
        // 1-bit, 10 x 1: 1011001110 -> 0 or 255 per pixel.
        f.Write(10, 1, 1, 1, {0b10110011, 0b10000000});
        Image img(f.Path());
        ASSERT_EQ(img.format, PixelFormat::UInt8);
        // Ten pixels use 10 of the 16 bits, high bit first. The last 6 bits are row padding and
        // must not turn into pixels.
        EXPECT_EQ(img.data, (std::vector<uint8_t>{255, 0, 255, 255, 0, 0, 255, 255, 255, 0}));
    }
    {
        // 4-bit: 15 gives 255, 1 gives 17.
        f.Write(2, 1, 1, 4, {0xF1});
        Image img(f.Path());
        // The high nibble comes first and each value is scaled by 17, so 0 to 15 covers 0 to 255.
        EXPECT_EQ(img.data, (std::vector<uint8_t>{255, 17}));
    }
    {
        f.Write(1, 2, 4, 8, {10, 20, 30, 255, 50, 60, 70, 255}, PHOTOMETRIC_RGB);
        Image img(f.Path());
        ASSERT_EQ(img.format, PixelFormat::RGBA8888);
        ASSERT_EQ(img.data.size(), 8u);
        EXPECT_EQ(img.data[0], 10); // first file row first
        EXPECT_EQ(img.data[4], 50);
    }
}

TEST(ImageTIFF, BrokenFilesAreRefused) {
    LogLines log;
    Image img;
    // The header points to a directory at offset 8, which claims 0xFFFF entries although the data
    // ends right after that count.
    std::vector<uint8_t> bytes = {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF};
    EXPECT_FALSE(img.LoadTiffFromMemory(bytes.data(), bytes.size(), "broken"));
    EXPECT_FALSE(img.IsValid());

    TiffFile f("huge");
    f.Write(1, 1, 1, 8, {7});
    // Rewrite the width tag's value in place to a gigapixel claim.
    std::vector<uint8_t> file;
    ASSERT_TRUE(FileStream::ReadBinaryFile(f.Path(), file));
    Image ok;
    // The untouched file loads, so the refusal further down is due to the changed dimensions.
    ASSERT_TRUE(ok.LoadTiffFromMemory(file.data(), file.size(), "ok"));
    TIFF* t = TIFFOpen(f.path.c_str(), "r+");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 100000u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 100000u);
    // Stores the edited tags in the file. The pixel data stays a single byte while the size now
    // claims 10^10 pixels.
    TIFFRewriteDirectory(t);
    TIFFClose(t);
    Image huge(f.Path());
    EXPECT_FALSE(huge.IsValid());
}

TEST(ImageWebP, WithAndWithoutAlpha) {
    const int w = 4, h = 2;
    std::vector<uint8_t> rgba(w * h * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = uint8_t(i < 16 ? 200 : 20); // top row bright red, bottom dark
        rgba[i + 1] = 10;
        rgba[i + 2] = 10;
        rgba[i + 3] = 128;
    }
    uint8_t* out = nullptr;
    // Lossless, so the pixel checks below can be exact. libwebp allocates out, which is copied
    // into a vector and then released with WebPFree.
    const size_t n = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
    ASSERT_GT(n, 0u);
    std::vector<uint8_t> withAlpha(out, out + n);
    WebPFree(out);

    Image a(withAlpha.data(), uint32_t(withAlpha.size()), 0);
    ASSERT_EQ(a.format, PixelFormat::RGBA8888);
    EXPECT_EQ(a.data[0], 20); // bottom row first
    EXPECT_EQ(a.data[3], 128);
    Image rgb(withAlpha.data(), uint32_t(withAlpha.size()), 3);
    EXPECT_EQ(rgb.format, PixelFormat::RGB888);
    EXPECT_EQ(rgb.mips[0].size, uint32_t(w * h * 3));
    Image grey(withAlpha.data(), uint32_t(withAlpha.size()), 1);
    ASSERT_EQ(grey.format, PixelFormat::A8);
    // The weights add up to 256, so the shift by 8 normalises them: 1540 + 1500 + 290 = 3330,
    // which gives 13.
    EXPECT_EQ(grey.data[0], uint8_t((20 * 77 + 10 * 150 + 10 * 29) >> 8));

    std::vector<uint8_t> opaque(w * h * 3, 90);
    const size_t m = WebPEncodeLosslessRGB(opaque.data(), w, h, w * 3, &out);
    std::vector<uint8_t> noAlpha(out, out + m);
    WebPFree(out);
    Image b(noAlpha.data(), uint32_t(noAlpha.size()), 0);
    EXPECT_EQ(b.format, PixelFormat::RGB888);
    ImageSize size;
    PixelFormat fmt;
    ASSERT_TRUE(Image::GetInfoFromMemory(withAlpha.data(), uint32_t(withAlpha.size()), size, fmt));
    EXPECT_EQ(fmt, PixelFormat::RGBA8888);
    EXPECT_EQ(size.width, 4u);
    ASSERT_TRUE(Image::GetInfoFromMemory(noAlpha.data(), uint32_t(noAlpha.size()), size, fmt));
    EXPECT_EQ(fmt, PixelFormat::RGB888);

    LogLines log;
    // 16 bytes cover the RIFF header and the tag of the first chunk. That is enough to be
    // recognised as WebP, so the WebP message appears rather than the general one, but no
    // dimensions can be read.
    std::vector<uint8_t> cut(withAlpha.begin(), withAlpha.begin() + 16);
    Image bad(cut.data(), uint32_t(cut.size()), 0);
    EXPECT_FALSE(bad.IsValid());
    EXPECT_TRUE(log.Has("Failed to load WebP image: corrupt or truncated header"));
    EXPECT_FALSE(Image::GetInfoFromMemory(cut.data(), uint32_t(cut.size()), size, fmt));
}
