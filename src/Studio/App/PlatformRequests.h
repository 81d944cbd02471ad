#pragma once
// The window metrics and platform requests.
//
// The application publishes what scripts, rendering and the UI may know of the
// window and its display (the window metrics, refreshed once per frame and after
// every request it carries out); readers copy them without touching the window.
// Changes to the window and the presentation sync mode are requests: small fixed
// records that any thread may submit and that the application carries out on the
// thread that owns the window (ApplyPlatformRequest), answering whether they took.
//
// Index: metrics (PlatformState, WindowMetricsSource, ComputePlatformState) -
// surface size (SurfaceRef) - requests (PlatformRequest, ApplyPlatformRequest) -
// the submission path (PlatformRequestPath) - the process-wide way in
// (SetPlatformRequestSink, SubmitPlatformRequest, RequestPlatform).
//
// Threads: the metrics are written by the window's owner thread between script runs
// and read without a lock (the application keeps the two apart). Requests are
// carried out only on the owner thread; from any other thread they are refused.

#include "Core/System/SystemWindow.h"
#include "Studio/App/PlatformQueue.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <functional>
#include <vector>

namespace yq::render {
class Backend;
enum class VSyncMode : std::int32_t;
}

namespace yq::studio {

// ---- window metrics ------------------------------------------------------------

struct PlatformArea {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool HasSize() const { return x1 > x0 && y1 > y0; }
    bool operator==(const PlatformArea&) const = default;
};

struct PlatformState {
    bool windowPresent = false; // the metrics are valid
    std::int32_t windowWidth = 1600;
    std::int32_t windowHeight = 900;
    float pixelScale = 1.0f;
    float displayScale = 1.0f; // DPI / 96, else the display's content scale
    PlatformArea safeArea;     // window pixels
    PlatformArea usableArea;   // desktop pixels
    VideoMode currentMode;     // the current display description
    std::uint8_t displayMode = 0; // DisplayMode of the window
    std::vector<VideoMode> videoModes;
};

// What the metrics are read from (the main window, or a stand-in in tests).
class WindowMetricsSource {
public:
    virtual ~WindowMetricsSource() = default;
    virtual bool HasWindow() const = 0;
    virtual void GetSize(std::int32_t& width, std::int32_t& height) const = 0;
    virtual float GetDpiScale() const = 0;
    virtual std::uint32_t GetDisplayId() const = 0;
    virtual PlatformArea GetSafeArea() const = 0;
    virtual PlatformArea GetUsableBounds() const = 0;
    virtual VideoMode GetCurrentMode() const = 0;
    virtual std::uint8_t GetWindowMode() const = 0;
    virtual std::vector<VideoMode> GetVideoModes() const = 0;
};

// A display's usable bounds read ahead of the frame start that publishes them: on
// X11 the read is a round trip to the display server, which the frame thread makes
// while it waits for the update worker rather than between the worker's frames.
struct UsableBoundsReading {
    std::uint32_t display = 0; // 0: no reading
    PlatformArea area;
};

// The main window as a metrics source (null: no window). With a reading ahead, the
// usable bounds of the reading's display are the reading's.
class SystemWindowMetrics final : public WindowMetricsSource {
public:
    explicit SystemWindowMetrics(const SystemWindow* window, const UsableBoundsReading* ahead = nullptr)
        : window_(window), ahead_(ahead) {}
    // The window's display and its usable bounds as they are now (display 0 without
    // a window).
    UsableBoundsReading ReadUsableBounds() const;
    bool HasWindow() const override;
    void GetSize(std::int32_t& width, std::int32_t& height) const override;
    float GetDpiScale() const override;
    std::uint32_t GetDisplayId() const override;
    PlatformArea GetSafeArea() const override;
    PlatformArea GetUsableBounds() const override;
    VideoMode GetCurrentMode() const override;
    std::uint8_t GetWindowMode() const override;
    std::vector<VideoMode> GetVideoModes() const override;

private:
    PlatformArea ReadUsableBoundsOf(std::uint32_t display) const;

    const SystemWindow* window_;
    const UsableBoundsReading* ahead_;
};

// Fresh metrics from `source`. The video-mode list of `previous` is kept when the
// window is still on display `cachedDisplayId` and `previous` was valid; otherwise
// it is read again. `cachedDisplayId` becomes the window's display (0 forces the
// next read).
PlatformState ComputePlatformState(const WindowMetricsSource& source, const PlatformState& previous,
                                   std::uint32_t& cachedDisplayId);

// The process-wide published metrics.
const PlatformState& GetPlatformState();
void PublishPlatformState(PlatformState state);
// Reads the window (null: the defaults) and publishes, with a cache of its own.
void PublishPlatformState(const SystemWindow* window);

// ---- the drawable surface --------------------------------------------------------

// The application's surface values, as it holds them.
struct SurfaceRef {
    const std::atomic<std::uint32_t>& rendererState;
    std::atomic<std::uint64_t>& generation;
    std::int32_t& drawableWidth;
    std::int32_t& drawableHeight;
    float& contentScale;
};

// Stores a new size and pixel scale, counting a generation when anything changed.
// Refused (false) while the renderer is failed or shut down (states 3 to 6), for a
// negative size, and for a scale that is not a positive finite number.
bool SetSurfaceSize(SurfaceRef surface, std::int32_t width, std::int32_t height, float pixelScale);

// ---- requests ---------------------------------------------------------------------

enum class PlatformRequestKind : std::uint32_t {
    ToggleFullScreen = 0,
    SetVideoMode = 1,
    SetVSyncMode = 2,
    ResizeWindow = 3,
    TogglePhoneResolution = 4,
};

// A kind and four 32-bit argument words:
//   SetVideoMode   a mode (0..2), b width, c height (i32, >= 0), d refresh (float, finite, >= 0)
//   SetVSyncMode   a mode (0 Default, 1 Enabled, 2 Disabled, 3 Adaptive)
//   ResizeWindow   b width, c height (i32, > 0)
struct PlatformRequest {
    PlatformRequestKind kind = PlatformRequestKind::ToggleFullScreen;
    std::uint32_t a = 0, b = 0, c = 0, d = 0;

    static PlatformRequest Of(PlatformRequestKind kind) { return PlatformRequest{kind, 0, 0, 0, 0}; }
    static PlatformRequest SetVideoMode(std::uint32_t mode, std::int32_t width, std::int32_t height,
                                        float refreshRate) {
        return {PlatformRequestKind::SetVideoMode, mode, std::uint32_t(width), std::uint32_t(height),
                std::bit_cast<std::uint32_t>(refreshRate)};
    }
    static PlatformRequest SetVSyncMode(std::uint32_t mode) {
        return {PlatformRequestKind::SetVSyncMode, mode, 0, 0, 0};
    }
    static PlatformRequest ResizeWindow(std::int32_t width, std::int32_t height) {
        return {PlatformRequestKind::ResizeWindow, 0, std::uint32_t(width), std::uint32_t(height), 0};
    }
    std::int32_t Width() const { return std::int32_t(b); }
    std::int32_t Height() const { return std::int32_t(c); }
    float RefreshRate() const { return std::bit_cast<float>(d); }
};

// The setting that keeps the chosen presentation sync mode.
inline constexpr const char* kVSyncModeSetting = "Renderer/VSyncMode";
inline constexpr std::int32_t kPhoneWidth = 1080;
inline constexpr std::int32_t kPhoneHeight = 2460;

// The platform counters of the application: the phone-size toggle and the services
// of the platform self-tests.
struct PlatformCounters {
    // The window size before the phone-resolution toggle; width 0 while the phone size
    // is not active.
    struct {
        std::int32_t width = 0;
        std::int32_t height = 0;
    } phoneToggleSavedSize;
    std::uint64_t renderReportServices = 0;
    std::uint64_t lifecycleServices = 0;
    std::uint64_t lifecycleSavedGeneration = 0;
    bool lifecycleSuspended = false;
};

// The sync-mode step: a mode above 3 is refused; Adaptive falls back to Enabled; the
// mode that took is saved under kVSyncModeSetting.
bool ApplyVSyncMode(std::uint32_t mode, const std::function<bool(render::VSyncMode)>& setSwapInterval);

// Carries one request out on the window and back end it is given (either may be
// null: the requests that need it are refused). Out-of-range arguments and unknown
// kinds are refused with no side effect. The sync mode falls back from Adaptive to
// Enabled; the mode that took is saved under kVSyncModeSetting, a refused one never.
// The phone toggle needs `counters`.
bool ApplyPlatformRequest(const PlatformRequest& request, SystemWindow* window, render::Backend* backend,
                          PlatformCounters* counters = nullptr);

// ---- the submission path ---------------------------------------------------------

// The application's side of requests: a queue of at most kMaxQueued, drained on the
// owner thread while the renderer is up. A request submitted while a drain runs (from
// inside a request) or from another thread is refused; so is one while the renderer
// is not up.
class PlatformRequestPath {
public:
    static constexpr std::size_t kMaxQueued = 64;
    using Apply = std::function<bool(const PlatformRequest&)>;
    using Refresh = std::function<void()>;

    PlatformRequestPath(Apply apply, Refresh refresh) : apply_(std::move(apply)), refresh_(std::move(refresh)) {}

    void SetOwnerThread(std::uint32_t threadId) { ownerThread_ = threadId; }
    // True only when every request of the drain took.
    bool Submit(const PlatformRequest& request, std::uint32_t rendererState);
    void Close() { queue_.Close(); }
    BoundedQueue<PlatformRequest>& Queue() { return queue_; }

private:
    Apply apply_;
    Refresh refresh_;
    std::uint32_t ownerThread_ = 0;
    bool draining_ = false;
    BoundedQueue<PlatformRequest> queue_{kMaxQueued, BoundedQueue<PlatformRequest>::kUnlimited};
};

// ---- the process-wide way in -------------------------------------------------------

// The application object that takes requests (null: none, every request is refused).
// The application installs itself while its platform is up.
using PlatformRequestSink = bool (*)(void* user, const PlatformRequest& request);
void SetPlatformRequestSink(PlatformRequestSink sink, void* user);
bool HasPlatformRequestSink();
// False when no application object takes requests, or it refused or failed it.
bool SubmitPlatformRequest(const PlatformRequest& request);
// The generic entry of other subsystems (the same path).
bool RequestPlatform(PlatformRequest request);
bool RequestVideoMode(std::uint32_t mode, std::int32_t width, std::int32_t height, float refreshRate);
bool RequestVSyncMode(std::uint32_t mode);

} // namespace yq::studio
