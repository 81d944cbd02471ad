#pragma once
// Three controls of the process-wide logger (Logging.h) for the program's edges: where
// a warning is shown, and the log's last words when the process ends at once.
//
//   { yq::Logging::TerminalWarnings toTerminal; YQ_LOG_WARN("Option '{}' ...", name); }
//   { yq::Logging::HoldEarlyLines hold; ParseArguments(); }  ...  yq::Logging::LogHeldLines();

#include <spdlog/common.h>

#include <cstddef>
#include <string_view>

namespace yq::Logging {

// While an object of this class lives on a thread, the warnings that thread logs are
// meant for the user at the terminal (a misspelt option): they reach standard error
// like errors do, as well as every other sink.
class TerminalWarnings {
public:
    TerminalWarnings();
    ~TerminalWarnings();
    TerminalWarnings(const TerminalWarnings&) = delete;
    TerminalWarnings& operator=(const TerminalWarnings&) = delete;

private:
    bool previous_;
};

// While an object of this class lives on a thread and no logger exists yet, the lines
// that the generic helpers yqlogerr and yqlogwarn log on that thread are kept instead
// of dropped: the program reads its arguments before its log exists, and a misspelt
// option must still be named in the log. Only the first kHeldLinesMax lines are kept;
// the rest are counted. Without such an object, lines before the logger are dropped.
class HoldEarlyLines {
public:
    HoldEarlyLines();
    ~HoldEarlyLines();
    HoldEarlyLines(const HoldEarlyLines&) = delete;
    HoldEarlyLines& operator=(const HoldEarlyLines&) = delete;

private:
    bool previous_;
};
inline constexpr std::size_t kHeldLinesMax = 32;

// Logs the kept lines through the logger in their order, each with its own level and
// source location (the logger's level applies as for any line), and then how many
// were not kept; afterwards none are kept. Nothing happens without a logger. Shutdown
// runs it too, so that a run that ends early still shows them.
void LogHeldLines();

namespace detail {
// For the generic log helpers: keeps the line when a HoldEarlyLines lives on this
// thread and there is no logger; false when it was not kept (the caller logs or drops
// it). `where`'s file and function texts must live for the whole process.
bool HoldEarlyLine(spdlog::level::level_enum level, const spdlog::source_loc& where, std::string_view text);
} // namespace detail

// For a process about to end without its shutdown: waits until no line is being
// written, writes every sink out, and keeps every other thread from starting a line
// from then on (the caller ends the process next), so the log ends with a whole line.
void WriteOutAndHold();

} // namespace yq::Logging
