// Asset thumbnails without a GPU: the script request's refusals, options and
// "fromObject", the temporary object and its removal, framing by the measured
// entity when the component reports no box, and what is announced to clients.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FilePath.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/YQType.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/VoxelData.h"
#include "Studio/App/ObjectThumbnails.h"
#include "Studio/App/ScreenshotSlots.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <fstream>
#include <memory>

namespace yq::test {
namespace {

using namespace studio;

// Runs script thumbnail requests against a real Lua state, a real scene and a temporary folder
// registered as an asset source, with plain lambdas answering for entities and their bounds. A
// request leaves a job in state_, either active or waiting; an update turns the active job's asset
// into a temporary scene object, and finishing the job removes that object and starts the next
// one. The tests follow this path from refused requests to the list of ids announced for a saved
// picture. They share one state_, so a test that looks at state_.active for several requests has
// to reset it in between.
class AssetThumbnailsTest : public ::testing::Test {
public:
    // The two files must exist before AddSource so that the lookups by full path can find them.
    // Their contents are plain text, so nothing here may depend on decoding them.
    void SetUp() override {
        RegisterTypesOnce();
        lua_ = luaL_newstate();
        luaL_openlibs(lua_);
        Asset::LuaReg(lua_);
        LuaReg_Vec3(lua_);
        scene::Object::LuaReg(lua_);
        scene_ = std::make_unique<scene::Scene>("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
        std::ofstream(dir_.Path() / "rock.kq", std::ios::binary) << "not voxels";
        std::ofstream(dir_.Path() / "wall.png", std::ios::binary) << "not a picture";
        source_ = Assets::AddSource(dir_.Path().string(), "Tessary-Server", false, false, true, false);
        rock_ = Assets::FindAssetByFullPath((dir_.Path() / "rock.kq").string());
        wall_ = Assets::FindAssetByFullPath((dir_.Path() / "wall.png").string());
        host_.rendererAvailable = true;
        host_.appDataPath = FilePath::FromUtf8("/app");
        // The host keeps a pointer to state_. Assigning a fresh ObjectThumbnails to state_ later
        // keeps that pointer valid, because the object is overwritten in place.
        host_.state = &state_;
    }
    // Jobs go first because they hold a raw pointer to the scene and may refer to an object inside
    // it. The Lua state closes last, as it can still own assets and objects pushed by a test.
    void TearDown() override {
        state_ = ObjectThumbnails{};
        scene_.reset();
        Assets::ClearSources();
        lua_close(lua_);
    }
    // Calls the request with (asset or nil, options chunk or nothing) on the stack.
    std::string Request(const std::shared_ptr<Asset>& asset, const char* options, scene::Scene* scene) {
        // Clearing the stack fixes the positions: the asset or nil is at index 1 and the options
        // table, if there is one, at index 2.
        lua_settop(lua_, 0);
        if (asset)
            lua::Push(lua_, asset);
        else
            lua_pushnil(lua_);
        // The chunk returns its table, which luaL_dostring leaves on the stack. The check is an
        // EXPECT because an ASSERT cannot be used in a function that returns a value.
        if (options) {
            EXPECT_EQ(luaL_dostring(lua_, options), LUA_OK) << options;
        }
        // Index 0 stands for no options. The call is made outside lua_pcall, so options passed
        // through this helper must not raise a Lua error, which would end in Lua's panic handler.
        return LuaMakeAssetThumbnail(lua_, scene, 1, options ? 2 : 0, host_);
    }
    // The running job is held apart from the waiting list, so both are counted: two accepted
    // requests give 1 + 1 = 2.
    std::size_t Queued() const { return (state_.Running() ? 1 : 0) + state_.waiting.size(); }
    // The file name comes from the asset's id alone, so repeated requests for one asset share a
    // path whatever their options are.
    std::string Expected(const std::shared_ptr<Asset>& a) const {
        return FilePath::FromUtf8(source_->GetRoot()).JoinUTF8(".yq-thumbnails").JoinUTF8(a->id.ToString() + ".png").ToUTF8();
    }
    // Looks at direct children of the root by name. Destroyed objects are skipped because they may
    // still be listed there.
    std::size_t TempObjects() const {
        std::size_t n = 0;
        for (const auto& child : scene_->GetRoot()->GetChildren())
            if (child && !child->IsDestroyed() && child->GetName() == "Asset Thumbnail Temp")
                ++n;
        return n;
    }

    // These members are public because a lambda in one test reaches them through an
    // AssetThumbnailsTest pointer, which the derived test class could not do with protected
    // members.
    TempDir dir_;
    lua_State* lua_ = nullptr;
    std::unique_ptr<scene::Scene> scene_;
    AssetSource* source_ = nullptr;
    std::shared_ptr<Asset> rock_, wall_;
    ObjectThumbnails state_;
    ThumbnailRequestHost host_;
};

TEST_F(AssetThumbnailsTest, RefusedRequestsQueueNothing) {
    ASSERT_TRUE(rock_ && wall_);
    // Built by hand and never added through a source, so it has an id and a voxel file name but no
    // root folder to put a thumbnail in.
    auto loose = std::make_shared<Asset>("loose.kq", "/nowhere/loose.kq", Guid::FromString("00112233445566778899aabbccddeeff"), "");
    struct Case {
        const char* what;
        bool renderer;
        bool scene;
        std::shared_ptr<Asset> asset;
        std::string line;
    };
    // Each row breaks one condition and meets those checked by the other rows, so the expected
    // line shows which check refused the request.
    const Case cases[] = {
        {"headless", false, true, rock_, "MakeThumbnailForAsset: no renderer available (headless?)"},
        {"no scene", true, false, rock_, "MakeThumbnailForAsset: no scene"},
        {"no asset", true, true, nullptr, "MakeThumbnailForAsset: no asset"},
        {"texture", true, true, wall_,
         "MakeThumbnailForAsset: unsupported asset type " + std::string(YQTypeGetName(wall_->type)) + " of 'wall' (only VoxelFile for now)"},
        {"no source", true, true, loose, "MakeThumbnailForAsset: asset 'loose' has no source"},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        host_.rendererAvailable = c.renderer;
        // An empty string is the refusal; an accepted request returns the path of the future file.
        EXPECT_EQ(Request(c.asset, nullptr, c.scene ? scene_.get() : nullptr), "") << c.what;
        EXPECT_EQ(Queued(), 0u) << c.what;
        EXPECT_EQ(CountRecords(capture.Records(), c.line), 1) << c.what;
    }
}

TEST_F(AssetThumbnailsTest, RequestBuildsTheJobWithItsOptions) {
    ASSERT_TRUE(rock_);
    struct Case {
        const char* options;
        bool hasDirection;
        TVector3<float> direction, up;
    };
    // Vectors are normalised: (0, 0, 3) becomes (0, 0, 1) and (2, 0, 0) becomes (1, 0, 0). In Lua
    // 0/0 is not a number, and such a direction is dropped like a zero one. A zero "up" keeps the
    // default up while the direction still counts.
    const Case cases[] = {
        {nullptr, false, {0, 0, 1}, {0, 1, 0}},
        {"return {dir = Vec3(0, 0, 3), up = Vec3(2, 0, 0)}", true, {0, 0, 1}, {1, 0, 0}},
        // A zero direction is ignored, and "up" is then not read.
        {"return {dir = Vec3(0, 0, 0), up = Vec3(2, 0, 0)}", false, {0, 0, 1}, {0, 1, 0}},
        {"return {dir = Vec3(0, 0, 0/0)}", false, {0, 0, 1}, {0, 1, 0}},
        {"return {dir = Vec3(0, 2, 0), up = Vec3(0, 0, 0)}", true, {0, 1, 0}, {0, 1, 0}},
        // Not an object: ignored silently.
        {"return {fromObject = 5}", false, {0, 0, 1}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        // Without the reset the second request would wait behind the first, and state_.active
        // would still show the first row's job.
        state_ = ObjectThumbnails{};
        const std::string path = Request(rock_, c.options, scene_.get());
        const std::string what = c.options ? c.options : "none";
        EXPECT_EQ(path, Expected(rock_)) << what;
        ASSERT_TRUE(state_.Running()) << what;
        const ObjectThumbnailJob& job = state_.active;
        EXPECT_EQ(job.width, 128);
        EXPECT_EQ(job.height, 128);
        EXPECT_EQ(job.renderWidth, 512);
        EXPECT_EQ(job.renderHeight, 512);
        EXPECT_EQ(job.bgColor.w, 0.0f);
        EXPECT_FALSE(job.jpg);
        EXPECT_EQ(job.warmupFrames, 20);
        // No entity yet, but the asset is set: the request only records what to show, and the
        // entity comes when the job is materialised.
        EXPECT_EQ(job.entityId, -1);
        EXPECT_EQ(job.name, rock_->id.ToString());
        EXPECT_EQ(job.assetId, rock_->id);
        EXPECT_EQ(job.asset, rock_);
        EXPECT_EQ(job.scene, scene_.get());
        EXPECT_EQ(job.hasDirection, c.hasDirection) << what;
        // The length of the difference checks all three components with one tolerance.
        EXPECT_NEAR((job.direction - c.direction).Length(), 0.0f, 1e-5f) << what;
        EXPECT_NEAR((job.up - c.up).Length(), 0.0f, 1e-5f) << what;
    }
}

// The job renders at four times its 128 pixels unless the back end's largest texture
// is smaller; the file is never larger than what was rendered.
TEST_F(AssetThumbnailsTest, TheBackEndsLargestTextureBoundsTheRenderedSize) {
    ASSERT_TRUE(rock_);
    struct Case {
        std::int32_t maxSide, side, render;
    };
    // The rendered side is 512 held between 1 and the limit, and the file's side is the smaller of
    // 128 and that. A limit of 300 gives 300 and 128, 64 gives 64 for both, and 0 is raised to 1.
    for (const Case& c : {Case{16384, 128, 512}, Case{512, 128, 512}, Case{300, 128, 300}, Case{64, 64, 64},
                          Case{0, 1, 1}}) {
        state_ = ObjectThumbnails{};
        host_.maxTextureSide = c.maxSide;
        EXPECT_EQ(Request(rock_, nullptr, scene_.get()), Expected(rock_)) << c.maxSide;
        EXPECT_EQ(state_.active.width, c.side) << c.maxSide;
        EXPECT_EQ(state_.active.height, c.side) << c.maxSide;
        EXPECT_EQ(state_.active.renderWidth, c.render) << c.maxSide;
        EXPECT_EQ(state_.active.renderHeight, c.render) << c.maxSide;
    }
}

TEST_F(AssetThumbnailsTest, FromObjectRendersALiveEntityOrFallsBack) {
    ASSERT_TRUE(rock_);
    const auto live = scene_->CreateObject(nullptr, "Live");
    live->AddComponent<scene::VoxelData>();
    const auto plain = scene_->CreateObject(nullptr, "Plain");
    struct Case {
        const char* what;
        scene::Object::Ptr object;
        std::int32_t entity;
        bool live;
    };
    // An object counts as live when it has voxel data and an entity id that is not -1. The first
    // two rows use the same object, so the id is set again for each row.
    const Case cases[] = {
        {"voxel object with an entity", live, 7, true},
        {"voxel object without an entity", live, -1, false},
        {"object without voxels", plain, 3, false},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        state_ = ObjectThumbnails{};
        c.object->SetEntityId(c.entity);
        // The object travels as a global because Request clears the stack, which would drop a
        // pushed value, while globals survive.
        lua::Push(lua_, c.object);
        lua_setglobal(lua_, "target");
        EXPECT_EQ(Request(rock_, "return {fromObject = target, dir = Vec3(1, 0, 0)}", scene_.get()), Expected(rock_))
            << c.what;
        ASSERT_TRUE(state_.Running());
        const ObjectThumbnailJob& job = state_.active;
        EXPECT_TRUE(job.hasDirection);
        const bool warned = CountRecords(capture.Records(),
                                         "MakeThumbnailForAsset: fromObject has no live voxel entity - falling back "
                                         "to the asset's file content") == 1;
        EXPECT_EQ(warned, !c.live) << c.what;
        // A live object already has an entity to render, so its job carries no asset and nothing
        // is materialised. The fallback keeps the asset and leaves the entity at -1.
        EXPECT_EQ(job.asset == nullptr, c.live) << c.what;
        EXPECT_EQ(job.entityId, c.live ? c.entity : -1) << c.what;
        // The component reports no box: the entity's measured sphere frames it later.
        EXPECT_FALSE(job.hasFocus) << c.what;
    }
}

// Reading an option can run a script's __index, which may raise. The options have to be read
// before the job is queued, or an error would leave a job behind that the script never got a path
// for.
TEST_F(AssetThumbnailsTest, RaisingOptionsRaiseInsideTheProtectedCall) {
    ASSERT_TRUE(rock_);
    lua_settop(lua_, 0);
    // A lambda converted to a lua_CFunction cannot capture, so the fixture travels as the
    // closure's upvalue.
    lua_pushlightuserdata(lua_, this);
    lua_pushcclosure(
        lua_,
        [](lua_State* L) -> int {
            auto* self = static_cast<AssetThumbnailsTest*>(lua_touserdata(L, lua_upvalueindex(1)));
            LuaMakeAssetThumbnail(L, self->scene_.get(), 1, 2, self->host_);
            return 0;
        },
        1);
    lua::Push(lua_, rock_);
    ASSERT_EQ(luaL_dostring(lua_, "local t = setmetatable({}, {__index = function() error('no fields') end}) return t"),
              LUA_OK);
    // The stack holds the closure, the asset and the table. The call passes the last two, which
    // the closure sees at indices 1 and 2.
    EXPECT_NE(lua_pcall(lua_, 2, 0, 0), LUA_OK);
    EXPECT_EQ(Queued(), 0u);
    // A table that indexes itself is just a table without the options.
    lua_settop(lua_, 0);
    ASSERT_EQ(luaL_dostring(lua_, "local t = {} t.dir = t t.fromObject = t return t"), LUA_OK);
    lua::Push(lua_, rock_);
    // The table was pushed first, so the asset is moved below it to give the expected order of
    // asset, then options.
    lua_insert(lua_, 1);
    EXPECT_EQ(LuaMakeAssetThumbnail(lua_, scene_.get(), 1, 2, host_), Expected(rock_));
    EXPECT_FALSE(state_.active.hasDirection);
}

TEST_F(AssetThumbnailsTest, MaterialisingMakesATemporaryObjectOrEndsTheJob) {
    ASSERT_TRUE(rock_);
    struct Case {
        const char* what;
        std::int32_t entity;
        std::optional<ThumbnailSphere> sphere;
        bool ok;
    };
    // Success needs an entity and a sphere whose radius is finite and above zero. The first row
    // has a good sphere, yet the missing entity is enough to end the job.
    const Case cases[] = {
        {"no entity", -1, ThumbnailSphere{{1, 2, 3}, 2}, false},
        {"entity without geometry", 4, std::nullopt, false},
        {"entity with an empty sphere", 4, ThumbnailSphere{{1, 2, 3}, 0}, false},
        {"entity with a sphere not finite", 4, ThumbnailSphere{{1, 2, 3}, std::numeric_limits<float>::infinity()}, false},
        {"measured entity", 4, ThumbnailSphere{{1, 2, 3}, 2}, true},
        {"tiny entity", 4, ThumbnailSphere{{0, 0, 0}, 0.001f}, true},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        ObjectThumbnailJob job;
        job.asset = rock_;
        job.scene = scene_.get();
        job.warmupFrames = 20;
        ThumbnailWorld world;
        world.entityOf = [&c](const scene::Object&) { return c.entity; };
        // Answers for id 4 alone, so a lookup with an id other than the one entityOf gave would
        // find no geometry.
        world.entitySphere = [&c](std::int32_t id) { return id == 4 ? c.sphere : std::nullopt; };
        EXPECT_EQ(MaterializeAssetThumbnail(job, world), c.ok) << c.what;
        // The asset leaves the job on failure too, so a failed job cannot be materialised a second
        // time.
        EXPECT_FALSE(job.asset) << "taken out of the job: " << c.what;
        const auto log = capture.Records();
        if (!c.ok) {
            EXPECT_EQ(CountRecords(log, "MakeThumbnailForAsset: no voxel geometry for asset 'rock' (entity=" +
                                            std::to_string(c.entity) + ")"),
                      1)
                << c.what;
            EXPECT_EQ(TempObjects(), 0u) << "removed again: " << c.what;
            continue;
        }
        // The job refers to its object weakly and does not keep it alive; the lock gives the test
        // its own reference for the checks below.
        const auto temp = job.tempObject.lock();
        ASSERT_TRUE(temp) << c.what;
        EXPECT_EQ(TempObjects(), 1u);
        // The object sits in the user's scene for a while, so it must be left out if that scene is
        // saved meanwhile.
        EXPECT_FALSE(temp->GetSave());
        EXPECT_EQ(temp->GetParent(), scene_->GetRoot());
        EXPECT_EQ(job.entityId, 4);
        EXPECT_TRUE(job.hasFocus);
        EXPECT_EQ(job.focus.x, c.sphere->centre.x);
        // The radius has a floor of 0.05, so the tiny entity's 0.001 becomes 0.05 while the
        // measured entity's 2 stays as it is.
        EXPECT_EQ(job.radius, std::max(c.sphere->radius, 0.05f));
        EXPECT_GE(FindRecordStartingWith(log, "Asset thumbnail: materialized 'rock' (entity=4, radius="), 0);
        // Once only: the asset is gone from the job.
        EXPECT_FALSE(MaterializeAssetThumbnail(job, world));
        // Removed by hand since no job queue does it here; otherwise the next row would count two
        // objects.
        scene_->DestroyObject(temp.get());
    }
}

TEST_F(AssetThumbnailsTest, TheTemporaryObjectLivesWhileItsJobIsActive) {
    ASSERT_TRUE(rock_);
    ASSERT_EQ(Request(rock_, nullptr, scene_.get()), Expected(rock_));
    // Requests for the same asset are not merged: the second one waits as a job of its own.
    ASSERT_EQ(Request(rock_, nullptr, scene_.get()), Expected(rock_)); // the same path while waiting
    EXPECT_EQ(state_.waiting.size(), 1u);
    // A request alone does not touch the scene; the object appears with the first update of the
    // active job.
    EXPECT_EQ(TempObjects(), 0u);
    const auto sphere = [](std::int32_t id) -> std::optional<ThumbnailSphere> {
        if (id == 9)
            return ThumbnailSphere{{0, 1, 0}, 1};
        return std::nullopt;
    };
    const auto entityOf = [](const scene::Object&) { return 9; };
    UpdateObjectThumbnail(state_, nullptr, std::nullopt, sphere, entityOf);
    EXPECT_EQ(TempObjects(), 1u);
    EXPECT_EQ(state_.active.entityId, 9);
    EXPECT_FALSE(state_.active.asset);
    // A second update frames the same object again without materialising twice.
    UpdateObjectThumbnail(state_, nullptr, std::nullopt, sphere, entityOf);
    EXPECT_EQ(TempObjects(), 1u);
    // Finishing does two things in one call: it removes the finished job's object and makes the
    // waiting job active, which is why Running() still holds afterwards.
    FinishObjectThumbnail(state_, nullptr);
    EXPECT_EQ(TempObjects(), 0u) << "the finished job's object is removed";
    ASSERT_TRUE(state_.Running());
    UpdateObjectThumbnail(state_, nullptr, std::nullopt, sphere, entityOf);
    EXPECT_EQ(TempObjects(), 1u) << "the queued job materialises when it becomes active";
    FinishObjectThumbnail(state_, nullptr);
    EXPECT_EQ(TempObjects(), 0u);
    EXPECT_FALSE(state_.Running());

    // A job whose scene was replaced while it waited ends without touching it.
    ASSERT_EQ(Request(rock_, nullptr, scene_.get()), Expected(rock_));
    {
        LogCapture capture;
        // The last argument tells whether a job's scene still exists. It is asked before
        // materialising, since the job holds only a raw pointer that could dangle after a scene
        // change.
        UpdateObjectThumbnail(state_, nullptr, std::nullopt, sphere, entityOf,
                              [](const scene::Scene*) { return false; });
        EXPECT_EQ(CountRecords(capture.Records(), "MakeThumbnailForAsset: the scene of 'rock' is gone"), 1);
    }
    EXPECT_FALSE(state_.Running());
    EXPECT_EQ(TempObjects(), 0u);

    // A materialisation without geometry ends the job at once.
    ASSERT_EQ(Request(rock_, nullptr, scene_.get()), Expected(rock_));
    // With -1 as the entity the object is created and removed within the same update, and with
    // nothing waiting the queue is then idle.
    UpdateObjectThumbnail(state_, nullptr, std::nullopt, sphere, [](const scene::Object&) { return -1; });
    EXPECT_FALSE(state_.Running());
    EXPECT_EQ(TempObjects(), 0u);
}

TEST_F(AssetThumbnailsTest, ASavedAssetThumbnailIsAnnouncedWithItsPictureAndTexture) {
    ASSERT_TRUE(rock_);
    ObjectThumbnailJob job;
    job.name = rock_->id.ToString();
    // The picture is 8 by 8 and the job asks for 4 by 4, so saving has to scale it down by two in
    // each direction.
    job.width = job.height = 4;
    // The folder lies under the source's root, so the written file can become an asset that is
    // found by its path.
    job.outputFolder = FilePath::FromUtf8(source_->GetRoot()).JoinUTF8(".yq-thumbnails").ToUTF8();
    ReadbackPicture picture;
    picture.format = 2;
    picture.width = picture.height = 8;
    // Four bytes for each pixel: 8 * 8 * 4 = 256.
    picture.bytes.assign(8 * 8 * 4, 0x80);
    const FilePath written = SaveObjectThumbnailRT(job, picture, FilePath::FromUtf8("/unused"));
    ASSERT_FALSE(written.IsEmpty());
    // Checked before assetId is set, since that id is what tells an asset's thumbnail from an
    // object's.
    EXPECT_TRUE(ThumbnailAnnouncement(job, written).empty()) << "an object thumbnail announces nothing";
    job.assetId = rock_->id;
    const std::vector<Guid> ids = ThumbnailAnnouncement(job, written);
    const auto image = Assets::FindAssetByFullPath(written.ToUTF8());
    ASSERT_TRUE(image);
    const auto texture = Assets::FindTextureForImage(image);
    ASSERT_TRUE(texture);
    // The order is part of the check: the asset, then the picture's own asset, then the texture
    // made for it.
    EXPECT_EQ(ids, (std::vector<Guid>{rock_->id, image->id, texture->id}));
    EXPECT_EQ(Assets::FindThumbnailTexture(rock_->id), texture) << "clients find it by the asset's id";
    // The job still has its asset id here, so the empty path alone suppresses the announcement.
    EXPECT_TRUE(ThumbnailAnnouncement(job, FilePath()).empty()) << "a failed save announces nothing";
}

} // namespace
} // namespace yq::test
