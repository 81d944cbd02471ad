#pragma once
// LegacyMaterial: a material record of the legacy scene world.

#include <cstdint>

struct LegacyMaterial {
    static constexpr int kTextureSlots = 16;

    struct TextureSlot {
        std::int32_t kind;    // 0 ends the list
        std::int32_t texture; // index into the legacy texture table
    };

    std::int32_t programIndex = -1; // slot of the GLSL program registry, -1 for none
    TextureSlot textureSlots[kTextureSlots] = {};

    // Texture of slot i; -1 when i is not 0..15 or the slot's kind is 0.
    std::int32_t GetSlotTexture(std::int32_t slot) const;
    // Texture of the n-th slot (from 0) whose kind equals `kind`; -1 when none. The
    // search stops after the first slot of kind 0 (which is compared first).
    std::int32_t FindTexture(std::int32_t kind, std::int32_t n) const;
};
