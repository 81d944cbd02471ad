#include "Studio/App/LegacyLogLines.h"

#include "Core/Thread/Logging.h"
#include "kq_t/TLogStream.h"

namespace yq::studio {

void LegacyLineJoiner::Put(std::string_view piece, const LineSink& sink) {
    while (!piece.empty()) {
        const std::size_t end = piece.find('\n');
        const std::string_view part = piece.substr(0, end);
        // Long lines go out in parts as they grow.
        std::size_t taken = 0;
        while (pending_.size() + (part.size() - taken) > kMaxLine) {
            const std::size_t room = kMaxLine - pending_.size();
            pending_.append(part.substr(taken, room));
            taken += room;
            sink(pending_);
            pending_.clear();
        }
        pending_.append(part.substr(taken));
        if (end == std::string_view::npos)
            return;
        Finish(sink);
        piece.remove_prefix(end + 1);
    }
}

void LegacyLineJoiner::Finish(const LineSink& sink) {
    if (!pending_.empty() && pending_.back() == '\r')
        pending_.pop_back();
    if (!pending_.empty())
        sink(pending_);
    pending_.clear();
}

namespace {

// Touched only by the stream's callback, which runs under the stream's own lock.
LegacyLineJoiner g_joiner;

void WriteLine(std::string_view line) { YQ_LOG_INFO("[legacy] {}", line); }

// The program's log is a file: console progress counters stay out of it as they stay
// out of the stream's own file, or they would glue onto the line that follows them.
void LegacyCallback(const char* text) {
    if (TLogStream::IsFileText(text))
        g_joiner.Put(text, &WriteLine);
}

} // namespace

void InstallLegacyLogLines() {
    TLogStream& legacy = LegacyLog();
    auto lock = legacy.LockLine();
    // A callback someone installed before (a tool's, a test's capture) stays.
    const TLogStream::Callback current = legacy.GetCallback();
    if (current != nullptr && current != &TLogStream::NullCallback && current != &LegacyCallback)
        return;
    legacy.SetCallback(&LegacyCallback);
    legacy.SetCallbackOutput(true);
}

void FinishLegacyLogLines() {
    TLogStream& legacy = LegacyLog();
    auto lock = legacy.LockLine();
    if (legacy.GetCallback() == &LegacyCallback)
        g_joiner.Finish(&WriteLine);
}

} // namespace yq::studio
