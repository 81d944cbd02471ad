// Moves through the scene: the plain moves and their refusals, the script forms with
// their argument checks and texts, the world pose a re-parenting keeps, CanMoveObject,
// and the per-kind component removal with its entity-id rule.

#include "SceneTestSupport.h"

#include "Scene/Camera.h"
#include "Scene/Mesh.h"
#include "Scene/MeshOctree.h"
#include "Scene/RigidBody.h"
#include "Scene/Script.h"
#include "Scene/Transform.h"
#include "Scene/VoxelData.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace yq;
using namespace yq::scene;

// Runs object moves and component removals against one small tree and checks the results by the
// order of child names, by world and local positions, and by the error texts raised. The fixture
// builds a new scene with the same five objects for each test, and the members are declared in
// dependency order, because each object is created from the scene and the parent above it. The
// plain moves answer false when refused, while the script forms raise a runtime error with a text.
// CanMoveObject asks beforehand and answers with a bool in both cases.
class SceneMoves : public ::testing::Test {
protected:
    Scene scene{"Moves", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    Object::Ptr root = scene.GetRoot();
    // root > A > A1 > A11, root > B > B1
    Object::Ptr a = scene.CreateObject(nullptr, "A");
    Object::Ptr a1 = scene.CreateObject(a.get(), "A1");
    Object::Ptr a11 = scene.CreateObject(a1.get(), "A11");
    Object::Ptr b = scene.CreateObject(nullptr, "B");
    Object::Ptr b1 = scene.CreateObject(b.get(), "B1");

    // Returns the names in child order, so one comparison covers both who the children are and
    // where a move placed them.
    static std::vector<std::string> Names(const Object& parent) {
        std::vector<std::string> out;
        for (const auto& c : parent.GetChildren())
            out.push_back(c->GetName());
        return out;
    }
    // The error text of a script call, empty when it did not raise.
    static std::string ErrorOf(const std::function<void()>& call) {
        // Only std::runtime_error is turned into text; an exception of another type leaves the
        // helper and fails the test.
        try {
            call();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return {};
    }
    // The destructor body runs before the members go, so the scene is still whole here and the
    // object pointers are still held.
    ~SceneMoves() override { scene.ForceDestroyAllObjects(); }
};

TEST_F(SceneMoves, PlainMovesAndTheirRefusals) {
    EXPECT_FALSE(scene.MoveObject(a.get(), a.get()));
    EXPECT_FALSE(scene.MoveObject(a.get(), a11.get())); // below itself
    EXPECT_FALSE(scene.MoveObject(root.get(), b.get())); // no parent
    // Three refusals in a row must have left the order under the root untouched.
    EXPECT_EQ(Names(*root), (std::vector<std::string>{"A", "B"}));

    EXPECT_TRUE(scene.MoveObject(a.get(), root.get())); // to its own parent: last child
    EXPECT_EQ(Names(*root), (std::vector<std::string>{"B", "A"}));
    // A1 takes its child A11 along, which is why A11 can be moved from below B next.
    EXPECT_TRUE(scene.MoveObject(a1.get(), b.get()));
    EXPECT_EQ(Names(*b), (std::vector<std::string>{"B1", "A1"}));

    // B holds B1, A1 at this point; A11 leaves A1 and lands directly after B1, not at the end.
    EXPECT_TRUE(scene.MoveObjectAfter(a11.get(), b1.get())); // changes parent
    EXPECT_EQ(Names(*b), (std::vector<std::string>{"B1", "A11", "A1"}));
    EXPECT_TRUE(scene.MoveObjectBefore(a11.get(), b1.get()));
    EXPECT_EQ(Names(*b), (std::vector<std::string>{"A11", "B1", "A1"}));
    // The root has no parent, so there is no child list in which A could follow it.
    EXPECT_FALSE(scene.MoveObjectAfter(a.get(), root.get()));
    // Standing before B1 would make B a child of itself, so the check has to look at the sibling's
    // parent chain.
    EXPECT_FALSE(scene.MoveObjectBefore(b.get(), b1.get())); // sibling below the object

    EXPECT_TRUE(scene.MoveObjectToFront(a1.get()));
    EXPECT_EQ(Names(*b), (std::vector<std::string>{"A1", "A11", "B1"}));
    // Being first already counts as success, unlike the root below, which has no list to be first
    // in.
    EXPECT_TRUE(scene.MoveObjectToFront(a1.get())); // already first
    EXPECT_FALSE(scene.MoveObjectToFront(root.get()));
}

TEST_F(SceneMoves, AMoveWhoseUnlinkFailsIsRefusedAndChangesNothing) {
    // A child whose parent does not list it (a broken tree) cannot be moved: the move
    // reports false and the new parent gains nothing.
    Object::Ptr stray = std::make_shared<Object>();
    b->AdoptChild(stray);
    stray->AttachToScene(&scene);
    // The stray was adopted after B1 and is therefore the last entry. The local pointer keeps it
    // alive once the list drops it.
    const_cast<std::vector<Object::Ptr>&>(b->GetChildren()).pop_back(); // the list forgets it
    // Capturing starts right before the move, so the count of 1 below belongs to that move alone.
    scenetest::LogCapture log;
    EXPECT_FALSE(scene.MoveObject(stray.get(), a.get()));
    EXPECT_EQ(Names(*a), (std::vector<std::string>{"A1"}));
    EXPECT_EQ(log.Count("Object Unlink Object failed."), 1);
    // B no longer lists the stray, so a teardown that follows child lists would not reach it; it
    // is ended by hand.
    stray->OnDestroy();
}

TEST_F(SceneMoves, ScriptMovesCheckTheirArgumentsInOrder) {
    Object::Ptr dying = scene.CreateObject(nullptr, "Dying");
    Object::Ptr dead = scene.CreateObject(nullptr, "Dead");
    scene.DestroyObject(dead.get());
    // This object is only flagged and stays in the tree, while Dead has really been destroyed.
    // That is why the root still lists Dying at the end but not Dead.
    dying->MarkBeingDestroyed();
    const Object::Ptr none;
    struct Case {
        std::function<void()> call;
        std::string text;
    };
    // The expected texts fix the order of the checks: nil first, then destroyed, then being
    // destroyed, and the placement last. For example, a dying object with a nil sibling reports
    // the nil. An object given as its own target gets the plain text, and one of its descendants
    // gets the parenting mismatch.
    const std::vector<Case> cases = {
        {[&] { scene.LuaMoveObject(none, b); }, "Nil Object passed."},
        {[&] { scene.LuaMoveObject(dead, b); }, "Object is destroyed already."},
        {[&] { scene.LuaMoveObject(a, dead); }, "Object is destroyed already."},
        {[&] { scene.LuaMoveObject(a, dying); }, "Object is being destroyed."},
        // Destroyed is looked for on both before being destroyed on either.
        {[&] { scene.LuaMoveObject(dying, dead); }, "Object is destroyed already."},
        {[&] { scene.LuaMoveObjectAfter(dying, dead); }, "Object is destroyed already."},
        {[&] { scene.LuaMoveObjectBefore(dying, dead); }, "Object is destroyed already."},
        {[&] { scene.LuaMoveObjectBefore(dying, nullptr); }, "Nil Object passed."},
        {[&] { scene.LuaMoveObject(a, a11); }, "Unable to move this Object to specified Object, parenting mismatch."},
        {[&] { scene.LuaMoveObject(a, a); }, "Unable to move this Object to specified Object."},
        {[&] { scene.LuaMoveObjectToRoot(root); }, "Unable to move this Object to specified Object."},
        {[&] { scene.LuaMoveObjectAfter(a, none); }, "Nil Object passed."},
        {[&] { scene.LuaMoveObjectAfter(dying, b); }, "Object is being destroyed."},
        {[&] { scene.LuaMoveObjectAfter(a, a1); },
         "Unable to move this Object after specified Object, parenting mismatch."},
        {[&] { scene.LuaMoveObjectAfter(a, root); }, "Unable to move this Object after specified Object, parent is null."},
        {[&] { scene.LuaMoveObjectAfter(a, a); }, "Unable to move this Object after specified Object."},
        {[&] { scene.LuaMoveObjectBefore(a, a11); },
         "Unable to move this Object before specified Object, parenting mismatch."},
        {[&] { scene.LuaMoveObjectBefore(a, root); },
         "Unable to move this Object before specified Object, parent is null."},
        {[&] { scene.LuaMoveObjectBefore(a, a); }, "Unable to move this Object before specified Object."},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // A call that does not raise yields an empty text, which matches no case and so fails too.
        EXPECT_EQ(ErrorOf(cases[i].call), cases[i].text);
    }
    // None of the refused calls may have moved anything before raising.
    EXPECT_EQ(Names(*root), (std::vector<std::string>{"A", "B", "Dying"}));
    EXPECT_EQ(Names(*a), (std::vector<std::string>{"A1"}));
}

TEST_F(SceneMoves, MoveObjectKeepsTheWorldPoseAndSiblingMovesKeepTheLocalOne) {
    a->GetTransform()->SetLocalPosition({10.0f, 0.0f, 0.0f});
    // The scale matters for the numbers below: under A, A1 stands at x = 10 + 2 * 1 = 12 and y = 2
    // * 2 = 4, with world scale 2.
    a->GetTransform()->SetLocalScale(2.0f);
    a1->GetTransform()->SetLocalPosition({1.0f, 2.0f, 0.0f});
    b->GetTransform()->SetLocalPosition({-5.0f, 0.0f, 0.0f});

    EXPECT_TRUE(scene.LuaMoveObject(a1, nullptr)); // nil: the root
    EXPECT_EQ(a1->GetParentRaw(), root.get());
    // Under the root the old world values must still hold, so they have been folded into the local
    // pose.
    EXPECT_FLOAT_EQ(a1->GetTransform()->GetWorldPosition().x, 12.0f);
    EXPECT_FLOAT_EQ(a1->GetTransform()->GetWorldPosition().y, 4.0f);
    EXPECT_FLOAT_EQ(a1->GetTransform()->GetWorldScale(), 2.0f);
    EXPECT_FLOAT_EQ(a11->GetTransform()->GetWorldScale(), 2.0f); // the subtree came along

    EXPECT_TRUE(scene.LuaMoveObject(a1, b));
    EXPECT_FLOAT_EQ(a1->GetTransform()->GetWorldPosition().x, 12.0f);
    // B stands at -5, so keeping world x at 12 takes a local x of 12 - (-5) = 17.
    EXPECT_FLOAT_EQ(a1->GetTransform()->GetLocalPosition().x, 17.0f);

    EXPECT_TRUE(scene.LuaMoveObjectAfter(a1, a)); // to root level, local kept
    EXPECT_EQ(Names(*root), (std::vector<std::string>{"A", "A1", "B"}));
    // The local 17 is taken over as it is, so under the root the world x jumps from 12 to 17.
    EXPECT_FLOAT_EQ(a1->GetTransform()->GetWorldPosition().x, 17.0f);
    EXPECT_TRUE(scene.LuaMoveObjectBefore(a1, b1));
    EXPECT_EQ(Names(*b), (std::vector<std::string>{"A1", "B1"}));
    EXPECT_TRUE(scene.LuaMoveObjectToRoot(a1));
    EXPECT_EQ(Names(*root).back(), "A1");
}

TEST_F(SceneMoves, CanMoveObjectAnswersWithoutRaising) {
    Object::Ptr dying = scene.CreateObject(nullptr, "Dying");
    dying->MarkBeingDestroyed();
    struct Case {
        Object::Ptr object, parent;
        bool want;
    };
    // Nil, dying and root arguments, for which a script move would raise, simply give false here.
    // The current parent is refused as well, although a move to it is accepted.
    const std::vector<Case> cases = {
        {nullptr, a, false}, {a, nullptr, false}, {a, a, false},  {a, a11, false},
        {a1, a, false}, // its current parent
        {a1, b, true},       {a, b1, true},       {root, a, false}, {dying, a, false}, {a, dying, false},
        {b1, a11, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(scene.CanMoveObject(cases[i].object, cases[i].parent), cases[i].want);
    }
    EXPECT_TRUE(scene.LuaMoveObject(a1, a)); // MoveObject accepts the current parent
}

TEST_F(SceneMoves, RemovalPerKind) {
    auto mesh = scene.AddMesh(a.get());
    ASSERT_TRUE(scene.AttachMesh(mesh));
    EXPECT_TRUE(scene.RemoveMesh(mesh));
    // Remove answers false for a mesh the index does not hold, which shows that RemoveMesh had
    // already taken it out.
    EXPECT_FALSE(scene.GetSpatialIndex()->Remove(mesh.get())); // it already left the index
    EXPECT_TRUE(mesh->IsDestroyed());
    EXPECT_FALSE(scene.RemoveMesh(mesh)); // the same component again
    EXPECT_FALSE(scene.RemoveMesh(nullptr));

    auto cam = scene.AddCamera(a.get());
    EXPECT_TRUE(scene.RemoveComponent(cam));
    EXPECT_FALSE(scene.RemoveComponent(cam));

    auto script = scene.AddScript(a.get());
    EXPECT_TRUE(scene.RemoveScript(script));
    EXPECT_FALSE(scene.RemoveScript(script)); // its object is gone from it
    EXPECT_FALSE(scene.RemoveScript(nullptr));

    // Entity ids: the last of VoxelData and RigidBody to leave clears it.
    auto vd = scene.AddVoxelData(a.get());
    auto body = scene.AddRigidBody(a.get());
    scene.RefreshComponentActivation(vd);
    scene.AttachRigidBody(body);
    a->SetEntityId(4);
    EXPECT_TRUE(scene.RemoveRigidBody(body));
    // The voxel data is still there, so the id 4 outlives the rigid body.
    EXPECT_EQ(a->GetEntityId(), 4);
    EXPECT_EQ(a->GetRigidBody(), nullptr);
    EXPECT_TRUE(scene.RemoveVoxelData(vd));
    // With the second of the two gone nothing keeps the id, and it falls back to -1.
    EXPECT_EQ(a->GetEntityId(), -1);
    EXPECT_EQ(a->GetVoxelData(), nullptr);
    EXPECT_TRUE(a->HasNoComponents());
    // This count covers the whole scene, so the mesh, camera and script removed earlier must be
    // gone from it too.
    EXPECT_EQ(scene.GetComponentCount(), 0u);
}

} // namespace
