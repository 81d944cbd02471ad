// The members every widget shares in Lua (layout, look, text style, identity, tree,
// events), the window and label members and records, the key and size tables, and the
// UI table's glue.

#include "UIValueTestSupport.h"

#include "Core/Script/Script.h"
#include "Core/UI/Input.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "MUI/UIWidgetLua.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace yq::ui::test {
namespace {

// Drives widgets through a live Lua state and checks the outcome from both sides: the text of a
// Lua expression, and the C++ objects behind it. The fixture builds a panel holding a label and a
// button inside a window, then publishes them as the globals p, w, b and win, with the UI object
// as UI. Tests feed small snippets through RunCases when they should work and through Fails when
// they should raise. Rows of one table share the same widgets and Lua state, so a row can depend
// on what earlier rows wrote. Several tests clear window->dirty before a write to see whether that
// write marks the window.
struct Case {
    const char* code;   // run first
    const char* check;  // a Lua expression that must be true afterwards
};

// A snippet that must raise, with a fragment of the error it must raise. The fragment is searched
// for inside the message, so a row may give just the start of a long text. An empty fragment is
// found in whatever message comes back, so such a row asserts that the code fails without fixing
// the wording.
struct ErrorCase {
    const char* code;
    const char* error;
};

// The base fixture supplies the window, the UI object, the Lua state and the Error and Eval
// helpers. This class adds the three widgets and the Lua globals that the snippets below are
// written against.
class WidgetLua : public ValueWidgetTest {
protected:
    // Runs the rows in order without resetting anything between them. An empty code string
    // therefore checks the state the earlier rows left behind. The expectations do not stop the
    // loop, so one broken row still lets the later ones report, though a later row may then fail
    // merely because it relied on the broken one.
    void RunCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            EXPECT_EQ(Error(c.code), "") << c.code;
            EXPECT_EQ(Eval(c.check), "true") << c.code << " / " << c.check;
        }
    }
    // The order of the AddChild calls matters: the label becomes the panel's first child and the
    // button its second, and the tree test checks w.siblingIndex == 1 and a total of four after
    // adding two more labels.
    WidgetLua() {
        panel = window->AddChild<Panel>();
        label = panel->AddChild<Label>();
        button = panel->AddChild<Button>();
        label->SetText("hello");
        SetGlobal("win", window);
        SetGlobal("p", panel);
        SetGlobal("w", label);
        SetGlobal("b", button);
        // The fixture owns ui as a plain object, while the Lua binding takes a shared_ptr. The
        // empty deleter makes the pointer non-owning, so Lua dropping its reference does not
        // delete the fixture's UI.
        lua::Push(L, std::shared_ptr<UI>(&ui, [](UI*) {}));
        lua_setglobal(L, "UI");
    }
    // Runs `code`; empty when it ran, else whether its error holds `expected`.
    ::testing::AssertionResult Fails(const std::string& code, const std::string& expected) {
        // An empty error text means that the snippet ran, which counts as a failure here.
        // Otherwise the expected text may stand anywhere in the message, so a position or prefix
        // added by Lua does no harm. The assertion results carry the snippet, which identifies the
        // row when Fails is called in a loop.
        const std::string e = Error(code);
        if (e.empty())
            return ::testing::AssertionFailure() << "ran: " << code;
        if (e.find(expected) == std::string::npos)
            return ::testing::AssertionFailure() << code << " -> " << e;
        return ::testing::AssertionSuccess();
    }
    // These handles keep the C++ objects alive independently of the tree. That lets a test remove
    // the label from the panel and go on using it, both here and as w in Lua.
    std::shared_ptr<Panel> panel;
    std::shared_ptr<Label> label;
    std::shared_ptr<Button> button;
};


// Writes accept several spellings, reads give one form. Names come back as numbers for sizing and
// posType ('%' and 'Percent' both read 2), while overflow and the alignments read back as text. A
// number with no integer form, such as 1.5 for sizingX, reads 0; the row before leaves 2 there, so
// the 0 shows that the write took effect. Scale is kept at least 0.0001 away from zero with its
// sign preserved: 0 becomes 0.0001 and -0.00001 becomes -0.0001. Writing mp sets margin and
// padding together and puts both modes at 2, Override.
TEST_F(WidgetLua, LayoutWritesReadBackInCanonicalForm) {
    RunCases({
                        {"w.size = 50", "w.size.x == 50 and w.size.y == 50"},
                        {"w.size = Vec2i(3, -2)", "w.size.x == 3 and w.size.y == -2"},
                        {"w.sizing = 'px, %'", "w.sizingX == 0 and w.sizingY == 1"},
                        {"w.sizing = 'bc'", "w.sizingX == 2 and w.sizingY == 2"},
                        {"w.sizingX = 'ratio'", "w.sizingX == 3"},
                        {"w.sizingX = 'r'", "w.sizingX == 3"},
                        {"w.sizingX = 2", "w.sizingX == 2"},
                        {"w.sizingX = 1.5", "w.sizingX == 0"},
                        {"w.posType = 'Percent'", "w.posType == 2"},
                        {"w.posType = 'fixed'", "w.posType == 1"},
                        {"w.posType = '%'", "w.posType == 2"},
                        {"w.posType = 'inline'", "w.posType == 0"},
                        {"w.paddingMode = 1", "w.paddingMode == 1"},
                        {"w.marginMode = 'Override'", "w.marginMode == 2"},
                        {"w.overflow = 'wrap'", "w.overflow == 'Wrap'"},
                        {"w.overflow = 'Hidden'", "w.overflow == 'Hidden'"},
                        {"w.alignItems = 'auto'", "w.alignItems == 'auto'"},
                        {"w.alignSelf = 'stretch'", "w.alignSelf == 'stretch'"},
                        {"w.justifyContent = 'space-around'", "w.justifyContent == 'space-around'"},
                        {"w.opacity = 2", "w.opacity == 1"},
                        {"w.opacity = -0.5", "w.opacity == 0"},
                        {"w.scale = 0", "math.abs(w.scale.x - 0.0001) < 1e-9 and math.abs(w.scale.y - 0.0001) < 1e-9"},
                        {"w.scale = Vec2(-0.00001, 2)", "math.abs(w.scale.x + 0.0001) < 1e-9 and w.scale.y == 2"},
                        {"w.translate = Vec2(5, 6)", "w.translate.x == 5 and w.translate.y == 6"},
                        {"w.scaleOrigin = 0", "w.scaleOrigin.x == 0"},
                        {"w.mp = 4", "w.margin.x == 4 and w.padding.y == 4 and w.marginMode == 2 and w.paddingMode == 2"},
                        {"w.pos = Vec2(7, 8)", "w.pos.x == 7 and w.pos.y == 8"},
                        {"w.endLine = true", "w.endLine == true"},
                        {"w.gap = 3", "w.gap.x == 3"},
                        {"w.textAlign = Vec2(1, 0)", "w.textAlign.x == 1 and w.textAlign.y == 0"},
                        {"w.pixelSnap = false", "w.pixelSnap == false"},
                        {"", "w.sizePx.x == 0 and w.sizePx.y == 0 and w.posPx.x == 0"},
                    });
}

// Matching is exact: a leading space, 'PX', 'WRAP' and 'Start' are refused although close
// spellings are accepted. Wrong direction counts as a refusal too, since sizing cannot be read and
// id cannot be written.
TEST_F(WidgetLua, LayoutRefusalsNameTheirValueAndKeepThePreviousOne) {
    const std::vector<ErrorCase> cases{
        {"w.size = '50'", "Widget: 'size' expects a Vec2 or number"},
        {"w.pos = {}", "Widget: 'pos' expects a Vec2 or number"},
        {"w.mp = nil", "Widget: 'mp' expects a Vec2 or number"},
        {"w.sizing = ' px'", "Widget: invalid sizing ' px' (expected 'px', '%', 'bc', or 'r')"},
        {"w.sizingX = 'PX'", "Widget: invalid sizing 'PX'"},
        {"w.sizingY = true", "not a numeric type"},
        {"w.posType = 'absolute'", "Widget: invalid posType 'absolute' (expected 'inline', 'fixed', or '%')"},
        {"w.paddingMode = 'inherit'", "Widget: invalid property mode: inherit"},
        {"w.overflow = 'WRAP'", "Widget: invalid overflow 'WRAP' (expected 'Hidden' or 'Wrap')"},
        {"w.justifyContent = 'space-evenly'", "Widget: invalid justifyContent: space-evenly"},
        {"w.alignItems = 'Start'", "Widget: invalid alignItems: Start"},
        {"w.alignSelf = 'middle'", "Widget: invalid alignSelf: middle"},
        {"local x = w.sizing", "writeonly"},
        {"w.id = 3", "readonly"},
    };
    for (const ErrorCase& c : cases)
        EXPECT_TRUE(Fails(c.code, c.error));
    // A half-failed shorthand keeps the horizontal mode it set.
    ASSERT_EQ(Error("w.sizing = 'bc, bc'"), "");
    // The shorthand splits at the first comma. 'px' is applied to the horizontal axis at once, and
    // the whole remainder '%, bc' is then refused as one vertical mode. From 'bc, bc' (2 and 2)
    // this leaves sizingX at 0 and sizingY still at 2.
    EXPECT_TRUE(Fails("w.sizing = 'px, %, bc'", "Widget: invalid sizing '%, bc'"));
    EXPECT_EQ(Eval("w.sizingX"), "0");
    EXPECT_EQ(Eval("w.sizingY"), "2");
}

// A write counts as a change when either the value or the mode differs. The first write leaves
// margin 4 with mode Override, so repeating it marks nothing.
TEST_F(WidgetLua, MarginNotifiesOnlyOnAChangeOfValueOrMode) {
    ASSERT_EQ(Error("w.margin = 4"), "");
    window->dirty = false;
    ASSERT_EQ(Error("w.margin = 4"), "");
    EXPECT_FALSE(window->dirty) << "same value, already Override";
    // Putting the mode back to Inherit while the stored value stays 4 separates the two
    // conditions. Comparing the value alone would skip the next write and leave the widget
    // inheriting.
    label->frame.SetMarginMode(UIPropertyMode::Inherit);
    // SetMarginMode may itself have marked the window, so the flag is cleared again; what is
    // tested next must come from the Lua write alone.
    window->dirty = false;
    ASSERT_EQ(Error("w.margin = 4"), "");
    EXPECT_TRUE(window->dirty);
    EXPECT_EQ(label->frame.MarginType, UIPropertyMode::Override);
}

// The same Lua member lands on different frames depending on the widget. The C++ frames are read
// directly because a Lua read would go through the same routing and could not show where the value
// ended up.
TEST_F(WidgetLua, ContentFrameMembersGoToTheContainersContent) {
    // A plain widget's gap is its own frame's; a panel's is its content frame's.
    ASSERT_EQ(Error("w.gap = 2 p.gap = 6 p.alignItems = 'center'"), "");
    EXPECT_EQ(label->frame.Gap.x, 2.0f);
    UIFrame* content = panel->GetContentFrame();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->Gap.x, 6.0f);
    EXPECT_EQ(content->AlignItems, UIAlign::Center);
}

// One to four words spread over the corners: one fills all four, two repeat as a b a b, three give
// a b c b, and a fifth is ignored. 'bevel scoop notch' thus stores 0, -1, -1e9, -1. Four equal
// corners read back as one word, otherwise four words are listed, so 'round squircle' returns in
// its long form.
TEST_F(WidgetLua, CornerShapesParseAndReadBackCanonically) {
    struct Shape {
        const char* write;
        const char* read;
        std::array<float, 4> corners;
    };
    // The stored numbers and the text read back are checked separately because the text can be
    // coarser. 6e8 is stored unchanged yet reads as 'square', the name that also stands for 1e9.
    // Text after a complete number or a closed bracket is ignored, so '3abc' and
    // 'superellipse(3)x' both give 3.
    const std::vector<Shape> shapes{
        {"'squircle'", "squircle", {2, 2, 2, 2}},
        {"'round squircle'", "round squircle round squircle", {1, 2, 1, 2}},
        {"'bevel scoop notch'", "bevel scoop notch scoop", {0, -1, -1e9f, -1}},
        {"'round squircle bevel scoop'", "round squircle bevel scoop", {1, 2, 0, -1}},
        {"'round squircle bevel scoop round'", "round squircle bevel scoop", {1, 2, 0, -1}},
        {"'  square   notch '", "square notch square notch", {1e9f, -1e9f, 1e9f, -1e9f}},
        {"'superellipse(1.5)'", "1.5", {1.5f, 1.5f, 1.5f, 1.5f}},
        {"'superellipse(3)x'", "3", {3, 3, 3, 3}},
        {"'3abc'", "3", {3, 3, 3, 3}},
        {"' 0.25'", "0.25", {0.25f, 0.25f, 0.25f, 0.25f}},
        {"1e9", "square", {1e9f, 1e9f, 1e9f, 1e9f}},
        {"6e8", "square", {6e8f, 6e8f, 6e8f, 6e8f}},
        {"-1", "scoop", {-1, -1, -1, -1}},
        {"'round'", "round", {1, 1, 1, 1}},
    };
    for (const Shape& s : shapes) {
        ASSERT_EQ(Error(std::string("w.cornerShape = ") + s.write), "") << s.write;
        EXPECT_EQ(Eval("w.cornerShape"), s.read) << s.write;
        // Exact float comparison works here because the expected values are the same literals or
        // are exactly representable, such as 0.25 and 1.5.
        EXPECT_EQ(label->frame.CornerShape, s.corners) << s.write;
    }
    // The shape loop ends on 'round', so a known different value is set first. Every refusal must
    // then leave 'squircle' in place. 'round blob' is the telling row: its first word is valid, so
    // storing words while parsing would already have changed a corner.
    ASSERT_EQ(Error("w.cornerShape = 'squircle'"), "");
    const std::vector<ErrorCase> refusals{
        {"w.cornerShape = 'superellipse(1.5'",
         "cornerShape: unknown value 'superellipse(1.5' (round, squircle, bevel, scoop, notch, square, "
         "superellipse(k), or a number)"},
        {"w.cornerShape = 'round blob'", "cornerShape: unknown value 'blob'"},
        {"w.cornerShape = 'Round'", "cornerShape: unknown value 'Round'"},
        {"w.cornerShape = '1e999'", "cornerShape: unknown value '1e999'"},
        {"w.cornerShape = 'superellipse()'", "cornerShape: unknown value 'superellipse()'"},
        {"w.cornerShape = ''", "cornerShape: empty value"},
        {"w.cornerShape = '   '", "cornerShape: empty value"},
        {"w.cornerShape = true", "cornerShape: expected a number or a string like 'squircle' / 'round squircle "
                                 "squircle round'"},
    };
    for (const ErrorCase& c : refusals) {
        EXPECT_TRUE(Fails(c.code, c.error));
        EXPECT_EQ(Eval("w.cornerShape"), "squircle") << "no corner changes: " << c.code;
    }
}

// Exercises the two conversion functions without a widget. The comparison is between texts rather
// than floats, because a named range collapses to one value: -5e8 prints as 'notch', which is also
// the text of -1e9.
TEST_F(WidgetLua, CornerShapeTextsAloneRoundTrip) {
    for (float k : {1.0f, 2.0f, 0.0f, -1.0f, 1.5f, -0.75f, 3.0f, 1e9f, -1e9f, 0.125f}) {
        float back = 0.0f;
        ASSERT_TRUE(CornerShapeFromString(CornerShapeToString(k), back)) << k;
        EXPECT_EQ(CornerShapeToString(back), CornerShapeToString(k));
    }
    EXPECT_EQ(CornerShapeToString(1.5f), "1.5");
    EXPECT_EQ(CornerShapeToString(3.0f), "3");
    EXPECT_EQ(CornerShapeToString(-5e8f), "notch");
    float k = 0.0f;
    EXPECT_FALSE(CornerShapeFromString("superellipse(", k)) << "twelve characters and no closing bracket";
    EXPECT_FALSE(CornerShapeFromString("", k));
    // A general number parser may accept the word 'nan', so it needs its own refusal. A NaN corner
    // would also never compare equal to itself, which would defeat comparisons of old and new
    // values.
    EXPECT_FALSE(CornerShapeFromString("nan", k)) << "no corner is NaN";
}

// Rows build on one another down the table. roundCorners keeps four bits, so 31 (binary 11111)
// reads back as 15. Colours are held in bytes: 0.5 becomes 128, which is why green is compared
// with 128/255 and not with 0.5. A single number for shadowOffset fills both axes, and writing
// rounding switches its mode to 2, Override, until the last row sets Default.
TEST_F(WidgetLua, LookPropertiesReadAndWrite) {
    RunCases({
                        {"w.roundCorners = 6", "w.roundCorners == 6"},
                        {"w.roundCorners = 31", "w.roundCorners == 15"},
                        {"w.roundCorners = 0", "w.roundCorners == 0"},
                        {"w.cursor = 'ns-resize'", "w.cursor == 'ns-resize'"},
                        {"w.cursor = 'ew-resize'", "w.cursor == 'ew-resize'"},
                        {"w.cursor = 'auto'", "w.cursor == 'auto'"},
                        {"w.glyphFade = false", "w.glyphFade == false"},
                        {"w.bgColor = Color(1, 0.5, 0, 1)", "w.bgColor.r == 1 and math.abs(w.bgColor.g - 128/255) < 1e-6"},
                        {"w.borderColor = Vec4(0, 0, 1, 1)", "w.borderColor.b == 1"},
                        {"w.borderWidth = 2", "w.borderWidth == 2"},
                        {"w.textColor = Color(0, 1, 0, 1)", "w.textColor.g == 1 and w.textColor.r == 0"},
                        {"w.fontSize = 1.5", "w.fontSize == 1.5"},
                        {"w.fontBold = true", "w.fontBold == true"},
                        {"w.fontName = 'Game'", "w.fontName == 'Game'"},
                        {"w.outline = true", "w.outline == true"},
                        {"w.outlineColor = Color(1, 0, 0, 1)", "w.outlineColor.r == 1"},
                        {"w.outlineWidth = 3", "w.outlineWidth == 3"},
                        {"w.outline2Color = Color(0, 0, 1, 1)", "w.outline2Color.b == 1"},
                        {"w.outline2Width = 5", "w.outline2Width == 5"},
                        {"w.effectOutline = true", "w.effectOutline == true"},
                        {"w.shadow = true", "w.shadow == true"},
                        {"w.shadowOffset = 4", "w.shadowOffset.x == 4 and w.shadowOffset.y == 4"},
                        {"w.shadowSoftness = 1", "w.shadowSoftness == 1"},
                        {"w.weight = -0.5", "w.weight == -0.5"},
                        {"w.ellipsis = false", "w.ellipsis == false"},
                        {"w.rounding = 6", "w.rounding == 6 and w.roundingMode == 2"},
                        {"w.roundingMode = 'Default'", "w.roundingMode == 0"},
                    });
    EXPECT_EQ(label->Text().fontSize, 30.0f) << "the text's size is 20 times the widget's";
    // The last roundCorners row wrote 0, so all four radii are 0, and the later rounding = 6 has
    // not altered them. The mask and the radius are kept apart.
    EXPECT_EQ(label->frame.CornerRadius, (std::array<float, 4>{0, 0, 0, 0}));
    ASSERT_EQ(Error("w.roundCorners = 6"), "");
    // 6 is binary 0110, so the second and third corners are switched on. A set bit stores -1 in
    // CornerRadius and a cleared bit stores 0.
    EXPECT_EQ(label->frame.CornerRadius, (std::array<float, 4>{0, -1, -1, 0}));
    EXPECT_TRUE(Fails("w.cursor = 'pointer'", "Widget.cursor: expected auto, ew-resize or ns-resize"));
    EXPECT_TRUE(Fails("w.shadowOffset = 'x'", "Widget: 'shadowOffset' expects a Vec2 or number"));
    EXPECT_TRUE(Fails("w.bgColor = 3", "expected Color, Vec4 or Vec3"));
}

// Writing p.rounding makes the panel an override, and the label in Inherit mode then reads the
// panel's 8 instead of a value of its own. The result is the text '8.0' because Lua prints the
// float with its fraction, whereas modes print as plain integers.
TEST_F(WidgetLua, RoundingInheritsFromTheNearestOverride) {
    ASSERT_EQ(Error("p.rounding = 8 w.roundingMode = 'Inherit'"), "");
    EXPECT_EQ(Eval("w.rounding"), "8.0");
    ASSERT_EQ(Error("w.rounding = 3"), "");
    EXPECT_EQ(Eval("w.roundingMode"), "2") << "writing the radius overrides";
}

// Unlike margin or enabled, dragHighlight does no comparison with the old value. The second write
// of true must mark the window again, and clearing the flag in between proves that this write did
// it.
TEST_F(WidgetLua, DragHighlightMarksEveryWriteAndTextlessWidgetsReadFixedValues) {
    ASSERT_EQ(Error("w.dragHighlight = true"), "");
    window->dirty = false;
    ASSERT_EQ(Error("w.dragHighlight = true"), "");
    EXPECT_TRUE(window->dirty);
    // A panel has no text record: text style reads fixed values, writes do nothing.
    ASSERT_EQ(panel->frame.GetTextObject(), nullptr);
    // All four writes must run without an error although the panel has nowhere to keep them. The
    // reads that follow return defaults: outline false, ellipsis true, no layers, an opaque
    // outline colour and a zero shadow offset. A style write that created a text record on demand
    // would be caught by the last check.
    ASSERT_EQ(Error("p.outline = true p.layers = { { d = 1 } } p.fx = { bevel = 1 } p.fill = { along = 'x' }"), "");
    EXPECT_EQ(Eval("p.outline"), "false");
    EXPECT_EQ(Eval("p.ellipsis"), "true");
    EXPECT_EQ(Eval("p.layers"), "0");
    EXPECT_EQ(Eval("p.outlineColor.a"), "1.0");
    EXPECT_EQ(Eval("p.shadowOffset.x"), "0.0");
    EXPECT_EQ(panel->frame.GetTextObject(), nullptr) << "no text record is made by a style write";
}

// Assigning fx replaces the whole effect state instead of merging into it, so each table is judged
// by what it leaves out as well as by what it lists.
TEST_F(WidgetLua, TextEffectsSetTheCompleteStateAndNilClearsIt) {
    // The reference stays bound to the label's own text record, so each check below sees the
    // result of the latest Lua write without fetching it again.
    const UIText& t = label->Text();
    // Starts from a state with melt, reveal and pattern all set. The next table names none of
    // them, which is what makes the resets to 0 visible. Mask and pattern names become numbers
    // here: 'linear' is 2 and 'contour' is 3.
    ASSERT_EQ(Error("w.fx = { melt = 1, reveal = { amount = 1, mask = 'linear' }, pattern = { kind = 'contour' } }"), "");
    EXPECT_EQ(t.revealMask, 2);
    EXPECT_EQ(t.patternKind, 3);
    ASSERT_EQ(Error("w.fx = { bevel = 0.5 }"), "");
    EXPECT_FLOAT_EQ(t.bevel, 0.5f);
    EXPECT_FLOAT_EQ(t.melt, 0.0f) << "unlisted fields reset";
    EXPECT_FLOAT_EQ(t.bevelLight, 0.125f);
    EXPECT_EQ(t.patternKind, 0);
    EXPECT_FLOAT_EQ(t.revealAmount, 0.0f);
    EXPECT_EQ(t.revealMask, 2) << "a table without reveal only clears the amount";
    // nil goes further than a table without reveal. The mask, which stayed at 2 through the bevel
    // write, now returns to 0.
    ASSERT_EQ(Error("w.fx = nil"), "");
    EXPECT_EQ(t.revealMask, 0);
    // A plain number is the short form of reveal. It sets the amount and selects mask 1, where the
    // table form names the mask itself.
    ASSERT_EQ(Error("w.fx = { reveal = 0.3 }"), "");
    EXPECT_FLOAT_EQ(t.revealAmount, 0.3f);
    EXPECT_EQ(t.revealMask, 1);
    // In table form a missing amount counts as 0, not as the 0.3 left by the previous write. The
    // param falls back to 0.5 and the edge to 0, while 'radial' selects mask 3.
    ASSERT_EQ(Error("w.fx = { reveal = { mask = 'radial' } }"), "");
    EXPECT_FLOAT_EQ(t.revealAmount, 0.0f);
    EXPECT_EQ(t.revealMask, 3);
    EXPECT_FLOAT_EQ(t.revealParam, 0.5f);
    EXPECT_FLOAT_EQ(t.revealEdge, 0.0f);
    // Integers bypass the name lookup and are stored as given, so mask 7 is kept. A fractional
    // mask such as 1.5 is refused by the integer conversion rather than rounded.
    ASSERT_EQ(Error("w.fx = { pattern = 2, reveal = { mask = 7 } }"), "");
    EXPECT_EQ(t.patternKind, 2);
    EXPECT_EQ(t.revealMask, 7);
    EXPECT_TRUE(Fails("w.fx = { reveal = { mask = 1.5 } }", "number has no integer representation"));
    EXPECT_TRUE(Fails("local x = w.fx", "writeonly"));
    // A userdata's fields come through its own lookup, which a hostile one can make raise.
    ASSERT_EQ(Error("w.fx = Vec2(1, 2)"), "");
}

// fill writes two things: top goes into the text's ordinary colour, while bottom and along
// describe the gradient. The gradient is on only when bottom is a real colour; along = 'x' is
// stored as 1.
TEST_F(WidgetLua, FillAndLayersReachTheTextRecord) {
    const UIText& t = label->Text();
    ASSERT_EQ(Error("w.fill = { bottom = Color(1, 0, 0, 1), along = 'x' }"), "");
    EXPECT_TRUE(t.fillGradient);
    EXPECT_EQ(t.fillColorBottom, (Colori{255, 0, 0, 255}));
    EXPECT_EQ(t.fillAlong, 1);
    // Copied by value, since t is a live view of the record and a reference to its colour would
    // compare the field with itself.
    const Colori before = t.color;
    ASSERT_EQ(Error("w.fill = nil"), "");
    EXPECT_FALSE(t.fillGradient);
    EXPECT_EQ(t.color, before) << "the fill colour stays";
    ASSERT_EQ(Error("w.fill = { top = Color(0, 1, 0, 1), bottom = 'red' }"), "");
    EXPECT_EQ(t.color, (Colori{0, 255, 0, 255}));
    EXPECT_FALSE(t.fillGradient) << "a bottom that is no colour gives no gradient";

    // The middle element is a string and is skipped without ending the list, so the third element
    // becomes layers[1] and the count is 2. The first layer names only d and shows the defaults:
    // opaque white and no bottom colour.
    ASSERT_EQ(Error("w.layers = { { d = 2 }, 'skip', { soft = 1, off = Vec2(1, 2), colorBottom = Color(0, 0, 1, 1), "
                    "along = 'x' } }"),
              "");
    // Reading layers yields the number kept, not the table that was assigned, so Lua code cannot
    // modify layers through the value it reads back.
    EXPECT_EQ(Eval("w.layers"), "2");
    ASSERT_EQ(t.layers.size(), 2u);
    EXPECT_FLOAT_EQ(t.layers[0].d, 2.0f);
    EXPECT_EQ(t.layers[0].color, (Colori{255, 255, 255, 255}));
    EXPECT_FALSE(t.layers[0].hasColorBottom);
    EXPECT_FLOAT_EQ(t.layers[1].off.y, 2.0f);
    EXPECT_TRUE(t.layers[1].hasColorBottom);
    EXPECT_EQ(t.layers[1].along, 1);
    ASSERT_EQ(Error("w.layers = 5"), "");
    EXPECT_TRUE(t.layers.empty()) << "a value that is no table removes every layer";
}

// Lua code can hand over tables built to raise, to refer to themselves or to grow without bound. A
// raise has to surface as an ordinary Lua error, and table fields are fetched without consulting
// metatables.
TEST_F(WidgetLua, HostileTablesEndInLuaErrorsOrAreReadRaw) {
    // Raising metatables are never consulted on tables; elements stop at the first nil.
    ASSERT_EQ(Error("local bad = setmetatable({}, { __index = function() error('no') end }) "
                    "w.fx = bad w.fill = bad w.layers = { bad, bad }"),
              "");
    // Each bad table looks empty when read raw, and an empty table is still a valid layer with
    // default values. That is why two layers are kept here instead of an error or none.
    EXPECT_EQ(label->Text().layers.size(), 2u);
    // Self-references are read once per element; nothing is followed.
    ASSERT_EQ(Error("local q = {} q[1] = q q.reveal = q q.pattern = q w.fx = q w.layers = { q }"), "");
    // A huge layer count is refused before it is kept.
    EXPECT_TRUE(Fails("local t = {} for i = 1, 100000 do t[i] = {} end w.layers = t", "layers: at most"));
    // A userdata whose lookup raises ends in a Lua error, not a crash.
    EXPECT_TRUE(Fails("w.fx = { reveal = UI.Key }", "UIKey: Unknown key name: mask"));
    // UI.Key raises for a name that is no key, so the message reveals which field was asked for
    // first: soft for a layer, mask for a reveal. Changing the order in which fields are read
    // changes these texts.
    EXPECT_TRUE(Fails("w.layers = { UI.Key }", "UIKey: Unknown key name: soft"));
}

// Sibling indices start at 1. With the label and button from the fixture, second and third make
// four children, so third has index 4 and no next widget. The prev of a first child is its parent,
// which is why w.prev is the panel. The value 9007199254740993 is 2^53 + 1, which a double cannot
// hold, so reading it back intact shows that intVar stays an integer throughout; 2.5 is cut to 2.
TEST_F(WidgetLua, IdentityTreeAndStateMembers) {
    auto second = panel->AddChild<Label>();
    auto third = panel->AddChild<Label>();
    SetGlobal("third", third);
    RunCases({
                        {"", "w.type == 'Label' and b.type == 'Button' and win.type == 'Window'"},
                        {"", "w.parent.id == p.id and w.window.id == win.id and win.window.id == win.id"},
                        {"", "w.prev.id == p.id and w.siblingIndex == 1 and third.siblingIndex == 4"},
                        {"", "b.next ~= nil and third.next == nil"},
                        {"", "p.childCount == 4 and p.hasChildren and #p.children == 4 and not w.hasChildren"},
                        {"", "win.isWindow and not w.isWindow and p.isContainer and not w.isContainer"},
                        {"", "not w.isSelected and w.isDestroyed == false"},
                        {"w.name = 'lab' w.tooltip = 'tip' w.tooltipTitle = 'T'",
                         "w.name == 'lab' and w.tooltip == 'tip' and w.tooltipTitle == 'T' and p:WidgetByName('lab').id == w.id"},
                        {"w.intVar = 9007199254740993", "w.intVar == 9007199254740993"},
                        {"w.intVar = 2.5", "w.intVar == 2"},
                        {"w.visible = false", "w.visible == false"},
                        {"w.showNoValue = true", "w.showNoValue == true"},
                        {"", "p:WidgetByName('nothing') == nil"},
                    });
    // Writing siblingIndex reorders; values outside the children change nothing.
    ASSERT_EQ(Error("third.siblingIndex = 1"), "");
    EXPECT_EQ(panel->GetChildren().front(), third);
    // Index 0 lies just below the first child and 99 far beyond the fourth. Both are ignored
    // silently, without an error and without being moved to the nearest valid place.
    for (const char* bad : {"third.siblingIndex = 0", "third.siblingIndex = 99"}) {
        ASSERT_EQ(Error(bad), "") << bad;
        EXPECT_EQ(panel->GetChildren().front(), third) << bad;
    }
    // A widget outside any window has no window.
    auto loose = std::make_shared<Panel>(nullptr, nullptr);
    Widget::Adopt(loose);
    SetGlobal("loose", loose);
    EXPECT_EQ(Eval("loose.window"), "nil");
    // The panel has no parent or window in this test, so it is destroyed explicitly once the
    // lookup has been checked.
    loose->Destroy();
    // A composite's parts are private: no children listed, all counted.
    auto vec = panel->AddChild<Vectorbox>();
    SetGlobal("v", vec);
    // The three members answer differently for a composite: children is an empty list and
    // hasChildren is false, yet childCount still includes the private parts. Code that loops up to
    // childCount over children would run past the list.
    EXPECT_EQ(Eval("#v.children == 0 and v.childCount > 0 and not v.hasChildren"), "true");
}

// The handler counts its calls in a global, so a count still at 0 proves that disabling the button
// did not run it. OnHover is called directly to put the button in the hovered state; without it
// there would be no hover to end.
TEST_F(WidgetLua, EnabledOffEndsTheHoverWithoutALuaEvent) {
    ASSERT_EQ(Error("hovers = 0 b.onHoverEndEx = function() hovers = hovers + 1 end"), "");
    button->OnHover();
    ASSERT_EQ(Error("b.enabled = false"), "");
    EXPECT_EQ(Eval("hovers"), "0");
    EXPECT_EQ(Eval("b.enabled"), "false");
    window->dirty = false;
    ASSERT_EQ(Error("b.enabled = false"), "");
    EXPECT_FALSE(window->dirty) << "no change, no mark";
}

// An event has two separate bindings: the plain property holds a handler name and defaults to '',
// and the Ex property holds a function and defaults to nil. Reading Ex returns the very function
// that was stored, since Lua compares functions by identity. Writing nil or '' removes the
// binding.
TEST_F(WidgetLua, EventPropertiesBindByNameAndByFunction) {
    RunCases({
                        {"", "b.onPress == '' and b.onPressEx == nil"},
                        {"b.onPress = 'OnPress'", "b.onPress == 'OnPress'"},
                        {"f = function() end b.onPressEx = f", "b.onPressEx == f"},
                        {"b.onDragSessionEx = f b.onRightPressEx = f", "b.onDragSessionEx == f and b.onRightPressEx == f"},
                        {"b.onPressEx = nil b.onPress = ''", "b.onPressEx == nil and b.onPress == ''"},
                        {"b.onValueCommit = 'OnCommit'", "b.onValueCommit == 'OnCommit'"},
                    });
    EXPECT_TRUE(Fails("b.onHoverEx = 5", "Widget::SetEventEx: invalid function type"));
    EXPECT_TRUE(Fails("b.onRightPress = 'x'", "")) << "no name binding for right presses";
    // Binding from C++ uses the event's own name, 'OnKeyDown', and the result is visible under the
    // Lua property onKeyDown.
    button->SetEventByName("OnKeyDown", "Key");
    EXPECT_EQ(Eval("b.onKeyDown"), "Key");
    // OnDragSession takes a function from Lua but no handler name, and event names are
    // case-sensitive, so 'onpress' is not found. Both cases throw the binding's Lua error type,
    // which keeps a bad name from being dropped quietly.
    EXPECT_THROW(button->SetEventByName("OnDragSession", "x"), lua::LuaErrorText);
    EXPECT_THROW(button->SetEventByName("onpress", "x"), lua::LuaErrorText);
}

// Set sends each entry through the same property writer as a direct assignment, so a wrong value
// raises the same text as w.size = 'big' would. It returns the widget itself, which allows chained
// calls; the comparison with w checks that.
TEST_F(WidgetLua, SetAssignsATableOfPropertiesAndChains) {
    EXPECT_EQ(Eval("w:Set({ name = 'n', size = 20, fontBold = true }) == w"), "true");
    EXPECT_EQ(label->name, "n");
    EXPECT_EQ(label->frame.Size.x, 20.0f);
    EXPECT_TRUE(Fails("w:Set({ size = 'big' })", "Widget: 'size' expects a Vec2 or number"));
    EXPECT_TRUE(Fails("w:Set(5)", "Widget:Set: expected a table of properties"));
}

// Walks the documentation record instead of a handwritten list, so a newly documented Label
// property is covered as soon as it is registered.
TEST_F(WidgetLua, EveryMemberOfADestroyedWidgetRefusesButItsIdentity) {
    // Every documented property, by the record of the Label class.
    const LuaDocClass* record = nullptr;
    for (const LuaDocClass& r : LuaDocClass::Records())
        if (r.name == "Label")
            record = &r;
    ASSERT_NE(record, nullptr);
    // Writes take values of the right type from a live twin, so only the destroyed check refuses them.
    SetGlobal("twin", panel->AddChild<Label>());
    panel->RemoveChild(label);
    ASSERT_TRUE(label->IsDestroyed());
    // The exemption covers reads alone. There is none in the write half of the loop, so
    // dragHighlight stays readable on a destroyed widget while writing it must be refused.
    const std::vector<std::string> alive{"type", "id", "isDestroyed", "dragHighlight"};
    std::size_t checked = 0;
    for (const auto& [definition, description] : record->properties) {
        // Definitions have the form 'name : type', with ': readonly' appended where it applies.
        // Everything before the first space is the property's name.
        const std::string name = definition.substr(0, definition.find(' '));
        // Reading one of these raises 'writeonly' even on a live widget, so the read half is
        // skipped and a literal is used for the write. The record does not mark them, so a new
        // write-only property has to be added to this list by hand.
        const bool writeOnly = name == "sizing" || name == "mp" || name == "fx" || name == "fill";
        if (!writeOnly) {
            const std::string e = Error("local x = w." + name);
            if (std::find(alive.begin(), alive.end(), name) != alive.end())
                EXPECT_EQ(e, "") << name;
            else
                EXPECT_NE(e.find("Object is destroyed"), std::string::npos) << name << ": " << e;
        }
        const bool readOnly = definition.find(": readonly") != std::string::npos;
        if (!readOnly) {
            // Event functions get a literal because the twin has none bound and would supply nil.
            // Other readable members take the twin's current value, which gives, for example,
            // w.size = twin.size.
            const std::string value = writeOnly ? (name == "sizing" ? "'px'" : name == "mp" ? "1" : "nil")
                                                : (name.ends_with("Ex") ? "function() end" : "twin." + name);
            const std::string e = Error("w." + name + " = " + value);
            EXPECT_NE(e.find("Object is destroyed"), std::string::npos) << name << " (write): " << e;
        }
        ++checked;
    }
    EXPECT_EQ(checked, record->properties.size());
    EXPECT_EQ(Eval("w:WidgetByName('x')"), "nil") << "the lookup answers on a destroyed widget";
    EXPECT_TRUE(Fails("w:Set({})", "Object is destroyed"));
}

TEST_F(WidgetLua, EveryWidgetClassListsTheSharedMembersFirst) {
    const LuaDocClass* base = nullptr;
    for (const LuaDocClass& r : LuaDocClass::Records())
        if (r.name == "Widget")
            base = &r;
    ASSERT_NE(base, nullptr);
    // This count and the positions 17 and 75 below fix the order of the shared list as well as its
    // length. Adding, removing or moving a shared property means updating these numbers together
    // with the expected names.
    ASSERT_EQ(base->properties.size(), 110u);
    const std::vector<std::string> firstAndLast{base->properties.front().first, base->properties[17].first,
                                                base->properties[75].first, base->properties.back().first};
    EXPECT_EQ(firstAndLast, (std::vector<std::string>{"type : string : readonly", "enabled : bool",
                                                       "showNoValue : bool", "onDragEnd : string"}));
    ASSERT_EQ(base->functions.size(), 2u);
    EXPECT_EQ(base->functions[0].name, "Set");
    EXPECT_EQ(base->functions[1].name, "WidgetByName");
    for (const char* cls : {"Window", "Label", "Button", "Panel", "Header", "Checkbox", "Inputbox", "Vectorbox",
                            "Slider", "Selectbox", "Colorbox", "ButtonPanel", "Separator", "Graph"}) {
        const LuaDocClass* r = nullptr;
        for (const LuaDocClass& rec : LuaDocClass::Records())
            if (rec.name == cls)
                r = &rec;
        ASSERT_NE(r, nullptr) << cls;
        // This must stop the test before the comparison after it. std::equal takes its length from
        // the base list alone and would read past the end of a shorter class list.
        ASSERT_GE(r->properties.size(), base->properties.size()) << cls;
        EXPECT_TRUE(std::equal(base->properties.begin(), base->properties.end(), r->properties.begin())) << cls;
        // Asserted so that the two indexed reads below stay inside the list.
        ASSERT_GE(r->functions.size(), 2u) << cls;
        EXPECT_EQ(r->functions[0].name, "Set") << cls;
        EXPECT_EQ(r->functions[1].name, "WidgetByName") << cls;
    }
}

// The shared part of every widget class's record says the class is documented for both
// sides, not deprecated, and that Set hands back the class itself.
TEST_F(WidgetLua, EveryWidgetClassRecordIsForBothSidesAndSetReturnsItsClass) {
    // Widget itself is in this list, so the base record is held to the same rule as the classes
    // built on it.
    for (const char* cls : {"Widget", "Window", "Label", "Button", "Panel", "Header", "Checkbox", "Inputbox",
                            "Vectorbox", "Slider", "Selectbox", "Colorbox", "ButtonPanel", "Separator", "Graph"}) {
        const LuaDocClass* r = nullptr;
        for (const LuaDocClass& rec : LuaDocClass::Records())
            if (rec.name == cls)
                r = &rec;
        ASSERT_NE(r, nullptr) << cls;
        EXPECT_TRUE(r->onServer) << cls;
        EXPECT_TRUE(r->onClient) << cls;
        EXPECT_FALSE(r->isDeprecated) << cls;
        ASSERT_GE(r->functions.size(), 2u) << cls;
        // Set reports the concrete class, so a chained call keeps that class's own members in the
        // annotations. WidgetByName can find a widget of whatever class, so its return type
        // remains Widget for all of them.
        EXPECT_EQ(r->functions[0].returns, std::vector<std::string>{cls}) << cls;
        EXPECT_EQ(r->functions[0].params, std::vector<std::string>{"properties : table"}) << cls;
        EXPECT_EQ(r->functions[1].returns, std::vector<std::string>{"Widget"}) << cls;
        EXPECT_EQ(r->functions[1].params, std::vector<std::string>{"name : string"}) << cls;
    }
}

// The own entries after the shared ones, word for word: the annotation file and the studio's
// help read these definitions (they name float, int and bool; the generator maps them).
TEST_F(WidgetLua, WidgetClassesListTheirOwnDefinitionsWordForWord) {
    const LuaDocClass* base = nullptr;
    for (const LuaDocClass& r : LuaDocClass::Records())
        if (r.name == "Widget")
            base = &r;
    ASSERT_NE(base, nullptr);
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"Checkbox", {"text : string", "value : bool", "checkboxType : string", "switchHeight : float"}},
        {"Vectorbox",
         {"scalars : int", "integer : bool", "value : Vec2|Vec3|Vec4|Vec2i|Vec3i|Vec4i", "inputsPadding : Vec2",
          "inputsPaddingMode : UIPropertyMode", "decimals : int", "range : Range", "wrap : float"}},
        {"Slider",
         {"value : float|int|Vec2", "scalars : int", "sliderType : UISliderType", "range : Vec2", "integer : bool",
          "trackColor : Color", "trackHeight : float", "trackRounding : float", "fillColor : Color",
          "thumbColor : Color", "thumbBorderColor : Color", "thumbBorderWidth : float", "thumbSize : float",
          "hoverColor : Color", "showValue : bool"}},
        {"Selectbox", {"value : int", "valueStr : string", "values : table"}},
        {"Colorbox", {"value : Color"}},
        {"Graph", {"maxValue : float", "maxBars : int", "barFill : float"}},
    };
    for (const auto& [cls, want] : cases) {
        const LuaDocClass* r = nullptr;
        for (const LuaDocClass& rec : LuaDocClass::Records())
            if (rec.name == cls)
                r = &rec;
        ASSERT_NE(r, nullptr) << cls;
        std::vector<std::string> own;
        // The class's own entries begin right after the shared ones, so the index starts at the
        // size of the base list. This depends on the shared members coming first, which the
        // earlier prefix test establishes.
        for (std::size_t i = base->properties.size(); i < r->properties.size(); ++i)
            own.push_back(r->properties[i].first);
        // Whole vectors are compared, so order, spelling and number of entries all count; an extra
        // property at the end fails as surely as a renamed one.
        EXPECT_EQ(own, want) << cls;
    }
    auto find = [](const char* name) -> const LuaDocClass* {
        for (const LuaDocClass& rec : LuaDocClass::Records())
            if (rec.name == name)
                return &rec;
        return nullptr;
    };
    const LuaDocClass* slider = find("Slider");
    const LuaDocClass* graph = find("Graph");
    ASSERT_NE(slider, nullptr);
    ASSERT_NE(graph, nullptr);
    // Used as an offset here: slider->properties[own] is Slider's first own entry, value, and own
    // + 2 is sliderType. The pair's second half is the description shown beside the definition.
    const std::size_t own = base->properties.size();
    EXPECT_EQ(slider->properties[own].second,
              "The current value in range units: Vec2 when scalars == 2, int when integer == true, else float.");
    EXPECT_EQ(slider->properties[own + 2].second, "The type of the slider (Normal or Transparent).");
    for (const LuaDocFunction& f : graph->functions) {
        if (f.name == "Push" || f.name == "AddThreshold") {
            EXPECT_EQ(f.params, (std::vector<std::string>{"value : number", "color : Color"})) << f.name;
        }
    }
}

// ---- windows --------------------------------------------------------------------------------------

TEST_F(WidgetLua, WindowMembersAndTheirRefusals) {
    RunCases({
                        {"", "type(win.obj) == 'table' and win.obj == obj and win:IsPopup() == false"},
                        {"win.header = false win.text = 'Title' win.icon = 'file'",
                         "win.header == false and win.text == 'Title' and win.icon == 'file'"},
                        {"win.scroll = true", "win.scrollX and win.scrollY"},
                        {"win.resizable = false win.noInput = true win.borders = 'lt' win.enableShadow = false",
                         "not win.resizable and win.noInput and win.borders == 'lt' and not win.enableShadow"},
                        {"win.relativeTo = 'window'", "win.relativeTo == 1"},
                        {"win.luaFile = nil", "win.luaFile == nil and win.obj == nil"},
                        {"win.size = 300", "win.size.x == 300"},
                    });
    EXPECT_NE(window->GetScrollArea(), nullptr) << "scroll makes the scroll area";
    EXPECT_TRUE(Fails("local x = win.scroll", "writeonly"));
    EXPECT_TRUE(Fails("win.relativeTo = 'screen'", "Window: invalid relativeTo 'screen'"));
    EXPECT_TRUE(Fails("win.luaFile = 5", ""));
    EXPECT_TRUE(Fails("win.obj = {}", "readonly"));
    // Close hides the window and leaves it usable, since IsVisible is queried straight afterwards.
    // The destroyed state is set separately by MarkDestroyed, and after that IsPopup still answers
    // while Close and header refuse.
    ASSERT_EQ(Error("win:Close()"), "");
    EXPECT_FALSE(window->IsVisible());
    window->MarkDestroyed();
    EXPECT_EQ(Eval("win:IsPopup()"), "false") << "answers on a destroyed window";
    EXPECT_TRUE(Fails("win:Close()", "Object is destroyed"));
    EXPECT_TRUE(Fails("local x = win.header", "Object is destroyed"));
    // Marked gone without its teardown: the window still holds its self link.
    window->Destroy();
}

TEST_F(WidgetLua, WindowRecordsRoundTripAndRefuseOtherVersions) {
    // The settings are chosen to differ from what a new window has, so a field missing from the
    // record would show up as a default in the copy. resizable is left alone and must load as
    // true.
    window->SetTitle("Tools");
    window->SetIcon("file");
    window->SetHeader(false);
    window->scrollY = true;
    window->stayOnTop = true;
    window->noInput = true;
    window->enableShadow = false;
    window->SetRelativeTo(1);
    window->name = "tools";
    XFile out;
    window->Save(out);
    // The saved bytes are kept as a string so that the refusal cases can patch or cut a real
    // record instead of building one by hand.
    const std::string bytes = out.Data();
    std::shared_ptr<Window> copy = ui.CreateWindow("copy");
    ASSERT_EQ(LoadError(*copy, bytes), "");
    EXPECT_EQ(copy->GetTitle(), "Tools");
    EXPECT_EQ(copy->GetHeaderTextFrame()->GetText(), "Tools") << "the title is the header's text";
    EXPECT_EQ(copy->GetIcon(), "file");
    EXPECT_FALSE(copy->HasHeader());
    EXPECT_TRUE(copy->GetHeaderFrame()->IsAttached()) << "a load stores the flag; the look applies it";
    // Loading and applying are separate steps: HasHeader is already false after the load, but the
    // header frame stays attached until ApplyLook runs. Code that loads a window has to follow
    // with the look before relying on its frames.
    copy->ApplyLook();
    EXPECT_FALSE(copy->GetHeaderFrame()->IsAttached());
    EXPECT_TRUE(copy->scrollY);
    EXPECT_TRUE(copy->stayOnTop);
    EXPECT_TRUE(copy->noInput);
    EXPECT_FALSE(copy->enableShadow);
    EXPECT_TRUE(copy->resizable);
    EXPECT_EQ(copy->relativeTo, UIRelativeTo::Viewport) << "not part of the record";
    EXPECT_NE(copy->remoteGuid, window->remoteGuid);
    EXPECT_EQ(copy->GetChildren().size(), window->GetChildren().size());

    // A record opens with a two-byte type tag and then a two-byte version, low byte first. Bytes 2
    // and 3 are replaced in a copy, so the rest of the record remains valid and nothing but the
    // version can cause the refusal.
    auto withVersion = [&](std::uint16_t v) {
        std::string b = bytes;
        b[2] = static_cast<char>(v & 0xFF);
        b[3] = static_cast<char>(v >> 8);
        return b;
    };
    // Version 6 gets the window's own message and version 8 the general mismatch. The handmade
    // header holds tag 0x012F, which is 303, and is refused for its type. The cuts after one and
    // three bytes end inside the tag and inside the version.
    const std::vector<std::pair<std::string, std::string>> refusals{
        {withVersion(6), "Window: unsupported runtime clone format"},
        {withVersion(8), "XFile: LoadTypeVer: Serializable version mismatch."},
        {std::string("\x2f\x01\x07\x00", 4), "XFile: LoadTypeVer: Serializable type mismatch."},
        {bytes.substr(0, 1), "XFile: File data load failed."},
        {bytes.substr(0, 3), "XFile: File data load failed."},
    };
    for (const auto& [data, error] : refusals) {
        // Each record is loaded into a window of its own, because a failed load may already have
        // changed some fields, and the next case should not start from that.
        std::shared_ptr<Window> w = ui.CreateWindow("bad");
        EXPECT_EQ(LoadError(*w, data), error);
        ui.DestroyWindow(w);
    }
    // Cut anywhere inside the flags or the widget record: a load error, never a crash.
    for (std::size_t n = 4; n < bytes.size(); n += 3) {
        std::shared_ptr<Window> w = ui.CreateWindow("cut");
        EXPECT_NE(LoadError(*w, bytes.substr(0, n)), "") << n;
        ui.DestroyWindow(w);
    }
}

// ---- labels ---------------------------------------------------------------------------------------

TEST_F(WidgetLua, LabelDefaultsTypesColoursAndMultiLine) {
    auto fresh = panel->AddChild<Label>();
    SetGlobal("f", fresh);
    EXPECT_EQ(Eval("f.text == '' and f.labelType == 0 and f.multiLine == false and f.maxWidth == 0 and "
                   "f.bgFrame == false"),
              "true");
    EXPECT_EQ(fresh->frame.SizeTypeX, UISizeType::ByContent);
    EXPECT_EQ(fresh->frame.Size.x, 100.0f);
    // Taken from the active style instead of being written as a literal, so the test holds when
    // the style's colour changes.
    const Colori textLabel = GetUIStyle(&ui).TextLabel;
    ASSERT_EQ(Error("f.textColor = Color(0, 0, 1, 1) f.labelType = 1"), "");
    EXPECT_EQ(fresh->Text().color, textLabel);
    ASSERT_EQ(Error("f.textColor = Color(0, 0, 1, 1)"), "");
    EXPECT_EQ(fresh->Text().color, (Colori{0, 0, 255, 255})) << "the last writer shows";
    ASSERT_EQ(Error("f.labelType = 0"), "");
    EXPECT_EQ(fresh->Text().color, (Colori{255, 255, 255, 255}));
    // 257 is 0x101, and its low byte is 1. The type was 0 just before, so reading 1 shows that the
    // value was cut to a byte and not refused.
    ASSERT_EQ(Error("f.labelType = 257"), "");
    EXPECT_EQ(fresh->labelType, 1) << "the low eight bits";
    EXPECT_TRUE(Fails("f.labelType = 'Label'", "not a numeric type"));
    EXPECT_TRUE(Fails("f.multiLine = 1", ""));
    ASSERT_EQ(Error("f.text = 'one\\ntwo' f.multiLine = true f.maxWidth = 120"), "");
    EXPECT_EQ(fresh->Text().text, "one\ntwo");
    EXPECT_TRUE(fresh->Text().wrap);
    EXPECT_EQ(fresh->Text().wrapWidth, 120.0f);
    window->dirty = false;
    ASSERT_EQ(Error("f.text = 'one\\ntwo' f.multiLine = true f.maxWidth = 120"), "");
    EXPECT_FALSE(window->dirty) << "equal values change nothing";
    // Labels made by type id, by a clone and from a record all have their text record.
    std::shared_ptr<Widget> byType = panel->AddByType(307);
    ASSERT_NE(byType, nullptr);
    EXPECT_NE(byType->frame.GetTextObject(), nullptr);
    // Built directly, with no parent, window or UI. The text record has to come from construction
    // itself, or setting multi-line on such a label would have nothing to write to.
    Label bare;
    EXPECT_NE(bare.frame.GetTextObject(), nullptr);
    bare.SetMultiLine(true);
    EXPECT_TRUE(bare.IsMultiLine());
}

// Labels are stored either as a byte record or as named children of an XNode. The byte form has an
// older version that must still load; the keyed form leaves out whatever equals the default.
TEST_F(WidgetLua, LabelRecordsInBothForms) {
    label->SetText("caption");
    label->SetMultiLine(true);
    label->SetLabelType(1);
    XFile out;
    label->Save(out);
    const std::string bytes = out.Data();
    auto copy = panel->AddChild<Label>();
    ASSERT_EQ(LoadError(*copy, bytes), "");
    EXPECT_EQ(copy->GetText(), "caption");
    EXPECT_TRUE(copy->IsMultiLine());
    EXPECT_EQ(copy->labelType, 1);
    EXPECT_EQ(copy->Text().color, GetUIStyle(&ui).TextLabel);

    // Version 1: text and switch, the type stays, then the widget record.
    XFile v1;
    // The old layout is written by hand in the order the loader consumes it: header, text, one
    // byte for the multi-line switch, then the widget part. The cast to uint8_t selects a one-byte
    // write; a wider integer would shift everything after it.
    v1.SaveTypeVer(307, 1);
    v1.SaveString("old");
    v1.Save(static_cast<std::uint8_t>(0));
    // The qualified call bypasses virtual dispatch and writes just the widget part. An ordinary
    // Save would produce a complete label record, with a second label header, in the middle of
    // this one.
    static_cast<const Widget&>(*label).Widget::Save(v1);
    auto old = panel->AddChild<Label>();
    old->labelType = 0;
    ASSERT_EQ(LoadError(*old, v1.Data()), "");
    EXPECT_EQ(old->GetText(), "old");
    EXPECT_EQ(old->labelType, 0);
    std::string v3 = bytes;
    // Only the low version byte is changed; the high one is already 0, so the header now says
    // version 3.
    v3[2] = 3;
    EXPECT_EQ(LoadError(*old, v3), "XFile: LoadTypeVer: Serializable version mismatch.");
    std::string tag306 = bytes;
    // 306 is 0x0132 and 307 is 0x0133, so the two tags share their high byte and patching the
    // first byte is enough.
    tag306[0] = static_cast<char>(306 & 0xFF);
    EXPECT_EQ(LoadError(*old, tag306), "XFile: LoadTypeVer: Serializable type mismatch.");
    EXPECT_EQ(LoadError(*old, bytes.substr(0, 6)), "XFile: File data load failed.");

    // Keyed form: defaults are not written; a known name restyles, an unknown keeps the type.
    XNode plain;
    auto quiet = panel->AddChild<Label>();
    quiet->Serialize(plain);
    EXPECT_EQ(plain.FindChild("Text"), nullptr);
    EXPECT_EQ(plain.FindChild("MultiLine"), nullptr);
    EXPECT_EQ(plain.FindChild("LabelType"), nullptr);
    XNode styled;
    // Serialize works in both directions. Here it fills the node; after SetReading the same call
    // takes values out of it, so the names written and the names read come from one function.
    label->Serialize(styled);
    ASSERT_NE(styled.FindChild("LabelType"), nullptr);
    EXPECT_EQ(styled.FindChild("LabelType")->AsString(), "Label");
    SetReading(styled);
    auto read = panel->AddChild<Label>();
    read->Serialize(styled);
    EXPECT_EQ(read->GetText(), "caption");
    EXPECT_EQ(read->labelType, 1);
    EXPECT_EQ(read->Text().color, GetUIStyle(&ui).TextLabel);
    // 'Header' is a widget class but not a label type. The label holds type 1 beforehand, so
    // falling back to the default 0 would be noticed.
    styled.FindChild("LabelType")->SetString("Header");
    read->labelType = 1;
    SetReading(styled);
    read->Serialize(styled);
    EXPECT_EQ(read->labelType, 1) << "an unknown name keeps the type";
}

// ---- key and size tables ------------------------------------------------------------------------

class KeyTables : public WidgetLua {
protected:
    // Input outlives the fixture, so keys left in its sets would appear pressed in whichever test
    // runs next. Clearing in the destructor also covers tests that end early on a fatal assertion.
    ~KeyTables() override {
        Input& in = Input::Get();
        in.uiKeysHeld.clear();
        in.uiKeysDown.clear();
        in.uiKeysUp.clear();
        in.keysHeld.clear();
    }
};

// SDL3 key codes: a letter is its lower-case character, other keys their scancode with bit 30.
constexpr std::uint32_t kSdlKeyA = 0x61u, kSdlKeyRCtrl = 0x400000E4u, kSdlKeyLShift = 0x400000E1u;

// Key, KeyDown and KeyUp each read a set of their own: held, pressed and released. Side-neutral
// names accept either side, so holding right Ctrl makes Ctrl true and 'Left Ctrl' false. Letters
// work in both cases, but other names must match exactly; 'ctrl' and 'Enter' raise instead of
// reading false, so a typing error does not pass for a key that is up.
TEST_F(KeyTables, AliasesNamesAndRefusals) {
    Input& in = Input::Get();
    in.uiKeysHeld = {kSdlKeyRCtrl, kSdlKeyA};
    in.uiKeysDown = {kSdlKeyA};
    in.uiKeysUp = {kSdlKeyLShift};
    // The game-side sets (scancodes) are not what the tables read.
    in.keysHeld = {kKeyLAlt, 40 /* Return */};
    RunCases({
                        {"", "UI.Key.Ctrl == true and UI.Key['Right Ctrl'] == true and UI.Key['Left Ctrl'] == false"},
                        {"", "UI.Key.a == true and UI.Key.A == true and UI.KeyDown.a == true"},
                        {"", "UI.KeyUp.Shift == true and UI.Key.Shift == false and UI.KeyDown.Alt == false and UI.Key.Alt == false"},
                        {"", "UI.Key.Return == false and UI.KeyDown['Keypad Enter'] == false"},
                    });
    // The name with an embedded zero guards against comparing just the part before it, which would
    // make 'a\0b' pass as the known key a.
    const std::vector<ErrorCase> refusals{
        {"local x = UI.Key.ctrl", "UIKey: Unknown key name: ctrl"},
        {"local x = UI.Key.CTRL", "UIKey: Unknown key name: CTRL"},
        {"local x = UI.KeyDown.Enter", "UIKeyDown: Unknown key name: Enter"},
        {"local x = UI.KeyUp.Nope", "UIKeyUp: Unknown key name: Nope"},
        {"local x = UI.KeyUp['a\\0b']", "UIKeyUp: Unknown key name: a"},
        {"local x = UI.Key[5]", "string"},
        {"UI.Key.Space = true", "UIKey: can't set value"},
        {"UI.KeyDown.a = 1", "UIKeyDown: can't set value"},
        {"UI.KeyUp.a = 1", "UIKeyUp: can't set value"},
        {"local k = UIKey.new()", ""},
    };
    for (const ErrorCase& c : refusals)
        EXPECT_TRUE(Fails(c.code, c.error));
    // Checked after the refused writes: the held set must still contain exactly the two keys put
    // in at the start.
    EXPECT_TRUE(in.uiKeysHeld.count(kSdlKeyRCtrl) == 1 && in.uiKeysHeld.size() == 2) << "nothing stored";
}

// Two kinds of bad number are handled differently. 1.5 has no integer form and is stored as 0,
// while 7 and -1 are integers outside the modes 0 to 3 and leave the old mode in place.
TEST_F(KeyTables, SizeValuesReadWriteAndKeepTheirModes) {
    auto size = std::make_shared<UISize>();
    size->x = UISizeType::Percent;
    size->y = UISizeType::ByContent;
    // Lua receives the shared pointer, not a copy, so the C++ checks further down see what the Lua
    // rows wrote.
    lua::Push(L, size);
    lua_setglobal(L, "s");
    RunCases({
                        {"", "s.x == 1 and s.y == 2"},
                        {"s.x = 3", "s.x == 3"},
                        {"s.x = 1.5", "s.x == 0"},
                        {"s.y = 7", "s.y == 2"},
                        {"s.y = -1", "s.y == 2"},
                    });
    EXPECT_EQ(size->x, UISizeType::Units) << "writes change the record in place";
    EXPECT_EQ(size->y, UISizeType::ByContent) << "no mode outside the four is kept";
    EXPECT_TRUE(Fails("s.x = 'Ratio'", "not a numeric type"));
    auto other = std::make_shared<UISize>();
    lua::Push(L, other);
    lua_setglobal(L, "o");
    // Equality compares contents rather than identity. By now s holds Units and ByContent, so a
    // fresh record differs in y, and setting that one field makes two separate objects equal.
    EXPECT_EQ(Eval("s == o"), "false");
    other->y = UISizeType::ByContent;
    EXPECT_EQ(Eval("s == o"), "true");
    EXPECT_TRUE(Fails("local z = UISize.new()", ""));
}

// ---- the UI table's glue --------------------------------------------------------------------------

TEST_F(WidgetLua, SentinelTablesAndSubWindowSources) {
    RunCases({
                        {"", "UI.IsNoValue(UI.NoValue) == UI.NoValue and UI.IsNoValue(NoValue) == NoValue"},
                        {"", "UI.IsNoValue(false) == false and UI.IsNoValue(nil) == false and UI.IsNoValue(0) == false"},
                        {"", "UI.ButtonTypeName[UI.ButtonType.Toggle] == 'Toggle'"},
                        {"", "table.concat(UI.ButtonTypeList, ',') == 'Gray,Normal,Suggest,Transparent,Silent,Toggle'"},
                        {"", "UI.LabelType.Label == 1 and UI.LabelTypeList[1] == 'Normal'"},
                        {"", "UI.WidgetEvent.OnPress == 7 and UI.WidgetEventName[17] == 'OnValueCommit'"},
                        {"", "UI.SizeType.Ratio == 3 and UI.PosType.Percent == 2 and UI.RelativeToList[2] == 'Window'"},
                        {"", "UI.WidgetTypes[1] == 'Window' and UI.PropertyNames[1] == 'name'"},
                        {"", "UI.TextureScaleModeList[5] == 'FrameStretch' and UI.InputType.Float == 3"},
                        {"", "UI.SliderType.Transparent == 2 and UI.PropertyMode.Inherit == 1 and UI.TextAlign.Right == 2"},
                    });
    // Each source is pasted into the call as Lua code, so "p" passes the panel: a real widget, but
    // not a window. A string is treated as a registered name instead, and an unknown one returns
    // nil without raising.
    for (const char* source : {"nil", "5", "{}", "true", "p"})
        EXPECT_TRUE(Fails(std::string("UI:AddSubWindow(") + source + ", p)",
                          "UI::AddSubWindow: expected a window, registered name, or LuaFile asset"))
            << source;
    EXPECT_EQ(Eval("UI:AddSubWindow('no such window', p)"), "nil");
    EXPECT_TRUE(Fails("UI:AddSubWindow(win, p)", "UI::AddSubWindow: source window has no Lua definition: w"))
        << "a window without a script makes nothing";
    ASSERT_EQ(Error("UI:ResetLua()"), "");
}

} // namespace
} // namespace yq::ui::test
