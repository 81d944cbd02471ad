/*
 * Treats a solid as the set of points where every plane evaluates to zero or less, and derives
 * geometry from that. Corner points come from intersecting planes three at a time, and validation
 * runs its size and flatness checks on those corners. Face outlines are found independently, by
 * clipping a large square on each plane against the other planes, so they need no corner list and
 * do not run the validation themselves.
 */
#include "Scene/PolyhedronBuilder.h"

#include "Scene/Shape.h"

#include <cmath>

namespace yq::scene {

namespace {

using V3d = TVector3<double>;
using P4 = TVector4<double>;

V3d Normal(const P4& p) { return {p.x, p.y, p.z}; }
double Dot(const V3d& a, const V3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3d CrossD(const V3d& a, const V3d& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3d SubD(const V3d& a, const V3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3d Add(const V3d& a, const V3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3d Mul(const V3d& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Eval(const P4& p, const V3d& v) { return p.x * v.x + p.y * v.y + p.z * v.z + p.w; }
double SqrDist(const V3d& a, const V3d& b) {
    const V3d d = SubD(a, b);
    return Dot(d, d);
}

// The square of 1e-5 as a double.
constexpr double kMergeSqr = 1.0000000000000002e-10;

PolyhedronCheck Fail(const char* text) { return PolyhedronCheck{false, text}; }

} // namespace

std::vector<V3d> ComputeHalfSpaceVertices(const std::vector<P4>& planes, double tolerance) {
    std::vector<V3d> result;
    const std::size_t n = planes.size();
    if (n < 4)
        return result;
    for (std::size_t i = 0; i < n; ++i) {
        const V3d n1 = Normal(planes[i]);
        for (std::size_t j = i + 1; j < n; ++j) {
            const V3d n2 = Normal(planes[j]);
            for (std::size_t k = j + 1; k < n; ++k) {
                const V3d n3 = Normal(planes[k]);
                const V3d c23 = CrossD(n2, n3);
                const double det = Dot(n1, c23);
                // The determinant is near zero when two of the planes are parallel or all three
                // run along a common direction, so they share no single point.
                if (std::fabs(det) < 1e-9)
                    continue;
                const V3d c31 = CrossD(n3, n1);
                const V3d c12 = CrossD(n1, n2);
                // Cramer's rule for three planes. With x = 1, y = 2 and z = 3 stored as w = -1,
                // -2, -3, the determinant is 1 and the sum is (1, 2, 3).
                const V3d sum = Add(Add(Mul(c23, -planes[i].w), Mul(c31, -planes[j].w)), Mul(c12, -planes[k].w));
                const V3d p = Mul(sum, 1.0 / det);
                bool inside = true;
                for (const P4& q : planes) {
                    // The tolerance is needed because a corner evaluates to rounding noise, not
                    // exactly zero, on its own planes. The negated form also drops NaN points.
                    if (!(Eval(q, p) <= tolerance)) {
                        inside = false;
                        break;
                    }
                }
                if (!inside)
                    continue;
                // More than three planes can meet in one corner: the four sides of a square
                // pyramid yield its apex from four different triples.
                bool duplicate = false;
                for (const V3d& r : result) {
                    if (SqrDist(p, r) < kMergeSqr) {
                        duplicate = true;
                        break;
                    }
                }
                if (!duplicate)
                    result.push_back(p);
            }
        }
    }
    return result;
}

PolyhedronCheck ValidateHalfSpacePlanes(const std::vector<P4>& planes, std::vector<V3d>* vertices) {
    if (planes.size() < 4)
        return Fail("Too few planes (need at least 4)");
    for (const P4& p : planes)
        if (!(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) >= 1e-9))
            return Fail("Plane with zero-length normal");
    // This must come before the corner search, which tests every triple against the planes: 128
    // planes already make 341,376 triples.
    if (planes.size() > kMaxValidatedPlanes)
        return Fail("Too many planes (at most 128)");

    std::vector<V3d> v = ComputeHalfSpaceVertices(planes, 1e-6);
    const std::size_t m = v.size();
    if (m < 4)
        return Fail("No intersection volume (fewer than 4 vertices)");
    if (m > 4096)
        return Fail("Too many vertices (likely bad plane set or unbounded hull)");

    V3d lo = v[0], hi = v[0];
    for (const V3d& p : v) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    }
    const V3d ext = SubD(hi, lo);
    if (ext.x < 1e-8 || ext.y < 1e-8 || ext.z < 1e-8)
        return Fail("Polyhedron is flat in at least one dimension");
    if (ext.x > 50.0 || ext.y > 50.0 || ext.z > 50.0)
        return Fail("Polyhedron is too large");
    // The box diagonal must reach 1e-4. A cube with sides of 0.00005 passes the tests per axis,
    // but its squared diagonal is 7.5e-9 and it fails here.
    if (Dot(ext, ext) < 1e-8)
        return Fail("Polyhedron too small (almost a point)");

    const V3d& p0 = v[0];
    std::size_t b = 0;
    double bestB = 0.0;
    for (std::size_t k = 1; k < m; ++k) {
        const double d = SqrDist(v[k], p0);
        if (d > bestB) {
            bestB = d;
            b = k;
        }
    }
    if (b == 0 || bestB < 1e-12)
        return Fail("Vertices collapse to a point");

    const V3d e = SubD(v[b], p0);
    const double ee = Dot(e, e);
    std::size_t c = 0;
    double bestC = -1.0;
    for (std::size_t k = 1; k < m; ++k) {
        if (k == b)
            continue;
        const V3d d = SubD(v[k], p0);
        // Position of the foot of the perpendicular from v[k] on the line through p0 and v[b], as
        // a fraction of e; the distance to that foot is what the search maximises.
        const double t = ee > 0.0 ? Dot(d, e) / ee : 0.0;
        const double dist = SqrDist(v[k], Add(p0, Mul(e, t)));
        if (dist > bestC) {
            bestC = dist;
            c = k;
        }
    }
    if (c == 0 || bestC < 1e-12)
        return Fail("Vertices lie on a single line");

    V3d nrm = CrossD(SubD(v[b], p0), SubD(v[c], p0));
    const double len = std::sqrt(Dot(nrm, nrm));
    if (len < 1e-12)
        return Fail("Triangle degeneracy (unexpected, but treat as invalid)");
    nrm = Mul(nrm, 1.0 / len);

    double off = -1.0;
    for (std::size_t k = 1; k < m; ++k) {
        if (k == b || k == c)
            continue;
        off = std::max(off, std::fabs(Dot(nrm, SubD(v[k], p0))));
    }
    // A flat sheet tilted against the axes has a box with three real extents, so it gets past the
    // box test and is caught here.
    if (off < 1e-8)
        return Fail("Vertices lie on a single plane (no volume)");

    // The extent test limits size, this one position: a small solid two million units from the
    // origin passes the first and fails here.
    for (const V3d& p : v)
        if (std::fabs(p.x) > 1e6 || std::fabs(p.y) > 1e6 || std::fabs(p.z) > 1e6)
            return Fail("Vertices too far away (likely unbounded or bad planes)");

    // Written only on success, so a failed check leaves the caller's vector untouched; null is for
    // callers that want just the verdict.
    if (vertices)
        *vertices = std::move(v);
    return PolyhedronCheck{true, "OK"};
}

// The vector handed to the callback is a work buffer reused for the next plane, so a callback must
// copy the points it wants to keep.
void ForEachPolyhedronFace(const PolyhedronShape& shape,
                           const std::function<void(const std::vector<V3d>&)>& face) {
    const std::vector<P4>& sides = shape.sides;
    if (sides.size() > kMaxFacePlanes)
        return;
    std::vector<V3d> cur, next;
    cur.reserve(30);
    next.reserve(30);
    for (std::size_t pi = 0; pi < sides.size(); ++pi) {
        const P4& P = sides[pi];
        // The largest normal component is chosen because the corners are later divided by it.
        const double aa = std::fabs(P.x), ab = std::fabs(P.y), ac = std::fabs(P.z);
        int axis;
        if (aa > ab)
            axis = aa > ac ? 0 : 2;
        else
            axis = ab > ac ? 1 : 2;
        V3d A, B;
        switch (axis) {
        case 0: A = {0, 0, 1}, B = {0, 1, 0}; break;
        case 1: A = {1, 0, 0}, B = {0, 0, 1}; break;
        default: A = {-1, 0, 0}, B = {0, 1, 0}; break;
        }
        const V3d nrm = Normal(P);
        // Flipping A for a negative normal keeps A cross B pointing against the plane's normal, so
        // all outlines wind the same way relative to their normals.
        if (nrm[axis] < 0.0)
            A = Mul(A, -1.0);
        const V3d corners[4] = {SubD(Mul(A, -1.0), B), SubD(A, B), Add(A, B), Add(Mul(A, -1.0), B)};
        cur.clear();
        for (const V3d& corner : corners) {
            V3d q = Mul(corner, 8192.0);
            double s = P.w;
            for (int o = 0; o < 3; ++o)
                if (o != axis)
                    s += nrm[o] * q[o];
            // Solves the plane equation for the remaining coordinate: plane (0, 0, 2, -6) leaves s
            // = -6 and gives z = 3.
            q[axis] = -s / nrm[axis];
            cur.push_back(q);
        }
        for (std::size_t qi = 0; qi < sides.size(); ++qi) {
            if (qi == pi)
                continue;
            if (cur.size() <= 2)
                break;
            const P4& Q = sides[qi];
            const V3d qn = Normal(Q);
            next.clear();
            for (std::size_t e = 0; e < cur.size(); ++e) {
                const V3d& p = cur[e];
                const V3d& q = cur[(e + 1) % cur.size()];
                const bool pin = Eval(Q, p) <= 0.0;
                const bool qin = Eval(Q, q) <= 0.0;
                if (pin)
                    next.push_back(p);
                // A loop that crosses the plane keeps at least one point and gains at least two
                // crossings, so a clip leaves either no points or three and more. Points may
                // repeat when a corner lies exactly on the plane.
                if (pin != qin) {
                    const V3d pq = SubD(q, p);
                    const double s = Dot(qn, pq);
                    V3d x = p;
                    // If the edge is almost parallel to the plane, or rounding puts t outside 0 to
                    // 1, p stands in for the crossing. Normally, values of -1 at p and 3 at q give
                    // t = 0.25.
                    if (!(std::fabs(s) < 1e-20)) {
                        const double t = -(Dot(qn, p) + Q.w) / s;
                        if (!(t < 0.0 || t > 1.0))
                            x = Add(p, Mul(pq, t));
                    }
                    next.push_back(x);
                }
            }
            cur.swap(next);
        }
        if (!cur.empty())
            face(cur);
    }
}

} // namespace yq::scene
