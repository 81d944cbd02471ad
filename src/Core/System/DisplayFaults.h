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

// Called once, on the thread whose X request failed, with the error's text (e.g. the
// program's window destroyed by another client): the run then ends through its
// orderly close. Must not make X calls.
using DisplayErrorHook = void (*)(const std::string& text);

// Installs the X error handler and the handler of a lost connection, when the video
// driver in use is X11 (call after SDL's video has started). A lost connection is
// logged and ends the process at once with exit code 1, without the window's
// teardown (nothing can be sent to that display any more).
void InstallDisplayFaultHandlers(DisplayErrorHook onError);

} // namespace yq::system
