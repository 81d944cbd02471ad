#pragma once
// The process-wide logger: every diagnostic line of the program goes through it.
//
// Call convention for log sites: use the YQ_LOG_* macros below. They fetch the
// logger, skip the line when there is none, pass the source location (file, line,
// qualified function name) and format only when the level passes (fmt "{}"
// placeholders).
//
//   YQ_LOG_INFO("log file : {}", path);
//
// Levels: the program numbers them 0 critical .. 5 trace (Init/SetLevel take these);
// log sites use the library's numbers (spdlog::level::trace 0 .. critical 5).
//
// The logger's only sink is a duplicate filter (identical messages within 5 s are
// held back and counted); it passes each line on to, in order: standard output
// (optional), standard error (error and critical lines only, always), the debugger
// output, the YQLog statistics, the log file (added later by AddFileSink) and the
// crash-report breadcrumbs.

#include "Core/Thread/FunctionName.h"

#include <spdlog/spdlog.h>

#include <cstddef>
#include <string>
#include <vector>

namespace yq::Logging {

// Builds the logger and its sinks. `level` and `flushLevel` are program levels.
bool Init(const std::string& name, int level, bool toStdout, int flushLevel);
// Adds the rotating log file (16 MiB, one backup, rotated when opened). False,
// with nothing changed, when its folder cannot be made or the file cannot be
// opened.
bool AddFileSink(const std::string& path);
// Sets the threshold from a program level; nothing before Init.
void SetLevel(int level);
// The logger, or null before Init and after Shutdown.
spdlog::logger* GetLogger();
void Flush();
// The log files added so far, with forward slashes.
std::vector<std::string> GetLogFiles();
void Shutdown();

// Program level (0 critical .. 5 trace, others off) to the library's level.
spdlog::level::level_enum ToLibraryLevel(int programLevel);

} // namespace yq::Logging

// Declares `place`, the source location (file, line, qualified function name) of the
// spot where it is written; for a helper that logs on its caller's behalf, with
// YQ_LOG_AT_PLACE.
#define YQ_LOG_PLACE(place)                                                                   \
    static constexpr ::yq::Logging::detail::FunctionName<sizeof(__PRETTY_FUNCTION__)>          \
        place##_function_{__PRETTY_FUNCTION__};                                               \
    const ::spdlog::source_loc place { __FILE__, __LINE__, place##_function_.text }

// The same source location as an expression, for an argument: a helper that logs on
// its caller's behalf takes a `const spdlog::source_loc&` and its call sites pass this
// (usually through a macro of the helper's own name).
#define YQ_LOG_HERE (::spdlog::source_loc{__FILE__, __LINE__, YQ_LOG_FUNCTION})

#define YQ_LOG_AT_PLACE(place, lvl, ...)                                                      \
    do {                                                                                      \
        if (auto* yq_logger_ = ::yq::Logging::GetLogger())                                    \
            yq_logger_->log((place), (lvl), __VA_ARGS__);                                     \
    } while (0)

#define YQ_LOG_AT(lvl, ...)                                                                  \
    do {                                                                                     \
        if (auto* yq_logger_ = ::yq::Logging::GetLogger()) {                                 \
            static constexpr ::yq::Logging::detail::FunctionName<sizeof(__PRETTY_FUNCTION__)> \
                yq_func_{__PRETTY_FUNCTION__};                                               \
            yq_logger_->log(::spdlog::source_loc{__FILE__, __LINE__, yq_func_.text}, (lvl),   \
                            __VA_ARGS__);                                                    \
        }                                                                                    \
    } while (0)

#define YQ_LOG_TRACE(...) YQ_LOG_AT(::spdlog::level::trace, __VA_ARGS__)
#define YQ_LOG_DEBUG(...) YQ_LOG_AT(::spdlog::level::debug, __VA_ARGS__)
#define YQ_LOG_INFO(...) YQ_LOG_AT(::spdlog::level::info, __VA_ARGS__)
#define YQ_LOG_WARN(...) YQ_LOG_AT(::spdlog::level::warn, __VA_ARGS__)
#define YQ_LOG_ERROR(...) YQ_LOG_AT(::spdlog::level::err, __VA_ARGS__)
#define YQ_LOG_CRITICAL(...) YQ_LOG_AT(::spdlog::level::critical, __VA_ARGS__)
