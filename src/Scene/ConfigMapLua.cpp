// The Lua class "Config": the settings store's methods, their argument rules and the
// documentation record, and the global that points every state at the one store.

#include "Scene/ConfigMap.h"

#include "Core/Script/LuaClass.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/LuaVectorArgs.h"
#include "Core/Thread/AppTime.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace yq::scene {

namespace {

using Vec2 = TVector2<float>;
using Vec3 = TVector3<float>;
using Vec4 = TVector4<float>;
using lua::LuaRef;

// Refuses, in a client's state, a write or delete of a key that steers the next start.
struct KeyGuard {
    bool client = false;
    void operator()(const std::string& key) const {
        if (client && ConfigKeyIsProtected(key))
            throw lua::LuaErrorText{"Config: '" + key + "' cannot be changed by a client's scripts", true};
    }
};

// What scripts may put into either map. Scripts come from servers, and the persistent
// map is the user's settings file: without bounds a server could grow both the process
// and that file without end. Values the engine itself writes are not counted against
// these limits, only refused room beside them.
constexpr std::size_t kMaxScriptKeyBytes = 1024;
constexpr std::size_t kMaxScriptKeys = 4096;
constexpr std::size_t kMaxScriptTextBytes = 65536;
// Texts above this size are weighed against all the keys and texts the map holds.
constexpr std::size_t kLargeTextBytes = 4096;
constexpr std::size_t kMaxMapTextBytes = 16 * 1024 * 1024;

// Checks a script's write of `key` with a text of `textBytes` (0 for other values)
// into `map`; throws the script's error before the map changes.
void CheckScriptWrite(const ConfigMapBasic& map, const std::string& key, std::size_t textBytes) {
    if (key.size() > kMaxScriptKeyBytes)
        throw lua::LuaErrorText{"Config: a key is at most 1024 bytes", true};
    if (textBytes > kMaxScriptTextBytes)
        throw lua::LuaErrorText{"Config: a text value is at most 65536 bytes", true};
    if (map.Size() >= kMaxScriptKeys && !map.HasKey(key))
        throw lua::LuaErrorText{"Config: the map holds 4096 keys; a script cannot add more", true};
    if (textBytes > kLargeTextBytes && map.TextBytes() + textBytes + key.size() > kMaxMapTextBytes)
        throw lua::LuaErrorText{"Config: the map's keys and texts would pass 16777216 bytes", true};
}

// The text length of a Lua string value, 0 for any other value (read raw: a string has
// no metamethod that runs here).
std::size_t TextBytesOf(const LuaRef& value) {
    lua_State* L = value.State();
    if (L == nullptr || value.Type() != LUA_TSTRING)
        return 0;
    lua::EnsureStack(L, 1);
    value.Push(L);
    const std::size_t n = lua_rawlen(L, -1);
    lua_pop(L, 1);
    return n;
}

} // namespace

void ConfigMap::LuaReg(lua_State* L, bool clientState) {
    const KeyGuard guard{clientState};
    LuaClass<ConfigMap> cls(L, "Config", LuaSides::Both);
    cls.Fn("SetInt", {{"key : string", "value : int"}, {}, "Sets an integer value in the config map."},
           [guard](ConfigMap& c, const std::string& k, std::int64_t v) {
               guard(k);
               CheckScriptWrite(c.Persistent(), k, 0);
               c.SetInt(k, v);
           });
    cls.Fn("SetFloat", {{"key : string", "value : number"}, {}, "Sets a float value in the config map."},
           [guard](ConfigMap& c, const std::string& k, double v) {
               guard(k);
               CheckScriptWrite(c.Persistent(), k, 0);
               c.SetFloat(k, v);
           });
    cls.Fn("SetBool", {{"key : string", "value : bool"}, {}, "Sets a boolean value in the config map."},
           [guard](ConfigMap& c, const std::string& k, bool v) {
               guard(k);
               CheckScriptWrite(c.Persistent(), k, 0);
               c.SetBool(k, v);
           });
    cls.Fn("SetString", {{"key : string", "value : string"}, {}, "Sets a string value in the config map."},
           [guard](ConfigMap& c, const std::string& k, const std::string& v) {
               guard(k);
               CheckScriptWrite(c.Persistent(), k, v.size());
               c.SetString(k, v);
           });
    cls.Fn("SetVec2", {{"key : string", "value : Vec2"}, {}, "Sets a Vec2 value in the config map."},
           [guard](ConfigMap& c, const std::string& k, const Vec2& v) {
               guard(k);
               CheckScriptWrite(c.Persistent(), k, 0);
               c.SetVec2(k, v);
           });
    cls.Fn("SetVec3", {{"key : string", "value : Vec3"}, {}, "Sets a Vec3 value in the config map."},
           [guard](ConfigMap& c, const std::string& k, const Vec3& v) {
               guard(k);
               CheckScriptWrite(c.Persistent(), k, 0);
               c.SetVec3(k, v);
           });
    cls.Fn("SetVec4", {{"key : string", "value : Vec4"}, {}, "Sets a Vec4 value in the config map."},
           [guard](ConfigMap& c, const std::string& k, const Vec4& v) {
               guard(k);
               CheckScriptWrite(c.Persistent(), k, 0);
               c.SetVec4(k, v);
           });
    cls.Fn(
        "Get",
        {{"key : string", "default : any?"},
         {"any"},
         "Gets a value. With a default, type is inferred from it; without, returns nil if missing."},
        [](const ConfigMap& c, const std::string& k, lua_State* S) { return c.Get(k, S); },
        [](const ConfigMap& c, const std::string& k, const LuaRef& d, lua_State* S) { return c.Get(k, d, S); });
    cls.Fn("Set",
           {{"key : string", "value : any"},
            {},
            "Sets a value, type inferred from the value (bool, int, number, string, Vec2/3/4)."},
           [guard](ConfigMap& c, const std::string& k, const LuaRef& v) {
               guard(k);
               CheckScriptWrite(c.Persistent(), k, TextBytesOf(v));
               c.Set(k, v);
           });
    cls.Fn(
        "TempGet",
        {{"key : string", "default : any?"},
         {"any"},
         "Like Get, but reads from the non-persisted temporary config map. With a default, type is inferred from "
         "it; without, returns nil if missing."},
        [](const ConfigMap& c, const std::string& k, lua_State* S) { return c.TempGet(k, S); },
        [](const ConfigMap& c, const std::string& k, const LuaRef& d, lua_State* S) { return c.TempGet(k, d, S); });
    cls.Fn("TempSet",
           {{"key : string", "value : any"},
            {},
            "Like Set, but writes to the non-persisted temporary config map (cleared on restart, never saved)."},
           [](ConfigMap& c, const std::string& k, const LuaRef& v) {
               CheckScriptWrite(c.Temporary(), k, TextBytesOf(v));
               c.TempSet(k, v);
           });
    cls.Fn("TempDel", {{"key : string"}, {}, "Deletes a key from the non-persisted temporary config map."},
           [](ConfigMap& c, const std::string& k) { c.TempDel(k); });
    cls.Fn("TempExists",
           {{"key : string"}, {"bool"}, "Checks if a key exists in the non-persisted temporary config map."},
           [](const ConfigMap& c, const std::string& k) { return c.TempExists(k); });
    cls.Fn("Del", {{"key : string"}, {}, "Deletes a key from the config map."},
           [guard](ConfigMap& c, const std::string& k) {
               guard(k);
               c.Del(k);
           });
    cls.Fn("Exists", {{"key : string"}, {"bool"}, "Checks if a key exists in the config map."},
           [](const ConfigMap& c, const std::string& k) { return c.Exists(k); });
    cls.Fn("Save", {{}, {}, "Saves changes to the config map."},
           [](ConfigMap& c) { c.SaveFromScript(GetAppTime()); });
    cls.Fn(
        "GetInt",
        {{"key : string", "defaultValue : number?"},
         {"int"},
         "Gets an integer value with default from the config map."},
        [](const ConfigMap& c, const std::string& k) { return c.GetInt(k); },
        [](const ConfigMap& c, const std::string& k, std::int64_t d) { return c.GetInt(k, d); });
    cls.Fn(
        "GetFloat",
        {{"key : string", "defaultValue : number?"},
         {"number"},
         "Gets a number value with default from the config map."},
        [](const ConfigMap& c, const std::string& k) { return c.GetFloat(k); },
        [](const ConfigMap& c, const std::string& k, double d) { return c.GetFloat(k, d); });
    cls.Fn(
        "GetBool",
        {{"key : string", "defaultValue : boolean?"},
         {"bool"},
         "Gets a boolean value with default from the config map."},
        [](const ConfigMap& c, const std::string& k) { return c.GetBool(k); },
        [](const ConfigMap& c, const std::string& k, bool d) { return c.GetBool(k, d); });
    cls.Fn(
        "GetString",
        {{"key : string", "defaultValue : string?"},
         {"string"},
         "Gets a string value with default from the config map."},
        [](const ConfigMap& c, const std::string& k) { return c.GetString(k); },
        [](const ConfigMap& c, const std::string& k, const std::string& d) { return c.GetString(k, d); });
    cls.Fn(
        "GetVec2",
        {{"key : string", "defaultValue : Vec2?"}, {"Vec2"}, "Gets a Vec2 value with default from the config map."},
        [](const ConfigMap& c, const std::string& k) { return c.GetVec2(k); },
        [](const ConfigMap& c, const std::string& k, const Vec2& d) { return c.GetVec2(k, d); });
    cls.Fn(
        "GetVec3",
        {{"key : string", "defaultValue : Vec3?"}, {"Vec3"}, "Gets a Vec3 value with default from the config map."},
        [](const ConfigMap& c, const std::string& k) { return c.GetVec3(k); },
        [](const ConfigMap& c, const std::string& k, const Vec3& d) { return c.GetVec3(k, d); });
    cls.Fn(
        "GetVec4",
        {{"key : string", "defaultValue : Vec4?"}, {"Vec4"}, "Gets a Vec4 value with default from the config map."},
        [](const ConfigMap& c, const std::string& k) { return c.GetVec4(k); },
        [](const ConfigMap& c, const std::string& k, const Vec4& d) { return c.GetVec4(k, d); });
    cls.Fn("GetAllValuesStringified",
           {{}, {"table"}, "Returns all values in the config map as a table with stringified values."},
           [](const ConfigMap& c, lua_State* S) { return c.GetAllValuesStringified(S); });
    cls.Register();
}

void ConfigMap::SetGlobal(lua_State* L) {
    lua::Push(L, &GetConfig());
    lua_setglobal(L, "Config");
}

} // namespace yq::scene
