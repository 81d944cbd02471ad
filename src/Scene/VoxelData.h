#pragma once
// The voxel data component (type 706, one per object). Dynamic (the default): the object
// owns its voxel content through a VoxelDataResource and links the VoxelFile asset the
// content belongs to. Static: the component is the scene's terrain; its linked asset is
// loaded into the world's common collection and it holds no resource. At most one
// component per scene is static (the first in the scene's walk).
//
// Stored forms: the tree form ("Data", "Save", "Params", "Editable", "Outline", "Sync",
// "LodBias", "Static") and the binary record (tag 706, version 4; versions 1 to 4
// read), plus the readers of the older "StaticVoxelData" (707) and "VoxelRenderer"
// (708) records the object loader meets.
//
// Lua: the classes "VoxelData" and "VoxelDataParams" (VoxelDataLua.cpp).

#include "Core/Asset/AssetLink.h"
#include "Core/Script/Math/Color.h"
#include "Scene/Component.h"

#include <memory>
#include <string>

namespace yq::scene {

class VoxelDataResource;

inline constexpr std::uint16_t kVoxelDataParamsTypeId = 712;
inline constexpr std::uint16_t kVoxelFileAssetType = 151;

// Volume-video playback parameters (type 712).
struct VoxelDataParams {
    std::int32_t potScale = 0;
    bool paused = false;
    std::int64_t startAtMs = 0;
    double startAtFrame = 0.0;
    float playbackSpeed = 1.0f;
    bool ramCopy = false;
    bool releaseResources = true;
    bool unpackOnLoad = false;
    bool enforceReplaceRendSourceAndEntity = false;

    // u16 712, u16 1, the fields packed (33 bytes after the header).
    void XFileWrite(XFile& out) const;
    void XFileRead(XFile& in);
    void XSer(XNode& node);
    friend bool operator==(const VoxelDataParams&, const VoxelDataParams&) = default;
};

// What an older "VoxelRenderer" record carried, applied to the object's VoxelData after
// all of its components are read.
struct VoxelRendererSettings {
    bool outline = false;
    bool sync = true;
    float lodBias = 0.0f;
};

class VoxelData final : public Component {
public:
    static constexpr float kPrioritizedLodBias = 5.0f;

    VoxelData();
    ~VoxelData() override;

    std::uint16_t GetType() const override { return kVoxelDataTypeId; }
    bool IsOnePerObject() const override { return true; }
    void PushToLua(lua_State* L) override;
    void ReleaseRefs() override;
    // The scene's attach step: a static component loads the terrain unless loaded, a
    // dynamic one gets a resource and is announced to clients.
    bool Attach() override;
    void CollectAssetRefs(AssetLinkSet& links) const override;
    void XSer(XNode& node) override;
    void XFileWrite(XFile& out) const override;
    void XFileRead(XFile& in) override;
    std::size_t GetMemoryUsage() const override { return sizeof(VoxelData); }

    // ---- older records ----------------------------------------------------------------
    // Binary "StaticVoxelData" (707): header (any tag and version), base record, a
    // discarded file text; the component becomes static with no asset.
    void ReadLegacyStaticRecord(XFile& in);
    // Tree "StaticVoxelData": base form, then "File" (never resolved; warned about).
    void XSerLegacyStatic(XNode& node);
    // Binary "VoxelRenderer" (708): header (any), base record (discarded), outline,
    // sync, LOD bias.
    static VoxelRendererSettings ReadLegacyRendererRecord(XFile& in);
    static VoxelRendererSettings ReadLegacyRendererNode(XNode& node);
    void ApplyRendererSettings(const VoxelRendererSettings& s);

    // ---- content ----------------------------------------------------------------------
    std::uint64_t GetVoxelCount() const;
    const std::shared_ptr<VoxelDataResource>& GetResource() const { return mResource; }
    // A new, empty resource; in a server scene a linked voxel file is loaded into it as
    // an atlas object of the world scene, whose entity the object then carries.
    void CreateResource();
    // The world-scene entity the last load bound, -1 when none.
    std::int32_t GetWorldEntity() const { return mWorldEntity; }
    // Takes another resource (none: nil); a static VoxelData holds none.
    void SetResource(std::shared_ptr<VoxelDataResource> resource);
    // Relinks and then reloads (static) or renews the resource (dynamic); nothing when
    // the asset is the one the link resolves to.
    void SetAsset(const std::shared_ptr<Asset>& asset);
    // Relinks without loading.
    void LinkAsset(const std::shared_ptr<Asset>& asset);
    AssetLink& GetAssetLink();
    const AssetLink& PeekAssetLink() const { return mAsset; }
    void SetAssetLink(AssetLink link) { mAsset = std::move(link); }

    // ---- static mode and saving (VoxelDataStatic.cpp) -----------------------------------
    bool IsStatic() const { return mIsStatic; }
    bool IsStaticLoaded() const { return mStaticLoaded; }
    // Whether the component holds voxel content: a static one its loaded terrain, a
    // dynamic one its resource.
    bool IsContentLoaded() const { return mIsStatic ? mStaticLoaded : mResource != nullptr; }
    // Sets the mode alone, as a record read does (no detach, load or resource change).
    void SetStatic(bool v) { mIsStatic = v; }
    void LoadStatic();
    // The Lua "static" setter.
    void Static(bool value);
    std::shared_ptr<Asset> Save();
    std::shared_ptr<Asset> SaveAs(const std::string& path, bool overwrite);
    bool SaveAsFileExists(const std::string& path);

    // ---- flags ------------------------------------------------------------------------
    bool GetSyncToClients() const { return mSyncToClients; }
    void SetSyncToClients(bool v) { mSyncToClients = v; }
    // Older name of the sync flag, kept for the scene's callers.
    bool GetSync() const { return mSyncToClients; }
    void SetSync(bool v) { mSyncToClients = v; }
    void UpdateSync(std::int64_t clientId);
    // Throws "VoxelData.<name>: not available on the client - ..." off a server scene.
    void RequireServer(const char* property) const;

    VoxelDataParams params;
    bool save = true;
    bool editable = true;
    bool outline = false;
    Colorf tintColor{0.0f, 0.0f, 0.0f, 0.0f};
    float lodBias = 0.0f;
    float prioritizedLodBias = kPrioritizedLodBias;

    // Binds VoxelData and VoxelDataParams.
    static void LuaReg(lua_State* L);

    // Gives the object `entity`; once the component was announced to clients, a change
    // also goes to every client, which otherwise keeps the id of the announcement.
    void SetObjectEntity(std::int32_t entity);

private:
    friend struct VoxelDataTestAccess;
    std::shared_ptr<VoxelDataResource> mResource;
    AssetLink mAsset;
    bool mIsStatic = false;
    bool mStaticLoaded = false;
    bool mSyncToClients = true;
    std::int32_t mWorldEntity = -1;
    // The world's static stream entity the object carries while this is the scene's
    // static component (the world owns it), -1 when none.
    std::int32_t mStaticEntity = -1;
    // Clients were told of the component (and not told since that it went).
    bool mAnnounced = false;

    void LoadDynamicContent();
    void ReleaseWorldEntity();
    // Takes or gives up the static stream entity as the object's.
    void CarryStaticEntity(std::int32_t entity);
};

} // namespace yq::scene
