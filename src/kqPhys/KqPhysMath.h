#pragma once
// Matrix helpers of the physics callers.

#include "Core/Script/Math/TMatrix3.h"

// The inverse of m through its adjugate and 1 / determinant, for callers that must not
// divide by a zero determinant: false, with out the identity, when the determinant is
// 0 or not finite, or the inverse has an element that is not finite (a determinant so
// small that its reciprocal overflows). Any other matrix is inverted, however uneven
// its scale. The plain TMatrix3::Inverse keeps its own rule (it divides whatever the
// determinant).
bool InverseChecked(const yq::Mat3f& m, yq::Mat3f& out) noexcept;
