#pragma once
// Crash reporting (namespace yq::crashrpt).
//
// Our own reporter: options, tags, breadcrumbs and captured message events are
// kept in memory; a fatal signal writes a crash report (an envelope of one JSON
// event with the breadcrumbs, the tags and a backtrace) into the report
// database; reports and captured events are sent with libcurl to the report
// service only when a report address (DSN) is configured. Reports that could
// not be sent stay in the database and go out on a later start.
//
//   crashrpt::Init(dsn, "76.0.1614", branch, commit, config, logFiles, userDataPath, handler, debug);
//   crashrpt::SetTag("Tessary URL", url);        // URLs are stored with their query redacted
//   crashrpt::AddBreadcrumb(1, "disk almost full");
//   crashrpt::CaptureMessage(3, "fatal thing");  // rate-limited
//   crashrpt::Close();
//
// Secrets never leave in reports: every tag, breadcrumb and message passes
// through RedactUrls (from a URL's first '?' or '#' on: "?<redacted>"); a tag whose
// name ends in "URL" or "Link" is cut at its first '?' or '#' as a whole.
//
// Levels: -1 debug, 0 info, 1 warning, 2 error, 3 fatal.

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace yq::crashrpt {

inline constexpr int kLevelDebug = -1;
inline constexpr int kLevelInfo = 0;
inline constexpr int kLevelWarning = 1;
inline constexpr int kLevelError = 2;
inline constexpr int kLevelFatal = 3;

// "debug", "info", "warning", "error", "fatal"; "info" for any other number.
const char* LevelName(int level);

bool Init(const std::string& dsn, const std::string& version, const std::string& branch, const std::string& commit,
          const std::string& configuration, const std::vector<std::string>& attachments,
          const std::string& databaseParent, const std::string& handlerPath, bool debug);
void Close();
bool IsEnabled();

bool SetTag(const char* name, const char* value);
bool AddBreadcrumb(int level, const std::string& message);
bool CaptureMessage(int level, const std::string& message);

// The reporter's own diagnostics go through this callback into the log.
void SentryLoggerFunc(int level, const char* format, va_list args, void* userData);
// Same, with variadic arguments.
void LogDiagnostic(int level, const char* format, ...);

// One event on its way out.
struct Event {
    std::string id; // 32 hex digits
    int level = 0;
    std::string message;
    std::vector<std::uintptr_t> frames; // innermost first
    double timestamp = 0.0;             // seconds since the Unix epoch
};
// Runs before any event is sent: flushes the program's log so that attached
// log files are complete; returns the event unchanged.
Event* BeforeSend(Event* event, void* hint, void* userData);

// Developer triggers of the crash path.
[[noreturn]] void TriggerCrash();
void TriggerCriticalError();
[[noreturn]] void TriggerException();

// Replaces, in every address the text mentions (with or without a scheme; see
// RedactUrlsInText in UrlRedaction.h), everything from the first '?' or '#' by
// "?<redacted>". Idempotent.
std::string RedactUrls(std::string_view text);

// Marks the calling thread's log lines as not to be kept as breadcrumbs while
// the guard lives (the start-up banner's command line).
class ScopedBreadcrumbSuppression {
public:
    ScopedBreadcrumbSuppression();
    ~ScopedBreadcrumbSuppression();
    ScopedBreadcrumbSuppression(const ScopedBreadcrumbSuppression&) = delete;
    ScopedBreadcrumbSuppression& operator=(const ScopedBreadcrumbSuppression&) = delete;
    static bool Active();
};

// True for the text form of the command line (lines of { "name", "value" }),
// which never becomes a breadcrumb: option values can hold tokens.
bool IsCommandLineText(std::string_view text);

// Limits captured events: a burst of `burst` events, then one more per
// `refillSeconds`; the same text again within `repeatSeconds` is dropped.
class EventRateLimiter {
public:
    EventRateLimiter(int burst = 10, double refillSeconds = 6.0, double repeatSeconds = 60.0);
    bool Allow(std::string_view text, double nowSeconds);
    // Events dropped since the last call.
    std::uint64_t TakeDropped();

private:
    std::mutex m_mutex;
    int m_burst;
    double m_refill, m_repeat;
    double m_tokens;
    double m_last = -1.0;
    std::map<std::string, double, std::less<>> m_recent;
    std::uint64_t m_dropped = 0;
};

// Waits until the transport has nothing left to send (or `seconds` passed);
// true when the queue is empty.
bool WaitForTransport(double seconds);

} // namespace yq::crashrpt
