#pragma once
// Oriented boxes of the renderer's node cubes and the distance, overlap and space
// changes that the render graph, the passes and collision queries share. Values are in
// DC units (8192 per metre). Matrices follow the engine's row-vector rule: rows 0..2
// hold the images of the axes, row 3 the translation.

#include "kq_t/Geometry.h"
#include "kqRendScene/kqRendYQVV/IntBoxes.h"

#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"

#include <atomic>
#include <cstdint>

// Origin, unit direction, length.
struct SegmentRay {
    yq::Vec3f origin;
    yq::Vec3f dir;
    float length = 0.0f;
};

struct OBox {
    yq::Vec3f origin;
    yq::Vec3f axis[3] = {yq::Vec3f(1, 0, 0), yq::Vec3f(0, 1, 0), yq::Vec3f(0, 0, 1)};
    yq::Vec3f edge;  // lengths along axis 0, 1, 2

    static OBox Set(const yq::Vec3f& origin, const yq::Vec3f axes[3], const yq::Vec3f& edges) noexcept;
    // The integer box placed by m; the axes are m's axis rows made orthonormal.
    static OBox FromAabbi(const AABBi& box, const yq::Mat4f& m) noexcept;
    // Child i (bit 0 x, bit 1 y, bit 2 z) of the eight halves.
    OBox Octant(int i) const noexcept;
    // Scaled about the centre per axis.
    OBox Scaled(const yq::Vec3f& factors) const noexcept;
    yq::Vec3f Corner(int flags) const noexcept;
    yq::Vec3f PointAt(const yq::Vec3f& fractions) const noexcept;
    yq::Vec3f Centre() const noexcept;
    void BoundingSphere(yq::Vec3f& centre, float& radius) const noexcept;
    // Negative inside (the depth to the nearest face), the Euclidean distance outside.
    float SignedDistance(const yq::Vec3f& p) const noexcept;
    // Distance from p to the corner farthest from it.
    float FarCornerDistance(const yq::Vec3f& p) const noexcept;
};

float CapsuleOBoxDistance(const Capsule& c, const OBox& box) noexcept;
float RayOBoxDistance(const SegmentRay& r, const OBox& box) noexcept;
float CapsuleOBoxSortKey(const Capsule& c, const OBox& box) noexcept;
float RayOBoxSortKey(const SegmentRay& r, const OBox& box) noexcept;

// Separating-axis tests; true when the shapes may overlap.
bool SegmentOBoxOverlap(const SegmentRay& s, const OBox& box, float margin) noexcept;
bool CapsuleOBoxOverlap(const Capsule& c, const OBox& box) noexcept;
// Bounding-sphere tests against an integer box (a touching sphere does not count).
bool CapsuleAabbiOverlap(const Capsule& c, const AABBi& box) noexcept;
bool RayAabbiOverlap(const SegmentRay& r, const AABBi& box) noexcept;

// The count of capsule/integer-box tests and the last nearest axis point, for the
// collision statistics and the debug view.
struct CapsuleAabbiDebug {
    std::atomic<std::uint64_t> tests{0};
    yq::Vec3f lastNearest;
};
CapsuleAabbiDebug& GetCapsuleAabbiDebug() noexcept;

// An integer box with the matrix that places it and that matrix's inverse.
struct BoxTransform {
    AABBi box;
    yq::Mat4f m;
    yq::Mat4f inverse;

    static BoxTransform Set(const AABBi& box, const yq::Mat4f& m) noexcept;
    // The integer bounds of the box's corners taken through the inverse.
    AABBi LocalAabbi() const noexcept;
};

// Whether B's bounding sphere, placed by T's matrix, reaches T's integer box.
bool SphereOfBoxAabbiOverlap(const BoxTransform& t, const AABBi& b) noexcept;
// The integer bounds of a capsule.
AABBi CapsuleAabbi(const Capsule& c) noexcept;
// The capsule expressed in the space whose placement is m (taken through m's inverse).
Capsule CapsuleToSpace(const Capsule& c, const yq::Mat4f& m) noexcept;
