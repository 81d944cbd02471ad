#pragma once
// Builders of collision primitives, faces and small hierarchies for the physics tests,
// and a snapshot of the volume pools' use.

#include "kqPhys/KqCDVolume.h"
#include "kq_t/CollisionQuery.h"
#include "kq_t/TCont.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace cd_test {

inline Sphere<float> Sphf(float x, float y, float z, float r) { return Sphere<float>{{x, y, z}, r}; }
inline Sphere<int> Sphi(int x, int y, int z, int r) { return Sphere<int>{{x, y, z}, r}; }
// Direction given unnormalised; stored as a unit vector.
inline Capsulef Caps(float x, float y, float z, float dx, float dy, float dz, float length, float radius) {
    const float n = std::sqrt(dx * dx + dy * dy + dz * dz);
    return Capsulef{{x, y, z}, {dx / n, dy / n, dz / n}, length, radius};
}
inline ZdCDRaySegm Ray(float x, float y, float z, float dx, float dy, float dz, float length) {
    const float n = std::sqrt(dx * dx + dy * dy + dz * dz);
    return ZdCDRaySegm{{x, y, z}, {dx / n, dy / n, dz / n}, length};
}

// A face in the plane z = 0 (normal +z) through the given corners, clockwise seen
// from +z (a point is outside edge i when n . (e_i x (x - v_i)) > 0); every feature
// takes part unless `flags` says otherwise.
inline _ZdvFacef32 Face(std::initializer_list<std::array<float, 2>> corners,
                        std::uint32_t flags = _ZdvFacef32::kAllFeatures) {
    _ZdvFacef32 f{};
    f.normal[2] = 1;
    f.flags = flags;
    int n = 0;
    for (const auto& c : corners) {
        f.v[n][0] = c[0];
        f.v[n][1] = c[1];
        ++n;
    }
    f.quad = n == 4;
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        const float dx = f.v[j][0] - f.v[i][0], dy = f.v[j][1] - f.v[i][1];
        const float l = std::sqrt(dx * dx + dy * dy);
        f.e[i][0] = dx / l;
        f.e[i][1] = dy / l;
    }
    return f;
}
// The square (0,0)-(10,10): v0 (0,0), v1 (0,10), v2 (10,10), v3 (10,0).
inline _ZdvFacef32 Square(std::uint32_t flags = _ZdvFacef32::kAllFeatures) {
    return Face({{0, 0}, {0, 10}, {10, 10}, {10, 0}}, flags);
}

// Used elements of the element pool and of the four primitive pools.
inline std::array<std::uint32_t, 5> PoolUse() {
    std::array<std::uint32_t, 5> u{};
    u[0] = GetHierarchyElmPool()->GetUsedCount();
    for (std::uint32_t k = 1; k <= 4; ++k) u[k] = GetCDPrimitivePool(k)->GetUsedCount();
    return u;
}

}  // namespace cd_test
