/*
 * Runs a text box that edits a string, a whole number or a float through keys, the clipboard, Lua
 * or a drag that scrubs a number. The setters clamp first, then store intValue and floatValue
 * together and rewrite the shown text. Typed edits go the other way, from the shown text through
 * OnShownEdited into the numbers, and leave the typing as it stands. Changes are announced as they
 * happen, commits when focus ends or a scrub is released, judged against the values TakeSnapshot
 * kept. The scrub state lives in the UI object, not in the box.
 */
#include "MUI/UIInputbox.h"

#include "Core/Globals/UIVocabulary.h"
#include "Core/Script/LuaClass.h"
#include "Core/System/System.h"
#include "Core/XFile.h"
#include "MUI/UIRecordFields.h"
#include "MUI/UIValueLua.h"

#include <fmt/format.h>
#include <lua.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace yq::ui {

using namespace fields;

Inputbox::Inputbox(UI* ui, Widget* parent) : Widget(ui, parent) {
    ownLayoutDefaults_ = true;
    const UIStyle& style = GetUIStyle(frame.GetUI());
    frame.SetTexture("solid", UITextureScaleMode::FrameStretch, style.InputBg);
    frame.SetBorderColor(style.InputBorder);
    frame.SetSize({200, 30}, UISizeType::Units, UISizeType::Units);
    // Goes through the box's own SetText so that agreedRevision_ starts in step with the empty
    // text; otherwise the first look at the text could take this setup for an edit.
    SetText(std::string());
    frame.EnsureText().SetInkCenterY(true);
}

// ---- value model ------------------------------------------------------------------------------

std::int64_t Inputbox::ToInteger(double x) { return SaturatingInteger(x); }

// Prints x in fixed notation with at most 17 decimals, then strips trailing zeros: 2.5 with n = 4
// gives 2.5000 and comes out as 2.5, while 3 gives 3.0000 and comes out as 3. NaN and infinity are
// spelled out here so that their text does not depend on the formatter.
std::string Inputbox::FormatNumber(double x, std::int32_t n) {
    std::string s;
    if (std::isnan(x))
        s = std::signbit(x) ? "-nan" : "nan";
    else if (std::isinf(x))
        s = x < 0 ? "-inf" : "inf";
    else
        s = fmt::format("{:.{}f}", x, std::clamp(n, 0, 17));
    // Without a decimal point the zeros are part of the number: 100 with n = 0 must not be
    // stripped to 1.
    if (s.find('.') == std::string::npos)
        return s;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

// A positive wrap takes precedence and the range is then ignored. Otherwise equal ends mean that
// no range is set, so the default of two equal ends lets every value through. NaN fails both
// comparisons and is returned as it is.
double Inputbox::ClampFloat(double x) const {
    if (wrap > 0.0)
        return std::fmod(x, wrap);
    const double a = range.a, b = range.b;
    if (a == b)
        return x;
    if (x < a)
        return a;
    return x > b ? b : x;
}

// The same rule as the range part of ClampFloat, on the integer range: equal ends mean no limit.
// With 0 to 10, 15 becomes 10 and -3 becomes 0.
std::int64_t Inputbox::ClampInt(std::int64_t v) const {
    if (rangei.a == rangei.b)
        return v;
    if (v < rangei.a)
        return rangei.a;
    return v > rangei.b ? rangei.b : v;
}

void Inputbox::SetText(const std::string& value) {
    // Shown first: `value` may be the held record text.
    frame.SetText(value);
    ReleaseRecordText();
    // Noted last, after the text is set, so that the box's own write is not later counted as an
    // edit by OnTextEdited or ReplaceSelection.
    NoteTextAgrees();
}

// Remembers the revision of the shown text that the value already accounts for. Comparing two
// revisions later tells whether the text was touched, without keeping or comparing a copy of it.
void Inputbox::NoteTextAgrees() { agreedRevision_ = Shown().textRevision; }

// Keeps a record's text as the value while the box shows something else, for instance 5 on screen
// and 5.00 in the record. When both are the same nothing is held, since the shown text can stand
// for the value by itself.
void Inputbox::HoldRecordText(std::string value) {
    if (value == GetShownText()) {
        ReleaseRecordText();
        return;
    }
    recordText_ = std::move(value);
    holdsRecordText_ = true;
}

void Inputbox::ReleaseRecordText() {
    if (!holdsRecordText_)
        return;
    holdsRecordText_ = false;
    // Assigning a fresh string, where clear() would usually keep the buffer, lets the memory of a
    // long record text go.
    recordText_ = std::string();
}

// Clamps before anything is stored, so both number fields and the text come from the same value.
// An Int box shows the integer form; otherwise the float is printed with the chosen decimals, or 4
// when decimals is -1. Only the text is shortened, floatValue keeps its precision.
void Inputbox::SetFloatValue(double x) {
    x = ClampFloat(x);
    floatValue = x;
    intValue = ToInteger(x);
    SetText(inputType == kInt ? std::to_string(intValue) : FormatNumber(x, decimals >= 0 ? decimals : 4));
}

// The integer counterpart of SetFloatValue. floatValue is overwritten as well, so a fraction it
// held before is gone afterwards. Above 2^53 the double may only be near v, while intValue stays
// exact.
void Inputbox::SetIntValue(std::int64_t v) {
    v = ClampInt(v);
    intValue = v;
    floatValue = static_cast<double>(v);
    SetText(inputType == kInt ? std::to_string(v) : FormatNumber(floatValue, decimals >= 0 ? decimals : 4));
}

// The scrub state belongs to the UI and can serve another box, so an active scrub counts as this
// box's only while this box is also the pressed widget.
bool Inputbox::IsBeingScrubbed() const {
    UI* ui = frame.GetUI();
    return ui != nullptr && ui->scrub.active && ui->GetPressedWidget().get() == this;
}

bool Inputbox::IsFocusedBeingEdited() const { return focused_ && (edited || IsBeingScrubbed()); }

// A script must not overwrite what the user is typing or dragging. In a focused but untouched box
// an equal value is skipped too, because SetFloatValue would rewrite the shown text for nothing.
void Inputbox::SetFloatValueFromScript(double x) {
    if (IsFocusedBeingEdited() || (focused_ && x == floatValue))
        return;
    SetFloatValue(x);
    // Makes the script's value the new baseline; without this, leaving the box would compare it
    // with the value from focus time and announce a commit the user never made.
    if (focused_)
        TakeSnapshot();
}

void Inputbox::SetIntValueFromScript(std::int64_t v) {
    if (IsFocusedBeingEdited() || (focused_ && v == intValue))
        return;
    SetIntValue(v);
    if (focused_)
        TakeSnapshot();
}

// Rebuilds the shown text from the stored value of the current type. Numbers pass through their
// setters, so they are clamped again and both number fields are rewritten, and a held record text
// is released.
void Inputbox::ShowValue() {
    if (inputType == kText)
        SetText(GetValueText());
    else if (inputType == kInt)
        SetIntValue(intValue);
    else if (inputType == kFloat)
        SetFloatValue(floatValue);
}

void Inputbox::ChangeInputType(std::uint8_t type) {
    if (type == inputType)
        return;
    // The multi-line switch stays: it is the shown text's own, whatever the type.
    inputType = type;
    // Must follow the type change, since the setters format by inputType. Going from Float to Int
    // shows intValue and sets floatValue to it: a box at 2.7 loses its fraction, and switching
    // back does not restore it.
    ShowValue();
}

void Inputbox::SetDecimals(std::int32_t n) {
    // Clamped before the narrowing to eight bits, so that a large n cannot wrap around into the
    // valid range. -1 stands for the default of 4 decimals used when a float is shown.
    const auto d = static_cast<std::int8_t>(std::clamp(n, -1, 17));
    if (d == decimals)
        return;
    decimals = d;
    if (inputType == kFloat)
        SetFloatValue(floatValue);
}

// A Text box yields 0.0 even if its text looks like a number; the text is not parsed here.
double Inputbox::GetValueAsDouble() const {
    if (inputType == kInt)
        return static_cast<double>(intValue);
    return inputType == kFloat ? floatValue : 0.0;
}

void Inputbox::SetPrefixLabel(const std::string& label) {
    if (label == prefixLabel)
        return;
    prefixLabel = label;
    // The prefix frame is made with the first label that is not empty, so boxes without one carry
    // no extra frame. An empty label later only detaches the frame, and the next label reuses it
    // with its fonts and colours.
    if (prefixFrame_ == nullptr) {
        if (label.empty())
            return;
        prefixFrame_ = frame.AddChildFrameFirst();
        prefixFrame_->SetSize({100, 100}, UISizeType::Ratio, UISizeType::Percent);
        prefixFrame_->SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
        prefixFrame_->SetMarginAndMode({8, 0}, UIPropertyMode::Override);
        prefixFrame_->SetHitIncludesMargin(true);
        UIText& t = prefixFrame_->EnsureText();
        prefixFrame_->SetTextColor(GetUIStyle(frame.GetUI()).TextLabel);
        t.SetAlign({0.5f, 0.5f});
        t.SetInkCenterY(true);
        t.inkCenterX = true;
        t.shrinkToFit = true;
        t.SetFontName(fontName);
        t.SetFontSize(fontSize * 20.0f);
        frame.TextAfter = prefixFrame_;
    }
    // Read before SetAttached, which is the call meant to change it; afterwards a newly attached
    // prefix could not be told from one that was there all along.
    const bool attaching = !label.empty() && !prefixFrame_->Visible;
    prefixFrame_->SetAttached(!label.empty());
    if (!label.empty())
        prefixFrame_->SetText(label);
    // Attaching tells nobody, and the label may be the one the prefix had before.
    if (attaching)
        MarkDirty();
}

// ---- editing steps ------------------------------------------------------------------------------

namespace {

// The integer at the start of `s` as stoi reads it: 32 bits, else nothing.
bool ParseInt32(const std::string& s, std::int64_t& out) {
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE left by
    // some other call would make a good number fail.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    // An end still at the start means no digits were read. Trailing characters are accepted: 12abc
    // gives 12, and 1e3 gives 1 because reading stops at the e. 3000000000 fits 64 bits but not 32
    // and is refused.
    if (end == s.c_str() || errno == ERANGE || v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        return false;
    out = v;
    return true;
}

// Like ParseInt32, takes the number at the start and ignores what follows. out is written only on
// success, so the caller's value survives a failure. Text such as 1e999 sets ERANGE and is
// refused.
bool ParseDouble(const std::string& s, double& out) {
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || errno == ERANGE)
        return false;
    out = v;
    return true;
}

} // namespace

void Inputbox::OnTextEdited() { OnShownEdited(Shown().textRevision != agreedRevision_); }

// The one way by which edits of the shown text become a change of the value. While a record's text
// is held, the caller's flag is replaced by a comparison with that text, because it, and not the
// text on screen before the edit, was the value.
void Inputbox::OnShownEdited(bool changed) {
    // The value was the record's text until now.
    if (holdsRecordText_) {
        changed = GetShownText() != recordText_;
        // Only after the comparison above, as releasing empties recordText_.
        ReleaseRecordText();
    }
    // Noted before the change is announced, so that a look at the text during the announcement
    // does not find the same edit a second time.
    NoteTextAgrees();
    if (changed)
        OnValueTextChanged();
}

// Puts bytes in place of the selection, or at the caret if there is none. The plain caret case is
// settled by flags and revisions alone, so typing into a long text makes no copy of it; the other
// cases go to ReplaceSelectionComparing.
void Inputbox::ReplaceSelection(std::string_view bytes) {
    UIText& t = Shown();
    if (t.selectionActive || holdsRecordText_) {
        ReplaceSelectionComparing(t, bytes);
        return;
    }
    // At the caret the text changes unless there are no bytes; a shown text set from
    // outside since the box last looked is a change of its own. Nothing the insertion
    // runs looks at the box.
    const bool changed = !bytes.empty() || t.textRevision != agreedRevision_;
    t.InsertText(bytes);
    agreedRevision_ = t.textRevision;
    if (changed)
        OnValueTextChanged();
}

// Handles the cases where inserting bytes need not change the value. unseen is read before the
// insertion, since the insertion itself may move the revision and hide an earlier change from
// outside.
void Inputbox::ReplaceSelectionComparing(UIText& t, std::string_view bytes) {
    const bool unseen = t.textRevision != agreedRevision_;
    if (!t.selectionActive) {
        // At the caret, while a record's text is the value: compared with that text.
        t.InsertText(bytes);
        OnShownEdited(true);
        return;
    }
    // Over a selection the text may come out as it was.
    const std::string before = t.text;
    t.InsertText(bytes);
    OnShownEdited(unseen || t.text != before);
}

// Valid bytes, the usual case, go in without building a second string; ValidText allocates only
// when something has to be replaced.
void Inputbox::ReplaceSelectionWithValid(std::string_view bytes) {
    if (IsValidText(bytes))
        ReplaceSelection(bytes);
    else
        ReplaceSelection(ValidText(bytes));
}

// Marks the box as edited before announcing, so that a script answering the change with a new
// value is refused by SetValueFromLuaObj. The numbers are read first, so the listener finds them
// in step with the text.
void Inputbox::OnValueTextChanged() {
    edited = true;
    if (inputType == kInt || inputType == kFloat)
        ReadNumberFromShownText();
    NotifyValueChange();
}

// Updates the numbers but leaves the text alone: with a range of 10 to 20, a typed 1 gives the
// value 10 while the box goes on showing 1 until ShowValue runs. Text that is no number, such as
// an empty box, leaves the last value in place.
void Inputbox::ReadNumberFromShownText() {
    const std::string& text = GetShownText();
    std::int64_t i = 0;
    double d = 0.0;
    // An Int box falls through to the float reading when the integer one fails: .5 has no leading
    // integer, and 3000000000 is beyond 32 bits, yet both parse as doubles and are then converted.
    if (inputType == kInt && ParseInt32(text, i)) {
        intValue = ClampInt(i);
        floatValue = static_cast<double>(intValue);
    } else if (ParseDouble(text, d)) {
        floatValue = ClampFloat(d);
        intValue = ToInteger(floatValue);
    }
}

// Sets the baseline that CommitIfChanged compares with. It is taken on focus, at the start of a
// scrub, and after a script sets a number in a focused box.
void Inputbox::TakeSnapshot() {
    committedInt = intValue;
    committedFloat = floatValue;
    committedText = GetShownText();
    edited = false;
    MarkValueGestureStart();
}

// Announces a commit only if the value differs from the baseline, then makes the current value the
// baseline, so a second call with nothing new stays silent. Numbers are compared as values, not as
// text: 5 retyped as 5.0 is no commit.
void Inputbox::CommitIfChanged() {
    bool changed = false;
    if (inputType == kInt)
        changed = intValue != committedInt;
    else if (inputType == kFloat)
        changed = !(floatValue == committedFloat);
    else
        changed = GetShownText() != committedText;
    if (changed)
        NotifyValueCommit();
    committedInt = intValue;
    committedFloat = floatValue;
    committedText = GetShownText();
    edited = false;
}

void Inputbox::OnFocus() {
    focused_ = true;
    const UIStyle& style = GetUIStyle(frame.GetUI());
    frame.SetTextureColor(style.InputBgFocus);
    frame.SetBorderColor(style.InputBorderFocus);
    ShowCaret(true);
    TakeSnapshot();
}

// Order matters here. The value is shown again, and thereby clamped, before the commit is judged,
// so what is announced is what the box keeps. Raising pasteTicket makes PasteCallback drop
// clipboard answers that are still under way.
void Inputbox::OnFocusEnd() {
    focused_ = false;
    // Clipboard answers asked for before now are stale.
    ++pasteTicket;
    const UIStyle& style = GetUIStyle(frame.GetUI());
    frame.SetBorderColor(style.InputBorder);
    frame.SetTextureColor(style.InputBg);
    ShowCaret(false);
    Shown().SetCaret(0);
    // The value as the box keeps it (a typed 1e3 shows as 1000).
    ShowValue();
    CommitIfChanged();
}

// ---- editing ------------------------------------------------------------------------------------

namespace {

// SDL3 key codes of the editing keys.
constexpr std::uint32_t kKeyBackspace = 0x08, kKeyTab = 0x09, kKeyReturn = 0x0D, kKeyDelete = 0x7F;
constexpr std::uint32_t kKeyA = 0x61, kKeyC = 0x63, kKeyV = 0x76, kKeyX = 0x78;
constexpr std::uint32_t kKeyInsert = 0x40000049u, kKeyHome = 0x4000004Au, kKeyEnd = 0x4000004Du;
constexpr std::uint32_t kKeyRight = 0x4000004Fu, kKeyLeft = 0x40000050u, kKeyDown = 0x40000051u,
                        kKeyUp = 0x40000052u, kKeyKpEnter = 0x40000058u;

struct Modifiers {
    bool shift = false, ctrl = false, alt = false;
    bool CtrlOnly() const { return ctrl && !shift && !alt; }
    bool ShiftOnly() const { return shift && !ctrl && !alt; }
};

// The modifiers and buttons as the UI's own events left them: while a box has the keys
// or a press, the program's game-side input state does not see them.
Modifiers HeldModifiers(const UI* ui) {
    Modifiers m;
    if (ui != nullptr) {
        m.shift = ui->IsShiftHeld();
        m.ctrl = ui->IsCtrlHeld();
        m.alt = ui->IsAltHeld();
    }
    return m;
}

bool ButtonHeld(const UI* ui, unsigned button) {
    // Button 1 is bit 0 and button 3 is bit 2, mask 4. The bounds keep the shift between 0 and 31,
    // since shifting a 32-bit value further is undefined.
    return ui != nullptr && button >= 1 && button <= 32 && (ui->GetHeldButtons() & (1u << (button - 1))) != 0;
}

// A plain press leaves a selection active with anchor and caret in the same place, so the active
// flag alone does not mean that any text is selected.
bool SelectionNonEmpty(const UIText& t) { return t.selectionActive && t.selectionAnchor != t.caret; }

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (!__builtin_add_overflow(a, b, &r))
        return r;
    // Two numbers of opposite sign cannot overflow when added, so on overflow the sign of b tells
    // which limit was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

} // namespace

// Tests whether bytes can be inserted unchanged: well-formed UTF-8 without NUL. A step is accepted
// only if it used as many bytes as its code point needs, so 0x20AC must have taken 3; a code point
// of 0x80 or more out of a single byte is refused.
bool Inputbox::IsValidText(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b != 0 && b < 0x80) {
            ++i; // the common case: plain ASCII
            continue;
        }
        const Utf8Step step = Utf8DecodeAt(bytes, i);
        // Counts at least one byte even if the decoder did not advance, so the loop always ends.
        const std::size_t n = step.next > i ? step.next - i : 1;
        const std::uint32_t cp = step.codePoint;
        const std::size_t want = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (cp == 0 || n != want)
            return false;
        i += n;
    }
    return true;
}

// Applies the same test as IsValidText, but swaps each failing step for a replacement character
// and goes on. That character takes three bytes, so the result can outgrow the reserved size when
// lone bytes are replaced.
std::string Inputbox::ValidText(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step step = Utf8DecodeAt(bytes, i);
        const std::size_t n = step.next > i ? step.next - i : 1;
        const std::uint32_t cp = step.codePoint;
        const std::size_t want = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (cp == 0 || n != want)
            out += kReplacement; // a NUL or a byte that starts no character
        else
            out.append(bytes.substr(i, n));
        i += n;
    }
    return out;
}

bool Inputbox::IsPressed() const {
    UI* ui = frame.GetUI();
    return ui != nullptr && ui->GetPressedWidget().get() == this;
}

bool Inputbox::IsSelecting() const {
    const UIText* t = frame.GetTextObject();
    return t != nullptr && t->selectionActive;
}

// Returns early when nothing changes, so repeated calls do not trigger a new layout.
void Inputbox::ShowCaret(bool on) {
    UIText& t = Shown();
    if (t.caretVisible == on)
        return;
    t.caretVisible = on;
    t.SetLayoutDirtyAndNotify();
}

void Inputbox::MoveCaretToEnd() { Shown().MoveCaretToEnd(); }

void Inputbox::OnHover() {
    const UIStyle& style = GetUIStyle(frame.GetUI());
    frame.SetTextureColor(focused_ ? style.InputBgFocus : style.InputBgHover);
}

void Inputbox::OnHoverEnd() {
    const UIStyle& style = GetUIStyle(frame.GetUI());
    frame.SetTextureColor(focused_ ? style.InputBgFocus : style.InputBg);
}

// Deletions and insertions end in OnShownEdited or ReplaceSelection, which keep the value in step;
// pure caret moves change no value and skip them. The letter shortcuts need Ctrl alone, so
// Ctrl+Shift+V does nothing here.
void Inputbox::OnKeyDown(std::uint32_t key) {
    UIText& t = Shown();
    const Modifiers m = HeldModifiers(frame.GetUI());
    switch (key) {
    case kKeyBackspace:
        if (t.DeleteBackward())
            OnShownEdited(true);
        break;
    case kKeyTab:
        if (IsMultiLine())
            ReplaceSelection("\t");
        break;
    case kKeyReturn:
    case kKeyKpEnter:
        if (IsMultiLine()) {
            ReplaceSelection("\n");
        } else {
            // In a single-line box Enter gives up the focus instead of inserting anything; the
            // commit belongs to OnFocusEnd.
            t.SetSelectionActive(false);
            if (UI* ui = frame.GetUI())
                ui->SetFocusedWidget(nullptr);
        }
        break;
    case kKeyA:
        if (m.CtrlOnly())
            t.SelectAll();
        break;
    case kKeyC:
        if (m.CtrlOnly())
            Copy();
        break;
    case kKeyV:
        if (m.CtrlOnly())
            Paste();
        break;
    case kKeyX:
        if (m.CtrlOnly())
            Cut();
        break;
    case kKeyInsert:
        if (m.CtrlOnly())
            Copy();
        else if (m.ShiftOnly())
            Paste();
        break;
    case kKeyDelete:
        // Shift+Delete is the older form of Cut, so it has to be tested before the plain deletion.
        if (m.ShiftOnly())
            Cut();
        else if (t.DeleteForward())
            OnShownEdited(true);
        break;
    case kKeyHome:
        if (m.shift)
            t.ExtendSelectionTo(0);
        else
            t.SetCaret(0);
        break;
    case kKeyEnd:
        if (m.shift)
            t.ExtendSelectionTo(t.text.size());
        else
            t.SetCaret(t.text.size());
        break;
    case kKeyRight: t.MoveCaretRight(m.ctrl, m.shift); break;
    case kKeyLeft: t.MoveCaretLeft(m.ctrl, m.shift); break;
    case kKeyDown: t.MoveCaretDown(m.shift); break;
    case kKeyUp: t.MoveCaretUp(m.shift); break;
    default: break;
    }
}

void Inputbox::Copy() { system::CopyTextToClipboard(Shown().GetSelectedText()); }

// Copies first, because the replacement removes the selection. With no selection, inserting no
// bytes leaves the shown text as it is.
void Inputbox::Cut() {
    Copy();
    ReplaceSelection("");
}

// The clipboard may answer later, so the callback gets a weak pointer, which does not keep the box
// alive, and a ticket. If a second paste takes ticket 6 before the answer to 5 arrives, the first
// answer is dropped and the text is not inserted twice.
void Inputbox::Paste() {
    const std::uint64_t ticket = ++pasteTicket;
    std::weak_ptr<Widget> box;
    // For any other type the pointer stays empty, and PasteCallback then does nothing.
    if (GetType() == kTypeId)
        box = GetSelf();
    system::WithClipboardText([box, ticket](const std::string& text) { PasteCallback(box, ticket, text); });
}

void Inputbox::PasteCallback(const std::weak_ptr<Widget>& box, std::uint64_t ticket, const std::string& text) {
    const std::shared_ptr<Widget> held = box.lock();
    // The type is checked before the static_cast below relies on it. An empty clipboard stops here
    // too, so it does not delete the selection.
    if (!held || held->IsDestroyed() || held->GetType() != kTypeId || text.empty())
        return;
    auto& self = static_cast<Inputbox&>(*held);
    UI* ui = self.frame.GetUI();
    // The box must still have the focus and no newer ticket; otherwise the text would land in a
    // box the user has left.
    if (ui == nullptr || ui->GetFocusedWidget() != held || self.pasteTicket != ticket)
        return;
    self.ReplaceSelectionWithValid(text);
}

void Inputbox::OnTextInput(std::string_view typed) {
    // Over the selection, or at the caret (kept on a character boundary), which then
    // follows the typed text. The value is the shown text: a key costs its insertion.
    // One ASCII byte other than NUL (nearly every key) is valid as it is.
    if (typed.size() == 1 && static_cast<unsigned char>(typed[0]) - 1u < 0x7Fu)
        ReplaceSelection(typed);
    else
        ReplaceSelectionWithValid(typed);
}

// ---- pointer: selection and scrubbing ------------------------------------------------------------

void Inputbox::OnPressStart(UIFrame* f, TVector2<float> pos, std::uint8_t clicks) {
    UI* ui = frame.GetUI();
    // Nothing is touched unless this box holds the press, since the scrub state below is shared
    // through the UI.
    if (ui == nullptr || !IsPressed())
        return;
    ScrubState& s = ui->scrub;
    s.active = false;
    s.rightButton = false;
    UIText& t = Shown();
    // On a number box the prefix is a drag handle, so a press there hides the caret and arms a
    // scrub instead of placing the caret. In a Text box it falls through to normal selection.
    if (prefixFrame_ != nullptr && f == prefixFrame_ && (inputType == kInt || inputType == kFloat)) {
        s.armed = true;
        t.SetSelectionActive(false);
        t.ResetCaret();
        ShowCaret(false);
        BeginScrub(pos, false);
        return;
    }
    s.armed = false;
    ShowCaret(true);
    if (clicks == 3) {
        t.SelectAll();
    } else if (clicks == 2) {
        t.SelectWordAt(pos);
    } else if (HeldModifiers(ui).shift) {
        t.ExtendSelectionTo(t.CaretFromPoint(pos));
    } else {
        t.SetCaretFromPoint(pos);
        t.SetSelectionActive(true); // a drag from here selects
    }
}

// Arms a scrub without starting it: active stays false until OnMouseMove sees enough movement. The
// start values serve OnPressCancel, and the snapshot makes the value before the drag the baseline
// for the commit on release.
void Inputbox::BeginScrub(TVector2<float> pos, bool right) {
    UI* ui = frame.GetUI();
    if (ui == nullptr)
        return;
    ScrubState& s = ui->scrub;
    s.active = false;
    s.armed = true;
    s.rightButton = right;
    s.lastPos = pos;
    s.startInt = intValue;
    s.startFloat = floatValue;
    s.remainder = 0.0;
    TakeSnapshot();
    if (!ui->IsTouchMode())
        ui->StartScrub(pos);
}

void Inputbox::BeginRightButtonScrub(UIFrame* f, TVector2<float> screenPos) {
    UI* ui = frame.GetUI();
    if (ui == nullptr || !IsEnabledInTree() || (inputType != kInt && inputType != kFloat))
        return;
    const TVector2<float> pos = f != nullptr ? f->ScreenToLayout(screenPos) : screenPos;
    // Set before scrubbing begins, because OnMouseMove and OnPress ignore a box that is not the
    // pressed widget.
    ui->SetPressedWidget(GetSelf());
    BeginScrub(pos, true);
}

// Turns movement under a held button into a scrub or a wider selection. An armed scrub starts once
// the pointer is more than 3 units away on either axis, so a slightly shaky click changes nothing;
// exactly 3 is not enough.
void Inputbox::OnMouseMove(UIFrame*, TVector2<float> pos) {
    UI* ui = frame.GetUI();
    if (ui == nullptr || !IsPressed())
        return;
    ScrubState& s = ui->scrub;
    // A scrub begun with the right button is followed by button 3, all else by button 1. If that
    // button is no longer held the move is ignored.
    if (!ButtonHeld(ui, s.armed && s.rightButton ? 3 : 1))
        return;
    UIText& t = Shown();
    if (s.armed && !s.active && (std::fabs(pos.x - s.lastPos.x) > 3.0f || std::fabs(pos.y - s.lastPos.y) > 3.0f)) {
        t.SetSelectionActive(false);
        t.ResetCaret();
        ShowCaret(false);
        s.active = true;
        // Measuring restarts here, so the value does not jump by the distance that was needed to
        // cross the threshold.
        s.lastPos = pos;
        s.startInt = intValue;
        s.startFloat = floatValue;
        s.remainder = 0.0;
        // The horizontal arrows while it lasts (the hover keeps them, see SetHoveredWidget).
        ui->SetCursorCode(9);
        return; // the way to the threshold is not applied
    }
    if (!s.active) {
        // The selection was made active by the press, so dragging moves its caret end while the
        // anchor stays.
        if (t.selectionActive)
            t.ExtendSelectionTo(t.CaretFromPoint(pos));
        return;
    }
    ScrubStep(pos);
}

// Applies one pointer move to the number. What rounding leaves over is carried in remainder to the
// next move, so slow drags add up. Needs a UI, which OnMouseMove has checked.
void Inputbox::ScrubStep(TVector2<float> pos) {
    ScrubState& s = frame.GetUI()->scrub;
    // Right or up raises the value; right and down by as much change nothing.
    const float df = (pos.x - s.lastPos.x) - (pos.y - s.lastPos.y);
    const double d = static_cast<double>(df);
    s.lastPos = pos;
    const Modifiers m = HeldModifiers(frame.GetUI());
    // Shift slows to a tenth and Ctrl speeds up tenfold; both together cancel out to 1.
    double speed = m.shift ? 0.1 : 1.0;
    if (m.ctrl)
        speed *= 10.0;
    if (inputType == kInt) {
        const double v = speed * d + s.remainder;
        // Ten tenths summed in binary fall just short of one: a hair's tolerance lets a
        // slow scrub step on every tenth pixel as it should.
        const double k = std::trunc(v + std::copysign(1e-9, v));
        // Only the unused fraction is carried on. Movement past the end of a range is not saved
        // up, so with a range of 0 to 10 a drag back by one pixel takes the value from 10 to 9 at
        // once.
        s.remainder = v - k;
        if (k != 0.0) {
            SetIntValue(SaturatingAdd(intValue, ToInteger(k)));
            NotifyValueChange();
        }
    } else if (inputType == kFloat) {
        double step = 0.0;
        const float width = range.b - range.a;
        // Picks the change per pixel. A wrap of 360 gives 1.44, and a range of 0 to 1 gives 0.004,
        // so 250 pixels cover the whole span. With no range, or one wider than 2000, it is 3
        // percent of the value and at least 0.03: at 100 a pixel is worth 3.
        if (wrap > 0.0)
            step = wrap / 250.0;
        else if (range.a != range.b && width > 0.0f && width <= 2000.0f)
            step = static_cast<double>(width) / 250.0;
        else
            step = std::max(std::fabs(floatValue), 1.0) * 0.03;
        step *= speed;
        const double target = step * d + floatValue + s.remainder;
        double rounded = target;
        // Rounds to the decimal place of the step's first digit, so dragging yields short numbers.
        // A step of 0.004 has n = 3 and keeps three decimals. A step of 1.44 has n = 0: from 0 one
        // pixel gives 1 with 0.44 carried, and the next reaches 2.88 and gives 3.
        if (step > 0.0) {
            const double n = std::clamp(-std::floor(std::log10(step)), 0.0, 12.0);
            const double scale = std::pow(10.0, n);
            rounded = std::round(target * scale) / scale;
        }
        s.remainder = target - rounded;
        // A value that is no number stays put rather than poisoning every later step.
        if (!std::isfinite(s.remainder))
            s.remainder = 0.0;
        if (!(rounded == floatValue)) {
            SetFloatValue(rounded);
            NotifyValueChange();
        }
    }
}

void Inputbox::OnPress(UIFrame* f, TVector2<float>) {
    UI* ui = frame.GetUI();
    if (ui != nullptr && IsPressed()) {
        // The commit comes before active is cleared, so a value a script sets while the commit is
        // announced is still refused.
        if (ui->scrub.active)
            CommitIfChanged();
        ui->scrub.active = false;
    }
    // A click without a drag leaves the empty selection that OnPressStart opened; it is closed
    // here, while a real selection stays.
    if (f != nullptr)
        if (UIText* t = f->GetTextObject(); t != nullptr && !SelectionNonEmpty(*t))
            t->SetSelectionActive(false);
}

void Inputbox::OnPressCancel() {
    UI* ui = frame.GetUI();
    if (ui == nullptr)
        return;
    ScrubState& s = ui->scrub;
    // Puts back the value from when the scrub became active. Listeners have already seen the steps
    // in between, so they are told of the return as a change, not as a commit.
    if (s.active) {
        if (inputType == kFloat)
            SetFloatValue(s.startFloat);
        else
            SetIntValue(s.startInt);
        NotifyValueChange();
    }
    s.active = false;
    s.rightButton = false;
    Shown().SetSelectionActive(false);
    ui->EndScrub();
}

// ---- look -------------------------------------------------------------------------------------------

void Inputbox::ApplyShowNoValue(bool show) { Shown().SetHidden(show); }

void Inputbox::SetFontSize(float size) {
    Widget::SetFontSize(size);
    // The factor 20 is the one SetPrefixLabel uses when it makes the frame; both must agree, or
    // the label would change size at the next font change.
    if (prefixFrame_ != nullptr)
        if (UIText* t = prefixFrame_->GetTextObject())
            t->SetFontSize(size * 20.0f);
}

void Inputbox::SetFontBold(bool on) {
    Widget::SetFontBold(on);
    if (prefixFrame_ != nullptr)
        if (UIText* t = prefixFrame_->GetTextObject())
            t->SetBold(on);
}

void Inputbox::SetFontName(const std::string& name) {
    Widget::SetFontName(name);
    if (prefixFrame_ != nullptr)
        if (UIText* t = prefixFrame_->GetTextObject())
            t->SetFontName(name);
}

void Inputbox::ApplyLook() {
    Widget::ApplyLook();
    frame.SetTextureColor(GetUIStyle(frame.GetUI()).InputBg);
    ShowValue();
}

// Refreshes colours only; unlike ApplyLook it does not rewrite the value's text.
void Inputbox::ApplyStyle() {
    const UIStyle& style = GetUIStyle(frame.GetUI());
    frame.SetTextureColor(style.InputBg);
    if (prefixFrame_ != nullptr)
        prefixFrame_->SetTextColor(style.TextLabel);
}

std::uint8_t Inputbox::GetCursor(const UIFrame& f) const {
    if (!IsEnabledInTree())
        return 1;
    // The same cursor code as during a scrub, so the handle announces the drag before it starts.
    // Without a prefix the pointer is null and never equals the address of a frame.
    if (&f == prefixFrame_ && (inputType == kInt || inputType == kFloat))
        return 9;
    return &f == &frame ? 3 : 1;
}

std::size_t Inputbox::MemoryUsage() const {
    // Counts only what this class adds to Widget, so that the base part is not counted twice when
    // the two are summed.
    return sizeof(Inputbox) - sizeof(Widget) + recordText_.capacity() + prefixLabel.capacity() +
           committedText.capacity();
}

// ---- values from and to Lua ----------------------------------------------------------------------------

lua::LuaRef Inputbox::GetValueIntoLuaObj(lua_State* L) {
    lua::EnsureStack(L, 1);
    if (inputType == kText) {
        const std::string& text = GetValueText();
        // Passes the length along, so text with embedded NUL bytes reaches Lua whole.
        lua_pushlstring(L, text.data(), text.size());
    } else if (inputType == kInt) {
        lua_pushinteger(L, intValue);
    } else if (inputType == kFloat) {
        lua_pushnumber(L, floatValue);
    } else {
        lua_pushnil(L);
    }
    return lua::LuaRef::Pop(L);
}

// Takes a value from a script: a refused write returns silently, a wrong type throws. A no-value
// object only switches the display and leaves the stored value alone. Types are strict, so a
// number box rejects the string 12 even though Lua could convert it.
void Inputbox::SetValueFromLuaObj(lua::LuaRef ref) {
    // An edit or a scrub in progress owns the value: a script's value is not even tested.
    if ((focused_ && inputType == kText) || edited || IsBeingScrubbed())
        return;
    const LuaRefView v(ref);
    const bool noValue = IsNoValueObject(v);
    SetShowNoValue(noValue);
    if (noValue)
        return;
    if (inputType == kText) {
        // Checked before lua_tolstring, which would otherwise turn a number on the stack into a
        // string in place.
        if (v.Type() != LUA_TSTRING)
            throw lua::LuaErrorText{"Input::SetValue: invalid value type"};
        std::size_t len = 0;
        const char* s = lua_tolstring(v.L(), v.Index(), &len);
        SetText(std::string(s, len));
        return;
    }
    if (inputType != kInt && inputType != kFloat)
        throw lua::LuaErrorText{"Input::SetValue: invalid input type"};
    if (v.Type() != LUA_TNUMBER)
        throw lua::LuaErrorText{"Input::SetValue: invalid value type"};
    // Integers are read as integers, because the way through a double would lose digits:
    // 9007199254740993 would arrive as 9007199254740992.
    const bool isInteger = lua_isinteger(v.L(), v.Index()) != 0;
    if (inputType == kInt)
        SetIntValueFromScript(isInteger ? static_cast<std::int64_t>(lua_tointeger(v.L(), v.Index()))
                                        : ToInteger(lua_tonumber(v.L(), v.Index())));
    else
        SetFloatValueFromScript(isInteger ? static_cast<double>(lua_tointeger(v.L(), v.Index()))
                                          : lua_tonumber(v.L(), v.Index()));
}

// ---- records ---------------------------------------------------------------------------------------------

void Inputbox::Save(XFile& out) const {
    // Load reads these fields in exactly this order. The type comes first, as it decides which
    // range follows; a Text box stores none. A new field needs a higher version and a version test
    // in Load.
    out.SaveTypeVer(kTypeId, kVersion);
    out.Save(inputType);
    out.SaveString(GetValueText());
    out.Save(floatValue);
    out.Save(intValue);
    if (inputType == kInt) {
        out.Save(rangei.a);
        out.Save(rangei.b);
    } else if (inputType == kFloat) {
        out.Save(range.a);
        out.Save(range.b);
    }
    out.Save(static_cast<std::uint8_t>(IsMultiLine() && inputType == kText));
    out.Save(decimals);
    Widget::Save(out);
}

void Inputbox::Load(XFile& in) {
    const std::uint16_t version = in.LoadTypeVer(kTypeId, kVersion);
    in.Load(inputType);
    std::string text;
    in.LoadString(text);
    // Shown at the next look (as the clone does at once).
    HoldRecordText(std::move(text));
    // The numbers are stored straight into the fields, not through the setters, which would clamp
    // against a range that has not been read yet and would drop the held text.
    in.Load(floatValue);
    in.Load(intValue);
    if (inputType == kInt) {
        in.Load(rangei.a);
        in.Load(rangei.b);
    } else if (inputType == kFloat) {
        in.Load(range.a);
        in.Load(range.b);
    }
    // As read, without the Text check a script's switch has.
    Shown().SetWrap(in.Load<std::uint8_t>() != 0);
    Shown().SetInkCenterY(true);
    // Records of version 1 have no decimals, so the box keeps the setting it already has and the
    // next bytes belong to Widget.
    if (version >= 2)
        in.Load(decimals);
    Widget::Load(in);
}

// Handles both directions of the keyed form. On writing, a Text type, zero numbers and decimals of
// -1 are left out, and reading turns their absence back into those values. The ranges are always
// written, and a missing one leaves the box's range as it was.
void Inputbox::Serialize(XNode& node) {
    Widget::Serialize(node);
    const bool reading = node.readMode != 0;
    if (reading) {
        XNode* t = node.FindChild("InputType");
        if (t == nullptr)
            inputType = kText;
        else
            XNode::StringToEnum(405, t->AsString().c_str(), inputType);
        XNode* f = node.FindChild("Float");
        floatValue = f != nullptr ? f->AsDouble() : 0.0;
        XNode* i = node.FindChild("Int");
        intValue = i != nullptr ? i->AsInt() : 0;
        if (XNode* r = node.FindChild("Range"))
            XSer(*r, range);
        if (XNode* r = node.FindChild("Rangei"))
            XSer(*r, rangei);
    } else {
        if (inputType != kText)
            node.AddChild("InputType")->SetString(EnumToStringYQType(405, inputType));
        if (floatValue != 0.0)
            node.AddChild("Float")->SetDouble(floatValue);
        if (intValue != 0)
            node.AddChild("Int")->SetInt(intValue);
        XSer(*node.AddChild("Range"), range);
        XSer(*node.AddChild("Rangei"), rangei);
    }
    std::string text = reading ? std::string() : GetValueText();
    SerText(node, "Text", text);
    bool multiLine = IsMultiLine();
    SerBool(node, "MultiLine", multiLine, false);
    if (reading)
        Shown().SetWrap(multiLine);
    if (!reading) {
        if (decimals != -1)
            node.AddChild("Decimals")->SetInt(decimals);
        return;
    }
    frame.EnsureText().SetInkCenterY(true);
    XNode* d = node.FindChild("Decimals");
    const std::int64_t read = d != nullptr ? d->AsInt() : -1;
    // Clamped while still 64 bits wide: 300 cut down to eight bits first would become 44, not fall
    // outside the range.
    decimals = static_cast<std::int8_t>(std::clamp<std::int64_t>(read, -1, 17));
    // A box read from a keyed record shows its value at once, as stored: the clamp of
    // a range given the wrong way round moves a value each time it runs, so a record
    // read twice would not read alike.
    // A number box keeps the record's text as its value's text until it is shown.
    if (inputType == kText) {
        SetText(text);
        return;
    }
    if (inputType == kInt)
        frame.SetText(std::to_string(intValue));
    else if (inputType == kFloat)
        frame.SetText(FormatNumber(floatValue, decimals >= 0 ? decimals : 4));
    // Must follow frame.SetText, since HoldRecordText compares with the shown text to decide
    // whether the record's own spelling has to be kept.
    HoldRecordText(std::move(text));
    NoteTextAgrees();
}

// ---- Lua ----------------------------------------------------------------------------------------------------

void Inputbox::LuaReg(lua_State* L) {
    LuaClass<Inputbox> cls(L, "Inputbox", LuaSides::Both);
    cls.Base<Widget>();
    cls.Inherit(&Widget::LuaRows);
    cls.Prop(
        "value : string|int|float",
        "The current value; its Lua type follows inputType ('Text' -> string, 'Int' -> int, 'Float' -> float).",
        [](Inputbox& b) {
            RequireLive(b);
            return ValueOut(b);
        },
        [](Inputbox& b, const lua::LuaRef& v) {
            RequireLive(b);
            b.SetValueFromLuaObj(v);
        });
    cls.Prop(
        "range : Range", "The valid range of values for the input box.",
        [](Inputbox& b) {
            RequireLive(b);
            // The pusher refers to the box by reference, so it has to run while the box still
            // exists.
            return LuaPusher{[&b](lua_State* state) {
                if (b.inputType == kInt)
                    lua::Push(state, b.rangei);
                else if (b.inputType == kFloat)
                    lua::Push(state, b.range);
                else
                    lua_pushnil(state);
            }};
        },
        [](Inputbox& b, const lua::LuaRef& v) {
            RequireLive(b);
            const LuaRefView view(v);
            // Either kind of range fills both fields, so the limits are in place whichever number
            // type the box has or gets later. The current value is not clamped here; the new range
            // applies when the value is next set, typed or shown. Large integer ends are rounded
            // in the float copy: 16777217 becomes 16777216.
            if (view.Type() == LUA_TUSERDATA && lua::Is<Rangef>(view.L(), view.Index())) {
                b.range = lua::GetAt<Rangef>(view.L(), view.Index());
                b.rangei = {ToInteger(b.range.a), ToInteger(b.range.b)};
            } else if (view.Type() == LUA_TUSERDATA && lua::Is<Rangei>(view.L(), view.Index())) {
                b.rangei = lua::GetAt<Rangei>(view.L(), view.Index());
                b.range = {static_cast<float>(b.rangei.a), static_cast<float>(b.rangei.b)};
            } else {
                throw lua::LuaErrorText{"Input::LuaSetRange: invalid range type"};
            }
        });
    cls.Prop(
        "inputType : string", "The type of input: 'Text', 'Int' or 'Float'.",
        [](const Inputbox& b) {
            RequireLive(b);
            return static_cast<lua_Integer>(b.inputType);
        },
        [](Inputbox& b, const lua::LuaRef& v) {
            RequireLive(b);
            const LuaRefView view(v);
            const auto word = [](const std::string& w) { return UIInputTypeWords().Value(w); };
            if (std::optional<std::uint8_t> t = EnumFromLua(view, word, "Inputbox::SetInputType - invalid type: "))
                b.ChangeInputType(*t);
        });
    cls.Prop(
        "multiLine : bool", "If true, the input box allows multiple lines of text.",
        [](const Inputbox& b) {
            RequireLive(b);
            return b.IsMultiLine();
        },
        [](Inputbox& b, bool on) {
            RequireLive(b);
            b.SetMultiLine(on);
        });
    cls.Prop(
        "decimals : int", "Display-only decimal limit for Float values (-1 = default). Stored value keeps full precision.",
        [](const Inputbox& b) {
            RequireLive(b);
            return static_cast<lua_Integer>(b.decimals);
        },
        [](Inputbox& b, double n) {
            RequireLive(b);
            // Converting a NaN or an out-of-range double to an integer is undefined, so both are
            // dealt with before the cast. The limits lie one beyond the valid ones and SetDecimals
            // does the final clamp: 1e300 becomes 18 here and 17 there.
            b.SetDecimals(static_cast<std::int32_t>(std::clamp(std::isnan(n) ? -1.0 : n, -2.0, 18.0)));
        });
    cls.Prop(
        "prefixLabel : string",
        "Short label shown inside the box, left of the value. On numeric inputs it doubles as a horizontal drag "
        "handle (drag to scrub the value).",
        [](const Inputbox& b) {
            RequireLive(b);
            return b.prefixLabel;
        },
        [](Inputbox& b, const std::string& label) {
            RequireLive(b);
            b.SetPrefixLabel(label);
        });
    cls.Prop(
        "wrap : float",
        "Wrap window for numeric values: >0 wraps via sign-preserving fmod instead of clamping to range (360 for "
        "angles: 725 becomes 5, -90 stays -90). 0 (default) = clamp to range. Also widens the drag-scrub sweep to "
        "cover the whole window.",
        [](const Inputbox& b) { return b.GetWrap(); }, [](Inputbox& b, double w) { b.SetWrap(w); });
    cls.Register();
}

} // namespace yq::ui
