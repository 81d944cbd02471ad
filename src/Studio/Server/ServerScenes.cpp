// The server's scene files: plain, save-as, hierarchy-only and automatic saves, the
// play session (a working copy whose saves find their way back to the scene it was
// made from), new scenes, and the scheduled open, reload and reset.
//
// Every write goes through Scene::SaveToFile (a temporary file renamed over the
// target), so a failed save never leaves half a scene behind.

#include "Studio/Server/Server.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/StringUtils.h"
#include "Core/Thread/Logging.h"
#include "Scene/Scene.h"
#include "Scene/VoxelData.h"

#include <filesystem>
#include <system_error>

namespace yq::studio {

namespace {
constexpr const char* kPlaySceneFile = "PlayScene.yqScene";
// An asset still named by this stem records no scene of origin, so GetSaveSceneFilePath keeps
// saving to the play scene.
constexpr const char* kPlaySceneStem = "PlayScene";
constexpr const char* kAutoSaveFile = "AutoSave.yqScene";
constexpr std::uint16_t kSceneType = 609;

// A play-session origin is a text a client may have written (the play asset's sidecar
// name). Only a relative path without "..", root or drive is taken.
bool IsPlainRelativeOrigin(const std::string& origin) {
    // A leading separator would make the path rooted, and backslashes count so that the verdict
    // does not depend on the platform.
    if (origin.empty() || origin.front() == '/' || origin.front() == '\\')
        return false;
    if (origin.find(':') != std::string::npos || origin.find('\0') != std::string::npos)
        return false;
    // Each part between separators must be a real name. "Scenes/Main" gives "Scenes" and "Main"
    // and passes; "a//b" and "a/" fail on an empty part, "a/../b" on "..". The loop runs while
    // start equals the size so that the empty part after a trailing separator is seen too.
    std::size_t start = 0;
    while (start <= origin.size()) {
        std::size_t end = origin.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = origin.size();
        const std::string_view part(origin.data() + start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}
} // namespace

// Whether `path`, with links resolved, lies inside `root` (also resolved).
bool PathCanonicallyInside(const FilePath& rootPath, const FilePath& target) {
    const std::filesystem::path root = rootPath.Native();
    const std::filesystem::path path = target.Native();
    std::error_code ec;
    // Resolving weakly lets the target be a file that does not exist yet: the existing leading
    // part has its links followed and the rest is normalised as text. An error on either path
    // counts as outside.
    const std::filesystem::path base = std::filesystem::weakly_canonical(root, ec);
    if (ec)
        return false;
    const std::filesystem::path full = std::filesystem::weakly_canonical(path, ec);
    if (ec)
        return false;
    // With base /t, /t/Scenes/A gives "Scenes/A" and passes, /x gives "../x" and fails, and /t
    // itself gives "." and fails. An empty result means that no relative path exists, as between
    // two drives.
    const std::filesystem::path rel = full.lexically_relative(base);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

// SaveSceneAs, SaveSceneAsFileExists and NewScene all build their path here, so the existence
// check looks at the very file a save would write.
FilePath Server::MakeSceneFilePath(const std::string& name) const {
    return tessaryFolder.JoinUTF8("Scenes").JoinUTF8(StringUtils::MakeName(name) + ".yqScene");
}

// Only the stem of the scene file counts: "Scenes/Main.yqScene" gives "Terrain/Main Terrain.kq".
// The result is relative, as SaveStaticVoxelData is given it.
std::string Server::MakeTerrainPath(const FilePath& sceneFile) {
    return "Terrain/" + sceneFile.GetStem().ToUTF8() + " Terrain.kq";
}

// Redirects a save only while the play scene is the current file. The play asset's name then holds
// the scene it was made from, put there by SaveToPlayScene: "Scenes/Main" leads back to
// Scenes/Main.yqScene in the tessary. An origin that is absent or refused falls back to the play
// scene, so the caller has a target in either case.
FilePath Server::GetSaveSceneFilePath() const {
    const FilePath current = GetCurrentSceneFilePath();
    const FilePath play = tessaryFolder.JoinUTF8("Scenes").JoinUTF8(kPlaySceneFile);
    if (!(current == play))
        return current;
    std::string origin = currentSceneFile ? currentSceneFile->name : std::string();
    if (origin.empty() || origin == kPlaySceneStem)
        return current;
    if (!IsPlainRelativeOrigin(origin)) {
        YQ_LOG_WARN("Server::SaveScene - the play session's origin is not a path inside the tessary; saving to "
                    "the play scene");
        return current;
    }
    // A bare name such as "Main" is taken as a scene in the usual folder and becomes
    // "Scenes/Main".
    if (origin.find_first_of("/\\") == std::string::npos)
        origin = "Scenes/" + origin;
    const FilePath target = tessaryFolder.JoinUTF8(origin + ".yqScene");
    // The text check above cannot see links: a folder inside the tessary may point elsewhere, so
    // the resolved path is tested as well.
    if (!PathCanonicallyInside(tessaryFolder, target)) {
        YQ_LOG_WARN("Server::SaveScene - the play session's origin leaves the tessary; saving to the play scene");
        return current;
    }
    return target;
}

void Server::SaveScene() {
    if (!scene)
        return;
    const FilePath target = GetSaveSceneFilePath();
    // The targets differ only when a play session saves back to its origin, whose folder may have
    // gone since the session began.
    if (!(target == GetCurrentSceneFilePath())) {
        YQ_LOG_INFO("Server::SaveScene - play session -> {}", target.ToUTF8());
        FileSystem::CreateDir(target.GetParent());
    }
    scene->SaveToFile(target.ToUTF8(), true);
}

// Writes the file, registers it, and only then makes it the current scene. A failure in the first
// two steps returns false with the current scene file unchanged, though a file already written
// stays on disk.
bool Server::SaveSceneAs(const std::string& name) {
    if (!scene)
        return false;
    FileSystem::CreateDir(tessaryFolder.JoinUTF8("Scenes"));
    const FilePath path = MakeSceneFilePath(name);
    YQ_LOG_INFO("Server::SaveSceneAs - saving scene to: {}", path.ToUTF8());
    if (!scene->SaveToFile(path.ToUTF8(), true)) {
        YQ_LOG_ERROR("SaveSceneAs: failed to write: {}", path.ToUTF8());
        return false;
    }
    std::shared_ptr<Asset> asset = Assets::UpdateAssetByFile(path.ToUTF8(), 1, std::string(), Guid(), false);
    if (!asset) {
        YQ_LOG_ERROR("SaveSceneAs: saved file did not register as an asset: {}", path.ToUTF8());
        return false;
    }
    // SaveScene picks its target from the current scene file, so the switch has to come first; the
    // other way round it would write to the previous scene.
    SetCurrentSceneFile(asset);
    SaveScene();
    return true;
}

bool Server::SaveSceneAsFileExists(const std::string& name) const {
    return FileSystem::IsFile(MakeSceneFilePath(name));
}

// Unlike SaveScene this writes to the current file itself, so in a play session it updates the
// play scene and leaves the origin alone.
void Server::SaveSceneHierarchy() {
    if (!scene)
        return;
    YQ_LOG_INFO("Server::SaveSceneHierarchy");
    scene->SaveToFile(GetCurrentSceneFilePath().ToUTF8(), true);
}

// The automatic save is neither registered here nor made current, so later saves still go to the
// user's own scene. A failed write is only logged.
void Server::AutoSaveScene() {
    if (!scene)
        return;
    FileSystem::CreateDir(tessaryFolder.JoinUTF8("Scenes"));
    const FilePath path = tessaryFolder.JoinUTF8("Scenes").JoinUTF8(kAutoSaveFile);
    YQ_LOG_INFO("Server::AutoSaveScene - saving scene to: {}", path.ToUTF8());
    if (!scene->SaveToFile(path.ToUTF8(), false))
        YQ_LOG_ERROR("AutoSaveScene: failed to write: {}", path.ToUTF8());
}

// Returns the first live static component, or null. SaveToPlayScene takes null as a scene without
// terrain, while NewScene treats it as a failure.
std::shared_ptr<scene::VoxelData> Server::FindStaticVoxelData() const {
    if (!scene)
        return nullptr;
    for (const std::shared_ptr<scene::VoxelData>& v : scene->GetVoxelDataComponents()) {
        if (v && v->IsStatic() && !v->IsDestroyed())
            return v;
    }
    return nullptr;
}

// With enterSession the play scene becomes the current file and SaveScene later finds its way back
// through the asset's name. Without it the same file is written as a snapshot and the current
// scene file stays as it was.
bool Server::SaveToPlayScene(bool enterSession) {
    YQ_LOG_INFO("Server::SaveToPlayScene");
    if (!scene)
        return false;
    const FilePath scenes = tessaryFolder.JoinUTF8("Scenes");
    FileSystem::CreateDir(scenes);
    const FilePath play = scenes.JoinUTF8(kPlaySceneFile);
    YQ_LOG_INFO("Server::SaveToPlayScene - saving scene to: {}{}", play.ToUTF8(),
                enterSession ? "" : " (snapshot only)");

    // Worked out first, while currentSceneFile still names the scene being left. If the play scene
    // is already current, its name is carried over, so playing again from a session keeps the
    // first origin. Otherwise <tessary>/Scenes/Main.yqScene becomes "Scenes/Main".
    std::string origin;
    if (currentSceneFile && !currentSceneFile->deleted) {
        const FilePath file = FilePath::FromUtf8(currentSceneFile->fullPath);
        if (file == play) {
            origin = currentSceneFile->name;
        } else {
            std::string relative;
            if (StringUtils::MakeRelativePath(currentSceneFile->fullPath, tessaryFolderText, relative))
                origin = StringUtils::RemoveExtension(relative);
        }
    }

    // The terrain goes beside the play scene first; a scene without a static terrain
    // has none to pair with it.
    if (std::shared_ptr<scene::VoxelData> terrain = FindStaticVoxelData()) {
        // Read before the save so that a snapshot can give the live terrain its earlier link back.
        const AssetLink before = terrain->PeekAssetLink();
        std::string error;
        std::shared_ptr<Asset> written = scene->SaveStaticVoxelData(MakeTerrainPath(play), true, error);
        // Stopping here leaves the previous play scene file untouched.
        if (!written) {
            YQ_LOG_ERROR("SaveToPlayScene: terrain save failed: {}", error);
            return false;
        }
        if (!enterSession)
            terrain->SetAssetLink(before);
    }

    const bool wrote = scene->SaveToFile(play.ToUTF8(), enterSession);
    if (!wrote) {
        YQ_LOG_ERROR("SaveToPlayScene: failed to write: {}", play.ToUTF8());
        return false;
    }
    std::shared_ptr<Asset> asset = Assets::UpdateAssetByFile(play.ToUTF8(), 1, std::string(), Guid(), false);
    if (!asset) {
        YQ_LOG_ERROR("SaveToPlayScene: saved file did not register as an asset: {}", play.ToUTF8());
        return false;
    }
    // This name is the only record of the origin that GetSaveSceneFilePath reads. With no origin
    // the asset keeps the name it has.
    if (!origin.empty())
        asset->SetName(origin);
    if (enterSession)
        SetCurrentSceneFile(asset);
    return true;
}

// Builds the new scene from the one that is loaded: its static terrain is pointed at the given
// asset, loaded, and saved under the new scene's name before the scene file is written. The new
// file becomes current only when all of that has worked.
bool Server::NewScene(const std::string& name, const std::shared_ptr<Asset>& terrainAsset) {
    if (!scene)
        return false;
    FileSystem::CreateDir(tessaryFolder.JoinUTF8("Scenes"));
    const FilePath path = MakeSceneFilePath(name);
    YQ_LOG_INFO("Server::NewScene - new scene file: {}", path.ToUTF8());
    std::shared_ptr<scene::VoxelData> terrain = FindStaticVoxelData();
    if (!terrain) {
        YQ_LOG_ERROR("NewScene: no static VoxelData to put the terrain on");
        return false;
    }
    // A null or deleted asset clears the link instead of failing the call.
    terrain->LinkAsset(terrainAsset && !terrainAsset->deleted ? terrainAsset : nullptr);
    terrain->LoadStatic();
    const std::string terrainPath = MakeTerrainPath(path);
    std::string error;
    if (!scene->SaveStaticVoxelData(terrainPath, true, error)) {
        YQ_LOG_ERROR("NewScene: could not write the terrain to {}: {}", terrainPath, error);
        return false;
    }
    if (!scene->SaveToFile(path.ToUTF8(), true)) {
        YQ_LOG_ERROR("NewScene: failed to write: {}", path.ToUTF8());
        return false;
    }
    std::shared_ptr<Asset> asset = Assets::UpdateAssetByFile(path.ToUTF8(), 1, std::string(), Guid(), false);
    if (!asset) {
        YQ_LOG_ERROR("NewScene: saved file did not register as an asset: {}", path.ToUTF8());
        return false;
    }
    SetCurrentSceneFile(asset);
    return true;
}

// True means that the load has been scheduled, not that the scene is open.
bool Server::OpenScene(const std::shared_ptr<Asset>& sceneAsset) {
    if (!scene || !sceneAsset || sceneAsset->type != kSceneType)
        return false;
    const FilePath path = FilePath::FromUtf8(sceneAsset->fullPath);
    if (!FileSystem::IsFile(path)) {
        YQ_LOG_ERROR("OpenScene: scene file not found: {}", path.ToUTF8());
        return false;
    }
    // Set after the checks, so a refused scene leaves an earlier choice in place.
    loadSceneAsset = sceneAsset;
    YQ_LOG_INFO("Server::OpenScene - opening scene: {}", path.ToUTF8());
    ScheduleLoadTessary();
    return true;
}

void Server::ReloadScene() {
    if (!scene)
        return;
    YQ_LOG_INFO("Server::ReloadScene");
    ScheduleLoadTessary();
}

void Server::ResetSceneToInitState(bool reloadTerrain) {
    if (!scene)
        return;
    YQ_LOG_INFO("Server::ResetSceneToInitState, reload terrain: {}", reloadTerrain ? "true" : "false");
    ScheduleLoadTessary();
    // Assigned in both cases, so a reset that keeps the terrain also cancels an earlier request to
    // reload it.
    resetTerrainOnLoad = reloadTerrain;
}


// Removes the file, then its sidecar, then tells the registry. A file that cannot be deleted
// therefore stays registered, while a sidecar left behind costs only a warning.
bool Server::DeleteTessaryAsset(const std::shared_ptr<Asset>& asset) {
    if (!asset)
        return false;
    const std::string path = asset->fullPath;
    // The registry's path text may carry ".." or pass through a link: only a file
    // whose resolved path lies inside the resolved tessary may go.
    if (!StringUtils::StartsWithPath(path, tessaryFolderText) || !IsInTessary(path) ||
        !PathCanonicallyInside(tessaryFolder, FilePath::FromUtf8(path))) {
        YQ_LOG_ERROR("DeleteTessaryAsset: asset is not in the tessary folder: {}", path);
        return false;
    }
    const FilePath file = FilePath::FromUtf8(path);
    if (!FileSystem::IsFile(file)) {
        YQ_LOG_ERROR("DeleteTessaryAsset: file not found: {}", path);
        return false;
    }
    YQ_LOG_INFO("Server::DeleteTessaryAsset - deleting: {}", path);
    if (!FileSystem::Remove(file)) {
        YQ_LOG_ERROR("DeleteTessaryAsset: failed to delete: {}", path);
        return false;
    }
    // The sidecar's suffix follows the full file name: "Main.yqScene" has "Main.yqScene.zma".
    const FilePath sidecar = FilePath::FromUtf8(path + ".zma");
    if (FileSystem::IsFile(sidecar) && !FileSystem::Remove(sidecar))
        YQ_LOG_WARN("DeleteTessaryAsset: failed to delete meta file: {}", sidecar.ToUTF8());
    Assets::UpdateAssetByFile(path, 2, std::string(), Guid(), false);
    return true;
}

} // namespace yq::studio
