#pragma once
// Geometry of a convex polyhedron given only by its planes (the sides of a
// PolyhedronShape): its corner points, the judgement whether the planes enclose a
// closed, bounded, non-degenerate solid of usable size, and its face polygons. All are
// pure functions of the plane list, in double precision.
//
// A plane (a, b, c, d) keeps the points with a*x + b*y + c*z + d <= 0; normals need not
// be unit length and are never normalised here.

#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

#include <functional>
#include <string>
#include <vector>

namespace yq::scene {

class PolyhedronShape;

struct PolyhedronCheck {
    bool valid = false;
    std::string error; // "OK" when valid, else the first failed check's text
};

// Plane lists longer than this are refused by the validation before any vertex is
// computed: the vertex search grows with the fourth power of the plane count, and a
// script can ask for a million planes.
inline constexpr std::size_t kMaxValidatedPlanes = 128;
// Face polygons (and so a polyhedron's bounds) are only built for at most this many
// planes; clipping grows with the square of the count.
inline constexpr std::size_t kMaxFacePlanes = 1024;

// The corners: every triple of planes solved and kept when inside all planes (within
// `tolerance`), near-duplicates merged keeping the first. Fewer than 4 planes: none.
std::vector<TVector3<double>> ComputeHalfSpaceVertices(const std::vector<TVector4<double>>& planes,
                                                       double tolerance);
// Runs the checks in their fixed order; when valid and `vertices` is given it receives
// the corners, otherwise it is left untouched.
PolyhedronCheck ValidateHalfSpacePlanes(const std::vector<TVector4<double>>& planes,
                                        std::vector<TVector3<double>>* vertices);
// Calls `face` once per non-empty face polygon, in plane order: a 16384-unit square in
// each plane clipped by all the other planes. Nothing for more than kMaxFacePlanes.
void ForEachPolyhedronFace(const PolyhedronShape& shape,
                           const std::function<void(const std::vector<TVector3<double>>&)>& face);

} // namespace yq::scene
