// The scene's frame phases and the order its scripts run in.

#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Scene/Mesh.h"
#include "Scene/MeshOctree.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/LegacyVoxelObjects.h"
#include "Scene/Script.h"
#include "Scene/Transform.h"
#include "Scene/VoxelData.h"
#include "Scene/VoxelWorld.h"

#include <algorithm>
#include <string>

namespace yq::scene {

namespace {

// Stops the timer when the phase is left by an exception as well.
struct ScopedTimer {
    // An own copy, because callers pass a temporary string and the destructor needs the same name
    // to stop the timer.
    std::string name;
    explicit ScopedTimer(std::string n) : name(std::move(n)) { YQLog::Get().StartTimer(name); }
    ~ScopedTimer() { YQLog::Get().StopTimer(name); }
    // A copy would stop the same timer a second time.
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;
};

} // namespace

// Fills the caller's vector so that its storage can be reused from phase to phase. Lower
// priorities run first: A(5), B(0), C(5) come out as B, A, C.
void Scene::GetScriptsInUpdateOrder(std::vector<std::shared_ptr<Script>>& out) {
    out.clear();
    if (!mRoot)
        return;
    mRoot->CollectActiveScripts(out);
    // A stable sort is the ordered grouping by priority: equal priorities keep their
    // collection order.
    const auto byPriority = [](const auto& a, const auto& b) { return a->GetPriority() < b->GetPriority(); };
    // Testing first spares the sort, and the temporary buffer it may allocate, when the collected
    // list is already in order.
    if (!std::is_sorted(out.begin(), out.end(), byPriority))
        std::stable_sort(out.begin(), out.end(), byPriority);
}

std::vector<std::shared_ptr<Script>> Scene::GetScriptsInUpdateOrder() {
    std::vector<std::shared_ptr<Script>> out;
    GetScriptsInUpdateOrder(out);
    return out;
}

// Runs attach, start and activation as separate passes, so the attach pass has gone through the
// whole list before the first script starts. Scripts created during the passes are not in the list
// and wait for a later call.
void Scene::OnUpdate() {
    // The list is a copy: scripts may create or destroy objects while it is walked. A
    // phase re-entered from a script gets a list of its own.
    std::vector<std::shared_ptr<Script>> scripts = std::move(mPhaseScripts);
    // While profiling, timers are reset through the subtree collection instead of the update list,
    // and before the first script of the frame runs.
    if (GetProfileScriptsUpdate() && mRoot) {
        std::vector<std::shared_ptr<Script>> all;
        mRoot->CollectSubtreeScripts(all);
        for (const auto& s : all)
            s->ResetFrameTimers();
    }
    GetScriptsInUpdateOrder(scripts);
    SetProcessState("OnUpdate Attach");
    for (const auto& s : scripts) {
        // A script earlier in the list may have destroyed this one. The shared pointer keeps it
        // valid to ask, and the check keeps it from being attached.
        if (!s->IsDestroyed())
            s->AttachIfPending();
    }
    SetProcessState("OnUpdate Start");
    for (const auto& s : scripts) {
        if (!s->IsDestroyed())
            s->StartIfPending();
    }
    SetProcessState("OnUpdate Activate or Deactivate");
    if (mRoot) {
        // Held, not pointed at: a script's notification may destroy an object further on.
        std::vector<ObjectPtr> all;
        mRoot->CollectDescendants(all);
        for (const ObjectPtr& o : all)
            o->ApplyActivation();
    }
    UpdateView();
    // Cleared before it is handed back, so the scene keeps the storage but no references that
    // would hold destroyed scripts alive between phases.
    scripts.clear();
    mPhaseScripts = std::move(scripts);
}

// Takes the list buffer out of the scene for the length of the phase. A nested phase then finds an
// empty vector and builds its own list without disturbing this loop.
void Scene::FixedUpdate() {
    std::vector<std::shared_ptr<Script>> scripts = std::move(mPhaseScripts);
    GetScriptsInUpdateOrder(scripts);
    SetProcessState("FixedUpdate");
    for (const auto& s : scripts) {
        if (!s->IsDestroyed())
            s->FixedUpdate();
    }
    UpdateView();
    scripts.clear();
    mPhaseScripts = std::move(scripts);
}

// Runs scripts, then the voxel system, then the mesh flush, so that transforms and meshes changed
// by a script reach the voxel world and the spatial index in the same call. Returns the duration
// measured by the "Scene::Update" timer.
double Scene::Update() {
    SetProcessState("Update Scene");
    double seconds = 0.0;
    {
        // Stopped on every way out; the normal way reads its duration below.
        struct UpdateTimer {
            bool done = false;
            UpdateTimer() { YQLog::Get().StartTimer("Scene::Update"); }
            ~UpdateTimer() {
                if (!done)
                    YQLog::Get().StopTimer("Scene::Update");
            }
        } total;
        const std::string prefix = mIsServerScene ? "DEVa/Server Update Scene/" : "DEVa/Client Update Scene/";
        {
            ScopedTimer objects(prefix + "Objects");
            std::vector<std::shared_ptr<Script>> scripts = std::move(mPhaseScripts);
            GetScriptsInUpdateOrder(scripts);
            SetProcessState("Update");
            for (const auto& s : scripts) {
                if (!s->IsDestroyed())
                    s->Update();
            }
            UpdateView();
            scripts.clear();
            mPhaseScripts = std::move(scripts);
        }
        {
            ScopedTimer voxels(prefix + "Voxel System");
            UpdateVoxelSystem();
            UpdateVoxelSystemLate();
        }
        {
            ScopedTimer meshes(prefix + "Mesh System");
            FlushInvalidatedMeshes();
        }
        { ScopedTimer flush(prefix + "Voxels Flush"); }
        // Set before the timer is stopped, so the destructor does not stop it again.
        total.done = true;
        seconds = YQLog::Get().StopTimer("Scene::Update");
    }
    return seconds;
}

// Collects the scripts afresh instead of reusing the list from Update, so objects created,
// destroyed or switched in between are taken into account.
void Scene::LateUpdate() {
    std::vector<std::shared_ptr<Script>> scripts = std::move(mPhaseScripts);
    GetScriptsInUpdateOrder(scripts);
    SetProcessState("LateUpdate");
    for (const auto& s : scripts) {
        if (!s->IsDestroyed())
            s->LateUpdate();
    }
    UpdateView();
    scripts.clear();
    mPhaseScripts = std::move(scripts);
}

void Scene::UpdateVoxelSystem() { SyncVoxelEntities(); }

// Pushes the state of each non-static voxel object to the voxel world on every call, without
// checking whether it changed.
void Scene::SyncVoxelEntities() {
    VoxelWorld* world = mVoxelWorld;
    if (world == nullptr)
        return;
    for (const std::shared_ptr<VoxelData>& data : mVoxelDataComponents) {
        if (!data || data->IsDestroyed() || data->IsStatic())
            continue;
        Object* object = data->GetObject();
        // A negative id means the object has no entity, while 0 is a valid one. ClearEntityId
        // stores -1 and so takes an object out of this sync.
        if (object == nullptr || object->IsDestroyed() || object->GetEntityId() < 0)
            continue;
        VoxelEntityState state;
        state.entity = object->GetEntityId();
        // Inactive objects are sent as well, with the flag false, so the voxel world learns that
        // they were switched off.
        state.active = data->IsActiveInHierarchy();
        state.owner = object->GetOwner();
        state.receiveTransform = object->GetReceiveTransform();
        // Without a transform the state keeps its default matrix.
        if (const std::shared_ptr<Transform>& t = object->GetTransform())
            state.localToWorld = t->GetLocalToWorld();
        world->SyncEntity(state, mIsServerScene);
    }
}

// Brings world bounds and the spatial index up to date for the queued meshes. Update calls it
// once, and RenderScene calls it again before culling. Nothing called in the loop may queue a
// mesh, since growing the vector would invalidate the iteration.
void Scene::FlushInvalidatedMeshes() {
    for (const auto& mesh : mInvalidatedMeshes) {
        // Cleared for destroyed meshes too, because the flag must not outlive the mesh's place in
        // the list.
        mesh->queued = false;
        if (mesh->IsDestroyed())
            continue;
        mesh->UpdateWorldBounds();
        if (mSpatialIndex && mesh->IsAttached())
            mSpatialIndex->Update(mesh.get(), mesh->GetWorldBounds());
    }
    mInvalidatedMeshes.clear();
}

// ---- script-wide steps and attachment ---------------------------------------------------

void Scene::LoadScripts() {
    SetProcessState("Load Scripts");
    if (!mRoot)
        return;
    std::vector<std::shared_ptr<Script>> scripts;
    mRoot->CollectSubtreeScripts(scripts);
    for (const auto& s : scripts)
        s->Compile();
}

void Scene::AttachAllScripts() {
    SetProcessState("AttachAllScripts");
    if (!mRoot)
        return;
    std::vector<std::shared_ptr<Script>> scripts;
    // The scripts are attached in collection order; priorities are not applied here.
    mRoot->CollectSubtreeScripts(scripts);
    for (const auto& s : scripts)
        s->Attach();
}

void Scene::InitRootObject() {
    SetProcessState("LoadTessary - init all objects and scripts");
    YQ_LOG_INFO("=== Scene - LoadTessary - InitRecursive");
    if (mRoot)
        mRoot->StartInScene();
}

// True means only that a component was given, not that it had been attached before.
bool Scene::DetachComponent(const ComponentPtr& component) {
    if (!component)
        return false;
    component->Detach();
    return true;
}

void Scene::AttachVoxelData(const std::shared_ptr<VoxelData>& voxelData) {
    if (!voxelData || voxelData->IsDestroyed() || voxelData->IsAttached())
        return;
    voxelData->Attach();
}

void Scene::ClearEntityId(Object* object) {
    if (object != nullptr)
        object->SetEntityId(-1);
}

// Copies the object's current id into its legacy voxel object. It has to be called again after the
// id changes, as the two are separate copies. False means nothing was written.
bool Scene::SyncVoxelObjectUid(Object* object) {
    if (object == nullptr || object->IsDestroyed() || object->IsBeingDestroyed())
        return false;
    LegacyVoxelObject* vm = object->GetVmObject();
    if (vm == nullptr)
        return false;
    vm->id = object->GetId();
    return true;
}

} // namespace yq::scene
