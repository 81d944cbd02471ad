// Capsule and ray tests at scene scale (8,192 units a metre, shapes tens of metres
// long and away from the origin) held against plain double-precision geometry worked
// out here: tables of random pairs from fixed seeds, many of them placed in a thin band
// on either side of touching. Pairs inside the band that float rounding may decide
// either way are left out; every other pair must get the geometry's answer.
#include "kqPhys/KqCDHierarchy.h"
#include "kqPhys/KqCDPrim.h"

#include "CDTestSupport.h"
#include "support/RefGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

namespace {

constexpr double kM = 8192.0;  // units a metre

using namespace ref_geom;

// The capsule's axis as a segment: start and start-to-end vector, as the floats say.
struct Axis {
    P a, e;
    double r;
};
Axis AxisOf(const Capsulef& c) { return {Of(c.start), Of(c.dir) * double(c.length), double(c.radius)}; }

// --- random scene-scale shapes ----------------------------------------------------------

struct Gen {
    std::mt19937 rng;
    explicit Gen(std::uint32_t seed) : rng(seed) {}
    double U(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
    P Dir() {
        for (;;) {
            const P v{U(-1, 1), U(-1, 1), U(-1, 1)};
            const double l = Len(v);
            if (l > 0.1 && l <= 1) return v * (1 / l);
        }
    }
    P Point(double metres) { return P{U(-1, 1), U(-1, 1), U(-1, 1)} * (metres * kM); }
};

void Put(float* out, P v) {
    out[0] = float(v.x);
    out[1] = float(v.y);
    out[2] = float(v.z);
}
Capsulef Cap(P start, P dir, double length, double radius) {
    Capsulef c;
    Put(c.start, start);
    Put(c.dir, dir);
    c.length = float(length);
    c.radius = float(radius);
    return c;
}
ZdCDRaySegm RayOf(P o, P d, double length) {
    ZdCDRaySegm s;
    Put(s.origin, o);
    Put(s.dir, d);
    s.length = float(length);
    return s;
}

// Where float rounding may decide either way: a distance of 2e-6 of the scene's extent
// (about 0.25 mm at 100 m) plus 1e-3 units either side of touching.
double Band(double extent) { return 2e-6 * extent + 1e-3; }

// Moves capsule b along the line between the closest points of the two axes so that the
// gap between the axes becomes `target` (exactly when moving apart; at most `target`
// when moving closer). False when the axes meet.
bool PlaceAt(const Capsulef& a, Capsulef& b, double target, double least = 1e-3) {
    const Axis A = AxisOf(a), B = AxisOf(b);
    // The closest points by sampling a fine grid then refining: only a direction is
    // needed, and the reference distance is worked out again afterwards.
    double bs = 0, bt = 0, best = 1e300;
    for (int i = 0; i <= 64; ++i)
        for (int j = 0; j <= 64; ++j) {
            const P g = A.a + A.e * (i / 64.0) - (B.a + B.e * (j / 64.0));
            if (Dot(g, g) < best) best = Dot(g, g), bs = i / 64.0, bt = j / 64.0;
        }
    for (double step = 1 / 64.0; step > 1e-12; step *= 0.5)
        for (int k = 0; k < 4; ++k) {
            const double s = std::clamp(bs + (k == 0 ? step : k == 1 ? -step : 0), 0.0, 1.0);
            const double t = std::clamp(bt + (k == 2 ? step : k == 3 ? -step : 0), 0.0, 1.0);
            const P g = A.a + A.e * s - (B.a + B.e * t);
            if (Dot(g, g) < best) best = Dot(g, g), bs = s, bt = t;
        }
    const P gap = (B.a + B.e * bt) - (A.a + A.e * bs);
    const double l = Len(gap);
    if (!(l > least)) return false;
    Put(b.start, B.a + gap * ((target - l) / l));
    return true;
}

// The bands of the near-boundary pairs (fraction of the radius sum, either side).
constexpr double kBands[] = {0.1, 0.01, 0.003, 0.001};

// --- capsule pairs ------------------------------------------------------------------------

struct PairCase {
    const char* name;
    std::uint32_t seed;
    double spread;        // metres from the origin
    double len1, len2;    // largest lengths, metres
    double minLen2;       // least second length, metres (0: any)
    double pointLength2;  // when >= 0: the second capsule has this length in units
};

// Checks both argument orders of the plain, bounded and contact tests of one pair.
// Returns false when the pair lies in the rounding band and was not checked.
// `band` is the rounding band; below 0 the scene-scale band of the pair's extent.
bool CheckPair(const Capsulef& a, const Capsulef& b, const std::string& what, double band = -1) {
    const Axis A = AxisOf(a), B = AxisOf(b);
    const double dist = std::sqrt(SegSeg2(A.a, A.e, B.a, B.e));
    const double R = A.r + B.r;
    const double extent = std::max({Largest(A.a), Largest(A.a + A.e), Largest(B.a), Largest(B.a + B.e)}) + 1;
    if (band < 0) band = Band(extent);
    if (std::fabs(dist - R) <= band) return false;
    const bool overlap = dist < R;
    for (int order = 0; order < 2; ++order) {
        const Capsulef& c1 = order ? b : a;
        const Capsulef& c2 = order ? a : b;
        const std::string tag = what + (order ? " (second first)" : "") + " dist/R=" + std::to_string(dist / R);
        EXPECT_EQ(ZdVolumeCDTestCapsCaps(c1, c2, 0, true), overlap) << tag;
        if (overlap) {
            EXPECT_NEAR(std::sqrt(double(CDShared().sqDistance)), dist, 4 * band) << tag;
        }
        EXPECT_EQ(ZdVolumeCDTestCapsCapsBounded(c1, c2, 0, false), overlap) << tag;
        ZdCDRec rec;
        EXPECT_EQ(ZdVolumeCDIsectCapsCaps(c1, c2, rec, 0), overlap ? 1 : 0) << tag;
        if (overlap) {
            EXPECT_NEAR(rec.contactDepth, R - dist, 4 * band) << tag;
        }
    }
    return true;
}

TEST(CDSceneScale, CapsulePairsAgainstTheGeometry) {
    const PairCase cases[] = {
        {"metre capsules near the origin", 11, 5, 3, 3, 0, -1},
        {"second up to 50 m long", 12, 20, 5, 50, 0, -1},
        {"both long, far out", 13, 60, 50, 50, 10, -1},
        {"zero-length second", 14, 20, 50, 0, 0, 0},
        {"1e-6 long second", 15, 20, 50, 0, 0, 1e-6},
        {"1e-3 units long second", 16, 20, 50, 0, 0, 1e-3},
        {"0.05 units long second", 17, 20, 50, 0, 0, 0.05},
    };
    for (const PairCase& pc : cases) {
        SCOPED_TRACE(pc.name);
        Gen g(pc.seed);
        int checked = 0, tried = 0;
        for (int i = 0; i < 1500; ++i) {
            const P d1 = g.Dir();
            const P d2 = g.Dir();
            // Near-parallel axes follow the line rule of the parallel case: kept apart.
            if (Dot(Cross(d1, d2), Cross(d1, d2)) < 1e-4) continue;
            const double l1 = g.U(0.01, pc.len1) * kM;
            const double l2 = pc.pointLength2 >= 0 ? pc.pointLength2 : g.U(pc.minLen2, pc.len2) * kM;
            const Capsulef a = Cap(g.Point(pc.spread), d1, l1, g.U(0.05, 2) * kM);
            // The second starts within reach of the first, so that many pairs come close.
            Capsulef b = Cap(Of(a.start) + g.Point(pc.len1 + 3), d2, l2, g.U(0.05, 2) * kM);
            const double R = double(a.radius) + double(b.radius);
            // Half the pairs as they fall, half moved into a band about touching.
            if (i % 2) {
                const double band = kBands[(i / 2) % 4] * ((i / 8) % 2 ? 1 : -1);
                if (!PlaceAt(a, b, R * (1 + band))) continue;
            }
            ++tried;
            checked += CheckPair(a, b, std::string(pc.name) + " #" + std::to_string(i));
            if (HasFailure()) return;
        }
        // Nearly every pair lies outside the rounding band.
        EXPECT_GT(checked, tried * 9 / 10);
    }
}

// The pair of the report: a capsule along x and a point beside its middle, both ways.
TEST(CDSceneScale, PointCapsuleBesideAnAxisBothWays) {
    const Capsulef axis = cd_test::Caps(0, 0, 0, 1, 0, 0, 10, 1);
    for (float length : {0.0f, 1e-6f}) {
        const Capsulef point = cd_test::Caps(5, 1.5f, 0, 0, 0, 1, length, 1);
        for (int order = 0; order < 2; ++order) {
            EXPECT_TRUE(ZdVolumeCDTestCapsCaps(order ? point : axis, order ? axis : point, 0, true)) << length;
            EXPECT_NEAR(CDShared().sqDistance, 2.25f, 1e-4f) << length;
            ZdCDRec rec;
            ASSERT_EQ(ZdVolumeCDIsectCapsCaps(order ? point : axis, order ? axis : point, rec, 0), 1);
            EXPECT_NEAR(rec.contactDepth, 0.5f, 1e-4f);
        }
    }
}

// --- capsule pairs at every scale --------------------------------------------------------

// The band of a pair whose numbers are all of one size: 2e-6 of its largest coordinate,
// length or radius sum (float rounding of the inputs and of the published distance),
// plus the 1e-8 that the contact adds to its distance.
double ScaledBand(const Capsulef& a, const Capsulef& b) {
    const Axis A = AxisOf(a), B = AxisOf(b);
    const double size = std::max({Largest(A.a), Largest(A.a + A.e), Largest(B.a), Largest(B.a + B.e),
                                  Len(A.e), Len(B.e), A.r + B.r});
    return 2e-6 * size + 2e-8;
}

// The reported pair: a capsule 0.003 long and one across it whose axis passes 0.00023
// from it, radii 0.032: overlapping by 0.064 - 0.00023 = 0.06377 in either order.
TEST(CDAnyScale, ShortFirstCapsuleAcrossALongOne) {
    const Capsulef shortOne = cd_test::Caps(0, 0, 0, 1, 0, 0, 0.003f, 0.032f);
    const Capsulef across = cd_test::Caps(0.0015f, 0.00023f, -0.5f, 0, 0, 1, 1, 0.032f);
    for (int order = 0; order < 2; ++order) {
        const Capsulef& c1 = order ? across : shortOne;
        const Capsulef& c2 = order ? shortOne : across;
        EXPECT_TRUE(ZdVolumeCDTestCapsCaps(c1, c2, 0, true)) << order;
        EXPECT_NEAR(std::sqrt(double(CDShared().sqDistance)), 0.00023, 1e-7) << order;
        ZdCDRec rec;
        ASSERT_EQ(ZdVolumeCDIsectCapsCaps(c1, c2, rec, 0), 1) << order;
        EXPECT_NEAR(rec.contactDepth, 0.06377, 1e-6) << order;
    }
}

// Random pairs at scales from a thousandth of a unit to ten thousand units: pairs as
// they fall, first capsules far shorter than their radius, and axes 1e-6 to 1e-2 rad
// apart (within the tests' parallel rule and past it); half of each placed in a band
// about touching, a quarter deep inside. Every pair outside the scaled band gets the
// geometry's answer, distance and depth in both argument orders.
TEST(CDAnyScale, CapsulePairsAgainstTheGeometry) {
    const double scales[] = {1e-3, 1e-2, 0.1, 1, 10, 100, 1e3, 1e4};
    const double angles[] = {1e-6, 1e-5, 1e-4, 3e-4, 1e-3, 3e-3, 1e-2};
    for (int si = 0; si < 8; ++si) {
        const double S = scales[si];
        SCOPED_TRACE("scale " + std::to_string(S));
        Gen g(100 + si);
        int checked = 0, tried = 0;
        for (int i = 0; i < 900; ++i) {
            const int kind = i % 3;  // 0 any, 1 short first, 2 near-parallel
            const P d1 = g.Dir();
            P d2 = g.Dir();
            double angle = 0;
            if (kind == 2) {
                angle = angles[(i / 3) % 7];
                const P e = Unit(Cross(d1, d2));
                d2 = d1 * std::cos(angle) + e * std::sin(angle);
            }
            const double l1 = (kind == 1 ? g.U(1e-4, 1e-2) : g.U(0.01, 3)) * S;
            const double l2 = g.U(0.01, 3) * S;
            const P start1 = P{g.U(-1, 1), g.U(-1, 1), g.U(-1, 1)} * (5 * S);
            const Capsulef a = Cap(start1, d1, l1, g.U(0.01, 1) * S);
            Capsulef b = Cap(start1 + P{g.U(-1, 1), g.U(-1, 1), g.U(-1, 1)} * (l1 + 3 * S), d2, l2, g.U(0.01, 1) * S);
            const double R = double(a.radius) + double(b.radius);
            if (i % 4 == 1 || i % 4 == 3) {
                const double band = kBands[(i / 4) % 4] * ((i / 16) % 2 ? 1 : -1);
                if (!PlaceAt(a, b, R * (1 + band), 1e-3 * S)) continue;
            } else if (i % 4 == 2) {
                if (!PlaceAt(a, b, R * g.U(0.005, 0.9), 1e-3 * S)) continue;
            }
            ++tried;
            checked += CheckPair(a, b, "#" + std::to_string(i) + " angle " + std::to_string(angle), ScaledBand(a, b));
            if (HasFailure()) return;
        }
        EXPECT_GT(checked, tried * 9 / 10);
    }
}

// --- rays and long segments against capsules --------------------------------------------

struct RayCase {
    const char* name;
    std::uint32_t seed;
    double from;    // largest distance of the ray's origin from the capsule, metres
    double capLen;  // largest capsule length, metres
    double radius;  // largest capsule radius, metres
};

TEST(CDSceneScale, RaysAgainstCapsulesAgainstTheGeometry) {
    const RayCase cases[] = {
        {"rays from up to 40 m at metre capsules", 21, 40, 2, 1},
        {"rays from up to 40 m at long capsules", 22, 40, 50, 2},
        {"short rays near the capsule", 23, 3, 5, 1},
        {"thin capsules far out", 24, 40, 20, 0.1},
    };
    for (const RayCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        Gen g(rc.seed);
        int checked = 0, tried = 0;
        for (int i = 0; i < 1500; ++i) {
            const P u = g.Dir(), D = g.Dir();
            if (std::fabs(Dot(u, D)) > 0.995) continue;  // the parallel rule is its own
            const double len = g.U(0.01, rc.capLen) * kM, r = g.U(0.05, rc.radius) * kM;
            const P start = g.Point(30);
            const Capsulef cap = Cap(start, u, len, r);
            // Aimed to pass the axis at a chosen gap: across both the axis and the ray,
            // from an axis point (sometimes just beyond an end, into the end regions).
            const double s = g.U(-0.1, 1.1) * len;
            const double band = kBands[(i / 2) % 4] * ((i / 8) % 2 ? 1 : -1);
            const double gap = i % 4 == 3 ? g.U(0, 2) * r : r * (1 + band);
            const P across = Unit(Cross(u, D));
            const P near = start + u * s + across * gap;
            const double back = g.U(0.2, rc.from) * kM;
            const P o = near - D * back;
            const double L = i % 5 == 4 ? back * g.U(0.5, 1.0) : back * g.U(1.0, 3.0);
            const ZdCDRaySegm ray = RayOf(o, D, L);

            const Axis A = AxisOf(cap);
            const P O = Of(ray.origin), Dd = Of(ray.dir);
            if (std::sqrt(PointSeg2(O, A.a, A.e)) < A.r * 1.001) continue;  // outside, clearly
            ++tried;
            const double dist = std::sqrt(SegSeg2(O, Dd * double(ray.length), A.a, A.e));
            const double extent = std::max({Largest(O), Largest(O + Dd * double(ray.length)), Largest(A.a),
                                            Largest(A.a + A.e)}) + 1;
            if (std::fabs(dist - A.r) <= Band(extent)) continue;
            ++checked;
            const bool hit = dist < A.r;
            const std::string tag = std::string(rc.name) + " #" + std::to_string(i) + " dist/r=" +
                                    std::to_string(dist / A.r);
            EXPECT_EQ(ZdVolumeCDTestSegmCaps(ray, cap, 0), hit) << tag;
            ZdCDRec rec;
            ASSERT_EQ(ZdVolumeCDIsectSegmCapsBounded(ray, cap, rec, 0), hit ? 1 : 0) << tag;
            if (hit) {
                const double t = Entry(O, Dd, double(ray.length), A.a, A.e, A.r);
                // Near grazing the entry moves fast with the gap: allowed the chord's share.
                const double grazing = std::sqrt(2 * A.r * 4 * Band(extent));
                EXPECT_NEAR(rec.rayLimit, t, 4 * Band(extent) + grazing) << tag;
            }
            if (HasFailure()) return;
        }
        EXPECT_GT(checked, tried * 9 / 10);
    }
}

// --- the hierarchy's capsule bound ------------------------------------------------------

// A long capsule bound holding a sphere leaf: a ray that hits the leaf must reach it
// through the bound, one that passes it must not.
TEST(CDSceneScale, RayThroughACapsuleBoundReachesItsLeaf) {
    using E = _ZdvHierarchyElm;
    Gen g(31);
    int checked = 0, tried = 0;
    for (int i = 0; i < 800; ++i) {
        const P u = g.Dir(), D = g.Dir();
        if (std::fabs(Dot(u, D)) > 0.995) continue;
        const double len = g.U(5, 50) * kM, rb = g.U(0.2, 2) * kM;
        const P start = g.Point(30);
        const Capsulef bound = Cap(start, u, len, rb);
        // The leaf inside the bound, somewhere along it (often at its far end).
        const double r = rb * g.U(0.2, 0.9);
        const P side = Unit(Cross(u, g.Dir()));
        const P centre = start + u * (i % 3 ? g.U(0, 1) * len : len) + side * ((rb - r) * g.U(0, 0.9));
        const Sphere<float> leaf{{float(centre.x), float(centre.y), float(centre.z)}, float(r)};
        const P C = Of(leaf.centre);
        // Aimed past the leaf at a gap in a band about its radius.
        const double band = kBands[(i / 2) % 4] * (i % 2 ? 1 : -1);
        const P across = Unit(Cross(D, g.Dir()));
        const double back = g.U(1, 40) * kM;
        const P o = C + across * (r * (1 + band)) - D * back;
        const ZdCDRaySegm ray = RayOf(o, D, back * 2);
        const P O = Of(ray.origin), Dd = Of(ray.dir);
        ++tried;
        const double dist = std::sqrt(PointSeg2(C, O, Dd * double(ray.length)));
        if (std::fabs(dist - double(leaf.radius)) <= Band(Largest(O) + Largest(C) + back * 2)) continue;
        ++checked;
        E* child = E::Create(E::kSphf, nullptr, nullptr, &leaf);
        E* root = E::Create(E::kCapsule, nullptr, child, &bound);
        ASSERT_NE(root, nullptr);
        ZdCDRec rec;
        const bool hit = dist < double(leaf.radius);
        EXPECT_EQ(ZdVolumeCDHieSegm(ray, root, rec, 0), hit ? 1 : 0)
            << "#" << i << " dist/r=" << dist / double(leaf.radius);
        E::FreeTree(root);
        if (HasFailure()) return;
    }
    EXPECT_GT(checked, tried * 9 / 10);
}

}  // namespace
