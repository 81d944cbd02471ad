/*
 * Converts between Lua sequences and native vectors. Reading goes through Read, which probes the
 * value, runs ReadSequenceBody in protected mode and then turns the outcome left in a SequenceRead
 * into a log line and C++ exceptions. The element type enters that path only as an append callback
 * and a type id, so one loop serves every element type. Writing goes through PushTable, which
 * builds a new table on top of the stack.
 */
#include "Core/Script/LuaTable.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaVectorArgs.h"
#include "Core/Script/Script.h"
#include "Core/Thread/Logging.h"
#include "Core/YQType.h"

#include <fmt/format.h>

#include <stdexcept>

namespace yq::Lua {

bool TableElement<TVector3<float>>::Check(lua_State* L, int index) {
    return LuaCheckVec3Vec4OrColor(L, index, nullptr);
}
TVector3<float> TableElement<TVector3<float>>::Get(lua_State* L, int index) {
    return LuaGetCheckedVec3Like(L, index);
}

bool TableElement<TVector4<float>>::Check(lua_State* L, int index) {
    return lua::UsertypeTraits<TVector4<float>>::TryGet(L, index) != nullptr;
}
TVector4<float> TableElement<TVector4<float>>::Get(lua_State* L, int index) {
    // The pointer is not tested here: AppendElement calls Get only after Check has accepted the
    // same index.
    return *lua::UsertypeTraits<TVector4<float>>::TryGet(L, index);
}

namespace detail {

namespace {

// Read fills the first three fields and ReadSequenceBody the rest. A refused element is recorded
// as data, so that logging and throwing wait until the protected call has returned.
struct SequenceRead {
    const lua::LuaRef* table;
    AppendElementFn append;
    void* out;
    lua_Integer badKey = 0; // the key of a refused element, 0 when none
    int badType = LUA_TNIL;
    std::uint16_t badTypeId = 0;
    bool tooMany = false;
};

// Runs protected: the reads may call __index metamethods, which may raise.
int ReadSequenceBody(lua_State* L) {
    auto* r = static_cast<SequenceRead*>(lua_touserdata(L, 1));
    luaL_checkstack(L, 3, "not enough Lua stack space to push this reference value");
    r->table->Push(L);
    const int t = lua_gettop(L);
    for (lua_Integer k = 1;; ++k) {
        // Without this bound, an __index that answers every key would keep the loop running and
        // the output growing.
        if (k > kMaxTableElements) {
            r->tooMany = true;
            return 0;
        }
        const int type = lua_geti(L, t, k);
        // The first gap ends the sequence: {a, b, nil, d} yields two elements.
        if (type == LUA_TNIL)
            return 0;
        if (!r->append(L, -1, r->out)) {
            r->badKey = k;
            r->badType = type;
            // The type id has to be taken now, while the refused value is still on the stack.
            r->badTypeId = GetTypeFromStack(L, -1);
            return 0;
        }
        // Dropping each element keeps stack use constant, however long the sequence is.
        lua_pop(L, 1);
    }
}

} // namespace

namespace {

// elementType 0: the list of TableToVectorAny, whose log line names no element type.
void Read(const lua::LuaRef& table, std::uint16_t elementType, AppendElementFn append, void* out) {
    lua_State* L = table.State();
    if (!L)
        return;
    // This growth happens outside the protected call, so the form that returns a failure is used,
    // not the one that raises.
    if (!lua_checkstack(L, 3))
        throw lua::LuaErrorText{"not enough Lua stack space to push this reference value"};
    const int top = lua_gettop(L);
    table.Push(L);
    // A value that can be indexed neither as a table nor through a metatable holds no
    // sequence.
    const bool indexable = lua_type(L, -1) == LUA_TTABLE || luaL_getmetafield(L, -1, "__index") != LUA_TNIL;
    // luaL_getmetafield pushes nothing for a missing field and one value for a present one;
    // resetting the top covers both.
    lua_settop(L, top);
    if (!indexable)
        return;
    SequenceRead read{&table, append, out};
    std::string error;
    if (!lua::ProtectedRun(L, &ReadSequenceBody, &read, &error))
        throw lua::LuaErrorText{error.empty() ? "not enough Lua stack space to push this reference value" : error};
    if (read.tooMany)
        throw std::runtime_error(fmt::format("table holds more than {} elements", kMaxTableElements));
    if (read.badKey != 0) {
        if (auto* logger = Logging::GetLogger()) {
            if (elementType != 0)
                logger->log(spdlog::source_loc{"Core/Script/Script", 188, "yq::Lua::TableToVector"},
                            spdlog::level::err,
                            "Unexpected type in table: {}. Table elements supposed to be only of type: {}",
                            YQTypeGetName(read.badTypeId), YQTypeGetName(elementType));
            else
                logger->log(spdlog::source_loc{"Core/Script/Script", 206, "yq::Lua::TableToVectorAny"},
                            spdlog::level::err, "Unexpected type in table: {}", YQTypeGetName(read.badTypeId));
        }
        // Thrown whether or not a logger exists. Reading {"a", 5} as strings stops at key 2 with
        // lua_type 3 (a number), and "a" stays in the output.
        throw std::runtime_error(
            fmt::format("value of invalid type in table at key : {} (lua_type : {})", read.badKey, read.badType));
    }
}

} // namespace

void ReadSequence(const lua::LuaRef& table, std::uint16_t elementType, AppendElementFn append, void* out) {
    Read(table, elementType, append, out);
}

void ReadSequenceAny(const lua::LuaRef& table, AppendElementFn append, void* out) { Read(table, 0, append, out); }

} // namespace detail

std::vector<std::string> TableToVector(const lua::LuaRef& table) {
    std::vector<std::string> out;
    TableToVector(table, out);
    return out;
}

namespace {
template <class V>
void PushTable(lua_State* L, const std::vector<V>& values) {
    lua::EnsureStack(L, 3);
    // The size is only a preallocation hint, but lua_createtable takes an int, hence the clamp.
    lua_createtable(L, static_cast<int>(std::min<std::size_t>(values.size(), INT32_MAX)), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        lua::UsertypeTraits<V>::Push(L, values[i]);
        // Pops the value and stores it one key higher than its native index: values[0] becomes
        // t[1].
        lua_seti(L, -2, static_cast<lua_Integer>(i + 1));
    }
}
} // namespace

void PushVectorTable(lua_State* L, const std::vector<TVector4<float>>& values) { PushTable(L, values); }
void PushVectorTable(lua_State* L, const std::vector<TVector3<float>>& values) { PushTable(L, values); }

lua::LuaRef VectorToTable(const std::vector<TVector4<float>>& values, lua_State* L) {
    PushTable(L, values);
    return lua::LuaRef::Pop(L);
}

} // namespace yq::Lua
