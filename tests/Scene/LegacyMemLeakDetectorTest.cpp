// The legacy memory-leak detector: its schedule under different time coefficients, the
// growth limit at its edges, renamed and missing classes, the geometry classes, and the
// texts it leaves on both log channels.

#include "SceneTestSupport.h"

#include "Scene/LegacyCodeMemLeakDetector.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "kq_t/TCont.h"
#include "kq_t/TLogStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace yq;
using namespace yq::scene;
using Detector = DebugLegacyCodeMemLeakDetector;
using Measurement = Detector::Measurement;
using ClassRec = Measurement::ClassRec;

// Captures what reaches the legacy log stream while it lives.
class LegacyCapture {
public:
    // The callback is a plain function with no object behind it, so the text is static and shared
    // by all captures. It is cleared here to drop what an earlier capture left, and two captures
    // must not be alive together. The callback is in place before output is switched on.
    LegacyCapture() {
        Text().clear();
        LegacyLog().SetCallback(&Append);
        LegacyLog().SetCallbackOutput(true);
    }
    // Undoes the constructor in reverse: output goes off first, and then the null callback
    // replaces Append.
    ~LegacyCapture() {
        LegacyLog().SetCallbackOutput(false);
        LegacyLog().SetCallback(&TLogStream::NullCallback);
    }
    // A copy's destructor would unhook the stream while the original was still capturing.
    LegacyCapture(const LegacyCapture&) = delete;
    LegacyCapture& operator=(const LegacyCapture&) = delete;
    static std::string& Text() {
        static std::string text;
        return text;
    }
    // The search resumes one character after each hit, so overlapping matches count separately:
    // "aa" occurs twice in "aaa".
    std::size_t Count(const std::string& what) const {
        std::size_t n = 0;
        for (std::size_t at = Text().find(what); at != std::string::npos; at = Text().find(what, at + 1))
            ++n;
        return n;
    }

private:
    static void Append(const char* text) { Text() += text; }
};

// Counts lines, not occurrences: a line that holds the text twice adds one.
int CountContaining(const scenetest::LogCapture& log, const std::string& what) {
    int n = 0;
    for (const std::string& line : log.Lines())
        n += line.find(what) != std::string::npos;
    return n;
}

// The argument order differs from ClassRec, which takes the object size before the counts.
// Rec("pool", 25600, 5, 16) means 25,600 allocated, 5 used, 16 bytes each.
ClassRec Rec(const std::string& name, std::uint64_t allC, std::uint64_t usedC = 0, std::uint64_t objSize = 8) {
    return ClassRec{name, objSize, allC, usedC};
}

// Moves the detector's clock to `seconds` (from its start) and updates it.
void UpdateAt(Detector& d, double seconds) {
    // The timer is refreshed first so that the shift starts from the present reading: at 1.2 s, a
    // target of 30.5 shifts the clock by 29,300,000 us. No test has to wait. Real time still
    // passes between the shift and the update, so the tests pick times a little off the due
    // points.
    d.Timer().Update();
    const auto now = d.Timer().elapsedUs;
    d.Timer().Shift(static_cast<std::int64_t>(seconds * 1000000.0) - now);
    d.Update();
}

// A type of this file's own, 24 bytes large, whose pool the tests can grow. The tests share that
// pool, so its count depends on which of them ran before; compare it with the pool and not with a
// fixed number.
struct GrowingElement {
    std::uint64_t payload[3];
};

// With coefficient 1 the early snapshot is due at 30 s, the late one at 600 s and the current one
// every 1800 s. The first two are silent; the current one prints its state and, from the second
// time on, compares it with the one before.
TEST(LegacyMemLeakDetector, ScheduleWithCoefficientOne) {
    scenetest::LogCapture log;
    LegacyCapture legacy;
    Detector d(1.0, 1.0);
    UpdateAt(d, 1.0);
    EXPECT_FALSE(d.EarlyState().IsTaken());
    UpdateAt(d, 30.5);
    EXPECT_TRUE(d.EarlyState().IsTaken());
    EXPECT_FALSE(d.LateState().IsTaken());
    UpdateAt(d, 600.5);
    EXPECT_TRUE(d.LateState().IsTaken());
    UpdateAt(d, 1799.9); // due only after the period
    EXPECT_FALSE(d.CurrentState().IsTaken());
    // The silent snapshots write nothing.
    EXPECT_TRUE(legacy.Text().empty());
    EXPECT_EQ(CountContaining(log, "DebugLegacyCodeMemLeakDetector"), 0);

    UpdateAt(d, 1800.5);
    EXPECT_TRUE(d.CurrentState().IsTaken());
    EXPECT_EQ(legacy.Count("DebugLegacyCodeMemLeakDetector: Current state:\n"), 1u);
    EXPECT_EQ(legacy.Count("DebugLegacyCodeMemLeakDetector::Update: This is the first update - nothing to compare "
                           "the current state with\n"),
              1u);
    EXPECT_EQ(log.Count("DebugLegacyCodeMemLeakDetector::Update: This is the first update - nothing to compare the "
                        "current state with"),
              1);
    // A geometry slot with no class in it is still printed, with an empty name and zero counts.
    EXPECT_EQ(legacy.Count("  grec[4]: name= objSize=0 bytes  usedC=0 (0 bytes)  allC=0 (0 bytes)  -> =\n"), 1u);

    // The next step comes a period after the last snapshot, and compares.
    GetTypeRecord<GrowingElement>()->AddBlock();
    // The last snapshot was taken at about 1800.5, so the next is due at about 3600.5. A schedule
    // fixed to multiples of 1800 would already have fired here.
    UpdateAt(d, 3600.0);
    EXPECT_EQ(legacy.Count("EvaluateChangeInTContObjects"), 0u);
    UpdateAt(d, 3601.0);
    EXPECT_EQ(legacy.Count("Current state:"), 2u);
    EXPECT_EQ(legacy.Count("DebugLegacyCodeMemLeakDetector::EvaluateChangeInTContObjects: "), 1u);
    EXPECT_EQ(legacy.Count("DebugLegacyCodeMemLeakDetector::EvaluateChangeInGeometryClasses: no anomalies were "
                           "detected\n"),
              1u);
    EXPECT_EQ(log.Count("DebugLegacyCodeMemLeakDetector::EvaluateChangeInGeometryClasses: no anomalies were detected"),
              1);
}

TEST(LegacyMemLeakDetector, SmallerCoefficientsShortenTheSchedule) {
    {
        // The second argument scales every due time: 30, 600 and 1800 s become 3, 60 and 180 s.
        Detector d(1.0, 0.1);
        EXPECT_DOUBLE_EQ(d.GetCurrentMeasurementPeriodS(), 180.0);
        UpdateAt(d, 3.5);
        EXPECT_TRUE(d.EarlyState().IsTaken());
        UpdateAt(d, 60.5);
        EXPECT_TRUE(d.LateState().IsTaken());
        UpdateAt(d, 180.5);
        EXPECT_TRUE(d.CurrentState().IsTaken());
    }
    {
        // Coefficient 0: every frame is a due time; the first takes all three snapshots.
        LegacyCapture legacy;
        Detector d(1.0, 0.0);
        UpdateAt(d, 0.001);
        EXPECT_TRUE(d.EarlyState().IsTaken());
        EXPECT_TRUE(d.LateState().IsTaken());
        EXPECT_TRUE(d.CurrentState().IsTaken());
        EXPECT_EQ(legacy.Count("This is the first update"), 1u);
        UpdateAt(d, 0.002);
        UpdateAt(d, 0.003);
        // Three updates print three states but make only two comparisons, since the first has
        // nothing before it.
        EXPECT_EQ(legacy.Count("Current state:"), 3u);
        EXPECT_EQ(legacy.Count("EvaluateChangeInTContObjects: "), 2u);
    }
    {
        // A new coefficient moves the triggers not taken yet; a taken one stays.
        Detector d(1.0, 1.0);
        UpdateAt(d, 31.0);
        // About 31 s. A snapshot taken again under the new coefficient would carry a stamp of
        // about 32.
        const double early = d.EarlyState().mMeasurementTimestampS;
        d.SetTimeCoef(0.01);
        EXPECT_DOUBLE_EQ(d.GetTimeCoef(), 0.01);
        UpdateAt(d, 32.0);
        EXPECT_DOUBLE_EQ(d.EarlyState().mMeasurementTimestampS, early);
        EXPECT_TRUE(d.LateState().IsTaken()); // 6 s now
        EXPECT_TRUE(d.CurrentState().IsTaken()); // 18 s now
    }
}

// The first two rows grow by the same 256 objects with different results. After 1800.5 s the limit
// lies a little over half a percent above the old count: 128 more for 25,600, which 256 exceeds,
// but 512 more for 102,400, which it does not. The other rows cover growth from zero, no change,
// no elapsed time and shrinking.
TEST(LegacyMemLeakDetector, GrowthLimitAtItsEdges) {
    Detector d(1.0, 1.0);
    struct Case {
        std::uint64_t before, after;
        double dt;
        int reported;
    };
    const std::vector<Case> cases = {
        {25600, 25856, 1800.5, 1}, // limit a little above 25,728
        {102400, 102656, 1800.5, 0}, // limit a little above 102,912
        {0, 5, 1800.5, 1},
        {0, 0, 1800.5, 0},
        {1000, 1000, 0.0, 0},
        {1000, 999, 1800.5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        EXPECT_EQ(d.EvaluateChange(3, Rec("pool", c.after), Rec("pool", c.before), c.dt), c.reported);
    }
    scenetest::LogCapture log;
    LegacyCapture legacy;
    // 25,856 / 25,600 is 1.01, hence "1.0 percent", and the byte figures are count times object
    // size: 25,600 * 16 = 409,600. The two channels word the same finding differently: "class #3"
    // in the log, "TCont class #3" in the legacy stream.
    EXPECT_EQ(d.EvaluateChange(3, Rec("pool", 25856, 10, 16), Rec("pool", 25600, 5, 16), 1800.5), 1);
    EXPECT_EQ(log.Count("Possible anomaly detected - class #3 has grown by 1.0 percent in the past 1800.5 seconds:"),
              1);
    EXPECT_EQ(log.Count("    prev state:  name=pool   objSize=16 bytes   usedC=5 (80 bytes)   allC=25,600 (409,600 "
                        "bytes)"),
              1);
    EXPECT_EQ(legacy.Count("Possible anomaly detected - TCont class #3 has grown by 1.0 percent in the past 1800.5 "
                           "seconds:\n  prev state: name=pool objSize=16 bytes  usedC=5 (80 bytes)  allC=25,600 "
                           "(409,600 bytes)  -> =\n  curr state: name=pool"),
              1u);
    // An old count of zero cannot be divided by. The 400.0 percent expected here is what a base of
    // 1 gives: (5 - 1) / 1.
    EXPECT_EQ(d.EvaluateChange(0, Rec("zero", 5), Rec("zero", 0), 10.0), 1);
    EXPECT_EQ(log.Count("Possible anomaly detected - class #0 has grown by 400.0 percent in the past 10.0 seconds:"),
              1);
}

// Records are paired by position and compared only if the names agree. Slot 0 is "A" in both and
// grows tenfold, slot 1 changes from "B" to "X", and slot 2 exists only in the previous state. The
// last two are logged but do not count as anomalies, although "X" also holds ten times what "B"
// did.
TEST(LegacyMemLeakDetector, RenamedAndMissingClassesAreReportedNotCompared) {
    Measurement previous(-1.0), current(-1.0);
    // The stamps are set by hand because their difference is the time span used for the limit and
    // printed in the messages.
    previous.mMeasurementTimestampS = 0.0;
    current.mMeasurementTimestampS = 1800.5;
    previous.rec = {Rec("A", 100), Rec("B", 100), Rec("C", 100)};
    current.rec = {Rec("A", 1000), Rec("X", 1000)};
    scenetest::LogCapture log;
    LegacyCapture legacy;
    Detector d(1.0, 1.0);
    EXPECT_EQ(d.EvaluateChangeInTContObjects(previous, current), 1); // A only
    EXPECT_EQ(log.Count("Cannot compare the footprint of objects of the class #1 - class names do not match: "), 1);
    EXPECT_EQ(log.Count("Cannot compare the footprint of objects of the class #2 - current state doesn't contain "
                        "such class: "),
              1);
    EXPECT_EQ(legacy.Count("Cannot compare the footprint of objects of the class #1 - class names do not match: "), 1u);
    EXPECT_EQ(legacy.Count("DebugLegacyCodeMemLeakDetector::EvaluateChangeInTContObjects: 1 anomalies were "
                           "detected!\n"),
              1u);
    EXPECT_EQ(log.Count("DebugLegacyCodeMemLeakDetector::EvaluateChangeInTContObjects: 1 anomalies were detected!"),
              1);

    // The geometry classes compare the previous snapshot's own records.
    previous.mCoders = Rec("CoderMan::Coder", 10);
    current.mCoders = Rec("CoderMan::Coder", 20);
    previous.mSizedElmPages = Rec("pages", 4);
    current.mSizedElmPages = Rec("pages", 8);
    const Measurement copy = previous; // a copy keeps its own geometry records
    // The coders are slot 0 (10 to 20) and the pages slot 1 (4 to 8), each up by 100 percent. The
    // remaining slots are empty on both sides and add nothing, so the result is 2.
    EXPECT_EQ(d.EvaluateChangeInGeometryClasses(copy, current), 2);
    EXPECT_EQ(log.Count("Possible anomaly detected - class #0 has grown by 100.0 percent in the past 1800.5 seconds:"),
              1);
    EXPECT_EQ(log.Count("Possible anomaly detected - class #1 has grown by 100.0 percent in the past 1800.5 seconds:"),
              1);
}

TEST(LegacyMemLeakDetector, SnapshotsReadEveryPool) {
    TCont* pool = GetTypeRecord<GrowingElement>();
    // Makes sure the pool holds something, whichever tests ran before this one.
    pool->AddBlock();
    const Measurement m = Measurement::TakenAt(5.0);
    EXPECT_DOUBLE_EQ(m.mMeasurementTimestampS, 5.0);
    // One record for each pool, so a pool left out of the snapshot shows up here even if its name
    // is never checked.
    EXPECT_EQ(m.rec.size(), TCont::AllPools().size());
    bool found = false;
    std::uint64_t total = 0;
    for (const ClassRec& r : m.rec) {
        total += r.AllocatedBytes();
        if (r.name == pool->GetName()) {
            found = true;
            EXPECT_EQ(r.objSize, sizeof(GrowingElement));
            EXPECT_EQ(r.allC, pool->GetTotalCount());
            EXPECT_LE(r.usedC, r.allC);
        }
    }
    EXPECT_TRUE(found);
    // The total covers three groups: the pools summed above, the geometry slots and the
    // miscellaneous records. A new group in the snapshot has to be added here too, or the sums
    // part.
    for (std::size_t i = 0; i < Measurement::kGeometryClasses; ++i)
        total += m.Geometry(i).AllocatedBytes();
    for (const ClassRec& r : m.misc)
        total += r.AllocatedBytes();
    EXPECT_EQ(m.GetTotalBytes(), total);
    // Colour edges of the legacy line: the allocated bytes pick the colour, the text is
    // the same.
    LegacyCapture legacy;
    // A single object of 200,000,000 bytes. The object size prints without separators, while the
    // byte totals have them.
    Rec("big", 1, 1, 200000000).PrintToLegacyLog("> ", true);
    EXPECT_EQ(legacy.Text(), "> name=big objSize=200000000 bytes  usedC=1 (200,000,000 bytes)  allC=1 (200,000,000 "
                             "bytes)  -> =\n");
}

// The coder manager, its page table, the streaming buffers and the voxel renderer join
// every snapshot, in their fixed order.
TEST(LegacyMemLeakDetector, SnapshotsReadCodersPagesBuffersAndTheRenderer) {
    // One manager serves the whole process and may hold coders from elsewhere, so the checks below
    // use the manager's own count and lower bounds.
    CoderMan& coders = CoderMan::Get();
    const std::int32_t coder = coders.CreateCoder();
    ASSERT_GE(coder, 0);
    RendVars rv;
    auto renderer = std::make_unique<YQRendVolume::_YQVVRenderer>();
    renderer->Init(&rv, nullptr);
    renderer->StartFrame(0, 1000);
    // Read just before the snapshot, which must report this same number; work done by the renderer
    // in between could change it.
    const std::uint64_t footprint = renderer->GetMemoryFootprint(false);

    const Measurement m = Measurement::TakenAt(1.0);
    const ClassRec& c = m.Geometry(0);
    EXPECT_EQ(c.name, "CoderMan::Coder");
    EXPECT_EQ(c.objSize, sizeof(_PrecompiledRAtomManag));
    EXPECT_EQ(c.usedC, static_cast<std::uint64_t>(coders.GetUsedCount()));
    EXPECT_GE(c.usedC, 1u);
    EXPECT_EQ(c.allC % CoderMan::kGrowStep, 0u) << "the table grows by whole steps";
    EXPECT_GE(c.allC, c.usedC);
    const ClassRec& pages = m.Geometry(1);
    EXPECT_EQ(pages.name, "CoderMan::Coder::TSizedAllocator::PageAllocator::PageRec");
    EXPECT_EQ(pages.objSize, 1048576u);
    EXPECT_LE(pages.usedC, pages.allC);
    // Only the first two geometry slots are filled; the rest must report nothing allocated.
    for (std::size_t i = 2; i < Measurement::kGeometryClasses; ++i)
        EXPECT_EQ(m.Geometry(i).allC, 0u) << i;

    // The order is part of what is checked, since snapshots are compared slot by slot and a moved
    // entry would be reported as a name mismatch.
    const std::vector<std::string> names = {"kq_streaming.msgComprBuff",
                                            "kq_streaming.msgDecomprBuff",
                                            "kq_streaming.msg_assembly_buff",
                                            "kq_streaming.compressedRACache",
                                            "kq_streaming.msg_ordering_arr",
                                            "kq_streaming.rast_to_render_arr",
                                            "kq_streaming.mMessageLoader.upsz_buff",
                                            "kq_streaming.mMessageLoader.chunk_man",
                                            "kq_streaming.mMessageLoader.msg_man",
                                            "yqvv_rend"};
    ASSERT_EQ(m.misc.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(m.misc[i].name, names[i]);
        // Each of these stands for one buffer or object, so both counts stay 1 and its size is
        // carried by objSize alone.
        EXPECT_EQ(m.misc[i].allC, 1u) << names[i];
        EXPECT_EQ(m.misc[i].usedC, 1u) << names[i];
    }
    EXPECT_EQ(m.misc.back().objSize, footprint);
    EXPECT_GT(footprint, 0u);

    // The manager outlives this test, so the coder has to be handed back or it would remain in
    // later snapshots.
    coders.RemoveCoder(coder);
    renderer.reset();
    // The renderer's record stays last in the list after the renderer is destroyed; only its size
    // drops to 0, so the positions of the records do not shift.
    EXPECT_EQ(Measurement::TakenAt(2.0).misc.back().objSize, 0u) << "the renderer that published is gone";
}

} // namespace

// Every logger line of a comparison carries the name of the comparison step that writes it:
// the state lines of an anomaly come from EvaluateChange, the summaries from the two
// class-group comparisons.
TEST(LegacyMemLeakDetector, ComparisonLinesCarryTheirFunctionNames) {
    // This test stands outside the unnamed namespace, but the helpers declared there stay visible
    // to the end of the file.
    Detector d(1.0, 1.0);
    Measurement previous(-1.0);
    Measurement current(-1.0);
    previous.mMeasurementTimestampS = 0.0;
    current.mMeasurementTimestampS = 1800.5;
    // Slot 0 keeps its name and grows by 1 percent, which gives one anomaly; slot 1 changes its
    // name with an equal count, which gives the cannot-compare lines.
    previous.rec = {Rec("pool", 25600), Rec("moved", 10)};
    current.rec = {Rec("pool", 25856), Rec("renamed", 10)};
    // Created before the two comparisons, so that their lines are captured.
    scenetest::PlacedLines lines;
    EXPECT_EQ(d.EvaluateChangeInTContObjects(previous, current), 1);
    // No geometry record was filled in, so nothing is found, yet the step still writes its
    // summary, which the last row looks for.
    EXPECT_EQ(d.EvaluateChangeInGeometryClasses(previous, current), 0);
    const std::string type = "yq::scene::DebugLegacyCodeMemLeakDetector::";
    struct Case {
        const char* start;
        std::string function;
    };
    // State lines have the same form whichever step writes them, so the rows include the class
    // name to tell them apart: "pool" comes from the growth check, "moved" and "renamed" from the
    // name mismatch.
    const std::vector<Case> cases = {
        {"Possible anomaly detected - class #0", type + "EvaluateChange"},
        {"    prev state:  name=pool", type + "EvaluateChange"},
        {"    curr state:  name=pool", type + "EvaluateChange"},
        {"Cannot compare the footprint of objects of the class #1", type + "EvaluateChangeInTContObjects"},
        {"    prev state:  name=moved", type + "EvaluateChangeInTContObjects"},
        {"    curr state:  name=renamed", type + "EvaluateChangeInTContObjects"},
        {"DebugLegacyCodeMemLeakDetector::EvaluateChangeInTContObjects: 1 anomalies were detected!",
         type + "EvaluateChangeInTContObjects"},
        {"DebugLegacyCodeMemLeakDetector::EvaluateChangeInGeometryClasses: no anomalies were detected",
         type + "EvaluateChangeInGeometryClasses"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(lines.FunctionOf(c.start), c.function);
    }
}
