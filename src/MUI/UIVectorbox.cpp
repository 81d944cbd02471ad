/*
 * Edits a vector of two to four numbers through one Inputbox per component, each a child widget of
 * the box. The value array is what scripts and records see; it is pushed into the inputs when a
 * value is set or the look is applied, and pulled back from them when a change or commit is
 * reported. Settings such as the range, wrap and decimals are held on the box too, so an input
 * made later can be given them. Reading a record fills the box's fields, and ApplyLook then brings
 * the inputs into line with them.
 */
#include "MUI/UIVectorbox.h"

#include "Core/Script/LuaClass.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "Core/Script/Script.h"
#include "Core/XFile.h"
#include "MUI/UIInputbox.h"
#include "MUI/UIRecordFields.h"
#include "MUI/UIValueLua.h"

#include <lua.hpp>

#include <algorithm>
#include <string>

namespace yq::ui {

using namespace fields;

namespace {
constexpr const char* kLabels[4] = {"X", "Y", "Z", "W"};
}

Vectorbox::Vectorbox(UI* ui, Widget* parent) : Widget(ui, parent) {
    ownLayoutDefaults_ = true;
    privateChildren_ = true;
    frame.SetSizeValue({400, 30});
    RebuildInputs();
    frame.SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
}

// The box holds its inputs weakly, so each use goes through this lookup and must expect null, both
// for a slot above the current count and for an input that was removed. Callers pass 0 to 3.
std::shared_ptr<Inputbox> Vectorbox::GetInput(int i) const {
    std::shared_ptr<Inputbox> in = inputs_[static_cast<std::size_t>(i)].lock();
    // Only a live part of this box counts (a record's read may have replaced them).
    if (!in || in->IsDestroyed() || in->GetParent() != this)
        return nullptr;
    return in;
}

void Vectorbox::SetUpInput(Inputbox& in, int i) {
    in.frame.SetSize({50, 100}, UISizeType::Percent, UISizeType::Percent);
    in.SetTextAlign({0.5f, 0.5f});
    in.frame.SetMarginAndMode({0, 0}, UIPropertyMode::Override);
    in.ChangeInputType(integer ? Inputbox::kInt : Inputbox::kFloat);
    in.SetPrefixLabel(kLabels[i]);
    in.SetFontSize(fontSize);
    in.SetFontName(fontName);
    in.SetDecimals(decimals);
    // Equal ends stand for "no range set", and the input then keeps the limits it was created
    // with.
    if (range.a != range.b) {
        in.range = range;
        in.rangei = {SaturatingInteger(range.a), SaturatingInteger(range.b)};
    }
    if (wrap > 0.0)
        in.SetWrap(wrap);
}

void Vectorbox::RebuildInputs() {
    // A record can bring in any byte, as Load and Serialize store the count unchecked: 0 becomes 2
    // and 200 becomes 4. The loops below rely on this bound to stay inside the four slots and
    // labels.
    scalars = static_cast<std::uint8_t>(std::clamp<int>(scalars, 2, 4));
    for (int i = 0; i < scalars; ++i) {
        if (GetInput(i))
            continue;
        // A spacer left from a part deleted from outside stays in its place.
        if (i > 0 && FindChildByName("sp" + std::to_string(i)) == nullptr) {
            // The spacer is added before its input, so a fresh box of three adds i0, sp1, i1, sp2,
            // i2.
            std::shared_ptr<Widget> spacer = AddByType(303);
            if (spacer) {
                spacer->name = "sp" + std::to_string(i);
                spacer->frame.SetSize({0, 100}, UISizeType::Units, UISizeType::Percent);
                spacer->frame.SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
                spacer->frame.SetMarginAndMode({6, 0}, UIPropertyMode::Override);
            }
        }
        std::shared_ptr<Inputbox> in = AddChild<Inputbox>();
        in->name = "i" + std::to_string(i);
        SetUpInput(*in, i);
        inputs_[static_cast<std::size_t>(i)] = in;
    }
    // Inputs that were already live skipped SetUpInput above, so a changed integer flag reaches
    // them here.
    for (int i = 0; i < scalars; ++i)
        if (std::shared_ptr<Inputbox> in = GetInput(i))
            in->ChangeInputType(integer ? Inputbox::kInt : Inputbox::kFloat);
    // Going from four components to two removes sp2, i2, sp3 and i3. Clearing the slots as well
    // makes GetInput return null for them, which is how the loops over all four slots elsewhere
    // pass them by.
    for (int j = scalars; j < 4; ++j) {
        if (Widget* sp = FindChildByName("sp" + std::to_string(j)))
            RemoveChild(sp);
        if (Widget* in = FindChildByName("i" + std::to_string(j)))
            RemoveChild(in);
        inputs_[static_cast<std::size_t>(j)].reset();
    }
    // SetUpInput sets no padding and always a percentage height, so new inputs still need the
    // settings that depend on the box's height mode.
    ApplyInputsPadding();
}

// The inputs take their height mode from the box, so a change must be handed on to them.
void Vectorbox::SetSizeTypeY(UISizeType t) {
    frame.SetSizeTypeY(t);
    ApplyInputsPadding();
}

// Fits the inputs to the box's height mode. When the box is sized by content, the inputs are too,
// and the vertical padding takes part in their height. Otherwise they fill the box and vertical
// padding is forced to 0: an inputsPadding of {12, 12} arrives as {12, 0} in Override mode, and as
// {0, 0} in the default mode.
void Vectorbox::ApplyInputsPadding() {
    const bool byContent = frame.SizeTypeY == UISizeType::ByContent;
    for (int i = 0; i < 4; ++i) {
        std::shared_ptr<Inputbox> in = GetInput(i);
        if (!in)
            continue;
        const bool over = inputsPaddingMode == UIPropertyMode::Override;
        if (byContent) {
            if (over)
                in->frame.SetPaddingAndMode(inputsPadding, UIPropertyMode::Override);
            else
                in->frame.SetPaddingMode(UIPropertyMode::Default);
            in->frame.SetSizeTypeY(UISizeType::ByContent);
        } else {
            in->frame.SetPaddingAndMode({over ? inputsPadding.x : 0.0f, 0.0f}, UIPropertyMode::Override);
            // The number must be 100 before the type turns to Percent, or a height left over from
            // another mode, say 30, would be read as 30 percent. The width is kept as it is.
            if (in->frame.Size.y != 100.0f)
                in->frame.SetSizeValue({in->frame.Size.x, 100.0f});
            in->frame.SetSizeTypeY(UISizeType::Percent);
        }
    }
}

void Vectorbox::PushValueToInputs() {
    for (int i = 0; i < 4; ++i)
        if (std::shared_ptr<Inputbox> in = GetInput(i))
            in->SetFloatValueFromScript(value[static_cast<std::size_t>(i)]);
}

// Components without a live input keep their old number, so a box of two leaves value[2] and
// value[3] alone. The inputs deliver doubles but the box stores floats, so whole numbers above
// 2^24 may be rounded: 16777217 is stored as 16777216.
void Vectorbox::PullValueFromInputs() {
    for (int i = 0; i < 4; ++i)
        if (std::shared_ptr<Inputbox> in = GetInput(i))
            value[static_cast<std::size_t>(i)] = static_cast<float>(in->GetValueAsDouble());
}

// A count outside 2 to 4 is ignored, not clamped: setting 5 on a box of three leaves three.
void Vectorbox::SetScalars(int n) {
    if (n == scalars || n < 2 || n > 4)
        return;
    scalars = static_cast<std::uint8_t>(n);
    RebuildInputs();
}

void Vectorbox::SetInteger(bool on) {
    if (on == integer)
        return;
    integer = on;
    RebuildInputs();
}

void Vectorbox::SetDecimals(int d) {
    // Clamping comes before the narrowing cast; 300 becomes 17, where a bare cast to eight bits
    // would wrap it to 44.
    const auto n = static_cast<std::int8_t>(std::clamp(d, -1, 17));
    if (n == decimals)
        return;
    decimals = n;
    for (int i = 0; i < 4; ++i)
        if (std::shared_ptr<Inputbox> in = GetInput(i))
            in->SetDecimals(n);
}

void Vectorbox::SetRange(Rangef r) {
    range = r;
    for (int i = 0; i < 4; ++i)
        if (std::shared_ptr<Inputbox> in = GetInput(i)) {
            // Both forms of the range are written whatever the current input type, so SetInteger
            // can switch the type without touching the limits.
            in->range = r;
            in->rangei = {SaturatingInteger(r.a), SaturatingInteger(r.b)};
        }
}

// Zero is passed on too, as that is what turns wrapping off again on inputs that already have it.
void Vectorbox::SetWrap(double w) {
    wrap = w;
    for (int i = 0; i < 4; ++i)
        if (std::shared_ptr<Inputbox> in = GetInput(i))
            in->SetWrap(w);
}

void Vectorbox::SetInputsPadding(TVector2<float> p) {
    if (!(p == inputsPadding)) {
        inputsPadding = p;
        ApplyInputsPadding();
    }
    // Checked apart from the padding itself, so assigning the value it already has still switches
    // the mode to Override. If both change, this second call is the one that applies the new
    // padding under the new mode.
    if (inputsPaddingMode != UIPropertyMode::Override) {
        inputsPaddingMode = UIPropertyMode::Override;
        ApplyInputsPadding();
    }
}

void Vectorbox::SetInputsPaddingMode(UIPropertyMode m) {
    if (m == inputsPaddingMode)
        return;
    inputsPaddingMode = m;
    ApplyInputsPadding();
}

// ---- events and look ---------------------------------------------------------------------------

bool Vectorbox::ReportValueChange(bool handled) {
    // The pull comes before the base class's report, so the box's value is already current when
    // the report goes out.
    PullValueFromInputs();
    return Widget::ReportValueChange(handled);
}

void Vectorbox::FireValueCommit() {
    PullValueFromInputs();
    Widget::FireValueCommit();
}

void Vectorbox::ApplyShowNoValue(bool show) {
    // The box decides for its parts: the part that holds the focus reports its focus to
    // the box (the widget that shows the value), which calls this when the display is due.
    for (int i = 0; i < 4; ++i)
        if (std::shared_ptr<Inputbox> in = GetInput(i)) {
            // The part is marked dirty just when its flag changes, but the call below is made
            // either way, because the display can be due while the flag stays the same.
            if (in->showNoValue != show) {
                in->MarkDirty();
                in->showNoValue = show;
            }
            in->ApplyShowNoValue(show);
        }
}

void Vectorbox::SetFontSize(float size) {
    Widget::SetFontSize(size);
    for (int i = 0; i < 4; ++i)
        if (std::shared_ptr<Inputbox> in = GetInput(i))
            in->SetFontSize(size);
}

void Vectorbox::SetFontBold(bool on) {
    Widget::SetFontBold(on);
    for (int i = 0; i < 4; ++i)
        if (std::shared_ptr<Inputbox> in = GetInput(i))
            in->SetFontBold(on);
}

void Vectorbox::SetFontName(const std::string& name) {
    Widget::SetFontName(name);
    for (int i = 0; i < 4; ++i)
        if (std::shared_ptr<Inputbox> in = GetInput(i))
            in->SetFontName(name);
}

void Vectorbox::ApplyLook() {
    Widget::ApplyLook();
    // The order matters: a record may have changed the count or replaced the children, and values
    // can be pushed only into inputs that exist. Pushing first would leave newly made inputs
    // without their numbers.
    RebuildInputs();
    PushValueToInputs();
}

std::size_t Vectorbox::MemoryUsage() const {
    std::size_t bytes = sizeof(Vectorbox) - sizeof(Widget);
    for (int i = 0; i < 4; ++i)
        if (std::shared_ptr<Inputbox> in = GetInput(i))
            bytes += in->MemoryUsage();
    return bytes;
}

// ---- value -------------------------------------------------------------------------------------

lua::LuaRef Vectorbox::GetValueIntoLuaObj(lua_State* L) {
    lua::EnsureStack(L, 2);
    // Truncates toward zero and keeps the result in int range: 2.9 gives 2, -2.9 gives -2, 3e9
    // gives 2147483647 and NaN gives 0.
    const auto i = [this](int k) { return static_cast<int>(std::clamp<std::int64_t>(
                                       SaturatingInteger(value[static_cast<std::size_t>(k)]), INT32_MIN, INT32_MAX)); };
    const auto& v = value;
    // The type a script receives follows the count and the integer flag, so three components with
    // integer set give a TVector3<int>. The stored floats are not changed by this.
    if (scalars == 2) {
        if (integer)
            lua::Push(L, TVector2<int>{i(0), i(1)});
        else
            lua::Push(L, TVector2<float>{v[0], v[1]});
    } else if (scalars == 3) {
        if (integer)
            lua::Push(L, TVector3<int>{i(0), i(1), i(2)});
        else
            lua::Push(L, TVector3<float>{v[0], v[1], v[2]});
    } else if (scalars == 4) {
        if (integer)
            lua::Push(L, TVector4<int>{i(0), i(1), i(2), i(3)});
        else
            lua::Push(L, TVector4<float>{v[0], v[1], v[2], v[3]});
    } else {
        // Reached when a record has set a count outside 2 to 4 and RebuildInputs has not yet
        // corrected it.
        lua_pushnil(L);
    }
    return lua::LuaRef::Pop(L);
}

namespace {
// Gives null for anything that is not a userdata of type T, so callers can try one type after
// another in an if chain.
template <class T>
const T* UserdataAs(const LuaRefView& v) {
    return v.Type() == LUA_TUSERDATA ? lua::UsertypeTraits<T>::TryGet(v.L(), v.Index()) : nullptr;
}
} // namespace

void Vectorbox::SetValueFromLuaObj(lua::LuaRef ref) {
    const LuaRefView v(ref);
    const bool noValue = IsNoValueObject(v);
    // Called for real values as well, so that assigning one takes the box out of the "no value"
    // display. The marker itself leaves the stored numbers and the inputs alone.
    SetShowNoValue(noValue);
    if (noValue)
        return;
    auto& x = value;
    // The number of components written depends on the type given, not on the box's count. Types
    // with two numbers clear the third and keep the fourth: {1, 2, 3, 4} assigned a vector (5, 6)
    // becomes {5, 6, 0, 4}. Types with three also keep the fourth.
    if (const auto* p = UserdataAs<TVector2<int>>(v))
        x = {static_cast<float>(p->x), static_cast<float>(p->y), 0.0f, x[3]};
    else if (const auto* p2 = UserdataAs<TVector2<float>>(v))
        x = {p2->x, p2->y, 0.0f, x[3]};
    else if (const auto* p3 = UserdataAs<TVector3<int>>(v))
        x = {static_cast<float>(p3->x), static_cast<float>(p3->y), static_cast<float>(p3->z), x[3]};
    else if (const auto* p4 = UserdataAs<TVector3<float>>(v))
        x = {p4->x, p4->y, p4->z, x[3]};
    else if (const auto* p5 = UserdataAs<TVector4<int>>(v))
        x = {static_cast<float>(p5->x), static_cast<float>(p5->y), static_cast<float>(p5->z), static_cast<float>(p5->w)};
    else if (const auto* c = UserdataAs<Colorf>(v))
        x = {c->x, c->y, c->z, c->w};
    else if (const auto* p6 = UserdataAs<TVector4<float>>(v))
        x = {p6->x, p6->y, p6->z, p6->w};
    else if (const auto* ri = UserdataAs<Rangei>(v))
        x = {static_cast<float>(ri->a), static_cast<float>(ri->b), 0.0f, x[3]};
    else if (const auto* rf = UserdataAs<Rangef>(v))
        x = {rf->a, rf->b, 0.0f, x[3]};
    else
        throw lua::LuaErrorText{"Vector::SetValue: invalid value type: " +
                                std::string(YQTypeGetName(Lua::GetTypeFromSolObj(ref)))};
    PushValueToInputs();
}

// ---- records -----------------------------------------------------------------------------------

void Vectorbox::Save(XFile& out) const {
    // Load reads these fields in the same order, with the Widget part last, so a change in the
    // order here has to be made there too.
    out.SaveTypeVer(kTypeId, kVersion);
    out.Save(scalars);
    out.Save(static_cast<std::uint8_t>(integer));
    for (float f : value)
        out.Save(f);
    out.Save(inputsPadding.x);
    out.Save(inputsPadding.y);
    SaveEnum(out, inputsPaddingMode);
    out.Save(decimals);
    Widget::Save(out);
}

void Vectorbox::Load(XFile& in) {
    const std::uint16_t version = in.LoadTypeVer(kTypeId, kVersion);
    // The fields are written directly, past the setters, so the inputs don't follow until
    // ApplyLook runs.
    in.Load(scalars);
    integer = in.Load<std::uint8_t>() != 0;
    for (float& f : value)
        in.Load(f);
    // Version 1 holds the count, the integer flag and the four floats; 2 adds the padding, 3 its
    // mode and 4 the decimals. For an older record the later fields keep the values they have now.
    // A further field needs a higher version and its own check, ahead of the Widget part.
    if (version >= 2) {
        in.Load(inputsPadding.x);
        in.Load(inputsPadding.y);
    }
    if (version >= 3)
        LoadEnum(in, inputsPaddingMode);
    if (version >= 4)
        in.Load(decimals);
    Widget::Load(in);
}

void Vectorbox::Serialize(XNode& node) {
    Widget::Serialize(node);
    const bool reading = node.readMode != 0;
    if (reading) {
        XNode* s = node.FindChild("Scalars");
        // A missing node reads as 0, matching the writer, which leaves a count of 0 out.
        // RebuildInputs later raises it to 2.
        scalars = s != nullptr ? static_cast<std::uint8_t>(static_cast<std::uint64_t>(s->AsInt()) & 0xFF) : 0;
    } else if (scalars != 0) {
        node.AddChild("Scalars")->SetInt(scalars);
    }
    SerBool(node, "Integer", integer, false);
    TVector4<float> v4{value[0], value[1], value[2], value[3]};
    if (reading) {
        // An all-zero value is not written, so a missing node has to mean zeros and not whatever
        // the box held before.
        v4 = {0, 0, 0, 0};
        if (XNode* c = node.FindChild("Value"))
            XSer(*c, v4);
        value = {v4.x, v4.y, v4.z, v4.w};
    } else if (!(v4.x == 0 && v4.y == 0 && v4.z == 0 && v4.w == 0)) {
        XSer(*node.AddChild("Value"), v4);
    }
    SerVec(node, "InputsPadding", inputsPadding, {12, 12});
    SerEnum(node, "InputsPaddingMode", inputsPaddingMode, UIPropertyMode::Override, kPropertyModeId);
    if (!reading) {
        if (decimals != -1)
            node.AddChild("Decimals")->SetInt(decimals);
        return;
    }
    XNode* d = node.FindChild("Decimals");
    // The clamp works on 64 bits before the cast to int, so a huge number can't wrap into a valid
    // one. A missing node gives -1, the value the writer leaves out. Going through the setter also
    // updates inputs that are already live.
    SetDecimals(static_cast<int>(std::clamp<std::int64_t>(d != nullptr ? d->AsInt() : -1, -1, 17)));
}

// ---- Lua -----------------------------------------------------------------------------------------

void Vectorbox::LuaReg(lua_State* L) {
    LuaClass<Vectorbox> cls(L, "Vectorbox", LuaSides::Both);
    cls.Base<Widget>();
    cls.Inherit(&Widget::LuaRows);
    cls.Prop(
        "scalars : int", "The number of scalar components (2 to 4).",
        [](const Vectorbox& b) {
            // Every accessor below makes this check before it reads or writes the box.
            RequireLive(b);
            return static_cast<lua_Integer>(b.scalars);
        },
        [](Vectorbox& b, lua_Integer n) {
            RequireLive(b);
            // The bounds lie one or more steps outside the valid counts on purpose: 4294967298
            // becomes 5, which SetScalars ignores, where a plain cast to a 32-bit int would turn
            // it into 2 and be accepted.
            b.SetScalars(static_cast<int>(std::clamp<lua_Integer>(n, -1, 5)));
        });
    cls.HiddenProp(
        "range",
        [](const Vectorbox& b) {
            RequireLive(b);
            return b.range;
        },
        [](Vectorbox& b, const lua::LuaRef& v) {
            RequireLive(b);
            const LuaRefView view(v);
            // The box stores its range as floats, so a Rangei is converted here and SetRange
            // derives the integer limits from the floats again. Ends beyond 2^24 may be rounded on
            // the way.
            if (const Rangef* r = UserdataAs<Rangef>(view))
                b.SetRange(*r);
            else if (const Rangei* ri = UserdataAs<Rangei>(view))
                b.SetRange({static_cast<float>(ri->a), static_cast<float>(ri->b)});
            else
                throw lua::LuaErrorText{"Vectorbox::LuaSetRange: invalid range type"};
        });
    cls.HiddenProp(
        "wrap",
        [](const Vectorbox& b) {
            RequireLive(b);
            return b.wrap;
        },
        [](Vectorbox& b, double w) {
            RequireLive(b);
            b.SetWrap(w);
        });
    cls.Prop(
        "integer : bool", "Whether the Vectorbox is using integer values.",
        [](const Vectorbox& b) {
            RequireLive(b);
            return b.integer;
        },
        [](Vectorbox& b, bool on) {
            RequireLive(b);
            b.SetInteger(on);
        });
    cls.Prop(
        "value : Vec2|Vec3|Vec4|Vec2i|Vec3i|Vec4i", "The current value of the Vectorbox.",
        [](Vectorbox& b) {
            RequireLive(b);
            // The result holds a reference to the box and reads the value only when it is pushed,
            // so the box must outlive it.
            return ValueOut(b);
        },
        [](Vectorbox& b, const lua::LuaRef& v) {
            RequireLive(b);
            b.SetValueFromLuaObj(v);
        });
    cls.Prop(
        "inputsPadding : Vec2",
        "Padding inside each scalar input. Y is ignored in fixed-height mode. Assigning it switches "
        "inputsPaddingMode to Override.",
        [](const Vectorbox& b) {
            RequireLive(b);
            return b.inputsPadding;
        },
        [](Vectorbox& b, const TVector2<float>& p) {
            RequireLive(b);
            b.SetInputsPadding(p);
        });
    cls.Prop(
        "inputsPaddingMode : UIPropertyMode", "Whether inputsPadding overrides or uses the default Inputbox padding.",
        [](const Vectorbox& b) {
            RequireLive(b);
            return static_cast<lua_Integer>(b.inputsPaddingMode);
        },
        [](Vectorbox& b, lua_Integer m) {
            RequireLive(b);
            // Only the low byte counts, so 256 is taken as 0.
            b.SetInputsPaddingMode(static_cast<UIPropertyMode>(static_cast<std::uint64_t>(m) & 0xFF));
        });
    cls.Prop(
        "decimals : int", "Display-only decimal limit for the inputs (-1 = default). Stored values keep full precision.",
        [](const Vectorbox& b) {
            RequireLive(b);
            return static_cast<lua_Integer>(b.decimals);
        },
        [](Vectorbox& b, lua_Integer d) {
            RequireLive(b);
            // Keeps the cast in range; SetDecimals then narrows -2 to -1 and 18 to 17.
            b.SetDecimals(static_cast<int>(std::clamp<lua_Integer>(d, -2, 18)));
        });
    // The range and the wrap are bound second and third, beside the count, but the
    // annotation file lists them last: their documentation rows stand at the end.
    cls.DocProp("range : Range", "The valid range, applied to every scalar input. Accepts a Range or Rangei.");
    cls.DocProp("wrap : float",
                "Wrap window applied to every scalar input: >0 wraps via sign-preserving fmod instead of clamping "
                "to range (360 for euler angles). 0 (default) = clamp. See Inputbox.wrap.");
    cls.Register();
}

} // namespace yq::ui
