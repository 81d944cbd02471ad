#pragma once
// Turning a polygon shape's points into triangles for drawing: a check that the points
// are usable and nearly coplanar with their 2D coordinates in the polygon's plane, then
// ear clipping of the 2D polygon. Both functions are pure.

#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace yq::scene {

enum class PolygonProjectionError : std::int32_t {
    NotEnoughVertices = 0,      // fewer than 3 points
    LargeNormalDifferences = 1, // the corners do not lie close enough to one plane
    ZeroEdge = 2,               // an edge too short, or two consecutive edges (nearly) collinear
};

struct PolygonProjectionResult {
    PolygonProjectionError error = PolygonProjectionError::NotEnoughVertices; // meaningful when failed
    bool failed = false;
};

// Checks the points as a closed loop and, on success, replaces `out` by their
// coordinates along the first edge (u) and across it in the plane (v). On failure `out`
// is untouched.
PolygonProjectionResult ProjectPolygonToPlane(const std::vector<TVector3<float>>& points,
                                              std::vector<TVector2<float>>& out);

// Ear clipping: reports each triangle as three indices into `points` (the polygon's
// point order). True when the polygon was cut completely; false after 1000 passes (more
// than 1001 points, or a pass that finds no ear), the triangles reported so far included.
// Passes the ear clipping takes before it gives up: a polygon of more than
// kTriangulationPassLimit + 1 points can never be finished.
inline constexpr int kTriangulationPassLimit = 1000;

bool TriangulatePolygon2D(std::vector<TVector2<float>> points,
                          const std::function<void(std::int32_t, std::int32_t, std::int32_t)>& triangle);

} // namespace yq::scene
