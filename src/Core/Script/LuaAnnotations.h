#pragma once
// The Lua annotation file that script editors read ("apiEmmyKorvane.lua"), written from
// the doc records of the registration passes and the binding layer's member forms.
//
// Index:
//   LuaFunctionForm / LuaMemberForms   how each bound function is called ('.' or ':')
//   CollectLuaMemberForms               reads the forms from a filled Lua state
//   MergeLuaDocRecords                  the client's and the server's records as one list
//   SplitLuaDocDefinitions              a record's definitions split once (kept by the annotation pass)
//   WriteLuaAnnotations                 records, enum ids and forms to the file's text
//
// Form of the file (docs/decisions.md has the reasons):
//   header      ---@meta, "generated, do not edit", ---@alias keyCode string|integer
//   class       side line, ---@deprecated, ---@class, ---@field per property, ---@overload
//               per constructor, ---@operator (or a comment), then `Name = {}`
//   function    text, ---@param, ---@return, ---@overload per further same-name entry,
//               ---@deprecated, then a stub in method or static form
//   enum        ---@enum E, then E = { A = 0 }
// Classes, then enums, each sorted by name; members keep the order of their record.

#include "Core/Script/Script.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct lua_State;

namespace yq {

enum class LuaFunctionForm : std::uint8_t {
    Method, // called with ':' (the object first)
    Static, // called with '.'
};

// Class name -> function name -> form. A function that is not listed is a method.
using LuaMemberForms = std::map<std::string, std::map<std::string, LuaFunctionForm, std::less<>>, std::less<>>;

// The forms of the documented functions of `records` as the state binds them: the
// layer's static functions, and every function of a record whose global is a plain table
// (Time, Random), are static. Functions the state does not bind are left out. Adds to
// `forms`, so that the passes of both sides fill one map.
void CollectLuaMemberForms(lua_State* L, const std::vector<LuaDocClass>& records, LuaMemberForms& forms);

// One list of the client's and the server's records, sorted by name: a name in one list
// only is taken as it is; a name in both must have equal records, else this throws
// std::runtime_error naming the class and its first differing entry. Within one list the
// last record of a name holds, as in the bindings table.
std::vector<LuaDocClass> MergeLuaDocRecords(const std::vector<LuaDocClass>& client,
                                            const std::vector<LuaDocClass>& server);

// The text of the annotation file. Definitions are split and checked by the bindings
// table's rules: a bad one logs that rule's error line and throws
// std::runtime_error("LuaDocClass - Invalid definition."). Enum ids are looked up in the
// type registry (an id listed twice is written once; an unknown id is skipped). A record
// is written from its own split while that still matches its lists; any other record is
// split by the write (and split again by the next one: nothing is kept between writes).
// Every definition of `rec` split as WriteLuaAnnotations writes it, or null (nothing
// logged) when one breaks a parser's rule; a fault of CompileDefinition itself still
// logs and throws. The annotation file's pass keeps it in each record it collects.
std::shared_ptr<const LuaDocSplit> SplitLuaDocDefinitions(const LuaDocClass& rec);

std::string WriteLuaAnnotations(const std::vector<LuaDocClass>& records, const std::vector<std::uint16_t>& enumIds,
                                const LuaMemberForms& forms);

} // namespace yq
