// YQAny's script-variable form (FromLuaValue: plain Lua tables become VarTable and
// VarList containers) and plain Lua form (ToLuaValue: containers become plain tables).

#include "Core/YQAny.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/ScriptVars.h"

#include <memory>

namespace yq {

namespace {

enum class TableShape { Object, Named, List, Plain };

struct FirstOp {
    const lua::LuaRef* table;
    lua::LuaRef first;
};

int ReadFirstBody(lua_State* L) {
    auto* op = static_cast<FirstOp*>(lua_touserdata(L, 1));
    op->table->Push(L);
    lua_geti(L, -1, 1);
    op->first = lua::LuaRef::Pop(L);
    return 0;
}

// The first element of a table, read like a script would (a table with an __index
// answers through it) inside a protected call: nil when that raises.
lua::LuaRef FirstElement(lua_State* L, const lua::LuaRef& table) {
    FirstOp op{&table, {}};
    if (!lua::ProtectedRun(L, &ReadFirstBody, &op))
        return {};
    return std::move(op.first);
}

// Which script-variable form a Lua table takes: an engine object (an integer "yqtype"
// in its metatable, the only place an engine type is read from), a table with a text
// key, one with a first element, or a plain table.
TableShape ShapeOf(lua_State* L, const lua::LuaRef& table) {
    if (!lua_checkstack(L, 3))
        return TableShape::Plain;
    table.Push(L);
    const int t = lua_gettop(L);
    TableShape shape = TableShape::Plain;
    bool engineObject = false;
    if (lua_getmetatable(L, t)) {
        lua_pushliteral(L, "yqtype");
        lua_rawget(L, -2);
        engineObject = lua_isinteger(L, -1) != 0;
        lua_pop(L, 2);
    }
    if (engineObject) {
        shape = TableShape::Object;
    } else {
        lua_pushnil(L);
        while (lua_next(L, t) != 0) {
            const bool textKey = lua_type(L, -2) == LUA_TSTRING;
            lua_pop(L, 1);
            if (textKey) {
                lua_pop(L, 1); // the key: the walk ends here
                shape = TableShape::Named;
                break;
            }
        }
        if (shape == TableShape::Plain && !FirstElement(L, table).IsNil())
            shape = TableShape::List;
    }
    lua_settop(L, t - 1);
    return shape;
}

// Nested tables become nested containers; a table that holds itself (directly or
// further down) would recurse for ever, so the conversion stops at this depth.
constexpr int kMaxTableDepth = 256;
thread_local int tableDepth = 0;

struct DepthGuard {
    DepthGuard() { ++tableDepth; }
    ~DepthGuard() { --tableDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool TooDeep() const { return tableDepth > kMaxTableDepth; }
};

} // namespace

bool YQAny::FromLuaValue(const lua::LuaRef& object) {
    lua_State* L = object.State();
    if (L == nullptr || object.Type() != LUA_TTABLE)
        return FromLuaObj(*this, object);
    const DepthGuard depth;
    if (depth.TooDeep())
        return yqlogerr("YQAny::FromLuaValue: tables nested deeper than 256 levels");
    switch (ShapeOf(L, object)) {
    case TableShape::Named:
        *this = scene::MakeTableValue(std::make_shared<scene::VarTable>(scene::VarTable::FromLuaTable(object)));
        return true;
    case TableShape::List:
        *this = scene::MakeListValue(
            std::make_shared<scene::VarList>(scene::VarList::FromLuaTemplate(FirstElement(L, object))));
        return true;
    case TableShape::Object:
    case TableShape::Plain:
        break;
    }
    return FromLuaObj(*this, object);
}

lua::LuaRef YQAny::ToLuaValue(lua_State* L) const {
    if (type_ == nullptr || type_->id == 0 || !HasValue())
        return {};
    switch (type_->id) {
    case YQNativeType<AssetLink>::id: {
        if (type_->storage != YQTypeStorageValue)
            break;
        AssetLink link = As<AssetLink>();
        std::shared_ptr<Asset> asset = link.Refresh().asset;
        if (!asset || !lua_checkstack(L, 1))
            return {};
        lua::Traits<std::shared_ptr<Asset>>::Push(L, asset);
        return lua::LuaRef::Pop(L);
    }
    case YQNativeType<scene::VarTable>::id:
        if (auto t = scene::TableOf(*this))
            return t->ValuesToLua(L);
        return {};
    case YQNativeType<scene::VarList>::id:
        if (auto l = scene::ListOf(*this))
            return l->ValuesToLua(L);
        return {};
    case YQNativeType<scene::VarEnum>::id:
        if (auto e = scene::EnumOf(*this); e && lua_checkstack(L, 1)) {
            lua_pushlstring(L, e->value.data(), e->value.size());
            return lua::LuaRef::Pop(L);
        }
        return {};
    default:
        break;
    }
    return PushToLua(L);
}

} // namespace yq
