#pragma once
// The input box: a text, integer or float value shown in an editable text, with the
// clamp or wrap of numbers, their formatting, the parse after an edit, and the
// snapshot and commit of an edit.

#include "Core/Script/Math/Range.h"
#include "MUI/UITypes.h"

#include <cstdint>
#include <string>

struct lua_State;

namespace yq::ui {

class Inputbox : public Widget {
public:
    static constexpr std::uint16_t kTypeId = 306;
    static constexpr std::uint16_t kVersion = 2;
    static constexpr std::uint8_t kText = 1, kInt = 2, kFloat = 3;

    Inputbox() : Inputbox(nullptr, nullptr) {}
    Inputbox(UI* ui, Widget* parent);
    std::uint16_t GetType() const override { return kTypeId; }
    // A box of a set height that shows a prefix has no vertical padding: the prefix is a
    // square of the inner height (as a vector box's parts are), which the style's padding
    // would squeeze to a few pixels.
    TVector2<float> GetDefaultPadding(const UIStyle& style) const override {
        const bool prefix = prefixFrame_ != nullptr && !prefixLabel.empty();
        if (prefix && frame.SizeTypeY != UISizeType::ByContent)
            return {style.PaddingInputbox.x, 0.0f};
        return style.PaddingInputbox;
    }
    float GetDefaultRounding(const UIStyle& style) const override { return style.RoundingInputbox; }

    // The shown (edited) text: the box frame's text.
    UIText& Shown() { return frame.EnsureText(); }
    const std::string& GetShownText() const { return frame.GetText(); }
    // The value's text: the shown text, but for a text a record gave that the box does
    // not show yet (a binary record's, shown at the next look; a number box's keyed
    // "Text", which it shows as its number).
    const std::string& GetValueText() const { return holdsRecordText_ ? recordText_ : GetShownText(); }
    UIFrame* GetPrefixFrame() const { return prefixFrame_; }

    void SetText(const std::string& value);
    // Clamp (or wrap), store, format and show; no event.
    void SetFloatValue(double x);
    void SetIntValue(std::int64_t v);
    // The same for a script's or a vector box's value: ignored while the focused box
    // is being edited, and taken as the edit's start value while focused.
    void SetFloatValueFromScript(double x);
    void SetIntValueFromScript(std::int64_t v);
    void ChangeInputType(std::uint8_t type);
    void SetDecimals(std::int32_t n);
    void SetPrefixLabel(const std::string& label);
    double GetWrap() const { return wrap; }
    void SetWrap(double w) { wrap = w; }
    double GetValueAsDouble() const;
    // The multi-line switch is the shown text's own flag (it lays the text out on several
    // lines); a number box never switches it on from a script.
    void SetMultiLine(bool on) { Shown().SetWrap(on && inputType == kText); }
    bool IsMultiLine() const { return frame.GetTextObject() != nullptr && frame.GetTextObject()->wrap; }
    // x in fixed notation with n decimals, trailing zeros (and a trailing point) cut.
    static std::string FormatNumber(double x, std::int32_t n);
    // A float as a 64-bit integer: truncated toward zero; NaN gives 0, a value beyond
    // the range the nearest limit.
    static std::int64_t ToInteger(double x);

    // The value steps of editing: the values follow the shown text (and report the
    // change), the start of an edit is remembered, and its end reports a commit when
    // the value changed. OnTextEdited is for a caller that set the shown text itself:
    // the value changed when the shown text did since the box last looked at it.
    void OnTextEdited();
    void TakeSnapshot();
    void CommitIfChanged();

    // Focus starts an edit (its snapshot) and ends it: the value is shown again and
    // committed when it changed.
    void OnFocus() override;
    void OnFocusEnd() override;
    bool IsFocused() const { return focused_; }

    // ---- editing and scrubbing (the UI calls these; keys are SDL3 key codes) --------------
    void OnHover() override;
    void OnHoverEnd() override;
    void OnPressStart(UIFrame* f, TVector2<float> pos, std::uint8_t clicks) override;
    void OnPressCancel() override;
    void OnPress(UIFrame* f, TVector2<float> pos) override;
    void OnMouseMove(UIFrame* f, TVector2<float> pos) override;
    void OnKeyDown(std::uint32_t key) override;
    void OnTextInput(std::string_view typed) override;
    // A right press over a number box arms a scrub (no press start runs).
    void BeginRightButtonScrub(UIFrame* f, TVector2<float> screenPos);
    // Focus given by a script: the caret after the text, no selection.
    void MoveCaretToEnd();
    bool IsSelecting() const;
    // A clipboard answer for the paste numbered `ticket`: applied only while the box is
    // alive, focused and that paste is still the latest one.
    static void PasteCallback(const std::weak_ptr<Widget>& box, std::uint64_t ticket, const std::string& text);
    // Bytes that are no UTF-8 (and NUL bytes, which would end the text) become U+FFFD.
    static std::string ValidText(std::string_view bytes);
    static bool IsValidText(std::string_view bytes);
    void ApplyShowNoValue(bool show) override;
    void SetFontSize(float size) override;
    void SetFontBold(bool on) override;
    void SetFontName(const std::string& name) override;
    void ApplyLook() override;
    void ApplyStyle() override;
    std::uint8_t GetCursor(const UIFrame& f) const override;
    std::size_t MemoryUsage() const override;
    lua::LuaRef GetValueIntoLuaObj(lua_State* L) override;
    void SetValueFromLuaObj(lua::LuaRef value) override;

    // The record: type 306 version 2, then the base record. The keyed form shows the
    // value it read.
    void Save(XFile& out) const override;
    void Load(XFile& in) override;
    void Serialize(XNode& node) override;
    static void LuaReg(lua_State* L);

    std::uint8_t inputType = kText;
    double floatValue = 0.0;
    std::int64_t intValue = 0;
    Rangef range{0.0f, 0.0f};
    Rangei rangei{0, 0};
    double wrap = 0.0;
    std::int8_t decimals = -1;
    std::string prefixLabel;
    std::int64_t committedInt = 0;
    double committedFloat = 0.0;
    std::string committedText;
    bool edited = false;
    std::uint64_t pasteTicket = 0;

private:
    bool IsFocusedBeingEdited() const;
    // A scrub of this box runs: past its threshold (armed alone is not yet), this box pressed.
    bool IsBeingScrubbed() const;
    double ClampFloat(double x) const;
    std::int64_t ClampInt(std::int64_t v) const;
    void ShowValue();
    bool IsPressed() const;
    void ShowCaret(bool on);
    void BeginScrub(TVector2<float> pos, bool right);
    void ScrubStep(TVector2<float> pos);
    void Copy();
    void Cut();
    void Paste();

    // Notes the shown text's present revision as the one the box has looked at.
    void NoteTextAgrees();
    // The box edited its shown text; `changed`: the edit changed its bytes. A text a
    // record gave goes (the value is the shown text again), and a changed value is
    // reported.
    void OnShownEdited(bool changed);
    // The box's own edit: the selection (if any) replaced by `bytes` at the caret.
    void ReplaceSelection(std::string_view bytes);
    // The same with bytes that are no UTF-8 made valid first (a paste, an unusual key).
    [[gnu::noinline]] void ReplaceSelectionWithValid(std::string_view bytes);
    // ReplaceSelection over an active selection or while a record's text is the value:
    // apart, so a key at the caret keeps few registers.
    [[gnu::noinline]] void ReplaceSelectionComparing(UIText& shown, std::string_view bytes);
    void HoldRecordText(std::string value);
    void ReleaseRecordText();
    // The value's text changed: the numbers follow it and the change is reported.
    void OnValueTextChanged();
    [[gnu::noinline]] void ReadNumberFromShownText();

    UIFrame* prefixFrame_ = nullptr;
    bool focused_ = false;
    // The shown text's revision when the box last looked at it.
    std::uint64_t agreedRevision_ = ~std::uint64_t(0);
    // A text a record gave while the box shows another (see GetValueText).
    bool holdsRecordText_ = false;
    std::string recordText_;
};

} // namespace yq::ui
