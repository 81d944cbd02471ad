#pragma once
// The published platform state and platform requests.
//
// The application publishes what scripts may know of the window and its display
// (PublishPlatformState, once per frame and after every request it carries out);
// readers copy it without touching the window. Changes to the window and the
// presentation sync mode are requests: a script submits one, and the application
// carries it out on the thread that owns the window (ApplyPlatformRequest) and answers
// whether it succeeded.
//
// Threads: the state is written by the window's owner thread between script runs and
// read by scripts without a lock (the application keeps the two apart). Requests are
// carried out only on the owner thread; from any other thread they are refused.

#include "Core/System/SystemWindow.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace yq::render {
class Backend;
}

namespace yq::studio {

struct PlatformArea {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct PlatformState {
    bool windowPresent = false;
    std::int32_t windowWidth = 1600;
    std::int32_t windowHeight = 900;
    float displayScale = 1.0f;
    PlatformArea safeArea;   // window pixels
    PlatformArea usableArea; // desktop pixels
    VideoMode currentMode;
    std::uint8_t displayMode = 0; // DisplayMode
    std::vector<VideoMode> videoModes;
    // The display the mode list was read for (the list is re-read when it changes).
    std::uint32_t modesDisplay = 0;
};

// The process-wide published state.
const PlatformState& GetPlatformState();
// Refreshes the published state from the window (null: no window, the defaults).
void PublishPlatformState(const SystemWindow* window);

enum class PlatformRequestKind : std::uint8_t { ToggleFullScreen = 0, SetVideoMode = 1, SetVSyncMode = 2 };

struct PlatformRequest {
    PlatformRequestKind kind = PlatformRequestKind::ToggleFullScreen;
    std::int32_t mode = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    float refreshRate = 0.0f;
};

// The setting that keeps the chosen presentation sync mode.
inline constexpr const char* kVSyncModeSetting = "Renderer/VSyncMode";

// Carries one request out: toggling and video modes on the window (false without
// one), the sync mode on the back end (Adaptive falls back to Enabled; the mode that
// took is saved under kVSyncModeSetting). Refuses a video mode above 2, a negative
// size, a refresh rate that is negative or not finite, and a sync mode above 3.
bool ApplyPlatformRequest(const PlatformRequest& request, SystemWindow* window, render::Backend* backend);

// The application's side of requests: at most kMaxQueued waiting, carried out in order
// on the owner thread; the state is republished when the queue is empty.
class PlatformRequestQueue {
public:
    static constexpr std::size_t kMaxQueued = 64;
    using Apply = bool (*)(void* user, const PlatformRequest& request);
    using Publish = void (*)(void* user);

    PlatformRequestQueue(Apply apply, Publish publish, void* user) : apply_(apply), publish_(publish), user_(user) {}

    void SetOwnerThread(std::uint32_t threadId) { ownerThread_ = threadId; }
    // The result of the last request carried out; false from another thread, while a
    // request is being carried out, or with a full queue.
    bool Submit(const PlatformRequest& request);

private:
    Apply apply_;
    Publish publish_;
    void* user_;
    std::uint32_t ownerThread_ = 0;
    bool running_ = false;
    std::deque<PlatformRequest> queue_;
};

// The application object that takes scripts' requests (null: none, every request is
// refused). The application installs itself while its platform is up.
using PlatformRequestSink = bool (*)(void* user, const PlatformRequest& request);
void SetPlatformRequestSink(PlatformRequestSink sink, void* user);
bool HasPlatformRequestSink();
// False when no application object takes requests.
bool SubmitPlatformRequest(const PlatformRequest& request);

} // namespace yq::studio
