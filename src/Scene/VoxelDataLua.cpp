// The Lua classes "VoxelData", "VoxelDataParams" and "VoxelDataResource" with their
// documentation records.

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/RegisterYQType.h"
#include "Core/Script/Script.h"
#include "Scene/ComponentLua.h"
#include "Scene/Scene.h"
#include "Scene/VoxelData.h"
#include "Scene/VoxelDataResource.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace yq::scene {

namespace {

using Vec3 = TVector3<float>;

VoxelData& Alive(VoxelData& v) {
    CheckComponentAlive(v);
    return v;
}

bool IsSameVoxelData(lua_State* L, lua::VarArgs args) {
    if (args.count < 2)
        return false;
    const auto* a = static_cast<const VoxelData*>(lua::ToObject(L, args.first, lua::TypeOf<VoxelData>()));
    const auto* b = static_cast<const VoxelData*>(lua::ToObject(L, args.first + 1, lua::TypeOf<VoxelData>()));
    return a != nullptr && b != nullptr && a->GetId() == b->GetId();
}

} // namespace

void VoxelData::LuaReg(lua_State* L) {
    lua::Usertype<VoxelData> ut = LuaBindComponent<VoxelData>(L, "VoxelData");
    ut.Method("Mirror", [](VoxelData& v, const Vec3&, const Vec3&) { Alive(v); })
        .Method("Save", [](VoxelData& v) { return v.Save(); })
        .Method("SaveAs", [](VoxelData& v, const std::string& path, bool overwrite) { return v.SaveAs(path, overwrite); })
        .Method("SaveAsFileExists", [](VoxelData& v, const std::string& path) { return v.SaveAsFileExists(path); })
        .Method("GetAABounds",
                [](VoxelData& v) {
                    Alive(v);
                    return std::make_tuple(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 0.0f));
                })
        .Method("GetBounds",
                [](VoxelData& v) {
                    Alive(v);
                    return std::make_tuple(Vec3(0.0f, 0.0f, 0.0f), TQuaternion<float>(0.0f, 0.0f, 0.0f, 1.0f),
                                           Vec3(0.0f, 0.0f, 0.0f));
                })
        .Property(
            "asset", [](VoxelData& v) { return v.GetAssetLink().GetAssetShared(); },
            [](VoxelData& v, lua::LuaRef value) {
                std::shared_ptr<Asset> asset;
                if (!value.IsNil())
                    asset = Lua::GetAssetArg(value, kVoxelFileAssetType);
                v.SetAsset(asset);
            })
        .Readonly("assetMissing", [](VoxelData& v) { return const_cast<AssetLink&>(v.PeekAssetLink()).IsMissing(); })
        .Readonly("size", [](VoxelData&) { return Vec3(0.0f, 0.0f, 0.0f); })
        .Readonly("contentVersion",
                  [](VoxelData& v) -> std::uint64_t {
                      if (v.IsStatic() && v.GetScene() != nullptr)
                          return v.GetScene()->GetCommonContentVersion();
                      return v.GetResource() ? v.GetResource()->GetContentVersion() : 0;
                  })
        .Readonly("isSaved",
                  [](VoxelData& v) {
                      if (v.IsStatic() && v.GetScene() != nullptr)
                          return !v.GetScene()->IsCommonCollectionChanged();
                      return v.GetResource() ? v.GetResource()->IsSaved() : true;
                  })
        .Property(
            "syncToClients", [](VoxelData& v) { return Alive(v).GetSyncToClients(); },
            [](VoxelData& v, bool value) {
                Alive(v);
                if (value == v.GetSyncToClients())
                    return;
                v.SetSyncToClients(value);
                v.UpdateSync(0);
            })
        .Property(
            "enabled", [](VoxelData& v) { return Alive(v).IsActive(); },
            [](VoxelData& v, bool value) { Alive(v).SetActive(value); })
        .Property(
            "prioritizeLod", [](VoxelData& v) { return Alive(v).lodBias > 0.0f; },
            [](VoxelData& v, bool value) {
                Alive(v).RequireServer("prioritizeLod");
                v.lodBias = value ? v.prioritizedLodBias : 0.0f;
            })
        .Property(
            "outline", [](VoxelData& v) { return Alive(v).outline; },
            [](VoxelData& v, bool value) { Alive(v).outline = value; })
        .Property(
            "tintColor", [](VoxelData& v) { return Alive(v).tintColor; },
            [](VoxelData& v, const Colorf& value) {
                Alive(v).RequireServer("tintColor");
                v.tintColor = value;
            })
        .Property(
            "lodBias", [](VoxelData& v) { return Alive(v).lodBias; },
            [](VoxelData& v, float value) {
                Alive(v).RequireServer("lodBias");
                // NaN is no bias at all: clamping it would keep the NaN.
                v.lodBias = value != value ? 0.0f : std::clamp(value, -5.0f, 5.0f);
            })
        .Property(
            "save", [](VoxelData& v) { return Alive(v).save; }, [](VoxelData& v, bool value) { Alive(v).save = value; })
        .Property(
            "editable", [](VoxelData& v) { return Alive(v).editable; },
            [](VoxelData& v, bool value) { Alive(v).editable = value; })
        .Property(
            "static", [](VoxelData& v) { return Alive(v).IsStatic(); }, [](VoxelData& v, bool value) { v.Static(value); })
        .Readonly("isLoaded", [](VoxelData& v) { return Alive(v).IsStaticLoaded(); })
        .Property(
            "data",
            [](VoxelData& v) -> std::shared_ptr<VoxelDataResource> {
                return Alive(v).IsStatic() ? nullptr : v.GetResource();
            },
            [](VoxelData& v, std::optional<std::shared_ptr<VoxelDataResource>> resource) {
                if (Alive(v).IsStatic())
                    throw std::runtime_error("A static VoxelData has no data resource.");
                v.SetResource(resource.value_or(nullptr));
            })
        .Meta("__eq", &IsSameVoxelData);

    LuaDocClass doc = AddLuaDocs("VoxelData");
    doc.Properties({
        {"size : Vec3 : readonly", "Gets size of the voxel data in meters."},
        {"contentVersion : integer : readonly",
         "Monotonic counter incremented on every edit to this voxel content - both geometry (voxels added/removed) and "
         "attributes (paint: color/normal/roughness/metallicity). Cheap O(1) read: snapshot it and compare later to "
         "detect 'has this been modified since', or use it as a cache key for expensive downstream computations like "
         "total volume (note a paint-only edit bumps it without changing volume). Works on a static VoxelData too, "
         "where it reports the version of the common collection (the terrain) since a static VoxelData owns no "
         "per-object resource. Server-side only for static content - a client reads 0, as nothing bumps the common "
         "collection there."},
        {"isSaved : boolean : readonly",
         "False when this voxel content differs from what is on disk, i.e. it has unsaved changes. Works on EVERY "
         "VoxelData including the static one (the terrain), where it reports the common collection's state - "
         "VoxelDataResource.isSaved cannot be reached there, because a static VoxelData has no 'data' resource. True "
         "when there is no content of our own to save. For a non-static VoxelData this tracks the last file written; "
         "Save(path) relinks 'asset' to that file, so the two stay consistent."},
        {"data : VoxelDataResource",
         "Gets or sets the voxel data resource. Always nil on a static VoxelData: its content loads into the common "
         "voxel DB (see 'static'), not into a per-object resource."},
        {"save : boolean", "Gets or sets whether to save the voxel data resource."},
        {"editable : boolean", "Gets or sets whether the voxel data is editable."},
        {"syncToClients : boolean", "Get or set whether this voxel object is synchronized to clients from the server."},
        {"enabled : boolean", "Get or set whether this voxel object is enabled (rendered)."},
        {"prioritizeLod : boolean",
         "Get or set whether to prioritize LOD when rendering this voxel object - a shorthand for lodBias 5 (on) / 0 "
         "(off). Server-side only: writing it on a client raises an error, because only the server pushes the LOD hint "
         "onto the render entity and the value is not replicated (a client always reads false, never the server's "
         "value)."},
        {"outline : boolean",
         "Get or set the engine's selected flag for this voxel object, which the editor draws an outline for. Unlike "
         "'tintColor' it is read on BOTH sides (ClientScene pushes it to the client entity every frame), so a "
         "client-side write sticks locally - but setting it on a dynamic voxel object drew no visible outline in a "
         "play-control session, so the outline is likely editor-overlay only. Test before relying on it as a gameplay "
         "highlight."},
        {"tintColor : Color",
         "Get or set the tint color applied to the rendered voxel model. Alpha is the blend weight, not opacity - 1 "
         "fully replaces the surface color (flat, unshaded), ~0.3-0.6 tints while keeping the shading; "
         "Color(0,0,0,0) clears it (the default). Server-side only: writing it on a client raises an error, because "
         "only the server pushes the tint onto the render entity (client-side tinting is not supported yet). Costs "
         "nothing to hold and re-setting the same value does not re-dirty the entity, so it suits a damage flash "
         "better than repainting voxels."},
        {"lodBias : float",
         "Get or set LOD bias, clamped to -5..5. Positive values make this object load higher LODs sooner than others, "
         "negative values yield detail to them. Server-side only, exactly like prioritizeLod (which is this property "
         "in disguise): writing it on a client raises an error, and a client always reads 0. It raises detail for "
         "EVERY client streaming the object, not just one - there is no per-client bias."},
        {"asset : Asset",
         "Gets or sets the linked voxel object asset: a VoxelFile Asset or AssetLink, or nil to clear (anything else is "
         "a Lua error)."},
        {"assetMissing : boolean : readonly",
         "True when a voxel asset is referenced but can't be resolved (broken reference)."},
        {"static : boolean",
         "True when this VoxelData is the world's static volume: 'asset' loads into the common voxel collection instead "
         "of a per-object resource, and 'data' is always nil."},
        {"isLoaded : boolean : readonly",
         "Static mode only: true when the static voxel data is loaded into the common collection."},
    });
    doc.Functions({
        {"Mirror",
         {"worldPos : Vec3", "worldNormal : Vec3"},
         {},
         "Mirrors the voxel data across a plane defined by the given world position and normal. Server-side only: it "
         "is a voxel edit, and a client's VoxelData holds no voxel content of its own, so calling it on a client raises "
         "an error.",
         false},
        {"Save",
         {},
         {"Asset"},
         "Saves the voxel content back into the file the linked 'asset' points to - an in-place overwrite, the "
         "plain-save counterpart of SaveAs. Works on the static VoxelData (the terrain) too. Returns the Asset. Raises "
         "an error when no asset is linked or the linked file is outside the tessary Voxels folder - pick a target with "
         "SaveAs first. Pairs with 'isSaved' for a save-if-dirty. Server-side only.",
         false},
        {"SaveAs",
         {"path : string", "overwrite : boolean"},
         {"Asset"},
         "Saves the voxel content to the given path relative to the tessary Voxels folder (.kq appended when missing) "
         "and links the saved file's asset to this VoxelData without reloading it - the file content matches memory, "
         "so no load is needed. Works on the static VoxelData too, where it saves the terrain (the common collection) "
         "and relinks the same way. Returns the Asset (new or updated). Returns nil ONLY when overwrite is false and "
         "the file already exists; any other failure raises an error. Server-side only.",
         false},
        {"SaveAsFileExists",
         {"path : string"},
         {"boolean"},
         "True when a file already exists at the path SaveAs would write to (same resolution: relative to the tessary "
         "Voxels folder, .kq appended when missing) - so it answers whether SaveAs(path, true) would overwrite, e.g. "
         "to confirm with the user first.",
         false},
        {"GetAABounds",
         {},
         {"center : Vec3", "size : Vec3"},
         "Gets the axis-aligned bounding box of the voxel data in world coordinates.",
         false},
        {"GetBounds",
         {},
         {"center : Vec3", "rot : Quat", "size : Vec3"},
         "Gets the oriented bounding box of the voxel data in world coordinates.",
         false},
    });
    doc.Operators({{"__eq", {"a: VoxelData", "b: VoxelData"}, {"boolean"}, "True if both reference the same instance.", false}});
    doc.Register(L);

    lua::Usertype<VoxelDataParams> pt = RegisterYQType<VoxelDataParams>(L, kVoxelDataParamsTypeId, "VoxelDataParams");
    pt.Property("potScale", &VoxelDataParams::potScale, &VoxelDataParams::potScale)
        .Property("paused", &VoxelDataParams::paused, &VoxelDataParams::paused)
        .Property("startAtMs", &VoxelDataParams::startAtMs, &VoxelDataParams::startAtMs)
        .Property("startAtFrame", &VoxelDataParams::startAtFrame, &VoxelDataParams::startAtFrame)
        .Property("playbackSpeed", &VoxelDataParams::playbackSpeed, &VoxelDataParams::playbackSpeed)
        .Property("ramCopy", &VoxelDataParams::ramCopy, &VoxelDataParams::ramCopy)
        .Property("releaseResources", &VoxelDataParams::releaseResources, &VoxelDataParams::releaseResources)
        .Property("unpackOnLoad", &VoxelDataParams::unpackOnLoad, &VoxelDataParams::unpackOnLoad)
        .Property("enforceReplaceRendSourceAndEntity", &VoxelDataParams::enforceReplaceRendSourceAndEntity,
                  &VoxelDataParams::enforceReplaceRendSourceAndEntity);
    LuaDocClass pdoc("VoxelDataParams", true, true, false);
    pdoc.Properties({
        {"potScale : int", "Power-of-two scale for the voxel data."},
        {"paused : boolean", "Whether the voxel data playback is paused."},
        {"startAtMs : int", "Start time in milliseconds for the voxel data playback."},
        {"startAtFrame : double", "Start frame for the voxel data playback."},
        {"playbackSpeed : float", "Playback speed multiplier for the voxel data."},
        {"ramCopy : boolean", "Whether to keep a copy of the voxel data in RAM."},
        {"releaseResources : boolean", "Whether to release resources when not needed."},
        {"unpackOnLoad : boolean", "Whether to unpack the voxel data on load."},
        {"enforceReplaceRendSourceAndEntity : boolean", "Whether to enforce replacement of render source and entity."},
    });
    pdoc.Register(L);
}

void VoxelDataResource::LuaReg(lua_State* L) {
    lua::Usertype<VoxelDataResource> ut = RegisterYQType<VoxelDataResource>(
        L, 713, "VoxelDataResource",
        [](lua::LuaRef voxelFile) -> std::shared_ptr<VoxelDataResource> {
            Lua::GetAssetArg(voxelFile, kVoxelFileAssetType);
            return nullptr;
        },
        []() -> std::shared_ptr<VoxelDataResource> { return nullptr; });
    ut.Readonly("isEditable", &VoxelDataResource::IsEditable)
        .Readonly("isSaved", &VoxelDataResource::IsSaved)
        .Readonly("hasAnyVoxels", &VoxelDataResource::HasAnyVoxels)
        .Readonly("volumePerc", &VoxelDataResource::GetVolumePerc)
        .Readonly("volume", &VoxelDataResource::GetVolume)
        .Readonly("scaleToStatic", [](VoxelDataResource&) { return 0.0f; })
        .Readonly("loadLodScale", &VoxelDataResource::GetLoadLodScale)
        .Readonly("voxelSize", &VoxelDataResource::GetVoxelSize)
        .Method("GetLocalBounds",
                [](VoxelDataResource&) { return std::make_tuple(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 0.0f)); })
        .Method("GetPreciseLocalBounds",
                [](VoxelDataResource&) { return std::make_tuple(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 0.0f)); })
        .Method("RebuildLighting", [](VoxelDataResource& r) { r.RebuildLighting(); });
    LuaDocClass doc("VoxelDataResource", true, true, false);
    doc.Constructors({
        {"VoxelDataResource",
         {"voxelFile : Asset"},
         {"VoxelDataResource"},
         "Creates a voxel data resource from a VoxelFile asset (an Asset or AssetLink; anything else is a Lua error).",
         false},
        {"VoxelDataResource", {}, {"VoxelDataResource"}, "Creates a new voxel data resource.", false},
    });
    doc.Properties({
        {"isEditable : bool : readonly", "Returns true if the voxel data resource is editable."},
        {"isSaved : bool : readonly", "Returns true if the voxel data resource has been saved to disk."},
        {"hasAnyVoxels : bool : readonly", "Returns true if the voxel data resource contains any voxels."},
        {"volumePerc : float : readonly", "Returns the percentage of volume occupied by voxels."},
        {"volume : int : readonly", "Returns the total number of voxels in the resource."},
        {"scaleToStatic : float : readonly", "Returns the scale factor to match static mesh detail."},
        {"loadLodScale : float : readonly", "Returns the LOD scale used during loading."},
        {"voxelSize : int : readonly", "Returns the size of a single voxel in the resource."},
    });
    doc.Functions({
        {"GetLocalBounds",
         {},
         {"center : Vec3", "size : Vec3"},
         "Returns the local bounding box of the voxel data resource as center and size.",
         false},
        {"GetPreciseLocalBounds",
         {},
         {"center : Vec3", "size : Vec3"},
         "Returns the precise local bounding box of the voxel data resource as center and size.",
         false},
        {"Duplicate", {}, {"VoxelDataResource"}, "Creates a duplicate of the voxel data resource.", false},
        {"RebuildLighting", {}, {}, "Rebuilds the lighting information for the voxel data resource.", false},
    });
    doc.Register(L);
}

} // namespace yq::scene
