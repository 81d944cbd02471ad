// The Lua usertypes VarTable, VarList and VarEnum: constructors called on the class
// table (VarTable(t), VarList(template), VarEnum(options, selected)), members and
// doc records. Objects made in Lua are held by shared reference.

#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/Script.h"
#include "Core/Script/ScriptVars.h"

#include <lua.hpp>

#include <stdexcept>

namespace yq::scene::luaviews {

// Plain-value views handed to scripts: new tables that do not write back.
struct TextArray {
    // Borrowed from the object the getter was called on. The view owns nothing, so it has to be
    // pushed while that object is alive and its list unchanged.
    const std::vector<std::string>* items;
};
struct TextMap {
    const VarTable::TooltipMap* items;
};
// Views whose entries are AnyVar instances sharing the stored values.
struct SharedArray {
    // The vector is borrowed, but its elements are shared pointers: an entry that a script keeps
    // refers to the stored value itself, not to a snapshot of it.
    const std::vector<SharedValue>* items;
};
struct SharedMap {
    const VarTable::ValueMap* items;
};
// An owning AnyVar holding a copy of the value.
struct AnyVarCopy {
    // Still only a pointer here. The copy is made when Traits<AnyVarCopy>::Push runs, so the
    // source value must live until then.
    const YQAny* value;
};

} // namespace yq::scene::luaviews

namespace yq::lua {

using namespace yq::scene::luaviews;

namespace {
// lua_checkstack reports failure by its result instead of raising a Lua error, so a full stack
// turns into a C++ exception here, before anything is pushed.
void Room(lua_State* L, int n) {
    if (!lua_checkstack(L, n)) throw LuaErrorText{"stack overflow (script variables)"};
}
// Only a size hint for lua_createtable, which takes an int. The cap of 1 << 24 (16777216) keeps
// the cast in range; a longer list is still pushed whole, as the table grows while it is filled.
int ArraySize(size_t n) { return static_cast<int>(std::min<size_t>(n, 1u << 24)); }
} // namespace

// The view specializations define Push and no reading direction: they serve as results of getters,
// not as parameters.
template <>
struct Traits<TextArray> {
    static int Push(lua_State* L, const TextArray& v) {
        Room(L, 3);
        lua_createtable(L, ArraySize(v.items->size()), 0);
        lua_Integer i = 0;
        for (const std::string& s : *v.items) {
            // Pushed with its length, so text that holds a zero byte arrives whole.
            lua_pushlstring(L, s.data(), s.size());
            lua_seti(L, -2, ++i);
        }
        return 1;
    }
};

template <>
struct Traits<TextMap> {
    static int Push(lua_State* L, const TextMap& v) {
        Room(L, 4);
        lua_newtable(L);
        for (const auto& [key, text] : *v.items) {
            lua_pushlstring(L, key.data(), key.size());
            lua_pushlstring(L, text.data(), text.size());
            // The table lies at -3 under key and value. The raw store pops both, which leaves the
            // table on top for the next pair and, at the end, as the one result.
            lua_rawset(L, -3);
        }
        return 1;
    }
};

template <>
struct Traits<SharedArray> {
    static int Push(lua_State* L, const SharedArray& v) {
        Room(L, 4);
        lua_createtable(L, ArraySize(v.items->size()), 0);
        lua_Integer i = 0;
        for (const scene::SharedValue& e : *v.items) {
            // Positions follow the stored order with no gaps skipped: stored element 0 is read at
            // index 1, the numbering that Remove takes.
            AnyVar::PushShared(L, e);
            lua_seti(L, -2, ++i);
        }
        return 1;
    }
};

template <>
struct Traits<SharedMap> {
    static int Push(lua_State* L, const SharedMap& v) {
        Room(L, 4);
        lua_newtable(L);
        for (const auto& [key, e] : *v.items) {
            if (!e) continue; // an entry without a value object is absent
            lua_pushlstring(L, key.data(), key.size());
            AnyVar::PushShared(L, e);
            lua_rawset(L, -3);
        }
        return 1;
    }
};

template <>
struct Traits<AnyVarCopy> {
    static int Push(lua_State* L, const AnyVarCopy& v) {
        Room(L, 2);
        AnyVar box;
        box.value = *v.value;
        // PushToLua works on engine values, so the box is wrapped in one first. It hands back a
        // LuaRef, which is pushed once more because Push has to leave its single result on the
        // stack.
        YQAny holder;
        holder.Set<AnyVar>(box);
        LuaRef pushed = holder.PushToLua(L);
        pushed.Push(L);
        return 1;
    }
};

} // namespace yq::lua

namespace yq::scene {

using namespace luaviews;
using lua::LuaRef;

void VarEnum::LuaReg(lua_State* L) {
    LuaClass<VarEnum> cls(L, "VarEnum", LuaSides::Both);
    // A first argument that is not a table throws. A selection outside the options falls back to
    // the first one: options {"low", "high"} with selected "mid" give the value "low", and an
    // empty options list gives an empty value.
    cls.Ctor({}, [](LuaRef options, std::string selected) {
        return std::make_shared<VarEnum>(VarEnum::FromLuaOptions(options, selected));
    });
    cls.Prop(
        "value : string", "Currently selected enum value.", [](VarEnum& e) { return e.value; },
        [](VarEnum& e, std::string text) { e.SetValue(text); });
    cls.Readonly("values : string[] : readonly", "All possible enum options.",
                 [](VarEnum& e) { return TextArray{&e.values}; });
    cls.Register();
}

void VarList::LuaReg(lua_State* L) {
    LuaClass<VarList> cls(L, "VarList", LuaSides::Both);
    // A template that does not convert raises no error; the list is made with an empty byVar. Add
    // compares type ids with byVar, so such a list then refuses elements of other types.
    cls.Ctor({}, [](LuaRef templ) { return std::make_shared<VarList>(VarList::FromLuaTemplate(templ)); });
    cls.Readonly("byVar : AnyVar : readonly", "Template element defining the list's element type and default.",
                 [](VarList& l) { return AnyVarCopy{&l.byVar}; });
    cls.Readonly("byVarTooltips : table : readonly",
                 "Tooltips of the template element (byVar), read directly instead of through RPC "
                 "deserialization (which loses them).",
                 [](VarList& l) {
                     // TextMap keeps only the address, and the push happens after this lambda has
                     // returned. A local empty map would be gone by then, so the fallback is
                     // static.
                     static const VarTable::TooltipMap kNone;
                     auto t = TableOf(l.byVar);
                     // The map lives in the template's table, which the list keeps alive.
                     return TextMap{t ? &t->tooltips : &kNone};
                 });
    cls.Readonly("values : AnyVar[] : readonly", "List elements.", [](VarList& l) { return SharedArray{&l.values}; });
    // Three outcomes for the script: a value that does not convert is ignored, a converted value
    // of another type than byVar throws, and a value that already holds this list is ignored,
    // since appending it would form a cycle of shared references.
    cls.Fn("Add", {{"value : any"}, {}, "Appends a new element matching the element type."},
           [](VarList& l, LuaRef value) { l.Add(value); });
    cls.Fn("AddDefault", {{}, {}, "Appends an independent copy of the declared template, including nested defaults."},
           [](VarList& l) { l.AddDefault(); });
    // A values table fetched earlier is a snapshot, so its positions no longer match the list
    // after a removal. Scripts that remove in a loop should go from the last index down.
    cls.Fn("Remove", {{"index : number"}, {}, "Removes the element at the given 1-based index."},
           [](VarList& l, uint64_t index) { l.Remove(index); });
    cls.Register();
}

void VarTable::LuaReg(lua_State* L) {
    LuaClass<VarTable> cls(L, "VarTable", LuaSides::Both);
    cls.Ctor({}, [](LuaRef t) {
        // FromLuaTable reads through ordinary indexing and would also take a userdata, so plain
        // tables are enforced here.
        if (t.Type() != LUA_TTABLE)
            throw std::runtime_error("VarTable: argument must be a table");
        // With a "_serialize" list only the named keys are taken, in that order: {_serialize =
        // {"b", "a"}, a = 1, b = 2, c = 3} keeps b, then a, and leaves c out. Without the list,
        // the text keys are gathered by traversal.
        return std::make_shared<VarTable>(VarTable::FromLuaTable(t));
    });
    cls.Readonly("values : table : readonly", "Named AnyVar entries from the _serialize table.",
                 [](VarTable& t) { return SharedMap{&t.values}; });
    // Do not count on a value behind each name: VarTable::XSer looks every name up in values and
    // skips those without an entry.
    cls.Readonly("editOrder : string[] : readonly", "Keys in the order they appear in the script.",
                 [](VarTable& t) { return TextArray{&t.editOrder}; });
    cls.Readonly("tooltips : table : readonly", "Optional tooltip strings keyed by var name, from _tooltip.",
                 [](VarTable& t) { return TextMap{&t.tooltips}; });
    // The result is false for an empty key and for a value that does not convert; otherwise
    // SetValue decides.
    cls.Fn("Set", {{"key : string", "value : any"}, {"bool"}, "Adds or replaces a named value on this table."},
           [](VarTable& t, std::string key, LuaRef value) { return t.Set(key, value); });
    cls.Fn("Remove", {{"key : string"}, {}, "Removes a named value and its edit-order entry."},
           [](VarTable& t, std::string key) { t.Remove(key); });
    cls.Fn("Rename",
           {{"key : string", "newKey : string"},
            {"bool"},
            "Renames a key, preserving order; rejects empty or duplicate keys."},
           [](VarTable& t, std::string key, std::string newKey) { return t.Rename(key, newKey); });
    cls.Register();
}

} // namespace yq::scene
