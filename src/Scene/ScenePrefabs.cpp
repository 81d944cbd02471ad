// Prefab instances: making one from a prefab asset, resetting one to its asset and
// cutting its link, with the checks scripts get in front of them.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/CommandLine.h"
#include "Core/Thread/AppTime.h"
#include "Scene/Object.h"
#include "Scene/Prefab.h"
#include "Scene/Scene.h"
#include "Scene/Transform.h"
#include "Scene/VoxelData.h"

#include <stdexcept>

namespace yq::scene {

bool Scene::PrefabFitsAt(const Object& object) const {
    const std::shared_ptr<Prefab> prefab = PrefabOfAsset(Assets::FindAsset(object.GetPrefabId()).get());
    if (!prefab || !prefab->HasContent() || object.GetParentRaw() == nullptr)
        return true; // nothing to place: the reset refuses for its own reasons
    return prefab->GetObject()->FitsBelow(*object.GetParentRaw());
}

Scene::ObjectPtr Scene::InstantiatePrefab(const std::shared_ptr<Asset>& asset, const std::string& name, bool init,
                                          bool save, double* instantiateSeconds, double* initSeconds) {
    if (!mRoot)
        return nullptr;
    const std::shared_ptr<Prefab> prefab = PrefabOfAsset(asset.get());
    if (!prefab || !prefab->HasContent())
        return nullptr;
    const double start = GetAppTime();
    ObjectPtr object = prefab->Instantiate();
    if (!object)
        return nullptr;
    if (!object->FitsBelow(*mRoot))
        throw std::runtime_error("The prefab's instance would make the scene tree deeper than 256 levels.");
    object->SetPrefabId(asset->id);
    mRoot->AdoptChild(object);
    object->SetScene(this, true);
    object->SetName(name.empty() ? asset->name : name);
    object->SetSaveRecursive(save);
    const double made = GetAppTime();
    if (init)
        object->StartInScene();
    const double done = GetAppTime();
    if (instantiateSeconds)
        *instantiateSeconds = made - start;
    if (initSeconds)
        *initSeconds = done - made;
    return object;
}

bool Scene::ResetPrefab(Object* object) {
    if (object == nullptr || object->IsDestroyed() || !object->GetParentRaw() || object->GetPrefabId().IsNil() ||
        !mIsServerScene || object->GetScene() != this)
        return false;
    const Guid prefabId = object->GetPrefabId();
    const std::shared_ptr<Asset> asset = Assets::FindAsset(prefabId);
    const std::shared_ptr<Prefab> prefab = PrefabOfAsset(asset.get());
    if (!prefab || !prefab->HasContent() || !PrefabFitsAt(*object))
        return false;
    // The snapshot is made before anything changes, so a prefab that cannot be written
    // leaves the object as it was.
    try {
        if (prefab->GetSnapshot().empty())
            prefab->TakeSnapshot();
    } catch (const std::runtime_error&) {
        return false;
    }

    const std::string name = object->GetName();
    Transform localPose;
    if (object->GetTransform())
        localPose.CopyLocalFrom(*object->GetTransform());
    DestroyObjectComponentsAndChildren(object);
    // The record read next brings the prefab's own id: the object's current one leaves
    // the registry first, and both are replaced by fresh ids below.
    object->SetId(Guid{});
    const bool read = prefab->InstantiateInto(*object);
    object->SetPrefabId(prefabId);
    object->SetScene(this, true);
    object->SetName(name);
    if (object->GetTransform())
        object->GetTransform()->CopyLocalFrom(localPose);
    if (read)
        object->StartInScene();
    return read;
}

void Scene::PreloadVDRsForPrefab(const std::shared_ptr<Asset>& prefabAsset, std::uint64_t count) {
    if (!mIsServerScene || (mCommandLine != nullptr && mCommandLine->HasOption("disable-preloading")))
        return;
    const std::shared_ptr<Prefab> prefab = PrefabOfAsset(prefabAsset.get());
    if (!prefab || !prefab->HasContent())
        return;
    // The prefab's objects: every descendant in pre-order, then the prefab's object.
    std::vector<Object*> objects;
    prefab->GetObject()->CollectDescendants(objects);
    objects.push_back(prefab->GetObject().get());
    for (Object* o : objects) {
        const std::shared_ptr<VoxelData> vd = o->GetVoxelData();
        if (!vd)
            continue;
        std::shared_ptr<Asset> asset = vd->GetAssetLink().Refresh().GetAssetShared();
        if (!asset)
            continue;
        VdrPoolEntry& entry = mVdrPool[asset];
        entry.wanted = count == 0 ? 1 : count;
        entry.withRigidBody = o->HasRigidBody();
        if (entry.instances.size() < entry.wanted)
            mPreloadQueue.insert(mPreloadQueue.begin(), std::move(asset));
    }
}

void Scene::AddPooledVDR(const std::shared_ptr<Asset>& asset, std::shared_ptr<VoxelDataResource> resource) {
    if (!asset || !resource)
        return;
    mVdrPool[asset].instances.push_back(std::move(resource));
}

namespace {

// The first checks of both prefab functions for scripts.
void CheckPrefabInstance(const Scene::ObjectPtr& object) {
    if (!object || object->IsDestroyed() || !object->GetParentRaw())
        throw std::runtime_error("Invalid object");
    if (object->IsBeingDestroyed())
        throw std::runtime_error("Object is being destroyed.");
    if (object->GetPrefabId().IsNil())
        throw std::runtime_error("Object is not a prefab");
}

} // namespace

bool Scene::LuaResetPrefab(const ObjectPtr& object) {
    CheckPrefabInstance(object);
    if (!PrefabFitsAt(*object))
        throw std::runtime_error("The prefab's content would make the scene tree deeper than 256 levels.");
    return ResetPrefab(object.get());
}

void Scene::LuaUnpackPrefab(const ObjectPtr& object) {
    CheckPrefabInstance(object);
    object->SetPrefabId(Guid{});
}

} // namespace yq::scene
