#pragma once
// VoxelDataResource: the voxel content of one dynamic voxel object. The voxels live in
// the world scene's atlas collection; the resource records which atlas object holds
// them, its finest level, its pivot, and statistics (voxel count, bounds) computed from
// the atlas collection on demand and cached until invalidated.
//
// Saving writes the object to a voxel scene file of its own (".kq"): `Save` at a given
// path, `SaveAs` under the tessary's "Voxels/" folder with the name checked first (no
// absolute, drive or network path, no ".." component, and the resolved target inside
// that folder), registering the written file as an asset.
//
// Always held by a shared reference (type 713, no stored form of its own).

#include "Scene/VoxelWorld.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct lua_State;

namespace yq {
class Asset;
}

namespace yq::scene {

class Scene;

class VoxelDataResource {
public:
    VoxelDataResource() = default;
    VoxelDataResource(const VoxelDataResource&) = delete;
    VoxelDataResource& operator=(const VoxelDataResource&) = delete;

    // Recomputes the voxel count and both boxes unless they are up to date.
    void UpdateStats();
    std::uint64_t GetVoxelCount();
    // Writes the object as a voxel scene file; true when written.
    bool Save(const std::string& path, bool quick);
    // Saves under the tessary's "Voxels/" folder and registers the file as an asset;
    // empty on failure, with the reason in `error` when given.
    std::shared_ptr<Asset> SaveAs(const std::string& name, bool overwrite, std::string* error);
    // Tessary folder + "Voxels/" + name, ".kq" appended unless the extension is
    // exactly "kq".
    static std::string MakeFilePath(const Scene& scene, const std::string& name);
    // Why a script-given name may not be used as a path under the Voxels folder; empty
    // when it may. The lexical checks only (see `ResolveVoxelsPath`).
    static std::string CheckVoxelsName(const std::string& name);
    // The file path for a script-given name, or empty with the reason in `error` when
    // the name is refused or its resolved target (links followed) leaves the folder.
    static std::string ResolveVoxelsPath(const Scene& scene, const std::string& name, std::string& error);

    static void LuaReg(lua_State* L);

    // Lua views.
    bool IsEditable() const { return !mNotEditable; }
    bool IsSaved() const { return mSaved; }
    bool HasAnyVoxels() { return GetVoxelCount() != 0; }
    double GetVolumePerc();
    double GetVolume();
    float GetLoadLodScale() const;
    float GetVoxelSize() const;
    void RebuildLighting() { mRebuildLighting = true; }

    // Set by the owner of the content.
    void SetScene(Scene* scene) { mScene = scene; }
    Scene* GetScene() const { return mScene; }
    void SetAtlasElement(std::int32_t index) { mAtlasElement = index; }
    std::int32_t GetAtlasElement() const { return mAtlasElement; }
    void SetNotEditable(bool v) { mNotEditable = v; }
    void SetTerminalLod(std::int32_t lod) { mTerminalLod = lod; }
    std::int32_t GetTerminalLod() const { return mTerminalLod; }
    void SetCentre(std::int32_t x, std::int32_t y, std::int32_t z) { mCentre[0] = x, mCentre[1] = y, mCentre[2] = z; }
    void SetLodLevel(std::int32_t l) { mLodLevel = l; }
    // Marks a changed region: the next statistics update recounts.
    void MarkChanged(const VoxelBox& region) {
        mDirtyBox.Merge(region);
        mStatsValid = false;
    }
    const VoxelBox& GetContentBounds() const { return mContentBounds; }
    const VoxelBox& GetCentredBounds() const { return mCentredBounds; }
    bool AreStatsValid() const { return mStatsValid; }
    std::uint64_t GetContentVersion() const { return mContentVersion; }
    bool GetRebuildLighting() const { return mRebuildLighting; }
    // The copy region of a save: the content bounds grown by 1024 on every side, or the
    // cube 0..8191 when they are empty.
    VoxelBox CopyBox() const;
    // The resource's own bytes: its voxels live in the atlas collection, which counts
    // them itself.
    std::size_t GetMemoryUsage() const { return sizeof(VoxelDataResource); }

private:
    VoxelWorld* World() const;

    VoxelBox mContentBounds;
    VoxelBox mCentredBounds;
    std::int32_t mAtlasElement = -1;
    bool mNotEditable = false;
    bool mSaved = false;
    std::int32_t mTerminalLod = 0;
    Scene* mScene = nullptr;
    bool mStatsValid = false;
    VoxelBox mDirtyBox;
    std::uint64_t mVoxelCount = 0;
    std::uint64_t mContentVersion = 0;
    std::uint64_t mTotalVolume = 0;
    bool mRebuildLighting = false;
    std::int32_t mCentre[3] = {0, 0, 0};
    std::int32_t mLodLevel = 0;
};

} // namespace yq::scene
