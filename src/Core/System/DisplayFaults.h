#pragma once
// The X display under the window: checked before the window opens, and its faults
// turned into an orderly end. Xlib's defaults end the process with exit() from inside
// whatever call met the fault (a GL blit, an event poll), and the exit handlers then
// tear the window down on a dead connection: the run never ends, or ends without its
// closing lines.

#include <string>

namespace yq::system {

// Why no window can open on the display the environment names; empty when one can
// (or when the window system is not X: Wayland, or a video driver chosen through
// SDL_VIDEODRIVER).
std::string CheckDisplay();

// True where the window system is X and the video driver is left to the program:
// DISPLAY is set, SDL_VIDEODRIVER and WAYLAND_DISPLAY are not. SDL is then asked for its
// X11 driver alone: left to choose, it passes over a display that refuses its
// connection (busy, or at its client limit) to a driver whose windows nobody sees.
bool ProgramChoosesX();
// "cannot open the display '<DISPLAY>'".
std::string CannotOpenDisplay();

// Called once, on the thread whose X request failed, with the error's text (e.g. the
// program's window destroyed by another client): the run then ends through its
// orderly close. Must not make X calls.
using DisplayErrorHook = void (*)(const std::string& text);

// Installs the X error handler and the handler of a lost connection, when the video
// driver in use is X11 (call after SDL's video has started). A lost connection is
// logged and ends the process at once with exit code 1, without the window's
// teardown (nothing can be sent to that display any more). Libraries that swap in a
// handler of their own for a while may put back one they took before this was
// installed: calling it again (before the window's teardown) puts these back; an
// error already logged is not logged again.
void InstallDisplayFaultHandlers(DisplayErrorHook onError);

// The X display of an SDL window (`SDL_Window*`), null when the window is not on X11.
void* XDisplayOfWindow(void* sdlWindow);
// Waits until the display has answered every request sent, so that their errors reach
// the handlers in place now (SDL's shutdown puts Xlib's default back before it closes
// the connection).
void SyncXDisplay(void* display);

} // namespace yq::system
