#include "Core/Thread/Logging.h"

#include <spdlog/sinks/stdout_sinks.h>

#include <memory>
#include <mutex>

// First cut of the logger: a standard-output sink only. The duplicate filter, the
// rotating log file and the statistics and crash-report sinks are added in place.

namespace yq::Logging {
namespace {
std::mutex g_mutex;
std::shared_ptr<spdlog::logger> g_logger;
std::atomic<spdlog::logger*> g_loggerRaw{nullptr};
std::vector<std::string> g_logFiles;
} // namespace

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
    std::vector<spdlog::sink_ptr> sinks;
    if (toStdout)
        sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    g_logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    g_logger->set_level(ToLibraryLevel(level));
    g_logger->flush_on(ToLibraryLevel(flushLevel));
    g_loggerRaw.store(g_logger.get());
    return true;
}

bool AddFileSink(const std::string&) { return false; }

void SetLevel(int level) {
    if (auto* l = GetLogger())
        l->set_level(ToLibraryLevel(level));
}

spdlog::logger* GetLogger() { return g_loggerRaw.load(std::memory_order_acquire); }

void Flush() {
    if (auto* l = GetLogger())
        l->flush();
}

std::vector<std::string> GetLogFiles() {
    std::lock_guard lock(g_mutex);
    return g_logFiles;
}

void Shutdown() {
    std::lock_guard lock(g_mutex);
    if (g_logger)
        g_logger->flush();
    g_loggerRaw.store(nullptr);
    g_logger.reset();
}

} // namespace yq::Logging
