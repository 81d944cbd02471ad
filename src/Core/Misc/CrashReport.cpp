// Crash reporting (see CrashReport.h).
//
// Index:
//   text helpers ........ JSON escaping, URL redaction, command-line detection
//   rate limiter
//   state ............... options, tags, breadcrumbs, the crash snapshot
//   crash handler ....... async-signal-safe report writing
//   transport ........... envelope files sent with libcurl
//   public operations

#include "Core/Misc/CrashReport.h"

#include "Core/Misc/UrlRedaction.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/Thread.h"

#include <curl/curl.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace yq::crashrpt {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------
namespace {

void AppendJsonString(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof(buf), "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

std::string Json(std::string_view s) {
    std::string out;
    AppendJsonString(out, s);
    return out;
}

std::string NewEventId() {
    static std::mutex m;
    static std::mt19937_64 rng{std::random_device{}() ^ std::uint64_t(SteadyNowNs())};
    std::lock_guard lock(m);
    char buf[33];
    std::snprintf(buf, sizeof(buf), "%016llx%016llx", static_cast<unsigned long long>(rng()),
                  static_cast<unsigned long long>(rng()));
    return buf;
}

double UnixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

std::string RedactUrls(std::string_view text) { return RedactUrlsInText(text); }

bool IsCommandLineText(std::string_view text) {
    // One or more lines of: { "name", "value" }
    bool any = false;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        if (line.size() < 10 || line.substr(0, 3) != "{ \"" || line.substr(line.size() - 3) != "\" }" ||
            line.find("\", \"") == std::string_view::npos)
            return false;
        any = true;
    }
    return any;
}

namespace {
thread_local int t_suppressBreadcrumbs = 0;
}

ScopedBreadcrumbSuppression::ScopedBreadcrumbSuppression() { ++t_suppressBreadcrumbs; }
ScopedBreadcrumbSuppression::~ScopedBreadcrumbSuppression() { --t_suppressBreadcrumbs; }
bool ScopedBreadcrumbSuppression::Active() { return t_suppressBreadcrumbs > 0; }

const char* LevelName(int level) {
    switch (level) {
    case -1: return "debug";
    case 0: return "info";
    case 1: return "warning";
    case 2: return "error";
    case 3: return "fatal";
    default: return "info";
    }
}

// ---------------------------------------------------------------------------
// Rate limiter
// ---------------------------------------------------------------------------
EventRateLimiter::EventRateLimiter(int burst, double refillSeconds, double repeatSeconds)
    : m_burst(burst), m_refill(refillSeconds), m_repeat(repeatSeconds), m_tokens(burst) {}

bool EventRateLimiter::Allow(std::string_view text, double now) {
    std::lock_guard lock(m_mutex);
    if (m_last >= 0.0 && now > m_last && m_refill > 0.0)
        m_tokens = std::min(double(m_burst), m_tokens + (now - m_last) / m_refill);
    m_last = std::max(m_last, now);
    for (auto it = m_recent.begin(); it != m_recent.end();)
        it = now - it->second >= m_repeat ? m_recent.erase(it) : std::next(it);
    auto seen = m_recent.find(text);
    if (seen != m_recent.end() || m_tokens < 1.0) {
        ++m_dropped;
        return false;
    }
    m_tokens -= 1.0;
    m_recent.emplace(std::string(text), now);
    return true;
}

std::uint64_t EventRateLimiter::TakeDropped() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_dropped, 0);
}

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------
namespace {

constexpr std::size_t kMaxBreadcrumbs = 100;
constexpr std::size_t kSlotSize = 768;
constexpr std::size_t kHeaderSize = 32 * 1024;
constexpr int kMaxFrames = 64;
constexpr std::size_t kMaxPendingFiles = 50;

struct Breadcrumb {
    double timestamp;
    int level;
    std::string message;
};

struct Options {
    std::string dsn, version, branch, commit, configuration, database, handler;
    std::vector<std::string> attachments;
    bool debug = false;
    std::string endpoint, auth; // empty: nothing is sent
};

// What the crash handler writes, rendered ahead of time. Slots carry a
// sequence number that is odd while the slot is being written; the handler
// skips such slots rather than write half a breadcrumb.
struct Slot {
    std::atomic<std::uint32_t> seq{0};
    std::uint32_t length = 0;
    char text[kSlotSize];
};

struct CrashSnapshot {
    char header[2][kHeaderSize];
    std::atomic<std::uint32_t> headerLength[2];
    std::atomic<int> currentHeader{-1};
    Slot slots[kMaxBreadcrumbs];
    std::atomic<std::uint64_t> nextSlot{0};
    char pathPrefix[1024];
    std::size_t pathPrefixLength = 0;
    char eventId[33];
    std::atomic<int> handling{0};
};

struct State {
    std::mutex mutex;
    Options options;
    std::map<std::string, std::string> tags;
    std::deque<Breadcrumb> breadcrumbs;
    EventRateLimiter limiter;

    // Transport.
    Thread transport; // "Sentry event transport thread"
    std::condition_variable wake;
    std::condition_variable idle;
    bool stop = false;
    bool work = false;
    bool busy = false;
};

std::atomic<bool> g_enabled{false};
State& S() {
    static State* s = new State; // lives to process exit: the crash handler may run during teardown
    return *s;
}
CrashSnapshot& Snap() {
    static CrashSnapshot* s = new CrashSnapshot;
    return *s;
}

struct sigaction g_previous[32];
bool g_handlersInstalled = false;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
std::vector<char> g_altStack;

std::string TagsJson(const std::map<std::string, std::string>& tags) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : tags) {
        if (!first)
            out += ',';
        first = false;
        AppendJsonString(out, k);
        out += ':';
        AppendJsonString(out, v);
    }
    out += '}';
    return out;
}

std::string BreadcrumbJson(const Breadcrumb& b) {
    char ts[64];
    std::snprintf(ts, sizeof(ts), "%.3f", b.timestamp);
    return std::string("{\"timestamp\":") + ts + ",\"level\":" + Json(LevelName(b.level)) +
           ",\"message\":" + Json(b.message) + "}";
}

std::string AttachmentsJson(const std::vector<std::string>& paths) {
    std::string out = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i)
            out += ',';
        AppendJsonString(out, paths[i]);
    }
    return out + "]";
}

// The event fields common to crash reports and captured messages (no closing brace).
// A negative timestamp is left out: the crash handler writes the time of the signal.
std::string EventHead(const Options& o, const std::map<std::string, std::string>& tags, const std::string& id,
                      int level, double timestamp) {
    std::string time;
    if (timestamp >= 0.0) {
        char ts[64];
        std::snprintf(ts, sizeof(ts), "%.3f", timestamp);
        time = std::string(",\"timestamp\":") + ts;
    }
    return std::string("{\"event_id\":") + Json(id) + time +
           ",\"platform\":\"native\",\"level\":" + Json(LevelName(level)) + ",\"release\":" + Json(o.commit) +
           ",\"environment\":\"development\",\"tags\":" + TagsJson(tags) +
           ",\"attachments\":" + AttachmentsJson(o.attachments);
}

// Renders the crash header under the state mutex.
void RebuildCrashHeaderLocked(State& s) {
    CrashSnapshot& c = Snap();
    const std::string id = c.eventId;
    std::string head = std::string("{\"event_id\":") + Json(id) + "}\n{\"type\":\"event\"}\n" +
                       EventHead(s.options, s.tags, id, kLevelFatal, -1.0) + ",\"breadcrumbs\":[";
    if (head.size() >= kHeaderSize)
        head.resize(kHeaderSize - 1); // tags beyond 32 KiB are not worth a lost report
    const int next = c.currentHeader.load() == 0 ? 1 : 0;
    std::memcpy(c.header[next], head.data(), head.size());
    c.headerLength[next].store(std::uint32_t(head.size()));
    c.currentHeader.store(next);
}

void PutCrashSlot(const Breadcrumb& b) {
    CrashSnapshot& c = Snap();
    Slot& slot = c.slots[c.nextSlot.fetch_add(1) % kMaxBreadcrumbs];
    std::string text = BreadcrumbJson(b);
    if (text.size() > kSlotSize) {
        Breadcrumb cut = b;
        cut.message.resize(std::min<std::size_t>(cut.message.size(), kSlotSize / 2));
        text = BreadcrumbJson(cut);
        if (text.size() > kSlotSize)
            text = BreadcrumbJson(Breadcrumb{b.timestamp, b.level, "(breadcrumb too long)"});
    }
    slot.seq.fetch_add(1); // odd: being written
    std::memcpy(slot.text, text.data(), text.size());
    slot.length = std::uint32_t(text.size());
    slot.seq.fetch_add(1); // even: complete
}

// ---------------------------------------------------------------------------
// Crash handler (async-signal-safe: no allocation, no locks, write(2) only)
// ---------------------------------------------------------------------------
void WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            return;
        p += w;
        n -= std::size_t(w);
    }
}

void WriteStr(int fd, const char* s) { WriteAll(fd, s, std::strlen(s)); }

std::size_t FormatHex(char* out, std::uintptr_t v) {
    char tmp[2 + 16];
    std::size_t n = 0;
    do {
        tmp[n++] = "0123456789abcdef"[v & 0xF];
        v >>= 4;
    } while (v);
    out[0] = '0';
    out[1] = 'x';
    for (std::size_t i = 0; i < n; ++i)
        out[2 + i] = tmp[n - 1 - i];
    return n + 2;
}

std::size_t FormatDec(char* out, std::uint64_t v) {
    char tmp[24];
    std::size_t n = 0;
    do {
        tmp[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = tmp[n - 1 - i];
    return n;
}

const char* SignalName(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
    }
}

void CrashHandler(int sig, siginfo_t*, void*) {
    CrashSnapshot& c = Snap();
    if (c.handling.exchange(1) == 0) {
        char path[1200];
        std::memcpy(path, c.pathPrefix, c.pathPrefixLength);
        std::size_t n = c.pathPrefixLength;
        n += FormatDec(path + n, std::uint64_t(::getpid()));
        std::memcpy(path + n, ".envelope", 10);
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const int h = c.currentHeader.load();
            if (h >= 0)
                WriteAll(fd, c.header[h], c.headerLength[h].load());
            // Breadcrumbs oldest first.
            const std::uint64_t end = c.nextSlot.load();
            const std::uint64_t begin = end > kMaxBreadcrumbs ? end - kMaxBreadcrumbs : 0;
            bool first = true;
            for (std::uint64_t i = begin; i < end; ++i) {
                Slot& slot = c.slots[i % kMaxBreadcrumbs];
                const std::uint32_t seq = slot.seq.load();
                if (seq & 1u)
                    continue;
                if (!first)
                    WriteStr(fd, ",");
                first = false;
                WriteAll(fd, slot.text, slot.length);
            }
            // The event's time is the signal's, read here (clock_gettime is
            // async-signal-safe), not the time the header was last rendered.
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            WriteStr(fd, "],\"timestamp\":");
            char num[24];
            WriteAll(fd, num, FormatDec(num, std::uint64_t(now.tv_sec)));
            const long ms = now.tv_nsec / 1000000;
            const char millis[5] = {'.', char('0' + ms / 100), char('0' + ms / 10 % 10), char('0' + ms % 10), 0};
            WriteStr(fd, millis);
            WriteStr(fd, ",\"message\":{\"formatted\":\"Fatal signal ");
            WriteAll(fd, num, FormatDec(num, std::uint64_t(sig)));
            WriteStr(fd, " (");
            WriteStr(fd, SignalName(sig));
            WriteStr(fd, ")\"},\"exception\":{\"values\":[{\"type\":\"");
            WriteStr(fd, SignalName(sig));
            WriteStr(fd, "\",\"mechanism\":{\"type\":\"signalhandler\",\"handled\":false},\"stacktrace\":{\"frames\":[");
            void* frames[kMaxFrames];
            const int count = ::backtrace(frames, kMaxFrames);
            // Outermost frame first, as the report format lists them.
            for (int i = count - 1; i >= 0; --i) {
                char addr[40];
                WriteStr(fd, "{\"instruction_addr\":\"");
                WriteAll(fd, addr, FormatHex(addr, reinterpret_cast<std::uintptr_t>(frames[i])));
                WriteStr(fd, i > 0 ? "\"}," : "\"}");
            }
            WriteStr(fd, "]}}]}}\n");
            ::close(fd);
        }
    }
    // Let the signal do what it would have done without us.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

void InstallHandlers() {
    if (g_handlersInstalled)
        return;
    // backtrace() loads its unwinder on first use; do that now, not in the handler.
    void* warm[2];
    ::backtrace(warm, 2);
    // A stack overflow can only be reported from a stack of its own. Keep one the
    // thread already has (a sanitizer's runtime installs and later unmaps its own,
    // and would try to unmap ours in its place).
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE)) {
        g_altStack.resize(std::max<std::size_t>(SIGSTKSZ, 64 * 1024));
        stack_t ss{};
        ss.ss_sp = g_altStack.data();
        ss.ss_size = g_altStack.size();
        ::sigaltstack(&ss, nullptr);
    }
    for (int sig : kSignals) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof(sa));
        sa.sa_sigaction = &CrashHandler;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, &g_previous[sig]);
    }
    g_handlersInstalled = true;
}

void RemoveHandlers() {
    if (!g_handlersInstalled)
        return;
    for (int sig : kSignals)
        ::sigaction(sig, &g_previous[sig], nullptr);
    g_handlersInstalled = false;
}

// ---------------------------------------------------------------------------
// Transport
// ---------------------------------------------------------------------------
bool ParseDsn(const std::string& dsn, std::string& endpoint, std::string& auth) {
    // scheme://publickey[:secret]@host[:port]/[path/]project
    const std::size_t sep = dsn.find("://");
    if (sep == std::string::npos)
        return false;
    const std::string scheme = dsn.substr(0, sep);
    if (scheme != "http" && scheme != "https")
        return false;
    const std::size_t at = dsn.find('@', sep + 3);
    if (at == std::string::npos)
        return false;
    std::string key = dsn.substr(sep + 3, at - sep - 3);
    if (const std::size_t colon = key.find(':'); colon != std::string::npos)
        key.resize(colon);
    const std::size_t slash = dsn.find('/', at + 1);
    if (key.empty() || slash == std::string::npos)
        return false;
    const std::string host = dsn.substr(at + 1, slash - at - 1);
    std::string path = dsn.substr(slash + 1);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    const std::size_t last = path.rfind('/');
    const std::string project = last == std::string::npos ? path : path.substr(last + 1);
    const std::string prefix = last == std::string::npos ? "" : path.substr(0, last + 1);
    if (host.empty() || project.empty() ||
        !std::all_of(project.begin(), project.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    endpoint = scheme + "://" + host + "/" + prefix + "api/" + project + "/envelope/";
    auth = "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=yq-crashrpt/1.0, sentry_key=" + key;
    return true;
}

std::size_t DiscardBody(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// Crash reports list log files to attach; they are read when the report is sent.
std::string WithAttachments(const std::string& envelope) {
    const std::string key = "\"attachments\":[";
    const std::size_t at = envelope.find(key);
    if (at == std::string::npos)
        return envelope;
    const std::size_t end = envelope.find(']', at);
    std::string out = envelope;
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    std::string list = envelope.substr(at + key.size(), end - at - key.size());
    // Paths are JSON strings without escapes beyond \\ and \" in practice.
    std::size_t p = 0;
    while ((p = list.find('"', p)) != std::string::npos) {
        std::string path;
        std::size_t q = p + 1;
        for (; q < list.size() && list[q] != '"'; ++q) {
            if (list[q] == '\\' && q + 1 < list.size())
                ++q;
            path += list[q];
        }
        p = q + 1;
        std::ifstream f(path, std::ios::binary);
        if (!f)
            continue;
        constexpr std::streamoff kMaxBytes = 256 * 1024; // the end of the log is what matters
        f.seekg(0, std::ios::end);
        const std::streamoff size = f.tellg();
        const std::streamoff from = std::max<std::streamoff>(0, size - kMaxBytes);
        f.seekg(from);
        std::string bytes(std::size_t(size - from), '\0');
        f.read(bytes.data(), std::streamsize(bytes.size()));
        out += "{\"type\":\"attachment\",\"length\":" + std::to_string(bytes.size()) +
               ",\"filename\":" + Json(fs::path(path).filename().string()) + "}\n" + bytes + "\n";
    }
    return out;
}

bool SendEnvelope(const Options& o, const std::string& body) {
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
    headers = curl_slist_append(headers, o.auth.c_str());
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, o.endpoint.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DiscardBody);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
        LogDiagnostic(kLevelWarning, "sending the report failed: %s", curl_easy_strerror(rc));
        return false;
    }
    if (status < 200 || status >= 300) {
        LogDiagnostic(kLevelWarning, "the report service answered %ld", status);
        // A refused report (4xx) will not be accepted later either.
        return status >= 400 && status < 500;
    }
    return true;
}

std::vector<fs::path> PendingFiles(const std::string& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file(ec) && e.path().extension() == ".envelope")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Sends what waits in the pending folder; without an address the files stay.
void SendPending(const Options& o, const std::string& folder) {
    auto files = PendingFiles(folder);
    if (o.endpoint.empty()) {
        // Keep the folder bounded while nothing can be sent.
        while (files.size() > kMaxPendingFiles) {
            std::error_code ec;
            fs::remove(files.front(), ec);
            files.erase(files.begin());
        }
        return;
    }
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        in.close();
        std::string body = ss.str();
        if (body.empty()) {
            std::error_code ec;
            fs::remove(f, ec);
            continue;
        }
        Event ev;
        BeforeSend(&ev, nullptr, nullptr);
        if (!SendEnvelope(o, WithAttachments(body)))
            return; // the service is unreachable: try again later
        std::error_code ec;
        fs::remove(f, ec);
    }
}

void TransportLoop() {
    State& s = S();
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&] { return s.stop || s.work; });
        const bool stopping = s.stop;
        s.work = false;
        s.busy = true;
        const Options o = s.options;
        lock.unlock();
        SendPending(o, o.database + "/pending");
        lock.lock();
        s.busy = false;
        s.idle.notify_all();
        if (stopping)
            return;
    }
}

void WakeTransport() {
    State& s = S();
    {
        std::lock_guard lock(s.mutex);
        s.work = true;
    }
    s.wake.notify_all();
}

bool WriteFileAtomically(const fs::path& path, const std::string& body) {
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(body.data(), std::streamsize(body.size()));
        if (!out)
            return false;
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    return !ec;
}

} // namespace

// ---------------------------------------------------------------------------
// Diagnostics
// ---------------------------------------------------------------------------
void SentryLoggerFunc(int level, const char* format, va_list args, void*) {
    char buffer[2048];
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    if (n >= int(sizeof(buffer)))
        YQ_LOG_WARN("Insufficient buffer space to log Sentry message fully.");
    switch (level) {
    case -1: YQ_LOG_DEBUG("[Sentry] {}", buffer); break;
    case 0: YQ_LOG_INFO("[Sentry] {}", buffer); break;
    case 1: YQ_LOG_WARN("[Sentry] {}", buffer); break;
    case 2: YQ_LOG_ERROR("[Sentry] {}", buffer); break;
    case 3: YQ_LOG_CRITICAL("[Sentry] {}", buffer); break;
    default: YQ_LOG_TRACE("[Sentry] {}", buffer); break;
    }
}

void LogDiagnostic(int level, const char* format, ...) {
    bool debug;
    {
        std::lock_guard lock(S().mutex);
        debug = S().options.debug;
    }
    // Like the reporter it stands in for, it speaks only when asked to.
    if (!debug && level < kLevelWarning)
        return;
    va_list args;
    va_start(args, format);
    SentryLoggerFunc(level, format, args, nullptr);
    va_end(args);
}

Event* BeforeSend(Event* event, void*, void*) {
    Logging::Flush();
    return event;
}

// ---------------------------------------------------------------------------
// Public operations
// ---------------------------------------------------------------------------
bool IsEnabled() { return g_enabled.load(); }

bool Init(const std::string& dsn, const std::string& version, const std::string& branch, const std::string& commit,
          const std::string& configuration, const std::vector<std::string>& attachments,
          const std::string& databaseParent, const std::string& handlerPath, bool debug) {
    YQ_LOG_INFO("Sentry crash reporting is enabled in this build");
    State& s = S();
    if (s.transport.IsJoinable())
        Close(); // a second Init replaces the first
    Options o;
    o.dsn = dsn;
    o.handler = handlerPath; // no handler process here: reports are written in-process
    o.database = (fs::path(databaseParent) / ".sentry-native").generic_string();
    o.attachments = attachments;
    o.version = version;
    o.branch = branch;
    o.commit = commit;
    o.configuration = configuration;
    o.debug = debug;
    // A start that fails leaves the disk as it was: the database goes only into a
    // folder that exists already, and what was made of it is removed again.
    std::error_code ec;
    const fs::path database(o.database);
    const bool parentUsable = !databaseParent.empty() && fs::is_directory(databaseParent, ec);
    const bool hadDatabase = parentUsable && fs::exists(database, ec);
    if (parentUsable) {
        ec.clear();
        fs::create_directories(database / "pending", ec);
    }
    if (!parentUsable || ec) {
        if (parentUsable && !hadDatabase) {
            std::error_code ignored;
            fs::remove_all(database, ignored);
        }
        YQ_LOG_ERROR("Failed to initialize Sentry crash reporting");
        return false;
    }
    {
        std::lock_guard lock(s.mutex);
        s.options = o;
    }
    if (!dsn.empty() && !ParseDsn(dsn, o.endpoint, o.auth))
        LogDiagnostic(kLevelWarning, "the report address is not a valid DSN; reports are kept locally");
    {
        std::lock_guard lock(s.mutex);
        s.options = o;
        s.tags.clear();
        s.breadcrumbs.clear();
        s.stop = false;
        s.work = true; // reports left by an earlier run go out first
        CrashSnapshot& c = Snap();
        const std::string id = NewEventId();
        std::memcpy(c.eventId, id.c_str(), 33);
        const std::string prefix = (fs::path(o.database) / "pending" / "crash-").string();
        c.pathPrefixLength = std::min(prefix.size(), sizeof(c.pathPrefix) - 1);
        std::memcpy(c.pathPrefix, prefix.data(), c.pathPrefixLength);
        c.nextSlot.store(0);
        c.handling.store(0);
        s.tags["version"] = RedactUrls(version);
        s.tags["branch"] = RedactUrls(branch);
        s.tags["commit"] = RedactUrls(commit);
        s.tags["config"] = RedactUrls(configuration);
        for (auto it = s.tags.begin(); it != s.tags.end();)
            it = it->second.empty() ? s.tags.erase(it) : std::next(it);
        RebuildCrashHeaderLocked(s);
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // A named thread keeps its full name (the OS-visible one is cut to 15 bytes).
    s.transport = Thread("Sentry event transport thread", [] { TransportLoop(); });
    s.wake.notify_all();
    InstallHandlers();
    LogDiagnostic(kLevelDebug, "crash reports are kept in %s", o.database.c_str());
    g_enabled.store(true);
    return true;
}

void Close() {
    g_enabled.store(false);
    State& s = S();
    RemoveHandlers();
    bool failed = false;
    if (s.transport.IsJoinable()) {
        {
            std::lock_guard lock(s.mutex);
            s.stop = true;
        }
        s.wake.notify_all();
        s.transport.Join();
        std::lock_guard lock(s.mutex);
        failed = !s.options.endpoint.empty() && !PendingFiles(s.options.database + "/pending").empty();
    }
    if (failed)
        YQ_LOG_WARN("Failed to close Sentry crash reporting");
}

bool SetTag(const char* name, const char* value) {
    if (!g_enabled.load() || !name || !value || !*name || !*value)
        return false;
    State& s = S();
    std::lock_guard lock(s.mutex);
    // A tag that holds an address is cut at its query whatever its form; any other
    // tag loses the queries of the addresses it mentions.
    s.tags[name] = IsUrlValued(name, value) ? RedactURLQuery(value) : RedactUrls(value);
    RebuildCrashHeaderLocked(s);
    return true;
}

bool AddBreadcrumb(int level, const std::string& message) {
    if (!g_enabled.load())
        return false;
    Breadcrumb b{UnixNow(), level, RedactUrls(message)};
    State& s = S();
    std::lock_guard lock(s.mutex);
    PutCrashSlot(b);
    s.breadcrumbs.push_back(std::move(b));
    if (s.breadcrumbs.size() > kMaxBreadcrumbs)
        s.breadcrumbs.pop_front();
    return true;
}

bool CaptureMessage(int level, const std::string& message) {
    if (!g_enabled.load())
        return false;
    State& s = S();
    const std::string text = RedactUrls(message);
    // Script errors can repeat every frame; the service gets a sample of them.
    if (!s.limiter.Allow(text, GetAppTime()))
        return false;

    Event ev;
    ev.id = NewEventId();
    ev.level = level;
    ev.message = text;
    ev.timestamp = UnixNow();
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    for (int i = 1; i < count; ++i) // without this function's own frame
        ev.frames.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));

    std::string body;
    std::string folder;
    {
        std::lock_guard lock(s.mutex);
        std::map<std::string, std::string> tags = s.tags;
        if (const auto dropped = s.limiter.TakeDropped())
            tags["dropped_events"] = std::to_string(dropped);
        std::string ev_json = EventHead(s.options, tags, ev.id, level, ev.timestamp);
        ev_json += ",\"breadcrumbs\":[";
        for (std::size_t i = 0; i < s.breadcrumbs.size(); ++i) {
            if (i)
                ev_json += ',';
            ev_json += BreadcrumbJson(s.breadcrumbs[i]);
        }
        ev_json += "],\"message\":{\"formatted\":" + Json(ev.message) + "},\"threads\":{\"values\":[{\"current\":true,"
                                                                      "\"stacktrace\":{\"frames\":[";
        for (int i = int(ev.frames.size()) - 1; i >= 0; --i) {
            char addr[32];
            std::snprintf(addr, sizeof(addr), "0x%llx", static_cast<unsigned long long>(ev.frames[std::size_t(i)]));
            ev_json += std::string("{\"instruction_addr\":\"") + addr + (i > 0 ? "\"}," : "\"}");
        }
        ev_json += "]}}]}}";
        body = "{\"event_id\":" + Json(ev.id) + "}\n{\"type\":\"event\",\"length\":" +
               std::to_string(ev_json.size()) + "}\n" + ev_json + "\n";
        folder = s.options.database + "/pending";
    }
    if (!BeforeSend(&ev, nullptr, nullptr))
        return false;
    const fs::path file = fs::path(folder) / ("event-" + std::to_string(std::int64_t(ev.timestamp * 1000)) + "-" +
                                              ev.id + ".envelope");
    if (!WriteFileAtomically(file, body)) {
        LogDiagnostic(kLevelWarning, "could not store event %s", ev.id.c_str());
        return false;
    }
    WakeTransport();
    return true;
}

bool WaitForTransport(double seconds) {
    State& s = S();
    std::unique_lock lock(s.mutex);
    return s.idle.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        if (s.work || s.busy)
            return false;
        return s.options.endpoint.empty() || PendingFiles(s.options.database + "/pending").empty();
    });
}

// ---------------------------------------------------------------------------
// Triggers
// ---------------------------------------------------------------------------
void TriggerCrash() {
    YQ_LOG_INFO("{}", __PRETTY_FUNCTION__);
    Logging::Flush();
    ::raise(SIGSEGV);
    std::abort(); // never reached: the signal ends the process
}

void TriggerCriticalError() {
    YQ_LOG_INFO("{}", __PRETTY_FUNCTION__);
    YQ_LOG_CRITICAL("Something very bad happened. Error id {}", std::rand() % 1000);
}

void TriggerException() {
    YQ_LOG_INFO("{}", __PRETTY_FUNCTION__);
    Logging::Flush();
    // A plain thread whose function lets the exception escape: the standard
    // terminate path ends the process and the crash handler reports it.
    std::thread t([] { throw std::runtime_error("WTH an exception leaked out"); });
    t.join();
    std::abort();
}

} // namespace yq::crashrpt
