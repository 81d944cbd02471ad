// What the client does with changed files: an AI agent working in the tessary folder
// changes scripts (uploaded to the server) and writes its activity into "Agent Logs"
// (uploaded too); shader and built-in script changes reload what uses them.

#include "Studio/Client/Client.h"

#include "Core/File/FileStream.h"
#include "Core/YQType.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace yq::studio {

namespace {

constexpr std::uint16_t kShaderFileType = 1016;

// The folder's text without a trailing slash.
std::string FolderText(const FilePath& folder) {
    std::string text = folder.ToUTF8();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// `path` relative to `folder` when it lies inside it (byte for byte, then a slash),
// else nothing. A folder that is not set holds nothing, and a relative path that
// climbs with ".." is not taken, so no upload ever names a file outside the folder.
bool RelativeInside(const std::string& path, const std::string& folder, std::string& relative) {
    if (folder.empty() || path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
        path[folder.size()] != '/')
        return false;
    relative = path.substr(folder.size() + 1);
    std::string_view rest(relative);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part == ".." || part == "." || part.empty())
            return false;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return true;
}

} // namespace

void Client::NoteReceivedText(const std::string& fullPath, std::string_view text) {
    // A server that sends ever new paths cannot grow the table without bound: past the
    // cap it starts again (a forgotten file at worst goes back to the server once).
    constexpr std::size_t kMaxReceivedTexts = 65536;
    if (mReceivedTexts.size() >= kMaxReceivedTexts && !mReceivedTexts.contains(fullPath))
        mReceivedTexts.clear();
    mReceivedTexts[fullPath] = Fnv1aHash{}(text);
}

bool Client::HoldsReceivedText(const std::string& fullPath) const {
    const auto it = mReceivedTexts.find(fullPath);
    if (it == mReceivedTexts.end())
        return false;
    std::string text;
    return FileStream::ReadBinaryFile(FilePath::FromUtf8(fullPath), text) && Fnv1aHash{}(text) == it->second;
}

void Client::OnFilesChanged(const std::vector<FileSystemWatcher::Event>& changes) {
    for (const FileSystemWatcher::Event& change : changes)
        OnFileChanged(change);
}

void Client::OnFileChanged(const FileSystemWatcher::Event& change) {
    const FilePath& changed = change.action == FileSystemWatcher::Renamed ? change.newPath : change.path;
    const std::string path = changed.ToUTF8();
    const std::string extension = changed.GetExtensionLower();
    if (!extension.empty() && YQTypeFromExtension(extension) == kShaderFileType)
        ScheduleShaderReload(kShaderReloadDelay);
    const bool isLua = extension == "lua";
    std::string relative;
    const std::string tessary = FolderText(mTessaryFolder);
    if (RelativeInside(path, tessary, relative)) {
        const bool written = change.action != FileSystemWatcher::Removed;
        std::string inLogs;
        if (RelativeInside(path, tessary + "/Agent Logs", inLogs)) {
            // Only a plain file: a link there could name any file of this machine.
            std::error_code ec;
            if (written && std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
                AddAgentLogFile(relative);
        } else if (written && isLua && !HoldsReceivedText(path)) {
            AddChangedScript(relative);
        }
        return;
    }
    const FilePath& appData = Shell().appDataFolder;
    const std::string appFolder = FolderText(appData);
    const std::string scriptSys = !mScriptSysFolder.IsEmpty() ? FolderText(mScriptSysFolder)
                                  : appFolder.empty()          ? std::string()
                                                               : appFolder + "/ScriptSys";
    if (RelativeInside(path, scriptSys, relative)) {
        if (isLua)
            RequestLuaReload();
        return;
    }
    if (appData.IsEmpty() || !RelativeInside(path, appFolder, relative) || !isLua)
        return;
    std::string inUI;
    if (!RelativeInside(path, appFolder + "/UI", inUI)) {
        RequestLuaReload();
        return;
    }
    // The server's UI files reload the Lua state when they are taken in.
    if (change.action != FileSystemWatcher::Removed && HoldsReceivedText(path))
        return;
    if (change.action == FileSystemWatcher::Added || change.action == FileSystemWatcher::Modified)
        AddChangedUIFile(relative);
    if (change.action == FileSystemWatcher::Removed || change.action == FileSystemWatcher::Modified)
        RequestLuaReload();
}

} // namespace yq::studio
