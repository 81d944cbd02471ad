// The core registration step of a Lua state and the command line's Lua usertype.

#include "Core/Script/CoreLuaReg.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/ServerRefs.h"
#include "Core/CommandLine.h"
#include "Core/CoreTypes.h"
#include "Core/Image/Image.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/LuaVectorArgs.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "Core/Script/Script.h"
#include "Core/UI/Input.h"

#include <cstdint>
#include <string>

namespace yq {

namespace {

using Vec2f = TVector2<float>;
using Vec3f = TVector3<float>;
using Vec4f = TVector4<float>;

constexpr std::uint16_t kExportedCoreEnums[] = {200, 201, 202, 208, 203, 204, 205, 206, 209, 210};

} // namespace

void LuaReg_CommandLine(lua_State* L) {
    using Self = const CommandLine&;
    LuaClass<CommandLine> cls(L, "CommandLine", LuaSides::Both);
    cls.Fn("HasOption", {{"option : string"}, {"bool"}, ""},
           [](Self c, const std::string& o) { return c.HasOption(o); });
    cls.Fn("GetOptionFloat", {{"option : string", "defaultValue : float"}, {"float"}, ""},
           [](Self c, const std::string& o, float d) { return c.GetOptionFloat(o, d); });
    cls.Fn("GetOptionInt", {{"option : string", "defaultValue : int"}, {"int"}, ""},
           [](Self c, const std::string& o, std::int64_t d) { return c.GetOptionInt64(o, d); });
    cls.Fn("GetOption", {{"option : string", "defaultValue : string"}, {"string"}, ""},
           [](Self c, const std::string& o, const std::string& d) { return c.GetOptionString(o, d); });
    cls.Fn("GetOptionVec2", {{"option : string", "defaultValue : Vec2"}, {"Vec2"}, ""},
           [](Self c, const std::string& o, const Vec2f& d) { return c.GetOptionVec2(o, d); });
    // The default goes through the Vec3-like hook: a Vec3, a Vec4 or a Color.
    cls.Fn("GetOptionVec3", {{"option : string", "defaultValue : Vec3"}, {"Vec3"}, ""},
           [](Self c, const std::string& o, const Vec3f& d) { return c.GetOptionVec3(o, d); });
    cls.Fn("GetOptionVec4", {{"option : string", "defaultValue : Vec4"}, {"Vec4"}, ""},
           [](Self c, const std::string& o, const Vec4f& d) { return c.GetOptionVec4(o, d); });
    cls.Fn("GetAll", {{}, {"any[]"}, ""}, [](lua_State* S, Self c) {
        lua_createtable(S, 0, static_cast<int>(c.GetOptions().size()));
        for (const auto& [name, value] : c.GetOptions()) {
            lua_pushlstring(S, value.data(), value.size());
            lua_setfield(S, -2, name.c_str());
        }
        return lua::StackReturn{1};
    });
    cls.Register();
}

void LuaReg_TimeDoc(lua_State* L) {
    LuaDocClass doc("Time", true, true, false);
    doc.Properties({
        {"time : number : readonly", "Total time since scene start (increased by deltaTime each frame)."},
        {"deltaTime : number : readonly", "Delta time - clamped and scaled by time scale."},
        {"dt : number : readonly", "Alias for deltaTime."},
        {"realDeltaTime : number : readonly", "Real delta time since last update (not scaled nor clamped)."},
        {"rdt : number : readonly", "Alias for realDeltaTime."},
        {"appTime : number : readonly", "Total real time since app start (not scaled nor clamped)."},
        {"appFrame : number : readonly", "App-lifetime frame number (only increases)."},
        {"timeScale : number", "Time scale factor."},
        {"unscaledDeltaTime : number : readonly", "Unscaled delta time - clamped but not scaled."},
        {"udt : number : readonly", "Alias for unscaledDeltaTime."},
        {"frame : number : readonly", "Frame number since scene start."},
        {"fixedDeltaTime : number : readonly", "Fixed step delta time."},
        {"fdt : number : readonly", "Alias for fixedDeltaTime."},
        {"fixedFPS : number : readonly", "Fixed frequency (1 / mFixedDeltaTime)."},
        {"fixedTime : number : readonly", "Total fixed time since scene start."},
        {"fixedFrame : number : readonly", "Fixed frame number since scene start."},
        {"fps: number : readonly", "Frames per second."},
    });
    doc.Register(L);
}

void LuaReg_CoreEnums(lua_State* L) {
    for (std::uint16_t id : kExportedCoreEnums)
        LuaRegEnumType(L, id);
}

void LuaReg_MathValues(lua_State* L) {
    LuaReg_Vec2(L);
    LuaReg_Vec3(L);
    LuaReg_Vec4(L);
    LuaReg_Mat3f(L);
    LuaReg_Mat4f(L);
    LuaReg_Quatf(L);
    LuaReg_Random(L);
    LuaReg_Rect(L);
    LuaReg_Range(L);
    Colorf::LuaReg(L); // derives from Vec4
}

void LuaReg_Core(lua_State* L, bool withInput) {
    // The value usertypes first: later classes' documentation names them.
    LuaReg_MathValues(L);
    LuaReg_CommandLine(L);
    // A state without input still documents Input and Gamepad (the Input record
    // names Gamepad), so both sides' documentation passes check.
    Input::LuaReg(L, withInput);
    Image::LuaReg(L);
    Asset::LuaReg(L);
    AssetLink::LuaReg(L);
    ServerObject::LuaReg(L);
    ServerComponent::LuaReg(L);
    LuaReg_TimeDoc(L);
    LuaReg_CoreEnums(L);
}

} // namespace yq
