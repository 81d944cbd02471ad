#pragma once
// Whole lines on the legacy log stream, each written under the stream's line lock.
#include <cstdint>
#include <string>

namespace legacy_log {
// The text in a colour (TLogColor), the default colour restored after it.
void Line(std::uint16_t colour, const std::string& text);
// The text in the colour in force.
void Text(const std::string& text);
// A self-erasing status line: the text, then as many backspaces.
void Status(const std::string& text);
} // namespace legacy_log
