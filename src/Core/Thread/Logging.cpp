#include "Core/Thread/Logging.h"
#include "Core/Thread/StatusEventLogger.h"

#include "Core/Misc/CrashReportSink.h"

#include "Core/File/FilePath.h"
#include "Core/File/FileSystem.h"
#include "Core/Thread/LogSinks.h"
#include "Core/Thread/LogControl.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

namespace yq::Logging {
namespace {

constexpr std::size_t kMaxLogFileBytes = 16u * 1024u * 1024u;
constexpr std::size_t kRotatedFilesKept = 1;
constexpr auto kDuplicateWindow = std::chrono::seconds(5);

std::mutex g_mutex; // Init, AddFileSink, Shutdown and the file list
std::string g_name;
std::atomic<spdlog::logger*> g_loggerRaw{nullptr};
// Objects made before the logger are destroyed after it at exit, and their
// destructors may still log: once the logger is gone they find none.
struct ExitClearedLogger : std::shared_ptr<spdlog::logger> {
    using std::shared_ptr<spdlog::logger>::operator=;
    ~ExitClearedLogger() { g_loggerRaw.store(nullptr); }
};
ExitClearedLogger g_logger;
std::atomic<spdlog::logger*> g_statusRaw{nullptr};
struct ExitClearedStatusLogger : std::shared_ptr<spdlog::logger> {
    using std::shared_ptr<spdlog::logger>::operator=;
    ~ExitClearedStatusLogger() { g_statusRaw.store(nullptr); }
};
ExitClearedStatusLogger g_statusLogger; // under g_mutex
std::shared_ptr<DuplicateFilterSink> g_filter;
// The crash-report sink once it is part of the list; the log file goes before it.
spdlog::sink_ptr g_crashSink;
std::vector<std::string> g_logFiles;

thread_local bool t_terminalWarnings = false;
thread_local bool t_holdEarlyLines = false;

// Lines kept by HoldEarlyLines until LogHeldLines; under g_mutex.
struct HeldLine {
    spdlog::level::level_enum level;
    spdlog::source_loc where;
    std::string text;
};
std::vector<HeldLine> g_heldLines;
std::size_t g_heldLinesDropped = 0;

// Standard error: errors always, warnings only those logged under TerminalWarnings.
class TerminalSink final : public spdlog::sinks::stderr_sink_mt {
public:
    void log(const spdlog::details::log_msg& msg) override {
        if (msg.level >= spdlog::level::err || t_terminalWarnings)
            spdlog::sinks::stderr_sink_mt::log(msg);
    }
};

// Makes the folder that will hold `file`; false when it cannot be made.
bool PrepareFolder(const FilePath& file) {
    if (FileSystem::IsFile(file))
        return true;
    const FilePath parent = file.GetParent();
    if (parent.IsEmpty() || FileSystem::IsDirectory(parent))
        return true;
    return FileSystem::CreateDir(parent); // logs its own failure
}

} // namespace

TerminalWarnings::TerminalWarnings() : previous_(t_terminalWarnings) { t_terminalWarnings = true; }
TerminalWarnings::~TerminalWarnings() { t_terminalWarnings = previous_; }

HoldEarlyLines::HoldEarlyLines() : previous_(t_holdEarlyLines) { t_holdEarlyLines = true; }
HoldEarlyLines::~HoldEarlyLines() { t_holdEarlyLines = previous_; }

namespace detail {
bool HoldEarlyLine(spdlog::level::level_enum level, const spdlog::source_loc& where, std::string_view text) {
    if (!t_holdEarlyLines)
        return false;
    std::lock_guard lock(g_mutex);
    // A logger that came meanwhile (on another thread) takes the line itself.
    if (GetLogger())
        return false;
    if (g_heldLines.size() < kHeldLinesMax)
        g_heldLines.push_back({level, where, std::string(text)});
    else
        ++g_heldLinesDropped;
    return true;
}
} // namespace detail

void LogHeldLines() {
    std::vector<HeldLine> lines;
    std::size_t dropped = 0;
    {
        std::lock_guard lock(g_mutex);
        if (!GetLogger())
            return;
        lines.swap(g_heldLines);
        std::swap(dropped, g_heldLinesDropped);
    }
    auto* logger = GetLogger();
    if (!logger)
        return;
    for (const HeldLine& line : lines)
        logger->log(line.where, line.level, "{}", line.text);
    if (dropped > 0)
        YQ_LOG_WARN("{} more lines from before the log started were not kept", dropped);
}

spdlog::level::level_enum ToLibraryLevel(int programLevel) {
    switch (programLevel) {
    case 0: return spdlog::level::critical;
    case 1: return spdlog::level::err;
    case 2: return spdlog::level::warn;
    case 3: return spdlog::level::info;
    case 4: return spdlog::level::debug;
    case 5: return spdlog::level::trace;
    default: return spdlog::level::off;
    }
}

bool Init(const std::string& name, int level, bool toStdout, int flushLevel) {
    std::lock_guard lock(g_mutex);
    g_name = name;

    std::vector<spdlog::sink_ptr> sinks;
    if (toStdout)
        sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    // Errors reach the terminal whatever else happens: a start that fails before
    // the log file exists (or without one) still says why.
    auto errors = std::make_shared<TerminalSink>();
    errors->set_level(spdlog::level::warn);
    sinks.push_back(std::move(errors));
    sinks.push_back(std::make_shared<DebugOutputSink>());
    sinks.push_back(std::make_shared<LogStatisticsSink>());
    // Crash-report sink: last in the list, and remembered so that AddFileSink
    // puts the log file just before it.
    g_crashSink = std::make_shared<CrashReportSink>();
    sinks.push_back(g_crashSink);

    auto filter = std::make_shared<DuplicateFilterSink>(kDuplicateWindow);
    filter->set_sinks(std::move(sinks));

    auto logger = std::make_shared<spdlog::logger>(g_name, filter);
    logger->set_level(ToLibraryLevel(level));
    logger->flush_on(ToLibraryLevel(flushLevel));

    g_filter = std::move(filter);
    g_logger = std::move(logger); // a logger from an earlier Init is released here
    g_loggerRaw.store(g_logger.get(), std::memory_order_release);
    return true;
}

bool AddFileSink(const std::string& path) {
    std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> sink;
    {
        std::lock_guard lock(g_mutex);
        if (!g_filter)
            return false;
    }
    // Folder creation and opening log their own failures, so the lock is not
    // held while they run.
    FilePath file;
    try {
        file = FilePath::FromUtf8(path);
    } catch (const std::system_error&) {
        YQ_LOG_ERROR("Cannot use log file path '{}': not UTF-8", path);
        return false;
    }
    if (!PrepareFolder(file))
        return false;
    // Every line goes to the operating system as it is written (one write per line,
    // no stdio buffer): a fault ends the process in a signal handler that can
    // neither take the sink's lock nor call into stdio, and the file attached to
    // the crash report must still hold the lines logged just before it. The
    // duplicate filter ahead of the file keeps a storm of one repeated line from
    // costing a write per repetition.
    spdlog::file_event_handlers writeThrough;
    writeThrough.after_open = [](const spdlog::filename_t&, std::FILE* f) {
        if (f)
            std::setvbuf(f, nullptr, _IONBF, 0);
    };
    try {
        sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            file.NativeText(), kMaxLogFileBytes, kRotatedFilesKept, /*rotate_on_open=*/true, writeThrough);
    } catch (const spdlog::spdlog_ex& e) {
        // The library throws when the file cannot be opened or the old file
        // cannot be moved aside; that must not end start-up.
        YQ_LOG_ERROR("Cannot open log file '{}': {}", path, e.what());
        return false;
    }

    std::lock_guard lock(g_mutex);
    if (!g_filter)
        return false;
    g_filter->InsertBefore(sink, g_crashSink);
    g_logFiles.push_back(file.ToUTF8()); // forward slashes

    return true;
}

void SetLevel(int level) {
    if (auto* l = GetLogger())
        l->set_level(ToLibraryLevel(level));
}

spdlog::logger* GetLogger() { return g_loggerRaw.load(std::memory_order_acquire); }

void SetStatusEventLogger(std::shared_ptr<spdlog::logger> logger) {
    std::lock_guard lock(g_mutex);
    g_statusRaw.store(logger.get(), std::memory_order_release);
    g_statusLogger = std::move(logger);
}

spdlog::logger* GetStatusEventLogger() { return g_statusRaw.load(std::memory_order_acquire); }

void Flush() {
    if (auto* l = GetLogger())
        l->flush();
}

std::vector<std::string> GetLogFiles() {
    std::lock_guard lock(g_mutex);
    return g_logFiles;
}

void WriteOutAndHold() {
    // Neither lock is released: the process ends while this thread holds them.
    g_mutex.lock();
    if (g_filter)
        g_filter->WriteOutAndHold();
}

void Shutdown() {
    LogHeldLines();
    std::lock_guard lock(g_mutex);
    if (g_logger)
        g_logger->flush();
    g_loggerRaw.store(nullptr, std::memory_order_release);
    g_logger.reset();
    g_statusRaw.store(nullptr, std::memory_order_release);
    g_statusLogger.reset();
    g_filter.reset();
    g_crashSink.reset();
}

} // namespace yq::Logging
