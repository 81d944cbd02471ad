// Moving primitives and hierarchies against collision hierarchies: bounds, leaves,
// skipped kinds and the hierarchy-pair split.
#include "kqPhys/KqCDHierarchy.h"

#include "CDTestSupport.h"
#include "kqPhys/KqCDPrim.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

namespace {

using namespace cd_test;
using E = _ZdvHierarchyElm;
using yq::Vec3f;

// Owns a tree for the length of a test.
struct Tree {
    E* root;
    explicit Tree(E* r) : root(r) {}
    ~Tree() { E::FreeTree(root); }
};

E* Leaf(const Sphere<float>& s, E* next = nullptr) { return E::Create(1, next, nullptr, &s); }
E* Leaf(const Sphere<int>& s, E* next = nullptr) { return E::Create(2, next, nullptr, &s); }
E* Leaf(const Capsulef& c, E* next = nullptr) { return E::Create(3, next, nullptr, &c); }
E* Leaf(const _ZdvFacef32& f, E* next = nullptr) { return E::Create(4, next, nullptr, &f); }
template <class P>
E* Node(std::uint32_t kind, const P& p, E* child, E* next = nullptr) {
    return E::Create(kind, next, child, &p);
}

TEST(CDHieWalk, KindZeroRootsHideTheirSubtree) {
    const Tree t(E::Create(0, nullptr, Leaf(Sphf(0, 0, 0, 5)), nullptr));
    ZdCDRec rec;
    EXPECT_EQ(ZdVolumeCDHieSphf(Sphf(0, 0, 0, 5), t.root, rec, 0), 0);
    EXPECT_EQ(ZdVolumeCDHieSegm(Ray(-10, 0, 0, 1, 0, 0, 100), t.root, rec, 0), 0);
    EXPECT_EQ(rec.contactCount, 0);
    // A kind above 4 (a face primitive) is skipped as well.
    const _ZdvFacef32 f = Square();
    const Tree odd(E::Create(7, nullptr, nullptr, &f));
    EXPECT_EQ(ZdVolumeCDHieSphf(Sphf(5, 5, 1, 5), odd.root, rec, 0), 0);
}

TEST(CDHieWalk, FaceBoundsAreNeverEnteredByACapsule) {
    // A face interior element over a touching sphere, and a touching sphere beside it.
    const Tree t(Node(4, Square(), Leaf(Sphf(5, 5, 1, 1)), Leaf(Sphf(5, 5, 1, 1))));
    ZdCDRec rec;
    EXPECT_EQ(ZdVolumeCDHieCaps(Caps(0, 5, 1, 1, 0, 0, 10, 1), t.root, rec, 0), 1) << "only the root chain's leaf";
    ZdCDRec r2;
    EXPECT_EQ(ZdVolumeCDHieSphf(Sphf(5, 5, 1, 1), t.root, r2, 0), 2) << "a sphere does enter the face bound";
}

TEST(CDHieWalk, IntegerBoundsIncludeTouching) {
    // The interior integer sphere is exactly 2 + 3 from the moving sphere's centre.
    const Tree t(Node(2, Sphi(5, 0, 0, 3), Leaf(Sphi(2, 0, 0, 1))));
    ZdCDRec ri;
    EXPECT_EQ(ZdVolumeCDHieSphi(Sphi(0, 0, 0, 2), t.root, ri, 0), 1);
    ZdCDRec rf;
    EXPECT_EQ(ZdVolumeCDHieSphf(Sphf(0, 0, 0, 2), t.root, rf, 0), 0) << "a float sphere needs more than touching";
    // Sphere-sphere leaf contact: d = 2, S = 3, depth 3 - 2.0001.
    EXPECT_NEAR(ri.contactDepth, 0.9999f, 1e-4f);
}

TEST(CDHieWalk, TouchingSphereLeavesStillCount) {
    // Centres 2 apart, radii 1 + 1, swell 0: d^2 = (r + R + swell)^2 exactly, so the leaf
    // takes part and the walk counts it. Its depth is 2 - (2 + 1e-4) = -1e-4: the pair
    // does not overlap, so the record files nothing (no count, no list entry, no
    // direction).
    struct Case {
        const char* name;
        int (*run)(ZdCDRec&);
    };
    const Case cases[] = {
        {"float spheres",
         [](ZdCDRec& rec) {
             const Tree t(Leaf(Sphf(2, 0, 0, 1)));
             return ZdVolumeCDHieSphf(Sphf(0, 0, 0, 1), t.root, rec, 0);
         }},
        {"integer spheres",
         [](ZdCDRec& rec) {
             const Tree t(Leaf(Sphi(2, 0, 0, 1)));
             return ZdVolumeCDHieSphi(Sphi(0, 0, 0, 1), t.root, rec, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZdCDRec rec;
        rec.EnableDirHistogram(true);
        EXPECT_EQ(c.run(rec), 1) << "a touching leaf is a contact of the walk";
        EXPECT_EQ(rec.contactCount, 0);
        EXPECT_EQ(rec.histogram.total, 0u);

        ZdCDRec listed;
        listed.listCapacity = 4;
        EXPECT_EQ(c.run(listed), 1);
        EXPECT_EQ(listed.listLength, 0);
    }
}

TEST(CDHieWalk, LeafOperationsPerPrimitive) {
    // Root bound around a float sphere, an integer sphere, a capsule and a face leaf.
    E* leaves = Leaf(Sphf(10, 0, 0, 2), Leaf(Sphi(20, 0, 0, 2), Leaf(Caps(30, -5, 0, 0, 1, 0, 10, 1),
                                                                     Leaf(Square()))));
    const Tree t(Node(1, Sphf(15, 0, 0, 40), leaves));
    struct Case {
        const char* name;
        int (*run)(const E*, ZdCDRec&);
        int hits;
    };
    const Case cases[] = {
        {"ray through the spheres and the capsule",
         [](const E* r, ZdCDRec& rec) { return ZdVolumeCDHieSegm(Ray(0, 0, 0.5f, 1, 0, 0, 100), r, rec, 0); }, 1},
        {"point in the integer sphere",
         [](const E* r, ZdCDRec& rec) { return ZdVolumeCDHiePoint(Vec3f(20.5f, 0, 0), r, rec, 0); }, 1},
        {"point on the capsule axis",
         [](const E* r, ZdCDRec& rec) { return ZdVolumeCDHiePoint(Vec3f(30.5f, 0, 0), r, rec, 0); }, 1},
        {"sphere touching the float sphere and the face",
         [](const E* r, ZdCDRec& rec) { return ZdVolumeCDHieSphf(Sphf(8, 2, 0.5f, 1), r, rec, 0); }, 2},
        {"box around the float sphere",
         [](const E* r, ZdCDRec& rec) {
             return ZdVolumeCDHieBox(ZdCDOBBm4{{10, 0, 0}, {1, 1, 1}, nullptr}, r, rec, 0);
         },
         1},
        {"face primitive under the float sphere",
         [](const E* r, ZdCDRec& rec) {
             _ZdvFacef32 f = Face({{0, -5}, {0, 5}, {15, 5}, {15, -5}});
             f.v[0][2] = f.v[1][2] = f.v[2][2] = f.v[3][2] = -1.5f;
             return ZdVolumeCDHieFace(f, r, rec, 0);
         },
         1},
    };
    for (const Case& c : cases) {
        ZdCDRec rec;
        EXPECT_EQ(c.run(t.root, rec), c.hits) << c.name;
    }
    // The first ray hit is the nearest sphere's, at 10 - sqrt(4 - 0.25).
    ZdCDRec rec;
    ZdVolumeCDHieSegm(Ray(0, 0, 0.5f, 1, 0, 0, 100), t.root, rec, 0);
    EXPECT_NEAR(rec.rayLimit, 10 - std::sqrt(3.75f), 1e-4f);
}

TEST(CDHieWalk, RayHitsLowerTheLimitAlongTheChain) {
    // Far leaf first: both are recorded, the nearer one last.
    const Tree farFirst(Leaf(Sphf(20, 0, 0, 1), Leaf(Sphf(10, 0, 0, 1))));
    ZdCDRec a;
    EXPECT_EQ(ZdVolumeCDHieSegm(Ray(0, 0, 0, 1, 0, 0, 100), farFirst.root, a, 0), 2);
    EXPECT_NEAR(a.rayLimit, 9, 1e-4f);
    // Near leaf first: the far one lies beyond the limit.
    const Tree nearFirst(Leaf(Sphf(10, 0, 0, 1), Leaf(Sphf(20, 0, 0, 1))));
    ZdCDRec b;
    EXPECT_EQ(ZdVolumeCDHieSegm(Ray(0, 0, 0, 1, 0, 0, 100), nearFirst.root, b, 0), 1);
    EXPECT_NEAR(b.rayLimit, 9, 1e-4f);
}

TEST(CDHieWalk, CapsuleAgainstCapsuleLeaves) {
    const Tree t(Leaf(Caps(5, -5, 1.5f, 0, 1, 0, 10, 1)));
    ZdCDRec rec;
    ASSERT_EQ(ZdVolumeCDHieCaps(Caps(0, 0, 0, 1, 0, 0, 10, 1), t.root, rec, 0), 1);
    EXPECT_NEAR(rec.contactDepth, 0.5f, 1e-4f);
    // Gated by the remaining swell, deep by the full one.
    ZdCDRec swollen(2, 0);
    swollen.remainingSwell = 0;
    const Tree apart(Leaf(Caps(5, -5, 2.5f, 0, 1, 0, 10, 1)));
    EXPECT_EQ(ZdVolumeCDHieCaps(Caps(0, 0, 0, 1, 0, 0, 10, 1), apart.root, swollen, 0), 0);
    swollen.remainingSwell = 1;
    ASSERT_EQ(ZdVolumeCDHieCaps(Caps(0, 0, 0, 1, 0, 0, 10, 1), apart.root, swollen, 0), 1);
    EXPECT_NEAR(swollen.contactDepth, 1 + 1 + 2 - 2.5f, 1e-4f);
}

TEST(CDHieHie, EqualRadiiOpenTheSecondHierarchy) {
    // b1 lies far outside its own root's bound but inside a's: only opening the second
    // hierarchy first pairs a with b1 and finds b1 against a1.
    const Tree a(Node(1, Sphf(0, 0, 0, 10), Leaf(Sphf(0, 0, 0, 1))));
    const Tree b(Node(1, Sphf(15, 0, 0, 10), Leaf(Sphf(0.5f, 0, 0, 1))));
    ZdCDRec rec;
    EXPECT_EQ(ZdVolumeCDHieHie(a.root, b.root, rec, 0), 1);
    // A larger first root is opened first instead: b's bound misses a1.
    const Tree big(Node(1, Sphf(0, 0, 0, 10.5f), Leaf(Sphf(0, 0, 0, 1))));
    ZdCDRec r2;
    EXPECT_EQ(ZdVolumeCDHieHie(big.root, b.root, r2, 0), 0);
}

TEST(CDHieHie, OneContactPerLeafPair) {
    // One leaf of A against two interior paths of B, each with a leaf over it.
    const Tree a(Leaf(Sphf(0, 0, 0, 2)));
    E* right = Node(1, Sphf(1, 0, 0, 2), Leaf(Sphf(1, 0, 0, 1)));
    E* left = Node(1, Sphf(-1, 0, 0, 2), Leaf(Sphf(-1, 0, 0, 1)), right);
    const Tree b(Node(1, Sphf(0, 0, 0, 5), left));
    ZdCDRec rec;
    rec.listCapacity = 8;
    EXPECT_EQ(ZdVolumeCDHieHie(a.root, b.root, rec, 0), 2);
    EXPECT_EQ(rec.listLength, 2);
    // Interior against interior on both sides reaches the same two pairs.
    const Tree a2(Node(1, Sphf(0, 0, 0, 3), Leaf(Sphf(0, 0, 0, 2))));
    ZdCDRec r2;
    EXPECT_EQ(ZdVolumeCDHieHie(a2.root, b.root, r2, 0), 2);
    // Pairs with a face bound are skipped.
    const Tree faces(Node(4, Square(), Leaf(Sphf(0, 0, 0, 2))));
    ZdCDRec r3;
    EXPECT_EQ(ZdVolumeCDHieHie(faces.root, b.root, r3, 0), 0);
}

TEST(CDHieWalk, BoxAgainstCapsuleLeavesReports) {
    legacy_test::LegacyLogCapture log;
    const Tree t(Node(3, Caps(0, 0, 0, 1, 0, 0, 10, 3), Leaf(Caps(0, 0, 0, 1, 0, 0, 10, 1))));
    ZdCDRec rec;
    EXPECT_EQ(ZdVolumeCDHieBox(ZdCDOBBm4{{5, 0, 0}, {1, 1, 1}, nullptr}, t.root, rec, 0), 0);
    EXPECT_EQ(log.Count("_ZdVolumeCDCapsBoxIsect not implemented yet!\n"), 1u) << "the bound held, the leaf reports";
}

}  // namespace
