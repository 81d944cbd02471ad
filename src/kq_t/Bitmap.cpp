#include "kq_t/Bitmap.h"

#include "kq_t/TLogStream.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

Bitmap::~Bitmap() {
    if (!OwnsPixels()) return;
    {
        auto line = LegacyLog().LockLine();
        LegacyLog().PutText("Error: Bitmap data left allocated!\n");
    }
    Init(0, 0, true, nullptr);
}

std::uint64_t Bitmap::ByteCount(std::int32_t w, std::int32_t h, std::uint32_t elementBytes) {
    if (w <= 0 || h <= 0) return 0;
    std::uint64_t n = 0;
    if (__builtin_mul_overflow(std::uint64_t(w), std::uint64_t(h), &n) ||
        __builtin_mul_overflow(n, std::uint64_t(elementBytes), &n))
        return std::numeric_limits<std::uint64_t>::max();
    return n;
}

std::uint32_t Bitmap::WidthExponent(std::int32_t w) {
    const std::uint32_t u = std::uint32_t(w);
    return u <= 1 ? 0u : std::uint32_t(std::bit_width(u) - 1);
}

int Bitmap::Init(std::int32_t w, std::int32_t h, bool allocate, std::uint32_t* external) {
    return InitElements(w, h, allocate, external, 4, kFormatWords);
}

int Bitmap::InitBytes(std::int32_t rowBytes, std::int32_t h, bool allocate, std::uint8_t* external) {
    return InitElements(rowBytes, h, allocate, external, 1, kFormatBytes);
}

Bitmap& Bitmap::InitEmpty() {
    if (OwnsPixels()) Init(0, 0, true, nullptr);
    width = height = stride = 0;
    aux32 = 0;
    aux16 = 0;
    capacity = 0;
    pixels = nullptr;
    flags = kExternalBit;
    return *this;
}

int Bitmap::InitWords(std::int32_t w, std::int32_t h, bool allocate, std::uint32_t* external) {
    return InitElements(w, h, allocate, external, 4, kFormatRenderWords);
}

int Bitmap::InitPairs(std::int32_t w, std::int32_t h, bool allocate, std::int32_t* external) {
    const bool fresh = allocate;
    const int r = InitElements(w, h, allocate, external, 8, kFormatRenderWords);
    if (r == 0 && fresh) {
        auto* p = static_cast<std::int32_t*>(pixels);
        for (std::uint64_t i = 0; i < capacity / 8; ++i) {
            p[2 * i] = 0;
            p[2 * i + 1] = 2147483647;
        }
    }
    return r;
}

int Bitmap::InitElements(std::int32_t w, std::int32_t h, bool allocate, void* external, std::uint32_t elementBytes,
                         std::uint32_t formatCode) {
    const bool owned = OwnsPixels();

    width = w;
    stride = w;
    height = h;
    aux32 = 0;
    aux16 = 0;
    // Bits 0-10 (width exponent, bit 5, external bit, component code) are rewritten;
    // the importers' fields above them are kept.
    flags = (flags & ~0x7FFu) | WidthExponent(w) | (formatCode << kComponentFormatField.shift);

    const std::uint64_t bytes = ByteCount(w, h, elementBytes);

    if (!allocate && owned && external == pixels) {
        // The caller hands the bitmap its own buffer back: it stays owned with its
        // capacity, so that it is neither leaked nor freed under the caller.
        return 0;
    }
    // The own buffer is released whatever comes next: taking an external buffer in
    // its place would otherwise lose it.
    if (owned) std::free(pixels);
    pixels = nullptr;
    capacity = 0;

    if (!allocate) {
        flags |= kExternalBit;
        pixels = external;
        capacity = bytes;
    } else if (bytes > 0 && bytes <= std::uint64_t(std::numeric_limits<std::ptrdiff_t>::max())) {
        // Zeroed, so a fresh picture never shows what the heap held before.
        pixels = std::calloc(std::size_t(bytes), 1);
        if (pixels) capacity = bytes;
    }
    return pixels ? 0 : -1;
}
