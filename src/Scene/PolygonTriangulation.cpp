/*
 * Flattens a 3D point loop into its own plane after checking it, and separately cuts a flat loop
 * into triangles, one corner per pass. The projection keeps point count and order, so triangle
 * indices found on its output also address the original 3D points. The cutting works out the
 * winding itself, so either direction is accepted.
 */
#include "Scene/PolygonTriangulation.h"

#include <cmath>

namespace yq::scene {

namespace {

using V2 = TVector2<float>;
using V3 = TVector3<float>;

V3 Sub(const V3& a, const V3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(const V3& a, const V3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 Div(const V3& a, float s) { return {a.x / s, a.y / s, a.z / s}; }

float Cross2(const V2& p, const V2& q) { return p.x * q.y - q.x * p.y; }
V2 Sub2(const V2& a, const V2& b) { return {a.x - b.x, a.y - b.y}; }

PolygonProjectionResult Failed(PolygonProjectionError e) { return {e, true}; }

constexpr int kPassLimit = kTriangulationPassLimit;

} // namespace

PolygonProjectionResult ProjectPolygonToPlane(const std::vector<V3>& P, std::vector<V2>& out) {
    const std::size_t n = P.size();
    if (n < 3)
        return Failed(PolygonProjectionError::NotEnoughVertices);
    V3 reference;
    for (std::size_t i = 0; i < n; ++i) {
        const V3& a = P[i];
        const V3& b = P[(i + 1) % n];
        const V3& c = P[(i + 2) % n];
        const V3 e1 = Sub(b, a);
        // The negated test also refuses NaN coordinates. Squared lengths are compared, so an edge
        // must be longer than 0.01.
        if (!(Dot(e1, e1) > 1e-4f))
            return Failed(PolygonProjectionError::ZeroEdge);
        const V3 e2 = Sub(c, b);
        const V3 k = Cross(e1, e2);
        // The cross product shrinks with edge length as well as angle: two edges of 0.05 at a
        // right angle give 0.0025, squared 6.25e-6, and are refused.
        if (!(Dot(k, k) > 1e-4f))
            return Failed(PolygonProjectionError::ZeroEdge);
        const V3 nrm = Div(k, std::sqrt(Dot(k, k)));
        // The sign is dropped because the normal at a reflex corner points the opposite way; 0.95
        // allows a tilt of about 18 degrees against the first corner.
        if (i == 0)
            reference = nrm;
        else if (!(std::fabs(Dot(nrm, reference)) >= 0.95f))
            return Failed(PolygonProjectionError::LargeNormalDifferences);
    }
    const V3 e = Sub(P[1], P[0]);
    const V3 u = Div(e, std::sqrt(Dot(e, e)));
    const V3 w = Cross(u, reference);
    const V3 v = Div(w, std::sqrt(Dot(w, w)));
    out.clear();
    out.reserve(n);
    for (const V3& p : P) {
        const V3 d = Sub(p, P[0]);
        out.emplace_back(Dot(u, d), Dot(v, d));
    }
    return PolygonProjectionResult{PolygonProjectionError::NotEnoughVertices, false};
}

bool TriangulatePolygon2D(std::vector<V2> pts,
                          const std::function<void(std::int32_t, std::int32_t, std::int32_t)>& triangle) {
    const std::size_t n = pts.size();
    if (n < 3)
        return true;
    std::vector<std::int32_t> index(n);
    for (std::size_t i = 0; i < n; ++i)
        index[i] = static_cast<std::int32_t>(i);

    // The lowest point of a simple outline cannot be a reflex corner, so the direction of the turn
    // there gives the winding.
    std::size_t m = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (pts[i].y < pts[m].y)
            m = i;
    const V2& pr = pts[(m + n - 1) % n];
    const V2& nx = pts[(m + 1) % n];
    const float s = (pts[m].x - pr.x) * (nx.y - pr.y) - (nx.x - pr.x) * (pts[m].y - pr.y);
    const bool clockwise = s < 0.0f;
    auto oriented = [clockwise](float v) { return clockwise ? v < 0.0f : v >= 0.0f; };

    for (int pass = 0;;) {
        const std::size_t c = pts.size();
        if (c < 3)
            return true;
        for (std::size_t j = 0; j < c; ++j) {
            const V2& a = pts[j];
            const V2& b = pts[(j + 1) % c];
            const V2& d = pts[(j + 2) % c];
            if (!oriented((b.x - a.x) * (d.y - a.y) - (d.x - a.x) * (b.y - a.y)))
                continue;
            bool empty = true;
            for (std::size_t k = 0; k + 3 < c && empty; ++k) {
                const V2& q = pts[(j + 3 + k) % c];
                if (oriented(Cross2(Sub2(b, a), Sub2(q, a))) && oriented(Cross2(Sub2(d, b), Sub2(q, b))) &&
                    oriented(Cross2(Sub2(a, d), Sub2(q, d))))
                    empty = false;
            }
            if (!empty)
                continue;
            const std::size_t mid = (j + 1) % c;
            // Report before erasing: the erase shifts the points that a, b and d refer to, which
            // is also why the scan stops afterwards. Both vectors lose the same entry, so index[j]
            // stays the original number of pts[j].
            triangle(index[j], index[mid], index[(j + 2) % c]);
            pts.erase(pts.begin() + static_cast<std::ptrdiff_t>(mid));
            index.erase(index.begin() + static_cast<std::ptrdiff_t>(mid));
            break;
        }
        // A pass without an ear changes nothing, so the remaining passes repeat it until the limit
        // returns false.
        if (++pass >= kPassLimit)
            return false;
    }
}

} // namespace yq::scene
