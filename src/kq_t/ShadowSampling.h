#pragma once
// Samplers of the instant-edit cache's voxel lighting: visibility from a light's
// shadow depth map, and a falloff that blends colours around an ellipsoid centre.

#include "kq_t/Bitmap.h"

#include <cstdint>

struct ShadowDepthMap {
    // Row-major (element r, c at 4r + c); a voxel position as a row vector, with the
    // translation in row 3, maps to texel x, y and depth z.
    float lightMatrix[16] = {};
    // Signed 16-bit depths, rows `stride` depth values apart (the bitmap's pixel
    // memory read as depths).
    Bitmap depthMap;
    float softnessScale = 1.0f;
    std::int32_t depthBias = 0;

    // -1 when the point falls outside the map (including the last column and row,
    // which have no right or lower neighbour), else a visibility in [0, 1]. With
    // softness 0 the test is hard (each of the four texels lit or not).
    float SampleVisibility(const std::int32_t point[3], std::int32_t biasMultiplier, float softness) const;
};

struct EllipsoidFalloff {
    float centre[3] = {0, 0, 0};
    float axisScale[3] = {1, 1, 1}; // inverse radii
    float exponent = 1.0f;
    float strength = 1.0f;

    // a x (1 - d) + b x d with d = min(q, 1)^(exponent / 2) x strength, q the squared
    // scaled distance from the centre.
    void Blend(const float position[3], const float a[3], const float b[3], float out[3]) const;
};
