/*
 * Inverts a 3x3 matrix, falling back to the identity when the determinant or any resulting element
 * is unusable.
 */
#include "kqPhys/KqPhysMath.h"

#include <cmath>

bool InverseChecked(const yq::Mat3f& m, yq::Mat3f& out) noexcept {
    const float det = m.GetDeterminant();
    if (det != 0.0f && std::isfinite(det)) {
        yq::Mat3f::Inverse(m, out);
        bool finite = true;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) finite = finite && std::isfinite(out(r, c));
        if (finite) return true;
    }
    out = yq::Mat3f();
    return false;
}
