// The Lua class Color: derived from Vec4 (keys Color does not define reach Vec4's
// members, and a Color passes every Vec4 check), with its own constructors, channels,
// HSL/HSV members, text form, equality and the named colours.
//
// Colour parameters (the text form, ToHslT, __eq) go through the colour hook and take
// a Color, a Vec4 or a Vec3; receivers of the other members must be a Color.

#include "Core/Script/LuaMath/Support.h"
#include "Core/Script/LuaMathReg.h"

#include "Core/CoreTypes.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "Core/Script/Script.h"

#include <string>
#include <tuple>
#include <vector>

namespace yq {

namespace {

using V3 = TVector3<float>;
using V4 = TVector4<float>;

// The arithmetic Vec4 would lend Color: a colour has none of its own.
constexpr const char* kNoArithmetic[] = {"__add", "__sub", "__mul", "__div", "__mod", "__pow", "__unm", "__idiv"};

// A row keeps the colour's address, which is a constant, so the table does not depend on the
// Colorf statics having been constructed before it. The values are read only when LuaReg
// dereferences the pointers.
struct NamedColour {
    const char* definition;
    const Colorf* colour;
    const char* description;
};
// A new named colour needs only a row here, since the loop in LuaReg passes each row to cls.Value.
// The channel numbers in the descriptions are plain text and must be kept in step with the
// constants by hand.
const NamedColour kNamed[] = {
    {"Transparent : Color : readonly", &Colorf::Transparent, "Static. Fully transparent color (0,0,0,0)."},
    {"White : Color : readonly", &Colorf::White, "Static. White (1,1,1,1)."},
    {"Black : Color : readonly", &Colorf::Black, "Static. Black (0,0,0,1)."},
    {"Red : Color : readonly", &Colorf::Red, "Static. Red (1,0,0,1)."},
    {"RedLight : Color : readonly", &Colorf::RedLight, "Static. Light red."},
    {"Green : Color : readonly", &Colorf::Green, "Static. Green (0,1,0,1)."},
    {"GreenLight : Color : readonly", &Colorf::GreenLight, "Static. Light green."},
    {"Blue : Color : readonly", &Colorf::Blue, "Static. Blue (0,0,1,1)."},
    {"Yellow : Color : readonly", &Colorf::Yellow, "Static. Yellow (1,1,0,1)."},
    {"Magenta : Color : readonly", &Colorf::Magenta, "Static. Magenta (1,0,1,1)."},
    {"Cyan : Color : readonly", &Colorf::Cyan, "Static. Cyan (0,1,1,1)."},
    {"Orange : Color : readonly", &Colorf::Orange, "Static. Orange (1,0.5,0,1)."},
    {"OrangeLight : Color : readonly", &Colorf::OrangeLight, "Static. Light orange."},
    {"Purple : Color : readonly", &Colorf::Purple, "Static. Purple (0.5,0,1,1)."},
    {"Brown : Color : readonly", &Colorf::Brown, "Static. Brown (0.5,0.25,0,1)."},
    {"Pink : Color : readonly", &Colorf::Pink, "Static. Pink (1,0.5,0.5,1)."},
    {"Grey : Color : readonly", &Colorf::Grey, "Static. Grey (0.5,0.5,0.5,1)."},
    {"GreyDark : Color : readonly", &Colorf::GreyDark, "Static. Dark grey."},
};

} // namespace

// Collects the whole class in cls and hands it over with Register at the end, so a new member has
// to be added before that call.
void Colorf::LuaReg(lua_State* L) {
    LuaClass<Colorf> cls(L, "Color", LuaSides::Both);
    const std::vector<std::string> r{"Color"};
    // Forms and lambdas are not paired by position: six forms stand beside eight lambdas. A single
    // number fills all four channels, alpha included, so Color(0.5) is (0.5, 0.5, 0.5, 0.5). Two
    // numbers set alpha apart, so Color(0.5, 1) is an opaque grey, and three numbers get alpha 1.
    cls.Ctor(
        {{{"v : float?"}, r, ""},
         {{"r : float", "g : float", "b : float", "a : float?"}, r, ""},
         {{"rgb : float", "a : float"}, r, ""},
         {{"v : Vec4"}, r, ""},
         {{"v : Vec3"}, r, ""},
         {{"color : Color"}, r, ""}},
        [] { return Colorf(); }, [](const V4& v) { return Colorf(v); }, [](const V3& v) { return Colorf(v); },
        [](const Colori& c) { return c.ToColorf(); }, [](float v) { return Colorf(v, v, v, v); },
        [](float rgb, float a) { return Colorf(rgb, rgb, rgb, a); },
        [](float r, float g, float b) { return Colorf(r, g, b, 1.0f); },
        [](float r, float g, float b, float a) { return Colorf(r, g, b, a); });
    cls.Base<V4>();
    // Type() can give null, and then there is no metatable to edit. Otherwise a nil is pushed for
    // each name and stored under it, so that arithmetic on a Color does not fall through to the
    // Vec4 operators named in kNoArithmetic.
    if (lua::Usertype<Colorf>* ut = cls.Type()) {
        for (const char* name : kNoArithmetic) {
            lua_pushnil(L);
            ut->Core().SetMetaFromTop(name);
        }
    }
    // The channels are the x, y, z and w fields under other names, not separate storage: writing
    // c.r also changes c.x.
    cls.Prop("r : float", "Red component (0.0 - 1.0)", &Colorf::x, &Colorf::x);
    cls.Prop("g : float", "Green component (0.0 - 1.0)", &Colorf::y, &Colorf::y);
    cls.Prop("b : float", "Blue component (0.0 - 1.0)", &Colorf::z, &Colorf::z);
    cls.Prop("a : float", "Alpha component (0.0 - 1.0)", &Colorf::w, &Colorf::w);
    cls.Readonly("visible : bool : readonly", "Returns true if alpha is greater than 0.0", &Colorf::IsVisible);
    cls.Readonly("solid : Color : readonly", "Returns a solid color with alpha set to 1.0", &Colorf::GetSolid);
    // From here to value the properties go through getter and setter pairs instead of fields. HSL
    // and HSV each have a saturation of their own, so the plain name means the HSV one and
    // saturationHsl the other.
    cls.Prop("hue : float", "Hue (0.0 - 1.0), shared by HSL and HSV", &Colorf::GetHue, &Colorf::SetHue);
    cls.Prop("saturation : float", "HSV saturation (0.0 - 1.0)", &Colorf::GetSaturation, &Colorf::SetSaturation);
    cls.Prop("lightness : float", "HSL lightness (0.0 - 1.0)", &Colorf::GetLightness, &Colorf::SetLightness);
    cls.Prop("saturationHsl : float", "HSL saturation (0.0 - 1.0)", &Colorf::GetSaturationHsl,
             &Colorf::SetSaturationHsl);
    cls.Prop("value : float", "HSV value / brightness (0.0 - 1.0)", &Colorf::GetValue, &Colorf::SetValue);
    // One value per name and state: changing a channel of Color.White changes what
    // later reads of Color.White give in this state.
    for (const NamedColour& c : kNamed)
        cls.Value(c.definition, c.description, *c.colour);

    // Takes the receiver by reference and changes it in place. Nothing is returned, so the call
    // cannot be chained.
    cls.Fn("FromHsl", {{"h : float", "s : float", "l : float"}, {}, "Sets the color from HSL components"},
           [](Colorf& c, float h, float s, float l) { c.FromHsl(h, s, l); });
    // The tuple becomes three separate Lua results, as in local h, s, l = c:ToHsl(). ToHslT gives
    // the same numbers in one table.
    cls.Fn("ToHsl", {{}, {"h : float", "s : float", "l : float"}, "Returns the color's HSL components"}, [](Colorf& c) {
        const V3 v = c.ToHsl();
        return std::make_tuple(v.x, v.y, v.z);
    });
    cls.Fn("ToHslT", {{}, {"table"}, "Returns the color's HSL components as a table {h, s, l}"},
           [](lua_State* S, Colorf c) {
               const V3 v = c.ToHsl();
               // Two slots are enough: the table, and the one number waiting to be stored in it.
               lua::EnsureStack(S, 2);
               lua_createtable(S, 0, 3);
               lua_pushnumber(S, v.x);
               // lua_setfield pops the number, which leaves the table on top again, so -2 is the
               // right index for each of the three fields.
               lua_setfield(S, -2, "h");
               lua_pushnumber(S, v.y);
               lua_setfield(S, -2, "s");
               lua_pushnumber(S, v.z);
               lua_setfield(S, -2, "l");
               // Only the table is left above the arguments, and it is the single result.
               return lua::StackReturn{1};
           });
    cls.Fn("FromHsv", {{"h : float", "s : float", "v : float"}, {}, "Sets the color from HSV components"},
           [](Colorf& c, float h, float s, float v) { c.FromHsv(h, s, v); });
    cls.Fn("ToHsv", {{}, {"h : float", "s : float", "v : float"}, "Returns the color's HSV components"}, [](Colorf& c) {
        const V3 v = c.ToHsv();
        return std::make_tuple(v.x, v.y, v.z);
    });
    // Non-const receivers take the plain Color check (no colour conversion).
    cls.Fn("Copy", {{}, {"Color"}, "Returns a copy of the color."},
           [](lua_State* S) { return Colorf(luamath::SelfAt<Colorf>(S)); });
    cls.Op("__tostring", {{{}, {"string"}, "Returns a string representation of the color."}},
           [](Colorf c) { return ToString(c); });
    // The comparison is exact, without tolerance: channels of 0.5 and 0.50001 differ, and a NaN
    // channel makes two separate colours unequal. Lua calls __eq only for two distinct userdata or
    // two distinct tables, so comparing a Color with a number gives false without coming here.
    cls.Op("__eq", {{{"a: Color", "b: Color"}, {"bool"}, "True if colors have the same values."}},
           [](Colorf a, Colorf b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; });
    cls.Register();
}

} // namespace yq
