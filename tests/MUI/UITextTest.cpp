// Text layout (decoding, wrapping, measuring, hit tests), the text's quads with their
// effect passes, and every editing operation. The test atlas gives every character an
// advance of 5 pixels at the default size (20 units at scale 1: 20 px, half the base
// size) and a descent of 4 pixels.

#include "MUI/UIText.h"

#include "MUI/UIAtlas.h"
#include "MUI/UIDrawList.h"
#include "MUI/UIMeshObject.h"
#include "Render/Backend/Common/UIVertexLayout.h"
#include "UITestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace yq::ui {
namespace {

// Sizes are written straight into the frame, with no layout pass of the window, so each test has a
// 200 x 100 px box without padding. Text space then differs from window space only by
// GetTextOrigin.
struct TextFixture : ::testing::Test {
    TextFixture() {
        UIFrame& f = t.label->frame;
        f.SetRect({0, 0, 200, 100});
        f.SizePx = {200, 100};
        t.label->frame.PaddingPx = {0, 0};
    }
    UIText& Text() { return t.label->Text(); }
    // Returns the label's one UIText, so references kept from earlier calls in a test all name the
    // same object. Wrap, effects and frame size carry over from one call to the next, too.
    UIText& Layout(const std::string& s) {
        Text().SetText(s);
        Text().CompileText();
        return Text();
    }
    // The window point of a text-space point on line `line` at x.
    TVector2<float> At(float x, std::size_t line) {
        // The origin is read on each call because it can move with the text and the frame.
        // Subtracting half the height from l.y gives the vertical middle of the line, so a hit
        // test is not decided by a line's edge. A line that does not exist throws from at().
        const TVector2<float> o = Text().GetTextOrigin();
        const UITextLine& l = Text().lines.at(line);
        return {o.x + x, o.y + l.y - l.height / 2};
    }
    test::TestUI t;
};

// Writes a line as the byte index of each entry, with "-" after an entry that has no glyph. For
// "a\r\nb" the lines read "0," and "1-,3,": the line break is one entry that leads the line it
// starts, and b follows at byte 3.
std::string Indices(const UITextLine& l) {
    std::string out;
    for (const UITextGlyph& g : l.glyphs)
        out += std::to_string(g.index) + (g.glyph ? "" : "-") + ",";
    return out;
}

TEST(Utf8Test, DecodingNeverReadsPastTheEndAndBadBytesAreReplacementCharacters) {
    // `at` and `next` are byte offsets, not character counts: é at 0 has next 2.
    struct Case {
        std::string text;
        std::size_t at;
        std::uint32_t cp;
        std::size_t next;
    };
    // Malformed input steps over one byte only, so whatever follows is decoded afresh: in C3 'a'
    // the a survives as its own character. CR LF decodes as a single 10 of two bytes, while a lone
    // CR stays 13. The literal is split before 'a' because a is a hex digit and would otherwise
    // join the escape.
    const Case cases[] = {
        {"a", 0, 'a', 1},
        {"\r\n", 0, 10, 2},
        {"\r", 0, 13, 1},
        {"\xC3\xA9", 0, 0xE9, 2},
        {"\xE4\xB8\xAD", 0, 0x4E2D, 3},
        {"\xF0\x9F\x98\x80", 0, 0x1F600, 4},
        {"\xFF", 0, 0xFFFD, 1},
        {"\xE4\xB8", 0, 0xFFFD, 1},       // cut off by the end
        {"\xC3" "a", 0, 0xFFFD, 1},       // no continuation
        {"\xC0\xAF", 0, 0xFFFD, 1},       // overlong
        {"\xED\xA0\x80", 0, 0xFFFD, 1},   // a surrogate
        {"\x80", 0, 0xFFFD, 1},           // a stray continuation
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const Utf8Step s = Utf8DecodeAt(c.text, c.at);
        EXPECT_EQ(s.codePoint, c.cp) << c.text.size();
        EXPECT_EQ(s.next, c.next) << c.text.size();
    }
    // Byte offsets: a at 0, é at 1 and 2, CR at 3, LF at 4, b at 5, the bad byte at 6, size 7.
    const std::string mixed = "a\xC3\xA9\r\nb\xFF";
    EXPECT_EQ(PrevCharIndex(mixed, 3), 1u);
    EXPECT_EQ(PrevCharIndex(mixed, 5), 3u) << "CR LF is one step";
    EXPECT_EQ(PrevCharIndex(mixed, 7), 6u);
    EXPECT_EQ(CharBoundary(mixed, 2), 1u) << "inside é";
    EXPECT_EQ(CharBoundary(mixed, 4), 3u) << "between CR and LF";
    EXPECT_EQ(CharBoundary(mixed, 99), mixed.size());
    EXPECT_EQ(CharBoundary("\x80\x80", 1), 1u) << "stray continuations are characters of their own";
}

TEST_F(TextFixture, LayoutWrapsMeasuresAndBreaks) {
    struct Case {
        const char* what;
        std::string text;
        float wrapUnits; // < 0: no wrap
        bool wordWrap;
        std::vector<std::string> lines;
        float width;
    };
    // Each character is 5 px wide. "a b" at 7 keeps its space on the first line although that ends
    // at 10, and the measured width leaves the trailing space out, hence 5. "abcd" at 12 breaks
    // after two characters, since a third would reach 15. The tab glyph is twice as wide, so
    // "a\tb" measures 5 + 10 + 5 = 20.
    const Case cases[] = {
        {"empty", "", -1, true, {""}, 0},
        {"words wrap, the space stays", "a b", 7, true, {"0,1,", "2,"}, 5},
        {"a long word breaks", "abcd", 12, true, {"0,1,", "2,3,"}, 10},
        {"breaks without word wrap too", "abcd", 12, false, {"0,1,", "2,3,"}, 10},
        {"CR LF starts a line", "a\r\nb", -1, true, {"0,", "1-,3,"}, 5},
        {"a lone CR is a code point without a glyph", "a\rb", -1, true, {"0,1-,2,"}, 10},
        {"a bad byte is one U+FFFD", "a\xFF" "b", -1, true, {"0,1,2,"}, 15},
        {"a cut sequence at the end", "a\xE4\xB8", -1, true, {"0,1,2,"}, 15},
        {"a NUL ends the text", std::string("ab\0cd", 5), -1, true, {"0,1,"}, 10},
        {"tab advances by its glyph", "a\tb", -1, true, {"0,1,2,"}, 20},
        {"zero width: no wrapping", "a b c", 0, true, {"0,1,2,3,4,"}, 25},
    };
    for (const Case& c : cases) {
        // wrapUnits picks one of three set-ups: below 0 wrapping is off, above 0 it is the wrap
        // width, and at 0 wrapping is on while both the wrap width and the frame's width are 0.
        Text().SetWrap(c.wrapUnits >= 0);
        Text().SetWrapWidth(c.wrapUnits > 0 ? c.wrapUnits : 0);
        Text().wordWrap = c.wordWrap;
        t.label->frame.SizePx = {c.wrapUnits == 0 ? 0.0f : 200.0f, 100};
        // wordWrap and SizePx are plain fields written directly, so the layout is marked stale by
        // hand. The two "abcd" cases follow each other and differ in wordWrap alone; without this
        // the second could be checked against the first one's lines.
        Text().laidOut = false;
        const UIText& x = Layout(c.text);
        // An assertion rather than an expectation, because the loop below indexes both vectors by
        // the expected count.
        ASSERT_EQ(x.lines.size(), c.lines.size()) << c.what;
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(Indices(x.lines[i]), c.lines[i]) << c.what << " line " << i;
        EXPECT_EQ(x.size.x, c.width) << c.what;
        EXPECT_EQ(x.size.y, c.lines.size() * 24.0f) << c.what << ": every line box plus one descent each";
        // The last line ends at the size of the text even where a NUL stopped the glyphs: five
        // bytes there, with two entries.
        EXPECT_EQ(x.lines.back().endIndex, c.text.size()) << c.what;
    }
}

TEST_F(TextFixture, HostileWidthsAndLongTextsFinish) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With the wrap width at 0, the frame's width is what varies. Zero, negative, NaN and infinite
    // widths must all end in one unwrapped line rather than in a break at every character or an
    // endless loop.
    for (float width : {0.0f, -5.0f, nan, std::numeric_limits<float>::infinity()}) {
        Text().SetWrap(true);
        Text().SetWrapWidth(0);
        t.label->frame.SizePx = {width, 100};
        Text().laidOut = false;
        const UIText& x = Layout("some words to wrap");
        EXPECT_EQ(x.lines.size(), 1u) << width;
    }
    // 4 MiB in one layout: one line per newline, every byte placed once.
    std::string big;
    // 524288 pieces of 8 bytes, where every 64th ends in a newline instead of a space: 8192
    // newlines. The text ends in one as well, so there are 8193 lines.
    for (int i = 0; i < (4 << 20) / 8; ++i)
        big += (i % 64 == 63) ? "abc def\n" : "abc def ";
    Text().SetWrap(false);
    const UIText& x = Layout(big);
    EXPECT_EQ(x.lines.size(), (4u << 20) / 8 / 64 + 1);
    // Newlines count too, as entries without a glyph, so the sum equals the number of bytes. A
    // byte dropped or placed twice at a line break would show here.
    std::size_t glyphs = 0;
    for (const UITextLine& l : x.lines)
        glyphs += l.glyphs.size();
    EXPECT_EQ(glyphs, big.size());
}

TEST_F(TextFixture, InkCentringAndHitTests) {
    // With ink centring on, changing one digit for another must leave the text at the same height.
    // It is switched off again before the hit tests.
    Text().inkCenterY = true;
    Layout("1");
    const float one = Text().GetTextOrigin().y;
    Layout("8");
    EXPECT_EQ(Text().GetTextOrigin().y, one);
    Text().inkCenterY = false;

    Text().SetWrap(false);
    Layout("ab\ncd");
    ASSERT_EQ(Text().lines.size(), 2u);
    struct Hit {
        float x;
        std::size_t line, index;
    };
    for (const Hit& h : {Hit{0, 0, 0}, Hit{2.4f, 0, 0}, Hit{2.6f, 0, 1}, Hit{100, 0, 2}, Hit{100, 1, 5},
                         Hit{6, 1, 4}, Hit{-50, 1, 2}})
        EXPECT_EQ(Text().CaretFromPoint(At(h.x, h.line)), h.index) << h.x << " line " << h.line;
    EXPECT_EQ(Text().CaretFromPoint({Text().GetTextOrigin().x + 100, 1e6f}), 5u)
        << "below the text: the nearest line";
}

TEST_F(TextFixture, EditingOperations) {
    // Caret and anchor are byte offsets. `selection` is given apart from them, so that a selection
    // can be active and still be empty, with both ends equal.
    struct Case {
        const char* what;
        std::string text;
        std::size_t caret, anchor;
        bool selection;
        std::function<void(UIText&)> op;
        std::string after;
        std::size_t caretAfter;
        bool selectionAfter;
    };
    const auto none = [](UIText&) {};
    // An active but empty selection does not swallow a backspace: "abc" with both ends at 2 still
    // loses its b. Word moves stop at an underscore: in "ab cd_ef" the caret goes from 0 to 2,
    // then over the space and "cd" to 5. Extending with no room to move leaves the selection
    // inactive.
    const Case cases[] = {
        {"insert", "ac", 1, 1, false, [](UIText& x) { x.InsertText("b"); }, "abc", 2, false},
        {"insert replaces the selection", "axxc", 3, 1, true, [](UIText& x) { x.InsertText("b"); }, "abc", 2, false},
        {"newline", "ab", 1, 1, false, [](UIText& x) { x.InsertNewline(); }, "a\nb", 2, false},
        {"tab", "ab", 2, 2, false, [](UIText& x) { x.InsertTab(); }, "ab\t", 3, false},
        {"backward over é", "a\xC3\xA9", 3, 3, false, [](UIText& x) { x.DeleteBackward(); }, "a", 1, false},
        {"backward over CR LF", "a\r\nb", 3, 3, false, [](UIText& x) { x.DeleteBackward(); }, "ab", 1, false},
        {"backward at 0", "ab", 0, 0, false, [](UIText& x) { EXPECT_FALSE(x.DeleteBackward()); }, "ab", 0, false},
        {"backward with a selection", "abcd", 3, 1, true, [](UIText& x) { x.DeleteBackward(); }, "ad", 1, false},
        {"backward, empty selection ends it first", "abc", 2, 2, true, [](UIText& x) { x.DeleteBackward(); }, "ac",
         1, false},
        {"forward over é", "\xC3\xA9z", 0, 0, false, [](UIText& x) { x.DeleteForward(); }, "z", 0, false},
        {"forward at the end", "ab", 2, 2, false, [](UIText& x) { EXPECT_FALSE(x.DeleteForward()); }, "ab", 2, false},
        {"delete an empty selection", "ab", 1, 1, true, [](UIText& x) { EXPECT_FALSE(x.DeleteSelection()); }, "ab",
         1, false},
        {"select all", "abc", 1, 1, false, [](UIText& x) { x.SelectAll(); }, "abc", 3, true},
        {"reset caret", "abc", 2, 2, false, [](UIText& x) { x.ResetCaret(); }, "abc", 0, false},
        {"extend", "abc", 1, 1, false, [](UIText& x) { x.ExtendSelectionTo(3); }, "abc", 3, true},
        {"caret inside é snaps back", "a\xC3\xA9", 0, 0, false, [](UIText& x) { x.SetCaret(2); }, "a\xC3\xA9", 1,
         false},
        {"caret past the end", "ab", 0, 0, false, [](UIText& x) { x.SetCaret(99); }, "ab", 2, false},
        {"to end", "ab", 0, 0, true, [](UIText& x) { x.MoveCaretToEnd(); }, "ab", 2, false},
        {"left over é", "a\xC3\xA9", 3, 3, false, [](UIText& x) { x.MoveCaretLeft(false, false); }, "a\xC3\xA9", 1,
         false},
        {"right over é", "\xC3\xA9" "a", 0, 0, false, [](UIText& x) { x.MoveCaretRight(false, false); },
         "\xC3\xA9" "a", 2, false},
        {"right by word", "ab cd_ef", 0, 0, false, [](UIText& x) { x.MoveCaretRight(true, false); }, "ab cd_ef", 2,
         false},
        {"right by word again", "ab cd_ef", 2, 2, false, [](UIText& x) { x.MoveCaretRight(true, false); },
         "ab cd_ef", 5, false},
        {"left by word", "ab cd", 5, 5, false, [](UIText& x) { x.MoveCaretLeft(true, false); }, "ab cd", 3, false},
        {"extend left", "abc", 2, 2, false, [](UIText& x) { x.MoveCaretLeft(false, true); }, "abc", 1, true},
        {"extend at the start does nothing", "abc", 0, 0, false, [](UIText& x) { x.MoveCaretLeft(false, true); },
         "abc", 0, false},
        {"a move ends the selection", "abc", 2, 0, true, [](UIText& x) { x.MoveCaretRight(false, false); }, "abc",
         3, false},
        {"nothing", "abc", 1, 1, false, none, "abc", 1, false},
    };
    for (const Case& c : cases) {
        UIText& x = Layout(c.text);
        // Set after Layout, so that nothing SetText does to the caret reaches the case. The fields
        // are written directly because SetCaret would snap the position and end the selection.
        x.caret = c.caret;
        x.selectionAnchor = c.anchor;
        x.selectionActive = c.selection;
        c.op(x);
        EXPECT_EQ(x.text, c.after) << c.what;
        EXPECT_EQ(x.caret, c.caretAfter) << c.what;
        EXPECT_EQ(x.selectionActive, c.selectionAfter) << c.what;
    }
    UIText& x = Layout("abcd");
    x.caret = 3;
    x.selectionAnchor = 1;
    x.selectionActive = true;
    EXPECT_EQ(x.GetSelectedText(), "bc");
    // Without an active selection the whole text is returned; the anchor and caret still hold 1
    // and 3 but are ignored.
    x.selectionActive = false;
    EXPECT_EQ(x.GetSelectedText(), "abcd");
}

TEST_F(TextFixture, WordSelectionAndLineMoves) {
    UIText& x = Layout("ab cd");
    // Starts a selection so that placing the caret by a point has one to end. At 7.6 the point is
    // just past the middle of b (7.5), so caret and anchor both land on 2.
    x.ExtendSelectionTo(1);
    x.SetCaretFromPoint(At(7.6f, 0));
    EXPECT_EQ(x.caret, 2u);
    EXPECT_EQ(x.selectionAnchor, 2u);
    EXPECT_FALSE(x.selectionActive);
    x.SelectWordAt(At(22, 0)); // on the d
    EXPECT_EQ(x.selectionAnchor, 2u) << "the space before the word";
    EXPECT_EQ(x.caret, 5u);
    EXPECT_TRUE(x.selectionActive);
    // Cleared by hand, since the selection made above would otherwise hide whether the empty text
    // started one.
    Text().selectionActive = false;
    Layout("").SelectWordAt({0, 0});
    EXPECT_FALSE(Text().selectionActive) << "an empty text: nothing";

    // Wrapped text: "abc def" at 4 characters a line.
    Text().SetWrap(true);
    // Four characters of 5 px fill the width exactly, so "abc " is the first line and "def" starts
    // at byte 4. Moving down keeps x: caret 1 stands at 5 px, which on the second line is 4 + 1 =
    // 5.
    Text().SetWrapWidth(20);
    UIText& w = Layout("abc def");
    ASSERT_EQ(w.lines.size(), 2u);
    w.SetCaret(1);
    w.MoveCaretDown(false);
    EXPECT_EQ(w.caret, 5u);
    w.MoveCaretDown(false);
    EXPECT_EQ(w.caret, 5u) << "the last line: nothing";
    w.MoveCaretUp(true);
    EXPECT_EQ(w.caret, 1u);
    EXPECT_TRUE(w.selectionActive);
    // A caret at the end of wrapped text stands on the last line.
    w.MoveCaretToEnd();
    w.MoveCaretDown(false);
    EXPECT_EQ(w.caret, w.text.size()) << "already on the last line";
    w.MoveCaretUp(false);
    EXPECT_LT(w.caret, 4u) << "up from the end reaches the first line";
}

TEST_F(TextFixture, QuadsEffectsAndTheCaret) {
    UIText& x = Layout("ab");
    // Two letters make one quad each per pass. With shadow, outer ring, outline and fill that
    // becomes 4 x 2 = 8 further down.
    const UITextMesh& m = x.GetMesh();
    EXPECT_EQ(m.QuadCount(), 2u) << "the fill";
    EXPECT_FALSE(m.params[0].empty()) << "distance-field glyphs carry P1";
    EXPECT_TRUE(m.params[3].empty()) << "no warp effect: P4 stays empty";

    x.SetShadow(true);
    x.SetOutline(true);
    x.SetOutline2Width(1);
    EXPECT_EQ(x.GetMesh().QuadCount(), 8u) << "shadow, outer ring, outline, fill";
    x.SetWave(0.5f);
    EXPECT_FALSE(x.GetMesh().params[3].empty());

    // Drops the marks left by the setters above, so that the next check sees what SetOutline alone
    // did.
    t.TakeDirty();
    x.SetOutline(false);
    EXPECT_EQ(t.TakeMark(), test::TestUI::Mark::Paint) << "an effect changes the mesh alone";
    x.SetOutlineColor({1, 2, 3, 255});
    EXPECT_FALSE(t.TakeDirty()) << "outline off: stored without a redraw";
    EXPECT_EQ(x.outlineColor, (Colori{1, 2, 3, 255}));

    // Two layers over two letters give four quads, although the shadow is still on and the caret
    // is visible. The empty list passed afterwards ends the layers.
    std::vector<UITextLayer> layers(2);
    x.SetLayers(layers);
    x.caretVisible = true;
    x.SetCaret(1);
    EXPECT_EQ(x.GetMesh().QuadCount(), 4u) << "layers replace shadow, outline, fill and caret";
    x.SetLayers({});

    // The caret scrolls an edited text that runs past the frame.
    t.label->frame.SizePx = {20, 100};
    UIText& e = Layout("abcdefghij");
    e.caretVisible = true;
    e.SetCaret(e.text.size());
    e.GetMesh();
    EXPECT_LT(e.scrollX, 0.0f);
    EXPECT_FALSE(e.meshValid) << "built again with the new scroll";
    e.GetMesh();
    EXPECT_TRUE(e.meshValid);

    // The frame's text goes into a draw list as glyph quads.
    UIDrawList list;
    list.EnsureCommands();
    list.Clear();
    // Undoes the narrow frame, the caret and the shadow from the steps above, which would
    // otherwise add to or shift what is drawn.
    t.label->frame.SizePx = {200, 100};
    Text().caretVisible = false;
    Text().SetShadow(false);
    UIText& d = Layout("hi");
    list.AddMesh(d.GetMesh(), d.GetTextOrigin(), 1.0f);
    EXPECT_EQ(list.positions.size(), 16u);
    EXPECT_FALSE(list.glyphParams.empty());
    EXPECT_EQ(list.Commands()->commands.back().textFlag, 1);
}

// Each text effect reaches the UI vertex the shaders read: its byte, in its element, at
// every vertex of every glyph quad, with the other effect bytes left as they were and
// the corner codes beside them.
TEST_F(TextFixture, EachEffectReachesItsVertexByte) {
    // Elements of the vertex the effects fill: look, reveal, warp, pattern.
    enum Element { Look, Reveal, Warp, Pattern };
    struct Byte {
        Element element;
        int index;
        int value;
    };
    struct Case {
        const char* name;
        std::function<void(UIText&)> apply;
        std::vector<Byte> want;
    };
    // Amounts from 0 to 1 are scaled by 255 and cut, not rounded: 0.25 gives 63.75 and is stored
    // as 63. The reveal mask and the pattern kind are stored as the whole numbers they are. Reveal
    // spreads over three elements, with its mask in Look and its edge in Pattern, so a change to
    // either element touches it.
    const Case cases[] = {
        {"corner rounding", [](UIText& x) { x.SetCornerRound(0.5f); }, {{Look, 0, 127}}},
        {"bevel", [](UIText& x) { x.SetBevel(0.62f); }, {{Look, 1, 158}}},
        {"bevel light", [](UIText& x) { x.SetBevelLight(0.25f); }, {{Look, 2, 63}}},
        {"melt", [](UIText& x) { x.SetMelt(0.5f); }, {{Reveal, 1, 127}}},
        {"glitch", [](UIText& x) { x.SetGlitch(0.42f); }, {{Reveal, 2, 107}}},
        {"bend", [](UIText& x) { x.SetBend(0.3f); }, {{Warp, 0, 76}}},
        {"twist", [](UIText& x) { x.SetTwist(0.7f); }, {{Warp, 1, 178}}},
        {"wave", [](UIText& x) { x.SetWave(0.9f); }, {{Warp, 2, 229}}},
        {"hollow", [](UIText& x) { x.SetHollow(0.22f); }, {{Warp, 3, 56}}},
        {"reveal",
         [](UIText& x) {
             x.SetRevealAmount(0.5f);
             x.SetRevealMask(3);
             x.SetRevealParam(0.25f);
             x.SetRevealEdge(0.81f);
         },
         {{Reveal, 0, 127}, {Look, 3, 3}, {Reveal, 3, 63}, {Pattern, 3, 206}}},
        {"pattern",
         [](UIText& x) {
             x.SetPatternKind(2);
             x.SetPatternScale(0.62f);
             x.SetPatternAngle(0.1f);
         },
         {{Pattern, 0, 2}, {Pattern, 1, 158}, {Pattern, 2, 25}}},
    };
    using Bytes = std::array<std::array<int, 4>, 4>;
    // Splits each 32-bit word into four bytes, the lowest first, so that index 0 is bits 0 to 7.
    const auto bytesOf = [](const UIVertex& v) {
        const std::uint32_t words[4] = {v.look, v.reveal, v.warp, v.pattern};
        Bytes out{};
        for (int e = 0; e < 4; ++e)
            for (int b = 0; b < 4; ++b)
                out[std::size_t(e)][std::size_t(b)] = int(words[e] >> (8 * b) & 0xffu);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text object is shared by all cases, so each effect is put back before the next one
        // is applied; otherwise a byte from the case before would count as a stray one.
        UIText& fresh = Text();
        for (void (UIText::*set)(float) : {&UIText::SetCornerRound, &UIText::SetBevel, &UIText::SetMelt, &UIText::SetGlitch,
                          &UIText::SetBend, &UIText::SetTwist, &UIText::SetWave, &UIText::SetHollow,
                          &UIText::SetRevealAmount, &UIText::SetRevealEdge, &UIText::SetPatternAngle})
            (fresh.*set)(0.0f);
        fresh.SetBevelLight(0.125f);
        // Reveal parameter and pattern scale are left at 0.5, yet their bytes are expected to be 0
        // below: they reach the vertex only while a reveal or a pattern is on. Bevel light
        // differs, as its byte is filled even with the bevel at 0.
        fresh.SetRevealParam(0.5f);
        fresh.SetPatternScale(0.5f);
        fresh.SetRevealMask(0);
        fresh.SetPatternKind(0);
        c.apply(fresh);
        UIText& x = Layout("ab");
        UIDrawList list;
        list.EnsureCommands();
        list.Clear();
        list.AddMesh(x.GetMesh(), x.GetTextOrigin(), 1.0f);
        UIMeshObject mesh(nullptr, nullptr);
        // The vertices are checked after the whole path from text mesh through draw list to mesh
        // object, so a parameter lost or swapped at any of these steps fails the case.
        mesh.UpdateFromDrawList(list);
        const auto v = mesh.Vertices();
        ASSERT_EQ(v.size(), 8u) << "two glyph quads";
        // Untouched, a text carries only its bevel light (0.125 of a turn).
        Bytes want{};
        want[Look][2] = 31;
        for (const Byte& b : c.want)
            want[std::size_t(b.element)][std::size_t(b.index)] = b.value;
        // Each code holds two bytes that are 0 or 255, one per axis of the quad, and the four run
        // round its corners. The pattern repeats every four vertices, so i % 4 picks the corner in
        // either quad.
        constexpr std::uint32_t kCorners[4] = {0x0000u, 0xFF00u, 0xFFFFu, 0x00FFu};
        for (std::size_t i = 0; i < v.size(); ++i) {
            EXPECT_EQ(bytesOf(v[i]), want) << "vertex " << i;
            EXPECT_EQ(v[i].corner, kCorners[i % 4]) << "vertex " << i;
            EXPECT_NE(v[i].field, 0u) << "a distance-field glyph";
        }
    }
}

TEST(UITextNoFontTest, WithoutAFontNothingIsLaidOut) {
    // A frame on its own, belonging to no label, window or UI, so there is no atlas to take a font
    // from.
    UIFrame lone;
    UIText& x = lone.EnsureText();
    x.SetText("abc");
    x.CompileText();
    EXPECT_FALSE(x.laidOut);
    EXPECT_TRUE(x.lines.empty());
    // With no lines to search, the caret falls back to the end of the text, byte 3 of "abc",
    // instead of reading an empty list.
    EXPECT_EQ(x.CaretFromPoint({0, 0}), 3u);
}

} // namespace
} // namespace yq::ui
