/*
 * Gives the signed distance to a capsule whose two ends may differ in radius, negative inside.
 * Centres and radii are stored in units of kVoxelUnits voxels, and values derived from them are
 * cached, so each change to them must end in Derive.
 */
#include "Scene/CapsuleDistanceField.h"

#include "Scene/Shape.h"

#include <algorithm>
#include <cmath>

namespace yq::scene {

namespace {
float Sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }
} // namespace

CapsuleDistanceField::CapsuleDistanceField(const CapsuleShape& shape) {
    TVector3<float> a = shape.pos1;
    TVector3<float> b = shape.pos2;
    r0 = shape.radius1;
    r1 = shape.EffectiveRadius2();
    if (shape.useShellPositions) {
        const TVector3<float> d = b - a;
        const float len = d.Length();
        // Shell positions are the outer tips, so centres move inwards by their radius. Tips at 0
        // and 10 with radii 2 and 3 give centres 2 and 7; the half-length cap stops them from
        // crossing.
        r0 = std::min(r0, len * 0.5f);
        r1 = std::min(r1, len * 0.5f);
        // Coinciding tips give no direction: the centres stay where they are.
        if (len > 0.0f) {
            const TVector3<float> dir = d * (1.0f / len);
            a = a + dir * r0;
            b = b - dir * r1;
        }
    }
    p0 = a;
    p1 = b;
    Derive();
}

CapsuleDistanceField::CapsuleDistanceField(const TVector3<float>& a, const TVector3<float>& b, float ra, float rb)
    : p0(a), p1(b), r0(ra), r1(rb) {
    Derive();
}

void CapsuleDistanceField::Derive() {
    ba = p1 - p0;
    l2 = ba.Dot(ba);
    rr = r0 - r1;
    // Positive while neither end sphere contains the other.
    a2 = l2 - rr * rr;
    il2 = 1.0f / l2;
}

float CapsuleDistanceField::DistanceRelative(const TVector3<float>& pa) const {
    // Nearly coinciding centres act as one sphere of the mean radius, which also avoids the
    // infinite il2 of a zero length.
    if (l2 < 1e-10f)
        return pa.Length() - (r0 + r1) * 0.5f;
    const float y = pa.Dot(ba);
    const float z = y - l2;
    // Scaling by l2 avoids normalising the axis. With centres 10 apart, radii 2 and a point 3
    // along and 5 off the axis, x2 is 500 squared and the side case gives 5 - 2 = 3.
    const TVector3<float> axisOff = pa * l2 - ba * y;
    const float x2 = axisOff.Dot(axisOff);
    const float y2 = y * y * l2;
    const float z2 = z * z * l2;
    const float k = Sign(rr) * rr * rr * x2;
    if (Sign(z) * a2 * z2 > k)
        return std::sqrt(x2 + z2) * il2 - r1;
    if (Sign(y) * a2 * y2 < k)
        return std::sqrt(x2 + y2) * il2 - r0;
    return (std::sqrt(x2 * a2 * il2) + y * rr) * il2 - r0;
}

float CapsuleDistanceField::Distance(const TVector3<float>& voxelPoint) const {
    return DistanceRelative(voxelPoint * (1.0f / kVoxelUnits) - p0) * kVoxelUnits;
}

float CapsuleDistanceField::ClampMinRadius(float voxelSize) {
    // Half the diagonal of a cube with edge voxelSize.
    const float h = voxelSize * 1.7320508f / 2.0f;
    r0 = std::max(h, r0 * kVoxelUnits) / kVoxelUnits;
    r1 = std::max(h, r1 * kVoxelUnits) / kVoxelUnits;
    Derive();
    return a2;
}

float CapsuleDistanceField::Transform(const TMatrix4<float>& m) {
    p0 = m.TransformPoint(p0 * kVoxelUnits) * (1.0f / kVoxelUnits);
    p1 = m.TransformPoint(p1 * kVoxelUnits) * (1.0f / kVoxelUnits);
    // One row's length scales both radii, so the matrix must scale uniformly.
    const float scale = TVector3<float>(m.x.x, m.x.y, m.x.z).Length();
    r0 *= scale;
    r1 *= scale;
    Derive();
    return a2;
}

float CapsuleDistanceField::ProfileDistance(const Profile& profile, const TVector2<float>& q) {
    const CapsuleDistanceField field({0.0f, 0.0f, 0.0f}, {profile.length, 0.0f, 0.0f}, profile.r0, profile.r1);
    return field.DistanceRelative({q.x, q.y, 0.0f});
}

} // namespace yq::scene
