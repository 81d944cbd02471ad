/*
 * Sends text to the shared legacy log stream, keeping its line lock until a whole chain of writes
 * is done.
 */
#include "kq_t/LegacyLogLines.h"

#include "kq_t/TLogStream.h"

namespace legacy_log {

void Line(std::uint16_t colour, const std::string& text) {
    TLogStream& s = LegacyLog();
    auto lock = s.LockLine();
    s.PutColor(colour).PutText(text.c_str()).PutColor(TLogColor::Grey);
}

void Text(const std::string& text) {
    TLogStream& s = LegacyLog();
    auto lock = s.LockLine();
    s.PutText(text.c_str());
}

void Status(const std::string& text) {
    std::string line = text;
    // "abc" gets three backspaces.
    line.append(text.size(), '\b');
    Text(line);
}

} // namespace legacy_log
