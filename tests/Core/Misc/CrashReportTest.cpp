// Crash reporting: forwarding of log lines, events sent to a local report
// service, secrets kept out of reports, rate limits, and crash reports written
// by a child process that crashes on purpose.

#include "Core/Misc/CrashReport.h"
#include "Core/Misc/CrashReportSink.h"
#include "Core/Misc/UrlRedaction.h"
#include "Core/Thread/Logging.h"
#include "TestHttpServer.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <chrono>

// POSIX leaves this declaration to the program. The tests that start a child copy this list and
// add one variable to it.
extern char** environ;

using namespace yq;
namespace fs = std::filesystem;

namespace {

// InitWith puts this key into the report address, and the service test looks for the same text in
// the request headers.
const std::string kKey = "0123456789abcdef0123456789abcdef";

// The process id keeps test binaries running side by side out of each other's folders. Ids are
// reused, so a leftover folder of the same name is removed first. The caller deletes the folder
// when done.
fs::path TempDir(const std::string& name) {
    fs::path p = fs::temp_directory_path() / ("yq_crashrpt_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Reads until the stream ends instead of asking for a size, which also suits the /proc files used
// below. A file that cannot be opened gives an empty string, so a search in it fails rather than
// throws.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFileForTest(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// The logger has the crash sink as its one target. Pattern "%v" passes on the bare message, so
// reports can be searched for the exact text logged, and the trace level lets debug lines through.
std::shared_ptr<spdlog::logger> SinkLogger() {
    auto sink = std::make_shared<CrashReportSink>();
    sink->set_pattern("%v");
    auto logger = std::make_shared<spdlog::logger>("crash-test", sink);
    logger->set_level(spdlog::level::trace);
    return logger;
}

// Port 0 means an empty report address, which keeps reports in the database folder. Otherwise they
// go to the local server under project 42, the number that returns in the request path.
bool InitWith(const fs::path& db, int port) {
    const std::string dsn = port ? "http://" + kKey + "@127.0.0.1:" + std::to_string(port) + "/42" : "";
    return crashrpt::Init(dsn, "76.0.1614", "main", "c0ffee", "Client/Linux x64/Production", {}, db.string(), "",
                          false);
}

} // namespace

// In running text an address keeps its host and path and loses everything from the first '?' or
// '#'; a cut fragment is marked with '?' too. Ordinary words ending in '?' or '#' stay as they
// are. The cut takes punctuation along: the comma after "#frag" and the closing bracket after
// "t=1" disappear.
TEST(CrashReportText, UrlsLoseTheirQuery) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"https://host/world?ticket=abc#frag", "https://host/world?<redacted>"},
        {"https://host/world#frag", "https://host/world?<redacted>"},
        {"https://host/world", "https://host/world"},
        {"open 'yq://w/x?t=1' now and http://a/b?c", "open 'yq://w/x?<redacted>' now and http://a/b?<redacted>"},
        {"no url? here#", "no url? here#"},
        {"", ""},
        // Addresses without a scheme.
        {"joining w.example:7777/world?ticket=abc now", "joining w.example:7777/world?<redacted> now"},
        {"host:4000/world?ticket=abc", "host:4000/world?<redacted>"},
        {"10.0.0.5:4000?ticket=abc", "10.0.0.5:4000?<redacted>"},
        {"link=w.example/t/1#frag, next", "link=w.example/t/1?<redacted> next"},
        {"(localhost/w?t=1)", "(localhost/w?<redacted>"},
        {"what? why#", "what? why#"},
        // The query runs to white space or a quote, '<' and '=' included.
        {"https://a/b?x=<y>&z=1 tail", "https://a/b?<redacted> tail"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crashrpt::RedactUrls(c.in), c.out) << c.in;
        // Redacting twice changes nothing.
        EXPECT_EQ(crashrpt::RedactUrls(crashrpt::RedactUrls(c.in)), c.out) << c.in;
    }
}

// Here the whole string is taken as one address, so a bare "world#frag" is cut, whereas the
// running-text version leaves "here#" alone. The marker itself starts with '?', so a second pass
// meets a query again and must produce the same marker.
TEST(CrashReportText, WholeAddressRedactionIsIdempotentWithOrWithoutScheme) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://w.example/t/1?ticket=abc#x", "https://w.example/t/1?<redacted>"},
        {"w.example:7777/world?ticket=abc", "w.example:7777/world?<redacted>"},
        {"world#frag", "world?<redacted>"},
        {"?q", "?<redacted>"},
        {"https://w.example/t/1", "https://w.example/t/1"},
        {"https://w.example/t/1?<redacted>", "https://w.example/t/1?<redacted>"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(RedactURLQuery(in), out) << in;
        EXPECT_EQ(RedactURLQuery(RedactURLQuery(in)), out) << in;
    }
    // Either the name or the value can decide: "URL" or "link" in the name is enough even for the
    // value "x", and a value with a scheme is enough under a neutral name such as "target".
    EXPECT_TRUE(IsUrlValued("Tessary URL", "x"));
    EXPECT_TRUE(IsUrlValued("world_link", "x"));
    EXPECT_TRUE(IsUrlValued("target", "yq://w"));
    EXPECT_FALSE(IsUrlValued("version", "76.0"));
}

// Each line must have the form { "name", "value" }. An empty value and a final line break are
// accepted, but one line of another form makes the whole text ordinary, and empty text does not
// count.
TEST(CrashReportText, CommandLineTextForm) {
    EXPECT_TRUE(crashrpt::IsCommandLineText("{ \"tessary-url\", \"https://x/y?t=1\" }"));
    EXPECT_TRUE(crashrpt::IsCommandLineText("{ \"a\", \"1\" }\n{ \"b\", \"\" }\n"));
    EXPECT_FALSE(crashrpt::IsCommandLineText("Command line:"));
    EXPECT_FALSE(crashrpt::IsCommandLineText("{ \"a\", \"1\" }\nsomething else"));
    EXPECT_FALSE(crashrpt::IsCommandLineText(""));
}

TEST(CrashReportText, LevelNames) {
    const std::pair<int, const char*> cases[] = {{-1, "debug"}, {0, "info"},  {1, "warning"},
                                                 {2, "error"},  {3, "fatal"}, {7, "info"}};
    // Levels -1 to 3 have names of their own; a number outside them, such as 7, falls back to
    // "info".
    for (auto [level, name] : cases)
        EXPECT_STREQ(crashrpt::LevelName(level), name);
}

// The limiter allows a burst of 3, gives back one token per 10 seconds and refuses a repeated text
// for 60 seconds. Times are passed in as arguments, so the test covers a minute without sleeping.
TEST(CrashReportRateLimit, BurstRefillAndRepeats) {
    crashrpt::EventRateLimiter limiter(3, 10.0, 60.0);
    EXPECT_TRUE(limiter.Allow("a", 0.0));
    EXPECT_TRUE(limiter.Allow("b", 0.1));
    EXPECT_TRUE(limiter.Allow("c", 0.2));
    EXPECT_FALSE(limiter.Allow("d", 0.3)); // burst used up
    EXPECT_TRUE(limiter.Allow("e", 10.5)); // one token back after 10 s
    EXPECT_FALSE(limiter.Allow("f", 10.6));
    // Enough time has passed for new tokens, so this refusal comes from the repeat rule: "a" was
    // last allowed at 0 and is free again at 61.
    EXPECT_FALSE(limiter.Allow("a", 40.0)); // the same text within a minute
    // Counts the refused "d", "f" and second "a". Taking the count also resets it, hence the 0
    // that follows.
    EXPECT_EQ(limiter.TakeDropped(), 3u);
    EXPECT_EQ(limiter.TakeDropped(), 0u);
    EXPECT_TRUE(limiter.Allow("a", 61.0));
}

TEST(CrashReportDisabled, NothingIsRecordedWithoutInit) {
    crashrpt::Close(); // a Close without Init is harmless
    EXPECT_FALSE(crashrpt::IsEnabled());
    EXPECT_FALSE(crashrpt::SetTag("a", "b"));
    EXPECT_FALSE(crashrpt::AddBreadcrumb(0, "x"));
    EXPECT_FALSE(crashrpt::CaptureMessage(3, "x"));
    auto logger = SinkLogger();
    // The sink must accept even a critical line while reporting is off, and must not switch it on.
    logger->critical("a critical line reaches the sink");
    EXPECT_FALSE(crashrpt::IsEnabled());
}

TEST(CrashReportService, SinkForwardsLinesAsBreadcrumbsAndEvents) {
    yqtest::TestHttpServer server;
    const fs::path db = TempDir("sink");
    ASSERT_TRUE(InitWith(db, server.Port()));

    // A tag needs both a name and a value; with either one empty it is refused.
    EXPECT_FALSE(crashrpt::SetTag("empty", ""));
    EXPECT_FALSE(crashrpt::SetTag("", "value"));
    EXPECT_TRUE(crashrpt::SetTag("Tessary URL", "https://worlds.example/t/42?ticket=SECRET1#part"));

    auto logger = SinkLogger();
    // Lines below critical become breadcrumbs, held back until an event carries them along. The
    // critical line at the end is both a breadcrumb and the event, so one request is expected for
    // all of these calls.
    logger->debug("a debug line");
    logger->warn("disk almost full");
    logger->info("joining https://worlds.example/t/42?ticket=SECRET2 now");
    {
        // Holds breadcrumbs back for as long as this object lives; the inner braces end that
        // before the next line is logged.
        crashrpt::ScopedBreadcrumbSuppression quiet;
        logger->info("inside the banner scope");
    }
    // This has the command-line form, and its token is among the texts that must not appear in the
    // report.
    logger->info("{ \"tessary-url\", \"https://x/y?token=SECRET3\" }");
    logger->critical("boom");
    ASSERT_TRUE(crashrpt::WaitForTransport(60));

    const auto requests = server.WaitFor(1);
    // Stops the test here if nothing arrived, since the next line indexes the list.
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/42/envelope/");
    EXPECT_NE(r.headers.find("sentry_key=" + kKey), std::string::npos);
    const std::string& b = r.body;
    // The body is searched as raw text, so these patterns rely on the JSON being written without
    // spaces after colons and commas.
    EXPECT_NE(b.find("\"level\":\"fatal\""), std::string::npos);
    EXPECT_NE(b.find("\"formatted\":\"boom\""), std::string::npos);
    EXPECT_NE(b.find("\"level\":\"debug\",\"message\":\"a debug line\""), std::string::npos);
    EXPECT_NE(b.find("\"level\":\"warning\",\"message\":\"disk almost full\""), std::string::npos);
    EXPECT_NE(b.find("\"level\":\"fatal\",\"message\":\"boom\""), std::string::npos);
    EXPECT_NE(b.find("\"Tessary URL\":\"https://worlds.example/t/42?<redacted>\""), std::string::npos);
    EXPECT_NE(b.find("joining https://worlds.example/t/42?<redacted> now"), std::string::npos);
    EXPECT_NE(b.find("\"version\":\"76.0.1614\""), std::string::npos);
    EXPECT_NE(b.find("\"config\":\"Client/Linux x64/Production\""), std::string::npos);
    // A frame address shows that the event carries a stack trace.
    EXPECT_NE(b.find("instruction_addr"), std::string::npos);
    for (const char* secret : {"SECRET1", "SECRET2", "SECRET3", "inside the banner scope"})
        EXPECT_EQ(b.find(secret), std::string::npos) << secret;

    // The same critical line again right away is not sent a second time; the
    // next different one says how many were dropped.
    logger->critical("boom");
    logger->critical("another boom");
    ASSERT_TRUE(crashrpt::WaitForTransport(60));
    // The server counts from the start of the test: the first "boom" plus "another boom" make 2,
    // and the repeated "boom" is not among them.
    const auto more = server.WaitFor(2);
    ASSERT_EQ(more.size(), 2u);
    EXPECT_NE(more[1].body.find("\"formatted\":\"another boom\""), std::string::npos);
    // The one dropped event is the repeated "boom".
    EXPECT_NE(more[1].body.find("\"dropped_events\":\"1\""), std::string::npos);

    crashrpt::Close();
    EXPECT_FALSE(crashrpt::IsEnabled());
    // After Close the calls are refused again, just as before Init.
    EXPECT_FALSE(crashrpt::AddBreadcrumb(0, "after close"));
    fs::remove_all(db);
}

TEST(CrashReportService, WithoutAddressEventsStayInTheDatabase) {
    const fs::path db = TempDir("local");
    ASSERT_TRUE(InitWith(db, 0));
    EXPECT_TRUE(crashrpt::CaptureMessage(2, "kept locally"));
    ASSERT_TRUE(crashrpt::WaitForTransport(60));
    crashrpt::Close();
    int files = 0;
    // Undelivered events wait in this folder. Each file in it is counted, so a stray second one
    // fails the test as well.
    for (const auto& e : fs::directory_iterator(db / ".sentry-native" / "pending")) {
        ++files;
        EXPECT_NE(ReadFile(e.path()).find("kept locally"), std::string::npos);
    }
    EXPECT_EQ(files, 1);
    fs::remove_all(db);
}

// The transport runs on a named thread between Init and Close; the system shows the
// first 15 bytes of "Sentry event transport thread".
TEST(CrashReportService, TransportThreadIsNamedAndEndsAtClose) {
    auto transportThreads = [] {
        int count = 0;
        // Linux lists each thread of the process as a folder here, with its name in "comm".
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            // A thread can end between the listing and this read; ReadFile then gives an empty
            // string and the thread is not counted.
            std::string comm = ReadFile(task.path() / "comm");
            // The system ends the name with a line break, which would spoil the comparison.
            while (!comm.empty() && comm.back() == '\n')
                comm.pop_back();
            count += comm == "Sentry event tr";
        }
        return count;
    };
    // The thread names itself once it runs, and the system drops it a moment after
    // it ends: wait for each with a deadline only a hang reaches.
    auto waitFor = [&](int count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (transportThreads() != count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // Counts afresh after the loop, so on a timeout the failed check shows the number of
        // threads actually found.
        return transportThreads();
    };
    const fs::path db = TempDir("named");
    ASSERT_TRUE(InitWith(db, 0));
    EXPECT_EQ(waitFor(1), 1);
    crashrpt::Close();
    // Close must end the thread, not merely stop using it; a thread left running would keep the
    // count at 1.
    EXPECT_EQ(waitFor(0), 0);
    fs::remove_all(db);
}

// A record whose formatting throws (the logger reports and drops it) leaves the sink
// forwarding the records after it.
TEST(CrashReportService, SinkKeepsForwardingAfterARecordThrows) {
    // Throws on the first record and formats later ones as their bare text. The flag sits outside
    // the object and is reached through a pointer, so clones share it and the throw happens once
    // in total, whichever copy is used.
    struct ThrowingOnce : spdlog::formatter {
        bool* thrown;
        explicit ThrowingOnce(bool* t) : thrown(t) {}
        void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
            if (!*thrown) {
                *thrown = true;
                throw std::runtime_error("formatter failed");
            }
            dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
        }
        std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<ThrowingOnce>(thrown); }
    };
    const fs::path db = TempDir("throwing");
    ASSERT_TRUE(InitWith(db, 0));
    // Declared before the sink and the logger, so it outlives the formatter that points to it.
    bool thrown = false;
    auto sink = std::make_shared<CrashReportSink>();
    sink->set_formatter(std::make_unique<ThrowingOnce>(&thrown));
    spdlog::logger logger("crash-throwing", sink);
    // Replaces spdlog's default handler, which would print the expected failure to stderr.
    logger.set_error_handler([](const std::string&) {});
    logger.critical("first, lost");
    // Confirms that the first record did reach the formatter; otherwise the second one would prove
    // nothing about recovery.
    ASSERT_TRUE(thrown);
    logger.critical("second, kept");
    ASSERT_TRUE(crashrpt::WaitForTransport(60));
    crashrpt::Close();
    int kept = 0;
    for (const auto& e : fs::directory_iterator(db / ".sentry-native" / "pending"))
        kept += ReadFile(e.path()).find("second, kept") != std::string::npos;
    EXPECT_EQ(kept, 1);
    fs::remove_all(db);
}

// Covers three folder arguments that must make Init fail: an empty one, one that does not exist
// and one that is a regular file.
TEST(CrashReportService, FailedInitTouchesNoDisk) {
    const fs::path dir = TempDir("noinit");
    const fs::path previous = fs::current_path();
    // Makes the scratch folder the working directory, so anything Init created by a relative path
    // would turn up in the listing below. The checks up to the switch back are EXPECTs, which let
    // the test go on and restore the old directory even when one fails.
    fs::current_path(dir);
    // No folder: nothing is made where the program runs.
    EXPECT_FALSE(crashrpt::Init("", "1", "b", "c", "cfg", {}, "", "", false));
    // A folder that does not exist is not made.
    EXPECT_FALSE(crashrpt::Init("", "1", "b", "c", "cfg", {}, (dir / "missing" / "deeper").string(), "", false));
    // A regular file in the way of the database folder.
    WriteFileForTest(dir / "file-parent", "x");
    EXPECT_FALSE(crashrpt::Init("", "1", "b", "c", "cfg", {}, (dir / "file-parent").string(), "", false));
    fs::current_path(previous);
    EXPECT_FALSE(crashrpt::IsEnabled());
    EXPECT_FALSE(crashrpt::SetTag("a", "b"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir))
        left.push_back(e.path().filename().string());
    // The file made by the test itself must be the sole entry: no "missing" folder and no database
    // folder.
    EXPECT_EQ(left, std::vector<std::string>{"file-parent"});
    fs::remove_all(dir);
}

namespace {
// SentryLoggerFunc takes a va_list, which can be built only inside a variadic function, so this
// wrapper turns ordinary arguments into one.
void CallLogger(int level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    crashrpt::SentryLoggerFunc(level, fmt, args, nullptr);
    va_end(args);
}
} // namespace

TEST(CrashReportDiagnostics, LongMessagesAreCutWithAWarning) {
    const fs::path dir = TempDir("diag");
    ASSERT_TRUE(Logging::Init("diag", 5, false, 5));
    ASSERT_TRUE(Logging::AddFileSink((dir / "diag.log").string()));
    // Longer than the message buffer: 2048 bytes hold 2047 characters and the terminating zero, so
    // 3000 is cut to 2047. The 100-character text fits and must pass without a warning.
    const std::string longText(3000, 'x');
    const std::string shortText(100, 'y');
    CallLogger(1, "%s", longText.c_str());
    CallLogger(0, "%s", shortText.c_str());
    // An unknown level must not lose the message.
    CallLogger(9, "odd level %d", 5);
    // The file is read while logging is still running, so buffered lines have to be written out
    // first.
    Logging::Flush();
    const std::string log = ReadFile(dir / "diag.log");
    Logging::Shutdown();

    const auto warn = log.find("Insufficient buffer space to log Sentry message fully.");
    const auto cut = log.find("[Sentry] " + std::string(2047, 'x'));
    ASSERT_NE(warn, std::string::npos);
    ASSERT_NE(cut, std::string::npos);
    // The warning comes ahead of the shortened message it refers to.
    EXPECT_LT(warn, cut);
    // Together with the search for 2047 characters above, this pins the cut to the exact length.
    EXPECT_EQ(log.find(std::string(2048, 'x')), std::string::npos);
    EXPECT_NE(log.find("[Sentry] " + shortText), std::string::npos);
    EXPECT_EQ(log.find("Insufficient", warn + 1), std::string::npos); // only once
    EXPECT_NE(log.find("[Sentry] odd level 5"), std::string::npos);
    fs::remove_all(dir);
}

// --- crash reports from a child process ---------------------------------------

// Runs only as the child of the tests below (YQ_CRASH_CHILD="<folder>:<how>").
TEST(CrashChild, CrashOnPurpose) {
    const char* spec = std::getenv("YQ_CRASH_CHILD");
    if (!spec)
        GTEST_SKIP() << "only runs as a child process";
    const std::string s = spec;
    // Splits at the last colon, so a folder path that contains colons still comes through whole.
    const std::string folder = s.substr(0, s.rfind(':'));
    const std::string how = s.substr(s.rfind(':') + 1);
    // Port 0 keeps the report on disk, where the parent process can read it.
    ASSERT_TRUE(InitWith(folder, 0));
    // The three tags cover different shapes: a full address, a host without a scheme, and a plain
    // word that counts as an address because of "Link" in the tag name. The breadcrumb below adds
    // an address in running text.
    crashrpt::SetTag("Tessary URL", "https://worlds.example/t/1?ticket=CHILDSECRET");
    crashrpt::SetTag("Framing URL", "frame.example:8080/w?token=CHILDSECRET2");
    crashrpt::SetTag("World Link", "world-7#CHILDSECRET3");
    crashrpt::AddBreadcrumb(1, "joining worlds.example:7777/world?ticket=CHILDSECRET4 now");
    crashrpt::AddBreadcrumb(1, "before the crash");
    if (how == "late-segv") // the last tag changed long before the crash
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (how == "segv" || how == "late-segv")
        crashrpt::TriggerCrash();
    else
        crashrpt::TriggerException();
}

namespace {
// Starts this same test binary again with one test selected and waits for it to end. Returns the
// signal that killed the child, -1 if it could not be started, or -1000 minus the exit code after
// a normal exit, for example -1001 for code 1, so an ordinary end is never mistaken for a signal.
int RunChild(const fs::path& folder, const std::string& how) {
    const std::string env = "YQ_CRASH_CHILD=" + folder.string() + ":" + how;
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e)
        envs.emplace_back(*e);
    envs.push_back(env);
    // The pointers refer to text owned by envs, so they are collected after the last string is
    // added; a growing vector moves its strings and would leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& e : envs)
        envp.push_back(e.data());
    // posix_spawn finds the end of the list by this null pointer.
    envp.push_back(nullptr);
    // Resolves the path of the running binary, whatever name or directory it was started from.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=CrashChild.CrashOnPurpose";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1000 - WEXITSTATUS(status);
}

// Collects the waiting reports whose names start with "crash-", which leaves out files of other
// kinds in the same folder. A missing folder makes the iterator throw, and the test then fails.
std::vector<fs::path> CrashFiles(const fs::path& db) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(db / ".sentry-native" / "pending"))
        if (e.path().filename().string().rfind("crash-", 0) == 0)
            out.push_back(e.path());
    return out;
}
} // namespace

TEST(CrashReportChild, FatalSignalWritesAReportThatIsSentOnTheNextStart) {
    const fs::path db = TempDir("child");
    // Writing the report must not swallow the fault: the child still has to die of the original
    // signal.
    ASSERT_EQ(RunChild(db, "segv"), SIGSEGV);
    const auto files = CrashFiles(db);
    ASSERT_EQ(files.size(), 1u);
    const std::string report = ReadFile(files[0]);
    EXPECT_NE(report.find("\"message\":\"before the crash\""), std::string::npos);
    EXPECT_NE(report.find("\"type\":\"SIGSEGV\""), std::string::npos);
    EXPECT_NE(report.find("\"instruction_addr\":\"0x"), std::string::npos);
    EXPECT_NE(report.find("\"Tessary URL\":\"https://worlds.example/t/1?<redacted>\""), std::string::npos);
    EXPECT_NE(report.find("\"Framing URL\":\"frame.example:8080/w?<redacted>\""), std::string::npos);
    EXPECT_NE(report.find("\"World Link\":\"world-7?<redacted>\""), std::string::npos);
    EXPECT_NE(report.find("joining worlds.example:7777/world?<redacted> now"), std::string::npos);
    EXPECT_NE(report.find("\"level\":\"fatal\""), std::string::npos);
    // This text is also the start of CHILDSECRET2, 3 and 4, so one search covers all three tags
    // and the breadcrumb.
    EXPECT_EQ(report.find("CHILDSECRET"), std::string::npos);
    // A final line break shows that the report was written to its end.
    EXPECT_EQ(report.back(), '\n');

    // The next start with a report address sends it and clears it.
    yqtest::TestHttpServer server;
    // Uses the same database folder as the child, now with a report address, so Init finds the
    // waiting report.
    ASSERT_TRUE(InitWith(db, server.Port()));
    const auto requests = server.WaitFor(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("before the crash"), std::string::npos);
    // Lets the delivery finish before Close, since the next check expects the report file to be
    // gone.
    ASSERT_TRUE(crashrpt::WaitForTransport(60));
    crashrpt::Close();
    EXPECT_TRUE(CrashFiles(db).empty());
    fs::remove_all(db);
}

namespace {
// Finds the event's time in seconds. The closing bracket in the pattern skips the timestamps of
// the breadcrumbs, and 14 is the pattern's length, so the number starts right after it. Gives -1
// when nothing matches, which fails the lower bound in the caller.
double ReportTimestamp(const std::string& report) {
    // The event's own timestamp follows the breadcrumb list.
    const std::size_t at = report.find("],\"timestamp\":");
    return at == std::string::npos ? -1.0 : std::strtod(report.c_str() + at + 14, nullptr);
}
} // namespace

TEST(CrashReportChild, CrashEventCarriesTheTimeOfTheSignal) {
    const fs::path db = TempDir("late");
    // Wall-clock time since the epoch, because the value is compared with a timestamp written by
    // another process.
    const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_EQ(RunChild(db, "late-segv"), SIGSEGV);
    const double after = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto files = CrashFiles(db);
    ASSERT_EQ(files.size(), 1u);
    const std::string report = ReadFile(files[0]);
    const double stamp = ReportTimestamp(report);
    // The child slept 1.5 s between its last tag and the crash.
    EXPECT_GE(stamp, before + 1.4) << report;
    // A time taken when the last tag was set would fall about 1.5 s too early and normally miss
    // the lower bound of 1.4; the 0.01 here allows for rounding.
    EXPECT_LE(stamp, after + 0.01) << report;
    // The event's one timestamp is the handler's, none is rendered ahead of time.
    const std::string head = report.substr(0, report.find("\"breadcrumbs\":["));
    // Looks only at the part before the breadcrumb list, since breadcrumbs have timestamps of
    // their own.
    EXPECT_EQ(head.find("\"timestamp\""), std::string::npos) << head;
    fs::remove_all(db);
}

TEST(CrashReportChild, EscapedExceptionIsReported) {
    const fs::path db = TempDir("exception");
    // An exception nobody catches ends in std::terminate, which calls abort, so SIGABRT is the
    // expected signal rather than SIGSEGV.
    ASSERT_EQ(RunChild(db, "exception"), SIGABRT);
    const auto files = CrashFiles(db);
    ASSERT_EQ(files.size(), 1u);
    const std::string report = ReadFile(files[0]);
    EXPECT_NE(report.find("\"type\":\"SIGABRT\""), std::string::npos);
    EXPECT_NE(report.find("before the crash"), std::string::npos);
    fs::remove_all(db);
}

// --- the log file attached to a crash report ----------------------------------

// Runs only as the child of the test below (YQ_CRASH_LOG_CHILD="<folder>"): starts
// logging and crash reporting the way start-up does (the log file, then the
// reporter with the log files attached), logs one ordinary line and then dies of a
// fault the program did not ask for (no developer trigger, which flushes on its own).
TEST(CrashLogChild, FaultAfterAnInfoLine) {
    const char* folder = std::getenv("YQ_CRASH_LOG_CHILD");
    if (!folder)
        GTEST_SKIP() << "only runs as a child process";
    ASSERT_TRUE(Logging::Init("studio", 4, false, 1));
    // The file must be added before crashrpt::Init is called, because GetLogFiles supplies the
    // list of attachments at that moment.
    ASSERT_TRUE(Logging::AddFileSink((fs::path(folder) / "run.log").string()));
    ASSERT_TRUE(crashrpt::Init("", "76.0.1614", "main", "c0ffee", "Client/Linux x64/Production",
                               Logging::GetLogFiles(), folder, "", false));
    // An info line does not cause an error-level flush, so it may still sit in a buffer when the
    // signal arrives; that is the case this child sets up.
    YQ_LOG_INFO("the last ordinary line before the fault");
    ::raise(SIGSEGV);
}

// Before any crash-report event is sent (a crash as well as a captured message) the
// log is flushed, so the log file attached to the report holds every line written so
// far, not only those up to the last error-level flush.
TEST(CrashReportChild, LogFileAttachedToACrashHoldsEveryLineBeforeTheFault) {
    const fs::path dir = TempDir("crashlog");
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e)
        envs.emplace_back(*e);
    // The variable holds just the folder, with no part after a colon, and selects the other child
    // test; otherwise the start follows the same steps as RunChild.
    envs.push_back("YQ_CRASH_LOG_CHILD=" + dir.string());
    // Filled after the last string is added to envs, so the pointers stay valid.
    std::vector<char*> envp;
    for (auto& e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=CrashLogChild.FaultAfterAnInfoLine";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Checked before WTERMSIG, whose result has a meaning only for a child that was killed by a
    // signal.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(WTERMSIG(status), SIGSEGV);

    // The crash report exists and names the log file as its attachment.
    const auto files = CrashFiles(dir);
    ASSERT_EQ(files.size(), 1u);
    const std::string report = ReadFile(files[0]);
    EXPECT_NE(report.find("run.log"), std::string::npos) << report;

    // The attached file holds the line logged just before the fault.
    const std::string log = ReadFile(dir / "run.log");
    // Finding the line in the file shows that the flush happened on the way down, after the fault
    // and before the process ended.
    EXPECT_NE(log.find("the last ordinary line before the fault"), std::string::npos) << "log file:\n" << log;
    fs::remove_all(dir);
}
