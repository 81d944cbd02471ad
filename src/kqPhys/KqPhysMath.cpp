#include "kqPhys/KqPhysMath.h"

#include <cmath>

bool InverseChecked(const yq::Mat3f& m, yq::Mat3f& out) noexcept {
    float scale = 0.0f;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) scale = std::fmax(scale, std::fabs(m(r, c)));
    const float det = m.GetDeterminant();
    if (!std::isfinite(det) || !std::isfinite(scale) || !(std::fabs(double(det)) > 1e-9 * double(scale) * double(scale) * double(scale))) {
        out = yq::Mat3f();
        return false;
    }
    yq::Mat3f::Inverse(m, out);
    return true;
}
