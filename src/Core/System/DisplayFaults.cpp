// X display faults. Kept apart because Xlib's header defines macros (None, Bool,
// Status, ...) that clash with names elsewhere.

#include "Core/System/DisplayFaults.h"

#include "Core/Thread/LogControl.h"
#include "Core/Thread/Logging.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace yq::system {
namespace {

std::atomic<DisplayErrorHook> g_errorHook{nullptr};
std::atomic<unsigned> g_errorCount{0};

bool EnvSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

int OnXError(Display* display, XErrorEvent* e) {
    // A window that is gone fails every later request on it (the blit of each frame,
    // the teardown's): the first says why, the rest are only counted.
    if (g_errorCount.fetch_add(1) != 0)
        return 0;
    char text[256] = {};
    XGetErrorText(display, e->error_code, text, sizeof text);
    char number[32];
    std::snprintf(number, sizeof number, "%u", unsigned(e->request_code));
    char request[128] = {};
    XGetErrorDatabaseText(display, "XRequest", number, number, request, sizeof request);
    const std::string message = fmt::format(
        "X error on the display: {} (request {}, code {}.{}, resource 0x{:x}); later X errors are not logged", text,
        request, unsigned(e->request_code), unsigned(e->minor_code), static_cast<unsigned long>(e->resourceid));
    YQ_LOG_ERROR("{}", message);
    if (DisplayErrorHook hook = g_errorHook.load())
        hook(message);
    return 0;
}

[[noreturn]] int OnXIOError(Display* display) {
    // Xlib calls exit() when this returns; the exit handlers would then wait on the
    // dead connection. Nothing of the window can be torn down: the log is written out
    // and the process ends here.
    const char* name = display ? DisplayString(display) : "";
    YQ_LOG_ERROR("X connection to '{}' broken: the display is gone; ending at once, without the window's teardown",
                 name ? name : "");
    Logging::WriteOutAndHold();
    ::_exit(1);
}

} // namespace

bool ProgramChoosesX() { return EnvSet("DISPLAY") && !EnvSet("SDL_VIDEODRIVER") && !EnvSet("WAYLAND_DISPLAY"); }

std::string CannotOpenDisplay() {
    const char* name = std::getenv("DISPLAY");
    return fmt::format("cannot open the display '{}'", name ? name : "");
}

std::string CheckDisplay() {
    if (EnvSet("SDL_VIDEODRIVER") || EnvSet("WAYLAND_DISPLAY"))
        return {};
    if (!EnvSet("DISPLAY"))
        return "no display to open (DISPLAY is not set)";
    // Opening it is the only sure test (a socket file can outlive its server). Failing
    // here keeps SDL from falling through to drivers that give no native window and
    // say so only in their own words.
    // A busy server can refuse one connection (its listen queue full while many
    // clients start at once): a few tries, a moment apart, before the run is refused.
    Display* display = XOpenDisplay(nullptr);
    for (int attempt = 1; !display && attempt < 3; ++attempt) {
        ::usleep(200 * 1000);
        display = XOpenDisplay(nullptr);
    }
    if (!display)
        return CannotOpenDisplay();
    XCloseDisplay(display);
    return {};
}

void InstallDisplayFaultHandlers(DisplayErrorHook onError) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0)
        return;
    g_errorHook.store(onError);
    // SDL's own handler (which only restores a changed video mode) hands every error
    // on to Xlib's default, which ends the process: this one replaces it.
    XSetErrorHandler(&OnXError);
    XSetIOErrorHandler(&OnXIOError);
}

void* XDisplayOfWindow(void* sdlWindow) {
    if (!sdlWindow)
        return nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdlWindow), &info) || info.subsystem != SDL_SYSWM_X11)
        return nullptr;
    return info.info.x11.display;
}

void SyncXDisplay(void* display) {
    if (display)
        XSync(static_cast<Display*>(display), False);
}

} // namespace yq::system
