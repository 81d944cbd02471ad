#include "Studio/Korvane/SceneVoxelWorld.h"

#include "Core/File/FilePath.h"
#include "Core/Thread/Logging.h"
#include "Scene/VoxelData.h"
#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/VArezedObject.h"
#include "game_core/InputGeometrySpec.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

namespace yq::studio {

namespace {

bool IsStreamFile(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == "yqvv";
}

} // namespace

bool SceneVoxelWorld::LoadStaticVoxelFile(const std::string& path, const scene::VoxelDataParams& params) {
    ClearStaticVoxels();
    if (!IsStreamFile(path)) {
        // The entities the load binds are the terrain entities it adds.
        std::vector<std::int32_t> before;
        world_.GetTerrainEntityIds(before);
        commonLoaded_ = world_.LoadVoxelDBFromDisk(FilePath::FromUtf8(path), 0, nullptr);
        std::vector<std::int32_t> after;
        world_.GetTerrainEntityIds(after);
        for (std::int32_t id : after)
            if (std::find(before.begin(), before.end(), id) == before.end())
                terrainEntities_.push_back(id);
        return commonLoaded_;
    }
    InputGeometrySpec spec;
    spec.pathname = path;
    spec.fileGeometryPotScale = params.potScale;
    spec.playbackSpeedCf = params.playbackSpeed;
    spec.startTimeMs = params.startAtMs;
    spec.startFrame = params.startAtFrame;
    spec.playbackPaused = params.paused;
    spec.makeFileRamCopy = params.ramCopy;
    spec.enableStreamResourcesRelease = params.releaseResources;
    spec.unpackOnLoad = params.unpackOnLoad;
    spec.purgeExistingEntities = params.enforceReplaceRendSourceAndEntity;
    streamEntity_ = BindStreamFile(spec);
    if (streamEntity_ < 0)
        ClearStaticVoxels();
    return streamEntity_ >= 0;
}

std::int32_t SceneVoxelWorld::BindStreamFile(const InputGeometrySpec& spec) {
    std::vector<InputGeometrySpec> loaded;
    if (world_.LoadYQVVFromDisk(spec, loaded) != 0 || loaded.empty())
        return -1;
    std::int32_t kept = -1;
    for (InputGeometrySpec& entry : loaded) {
        std::int32_t entity = -1;
        if (world_.BindYQVVGeometrySource(entry, &entity) != 0 || entity < 0) {
            YQ_LOG_ERROR("Voxel data: '{}' loaded but could not be bound", spec.pathname);
            if (kept >= 0)
                world_.RemoveEntity(kept);
            return -1;
        }
        // The entity's source owns the file it opened: removing the entity closes it,
        // so loads and removals over a long run hold no files they no longer show.
        if (const YQRendVolume::_Entity* e = world_.GetEntity(entity))
            if (YQRendVolume::_Source* source = world_.GetRenderer()->GetSource(e->sourceIndex))
                source->ownsCoder = 1;
        // One stream file gives one entry; a second would be another file's.
        if (kept < 0)
            kept = entity;
        else
            world_.RemoveEntity(entity);
    }
    return kept;
}

void SceneVoxelWorld::ClearStaticVoxels() {
    if (streamEntity_ >= 0)
        world_.RemoveEntity(streamEntity_);
    streamEntity_ = -1;
    for (std::int32_t id : terrainEntities_)
        world_.RemoveEntity(id);
    terrainEntities_.clear();
    if (commonLoaded_)
        world_.ClearCollection(0);
    commonLoaded_ = false;
}

std::int32_t SceneVoxelWorld::TranslateServerEntityId(std::int32_t serverId) {
    return world_.TranslateServerEntityId(serverId);
}

const scene::OccupancyLevel* SceneVoxelWorld::GetAtlasOccupancy(std::int32_t lod) {
    occupancy_ = world_.MakeAtlasOccupancy(lod);
    return occupancy_.get();
}

std::int32_t SceneVoxelWorld::BindAtlasObject(std::int32_t atlasElement) {
    const LegacySceneWorld::AtlasElementEntry* entry = GetLegacySceneWorld()->FindAtlasElement(atlasElement);
    std::int32_t entity = -1;
    if (!entry || world_.BindVoxelAtlasObject(entry->objectIndex, entry->text, &entity) != 0)
        return -1;
    // An entity bound to an object a load made goes with that object.
    for (const auto& [loaded, object] : loadedAtlasObjects_)
        if (object == entry->objectIndex) {
            boundEntities_[loaded].push_back(entity);
            break;
        }
    return entity;
}

scene::AtlasObjectLoad SceneVoxelWorld::LoadAtlasObject(const std::string& path, const std::string& name) {
    scene::AtlasObjectLoad load;
    // A stream file carries its own render atoms: it becomes a stream entity of its own
    // rather than voxels copied into the atlas (no atlas element, no box to count).
    if (IsStreamFile(path)) {
        InputGeometrySpec spec;
        spec.pathname = path;
        load.entity = BindStreamFile(spec);
        if (load.entity < 0)
            YQ_LOG_ERROR("Voxel data: the stream file '{}' of '{}' could not be loaded", path, name);
        return load;
    }
    std::int32_t element = -1, entity = -1, level = 0;
    AABBi box = AABBi::Empty();
    const std::int32_t object = world_.LoadVoxelAtlasObject(FilePath::FromUtf8(path), name, &element, &entity, &level, &box);
    if (object < 0 || entity < 0)
        return load;
    for (int a = 0; a < 3; ++a) {
        load.box.min[a] = box.min[a];
        load.box.max[a] = box.max[a];
    }
    load.atlasElement = element;
    load.entity = entity;
    load.level = level;
    loadedAtlasObjects_[entity] = object;
    return load;
}

void SceneVoxelWorld::RemoveEntity(std::int32_t entity) {
    if (entity < 0)
        return;
    world_.RemoveEntity(entity);
    if (const auto it = loadedAtlasObjects_.find(entity); it != loadedAtlasObjects_.end()) {
        if (const auto bound = boundEntities_.find(entity); bound != boundEntities_.end()) {
            for (const std::int32_t id : bound->second)
                world_.RemoveEntity(id);
            boundEntities_.erase(bound);
        }
        world_.RemoveVoxelAtlasObject(it->second);
        loadedAtlasObjects_.erase(it);
        return;
    }
    // A bound entity alone: its atlas object stays with the entity its load made.
    for (auto& [loaded, ids] : boundEntities_)
        if (const auto at = std::find(ids.begin(), ids.end(), entity); at != ids.end()) {
            ids.erase(at);
            break;
        }
}

void SceneVoxelWorld::SyncEntity(const scene::VoxelEntityState& state, bool serverScene) {
    const VArezedObject* ro = world_.GetRenderObject();
    YQRendVolume::_YQVVRenderer* r = world_.GetRenderer();
    if (!ro || !r || ro->server != serverScene)
        return;
    const std::int32_t id = serverScene ? state.entity : world_.TranslateServerEntityId(state.entity);
    YQRendVolume::_Entity* e = id >= 0 ? r->GetEntity(id) : nullptr;
    if (!e)
        return;
    const std::int32_t owner = static_cast<std::int32_t>(state.owner);
    if (e->ownerClient != owner)
        e->ownerClient = owner;
    if (serverScene) {
        // Whoever places it, the scene object does: the legacy-object update leaves it be.
        e->placedByScene = true;
        // An inactive object shows nowhere: the global flag hides it here and goes to
        // every client with the entity's information.
        e->SetGlobalVisibility(state.active);
        // An object a client owns is placed by that client (its entity's transforms
        // arrive from it); the server's copy of the object does not move meanwhile.
        if (state.owner != 0)
            return;
    } else {
        if (state.active)
            e->entityFlags |= YQRendVolume::_Entity::kLocalVisibility;
        else
            e->entityFlags &= static_cast<std::uint8_t>(~YQRendVolume::_Entity::kLocalVisibility);
        // The server's placement holds unless this client moves the object: it owns it,
        // or the object takes no transforms from the server.
        const bool ownedHere = state.owner != 0 && std::int64_t(state.owner) == r->ownClientId;
        const bool takesServerPlacement = state.receiveTransform && !ownedHere;
        r->SetEntityFrozen(*e, takesServerPlacement, !ownedHere);
        if (takesServerPlacement)
            return;
    }
    Mat4f m = state.localToWorld;
    m.GetTranslation() = m.GetTranslation() * 8192.0f;
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m.Data()[i]))
            return; // a pose that is no number would poison every node placement
    // The geometry turns about its box centre, which lands on the object's position.
    TTransform t;
    t.SetMatrix(e->entityTransform.id, m);
    if (!e->aabb.IsEmpty())
        t.SubtractOffset(Vec3i(static_cast<std::int32_t>((std::int64_t(e->aabb.min[0]) + e->aabb.max[0]) >> 1),
                               static_cast<std::int32_t>((std::int64_t(e->aabb.min[1]) + e->aabb.max[1]) >> 1),
                               static_cast<std::int32_t>((std::int64_t(e->aabb.min[2]) + e->aabb.max[2]) >> 1)));
    r->SetEntityTransform(*e, e->entityTransform.id, t.GetMatrix());
}

bool SceneVoxelWorld::ResizeTerrain(std::int32_t potDelta) { return world_.ResizeTerrain(potDelta); }

bool SceneVoxelWorld::SaveAtlasObject(const scene::AtlasSaveRequest& request) {
    return world_.SaveAtlasObject(request);
}

} // namespace yq::studio
