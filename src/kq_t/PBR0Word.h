#pragma once
// The PBR0 texel word: one voxel's surface attributes in 32 bits.
//
//   metal word (bit 31 = 1):      material index bits 18-30, roughness bits 14-17,
//                                 normal index bits 0-13 (subset 2^14 of the HU set)
//   dielectric word (bit 31 = 0): blue5 bits 26-30, green5 21-25, red5 16-20,
//                                 roughness bits 13-15, normal index bits 0-12 (2^13)
//
// A metal word takes its colours from the voxel database's PBR palette; the word 0 is
// the empty texel.

#include "Core/Script/Math/TVector3.h"

#include <cstdint>

struct PBR0Attributes {
    std::int32_t material = -1;         // palette index of a metal word, -1 otherwise
    float metallicity = 0.0f;
    float materialColor[3] = {0, 0, 0}; // palette entry's first colour
    std::int32_t roughnessCode = 0;
    float roughness = 0.0f;
    float color[3] = {0, 0, 0};
    float weight = 0.0f;
    std::int32_t normalIndex = 0;
    yq::TVector3<float> normal;
};

// Decodes a word. A metal word whose material index lies beyond the palette keeps its
// index but reads no palette colours (they stay 0).
PBR0Attributes DecodePBR0Word(std::uint32_t word);

// A dielectric word from an RGBA8 colour (red in bits 0-7): 0 when alpha is 0. The
// roughness code and normal index are added, not masked (callers keep them to 0..7
// and 0..8191).
std::uint32_t EncodePBR0ColorWord(std::uint32_t rgba, std::uint32_t roughnessCode,
                                  std::uint32_t normalIndex);
