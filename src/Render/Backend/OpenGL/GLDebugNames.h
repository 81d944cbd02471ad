#pragma once
// Texts of GL debug-output enumerations; empty for values outside the lists.

#include <GL/gl.h>

#include <string_view>

namespace yq::render {

std::string_view DebugSourceName(GLenum source);
std::string_view DebugTypeName(GLenum type);
std::string_view DebugSeverityName(GLenum severity);

} // namespace yq::render
