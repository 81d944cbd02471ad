/*
 * Splits raw command-line text into positional words and named options, and checks the warnings
 * logged on the way as well as lookup, printing, copying and process-wide publication of the
 * result. Most parsing rules live in one table whose rows run through a single parameterized test,
 * which builds the object under a log capture and compares words, options and warnings exactly.
 * Dashes inside option names are stored as underscores, which is why "-server-port" appears in the
 * table as "server_port".
 */
#include "Core/CommandLine.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using yq::CommandLine;

namespace {

using Options = std::map<std::string, std::string>;

// Copying into a sorted map makes comparisons and failure output independent of the order in which
// the command line keeps its options.
Options AsMap(const CommandLine& cl) {
    return Options(cl.GetOptions().begin(), cl.GetOptions().end());
}

struct ParseCase {
    const char* text;
    std::vector<std::string> words;
    Options options;
    std::vector<std::string> warnings; // exact log lines "warning|..."
};

class CommandLineParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParse, WordsOptionsAndWarnings) {
    const ParseCase& c = GetParam();
    // Must exist before the command line is built, because the constructor does the parsing and
    // logs its warnings then.
    yqtest::LogCapture log;
    CommandLine cl(c.text, "/opt/yq/Studio");
    EXPECT_EQ(cl.GetPositionalWords(), c.words) << c.text;
    EXPECT_EQ(AsMap(cl), c.options) << c.text;
    // Compared for every row, so a row with an empty warning list also requires the parser to stay
    // silent.
    EXPECT_EQ(log.Lines(), c.warnings) << c.text;
    EXPECT_EQ(cl.GetText(), c.text);
}

// A dash after a space begins a new option: "-offset -5" yields an empty "offset" and an option
// "5", so a negative number needs "-offset=-5". An option takes one word at most, and "-a 1 2 3
// -b" drops 2 and 3. Before the first option a dash inside a word is harmless ("two-three"), after
// it "x-y" yields option "y". A repeated bare "-a" overwrites 1 with empty text, but a repeat
// whose quoted value is broken leaves the 1 in place. In "---x" two dashes are reported as invalid
// and the third opens "x".
const ParseCase kCases[] = {
    {"", {}, {}, {}},
    {" \t\r\n\v\f ", {}, {}, {}},
    {"world -log-level 5 --windowless", {"world"}, {{"log_level", "5"}, {"windowless", ""}}, {}},
    {"-server-port=4000", {}, {{"server_port", "4000"}}, {}},
    {"--server_port 4000", {}, {{"server_port", "4000"}}, {}},
    {"-server-port 4000", {}, {{"server_port", "4000"}}, {}},
    {"-offset -5", {}, {{"offset", ""}, {"5", ""}}, {}},
    {"-offset=-5", {}, {{"offset", "-5"}}, {}},
    {"-a 1 2 3 -b", {}, {{"a", "1"}, {"b", ""}}, {}},
    {"-a 1 x-y", {}, {{"a", "1"}, {"y", ""}}, {}},
    {"-a 1 -a", {}, {{"a", ""}}, {}},
    {"-a 1 -a \"never closed", {}, {{"a", "1"}},
     {"warning|[CommandLine]: Quoted option value not terminated with \""}},
    {"-name=", {}, {{"name", ""}}, {"warning|[CommandLine]: Option name is missing value"}},
    {"-name= -x", {}, {{"name", ""}, {"x", ""}},
     {"warning|[CommandLine]: Option name is missing value"}},
    {"-foo.bar", {}, {}, {"warning|[CommandLine]: Invalid option foo"}},
    {"-foo-bar.baz", {}, {}, {"warning|[CommandLine]: Invalid option foo_bar"}},
    {"-", {}, {}, {"warning|[CommandLine]: Invalid option -"}},
    {"--", {}, {}, {"warning|[CommandLine]: Invalid option --"}},
    {"---x", {}, {{"x", ""}}, {"warning|[CommandLine]: Invalid option --"}},
    {"-- -y", {}, {{"y", ""}}, {"warning|[CommandLine]: Invalid option --"}},
    // Escapes inside quotes.
    {R"(-msg "say \"hi\"")", {}, {{"msg", "say \"hi\""}}, {}},
    {R"(-p "a\\b")", {}, {{"p", "a\\b"}}, {}},
    {R"(-p "a\nb")", {}, {{"p", "a\\nb"}},
     {"warning|[CommandLine]: Unrecognized escape sequence \\n"}},
    {R"(-p "abc\)", {}, {}, {"warning|[CommandLine]: Unterminated escape sequence"}},
    {R"(-p=1 -p "abc\)", {}, {{"p", "1"}}, {"warning|[CommandLine]: Unterminated escape sequence"}},
    // The other quote kind is an ordinary character inside.
    {R"(-p 'it"s')", {}, {{"p", "it\"s"}}, {}},
    {R"(-p="quoted value" -q='single')", {}, {{"p", "quoted value"}, {"q", "single"}}, {}},
    // A quote right after the name opens the value.
    {R"(-p"v w")", {}, {{"p", "v w"}}, {}},
    // Positional words.
    {R"("my world" next)", {"my world", "next"}, {}, {}},
    {R"("ab"cd -x)", {"ab", "cd"}, {{"x", ""}}, {}},
    {R"('a b' "c)", {"a b"}, {},
     {"warning|[CommandLine]: Quoted option value not terminated with \""}},
    {"one two-three -x=1", {"one", "two-three"}, {{"x", "1"}}, {}},
    // Stray words between options are skipped; a '-' inside one begins an option.
    {"-a=1 stray -b 2", {}, {{"a", "1"}, {"b", "2"}}, {}},
    // Letters and digits are ASCII only: a UTF-8 byte ends the name.
    {"-caf\xC3\xA9 x", {}, {}, {"warning|[CommandLine]: Invalid option caf"}},
    // The last occurrence wins, empty values included.
    {"-k=1 -k=2", {}, {{"k", "2"}}, {}},
    {"-log-level 2 -log_level 4", {}, {{"log_level", "4"}}, {}},
};

// Turns each row into a test of its own, numbered by its position, so one failing row does not
// hide the rest.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineParse, ::testing::ValuesIn(kCases));

// Each parse warning names the operation it belongs to: the quoted-text messages the
// reading of quoted text, the others the parsing constructor.
TEST(CommandLine, ParseWarningsNameTheirOperation) {
    struct Case {
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {"-p \"open", "yq::CommandLine::ReadQuotedText|[CommandLine]: Quoted option value not terminated with \""},
        {R"(-p "abc\)", "yq::CommandLine::ReadQuotedText|[CommandLine]: Unterminated escape sequence"},
        {R"(-p "a\nb")", "yq::CommandLine::ReadQuotedText|[CommandLine]: Unrecognized escape sequence \\n"},
        {"-foo.bar", "yq::CommandLine::CommandLine|[CommandLine]: Invalid option foo"},
        {"--", "yq::CommandLine::CommandLine|[CommandLine]: Invalid option --"},
        {"-name=", "yq::CommandLine::CommandLine|[CommandLine]: Option name is missing value"},
    };
    for (const Case& c : cases) {
        // This pattern puts the function name where the level normally stands. A new capture per
        // row keeps an earlier row's line out of the comparison.
        yqtest::LogCapture log("%!|%v");
        CommandLine cl(c.text, "");
        EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line}) << c.text;
    }
}

TEST(CommandLine, ParsingStopsAtZeroByte) {
    std::string text = "-a 1";
    // Appended separately because a string built from a plain literal would end at the zero. The
    // text is 10 characters long; parsing stops after the first 4, so "b" is never seen, yet
    // GetText returns all 10.
    text.push_back('\0');
    text += " -b 2";
    CommandLine cl(text, "");
    EXPECT_EQ(AsMap(cl), (Options{{"a", "1"}}));
    EXPECT_EQ(cl.GetText(), text);
}

TEST(CommandLine, ExecutablePathUsesForwardSlashes) {
    // The path is a separate argument and not part of the parsed text, so its backslashes are
    // separators here and not escapes.
    CommandLine cl("", "C:\\Games\\yq\\Studio.exe");
    EXPECT_EQ(cl.GetExecutablePath().ToUTF8(), "C:/Games/yq/Studio.exe");
}

TEST(CommandLine, DefaultIsEmpty) {
    CommandLine cl;
    EXPECT_TRUE(cl.GetOptions().empty());
    EXPECT_TRUE(cl.GetPositionalWords().empty());
    EXPECT_TRUE(cl.GetText().empty());
    EXPECT_TRUE(cl.GetExecutablePath().IsEmpty());
}

TEST(CommandLine, NamesFoldDashesOnLookup) {
    // The second name mixes both characters and is stored with underscores throughout, so any mix
    // in the lookup finds it.
    CommandLine cl("-log-level 5 --force_stdout-logsink", "");
    EXPECT_TRUE(cl.HasOption("log-level"));
    EXPECT_TRUE(cl.HasOption("log_level"));
    EXPECT_TRUE(cl.HasOption("force-stdout-logsink"));
    EXPECT_FALSE(cl.HasOption("Log-Level")); // names are case-sensitive
    // Fatal on null, since the next line dereferences the pointer.
    ASSERT_NE(cl.GetOption("log-level"), nullptr);
    EXPECT_EQ(*cl.GetOption("log-level"), "5");
    EXPECT_EQ(cl.GetOption("missing"), nullptr);
}

TEST(CommandLine, TextFormOneLinePerOption) {
    // Positional words do not appear in the text form, so a line with no options prints as
    // nothing.
    EXPECT_EQ(yq::ToString(CommandLine("word", "")), "");
    EXPECT_EQ(yq::ToString(CommandLine("-a=1", "")), "{ \"a\", \"1\" }\n");
    const std::string two = yq::ToString(CommandLine("-a=1 -b", ""));
    // The map's order is its own; both lines are there.
    EXPECT_TRUE(two == "{ \"a\", \"1\" }\n{ \"b\", \"\" }\n" || two == "{ \"b\", \"\" }\n{ \"a\", \"1\" }\n")
        << two;
}

TEST(CommandLine, CopiesAreIndependentValues) {
    CommandLine a("w -x=1", "/bin/p");
    CommandLine b = a;
    // A copy has to carry four things: options, positional words, the raw text and the executable
    // path.
    EXPECT_EQ(AsMap(b), AsMap(a));
    EXPECT_EQ(b.GetPositionalWords(), a.GetPositionalWords());
    EXPECT_EQ(b.GetText(), a.GetText());
    EXPECT_EQ(b.GetExecutablePath().ToUTF8(), "/bin/p");
}

TEST(CommandLine, ProcessWideCopyIsPublishedAndWithdrawn) {
    // With nothing published the call still returns a usable object without this option, so
    // callers need no null check.
    EXPECT_FALSE(CommandLine::ProcessWide().HasOption("windowless"));
    CommandLine owned("-windowless", "/x");
    CommandLine::SetProcessWide(&owned);
    EXPECT_TRUE(CommandLine::ProcessWide().HasOption("windowless"));
    // The same address comes back, so no copy is made and the published object must outlive its
    // publication.
    EXPECT_EQ(&CommandLine::ProcessWide(), &owned);
    // Withdrawn before "owned" goes out of scope; otherwise later callers would be handed a
    // dangling reference.
    CommandLine::SetProcessWide(nullptr);
    EXPECT_FALSE(CommandLine::ProcessWide().HasOption("windowless"));
}

} // namespace
