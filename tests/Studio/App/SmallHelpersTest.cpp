// URL redaction, the banner's command-line text, the small math helpers and the
// joining of the legacy log stream's pieces into lines.

#include "Core/CommandLine.h"
#include "Studio/App/LegacyLogLines.h"
#include "Studio/App/OptionHelpers.h"
#include "Studio/App/UrlRedaction.h"
#include "TestSupport.h"
#include "kq_t/LegacyLogLines.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace yq::test {
namespace {

using namespace yq::studio;

TEST(RedactURLQuery, CutsFromTheFirstQueryOrFragmentMark) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"https://a.example/w?ticket=1#frag", "https://a.example/w?<redacted>"},
        {"https://a.example/w#frag?x", "https://a.example/w?<redacted>"},
        {"https://a.example/w", "https://a.example/w"},
        {"?q=1", "?<redacted>"},
        {"", ""},
        {"halvorn://world/abc?session=2", "halvorn://world/abc?<redacted>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RedactURLQuery(c.in), c.out) << c.in;
}

// Either the name or the value is enough. "framing_url" counts with an empty value, and "open"
// counts only through its value. A question mark alone does not make a value a URL, so "Debug?"
// under "log_level" is left out.
TEST(RedactURLQuery, UrlOptionsAreKnownByNameOrValue) {
    EXPECT_TRUE(IsUrlOption("tessary_url", "x"));
    EXPECT_TRUE(IsUrlOption("framing_url", ""));
    EXPECT_TRUE(IsUrlOption("StartUp/TessarylLink", "x"));
    EXPECT_TRUE(IsUrlOption("open", "https://a/b?c"));
    EXPECT_FALSE(IsUrlOption("log_level", "Debug?"));
}

TEST(RedactURLQuery, CommandLineTextRedactsOnlyUrlValues) {
    const CommandLine cl("--tessary-url=\"https://a/b?t=SECRET\" --log-level Debug?x", "/opt/k/Client");
    const std::string text = RedactedCommandLineText(cl);
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    // Options are printed under their underscore names, so "--tessary-url" appears as
    // "tessary_url".
    EXPECT_NE(text.find("{ \"tessary_url\", \"https://a/b?<redacted>\" }\n"), std::string::npos) << text;
    EXPECT_NE(text.find("{ \"log_level\", \"Debug?x\" }\n"), std::string::npos) << text;
    // The program path adds no entry, so a command line without options gives empty text.
    EXPECT_EQ(RedactedCommandLineText(CommandLine("", "/opt/k/Client")), "");
}

TEST(OptionHelpers, BoxBoundingSphere) {
    OrientedBox box;
    box.corner = {0, 0, 0};
    box.edges[0] = {2, 0, 0};
    box.edges[1] = {0, 2, 0};
    box.edges[2] = {0, 0, 2};
    const BoundingSphere s = GetBoxBoundingSphere(box);
    EXPECT_FLOAT_EQ(s.centre.x, 1.0f);
    EXPECT_FLOAT_EQ(s.centre.y, 1.0f);
    EXPECT_FLOAT_EQ(s.centre.z, 1.0f);
    // The edges are full side vectors from the corner, so the radius is half the length of their
    // sum: (2, 2, 2) has length sqrt(12).
    EXPECT_NEAR(s.radius, std::sqrt(12.0f) / 2.0f, 1e-6f);

    box.corner = {10, -4, 1};
    box.edges[0] = {1, 1, 0};
    box.edges[1] = {-1, 1, 0};
    box.edges[2] = {0, 0, 4};
    // A turned box with a negative corner: the edges add up to (0, 2, 4), half of that added to
    // the corner gives (10, -3, 3), and the diagonal is sqrt(0 + 4 + 16).
    const BoundingSphere t = GetBoxBoundingSphere(box);
    EXPECT_FLOAT_EQ(t.centre.x, 10.0f);
    EXPECT_FLOAT_EQ(t.centre.y, -3.0f);
    EXPECT_FLOAT_EQ(t.centre.z, 3.0f);
    EXPECT_NEAR(t.radius, std::sqrt(20.0f) / 2.0f, 1e-6f);
}

// The handler takes an int only; an exception of another type would pass it by and fail the test,
// as would a plain return.
TEST(OptionHelpers, InjectedFailureThrowsTheIntegerOne) {
    try {
        ThrowInjectedFailure();
        ADD_FAILURE() << "no exception";
    } catch (int value) {
        EXPECT_EQ(value, 1);
    }
}

TEST(OptionHelpers, OptionPresenceIgnoresDashOrUnderscore) {
    const CommandLine cl("--no-connection-ticket --max_connections=1", "/x/Client");
    EXPECT_TRUE(cl.HasOption("no-connection-ticket"));
    EXPECT_TRUE(cl.HasOption("no_connection_ticket"));
    EXPECT_TRUE(cl.HasOption("max-connections"));
    EXPECT_FALSE(cl.HasOption("server"));
    // The value given with underscores is found under the dashed name, so the result is 1 and not
    // the fallback 32.
    EXPECT_EQ(cl.GetOptionIntOr("max-connections", 32), 1);
    EXPECT_EQ(cl.GetOptionFloatOr("missing", 2.5f), 2.5f);
}

TEST(LegacyLineJoiner, PiecesBecomeWholeLines) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::vector<std::string> lines; // after the pieces, before Finish
        std::vector<std::string> finished;
    };
    const Case cases[] = {
        {"chain of puts", {"Frame ", "12", ": ", "3 ms\n"}, {"Frame 12: 3 ms"}, {}},
        {"two lines in one piece", {"a\nb\n"}, {"a", "b"}, {}},
        {"empty lines dropped", {"\nNOTE: x\n\n"}, {"NOTE: x"}, {}},
        {"carriage return dropped", {"dos line\r\n"}, {"dos line"}, {}},
        {"partial line waits", {"half"}, {}, {"half"}},
        {"line end in the next piece", {"one", "\ntwo"}, {"one"}, {"two"}},
        {"nothing", {}, {}, {}},
    };
    for (const Case& c : cases) {
        studio::LegacyLineJoiner joiner;
        std::vector<std::string> got;
        // The view is copied into a string, so the later comparison does not depend on how long
        // the joiner keeps the text.
        const auto sink = [&got](std::string_view line) { got.emplace_back(line); };
        for (const std::string& piece : c.pieces)
            joiner.Put(piece, sink);
        EXPECT_EQ(got, c.lines) << c.what;
        // Emptied so that the second comparison sees only what Finish hands over: for "one" and
        // "\ntwo", Put has already given "one" and Finish gives "two".
        got.clear();
        joiner.Finish(sink);
        EXPECT_EQ(got, c.finished) << c.what;
    }
}

TEST(LegacyLineJoiner, EndlessLineIsWrittenInBoundedParts) {
    studio::LegacyLineJoiner joiner;
    std::vector<std::size_t> sizes;
    const auto sink = [&sizes](std::string_view line) { sizes.push_back(line.size()); };
    const std::string chunk(1000, 'x');
    for (int i = 0; i < 10; ++i)
        joiner.Put(chunk, sink); // 10,000 bytes with no line end
    // Two full parts leave while the text is still coming in, and the rest waits for the line end.
    // The expected sizes hold only while kMaxLine lies between 3334 and 4999, so a change to it
    // may need another amount of text here.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{studio::LegacyLineJoiner::kMaxLine, studio::LegacyLineJoiner::kMaxLine}));
    joiner.Put("\n", sink);
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[2], 10000 - 2 * studio::LegacyLineJoiner::kMaxLine);
}

// The program's own installation: console progress counters (a text followed by as
// many backspaces) never reach a file, and the line written after them arrives whole.
TEST(LegacyLogLines, ConsoleProgressCountersStayOutOfTheProgramLog) {
    TLogStream& legacy = LegacyLog();
    // The callback and its output flag are kept because the test replaces them on a stream that
    // outlives it.
    const TLogStream::Callback oldCallback = legacy.GetCallback();
    const bool oldOutput = (legacy.GetFlags() & TLogStream::kCallbackOutput) != 0;
    // Declared outside the block so that the records outlive the capture they are copied from.
    std::vector<LogRecord> records;
    {
        LogCapture log;
        legacy.SetCallback(&TLogStream::NullCallback); // the stream as the process starts
        InstallLegacyLogLines();
        // As the ASE reader and the ray tracer report their progress.
        legacy.PutText(TFmt::Transient("Reading 1,000  "));
        legacy_log::Status("12.0 (40.0%) of 30.0, 2 of 5 remote jobs done  ");
        legacy.PutText("Loaded 3 objects\n");
        FinishLegacyLogLines();
        records = log.Records();
    }
    // Put back before the checks; nothing in the block returns early, so a failed expectation
    // cannot leave the stream changed for later tests.
    legacy.SetCallback(oldCallback);
    legacy.SetCallbackOutput(oldOutput);

    // The result is a position, so 0 is a hit too.
    EXPECT_GE(FindRecord(records, "[legacy] Loaded 3 objects"), 0);
    for (const LogRecord& r : records)
        EXPECT_EQ(r.message.find('\b'), std::string::npos) << r.message;
}

} // namespace
} // namespace yq::test
