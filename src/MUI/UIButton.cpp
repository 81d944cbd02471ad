/*
 * Runs a push button: it turns type, value and pointer state into a face colour, picks and fits an
 * icon, and reacts to a press. Callbacks and setters change the fields and then push them to the
 * frames; a value change is followed by RefreshIcons and a new face, since both depend on it. The
 * icon frame is made on first need, and OnLayout then has FitIcon size it. Binary records, keyed
 * records and Lua properties work on the same fields.
 */
#include "MUI/UIButton.h"

#include "Core/Script/LuaClass.h"
#include "MUI/UIRecordFields.h"
#include "MUI/UIWidgetLua.h"

#include <lua.hpp>

#include <algorithm>

namespace yq::ui {

using namespace fields;

namespace {
constexpr std::uint16_t kButtonTypeId = 406;
const char* const kWho = "Button";
} // namespace

Button::Button(UI* ui, Widget* parent) : Widget(ui, parent) {
    frame.SetSizeValue({150.0f, 30.0f});
    frame.SetSizeTypes(UISizeType::ByContent, UISizeType::ByContent);
    frame.SetTextureNameMode("solid", UITextureScaleMode::FrameStretch);
    frame.SetPadding({0.0f, 0.0f});
    // The label frame exists from construction on and is used without a null check; iconFrame
    // stays null until GetIconFrame makes it. The full-width label matches iconTextCentered being
    // false at the start.
    labelFrame = frame.AddChildFrame();
    labelFrame->SetSize({100.0f, 100.0f}, UISizeType::Percent, UISizeType::Percent);
    labelFrame->SetMargin({0.0f, 0.0f});
    labelFrame->SetText(std::string());
    labelFrame->EnsureText().SetAlign({0.5f, 0.5f});
    labelFrame->EnsureText().SetInkCenterY(true);
    textAlign = {0.5f, 0.5f};
    ApplyNormalLook();
}

// ---- looks ------------------------------------------------------------------------------------

namespace {

// A button's face on the fallback style (a button outside any UI, whose style is
// GetUIStyle(nullptr)): out of line, so that the faces of a button in a UI call nothing.
[[gnu::noinline]] void ApplyFallbackFace(Button& b, bool hover) {
    // The && chain stops at the first false, so a colour is stored only if ButtonFaceColor
    // returned true, and paint is marked only if storing it returned true and the frame is
    // attached.
    Colori c;
    if (ButtonFaceColor(GetUIStyle(nullptr), b.buttonType, b.value, hover, c) && b.frame.StoreTextureColor(c) &&
        b.frame.IsAttached())
        b.MarkPaintDirty();
}

// ApplyButtonFace on a button's own frame (whose owner is the button), with the style
// reached inline: each hover sets two faces. SetTextureColor inline: the frame's owner,
// which its paint notice marks, is the button.
[[gnu::always_inline]] inline void ApplyOwnFace(Button& b, bool hover) {
    // The style is reached through the window's UI; a button without a window, or in a window
    // without a UI, takes the fallback.
    const Window* w = b.GetOwnerWindow();
    UI* ui = w != nullptr ? w->ui : nullptr;
    if (ui == nullptr) [[unlikely]] {
        ApplyFallbackFace(b, hover);
        return;
    }
    Colori c;
    // Expected: a hover changes the face of an attached button, and the mark then follows
    // without a jump.
    if (__builtin_expect(ButtonFaceColor(ui->GetStyle(), b.buttonType, b.value, hover, c) &&
                             b.frame.StoreTextureColor(c) && b.frame.IsAttached(),
                         1))
        b.MarkPaintDirty();
}

} // namespace

void Button::ApplyNormalLook() { ApplyOwnFace(*this, false); }

void Button::ApplyHoverLook() { ApplyOwnFace(*this, true); }

void Button::OnHover() {
    // Remembered so that a later change of type or value can pick the right face through
    // ApplyPointerLook.
    hovered_ = true;
    // The hover's raise calls this hook only on a widget enabled through its tree.
    ApplyOwnFace(*this, true);
}

void Button::OnHoverEnd() {
    hovered_ = false;
    ApplyOwnFace(*this, false);
}

void Button::OnPressStart(UIFrame*, TVector2<float>, std::uint8_t) { ApplyButtonPressFace(frame, buttonType); }

void Button::OnPressCancel() { ApplyNormalLook(); }

void Button::OnPress(UIFrame*, TVector2<float>) {
    if (buttonType == static_cast<std::uint8_t>(UIButtonType::Toggle)) {
        // The value flips before the icons, the face and the notice, so handlers of the change
        // find the new value and a button that already shows it.
        MarkDirty();
        value = !value;
        RefreshIcons();
        ApplyPointerLook();
        NotifyValueChange();
    }
    // For other types this is what replaces the press face; a toggle gets its face set again after
    // the change handlers ran.
    ApplyPointerLook();
    // A select box's list item chooses its entry; a box that went away is left alone.
    if (selectItem && linkWidget && !linkWidget->IsDestroyed() && linkWidget->Is<Selectbox>()) {
        const std::shared_ptr<Widget> box = linkWidget; // its handlers may drop the link
        static_cast<Selectbox&>(*box).ChooseEntry(intVar);
    }
    // Comes last, so the value change and the entry choice are done before the window is hidden. A
    // button outside any window skips this.
    if (closeWindow)
        if (Window* w = FindWindow())
            w->SetVisible(false);
}

void Button::ApplyStyle() { ApplyNormalLook(); }

void Button::ApplyShowNoValue(bool on) {
    // Blanks the icon but leaves value, icon and icon2 as they are, which lets RefreshIcons bring
    // it back. GetIconFrame makes the frame if there is none yet.
    if (on)
        GetIconFrame()->SetTextureName(std::string());
    else
        RefreshIcons();
}

void Button::ApplyLook() {
    // Pushes the stored fields to the frames. The text goes before RefreshIcons, which ends in
    // UpdateContentLayout and there reads the label's text to decide on centring.
    Widget::ApplyLook();
    labelFrame->SetText(text);
    labelFrame->EnsureText().SetInkCenterY(true);
    SetFontSize(fontSize);
    RefreshIcons();
    ApplyNormalLook();
}

std::size_t Button::MemoryUsage() const {
    return sizeof(Button) - sizeof(Widget) + text.capacity() + icon.capacity() + icon2.capacity();
}

// ---- the label --------------------------------------------------------------------------------

void Button::SetTextColor(Colori color) {
    textColor = color;
    labelFrame->SetTextColor(color);
}

Colori Button::GetTextColor() const { return labelFrame->GetTextColor(); }

void Button::SetFontSize(float size) {
    Widget::SetFontSize(size);
    // A font size of 1 means text of 20 units; FitIcon uses the same factor, so the two have to
    // change together.
    labelFrame->EnsureText().SetFontSize(size * 20.0f);
}

void Button::SetFontBold(bool on) {
    Widget::SetFontBold(on);
    labelFrame->EnsureText().SetBold(on);
}

void Button::SetFontName(const std::string& name) {
    Widget::SetFontName(name);
    labelFrame->EnsureText().SetFontName(name);
}

void Button::SetTextAlign(TVector2<float> align) {
    Widget::SetTextAlign(align);
    labelFrame->EnsureText().SetAlign(align);
    UpdateContentLayout();
}

void Button::SetText(const std::string& v) {
    text = v;
    labelFrame->SetText(v);
    UpdateContentLayout();
}

// ---- icons ------------------------------------------------------------------------------------

UIFrame* Button::GetIconFrame() {
    if (iconFrame != nullptr)
        return iconFrame;
    // A provisional square on the button's height; FitIcon sets the real size at layout.
    const float h = frame.Size.y;
    iconFrame = frame.AddChildFrameFirst();
    // The hook fits the icon; a button without one has nothing to do before its layout.
    layoutHook_ = true;
    iconFrame->SetSize({h, h}, UISizeType::Units, UISizeType::Units);
    iconFrame->SetMargin({0.0f, 0.0f});
    iconFrame->SetPadding({0.0f, 0.0f});
    if (iconFrame->AlignSelf != UIAlign::Center) {
        iconFrame->NotifyOwner();
        iconFrame->AlignSelf = UIAlign::Center;
    }
    return iconFrame;
}

void Button::RefreshIcons() {
    // With both names set, value chooses: true shows icon, false shows icon2. A single name is
    // shown for either value. With none, an existing frame is blanked, but no frame is made.
    if (!icon.empty() && !icon2.empty())
        SetGlyphChecked(*GetIconFrame(), value ? icon : icon2, kWho);
    else if (!icon.empty())
        SetGlyphChecked(*GetIconFrame(), icon, kWho);
    else if (!icon2.empty())
        SetGlyphChecked(*GetIconFrame(), icon2, kWho);
    else if (iconFrame != nullptr)
        iconFrame->SetTextureName(std::string());
    UpdateContentLayout();
}

void Button::FitIcon() {
    if (iconFrame == nullptr)
        return;
    const bool hasText = !labelFrame->GetText().empty();
    const float textPx = ToPixels(fontSize * 20.0f * 1.42f);
    // A height taken from the content bounds nothing: the icon is part of that content,
    // and the last layout's height (none before the first) would shrink it to a dot.
    const bool byContent = frame.SizeTypeY == UISizeType::ByContent;
    // A height in units is converted directly and needs no earlier layout; other size types use
    // the pixels the last layout left.
    float a = frame.SizeTypeY == UISizeType::Units ? ToPixels(frame.Size.y) : frame.SizePx.y;
    if (iconSize > 0.0f) {
        a = byContent ? ToPixels(iconSize) : std::min(a, ToPixels(iconSize));
    } else if (!byContent) {
        // At one pixel per unit, a button 30 high without padding starts from 30. With text of
        // font size 1 the limit is 20 * 1.42 = 28.4, so the icon gets 28.4; without text it keeps
        // 30.
        a -= 2.0f * frame.PaddingPx.y;
        if (hasText)
            a = std::min(a, textPx);
    } else {
        a = textPx;
    }
    // Keeps the icon at one pixel or more, even when the padding takes up the whole height.
    const float p = std::max(1.0f, a);
    const float side = FromPixels(p);
    iconFrame->SetSize({side, side}, UISizeType::Units, UISizeType::Units);
    // The side margins split the free space: a 30 pixel icon in 150 pixels gets (150 - 30) / 2 =
    // 60. The maximum with zero covers an icon larger than the frame. Alignments of exactly 0.25
    // or 0.75 do not count as centred.
    if (!hasText && textAlign.x > 0.25f && textAlign.x < 0.75f) {
        // An icon alone, centred: its margin centres it inside the padding.
        iconFrame->SetMargin({FromPixels(std::max(0.0f, (frame.SizeInPx.x - p) / 2.0f)),
                              FromPixels(std::max(0.0f, (frame.SizeInPx.y - p) / 2.0f))});
    } else {
        ApplyIconMargin();
    }
}

void Button::SetIcon(const std::string& name) {
    icon = name;
    RefreshIcons();
}

void Button::SetIcon2(const std::string& name) {
    icon2 = name;
    RefreshIcons();
}

void Button::UpdateContentLayout() {
    // Icon and label are centred as a group only with an icon name, some text, a middle alignment
    // and automatic icon size. The label then shrinks to its content, as one of full width would
    // leave no free space to share out. The early return keeps repeated calls from marking the
    // button dirty.
    const bool centred = (!icon.empty() || !icon2.empty()) && !labelFrame->GetText().empty() && textAlign.x > 0.25f &&
                         textAlign.x < 0.75f && iconSize == 0.0f;
    if (centred == iconTextCentered)
        return;
    iconTextCentered = centred;
    labelFrame->SetSizeTypeX(centred ? UISizeType::ByContent : UISizeType::Percent);
    const UIJustify justify = centred ? UIJustify::Center : UIJustify::Start;
    if (frame.JustifyContent != justify) {
        frame.NotifyOwner();
        frame.JustifyContent = justify;
    }
    ApplyIconMargin();
    MarkDirty();
}

void Button::ApplyIconMargin() {
    // The distance is the frame's horizontal gap, and the vertical gap stays. Zeroing the icon's
    // side margin removes what FitIcon may have set to centre an icon alone.
    frame.SetGap({iconMargin, frame.Gap.y});
    if (iconFrame != nullptr)
        iconFrame->SetMargin({0.0f, iconFrame->Margin.y});
}

void Button::SetIconSize(float size) {
    if (size == iconSize)
        return;
    iconSize = size;
    // A size other than 0 turns group centring off; FitIcon applies the size itself at layout.
    UpdateContentLayout();
    MarkDirty();
}

void Button::SetIconMargin(float margin) {
    iconMargin = margin;
    ApplyIconMargin();
}

// ---- type and value ---------------------------------------------------------------------------

void Button::SetButtonType(std::uint8_t type) {
    if (type == buttonType)
        return;
    MarkDirty();
    buttonType = type;
    ApplyPointerLook();
}

void Button::SetValue(bool on) {
    if (on == value)
        return;
    MarkDirty();
    // Set before the two calls below, which read it. Unlike OnPress, this path makes no
    // NotifyValueChange call of its own.
    value = on;
    RefreshIcons();
    ApplyPointerLook();
}

lua::LuaRef Button::GetValueIntoLuaObj(lua_State* L) { return BoolRef(L, value); }

// ---- records ----------------------------------------------------------------------------------

void Button::Save(XFile& out) const {
    // Load reads in this same order, with the Widget part last. The flags are single bytes, and
    // any non-zero byte reads as true.
    out.SaveTypeVer(kTypeId, kVersion);
    out.SaveString(text);
    out.Save(buttonType);
    out.Save(static_cast<std::uint8_t>(closeWindow));
    out.SaveString(icon);
    out.SaveString(icon2);
    out.Save(static_cast<std::uint8_t>(value));
    Widget::Save(out);
}

void Button::Load(XFile& in) {
    // Reads straight into the members, so a read that throws leaves the earlier ones changed.
    // ApplyLook is not called here, unlike in Serialize.
    in.LoadTypeVer(kTypeId, kVersion);
    in.LoadString(text);
    in.Load(buttonType);
    closeWindow = in.Load<std::uint8_t>() != 0;
    in.LoadString(icon);
    in.LoadString(icon2);
    value = in.Load<std::uint8_t>() != 0;
    Widget::Load(in);
}

void Button::Serialize(XNode& node) {
    // The Widget part comes first here. ApplyLook has to wait for the last field, since it carries
    // text, icons and value over to the frames.
    Widget::Serialize(node);
    SerText(node, "Text", text);
    SerEnum(node, "ButtonType", buttonType, static_cast<std::uint8_t>(UIButtonType::Normal), kButtonTypeId);
    SerBool(node, "CloseWindow", closeWindow, false);
    SerText(node, "Icon", icon);
    SerText(node, "Icon2", icon2);
    SerBool(node, "Value", value, false);
    // A button read from a keyed record shows what it read.
    if (node.readMode)
        ApplyLook();
}

// ---- Lua --------------------------------------------------------------------------------------

void Button::RegisterLua(lua_State* L) {
    // Each getter and setter below calls RequireLive before it touches the button. Where frames
    // must follow a field, the setter goes through the Button method instead of writing the field.
    LuaClass<Button> cls(L, "Button", LuaSides::Client);
    cls.Base<Widget>();
    cls.Inherit(&Widget::LuaRows);
    cls.Prop(
        "text : string", "Button text.",
        [](const Button& b) {
            RequireLive(b);
            return b.GetLabelText();
        },
        [](Button& b, const std::string& v) {
            RequireLive(b);
            b.SetText(v);
        });
    // The getter reports false when the label has no text object, while the setter makes sure
    // there is one.
    cls.Prop(
        "multiLine : bool", "If true, text can be multiline.",
        [](const Button& b) {
            RequireLive(b);
            const UIText* t = b.GetLabelFrame()->GetTextObject();
            return t != nullptr && t->wrap;
        },
        [](Button& b, bool v) {
            RequireLive(b);
            b.GetLabelFrame()->EnsureText().SetWrap(v);
        });
    // Reads as the number of the type. When ButtonTypeArg yields no type, the setter leaves the
    // button unchanged.
    cls.Prop(
        "buttonType : string", "Button style: 'Normal' (default), 'Gray', 'Suggest', 'Transparent', 'Silent', 'Toggle'.",
        [](const Button& b) {
            RequireLive(b);
            return static_cast<int>(b.buttonType);
        },
        [](Button& b, lua::VarArgs a) {
            RequireLive(b);
            if (auto t = ButtonTypeArg(a.L, a.first, "Button::SetButtonType - invalid type: "))
                b.SetButtonType(*t);
        });
    cls.Prop(
        "value : bool", "Value of the button, used for toggle buttons.",
        [](const Button& b) {
            RequireLive(b);
            return b.value;
        },
        [](Button& b, lua::VarArgs a) {
            RequireLive(b);
            if (auto v = BoolValueArg(b, a.L, a.first, "Button::SetValue: value is not bool"))
                b.SetValue(*v);
        });
    cls.Prop(
        "icon : string", "Icon to display on the button.",
        [](const Button& b) {
            RequireLive(b);
            return b.icon;
        },
        [](Button& b, const std::string& v) {
            RequireLive(b);
            b.SetIcon(v);
        });
    cls.Prop(
        "icon2 : string", "Second icon to display on the button when toggled.",
        [](const Button& b) {
            RequireLive(b);
            return b.icon2;
        },
        [](Button& b, const std::string& v) {
            RequireLive(b);
            b.SetIcon2(v);
        });
    cls.Prop(
        "iconMargin : number",
        "Gap between the icon and the label, in logical units (same space as iconSize). Applied as the flex gap "
        "between the two, so it never insets the icon's outer edges; inert on a text-only button.",
        [](const Button& b) {
            RequireLive(b);
            return b.iconMargin;
        },
        [](Button& b, float v) {
            RequireLive(b);
            b.SetIconMargin(v);
        });
    cls.Prop(
        "iconSize : number",
        "Explicit icon size in logical units, decoupled from padding. 0 (default) = auto-fit (button height minus "
        "vertical padding).",
        [](const Button& b) {
            RequireLive(b);
            return b.iconSize;
        },
        [](Button& b, float v) {
            RequireLive(b);
            b.SetIconSize(v);
        });
    // Written directly, since closeWindow is read when a press ends and no frame shows it.
    cls.Prop(
        "closeWindow : bool", "If true, closes the window when the button is pressed.",
        [](const Button& b) {
            RequireLive(b);
            return b.closeWindow;
        },
        [](Button& b, bool v) {
            RequireLive(b);
            b.closeWindow = v;
        });
    cls.Register();
}

} // namespace yq::ui
