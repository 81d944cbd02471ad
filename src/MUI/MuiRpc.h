#pragma once
// The argument bytes of a remote window call. Both halves of a remote window (the
// client's window and the server's half) write a call's Lua arguments into one byte
// string and read them back into Lua values on the other side.
//
// Form: a count (one byte below 255, else 255 and a u32), then each value as a u16
// type id and that type's binary form. Plain tables travel entry by entry (id 133,
// two u16 entry counts, key kind 1 byte key / 2 i64 key / 3 text key, each followed by
// its value, and a 0 byte at the end); a table met again within the same argument is
// written as a reference (id 134) to the path of its first occurrence, so shared and
// self-containing tables keep their sharing; nil is id 135.
//
// The bytes come from the other process: reading never sizes anything from a count
// beyond the bytes left, bounds the nesting of tables and the length of table paths,
// and raises on anything malformed.

#include "Core/Script/LuaRef.h"
#include "Core/YQAny.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace yq {
class XFile;
}

namespace yq::ui {

inline constexpr std::uint16_t kMuiRpcTable = 133;
inline constexpr std::uint16_t kMuiRpcTableRef = 134;
inline constexpr std::uint16_t kMuiRpcNil = 135;
// Tables nested deeper than the program's one nesting limit are refused both ways (the
// reader recurses per level).
inline constexpr int kMuiRpcMaxDepth = kYQMaxNesting;
// A table path longer than this is refused (paths are built per nested table).
inline constexpr std::size_t kMuiRpcMaxPathBytes = 4096;

// Whether values of the registered type id may travel in a remote call.
bool IsMuiRpcType(std::uint16_t typeId);

// Appends the values at stack indices first .. first + count - 1 to out; nothing at all
// when count is 0 or less. Returns the number written. Throws std::runtime_error for a
// value that cannot travel ("Unsupported MUI RPC type: <name>", "MUI RPC: only string
// or integer table keys allowed", too deep, "MUI RPC: ambiguous table path: <path>" for
// two different tables of one argument under keys 1 and "1"); out is then left partly
// written.
int MuiRpcWriteArgs(lua_State* L, int first, int count, std::string& out);

// Reads the values of an argument string into references of L (appended to out in
// order). An empty string gives no values. Throws std::runtime_error on malformed
// input ("XFile: File data load failed.", "MUI RPC: unknown table key type: N",
// "MUI RPC: unknown table reference: P", "Unsupported MUI RPC type: <name>", ...).
void MuiRpcReadArgs(lua_State* L, std::string_view in, std::vector<lua::LuaRef>& out);
// The same values pushed on L's stack in order (no references); returns how many. On
// any of the errors above nothing is left pushed. Nil, booleans, numbers and texts are
// read where they lie (the bytes are not copied unless another value comes).
int MuiRpcPushArgs(lua_State* L, std::string_view in);
// The same values pushed when every one is nil, a boolean or a number: pushing those
// makes no object and runs no collection step, so this may run outside a protected
// call. Otherwise (another value, malformed bytes, no stack room) nothing is pushed
// and the answer is -1.
int MuiRpcPushPlainArgs(lua_State* L, std::string_view in);

} // namespace yq::ui
