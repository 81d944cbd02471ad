/*
 * Turns boxes into capsule occluders, computes grey grids for cubes near those capsules, picks the
 * box nearest to a probe sphere and draws shapes as debug lines. ShadeCube first asks
 * TouchesSphere whether the cube's bounding sphere is near an occluder, and only then measures its
 * 27 samples against the list. SphereTouchesBox does the same filtering for
 * NearestEntityBox::Consider, which takes one candidate per call and keeps the best so far in its
 * own fields. The box drawing helpers share one edge table and differ only in how they turn a
 * corner code into a point.
 */
#include "kqRendScene/kqRendYQVV/LightOccluders.h"

#include "kqRendScene/kqRendYQVV/NodeGraph.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace YQRendVolume {

using yq::Vec3f;

namespace {

float Comp(const Vec3f& v, int k) noexcept { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

// The twelve edges of a box as pairs of corner codes (bit 0 x, bit 1 y, bit 2 z: max).
constexpr int kBoxEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                  {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// Works on corner codes, so a caller supplies only the mapping from a code to a position. The two
// codes of an edge differ in one bit: {1, 5} runs along z at max x and min y. The drawer is tested
// before the mapping runs, so the box helpers need no null check of their own.
template <class CornerFn>
void DrawBoxEdges(DebugDraw* dd, CornerFn corner, const DebugLineStyle& style) {
    if (!dd) return;
    for (const auto& e : kBoxEdges) DrawLine(dd, corner(e[0]), corner(e[1]), style);
}

}  // namespace

// The longest extent gives the axis; on a tie the later axis wins, so a cube gets z. A box of 1000
// x 5000 x 2000 takes y, with g = 500, length 5000 - 1000 = 4000 and, at the default settings,
// radius 500 * 1.5 + 0 = 750. The capsule is returned, not added to the occluders.
LightOccluder LightOccluderSet::BuildFromBox(const AABBi& box) const noexcept {
    std::int64_t ext[3];
    for (int a = 0; a < 3; ++a) ext[a] = std::int64_t{box.max[a]} - box.min[a];
    int axis = 2;
    if (ext[1] < ext[0] && ext[2] < ext[0])
        axis = 0;
    else if (ext[1] >= ext[0] && ext[2] < ext[1])
        axis = 1;
    const std::int64_t g = std::min(ext[2], ext[0]) / 2;
    // Taking g off both ends leaves room for round caps of radius g. A cube of edge 1000 would
    // come out with length 0 and so without a direction; the floor of 409 prevents that.
    const std::int64_t length = std::max<std::int64_t>(ext[axis] - 2 * g, 409);
    std::int64_t centre[3];
    for (int a = 0; a < 3; ++a) centre[a] = (std::int64_t{box.min[a]} + box.max[a]) >> 1;
    Vec3f start{float(centre[0]), float(centre[1]), float(centre[2])};
    Vec3f end = start;
    if (axis == 0) start.x = float(centre[0] - length / 2), end.x = start.x + float(length);
    if (axis == 1) start.y = float(centre[1] - length / 2), end.y = start.y + float(length);
    if (axis == 2) start.z = float(centre[2] - length / 2), end.z = start.z + float(length);
    const Vec3f d = end - start;
    LightOccluder o;
    o.start = start;
    o.dir = d * (1.0f / float(double(d.Length()) + 1e-18));
    o.length = float(length);
    o.radius = float(g) * radiusFactor + radiusOffset;
    return o;
}

// The direction has unit length, so the cross product gives the distance from the endless axis
// line and the dot product the position along it. Both tests only reject; the clamped point
// decides at the round ends. With length 4000 and reach 1000, a point 800 past the end and 800 off
// the axis passes both, but its distance to the end is about 1131, so it does not touch.
bool LightOccluderSet::TouchesSphere(float x, float y, float z, float r) const noexcept {
    const Vec3f c(x, y, z);
    for (const LightOccluder& o : occluders) {
        const float reach = std::trunc(o.radius) + r;
        const Vec3f cs = c - o.start;
        if (cs.Cross(o.dir).Length() > reach) continue;
        float v = cs.Dot(o.dir);
        if (v < -reach || v > o.length + reach) continue;
        v = std::clamp(v, 0.0f, o.length);
        if ((o.start + o.dir * v - c).Length() <= reach) return true;
    }
    return false;
}

int LightOccluderSet::ShadeCube(const std::int32_t p[3], std::int32_t a, std::uint32_t out[27],
                                const TTransform* transform) const noexcept {
    const std::int32_t h = a >> 1;
    Vec3f centre(float(std::int64_t{p[0]} + h), float(std::int64_t{p[1]} + h), float(std::int64_t{p[2]} + h));
    const bool moved = transform && transform->kind != TTransform::kIdentity;
    if (moved) centre = transform->TransformPointRelative(centre, yq::Vec3i(0, 0, 0));
    // Half the cube's space diagonal is the radius of the sphere through its corners, so the test
    // covers the whole cube and not just its centre.
    if (!TouchesSphere(centre.x, centre.y, centre.z, std::sqrt(3.0f) * 0.5f * float(a))) return 0;
    int i = 0;
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x, ++i) {
                // The samples go through the same transform as the centre: occluders
                // are placed in world space.
                Vec3f q{float(std::int64_t{p[0]} + std::int64_t{x} * h), float(std::int64_t{p[1]} + std::int64_t{y} * h),
                        float(std::int64_t{p[2]} + std::int64_t{z} * h)};
                if (moved) q = transform->TransformPointRelative(q, yq::Vec3i(0, 0, 0));
                // The strongest occluder sets the grey level; overlapping ones do not add up.
                // Starting from 0 drops the negative values of occluders whose radius does not
                // reach the sample. With radius 8192 and the default falloff the divisor is 8192:
                // a sample 4096 from the axis gets k = 0.5 and grey 128, while one on the axis is
                // held at 0.8 and gets 51.
                float k = 0.0f;
                for (const LightOccluder& o : occluders) {
                    const float t = std::clamp((q - o.start).Dot(o.dir), 0.0f, o.length);
                    const float d = (o.start + o.dir * t - q).Length();
                    k = std::max(k, std::min(1.0f, (o.radius - d) / (o.radius * falloffFactor + falloffConstant)));
                }
                const std::uint32_t w = std::uint32_t(std::clamp(std::trunc(255.0f - std::min(k, maxDarkening) * 254.0f), 0.0f, 255.0f));
                out[i] = 0xFF000000u | (w << 16) | (w << 8) | w;
            }
    return 1;
}

// Adds up the squared distance from the centre to the box axis by axis and can stop early because
// the sum only grows. The sides differ at exact contact: for a box from 0 to 10 and radius 5, a
// centre at -5 touches, but one at 15 does not.
bool SphereTouchesBox(const Vec3f& c, float r, const AABBi& box) noexcept {
    const float r2 = r * r;
    float sum = 0.0f;
    for (int a = 0; a < 3; ++a) {
        const float v = Comp(c, a);
        if (v < float(box.min[a])) {
            const float d = float(box.min[a]) - v;
            sum += d * d;
            if (r2 < sum) return false;
        } else if (v > float(box.max[a])) {
            const float d = v - float(box.max[a]);
            sum += d * d;
            if (r2 <= sum) return false;
        }
    }
    return true;
}

// The distance is measured in the space of `b`, without the entity's transform; only the nearest
// point and the box are then carried to world space for the result. The first box that touches the
// probe is taken, later ones only if strictly nearer, so on a tie the earlier one stays. `extra`
// is kept as a bare pointer and its target must outlive its use here.
bool NearestEntityBox::Consider(std::int32_t index, const _Entity& entity, const void* extraPtr, std::int64_t v,
                                const AABBi& b) {
    const Vec3f p{float(probe[0]), float(probe[1]), float(probe[2])};
    if (!SphereTouchesBox(p, radius, b)) return false;
    Vec3f nearest;
    for (int a = 0; a < 3; ++a)
        (&nearest.x)[a] = std::clamp(Comp(p, a), float(b.min[a]), float(b.max[a]));
    const float d = (nearest - p).Length();
    if (best >= 0 && !(d < distance)) return false;
    best = index;
    distance = d;
    value = v;
    transformed = entity.entityTransform.kind != TTransform::kIdentity;
    matrix = entity.entityTransform.GetMatrix();
    nearestWorld = matrix.TransformPoint(nearest);
    box = b;
    worldBox = AabbiToObb(b, matrix);
    extra = extraPtr;
    return true;
}

void DrawLine(DebugDraw* dd, const Vec3f& from, const Vec3f& to, const DebugLineStyle& s) {
    if (!dd) return;
    const float a[3] = {from.x, from.y, from.z}, b[3] = {to.x, to.y, to.z};
    dd->Line(a, b, s.colour, s.colour, s.width, s.flags);
}

void DrawIntBox(DebugDraw* dd, const AABBi& box, const DebugLineStyle& style) {
    DrawBoxEdges(
        dd,
        [&](int c) {
            return Vec3f(float(c & 1 ? box.max[0] : box.min[0]), float(c & 2 ? box.max[1] : box.min[1]),
                         float(c & 4 ? box.max[2] : box.min[2]));
        },
        style);
}

void DrawBoxFromCorners(DebugDraw* dd, const Vec3f& lo, const Vec3f& hi, const DebugLineStyle& style) {
    DrawBoxEdges(
        dd, [&](int c) { return Vec3f(c & 1 ? hi.x : lo.x, c & 2 ? hi.y : lo.y, c & 4 ? hi.z : lo.z); }, style);
}

// The edges are full vectors from `origin`, not half sizes: corner 5 is origin + edges[0] +
// edges[2].
void DrawOrientedBox(DebugDraw* dd, const Vec3f& origin, const Vec3f edges[3], const DebugLineStyle& style) {
    DrawBoxEdges(
        dd,
        [&](int c) {
            Vec3f p = origin;
            for (int k = 0; k < 3; ++k)
                if (c & (1 << k)) p += edges[k];
            return p;
        },
        style);
}

void DrawCenteredBox(DebugDraw* dd, const Vec3f& centre, const Vec3f& half, const yq::Mat4f* m,
                     const DebugLineStyle& style) {
    DrawBoxEdges(
        dd,
        [&](int c) {
            const Vec3f p(centre.x + (c & 1 ? half.x : -half.x), centre.y + (c & 2 ? half.y : -half.y),
                          centre.z + (c & 4 ? half.z : -half.z));
            return m ? m->TransformPoint(p) : p;
        },
        style);
}

// The lines follow the box's edges only while OBox::Corner numbers its corners with the same bits
// as the edge table.
void DrawOBox(DebugDraw* dd, const OBox& box, const DebugLineStyle& style) {
    DrawBoxEdges(dd, [&](int c) { return box.Corner(c); }, style);
}

void DrawShapeEdges(DebugDraw* dd, const Planef planes[6], const TTransform* transform, const DebugLineStyle& style) {
    if (!dd) return;
    FrustumVerticesAndEdges result;
    Vec3f points[8];
    std::int32_t edges[12][2];
    std::uint64_t mask = 0;
    Frustumf::GetVerticesAndEdges(planes, result, points, edges, &mask);
    const auto place = [&](const Vec3f& p) {
        return transform && transform->kind != TTransform::kIdentity
                   ? transform->TransformPointRelative(p, yq::Vec3i(0, 0, 0))
                   : p;
    };
    // The count and the indices are checked against the local arrays before use, so a volume with
    // fewer edges, or an index outside the 8 points, draws less instead of reading past them.
    const int n = std::clamp(result.edgeCount, 0, 12);
    for (int e = 0; e < n; ++e) {
        const int a = edges[e][0], b = edges[e][1];
        if (a < 0 || a >= 8 || b < 0 || b >= 8) continue;
        DrawLine(dd, place(points[a]), place(points[b]), style);
    }
}

// Both directions start at q[0]: forward goes 0-1-2-3-0, reverse 0-3-2-1-0.
void DrawQuad(DebugDraw* dd, const Vec3f q[4], bool reverse, const DebugLineStyle& style) {
    for (int i = 0; i < 4; ++i) {
        const int a = reverse ? (4 - i) % 4 : i;
        const int b = reverse ? (3 - i) % 4 : (i + 1) % 4;
        DrawLine(dd, q[a], q[b], style);
    }
}

void DrawQuadFilled(DebugDraw* dd, const Vec3f q[4]) {
    if (!dd) return;
    const float a[3] = {q[0].x, q[0].y, q[0].z}, b[3] = {q[1].x, q[1].y, q[1].z};
    const float c[3] = {q[2].x, q[2].y, q[2].z}, d[3] = {q[3].x, q[3].y, q[3].z};
    dd->Quad(a, b, c, d);
}

void DrawRay(DebugDraw* dd, const SegmentRay& ray, const DebugLineStyle& style) {
    DrawLine(dd, ray.origin, ray.origin + ray.dir * ray.length, style);
}

void DrawMarker(DebugDraw* dd, const Vec3f& at, float size) {
    if (!dd) return;
    const float p[3] = {at.x, at.y, at.z};
    dd->Marker(p, size);
}

void DrawText(DebugDraw* dd, const Vec3f& at, const char* text, float size) {
    if (!dd) return;
    const float p[3] = {at.x, at.y, at.z};
    dd->Text(p, size, text ? text : "", 0);
}

void DrawLabel(DebugDraw* dd, const Vec3f& at, const char* text, const Vec3f& second) {
    if (!dd) return;
    const float p[3] = {at.x, at.y, at.z}, q[3] = {second.x, second.y, second.z};
    dd->Label(p, text ? text : "", q, 0);
}

void DrawPriorityListCounts(DebugDraw* dd, const _NodeMan& nodes, const Vec3f& eye, const Vec3f& forward,
                            const Vec3f& right, const Vec3f& up, int columns, float spacing, float scale) {
    if (!dd || columns <= 0) return;
    const Vec3f base = eye + forward * (spacing * scale * 4.0f);
    int slot = 0;
    // Slots fill row by row, to the right and then down. With 16 columns list 254 is at the top
    // left and list 238 starts the second row. `scale` changes only the distance from the eye, not
    // the spacing of the labels.
    for (int list = kPriorityLists - 1; list >= 0; --list, ++slot) {
        std::int64_t n = 0;
        // The lists are bounded by the record pool; the cap guards a damaged chain.
        for (const NodeCameraRecord* r = nodes.ListHead(std::uint32_t(list)); r && n < (std::int64_t{1} << 40);
             r = r->next)
            ++n;
        const std::string text = std::to_string(list) + ": " + std::to_string(n);
        const Vec3f at = base + right * (float(slot % columns) * spacing) - up * (float(slot / columns) * spacing);
        const float p[3] = {at.x, at.y, at.z};
        // Grey (0.3, 0.3, 0.3, 0.66) packed as RGBA8, red lowest.
        dd->Label(p, text.c_str(), p, 0xA84D4D4Du);
    }
}

}  // namespace YQRendVolume
