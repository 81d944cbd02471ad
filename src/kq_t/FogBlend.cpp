/*
 * Moves a colour toward a blend colour by a weight that grows with scaled distance from a centre,
 * keeping no state.
 */
#include "kq_t/FogBlend.h"

#include <algorithm>
#include <cmath>

yq::TVector3<float> FogBlend(const FogBlendRecord& r, const yq::TVector3<float>& p, const yq::TVector3<float>& colour,
                             const yq::TVector3<float>& blend) {
    const float dx = std::fabs(p.x - r.centre.x) * r.scale.x;
    const float dy = std::fabs(p.y - r.centre.y) * r.scale.y;
    const float dz = std::fabs(p.z - r.centre.z) * r.scale.z;
    const float sum = std::min(1.0f, dx * dx + dy * dy + dz * dz);
    // The sum is a squared length, so halving the exponent avoids a square root: sum 0.25 with
    // exponent 1 gives 0.5.
    const float d = r.strength * std::pow(sum, r.exponent / 2.0f);
    return yq::TVector3<float>(colour.x * (1.0f - d) + blend.x * d, colour.y * (1.0f - d) + blend.y * d,
                               colour.z * (1.0f - d) + blend.z * d);
}
