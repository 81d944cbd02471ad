#pragma once
// The world scene as the scene model's voxel world: a scene's static VoxelData loads
// its file into the common collection, or, for a volume-video stream, binds it as one
// stream entity with the component's playback parameters. Whatever the last static
// load left is cleared first, so a reload or another file never stacks worlds. A
// server's dynamic VoxelData loads a voxel scene file into the atlas collection, and a
// stream file as a stream entity of its own; removing the entity gives the atlas object
// back. Each frame the scene hands its voxel objects over, and their entities follow.

#include "Scene/VoxelWorld.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace yq {
struct InputGeometrySpec;
}

namespace yq::studio {

class FirstScene;

class SceneVoxelWorld final : public scene::VoxelWorld {
public:
    explicit SceneVoxelWorld(FirstScene& world) : world_(world) {}

    bool LoadStaticVoxelFile(const std::string& path, const scene::VoxelDataParams& params) override;
    void ClearStaticVoxels() override;
    std::int32_t TranslateServerEntityId(std::int32_t serverId) override;
    const scene::OccupancyLevel* GetAtlasOccupancy(std::int32_t lod) override;
    bool SaveAtlasObject(const scene::AtlasSaveRequest& request) override;
    bool ResizeTerrain(std::int32_t potDelta) override;
    std::int32_t BindAtlasObject(std::int32_t atlasElement) override;
    scene::AtlasObjectLoad LoadAtlasObject(const std::string& path, const std::string& name) override;
    // Removes the entity; one a voxel scene file's load bound gives its atlas object
    // (and the object's band of the atlas) back with it.
    void RemoveEntity(std::int32_t entity) override;
    void SyncEntity(const scene::VoxelEntityState& state, bool serverScene) override;

    std::int32_t StaticStreamEntity() const override { return streamEntity_; }

private:
    // Loads and binds a stream file as one stream entity whose source owns the file;
    // -1 when it could not be loaded or bound.
    std::int32_t BindStreamFile(const InputGeometrySpec& spec);

    FirstScene& world_;
    std::int32_t streamEntity_ = -1;
    std::vector<std::int32_t> terrainEntities_;
    // The atlas object a load made for each entity it bound.
    std::map<std::int32_t, std::int32_t> loadedAtlasObjects_;
    // The entities BindAtlasObject bound to such an object, by the entity its load made.
    std::map<std::int32_t, std::vector<std::int32_t>> boundEntities_;
    bool commonLoaded_ = false;
    // The level the last `GetAtlasOccupancy` gave (valid until the next call).
    std::unique_ptr<scene::OccupancyLevel> occupancy_;
};

} // namespace yq::studio
