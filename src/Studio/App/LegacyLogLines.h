#pragma once
// The legacy log stream's text in the program's log: the stream hands its callback
// pieces of lines (a chain of puts), and each whole line becomes one info record.
//
//   InstallLegacyLogLines(); // once at start-up; "hide-system-console" mutes it again

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace yq::studio {

// Joins pieces into lines. Empty lines are dropped, a carriage return before the line
// end is dropped, and a line that grows past kMaxLine bytes is written in parts of
// that size, so no piece stream makes the pending text grow without bound.
class LegacyLineJoiner {
public:
    static constexpr std::size_t kMaxLine = 4096;
    using LineSink = std::function<void(std::string_view line)>;

    void Put(std::string_view piece, const LineSink& sink);
    // Writes what is pending as a line of its own.
    void Finish(const LineSink& sink);

private:
    std::string pending_;
};

// Sets the process-wide legacy log stream's callback to write its lines into the
// program's log and switches the callback output on; a callback other than the
// default one that is already installed (a tool's, a test's) is kept. The log gets
// the text a file of the stream would: console progress counters are left out.
void InstallLegacyLogLines();
// Writes a pending partial line (shutdown).
void FinishLegacyLogLines();

} // namespace yq::studio
