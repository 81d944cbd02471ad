#pragma once
// The text of one UI frame: its string, font choice, wrapping, alignment, colours and
// distance-field effects, its laid-out lines of glyphs, the caret and selection of an
// editable text, and its own quad list. Layout and quads are built lazily and cached
// apart: colour and effect changes rebuild only the quads. All indices are byte
// indices into the UTF-8 text, always on a character boundary.

#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TVector2.h"
#include "MUI/UIDrawList.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yq::ui {

class UIFrame;
class UIFont;
struct UIGlyph;

struct UITextGlyph {
    const UIGlyph* glyph = nullptr; // null: the font cannot draw the code point
    TVector2<float> pen{0.0f, 0.0f};
    float advance = 0.0f;
    std::size_t index = 0;
};

struct UITextLine {
    std::vector<UITextGlyph> glyphs;
    float x = 0.0f;
    float y = 0.0f; // the bottom of the line box, from the top of the text
    float width = 0.0f;
    float height = 0.0f;
    bool ended = false;
    float scale = 1.0f;
    std::size_t endIndex = 0;
};

struct UITextLayer {
    float d = 0.0f;
    float soft = 0.0f;
    float hollow = 0.0f;
    TVector2<float> off{0.0f, 0.0f};
    Colori color{255, 255, 255, 255};
    Colori colorBottom{255, 255, 255, 255};
    bool hasColorBottom = false;
    std::int32_t along = 0;
    bool operator==(const UITextLayer&) const = default;
};

struct UITextEffect {
    float cornerRound = 0, bevel = 0, bevelLight = 0, melt = 0, glitch = 0, bend = 0, twist = 0, wave = 0,
          hollow = 0, revealAmount = 0;
    std::int32_t revealMask = 0;
    float revealParam = 0, revealEdge = 0;
    std::int32_t patternKind = 0;
    float patternScale = 0, patternAngle = 0;
};

// A text's quads: the draw list's stream layout without clip data.
struct UITextMesh {
    std::vector<UIDrawCommand> commands;
    std::vector<float> positions;
    std::vector<float> uvs;
    std::vector<std::uint32_t> colors;
    std::vector<std::uint32_t> params[5];
    std::vector<std::uint32_t> indices;
    std::uint16_t spare = 0;
    const Texture* lastTexture = nullptr;
    bool hasTexture = false;
    std::vector<std::uint32_t> further;

    void Clear();
    // Four vertices top-left, bottom-left, bottom-right, top-right. With a bottom colour,
    // along 1 gives the right pair that colour, any other value the bottom pair.
    void AddQuad(const UIRect& rect, const UIRect& uv, Colori color, const Texture* texture,
                 const std::array<std::uint32_t, 5>& p, const Colori* bottom = nullptr, std::int32_t along = 0);
    std::size_t QuadCount() const { return indices.size() / 6; }
};

// UTF-8 steps that never read past the end: a malformed byte is one U+FFFD, a
// carriage return before a line feed is one code point 10 over both bytes.
struct Utf8Step {
    std::uint32_t codePoint = 0;
    std::size_t next = 0;
};
Utf8Step Utf8DecodeAt(std::string_view text, std::size_t index);
std::size_t PrevCharIndex(std::string_view text, std::size_t index);
std::size_t NextCharIndex(std::string_view text, std::size_t index);
// The start of the character holding `index` (clamped to the text).
std::size_t CharBoundary(std::string_view text, std::size_t index);

class UIText {
public:
    explicit UIText(UIFrame* owner) : owner(owner) {}

    // ---- queries ---------------------------------------------------------------------------
    TVector2<float> GetSize() const { return size; }
    TVector2<float> GetAlign() const { return align; }
    TVector2<float> GetTextOrigin() const;
    bool IsHidden() const { return hidden; }
    std::size_t CaretFromPoint(TVector2<float> point);
    std::size_t ComputeMemorySize() const;

    // ---- setters: equal values do nothing ---------------------------------------------------
    void SetText(const std::string& value);
    void SetAlign(TVector2<float> value);
    // Digit centring: a single line placed by the ink height of "0", so labels of numbers
    // do not jump as their digits change.
    void SetInkCenterY(bool value);
    void SetWrap(bool value);
    void SetWrapWidth(float value);
    void SetFontSize(float value);
    void SetBold(bool value);
    void SetFontName(const std::string& value);
    void SetColor(Colori value);
    void SetSelectionActive(bool value);
    void SetHidden(bool value);
    void SetOutline(bool value);
    void SetOutlineColor(Colori value);
    void SetOutlineWidth(float value);
    void SetOutline2Color(Colori value);
    void SetOutline2Width(float value);
    void SetEffectOutline(bool value);
    void SetShadow(bool value);
    void SetShadowColor(Colori value);
    void SetShadowOffset(TVector2<float> value);
    void SetShadowSoftness(float value);
    void SetWeight(float value);
    void SetCornerRound(float value);
    void SetBevel(float value);
    void SetBevelLight(float value);
    void SetMelt(float value);
    void SetGlitch(float value);
    void SetBend(float value);
    void SetTwist(float value);
    void SetWave(float value);
    void SetHollow(float value);
    void SetRevealAmount(float value);
    void SetRevealMask(std::int32_t value);
    void SetRevealParam(float value);
    void SetRevealEdge(float value);
    void SetPatternKind(std::int32_t value);
    void SetPatternScale(float value);
    void SetPatternAngle(float value);
    void SetFill(bool enabled, Colori bottom, std::int32_t along);
    void SetLayers(std::vector<UITextLayer> value);
    // The quads must be built again (fields written directly).
    void SetDirtyAndNotify();
    // The text must be laid out again.
    void SetLayoutDirtyAndNotify();

    // ---- layout ------------------------------------------------------------------------------
    void CompileText();
    void FinishLayout();

    // ---- quads -------------------------------------------------------------------------------
    const UITextMesh& GetMesh();
    void BuildMesh();
    float EmitGlyph(const UIGlyph* glyph, TVector2<float> pen, float s, Colori color, float dilation,
                    float softness, const UITextEffect& e, const Colori* bottom, std::int32_t along);
    // The same into any mesh; returns the glyph's advance at scale `s` (0 without a glyph).
    static float EmitGlyphInto(UITextMesh& mesh, const UIGlyph* glyph, TVector2<float> pen, float s, Colori color,
                               float dilation, float softness, const UITextEffect& e, const Colori* bottom,
                               std::int32_t along);
    // The font the text lays out with: "game" by name, else bold or regular; null
    // without a UI.
    const UIFont* ChooseFont() const;

    // ---- editing -----------------------------------------------------------------------------
    std::string GetSelectedText() const;
    void InsertText(std::string_view bytes);
    void InsertNewline();
    void InsertTab();
    bool DeleteSelection();
    bool DeleteBackward();
    bool DeleteForward();
    void SelectAll();
    void ResetCaret();
    void ExtendSelectionTo(std::size_t index);
    void SetCaret(std::size_t index);
    void SetCaretFromPoint(TVector2<float> point);
    void MoveCaretToEnd();
    void SelectWordAt(TVector2<float> point);
    void MoveCaretLeft(bool byWord, bool extend);
    void MoveCaretRight(bool byWord, bool extend);
    void MoveCaretUp(bool extend);
    void MoveCaretDown(bool extend);
    std::size_t NextWordIndex(std::size_t i) const;
    std::size_t PrevWordIndex(std::size_t i) const;

    // ---- record --------------------------------------------------------------------------------
    std::string text;
    // Grows with every change of the text made through the setter and the editing steps
    // (a copy of the text that noted it is known to agree while it stays).
    std::uint64_t textRevision = 0;
    std::vector<UITextLine> lines;
    float glyphScale = 1.0f;
    float fontSize = 20.0f;
    bool bold = false;
    std::string fontName;
    bool wrap = false;
    bool ellipsis = true;
    float wrapWidthUsed = 0.0f;
    float wrapWidth = 0.0f;
    bool wordWrap = true;
    Colori color{255, 255, 255, 255};
    TVector2<float> align{0.0f, 0.5f};
    bool caretVisible = false;
    std::size_t caret = 0;
    float scrollX = 0.0f;
    std::size_t selectionAnchor = 0;
    bool selectionActive = false;
    TVector2<float> size{0.0f, 0.0f};
    float descent = 0.0f;
    float inkTop = 0.0f, inkBottom = 0.0f;
    bool inkCenterY = false;
    float inkLeft = 0.0f, inkRight = 0.0f;
    bool inkCenterX = false;
    bool shrinkToFit = false;
    bool laidOut = false;
    bool meshValid = false;
    bool hidden = false;
    bool outline = false;
    Colori outlineColor{0, 0, 0, 255};
    float outlineWidth = 2.0f;
    Colori outline2Color{0, 0, 0, 255};
    float outline2Width = 0.0f;
    bool effectOutline = false;
    bool shadow = false;
    Colori shadowColor{0, 0, 0, 160};
    TVector2<float> shadowOffset{2.0f, 2.0f};
    float shadowSoftness = 2.0f;
    float weight = 0.0f;
    float cornerRound = 0.0f, bevel = 0.0f;
    float bevelLight = 0.125f;
    float melt = 0.0f, glitch = 0.0f, bend = 0.0f, twist = 0.0f, wave = 0.0f, hollow = 0.0f;
    float revealAmount = 0.0f;
    std::int32_t revealMask = 1;
    float revealParam = 0.5f;
    float revealEdge = 0.0f;
    std::int32_t patternKind = 0;
    float patternScale = 0.5f;
    float patternAngle = 0.0f;
    bool fillGradient = false;
    Colori fillColorBottom{255, 255, 255, 255};
    std::int32_t fillAlong = 0;
    std::vector<UITextLayer> layers;
    UIFrame* owner = nullptr;
    UITextMesh mesh;

private:
    void MeshChanged();
    void LayoutChanged();
    float WrapWidthPx() const;
    void TextEdited();
    void MoveTo(std::size_t target, bool extend);
    void MoveCaretLine(bool down, bool extend);
    bool DeleteChar(bool forward);
    // The line holding the caret; the last line for a caret after every glyph.
    std::size_t CaretLine() const;
};

} // namespace yq::ui
