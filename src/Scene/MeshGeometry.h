#pragma once
// MeshGeometry: the in-memory triangle or line geometry of a Mesh component (vertices,
// 32-bit indices, topology, local bounds) and the tessellator that appends whole shapes
// to it. Spheres, cylinders and capsules become surfaces of revolution built from 2D
// profiles (AddLathe); boxes get one quad per face; polygons are ear-clipped and
// emitted in both windings; polyhedra get one triangle fan per face.
//
// What a shape emits follows the topology: triangles for Triangles, edges for Lines,
// bare vertices for the rest (polyhedra always emit triangles). Shape errors are thrown
// as std::runtime_error with the vertices and indices appended before them kept.

#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Render/Backend/Common/ResourceDescs.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace yq::scene {

class Shape;
class BoxShape;
class SphereShape;
class CapsuleShape;
class CylinderShape;
class PolygonShape;
class PolyhedronShape;

// An axis-aligned box: min x, y, z, then max x, y, z. A default box is all zero (what
// the scene's bookkeeping starts from); Empty() is the box every Extend starts from.
struct Aabb {
    float min[3] = {0.0f, 0.0f, 0.0f};
    float max[3] = {0.0f, 0.0f, 0.0f};

    static Aabb Empty();
    void Extend(const TVector3<float>& p);
    // max >= min on every axis.
    bool IsValid() const;
    // max > min on every axis.
    bool HasVolume() const;
};

// One vertex as uploaded: position 0..11, uv 12..19, colour bytes 20..23, normal 24..35.
struct MeshVertex {
    TVector3<float> position;
    TVector2<float> uv;
    std::uint8_t color[4] = {255, 255, 255, 255};
    TVector3<float> normal{0.0f, 1.0f, 0.0f};
};
static_assert(sizeof(MeshVertex) == 36, "the vertex is uploaded as it lies in memory");

// A channel as its byte: clamped to 0..1 first (NaN reads 0), so out-of-range colours
// saturate instead of wrapping round.
std::uint8_t ColorChannelToByte(float channel);

// Up to three polylines of up to 64 points each: x along the axis, y away from it.
struct LatheProfile {
    static constexpr int kMaxPolylines = 3;
    static constexpr int kMaxPoints = 64;
    struct Polyline {
        std::array<TVector2<float>, kMaxPoints> points{};
        int count = 0;
        // Appends unless full (the builders never make more than 49 points).
        void Add(float x, float y);
    };
    std::array<Polyline, kMaxPolylines> lines{};
    int used = 0;
    Polyline& Next() { return lines[static_cast<std::size_t>(used++)]; }
};

// The segments of a surface of revolution of that radius: 12 per unit, 12 to 48.
int LatheSegments(float radius);
// Normalises `direction` in place and gives a unit vector perpendicular to it; false
// (both untouched) for a direction of squared length below 1e-8.
bool MakePerpendicular(TVector3<float>& direction, TVector3<float>& perpendicular);

class MeshGeometry {
public:
    using Topology = render::PrimitiveTopology;

    void Clear();
    std::uint32_t AddVertex(const TVector3<float>& position, const TVector2<float>& uv, const Colorf& color,
                            const TVector3<float>& normal);
    // The byte form (the Lua default white is stored without conversion).
    std::uint32_t AddVertexBytes(const TVector3<float>& position, const TVector2<float>& uv,
                                 const std::uint8_t (&color)[4], const TVector3<float>& normal);
    void AddIndex(std::uint32_t a);
    void AddIndex(std::uint32_t a, std::uint32_t b);
    void AddIndex(std::uint32_t a, std::uint32_t b, std::uint32_t c);

    // Dispatches on the shape's type id (715 to 720); other kinds add nothing.
    void AddShape(const std::shared_ptr<Shape>& shape, const Colorf& color);
    void AddBox(const BoxShape& box, const Colorf& color);
    void AddSphere(const SphereShape& sphere, const Colorf& color);
    void AddCylinder(const CylinderShape& cylinder, const Colorf& color);
    void AddCapsule(const CapsuleShape& capsule, const Colorf& color);
    void AddPolygon(const PolygonShape& polygon, const Colorf& color);
    void AddPolyhedron(const PolyhedronShape& polyhedron, const Colorf& color);
    void AddLathe(const LatheProfile& profile, int segments, const TVector3<float>& center,
                  const TVector3<float>& axis, const TVector3<float>& perpendicular, const Colorf& color, bool flip);

    // Bytes by element counts (not capacities) plus the object itself.
    std::size_t GetMemoryUsage() const;
    // True when every index names a vertex.
    bool IndicesInRange() const;

    const Aabb& GetBounds() const { return mBounds; }
    const std::vector<MeshVertex>& GetVertices() const { return mVertices; }
    const std::vector<std::uint32_t>& GetIndices() const { return mIndices; }
    std::uint32_t GetVertexCount() const { return static_cast<std::uint32_t>(mVertices.size()); }
    std::uint32_t GetIndexCount() const { return static_cast<std::uint32_t>(mIndices.size()); }
    Topology GetTopology() const { return mTopology; }
    void SetTopology(Topology t) { mTopology = t; }

private:
    Aabb mBounds = Aabb::Empty();
    std::vector<MeshVertex> mVertices;
    std::vector<std::uint32_t> mIndices;
    Topology mTopology = Topology::Triangles;
};

} // namespace yq::scene
