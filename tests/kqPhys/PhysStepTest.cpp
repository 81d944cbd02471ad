// The stepper: its configuration, the order and stamps of steps, frames over several
// calls, the lag limit, the timer reports, the statistics and the per-object exits.

#include "PhysWorldTestSupport.h"
#include "support/LegacyLogCapture.h"

#include "Core/Thread/Logging.h"

#include <spdlog/sinks/base_sink.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

using phys_test::FakeObject;
using phys_test::PhysWorldFixture;

namespace {

// Drives the physics stepper through a small world of fake objects and checks which steps ran, in
// what order and with which stamps. A recording step function, registered as an object class,
// appends to one shared visit list, which tests compare with the stepper's counters and
// statistics. The fixture empties that list and registers the class before a test body runs; a
// typical test then configures the stepper, links objects to domains and calls KqPhysRunStep with
// a target stamp in microseconds. Other tests call the per-object step, the split function and the
// membership functions directly, or capture the log to check reports.
struct Visit {
    std::int32_t object;
    std::int32_t domain;
    std::int64_t start;
    std::int32_t stepUs;
    bool operator==(const Visit&) const = default;
};

// The list is shared because a step function is a plain function pointer and cannot carry a test's
// state. It outlives the single test, so SetUp must clear it.
std::vector<Visit>& Visits() {
    static std::vector<Visit> v;
    return v;
}

// Checks that the context agrees with itself before noting the visit: the domain record matches
// the domain argument, the class is the one holding this function, and the kinetic props are the
// object's own. The return value 7 has no meaning of its own; it lets
// RunStepExitsForEachObjectState see that a step function's result is passed back.
std::int32_t Record(_KqPhysStepCtx& ctx, std::int32_t domain) {
    EXPECT_EQ(ctx.domain->id, domain);
    EXPECT_EQ(ctx.cls->step, &Record);
    EXPECT_EQ(ctx.stepper, &ctx.world->stepper);
    EXPECT_EQ(ctx.ids[0], -1);
    EXPECT_EQ(ctx.mode, 3);
    EXPECT_EQ(static_cast<FakeObject*>(ctx.object)->kinetic, ctx.kinetic);
    Visits().push_back({ctx.objectId, domain, ctx.step->startStamp, ctx.step->stepUs});
    return 7;
}

// What the program log receives while it lives, with where each entry says it comes from.
struct Placed {
    spdlog::level::level_enum level;
    std::string message, file, function;
    int line;
};

class PlaceSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Returns a copy taken under the mutex that base_sink holds while it calls sink_it_, so a
    // reader never sees the vector in the middle of an append.
    std::vector<Placed> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The payload is a view that is valid only during this call, hence the copy into a string.
        // An entry logged without a source location has null names, and building a std::string
        // from null is undefined, so they become empty strings.
        lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size()),
                          msg.source.filename ? msg.source.filename : "", msg.source.funcname ? msg.source.funcname : "",
                          msg.source.line});
    }
    void flush_() override {}

private:
    std::vector<Placed> lines_;
};

// Keeps a sink attached to the program logger for its own lifetime. Declare it before the call
// whose entries are wanted; what was logged earlier is not in Lines().
class PlaceCapture {
public:
    PlaceCapture() {
        // The logger is global to the process, so it is created only when nothing has done so yet.
        // This lets a test using the capture run alone or after others.
        if (!yq::Logging::GetLogger()) yq::Logging::Init("test", 5, false, 1);
        yq::Logging::SetLevel(5);
        yq::Logging::GetLogger()->sinks().push_back(sink_);
    }
    ~PlaceCapture() {
        if (auto* l = yq::Logging::GetLogger()) {
            auto& s = l->sinks();
            // shared_ptr compares by address, so this takes out just the sink added by this object
            // and leaves other sinks attached.
            s.erase(std::remove(s.begin(), s.end(), sink_), s.end());
        }
    }
    std::vector<Placed> Lines() { return sink_->Lines(); }

private:
    // Built by the member initializer, so it exists before the constructor body hands it to the
    // logger.
    std::shared_ptr<PlaceSink> sink_ = std::make_shared<PlaceSink>();
};

class PhysStep : public ::testing::Test, public PhysWorldFixture {
protected:
    void SetUp() override {
        Visits().clear();
        // The index is new for each test because the class belongs to this test's world. Objects
        // must be given it before they can reach Record.
        cls = world->AddClass(&Record, nullptr, "recording");
    }
    // Also checks the error contract on every call: the text is empty exactly when the call
    // succeeds. The result is returned so that a test can stop with ASSERT_TRUE instead of running
    // on an idle stepper.
    bool Configure(std::int32_t first, std::int32_t frame, std::int32_t last, std::int64_t lag, std::int64_t base) {
        std::string err;
        const bool ok = KqPhysConfigureStepper(*world, first, frame, last, lag, base, &err);
        EXPECT_EQ(ok, err.empty()) << err;
        return ok;
    }
    // Adds an object that will reach Record, linked to its domain but not registered in cells (the
    // true and false arguments). The domain is a wish: the link is clamped to the configured
    // range, so configure first if the bucket matters.
    FakeObject& Stepped(std::int32_t id, std::int32_t domain) {
        FakeObject& o = AddMover(id, domain);
        o.classIndex = cls;
        EXPECT_EQ(AddObjectToPhysics(*world, id, true, false), 0);
        return o;
    }
    std::int32_t cls = -1;
};

TEST_F(PhysStep, ConfigurationRefusesBadRangesAndLeavesTheStepperIdle) {
    // The two size cases in numbers: steps double per domain, so a base of 5,000,000 us gives
    // domain 10 a step of 5,000,000 * 512 = 2,560,000,000 us, above the signed 32-bit maximum of
    // 2,147,483,647. A lag limit of 2^50 us with 1 us frames would allow 2^50 frames in one call.
    struct Case {
        std::int32_t first, frame, last;
        std::int64_t lag, base;
        const char* why;
    } cases[] = {
        {0, 1, 3, 100000, 5000, "1 <= first"},        // a range from 0 reads before the domain records
        {1, 4, 3, 100000, 5000, "1 <= first"},        // frame domain above last
        {2, 1, 3, 100000, 5000, "1 <= first"},        // frame domain below first
        {1, 1, 11, 100000, 5000, "1 <= first"},       // eleven domains
        {1, 2, 3, 0, 5000, "lag limit must be positive"},
        {1, 2, 3, -5, 5000, "lag limit must be positive"},
        {1, 1, 10, 100000, 5000000, "base step"},     // the coarsest step would not fit 32 bits
        {1, 1, 1, std::int64_t(1) << 50, 1, "more than"},  // one call could run unbounded frames
    };
    for (const Case& c : cases) {
        // A good configuration goes first in every round. Without it the zeros checked below could
        // be left over from construction or from the previous refusal, and would not show that a
        // refused call clears a working stepper.
        ASSERT_TRUE(Configure(1, 1, 2, 100000, 5000));
        std::string err;
        EXPECT_FALSE(KqPhysConfigureStepper(*world, c.first, c.frame, c.last, c.lag, c.base, &err));
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(err.rfind("KqPhysConfigureStepper: ", 0), 0u) << err;
        EXPECT_EQ(world->stepper.lagLimit, 0);
        EXPECT_EQ(world->stepper.params.first, 0);
        EXPECT_FALSE(world->stepper.IsActive());
    }
    // Idle: a step call runs nothing, however far the target.
    Stepped(1, 1);
    KqPhysRunStep(*world, 1, 10000000, 0);
    EXPECT_TRUE(Visits().empty());
    EXPECT_EQ(world->stepper.reachedStamp, 0);
}

TEST_F(PhysStep, NothingStepsWithoutAConfiguration) {
    Stepped(1, 1);
    KqPhysRunStep(*world, 1, 10000000, 0);
    EXPECT_TRUE(Visits().empty());
    EXPECT_EQ(world->stepper.frameCount, 0);
}

TEST_F(PhysStep, OneFrameRunsTheDomainsInTheirOrderWithTheirStamps) {
    // Domain 3 is the frame domain, so one frame lasts 4 * 5000 = 20000 us and the target below
    // asks for exactly one.
    ASSERT_TRUE(Configure(1, 3, 3, 10000000, 5000));
    EXPECT_EQ(world->stepper.nextDomain, 1);
    Stepped(1, 1);
    Stepped(2, 2);
    Stepped(3, 3);
    KqPhysRunStep(*world, 4, 20000, 0);
    // A coarser step runs once the finer steps covering the same span are done, and its stamp is
    // the start of that span. Domain 2 therefore runs after two steps of domain 1 yet starts at 0,
    // and domain 3 comes last, also from 0.
    const std::vector<Visit> expected = {{1, 1, 0, 5000},     {1, 1, 5000, 5000},  {2, 2, 0, 10000},
                                         {1, 1, 10000, 5000}, {1, 1, 15000, 5000}, {2, 2, 10000, 10000},
                                         {3, 3, 0, 20000}};
    EXPECT_EQ(Visits(), expected);
    EXPECT_EQ(world->stepper.reachedStamp, 20000);
    // 4 steps of domain 1, 2 of domain 2 and 1 of domain 3. The units count finest steps: 20000 /
    // 5000 = 4.
    EXPECT_EQ(world->stepper.stepCount, 7);
    EXPECT_EQ(world->stepper.unitsDone, 4);
    // The statistics: one entry per step, each with the object it visited.
    ASSERT_EQ(world->statCount, 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(world->stats[i].frameNumber, 4);
        EXPECT_EQ(world->stats[i].visited, 1);
        EXPECT_EQ(world->stats[i].sleeping, 0);
    }
}

TEST_F(PhysStep, AWholeFrameRunsForATargetInsideItAndTheNextCallBehindRunsNothing) {
    ASSERT_TRUE(Configure(1, 3, 3, 10000000, 5000));
    Stepped(1, 1);
    // The target 3000 lies inside the first frame, and frames are not cut short, so time advances
    // to 20000. The next call's target of 19000 is then already covered.
    KqPhysRunStep(*world, 1, 3000, 0);
    EXPECT_EQ(Visits().size(), 4u);  // the frame's four finest steps
    EXPECT_EQ(world->stepper.reachedStamp, 20000);
    Visits().clear();
    KqPhysRunStep(*world, 2, 19000, 0);
    EXPECT_TRUE(Visits().empty());
    EXPECT_EQ(world->stepper.reachedStamp, 20000);
}

TEST_F(PhysStep, CountsCarryOverFromFrameToFrame) {
    // Frame domain 1 of three: each frame is one finest step; coarser steps follow the
    // counting scheme over several calls.
    ASSERT_TRUE(Configure(1, 1, 3, 10000000, 5000));
    Stepped(1, 1);
    Stepped(2, 2);
    Stepped(3, 3);
    // With targets 5000 apart, the calls run domains {1}, {1, 2}, {1} and {1, 2, 3}. A stepper
    // that restarted its count at each call would never get to domains 2 and 3 here.
    for (int call = 1; call <= 4; ++call) KqPhysRunStep(*world, call, std::int64_t(call) * 5000, 0);
    std::vector<std::int32_t> domains;
    for (const Visit& v : Visits()) domains.push_back(v.domain);
    EXPECT_EQ(domains, (std::vector<std::int32_t>{1, 1, 2, 1, 1, 2, 3}));
    EXPECT_EQ(world->stepper.frameCount, 4);
}

TEST_F(PhysStep, TheLagLimitSkipsTimeThatIsNeverSimulated) {
    ASSERT_TRUE(Configure(1, 3, 3, 100000, 5000));
    Stepped(1, 1);
    // The LL suffix keeps the product in 64 bits; 3,600,000,000 does not fit a signed 32-bit
    // integer.
    const std::int64_t hour = 3600LL * 1000000;
    KqPhysRunStep(*world, 1, hour, 0);
    EXPECT_EQ(world->stepper.reachedStamp, hour);
    // The rest of the hour is dropped, not postponed: the first step starts 100,000 us before the
    // target, and 5 frames of 4 finest steps give the 20 visits.
    EXPECT_EQ(world->stepper.frameCount, 5);  // 100,000 us of 20,000 us frames
    ASSERT_EQ(Visits().size(), 20u);
    EXPECT_EQ(Visits().front().start, hour - 100000);
}

TEST_F(PhysStep, ATargetFarBehindIsReportedFirstAndThenEveryHundredth) {
    ASSERT_TRUE(Configure(1, 1, 1, 100000000, 5000));
    // The lag limit of 100 s is above this 5 s jump, so the clock really is at 5,000,000 before
    // the target goes backwards. The capture starts afterwards to hold only the reports under
    // test.
    KqPhysRunStep(*world, 1, 5000000, 0);
    ASSERT_EQ(world->stepper.reachedStamp, 5000000);
    legacy_test::LegacyLogCapture log;
    KqPhysRunStep(*world, 2, 1234567, 0);
    EXPECT_NE(log.Text().find("Error: KqPhysRunStep: Something is wrong with the timer! Last stamp was 5,0,0 "
                              "(5.000), new stamp is 1,234,567 (1.235)\n"),
              std::string::npos)
        << log.Text();
    // Together with the call above this makes 100 late calls and still one report; the 101st
    // brings the second. The clock stays where it was throughout.
    for (int i = 0; i < 99; ++i) KqPhysRunStep(*world, 3, 1000000, 0);
    EXPECT_EQ(log.Count("Something is wrong with the timer!"), 1u);
    KqPhysRunStep(*world, 4, 1000000, 0);
    EXPECT_EQ(log.Count("Something is wrong with the timer!"), 2u);
    EXPECT_EQ(world->stepper.reachedStamp, 5000000);
}

TEST_F(PhysStep, StampTexts) {
    EXPECT_EQ(KqPhysStampText(0), "0,0,0 (0.000)");
    // 3,723,004,005 us splits into 3723 s, 4 ms and 5 us, written without zero padding. The
    // bracket gives the same stamp in seconds to three decimals.
    EXPECT_EQ(KqPhysStampText(3723004005), "3723,4,5 (3723.004)");
}

TEST_F(PhysStep, AnEmptyDomainRecordsAStatisticsEntryThatEndsTheDump) {
    ASSERT_TRUE(Configure(1, 2, 2, 10000000, 5000));
    Stepped(1, 1);
    world->ResetStepStats();
    KqPhysRunStep(*world, 9, 10000, 0);
    ASSERT_EQ(world->statCount, 3);  // 1, 1, 2
    EXPECT_EQ(world->stats[0].frameNumber, 9);
    EXPECT_EQ(world->stats[1].frameNumber, 9);
    // A step over a domain without objects stores -1 instead of the frame number. The dump takes
    // -1 as the end of the list, so it prints the two entries before it and not this one.
    EXPECT_EQ(world->stats[2].frameNumber, -1);
    std::string dump;
    world->DumpStepStats(dump);
    EXPECT_EQ(dump.rfind("Frame #9: steps[active+sleeping objs->ms]:\n1+0->", 0), 0u) << dump;
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '>'), 3);  // header's and two entries'
}

TEST(PhysStepStats, DumpFormsAndTheCap) {
    _KqPhysWorld w;
    std::string out;
    w.DumpStepStats(out);
    EXPECT_EQ(out, "");  // first entry -1: nothing
    // The arguments are frame, microseconds, visited and sleeping. The dump shows active as
    // visited minus sleeping, so 4 and 1 print as 3+1, and 1500 us prints as 1.50 ms. A line holds
    // five entries, so the sixth starts a new one.
    for (int i = 0; i < 7; ++i) w.RecordStepStat(3, 1500, 4, 1);
    w.DumpStepStats(out);
    EXPECT_EQ(out, "Frame #3: steps[active+sleeping objs->ms]:\n3+1->1.50, 3+1->1.50, 3+1->1.50, 3+1->1.50, "
                   "3+1->1.50,\n   3+1->1.50, 3+1->1.50");
    // 7 + 40 = 47 calls against 32 slots: the count stops at the cap instead of running past the
    // array.
    for (int i = 0; i < 40; ++i) w.RecordStepStat(3, 0, 0, 0);
    EXPECT_EQ(w.statCount, 32);
    w.ResetStepStats();
    // The last slot is checked as well as the count, because the dump finds its end by the -1 mark
    // in the entries.
    EXPECT_EQ(w.statCount, 0);
    EXPECT_EQ(w.stats[31].frameNumber, -1);
}

// --- _KqPhysRunStep's exits ---------------------------------------------------------------

TEST_F(PhysStep, RunStepExitsForEachObjectState) {
    ASSERT_TRUE(Configure(1, 1, 1, 1000000, 5000));
    // A hand-made step record, so that the per-object function can be called without the schedule.
    // Its domain must be 1, which Record compares with the context, and its units of 5 are the
    // progress that the object with lastUnits 5 has already reached.
    _KqPhysStepRec E{};
    E.units = 5;
    E.domain = 1;
    E.frameNumber = 9;
    const std::int32_t noStep = world->AddClass(nullptr, nullptr, "inert");
    struct Case {
        const char* what;
        std::int32_t result;
        std::int64_t visited, sleeping;
        bool called;
        bool influencesLeft;
    };
    // Each call gets a fresh counter and an empty visit list, so the tuple describes this one
    // object: result, visited, sleeping, and whether the step function was called.
    auto run = [&](std::int32_t id) {
        _KqPhysStepStatCounter stat;
        Visits().clear();
        const std::int32_t r = _KqPhysRunStep(*world, E, id, stat);
        EXPECT_EQ(stat.frameNumber, 9);
        return std::tuple(r, stat.visited, stat.sleeping, !Visits().empty());
    };
    // Gives the object a pending influence. Whether the list is null afterwards tells which exits
    // discard influences and which leave them to the step function.
    auto withInfluence = [](FakeObject& o, float magnitude) {
        o.kinetic->AddInfluence()->magnitude = magnitude;
    };

    // A dead id and a non-physical kind.
    EXPECT_EQ(run(99), std::tuple(0, 0, 0, false));
    FakeObject& plain = AddMover(10);
    plain.flags = 0x10;
    // The class is valid on purpose, so that only the object's kind can be what stops it.
    plain.classIndex = cls;
    EXPECT_EQ(run(10), std::tuple(0, 0, 0, false));

    FakeObject& notSim = AddMover(11);
    notSim.classIndex = cls;
    notSim.kinetic->simulated = false;
    withInfluence(notSim, 1.0f);
    // An object that is not simulated still counts as visited and sleeping, and its influences are
    // dropped so that they do not pile up while nothing consumes them.
    EXPECT_EQ(run(11), std::tuple(0, 1, 1, false));
    EXPECT_EQ(notSim.kinetic->influences, nullptr);

    FakeObject& ahead = AddMover(12);
    ahead.classIndex = cls;
    ahead.kinetic->lastUnits = 5;
    // Already at the step's units, so it is passed over before being counted; a second visit must
    // not simulate the same time twice.
    EXPECT_EQ(run(12), std::tuple(0, 0, 0, false));

    FakeObject& noClass = AddMover(13);
    // Zero, a negative index, a class registered without a step function, and an index beyond the
    // registered classes. They share one exit: influences are dropped, but the object counts as
    // neither visited nor sleeping.
    for (std::int32_t c : {0, -3, noStep, 4711}) {
        noClass.classIndex = c;
        withInfluence(noClass, 1.0f);
        EXPECT_EQ(run(13), std::tuple(0, 0, 0, false)) << c;
        EXPECT_EQ(noClass.kinetic->influences, nullptr);
    }

    // Asleep: awake level 0 and an influence of exactly 0.2 (the test is strictly greater).
    FakeObject& asleep = AddMover(14);
    asleep.classIndex = cls;
    asleep.kinetic->SetAwake(0.0f);
    withInfluence(asleep, 0.2f);
    EXPECT_EQ(run(14), std::tuple(0, 1, 1, false));
    EXPECT_EQ(asleep.kinetic->influences, nullptr);

    FakeObject& woken = AddMover(15);
    woken.classIndex = cls;
    woken.kinetic->SetAwake(0.0f);
    withInfluence(woken, 0.21f);
    // 0.21 is above the 0.2 threshold, so the object is stepped despite its awake level of 0 and
    // Record's 7 comes back.
    EXPECT_EQ(run(15), std::tuple(7, 1, 0, true));
    EXPECT_NE(woken.kinetic->influences, nullptr);  // consuming them is the step function's
}

TEST_F(PhysStep, AnObjectWithoutKineticPropsIsReported) {
    // The table entry is created directly instead of through AddMover, which leaves the object
    // without kinetic props.
    FakeObject& o = objects.table[4];
    o.name = "box";
    o.path = "p/box";
    o.classIndex = cls;
    legacy_test::LegacyLogCapture log;
    // Two captures, since the same report goes to two places: the legacy text carries a "Warning:
    // " prefix, while the program log carries the severity as a level and the message without it.
    PlaceCapture placed;
    _KqPhysStepRec E{};
    E.units = 1;
    _KqPhysStepStatCounter stat;
    EXPECT_EQ(_KqPhysRunStep(*world, E, 4, stat), -1);
    EXPECT_EQ(log.Text(), "Warning: _KqPhysRunStep: simulated object oid=4 name='box path='p/box' does not have "
                          "kinetic props\n");
    // The object is rejected before the counters are touched.
    EXPECT_EQ(stat.visited, 0);
    // The program log's entry: a warning placed at the step's own source, line 440 of
    // the function that met the object.
    const std::vector<Placed> lines = placed.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    EXPECT_EQ(lines[0].message,
              "_KqPhysRunStep: simulated object oid=4 name='box path='p/box' does not have kinetic props\n");
    // Only part of the path is compared, so the result does not depend on the directory the build
    // was run from.
    EXPECT_NE(lines[0].file.find("kqPhys/kqPhysStep"), std::string::npos) << lines[0].file;
    EXPECT_EQ(lines[0].line, 440);
    EXPECT_EQ(lines[0].function, "_KqPhysRunStep");
}

// --- domains ------------------------------------------------------------------------------

TEST_F(PhysStep, ChangeDomainStepSetsStepsAndLogsOnlyChanges) {
    ASSERT_TRUE(Configure(1, 3, 3, 1000000, 4000));
    legacy_test::LegacyLogCapture log;
    // Each domain gets twice the step of the one before: 4166, 8332 and 16664 us. The units stay
    // 1, 2 and 4, because they count finest steps and not time.
    world->stepper.params.ChangeDomainStep(4166);
    const _KqPhysDomain* d = world->stepper.params.domains;
    const struct {
        std::int32_t stepUs, units;
        float inv;
    } expected[] = {{4166, 1, 240.04f}, {8332, 2, 120.02f}, {16664, 4, 60.01f}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(d[k].id, k + 1);
        EXPECT_EQ(d[k].stepUs, expected[k].stepUs);
        EXPECT_EQ(d[k].units, expected[k].units);
        EXPECT_NEAR(d[k].invStepS, expected[k].inv, 0.01f);
        EXPECT_FLOAT_EQ(d[k].stepS, expected[k].stepUs / 1e6f);
    }
    EXPECT_EQ(log.TextInColour(TLogColor::LightYellow),
              "_KqPhysSimParams::ChangeDomainStep: Changing phys step domain #1 step length from 4.00ms to 4.17ms\n"
              "_KqPhysSimParams::ChangeDomainStep: Changing phys step domain #2 step length from 8.00ms to 8.33ms\n"
              "_KqPhysSimParams::ChangeDomainStep: Changing phys step domain #3 step length from 16.00ms to "
              "16.66ms\n");
    log.Clear();
    // The same step again changes nothing and must stay silent, or a caller that sets it
    // repeatedly would flood the log.
    world->stepper.params.ChangeDomainStep(4166);
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(d[3].stepUs, 0);  // outside the range: untouched
}

// The total is cut into the fewest equal parts that do not exceed the maximum, rounded down. 10001
// with maximum 5000 needs 3 parts, 10001 / 3 = 3333; 16667 needs 4, giving 4166. A total not above
// the maximum, or a maximum of zero or less, returns the total unchanged.
TEST(PhysSplitStep, EvenSplits) {
    const struct {
        std::int64_t total, maximum, step;
    } cases[] = {
        {10000, 5000, 5000}, {10001, 5000, 3333}, {16667, 5000, 4166}, {4000, 5000, 4000},
        {0, 5000, 0},        {10000, 0, 10000},   {10000, -1, 10000},  {-7, 5000, -7},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitStep(c.total, c.maximum), c.step) << c.total << " " << c.maximum;
}

TEST_F(PhysStep, BucketsShareChainsAndKeepTheirTails) {
    ASSERT_TRUE(Configure(1, 1, 2, 1000000, 5000));
    Stepped(5, 1);
    Stepped(69, 1);
    Stepped(133, 1);
    // The ids 5, 69 and 133 all leave remainder 5 when divided by 64, so they share this bucket.
    // Domain records are indexed by id minus one.
    _KqPhysDomain::Bucket& b = world->stepper.params.domains[0].buckets[5];
    // Linked first: the newest heads the chain, the first stays the tail.
    ASSERT_NE(b.head, nullptr);
    EXPECT_EQ(b.head->value, 133);
    EXPECT_EQ(b.tail->value, 5);
    // Takes out the tail, the case where the bucket's tail pointer must move back to the node
    // before it. Left alone, it would point at a removed node. The later removals cover the head
    // and then the last node, which must clear both pointers.
    EXPECT_EQ(RemoveObjectFromPhysics(*world, 5, true, false, false), 0);
    EXPECT_EQ(b.tail->value, 69);
    EXPECT_EQ(b.tail->next, nullptr);
    EXPECT_EQ(objects.table[5].kinetic, nullptr);  // the props went with it
    EXPECT_EQ(RemoveObjectFromPhysics(*world, 133, true, false, false), 0);
    EXPECT_EQ(b.head, b.tail);
    EXPECT_EQ(b.head->value, 69);
    EXPECT_EQ(RemoveObjectFromPhysics(*world, 69, true, false, false), 0);
    EXPECT_EQ(b.head, nullptr);
    EXPECT_EQ(b.tail, nullptr);
}

// Step functions that change the domain's membership while it is walked: the walk goes
// on over the chains as they now are from the node after the visited one, and never
// reaches a node that was taken out.
struct MembershipChange {
    std::int32_t at;       // the visit that changes it
    std::int32_t remove;   // an object leaving the domain (-1: none)
    std::int32_t add;      // an object joining it (-1: none)
};
// The state is static because the class stores a bare function pointer. The test sets these
// members anew for each case, before it runs a step.
struct ChangingStep {
    static inline PhysWorldFixture* fixture = nullptr;
    static inline std::int32_t cls = 0;
    static inline MembershipChange change{};
    static inline std::vector<std::int32_t> seen;
    static std::int32_t Step(_KqPhysStepCtx& ctx, std::int32_t) {
        seen.push_back(ctx.objectId);
        if (ctx.objectId != change.at) return 0;
        // Cleared before the change is made, so that it happens once and the second step call
        // shows the resulting membership undisturbed.
        change.at = -1;  // once
        // This may remove the object being visited, which also destroys its kinetic props. The
        // function therefore reads nothing of the object after this call.
        if (change.remove >= 0) RemoveObjectFromPhysics(*ctx.world, change.remove, true, false, false);
        if (change.add >= 0) {
            FakeObject& o = fixture->AddMover(change.add, 1);
            o.classIndex = cls;
            AddObjectToPhysics(*ctx.world, change.add, true, false);
        }
        return 0;
    }
};

TEST(PhysStepMembership, StepFunctionsChangingTheDomainMidWalk) {
    using V = std::vector<std::int32_t>;
    // Buckets are id % 64, a bucket's newest object first: the walk is 65, 1, 2, 3.
    struct Case {
        // To trace the last case: at 65, object 1 leaves bucket 1 and 66 joins bucket 2 ahead of
        // 2, so the walk goes on with 66, 2, 3. An object such as 129 becomes the head of bucket
        // 1, which the walk has already passed, and is first seen in the next step.
        MembershipChange change;
        V first, second;
    } cases[] = {
        {{-1, -1, -1}, {65, 1, 2, 3}, {65, 1, 2, 3}},
        {{65, 65, -1}, {65, 1, 2, 3}, {1, 2, 3}},      // its own object
        {{65, 1, -1}, {65, 2, 3}, {65, 2, 3}},         // the node read as the next
        {{65, 2, -1}, {65, 1, 3}, {65, 1, 3}},         // a later bucket's
        {{2, 65, -1}, {65, 1, 2, 3}, {1, 2, 3}},       // one already visited
        {{1, 1, -1}, {65, 1, 2, 3}, {65, 2, 3}},       // the last of its bucket
        {{3, 3, -1}, {65, 1, 2, 3}, {65, 1, 2}},       // the last of all
        {{1, -1, 4}, {65, 1, 2, 3, 4}, {65, 1, 2, 3, 4}},     // into a later bucket: reached
        {{1, -1, 129}, {65, 1, 2, 3}, {129, 65, 1, 2, 3}},    // ahead of the walk's place
        {{65, 1, 66}, {65, 66, 2, 3}, {65, 66, 2, 3}},        // both at once
    };
    for (const Case& c : cases) {
        // A new world for each case, so that no membership is carried over from the one before.
        PhysWorldFixture f;
        ChangingStep::fixture = &f;
        ChangingStep::cls = f.world->AddClass(&ChangingStep::Step, nullptr, "changing");
        ChangingStep::change = c.change;
        ChangingStep::seen.clear();
        std::string err;
        ASSERT_TRUE(KqPhysConfigureStepper(*f.world, 1, 1, 1, 1000000, 5000, &err)) << err;
        // Adding 1 before 65 puts 65 at the head of their shared bucket, the order that the
        // expected walks rely on.
        for (std::int32_t id : {1, 65, 2, 3}) {
            f.AddMover(id, 1).classIndex = ChangingStep::cls;
            ASSERT_EQ(AddObjectToPhysics(*f.world, id, true, false), 0);
        }
        // One frame of the single domain, so each linked object is visited at most once. The
        // second call ends exactly one frame later.
        KqPhysRunStep(*f.world, 1, 5000, 0);
        EXPECT_EQ(ChangingStep::seen, c.first) << "change at " << c.change.at;
        ChangingStep::seen.clear();
        KqPhysRunStep(*f.world, 2, 10000, 0);
        EXPECT_EQ(ChangingStep::seen, c.second) << "change at " << c.change.at;
    }
}

TEST_F(PhysStep, MembershipOfDeadObjectsCellsAndDomainsClamped) {
    ASSERT_TRUE(Configure(2, 2, 3, 1000000, 5000));
    EXPECT_EQ(AddObjectToPhysics(*world, 42, true, true), -1);
    EXPECT_EQ(RemoveObjectFromPhysics(*world, 42, true, true, true), -1);
    // Domain 9 is clamped to 3, domain 1 to 2.
    FakeObject& high = Stepped(1, 9);
    (void)high;
    Stepped(2, 1);
    // Clamping affects where the object is linked: index 2 is the record of domain 3, index 1 that
    // of domain 2.
    EXPECT_EQ(world->stepper.params.domains[2].buckets[1].head->value, 1);
    EXPECT_EQ(world->stepper.params.domains[1].buckets[2].head->value, 2);
    // A failed cell registration undoes the domain link and passes the code back.
    FakeObject& refused = AddMover(3, 2);
    // Makes the fake's cell registration fail with this code. The domain link must not survive the
    // failure, or the stepper would go on visiting an object whose addition was refused.
    refused.cellsResult = 5;
    EXPECT_EQ(AddObjectToPhysics(*world, 3, true, true), 5);
    EXPECT_EQ(world->stepper.params.domains[1].buckets[3].head, nullptr);
    FakeObject& celled = AddMover(4, 2);
    // The two requests are independent: with cells only, the object is registered there and its
    // domain bucket stays empty.
    EXPECT_EQ(AddObjectToPhysics(*world, 4, false, true), 0);
    EXPECT_EQ(celled.inCells, 1);
    EXPECT_EQ(world->stepper.params.domains[1].buckets[4].head, nullptr);
    EXPECT_EQ(RemoveObjectFromPhysics(*world, 4, false, true, false), 0);
    EXPECT_EQ(celled.inCells, 0);
    EXPECT_NE(celled.kinetic, nullptr);  // kept: not asked to leave its domain
}

TEST_F(PhysStep, ReconfiguringMovesLinkedObjectsToTheirDomains) {
    ASSERT_TRUE(Configure(1, 1, 1, 1000000, 5000));
    // The object keeps its wish for domain 3 although only domain 1 exists yet, which is why the
    // wider configuration below can move it.
    Stepped(7, 3);  // clamped to 1 for now
    EXPECT_NE(world->stepper.params.domains[0].buckets[7].head, nullptr);
    ASSERT_TRUE(Configure(1, 3, 3, 1000000, 5000));
    EXPECT_EQ(world->stepper.params.domains[0].buckets[7].head, nullptr);
    ASSERT_NE(world->stepper.params.domains[2].buckets[7].head, nullptr);
    // Removal must find the object where reconfiguring put it. Searching the bucket it was first
    // linked to would leave it in the chain.
    EXPECT_EQ(RemoveObjectFromPhysics(*world, 7, true, false, false), 0);
    EXPECT_EQ(world->stepper.params.domains[2].buckets[7].head, nullptr);
}

TEST_F(PhysStep, DumpDomainsCountsAllActiveAndErrors) {
    ASSERT_TRUE(Configure(1, 2, 2, 1000000, 5000));
    Stepped(1, 1);
    FakeObject& sleepy = Stepped(2, 1);
    // An awake level of 0.1 does not count as active, which gives domain 1 its 2 objects with 1
    // active.
    sleepy.kinetic->SetAwake(0.1f);
    Stepped(3, 2);
    // The props are released first, while the table entry still holds the pointer to them.
    KqPhysKineticProps::Destroy(objects.table[3].kinetic, true);
    objects.table.erase(3);  // a dead id still linked: an error
    std::string out;
    world->DumpDomains(out);
    // Dom[] shows the array index and id the domain's number, one higher. The dead id counts under
    // all and err but not under act, hence 1/0/1.
    EXPECT_EQ(out, "Dom[0]: id=1, step=5.000ms, units=1, o:all/act/err:2/1/0"
                   "Dom[1]: id=2, step=10.000ms, units=2, o:all/act/err:1/0/1");
    // The dead id's node: freed with the world.
}

} // namespace
