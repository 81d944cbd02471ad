// Platform requests and window metrics: the submission path, the argument limits,
// the sync-mode fall-back, the phone-size toggle, the video-mode cache per display
// and the surface size.

#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/SDLPlatform.h"
#include "Core/System/SystemWindow.h"
#include "Core/Thread/Thread.h"
#include "Render/Backend/Common/ResourceDescs.h"
#include "Studio/App/ClientShellSetup.h"
#include "Studio/App/Context.h"
#include "Studio/App/PlatformRequests.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace yq::test {
namespace {

using studio::PlatformRequest;
using studio::PlatformRequestKind;
using studio::PlatformRequestPath;

// The client's phone-resolution shortcut hands its request to the shell, which passes
// it on as the generic platform request of other subsystems: the application object
// receives a TogglePhoneResolution with all argument words 0, and its answer is the
// shortcut's result.
TEST(PlatformRequestsTest, TheClientsPhoneToggleIsAGenericPlatformRequest) {
    // The sink is registered as a plain function pointer plus a user pointer, so Take is static
    // and gets its Sink back from the void pointer. It records a copy of each request before
    // answering, so refused requests are counted too.
    struct Sink {
        std::vector<PlatformRequest> got;
        bool answer = true;
        static bool Take(void* user, const PlatformRequest& request) {
            auto* sink = static_cast<Sink*>(user);
            sink->got.push_back(request);
            return sink->answer;
        }
    };
    studio::Context context;
    const studio::ClientShell shell = studio::MakeClientShell(context);
    ASSERT_TRUE(shell.postPlatformRequest);
    // The sink is shared state that the shell reaches without being handed it. Clearing it first
    // keeps an earlier registration from answering the call below.
    studio::SetPlatformRequestSink(nullptr, nullptr);
    EXPECT_FALSE(shell.postPlatformRequest(4)) << "no application object: refused";
    Sink sink;
    studio::SetPlatformRequestSink(&Sink::Take, &sink);
    EXPECT_TRUE(shell.postPlatformRequest(4));
    sink.answer = false;
    EXPECT_FALSE(shell.postPlatformRequest(4)) << "the application's refusal is the result";
    // The registered pointer is to a local object, so it is withdrawn before the assertion below,
    // which can leave the test early on failure.
    studio::SetPlatformRequestSink(nullptr, nullptr);
    // Two of the three calls arrive: the one made with no sink installed is not kept for later
    // delivery.
    ASSERT_EQ(sink.got.size(), 2u);
    for (const PlatformRequest& r : sink.got) {
        EXPECT_EQ(r.kind, PlatformRequestKind::TogglePhoneResolution);
        // The OR of the four words is 0 only if each of them is 0.
        EXPECT_EQ(r.a | r.b | r.c | r.d, 0u);
    }
}

TEST(PlatformRequestsTest, SubmissionPath) {
    int applied = 0;
    int refreshed = 0;
    // Starts as true, so the false expected at the end proves that the handler ran and its inner
    // request was refused.
    bool nested = true;
    // The handler needs the path it is itself passed to, so it goes through this pointer, which is
    // filled in once the path exists. No request may reach the handler before that.
    PlatformRequestPath* self = nullptr;
    PlatformRequestPath path(
        [&](const PlatformRequest& r) {
            ++applied;
            nested = self->Submit(r, 1); // a request made while one is carried out
            // Mode 9 is this test's marker for a request that is carried out but fails. The mode
            // travels in word a.
            return r.a != 9;
        },
        [&] { ++refreshed; });
    self = &path;
    EXPECT_FALSE(path.Submit(PlatformRequest::SetVSyncMode(1), 1)) << "no owner thread yet";
    // From here on this thread is the one whose requests are carried out.
    path.SetOwnerThread(Thread::GetCurrentThreadId());

    // appliedAfter is a running total over the whole table, so the order of the rows matters.
    struct Case {
        const char* name;
        PlatformRequest request;
        std::uint32_t rendererState;
        bool expected;
        int appliedAfter;
    };
    // Rows one and two reach the handler, taking the total to 1 and then 2, though the second
    // reports failure. The other three have a renderer state other than 1 and are refused before
    // the handler, so the total stays at 2.
    const Case cases[] = {
        {"applied", PlatformRequest::SetVSyncMode(1), 1, true, 1},
        {"failed", PlatformRequest::SetVSyncMode(9), 1, false, 2},
        {"renderer not up", PlatformRequest::SetVSyncMode(1), 0, false, 2},
        {"renderer suspended", PlatformRequest::SetVSyncMode(1), 2, false, 2},
        {"renderer shut down", PlatformRequest::SetVSyncMode(1), 6, false, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path.Submit(c.request, c.rendererState), c.expected) << c.name;
        EXPECT_EQ(applied, c.appliedAfter) << c.name;
    }
    EXPECT_FALSE(nested) << "no request runs inside another";
    // The failed request counts here as well: a refresh follows the handler whatever it answered.
    // The three requests refused for the renderer state cause none.
    EXPECT_EQ(refreshed, 2) << "the metrics are refreshed after each drain";

    bool fromOther = true;
    std::thread other([&] { fromOther = path.Submit(PlatformRequest::SetVSyncMode(1), 1); });
    // Joining before the checks makes it valid to read fromOther and the counters without further
    // synchronisation.
    other.join();
    EXPECT_FALSE(fromOther);
    EXPECT_EQ(applied, 2) << "nothing runs or waits from another thread";
    // A refused request must not stay queued, or the owner thread's next submission would carry it
    // out late.
    EXPECT_EQ(path.Queue().Size(), 0u);

    // Closing outranks the other conditions: the next call comes from the owner thread with
    // renderer state 1 and is still refused.
    path.Close();
    EXPECT_FALSE(path.Submit(PlatformRequest::SetVSyncMode(1), 1)) << "closed at shutdown";
    EXPECT_EQ(applied, 2);
}

TEST(PlatformRequestsTest, RecordWords) {
    // The record holds its arguments as unsigned words, so a negative height and a fractional rate
    // show that the accessors give back the original signed and float values.
    const PlatformRequest v = PlatformRequest::SetVideoMode(2, 1920, -5, 59.94f);
    EXPECT_EQ(v.kind, PlatformRequestKind::SetVideoMode);
    EXPECT_EQ(v.a, 2u);
    EXPECT_EQ(v.Width(), 1920);
    EXPECT_EQ(v.Height(), -5);
    EXPECT_FLOAT_EQ(v.RefreshRate(), 59.94f);
    const PlatformRequest s = PlatformRequest::SetVSyncMode(3);
    EXPECT_EQ(s.kind, PlatformRequestKind::SetVSyncMode);
    EXPECT_EQ(s.a, 3u);
    // Words that a request kind does not use must be 0.
    EXPECT_EQ(s.b | s.c | s.d, 0u);
}

// The setting lives in the global configuration map, which outlasts a test. It is removed before
// and after, so neither an earlier value nor this test's own leaks across.
class VSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTypesOnce(); // the configuration map stores typed values
        ConfigMapBasic::GetGlobal()->RemoveKey(studio::kVSyncModeSetting);
    }
    void TearDown() override { ConfigMapBasic::GetGlobal()->RemoveKey(studio::kVSyncModeSetting); }
};

TEST_F(VSyncTest, LimitsAndFallBack) {
    struct Case {
        const char* name;
        std::uint32_t mode;
        std::vector<int> accepted; // the swap modes the back end takes
        bool expected;
        // The exact sequence of modes offered to the back end, so an extra attempt fails the case
        // as surely as a missing one.
        std::vector<int> tried;
        int stored; // -1: nothing stored
    };
    // In the third row mode 3 is offered and refused, then mode 1 is offered and taken, so 1 is
    // stored and not the 3 that was asked for. Mode 2 gets no second attempt, even with 1 on
    // offer. Mode 4 and the word of -1, which is 4294967295, exceed 3 and never reach the back
    // end, although the row for 4 would accept it.
    const Case cases[] = {
        {"enabled", 1, {0, 1, 2, 3}, true, {1}, 1},
        {"adaptive taken", 3, {0, 1, 2, 3}, true, {3}, 3},
        {"adaptive falls back to enabled", 3, {1, 2}, true, {3, 1}, 1},
        {"adaptive and enabled refused", 3, {2}, false, {3, 1}, -1},
        {"disabled refused: no fall-back", 2, {1}, false, {2}, -1},
        {"above 3", 4, {0, 1, 2, 3, 4}, false, {}, -1},
        {"a negative mode's word", std::uint32_t(-1), {0, 1, 2, 3}, false, {}, -1},
    };
    for (const Case& c : cases) {
        // Without this, a value stored by one row would still be there for the rows that expect
        // nothing stored.
        ConfigMapBasic::GetGlobal()->RemoveKey(studio::kVSyncModeSetting);
        std::vector<int> tried;
        const bool got = studio::ApplyVSyncMode(c.mode, [&](render::VSyncMode m) {
            tried.push_back(int(m));
            return std::find(c.accepted.begin(), c.accepted.end(), int(m)) != c.accepted.end();
        });
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(tried, c.tried) << c.name;
        // Absence is tested with HasKey. In the other branch the default of -1 makes a missing key
        // differ from each stored mode in the table.
        if (c.stored < 0)
            EXPECT_FALSE(ConfigMapBasic::GetGlobal()->HasKey(studio::kVSyncModeSetting)) << c.name;
        else
            EXPECT_EQ(ConfigMapBasic::GetGlobal()->GetInt(studio::kVSyncModeSetting, -1), c.stored) << c.name;
    }
}

// A window and display that the test describes.
struct FakeWindow final : studio::WindowMetricsSource {
    bool present = true;
    std::int32_t width = 640, height = 480;
    std::uint32_t display = 1;
    // Areas are given by their edges, left, top, right and bottom, not by a width and height. The
    // safe area is left at its default, which stands for none reported.
    studio::PlatformArea safe, usable{0, 0, 1920, 1040};
    // Counts the reads of the mode list, which is how the tests see whether the cache was used. It
    // is mutable because the getter is const.
    mutable int modeReads = 0;
    bool HasWindow() const override { return present; }
    void GetSize(std::int32_t& w, std::int32_t& h) const override {
        w = width;
        h = height;
    }
    float GetDpiScale() const override { return 1.5f; }
    std::uint32_t GetDisplayId() const override { return display; }
    studio::PlatformArea GetSafeArea() const override { return safe; }
    studio::PlatformArea GetUsableBounds() const override { return usable; }
    VideoMode GetCurrentMode() const override { return {width, height, 60.0f, {}}; }
    std::uint8_t GetWindowMode() const override { return 0; }
    std::vector<VideoMode> GetVideoModes() const override {
        ++modeReads;
        // The width encodes the display, 1000 for display 1 and 2000 for display 2, so a stale
        // list can be recognised by its content.
        return {VideoMode{int(display) * 1000, 1000, 60.0f, {60.0f}}};
    }
};

TEST(WindowMetricsTest, VideoModesAreCachedPerDisplay) {
    FakeWindow window;
    // Holds the display whose mode list the state carries, with 0 for none. The call reads and
    // updates it, so it must be passed on together with the state from one call to the next.
    std::uint32_t cached = 0;
    studio::PlatformState state = studio::ComputePlatformState(window, studio::PlatformState{}, cached);
    EXPECT_EQ(window.modeReads, 1);
    EXPECT_EQ(cached, 1u);
    // The previous state goes in as input because the list is carried over from it when the
    // display has not changed.
    state = studio::ComputePlatformState(window, state, cached);
    EXPECT_EQ(window.modeReads, 1) << "the same display: the list stays";
    window.display = 2;
    state = studio::ComputePlatformState(window, state, cached);
    EXPECT_EQ(window.modeReads, 2) << "another display: read again";
    ASSERT_EQ(state.videoModes.size(), 1u);
    EXPECT_EQ(state.videoModes[0].width, 2000);
    cached = 0; // a display event
    state = studio::ComputePlatformState(window, state, cached);
    EXPECT_EQ(window.modeReads, 3) << "a display change forces a read";
    // With no window the size is a fixed 1600 by 900, not the 640 by 480 that the fake would still
    // report.
    window.present = false;
    state = studio::ComputePlatformState(window, state, cached);
    EXPECT_FALSE(state.windowPresent);
    EXPECT_EQ(state.windowWidth, 1600);
    EXPECT_EQ(state.windowHeight, 900);
    // The display is 2 both before and after the window's absence, so the fourth read comes from
    // the absence alone.
    window.present = true;
    state = studio::ComputePlatformState(window, state, cached);
    EXPECT_EQ(window.modeReads, 4) << "metrics that were not valid keep no list";
}

TEST(WindowMetricsTest, AreasFallBack) {
    FakeWindow window;
    std::uint32_t cached = 0;
    studio::PlatformState s = studio::ComputePlatformState(window, {}, cached);
    EXPECT_TRUE(s.windowPresent);
    EXPECT_EQ(s.safeArea, (studio::PlatformArea{0, 0, 640, 480})) << "no safe area reported: the whole window";
    EXPECT_EQ(s.usableArea, (studio::PlatformArea{0, 0, 1920, 1040}));
    EXPECT_FLOAT_EQ(s.displayScale, 1.5f);
    // The window's DPI factor of 1.5 appears in displayScale only; pixelScale stays at 1.
    EXPECT_FLOAT_EQ(s.pixelScale, 1.0f);
    window.safe = {10, 20, 630, 470};
    // Left and right are both 5, so the width is 0. The result must be an empty area, not the
    // valid one still held in the previous state passed in.
    window.usable = {5, 5, 5, 900}; // no width
    s = studio::ComputePlatformState(window, s, cached);
    EXPECT_EQ(s.safeArea, (studio::PlatformArea{10, 20, 630, 470}));
    EXPECT_EQ(s.usableArea, studio::PlatformArea{});
}

TEST(WindowMetricsTest, SurfaceSize) {
    std::atomic<std::uint32_t> state{1};
    std::atomic<std::uint64_t> generation{7};
    std::int32_t w = 0, h = 0;
    float scale = 1.0f;
    // The reference ties the call to the locals above, so its effects are read from them directly.
    // The generation starts at 7 so that the first change is seen as a step to 8.
    const studio::SurfaceRef surface{state, generation, w, h, scale};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::uint32_t state;
        std::int32_t w, h;
        float scale;
        bool expected;
        std::uint64_t generationAfter;
    };
    // Each row builds on the size and scale left by the rows before it. Repeating 800 by 600
    // succeeds but leaves the generation at 8, the new scale alone makes it 9, and the zero size,
    // accepted in state 2, makes it 10. Refused rows leave it at 10.
    const Case cases[] = {
        {"first size", 1, 800, 600, 1.0f, true, 8},
        {"unchanged", 1, 800, 600, 1.0f, true, 8},
        {"new scale", 1, 800, 600, 2.0f, true, 9},
        {"zero size (minimised)", 2, 0, 0, 2.0f, true, 10},
        {"negative width", 1, -1, 600, 1.0f, false, 10},
        {"scale not a number", 1, 800, 600, nan, false, 10},
        {"scale zero", 1, 800, 600, 0.0f, false, 10},
        {"failed renderer", 4, 800, 600, 1.0f, false, 10},
        {"shut down", 6, 800, 600, 1.0f, false, 10},
    };
    for (const Case& c : cases) {
        state = c.state;
        EXPECT_EQ(studio::SetSurfaceSize(surface, c.w, c.h, c.scale), c.expected) << c.name;
        EXPECT_EQ(generation.load(), c.generationAfter) << c.name;
    }
    // The last accepted size was the zero one, so the 800 by 600 of the later refused rows was not
    // written.
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

class WindowRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here keeps the test body from running, but TearDown still runs. It therefore
        // repeats this condition, so that SDL is shut down only where it was to be started.
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (the test run provides Xvfb)";
        ASSERT_TRUE(sdl::Init(sdl::INIT_VIDEO | sdl::INIT_EVENTS)) << sdl::GetError();
    }
    void TearDown() override {
        if (std::getenv("DISPLAY"))
            sdl::Quit();
    }
};

// Settings in memory, so the test leaves no configuration behind.
class MemorySettings final : public WindowSettings {
public:
    // All three value types share one map of doubles, which holds any 32-bit integer or float
    // exactly. A missing key gives the caller's default, and booleans are kept as 1 and 0.
    int GetInt(std::string_view key, int def) const override { return Get(key, def); }
    bool GetBool(std::string_view key, bool def) const override { return Get(key, def ? 1.0 : 0.0) != 0.0; }
    float GetFloat(std::string_view key, float def) const override { return float(Get(key, def)); }
    void SetInt(std::string_view key, int value) override { values_[std::string(key)] = value; }
    void SetBool(std::string_view key, bool value) override { values_[std::string(key)] = value ? 1 : 0; }
    void SetFloat(std::string_view key, float value) override { values_[std::string(key)] = value; }

private:
    double Get(std::string_view key, double def) const {
        // The map's default ordering compares only std::string keys, so the view is copied into
        // one for the lookup.
        const auto it = values_.find(std::string(key));
        return it == values_.end() ? def : it->second;
    }
    std::map<std::string, double> values_;
};

TEST_F(WindowRequestsTest, PhoneToggleTwiceRestoresTheSize) {
    MemorySettings settings;
    SystemWindow window("phone toggle", true, false, PackSize(640, 480), &settings);
    ASSERT_NE(window.GetSDLWindow(), nullptr);
    studio::PlatformCounters counters;
    const PlatformRequest toggle = PlatformRequest::Of(PlatformRequestKind::TogglePhoneResolution);
    // The toggle needs the counters to remember the size to go back to. This refused call must
    // leave the window alone, as the next one is expected to save 640 by 480.
    EXPECT_FALSE(studio::ApplyPlatformRequest(toggle, &window, nullptr, nullptr)) << "no counters: refused";
    ASSERT_TRUE(studio::ApplyPlatformRequest(toggle, &window, nullptr, &counters));
    EXPECT_EQ(counters.phoneToggleSavedSize.width, 640);
    EXPECT_EQ(counters.phoneToggleSavedSize.height, 480);
    ASSERT_TRUE(studio::ApplyPlatformRequest(toggle, &window, nullptr, &counters));
    // A saved size of 0 by 0 means that no toggle is pending, so a third toggle would save the
    // current size afresh.
    EXPECT_EQ(counters.phoneToggleSavedSize.width, 0);
    EXPECT_EQ(counters.phoneToggleSavedSize.height, 0);
    // Window changes may be carried out asynchronously by the window system. Waiting for them here
    // keeps the size read below from being an outdated one.
    sdl::SyncWindow(window.GetSDLWindow());
    int w = 0, h = 0;
    ASSERT_TRUE(sdl::GetWindowSize(window.GetSDLWindow(), &w, &h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);

    ASSERT_TRUE(studio::ApplyPlatformRequest(PlatformRequest::ResizeWindow(500, 400), &window, nullptr));
    sdl::SyncWindow(window.GetSDLWindow());
    ASSERT_TRUE(sdl::GetWindowSize(window.GetSDLWindow(), &w, &h));
    EXPECT_EQ(w, 500);
    EXPECT_EQ(h, 400);
    // The three refusals cover different arguments: a zero width, an infinite refresh rate and a
    // mode word of 3.
    EXPECT_FALSE(studio::ApplyPlatformRequest(PlatformRequest::ResizeWindow(0, 400), &window, nullptr));
    EXPECT_FALSE(studio::ApplyPlatformRequest(
        PlatformRequest::SetVideoMode(0, 640, 480, std::numeric_limits<float>::infinity()), &window, nullptr));
    EXPECT_FALSE(studio::ApplyPlatformRequest(PlatformRequest::SetVideoMode(3, 640, 480, 0.0f), &window, nullptr));
    ASSERT_TRUE(sdl::GetWindowSize(window.GetSDLWindow(), &w, &h));
    EXPECT_EQ(w, 500) << "refused requests change nothing";
}

TEST_F(WindowRequestsTest, UsableBoundsReadAheadStandOnlyForTheirDisplay) {
    MemorySettings settings;
    SystemWindow window("usable bounds", true, false, PackSize(320, 240), &settings);
    ASSERT_NE(window.GetSDLWindow(), nullptr);
    const sdl::DisplayID display = sdl::GetDisplayForWindow(window.GetSDLWindow());
    // SDL uses 0 as the invalid display id, and a reading uses it for "none", so the cases below
    // need a real id.
    ASSERT_NE(display, 0u);
    sdl::Rect rect{};
    ASSERT_TRUE(sdl::GetDisplayUsableBounds(display, &rect)) << sdl::GetError();
    // SDL gives a position and a size, while the area holds edges, hence the sums.
    const studio::PlatformArea fresh{rect.x, rect.y, rect.x + rect.w, rect.y + rect.h};

    const studio::UsableBoundsReading read = studio::SystemWindowMetrics(&window).ReadUsableBounds();
    EXPECT_EQ(read.display, display);
    EXPECT_EQ(read.area, fresh);
    EXPECT_EQ(studio::SystemWindowMetrics(nullptr).ReadUsableBounds().display, 0u) << "no window, no reading";

    // A reading stands in for the read only on the display it was taken from; the
    // area below is not the display's, so a fresh read shows.
    const studio::PlatformArea marked{3, 5, 7, 11};
    struct Case {
        const char* name;
        studio::UsableBoundsReading ahead;
        studio::PlatformArea expected;
    };
    // The id in the second row need not belong to a real display: it only has to differ from the
    // window's for the reading to be passed over.
    const Case cases[] = {
        {"the window's display", {display, marked}, marked},
        {"another display", {display + 1, marked}, fresh},
        {"no reading", {0, marked}, fresh},
    };
    for (const Case& c : cases) {
        const studio::SystemWindowMetrics source(&window, &c.ahead);
        EXPECT_EQ(source.GetUsableBounds(), c.expected) << c.name;
        // Each row starts with no cached display and a default state, so nothing carries over from
        // the previous source.
        std::uint32_t cached = 0;
        const studio::PlatformState state = studio::ComputePlatformState(source, studio::PlatformState{}, cached);
        // The source returns the area as it is, while the computed state replaces one without a
        // size by an empty area. The expectation allows for a real display that reports such
        // bounds.
        EXPECT_EQ(state.usableArea, c.expected.HasSize() ? c.expected : studio::PlatformArea{}) << c.name;
    }
}

} // namespace
} // namespace yq::test
