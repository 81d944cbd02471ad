// Script files of windows: the file a window without a script gets in the UI folder, and
// the openings of scripts in the code editor. Window names and paths come from scripts
// (which come from servers), so names are checked before they become file names and
// only files of the UI folder and the client's tessary are opened.

#include "MUI/UITypes.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FilePath.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/FilesInside.h"
#include "Core/System/System.h"
#include "Core/Thread/Logging.h"

#include <string>
#include <string_view>

namespace yq::ui {

namespace {

constexpr std::uint16_t kLuaFileType = 152;

// A name's file in the UI folder, by the folder's asset source when there is one.
std::shared_ptr<Asset> FindInUIFolder(const std::string& folder, const std::string& fileName) {
    if (AssetSource* source = Assets::GetSourceByRoot(folder))
        if (std::shared_ptr<Asset> a = source->FindAssetByPath(fileName))
            return a;
    return Assets::FindAssetByFullPath(folder + "/" + fileName);
}

// The path's asset in the named source; null when the source or the asset is missing.
std::shared_ptr<Asset> FindInSource(const char* sourceName, const std::string& path) {
    AssetSource* source = Assets::GetSource(sourceName);
    return source ? source->FindAssetByPath(path) : nullptr;
}

bool IsInsideFolder(const FilePath& path, const std::string& folder) {
    return !folder.empty() && path.Normalize().IsInside(FilePath::FromUtf8(folder).Normalize());
}

} // namespace

std::string UI::GetUIFolder() const {
    std::string folder = appDataFolder_;
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder.empty() ? std::string() : folder + "/UI";
}

bool UI::IsSafeWindowFileName(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos)
        return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f)
            return false;
    return true;
}

bool UI::IsLuaIdentifier(std::string_view text) {
    static constexpr std::string_view kKeywords[] = {
        "and",  "break", "do",  "else", "elseif", "end",    "false", "for",  "function", "goto", "if",
        "in",   "local", "nil", "not",  "or",     "repeat", "return", "then", "true",    "until", "while"};
    if (text.empty() || (text[0] >= '0' && text[0] <= '9'))
        return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    for (std::string_view k : kKeywords)
        if (text == k)
            return false;
    return true;
}

bool UI::AutoCreateLuaFileForWindow(Window& window) {
    if (window.luaFile.GetAsset() != nullptr || window.name.empty())
        return false;
    if (!IsSafeWindowFileName(window.name)) {
        YQ_LOG_WARN("UI::AutoCreateLuaFileForWindow: the window name '{}' cannot name a file", window.name);
        return false;
    }
    const std::string folder = GetUIFolder();
    if (folder.empty())
        return false;
    const std::string fileName = window.name + ".lua";
    const FilePath full = FilePath::FromUtf8(folder).JoinUTF8(fileName);
    if (!IsInsideFolder(full, folder))
        return false;
    std::shared_ptr<Asset> found = FindInUIFolder(folder, fileName);
    if (!found) {
        std::shared_ptr<Asset> tmpl = FindInUIFolder(folder, "New Window Template.lua");
        std::string text;
        if (!tmpl || !FileStream::ReadTextFile(FilePath::FromUtf8(tmpl->fullPath), text))
            return false;
        // Written below the folder without following links out of it.
        if (!FileSystem::WriteFileInside(folder, full.ToUTF8(), text))
            return false;
        found = FindInUIFolder(folder, fileName);
        if (!found)
            found = Assets::UpdateAssetByFile(full.ToUTF8(), 1, std::string(), Guid(), false);
    }
    if (!found)
        return false;
    AssetLink link;
    link.id = found->id;
    link.assetType = kLuaFileType;
    window.SetLuaFile(link);
    return true;
}

bool UI::OpenWindowLuaFile(Window& window, bool create) {
    FilePath path;
    if (Asset* a = window.luaFile.GetAsset()) {
        path = FilePath::FromUtf8(a->fullPath);
    } else {
        if (window.name.empty())
            return false;
        if (!IsSafeWindowFileName(window.name)) {
            YQ_LOG_WARN("UI::OpenWindowLuaFile: the window name '{}' cannot name a file", window.name);
            return false;
        }
        const std::string folder = GetUIFolder();
        if (folder.empty())
            return false;
        path = FilePath::FromUtf8(folder).JoinUTF8(window.name + ".lua");
        if (!FileSystem::Exists(path)) {
            if (!create)
                return false;
            std::string text;
            const FilePath tmpl = FilePath::FromUtf8(appDataFolder_).JoinUTF8("LuaSys/Template for Script.lua");
            if (!FileStream::ReadTextFile(tmpl, text) || !FileSystem::WriteFileInside(folder, path.ToUTF8(), text))
                return false;
        }
    }
    return LuaOpenLuaFile(path.ToUTF8(), 3);
}

bool UI::LuaOpenLuaFile(const std::string& path, int line) {
    std::shared_ptr<Asset> asset = FindInSource("Tessary-Client", path);
    if (!asset)
        asset = FindInSource("App Data", path);
    if (!asset)
        asset = FindInSource("App Data", "ScriptSys/" + path);
    if (!asset)
        YQ_LOG_ERROR("Error opening Lua file: file not found: {}", path);
    const FilePath file = FilePath::FromUtf8(asset ? asset->fullPath : path);
    AssetSource* tessary = Assets::GetSource("Tessary-Client");
    if (!IsInsideFolder(file, GetUIFolder()) && !(tessary && IsInsideFolder(file, tessary->GetRoot()))) {
        YQ_LOG_WARN("UI::OpenLuaFile: '{}' is neither in the UI folder nor in the tessary", path);
        return false;
    }
    if (!FileSystem::IsFile(file)) {
        YQ_LOG_ERROR("Error opening Lua file: file not found: {}", path);
        return false;
    }
    return system::OpenInCodeEditor(file, line);
}

} // namespace yq::ui
