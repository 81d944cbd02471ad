#pragma once
// Light occluders (capsules standing for objects in the world) that darken the voxel
// geometry near them, the proximity tests of the render graph's node probe, and the
// debug drawing helpers of the scan, the render graph and the world scene. Values are
// in DC units.

#include "kqRendScene/kqRendYQVV/DebugDraw.h"
#include "kqRendScene/kqRendYQVV/IntBoxes.h"
#include "kqRendScene/kqRendYQVV/OBox.h"

#include "kq_t/Geometry.h"
#include "kq_t/TTransform.h"

#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"

#include <cstdint>
#include <vector>

namespace YQRendVolume {

struct _Entity;
class _NodeMan;

// A segment (start, unit direction, length) with a radius.
struct LightOccluder {
    yq::Vec3f start;
    yq::Vec3f dir;
    float length = 0.0f;
    float radius = 0.0f;
};

struct LightOccluderSet {
    // The first three settings and the fifth float belong to the world scene.
    std::int32_t setting0 = 0;
    float setting1 = -1.0f;
    std::int32_t setting2 = 0;
    std::vector<LightOccluder> occluders;
    float radiusOffset = 0.0f;
    float radiusFactor = 1.5f;
    float setting3 = 0.2f;
    float maxDarkening = 0.8f;
    float falloffConstant = 4096.0f;
    float falloffFactor = 0.5f;

    // A capsule along the box's long axis, as thick as the box's thinner side.
    LightOccluder BuildFromBox(const AABBi& box) const noexcept;
    bool TouchesSphere(float x, float y, float z, float radius) const noexcept;
    // 1 and a 3 x 3 x 3 grid of grey levels (0xAARRGGBB, x fastest) over the cube when an
    // occluder is near it; 0 with `out` untouched otherwise.
    int ShadeCube(const std::int32_t corner[3], std::int32_t edge, std::uint32_t out[27],
                  const TTransform* transform) const noexcept;
};

bool SphereTouchesBox(const yq::Vec3f& centre, float radius, const AABBi& box) noexcept;

// Keeps the box nearest to a probe sphere, with what belongs to it.
struct NearestEntityBox {
    std::int32_t probe[3] = {0, 0, 0};
    float radius = -1.0f;
    std::int32_t best = -1;
    float distance = -1.0f;
    std::int64_t value = 0;
    bool transformed = false;
    yq::Mat4f matrix;
    yq::Vec3f nearestWorld{-1.0f, -1.0f, -1.0f};
    AABBi box;
    EdgeBox worldBox;
    const void* extra = nullptr;

    // True when the entry became the best one.
    bool Consider(std::int32_t index, const _Entity& entity, const void* extra, std::int64_t value, const AABBi& box);
};

// Debug drawing: every helper does nothing without a drawer.
struct DebugLineStyle {
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float width = 1.0f;
    std::uint32_t flags = 0;
};

void DrawLine(DebugDraw* dd, const yq::Vec3f& from, const yq::Vec3f& to, const DebugLineStyle& style);
void DrawIntBox(DebugDraw* dd, const AABBi& box, const DebugLineStyle& style);
void DrawBoxFromCorners(DebugDraw* dd, const yq::Vec3f& a, const yq::Vec3f& b, const DebugLineStyle& style);
void DrawOrientedBox(DebugDraw* dd, const yq::Vec3f& origin, const yq::Vec3f edges[3], const DebugLineStyle& style);
void DrawCenteredBox(DebugDraw* dd, const yq::Vec3f& centre, const yq::Vec3f& half, const yq::Mat4f* m,
                     const DebugLineStyle& style);
void DrawOBox(DebugDraw* dd, const OBox& box, const DebugLineStyle& style);
// The edges of the convex volume of six planes (at most 12).
void DrawShapeEdges(DebugDraw* dd, const Planef planes[6], const TTransform* transform, const DebugLineStyle& style);
// The four sides; `reverse` walks them the other way round.
void DrawQuad(DebugDraw* dd, const yq::Vec3f q[4], bool reverse, const DebugLineStyle& style);
void DrawQuadFilled(DebugDraw* dd, const yq::Vec3f q[4]);
void DrawRay(DebugDraw* dd, const SegmentRay& ray, const DebugLineStyle& style);
void DrawMarker(DebugDraw* dd, const yq::Vec3f& at, float size);
void DrawText(DebugDraw* dd, const yq::Vec3f& at, const char* text, float size);
void DrawLabel(DebugDraw* dd, const yq::Vec3f& at, const char* text, const yq::Vec3f& second);
// The lengths of the 255 priority lists, from 254 down to 0, on a grid in front of the
// camera (`eye`, `forward`, `right`, `up` in world space).
void DrawPriorityListCounts(DebugDraw* dd, const _NodeMan& nodes, const yq::Vec3f& eye, const yq::Vec3f& forward,
                            const yq::Vec3f& right, const yq::Vec3f& up, int columns, float spacing, float scale);

}  // namespace YQRendVolume
