// Asset thumbnails: a voxel asset pictured by the object-thumbnail machinery, either
// put into the scene as a temporary object or, with "fromObject", from a live
// object's voxel content. The picture lands beside the asset in its source, so asset
// synchronisation carries it to clients.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/LuaVectorArgs.h"
#include "Core/Thread/Logging.h"
#include "Core/YQType.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Transform.h"
#include "Scene/VoxelData.h"
#include "Studio/App/ObjectThumbnails.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>

namespace yq::studio {

namespace {

// Output side in pixels; the picture is rendered at kAssetThumbnailRenderSide and scaled down, so
// 512 / 128 gives four rendered pixels per output pixel along each axis.
constexpr std::int32_t kAssetThumbnailSide = 128;
constexpr std::int32_t kAssetThumbnailRenderSide = 512;
constexpr std::int32_t kAssetThumbnailWarmupFrames = 20;
constexpr float kMinRadius = 0.05f;
// Compared with a squared length, so the shortest accepted direction is about 0.01 long: (0.005,
// 0, 0) squares to 0.000025 and is refused.
constexpr float kMinDirectionSquared = 0.0001f;

// The framing sphere of a component's bounds: size and centre in metres (both zero
// while the component measures nothing).
struct VoxelBounds {
    TVector3<float> centre{0, 0, 0};
    TVector3<float> size{0, 0, 0};
};
VoxelBounds BoundsOf(const scene::VoxelData&) { return {}; }

bool FiniteVec(const TVector3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A direction option: finite and longer than the least length, normalised.
std::optional<TVector3<float>> DirectionOption(lua_State* L, int table, const char* field) {
    const std::optional<TVector3<float>> v = LuaGetTableOptionalVec3Like(L, table, field);
    // The finite test has to come before the length test: with a NaN component the comparison is
    // false, so the length test alone would let the vector through to normalisation.
    if (!v || !FiniteVec(*v) || v->Dot(*v) <= kMinDirectionSquared)
        return std::nullopt;
    return v->GetNormalized();
}

// Returns the first voxel component in the object's component order, or null when it has none.
std::shared_ptr<scene::VoxelData> VoxelDataOf(const scene::Object& object) {
    for (const auto& component : object.GetComponents())
        if (auto voxels = std::dynamic_pointer_cast<scene::VoxelData>(component))
            return voxels;
    return nullptr;
}

} // namespace

// Turns a job that still carries an asset into one that carries a live entity and a framing
// sphere. A temporary object under the scene root receives the asset, and its measured volume then
// decides focus and radius. On false the job has no new temporary object, and the one made here
// has been destroyed again.
bool MaterializeAssetThumbnail(ObjectThumbnailJob& job, const ThumbnailWorld& world) {
    // The asset leaves the job before any check, so a second call with the same job returns false
    // instead of building another object.
    const std::shared_ptr<Asset> asset = std::move(job.asset);
    job.asset.reset();
    if (!asset || !job.scene)
        return false;
    scene::Scene& scene = *job.scene;
    const scene::Object::Ptr object = scene.CreateObject(scene.GetRoot().get(), kAssetThumbnailObjectName);
    if (!object)
        return false;
    object->SetSave(false);
    if (const auto& transform = object->GetTransform())
        transform->SetLocalPosition(TVector3<float>(0, 0, 0));
    const std::shared_ptr<scene::VoxelData> voxels = object->AddComponent<scene::VoxelData>();
    if (voxels) {
        // The asset is set before the activation is refreshed, and both come before the entity id
        // is read below, since the entity is what the sphere lookup measures.
        voxels->SetAsset(asset);
        scene.RefreshComponentActivation(voxels);
    }
    // The world's own lookup wins when it is set; otherwise the object's id is used. A negative id
    // means there is no entity, and both ways of measuring below are then skipped.
    const std::int32_t entity = world.entityOf ? world.entityOf(*object) : object->GetEntityId();
    const VoxelBounds bounds = voxels ? BoundsOf(*voxels) : VoxelBounds{};
    TVector3<float> centre = bounds.centre;
    float radius = 0.5f * bounds.size.Length();
    bool measured = entity >= 0 && bounds.size.x + bounds.size.y + bounds.size.z > 0.0f && FiniteVec(bounds.size);
    // The component reports no box yet: the voxel entity's measured volume frames it.
    if (entity >= 0 && !measured && world.entitySphere) {
        // A sphere with a non-finite centre, or a radius that is zero, negative or not finite,
        // counts as no measurement, so the job fails below rather than aiming the camera at it.
        if (const std::optional<ThumbnailSphere> sphere = world.entitySphere(entity);
            sphere && FiniteVec(sphere->centre) && std::isfinite(sphere->radius) && sphere->radius > 0.0f) {
            centre = sphere->centre;
            radius = sphere->radius;
            measured = true;
        }
    }
    if (!measured) {
        YQ_LOG_ERROR("MakeThumbnailForAsset: no voxel geometry for asset '{}' (entity={})", asset->name, entity);
        // The job does not know the object yet, so it has to be removed here or it would stay in
        // the scene.
        scene.DestroyObject(object.get());
        return false;
    }
    job.tempObject = object;
    job.entityId = entity;
    job.hasFocus = true;
    job.focus = centre;
    // The lower limit keeps the framing radius away from zero: a sphere of 0.01 m is framed as one
    // of 0.05 m.
    job.radius = std::max(radius, kMinRadius);
    YQ_LOG_INFO("Asset thumbnail: materialized '{}' (entity={}, radius={:.2f}m), rendering {} warmup frames",
                asset->name, entity, job.radius, job.warmupFrames);
    return true;
}

// Checks the request, fills a job and submits it, returning the path the picture is to have.
// Nothing is rendered in this function. Each refusal logs its cause and returns an empty string.
std::string LuaMakeAssetThumbnail(lua_State* L, scene::Scene* scene, int assetIndex, int optionsIndex,
                                  const ThumbnailRequestHost& host) {
    if (!host.rendererAvailable || !host.state) {
        YQ_LOG_ERROR("MakeThumbnailForAsset: no renderer available (headless?)");
        return "";
    }
    std::shared_ptr<Asset> asset;
    // Index 0 stands for an argument that was not given. It is treated like nil, leaving the asset
    // empty for the check below to report.
    if (scene && assetIndex != 0 && !lua_isnoneornil(L, assetIndex))
        asset = Lua::GetAssetFromObj(lua::LuaRef(L, assetIndex));
    if (!scene || !asset) {
        YQ_LOG_ERROR("MakeThumbnailForAsset: no {}", scene ? "asset" : "scene");
        return "";
    }
    if (asset->type != scene::kVoxelFileAssetType) {
        const char* type = YQTypeGetName(asset->type);
        YQ_LOG_ERROR("MakeThumbnailForAsset: unsupported asset type {} of '{}' (only VoxelFile for now)",
                     type ? type : "unknown", asset->name);
        return "";
    }
    const AssetSource* source = asset->GetSource();
    if (!source) {
        YQ_LOG_ERROR("MakeThumbnailForAsset: asset '{}' has no source", asset->name);
        return "";
    }
    ObjectThumbnailJob job;
    // Supersampled by four, unless the back end renders nothing that large.
    const std::int32_t renderSide = std::clamp(host.maxTextureSide, 1, kAssetThumbnailRenderSide);
    job.width = job.height = std::min(kAssetThumbnailSide, renderSide);
    job.renderWidth = job.renderHeight = renderSide;
    job.bgColor = Colorf(0, 0, 0, 0);
    job.jpg = false;
    job.warmupFrames = kAssetThumbnailWarmupFrames;
    job.entityId = -1;
    job.name = asset->id.ToString();
    job.assetId = asset->id;
    // A job that keeps its asset needs MaterializeAssetThumbnail to build an object from it; a
    // usable "fromObject" below clears the asset again.
    job.asset = asset;
    job.scene = scene;
    FilePath root = FilePath::FromUtf8(source->GetRoot());
    job.outputFolder = root.JoinUTF8(kAssetThumbnailFolder).ToUTF8();
    if (optionsIndex != 0 && lua_istable(L, optionsIndex)) {
        // The index is made absolute because lua_getfield pushes a value, after which a relative
        // index such as -1 would no longer mean the options table.
        const int table = lua_absindex(L, optionsIndex);
        if (const auto dir = DirectionOption(L, table, "dir")) {
            job.hasDirection = true;
            job.direction = *dir;
            // "up" is read only beside a valid "dir"; given alone it has no effect.
            if (const auto up = DirectionOption(L, table, "up"))
                job.up = *up;
        }
        lua_getfield(L, table, "fromObject");
        // Nil or a value of another type is passed over without the warning below, and the job
        // goes on with the asset itself.
        if (!lua_isnil(L, -1) && lua::Is<std::shared_ptr<scene::Object>>(L, -1)) {
            const auto object = lua::GetAt<std::shared_ptr<scene::Object>>(L, -1);
            const auto voxels = object ? VoxelDataOf(*object) : nullptr;
            if (voxels && object->GetEntityId() >= 0) {
                const VoxelBounds bounds = BoundsOf(*voxels);
                job.entityId = object->GetEntityId();
                // Without a measured box the entity's own sphere frames it at update.
                if (FiniteVec(bounds.size) && FiniteVec(bounds.centre) &&
                    bounds.size.x + bounds.size.y + bounds.size.z > 0.0f) {
                    job.hasFocus = true;
                    job.focus = bounds.centre;
                    job.radius = std::max(0.5f * bounds.size.Length(), kMinRadius);
                }
                // The live entity is the subject now, so no temporary object must be made for this
                // job.
                job.asset.reset();
            } else {
                YQ_LOG_WARN("MakeThumbnailForAsset: fromObject has no live voxel entity - falling back to the "
                            "asset's file content");
            }
        }
        // Removes the value lua_getfield pushed, which is there even when the field is missing, as
        // nil.
        lua_pop(L, 1);
    }
    YQ_LOG_INFO("MakeThumbnailForAsset: requested for '{}' ({}) -> {}", asset->name, job.name, job.outputFolder);
    // The path is worked out before the submit, because the job is moved away there and must not
    // be read afterwards.
    const FilePath path = ThumbnailFilePath(job, {}, 0);
    SubmitObjectThumbnail(*host.state, std::move(job));
    return path.ToUTF8();
}

} // namespace yq::studio
