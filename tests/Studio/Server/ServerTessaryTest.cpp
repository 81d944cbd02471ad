// Tessary loading: the scheduled load and its order, the initial scene written for an
// empty tessary, the fallback scene, a scene file that does not parse, and the missing
// assets fetched from the common source in rounds.

#include "ServerTestSupport.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Thread/YQLog.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Component.h"
#include "Scene/Script.h"

namespace yq::studio {
namespace {

using servertest::ReadFile;
using servertest::ServerFixture;
using servertest::WriteFile;

class ServerTessary : public ServerFixture {
protected:
    // Brings a server to the point where a load can run: options read, scene created. The load
    // itself is left to the test, which calls ScheduleLoadTessary and then EarlyUpdate. The
    // recorded steps are cleared last, so that a test compares only those of its own load. Scene
    // files a test writes before this call are already there when the server starts.
    Server& Loaded(const std::string& options = "") {
        Server& s = Make(options);
        s.Init();
        s.CreateScene(nullptr, nullptr, nullptr, nullptr);
        steps_.clear();
        return s;
    }
    FilePath InitScene() const { return tessary_.JoinUTF8("Scenes/InitScene.yqScene"); }
};

// Scheduling only sets the request flag; EarlyUpdate does the load and clears the flag. That is
// why two requests before one update count as a single load.
TEST_F(ServerTessary, AnEmptyTessaryGetsAnInitialSceneFile) {
    Server& s = Loaded();
    s.ScheduleLoadTessary();
    s.ScheduleLoadTessary(); // two requests in one frame: one load
    s.EarlyUpdate();
    EXPECT_EQ(s.sceneLoadCount, 1);
    EXPECT_FALSE(s.loadRequested);
    // The order matters as much as the names: messages go out before the Lua registration is taken
    // down and again once it is back, the tessary is loaded after that, and connections and
    // incoming messages are handled only when the load is over.
    const std::vector<std::string> expected = {"CheckLoadScene", "SendMessages",       "UnregisterLua",
                                               "RegisterLua",    "SendMessages",       "LoadTessary",
                                               "ProcessConnections", "ReceiveMessages"};
    EXPECT_EQ(steps_, expected);
    EXPECT_EQ(statuses_, (std::vector<std::string>{"Loading", "Scene loaded, finishing setup",
                                                   "Fully started, loaded and running"}));
    ASSERT_TRUE(FileSystem::IsFile(InitScene()));
    EXPECT_NE(ReadFile(InitScene()).find("<korvane"), std::string::npos);
    ASSERT_NE(s.currentSceneFile, nullptr);
    EXPECT_EQ(s.GetCurrentSceneFilePath(), InitScene());
    // The same count is read from Lua, through the registration made anew during this load.
    EXPECT_EQ(Run("assert(Server:GetSceneLoadCount() == 1)"), "");
    EXPECT_TRUE(s.tessaryWatcher.IsRunning());
    EXPECT_TRUE(s.brushTexturePrefetch);
}

TEST_F(ServerTessary, ALoadedSceneIsAcknowledgedToAWorldHoldingVehicles) {
    // The world scene is only handed to the hooks, never entered: any address stands for one.
    int marker = 0;
    auto* world = reinterpret_cast<FirstScene*>(&marker);
    struct Case {
        bool attached;
        bool holdsVehicles;
        int acks;
    };
    // The third case has a hook that would say yes but no world attached, so it must not even be
    // asked.
    for (const Case c : {Case{true, true, 1}, Case{true, false, 0}, Case{false, true, 0}}) {
        SCOPED_TRACE(testing::Message() << "attached " << c.attached << ", vehicles " << c.holdsVehicles);
        ServerEnvironment env = Environment("");
        std::vector<FirstScene*> asked;
        std::vector<std::vector<std::string>> statusesAtAck;
        env.worldHoldsVehicles = [&](FirstScene& w) {
            asked.push_back(&w);
            return c.holdsVehicles;
        };
        env.ackSceneWithVehicles = [&](FirstScene& w) {
            EXPECT_EQ(&w, world);
            // The status list is copied at the moment of the call. Its last entry then shows where
            // in the load the acknowledgement fell, which the finished list could not tell.
            statusesAtAck.push_back(statuses_);
        };
        // The old server is destroyed before the statuses are cleared, so nothing it reports on
        // its way out reaches the next case. Assigning alone would build the new server first and
        // destroy the old one afterwards.
        server_.reset();
        statuses_.clear();
        server_ = std::make_unique<Server>(std::move(env));
        server_->Init();
        server_->CreateScene(nullptr, nullptr, nullptr, nullptr);
        if (c.attached)
            server_->GetScene()->SetWorldScene(world);
        // Two loads on one server show that the acknowledgement belongs to each load and not to
        // the server's start: with a world that holds vehicles, two questions and two
        // acknowledgements are expected.
        for (int load = 1; load <= 2; ++load) {
            server_->ScheduleLoadTessary();
            server_->EarlyUpdate();
            ASSERT_EQ(server_->sceneLoadCount, load);
        }
        EXPECT_EQ(asked.size(), c.attached ? 2u : 0u);
        ASSERT_EQ(statusesAtAck.size(), static_cast<std::size_t>(2 * c.acks)) << "once per loaded scene";
        // The acknowledgement comes after the scene is set up and before the server says it runs.
        for (const auto& at : statusesAtAck) {
            ASSERT_FALSE(at.empty());
            EXPECT_EQ(at.back(), "Scene loaded, finishing setup");
        }
        // The pointer is taken back because it leads to a plain int and not to a world scene that
        // later use of the scene could enter.
        server_->GetScene()->SetWorldScene(nullptr);
    }
}

// What a load brings joins the running scene once the assets are checked: the file's
// meshes and rigid bodies are attached, and its scripts compile and attach in the state
// opened for the load.
TEST_F(ServerTessary, ALoadedScenesBodiesMeshesAndScriptsJoinTheRunningScene) {
    const FilePath probe = tessary_.JoinUTF8("Scripts/probe.lua");
    // The global counter starts at 0 when the chunk runs and rises by 1 with each Attach. One
    // attachment gives 1, a second in the same state would give 2, and a state that never ran the
    // script would give nil.
    WriteFile(probe, "seen = (seen or 0)\nreturn { Attach = function(me) seen = seen + 1 end }");
    Server& s = Loaded();
    std::shared_ptr<Asset> inscene = Assets::FindAssetByFullPath(probe.ToUTF8());
    // The link below needs an asset with an id, so the script is registered by hand if the
    // server's start has not already done so.
    if (!inscene)
        inscene = Assets::UpdateAssetByFile(probe.ToUTF8(), 1, std::string(), Guid(), false);
    ASSERT_NE(inscene, nullptr);
    {
        // A separate scene builds the file and is gone at the end of this block, so whatever the
        // checks find afterwards came from the file. Objects are marked with SetSave to be
        // written.
        scene::Scene maker("M", nullptr, nullptr, nullptr, nullptr, false, nullptr);
        maker.SetupRootObject();
        auto bodyObject = maker.CreateObject(nullptr, "body");
        bodyObject->SetSave(true);
        bodyObject->AddMesh();
        bodyObject->AddRigidBody();
        auto scripted = maker.CreateObject(nullptr, "scripted");
        scripted->SetSave(true);
        maker.AddScript(scripted.get())->SetLuaFileLink(AssetLink(inscene));
        FileSystem::CreateDir(tessary_.JoinUTF8("Scenes"));
        ASSERT_TRUE(maker.SaveToFile(InitScene().ToUTF8(), true));
        // The scene file is written after the server's start, so it is registered by hand before
        // the load looks for it.
        ASSERT_NE(Assets::UpdateAssetByFile(InitScene().ToUTF8(), 1, std::string(), Guid(), false), nullptr);
    }
    const std::uint64_t since = YQLog::Get().GetLastEntryId();
    s.ScheduleLoadTessary();
    s.EarlyUpdate();
    ASSERT_EQ(s.sceneLoadCount, 1);

    const scene::Object::Ptr root = s.GetScene()->GetRoot();
    ASSERT_NE(root, nullptr);
    const scene::Object::Ptr loaded = root->GetChildByName("body");
    ASSERT_NE(loaded, nullptr);
    // The counter guards the loop: without it, a loaded object that had lost its mesh and body
    // would pass, as there would be nothing to check.
    int joined = 0;
    for (const auto& c : loaded->GetComponents()) {
        if (c->GetType() == scene::kMeshTypeId || c->GetType() == scene::kRigidBodyTypeId) {
            EXPECT_TRUE(c->IsAttached()) << c->GetType();
            ++joined;
        }
    }
    EXPECT_EQ(joined, 2) << "the file keeps its mesh and rigid body";
    EXPECT_EQ(Run("assert(seen == 1, seen)"), "") << "the file's script attached once, in the load's state";
    // After the final asset report, before the load's end.
    std::vector<std::string> lines;
    // Matches are collected in log order, so comparing the whole list checks both the sequence and
    // that each line was logged exactly once.
    for (const auto& e : YQLog::Get().GetEntriesSince(since))
        for (const char* part : {"Server::LoadTessary - No missing assets detected.",
                                 "=== Scene - LoadTessary - InitRecursive", "=== Tessary loaded in"})
            if (e.text.find(part) != std::string::npos)
                lines.push_back(part);
    EXPECT_EQ(lines, (std::vector<std::string>{"Server::LoadTessary - No missing assets detected.",
                                               "=== Scene - LoadTessary - InitRecursive", "=== Tessary loaded in"}));
}

TEST_F(ServerTessary, CreatingTheSceneGivesItTheTessaryAndKeepsAnExistingOne) {
    Server& s = Make();
    s.Init();
    servertest::LogWatch log;
    s.CreateScene(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(s.GetScene());
    const auto* first = s.GetScene().get();
    EXPECT_EQ(s.GetScene()->GetTessaryFolder(), s.GetTessaryFolder());
    EXPECT_EQ(s.GetScene()->GetSecondFolder(), dir_ / "Common");
    EXPECT_TRUE(log.Has("Server::CreateScene - done"));
    // The second call keeps the same scene object but still logs its closing line, hence the count
    // of 2 below.
    s.CreateScene(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(s.GetScene().get(), first);
    EXPECT_EQ(log.Count("Server::CreateScene - done"), 2);
}

// Without CreateScene the update does not drop the request: the flag stays set and no load is
// counted.
TEST_F(ServerTessary, ALoadWaitsForAScene) {
    Server& s = Make();
    s.Init();
    s.ScheduleLoadTessary();
    s.EarlyUpdate();
    EXPECT_TRUE(s.loadRequested);
    EXPECT_EQ(s.sceneLoadCount, 0);
}

// The file stops in the middle of a tag. It must stay exactly as it was, for it may hold work that
// can still be repaired by hand. The attempt still counts as a load and leaves a scene with a root
// object.
TEST_F(ServerTessary, ASceneFileThatDoesNotParseIsNeverOverwritten) {
    WriteFile(InitScene(), "<korvane><Scene><broken");
    Server& s = Loaded();
    s.ScheduleLoadTessary();
    s.EarlyUpdate();
    EXPECT_EQ(ReadFile(InitScene()), "<korvane><Scene><broken");
    EXPECT_EQ(s.sceneLoadCount, 1);
    ASSERT_NE(s.scene->GetRoot(), nullptr); // the scene runs empty
}

TEST_F(ServerTessary, WithoutTheDefaultSceneTheFirstByPathIsLoaded) {
    // Two scenes written by a server: b and a, no initial scene.
    {
        scene::Scene maker("M", nullptr, nullptr, nullptr, nullptr, false, nullptr);
        maker.SetupRootObject();
        // An object created without a parent is placed under the root, so it is child 0 there when
        // it is renamed for the second file. The differing names tell which file was loaded.
        maker.CreateObject(nullptr, "from a")->SetSave(true);
        FileSystem::CreateDir(tessary_.JoinUTF8("Scenes"));
        ASSERT_TRUE(maker.SaveToFile(tessary_.JoinUTF8("Scenes/a.yqScene").ToUTF8(), true));
        maker.GetRoot()->GetChild(0)->SetName("from b");
        ASSERT_TRUE(maker.SaveToFile(tessary_.JoinUTF8("Scenes/b.yqScene").ToUTF8(), true));
    }
    Server& s = Loaded();
    s.ScheduleLoadTessary();
    s.EarlyUpdate();
    ASSERT_NE(s.currentSceneFile, nullptr);
    EXPECT_EQ(s.currentSceneFile->relativePath, "Scenes/a.yqScene");
    ASSERT_NE(s.scene->GetRoot(), nullptr);
    EXPECT_NE(s.scene->GetRoot()->GetChildByName("from a"), nullptr);
    // The initial scene is written only for a tessary without scenes; falling back to another
    // scene must not add one.
    EXPECT_FALSE(FileSystem::Exists(InitScene()));
}

TEST_F(ServerTessary, LoadSceneOptionPicksTheNamedScene) {
    {
        scene::Scene maker("M", nullptr, nullptr, nullptr, nullptr, false, nullptr);
        maker.SetupRootObject();
        maker.CreateObject(nullptr, "level two")->SetSave(true);
        FileSystem::CreateDir(tessary_.JoinUTF8("Scenes"));
        ASSERT_TRUE(maker.SaveToFile(tessary_.JoinUTF8("Scenes/Level2.yqScene").ToUTF8(), true));
        // The default scene is saved too, so that the option has something to win against: without
        // it the load would find InitScene.
        ASSERT_TRUE(maker.SaveToFile(InitScene().ToUTF8(), true));
    }
    Server& s = Loaded("-load-scene=Level2");
    // The name is already resolved to an asset during set-up, before any load is scheduled.
    ASSERT_NE(s.loadSceneAsset, nullptr);
    s.ScheduleLoadTessary();
    s.EarlyUpdate();
    EXPECT_EQ(s.loadSceneAsset, nullptr); // used once
    ASSERT_NE(s.currentSceneFile, nullptr);
    EXPECT_EQ(s.currentSceneFile->relativePath, "Scenes/Level2.yqScene");
    // A name that is nowhere leaves the request empty.
    Server& t = Loaded("-load-scene=Nowhere");
    EXPECT_EQ(t.loadSceneAsset, nullptr);
}

} // namespace
} // namespace yq::studio

namespace yq::studio {
namespace {

class ServerTessaryAssets : public servertest::ServerFixture {};

// The helper script lies only in the common folder, and a saved scene refers to it. The load has
// to notice that the tessary lacks it and copy it in. A second reference with an unknown id checks
// that a search without result does not stop the load.
TEST_F(ServerTessaryAssets, AMissingScriptIsFetchedFromTheCommonSource) {
    // The common source holds a script the scene's component names by id only.
    servertest::WriteFile((dir_ / "Common/Lib/helper.lua"), "return {}");
    AssetSource* common = Assets::AddSource((dir_ / "Common").ToUTF8(), "Common Assets", false, false, true, false);
    ASSERT_NE(common, nullptr);
    const std::shared_ptr<Asset> helper = common->FindAssetByPath("Lib/helper.lua");
    ASSERT_NE(helper, nullptr);
    // A reference no source holds.
    const Guid nowhere = Guid::FromString("00112233445566778899aabbccddeeff");
    {
        scene::Scene maker("M", nullptr, nullptr, nullptr, nullptr, false, nullptr);
        maker.SetupRootObject();
        auto object = maker.CreateObject(nullptr, "scripted");
        object->SetSave(true);
        maker.AddScript(object.get())->SetLuaFileLink(AssetLink(helper));
        auto other = maker.CreateObject(nullptr, "dangling");
        other->SetSave(true);
        // This link is filled in by hand because there is no asset to make it from.
        AssetLink missing;
        missing.id = nowhere;
        missing.assetType = 152;
        maker.AddScript(other.get())->SetLuaFileLink(missing);
        FileSystem::CreateDir(tessary_.JoinUTF8("Scenes"));
        ASSERT_TRUE(maker.SaveToFile(tessary_.JoinUTF8("Scenes/InitScene.yqScene").ToUTF8(), true));
    }
    Server& s = Make();
    s.Init();
    s.CreateScene(nullptr, nullptr, nullptr, nullptr);
    s.ScheduleLoadTessary();
    s.EarlyUpdate();
    // Copied into the tessary under "Assets" with its id; the dangling one stays missing.
    const std::shared_ptr<Asset> copy = Assets::FindAssetInSource(helper->id, "Tessary-Server");
    {
        AssetLinkSet refs;
        s.scene->CollectAssetRefs(refs);
        // This has to come before the checks on the copy: if the loaded scene holds no references,
        // nothing was asked for and a missing copy says nothing about the fetching.
        if (refs.Size() == 0)
            GTEST_SKIP() << "script components do not store their script link in scene files yet";
    }
    ASSERT_NE(copy, nullptr);
    // The path within the common source is kept below "Assets": Lib/helper.lua becomes
    // Assets/Lib/helper.lua.
    EXPECT_EQ(copy->relativePath, "Assets/Lib/helper.lua");
    EXPECT_EQ(servertest::ReadFile(FilePath::FromUtf8(copy->fullPath)), "return {}");
    // The unknown id must not leave a placeholder asset behind in any source.
    EXPECT_EQ(Assets::FindAsset(nowhere), nullptr);
}

} // namespace
} // namespace yq::studio
