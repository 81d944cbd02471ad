/*
 * Moves SDL events to the application in two passes that share only the records between them. The
 * poll acts at once on display changes, lifecycle events, quit and window state, and queues copies
 * of link, input, window and drop events. The routing pass later replays those records in order,
 * and a record goes on to input and client unless an earlier branch consumes it. Room is tested
 * before an event is taken, because one taken from SDL's queue is no longer there for a later
 * turn.
 */
#include "Studio/App/PlatformRouting.h"

#include "Core/Misc/UrlRedaction.h"
#include "Core/Misc/WorldLinks.h"
#include "Core/Thread/Logging.h"
#include "Core/UI/Input.h"

namespace yq::studio {

namespace {

bool IsDisplayEvent(std::uint32_t type) { return type >= sdl::EVENT_DISPLAY_ORIENTATION && type <= 0x158; }
// Both ends count: 0x202 and 0x21A pass, 0x21B does not.
bool IsWindowEvent(std::uint32_t type) { return type >= 0x202 && type <= 0x21A; }

} // namespace

void PollPlatformEvents(BoundedQueue<PlatformEvent>& queue, PlatformPollHost& host, std::uint32_t linkType) {
    sdl::Event e;
    PlatformEvent record;
    // Without room the pump below still runs, so SDL keeps collecting system events, and the loop
    // then returns on its first pass.
    bool room = queue.HasRoom(kPollBudgetReserve);
    // The turn's first poll pumps SDL itself when it can; a second pump would find
    // the same events.
    if (!room || !sdl::NextPollPumps())
        sdl::PumpEvents();
    for (;;) {
        if (!room)
            return;
        if (!sdl::PollEvent(&e))
            return;
        const std::uint32_t type = e.type;
        // No continue here: the window's own handler still gets to see display events.
        if (IsDisplayEvent(type))
            host.OnDisplayChanged();
        // Relies on SDL numbering its background and foreground events consecutively; the range
        // also covers the two that lie between these ends.
        if (type >= sdl::EVENT_WILL_ENTER_BACKGROUND && type <= sdl::EVENT_DID_ENTER_FOREGROUND) {
            host.OnLifecycleEvent(e);
            room = queue.HasRoom(kPollBudgetReserve); // the handler queues the event itself
            continue;
        }
        if (type == sdl::EVENT_QUIT) {
            host.RequestExit("SDL quit event");
            continue;
        }
        // A close request does not end the event's handling; it can still update the minimized
        // state and be queued.
        if (host.WindowHandleEvent(e))
            host.RequestExit("app window requested close");
        if (type == sdl::EVENT_WINDOW_MINIMIZED)
            host.SetWindowMinimized(true);
        else if (type == sdl::EVENT_WINDOW_MAXIMIZED || type == sdl::EVENT_WINDOW_RESTORED)
            host.SetWindowMinimized(false);
        // With linkType 0 the first test fails, so an event of type 0 is not taken for a link.
        const bool link = linkType != 0 && type == linkType;
        if (!link && !Input::IsInputEventType(type) && !IsWindowEvent(type) && !IsDropEventType(type))
            continue;
        // Reused from event to event: a moved-from record holds no texts.
        const bool copied = record.Assign(e, link);
        // Must come after Assign, which reads the text, and before the rejection below, whose
        // continue would otherwise leak it.
        if (link)
            sdl::Free(e.user.data1); // the producer's copy, allocated with SDL's allocator
        if (!copied) {
            YQ_LOG_WARN("RenderPlatform: oversized event payload rejected");
            continue;
        }
        // Measured ahead of the call: beside std::move(record) in one argument list, it could be
        // evaluated on an emptied record.
        const std::uint64_t cost = record.Cost();
        if (!queue.TryPush(std::move(record), cost, kPollBudgetReserve, room))
            return;
    }
}

void RoutePlatformEvents(const std::vector<PlatformEvent>& records, PlatformRouteHost& host) {
    for (const PlatformEvent& record : records) {
        const sdl::Event e = record.ToEvent();
        const std::uint32_t type = e.type;
        // Nothing stays held while the window cannot see its releases.
        if (type == sdl::EVENT_WILL_ENTER_BACKGROUND || type == sdl::EVENT_WINDOW_FOCUS_LOST)
            host.ReleaseAllHeld();
        // Held input has been released by now, before the host hears of the background. A lost
        // focus takes no branch here and runs on to input and client.
        if (type == sdl::EVENT_WILL_ENTER_BACKGROUND) {
            host.OnAppBackground();
            continue;
        }
        if (type == sdl::EVENT_DID_ENTER_FOREGROUND) {
            host.OnAppForeground();
            continue;
        }
        if (type == sdl::EVENT_QUIT) {
            host.RequestExit("SDL_EVENT_QUIT event (window close / SIGINT / SIGTERM)");
            continue;
        }
        if (record.isUniversalLink && !record.text.empty()) {
            YQ_LOG_INFO("Universal link : '{}'", RedactURLQuery(record.text));
            host.DeliverWorldLink(record.text);
        }
        // World links and other URLs end here; remaining texts, such as file paths, reach the
        // client as ordinary drops.
        if (type == sdl::EVENT_DROP_FILE && !record.text.empty()) {
            std::string canonical;
            const OpenedText kind = ClassifyOpenedText(record.text, &canonical);
            if (kind == OpenedText::WorldLink) {
                YQ_LOG_INFO("World link delivered as an open-URL drop: '{}'", RedactURLQuery(canonical));
                host.DeliverWorldLink(canonical);
                continue;
            }
            if (kind == OpenedText::OtherUrl) {
                YQ_LOG_WARN("Ignoring a URL handed to the app that is not a world link: '{}'",
                            RedactURLQuery(record.text));
                continue;
            }
        }
        // The toggle key is swallowed, so neither input nor client sees that event.
        if (IsFullScreenToggleKey(e)) {
            host.ToggleFullScreen();
            continue;
        }
        host.ToInput(e);
        host.ToClient(e);
    }
}

} // namespace yq::studio
