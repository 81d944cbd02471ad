// Scene entry with fresh or kept ids, destruction of subtrees (order, broken cycles,
// notices to clients) and the ownership records of a server scene.

#include "SceneTestSupport.h"

#include "Core/Script/LuaState.h"
#include "Core/XFile.h"
#include "Scene/Camera.h"
#include "Scene/LegacyVoxelObjects.h"
#include "Scene/Mesh.h"
#include "Scene/Script.h"
#include "Scene/Transform.h"
#include "Scene/VoxelData.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <pthread.h>
#include <set>
#include <sstream>
#include <stdexcept>

namespace {

using namespace yq;
using namespace yq::scene;
using scenetest::LogCapture;

// A component whose removal the teardown does not know.
class Foreign final : public Component {
public:
    // An id that the teardown matches to none of the kinds it can remove.
    std::uint16_t GetType() const override { return 707; }
    bool IsOnePerObject() const override { return false; }
    void PushToLua(lua_State*) override {}
    std::size_t GetMemoryUsage() const override { return sizeof(Foreign); }
};

// A component that records the order in which it is released.
class Recorder final : public Component {
public:
    // The list is borrowed, so it must live as long as a release can still be recorded.
    explicit Recorder(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
    // Passes for a camera, a kind the teardown knows, so the scene removes it in the normal way.
    std::uint16_t GetType() const override { return kCameraTypeId; }
    bool IsOnePerObject() const override { return false; }
    void PushToLua(lua_State*) override {}
    std::size_t GetMemoryUsage() const override { return sizeof(Recorder); }
    // The name is recorded before the base release runs, and only while the component is not yet
    // destroyed, so releasing it again adds no second entry.
    void ReleaseRefs() override {
        if (!IsDestroyed())
            log_->push_back(name_);
        Component::ReleaseRefs();
    }

private:
    std::vector<std::string>* log_;
    std::string name_;
};

TEST(ObjectLifecycle, DestroyTearsTheSubtreeDownChildrenFirstAndBreaksEveryCycle) {
    Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    std::vector<std::string> released;
    auto top = scene.CreateObject(nullptr, "top");
    auto child1 = scene.CreateObject(top.get(), "child1");
    auto child2 = scene.CreateObject(top.get(), "child2");
    // Does by hand what the scene's own adders do for the kinds they know: bind the component to
    // its object and scene, put it in the object's list and register its id. The component gets a
    // shared pointer to itself, which is one of the cycles that the teardown has to break.
    auto addRecorder = [&](const Object::Ptr& o, const std::string& name) {
        auto r = std::make_shared<Recorder>(&released, name);
        r->BindToObject(r, o, &scene);
        const_cast<std::vector<Object::ComponentPtr>&>(o->GetComponents()).push_back(r);
        scene.RegisterComponentUid(r);
    };
    addRecorder(top, "top");
    addRecorder(child1, "child1");
    addRecorder(child2, "child2");
    // Taken before the destruction, because afterwards the objects no longer give access to their
    // transform and components.
    std::weak_ptr<Object> weakTop = top, weakChild = child1;
    std::weak_ptr<Transform> weakTransform = child1->GetTransform();
    std::weak_ptr<Component> weakComp = top->GetComponents().front();

    scene.DestroyObject(top.get());
    // Both children come before their parent, in sibling order.
    EXPECT_EQ(released, (std::vector<std::string>{"child1", "child2", "top"}));
    EXPECT_TRUE(top->IsDestroyed());
    EXPECT_TRUE(child1->IsDestroyed());
    EXPECT_FALSE(top->IsUnlinkedAlive());
    EXPECT_EQ(scene.GetRoot()->GetChildCount(), 0u);
    EXPECT_EQ(scene.GetObjectCount(), 1u); // the root alone
    EXPECT_EQ(scene.GetComponentCount(), 0u);
    EXPECT_EQ(top->GetTransform(), nullptr);
    EXPECT_EQ(top->GetScene(), nullptr);
    // A handle that outlives the destruction can still be asked, but the validity check throws.
    EXPECT_THROW(top->CheckValid(), std::runtime_error);
    {
        LogCapture log;
        EXPECT_FALSE(scene.GetRoot()->Link(top));
        EXPECT_EQ(log.Count("Object Link child Object call on destroyed child Object."), 1);
        top->OnDestroy(); // a second teardown changes nothing and logs nothing
        // Still the one line from the refused Link above.
        EXPECT_EQ(log.Size(), 1u);
    }
    // These are the last handles outside the tree. Once they are gone, a weak pointer that has not
    // expired means that some back-reference still keeps its target alive.
    top.reset();
    child1.reset();
    child2.reset();
    EXPECT_TRUE(weakTop.expired());
    EXPECT_TRUE(weakChild.expired());
    EXPECT_TRUE(weakTransform.expired());
    EXPECT_TRUE(weakComp.expired());
}

// Runs `work` on a thread with a 256 KiB stack: a walk that takes a frame per
// level of a few thousand levels overflows it.
void OnSmallStack(const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create takes,
    // so the work travels through the void pointer argument.
    auto entry = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    // The assertion returns from the function when it fails, which is only allowed in a function
    // returning void. The const_cast is there just to pass through void*; the entry casts back to
    // const.
    ASSERT_EQ(pthread_create(&thread, &attr, entry, const_cast<std::function<void()>*>(&work)), 0);
    // The thread uses the caller's function object and the locals it captures by reference, so
    // this function must not return before the thread has ended.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Scripts can parent objects into chains of any depth: destroying one, and a
// scene going away with one, must not take a stack frame per level.
TEST(ObjectLifecycle, DeepChainsAreDestroyedWithoutRecursion) {
    // 262144 bytes of stack over 5000 levels leave about 52 bytes for each, too little for a call
    // frame per level.
    constexpr int kDepth = 5000;
    auto scene = std::make_unique<Scene>("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    // Returns a strong handle to the top but a weak one to the deepest link. A strong one would
    // keep that link alive and defeat the expiry checks.
    auto chain = [&] {
        const Object::Ptr top = scene->CreateObject(nullptr, "top");
        Object::Ptr last = top;
        for (int i = 0; i < kDepth; ++i)
            last = scene->CreateObject(last.get(), "link");
        return std::make_pair(top, std::weak_ptr<Object>(last));
    };
    auto [top, deepest] = chain();
    OnSmallStack([&] { scene->DestroyObject(top.get()); });
    EXPECT_TRUE(top->IsDestroyed());
    EXPECT_TRUE(deepest.expired());

    auto second = chain();
    // Without this handle the scene is the only owner of the chain, so the whole release,
    // destructors included, happens inside scene.reset() on the small stack.
    second.first.reset();
    OnSmallStack([&] { scene.reset(); });
    EXPECT_TRUE(second.second.expired());
}

TEST(ObjectLifecycle, OnDestroyReleasesComponentsBeforeChildrenAndResetsIds) {
    std::vector<std::string> released;
    auto parent = std::make_shared<Object>();
    auto child = std::make_shared<Object>();
    parent->AdoptChild(child);
    auto rc = std::make_shared<Recorder>(&released, "childComp");
    // A component of a normal kind beside the recorder; the teardown has to get past it to reach
    // childComp.
    child->AddComponentRaw(kMeshTypeId);
    auto rp = std::make_shared<Recorder>(&released, "parentComp");
    // Raw readers' components hold no back-reference yet; give each a recorder.
    const_cast<std::vector<Object::ComponentPtr>&>(parent->GetComponents()).push_back(rp);
    const_cast<std::vector<Object::ComponentPtr>&>(child->GetComponents()).push_back(rc);
    // Both ids are set so that the teardown finds them still in use, which it reports and then
    // resets to -1.
    parent->SetEntityId(4);
    parent->SetVmObjId(2);
    LogCapture log;
    parent->OnDestroy();
    // The reverse of Scene::DestroyObject, which finishes the children before the parent: an
    // object's own teardown releases its components first and then goes down to its children.
    EXPECT_EQ(released, (std::vector<std::string>{"parentComp", "childComp"}));
    EXPECT_EQ(log.Count("Object::OnDestroy mEntityId valid"), 1);
    EXPECT_EQ(log.Count("Object::OnDestroy mVmObjId valid"), 1);
    EXPECT_EQ(parent->GetEntityId(), -1);
    EXPECT_EQ(parent->GetVmObjId(), -1);
    EXPECT_TRUE(child->IsDestroyed());
}

// The two id reports are the teardown's own lines: they carry Object::OnDestroy, whatever
// helper the teardown is split into.
TEST(ObjectLifecycle, StaleIdReportsAreLoggedUnderOnDestroy) {
    auto object = std::make_shared<Object>();
    object->SetEntityId(4);
    object->SetVmObjId(2);
    // Has to exist before the teardown starts, since it only sees lines logged during its
    // lifetime.
    scenetest::PlacedLines lines;
    object->OnDestroy();
    EXPECT_EQ(lines.FunctionOf("Object::OnDestroy mEntityId valid"), "yq::scene::Object::OnDestroy");
    EXPECT_EQ(lines.FunctionOf("Object::OnDestroy mVmObjId valid"), "yq::scene::Object::OnDestroy");
}

TEST(ObjectLifecycle, TeardownOfAnUnknownComponentLogsPerRoundAndKeepsIt) {
    Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    auto o = scene.CreateObject(nullptr, "o");
    auto f = std::make_shared<Foreign>();
    f->BindToObject(f, o, &scene);
    const_cast<std::vector<Object::ComponentPtr>&>(o->GetComponents()).push_back(f);
    // Added after the unknown component, so the mesh stands behind it in the list and is removed
    // only if the teardown gets past what it cannot handle.
    scene.AddMesh(o.get());
    LogCapture log;
    scene.DestroyObject(o.get());
    // Every round meets the unknown one first (the logger folds the repeats).
    EXPECT_GE(log.Count("DestroyObjectComponentsAndChildren - unknown component type"), 1);
    // The list ends up empty even though the removal rounds could not take the unknown component
    // out, which the next line reports once.
    EXPECT_EQ(o->GetComponents().size(), 0u);
    EXPECT_EQ(log.Count("DestroyObject - not all components were removed."), 1);
    EXPECT_TRUE(o->IsDestroyed());
    EXPECT_TRUE(f->IsDestroyed()); // released by the object's own teardown at the end
}

TEST(ObjectLifecycle, ASceneGoingAwayTearsDownTheObjectsOthersStillHold) {
    // Declared outside the block, so these handles outlive the scene.
    Object::Ptr linked, detached;
    std::shared_ptr<Component> comp;
    {
        Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
        linked = scene.CreateObject(nullptr, "linked");
        comp = scene.AddCamera(linked.get());
        // Found only through the registry: a teardown that walked down from the root would miss
        // it.
        detached = std::make_shared<Object>();
        detached->SetScene(&scene, false); // registered, never linked under the root
        ASSERT_EQ(scene.GetObjectById(detached->PeekId()), detached.get());
    }
    for (const Object::Ptr& o : {linked, detached}) {
        EXPECT_TRUE(o->IsDestroyed());
        EXPECT_EQ(o->GetScene(), nullptr);
    }
    EXPECT_TRUE(comp->IsDestroyed());
    // The back-pointer must be cleared, because the scene it pointed to no longer exists.
    EXPECT_EQ(comp->GetScene(), nullptr);
}

TEST(ObjectLifecycle, LuaDestroyRefusesWithTheScriptTexts) {
    Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    auto o = scene.CreateObject(nullptr, "o");
    auto loose = std::make_shared<Object>();
    // Gives the text of the exception, or an empty one if nothing was thrown, which matches none
    // of the expected texts.
    auto text = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // A loose object belongs to no scene, so there is nothing that could destroy it and the call
    // refuses.
    EXPECT_EQ(text([&] { loose->Destroy(); }), "Invalid object");
    EXPECT_EQ(text([&] { scene.LuaDestroyObject(nullptr); }), "Nil Object passed.");
    // The mark stops the script's way in but not the scene's own, which has to be able to finish
    // an object already marked.
    o->MarkBeingDestroyed();
    EXPECT_EQ(text([&] { scene.LuaDestroyObject(o); }), "Object is being destroyed.");
    scene.DestroyObject(o.get()); // the scene itself still runs it
    EXPECT_TRUE(o->IsDestroyed());
    EXPECT_EQ(text([&] { scene.LuaDestroyObject(o); }), "Object is destroyed already.");
}

// The text-stream form names the object, and says so once it is destroyed.
TEST(ObjectLifecycle, TextStreamFormMarksDestroyedObjects) {
    Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    auto o = scene.CreateObject(nullptr, "lamp");
    std::ostringstream live;
    live << *o;
    // The name is still there after the destruction; only the prefix of the text changes.
    EXPECT_EQ(live.str(), "Object(\"lamp\")");
    scene.DestroyObject(o.get());
    std::ostringstream gone;
    gone << *o;
    EXPECT_EQ(gone.str(), "Destroyed Object(\"lamp\")");
}

// A subtree as a reader leaves it: no ids, no back-references, no scene.
Object::Ptr ReadLikeTree() {
    // Other tests index into this layout: the camera is component 0 of top, and in kid the mesh is
    // component 0 and the voxel data component 1.
    auto top = std::make_shared<Object>();
    top->SetName("top");
    top->SetTransform(std::make_shared<Transform>());
    top->AddComponentRaw(kCameraTypeId);
    auto kid = top->CreateChildObject();
    kid->SetName("kid");
    kid->AddComponentRaw(kMeshTypeId);
    kid->AddComponentRaw(kVoxelDataTypeId);
    return top;
}

TEST(ObjectLifecycle, SetSceneFillsIdsRegistersAndBindsEverything) {
    Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    auto top = ReadLikeTree();
    // A plain pointer is enough, since top keeps its child alive for the whole test.
    Object* kid = top->GetChild(0).get();
    // Component ids are made with the component; object ids start at zero.
    const Guid camId = top->GetComponents()[0]->GetId();
    // Cleared on purpose, so that the test shows a missing component id being filled in on entry,
    // as the zero object ids are.
    top->GetComponents()[0]->SetId(Guid{});

    // Adopting only places the subtree under the root. The ids, the registration and the
    // back-references come from SetScene, which covers the whole subtree from its top.
    scene.GetRoot()->AdoptChild(top);
    top->SetScene(&scene, false);
    EXPECT_FALSE(camId.IsNil());
    EXPECT_FALSE(top->PeekId().IsNil());
    EXPECT_FALSE(kid->PeekId().IsNil());
    EXPECT_FALSE(top->GetComponents()[0]->GetId().IsNil());
    EXPECT_EQ(scene.GetObjectById(kid->PeekId()), kid);
    EXPECT_EQ(kid->GetParent(), top);
    EXPECT_EQ(kid->GetSelf().get(), kid);
    EXPECT_EQ(kid->GetVoxelData().get(), kid->GetComponents()[1].get());
    EXPECT_EQ(top->GetTransform()->GetOwner(), top.get());
    for (const auto& c : kid->GetComponents()) {
        EXPECT_EQ(c->GetObject(), kid);
        EXPECT_EQ(scene.GetComponentById(c->GetId()), c.get());
    }
    // Entering the scene and starting in it are two steps, in this order: the mesh is checked as
    // attached after the second.
    top->StartInScene();
    EXPECT_TRUE(kid->GetComponents()[0]->IsAttached()); // the mesh joined the running scene
    LogCapture log;
    scene.CheckObjsAndComponentsReg();
    EXPECT_EQ(log.Size(), 0u);
}

TEST(ObjectLifecycle, RemapWithNewIdsRenewsEveryNonZeroId) {
    auto top = ReadLikeTree();
    top->SetId(Guid{1, 1});
    Object* kid = top->GetChild(0).get(); // keeps the zero id: only non-zero ids are mapped
    // Holds top's id and the ids of all three components, so the checks below catch any old id
    // that comes back, even on another object.
    std::set<Guid> before{top->PeekId()};
    for (Object* o : {top.get(), kid})
        for (const auto& c : o->GetComponents())
            before.insert(c->GetId());
    top->RemapIds(true);
    EXPECT_TRUE(kid->PeekId().IsNil());
    EXPECT_FALSE(top->PeekId().IsNil());
    EXPECT_EQ(before.count(top->PeekId()), 0u);
    for (Object* o : {top.get(), kid})
        for (const auto& c : o->GetComponents())
            EXPECT_EQ(before.count(c->GetId()), 0u);
    // With false the remap leaves an existing id as it is.
    const Guid kept = top->PeekId();
    top->RemapIds(false);
    EXPECT_EQ(top->PeekId(), kept);
}

TEST(ObjectLifecycle, SetIdMovesTheRegistration) {
    Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    auto o = scene.CreateObject(nullptr, "o");
    // Kept to show that a change of id also removes the old entry; otherwise the scene would find
    // the same object under two ids.
    const Guid old = o->PeekId();
    o->SetId(Guid{7, 8});
    EXPECT_EQ(scene.GetObjectById(old), nullptr);
    EXPECT_EQ(scene.GetObjectById(Guid{7, 8}), o.get());
    o->SetId(Guid{});
    EXPECT_EQ(scene.GetObjectById(Guid{7, 8}), nullptr);
    // A zero id is not registered, so only the root is counted although the object is still in the
    // tree.
    EXPECT_EQ(scene.GetObjectCount(), 1u);
    o->SetId(Guid{7, 8});
}

TEST(ObjectLifecycle, TheLinkedLegacyVoxelObjectCarriesTheObjectsId) {
    // The table is shared and outlives this test, so the slot taken here is given back further
    // down.
    SlotArray<LegacyVoxelObject>& table = GetLegacyVoxelObjects();
    const std::int32_t slot = table.Add(true);
    ASSERT_GE(slot, 0);
    Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    auto o = scene.CreateObject(nullptr, "o");

    // Which ids find an object: only a slot in use.
    const struct {
        std::int32_t id;
        bool found;
    } links[] = {{-1, false}, {slot, true}, {slot + 100000, false}, {INT32_MAX, false}};
    for (const auto& l : links) {
        o->SetVmObjId(l.id);
        EXPECT_EQ(o->GetVmObject() != nullptr, l.found) << l.id;
        EXPECT_EQ(Scene::SyncVoxelObjectUid(o.get()), l.found) << l.id;
    }
    // The loop ended on INT32_MAX, so this id was written earlier, in the pass that linked the
    // used slot.
    EXPECT_EQ(table.Find(slot)->id, o->PeekId());

    // Links the object again, because the loop left it with a number that finds nothing.
    o->SetVmObjId(slot);
    o->SetId(Guid{7, 8});
    EXPECT_EQ(table.Find(slot)->id, (Guid{7, 8}));
    // A linked object never leaves its legacy object without an id.
    o->SetId(Guid{});
    // Clearing the id of a linked object gives it a fresh one instead, which reaches both the
    // legacy object and the scene's registry.
    EXPECT_FALSE(o->PeekId().IsNil());
    EXPECT_EQ(table.Find(slot)->id, o->PeekId());
    EXPECT_EQ(scene.GetObjectById(o->PeekId()), o.get());

    EXPECT_FALSE(Scene::SyncVoxelObjectUid(nullptr));
    // The object still holds the slot number, but a removed slot must no longer be found through
    // it.
    table.Remove(slot);
    EXPECT_EQ(o->GetVmObject(), nullptr);
    EXPECT_FALSE(Scene::SyncVoxelObjectUid(o.get()));
    // Unlinked before the scene goes away, since the teardown logs an object that still has this
    // id set.
    o->SetVmObjId(-1);
}

// The server scene's client buffers: a 12-byte header, then records.
struct ServerFixture {
    // The order of the members matters: lua points to clients and scene points to lua, so each is
    // built after the one it uses and destroyed before it.
    std::vector<std::uint64_t> clients{11, 12};
    LuaState lua{true, &clients};
    ServerScene scene{&lua, nullptr, nullptr, nullptr, nullptr};
    ServerFixture() {
        lua.Sync().AddSyncClient(11);
        lua.Sync().AddSyncClient(12);
    }
    // Destroying objects may queue notices for clients, so it happens while lua and its buffers
    // still exist.
    ~ServerFixture() { scene.ForceDestroyAllObjects(); }
    const XFile& Buffer(std::uint64_t id) { return *lua.Sync().ClientBuffer(id); }
};

TEST(ObjectOwnership, RecordsNameThePathWithShortCodedNames) {
    ServerFixture f;
    ASSERT_TRUE(f.scene.IsServerScene());
    // The two lengths lie on either side of the limit: 254 still fits the one-byte form and 255 is
    // the first that needs the long one.
    auto a = f.scene.CreateObject(nullptr, std::string(254, 'a'));
    auto b = f.scene.CreateObject(a.get(), std::string(255, 'b'));
    a->SetOwner(5);
    // The record starts with the number of objects on the path, then gives each from the top down
    // with its id, coded name and owner. The root is not part of it, so a and b make 2.
    XFile rec(b->BuildOwnershipRecord());
    EXPECT_EQ(rec.Load<std::uint32_t>(), 2u);
    Guid id;
    XFileRead(rec, id);
    EXPECT_EQ(id, a->PeekId());
    EXPECT_EQ(rec.Load<std::uint8_t>(), 254); // below 255: one length byte
    std::string name(254, '\0');
    rec.LoadBytes(name.data(), name.size());
    EXPECT_EQ(name, std::string(254, 'a'));
    EXPECT_EQ(rec.Load<std::uint32_t>(), 5u);
    XFileRead(rec, id);
    EXPECT_EQ(id, b->PeekId());
    EXPECT_EQ(rec.Load<std::uint8_t>(), 255); // 255 and more: the marker and a u32
    EXPECT_EQ(rec.Load<std::uint32_t>(), 255u);
    // Steps over the 255 bytes of the name to reach the owner, which is 0 because only a was given
    // one.
    rec.SetReadPos(rec.GetReadPos() + 255);
    EXPECT_EQ(rec.Load<std::uint32_t>(), 0u);
    EXPECT_EQ(rec.Remaining(), 0u);

    auto top = f.scene.CreateObject(nullptr, "t");
    EXPECT_EQ(XFile(top->BuildOwnershipRecord()).Load<std::uint32_t>(), 1u); // directly below the root
}

TEST(ObjectOwnership, ServerScenesQueueOwnershipAndDestroyedRecordsPerClient) {
    ServerFixture f;
    auto o = f.scene.CreateObject(nullptr, "o");
    auto quiet = f.scene.CreateObject(nullptr, "quiet");
    o->SetOwner(0); // unchanged: nothing sent, nothing announced
    EXPECT_FALSE(o->IsOwnerAnnounced());
    // The header is not there in advance either: the buffer stays empty until a first record is
    // queued.
    EXPECT_EQ(f.Buffer(11).Size(), 0u);

    o->SetOwner(12);
    EXPECT_TRUE(o->IsOwnerAnnounced());
    // Built after the owner was set, so it must equal the record that was sent.
    const std::string record = o->BuildOwnershipRecord();
    for (std::uint64_t client : {11u, 12u}) {
        // Read from a copy, so moving the read position leaves the client's own buffer alone.
        XFile b = f.Buffer(client);
        b.SetReadPos(12);
        EXPECT_EQ(b.Load<std::uint16_t>(), 7);
        std::string got;
        b.ReadString(got);
        EXPECT_EQ(got, record);
        EXPECT_EQ(b.Remaining(), 0u);
    }
    // Saved while the object is alive, to compare with the id in the notice of its destruction.
    const Guid id = o->PeekId();
    f.scene.DestroyObject(quiet.get()); // never announced: no notice
    // The header of 12, a 2-byte kind, a 4-byte length and the record itself: the same size as
    // before quiet was destroyed.
    EXPECT_EQ(f.Buffer(11).Size(), 12 + 2 + 4 + record.size());
    f.scene.DestroyObject(o.get());
    for (std::uint64_t client : {11u, 12u}) {
        XFile b = f.Buffer(client);
        // Skips the header and the whole ownership record, so the destroyed record must follow
        // directly and be the last thing in the buffer.
        b.SetReadPos(12 + 2 + 4 + record.size());
        EXPECT_EQ(b.Load<std::uint16_t>(), 8);
        Guid got;
        XFileRead(b, got);
        EXPECT_EQ(got, id);
        EXPECT_EQ(b.Remaining(), 0u);
    }
}

TEST(ObjectOwnership, OtherScenesSendNothing) {
    std::vector<std::uint64_t> clients{1};
    LuaState lua(true, &clients);
    // The client is registered, so the empty buffer at the end comes from the kind of scene and
    // not from having no receiver.
    lua.Sync().AddSyncClient(1);
    Scene named("serverscene", &lua, nullptr, nullptr, nullptr, true, nullptr); // case differs
    EXPECT_FALSE(named.IsServerScene());
    auto o = named.CreateObject(nullptr, "o");
    // The same two actions that queue records in a server scene, a new owner and a destruction.
    o->SetOwner(3);
    named.DestroyObject(o.get());
    EXPECT_EQ(lua.Sync().ClientBuffer(1)->Size(), 0u);
}

} // namespace
