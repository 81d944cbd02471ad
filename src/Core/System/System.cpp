// Clipboard and URL services on the owner thread, the drag-and-drop check, process
// figures and the services this platform does not have.

#include "Core/System/System.h"

#include "Core/CoreEnums.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/OwnerThread.h"

#include "Core/System/SDLPlatform.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace yq::system {

namespace {

// One "Key:\tvalue" line of /proc/<pid>/status; empty when missing.
std::string ProcStatusField(const std::string& statusPath, const std::string& key) {
    std::ifstream f(statusPath);
    std::string line;
    while (std::getline(f, line)) {
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() && line[key.size()] == ':') {
            std::size_t i = key.size() + 1;
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            return line.substr(i);
        }
    }
    return {};
}

} // namespace

void CopyTextToClipboard(const std::string& text) {
    if (!RunOnOwner([text] { CopyTextToClipboardOnOwner(text); }))
        YQ_LOG_WARN("CopyTextToClipboard: platform owner unavailable");
}

void CopyTextToClipboardOnOwner(const std::string& text) {
    std::string error;
    if (sdl::SetClipboardText(text, &error)) {
        YQ_LOG_INFO("CopyTextToClipboard: {} chars", text.size());
    } else {
        YQ_LOG_WARN("CopyTextToClipboard: the system refused the write ({} chars): {}", text.size(), error);
    }
}

std::string CopyTextFromClipboard() {
    std::string result;
    RunOnOwner([&result] { result = sdl::GetClipboardText(); });
    return result;
}

void WithClipboardText(std::function<void(const std::string&)> fn) {
    const std::string text = CopyTextFromClipboard();
    if (fn) fn(text);
    fn = nullptr; // released here, before returning
}

void OpenURLInDefaultBrowser(const std::string& url) {
    if (!RunOnOwner([url] { OpenURLOnOwner(url); }))
        YQ_LOG_WARN("OpenURLInDefaultBrowser: platform owner unavailable");
}

bool GetPointerInWindow(std::uint32_t windowId, float& x, float& y) {
    bool valid = false;
    float px = 0, py = 0;
    if (!RunOnOwner([&] { valid = GetPointerInWindowOnOwner(windowId, px, py); }) || !valid)
        return false;
    x = px;
    y = py;
    return true;
}

bool GetPointerInWindowOnOwner(std::uint32_t windowId, float& x, float& y) {
    sdl::Window* window = windowId != 0 ? sdl::GetWindowFromID(windowId) : nullptr;
    if (window == nullptr)
        window = sdl::GetMouseFocus();
    if (window == nullptr)
        return false;
    float gx = 0, gy = 0;
    int wx = 0, wy = 0;
    sdl::GetGlobalMouseState(&gx, &gy);
    if (!sdl::GetWindowPosition(window, &wx, &wy))
        return false;
    x = gx - float(wx);
    y = gy - float(wy);
    return true;
}

std::string GetProcessUserSid(int pid) {
    const std::string uid = ProcStatusField("/proc/" + std::to_string(pid) + "/status", "Uid");
    // "real effective saved filesystem": the owning user is the real id.
    const std::size_t end = uid.find_first_of(" \t");
    return uid.substr(0, end);
}

std::string GetDragDropBlockedReason() {
    // Desktop drag and drop on X11 and Wayland carries no privilege boundary like the
    // one that blocks drops into elevated processes elsewhere; only a desktop session
    // is needed to compare with.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) {
        YQ_LOG_INFO("Drag and drop: no desktop shell window to compare privileges with, assuming OK");
        return {};
    }
    const bool elevated = ::geteuid() == 0;
    const std::string user = GetProcessUserSid(static_cast<int>(::getpid()));
    YQ_LOG_INFO("Drag and drop: this process elevated={} user={}; the desktop hands drops to processes of "
                "any privilege level",
                elevated, user);
    return {};
}

bool IsDebuggerAttached() {
    const std::string tracer = ProcStatusField("/proc/self/status", "TracerPid");
    return !tracer.empty() && tracer != "0";
}

std::uint64_t GetWorkingSetMB() {
    std::ifstream f("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(f >> size >> resident)) return 0;
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? (resident * static_cast<std::uint64_t>(page)) >> 20 : 0;
}

std::int32_t GetTotalMemoryMB() { return sdl::GetSystemRAM(); }

bool KeepFreedHeapMemory(const HeapThresholds& thresholds) {
#if defined(__GLIBC__)
    // Setting any of them ends glibc's own adjustment of the map threshold, which would
    // otherwise climb to 32 MiB as large blocks are freed: all three are set.
    const auto set = [](int option, std::size_t value) {
        return ::mallopt(option, static_cast<int>(std::min<std::size_t>(value, INT_MAX))) == 1;
    };
    const bool trim = set(M_TRIM_THRESHOLD, thresholds.trim);
    const bool pad = set(M_TOP_PAD, thresholds.topPad);
    const bool mmap = set(M_MMAP_THRESHOLD, thresholds.mmap);
    return trim && pad && mmap;
#else
    (void)thresholds;
    return false;
#endif
}

std::uint16_t GetSystemId() { return static_cast<std::uint16_t>(System::Linux); }

void Quit() {
    YQ_LOG_DEBUG("system::Quit()");
    YQ_LOG_ERROR("system::Quit() not implemented for this platform");
}

void Restart() {
    YQ_LOG_DEBUG("system::Restart()");
    YQ_LOG_ERROR("system::Restart() not implemented for this platform");
}

bool ShowImagePickerDialog() {
    bool result = false;
    RunOnOwner([&result] { ShowImagePickerDialogOnOwner(result); });
    return result;
}

void ShowImagePickerDialogOnOwner(bool& result) {
    YQ_LOG_DEBUG("system::ShowImagePickerDialog()");
    YQ_LOG_ERROR("system::ShowImagePickerDialog() not implemented for this platform");
    result = false;
}

} // namespace yq::system
