// Changed tessary files mirrored to the connected clients, and the prefabs a tessary
// load puts into the scene: the Editor Tools prefab and the command line's series.

#include "ServerTestSupport.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSync.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Core/YQTypeHandles.h"
#include "Scene/Object.h"
#include "Scene/Prefab.h"
#include "Scene/Scene.h"
#include "Scene/SceneTypeForms.h"

#include <algorithm>

namespace yq::studio {
namespace {

using servertest::ServerFixture;
using servertest::WriteFile;

class Lines {
public:
    Lines() : since_(YQLog::Get().GetLastEntryId()) {}
    std::vector<std::string> Containing(const std::string& part) const {
        std::vector<std::string> out;
        for (auto& e : YQLog::Get().GetEntriesSince(since_))
            if (e.text.find(part) != std::string::npos)
                out.push_back(e.text);
        return out;
    }

private:
    std::uint64_t since_;
};

class MirrorAndPrefabs : public ServerFixture {
protected:
    // A server on its persist tessary, its files registered as the "Tessary-Server" source.
    Server& Started(const std::string& options = "") {
        for (const char* file : {"Textures/rock.png", "Textures/.yq-thumbnails/rock.png", "Things/Tree.yqPrefab",
                                 "Scenes/Other.yqScene"})
            WriteFile(tessary_.JoinUTF8(file), "x");
        Server& s = Make(options);
        s.appClock = [this] { return now_; };
        s.Init();
        return s;
    }
    // Paths (relative) queued on a client, and whether all of them are high priority.
    static std::vector<std::string> Queued(ClientContext& c, bool& allHigh) {
        std::vector<AssetSyncStatusEntry> entries;
        c.GetAssetSync().GetStatus(entries);
        std::vector<std::string> out;
        allHigh = true;
        for (const AssetSyncStatusEntry& e : entries) {
            out.push_back(e.path);
            allHigh = allHigh && e.highPriority;
        }
        return out;
    }
    std::string Path(const char* relative) const { return tessary_.JoinUTF8(relative).ToUTF8(); }

    double now_ = 500;
};

TEST_F(MirrorAndPrefabs, ChangedFilesGoToEveryClientOnceTheirAssetsAreKnown) {
    Server& s = Started();
    // No client: nothing waits for later ones.
    s.assetMirrorQueue[Path("Textures/rock.png")] = now_ + 10;
    s.UpdateAssetMirror();
    EXPECT_TRUE(s.assetMirrorQueue.empty());

    auto a = s.CreateClientContext(1, "Edit");
    auto b = s.CreateClientContext(2, "View");
    ASSERT_TRUE(a && b);
    struct Case {
        const char* path;
        double deadline;
        bool kept; // still queued after the frame
    };
    const Case cases[] = {
        {"Textures/rock.png", 510, false},                  // sent
        {"Textures/.yq-thumbnails/rock.png", 510, false},   // never mirrored
        {"Things/Tree.yqPrefab", 510, false},               // prefabs are not mirrored
        {"Scenes/Other.yqScene", 510, false},               // nor scenes
        {"Textures/new.png", 510, true},                    // not registered yet: waits
        {"Textures/late.png", 499, false},                  // not registered, deadline passed
    };
    for (const Case& c : cases)
        s.assetMirrorQueue[Path(c.path)] = c.deadline;
    Lines log;
    s.UpdateAssetMirror();
    for (const Case& c : cases)
        EXPECT_EQ(s.assetMirrorQueue.count(Path(c.path)), c.kept ? 1u : 0u) << c.path;
    const auto synced = log.Containing("asset mirror: syncing tessary asset");
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_NE(synced[0].find("'Textures/rock.png' to 2 client(s)"), std::string::npos) << synced[0];
    for (ClientContext* c : {a.get(), b.get()}) {
        bool high = false;
        const std::vector<std::string> queued = Queued(*c, high);
        EXPECT_NE(std::find(queued.begin(), queued.end(), "Textures/rock.png"), queued.end());
        EXPECT_EQ(std::count(queued.begin(), queued.end(), "Things/Tree.yqPrefab"), 0);
    }
    // The late file appears after its deadline: dropped without a word.
    now_ = 511;
    WriteFile(tessary_.JoinUTF8("Textures/new.png"), "png");
    s.UpdateAssetMirror();
    EXPECT_TRUE(s.assetMirrorQueue.empty());
}

TEST_F(MirrorAndPrefabs, CommandLinePrefabSeriesStopAtTheirGapsOrReadAllEleven) {
    Server& s = Started("-insert-prefab=One -insert-prefab2=Two -add-prefab=Three -add-prefab7=Seven "
                        "-activate-prefab=Four -deactivate-prefab3=Five");
    ASSERT_TRUE(s.GetScene() == nullptr);
    // The passes need a scene: the shell makes it before the first load.
    s.CreateScene(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(s.GetScene());
    Lines log;
    s.InsertDefaultPrefabs();
    EXPECT_EQ(log.Containing("Server::InsertDefaultPrefabs").size(), 1u);
    EXPECT_EQ(log.Containing("Server::InsertPrefabsByCLI").size(), 1u);
    std::vector<std::string> missing;
    for (const std::string& line : log.Containing("InsertPrefabsByCLI: prefab '"))
        missing.push_back(line.substr(line.find('\'')));
    EXPECT_EQ(missing, (std::vector<std::string>{"'One' not found", "'Three' not found", "'Seven' not found"}))
        << "insert-prefab stops at the missing number 1; add-prefab reads past gaps; (de)activation is silent";
    // The tessary holds no Editor Tools prefab: one error naming its id and the source.
    const auto tools = log.Containing("Editor Tools prefab '");
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_NE(tools[0].find("'7810e8b97b852e4bd0b6a004d23dcc69' not found in asset source 'Tessary-Server'."),
              std::string::npos)
        << tools[0];
    EXPECT_TRUE(s.editorToolsPrefabId.IsNil());
    // A prefab inside the tessary that the asset type registry cannot instantiate here
    // (the prefab document form is the application's) is found, so no warning.
    Server& t = Started("-insert-prefab=Tree");
    t.CreateScene(nullptr, nullptr, nullptr, nullptr);
    Lines again;
    t.InsertPrefabsByCLI(false);
    EXPECT_TRUE(again.Containing("InsertPrefabsByCLI: prefab '").empty());
}

} // namespace
} // namespace yq::studio

namespace yq::studio {
namespace {

// A command-line value names a prefab by the asset's name, which a renamed asset keeps
// in its sidecar apart from its file name.
TEST_F(MirrorAndPrefabs, CommandLinePrefabsAreFoundByTheirAssetNames) {
    WriteFile(tessary_.JoinUTF8("Things/Oak.yqPrefab"), "x");
    Server& s = Started("-insert-prefab=Birch -add-prefab=Oak");
    const std::shared_ptr<Asset> oak = Assets::FindAssetByFullPath(Path("Things/Oak.yqPrefab"));
    ASSERT_NE(oak, nullptr);
    ASSERT_EQ(oak->type, 617);
    oak->SetName("Birch");
    ASSERT_EQ(oak->name, "Birch");
    s.CreateScene(nullptr, nullptr, nullptr, nullptr);
    Lines log;
    s.InsertPrefabsByCLI(false);
    std::vector<std::string> missing;
    for (const std::string& line : log.Containing("InsertPrefabsByCLI: prefab '"))
        missing.push_back(line.substr(line.find('\'')));
    EXPECT_EQ(missing, (std::vector<std::string>{"'Oak' not found"}))
        << "Birch is the asset's name; Oak is only its file's";
}

// The insertion statistics are kept under the prefab asset's name, the one the
// command line finds it by, not under its file's name.
TEST_F(MirrorAndPrefabs, InsertionsAreCountedUnderTheAssetsName) {
    // The prefab document form belongs to the application's type registration, which
    // this library does not link: claim the type here with the scene's own forms.
    if (const YQTypeInfo* t = YQTypeGetInfo(617); t == nullptr || !t->IsRegistered()) {
        typeops::RegisterHandle<scene::Prefab>(617, typeops::kTree);
        YQTypeBuildNameMaps();
    }
    scene::InstallSceneRecordForms();
    Server& s = Started("-insert-prefab=Birch");
    s.CreateScene(nullptr, nullptr, nullptr, nullptr);
    scene::Scene& sc = *s.GetScene();
    std::shared_ptr<scene::Object> made = sc.GetRoot()->CreateObjectInScene();
    ASSERT_NE(made, nullptr);
    made->SetName("Oak");
    const std::shared_ptr<Asset> oak = s.SavePrefabFile(made, tessary_.JoinUTF8("Things/Oak.yqPrefab"));
    ASSERT_NE(oak, nullptr);
    ASSERT_EQ(oak->type, 617);
    sc.DestroyObject(made.get());
    oak->SetName("Birch");

    s.InsertPrefabsByCLI(false);
    ASSERT_EQ(s.insertPrefabStats.size(), 1u) << "the command-line prefab was not inserted";
    EXPECT_EQ(s.insertPrefabStats.begin()->first, "Birch");
    EXPECT_EQ(s.insertPrefabStats.begin()->second.count, 1u);
    // A script's insertion adds to the same entry.
    ASSERT_NE(s.InsertPrefab(oak, "", false), nullptr);
    ASSERT_EQ(s.insertPrefabStats.size(), 1u);
    EXPECT_EQ(s.insertPrefabStats.count("Birch"), 1u);
    EXPECT_EQ(s.insertPrefabStats["Birch"].count, 2u);
    EXPECT_EQ(Run("local st = Server:GetInsertPrefabStats() assert(#st == 1 and st[1].name == 'Birch', st[1] and st[1].name)"),
              "");
}

TEST_F(MirrorAndPrefabs, InsertedPrefabsReachTheCallbackOnceAndAReloadForgetsThem) {
    Server& s = Started();
    s.CreateScene(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(s.GetScene() && s.GetScene()->GetRoot());
    auto first = s.GetScene()->GetRoot()->CreateObjectInScene();
    auto second = s.GetScene()->GetRoot()->CreateObjectInScene();
    ASSERT_TRUE(first && second);
    ASSERT_EQ(Run("calls = 0; Callbacks = Callbacks or {}; "
                  "Callbacks.onPrefabInserted = function(o) calls = calls + 1; assert(o ~= nil); "
                  "if calls == 1 then error('the first one fails') end end"),
              "");
    s.insertedPrefabs = {first, second};
    s.EarlyUpdate();
    EXPECT_TRUE(s.insertedPrefabs.empty());
    EXPECT_EQ(Run("assert(calls == 2, calls)"), "") << "an error in one call does not stop the next";
    s.EarlyUpdate();
    EXPECT_EQ(Run("assert(calls == 2, calls)"), "") << "each object once";
    s.insertedPrefabs = {first};
    s.RegisterLua(); // a fresh state: the list is stale
    EXPECT_TRUE(s.insertedPrefabs.empty());
}

TEST_F(MirrorAndPrefabs, ThumbnailsGoToEveryClientAndScriptTextsAreRead) {
    Server& s = Started();
    auto a = s.CreateClientContext(1, "Edit");
    auto b = s.CreateClientContext(2, "View");
    std::shared_ptr<Asset> rock = Assets::FindAssetByFullPath(Path("Textures/rock.png"));
    ASSERT_TRUE(rock);
    s.QueueAssetForAllClients(Guid());
    s.QueueAssetForAllClients(Guid(1, 2)); // unknown: nothing
    for (ClientContext* c : {a.get(), b.get()}) {
        bool high = false;
        EXPECT_TRUE(Queued(*c, high).empty());
    }
    s.QueueAssetForAllClients(rock->id);
    for (ClientContext* c : {a.get(), b.get()}) {
        bool high = true;
        const auto queued = Queued(*c, high);
        EXPECT_EQ(std::count(queued.begin(), queued.end(), "Textures/rock.png"), 1);
    }
    EXPECT_EQ(s.GetScriptContent("no/such/script.lua"), "");
    // The brush texture prefetch ends at once without a common source or with a local one.
    s.brushTexturePrefetch = true;
    s.LateUpdate();
    EXPECT_FALSE(s.brushTexturePrefetch);
}

} // namespace
} // namespace yq::studio
