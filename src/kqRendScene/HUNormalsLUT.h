#pragma once
// The hyperuniform (HU) normal tables that the texture-segment shaders index: the
// direction set itself and its subset maps for metallic, dielectric and debugging
// materials, sized by what the shaders' uniform buffer can hold.

#include <cstdint>

struct _TSegmMethodData {
    struct _ShaderSharedData {
        // Uniform-buffer size in bytes (the renderer set-up stores it).
        std::int32_t uboSize = 0;
        // Nominal number of HU normals of the uniform buffer and its base-2 logarithm.
        std::int32_t nominalHUNormals = 0;
        std::int32_t nominalHUNormalsLog2 = 0;

        // Loads the set from its file (the shipped "Materials/Data/hu_set64k.dat"),
        // fixes the nominal count from the buffer size and builds the subset maps of
        // 2^min(k, 14), 2^min(k, 13), 2^min(k, 10), 2^min(k, 11) and 2^min(k, 12)
        // normals; 0, or -1 with an error line at the first failure. The set has no
        // settings record of its own: given settings are reported and not used.
        static int _LoadHUNormalsLUT(_ShaderSharedData& shared, const char* path, bool print, const void* settings16);
    };
};

// Index of the highest set bit (0-31) of a 32-bit value by byte table, 32 for 0.
int HighestSetBit32(std::uint32_t v) noexcept;
