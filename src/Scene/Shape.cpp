/*
 * Turns the six shape kinds into integer boxes, moves and copies them, and writes them as one-line
 * text. For bounds, coordinates are multiplied by the scale, truncated to whole units held in 64
 * bits, combined into a low and a high corner, and saturated to 32 bits on the way into an AABBi.
 * Capsules and cylinders share the ShapeSegment code, while a polyhedron stores planes and must
 * first have its face corners worked out. Makers reject NaN before they allocate, but fields can
 * change freely afterwards, so the bounds code copes with NaN itself. Bounds are computed anew
 * from the current fields on each call, so nothing needs refreshing after an edit.
 */
#include "Scene/Shape.h"

#include "Core/ValueText.h"
#include "Scene/PolyhedronBuilder.h"

#include <climits>
#include <cmath>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace yq::scene {

namespace {

// The integer bounds work in 64 bits and saturate when they store, so coordinates far
// outside the integer range give the range's ends instead of wrapping around.
std::int32_t Sat(std::int64_t v) {
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// Truncation toward zero of a float product; NaN counts as 0.
std::int64_t Trunc(float v) {
    // NaN fails both range tests below and would reach the cast, where converting it to an integer
    // is undefined behaviour.
    if (std::isnan(v))
        return 0;
    // The limit is 2^31 because a float holds it exactly and cannot hold INT32_MAX. The next float
    // below it is 2147483520, which the cast can take.
    if (v >= 2147483648.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// The same rule for doubles, used for polyhedron corners, which are computed in double precision.
std::int64_t TruncD(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= 2147483648.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// t(v): the product with the scale in floats, truncated, per axis.
struct Scaled {
    // Each value fits 32 bits after Trunc but is kept in 64, so adding or subtracting a radius or
    // half extent cannot overflow before Sat clamps the result.
    std::int64_t v[3];
};
Scaled T3(const ShapeVec3& p, float scale) {
    return {{Trunc(p.x * scale), Trunc(p.y * scale), Trunc(p.z * scale)}};
}

// Narrows a finished range to 32 bits, each end on its own. It does not sort the ends, so an
// inverted range, which stands for an empty box, is handed on inverted.
AABBi FromRange(const std::int64_t lo[3], const std::int64_t hi[3]) {
    return AABBi::Make(Sat(lo[0]), Sat(lo[1]), Sat(lo[2]), Sat(hi[0]), Sat(hi[1]), Sat(hi[2]));
}

// Throws std::runtime_error at the first NaN. Infinities, zeros and negative values pass.
void CheckNaN(std::initializer_list<float> values) {
    for (float v : values)
        if (std::isnan(v))
            throw std::runtime_error(kShapeNaNError);
}
void CheckNaN(const ShapeVec3& v) { CheckNaN({v.x, v.y, v.z}); }
void CheckNaN(const ShapeQuat& q) { CheckNaN({q.x, q.y, q.z, q.w}); }

// Reads the matrix column by column with the translation in elements 12 to 14. The bottom row is
// ignored, so there is no perspective divide.
ShapeVec3 TransformPoint(const float* m, const ShapeVec3& p) {
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

// Length of the matrix's first column, which is where the x axis lands. Callers use this one
// factor for every size and radius, so a matrix that doubles all axes gives 2, and a pure rotation
// gives 1.
float ScaleOf(const float* m) { return std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]); }

std::ostream& WriteVec(std::ostream& os, const ShapeVec3& v) { return WriteVec3ToStream(os, v); }
// Writes w first, then x, y and z, so the identity rotation reads { 1, [0, 0, 0] }.
std::ostream& WriteQuat(std::ostream& os, const ShapeQuat& q) {
    os << "{ " << q.w << ", [" << q.x << ", " << q.y << ", " << q.z << "] }";
    return os;
}

} // namespace

// Works in doubles to keep the precision of the planes it turns. A half turn about z, (0, 0, 1, 0)
// in x, y, z, w order, takes (1, 2, 3) to (-1, -2, 3). The formula is a pure rotation for unit
// quaternions; with z = 2 instead, r00 becomes 1 - 8 = -7 and the result is stretched.
TVector3<double> RotateByQuatMatrix(const ShapeQuat& q, const TVector3<double>& v) {
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    const double r00 = 1 - 2 * (y * y + z * z), r01 = 2 * (x * y - w * z), r02 = 2 * (x * z + w * y);
    const double r10 = 2 * (x * y + w * z), r11 = 1 - 2 * (x * x + z * z), r12 = 2 * (y * z - w * x);
    const double r20 = 2 * (x * z - w * y), r21 = 2 * (y * z + w * x), r22 = 1 - 2 * (x * x + y * y);
    return {r00 * v.x + r01 * v.y + r02 * v.z, r10 * v.x + r11 * v.y + r12 * v.z, r20 * v.x + r21 * v.y + r22 * v.z};
}

AABBi Shape::GetPaddedBounds() const {
    AABBi b = GetBounds(kPaddedBoundsScale);
    // Growing an empty box could make it look occupied: an x range of 500 to 0 would become -524
    // to 1024. It is returned untouched instead.
    if (b.min[0] > b.max[0])
        return b;
    for (int i = 0; i < 3; ++i) {
        // Widened before the margin is applied, so an end already saturated at the 32-bit limit
        // stays there instead of wrapping to the other side.
        b.min[i] = Sat(static_cast<std::int64_t>(b.min[i]) - kPaddedBoundsMargin);
        b.max[i] = Sat(static_cast<std::int64_t>(b.max[i]) + kPaddedBoundsMargin);
    }
    return b;
}

// ---- Box ------------------------------------------------------------------------------

std::shared_ptr<BoxShape> BoxShape::Make() { return std::make_shared<BoxShape>(); }
// Fields without an argument keep their defaults from the class, here an edge length of 1 on each
// axis.
std::shared_ptr<BoxShape> BoxShape::Make(const ShapeVec3& pos) {
    CheckNaN(pos);
    auto s = std::make_shared<BoxShape>();
    s->pos = pos;
    return s;
}
std::shared_ptr<BoxShape> BoxShape::Make(const ShapeVec3& pos, const ShapeVec3& size) {
    CheckNaN(pos);
    CheckNaN(size);
    auto s = std::make_shared<BoxShape>();
    s->pos = pos;
    s->size = size;
    return s;
}
// The rotation is stored as given, without being made unit length.
std::shared_ptr<BoxShape> BoxShape::Make(const ShapeVec3& pos, const ShapeQuat& rot, const ShapeVec3& size) {
    CheckNaN(pos);
    CheckNaN(rot);
    CheckNaN(size);
    auto s = std::make_shared<BoxShape>();
    s->pos = pos;
    s->rot = rot;
    s->size = size;
    return s;
}

AABBi BoxShape::GetBounds(float scale) const {
    const Scaled c = T3(pos, scale);
    const Scaled full = T3(size, scale);
    // Halved in whole units after truncation, so an odd extent loses one: 5 units give a half of 2
    // and a span of 4.
    const std::int64_t h[3] = {full.v[0] / 2, full.v[1] / 2, full.v[2] / 2};
    // The exact identity stays in integers and avoids float rounding of large extents. The test is
    // literal: w = -1 is also no rotation, yet it takes the general path.
    if (rot.x == 0.0f && rot.y == 0.0f && rot.z == 0.0f && rot.w == 1.0f) {
        const std::int64_t lo[3] = {c.v[0] - h[0], c.v[1] - h[1], c.v[2] - h[2]};
        const std::int64_t hi[3] = {c.v[0] + h[0], c.v[1] + h[1], c.v[2] + h[2]};
        return FromRange(lo, hi);
    }
    const ShapeQuat q = rot;
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    // Float version of the matrix in RotateByQuatMatrix. It relies on rot having unit length.
    const float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                           {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                           {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    // Starting values that the first corner replaces. A corner beyond the 32-bit range may leave
    // one in place, which is the same value Sat would store.
    std::int64_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
    std::int64_t hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    // The three low bits of k choose the sign on each axis, so 0 to 7 visits all corners. For
    // example, k = 5 (binary 101) is +x, -y, +z.
    for (int k = 0; k < 8; ++k) {
        const float o[3] = {static_cast<float>((k & 1) ? h[0] : -h[0]), static_cast<float>((k & 2) ? h[1] : -h[1]),
                            static_cast<float>((k & 4) ? h[2] : -h[2])};
        for (int a = 0; a < 3; ++a) {
            const float rotated = r[a][0] * o[0] + r[a][1] * o[1] + r[a][2] * o[2];
            // The turned offset is truncated by itself and added to the already truncated centre,
            // so the centre keeps its exact integer value however large it is.
            const std::int64_t p = c.v[a] + Trunc(rotated);
            lo[a] = std::min(lo[a], p);
            hi[a] = std::max(hi[a], p);
        }
    }
    return FromRange(lo, hi);
}

void BoxShape::ApplyMatrix(const TMatrix4<float>& m) {
    const float* d = m.Data();
    // One factor for all three edges, since the size is measured along the box's own axes and not
    // the world's.
    const float k = ScaleOf(d);
    pos = TransformPoint(d, pos);
    size = size * k;
    // The matrix's rotation multiplies from the left, and the order matters because quaternion
    // products do not commute. The product is normalised because GetBounds builds its matrix on
    // the assumption of unit length.
    ShapeQuat r = ShapeQuat::FromMatrix4(m) * rot;
    rot = r.Normalize();
}

// The fields are plain values, so the copy shares nothing with this box.
ShapePtr BoxShape::Clone() const { return std::make_shared<BoxShape>(*this); }

// ---- Sphere ---------------------------------------------------------------------------

std::shared_ptr<SphereShape> SphereShape::Make() { return std::make_shared<SphereShape>(); }
std::shared_ptr<SphereShape> SphereShape::Make(const ShapeVec3& pos) {
    CheckNaN(pos);
    auto s = std::make_shared<SphereShape>();
    s->pos = pos;
    return s;
}
std::shared_ptr<SphereShape> SphereShape::Make(const ShapeVec3& pos, float radius) {
    CheckNaN(pos);
    CheckNaN({radius});
    auto s = std::make_shared<SphereShape>();
    s->pos = pos;
    s->radius = radius;
    return s;
}

// A sphere at (1, 0, 0) with radius 0.5 at scale 8192 has its centre at 8192 and a radius of 4096,
// so x runs from 4096 to 12288 and y and z from -4096 to 4096.
AABBi SphereShape::GetBounds(float scale) const {
    const Scaled c = T3(pos, scale);
    const std::int64_t r = Trunc(radius * scale);
    const std::int64_t lo[3] = {c.v[0] - r, c.v[1] - r, c.v[2] - r};
    const std::int64_t hi[3] = {c.v[0] + r, c.v[1] + r, c.v[2] + r};
    return FromRange(lo, hi);
}

void SphereShape::ApplyMatrix(const TMatrix4<float>& m) {
    pos = TransformPoint(m.Data(), pos);
    radius = radius * ScaleOf(m.Data());
}

ShapePtr SphereShape::Clone() const { return std::make_shared<SphereShape>(*this); }

// ---- Capsule and cylinder ---------------------------------------------------------------

AABBi ShapeSegment::Bounds(float scale) const {
    const Scaled a = T3(pos1, scale);
    const Scaled b = T3(pos2, scale);
    const std::int64_t r1 = Trunc(radius1 * scale);
    // Falls back to the first radius when the second is absent.
    const std::int64_t r2 = Trunc(EffectiveRadius2() * scale);
    std::int64_t lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        // The box around both end spheres also holds everything between them, since the axis and
        // radius vary linearly from end to end. The default segment at scale 8192 gives x from
        // -4096 to 16384 + 4096 = 20480.
        lo[i] = std::min(a.v[i] - r1, b.v[i] - r2);
        hi[i] = std::max(a.v[i] + r1, b.v[i] + r2);
    }
    return FromRange(lo, hi);
}

void ShapeSegment::Apply(const TMatrix4<float>& m) {
    const float k = ScaleOf(m.Data());
    pos1 = TransformPoint(m.Data(), pos1);
    pos2 = TransformPoint(m.Data(), pos2);
    radius1 = radius1 * k;
    // An absent second radius follows radius1, which has just been scaled. Storing a value here
    // would cut that link for later edits of radius1.
    if (radius2)
        *radius2 = *radius2 * k;
}

namespace {
// Shared maker for capsules and cylinders. A null radius pointer means the argument was not given:
// radius1 then keeps its default of 0.5 and radius2 stays absent. The pointers are read during the
// call and not kept, so callers can pass the addresses of their own parameters.
template <class S>
std::shared_ptr<S> MakeSegment(const ShapeVec3& p1, const ShapeVec3& p2, const float* r1, const float* r2) {
    CheckNaN(p1);
    CheckNaN(p2);
    if (r1)
        CheckNaN({*r1});
    if (r2)
        CheckNaN({*r2});
    auto s = std::make_shared<S>();
    s->pos1 = p1;
    s->pos2 = p2;
    if (r1)
        s->radius1 = *r1;
    if (r2)
        s->radius2 = *r2;
    return s;
}
} // namespace

std::shared_ptr<CapsuleShape> CapsuleShape::Make() { return std::make_shared<CapsuleShape>(); }
std::shared_ptr<CapsuleShape> CapsuleShape::Make(const ShapeVec3& p1, const ShapeVec3& p2) {
    return MakeSegment<CapsuleShape>(p1, p2, nullptr, nullptr);
}
std::shared_ptr<CapsuleShape> CapsuleShape::Make(const ShapeVec3& p1, const ShapeVec3& p2, float r) {
    return MakeSegment<CapsuleShape>(p1, p2, &r, nullptr);
}
// Giving both radii makes the ends independent, even when they are equal: a later change to
// radius1 no longer affects the second end.
std::shared_ptr<CapsuleShape> CapsuleShape::Make(const ShapeVec3& p1, const ShapeVec3& p2, float r1, float r2) {
    return MakeSegment<CapsuleShape>(p1, p2, &r1, &r2);
}
ShapePtr CapsuleShape::Clone() const { return std::make_shared<CapsuleShape>(*this); }

std::shared_ptr<CylinderShape> CylinderShape::Make() { return std::make_shared<CylinderShape>(); }
std::shared_ptr<CylinderShape> CylinderShape::Make(const ShapeVec3& p1, const ShapeVec3& p2) {
    return MakeSegment<CylinderShape>(p1, p2, nullptr, nullptr);
}
std::shared_ptr<CylinderShape> CylinderShape::Make(const ShapeVec3& p1, const ShapeVec3& p2, float r) {
    return MakeSegment<CylinderShape>(p1, p2, &r, nullptr);
}
std::shared_ptr<CylinderShape> CylinderShape::Make(const ShapeVec3& p1, const ShapeVec3& p2, float r1, float r2) {
    return MakeSegment<CylinderShape>(p1, p2, &r1, &r2);
}
ShapePtr CylinderShape::Clone() const { return std::make_shared<CylinderShape>(*this); }

// ---- Polygon --------------------------------------------------------------------------

std::shared_ptr<PolygonShape> PolygonShape::Make() { return std::make_shared<PolygonShape>(); }

AABBi PolygonShape::GetBounds(float scale) const {
    // With no points these values survive, and the range stays inverted even after the thickness
    // is added, because that is at most INT32_MAX. The lowest lo is then 0 against a hi of -1, so
    // the box remains empty.
    std::int64_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
    std::int64_t hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    for (const ShapeVec3& p : points) {
        const Scaled s = T3(p, scale);
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], s.v[i]);
            hi[i] = std::max(hi[i], s.v[i]);
        }
    }
    // A sixteenth of a unit of thickness, so a flat polygon still overlaps something.
    const std::int64_t m = Trunc(scale * 0.0625f);
    // At scale 8192 the thickness is 512 units on each side. Below scale 16 it truncates to 0 and
    // a flat polygon keeps a flat box.
    for (int i = 0; i < 3; ++i) {
        lo[i] -= m;
        hi[i] += m;
    }
    return FromRange(lo, hi);
}

void PolygonShape::ApplyMatrix(const TMatrix4<float>& m) {
    for (ShapeVec3& p : points)
        p = TransformPoint(m.Data(), p);
}

ShapePtr PolygonShape::Clone() const { return std::make_shared<PolygonShape>(*this); }

// ---- Polyhedron -----------------------------------------------------------------------

std::shared_ptr<PolyhedronShape> PolyhedronShape::Make() { return std::make_shared<PolyhedronShape>(); }

AABBi PolyhedronShape::GetBounds(float scale) const {
    double lo[3] = {1e150, 1e150, 1e150};
    double hi[3] = {-1e150, -1e150, -1e150};
    bool any = false;
    // A corner shared by several faces is visited once for each, which does not change a minimum
    // or maximum.
    ForEachPolyhedronFace(*this, [&](const std::vector<TVector3<double>>& face) {
        for (const TVector3<double>& p : face) {
            any = true;
            for (int i = 0; i < 3; ++i) {
                lo[i] = std::min(lo[i], p[i]);
                hi[i] = std::max(hi[i], p[i]);
            }
        }
    });
    // No face polygon (no planes, or planes without a common region): the empty box,
    // rather than sentinels whose scaled values do not fit 32 bits.
    if (!any)
        return AABBi::Empty();
    // The product is taken in doubles and clamped by TruncD, so distant corners saturate.
    const std::int64_t l[3] = {TruncD(scale * lo[0]), TruncD(scale * lo[1]), TruncD(scale * lo[2])};
    const std::int64_t h[3] = {TruncD(scale * hi[0]), TruncD(scale * hi[1]), TruncD(scale * hi[2])};
    return FromRange(l, h);
}

// Planes need the inverse transpose of the matrix that moves points, so that points on a plane
// still satisfy its equation afterwards. Moving x <= 1, stored as (1, 0, 0, -1), by 5 along x
// gives (1, 0, 0, -6). Doubling the size gives (0.5, 0, 0, -1), which means x <= 2; the normal is
// not made unit length again. The pos field is left as it was.
void PolyhedronShape::ApplyMatrix(const TMatrix4<float>& m) {
    TMatrix4<float> n = m;
    n.Invert();
    n.Transpose();
    const float* e = n.Data(); // read column by column: element (i, j) is e[4 * j + i]
    for (ShapePlane& p : sides) {
        const double v[4] = {p.x, p.y, p.z, p.w};
        double r[4];
        for (int i = 0; i < 4; ++i)
            r[i] = static_cast<double>(e[i]) * v[0] + static_cast<double>(e[4 + i]) * v[1] +
                   static_cast<double>(e[8 + i]) * v[2] + static_cast<double>(e[12 + i]) * v[3];
        p = ShapePlane(r[0], r[1], r[2], r[3]);
    }
}

ShapePtr PolyhedronShape::Clone() const { return std::make_shared<PolyhedronShape>(*this); }

// The normal points out of the solid. The point (0, 3, 0) with normal (0, 2, 0) has length 2 and
// stores (0, 1, 0, -3), which keeps the side where y <= 3.
void PolyhedronShape::AddPlane(double px, double py, double pz, double nx, double ny, double nz) {
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    const double a = nx / len, b = ny / len, c = nz / len;
    sides.emplace_back(a, b, c, -(a * px + b * py + c * pz));
}

// Narrows the stored doubles, so reading a plane here and writing it back with SetSide can lose
// digits.
TVector4<float> PolyhedronShape::GetSide(std::uint32_t index) const {
    if (index >= sides.size())
        return TVector4<float>(0.0f, 0.0f, 0.0f, 0.0f);
    const ShapePlane& p = sides[index];
    return TVector4<float>(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z),
                           static_cast<float>(p.w));
}

// Stores the four numbers as given; unlike AddPlane, it does not make the normal unit length.
void PolyhedronShape::SetSide(std::uint32_t index, const TVector4<float>& side) {
    if (index >= sides.size())
        return;
    sides[index] = ShapePlane(side.x, side.y, side.z, side.w);
}

bool PolyhedronShape::IsValid(std::string* error) const {
    const PolyhedronCheck check = ValidateHalfSpacePlanes(sides, nullptr);
    // The text is written only on failure. On success the caller's string keeps whatever it held
    // before.
    if (!check.valid && error)
        *error = check.error;
    return check.valid;
}

std::shared_ptr<PolyhedronShape> PolyhedronShape::Transform(const ShapeVec3& p, const ShapeQuat& rot,
                                                            float scale) const {
    auto out = std::make_shared<PolyhedronShape>();
    out->sides.reserve(sides.size());
    const TVector3<double> t(p.x, p.y, p.z);
    for (const ShapePlane& s : sides) {
        const TVector3<double> n = RotateByQuatMatrix(rot, TVector3<double>(s.x, s.y, s.z));
        // Scaling about the origin multiplies the offset and leaves the normal alone; moving by t
        // then subtracts t · n, using the normal already rotated. With scale 2, no rotation and a
        // move of 5 along x, (1, 0, 0, -1) gets d = -2 - 5 = -7, so x <= 1 becomes x <= 7.
        const double d = static_cast<double>(scale) * s.w - (t.x * n.x + t.y * n.y + t.z * n.z);
        out->sides.emplace_back(n.x, n.y, n.z, d);
    }
    return out;
}

// ---- Text forms ---------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, const BoxShape& s) {
    // The text puts size before rot, the reverse of the order in the three-argument Make.
    os << "Box(pos=";
    WriteVec(os, s.pos) << ", size=";
    WriteVec(os, s.size) << ", rot=";
    return WriteQuat(os, s.rot) << ')';
}

std::ostream& operator<<(std::ostream& os, const SphereShape& s) {
    os << "Sphere(pos=";
    return WriteVec(os, s.pos) << ", radius=" << s.radius << ')';
}

std::ostream& operator<<(std::ostream& os, const CapsuleShape& s) {
    os << "Capsule(pos1=";
    WriteVec(os, s.pos1) << ", pos2=";
    // Prints the radius in effect, so the text does not tell an absent second radius from an equal
    // one. The flag goes out as an int, which keeps it 1 or 0 whatever the stream's bool format.
    WriteVec(os, s.pos2) << ", radius1=" << s.radius1 << ", radius2=" << s.EffectiveRadius2()
                         << ", useShellPositions=" << (s.useShellPositions ? 1 : 0) << ')';
    return os;
}

std::ostream& operator<<(std::ostream& os, const CylinderShape& s) {
    os << "Cylinder(pos1=";
    WriteVec(os, s.pos1) << ", pos2=";
    WriteVec(os, s.pos2) << ", radius1=" << s.radius1 << ", radius2=" << s.EffectiveRadius2() << ')';
    return os;
}

std::ostream& operator<<(std::ostream& os, const PolygonShape& s) {
    os << "Polygon([ ";
    // Separators go before every point but the first; an empty polygon prints just the brackets.
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        if (i)
            os << ", ";
        WriteVec(os, s.points[i]);
    }
    return os << " ])";
}

// Lists the planes as stored; pos is not part of the text.
std::ostream& operator<<(std::ostream& os, const PolyhedronShape& s) {
    os << "Polyhedron([ ";
    for (std::size_t i = 0; i < s.sides.size(); ++i) {
        if (i)
            os << ", ";
        os << s.sides[i];
    }
    return os << " ])";
}

// The casts select the overload for the concrete kind. Without them each call would resolve to
// this same function and recurse without end. They are valid because each class returns its own
// kTypeId from GetType. A new kind needs its own case here, or it prints as Shape().
std::ostream& operator<<(std::ostream& os, const Shape& s) {
    switch (s.GetType()) {
    case BoxShape::kTypeId: return os << static_cast<const BoxShape&>(s);
    case SphereShape::kTypeId: return os << static_cast<const SphereShape&>(s);
    case CapsuleShape::kTypeId: return os << static_cast<const CapsuleShape&>(s);
    case CylinderShape::kTypeId: return os << static_cast<const CylinderShape&>(s);
    case PolygonShape::kTypeId: return os << static_cast<const PolygonShape&>(s);
    case PolyhedronShape::kTypeId: return os << static_cast<const PolyhedronShape&>(s);
    default: return os << "Shape()";
    }
}

std::string ShapeText(const Shape& s) {
    // A fresh stream gives default number formatting, independent of any stream the caller has set
    // up.
    std::ostringstream os;
    os << s;
    return os.str();
}

} // namespace yq::scene
