// Volume-kind error reports: texts, gates, and the legacy line.
#include "kqPhys/KqPhysCDReport.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using legacy_test::LegacyLogCapture;

// Checks the wording of volume-kind error reports, when the two reporters let a report through,
// and the coloured line that reaches the legacy log. Kinds packs a subject's kinds word, the
// simple kind from bit 4 and the complex kind from bit 6, so Kinds(3, 0) is 0x30. The gate tests
// hand the time in seconds to ReportAt, which keeps them independent of the clock; the last test
// goes through Report, which takes no time. A LegacyLogCapture has to exist before a reporter
// fires, since the written lines are counted there.
constexpr std::uint32_t Kinds(std::uint32_t simple, std::uint32_t complex) { return simple << 4 | complex << 6; }

TEST(CDReport, TextsNameKindsCodesAndPointers) {
    int dummy = 0;
    _KqCDVolumeStruc box;
    box.flags = 3;  // simple code 3, complex code 0
    box.simple = &dummy;
    _KqCDVolumeStruc both;
    // In a volume's own flags the complex code starts at bit 3, not bit 6 as in the kinds word: 1
    // | 1u << 3 is 9 and prints as vs-simple=1 and vs-complex=1.
    both.flags = 1 | 1u << 3;
    both.simple = &dummy;
    both.complex = &dummy;
    struct Case {
        bool collidee;
        std::uint32_t kinds;
        const char* name;
        const char* path;
        const _KqCDVolumeStruc* vs;
        std::int32_t line;
        const char* want;
    } cases[] = {
        {false, Kinds(3, 0), "crate", "props/crate", &box, 732,
         "_KqCD: CD volume type(s) error around line 732: cldr-simple=V_BBOX cldr-complex=V_COMPLEX_NONE "
         "vs-simple=3 (ptr:valid) vs-complex=0 (ptr:nullptr) cldr-name=crate cldr-path=props/crate"},
        {false, Kinds(1, 1), "a", "b", nullptr, 697,
         "_KqCD: CD volume type(s) error around line 697: cldr-simple=V_BSPHERE_COMBI cldr-complex=V_COMPLEX_HO "
         "vs-simple=bad-vs (ptr:nullptr) vs-complex=bad-vs (ptr:nullptr) cldr-name=a cldr-path=b"},
        // Empty string handles print as empty texts.
        {true, Kinds(2, 6), nullptr, nullptr, &both, 565,
         "_KqCD: CD volume type(s) error around line 565: cldee-simple=V_BCAPS_COMBI cldee-complex=invalid "
         "vs-simple=1 (ptr:valid) vs-complex=1 (ptr:valid) cldee-name= cldee-path="},
        {true, Kinds(0, 7), "", "", nullptr, 370,
         "_KqCD: CD volume type(s) error around line 370: cldee-simple=V_SCENE_SPHERE cldee-complex=invalid "
         "vs-simple=bad-vs (ptr:nullptr) vs-complex=bad-vs (ptr:nullptr) cldee-name= cldee-path="},
    };
    for (const Case& c : cases) {
        const std::string text = KqCDVolumeTypeErrorText(c.collidee, {c.kinds, c.name, c.path}, c.vs, c.line);
        EXPECT_EQ(text, c.want);
    }
    const char* complexNames[8] = {"V_COMPLEX_NONE", "V_COMPLEX_HO",   "V_COMPLEX_HOCOMBI", "V_COMPLEX_WC_AA",
                                   "V_COMPLEX_WC_O", "V_COMPLEX_COMBI", "invalid",           "invalid"};
    // The complex kind is a three-bit field, so all eight values can turn up; 6 and 7 have no kind
    // behind them and must still give a text.
    for (std::uint32_t k = 0; k < 8; ++k) EXPECT_STREQ(KqCDComplexKindName(k), complexNames[k]) << k;
}

TEST(CDReport, ColliderGateLetsThroughEveryResetCountAndInterval) {
    LegacyLogCapture log;
    KqCDColliderReporter r;
    const KqCDReportSubject s{Kinds(3, 0), "crate", ""};
    // call number, time, reported
    struct Step {
        int call;
        double now;
        bool reports;
    } steps[] = {{1, 100.0, true}, {2, 100.0, false}, {20, 200.0, false}, {21, 104.9, false},
                 {40, 200.0, false}, {41, 105.0, true}, {61, 109.0, false}, {81, 110.0, true}};
    int call = 0;
    // Only calls 1, 21, 41, 61 and 81 pass the count of 20. Call 21 comes 4.9 s after the first
    // report and is refused, and that chance is lost: calls 22 to 40 stay silent even at time 200,
    // and call 41 is the next candidate.
    for (const Step& st : steps) {
        bool last = false;
        int reports = 0;
        // Every call up to the step's number uses the step's time, and the reports are added up so
        // that one fired too early in between is noticed.
        while (call < st.call) {
            ++call;
            last = r.ReportAt(st.now, s, nullptr, 732, 20, 5000);
            reports += last;
        }
        EXPECT_EQ(last, st.reports) << "call " << st.call;
        EXPECT_EQ(reports, st.reports ? 1 : 0) << "up to call " << st.call;
    }
    EXPECT_EQ(log.Count("around line 732"), 3u);
}

TEST(CDReport, CollideeGateIsFiftyCallsAndFiveSeconds) {
    KqCDCollideeReporter r;
    const KqCDReportSubject s{Kinds(1, 0), "", ""};
    LegacyLogCapture log;
    EXPECT_TRUE(r.ReportAt(0.5, s, nullptr, 370)) << "the first failure reports at once, however early";
    // Time 100 is far past the interval, so only the count can refuse these calls. A refused call
    // must not store its time, or call 101 at 5.5 would seem to lie before the last report.
    for (int i = 2; i <= 50; ++i) EXPECT_FALSE(r.ReportAt(100.0, s, nullptr, 370)) << i;
    EXPECT_FALSE(r.ReportAt(5.4, s, nullptr, 370)) << "call 51, too soon";
    for (int i = 52; i <= 100; ++i) EXPECT_FALSE(r.ReportAt(100.0, s, nullptr, 370)) << i;
    // 5.5 - 0.5 is exactly 5 in binary floating point, so this pins the comparison: an interval
    // that has just elapsed is enough.
    EXPECT_TRUE(r.ReportAt(5.5, s, nullptr, 370)) << "call 101, exactly one interval later";
}

TEST(CDReport, InstancesShareNoState) {
    LegacyLogCapture log;
    KqCDColliderReporter a, b;
    const KqCDReportSubject s{0, "x", "y"};
    EXPECT_TRUE(a.ReportAt(1.0, s, nullptr, 709, 20, 5000));
    // With a shared counter this would be the second call and would be refused.
    EXPECT_TRUE(b.ReportAt(1.0, s, nullptr, 720, 20, 5000));
    EXPECT_FALSE(a.ReportAt(1.0, s, nullptr, 709, 20, 5000));
    EXPECT_FALSE(b.ReportAt(1.0, s, nullptr, 720, 20, 5000));
}

TEST(CDReport, LegacyLineIsRedThenGreyWithTheLineEnd) {
    LegacyLogCapture log;
    KqCDWriteVolumeTypeError(false, {Kinds(3, 0), "crate", "p"}, nullptr, 732);
    const std::string red = log.TextInColour(12);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(red.rfind("Error: _KqCD: CD volume type(s) error around line 732: cldr-simple=V_BBOX", 0), 0u) << red;
    EXPECT_EQ(red.find('\n'), std::string::npos);
    EXPECT_EQ(log.TextInColour(7), "\n");
}

TEST(CDReport, RealClockGateReportsTheFirstCall) {
    LegacyLogCapture log;
    KqCDColliderReporter r;
    EXPECT_TRUE(r.Report({0, "n", "p"}, nullptr, 837, 20, 5000));
    EXPECT_FALSE(r.Report({0, "n", "p"}, nullptr, 837, 20, 5000));
    EXPECT_EQ(log.Count("around line 837"), 1u);
}

}  // namespace
