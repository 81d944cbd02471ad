#include "Studio/App/PlatformRequests.h"

#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/SDLPlatform.h"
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

} // namespace

const PlatformState& GetPlatformState() { return State(); }

void PublishPlatformState(const SystemWindow* window) {
    PlatformState& s = State();
    sdl::Window* w = window != nullptr ? window->GetSDLWindow() : nullptr;
    if (w == nullptr) {
        s = PlatformState{};
        return;
    }
    const bool hadWindow = s.windowPresent;
    s.windowPresent = true;
    int width = 0, height = 0;
    if (!sdl::GetWindowSize(w, &width, &height) || width <= 0 || height <= 0) {
        width = window->GetWidth();
        height = window->GetHeight();
    }
    s.windowWidth = width;
    s.windowHeight = height;
    s.displayScale = window->GetDisplayScale();
    // The platform layer reports no safe area: the whole window is safe.
    s.safeArea = {0, 0, width, height};
    const sdl::DisplayID display = sdl::GetDisplayForWindow(w);
    sdl::Rect usable{};
    if (display != 0 && sdl::GetDisplayUsableBounds(display, &usable) && usable.w > 0 && usable.h > 0)
        s.usableArea = {usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
    else
        s.usableArea = {};
    s.currentMode = window->GetCurrentVideoMode();
    s.displayMode = window->GetDisplayMode();
    if (!hadWindow || display != s.modesDisplay) {
        s.videoModes = window->GetVideoModes();
        s.modesDisplay = display;
    }
}

bool ApplyPlatformRequest(const PlatformRequest& r, SystemWindow* window, render::Backend* backend) {
    switch (r.kind) {
    case PlatformRequestKind::ToggleFullScreen:
        return window != nullptr && window->ToggleFullScreen();
    case PlatformRequestKind::SetVideoMode:
        if (static_cast<std::uint32_t>(r.mode) > 2 || r.width < 0 || r.height < 0 || !std::isfinite(r.refreshRate) ||
            r.refreshRate < 0.0f)
            return false;
        return window != nullptr &&
               window->SetVideoMode(static_cast<std::uint8_t>(r.mode), PackSize(r.width, r.height), r.refreshRate);
    case PlatformRequestKind::SetVSyncMode: {
        if (static_cast<std::uint32_t>(r.mode) > 3 || backend == nullptr)
            return false;
        render::VSyncMode mode = static_cast<render::VSyncMode>(r.mode);
        bool ok = backend->SetSwapInterval(mode);
        if (!ok && mode == render::VSyncMode::Adaptive) {
            mode = render::VSyncMode::Enabled;
            ok = backend->SetSwapInterval(mode);
        }
        if (!ok)
            return false;
        ConfigMapBasic::GetGlobal()->SetInt(kVSyncModeSetting, static_cast<std::int32_t>(mode));
        return true;
    }
    }
    return false;
}

bool PlatformRequestQueue::Submit(const PlatformRequest& request) {
    if (running_ || Thread::GetCurrentThreadId() != ownerThread_ || queue_.size() >= kMaxQueued)
        return false;
    queue_.push_back(request);
    running_ = true;
    bool result = false;
    while (!queue_.empty()) {
        const PlatformRequest next = queue_.front();
        queue_.pop_front();
        result = apply_(user_, next);
    }
    publish_(user_);
    running_ = false;
    return result;
}

void SetPlatformRequestSink(PlatformRequestSink sink, void* user) { Sink() = {sink, user}; }

bool HasPlatformRequestSink() { return Sink().sink != nullptr; }

bool SubmitPlatformRequest(const PlatformRequest& request) {
    const SinkSlot& slot = Sink();
    return slot.sink != nullptr && slot.sink(slot.user, request);
}

} // namespace yq::studio
