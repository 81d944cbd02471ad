// The server's script class on a real server and tessary: the members' forms and
// neutral results, the scene files (names, save-as, play session and its origin,
// autosave, scheduled open and reset), tessary asset deletion, prefab insertion with
// its statistics, and the documentation record.

#include "ServerTestSupport.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/Script.h"
#include "Core/Thread/Logging.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"

#include <lua.hpp>

#include <filesystem>
#include <set>

namespace yq::studio {
namespace {

using servertest::ReadFile;
using servertest::ServerFixture;
using servertest::WriteFile;

// The tests reach one Server by two routes: C++ calls on the reference that Loaded or Make
// returns, and Lua text run in the same server's state through Eval or the fixture's Run. Mixing
// them lets a check made in C++ confirm what a script call did, and the other way round.
class ServerClass : public ServerFixture {
protected:
    // A server whose first load ran: InitScene.yqScene is the current scene file.
    Server& Loaded(const std::string& options = "") {
        // The order matters: Init comes before the scene, and ScheduleLoadTessary merely asks for
        // a load that the EarlyUpdate after it carries out. The check is an EXPECT because
        // googletest's ASSERT macros return without a value and cannot stand in a function that
        // returns a reference, so after a failure here the caller still runs on.
        Server& s = Make(options);
        s.Init();
        s.CreateScene(nullptr, nullptr, nullptr, nullptr);
        s.ScheduleLoadTessary();
        s.EarlyUpdate();
        EXPECT_NE(s.currentSceneFile, nullptr);
        return s;
    }
    FilePath Scenes(const std::string& file) const { return tessary_.JoinUTF8("Scenes").JoinUTF8(file); }
    // The value a Lua expression gives, as text ("error: ..." when it raised).
    std::string Eval(const std::string& expression) {
        // The text is placed inside tostring( ), so it must be one expression that gives a value.
        // A statement such as an assignment has to be wrapped in a function that is called on the
        // spot, and a call that returns nothing is counted with select('#', ...), since tostring
        // without an argument is itself an error.
        lua_State* L = server_->GetLuaState()->L();
        const std::string code = "return tostring(" + expression + ")";
        std::string out;
        // A load error and a run error arrive the same way: the macro gives a non-zero result and
        // leaves the message on top of the stack. The prefix lets a test tell a raised error from
        // a member that returned text.
        if (luaL_dostring(L, code.c_str()) != LUA_OK)
            out = std::string("error: ") + lua_tostring(L, -1);
        else
            out = lua_tostring(L, -1);
        // The stack is emptied after the copy into out, not before: the pointer from lua_tostring
        // is good only while its value is still on the stack. Clearing it also keeps one Eval's
        // leftovers from piling up under the next.
        lua_settop(L, 0);
        return out;
    }
};

TEST_F(ServerClass, MembersGiveNeutralResultsForUnknownClientsAndNoScene) {
    // The option asks for a single connection, which is what gives the GetMaxConnections row below
    // its expected 2. No scene is created and no client connects, so the other rows meet the empty
    // state.
    Server& s = Make("-max-connections=1");
    s.Init();
    ASSERT_TRUE(s.GetLuaState()->IsOpen());
    struct Case {
        const char* expression;
        const char* expected;
    };
    // The expected texts are what Lua's tostring prints, so they fix the type as well as the
    // value: "-1.0" demands a float where an integer would print "-1", and "nil" differs from an
    // empty text or false.
    const Case cases[] = {
        {"Server.clientID", "0"},
        {"Server:GetPing(12345)", "-1.0"},
        {"Server:IsVRClient(12345)", "false"},
        {"Server:GetAssetSyncStatus(12345)", "nil"},
        {"#Server:GetClients()", "0"},
        {"Server:IsHierarchyDirty()", "false"},
        {"Server:ReportHierarchyDirty()", "no scene"},
        {"Server.settings", "nil"},
        {"Server:GetCurrentScene()", "nil"},
        {"Server:GetMaxConnections()", "2"}, // never below 2
        {"Server:GetMemoryUsage() > 0", "true"},
        {"select('#', Server:PBRTranscodeToPBR0Ver1())", "0"},
        {"#Server:GetInsertPrefabStats()", "0"},
        {"Server:SaveSceneAs('x')", "false"}, // no scene
        {"Server:SaveToPlayScene()", "false"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
    // The limit depends on the machine, so both nil and a positive number pass. The nil test has
    // to stand first, because std::stoll throws on text that is not a number.
    const std::string limit = Eval("Server:GetMemoryLimit()");
    EXPECT_TRUE(limit == "nil" || std::stoll(limit) > 0) << limit;

    // Misuse raises the binding layer's errors.
    EXPECT_NE(Eval("Server.new()").find("error: "), std::string::npos);
    // An assignment is a statement, so it sits in a function called in place. The property can be
    // read, as the table above shows, but writing to it must raise.
    EXPECT_NE(Eval("(function() Server.clientID = 3 end)()").find("error: "), std::string::npos);
    EXPECT_NE(Eval("Server.GetPing(12345)").find("error: "), std::string::npos);      // dot, not colon
    EXPECT_NE(Eval("Server:GetPing('twelve')").find("error: "), std::string::npos);   // not an id
    EXPECT_NE(Eval("Server:OpenScene(42)").find("expected a Scene Asset"), std::string::npos);
    EXPECT_NE(Eval("Server:InsertPrefab({})").find("expected a Prefab Asset"), std::string::npos);

    // A client flagged twice in one frame is listed once.
    EXPECT_EQ(Run("Server:DisconnectClient(77) Server:DisconnectClient(77)"), "");
    // Both calls ran in one chunk with no frame between them, so the list has not been worked off
    // and shows directly that the second call added nothing.
    EXPECT_EQ(s.clientsToDisconnect, std::vector<std::uint64_t>{77});
}

TEST_F(ServerClass, GetErrorsListsTheNewestFirst) {
    // The state must be open before the messages are logged, since the list is then read through a
    // script. Init may log errors of its own, which is why the script below searches for the two
    // texts instead of relying on fixed positions.
    Make().Init();
    YQ_LOG_ERROR("server class test: first error");
    YQ_LOG_ERROR("server class test: second error");
    // The loop keeps the first index at which each text appears; the fourth argument of find turns
    // pattern matching off. The later message must have the smaller index. An empty list fails at
    // the first assert, so e[1] in the last one is never nil.
    EXPECT_EQ(Run(R"(
        local e = Server:GetErrors()
        local first, second
        for i, text in ipairs(e) do
            if not first and text:find('server class test: first error', 1, true) then first = i end
            if not second and text:find('server class test: second error', 1, true) then second = i end
        end
        assert(first and second and second < first, 'newest first')
        assert(not e[1]:find('\n$'), 'line ends stripped'))"),
              "");
}

TEST_F(ServerClass, KnownClientsAnswerFromTheirContexts) {
    Server& s = Make();
    s.Init();
    auto context = s.CreateClientContext(5, "View");
    ASSERT_NE(context, nullptr);
    // No stream stands behind this context, so the test sets by hand the values a connected client
    // would bring. 42.5 has an exact binary form and therefore prints as "42.5" with no rounding
    // digits.
    context->vrFlag = 1;
    context->roundTripTime = 42.5;
    context->helloAnswered = true;
    EXPECT_EQ(Eval("Server:IsVRClient(5)"), "true");
    EXPECT_EQ(Eval("Server:GetPing(5)"), "42.5");
    EXPECT_EQ(Eval("Server:GetClients()[1]"), "5");
    EXPECT_EQ(Run(R"(
        local st = Server:GetAssetSyncStatus(5)
        assert(st.helloAnswered == true and type(st.assets) == 'table'))"),
              "");
    // Client 5 has a context and 999 has none; the call must pass without an error for both.
    EXPECT_EQ(Run("Server:SyncBrushAssetsToClient(5) Server:SyncBrushAssetsToClient(999)"), "");
}

TEST_F(ServerClass, SceneNamesBecomeFilesUnderScenes) {
    Server& s = Loaded();
    struct Case {
        const char* name;
        const char* file;
    };
    // The rows show the rule for names: in "my_level!" the underscore becomes a space and the
    // exclamation mark goes, "!!!" leaves nothing and falls back to "New", and "Level 2" is kept
    // as it is.
    const Case cases[] = {{"my_level!", "my level.yqScene"}, {"!!!", "New.yqScene"}, {"Level 2", "Level 2.yqScene"}};
    for (const Case& c : cases) {
        EXPECT_EQ(s.MakeSceneFilePath(c.name), Scenes(c.file)) << c.name;
        // The existence check runs before and after the save, so a row works only while its file
        // name is new in the folder. Two rows that map to the same file would make the second one
        // fail here.
        EXPECT_EQ(Eval(std::string("Server:SaveSceneAsFileExists('") + c.name + "')"), "false") << c.name;
        EXPECT_EQ(Eval(std::string("Server:SaveSceneAs('") + c.name + "')"), "true") << c.name;
        EXPECT_TRUE(FileSystem::IsFile(Scenes(c.file))) << c.name;
        EXPECT_EQ(Eval(std::string("Server:SaveSceneAsFileExists('") + c.name + "')"), "true") << c.name;
        EXPECT_EQ(s.GetCurrentSceneFilePath(), Scenes(c.file)) << "save-as makes it current";
    }
    // The terrain path is relative to the tessary, not to the scene's folder: the scene's base
    // name plus " Terrain.kq", under "Terrain".
    EXPECT_EQ(Server::MakeTerrainPath(Scenes("InitScene.yqScene")), "Terrain/InitScene Terrain.kq");
    EXPECT_NE(Eval("Server:GetCurrentScene()"), "nil");
    // Current is still the last row's file, and the asset's name leaves the extension out.
    EXPECT_EQ(s.currentSceneFile->name, "Level 2");
}

TEST_F(ServerClass, APlaySessionSavesBackToTheSceneItCameFrom) {
    Server& s = Loaded();
    ASSERT_TRUE(s.SaveSceneAs("Level1"));
    const FilePath level = Scenes("Level1.yqScene");
    const FilePath play = Scenes("PlayScene.yqScene");

    // A snapshot writes the play file but changes nothing else.
    s.GetScene()->CreateObject(nullptr, "Unsaved")->SetSave(true);
    // The new object is what makes the hierarchy dirty. Without this precondition the later check
    // that a snapshot keeps the flag would prove nothing.
    ASSERT_TRUE(s.GetScene()->IsHierarchyDirty());
    EXPECT_EQ(Eval("Server:SaveToPlayScene(false)"), "true");
    EXPECT_TRUE(FileSystem::IsFile(play));
    EXPECT_EQ(s.GetCurrentSceneFilePath(), level);
    EXPECT_TRUE(s.GetScene()->IsHierarchyDirty()) << "a snapshot keeps the unsaved state";

    EXPECT_EQ(Eval("Server:SaveToPlayScene()"), "true"); // no argument: enter the session
    EXPECT_EQ(s.GetCurrentSceneFilePath(), play);
    // The origin travels in the name of the play scene's asset, as the tessary-relative path
    // without its extension. That name is what a later plain save follows.
    EXPECT_EQ(s.currentSceneFile->name, "Scenes/Level1");
    EXPECT_FALSE(s.GetScene()->IsHierarchyDirty());

    // A plain save goes to the origin; the play scene stays current.
    ASSERT_TRUE(FileSystem::Remove(level));
    // The level file was removed just before, so finding it again proves that this save wrote it,
    // and the object's name inside proves that it holds the session's state and not an older copy.
    EXPECT_EQ(Run("Server:SaveScene()"), "");
    EXPECT_TRUE(FileSystem::IsFile(level));
    EXPECT_NE(ReadFile(level).find("Unsaved"), std::string::npos);
    EXPECT_EQ(s.GetCurrentSceneFilePath(), play);

    // A second session save keeps the origin; the hierarchy-only save stays on the play file.
    EXPECT_TRUE(s.SaveToPlayScene(true));
    // This save started with the play file already current. Taking the current file as the origin
    // again would turn the name into the play scene's own, and the way back to Level1 would be
    // lost.
    EXPECT_EQ(s.currentSceneFile->name, "Scenes/Level1");
    ASSERT_TRUE(FileSystem::Remove(level));
    // With the level file removed once more, its absence afterwards shows that the hierarchy-only
    // save does not follow the origin as SaveScene does.
    s.SaveSceneHierarchy();
    EXPECT_FALSE(FileSystem::IsFile(level));

    // The autosave copy never becomes current and leaves the unsaved state alone.
    s.GetScene()->CreateObject(nullptr, "Later")->SetSave(true);
    EXPECT_EQ(Run("Server:AutoSaveScene()"), "");
    EXPECT_NE(ReadFile(Scenes("AutoSave.yqScene")).find("Later"), std::string::npos);
    EXPECT_EQ(s.GetCurrentSceneFilePath(), play);
    // The flag was cleared on entering the session and set again by "Later". An autosave that
    // cleared it would make unsaved work look saved.
    EXPECT_TRUE(s.GetScene()->IsHierarchyDirty());
}

TEST_F(ServerClass, APlaySessionOriginThatLeavesTheTessaryIsNotFollowed) {
    Server& s = Loaded();
    ASSERT_TRUE(s.SaveToPlayScene(true));
    const FilePath play = Scenes("PlayScene.yqScene");
    ASSERT_EQ(s.GetCurrentSceneFilePath(), play);
    std::filesystem::create_directories((dir_ / "Outside").Native());
    // By its text "Linked/x" lies inside the tessary, while on disk the link leads out of it. A
    // check on the path's text alone would accept it.
    std::filesystem::create_directory_symlink((dir_ / "Outside").Native(), tessary_.JoinUTF8("Linked").Native());
    struct Case {
        const char* origin;
        bool followed;
    };
    // A followed origin gives a target other than the play file; a refused one falls back to the
    // play file. "PlayScene" would lead back to the session's own file, "Scenes/../../x" climbs
    // one folder more than it enters, and "Scenes//x" has an empty part.
    const Case cases[] = {
        {"Scenes/Level1", true},  {"Level1", true},           {"PlayScene", false},
        {"../Outside/x", false},  {"Scenes/../../x", false},  {"/tmp/x", false},
        {"C:/x", false},          {"Linked/x", false},        {"Scenes//x", false},
    };
    for (const Case& c : cases) {
        s.currentSceneFile->name = c.origin;
        const FilePath target = s.GetSaveSceneFilePath();
        EXPECT_EQ(!(target == play), c.followed) << c.origin << " -> " << target.ToUTF8();
        // Saving in each row, the refused ones included, is what gives meaning to the check after
        // the loop that the outside folder stayed empty: the path is tested by its effect and not
        // by its text alone.
        s.SaveScene();
    }
    EXPECT_TRUE(std::filesystem::is_empty((dir_ / "Outside").Native()));
    EXPECT_TRUE(FileSystem::IsFile(Scenes("Level1.yqScene")));
}

TEST_F(ServerClass, OpenReloadAndResetOnlySchedule) {
    Server& s = Loaded();
    ASSERT_TRUE(s.SaveSceneAs("Gone"));
    // Both asset pointers are kept because the next save-as replaces currentSceneFile. The file of
    // "Gone" is then removed while its asset object lives on, so a refusal has to come from more
    // than the pointer being non-null.
    std::shared_ptr<Asset> gone = s.currentSceneFile;
    ASSERT_TRUE(s.SaveSceneAs("Kept"));
    std::shared_ptr<Asset> kept = s.currentSceneFile;
    ASSERT_TRUE(FileSystem::Remove(Scenes("Gone.yqScene")));

    // No frame runs in the rest of this test, so a request once set would stay set. Clearing it by
    // hand before each step ties the flag to the call that follows.
    s.loadRequested = false;
    EXPECT_FALSE(s.OpenScene(gone));
    EXPECT_FALSE(s.loadRequested);
    EXPECT_TRUE(s.OpenScene(kept));
    EXPECT_TRUE(s.loadRequested);
    EXPECT_EQ(s.loadSceneAsset, kept);

    struct Case {
        const char* code;
        bool resetTerrain;
    };
    // Calling the reset without an argument counts as true. ReloadScene comes right after a row
    // that sets resetTerrainOnLoad, so it passes only if it puts the flag back to false instead of
    // leaving it alone.
    const Case cases[] = {{"Server:ResetSceneToInitState()", true},
                          {"Server:ResetSceneToInitState(false)", false},
                          {"Server:ResetSceneToInitState(true)", true},
                          {"Server:ReloadScene()", false}};
    for (const Case& c : cases) {
        s.loadRequested = false;
        EXPECT_EQ(Run(c.code), "") << c.code;
        EXPECT_TRUE(s.loadRequested) << c.code;
        EXPECT_EQ(s.resetTerrainOnLoad, c.resetTerrain) << c.code;
    }
    // A scene without a terrain cannot start a new scene file; nothing is written.
    EXPECT_FALSE(s.NewScene("Fresh", nullptr));
    EXPECT_FALSE(FileSystem::IsFile(Scenes("Fresh.yqScene")));
}

TEST_F(ServerClass, DeletingAssetsStaysInsideTheTessary) {
    Server& s = Loaded();
    AssetSource* source = Assets::GetSource("Tessary-Server");
    ASSERT_NE(source, nullptr);
    WriteFile(tessary_.JoinUTF8("Textures/a.txt"), "a");
    WriteFile(tessary_.JoinUTF8("Textures/b.txt"), "b");
    WriteFile(appData_.JoinUTF8("shared.txt"), "shared");
    WriteFile(dir_ / "Outside/secret.txt", "secret");
    std::filesystem::create_directory_symlink((dir_ / "Outside").Native(), tessary_.JoinUTF8("Linked").Native());
    // Files written behind the asset system's back are unknown to it until they are registered,
    // and DeleteTessaryAsset takes an asset, not a path.
    auto reg = [](const FilePath& p) { return Assets::UpdateAssetByFile(p.ToUTF8(), 1, std::string(), Guid(), false); };
    std::shared_ptr<Asset> a = reg(tessary_.JoinUTF8("Textures/a.txt"));
    std::shared_ptr<Asset> b = reg(tessary_.JoinUTF8("Textures/b.txt"));
    std::shared_ptr<Asset> shared = reg(appData_.JoinUTF8("shared.txt"));
    std::shared_ptr<Asset> linked = reg(tessary_.JoinUTF8("Linked/secret.txt"));
    // The asset reached through the link is left out here on purpose. Whether registration accepts
    // such a path is not what this test fixes, so the deletion below is tried only when there is
    // an asset, while the file behind the link must survive in both cases.
    ASSERT_TRUE(a && b && shared);
    WriteFile(FilePath::FromUtf8(a->fullPath + ".zma"), "sidecar");
    FileSystem::Remove(FilePath::FromUtf8(b->fullPath + ".zma")); // no sidecar: still fine

    EXPECT_TRUE(s.DeleteTessaryAsset(a));
    EXPECT_FALSE(FileSystem::IsFile(tessary_.JoinUTF8("Textures/a.txt")));
    EXPECT_FALSE(FileSystem::IsFile(FilePath::FromUtf8(a->fullPath + ".zma")));
    // The shared pointer keeps the object alive after its file is gone, so holders must look at
    // this flag instead of trusting a non-null pointer.
    EXPECT_TRUE(a->deleted);
    EXPECT_TRUE(s.DeleteTessaryAsset(b));
    EXPECT_FALSE(s.DeleteTessaryAsset(b)) << "already gone";
    EXPECT_FALSE(s.DeleteTessaryAsset(shared));
    EXPECT_TRUE(FileSystem::IsFile(appData_.JoinUTF8("shared.txt")));
    if (linked) {
        EXPECT_FALSE(s.DeleteTessaryAsset(linked));
    }
    EXPECT_TRUE(FileSystem::IsFile(dir_ / "Outside/secret.txt"));
    EXPECT_NE(Eval("Server:DeleteTessaryAsset(nil)").find("expected an Asset"), std::string::npos);
}

TEST_F(ServerClass, PrefabsOutsideTheTessaryAreRefusedAndStatisticsAverage) {
    Server& s = Loaded();
    WriteFile(appData_.JoinUTF8("Bush.yqPrefab"), "<korvane><Prefab/></korvane>");
    WriteFile(tessary_.JoinUTF8("Notes/readme.txt"), "text");
    std::shared_ptr<Asset> outside =
        Assets::UpdateAssetByFile(appData_.JoinUTF8("Bush.yqPrefab").ToUTF8(), 1, std::string(), Guid(), false);
    std::shared_ptr<Asset> notPrefab =
        Assets::UpdateAssetByFile(tessary_.JoinUTF8("Notes/readme.txt").ToUTF8(), 1, std::string(), Guid(), false);
    ASSERT_TRUE(outside && notPrefab);
    // The two entry points refuse differently: InsertPrefab, called from scripts, throws with a
    // message for the user, while InsertPrefabAsset below returns null for the same asset.
    try {
        s.InsertPrefab(outside, "", false);
        ADD_FAILURE() << "a prefab outside the tessary was inserted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Prefab is not in project, it must be imported first.");
    }
    EXPECT_EQ(s.InsertPrefabAsset(outside, "", false, true), nullptr);
    EXPECT_EQ(s.InsertPrefabAsset(notPrefab, "", false, true), nullptr);
    EXPECT_EQ(s.InsertPrefabAsset(nullptr, "", false, true), nullptr);
    EXPECT_TRUE(s.insertPrefabStats.empty()) << "refusals count nothing";

    struct Case {
        const char* path;
        bool inside;
    };
    const std::string root = tessary_.ToUTF8();
    // The rows are endings glued straight onto the root path, without a separator. "2/x.yqPrefab"
    // therefore names a sibling folder whose name merely begins like the tessary's, which a plain
    // prefix comparison would let in. The root itself, with or without a slash, does not count as
    // inside.
    const Case paths[] = {{"/Tree/Tree.yqPrefab", true}, {"/../Tessary2/x.yqPrefab", false},
                          {"2/x.yqPrefab", false},        {"", false},
                          {"/", false},                   {"/a/../../x", false}};
    for (const Case& c : paths)
        EXPECT_EQ(s.IsInTessary(root + c.path), c.inside) << c.path;

    // The table: one entry per name, in name order, the sums as averages per insertion.
    s.insertPrefabStats["Tree"] = {4, 0.5, 0.25, 0.25, 4.0, 3.0, 1.0};
    s.insertPrefabStats["Rock"] = {1, 0.1, 0.1, 0.0, 0.1, 0.1, 0.0};
    // Tree has 4 insertions with sums 4.0, 3.0 and 1.0, so the averages are 1.0, 0.75 and 0.25,
    // while the last times are passed on undivided. These values are exact in binary, so == is
    // fine. Tree was entered first, and must still come second.
    EXPECT_EQ(Run(R"(
        local st = Server:GetInsertPrefabStats()
        assert(#st == 2 and st[1].name == 'Rock' and st[2].name == 'Tree', 'name order')
        local t = st[2]
        assert(t.cnt == 4 and math.type(t.cnt) == 'integer')
        assert(t.lasttime == 0.5 and t.lastobjtime == 0.25 and t.lastinittime == 0.25)
        assert(t.time == 1.0 and t.objtime == 0.75 and t.inittime == 0.25, 'averages'))"),
              "");
}

// A server without a persist folder keeps its tessary inside the application data: a
// prefab of the common assets that was imported there is found by its id among the
// server's sources and may be inserted.
TEST_F(ServerClass, APrefabImportedIntoTheDataFolderTessaryIsInProject) {
    // The folder has to be gone before Loaded makes the server. The asserts on usesPersistFolder
    // and tessaryFolder confirm that the setup took effect, since the rest would test another
    // layout otherwise.
    FileSystem::Remove(persist_);
    WriteFile(dir_ / "Common/Lib/Rock.yqPrefab", "<korvane><Prefab/></korvane>");
    AssetSource* common = Assets::AddSource((dir_ / "Common").ToUTF8(), "Common Assets", true, false, true, false);
    ASSERT_NE(common, nullptr);
    Server& s = Loaded();
    ASSERT_FALSE(s.usesPersistFolder);
    ASSERT_EQ(s.tessaryFolder, appData_.JoinUTF8("Sdk/Tessary"));
    const std::shared_ptr<Asset> rock = common->FindAssetByPath("Lib/Rock.yqPrefab");
    ASSERT_NE(rock, nullptr);
    ASSERT_EQ(rock->type, 617);
    // The copy keeps the id of the common asset. InsertPrefab is later handed the common asset,
    // which lies outside the tessary, and can reach the copy only because the two ids agree.
    const std::shared_ptr<Asset> imported = Assets::CopyAssetToTessary(rock);
    ASSERT_NE(imported, nullptr);
    ASSERT_EQ(imported->id, rock->id);
    ASSERT_TRUE(s.IsInTessary(imported->fullPath)) << imported->fullPath;
    try {
        s.InsertPrefab(rock, "", false);
    } catch (const std::runtime_error& e) {
        ADD_FAILURE() << "the imported copy was not found: " << e.what();
    }
}

TEST_F(ServerClass, MakingAndUpdatingPrefabsCheckTheirObjects) {
    Server& s = Loaded();
    scene::Scene& sc = *s.GetScene();
    // Turns the outcome into text so that the four refusals can be compared by message. Another
    // exception type would pass through and fail the test.
    auto errorOf = [&](const std::shared_ptr<scene::Object>& object) {
        try {
            s.LuaUpdatePrefab(object);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    scene::Object::Ptr plain = sc.CreateObject(nullptr, "Plain");
    scene::Object::Ptr linked = sc.CreateObject(nullptr, "Linked");
    linked->SetPrefabId(Guid::Generate()); // an id no asset has
    EXPECT_EQ(errorOf(nullptr), "Invalid object");
    EXPECT_EQ(errorOf(sc.GetRoot()), "Invalid object");
    EXPECT_EQ(errorOf(plain), "Object is not a prefab");
    EXPECT_EQ(errorOf(linked), "Prefab asset not found");

    // Made prefabs take the next free folder; instances and unusable names make none.
    FileSystem::CreateDir(tessary_.JoinUTF8("Tree"));
    FileSystem::CreateDir(tessary_.JoinUTF8("Tree 2"));
    // "Tree" and "Tree 2" are taken, so the prefab lands in "Tree 3", with folder and file sharing
    // that name. Afterwards the object carries the new asset's id, which makes it an instance: a
    // second make is refused and an update is accepted.
    scene::Object::Ptr tree = sc.CreateObject(nullptr, "Tree");
    std::shared_ptr<Asset> made = s.LuaMakePrefab(tree);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(FileSystem::IsFile(tessary_.JoinUTF8("Tree 3/Tree 3.yqPrefab")));
    EXPECT_EQ(tree->GetPrefabId(), made->id);
    EXPECT_TRUE(tree->GetSave());
    EXPECT_EQ(s.LuaMakePrefab(tree), nullptr) << "already a prefab instance";
    EXPECT_TRUE(s.LuaUpdatePrefab(tree));
    // These names cannot serve as a plain folder name: a parent step, a separator, a drive prefix
    // and nothing at all. Null is expected, not an exception.
    for (const char* name : {"..", "a/b", "C:x", ""}) {
        scene::Object::Ptr odd = sc.CreateObject(nullptr, name);
        EXPECT_EQ(s.LuaMakePrefab(odd), nullptr) << name;
    }
    scene::Object::Ptr five = sc.CreateObject(nullptr, "Tree5");
    FileSystem::CreateDir(tessary_.JoinUTF8("Tree5"));
    // "Tree5" already ends in a number, so counting goes on from it instead of adding a second
    // one: 5 becomes 6, written with a space, and gives "Tree 6".
    ASSERT_NE(s.LuaMakePrefab(five), nullptr);
    EXPECT_TRUE(FileSystem::IsFile(tessary_.JoinUTF8("Tree 6/Tree 6.yqPrefab")));
}

TEST_F(ServerClass, TheClassIsDocumentedInEveryPass) {
    // A client pass makes no class but records the documentation.
    lua_State* L = luaL_newstate();
    LuaDocClass::LuaDocBegin();
    // The false selects a pass that leaves the global "Server" unset, as the nil check shows, yet
    // still adds the class to the documentation records.
    RegisterServerLuaClass(L, false);
    lua_getglobal(L, "Server");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_close(L);
    ASSERT_EQ(LuaDocClass::Records().size(), 1u);
    // A copy and not a reference, because the LuaDocBegin on the next line starts the records
    // afresh and would leave a reference dangling.
    const LuaDocClass doc = LuaDocClass::Records()[0];
    LuaDocClass::LuaDocBegin();
    EXPECT_EQ(doc.name, "Server");
    EXPECT_TRUE(doc.onServer);
    EXPECT_FALSE(doc.onClient);
    EXPECT_EQ(doc.properties.size(), 2u);
    const std::vector<LuaDocFunction>& fns = doc.functions;
    // The count and the fixed positions below follow the order of registration, so adding,
    // removing or moving a documented member means changing them here. It is an ASSERT because
    // index 51 is read further down.
    ASSERT_EQ(fns.size(), 57u);
    EXPECT_EQ(fns.front().name, "GetClients");
    EXPECT_EQ(fns.back().name, "PBRTranscodeToPBR0Ver1");
    std::set<std::string> names;
    for (const LuaDocFunction& f : fns) {
        EXPECT_TRUE(names.insert(f.name).second) << f.name;
        EXPECT_FALSE(f.description.empty()) << f.name;
    }
    EXPECT_EQ(names.count("SyncBrushAssetsToClient"), 0u) << "callable but undocumented";
    const LuaDocFunction& make = fns[51];
    EXPECT_EQ(make.name, "MakeVoxelScene");
    EXPECT_EQ(make.params,
              (std::vector<std::string>{"maxZ : int", "maxY : int", "maxX : int", "patternSize : int"}));
}

} // namespace
} // namespace yq::studio

namespace yq::studio {
namespace {

// An asset that a client uploads reaches the server scene's scripts that name it (here
// the script's own file, which had no asset while it was missing), as on the client.
TEST_F(ServerClass, AnAssetArrivingFromAClientReachesTheScriptsThatNameIt) {
    Server& s = Loaded();
    scene::Scene* scene = s.GetScene().get();
    ASSERT_NE(scene, nullptr);
    AssetSource* source = Assets::GetSource("App Data");
    ASSERT_NE(source, nullptr);
    scene::Object::Ptr object = scene->CreateObject(scene->GetRoot().get(), "Holder");
    std::shared_ptr<scene::Script> script = scene->AddScript(object.get());
    ASSERT_TRUE(script);
    // The link names an id that no asset has yet, so the script remembers what it wants while its
    // asset pointer stays null.
    AssetLink link;
    link.id = Guid::Generate();
    script->SetLuaFileLink(link);
    ASSERT_EQ(script->GetScriptLink().asset, nullptr) << "not there yet";

    WriteFile(FilePath::FromUtf8(source->GetRoot() + "Uploaded.lua"), "return {}");
    std::shared_ptr<Asset> arrived;
    // Adding the asset to the source under the awaited id does not touch the script by itself, as
    // the next check confirms. It is OnAssetSyncedIn that goes to the scene and fills the link in.
    ASSERT_TRUE(source->AddAsset("Uploaded.lua", link.id, "Uploaded", &arrived));
    ASSERT_EQ(script->GetScriptLink().asset, nullptr);
    s.OnAssetSyncedIn(arrived, 7);
    EXPECT_EQ(script->GetScriptLink().asset, arrived);
}

} // namespace
} // namespace yq::studio
