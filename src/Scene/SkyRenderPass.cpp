#include "Scene/SkyRenderPass.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace yq::scene {

namespace {
using Vec3 = TVector3<float>;
constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;
} // namespace

const std::array<TVector3<float>, 36> kSkyCubeVertices = {{
    {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
    {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}, {-1, 1, -1}, {-1, 1, 1}, {-1, -1, 1},
    {1, -1, -1}, {1, -1, 1},   {1, 1, 1},   {1, 1, 1},   {1, 1, -1}, {1, -1, -1},
    {-1, -1, 1}, {-1, 1, 1},   {1, 1, 1},   {1, 1, 1},   {1, -1, 1}, {-1, -1, 1},
    {-1, 1, -1}, {1, 1, -1},   {1, 1, 1},   {1, 1, 1},   {-1, 1, 1}, {-1, 1, -1},
    {-1, -1, -1}, {-1, -1, 1}, {1, -1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, 1},
}};

SkyBakeResolutions SkyBakeResolutionsFor(std::int32_t bakeResolution, std::int32_t maxResolution, bool phone) {
    SkyBakeResolutions r;
    r.full = bakeResolution;
    if (phone)
        r.full = std::min(r.full, 512);
    if (maxResolution > 0)
        r.full = std::min(maxResolution, r.full);
    r.middle = std::min(r.full, 256);
    r.preview = std::min(r.middle, phone ? 64 : 96);
    return r;
}

std::int32_t SkyClampResolution(std::int32_t size) { return std::clamp(size, 16, 2048); }

float SkyFaceCost(int face, std::int32_t resolution, float lookAy) {
    const float base = face == 2 ? 60.0f : (face == 3 ? 8.0f : 210.0f);
    const float scale = std::pow(static_cast<float>(resolution) / 1024.0f, 1.4f);
    return base * scale * std::clamp(1.575f * lookAy + 0.05f, 0.3f, 2.0f);
}

std::array<std::int32_t, 6> SkySliceCounts(std::int32_t resolution, float lookAy, float budgetMs, bool slicedBake) {
    std::array<std::int32_t, 6> out{1, 1, 1, 1, 1, 1};
    if (!slicedBake)
        return out;
    const float budget = std::max(budgetMs, 0.1f);
    for (int i = 0; i < 6; ++i) {
        const float n = std::ceil(SkyFaceCost(i, resolution, lookAy) / budget);
        // NaN (a broken look value) reads 1; the bound only keeps the conversion defined.
        out[static_cast<std::size_t>(i)] = n >= 1.0f ? static_cast<std::int32_t>(std::min(n, 1.0e6f)) : 1;
    }
    return out;
}

std::pair<int, std::int32_t> SkySliceFace(const std::array<std::int32_t, 6>& slices, std::int32_t k) {
    for (int face = 0; face < 6; ++face) {
        const std::int32_t n = slices[static_cast<std::size_t>(face)];
        if (k < n)
            return {face, k};
        k -= n;
    }
    return {6, 0};
}

SkySliceRun SkyPlanSlices(const std::array<std::int32_t, 6>& slices, std::int32_t nextSlice, std::int32_t resolution,
                          float lookAy, float budgetMs) {
    std::int32_t total = 0;
    for (std::int32_t n : slices)
        total += n;
    SkySliceRun run;
    while (nextSlice + run.count < total && run.count < 12) {
        const int face = SkySliceFace(slices, nextSlice + run.count).first;
        const float c = run.spentMs + SkyFaceCost(face, resolution, lookAy) /
                                          static_cast<float>(slices[static_cast<std::size_t>(face)]);
        if (run.count > 0 && c > budgetMs)
            break;
        ++run.count;
        run.spentMs = c;
    }
    return run;
}

std::int32_t SkyRetryCountdown(std::int32_t previousFailures) {
    const std::int32_t shift = std::min(std::max(previousFailures, 0), 6);
    return std::min(30 * (1 << shift), 1800);
}

std::int32_t SkyPreviewFacesPerFrame(std::int32_t option, bool phone) {
    if (option > 0)
        return std::clamp(option, 1, 6);
    return phone ? 1 : 6;
}

TVector3<float> SkySunDirection(float azimuthDeg, float altitudeDeg) {
    const float az = azimuthDeg * kDegToRad;
    const float alt = altitudeDeg * kDegToRad;
    return {std::sin(az) * std::cos(alt), std::sin(alt), std::cos(az) * std::cos(alt)};
}

float SkyLookDistance(const TVector4<float>& a1, const TVector4<float>& b1, const TVector4<float>& a2,
                      const TVector4<float>& b2) {
    float d = 0.0f;
    for (int i = 0; i < 4; ++i) {
        d = std::max(d, std::fabs(a1[i] - a2[i]));
        d = std::max(d, std::fabs(b1[i] - b2[i]));
    }
    return d;
}

float SkyAngleBetween(const TVector3<float>& a, const TVector3<float>& b) {
    const float la = a.Length();
    const float lb = b.Length();
    if (!(la > 0.0f) || !(lb > 0.0f))
        return 0.0f;
    return std::acos(std::clamp(a.Dot(b) / (la * lb), -1.0f, 1.0f));
}

bool SkyBakesRestart(const TVector3<float>& lastSun, const TVector3<float>& sun, float lookDistance) {
    return SkyAngleBetween(lastSun, sun) > 0.03490659f || lookDistance > 0.1f;
}

float SkyDayFactor(const TVector3<float>& sun) {
    const float elevationDeg = std::asin(std::clamp(sun.y, -1.0f, 1.0f)) / kDegToRad;
    const float t = std::clamp((std::clamp((elevationDeg - 5.0f) / 5.0f, -1.0f, 1.0f) + 1.0f) * 0.5f, 0.0f, 1.0f);
    return 1.1f * (t * t * (3.0f - 2.0f * t)) - 0.1f;
}

} // namespace yq::scene
