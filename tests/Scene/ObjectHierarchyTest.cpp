// The object tree: linking and its refusals with their texts, subtree versions, sibling
// moves, searches and counts.

#include "SceneTestSupport.h"

#include "Core/Asset/AssetLink.h"
#include "Scene/Camera.h"
#include "Scene/Mesh.h"
#include "Scene/Transform.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace yq;
using namespace yq::scene;
using scenetest::LogCapture;

// Builds small object trees in one scene and checks what linking, moving, searching, counting and
// memory estimates do to them. Objects come from the scene, which places and registers them, or
// loose, with no parent, as input for the link calls. Refusals are checked three ways: by the
// returned value, by the captured log lines and by the tree staying as it was. The destructor has
// the scene destroy its objects while both fixture members are still alive. Sibling positions
// count from 1 in these tests, while GetChild counts from 0.
class ObjectTree : public ::testing::Test {
protected:
    Scene scene{"TestScene", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    // Initialised from scene, so it has to stay declared after it.
    Object::Ptr root = scene.GetRoot();

    // With no parent given the object lands directly under the root, at the end of its children.
    // The tests that compare Names(*root) depend on that order.
    Object::Ptr Make(const std::string& name, Object* parent = nullptr) { return scene.CreateObject(parent, name); }
    // A live object outside the tree, as the file readers leave one.
    static Object::Ptr Loose() {
        auto o = std::make_shared<Object>();
        return o;
    }
    // Child names in sibling order, so that one comparison covers both membership and order.
    std::vector<std::string> Names(const Object& parent) {
        std::vector<std::string> out;
        for (const auto& c : parent.GetChildren())
            out.push_back(c->GetName());
        return out;
    }
    ~ObjectTree() override { scene.ForceDestroyAllObjects(); }
};

TEST_F(ObjectTree, LinkRefusalsLogTheirTextsAndChangeNothing) {
    auto parent = Make("parent");
    auto linked = Make("linked", parent.get());
    auto dead = Make("dead");
    scene.DestroyObject(dead.get());
    auto deadLinked = Loose(); // destroyed while still having a parent: both texts
    // AdoptChild takes a child without Link's refusals. That is what lets the test give an already
    // destroyed object a parent and reach the state in which two of Link's checks fail at once.
    parent->AdoptChild(deadLinked);
    deadLinked->OnDestroy();
    parent->AdoptChild(deadLinked); // OnDestroy dropped its parent; give it one again

    struct Case {
        const char* what;
        Object::Ptr target, child;
        std::vector<std::string> texts;
    };
    // The table also fixes how the checks combine. A destroyed target with a nil child logs one
    // text, so the target check comes first and ends the call. A destroyed child that is also
    // linked logs both texts, so the first of those two checks must not return before the second
    // has run.
    const std::vector<Case> cases = {
        {"nil child", parent, nullptr, {"Object Link child Object call with nil object."}},
        {"destroyed target", dead, Loose(), {"Object Link child Object call on destroyed Object."}},
        {"destroyed target, nil child", dead, nullptr, {"Object Link child Object call on destroyed Object."}},
        {"already linked", root, linked, {"Object Link child Object call on Object that is already linked."}},
        {"destroyed and linked",
         root,
         deadLinked,
         {"Object Link child Object call on destroyed child Object.",
          "Object Link child Object call on Object that is already linked."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy of the child list, not a reference to it; otherwise the comparison after the call
        // would compare the list with itself.
        const auto before = c.target->GetChildren();
        const auto version = c.target->GetSubtreeVersion();
        // A new capture for each case, so Size() counts the lines of this one call and an extra,
        // unexpected line fails the test too.
        LogCapture log;
        EXPECT_FALSE(c.target->Link(c.child));
        EXPECT_EQ(log.Size(), c.texts.size());
        for (const std::string& t : c.texts)
            EXPECT_EQ(log.Count(t), 1) << t;
        EXPECT_EQ(c.target->GetChildren(), before);
        EXPECT_EQ(c.target->GetSubtreeVersion(), version);
    }
}

TEST_F(ObjectTree, SiblingInsertsAndUnlinkRefusals) {
    auto a = Make("a");
    auto b = Make("b");
    auto loose = Loose();
    {
        LogCapture log;
        EXPECT_FALSE(a->LinkAfter(loose, b)); // b is not a's child; a has no children
        EXPECT_EQ(log.Count("Object LinkAfter child Object not found."), 1);
        EXPECT_FALSE(a->LinkBefore(loose, b));
        EXPECT_EQ(log.Count("Object LinkBefore child Object not found."), 1);
        // A sibling that is not found must not leave the child half linked: it still has no parent
        // and can be linked later.
        EXPECT_FALSE(loose->GetParent());
        EXPECT_FALSE(a->Unlink(b));
        EXPECT_EQ(log.Count("Object Unlink Object failed."), 1);
    }
    auto x = Make("x", a.get());
    auto y = Loose();
    y->SetName("y");
    auto z = Loose();
    z->SetName("z");
    // From [x], y before x gives [y, x], then z after y gives [y, z, x].
    EXPECT_TRUE(a->LinkBefore(y, x));
    EXPECT_TRUE(a->LinkAfter(z, y));
    EXPECT_EQ(Names(*a), (std::vector<std::string>{"y", "z", "x"}));
    EXPECT_EQ(y->GetParent(), a);
    // Positions count from 1: z is second of three and gives 2, and a, the first child of the
    // root, gives 1. An object without a parent gives -1.
    EXPECT_EQ(z->GetSiblingIndex(), 2);
    EXPECT_EQ(a->GetSiblingIndex(), 1);
    EXPECT_EQ(Loose()->GetSiblingIndex(), -1);
}

TEST_F(ObjectTree, SubtreeVersionsRiseOnTheParentAndEveryAncestorOnly) {
    auto a = Make("a");
    auto b = Make("b", a.get());
    auto c = Make("c", b.get());
    // Taken after the three links that built the chain, so the checks below measure only the
    // changes that follow.
    const auto rootV = root->GetSubtreeVersion(), aV = a->GetSubtreeVersion(), bV = b->GetSubtreeVersion(),
               cV = c->GetSubtreeVersion();
    auto d = Make("d", b.get()); // one link under b
    EXPECT_EQ(b->GetSubtreeVersion(), bV + 1);
    EXPECT_EQ(a->GetSubtreeVersion(), aV + 1);
    EXPECT_EQ(root->GetSubtreeVersion(), rootV + 1);
    EXPECT_EQ(c->GetSubtreeVersion(), cV);
    EXPECT_EQ(d->GetSubtreeVersion(), 0u);
    // Position 2 of [c, d] is the end. The move counts as two changes, so b goes from bV + 1 to bV
    // + 3 and its ancestors rise by the same amount, while c's own version stays, since nothing
    // below c changed.
    c->SetSiblingIndex(2); // c moves behind d: an unlink and a link
    EXPECT_EQ(Names(*b), (std::vector<std::string>{"d", "c"}));
    EXPECT_EQ(b->GetSubtreeVersion(), bV + 3);
    EXPECT_EQ(root->GetSubtreeVersion(), rootV + 3);
    EXPECT_EQ(c->GetSubtreeVersion(), cV);
}

TEST_F(ObjectTree, SetSiblingIndexClampsToTheList) {
    auto p = Make("p");
    for (const char* n : {"a", "b", "c", "d"})
        Make(n, p.get());
    struct Case {
        const char* name;
        int index;
        std::vector<std::string> expected;
    };
    // The cases run on one list, each starting from the result of the one before, so their order
    // matters. The index is the position from 1 that the child has afterwards: in [c, a, b, d], c
    // to 3 gives [a, b, c, d]. Values below 1 mean the front, as 0 and -5 show, and values past
    // the end mean the end, as 99 shows.
    const std::vector<Case> cases = {
        {"c", 0, {"c", "a", "b", "d"}},  {"d", 1, {"d", "c", "a", "b"}},   {"d", 99, {"c", "a", "b", "d"}},
        {"c", 3, {"a", "b", "c", "d"}},  {"a", 2, {"b", "a", "c", "d"}},   {"d", -5, {"d", "b", "a", "c"}},
        {"b", 3, {"d", "a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " -> " + std::to_string(c.index));
        p->GetChildByName(c.name)->SetSiblingIndex(c.index);
        EXPECT_EQ(Names(*p), c.expected);
    }
    // The handle to "single" is a temporary; the object lives on because the root holds it as a
    // child.
    auto only = Make("only", Make("single").get());
    // The version tells a skipped move from an unlink and a link back, which would leave the same
    // list but raise the version by 2.
    const auto v = only->GetParent()->GetSubtreeVersion();
    only->SetSiblingIndex(5); // alone among its siblings: nothing happens
    EXPECT_EQ(only->GetParent()->GetSubtreeVersion(), v);
}

TEST_F(ObjectTree, MovesRefuseCyclesTheRootAndDyingObjects) {
    auto a = Make("a");
    auto b = Make("b", a.get());
    auto c = Make("c");
    auto dying = Make("dying");
    // Only marks the object. It stays in the tree under the root, which is why it still appears in
    // the lists below.
    dying->MarkBeingDestroyed();
    struct Case {
        const char* what;
        Object *object, *target;
    };
    // Each pair must be refused by all three moves, although the second argument is the new parent
    // for MoveObject and a sibling for the other two.
    const Case refused[] = {
        {"onto itself", a.get(), a.get()},
        {"under its own child", a.get(), b.get()},
        {"the root", root.get(), c.get()},
        {"a dying object", dying.get(), c.get()},
        {"under a dying object", c.get(), dying.get()},
        {"nothing", nullptr, c.get()},
    };
    for (const Case& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(scene.MoveObject(r.object, r.target));
        EXPECT_FALSE(scene.MoveObjectAfter(r.object, r.target));
        EXPECT_FALSE(scene.MoveObjectBefore(r.object, r.target));
    }
    // After 18 refused calls the tree is still as built, so no refusal came after a partial
    // unlink.
    EXPECT_EQ(b->GetParent(), a);
    EXPECT_EQ(Names(*root), (std::vector<std::string>{"a", "c", "dying"}));

    EXPECT_TRUE(scene.MoveObject(b.get(), c.get())); // a new parent
    EXPECT_EQ(b->GetParent(), c);
    // The target is a sibling here, so b leaves c and takes a's parent, the root, in the place
    // just before a.
    EXPECT_TRUE(scene.MoveObjectBefore(b.get(), a.get())); // beside a sibling of another parent
    EXPECT_EQ(Names(*root), (std::vector<std::string>{"b", "a", "c", "dying"}));
    EXPECT_TRUE(scene.MoveObjectToFront(c.get()));
    EXPECT_EQ(Names(*root), (std::vector<std::string>{"c", "b", "a", "dying"}));
    EXPECT_TRUE(scene.MoveObjectToFront(c.get())); // already first
    // The root has no parent, so there is no list in which it could come first.
    EXPECT_FALSE(scene.MoveObjectToFront(root.get()));
}

TEST_F(ObjectTree, SearchesFollowTheirOrders) {
    // root > a(a1 > target#1) , b(target#2), target#3 (inactive > deep)
    auto a = Make("a");
    auto a1 = Make("a1", a.get());
    auto t1 = Make("target", a1.get());
    auto b = Make("b");
    auto t2 = Make("target", b.get());
    auto inactive = Make("inactive");
    // Only this object is switched off; deep below it keeps its own state and is hidden through
    // its parent alone.
    inactive->SetActive(false);
    auto deep = Make("deep", inactive.get());
    auto t3 = Make("target");

    // A matching direct child wins over a grandchild below an earlier child.
    EXPECT_EQ(root->FindChild("target", true), t3);
    // The second argument of FindChild chooses whether to go below the direct children. The only
    // direct child of a is a1, so the shallow search finds nothing and the deep one finds t1.
    EXPECT_EQ(a->FindChild("target", false), nullptr);
    EXPECT_EQ(a->FindChild("target", true), t1);
    std::vector<Object::Ptr> all;
    // Unlike FindChild, this collects every match in depth-first order, so t1 below a comes before
    // t3, although t3 is a direct child of the root.
    root->FindChildrenByName("target", all);
    EXPECT_EQ(all, (std::vector<Object::Ptr>{t1, t2, t3}));
    // Here the second argument says whether inactive objects are included, not whether to descend.
    // The overload that takes a pointer follows the same rule.
    EXPECT_EQ(root->FindObjectWithChildren("deep", true), deep.get());
    EXPECT_EQ(root->FindObjectWithChildren("deep", false), nullptr); // hidden by its inactive parent
    EXPECT_EQ(root->FindObjectWithChildren(deep.get(), false), nullptr);
    EXPECT_EQ(root->FindObjectWithChildren(t2.get(), false), t2.get());

    std::vector<Object*> order;
    // The walk is depth first, parent before children, leaves out the starting object and does go
    // into inactive subtrees.
    root->CollectDescendants(order);
    std::vector<std::string> names;
    for (Object* o : order)
        names.push_back(o->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a1", "target", "b", "target", "inactive", "deep", "target"}));

    EXPECT_TRUE(deep->IsDescendantOf(root.get()));
    // A null ancestor accepts the object, while an object is not its own descendant. Callers that
    // allow the object itself have to test for equality separately.
    EXPECT_TRUE(deep->IsDescendantOf(nullptr));
    EXPECT_FALSE(deep->IsDescendantOf(deep.get()));
    EXPECT_FALSE(a->IsDescendantOf(b.get()));
    EXPECT_FALSE(deep->IsActiveInHierarchy());
    EXPECT_TRUE(t1->IsActiveInHierarchy());
}

TEST_F(ObjectTree, CountsAndMemoryCoverTheSubtree) {
    auto a = Make("a");
    auto b = Make("b", a.get());
    ASSERT_TRUE(scene.AddCamera(a.get()));
    ASSERT_TRUE(scene.AddMesh(b.get()));
    ASSERT_TRUE(scene.AddMesh(b.get()));
    // Both counts include the starting object: a and b make 2, and one camera with two meshes
    // makes 3 components. The Transform that the scene gives each object is not counted as a
    // component.
    EXPECT_EQ(a->CountObjects(), 2u);
    EXPECT_EQ(a->CountComponents(), 3u);
    EXPECT_EQ(root->CountObjects(), 3u);
    EXPECT_EQ(b->GetChild(0), nullptr);
}

// An object's estimate: 232 for its own record, plus each component's own estimate, plus
// each child's whole estimate. The components' figures are their own rules: a camera is
// its object's size; a mesh is its vertex buffer (none before it is drawn), its geometry
// (4 bytes an index, 36 a vertex, plus the geometry record) and its own object.
TEST_F(ObjectTree, MemoryEstimateIsTheRecordPlusComponentsAndChildren) {
    // Written out rather than taken from sizeof, so the estimate is held to this figure whatever
    // the size of the class.
    constexpr std::size_t kRecord = 232;
    const std::size_t camera = sizeof(Camera);
    const std::size_t emptyMesh = sizeof(Mesh) + sizeof(MeshGeometry);
    // Three indices and three vertices add 12 + 108 = 120 bytes to the figure of an empty mesh.
    const std::size_t triangle = sizeof(Mesh) + 3 * 4 + 3 * 36 + sizeof(MeshGeometry);

    auto a = Make("a");
    auto b = Make("b", a.get());
    auto c = Make("c", b.get());
    auto d = Make("d", a.get());
    ASSERT_TRUE(scene.AddCamera(a.get()));
    auto mesh = scene.AddMesh(b.get());
    ASSERT_TRUE(mesh);
    for (float x : {0.0f, 1.0f, 2.0f})
        mesh->AddVertex(TVector3<float>(x, 0.0f, 0.0f));
    mesh->AddIndex(0, 1, 2);
    ASSERT_TRUE(scene.AddMesh(d.get()));

    struct Case {
        const char* what;
        Object::Ptr object;
        std::size_t bytes;
    };
    // Built from the leaves up, as the estimate is: b contains c, and a contains b and d. The
    // scene's objects also carry a Transform, for which nothing is added.
    const std::size_t cBytes = kRecord;
    const std::size_t bBytes = kRecord + triangle + cBytes;
    const std::size_t dBytes = kRecord + emptyMesh;
    const std::vector<Case> cases = {
        {"loose, nothing attached", Loose(), kRecord},
        {"leaf without components", c, cBytes},
        {"mesh with a triangle and a child", b, bBytes},
        {"empty mesh", d, dBytes},
        {"camera over two subtrees", a, kRecord + camera + bBytes + dBytes},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.object->GetMemoryUsage(), k.bytes) << k.what;

    // The statistics count the same 232 per object and each component's own estimate.
    SceneMemoryStats stats;
    // Unlike the nested estimate, the statistics sort the subtree by kind: four records for a, b,
    // c and d, and the two meshes of b and d in one sum.
    a->CollectMemoryStats(stats);
    EXPECT_EQ(stats.counts["Scene - Objects"], 4);
    EXPECT_EQ(stats.bytes["Scene - Objects"], static_cast<std::int64_t>(4 * kRecord));
    EXPECT_EQ(stats.counts["Scene - Mesh"], 2);
    EXPECT_EQ(stats.bytes["Scene - Mesh"], static_cast<std::int64_t>(triangle + emptyMesh));
    EXPECT_EQ(stats.bytes["Scene - Camera"], static_cast<std::int64_t>(camera));
}

// A component that refers to one asset no source knows and to none (a zero link).
class Referrer final : public Component {
public:
    // Borrows the mesh type id, so the report has a registered type name to show for this
    // component.
    std::uint16_t GetType() const override { return kMeshTypeId; }
    bool IsOnePerObject() const override { return false; }
    void PushToLua(lua_State*) override {}
    std::size_t GetMemoryUsage() const override { return sizeof(Referrer); }
    void CollectAssetRefs(AssetLinkSet& links) const override {
        AssetLink missing;
        missing.id = Guid{0xabc, 0xdef};
        missing.assetType = 617;
        links.Add(missing);
        links.Add(AssetLink{});
    }
};

TEST_F(ObjectTree, MissingAssetsAreListedPerReference) {
    auto top = Loose();
    top->SetName("top");
    auto kid = top->CreateChildObject();
    kid->SetName("kid");
    // Put straight into the list, since the raw adder can only make its own known kinds. The
    // component is therefore neither bound to kid nor registered in a scene.
    const_cast<std::vector<Object::ComponentPtr>&>(kid->GetComponents()).push_back(std::make_shared<Referrer>());
    std::vector<Object::MissingAsset> missing;
    top->CollectMissingAssets(missing, false);
    // Two links were collected but one is reported: a zero link means no asset and so is not
    // missing.
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].objectName, "kid");
    EXPECT_FALSE(kid->PeekId().IsNil()); // given an id on the way
    EXPECT_EQ(missing[0].objectId, kid->PeekId().ToString());
    EXPECT_EQ(missing[0].componentType, YQTypeGetName(kMeshTypeId));
    EXPECT_EQ(missing[0].assetType, YQTypeGetName(617));
    EXPECT_EQ(missing[0].assetId, (Guid{0xabc, 0xdef}).ToString());
    EXPECT_TRUE(top->PeekId().IsNil()); // no reference, no id needed
}

TEST_F(ObjectTree, ObjectsMadeInTheSceneAreRegisteredWithATransform) {
    auto a = Make("a");
    ASSERT_TRUE(a->GetTransform());
    EXPECT_EQ(a->GetTransform()->GetOwner(), a.get());
    EXPECT_FALSE(a->PeekId().IsNil());
    EXPECT_EQ(scene.GetObjectById(a->PeekId()), a.get());
    EXPECT_EQ(a->GetParent(), root);
    EXPECT_EQ(a->GetSelf(), a);
    LogCapture log;
    // This check logs what it finds wrong, so an empty capture means that the registry and the
    // tree agree.
    scene.CheckObjsAndComponentsReg();
    EXPECT_EQ(log.Size(), 0u);
}

} // namespace

namespace {

// Each refusal of the three link operations is logged under the operation that refused.
TEST_F(ObjectTree, LinkRefusalsCarryTheirOwnFunctionNames) {
    auto parent = Make("parent");
    auto linked = Make("linked", parent.get());
    auto other = Make("other");
    struct Case {
        const char* what;
        // Held as a callable so that the operation runs inside the loop, after the line recorder
        // of its own case has been set up. The captured locals outlive the table.
        std::function<bool()> call;
        std::string start, function;
    };
    const std::vector<Case> cases = {
        {"Link nil", [&] { return parent->Link(nullptr); }, "Object Link child Object call with nil object.",
         "yq::scene::Object::Link"},
        {"Link linked", [&] { return other->Link(linked); }, "Object Link child Object call on Object that is",
         "yq::scene::Object::Link"},
        {"LinkAfter nil", [&] { return parent->LinkAfter(nullptr, linked); },
         "Object LinkAfter child Object call with nil object.", "yq::scene::Object::LinkAfter"},
        {"LinkAfter missing sibling", [&] { return parent->LinkAfter(Loose(), other); },
         "Object LinkAfter child Object not found.", "yq::scene::Object::LinkAfter"},
        {"LinkBefore linked", [&] { return other->LinkBefore(linked, linked); },
         "Object LinkBefore child Object call on Object that is", "yq::scene::Object::LinkBefore"},
        {"LinkBefore missing sibling", [&] { return parent->LinkBefore(Loose(), other); },
         "Object LinkBefore child Object not found.", "yq::scene::Object::LinkBefore"},
        {"Unlink missing", [&] { return parent->Unlink(other); }, "Object Unlink Object failed.",
         "yq::scene::Object::Unlink"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scenetest::PlacedLines lines;
        EXPECT_FALSE(c.call());
        // Looks at the function recorded with the line, not only at its text, so moving a refusal
        // into a shared helper must still log it under the operation that was called.
        EXPECT_EQ(lines.FunctionOf(c.start), c.function);
    }
}

} // namespace
