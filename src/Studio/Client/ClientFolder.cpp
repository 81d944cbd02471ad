// The client's per-tessary folder: moving to it when the server names its tessary,
// clearing scripts and shaders of an earlier visit before the server's bundle comes,
// and opening the folder and its scripts for the user.

#include "Studio/Client/Client.h"

#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/System.h"
#include "Core/Thread/Logging.h"
#include "Core/YQType.h"
#include "Network/Stream/NetworkStreams.h"
#include "Scene/Scene.h"

#include <filesystem>
#include <initializer_list>
#include <system_error>

namespace yq::studio {

namespace {
constexpr std::uint16_t kLuaFileType = 152;
constexpr std::uint16_t kFolderShaderFileType = 1016;
constexpr const char* kWorkspaceFileName = "korvane.code-workspace";
} // namespace

std::size_t Client::PurgeSyncedScriptFiles(const FilePath& folder) {
    if (!FileSystem::IsDirectory(folder))
        return 0;
    std::vector<FilePath> files;
    try {
        files = FileSystem::ListDirectory(folder, {}, -1);
    } catch (const std::exception& e) {
        YQ_LOG_WARN("InitTessaryClient: could not list '{}': {}", folder.ToUTF8(), e.what());
        return 0;
    }
    std::size_t removed = 0;
    for (const FilePath& relative : files) {
        const std::string rel = relative.ToUTF8();
        // The agent logs and the API annotation file of the AI kit stay.
        if (rel == "apiEmmyKorvane.lua" || rel.starts_with("Agent Logs/"))
            continue;
        const std::uint16_t type = YQTypeFromExtension(relative.GetExtensionLower());
        if (type != kLuaFileType && type != kFolderShaderFileType)
            continue;
        const FilePath full = folder.JoinUTF8(rel);
        if (Assets::DeletePath(full.ToUTF8()))
            ++removed;
        FileSystem::Remove(FilePath::FromUtf8(full.ToUTF8() + ".zma"));
    }
    if (removed > 0)
        YQ_LOG_INFO("InitTessaryClient: purged {} script/shader files from '{}' ahead of the LuaScripts bundle", removed,
                    folder.ToUTF8());
    return removed;
}

void Client::CopyWorkspaceIfMissing(const FilePath& folder) const {
    if (mScriptSysFolder.IsEmpty() || folder.IsEmpty())
        return;
    const FilePath workspace = folder.JoinUTF8(kWorkspaceFileName);
    if (!FileSystem::Exists(workspace))
        Assets::CopyFolder(mScriptSysFolder.JoinUTF8(kWorkspaceFileName).ToUTF8(), workspace.ToUTF8(), 0);
}

void Client::InitTessaryClient() {
    if (mTessaryId.IsNil()) {
        // Only the platform that launches hosted servers gives a tessary id; a server
        // on this machine (the local server a client starts, one in this process, a
        // developer's own) has none, and keeping the plain folder is what it expects.
        const network::ClientStream* scene = GetSceneStream();
        if (scene && !scene->IsConnectByUrl() && network::IsLoopbackHost(scene->GetHost()))
            YQ_LOG_INFO("InitTessaryClient: the server on this machine has no tessary id, keeping '{}'",
                        mTessaryFolder.ToUTF8());
        else
            YQ_LOG_WARN("InitTessaryClient: no tessary id received, keeping '{}'", mTessaryFolder.ToUTF8());
        return;
    }
    if (mLoadedTessaryURL.empty())
        mLoadedTessaryURL = mTessaryURL; // this process is bound to this world from now on
    if (userDataFolder_.IsEmpty())
        return;
    const FilePath folder = userDataFolder_.JoinUTF8("Tessary-Client-" + mTessaryId.ToString());
    PurgeSyncedScriptFiles(folder);
    if (folder.ToUTF8() == mTessaryFolder.ToUTF8())
        return;
    YQ_LOG_INFO("InitTessaryClient: tessary folder '{}'", folder.ToUTF8());
    http_.Reset();
    FileSystem::CreateDir(folder);
    mTessaryFolder = folder;

    AssetSource* source = Assets::GetSource("Tessary-Client");
    if (source == nullptr)
        source = Assets::GetSource("App Data");
    if (source != nullptr) {
        source->Init(folder.ToUTF8(), source->GetName(), source->ReadsList(), source->WritesSidecars());
        if (!source->GetAssetsByType(kFolderShaderFileType).empty())
            ScheduleShaderReload(kShaderReloadDelay);
    }
    // The kit's copy below then finds the workspace there.
    CopyWorkspaceIfMissing(folder);
    // The kit's files.
    if (Shell().copyTessaryAIFiles)
        Shell().copyTessaryAIFiles(folder, true);
    if (mScene)
        mScene->SetTessaryFolders(folder, FilePath());
    mFolderWatcher.Stop();
    mFolderWatcher.Init(folder);
}

namespace {

// The file a script named, by canonical path with links resolved, when it is a regular
// file inside one of the folders; empty otherwise (also for a missing file). Scripts
// come from servers: a name with "..", an absolute path or a link must not open
// anything outside the world's own script folders.
FilePath ScriptFileInside(const std::filesystem::path& file, std::initializer_list<const FilePath*> folders) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(file, ec);
    if (ec || !std::filesystem::is_regular_file(target, ec))
        return FilePath();
    const std::string t = target.native();
    for (const FilePath* folder : folders) {
        if (folder->IsEmpty())
            continue;
        const std::filesystem::path root = std::filesystem::canonical(folder->Native(), ec);
        if (ec)
            continue;
        const std::string& r = root.native();
        if (t.size() > r.size() && t.compare(0, r.size(), r) == 0 && (r == "/" || t[r.size()] == '/'))
            return FilePath(target);
    }
    return FilePath();
}

} // namespace

void Client::OpenScriptFile(const std::string& fileName, std::int32_t line) {
    // A relative name is one of the world's scripts.
    std::filesystem::path file = std::filesystem::u8path(fileName);
    if (file.is_relative() && !mTessaryFolder.IsEmpty())
        file = mTessaryFolder.Native() / file;
    const FilePath inside = fileName.empty() ? FilePath() : ScriptFileInside(file, {&mTessaryFolder, &mScriptSysFolder});
    if (inside.IsEmpty()) {
        YQ_LOG_WARN("OpenScriptFile: '{}' is not a file of the tessary or system scripts folder", fileName);
        return;
    }
    system::OpenInCodeEditor(inside, line);
}

void Client::OpenTessaryScriptFile(const std::string& fileName, std::int32_t line) {
    // A script names a file of its own world: nothing outside the tessary folder opens.
    const FilePath inside = fileName.empty() || mTessaryFolder.IsEmpty()
                                ? FilePath()
                                : ScriptFileInside(mTessaryFolder.Native() / std::filesystem::u8path(fileName),
                                                   {&mTessaryFolder});
    if (inside.IsEmpty()) {
        YQ_LOG_WARN("OpenTessaryScriptFile: '{}' is not a file of the tessary folder", fileName);
        return;
    }
    system::OpenInCodeEditor(inside, line);
}

bool Client::OpenFolder(const std::string& path) {
    if (path != "Tessary Scripts" || mTessaryFolder.IsEmpty())
        return false;
    return system::OpenFolder(mTessaryFolder);
}

void Client::SetTessaryFolder(const FilePath& folder) {
    mTessaryFolder = folder;
    http_.Reset();
}

} // namespace yq::studio
