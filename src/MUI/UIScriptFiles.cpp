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
#include "Core/YQType.h"

#include <string>
#include <string_view>

namespace yq::ui {

namespace {

// The asset type written into the link a window gets to its script.
constexpr std::uint16_t kLuaFileType = 152;

// A name's file in the UI folder, by the folder's asset source when there is one.
std::shared_ptr<Asset> FindInUIFolder(const std::string& folder, const std::string& fileName) {
    // A source rooted at the folder is asked by the bare file name; without one, or when it does
    // not know the file, the joined full path is looked up.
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
    // Both sides are normalized so they are compared in the same form. An empty folder contains
    // nothing, so an unset app data folder lets no path through.
    return !folder.empty() && path.Normalize().IsInside(FilePath::FromUtf8(folder).Normalize());
}

// The file named after the window in the UI folder; empty (a warning for a name that
// cannot be a file) when there is none to use.
FilePath WindowFilePath(const Window& window, const std::string& folder, const char* member) {
    // An unnamed window or an unset folder is an ordinary case and gives no warning.
    if (window.name.empty() || folder.empty())
        return FilePath();
    if (!UI::IsSafeWindowFileName(window.name)) {
        YQ_LOG_WARN("{}: the window name '{}' cannot name a file", member, window.name);
        return FilePath();
    }
    const FilePath full = FilePath::FromUtf8(folder).JoinUTF8(window.name + ".lua");
    // The joined path is checked again, so the result does not rest on the name test alone.
    return IsInsideFolder(full, folder) ? full : FilePath();
}

} // namespace

// Trailing slashes are dropped before the join: "/data/" gives "/data/UI". An empty folder, or one
// of slashes only, gives an empty string, which the callers treat as having no UI folder.
std::string UI::GetUIFolder() const {
    std::string folder = appDataFolder_;
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder.empty() ? std::string() : folder + "/UI";
}

// Refuses path separators, colons, control characters and ".." anywhere, so "a..b" fails as well
// as "../a".
bool UI::IsSafeWindowFileName(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos)
        return false;
    // Read as unsigned so that UTF-8 bytes from 0x80 up pass; as negative signed chars they would
    // fall below 0x20 and be refused.
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// Takes ASCII letters, digits and underscores, with no leading digit and no reserved word. The
// comparison is case-sensitive: "end" is refused, "End" passes.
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

// Links the window to the file of its name, making that file from the template when there is none.
// True means a link was set by this call; a window whose link already resolves to an asset is left
// alone and gives false.
bool UI::AutoCreateLuaFileForWindow(Window& window) {
    if (window.luaFile.GetAsset() != nullptr)
        return false;
    const std::string folder = GetUIFolder();
    const FilePath full = WindowFilePath(window, folder, "UI::AutoCreateLuaFileForWindow");
    if (full.IsEmpty())
        return false;
    const std::string fileName = window.name + ".lua";
    // A file that already exists is linked as it is; the template is written only when the lookup
    // finds nothing, so an existing script known to it keeps its text.
    std::shared_ptr<Asset> found = FindInUIFolder(folder, fileName);
    if (!found) {
        std::shared_ptr<Asset> tmpl = FindInUIFolder(folder, "New Window Template.lua");
        std::string text;
        if (!tmpl || !FileStream::ReadTextFile(FilePath::FromUtf8(tmpl->fullPath), text))
            return false;
        // Written below the folder without following links out of it.
        if (!FileSystem::WriteFileInside(folder, full.ToUTF8(), text))
            return false;
        // The link needs an asset id, so the new file is looked up again and, if still unknown,
        // registered by its full path.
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

// Opens the linked script, or the file named after the window when the link resolves to nothing.
// With `create` a missing file is first written from the script template; the window's link is not
// changed here.
bool UI::OpenWindowLuaFile(Window& window, bool create) {
    FilePath path;
    const std::string uiFolder = GetUIFolder();
    // The folder a missing file may be made in: the places scripts are opened from.
    std::string folder;
    if (Asset* a = window.luaFile.GetAsset()) {
        path = FilePath::FromUtf8(a->fullPath);
        AssetSource* tessary = Assets::GetSource("Tessary-Client");
        // For a linked file outside both places `folder` stays empty, which rules out creating it.
        // An existing one goes on to LuaOpenLuaFile, which makes its own folder check.
        if (IsInsideFolder(path, uiFolder))
            folder = uiFolder;
        else if (tessary && IsInsideFolder(path, tessary->GetRoot()))
            folder = tessary->GetRoot();
    } else {
        path = WindowFilePath(window, uiFolder, "UI::OpenWindowLuaFile");
        if (path.IsEmpty())
            return false;
        folder = uiFolder;
    }
    if (!FileSystem::Exists(path)) {
        if (!create)
            return false;
        if (folder.empty()) {
            YQ_LOG_WARN("UI::OpenWindowLuaFile: '{}' is neither in the UI folder nor in the tessary", path.ToUTF8());
            return false;
        }
        std::string text;
        const FilePath tmpl = FilePath::FromUtf8(appDataFolder_).JoinUTF8("LuaSys/Template for Script.lua");
        if (!FileStream::ReadTextFile(tmpl, text) || !FileSystem::WriteFileInside(folder, path.ToUTF8(), text))
            return false;
    }
    return LuaOpenLuaFile(path.ToUTF8(), 3);
}

// Looks the path up in the tessary, then in App Data, then under its ScriptSys folder: "a.lua" is
// tried last as "ScriptSys/a.lua". The first hit wins.
bool UI::LuaOpenLuaFile(const std::string& path, int line) {
    std::shared_ptr<Asset> asset = FindInSource("Tessary-Client", path);
    if (!asset)
        asset = FindInSource("App Data", path);
    if (!asset)
        asset = FindInSource("App Data", "ScriptSys/" + path);
    if (!asset)
        YQ_LOG_ERROR("Error opening Lua file: file not found: {}", path);
    // A path no source knows is used as it stands, which lets callers pass full paths. The folder
    // check below looks at the resolved file, so an App Data hit must also lie in one of the two
    // places.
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

namespace {

// The handler name prefix of each widget event, by event value ("" for the others).
const char* HandlerPrefix(WidgetEvent e) {
    switch (e) {
    case WidgetEvent::OnHover: return "Hover";
    case WidgetEvent::OnHoverEnd: return "HoverEnd";
    case WidgetEvent::OnFocus: return "Focus";
    case WidgetEvent::OnFocusEnd: return "FocusEnd";
    case WidgetEvent::OnPressStart: return "PressStart";
    case WidgetEvent::OnPressCancel: return "PressCancel";
    case WidgetEvent::OnPress: return "Press";
    case WidgetEvent::OnMouseMove: return "MouseMove";
    case WidgetEvent::OnKeyDown: return "KeyDown";
    case WidgetEvent::OnKeyUp: return "KeyUp";
    // The one prefix that is not the event's name without "On": a widget "wVolume" gets
    // "SetVolume".
    case WidgetEvent::OnValueChange: return "Set";
    case WidgetEvent::OnDragStart: return "DragStart";
    case WidgetEvent::OnDragOver: return "DragOver";
    case WidgetEvent::OnDragEnd: return "DragEnd";
    case WidgetEvent::OnDragLeave: return "DragLeave";
    default: return "";
    }
}

// The rest of a new handler after its name: parameters, an empty body line and the end. The
// parameter list depends on the event, and the closing blank line sets the handler off from the
// text that follows.
const char* HandlerTail(WidgetEvent e) {
    switch (e) {
    case WidgetEvent::OnMouseMove: return "(w, pos)\n\nend\n\n";
    case WidgetEvent::OnValueChange: return "(w, value)\n\nend\n\n";
    case WidgetEvent::OnDragOver:
    case WidgetEvent::OnDragEnd: return "(w, var)\n\nend\n\n";
    default: return "(w)\n\nend\n\n";
    }
}

// The 1-based line after the first line holding "function self:<name>(", 0 for none.
int HandlerBodyLine(const std::string& text, const std::string& name) {
    // The opening parenthesis is part of the search, so "PressSave" does not match "PressSaveAll".
    const std::string needle = "function self:" + name + "(";
    const std::size_t at = text.find(needle);
    if (at == std::string::npos)
        return 0;
    int line = 1;
    for (std::size_t i = 0; i < at; ++i)
        if (text[i] == '\n')
            ++line;
    return line + 1;
}

} // namespace

// Opens the window's script at a handler, adding the handler if the text lacks it. Returns an
// error text, or an empty string once the opening has been requested. With an empty `func` the
// handler name is made from the event and the widget's name.
std::string UI::OpenLuaFileAtWidgetFunction(Widget& widget, const std::string& func, const std::string& eventType) {
    Window* window = widget.FindWindow();
    if (!window)
        return "UI::OpenLuaFile: widget has no window";
    Asset* asset = window->luaFile.GetAsset();
    if (!asset)
        return "UI::OpenLuaFile: window has no lua file";
    const FilePath path = FilePath::FromUtf8(asset->fullPath);
    if (!FileSystem::Exists(path))
        return "UI::OpenLuaFile: lua file not found: " + path.ToUTF8();
    WidgetEvent event = WidgetEvent::None;
    if (const YQTypeInfo* info = YQTypeGetInfo(404)) {
        auto it = info->enumByName.find(eventType);
        // An unknown event name, or a value outside 1 to 17, leaves the event at None. That is an
        // error only when the handler name has to be derived from it.
        if (it != info->enumByName.end() && it->second >= 1 && it->second <= 17)
            event = static_cast<WidgetEvent>(it->second);
    }
    std::string name = func;
    if (name.empty()) {
        if (event == WidgetEvent::None)
            return "Widget:SetEvent: invalid event type";
        name = widget.name;
        // For OnPress, "wSave" becomes "PressSave". A name of just "w" is kept whole, and an
        // unnamed widget gives "PressUnnamedWidget".
        if (name.size() > 1 && name[0] == 'w')
            name.erase(0, 1);
        if (name.empty())
            name = "UnnamedWidget";
        name = HandlerPrefix(event) + name;
    }
    // The name is written into the script as a function name.
    if (!IsLuaIdentifier(name))
        return "UI::OpenLuaFile: invalid handler name: " + name;
    // Only a derived name is bound to the widget; a name passed in leaves its events as they are.
    if (func.empty())
        widget.SetEvent(event, name);
    std::string text;
    int line = FileStream::ReadTextFile(path, text) ? HandlerBodyLine(text, name) : 0;
    // Text that could not be read or is empty is never written back.
    if (line == 0 && !text.empty()) {
        // The handler goes in front of the last "return self", since nothing may follow a return
        // in a Lua block. A script without that text is opened unchanged.
        const std::size_t at = text.rfind("return self");
        AssetSource* tessary = Assets::GetSource("Tessary-Client");
        const std::string folder = IsInsideFolder(path, GetUIFolder()) ? GetUIFolder()
                                   : tessary && IsInsideFolder(path, tessary->GetRoot()) ? tessary->GetRoot()
                                                                                        : std::string();
        if (at != std::string::npos && text.size() >= 11 && !folder.empty()) {
            text.insert(at, "function self:" + name + HandlerTail(event));
            // The line is looked up again only after a successful write, so it refers to what the
            // file now holds; otherwise it stays 0.
            if (FileSystem::WriteFileInside(folder, path.ToUTF8(), text))
                line = HandlerBodyLine(text, name);
        }
    }
    LuaOpenLuaFile(path.ToUTF8(), line);
    return std::string();
}

} // namespace yq::ui
