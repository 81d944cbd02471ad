// The Lua usertypes VarTable, VarList and VarEnum: constructors called on the class
// table (VarTable(t), VarList(template), VarEnum(options, selected)), members and
// doc records. Objects made in Lua are held by shared reference.

#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/Script.h"
#include "Core/Script/ScriptVars.h"

#include <lua.hpp>

#include <stdexcept>

namespace yq::scene::luaviews {

// Plain-value views handed to scripts: new tables that do not write back.
struct TextArray {
    const std::vector<std::string>* items;
};
struct TextMap {
    const VarTable::TooltipMap* items;
};
// Views whose entries are AnyVar instances sharing the stored values.
struct SharedArray {
    const std::vector<SharedValue>* items;
};
struct SharedMap {
    const VarTable::ValueMap* items;
};
// An owning AnyVar holding a copy of the value.
struct AnyVarCopy {
    const YQAny* value;
};

} // namespace yq::scene::luaviews

namespace yq::lua {

using namespace yq::scene::luaviews;

namespace {
void Room(lua_State* L, int n) {
    if (!lua_checkstack(L, n)) throw LuaErrorText{"stack overflow (script variables)"};
}
int ArraySize(size_t n) { return static_cast<int>(std::min<size_t>(n, 1u << 24)); }
} // namespace

template <>
struct Traits<TextArray> {
    static int Push(lua_State* L, const TextArray& v) {
        Room(L, 3);
        lua_createtable(L, ArraySize(v.items->size()), 0);
        lua_Integer i = 0;
        for (const std::string& s : *v.items) {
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

namespace {

template <class T>
lua::Usertype<T> CreateVarUsertype(lua_State* L, const char* name) {
    return CreateYQUsertype<T>(L, name, YQNativeType<T>::id);
}

} // namespace

void VarEnum::LuaReg(lua_State* L) {
    auto ut = CreateVarUsertype<VarEnum>(L, "VarEnum");
    ut.Ctor([](LuaRef options, std::string selected) {
        return std::make_shared<VarEnum>(VarEnum::FromLuaOptions(options, selected));
    });
    ut.Property("value", [](VarEnum& e) { return e.value; }, [](VarEnum& e, std::string text) { e.SetValue(text); });
    ut.Readonly("values", [](VarEnum& e) { return TextArray{&e.values}; });

    LuaDocClass("VarEnum", true, true, false)
        .Properties({{"value : string", "Currently selected enum value."},
                     {"values : string[] : readonly", "All possible enum options."}})
        .Register(L);
}

void VarList::LuaReg(lua_State* L) {
    auto ut = CreateVarUsertype<VarList>(L, "VarList");
    ut.Ctor([](LuaRef templ) { return std::make_shared<VarList>(VarList::FromLuaTemplate(templ)); });
    ut.Readonly("byVar", [](VarList& l) { return AnyVarCopy{&l.byVar}; });
    ut.Readonly("byVarTooltips", [](VarList& l) {
        static const VarTable::TooltipMap kNone;
        auto t = TableOf(l.byVar);
        // The map lives in the template's table, which the list keeps alive.
        return TextMap{t ? &t->tooltips : &kNone};
    });
    ut.Readonly("values", [](VarList& l) { return SharedArray{&l.values}; });
    ut.Method("Add", [](VarList& l, LuaRef value) { l.Add(value); });
    ut.Method("AddDefault", [](VarList& l) { l.AddDefault(); });
    ut.Method("Remove", [](VarList& l, uint64_t index) { l.Remove(index); });

    LuaDocClass("VarList", true, true, false)
        .Properties({{"byVar : AnyVar : readonly", "Template element defining the list's element type and default."},
                     {"byVarTooltips : table : readonly",
                      "Tooltips of the template element (byVar), read directly instead of through RPC "
                      "deserialization (which loses them)."},
                     {"values : AnyVar[] : readonly", "List elements."}})
        .Functions({{"Add", {"value : any"}, {}, "Appends a new element matching the element type."},
                    {"AddDefault", {}, {}, "Appends an independent copy of the declared template, including nested defaults."},
                    {"Remove", {"index : number"}, {}, "Removes the element at the given 1-based index."}})
        .Register(L);
}

void VarTable::LuaReg(lua_State* L) {
    auto ut = CreateVarUsertype<VarTable>(L, "VarTable");
    ut.Ctor([](LuaRef t) {
        if (t.Type() != LUA_TTABLE) throw std::runtime_error("VarTable: argument must be a table");
        return std::make_shared<VarTable>(VarTable::FromLuaTable(t));
    });
    ut.Readonly("values", [](VarTable& t) { return SharedMap{&t.values}; });
    ut.Readonly("editOrder", [](VarTable& t) { return TextArray{&t.editOrder}; });
    ut.Readonly("tooltips", [](VarTable& t) { return TextMap{&t.tooltips}; });
    ut.Method("Set", [](VarTable& t, std::string key, LuaRef value) { return t.Set(key, value); });
    ut.Method("Remove", [](VarTable& t, std::string key) { t.Remove(key); });
    ut.Method("Rename", [](VarTable& t, std::string key, std::string newKey) { return t.Rename(key, newKey); });

    LuaDocClass("VarTable", true, true, false)
        .Properties({{"values : table : readonly", "Named AnyVar entries from the _serialize table."},
                     {"editOrder : string[] : readonly", "Keys in the order they appear in the script."},
                     {"tooltips : table : readonly", "Optional tooltip strings keyed by var name, from _tooltip."}})
        .Functions({{"Set", {"key : string", "value : any"}, {"bool"}, "Adds or replaces a named value on this table."},
                    {"Remove", {"key : string"}, {}, "Removes a named value and its edit-order entry."},
                    {"Rename", {"key : string", "newKey : string"}, {"bool"},
                     "Renames a key, preserving order; rejects empty or duplicate keys."}})
        .Register(L);
}

} // namespace yq::scene
