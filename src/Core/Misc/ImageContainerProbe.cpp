/*
 * Recognises image files by their magic numbers and translates each container's own pixel
 * description into a PixelFormat. Every field is fetched through one bounds-checked little-endian
 * helper, so a header cut short ends in None or Unknown instead of a read past the end. The pixel
 * format probes do not look at the magic themselves, so the container kind has to be known before
 * one of them is chosen. Nothing is kept between calls.
 */
#include "Core/Misc/ImageContainerProbe.h"

namespace yq {
namespace {

// Builds the value byte by byte, so neither the alignment of the data nor the host's byte order
// matters. On a short span `out` keeps its old value, which is why callers test the result first.
bool ReadU32(std::span<const std::uint8_t> b, std::size_t at, std::uint32_t& out) {
    if (b.size() < at + 4)
        return false;
    out = std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
          std::uint32_t(b[at + 3]) << 24;
    return true;
}

// Packs in the same byte order as ReadU32, so a code compares directly with a header field:
// 'D','X','T','1' gives 0x31545844. The step through uint8_t keeps a negative char from spreading
// its sign bits over the other bytes.
constexpr std::uint32_t FourCC(char a, char b, char c, char d) {
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 | std::uint32_t(std::uint8_t(c)) << 16 |
           std::uint32_t(std::uint8_t(d)) << 24;
}

// The numbers passed in are PixelFormat's underlying values. Renumbering that enum would silently
// change every mapping below.
PixelFormat P(int v) { return PixelFormat(v); }

} // namespace

ImageContainerKind ImageFileHeader::GetContainerKind(std::span<const std::uint8_t> head) {
    std::uint32_t first = 0;
    if (!ReadU32(head, 0, first))
        return ImageContainerKind::None;
    switch (first) {
    // TIFF has two byte orders: "II" 2A 00 reads as 0x002A4949 and "MM" 00 2A as 0x2A004D4D.
    case 0x002A4949u:
    case 0x2A004D4Du: return ImageContainerKind::TIFF;
    case 0x03525650u: return ImageContainerKind::PVR3;
    case 0x20534444u: return ImageContainerKind::DDS;
    default: break;
    }
    std::uint32_t tag = 0;
    // Legacy PVR carries its "PVR!" tag at offset 44, not at the start, so it is tried only after
    // the leading magics. A file shorter than 48 bytes fails this read and counts as None.
    if (ReadU32(head, 44, tag) && tag == 0x21525650u)
        return ImageContainerKind::PVRLegacy;
    return ImageContainerKind::None;
}

PixelFormat DDSHeader::GetPixelFormat(std::span<const std::uint8_t> h) {
    std::uint32_t flags = 0, fourcc = 0, bits = 0, r = 0, g = 0, b = 0, a = 0;
    // Offsets count from the file's magic. The last mask ends at byte 108, so anything shorter is
    // Unknown even if its format could be told from the FourCC alone.
    if (!ReadU32(h, 80, flags) || !ReadU32(h, 84, fourcc) || !ReadU32(h, 88, bits) || !ReadU32(h, 92, r) ||
        !ReadU32(h, 96, g) || !ReadU32(h, 100, b) || !ReadU32(h, 104, a))
        return PixelFormat::Unknown;
    // With a "DX10" code the real format is a DXGI number in the extension header at offset 128,
    // so 132 bytes are needed. This branch returns in every case and never falls through to the
    // masks.
    if ((flags & 4u) && fourcc == FourCC('D', 'X', '1', '0')) {
        std::uint32_t dxgi = 0;
        if (!ReadU32(h, 128, dxgi))
            return PixelFormat::Unknown;
        // Linear and sRGB variants are separate DXGI numbers: 28 (RGBA8) gives 2, 29 (its sRGB
        // form) gives 10.
        switch (dxgi) {
        case 2: return P(22);
        case 6: return P(21);
        case 10: return P(25);
        case 12: return P(19);
        case 20: return P(15);
        case 24: return P(6);
        case 28: return P(2);
        case 29: return P(10);
        case 40: return P(13);
        case 41: return P(20);
        case 45: return P(14);
        case 54: return P(23);
        case 55: return P(11);
        case 65: return P(16);
        case 71: return P(26);
        case 74: return P(28);
        case 77: return P(29);
        case 85: return P(3);
        case 86: return P(4);
        case 87: return P(8);
        case 115: return P(5);
        default: return PixelFormat::Unknown;
        }
    }
    // Flag 0x40 marks uncompressed RGB data described by bit masks. It is tested before the plain
    // FourCC codes, so the masks decide when both are present.
    if (flags & 0x40u) {
        struct Masks {
            std::uint32_t bits, r, g, b, a;
            int format;
        } constexpr table[] = {
            {16, 0xF000, 0x0F00, 0x00F0, 0x000F, 5},   {16, 0xF800, 0x07C0, 0x003E, 0x0001, 4},
            {16, 0xF800, 0x07E0, 0x001F, 0, 3},        {24, 0xFF, 0xFF00, 0xFF0000, 0, 1},
            {24, 0xFF0000, 0xFF00, 0xFF, 0, 7},        {32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 2},
            {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 8},
        };
        // Bit count and all four masks must match exactly. At 32 bits with alpha 0xFF000000, red
        // in 0xFF gives 2 and red in 0xFF0000 gives 8; the same layout with a zero alpha mask is
        // Unknown.
        for (const auto& m : table)
            if (m.bits == bits && m.r == r && m.g == g && m.b == b && m.a == a)
                return P(m.format);
        return PixelFormat::Unknown;
    }
    switch (fourcc) {
    // Flag 1 says the pixels carry alpha, which here separates the two DXT1 variants.
    case FourCC('D', 'X', 'T', '1'): return (flags & 1u) ? P(27) : P(26);
    case FourCC('D', 'X', 'T', '3'): return P(28);
    case FourCC('D', 'X', 'T', '5'): return P(29);
    case FourCC('A', 'T', 'C', ' '): return P(30);
    case FourCC('A', 'T', 'C', 'A'): return P(31);
    case FourCC('A', 'T', 'C', 'I'): return P(32);
    case FourCC('E', 'T', 'C', ' '): return P(33);
    case FourCC('E', 'T', 'C', '2'): return P(34);
    case FourCC('E', 'T', 'C', 'P'): return P(35);
    case FourCC('E', 'T', 'C', 'A'): return P(36);
    default: return PixelFormat::Unknown;
    }
}

// The 64-bit pixel format field is read as two halves. A zero high half means the low half is a
// number from a list of compressed formats; otherwise the low half holds channel names and the
// high half their bit widths.
PixelFormat PVR3Header::GetPixelFormat(std::span<const std::uint8_t> h) {
    std::uint32_t lo = 0, hi = 0, colourSpace = 0, channelType = 0;
    if (!ReadU32(h, 8, lo) || !ReadU32(h, 12, hi) || !ReadU32(h, 16, colourSpace) || !ReadU32(h, 20, channelType))
        return PixelFormat::Unknown;
    if (hi == 0) {
        switch (lo) {
        // The four PVRTC variants, with the same results the legacy probe reaches through its
        // alpha flag.
        case 0: return P(38);
        case 1: return P(40);
        case 2: return P(37);
        case 3: return P(39);
        default: return PixelFormat::Unknown;
        }
    }
    const bool isFloat = channelType == 12, isUShort = channelType == 6;
    const bool srgb = colourSpace != 0;
    // Channel names one byte each in storage order, widths likewise.
    auto is = [&](const char* names, std::uint8_t w0, std::uint8_t w1, std::uint8_t w2, std::uint8_t w3) {
        std::uint32_t n = 0;
        // Stopping at the terminator leaves unused name bytes zero, as in the file. For "rgb" with
        // 5, 6, 5 this gives n = 0x00626772 and w = 0x00050605.
        for (int i = 0; i < 4 && names[i]; ++i)
            n |= std::uint32_t(std::uint8_t(names[i])) << (8 * i);
        const std::uint32_t w = std::uint32_t(w0) | std::uint32_t(w1) << 8 | std::uint32_t(w2) << 16 | std::uint32_t(w3) << 24;
        return lo == n && hi == w;
    };
    if (is("r", 16, 0, 0, 0) && isFloat) return P(23);
    if (is("r", 32, 0, 0, 0) && isFloat) return P(20);
    if (is("rgb", 5, 6, 5, 0)) return P(3);
    // The colour space changes the result only for 8-bit "rgb" and "rgba"; the other layouts
    // ignore it.
    if (is("rgb", 8, 8, 8, 0)) return srgb ? P(9) : P(1);
    if (is("bgr", 8, 8, 8, 0)) return P(7);
    // Widths alone do not settle 16-bit channels, so the channel type decides. Four 16-bit
    // channels give 19 for type 6, 25 for type 12 and Unknown for any other type.
    if (is("rgb", 16, 16, 16, 0)) return isUShort ? P(18) : isFloat ? P(24) : PixelFormat::Unknown;
    if (is("rgb", 32, 32, 32, 0) && isFloat) return P(21);
    if (is("rgba", 5, 5, 5, 1)) return P(4);
    if (is("rgba", 10, 10, 10, 2)) return P(6);
    if (is("rgba", 4, 4, 4, 4)) return P(5);
    if (is("rgba", 8, 8, 8, 8)) return srgb ? P(10) : P(2);
    if (is("bgra", 8, 8, 8, 8)) return P(8);
    if (is("rgba", 16, 16, 16, 16)) return isUShort ? P(19) : isFloat ? P(25) : PixelFormat::Unknown;
    if (is("rgba", 32, 32, 32, 32) && isFloat) return P(22);
    return PixelFormat::Unknown;
}

PixelFormat PVRLegacyHeader::GetPixelFormat(std::span<const std::uint8_t> h) {
    std::uint32_t flags = 0;
    if (!ReadU32(h, 16, flags))
        return PixelFormat::Unknown;
    const bool alpha = (flags & 0x8000u) != 0;
    // The low byte of the flags is the pixel type. Several codes can name one layout, such as 2
    // and 19, which both give 3.
    switch (flags & 0xFFu) {
    case 2: case 19: return P(3);
    case 4: case 21: return P(1);
    case 8: case 23: return P(17);
    // Only the PVRTC codes need the separate alpha bit: flags 0x8018 (type 24 with alpha) give 40,
    // 0x0018 gives 38.
    case 12: case 24: return alpha ? P(40) : P(38);
    case 13: case 25: return alpha ? P(39) : P(37);
    case 16: return P(5);
    case 17: return P(4);
    case 18: case 97: case 152: return P(2);
    case 26: case 172: return P(8);
    case 32: case 128: return P(26);
    case 34: case 130: return P(28);
    case 36: case 132: return P(29);
    case 48: case 114: return P(23);
    case 51: case 107: return P(20);
    case 54: return P(34);
    case 64: case 123: case 155: return P(16);
    case 83: return P(21);
    case 86: return P(25);
    case 88: return P(19);
    case 94: return P(6);
    case 98: case 145: return P(10);
    default: return PixelFormat::Unknown;
    }
}

} // namespace yq
