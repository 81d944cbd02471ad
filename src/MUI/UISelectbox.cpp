/*
 * Shows one string out of a list in a box and lets the user pick another from a popup window with
 * one button per entry. A click arrives as OnPressStart, which closes a list that is still there,
 * and then OnPress, which opens one unless that just happened. ChooseEntry stores the pick, tells
 * listeners and hides the list. The selection is a zero-based index that may lie outside the
 * entries, which means nothing is selected; Lua sees it counted from 1.
 */
#include "MUI/UISelectbox.h"

#include "Core/Script/LuaClass.h"
#include "Core/XFile.h"
#include "MUI/UIScrollArea.h"
#include "MUI/UIValueLua.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace yq::ui {

namespace {

// More rows than this scroll.
constexpr float kMaxRows = 10.5f;

} // namespace

Selectbox::Selectbox(UI* ui, Widget* parent) : Widget(ui, parent) {
    const UIStyle& style = GetUIStyle(frame.GetUI());
    frame.SetSize({200, 30}, UISizeType::Units, UISizeType::Units);
    frame.SetTexture("solid", UITextureScaleMode::FrameStretch, style.ButtonBgNormal);
    // The left inset is the same sum that OpenList allows on each side of a row's text.
    frame.SetPaddingAndMode({style.MenuPad + style.MenuItemInset + style.Padding.x, style.PaddingText.y},
                            UIPropertyMode::Override);
    textFrame_ = frame.AddChildFrame();
    textFrame_->SetSize({100, 100}, UISizeType::Percent, UISizeType::Percent);
    textFrame_->SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
    arrowFrame_ = frame.AddChildFrame();
    arrowFrame_->SetSize({24, 24}, UISizeType::Units, UISizeType::Units);
    arrowFrame_->SetTextureNameMode("arrow down", UITextureScaleMode::Stretch);
    arrowFrame_->SetMarginAndMode({-4, 0}, UIPropertyMode::Override);
    arrowFrame_->SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
    // AlignSelf is written directly, so the owner has to be notified by hand, and only on a
    // change.
    if (arrowFrame_->AlignSelf != UIAlign::Center) {
        arrowFrame_->AlignSelf = UIAlign::Center;
        arrowFrame_->NotifyOwner();
    }
}

// ---- shown text and selection ---------------------------------------------------------------

void Selectbox::RefreshText() {
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one.
    const bool inside = selectedIndex >= 0 && static_cast<std::uint64_t>(selectedIndex) < entries.size();
    SetDisplayText(inside ? entries[static_cast<std::size_t>(selectedIndex)] : std::string("no value"));
}

// Separate from RefreshText so that a text which is no entry can be shown without touching the
// selection.
void Selectbox::SetDisplayText(const std::string& text) {
    textFrame_->SetText(text);
    UIText& t = textFrame_->EnsureText();
    t.SetAlign({0.0f, 0.5f});
    // Centred on the ink of its digits, so the bar's text sits in its middle whatever
    // the font's ascent and descent.
    t.SetInkCenterY(true);
    // The shown text follows the widget's relative font size.
    t.SetFontSize(fontSize * 20.0f);
}

// Used for a pick from the list. SetValueStr, SetValues and SetValueFromLuaObj call RefreshText
// alone, so changes made through them do not notify from here.
void Selectbox::RefreshAndNotify() {
    RefreshText();
    NotifyValueChange();
}

std::string Selectbox::GetValueStr() const {
    // An index outside the entries gives an empty string, not the placeholder shown in the box.
    if (selectedIndex < 0 || static_cast<std::uint64_t>(selectedIndex) >= entries.size())
        return {};
    return entries[static_cast<std::size_t>(selectedIndex)];
}

// Text that is not in the list leaves the selection as it was; among equal entries the first one
// is selected.
void Selectbox::SetValueStr(const std::string& text) {
    const auto it = std::find(entries.begin(), entries.end(), text);
    if (it == entries.end())
        return;
    selectedIndex = it - entries.begin();
    RefreshText();
}

// The selected index is kept, not the selected text: after a swap the same index may show another
// entry, or the placeholder when the new list is shorter. A list already open keeps its old rows.
void Selectbox::SetValues(std::vector<std::string> values) {
    entries = std::move(values);
    RefreshText();
}

void Selectbox::ChooseEntry(std::int64_t index) {
    // Handlers run by the notification may drop the last other reference to this box or its list,
    // so both are held until the end.
    const std::shared_ptr<Widget> keep = GetSelf();
    const std::shared_ptr<Window> list = listWindow.lock();
    // Picking the current entry again notifies nobody but still hides the list.
    if (index != selectedIndex) {
        SetSelectedIndex(index);
        RefreshAndNotify();
    }
    UI* ui = frame.GetUI();
    if (list && ui != nullptr)
        ui->HideWindow(list);
}

// ---- the list ----------------------------------------------------------------------------------

float Selectbox::WidestEntryPx(float textPx) const {
    UI* ui = frame.GetUI();
    const UIFont* font = ui != nullptr ? ui->GetFont(UI::FontRegular) : nullptr;
    // Without a usable font the width is 0, and OpenList falls back on the padding and the box's
    // own width.
    if (font == nullptr || font->size <= 0)
        return 0.0f;
    // Glyph advances are in the font's own size: for a font of size 40 and text of 20 px each
    // advance counts half.
    const float g = textPx / static_cast<float>(font->size);
    float widest = 0.0f;
    for (const std::string& entry : entries) {
        float sum = 0.0f;
        for (std::size_t at = 0; at < entry.size();) {
            const Utf8Step step = Utf8DecodeAt(entry, at);
            // A zero code point ends the entry, and a step that does not advance would otherwise
            // loop forever.
            if (step.codePoint == 0 || step.next <= at)
                break;
            // A character without a glyph adds no width.
            if (const UIGlyph* glyph = font->FindGlyph(step.codePoint))
                sum += g * glyph->advance;
            at = step.next;
        }
        widest = std::max(widest, sum);
    }
    return widest;
}

// Rectangles, the screen and the placement are in pixels, while frame sizes and style values are
// in UI units, so each value is converted where it crosses over.
void Selectbox::OpenList() {
    RefreshText();
    UI* ui = frame.GetUI();
    // An empty list opens no window; the box has still refreshed its text.
    if (entries.empty() || ui == nullptr)
        return;
    const UIStyle& s = GetUIStyle(ui);
    const UIRect r = frame.Rect;
    const float widthPx = r.x1 - r.x0;
    const float heightPx = r.y1 - r.y0;
    // Measured at the same fontSize * 20 that SetDisplayText uses, since the rows are given the
    // same relative size.
    const float textW = FromPixels(WidestEntryPx(ToPixels(fontSize * 20.0f)));
    // The list is never narrower than the box, and each row is as tall as the box.
    const float minW = FromPixels(widthPx);
    const float rowH = FromPixels(heightPx);
    const float n = static_cast<float>(entries.size());
    const float contentW = textW + 2.0f * (s.MenuPad + s.MenuItemInset + s.Padding.x) + 4.0f;
    // With rows of 30 and a MenuPad of 4, 12 entries need 368 but the cap is 323, so they scroll;
    // 10 entries need 308 and fit. From 11 entries on the list is too tall.
    const float fullH = n * rowH + 2.0f * s.MenuPad;
    const float capH = 2.0f * s.MenuPad + kMaxRows * rowH;
    const bool tooTall = fullH > capH;
    const float margin = ToPixels(8.0f);
    const UI::SpanPlacement span = UI::PlacePopupSpan(r.y0, r.y1, ToPixels(std::min(fullH, capH)),
                                          static_cast<float>(ui->GetScreenHeight()), ToPixels(5.0f), margin,
                                          ToPixels(2.0f * s.MenuPad + 2.0f * rowH));

    std::shared_ptr<Window> list = ui->CreateWindow("");
    if (!list)
        return;
    list->SetHeader(false);
    list->resizable = false;
    float listW = 0.0f;
    // A short list scrolls as well when the placement had to make it smaller than asked.
    if (span.shrunk || tooTall) {
        // The scrollbar takes its width from the rows, so it is added to what the text needs.
        listW = std::max(contentW + s.ScrollBarWidth, minW);
        list->frame.SetSize({listW, FromPixels(span.size)}, UISizeType::Units, UISizeType::Units);
        list->scrollStyle = 1; // the thin scrollbar
        list->SetScrollY(true);
        if (selectedIndex >= 0 && static_cast<std::uint64_t>(selectedIndex) < entries.size()) {
            // The selected row in the middle of the rows in view. Set before the first
            // layout, so it is not clamped to a scroll space not yet known; the layout
            // clamps it to the real one.
            const float viewPx = ToPixels(FromPixels(span.size)) - 2.0f * ToPixels(s.MenuPad) - heightPx;
            // viewPx is already one row short, so half of it is the space above the selected row.
            // In a view of 315 px with 30 px rows it is 285: index 20 gives 600 - 142.5 = 457.5,
            // which centres that row, while index 2 would go negative and stays at 0.
            const float at = std::max(0.0f, static_cast<float>(selectedIndex) * heightPx - viewPx * 0.5f);
            // Target and position are set alike, otherwise the list would open with a smooth
            // scroll.
            if (UIScrollArea* area = list->GetScrollArea(); area != nullptr && std::isfinite(at))
                area->ScrollPos.y = area->TargetPos.y = at;
        }
    } else {
        listW = std::max(contentW, minW);
        // Every row fits here, so the height is left to the content.
        list->frame.SetSize({listW, 100}, UISizeType::Units, UISizeType::ByContent);
    }
    list->frame.SetPaddingAndMode({s.MenuPad, s.MenuPad}, UIPropertyMode::Override);
    list->frame.SetMarginAndMode({0, 0}, UIPropertyMode::Override);
    list->rounding = s.RoundingPanel;
    list->roundingMode = UIPropertyMode::Override;
    list->frame.BGColor = s.PanelBg;
    const std::shared_ptr<Widget> self = GetSelf();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A row chooses its entry (its intVar) from the box it links to, then closes the list.
        auto item = list->AddChild<Button>();
        item->selectItem = true;
        item->closeWindow = true;
        item->linkWidget = self;
        // The row height and the zero margin below must match the n * rowH used for fullH, or the
        // computed height would not fit the rows.
        item->frame.SetSize({100, rowH}, UISizeType::Percent, UISizeType::Units);
        item->frame.SetMarginAndMode({0, 0}, UIPropertyMode::Override);
        item->frame.SetPaddingAndMode({s.MenuItemInset, 0}, UIPropertyMode::Override);
        item->rounding = s.Rounding;
        item->roundingMode = UIPropertyMode::Override;
        // The name counts from 1, as Lua does, while intVar further down holds the zero-based
        // index.
        item->name = std::to_string(i + 1);
        item->SetText(entries[i]);
        item->SetFontSize(fontSize);
        item->SetTextAlign({0.0f, 0.5f});
        item->frame.SetEndLine(true);
        // Only the current entry shows a button background.
        item->SetButtonType(static_cast<std::uint8_t>(static_cast<std::int64_t>(i) == selectedIndex
                                                          ? UIButtonType::Normal
                                                          : UIButtonType::Transparent));
        item->intVar = static_cast<std::int64_t>(i);
    }
    Window* owner = FindWindow();
    // The right edge is applied first and the left margin last, so the left one wins. On an 800 px
    // screen with a margin of 8, a 300 px list under a box at 600 moves to 492; a 900 px list
    // would get -108 and starts at 8.
    const float x = std::max(margin, std::min(static_cast<float>(ui->GetScreenWidth()) - ToPixels(listW) - margin, r.x0));
    ui->PopupWindow(list, owner != nullptr ? owner->shared_from_this() : nullptr, {x, span.position});
    // The placement above already keeps the list on the screen; the per-frame fitting
    // would push a list wider than the screen back against its edge.
    list->fitPopupToAnchor = false;
    // Only a weak reference is kept: the box does not keep the list alive, and the next
    // OnPressStart uses it to see whether the list still exists.
    listWindow = list;
}

// ---- input -------------------------------------------------------------------------------------

void Selectbox::OnHover() { frame.SetTextureColor(GetUIStyle(frame.GetUI()).ButtonBgHover); }
void Selectbox::OnHoverEnd() { frame.SetTextureColor(GetUIStyle(frame.GetUI()).ButtonBgNormal); }
void Selectbox::OnFocus() { frame.SetFrameColor(GetUIStyle(frame.GetUI()).ButtonBgNormal); }
void Selectbox::OnFocusEnd() { frame.SetFrameColor(GetUIStyle(frame.GetUI()).ButtonBgNormal); }

void Selectbox::OnPressStart(UIFrame*, TVector2<float>, std::uint8_t) {
    frame.SetTextureColor(GetUIStyle(frame.GetUI()).ButtonBgPress);
    const std::shared_ptr<Window> list = listWindow.lock();
    // Cleared before the window is destroyed, so the box no longer refers to a list on its way
    // out.
    listWindow.reset();
    // The UI hides every popup before a press outside them reaches a widget, so a list
    // that still exists was showing when this press began: the press only closes it.
    listWasOpen = list != nullptr;
    if (list)
        if (UI* ui = frame.GetUI())
            ui->DestroyWindow(list);
}

// listWasOpen can stay as it is, because the next OnPressStart sets it afresh.
void Selectbox::OnPressCancel() { frame.SetTextureColor(GetUIStyle(frame.GetUI()).ButtonBgNormal); }

void Selectbox::OnPress(UIFrame*, TVector2<float>) {
    frame.SetTextureColor(GetUIStyle(frame.GetUI()).ButtonBgHover);
    // The press that closed the list must not open it again on release. The flag serves for one
    // press only.
    if (listWasOpen) {
        listWasOpen = false;
        return;
    }
    OpenList();
}

void Selectbox::ApplyLook() {
    Widget::ApplyLook();
    // The font size is applied together with the text, so a changed look needs the text set again.
    RefreshText();
}

void Selectbox::ApplyStyle() { frame.SetTextureColor(GetUIStyle(frame.GetUI()).ButtonBgNormal); }

std::size_t Selectbox::MemoryUsage() const {
    // Counts what this class adds to Widget, plus the capacity of the entries' character buffers,
    // used or not.
    std::size_t bytes = sizeof(Selectbox) - sizeof(Widget);
    for (const std::string& e : entries)
        bytes += e.capacity();
    return bytes;
}

// ---- values ------------------------------------------------------------------------------------

lua::LuaRef Selectbox::GetValueIntoLuaObj(lua_State* L) {
    lua::EnsureStack(L, 1);
    // 1-based; the largest index stays the largest integer.
    lua_pushinteger(L, selectedIndex == std::numeric_limits<std::int64_t>::max() ? selectedIndex : selectedIndex + 1);
    return lua::LuaRef::Pop(L);
}

void Selectbox::SetValueFromLuaObj(lua::LuaRef ref) {
    const LuaRefView v(ref);
    const bool noValue = IsNoValueObject(v);
    // Called for either outcome, so a real value also ends the mixed state.
    SetShowNoValue(noValue);
    if (noValue) {
        // Only the shown text changes; selectedIndex keeps the last entry, and GetValueStr still
        // returns it.
        SetDisplayText("(mixed values)");
        return;
    }
    // A numeral held in a string is refused too, because the Lua type itself has to be number.
    if (v.Type() != LUA_TNUMBER)
        throw lua::LuaErrorText{"Selectbox::SetValue : Invalid value type"};
    // Integers are read exactly; a float goes through SaturatingInteger first.
    const std::int64_t n = lua_isinteger(v.L(), v.Index()) ? static_cast<std::int64_t>(lua_tointeger(v.L(), v.Index()))
                                                            : SaturatingInteger(lua_tonumber(v.L(), v.Index()));
    // Lua's 3 becomes index 2, and 0 becomes -1, which selects nothing. The smallest integer is
    // kept as it is, since subtracting 1 would overflow.
    selectedIndex = n == std::numeric_limits<std::int64_t>::min() ? n : n - 1;
    RefreshText();
}

// ---- records ----------------------------------------------------------------------------------------

void Selectbox::Save(XFile& out) const {
    // The type and version come before the base record, and Load has to read them in the same
    // order.
    out.SaveTypeVer(kTypeId, kVersion);
    Widget::Save(out);
}

void Selectbox::Load(XFile& in) {
    in.LoadTypeVer(kTypeId, kVersion);
    Widget::Load(in);
}

// ---- Lua -----------------------------------------------------------------------------------------------

namespace {

// The strings of a table, raw, in its traversal order; other values are skipped.
std::vector<std::string> StringsOf(const lua::LuaRef& ref) {
    const LuaRefView v(ref);
    if (v.Type() != LUA_TTABLE)
        throw lua::LuaErrorText{"Selectbox.values: value is not a table or a userdata that can behave like one"};
    std::vector<std::string> out;
    lua_State* L = v.L();
    // Room for the key and value that lua_next pushes, with a slot to spare.
    lua::EnsureStack(L, 3);
    lua_pushnil(L);
    while (lua_next(L, v.Index()) != 0) {
        // Numbers are skipped rather than converted. Once kMaxEntries strings are taken, the walk
        // goes on but adds nothing.
        if (lua_type(L, -1) == LUA_TSTRING && out.size() < Selectbox::kMaxEntries) {
            std::size_t len = 0;
            const char* s = lua_tolstring(L, -1, &len);
            // The length is passed along, so a string with zero bytes inside is kept whole.
            out.emplace_back(s, len);
        }
        // Drops the value but leaves the key, which the next lua_next needs to go on.
        lua_pop(L, 1);
    }
    return out;
}

} // namespace

void Selectbox::LuaReg(lua_State* L) {
    LuaClass<Selectbox> cls(L, "Selectbox", LuaSides::Both);
    cls.Base<Widget>();
    cls.Inherit(&Widget::LuaRows);
    cls.Prop(
        "value : int",
        "The selected entry as a 1-based index into values (Lua's counting; 0 or an index past the list selects "
        "nothing).",
        [](Selectbox& s) {
            RequireLive(s);
            return ValueOut(s);
        },
        [](Selectbox& s, const lua::LuaRef& v) {
            RequireLive(s);
            s.SetValueFromLuaObj(v);
        });
    cls.Prop(
        "valueStr : string", "The current value of the selectbox as a string.",
        [](const Selectbox& s) {
            RequireLive(s);
            return s.GetValueStr();
        },
        [](Selectbox& s, const std::string& v) {
            RequireLive(s);
            s.SetValueStr(v);
        });
    cls.Prop(
        "values : table", "The list of values in the selectbox.",
        [](Selectbox& s) {
            RequireLive(s);
            // The pusher refers to the box instead of copying its entries, so it must run while
            // the box is alive.
            return LuaPusher{[&s](lua_State* state) {
                lua::EnsureStack(state, 3);
                // The size is only a hint, capped so that the cast to int cannot overflow; a
                // longer list makes the table grow as it is filled.
                lua_createtable(state, static_cast<int>(std::min<std::size_t>(s.entries.size(), 1u << 20)), 0);
                lua_Integer i = 0;
                for (const std::string& e : s.entries) {
                    lua_pushlstring(state, e.data(), e.size());
                    // Lua arrays start at 1, hence the increment first; the call also pops the
                    // string, leaving the table on top.
                    lua_rawseti(state, -2, ++i);
                }
            }};
        },
        [](Selectbox& s, const lua::LuaRef& v) {
            RequireLive(s);
            // StringsOf throws before SetValues runs, so a value that is no table leaves the
            // entries untouched.
            s.SetValues(StringsOf(v));
        });
    cls.Register();
}

} // namespace yq::ui
