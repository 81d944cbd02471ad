#pragma once
// Two controls of the process-wide logger (Logging.h) for the program's edges: where
// a warning is shown, and the log's last words when the process ends at once.
//
//   { yq::Logging::TerminalWarnings toTerminal; YQ_LOG_WARN("Option '{}' ...", name); }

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

// For a process about to end without its shutdown: waits until no line is being
// written, writes every sink out, and keeps every other thread from starting a line
// from then on (the caller ends the process next), so the log ends with a whole line.
void WriteOutAndHold();

} // namespace yq::Logging
