// Operations on the legacy records of this library that have no unit of their own.

#include "kq_t/Bitmap.h"
#include "kq_t/LegacyMaterial.h"

#include <lodepng.h>

#include <cstdint>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------- legacy material

std::int32_t LegacyMaterial::GetSlotTexture(std::int32_t slot) const {
    if (std::uint32_t(slot) > 15u || textureSlots[slot].kind == 0) return -1;
    return textureSlots[slot].texture;
}

std::int32_t LegacyMaterial::FindTexture(std::int32_t kind, std::int32_t n) const {
    for (int i = 0; i < kTextureSlots; ++i) {
        const std::int32_t k = textureSlots[i].kind;
        if (k == kind) {
            if (n == 0) return textureSlots[i].texture;
            --n;
        }
        if (k == 0) break;
    }
    return -1;
}

// ---------------------------------------------------------------- bitmap as PNG

unsigned Bitmap::SavePNG(const char* path) const {
    // LodePNG's own numbers for an invalid call: 93 zero width or height; 48 no data.
    if (width <= 0 || height <= 0) return 93;
    if (!pixels || !path) return 48;
    // The encoder reads width x height RGBA8 pixels: a buffer that holds fewer (a byte
    // bitmap, a short external buffer) is refused with LodePNG's "image too small"
    // (84), never read past its end.
    const std::int32_t rowWords = stride > width ? stride : width;
    const std::uint64_t needed = ByteCount(rowWords, height - 1, 4) + ByteCount(width, 1, 4);
    if (capacity < needed || GetFlagField(kComponentFormatField) == kFormatBytes) return 84;
    if (rowWords == width) return lodepng_encode32_file(path, Bytes(), unsigned(width), unsigned(height));
    // Rows further apart than their width: packed first.
    std::vector<std::uint8_t> packed(ByteCount(width, height, 4));
    for (std::int32_t y = 0; y < height; ++y)
        std::memcpy(packed.data() + std::size_t(y) * std::size_t(width) * 4,
                    Bytes() + std::size_t(y) * std::size_t(rowWords) * 4, std::size_t(width) * 4);
    return lodepng_encode32_file(path, packed.data(), unsigned(width), unsigned(height));
}
