/*
 * Publishes a snapshot of the window's metrics and carries out requests to change the window or
 * the sync mode. ComputePlatformState builds the snapshot from a metrics source, and readers get
 * the published one by reference. SubmitPlatformRequest hands a request to the installed sink;
 * PlatformRequestPath queues requests and drains them through its callback; ApplyPlatformRequest
 * checks one request and performs it. The snapshot, the sink and the cached display id are
 * function-local statics without a lock, so writes must be kept apart from reads.
 */
#include "Studio/App/PlatformRequests.h"

#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/SDLPlatform.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/Thread.h"
#include "Render/Backend/Common/Backend.h"

#include <cmath>

namespace yq::studio {

namespace {

PlatformState& State() {
    static PlatformState state;
    return state;
}

struct SinkSlot {
    PlatformRequestSink sink = nullptr;
    void* user = nullptr;
};
SinkSlot& Sink() {
    static SinkSlot slot;
    return slot;
}

// The saved width doubles as the toggle's state. From 1600x900 the first call saves that size and
// asks for 1080x2460; the second asks for 1600x900 and sets the saved size back to 0.
bool TogglePhoneResolution(SystemWindow& window, PlatformCounters& counters) {
    sdl::Window* w = window.GetSDLWindow();
    if (w == nullptr)
        return false;
    int width = 0, height = 0;
    if (!sdl::GetWindowSize(w, &width, &height))
        return false;
    const bool restoring = counters.phoneToggleSavedSize.width != 0;
    const int targetW = restoring ? counters.phoneToggleSavedSize.width : kPhoneWidth;
    const int targetH = restoring ? counters.phoneToggleSavedSize.height : kPhoneHeight;
    // A maximised or full-screen window would ignore the size.
    if (!restoring && !sdl::RestoreWindow(w))
        return false;
    if (!sdl::SetWindowSize(w, targetW, targetH))
        return false;
    // Changed only once the resize has been accepted, so a failed call leaves the toggle where it
    // was and can be repeated.
    counters.phoneToggleSavedSize.width = restoring ? 0 : width;
    counters.phoneToggleSavedSize.height = restoring ? 0 : height;
    // The size is read again only for the log; a difference from the requested size does not
    // change the result.
    int nowW = 0, nowH = 0;
    if (sdl::GetWindowSize(w, &nowW, &nowH))
        YQ_LOG_INFO("Phone-resolution toggle: window is now {}x{} (requested {}x{})", nowW, nowH, targetW, targetH);
    return true;
}

} // namespace

// ---- window metrics ---------------------------------------------------------------

bool SystemWindowMetrics::HasWindow() const { return window_ != nullptr && window_->GetSDLWindow() != nullptr; }

void SystemWindowMetrics::GetSize(std::int32_t& width, std::int32_t& height) const {
    int w = 0, h = 0;
    // A failed call or an empty size falls back to the size the window object itself holds.
    if (!sdl::GetWindowSize(window_->GetSDLWindow(), &w, &h) || w <= 0 || h <= 0) {
        w = window_->GetWidth();
        h = window_->GetHeight();
    }
    width = w;
    height = h;
}

float SystemWindowMetrics::GetDpiScale() const { return window_->GetDisplayScale(); }

std::uint32_t SystemWindowMetrics::GetDisplayId() const { return sdl::GetDisplayForWindow(window_->GetSDLWindow()); }

// The platform layer reports no safe area.
PlatformArea SystemWindowMetrics::GetSafeArea() const { return {}; }

PlatformArea SystemWindowMetrics::GetUsableBounds() const {
    const sdl::DisplayID display = GetDisplayId();
    // The reading counts only while the window is still on the display it was taken from; after a
    // move to another display the bounds are read afresh.
    if (ahead_ && ahead_->display != 0 && ahead_->display == display)
        return ahead_->area;
    return ReadUsableBoundsOf(display);
}

UsableBoundsReading SystemWindowMetrics::ReadUsableBounds() const {
    // Needed before GetDisplayId, which uses the window pointer unchecked.
    if (!HasWindow())
        return {};
    const sdl::DisplayID display = GetDisplayId();
    return {display, ReadUsableBoundsOf(display)};
}

PlatformArea SystemWindowMetrics::ReadUsableBoundsOf(std::uint32_t display) const {
    sdl::Rect usable{};
    if (display == 0 || !sdl::GetDisplayUsableBounds(display, &usable))
        return {};
    // SDL gives an origin and a size, the area holds two corners: x 0, y 40, w 1920, h 1040
    // becomes {0, 40, 1920, 1080}.
    return {usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
}

VideoMode SystemWindowMetrics::GetCurrentMode() const { return window_->GetCurrentVideoMode(); }

std::uint8_t SystemWindowMetrics::GetWindowMode() const { return window_->GetDisplayMode(); }

std::vector<VideoMode> SystemWindowMetrics::GetVideoModes() const { return window_->GetVideoModes(); }

PlatformState ComputePlatformState(const WindowMetricsSource& source, const PlatformState& previous,
                                   std::uint32_t& cachedDisplayId) {
    PlatformState s;
    // Returns the defaults with windowPresent false and leaves the cached id alone. When that
    // result is the next call's `previous`, the mode list is read again even on the same display.
    if (!source.HasWindow())
        return s;
    s.windowPresent = true;
    source.GetSize(s.windowWidth, s.windowHeight);
    s.pixelScale = 1.0f;
    s.displayScale = source.GetDpiScale();
    s.currentMode = source.GetCurrentMode();
    s.displayMode = source.GetWindowMode();
    const std::uint32_t display = source.GetDisplayId();
    // Display 0 means unknown, so it never counts as unchanged, even when both ids are 0.
    if (previous.windowPresent && display == cachedDisplayId && cachedDisplayId != 0)
        s.videoModes = previous.videoModes;
    else
        s.videoModes = source.GetVideoModes();
    cachedDisplayId = display;
    const PlatformArea safe = source.GetSafeArea();
    // Without a safe area the whole window stands in for it, while a missing usable area stays all
    // zero, which HasSize reports as false.
    s.safeArea = safe.HasSize() ? safe : PlatformArea{0, 0, s.windowWidth, s.windowHeight};
    const PlatformArea usable = source.GetUsableBounds();
    s.usableArea = usable.HasSize() ? usable : PlatformArea{};
    return s;
}

const PlatformState& GetPlatformState() { return State(); }

void PublishPlatformState(PlatformState state) { State() = std::move(state); }

void PublishPlatformState(const SystemWindow* window) {
    static std::uint32_t cachedDisplay = 0;
    // The new metrics are complete before the other overload assigns them, so State() can serve as
    // the previous ones while they are built.
    PublishPlatformState(ComputePlatformState(SystemWindowMetrics(window), State(), cachedDisplay));
}

// ---- the drawable surface -----------------------------------------------------------

bool SetSurfaceSize(SurfaceRef s, std::int32_t width, std::int32_t height, float pixelScale) {
    // Loaded once, so both range comparisons below judge the same value.
    const std::uint32_t state = s.rendererState.load();
    if ((state >= 3 && state <= 6) || width < 0 || height < 0 || !std::isfinite(pixelScale) || pixelScale <= 0.0f)
        return false;
    // An unchanged surface is a success that leaves the generation alone.
    if (s.drawableWidth == width && s.drawableHeight == height && s.contentScale == pixelScale)
        return true;
    s.drawableWidth = width;
    s.drawableHeight = height;
    s.contentScale = pixelScale;
    // Moves after the three values it counts have been stored.
    ++s.generation;
    return true;
}

// ---- requests ---------------------------------------------------------------------

bool ApplyVSyncMode(std::uint32_t requested, const std::function<bool(render::VSyncMode)>& setSwapInterval) {
    if (requested > 3)
        return false;
    render::VSyncMode mode = static_cast<render::VSyncMode>(requested);
    bool ok = setSwapInterval(mode);
    // Only Adaptive gets a second try. `mode` changes with it, so a request for 3 that ends in
    // Enabled is saved as Enabled.
    if (!ok && mode == render::VSyncMode::Adaptive) {
        mode = render::VSyncMode::Enabled;
        ok = setSwapInterval(mode);
    }
    if (!ok)
        return false;
    // The map takes its own lock; no other lock is held here.
    ConfigMapBasic::GetGlobal()->SetInt(kVSyncModeSetting, static_cast<std::int32_t>(mode));
    return true;
}

bool ApplyPlatformRequest(const PlatformRequest& r, SystemWindow* window, render::Backend* backend,
                          PlatformCounters* counters) {
    switch (r.kind) {
    case PlatformRequestKind::ToggleFullScreen:
        return window != nullptr && window->ToggleFullScreen();
    case PlatformRequestKind::SetVideoMode: {
        const float refresh = r.RefreshRate();
        // The finite test is needed beside the sign test because NaN is not less than 0. A width
        // word of 0xFFFFFFFF reads as -1 and is refused.
        if (r.a > 2 || r.Width() < 0 || r.Height() < 0 || !std::isfinite(refresh) || refresh < 0.0f)
            return false;
        return window != nullptr &&
               window->SetVideoMode(static_cast<std::uint8_t>(r.a), PackSize(r.Width(), r.Height()), refresh);
    }
    case PlatformRequestKind::SetVSyncMode:
        if (backend == nullptr)
            return false;
        return ApplyVSyncMode(r.a, [backend](render::VSyncMode m) { return backend->SetSwapInterval(m); });
    case PlatformRequestKind::ResizeWindow:
        // Zero is refused here, although SetVideoMode lets a zero size through to the window.
        if (r.Width() <= 0 || r.Height() <= 0 || window == nullptr || window->GetSDLWindow() == nullptr)
            return false;
        return sdl::SetWindowSize(window->GetSDLWindow(), r.Width(), r.Height());
    case PlatformRequestKind::TogglePhoneResolution:
        if (window == nullptr || counters == nullptr)
            return false;
        return TogglePhoneResolution(*window, *counters);
    }
    // Reached by a kind value outside the enumeration.
    return false;
}

// ---- the submission path -------------------------------------------------------------

bool PlatformRequestPath::Submit(const PlatformRequest& request, std::uint32_t rendererState) {
    // The thread test comes first: draining_ is a plain bool, and a foreign thread returns before
    // reading it. An owner id of 0 means none has been set, and every request is refused.
    if (Thread::GetCurrentThreadId() != ownerThread_ || ownerThread_ == 0 || draining_ || rendererState != 1)
        return false;
    if (!queue_.TryPush(request, 0))
        return false;
    // Set before the first request runs, so a Submit made from inside apply_ or refresh_ returns
    // false instead of starting a nested drain.
    draining_ = true;
    bool result = true;
    PlatformRequest next;
    // apply_ stands before `result` so that later requests still run after a failure: true, false,
    // true carries out all three and returns false.
    while (queue_.TryPop(next))
        result = apply_(next) && result;
    // Runs once per drain, after the last request, also when some of them failed.
    if (refresh_)
        refresh_();
    draining_ = false;
    return result;
}

// ---- the process-wide way in -------------------------------------------------------------

void SetPlatformRequestSink(PlatformRequestSink sink, void* user) { Sink() = {sink, user}; }

bool HasPlatformRequestSink() { return Sink().sink != nullptr; }

// Without a sink the null test ends the expression and the request is refused, not kept for later.
bool SubmitPlatformRequest(const PlatformRequest& request) {
    const SinkSlot& slot = Sink();
    return slot.sink != nullptr && slot.sink(slot.user, request);
}

bool RequestPlatform(PlatformRequest request) { return SubmitPlatformRequest(request); }

// The values are packed unchecked; the range tests are in ApplyPlatformRequest. A width of -1
// travels as 0xFFFFFFFF and reads back as -1 there.
bool RequestVideoMode(std::uint32_t mode, std::int32_t width, std::int32_t height, float refreshRate) {
    return SubmitPlatformRequest(PlatformRequest::SetVideoMode(mode, width, height, refreshRate));
}

bool RequestVSyncMode(std::uint32_t mode) { return SubmitPlatformRequest(PlatformRequest::SetVSyncMode(mode)); }

} // namespace yq::studio
