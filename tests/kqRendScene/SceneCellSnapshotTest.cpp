// The pair walk's snapshot of the scene cells: over random scenes of every shape and
// insertion kind, its sphere queries give the octree queries' objects in their order,
// and a walk through it leaves every record field as the walk through the octree does.
#include "kqPhys/KqCDHierarchy.h"
#include "kqPhys/KqCDPrim.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacyScene/LegacyObjCD.h"
#include "kqRendScene/LegacyScene/LegacyPhysicsObjects.h"
#include "kqRendScene/LegacyScene/SceneCell.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/TCont.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr std::uint32_t Kinds(std::uint32_t simple, std::uint32_t complex) { return simple << 4 | complex << 6; }

std::vector<_ZdObj2_*> Listed(ObjChain* chain) {
    std::vector<_ZdObj2_*> out;
    while (chain) {
        out.push_back(chain->value);
        ObjChain* next = chain->next;
        TCont::Free(chain);
        chain = next;
    }
    return out;
}

template <class T>
bool SameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Every field a walk writes, bit for bit.
void ExpectSameRecord(const ZdCDRec& a, const ZdCDRec& b, const char* what) {
    EXPECT_EQ(a.contactCount, b.contactCount) << what;
    EXPECT_TRUE(SameBits(a.deepestDepth, b.deepestDepth)) << what;
    EXPECT_TRUE(SameBits(a.normalSum, b.normalSum)) << what;
    EXPECT_TRUE(SameBits(a.normal, b.normal)) << what;
    EXPECT_TRUE(SameBits(a.contactDepth, b.contactDepth)) << what;
    EXPECT_TRUE(SameBits(a.surfacePointA, b.surfacePointA)) << what;
    EXPECT_TRUE(SameBits(a.surfacePointB, b.surfacePointB)) << what;
    EXPECT_TRUE(SameBits(a.centreA, b.centreA)) << what;
    EXPECT_TRUE(SameBits(a.centreB, b.centreB)) << what;
    EXPECT_EQ(a.pairCopy[0], b.pairCopy[0]) << what;
    EXPECT_EQ(a.pairCopy[1], b.pairCopy[1]) << what;
    EXPECT_EQ(a.pair[0], b.pair[0]) << what;
    EXPECT_EQ(a.pair[1], b.pair[1]) << what;
    EXPECT_EQ(a.btReads, b.btReads) << what;
    EXPECT_EQ(a.histogram.enabled, b.histogram.enabled) << what;
    EXPECT_EQ(a.histogram.total, b.histogram.total) << what;
    EXPECT_EQ(std::memcmp(a.histogram.bins, b.histogram.bins, sizeof a.histogram.bins), 0) << what;
    ASSERT_EQ(a.listLength, b.listLength) << what;
    const ZdCDInfoNode* x = a.contacts;
    const ZdCDInfoNode* y = b.contacts;
    for (; x && y; x = x->next, y = y->next) {
        EXPECT_TRUE(SameBits(x->value.point, y->value.point)) << what;
        EXPECT_TRUE(SameBits(x->value.normal, y->value.normal)) << what;
        EXPECT_TRUE(SameBits(x->value.depth, y->value.depth)) << what;
        EXPECT_TRUE(SameBits(x->value.point2, y->value.point2)) << what;
        EXPECT_EQ(x->value.pair[0], y->value.pair[0]) << what;
        EXPECT_EQ(x->value.pair[1], y->value.pair[1]) << what;
    }
    EXPECT_EQ(x == nullptr, y == nullptr) << what;
}

// Whether two records differ in any field a walk writes (ExpectSameRecord's fields).
bool RecordsDiffer(const ZdCDRec& a, const ZdCDRec& b) {
    bool differ = a.contactCount != b.contactCount || !SameBits(a.deepestDepth, b.deepestDepth) ||
                  !SameBits(a.normalSum, b.normalSum) || !SameBits(a.normal, b.normal) ||
                  !SameBits(a.contactDepth, b.contactDepth) || !SameBits(a.surfacePointB, b.surfacePointB) ||
                  !SameBits(a.centreB, b.centreB) || a.pair[1] != b.pair[1] || a.histogram.total != b.histogram.total ||
                  std::memcmp(a.histogram.bins, b.histogram.bins, sizeof a.histogram.bins) != 0 ||
                  a.listLength != b.listLength;
    for (const ZdCDInfoNode *x = a.contacts, *y = b.contacts; x && y && !differ; x = x->next, y = y->next)
        differ = !SameBits(x->value.point, y->value.point) || !SameBits(x->value.depth, y->value.depth) ||
                 x->value.pair[1] != y->value.pair[1];
    return differ;
}

class Snapshot : public ::testing::Test {
protected:
    void SetUp() override {
        const std::int32_t corner[3] = {0, 0, 0};
        ASSERT_EQ(w->SetWorldCube(corner, 1 << 16, 6), 0);
        ASSERT_TRUE(pw->SetCollisionMatrix(1));
        ASSERT_EQ(pw->AddCDClass("none", 0), 0);
        classA = pw->AddCDClass("a", 0);
        classB = pw->AddCDClass("b", 1);
        pw->SetCollides(0, 0, true);
        pw->SetCollides(0, 1, false);
        pw->SetCollides(1, 1, true);
    }
    void TearDown() override { w->Destroy(true); }

    _KqCDVolumeStruc* Volume(_ZdObj2_* o) {
        const std::int32_t i = w->volumes.Add(true);
        auto* v = TCont::Alloc<_KqCDVolumeStruc>();
        *v = _KqCDVolumeStruc{};
        w->volumes[i] = v;
        o->wcVolume = i;
        return v;
    }

    // An object of a random shape: scene sphere, sphere set, capsule, box, any of them
    // with a hierarchy; linked by its position or by its sphere at random levels.
    _ZdObj2_* RandomObject(std::mt19937& rng, bool insert) {
        std::uniform_int_distribution<std::int32_t> pos(20000, 40000), level(6, 12), shape(0, 4), kind(0, 3);
        std::uniform_int_distribution<std::int32_t> small(20, 400), big(400, 6000), pct(0, 99);
        _ZdObj2_* o = AllocZdObj2(true);
        const std::int32_t i = w->objects.Add(true);
        w->objects[i] = o;
        o->SetOidx(i);
        o->InitJoint(*w, nullptr, false);
        const std::int32_t link = level(rng);
        const std::uint32_t insertion = std::uint32_t(pct(rng) < 15 ? 0 : pct(rng) < 10 ? 3 : 1);
        o->SetInsertion(insertion, std::uint32_t(link), std::uint32_t(link + (pct(rng) < 50 ? 0 : 1)));
        for (int k = 0; k < 3; ++k) o->position[k] = pos(rng);
        o->radius = pct(rng) < 5 ? big(rng) : small(rng);
        o->physicsIndex = pct(rng) < 80 ? classA : pct(rng) < 50 ? classB : 0;
        o->wcVolume = -1;
        const std::int32_t s = shape(rng);
        const std::uint32_t simple = s == 4 ? 0 : std::uint32_t(s);
        const bool hierarchy = s == 4 || pct(rng) < 15;
        o->flags = Kinds(simple, hierarchy ? 1 : 0) | (pct(rng) < 10 ? 0x8000u : 0u);
        if (simple != 0 || hierarchy) {
            _KqCDVolumeStruc* v = Volume(o);
            const float c[3] = {float(o->position[0]), float(o->position[1]), float(o->position[2])};
            const float r = float(o->radius);
            if (simple == 1) v->SetSphere({{o->position[0], o->position[1], o->position[2]}, o->radius * 3 / 4});
            if (simple == 2) {
                Capsulef cap;
                const float d[3] = {0.6f, 0.0f, 0.8f};
                for (int k = 0; k < 3; ++k) {
                    cap.start[k] = c[k] - d[k] * r * 0.5f;
                    cap.dir[k] = d[k];
                }
                cap.length = r;
                cap.radius = r * 0.4f;
                v->SetCapsule(cap);
            }
            if (simple == 3) {
                ZdCDOBBm4 b;
                for (int k = 0; k < 3; ++k) {
                    b.centre[k] = c[k];
                    b.halfExtents[k] = r * (0.3f + 0.1f * float(k));
                }
                v->SetOBox(b);
            }
            if (hierarchy) {
                Sphere<float> leaf{{c[0] + r * 0.2f, c[1], c[2]}, r * 0.6f};
                v->SetComplexVolume(1, _ZdvHierarchyElm::Create(1, nullptr, nullptr, &leaf));
            }
        }
        if (insert) SceneCell::InsertObject(*w, w->root, o, false);
        (void)kind;
        return o;
    }

    std::unique_ptr<LegacySceneWorld> w = std::make_unique<LegacySceneWorld>();
    std::unique_ptr<_KqPhysWorld> pw = std::make_unique<_KqPhysWorld>();
    std::int32_t classA = -1, classB = -1;
};

TEST_F(Snapshot, SphereQueriesGiveTheOctreesObjectsInItsOrder) {
    std::mt19937 rng(124);
    std::vector<_ZdObj2_*> objects;
    for (int i = 0; i < 2000; ++i) objects.push_back(RandomObject(rng, true));
    SceneCellSnapshot snap;
    ASSERT_TRUE(snap.Take(*w));
    EXPECT_GT(snap.CellCount(), 100u);
    std::uniform_int_distribution<std::int32_t> pos(18000, 42000), radius(0, 3000), pick(0, 1999);
    std::vector<_ZdObj2_*> got;
    std::size_t nonEmpty = 0, fast = 0;
    for (int q = 0; q < 600; ++q) {
        const std::int32_t c[3] = {pos(rng), pos(rng), pos(rng)};
        // Small radii take the path to one cell, larger ones the general walk.
        const std::int32_t r = q % 3 == 0 ? radius(rng) % 40 : radius(rng);
        _ZdObj2_* skip = q % 2 ? objects[std::size_t(pick(rng))] : nullptr;
        if (skip) skip->flags |= _ZdObj2_::kCollected;
        const std::vector<_ZdObj2_*> want = Listed(w->ObjectsNearIntSphere(c, r, true));
        if (skip) skip->flags &= ~_ZdObj2_::kCollected;
        ASSERT_TRUE(snap.NearIntSphere(c, r, skip, got));
        ASSERT_EQ(got, want) << "integer sphere " << q;
        nonEmpty += !want.empty();
        fast += r < 32;
        // Independent of the links: every object linked by its sphere whose sphere
        // overlaps the query's (by a margin for the cells' float test) is a candidate.
        for (_ZdObj2_* o : objects) {
            if (o == skip || o->InsertionKind() != 1) continue;
            double d2 = 0;
            for (int k = 0; k < 3; ++k) d2 += std::pow(double(o->position[k]) - c[k], 2);
            if (std::sqrt(d2) + 2.0 < double(o->radius) + r) {
                EXPECT_NE(std::find(got.begin(), got.end(), o), got.end()) << "query " << q << " misses an object";
            }
        }
        const float f[3] = {float(c[0]) + 0.37f, float(c[1]) - 0.61f, float(c[2]) + 0.5f};
        const float fr = float(r) * 1.013f;
        const std::vector<_ZdObj2_*> wantF = Listed(w->ObjectsNearSphere(f, fr, true));
        ASSERT_TRUE(snap.NearSphere(f, fr, nullptr, got));
        ASSERT_EQ(got, wantF) << "float sphere " << q;
    }
    EXPECT_GT(nonEmpty, 300u);
    EXPECT_GT(fast, 50u);
    // Hostile spheres: not finite, huge, negative.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float bad[][4] = {{nan, 30000, 30000, 100}, {30000, 30000, 30000, nan}, {inf, 0, 0, 10},
                            {30000, 30000, 30000, 1e30f}, {-1e30f, 1e30f, 0, 5}, {30000, 30000, 30000, -50}};
    for (const auto& b : bad) {
        const std::vector<_ZdObj2_*> want = Listed(w->ObjectsNearSphere(b, b[3], true));
        ASSERT_TRUE(snap.NearSphere(b, b[3], nullptr, got));
        EXPECT_EQ(got, want);
    }
    // (A radius near 2^31 wraps the octree's one-cell test and takes the path to the
    // centre's cell; the snapshot answers as the octree does.)
    const std::int32_t edges[][4] = {{INT32_MAX, INT32_MIN, 0, INT32_MAX}, {30000, 30000, 30000, INT32_MAX},
                                     {30000, 30000, 30000, 1 << 30}};
    for (const auto& edge : edges) {
        const std::vector<_ZdObj2_*> want = Listed(w->ObjectsNearIntSphere(edge, edge[3], true));
        ASSERT_TRUE(snap.NearIntSphere(edge, edge[3], nullptr, got));
        EXPECT_EQ(got, want);
    }
    // A sphere over the whole cube gives every object linked by its position or sphere
    // (kind 3 links only objects without a complex kind).
    for (_ZdObj2_* o : objects)
        if (o->InsertionKind() <= 1 || o->ComplexKind() == 0) {
            EXPECT_NE(std::find(got.begin(), got.end(), o), got.end());
        }
}

TEST_F(Snapshot, AWalkThroughItLeavesEveryRecordFieldAsTheOctreeWalk) {
    std::mt19937 rng(4124);
    std::vector<_ZdObj2_*> objects;
    for (int i = 0; i < 2000; ++i) objects.push_back(RandomObject(rng, true));
    // A few objects outside the tree (never linked) and unsimulated ones.
    for (int i = 0; i < 20; ++i) objects.push_back(RandomObject(rng, false));
    std::vector<KqPhysKineticProps> kinetic(10);
    for (std::size_t i = 0; i < kinetic.size(); ++i) {
        kinetic[i].simulated = false;
        objects[i * 97]->kinetic = &kinetic[i];
    }
    SceneCellSnapshot snap;
    ASSERT_TRUE(snap.Take(*w));
    std::uniform_int_distribution<std::int32_t> swell(0, 300);
    std::int64_t contacts = 0;
    int walked = 0;
    for (int round = 0; round < 2; ++round) {
        pw->stepper.params.cdOptionFlag = round == 0;
        // Every walk through the snapshot's copies first (nothing written since the take),
        // then each through the octree and through the snapshot again, which then reads
        // the records (the octree walk's marks moved the revision).
        ASSERT_TRUE(snap.Take(*w));
        std::vector<float> swells;
        std::vector<std::unique_ptr<ZdCDRec>> copied;
        for (std::size_t i = 0; i < objects.size(); i += 5) {
            swells.push_back(float(swell(rng)));
            copied.push_back(std::make_unique<ZdCDRec>(swells.back()));
            copied.back()->listCapacity = 8;
            ASSERT_TRUE(snap.CopiesTrusted());
            CDCollideObject(*w, *pw, objects[i], *copied.back(), snap);
        }
        for (std::size_t i = 0, n = 0; i < objects.size(); i += 5, ++n) {
            const float s = swells[n];
            ZdCDRec cells(s), flat(s);
            cells.listCapacity = flat.listCapacity = 8;
            CDCollideObject(*w, *pw, objects[i], cells);
            EXPECT_FALSE(snap.CopiesTrusted());
            CDCollideObject(*w, *pw, objects[i], flat, snap);
            ExpectSameRecord(cells, flat, "collider");
            ExpectSameRecord(cells, *copied[n], "collider through the copies");
            contacts += cells.contactCount;
            ++walked;
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(contacts, walked / 2) << "the scenes collide";
    for (_ZdObj2_* o : objects) EXPECT_EQ(o->flags & _ZdObj2_::kCollected, 0u);
    for (_ZdObj2_* o : objects) o->kinetic = nullptr;
}

// A dense cluster of scene spheres linked into many small cells each (the pair walk
// benchmark's kind of scene) under spheres large enough that whole subtrees lie inside
// them, so queries take kept subtrees whole; other objects marked collected meanwhile.
// Lists as the octree's, walks as the octree walk, and the deepest contact as plain
// double arithmetic over every pair gives it.
TEST_F(Snapshot, DenseClustersTakenWholeMatchTheOctreeAndAPlainReference) {
    std::mt19937 rng(3124);
    std::uniform_int_distribution<std::int32_t> off(-700, 700), radius(60, 200), pct(0, 99);
    const std::int32_t levels[] = {6, 7, 8, 8, 8, 9, 10};
    std::vector<_ZdObj2_*> objects;
    for (int i = 0; i < 400; ++i) {
        _ZdObj2_* o = AllocZdObj2(true);
        const std::int32_t at = w->objects.Add(true);
        w->objects[at] = o;
        o->SetOidx(at);
        o->InitJoint(*w, nullptr, false);
        const std::uint32_t level = std::uint32_t(levels[pct(rng) % 7]);
        o->SetInsertion(1, level, level);
        for (int k = 0; k < 3; ++k) o->position[k] = 30000 + off(rng);
        o->radius = radius(rng);
        o->physicsIndex = pct(rng) < 70 ? classA : classB;  // b does not collide with a
        o->wcVolume = -1;
        o->flags = 0;
        SceneCell::InsertObject(*w, w->root, o, false);
        objects.push_back(o);
    }
    SceneCellSnapshot snap;
    ASSERT_TRUE(snap.Take(*w));
    std::uniform_int_distribution<std::int32_t> big(800, 4000), pick(0, 399), swell(0, 100);
    std::vector<_ZdObj2_*> got;
    for (int q = 0; q < 80; ++q) {
        const std::int32_t c[3] = {30000 + off(rng), 30000 + off(rng), 30000 + off(rng)};
        const std::int32_t r = big(rng);
        _ZdObj2_* skip = objects[std::size_t(pick(rng))];
        std::vector<_ZdObj2_*> marked;
        for (int m = 0; m < 6; ++m) marked.push_back(objects[std::size_t(pick(rng))]);
        for (_ZdObj2_* o : marked) o->flags |= _ZdObj2_::kCollected;
        skip->flags |= _ZdObj2_::kCollected;
        const std::vector<_ZdObj2_*> want = Listed(w->ObjectsNearIntSphere(c, r, true));
        skip->flags &= ~_ZdObj2_::kCollected;
        for (_ZdObj2_* o : marked) o->flags |= _ZdObj2_::kCollected;  // the query cleared none of them
        ASSERT_TRUE(snap.NearIntSphere(c, r, skip, got));
        ASSERT_EQ(got, want) << "query " << q;
        for (_ZdObj2_* o : marked) {
            EXPECT_EQ(std::find(got.begin(), got.end(), o), got.end()) << "a collected object is listed";
            o->flags &= ~_ZdObj2_::kCollected;
        }
        const float f[3] = {float(c[0]) - 0.25f, float(c[1]) + 0.5f, float(c[2])};
        const std::vector<_ZdObj2_*> wantF = Listed(w->ObjectsNearSphere(f, float(r) + 0.3f, true));
        ASSERT_TRUE(snap.NearSphere(f, float(r) + 0.3f, nullptr, got));
        ASSERT_EQ(got, wantF) << "float query " << q;
    }
    int touching = 0;
    for (int round = 0; round < 40; ++round) {
        _ZdObj2_* collider = objects[std::size_t(pick(rng))];
        const float s = float(swell(rng));
        // Odd rounds walk through the snapshot's copies (taken again, nothing written
        // since), even rounds after the octree walk's marks (through the records).
        ZdCDRec cells(s), flat(s), cellsBare(s), flatBare(s);
        cells.listCapacity = flat.listCapacity = 8;
        if (round % 2 == 1) {
            ASSERT_TRUE(snap.Take(*w));
            ASSERT_TRUE(snap.CopiesTrusted());
            CDCollideObject(*w, *pw, collider, flat, snap);
            CDCollideObject(*w, *pw, collider, flatBare, snap);
        }
        CDCollideObject(*w, *pw, collider, cells);
        if (round % 2 == 0) CDCollideObject(*w, *pw, collider, flat, snap);
        ExpectSameRecord(cells, flat, "collider");
        if (HasFailure()) return;
        // The deepest contact over every pair the classes allow, in double precision.
        double deepest = -1;
        for (_ZdObj2_* o : objects) {
            if (o == collider) continue;
            if (collider->physicsIndex == classB ? o->physicsIndex != classB : o->physicsIndex != classA) continue;
            double d2 = 0;
            for (int k = 0; k < 3; ++k) d2 += std::pow(double(o->position[k]) - collider->position[k], 2);
            const double depth = double(s) + collider->radius + o->radius - std::sqrt(d2);
            if (depth >= 0) deepest = std::max(deepest, depth);
        }
        // Without a contact list the record keeps the deepest depth itself.
        CDCollideObject(*w, *pw, collider, cellsBare);
        if (round % 2 == 0) CDCollideObject(*w, *pw, collider, flatBare, snap);
        ExpectSameRecord(cellsBare, flatBare, "collider without a list");
        if (deepest < 0.05) continue;  // no clear contact: float rounding decides
        ++touching;
        EXPECT_GT(flatBare.contactCount, 0) << "round " << round;
        EXPECT_NEAR(double(flatBare.deepestDepth), deepest, 0.05) << "round " << round;
    }
    EXPECT_GT(touching, 20);
}

// Objects changed after the take and before the walk (moved or resized without new
// links, simulated or not, of another class, another declared kind, the histogram
// option, marked collected): a walk through the snapshot reads them as the octree walk
// does, which reads the objects themselves; swells below zero, zero and above.
TEST_F(Snapshot, ObjectsChangedAfterTheTakeWalkAsTheOctreeWalk) {
    std::mt19937 rng(5124);
    std::vector<_ZdObj2_*> objects;
    // A dense cluster of scene spheres (the sphere walk's case) among objects of every
    // shape around it.
    std::uniform_int_distribution<std::int32_t> off(-900, 900), radius(40, 250), level(6, 10);
    for (int i = 0; i < 500; ++i) {
        _ZdObj2_* o = RandomObject(rng, false);
        if (i % 5 != 0) {
            o->flags &= 0x8000u;  // a scene sphere, with or without the histogram
            o->wcVolume = -1;
            const std::uint32_t l = std::uint32_t(level(rng));
            o->SetInsertion(1, l, l);
            for (int k = 0; k < 3; ++k) o->position[k] = 30000 + off(rng);
            o->radius = radius(rng);
        }
        SceneCell::InsertObject(*w, w->root, o, false);
        objects.push_back(o);
    }
    std::vector<KqPhysKineticProps> kinetic(60);
    for (std::size_t i = 0; i < kinetic.size(); ++i) {
        kinetic[i].simulated = i % 2 == 0;
        objects[i * 8 + 1]->kinetic = &kinetic[i];
    }
    SceneCellSnapshot snap;
    ASSERT_TRUE(snap.Take(*w));
    std::uniform_int_distribution<std::int32_t> pct(0, 99), nudge(-300, 300), grow(-15, 300);
    std::vector<_ZdObj2_*> marked;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        _ZdObj2_* o = objects[i];
        const std::int32_t p = pct(rng);
        if (p < 10) {
            for (int k = 0; k < 3; ++k) o->position[k] += nudge(rng);
        } else if (p < 18) {
            o->radius = std::max(0, o->radius + grow(rng));
        } else if (p < 24) {
            o->physicsIndex = o->physicsIndex == classA ? classB : o->physicsIndex == classB ? 0 : classA;
        } else if (p < 30) {
            o->flags ^= 0x8000u;  // the histogram option
        } else if (p < 34 && o->SimpleKind() == 0 && o->ComplexKind() == 0) {
            o->flags |= Kinds(2, 0);  // declares a capsule it has no volume for
        } else if (p < 38) {
            o->flags |= _ZdObj2_::kCollected;
            marked.push_back(o);
        }
    }
    for (std::size_t i = 0; i < kinetic.size(); ++i)
        if (i % 3 == 0) kinetic[i].simulated = !kinetic[i].simulated;
    const float swells[] = {-40.0f, 0.0f, 60.0f, 250.0f};
    std::int64_t contacts = 0;
    int walked = 0;
    for (int round = 0; round < 2; ++round) {
        pw->stepper.params.cdOptionFlag = round == 0;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (objects[i]->flags & _ZdObj2_::kCollected) continue;
            const float s = swells[i % 4];
            ZdCDRec cells(s), flat(s);
            cells.listCapacity = flat.listCapacity = 8;
            CDCollideObject(*w, *pw, objects[i], cells);
            CDCollideObject(*w, *pw, objects[i], flat, snap);
            ExpectSameRecord(cells, flat, "collider");
            ZdCDRec cellsBare(s), flatBare(s);
            CDCollideObject(*w, *pw, objects[i], cellsBare);
            CDCollideObject(*w, *pw, objects[i], flatBare, snap);
            ExpectSameRecord(cellsBare, flatBare, "collider without a list");
            contacts += cells.contactCount;
            ++walked;
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(contacts, walked / 4) << "the scenes collide";
    for (_ZdObj2_* o : marked) {
        EXPECT_NE(o->flags & _ZdObj2_::kCollected, 0u) << "a walk cleared a mark it did not set";
        o->flags &= ~_ZdObj2_::kCollected;
    }
    for (_ZdObj2_* o : objects) o->kinetic = nullptr;
}

// The snapshot keeps copies of the fields the walk reads and trusts them while nothing
// was written since the take. One write after the take through each writer of those
// fields (every assignment form of flags, position, radius, class and kinetic pointer,
// the physics world's view of the kinetic pointer, the octree query's collected marks),
// each to the collider's deepest contact, so that it changes the walk's result: the walk
// through the snapshot then gives what the octree walk gives, not what it gave before.
TEST_F(Snapshot, AWriteThroughEveryWriterAfterTheTakeIsHonoured) {
    std::mt19937 rng(6124);
    std::uniform_int_distribution<std::int32_t> off(-700, 700);
    std::vector<_ZdObj2_*> objects;
    const auto add = [&](const std::int32_t p[3], std::int32_t r) {
        _ZdObj2_* o = AllocZdObj2(true);
        const std::int32_t at = w->objects.Add(true);
        w->objects[at] = o;
        o->SetOidx(at);
        o->InitJoint(*w, nullptr, false);
        o->SetInsertion(1, 8, 8);
        o->position.Set(p);
        o->radius = r;
        o->physicsIndex = classA;
        o->wcVolume = -1;
        o->flags = 0u;
        SceneCell::InsertObject(*w, w->root, o, false);
        objects.push_back(o);
        return o;
    };
    const std::int32_t centre[3] = {30000, 30000, 30000};
    _ZdObj2_* collider = add(centre, 1000);
    for (int i = 0; i < 200; ++i) {
        const std::int32_t p[3] = {centre[0] + off(rng), centre[1] + off(rng), centre[2] + off(rng)};
        add(p, 100);
    }
    // The deepest contact, a scene sphere near the centre.
    const std::int32_t near[3] = {centre[0] + 40, centre[1] - 30, centre[2] + 20};
    _ZdObj2_* target = add(near, 120);
    _ZdObj2_* other = objects[7];
    KqPhysKineticProps unsimulated{};
    unsimulated.simulated = false;
    LegacyPhysicsObjects physicsObjects(*w);
    struct Writer {
        const char* name;
        std::function<void()> write;
        std::function<void()> before = [] {};  // before the take
    };
    const Writer writers[] = {
        {"flags =", [&] { target->flags = _ZdObj2_::kCollected; }},
        {"flags = another object's", [&] {
             other->flags = 0x8000u;
             target->flags = other->flags;
         }},
        {"flags |=", [&] { target->flags |= 0x8000u; }},
        {"flags &=", [&] { target->flags &= ~0x8000u; }, [&] { target->flags = 0x8000u; }},
        {"flags ^=", [&] { target->flags ^= Kinds(2, 0); }},
        {"position[k] =", [&] { target->position[0] = centre[0] + 900; }},
        {"position[k] +=", [&] { target->position[1] += 600; }},
        {"position[k] -=", [&] { target->position[2] -= 700; }},
        {"position chained =", [&] { target->position[0] = target->position[1] = centre[1] + 20; }},
        {"position.Set", [&] {
             const std::int32_t p[3] = {centre[0], centre[1], centre[2] + 1};
             target->position.Set(p);
         }},
        {"radius =", [&] { target->radius = 10; }},
        {"radius +=", [&] { target->radius += 200; }},
        {"radius -=", [&] { target->radius -= 100; }},
        {"radius = another object's", [&] { target->radius = other->radius; }},
        {"physicsIndex =", [&] { target->physicsIndex = classB; }},
        {"kinetic =", [&] { target->kinetic = &unsimulated; }},
        {"kinetic through the physics view", [&] {
             KqPhysObjectCore v;
             ASSERT_TRUE(physicsObjects.FindCore(target->oidx, v));
             *v.kinetic = &unsimulated;
         }},
        {"the octree query's marks", [&] {
             const std::int32_t r = 200;
             ObjChain* listed = w->ObjectsNearIntSphere(near, r, false);
             ASSERT_NE(listed, nullptr);
             FreeObjChain(listed);
             ASSERT_NE(target->flags & _ZdObj2_::kCollected, 0u);
         }},
    };
    const auto restore = [&] {
        for (_ZdObj2_* o : objects) {
            o->flags = 0u;
            o->kinetic = nullptr;
        }
        target->position.Set(near);
        target->radius = 120;
        target->physicsIndex = classA;
        other->radius = 100;
    };
    const float swell = 20.0f;
    SceneCellSnapshot snap;
    for (const Writer& writer : writers) {
        restore();
        writer.before();
        ASSERT_TRUE(snap.Take(*w)) << writer.name;
        ASSERT_TRUE(snap.CopiesTrusted()) << writer.name;
        // Through the copies first, then the octree (whose walk moves the revision with
        // the marks it sets and clears), then a new take for the write.
        ZdCDRec before(swell), cellsBefore(swell);
        before.listCapacity = cellsBefore.listCapacity = 8;
        CDCollideObject(*w, *pw, collider, before, snap);
        CDCollideObject(*w, *pw, collider, cellsBefore);
        ExpectSameRecord(cellsBefore, before, writer.name);
        ASSERT_TRUE(snap.Take(*w)) << writer.name;
        ASSERT_TRUE(snap.CopiesTrusted()) << writer.name;
        writer.write();
        if (HasFatalFailure()) return;
        EXPECT_FALSE(snap.CopiesTrusted()) << writer.name;
        ZdCDRec flat(swell), cells(swell);
        flat.listCapacity = cells.listCapacity = 8;
        CDCollideObject(*w, *pw, collider, flat, snap);
        CDCollideObject(*w, *pw, collider, cells);
        ExpectSameRecord(cells, flat, writer.name);
        EXPECT_TRUE(RecordsDiffer(before, flat)) << writer.name << ": the write must change the walk's result";
    }
    restore();
}

TEST_F(Snapshot, ATakeAfterObjectsMoveFollowsTheirNewLinks) {
    std::mt19937 rng(24);
    std::vector<_ZdObj2_*> objects;
    for (int i = 0; i < 300; ++i) objects.push_back(RandomObject(rng, true));
    SceneCellSnapshot snap;
    std::uniform_int_distribution<std::int32_t> step(-3000, 3000);
    std::vector<_ZdObj2_*> got;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = round; i < objects.size(); i += 3) {
            _ZdObj2_* o = objects[i];
            const std::int32_t old[3] = {o->position[0], o->position[1], o->position[2]};
            SceneCell::RemoveObject(w->root, o, old, false);
            for (int k = 0; k < 3; ++k) o->position[k] += step(rng);
            SceneCell::InsertObject(*w, w->root, o, false);
        }
        ASSERT_TRUE(snap.Take(*w));
        for (_ZdObj2_* o : objects) {
            const std::int32_t r = o->radius + 200;
            o->flags |= _ZdObj2_::kCollected;
            const std::vector<_ZdObj2_*> want = Listed(w->ObjectsNearIntSphere(o->position, r, true));
            o->flags &= ~_ZdObj2_::kCollected;
            ASSERT_TRUE(snap.NearIntSphere(o->position, r, o, got));
            ASSERT_EQ(got, want) << "round " << round;
        }
    }
}

// Cells of 512 units with 1 to 8 of their 256-unit leaves holding an object each (so
// leaf blocks of every count, not only multiples of four), under spheres that touch
// them partly, exactly at a face, from far away with large radii, or not at all: the
// lists are the octree's, and every leaf the sphere clearly touches (plain double
// arithmetic) gives its object, every leaf it clearly misses gives none.
TEST_F(Snapshot, LeafBlocksOfEveryCountAnswerAsTheOctree) {
    std::mt19937 rng(6124);
    struct Placed {
        _ZdObj2_* o;
        std::int32_t lo[3];
    };
    std::vector<Placed> placed;
    for (int n = 1; n <= 8; ++n)
        for (int copy = 0; copy < 3; ++copy) {
            // A 512-unit cell per count and copy, apart from the others.
            const std::int32_t base[3] = {20480 + 1024 * n, 20480 + 1024 * copy, 20480 + 1024 * ((n + copy) % 4)};
            std::vector<int> children = {0, 1, 2, 3, 4, 5, 6, 7};
            std::shuffle(children.begin(), children.end(), rng);
            for (int j = 0; j < n; ++j) {
                const int child = children[std::size_t(j)];
                _ZdObj2_* o = AllocZdObj2(true);
                const std::int32_t at = w->objects.Add(true);
                w->objects[at] = o;
                o->SetOidx(at);
                o->InitJoint(*w, nullptr, false);
                o->SetInsertion(0, 8, 8);  // linked by its position into its 256-unit cell
                Placed p{o, {}};
                for (int k = 0; k < 3; ++k) {
                    p.lo[k] = base[k] + ((child >> k) & 1) * 256;
                    o->position[k] = p.lo[k] + 128;
                }
                o->radius = 10;
                o->physicsIndex = classA;
                o->wcVolume = -1;
                o->flags = 0;
                ASSERT_GE(SceneCell::InsertObject(*w, w->root, o, false), 0);
                placed.push_back(p);
            }
        }
    SceneCellSnapshot snap;
    ASSERT_TRUE(snap.Take(*w));
    std::uniform_int_distribution<std::int32_t> pos(20000, 30500), radius(40, 900), pick(0, int(placed.size()) - 1);
    std::uniform_int_distribution<std::int32_t> axis(0, 2), side(0, 1), gap(0, 3);
    std::vector<_ZdObj2_*> got;
    std::size_t listed = 0;
    for (int q = 0; q < 1500; ++q) {
        std::int32_t c[3] = {pos(rng), pos(rng), pos(rng)};
        std::int32_t r = radius(rng);
        if (q % 4 == 1) {
            // Exactly at (or a unit or two from) a face of a leaf: the test's tie.
            const Placed& p = placed[std::size_t(pick(rng))];
            const int k = axis(rng);
            for (int m = 0; m < 3; ++m) c[m] = p.lo[m] + 128;
            const std::int32_t d = 300 + 7 * (q % 50);
            c[k] = side(rng) ? p.lo[k] + 256 + d : p.lo[k] - d;
            r = d + gap(rng) - 1;
        } else if (q % 8 == 2) {
            // From the cube's corner, reaching into the cells partly.
            c[0] = c[1] = c[2] = 0;
            r = 34000 + (pos(rng) - 20000) * 2;
        } else if (q % 8 == 6) {
            // From far away along one axis, reaching into the cells partly.
            c[0] = 60000;
            r = std::abs(c[0] - pos(rng)) + radius(rng) / 4;
        }
        const std::vector<_ZdObj2_*> want = Listed(w->ObjectsNearIntSphere(c, r, true));
        ASSERT_TRUE(snap.NearIntSphere(c, r, nullptr, got));
        ASSERT_EQ(got, want) << "integer sphere " << q;
        const float f[3] = {float(c[0]) + 0.25f, float(c[1]), float(c[2]) - 0.5f};
        const std::vector<_ZdObj2_*> wantF = Listed(w->ObjectsNearSphere(f, float(r), true));
        ASSERT_TRUE(snap.NearSphere(f, float(r), nullptr, got));
        ASSERT_EQ(got, wantF) << "float sphere " << q;
        listed += got.size();
        for (const Placed& p : placed) {
            double d2 = 0;
            for (int k = 0; k < 3; ++k) {
                const double lo = p.lo[k], hi = p.lo[k] + 256.0, x = f[k];
                const double d = x < lo ? lo - x : x > hi ? x - hi : 0.0;
                d2 += d * d;
            }
            const bool in = std::find(got.begin(), got.end(), p.o) != got.end();
            if (std::sqrt(d2) < double(r) - 1.0) {
                EXPECT_TRUE(in) << "sphere " << q << " misses a touched leaf";
            }
            if (std::sqrt(d2) > double(r) + 1.0) {
                EXPECT_FALSE(in) << "sphere " << q << " lists a leaf it misses";
            }
        }
        if (HasFailure()) return;
    }
    EXPECT_GT(listed, 1500u);
}

// A query centred on an object's own sphere (as a walk's is) takes the cells whose every
// leaf that sphere touched at the take whole without testing them. Big spheres over a
// cluster of small ones, some moved or resized after they were linked (so their links
// no longer follow their spheres), one with another object's oidx: queries centred on
// them with their radius, a larger one, a smaller one, and a centre off by a unit or by
// a third of the radius on one axis give the octree's lists, and plain double arithmetic
// over every cell an object is linked to says which objects are clearly listed or not.
TEST_F(Snapshot, QueriesCentredOnAnObjectGiveTheOctreesObjects) {
    std::mt19937 rng(8124);
    std::uniform_int_distribution<std::int32_t> near(-2500, 2500), off(-1200, 1200), pct(0, 99);
    std::uniform_int_distribution<std::int32_t> bigRadius(500, 3000), smallRadius(20, 220), level(7, 9);
    const auto add = [&](std::int32_t spread, std::int32_t r) {
        _ZdObj2_* o = AllocZdObj2(true);
        const std::int32_t at = w->objects.Add(true);
        w->objects[at] = o;
        o->SetOidx(at);
        o->InitJoint(*w, nullptr, false);
        // The big ones in cells of 512 or more, so that their links stay in the thousands.
        const std::uint32_t l = std::uint32_t(std::max(level(rng), r >= 500 ? 9 : 0));
        o->SetInsertion(pct(rng) < 10 ? 0 : 1, l, l);
        for (int k = 0; k < 3; ++k) o->position[k] = 30000 + (spread > 1200 ? near(rng) : off(rng));
        o->radius = r;
        o->physicsIndex = classA;
        o->wcVolume = -1;
        o->flags = 0;
        EXPECT_GE(SceneCell::InsertObject(*w, w->root, o, false), 0);
        return o;
    };
    std::vector<_ZdObj2_*> big, all;
    for (int i = 0; i < 14; ++i) big.push_back(add(2500, bigRadius(rng)));
    for (int i = 0; i < 700; ++i) all.push_back(add(1200, smallRadius(rng)));
    all.insert(all.end(), big.begin(), big.end());
    // After linking: moved by up to half their radius or more, grown or shrunk.
    for (std::size_t i = 0; i < big.size(); i += 3)
        for (int k = 0; k < 3; ++k) big[i]->position[k] += (big[i]->radius * (k + 1)) / 4;
    for (std::size_t i = 1; i < big.size(); i += 4) big[i]->radius = big[i]->radius * 3 / 2;
    for (std::size_t i = 2; i < big.size(); i += 4) big[i]->radius = big[i]->radius / 2;
    big[5]->SetOidx(big[4]->oidx);
    // Every cell each object is linked to (by its place in `all`), by walking the octree.
    std::vector<std::pair<std::size_t, const SceneCell*>> linked;
    const std::function<void(const SceneCell*, int)> walk = [&](const SceneCell* c, int depth) {
        if (!c || depth > 40) return;
        for (const ObjChain* l = c->links; l; l = l->next)
            linked.emplace_back(std::size_t(std::find(all.begin(), all.end(), l->value) - all.begin()), c);
        if (c->HasChildren())
            for (const SceneCell* k : c->children) walk(k, depth + 1);
    };
    walk(w->root, 0);
    ASSERT_EQ(std::count_if(linked.begin(), linked.end(), [&](const auto& l) { return l.first == all.size(); }), 0);
    SceneCellSnapshot snap;
    ASSERT_TRUE(snap.Take(*w));
    std::vector<_ZdObj2_*> queried = big;
    for (int i = 0; i < 30; ++i) queried.push_back(all[std::size_t(pct(rng)) * 7]);
    std::uniform_int_distribution<std::int32_t> swell(1, 400);
    std::vector<_ZdObj2_*> got;
    std::size_t listed = 0, clearIn = 0, clearOut = 0;
    for (std::size_t q = 0; q < queried.size(); ++q) {
        _ZdObj2_* self = queried[q];
        const std::int32_t r0 = self->radius;
        const std::int32_t radii[] = {r0, r0 + swell(rng), std::max(0, r0 - 1), std::max(0, r0 - swell(rng)), r0, r0, r0, r0};
        for (int v = 0; v < 8; ++v) {
            std::int32_t c[3] = {self->position[0], self->position[1], self->position[2]};
            if (v == 4) c[q % 3] += q % 2 ? 1 : -1;
            if (v >= 5) c[v - 5] += (q % 2 ? 1 : -1) * (r0 / 3 + 1);
            const std::int32_t r = radii[v];
            self->flags |= _ZdObj2_::kCollected;
            const std::vector<_ZdObj2_*> want = Listed(w->ObjectsNearIntSphere(c, r, true));
            self->flags &= ~_ZdObj2_::kCollected;
            ASSERT_TRUE(snap.NearIntSphere(c, r, self, got));
            ASSERT_EQ(got, want) << "object " << q << " radius " << v;
            listed += got.size();
            // Apart from the code: the distance from the centre to each box an object
            // is linked to, in doubles; a cell lies in the query when its box does.
            std::vector<double> nearest(all.size(), 1e300);
            for (const auto& [i, cell] : linked) {
                double d2 = 0;
                for (int k = 0; k < 3; ++k) {
                    const double x = c[k], lo = cell->min[k], hi = cell->max[k];
                    const double d = x < lo ? lo - x : x > hi ? x - hi : 0.0;
                    d2 += d * d;
                }
                nearest[i] = std::min(nearest[i], std::sqrt(d2));
            }
            for (std::size_t i = 0; i < all.size(); ++i) {
                if (all[i] == self) continue;
                const bool in = std::find(got.begin(), got.end(), all[i]) != got.end();
                if (nearest[i] < double(r) - 1.0) {
                    ++clearIn;
                    EXPECT_TRUE(in) << "object " << q << " radius " << v << " misses a touched cell's object";
                }
                if (nearest[i] > double(r) + 1.0) {
                    ++clearOut;
                    EXPECT_FALSE(in) << "object " << q << " radius " << v << " lists an object of cells it misses";
                }
            }
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(listed, 10000u);
    EXPECT_GT(clearIn, 10000u);
    EXPECT_GT(clearOut, 10000u);
    // Walks of the big ones through the snapshot (their own spheres, with swell) as
    // through the octree.
    for (int round = 0; round < 2; ++round)
        for (_ZdObj2_* o : big) {
            ASSERT_TRUE(snap.Take(*w));
            const float s = round == 0 ? 0.0f : float(swell(rng));
            ZdCDRec flat(s), cells(s);
            flat.listCapacity = cells.listCapacity = 8;
            CDCollideObject(*w, *pw, o, flat, snap);
            CDCollideObject(*w, *pw, o, cells);
            ExpectSameRecord(cells, flat, "big collider");
            if (HasFailure()) return;
        }
}

// The take finds objects by their oidx, checked against the object: objects that share
// an oidx, carry one past the world's slots or a negative one, and objects removed,
// freed and replaced between takes (their slot and record taken again by new objects)
// are each one object of the snapshot, and the lists stay the octree's.
TEST_F(Snapshot, ObjectsWithSharedForeignOrReusedOidxAreEachOneObject) {
    std::mt19937 rng(7124);
    std::uniform_int_distribution<std::int32_t> off(-900, 900), pct(0, 99), pos(28000, 32000), radius(0, 2500);
    struct Live {
        _ZdObj2_* o;
        std::int32_t slot;
    };
    std::vector<Live> live;
    const auto add = [&] {
        _ZdObj2_* o = AllocZdObj2(true);
        const std::int32_t at = w->objects.Add(true);
        w->objects[at] = o;
        o->SetOidx(at);
        o->InitJoint(*w, nullptr, false);
        o->SetInsertion(1, 8, 8);
        for (int k = 0; k < 3; ++k) o->position[k] = 30000 + off(rng);
        o->radius = 60 + pct(rng) * 2;
        o->physicsIndex = classA;
        o->wcVolume = -1;
        o->flags = 0;
        EXPECT_GE(SceneCell::InsertObject(*w, w->root, o, false), 0);
        live.push_back({o, at});
    };
    for (int i = 0; i < 150; ++i) add();
    SceneCellSnapshot snap;
    std::vector<_ZdObj2_*> got;
    std::size_t relabelled = 0, reused = 0;
    for (int round = 0; round < 6; ++round) {
        if (round > 0) {
            // Every object its own oidx again, a quarter removed and freed, as many new.
            for (Live& l : live) l.o->SetOidx(l.slot);
            std::vector<_ZdObj2_*> freed;
            for (std::size_t i = 0; i < live.size();) {
                if (pct(rng) >= 25) {
                    ++i;
                    continue;
                }
                _ZdObj2_* o = live[i].o;
                ASSERT_GE(SceneCell::RemoveObject(w->root, o, o->position, false), 0);
                w->objects.Remove(live[i].slot);
                o->Free();
                freed.push_back(o);
                live[i] = live.back();
                live.pop_back();
            }
            const std::size_t removed = freed.size();
            for (std::size_t i = 0; i < removed + 5; ++i) add();
            for (std::size_t i = live.size() - removed - 5; i < live.size(); ++i)
                reused += std::find(freed.begin(), freed.end(), live[i].o) != freed.end();
        }
        // A fifth relabelled: another live object's oidx, a negative one, one past the
        // world's slots, the largest.
        for (Live& l : live) {
            const int p = pct(rng);
            if (p >= 20) continue;
            ++relabelled;
            if (p < 8) l.o->SetOidx(live[std::size_t(pct(rng)) % live.size()].slot);
            else if (p < 12) l.o->SetOidx(-1 - pct(rng));
            else if (p < 16) l.o->SetOidx(w->objects.End() + pct(rng));
            else l.o->SetOidx(INT32_MAX);
        }
        ASSERT_TRUE(snap.Take(*w));
        // Over the whole cube: every linked object once.
        const std::int32_t all[3] = {30000, 30000, 30000};
        const std::vector<_ZdObj2_*> want = Listed(w->ObjectsNearIntSphere(all, 40000, true));
        ASSERT_TRUE(snap.NearIntSphere(all, 40000, nullptr, got));
        ASSERT_EQ(got, want) << "round " << round;
        EXPECT_EQ(got.size(), live.size());
        EXPECT_EQ(snap.ObjectCount(), live.size());
        std::vector<_ZdObj2_*> sorted = got;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "round " << round;
        for (int q = 0; q < 80; ++q) {
            const std::int32_t c[3] = {pos(rng), pos(rng), pos(rng)};
            const std::int32_t r = radius(rng);
            const std::vector<_ZdObj2_*> near = Listed(w->ObjectsNearIntSphere(c, r, true));
            ASSERT_TRUE(snap.NearIntSphere(c, r, nullptr, got));
            ASSERT_EQ(got, near) << "round " << round << " sphere " << q;
        }
    }
    for (Live& l : live) l.o->SetOidx(l.slot);
    EXPECT_GT(relabelled, 100u);
    EXPECT_GT(reused, 10u) << "freed records taken again";
}

TEST_F(Snapshot, AnEmptyWorldGivesNothing) {
    SceneCellSnapshot snap;
    ASSERT_TRUE(snap.Take(*w));
    EXPECT_TRUE(snap.Empty());
    std::vector<_ZdObj2_*> got{nullptr};
    const std::int32_t c[3] = {100, 100, 100};
    ASSERT_TRUE(snap.NearIntSphere(c, 5000, nullptr, got));
    EXPECT_TRUE(got.empty());
    LegacySceneWorld none;
    ASSERT_TRUE(snap.Take(none));
    EXPECT_TRUE(snap.Empty());
}

}  // namespace
