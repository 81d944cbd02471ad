/*
 * Follows log lines from the YQ_LOG macros through the logger and its sinks, and then tests single
 * sinks on their own. The logger and YQLog are shared by the whole process, so tests note the last
 * entry id after Init and read back only what came later, and the fixture shuts the logger down
 * after each test. The duplicate filter is driven directly with message times chosen by the test,
 * which makes its five second window testable without sleeping. The remaining tests cover the
 * statistics sink on a store of its own, the function names of log sites and the debugger sink.
 */
#include "Core/Thread/Logging.h"
#include "Core/Thread/LogControl.h"
#include "Core/Thread/LogSinks.h"
#include "Core/Thread/YQLog.h"
#include "Core/YQType.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>

// An argument that counts how often it is formatted.
namespace logtest {
// Holds a pointer because the formatter gets a const object, while the counter in the test still
// has to rise.
struct Counting {
    int* count;
};
} // namespace logtest

// The specialization must stand outside the unnamed namespace, since only a namespace that
// encloses fmt may declare it, and before the first use of the type in a log call.
template <>
struct fmt::formatter<logtest::Counting> {
    // Returning begin() consumes nothing, so "{}" is the only form accepted. A format
    // specification such as "{:x}" would be an error.
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    auto format(const logtest::Counting& c, fmt::format_context& ctx) const {
        ++*c.count;
        return fmt::format_to(ctx.out(), "counted");
    }
};

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string. A check that some text is absent would
// therefore also pass for a missing file.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Texts of the process-wide YQLog entries that arrived after `since`, oldest first.
std::vector<std::string> EntriesSince(std::uint64_t since) {
    std::vector<std::string> out;
    for (auto& e : yq::YQLog::Get().GetEntriesSince(since))
        out.push_back(e.text);
    return out;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    // The size test comes first because s.size() - tail.size() is unsigned and would wrap round
    // for a text shorter than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct LoggingFixture : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // The process id and the test name make the folder unique, so tests running in parallel
        // processes do not share files.
        dir = fs::temp_directory_path() /
              ("yq_logging_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier process with the same id may have left a folder behind, and old log files in
        // it would change the results of the file tests.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The logger is shut down first, because its file sinks may still have files open in the
        // folder that is removed next. This also runs after tests that called Shutdown themselves,
        // so a second call has to be harmless.
        yq::Logging::Shutdown();
        fs::remove_all(dir);
    }
};

TEST_F(LoggingFixture, LoggerExistsOnlyBetweenInitAndShutdown) {
    const auto before = yq::YQLog::Get().GetLastEntryId();
    EXPECT_EQ(yq::Logging::GetLogger(), nullptr);
    // Without a logger the macro must do nothing: neither crash on the null logger nor leave an
    // entry.
    YQ_LOG_ERROR("dropped before init {}", 1);
    ASSERT_TRUE(yq::Logging::Init("studio", 4, false, 1));
    ASSERT_NE(yq::Logging::GetLogger(), nullptr);
    yq::Logging::Shutdown();
    EXPECT_EQ(yq::Logging::GetLogger(), nullptr);
    YQ_LOG_ERROR("dropped after shutdown {}", 2);
    // The equality covers more than the two dropped lines. It also holds only if Init and Shutdown
    // put no entries of their own into YQLog.
    EXPECT_EQ(yq::YQLog::Get().GetLastEntryId(), before);
}

// The generic helpers' lines from before the logger are dropped, unless a
// HoldEarlyLines keeps them: then the first kHeldLinesMax are logged in order once the
// logger is asked to, followed by how many more there were, and only once.
TEST_F(LoggingFixture, LinesBeforeTheLoggerAreKeptOnlyWhileHeld) {
    // The test is about lines from before the logger, so a logger left over from another test
    // would make it meaningless.
    ASSERT_EQ(yq::Logging::GetLogger(), nullptr);
    yq::yqlogwarn("not held");
    const std::size_t extra = 5;
    {
        const yq::Logging::HoldEarlyLines hold;
        // Writes five lines more than the buffer takes. The surplus lines are not stored, only
        // counted.
        for (std::size_t i = 0; i < yq::Logging::kHeldLinesMax + extra; ++i)
            yq::yqlogwarn("held " + std::to_string(i));
    }
    // The hold has ended, so this line is dropped, while the lines kept during the hold stay
    // waiting.
    yq::yqlogerr("not held either");
    const auto since = yq::YQLog::Get().GetLastEntryId();
    ASSERT_TRUE(yq::Logging::Init("studio", 4, false, 1));
    EXPECT_TRUE(EntriesSince(since).empty()); // kept until asked for
    yq::Logging::LogHeldLines();
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < yq::Logging::kHeldLinesMax; ++i)
        expected.push_back("held " + std::to_string(i));
    expected.push_back(std::to_string(extra) + " more lines from before the log started were not kept");
    const std::vector<std::string> got = EntriesSince(since);
    // Must be an ASSERT, because the loop below uses the index of got for expected as well.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // The "] " in front makes sure that the text follows the line's header directly, with
        // nothing in between.
        EXPECT_TRUE(EndsWith(got[i], "] " + expected[i])) << got[i];
        // The check includes the last entry, so the line with the number of lost messages is a
        // warning too.
        EXPECT_NE(got[i].find("[warning]"), std::string::npos) << got[i];
    }
    const auto after = yq::YQLog::Get().GetLastEntryId();
    // The first call emptied the store, so a second one has nothing to write.
    yq::Logging::LogHeldLines();
    EXPECT_TRUE(EntriesSince(after).empty());
}

TEST(Logging, ProgramLevelsMapToLibraryLevels) {
    using L = spdlog::level::level_enum;
    const std::tuple<int, L> cases[] = {
        {0, L::critical}, {1, L::err}, {2, L::warn}, {3, L::info},
        {4, L::debug},    {5, L::trace}, {6, L::off}, {-1, L::off},
    };
    // The two scales run in opposite directions: program level 0 lets through the least and 5 the
    // most. Anything outside 0 to 5 switches logging off, on either side, as 6 and -1 show.
    for (auto [program, library] : cases)
        EXPECT_EQ(yq::Logging::ToLibraryLevel(program), library) << program;
}

TEST_F(LoggingFixture, ProgramLevelDecidesWhichLinesPass) {
    // expected lists the first letters of the lines that should pass, in the order in which they
    // are logged.
    struct Case {
        int level;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {5, {"t", "d", "i", "w", "e", "c"}},
        {3, {"i", "w", "e", "c"}},
        {0, {"c"}},
        {6, {}},
        {-1, {}},
    };
    ASSERT_TRUE(yq::Logging::Init("studio", 4, false, 1));
    for (const auto& c : cases) {
        // The level is changed on the running logger, so the cases need no new Init between them.
        yq::Logging::SetLevel(c.level);
        const auto since = yq::YQLog::Get().GetLastEntryId();
        // The level in the text keeps the duplicate filter out of the way.
        YQ_LOG_TRACE("t {}", c.level);
        YQ_LOG_DEBUG("d {}", c.level);
        YQ_LOG_INFO("i {}", c.level);
        YQ_LOG_WARN("w {}", c.level);
        YQ_LOG_ERROR("e {}", c.level);
        YQ_LOG_CRITICAL("c {}", c.level);
        const std::string tail = " " + std::to_string(c.level);
        std::vector<std::string> got;
        for (auto& text : EntriesSince(since)) {
            ASSERT_TRUE(EndsWith(text, tail)) << text;
            // Picks the one character before the tail. For "... t 5" the tail " 5" has two
            // characters, so the index is size - 3, the place of the letter t.
            got.push_back(text.substr(text.size() - tail.size() - 1, 1));
        }
        EXPECT_EQ(got, c.expected) << "level " << c.level;
    }
}

TEST_F(LoggingFixture, LinesCarryTimeNameLevelAndSourceFile) {
    ASSERT_TRUE(yq::Logging::Init("studio", 5, false, 1));
    const auto since = yq::YQLog::Get().GetLastEntryId();
    YQ_LOG_WARN("value {} of {}", 3, "x");
    auto got = EntriesSince(since);
    ASSERT_EQ(got.size(), 1u);
    // The line number is matched as any digits, so the test may move within the file. regex_match
    // compares the whole text, so it also shows that the folder of the source file is left out and
    // that no line end follows.
    const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[studio\] \[warning\] )"
                          R"(\[LoggingTest\.cpp:\d+\] value 3 of x)");
    EXPECT_TRUE(std::regex_match(got[0], line)) << got[0];
}

TEST_F(LoggingFixture, BelowLevelArgumentsAreNotFormatted) {
    ASSERT_TRUE(yq::Logging::Init("studio", 3, false, 1));
    int formats = 0;
    logtest::Counting c{&formats};
    // Level 3 admits info and above. The counter staying at 0 shows that the level is checked
    // before the arguments are formatted, so disabled lines do not pay for it.
    YQ_LOG_DEBUG("{}", c);
    EXPECT_EQ(formats, 0);
    YQ_LOG_INFO("{}", c);
    // One formatting has to serve all the sinks, so the count is exactly 1.
    EXPECT_EQ(formats, 1);
}

TEST_F(LoggingFixture, RepeatedMessagesAreHeldBackAndCounted) {
    ASSERT_TRUE(yq::Logging::Init("studio", 4, false, 1));
    const auto since = yq::YQLog::Get().GetLastEntryId();
    for (int i = 0; i < 10; ++i)
        YQ_LOG_INFO("same text");
    for (int i = 0; i < 3; ++i)
        YQ_LOG_INFO("same format {}", i); // different texts are never filtered
    auto got = EntriesSince(since);
    // One line passes, nine are held back and reported by the notice, and then come the three
    // different texts: 1 + 1 + 3 = 5. The notice appears only when a message with another text
    // arrives.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_TRUE(EndsWith(got[0], "same text"));
    EXPECT_TRUE(EndsWith(got[1], "[studio] [info] Skipped 9 duplicate messages.."))
        << "the notice has no source location: " << got[1];
    EXPECT_TRUE(EndsWith(got[2], "same format 0"));
    EXPECT_TRUE(EndsWith(got[4], "same format 2"));
}

TEST_F(LoggingFixture, NothingReachesStandardOutputWithoutTheFlag) {
    ASSERT_TRUE(yq::Logging::Init("studio", 5, false, 1));
    ::testing::internal::CaptureStdout();
    YQ_LOG_ERROR("not on stdout");
    yq::Logging::Flush();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    // Init is called again without a Shutdown in between, and the new flag must take effect.
    ASSERT_TRUE(yq::Logging::Init("studio", 5, true, 1));
    ::testing::internal::CaptureStdout();
    YQ_LOG_ERROR("on stdout");
    // Flushing before the captured text is read makes sure that the line is not still waiting in a
    // sink's buffer.
    yq::Logging::Flush();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[studio] [error] [LoggingTest.cpp:"), std::string::npos) << out;
    EXPECT_TRUE(EndsWith(out, "on stdout\n")) << out;
}

TEST_F(LoggingFixture, ErrorAndCriticalLinesAlwaysReachStandardError) {
    // Both settings of the flag are tried, because writing errors to standard error must not
    // depend on whether standard output is in use.
    for (const bool toStdout : {false, true}) {
        ASSERT_TRUE(yq::Logging::Init("studio", 5, toStdout, 1));
        ::testing::internal::CaptureStderr();
        YQ_LOG_INFO("info stays off");
        YQ_LOG_WARN("warning stays off");
        YQ_LOG_ERROR("error reaches stderr {}", 1);
        YQ_LOG_CRITICAL("critical reaches stderr {}", 2);
        yq::Logging::Flush();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[studio] [error] [LoggingTest.cpp:"), std::string::npos) << err;
        EXPECT_NE(err.find("error reaches stderr 1\n"), std::string::npos) << err;
        EXPECT_NE(err.find("critical reaches stderr 2\n"), std::string::npos) << err;
        // The info and the warning line share the words "stays off", so one search covers both.
        EXPECT_EQ(err.find("stays off"), std::string::npos) << err;
    }
}

TEST_F(LoggingFixture, FileSinkMakesTheFolderChainAndRecordsThePath) {
    ASSERT_TRUE(yq::Logging::Init("studio", 4, false, 1));
    // Neither folder of the chain exists yet, and the file name contains spaces.
    const fs::path file = dir / "a" / "b" / "Studio 2026-01-30 14-05-09.log";
    ASSERT_TRUE(yq::Logging::AddFileSink(file.string()));
    // The file has to be there as soon as the sink is added, before any line is logged.
    EXPECT_TRUE(fs::is_regular_file(file));
    const auto files = yq::Logging::GetLogFiles();
    ASSERT_FALSE(files.empty());
    // Only the last entry is compared, so files listed before this call do not matter. The path is
    // recorded in its generic form, with forward slashes.
    EXPECT_EQ(files.back(), file.generic_string());

    YQ_LOG_INFO("into the file");
    yq::Logging::Flush();
    EXPECT_NE(ReadFile(file).find("into the file"), std::string::npos);
}

TEST_F(LoggingFixture, FileSinkFailsWhenFolderOrFileCannotBeMade) {
    ASSERT_TRUE(yq::Logging::Init("studio", 4, false, 1));
    // The list may already hold files, so the test checks that its size stays the same and not
    // that it is empty.
    const auto filesBefore = yq::Logging::GetLogFiles().size();
    // A regular file where a folder of the chain must be.
    std::ofstream(dir / "blocker") << "x";
    EXPECT_FALSE(yq::Logging::AddFileSink((dir / "blocker" / "sub" / "run.log").string()));
    EXPECT_FALSE(fs::exists(dir / "blocker" / "sub"));
    // A folder where the file must be: the library cannot open it.
    fs::create_directories(dir / "taken.log");
    // The folder chain is fine in this case and the failure comes from opening the file. It must
    // be reported by the result as well and not escape as an exception.
    EXPECT_FALSE(yq::Logging::AddFileSink((dir / "taken.log").string()));
    EXPECT_EQ(yq::Logging::GetLogFiles().size(), filesBefore);
    YQ_LOG_INFO("the logger goes on");
    EXPECT_NE(yq::Logging::GetLogger(), nullptr);
}

TEST_F(LoggingFixture, ExistingLogFileIsMovedToTheBackupNameWhenOpened) {
    const fs::path file = dir / "run.log";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the sink looks at the file.
    std::ofstream(file) << "previous run\n";
    std::ofstream(dir / "run.1.log") << "run before that\n";
    ASSERT_TRUE(yq::Logging::Init("studio", 4, false, 1));
    ASSERT_TRUE(yq::Logging::AddFileSink(file.string()));
    EXPECT_EQ(fs::file_size(file), 0u);
    // run.log has become run.1.log and replaced the older text there. The backup is not moved on
    // to a higher number.
    EXPECT_EQ(ReadFile(dir / "run.1.log"), "previous run\n");
    EXPECT_FALSE(fs::exists(dir / "run.2.log")) << "only one older file is kept";
}

TEST_F(LoggingFixture, EmptyExistingLogFileIsReused) {
    const fs::path file = dir / "run.log";
    // Creates the file with no content. Moving an empty file to the backup name would push out a
    // useful older log for nothing.
    std::ofstream(file).close();
    ASSERT_TRUE(yq::Logging::Init("studio", 4, false, 1));
    ASSERT_TRUE(yq::Logging::AddFileSink(file.string()));
    EXPECT_FALSE(fs::exists(dir / "run.1.log"));
}

TEST_F(LoggingFixture, ErrorLinesAreFlushedToTheFileAtOnce) {
    const fs::path file = dir / "run.log";
    ASSERT_TRUE(yq::Logging::Init("studio", 4, false, 1));
    ASSERT_TRUE(yq::Logging::AddFileSink(file.string()));
    YQ_LOG_ERROR("disk full {}", 42);
    // There is no call to Flush before reading, so the text can be in the file only if the error
    // line itself caused the flush.
    EXPECT_NE(ReadFile(file).find("[studio] [error] [LoggingTest.cpp:"), std::string::npos);
    EXPECT_NE(ReadFile(file).find("disk full 42\n"), std::string::npos);
}

TEST_F(LoggingFixture, LinesBeforeTheFileSinkMissTheFile) {
    const fs::path file = dir / "run.log";
    ASSERT_TRUE(yq::Logging::Init("studio", 4, false, 1));
    YQ_LOG_ERROR("early line");
    // A sink receives only what is logged after it was added. Earlier lines are not played back to
    // it.
    ASSERT_TRUE(yq::Logging::AddFileSink(file.string()));
    // Logged as an error so that it is flushed at once and can be read without calling Flush.
    YQ_LOG_ERROR("late line");
    const std::string text = ReadFile(file);
    EXPECT_EQ(text.find("early line"), std::string::npos);
    EXPECT_NE(text.find("late line"), std::string::npos);
}

// ---- the duplicate filter on its own, with message times set by the test ----

class CollectingSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Holds the bare message texts, without time, name or level, so tests can compare them
    // exactly.
    std::vector<std::string> lines;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The payload is a view that is not zero-terminated and is valid only during this call, so
        // it is copied by pointer and length.
        lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}
};

// Feeds the filter without a logger. All times count from t0, and the window is five seconds.
struct FilterFixture : ::testing::Test {
    std::shared_ptr<CollectingSink> sink = std::make_shared<CollectingSink>();
    yq::DuplicateFilterSink filter{std::chrono::seconds(5)};
    spdlog::log_clock::time_point t0 = spdlog::log_clock::now();

    FilterFixture() { filter.add_sink(sink); }
    void Send(const char* text, double secondsAfterStart) {
        spdlog::details::log_msg msg("studio", spdlog::level::info, text);
        // The constructor stamps the message with the current time, and the test replaces that
        // with its own. The conversion from fractional seconds is needed because the clock counts
        // in whole ticks.
        msg.time = t0 + std::chrono::duration_cast<spdlog::log_clock::duration>(
                            std::chrono::duration<double>(secondsAfterStart));
        filter.log(msg);
    }
};

TEST_F(FilterFixture, TenRepeatsWithinOneSecondGiveOneLineThenTheCount) {
    for (int i = 0; i < 10; ++i)
        Send("same", i * 0.1);
    // At this point the nine repeats are held back and nothing tells of them. The notice waits for
    // the next message that passes.
    EXPECT_EQ(sink->lines, std::vector<std::string>{"same"});
    Send("other", 1.0);
    EXPECT_EQ(sink->lines,
              (std::vector<std::string>{"same", "Skipped 9 duplicate messages..", "other"}));
}

TEST_F(FilterFixture, SameTextAfterTheWindowPassesWithTheCount) {
    for (int i = 0; i < 10; ++i)
        Send("same", i * 0.1);
    Send("same", 5.0); // exactly 5 s after the reference: still held back
    // The window is measured from the message that last passed, at 0 s, and not from the repeat
    // held back at 5.0 s, which is only 0.2 s away. Nine early repeats and the one at 5.0 s make
    // the count of 10.
    Send("same", 5.2);
    EXPECT_EQ(sink->lines,
              (std::vector<std::string>{"same", "Skipped 10 duplicate messages..", "same"}));
}

TEST_F(FilterFixture, TheNoticeIsInfoWithoutSourceAndOnlyWhereItsLevelIsAdmitted) {
    // Copies what the checks need, because a log_msg only refers to its text and is gone after the
    // call.
    struct Seen {
        spdlog::level::level_enum level;
        std::string text;
        int line;
    };
    class RecordingSink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<Seen> seen;

    protected:
        void sink_it_(const spdlog::details::log_msg& m) override {
            seen.push_back({m.level, std::string(m.payload.data(), m.payload.size()), m.source.line});
        }
        void flush_() override {}
    };
    auto all = std::make_shared<RecordingSink>();
    auto warnings = std::make_shared<RecordingSink>();
    // The filter has to respect the level of each sink behind it, for its own notices as well as
    // for the messages it passes on.
    warnings->set_level(spdlog::level::warn);
    filter.add_sink(all);
    filter.add_sink(warnings);
    const auto at = [&](spdlog::level::level_enum level, const char* text, double seconds) {
        spdlog::details::log_msg msg(spdlog::source_loc{"f.cpp", 12, "fn"}, "studio", level, text);
        msg.time = t0 + std::chrono::duration_cast<spdlog::log_clock::duration>(std::chrono::duration<double>(seconds));
        filter.log(msg);
    };
    // The first of these passes and three are held back. The warning with the same text at 2.0 s
    // is the fourth, hence the notice of 4 below.
    for (int i = 0; i < 4; ++i)
        at(spdlog::level::err, "disk full", i * 0.5);
    // The same text at another level is still a duplicate: only the text counts.
    at(spdlog::level::warn, "disk full", 2.0);
    at(spdlog::level::err, "disk back", 3.0);
    ASSERT_EQ(all->seen.size(), 3u);
    EXPECT_EQ(all->seen[0].text, "disk full");
    EXPECT_EQ(all->seen[1].text, "Skipped 4 duplicate messages..");
    EXPECT_EQ(all->seen[1].level, spdlog::level::info);
    EXPECT_EQ(all->seen[1].line, 0);
    EXPECT_EQ(all->seen[2].text, "disk back");
    EXPECT_EQ(all->seen[2].line, 12);
    // A sink that takes warnings and above never sees the info notice.
    ASSERT_EQ(warnings->seen.size(), 2u);
    EXPECT_EQ(warnings->seen[0].text, "disk full");
    EXPECT_EQ(warnings->seen[1].text, "disk back");
    // The count starts again after a message passes, and an empty text is a text.
    at(spdlog::level::info, "", 3.1);
    at(spdlog::level::info, "", 3.2);
    at(spdlog::level::info, "x", 3.3);
    // The first empty text passes without a notice, as nothing was held back since "disk back".
    // The second is held back, and "x" brings the notice for it and itself: 3 + 1 + 2 = 6.
    ASSERT_EQ(all->seen.size(), 6u);
    EXPECT_EQ(all->seen[3].text, "");
    EXPECT_EQ(all->seen[4].text, "Skipped 1 duplicate messages..");
    EXPECT_EQ(all->seen[5].text, "x");
}

TEST_F(FilterFixture, LaterSinksJoinBeforeTheGivenSink) {
    auto last = std::make_shared<CollectingSink>();
    auto inserted = std::make_shared<CollectingSink>();
    filter.add_sink(last);
    // The order of the sinks is the order in which they are served, so the position is part of the
    // result: sink, inserted, last.
    filter.InsertBefore(inserted, last);
    auto sinks = filter.GetSinks();
    ASSERT_EQ(sinks.size(), 3u);
    EXPECT_EQ(sinks[1], inserted);
    EXPECT_EQ(sinks[2], last);
    // With no sink given to insert before, the new one goes to the end. Index 2 still being last
    // proves that nothing was moved.
    filter.InsertBefore(std::make_shared<CollectingSink>(), nullptr);
    EXPECT_EQ(filter.GetSinks().size(), 4u);
    EXPECT_EQ(filter.GetSinks()[2], last);
}

TEST(LogStatisticsSink, SortsErrorsAndStripsLineEnds) {
    // A store of its own keeps lines from the process-wide log out, so reading from id 0 gives
    // exactly the four entries below.
    yq::YQLog store;
    yq::LogStatisticsSink sink(&store);
    // The pattern ends in "\r\n" and the formatter adds its own "\n". The sink must therefore
    // remove several characters to store "a" for an entry.
    sink.set_pattern("%v\r\n");
    const std::tuple<spdlog::level::level_enum, const char*, int> cases[] = {
        {spdlog::level::trace, "a", yq::YQLog::kEntryInfo},
        {spdlog::level::warn, "b", yq::YQLog::kEntryInfo},
        {spdlog::level::err, "c", yq::YQLog::kEntryError},
        {spdlog::level::critical, "d", yq::YQLog::kEntryError},
    };
    for (auto [level, text, type] : cases)
        sink.log(spdlog::details::log_msg("n", level, text));
    auto entries = store.GetEntriesSince(0);
    ASSERT_EQ(entries.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i].text, std::get<1>(cases[i]));
        EXPECT_EQ(entries[i].type, std::get<2>(cases[i]));
    }
    // Errors are listed newest first, the opposite of the order of the entries.
    EXPECT_EQ(store.GetErrors(), (std::vector<std::string>{"d", "c"}));
    // The log text keeps the lines whole, line ends included, in order.
    EXPECT_EQ(store.GetLogText(), "a\r\n\nb\r\n\nc\r\n\nd\r\n\n"); // the pattern, then the line end
}

// ---- qualified function names of log sites ----

template <std::size_t N>
std::string Trim(const char (&pretty)[N]) {
    // The text is passed as an array, so N is known at compile time and counts the closing zero
    // byte.
    return yq::Logging::detail::FunctionName<N>(pretty).text;
}

TEST(LogSiteFunctionName, IsTheQualifiedName) {
    // The return type in front and the parameter list behind are cut off.
    EXPECT_EQ(Trim("void yq::studio::Studio::Init0()"), "yq::studio::Studio::Init0");
    EXPECT_EQ(Trim("yq::Dispatcher::Dispatcher(std::string, int)"), "yq::Dispatcher::Dispatcher");
    // Here "static", the return type, the parameters and the "[with ...]" part all have to go,
    // while the <T> inside the name stays.
    EXPECT_EQ(Trim("static bool yq::Q<T>::Push(T) [with T = std::map<int, int>]"),
              "yq::Q<T>::Push");
    // The space inside the angle brackets of the return type must not be taken for the start of
    // the name, and the qualifiers after the parameters are dropped too.
    EXPECT_EQ(Trim("std::map<int, std::string> yq::Load(const char*) const &&"), "yq::Load");
    // The first pair of parentheses belongs to the operator's name. The parameter list after it
    // contains parentheses itself, so cutting at the first or the last "(" would both give a wrong
    // name.
    EXPECT_EQ(Trim("int yq::X::operator()(int (*)(int)) const"), "yq::X::operator()");
    EXPECT_EQ(Trim("void {anonymous}::Helper()"), "{anonymous}::Helper");
    // A lambda has no parameter list after its name. The parentheses of Run() and those inside the
    // angle brackets are part of the name and stay.
    EXPECT_EQ(Trim("yq::Run()::<lambda(int)>"), "yq::Run()::<lambda(int)>");
}

TEST(LogSiteFunctionName, MacroPassesItToTheLogger) {
    // A sink that keeps the function name of each record.
    class FuncSink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::string func;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            // funcname is null for a record without a source location, and a std::string must not
            // be built from a null pointer.
            func = msg.source.funcname ? msg.source.funcname : "";
        }
        void flush_() override {}
    };
    ASSERT_TRUE(yq::Logging::Init("studio", 4, false, 1));
    auto sink = std::make_shared<FuncSink>();
    // Adds the sink directly to the logger. The logger does not lock its list of sinks, so this is
    // done before the line is logged.
    yq::Logging::GetLogger()->sinks().push_back(sink);
    YQ_LOG_INFO("where am I");
    // This test does not use LoggingFixture, so it has to shut the logger down itself. The shared
    // pointer keeps the sink readable afterwards.
    yq::Logging::Shutdown();
    // The class name is the one gtest builds from the suite and test names, so renaming the test
    // changes this text. "{anonymous}" is how GCC spells an unnamed namespace.
    EXPECT_EQ(sink->func, "{anonymous}::LogSiteFunctionName_MacroPassesItToTheLogger_Test::TestBody");
}

} // namespace

namespace {

TEST(DebugOutputSink, WritesNothingWithoutATracer) {
    std::ifstream status("/proc/self/status");
    std::string line;
    bool traced = false;
    // Linux reports the id of the tracing process in the TracerPid line, and 0 means there is
    // none. "TracerPid:" is 10 characters long, and std::stol skips the blank space after it.
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0)
            traced = std::stol(line.substr(10)) != 0;
    // Under a debugger the sink is expected to write, so the check below would not apply.
    if (traced)
        GTEST_SKIP() << "running under a debugger";
    yq::DebugOutputSink sink;
    ::testing::internal::CaptureStderr();
    // An error is sent straight to the sink, so neither a logger nor the level could be the reason
    // for the silence.
    sink.log(spdlog::details::log_msg("studio", spdlog::level::err, "for the debugger"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

} // namespace
