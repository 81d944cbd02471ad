#pragma once
// The scorch of a projectile explosion: surface voxels inside a noisy sphere take a tint
// scaled to their former brightness, in the cache's colour grid.

#include "game_core/InstaEditCache.h"
#include "game_core/NoiseCubeMap.h"

#include <array>
#include <cstdint>

struct EffectParams {
    std::int32_t rotationIndex = 0;
    yq::TVector3<float> tint{0.0f, 0.0f, 0.0f};
    const EffectSphere* outerSphere = nullptr;
    const NoiseCubeMap* noiseMap = nullptr;
};

// 11-11-10 packing, rounded and clamped; a colour that is not black never packs to 0.
std::uint32_t PackColor111110(float r, float g, float b);
// The four packed palette colours of a C4 block's end-point word (low 32 bits).
std::array<std::uint32_t, 4> DecodeColorPalette(std::uint32_t endpoints);
// Loads the colour cell holding cache voxel `cellVoxel` from the palette and override
// layers; false (cell untouched) outside the region or when no block is left.
bool LoadColorCell(EffectCache<64>& cache, const yq::TVector3<std::int32_t>& cellVoxel,
                   const std::uint8_t* surfaceMaskBlock);
EffectResult& ComputeScorchEffect(EffectCache<64>& cache, EffectResult& result, const EffectSphere& outer,
                                  const EffectSphere& inner, const EffectParams& params);
