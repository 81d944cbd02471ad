#pragma once
// Bitmap: the older modules' picture record. A plain record whose flags word
// describes the pixel layout; its buffer holds bytes (byte bitmaps, `InitBytes`) or
// 32-bit words (word bitmaps, `Init`: pixels as red, green, blue, alpha bytes in
// memory order, rows top to bottom).
//
// The buffer is either the bitmap's own (flag bit 6 clear) or an external one that
// belongs to someone else (bit 6 set) and is never freed here. Owners release their
// own buffer with Init(0, 0, true, nullptr); a bitmap destroyed while it still owns
// one writes "Error: Bitmap data left allocated!\n" on the legacy log stream and
// frees it.
//
// flags bit fields:
//   0-4    width exponent: index of the highest set bit of `width` (0 for 0 and 1);
//          bit 5 is cleared with it
//   6      external buffer
//   7-10   component format code: 0 after InitBytes, 7 after Init; the importers
//          write their own codes (4 for 8-bit images, the EXR codes below)
//   11-14  source format code
//   15-18  component count (channels per pixel)
//   19-23  bytes per pixel
//   24-27  row padding in bytes

#include <cstdint>

class Bitmap {
public:
    // One bit field of `flags`.
    struct FlagField {
        std::uint32_t shift;
        std::uint32_t bits;
    };
    static constexpr FlagField kWidthExponentField{0, 5};
    static constexpr FlagField kComponentFormatField{7, 4};
    static constexpr FlagField kSourceFormatField{11, 4};
    static constexpr FlagField kComponentCountField{15, 4};
    static constexpr FlagField kBytesPerPixelField{19, 5};
    static constexpr FlagField kRowPaddingField{24, 4};

    static constexpr std::uint32_t kExternalBit = 1u << 6;

    // Component format codes.
    static constexpr std::uint32_t kFormatBytes = 0;      // after InitBytes
    static constexpr std::uint32_t kFormatImported8 = 4;  // 8-bit image import
    static constexpr std::uint32_t kFormatWords = 7;      // after Init
    static constexpr std::uint32_t kFormatRenderWords = 13; // after InitWords and InitPairs
    static constexpr std::uint32_t kFormatExrUInt = 6;    // EXR unsigned 32-bit integer
    static constexpr std::uint32_t kFormatExrHalf = 10;   // EXR half float
    static constexpr std::uint32_t kFormatExrFloat = 11;  // EXR float
    static constexpr std::uint32_t kFormatExrOther = 13;  // any other EXR type

    // The state of an empty record: no buffer, nothing owned (bit 6 set).
    static constexpr std::uint32_t kEmptyFlags = 0x340;

    Bitmap() = default;
    ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    // Word bitmap of width x height 32-bit elements. Sets width, stride and height,
    // component code 7 and the width exponent, zeroes the two further fields; flag
    // bits 11 and up are kept. The bitmap's own buffer, if any, is freed first (unless
    // it is handed back as `external`, which keeps it owned). With `allocate` set and
    // width, height > 0 a zeroed buffer is allocated (capacity 0 when that fails);
    // with `allocate` clear `external` becomes the buffer (bit 6 set, capacity
    // width x height x 4 bytes). 0 when the bitmap has a buffer afterwards, else -1.
    int Init(std::int32_t width, std::int32_t height, bool allocate, std::uint32_t* external);

    // The byte-bitmap twin of Init: `rowBytes` bytes per row, component code 0,
    // capacity rowBytes x height bytes.
    int InitBytes(std::int32_t rowBytes, std::int32_t height, bool allocate, std::uint8_t* external);

    // Empties the record: no pixels, every size 0, the flag word 0x40 (pixels not
    // owned). A buffer of its own is freed first rather than lost.
    Bitmap& InitEmpty();

    // The word and pair forms of the legacy render resources: the same as Init with
    // component code 13 (flag bits 7, 9 and 10) and elements of 4 or 8 bytes
    // (`capacity` stays in bytes). A fresh pair buffer holds (0, 2147483647) in
    // every element.
    int InitWords(std::int32_t width, std::int32_t height, bool allocate, std::uint32_t* external);
    int InitPairs(std::int32_t width, std::int32_t height, bool allocate, std::int32_t* external);

    // width x height x elementBytes, 0 when a size is not positive, saturating at the
    // largest 64-bit value instead of wrapping.
    static std::uint64_t ByteCount(std::int32_t width, std::int32_t height, std::uint32_t elementBytes);
    // Index of the highest set bit of the width as an unsigned value, 0 for 0 and 1.
    static std::uint32_t WidthExponent(std::int32_t width);

    bool IsExternal() const { return (flags & kExternalBit) != 0; }
    bool OwnsPixels() const { return pixels != nullptr && !IsExternal(); }

    std::uint32_t GetFlagField(FlagField f) const { return (flags >> f.shift) & FieldMask(f); }
    // Stores the low bits of `value` that fit the field; other bits stay as they are.
    void SetFlagField(FlagField f, std::uint32_t value) {
        flags = (flags & ~(FieldMask(f) << f.shift)) | ((value & FieldMask(f)) << f.shift);
    }

    // Typed views of the buffer.
    std::uint32_t* Words() { return static_cast<std::uint32_t*>(pixels); }
    const std::uint32_t* Words() const { return static_cast<const std::uint32_t*>(pixels); }
    std::uint8_t* Bytes() { return static_cast<std::uint8_t*>(pixels); }
    const std::uint8_t* Bytes() const { return static_cast<const std::uint8_t*>(pixels); }

    // Writers of the foundation library (legacy BMP and PNG files) for word bitmaps.
    int WriteBMP(const char* path, bool flush, bool flip) const;
    unsigned SavePNG(const char* path) const;

    // Fields in the record's order.
    std::int32_t width = 0;  // elements per row: bytes or 32-bit words
    std::int32_t height = 0; // rows
    std::uint32_t flags = kEmptyFlags;
    std::int32_t aux32 = 0;  // the two further fields: zeroed by every initialisation
    std::int16_t aux16 = 0;
    std::int32_t stride = 0;     // elements from one row to the next
    std::uint64_t capacity = 0;  // bytes that the buffer holds
    void* pixels = nullptr;

private:
    static constexpr std::uint32_t FieldMask(FlagField f) { return (1u << f.bits) - 1u; }
    int InitElements(std::int32_t w, std::int32_t h, bool allocate, void* external, std::uint32_t elementBytes,
                     std::uint32_t formatCode);
};
