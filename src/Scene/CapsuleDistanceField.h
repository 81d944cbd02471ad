#pragma once
// The signed distance field of a rounded cone: two spheres (p0, r0) and (p1, r1) joined
// by the cone tangent to both. Centres and radii are kept in world units; Distance,
// ClampMinRadius and Transform speak voxel units (8192 per world unit), as voxel work
// does. ProfileDistance is the same field in the plane of a profile (centres at (0, 0)
// and (L, 0)), which the capsule tessellator marches along.

#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"

namespace yq::scene {

class CapsuleShape;

class DistanceField {
public:
    virtual float Distance(const TVector3<float>& point) const = 0;
    virtual float GetScale() const { return 1.0f; }
    virtual float ClampMinRadius(float /*voxelSize*/) { return 0.0f; }
    virtual ~DistanceField() = default;
    virtual float Transform(const TMatrix4<float>& m) = 0;
};

class CapsuleDistanceField final : public DistanceField {
public:
    static constexpr float kVoxelUnits = 8192.0f;

    // Radius 1 defaults to radius; with useShellPositions the ends are the outer tips.
    explicit CapsuleDistanceField(const CapsuleShape& shape);
    CapsuleDistanceField(const TVector3<float>& p0, const TVector3<float>& p1, float r0, float r1);

    float Distance(const TVector3<float>& voxelPoint) const override;
    float GetScale() const override { return 1.0f; }
    // Raises both radii to at least half a voxel's diagonal; returns a2.
    float ClampMinRadius(float voxelSize) override;
    // Moves both centres by the matrix (translation in voxel units, in elements 12 to
    // 14) and scales the radii by the length of its first axis; returns a2.
    float Transform(const TMatrix4<float>& m) override;

    struct Profile {
        float length = 0.0f;
        float r0 = 0.0f;
        float r1 = 0.0f;
    };
    static float ProfileDistance(const Profile& profile, const TVector2<float>& q);

    // World-unit distance of a point given relative to p0.
    float DistanceRelative(const TVector3<float>& pa) const;

    TVector3<float> p0, p1;
    float r0 = 0.0f, r1 = 0.0f;
    float l2 = 0.0f, rr = 0.0f, a2 = 0.0f, il2 = 0.0f;
    TVector3<float> ba;

private:
    void Derive();
};

} // namespace yq::scene
