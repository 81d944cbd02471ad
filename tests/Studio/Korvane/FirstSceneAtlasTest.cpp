// The world scene's HU normals set-up, voxel atlas objects (making, binding, light
// occluders) and the saving of an atlas object through the scene model's voxel world.
#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/SceneVoxelWorld.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FilePath.h"
#include "Scene/VoxelData.h"
#include "Database/LayerManager.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/VoxelDataResource.h"
#include "Scene/VoxelWorld.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "SampleWorld.h"

#include "../../Core/File/LogCapture.h"
#include "../../Core/File/TempDir.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace yq::studio {
namespace {

using database::Layer;
using database::LayerManager;
using YQRendVolume::_Entity;

// ------------------------------------------------------------------ HU normals

TEST(WorldSceneHUNormals, TheShippedSetLoadsAndAMissingFileIsReportedNotGenerated) {
    const std::string before = GetWorldSceneAppDataFolder();
    test::TempDir empty;
    struct Case {
        std::string folder;
        bool loaded;
        std::int32_t nominal;
    } const cases[] = {
        {empty.Path().ToUTF8(), false, 0},
        {std::string(YQ_TEST_BINARY_DIR) + "/bin/Data", true, 16384},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        SetWorldSceneAppDataFolder(c.folder);
        FirstScene s(true, false);
        EXPECT_EQ(s.huNormalsPath, FilePath::FromUtf8(c.folder).AppendUTF8("Materials/Data/hu_set64k.dat").ToUTF8());
        EXPECT_EQ(s.huNormalsLoaded, c.loaded) << c.folder;
        EXPECT_EQ(s.huNormalsShared.nominalHUNormals, c.nominal) << "a 64 KiB uniform buffer holds 16384 normals";
        EXPECT_EQ(log.Contains("HU normals file"), !c.loaded);
        EXPECT_TRUE(log.Contains("InitHUNormalsLUT"));
    }
    EXPECT_FALSE(std::filesystem::exists(empty.Str("Materials/Data/hu_set64k.dat")))
        << "no set is generated into the data folder";
    SetWorldSceneAppDataFolder(before);
}

// ------------------------------------------------------------------ atlas objects

// A world scene whose atlas collection holds a 4 x 2 x 3 block of voxels of 128 units
// (level 0) at (1024, 2048, 4096), coloured, with its coarser levels built.
class AtlasTest : public ::testing::Test {
protected:
    void SetUp() override {
        scene = std::make_unique<FirstScene>(false, false);
        ASSERT_EQ(scene->SetupCollection(3, -6, true, FilePath()), 0);
        head = volume::GetCollectionTable().Get(3);
        ASSERT_NE(head, nullptr);
        layers = head->GetLayerManager();
        Layer* occupancy = layers->GetLayer(head->GetSlot(0));
        ASSERT_NE(occupancy, nullptr);
        ASSERT_EQ(occupancy->GetLod(0)->voxelShift, 7u);
        Layer* colour = layers->FindLayer("rend/color32", LayerManager::EndsWith);
        ASSERT_NE(colour, nullptr);
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 2; ++y)
                for (int z = 0; z < 3; ++z) {
                    const database::Vec3i p{1024 + 128 * x, 2048 + 128 * y, 4096 + 128 * z};
                    occupancy->GetLod(0)->SetVoxel(p);
                    colour->GetLod(0)->WriteVoxel32(p, 0xFF00FF00u);
                }
        head->DownsampleLods(head->GetSlot(0), 0, static_cast<int>(occupancy->GetLodCount()) - 1, false,
                             std::nullopt, false, false);
    }
    void TearDown() override { scene.reset(); }

    std::int32_t Make(const char* name, std::int32_t* element = nullptr) {
        return scene->CreateVoxelAtlasObject(name, AABBi::Make(1024, 2048, 4096, 1536, 2304, 4480), 0, element);
    }
    std::int32_t EntityCount() {
        std::int32_t n = 0;
        for (std::int32_t i = 0; i < scene->GetRenderer()->EntityIds().Length(); ++i)
            n += scene->GetRenderer()->GetEntity(i) != nullptr;
        return n;
    }

    std::unique_ptr<FirstScene> scene;
    volume::_KqVPlotterHead* head = nullptr;
    LayerManager* layers = nullptr;
};

TEST_F(AtlasTest, AnAtlasObjectBindsAsAnEntityOfTheAtlasSourceBoxedByItsContent) {
    std::int32_t element = -1;
    const std::int32_t object = Make("crate", &element);
    ASSERT_GE(object, 0);
    EXPECT_EQ(element, 0);
    const LegacySceneWorld* world = GetLegacySceneWorld();
    const auto* segment = world->FindVoxelSegment(object);
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(segment->collection, 3);
    EXPECT_EQ(segment->pos[0], 1024);
    EXPECT_EQ(world->FindAtlasElement(element)->objectIndex, object);
    EXPECT_LT(Make("second crate on the same element"), 0) << "an element holds one object";

    std::int32_t a = -1, b = -1;
    ASSERT_EQ(scene->BindVoxelAtlasObject(object, "crate.kq", &a), 0);
    ASSERT_EQ(scene->BindVoxelAtlasObject(object, "crate.kq", &b), 0);
    _Entity* e = scene->GetEntity(a);
    ASSERT_NE(e, nullptr);
    const auto* source = scene->GetRenderer()->GetSource(e->sourceIndex);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->isAtlasSource, 1);
    EXPECT_EQ(scene->GetEntity(b)->sourceIndex, e->sourceIndex) << "atlas objects share the one atlas source";
    EXPECT_EQ(e->ag_elm.kind, 2);
    EXPECT_EQ(e->db_segm_ptr.pos[1], 2048);
    EXPECT_EQ(e->entityTransform.id, object);
    // The entity box is centred on the element's box and holds the voxels.
    ASSERT_FALSE(e->contentBox.IsEmpty());
    for (int axis = 0; axis < 3; ++axis) {
        const std::int32_t lo[3] = {1024, 2048, 4096}, hi[3] = {1536, 2304, 4480};
        EXPECT_LE(e->contentBox.min[axis], lo[axis]) << axis;
        EXPECT_GE(e->contentBox.max[axis], hi[axis]) << axis;
        EXPECT_EQ((static_cast<std::int64_t>(e->contentBox.min[axis]) + e->contentBox.max[axis]) / 2,
                  (static_cast<std::int64_t>(lo[axis]) + hi[axis]) / 2)
            << axis;
    }
    EXPECT_EQ(e->entityFlags & _Entity::kStaticGeometry, 0) << "an atlas object is not terrain";

    // The scene model binds a dynamic object's atlas object by its element.
    SceneVoxelWorld voxels(*scene);
    const std::int32_t c = voxels.BindAtlasObject(element);
    ASSERT_GE(c, 0);
    EXPECT_EQ(scene->GetEntity(c)->sourceIndex, e->sourceIndex);
    EXPECT_EQ(scene->GetEntity(c)->entityTransform.id, object);
    EXPECT_EQ(voxels.BindAtlasObject(element + 1), -1) << "no such element";
    EXPECT_EQ(voxels.BindAtlasObject(-1), -1);
}

TEST_F(AtlasTest, BindingRefusesObjectsWithoutAnElement) {
    legacy_test::LegacyLogCapture legacy;
    const std::int32_t object = Make("crate");
    ASSERT_GE(object, 0);
    LegacySceneWorld* world = GetLegacySceneWorld();
    // A legacy object without a voxel segment, an unknown index, and a segment whose
    // element was wiped.
    _ZdObj2_* plain = AllocZdObj2(true);
    const std::int32_t plainIndex = world->objects.Add(true);
    world->objects[plainIndex] = plain;
    plain->SetOidx(plainIndex);
    const std::int32_t before = EntityCount();
    for (const std::int32_t index : {plainIndex, 9999}) {
        std::int32_t id = -7;
        EXPECT_EQ(scene->BindVoxelAtlasObject(index, "", &id), -1) << index;
        EXPECT_EQ(id, -7);
    }
    Layer* atlas = scene->EnsureAtlasGraphLayer();
    ASSERT_NE(atlas, nullptr);
    database::LayerLod* lod = atlas->GetLod(0);
    const auto& seg = *world->FindVoxelSegment(object);
    database::BtRef bt = lod->GetBt({seg.pos[0] >> (lod->btShift - 2), seg.pos[1] >> (lod->btShift - 3),
                                     seg.pos[2] >> (lod->btShift - 3)});
    std::memset(bt.GetWriteData(), 0, 64);
    EXPECT_EQ(scene->BindVoxelAtlasObject(object, "", nullptr), -1);
    EXPECT_EQ(EntityCount(), before) << "a refused binding leaves no entity";
    EXPECT_NE(legacy.Text().find("db_segm_ptr points to non-existent atlas elm!"), std::string::npos);
    world->objects.Remove(plainIndex);
    plain->Free();
}

TEST_F(AtlasTest, GeneratedVehiclesGetALightOccluderTheirWheelsDoNot) {
    struct Case {
        const char* name;
        float radius; // < -8000: none; 0: unchanged default; else the fitted radius + 4096
        bool fitted;
    } const cases[] = {
        {"crate", 0.0f, false},
        {"generated_apc_hull", 0.0f, true},
        {"generated_apc_wheel_3", -8192.0f, false},
        {"generated_apc_turret", -8192.0f, false},
        {"generated_apc_cannon", -8192.0f, false},
    };
    const std::array<std::int32_t, 6> box = {0, 0, 0, 40960, 16384, 24576};
    const YQRendVolume::LightOccluder fit = scene->GetRenderer()->render.lightOccluders.BuildFromBox(
        AABBi::Make(box[0], box[1], box[2], box[3], box[4], box[5]));
    std::int32_t n = 0;
    for (const Case& c : cases) {
        const std::int32_t object = scene->CreateVoxelAtlasObject(
            c.name, AABBi::Make(1024 + 8192 * n, 2048, 4096, 1536 + 8192 * n, 2304, 4480), 0, nullptr);
        ++n;
        ASSERT_GE(object, 0) << c.name;
        std::int32_t id = -1;
        ASSERT_EQ(scene->BindVoxelAtlasObject(object, "", &id), 0) << c.name;
        _Entity* e = scene->GetEntity(id);
        e->lightOccluder = YQRendVolume::LightOccluder{};
        scene->UpdateVoxelAtlasObjectAsLightOccluder(id, object, box);
        if (c.fitted) {
            EXPECT_FLOAT_EQ(e->lightOccluder.radius, fit.radius + 4096.0f) << c.name;
            EXPECT_FLOAT_EQ(e->lightOccluder.length, fit.length - 9830.4f) << c.name;
            EXPECT_FLOAT_EQ(e->lightOccluder.start.y, fit.start.y + fit.dir.y * 4096.0f - 5734.4f) << c.name;
        } else {
            EXPECT_EQ(e->lightOccluder.radius, c.radius) << c.name;
        }
    }
}

// ------------------------------------------------------------------ saving

class TempTessary {
public:
    TempTessary() { std::filesystem::create_directories(dir.Str("Voxels")); }
    std::filesystem::path Root() const { return std::filesystem::path(dir.Path().ToUTF8()); }
    test::TempDir dir;
};

TEST_F(AtlasTest, ADynamicAtlasObjectSavesAsAVoxelSceneFileAndCountsItsVoxels) {
    ASSERT_EQ(scene->SetupCollection(1, -6, true, FilePath()), 0);
    std::int32_t element = -1;
    ASSERT_GE(Make("crate", &element), 0);
    SceneVoxelWorld voxels(*scene);
    TempTessary t;
    scene::ServerScene server;
    server.SetTessaryFolder(FilePath(t.Root()));
    server.SetVoxelWorld(&voxels);

    scene::VoxelDataResource r;
    r.SetScene(&server);
    r.SetAtlasElement(element);
    r.SetTerminalLod(0);
    r.SetCentre(1280, 2176, 4224); // on the voxel grid: the copy moves by whole voxels
    r.MarkChanged(scene::VoxelBox{{1024, 2048, 4096}, {1536, 2304, 4480}});
    // Statistics are counted at level 3 at the finest (voxels of 1024 units here): the
    // block fills one of them.
    EXPECT_EQ(r.GetVoxelCount(), 1u) << "the occupancy walk counts the block";
    EXPECT_EQ(r.GetContentBounds().min[0], 1024);
    EXPECT_EQ(r.GetContentBounds().max[2], 5120);

    test::LogCapture log;
    std::string error;
    r.SaveAs("rocks/crate", false, &error); // no asset source holds the tessary here: no asset
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_TRUE(r.IsSaved());
    const std::filesystem::path file = t.Root() / "Voxels" / "rocks" / "crate.kq";
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_TRUE(log.Contains("  layer volume load_bt:"));
    EXPECT_TRUE(log.Contains("saving unoptimized DB content from impexPH"));
    // The back colour layers hold nothing, so their compression reports no data.
    EXPECT_TRUE(log.Contains("CompressC32ToC4 : no data ?"));

    // The file holds the block, moved so that the object's centre is the origin.
    AABBi loaded;
    ASSERT_TRUE(scene->LoadVoxelDBFromDisk(FilePath::FromUtf8(file.string()), 2, &loaded));
    EXPECT_LE(loaded.min[0], 1024 - 1280);
    EXPECT_GE(loaded.max[2], 4480 - 4224);
    volume::_KqVPlotterHead* back = volume::GetCollectionTable().Get(2);
    Layer* occupancy = back->GetLayerManager()->GetLayer(back->GetSlot(0));
    ASSERT_NE(occupancy, nullptr);
    std::int32_t set = 0, outside = 0;
    for (int x = -1; x < 5; ++x)
        for (int y = -1; y < 3; ++y)
            for (int z = -1; z < 4; ++z) {
                const bool in = x >= 0 && x < 4 && y >= 0 && y < 2 && z >= 0 && z < 3;
                const bool isSet = occupancy->GetLod(0)->IsVoxelSet(
                    {1024 + 128 * x - 1280, 2048 + 128 * y - 2176, 4096 + 128 * z - 4224});
                set += in && isSet;
                outside += !in && isSet;
            }
    EXPECT_EQ(set, 24);
    EXPECT_EQ(outside, 0);

    // The level the resource names must be a level of the atlas collection.
    r.SetTerminalLod(40);
    EXPECT_FALSE(r.Save((t.Root() / "Voxels" / "deep.kq").string(), true));
    EXPECT_FALSE(std::filesystem::exists(t.Root() / "Voxels" / "deep.kq"));
}

// A tessary registered as the one asset source while it lives.
class SourceTessary : public TempTessary {
public:
    SourceTessary() {
        Assets::ClearSources();
        Assets::AddSource(Root().string(), "Tessary", true, false, true, true);
    }
    ~SourceTessary() { Assets::ClearSources(); }
    // Makes `server` a scene of this tessary over `voxels`.
    void Serve(scene::ServerScene& server, SceneVoxelWorld& voxels) const {
        server.SetTessaryFolder(FilePath(Root()));
        server.SetVoxelWorld(&voxels);
    }
};

TEST_F(AtlasTest, ADynamicVoxelDataSavesThroughItsResourceAndRelinksToTheWrittenAsset) {
    ASSERT_EQ(scene->SetupCollection(1, -6, true, FilePath()), 0);
    std::int32_t element = -1;
    ASSERT_GE(Make("crate", &element), 0);
    SceneVoxelWorld voxels(*scene);
    SourceTessary t;
    {
        scene::ServerScene server;
        t.Serve(server, voxels);
        auto object = server.CreateObject(nullptr, "crate");
        auto data = server.AddVoxelData(object.get());
        server.RefreshComponentActivation(data);
        const auto& resource = data->GetResource();
        ASSERT_NE(resource, nullptr) << "a dynamic component owns a resource";
        resource->SetAtlasElement(element);
        resource->SetCentre(1280, 2176, 4288);
        resource->MarkChanged(scene::VoxelBox{{1024, 2048, 4096}, {1536, 2304, 4480}});
        const std::shared_ptr<Asset> asset = data->SaveAs("crate", true);
        ASSERT_NE(asset, nullptr);
        EXPECT_TRUE(std::filesystem::is_regular_file(t.Root() / "Voxels" / "crate.kq"));
        EXPECT_EQ(data->PeekAssetLink().asset, asset) << "the component links the file it wrote";
        EXPECT_EQ(data->Save(), asset) << "saving again writes the linked file";
        server.ForceDestroyAllObjects();
    }
    Assets::ClearSources();
}

// A server scene's dynamic voxel object that links a voxel file gets an entity of the
// world scene holding the file's voxels, as a client's object gets the one the server
// streams; replacing the content or dropping the component removes it.
TEST_F(AtlasTest, AServerVoxelObjectLinkingAFileGetsAWorldEntityWithItsVoxels) {
    ASSERT_EQ(scene->SetupCollection(1, -6, true, FilePath()), 0);
    std::int32_t element = -1;
    ASSERT_GE(Make("crate", &element), 0);
    SceneVoxelWorld voxels(*scene);
    SourceTessary t;
    std::shared_ptr<Asset> asset;
    {
        scene::ServerScene server;
        t.Serve(server, voxels);
        auto source = server.CreateObject(nullptr, "crate");
        auto data = server.AddVoxelData(source.get());
        server.RefreshComponentActivation(data);
        EXPECT_EQ(source->GetEntityId(), -1) << "nothing linked: nothing to show";
        data->GetResource()->SetAtlasElement(element);
        data->GetResource()->SetCentre(1280, 2176, 4288);
        data->GetResource()->MarkChanged(scene::VoxelBox{{1024, 2048, 4096}, {1536, 2304, 4480}});
        asset = data->SaveAs("crate", true);
        ASSERT_NE(asset, nullptr);

        const std::int32_t entitiesBefore = EntityCount();
        auto copy = server.CreateObject(nullptr, "copy");
        auto copyData = server.AddVoxelData(copy.get());
        ASSERT_NE(copyData, nullptr);
        copyData->SetAsset(asset);
        server.RefreshComponentActivation(copyData);
        const std::int32_t id = copy->GetEntityId();
        ASSERT_GE(id, 0) << "the linked file is loaded into the world scene";
        EXPECT_EQ(copyData->GetWorldEntity(), id);
        EXPECT_EQ(EntityCount(), entitiesBefore + 1);
        _Entity* e = scene->GetEntity(id);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(scene->GetRenderer()->GetSource(e->sourceIndex)->isAtlasSource, 1);
        ASSERT_FALSE(e->contentBox.IsEmpty()) << "the entity is boxed by the loaded voxels";
        EXPECT_GE(copyData->GetResource()->GetAtlasElement(), 0);
        EXPECT_NE(copyData->GetResource()->GetAtlasElement(), element) << "a new atlas object, not the source's";
        EXPECT_GT(copyData->GetVoxelCount(), 0u) << "the resource counts the loaded voxels";

        // A second object of the same file is an object of its own.
        auto second = server.CreateObject(nullptr, "second");
        auto secondData = server.AddVoxelData(second.get());
        ASSERT_NE(secondData, nullptr);
        secondData->SetAsset(asset);
        ASSERT_GE(second->GetEntityId(), 0);
        EXPECT_NE(second->GetEntityId(), id);
        EXPECT_NE(secondData->GetResource()->GetAtlasElement(), copyData->GetResource()->GetAtlasElement());

        // Unlinking replaces the content: the entity goes with it.
        copyData->SetAsset(nullptr);
        EXPECT_EQ(copy->GetEntityId(), -1);
        EXPECT_EQ(scene->GetEntity(id), nullptr);
        EXPECT_TRUE(server.RemoveVoxelData(secondData));
        EXPECT_EQ(EntityCount(), entitiesBefore) << "a removed component leaves no entity";
        server.ForceDestroyAllObjects();
    }
    {
        // A client scene's object gets its entity from the server, never from a load.
        const std::int32_t entitiesBefore = EntityCount();
        scene::Scene client("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr);
        client.SetVoxelWorld(&voxels);
        auto object = client.CreateObject(nullptr, "client copy");
        ASSERT_NE(object, nullptr);
        auto data = client.AddVoxelData(object.get());
        ASSERT_NE(data, nullptr);
        data->SetAsset(asset);
        EXPECT_EQ(object->GetEntityId(), -1);
        EXPECT_EQ(EntityCount(), entitiesBefore);
        client.ForceDestroyAllObjects();
    }
    // A file that is not a voxel file loads nothing and leaves no entity.
    {
        std::filesystem::create_directories(t.Root() / "Voxels");
        const std::filesystem::path bad = t.Root() / "Voxels" / "broken.kq";
        { std::ofstream(bad) << "not a voxel scene file"; }
        test::LogCapture log;
        const scene::AtlasObjectLoad load = voxels.LoadAtlasObject(bad.string(), "broken");
        EXPECT_EQ(load.entity, -1);
        EXPECT_EQ(load.atlasElement, -1);
        EXPECT_TRUE(log.Contains("LoadVoxelAtlasObject: '")) << "the refusal is logged";
    }
    // A world scene without an atlas collection sets it up for the first object loaded.
    {
        scene.reset();
        scene = std::make_unique<FirstScene>(false, false);
        const auto atlasLayers = [] {
            const volume::_KqVPlotterHead* h = volume::GetCollectionTable().Get(3);
            return h ? h->GetLayerManager() : nullptr;
        };
        ASSERT_EQ(atlasLayers(), nullptr);
        SceneVoxelWorld fresh(*scene);
        test::LogCapture log;
        const scene::AtlasObjectLoad load = fresh.LoadAtlasObject(asset->fullPath, "crate");
        EXPECT_GE(load.entity, 0);
        EXPECT_GE(load.atlasElement, 0);
        EXPECT_FALSE(load.box.IsEmpty());
        EXPECT_NE(atlasLayers(), nullptr);
        EXPECT_TRUE(log.Contains("LoadVoxelAtlasObject: setting the atlas collection up (depth offset -6)"));
    }
    Assets::ClearSources();
}

// A server's dynamic object of a stream file is a stream entity of its own, boxed by
// the stream; it is not copied into the atlas. Removing it closes the file again, so
// objects made and removed over a long run (every asset thumbnail makes one) hold no
// files.
TEST_F(AtlasTest, AServerVoxelObjectOfAStreamFileIsAStreamEntityThatClosesItsFile) {
    SceneVoxelWorld voxels(*scene);
    SourceTessary t;
    const std::filesystem::path file = t.Root() / "Voxels" / "world.yqvv";
    std::string error;
    ASSERT_TRUE(sampleworld::WriteSampleWorld(file.string(), error)) << error;
    const std::shared_ptr<Asset> asset =
        Assets::UpdateAssetByFile(file.string(), AssetFileEvent::Added, "", Guid(), false);
    ASSERT_NE(asset, nullptr);
    const std::int32_t coders = CoderMan::Get().GetUsedCount();
    const std::int32_t entitiesBefore = EntityCount();
    scene::ServerScene server;
    t.Serve(server, voxels);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto object = server.CreateObject(nullptr, "stream");
        auto data = server.AddVoxelData(object.get());
        ASSERT_NE(data, nullptr);
        data->SetAsset(asset);
        const std::int32_t id = object->GetEntityId();
        ASSERT_GE(id, 0) << "the stream file is bound as an entity";
        EXPECT_EQ(EntityCount(), entitiesBefore + 1);
        EXPECT_EQ(data->GetResource()->GetAtlasElement(), -1) << "nothing is copied into the atlas";
        const _Entity* e = scene->GetEntity(id);
        ASSERT_NE(e, nullptr);
        const auto* source = scene->GetRenderer()->GetSource(e->sourceIndex);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->isAtlasSource, 0);
        EXPECT_FALSE(source->streamInfo.AABBDC.IsEmpty()) << "boxed by the stream";
        EXPECT_GT(CoderMan::Get().GetUsedCount(), coders) << "the file is open (and its out-stream encoder)";
        EXPECT_TRUE(server.RemoveVoxelData(data));
        EXPECT_EQ(object->GetEntityId(), -1);
        EXPECT_EQ(EntityCount(), entitiesBefore);
        EXPECT_EQ(CoderMan::Get().GetUsedCount(), coders) << "removing the entity closed the file";
        server.DestroyObject(object.get());
    }
    server.ForceDestroyAllObjects();
}

} // namespace
} // namespace yq::studio
