// Native window handles. Kept apart from SDLPlatform.cpp because SDL's
// window-manager header pulls in the X11 headers and their macros.

#include "Core/System/SDLPlatform.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdint>

namespace yq::sdl {

// Asks SDL2 for the window's native handles and returns them as untyped pointers with their SDL3
// property names; props must not be null, and on a false return it holds only its defaults.
bool GetWindowProperties(Window* window, WindowProperties* props) {
    *props = WindowProperties{};
    if (!window) {
        SDL_SetError("Invalid window");
        return false;
    }
    SDL_SysWMinfo info;
    // SDL reads this version to learn which struct layout the caller was built with, so it must be
    // filled in before the query; info is otherwise uninitialised.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(reinterpret_cast<SDL_Window*>(window), &info))
        return false;
    switch (info.subsystem) {
#if defined(SDL_VIDEO_DRIVER_X11)
    case SDL_SYSWM_X11:
        // An X11 window is an integer id, not an address: cast it back through uintptr_t and never
        // dereference it.
        props->nativeWindow = reinterpret_cast<void*>(static_cast<std::uintptr_t>(info.info.x11.window));
        props->nativeInstance = info.info.x11.display;
        props->windowKey = "SDL.window.x11.window";
        props->instanceKey = "SDL.window.x11.display";
        return true;
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    case SDL_SYSWM_WAYLAND:
        props->nativeWindow = info.info.wl.surface;
        props->nativeInstance = info.info.wl.display;
        props->windowKey = "SDL.window.wayland.surface";
        props->instanceKey = "SDL.window.wayland.display";
        return true;
#endif
    // Also reached for X11 or Wayland when SDL was built without that driver, since its case is
    // then compiled out.
    default:
        SDL_SetError("No native handles for this video driver");
        return false;
    }
}

} // namespace yq::sdl
