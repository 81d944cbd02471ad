// Collision volumes: pooled primitives and their release, complex volumes, hierarchy
// boxes, transforms, searches, clones and frees.
#include "kqPhys/KqCDVolume.h"

#include "CDTestSupport.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace cd_test;
using E = _ZdvHierarchyElm;
using yq::Mat4f;

// Boxes are three minima followed by three maxima, so an index of 0 to 2 in a failure message is a
// lower bound and 3 to 5 an upper one. EXPECT rather than ASSERT lets one run report every wrong
// component.
void ExpectBox(const float box[6], std::array<float, 6> want, const std::string& what) {
    for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(box[k], want[k]) << what << " at " << k;
}

TEST(CDVolume, SimpleKindsComeFromTheirPoolsAndGoBack) {
    // The setters and pool getters are plain function pointers, so the lambdas in the table must
    // stay captureless.
    struct Case {
        const char* name;
        std::uint32_t kind;
        bool (*set)(_KqCDVolumeStruc&);
        TCont* (*pool)();
    };
    // Static because the 4x4 box setter takes its address without a capture, which a captureless
    // lambda may only do for an object with static storage.
    static yq::Mat4f m;
    const Case cases[] = {
        {"integer sphere", 1, [](_KqCDVolumeStruc& v) { return v.SetSphere(Sphi(1, 2, 3, 4)); },
         [] { return static_cast<TCont*>(GetTypeRecord<Sphere<int>>()); }},
        {"float sphere", 2, [](_KqCDVolumeStruc& v) { return v.SetSphereFloat(Sphf(1, 2, 3, 4)); },
         [] { return static_cast<TCont*>(GetTypeRecord<Sphere<float>>()); }},
        {"capsule", 3, [](_KqCDVolumeStruc& v) { return v.SetCapsule(Caps(0, 0, 0, 1, 0, 0, 5, 1)); },
         [] { return static_cast<TCont*>(GetTypeRecord<Capsulef>()); }},
        {"box by 3x3", 4, [](_KqCDVolumeStruc& v) { return v.SetOBox3(ZdCDOBBm3{{0, 0, 0}, {1, 1, 1}, nullptr}); },
         [] { return static_cast<TCont*>(GetTypeRecord<ZdCDOBBm3>()); }},
        {"box by 4x4", 5, [](_KqCDVolumeStruc& v) { return v.SetOBox(ZdCDOBBm4{{0, 0, 0}, {1, 1, 1}, &m}); },
         [] { return static_cast<TCont*>(GetTypeRecord<ZdCDOBBm4>()); }},
    };
    for (const Case& c : cases) {
        _KqCDVolumeStruc v;
        // The kind sits in the low bits of the same word. Setting and releasing must touch only
        // those, which is why the last check of the loop compares the whole word and not just the
        // kind.
        v.flags = 0xABC00000u;  // the owner's bits
        // Usage is compared with a baseline, not with zero, so records that are already in use
        // elsewhere in the process do not disturb the result.
        const std::uint32_t before = c.pool()->GetUsedCount();
        ASSERT_TRUE(c.set(v)) << c.name;
        EXPECT_EQ(v.SimpleType(), c.kind) << c.name;
        EXPECT_EQ(c.pool()->GetUsedCount(), before + 1) << c.name;
        // The second set on a filled volume must return the first record to its pool. Without that
        // the count would reach before + 2 and the single Release below would leave one record
        // behind.
        ASSERT_TRUE(c.set(v)) << c.name << ": replacing gives the old record back";
        EXPECT_EQ(c.pool()->GetUsedCount(), before + 1) << c.name;
        v.Release();
        EXPECT_EQ(c.pool()->GetUsedCount(), before) << c.name;
        EXPECT_EQ(v.simple, nullptr);
        EXPECT_EQ(v.flags, 0xABC00000u) << c.name;
    }
}

TEST(CDVolume, ForeignPrimitivesAndNullPointersOnlyClearTheKind) {
    // This sphere lives on the stack and belongs to no pool. Kind 7 marks such a borrowed pointer,
    // so releasing forgets the pointer and must never hand it to a pool.
    Sphere<float> mine = Sphf(0, 0, 0, 1);
    _KqCDVolumeStruc v;
    v.SetForeignSimple(&mine);
    EXPECT_EQ(v.SimpleType(), 7u);
    v.ReleaseSimpleVolume();
    EXPECT_EQ(v.simple, nullptr);
    EXPECT_EQ(v.SimpleType(), 0u);
    EXPECT_EQ(mine.radius, 1.0f);  // untouched: not the record's to free

    // A kind without a record (as a hostile or half-made record may hold).
    v.flags = 3u | (2u << 3);
    // Simple kind 3 and complex kind 2 are both set, giving 3 + 16 = 19, while both pointers are
    // still null. Release has to check the pointers before freeing and still bring the word to 0.
    v.Release();
    EXPECT_EQ(v.flags, 0u);
}

TEST(CDVolume, ComplexVolumesAndTheirRefusals) {
    legacy_test::LegacyLogCapture log;
    // Taken before any element exists, so the later comparison proves that both the element and
    // the sphere copied into it were returned.
    const auto use = PoolUse();
    const Sphere<float> s = Sphf(0, 0, 0, 1);
    _KqCDVolumeStruc v;
    // A nonzero starting word makes the refusal visible: had kind 3 been written or the word
    // cleared before the check, the 2 would not survive.
    v.flags = 2u;
    EXPECT_EQ(v.SetComplexVolume(3, nullptr), -1);
    EXPECT_EQ(v.flags, 2u) << "kind 3 changes nothing";
    EXPECT_EQ(log.Text(), "");

    // The volume takes ownership of the element. The test keeps no pointer to it and relies on
    // ReleaseComplexVolume to free the element together with its primitive.
    EXPECT_EQ(v.SetComplexVolume(1, E::Create(1, nullptr, nullptr, &s)), 0);
    EXPECT_EQ(v.ComplexKind(), 1u);
    ASSERT_NE(v.Hierarchy(), nullptr);
    v.ReleaseComplexVolume();
    EXPECT_EQ(v.ComplexKind(), 0u);
    EXPECT_EQ(PoolUse(), use);

    auto* seg = TCont::Alloc<_KqVSegm>();
    // Counted after the allocation, so the segment is already included and a correct Release
    // leaves segUse - 1.
    const std::uint32_t segUse = GetTypeRecord<_KqVSegm>()->GetUsedCount();
    EXPECT_EQ(v.SetComplexVolume(2, seg), 0);
    EXPECT_EQ(v.VoxelSegment(), seg);
    v.Release();
    EXPECT_EQ(GetTypeRecord<_KqVSegm>()->GetUsedCount(), segUse - 1);

    // A null pointer is stored and warned about, once per process.
    const std::string warning =
        "Warning: _KqCDVolumeStruc::SetComplexVolume: Provided pointer to complex volume is nullptr\n";
    // Null is accepted here, unlike an unknown kind: the call returns 0 and the kind is set. The
    // count of 1 below holds only if nothing earlier in the process has already triggered this
    // warning.
    EXPECT_EQ(v.SetComplexVolume(1, nullptr), 0);
    EXPECT_EQ(v.ComplexKind(), 1u);
    EXPECT_EQ(v.SetComplexVolume(2, nullptr), 0);
    EXPECT_EQ(log.Count(warning), 1u);
    EXPECT_EQ(log.TextInColour(TLogColor::LightYellow), warning);
}

// Hierarchy kinds are numbered differently from simple volume kinds: here 1 is the float sphere
// and 2 the integer one, while in the volume's flags 1 is integer and 2 is float. Example: centre
// (1, 2, 3) with radius 2 spans -1 to 3, 0 to 4 and 1 to 5. Kind 0 yields an inverted box, with
// minima above maxima, so a min/max merge with a real box gives just that box.
TEST(CDHierarchy, BoxesPerKind) {
    const _ZdvFacef32 sq = Square();
    const Sphere<float> sf = Sphf(1, 2, 3, 2);
    const Sphere<int> si = Sphi(-4, 0, 2, 3);
    const Capsulef cap = Caps(0, 0, 0, 1, 0, 0, 10, 1);
    struct Case {
        const char* name;
        std::uint32_t kind;
        const void* prim;
        std::array<float, 6> box;
    };
    const Case cases[] = {
        {"float sphere", 1, &sf, {-1, 0, 1, 3, 4, 5}},
        {"integer sphere", 2, &si, {-7, -3, -1, -1, 3, 5}},
        {"capsule: both end spheres", 3, &cap, {-1, -1, -1, 11, 1, 1}},
        {"face: its vertices", 4, &sq, {0, 0, 0, 10, 10, 0}},
        {"kind 0: empty", 0, nullptr, {1e36f, 1e36f, 1e36f, -1e36f, -1e36f, -1e36f}},
    };
    const auto use = PoolUse();
    for (const Case& c : cases) {
        E* e = E::Create(c.kind, nullptr, nullptr, c.prim);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e->Kind(), c.kind);
        EXPECT_EQ(e->flags & 0xFFE0u, 0u) << "bits 5-15 cleared";
        EXPECT_EQ(e->prim == nullptr, c.kind == 0) << c.name;
        float box[6];
        E::GetElmAABB(e, box);
        ExpectBox(box, c.box, c.name);
        // For a lone element the tree box must equal the element's own box, including the inverted
        // one of kind 0.
        E::GetTreeAABB(e, false, box);
        ExpectBox(box, c.box, c.name);
        E::FreeTree(e);
    }
    EXPECT_EQ(PoolUse(), use);
}

TEST(CDHierarchy, LeavesOnlyBoxIgnoresTheBounds) {
    const Sphere<float> big = Sphf(0, 0, 0, 100), leaf = Sphf(5, 0, 0, 1);
    // Create takes the kind, the next sibling, the first child and the primitive, in that order.
    // Here the small sphere is the child and the large one its bound.
    E* root = E::Create(1, nullptr, E::Create(1, nullptr, nullptr, &leaf), &big);
    float box[6];
    E::GetTreeAABB(root, true, box);
    ExpectBox(box, {4, -1, -1, 6, 1, 1}, "leaves only");
    E::GetTreeAABB(root, false, box);
    ExpectBox(box, {-100, -100, -100, 100, 100, 100}, "with the bound");
    E::FreeTree(root);
}

// Row-vector matrix: x' = -3y + 10, y' = 2x + 20, z' = z + 30; the largest row is 3 long.
Mat4f Skew() {
    // The first three rows are the images of the x, y and z axes, with lengths 2, 3 and 1, and the
    // fourth is the translation. Unequal lengths let the tests tell whether a size was scaled by
    // its own axis or by the largest row.
    return Mat4f(0, 2, 0, 0, -3, 0, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1);
}

TEST(CDHierarchy, TransformPerKind) {
    const Mat4f m = Skew();
    {
        const Sphere<float> s = Sphf(1, 1, 0, 2);
        E* from = E::Create(1, nullptr, nullptr, &s);
        // TransformTree reads one tree and writes into another of the same shape, so cloning is
        // the simplest way to get a matching destination.
        E* to = E::CloneTree(from);
        // The first three values are the bounding centre and the fourth its radius, which starts
        // at 0 and is only raised. The centre is where the sphere lands, (-3 + 10, 2 + 20, 30), so
        // the needed radius is just 2 * 3 = 6.
        float bs[4] = {7, 22, 30, 0};
        E::TransformTree(from, to, m, bs);
        const Sphere<float>& t = *to->Sphf();
        EXPECT_FLOAT_EQ(t.centre[0], 7);
        EXPECT_FLOAT_EQ(t.centre[1], 22);
        EXPECT_FLOAT_EQ(t.centre[2], 30);
        EXPECT_FLOAT_EQ(t.radius, 6);
        EXPECT_FLOAT_EQ(bs[3], 6) << "a leaf raises the bounding sphere";
        E::FreeTree(from);
        E::FreeTree(to);
    }
    {
        // Integer spheres truncate: 1.5 x + 0.7 with x = 1 is 2.2, the radius 4.5.
        const Sphere<int> s = Sphi(1, 0, 0, 3);
        Mat4f u = Mat4f::Identity();
        u(0, 0) = u(1, 1) = u(2, 2) = 1.5f;
        u(3, 0) = 0.7f;
        E* from = E::Create(2, nullptr, nullptr, &s);
        E* to = E::CloneTree(from);
        // A null bounding sphere is allowed and simply skips that result.
        E::TransformTree(from, to, u, nullptr);
        EXPECT_EQ(to->Sphi()->centre[0], 2);
        EXPECT_EQ(to->Sphi()->radius, 4);
        E::FreeTree(from);
        E::FreeTree(to);
    }
    {
        const Capsulef c = Caps(0, 0, 0, 1, 0, 0, 4, 1);
        E* from = E::Create(3, nullptr, nullptr, &c);
        E* to = E::CloneTree(from);
        // The bounding centre is the transformed start. The far end (4, 0, 0) maps to (10, 28,
        // 30), so the length follows the x row, 4 * 2 = 8, while the radius uses the largest row,
        // 1 * 3 = 3. Reaching past the far end needs 8 + 3 = 11.
        float bs[4] = {10, 20, 30, 0};
        E::TransformTree(from, to, m, bs);
        const Capsulef& t = *to->Caps();
        EXPECT_FLOAT_EQ(t.start[0], 10);
        EXPECT_FLOAT_EQ(t.start[1], 20);
        EXPECT_FLOAT_EQ(t.dir[1], 1);
        EXPECT_FLOAT_EQ(t.length, 8);
        EXPECT_FLOAT_EQ(t.radius, 3);
        EXPECT_FLOAT_EQ(bs[3], 11) << "covers the far end sphere";
        E::FreeTree(from);
        E::FreeTree(to);
    }
    {
        // The flags and the quad marker are not geometry and must come through unchanged, while
        // vertices, edges and normal are recomputed. Vertex (10, 10, 0) becomes (-30 + 10, 20 +
        // 20, 30).
        const _ZdvFacef32 f = Square(0xF1000000u);
        E* from = E::Create(4, nullptr, nullptr, &f);
        E* to = E::CloneTree(from);
        E::TransformTree(from, to, m, nullptr);
        const _ZdvFacef32& t = *to->Face();
        EXPECT_FLOAT_EQ(t.v[1][0], -20);  // (0, 10, 0)
        EXPECT_FLOAT_EQ(t.v[1][1], 20);
        EXPECT_FLOAT_EQ(t.v[2][0], -20);  // (10, 10, 0)
        EXPECT_FLOAT_EQ(t.v[2][1], 40);
        EXPECT_NEAR(t.e[0][0], -1, 1e-6f) << "edge (0,1,0) rotates to (-3,0,0), normalised";
        EXPECT_NEAR(t.e[1][1], 1, 1e-6f) << "edge (1,0,0) rotates to (0,2,0), normalised";
        EXPECT_NEAR(t.normal[2], 1, 1e-6f);
        EXPECT_EQ(t.flags, 0xF1000000u);
        EXPECT_EQ(t.quad, 1);
        E::FreeTree(from);
        E::FreeTree(to);
    }
}

// Converting an out-of-range or NaN float to int is undefined in C++, so the transform must clamp
// before the cast. With scale 1e30, x = 1 gives the largest int and y = -1 the smallest; NaN gives
// 0.
TEST(CDHierarchy, IntegerSpheresSaturateUnderHostileMatrices) {
    const Sphere<int> s = Sphi(1, -1, 0, 3);
    E* from = E::Create(2, nullptr, nullptr, &s);
    E* to = E::CloneTree(from);
    struct Case {
        const char* name;
        float scale;
        std::int32_t x, y, r;
    };
    const Case cases[] = {
        {"huge scale", 1e30f, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(),
         std::numeric_limits<std::int32_t>::max()},
        {"NaN", std::numeric_limits<float>::quiet_NaN(), 0, 0, 0},
        {"plain", 2, 2, -2, 6},
    };
    for (const Case& c : cases) {
        Mat4f m = Mat4f::Identity();
        m(0, 0) = m(1, 1) = m(2, 2) = c.scale;
        // The source is never written, so the cases do not build on one another although they
        // share one destination.
        E::TransformTree(from, to, m, nullptr);
        EXPECT_EQ(to->Sphi()->centre[0], c.x) << c.name;
        EXPECT_EQ(to->Sphi()->centre[1], c.y) << c.name;
        EXPECT_EQ(to->Sphi()->radius, c.r) << c.name;
    }
    E::FreeTree(from);
    E::FreeTree(to);
}

// An axis without length cannot be normalised, so the result is fixed at the x axis with length
// 1e-6 whatever the matrix. Even the identity does not keep the original (0, 1, 0).
// Capsulef::Scaled behaves differently: it keeps the direction and a length of 0.
TEST(CDHierarchy, ZeroLengthCapsuleKeepsAUnitAxis) {
    const Capsulef c = Caps(1, 2, 3, 0, 1, 0, 0, 2);
    E* from = E::Create(3, nullptr, nullptr, &c);
    E* to = E::CloneTree(from);
    for (const Mat4f& m : {Mat4f::Identity(), Skew(), Mat4f::Zero()}) {
        E::TransformTree(from, to, m, nullptr);
        EXPECT_FLOAT_EQ(to->Caps()->length, 1e-6f);
        EXPECT_FLOAT_EQ(to->Caps()->dir[0], 1);
        EXPECT_FLOAT_EQ(to->Caps()->dir[1], 0);
    }
    E::FreeTree(from);
    E::FreeTree(to);
}

// Root: float sphere (0,0,0) r 10 around two leaves, (20,0,0) and (5,0,0), radius 1.
struct SearchTree {
    E* root;
    E* far;
    E* near;
    SearchTree() {
        const Sphere<float> r = Sphf(0, 0, 0, 10), a = Sphf(20, 0, 0, 1), b = Sphf(5, 0, 0, 1);
        near = E::Create(1, nullptr, nullptr, &b);
        far = E::Create(1, near, nullptr, &a);
        root = E::Create(1, nullptr, far, &r);
    }
    // Freeing the root also frees far and near, so those two pointers must not be freed
    // separately.
    ~SearchTree() { E::FreeTree(root); }
};

TEST(CDHierarchy, FindTouchingElement) {
    SearchTree t;
    struct Case {
        Sphere<float> s;
        bool leavesOnly;
        const E* want;
    };
    // Spheres touch when the centre distance is strictly below the sum of radii. At x = 25 with
    // radius 4.5 the root misses (25 against 14.5) but far is hit (5 against 5.5); with radius 4
    // it is 5 against 5, a miss.
    const Case cases[] = {
        {Sphf(5, 0, 0, 1), false, t.root},   // the interior element touches first
        {Sphf(5, 0, 0, 1), true, t.near},    // the first touching leaf
        {Sphf(25, 0, 0, 4.5f), false, t.far},  // the root misses, yet its subtree is searched
        {Sphf(25, 0, 0, 4), true, nullptr},    // exactly touching is not touching
        {Sphf(-50, 0, 0, 1), false, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(E::FindTouchingElm(c.s, t.root, c.leavesOnly, 0), c.want) << c.s.centre[0] << " " << c.leavesOnly;
}

// The boundary rule depends on the kind: spheres at exactly the summed radii do not touch,
// capsules and faces do. Faces are also one-sided, so a centre 0.5 behind the plane misses despite
// a radius of 1.
TEST(CDHierarchy, TouchesSphereAtTheBoundaries) {
    const Sphere<float> sf = Sphf(0, 0, 0, 2);
    const Sphere<int> si = Sphi(0, 0, 0, 2);
    // The fractional radius exposes the truncation: untruncated, the end case at x = -3.5 would
    // lie within 1 + 2.7 = 3.7 and touch, but with R = 3 it does not.
    const Capsulef cap = Caps(0, 0, 0, 1, 0, 0, 10, 2.7f);
    const _ZdvFacef32 sq = Square();
    E* esf = E::Create(1, nullptr, nullptr, &sf);
    E* esi = E::Create(2, nullptr, nullptr, &si);
    E* ecap = E::Create(3, nullptr, nullptr, &cap);
    E* eface = E::Create(4, nullptr, nullptr, &sq);
    E* enone = E::Create(0, nullptr, nullptr, nullptr);
    struct Case {
        const char* name;
        const E* e;
        Sphere<float> s;
        float margin;
        bool touches;
    };
    const Case cases[] = {
        {"spheres exactly apart", esf, Sphf(5, 0, 0, 3), 0, false},
        {"spheres with a margin", esf, Sphf(5, 0, 0, 3), 0.1f, true},
        {"integer sphere exactly apart", esi, Sphf(5, 0, 0, 3), 0, false},
        {"integer sphere overlapping", esi, Sphf(4.9f, 0, 0, 3), 0, true},
        // Capsule: margin 0.9 and radius 2.7 truncate to 0 and 2, so R = 3.
        {"capsule side beyond R", ecap, Sphf(5, 4, 0, 1), 0.9f, false},
        {"capsule side exactly R", ecap, Sphf(5, 3, 0, 1), 0.9f, true},
        {"capsule end exactly R", ecap, Sphf(-3, 0, 0, 1), 0, true},
        {"capsule end beyond R", ecap, Sphf(-3.5f, 0, 0, 1), 0, false},
        {"face in front", eface, Sphf(5, 5, 1, 1), 0, true},
        {"face from behind", eface, Sphf(5, 5, -0.5f, 1), 0, false},
        {"kind 0", enone, Sphf(0, 0, 0, 100), 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(E::TouchesSphere(c.s, c.e, c.margin), c.touches) << c.name;
    for (E* e : {esf, esi, ecap, eface, enone}) E::FreeTree(e);
}

// A float-sphere root over a face, a face and an integer sphere: 8 pool takes.
E* MixedTree() {
    const Sphere<float> r = Sphf(0, 0, 0, 50);
    const Sphere<int> s = Sphi(1, 2, 3, 4);
    const _ZdvFacef32 f = Square();
    E* c = E::Create(2, nullptr, nullptr, &s);
    c = E::Create(4, c, nullptr, &f);
    c = E::Create(4, c, nullptr, &f);
    return E::Create(1, nullptr, c, &r);
}

TEST(CDHierarchy, CloneRunningOutGivesEverythingBack) {
    E* tree = MixedTree();
    const auto use = PoolUse();
    // Allowing 0 to 7 takes makes the clone fail once at each of its allocations, elements and
    // primitives alike. A failed clone must return null and give back whatever it had already
    // taken, leaving only the source tree in use.
    for (int takes = 0; takes < 8; ++takes) {
        SetCDPoolTakesLeft(takes);
        EXPECT_EQ(E::CloneTree(tree), nullptr) << takes;
        // -1 lifts the limit. It has to be restored before the test goes on, or later allocations
        // would keep failing.
        SetCDPoolTakesLeft(-1);
        EXPECT_EQ(PoolUse(), use) << "after a failure at take " << takes;
    }
    SetCDPoolTakesLeft(0);
    EXPECT_EQ(E::Create(1, nullptr, nullptr, nullptr), nullptr);
    SetCDPoolTakesLeft(1);
    EXPECT_EQ(E::Create(1, nullptr, nullptr, nullptr), nullptr) << "the element goes back when its primitive fails";
    SetCDPoolTakesLeft(-1);
    EXPECT_EQ(PoolUse(), use);

    E* copy = E::CloneTree(tree);
    ASSERT_NE(copy, nullptr);
    const auto grown = PoolUse();
    // Slot 0 counts elements, slots 1 and 2 the two sphere pools and slot 4 the faces, matching
    // the four elements, one sphere of each type and two faces of the tree.
    EXPECT_EQ(grown[0], use[0] + 4);
    EXPECT_EQ(grown[1], use[1] + 1);
    EXPECT_EQ(grown[2], use[2] + 1);
    EXPECT_EQ(grown[4], use[4] + 2);
    EXPECT_NE(copy->child->prim, tree->child->prim) << "deep copy";
    // Sibling order must survive cloning: the integer sphere is the third child in the source and
    // has to be the third in the copy.
    EXPECT_EQ(copy->child->next->next->Sphi()->radius, 4);
    E::FreeTree(copy);
    E::FreeTree(tree);
}

TEST(CDHierarchy, DeepTreesAreBoundedAndFreedWhole) {
    const auto use = PoolUse();
    const Sphere<float> leaf = Sphf(0, 0, 0, 1);
    // A chain of kind-0 elements 10000 deep with one leaf at the bottom.
    E* deep = E::Create(1, nullptr, nullptr, &leaf);
    for (int i = 0; i < 10000; ++i) deep = E::Create(0, nullptr, deep, nullptr);
    float box[6];
    E::GetTreeAABB(deep, true, box);
    EXPECT_EQ(box[0], 1e36f) << "the leaf lies below the walk's depth limit";
    EXPECT_EQ(E::FindTouchingElm(leaf, deep, true, 0), nullptr);
    // Cloning refuses a tree beyond the depth limit outright instead of returning a shortened
    // copy.
    EXPECT_EQ(E::CloneTree(deep), nullptr);
    // Unlike the walks above, freeing must not stop at the depth limit, otherwise the elements
    // below it would never return to their pools.
    E::FreeTree(deep);
    EXPECT_EQ(PoolUse(), use);

    // Within the limit everything is seen.
    E* shallow = E::Create(1, nullptr, nullptr, &leaf);
    // One leaf plus kMaxHierarchyDepth - 1 wrappers gives exactly kMaxHierarchyDepth levels, the
    // deepest tree the walks must still cover. An off-by-one in the limit shows up here as an
    // empty box or a null clone.
    for (int i = 0; i < kMaxHierarchyDepth - 1; ++i) shallow = E::Create(0, nullptr, shallow, nullptr);
    E::GetTreeAABB(shallow, true, box);
    EXPECT_EQ(box[0], -1.0f);
    E* copy = E::CloneTree(shallow);
    EXPECT_NE(copy, nullptr);
    E::FreeTree(copy);
    E::FreeTree(shallow);
    EXPECT_EQ(PoolUse(), use);
}

TEST(CDCapsule, ScaledAboutTheFrameOrigin) {
    // Start and radius are multiplied by the signed factor, while length stays non-negative and
    // the sign moves into the direction. With k = -1, direction (0, 1, 0) becomes (0, -1, 0),
    // length stays 2 and radius 1 becomes -1.
    const struct {
        Capsulef cap;
        float k;
        float start[3], dir[3], length, radius;
    } cases[] = {
        {{{1, 0, 0}, {1, 0, 0}, 2, 0.5f}, 2, {2, 0, 0}, {1, 0, 0}, 4, 1.0f},
        {{{0, 3, 0}, {0, 0, 1}, 1, 1}, 0.5f, {0, 1.5f, 0}, {0, 0, 1}, 0.5f, 0.5f},
        {{{1, 1, 1}, {0, 1, 0}, 2, 1}, -1, {-1, -1, -1}, {0, -1, 0}, 2, -1},  // mirrored
        // No length left: the direction is kept.
        {{{1, 0, 0}, {0, 1, 0}, 0, 1}, 3, {3, 0, 0}, {0, 1, 0}, 0, 3},
        {{{1, 0, 0}, {0, 1, 0}, 5, 1}, 0, {0, 0, 0}, {0, 1, 0}, 0, 0},
    };
    for (const auto& c : cases) {
        Capsulef out;
        Capsulef::Scaled(out, c.cap, c.k);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(out.start[i], c.start[i]) << c.k;
            EXPECT_FLOAT_EQ(out.dir[i], c.dir[i]) << c.k;
        }
        EXPECT_FLOAT_EQ(out.length, c.length);
        EXPECT_FLOAT_EQ(out.radius, c.radius);
    }
    // In place.
    Capsulef cap{{1, 0, 0}, {1, 0, 0}, 2, 0.5f};
    // Source and destination may be the same object, so Scaled must not read a field after
    // overwriting it with a scaled value.
    Capsulef::Scaled(cap, cap, 2);
    EXPECT_FLOAT_EQ(cap.length, 4);
    EXPECT_FLOAT_EQ(cap.start[0], 2);
}

}  // namespace
