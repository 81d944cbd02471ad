/*
 * Exercises YQLog and MemoryReport through their public calls: values, series, texts, timers,
 * entries, memory figures and the kept log text. Most tests build a store of their own, so names
 * set in one cannot show up in another; the timer chain test works on the shared store instead and
 * puts its watching flag back. Tests that read the main-thread mark first call
 * Thread::SetMainThread() and turn watching on, because the mark follows that thread alone. Times
 * are compared with a clock reading taken by the store or with lower and upper bounds, not with
 * fixed lengths, so a slow machine does not change the outcome.
 */
#include "Core/Thread/Thread.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/YQLog.h"
#include "Core/Thread/YQLogTimerScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace {

using yq::MemoryReport;
using yq::YQLog;

TEST(YQLogValues, MissingNamesGiveDefaultsAndChangeChecksCreate) {
    YQLog log;
    EXPECT_EQ(log.GetValue("a/b", 7.5f), 7.5f);
    float out = -1.0f;
    // The plain read above must not have stored its default. With 7.5 kept under the name, this
    // test against 3 would report a change and overwrite out.
    EXPECT_FALSE(log.GetValueIfChanged("a/b", 3.0f, out));
    EXPECT_EQ(out, -1.0f);
    EXPECT_EQ(log.GetValue("a/b", 0.0f), 3.0f) << "created with the caller's value";
    // Creating the value and finding it equal look the same to the caller: false, and out is not
    // written.
    EXPECT_FALSE(log.GetValueIfChanged("a/b", 3.0f, out));
    log.SetValue("a/b", 4.0f);
    EXPECT_TRUE(log.GetValueIfChanged("a/b", 3.0f, out));
    EXPECT_EQ(out, 4.0f);
}

// A NaN compares unequal even to itself, so a reader whose known value is NaN is told of a change
// on each call, whatever is stored. That costs a repeated update but cannot hide a new value.
TEST(YQLogValues, NaNCountsAsChanged) {
    YQLog log;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    log.SetValue("v", nan);
    float out = 0.0f;
    // Known and stored value are both NaN here, and the answer is still true.
    EXPECT_TRUE(log.GetValueIfChanged("v", nan, out));
    EXPECT_TRUE(std::isnan(out));
    log.SetValue("v", 1.0f);
    EXPECT_TRUE(log.GetValueIfChanged("v", nan, out));
    EXPECT_EQ(out, 1.0f);
}

TEST(YQLogValues, SlotsStayInPlaceAndAnswerChangeTests) {
    YQLog log;
    // The pointer taken here is used to the end of the test, as a caller that looks a name up once
    // and keeps the slot would do.
    const float* slot = log.GetValueSlot("s", 2.0f);
    EXPECT_EQ(log.GetValue("s", 0.0f), 2.0f) << "created with the caller's value";
    float out = -1.0f;
    EXPECT_FALSE(log.GetSlotValueIfChanged(slot, 2.0f, out));
    // Many more names later, the slot is the same place and sees every write.
    for (int i = 0; i < 5000; ++i)
        log.SetValue("n" + std::to_string(i), float(i));
    // The default of 9 plays no part for a name that exists; the lookup only has to lead back to
    // the first address.
    EXPECT_EQ(log.GetValueSlot("s", 9.0f), slot);
    log.SetValue("s", 5.0f);
    EXPECT_TRUE(log.GetSlotValueIfChanged(slot, 2.0f, out));
    EXPECT_EQ(out, 5.0f);
    log.SetValue("s", std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(log.GetSlotValueIfChanged(slot, 5.0f, out));
    EXPECT_TRUE(std::isnan(out));
}

// The revision lets a reader keep copies and reread them only when the number differs from the one
// it saw. New names move it as well, so a reader whose find came back null knows when to look
// again.
TEST(YQLogValues, WatchedRevisionMovesOnWatchedChangesAndNewValuesOnly) {
    YQLog log;
    const float* watched = log.WatchValueSlot("w", 1.0f);
    EXPECT_EQ(log.FindWatchedValueSlot("absent"), nullptr) << "a find creates nothing";
    EXPECT_EQ(log.GetValue("absent", -1.0f), -1.0f);
    EXPECT_EQ(log.FindWatchedValueSlot("w"), watched);
    // Created before the table runs, so that the step changing it meets an existing value. Created
    // inside that step, it would move the revision as a new value and the case would test nothing
    // about watching.
    log.SetValue("plain", 1.0f);
    log.PublishSeries(1.0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each step: what it does, and whether a reader's copies must be read again.
    const struct {
        const char* what;
        std::function<void()> step;
        // True when the revision must differ after the step. How far it moves is left open, since
        // a step may make several changes.
        bool moves;
    } cases[] = {
        {"same value again", [&] { log.SetValue("w", 1.0f); }, false},
        {"unwatched value changes", [&] { log.SetValue("plain", 2.0f); }, false},
        {"watched value changes", [&] { log.SetValue("w", 2.0f); }, true},
        {"watched counter", [&] { log.AddValue("w", 1.0f); }, true},
        {"zero added", [&] { log.AddValue("w", 0.0f); }, false},
        {"through the slot", [&] { log.SetSlotValue(watched, 7.0f); }, true},
        {"new value", [&] { log.SetValue("new", 0.0f); }, true},
        {"new value by a change test", [&] { float out; log.GetValueIfChanged("new2", 3.0f, out); }, true},
        {"new value by a slot", [&] { log.GetValueSlot("new3", 3.0f); }, true},
        {"NaN stored", [&] { log.SetValue("w", nan); }, true},
        {"same NaN again", [&] { log.SetValue("w", nan); }, false},
        {"series published into it", [&] { log.AddSeriesValue("w", 4.0f); log.PublishSeries(1.0); }, true},
        {"series drops back to zero, then stays", [&] { log.PublishSeries(1.0); log.PublishSeries(1.0); }, true},
        {"nothing to publish", [&] { log.PublishSeries(1.0); }, false},
    };
    // The steps share one store and depend on their order: w runs through 1, 2, 3, 7, NaN, 4 and
    // 0. Moving or removing a step changes what later ones start from; "zero added", for instance,
    // needs an ordinary number in w, not NaN.
    for (const auto& c : cases) {
        const std::uint64_t before = log.WatchedRevision();
        c.step();
        EXPECT_EQ(log.WatchedRevision() != before, c.moves) << c.what;
    }
    // One lock for many copies; null places are left alone.
    const float* other = log.FindWatchedValueSlot("plain");
    // The null in the middle stands for a name that was not found. Its place in out has to keep -2
    // while the places around it are filled, so the two arrays stay matched by index.
    const float* slots[] = {watched, nullptr, other};
    float out[] = {-1.0f, -2.0f, -3.0f};
    log.SetValue("w", 5.0f);
    // The returned revision belongs to the copies just made, so a reader can keep it and compare
    // it with WatchedRevision() later.
    EXPECT_EQ(log.ReadSlots(slots, out), log.WatchedRevision());
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(out[1], -2.0f);
    // The value left by the "unwatched value changes" step.
    EXPECT_EQ(out[2], 2.0f);
}

TEST(YQLogValues, CountersReturnToZeroAndStayListed) {
    YQLog log;
    // Adding to a missing name starts from zero: 0 + 1 - 1 gives 0. Back at zero, the counter must
    // still be listed below, so a finished activity shows as 0 and does not vanish.
    log.AddValue("Threads/Dispatchers", 1.0f);
    log.AddValue("Threads/Dispatchers", -1.0f);
    log.SetValue("Threads/SingleFrame", 3.0f);
    log.SetValue("Frames/FPS", 60.0f);
    auto listed = log.GetValuesWithPrefix("Threads/");
    // Sorted so that the test relies on no listing order. Frames/FPS has another prefix and must
    // be absent, which leaves two.
    std::sort(listed.begin(), listed.end());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], (std::pair<std::string, float>{"Threads/Dispatchers", 0.0f}));
    EXPECT_EQ(listed[1], (std::pair<std::string, float>{"Threads/SingleFrame", 3.0f}));
}

// Two kinds of series meet here. Added amounts are summed and divided by the seconds passed to
// PublishSeries; a period value is published as it was set.
TEST(YQLogSeries, AccumulatorsBecomeRatesAndRestartAtZero) {
    YQLog log;
    log.AddSeriesValue("Net/Bytes", 4.0f);
    log.AddSeriesValue("Net/Bytes", 6.0f);
    log.SetPeriodValue("Net/Peak", 9.0f);
    log.PublishSeries(0.5);
    // (4 + 6) / 0.5 s = 20 per second, while the peak stays 9 and is not turned into 18.
    EXPECT_EQ(log.GetValue("Net/Bytes", -1.0f), 20.0f);
    EXPECT_EQ(log.GetValue("Net/Peak", -1.0f), 9.0f);
    // Nothing was added since the last publish, so both names are written as 0. Without that
    // restart the old rate would stay on display after the activity ended.
    log.PublishSeries(0.5);
    EXPECT_EQ(log.GetValue("Net/Bytes", -1.0f), 0.0f);
    EXPECT_EQ(log.GetValue("Net/Peak", -1.0f), 0.0f);
}

TEST(YQLogTexts, MissingTextIsEmpty) {
    YQLog log;
    EXPECT_EQ(log.GetStrValue("UI/Last Keyboard Shortcut Pressed"), "");
    log.SetStrValue("UI/Last Keyboard Shortcut Pressed", "Ctrl+S");
    EXPECT_EQ(log.GetStrValue("UI/Last Keyboard Shortcut Pressed"), "Ctrl+S");
}

TEST(YQLogTimers, StopWithoutStartCreatesNothing) {
    YQLog log;
    // Stopping, reading, resetting and copying an unknown timer are all harmless: zeros come back
    // and no name is added. The empty prefix used below matches all timers, so an empty list
    // proves that neither "never" nor "copy" was made.
    EXPECT_EQ(log.StopTimer("never"), 0.0);
    auto t = log.GetTimer("never");
    EXPECT_EQ(t.start, 0.0);
    EXPECT_EQ(t.duration, 0.0);
    EXPECT_TRUE(log.GetTimersWithPrefix("").empty());
    log.ResetTimer("never");
    log.CopyTimer("never", "copy");
    EXPECT_TRUE(log.GetTimersWithPrefix("").empty());
}

TEST(YQLogTimers, StartStopAccumulateCopyAndReset) {
    YQLog log;
    log.StartTimer("DEVa/Update");
    // Kept for comparison: the stops that follow may change the duration but not this start.
    const auto started = log.GetTimer("DEVa/Update");
    EXPECT_EQ(started.duration, 0.0);
    yq::Thread::Sleep(0.001);
    const double d = log.StopTimer("DEVa/Update");
    EXPECT_GE(d, 0.001);
    EXPECT_EQ(log.GetTimer("DEVa/Update").duration, d);

    // Accumulating stops both count from the one start.
    const double a1 = log.StopTimerAccumulate("DEVa/Update");
    const double a2 = log.StopTimerAccumulate("DEVa/Update");
    // The timer already holds d from the plain stop. The first accumulating stop adds the whole
    // time since the start, which is at least d, giving 2 * d or more. The start has not moved, so
    // the second adds at least d once more.
    EXPECT_GE(a1, 2 * d);
    EXPECT_GE(a2 - a1, d);
    EXPECT_EQ(log.GetTimer("DEVa/Update").start, started.start);

    // A copy carries the start along with the duration, and creates the target name if it is
    // missing.
    log.CopyTimer("DEVa/Update", "SUF/Update");
    EXPECT_EQ(log.GetTimer("SUF/Update").duration, log.GetTimer("DEVa/Update").duration);
    EXPECT_EQ(log.GetTimer("SUF/Update").start, started.start);
    log.ResetTimer("DEVa/Update");
    EXPECT_EQ(log.GetTimer("DEVa/Update").duration, 0.0);

    log.SetTimerValue("DEVa/Set", 0.25);
    EXPECT_EQ(log.GetTimer("DEVa/Set").duration, 0.25);
    // A duration set by hand still gets a start time, although no StartTimer ran for this name.
    EXPECT_GT(log.GetTimer("DEVa/Set").start, 0.0);
    // DEVa/Update counts although it was reset, since a reset keeps the timer; SUF/Update lies
    // outside the prefix.
    EXPECT_EQ(log.GetTimersWithPrefix("DEVa/").size(), 2u);
}

// A slot is the named timer itself: what it starts and accumulates is what the names
// read, a switch stops one and starts the next at the same time, and the slot stays put
// while other timers are added (a rehash moves no timer).
TEST(YQLogTimers, SlotsAreTheNamedTimers) {
    YQLog log;
    yq::Thread::SetMainThread();
    log.SetMainThreadWatching(true);
    // Asking for a slot creates the timer, so both names are listed before either is started.
    YQLog::Timer* a = log.GetTimerSlot("DEVa/A");
    YQLog::Timer* b = log.GetTimerSlot("DEVa/B");
    EXPECT_EQ(log.GetTimerSlot("DEVa/A"), a);
    EXPECT_EQ(log.GetTimersWithPrefix("DEVa/").size(), 2u);
    log.StartTimerSlot(a, "DEVa/A");
    EXPECT_EQ(log.GetTimer("DEVa/A").start, a->start);
    EXPECT_EQ(log.GetMainThreadMark().name, "DEVa/A");
    yq::Thread::Sleep(0.001);
    // The last field picks an accumulating stop. DEVa/A has no duration yet, so adding to it gives
    // just the time since its start.
    const YQLog::TimerLink stopped{a, {}, true};
    const YQLog::TimerLink started{b, "DEVa/B", false};
    log.StepTimerSlots({&stopped, 1}, {&started, 1});
    EXPECT_EQ(log.GetMainThreadMark().name, "DEVa/B");
    // With a duration that began at zero, start plus duration is the clock reading of the stop. B
    // must start at that very reading, so no time is lost between the two. The sum can round,
    // hence the comparison with a small tolerance.
    EXPECT_DOUBLE_EQ(log.GetTimer("DEVa/B").start, a->start + a->duration) << "one reading of the clock";
    EXPECT_GE(log.GetTimer("DEVa/A").duration, 0.001);
    for (int i = 0; i < 1000; ++i)
        log.StartTimer("Other/" + std::to_string(i));
    EXPECT_EQ(log.GetTimerSlot("DEVa/B"), b);
    // B held nothing, so first is the time from its start to now. The stop by name below adds a
    // later, longer span from the same start, giving at least twice first.
    const double first = log.StopTimerSlotAccumulate(b);
    EXPECT_EQ(log.GetTimer("DEVa/B").duration, first);
    EXPECT_GE(log.StopTimerAccumulate("DEVa/B"), 2 * first) << "the same timer by name, still accumulating";
    log.SetMainThreadWatching(false);
}

// A plain stop through a slot is StopTimer by name: the duration is the time from the
// start to the stop's one clock reading (the main-thread mark's time), a second stop
// measures from the same start again instead of adding, and the stop moves the mark.
TEST(YQLogTimers, PlainSlotStopReportsWhatTheNamedStopDid) {
    struct Case {
        // Stops the named timer and returns the duration the call reported, so both ways of
        // stopping go through the same checks.
        const char* how;
        std::function<double(YQLog&, const char*)> stop;
    };
    const Case cases[] = {
        {"by name", [](YQLog& log, const char* name) { return log.StopTimer(name); }},
        {"by slot", [](YQLog& log, const char* name) { return log.StopTimerSlot(log.GetTimerSlot(name), name); }},
    };
    yq::Thread::SetMainThread();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        YQLog log;
        log.SetMainThreadWatching(true);
        log.StartTimer("DEVa/Zone");
        const double start = log.GetTimer("DEVa/Zone").start;
        // For a start at s and stops at s + 1 and s + 3, the two durations are 1 and 3. A stop
        // that added would give 4 the second time.
        for (int stop = 0; stop < 2; ++stop) {
            log.StartTimer("DEVa/Inner"); // moves the mark away from the zone
            const double d = c.stop(log, "DEVa/Zone");
            const YQLog::MainThreadMark mark = log.GetMainThreadMark();
            EXPECT_EQ(mark.name, "DEVa/Zone") << "stop " << stop << " did not move the mark";
            EXPECT_EQ(log.GetTimer("DEVa/Zone").duration, d);
            EXPECT_DOUBLE_EQ(d, mark.time - start) << "stop " << stop << " is not measured from the one start";
            EXPECT_EQ(log.GetTimer("DEVa/Zone").start, start);
        }
        // Just Zone and Inner; a slot lookup that made a timer of its own would be a third.
        EXPECT_EQ(log.GetTimersWithPrefix("DEVa/").size(), 2u) << "the slot is the named timer, no second one";
        log.SetMainThreadWatching(false);
    }
}

// One step through slots does what the calls one by one did at its one clock reading:
// a plain stop sets the duration from the start and moves the mark, an accumulating
// stop adds and leaves it, a start moves the start and the mark; the mark ends on the
// name the last of those calls would leave. The reference is the same calls by name on
// a second store, whose mark must end on the same name.
TEST(YQLogTimers, StepThroughSlotsDoesWhatTheCallsOneByOneDid) {
    // A stop by name, turned into a TimerLink once the store it belongs to exists.
    struct Link {
        const char* name;
        bool accumulate;
    };
    struct Case {
        const char* what;
        std::vector<Link> stops;
        std::vector<const char*> starts;
    };
    const Case cases[] = {
        {"a start", {}, {"T/A"}},
        {"a plain stop", {{"T/A", false}}, {}},
        {"an accumulating stop", {{"T/A", true}}, {}},
        {"a plain stop and the next start", {{"T/A", false}}, {"T/B"}},
        {"an accumulating stop and the next start", {{"T/A", true}}, {"T/B"}},
        {"an enclosing timer and its first step started", {}, {"T/E", "T/A"}},
        {"the last step and its enclosing timer stopped", {{"T/A", false}, {"T/E", false}}, {}},
        {"a plain stop, then an accumulating one", {{"T/A", false}, {"T/B", true}}, {}},
        {"the stop and start of one timer", {{"T/A", false}}, {"T/A"}},
    };
    yq::Thread::SetMainThread();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        YQLog stepped;
        YQLog named;
        // The three timers get different durations, 0.25, 0.5 and 0.75, so an accumulating stop
        // that lands on the wrong timer shows in the sums.
        double value = 0.25;
        for (const char* name : {"T/A", "T/B", "T/E"}) {
            stepped.SetTimerValue(name, value);
            named.SetTimerValue(name, value);
            value += 0.25;
        }
        stepped.SetMainThreadWatching(true);
        named.SetMainThreadWatching(true);
        stepped.StartTimer("T/Before"); // the mark before the step
        named.StartTimer("T/Before");
        const YQLog::MainThreadMark markBefore = stepped.GetMainThreadMark();
        std::map<std::string, YQLog::Timer> before;
        for (const char* name : {"T/A", "T/B", "T/E"})
            before[name] = stepped.GetTimer(name);

        // The slots belong to the stepped store. All three names were set above, so looking them
        // up adds no timer and the count compared at the end stays meaningful.
        std::vector<YQLog::TimerLink> stops, starts;
        for (const Link& l : c.stops)
            stops.push_back({stepped.GetTimerSlot(l.name), l.name, l.accumulate});
        for (const char* name : c.starts)
            starts.push_back({stepped.GetTimerSlot(name), name, false});
        const double reading = stepped.StepTimerSlots(stops, starts);
        // Stops come before starts, the order in which the step treats its two lists. This store
        // reads the clock at its own moments, so only its mark's name and its number of timers are
        // compared, not its times.
        for (const Link& l : c.stops)
            l.accumulate ? named.StopTimerAccumulate(l.name) : named.StopTimer(l.name);
        for (const char* name : c.starts)
            named.StartTimer(name);

        const YQLog::MainThreadMark mark = stepped.GetMainThreadMark();
        EXPECT_EQ(mark.name, named.GetMainThreadMark().name);
        // When the step left the mark where it was, as a lone accumulating stop does, the time
        // must be the old one as well. In the other cases it is the step's single reading. After a
        // plain stop of T/A and an accumulating one of T/B, the mark is T/A at that reading, not
        // T/B.
        EXPECT_EQ(mark.time, mark.name == markBefore.name ? markBefore.time : reading);
        std::map<std::string, YQLog::Timer> expected = before;
        // Stops are worked out before the starts below overwrite anything. In the case that stops
        // and starts T/A, its duration must run from the old start, and only then may the start
        // become the reading.
        for (const Link& l : c.stops) {
            YQLog::Timer& t = expected[l.name];
            // T/A holds 0.25: an accumulating stop makes it 0.25 plus the time since its start, a
            // plain one just that time. The results are compared exactly further down, so this sum
            // has to round as the store's does.
            t.duration = (l.accumulate ? t.duration : 0.0) + (reading - t.start);
        }
        for (const char* name : c.starts)
            expected[name].start = reading;
        for (const auto& [name, t] : expected) {
            EXPECT_EQ(stepped.GetTimer(name).start, t.start) << name;
            EXPECT_EQ(stepped.GetTimer(name).duration, t.duration) << name;
        }
        EXPECT_EQ(stepped.GetTimersWithPrefix("").size(), named.GetTimersWithPrefix("").size());
    }
}

// A chain of links, alone or inside an enclosing timer, leaves every timer with what
// its own start and stop at the chain's readings would: each link runs from its step's
// reading to the next, the enclosing timer from the first link's start to the last
// link's stop, and the mark ends as the last call by name would leave it.
TEST(YQLogTimers, ChainRunsItsLinksBetweenItsReadings) {
    struct Case {
        const char* what;
        bool enclosed;
        bool accumulate[2];
        // Shows who marked last: a plain stop at the end marks its own name, and an enclosing
        // timer is stopped after the last link, so Chain/E wins when there is one.
        const char* markAfter; // the mark once the chain has ended
    };
    const Case cases[] = {
        {"plain links", false, {false, false}, "Chain/B"},
        {"accumulating links", false, {true, true}, "Chain/B"}, // left by the last start
        {"plain links inside a plain timer", true, {false, false}, "Chain/E"},
        {"accumulating links inside a plain timer", true, {true, true}, "Chain/E"},
        {"a plain link, then an accumulating one", false, {false, true}, "Chain/B"},
    };
    // The chain is built from links alone and is given no store, so the test reads its results
    // from the shared one. The watching flag is saved here and put back at the end for whatever
    // runs next in this process.
    YQLog& log = YQLog::Get();
    yq::Thread::SetMainThread();
    const bool watching = log.IsMainThreadWatching();
    log.SetMainThreadWatching(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The timers outlive each case, so all are set back to 0.5. That figure tells a plain
        // stop, which replaces it, from an accumulating one, which adds to it, and shows when
        // Chain/E was not touched.
        for (const char* name : {"Chain/A", "Chain/B", "Chain/E"})
            log.SetTimerValue(name, 0.5);
        const YQLog::TimerLink a{log.GetTimerSlot("Chain/A"), "Chain/A", c.accumulate[0]};
        const YQLog::TimerLink b{log.GetTimerSlot("Chain/B"), "Chain/B", c.accumulate[1]};
        const YQLog::TimerLink e{log.GetTimerSlot("Chain/E"), "Chain/E", false};
        // Together with the reading taken after the block, this brackets the chain's own clock
        // readings, which cannot be known in advance.
        const double opened = yq::GetAppTime();
        double first = 0.0, second = 0.0;
        {
            // The optional lets the case choose between the two constructors while the chain still
            // ends with the block. Its end makes the last stop, so the checks that need it come
            // after the closing brace.
            std::optional<yq::YQLogTimerChain> chain;
            if (c.enclosed)
                chain.emplace(e, a);
            else
                chain.emplace(a);
            first = chain->Reading();
            EXPECT_GE(first, opened);
            EXPECT_EQ(log.GetTimer("Chain/A").start, first);
            EXPECT_EQ(log.GetMainThreadMark().name, "Chain/A") << "the first link's start marks last";
            if (c.enclosed) {
                EXPECT_EQ(log.GetTimer("Chain/E").start, first);
            }
            // Stops A and starts B at one reading, so A's duration is exactly the distance between
            // the two readings and nothing falls between the links.
            chain->Next(b);
            second = chain->Reading();
            EXPECT_GE(second, first);
            EXPECT_EQ(log.GetTimer("Chain/B").start, second);
            EXPECT_EQ(log.GetTimer("Chain/A").duration, (c.accumulate[0] ? 0.5 : 0.0) + (second - first));
            EXPECT_EQ(log.GetMainThreadMark().name, "Chain/B");
        }
        const double closed = yq::GetAppTime();
        // The reading of the final stop is gone with the chain, so it is worked back from B: its
        // duration, less the 0.5 it held before if it accumulates. With second at 10.2 and 0.4
        // gained, the chain ended at 10.6.
        const double lastRun = log.GetTimer("Chain/B").duration - (c.accumulate[1] ? 0.5 : 0.0);
        EXPECT_GE(lastRun, 0.0);
        EXPECT_LE(second + lastRun, closed);
        EXPECT_EQ(log.GetMainThreadMark().name, c.markAfter);
        if (c.enclosed) {
            // The end time was recovered through additions and subtractions, which may round, so
            // it is compared within a small margin and not exactly.
            EXPECT_NEAR(log.GetTimer("Chain/E").duration, second + lastRun - first, 1e-9)
                << "the enclosing timer stops at the last link's reading";
            EXPECT_NEAR(log.GetMainThreadMark().time, second + lastRun, 1e-9);
        } else {
            EXPECT_EQ(log.GetTimer("Chain/E").duration, 0.5) << "no enclosing timer: untouched";
        }
    }
    log.SetMainThreadWatching(watching);
}

// A roll does what copying and resetting each timer by name did, also after the store
// gained timers (its kept pairs are found again) and over rolls in a row.
TEST(YQLogTimers, RollCopiesAndResetsAsTheNamedLoopDid) {
    // The reference: copy each DEVa timer to its SUF name, then reset all but the frame timer.
    // substr(5) drops the five characters of "DEVa/", so DEVa/A goes to SUF/A.
    const auto namedRoll = [](YQLog& log) {
        for (const YQLog::NamedTimer& t : log.GetTimersWithPrefix("DEVa/")) {
            log.CopyTimer(t.name, "SUF/" + t.name.substr(5));
            if (t.name != "DEVa/Frame")
                log.ResetTimer(t.name);
        }
    };
    // Names and durations only, in sorted order. Start times are clock readings that differ
    // between the two stores and would make equal rolls look different.
    const auto durations = [](const YQLog& log) {
        std::vector<std::pair<std::string, double>> all;
        for (const YQLog::NamedTimer& t : log.GetTimersWithPrefix(""))
            all.emplace_back(t.name, t.timer.duration);
        std::sort(all.begin(), all.end());
        return all;
    };
    YQLog rolled;
    YQLog named;
    // One roll object serves all the steps, so the pairs it keeps from one roll are put to use in
    // the next.
    YQLog::TimerRoll roll("DEVa/", "SUF/", {"DEVa/Frame"});
    // Each row names the timers set before one roll, with null filling the unused places.
    const char* steps[][3] = {
        {"DEVa/Frame", "DEVa/A", "Other/C"},
        {"DEVa/A", "DEVa/B", "DEVa/Frame"}, // B is new: the pairs are found again
        {"DEVa/B", nullptr, nullptr},       // no new timer: the kept pairs
        {"SUF/A", "DEVa/D", nullptr},       // a kept figure overwritten by hand, then rolled again
    };
    double value = 0.25;
    for (const auto& step : steps) {
        for (const char* name : step) {
            if (!name)
                continue;
            rolled.SetTimerValue(name, value);
            named.SetTimerValue(name, value);
            value += 0.25;
        }
        // In the last row SUF/A is set to 2.0 by hand while DEVa/A has been 0 since its last
        // reset. The roll copies that 0 over it, so a figure written straight to a SUF name lasts
        // only until the next roll if its DEVa timer exists.
        rolled.RollTimers(roll);
        namedRoll(named);
        EXPECT_EQ(durations(rolled), durations(named)) << "after the step setting " << step[0];
        // Starts are compared inside one store. They agree only if the copy took the start along
        // and the reset cleared the duration without touching it.
        for (const YQLog::NamedTimer& t : rolled.GetTimersWithPrefix("DEVa/"))
            EXPECT_EQ(rolled.GetTimer("SUF/" + t.name.substr(5)).start, t.timer.start) << t.name;
    }
    EXPECT_EQ(rolled.GetTimer("SUF/Frame").duration, rolled.GetTimer("DEVa/Frame").duration);
    EXPECT_GT(rolled.GetTimer("DEVa/Frame").duration, 0.0) << "a kept timer is not reset";
    EXPECT_EQ(rolled.GetTimer("DEVa/A").duration, 0.0);

    YQLog other;
    other.SetTimerValue("DEVa/E", 1.0);
    other.RollTimers(roll); // the same roll on another store finds that store's timers
    EXPECT_EQ(other.GetTimer("SUF/E").duration, 1.0);
    EXPECT_EQ(other.GetTimer("DEVa/E").duration, 0.0);
    // E was set only in the other store. A missing timer reads as 0, so any other figure would
    // mean that the second roll had written into the first store.
    EXPECT_EQ(rolled.GetTimer("SUF/E").duration, 0.0);
}

TEST(YQLogTimers, MainThreadMarkFollowsOnlyTheMainThread) {
    YQLog log;
    yq::Thread::SetMainThread();
    log.SetMainThreadWatching(true);
    log.StartTimer("DEVa/Load");
    const auto mark = log.GetMainThreadMark();
    EXPECT_EQ(mark.name, "DEVa/Load");
    // The start and the mark come from the same clock reading, so exact equality holds.
    EXPECT_EQ(mark.time, log.GetTimer("DEVa/Load").start);

    std::thread worker([&] {
        log.StartTimer("Worker/Step");
        log.StopTimer("Worker/Step");
    });
    // Joined before the mark is read, so the worker's start and stop are over and had their chance
    // to move it.
    worker.join();
    EXPECT_EQ(log.GetMainThreadMark().name, "DEVa/Load");
    EXPECT_EQ(log.GetMainThreadMark().time, mark.time) << "watching: the mark's own time";

    // This name was never started. The stop still moves the mark, even though stopping an unknown
    // timer adds none to the store.
    log.StopTimer("DEVa/Stop");
    EXPECT_EQ(log.GetMainThreadMark().name, "DEVa/Stop") << "a stop moves the mark too";

    log.SetMainThreadWatching(false);
    EXPECT_FALSE(log.IsMainThreadWatching());
    // With watching off the reported time is the current one, so two reads with a sleep between
    // them must differ.
    const double t1 = log.GetMainThreadMark().time;
    yq::Thread::Sleep(0.001);
    EXPECT_GT(log.GetMainThreadMark().time, t1) << "not watching: always the current time";
}

TEST(YQLogEntries, IdsCountFromOneAndOnly500Stay) {
    YQLog log;
    // 0 means that nothing has been logged, and since ids begin at 1 a reader can start from 0 and
    // get all that is kept.
    EXPECT_EQ(log.GetLastEntryId(), 0u);
    for (int i = 1; i <= 501; ++i)
        log.AddEntry("line " + std::to_string(i));
    EXPECT_EQ(log.GetLastEntryId(), 501u);
    auto all = log.GetEntriesSince(0);
    // Entry 1 was dropped to make room for entry 501, leaving ids 2 to 501. Ids are not
    // renumbered, so a reader's last seen id stays valid.
    ASSERT_EQ(all.size(), 500u);
    EXPECT_EQ(all.front().id, 2u);
    EXPECT_EQ(all.front().text, "line 2");
    EXPECT_EQ(all.back().id, 501u);
    // Only ids above the given one are returned: 499 gives 500 and 501.
    auto tail = log.GetEntriesSince(499);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[0].id, 500u);
    EXPECT_EQ(tail[0].type, YQLog::kEntryInfo);
}

TEST(YQLogEntries, ErrorsAreEntriesAndTheLast30Errors) {
    YQLog log;
    for (int i = 1; i <= 31; ++i)
        log.AddErrorEntry("error " + std::to_string(i));
    log.AddEntry("info");
    auto errors = log.GetErrors();
    ASSERT_EQ(errors.size(), 30u);
    // Errors are listed newest first, unlike entries. Of 31 errors the oldest is dropped, which
    // leaves 31 down to 2.
    EXPECT_EQ(errors.front(), "error 31");
    EXPECT_EQ(errors.back(), "error 2");
    // Errors and plain entries share one count of ids: the 31st error has id 31 and the info line
    // after it id 32.
    auto entries = log.GetEntriesSince(30);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].type, YQLog::kEntryError);
    EXPECT_EQ(entries[1].type, YQLog::kEntryInfo);
}

TEST(YQLogMemory, ReportCountsItemsAndTextLengths) {
    YQLog log;
    MemoryReport empty;
    log.ReportMemoryUsage(empty);
    // What an empty store reports, taken as the base so that the later check does not depend on
    // the size of the class.
    const auto base = empty.bytes.at("Log System");
    EXPECT_GE(base, sizeof(YQLog));
    EXPECT_EQ(empty.counts.at("Log Entries"), 0u);
    EXPECT_EQ(empty.counts.at("Log Series"), 0u);

    log.SetValue("v", 1.0f);
    log.AddSeriesValue("s", 1.0f);
    log.SetPeriodValue("p", 1.0f);
    log.SetStrValue("t", std::string(1000, 'x'));
    log.StartTimer("timer");
    log.AddEntry(std::string(2000, 'y'));
    MemoryReport r;
    r.bytes["Log System"] = 5; // added to, not replaced
    log.ReportMemoryUsage(r);
    // The 5 already in the report, the empty store, and the 1000 and 2000 characters of text. It
    // is a lower bound, since containers and names may take more.
    EXPECT_GE(r.bytes.at("Log System"), 5 + base + 3000);
    EXPECT_EQ(r.counts.at("Log Entries"), 1u);
    // One each for v, s, p, t and the timer; the entry has a count of its own.
    EXPECT_EQ(r.counts.at("Log Series"), 5u);
}

// The combined view starts from the named map and lets the fixed fields win: "UI" reads 77 from
// uiBytes, not 1, while "Renderer" has no field here and passes through.
TEST(MemoryReportViews, FixedFieldsReplaceSameNamedEntries) {
    MemoryReport r;
    r.bytes["UI"] = 1;
    r.bytes["Renderer"] = 500;
    r.uiBytes = 77;
    r.assetCacheBytes = 10;
    r.assetResourceBytes = 20;
    r.assetSysBytes = 30;
    const auto bytes = r.GetAllBytes();
    EXPECT_EQ(bytes.at("UI"), 77u);
    EXPECT_EQ(bytes.at("Renderer"), 500u);
    EXPECT_EQ(bytes.at("Assets - Cache"), 10u);
    EXPECT_EQ(bytes.at("Assets - Resources"), 20u);
    EXPECT_EQ(bytes.at("Assets - Sys"), 30u);
    EXPECT_EQ(r.bytes.at("UI"), 1u) << "the report itself is unchanged";

    r.counts["Log Entries"] = 4;
    const auto counts = r.GetAllCounts();
    // Asset counts are present even when zero; at() would throw for a missing key.
    EXPECT_EQ(counts.at("Assets - All"), 0u);
    EXPECT_EQ(counts.at("Assets - Cached"), 0u);
    EXPECT_EQ(counts.at("Assets - Loaded"), 0u);
    EXPECT_EQ(counts.at("Log Entries"), 4u);
    r.assetsAll = 0xFFFFFFFFu;
    // Extending the sign of 0xFFFFFFFF to 64 bits would give 18446744073709551615 instead.
    EXPECT_EQ(r.GetAllCounts().at("Assets - All"), 4294967295ull) << "widened without sign";
}

TEST(YQLogThreads, ConcurrentCountersAddUp) {
    YQLog log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                log.AddValue("Files/Open Now", 1.0f);
                log.AddEntry("x");
            }
        });
    for (auto& t : threads)
        t.join();
    // 4 threads times 1000 additions. A lost update would leave less, and a float holds whole
    // numbers of this size exactly, so the comparison can be exact.
    EXPECT_EQ(log.GetValue("Files/Open Now", 0.0f), 4000.0f);
    // The last id counts all entries ever added, not only those still kept.
    EXPECT_EQ(log.GetLastEntryId(), 4000u);
}

} // namespace

TEST(YQLogText, KeepsTheRunsFirstLinesAndTheLatestOnesWithinBounds) {
    yq::YQLog log;
    EXPECT_EQ(log.GetLogText(), "");
    // The text is kept in one head buffer for the start of the run and two rolling ones for the
    // latest lines, so head + 2 * roll bounds its size.
    const std::size_t head = yq::YQLog::kLogTextHeadBytes;
    const std::size_t roll = yq::YQLog::kLogTextRollBytes;
    const std::string line(99, 'x');
    std::size_t written = 0;
    int n = 0;
    // Rebuilds a line from its number alone, so any line found in the text can be checked in full.
    auto numbered = [&](int i) { return "line " + std::to_string(i) + " " + line + "\n"; };
    // Far more than the three buffers hold.
    while (written < 10 * (head + 2 * roll)) {
        const std::string text = numbered(n++);
        log.AppendLogText(text);
        written += text.size();
    }
    const std::string text = log.GetLogText();
    EXPECT_LE(text.size(), head + 2 * roll);
    // A lower bound as well: a good part of the recent lines must remain next to the head, not
    // just the last few.
    EXPECT_GT(text.size(), head + roll / 2);
    // Searching backwards from position 0 can match only at the very start, so this tests how the
    // text begins.
    EXPECT_EQ(text.rfind("line 0 ", 0), 0u);                         // the first line
    EXPECT_NE(text.find(numbered(n - 1)), std::string::npos);        // the last line
    EXPECT_EQ(text.back(), '\n');
    // Whole lines only, in order: every line of the text is one that was written.
    std::size_t at = 0;
    int previous = -1;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const int number = std::stoi(text.substr(at + 5));
        // Numbers must grow but may jump, because the lines between the head and the rolling part
        // have been dropped.
        EXPECT_GT(number, previous);
        EXPECT_EQ(text.substr(at, end + 1 - at), numbered(number));
        previous = number;
        at = end + 1;
    }
    // A huge line is cut to one rolling buffer.
    log.AppendLogText(std::string(5 * roll, 'y'));
    EXPECT_LE(log.GetLogText().size(), head + 2 * roll);
}
