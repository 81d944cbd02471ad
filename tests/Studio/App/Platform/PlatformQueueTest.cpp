// The platform hand-off: bounded queues, event records that own their texts, the
// routing of each event kind, and polling SDL's queue within the queue's bounds.

#include "Core/Script/UniversalLinkEvent.h"
#include "Core/System/SDLPlatform.h"
#include "Studio/App/PlatformQueue.h"
#include "Studio/App/PlatformRequests.h"
#include "Studio/App/PlatformRouting.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yq::test {
namespace {

using studio::BoundedQueue;
using studio::PlatformEvent;

// Runs scripted steps against a fresh queue per case and checks two things after each one: whether
// the call succeeded, and how much of the budget is in use. The second check shows that a refused
// push charges nothing and a pop gives its cost back.
TEST(PlatformQueueTest, LimitsAndBudgets) {
    // The cost matters for Push alone. Close returns nothing, so its expected value has to be
    // true, the value `got` starts with.
    struct Step {
        enum Op { Push, Pop, Close } op;
        std::uint64_t cost;
        bool expected;
        std::uint64_t usedAfter;
    };
    struct Case {
        const char* name;
        std::size_t maxEntries;
        std::uint64_t budget;
        std::vector<Step> steps;
    };
    // In the budget case 8 of 12 is used, so 5 is refused (13 is over 12) and 4 fits exactly. The
    // pop takes the oldest entry and frees its 8, leaving 4. Close drops the rest to 0, and after
    // it both pop and push fail. In the count case entries of cost 0 still take up places.
    const Case cases[] = {
        {"count limit", 2, BoundedQueue<int>::kUnlimited,
         {{Step::Push, 0, true, 0}, {Step::Push, 0, true, 0}, {Step::Push, 0, false, 0}, {Step::Pop, 0, true, 0},
          {Step::Push, 0, true, 0}}},
        {"budget", 4, 12,
         {{Step::Push, 8, true, 8}, {Step::Push, 13, false, 8}, {Step::Push, 5, false, 8}, {Step::Push, 4, true, 12},
          {Step::Pop, 0, true, 4}, {Step::Close, 0, true, 0}, {Step::Pop, 0, false, 0}, {Step::Push, 0, false, 0}}},
        {"a costly entry into an almost empty queue", 1024, 100,
         {{Step::Push, 1, true, 1}, {Step::Push, 100, false, 1}, {Step::Push, 99, true, 100}}},
        {"unlimited budget takes the largest cost", 2, BoundedQueue<int>::kUnlimited,
         {{Step::Push, BoundedQueue<int>::kUnlimited, true, BoundedQueue<int>::kUnlimited},
          {Step::Push, 1, false, BoundedQueue<int>::kUnlimited}}},
        {"empty pop", 2, 10, {{Step::Pop, 0, false, 0}}},
    };
    for (const Case& c : cases) {
        BoundedQueue<int> q(c.maxEntries, c.budget);
        int value = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            bool got = true;
            if (s.op == Step::Push)
                got = q.TryPush(int(i), s.cost);
            else if (s.op == Step::Pop)
                got = q.TryPop(value);
            else
                q.Close();
            EXPECT_EQ(got, s.expected) << c.name << " step " << i;
            EXPECT_EQ(q.BytesInUse(), s.usedAfter) << c.name << " step " << i;
        }
    }

    // The 1025th record is refused; taking them all empties the queue and keeps order.
    BoundedQueue<int> events(1024, 1 << 20);
    // 1024 entries of cost 2 use 2048 of the 1,048,576 budget, so the refusal that follows comes
    // from the entry count.
    for (int i = 0; i < 1024; ++i)
        ASSERT_TRUE(events.TryPush(i, 2));
    EXPECT_FALSE(events.TryPush(1024, 2));
    // A full queue has no room even for an entry that costs nothing.
    EXPECT_FALSE(events.HasRoom(0));
    // The 99 is there to be lost: TakeAll replaces what the vector held, so the size is 1024 and
    // not 1025, and the front is 0.
    std::vector<int> taken = {99};
    events.TakeAll(taken);
    ASSERT_EQ(taken.size(), 1024u);
    EXPECT_EQ(taken.front(), 0);
    EXPECT_EQ(taken.back(), 1023);
    EXPECT_EQ(events.Size(), 0u);
    EXPECT_EQ(events.BytesInUse(), 0u);
    EXPECT_TRUE(events.HasRoom(131072));
    // A cost above the whole budget never fits, not even into an empty queue.
    EXPECT_FALSE(events.HasRoom((1 << 20) + 1));
}

TEST(PlatformQueueTest, StartUpSelfTestsPass) {
    EXPECT_TRUE(studio::RunPlatformEventCopySelfTest());
    EXPECT_TRUE(studio::RunPlatformQueueSelfTest());
}

// An SDL event only points at its text, while a record outlives the polling that read the event.
// Assign therefore copies the texts, and ToEvent builds an event whose pointers lead to those
// copies.
TEST(PlatformQueueTest, RecordsOwnTheirTexts) {
    // Text lengths at the limit: 65,535 bytes are taken, 65,536 are not.
    for (const auto& [length, ok] : {std::pair<std::size_t, bool>{65535, true}, {65536, false}, {70000, false}}) {
        std::string text(length, 'a');
        for (const std::uint32_t type : {std::uint32_t(sdl::EVENT_TEXT_INPUT), std::uint32_t(sdl::EVENT_TEXT_EDITING)}) {
            sdl::Event e = sdl::MakeEvent(type);
            if (type == sdl::EVENT_TEXT_INPUT)
                e.text.text = text.c_str();
            else
                e.edit.text = text.c_str();
            PlatformEvent record;
            // A refused Assign must clear the text of an earlier event, or a reused record would
            // carry the wrong one.
            record.text = "stale";
            EXPECT_EQ(record.Assign(e, false), ok) << length;
            EXPECT_EQ(record.text.size(), ok ? length : 0u);
        }
        sdl::Event drop = sdl::MakeEvent(sdl::EVENT_DROP_TEXT);
        // The data is a single byte, so a refusal here can come only from the length of the
        // source.
        drop.drop.data = "x";
        drop.drop.source = text.c_str();
        PlatformEvent record;
        EXPECT_EQ(record.Assign(drop, false), ok) << "a drop's source is measured too";
    }

    // A drop keeps copies; the event handed on points into the record.
    std::string data = "/tmp/a.vox";
    sdl::Event drop = sdl::MakeEvent(sdl::EVENT_DROP_FILE);
    drop.drop.data = data.c_str();
    // A null source is accepted. It becomes an empty string in the record, so the event handed
    // back points at an empty text instead of null.
    drop.drop.source = nullptr;
    PlatformEvent record;
    ASSERT_TRUE(record.Assign(drop, false));
    // The stored event holds no pointer to the caller's text; ToEvent is what fills it in.
    EXPECT_EQ(record.event.drop.data, nullptr);
    data.assign("overwritten");
    // The returned event borrows from the record: its pointers hold only while the record lives
    // and its strings stay unchanged.
    const sdl::Event back = record.ToEvent();
    EXPECT_STREQ(back.drop.data, "/tmp/a.vox");
    EXPECT_EQ(back.drop.data, record.text.c_str());
    EXPECT_EQ(back.drop.source, record.source.c_str());
    // The cost counts the reserved capacity and not the length, so a record is charged to the
    // queue's budget for the memory its strings hold.
    EXPECT_EQ(record.Cost(), record.text.capacity() + record.source.capacity() + 2);

    // A universal link takes the text of the first user-data pointer.
    char link[] = "halvorn://p/abc";
    // The second argument of Assign marks a link, not the event's type: this same event is
    // assigned with true and then with false.
    sdl::Event user = sdl::MakeEvent(0x8000);
    user.user.data1 = link;
    PlatformEvent linkRecord;
    ASSERT_TRUE(linkRecord.Assign(user, true));
    EXPECT_TRUE(linkRecord.isUniversalLink);
    EXPECT_EQ(linkRecord.event.user.data1, nullptr);
    EXPECT_EQ(linkRecord.text, "halvorn://p/abc");
    EXPECT_EQ(static_cast<const char*>(linkRecord.ToEvent().user.data1), linkRecord.text.c_str());
    // The same user event without the flag carries nothing.
    PlatformEvent plain;
    ASSERT_TRUE(plain.Assign(user, false));
    EXPECT_TRUE(plain.text.empty());
    // Without the flag the pointer is passed through untouched, so the record does not own what it
    // leads to.
    EXPECT_EQ(plain.event.user.data1, link);
}

// Records what the routing decides, one line per call.
struct RecordingRoutes final : studio::PlatformRouteHost {
    std::vector<std::string> calls;
    void ReleaseAllHeld() override { calls.push_back("release"); }
    void OnAppBackground() override { calls.push_back("background"); }
    void OnAppForeground() override { calls.push_back("foreground"); }
    void RequestExit(const char* reason) override { calls.push_back(std::string("exit:") + reason); }
    void DeliverWorldLink(const std::string& link) override { calls.push_back("link:" + link); }
    void ToggleFullScreen() override { calls.push_back("fullscreen"); }
    // The type is written in decimal, so a key-down event appears as "input:768".
    void ToInput(const sdl::Event& e) override { calls.push_back("input:" + std::to_string(e.type)); }
    void ToClient(const sdl::Event& e) override { calls.push_back("client:" + std::to_string(e.type)); }
};

PlatformEvent KeyDown(std::uint32_t key, std::uint16_t mod, bool repeat = false) {
    sdl::Event e = sdl::MakeEvent(sdl::EVENT_KEY_DOWN);
    e.key.key = key;
    e.key.mod = mod;
    e.key.repeat = repeat;
    PlatformEvent r;
    r.Assign(e, false);
    return r;
}

// The record copies the text, so it can be returned without regard to how long `data` lives. Null
// is allowed and stands for a drop without data.
PlatformEvent Drop(const char* data) {
    sdl::Event e = sdl::MakeEvent(sdl::EVENT_DROP_FILE);
    e.drop.data = data;
    PlatformEvent r;
    r.Assign(e, false);
    return r;
}

PlatformEvent Plain(std::uint32_t type) {
    PlatformEvent r;
    r.Assign(sdl::MakeEvent(type), false);
    return r;
}

// Routes one record per case and compares the complete list of calls, so a call too many fails as
// well as a missing one. An empty list means that the event was swallowed.
TEST(PlatformQueueTest, RoutingPerEventKind) {
    const std::string in = "input:", cl = "client:";
    // Input is told before the client, and the comparison fixes that order.
    const auto both = [&](std::uint32_t type) {
        return std::vector<std::string>{in + std::to_string(type), cl + std::to_string(type)};
    };
    PlatformEvent link;
    char linkText[] = "https://halvorn.world/play/a?ticket=secret";
    sdl::Event user = sdl::MakeEvent(0x8001);
    user.user.data1 = linkText;
    link.Assign(user, true);

    struct Case {
        const char* name;
        PlatformEvent record;
        std::vector<std::string> expected;
    };
    // push_back moves each case in; an initializer list would copy the records.
    std::vector<Case> cases;
    // Held input is released before the background call, and the event itself goes to neither
    // input nor client. A lost focus also releases first but is then passed on to both.
    cases.push_back({"background", Plain(sdl::EVENT_WILL_ENTER_BACKGROUND), {"release", "background"}});
    cases.push_back({"foreground", Plain(sdl::EVENT_DID_ENTER_FOREGROUND), {"foreground"}});
    cases.push_back({"focus lost", Plain(sdl::EVENT_WINDOW_FOCUS_LOST),
                     {"release", in + std::to_string(sdl::EVENT_WINDOW_FOCUS_LOST),
                      cl + std::to_string(sdl::EVENT_WINDOW_FOCUS_LOST)}});
    cases.push_back({"quit", Plain(sdl::EVENT_QUIT), {"exit:SDL_EVENT_QUIT event (window close / SIGINT / SIGTERM)"}});
    cases.push_back({"alt+enter (left)", KeyDown(sdl::KEY_RETURN, sdl::KMOD_LALT), {"fullscreen"}});
    cases.push_back({"alt+enter (right)", KeyDown(sdl::KEY_RETURN, sdl::KMOD_RALT), {"fullscreen"}});
    cases.push_back({"f11", KeyDown(sdl::KEY_F11, 0), {"fullscreen"}});
    cases.push_back({"f11 repeated", KeyDown(sdl::KEY_F11, 0, true), {"fullscreen"}});
    cases.push_back({"enter", KeyDown(sdl::KEY_RETURN, 0), both(sdl::EVENT_KEY_DOWN)});
    // A modifier other than Alt leaves Enter an ordinary key.
    cases.push_back({"ctrl+enter", KeyDown(sdl::KEY_RETURN, 0x0040), both(sdl::EVENT_KEY_DOWN)});
    // The spaces around the link are trimmed and its scheme is rewritten to the https form. The
    // drop is used up by this and is not passed on.
    cases.push_back({"dropped world link", Drop(" halvorn://p/abc "), {"link:https://make.halvorn.world/p/abc"}});
    cases.push_back({"dropped foreign URL", Drop("https://evil.example/play/a?t=1"), {}});
    cases.push_back({"dropped mail address", Drop("mailto:a@b.c"), {}});
    cases.push_back({"dropped file URL", Drop("file:///tmp/a.vox"), both(sdl::EVENT_DROP_FILE)});
    // "C:" looks like a URL scheme, just as "mailto:" does, but it has to be taken as a path and
    // passed on.
    cases.push_back({"dropped drive letter path", Drop("C:\\a.vox"), both(sdl::EVENT_DROP_FILE)});
    cases.push_back({"dropped nothing", Drop(nullptr), both(sdl::EVENT_DROP_FILE)});
    // Unlike a dropped link, this event still goes on to input and client after the delivery.
    // 32769 is 0x8001 in decimal, and the link keeps its query in full.
    cases.push_back({"universal link", std::move(link),
                     {"link:https://halvorn.world/play/a?ticket=secret", in + "32769", cl + "32769"}});
    cases.push_back({"mouse motion", Plain(sdl::EVENT_MOUSE_MOTION), both(sdl::EVENT_MOUSE_MOTION)});
    for (Case& c : cases) {
        RecordingRoutes routes;
        std::vector<PlatformEvent> records;
        records.push_back(std::move(c.record));
        studio::RoutePlatformEvents(records, routes);
        EXPECT_EQ(routes.calls, c.expected) << c.name;
    }
}

// A release must take its place in the batch. If it ran before the whole batch, the key pressed
// ahead of the focus loss would go down after it and stay held. Here 768 is key down, 527 focus
// lost and 769 key up.
TEST(PlatformQueueTest, ReleasesComeInInputOrder) {
    RecordingRoutes routes;
    std::vector<PlatformEvent> records;
    records.push_back(Plain(sdl::EVENT_KEY_DOWN));
    records.push_back(Plain(sdl::EVENT_WINDOW_FOCUS_LOST));
    records.push_back(Plain(sdl::EVENT_KEY_UP));
    studio::RoutePlatformEvents(records, routes);
    const std::vector<std::string> expected = {"input:768", "client:768", "release", "input:527", "client:527",
                                               "input:769", "client:769"};
    EXPECT_EQ(routes.calls, expected);
}

struct RecordingPoll final : studio::PlatformPollHost {
    int displayChanges = 0;
    std::vector<std::uint32_t> lifecycle;
    std::vector<std::string> exits;
    bool minimized = false;
    void OnDisplayChanged() override { ++displayChanges; }
    void OnLifecycleEvent(const sdl::Event& e) override { lifecycle.push_back(e.type); }
    void RequestExit(const char* reason) override { exits.emplace_back(reason); }
    // False for every event; with this answer the minimized event in KindsAtPolling still reaches
    // the queue.
    bool WindowHandleEvent(const sdl::Event&) override { return false; }
    void SetWindowMinimized(bool m) override { minimized = m; }
};

class PlatformPollTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdl::Init(sdl::INIT_EVENTS)) << sdl::GetError();
        // The tests compare exact counts, so events that are already waiting after Init have to go
        // first. The range takes in the user event types from 0x8000 up as well.
        sdl::FlushEvents(0, 0xFFFF);
    }
    void TearDown() override { sdl::Quit(); }
};

// 1100 motions and one quit wait in SDL's queue. The first poll takes 1024 and stops; the second
// takes the other 76 and then meets the quit.
TEST_F(PlatformPollTest, PollingStopsAtTheQueueBoundsAndResumes) {
    BoundedQueue<PlatformEvent> queue(1024, 1 << 20);
    RecordingPoll host;
    for (int i = 0; i < 1100; ++i) {
        sdl::Event e = sdl::MakeEvent(sdl::EVENT_MOUSE_MOTION);
        // The index travels as the x position, which shows that the first 1024 events were taken
        // in order.
        e.motion.x = float(i);
        ASSERT_TRUE(sdl::PushEvent(e)) << i << " " << sdl::GetError();
    }
    ASSERT_TRUE(sdl::PushEvent(sdl::MakeEvent(sdl::EVENT_QUIT)));
    studio::PollPlatformEvents(queue, host, 0);
    EXPECT_EQ(queue.Size(), 1024u) << "a full queue stops polling";
    EXPECT_TRUE(host.exits.empty()) << "the rest waits in SDL's queue";
    std::vector<PlatformEvent> taken;
    // Emptying the queue makes the room that the second poll needs.
    queue.TakeAll(taken);
    EXPECT_EQ(taken.front().event.motion.x, 0.0f);
    EXPECT_EQ(taken.back().event.motion.x, 1023.0f);
    studio::PollPlatformEvents(queue, host, 0);
    EXPECT_EQ(queue.Size(), 76u);
    EXPECT_EQ(host.exits, std::vector<std::string>{"SDL quit event"}) << "a quit is not queued";
}

// Five events go in and two come out in the queue. The background and display events are reported
// to the host and not queued, while the minimized event is both reported and queued.
TEST_F(PlatformPollTest, KindsAtPolling) {
    BoundedQueue<PlatformEvent> queue(1024, 1 << 20);
    RecordingPoll host;
    const std::uint32_t linkType = GetUniversalLinkEventType();
    ASSERT_NE(linkType, 0u);
    ASSERT_TRUE(PostUniversalLink("halvorn://p/abc"));
    sdl::Event minimized = sdl::MakeEvent(sdl::EVENT_WINDOW_MINIMIZED);
    ASSERT_TRUE(sdl::PushEvent(minimized));
    ASSERT_TRUE(sdl::PushEvent(sdl::MakeEvent(sdl::EVENT_WILL_ENTER_BACKGROUND)));
    ASSERT_TRUE(sdl::PushEvent(sdl::MakeEvent(sdl::EVENT_DISPLAY_ADDED)));
    ASSERT_TRUE(sdl::PushEvent(sdl::MakeEvent(sdl::EVENT_CLIPBOARD_UPDATE))); // not for anyone: dropped
    // Passing the link type lets polling recognise the link event, mark its record and copy its
    // text. The test above has no links and passes 0.
    studio::PollPlatformEvents(queue, host, linkType);
    EXPECT_TRUE(host.minimized);
    EXPECT_EQ(host.lifecycle, std::vector<std::uint32_t>{sdl::EVENT_WILL_ENTER_BACKGROUND});
    EXPECT_EQ(host.displayChanges, 1);
    std::vector<PlatformEvent> taken;
    queue.TakeAll(taken);
    // The two that remain keep the order in which they were pushed.
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_TRUE(taken[0].isUniversalLink);
    EXPECT_EQ(taken[0].text, "halvorn://p/abc");
    EXPECT_EQ(taken[1].event.type, std::uint32_t(sdl::EVENT_WINDOW_MINIMIZED));
}

} // namespace
} // namespace yq::test
