#pragma once
// The process-wide logger: every diagnostic line of the program goes through it.
//
// Call convention for log sites: use the YQ_LOG_* macros below. They fetch the
// logger, skip the line when there is none, pass the source location (file, line,
// function) and format only when the level passes (fmt "{}" placeholders).
//
//   YQ_LOG_INFO("log file : {}", path);
//
// Levels: the program numbers them 0 critical .. 5 trace (Init/SetLevel take these);
// log sites use the library's numbers (spdlog::level::trace 0 .. critical 5).

#include <spdlog/spdlog.h>

#include <string>
#include <vector>

namespace yq::Logging {

// Builds the logger and its sinks. `level` and `flushLevel` are program levels.
bool Init(const std::string& name, int level, bool toStdout, int flushLevel);
// Adds the rotating log file; false when its folder cannot be made.
bool AddFileSink(const std::string& path);
// Sets the threshold from a program level; nothing before Init.
void SetLevel(int level);
// The logger, or null before Init and after Shutdown.
spdlog::logger* GetLogger();
void Flush();
std::vector<std::string> GetLogFiles();
void Shutdown();

// Program level (0 critical .. 5 trace, others off) to the library's level.
spdlog::level::level_enum ToLibraryLevel(int programLevel);

} // namespace yq::Logging

#define YQ_LOG_AT(lvl, ...)                                                                  \
    do {                                                                                     \
        if (auto* yq_logger_ = ::yq::Logging::GetLogger())                                   \
            yq_logger_->log(::spdlog::source_loc{__FILE__, __LINE__, __func__}, (lvl),        \
                            __VA_ARGS__);                                                    \
    } while (0)

#define YQ_LOG_TRACE(...) YQ_LOG_AT(::spdlog::level::trace, __VA_ARGS__)
#define YQ_LOG_DEBUG(...) YQ_LOG_AT(::spdlog::level::debug, __VA_ARGS__)
#define YQ_LOG_INFO(...) YQ_LOG_AT(::spdlog::level::info, __VA_ARGS__)
#define YQ_LOG_WARN(...) YQ_LOG_AT(::spdlog::level::warn, __VA_ARGS__)
#define YQ_LOG_ERROR(...) YQ_LOG_AT(::spdlog::level::err, __VA_ARGS__)
#define YQ_LOG_CRITICAL(...) YQ_LOG_AT(::spdlog::level::critical, __VA_ARGS__)
