#pragma once
// Platform events from SDL's queue to their receivers, in two steps:
//
//   PollPlatformEvents   on the window's owner thread at the start of a frame turn:
//                        SDL's queue into the bounded event queue, as many as fit
//   RoutePlatformEvents  at the start of the update phase: each record to where it
//                        belongs (exit, lifecycle, world links, full-screen keys,
//                        input and client)
//
// Both work through a host interface (the application, or a stand-in in tests and
// benchmarks), so that their decisions can be checked event by event.

#include "Studio/App/PlatformQueue.h"

#include <cstdint>
#include <string>
#include <vector>

namespace yq::studio {

class PlatformPollHost {
public:
    virtual ~PlatformPollHost() = default;
    // A display came, went or changed: the video-mode list must be read again.
    virtual void OnDisplayChanged() = 0;
    // Background and foreground notifications are acted on at once (they queue
    // themselves).
    virtual void OnLifecycleEvent(const sdl::Event& e) = 0;
    virtual void RequestExit(const char* reason) = 0;
    // The main window's look at the event; true when it asks the program to close.
    virtual bool WindowHandleEvent(const sdl::Event& e) = 0;
    virtual void SetWindowMinimized(bool minimized) = 0;
};

// Polling stops while less than this much of the queue's budget is left.
inline constexpr std::uint64_t kPollBudgetReserve = 131072;

// Drains SDL's queue into `queue` until it is empty or the queue has no room; what
// does not fit stays in SDL's queue. Oversized texts are dropped with a warning.
// `linkType` is the universal-link event type (0: none); their texts are freed.
void PollPlatformEvents(BoundedQueue<PlatformEvent>& queue, PlatformPollHost& host, std::uint32_t linkType);

class PlatformRouteHost {
public:
    virtual ~PlatformRouteHost() = default;
    virtual void ReleaseAllHeld() = 0;
    virtual void OnAppBackground() = 0;
    virtual void OnAppForeground() = 0;
    virtual void RequestExit(const char* reason) = 0;
    virtual void DeliverWorldLink(const std::string& link) = 0;
    virtual void ToggleFullScreen() = 0;
    // Events nobody consumed: to the input state, then to the client.
    virtual void ToInput(const sdl::Event& e) = 0;
    virtual void ToClient(const sdl::Event& e) = 0;
};

// Routes the records in order. The caller has opened the input's frame.
void RoutePlatformEvents(const std::vector<PlatformEvent>& records, PlatformRouteHost& host);

} // namespace yq::studio
