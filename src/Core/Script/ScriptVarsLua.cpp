// Script variable types from and to Lua values: the declaration forms, the edits that
// take Lua values, the plain-table views and the Lua slots of the type records.
//
// Reads that may run metamethods (indexing, the length operator) run in protected
// mode, and their errors come back as C++ exceptions: a Lua error must never unwind
// through C++ frames.

#include "Core/Script/CoreTypesLua.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaLimits.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/ScriptVars.h"
#include "Core/Script/ScriptVarsDetail.h"
#include "Core/YQType.h"

#include <lua.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace yq::scene {

using lua::LuaRef;

namespace {

// ---- protected reads --------------------------------------------------------------------

struct IndexOp {
    const LuaRef* object;
    std::string_view key;
    lua_Integer index;
    bool byIndex;
    LuaRef result;
};

int DoIndex(lua_State* L) {
    auto* op = static_cast<IndexOp*>(lua_touserdata(L, 1));
    op->object->Push(L);
    if (op->byIndex) {
        lua_geti(L, -1, op->index);
        // An element costs its read and its text's copy: a list whose length and
        // elements library metamethods make up runs no Lua instruction for them.
        std::size_t n = 0;
        if (lua_type(L, -1) == LUA_TSTRING) lua_tolstring(L, -1, &n);
        lua::ChargeWork(L, 1 + n / lua::kBytesPerInstruction);
    } else {
        lua_pushlstring(L, op->key.data(), op->key.size());
        lua_gettable(L, -2);
    }
    op->result = LuaRef::Pop(L);
    return 0;
}

struct LenOp {
    const LuaRef* object;
    lua_Integer length = 0;
    bool integral = false;
};

int DoLen(lua_State* L) {
    auto* op = static_cast<LenOp*>(lua_touserdata(L, 1));
    op->object->Push(L);
    lua_len(L, -1);
    int isInt = 0;
    op->length = lua_tointegerx(L, -1, &isInt);
    op->integral = isInt != 0;
    return 0;
}

lua_State* StateOf(const LuaRef& v) {
    lua_State* L = v.State();
    if (!L) throw std::runtime_error("attempt to index a nil value");
    return L;
}

LuaRef Index(const LuaRef& object, lua_Integer i) {
    IndexOp op{&object, {}, i, true, {}};
    std::string error;
    if (!lua::ProtectedRun(StateOf(object), &DoIndex, &op, &error)) throw std::runtime_error(error);
    return std::move(op.result);
}

LuaRef Field(const LuaRef& object, std::string_view key) {
    IndexOp op{&object, key, 0, false, {}};
    std::string error;
    if (!lua::ProtectedRun(StateOf(object), &DoIndex, &op, &error)) throw std::runtime_error(error);
    return std::move(op.result);
}

// Elements one declaration list (options, "_serialize", "_editOrder") may have. Its
// length is whatever the length operator answers, and a metamethod that is a library
// function (rawget) makes up any length without running a Lua instruction; each element
// is charged to the entry's budget as well.
constexpr lua_Integer kMaxDeclaredListLength = lua_Integer(1) << 20;

// The length operator (metamethods apply); a length that is not an integer is refused,
// and so is one past kMaxDeclaredListLength (`what` names the list in the error).
lua_Integer Length(const LuaRef& object, const char* what) {
    LenOp op{&object};
    std::string error;
    if (!lua::ProtectedRun(StateOf(object), &DoLen, &op, &error)) throw std::runtime_error(error);
    if (!op.integral) throw std::runtime_error("object length is not an integer");
    if (op.length > kMaxDeclaredListLength)
        throw std::runtime_error(std::string(what) + " is longer than " + std::to_string(kMaxDeclaredListLength) +
                                 " elements");
    return op.length;
}

bool IsTableLike(const LuaRef& v) { return v.Type() == LUA_TTABLE || v.Type() == LUA_TUSERDATA; }

std::string TextOf(const LuaRef& v) {
    lua_State* L = v.State();
    v.Push(L);
    size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    std::string out(s, n);
    lua_pop(L, 1);
    return out;
}

// Restores the stack height of a raw traversal when a conversion inside it throws.
class StackKeeper {
public:
    explicit StackKeeper(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
    ~StackKeeper() { lua_settop(L_, top_); }
    StackKeeper(const StackKeeper&) = delete;
    StackKeeper& operator=(const StackKeeper&) = delete;

private:
    lua_State* L_;
    int top_;
};

void Room(lua_State* L, int n) {
    if (!lua_checkstack(L, n)) throw std::runtime_error("stack overflow (script variables)");
}

// Calls f(key, value) for every pair of a Lua table with a text key and a value that
// is not nil, in Lua's traversal order. The pair's values are on the stack meanwhile.
template <class F>
void ForEachTextKey(const LuaRef& table, F&& f) {
    lua_State* L = table.State();
    if (!L || table.Type() != LUA_TTABLE) return;
    Room(L, 4);
    StackKeeper keep(L);
    table.Push(L);
    const int t = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, t) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING && !lua_isnil(L, -1)) {
            size_t n = 0;
            const char* k = lua_tolstring(L, -2, &n); // a string key: no conversion happens
            f(std::string(k, n), LuaRef(L, -1));
        }
        lua_pop(L, 1);
    }
}

SharedValue ConvertDeclared(const LuaRef& v) {
    YQAny tmp;
    if (!tmp.FromLuaValue(v)) return nullptr;
    return std::make_shared<YQAny>(std::move(tmp));
}

void SetField(lua_State* L, int tableIdx, const std::string& key, const LuaRef& value) {
    if (value.State() == nullptr || value.IsNil()) return; // nil: the entry stays absent
    const int t = lua_absindex(L, tableIdx);
    // The key with its length: a name may hold a zero byte.
    lua_pushlstring(L, key.data(), key.size());
    value.Push(L);
    lua_settable(L, t);
}

} // namespace

// ---- declarations ---------------------------------------------------------------------

VarEnum VarEnum::FromLuaOptions(const LuaRef& options, const std::string& selected) {
    if (options.Type() != LUA_TTABLE) throw std::runtime_error("VarEnum: first argument must be a table of strings");
    VarEnum e;
    for (lua_Integer i = 1; i <= Length(options, "VarEnum: options list"); ++i) {
        LuaRef item = Index(options, i);
        if (item.Type() == LUA_TSTRING) e.values.push_back(TextOf(item));
    }
    e.value = selected;
    if (!e.HasOption(selected)) e.value = e.values.empty() ? std::string() : e.values.front();
    return e;
}

VarList VarList::FromLuaTemplate(const LuaRef& templ) {
    VarList list;
    YQAny v;
    if (v.FromLuaValue(templ)) list.byVar = std::move(v);
    return list;
}

VarTable VarTable::FromLuaTable(const LuaRef& t) {
    detail::NestingGuard guard;
    if (!guard) throw std::runtime_error("VarTable: declaration nested deeper than 256 levels");
    VarTable table;
    // A declaration that holds itself (under one key or many) is empty where it recurs.
    detail::VisitGuard visit(detail::Walk::FromLua, detail::LuaIdentity(t));
    if (!visit) return table;
    LuaRef s = Field(t, "_serialize");
    if (IsTableLike(s)) {
        for (lua_Integer i = 1; i <= Length(s, "VarTable: _serialize list"); ++i) {
            LuaRef name = Index(s, i);
            if (name.Type() != LUA_TSTRING) continue;
            std::string key = TextOf(name);
            LuaRef v = Field(t, key);
            if (v.IsNil()) continue;
            if (SharedValue value = ConvertDeclared(v)) {
                table.values.insert_or_assign(key, std::move(value));
                table.editOrder.push_back(std::move(key));
            }
        }
    } else {
        ForEachTextKey(t, [&table](std::string key, LuaRef v) {
            if (key == "_editOrder") {
                if (v.Type() != LUA_TTABLE) return;
                table.editOrder.clear();
                for (lua_Integer i = 1; i <= Length(v, "VarTable: _editOrder list"); ++i) {
                    LuaRef item = Index(v, i);
                    if (item.Type() == LUA_TSTRING) table.editOrder.push_back(TextOf(item));
                }
                return;
            }
            if (SharedValue value = ConvertDeclared(v)) table.values.insert_or_assign(std::move(key), std::move(value));
        });
        table.ListMissingKeys();
    }
    LuaRef tips = Field(t, "_tooltip");
    ForEachTextKey(tips, [&table](std::string key, LuaRef v) {
        if (v.Type() == LUA_TSTRING) table.tooltips.insert_or_assign(std::move(key), TextOf(v));
    });
    return table;
}

// ---- edits --------------------------------------------------------------------------------

void VarList::Add(const LuaRef& value) {
    YQAny converted;
    if (!YQAny::FromSolObject(converted, value)) return;
    if (converted.GetTypeId() != byVar.GetTypeId()) throw std::runtime_error("VarList.Add: type mismatch with element type");
    // A value holding this list would make it hold itself (never freed): ignored.
    if (detail::Holds(converted, this)) return;
    values.push_back(std::make_shared<YQAny>(converted));
}

bool VarTable::Set(std::string_view key, const LuaRef& value) {
    if (key.empty()) return false;
    SharedValue converted = ConvertDeclared(value);
    if (!converted) return false;
    return SetValue(key, std::move(converted));
}

// ---- plain views ----------------------------------------------------------------------------

LuaRef VarList::ValuesToLua(lua_State* L) const {
    detail::VisitGuard guard(detail::Walk::ToLua, this);
    Room(L, 3);
    lua_createtable(L, static_cast<int>(std::min<size_t>(values.size(), 1u << 24)), 0);
    LuaRef table = LuaRef::Pop(L);
    if (!guard) return table;
    lua_Integer i = 0;
    for (const SharedValue& v : values) {
        ++i;
        if (!v) continue;
        LuaRef plain = v->ToLuaValue(L);
        if (plain.State() == nullptr || plain.IsNil()) continue;
        table.Push(L);
        plain.Push(L);
        lua_seti(L, -2, i);
        lua_pop(L, 1);
    }
    return table;
}

LuaRef VarTable::ValuesToLua(lua_State* L) const {
    detail::VisitGuard guard(detail::Walk::ToLua, this);
    Room(L, 3);
    lua_newtable(L);
    LuaRef table = LuaRef::Pop(L);
    if (!guard) return table;
    for (const auto& [key, v] : values) {
        if (!v) continue;
        LuaRef plain = v->ToLuaValue(L);
        table.Push(L);
        SetField(L, lua_gettop(L), key, plain);
        lua_pop(L, 1);
    }
    return table;
}

// ---- Lua slots of the type records -----------------------------------------------------------

namespace detail {

const void* LuaIdentity(const LuaRef& value) {
    lua_State* L = value.State();
    const int t = value.Type();
    if (L == nullptr || (t != LUA_TTABLE && t != LUA_TUSERDATA) || !lua_checkstack(L, 1)) return nullptr;
    value.Push(L);
    const void* p = lua_topointer(L, -1);
    lua_pop(L, 1);
    return p;
}

namespace {

template <class T>
void Install(YQTypeInfo& t) {
    t.pushToLua = &luaops::PushShared<T>;
    t.fromLua = &luaops::SharedFromLua<T>;
}

} // namespace

void InstallLuaSlots(YQTypeInfo& t) {
    switch (t.id) {
    case YQNativeType<VarTable>::id: Install<VarTable>(t); break;
    case YQNativeType<VarList>::id: Install<VarList>(t); break;
    case YQNativeType<VarEnum>::id: Install<VarEnum>(t); break;
    default: break;
    }
}

} // namespace detail

} // namespace yq::scene
