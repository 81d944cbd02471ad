// Point membership of composite primitives: every operator, every kind, nesting, and
// the refusals of bad indices, cycles and deep nesting; prepared composites answering
// as their pairs do.
#include "kqPhys/KqCSG.h"

#include "CDTestSupport.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace cd_test;

template <class A, class B>
ZdCSGPair Pair(std::int32_t op, std::int32_t ka, const A& a, std::int32_t kb, const B& b) {
    ZdCSGPair p;
    p.index = ZdCSGPair::Index(op, ka, kb);
    p.a.Set(a);
    p.b.Set(b);
    return p;
}

bool In(const ZdCSGPair& p, float x, float y, float z) {
    const float pt[3] = {x, y, z};
    return p.Contains(pt);
}

const Sphere<float> kFar = Sphf(1000, 1000, 1000, 1);

TEST(CSG, TableCells) {
    for (int op = 0; op < 5; ++op)
        for (int kb = 0; kb < 8; ++kb)
            for (int ka = 0; ka < 8; ++ka)
                EXPECT_EQ(ZdCSGInsideTable[ZdCSGPair::Index(op, ka, kb)] == nullptr, ka == 0 || kb == 0)
                    << op << " " << kb << " " << ka;
}

TEST(CSG, OperatorsOverInsideAndOutside) {
    const Sphere<float> in = Sphf(0, 0, 0, 1), out = Sphf(10, 0, 0, 1);
    struct Case {
        std::int32_t op;
        bool aIn, bIn, result;
    };
    const Case cases[] = {
        {kCSGUnion, false, false, false},        {kCSGUnion, true, false, true},
        {kCSGUnion, false, true, true},          {kCSGUnion, true, true, true},
        {kCSGDifference, false, false, false},   {kCSGDifference, true, false, true},
        {kCSGDifference, false, true, false},    {kCSGDifference, true, true, false},
        {kCSGIntersection, false, false, false}, {kCSGIntersection, true, false, false},
        {kCSGIntersection, false, true, false},  {kCSGIntersection, true, true, true},
        {kCSGXor, false, false, false},          {kCSGXor, true, false, true},
        {kCSGXor, false, true, true},            {kCSGXor, true, true, false},
        {kCSGComplement, false, false, true},    {kCSGComplement, true, false, false},
        {kCSGComplement, false, true, true},     {kCSGComplement, true, true, false},
    };
    for (const Case& c : cases) {
        const ZdCSGPair p = Pair(c.op, kCSGSphere, c.aIn ? in : out, kCSGSphere, c.bIn ? in : out);
        EXPECT_EQ(In(p, 0, 0, 0), c.result) << c.op << " " << c.aIn << c.bIn;
    }
}

TEST(CSG, EveryKindWithItsBoundary) {
    ZdCSGTaperedCapsule tapered{{0, 0, 0}, {1, 0, 0}, 10, 1, 3};
    ZdCSGBox box{};
    box.c[0] = 5;
    box.h[0] = box.h[1] = box.h[2] = 2;
    ZdCSGHull6 hull{};
    const float planes[6][4] = {{1, 0, 0, 0}, {-1, 0, 0, 4}, {0, 1, 0, 0}, {0, -1, 0, 4}, {0, 0, 1, 0}, {0, 0, -1, 4}};
    std::memcpy(hull.planes, planes, sizeof planes);
    const ZdCSGCylinder cyl{{0, 0, 0}, {1, 0, 0}, 10, 2};
    const Capsulef cap = Caps(0, 0, 0, 1, 0, 0, 10, 2);
    struct Case {
        const char* name;
        ZdCSGPair pair;
        float p[3];
        bool result;
    };
    const Case cases[] = {
        {"sphere boundary", Pair(0, kCSGSphere, Sphf(0, 0, 0, 2), kCSGSphere, kFar), {2, 0, 0}, true},
        {"sphere beyond", Pair(0, kCSGSphere, Sphf(0, 0, 0, 2), kCSGSphere, kFar), {2, 1, 0}, false},
        {"capsule end cap", Pair(0, kCSGCapsule, cap, kCSGSphere, kFar), {-2, 0, 0}, true},
        {"capsule side", Pair(0, kCSGCapsule, cap, kCSGSphere, kFar), {5, 2, 0}, true},
        {"capsule beyond the side", Pair(0, kCSGCapsule, cap, kCSGSphere, kFar), {5, 3, 0}, false},
        // Radius 1 at x = 0 running to 3 at x = 10: 2 at the middle.
        {"tapered middle boundary", Pair(0, kCSGTaperedCapsule, tapered, kCSGSphere, kFar), {5, 2, 0}, true},
        {"tapered middle beyond", Pair(0, kCSGTaperedCapsule, tapered, kCSGSphere, kFar), {5, 3, 0}, false},
        {"tapered wide end", Pair(0, kCSGTaperedCapsule, tapered, kCSGSphere, kFar), {10, 2.9f, 0}, true},
        {"tapered narrow end", Pair(0, kCSGTaperedCapsule, tapered, kCSGSphere, kFar), {0, 2, 0}, false},
        {"box face", Pair(0, kCSGBox, box, kCSGSphere, kFar), {7, 2, -2}, true},
        {"box beyond", Pair(0, kCSGBox, box, kCSGSphere, kFar), {8, 0, 0}, false},
        {"hull corner", Pair(0, kCSGHull6, hull, kCSGSphere, kFar), {4, 4, 4}, true},
        {"hull beyond a plane", Pair(0, kCSGHull6, hull, kCSGSphere, kFar), {5, 0, 0}, false},
        {"cylinder side", Pair(0, kCSGCylinder, cyl, kCSGSphere, kFar), {10, 2, 0}, true},
        {"cylinder has no caps", Pair(0, kCSGCylinder, cyl, kCSGSphere, kFar), {-1, 0, 0}, false},
        {"capsule with the cylinder's record", Pair(0, kCSGCapsule, cap, kCSGSphere, kFar), {-1, 0, 0}, true},
        // Voxel positions: (0.9, -0.9, 2.5) is tested as (0, 0, 2).
        {"truncated to whole numbers", Pair(0, kCSGSphere, Sphf(0, 0, 2, 0), kCSGSphere, kFar), {0.9f, -0.9f, 2.5f},
         true},
        {"truncated, not rounded", Pair(0, kCSGSphere, Sphf(1, 0, 2, 0), kCSGSphere, kFar), {0.9f, 0, 2}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.pair.Contains(c.p), c.result) << c.name;
}

TEST(CSG, RotatedBoxesInvertTheirAxes) {
    ZdCSGBox scaled{};
    scaled.flags = 1;
    scaled.axes[0] = scaled.axes[4] = scaled.axes[8] = 2;  // uniform scale 2
    scaled.h[0] = 1;
    scaled.h[1] = 2;
    scaled.h[2] = 3;
    ZdCSGBox doubled{};
    doubled.h[0] = 2;
    doubled.h[1] = 4;
    doubled.h[2] = 6;
    for (int x = -8; x <= 8; ++x)
        for (int y = -8; y <= 8; y += 2) {
            const float p[3] = {float(x), float(y), 5};
            EXPECT_EQ(scaled.Contains(p), doubled.Contains(p)) << x << " " << y;
        }
    // Columns are the local axes: local x along world y, half extents (5, 1, 1).
    ZdCSGBox turned{};
    turned.flags = 1;
    turned.axes[1] = 1;   // column 0 = (0, 1, 0)
    turned.axes[3] = -1;  // column 1 = (-1, 0, 0)
    turned.axes[8] = 1;
    turned.h[0] = 5;
    turned.h[1] = turned.h[2] = 1;
    const float alongY[3] = {0, 5, 0}, alongX[3] = {5, 0, 0};
    EXPECT_TRUE(turned.Contains(alongY));
    EXPECT_FALSE(turned.Contains(alongX));
    // A flat (singular) axis matrix holds no point.
    ZdCSGBox flat{};
    flat.flags = 1;
    flat.axes[0] = 1;
    flat.h[0] = flat.h[1] = flat.h[2] = 100;
    const float origin[3] = {0, 0, 0};
    EXPECT_FALSE(flat.Contains(origin));
}

TEST(CSG, IdenticalAndDisjointOperands) {
    const Sphere<float> s = Sphf(0, 0, 0, 3), t = Sphf(10, 0, 0, 3);
    const ZdCSGPair diff = Pair(kCSGDifference, kCSGSphere, s, kCSGSphere, s);
    const ZdCSGPair same = Pair(kCSGXor, kCSGSphere, s, kCSGSphere, s);
    const ZdCSGPair apart = Pair(kCSGXor, kCSGSphere, s, kCSGSphere, t);
    for (int x = -5; x <= 15; ++x)
        for (int y = -5; y <= 5; ++y) {
            EXPECT_FALSE(In(diff, float(x), float(y), 0));
            EXPECT_FALSE(In(same, float(x), float(y), 0));
            const bool inS = x * x + y * y <= 9, inT = (x - 10) * (x - 10) + y * y <= 9;
            EXPECT_EQ(In(apart, float(x), float(y), 0), inS || inT) << x << " " << y;
        }
}

TEST(CSG, ComplementNeverReadsB) {
    const Capsulef cap = Caps(0, 0, 0, 1, 0, 0, 10, 2);
    ZdCSGPair p = Pair(kCSGComplement, kCSGCapsule, cap, kCSGSphere, kFar);
    std::memset(p.b.bytes, 0xFF, sizeof p.b.bytes);  // NaN everywhere
    for (int x = -4; x <= 14; ++x)
        for (int y = -4; y <= 4; ++y) {
            const std::int32_t X[3] = {x, y, 0};
            EXPECT_EQ(In(p, float(x), float(y), 0), !ZdCSGCapsuleContains(cap, X)) << x << " " << y;
        }
}

TEST(CSG, NestedPairsUseTheirOwnOperator) {
    // Inner: sphere r 5 minus sphere r 2 (a shell); outer: inner union a far sphere.
    const ZdCSGPair inner = Pair(kCSGDifference, kCSGSphere, Sphf(0, 0, 0, 5), kCSGSphere, Sphf(0, 0, 0, 2));
    const ZdCSGPair* ref = &inner;
    const ZdCSGPair outer = Pair(kCSGUnion, kCSGPairRef, ref, kCSGSphere, Sphf(20, 0, 0, 1));
    EXPECT_TRUE(In(outer, 4, 0, 0));
    EXPECT_FALSE(In(outer, 1, 0, 0)) << "the hole of the shell";
    EXPECT_TRUE(In(outer, 20, 0, 0));
    // Three levels: (shell intersect box) complemented.
    ZdCSGBox box{};
    box.h[0] = box.h[1] = box.h[2] = 100;
    box.c[0] = 103;  // x from 3 on
    const ZdCSGPair mid = Pair(kCSGIntersection, kCSGPairRef, ref, kCSGBox, box);
    const ZdCSGPair* midRef = &mid;
    const ZdCSGPair top = Pair(kCSGComplement, kCSGPairRef, midRef, kCSGSphere, kFar);
    EXPECT_FALSE(In(top, 4, 0, 0));
    EXPECT_TRUE(In(top, -4, 0, 0));
    EXPECT_TRUE(In(top, 1, 0, 0));
}

// The table's functions may be called directly: each call walks its nested pairs
// afresh, so a thread that has made many such calls still answers the next one.
TEST(CSG, DirectTableCallsDoNotUseUpTheNestedPairsCount) {
    const ZdCSGPair inner = Pair(kCSGDifference, kCSGSphere, Sphf(0, 0, 0, 5), kCSGSphere, Sphf(0, 0, 0, 2));
    const ZdCSGPair* ref = &inner;
    const ZdCSGPair outer = Pair(kCSGUnion, kCSGPairRef, ref, kCSGSphere, Sphf(20, 0, 0, 1));
    const ZdCSGInsideFn f = ZdCSGInsideTable[std::size_t(outer.index)];
    ASSERT_NE(f, nullptr);
    const float shell[3] = {4.0f, 0.0f, 0.0f};
    const float hole[3] = {1.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3 * kCSGPreparedNodes; ++i) {
        ASSERT_TRUE(f(outer.a.bytes, outer.b.bytes, shell)) << "call " << i;
        ASSERT_FALSE(f(outer.a.bytes, outer.b.bytes, hole)) << "call " << i;
    }
    EXPECT_TRUE(In(outer, 4, 0, 0)) << "and Contains still answers";
}

TEST(CSG, BadPairsAnswerFalseAndWarnOnce) {
    legacy_test::LegacyLogCapture log;
    const Sphere<float> s = Sphf(0, 0, 0, 5);
    ZdCSGPair p = Pair(kCSGUnion, kCSGSphere, s, kCSGSphere, s);
    for (std::int32_t bad : {ZdCSGPair::Index(0, 0, 1), ZdCSGPair::Index(2, 1, 0), ZdCSGPair::Index(5, 1, 1), -1,
                             1 << 30}) {
        p.index = bad;
        EXPECT_FALSE(In(p, 0, 0, 0)) << bad;
    }
    EXPECT_EQ(log.Count("Warning: ZdCSGPair::Contains: index names no point test - answered false\n"), 1u);

    // A pair that refers to itself, and a ring of two.
    ZdCSGPair self;
    const ZdCSGPair* selfRef = &self;
    self = Pair(kCSGUnion, kCSGPairRef, selfRef, kCSGSphere, kFar);
    EXPECT_FALSE(In(self, 0, 0, 0));
    ZdCSGPair first, second;
    const ZdCSGPair* firstRef = &first;
    const ZdCSGPair* secondRef = &second;
    first = Pair(kCSGComplement, kCSGPairRef, secondRef, kCSGSphere, kFar);
    second = Pair(kCSGIntersection, kCSGPairRef, firstRef, kCSGSphere, kFar);
    EXPECT_FALSE(In(first, 0, 0, 0));
    EXPECT_FALSE(In(second, 0, 0, 0));
    // A cycle under a union with an operand that holds the point: still false.
    ZdCSGPair loop;
    const ZdCSGPair* loopRef = &loop;
    loop = Pair(kCSGUnion, kCSGPairRef, loopRef, kCSGSphere, s);
    EXPECT_FALSE(In(loop, 0, 0, 0));
    EXPECT_EQ(log.Count("Warning: ZdCSGPair::Contains: composite leads back to itself - answered false\n"), 1u);
}

// Any depth of nesting and any sharing of operands answer by the operators: shared
// operands nested wide (a walk that asked each operand once per reference would make
// 2^63 tests of the last pair), and chains far deeper than any call stack would hold.
TEST(CSG, WideAndDeepCompositesAnswerByTheirOperators) {
    const Sphere<float> s = Sphf(0, 0, 0, 5);
    struct Wide {
        std::int32_t op;
        bool atCentre;  // expected at (0, 0, 0), the last pair holding it
    };
    // Union and intersection of an operand with itself keep its answer; xor of equal
    // operands holds nothing; difference of equal operands holds nothing.
    for (const Wide w : {Wide{kCSGUnion, true}, Wide{kCSGIntersection, true}, Wide{kCSGXor, false},
                         Wide{kCSGDifference, false}}) {
        std::vector<ZdCSGPair> wide(64);
        wide.back() = Pair(kCSGUnion, kCSGSphere, s, kCSGSphere, kFar);
        for (std::size_t i = 0; i + 1 < wide.size(); ++i) {
            const ZdCSGPair* next = &wide[i + 1];
            wide[i] = Pair(w.op, kCSGPairRef, next, kCSGPairRef, next);
        }
        EXPECT_EQ(In(wide.front(), 0, 0, 0), w.atCentre) << w.op;
        EXPECT_FALSE(In(wide.front(), 9, 0, 0)) << w.op;
        EXPECT_EQ(ZdCSGPrepared(wide.front()).Contains(std::array<float, 3>{0, 0, 0}.data()), w.atCentre) << w.op;
    }
    // 100,000 nested complements of the sphere (an even count of them gives the sphere
    // back), and 100,001 of them (its outside).
    for (const std::size_t count : {std::size_t(100000), std::size_t(100001)}) {
        std::vector<ZdCSGPair> chain(count + 1);
        chain.back() = Pair(kCSGUnion, kCSGSphere, s, kCSGSphere, kFar);
        for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
            const ZdCSGPair* next = &chain[i + 1];
            chain[i] = Pair(kCSGComplement, kCSGPairRef, next, kCSGSphere, kFar);
        }
        const bool even = count % 2 == 0;
        EXPECT_EQ(In(chain.front(), 0, 0, 0), even) << count;
        EXPECT_EQ(In(chain.front(), 6, 0, 0), !even) << count;
        // The same chain closed into a ring at its far end leads back to itself.
        const ZdCSGPair* ring = &chain.front();
        chain.back() = Pair(kCSGUnion, kCSGSphere, s, kCSGPairRef, ring);
        EXPECT_EQ(In(chain.front(), 0, 0, 0), even) << "the ring is never reached where the sphere holds the point";
        EXPECT_FALSE(In(chain.front(), 6, 0, 0)) << "reached at the ring's end: " << count;
    }
}

// Composites a few pairs deep and just deeper, every operator carrying the nested
// operand on one side or the other, a fault at the bottom, and rings of every short
// length: each depth answers by its operators and each ring is refused, whether the
// answer is found near the top or only far down.
TEST(CSG, CompositesOfEveryShortDepthAnswerByTheirOperators) {
    const Sphere<float> s = Sphf(0, 0, 0, 5), big = Sphf(0, 0, 0, 100);
    // Level i keeps the answer below it or turns it over (within the big sphere):
    // complement and big-minus-nested turn it, the others keep it.
    auto level = [&](int i, const ZdCSGPair* below) {
        switch (i % 5) {
            case 0: return Pair(kCSGComplement, kCSGPairRef, below, kCSGSphere, kFar);
            case 1: return Pair(kCSGUnion, kCSGSphere, kFar, kCSGPairRef, below);
            case 2: return Pair(kCSGIntersection, kCSGPairRef, below, kCSGSphere, big);
            case 3: return Pair(kCSGDifference, kCSGSphere, big, kCSGPairRef, below);
            default: return Pair(kCSGXor, kCSGPairRef, below, kCSGSphere, kFar);
        }
    };
    for (int depth = 1; depth <= 12; ++depth) {
        bool turned = false;
        for (int i = 0; i < depth; ++i) turned ^= i % 5 == 0 || i % 5 == 3;
        std::vector<ZdCSGPair> chain(std::size_t(depth) + 1);
        chain.back() = Pair(kCSGUnion, kCSGSphere, s, kCSGSphere, kFar);
        for (int i = depth - 1; i >= 0; --i) chain[std::size_t(i)] = level(i, &chain[std::size_t(i) + 1]);
        EXPECT_EQ(In(chain.front(), 0, 0, 0), !turned) << depth;
        EXPECT_EQ(In(chain.front(), 6, 0, 0), turned) << depth;
        EXPECT_EQ(ZdCSGPrepared(chain.front()).Contains(std::array<float, 3>{0, 0, 0}.data()), !turned) << depth;
        // A bottom pair that names no test makes the whole composite answer false.
        chain.back().index = ZdCSGPair::Index(kCSGUnion, 0, kCSGSphere);
        EXPECT_FALSE(In(chain.front(), 0, 0, 0)) << depth;
        EXPECT_FALSE(In(chain.front(), 6, 0, 0)) << depth;

        // A ring of `depth` pairs, each uniting a sphere with the next.
        std::vector<ZdCSGPair> ring(static_cast<std::size_t>(depth));
        for (int i = 0; i < depth; ++i) {
            const ZdCSGPair* next = &ring[std::size_t((i + 1) % depth)];
            ring[std::size_t(i)] = Pair(kCSGUnion, kCSGSphere, kFar, kCSGPairRef, next);
        }
        EXPECT_FALSE(In(ring.front(), 0, 0, 0)) << depth;
        // The last pair's sphere holds the origin, so the ring is not reached there.
        const ZdCSGPair* first = &ring.front();
        ring.back() = Pair(kCSGUnion, kCSGSphere, s, kCSGPairRef, first);
        EXPECT_TRUE(In(ring.front(), 0, 0, 0)) << depth;
        EXPECT_FALSE(In(ring.front(), 6, 0, 0)) << depth;
    }
}

// A random primitive of the kind: mostly sound records around the origin, some with
// hostile values (not finite, huge, degenerate).
ZdCSGSlot RandomPrimitive(std::mt19937& rng, std::int32_t kind, bool hostile) {
    std::uniform_real_distribution<float> pos(-40, 40), size(0.5f, 25), unit(-1, 1);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float odd[] = {nan, inf, -inf, 1e30f, -1e30f, 0.0f, 1e-30f, 3e9f, -5.0f};
    auto v = [&](float f) {
        if (hostile && rng() % 4 == 0) return odd[rng() % (sizeof odd / sizeof odd[0])];
        return f;
    };
    auto dir = [&](float d[3]) {
        const float x = unit(rng), y = unit(rng), z = unit(rng), n = std::sqrt(x * x + y * y + z * z) + 1e-6f;
        d[0] = v(x / n), d[1] = v(y / n), d[2] = v(z / n);
    };
    ZdCSGSlot slot;
    switch (kind) {
        case kCSGSphere: slot.Set(Sphf(v(pos(rng)), v(pos(rng)), v(pos(rng)), v(size(rng)))); break;
        case kCSGCapsule: {
            Capsulef c = Caps(v(pos(rng)), v(pos(rng)), v(pos(rng)), 1, 0, 0, v(size(rng) * 2), v(size(rng) / 2));
            dir(c.dir);
            slot.Set(c);
            break;
        }
        case kCSGTaperedCapsule: {
            ZdCSGTaperedCapsule t{{v(pos(rng)), v(pos(rng)), v(pos(rng))}, {1, 0, 0}, v(size(rng) * 2),
                                  v(size(rng) / 3), v(size(rng) / 2)};
            dir(t.d);
            slot.Set(t);
            break;
        }
        case kCSGBox: {
            ZdCSGBox b{};
            for (int k = 0; k < 3; ++k) b.c[k] = v(pos(rng)), b.h[k] = v(size(rng));
            if (rng() % 3 == 0) {
                b.flags = 1;
                for (float& a : b.axes) a = v(unit(rng));
            }
            slot.Set(b);
            break;
        }
        case kCSGHull6: {
            ZdCSGHull6 h{};
            for (auto& pl : h.planes) {
                float d[3];
                dir(d);
                pl[0] = d[0], pl[1] = d[1], pl[2] = d[2], pl[3] = v(size(rng));
            }
            slot.Set(h);
            break;
        }
        default: {
            ZdCSGCylinder c{{v(pos(rng)), v(pos(rng)), v(pos(rng))}, {1, 0, 0}, v(size(rng) * 2), v(size(rng) / 2)};
            dir(c.d);
            slot.Set(c);
            break;
        }
    }
    return slot;
}

// Random composites: pairs of every operator over every kind, nested up to four levels
// (references only to later pairs, a few null ones), against their own pair test at
// points over and around them, hostile points among them.
TEST(CSGPrepared, AnswersAsThePairTestOverRandomComposites) {
    std::mt19937 rng(124);
    std::uniform_real_distribution<float> coord(-70, 70);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    int copied = 0, inside = 0, tested = 0;
    for (int scene = 0; scene < 400; ++scene) {
        const bool hostile = scene % 4 == 3;
        std::vector<ZdCSGPair> pairs(1 + rng() % 5);
        for (std::size_t i = pairs.size(); i-- > 0;) {
            ZdCSGPair& p = pairs[i];
            const std::int32_t op = std::int32_t(rng() % 5);
            std::int32_t kinds[2];
            ZdCSGSlot* slots[2] = {&p.a, &p.b};
            for (int side = 0; side < 2; ++side) {
                const bool ref = i + 1 < pairs.size() && rng() % 2 == 0;
                kinds[side] = ref ? kCSGPairRef : std::int32_t(1 + rng() % 6);
                if (ref) {
                    const ZdCSGPair* next = rng() % 10 == 0 ? nullptr : &pairs[i + 1 + rng() % (pairs.size() - i - 1)];
                    slots[side]->Set(next);
                } else {
                    *slots[side] = RandomPrimitive(rng, kinds[side], hostile);
                }
            }
            p.index = ZdCSGPair::Index(op, kinds[0], kinds[1]);
        }
        const ZdCSGPrepared prepared(pairs[0]);
        copied += prepared.Copied();
        for (int q = 0; q < 400; ++q) {
            float pt[3] = {coord(rng), coord(rng), coord(rng)};
            if (q % 50 == 0) pt[q / 50 % 3] = q % 100 ? nan : inf;
            if (q % 97 == 0) pt[0] = 3e9f;
            const bool want = pairs[0].Contains(pt);
            ASSERT_EQ(prepared.Contains(pt), want) << "scene " << scene << " point " << q << " (" << pt[0] << ", "
                                                   << pt[1] << ", " << pt[2] << ")";
            inside += want;
            ++tested;
        }
    }
    EXPECT_EQ(copied, 400) << "these composites hold no fault";
    EXPECT_GT(inside, tested / 20);
    EXPECT_LT(inside, tested - tested / 20);
}

// A bounded composite takes the fast truncation inside its box: a NaN coordinate counts
// as 0 there (as the pair test's saturating truncation gives it), and coordinates near
// the box's far bounds (2e9, where floats are 128 apart) truncate as the pair test's do.
// Every whole coordinate the tests take converts to an int32 without overflow: the
// saturated top, 2^31 - 1, is 2^31 as a float, which no int32 holds.
TEST(CSGPrepared, WholeCoordinatesStayWithinTheInt32Range) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float in;
        double want;
    } cases[] = {{inf, 2147483520.0},  {3e9f, 2147483520.0},    {2147483520.0f, 2147483520.0},
                 {2147483392.0f, 2147483392.0}, {-inf, -2147483648.0}, {-3e9f, -2147483648.0},
                 {nan, 0.0},         {-0.75f, 0.0},            {12.9f, 12.0},
                 {-12.9f, -12.0}};
    for (const auto& c : cases) {
        const float w = CSGWholeCoord(c.in);
        EXPECT_EQ(double(w), c.want) << c.in;
        EXPECT_LT(double(w), 2147483648.0) << c.in;
        EXPECT_GE(double(w), -2147483648.0) << c.in;
    }
}

TEST(CSGPrepared, NaNAndFarCoordinatesTruncateAsThePairTest) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ZdCSGBox far{};
    far.c[0] = 1.9e9f;
    far.h[0] = far.h[1] = far.h[2] = 1000;
    const ZdCSGPair pair = Pair(kCSGUnion, kCSGSphere, Sphf(0, 0, 0, 5), kCSGBox, far);
    const ZdCSGPrepared prepared(pair);
    ASSERT_TRUE(prepared.Copied());
    const float cases[][3] = {{nan, 0, 0}, {nan, 10, 0}, {0, nan, nan}, {nan, nan, nan}, {1.9e9f, nan, 0}};
    const bool want[] = {true, false, true, true, true};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(pair.Contains(cases[i]), want[i]) << i;
        EXPECT_EQ(prepared.Contains(cases[i]), want[i]) << i;
    }
    int inside = 0;
    for (int k = -40000; k <= 40000; k += 7) {
        const float pt[3] = {1.9e9f + float(k) * 100.0f, float(k % 1500), -float(k % 900)};
        const bool w = pair.Contains(pt);
        ASSERT_EQ(prepared.Contains(pt), w) << pt[0] << " " << pt[1] << " " << pt[2];
        inside += w;
    }
    EXPECT_GT(inside, 0);
    EXPECT_LT(inside, 80000 / 7);
}

// The point's lanes as the tests take a coordinate, for every kind of float: the
// kept top at and beyond 2147483520, -2^31 at and below it, NaN as 0, truncation
// toward zero elsewhere, against a double-precision rule written apart and against
// CSGWholeCoord, bit for bit (so +0, never -0), lane 3 zero.
TEST(CSGPrepared, APointsLanesAreItsWholeCoordinates) {
    auto rule = [](float v) {
        if (std::isnan(v)) return 0.0;
        return std::clamp(std::trunc(double(v)), -2147483648.0, 2147483520.0);
    };
    auto bits = [](float f) {
        std::uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        return u;
    };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> values = {0.0f, -0.0f, 0.75f, -0.75f, 12.9f, -12.9f, 1e-40f, -1e-40f, 8388608.5f,
                                 16777217.0f, -16777216.0f, 2e9f, 2147483392.0f, 2147483520.0f, 2147483648.0f,
                                 -2147483520.0f, -2147483648.0f, -2147483904.0f, 3e9f, -3e9f, 1e38f, -1e38f, inf,
                                 -inf, nan, -nan, std::numeric_limits<float>::signaling_NaN()};
    std::mt19937 rng(31);
    for (int i = 0; i < 20000; ++i) {
        const std::uint32_t u = std::uint32_t(rng());
        float f;
        std::memcpy(&f, &u, sizeof f);
        values.push_back(f);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float p[3] = {values[i], values[(i * 7 + 3) % values.size()], values[(i * 13 + 5) % values.size()]};
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, ZdCSGPrepared::WholeLanes(p));
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(bits(lanes[k]), bits(CSGWholeCoord(p[k]))) << p[k];
            ASSERT_EQ(double(lanes[k]), rule(p[k])) << p[k];
            ASSERT_FALSE(std::signbit(lanes[k]) && lanes[k] == 0.0f) << p[k];
        }
        ASSERT_EQ(bits(lanes[3]), 0u);
    }
}

// Plain double-precision geometry of the composites' shapes, written apart from the
// point tests: shapes with whole (or halved) values on axis directions, so that the
// float tests' arithmetic is exact and a point on a surface is inside in both.
struct RefShape {
    std::int32_t kind = 0;
    double c[3] = {}, d[3] = {}, length = 0, r0 = 0, r1 = 0, h[3] = {};
    bool rotated = false;
    double axes[3][3] = {}, scale = 1;  // the box's local axes in world coordinates
    double planes[6][4] = {};
};

double Dist2(const double a[3], const double b[3]) {
    return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
}

bool RefInside(const RefShape& s, const double x[3]) {
    double t = 0, q[3];
    if (s.kind == kCSGCapsule || s.kind == kCSGTaperedCapsule || s.kind == kCSGCylinder) {
        for (int k = 0; k < 3; ++k) t += s.d[k] * (x[k] - s.c[k]);
        if (s.kind != kCSGCylinder) t = std::clamp(t, 0.0, s.length);
        for (int k = 0; k < 3; ++k) q[k] = s.c[k] + t * s.d[k];
    }
    switch (s.kind) {
        case kCSGSphere: return Dist2(x, s.c) <= s.r0 * s.r0;
        case kCSGCapsule: return Dist2(x, q) <= s.r0 * s.r0;
        case kCSGTaperedCapsule: {
            const double rho = (s.length - t) * s.r0 + t * s.r1;
            return rho * rho >= Dist2(x, q) * s.length * s.length;
        }
        case kCSGBox:
            for (int i = 0; i < 3; ++i) {
                double local = x[i] - s.c[i];
                if (s.rotated) {
                    local = 0;
                    for (int k = 0; k < 3; ++k) local += s.axes[i][k] * (x[k] - s.c[k]);
                    local /= s.scale * s.scale;
                }
                if (std::fabs(local) > s.h[i]) return false;
            }
            return true;
        case kCSGHull6:
            for (const auto& pl : s.planes)
                if (pl[0] * x[0] + pl[1] * x[1] + pl[2] * x[2] + pl[3] < 0) return false;
            return true;
        default: return t >= 0 && t <= s.length && Dist2(x, q) <= s.r0 * s.r0;
    }
}

// A random shape of the kind as a slot and as its reference: centres within 30 of the
// origin, sizes whole from 1 to 20, directions along one axis either way, a third of
// the boxes turned by a signed permutation and scaled by 1 or 2.
ZdCSGSlot ExactShape(std::mt19937& rng, std::int32_t kind, RefShape& ref) {
    auto whole = [&](int lo, int hi) { return float(lo + int(rng() % unsigned(hi - lo + 1))); };
    ref = RefShape{};
    ref.kind = kind;
    float c[3], d[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) c[k] = whole(-30, 30), ref.c[k] = c[k];
    const int axis = int(rng() % 3);
    d[axis] = rng() % 2 ? 1.0f : -1.0f;
    for (int k = 0; k < 3; ++k) ref.d[k] = d[k];
    ZdCSGSlot slot;
    switch (kind) {
        case kCSGSphere: {
            const float r = whole(1, 20);
            ref.r0 = r;
            slot.Set(Sphf(c[0], c[1], c[2], r));
            break;
        }
        case kCSGCapsule: {
            const float length = whole(0, 40), r = whole(1, 12);
            ref.length = length, ref.r0 = r;
            slot.Set(Capsulef{{c[0], c[1], c[2]}, {d[0], d[1], d[2]}, length, r});
            break;
        }
        case kCSGTaperedCapsule: {
            // Short, so that the squared distance times the squared length stays exact.
            const float length = whole(1, 8), r0 = whole(1, 12), r1 = whole(0, 12);
            ref.length = length, ref.r0 = r0, ref.r1 = r1;
            slot.Set(ZdCSGTaperedCapsule{{c[0], c[1], c[2]}, {d[0], d[1], d[2]}, length, r0, r1});
            break;
        }
        case kCSGBox: {
            ZdCSGBox b{};
            for (int k = 0; k < 3; ++k) b.c[k] = c[k], b.h[k] = whole(1, 20) / (rng() % 2 ? 1.0f : 2.0f), ref.h[k] = b.h[k];
            if (rng() % 3 == 0) {
                b.flags = 1;
                ref.rotated = true;
                ref.scale = rng() % 2 ? 1.0 : 2.0;
                int perm[3] = {0, 1, 2};
                std::shuffle(perm, perm + 3, rng);
                for (int i = 0; i < 3; ++i) {
                    const double v = (rng() % 2 ? 1.0 : -1.0) * ref.scale;
                    ref.axes[i][perm[i]] = v;
                    b.axes[3 * i + perm[i]] = float(v);
                }
            }
            slot.Set(b);
            break;
        }
        case kCSGHull6: {
            ZdCSGHull6 h{};
            for (int i = 0; i < 6; ++i) {
                const int a = int(rng() % 3);
                const float sign = rng() % 2 ? 1.0f : -1.0f, off = whole(-10, 30);
                h.planes[i][a] = sign;
                h.planes[i][3] = off - sign * c[a];
                ref.planes[i][a] = sign;
                ref.planes[i][3] = h.planes[i][3];
            }
            slot.Set(h);
            break;
        }
        default: {
            const float length = whole(0, 40), r = whole(1, 12);
            ref.length = length, ref.r0 = r;
            slot.Set(ZdCSGCylinder{{c[0], c[1], c[2]}, {d[0], d[1], d[2]}, length, r});
            break;
        }
    }
    return slot;
}

// Random three-level composites (top, middle and low pair, each with a primitive or
// another pair beside the chain, a few null references) of every operator and kind,
// against the double-precision reference and the pair test: points on and next to
// every shape's faces with fractional parts that truncate across them, random points,
// and saturated and non-finite coordinates.
TEST(CSGPrepared, AnswersAsPlainDoubleGeometryAtEdges) {
    std::mt19937 rng(2928);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float hostile[] = {nan, inf, -inf, 3e9f, -3e9f, 2147483520.0f, 2147483392.0f, -2147483648.0f, 1e38f};
    auto whole = [](float v) {
        if (std::isnan(v)) return 0.0;
        return std::clamp(std::trunc(double(v)), -2147483648.0, 2147483520.0);
    };
    struct RefOperand {
        std::int32_t kind = 0;  // a shape kind, kCSGPairRef or 0 (a null reference)
        int node = -1;
        RefShape shape;
    };
    struct RefPair {
        std::int32_t op = 0;
        RefOperand a, b;
    };
    long tested = 0, inside = 0, onFaces = 0;
    for (int scene = 0; scene < 300; ++scene) {
        std::vector<ZdCSGPair> pairs(3);
        std::vector<RefPair> refs(3);
        for (int i = 2; i >= 0; --i) {
            RefPair& r = refs[std::size_t(i)];
            r.op = std::int32_t(rng() % 5);
            const int chainSide = int(rng() % 2);
            RefOperand* ops[2] = {&r.a, &r.b};
            ZdCSGSlot* slots[2] = {&pairs[std::size_t(i)].a, &pairs[std::size_t(i)].b};
            for (int side = 0; side < 2; ++side) {
                RefOperand& o = *ops[side];
                const bool chain = i < 2 && side == chainSide;
                const bool beside = i == 0 && !chain && rng() % 5 == 0;  // the low pair again
                if (chain || beside) {
                    o.kind = kCSGPairRef;
                    o.node = chain ? i + 1 : 2;
                    slots[side]->Set(static_cast<const ZdCSGPair*>(&pairs[std::size_t(o.node)]));
                } else if (rng() % 25 == 0) {
                    o.kind = kCSGPairRef;  // null: never inside
                    slots[side]->Set(static_cast<const ZdCSGPair*>(nullptr));
                } else {
                    o.kind = std::int32_t(1 + rng() % 6);
                    *slots[side] = ExactShape(rng, o.kind, o.shape);
                }
            }
            pairs[std::size_t(i)].index = ZdCSGPair::Index(r.op, r.a.kind, r.b.kind);
        }
        auto refIn = [&](auto&& self, int node, const double x[3]) -> bool {
            const RefPair& r = refs[std::size_t(node)];
            auto in = [&](const RefOperand& o) {
                if (o.kind == kCSGPairRef) return o.node >= 0 && self(self, o.node, x);
                return RefInside(o.shape, x);
            };
            switch (r.op) {
                case kCSGUnion: return in(r.a) || in(r.b);
                case kCSGDifference: return in(r.a) && !in(r.b);
                case kCSGIntersection: return in(r.a) && in(r.b);
                case kCSGXor: return in(r.a) != in(r.b);
                default: return !in(r.a);
            }
        };
        const ZdCSGPrepared prepared(pairs[0]);
        ASSERT_TRUE(prepared.Copied());
        std::vector<std::array<float, 3>> points;
        // On and next to each shape's faces along each axis: centre +- extent, +-1,
        // with fractional parts either way.
        for (const RefPair& r : refs)
            for (const RefOperand* o : {&r.a, &r.b}) {
                if (o->kind == kCSGPairRef || o->kind == 0) continue;
                const RefShape& s = o->shape;
                for (int k = 0; k < 3; ++k) {
                    const double extent = s.kind == kCSGBox ? s.h[k] * s.scale : s.kind == kCSGHull6 ? 0 : s.r0;
                    for (double e : {extent, extent + 1, extent - 1, s.length, 0.0})
                        for (double sign : {1.0, -1.0})
                            for (float frac : {0.0f, 0.5f, -0.5f, 0.999f, -0.999f}) {
                                std::array<float, 3> pt = {float(s.c[0]), float(s.c[1]), float(s.c[2])};
                                pt[std::size_t(k)] = float(s.c[k] + sign * e) + frac;
                                points.push_back(pt);
                            }
                }
            }
        std::uniform_int_distribution<int> coord(-60, 60);
        std::uniform_real_distribution<float> frac(-1, 1);
        for (int q = 0; q < 200; ++q) {
            std::array<float, 3> pt = {float(coord(rng)), float(coord(rng)), float(coord(rng))};
            if (q % 2) pt[std::size_t(q % 3)] += frac(rng);
            points.push_back(pt);
        }
        for (int q = 0; q < 60; ++q) {
            std::array<float, 3> pt = points[rng() % points.size()];
            for (int k = 0; k < 3; ++k)
                if (k == q % 3 || rng() % 3 == 0) pt[std::size_t(k)] = (rng() % 2 ? 1.0f : -1.0f) * hostile[rng() % std::size(hostile)];
            points.push_back(pt);
        }
        for (const auto& pt : points) {
            const double x[3] = {whole(pt[0]), whole(pt[1]), whole(pt[2])};
            const bool want = refIn(refIn, 0, x);
            ASSERT_EQ(prepared.Contains(pt.data()), want)
                << "scene " << scene << " (" << pt[0] << ", " << pt[1] << ", " << pt[2] << ")";
            ASSERT_EQ(pairs[0].Contains(pt.data()), want)
                << "scene " << scene << " (" << pt[0] << ", " << pt[1] << ", " << pt[2] << ")";
            inside += want;
            ++tested;
        }
        // How many of the points lie exactly on a shape's surface (a distance equal to
        // the radius), where a rounding either way would have shown.
        for (const RefPair& r : refs)
            for (const RefOperand* o : {&r.a, &r.b})
                if (o->kind == kCSGSphere)
                    for (const auto& pt : points) {
                        const double x[3] = {whole(pt[0]), whole(pt[1]), whole(pt[2])};
                        onFaces += Dist2(x, o->shape.c) == o->shape.r0 * o->shape.r0;
                    }
    }
    EXPECT_GT(inside, tested / 20);
    EXPECT_LT(inside, tested - tested / 20);
    EXPECT_GT(onFaces, 1000);
}

TEST(CSGPrepared, FaultsGoToThePairTest) {
    legacy_test::LegacyLogCapture log;
    const Sphere<float> s = Sphf(0, 0, 0, 5);
    // A bad index under an operand that holds the point: the pair test never reaches it.
    ZdCSGPair bad = Pair(kCSGUnion, kCSGSphere, s, kCSGSphere, s);
    bad.index = ZdCSGPair::Index(5, 1, 1);
    const ZdCSGPair* badRef = &bad;
    const ZdCSGPair shielded = Pair(kCSGUnion, kCSGSphere, s, kCSGPairRef, badRef);
    ZdCSGPair loop;
    const ZdCSGPair* loopRef = &loop;
    loop = Pair(kCSGUnion, kCSGPairRef, loopRef, kCSGSphere, s);
    std::vector<ZdCSGPair> wide(12);
    wide.back() = Pair(kCSGXor, kCSGSphere, s, kCSGSphere, kFar);
    for (std::size_t i = 0; i + 1 < wide.size(); ++i) {
        const ZdCSGPair* next = &wide[i + 1];
        wide[i] = Pair(kCSGXor, kCSGPairRef, next, kCSGPairRef, next);
    }
    std::vector<ZdCSGPair> chain(kCSGPreparedDepth + 1);
    chain.back() = Pair(kCSGUnion, kCSGSphere, s, kCSGSphere, kFar);
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        const ZdCSGPair* next = &chain[i + 1];
        chain[i] = Pair(kCSGDifference, kCSGSphere, s, kCSGPairRef, next);
    }
    // (pair, copied)
    const std::pair<const ZdCSGPair*, bool> cases[] = {
        {&bad, false}, {&shielded, false}, {&loop, false}, {&wide[0], false}, {&wide[2], true},
        {&chain[0], false}, {&chain[1], true}};
    for (const auto& [pair, copied] : cases) {
        const ZdCSGPrepared prepared(*pair);
        EXPECT_EQ(prepared.Copied(), copied);
        // Uncopied, the pair test gets the point's whole coordinates: its answers for
        // fractional, saturated and non-finite coordinates stay its own.
        const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
        for (float x : {0.0f, 4.0f, 6.0f, 50.0f, 4.9f, 5.99f, -5.5f, nan, inf, -inf, 3e9f, 2147483520.0f, -3e9f})
            for (int k = 0; k < 3; ++k) {
                float pt[3] = {0, 0, 0};
                pt[k] = x;
                if (k == 2) pt[0] = 4.5f;
                EXPECT_EQ(prepared.Contains(pt), pair->Contains(pt)) << x << " " << k;
            }
    }
    EXPECT_TRUE(ZdCSGPrepared(shielded).Contains(std::array<float, 3>{0, 0, 0}.data()));
}

TEST(CSGPrepared, BoxesBoundWhatTheirPairsHold) {
    // ((sphere and box) minus capsule) or far sphere: the top box is the union of the
    // intersection's box and the far sphere's, each widened a little.
    ZdCSGBox box{};
    box.h[0] = box.h[1] = box.h[2] = 15;
    const ZdCSGPair low = Pair(kCSGIntersection, kCSGSphere, Sphf(0, 0, 0, 20), kCSGBox, box);
    const ZdCSGPair* lowRef = &low;
    const ZdCSGPair mid = Pair(kCSGDifference, kCSGPairRef, lowRef, kCSGCapsule, Caps(-30, 0, 0, 1, 0, 0, 60, 4));
    const ZdCSGPair* midRef = &mid;
    const ZdCSGPair top = Pair(kCSGUnion, kCSGPairRef, midRef, kCSGSphere, Sphf(60, 0, 0, 5));
    const ZdCSGPrepared prepared(top);
    ASSERT_TRUE(prepared.Copied());
    float lo[3], hi[3];
    prepared.Bounds(lo, hi);
    EXPECT_NEAR(lo[0], -15, 1.1);
    EXPECT_NEAR(hi[0], 65, 1.2);
    EXPECT_NEAR(lo[1], -15, 1.1);
    EXPECT_NEAR(hi[2], 15, 1.1);
    // A complement holds what lies outside: unbounded.
    const ZdCSGPrepared outside(Pair(kCSGComplement, kCSGSphere, Sphf(0, 0, 0, 1), kCSGSphere, kFar));
    outside.Bounds(lo, hi);
    EXPECT_TRUE(std::isinf(lo[0]) && std::isinf(hi[1]));
}

}  // namespace
