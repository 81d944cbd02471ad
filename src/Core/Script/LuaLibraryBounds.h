#pragma once
// The standard-library functions whose work is not bounded by the size of their
// arguments, made to charge that work to the entry's budget (LuaLimits.h) step by
// step, so one call cannot hold the program past the budget:
//
//   string.rep              the bytes it writes (copied by doubling, so the count
//                           costs nothing of its own: an empty string 2^40 times)
//   string.format           the bytes its text conversions write ("%q" of 16 MB)
//   string.upper, lower,    the bytes they write (a text of 60 MB)
//   reverse
//   string.find, match,     the pattern matcher's steps (backtracking, a quadratic
//   gmatch, gsub            scan of a long subject) and plain searches
//   string.pack             the bytes a format's sizes ask for ("c999999999")
//   table.concat, insert,   the elements of the range, which a __len or an index
//   remove, move, unpack    range makes as long as a script likes (and the bytes of
//                           concat's long elements, gsub's long replacements)
//   table.sort              each comparison
//   collectgarbage          a full collection or step, by the memory held
//
// A call whose work is long looks at the processor time as it goes and when it returns
// (LookAfterLibraryCall). The replacements keep the library's results and error texts.
// A long string made anywhere (a concatenation with `..` included) is charged by its
// bytes before it is made (LuaLimits.h, kLongStringBytes).
// The functions of the other opened libraries do work bounded by their arguments
// (string.byte's results by the stack); see docs/decisions.md.

struct lua_State;

namespace yq::lua {

// Replaces those functions in the state's string and table libraries and the base
// library's collectgarbage (the string metatable's __index is the string table, so
// method calls meet the replacements too).
void BoundLibraryWork(lua_State* L);

} // namespace yq::lua
