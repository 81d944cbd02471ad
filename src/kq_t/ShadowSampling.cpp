/*
 * Computes two lighting terms for voxels. SampleVisibility carries a point through the light
 * matrix to fixed-point texel and depth values, rejects what lies off the map, then weighs the 2 x
 * 2 texels around it into a squared visibility. Blend mixes two colours by scaled distance from a
 * centre and shares no state with the sampler.
 */
#include "kq_t/ShadowSampling.h"

#include <algorithm>
#include <cmath>

namespace {

// Truncation of x * 256 to a 24.8 fixed-point value; false when it does not fit in
// 32 bits (or is NaN), which the caller treats as outside the map.
bool ToFixed(float x, std::int32_t& out) {
    const float scaled = x * 256.0f;
    // Written as a negation so that NaN, which fails both comparisons, is rejected too; converting
    // an out-of-range value below would be undefined.
    if (!(scaled > -2147483648.0f && scaled < 2147483648.0f)) return false;
    out = std::int32_t(scaled);
    return true;
}

} // namespace

float ShadowDepthMap::SampleVisibility(const std::int32_t p[3], std::int32_t biasMultiplier, float softness) const {
    const float* m = lightMatrix;
    const float px = float(p[0]), py = float(p[1]), pz = float(p[2]);
    const float u = px * m[0] + py * m[4] + pz * m[8] + m[12];
    const float v = px * m[1] + py * m[5] + pz * m[9] + m[13];
    const float w = px * m[2] + py * m[6] + pz * m[10] + m[14];
    std::int32_t U, V, W;
    if (!ToFixed(u, U) || !ToFixed(v, V) || !ToFixed(w, W)) return -1.0f;

    // A map too small to have a 2 x 2 neighbourhood covers nothing.
    const std::int32_t width = depthMap.width, height = depthMap.height;
    if (width < 2 || height < 2 || !depthMap.pixels) return -1.0f;
    const std::int32_t ix = U >> 8, iy = V >> 8;
    // The casts turn negative indices into huge values, so one comparison checks both ends: width
    // 4 accepts ix 0 to 2, because ix + 1 is read as well.
    if (std::uint32_t(ix) >= std::uint32_t(width - 1) || std::uint32_t(iy) >= std::uint32_t(height - 1))
        return -1.0f;

    // The bias product is formed in 64 bits because it can exceed 32.
    const std::int64_t ref = std::int64_t(W >> 8) - std::int64_t(biasMultiplier) * depthBias;
    // The low 8 bits are the weight: u = 2.75 gives U = 704, ix = 2 and fx = 0.75.
    const float fx = float(U & 255) / 256.0f;
    const float fy = float(V & 255) / 256.0f;
    const auto* depths = static_cast<const std::int16_t*>(depthMap.pixels);
    const std::int64_t pitch = depthMap.stride;
    const std::int16_t t00 = depths[iy * pitch + ix];
    const std::int16_t t10 = depths[iy * pitch + ix + 1];
    const std::int16_t t01 = depths[(iy + 1) * pitch + ix];
    const std::int16_t t11 = depths[(iy + 1) * pitch + ix + 1];

    if (softness == 0.0f) {
        auto lit = [ref](std::int16_t t) { return ref <= t ? 1.0f : 0.0f; };
        const float vis = ((1.0f - fx) * lit(t00) + fx * lit(t10)) * (1.0f - fy) +
                          ((1.0f - fx) * lit(t01) + fx * lit(t11)) * fy;
        return vis * vis;
    }
    const float d = ((1.0f - fx) * float(t00) + fx * float(t10)) * (1.0f - fy) +
                    ((1.0f - fx) * float(t01) + fx * float(t11)) * fy;
    // With ref 108, d 100, softness 0.0625 and scale 1, k is 0.5 and the result 0.25. With
    // positive factors, a reference below the blended depth makes k negative and gives full
    // visibility.
    const float k = (float(ref) - d) * softness * softnessScale;
    if (k < 0.0f) return 1.0f;
    const float r = 1.0f - std::min(k, 1.0f);
    return r * r;
}

void EllipsoidFalloff::Blend(const float position[3], const float a[3], const float b[3], float out[3]) const {
    float q = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float s = std::fabs(position[i] - centre[i]) * axisScale[i];
        q += s * s;
    }
    // q is a squared distance, so half the exponent saves a square root: q 0.25 with exponent 1
    // gives 0.5 before strength. The cap makes everything beyond the ellipsoid use d = strength.
    const float d = std::pow(std::min(q, 1.0f), exponent / 2.0f) * strength;
    for (int i = 0; i < 3; ++i) out[i] = a[i] * (1.0f - d) + b[i] * d;
}
