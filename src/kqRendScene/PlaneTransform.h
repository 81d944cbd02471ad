#pragma once
// Clip planes (four floats each: a, b, c, d) moved by a 4 x 4 matrix.

#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector4.h"

// Each plane, as a row vector, times the matrix; `out` may be the input range.
inline void TransformPlanes(const yq::TVector4<float>* first, const yq::TVector4<float>* end,
                            const yq::TMatrix4<float>& m, yq::TVector4<float>* out) {
    for (; first != end; ++first, ++out) *out = *first * m;
}
