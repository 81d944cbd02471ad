#pragma once
// Matrix helpers of the physics callers.

#include "Core/Script/Math/TMatrix3.h"

// The inverse of m through its adjugate, for callers that must not divide by a
// (nearly) zero determinant: false, with out the identity, when the determinant is
// not finite or below 1e-9 times the cube of m's largest element. The plain
// TMatrix3::Inverse keeps its own rule (it divides whatever the determinant).
bool InverseChecked(const yq::Mat3f& m, yq::Mat3f& out) noexcept;
