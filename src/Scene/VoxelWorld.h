#pragma once
// VoxelWorld: what the voxel components of a scene need of the world scene that holds
// the voxel collections. The scene model cannot see the world scene's module, so the
// world scene (or an adapter over it) implements this interface and hands it to each
// scene it serves (`Scene::SetVoxelWorld`). A scene without one has no voxel world:
// static loads empty nothing and report failure, saves fail, statistics count nothing.
//
// Everything here runs on the thread that updates the scene.

#include "Core/Script/Math/TMatrix4.h"

#include <cstdint>
#include <functional>
#include <string>

namespace spdlog {
struct source_loc;
} // namespace spdlog

namespace yq::scene {

struct VoxelDataParams;

// An integer box in finest voxel units (1/8192 m); empty when max.x < min.x.
struct VoxelBox {
    std::int32_t min[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
    std::int32_t max[3] = {INT32_MIN, INT32_MIN, INT32_MIN};

    bool IsEmpty() const { return max[0] < min[0]; }
    // Minimum below maximum on every axis.
    bool HasVolume() const { return min[0] < max[0] && min[1] < max[1] && min[2] < max[2]; }
    void Merge(const VoxelBox& b) {
        for (int i = 0; i < 3; ++i) {
            min[i] = b.min[i] < min[i] ? b.min[i] : min[i];
            max[i] = b.max[i] > max[i] ? b.max[i] : max[i];
        }
    }
    friend bool operator==(const VoxelBox&, const VoxelBox&) = default;
};

// One level of the atlas collection's occupancy layer: bricks of 8 x 8 x 8 voxels, each
// 2^btShift finest voxels wide.
class OccupancyLevel {
public:
    virtual ~OccupancyLevel() = default;
    virtual std::int32_t BtShift() const = 0;
    virtual std::int32_t VoxelShift() const = 0;
    // Calls `fn` with the brick position (brick units) and the 512 occupancy bits of
    // every stored brick that overlaps `box` (finest voxel units).
    using BrickFn = std::function<void(const std::int32_t pos[3], const std::uint64_t bits[8])>;
    virtual void ForEachBrick(const VoxelBox& box, const BrickFn& fn) const = 0;
};

// What `VoxelDataResource::Save` asks of the world scene: the atlas object, its level,
// the region to copy, and where the copy goes.
struct AtlasSaveRequest {
    std::string path;
    bool quick = false;
    std::int32_t atlasElement = -1; // index in the atlas element table, -1 none
    std::int32_t terminalLod = 0;   // the resource's finest level
    VoxelBox copyBox;
    std::int32_t centre[3] = {0, 0, 0};
    // The save is the resource's: the world writes the messages of its stages at
    // `place` (the resource's Save; null: the world's own) and ends each stage (the
    // preparation once the element's level is settled and the impex collection is set
    // up again, the copy, the level rebuild, the compression) with `endStage`, which
    // answers the seconds the stage took and starts the next (empty: no timing).
    const spdlog::source_loc* place = nullptr;
    std::function<double()> endStage;
};

// What loading a dynamic voxel object's file as an atlas object gave: the atlas element,
// the renderer entity, the atlas level of the file's finest voxels and where they were
// placed in the atlas collection (entity -1: not loaded).
struct AtlasObjectLoad {
    std::int32_t atlasElement = -1;
    std::int32_t entity = -1;
    std::int32_t level = 0;
    VoxelBox box;
};

// What a scene tells the world scene, once a frame, about a dynamic voxel object that
// has an entity: the entity id as the object carries it (on a client the server's id),
// the flags the entity mirrors and where the object stands (translation in metres).
struct VoxelEntityState {
    std::int32_t entity = -1;
    bool active = true;
    std::uint32_t owner = 0;
    bool receiveTransform = true;
    Mat4f localToWorld;
};

class VoxelWorld {
public:
    virtual ~VoxelWorld() = default;

    // Loads a voxel file into the common collection (collection 0). A ".yqvv" stream
    // file is loaded and bound as one stream entity with the component's parameters
    // instead. A reload, another file or `ClearStaticVoxels` first clears what the last
    // static load left. True when loaded.
    virtual bool LoadStaticVoxelFile(const std::string& path, const VoxelDataParams& params) = 0;
    // Empties what the last static load left (its stream entity, or collection 0).
    virtual void ClearStaticVoxels() = 0;
    // The one entity the last static load bound (a stream file's), which the static
    // component's object carries; -1 when it bound none, or a collection's terrain
    // entities (several, none of them the object's alone).
    virtual std::int32_t StaticStreamEntity() const { return -1; }
    // This client's entity id of a server entity id; -1 when unknown.
    virtual std::int32_t TranslateServerEntityId(std::int32_t /*serverId*/) { return -1; }
    // The occupancy of the atlas collection at `lod`; null when the collection, the
    // level or its occupancy layer is missing.
    virtual const OccupancyLevel* GetAtlasOccupancy(std::int32_t /*lod*/) { return nullptr; }
    // Copies the atlas object into the impex collection, rebuilds its levels, compresses
    // its colours and exports the voxel scene file (written to a temporary file and
    // renamed). True when the file was written.
    virtual bool SaveAtlasObject(const AtlasSaveRequest& /*request*/) { return false; }
    // Binds the atlas object standing on atlas element `atlasElement` (a dynamic voxel
    // object's) as a renderer entity of the atlas collection; the entity id, or -1 when
    // the element names no bindable object. The entity goes with the atlas object when
    // the entity its load made is removed.
    virtual std::int32_t BindAtlasObject(std::int32_t /*atlasElement*/) { return -1; }
    // Loads the voxel file `path` as a new atlas object named `name` and binds it as an
    // entity; nothing loaded (entity -1) when the file, the collection or the binding
    // fails.
    virtual AtlasObjectLoad LoadAtlasObject(const std::string& /*path*/, const std::string& /*name*/) { return {}; }
    // Removes an entity an atlas load bound (no-op for an id it does not hold).
    virtual void RemoveEntity(std::int32_t /*entity*/) {}
    // Scales the terrain (the common collection) by 2^potDelta; true when it changed.
    virtual bool ResizeTerrain(std::int32_t /*potDelta*/) { return false; }
    // Brings an object's entity up to date with the object: its placement (the entity's
    // geometry turns about its box centre, which lands on the object's position), and on
    // a client its visibility, owner and whether it takes the server's placement.
    // `serverScene`: the state comes from the server's scene; a world scene serves the
    // scene of its own side only (a client in the server's process shares its world).
    virtual void SyncEntity(const VoxelEntityState& /*state*/, bool /*serverScene*/) {}
};

} // namespace yq::scene
