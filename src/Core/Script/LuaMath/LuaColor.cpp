// The Lua class Color: derived from Vec4 (keys Color does not define reach Vec4's
// members, and a Color passes every Vec4 check), with its own constructors, channels,
// HSL/HSV members, text form, equality and the named colours.
//
// Colour parameters (the text form, ToHslT, __eq) go through the colour hook and take
// a Color, a Vec4 or a Vec3; receivers of the other members must be a Color.

#include "Core/Script/LuaMath/Support.h"
#include "Core/Script/LuaMathReg.h"

#include "Core/CoreTypes.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "Core/Script/Script.h"

#include <tuple>
#include <utility>

namespace yq {

namespace {

using V3 = TVector3<float>;
using V4 = TVector4<float>;

// The arithmetic Vec4 would lend Color: a colour has none of its own.
constexpr const char* kNoArithmetic[] = {"__add", "__sub", "__mul", "__div", "__mod", "__pow", "__unm", "__idiv"};

const std::pair<const char*, const Colorf*> kNamed[] = {
    {"Transparent", &Colorf::Transparent}, {"White", &Colorf::White},   {"Black", &Colorf::Black},
    {"Red", &Colorf::Red},                 {"RedLight", &Colorf::RedLight}, {"Green", &Colorf::Green},
    {"GreenLight", &Colorf::GreenLight},   {"Blue", &Colorf::Blue},     {"Yellow", &Colorf::Yellow},
    {"Magenta", &Colorf::Magenta},         {"Cyan", &Colorf::Cyan},     {"Orange", &Colorf::Orange},
    {"OrangeLight", &Colorf::OrangeLight}, {"Purple", &Colorf::Purple}, {"Brown", &Colorf::Brown},
    {"Pink", &Colorf::Pink},               {"Grey", &Colorf::Grey},     {"GreyDark", &Colorf::GreyDark},
};

const char* const kNamedDocs[] = {
    "Static. Fully transparent color (0,0,0,0).", "Static. White (1,1,1,1).",      "Static. Black (0,0,0,1).",
    "Static. Red (1,0,0,1).",                     "Static. Light red.",            "Static. Green (0,1,0,1).",
    "Static. Light green.",                       "Static. Blue (0,0,1,1).",       "Static. Yellow (1,1,0,1).",
    "Static. Magenta (1,0,1,1).",                 "Static. Cyan (0,1,1,1).",       "Static. Orange (1,0.5,0,1).",
    "Static. Light orange.",                      "Static. Purple (0.5,0,1,1).",   "Static. Brown (0.5,0.25,0,1).",
    "Static. Pink (1,0.5,0.5,1).",                "Static. Grey (0.5,0.5,0.5,1).", "Static. Dark grey.",
};

} // namespace

void Colorf::LuaReg(lua_State* L) {
    auto ut = CreateYQUsertype<Colorf>(L, "Color");
    ut.Ctor([] { return Colorf(); }, [](const V4& v) { return Colorf(v); }, [](const V3& v) { return Colorf(v); },
            [](const Colori& c) { return c.ToColorf(); }, [](float v) { return Colorf(v, v, v, v); },
            [](float rgb, float a) { return Colorf(rgb, rgb, rgb, a); },
            [](float r, float g, float b) { return Colorf(r, g, b, 1.0f); },
            [](float r, float g, float b, float a) { return Colorf(r, g, b, a); })
        .Base<V4>();
    for (const char* name : kNoArithmetic) {
        lua_pushnil(L);
        ut.Core().SetMetaFromTop(name);
    }
    ut.Property("r", &Colorf::x, &Colorf::x)
        .Property("g", &Colorf::y, &Colorf::y)
        .Property("b", &Colorf::z, &Colorf::z)
        .Property("a", &Colorf::w, &Colorf::w)
        // Non-const receivers take the plain Color check (no colour conversion).
        .Method("Copy", [](lua_State* S) { return Colorf(luamath::SelfAt<Colorf>(S)); })
        .Readonly("visible", &Colorf::IsVisible)
        .Readonly("solid", &Colorf::GetSolid)
        .Property("hue", &Colorf::GetHue, &Colorf::SetHue)
        .Property("saturationHsl", &Colorf::GetSaturationHsl, &Colorf::SetSaturationHsl)
        .Property("saturation", &Colorf::GetSaturation, &Colorf::SetSaturation)
        .Property("lightness", &Colorf::GetLightness, &Colorf::SetLightness)
        .Property("value", &Colorf::GetValue, &Colorf::SetValue)
        .Method("FromHsv", [](Colorf& c, float h, float s, float v) { c.FromHsv(h, s, v); })
        .Method("ToHsv",
                [](Colorf& c) {
                    const V3 v = c.ToHsv();
                    return std::make_tuple(v.x, v.y, v.z);
                })
        .Method("FromHsl", [](Colorf& c, float h, float s, float l) { c.FromHsl(h, s, l); })
        .Method("ToHsl",
                [](Colorf& c) {
                    const V3 v = c.ToHsl();
                    return std::make_tuple(v.x, v.y, v.z);
                })
        .Method("ToHslT",
                [](lua_State* S, Colorf c) {
                    const V3 v = c.ToHsl();
                    lua::EnsureStack(S, 2);
                    lua_createtable(S, 0, 3);
                    lua_pushnumber(S, v.x);
                    lua_setfield(S, -2, "h");
                    lua_pushnumber(S, v.y);
                    lua_setfield(S, -2, "s");
                    lua_pushnumber(S, v.z);
                    lua_setfield(S, -2, "l");
                    return lua::StackReturn{1};
                })
        .Meta("__tostring", [](Colorf c) { return ToString(c); })
        .Meta("__eq", [](Colorf a, Colorf b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; });
    // One value per name and state: changing a channel of Color.White changes what
    // later reads of Color.White give in this state.
    for (const auto& [name, colour] : kNamed)
        ut.Value(name, *colour);

    LuaDocClass doc("Color", true, true, false);
    const std::vector<std::string> r{"Color"};
    doc.Constructors({
        {"Color", {"v : float?"}, r, "", false},
        {"Color", {"r : float", "g : float", "b : float", "a : float?"}, r, "", false},
        {"Color", {"rgb : float", "a : float"}, r, "", false},
        {"Color", {"v : Vec4"}, r, "", false},
        {"Color", {"v : Vec3"}, r, "", false},
        {"Color", {"color : Color"}, r, "", false},
    });
    std::vector<LuaDocClass::PropertyDef> props = {
        {"r : float", "Red component (0.0 - 1.0)"},
        {"g : float", "Green component (0.0 - 1.0)"},
        {"b : float", "Blue component (0.0 - 1.0)"},
        {"a : float", "Alpha component (0.0 - 1.0)"},
        {"visible : bool : readonly", "Returns true if alpha is greater than 0.0"},
        {"solid : Color : readonly", "Returns a solid color with alpha set to 1.0"},
        {"hue : float", "Hue (0.0 - 1.0), shared by HSL and HSV"},
        {"saturation : float", "HSV saturation (0.0 - 1.0)"},
        {"lightness : float", "HSL lightness (0.0 - 1.0)"},
        {"saturationHsl : float", "HSL saturation (0.0 - 1.0)"},
        {"value : float", "HSV value / brightness (0.0 - 1.0)"},
    };
    for (std::size_t i = 0; i < std::size(kNamed); ++i)
        props.push_back({std::string(kNamed[i].first) + " : Color : readonly", kNamedDocs[i]});
    doc.Properties(props);
    doc.Functions({
        {"FromHsl", {"h : float", "s : float", "l : float"}, {}, "Sets the color from HSL components", false},
        {"ToHsl", {}, {"h : float", "s : float", "l : float"}, "Returns the color's HSL components", false},
        {"ToHslT", {}, {"table"}, "Returns the color's HSL components as a table {h, s, l}", false},
        {"FromHsv", {"h : float", "s : float", "v : float"}, {}, "Sets the color from HSV components", false},
        {"ToHsv", {}, {"h : float", "s : float", "v : float"}, "Returns the color's HSV components", false},
        {"Copy", {}, {"Color"}, "Returns a copy of the color.", false},
    });
    doc.Operators({
        {"__tostring", {}, {"string"}, "Returns a string representation of the color.", false},
        {"__eq", {"a: Color", "b: Color"}, {"bool"}, "True if colors have the same values.", false},
    });
    doc.Register(L);
}

} // namespace yq
