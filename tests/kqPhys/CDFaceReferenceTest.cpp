// Spheres against random triangles and quads, each answer held against the face
// rules worked out apart in double precision: the region order, the feature bits,
// the strict contact bounds and the inclusive boolean ones.
#include "kqPhys/KqCDPrim.h"

#include "CDTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

namespace {

using D3 = std::array<double, 3>;

D3 Sub(const D3& a, const D3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
D3 Add(const D3& a, const D3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
D3 Mul(const D3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double Dot(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
D3 Cross(const D3& a, const D3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
D3 Of(const float* p) { return {p[0], p[1], p[2]}; }

// hit is the strict contact and test the inclusive overlap, so the two can differ at exactly R.
// depth and q carry a result only when hit is true.
struct Ref {
    bool hit = false;
    bool test = false;
    double depth = 0;
    D3 q{};
    bool nearEdge = false;  // a compared quantity lies within rounding of its bound
};

// Picks the region of the face that the centre C falls in, then measures against that region
// alone, with R = swell + r as the reach. test is settled before the stricter hit, so the early
// returns still carry a valid test.
Ref Reference(const _ZdvFacef32& f, const D3& C, double r, double swell) {
    constexpr double kEps = 1e-3;
    Ref out;
    const int k = f.quad ? 4 : 3;
    const D3 n = Of(f.normal);
    auto value = [&](int i) { return Dot(n, Cross(Of(f.e[i]), Sub(C, Of(f.v[i])))); };
    // Positive means outside: for a unit edge (0,1,0) from the origin, normal (0,0,1) and C at
    // (-1,5,0), the value is 1. The near-bound mark is set just for edges the region chain asks
    // about, so a skipped edge can't discard a sample.
    auto outside = [&](int i) {
        const double v = value(i);
        if (std::fabs(v) < kEps) out.nearEdge = true;
        return v > 0;
    };
    const double R = swell + r, T = R * R;
    const double dist = Dot(n, Sub(C, Of(f.v[0])));
    if (std::fabs(dist) < kEps || std::fabs(dist - R) < kEps) out.nearEdge = true;
    int vertex = -1, edge = -1;
    // Vertex i joins edge i-1 and edge i, so being outside both selects it. The order decides when
    // more edges are positive: outside 0, 1 and k-1 gives vertex 1. For a triangle, edges 2 and 0
    // meet here as vertex 0.
    if (outside(0)) {
        if (outside(1)) vertex = 1;
        else if (outside(k - 1)) vertex = 0;
        else edge = 0;
    } else if (outside(1)) {
        if (outside(2)) vertex = 2;
        else edge = 1;
    } else if (outside(2)) {
        if (k == 4 && outside(3)) vertex = 3;
        else edge = 2;
    } else if (k == 4 && outside(3)) {
        edge = 3;
    }
    const bool inPlane = dist >= 0 && dist < R, inPlaneTest = dist >= 0 && dist <= R;
    D3 Q{};
    bool feature = false;  // a vertex or edge region that may touch
    if (vertex >= 0) {
        const bool on = (f.flags & (_ZdvFacef32::kVertexBit << vertex)) != 0;
        const double d2 = Dot(Sub(C, Of(f.v[vertex])), Sub(C, Of(f.v[vertex])));
        if (std::fabs(d2 - T) < kEps * (1 + T)) out.nearEdge = true;
        out.test = inPlaneTest && on && d2 <= T;
        feature = on;
        Q = Of(f.v[vertex]);
    } else if (edge >= 0) {
        const bool on = (f.flags & (_ZdvFacef32::kEdgeBit << edge)) != 0;
        const int j = (edge + 1) % k;
        const D3 E = Of(f.e[edge]), Vi = Of(f.v[edge]), Vj = Of(f.v[j]);
        const D3 x = Cross(E, Sub(C, Vi));
        const double c2 = Dot(x, x);
        if (std::fabs(c2 - T) < kEps * (1 + T)) out.nearEdge = true;
        const double s = Dot(E, Sub(C, Vi)), sj = Dot(E, Sub(C, Vj));
        if (std::fabs(s) < kEps || std::fabs(sj) < kEps) out.nearEdge = true;
        const double di = Dot(Sub(C, Vi), Sub(C, Vi)), dj = Dot(Sub(C, Vj), Sub(C, Vj));
        // c2 measures to the edge's endless line, so beyond an end the distance to that end must
        // fit too: with T = 4, a centre 2 before Vi and 1 off the line has c2 = 1 but di = 5 and
        // fails.
        out.test = inPlaneTest && on && !(c2 > T) && !(s < 0 && di > T) && !(sj > 0 && dj > T);
        feature = on && c2 < T;
        Q = s <= 0 ? Vi : (sj > 0 ? Vj : Add(Vi, Mul(E, s)));
    } else {
        out.test = inPlaneTest;
        if (inPlane) {
            out.hit = true;
            out.depth = R - dist;
            out.q = Sub(C, Mul(n, dist));
        }
        return out;
    }
    if (!inPlane || !feature) return out;
    // The point contact of the face's point with the sphere.
    const double d2 = Dot(Sub(Q, C), Sub(Q, C));
    if (std::fabs(d2 - T) < kEps * (1 + T)) out.nearEdge = true;
    if (d2 > T) return out;
    // A vertex or edge contact adds 1e-5 to the distance, which the interior case doesn't: R = 2
    // and a distance of 1.41421 give 0.58578. At exactly R the depth is -1e-5, so there is no hit.
    const double depth = R - (std::sqrt(d2) + 1e-5);
    if (std::fabs(depth) < kEps) out.nearEdge = true;
    if (!(depth > 0)) return out;
    out.hit = true;
    out.depth = depth;
    out.q = Q;
    return out;
}

// A convex face in a random plane, its vertices clockwise seen along the normal (so
// that "outside edge i" is the side away from the face), random feature bits.
_ZdvFacef32 RandomFace(std::mt19937& rng, bool quad) {
    std::uniform_real_distribution<double> u(-1, 1), a(0.3, 1.4), size(5, 40), pos(-50, 50);
    D3 n{u(rng), u(rng), u(rng)};
    const double l = std::sqrt(Dot(n, n)) + 1e-12;
    n = Mul(n, 1 / l);
    // The helper switches when n leans towards x, which keeps the cross product well away from
    // zero length before it is normalised.
    const D3 helper = std::fabs(n[0]) < 0.9 ? D3{1, 0, 0} : D3{0, 1, 0};
    D3 b1 = Cross(n, helper);
    b1 = Mul(b1, 1 / std::sqrt(Dot(b1, b1)));
    const D3 b2 = Cross(n, b1);
    const D3 centre{pos(rng), pos(rng), pos(rng)};
    const int k = quad ? 4 : 3;
    _ZdvFacef32 f{};
    for (int c = 0; c < 3; ++c) f.normal[c] = float(n[c]);
    f.quad = quad ? 1 : 0;
    f.flags = std::uint32_t(rng()) & _ZdvFacef32::kAllFeatures;
    double angle = 0;
    for (int i = 0; i < k; ++i) {
        // Since b2 = n x b1, a growing angle turns counterclockwise about n, hence the
        // subtraction. Steps are 0.6 to 2.8 rad for a triangle and 0.45 to 2.1 for a quad.
        angle -= a(rng) * (quad ? 1.5 : 2.0);  // clockwise about n
        const double s = size(rng);
        const D3 p = Add(centre, Add(Mul(b1, s * std::cos(angle)), Mul(b2, s * std::sin(angle))));
        for (int c = 0; c < 3; ++c) f.v[i][c] = float(p[c]);
    }
    // Needs a second loop, because edge i uses vertex i + 1 and the last edge wraps to vertex 0.
    // Directions come from the stored floats, so they match the vertices the tested code reads.
    for (int i = 0; i < k; ++i) {
        const D3 e = Sub(Of(f.v[(i + 1) % k]), Of(f.v[i]));
        const double le = std::sqrt(Dot(e, e));
        for (int c = 0; c < 3; ++c) f.e[i][c] = float(e[c] / le);
    }
    return f;
}

TEST(CDFaceReference, SpheresAgainstRandomFacesAnswerAsTheFaceRules) {
    std::mt19937 rng(20261231);
    std::uniform_real_distribution<double> off(-70, 70), rad(1, 30);
    int compared = 0, hits = 0;
    for (int face = 0; face < 400; ++face) {
        const _ZdvFacef32 f = RandomFace(rng, face % 2 == 1);
        for (int s = 0; s < 200; ++s) {
            const D3 C{f.v[0][0] + off(rng), f.v[0][1] + off(rng), f.v[0][2] + off(rng)};
            const Sphere<float> sph{{float(C[0]), float(C[1]), float(C[2])}, float(rad(rng))};
            const int swell = int(rng() % 4);
            // The centre is read back from the sphere's floats, so rounding C can't leave the two
            // sides answering for different spheres.
            const Ref want = Reference(f, Of(sph.centre), sph.radius, swell);
            if (want.nearEdge) continue;
            ++compared;
            EXPECT_EQ(ZdVolumeCDTest(sph, f, float(swell)), want.test) << face << " " << s;
            for (int orie : {0, 1}) {
                // Each side gets a fresh record: a contact no deeper than the one on file is
                // turned away, so a reused record would miss the second time.
                ZdCDRec rec{float(swell)};
                const int got = ZdVolumeCDIsect(sph, f, rec, orie);
                ASSERT_EQ(got, want.hit ? 1 : 0) << face << " " << s << " orie " << orie;
                if (!got) continue;
                const yq::Vec3f& q = orie ? rec.pointA : rec.pointB;
                EXPECT_NEAR(rec.contactDepth, want.depth, 2e-3 * (1 + want.depth)) << face << " " << s;
                EXPECT_NEAR(q.x, want.q[0], 2e-3 * (1 + std::fabs(want.q[0]))) << face << " " << s;
                EXPECT_NEAR(q.y, want.q[1], 2e-3 * (1 + std::fabs(want.q[1]))) << face << " " << s;
                EXPECT_NEAR(q.z, want.q[2], 2e-3 * (1 + std::fabs(want.q[2]))) << face << " " << s;
            }
            if (want.hit) ++hits;
        }
    }
    // Of 80,000 samples more than 60,000 must survive the near-bound skip; without this floor an
    // overeager nearEdge could empty the test and it would still pass.
    EXPECT_GT(compared, 60000);
    EXPECT_GT(hits, 1000);
}

}  // namespace
