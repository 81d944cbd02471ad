/*
 * Works out window and viewport sizes from options and metrics, and moves the renderer between
 * foreground and background. The size functions are plain calculations on their arguments. The
 * renderer functions share the state and generation counter behind RendererStateRef: 1 is running,
 * 2 suspended and 4 failed, and each change made here also steps the generation. EnterForeground
 * acts only on the 2 that EnterBackground leaves.
 */
#include "Studio/App/WindowLifecycle.h"

#include "Core/CommandLine.h"
#include "Core/Thread/Logging.h"
#include "Render/Backend/Common/Backend.h"
#include "Studio/App/BuildInfo.h"
#include "Studio/Render/VRDevice.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace yq::studio {

RequestedSize RequestedWindowSize(const CommandLine& cl) {
    RequestedSize size;
    if (const std::string* text = cl.GetOption("window-size")) {
        // 1280x720 splits into 1280 and 720, and 720 alone gives a square of 720. Text without a
        // leading number reads as 0, so x600 has width 0.
        const std::size_t x = text->find('x');
        if (x == std::string::npos) {
            size.width = size.height = std::atoi(text->c_str());
        } else {
            size.width = std::atoi(text->substr(0, x).c_str());
            size.height = std::atoi(text->c_str() + x + 1);
        }
    } else if (cl.HasOption("standalone-server-max")) {
        size.width = 800;
        size.height = 450;
    }
    return size;
}

std::string MainWindowTitle(bool clientSupport, bool serverSupport, bool standaloneServer, const CommandLine& cl) {
    if (standaloneServer)
        if (const std::string* name = cl.GetOption("name"))
            return *name;
    const char* base = (clientSupport && serverSupport) ? "Korvane Studio" : (serverSupport ? "Korvane Server" : "Halvorn");
    return fmt::format("{} {}.{}.{}", base, build::kVersionMajor, build::kVersionMinor, build::kVersionRevision);
}

RectI ComputeRenderSize(const ViewInputs& in) {
    if (in.thumbnailActive)
        return {0, 0, in.thumbnailWidth, in.thumbnailHeight};
    // An empty or inverted panel falls through to the whole window. The casts drop the fraction: a
    // panel 101 wide at scale 0.5 gives 50.
    if (in.useClientViewport && in.left < in.right && in.top < in.bottom)
        return {0, 0, std::int32_t((in.right - in.left) * in.scaleX), std::int32_t((in.bottom - in.top) * in.scaleY)};
    return {0, 0, std::int32_t(float(in.windowWidth) * in.scaleX), std::int32_t(float(in.windowHeight) * in.scaleY)};
}

RectI ComputeViewportRect(const ViewInputs& in) {
    RectI r{0, 0, in.windowWidth, in.windowHeight};
    if (in.useClientViewport && in.left < in.right && in.top < in.bottom) {
        r.x = std::int32_t(in.left);
        // Panel coordinates run down from the top while the result counts up from the bottom:
        // window height 720 and bottom 700 give y 20.
        r.y = std::int32_t(float(in.windowHeight) - in.bottom);
        r.width = std::int32_t(in.right - in.left);
        r.height = std::int32_t(in.bottom - in.top);
    }
    if (in.pixelDensity != 1.0f) {
        // std::lround rounds halves away from zero.
        const double d = in.pixelDensity;
        // Scales the already truncated integers: x 15 at density 1.5 is 22.5 and becomes 23.
        r.x = std::int32_t(std::lround(r.x * d));
        r.y = std::int32_t(std::lround(r.y * d));
        r.width = std::int32_t(std::lround(r.width * d));
        r.height = std::int32_t(std::lround(r.height * d));
    }
    return r;
}

namespace {
std::int32_t ScaledPixels(std::int32_t size, float scale) {
    const double pixels = std::round(double(size) * double(scale));
    // NaN fails this test too.
    if (!(pixels > 0.0))
        return 0;
    constexpr double kLargest = double(std::numeric_limits<std::int32_t>::max());
    // Limited before the cast, since converting a double outside the target's range is undefined
    // behaviour.
    return pixels >= kLargest ? std::numeric_limits<std::int32_t>::max() : std::int32_t(pixels);
}
} // namespace

RectI ComputeUIPassViewport(std::int32_t windowWidth, std::int32_t windowHeight, float pixelScale) {
    return RectI{0, 0, ScaledPixels(windowWidth, pixelScale), ScaledPixels(windowHeight, pixelScale)};
}

void FailRenderer(RendererStateRef r) {
    const std::uint32_t s = r.state.load();
    if (s >= 3 && s <= 6)
        return;
    r.state = 4;
    ++r.generation;
}

void EnterBackground(RendererStateRef r, render::Backend* backend, const VR* device) {
    if (r.state.load() != 1)
        return;
    // The caller has replayed a waiting frame and settled the readbacks.
    r.state = 2;
    ++r.generation;
    if (device && device->KeepsSurfaceInBackground())
        return;
    // A refusal takes the state from 1 through 2 to 4, with two generation steps. Without a back
    // end it stays 2.
    if (backend && !backend->SuspendSurface())
        FailRenderer(r);
}

bool EnterForeground(RendererStateRef r, render::Backend* backend, const ForegroundInputs& in) {
    if (r.state.load() != 2)
        return true;
    bool restored = false;
    // A device that declines the window falls through to the back end. Without native handles
    // neither is tried and the state ends at 4.
    if (in.haveNativeHandles && in.device && in.device->AttachNativeWindow(in.nativeWindow)) {
        restored = true;
    } else if (in.haveNativeHandles && backend) {
        if (in.destroyContextTest && !backend->DestroyContextForTest())
            YQ_LOG_WARN("Native context destruction self-check unavailable on this owner");
        restored = backend->RestoreSurface(in.nativeWindow, in.nativeInstance);
    }
    if (in.failRestore)
        restored = false;
    // Read again because the state may have changed during the restore; a failure set meanwhile
    // must not be overwritten with 1.
    if (r.state.load() == 2) {
        r.state = restored ? 1u : 4u;
        ++r.generation;
    }
    return restored;
}

} // namespace yq::studio
