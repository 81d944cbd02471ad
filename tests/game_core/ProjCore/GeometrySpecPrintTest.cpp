// The two texts of an input geometry spec: the logger's record and the legacy block.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Core/Script/LogLines.h"
#include "game_core/InputGeometrySpec.h"
#include "kq_t/Vec4Text.h"
#include "support/LegacyLogCapture.h"

namespace {

using yq::InputGeometrySpec;
using yq::Mat4f;

// Covers rounding, the optional line end and the precision limits. 2.25 is exact in binary, so one
// decimal is a true tie and goes to the even digit, 2.2. A precision of -4 acts as 0 and prints no
// decimal point.
TEST(Vec4ToText, Forms) {
  struct Case {
    yq::Vec4f v;
    bool lineEnd;
    int precision;
    const char* want;
  } cases[] = {
      {{1, 0, 0, 0}, false, 2, "(1.00,0.00,0.00,0.00)"},
      {{-1.5f, 2.25f, 0, 1}, true, 1, "(-1.5,2.2,0.0,1.0)\n"},
      {{0.1234f, 0, 0, 0}, false, 3, "(0.123,0.000,0.000,0.000)"},
      {{3, 4, 5, 6}, false, 0, "(3,4,5,6)"},
      {{3, 4, 5, 6}, false, -4, "(3,4,5,6)"},  // precision limited to 0..60
  };
  for (const auto& c : cases) EXPECT_STREQ(Vec4ToText(c.v, c.lineEnd, c.precision), c.want);
}

// Commas are counted from the right, and none may follow the sign: -1234 gives "-1,234". The
// smallest value has no positive counterpart in 64 bits, so simply negating it would overflow.
TEST(GroupedInt64, Groups) {
  struct Case {
    std::int64_t v;
    const char* want;
  } cases[] = {{0, "0"},
               {999, "999"},
               {1000, "1,000"},
               {1234567, "1,234,567"},
               {-1, "-1"},
               {-1234, "-1,234"},
               {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"}};
  for (const auto& c : cases) EXPECT_EQ(yq::GroupedInt64(c.v), c.want);
}

TEST(MatrixLogText, RowsInStreamForm) {
  Mat4f m = Mat4f::Identity();
  // The first index is the row: (3, 0) and (3, 1) open the last line of the text, while (0, 1) is
  // the second number of the first.
  m(3, 0) = 2.5f;
  m(3, 1) = -1.0f;
  m(0, 1) = 1.0f / 3.0f;
  // Numbers have the default stream form, up to six significant digits without trailing zeros, so
  // 1/3 becomes 0.333333 and 1 stays "1".
  EXPECT_EQ(yq::MatrixLogText(m),
            "[1, 0.333333, 0, 0]\n[0, 1, 0, 0]\n[0, 0, 1, 0]\n[2.5, -1, 0, 1]\n");
}

TEST(InputGeometrySpecPrint, LegacyBlockAndLoggerRecord) {
  InputGeometrySpec spec;
  spec.pathname = "data/a.yqvv";
  spec.fileGeometryPotScale = -2;
  spec.playbackSpeedCf = 1.5f;
  spec.startTimeMs = 1234567;
  // A start frame of 0 selects the start time for the text, here 1234567 with grouping.
  spec.startFrame = 0.0;
  spec.playbackPaused = true;
  spec.makeFileRamCopy = false;
  spec.enableStreamResourcesRelease = true;
  spec.unpackOnLoad = false;
  // Both captures must exist before DebugPrint, since one call writes the legacy block and the
  // logger's record.
  legacy_test::LegacyLogCapture legacy;
  scripttest::LogLines logger;
  TLogStream& returned = spec.DebugPrint();
  EXPECT_EQ(&returned, &LegacyLog());
  std::string text = legacy.Text();
  if (!text.empty() && text[0] == '\n') text.erase(0, 1);  // a line left open before
  // The legacy block uses fixed decimals and yes/no, unlike the logger's record with its
  // stream-form matrix and true/false.
  EXPECT_EQ(text,
            "LoadYQVVFromDisk:\n  pathname=data/a.yqvv\n  geom TM [m]= \n"
            "    (1.00,0.00,0.00,0.00)\n    (0.00,1.00,0.00,0.00)\n    (0.00,0.00,1.00,0.00)\n"
            "    (0.00,0.00,0.00,1.00)\n"
            "  file geometry PoT scale=-2\n  playback speed coef=1.500\n"
            "  starting at Ms=1,234,567\n"
            "  playback paused=yes\n  make file RAM copy=no\n  enable stream resources release=yes\n"
            "  unpack on load=no\n");
  // The matrix text already ends with a line break and the record adds its own, hence the empty
  // line after the last row.
  EXPECT_TRUE(logger.Has(spdlog::level::debug,
                         "LoadYQVVFromDisk: pathname=data/a.yqvv\n  geom TM [m]= [1, 0, 0, 0]\n[0, 1, 0, 0]\n"
                         "[0, 0, 1, 0]\n[0, 0, 0, 1]\n\n  enable stream resources release=true\n"
                         "  unpack on load=false\n"));
}

// Any frame other than 0 takes precedence over the time, and the 99 ms are then not printed. NaN
// compares unequal to 0, so it counts as a frame too. A negative time is printed as it stands.
TEST(InputGeometrySpecPrint, StartLine) {
  struct Case {
    double frame;
    std::int64_t ms;
    const char* want;
  } cases[] = {
      {0.0, 1234567, "  starting at Ms=1,234,567\n"},
      {0.0, -1, "  starting at Ms=-1\n"},
      {12.5, 99, "  starting at frame=12.5000\n"},
      {std::nan(""), 99, "  starting at frame=nan\n"},
  };
  for (const auto& c : cases) {
    InputGeometrySpec spec;
    spec.startFrame = c.frame;
    spec.startTimeMs = c.ms;
    // A new capture for each case, so that the text of an earlier one can't satisfy the search.
    legacy_test::LegacyLogCapture legacy;
    spec.DebugPrint();
    // The leading line break ties the match to the start of a line.
    EXPECT_NE(legacy.Text().find(std::string("\n") + c.want), std::string::npos) << c.want;
  }
}

}  // namespace
