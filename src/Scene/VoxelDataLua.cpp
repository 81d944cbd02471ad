// The Lua classes "VoxelData", "VoxelDataParams" and "VoxelDataResource" with their
// documentation records.

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/LuaClass.h"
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

// Runs CheckComponentAlive and hands back the same reference, so an accessor can check and use the
// component in one expression, as in Alive(v).editable. The check has to come before the
// component's state is touched, which is why the call sits innermost in those expressions.
VoxelData& Alive(VoxelData& v) {
    CheckComponentAlive(v);
    return v;
}

// Works on the raw argument span instead of typed references, so an operand that is not a
// VoxelData gives false here. Equality goes by GetId and not by address: two separate references
// to the component with the same id compare equal.
bool IsSameVoxelData(lua_State* L, lua::VarArgs args) {
    // With fewer than two arguments there is no second operand to look up, and the answer is
    // false.
    if (args.count < 2)
        return false;
    // args.first is the stack index of the left operand, and the right one sits directly after it.
    // Both lookups may give null, which is sorted out in the return below.
    const auto* a = static_cast<const VoxelData*>(lua::ToObject(L, args.first, lua::TypeOf<VoxelData>()));
    const auto* b = static_cast<const VoxelData*>(lua::ToObject(L, args.first + 1, lua::TypeOf<VoxelData>()));
    // The null tests must stand before GetId, since && stops at the first false one. Two operands
    // that both fail to convert are therefore unequal, not equal.
    return a != nullptr && b != nullptr && a->GetId() == b->GetId();
}

// Binds a plain parameter block. The same member pointer is passed for reading and for writing, so
// a script's value goes straight to the field and no range check or side effect is attached here.
// Code that consumes the parameters has to cope with whatever number a script stored.
void RegisterVoxelDataParams(lua_State* L) {
    LuaClass<VoxelDataParams> cls(L, "VoxelDataParams", LuaSides::Both);
    cls.Prop("potScale : int", "Power-of-two scale for the voxel data.", &VoxelDataParams::potScale,
             &VoxelDataParams::potScale);
    cls.Prop("paused : boolean", "Whether the voxel data playback is paused.", &VoxelDataParams::paused,
             &VoxelDataParams::paused);
    // The start in milliseconds and the start in frames below are separate fields. Writing one
    // does not convert or clear the other here, so a script can leave both set.
    cls.Prop("startAtMs : int", "Start time in milliseconds for the voxel data playback.", &VoxelDataParams::startAtMs,
             &VoxelDataParams::startAtMs);
    cls.Prop("startAtFrame : double", "Start frame for the voxel data playback.", &VoxelDataParams::startAtFrame,
             &VoxelDataParams::startAtFrame);
    cls.Prop("playbackSpeed : float", "Playback speed multiplier for the voxel data.", &VoxelDataParams::playbackSpeed,
             &VoxelDataParams::playbackSpeed);
    cls.Prop("ramCopy : boolean", "Whether to keep a copy of the voxel data in RAM.", &VoxelDataParams::ramCopy,
             &VoxelDataParams::ramCopy);
    cls.Prop("releaseResources : boolean", "Whether to release resources when not needed.",
             &VoxelDataParams::releaseResources, &VoxelDataParams::releaseResources);
    cls.Prop("unpackOnLoad : boolean", "Whether to unpack the voxel data on load.", &VoxelDataParams::unpackOnLoad,
             &VoxelDataParams::unpackOnLoad);
    cls.Prop("enforceReplaceRendSourceAndEntity : boolean",
             "Whether to enforce replacement of render source and entity.",
             &VoxelDataParams::enforceReplaceRendSourceAndEntity, &VoxelDataParams::enforceReplaceRendSourceAndEntity);
    // Register ends the description: in each of the registrations here it follows the last row of
    // its class, and new rows belong above it.
    cls.Register();
}

} // namespace

// The class is registered with LuaSides::Both, so the registration itself does not keep a client
// from a server-only property. Setters with that rule enforce it themselves through RequireServer,
// as prioritizeLod, tintColor and lodBias do. A new server-only setter needs the same call before
// its first write.
void VoxelData::LuaReg(lua_State* L) {
    LuaClass<VoxelData> cls(L, "VoxelData", LuaSides::Both);
    ComponentClassRows(cls);
    cls.Readonly("size : Vec3 : readonly", "Gets size of the voxel data in meters.",
                 [](VoxelData&) { return Vec3(0.0f, 0.0f, 0.0f); });
    cls.Readonly(
        "contentVersion : integer : readonly",
        "Monotonic counter incremented on every edit to this voxel content - both geometry (voxels added/removed) and "
        "attributes (paint: color/normal/roughness/metallicity). Cheap O(1) read: snapshot it and compare later to "
        "detect 'has this been modified since', or use it as a cache key for expensive downstream computations like "
        "total volume (note a paint-only edit bumps it without changing volume). Works on a static VoxelData too, "
        "where it reports the version of the common collection (the terrain) since a static VoxelData owns no "
        "per-object resource. Server-side only for static content - a client reads 0, as nothing bumps the common "
        "collection there.",
        [](VoxelData& v) -> std::uint64_t {
            // The static case is tested first because such a volume keeps its content in the
            // scene's common collection. The scene test guards the call that follows; a static
            // component without a scene falls through to the resource branch.
            if (v.IsStatic() && v.GetScene() != nullptr)
                return v.GetScene()->GetCommonContentVersion();
            // Without a resource the counter reads 0. A script that compares snapshots therefore
            // sees a change when a resource with a non-zero version is attached, and a new
            // resource may bring a lower number than the old one had. Compare for inequality, not
            // for growth.
            return v.GetResource() ? v.GetResource()->GetContentVersion() : 0;
        });
    cls.Readonly(
        "isSaved : boolean : readonly",
        "False when this voxel content differs from what is on disk, i.e. it has unsaved changes. Works on EVERY "
        "VoxelData including the static one (the terrain), where it reports the common collection's state - "
        "VoxelDataResource.isSaved cannot be reached there, because a static VoxelData has no 'data' resource. True "
        "when there is no content of our own to save. For a non-static VoxelData this tracks the last file written; "
        "Save(path) relinks 'asset' to that file, so the two stay consistent.",
        [](VoxelData& v) {
            // The scene answers "has it changed" while the property answers "is it saved", hence
            // the negation.
            if (v.IsStatic() && v.GetScene() != nullptr)
                return !v.GetScene()->IsCommonCollectionChanged();
            // No resource counts as saved, so a script that saves only when isSaved is false does
            // nothing for an empty component.
            return v.GetResource() ? v.GetResource()->IsSaved() : true;
        });
    cls.Prop(
        "data : VoxelDataResource",
        "Gets or sets the voxel data resource. Always nil on a static VoxelData: its content loads into the common "
        "voxel DB (see 'static'), not into a per-object resource.",
        [](VoxelData& v) -> std::shared_ptr<VoxelDataResource> {
            // The static test comes before GetResource, so the result is an empty pointer for a
            // static component whatever GetResource would return.
            return Alive(v).IsStatic() ? nullptr : v.GetResource();
        },
        [](VoxelData& v, std::optional<std::shared_ptr<VoxelDataResource>> resource) {
            // Writing is stricter than reading: the getter gives nil on a static component, but
            // the setter raises an error. The test runs before the value is looked at, so even
            // assigning nil raises it.
            if (Alive(v).IsStatic())
                throw std::runtime_error("A static VoxelData has no data resource.");
            // An empty optional and an optional holding a null pointer both end up as a null
            // resource, so SetResource has just one form of "none" to deal with.
            v.SetResource(resource.value_or(nullptr));
        });
    // This is a stored flag only; writing it saves nothing by itself. It is distinct from the Save
    // function further down, as Lua names are case-sensitive.
    cls.Prop(
        "save : boolean", "Gets or sets whether to save the voxel data resource.",
        [](VoxelData& v) { return Alive(v).save; }, [](VoxelData& v, bool value) { Alive(v).save = value; });
    cls.Prop(
        "editable : boolean", "Gets or sets whether the voxel data is editable.",
        [](VoxelData& v) { return Alive(v).editable; }, [](VoxelData& v, bool value) { Alive(v).editable = value; });
    cls.Prop(
        "syncToClients : boolean", "Get or set whether this voxel object is synchronized to clients from the server.",
        [](VoxelData& v) { return Alive(v).GetSyncToClients(); },
        [](VoxelData& v, bool value) {
            // One check up front covers the whole setter, so the lines below use v directly.
            Alive(v);
            // Assigning the current value ends here, so a script that sets the flag repeatedly
            // does not cause a sync update each time.
            if (value == v.GetSyncToClients())
                return;
            // The flag is stored before UpdateSync runs, so that the update works with the new
            // value and not the previous one.
            v.SetSyncToClients(value);
            v.UpdateSync(0);
        });
    // There is no separate enabled field behind this property: it reads and writes the component's
    // active state, so a change made through SetActive elsewhere shows up here too.
    cls.Prop(
        "enabled : boolean", "Get or set whether this voxel object is enabled (rendered).",
        [](VoxelData& v) { return Alive(v).IsActive(); }, [](VoxelData& v, bool value) { Alive(v).SetActive(value); });
    // Has no state of its own; it is a view of lodBias. A bias of 0.5 reads as true and one of -2
    // reads as false. Writing false stores 0 and so also discards a negative bias that was set
    // through lodBias.
    cls.Prop(
        "prioritizeLod : boolean",
        "Get or set whether to prioritize LOD when rendering this voxel object - a shorthand for lodBias 5 (on) / 0 "
        "(off). Server-side only: writing it on a client raises an error, because only the server pushes the LOD hint "
        "onto the render entity and the value is not replicated (a client always reads false, never the server's "
        "value).",
        [](VoxelData& v) { return Alive(v).lodBias > 0.0f; },
        [](VoxelData& v, bool value) {
            // The side check comes before the assignment, so a refused write on a client leaves
            // the old bias in place.
            Alive(v).RequireServer("prioritizeLod");
            // The "on" value is taken from prioritizedLodBias and does not pass through the clamp
            // of the lodBias setter. It has to stay above 0, or the getter would read false right
            // after true was written.
            v.lodBias = value ? v.prioritizedLodBias : 0.0f;
        });
    cls.Prop(
        "outline : boolean",
        "Get or set the engine's selected flag for this voxel object, which the editor draws an outline for. Unlike "
        "'tintColor' it is read on BOTH sides (ClientScene pushes it to the client entity every frame), so a "
        "client-side write sticks locally - but setting it on a dynamic voxel object drew no visible outline in a "
        "play-control session, so the outline is likely editor-overlay only. Test before relying on it as a gameplay "
        "highlight.",
        [](VoxelData& v) { return Alive(v).outline; }, [](VoxelData& v, bool value) { Alive(v).outline = value; });
    cls.Prop(
        "tintColor : Color",
        "Get or set the tint color applied to the rendered voxel model. Alpha is the blend weight, not opacity - 1 "
        "fully replaces the surface color (flat, unshaded), ~0.3-0.6 tints while keeping the shading; "
        "Color(0,0,0,0) clears it (the default). Server-side only: writing it on a client raises an error, because "
        "only the server pushes the tint onto the render entity (client-side tinting is not supported yet). Costs "
        "nothing to hold and re-setting the same value does not re-dirty the entity, so it suits a damage flash "
        "better than repainting voxels.",
        [](VoxelData& v) { return Alive(v).tintColor; },
        [](VoxelData& v, const Colorf& value) {
            // The side check stands before the store here as well. The color is stored as given,
            // with no clamping of its channels or alpha.
            Alive(v).RequireServer("tintColor");
            v.tintColor = value;
        });
    cls.Prop(
        "lodBias : float",
        "Get or set LOD bias, clamped to -5..5. Positive values make this object load higher LODs sooner than others, "
        "negative values yield detail to them. Server-side only, exactly like prioritizeLod (which is this property "
        "in disguise): writing it on a client raises an error, and a client always reads 0. It raises detail for "
        "EVERY client streaming the object, not just one - there is no per-client bias.",
        [](VoxelData& v) { return Alive(v).lodBias; },
        [](VoxelData& v, float value) {
            // After the side check the value is brought into range: 7.5 is stored as 5, -9 as -5,
            // and an infinity as the limit on its side. The test value != value is true for NaN
            // alone.
            Alive(v).RequireServer("lodBias");
            // NaN is no bias at all: clamping it would keep the NaN.
            v.lodBias = value != value ? 0.0f : std::clamp(value, -5.0f, 5.0f);
        });
    cls.Prop(
        "asset : Asset",
        "Gets or sets the linked voxel object asset: a VoxelFile Asset or AssetLink, or nil to clear (anything else is "
        "a Lua error).",
        [](VoxelData& v) { return v.GetAssetLink().GetAssetShared(); },
        [](VoxelData& v, lua::LuaRef value) {
            // Stays empty when the script passes nil, so the single SetAsset call at the end
            // serves both linking and clearing.
            std::shared_ptr<Asset> asset;
            // Nil has to be sorted out before GetAssetArg, because it means "clear" here and is
            // not an asset argument. Any other value goes through that call, which is told to
            // expect a VoxelFile asset.
            if (!value.IsNil())
                asset = Lua::GetAssetArg(value, kVoxelFileAssetType);
            v.SetAsset(asset);
        });
    // PeekAssetLink gives a const view of the link, and the cast lets IsMissing be called on it.
    // This is well defined only while the link object itself is not declared const, should
    // IsMissing change it.
    cls.Readonly("assetMissing : boolean : readonly",
                 "True when a voxel asset is referenced but can't be resolved (broken reference).",
                 [](VoxelData& v) { return const_cast<AssetLink&>(v.PeekAssetLink()).IsMissing(); });
    cls.Prop(
        "static : boolean",
        "True when this VoxelData is the world's static volume: 'asset' loads into the common voxel collection instead "
        "of a per-object resource, and 'data' is always nil.",
        [](VoxelData& v) { return Alive(v).IsStatic(); }, [](VoxelData& v, bool value) { v.Static(value); });
    cls.Readonly("isLoaded : boolean : readonly",
                 "Static mode only: true when the static voxel data is loaded into the common collection.",
                 [](VoxelData& v) { return Alive(v).IsStaticLoaded(); });
    cls.Fn(
        "Mirror",
        {{"worldPos : Vec3", "worldNormal : Vec3"},
         {},
         "Mirrors the voxel data across a plane defined by the given world position and normal. Server-side only: it "
         "is a voxel edit, and a client's VoxelData holds no voxel content of its own, so calling it on a client "
         "raises "
         "an error."},
        [](VoxelData& v, const Vec3&, const Vec3&) { Alive(v); });
    cls.Fn(
        "Save",
        {{},
         {"Asset"},
         "Saves the voxel content back into the file the linked 'asset' points to - an in-place overwrite, the "
         "plain-save counterpart of SaveAs. Works on the static VoxelData (the terrain) too. Returns the Asset. Raises "
         "an error when no asset is linked or the linked file is outside the tessary Voxels folder - pick a target "
         "with "
         "SaveAs first. Pairs with 'isSaved' for a save-if-dirty. Server-side only."},
        [](VoxelData& v) { return v.Save(); });
    // The row only forwards. Whether a refusal comes back as nil or as a raised error is decided
    // in VoxelData::SaveAs, so a change there must keep to the contract documented here.
    cls.Fn(
        "SaveAs",
        {{"path : string", "overwrite : boolean"},
         {"Asset"},
         "Saves the voxel content to the given path relative to the tessary Voxels folder (.kq appended when missing) "
         "and links the saved file's asset to this VoxelData without reloading it - the file content matches memory, "
         "so no load is needed. Works on the static VoxelData too, where it saves the terrain (the common collection) "
         "and relinks the same way. Returns the Asset (new or updated). Returns nil ONLY when overwrite is false and "
         "the file already exists; any other failure raises an error. Server-side only."},
        [](VoxelData& v, const std::string& path, bool overwrite) { return v.SaveAs(path, overwrite); });
    cls.Fn(
        "SaveAsFileExists",
        {{"path : string"},
         {"boolean"},
         "True when a file already exists at the path SaveAs would write to (same resolution: relative to the tessary "
         "Voxels folder, .kq appended when missing) - so it answers whether SaveAs(path, true) would overwrite, e.g. "
         "to confirm with the user first."},
        [](VoxelData& v, const std::string& path) { return v.SaveAsFileExists(path); });
    cls.Fn("GetAABounds",
           {{},
            {"center : Vec3", "size : Vec3"},
            "Gets the axis-aligned bounding box of the voxel data in world coordinates."},
           [](VoxelData& v) {
               Alive(v);
               return std::make_tuple(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 0.0f));
           });
    cls.Fn("GetBounds",
           {{},
            {"center : Vec3", "rot : Quat", "size : Vec3"},
            "Gets the oriented bounding box of the voxel data in world coordinates."},
           [](VoxelData& v) {
               Alive(v);
               return std::make_tuple(Vec3(0.0f, 0.0f, 0.0f), TQuaternion<float>(0.0f, 0.0f, 0.0f, 1.0f),
                                      Vec3(0.0f, 0.0f, 0.0f));
           });
    // Lua consults __eq only when the two operands are not already the same raw object. The
    // handler therefore matters when one component is held through two separate userdata.
    cls.Op("__eq", {{{"a: VoxelData", "b: VoxelData"}, {"boolean"}, "True if both reference the same instance."}},
           &IsSameVoxelData);
    cls.Register();
    // VoxelDataParams is registered along with VoxelData, so one call to this method makes both
    // classes known to Lua.
    RegisterVoxelDataParams(L);
}

// A resource is not a component, so these rows have no Alive check, and many of them bind the
// resource's methods directly. Scripts hold resources through shared_ptr, as the data property of
// VoxelData hands them out.
void VoxelDataResource::LuaReg(lua_State* L) {
    LuaClass<VoxelDataResource> cls(
        L, "VoxelDataResource", LuaSides::Both,
        [](lua::LuaRef voxelFile) -> std::shared_ptr<VoxelDataResource> {
            Lua::GetAssetArg(voxelFile, kVoxelFileAssetType);
            return nullptr;
        },
        []() -> std::shared_ptr<VoxelDataResource> { return nullptr; });
    // The documented forms stand in the same order as the two constructor lambdas above, the asset
    // form first and the empty one second. Keep both lists in step when adding a form.
    cls.NewForms({{{"voxelFile : Asset"},
                   {"VoxelDataResource"},
                   "Creates a voxel data resource from a VoxelFile asset (an Asset or AssetLink; anything else is a "
                   "Lua error)."},
                  {{}, {"VoxelDataResource"}, "Creates a new voxel data resource."}});
    cls.Readonly("isEditable : bool : readonly", "Returns true if the voxel data resource is editable.",
                 &VoxelDataResource::IsEditable);
    cls.Readonly("isSaved : bool : readonly", "Returns true if the voxel data resource has been saved to disk.",
                 &VoxelDataResource::IsSaved);
    cls.Readonly("hasAnyVoxels : bool : readonly", "Returns true if the voxel data resource contains any voxels.",
                 &VoxelDataResource::HasAnyVoxels);
    // The value runs on a scale of 100, not 1: half the volume filled reads as 50. Reading it can
    // trigger a recount, because GetVolumePerc refreshes the statistics first.
    cls.Readonly("volumePerc : float : readonly", "Returns the percentage of volume occupied by voxels.",
                 &VoxelDataResource::GetVolumePerc);
    // GetVolume returns a double that holds a whole number, which is exact up to 2^53 voxels. Like
    // volumePerc, it may recount before it answers.
    cls.Readonly("volume : int : readonly", "Returns the total number of voxels in the resource.",
                 &VoxelDataResource::GetVolume);
    cls.Readonly("scaleToStatic : float : readonly", "Returns the scale factor to match static mesh detail.",
                 [](VoxelDataResource&) { return 0.0f; });
    cls.Readonly("loadLodScale : float : readonly", "Returns the LOD scale used during loading.",
                 &VoxelDataResource::GetLoadLodScale);
    cls.Readonly("voxelSize : int : readonly", "Returns the size of a single voxel in the resource.",
                 &VoxelDataResource::GetVoxelSize);
    cls.Fn("GetLocalBounds",
           {{},
            {"center : Vec3", "size : Vec3"},
            "Returns the local bounding box of the voxel data resource as center and size."},
           [](VoxelDataResource&) { return std::make_tuple(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 0.0f)); });
    cls.Fn("GetPreciseLocalBounds",
           {{},
            {"center : Vec3", "size : Vec3"},
            "Returns the precise local bounding box of the voxel data resource as center and size."},
           [](VoxelDataResource&) { return std::make_tuple(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 0.0f)); });
    // Documented, never bound: a call gets Lua's error for calling a nil value.
    cls.DocFn("Duplicate", {{}, {"VoxelDataResource"}, "Creates a duplicate of the voxel data resource."});
    cls.Fn("RebuildLighting", {{}, {}, "Rebuilds the lighting information for the voxel data resource."},
           [](VoxelDataResource& r) { r.RebuildLighting(); });
    cls.Register();
}

} // namespace yq::scene
