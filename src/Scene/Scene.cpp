/*
 * Keeps a tree of objects under one root, indexes objects and components by id in two hash maps,
 * and handles their creation, moves and destruction together with the camera and sky state.
 * Destruction goes depth first: children, then the object's components through removers chosen by
 * type, then the unlink from the parent and OnDestroy. Moves for scripts check their arguments and
 * throw, then hand over to plain moves that answer with a bool. The view takes its pose and
 * projection from the active camera, which is looked up in the tree on demand, unless a view
 * override is on. CheckObjsAndComponentsReg compares tree and maps and logs differences, and it
 * runs around the larger operations.
 */
#include "Scene/Scene.h"
#include "Core/Asset/Asset.h"

#include "Core/Script/LuaState.h"
#include "Core/Thread/AsyncCallScheduler.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Scene/Camera.h"
#include "Scene/Mesh.h"
#include "Scene/MeshOctree.h"
#include "Scene/StaticBatch.h"
#include "Scene/Object.h"
#include "Scene/RigidBody.h"
#include "Scene/SceneTypes.h"
#include "Scene/Script.h"
#include "Scene/Transform.h"
#include "Scene/VoxelData.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace yq::scene {

namespace {

// A cube centred on the origin with edges of 16384 units, handed to the mesh octree as its extent.
Aabb WorldBounds() {
    Aabb b;
    for (int i = 0; i < 3; ++i) {
        b.min[i] = -8192.0f;
        b.max[i] = 8192.0f;
    }
    return b;
}

// An object counts as usable when it exists and is neither destroyed nor dying.
bool Usable(const Object* o) { return o != nullptr && !o->IsDestroyed() && !o->IsBeingDestroyed(); }

} // namespace

// The maps hold shared pointers, so an entry keeps its object or component alive until it is
// erased, even after the tree has let go of it.
struct Scene::Registries {
    absl::flat_hash_map<Guid, ObjectPtr, SceneUidHash> objects;
    absl::flat_hash_map<Guid, ComponentPtr, SceneUidHash> components;
};

// This form creates no root and no spatial index, which is why other methods test mRoot and
// mSpatialIndex before using them; CreateObject, for instance, returns null here.
Scene::Scene() : mRegistries(std::make_unique<Registries>()), mView(&mOwnView) {}

// The exact name "ServerScene" is what turns on the server behaviour, such as telling clients
// about removed scripts. Without a view from the caller the scene writes to its own, so mView is
// set either way.
Scene::Scene(const std::string& name, LuaState* luaState, Dispatcher* updateDispatcher, AsyncCallScheduler* scheduler,
             SceneView* view, bool staticVoxelEnabled, CommandLine* commandLine)
    : mRegistries(std::make_unique<Registries>()), mIsServerScene(name == "ServerScene"), mStaticVoxelEnabled(staticVoxelEnabled), mLuaState(luaState),
      mView(view ? view : &mOwnView), mCommandLine(commandLine), mUpdateDispatcher(updateDispatcher),
      mAsyncScheduler(scheduler) {
    YQ_LOG_INFO("Scene::Scene created");
    SetupRootObject();
    mSpatialIndex = std::make_unique<MeshOctree>(WorldBounds(), 32, 10);
    if (mAsyncScheduler)
        mAsyncSchedulerHandle = mAsyncScheduler->CreateGroup(0);
}

Scene::~Scene() {
    YQ_LOG_INFO("Scene::Scene destroyed");
    // The owner destroys the objects first. Objects it left behind would keep their
    // reference cycles and a pointer to this scene (a script may still hold one), so
    // they are torn down here rather than left dangling.
    if (mRoot)
        ForceDestroyAllObjects();
    // Registered objects outside the tree (taken in but never linked) go the same way.
    std::vector<ObjectPtr> leftovers;
    // Copied out before any OnDestroy runs, because a change to the hash map during the loop would
    // invalidate its iterators. The copies also keep each object alive through its own teardown.
    for (const auto& [uid, object] : mRegistries->objects)
        leftovers.push_back(object);
    for (const ObjectPtr& o : leftovers)
        o->OnDestroy();
    // The index goes after the objects, since RemoveMesh still takes meshes out of it while they
    // are being destroyed.
    mSpatialIndex.reset();
    mActiveCamera.reset();
    mInvalidatedMeshes.clear();
    mVoxelDataComponents.clear();
    mRegistries->components.clear();
    mRegistries->objects.clear();
    mRoot.reset();
}

// ---- registries --------------------------------------------------------------------------

void Scene::RegisterObjectUid(const Guid& uid, const ObjectPtr& object) {
    // A nil id is passed over silently, while a null object under a real id is logged as an error.
    if (uid.IsNil())
        return;
    if (!object) {
        YQ_LOG_ERROR("RegisterObjectUid - object is null. id: {}", uid.ToString());
        return;
    }
    // emplace does not overwrite: with a duplicate id the first object stays in the map and the
    // second is only reported.
    if (!mRegistries->objects.emplace(uid, object).second)
        YQ_LOG_ERROR("RegisterObjectUid - object already registered. id: {}", uid.ToString());
}

void Scene::RegisterComponentUid(const ComponentPtr& component) {
    if (!component) {
        YQ_LOG_ERROR("RegisterComponentUid - component is null.");
        return;
    }
    if (!mRegistries->components.emplace(component->GetId(), component).second)
        YQ_LOG_ERROR("RegisterComponentUid - component already registered. id: {}", component->GetId().ToString());
    // Voxel data is held in a set of its own besides the id map. Checking the type id first is
    // what makes the static cast valid.
    if (component->GetType() == kVoxelDataTypeId)
        mVoxelDataComponents.insert(std::static_pointer_cast<VoxelData>(component));
}

void Scene::UnregisterObjectUid(const Guid& uid, const ObjectPtr& object) {
    if (uid.IsNil())
        return;
    if (!object) {
        YQ_LOG_ERROR("UnregisterObjectUid - object is null. id: {}", uid.ToString());
        return;
    }
    if (mRegistries->objects.erase(uid) == 0)
        YQ_LOG_ERROR("UnregisterObjectUid - object not found. id: {}", uid.ToString());
}

void Scene::UnregisterComponentUid(const ComponentPtr& component) {
    if (!component) {
        YQ_LOG_ERROR("UnregisterComponentUid - component is null.");
        return;
    }
    if (mRegistries->components.erase(component->GetId()) == 0)
        YQ_LOG_ERROR("UnregisterComponentUid - component not found. id: {}", component->GetId().ToString());
    if (component->GetType() == kVoxelDataTypeId)
        mVoxelDataComponents.erase(std::static_pointer_cast<VoxelData>(component));
}

std::size_t Scene::GetObjectCount() const { return mRegistries->objects.size(); }

std::size_t Scene::GetComponentCount() const { return mRegistries->components.size(); }

// The raw pointer is backed by the map's share and may dangle once the object is unregistered. A
// caller that keeps the object longer should take GetObjectSharedById, which hands out a share of
// its own.
Object* Scene::GetObjectById(const Guid& uid) const {
    if (uid.IsNil())
        return nullptr;
    auto it = mRegistries->objects.find(uid);
    return it == mRegistries->objects.end() ? nullptr : it->second.get();
}

Scene::ObjectPtr Scene::GetObjectSharedById(const Guid& uid) const {
    if (uid.IsNil())
        return nullptr;
    auto it = mRegistries->objects.find(uid);
    return it == mRegistries->objects.end() ? nullptr : it->second;
}

Component* Scene::GetComponentById(const Guid& uid) const {
    auto it = mRegistries->components.find(uid);
    return it == mRegistries->components.end() ? nullptr : it->second.get();
}

// Reports differences between tree and maps through the log and repairs nothing. Ids are compared
// only when the counts agree: with 5 objects in the tree and 4 in the map there is one count error
// and no check per object.
void Scene::CheckObjsAndComponentsReg() {
    // Without a root the expected counts are zero, so any entry still registered after a full
    // teardown shows up as a mismatch.
    const std::size_t objects = mRoot ? mRoot->CountObjects() : 0;
    const std::size_t components = mRoot ? mRoot->CountComponents() : 0;
    if (objects != mRegistries->objects.size()) {
        YQ_LOG_ERROR("Scene::CheckObjsAndComponentsReg: object count mismatch: {} != {}", objects,
                     mRegistries->objects.size());
    } else {
        for (const auto& [uid, object] : mRegistries->objects) {
            if (uid != object->GetId())
                YQ_LOG_ERROR("Scene::CheckObjsAndComponentsReg: object UID mismatch: {}", object->GetName());
        }
    }
    if (components != mRegistries->components.size()) {
        YQ_LOG_ERROR("Scene::CheckObjsAndComponentsReg: component count mismatch: {} != {}", components,
                     mRegistries->components.size());
        return;
    }
    for (const auto& [uid, component] : mRegistries->components) {
        if (uid != component->GetId()) {
            const Object* o = component->GetObject();
            YQ_LOG_ERROR("Scene::CheckObjsAndComponentsReg: component UID mismatch: {}",
                         o ? o->GetName() : std::string());
        }
    }
}

// ---- root, creation, destruction ---------------------------------------------------------

void Scene::SetupRootObject() {
    CheckObjsAndComponentsReg();
    // A root that is still present is logged as an error and destroyed with everything below it
    // before the new one is built.
    if (mRoot) {
        YQ_LOG_ERROR("Root object already exists!");
        DestroyObject(mRoot.get());
        mRoot.reset();
    }
    auto root = std::make_shared<Object>();
    root->InitAsRoot(root, this);
    mRoot = root;
    // The root is entered into the map directly instead of through RegisterObjectUid, so an
    // existing entry under the same id would be replaced, not reported.
    mRegistries->objects[root->PeekId()] = root;
    root->SetTransform(std::make_shared<Transform>());
    root->GetTransform()->SetOwner(root, this);
    CheckObjsAndComponentsReg();
}

// A null parent means directly under the root. The result is null when the scene has no root, so
// callers need to check it.
Scene::ObjectPtr Scene::CreateObject(Object* parent, const std::string& name) {
    if (!mRoot)
        return nullptr;
    Object* under = parent ? parent : mRoot.get();
    ObjectPtr o = under->CreateObjectInScene();
    o->SetName(name);
    return o;
}

// Allows one camera per object and refuses objects that are dying or destroyed. Null means nothing
// was added, also when a camera was already there.
std::shared_ptr<Camera> Scene::AddCamera(Object* object) {
    if (!Usable(object) || object->HasComponentOfType(kCameraTypeId))
        return nullptr;
    return object->AddComponent<Camera>();
}

// Unlike the camera, rigid body and voxel data variants, this one tests only for a null object and
// does not look for an existing mesh.
std::shared_ptr<Mesh> Scene::AddMesh(Object* object) { return object ? object->AddComponent<Mesh>() : nullptr; }

std::shared_ptr<Script> Scene::AddScript(Object* object) { return object ? object->AddComponent<Script>() : nullptr; }

std::shared_ptr<RigidBody> Scene::AddRigidBody(Object* object) {
    if (!Usable(object) || object->HasRigidBody())
        return nullptr;
    auto rb = object->AddComponent<RigidBody>();
    // The object keeps cached component references, so they are refreshed after the add;
    // RemoveRigidBody does the reverse with DropRigidBodyCache.
    object->RefreshComponentCaches();
    return rb;
}

std::shared_ptr<VoxelData> Scene::AddVoxelData(Object* object) {
    if (!Usable(object) || object->HasComponentOfType(kVoxelDataTypeId))
        return nullptr;
    auto vd = object->AddComponent<VoxelData>();
    object->RefreshComponentCaches();
    return vd;
}

bool Scene::CreateTransform(Object* object) {
    if (object == nullptr || object->GetTransform())
        return false;
    auto t = std::make_shared<Transform>();
    // The owner is set before the hand-over because the move in the next statement leaves t empty.
    t->SetOwner(object->GetSelf(), this);
    object->SetTransform(std::move(t));
    return true;
}

void Scene::LinkChild(const ObjectPtr& child, const ObjectPtr& parent) {
    if (parent)
        parent->Link(child);
}

// The destroyed test makes a repeated call harmless. The mark is set before any step runs, so
// hooks called during the teardown see a dying object, and MoveObject and AddRigidBody refuse it.
void Scene::DestroyObject(Object* object) {
    if (object == nullptr || object->IsDestroyed())
        return;
    object->MarkBeingDestroyed();
    DestroyObjectSteps(object);
}

void Scene::DestroyObjectSteps(Object* object) {
    DestroyObjectComponentsAndChildren(object);
    FinishObjectDestroy(object);
}

// Expects children and components to be gone already. Leftovers are logged as critical, but the
// object is still unlinked and destroyed.
void Scene::FinishObjectDestroy(Object* object) {
    if (object->GetChildCount() != 0)
        YQ_LOG_CRITICAL("DestroyObject - failed on child objects.");
    if (!object->HasNoComponents())
        YQ_LOG_CRITICAL("DestroyObject - not all components were removed.");
    // Holds a share across Unlink, which may release the parent's reference, so the object is
    // still there for OnDestroy.
    const ObjectPtr keep = object->GetSelf();
    if (ObjectPtr parent = object->GetParent())
        parent->Unlink(keep);
    object->OnDestroy();
}

void Scene::DestroyObjectComponentsAndChildren(Object* object) {
    // Children first, each whole before the next, then the object's components; the
    // walk keeps its own stack because scripts can build chains of any depth. The
    // children lists are taken when an object is reached, as the hooks that run on
    // removal may change the tree.
    struct Step {
        Object* object;
        // These shared pointers keep each child alive while it is unlinked and finished, which is
        // what makes the raw object pointer in the child's own Step valid until that Step is
        // popped.
        std::vector<ObjectPtr> children;
        std::size_t next = 0;
    };
    std::vector<Step> stack;
    stack.push_back({object, object->GetChildren()});
    while (!stack.empty()) {
        Step& top = stack.back();
        // next is advanced before the child is pushed, so the parent resumes with the following
        // sibling. If A holds B and C, and B holds D, the components go in the order D, B, C, A.
        // top must not be used after push_back, which may move the stack's storage.
        if (top.next < top.children.size()) {
            Object* child = top.children[top.next++].get();
            // A hook that ran for an earlier sibling may have destroyed this child since the list
            // was taken.
            if (child != nullptr && !child->IsDestroyed()) {
                child->MarkBeingDestroyed();
                stack.push_back({child, child->GetChildren()});
            }
            continue;
        }
        Object* done = top.object;
        RemoveObjectComponents(done);
        // The starting object is left out here because DestroyObjectSteps finishes it after this
        // walk; finishing it twice would run OnDestroy twice.
        if (done != object)
            FinishObjectDestroy(done);
        stack.pop_back();
    }
}

void Scene::RemoveObjectComponents(Object* object) {
    // Bounds the loop. Each round removes the front component, so one that refuses to leave would
    // otherwise block it forever. With 3 components there are at most 4 rounds, and the spare one
    // covers a component added by a hook.
    const std::size_t rounds = object->GetComponents().size() + 1;
    for (std::size_t round = 0; round < rounds && !object->HasNoComponents(); ++round) {
        // The local shared pointer keeps the component alive after the object has dropped it from
        // its list.
        const ComponentPtr c = object->GetComponents().front();
        switch (c->GetType()) {
        case kScriptTypeId: RemoveScript(std::static_pointer_cast<Script>(c)); break;
        case kMeshTypeId: RemoveMesh(std::static_pointer_cast<Mesh>(c)); break;
        case kVoxelDataTypeId: RemoveVoxelData(std::static_pointer_cast<VoxelData>(c)); break;
        case kRigidBodyTypeId: RemoveRigidBody(std::static_pointer_cast<RigidBody>(c)); break;
        case kCameraTypeId: RemoveComponent(c); break;
        default: YQ_LOG_CRITICAL("DestroyObjectComponentsAndChildren - unknown component type"); break;
        }
    }
}

// ---- component removal -----------------------------------------------------------------

namespace {
// The shared precondition of the removers below, RemoveScript excepted. They dereference
// GetObject() without a further test once this has passed.
bool Removable(const Component* c) { return c != nullptr && !c->IsDestroyed() && c->GetObject() != nullptr; }
} // namespace

bool Scene::RemoveComponent(const ComponentPtr& component) {
    if (!Removable(component.get()))
        return false;
    return component->GetObject()->RemoveComponent(component.get());
}

bool Scene::RemoveMesh(const std::shared_ptr<Mesh>& mesh) {
    if (!Removable(mesh.get()))
        return false;
    // Undoes what AttachMesh set up, while the mesh still belongs to its object. Left in the
    // octree, the raw pointer stored there could outlive the mesh.
    if (mesh->IsAttached()) {
        RemoveFromStaticBatch(*mesh);
        mesh->Detach();
        if (mSpatialIndex)
            mSpatialIndex->Remove(mesh.get());
    }
    return mesh->GetObject()->RemoveComponent(mesh.get());
}

bool Scene::RemoveRigidBody(const std::shared_ptr<RigidBody>& body) {
    if (!Removable(body.get()))
        return false;
    Object* object = body->GetObject();
    if (body->IsAttached()) {
        // The entity id serves both the rigid body and the voxel data of an object, so it is reset
        // only when the other one is absent. With both present, removing the body keeps the id and
        // removing the voxel data afterwards sets it to -1.
        if (!object->HasComponentOfType(kVoxelDataTypeId))
            object->SetEntityId(-1);
        body->Detach();
    }
    if (!object->RemoveComponent(body.get()))
        return false;
    // Dropped only after the component has really left the object; a refused removal returns
    // earlier and leaves the cache as it was.
    object->DropRigidBodyCache();
    return true;
}

bool Scene::RemoveScript(const std::shared_ptr<Script>& script) {
    if (!script)
        return false;
    // Detaching comes before the owner is examined, so a script without a live object is still
    // detached although the result is false.
    script->Detach();
    Object* object = script->GetObject();
    if (object == nullptr || object->IsDestroyed())
        return false;
    if (mIsServerScene && script->GetSync()) {
        // Clearing the flag first makes the sync step a withdrawal.
        script->SetSync(false);
        script->SyncToClients();
    }
    return object->RemoveComponent(script.get());
}

bool Scene::RemoveVoxelData(const std::shared_ptr<VoxelData>& voxelData) {
    if (!Removable(voxelData.get()))
        return false;
    Object* object = voxelData->GetObject();
    if (voxelData->IsAttached()) {
        if (!object->HasRigidBody())
            object->SetEntityId(-1);
        voxelData->Detach();
    }
    // Clients are told by component id, and only if the data was being synced from a server scene
    // that has a Lua state. The flag is cleared first, so the component no longer counts as synced
    // when the notice goes out.
    if (mIsServerScene && voxelData->GetSync() && mLuaState) {
        voxelData->SetSync(false);
        mLuaState->Sync().SyncVoxelDataComponentRemoved(voxelData->GetId());
    }
    if (!object->RemoveComponent(voxelData.get()))
        return false;
    object->DropVoxelDataCache();
    return true;
}

// Empties the scene but keeps the root, in contrast to ForceDestroyAllObjects.
void Scene::DestroyAllObjects() {
    YQ_LOG_INFO("Scene DestroyAllObjects");
    if (!mRoot)
        return;
    // Works on a copy of the list, because every destroyed child unlinks itself from the root.
    const std::vector<ObjectPtr> children = mRoot->GetChildren();
    for (const ObjectPtr& c : children)
        DestroyObject(c.get());
}

bool Scene::ForceDestroyAllObjects() {
    YQ_LOG_INFO("ForceDestroyAllObjects");
    SetProcessState("ForceDestroyAllObjects");
    if (mRoot)
        DestroyObject(mRoot.get());
    // With the tree gone, the camera, the queued meshes and the draw lists are cleared too, so
    // they hold nothing from the old tree. The check at the end then expects both maps to be
    // empty.
    mRoot.reset();
    mActiveCamera.reset();
    mInvalidatedMeshes.clear();
    mDrawItems.clear();
    mDrawOrder.clear();
    CheckObjsAndComponentsReg();
    return true;
}

void Scene::ClearObjectsById(bool setupRoot) {
    CheckObjsAndComponentsReg();
    DropSkyPass();
    ForceDestroyAllObjects();
    // Whatever survived the teardown is first reported and then dropped from the maps, so a new
    // root starts with clean registries.
    if (!mRegistries->objects.empty())
        YQ_LOG_ERROR("Scene::ClearObjectsById - objects not empty!");
    if (!mRegistries->components.empty())
        YQ_LOG_ERROR("Scene::ClearObjectsById - components not empty!");
    mRegistries->objects.clear();
    mRegistries->components.clear();
    mVoxelDataComponents.clear();
    if (setupRoot)
        SetupRootObject();
    CheckObjsAndComponentsReg();
}

void Scene::Reset() {
    DropSkyPass();
    ForceDestroyAllObjects();
    if (mLuaState) {
        // Lua frees an object that has a finalizer only in a cycle after the one that ran the
        // finalizer, so the second collection picks up what the first one finalized.
        mLuaState->CollectGarbage();
        mLuaState->CollectGarbage();
    }
}

// Works in three passes: preserved objects are moved out from under unsaved ancestors, then
// unsaved objects are destroyed, then the surviving scripts are unloaded. The rescue has to come
// first because destroying an object takes its whole subtree with it.
void Scene::DestroyUnsavedObjects(bool keepEditorTools) {
    CheckObjsAndComponentsReg();
    if (mRoot) {
        // Shared pointers, so an object destroyed along with its parent can still be asked for
        // IsDestroyed() when the second pass reaches it.
        std::vector<ObjectPtr> all;
        mRoot->CollectDescendants(all);
        Object* root = mRoot.get();
        for (const ObjectPtr& o : all) {
            if (!o->GetPreserveOnLuaReset())
                continue;
            bool unsavedAbove = false, preservedAbove = false;
            // The walk stops below the root, so the root's own flags do not count. In root > Tmp
            // (unsaved) > A (preserved) > B (preserved), A is moved to the root, while B has a
            // preserved ancestor and simply travels with A.
            for (Object* a = o->GetParentRaw(); a != nullptr && a != root; a = a->GetParentRaw()) {
                unsavedAbove = unsavedAbove || !a->GetSave();
                preservedAbove = preservedAbove || a->GetPreserveOnLuaReset();
            }
            if (unsavedAbove && !preservedAbove) {
                // Out from under the unsaved parent, keeping its place in the world.
                Transform* t = o->GetTransform().get();
                // World values depend on the parent chain, so they are read before the move and
                // written back only if it succeeded.
                const TVector3<float> pos = t ? t->GetWorldPosition() : TVector3<float>{};
                const Quatf rot = t ? t->GetWorldRotation() : Quatf{};
                const float scale = t ? t->GetWorldScale() : 1.0f;
                if (MoveObject(o.get(), root) && t) {
                    t->SetWorldPosition(pos);
                    t->SetWorldRotation(rot);
                    t->SetWorldScale(scale);
                }
            }
        }
        for (const ObjectPtr& o : all) {
            if (o->IsDestroyed() || o->GetSave())
                continue;
            bool preserved = false;
            // The walk starts at the object itself, so its own flag or that of any ancestor is
            // enough to spare it.
            for (Object* a = o.get(); a != nullptr && !preserved; a = a->GetParentRaw())
                preserved = a->GetPreserveOnLuaReset();
            if (preserved || (keepEditorTools && o->GetName() == "Editor Tools"))
                continue;
            o->MarkBeingDestroyed();
            DestroyObjectSteps(o.get());
        }
        // Gathered after the destruction pass, so the list covers the scripts still in the tree.
        std::vector<std::shared_ptr<Script>> scripts;
        mRoot->CollectSubtreeScripts(scripts);
        // The instances and hooks are references into the state about to close: kept,
        // the next compile would take the script for compiled and call whatever the
        // new state holds under those references.
        for (const auto& s : scripts) {
            s->Detach();
            s->UnloadInstance();
        }
    }
    mScriptProfiles.clear();
}

void Scene::LuaDestroyObject(const ObjectPtr& object) {
    if (!object)
        throw std::runtime_error("Nil Object passed.");
    object->CheckValid();
    if (object->GetScene() != this)
        throw std::runtime_error(kObjectNotInScene);
    DestroyObject(object.get());
}

// ---- moves ---------------------------------------------------------------------------

bool Scene::MoveObject(Object* object, Object* newParent) {
    // Rules out cycles, objects without a parent such as the root, and either side being torn
    // down. Nothing has been changed at this point, so a refusal leaves the tree as it was.
    if (object == nullptr || newParent == nullptr || object == newParent || newParent->IsDescendantOf(object) ||
        !object->GetParentRaw() || object->IsBeingDestroyed() || newParent->IsBeingDestroyed())
        return false;
    // Another scene's object (the process-wide temporary settings can carry one into a
    // script of this scene) is never linked into this tree, nor this scene's into its.
    if (object->GetScene() != this || newParent->GetScene() != this)
        return false;
    // No tree deeper than saves, loads and the client sync carry.
    if (newParent != object->GetParentRaw() && !object->FitsBelow(*newParent))
        return false;
    // Between Unlink and Link no parent refers to the object, and this share keeps it alive in the
    // gap.
    const ObjectPtr keep = object->GetSelf();
    // A parent that does not list the object is a broken tree: report the refusal
    // rather than a move that did not happen.
    if (!object->GetParentRaw()->Unlink(keep))
        return false;
    newParent->Link(keep);
    return true;
}

namespace {
bool CanMoveBeside(const Scene* scene, const Object* root, Object* object, Object* sibling) {
    if (root == nullptr || object == nullptr || sibling == nullptr)
        return false;
    if (object->GetScene() != scene || sibling->GetScene() != scene)
        return false;
    // The root has no siblings and cannot be placed beside anything. A sibling inside the object's
    // own subtree would make the object its own ancestor.
    if (sibling == object || sibling->IsDescendantOf(object) || object == root || sibling == root)
        return false;
    for (const Object* o : {static_cast<const Object*>(object), static_cast<const Object*>(sibling)}) {
        if (o->IsDestroyed() || o->IsBeingDestroyed() || o->GetParentRaw() == nullptr)
            return false;
    }
    // Reached only after the loop has shown both parents to be non-null, which the dereference
    // here relies on.
    return sibling->GetParentRaw() == object->GetParentRaw() || object->FitsBelow(*sibling->GetParentRaw());
}
} // namespace

bool Scene::MoveObjectAfter(Object* object, Object* sibling) {
    if (!CanMoveBeside(this, mRoot.get(), object, sibling))
        return false;
    // Keeps the object alive while it is unlinked. The sibling is still in its parent's list as
    // the anchor, because CanMoveBeside has ruled out that it is the object itself or lies below
    // it.
    const ObjectPtr keep = object->GetSelf();
    if (object->GetParentRaw()->Unlink(keep))
        sibling->GetParentRaw()->LinkAfter(keep, sibling->GetSelf());
    return true;
}

bool Scene::MoveObjectBefore(Object* object, Object* sibling) {
    if (!CanMoveBeside(this, mRoot.get(), object, sibling))
        return false;
    const ObjectPtr keep = object->GetSelf();
    if (object->GetParentRaw()->Unlink(keep))
        sibling->GetParentRaw()->LinkBefore(keep, sibling->GetSelf());
    return true;
}

namespace {

// The checks every move for scripts makes on its two object arguments: nil first, then
// destroyed for either, then being destroyed for either (a dying object beside a
// destroyed one is reported as the destroyed one).
void CheckMoveArguments(const Scene::ObjectPtr& a, const Scene::ObjectPtr& b) {
    if (!a || !b)
        throw std::runtime_error("Nil Object passed.");
    if (a->IsDestroyed() || b->IsDestroyed())
        throw std::runtime_error("Object is destroyed already.");
    if (a->IsBeingDestroyed() || b->IsBeingDestroyed())
        throw std::runtime_error("Object is being destroyed.");
}

} // namespace

// A null newParent stands for the root. Without a root the answer is false before any argument is
// examined; other refusals are thrown, so a script gets a message for them.
bool Scene::LuaMoveObject(const ObjectPtr& object, const ObjectPtr& newParent) {
    if (!mRoot)
        return false;
    const ObjectPtr target = newParent ? newParent : mRoot;
    CheckMoveArguments(object, target);
    // This and the depth test repeat checks of MoveObject, so that the script learns the
    // particular reason instead of the general message further down.
    if (target->IsDescendantOf(object.get()))
        throw std::runtime_error("Unable to move this Object to specified Object, parenting mismatch.");
    if (!object->FitsBelow(*target))
        throw std::runtime_error("Unable to move this Object to specified Object, the scene tree would be deeper than "
                                 "256 levels.");
    // Keeps the object where it is in the world. With unrotated, unscaled parents, an object at
    // local x 2 under a parent at x 10 is at world x 12; under a new parent at x 5 its local x
    // becomes 7.
    const std::shared_ptr<Transform> t = object->GetTransform();
    const Transform::WorldPose pose = t ? t->GetWorldPose() : Transform::WorldPose{};
    if (!MoveObject(object.get(), target.get()))
        throw std::runtime_error("Unable to move this Object to specified Object.");
    if (t)
        t->SetWorldPose(pose);
    return true;
}

bool Scene::LuaMoveObjectBeside(const ObjectPtr& object, const ObjectPtr& sibling, bool after) {
    CheckMoveArguments(object, sibling);
    const char* where = after ? "after" : "before";
    if (sibling->IsDescendantOf(object.get()))
        throw std::runtime_error(std::string("Unable to move this Object ") + where +
                                 " specified Object, parenting mismatch.");
    // Has to come before the depth test, which dereferences the sibling's parent.
    if (!sibling->GetParentRaw())
        throw std::runtime_error(std::string("Unable to move this Object ") + where +
                                 " specified Object, parent is null.");
    if (sibling->GetParentRaw() != object->GetParentRaw() && !object->FitsBelow(*sibling->GetParentRaw()))
        throw std::runtime_error(std::string("Unable to move this Object ") + where +
                                 " specified Object, the scene tree would be deeper than 256 levels.");
    const bool moved =
        after ? MoveObjectAfter(object.get(), sibling.get()) : MoveObjectBefore(object.get(), sibling.get());
    if (!moved)
        throw std::runtime_error(std::string("Unable to move this Object ") + where + " specified Object.");
    return true;
}

bool Scene::LuaMoveObjectAfter(const ObjectPtr& object, const ObjectPtr& sibling) {
    return LuaMoveObjectBeside(object, sibling, true);
}

bool Scene::LuaMoveObjectBefore(const ObjectPtr& object, const ObjectPtr& sibling) {
    return LuaMoveObjectBeside(object, sibling, false);
}

bool Scene::LuaMoveObjectToRoot(const ObjectPtr& object) { return LuaMoveObject(object, mRoot); }

// Answers without moving anything and is not the same test as MoveObject: the current parent
// counts as no move here, while scene membership and tree depth are not examined, so a true answer
// does not guarantee that the move succeeds.
bool Scene::CanMoveObject(const ObjectPtr& object, const ObjectPtr& newParent) const {
    if (!object || !newParent || object == newParent)
        return false;
    return !newParent->IsDescendantOf(object.get()) && object->GetParentRaw() != nullptr &&
           object->GetParentRaw() != newParent.get() && !object->IsBeingDestroyed() && !newParent->IsBeingDestroyed();
}

bool Scene::MoveObjectToFront(Object* object) {
    Object* parent = object ? object->GetParentRaw() : nullptr;
    if (parent == nullptr || object->GetScene() != this)
        return false;
    const int at = object->GetSiblingIndex();
    if (at <= 0)
        return false;
    if (at > 1) {
        // Unlinking could otherwise release the object before it is linked again ahead of the
        // first remaining child.
        const ObjectPtr keep = object->GetSelf();
        parent->Unlink(keep);
        parent->LinkBefore(keep, parent->GetChild(0));
    }
    return true;
}

// ---- component hooks -----------------------------------------------------------------

bool Scene::AttachMesh(const std::shared_ptr<Mesh>& mesh) {
    if (!mesh || mesh->IsDestroyed() || mesh->IsAttached())
        return false;
    // The bounds are brought up to date before the insertion because the octree files the mesh
    // under the box it is given. The dirty mark at the end covers every mesh of the object, not
    // just this one.
    mesh->Attach();
    RemoveFromStaticBatch(*mesh);
    mesh->UpdateWorldBounds();
    if (mSpatialIndex)
        mSpatialIndex->Insert(mesh.get(), mesh->GetWorldBounds());
    MarkMeshDirty(mesh->GetObject());
    return true;
}

bool Scene::AttachRigidBody(const std::shared_ptr<RigidBody>& body) {
    if (!body || body->IsDestroyed() || body->IsAttached())
        return false;
    // The object is prepared before the body itself attaches. A body without an object skips this
    // part and goes straight to Attach().
    if (Object* o = body->GetObject()) {
        SyncVoxelObjectUid(o);
        OnComponentAttached(o);
    }
    return body->Attach();
}

void Scene::RefreshComponentActivation(const ComponentPtr& component) {
    if (!component || component->IsDestroyed())
        return;
    // Voxel data joins the running scene when its object is active in the hierarchy.
    if (component->IsActiveInHierarchy())
        component->Attach();
    else
        component->Detach();
}

bool Scene::CompileScript(const std::shared_ptr<Script>& script) { return script && script->Compile(); }

bool Scene::AttachComponent(const ComponentPtr& component) { return component && component->Attach(); }

void Scene::MarkMeshDirty(Object* object) {
    if (object == nullptr)
        return;
    for (const ComponentPtr& c : object->GetComponents()) {
        if (c->GetType() != kMeshTypeId)
            continue;
        auto mesh = std::static_pointer_cast<Mesh>(c);
        // Its data or its place changed: a batch would keep drawing the old copy.
        RemoveFromStaticBatch(*mesh);
        // The flag keeps a mesh from entering the queue twice, however often it changes while it
        // waits. Leaving the static batch happens outside this test, so it also applies to a mesh
        // that is already queued.
        if (!mesh->queued) {
            mesh->queued = true;
            mInvalidatedMeshes.push_back(std::move(mesh));
        }
    }
}

void Scene::OnCameraChanged(Camera* camera) {
    if (camera == nullptr || mView == nullptr)
        return;
    // Asked, not read: before the first phase the stored camera is still empty and the
    // fallback names the main camera.
    if (camera != GetActiveCamera().get())
        return;
    const Object* o = camera->GetObject();
    if (o && o->GetTransform())
        mView->projection = camera->GetProjection();
}

// Drops a stored camera that is destroyed or has lost its object, then searches the tree if none
// is left. A camera that was merely deactivated stays in use, as only the search looks at
// activity.
std::shared_ptr<Camera> Scene::GetActiveCamera() {
    if (mActiveCamera) {
        const Object* o = mActiveCamera->GetObject();
        if (mActiveCamera->IsDestroyed() || o == nullptr || o->IsDestroyed())
            mActiveCamera.reset();
    }
    if (!mActiveCamera && mRoot) {
        mActiveCamera = FindFirstCamera(mRoot.get());
        AdoptActiveCamera();
    }
    return mActiveCamera;
}

// Passing null clears the choice, and the next GetActiveCamera() searches the tree again.
void Scene::SetActiveCamera(std::shared_ptr<Camera> camera) {
    mActiveCamera = std::move(camera);
    AdoptActiveCamera();
}

void Scene::AdoptActiveCamera() {
    if (!mActiveCamera)
        return;
    const auto [width, height] = mScreenSize;
    const float aspect = width / height;
    // A screen of 1600 by 800 gives an aspect of 2. With zero width or height the camera keeps the
    // aspect it has. The aspect is set before the projection is copied, so the view receives the
    // updated one.
    if (height > 0.0f && std::isfinite(aspect) && aspect > 0.0f)
        mActiveCamera->SetAspectRatio(aspect);
    if (mView)
        mView->projection = mActiveCamera->GetProjection();
}

// Returns the first match in the order CollectDescendants delivers, so tree order decides which
// camera is the fallback. Objects inactive in the hierarchy are passed over.
std::shared_ptr<Camera> Scene::FindFirstCamera(const Object* object) const {
    if (object == nullptr)
        return nullptr;
    std::vector<Object*> all;
    object->CollectDescendants(all);
    for (Object* o : all) {
        if (!o->IsActiveInHierarchy())
            continue;
        for (const ComponentPtr& c : o->GetComponents()) {
            if (c->GetType() == kCameraTypeId) {
                if (c->GetSelf())
                    return std::static_pointer_cast<Camera>(c);
                break; // only an object's first camera counts
            }
        }
    }
    return nullptr;
}

void Scene::UpdateView() {
    if (mView == nullptr)
        return;
    // The override replaces position and rotation and leaves the projection alone. Its angles are
    // stored in degrees and QuatFromEuler is given radians, so 90 becomes about 1.5708.
    if (mViewOverride) {
        constexpr float kDegToRad = 0.017453292519943295f;
        mView->position = mViewOverridePosition;
        mView->rotation = Transform::QuatFromEuler({mViewOverrideEulerDeg.x * kDegToRad,
                                                    mViewOverrideEulerDeg.y * kDegToRad,
                                                    mViewOverrideEulerDeg.z * kDegToRad});
        return;
    }
    const std::shared_ptr<Camera> camera = GetActiveCamera();
    Object* o = camera ? camera->GetObject() : nullptr;
    // With no usable camera the view keeps its last pose and projection.
    if (o == nullptr || o->IsDestroyed() || !o->GetTransform())
        return;
    mView->position = o->GetTransform()->GetWorldPosition();
    mView->rotation = o->GetTransform()->GetWorldRotation();
    // The camera is the projection's source: a script's field of view, near and far
    // and the viewport's aspect reach the view, never the view's defaults the camera.
    mView->projection = camera->GetProjection();
}

// Only stores the values; they reach the view at the next UpdateView(). Switching off needs no
// restore step, since UpdateView() then reads the camera again.
void Scene::SetViewOverride(bool on, const TVector3<float>& position, const TVector3<float>& eulerDeg) {
    mViewOverride = on;
    mViewOverridePosition = position;
    mViewOverrideEulerDeg = eulerDeg;
}

// An asset of another type is refused before any state changes. The sky pass is created on first
// use and kept for later assets, and the result is whatever SetSource reports.
bool Scene::SetSkyAsset(const std::shared_ptr<Asset>& asset) {
    if (!asset || asset->type != kSkyAssetTypeId)
        return false;
    mSkyPending = false;
    if (!mSkyPass)
        mSkyPass = std::make_unique<SkyRenderPass>();
    return mSkyPass->SetSource(asset);
}

// Without a sky pass the flag is not remembered, so switching on before an asset has been set has
// no effect on the pass created later.
void Scene::SetSkyEnabled(bool on) {
    if (mSkyPass)
        mSkyPass->enabled = on;
    if (!on)
        YQLog::Get().SetValue("Client/SkyPending", 0.0f);
}

// Needs a pass that exists, is enabled and has already produced a valid cube.
bool Scene::IsSkyReady() const { return mSkyPass && mSkyPass->enabled && mSkyPass->GetOutput().cube.IsValid(); }

SkyOutput Scene::GetSkyOutput() const { return mSkyPass ? mSkyPass->GetOutput() : SkyOutput{}; }

// Releases what the pass holds but keeps the pass itself, so SetSkyAsset can give it a new source.
void Scene::ReleaseSky() {
    mSkyPending = false;
    if (mSkyPass)
        mSkyPass->Release();
}

void Scene::SetSkyOverride(const TVector4<float>& a, const TVector4<float>& b) {
    mSkyOverride = true;
    mSkyOverrideA = a;
    mSkyOverrideB = b;
}

// The override is returned unless force is set, which asks for the look of the sky pass itself.
// False means that there is no pass or that it has no look to give.
bool Scene::GetSkyParams(TVector4<float>& a, TVector4<float>& b, bool force) const {
    if (!mSkyOverride || force) {
        // Read into temporaries so that a failed GetLook leaves the caller's a and b untouched.
        TVector4<float> lookA{}, lookB{};
        if (!mSkyPass || !mSkyPass->GetLook(lookA, lookB, true))
            return false;
        a = lookA;
        b = lookB;
        return true;
    }
    a = mSkyOverrideA;
    b = mSkyOverrideB;
    return true;
}

// ---- the server's scene --------------------------------------------------------------

// The registry's server scene: no name, so it is not the server's running scene (the
// name is what marks that one), though it keeps a server scene's static voxels.
ServerScene::ServerScene()
    : Scene("", nullptr, nullptr, nullptr, &mServerView, true, nullptr),
      mSettings(std::make_shared<ServerSceneSettings>()) {}

// The running server scene: the name passed to the base is the one its constructor compares
// against, so mIsServerScene becomes true, and static voxels are enabled.
ServerScene::ServerScene(LuaState* luaState, Dispatcher* updateDispatcher, AsyncCallScheduler* scheduler,
                         SceneView* view, CommandLine* commandLine)
    : Scene("ServerScene", luaState, updateDispatcher, scheduler, view, true, commandLine),
      mSettings(std::make_shared<ServerSceneSettings>()) {}

ServerScene::~ServerScene() = default;

void ServerScene::OnCommonCollectionReload() { YQ_LOG_INFO("ServerScene::OnCommonCollectionReload"); }

void ServerScene::RunVoxelServerBenchmark() { YQ_LOG_INFO("RunVoxelServerBenchmark"); }

} // namespace yq::scene
