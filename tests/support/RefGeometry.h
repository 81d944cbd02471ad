#pragma once
// Plain double-precision geometry for checking the collision tests: nothing here comes
// from the project's own math, so an answer checked against it does not share the
// project's assumptions (float rounding, unit directions, its closest-point rules).

#include <algorithm>
#include <cmath>

namespace ref_geom {

struct P {
    double x = 0, y = 0, z = 0;
};
inline P operator+(P a, P b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline P operator-(P a, P b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline P operator*(P a, double k) { return {a.x * k, a.y * k, a.z * k}; }
inline double Dot(P a, P b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline P Cross(P a, P b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double Len(P a) { return std::sqrt(Dot(a, a)); }
inline P Unit(P a) { return a * (1.0 / Len(a)); }
inline P Of(const float* v) { return {v[0], v[1], v[2]}; }
// The largest coordinate magnitude: the scale of the numbers a test works with.
inline double Largest(P a) { return std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)}); }

// Squared distance of x from the segment a + s e, s in [0, 1].
inline double PointSeg2(P x, P a, P e) {
    const double ee = Dot(e, e);
    const double s = ee > 0 ? std::clamp(Dot(x - a, e) / ee, 0.0, 1.0) : 0.0;
    const P g = a + e * s - x;
    return Dot(g, g);
}

// Squared distance of the segments p + s U and q + t V (s, t in [0, 1]): the nearest of
// the four end-to-segment distances and, for lines that are not parallel, the point
// where both parameters are stationary when it lies inside both ranges.
inline double SegSeg2(P p, P U, P q, P V) {
    double best = std::min({PointSeg2(p, q, V), PointSeg2(p + U, q, V), PointSeg2(q, p, U), PointSeg2(q + V, p, U)});
    const P w = p - q;
    const double a = Dot(U, U), b = Dot(U, V), c = Dot(V, V), d = Dot(U, w), e = Dot(V, w);
    const double det = a * c - b * b;
    if (det > 1e-14 * a * c) {
        const double s = (b * e - c * d) / det, t = (a * e - b * d) / det;
        if (s >= 0 && s <= 1 && t >= 0 && t <= 1) {
            const P g = w + U * s - V * t;
            best = std::min(best, Dot(g, g));
        }
    }
    return best;
}

// Signed distance of x from the box [-h, h] (negative inside).
inline double BoxSigned(P x, P h) {
    const double ax = std::fabs(x.x) - h.x, ay = std::fabs(x.y) - h.y, az = std::fabs(x.z) - h.z;
    const double ox = std::max(ax, 0.0), oy = std::max(ay, 0.0), oz = std::max(az, 0.0);
    const double out = std::sqrt(ox * ox + oy * oy + oz * oz);
    return out > 0 ? out : std::max({ax, ay, az});
}

// The parameter in [lo, hi] where a convex function is least (ternary search).
template <class F>
double ConvexArgMin(F f, double lo, double hi) {
    for (int i = 0; i < 200; ++i) {
        const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        if (f(m1) < f(m2)) hi = m2;
        else lo = m1;
    }
    return (lo + hi) / 2;
}

// First parameter t in [0, L] at which o + t d comes within r of the segment a + s e,
// or -1 when it never does. The distance from a convex set is convex along a line: its
// least value is found by ternary search, the entry by bisection before it.
inline double Entry(P o, P d, double L, P a, P e, double r) {
    auto f = [&](double t) { return std::sqrt(PointSeg2(o + d * t, a, e)) - r; };
    if (f(0) <= 0) return 0;
    const double tm = ConvexArgMin(f, 0, L);
    if (f(tm) > 0) return -1;
    double lo = 0, hi = tm;
    for (int i = 0; i < 200; ++i) {
        const double m = (lo + hi) / 2;
        (f(m) > 0 ? lo : hi) = m;
    }
    return hi;
}

}  // namespace ref_geom
