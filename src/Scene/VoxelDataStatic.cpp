// The static voxel data of a scene (its terrain) and the script-facing saves of voxel
// content.

#include "Core/Asset/Asset.h"
#include "Core/File/FilePath.h"
#include "Core/File/FileSystem.h"
#include "Core/StringUtils.h"
#include "Core/Thread/Logging.h"
#include "Scene/ComponentLua.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/VoxelData.h"
#include "Scene/VoxelDataResource.h"
#include "Scene/VoxelWorld.h"

#include <stdexcept>

namespace yq::scene {

// Does nothing unless this is the voxel data the scene holds as its static one. Without a readable
// file, or when the load fails, the world's terrain is cleared instead of the earlier one being
// kept, and mStaticLoaded ends up false.
void VoxelData::LoadStatic() {
    Scene* scene = GetScene();
    if (scene == nullptr || scene->GetStaticVoxelData() != this)
        return;
    VoxelWorld* world = scene->GetVoxelWorld();
    // During a scene reload the file is not read again: the terrain in the world counts as loaded,
    // and only its stream entity is picked up.
    if (scene->IsReloading()) {
        mStaticLoaded = true;
        CarryStaticEntity(world ? world->StaticStreamEntity() : -1);
        return;
    }
    std::string path;
    if (Asset* asset = mAsset.GetAsset()) {
        path = asset->fullPath;
        StringUtils::ToForwardSlashes(path);
        // This only warns. The same test below then fails, which leads to the branch that clears
        // the terrain.
        if (!FileSystem::IsFile(FilePath::FromUtf8(path)))
            YQ_LOG_WARN("VoxelData::LoadStatic: voxel data file not found: {}", asset->relativePath);
    } else if (!mAsset.id.IsNil()) {
        YQ_LOG_WARN("VoxelData::LoadStatic: unable to resolve static voxel data asset");
    }
    YQ_LOG_INFO("VoxelData::LoadStatic: {}", path);
    // The scene is told before and after the terrain is replaced, on success and failure alike;
    // the changed flag is reset last, after both calls.
    scene->OnCommonCollectionPreReload();
    if (!path.empty() && FileSystem::IsFile(FilePath::FromUtf8(path)) && world != nullptr &&
        world->LoadStaticVoxelFile(path, params)) {
        mStaticLoaded = true;
    } else {
        mStaticLoaded = false;
        if (world != nullptr)
            world->ClearStaticVoxels();
    }
    // Asked after the load or clear, since either can change which stream entity exists.
    CarryStaticEntity(world ? world->StaticStreamEntity() : -1);
    scene->OnCommonCollectionReload();
    scene->SetCommonCollectionChanged(false);
}

// Setting the value it already has returns early, so content is neither detached nor dropped.
// Switching to static discards the dynamic resource.
void VoxelData::Static(bool value) {
    CheckComponentAlive(*this);
    if (value == mIsStatic)
        return;
    Scene* scene = GetScene();
    if (value) {
        if (scene != nullptr) {
            // Tested before any change, so a refused switch leaves this voxel data dynamic, with
            // its resource and entity intact.
            if (VoxelData* existing = scene->GetStaticVoxelData(); existing != nullptr && existing != this) {
                const Object* o = existing->GetObject();
                throw std::runtime_error("VoxelData::Static: only one static voxel data is allowed per scene. This "
                                         "object already has a static voxel data: " +
                                         (o ? o->GetName() : std::string()));
            }
            // In both directions the detach runs while mIsStatic still has its old value.
            scene->DetachVoxelData(*this);
        } else {
            Detach();
        }
        // The dynamic content goes with the resource: its entity (and what that holds of
        // the world) must not outlive it.
        ReleaseWorldEntity();
        mResource.reset();
        mIsStatic = true;
    } else {
        if (scene != nullptr)
            scene->DetachVoxelData(*this);
        else
            Detach();
        // The terrain stays in the world, but it is no longer this object's.
        CarryStaticEntity(-1);
        mIsStatic = false;
    }
    // Comes last so that activation is refreshed with the new mIsStatic.
    if (scene != nullptr)
        scene->RefreshComponentActivation(GetSelf());
}

// Saves over the linked asset by turning its full path back into a name for SaveAs: a file at
// "Voxels/caves/a.kq" becomes "caves/a.kq". Overwrite is true because the target is the file
// already linked.
std::shared_ptr<Asset> VoxelData::Save() {
    Scene* scene = GetScene();
    if (scene == nullptr || !scene->IsServerScene())
        throw std::runtime_error("VoxelData::Save: Not a server scene");
    Asset* asset = mAsset.GetAsset();
    if (asset == nullptr)
        throw std::runtime_error("VoxelData::Save: no asset linked - pick a target with SaveAs(path) first");
    std::string full = asset->fullPath;
    StringUtils::ToForwardSlashes(full);
    std::string base = scene->GetVoxelsFolder().ToUTF8();
    StringUtils::ToForwardSlashes(base);
    std::string relative;
    if (base.empty() || !StringUtils::MakeRelativePath(full, base, relative) || relative.empty())
        throw std::runtime_error(
            "VoxelData::Save: linked asset is outside the tessary Voxels folder - use SaveAs(path): " + full);
    return SaveAs(relative, true);
}

// A null return means just one thing, that the file already exists, so a script can ask before
// overwriting. Other failures throw with the reason.
std::shared_ptr<Asset> VoxelData::SaveAs(const std::string& path, bool overwrite) {
    Scene* scene = GetScene();
    if (scene == nullptr || !scene->IsServerScene())
        throw std::runtime_error("VoxelData::SaveAs: Not a server scene");
    std::string error;
    std::shared_ptr<Asset> asset;
    if (mIsStatic) {
        asset = scene->SaveStaticVoxelData(path, overwrite, error);
    } else {
        if (!mResource)
            throw std::runtime_error("VoxelData::SaveAs: No resource");
        asset = mResource->SaveAs(path, overwrite, &error);
        // A dynamic object is linked to the file it was saved to, which lets a later Save find its
        // target.
        if (asset && error != "File already exists")
            LinkAsset(asset);
    }
    if (error == "File already exists")
        return nullptr;
    if (!error.empty() || !asset)
        throw std::runtime_error("VoxelData::SaveAs: " + error);
    return asset;
}

// A name that ResolveVoxelsPath refuses answers false like a free one; the reason is dropped, and
// SaveAs reports it when the save is tried.
bool VoxelData::SaveAsFileExists(const std::string& path) {
    Scene* scene = GetScene();
    if (scene == nullptr || !scene->IsServerScene())
        throw std::runtime_error("VoxelData::SaveAsFileExists: Not a server scene");
    std::string error;
    const std::string target = VoxelDataResource::ResolveVoxelsPath(*scene, path, error);
    if (target.empty())
        return false;
    return FileSystem::IsFile(FilePath::FromUtf8(target));
}

} // namespace yq::scene
