#pragma once
// The sky pass's bake planning: what the procedural sky bakes at which resolution, how a
// bake is cut into face slices under a per-frame budget of estimated GPU milliseconds,
// how long a failed target waits before it is made again, where the sun stands and when
// it has moved far enough to start the bakes again. The pass itself (targets, material
// properties, drawing) builds on these; they are pure so they can be checked alone.

#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

#include <array>
#include <cstdint>

namespace yq::scene {

// The cube the sky is drawn on: twelve triangles with corners at plus or minus 1.
extern const std::array<TVector3<float>, 36> kSkyCubeVertices;

struct SkyBakeResolutions {
    std::int32_t full = 0;
    std::int32_t middle = 0;
    std::int32_t preview = 0;
};
// From the asset's bake resolution and the "sky-bake-max-resolution" cap (below 1: no
// cap). Targets clamp what they make to 16..2048 (SkyClampResolution).
SkyBakeResolutions SkyBakeResolutionsFor(std::int32_t bakeResolution, std::int32_t maxResolution, bool phone);
std::int32_t SkyClampResolution(std::int32_t size);

// Estimated milliseconds of one face (0 +X .. 5 -Z) at resolution r with look A's y.
float SkyFaceCost(int face, std::int32_t resolution, float lookAy);
// Slices per face: 1 each, or, when the bake material takes slices, enough that one slice
// stays within the budget (at least 0.1 ms assumed).
std::array<std::int32_t, 6> SkySliceCounts(std::int32_t resolution, float lookAy, float budgetMs, bool slicedBake);

struct SkySliceRun {
    std::int32_t count = 0; // slices to bake this frame, from the next one
    float spentMs = 0.0f;
};
// The slices of a bake to take this frame: from `nextSlice`, at most 12, while the
// estimated cost stays within the budget; the first is always taken.
SkySliceRun SkyPlanSlices(const std::array<std::int32_t, 6>& slices, std::int32_t nextSlice, std::int32_t resolution,
                          float lookAy, float budgetMs);
// Face and slice within the face of slice k; face 6 when k lies beyond the last face.
std::pair<int, std::int32_t> SkySliceFace(const std::array<std::int32_t, 6>& slices, std::int32_t k);

// Frames a target waits before it is made again after its failure number `failures`
// (the count before this failure): 30, 60, 120 ... capped at 1800.
std::int32_t SkyRetryCountdown(std::int32_t previousFailures);
// Preview faces baked a frame from "sky-bake-faces-per-frame" (0: all six, 1 on phones).
std::int32_t SkyPreviewFacesPerFrame(std::int32_t option, bool phone);

// Unit direction toward the sun from azimuth and altitude in degrees.
TVector3<float> SkySunDirection(float azimuthDeg, float altitudeDeg);
// The largest absolute difference over the eight components of two looks.
float SkyLookDistance(const TVector4<float>& a1, const TVector4<float>& b1, const TVector4<float>& a2,
                      const TVector4<float>& b2);
// Angle in radians between two directions (not necessarily unit length).
float SkyAngleBetween(const TVector3<float>& a, const TVector3<float>& b);
// The bakes start again when the sun turns by more than 2 degrees or the look changes
// by more than 0.1 between frames.
bool SkyBakesRestart(const TVector3<float>& lastSun, const TVector3<float>& sun, float lookDistance);
// The "day" term of the bake: -0.1 with the sun at or below the horizon, 1 from 10 degrees.
float SkyDayFactor(const TVector3<float>& sun);

} // namespace yq::scene
