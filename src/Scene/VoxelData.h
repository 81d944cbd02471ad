#pragma once
// The voxel data component (type 706, one per object). Its voxel content, modes and
// replication grow here; for now it carries its sync flag and the component records.

#include "Core/Asset/AssetLink.h"
#include "Scene/Component.h"

namespace yq::scene {

class VoxelData final : public Component {
public:
    std::uint16_t GetType() const override { return kVoxelDataTypeId; }
    bool IsOnePerObject() const override { return true; }
    void PushToLua(lua_State* L) override;
    void XFileWrite(XFile& out) const override;
    void XFileRead(XFile& in) override;
    std::size_t GetMemoryUsage() const override { return sizeof(VoxelData); }

    // Voxels of the component's voxel data resource; the component holds no resource
    // until its voxel content lands, so it counts none.
    std::uint64_t GetVoxelCount() const { return 0; }

    // Static voxel content (the scene's terrain) rather than a movable body.
    bool IsStatic() const { return mStatic; }
    void SetStatic(bool v) { mStatic = v; }

    // The voxel data asset the component shows.
    AssetLink& GetAssetLink() { return mAssetLink; }
    void SetAssetLink(AssetLink link) { mAssetLink = std::move(link); }

    bool GetSync() const { return mSync; }
    void SetSync(bool v) { mSync = v; }

    // Binds VoxelData and VoxelDataParams.
    static void LuaReg(lua_State* L);

private:
    bool mSync = false;
    bool mStatic = false;
    AssetLink mAssetLink;
};

class VoxelDataParams {};

} // namespace yq::scene
