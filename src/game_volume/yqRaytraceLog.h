#pragma once
// The ray tracer's lines on the legacy log stream.
#include "kq_t/TLogStream.h"

#include <cstdint>
#include <string>

namespace raytrace_log {
// A line in a colour, the default colour restored after it.
void Line(std::uint16_t colour, const std::string& text);
void Text(const std::string& text);
// A self-erasing status line: the text, then as many backspaces.
void Status(const std::string& text);
} // namespace raytrace_log
