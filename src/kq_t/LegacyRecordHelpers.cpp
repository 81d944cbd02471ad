// Operations on the legacy records of this library that have no unit of their own.

#include "kq_t/Bitmap.h"
#include "kq_t/LegacyMaterial.h"

#include <lodepng.h>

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
    // Handed over as width x height tightly packed RGBA8 pixels; the stride is not read.
    return lodepng_encode32_file(path, Bytes(), unsigned(width),
                                 unsigned(height));
}
