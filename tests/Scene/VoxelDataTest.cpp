// Voxel data: the component's records (current, older and legacy), the resource's
// statistics and file paths, the static terrain rules and the script-facing saves.

#include "SceneTestSupport.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/Script/LuaState.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Scene/RigidBody.h"
#include "Scene/Transform.h"
#include "Scene/VoxelData.h"
#include "Scene/VoxelDataResource.h"
#include "Scene/VoxelApi.h"
#include "Scene/VoxelWorld.h"
#include "kqRendScene/kqRendYQVVCDWithVV/YQVVRendererWithCD.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

using namespace yq;
using namespace yq::scene;

// A tree built by writing, turned into one to read from (every node).
void ToReadMode(XNode& node) {
    // The mode belongs to each node, so setting it on the root alone would leave the children in
    // write mode.
    node.readMode = 1;
    for (std::size_t i = 0; i < node.ChildCount(); ++i)
        ToReadMode(*node.Child(i));
}

// An empty string means that nothing was thrown, so a test can compare with "" to demand success.
// Only exceptions derived from std::exception are caught.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// A world that records what the voxel components ask of it.
class FakeWorld : public VoxelWorld {
public:
    // Every request is recorded, also one set to fail. Successful loads hand out 40, 41, 42 and so
    // on, which lets a test tell a second load from a terrain that was kept; a failed one leaves
    // -1.
    bool LoadStaticVoxelFile(const std::string& path, const VoxelDataParams& params) override {
        loads.push_back(path);
        lastParams = params;
        staticEntity = loadResult ? nextStaticEntity++ : -1;
        return loadResult;
    }
    // Resets only the current entity. The next number is not rewound, so a load after a clear gets
    // an entity that was not used before.
    void ClearStaticVoxels() override {
        ++clears;
        staticEntity = -1;
    }
    std::int32_t StaticStreamEntity() const override { return staticEntity; }
    std::int32_t TranslateServerEntityId(std::int32_t id) override { return id >= 100 ? id - 100 : -1; }
    // Notes the level that was asked for before answering, so a test can check which one the
    // counting picked. The pointer is not owned: the test keeps the level alive.
    const OccupancyLevel* GetAtlasOccupancy(std::int32_t lod) override {
        askedLod = lod;
        return occupancy;
    }
    // The request is recorded before the result is decided, so a failed export also appears in the
    // list. The target is written only on success, which leaves an existing file as it was after a
    // failure.
    bool SaveAtlasObject(const AtlasSaveRequest& r) override {
        saves.push_back(r);
        if (!saveResult)
            return false;
        std::ofstream(r.path) << "kq";
        return true;
    }

    std::vector<std::string> loads;
    VoxelDataParams lastParams;
    bool loadResult = true;
    int clears = 0;
    // The current entity is -1 while no terrain is loaded. The next one starts at 40, away from
    // the small ids the tests set by hand.
    std::int32_t staticEntity = -1, nextStaticEntity = 40;
    const OccupancyLevel* occupancy = nullptr;
    std::int32_t askedLod = -1;
    // Fills two lists in step: the entry at an index of one belongs to the same index of the
    // other, so both would have to be cleared for the indices to match again.
    void SyncEntity(const VoxelEntityState& state, bool serverScene) override {
        synced.push_back(state);
        syncedFromServer.push_back(serverScene);
    }

    std::vector<AtlasSaveRequest> saves;
    bool saveResult = true;
    std::vector<VoxelEntityState> synced;
    std::vector<bool> syncedFromServer;
};

// Two bricks of 8 x 8 x 8 voxels, 16 finest units wide (s = 4).
class TwoBricks : public OccupancyLevel {
public:
    // The shifts are in finest units: a brick is 1 << 4 = 16 wide and a voxel 1 << 1 = 2, which
    // makes 8 voxels along an edge.
    std::int32_t BtShift() const override { return 4; }
    std::int32_t VoxelShift() const override { return 1; }
    void ForEachBrick(const VoxelBox& box, const BrickFn& fn) const override {
        // Counts the walks, not the bricks, so a test can tell a cached statistic from one that
        // was counted again. It is mutable because the walk is const.
        ++walks;
        for (const auto& b : bricks) {
            const std::int32_t lo[3] = {b.pos[0] << 4, b.pos[1] << 4, b.pos[2] << 4};
            // The box's upper edge is exclusive: the brick at x = 1 covers 16 to 32 and is visited
            // for a maximum of 17, but not of 16.
            if (lo[0] + 16 > box.min[0] && lo[0] < box.max[0] && lo[1] + 16 > box.min[1] && lo[1] < box.max[1] &&
                lo[2] + 16 > box.min[2] && lo[2] < box.max[2])
                fn(b.pos, b.bits);
        }
    }
    // The position is in bricks, not in units. The eight words hold 512 bits, one for each of the
    // 8 x 8 x 8 voxels: bit 1 of the first word is voxel (1, 0, 0), and the last bit of the last
    // word is (7, 7, 7).
    struct Brick {
        std::int32_t pos[3];
        std::uint64_t bits[8];
    };
    std::vector<Brick> bricks;
    mutable int walks = 0;
};

// A folder on disk with an empty Voxels folder in it, removed with all its content at the end of
// the scope. It has to be declared before whatever still uses its files.
class TempTessary {
public:
    TempTessary() {
        // The process id keeps test runs in parallel apart, and the counter keeps apart two
        // folders within one process, as in the test that makes a second one beside the fixture's.
        root = std::filesystem::temp_directory_path() /
               ("voxdata_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(root / "Voxels");
    }
    ~TempTessary() {
        // The overload with an error code does not throw on a file system error, which would end
        // the program if it left a destructor.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path root;
    static inline int counter = 0;
};

// ---- records ---------------------------------------------------------------------------------

TEST(VoxelDataRecords, BinaryRoundTripKeepsEveryField) {
    scenetest::EnsureNameMaps();
    VoxelData a;
    a.save = false;
    a.editable = false;
    a.outline = true;
    a.SetSyncToClients(false);
    // This bias, like 4.25 and 0.5 below, has an exact binary form. The params are compared as a
    // whole, so each of their fields has to survive.
    a.lodBias = -2.5f;
    a.params.potScale = -3;
    // Needs more than 32 bits, so a field narrowed on the way through the record would fail the
    // comparison.
    a.params.startAtMs = 1234567890123;
    a.params.startAtFrame = 4.25;
    a.params.playbackSpeed = 0.5f;
    a.params.unpackOnLoad = true;
    a.SetStatic(true);
    XFile out;
    a.XFileWrite(out);
    // header, base, two flags, params (33 with their header), outline, sync, bias, link, static
    EXPECT_EQ(out.Data().size(), 4u + 21u + 2u + 33u + 6u + 22u + 1u);

    VoxelData b;
    XFile in(out.Data());
    b.XFileRead(in);
    EXPECT_EQ(b.GetId(), a.GetId());
    EXPECT_FALSE(b.save);
    EXPECT_FALSE(b.editable);
    EXPECT_TRUE(b.outline);
    EXPECT_FALSE(b.GetSyncToClients());
    EXPECT_EQ(b.lodBias, -2.5f);
    EXPECT_EQ(b.params, a.params);
    EXPECT_TRUE(b.IsStatic());
    // The record carries the mode but not the state of the terrain: a component that was read as
    // static still has to be loaded.
    EXPECT_FALSE(b.IsStaticLoaded());
}

// Version n of the record, written field by field as older writers did.
XFile OlderRecord(std::uint16_t version) {
    XFile f;
    // The tag 706 stands before the component's own fields and 700 before the nested base record,
    // each with its own version. The base stays at version 1 in all the records written here.
    f.SaveTypeVer(706, version);
    f.SaveTypeVer(700, 1);
    f.SaveBytes("0123456789abcdef", 16);
    f.Save<std::uint8_t>(1);
    // Versions 1 and 2 name a file by its path. Version 3 drops the string and carries an asset
    // link at the end instead.
    if (version <= 2)
        f.SaveString("old/file.kq");
    f.Save<std::uint8_t>(0); // save
    f.Save<std::uint8_t>(1); // editable
    VoxelDataParams p;
    p.potScale = 2;
    p.XFileWrite(f);
    // Outline, sync and bias appear with version 2, so a version 1 record ends after the params.
    if (version >= 2) {
        f.Save<std::uint8_t>(1);
        f.Save<std::uint8_t>(0);
        f.Save<float>(1.5f);
    }
    if (version >= 3) {
        AssetLink link;
        link.id = Guid::FromString("11111111222222223333333344444444");
        link.assetType = 151;
        link.XFileWrite(f);
    }
    return f;
}

TEST(VoxelDataRecords, OlderVersionsFillWhatTheyCarry) {
    scenetest::EnsureNameMaps();
    for (std::uint16_t v : {1, 2, 3}) {
        SCOPED_TRACE(v);
        VoxelData c;
        // Set before reading, so the check at the end shows that these records leave the mode
        // alone instead of resetting it.
        c.SetStatic(true);
        XFile in = OlderRecord(v);
        c.XFileRead(in);
        // Nothing may be left over: the path string of versions 1 and 2 has to be read past,
        // although it does not become a link.
        EXPECT_EQ(in.Remaining(), 0u);
        EXPECT_FALSE(c.save);
        EXPECT_EQ(c.params.potScale, 2);
        EXPECT_EQ(c.outline, v >= 2);
        // A version 1 record has no sync flag, so the component keeps its default of true; the
        // later ones carry a 0.
        EXPECT_EQ(c.GetSyncToClients(), v < 2);
        EXPECT_EQ(c.lodBias, v >= 2 ? 1.5f : 0.0f);
        EXPECT_EQ(c.PeekAssetLink().id.IsNil(), v < 3);
        EXPECT_TRUE(c.IsStatic()) << "only version 4 carries the mode";
    }
}

TEST(VoxelDataRecords, DamagedRecordsRaiseTheFileErrors) {
    XFile good;
    // Written from a default component, whose bytes are then damaged case by case.
    VoxelData{}.XFileWrite(good);
    const std::string bytes = good.Data();
    // Header numbers are stored low byte first: c0 02 reads as 704 instead of 706, and 05 00 as
    // version 5. The explicit length of 2 keeps the zero byte, at which a plain C string would
    // end. Cutting one byte loses the final static flag; 30 bytes end inside the header of the
    // params, which starts at byte 27.
    struct Case {
        std::string data;
        const char* error;
    } cases[] = {
        {std::string("\xc0\x02", 2) + bytes.substr(2), "XFile: LoadTypeVer: Serializable type mismatch."},
        {bytes.substr(0, 2) + std::string("\x05\x00", 2) + bytes.substr(4),
         "XFile: LoadTypeVer: Serializable version mismatch."},
        {bytes.substr(0, bytes.size() - 1), "XFile: File data load failed."},
        {bytes.substr(0, 30), "XFile: File data load failed."},
    };
    for (const Case& c : cases) {
        // A new component for each case, so that no values from a read that stopped halfway reach
        // the next one.
        VoxelData v;
        XFile in(c.data);
        EXPECT_EQ(ErrorOf([&] { v.XFileRead(in); }), c.error);
    }
}

TEST(VoxelDataRecords, TreeFormRoundTripsAndAMissingStaticChildMeansDynamic) {
    scenetest::EnsureNameMaps();
    VoxelData a;
    // Neither 0.1 nor 0.3 has an exact binary form, and both are compared exactly below, so the
    // tree form has to keep the float without rounding.
    a.lodBias = 0.1f;
    a.params.playbackSpeed = 0.3f;
    a.outline = true;
    XNode root;
    a.XSer(root);
    EXPECT_EQ(root.FindChild("Static"), nullptr);
    ASSERT_NE(root.FindChild("LodBias"), nullptr);

    VoxelData b;
    // Static beforehand, so the missing child has to change something. This differs from binary
    // records before version 4, which leave the mode untouched.
    b.SetStatic(true);
    ToReadMode(root);
    b.XSer(root);
    EXPECT_FALSE(b.IsStatic());
    EXPECT_EQ(b.lodBias, 0.1f);
    EXPECT_EQ(b.params.playbackSpeed, 0.3f);
    EXPECT_TRUE(b.outline);

    a.SetStatic(true);
    XNode again;
    a.XSer(again);
    // The second tree is read into the same component, which the first one has just made dynamic.
    ToReadMode(again);
    b.XSer(again);
    EXPECT_TRUE(b.IsStatic());
}

TEST(VoxelDataRecords, LegacyRecordsMakeTheComponentStaticOrCarryRendererSettings) {
    XFile st;
    st.SaveTypeVer(707, 9); // any tag and version
    st.SaveTypeVer(700, 1);
    st.SaveBytes("0123456789abcdef", 16);
    // This byte is the base's active flag: 0 makes the component inactive, as checked below.
    st.Save<std::uint8_t>(0);
    st.SaveString("terrain.kq");
    VoxelData v;
    // Gives the component a link first, so the nil id below shows that the read cleared it. The
    // file name in the record does not turn into a link.
    v.SetAssetLink(AssetLink{});
    v.GetAssetLink().id = Guid::FromString("11111111222222223333333344444444");
    v.ReadLegacyStaticRecord(st);
    EXPECT_TRUE(v.IsStatic());
    EXPECT_FALSE(v.IsActive());
    EXPECT_TRUE(v.PeekAssetLink().id.IsNil());
    EXPECT_EQ(v.PeekAssetLink().assetType, 0);

    XFile rr;
    // This record ends with outline, sync and a float bias. Reading it gives back the settings as
    // a value and needs no component; version 3 is accepted just as 0 is further down.
    rr.SaveTypeVer(708, 3);
    // The nested base is accepted at versions 0 and 1 in these tests, while version 2 is refused
    // below. Its version is checked even though that of the outer record is not.
    rr.SaveTypeVer(700, 0);
    rr.SaveBytes("0123456789abcdef", 16);
    rr.Save<std::uint8_t>(1);
    rr.Save<std::uint8_t>(1);
    rr.Save<std::uint8_t>(0);
    rr.Save<float>(-4.0f);
    const VoxelRendererSettings s = VoxelData::ReadLegacyRendererRecord(rr);
    EXPECT_TRUE(s.outline);
    EXPECT_FALSE(s.sync);
    EXPECT_EQ(s.lodBias, -4.0f);

    // Takes away half of the float at the end, so everything before it reads well and the error
    // comes from the last field.
    XFile cut(rr.Data().substr(0, rr.Data().size() - 2));
    EXPECT_EQ(ErrorOf([&] { VoxelData::ReadLegacyRendererRecord(cut); }), "XFile: File data load failed.");
    XFile badBase;
    badBase.SaveTypeVer(708, 0);
    badBase.SaveTypeVer(700, 2);
    EXPECT_EQ(ErrorOf([&] { VoxelData::ReadLegacyRendererRecord(badBase); }),
              "XFile: LoadTypeVer: Serializable version mismatch.");
}

TEST(VoxelDataRecords, AnObjectRecordWithALegacyStaticEntryGetsAStaticVoxelData) {
    scenetest::EnsureNameMaps();
    Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    Object::Ptr o = scene.CreateObject(nullptr, "terrain");
    XFile rec;
    o->XSave(rec, false);
    // Replace the component list's end (the u16 0 before the child list's) with a 707
    // record and a 708 record.
    std::string bytes = rec.Data();
    // The sizes are unsigned: on a shorter record the subtraction below would wrap round, so the
    // test has to stop here.
    ASSERT_GE(bytes.size(), 4u);
    // These four bytes are the two end marks, of the component list and of the child list. The
    // added records go in front of both, or the loader would stop before it reached them.
    const std::string tail = bytes.substr(bytes.size() - 4);
    bytes.resize(bytes.size() - 4);
    XFile extra;
    extra.SaveTypeVer(707, 0);
    extra.SaveTypeVer(700, 1);
    extra.SaveBytes("0123456789abcdef", 16);
    extra.Save<std::uint8_t>(1);
    extra.SaveString("x.kq");
    extra.SaveTypeVer(708, 0);
    // The two records have different ids, yet one component results: the mode comes from the
    // first, and outline, sync and bias from the second.
    extra.SaveTypeVer(700, 1);
    extra.SaveBytes("fedcba9876543210", 16);
    extra.Save<std::uint8_t>(1);
    extra.Save<std::uint8_t>(1);
    extra.Save<std::uint8_t>(0);
    extra.Save<float>(2.0f);
    bytes += extra.Data() + tail;

    // The object is loaded on its own, without a scene, so the mode can be checked without any
    // terrain being loaded.
    auto loaded = std::make_shared<Object>();
    XFile in(bytes);
    loaded->XLoad(in);
    std::shared_ptr<VoxelData> vd = loaded->GetVoxelData();
    ASSERT_TRUE(vd);
    EXPECT_TRUE(vd->IsStatic());
    EXPECT_TRUE(vd->outline);
    EXPECT_FALSE(vd->GetSyncToClients());
    EXPECT_EQ(vd->lodBias, 2.0f);
}

// ---- resource --------------------------------------------------------------------------------

// The update's voxel stage hands the world every dynamic voxel object that has an entity,
// with what the entity mirrors and where the object stands; static components, objects
// without an entity and destroyed ones are left out, and a scene without a voxel world
// hands nothing.
TEST(VoxelDataEntities, TheVoxelStageHandsEveryDynamicObjectWithAnEntityToTheWorld) {
    for (const bool serverScene : {true, false}) {
        SCOPED_TRACE(serverScene ? "server" : "client");
        // Declared before the scene, so it is destroyed after it and the scene's pointer stays
        // valid to the end.
        FakeWorld world;
        std::unique_ptr<Scene> owned = serverScene ? std::make_unique<ServerScene>(nullptr, nullptr, nullptr, nullptr, nullptr)
                                                   : std::make_unique<Scene>("ClientScene", nullptr, nullptr, nullptr,
                                                                             nullptr, false, nullptr);
        Scene& scene = *owned;
        scene.Update(); // no voxel world: nothing to hand
        scene.SetVoxelWorld(&world);
        const auto parent = scene.CreateObject(nullptr, "parent");
        const auto moved = scene.CreateObject(parent.get(), "moved");
        const auto plain = scene.CreateObject(nullptr, "plain");
        const auto none = scene.CreateObject(nullptr, "no entity");
        const auto terrain = scene.CreateObject(nullptr, "terrain");
        // Four objects get voxel data but only two qualify: one is left without an entity and one
        // is made static. The parent has no voxel data at all and serves only for its transform
        // and its active state.
        for (const auto& o : {moved, plain, none, terrain})
            ASSERT_NE(scene.AddVoxelData(o.get()), nullptr);
        // Sets the mode alone. Static() would also apply the rule of one per scene and load the
        // terrain.
        terrain->GetVoxelData()->SetStatic(true);
        moved->SetEntityId(7);
        plain->SetEntityId(3);
        terrain->SetEntityId(5);
        // The parent's 10 and the child's own (1, 2, 3) add up to the world position (11, 2, 3)
        // checked below. The child's scale of 2 shows as the length of its x axis.
        parent->GetTransform()->SetLocalPosition(TVector3<float>(10.0f, 0, 0));
        moved->GetTransform()->SetLocalPosition(TVector3<float>(1.0f, 2.0f, 3.0f));
        moved->GetTransform()->SetLocalScale(2.0f);
        moved->SetOwner(3);
        moved->SetReceiveTransform(false);

        scene.Update();
        // Also shows that one update hands each object over once, not once for each of its
        // changes.
        ASSERT_EQ(world.synced.size(), 2u);
        for (std::size_t i = 0; i < world.synced.size(); ++i) {
            const VoxelEntityState& got = world.synced[i];
            EXPECT_EQ(world.syncedFromServer[i], serverScene);
            // The order in which the objects arrive is not fixed, so each entry is matched by its
            // entity.
            const std::shared_ptr<Object>& o = got.entity == 7 ? moved : plain;
            ASSERT_TRUE(got.entity == 7 || got.entity == 3) << got.entity;
            EXPECT_EQ(got.localToWorld, o->GetTransform()->GetLocalToWorld());
            // The object whose owner was not set is handed over with 0.
            EXPECT_EQ(got.owner, got.entity == 7 ? 3u : 0u);
            EXPECT_EQ(got.receiveTransform, got.entity != 7);
            EXPECT_TRUE(got.active);
            if (got.entity == 7) {
                EXPECT_EQ(got.localToWorld.GetTranslation(), TVector3<float>(11.0f, 2.0f, 3.0f));
                EXPECT_FLOAT_EQ(got.localToWorld.GetXAxis().Length(), 2.0f);
            }
        }
        // An object under an inactive parent is handed over as inactive.
        world.synced.clear();
        parent->SetActive(false);
        // Runs the stage by itself, without the rest of an update.
        scene.SyncVoxelEntities();
        ASSERT_EQ(world.synced.size(), 2u);
        for (const VoxelEntityState& got : world.synced)
            EXPECT_EQ(got.active, got.entity != 7) << got.entity;
        // A destroyed object is not handed over again.
        world.synced.clear();
        // The entity is taken off before the object goes, because an object destroyed with a valid
        // entity is logged as an error. The other two are cleared below for the same reason.
        moved->SetEntityId(-1);
        // Destroying the parent takes its child with it. The local pointer still holds that
        // object, but the scene must no longer hand it over.
        scene.DestroyObject(parent.get());
        scene.SyncVoxelEntities();
        ASSERT_EQ(world.synced.size(), 1u);
        EXPECT_EQ(world.synced[0].entity, 3);
        plain->SetEntityId(-1);
        terrain->SetEntityId(-1);
        scene.ForceDestroyAllObjects();
    }
}

TEST(VoxelDataResourcePaths, MakeFilePathAppendsKqUnlessTheExtensionIsExactlyKq) {
    Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    scene.SetTessaryFolder(FilePath::FromUtf8("/t/tess"));
    // The comparison respects case, so rock.KQ gets a second extension. Only the last part of the
    // path counts: in a.kq/b the .kq belongs to a folder, and b still gets its own.
    const std::pair<const char*, const char*> cases[] = {
        {"rock", "/t/tess/Voxels/rock.kq"},
        {"rock.kq", "/t/tess/Voxels/rock.kq"},
        {"rock.KQ", "/t/tess/Voxels/rock.KQ.kq"},
        {"rocks/boulder", "/t/tess/Voxels/rocks/boulder.kq"},
        {"a.kq/b", "/t/tess/Voxels/a.kq/b.kq"},
        {"rock.kqx", "/t/tess/Voxels/rock.kqx.kq"},
    };
    for (const auto& [name, want] : cases)
        EXPECT_EQ(VoxelDataResource::MakeFilePath(scene, name), want) << name;
}

TEST(VoxelDataResourcePaths, ScriptNamesThatLeaveTheVoxelsFolderAreRefused) {
    // An empty answer means that the name is accepted. Backslashes separate parts just as slashes
    // do, and '..' is refused only as a whole part, so ..rock and rock..kq pass. Two leading
    // slashes are reported as a network path, not an absolute one, so that case has to be told
    // apart first.
    const std::pair<const char*, const char*> cases[] = {
        {"", "empty file name"},
        {"/etc/passwd", "absolute paths are not allowed"},
        {"\\x", "absolute paths are not allowed"},
        {"//server/share/x", "network paths are not allowed"},
        {"\\\\server\\share", "network paths are not allowed"},
        {"C:/x", "drive paths are not allowed"},
        {"../x", "'..' is not allowed in a path"},
        {"a/../../x", "'..' is not allowed in a path"},
        {"a\\..", "'..' is not allowed in a path"},
        {"rocks/boulder", ""},
        {"..rock", ""},
        {"rock..kq", ""},
    };
    for (const auto& [name, want] : cases)
        EXPECT_EQ(VoxelDataResource::CheckVoxelsName(name), want) << name;
}

TEST(VoxelDataResourcePaths, SaveAsRefusesAndOverwritesAsTold) {
    scenetest::LogCapture log;
    TempTessary t;
    FakeWorld world;
    ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
    server.SetTessaryFolder(FilePath(t.root));
    server.SetVoxelWorld(&world);
    Scene client("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    client.SetTessaryFolder(FilePath(t.root));

    VoxelDataResource r;
    std::string error;
    // The scene is tested for being a server scene before anything is written, so the same call
    // that is refused here could work on the other scene.
    r.SetScene(&client);
    EXPECT_EQ(r.SaveAs("rock", true, &error), nullptr);
    EXPECT_EQ(error, "Not a server scene");

    r.SetScene(&server);
    std::filesystem::create_directories(t.root / "Voxels" / "dir.kq");
    std::ofstream(t.root / "Voxels" / "old.kq") << "previous";
    // A link inside Voxels that leads out of it. The name out/escape has no '..' and is relative,
    // so only following the link on disk shows where it ends.
    std::filesystem::create_symlink(std::filesystem::temp_directory_path(), t.root / "Voxels" / "out");
    // The same folder dir.kq gives two answers: without overwrite it counts as existing, and with
    // overwrite it is refused as a directory.
    const std::pair<std::pair<const char*, bool>, const char*> cases[] = {
        {{"old", false}, "File already exists"},
        {{"dir", false}, "File already exists"},
        {{"dir", true}, "Path is a directory"},
        {{"../escape", true}, "'..' is not allowed in a path"},
        {{"/tmp/escape", true}, "absolute paths are not allowed"},
        {{"out/escape", true}, "path leaves the tessary Voxels folder"},
    };
    for (const auto& [args, want] : cases) {
        error.clear();
        EXPECT_EQ(r.SaveAs(args.first, args.second, &error), nullptr);
        EXPECT_EQ(error, want) << args.first;
    }
    EXPECT_TRUE(world.saves.empty()) << "a refusal writes nothing";
    // This is where out/escape would have landed through the link.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / "escape.kq"));

    // Overwriting goes through the world's export; a failed export keeps the old file.
    world.saveResult = false;
    EXPECT_EQ(r.SaveAs("old", true, &error), nullptr);
    EXPECT_EQ(error, "Failed to save voxel data resource");
    // The failed export must not mark the resource as saved; the successful one below does.
    EXPECT_FALSE(r.IsSaved());
    std::ifstream kept(t.root / "Voxels" / "old.kq");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "previous");
    world.saveResult = true;
    error.clear();
    r.SaveAs("old", true, &error); // no asset source holds the tessary here: no asset
    // The returned asset is not checked here. An empty error is what tells this case from a failed
    // save.
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(r.IsSaved());
    ASSERT_FALSE(world.saves.empty());
    // The list also holds the failed request from above, hence the last entry. The path has the
    // extension added to the plain name.
    EXPECT_EQ(world.saves.back().path, (t.root / "Voxels" / "old.kq").string());

    r.SetNotEditable(true);
    // Save() takes a full path and reports a refusal by returning false and writing to the log,
    // where SaveAs fills in an error string.
    EXPECT_FALSE(r.Save((t.root / "Voxels" / "n.kq").string(), false));
    EXPECT_EQ(log.Count("VoxelDataResource::Save: only atlas objects can be saved"), 1);
}

TEST(VoxelDataResourceStats, CountsBrickBitsOnceAndBoundsTheSetVoxels) {
    FakeWorld world;
    TwoBricks level;
    // The first brick has two voxels set at its low corner, the second a single one at its high
    // corner, so the bounds must stretch over both bricks while the count is only 3.
    TwoBricks::Brick b1{{0, 0, 0}, {0b11, 0, 0, 0, 0, 0, 0, 0}};
    TwoBricks::Brick b2{{1, 0, 0}, {0, 0, 0, 0, 0, 0, 0, std::uint64_t{1} << 63}};
    level.bricks = {b1, b2};
    world.occupancy = &level;
    Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    scene.SetVoxelWorld(&world);

    VoxelDataResource r;
    r.SetScene(&scene);
    r.SetTerminalLod(1);
    VoxelBox changed;
    changed.min[0] = changed.min[1] = changed.min[2] = 0;
    // On x the box reaches 30, past the second brick's start at 16, so both bricks are walked. The
    // content bounds below go further than this box, because they take in the full width of the
    // last voxel.
    changed.max[0] = 30, changed.max[1] = changed.max[2] = 14;
    r.MarkChanged(changed);
    EXPECT_EQ(r.GetVoxelCount(), 3u);
    EXPECT_EQ(world.askedLod, 3) << "levels below 3 count at level 3";
    EXPECT_EQ(r.GetVolume(), 3.0);
    EXPECT_EQ(level.walks, 1) << "the second read uses the cached count";
    // Voxels (0,0,0), (1,0,0) of brick 0 and (7,7,7) of brick 1, each 2 units wide.
    const VoxelBox& b = r.GetContentBounds();
    EXPECT_EQ(b.min[0], 0);
    // The second brick starts at 16 and its last voxel at 16 + 7 x 2 = 30, and that voxel is 2
    // wide, which gives 32. On y the same sum without the brick's offset gives 16.
    EXPECT_EQ(b.max[0], 32);
    EXPECT_EQ(b.max[1], 16);
    // The centred bounds are symmetric about the centre, here 0, and reach as far as the content
    // does on each axis: -32 to 32 on x, -16 to 16 on z.
    EXPECT_EQ(r.GetCentredBounds().min[0], -32);
    EXPECT_EQ(r.GetCentredBounds().max[2], 16);
    // The copy box widens the content bounds by 1024 on both sides: 0 - 1024 below and 32 + 1024 =
    // 1056 above.
    EXPECT_EQ(r.CopyBox().min[0], -1024);
    EXPECT_EQ(r.CopyBox().max[0], 32 + 1024);

    // No set voxels: the cube of 4096 around the centre; no world: nothing counted.
    VoxelDataResource empty;
    empty.SetScene(&scene);
    // The fallback cube follows the centre: 100 - 4096 = -3996. It is already symmetric about it,
    // so the centred bounds are the same box.
    empty.SetCentre(100, 0, 0);
    EXPECT_EQ(empty.GetVoxelCount(), 0u);
    // Nothing set is still a valid result when there is a world to count in. Without a scene the
    // count is also 0, but the statistics stay invalid, so a caller can tell the two apart.
    EXPECT_TRUE(empty.AreStatsValid());
    EXPECT_EQ(empty.GetContentBounds().min[0], 100 - 4096);
    EXPECT_EQ(empty.GetCentredBounds(), empty.GetContentBounds());
    VoxelDataResource detached;
    EXPECT_EQ(detached.GetVoxelCount(), 0u);
    EXPECT_FALSE(detached.AreStatsValid());
    EXPECT_EQ(detached.GetVolumePerc(), 0.0);
}

TEST(VoxelDataResourceStats, LodLevelScales) {
    VoxelDataResource r;
    EXPECT_EQ(r.GetLoadLodScale(), 1.0f);
    // The scale is 2 to the power of the level and the voxel size is that scale over 128: 1/128 =
    // 0.0078125 at level 0, and 128/128 = 1 at level 7.
    EXPECT_EQ(r.GetVoxelSize(), 0.0078125f);
    r.SetLodLevel(7);
    EXPECT_EQ(r.GetLoadLodScale(), 128.0f);
    EXPECT_EQ(r.GetVoxelSize(), 1.0f);
}

// ---- static terrain and saves ------------------------------------------------------------------

struct StaticFixture {
    StaticFixture() {
        scene.SetTessaryFolder(FilePath(t.root));
        scene.SetVoxelWorld(&world);
        a = scene.CreateObject(nullptr, "first");
        b = scene.CreateObject(nullptr, "second");
        va = scene.AddVoxelData(a.get());
        vb = scene.AddVoxelData(b.get());
        // After this step both components are expected to hold a resource, which the tests on
        // toggling start from.
        scene.RefreshComponentActivation(va);
        scene.RefreshComponentActivation(vb);
    }
    ~StaticFixture() { scene.ForceDestroyAllObjects(); }
    scenetest::LogCapture log;
    TempTessary t;
    FakeWorld world;
    ServerScene scene{nullptr, nullptr, nullptr, nullptr, nullptr};
    Object::Ptr a, b;
    std::shared_ptr<VoxelData> va, vb;
};

TEST(VoxelDataStatic, OneStaticPerSceneAndTogglingRenewsTheResource) {
    StaticFixture f;
    ASSERT_TRUE(f.va->GetResource());
    f.va->Static(true);
    EXPECT_TRUE(f.va->IsStatic());
    // A static component holds no resource of its own: its voxels are the world's terrain.
    EXPECT_FALSE(f.va->GetResource());
    EXPECT_EQ(f.world.clears, 1) << "a static component without a file empties the terrain";
    // With no asset linked there is no file to load. That gives one log line, and the reload hook
    // still runs.
    EXPECT_EQ(f.log.Count("VoxelData::LoadStatic: "), 1);
    EXPECT_EQ(f.log.Count("ServerScene::OnCommonCollectionReload"), 1);

    // The refusal has to come before anything is changed, so the second component must keep this
    // same resource and stay dynamic.
    auto before = f.vb->GetResource();
    EXPECT_EQ(ErrorOf([&] { f.vb->Static(true); }),
              "VoxelData::Static: only one static voxel data is allowed per scene. This object already has a static "
              "voxel data: first");
    EXPECT_FALSE(f.vb->IsStatic());
    EXPECT_EQ(f.vb->GetResource(), before);

    f.va->Static(false);
    EXPECT_FALSE(f.va->IsStatic());
    ASSERT_TRUE(f.va->GetResource());
    // Going back to dynamic makes a new, empty resource and does not copy the terrain into it.
    EXPECT_EQ(f.va->GetResource()->GetVoxelCount(), 0u);
}

TEST(VoxelDataStatic, LoadStaticHandsAnExistingFileToTheWorldAndKeepsItThroughReloads) {
    StaticFixture f;
    f.va->params.potScale = 3;
    const std::filesystem::path file = f.t.root / "Voxels" / "world.yqvv";
    std::ofstream(file) << "stream";
    // The asset has a short name and a full path. The world is handed the full path, while the
    // message about a missing file below uses the short name.
    auto asset = std::make_shared<Asset>("Voxels/world.yqvv", file.string(), Guid::Generate(), "world");
    f.va->LinkAsset(asset);
    f.va->Static(true);
    ASSERT_EQ(f.world.loads.size(), 1u);
    EXPECT_EQ(f.world.loads[0], file.string());
    EXPECT_EQ(f.world.lastParams.potScale, 3);
    EXPECT_TRUE(f.va->IsStaticLoaded());

    // While the scene reloads its scripts, LoadStatic returns without asking the world again, so
    // the count stays at 1.
    f.scene.SetReloading(true);
    f.va->LoadStatic();
    EXPECT_EQ(f.world.loads.size(), 1u) << "a Lua reload keeps the terrain";
    f.scene.SetReloading(false);

    // With the file gone the next load must not keep the old state: the component counts as not
    // loaded.
    std::filesystem::remove(file);
    f.va->LoadStatic();
    EXPECT_FALSE(f.va->IsStaticLoaded());
    EXPECT_EQ(f.log.Count("VoxelData::LoadStatic: voxel data file not found: Voxels/world.yqvv"), 1);

    // Not the scene's static component (a second one from loaded data): nothing happens.
    f.vb->SetStatic(true);
    const std::size_t loads = f.world.loads.size();
    f.vb->LoadStatic();
    EXPECT_EQ(f.world.loads.size(), loads);

    // Unresolvable link.
    AssetLink dangling;
    // A new id that belongs to no asset, so the link is set but cannot be resolved. This is logged
    // differently from a file that is missing.
    dangling.id = Guid::Generate();
    f.va->SetAssetLink(dangling);
    f.va->LoadStatic();
    EXPECT_EQ(f.log.Count("VoxelData::LoadStatic: unable to resolve static voxel data asset"), 1);
}

// Loading the static terrain brackets the load with the scene's two common-collection
// hooks: the pre-reload hook before the world is asked, the reload hook after.
TEST(VoxelDataStatic, LoadStaticCallsThePreReloadHookBeforeTheLoadAndTheReloadHookAfter) {
    // Scene and world write into this one list, which is what makes the order of calls across the
    // two visible. Both hold it by reference, so it is declared before them.
    std::vector<std::string> calls;
    class HookScene : public ServerScene {
    public:
        explicit HookScene(std::vector<std::string>& calls)
            : ServerScene(nullptr, nullptr, nullptr, nullptr, nullptr), calls_(calls) {}
        void OnCommonCollectionPreReload() override { calls_.push_back("pre-reload"); }
        void OnCommonCollectionReload() override { calls_.push_back("reload"); }

    private:
        std::vector<std::string>& calls_;
    };
    class OrderWorld : public FakeWorld {
    public:
        explicit OrderWorld(std::vector<std::string>& calls) : calls_(calls) {}
        bool LoadStaticVoxelFile(const std::string& path, const VoxelDataParams& params) override {
            calls_.push_back("load");
            // Passes the call on after noting it, so the entity numbers and the recorded loads
            // work as in the plain fake.
            return FakeWorld::LoadStaticVoxelFile(path, params);
        }
        void ClearStaticVoxels() override {
            calls_.push_back("clear");
            FakeWorld::ClearStaticVoxels();
        }

    private:
        std::vector<std::string>& calls_;
    };
    TempTessary t;
    OrderWorld world(calls);
    HookScene scene(calls);
    scene.SetTessaryFolder(FilePath(t.root));
    scene.SetVoxelWorld(&world);
    auto o = scene.CreateObject(nullptr, "terrain");
    auto v = scene.AddVoxelData(o.get());
    scene.RefreshComponentActivation(v);
    const std::filesystem::path file = t.root / "Voxels" / "world.yqvv";
    std::ofstream(file) << "stream";
    v->LinkAsset(std::make_shared<Asset>("Voxels/world.yqvv", file.string(), Guid::Generate(), "world"));
    // Forgets what adding and activating the component may have called, so that only the switch to
    // static is compared.
    calls.clear();
    v->Static(true);
    EXPECT_EQ(calls, (std::vector<std::string>{"pre-reload", "load", "reload"}));

    // A file that is gone: the terrain is emptied between the same two hooks.
    std::filesystem::remove(file);
    calls.clear();
    v->LoadStatic();
    EXPECT_EQ(calls, (std::vector<std::string>{"pre-reload", "clear", "reload"}));

    // A script reload keeps the terrain and touches neither hook.
    scene.SetReloading(true);
    calls.clear();
    v->LoadStatic();
    EXPECT_TRUE(calls.empty());
    scene.SetReloading(false);
    scene.ForceDestroyAllObjects();
}

// Static and back keeps the link; a scene that is not the voxel world's loads nothing,
// so any number of its components may be static and none of them is loaded.
TEST(VoxelDataStatic, TogglingKeepsTheLinkAndASceneWithoutAWorldLoadsNothing) {
    // Used for the first half, where a world is present. Its world is also the witness at the end
    // that the second scene asked it for nothing.
    StaticFixture f;
    auto asset = std::make_shared<Asset>("Voxels/none.kq", (f.t.root / "Voxels" / "none.kq").string(),
                                         Guid::Generate(), "none");
    f.va->LinkAsset(asset);
    const Guid id = f.va->PeekAssetLink().id;
    f.va->Static(true);
    f.va->Static(false);
    EXPECT_EQ(f.va->PeekAssetLink().asset, asset);
    EXPECT_EQ(f.va->PeekAssetLink().id, id);
    ASSERT_TRUE(f.va->GetResource());
    EXPECT_EQ(f.va->GetResource()->GetVoxelCount(), 0u);

    TempTessary t;
    // This scene gets no voxel world. The linked file does exist, so a missing file cannot be the
    // reason why nothing loads.
    ServerScene plain;
    plain.SetTessaryFolder(FilePath(t.root));
    const std::string file = (t.root / "Voxels" / "t.yqvv").string();
    std::ofstream(file) << "stream";
    std::vector<std::shared_ptr<VoxelData>> all;
    for (const char* name : {"one", "two", "three"}) {
        auto o = plain.CreateObject(nullptr, name);
        auto v = plain.AddVoxelData(o.get());
        plain.RefreshComponentActivation(v);
        v->LinkAsset(std::make_shared<Asset>("Voxels/t.yqvv", file, Guid::Generate(), "t"));
        // An empty string means no exception: the rule of one static component per scene does not
        // apply without a world.
        EXPECT_EQ(ErrorOf([&] { v->Static(true); }), "") << name;
        EXPECT_TRUE(v->IsStatic()) << name;
        v->LoadStatic();
        EXPECT_FALSE(v->IsStaticLoaded()) << name;
        all.push_back(v);
    }
    // The scene names no static component although three are in that mode, so the mode alone does
    // not make one the scene's terrain.
    EXPECT_EQ(plain.GetStaticVoxelData(), nullptr);
    EXPECT_TRUE(f.world.loads.empty());
    plain.ForceDestroyAllObjects();
}

// Saving a dynamic component through the tessary's asset source: the plain save writes
// the linked file in place and keeps the link on that asset; SaveAs relinks to the file it
// wrote, and an existing target without overwrite is nil with the link kept.
TEST(VoxelDataStatic, SavesWriteThroughTheWorldAndRelinkToTheWrittenAsset) {
    StaticFixture f;
    // The asset sources are shared by the whole process. They are cleared here and again at the
    // end, so that this test neither sees those of another nor leaves its own behind.
    Assets::ClearSources();
    Assets::AddSource(f.t.root.string(), "Tessary-Server", false, false, true, true);
    const std::string rockPath = (f.t.root / "Voxels" / "rocks" / "boulder.kq").string();
    std::filesystem::create_directories(f.t.root / "Voxels" / "rocks");
    std::ofstream(rockPath) << "old";
    // Registers the file through the source added above, so a later save to the same path can find
    // this asset again.
    const std::shared_ptr<Asset> rock = Assets::UpdateAssetByFile(rockPath, 1, "", Guid(), false);
    ASSERT_TRUE(rock);
    f.va->LinkAsset(rock);

    const std::shared_ptr<Asset> saved = f.va->Save();
    ASSERT_FALSE(f.world.saves.empty());
    EXPECT_EQ(f.world.saves.back().path, rockPath);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->id, rock->id) << "the file it overwrote is the asset it was linked to";
    EXPECT_EQ(f.va->PeekAssetLink().id, rock->id);

    // The name is relative to Voxels and gets its extension added. The link moves to the new
    // asset, where the plain save above kept the old one.
    const std::shared_ptr<Asset> fresh = f.va->SaveAs("rocks/pebble", false);
    const std::string pebblePath = (f.t.root / "Voxels" / "rocks" / "pebble.kq").string();
    EXPECT_EQ(f.world.saves.back().path, pebblePath);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(f.va->PeekAssetLink().id, fresh->id);
    EXPECT_NE(fresh->id, rock->id);

    // Links the first asset again, so that the refused save can be seen to keep the link and the
    // allowed one to move it.
    f.va->LinkAsset(rock);
    const std::size_t writes = f.world.saves.size();
    EXPECT_EQ(f.va->SaveAs("rocks/pebble.kq", false), nullptr);
    EXPECT_EQ(f.world.saves.size(), writes) << "nothing written";
    EXPECT_EQ(f.va->PeekAssetLink().id, rock->id) << "and the link kept";
    const std::shared_ptr<Asset> again = f.va->SaveAs("rocks/pebble.kq", true);
    ASSERT_TRUE(again);
    // Writing over the file keeps the asset's id, so other links to it stay good.
    EXPECT_EQ(again->id, fresh->id);
    EXPECT_EQ(f.va->PeekAssetLink().id, fresh->id);
    Assets::ClearSources();
}

TEST(VoxelDataStatic, SavesRefuseOffTheServerAndMapErrors) {
    StaticFixture f;
    // A plain scene, where each call throws with its own name in front of the message. The refusal
    // comes before the missing link is noticed, which the server scene below reports.
    Scene client("ClientScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    auto co = client.CreateObject(nullptr, "c");
    auto cv = client.AddVoxelData(co.get());
    EXPECT_EQ(ErrorOf([&] { cv->Save(); }), "VoxelData::Save: Not a server scene");
    EXPECT_EQ(ErrorOf([&] { cv->SaveAs("x", true); }), "VoxelData::SaveAs: Not a server scene");
    EXPECT_EQ(ErrorOf([&] { cv->SaveAsFileExists("x"); }), "VoxelData::SaveAsFileExists: Not a server scene");
    client.ForceDestroyAllObjects();

    EXPECT_EQ(ErrorOf([&] { f.va->Save(); }),
              "VoxelData::Save: no asset linked - pick a target with SaveAs(path) first");
    // The plain save writes only inside the Voxels folder, so a link that resolves to another
    // place is refused with a hint to choose a target.
    auto outside = std::make_shared<Asset>("x.kq", "/elsewhere/x.kq", Guid::Generate(), "x");
    f.va->LinkAsset(outside);
    EXPECT_EQ(ErrorOf([&] { f.va->Save(); }),
              "VoxelData::Save: linked asset is outside the tessary Voxels folder - use SaveAs(path): "
              "/elsewhere/x.kq");
    EXPECT_EQ(ErrorOf([&] { f.va->SaveAs("../up", true); }), "VoxelData::SaveAs: '..' is not allowed in a path");

    std::ofstream(f.t.root / "Voxels" / "have.kq") << "x";
    // A directory that carries the extension: it does not count as an existing file, and saving
    // over it throws even with overwrite.
    std::filesystem::create_directories(f.t.root / "Voxels" / "folder.kq");
    EXPECT_EQ(f.va->SaveAs("have", false), nullptr) << "an existing file without overwrite is nil, no error";
    EXPECT_EQ(f.va->PeekAssetLink().asset, outside) << "and keeps the link";
    EXPECT_TRUE(f.va->SaveAsFileExists("have"));
    EXPECT_TRUE(f.va->SaveAsFileExists("have.kq"));
    EXPECT_FALSE(f.va->SaveAsFileExists("folder"));
    // A name that leaves the folder simply answers false here, while the save throws for it.
    EXPECT_FALSE(f.va->SaveAsFileExists("../have"));
    EXPECT_EQ(ErrorOf([&] { f.va->SaveAs("folder", true); }), "VoxelData::SaveAs: Path is a directory");

    // Allowed, as the first component was never made static. A static component has no resource to
    // save, and the call throws instead of returning nil.
    f.vb->Static(true);
    EXPECT_EQ(ErrorOf([&] { f.vb->SaveAs("t", true); }), "VoxelData::SaveAs: voxel DB not available in this build");
}

TEST(VoxelQueries, ParametersCarryTheSettingsInFixedUnits) {
    VVCollision c;
    // Passed on unchanged as the texel margin and also converted to whole units of 1/8192 for the
    // smallest voxel size.
    c.traversalStopVxSize = 0.05f;
    c.detectionGeometryDetail = 0.25f;
    c.globalInvisibleLocalInvisible = true;
    c.globalVisibleLocalInvisible = true;
    const YQRendVolume::CDParams p = c.MakeCDParams();
    EXPECT_FALSE(p.directGElmTest);
    EXPECT_TRUE(p.cullBackFaces);
    EXPECT_EQ(p.texelMargin, 0.05f);
    EXPECT_EQ(p.mEntityVisibilityMask, 8u | 4u | 1u);
    EXPECT_EQ(p.lodRatio, 0.25f);
    EXPECT_EQ(p.minVoxelSize, 409); // 0.05 x 8192 = 409.6, truncated
    EXPECT_EQ(p.stateTime, 0);
    EXPECT_EQ(p.debugFlags, 0x100u);
    EXPECT_EQ(p.minReportTimeUs, 0u);
    EXPECT_EQ(p.reportIntervalHitUs, 100000);
    EXPECT_EQ(p.reportIntervalMissUs, 1000000);
    c.traversalStopVxSize = 1.0e30f;
    // 1e30 x 8192 fits no integer type, and converting such a float is undefined in C++. The
    // setting gives 0, not the largest value.
    EXPECT_EQ(c.MakeCDParams().minVoxelSize, 0);
    EXPECT_FALSE(c.filter) << "a collision made by the registry has no filter";
}

// The record of a kind followed by the component's id, found in a client's buffer.
bool HasRecord(const XFile& buffer, std::uint16_t kind, const Guid& id) {
    // Builds the bytes a record starts with by using the same writers, so the search follows the
    // stored byte order. The id behind the kind makes a chance match in other data practically
    // impossible.
    XFile key;
    key.Save(kind);
    XFileWrite(key, id);
    return buffer.Data().find(key.Data()) != std::string::npos;
}

TEST(VoxelDataSync, AttachAnnouncesAndUnsyncingWithdraws) {
    std::vector<std::uint64_t> clients{11};
    LuaState lua(true, &clients);
    lua.Sync().AddSyncClient(11);
    ServerScene scene(&lua, nullptr, nullptr, nullptr, nullptr);
    auto o = scene.CreateObject(nullptr, "boulder");
    auto vd = scene.AddVoxelData(o.get());
    scene.RefreshComponentActivation(vd);
    // A reference to the live buffer, so the second group of checks sees the records added after
    // this point.
    const XFile& buffer = *lua.Sync().ClientBuffer(11);
    // Kind 2 announces the component and kind 4 withdraws it. The tests on entities below use kind
    // 3 for updates.
    EXPECT_TRUE(HasRecord(buffer, 2, vd->GetId()));
    EXPECT_FALSE(HasRecord(buffer, 4, vd->GetId()));
    vd->SetSyncToClients(false);
    // The update after the flag brings the withdrawal to the clients. An argument of 0 names no
    // single client, where a test below passes the id 11.
    vd->UpdateSync(0);
    EXPECT_TRUE(HasRecord(buffer, 4, vd->GetId()));
    scene.ForceDestroyAllObjects();
}

// The entity of the last record of `kind` for the component in a client's buffer (the
// i64 after the kind and the id), or none.
std::optional<std::int64_t> LastEntityOf(const XFile& buffer, std::uint16_t kind, const Guid& id) {
    XFile key;
    key.Save(kind);
    XFileWrite(key, id);
    const std::string& data = buffer.Data();
    // Searches from the end, because a buffer may hold several records of one kind for a component
    // and the latest tells the current entity.
    const std::size_t at = data.rfind(key.Data());
    // The test for "not found" comes first, since adding to npos would wrap round. The second part
    // makes sure that 8 whole bytes follow the key.
    if (at == std::string::npos || at + key.Size() + 8 > data.size())
        return std::nullopt;
    std::int64_t entity = 0;
    // Copied, not cast: the position in the buffer need not be aligned for a 64-bit integer.
    std::memcpy(&entity, data.data() + at + key.Size(), 8);
    return entity;
}

// The entity a voxel object carries reaches the clients however late it comes: in the
// announcement when it is there by then, else in an update record once it changes
// (loaded, replaced, gone), and in the announcement a joining client gets.
TEST(VoxelDataSync, TheObjectsEntityReachesClientsWhenItComesAfterTheAnnouncement) {
    std::vector<std::uint64_t> clients{11};
    LuaState lua(true, &clients);
    lua.Sync().AddSyncClient(11);
    TempTessary t;
    FakeWorld world;
    scenetest::LogCapture log;
    ServerScene scene(&lua, nullptr, nullptr, nullptr, nullptr);
    scene.SetTessaryFolder(FilePath(t.root));
    scene.SetVoxelWorld(&world);
    auto o = scene.CreateObject(nullptr, "terrain");
    auto vd = scene.AddVoxelData(o.get());
    scene.RefreshComponentActivation(vd);
    const XFile& buffer = *lua.Sync().ClientBuffer(11);
    EXPECT_EQ(LastEntityOf(buffer, 2, vd->GetId()), -1) << "announced before it has an entity";
    // An empty result means no update record at all, which is not the same as an update that
    // carries -1.
    EXPECT_FALSE(LastEntityOf(buffer, 3, vd->GetId()));

    // The terrain file loads after the announcement: the clients hear of its entity.
    const std::filesystem::path file = t.root / "Voxels" / "world.yqvv";
    std::ofstream(file) << "stream";
    vd->LinkAsset(std::make_shared<Asset>("Voxels/world.yqvv", file.string(), Guid::Generate(), "world"));
    vd->Static(true);
    ASSERT_TRUE(vd->IsStaticLoaded());
    // The world's first successful load gives 40. The object has to carry it as well as the
    // clients.
    EXPECT_EQ(o->GetEntityId(), 40);
    EXPECT_EQ(LastEntityOf(buffer, 3, vd->GetId()), 40);

    // Loaded again: the new entity; the same entity again sends nothing more.
    vd->LoadStatic();
    EXPECT_EQ(o->GetEntityId(), 41);
    EXPECT_EQ(LastEntityOf(buffer, 3, vd->GetId()), 41);
    // Remembers the size, so that even a repeated record with the same entity would show up as
    // growth.
    const std::size_t size = buffer.Size();
    scene.SetReloading(true);
    vd->LoadStatic();
    scene.SetReloading(false);
    EXPECT_EQ(o->GetEntityId(), 41) << "a Lua reload keeps the terrain and its entity";
    EXPECT_EQ(buffer.Size(), size);

    // A client that joins now is announced the entity the object carries.
    lua.Sync().SyncReset(1);
    vd->UpdateSync(11);
    EXPECT_EQ(LastEntityOf(*lua.Sync().ClientBuffer(11), 2, vd->GetId()), 41);

    // The file goes: the load fails, the terrain is cleared and so is the entity.
    std::filesystem::remove(file);
    vd->LoadStatic();
    EXPECT_EQ(o->GetEntityId(), -1);
    // The clients are told of the loss with an update that carries -1, not by a withdrawal: the
    // component itself is still there.
    EXPECT_EQ(LastEntityOf(*lua.Sync().ClientBuffer(11), 3, vd->GetId()), -1);

    // Withdrawn from the clients, a change is theirs no more.
    std::ofstream(file) << "stream";
    vd->SetSyncToClients(false);
    vd->UpdateSync(0);
    // Empties the buffer after the withdrawal was written, so the size of 0 below proves that the
    // load sent nothing.
    lua.Sync().SyncReset(2);
    vd->LoadStatic();
    // The third load that succeeds. The attempt with the missing file used up no number, as the
    // world was cleared and not asked to load.
    EXPECT_EQ(o->GetEntityId(), 42);
    EXPECT_EQ(lua.Sync().ClientBuffer(11)->Size(), 0u);

    // Turned dynamic, the object gives the terrain's entity up (the terrain stays).
    vd->SetSyncToClients(true);
    vd->UpdateSync(0);
    vd->Static(false);
    EXPECT_EQ(o->GetEntityId(), -1);
    EXPECT_EQ(world.staticEntity, 42);
    EXPECT_EQ(LastEntityOf(*lua.Sync().ClientBuffer(11), 3, vd->GetId()), -1);

    // Static again, it carries the terrain still loaded; destroyed, it leaves no entity
    // behind.
    const std::size_t loads = world.loads.size();
    vd->Static(true);
    EXPECT_EQ(world.loads.size(), loads);
    EXPECT_EQ(o->GetEntityId(), 42);
    EXPECT_EQ(LastEntityOf(*lua.Sync().ClientBuffer(11), 3, vd->GetId()), 42);
    scene.ForceDestroyAllObjects();
    // The component has to give the entity back before its object is destroyed, or the object
    // would log it as still valid.
    EXPECT_EQ(log.Count("Object::OnDestroy mEntityId valid"), 0);
}

} // namespace
