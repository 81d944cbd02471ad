// The widget base (visibility, the child tree) and the label's text effects.

#include "Core/Script/LuaBind.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "MUI/UITypes.h"

#include <lua.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace yq::ui {

Colori ColorBytes(const std::array<float, 4>& rgba) {
    std::uint8_t out[4]{};
    for (std::size_t i = 0; i < 4; ++i) {
        const double scaled = static_cast<double>(rgba[i]) * 255.0;
        out[i] = (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18)
                     ? 0
                     : static_cast<std::uint8_t>(static_cast<std::int64_t>(scaled) & 0xFF);
    }
    return {out[0], out[1], out[2], out[3]};
}

// ---- Widget ------------------------------------------------------------------------------

Widget::~Widget() {
    // Children held elsewhere must not point back at a parent (or a frame) that is gone.
    for (const auto& c : children_) {
        c->parent_ = nullptr;
        c->frame.Parent = nullptr;
    }
    if (parent_ != nullptr)
        parent_->ChildFrameHolder().RemoveChild(&frame);
}

void Widget::SetVisible(bool on) {
    if (visible == on)
        return;
    visible = on;
    MarkDirty();
}

Window* Widget::GetOwnerWindow() {
    Widget* w = this;
    // The tree is built by the engine only; a parent chain is as deep as the nesting.
    while (w->parent_ != nullptr)
        w = w->parent_;
    return w->GetType() == 302 ? static_cast<Window*>(w) : nullptr;
}

void Widget::MarkDirty() {
    if (Window* owner = GetOwnerWindow())
        owner->dirty = true;
}

void Widget::MarkTransformDirty() {
    if (Window* owner = GetOwnerWindow())
        owner->transformDirty = true;
}

void Widget::AddChild(const std::shared_ptr<Widget>& child) {
    if (!child || child.get() == this)
        return;
    if (child->parent_ != nullptr) {
        auto& siblings = child->parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
        child->parent_->ChildFrameHolder().RemoveChild(&child->frame);
    }
    child->parent_ = this;
    child->destroyed_ = false;
    children_.push_back(child);
    ChildFrameHolder().InsertChild(children_.size() - 1, &child->frame);
    MarkDirty();
}

void Widget::RemoveChild(const std::shared_ptr<Widget>& child) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end())
        return;
    ChildFrameHolder().RemoveChild(&child->frame);
    child->frame.Parent = nullptr;
    child->parent_ = nullptr;
    child->destroyed_ = true;
    children_.erase(it);
    MarkDirty();
}

void Widget::GetSelfIntoLuaObj(const std::shared_ptr<Widget>& widget, lua_State* L) {
    lua::EnsureStack(L, 2);
    if (!widget) {
        lua_pushnil(L);
        return;
    }
    switch (widget->GetType()) {
    case 307: lua::Push(L, std::static_pointer_cast<Label>(widget)); return;
    case 302: lua::Push(L, std::static_pointer_cast<Window>(widget)); return;
    default: lua_pushnil(L); return;
    }
}

// ---- Label effects -------------------------------------------------------------------------

bool Label::IsEffectName(std::string_view name) {
    static constexpr std::array<std::string_view, 8> kNames{"bevel", "melt",  "glitch",   "bend",
                                                             "twist", "wave", "gradient", "layers"};
    if (std::find(kNames.begin(), kNames.end(), name) != kNames.end())
        return true;
    return name.starts_with("reveal") || name.starts_with("pattern");
}

namespace {

// Copies one Lua value. Tables are read raw (their metatables are not consulted, so no
// script code runs); every value counts against the budget and the depth is bounded,
// so a table that holds itself ends with an error instead of a loop.
struct EffectCopier {
    const std::string& name;
    std::size_t values = 0;
    std::size_t textBytes = 0;

    [[noreturn]] void Fail(const std::string& why) const { throw lua::LuaErrorText{"Label." + name + ": " + why}; }

    void Count(std::size_t bytes) {
        ++values;
        textBytes += bytes;
        if (values > Label::kMaxEffectValues || textBytes > Label::kMaxEffectTextBytes)
            Fail("effect value too large (at most " + std::to_string(Label::kMaxEffectValues) + " values and " +
                 std::to_string(Label::kMaxEffectTextBytes) + " bytes of text)");
    }

    LabelEffectValue Copy(lua_State* L, int index, int depth) {
        index = lua_absindex(L, index);
        LabelEffectValue v;
        using K = LabelEffectValue::Kind;
        const int type = lua_type(L, index);
        switch (type) {
        case LUA_TNIL: Count(0); return v;
        case LUA_TBOOLEAN:
            Count(0);
            v.kind = K::Boolean;
            v.boolean = lua_toboolean(L, index) != 0;
            return v;
        case LUA_TNUMBER:
            Count(0);
            v.kind = K::Number;
            v.number = lua_tonumber(L, index);
            return v;
        case LUA_TSTRING: {
            std::size_t len = 0;
            const char* s = lua_tolstring(L, index, &len);
            Count(len);
            v.kind = K::String;
            v.text.assign(s, len);
            return v;
        }
        case LUA_TUSERDATA:
            Count(0);
            // The exact classes first: a Color also passes as a Vec4.
            if (lua::UsertypeTraits<Colorf>::Check(L, index, nullptr)) {
                const Colorf& c = lua::UsertypeTraits<Colorf>::Get(L, index);
                v.kind = K::Color;
                v.vec = {c.x, c.y, c.z, c.w};
            } else if (lua::UsertypeTraits<TVector2<float>>::Check(L, index, nullptr)) {
                const TVector2<float>& p = lua::UsertypeTraits<TVector2<float>>::Get(L, index);
                v.kind = K::Vec2;
                v.vec = {p.x, p.y, 0, 0};
            } else if (lua::UsertypeTraits<TVector3<float>>::Check(L, index, nullptr)) {
                const TVector3<float>& p = lua::UsertypeTraits<TVector3<float>>::Get(L, index);
                v.kind = K::Vec3;
                v.vec = {p.x, p.y, p.z, 0};
            } else if (lua::UsertypeTraits<TVector4<float>>::Check(L, index, nullptr)) {
                const TVector4<float>& p = lua::UsertypeTraits<TVector4<float>>::Get(L, index);
                v.kind = K::Vec4;
                v.vec = {p.x, p.y, p.z, p.w};
            } else {
                Fail("a userdata other than Color, Vec2, Vec3 or Vec4 cannot be kept as a text effect");
            }
            return v;
        case LUA_TTABLE: {
            Count(0);
            if (depth >= Label::kMaxEffectDepth)
                Fail("effect value nested too deeply (at most " + std::to_string(Label::kMaxEffectDepth) + " levels)");
            v.kind = K::Table;
            lua::EnsureStack(L, 3);
            lua_pushnil(L);
            while (lua_next(L, index) != 0) {
                v.keys.push_back(Copy(L, -2, depth + 1));
                v.values.push_back(Copy(L, -1, depth + 1));
                lua_pop(L, 1);
            }
            return v;
        }
        default: Fail(std::string("a ") + lua_typename(L, type) + " value cannot be kept as a text effect");
        }
    }
};

} // namespace

void Label::SetEffectFromLua(const std::string& name, lua_State* L, int index) {
    EffectCopier copier{name};
    LabelEffectValue value = copier.Copy(L, index, 0);
    if (value.kind == LabelEffectValue::Kind::Nil) {
        if (effects.erase(name) != 0)
            MarkDirty();
        return;
    }
    auto it = effects.find(name);
    if (it != effects.end() && it->second == value)
        return;
    effects[name] = std::move(value);
    MarkDirty();
}

} // namespace yq::ui
