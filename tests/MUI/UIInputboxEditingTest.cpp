// The input box's editing and scrubbing: focus and its commit, the editing keys with
// their modifiers, typed text, clipboard answers and their tickets, mouse selection, and
// scrubbing a number by dragging (steps, thresholds, speeds, commit and cancel).

#include "MUI/UIInputbox.h"

#include "UIEventBuilders.h"
#include "UIValueTestSupport.h"

#include "Core/System/SDLPlatform.h"
#include "Core/XFile.h"
#include "Core/XNode.h"

#include <gtest/gtest.h>

#include <functional>

#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace yq::ui {
namespace {

// SDL3 key codes.
constexpr std::uint32_t kBackspace = 0x08, kTab = 0x09, kReturn = 0x0D, kDelete = 0x7F, kA = 0x61, kX = 0x78;
// A key that types no character has bit 30 set over its scancode: kHome is 0x40000000 plus
// scancode 0x4A. The modifier keys in Hold follow the same rule, so 0x400000E1 goes with scancode
// 225 (0xE1).
constexpr std::uint32_t kHome = 0x4000004Au, kEnd = 0x4000004Du, kRight = 0x4000004Fu, kLeft = 0x40000050u,
                        kInsert = 0x40000049u;

// One bit for a modifier, so that a case can join them: Ctrl | Shift is 3, and Hold takes it apart
// again.
enum Mods : unsigned { None = 0, Shift = 1, Ctrl = 2, Alt = 4 };

// Holds one Inputbox in the base's window and drives it at two levels: events through the UI for
// modifiers, and direct Fire calls on the box for keys, text and the mouse.
class InputboxEditing : public test::ValueWidgetTest {
protected:
    // The two handlers put the reports into the log that TakeLog empties, as "change Inputbox
    // <value>" and "commit Inputbox <new> <old>", joined by "|". The script global b lets Eval
    // read the same box.
    InputboxEditing() {
        box = window->AddChild<Inputbox>();
        box->SetEvent(WidgetEvent::OnValueChange, "OnChange");
        box->SetEvent(WidgetEvent::OnValueCommit, "OnCommit");
        SetGlobal("b", box);
    }
    // Lets go of modifiers and buttons even when a failed ASSERT left a test early. The base part,
    // with its ui, is still alive while this body runs.
    ~InputboxEditing() override {
        Hold(None);
        ui.SetHeldButtons(0);
    }
    // The modifiers held, as the UI hears them: key events of the left Shift, the right
    // Ctrl and the left Alt.
    void Hold(unsigned mods) {
        struct Key {
            unsigned mod;
            std::uint32_t key, scancode;
        };
        // Sends an up event for a modifier that is not asked for, so a call sets the whole state:
        // Hold(Ctrl) after Hold(Shift) leaves Ctrl alone, and Hold(None) releases the three.
        for (const Key k : {Key{Shift, 0x400000E1u, 225}, Key{Ctrl, 0x400000E4u, 228}, Key{Alt, 0x400000E2u, 226}}) {
            const bool down = (mods & k.mod) != 0;
            sdl::Event e = sdl::MakeEvent(down ? sdl::EVENT_KEY_DOWN : sdl::EVENT_KEY_UP);
            e.key.key = k.key;
            e.key.scancode = k.scancode;
            e.key.down = down;
            ui.HandleEvent(e);
        }
    }
    // A mouse button held as the platform's events leave it (1 the left, 3 the right).
    void SetButton(unsigned b, bool down) {
        // Buttons count from 1, so the left is bit 0 (mask 1) and the right bit 2 (mask 4). A b of
        // 0 would make the shift count wrap round to a huge number. The other held buttons stay as
        // they are.
        const std::uint32_t bit = 1u << (b - 1);
        ui.SetHeldButtons(down ? ui.GetHeldButtons() | bit : ui.GetHeldButtons() & ~bit);
    }
    // The shown text with "|" at the caret and "[" at the anchor of a selection.
    std::string Marked() {
        const UIText& t = box->Shown();
        std::string s = t.text;
        // An active selection of no length looks like a plain caret here, so a test that cares
        // about the difference checks selectionActive or IsSelecting itself.
        const bool sel = t.selectionActive && t.selectionAnchor != t.caret;
        // The mark further back goes in first, because an insertion moves the offsets behind it.
        // With "abc", anchor 2 and caret 0, "[" gives "ab[c" and then "|" gives "|ab[c". An offset
        // past the text's end would make insert throw.
        if (sel && t.selectionAnchor > t.caret) {
            s.insert(t.selectionAnchor, "[");
            s.insert(t.caret, "|");
        } else {
            s.insert(t.caret, "|");
            if (sel)
                s.insert(t.selectionAnchor, "[");
        }
        return s;
    }
    // Empties the log after focusing, so a test's first TakeLog holds just what came after this
    // call.
    void Focus() {
        ui.SetFocusedWidget(box);
        TakeLog();
    }
    // A number box with a prefix label, focused, and a press on its label.
    void ArmOnLabel(std::uint8_t type) {
        // The button is marked as held before the press starts, since a scrub looks at the held
        // buttons while the pointer moves. The press arms the scrub; it takes Move calls past the
        // threshold to start it. The pointer goes back to the origin so that distances count from
        // the press.
        box->ChangeInputType(type);
        box->SetPrefixLabel("X");
        Focus();
        SetButton(1, true);
        pointer_ = {0, 0};
        box->FirePressStart(box->GetPrefixFrame(), pointer_, 1);
    }
    // Moves the pointer by (dx, dy) from its last place (layout space of the box).
    void Move(float dx, float dy) {
        // The place adds up over calls, so Move(2, 0) and then Move(-3, 3) end at (-1, 3) from the
        // press. FireMouseMove gets the place, not the step.
        pointer_ = {pointer_.x + dx, pointer_.y + dy};
        box->FireMouseMove(nullptr, pointer_);
    }
    std::shared_ptr<Inputbox> box;
    TVector2<float> pointer_{0, 0};
};

TEST_F(InputboxEditing, EditingKeysWithTheirModifiers) {
    struct Case {
        const char* what;
        const char* text;
        std::size_t anchor, caret;
        bool selecting;
        std::uint32_t key;
        unsigned mods;
        const char* after; // marked as Marked() shows it
    };
    // Anchor and caret are byte offsets. "a\xC3\xA9" is three bytes for two characters, so a caret
    // of 3 is its end and one backspace takes two bytes.
    const Case cases[] = {
        {"backspace", "abc", 3, 3, false, kBackspace, None, "ab|"},
        {"backspace removes a selection", "abcd", 1, 3, true, kBackspace, None, "a|d"},
        {"backspace at the start", "abc", 0, 0, false, kBackspace, None, "|abc"},
        {"backspace takes a whole character", "a\xC3\xA9", 3, 3, false, kBackspace, None, "a|"},
        {"delete", "abc", 0, 0, false, kDelete, None, "|bc"},
        {"tab in a single line", "ab", 1, 1, false, kTab, None, "a|b"},
        {"ctrl+a", "abc", 1, 1, false, kA, Ctrl, "[abc|"},
        {"ctrl+shift+a does nothing", "abc", 1, 1, false, kA, Ctrl | Shift, "a|bc"},
        {"a plain letter key does nothing here", "abc", 1, 1, false, kA, None, "a|bc"},
        {"home", "abc", 2, 2, false, kHome, None, "|abc"},
        {"shift+home", "abc", 2, 2, false, kHome, Shift, "|ab[c"},
        {"end", "abc", 0, 0, false, kEnd, None, "abc|"},
        {"shift+end", "abc", 1, 1, false, kEnd, Shift, "a[bc|"},
        {"right", "abc", 1, 1, false, kRight, None, "ab|c"},
        {"shift+left", "abc", 2, 2, false, kLeft, Shift, "a|b[c"},
        {"ctrl+left goes a word", "ab cd", 5, 5, false, kLeft, Ctrl, "ab |cd"},
        {"shift+delete cuts the selection", "abcd", 1, 3, true, kDelete, Shift, "a|d"},
        {"ctrl+x without a selection keeps the text", "abc", 1, 1, false, kX, Ctrl, "a|bc"},
        {"ctrl+insert copies and keeps", "abc", 0, 2, true, kInsert, Ctrl, "[ab|c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Focus();
        UIText& t = box->Shown();
        t.SetText(c.text);
        // SetText on the shown text goes past the box, so this call tells the box of the edit and
        // brings the value level with the text before the key arrives.
        box->OnTextEdited();
        // The fields are written directly, in this order after the text, to give the key an exact
        // start, including selections whose caret lies before the anchor.
        t.selectionAnchor = c.anchor;
        t.caret = c.caret;
        t.selectionActive = c.selecting;
        Hold(c.mods);
        box->FireKeyDown(c.key, "");
        Hold(None);
        EXPECT_EQ(Marked(), c.after);
        EXPECT_EQ(box->GetValueText(), box->GetShownText()) << "the value follows the shown text";
        // Ends the edit, so the next case starts with a fresh focus and not in the middle of this
        // one.
        ui.SetFocusedWidget(nullptr);
    }
}

// Typed keys give the value the key's own insertion while the value agrees with the
// shown text; whatever came between (a load, a script's text, other edits, invalid
// bytes, a selection) the value is the shown text after every key.
TEST_F(InputboxEditing, TypedKeysKeepTheValueOnTheShownText) {
    // A step's before runs ahead of the typed text; a null shown leaves the exact text open, and
    // then just the agreement of value and shown text is checked.
    struct Step {
        const char* what;
        std::function<void()> before;
        const char* typed;
        const char* shown;
    };
    // The steps build on one another in one edit: "ab", "abc", then X at offset 1 gives "aXbc",
    // and Y over offsets 0 to 2 gives "Ybc". A step added or moved in the middle changes what the
    // later ones expect.
    const std::vector<Step> steps = {
        {"at the end", [] {}, "ab", "ab"},
        {"again", [] {}, "c", "abc"},
        {"in the middle", [this] { box->Shown().caret = 1; }, "X", "aXbc"},
        {"over a selection", [this] {
             UIText& t = box->Shown();
             t.selectionAnchor = 0;
             t.caret = 2;
             t.selectionActive = true;
         }, "Y", "Ybc"},
        {"after a script set the text", [this] { box->SetText("zz"); box->Shown().caret = 2; }, "!", "zz!"},
        {"after the shown text changed by itself", [this] {
             // Writes the shown text without telling the box, so its value is still "zz!" when the
             // w arrives. Adding just the typed letter to the value would give "zz!w" instead of
             // "qqw".
             box->Shown().SetText("qq");
             box->Shown().caret = 2;
         }, "w", "qqw"},
        {"after a record was read", [this] {
             // The record holds "qqw", the box then shows "other", and loading brings back the
             // value "qqw" while "other" stays on show. The typed e goes to the shown text, so the
             // value becomes "othere" and the loaded one is given up.
             XFile out;
             box->Save(out);
             box->SetText("other");
             box->Shown().caret = 5;
             XFile in(out.Data());
             box->Load(in);
             EXPECT_EQ(box->GetValueText(), "qqw") << "the record's text, not shown yet";
         }, "e", "othere"},
        {"invalid bytes", [] {}, "\xFF", nullptr},
        {"an empty text", [] {}, "", nullptr},
    };
    Focus();
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        st.before();
        box->FireTextInput(st.typed);
        if (st.shown != nullptr) {
            EXPECT_EQ(box->GetShownText(), st.shown);
        }
        EXPECT_EQ(box->GetValueText(), box->GetShownText()) << "the value follows the shown text";
    }
    ui.SetFocusedWidget(nullptr);
}

// A key of one byte, each of the 256: a byte from 1 to 127 is a character of its own and
// goes in as it is; a NUL and a byte from 128 up (a lead or continuation byte alone, or
// none UTF-8 has) go in as U+FFFD. Every key changes the text and reports it.
TEST_F(InputboxEditing, EveryOneByteKey) {
    Focus();
    std::string expected;
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const char byte = static_cast<char>(b);
        // The text grows by 1 byte for 127 of the keys and by 3 for the other 129, which makes 514
        // bytes at the end. The caret is checked against this byte length, not against the 256
        // characters.
        expected += b >= 1 && b <= 127 ? std::string(1, byte) : std::string("\xEF\xBF\xBD");
        // The length is given because a NUL byte passed as a C string would be an empty text and
        // not a key.
        box->FireTextInput(std::string_view(&byte, 1));
        // An ASSERT, since the text is carried from key to key: after one mismatch the remaining
        // keys would fail as well.
        ASSERT_EQ(box->GetShownText(), expected);
        EXPECT_EQ(box->Shown().caret, expected.size());
        EXPECT_EQ(box->GetValueText(), expected);
        EXPECT_EQ(TakeLog(), "change Inputbox " + expected);
    }
    ui.SetFocusedWidget(nullptr);
}

// The value is the shown text at every point of an edit: inside the change handler (its
// argument and the box's value read there), after the edit, in the box's record and in
// its keyed form; an edit reports exactly when it changed the shown text's bytes, which
// the test compares itself (an edit over an equal selection, an empty one, a key with
// nothing to delete report nothing).
TEST_F(InputboxEditing, TheValueIsTheShownTextAtEveryPointOfAnEdit) {
    // Logs the handler's argument and the value read from the box at that moment as "v=value", so
    // a value that lags behind the text shows up as two different halves.
    Run("function obj:Seen(w, v) self.log[#self.log + 1] = v .. '=' .. w.value end");
    box->SetEvent(WidgetEvent::OnValueChange, "Seen");
    box->SetMultiLine(true);
    Focus();
    std::weak_ptr<Widget> weak = box;
    auto select = [this](std::size_t anchor, std::size_t caret) {
        UIText& t = box->Shown();
        t.selectionAnchor = anchor;
        t.caret = caret;
        t.selectionActive = true;
    };
    auto key = [this](std::uint32_t k, unsigned mods) {
        Hold(mods);
        box->FireKeyDown(k, "");
        Hold(None);
    };
    // Reads the ticket when the paste runs, so the answer counts as the latest one whatever the
    // steps before did to the ticket.
    auto paste = [this, weak](const std::string& text) { Inputbox::PasteCallback(weak, box->pasteTicket, text); };
    struct Step {
        const char* what;
        std::function<void()> edit;
    };
    // The offsets depend on the steps before. After the typing, backspace, tab and enter steps the
    // text is Y, U+FFFD, tab, newline; the replacement takes bytes 1 to 3, so select(4, 5) covers
    // the tab. At the end it is "pasted", U+FFFD, tab, newline, and select(7, 8) covers the middle
    // byte of the replacement.
    const std::vector<Step> steps = {
        {"typed at the end", [this] { box->FireTextInput("ab"); }},
        {"typed in the middle", [this] { box->Shown().caret = 1; box->FireTextInput("X"); }},
        {"typed over a selection", [&] { select(0, 2); box->FireTextInput("Y"); }},
        {"typed over an equal selection", [&] { select(0, 1); box->FireTextInput("Y"); }},
        {"nothing typed", [this] { box->FireTextInput(""); }},
        {"bytes that are no text", [this] { box->FireTextInput("\xFF"); }},
        {"backspace", [&] { box->MoveCaretToEnd(); key(kBackspace, None); }},
        {"delete at the end", [&] { key(kDelete, None); }},
        {"tab", [&] { key(kTab, None); }},
        {"enter", [&] { key(kReturn, None); }},
        {"tab over a selected tab", [&] { select(4, 5); key(kTab, None); }},
        {"cut of a selection", [&] { select(0, 1); key(kX, Ctrl); }},
        {"cut without a selection", [&] { key(kX, Ctrl); }},
        {"paste over a selection", [&] { select(0, 3); paste("pasted"); }},
        {"paste over an equal selection", [&] { select(0, 6); paste("pasted"); }},
        {"paste of bytes that are no text", [&] { paste("\xC3"); }},
        {"typed over a selection inside a character", [&] { select(7, 8); box->FireTextInput("Z"); }},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        const std::string before = box->GetShownText();
        st.edit();
        const std::string after = box->GetShownText();
        // An edit that leaves the bytes alone must leave the log empty, and a changing one must
        // log exactly one entry; a second report would add a "|" and fail here.
        EXPECT_EQ(TakeLog(), before == after ? std::string() : after + "=" + after);
        EXPECT_EQ(box->GetValueText(), after);
        EXPECT_EQ(Eval("b.value"), after);
        XFile out;
        box->Save(out);
        // A box outside any window reads the record, so the value it ends with can come from
        // nowhere but the record.
        Inputbox copy;
        XFile in(out.Data());
        copy.Load(in);
        EXPECT_EQ(copy.GetValueText(), after) << "the record";
        XNode node;
        box->Serialize(node);
        XNode* text = node.FindChild("Text");
        // A node without a "Text" child counts as the empty text.
        EXPECT_EQ(text != nullptr ? text->AsString() : std::string(), after) << "the keyed form";
    }
    // The last step cuts into a character, so its exact result is left open; the part before it
    // must still be whole.
    EXPECT_EQ(box->GetShownText().substr(0, 6), "pasted");
    const std::string last = box->GetShownText();
    ui.SetFocusedWidget(nullptr);
    EXPECT_EQ(TakeLog(), "commit Inputbox " + last + " ") << "the edit's commit, from the empty start";
}

// A script's change handler that writes the box's value sees it ignored while the edit
// lasts; one that changes the box's type mid-edit leaves the value the shown text, and
// the next key goes on from what the box shows.
TEST_F(InputboxEditing, AChangeHandlerThatEditsTheBox) {
    // Write sets the value before it logs, so "a=a" shows that the assignment had no effect.
    // Retype logs twice, before and after the type change: "a7" is no whole number, so the Int box
    // comes out as 0 and the log reads "a7|0".
    Run("function obj:Write(w, v) w.value = 'script' self.log[#self.log + 1] = v .. '=' .. w.value end\n"
        "function obj:Retype(w, v) self.log[#self.log + 1] = tostring(v) w.inputType = 'Int'"
        "  self.log[#self.log + 1] = tostring(w.value) end");
    box->SetEvent(WidgetEvent::OnValueChange, "Write");
    Focus();
    box->FireTextInput("a");
    EXPECT_EQ(TakeLog(), "a=a");
    EXPECT_EQ(box->GetValueText(), "a");
    box->SetEvent(WidgetEvent::OnValueChange, "Retype");
    box->FireTextInput("7");
    EXPECT_EQ(TakeLog(), "a7|0");
    EXPECT_EQ(box->GetShownText(), "0");
    EXPECT_EQ(box->GetValueText(), "0");
    EXPECT_EQ(Eval("b.value"), "0");
    box->SetEvent(WidgetEvent::OnValueChange, "Write");
    // The box shows "0" after the type change, so a 5 at the end makes the text "05" while the
    // value is the number 5. That is why the log and the shown text differ here.
    box->MoveCaretToEnd();
    box->FireTextInput("5");
    EXPECT_EQ(TakeLog(), "5=5") << "the number box ignores the script's write while edited";
    EXPECT_EQ(box->GetShownText(), "05");
    EXPECT_EQ(box->intValue, 5);
}

// The arrow keys as the UI routes them to the focused box: a line move past the last
// line (or above the first) does nothing at all, a selection included.
TEST_F(InputboxEditing, ALineMovePastTheEdgeLinesLeavesTheSelection) {
    constexpr std::uint32_t kDownKey = 0x40000051u, kUpKey = 0x40000052u;
    ui.SetAtlas(test::MakeTestAtlas()); // a font, so the text has lines
    box->SetMultiLine(true);
    struct Case {
        const char* what;
        std::size_t anchor, caret;
        std::uint32_t key;
        const char* after;
    };
    // In "ab\ncd" the newline is offset 2 and the second line begins at 3. Caret 4 is thus between
    // c and d, and caret 1 between a and b; neither is at an edge of its line, so a jump to the
    // line's end or start would show.
    for (const Case& c : {Case{"down on the last line", 5, 4, kDownKey, "ab\nc|d["},
                          Case{"up on the first line", 2, 1, kUpKey, "a|b[\ncd"}}) {
        SCOPED_TRACE(c.what);
        Focus();
        UIText& t = box->Shown();
        t.SetText("ab\ncd");
        box->OnTextEdited();
        t.selectionAnchor = c.anchor;
        t.caret = c.caret;
        t.selectionActive = true;
        // Goes through the UI and not through FireKeyDown, because the routing of arrow keys to
        // the focused box is part of what is tested. The release follows so that the key does not
        // stay down for the next case.
        ui.HandleEvent(testevents::Key(true, c.key));
        ui.HandleEvent(testevents::Key(false, c.key));
        EXPECT_EQ(Marked(), c.after);
        ui.SetFocusedWidget(nullptr);
    }
    // The same keys move between the lines.
    Focus();
    UIText& t = box->Shown();
    t.SetText("ab\ncd");
    box->OnTextEdited();
    t.SetCaret(1);
    ui.HandleEvent(testevents::Key(true, kDownKey));
    ui.HandleEvent(testevents::Key(false, kDownKey));
    // Offset 3 is the start of the second line. The check asks for the line and leaves the column
    // open.
    EXPECT_GE(t.caret, 3u) << Marked();
    EXPECT_FALSE(t.selectionActive);
}

TEST_F(InputboxEditing, EnterEndsASingleLineAndBreaksAMultiLine) {
    // Set before the focus, so "a" is the value the edit starts from and the commit names it as
    // the old one: "commit Inputbox ab a".
    box->SetText("a");
    Focus();
    box->MoveCaretToEnd();
    box->OnTextInput("b");
    EXPECT_EQ(TakeLog(), "change Inputbox ab");
    box->FireKeyDown(kReturn, "");
    // In a single line, enter ends the focus, and the commit comes with that. The caret is hidden
    // and goes back to offset 0.
    EXPECT_EQ(ui.GetFocusedWidget(), nullptr);
    EXPECT_EQ(TakeLog(), "commit Inputbox ab a");
    EXPECT_FALSE(box->Shown().caretVisible);
    EXPECT_EQ(box->Shown().caret, 0u);

    box->SetMultiLine(true);
    Focus();
    box->MoveCaretToEnd();
    box->FireKeyDown(kReturn, "");
    box->FireKeyDown(kTab, "");
    EXPECT_EQ(ui.GetFocusedWidget(), box);
    EXPECT_EQ(Marked(), "ab\n\t|");
    // Two changes and no commit: in a multi-line box both keys insert their character and the edit
    // goes on.
    EXPECT_EQ(TakeLog(), "change Inputbox ab\n|change Inputbox ab\n\t");
}

TEST_F(InputboxEditing, TypedTextReplacesTheSelectionAndStaysValid) {
    Focus();
    struct Case {
        const char* what;
        const char* before;
        std::size_t anchor, caret;
        bool selecting;
        std::string typed;
        const char* after;
    };
    // The string with a NUL needs its length, or it would end at the "a". The expected text is
    // split before "b" because b is a hex digit and would be read as part of the \xBD escape. The
    // caret of 99 is brought back to the end, offset 2, before "c" goes in.
    const Case cases[] = {
        {"at the caret", "ac", 1, 1, false, "b", "ab|c"},
        {"over a selection", "abcd", 0, 4, true, "x", "x|"},
        {"an empty selection only ends", "ab", 1, 1, true, "x", "ax|b"},
        {"a cut character becomes one replacement", "", 0, 0, false, "\xC3", "\xEF\xBF\xBD|"},
        {"a stray continuation byte", "", 0, 0, false, "a\x80z", "a\xEF\xBF\xBDz|"},
        {"a NUL byte", "", 0, 0, false, std::string("a\0b", 3), "a\xEF\xBF\xBD" "b|"},
        {"a caret past the end", "ab", 0, 99, false, "c", "abc|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UIText& t = box->Shown();
        t.SetText(c.before);
        t.selectionAnchor = c.anchor;
        t.caret = c.caret;
        t.selectionActive = c.selecting;
        box->OnTextInput(c.typed);
        // Marked is called after the input alone, since the case with caret 99 would make it throw
        // before.
        EXPECT_EQ(Marked(), c.after);
        EXPECT_FALSE(t.selectionActive);
    }
}

TEST_F(InputboxEditing, TypedLettersInANumberBoxKeepTheValue) {
    box->ChangeInputType(Inputbox::kInt);
    box->SetIntValue(7);
    Focus();
    box->MoveCaretToEnd();
    box->OnTextInput("x");
    EXPECT_EQ(box->GetShownText(), "7x");
    // "7x" is no number, so the last good value stays while the text is being edited. The end of
    // the focus writes that value back into the shown text.
    EXPECT_EQ(box->intValue, 7);
    ui.SetFocusedWidget(nullptr);
    EXPECT_EQ(box->GetShownText(), "7");
    EXPECT_EQ(TakeLog().find("commit"), std::string::npos) << "no change, no commit";
}

TEST_F(InputboxEditing, ClipboardAnswersObeyTheirTickets) {
    Focus();
    box->SetText("ab");
    box->MoveCaretToEnd();
    std::weak_ptr<Widget> weak = box;
    struct Case {
        const char* what;
        // Added to the ticket that is current when the case runs: 0 stands for the latest paste
        // and -1 for the one before it.
        int ticketOffset; // from the box's current ticket
        bool focused;
        std::string text;
        const char* shown;
    };
    // The cases share one text: X goes in after "ab", the next two answers must leave "abX" alone,
    // and the last adds one replacement character for its single bad byte.
    const Case cases[] = {
        {"the latest answer", 0, true, "X", "abX"},
        {"an older paste", -1, true, "Y", "abX"},
        {"an empty clipboard", 0, true, "", "abX"},
        {"bytes that are no text", 0, true, "\xFF", "abX\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Inputbox::PasteCallback(weak, box->pasteTicket + c.ticketOffset, c.text);
        EXPECT_EQ(box->GetShownText(), c.shown);
    }
    const std::uint64_t ticket = box->pasteTicket;
    ui.SetFocusedWidget(nullptr);
    EXPECT_NE(box->pasteTicket, ticket) << "focus end makes earlier answers stale";
    ui.SetFocusedWidget(box);
    // The box has the focus again here, so the focus alone would let the answer in; it is the old
    // ticket that keeps Z out.
    Inputbox::PasteCallback(weak, ticket, "Z");
    EXPECT_EQ(box->GetShownText().find('Z'), std::string::npos);
    // An answer for a box that went is dropped.
    const std::uint64_t last = box->pasteTicket;
    // The first answer meets a box that has left its window but is still held by the fixture, the
    // second comes after the fixture has given up its reference too. Both calls just have to
    // return without harm.
    window->RemoveChild(box);
    Inputbox::PasteCallback(weak, last, "Z");
    box.reset();
    Inputbox::PasteCallback(weak, last, "Z");
}

TEST_F(InputboxEditing, FocusColoursAndCaret) {
    const UIStyle& style = GetUIStyle(&ui);
    ui.SetFocusedWidget(box);
    EXPECT_TRUE(box->Shown().caretVisible);
    EXPECT_EQ(box->frame.BorderColor, style.InputBorderFocus);
    EXPECT_EQ(box->frame.GlyphColor, style.InputBgFocus);
    // The focus colour wins over hovering while the box is focused; the same call after the focus
    // ends does change the background.
    box->FireHover();
    EXPECT_EQ(box->frame.GlyphColor, style.InputBgFocus);
    ui.SetFocusedWidget(nullptr);
    EXPECT_FALSE(box->Shown().caretVisible);
    EXPECT_EQ(box->frame.BorderColor, style.InputBorder);
    box->FireHover();
    EXPECT_EQ(box->frame.GlyphColor, style.InputBgHover);
    box->FireHoverEnd();
    EXPECT_EQ(box->frame.GlyphColor, style.InputBg);
}

TEST_F(InputboxEditing, ClicksPlaceSelectWordsAndSelectAll) {
    box->SetText("one two");
    Focus();
    SetButton(1, true);
    // The last argument is the number of clicks: 3 selects the whole text, while 1 below starts an
    // empty selection at the clicked place that a drag can widen.
    box->FirePressStart(&box->frame, {0, 0}, 3);
    EXPECT_EQ(Marked(), "[one two|");
    box->FirePress(&box->frame, {0, 0});
    EXPECT_EQ(Marked(), "[one two|") << "a selection stays after the release";
    box->FirePressStart(&box->frame, {0, 0}, 1);
    EXPECT_TRUE(box->IsSelecting()) << "a drag from the click selects";
    box->FirePress(&box->frame, {0, 0});
    EXPECT_FALSE(box->IsSelecting()) << "an empty selection ends with the release";
}

TEST_F(InputboxEditing, IntScrubStepsWithSpeeds) {
    struct Case {
        const char* what;
        unsigned mods;
        float dx, dy;
        std::int64_t change;
    };
    // A pixel right or up counts +1, left or down -1, and the two axes add up, so 10 right and 10
    // down give 0. Shift makes a tenth of it and Ctrl ten times; together they cancel out, so 10
    // pixels give 10.
    const Case cases[] = {
        {"right", None, 10, 0, 10},         {"shift", Shift, 10, 0, 1},
        {"ctrl", Ctrl, 10, 0, 100},         {"shift and ctrl", Shift | Ctrl, 10, 0, 10},
        {"up", None, 0, -10, 10},           {"right and down", None, 10, 10, 0},
        {"left", None, -4, 0, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        box->SetIntValue(0);
        ArmOnLabel(Inputbox::kInt);
        // The pointer goes to (2, 0), then (-1, 3), then (4, 3). The first two stay within 3
        // pixels of the press on both axes; the third is 4 away in x and starts the scrub.
        Move(2, 0);
        Move(-3, 3);
        EXPECT_FALSE(ui.scrub.active) << "3 pixels or less on each axis arm only";
        Move(5, 0);
        EXPECT_TRUE(ui.scrub.active);
        EXPECT_EQ(box->intValue, 0) << "the way to the threshold is not applied";
        // Held after the scrub has started, so the speed applies to the measured move alone.
        Hold(c.mods);
        Move(c.dx, c.dy);
        Hold(None);
        EXPECT_EQ(box->intValue, c.change);
        box->FirePress(box->GetPrefixFrame(), pointer_);
        // The commit comes with a release that left a different value. In the case whose moves
        // cancel out, the value is still 0 and nothing is committed.
        EXPECT_EQ(TakeLog().find("commit") != std::string::npos, c.change != 0);
        ui.SetFocusedWidget(nullptr);
        TakeLog();
    }
}

TEST_F(InputboxEditing, ASlowIntScrubCarriesItsRemainder) {
    ArmOnLabel(Inputbox::kInt);
    Move(5, 0);
    Hold(Shift);
    // With Shift a pixel is worth 0.1, so the value turns 1 at pixel 10 and 2 at pixel 20.
    // Rounding the moves one by one would keep it at 0, and a carried sum of tenths that ends just
    // below 1 would fail at pixel 10.
    for (int i = 1; i <= 25; ++i) {
        Move(1, 0);
        EXPECT_EQ(box->intValue, i / 10) << i;
    }
}

TEST_F(InputboxEditing, FloatScrubStepsFollowTheRangeWrapOrValue) {
    struct Case {
        const char* what;
        Rangef range;
        double wrap;
        double start;
        float pixels;
        double result;
    };
    // A range up to the limit or a wrap gives 0.004 of its width for a pixel: 10 pixels of 0..1
    // are 0.04, and 25 of 360 are 36. Otherwise a pixel is 0.03 of the start value: 15 at 500 and
    // 3 at 100, with 0.03 itself at 0.
    const Case cases[] = {
        {"range 0..1", {0, 1}, 0, 0.5, 10, 0.54},
        {"wrap 360", {0, 0}, 360, 0, 25, 36},
        {"no range at 0", {0, 0}, 0, 0, 10, 0.3},
        {"no range at 500", {0, 0}, 0, 500, 2, 530},
        {"a range wider than 2000", {0, 5000}, 0, 100, 1, 103},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        box->ChangeInputType(Inputbox::kFloat);
        box->range = c.range;
        box->wrap = c.wrap;
        box->SetFloatValue(c.start);
        ArmOnLabel(Inputbox::kFloat);
        Move(5, 0);
        // Single pixels show that the step stays that of the start: from 500, two moves of 15 give
        // 530, while a step taken anew from 515 would end at 530.45.
        for (int i = 0; i < static_cast<int>(c.pixels); ++i)
            Move(1, 0);
        EXPECT_NEAR(box->floatValue, c.result, 1e-9);
        box->FirePress(box->GetPrefixFrame(), pointer_);
        ui.SetFocusedWidget(nullptr);
        TakeLog();
    }
}

TEST_F(InputboxEditing, CancelRestoresTheStartWithoutACommit) {
    box->SetIntValue(5);
    ArmOnLabel(Inputbox::kInt);
    // Spent on the threshold, so the next 10 pixels alone count and 5 becomes 15.
    Move(5, 0);
    Move(10, 0);
    EXPECT_EQ(box->intValue, 15);
    TakeLog();
    // The cancel puts back the value from the scrub's start and reports that as one more change,
    // so listeners hear of the return to 5.
    box->FirePressCancel();
    EXPECT_EQ(box->intValue, 5);
    EXPECT_EQ(TakeLog(), "change Inputbox 5");
    ui.SetFocusedWidget(nullptr);
    EXPECT_EQ(TakeLog(), "") << "a cancelled scrub commits nothing";
    EXPECT_FALSE(ui.IsScrubbing());
}

TEST_F(InputboxEditing, ATypedChangeBecomesTheScrubsStart) {
    box->ChangeInputType(Inputbox::kInt);
    box->SetPrefixLabel("X");
    Focus();
    // ArmOnLabel is not used because the typed change has to fall between the focus and the press.
    // The commit then names 20 as the old value, not the one the box had when it was focused.
    box->Shown().SetText("20");
    box->OnTextEdited();
    TakeLog();
    SetButton(1, true);
    box->FirePressStart(box->GetPrefixFrame(), {0, 0}, 1);
    Move(5, 0);
    Move(1, 0);
    box->FirePress(box->GetPrefixFrame(), pointer_);
    EXPECT_EQ(TakeLog(), "change Inputbox 21|commit Inputbox 21 20");
}

TEST_F(InputboxEditing, RightButtonScrubsOnlyNumbers) {
    box->FirePressStart(&box->frame, {0, 0}, 1);
    // Clears the pressed widget, so that the checks after BeginRightButtonScrub show whether that
    // call itself took the press.
    ui.SetPressedWidget(nullptr);
    box->BeginRightButtonScrub(nullptr, {0, 0});
    EXPECT_EQ(ui.GetPressedWidget(), nullptr) << "a text box does not scrub";
    box->ChangeInputType(Inputbox::kInt);
    Focus();
    box->BeginRightButtonScrub(nullptr, {0, 0});
    EXPECT_EQ(ui.GetPressedWidget(), box);
    EXPECT_TRUE(ui.scrub.armed && ui.scrub.rightButton);
    SetButton(1, true);
    Move(10, 0);
    EXPECT_FALSE(ui.scrub.active) << "the right button drives a right-button scrub";
    // Now the right button is held as well. The first 10 pixels start the scrub and are not
    // applied, nor is the earlier move under the left button, so just the last 3 count.
    SetButton(3, true);
    Move(10, 0);
    Move(3, 0);
    EXPECT_EQ(box->intValue, 3);
    box->enabled = false;
    ui.SetPressedWidget(nullptr);
    box->BeginRightButtonScrub(nullptr, {0, 0});
    EXPECT_EQ(ui.GetPressedWidget(), nullptr) << "a disabled box does not scrub";
}

TEST(InputboxValidText, ReplacesWhatIsNoCharacter) {
    struct Case {
        std::string in, out;
    };
    // Bad sequences are replaced byte by byte: the overlong C0 AF gives two replacements and the
    // encoded surrogate ED A0 80 gives three. Whole characters of three and four bytes pass
    // unchanged.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Inputbox::ValidText(c.in), c.out);
        // A text is valid exactly when ValidText leaves it alone, so U+FFFD already in the input
        // counts as valid.
        EXPECT_EQ(Inputbox::IsValidText(c.in), c.in == c.out) << c.in;
    }
    // A NUL is refused although UTF-8 itself allows it, in step with the typed NUL that becomes
    // U+FFFD.
    EXPECT_FALSE(Inputbox::IsValidText(std::string("a\0b", 3)));
}

} // namespace
} // namespace yq::ui
