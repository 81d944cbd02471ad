#pragma once
// Small helpers shared by the collision test files of the physics module.

#include "kqPhys/KqCDVolume.h"
#include "kq_t/CollisionQuery.h"

#include "Core/Script/Math/TVector3.h"

#include <atomic>
#include <cmath>
#include <cstdint>

namespace kqcd_detail {

using yq::Vec3f;

inline Vec3f V(const float* p) noexcept { return Vec3f(p[0], p[1], p[2]); }
inline bool Finite(float v) noexcept { return std::isfinite(v); }
inline bool Finite(const Vec3f& v) noexcept { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

inline Vec3f Centre(const Sphere<float>& s) noexcept { return V(s.centre); }
inline Vec3f Centre(const Sphere<int>& s) noexcept {
    return Vec3f(float(s.centre[0]), float(s.centre[1]), float(s.centre[2]));
}
inline Sphere<float> ToFloat(const Sphere<int>& s) noexcept {
    return Sphere<float>{{float(s.centre[0]), float(s.centre[1]), float(s.centre[2])}, float(s.radius)};
}

// clamp(t, 0, length) that never trips over a negative length or NaN.
inline float ClampAxis(float t, float length) noexcept { return t < 0.0f ? 0.0f : (t > length ? length : t); }

// Squared distance of x from the line through o along the unit vector d, as the square
// of the part of x - o across d: |w|^2 - (w.d)^2 would cancel when x lies far along the
// line (a ray from tens of metres), leaving rounding larger than the radii compared.
inline float LineDist2(const Vec3f& x, const Vec3f& o, const Vec3f& d) noexcept {
    const Vec3f w = x - o;
    return (w - d * w.Dot(d)).SqrLength();
}

// The rows of a box's rotation (its local axes), the world axes without one.
template <class M>
void BoxAxes(const ZdCDOBB<M>& b, Vec3f ax[3]) noexcept {
    if (!b.matrix) {
        ax[0] = Vec3f(1, 0, 0);
        ax[1] = Vec3f(0, 1, 0);
        ax[2] = Vec3f(0, 0, 1);
        return;
    }
    const M& m = *b.matrix;
    for (int r = 0; r < 3; ++r) ax[r] = Vec3f(m(r, 0), m(r, 1), m(r, 2));
}

// Centre, half extents and rotation rows all finite.
template <class M>
bool FiniteBox(const ZdCDOBB<M>& b) noexcept {
    if (!Finite(V(b.centre)) || !Finite(V(b.halfExtents))) return false;
    if (!b.matrix) return true;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            if (!Finite((*b.matrix)(r, k))) return false;
    return true;
}

inline Vec3f ToFrame(const Vec3f& v, const Vec3f ax[3]) noexcept { return Vec3f(v.Dot(ax[0]), v.Dot(ax[1]), v.Dot(ax[2])); }

inline ZdCDRaySegm AxisOf(const Capsulef& c) noexcept {
    ZdCDRaySegm s;
    for (int k = 0; k < 3; ++k) {
        s.origin[k] = c.start[k];
        s.dir[k] = c.dir[k];
    }
    s.length = c.length;
    return s;
}
inline Capsulef AsCapsule(const ZdCDRaySegm& s) noexcept {
    Capsulef c;
    for (int k = 0; k < 3; ++k) {
        c.start[k] = s.origin[k];
        c.dir[k] = s.dir[k];
    }
    c.length = s.length;
    c.radius = 0.0f;
    return c;
}

// The swell values of a point or face contact of the given depth.
inline void RecordFaceLikeContact(ZdCDRec& rec, float depth) noexcept {
    rec.swell = CDTruncSat(rec.baseSwell + rec.extensionA + rec.extensionB);
    rec.swellLeftA = rec.baseSwell + rec.extensionA - depth;
    rec.swellLeftB = rec.baseSwell + rec.extensionB - depth;
    rec.remainingSwell = CDRemainingSwell(rec.swell, depth);
}

// A message countdown: true on the first call and then on every 1000th.
bool Throttle(std::atomic<std::int32_t>& countdown) noexcept;
// Writes a text to the legacy log.
void Say(const char* text);

}  // namespace kqcd_detail
