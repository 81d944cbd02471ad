/*
 * Raises the integer 1 as an exception, and derives a bounding sphere from a box's corner and edge
 * vectors.
 */
#include "Studio/App/OptionHelpers.h"

#include <cmath>

namespace yq::studio {

void ThrowInjectedFailure() { throw 1; }

BoundingSphere GetBoxBoundingSphere(const OrientedBox& box) {
    const TVector3<float> s{box.edges[0].x + box.edges[1].x + box.edges[2].x,
                            box.edges[0].y + box.edges[1].y + box.edges[2].y,
                            box.edges[0].z + box.edges[1].z + box.edges[2].z};
    // Edges (2, 0, 0), (0, 3, 0) and (0, 0, 6) at the origin sum to (2, 3, 6): centre (1, 1.5, 3),
    // radius sqrt(49) / 2 = 3.5.
    BoundingSphere sphere;
    sphere.centre = {box.corner.x + s.x * 0.5f, box.corner.y + s.y * 0.5f, box.corner.z + s.z * 0.5f};
    sphere.radius = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z) * 0.5f;
    return sphere;
}

} // namespace yq::studio
