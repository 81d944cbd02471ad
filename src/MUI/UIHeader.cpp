#include "MUI/UIHeader.h"

#include "Core/Script/LuaClass.h"
#include "Core/System/SDLPlatform.h"
#include "Core/UI/Input.h"
#include "MUI/UIRecordFields.h"
#include "MUI/UIWidgetLua.h"


namespace yq::ui {

using namespace fields;

namespace {
const char* const kArrowDown = "arrow down";
const char* const kArrowRight = "arrow right";
} // namespace

Header::Header(UI* ui, Widget* parent) : Widget(ui, parent) {
    const UIStyle& style = GetUIStyle(frame.GetUI());
    frame.SetSize({100.0f, 0.0f}, UISizeType::Percent, UISizeType::ByContent);
    frame.SetPadding({0.0f, 0.0f});
    frame.SetTexture("solid", UITextureScaleMode::FrameStretch, style.WindowBg);
    frame.SetEndLine(true);

    barFrame = frame.AddChildFrame();
    barFrame->SetSize({100.0f, 30.0f}, UISizeType::Percent, UISizeType::Units);
    barFrame->SetMargin({0.0f, 0.0f});
    barFrame->SetPadding({0.0f, 0.0f});
    barFrame->SetEndLine(true);
    barFrame->SetTexture("solid", UITextureScaleMode::FrameStretch, style.ButtonBgNormal);

    arrowFrame = barFrame->AddChildFrame();
    arrowFrame->SetSize({30.0f, 30.0f}, UISizeType::Units, UISizeType::Units);
    arrowFrame->SetMargin({0.0f, 0.0f});
    SetGlyphModeChecked(*arrowFrame, kArrowDown, UITextureScaleMode::Stretch, "Header");
    arrowFrame->SetTextureColor({255, 255, 255, 255});

    textFrame = barFrame->AddChildFrame();
    textFrame->SetSize({100.0f, 30.0f}, UISizeType::Percent, UISizeType::Units);
    textFrame->SetMargin({0.0f, 0.0f});
    textFrame->SetText("Header");

    contentFrame = frame.AddChildFrame();
    contentFrame->SetSize({100.0f, 100.0f}, UISizeType::Percent, UISizeType::ByContent);
    contentFrame->SetMargin({0.0f, 0.0f});
}

void Header::ApplyCollapsed() {
    contentFrame->SetAttached(!collapsed);
    arrowFrame->SetTextureName(collapsed ? kArrowRight : kArrowDown);
    // Attaching tells nobody and a new arrow only repaints: an opened section must be laid out.
    MarkDirty();
}

void Header::SetCollapsed(bool on) {
    if (on == collapsed)
        return;
    collapsed = on;
    ApplyCollapsed();
}

// The bar lights up while the pointer is on the bar, its arrow or its label; the content
// below belongs to the child widgets.
void Header::OnHoverFrame(UIFrame* f) {
    if (IsBarFrame(f))
        barFrame->SetTextureColor(GetUIStyle(frame.GetUI()).ButtonBgHover);
    Widget::OnHoverFrame(f);
}

void Header::OnHoverFrameEnd(UIFrame* f) {
    if (IsBarFrame(f))
        barFrame->SetTextureColor(GetUIStyle(frame.GetUI()).ButtonBgNormal);
    Widget::OnHoverFrameEnd(f);
}

void Header::OnPressStart(UIFrame* f, TVector2<float>, std::uint8_t) {
    pressed = IsBarFrame(f);
    if (pressed)
        barFrame->SetTextureColor(GetUIStyle(frame.GetUI()).ButtonBgPress);
}

void Header::OnPressCancel() {
    barFrame->SetTextureColor(GetUIStyle(frame.GetUI()).ButtonBgNormal);
    pressed = false;
}

void Header::OnPress(UIFrame* f, TVector2<float>) {
    if (pressed) {
        barFrame->SetTextureColor(GetUIStyle(frame.GetUI()).ButtonBgHover);
        if (IsBarFrame(f)) {
            collapsed = !collapsed;
            ApplyCollapsed();
        }
    }
    pressed = false;
    // The keys UI.Key reads: every key event counts there, also a Ctrl that a focused box
    // took or that went down with the pointer over a widget, which the game never saw.
    const std::set<std::uint32_t>& held = Input::Get().uiKeysHeld;
    if ((held.count(sdl::KEY_LCTRL) == 0 && held.count(sdl::KEY_RCTRL) == 0) || GetParent() == nullptr)
        return;
    // A copy: a sibling's change may not edit the list, but the walk must not depend on it.
    const std::vector<std::shared_ptr<Widget>> siblings = GetParent()->GetChildren();
    for (const auto& s : siblings) {
        if (s.get() == this || s->GetType() != kTypeId || s->IsDestroyed())
            continue;
        auto* other = static_cast<Header*>(s.get());
        if (other->collapsed != collapsed) {
            other->collapsed = collapsed;
            other->ApplyCollapsed();
        }
    }
}

void Header::ApplyLook() {
    Widget::ApplyLook();
    ApplyCollapsed();
    const std::vector<std::shared_ptr<Widget>> kids = GetChildren();
    for (const auto& c : kids)
        c->ApplyLook();
}

void Header::ApplyStyle() {
    const UIStyle& style = GetUIStyle(frame.GetUI());
    barFrame->SetTextureColor(style.ButtonBgNormal);
    frame.SetTextureColor(style.WindowBg);
    Widget::ApplyStyle();
}

void Header::Save(XFile& out) const {
    out.SaveTypeVer(kTypeId, kVersion);
    out.SaveString(GetText());
    out.Save(static_cast<std::uint8_t>(collapsed));
    Widget::Save(out);
}

void Header::Load(XFile& in) {
    in.LoadTypeVer(kTypeId, kVersion);
    std::string text;
    in.LoadString(text);
    SetText(text);
    collapsed = in.Load<std::uint8_t>() != 0;
    Widget::Load(in);
}

void Header::Serialize(XNode& node) {
    Widget::Serialize(node);
    SerBool(node, "Collapsed", collapsed, false);
    // Read, the text is always set: an absent key gives an empty label.
    std::string text = GetText();
    SerText(node, "Text", text);
    if (node.readMode)
        SetText(text);
}

void Header::RegisterLua(lua_State* L) {
    LuaClass<Header> cls(L, "Header", LuaSides::Both);
    cls.Base<Widget>();
    cls.Inherit(&Widget::LuaRows);
    cls.Prop(
        "text : string", "The text label of the header.",
        [](const Header& h) {
            RequireLive(h);
            return h.GetText();
        },
        [](Header& h, const std::string& v) {
            RequireLive(h);
            h.SetText(v);
        });
    cls.Prop(
        "collapsed : bool", "If true, the header is collapsed.",
        [](const Header& h) {
            RequireLive(h);
            return h.collapsed;
        },
        [](Header& h, bool v) {
            RequireLive(h);
            h.SetCollapsed(v);
        });
    cls.Register();
}

} // namespace yq::ui
