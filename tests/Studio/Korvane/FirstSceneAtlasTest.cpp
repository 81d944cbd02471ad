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
#include "Scene/Transform.h"
#include "Scene/VoxelDataResource.h"
#include "Scene/VoxelWorld.h"
#include "game_core/kqStreaming.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeAgentRCollection.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "game_volume/kqVolumeInteractExec.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "SampleWorld.h"

#include "../../Core/File/LogCapture.h"
#include "../../Core/File/TempDir.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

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
    ASSERT_FALSE(e->aabb.IsEmpty());
    for (int axis = 0; axis < 3; ++axis) {
        const std::int32_t lo[3] = {1024, 2048, 4096}, hi[3] = {1536, 2304, 4480};
        EXPECT_LE(e->aabb.min[axis], lo[axis]) << axis;
        EXPECT_GE(e->aabb.max[axis], hi[axis]) << axis;
        EXPECT_EQ((static_cast<std::int64_t>(e->aabb.min[axis]) + e->aabb.max[axis]) / 2,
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

// The world scene stands the legacy world's cell tree up at its set-up and places its
// atlas objects in it, so the intersection agent's search for objects near a ray finds
// them: a ray down onto the block's voxels hits the object at the block's top (y 2304,
// 4096 below the origin, within a voxel) and a ray beside the block hits nothing.
TEST_F(AtlasTest, ARayFindsAnAtlasObjectThroughTheLegacyWorldsCells) {
    const std::int32_t object = Make("crate");
    ASSERT_GE(object, 0);
    const void* const legacyObject = GetLegacySceneWorld()->objects.Find(object);
    ASSERT_NE(legacyObject, nullptr);
    const auto cast = [](float x) {
        ZdCDRaySegm ray;
        ray.origin[0] = x, ray.origin[1] = 2304.0f + 4096.0f, ray.origin[2] = 4096.0f + 64.0f;
        ray.dir[0] = 0.0f, ray.dir[1] = -1.0f, ray.dir[2] = 0.0f;
        ray.length = 8192.0f;
        YQSceneIsect::_VolumeIsectInfo hit;
        hit.Clear();
        YQPlotterAgent::_PrimVolumeIsectAgent agent(&volume::GetCollectionTable(), -1);
        agent.Intersect(hit, ray, ~0ull, 0.0f, 3); // the objects alone
        return std::pair{hit, ray.length};
    };
    {
        const auto [hit, length] = cast(1024.0f + 64.0f);
        EXPECT_EQ(hit.object, legacyObject);
        EXPECT_EQ(hit.collectionId, 3);
        EXPECT_GE(length, 4096.0f - 128.0f);
        EXPECT_LE(length, 4096.0f + 128.0f);
    }
    const auto [hit, length] = cast(1024.0f - 4096.0f);
    EXPECT_EQ(hit.object, nullptr) << "beside the block";
    EXPECT_EQ(length, 8192.0f);
}

// The atlas collection's occupancy levels double from 128 units (voxel shift 7): level
// i has voxel shift 7 + i. An object's element names its whole-root level T (the
// collection's level count + 2), its whole-root brick lies at level T - 4, and its root
// is the supernode over that brick: voxel shift of level T - 4, plus 5. With the
// collection's 15 levels, T = 17, the brick's level is 13 (voxel shift 20) and the root
// size exponent 25 (2^25 units, 4096 m), whatever the object's size; the object's own
// level does not enter. (The former root, the object's level-0 voxel shift 7 plus 5,
// was 2^12 units: eight roots held 256 voxels, not a 400-voxel object.)
TEST_F(AtlasTest, AnObjectsRootIsTheSupernodeOverItsWholeRootBrickWhateverItsSize) {
    Layer* occupancy = layers->GetLayer(head->GetSlot(0));
    ASSERT_EQ(occupancy->GetLodCount(), 15u);
    for (std::uint32_t i = 0; i < occupancy->GetLodCount(); ++i)
        ASSERT_EQ(occupancy->GetLod(i)->voxelShift, 7u + i) << i;
    struct Case {
        std::int32_t voxels; // level-0 voxels along x
        std::int32_t level;  // the object's level
    } const cases[] = {{4, 0}, {400, 0}, {2000, 0}, {400, 2}};
    std::int32_t row = 0;
    for (const Case& c : cases) {
        const std::int32_t x0 = 1 << 22, y0 = (1 << 21) + (row++ << 19), z0 = 1 << 20;
        const std::int32_t x1 = x0 + 128 * (c.voxels - 1);
        // Voxels at both ends, so the content spans the whole object.
        occupancy->GetLod(0)->SetVoxel({x0, y0, z0});
        occupancy->GetLod(0)->SetVoxel({x1, y0, z0});
        head->DownsampleLods(head->GetSlot(0), 0, static_cast<int>(occupancy->GetLodCount()) - 1, false,
                             std::nullopt, false, false);
        const std::int32_t object =
            scene->CreateVoxelAtlasObject("crate", AABBi::Make(x0, y0, z0, x1 + 128, y0 + 128, z0 + 128), c.level, nullptr);
        ASSERT_GE(object, 0) << c.voxels;
        std::int32_t id = -1;
        ASSERT_EQ(scene->BindVoxelAtlasObject(object, "", &id), 0) << c.voxels;
        const _Entity* e = scene->GetEntity(id);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->ag_elm.wholeRootLevel, 17) << c.voxels;
        EXPECT_EQ(e->rootNodeSdp, 25) << c.voxels << " voxels at level " << c.level;
        // Eight roots hold the object along its longest axis.
        EXPECT_GE(8.0 * std::ldexp(1.0, e->rootNodeSdp), 128.0 * c.voxels) << c.voxels;
    }
}

TEST_F(AtlasTest, AnElementWhoseWholeRootLevelTheCollectionLacksIsRefused) {
    legacy_test::LegacyLogCapture legacy;
    const std::int32_t object = Make("crate");
    ASSERT_GE(object, 0);
    Layer* atlas = scene->EnsureAtlasGraphLayer();
    database::LayerLod* lod = atlas->GetLod(0);
    const auto& seg = *GetLegacySceneWorld()->FindVoxelSegment(object);
    database::BtRef bt = lod->GetBt({seg.pos[0] >> (lod->btShift - 2), seg.pos[1] >> (lod->btShift - 3),
                                     seg.pos[2] >> (lod->btShift - 3)});
    // A brick holds two elements along x; the object's is the one of kind 2.
    std::uint8_t* data = bt.GetWriteData();
    ASSERT_NE(data, nullptr);
    std::uint8_t* element = data[0] == 2 ? data : data + 32;
    ASSERT_EQ(element[0], 2);
    const std::int32_t before = EntityCount();
    for (const std::uint8_t top : {std::uint8_t(3), std::uint8_t(19), std::uint8_t(200)}) {
        element[2] = top; // whole-root brick at level -1, 15 and 196: none of 0..14
        std::int32_t id = -7;
        EXPECT_EQ(scene->BindVoxelAtlasObject(object, "", &id), -1) << int(top);
        EXPECT_EQ(id, -7) << int(top);
    }
    EXPECT_EQ(EntityCount(), before) << "a refused binding leaves no entity";
    EXPECT_NE(legacy.Text().find("db_segm_ptr points to non-existent atlas elm!"), std::string::npos);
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
    scene::ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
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

// Every message of a save, the layer copies and the closing warnings included, names
// the resource's Save as the function it comes from, so a log filtered by function
// shows the whole save; and the messages come in the order of the save's stages (the
// element's level check belongs to the preparation, before its time is reported).
TEST_F(AtlasTest, EveryMessageOfASaveNamesTheResourcesSaveInStageOrder) {
    class FunctionSink final : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::string text;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            spdlog::memory_buf_t formatted;
            formatter_->format(msg, formatted);
            text.append(formatted.data(), formatted.size());
        }
        void flush_() override {}
    };
    ASSERT_EQ(scene->SetupCollection(1, -6, true, FilePath()), 0);
    std::int32_t element = -1;
    ASSERT_GE(Make("crate", &element), 0);
    SceneVoxelWorld voxels(*scene);
    TempTessary t;
    scene::ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
    server.SetTessaryFolder(FilePath(t.Root()));
    server.SetVoxelWorld(&voxels);
    scene::VoxelDataResource r;
    r.SetScene(&server);
    r.SetAtlasElement(element);
    r.SetTerminalLod(1); // coarser than the element's finest level: the "not the same" warning
    r.SetCentre(1280, 2176, 4224);
    r.MarkChanged(scene::VoxelBox{{1024, 2048, 4096}, {1536, 2304, 4480}});

    test::LogCapture capture; // brings the logger up and lets every level through
    auto sink = std::make_shared<FunctionSink>();
    sink->set_pattern("%!|%v");
    Logging::GetLogger()->sinks().push_back(sink);
    const bool saved = r.Save((t.Root() / "Voxels" / "named.kq").string(), true);
    auto& sinks = Logging::GetLogger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    ASSERT_TRUE(saved);

    const char* const messages[] = {
        "VoxelDataResource::Save: saving to file ",
        "Atlas elm terminal lod=0 and the vdr terminal voxel lod=1 are not the same",
        "VoxelDataResource::Save: time to prepare : ",
        "  layer volume load_bt:",
        "VoxelDataResource::Save: time to copy : ",
        "VoxelDataResource::Save: time to reconstruct LODs: ",
        "CompressC32ToC4 : no data ?",
        "VoxelDataResource::Save: time to compress : ",
        "VoxelDataResource::Save: saving unoptimized DB content from impexPH to ",
        "VoxelDataResource::Save: time to export KQ file : ",
        "VoxelDataResource::Save: saved in ",
    };
    std::size_t previous = 0;
    for (const char* m : messages) {
        SCOPED_TRACE(m);
        const std::size_t at = sink->text.find(std::string("|") + m);
        ASSERT_NE(at, std::string::npos) << sink->text;
        EXPECT_GE(at, previous) << "out of stage order:\n" << sink->text;
        previous = at;
        const std::size_t lineStart = sink->text.rfind('\n', at);
        const std::string function =
            sink->text.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                              at - (lineStart == std::string::npos ? 0 : lineStart + 1));
        EXPECT_EQ(function, "yq::scene::VoxelDataResource::Save");
    }
}

// The save reads the element through the object's atlas reference: an element whose
// object has no voxel segment, or whose segment names another collection, is reported
// through the process logger only (the save's verbosity keeps the legacy log quiet),
// and the save goes on at the resource's own level.
TEST_F(AtlasTest, ASaveReportsAnElementItsObjectDoesNotReference) {
    ASSERT_EQ(scene->SetupCollection(1, -6, true, FilePath()), 0);
    SceneVoxelWorld voxels(*scene);
    TempTessary t;
    scene::ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
    server.SetTessaryFolder(FilePath(t.Root()));
    server.SetVoxelWorld(&voxels);
    LegacySceneWorld* world = GetLegacySceneWorld();
    struct Case {
        const char* name;
        bool dropSegment;
        std::int16_t collection;
        const char* expected;
    } cases[] = {
        {"bare", true, 3,
         "_AtlasGraphAgent::GetAtlasElmCopy: Legacy object doesn't reference an atlas elm - does it have any voxels?"},
        {"elsewhere", false, 5,
         "_AtlasGraphAgent::GetAtlasElmCopy: dbSegmPtr (collectionId=5) does not reference the provided phAtlas "
         "(collectionId=3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int32_t element = -1;
        // Each case's object stands on its own element.
        const std::int32_t dx = c.dropSegment ? 0 : 8192;
        const std::int32_t object =
            scene->CreateVoxelAtlasObject(c.name, AABBi::Make(1024 + dx, 2048, 4096, 1536 + dx, 2304, 4480), 0, &element);
        ASSERT_GE(object, 0);
        if (c.dropSegment)
            world->voxelSegments.erase(object);
        else
            world->voxelSegments[object].collection = c.collection;

        scene::VoxelDataResource r;
        r.SetScene(&server);
        r.SetAtlasElement(element);
        r.SetTerminalLod(0);
        r.SetCentre(1280, 2176, 4224);
        r.MarkChanged(scene::VoxelBox{{1024, 2048, 4096}, {1536, 2304, 4480}});
        test::LogCapture log;
        legacy_test::LegacyLogCapture legacy;
        const std::filesystem::path file = t.Root() / "Voxels" / (std::string(c.name) + ".kq");
        EXPECT_TRUE(r.Save(file.string(), true));
        EXPECT_TRUE(log.Contains(c.expected));
        EXPECT_EQ(legacy.Text().find("GetAtlasElmCopy"), std::string::npos);
        EXPECT_TRUE(std::filesystem::is_regular_file(file));
    }
}

TEST_F(AtlasTest, ASaveKeepsTheWorkingColoursAndFillsTheCompressedOnes) {
    // The save compresses "rend/color32" into "rend/color4" over every level of the copy
    // and keeps the 32-bit levels, in the copy and in the file.
    ASSERT_EQ(scene->SetupCollection(1, -6, true, FilePath()), 0);
    std::int32_t element = -1;
    ASSERT_GE(Make("crate", &element), 0);
    SceneVoxelWorld voxels(*scene);
    TempTessary t;
    scene::ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
    server.SetTessaryFolder(FilePath(t.Root()));
    server.SetVoxelWorld(&voxels);
    scene::VoxelDataResource r;
    r.SetScene(&server);
    r.SetAtlasElement(element);
    r.SetTerminalLod(0);
    r.SetCentre(1280, 2176, 4224);
    r.MarkChanged(scene::VoxelBox{{1024, 2048, 4096}, {1536, 2304, 4480}});
    const std::filesystem::path path = t.Root() / "Voxels" / "crate.kq";
    ASSERT_TRUE(r.Save(path.string(), true));

    volume::_KqVPlotterHead* impex = volume::GetCollectionTable().Get(1);
    ASSERT_NE(impex, nullptr);
    LayerManager* copy = impex->GetLayerManager();
    Layer* c32 = copy->FindLayer("rend/color32", LayerManager::EndsWith);
    Layer* c4 = copy->FindLayer("rend/color4", LayerManager::EndsWith);
    ASSERT_NE(c32, nullptr);
    ASSERT_NE(c4, nullptr);
    // Levels 0 to the copy's last level (as many as its occupancy has): the 4 x 2 x 3
    // block of the fixture reaches every one of them.
    const std::uint32_t levels = copy->GetLayer(impex->GetSlot(0))->GetLodCount();
    ASSERT_GT(levels, 1u);
    ASSERT_GE(c32->GetLodCount(), levels);
    ASSERT_GE(c4->GetLodCount(), levels);
    for (std::uint32_t i = 0; i < levels; ++i) {
        EXPECT_GT(c32->GetLod(i)->GetBtCount(), 0u) << "the 32-bit colours stay, level " << i;
        EXPECT_GT(c4->GetLod(i)->GetBtCount(), 0u) << "the 4-bit blocks are made, level " << i;
    }

    // The file holds every voxel's 32-bit colour (the fixture's 0xFF00FF00), moved so
    // that the object's centre is the origin.
    AABBi loaded;
    ASSERT_TRUE(scene->LoadVoxelDBFromDisk(FilePath::FromUtf8(path.string()), 2, &loaded));
    volume::_KqVPlotterHead* back = volume::GetCollectionTable().Get(2);
    ASSERT_NE(back, nullptr);
    Layer* saved = back->GetLayerManager()->FindLayer("rend/color32", LayerManager::EndsWith);
    ASSERT_NE(saved, nullptr);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 2; ++y)
            for (int z = 0; z < 3; ++z)
                EXPECT_EQ(saved->GetLod(0)->ReadVoxel32({1024 + 128 * x - 1280, 2048 + 128 * y - 2176,
                                                         4096 + 128 * z - 4224},
                                                        0),
                          0xFF00FF00u)
                    << x << " " << y << " " << z;

    // A second save copies again from the atlas and compresses the same again.
    ASSERT_TRUE(r.Save((t.Root() / "Voxels" / "crate2.kq").string(), true));
    impex = volume::GetCollectionTable().Get(1);
    ASSERT_NE(impex, nullptr);
    c4 = impex->GetLayerManager()->FindLayer("rend/color4", LayerManager::EndsWith);
    ASSERT_NE(c4, nullptr);
    EXPECT_GT(c4->GetLod(0)->GetBtCount(), 0u);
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
        scene::ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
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

// The lowest set voxel (voxel units of the level: z, then y, then x) of a level,
// leaving out the voxels inside `skip` (world units) when it is given.
std::optional<database::Vec3i> LowestVoxel(database::LayerLod& lod, const AABBi* skip = nullptr) {
    const std::int32_t v = static_cast<std::int32_t>(lod.voxelShift);
    const std::int32_t s = static_cast<std::int32_t>(lod.btShift);
    std::optional<database::Vec3i> lowest;
    for (database::ReadBtIterator it = lod.ReadBtIterator(false); it.IsValid(); it.Next()) {
        const database::Vec3i bt = it.GetBtPos();
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
                for (int k = 0; k < 8; ++k) {
                    const database::Vec3i p{(bt.x << s) + (i << v), (bt.y << s) + (j << v), (bt.z << s) + (k << v)};
                    if (skip && p.x >= skip->min[0] && p.x < skip->max[0] && p.y >= skip->min[1] &&
                        p.y < skip->max[1] && p.z >= skip->min[2] && p.z < skip->max[2])
                        continue;
                    if (!lod.IsVoxelSet(p))
                        continue;
                    const database::Vec3i q{p.x >> v, p.y >> v, p.z >> v};
                    if (!lowest || std::tie(q.z, q.y, q.x) < std::tie(lowest->z, lowest->y, lowest->x))
                        lowest = q;
                }
    }
    return lowest;
}

// The colour a 4-bit block layer gives the voxel q (voxel units of the level): the
// voxel's 4 x 2 x 2 group (X, Y, Z) = (x >> 2, y >> 1, z >> 1) is word (X & 1) +
// 2 (Y & 1) + 4 (Z & 1) of the BT at (X >> 1, Y >> 1, Z >> 1), and the voxel is slot
// (x & 3) + 4 (y & 1) + 8 (z & 1) of the group. None without a block.
std::optional<volume::Rgb> BlockColour(database::LayerLod& c4, const database::Vec3i& q) {
    const database::Vec3i group{q.x >> 2, q.y >> 1, q.z >> 1};
    database::ReadBtRef bt = c4.GetReadBt({group.x >> 1, group.y >> 1, group.z >> 1});
    if (!bt.Exists() || !bt.GetReadData())
        return std::nullopt;
    std::uint64_t block = 0;
    std::memcpy(&block, bt.GetReadData() + 8 * ((group.x & 1) + 2 * (group.y & 1) + 4 * (group.z & 1)), 8);
    if (block == 0)
        return std::nullopt;
    return volume::DecodeC4Slot(block, static_cast<unsigned>((q.x & 3) + 4 * (q.y & 1) + 8 * (q.z & 1)));
}

// The crate of the load-and-save tests: 8 x 2 x 4 voxels of 128 units from (1024, 2048,
// 4096) in the atlas, with its coarser levels built. The group of i < 4, k < 2 has one
// colour; the other 4 x 2 x 2 groups one or two colours of their own.
const AABBi kCrate = AABBi::Make(1024, 2048, 4096, 2048, 2304, 4608);

volume::Rgb CrateColour(int i, int j, int k) {
    if (i < 4 && k < 2)
        return {0.2f, 0.6f, 0.9f};
    if (k < 2)
        return i % 2 ? volume::Rgb{0.3f, 0.1f, 0.5f} : volume::Rgb{0.9f, 0.8f, 0.1f};
    if (i < 4)
        return {0.1f, 0.9f, 0.3f};
    return j ? volume::Rgb{0.5f, 0.5f, 0.5f} : volume::Rgb{0.8f, 0.3f, 0.6f};
}

void WriteCrate(volume::_KqVPlotterHead& head) {
    Layer* occupancy = head.GetLayerManager()->GetLayer(head.GetSlot(0));
    Layer* c32 = head.GetLayerManager()->FindLayer("rend/color32", LayerManager::EndsWith);
    ASSERT_NE(occupancy, nullptr);
    ASSERT_NE(c32, nullptr);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 4; ++k) {
                const database::Vec3i p{1024 + 128 * i, 2048 + 128 * j, 4096 + 128 * k};
                occupancy->GetLod(0)->SetVoxel(p);
                c32->GetLod(0)->WriteVoxel32(p, volume::PackC32(CrateColour(i, j, k)));
            }
    head.DownsampleLods(head.GetSlot(0), 0, static_cast<int>(occupancy->GetLodCount()) - 1, false, std::nullopt,
                        false, false);
}

// A written file read into collection 2: its occupancy and 4-bit colour layers.
struct SavedFile {
    Layer* occupancy = nullptr;
    Layer* c4 = nullptr;
};
SavedFile OpenFile(FirstScene& scene, const std::shared_ptr<Asset>& asset) {
    AABBi box;
    if (!asset || !scene.LoadVoxelDBFromDisk(FilePath::FromUtf8(asset->fullPath), 2, &box))
        return {};
    volume::_KqVPlotterHead* file = volume::GetCollectionTable().Get(2);
    if (!file)
        return {};
    return {file->GetLayerManager()->GetLayer(file->GetSlot(0)),
            file->GetLayerManager()->FindLayer("rend/color4", LayerManager::EndsWith)};
}

// The block colour of every voxel of the crate in a file, the crate's lowest voxel
// being `lowest` (file voxels). False when a voxel has no block.
using CrateColours = volume::Rgb[8][2][4];
::testing::AssertionResult ReadCrate(database::LayerLod& c4, const database::Vec3i& lowest, CrateColours& out) {
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 4; ++k) {
                const auto c = BlockColour(c4, {lowest.x + i, lowest.y + j, lowest.z + k});
                if (!c)
                    return ::testing::AssertionFailure() << "no block for voxel " << i << " " << j << " " << k;
                out[i][j][k] = *c;
            }
    return ::testing::AssertionSuccess();
}

// Saved, loaded back as the server loads a linked file, painted with the brush and
// saved again: the brush writes one voxel's 32-bit colour, so the painted group's block
// is made again; the group's other voxels keep the colours the first file gave them,
// and every other block stays as it was.
TEST_F(AtlasTest, ABrushStrokeOnALoadedObjectKeepsTheOtherColoursOfItsBlockInTheNextFile) {
    ASSERT_EQ(scene->SetupCollection(1, -6, true, FilePath()), 0);
    WriteCrate(*head);
    Layer* occupancy = layers->GetLayer(head->GetSlot(0));
    Layer* atlasC32 = layers->FindLayer("rend/color32", LayerManager::EndsWith);
    std::int32_t element = -1;
    ASSERT_GE(scene->CreateVoxelAtlasObject("crate", kCrate, 0, &element), 0);
    SceneVoxelWorld voxels(*scene);
    SourceTessary t;
    scene::ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
    t.Serve(server, voxels);

    auto object = server.CreateObject(nullptr, "crate");
    auto data = server.AddVoxelData(object.get());
    server.RefreshComponentActivation(data);
    data->GetResource()->SetAtlasElement(element);
    data->GetResource()->SetCentre(1536, 2304, 4352); // a group corner: file voxels from (-4, -2, -2)
    data->GetResource()->MarkChanged(scene::VoxelBox{{1024, 2048, 4096}, {2048, 2304, 4608}});
    const std::shared_ptr<Asset> first = data->SaveAs("crate", true);
    ASSERT_NE(first, nullptr);

    // What the user has: the block colours of the first file, voxel by voxel.
    SavedFile file = OpenFile(*scene, first);
    ASSERT_NE(file.c4, nullptr);
    const std::optional<database::Vec3i> firstLowest = LowestVoxel(*file.occupancy->GetLod(0));
    ASSERT_TRUE(firstLowest.has_value());
    EXPECT_EQ(*firstLowest, (database::Vec3i{-4, -2, -2}));
    CrateColours reference;
    ASSERT_TRUE(ReadCrate(*file.c4->GetLod(0), *firstLowest, reference));

    // Loaded back into the atlas as the server loads an object's linked file.
    auto copy = server.CreateObject(nullptr, "copy");
    auto copyData = server.AddVoxelData(copy.get());
    copyData->SetAsset(first);
    server.RefreshComponentActivation(copyData);
    ASSERT_GE(copy->GetEntityId(), 0);
    const std::int32_t level = copyData->GetResource()->GetTerminalLod();
    database::LayerLod* atlasLevel = occupancy->GetLod(static_cast<std::uint32_t>(level));
    const std::optional<database::Vec3i> placed = LowestVoxel(*atlasLevel, &kCrate);
    ASSERT_TRUE(placed.has_value());
    const std::int32_t v = static_cast<std::int32_t>(atlasLevel->voxelShift);
    const auto atlasVoxel = [&](int i, int j, int k) {
        return database::Vec3i{(placed->x + i) << v, (placed->y + j) << v, (placed->z + k) << v};
    };
    ASSERT_TRUE(atlasLevel->IsVoxelSet(atlasVoxel(7, 1, 3)));
    database::LayerLod* atlasColours = atlasC32->GetLod(static_cast<std::uint32_t>(level));
    EXPECT_EQ(atlasColours->ReadVoxel32(atlasVoxel(0, 1, 1), 0), volume::PackC32(CrateColour(0, 1, 1)))
        << "a loaded object has the 32-bit colours its file keeps";

    // One brush stroke of the server's own user on voxel (1, 1, 1), in the group of one
    // colour, through the interaction executor: a sphere of 40 units round its centre.
    const database::Vec3i target = atlasVoxel(1, 1, 1);
    const std::int32_t half = (1 << v) / 2;
    YQSceneIsect::_VolumeIsectInfo hit;
    hit.Clear();
    hit.collectionId = 3;
    hit.lod_i = static_cast<std::int8_t>(level);
    hit.pos[0] = target.x + half, hit.pos[1] = target.y + half, hit.pos[2] = target.z + half;
    volume::ClientInteractEvent stroke;
    for (int a = 0; a < 3; ++a)
        stroke.origin[a] = static_cast<float>(hit.pos[a]);
    stroke.origin[1] += 4096.0f;
    stroke.dir[0] = 0, stroke.dir[1] = -1, stroke.dir[2] = 0;
    stroke.length = 8192.0f;
    stroke.toolId = stroke.prevToolId = volume::kToolBrush;
    stroke.strokeId = 1;
    stroke.r[0] = stroke.r[1] = 40.0f;
    stroke.colour[0] = 1, stroke.colour[1] = 0, stroke.colour[2] = 0, stroke.colour[3] = 1;
    volume::ClientInteractEventExec exec{&GetProjCore(), 0};
    YQSceneIsect::_VolumeIsectInfo done;
    exec.Execute(done, kqstreaming::_KqStreaming::kServerSender, -1, stroke, &hit);
    // The brush paints at 0.7 of the event's colour, the one voxel its sphere holds.
    ASSERT_EQ(atlasColours->ReadVoxel32(target, 0), volume::PackC32({0.7f, 0, 0}));
    EXPECT_EQ(atlasColours->ReadVoxel32(atlasVoxel(0, 1, 1), 0), volume::PackC32(CrateColour(0, 1, 1)));

    const std::shared_ptr<Asset> second = copyData->SaveAs("crate painted", false);
    ASSERT_NE(second, nullptr);
    file = OpenFile(*scene, second);
    ASSERT_NE(file.c4, nullptr);
    const std::optional<database::Vec3i> secondLowest = LowestVoxel(*file.occupancy->GetLod(0));
    ASSERT_TRUE(secondLowest.has_value());
    CrateColours got;
    ASSERT_TRUE(ReadCrate(*file.c4->GetLod(0), *secondLowest, got));
    // The painted voxel is the brush colour at the block's 5:6:5 end point: red
    // trunc(0.7 * 31 + 0.5) = 22 of 31.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 4; ++k) {
                SCOPED_TRACE(testing::Message() << "voxel " << i << " " << j << " " << k);
                const volume::Rgb want = i == 1 && j == 1 && k == 1 ? volume::Rgb{22.0f / 31, 0, 0} : reference[i][j][k];
                EXPECT_FLOAT_EQ(got[i][j][k].r, want.r);
                EXPECT_FLOAT_EQ(got[i][j][k].g, want.g);
                EXPECT_FLOAT_EQ(got[i][j][k].b, want.b);
            }
    server.ForceDestroyAllObjects();
    Assets::ClearSources();
}

// An object whose first file starts at voxel (0, 0, 0) is loaded at the atlas origin
// with its centre 4 voxels in from its corner, so its next save moves it by half a
// 4-bit brick in x. Saved, loaded, saved again with no edit and read again, every voxel
// keeps the colour of the first file, and the coarser levels of the second file have
// their blocks.
TEST_F(AtlasTest, AnObjectLoadedAndSavedAgainKeepsEveryColourOfItsFirstFile) {
    ASSERT_EQ(scene->SetupCollection(1, -6, true, FilePath()), 0);
    WriteCrate(*head);
    std::int32_t element = -1;
    ASSERT_GE(scene->CreateVoxelAtlasObject("crate", kCrate, 0, &element), 0);
    SceneVoxelWorld voxels(*scene);
    SourceTessary t;
    scene::ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
    t.Serve(server, voxels);

    auto object = server.CreateObject(nullptr, "crate");
    auto data = server.AddVoxelData(object.get());
    server.RefreshComponentActivation(data);
    data->GetResource()->SetAtlasElement(element);
    data->GetResource()->SetCentre(1024, 2048, 4096); // the crate's corner: file voxels from (0, 0, 0)
    data->GetResource()->MarkChanged(scene::VoxelBox{{1024, 2048, 4096}, {2048, 2304, 4608}});
    const std::shared_ptr<Asset> first = data->SaveAs("crate", true);
    ASSERT_NE(first, nullptr);
    SavedFile file = OpenFile(*scene, first);
    ASSERT_NE(file.c4, nullptr);
    const std::optional<database::Vec3i> firstLowest = LowestVoxel(*file.occupancy->GetLod(0));
    ASSERT_TRUE(firstLowest.has_value());
    ASSERT_EQ(*firstLowest, (database::Vec3i{0, 0, 0}));
    CrateColours reference;
    ASSERT_TRUE(ReadCrate(*file.c4->GetLod(0), *firstLowest, reference));

    auto copy = server.CreateObject(nullptr, "copy");
    auto copyData = server.AddVoxelData(copy.get());
    copyData->SetAsset(first);
    server.RefreshComponentActivation(copyData);
    ASSERT_GE(copy->GetEntityId(), 0);
    const std::shared_ptr<Asset> second = copyData->SaveAs("crate again", false);
    ASSERT_NE(second, nullptr);

    file = OpenFile(*scene, second);
    ASSERT_NE(file.c4, nullptr);
    const std::optional<database::Vec3i> secondLowest = LowestVoxel(*file.occupancy->GetLod(0));
    ASSERT_TRUE(secondLowest.has_value());
    CrateColours got{};
    ASSERT_TRUE(ReadCrate(*file.c4->GetLod(0), *secondLowest, got));
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 4; ++k) {
                SCOPED_TRACE(testing::Message() << "voxel " << i << " " << j << " " << k);
                EXPECT_FLOAT_EQ(got[i][j][k].r, reference[i][j][k].r);
                EXPECT_FLOAT_EQ(got[i][j][k].g, reference[i][j][k].g);
                EXPECT_FLOAT_EQ(got[i][j][k].b, reference[i][j][k].b);
            }
    // Every voxel of every coarser level has a block.
    const std::uint32_t levels = std::min(file.occupancy->GetLodCount(), file.c4->GetLodCount());
    ASSERT_GT(levels, 1u);
    for (std::uint32_t l = 1; l < levels; ++l) {
        database::LayerLod& shape = *file.occupancy->GetLod(l);
        const std::int32_t v = static_cast<std::int32_t>(shape.voxelShift);
        const std::int32_t s = static_cast<std::int32_t>(shape.btShift);
        for (database::ReadBtIterator it = shape.ReadBtIterator(false); it.IsValid(); it.Next()) {
            const database::Vec3i bt = it.GetBtPos();
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j)
                    for (int k = 0; k < 8; ++k) {
                        const database::Vec3i p{(bt.x << s) + (i << v), (bt.y << s) + (j << v), (bt.z << s) + (k << v)};
                        if (!shape.IsVoxelSet(p))
                            continue;
                        EXPECT_TRUE(BlockColour(*file.c4->GetLod(l), {p.x >> v, p.y >> v, p.z >> v}).has_value())
                            << "level " << l << " voxel " << (p.x >> v) << " " << (p.y >> v) << " " << (p.z >> v);
                    }
        }
    }
    server.ForceDestroyAllObjects();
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
        scene::ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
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
        ASSERT_FALSE(e->aabb.IsEmpty()) << "the entity is boxed by the loaded voxels";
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
    scene::ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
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

// ------------------------------------------------------------------ entities following their objects

// The crate block of the fixture saved as a voxel scene file of the tessary: the asset a
// dynamic object links.
std::shared_ptr<Asset> SaveCrateFile(AtlasTest& t, FirstScene& scene, SceneVoxelWorld& voxels,
                                     const SourceTessary& tessary) {
    EXPECT_EQ(scene.SetupCollection(1, -6, true, FilePath()), 0);
    std::int32_t element = -1;
    EXPECT_GE(scene.CreateVoxelAtlasObject("crate", AABBi::Make(1024, 2048, 4096, 1536, 2304, 4480), 0, &element), 0);
    (void)t;
    scene::ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
    tessary.Serve(server, voxels);
    scene::VoxelDataResource r;
    r.SetScene(&server);
    r.SetAtlasElement(element);
    r.SetTerminalLod(0);
    r.SetCentre(1280, 2176, 4288);
    r.MarkChanged(scene::VoxelBox{{1024, 2048, 4096}, {1536, 2304, 4480}});
    std::string error;
    std::shared_ptr<Asset> asset = r.SaveAs("crate", true, &error);
    EXPECT_NE(asset, nullptr) << error;
    return asset;
}

struct Pose {
    TVector3<float> position{0, 0, 0};
    TVector3<float> degrees{0, 0, 0};
    float scale = 1.0f;
};

void Place(scene::Object& object, const Pose& pose) {
    const std::shared_ptr<scene::Transform>& t = object.GetTransform();
    ASSERT_NE(t, nullptr);
    t->SetLocalPosition(pose.position);
    t->SetLocalEulerAngles(pose.degrees);
    t->SetLocalScale(pose.scale);
}

TVector3<float> CentreOf(const AABBi& box) {
    return TVector3<float>(float((std::int64_t(box.min[0]) + box.max[0]) >> 1),
                           float((std::int64_t(box.min[1]) + box.max[1]) >> 1),
                           float((std::int64_t(box.min[2]) + box.max[2]) >> 1));
}

// The entity draws its geometry as the object places a mesh: a point of the geometry
// at offset d (voxel units) from the entity's box centre lands where the object's
// transform maps d (in metres).
void ExpectEntityFollows(const _Entity& e, scene::Object& object) {
    ASSERT_EQ(e.entityTransform.kind, TTransform::kMatrix);
    const Mat4f m = e.entityTransform.GetMatrix();
    const TVector3<float> c = CentreOf(e.aabb);
    const TVector3<float> offsets[] = {{0, 0, 0}, {1024, 0, 0}, {0, 2048, -512}, {-300, 700, 1900}};
    for (const TVector3<float>& d : offsets) {
        const TVector3<float> got = m.TransformPoint(c + d);
        const TVector3<float> want = object.GetTransform()->TransformPoint(d * (1.0f / 8192.0f)) * 8192.0f;
        EXPECT_LT((got - want).Length(), 2.0f) << "offset (" << d.x << ", " << d.y << ", " << d.z << ") lands at ("
                                               << got.x << ", " << got.y << ", " << got.z << "), wanted (" << want.x
                                               << ", " << want.y << ", " << want.z << ")";
    }
}

// A server's voxel object places its entity every frame: moved, turned, scaled, under a
// parent that moves, and moved again. A client scene sharing the server's world (a
// client in the server's process) leaves the server's entities alone, and an object a
// client owns is placed by that client.
TEST_F(AtlasTest, AServerVoxelObjectsEntityFollowsItsObjectsWorldTransform) {
    SceneVoxelWorld voxels(*scene);
    SourceTessary t;
    const std::shared_ptr<Asset> asset = SaveCrateFile(*this, *scene, voxels, t);
    ASSERT_NE(asset, nullptr);
    scene::ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
    t.Serve(server, voxels);
    struct Case {
        const char* name;
        Pose parent;
        Pose pose;
        Pose then;
    } const cases[] = {
        {"at the origin", {}, {}, {{0.5f, 0, 0}, {0, 0, 0}, 1.0f}},
        {"moved", {}, {{3.0f, -2.0f, 5.0f}, {0, 0, 0}, 1.0f}, {{-40.0f, 7.0f, 0.25f}, {0, 0, 0}, 1.0f}},
        {"turned", {}, {{0, 0, 0}, {0, 90.0f, 0}, 1.0f}, {{0, 0, 0}, {45.0f, 0, 30.0f}, 1.0f}},
        {"scaled", {}, {{0, 0, 0}, {0, 0, 0}, 2.5f}, {{0, 0, 0}, {0, 0, 0}, 0.25f}},
        {"moved, turned and scaled", {}, {{-7.0f, 1.5f, 12.0f}, {30.0f, -45.0f, 60.0f}, 0.5f},
         {{100.0f, -3.0f, 9.0f}, {-10.0f, 170.0f, 5.0f}, 3.0f}},
        {"under a moved, turned and scaled parent", {{10.0f, 0, -4.0f}, {0, 0, 90.0f}, 2.0f},
         {{1.0f, 2.0f, 3.0f}, {0, 30.0f, 0}, 1.5f}, {{-1.0f, 0, 0}, {0, 0, 0}, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parent = server.CreateObject(nullptr, "parent");
        Place(*parent, c.parent);
        auto object = server.CreateObject(parent.get(), "crate");
        Place(*object, c.pose);
        auto data = server.AddVoxelData(object.get());
        ASSERT_NE(data, nullptr);
        data->SetAsset(asset);
        const std::int32_t id = object->GetEntityId();
        ASSERT_GE(id, 0);
        const _Entity* e = scene->GetEntity(id);
        ASSERT_NE(e, nullptr);
        ASSERT_FALSE(e->aabb.IsEmpty()) << "the pivot is the entity's box centre";
        server.Update(); // the frame's voxel stage
        ExpectEntityFollows(*e, *object);

        // Moved again (the parent too): the next frame follows, and tells the clients.
        Place(*object, c.then);
        parent->GetTransform()->SetLocalPosition(c.parent.position + TVector3<float>(0, 1.0f, 0));
        scene->GetEntity(id)->transformPendingClients = 0;
        server.SyncVoxelEntities();
        ExpectEntityFollows(*e, *object);
        EXPECT_NE(e->transformPendingClients, 0u) << "a new placement goes to every client";
        // Standing still changes nothing and sends nothing.
        scene->GetEntity(id)->transformPendingClients = 0;
        server.SyncVoxelEntities();
        EXPECT_EQ(e->transformPendingClients, 0u);

        // A client scene in the server's process shares the world: its copies of the
        // objects do not place the server's entities.
        const Mat4f placed = e->entityTransform.GetMatrix();
        {
            scene::Scene client("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr);
            client.SetVoxelWorld(&voxels);
            auto copy = client.CreateObject(nullptr, "client copy");
            ASSERT_NE(client.AddVoxelData(copy.get()), nullptr);
            copy->SetEntityId(id);
            Place(*copy, {{55.0f, 0, 0}, {0, 0, 0}, 1.0f});
            client.SyncVoxelEntities();
            EXPECT_EQ(e->entityTransform.GetMatrix(), placed);
            copy->SetEntityId(-1);
            client.ForceDestroyAllObjects();
        }
        // An object a client owns is placed by that client: the server's copy does not
        // move its entity, and the entity takes the owner's transforms.
        object->SetOwner(5);
        Place(*object, c.pose);
        server.SyncVoxelEntities();
        EXPECT_EQ(e->entityTransform.GetMatrix(), placed);
        EXPECT_EQ(e->ownerClient, 5);
        object->SetOwner(0);
        server.SyncVoxelEntities();
        ExpectEntityFollows(*e, *object);
        EXPECT_EQ(e->ownerClient, 0);

        // An inactive object (itself, or under an inactive parent; owned or not) shows
        // nowhere: hidden here, and the clients are told; active again, it shows again.
        constexpr std::uint8_t kGlobal = _Entity::kGlobalVisibility;
        for (const auto& hidden : {object, parent}) {
            for (const std::uint32_t owner : {0u, 5u}) {
                object->SetOwner(owner);
                hidden->SetActive(false);
                scene->GetEntity(id)->infoPendingClients = 0;
                server.SyncVoxelEntities();
                EXPECT_EQ(e->entityFlags & kGlobal, 0) << hidden->GetName() << " inactive, owner " << owner;
                EXPECT_NE(e->infoPendingClients, 0u) << "the clients are told";
                hidden->SetActive(true);
                server.SyncVoxelEntities();
                EXPECT_EQ(e->entityFlags & kGlobal, kGlobal);
            }
        }
        object->SetOwner(0);
        scene->GetEntity(id)->infoPendingClients = 0;
        server.SyncVoxelEntities();
        EXPECT_EQ(e->infoPendingClients, 0u) << "an unchanged visibility sends nothing";
        server.DestroyObject(parent.get());
    }
    // A pose that is no number leaves the last placement.
    auto object = server.CreateObject(nullptr, "crate");
    auto data = server.AddVoxelData(object.get());
    data->SetAsset(asset);
    const _Entity* e = scene->GetEntity(object->GetEntityId());
    ASSERT_NE(e, nullptr);
    Place(*object, {{2.0f, 0, 0}, {0, 0, 0}, 1.0f});
    server.SyncVoxelEntities();
    const Mat4f placed = e->entityTransform.GetMatrix();
    object->GetTransform()->SetLocalPosition(TVector3<float>(std::nanf(""), 0, 0));
    server.SyncVoxelEntities();
    EXPECT_EQ(e->entityTransform.GetMatrix(), placed);
    server.ForceDestroyAllObjects();
}

// On a client the entity a server object streams takes the server's placement; when
// this client moves the object itself (it owns it, or the object takes no transforms
// from the server) the entity follows the client's copy, and goes back to the server's
// placement when that ends. An inactive object's entity is not shown.
TEST_F(AtlasTest, AClientsEntityTakesTheServersPlacementUnlessTheClientMovesTheObject) {
    const Pose pose{{4.0f, -1.0f, 2.5f}, {20.0f, 75.0f, -10.0f}, 1.75f};
    std::uint8_t sourceInfo[YQRendVolume::kSourceInfoBytes];
    std::uint8_t entityInfo[YQRendVolume::kEntityInfoBytes];
    std::uint8_t transform[YQRendVolume::kEntityTransfBytes];
    std::int32_t serverId = -1;
    Mat4f streamed;
    {
        SceneVoxelWorld voxels(*scene);
        SourceTessary t;
        const std::shared_ptr<Asset> asset = SaveCrateFile(*this, *scene, voxels, t);
        ASSERT_NE(asset, nullptr);
        scene::ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
        t.Serve(server, voxels);
        auto object = server.CreateObject(nullptr, "crate");
        Place(*object, pose);
        server.AddVoxelData(object.get())->SetAsset(asset);
        serverId = object->GetEntityId();
        ASSERT_GE(serverId, 0);
        server.SyncVoxelEntities();
        _Entity* e = scene->GetEntity(serverId);
        ASSERT_NE(e, nullptr);
        ExpectEntityFollows(*e, *object);
        streamed = e->entityTransform.GetMatrix();
        YQRendVolume::_YQVVRenderer& r = *scene->GetRenderer();
        ASSERT_TRUE(r.WriteSourceInfoRecord(e->sourceIndex, true, sourceInfo));
        ASSERT_TRUE(r.WriteEntityInfoRecord(serverId, true, entityInfo));
        ASSERT_TRUE(r.WriteEntityTransformRecord(serverId, transform));
        server.ForceDestroyAllObjects();
        Assets::ClearSources();
    }
    scene.reset();
    scene = std::make_unique<FirstScene>(true, false);
    YQRendVolume::_YQVVRenderer& r = *scene->GetRenderer();
    r.streaming.client = 1;
    r.ownClientId = 9;
    ASSERT_EQ(r.ReceiveSourceInfoRecords(sourceInfo, sizeof sourceInfo), 1);
    ASSERT_EQ(r.ReceiveEntityInfoRecords(entityInfo, sizeof entityInfo), 1);
    const std::int32_t local = scene->TranslateServerEntityId(serverId);
    ASSERT_GE(local, 0);
    _Entity& e = *scene->GetEntity(local);
    ASSERT_EQ(r.ReceiveEntityTransformRecords(-1, transform, sizeof transform, false), 1);
    EXPECT_EQ(e.entityTransform.GetMatrix(), streamed);

    SceneVoxelWorld voxels(*scene);
    scene::Scene client("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    client.SetVoxelWorld(&voxels);
    auto object = client.CreateObject(nullptr, "crate");
    ASSERT_NE(client.AddVoxelData(object.get()), nullptr);
    object->SetEntityId(serverId); // the id the server's scene message carries
    Place(*object, {{-30.0f, 0, 0}, {0, 0, 0}, 1.0f}); // the client's copy stands elsewhere

    struct Case {
        const char* name;
        std::uint32_t owner;
        bool receiveTransform;
        bool followsTheCopy;
    } const cases[] = {
        {"the server's object", 0, true, false},
        {"owned by this client", 9, true, true},
        {"owned by another client", 4, true, false},
        {"taking no transforms from the server", 0, false, true},
        {"the server's again", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        object->SetOwner(c.owner);
        object->SetReceiveTransform(c.receiveTransform);
        e.transformPendingClients = 0;
        client.Update();
        EXPECT_EQ(e.ownerClient, static_cast<std::int32_t>(c.owner));
        EXPECT_EQ((e.entityFlags & _Entity::kFrozen) == 0, c.followsTheCopy);
        if (c.followsTheCopy) {
            ExpectEntityFollows(e, *object);
            EXPECT_NE(e.transformPendingClients & 1u, 0u) << "marked for the owner to send";
        } else {
            EXPECT_EQ(e.entityTransform.GetMatrix(), streamed) << "the server's placement";
        }
    }
    // Where the client's copy stands like the server's object, the client draws the
    // entity where the server does.
    object->SetOwner(9);
    Place(*object, pose);
    client.SyncVoxelEntities();
    const Mat4f own = e.entityTransform.GetMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(own.Data()[i], streamed.Data()[i], 1e-3f * (1.0f + std::fabs(streamed.Data()[i]))) << i;

    // Inactive objects' entities are not shown.
    object->SetActive(false);
    client.SyncVoxelEntities();
    EXPECT_EQ(e.entityFlags & _Entity::kLocalVisibility, 0);
    object->SetActive(true);
    client.SyncVoxelEntities();
    EXPECT_NE(e.entityFlags & _Entity::kLocalVisibility, 0);
    object->SetEntityId(-1);
    client.ForceDestroyAllObjects();
}

// Every object linking a voxel scene file holds a band of the atlas collection while its
// entity lives; however the link ends (unlinked, the component removed, the object
// destroyed as an asset thumbnail's temporary object is, the component turned static),
// the band, its voxels, its element and its legacy object go, and the next load takes
// the band again: a long run holds only the bands of what is linked at once.
TEST_F(AtlasTest, AVoxelFilesAtlasBandGoesBackWhenItsLinkEnds) {
    SceneVoxelWorld voxels(*scene);
    SourceTessary t;
    const std::shared_ptr<Asset> asset = SaveCrateFile(*this, *scene, voxels, t);
    ASSERT_NE(asset, nullptr);
    scene::ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
    t.Serve(server, voxels);
    // One object stays linked throughout: the rounds' bands come after its band.
    auto kept = server.CreateObject(nullptr, "kept");
    server.AddVoxelData(kept.get())->SetAsset(asset);
    ASSERT_GE(kept->GetEntityId(), 0);

    LegacySceneWorld* world = GetLegacySceneWorld();
    const auto validElements = [&] {
        std::size_t n = 0;
        for (const auto& entry : world->atlasElements)
            n += entry.has_value();
        return n;
    };
    const auto occupancyBts = [&] {
        std::vector<std::uint64_t> counts;
        Layer* occupancy = layers->GetLayer(head->GetSlot(0));
        for (std::uint32_t i = 0; i < occupancy->GetLodCount(); ++i)
            counts.push_back(occupancy->GetLod(i)->GetBtCount());
        return counts;
    };
    const std::size_t bands = scene->GetAtlasBands().size();
    const std::int64_t extent = scene->GetAtlasBandExtent();
    const std::size_t elements = validElements();
    const std::size_t segments = world->voxelSegments.size();
    // (A component turned static loads its file as the terrain: an entity of its own.)
    const auto atlasEntities = [&] {
        std::int32_t n = 0;
        YQRendVolume::_YQVVRenderer& r = *scene->GetRenderer();
        for (std::int32_t i = 0; i < r.EntityIds().Length(); ++i)
            if (const _Entity* e = r.GetEntity(i); e && r.GetSource(e->sourceIndex) &&
                                                  r.GetSource(e->sourceIndex)->isAtlasSource)
                ++n;
        return n;
    };
    const std::int32_t entities = atlasEntities();
    const std::vector<std::uint64_t> bts = occupancyBts();
    ASSERT_EQ(bands, 1u);

    enum class End { Unlink, RemoveComponent, DestroyObject, TurnStatic };
    const End ends[] = {End::Unlink, End::RemoveComponent, End::DestroyObject, End::TurnStatic};
    std::int64_t firstStart = -1;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        auto object = server.CreateObject(nullptr, "round");
        auto data = server.AddVoxelData(object.get());
        data->SetAsset(asset);
        const std::int32_t id = object->GetEntityId();
        ASSERT_GE(id, 0);
        ASSERT_EQ(scene->GetAtlasBands().size(), bands + 1);
        std::int64_t start = -1; // the kept object's band is the first
        for (const auto& [index, band] : scene->GetAtlasBands())
            start = std::max(start, band.start);
        if (firstStart < 0)
            firstStart = start;
        EXPECT_EQ(start, firstStart) << "the band given back is taken again";
        EXPECT_NE(occupancyBts(), bts) << "the object's voxels stand in the atlas";
        // Two more entities bound to the object's atlas object: one removed alone leaves
        // the object standing, the other goes with it.
        const std::int32_t element = data->GetResource()->GetAtlasElement();
        const std::int32_t alone = voxels.BindAtlasObject(element), bound = voxels.BindAtlasObject(element);
        ASSERT_GE(alone, 0);
        ASSERT_GE(bound, 0);
        voxels.RemoveEntity(alone);
        EXPECT_EQ(scene->GetEntity(alone), nullptr);
        EXPECT_NE(scene->GetEntity(id), nullptr);
        EXPECT_EQ(scene->GetAtlasBands().size(), bands + 1);

        switch (ends[round % 4]) {
        case End::Unlink:
            data->SetAsset(nullptr);
            break;
        case End::RemoveComponent:
            EXPECT_TRUE(server.RemoveVoxelData(data));
            break;
        case End::DestroyObject:
            server.DestroyObject(object.get());
            break;
        case End::TurnStatic:
            data->Static(true);
            break;
        }
        EXPECT_EQ(scene->GetEntity(id), nullptr);
        EXPECT_EQ(scene->GetEntity(bound), nullptr) << "a bound entity goes with its atlas object";
        EXPECT_EQ(scene->GetAtlasBands().size(), bands);
        EXPECT_EQ(scene->GetAtlasBandExtent(), extent);
        EXPECT_EQ(validElements(), elements);
        EXPECT_EQ(world->voxelSegments.size(), segments);
        EXPECT_EQ(atlasEntities(), entities);
        EXPECT_EQ(occupancyBts(), bts) << "the band's voxels left the atlas, its coarser levels too";
        if (!object->IsDestroyed())
            server.DestroyObject(object.get());
    }
    // The object kept throughout still shows its voxels.
    EXPECT_NE(scene->GetEntity(kept->GetEntityId()), nullptr);
    EXPECT_GT(kept->GetVoxelData()->GetVoxelCount(), 0u);
    // An index no load made is refused and changes nothing.
    EXPECT_FALSE(scene->RemoveVoxelAtlasObject(-1));
    EXPECT_FALSE(scene->RemoveVoxelAtlasObject(123456));
    EXPECT_EQ(scene->GetAtlasBands().size(), bands);
    server.ForceDestroyAllObjects();
    EXPECT_TRUE(scene->GetAtlasBands().empty()) << "the kept object's band goes with it";
}

} // namespace
} // namespace yq::studio
