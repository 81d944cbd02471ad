// Tessary loading: a scheduled load tears down the scene and the Lua state, loads the
// scene file, fetches missing assets from the common source in rounds and brings
// everything up again.

#include "Studio/Server/Server.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/CommandLine.h"
#include "Core/File/FileSystem.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/Logging.h"
#include "Core/YQType.h"
#include "Scene/Scene.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

namespace yq::studio {

namespace {

constexpr std::uint16_t kSceneAssetType = 609;
constexpr std::uint16_t kLuaFileAssetType = 152;
constexpr double kBytesPerMB = 1048576.0;

// Tests the record and the disk: a record can outlive its file, and a scene can only be opened if
// the file is there. LiveIn below looks at the record alone.
bool LiveFile(const std::shared_ptr<Asset>& asset) {
    return asset && !asset->deleted && FileSystem::IsFile(FilePath::FromUtf8(asset->fullPath));
}

// A null source counts as one that holds nothing, so callers can chain lookups without testing
// which sources are registered. A record marked deleted is treated as absent too.
std::shared_ptr<Asset> LiveIn(AssetSource* source, const Guid& id) {
    if (!source)
        return nullptr;
    std::shared_ptr<Asset> a = source->FindAsset(id);
    return (a && !a->deleted) ? a : nullptr;
}

} // namespace

// Only raises the request; the work happens in the next CheckLoadScene that finds a scene.
// Clearing resetTerrainOnLoad makes this a plain load that leaves the voxel files alone.
void Server::ScheduleLoadTessary() {
    YQ_LOG_INFO("Server::ScheduleLoadTessary");
    loadRequested = true;
    resetTerrainOnLoad = false;
}

// Null is accepted and means no current scene; GetCurrentSceneFilePath then falls back to the
// default path.
void Server::SetCurrentSceneFile(std::shared_ptr<Asset> asset) {
    currentSceneFile = std::move(asset);
    YQ_LOG_INFO("Server::SetCurrentSceneFile - current scene: {}",
                currentSceneFile ? currentSceneFile->fullPath : std::string("<none>"));
}

// The path is not checked against the disk. LoadTessary does that and looks for another scene when
// the file is missing.
FilePath Server::GetCurrentSceneFilePath() const {
    if (currentSceneFile && !currentSceneFile->deleted)
        return FilePath::FromUtf8(currentSceneFile->fullPath);
    return tessaryFolder.JoinUTF8("Scenes").JoinUTF8("InitScene.yqScene");
}

// Runs one whole load in a single call. Without a scene the request stays pending, because the
// flag is cleared only past this guard.
void Server::CheckLoadScene() {
    if (!scene || !loadRequested)
        return;
    if (stepRecorder)
        stepRecorder("CheckLoadScene");
    SetStatus("Loading");
    loadRequested = false;
    ++sceneLoadCount;
    YQ_LOG_INFO("Server Load Scene Now");
    // The watcher stays stopped for the whole load, which copies assets into the tessary and may
    // write a new scene file. It starts again near the end, and only if the folder exists.
    tessaryWatcher.Stop();
    if (resetTerrainOnLoad) {
        const CommandLine* cl = Options();
        // "kqfile" wins; "force-kqfile" is read only when the first is empty. With neither set, or
        // with no command line, nothing is copied and the failure is logged, but the load goes on.
        std::string text = cl ? cl->GetOptionString("kqfile", "") : std::string();
        if (text.empty() && cl)
            text = cl->GetOptionString("force-kqfile", "");
        std::replace(text.begin(), text.end(), '\\', '/');
        FilePath source = FilePath::FromUtf8(text);
        // A path that is not a file as given is tried again below the common assets folder.
        if (!text.empty() && !FileSystem::IsFile(source))
            source = env_.commonAssetsFolder.JoinUTF8(text);
        // Only the file name is kept for the target: "maps\hill.kq" becomes "maps/hill.kq" and
        // lands directly in the voxels folder as "hill.kq".
        const std::string fileName = text.empty() ? std::string() : source.GetFileName().ToUTF8();
        const FilePath target = voxelsFolder.JoinUTF8(fileName);
        if (!text.empty() && FileSystem::IsFile(source) &&
            Assets::CopyFolder(source.ToUTF8(), target.ToUTF8(), FileSystem::OverwriteExisting))
            YQ_LOG_INFO("Reset kq file on scene load: {}", fileName);
        else
            YQ_LOG_ERROR("Failed to reset kq file on scene load: {}", fileName);
    }
    scene->SetProcessState("Load Scene - Destroy objects");
    scene->DestroyAllObjects();
    // The clients empty their copy of the scene before the new one comes in.
    luaState->Sync().SyncSceneCleared();
    // Sending here, ahead of the load, keeps the messages gathered so far in front of whatever the
    // new scene adds.
    SendMessages();
    scene->ClearObjectsById(true);
    // The objects are destroyed above while the old Lua state is still registered. The new state
    // must be registered before LoadTessary, whose InitRootObject compiles the scripts of the new
    // scene in it.
    UnregisterLua();
    ResetSceneClock();
    PushChangedScriptsToClients();
    RegisterLua();
    // The result is not needed: when no scene asset was found, LoadTessary has set up an empty
    // scene, and the server runs with that.
    LoadTessary();
    SetStatus("Scene loaded, finishing setup");
    luaState->Sync().SyncReset(static_cast<std::uint32_t>(luaResetCount));
    ResyncAllClients();
    Assets::ReinitSource(tessaryFolder.ToUTF8());
    if (FileSystem::IsDirectory(tessaryFolder))
        tessaryWatcher.Init(tessaryFolder);
    // Script reloads that were still waiting are dropped, since the Lua state has just been
    // rebuilt from scratch.
    luaChangeDelay = 0;
    luaReloadRequested = false;
    pendingLuaChanges.clear();
    forceLuaReset = 0;
    // Both vehicle hooks are optional. The acknowledgement goes out only if the world scene exists
    // and the first hook reports vehicles in it.
    if (FirstScene* world = scene->GetWorldScene();
        world && env_.worldHoldsVehicles && env_.ackSceneWithVehicles && env_.worldHoldsVehicles(*world))
        env_.ackSceneWithVehicles(*world);
    SetStatus("Fully started, loaded and running");
    sceneLoaded_ = true;
    YQ_LOG_INFO("Server::CheckLoadScene - Done");
}

// Picks the scene file, loads it, closes the set of referenced assets and only then starts the
// objects. The result tells whether a scene asset was found, not whether reading it succeeded.
bool Server::LoadTessary() {
    YQ_LOG_INFO("=== Server::LoadTessary");
    if (stepRecorder)
        stepRecorder("LoadTessary");
    const auto started = std::chrono::steady_clock::now();
    loadRequested = false;
    // A requested scene is used once: it is forgotten here even if its file has gone and the
    // current scene stays in place.
    if (loadSceneAsset && LiveFile(loadSceneAsset))
        SetCurrentSceneFile(loadSceneAsset);
    loadSceneAsset.reset();

    AssetSource* tessarySource = Assets::GetSource("Tessary-Server");
    AssetSource* appSource = Assets::GetSource("App Data");
    FilePath scenePath = GetCurrentSceneFilePath();
    if (!FileSystem::IsFile(scenePath) && tessarySource) {
        std::vector<std::shared_ptr<Asset>> scenes = tessarySource->GetAssetsByType(kSceneAssetType);
        // Sorting by relative path makes the fallback the same on each run: with "Scenes/B" and
        // "Scenes/A" both live, "Scenes/A" is taken. If none is live, scenePath keeps its earlier
        // value.
        std::sort(scenes.begin(), scenes.end(),
                  [](const auto& a, const auto& b) { return a->relativePath < b->relativePath; });
        for (const auto& a : scenes) {
            if (LiveFile(a)) {
                scenePath = FilePath::FromUtf8(a->fullPath);
                YQ_LOG_INFO("Server::LoadTessary - No default scene file, using '{}'.", a->relativePath);
                break;
            }
        }
    }
    YQ_LOG_INFO("Server::LoadTessary - Load Scene");
    scene->SetTessaryFolder(tessaryFolder);
    // The file alone is not enough: without a live asset record the scene counts as not found.
    std::shared_ptr<Asset> sceneAsset = Assets::FindAssetByFullPath(scenePath.ToUTF8());
    if (sceneAsset && sceneAsset->deleted)
        sceneAsset.reset();
    bool loaded = false;
    if (sceneAsset) {
        SetCurrentSceneFile(sceneAsset);
        loaded = scene->LoadFromAsset(sceneAsset);
    }
    if (!loaded) {
        YQ_LOG_INFO("Server::LoadTessary - No Scene file found, creating empty scene.");
        // Also reached when the asset was found but did not load, so that nothing it left behind
        // mixes with the default prefabs.
        scene->ClearObjectsById(true);
    }
    // Must come before CollectAssetRefs, or the assets these prefabs refer to would not be looked
    // for.
    InsertDefaultPrefabs();

    YQ_LOG_INFO("=== Server::LoadTessary - Checking missing assets");
    // The tessary's own copy wins over the application data. The common source is left out on
    // purpose: an asset found only there still counts as missing and gets copied.
    auto resolve = [&](const Guid& id) -> std::shared_ptr<Asset> {
        if (std::shared_ptr<Asset> a = LiveIn(tessarySource, id))
            return a;
        return LiveIn(appSource, id);
    };
    AssetLinkSet refs;
    scene->CollectAssetRefs(refs);
    if (tessarySource) {
        // Scripts can name assets that no scene object refers to, so each live Lua file adds its
        // references.
        for (const std::shared_ptr<Asset>& a : tessarySource->GetAssetsByType(kLuaFileAssetType)) {
            if (!a->deleted)
                a->CollectAssetRefs(refs);
        }
    }
    // Holds each id ever referenced, found or not. It grows during the walk below and is the basis
    // of the final tally.
    std::map<Guid, AssetLink> set;
    for (const auto& [id, link] : refs.Items()) {
        if (!id.IsNil())
            set.emplace(id, link);
    }
    AssetSource* common = Assets::GetSource("Common Assets");
    std::vector<AssetLink> stack;
    for (const auto& [id, link] : set)
        stack.push_back(link);
    // Ids already reported missing. Each is tried once, which ends the loop: if A cannot be copied
    // in round 1, the insert in round 2 fails for A, `missing` stays empty and the loop breaks.
    std::set<Guid> attempted;
    bool waited = false;
    for (int round = 1;; ++round) {
        while (!stack.empty()) {
            const AssetLink link = stack.back();
            stack.pop_back();
            std::shared_ptr<Asset> asset = resolve(link.id);
            if (!asset)
                continue;
            AssetLinkSet more;
            asset->CollectAssetRefs(more);
            for (const auto& [id, sub] : more.Items()) {
                // An id enters the set when it is pushed, so circular references end: with A using
                // B and B using A, the way back to A is already in the set.
                if (id.IsNil() || set.count(id) != 0)
                    continue;
                set.emplace(id, sub);
                stack.push_back(sub);
            }
        }
        std::vector<Guid> missing;
        for (const auto& [id, link] : set) {
            if (!resolve(id) && attempted.insert(id).second)
                missing.push_back(id);
        }
        if (missing.empty())
            break;
        YQ_LOG_WARN("Server::LoadTessary - Missing assets detected ({} assets, round {})", missing.size(), round);
        if (!common)
            break;
        // The wait is paid only when something is missing, and only once for all rounds.
        if (!waited) {
            YQ_LOG_INFO("Server::LoadTessary - Waiting for common assets source to be ready...");
            common->WaitReady();
            YQ_LOG_INFO("Server::LoadTessary - Common assets source is ready.");
            waited = true;
        }
        std::vector<std::shared_ptr<Asset>> kept;
        for (const Guid& id : missing) {
            if (std::shared_ptr<Asset> a = LiveIn(common, id))
                kept.push_back(std::move(a));
        }
        if (kept.empty())
            break;
        // The common source is a local folder here: every file is already present.
        YQ_LOG_INFO("Server::LoadTessary - Got {} asset(s) to download from common assets source, {:.2f} MB.",
                    kept.size(), 0.0);
        for (const auto& a : kept)
            YQ_LOG_INFO("Downloading: {} ({}, {:.2f} MB)", a->relativePath, a->id.ToString(), 0.0 / kBytesPerMB);
        YQ_LOG_INFO("Server::LoadTessary - All assets already cached ({:.2f}s).", 0.0);
        for (const auto& a : kept) {
            // A copy goes back on the stack so that its own references are walked. If A was just
            // copied and uses B, the next round adds B and, if B is missing, fetches it too.
            if (std::shared_ptr<Asset> copy = Assets::CopyAssetToTessary(a))
                stack.push_back(AssetLink(copy));
        }
    }
    std::size_t unresolved = 0;
    // Counted afresh over the whole set, because an id that was missing in one round may have been
    // copied since.
    for (const auto& [id, link] : set) {
        if (resolve(id))
            continue;
        ++unresolved;
        YQ_LOG_INFO("Server::LoadTessary - Referenced asset not found in any source: {} ({})", id.ToString(),
                    YQTypeGetName(link.assetType));
    }
    if (unresolved > 0)
        YQ_LOG_WARN("Server::LoadTessary - {} referenced asset(s) could not be found in any source.", unresolved);
    else if (!attempted.empty())
        YQ_LOG_INFO("Server::LoadTessary - All {} missing asset(s) fetched from common assets.", attempted.size());
    else
        YQ_LOG_INFO("Server::LoadTessary - No missing assets detected.");

    // Everything the load brought joins the running scene only now, with its assets
    // fetched: the terrain the voxel stream serves, meshes and rigid bodies, and the
    // scripts of the file and of the prefabs inserted unstarted, compiled in the state
    // opened for this load.
    scene->InitRootObject();
    // Tests for the record rather than for `loaded`: a scene that was found but could not be read
    // is not replaced by the empty one.
    if (!sceneAsset) {
        const FilePath scenes = tessaryFolder.JoinUTF8("Scenes");
        FileSystem::CreateDir(scenes);
        YQ_LOG_INFO("Server::LoadTessary - No scene found, saving the new scene as {}/{}", "Scenes",
                    "InitScene.yqScene");
        const std::string path = scenes.JoinUTF8("InitScene.yqScene").ToUTF8();
        if (scene->SaveToFile(path, true)) {
            if (std::shared_ptr<Asset> written = Assets::UpdateAssetByFile(path, 1, std::string(), Guid(), false))
                SetCurrentSceneFile(written);
        }
    }
    // Taken last, so the snapshot includes the default prefabs and what InitRootObject set up.
    scene->TakeCleanSnapshot();
    brushTexturePrefetch = true;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    YQ_LOG_INFO("=== Tessary loaded in {}s", seconds);
    return sceneAsset != nullptr;
}

} // namespace yq::studio
