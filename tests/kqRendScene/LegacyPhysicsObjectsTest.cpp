// The legacy scene's objects as the physics world reads them.

#include "kqPhys/KqPhysSpring.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacyScene/LegacyPhysicsObjects.h"
#include "kqRendScene/LegacySceneWorld.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <vector>

namespace {

TEST(LegacyPhysicsObjects, ViewsOfLiveObjects) {
    auto w = std::make_unique<LegacySceneWorld>();
    LegacyPhysicsObjects objects(*w);
    _ZdObj2_* o = AllocZdObj2(true);
    const std::int32_t id = w->objects.Add(true);
    w->objects[id] = o;
    o->SetOidx(id);
    o->flags = 0x21;
    o->name.Set("crate");
    o->physicsIndex = 3;
    o->physicsIndex2 = 5;
    o->position[0] = 8192;
    o->radius = 4096;
    KqPhysObjectView v;
    EXPECT_FALSE(objects.Find(id + 1, v));
    EXPECT_FALSE(objects.Find(-1, v));
    ASSERT_TRUE(objects.Find(id, v));
    EXPECT_EQ(v.object, o);
    EXPECT_EQ(v.flags, 0x21u);
    EXPECT_STREQ(v.name, "crate");
    EXPECT_STREQ(v.path, "");
    EXPECT_EQ(v.classIndex, 3);
    EXPECT_EQ(v.dynPropsIndex, 5);
    EXPECT_EQ(v.kinetic, &o->kinetic);
    EXPECT_FALSE(v.hasTransform);  // no joint yet
    EXPECT_EQ(v.sphere[0], 8192);
    EXPECT_EQ(v.sphere[3], 4096);
    EXPECT_EQ(v.size, 4096.0f);

    // The transform: the joint's world matrix, translation at 12..14.
    yq::Mat4f m = yq::Mat4f::Identity();
    m(3, 0) = 100.0f;
    m(3, 2) = -7.0f;
    ASSERT_EQ(o->InitJoint(*w, &m, false), 0);
    ASSERT_TRUE(objects.Find(id, v));
    ASSERT_TRUE(v.hasTransform);
    EXPECT_EQ(v.transform[12], 100.0f);
    EXPECT_EQ(v.transform[14], -7.0f);
    EXPECT_EQ(v.transform[0], 1.0f);

    // Through a parent: the child's local matrix, then the parent's cached world matrix.
    _ZdJoint_<float> parent, child;
    parent.flags = _ZdJoint_<float>::kWorldCached;
    parent.worldMatrix = yq::Mat4f::Identity();
    parent.worldMatrix(3, 1) = 50.0f;
    child.flags = _ZdJoint_<float>::kMatrix;
    child.matrix = yq::Mat4f::Identity();
    child.matrix(3, 0) = 3.0f;
    child.parent = &parent;
    _ZdJoint_<float>* own = o->joint;
    o->joint = &child;
    ASSERT_TRUE(objects.Find(id, v));
    EXPECT_EQ(v.transform[12], 3.0f);
    EXPECT_EQ(v.transform[13], 50.0f);
    o->joint = own;

    // No octree: the cells refuse.
    EXPECT_EQ(objects.AddToCells(id), -1);
    EXPECT_EQ(objects.AddToCells(id + 9), -1);
    w->Destroy(true);
}

// The same objects through their views alone (the default reference lookup, which copies
// the view's transform).
class ViewsOnly final : public KqPhysObjects {
public:
    explicit ViewsOnly(KqPhysObjects& inner) : inner_(inner) {}
    bool Find(std::int32_t id, KqPhysObjectView& out) override { return inner_.Find(id, out); }
    bool FindCore(std::int32_t id, KqPhysObjectCore& out) override { return inner_.FindCore(id, out); }
    std::int32_t AddToCells(std::int32_t id) override { return inner_.AddToCells(id); }
    std::int32_t RemoveFromCells(std::int32_t id) override { return inner_.RemoveFromCells(id); }

private:
    KqPhysObjects& inner_;
};

using Joint = _ZdJoint_<float>;

yq::Mat4f RandomMatrix(std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f), t(-40000.0f, 40000.0f);
    yq::Mat4f m = yq::Mat4f::Identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m(r, c) = (r == c ? 1.0f : 0.0f) + 0.3f * u(rng);
    for (int c = 0; c < 3; ++c) m(3, c) = t(rng);
    return m;
}

// One joint of each form the world matrix can take: kept (cached, or the matrix of a
// joint without a parent and without other parts, or the identity) or computed (through
// parents, with a rotation or translation part, through a parent cycle).
void ShapeJoint(Joint& j, int form, std::mt19937& rng, std::deque<Joint>& parents) {
    std::uniform_real_distribution<float> angle(-3.0f, 3.0f), t(-20000.0f, 20000.0f);
    j = Joint{};
    j.matrix = RandomMatrix(rng);
    j.worldMatrix = RandomMatrix(rng);
    for (int k = 0; k < 3; ++k) j.translation[k] = t(rng), j.rotation[k] = angle(rng);
    auto parent = [&](std::uint32_t flags) {
        Joint& p = parents.emplace_back();
        p.flags = flags;
        p.matrix = RandomMatrix(rng);
        p.worldMatrix = RandomMatrix(rng);
        for (int k = 0; k < 3; ++k) p.translation[k] = t(rng), p.rotation[k] = angle(rng);
        return &p;
    };
    switch (form) {
    case 0: j.flags = Joint::kCreated; break;                                // identity
    case 1: j.flags = Joint::kCreated | Joint::kMatrix; break;               // its matrix
    case 2: j.flags = Joint::kCreated | Joint::kWorldCached; break;          // its cached world
    case 3: j.flags = Joint::kMatrix | Joint::kWorldCached, j.parent = parent(Joint::kMatrix); break;
    case 4: j.flags = Joint::kMatrix, j.parent = parent(Joint::kMatrix); break;
    case 5: j.flags = Joint::kMatrix, j.parent = parent(Joint::kWorldCached); break;
    case 6: j.flags = Joint::kRotation; break;
    case 7: j.flags = Joint::kTranslation; break;
    case 8: j.flags = Joint::kMatrix | Joint::kRotation | Joint::kTranslation; break;
    case 9: j.flags = Joint::kCreated, j.parent = parent(Joint::kMatrix | Joint::kTranslation); break;
    default: {
        // A cycle: the walk stops at its depth limit.
        j.flags = Joint::kMatrix;
        Joint* p = parent(Joint::kMatrix);
        p->parent = p;
        j.parent = p;
    }
    }
}

constexpr int kJointForms = 11;

// The reference lookup gives every value of the view, bit for bit; the transform by
// reference where the joint keeps its world matrix and from the scratch otherwise.
void ExpectRefsAsView(LegacyPhysicsObjects& objects, std::int32_t id, const _ZdObj2_& o) {
    KqPhysObjectView v;
    ASSERT_TRUE(objects.Find(id, v));
    KqPhysObjectRefs r;
    float scratch[16];
    ASSERT_TRUE(objects.FindRefs(id, r, scratch));
    ASSERT_EQ(r.transform != nullptr, v.hasTransform);
    if (v.hasTransform) {
        EXPECT_EQ(std::memcmp(r.transform, v.transform, sizeof v.transform), 0);
        const Joint& j = *o.joint;
        const bool kept = (j.flags & Joint::kWorldCached) || (!j.parent && j.Kind() <= 1);
        EXPECT_EQ(r.transform != scratch, kept) << "joint flags " << j.flags;
        if (j.flags & Joint::kWorldCached) {
            EXPECT_EQ(r.transform, j.worldMatrix.Data());
        } else if (!j.parent && j.Kind() == 1) {
            EXPECT_EQ(r.transform, j.matrix.Data());
        }
    }
    EXPECT_EQ(r.kinetic, *v.kinetic);
    EXPECT_EQ(r.dynPropsIndex, v.dynPropsIndex);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(r.sphere[k], v.sphere[k]);
}

struct InfluenceBits {
    std::uint32_t flags;
    std::array<std::uint32_t, 11> values;  // vector, lever, extra, magnitude
    bool operator==(const InfluenceBits&) const = default;
};

std::uint32_t Bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Each object's chain, first record first, then given back.
std::vector<std::vector<InfluenceBits>> TakeInfluences(const std::vector<_ZdObj2_*>& objs) {
    std::vector<std::vector<InfluenceBits>> out;
    for (_ZdObj2_* o : objs) {
        auto& chain = out.emplace_back();
        for (const KqPhysStepInfluenceRec* r = o->kinetic ? o->kinetic->influences : nullptr; r; r = r->next) {
            InfluenceBits b{r->flags, {}};
            for (int k = 0; k < 3; ++k) {
                b.values[std::size_t(k)] = Bits(r->vector[k]);
                b.values[std::size_t(3 + k)] = Bits(r->lever[k]);
                b.values[std::size_t(6 + k)] = Bits(r->extra[k]);
            }
            b.values[9] = Bits(r->magnitude);
            chain.push_back(b);
        }
        if (o->kinetic) o->kinetic->ClearInfluences();
    }
    return out;
}

TEST(LegacyPhysicsObjects, ReferenceLookupsGiveTheViewsValuesAndTheSameSpringStage) {
    auto scene = std::make_unique<LegacySceneWorld>();
    LegacyPhysicsObjects objects(*scene);
    ViewsOnly views(objects);
    std::mt19937 rng(1234);
    constexpr int kObjects = 24;
    std::vector<_ZdObj2_*> objs;
    std::vector<std::int32_t> ids;
    std::vector<Joint> joints(kObjects);
    std::deque<Joint> parents;
    // The joints are the test's and the kinetic props go back before the scene goes,
    // however the test ends.
    struct Release {
        std::vector<_ZdObj2_*>& objs;
        LegacySceneWorld& scene;
        ~Release() {
            for (_ZdObj2_* o : objs) {
                o->joint = nullptr;
                if (o->kinetic) KqPhysKineticProps::Destroy(o->kinetic, true);
                o->kinetic = nullptr;
            }
            scene.Destroy(true);
        }
    } release{objs, *scene};
    // Two physics worlds over the same objects: one looks ends up by reference, the other
    // through views. Their dynamic props and springs are made alike.
    auto byRefs = std::make_unique<_KqPhysWorld>(), byViews = std::make_unique<_KqPhysWorld>();
    byRefs->objects = &objects;
    byViews->objects = &views;
    std::uniform_int_distribution<std::int32_t> pos(-30000, 30000);
    for (int i = 0; i < kObjects; ++i) {
        _ZdObj2_* o = AllocZdObj2(true);
        const std::int32_t id = scene->objects.Add(true);
        scene->objects[id] = o;
        o->SetOidx(id);
        for (int k = 0; k < 3; ++k) o->position[k] = pos(rng);
        o->radius = 2048 + 512 * i;
        // Every fifth object has no joint (no transform); one in seven no kinetic props.
        if (i % 5 != 4) {
            ShapeJoint(joints[std::size_t(i)], i % kJointForms, rng, parents);
            o->joint = &joints[std::size_t(i)];
        }
        if (i % 7 != 6) {
            o->kinetic = KqPhysKineticProps::Create();
            ASSERT_NE(o->kinetic, nullptr);
            o->kinetic->angularVelocity[1] = 0.1f * float(i % 4);
            o->kinetic->linearVelocity[0] = 0.2f * float(i % 3);
        }
        const std::int32_t d1 = byRefs->AddDynProps(true), d2 = byViews->AddDynProps(true);
        ASSERT_EQ(d1, d2);
        byRefs->FindDynProps(d1)->SetMass(1.0f + float(i));
        byViews->FindDynProps(d2)->SetMass(1.0f + float(i));
        o->physicsIndex2 = i % 6 == 5 ? -1 : d1;
        objs.push_back(o);
        ids.push_back(id);
    }
    std::uniform_int_distribution<int> pick(0, kObjects - 1);
    for (int i = 0; i < 60; ++i) {
        const int ia = pick(rng), ib = (ia + 1 + pick(rng) % (kObjects - 1)) % kObjects;  // not a
        const std::int32_t a = ids[std::size_t(ia)];
        const std::int32_t b = i % 9 == 8 ? -1 : ids[std::size_t(ib)];
        for (_KqPhysWorld* w : {byRefs.get(), byViews.get()}) {
            KqPhysics::_Spring* sp = w->springs.AddSpring(a, b);
            ASSERT_NE(sp, nullptr);
            sp->endA.point[0] = 0.25f * float(i % 3);
            sp->endB.point[1] = -0.5f;
            sp->restLen = 1.0f + float(i % 4);
            sp->stiffness = 100.0f;
            sp->damping = 2.0f;
            sp->maxExt = i % 2 ? 3.0f : 0.0f;
            sp->activity = 1.0f;
        }
    }
    std::size_t records = 0;
    for (int step = 0; step < 6; ++step) {
        for (int i = 0; i < kObjects; ++i) ExpectRefsAsView(objects, ids[std::size_t(i)], *objs[std::size_t(i)]);
        const std::int64_t t = 5000 * (step + 1);
        KqPhysExecuteStep::ApplySimpleSprings(*byRefs, nullptr, t, step + 1);
        const auto refs = TakeInfluences(objs);
        KqPhysExecuteStep::ApplySimpleSprings(*byViews, nullptr, t, step + 1);
        const auto viewed = TakeInfluences(objs);
        ASSERT_EQ(refs, viewed) << "step " << step;
        for (const auto& chain : refs) records += chain.size();
        for (std::int32_t i = 0; i < byRefs->springs.springs.End(); ++i) {
            const KqPhysics::_Spring* p = byRefs->springs.Find(i);
            const KqPhysics::_Spring* q = byViews->springs.Find(i);
            ASSERT_EQ(p == nullptr, q == nullptr);
            if (!p) continue;
            EXPECT_EQ(Bits(p->activity), Bits(q->activity));
            EXPECT_EQ(Bits(p->lastLength), Bits(q->lastLength));
            EXPECT_EQ(Bits(p->lastForce), Bits(q->lastForce));
            for (int k = 0; k < 3; ++k) EXPECT_EQ(Bits(p->lastDirection[k]), Bits(q->lastDirection[k]));
            EXPECT_EQ(p->broken, q->broken);
        }
        // Moved between steps: new matrices, joints of other forms, parents gained and lost.
        for (int i = 0; i < kObjects; ++i) {
            _ZdObj2_* o = objs[std::size_t(i)];
            if (!o->joint) continue;
            Joint& j = *o->joint;
            if ((i + step) % 3 == 0) {
                ShapeJoint(j, (i + step) % kJointForms, rng, parents);
            } else {
                j.matrix = RandomMatrix(rng);
                j.worldMatrix = RandomMatrix(rng);
                if (j.parent) j.parent->matrix = RandomMatrix(rng);
            }
            for (int k = 0; k < 3; ++k) o->position[k] = pos(rng);
        }
    }
    EXPECT_GT(records, 200u);  // the stage made forces in both worlds
}

TEST(LegacyPhysicsObjects, TheProcessWorldsAreLinked) {
    GetLegacySceneWorld();
    EXPECT_NE(GetKqPhysWorld()->objects, nullptr);
}

} // namespace
