#pragma once
// Window start-up values and the renderer's moves between foreground and
// background, as plain functions over the values the Studio holds (so tests can
// check them without a running program).
//
//   RequestedWindowSize   "window-size" WxH (or W for a square), else 800x450 with
//                         "standalone-server-max", else none
//   MainWindowTitle       by the build switches, with the version suffix
//   ComputeRenderSize     pixels the frame is rendered at
//   ComputeViewportRect   where the frame lands in the window (y from the bottom)
//   ComputeUIPassViewport the window's pixels the UI pass draws over
//   EnterBackground / EnterForeground   rendererState 1 -> 2 -> 1 (or 4)

#include <atomic>
#include <cstdint>
#include <string>

namespace yq {
class CommandLine;
}
namespace yq::render {
class Backend;
}

namespace yq::studio {

class VR;

struct RectI {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const RectI&) const = default;
};

// Both at least 1: the window gets exactly this size (the window itself decides that
// from the size it is given).
struct RequestedSize {
    std::int32_t width = 0, height = 0;
};

RequestedSize RequestedWindowSize(const CommandLine& commandLine);

// "Korvane Studio 76.0.1614", "Korvane Server ..." or "Halvorn ..."; a standalone
// server started with "name" takes that text.
std::string MainWindowTitle(bool clientSupport, bool serverSupport, bool standaloneServer,
                            const CommandLine& commandLine);

struct ViewInputs {
    std::int32_t windowWidth = 0, windowHeight = 0;
    float scaleX = 1.0f, scaleY = 1.0f; // viewport scale
    float pixelDensity = 1.0f;
    bool thumbnailActive = false;
    std::int32_t thumbnailWidth = 0, thumbnailHeight = 0;
    // The client UI's view panel (left, top, right, bottom in window units), used when
    // a client exists and its viewport is active and not empty.
    bool useClientViewport = false;
    float left = 0, top = 0, right = 0, bottom = 0;
};

RectI ComputeRenderSize(const ViewInputs& in);
RectI ComputeViewportRect(const ViewInputs& in);
// The window's pixels the UI pass covers, from the window metrics: (0, 0, width x
// pixel scale, height x pixel scale), each rounded to the nearest integer (halves
// away from zero). Sizes that are negative or not finite count as 0 and sizes past
// the signed 32-bit range as its largest, so odd metrics never wrap the viewport.
RectI ComputeUIPassViewport(std::int32_t windowWidth, std::int32_t windowHeight, float pixelScale);

// rendererState and its generation counter, as the Studio holds them.
struct RendererStateRef {
    std::atomic<std::uint32_t>& state;
    std::atomic<std::uint64_t>& generation;
};

// Sets the state (with a generation step) unless it is already one of the failure
// and shutdown states 3 to 6.
void FailRenderer(RendererStateRef r);

// Will-enter-background while the renderer is up: state 1 becomes 2 and the native
// surface is given up (a refusal fails the renderer), unless the client's VR device
// keeps it running in the background.
void EnterBackground(RendererStateRef r, render::Backend* backend, const VR* device = nullptr);

struct ForegroundInputs {
    bool haveNativeHandles = false;
    void* nativeWindow = nullptr;
    void* nativeInstance = nullptr;
    bool destroyContextTest = false; // "render-platform-destroy-context-test"
    bool failRestore = false;        // "render-platform-fail-restore"
    // The client's VR device: offered the native window first; when it restores the
    // surface itself the back end's restore does not run.
    VR* device = nullptr;
};

// Did-enter-foreground while suspended: state 2 becomes 1 when the surface comes
// back, else 4. Returns whether it came back; a false return while the state was 2
// asks the caller to end the program.
bool EnterForeground(RendererStateRef r, render::Backend* backend, const ForegroundInputs& in);

} // namespace yq::studio
