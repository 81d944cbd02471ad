/*
 * Turns error records held in Lua values into plain text for C++ callers. Each function outside
 * the anonymous namespace checks the Lua type, points a Job at its own local result and hands it
 * to Run, which calls the matching body in protected mode. The body writes straight through the
 * Job's pointers, so no result travels over the Lua stack. If a metamethod of a record raises, the
 * body stops there and the caller returns whatever was written until then.
 */
#include "Core/Script/LuaErrorReports.h"

#include "Core/Script/LuaLimits.h"
#include "Core/Script/LuaRef.h"

#include <cmath>
#include <cstdint>

namespace yq {

namespace {

struct Job {
    int idx;
    const char* field;
    std::vector<std::string>* lines;
    std::string* text;
};

// The value must already be a string: lua_tolstring gives null for a table or nil, and would turn
// a number into a string in place. Passing the length keeps embedded zero bytes.
std::string ToText(lua_State* L, int idx) {
    size_t n = 0;
    const char* s = lua_tolstring(L, idx, &n);
    return std::string(s, n);
}

// Reads one field as text (only Lua strings count). Called inside a protected call.
void ReadField(lua_State* L, int rec, const char* field, std::string& out) {
    lua_getfield(L, rec, field);
    if (lua_type(L, -1) == LUA_TSTRING)
        out = ToText(L, -1);
    else
        out.clear();
    lua_pop(L, 1);
}

void LineOf(lua_State* L, int rec, std::string& line) {
    // A caller may pass -1, which would name another value as soon as the fields are pushed.
    rec = lua_absindex(L, rec);
    // Every read first: a metamethod of the record may raise, and no C++ object may be
    // alive in this frame when it does.
    luaL_checkstack(L, 8, nullptr);
    for (const char* f : {"place", "message", "infoStr", "values", "stackTrace", "count"})
        lua_getfield(L, rec, f);
    // Six values were pushed, so top - 5 is "place" and base + 5 is "count"; the order of the
    // names above fixes these offsets.
    const int base = lua_gettop(L) - 5;
    auto text = [L](int idx) { return lua_type(L, idx) == LUA_TSTRING ? ToText(L, idx) : std::string(); };
    const std::string place = text(base), message = text(base + 1), info = text(base + 2),
                      values = text(base + 3), trace = text(base + 4);
    std::int64_t count = 1;
    if (lua_type(L, base + 5) == LUA_TNUMBER) {
        double d = lua_tonumber(L, base + 5);
        // Values whose truncation does not fit a signed 64-bit integer give no suffix:
        // [-2^63, 2^63) holds exactly those (2^63 itself is the first double past it).
        constexpr double kTwo63 = 9223372036854775808.0;
        // The cast drops the fraction, so 3.7 counts as 3.
        if (std::isfinite(d) && d >= -kTwo63 && d < kTwo63)
            count = static_cast<std::int64_t>(d);
    }
    lua_settop(L, base - 1);
    line.clear();
    if (!place.empty())
        line = place + ": ";
    line += message;
    // With place "a.lua:3", message "boom" and count 2 the line reads "a.lua:3: boom (2)"; a count
    // of 1 or less adds nothing.
    if (count > 1)
        line += " (" + std::to_string(count) + ")";
    for (const std::string* part : {&info, &values, &trace})
        if (!part->empty())
            line += "\n" + *part;
}

// The job's table sits at stack index 2 of these protected functions.
int ReportsBody(lua_State* L) {
    auto* job = static_cast<Job*>(lua_touserdata(L, 1));
    lua_pushnil(L);
    while (lua_next(L, 2) != 0) {
        int t = lua_type(L, -1);
        if (t == LUA_TTABLE || t == LUA_TUSERDATA) {
            job->lines->emplace_back();
            LineOf(L, -1, job->lines->back());
        }
        // Drops the value but leaves the key, which the next lua_next needs to go on.
        lua_pop(L, 1);
    }
    return 0;
}

int ReportBody(lua_State* L) {
    auto* job = static_cast<Job*>(lua_touserdata(L, 1));
    LineOf(L, 2, *job->text);
    return 0;
}

int FieldBody(lua_State* L) {
    auto* job = static_cast<Job*>(lua_touserdata(L, 1));
    ReadField(L, 2, job->field, *job->text);
    return 0;
}

int StringsBody(lua_State* L) {
    auto* job = static_cast<Job*>(lua_touserdata(L, 1));
    lua_pushnil(L);
    while (lua_next(L, 2) != 0) {
        if (lua_type(L, -1) == LUA_TSTRING)
            job->lines->push_back(ToText(L, -1));
        lua_pop(L, 1);
    }
    return 0;
}

// The body finds the job at index 1 and the value at 2. False means no stack room or a failed
// call; the final settop also removes an error message.
bool Run(lua_State* L, int idx, lua_CFunction body, Job& job) {
    int top = lua_gettop(L);
    idx = lua_absindex(L, idx);
    if (!lua_checkstack(L, 8))
        return false;
    lua_pushcfunction(L, body);
    lua_pushlightuserdata(L, &job);
    lua_pushvalue(L, idx);
    bool ok = lua::EnginePCall(L, 2, 0, 0) == LUA_OK;
    lua_settop(L, top);
    return ok;
}

} // namespace

std::vector<std::string> FormatErrorReports(lua_State* L, int idx) {
    std::vector<std::string> lines;
    int t = lua_type(L, idx);
    // Userdata is refused here because lua_next walks only real tables, though the entries may be
    // userdata.
    if (t != LUA_TTABLE)
        return lines;
    Job job{idx, nullptr, &lines, nullptr};
    Run(L, idx, ReportsBody, job);
    return lines;
}

std::string FormatErrorReport(lua_State* L, int idx) {
    std::string line;
    int t = lua_type(L, idx);
    if (t != LUA_TTABLE && t != LUA_TUSERDATA)
        return line;
    Job job{idx, nullptr, nullptr, &line};
    Run(L, idx, ReportBody, job);
    return line;
}

std::string ReadReportString(lua_State* L, int idx, const char* field) {
    std::string text;
    int t = lua_type(L, idx);
    if (t != LUA_TTABLE && t != LUA_TUSERDATA)
        return text;
    Job job{idx, field, nullptr, &text};
    Run(L, idx, FieldBody, job);
    return text;
}

std::vector<std::string> CollectStringValues(lua_State* L, int idx) {
    std::vector<std::string> lines;
    if (lua_type(L, idx) != LUA_TTABLE)
        return lines;
    Job job{idx, nullptr, &lines, nullptr};
    Run(L, idx, StringsBody, job);
    return lines;
}

} // namespace yq
