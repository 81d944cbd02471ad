/*
 * Builds vertex and index lists on the CPU, element by element or from whole shapes. AddShape
 * picks a builder by type id; boxes, polygons and polyhedra write their faces directly, while
 * spheres, cylinders and capsules describe a half outline that AddLathe turns around an axis.
 * Vertices pass through AddVertexBytes, which also keeps the bounds current. Builders append to
 * what is already there, so their indices are offset by the vertices present before. Topology
 * decides which indices boxes, lathes and polygons emit, so it has to be set before a shape is
 * added.
 */
#include "Scene/MeshGeometry.h"

#include "Core/Script/Math/TQuaternion.h"
#include "Scene/CapsuleDistanceField.h"
#include "Scene/PolygonTriangulation.h"
#include "Scene/PolyhedronBuilder.h"
#include "Scene/Shape.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

namespace yq::scene {

namespace {
using Vec3 = TVector3<float>;
using Vec2 = TVector2<float>;
using Topology = render::PrimitiveTopology;
constexpr float kPi = std::numbers::pi_v<float>;

Vec3 UnitOrZero(const Vec3& v) {
    const float len = v.Length();
    return len > 0.0f ? v * (1.0f / len) : Vec3(0.0f, 0.0f, 0.0f);
}
} // namespace

// ---- boxes -------------------------------------------------------------------------

Aabb Aabb::Empty() {
    // Inverted on purpose: the first Extend with (1, 2, 3) replaces both ends, leaving min = max =
    // (1, 2, 3). Until then IsValid is false.
    constexpr float big = std::numeric_limits<float>::max();
    return Aabb{{big, big, big}, {-big, -big, -big}};
}

void Aabb::Extend(const TVector3<float>& p) {
    for (int i = 0; i < 3; ++i) {
        min[i] = std::min(min[i], p[i]);
        max[i] = std::max(max[i], p[i]);
    }
}

// A single point or a flat sheet is valid but has no volume; a box that was never extended is
// neither.
bool Aabb::IsValid() const { return max[0] >= min[0] && max[1] >= min[1] && max[2] >= min[2]; }
bool Aabb::HasVolume() const { return max[0] > min[0] && max[1] > min[1] && max[2] > min[2]; }

// ---- helpers -------------------------------------------------------------------------

std::uint8_t ColorChannelToByte(float channel) {
    // Negated so that NaN also ends up as 0.
    if (!(channel > 0.0f))
        return 0;
    if (channel >= 1.0f)
        return 255;
    // Truncates rather than rounds: 0.5 gives 127.5, stored as 127.
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(channel * 255.0f));
}

void LatheProfile::Polyline::Add(float x, float y) {
    if (count < kMaxPoints)
        points[static_cast<std::size_t>(count++)] = Vec2(x, y);
}

// Twelve segments per unit of radius, held between 12 and 48: radius 0.5 gives 12, 2 gives 24 and
// 5 gives 48. The negated test sends NaN to 12 before the cast to int.
int LatheSegments(float radius) {
    const float f = radius * 12.0f;
    if (!(f >= 12.0f))
        return 12;
    if (f >= 48.0f)
        return 48;
    return static_cast<int>(f);
}

// Normalises direction in place, so callers that need its length must measure it separately.
// Returns false for vectors shorter than 1e-4 and then leaves both arguments untouched.
bool MakePerpendicular(TVector3<float>& direction, TVector3<float>& perpendicular) {
    if (!(direction.SqrLength() >= 1e-8f))
        return false;
    direction = direction * (1.0f / direction.Length());
    Vec3 t = direction.Cross(Vec3(0.0f, 1.0f, 0.0f));
    // A nearly vertical direction has almost no cross product with Y, so Z is used instead. For
    // (0, 1, 0) the perpendicular becomes (-1, 0, 0).
    if (t.SqrLength() < 1e-4f)
        t = Vec3(0.0f, 0.0f, 1.0f);
    perpendicular = UnitOrZero(t.Cross(direction));
    return true;
}

// ---- plain edits ---------------------------------------------------------------------

void MeshGeometry::Clear() {
    mVertices.clear();
    mIndices.clear();
    mBounds = Aabb::Empty();
}

std::uint32_t MeshGeometry::AddVertex(const TVector3<float>& position, const TVector2<float>& uv, const Colorf& color,
                                      const TVector3<float>& normal) {
    const std::uint8_t bytes[4] = {ColorChannelToByte(color.x), ColorChannelToByte(color.y),
                                   ColorChannelToByte(color.z), ColorChannelToByte(color.w)};
    return AddVertexBytes(position, uv, bytes, normal);
}

std::uint32_t MeshGeometry::AddVertexBytes(const TVector3<float>& position, const TVector2<float>& uv,
                                           const std::uint8_t (&color)[4], const TVector3<float>& normal) {
    MeshVertex v;
    v.position = position;
    v.uv = uv;
    std::copy(std::begin(color), std::end(color), std::begin(v.color));
    v.normal = normal;
    const auto index = static_cast<std::uint32_t>(mVertices.size());
    mVertices.push_back(v);
    mBounds.Extend(position);
    return index;
}

void MeshGeometry::AddIndex(std::uint32_t a) { mIndices.push_back(a); }
void MeshGeometry::AddIndex(std::uint32_t a, std::uint32_t b) {
    mIndices.push_back(a);
    mIndices.push_back(b);
}
void MeshGeometry::AddIndex(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    mIndices.push_back(a);
    mIndices.push_back(b);
    mIndices.push_back(c);
}

std::size_t MeshGeometry::GetMemoryUsage() const {
    return 4 * mIndices.size() + sizeof(MeshVertex) * mVertices.size() + sizeof(MeshGeometry);
}

bool MeshGeometry::IndicesInRange() const {
    const std::size_t n = mVertices.size();
    return std::all_of(mIndices.begin(), mIndices.end(), [n](std::uint32_t i) { return i < n; });
}

// ---- shapes --------------------------------------------------------------------------

void MeshGeometry::AddShape(const std::shared_ptr<Shape>& shape, const Colorf& color) {
    if (!shape)
        return;
    switch (shape->GetType()) {
    case BoxShape::kTypeId: AddBox(static_cast<const BoxShape&>(*shape), color); break;
    case SphereShape::kTypeId: AddSphere(static_cast<const SphereShape&>(*shape), color); break;
    case CapsuleShape::kTypeId: AddCapsule(static_cast<const CapsuleShape&>(*shape), color); break;
    case CylinderShape::kTypeId: AddCylinder(static_cast<const CylinderShape&>(*shape), color); break;
    case PolygonShape::kTypeId: AddPolygon(static_cast<const PolygonShape&>(*shape), color); break;
    case PolyhedronShape::kTypeId: AddPolyhedron(static_cast<const PolyhedronShape&>(*shape), color); break;
    default: break;
    }
}

// Writes four separate vertices per face instead of sharing the eight corners, so each face keeps
// its own flat normal. Triangles give 24 vertices and 36 indices; lines give 48 indices, as each
// edge belongs to two faces.
void MeshGeometry::AddBox(const BoxShape& box, const Colorf& color) {
    Vec3 corners[8];
    // Bits 0, 1 and 2 of k select the positive x, y and z half: k = 5 is (+x, -y, +z). kFaces
    // depends on this numbering.
    for (int k = 0; k < 8; ++k) {
        const Vec3 local((k & 1) ? box.size.x * 0.5f : -box.size.x * 0.5f,
                         (k & 2) ? box.size.y * 0.5f : -box.size.y * 0.5f,
                         (k & 4) ? box.size.z * 0.5f : -box.size.z * 0.5f);
        corners[k] = Quat::RotateVector(box.rot, local) + box.pos;
    }
    struct Face {
        int c[4];
        Vec3 n;
    };
    // The four corners of a face share one bit: 5, 7, 3 and 1 all have bit 0 set, which makes them
    // the +x side. They run around the outline, so neighbours in the list are joined by an edge.
    static constexpr Face kFaces[6] = {
        {{5, 7, 3, 1}, {1.0f, 0.0f, 0.0f}},  {{1, 3, 2, 0}, {0.0f, 0.0f, -1.0f}}, {{0, 2, 6, 4}, {-1.0f, 0.0f, 0.0f}},
        {{4, 6, 7, 5}, {0.0f, 0.0f, 1.0f}},  {{6, 2, 3, 7}, {0.0f, 1.0f, 0.0f}},  {{4, 5, 1, 0}, {0.0f, -1.0f, 0.0f}},
    };
    for (const Face& f : kFaces) {
        const Vec3 n = Quat::RotateVector(box.rot, f.n);
        std::uint32_t a[4];
        for (int i = 0; i < 4; ++i)
            a[i] = AddVertex(corners[f.c[i]], Vec2(0.0f, 0.0f), color, n);
        if (mTopology == Topology::Triangles) {
            AddIndex(a[0], a[2], a[1]);
            AddIndex(a[0], a[3], a[2]);
        } else if (mTopology == Topology::Lines) {
            AddIndex(a[0], a[1]);
            AddIndex(a[1], a[2]);
            AddIndex(a[2], a[3]);
            AddIndex(a[3], a[0]);
        }
    }
}

// Turns each profile polyline around the axis; a point's x is the distance along the axis from
// center and its y the radius. The segment count must be above zero because it divides the full
// turn. Each segment writes its own two rings, so a cylinder of 12 segments and three two-point
// lines makes 12 * 3 * 2 * 2 = 144 vertices.
void MeshGeometry::AddLathe(const LatheProfile& profile, int segments, const TVector3<float>& center,
                            const TVector3<float>& axis, const TVector3<float>& perpendicular, const Colorf& color,
                            bool flip) {
    const Vec3 w = UnitOrZero(axis.Cross(perpendicular));
    const float step = 2.0f * kPi / static_cast<float>(segments);
    const int used = std::clamp(profile.used, 0, LatheProfile::kMaxPolylines);
    for (int i = 0; i < segments; ++i) {
        for (int l = 0; l < used; ++l) {
            const LatheProfile::Polyline& line = profile.lines[static_cast<std::size_t>(l)];
            const int n = std::clamp(line.count, 0, LatheProfile::kMaxPoints);
            std::uint32_t ringStart[2] = {0, 0};
            for (int k = 0; k < 2; ++k) {
                const float angle = static_cast<float>(k == 0 ? i + 1 : i) * step;
                const Vec3 d = perpendicular * std::sin(angle) + w * std::cos(angle);
                ringStart[k] = GetVertexCount();
                for (int j = 0; j < n; ++j) {
                    const Vec2& p = line.points[static_cast<std::size_t>(j)];
                    AddVertex(center + axis * p.x + d * p.y, Vec2(0.0f, 0.0f), color, d);
                }
            }
            if (n < 2)
                continue;
            const std::uint32_t m = ringStart[0];
            const std::uint32_t h = ringStart[1];
            // Walks the second ring and finds the matching point in the first. With n = 2 and m =
            // 0, h is 2 and the only step has u = 2, a = 0, b = 1, next = 3, giving triangles (0,
            // 2, 1) and (2, 3, 1).
            for (std::uint32_t u = h; u + 2 <= h + static_cast<std::uint32_t>(n); ++u) {
                const std::uint32_t a = u - h + m;
                const std::uint32_t b = a + 1;
                const std::uint32_t next = u + 1;
                if (mTopology == Topology::Triangles) {
                    // Same two triangles with reversed winding, so the surface faces the other
                    // way; a negative radius asks for this.
                    if (flip) {
                        AddIndex(a, b, u);
                        AddIndex(u, b, next);
                    } else {
                        AddIndex(a, u, b);
                        AddIndex(u, next, b);
                    }
                } else if (mTopology == Topology::Lines) {
                    AddIndex(a, b);
                    AddIndex(u, next);
                    AddIndex(a, u);
                    AddIndex(b, next);
                }
            }
        }
    }
}

// Two quarter arcs meet at the equator, lower from (-r, 0) to (0, r) and upper on to (r, 0).
// Radius 1 gives 12 segments, half = 6 and steps of 15 degrees, so each arc has 7 points.
void MeshGeometry::AddSphere(const SphereShape& sphere, const Colorf& color) {
    const float r = std::fabs(sphere.radius);
    const int n = LatheSegments(r);
    const int half = n / 2;
    const float dTheta = (kPi / 2.0f) / static_cast<float>(half);
    LatheProfile profile;
    LatheProfile::Polyline& lower = profile.Next();
    LatheProfile::Polyline& upper = profile.Next();
    float theta = 0.0f;
    for (int j = 0; j <= half; ++j) {
        lower.Add(-r * std::cos(theta), r * std::sin(theta));
        upper.Add(r * std::cos(kPi / 2.0f - theta), r * std::sin(kPi / 2.0f - theta));
        theta += dTheta;
    }
    Vec3 axis(0.0f, 1.0f, 0.0f);
    Vec3 perp;
    MakePerpendicular(axis, perp);
    AddLathe(profile, n, sphere.pos, axis, perp, color, sphere.radius < 0.0f);
}

// Lower disc, side and upper disc are separate polylines, so they share positions at the rims but
// not vertices.
void MeshGeometry::AddCylinder(const CylinderShape& cylinder, const Colorf& color) {
    Vec3 dir = cylinder.pos2 - cylinder.pos1;
    Vec3 perp;
    if (!MakePerpendicular(dir, perp))
        throw std::runtime_error("AddCylinder : direction error, pos equals pos2");
    const float r1 = cylinder.radius1;
    const float r2 = cylinder.EffectiveRadius2();
    const float R0 = std::fabs(r1);
    const float R1 = std::fabs(r2);
    const float len = (cylinder.pos2 - cylinder.pos1).Length();
    LatheProfile profile;
    LatheProfile::Polyline& lowerDisc = profile.Next();
    lowerDisc.Add(0.0f, 0.0f);
    lowerDisc.Add(0.0f, R0);
    LatheProfile::Polyline& side = profile.Next();
    side.Add(0.0f, R0);
    side.Add(len, R1);
    LatheProfile::Polyline& upperDisc = profile.Next();
    upperDisc.Add(len, R1);
    upperDisc.Add(len, 0.0f);
    AddLathe(profile, LatheSegments(std::max(R0, R1)), cylinder.pos1, dir, perp, color, r1 < 0.0f || r2 < 0.0f);
}

// Builds the outline as lower cap, upper cap and side in a plane through the axis, then turns it.
// Caps of similar radii are plain arcs; otherwise points are found by walking onto the distance
// field's surface.
void MeshGeometry::AddCapsule(const CapsuleShape& capsule, const Colorf& color) {
    const float r1 = capsule.radius1;
    const float r2 = capsule.EffectiveRadius2();
    Vec3 axis = capsule.pos2 - capsule.pos1;
    // 2.5e-5 is a squared length, so ends closer than 0.005 become a sphere. That limit is above
    // MakePerpendicular's own 1e-4, which is why its result is not tested below.
    if (axis.SqrLength() < 2.5e-5f) {
        SphereShape sphere;
        sphere.pos = capsule.pos1;
        sphere.radius = std::max(r1, r2);
        AddSphere(sphere, color);
        return;
    }
    Vec3 perp;
    MakePerpendicular(axis, perp);
    const bool flip = r1 < 0.0f || r2 < 0.0f;

    CapsuleShape unsigned_ = capsule;
    unsigned_.radius1 = std::fabs(r1);
    unsigned_.radius2 = std::fabs(r2);
    const CapsuleDistanceField field(unsigned_);
    const float rho0 = field.r0;
    const float rho1 = field.r1;
    const float len = (field.p1 - field.p0).Length();
    const float c = std::max(rho0, rho1);
    const CapsuleDistanceField::Profile plane{len, rho0, rho1};
    // Length 2 with radii 1 and 0.5 is traced, as 0.5 > 0.4; radii 1 and 0.7 use arcs.
    const bool traced = std::fabs(rho0 - rho1) > 0.2f * len;

    // Walks from q along v by the field's distance until it is (nearly) on the surface.
    const auto march = [&](Vec2 q, Vec2 v, float giveUp, Vec2& out) {
        for (int moves = 0;;) {
            const float d = CapsuleDistanceField::ProfileDistance(plane, q);
            // The negation also rejects NaN. Otherwise 25 moves bound the walk, and the point
            // reached by then is accepted.
            if (!(d <= giveUp))
                return false;
            q = q + v * Vec2(d, d);
            ++moves;
            if (d < 1e-5f || moves >= 25) {
                out = q;
                return true;
            }
        }
    };

    LatheProfile profile;
    LatheProfile::Polyline& lower = profile.Next();
    LatheProfile::Polyline& upper = profile.Next();
    LatheProfile::Polyline& side = profile.Next();

    const int m0 = LatheSegments(rho0);
    const float dTheta0 = (kPi / 2.0f) / static_cast<float>(m0);
    lower.Add(-rho0, 0.0f);
    float theta = 0.0f;
    for (int j = 1; j <= m0; ++j) {
        theta += dTheta0;
        const float cs = std::cos(theta), sn = std::sin(theta);
        if (!traced) {
            lower.Add(-rho0 * cs, rho0 * sn);
        } else if (Vec2 p; march(Vec2(-(c + rho0) * cs, (c + rho0) * sn), Vec2(cs, -sn), 2.0f * c, p)) {
            lower.Add(p.x, p.y);
        }
    }

    const int m1 = LatheSegments(rho1);
    const float dTheta1 = (kPi / 2.0f) / static_cast<float>(m1);
    // Runs from the rim down towards the tip; the loop stops one step short, and the exact tip is
    // added after it, free of the rounding summed up in phi.
    float phi = kPi / 2.0f;
    for (int j = 0; j < m1; ++j) {
        const float cs = std::cos(phi), sn = std::sin(phi);
        if (!traced) {
            upper.Add(len + rho1 * cs, rho1 * sn);
        } else if (Vec2 p; march(Vec2(len + (c + rho1) * cs, (c + rho1) * sn), Vec2(-cs, -sn), 2.0f * c, p)) {
            upper.Add(p.x, p.y);
        }
        phi -= dTheta1;
    }
    upper.Add(len + rho1, 0.0f);

    if (!traced) {
        const Vec2& a = lower.points[static_cast<std::size_t>(lower.count - 1)];
        const Vec2& b = upper.points[0];
        side.Add(a.x, a.y);
        side.Add(b.x, b.y);
    } else {
        // Spacing follows the coarser cap, with 0.001 as a floor so the step is never zero. Length
        // 4 with radii 1 and 0.1 has a step of about 0.131, so steps is about 32.6 and n becomes
        // 32.
        const float step = std::max({rho0 * dTheta0, rho1 * dTheta1, 0.001f});
        const float steps = len / step + 2.0f;
        const int n = steps >= 48.0f ? 48 : std::max(1, static_cast<int>(steps));
        const float spacing = len / static_cast<float>(n);
        float x = 0.0f;
        for (int j = 0; j <= n; ++j) {
            Vec2 p;
            // Drops from 2c above the axis; if nothing is met, the larger radius stands in, so the
            // side has a point at every step.
            if (march(Vec2(x, 2.0f * c), Vec2(0.0f, -1.0f), 3.0f * c, p))
                side.Add(p.x, p.y);
            else
                side.Add(x, c);
            x += spacing;
        }
    }
    AddLathe(profile, LatheSegments(c), field.p0, axis, perp, color, flip);
}

void MeshGeometry::AddPolygon(const PolygonShape& polygon, const Colorf& color) {
    const auto base = GetVertexCount();
    const auto n = static_cast<std::uint32_t>(polygon.points.size());
    for (const Vec3& p : polygon.points)
        AddVertex(p, Vec2(0.0f, 0.0f), color, Vec3(0.0f, 1.0f, 0.0f));
    if (mTopology == Topology::Lines) {
        // The modulo closes the outline: with four points the last pair is 3 and 0. An empty
        // polygon never enters the loop, so there is no division by n = 0.
        for (std::uint32_t j = 0; j < n; ++j)
            AddIndex(base + j, base + (j + 1) % n);
        return;
    }
    if (mTopology != Topology::Triangles)
        return;
    std::vector<Vec2> flat;
    const PolygonProjectionResult projected = ProjectPolygonToPlane(polygon.points, flat);
    if (projected.failed) {
        switch (projected.error) {
        case PolygonProjectionError::NotEnoughVertices: throw std::runtime_error("AddPolygon : not enough vertices");
        case PolygonProjectionError::LargeNormalDifferences:
            throw std::runtime_error("AddPolygon : large normal differences");
        case PolygonProjectionError::ZeroEdge: throw std::runtime_error("AddPolygon : zero edge found");
        }
    }
    // An outline the ear clipping cannot finish fails before it runs: its passes cost
    // the cube of the points (seconds for a hostile script's spiral of a few thousand),
    // and the triangles it would hand out before failing are no polygon.
    if (flat.size() > static_cast<std::size_t>(kTriangulationPassLimit) + 1)
        throw std::runtime_error("AddPolygon : triangulation failed");
    const bool done = TriangulatePolygon2D(std::move(flat), [&](std::int32_t i, std::int32_t j, std::int32_t k) {
        const auto a = base + static_cast<std::uint32_t>(i);
        const auto b = base + static_cast<std::uint32_t>(j);
        const auto c = base + static_cast<std::uint32_t>(k);
        // Each triangle goes in with both windings, so the polygon faces both ways.
        AddIndex(a, b, c);
        AddIndex(a, c, b);
    });
    if (!done)
        throw std::runtime_error("AddPolygon : triangulation failed");
}

namespace {
// Sorts a face's corner indices by their angle about the face's centre.
void SortFaceVertices(std::vector<std::uint32_t>& face, const std::vector<TVector3<double>>& corners,
                      TVector3<double> n) {
    if (face.size() < 3)
        return;
    const double len = n.Length();
    if (len > 0.0)
        n = n * (1.0 / len);
    // u lies in the face plane. Crossing with the axis that n leans on less avoids a near-zero
    // product: n = (0, 1, 0) uses X, n = (1, 0, 0) uses Y.
    TVector3<double> u = std::fabs(n.y) > std::fabs(n.x) ? TVector3<double>(1.0, 0.0, 0.0).Cross(n)
                                                         : n.Cross(TVector3<double>(0.0, 1.0, 0.0));
    const double ul = u.Length();
    if (ul > 0.0)
        u = u * (1.0 / ul);
    const TVector3<double> v = n.Cross(u);
    TVector3<double> centre(0.0, 0.0, 0.0);
    for (std::uint32_t i : face)
        centre = centre + corners[i];
    centre = centre * (1.0 / static_cast<double>(face.size()));
    std::sort(face.begin(), face.end(), [&](std::uint32_t a, std::uint32_t b) {
        const TVector3<double> pa = corners[a] - centre;
        const TVector3<double> pb = corners[b] - centre;
        return std::atan2(pa.Dot(v), pa.Dot(u)) < std::atan2(pb.Dot(v), pb.Dot(u));
    });
}
} // namespace

// Gets the corners from the half-space planes, then rebuilds each face by testing which corners
// lie on its plane. Work stays in double until the vertices are written, because the on-plane test
// allows only 1e-6.
void MeshGeometry::AddPolyhedron(const PolyhedronShape& polyhedron, const Colorf& color) {
    std::vector<TVector3<double>> corners;
    const PolyhedronCheck check = ValidateHalfSpacePlanes(polyhedron.sides, &corners);
    if (!check.valid)
        throw std::runtime_error("AddPolyhedron : invalid polyhedron - " + check.error);
    if (corners.empty())
        return;
    const auto base = GetVertexCount();
    for (const TVector3<double>& c : corners)
        AddVertex(Vec3(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z)), Vec2(0.0f, 0.0f),
                  color, Vec3(0.0f, 1.0f, 0.0f));
    std::vector<std::uint32_t> face;
    for (const ShapePlane& side : polyhedron.sides) {
        face.clear();
        for (std::uint32_t i = 0; i < corners.size(); ++i) {
            const TVector3<double>& c = corners[i];
            if (std::fabs(side.x * c.x + side.y * c.y + side.z * c.z + side.w) < 1e-6)
                face.push_back(i);
        }
        // A plane that touches the body only at a corner or an edge has no face to draw.
        if (face.size() < 3)
            continue;
        SortFaceVertices(face, corners, TVector3<double>(side.x, side.y, side.z));
        // A fan from face[0] is enough for a convex face. Four corners give (0, 1, 2) and (0, 2,
        // 3), each in both windings, so 12 indices.
        for (std::size_t l = 1; l + 1 < face.size(); ++l) {
            AddIndex(base + face[0], base + face[l], base + face[l + 1]);
            AddIndex(base + face[0], base + face[l + 1], base + face[l]);
        }
    }
}

} // namespace yq::scene
