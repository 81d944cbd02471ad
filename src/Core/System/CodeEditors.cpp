// External code editors: a script opens at a line in VS Code, Cursor or Visual Studio,
// as the setting "UI/LuaIDE" chooses. Editors start from argument vectors.

#include "Core/System/CodeEditors.h"

#include "Core/File/FileSystem.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/System.h"
#include "Core/Thread/Logging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace yq::system {

namespace editors {

namespace {
std::vector<std::string> InPath(const std::string& program) {
    std::vector<std::string> out;
    const char* path = std::getenv("PATH"); // unset: no PATH candidates
    if (!path) return out;
    std::string_view rest(path);
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (!dir.empty()) out.push_back(std::string(dir) + "/" + program);
    }
    return out;
}
} // namespace

std::vector<std::string> VSCodeCandidates() {
    std::vector<std::string> c = InPath("code");
    c.push_back("/usr/share/code/bin/code");
    c.push_back("/snap/bin/code");
    return c;
}

std::vector<std::string> CursorCandidates() {
    std::vector<std::string> c = InPath("cursor");
    c.push_back("/opt/cursor/cursor");
    c.push_back("/usr/share/cursor/cursor");
    return c;
}

std::string FirstExisting(const std::vector<std::string>& candidates) {
    for (const std::string& c : candidates) {
        struct stat st{};
        if (::stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(c.c_str(), X_OK) == 0) return c;
    }
    return {};
}

} // namespace editors

namespace {

// Each editor is searched once per process; the result, found or not, stays.
const std::string& Cached(std::once_flag& once, std::string& value, std::vector<std::string> (*candidates)()) {
    std::call_once(once, [&] { value = editors::FirstExisting(candidates()); });
    return value;
}

bool OpenWithGoto(const std::string& exe, const FilePath& path, std::int32_t line) {
    if (exe.empty()) return false;
    return LaunchProcess(std::vector<std::string>{exe, "--goto", path.ToUTF8() + ":" + std::to_string(line)}, false);
}

} // namespace

std::string FindVSCodeExe() {
    static std::once_flag once;
    static std::string value;
    return Cached(once, value, &editors::VSCodeCandidates);
}

std::string FindCursorExe() {
    static std::once_flag once;
    static std::string value;
    return Cached(once, value, &editors::CursorCandidates);
}

std::string FindVisualStudioExe() { return {}; } // not available on this platform

bool OpenInVSCode(const FilePath& path, std::int32_t line) {
    if (!FileSystem::IsFile(path)) return false;
    return OpenWithGoto(FindVSCodeExe(), path, line);
}

bool OpenInCursor(const FilePath& path, std::int32_t line) {
    if (!FileSystem::IsFile(path)) return false;
    return OpenWithGoto(FindCursorExe(), path, line);
}

bool OpenInRunningVisualStudio(const std::string&, std::int32_t) { return false; }

bool OpenInVisualStudio(const FilePath& path, std::int32_t line) {
    if (!FileSystem::IsFile(path)) return false;
    if (OpenInRunningVisualStudio(path.ToUTF8(), line)) return true;
    YQ_LOG_WARN("OpenInVisualStudio: Visual Studio is not available on this platform");
    return false;
}

namespace {
editors::OpenHook& EditorHook() {
    static editors::OpenHook hook;
    return hook;
}
} // namespace

void editors::SetOpenHook(OpenHook hook) { EditorHook() = std::move(hook); }

bool OpenInCodeEditor(const FilePath& path, std::int32_t line) {
    if (EditorHook())
        return EditorHook()(path, line);
    const std::string ide = ConfigMapBasic::GetGlobal()->GetString("UI/LuaIDE", "VS Code");
    if (ide == "VS") return OpenInVisualStudio(path, line);
    if (ide == "Cursor") return OpenInCursor(path, line);
    return OpenInVSCode(path, line);
}

} // namespace yq::system
