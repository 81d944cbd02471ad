// The legacy scene world: tables, collection slots and teardown; joints, mesh objects
// and objects with their volumes; the scene-cell octree and its queries.
#include "kq_t/Bitmap.h"
#include "kqRendScene/LegacyScene/LegacyPools.h"
#include "kqPhys/KqCDPrim.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

using yq::Mat4f;
using yq::Vec3f;
using legacy_test::LegacyLogCapture;

// Points are row vectors here, so the offset goes in row 3 and is added as a point passes through:
// Translation(1, 0, 0) takes (1, 1, 1) to (2, 1, 1).
Mat4f Translation(float x, float y, float z) {
    Mat4f m = Mat4f::Identity();
    m(3, 0) = x;
    m(3, 1) = y;
    m(3, 2) = z;
    return m;
}

// GoogleTest builds a new fixture for each test, so each starts with its own world. The type pools
// reached through GetTypeRecord and TCont outlive that world, which is why the tests compare pool
// counts with a baseline taken beforehand instead of with zero.
class Legacy : public ::testing::Test {
protected:
    // The argument true also releases the collection slots, which Destroy(false) keeps. The call
    // goes through w, so a test that resets the world must put a new one in place before it ends.
    void TearDown() override { w->Destroy(true); }
    // A fresh object in the world's table.
    _ZdObj2_* NewObject(std::uint32_t kind, const std::int32_t pos[3], std::int32_t radius, std::uint32_t l1 = 0,
                        std::uint32_t l2 = 0) {
        _ZdObj2_* o = AllocZdObj2(true);
        EXPECT_NE(o, nullptr);
        const std::int32_t i = w->objects.Add(true);
        w->objects[i] = o;
        // The object carries its own table index; the scene collision query later uses that index
        // to leave an object out.
        o->SetOidx(i);
        EXPECT_EQ(o->InitJoint(*w, nullptr, false), 0);
        // l1 is the level links are made at and l2 the level cells are split down to. A cell of
        // level n has an edge of 2^n units, so a smaller number means a deeper cell: level 10 is
        // 1024 wide, level 6 is 64.
        o->SetInsertion(kind, l1, l2);
        // The position is stored directly, not through SetPosition, so the joint stays as
        // InitJoint left it. Tests that need joint and position to agree pass a matrix to
        // InitJoint or call SetTransform or SetPosition.
        for (int k = 0; k < 3; ++k) o->position[k] = pos[k];
        o->radius = radius;
        return o;
    }
    // Returns the slot index, not the record, because objects refer to their volumes by index. The
    // record starts with neither a simple nor a complex volume, and the caller gives it one
    // through the Set methods. From here on the world's table owns it.
    std::int32_t NewVolume() {
        const std::int32_t i = w->volumes.Add(true);
        auto* v = TCont::Alloc<_KqCDVolumeStruc>();
        v->flags = 0;
        v->simple = nullptr;
        v->complex = nullptr;
        w->volumes[i] = v;
        return i;
    }
    // Every cell of the tree, each before its children. A level has 5 bits, so a sound
    // tree is at most 32 cells deep; a deeper one fails the test instead of looping.
    template <class F>
    static void ForEachCell(const SceneCell* c, const F& f, int depth = 0) {
        if (!c) return;
        if (depth > 32) {
            ADD_FAILURE() << "a cell deeper than the levels allow";
            return;
        }
        f(c);
        if (c->HasChildren())
            for (const SceneCell* k : c->children) ForEachCell(k, f, depth + 1);
    }
    // Counts links, not cells, so an object chained twice in one cell counts twice. The walk along
    // a chain stops after 2^20 links, which lets a chain that loops end in a wrong count instead
    // of a hang.
    static int CountLinks(const SceneCell* root, const _ZdObj2_* o) {
        int n = 0;
        ForEachCell(root, [&](const SceneCell* c) {
            int chained = 0;
            for (const ObjChain* l = c->links; l && chained < (1 << 20); l = l->next, ++chained) n += l->value == o;
        });
        return n;
    }
    std::unique_ptr<LegacySceneWorld> w = std::make_unique<LegacySceneWorld>();
};

// --- tables, collections, teardown -------------------------------------------------

TEST_F(Legacy, SlotTablesGrowBy512AndReuseTheLastFreed) {
    SlotArray<_ZdObj2_*> t;
    // Indices 0 to 512 are 513 entries, one more than the first step of 512 holds, so the last Add
    // forces the second step and the capacity becomes 1024.
    for (int i = 0; i < 513; ++i) ASSERT_EQ(t.Add(true), i);
    EXPECT_EQ(t.Capacity(), 1024u);
    // One bit for each slot in 32-bit words: 1024 / 32 = 32.
    EXPECT_EQ(t.MaskWordCount(), 32u);
    t.Remove(5);
    // The freed slot 5 comes back before the untouched slot 513 is used.
    EXPECT_EQ(t.Add(true), 5);
}

// Replaces file loading and storage creation, so the slot rules can be tested without a file on
// disk. The path "missing" plays the load that fails; other paths give an empty manager.
struct CountingFactory : LegacySceneWorld::CollectionFactory {
    int made = 0;
    std::unique_ptr<LayerManager> FromFile(const std::string& path, std::uint64_t) override {
        if (path == "missing") return nullptr;
        ++made;
        return std::make_unique<LayerManager>();
    }
    std::unique_ptr<LayerManager> InMemory(std::int32_t) override {
        ++made;
        return std::make_unique<LayerManager>();
    }
};

// Follows slot 1 through a load, a failed load and a replacement, then compares the two kinds of
// Destroy. The stub factory stays in place until the last step, which uses the base factory.
TEST_F(Legacy, CollectionSlotsAreReplacedKeptAndReleased) {
    w->collectionFactory = std::make_unique<CountingFactory>();
    ASSERT_TRUE(w->SetCollectionFromFile(1, "a.yqdb", 1 << 20));
    LayerManager* first = w->collections[1].get();
    EXPECT_FALSE(w->SetCollectionFromFile(1, "missing", 1 << 20));
    EXPECT_EQ(w->collections[1].get(), first) << "a failed load keeps the manager";
    // Slot 4 is refused and slot 3 is accepted below, so the valid slots end at 3.
    EXPECT_FALSE(w->SetCollectionInMemory(4, 13)) << "slot out of range";
    ASSERT_TRUE(w->SetCollectionInMemory(1, 13));
    EXPECT_NE(w->collections[1].get(), first);
    ASSERT_TRUE(w->SetCollectionInMemory(3, 13));
    // With false the collections outlive the teardown of the scene; the second call with true
    // empties the slots.
    w->Destroy(false);
    EXPECT_NE(w->collections[1], nullptr);
    EXPECT_NE(w->collections[3], nullptr);
    w->Destroy(true);
    for (const auto& c : w->collections) EXPECT_EQ(c, nullptr);
    // A real in-memory manager of the memory storage version.
    w->collectionFactory = std::make_unique<LegacySceneWorld::CollectionFactory>();
    EXPECT_TRUE(w->SetCollectionInMemory(0, 13));
}

// Fills the world with one of each kind of content, destroys it and does the same again. The
// second round shows that Destroy leaves a world that can take a new cube and new objects, not
// just one with empty counters.
TEST_F(Legacy, TeardownEmptiesEverythingAndTheWorldFillsAgain) {
    const std::int32_t minCorner[3] = {0, 0, 0};
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(w->SetWorldCube(minCorner, 1024, 2), 0);
        const std::int32_t p[3] = {100, 200, 300};
        _ZdObj2_* o = NewObject(1, p, 30, 4, 4);
        // NewObject called InitJoint without a mesh; this second call with true gives the same
        // object a mesh, the one counted in w->meshes below.
        ASSERT_EQ(o->InitJoint(*w, nullptr, true), 0);
        ASSERT_EQ(o->name.Set("crate"), 0);
        // No object refers to this volume, so Destroy has to find it through the world's own
        // table.
        const std::int32_t v = NewVolume();
        ASSERT_TRUE(w->volumes[v]->SetSphere({{1, 2, 3}, 4}));
        ASSERT_EQ(SceneCell::InsertObject(*w, w->root, o, false), 0);
        EXPECT_EQ(w->meshes.UsedCount(), 1);
        // Both values are moved off their resting value of -1, so the checks after Destroy show a
        // real reset.
        w->indexPairs[7].index = 12;
        w->scratchIndex = 3;
        w->Destroy(true);
        EXPECT_EQ(w->root, nullptr);
        EXPECT_EQ(w->objects.UsedCount(), 0);
        EXPECT_EQ(w->meshes.UsedCount(), 0);
        EXPECT_EQ(w->volumes.UsedCount(), 0);
        EXPECT_EQ(w->indexPairs[7].index, -1);
        EXPECT_EQ(w->scratchIndex, -1);
        w->Destroy(true);  // twice is harmless
    }
}

TEST_F(Legacy, PointBitmapsAndParticleTablesAreTheWorldsToRelease) {
    TCont* points = GetTypeRecord<PointChain>();
    ASSERT_NE(points, nullptr);
    const std::uint32_t pointsBefore = points->GetUsedCount();
    // Two groups in use: bitmaps owning their cells and chains of points.
    for (PointBitmapGroup& g : {std::ref(w->pointBitmapGroups[0]), std::ref(w->pointBitmapGroups[3])}) {
        // Room for four elements but two in use: teardown meets elements past count that were not
        // filled.
        g.capacity = 4;
        g.count = 2;
        g.elements = std::make_unique<PointBitmapGroup::Element[]>(4);
        for (std::uint32_t i = 0; i < g.count; ++i) {
            PointBitmapGroup::Element& e = g.elements[i];
            ASSERT_EQ(e.entries[0].Init(8, 8, true, nullptr), 0);
            ASSERT_EQ(e.entries[5].Init(2, 3, true, nullptr), 0);
            // entryCount has to cover index 5, the highest bitmap set up. Entries 1 to 4 lie
            // inside that range without cells of their own, so the release must cope with gaps.
            e.entryCount = 6;
            for (int k = 0; k < 3; ++k) {
                PointChain* n = TCont::Alloc<PointChain>();
                ASSERT_NE(n, nullptr);
                n->value = {float(k), 0.0f, 0.0f};
                // Each node is pushed to the front, so the chain ends with the k = 0 node, whose
                // next is the null the element began with.
                n->next = e.points;
                e.points = n;
            }
        }
    }
    // Two groups, two elements in each, three points for each element: 2 * 2 * 3 = 12 nodes.
    EXPECT_EQ(points->GetUsedCount(), pointsBefore + 12);
    {
        LegacyLogCapture log;
        // Passing false is enough here: the argument decides about the collections, while the
        // point bitmaps go in either case.
        w->Destroy(false);
        EXPECT_EQ(log.Text().find("Bitmap data left allocated"), std::string::npos);  // released, not leaked
    }
    EXPECT_EQ(points->GetUsedCount(), pointsBefore);
    for (const PointBitmapGroup& g : w->pointBitmapGroups) {
        EXPECT_EQ(g.elements, nullptr);
        EXPECT_EQ(g.count, 0u);
        EXPECT_EQ(g.capacity, 0u);
    }

    // The particle tables keep their records through Destroy and give them back, names
    // and all, when the world goes.
    const auto add = [](auto& table, const char* name) {
        using T = std::remove_pointer_t<std::remove_reference_t<decltype(table[0])>>;
        // T is the record type behind the table's pointers, worked out from the element type, so
        // one lambda fills four tables with different records.
        const std::int32_t i = table.Add(true);
        T* r = TCont::Alloc<T>();
        EXPECT_EQ(r->name.Set(name), 0);
        table[i] = r;
    };
    add(w->particleRendClasses, "sparks");
    add(w->particleGenerators, "fountain");
    add(w->particleEmitters, "nozzle");
    add(w->particleEmitterParams, "spray");
    w->particleSystems[w->particleSystems.Add(true)] = TCont::Alloc<_KqParticleSystem>();
    w->particleNames.count = 2;
    // Entry 0 stays an unset string beside a filled one, so the release of the names meets both.
    w->particleNames.entries = std::make_unique<TStr2[]>(2);
    ASSERT_EQ(w->particleNames.entries[1].Set("smoke"), 0);
    w->Destroy(true);
    EXPECT_EQ(w->particleEmitters.UsedCount(), 1);
    // Counted after Destroy and just before the world goes, so a drop of exactly one can be put
    // down to the world's destructor.
    const std::uint32_t emitters = GetTypeRecord<_KqParticleEmitter>()->GetUsedCount();
    const std::uint32_t systems = GetTypeRecord<_KqParticleSystem>()->GetUsedCount();
    w.reset();
    EXPECT_EQ(GetTypeRecord<_KqParticleEmitter>()->GetUsedCount(), emitters - 1);
    EXPECT_EQ(GetTypeRecord<_KqParticleSystem>()->GetUsedCount(), systems - 1);
    // TearDown calls Destroy through w, so the fixture needs a world again.
    w = std::make_unique<LegacySceneWorld>();
}

// --- joints and mesh objects ----------------------------------------------------------

TEST_F(Legacy, JointsTransformByKind) {
    _ZdJoint_<float> j;
    // The matrix moves x by 1 and the translation field moves y by 2, so each coordinate of a
    // result shows which part took effect: (1, 1, 1) becomes (2, 3, 1) when both apply. The
    // rotation angles are left at their defaults and turn nothing.
    j.matrix = Translation(1, 0, 0);
    j.translation[1] = 2;
    const struct {
        const char* what;
        std::uint32_t bits;
        Vec3f expect;
    } cases[] = {
        {"kind 0", 0, Vec3f(1, 1, 1)},
        {"kind 1: matrix", _ZdJoint_<float>::kMatrix, Vec3f(2, 1, 1)},
        {"kind 4: translation", _ZdJoint_<float>::kTranslation, Vec3f(1, 3, 1)},
        {"kind 7: rotation, matrix, translation",
         _ZdJoint_<float>::kMatrix | _ZdJoint_<float>::kRotation | _ZdJoint_<float>::kTranslation, Vec3f(2, 3, 1)},
    };
    for (const auto& c : cases) {
        j.flags = 3 | c.bits;
        const Vec3f p = j.TransformPoint(Vec3f(1, 1, 1));
        EXPECT_FLOAT_EQ(p.x, c.expect.x) << c.what;
        EXPECT_FLOAT_EQ(p.y, c.expect.y) << c.what;
        EXPECT_FLOAT_EQ(p.z, c.expect.z) << c.what;
        // The local matrix maps points as the transform does.
        const Vec3f q = j.GetLocalMatrix().TransformPoint(Vec3f(1, 1, 1));
        EXPECT_NEAR(q.x, c.expect.x, 1e-6) << c.what;
        EXPECT_NEAR(q.y, c.expect.y, 1e-6) << c.what;
    }
    j.flags = 7 | _ZdJoint_<float>::kRotation | _ZdJoint_<float>::kTranslation;
    const Mat4f m = j.GetLocalMatrix();
    // Row 3 of the combined matrix holds both offsets, x = 1 from the matrix and y = 2 from the
    // translation field, with the corner element still 1.
    EXPECT_FLOAT_EQ(m(3, 0), 1);
    EXPECT_FLOAT_EQ(m(3, 1), 2);
    EXPECT_FLOAT_EQ(m(3, 2), 0);
    EXPECT_FLOAT_EQ(m(3, 3), 1);
    // A quarter turn about z maps x to y (rows: p R).
    j.flags = 3 | _ZdJoint_<float>::kRotation;
    j.rotation[2] = 1.5707964f;
    const Vec3f r = j.TransformPoint(Vec3f(1, 0, 0));
    EXPECT_NEAR(r.x, 0, 1e-6);
    EXPECT_NEAR(std::fabs(r.y), 1, 1e-6);

    // Parents: a kind-4 child under a kind-4 parent; a cached world matrix wins.
    _ZdJoint_<float> parent, child;
    parent.flags = child.flags = 3 | _ZdJoint_<float>::kTranslation;
    parent.translation[0] = 1;
    child.translation[1] = 1;
    child.parent = &parent;
    // The origin first takes the child's own step to (0, 1, 0), then the parent's step to (1, 1,
    // 0).
    Vec3f o = child.TransformPoint(Vec3f(0, 0, 0));
    EXPECT_FLOAT_EQ(o.x, 1);
    EXPECT_FLOAT_EQ(o.y, 1);
    // While this flag is set, the cached matrix stands for the whole path to the world: the result
    // is (5, 0, 0), with neither the child's translation nor the parent's added.
    child.flags |= _ZdJoint_<float>::kWorldCached;
    child.worldMatrix = Translation(5, 0, 0);
    o = child.TransformPoint(Vec3f(0, 0, 0));
    EXPECT_FLOAT_EQ(o.x, 5);
    EXPECT_FLOAT_EQ(o.y, 0);
}

TEST_F(Legacy, SpheresAgainstBoxesTouchTheMinimumFaceOnly) {
    // The test treats the two faces differently. A sphere whose distance equals its radius touches
    // at the minimum face but not at the maximum face, while a centre lying on the maximum face
    // itself still counts as touching.
    const std::int32_t lo[3] = {0, 0, 0}, hi[3] = {10, 10, 10};
    const struct {
        const char* what;
        std::int32_t c[3];
        float r;
        bool touches;
    } cases[] = {
        {"3 below the minimum x, radius 3", {-3, 5, 5}, 3, true},
        {"3 above the maximum x, radius 3", {13, 5, 5}, 3, false},
        {"inside", {5, 5, 5}, 0, true},
        {"on the maximum face", {10, 5, 5}, 0, true},
        {"corner, out of reach", {-3, -3, 5}, 4, false},
    };
    // The corner case is within reach on each axis taken alone, 3 against radius 4, but the
    // squared distance is 9 + 9 = 18 against 16, so the sphere misses.
    for (const auto& c : cases) EXPECT_EQ(IntSphereTouchesBox(c.c, c.r, lo, hi), c.touches) << c.what;

    // Mesh-object spheres of a joint, radius 1, exactly 1 outside either face.
    _ZdObj2_* o = NewObject(2, lo, 0);
    // The object is of kind 2 with radius 0, and OverlapsBox answers from the spheres of its
    // joint's mesh objects. NewObject made no mesh, so this call adds one for the test to place by
    // hand.
    ASSERT_EQ(o->InitJoint(*w, nullptr, true), 0);
    ZdMeshObject<float>* mo = o->joint->meshObjects->value;
    // Elements 0 to 2 are the sphere's centre and element 3 its radius. With y and z in the middle
    // of the box, x alone decides the outcome.
    mo->sphere[3] = 1;
    mo->sphere[1] = mo->sphere[2] = 5;
    mo->sphere[0] = -1;
    EXPECT_TRUE(o->OverlapsBox(lo, hi));
    mo->sphere[0] = 11;
    EXPECT_FALSE(o->OverlapsBox(lo, hi));
    // The flag must not change the refusal at the maximum face.
    mo->flags |= ZdMeshObject<float>::kWorldSphere;
    EXPECT_FALSE(o->OverlapsBox(lo, hi));
}

TEST_F(Legacy, MeshObjectsAndIntegerRounding) {
    const std::int32_t zero[3] = {0, 0, 0};
    _ZdObj2_* o = NewObject(1, zero, 1);
    // Halves are chosen to pin the rounding: 2.5 becomes 3 and -2.5 becomes -3, away from zero on
    // both sides. Rounding to even would give 2 and -2.
    const Mat4f m = Translation(2.5f, -2.5f, 0);
    ASSERT_EQ(o->InitJoint(*w, &m, true), 0);
    EXPECT_EQ(o->position[0], 3);
    EXPECT_EQ(o->position[1], -3);
    EXPECT_EQ(o->position[2], 0);
    const std::int32_t mesh = o->meshIndex;
    ASSERT_GE(mesh, 0);
    EXPECT_EQ(w->meshes[mesh]->first.extra, 3u);
    EXPECT_EQ(w->meshes[mesh]->second.extra, 21u);
    EXPECT_EQ(o->joint->flags & 7u, 7u);

    // A released mesh index is refused and the object's mesh index stays.
    _ZdMesh_* gone = w->meshes[mesh];
    // A mesh is taken out by hand in three steps: release the record, clear the pointer in the
    // slot, then free the slot. Skipping the second would leave a stale pointer in the table.
    ReleaseZdMesh(gone, true);
    w->meshes[mesh] = nullptr;
    w->meshes.Remove(mesh);
    EXPECT_EQ(o->AddMeshObject(*w, mesh), -1);
    EXPECT_EQ(o->meshIndex, mesh);
    // The joint's mesh object still names the released mesh; clearing it keeps the later teardown
    // from following a stale pointer.
    o->joint->meshObjects->value->meshes->value = nullptr;  // the test released it

    o->SetPosition(*w, Vec3f(-2.5f, 2.5f, 0.4f), false, true);
    EXPECT_EQ(o->position[0], -3);
    EXPECT_EQ(o->position[1], 3);
    EXPECT_EQ(o->position[2], 0);
    EXPECT_FLOAT_EQ(o->joint->matrix(3, 0), -2.5f) << "kinds with a matrix move its row 3";
    // Positions beyond the integer range saturate; NaN gives 0.
    o->SetPosition(*w, Vec3f(1e20f, -1e20f, std::numeric_limits<float>::quiet_NaN()), false, true);
    EXPECT_EQ(o->position[0], std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(o->position[1], std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(o->position[2], 0);

    float box[6];
    // No volume is attached, so the box comes from the radius alone. It is relative to the object:
    // the position still holds the saturated values from above, yet the box is -5 to 5 on each
    // axis.
    o->radius = 5;
    o->GetABBBOcFromCDVolume(*w, true, true, box);
    const float expect[6] = {-5, -5, -5, 5, 5, 5};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(box[k], expect[k]);
}

// --- objects and volumes --------------------------------------------------------------

TEST_F(Legacy, VolumeKindsFromTheRecords) {
    const std::int32_t zero[3] = {0, 0, 0};
    _ZdObj2_* o = NewObject(1, zero, 1);
    // Volumes come in pairs: oc holds the shape in the object's own space and wc the same shape in
    // world space.
    const std::int32_t oc = NewVolume(), wc = NewVolume();
    ASSERT_TRUE(w->volumes[oc]->SetSphere({{0, 0, 0}, 2}));
    ASSERT_TRUE(w->volumes[wc]->SetSphere({{0, 0, 0}, 2}));
    // Complex type 1 is accepted without a tree, so a record can carry the type with nothing
    // behind it.
    EXPECT_EQ(w->volumes[oc]->SetComplexVolume(1, nullptr), 0);
    EXPECT_EQ(w->volumes[wc]->SetComplexVolume(1, nullptr), 0);
    ASSERT_EQ(o->SetCDVolumes(*w, oc, wc), 0);
    EXPECT_EQ(o->SimpleKind(), 1u);
    // The object's code is not the record's type number: type 1 in the volume reads back as
    // complex kind 2 on the object. SetCDVolumes derives both codes from the two records.
    EXPECT_EQ(o->ComplexKind(), 2u);
    EXPECT_EQ(o->ocVolume, oc);
    // A WC index of -1 releases the old volumes and leaves nothing.
    ASSERT_EQ(o->SetCDVolumes(*w, -1, -1), 0);
    EXPECT_EQ(o->ocVolume, -1);
    EXPECT_EQ(o->wcVolume, -1);
    EXPECT_EQ(o->SimpleKind(), 0u);
    EXPECT_EQ(o->ComplexKind(), 0u);
    // Both records have left the table, so dropping an object's volumes also frees their slots.
    EXPECT_EQ(w->volumes.UsedCount(), 0);
}

TEST_F(Legacy, WorldVolumesFollowTheJoint) {
    const std::int32_t zero[3] = {0, 0, 0};
    _ZdObj2_* o = NewObject(1, zero, 1);
    Mat4f m = Mat4f::Identity();
    // A uniform scale of 2 plus a shift of 10 in x, so centre, radius and offset each change in a
    // way that can be told apart.
    m(0, 0) = m(1, 1) = m(2, 2) = 2;
    m(3, 0) = 10;
    ASSERT_EQ(o->SetTransform(*w, m, false), 0);
    const std::int32_t oc = NewVolume(), wc = NewVolume();
    ASSERT_TRUE(w->volumes[oc]->SetSphere({{1, 0, 0}, 3}));
    // The world volume needs the same kind of shape before the update, because RecalcWCVolumes
    // writes the transformed sphere into this existing record. Its starting values do not matter.
    ASSERT_TRUE(w->volumes[wc]->SetSphere({}));
    ASSERT_EQ(o->SetCDVolumes(*w, oc, wc), 0);
    // The caller supplies the centre in the first three elements and RecalcWCVolumes fills in the
    // fourth, the radius around that centre which encloses the volume.
    float bs[4] = {10, 0, 0, 0};
    o->RecalcWCVolumes(*w, bs);
    const Sphere<int>* s = w->volumes[wc]->SphereData();
    // The centre goes from x = 1 to 1 * 2 + 10 = 12 and the radius from 3 to 6. Seen from (10, 0,
    // 0) the sphere's centre is 2 away, so the bounding radius is 2 + 6 = 8.
    EXPECT_EQ(s->centre[0], 12);
    EXPECT_EQ(s->radius, 6);
    EXPECT_FLOAT_EQ(bs[3], 2 + 6);

    // A capsule that collapses under the joint's matrix.
    const std::int32_t oc2 = NewVolume(), wc2 = NewVolume();
    CDCapsuleData<float> cap;
    cap.length = 4;
    cap.radius = 1;
    ASSERT_TRUE(w->volumes[oc2]->SetCapsule(cap));
    ASSERT_TRUE(w->volumes[wc2]->SetCapsule(cap));
    ASSERT_EQ(o->SetCDVolumes(*w, oc2, wc2), 0);
    EXPECT_EQ(o->SimpleKind(), 2u);
    // The capsule's axis runs along x by default, so zeroing this element maps its direction to a
    // null vector that cannot be normalised. The result falls back to the unit x direction and a
    // length of 1e-6.
    o->joint->matrix(0, 0) = 0;  // x collapses
    float bs2[4] = {0, 0, 0, 0};
    o->RecalcWCVolumes(*w, bs2);
    const CDCapsuleData<float>* c = w->volumes[wc2]->CapsuleData();
    EXPECT_FLOAT_EQ(c->dir[0], 1);
    EXPECT_FLOAT_EQ(c->length, 1e-6f);

    // An unsupported complex kind is reported and nothing is transformed.
    LegacyLogCapture log;
    // Bits 6 to 8 of the object's flags hold the complex kind. Writing 1 there directly reaches
    // the warning path without a volume of that kind. The object was given no name and shows as
    // '?' in the message.
    o->flags = (o->flags & ~(7u << 6)) | 1u << 6;
    o->RecalcWCVolumes(*w, bs2);
    EXPECT_NE(log.Text().find("WARN: '_ZdObj2_::RecalcWCVolumes(Mat4f&)': unsupp. compl. v. type (1) of '?' was "
                              "transf. to WC!\n"),
              std::string::npos);
}

// --- octree -------------------------------------------------------------------------

TEST_F(Legacy, WithoutARootQueriesAreEmptyAndInsertionsRefused) {
    const std::int32_t p[3] = {1, 2, 3};
    _ZdObj2_* o = NewObject(0, p, 0);
    // No cube has been set, so the root is null: the insertion is refused, and the queries return
    // null chains without touching a cell.
    EXPECT_EQ(SceneCell::InsertObject(*w, w->root, o, false), -1);
    EXPECT_EQ(w->QueryCellsIntSphere(p, 5), nullptr);
    const float s[3] = {0, 0, 0}, d[3] = {1, 0, 0};
    // Starts at a value other than 0, so the check shows that the query writes the count even when
    // it has nothing to walk.
    std::int32_t count = 7;
    EXPECT_EQ(w->QueryObjectsCapsule(s, d, 10, 1, &count), nullptr);
    EXPECT_EQ(count, 0);
    const std::int32_t corner[3] = {0, 0, 0};
    EXPECT_EQ(w->SetWorldCube(corner, 0, 0), -1);
    EXPECT_EQ(w->SetWorldCube(corner, 1000, 0), -1) << "not a power of two";
}

TEST_F(Legacy, PointObjectsSubdivideDownToTheirLevel) {
    const std::int32_t corner[3] = {0, 0, 0};
    ASSERT_EQ(w->SetWorldCube(corner, 1024, 0), 0);
    EXPECT_EQ(w->root->Level(), 10);
    const std::int32_t p[3] = {700, 100, 900};
    // Both levels are 6, so the insertion splits four times, from edge 1024 down to 64. The object
    // ends in the cell covering x 640 to 704, y 64 to 128 and z 896 to 960.
    _ZdObj2_* o = NewObject(0, p, 0, 6, 6);
    ASSERT_EQ(SceneCell::InsertObject(*w, w->root, o, false), 0);
    // A level limit of 0 lets the descent run to the deepest cell that exists at this place, here
    // the one the insertion made.
    const SceneCell* c = SceneCell::FindCell(w->root, p, 0);
    EXPECT_EQ(c->Level(), 6);
    ASSERT_NE(c->links, nullptr);
    EXPECT_EQ(c->links->value, o);
    EXPECT_EQ(CountLinks(w->root, o), 1);
    EXPECT_EQ(SceneCell::RemoveObject(w->root, o, p, false), 0);
    EXPECT_EQ(CountLinks(w->root, o), 0);
    // Outside the cube, also where the offset from its corner leaves 32 bits.
    const std::int32_t out[3] = {-1, 0, 0};
    _ZdObj2_* far = NewObject(0, out, 0);
    EXPECT_EQ(SceneCell::InsertObject(*w, w->root, far, false), -1);
    const std::int32_t lowCorner[3] = {-4096, -4096, -4096};
    // A second call replaces the tree built above. The new cube runs from -4096 to 12288 on each
    // axis, so the offset of the largest integer from its corner is 2147483647 + 4096, more than a
    // signed 32-bit value can hold.
    ASSERT_EQ(w->SetWorldCube(lowCorner, 1 << 14, 0), 0);
    const std::int32_t farthest[3] = {std::numeric_limits<std::int32_t>::max(), 0, 0};
    EXPECT_EQ(SceneCell::InsertObject(*w, w->root, NewObject(0, farthest, 0), false), -1);
}

TEST_F(Legacy, VolumesStraddlingACentreLinkEveryChildTheyTouch) {
    const std::int32_t corner[3] = {0, 0, 0};
    ASSERT_EQ(w->SetWorldCube(corner, 1024, 0), 0);
    // The sphere crosses the root's centre planes in x and y (492 to 532) but stays at 80 to 120
    // in z. One split to level 9 then gives 2 * 2 * 1 = 4 cells to link.
    const std::int32_t p[3] = {512, 512, 100};
    _ZdObj2_* o = NewObject(1, p, 20, 9, 9);
    ASSERT_EQ(SceneCell::InsertObject(*w, w->root, o, false), 0);
    EXPECT_EQ(CountLinks(w->root, o), 4) << "four children at z < 512";
    // One call takes the object's links from each of the four cells.
    EXPECT_EQ(SceneCell::RemoveObject(w->root, o, p, false), 0);
    EXPECT_EQ(CountLinks(w->root, o), 0);
    // The cube check against a cube of edge 0.
    w->cubeMax[0] = w->cubeMin[0];
    EXPECT_EQ(SceneCell::InsertObject(*w, w->root, o, false), -1);
}

TEST_F(Legacy, ObjectsNearASphereAreTheObjectsOfItsCells) {
    const std::int32_t corner[3] = {0, 0, 0};
    // An edge of 16384 with 64 as the smallest cell. A sphere that fits in a 64-unit cell can take
    // the short path; larger ones have to visit many cells.
    ASSERT_EQ(w->SetWorldCube(corner, 1 << 14, 6), 0);
    std::vector<_ZdObj2_*> all;
    for (int i = 0; i < 40; ++i) {
        // The remainders by 7 and 5 scatter x and y while z climbs steadily from 4000 to 7471.
        // Many spheres cross the borders of the level-8 cells, 256 wide, so the same object is
        // linked from several cells and must be listed once.
        const std::int32_t p[3] = {4000 + 197 * (i % 7), 4000 + 311 * (i % 5), 4000 + 89 * i};
        all.push_back(NewObject(1, p, 60 + 10 * (i % 4), 8, 8));
        ASSERT_EQ(SceneCell::InsertObject(*w, w->root, all.back(), false), 0);
    }
    // The objects of a chain, in order; the chain goes back to its pool.
    const auto list = [](ObjChain* c) {
        std::vector<_ZdObj2_*> v;
        for (ObjChain* x = c; x; x = x->next) v.push_back(x->value);
        FreeObjChain(c);
        return v;
    };
    // Each chain below is handed back by list, so the pool must end at this count; a difference at
    // the end means a query left nodes behind.
    const std::uint32_t nodes = GetTypeRecord<ObjChain>()->GetUsedCount();
    struct Case {
        const char* what;
        std::int32_t c[3];
        std::int32_t r;
    } cases[] = {
        {"inside one smallest cell: the path to its leaf", {4010, 4010, 4010}, 5},
        {"over many cells", {4600, 4600, 5500}, 900},
        {"nothing there", {100, 100, 100}, 50},
        {"outside the cube", {-50000, 0, 0}, 10},
    };
    for (const Case& k : cases) {
        for (const bool clear : {false, true}) {
            // The reference result takes two steps, cells first and then their objects.
            // ObjectsNearIntSphere must give the same objects in the same order, since the
            // comparison is between vectors, not sets.
            const std::vector<_ZdObj2_*> want = list(CollectCellObjects(w->QueryCellsIntSphere(k.c, k.r), clear));
            // With clear off, the reference run leaves its objects marked as collected, and marked
            // objects would be passed over by the next query. The marks have to go before the
            // second run.
            for (_ZdObj2_* o : all) o->flags &= ~_ZdObj2_::kCollected;
            EXPECT_EQ(list(w->ObjectsNearIntSphere(k.c, k.r, clear)), want) << k.what;
            for (_ZdObj2_* o : all) {
                const bool listed = std::find(want.begin(), want.end(), o) != want.end();
                // Marks may remain when clear is off, and then on the listed objects alone; with
                // clear on, none may remain.
                EXPECT_EQ((o->flags & _ZdObj2_::kCollected) != 0, listed && !clear) << k.what;
                o->flags &= ~_ZdObj2_::kCollected;
            }
            const float cf[3] = {float(k.c[0]), float(k.c[1]), float(k.c[2])};
            const std::vector<_ZdObj2_*> wantF = list(CollectCellObjects(w->QueryCellsSphere(cf, float(k.r)), true));
            EXPECT_EQ(list(w->ObjectsNearSphere(cf, float(k.r), true)), wantF) << k.what;
            // Two empty lists would also compare equal, so the broad case must prove that it finds
            // something.
            if (k.r == 900) {
                EXPECT_GT(want.size(), 5u) << "the case reaches many objects";
            }
        }
    }
    EXPECT_EQ(GetTypeRecord<ObjChain>()->GetUsedCount(), nodes);
}

TEST_F(Legacy, NewChildrenLinkToDeeperNeighbours) {
    const std::int32_t corner[3] = {0, 0, 0};
    ASSERT_EQ(w->SetWorldCube(corner, 1024, 0), 0);
    // Split the root, then its child 0 (the low corner), then child 1 beside it.
    const std::int32_t a[3] = {10, 10, 10};
    // Levels 8 and 8 split twice on the way to (10, 10, 10): the root of edge 1024, then its child
    // 0 of edge 512.
    ASSERT_EQ(SceneCell::InsertObject(*w, w->root, NewObject(0, a, 0, 8, 8), false), 0);
    SceneCell* c0 = w->root->children[0];
    ASSERT_TRUE(c0->HasChildren());
    // x = 600 lies past the centre at 512 while y and z stay low, which is child 1: bit 0 of a
    // child index selects the upper half in x.
    const std::int32_t b[3] = {600, 10, 10};
    ASSERT_EQ(SceneCell::InsertObject(*w, w->root, NewObject(0, b, 0, 8, 8), false), 0);
    SceneCell* c1 = w->root->children[1];
    ASSERT_TRUE(c1->HasChildren());
    // c0's +x children face c1's -x children, both ways.
    for (int i : {1, 3, 5, 7}) {
        SceneCell* left = c0->children[i];
        // Flipping bit 0 gives the cell at the same y and z on the other side in x, so child 3 on
        // the left meets child 2 on the right.
        SceneCell* right = c1->children[i ^ 1];
        // neighbours[1] points towards +x and neighbours[0] towards -x. The left children were
        // made while c1 was still undivided, so the split of c1 must also update the links of
        // cells that already exist.
        EXPECT_EQ(left->neighbours[1], right) << i;
        EXPECT_EQ(right->neighbours[0], left) << i;
    }
    EXPECT_EQ(c0->children[0]->neighbours[0], nullptr) << "the cube's border";
    EXPECT_EQ(c0->children[0]->neighbours[1], c0->children[1]);
}

TEST_F(Legacy, CellQueriesAndCapsuleObjects) {
    const std::int32_t corner[3] = {0, 0, 0};
    ASSERT_EQ(w->SetWorldCube(corner, 1024, 5), 0);
    const std::int32_t p[3] = {100, 100, 100};
    _ZdObj2_* o = NewObject(1, p, 40, 5, 5);
    const std::int32_t q[3] = {900, 900, 900};
    _ZdObj2_* far = NewObject(1, q, 10, 5, 5);
    ASSERT_EQ(SceneCell::InsertObject(*w, w->root, o, false), 0);
    ASSERT_EQ(SceneCell::InsertObject(*w, w->root, far, false), 0);

    // Inside one minimum cell: the path from the deepest cell holding the centre up.
    const std::int32_t c[3] = {40, 40, 40};
    CellChain* chain = w->QueryCellsIntSphere(c, 3);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->value, SceneCell::FindCell(w->root, c, 0));
    const CellChain* last = chain;
    while (last->next) last = last->next;
    EXPECT_EQ(last->value, w->root);
    FreeCellChain(chain);
    const std::int32_t outside[3] = {-100, 40, 40};
    EXPECT_EQ(w->QueryCellsIntSphere(outside, 3), nullptr);

    // A capsule along x through o's cells: o once, far not at all, no marks left.
    const float s[3] = {0, 100, 100}, d[3] = {1, 0, 0};
    std::int32_t count = 0;
    ObjChain* objs = w->QueryObjectsCapsule(s, d, 300, 10, &count);
    // The count is of cells reached, not of objects: it exceeds 1 here although the capsule finds
    // just o.
    EXPECT_GT(count, 1);
    // A multiset keeps repeats, so an object listed twice because it is linked from two cells
    // would show as 2 and fail the check.
    std::multiset<const _ZdObj2_*> found;
    for (ObjChain* x = objs; x; x = x->next) found.insert(x->value);
    EXPECT_EQ(found.count(o), 1u);
    EXPECT_EQ(found.count(far), 0u);
    // The query marks objects to list each one once and must take the marks off again, or the next
    // query would pass over them.
    EXPECT_EQ(o->flags & _ZdObj2_::kCollected, 0u);
    FreeObjChain(objs);

    // A capsule far from everything reports no cell.
    const float s2[3] = {5000, 5000, 5000};
    count = 7;
    EXPECT_EQ(w->QueryObjectsCapsule(s2, d, 10, 1, &count), nullptr);
    EXPECT_EQ(count, 0);

    // A float sphere and a segment find o's cells.
    const float fc[3] = {100, 100, 100};
    CellChain* spheres = w->QueryCellsSphere(fc, 50);
    EXPECT_GT(ChainLength(spheres), 1);
    FreeCellChain(spheres);
    CellChain* seg = w->QueryCellsSegment(s, d, 300);
    EXPECT_GT(ChainLength(seg), 1);
    FreeCellChain(seg);
}

// Whether an object touches a cell's box, in double arithmetic apart from the octree's
// float test: a point lies in the half-open box, a sphere reaches it (one unit of slack
// for the float rounding of the octree's own test).
bool ReachesBox(const _ZdObj2_* o, const SceneCell* c) {
    if (o->InsertionKind() == 0) {
        for (int k = 0; k < 3; ++k)
            if (!(c->min[k] <= o->position[k] && o->position[k] < c->max[k])) return false;
        return true;
    }
    double sum = 0;
    for (int k = 0; k < 3; ++k) {
        const double p = o->position[k];
        // The distance to the box on one axis: the gap below the minimum, the gap above the
        // maximum, or 0 between the two.
        const double d = p < c->min[k] ? c->min[k] - p : p > c->max[k] ? p - c->max[k] : 0.0;
        sum += d * d;
    }
    // The slack is added to the radius before squaring: a sphere of radius 20 is allowed to be up
    // to 21 units from the box.
    const double r = double(o->radius) + 1;
    return sum <= r * r;
}

// The objects of a chain, each once; the chain goes back to its pool.
std::set<const _ZdObj2_*> ObjectsOfChain(ObjChain* objs) {
    // The set folds repeats together, so count on the result tells whether an object was found,
    // not how often.
    std::set<const _ZdObj2_*> found;
    for (ObjChain* x = objs; x; x = x->next) found.insert(x->value);
    FreeObjChain(objs);
    return found;
}

// The objects of a chain of cells (consumed), as CollectCellObjects gives them.
std::set<const _ZdObj2_*> ObjectsOfCells(CellChain* cells) { return ObjectsOfChain(CollectCellObjects(cells, true)); }

// A link made before a later insertion split its cell: the object stays found where it
// is, its removal takes that link (0, nothing left) while the splitter keeps its own,
// a second removal finds nothing (-1), and after a remove, move, insert it is found only
// at its new place.
TEST_F(Legacy, RemovalTakesLinksFromCellsSplitAfterTheirInsertion) {
    // What an insertion needs: kind, place, radius, then the link level l1 and the subdivision
    // level l2. Each case pairs a first object with a splitter whose insertion divides a cell that
    // already holds the first one's link.
    struct Body {
        std::uint32_t kind;
        std::int32_t p[3];
        std::int32_t r;
        std::uint32_t l1, l2;
    };
    struct Case {
        const char* what;
        Body first, splitter;
    } cases[] = {
        {"a volume linked at level 21, split down to 19",
         {1, {100000, 50000, 100000}, 120000, 18, 21},
         {1, {110000, 50000, 90000}, 20000, 16, 19}},
        {"a point linked at level 21, split down to 16",
         {0, {100000, 50000, 100000}, 0, 18, 21},
         {0, {110000, 50000, 90000}, 0, 16, 16}},
        // Linked from the level-17 cells its own insertion split, below where a descent to
        // its link level would stop.
        {"a volume whose subdivision level lies below its link level",
         {1, {100000, 50000, 100000}, 20000, 19, 16},
         {1, {110000, 50000, 90000}, 2000, 16, 16}},
    };
    for (const Case& k : cases) {
        const std::int32_t corner[3] = {0, 0, 0};
        // Each case starts with a new cube, which drops the tree of the case before. The edge is
        // 2^26 = 67108864 and the smallest cell 2^16 = 65536, so the place used later at 40000000
        // is still inside.
        ASSERT_EQ(w->SetWorldCube(corner, 1 << 26, 16), 0) << k.what;
        _ZdObj2_* a = NewObject(k.first.kind, k.first.p, k.first.r, k.first.l1, k.first.l2);
        _ZdObj2_* b = NewObject(k.splitter.kind, k.splitter.p, k.splitter.r, k.splitter.l1, k.splitter.l2);
        ASSERT_EQ(SceneCell::InsertObject(*w, w->root, a, false), 0) << k.what;
        const int linksOfA = CountLinks(w->root, a);
        ASSERT_GE(linksOfA, 1) << k.what;
        ASSERT_EQ(SceneCell::InsertObject(*w, w->root, b, false), 0) << k.what;
        const int linksOfB = CountLinks(w->root, b);
        EXPECT_EQ(CountLinks(w->root, a), linksOfA) << k.what << ": a later insertion moves no link";
        // The splitter did split a cell holding a link of the first object.
        int splitLinks = 0;
        // Looks for links of a in cells that now have children. With none, the case would pass
        // without reaching the situation it is meant to cover.
        ForEachCell(w->root, [&](const SceneCell* c) {
            if (!c->HasChildren()) return;
            for (const ObjChain* l = c->links; l; l = l->next) splitLinks += l->value == a;
        });
        EXPECT_GE(splitLinks, 1) << k.what;

        // b's place lies inside a's region (14142 units from a's centre; for the points,
        // in a's level-21 cell): a query there finds both.
        std::set<const _ZdObj2_*> there = ObjectsOfCells(w->QueryCellsIntSphere(k.splitter.p, 1));
        EXPECT_EQ(there.count(a), 1u) << k.what;
        EXPECT_EQ(there.count(b), 1u) << k.what;

        // The removal finds its way by the position passed in, so this must still be the place the
        // object was inserted at.
        EXPECT_EQ(SceneCell::RemoveObject(w->root, a, a->position, false), 0) << k.what;
        EXPECT_EQ(CountLinks(w->root, a), 0) << k.what;
        EXPECT_EQ(CountLinks(w->root, b), linksOfB) << k.what;
        there = ObjectsOfCells(w->QueryCellsIntSphere(k.splitter.p, 1));
        EXPECT_EQ(there.count(a), 0u) << k.what;
        EXPECT_EQ(there.count(b), 1u) << k.what;
        EXPECT_EQ(SceneCell::RemoveObject(w->root, a, a->position, false), -1) << k.what << ": no link left to take";

        // Back in the deeper tree, then moved far away the way callers move objects.
        ASSERT_EQ(SceneCell::InsertObject(*w, w->root, a, false), 0) << k.what;
        ASSERT_EQ(SceneCell::RemoveObject(w->root, a, a->position, false), 0) << k.what;
        EXPECT_EQ(CountLinks(w->root, a), 0) << k.what;
        const std::int32_t away[3] = {40000000, 40000000, 40000000};
        // The position changes between removal and insertion. Moving the object while it is linked
        // would send the removal to the wrong cells and leave the old links behind.
        for (int j = 0; j < 3; ++j) a->position[j] = away[j];
        ASSERT_EQ(SceneCell::InsertObject(*w, w->root, a, false), 0) << k.what;
        EXPECT_EQ(ObjectsOfCells(w->QueryCellsIntSphere(k.first.p, 1)).count(a), 0u) << k.what << ": the old place";
        EXPECT_EQ(ObjectsOfCells(w->QueryCellsIntSphere(away, 1)).count(a), 1u) << k.what << ": the new place";
        ForEachCell(w->root, [&](const SceneCell* c) {
            for (const ObjChain* l = c->links; l; l = l->next)
                if (l->value == a) {
                    EXPECT_TRUE(ReachesBox(a, c)) << k.what << ": a link away from the new place";
                }
        });
    }
}

// Random trees of points and spheres with every level pair, through inserts, moves
// (remove, move, insert) and removals: after each removal no cell of the tree links the
// object, and now and then every link in the tree belongs to a live object whose place
// reaches the cell, and every live object is found by the sphere, segment and capsule
// queries centred on it (the wide sphere always takes the general path).
TEST_F(Legacy, RemovalLeavesNoLinkInRandomTrees) {
    const std::int32_t corner[3] = {0, 0, 0};
    // An edge of 2^20 with a smallest cell of 2^12 = 4096 gives eight levels of division.
    // Coordinates below 2^20 also convert to float exactly, so the float queries use the same
    // centres as the integer ones.
    constexpr std::int32_t kEdge = 1 << 20;
    ASSERT_EQ(w->SetWorldCube(corner, kEdge, 12), 0);
    // A fixed seed repeats the same sequence in each run with the same standard library, so the
    // operation number in a failure message can be found again.
    std::mt19937 rng(153);
    std::uniform_int_distribution<std::int32_t> coord(0, kEdge - 1), step(-40000, 40000), pct(0, 99);
    std::uniform_int_distribution<std::int32_t> small(0, 8000), large(8000, 120000);
    std::uniform_int_distribution<std::uint32_t> level(12, 18);
    std::uniform_int_distribution<std::int32_t> near(0, 4), around(-3, 2);
    std::vector<_ZdObj2_*> live, spare;
    int removals = 0, innerLinks = 0;

    // Checks the whole tree after each removal, not just the cells the removal visited, so a link
    // left in an unexpected cell is caught at the operation that left it.
    const auto remove = [&](_ZdObj2_* o) {
        ++removals;
        EXPECT_EQ(SceneCell::RemoveObject(w->root, o, o->position, false), 0);
        EXPECT_EQ(CountLinks(w->root, o), 0) << "removal " << removals;
    };
    const auto check = [&](int op) {
        const std::set<const _ZdObj2_*> alive(live.begin(), live.end());
        std::set<const _ZdObj2_*> linked;
        ForEachCell(w->root, [&](const SceneCell* c) {
            for (const ObjChain* l = c->links; l; l = l->next) {
                EXPECT_EQ(alive.count(l->value), 1u) << "op " << op << ": a link of an object not in the tree";
                EXPECT_TRUE(ReachesBox(l->value, c)) << "op " << op << ": a link where the object is not";
                linked.insert(l->value);
                // Adds 1 for a link in a divided cell. The total is checked at the end of the test
                // to show that such links did occur.
                innerLinks += c->HasChildren();
            }
        });
        for (_ZdObj2_* o : live) {
            EXPECT_EQ(linked.count(o), 1u) << "op " << op;
            const std::int32_t* p = o->position;
            const float f[3] = {float(p[0]), float(p[1]), float(p[2])};
            const float x[3] = {1, 0, 0};
            // The segment starts 10 units before the centre and is 20 long, so the centre lies at
            // its middle.
            const float before[3] = {f[0] - 10, f[1], f[2]};
            EXPECT_EQ(ObjectsOfCells(w->QueryCellsIntSphere(p, 1)).count(o), 1u) << "op " << op << ": small sphere";
            // A radius of 5000 spans 10000 units and cannot fit into a 4096-unit cell, so the
            // short path for spheres inside one smallest cell does not apply.
            EXPECT_EQ(ObjectsOfCells(w->QueryCellsIntSphere(p, 5000)).count(o), 1u) << "op " << op << ": wide sphere";
            EXPECT_EQ(ObjectsOfCells(w->QueryCellsSphere(f, 1.5f)).count(o), 1u) << "op " << op << ": float sphere";
            EXPECT_EQ(ObjectsOfCells(w->QueryCellsSegment(before, x, 20)).count(o), 1u) << "op " << op << ": segment";
            EXPECT_EQ(ObjectsOfChain(w->QueryObjectsCapsule(f, x, 1, 1, nullptr)).count(o), 1u) << "op " << op << ": capsule";
        }
    };

    constexpr int kOps = 3000;
    for (int op = 0; op < kOps; ++op) {
        const int roll = pct(rng);
        // An empty list forces an insertion, which also keeps live.size() - 1 below from wrapping
        // around. Otherwise a roll under 36 inserts, 36 to 69 moves an object and 70 or more takes
        // one out, so the tree grows slowly over the run.
        if (live.empty() || roll < 36) {
            const std::int32_t p[3] = {coord(rng), coord(rng), coord(rng)};
            const bool point = pct(rng) < 30;
            const std::int32_t r = point ? 0 : pct(rng) < 75 ? small(rng) : large(rng);
            // Levels near the object's size, as callers choose them (a subdivision cell no
            // smaller than a quarter of the radius), the link level from three below the
            // subdivision level to two above it; a point anywhere from 12 to 18.
            const std::int32_t b = std::bit_width(std::uint32_t(r));
            const std::uint32_t l2 = point ? level(rng) : std::uint32_t(std::clamp(b - 2 + near(rng), 12, 19));
            const std::uint32_t l1 = std::uint32_t(std::clamp(std::int32_t(l2) + around(rng), 12, 19));
            _ZdObj2_* o;
            if (!spare.empty()) {
                o = spare.back();
                spare.pop_back();
                // A reused object still has the kind and levels of its earlier life, so both are
                // set anew along with place and radius before it is inserted.
                o->SetInsertion(point ? 0 : 1, l1, l2);
                for (int k = 0; k < 3; ++k) o->position[k] = p[k];
                o->radius = r;
            } else {
                o = NewObject(point ? 0 : 1, p, r, l1, l2);
            }
            ASSERT_EQ(SceneCell::InsertObject(*w, w->root, o, false), 0) << "op " << op;
            live.push_back(o);
        } else {
            const std::size_t i = std::uniform_int_distribution<std::size_t>(0, live.size() - 1)(rng);
            _ZdObj2_* o = live[i];
            remove(o);
            if (roll < 70) {
                // The clamp keeps the moved object inside the cube; an insertion outside it would
                // be refused with -1.
                for (int k = 0; k < 3; ++k) o->position[k] = std::clamp(o->position[k] + step(rng), 0, kEdge - 1);
                ASSERT_EQ(SceneCell::InsertObject(*w, w->root, o, false), 0) << "op " << op;
            } else {
                // The last entry fills the gap, which keeps removal cheap; the order of the list
                // carries no meaning.
                live[i] = live.back();
                live.pop_back();
                spare.push_back(o);
            }
        }
        // Stops at the first failing operation, since a broken tree would bury the useful message
        // under the failures that follow from it.
        if (HasFailure()) return;
        if (op % 250 == 249) {
            check(op);
            if (HasFailure()) return;
        }
    }
    check(kOps);
    EXPECT_GT(removals, 1500);
    EXPECT_GT(innerLinks, 0) << "no link sat in a cell split after it was made: the trees miss the case";
}

}  // namespace

namespace {

TEST(LegacySupport, TypedBitmapsAtlasNodesAndLogRecord) {
    {
        Bitmap b;
        ASSERT_EQ(b.InitPairs(4, 3, true, nullptr), 0);
        // Each of the 4 * 3 cells holds two 32-bit integers: 12 * 8 = 96 bytes.
        EXPECT_EQ(b.capacity, 96u);
        EXPECT_EQ(b.flags & 31u, 2u);
        EXPECT_EQ(b.flags & 0x7C0u, 0x680u) << "bits 7, 9 and 10; 6 and 8 clear";
        const auto* cells = static_cast<const std::int32_t*>(b.pixels);
        // Each cell starts as the pair 0 and the largest 32-bit integer, not as two zeros.
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(cells[2 * i], 0);
            EXPECT_EQ(cells[2 * i + 1], 2147483647);
        }
        // A size of zero is refused, and the bitmap also gives up the cells it held before.
        EXPECT_EQ(b.InitPairs(0, 0, true, nullptr), -1);
        EXPECT_EQ(b.pixels, nullptr);
        std::int32_t external[6] = {1, 2, 3, 4, 5, 6};
        // Three cells of two integers each use exactly the six values of the caller's array, which
        // the bitmap borrows but does not own.
        ASSERT_EQ(b.InitPairs(3, 1, false, external), 0);
        EXPECT_TRUE(b.IsExternal());
        EXPECT_EQ(b.InitPairs(0, 0, true, nullptr), -1);
        EXPECT_EQ(external[5], 6) << "external cells are not freed or touched";
    }

    _YQTextureAtlas atlas;
    atlas.root = TCont::Alloc<_YQTextureAtlas::_Node>();
    *atlas.root = {};
    for (int i : {0, 3}) {
        atlas.root->children[i] = TCont::Alloc<_YQTextureAtlas::_Node>();
        *atlas.root->children[i] = {};
    }
    atlas.root->children[3]->children[1] = TCont::Alloc<_YQTextureAtlas::_Node>();
    *atlas.root->children[3]->children[1] = {};
    TCont* pool = GetTypeRecord<_YQTextureAtlas::_Node>();
    // Taken after the nodes are made: the root, its children 0 and 3 and one grandchild under
    // child 3. Freeing the tree must lower the count by 4, which a release of the upper two levels
    // alone would not do.
    const std::uint32_t used = pool->GetUsedCount();
    atlas.FreeNodes();
    EXPECT_EQ(atlas.root, nullptr);
    EXPECT_EQ(pool->GetUsedCount(), used - 4);

}

// --- volumes of every kind on objects -------------------------------------------------------

TEST_F(Legacy, FloatSpheresAndHierarchiesFollowTheJoint) {
    const std::int32_t zero[3] = {0, 0, 0};
    _ZdObj2_* o = NewObject(1, zero, 1);
    ASSERT_EQ(o->SetTransform(*w, Translation(10, 0, 0), false), 0);
    const std::int32_t oc = NewVolume(), wc = NewVolume();
    ASSERT_TRUE(w->volumes[oc]->SetSphereFloat(Sphere<float>{{1, 0, 0}, 2.5f}));
    ASSERT_TRUE(w->volumes[wc]->SetSphereFloat(Sphere<float>{}));
    // A root bound with one leaf; the world tree is a copy of the object's.
    const Sphere<float> bound{{0, 0, 0}, 50}, leaf{{3, 0, 0}, 1};
    _ZdvHierarchyElm* tree =
        _ZdvHierarchyElm::Create(1, nullptr, _ZdvHierarchyElm::Create(1, nullptr, nullptr, &leaf), &bound);
    ASSERT_EQ(w->volumes[oc]->SetComplexVolume(1, tree), 0);
    // The world volume gets its own copy, because RecalcWCVolumes writes transformed bounds into
    // its tree while the object's tree must keep the untransformed ones.
    ASSERT_EQ(w->volumes[wc]->SetComplexVolume(1, _ZdvHierarchyElm::CloneTree(tree)), 0);
    ASSERT_EQ(o->SetCDVolumes(*w, oc, wc), 0);
    EXPECT_EQ(o->SimpleKind(), 1u) << "a float sphere is the object's sphere code";
    EXPECT_EQ(o->ComplexKind(), 2u);
    float bs[4] = {10, 0, 0, 0};
    o->RecalcWCVolumes(*w, bs);
    EXPECT_FLOAT_EQ(w->volumes[wc]->SphereFloatData()->centre[0], 11);
    EXPECT_FLOAT_EQ(w->volumes[wc]->Hierarchy()->child->Sphf()->centre[0], 13);
    // Measured from (10, 0, 0), the leaf now centred at x = 13 reaches 3 + 1 = 4. The float sphere
    // would give 1 + 2.5 = 3.5 and the root bound 50, so the result shows that the leaf decides.
    EXPECT_FLOAT_EQ(bs[3], 4) << "the hierarchy's leaf: 3 + 1";
    float box[6];
    o->GetABBBOcFromCDVolume(*w, true, true, box);
    // The box also follows the leaf and stays in object space: 3 - 1 = 2 to 3 + 1 = 4 in x and -1
    // to 1 in y and z, without the joint's shift of 10.
    const float want[6] = {2, -1, -1, 4, 1, 1};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(box[k], want[k]);
}

TEST_F(Legacy, CandidatesAndSegmentsInTheScene) {
    const std::int32_t corner[3] = {0, 0, 0};
    ASSERT_EQ(w->SetWorldCube(corner, 1024, 5), 0);
    const std::int32_t p1[3] = {100, 100, 100}, p2[3] = {300, 100, 100};
    _ZdObj2_* a = NewObject(1, p1, 20, 5, 5);
    _ZdObj2_* b = NewObject(1, p2, 20, 5, 5);
    const std::int32_t va = NewVolume(), vb = NewVolume();
    ASSERT_TRUE(w->volumes[va]->SetSphere(Sphere<int>{{100, 100, 100}, 10}));
    CDCapsuleData<float> cap;
    cap.start[0] = 300;
    cap.start[1] = 90;
    cap.start[2] = 100;
    cap.dir[0] = 0;
    cap.dir[1] = 1;
    cap.length = 20;
    cap.radius = 5;
    ASSERT_TRUE(w->volumes[vb]->SetCapsule(cap));
    // The world volumes are attached by index and were filled with world coordinates above, so no
    // transform step is needed before the collision query.
    a->wcVolume = va;
    b->wcVolume = vb;
    ASSERT_EQ(SceneCell::InsertObject(*w, w->root, a, false), 0);
    ASSERT_EQ(SceneCell::InsertObject(*w, w->root, b, false), 0);

    const ZdCDRaySegm ray{{0, 100, 100}, {1, 0, 0}, 1000};
    ZdCDRec rec;
    CDDebugList debug;
    rec.debugList = &debug;
    EXPECT_GE(CollideSegmentWithScene(*w, ray, -1, rec), 1);
    // The ray runs along x from 0, meets the sphere around x = 100 with radius 10 first, and is
    // cut at 100 - 10 = 90. The object hit stands in pairCopy[1].
    EXPECT_FLOAT_EQ(rec.rayLimit, 90);
    EXPECT_EQ(rec.pairCopy[1], a);
    EXPECT_EQ(debug.items.size(), 2u) << "each tested object's bounding sphere";
    ZdCDRec skipA;
    // Passing a's table index leaves a out. The ray then reaches the upright capsule at x = 300
    // with radius 5 and stops at 295.
    EXPECT_EQ(CollideSegmentWithScene(*w, ray, a->oidx, skipA), 1);
    EXPECT_FLOAT_EQ(skipA.rayLimit, 295);
    EXPECT_EQ(skipA.pairCopy[1], b);
    EXPECT_EQ(a->flags & _ZdObj2_::kCollected, 0u);

    // A capsule's bounding sphere: midpoint (120, 100, 100), radius 10 + 1 + 0.
    CDCapsuleData<float> probe;
    probe.start[0] = 110;
    probe.start[1] = probe.start[2] = 100;
    probe.length = 20;
    probe.radius = 1;
    ObjChain* near = w->ObjectsNearCapsule(probe, 0);
    std::multiset<const _ZdObj2_*> found;
    for (ObjChain* x = near; x; x = x->next) found.insert(x->value);
    EXPECT_EQ(found.count(a), 1u);
    EXPECT_EQ(found.count(b), 0u);
    FreeObjChain(near);
    EXPECT_EQ(b->flags & _ZdObj2_::kCollected, 0u);
    const ZdCDOBBm4 box{{300, 100, 100}, {3, 4, 0}, nullptr};  // radius 5 + swell
    ObjChain* nearBox = w->ObjectsNearBox(box, 2);
    found.clear();
    for (ObjChain* x = nearBox; x; x = x->next) found.insert(x->value);
    EXPECT_EQ(found.count(b), 1u);
    EXPECT_EQ(found.count(a), 0u);
    FreeObjChain(nearBox);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A length that is not a number gives no usable midpoint or radius, and the query answers with
    // an empty chain.
    probe.length = nan;
    EXPECT_EQ(w->ObjectsNearCapsule(probe, 0), nullptr);
}

// --- pool helpers ----------------------------------------------------------------------

TEST_F(Legacy, SpecialPropsLinksGoToTheFront) {
    const std::int32_t zero[3] = {0, 0, 0};
    _ZdObj2_* o = NewObject(1, zero, 1);
    TCont* pool = GetSpecialPropsChainPool();
    ASSERT_NE(pool, nullptr);
    const std::uint32_t before = pool->GetUsedCount();
    int first = 1, second = 2;
    ASSERT_EQ(o->AddSpecialProps(0x4A4E5447u, &first), 0);  // "JNTG"
    ASSERT_EQ(o->AddSpecialProps(0x43415250u, &second), 0);
    ASSERT_NE(o->special, nullptr);
    EXPECT_EQ(o->special->value.tag, 0x43415250u);
    EXPECT_EQ(o->special->value.userData, &second);
    EXPECT_EQ(o->special->value.callback, nullptr);
    // The link added first is now second: each new link is put in front of the chain.
    EXPECT_EQ(o->special->next->value.userData, &first);
    EXPECT_EQ(pool->GetUsedCount(), before + 2);
    // Both links return to their pool. The user data are local variables of this test, so the
    // release must leave what they point at alone.
    o->ReleaseMembers();
    EXPECT_EQ(pool->GetUsedCount(), before);
    EXPECT_EQ(o->special, nullptr);
}

TEST(LegacyMeshPool, SixtyFourthHandBackMovesTheCacheAtOnce) {
    TCont* pool = GetTypeRecord<_ZdMesh_>();
    ASSERT_NE(pool, nullptr);
    std::uint32_t freeBefore63 = 0, freeAfter63 = 0, freeAfter64 = 0;
    // A new thread brings its own cache, so meshes cached earlier by the test's main thread do not
    // blur the counts. The counts are read inside the thread, before its end can change the pool.
    std::thread t([&] {
        std::vector<_ZdMesh_*> meshes;
        for (int i = 0; i < 64; ++i) meshes.push_back(TCont::AllocCached<_ZdMesh_>());
        // Read after the 64 meshes were taken, so the differences below come from the hand-backs
        // alone.
        freeBefore63 = pool->GetFreeCount();
        for (int i = 0; i < 63; ++i) TCont::FreeCached(meshes[std::size_t(i)]);
        freeAfter63 = pool->GetFreeCount();
        TCont::FreeCached(meshes[63]);
        freeAfter64 = pool->GetFreeCount();
    });
    t.join();
    EXPECT_EQ(freeAfter63, freeBefore63) << "63 stay in the thread's cache";
    EXPECT_EQ(freeAfter64, freeBefore63 + 64) << "the 64th moves all 64";
}

TEST(LegacyMeshPool, ReleasingAllIsRefusedWhileAMeshIsInUse) {
    TCont* pool = GetTypeRecord<_ZdMesh_>();
    ASSERT_NE(pool, nullptr);
    const std::uint32_t usedBefore = pool->GetUsedCount();
    _ZdMesh_* held = nullptr;
    // The mesh is taken by a thread that ends at once but stays in use after it, so the refusal
    // below concerns a mesh held by no running thread's cache.
    std::thread([&] { held = TCont::AllocCached<_ZdMesh_>(); }).join();
    ASSERT_NE(held, nullptr);
    const std::size_t blocks = pool->GetBlockCount();
    ASSERT_GT(blocks, 0u);
    EXPECT_EQ(pool->FreeBlocks(), -1);
    EXPECT_EQ(pool->GetBlockCount(), blocks) << "every block left in place";
    // One hand-back is short of the 64 that move a cache on their own, yet the used count is back
    // at its start once this thread has ended.
    std::thread([&] { TCont::FreeCached(held); }).join();
    EXPECT_EQ(pool->GetUsedCount(), usedBefore);
}

// A joint's child joints are all tested, however many siblings come first: the one
// sphere of the tree sits on the last child and touches the box.
TEST(LegacyJoints, ASphereOnTheLastOfManyChildJointsTouchesTheBox) {
    using Joint = _ZdJoint_<float>;
    const std::int32_t lo[3] = {0, 0, 0}, hi[3] = {10, 10, 10};
    // The counts lie on both sides of 64, so a walk with room for just that many siblings would
    // lose the last child and fail from 65 on.
    for (const int count : {3, 64, 65, 70, 200}) {
        Joint root;
        root.flags = Joint::kCreated;
        // Both vectors get their full size at once. The joints and links point at each other's
        // elements, and a later growth would move them and leave those pointers stale.
        std::vector<Joint> kids(static_cast<std::size_t>(count));
        std::vector<JointChain> links(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            kids[i].flags = Joint::kCreated; // kind 0: points stay where they are
            kids[i].parent = &root;
            links[i].value = &kids[i];
            links[i].next = i + 1 < count ? &links[i + 1] : nullptr;
        }
        root.children = &links[0];
        ZdMeshObject<float> sphere;
        sphere.sphere[0] = sphere.sphere[1] = sphere.sphere[2] = 5;
        sphere.sphere[3] = 1;
        MeshObjChain node{&sphere, nullptr};
        kids.back().meshObjects = &node;
        EXPECT_TRUE(root.MeshSpheresOverlapBox(lo, hi)) << count << " child joints";
        sphere.sphere[0] = 20; // 10 beyond the maximum x, radius 1
        EXPECT_FALSE(root.MeshSpheresOverlapBox(lo, hi)) << count << " child joints";
    }
}

// Broken trees end the walk: a child chain that loops back on itself, a child joint
// whose children name the root again, and one joint listed under two parents. What
// lies before the loop is still tested; nothing touches the box when no sphere does.
TEST(LegacyJoints, LoopingChainsAndJointCyclesEndTheSphereTest) {
    using Joint = _ZdJoint_<float>;
    const std::int32_t lo[3] = {0, 0, 0}, hi[3] = {10, 10, 10};
    Joint root, a, b, shared;
    for (Joint* j : {&root, &a, &b, &shared}) {
        j->flags = Joint::kCreated;
        j->parent = &root;
    }
    // The loop above made the root its own parent. Transforming a point climbs through the
    // parents, so the root must end that climb with null.
    root.parent = nullptr;
    // root: a, b, a, b, ... (the chain's third link points back at the first)
    JointChain l2{&b, nullptr}, l1{&a, &l2};
    // The loop can be closed only after both links exist, which is why l2 first gets a null next.
    l2.next = &l1;
    root.children = &l1;
    // a: shared, root; b: shared
    JointChain a2{&root, nullptr}, a1{&shared, &a2};
    a.children = &a1;
    JointChain b1{&shared, nullptr};
    b.children = &b1;
    ZdMeshObject<float> sphere;
    sphere.sphere[0] = 20; // 10 beyond the maximum x, radius 1: never touches
    sphere.sphere[1] = sphere.sphere[2] = 5;
    sphere.sphere[3] = 1;
    MeshObjChain node{&sphere, nullptr};
    shared.meshObjects = &node;
    // Returning at all is part of the check, since a walk without a guard would circle here for
    // good. The sphere sits on the joint reached through both a and b.
    EXPECT_FALSE(root.MeshSpheresOverlapBox(lo, hi));
    sphere.sphere[0] = 5; // inside: the joint met along the loop still counts
    EXPECT_TRUE(root.MeshSpheresOverlapBox(lo, hi));
}

}  // namespace
