// Small scene services other subsystems call: the static voxel data, the tessary
// folders, the per-body collision events, the assets the tree refers to, the scene of a
// Lua state, the screen size every camera follows, asset arrival and the sky reset.

#include "Core/Asset/AssetLink.h"
#include "Core/Script/LuaBind.h"
#include "Core/Thread/Logging.h"
#include "Scene/Camera.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/RigidBody.h"
#include "Scene/Script.h"
#include "Scene/VoxelData.h"

#include <stdexcept>
#include <vector>

namespace yq::scene {

VoxelData* Scene::GetStaticVoxelData() const {
    if (!mStaticVoxelEnabled || (mWorldScene == nullptr && mVoxelWorld == nullptr) || !mRoot)
        return nullptr;
    std::vector<Object*> todo;
    for (auto it = mRoot->GetChildren().rbegin(); it != mRoot->GetChildren().rend(); ++it)
        todo.push_back(it->get());
    while (!todo.empty()) {
        Object* o = todo.back();
        todo.pop_back();
        if (!o->IsActive())
            continue;
        if (const std::shared_ptr<VoxelData> vd = o->GetVoxelData(); vd && vd->IsStatic() && !vd->IsDestroyed())
            return vd.get();
        for (auto it = o->GetChildren().rbegin(); it != o->GetChildren().rend(); ++it)
            todo.push_back(it->get());
    }
    return nullptr;
}

std::shared_ptr<void> Scene::OpenVoxelDatabase(const std::string& /*path*/, int /*mode*/, std::string* error) {
    if (error)
        *error = "voxel DB not available in this build";
    return nullptr;
}

std::shared_ptr<Asset> Scene::SaveStaticVoxelData(const std::string& /*path*/, bool /*overwrite*/,
                                                  std::string& error) {
    error = "voxel DB not available in this build";
    return nullptr;
}

bool Scene::DetachVoxelData(VoxelData& voxelData) {
    Object* o = voxelData.GetObject();
    if (!voxelData.IsAttached() || voxelData.IsDestroyed() || o == nullptr)
        return false;
    // The entity belongs to the voxel data unless a rigid body keeps the object in the
    // world; the object's legacy voxel object stays linked either way.
    if (!o->GetRigidBody())
        voxelData.SetObjectEntity(-1);
    voxelData.Detach();
    return true;
}

void Scene::SetTessaryFolder(const FilePath& folder) {
    mTessaryFolder = folder;
    mVoxelsFolder = folder.AppendUTF8("Voxels");
    mTessaryFolderText = folder.ToUTF8() + "/";
}

void Scene::SetTessaryFolders(const FilePath& folder, const FilePath& second) {
    SetTessaryFolder(folder);
    mSecondFolder = second;
}

namespace {
const Scene::CollisionEvents& Lookup(const std::map<std::int32_t, Scene::CollisionEvents>& map, std::int32_t id) {
    static const Scene::CollisionEvents kNone;
    const auto it = map.find(id);
    return it == map.end() ? kNone : it->second;
}
} // namespace

const Scene::CollisionEvents& Scene::GetCollisionEventsA(std::int32_t bodyId) const {
    return Lookup(mCollisionEventsA, bodyId);
}

const Scene::CollisionEvents& Scene::GetCollisionEventsB(std::int32_t bodyId) const {
    return Lookup(mCollisionEventsB, bodyId);
}

void Scene::CollectAssetRefs(AssetLinkSet& links) const {
    if (mRoot)
        mRoot->CollectAssetRefs(links);
}

Scene* Scene::FromLuaState(lua_State* L) {
    lua::EnsureStack(L, 1);
    lua_getglobal(L, "Scene");
    // Only the layer's own class checks look at the value: a script's table or a
    // foreign userdata is never read as a scene.
    const int type = lua_type(L, -1);
    Scene* scene = nullptr;
    if (type == LUA_TUSERDATA) {
        scene = static_cast<Scene*>(lua::ToObject(L, -1, lua::TypeOf<Scene>()));
        if (scene == nullptr)
            scene = static_cast<ServerScene*>(lua::ToObject(L, -1, lua::TypeOf<ServerScene>()));
    }
    lua_pop(L, 1);
    if (type == LUA_TNIL || type == LUA_TNONE || type != LUA_TUSERDATA)
        throw std::runtime_error("requires scene");
    if (scene == nullptr)
        throw std::runtime_error("invalid server scene");
    return scene;
}

void Scene::SetScreenSize(float width, float height) {
    mScreenSize = {width, height};
    if (!mRoot || height == 0.0f)
        return;
    const float aspect = width / height;
    std::vector<std::shared_ptr<Camera>> cameras;
    mRoot->ForEachInSubtree([&](const Object& o) {
        for (const auto& c : o.GetComponents()) {
            if (c->GetType() == kCameraTypeId)
                cameras.push_back(std::static_pointer_cast<Camera>(c));
        }
    });
    for (const auto& camera : cameras)
        camera->SetAspectRatio(aspect);
    if (mActiveCamera && mView)
        mView->projection = mActiveCamera->GetProjection();
}

void Scene::OnAssetSynced(const Guid& id) {
    if (!mRoot || id.IsNil())
        return;
    std::vector<std::shared_ptr<Script>> scripts;
    mRoot->CollectSubtreeScripts(scripts);
    for (const auto& s : scripts)
        s->OnAssetSynced(id);
}

void Scene::DropSkyPass() {
    if (mSkyPass) {
        mSkyPass->Release();
        mSkyPass.reset();
    }
    mSkyPending = true;
}

} // namespace yq::scene
