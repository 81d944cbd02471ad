// The Lua class "Config": the settings store's methods, their argument rules and the
// documentation record, and the global that points every state at the one store.

#include "Scene/ConfigMap.h"

#include "Core/Script/LuaBareClass.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/LuaVectorArgs.h"

#include <string>
#include <vector>

namespace yq::scene {

namespace {

using Vec2 = TVector2<float>;
using Vec3 = TVector3<float>;
using Vec4 = TVector4<float>;
using lua::LuaRef;

const std::vector<LuaDocFunction>& DocRows() {
    static const std::vector<LuaDocFunction> rows{
        {"SetInt", {"key : string", "value : int"}, {}, "Sets an integer value in the config map."},
        {"SetFloat", {"key : string", "value : number"}, {}, "Sets a float value in the config map."},
        {"SetBool", {"key : string", "value : bool"}, {}, "Sets a boolean value in the config map."},
        {"SetString", {"key : string", "value : string"}, {}, "Sets a string value in the config map."},
        {"SetVec2", {"key : string", "value : Vec2"}, {}, "Sets a Vec2 value in the config map."},
        {"SetVec3", {"key : string", "value : Vec3"}, {}, "Sets a Vec3 value in the config map."},
        {"SetVec4", {"key : string", "value : Vec4"}, {}, "Sets a Vec4 value in the config map."},
        {"Get",
         {"key : string", "default : any?"},
         {"any"},
         "Gets a value. With a default, type is inferred from it; without, returns nil if missing."},
        {"Set",
         {"key : string", "value : any"},
         {},
         "Sets a value, type inferred from the value (bool, int, number, string, Vec2/3/4)."},
        {"TempGet",
         {"key : string", "default : any?"},
         {"any"},
         "Like Get, but reads from the non-persisted temporary config map. With a default, type is inferred from "
         "it; without, returns nil if missing."},
        {"TempSet",
         {"key : string", "value : any"},
         {},
         "Like Set, but writes to the non-persisted temporary config map (cleared on restart, never saved)."},
        {"TempDel", {"key : string"}, {}, "Deletes a key from the non-persisted temporary config map."},
        {"TempExists", {"key : string"}, {"bool"}, "Checks if a key exists in the non-persisted temporary config map."},
        {"Del", {"key : string"}, {}, "Deletes a key from the config map."},
        {"Exists", {"key : string"}, {"bool"}, "Checks if a key exists in the config map."},
        {"Save", {}, {}, "Saves changes to the config map."},
        {"GetInt", {"key : string", "defaultValue : number?"}, {"int"}, "Gets an integer value with default from the config map."},
        {"GetFloat",
         {"key : string", "defaultValue : number?"},
         {"number"},
         "Gets a number value with default from the config map."},
        {"GetBool",
         {"key : string", "defaultValue : boolean?"},
         {"bool"},
         "Gets a boolean value with default from the config map."},
        {"GetString",
         {"key : string", "defaultValue : string?"},
         {"string"},
         "Gets a string value with default from the config map."},
        {"GetVec2", {"key : string", "defaultValue : Vec2?"}, {"Vec2"}, "Gets a Vec2 value with default from the config map."},
        {"GetVec3", {"key : string", "defaultValue : Vec3?"}, {"Vec3"}, "Gets a Vec3 value with default from the config map."},
        {"GetVec4", {"key : string", "defaultValue : Vec4?"}, {"Vec4"}, "Gets a Vec4 value with default from the config map."},
        {"GetAllValuesStringified",
         {},
         {"table"},
         "Returns all values in the config map as a table with stringified values."},
    };
    return rows;
}

// Refuses, in a client's state, a write or delete of a key that steers the next start.
struct KeyGuard {
    bool client = false;
    void operator()(const std::string& key) const {
        if (client && ConfigKeyIsProtected(key))
            throw lua::LuaErrorText{"Config: '" + key + "' cannot be changed by a client's scripts", true};
    }
};

} // namespace

void ConfigMap::LuaReg(lua_State* L, bool clientState) {
    const KeyGuard guard{clientState};
    auto ut = CreateYQUsertype<ConfigMap>(L, "Config", 614);
    ut.Method("SetInt",
              [guard](ConfigMap& c, const std::string& k, std::int64_t v) {
                  guard(k);
                  c.SetInt(k, v);
              })
        .Method("SetFloat",
                [guard](ConfigMap& c, const std::string& k, double v) {
                    guard(k);
                    c.SetFloat(k, v);
                })
        .Method("SetBool",
                [guard](ConfigMap& c, const std::string& k, bool v) {
                    guard(k);
                    c.SetBool(k, v);
                })
        .Method("SetString",
                [guard](ConfigMap& c, const std::string& k, const std::string& v) {
                    guard(k);
                    c.SetString(k, v);
                })
        .Method("SetVec2",
                [guard](ConfigMap& c, const std::string& k, const Vec2& v) {
                    guard(k);
                    c.SetVec2(k, v);
                })
        .Method("SetVec3",
                [guard](ConfigMap& c, const std::string& k, const Vec3& v) {
                    guard(k);
                    c.SetVec3(k, v);
                })
        .Method("SetVec4",
                [guard](ConfigMap& c, const std::string& k, const Vec4& v) {
                    guard(k);
                    c.SetVec4(k, v);
                })
        .Method(
            "Get", [](const ConfigMap& c, const std::string& k, lua_State* S) { return c.Get(k, S); },
            [](const ConfigMap& c, const std::string& k, const LuaRef& d, lua_State* S) { return c.Get(k, d, S); })
        .Method("Set",
                [guard](ConfigMap& c, const std::string& k, const LuaRef& v) {
                    guard(k);
                    c.Set(k, v);
                })
        .Method(
            "TempGet", [](const ConfigMap& c, const std::string& k, lua_State* S) { return c.TempGet(k, S); },
            [](const ConfigMap& c, const std::string& k, const LuaRef& d, lua_State* S) { return c.TempGet(k, d, S); })
        .Method("TempSet", [](ConfigMap& c, const std::string& k, const LuaRef& v) { c.TempSet(k, v); })
        .Method("TempDel", [](ConfigMap& c, const std::string& k) { c.TempDel(k); })
        .Method("TempExists", [](const ConfigMap& c, const std::string& k) { return c.TempExists(k); })
        .Method("Del",
                [guard](ConfigMap& c, const std::string& k) {
                    guard(k);
                    c.Del(k);
                })
        .Method("Exists", [](const ConfigMap& c, const std::string& k) { return c.Exists(k); })
        .Method("Save", [](ConfigMap& c) { c.Save(); })
        .Method(
            "GetInt", [](const ConfigMap& c, const std::string& k) { return c.GetInt(k); },
            [](const ConfigMap& c, const std::string& k, std::int64_t d) { return c.GetInt(k, d); })
        .Method(
            "GetFloat", [](const ConfigMap& c, const std::string& k) { return c.GetFloat(k); },
            [](const ConfigMap& c, const std::string& k, double d) { return c.GetFloat(k, d); })
        .Method(
            "GetBool", [](const ConfigMap& c, const std::string& k) { return c.GetBool(k); },
            [](const ConfigMap& c, const std::string& k, bool d) { return c.GetBool(k, d); })
        .Method(
            "GetString", [](const ConfigMap& c, const std::string& k) { return c.GetString(k); },
            [](const ConfigMap& c, const std::string& k, const std::string& d) { return c.GetString(k, d); })
        .Method(
            "GetVec2", [](const ConfigMap& c, const std::string& k) { return c.GetVec2(k); },
            [](const ConfigMap& c, const std::string& k, const Vec2& d) { return c.GetVec2(k, d); })
        .Method(
            "GetVec3", [](const ConfigMap& c, const std::string& k) { return c.GetVec3(k); },
            [](const ConfigMap& c, const std::string& k, const Vec3& d) { return c.GetVec3(k, d); })
        .Method(
            "GetVec4", [](const ConfigMap& c, const std::string& k) { return c.GetVec4(k); },
            [](const ConfigMap& c, const std::string& k, const Vec4& d) { return c.GetVec4(k, d); })
        .Method("GetAllValuesStringified",
                [](const ConfigMap& c, lua_State* S) { return c.GetAllValuesStringified(S); });

    LuaDocClass doc("Config", true, true, false);
    doc.Functions(DocRows());
    doc.Register(L);
}

void ConfigMap::SetGlobal(lua_State* L) {
    lua::Push(L, &GetConfig());
    lua_setglobal(L, "Config");
}

} // namespace yq::scene
