#pragma once
// Reading the error reports that the error-handler script keeps: one text line per
// report record, and the string values of a Lua list. Field reads use ordinary Lua
// indexing (metamethods count) inside a protected call; the stack is left as found.

#include <lua.hpp>

#include <string>
#include <vector>

namespace yq {

// One line per value of the table at idx that is a table or a full userdata (next order).
std::vector<std::string> FormatErrorReports(lua_State* L, int idx);
// The line of the record at idx.
std::string FormatErrorReport(lua_State* L, int idx);
// A string field of the record at idx; empty when absent or not a Lua string.
std::string ReadReportString(lua_State* L, int idx, const char* field);
// The values of the table at idx that are Lua strings, in next order.
std::vector<std::string> CollectStringValues(lua_State* L, int idx);

} // namespace yq
