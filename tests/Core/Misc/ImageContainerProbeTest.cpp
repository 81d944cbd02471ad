// Image container probes and the integer vector conversions.

#include "Core/Misc/ImageContainerProbe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace yq;

namespace {

// Writes v at byte offset `at` with its lowest byte first, whatever the host's byte order, and
// grows the buffer with zeros when the four bytes would not fit. A buffer that is already long
// enough keeps its size.
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 4)
        b.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// Packs up to four characters with the first in the lowest byte, so Put32 lays them down in
// reading order. A shorter text leaves the upper bytes zero: "r" gives 0x72 and "" gives 0. The
// step through uint8_t keeps a negative char from spreading its sign bits.
std::uint32_t Tag(const char* s) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4 && s[i]; ++i)
        v |= std::uint32_t(std::uint8_t(s[i])) << (8 * i);
    return v;
}

std::vector<std::uint8_t> Dds(std::uint32_t flags, const char* fourcc, std::uint32_t bits = 0, std::uint32_t r = 0,
                              std::uint32_t g = 0, std::uint32_t b = 0, std::uint32_t a = 0) {
    // 148 bytes are the 4-byte magic, the 124-byte header and the 20-byte DX10 extension, so the
    // DX10 cases can set the word at 128 without growing the buffer.
    std::vector<std::uint8_t> h(148, 0);
    Put32(h, 0, Tag("DDS "));
    Put32(h, 80, flags);
    Put32(h, 84, Tag(fourcc));
    Put32(h, 88, bits);
    Put32(h, 92, r);
    Put32(h, 96, g);
    Put32(h, 100, b);
    Put32(h, 104, a);
    return h;
}

// The words at 8 and 12 are the low and high halves of one 64-bit pixel format: channel letters
// below, bit widths above. With the widths at zero, the low half is a compressed-format number
// instead.
std::vector<std::uint8_t> Pvr3(const char* channels, std::uint32_t widths, std::uint32_t colourSpace,
                               std::uint32_t channelType) {
    std::vector<std::uint8_t> h(52, 0);
    // Stored lowest byte first, this is 'P', 'V', 'R', 3.
    Put32(h, 0, 0x03525650u);
    Put32(h, 8, Tag(channels));
    Put32(h, 12, widths);
    Put32(h, 16, colourSpace);
    Put32(h, 20, channelType);
    return h;
}

// Places the width of the first channel in the lowest byte, matching the letter order of Tag.
// W(10, 10, 10, 2) is 0x020A0A0A.
constexpr std::uint32_t W(int a, int b, int c, int d) { return std::uint32_t(a | b << 8 | c << 16 | d << 24); }

} // namespace

TEST(ImageProbe, ContainerKinds) {
    // 48 bytes just hold the legacy tag at 44 to 47. The buffer is reused and that tag stays in
    // place, so the later checks also show that a magic at offset 0 takes precedence over it.
    std::vector<std::uint8_t> h(48, 0);
    EXPECT_EQ(ImageFileHeader::GetContainerKind(h), ImageContainerKind::None);
    Put32(h, 44, Tag("PVR!"));
    EXPECT_EQ(ImageFileHeader::GetContainerKind(h), ImageContainerKind::PVRLegacy);
    Put32(h, 0, Tag("DDS ")); // DDS wins over the legacy PVR tag
    EXPECT_EQ(ImageFileHeader::GetContainerKind(h), ImageContainerKind::DDS);
    // The bytes are 49 49 2A 00, "II" for little-endian TIFF; the next value gives 4D 4D 00 2A,
    // "MM" for big-endian.
    Put32(h, 0, 0x002A4949u);
    EXPECT_EQ(ImageFileHeader::GetContainerKind(h), ImageContainerKind::TIFF);
    Put32(h, 0, 0x2A004D4Du);
    EXPECT_EQ(ImageFileHeader::GetContainerKind(h), ImageContainerKind::TIFF);
    Put32(h, 0, 0x03525650u);
    EXPECT_EQ(ImageFileHeader::GetContainerKind(h), ImageContainerKind::PVR3);
    // Short input is no container, never a read past its end.
    const std::uint8_t three[3] = {'D', 'D', 'S'};
    EXPECT_EQ(ImageFileHeader::GetContainerKind(three), ImageContainerKind::None);
}

TEST(ImageProbe, DdsFormats) {
    // Flag 4 selects the four-character code, and adding 1 picks the alpha variant of DXT1. Flag
    // 0x40 selects bit count and masks, which must match together: red 0xFF0000 with blue 0xFF is
    // BGR888 at 24 bits but Unknown at 32 bits without an alpha mask.
    struct Case {
        std::vector<std::uint8_t> header;
        PixelFormat expected;
    } cases[] = {
        {Dds(4, "DXT1"), PixelFormat::DXT1},
        {Dds(4 | 1, "DXT1"), PixelFormat::DXT1_with_ALPHA},
        {Dds(4, "DXT5"), PixelFormat::DXT5},
        {Dds(4, "ETCP"), PixelFormat::ETC2_RGBA_PUNCHTHROUGH_ALPHA},
        {Dds(4, "ZZZZ"), PixelFormat::Unknown},
        {Dds(0x40, "", 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000), PixelFormat::RGBA8888},
        {Dds(0x40, "", 32, 0xFF0000, 0xFF00, 0xFF, 0), PixelFormat::Unknown},
        {Dds(0x40, "", 24, 0xFF0000, 0xFF00, 0xFF, 0), PixelFormat::BGR888},
        {Dds(0x40, "", 16, 0xF800, 0x07C0, 0x003E, 0x0001), PixelFormat::RGBA5551},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DDSHeader::GetPixelFormat(c.header), c.expected);

    auto dx10 = Dds(4, "DX10");
    const std::pair<std::uint32_t, PixelFormat> dxgi[] = {
        {29, PixelFormat::SRGB888A8}, {98, PixelFormat::Unknown}, {2, PixelFormat::RGBA32f},
        {71, PixelFormat::DXT1},      {115, PixelFormat::RGBA4444}};
    for (auto [code, expected] : dxgi) {
        // The extension starts at 4 + 124 = 128, and its first word is the format code that
        // decides the result.
        Put32(dx10, 128, code);
        EXPECT_EQ(DDSHeader::GetPixelFormat(dx10), expected) << code;
    }
    // Two of the four code bytes remain, while the "DX10" tag at 84 is still whole, so the length
    // has to be checked again before the code is read.
    dx10.resize(130); // the extension header cut off
    EXPECT_EQ(DDSHeader::GetPixelFormat(dx10), PixelFormat::Unknown);
}

TEST(ImageProbe, Pvr3Formats) {
    // Letters, widths, colour space and channel type decide together. Three 16-bit channels give
    // RGB16U for type 6, RGB16f for type 12 and Unknown for type 0, while a single 16-bit channel
    // is known here for type 12 but not for 6.
    struct Case {
        std::vector<std::uint8_t> header;
        PixelFormat expected;
    } cases[] = {
        {Pvr3("rgba", W(8, 8, 8, 8), 1, 0), PixelFormat::SRGB888A8},
        {Pvr3("rgba", W(8, 8, 8, 8), 0, 0), PixelFormat::RGBA8888},
        {Pvr3("rgb", W(8, 8, 8, 0), 1, 0), PixelFormat::SRGB888},
        {Pvr3("rgb", W(16, 16, 16, 0), 0, 6), PixelFormat::RGB16U},
        {Pvr3("rgb", W(16, 16, 16, 0), 0, 12), PixelFormat::RGB16f},
        {Pvr3("rgb", W(16, 16, 16, 0), 0, 0), PixelFormat::Unknown},
        {Pvr3("r", W(16, 0, 0, 0), 0, 12), PixelFormat::R16f},
        {Pvr3("r", W(16, 0, 0, 0), 0, 6), PixelFormat::Unknown},
        {Pvr3("bgra", W(8, 8, 8, 8), 0, 0), PixelFormat::BGRA8888},
        {Pvr3("rgba", W(10, 10, 10, 2), 0, 0), PixelFormat::RGB10A2},
        {Pvr3("", 0, 0, 0), PixelFormat::PVRTC2_RGB},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PVR3Header::GetPixelFormat(c.header), c.expected);
    // Compressed-format numbers in the low half.
    auto h = Pvr3("", 0, 0, 0);
    const std::pair<std::uint32_t, PixelFormat> compressed[] = {{0, PixelFormat::PVRTC2_RGB},
                                                                {1, PixelFormat::PVRTC2_RGBA},
                                                                {2, PixelFormat::PVRTC4_RGB},
                                                                {3, PixelFormat::PVRTC4_RGBA},
                                                                {4, PixelFormat::Unknown}};
    for (auto [n, expected] : compressed) {
        // Overwrites the channel letters and leaves the widths at 12 zero, which is what marks the
        // number as a compressed format.
        Put32(h, 8, n);
        EXPECT_EQ(PVR3Header::GetPixelFormat(h), expected) << n;
    }
}

TEST(ImageProbe, LegacyPvrFormats) {
    // The format number sits in the low byte, and 0x8000 turns the PVRTC numbers 12 and 25 into
    // their RGBA forms. The last case, 0x1200 | 18, shows that other high bits must be masked off
    // before the lookup.
    const std::pair<std::uint32_t, PixelFormat> cases[] = {
        {2, PixelFormat::RGB565},           {21, PixelFormat::RGB888},         {12, PixelFormat::PVRTC2_RGB},
        {12 | 0x8000, PixelFormat::PVRTC2_RGBA}, {25 | 0x8000, PixelFormat::PVRTC4_RGBA}, {152, PixelFormat::RGBA8888},
        {172, PixelFormat::BGRA8888},       {155, PixelFormat::A8},            {145, PixelFormat::SRGB888A8},
        {99, PixelFormat::Unknown},         {0x1200 | 18, PixelFormat::RGBA8888},
    };
    for (auto [flags, expected] : cases) {
        std::vector<std::uint8_t> h(52, 0);
        Put32(h, 16, flags);
        Put32(h, 44, Tag("PVR!"));
        EXPECT_EQ(PVRLegacyHeader::GetPixelFormat(h), expected) << flags;
    }
}
