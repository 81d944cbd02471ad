#pragma once
// Small stateless operations the shell shares with the renderer, the voxel database
// and physics. Option presence and the "Or" getters are CommandLine::HasOption,
// GetOptionIntOr and GetOptionFloatOr; the identity, inverse and normalisation are
// TMatrix4::SetIdentity, TMatrix4::Inverted and TVector3::GetNormalized.

#include "Core/Script/Math/TVector3.h"

namespace yq::studio {

// Raises an exception whose value is the integer 1: a test option injects a failure
// on the owner thread with it, and the update worker abandons a request with it.
[[noreturn]] void ThrowInjectedFailure();

// An oriented box: one corner and its three edge vectors.
struct OrientedBox {
    TVector3<float> corner;
    TVector3<float> edges[3];
};
struct BoundingSphere {
    TVector3<float> centre;
    float radius = 0.0f;
};
// With s the sum of the edges: centre = corner + s / 2, radius = |s| / 2 (the sphere
// through the corners when the edges are orthogonal).
BoundingSphere GetBoxBoundingSphere(const OrientedBox& box);

} // namespace yq::studio
