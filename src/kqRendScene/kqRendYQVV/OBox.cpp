/*
 * Builds oriented boxes from integer boxes and placement matrices, cuts and scales them, and
 * measures capsules, rays and other boxes against them. Capsule overlap with an oriented box grows
 * the box and hands the capsule's axis to the segment test. The integer-box tests work on the
 * box's bounding sphere instead, so they are coarser. Directions and box axes must have unit
 * length, because projections onto them are used directly as distances. The debug record that the
 * capsule/integer-box test updates is the only shared state.
 */
#include "kqRendScene/kqRendYQVV/OBox.h"

#include <algorithm>
#include <cmath>

namespace {

using yq::Vec3f;

float Comp(const Vec3f& v, int k) noexcept { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }
Vec3f Row3(const yq::Mat4f& m, int r) noexcept { return Vec3f(m(r, 0), m(r, 1), m(r, 2)); }

Vec3f NearestOnCapsuleAxis(const Capsule& c, const Vec3f& p) noexcept {
    Vec3f out;
    ClosestPointOnSegment(out, c.o, c.o + c.r * c.length, p);
    return out;
}

}  // namespace

OBox OBox::Set(const Vec3f& origin, const Vec3f axes[3], const Vec3f& edges) noexcept {
    OBox b;
    b.origin = origin;
    for (int k = 0; k < 3; ++k) b.axis[k] = axes[k];
    b.edge = edges;
    return b;
}

OBox OBox::FromAabbi(const AABBi& box, const yq::Mat4f& m) noexcept {
    const auto f = [](std::int32_t v) { return static_cast<float>(v); };
    OBox b;
    b.origin = m.TransformPoint(Vec3f(f(box.min[0]), f(box.min[1]), f(box.min[2])));
    // Each edge is measured between transformed corners, so the scale in m ends up in edge while
    // the axes carry direction only.
    b.edge.x = (m.TransformPoint(Vec3f(f(box.max[0]), f(box.min[1]), f(box.min[2]))) - b.origin).Length();
    b.edge.y = (m.TransformPoint(Vec3f(f(box.min[0]), f(box.max[1]), f(box.min[2]))) - b.origin).Length();
    b.edge.z = (m.TransformPoint(Vec3f(f(box.min[0]), f(box.min[1]), f(box.max[2]))) - b.origin).Length();
    Vec3f x = Row3(m, 0), y = Row3(m, 1), z = Row3(m, 2);
    OrthonormalizeBasis(x, y, z, 0);
    b.axis[0] = x;
    b.axis[1] = y;
    b.axis[2] = z;
    return b;
}

// The child keeps the axes and halves the edges; each set bit moves the origin half an edge along
// that axis. With edges of 8, child 5 (bits 0 and 2) starts 4 along axis 0 and 4 along axis 2.
OBox OBox::Octant(int i) const noexcept {
    OBox b = *this;
    b.edge = edge * 0.5f;
    for (int k = 0; k < 3; ++k)
        if (i & (1 << k)) b.origin += axis[k] * Comp(b.edge, k);
    return b;
}

OBox OBox::Scaled(const Vec3f& factors) const noexcept {
    OBox b = *this;
    // The origin is a corner, so it must step back by half the growth to hold the centre still. An
    // edge of 10 scaled by 1.2 moves it by -1 and becomes 12, spanning -1 to 11 around the same 5.
    for (int k = 0; k < 3; ++k) b.origin -= axis[k] * ((Comp(factors, k) - 1.0f) * Comp(edge, k) * 0.5f);
    b.edge = Vec3f(edge.x * factors.x, edge.y * factors.y, edge.z * factors.z);
    return b;
}

Vec3f OBox::Corner(int flags) const noexcept {
    Vec3f p = origin;
    for (int k = 0; k < 3; ++k)
        if (flags & (1 << k)) p += axis[k] * Comp(edge, k);
    return p;
}

Vec3f OBox::PointAt(const Vec3f& fr) const noexcept {
    return origin + axis[0] * (fr.x * edge.x) + axis[1] * (fr.y * edge.y) + axis[2] * (fr.z * edge.z);
}

Vec3f OBox::Centre() const noexcept { return PointAt(Vec3f(0.5f, 0.5f, 0.5f)); }

void OBox::BoundingSphere(Vec3f& centre, float& radius) const noexcept {
    centre = Centre();
    radius = edge.Length() * 0.5f;
}

float OBox::SignedDistance(const Vec3f& p) const noexcept {
    const Vec3f d = p - Centre();
    float e[3];
    // How far p lies beyond the pair of faces on axis k; negative when it is between them.
    for (int k = 0; k < 3; ++k) e[k] = std::fabs(d.Dot(axis[k])) - Comp(edge, k) * 0.5f;
    const float inner = std::max({e[0], e[1], e[2]});
    // Inside, the largest value belongs to the nearest face. Outside, only the positive excesses
    // count: 3, 4 and -2 give a distance of 5.
    if (inner <= 0.0f) return inner;
    float sum = 0.0f;
    for (float v : e) sum += v > 0.0f ? v * v : 0.0f;
    return std::sqrt(sum);
}

float OBox::FarCornerDistance(const Vec3f& p) const noexcept {
    const Vec3f d = p - Centre();
    // On each axis the farthest corner lies on the side of the centre away from p, so a negative
    // projection picks the high end. At exactly 0 both ends are equally far.
    int flags = 0;
    for (int k = 0; k < 3; ++k)
        if (d.Dot(axis[k]) < 0.0f) flags |= 1 << k;
    return (Corner(flags) - p).Length();
}

// Measured from the axis point nearest the box centre; the capsule's radius is not subtracted.
float CapsuleOBoxDistance(const Capsule& c, const OBox& box) noexcept {
    return box.SignedDistance(NearestOnCapsuleAxis(c, box.Centre()));
}
float RayOBoxDistance(const SegmentRay& r, const OBox& box) noexcept { return box.SignedDistance(r.origin); }
float CapsuleOBoxSortKey(const Capsule& c, const OBox& box) noexcept {
    return box.FarCornerDistance(NearestOnCapsuleAxis(c, box.Centre()));
}
// For a fixed ray origin an octant's key cannot exceed its parent's, since the octant lies within
// the parent.
float RayOBoxSortKey(const SegmentRay& r, const OBox& box) noexcept { return box.FarCornerDistance(r.origin); }

bool SegmentOBoxOverlap(const SegmentRay& s, const OBox& box, float margin) noexcept {
    const Vec3f halfDir = s.dir * (s.length * 0.5f);
    const Vec3f mid = s.origin + halfDir;
    const Vec3f d = mid - box.Centre();
    float h[3];
    // The margin widens the box on every side, and the same h serves both groups of axes below.
    for (int k = 0; k < 3; ++k) h[k] = Comp(box.edge, k) * 0.5f + margin;
    // The box's own axes.
    for (int k = 0; k < 3; ++k)
        if (std::fabs(d.Dot(box.axis[k])) > h[k] + std::fabs(halfDir.Dot(box.axis[k]))) return false;
    // The segment direction crossed with each box axis.
    for (int k = 0; k < 3; ++k) {
        // A segment parallel to this box axis gives a zero vector; both sides of the comparison
        // are then 0, so the axis separates nothing.
        const Vec3f l = halfDir.Cross(box.axis[k]);
        float boxRadius = 0.0f;
        for (int j = 0; j < 3; ++j) boxRadius += h[j] * std::fabs(l.Dot(box.axis[j]));
        if (std::fabs(d.Dot(l)) > boxRadius) return false;
    }
    return true;
}

// Grows the box by the radius on all sides and tests the bare axis against it. The grown box keeps
// square corners, so a capsule just off a corner can be reported although it does not touch: with
// radius 1, an axis point 0.9 out along all three axes is about 1.56 away.
bool CapsuleOBoxOverlap(const Capsule& c, const OBox& box) noexcept {
    OBox grown = box;
    for (int k = 0; k < 3; ++k) grown.origin -= box.axis[k] * c.radius;
    grown.edge = box.edge + Vec3f(2.0f * c.radius, 2.0f * c.radius, 2.0f * c.radius);
    return SegmentOBoxOverlap(SegmentRay{c.o, c.r, c.length}, grown, 0.0f);
}

CapsuleAabbiDebug& GetCapsuleAabbiDebug() noexcept {
    // Created on the first call and shared by all callers.
    static CapsuleAabbiDebug debug;
    return debug;
}

namespace {

// Integer centre and half-diagonal radius of a box.
void BoxSphere(const AABBi& b, Vec3f& centre, float& radius) noexcept {
    float half[3];
    float c[3];
    for (int k = 0; k < 3; ++k) {
        // Widened to 64 bits because the sum or difference of two 32-bit bounds can overflow. The
        // halved sum drops its fraction: bounds 0 and 5 give centre 2 and half size 2.5.
        const std::int64_t lo = b.min[k], hi = b.max[k];
        c[k] = static_cast<float>((lo + hi) / 2);
        half[k] = static_cast<float>(hi - lo) * 0.5f;
    }
    centre = Vec3f(c[0], c[1], c[2]);
    radius = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
}

}  // namespace

bool CapsuleAabbiOverlap(const Capsule& c, const AABBi& box) noexcept {
    Vec3f centre;
    float radius;
    BoxSphere(box, centre, radius);
    // Clamping keeps the nearest point between the capsule's ends; it needs a length of at least
    // 0.
    const float t = std::clamp((centre - c.o).Dot(c.r), 0.0f, c.length);
    const Vec3f nearest = c.o + c.r * t;
    CapsuleAabbiDebug& debug = GetCapsuleAabbiDebug();
    debug.tests.fetch_add(1, std::memory_order_relaxed);
    debug.lastNearest = nearest;
    const float reach = radius + c.radius;
    return (centre - nearest).SqrLength() < reach * reach;
}

bool RayAabbiOverlap(const SegmentRay& r, const AABBi& box) noexcept {
    Vec3f centre;
    float radius;
    BoxSphere(box, centre, radius);
    const Vec3f toCentre = centre - r.origin;
    const float along = toCentre.Dot(r.dir);
    // By Pythagoras this is the squared distance from the centre to the infinite line, valid only
    // for a unit direction.
    if (toCentre.SqrLength() - along * along > radius * radius) return false;
    if (along < -radius || along > r.length + radius) return false;
    // The two rejections above still let through spheres diagonally past an end. With radius 5,
    // length 10, along 14 and 4 off the line, both pass, but the distance to the end is the root
    // of 32, so this test rejects it.
    const Vec3f nearest = r.origin + r.dir * std::clamp(along, 0.0f, r.length);
    return (centre - nearest).SqrLength() <= radius * radius;
}

// The inverse is computed once here; code that changes m afterwards must renew it too.
BoxTransform BoxTransform::Set(const AABBi& box, const yq::Mat4f& m) noexcept {
    return BoxTransform{box, m, m.GetInverted()};
}

AABBi BoxTransform::LocalAabbi() const noexcept {
    AABBi out = AABBi::Empty();
    // All eight corners are needed, because under a rotation any of them can become an extreme.
    for (int i = 0; i < 8; ++i) {
        const Vec3f corner(static_cast<float>((i & 1) ? box.max[0] : box.min[0]),
                           static_cast<float>((i & 2) ? box.max[1] : box.min[1]),
                           static_cast<float>((i & 4) ? box.max[2] : box.min[2]));
        const Vec3f p = inverse.TransformPoint(corner);
        const float c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            // 2147483520 is the largest float below 2^31; converting anything beyond the integer
            // range would be undefined. The cast cuts toward zero, so 2.7 becomes 2 and -2.7
            // becomes -2.
            const auto v = static_cast<std::int32_t>(std::clamp(c[k], -2147483520.0f, 2147483520.0f));
            out.min[k] = std::min(out.min[k], v);
            out.max[k] = std::max(out.max[k], v);
        }
    }
    return out;
}

bool SphereOfBoxAabbiOverlap(const BoxTransform& t, const AABBi& b) noexcept {
    Vec3f localCentre;
    float halfDiagonal;
    BoxSphere(b, localCentre, halfDiagonal);
    const Vec3f c = t.m.TransformPoint(localCentre);
    // The longest axis row sets the sphere's scale: rows of length 1, 2 and 1 double the radius.
    float scale = 0.0f;
    for (int r = 0; r < 3; ++r) scale = std::max(scale, Row3(t.m, r).Length());
    const double radius = std::trunc(static_cast<double>(halfDiagonal) * scale);
    const double r2 = radius * radius;
    const float cc[3] = {c.x, c.y, c.z};
    // Adds up the squared distance from the sphere's centre to the box. An axis on which the
    // centre lies between the bounds adds nothing, and the loop ends early once the sum rules out
    // contact.
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
        if (cc[k] < static_cast<float>(t.box.min[k])) {
            const double d = static_cast<double>(t.box.min[k]) - cc[k];
            sum += d * d;
            if (sum > r2) return false;
        } else if (cc[k] > static_cast<float>(t.box.max[k])) {
            const double d = cc[k] - static_cast<double>(t.box.max[k]);
            sum += d * d;
            if (sum >= r2) return false;
        }
    }
    return true;
}

// A capsule is the hull of its two end spheres, so bounds that hold both spheres hold all of it.
AABBi CapsuleAabbi(const Capsule& c) noexcept {
    AABBi out = AABBi::Empty();
    ExtendAabbiBySphere(out, c.o, c.radius);
    ExtendAabbiBySphere(out, c.o + c.r * c.length, c.radius);
    return out;
}

// Both axis ends are transformed and the capsule is rebuilt from them, its radius scaled by the
// change in length. If m doubles sizes, length 10 and radius 3 become 5 and 1.5. Under uneven
// scale the radius follows the scale along the axis.
Capsule CapsuleToSpace(const Capsule& c, const yq::Mat4f& m) noexcept {
    const yq::Mat4f inv = m.GetInverted();
    const Vec3f o = inv.TransformPoint(c.o);
    const Vec3f e = inv.TransformPoint(c.o + c.r * c.length);
    Capsule out;
    out.o = o;
    out.length = (e - o).Length();
    // The lower bound avoids a division by zero; coinciding ends give a zero direction, which the
    // branch for lengthless capsules replaces.
    out.r = (e - o) * (1.0f / std::max(out.length, 1e-30f));
    out.radius = c.radius * out.length / std::max(c.length, 1e-30f);
    if (!(c.length > 1e-30f)) {
        // A capsule without length is a sphere: the length ratio says nothing about the
        // space's scale, so the radius (and a direction) come from the axis through it.
        const Vec3f axis = c.r.SqrLength() > 0.0f ? c.r : Vec3f(1, 0, 0);
        const Vec3f d = inv.TransformDirection(axis);
        const float scale = d.Length() / std::max(axis.Length(), 1e-30f);
        out.r = d * (1.0f / std::max(d.Length(), 1e-30f));
        out.radius = c.radius * scale;
    }
    return out;
}
