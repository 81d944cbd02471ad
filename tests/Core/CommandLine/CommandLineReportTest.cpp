// What the command line tells about its options: values that cannot be read, and
// options that nothing looked up.

#include "Core/CommandLine.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using yq::CommandLine;

namespace {

// Keeps the lines that start with "warning|" and cuts off those 8 characters, so records of other
// levels do not disturb the comparisons. This relies on the capture's default pattern, which puts
// the level first.
std::vector<std::string> Warnings(const yqtest::LogCapture& log) {
    std::vector<std::string> out;
    for (const std::string& line : log.Lines())
        if (line.rfind("warning|", 0) == 0)
            out.push_back(line.substr(8));
    return out;
}

TEST(CommandLineReport, UnreadableValueWarnsOnceNamingOptionAndDefault) {
    struct Case {
        const char* text;
        // A lambda without captures converts to this plain function pointer. Each one calls a
        // getter and returns the result as text, so that integers, floats and vectors fit in one
        // table.
        std::string (*read)(const CommandLine&);
        const char* result;
        const char* warning; // empty: none
    } cases[] = {
        {"--max-client-fps=abc", [](const CommandLine& c) { return std::to_string(c.GetOptionInt("max-client-fps", 0)); },
         "0", "Option 'max-client-fps' has a value that cannot be read as a whole number; using the default 0"},
        {"--max-client-fps=60fps", [](const CommandLine& c) { return std::to_string(c.GetOptionInt("max-client-fps", 7)); },
         "7", "Option 'max-client-fps' has a value that cannot be read as a whole number; using the default 7"},
        {"--n=99999999999", [](const CommandLine& c) { return std::to_string(c.GetOptionInt("n", 3)); }, "3",
         "Option 'n' has a value that cannot be read as a whole number; using the default 3"},
        {"--n=-x", [](const CommandLine& c) { return std::to_string(c.GetOptionUInt("n", 3)); }, "3",
         "Option 'n' has a value that cannot be read as a whole number; using the default 3"},
        {"--t=soon", [](const CommandLine& c) { return fmt::format("{}", c.GetOptionFloat("t", 30.0f)); }, "30",
         "Option 't' has a value that cannot be read as a number; using the default 30"},
        {"--t=1.5s", [](const CommandLine& c) { return fmt::format("{}", c.GetOptionDouble("t", 0.5)); }, "0.5",
         "Option 't' has a value that cannot be read as a number; using the default 0.5"},
        {"--big=x1", [](const CommandLine& c) { return std::to_string(c.GetOptionInt64("big", -1)); }, "-1",
         "Option 'big' has a value that cannot be read as a whole number; using the default -1"},
        {"--v=1;2", [](const CommandLine& c) { return fmt::format("{}", c.GetOptionVec2("v", {4, 5}).x); }, "4",
         "Option 'v' has a value that cannot be read as two numbers; using the default 4,5"},
        {"--v=1,2", [](const CommandLine& c) {
             // Two numbers are too few for three. The z part is compared because x and y would be
             // 1 and 2 whether the text or the default was used.
             return fmt::format("{}", c.GetOptionVec3("v", yq::TVector3<float>(1, 2, 3)).z); }, "3",
         "Option 'v' has a value that cannot be read as three numbers; using the default 1,2,3"},
        // A bare flag, or a good value: no warning.
        {"--windowless", [](const CommandLine& c) { return std::to_string(c.GetOptionInt("windowless", 1)); }, "1", ""},
        {"--max-client-fps=144", [](const CommandLine& c) { return std::to_string(c.GetOptionInt("max-client-fps", 0)); },
         "144", ""},
        {"", [](const CommandLine& c) { return std::to_string(c.GetOptionInt("max-client-fps", 0)); }, "0", ""},
    };
    for (const Case& c : cases) {
        // Capture and command line are both new for each row. Names such as "n" and "t" occur in
        // two failing rows and each expects its own warning, so what has been warned about is
        // remembered per command line, not per process.
        yqtest::LogCapture log;
        const CommandLine cl(c.text, "/opt/yq/Client");
        // Read three times: the warning comes once.
        EXPECT_EQ(c.read(cl), c.result) << c.text;
        EXPECT_EQ(c.read(cl), c.result) << c.text;
        EXPECT_EQ(c.read(cl), c.result) << c.text;
        // An empty warning text becomes an empty list, not a list holding one empty string, so
        // such rows require that no warning was logged.
        const std::vector<std::string> expected =
            *c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{};
        EXPECT_EQ(Warnings(log), expected) << c.text;
    }
}

// A value can be something private, such as a token given to the wrong option, so the warning may
// name the option and the default but must not quote the text.
TEST(CommandLineReport, ValueTextIsNotRepeatedInTheWarning) {
    yqtest::LogCapture log;
    const CommandLine cl("--max-client-fps=token-SECRET", "/opt/yq/Client");
    EXPECT_EQ(cl.GetOptionInt("max-client-fps", 0), 0);
    const std::vector<std::string> warnings = Warnings(log);
    // Without this check, a missing warning would make the next line index an empty list.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].find("SECRET"), std::string::npos);
}

TEST(CommandLineReport, UnreadOptionsAreTheOnesNoGetterLookedUp) {
    const CommandLine cl("world --log-level=Info --extra-option=42 --windowless --zeta", "/opt/yq/Client");
    // Names come back in their stored form with underscores and in sorted order, not in the order
    // given. The positional word "world" is not an option and is not listed.
    EXPECT_EQ(cl.GetUnreadOptions(), (std::vector<std::string>{"extra_option", "log_level", "windowless", "zeta"}));
    // Called only for the side effect: asking whether an option exists already counts as reading
    // it, even through a const object.
    cl.HasOption("windowless");
    cl.GetOptionString("log_level", ""); // either spelling of the name
    // Looking up a name that was not given adds nothing to the list.
    cl.HasOption("not-given");
    EXPECT_EQ(cl.GetUnreadOptions(), (std::vector<std::string>{"extra_option", "zeta"}));
    // A copy knows what was read through the original.
    const CommandLine copy(cl);
    EXPECT_EQ(copy.GetUnreadOptions(), (std::vector<std::string>{"extra_option", "zeta"}));
    // From here on the two records part: this read removes "extra_option" from the copy's list,
    // while cl still reports it.
    copy.GetOptionInt("extra-option", 0);
    EXPECT_EQ(copy.GetUnreadOptions(), (std::vector<std::string>{"zeta"}));
    EXPECT_EQ(cl.GetUnreadOptions(), (std::vector<std::string>{"extra_option", "zeta"}));
    EXPECT_TRUE(CommandLine().GetUnreadOptions().empty());
}

} // namespace
