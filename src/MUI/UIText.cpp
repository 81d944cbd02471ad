/*
 * Lays a UTF-8 string out in lines of glyphs, turns those lines into a mesh of quads, and edits
 * the string through a caret and a selection. The caret, the selection's anchor and the index kept
 * with a laid-out glyph are byte offsets into the same text. A change that can move glyphs clears
 * both the layout and the mesh, a change of looks the mesh alone, and the owner is told in either
 * case. CompileText builds the lines, and GetMesh builds quads from whatever lines stand, so the
 * layout has to run first.
 */
#include "MUI/UIText.h"

#include "Core/YQType.h"
#include "MUI/UIAtlas.h"
#include "MUI/UIFrame.h"
#include "MUI/UIStyle.h"
#include "MUI/UITypes.h"

#include <algorithm>
#include <cmath>

namespace yq::ui {

// ---- UTF-8 ----------------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

} // namespace

// Reads one character at byte i and gives the index after it. Inside the text that index is at
// least i + 1, so a loop that follows it ends even on broken input. A malformed sequence gives the
// replacement character and uses up one byte, so decoding picks up again at the very next byte; a
// text cut off after E2 82 gives two replacements. At or past the end the code point is 0, the
// same as for a NUL byte in the text.
Utf8Step Utf8DecodeAt(std::string_view text, std::size_t i) {
    const std::size_t n = text.size();
    if (i >= n)
        return {0, n};
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        if (b0 == 13 && i + 1 < n && text[i + 1] == 10)
            return {10, i + 2};
        return {b0, i + 1};
    }
    std::size_t len = 0;
    std::uint32_t cp = 0, least = 0;
    // C0 and C1 could start nothing but overlong forms, and bytes above F4 code points past
    // U+10FFFF, so they are no lead bytes. least is the smallest code point that needs the length
    // found.
    if (b0 >= 0xC2 && b0 <= 0xDF)
        len = 2, cp = b0 & 0x1F, least = 0x80;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
        len = 3, cp = b0 & 0x0F, least = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4)
        len = 4, cp = b0 & 0x07, least = 0x10000;
    else
        return {kReplacement, i + 1};
    if (n - i < len)
        return {kReplacement, i + 1};
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if (!IsContinuation(b))
            return {kReplacement, i + 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {kReplacement, i + 1};
    return {cp, i + len};
}

std::size_t NextCharIndex(std::string_view text, std::size_t i) {
    if (i >= text.size())
        return text.size();
    return Utf8DecodeAt(text, i).next;
}

// Moves an index back to the start of the character it falls in; one past the end becomes the
// text's size. In "a" followed by E2 82 AC, index 3 steps back over 82 to E2 at 1, whose character
// ends at 4, so 1 is returned.
std::size_t CharBoundary(std::string_view text, std::size_t i) {
    if (i >= text.size())
        return text.size();
    // Between a carriage return and its line feed.
    if (i > 0 && text[i] == 10 && text[i - 1] == 13)
        return i - 1;
    if (!IsContinuation(static_cast<unsigned char>(text[i])))
        return i;
    // Three steps are enough, since the longest sequence has four bytes. When the character found
    // does not reach as far as i, the byte at i is a stray that decodes as a character of its own
    // and keeps its index.
    for (std::size_t back = 1; back <= 3 && back <= i; ++back) {
        const std::size_t k = i - back;
        if (IsContinuation(static_cast<unsigned char>(text[k])))
            continue;
        return Utf8DecodeAt(text, k).next > i ? k : i;
    }
    return i;
}

std::size_t PrevCharIndex(std::string_view text, std::size_t i) {
    // One byte back and then to that character's start: from the end of "a\r\n" this gives 1, not
    // 2.
    i = std::min(i, text.size());
    if (i == 0)
        return 0;
    return CharBoundary(text, i - 1);
}

// ---- UITextMesh -----------------------------------------------------------------------------

void UITextMesh::Clear() {
    commands.clear();
    positions.clear();
    uvs.clear();
    colors.clear();
    for (auto& p : params)
        p.clear();
    indices.clear();
    further.clear();
    // Forgetting the texture makes the next quad add a bind command again, which the emptied
    // command list needs. The flag stands beside the pointer because null is itself a value a quad
    // can come with.
    lastTexture = nullptr;
    hasTexture = false;
}

// Adds four vertices in the order top left, bottom left, bottom right, top right, and two
// triangles over them.
void UITextMesh::AddQuad(const UIRect& r, const UIRect& uv, Colori color, const Texture* texture,
                         const std::array<std::uint32_t, 5>& p, const Colori* bottom, std::int32_t along) {
    const std::size_t n = positions.size() / 2;
    const auto n32 = static_cast<std::uint32_t>(n);
    positions.insert(positions.end(), {r.x0, r.y0, r.x0, r.y1, r.x1, r.y1, r.x1, r.y0});
    uvs.insert(uvs.end(), {uv.x0, uv.y0, uv.x0, uv.y1, uv.x1, uv.y1, uv.x1, uv.y0});
    const std::uint32_t top = UIDrawList::ColorWord(color);
    const std::uint32_t other = bottom != nullptr ? UIDrawList::ColorWord(*bottom) : top;
    if (along == 1) // left pair (vertices 0, 1) keeps the colour
        colors.insert(colors.end(), {top, top, other, other});
    else // top pair (vertices 0, 3) keeps it
        colors.insert(colors.end(), {top, other, other, top});
    for (int k = 0; k < 5; ++k) {
        // A parameter stream stays empty until a quad brings a value other than 0. Then the
        // vertices before it get zeros: if the third quad is the first such one, n is 8, so 8
        // zeros and 4 values go in. From there on zeros are written too, so a stream that has
        // entries has one per vertex.
        if (p[k] == 0 && params[k].empty())
            continue;
        params[k].resize(n, 0u);
        params[k].insert(params[k].end(), 4, p[k]);
    }
    indices.insert(indices.end(), {n32, n32 + 1, n32 + 2, n32 + 2, n32 + 3, n32});
    // The indices just added follow those of the last draw directly, so with the same texture that
    // draw is lengthened instead of a new command added.
    if (hasTexture && texture == lastTexture && !commands.empty() && commands.back().kind == UIDrawCommand::Draw) {
        commands.back().indexCount += 6;
        return;
    }
    if (!hasTexture || texture != lastTexture) {
        UIDrawCommand bind;
        bind.kind = UIDrawCommand::BindTexture;
        bind.texture = texture;
        commands.push_back(bind);
        lastTexture = texture;
        hasTexture = true;
    }
    UIDrawCommand draw;
    draw.firstIndex = static_cast<std::uint32_t>(indices.size() - 6);
    draw.indexCount = 6;
    commands.push_back(draw);
}

// ---- setters --------------------------------------------------------------------------------

void UIText::MeshChanged() {
    meshValid = false;
    if (owner != nullptr)
        owner->NotifyPaint();
}

void UIText::LayoutChanged() {
    laidOut = false;
    meshValid = false;
    if (owner != nullptr)
        owner->NotifyOwner();
}

void UIText::SetDirtyAndNotify() { MeshChanged(); }
void UIText::SetLayoutDirtyAndNotify() { LayoutChanged(); }

namespace {

bool Same(float a, float b) { return !(a != b); }
template <class T>
bool Same(const T& a, const T& b) {
    return a == b;
}

} // namespace

// Makes a setter that returns early on an equal value, so setting the same thing again costs no
// rebuild. Values that change widths or line breaks ask for a new layout, looks for a new mesh.
// Where the last step has a condition, the value is stored but nothing is rebuilt while its
// feature is off; the setter that turns the feature on marks the mesh itself.
#define YQ_TEXT_SETTER(Name, field, Type, after)                                                       \
    void UIText::Name(Type value) {                                                                    \
        if (Same<std::decay_t<Type>>(field, value))                                                    \
            return;                                                                                    \
        field = value;                                                                                 \
        after;                                                                                         \
    }

// The old caret and anchor may lie past the new text's end or inside one of its characters, so
// both are moved to a character start within it. The outer parentheses keep the steps together as
// one macro argument.
YQ_TEXT_SETTER(SetText, text, const std::string&, (caret = std::min(caret, text.size()),
                                                  selectionAnchor = std::min(selectionAnchor, text.size()),
                                                  caret = CharBoundary(text, caret),
                                                  selectionAnchor = CharBoundary(text, selectionAnchor),
                                                  ++textRevision, LayoutChanged()))
YQ_TEXT_SETTER(SetWrap, wrap, bool, LayoutChanged())
YQ_TEXT_SETTER(SetWrapWidth, wrapWidth, float, LayoutChanged())
YQ_TEXT_SETTER(SetFontSize, fontSize, float, LayoutChanged())
YQ_TEXT_SETTER(SetBold, bold, bool, LayoutChanged())
YQ_TEXT_SETTER(SetFontName, fontName, const std::string&, LayoutChanged())
YQ_TEXT_SETTER(SetSelectionActive, selectionActive, bool, MeshChanged())
YQ_TEXT_SETTER(SetHidden, hidden, bool, MeshChanged())
YQ_TEXT_SETTER(SetOutline, outline, bool, MeshChanged())
YQ_TEXT_SETTER(SetOutlineColor, outlineColor, Colori, if (outline) MeshChanged())
YQ_TEXT_SETTER(SetOutlineWidth, outlineWidth, float, if (outline) MeshChanged())
YQ_TEXT_SETTER(SetOutline2Color, outline2Color, Colori, if (outline) MeshChanged())
YQ_TEXT_SETTER(SetOutline2Width, outline2Width, float, if (outline) MeshChanged())
YQ_TEXT_SETTER(SetEffectOutline, effectOutline, bool, MeshChanged())
YQ_TEXT_SETTER(SetShadow, shadow, bool, MeshChanged())
YQ_TEXT_SETTER(SetShadowColor, shadowColor, Colori, if (shadow) MeshChanged())
YQ_TEXT_SETTER(SetShadowSoftness, shadowSoftness, float, if (shadow) MeshChanged())
YQ_TEXT_SETTER(SetWeight, weight, float, MeshChanged())
YQ_TEXT_SETTER(SetCornerRound, cornerRound, float, MeshChanged())
YQ_TEXT_SETTER(SetBevel, bevel, float, MeshChanged())
YQ_TEXT_SETTER(SetBevelLight, bevelLight, float, if (bevel > 0.0f) MeshChanged())
YQ_TEXT_SETTER(SetMelt, melt, float, MeshChanged())
YQ_TEXT_SETTER(SetGlitch, glitch, float, MeshChanged())
YQ_TEXT_SETTER(SetBend, bend, float, MeshChanged())
YQ_TEXT_SETTER(SetTwist, twist, float, MeshChanged())
YQ_TEXT_SETTER(SetWave, wave, float, MeshChanged())
YQ_TEXT_SETTER(SetHollow, hollow, float, MeshChanged())
YQ_TEXT_SETTER(SetRevealAmount, revealAmount, float, MeshChanged())
YQ_TEXT_SETTER(SetRevealMask, revealMask, std::int32_t, if (revealAmount > 0.0f) MeshChanged())
YQ_TEXT_SETTER(SetRevealParam, revealParam, float, if (revealAmount > 0.0f) MeshChanged())
YQ_TEXT_SETTER(SetRevealEdge, revealEdge, float, if (revealAmount > 0.0f) MeshChanged())
YQ_TEXT_SETTER(SetPatternKind, patternKind, std::int32_t, MeshChanged())
YQ_TEXT_SETTER(SetPatternScale, patternScale, float, if (patternKind > 0) MeshChanged())
YQ_TEXT_SETTER(SetPatternAngle, patternAngle, float, if (patternKind > 0) MeshChanged())

#undef YQ_TEXT_SETTER

void UIText::SetAlign(TVector2<float> value) {
    if (Same(align.x, value.x) && Same(align.y, value.y))
        return;
    align = value;
    LayoutChanged();
}

void UIText::SetInkCenterY(bool value) {
    if (inkCenterY == value)
        return;
    inkCenterY = value;
    LayoutChanged(); // the ink extents come from the layout
}

void UIText::SetShadowOffset(TVector2<float> value) {
    if (Same(shadowOffset.x, value.x) && Same(shadowOffset.y, value.y))
        return;
    shadowOffset = value;
    if (shadow)
        MeshChanged();
}

void UIText::SetColor(Colori value) {
    color = value;
    MeshChanged();
}

void UIText::SetFill(bool enabled, Colori bottom, std::int32_t along) {
    if (enabled == fillGradient && bottom == fillColorBottom && along == fillAlong)
        return;
    fillGradient = enabled;
    fillColorBottom = bottom;
    fillAlong = along;
    MeshChanged();
}

void UIText::SetLayers(std::vector<UITextLayer> value) {
    layers = std::move(value);
    MeshChanged();
}

// ---- layout ---------------------------------------------------------------------------------

const UIFont* UIText::ChooseFont() const {
    const UI* ui = owner != nullptr ? owner->GetUI() : nullptr;
    if (ui == nullptr)
        return nullptr;
    if (fontName == "game")
        return ui->GetFont(UI::FontGame);
    return ui->GetFont(bold ? UI::FontBold : UI::FontRegular);
}

// The width in pixels at which lines break; CompileText reads 0 or less as no wrapping. A set
// wrapWidth is in UI units: 200 at a scale of 1.5 gives 300.
float UIText::WrapWidthPx() const {
    if (!wrap || owner == nullptr)
        return 0.0f;
    const float scale = owner->GetUIScale();
    if (wrapWidth > 0.0f)
        return std::round(wrapWidth * scale);
    // Sized by its content (declared so, or in percent of a parent whose width is not
    // definite, which the layout sizes by content): it wraps at the parent's width when
    // that is definite, else not at all. Its own width is what the text gives it, so
    // wrapping at it would make the text's size a result of the last layout's (a label
    // once narrow would stay narrow).
    if (const UIFrame* P = owner->Parent; P != nullptr) {
        const bool definite = UI::IsExtentFixed(P, 0);
        if (owner->SizeTypeX == UISizeType::ByContent || (owner->SizeTypeX == UISizeType::Percent && !definite)) {
            const float w = P->SizeInPx.x - 2.0f * owner->MarginPx.x;
            return definite && w > 0.0f ? w : 0.0f;
        }
    }
    return owner->SizePx.x - 2.0f * owner->PaddingPx.x;
}

void UIText::CompileText() {
    const float W = WrapWidthPx();
    if (laidOut) {
        // The wrap width can change with the frames without a setter being called, so with
        // wrapping on a finished layout stands just as long as the width it was made for.
        if (!wrap || Same(W, wrapWidthUsed))
            return;
        laidOut = false;
    }
    const float scale = owner != nullptr ? owner->GetUIScale() : 1.0f;
    float px = fontSize * scale;
    if (owner == nullptr || owner->PixelSnap)
        px = std::round(px);
    const UIFont* font = ChooseFont();
    // laidOut is false at this point, so a later call tries again; the earlier lines stay in
    // place.
    if (font == nullptr) {
        yqlogerr("UIText::CompileText: no font");
        return;
    }
    glyphScale = font->size != 0 ? px / static_cast<float>(font->size) : 0.0f;
    descent = -font->descender * glyphScale;
    wrapWidthUsed = W;

    lines.clear();
    auto openLine = [&](std::size_t) {
        UITextLine l;
        l.height = px;
        l.scale = glyphScale;
        lines.push_back(std::move(l));
    };
    // Closes the current line. endIndex is the byte of the next line's first glyph, and
    // CaretFromPoint gives it for a point to the right of this line's glyphs.
    auto newLine = [&](std::size_t at) {
        lines.back().ended = true;
        lines.back().endIndex = at;
        openLine(at);
    };
    openLine(0);
    float penX = 0.0f;
    // A code point without a glyph is added too, with no width, so that its byte index can still
    // be found for the caret and the selection.
    auto append = [&](const UIGlyph* g, float adv, std::size_t index) {
        UITextLine& l = lines.back();
        l.glyphs.push_back({g, {penX, 0.0f}, adv, index});
        l.width += adv;
        penX += adv;
    };
    auto advanceOf = [&](const UIGlyph* g) { return g != nullptr ? g->advance * glyphScale : 0.0f; };

    std::vector<UITextGlyph> word;
    const std::string_view t = text;
    std::size_t pos = 0;
    while (pos < t.size()) {
        // 1. A word: code points up to a separator.
        word.clear();
        float wordWidth = 0.0f;
        while (pos < t.size()) {
            const Utf8Step s = Utf8DecodeAt(t, pos);
            if (s.codePoint == 0 || s.codePoint == 9 || s.codePoint == 10 || s.codePoint == 32)
                break;
            const UIGlyph* g = font->FindGlyph(s.codePoint);
            const float adv = advanceOf(g);
            word.push_back({g, {0.0f, 0.0f}, adv, pos});
            wordWidth += adv;
            pos = s.next;
        }
        // 2. The whole word to the next line when it does not fit.
        if (wordWrap && W > 0.0f && penX > 0.0f && !word.empty() && penX + wordWidth > W) {
            // The pen test keeps a word at the start of a line from opening an empty one. With W =
            // 100, a pen at 70 and a word of 40, 110 > 100 and the word moves down.
            newLine(word.front().index);
            penX = 0.0f;
        }
        // 3. Its glyphs, broken between characters when the word is wider than the line.
        for (const UITextGlyph& g : word) {
            // A glyph wider than W still goes on a line of its own, because a break needs penX
            // above 0. With wordWrap off this is the one width test that breaks a line.
            if (W > 0.0f && penX > 0.0f && penX + g.advance > W) {
                newLine(g.index);
                penX = 0.0f;
            }
            append(g.glyph, g.advance, g.index);
        }
        // 4. The separator.
        if (pos >= t.size())
            break;
        const Utf8Step s = Utf8DecodeAt(t, pos);
        if (s.codePoint == 0)
            break; // a NUL byte ends the text
        // The line feed's own glyph entry goes on the line it opens, so a line begun this way is
        // not empty even when nothing follows. BuildMesh finds a caret right after the line feed
        // by this entry and draws it on the new line.
        if (s.codePoint == 10) {
            newLine(pos);
            penX = 0.0f;
        }
        const UIGlyph* g = font->FindGlyph(s.codePoint);
        append(g, advanceOf(g), pos);
        pos = s.next;
    }
    lines.back().endIndex = t.size();
    FinishLayout();

    if (inkCenterY && lines.size() == 1) {
        // A single line takes the digit 0 (code point 48) as its ink height, so texts with and
        // without descending letters sit at the same height when centred.
        const UIGlyph* zero = font->FindGlyph(48);
        if (zero != nullptr && zero->size.y > 0) {
            inkTop = (zero->descendY + zero->bearing.y) * glyphScale + lines[0].y;
            inkBottom = inkTop + static_cast<float>(zero->size.y) * glyphScale;
        }
    }
    laidOut = true;
    MeshChanged();
}

// Stacks the lines and measures the text. A row is a run of lines up to one marked ended; its
// height is the tallest in it, and y is the baseline. Two lines of height 20 with a descent of 5
// get baselines 20 and 45 and a total height of 50.
void UIText::FinishLayout() {
    if (lines.empty())
        return;
    // newLine closes a line when it opens the next, so the last one is still open here and the
    // loop would pass over it.
    lines.back().ended = true;
    float y = 0.0f, maxWidth = 0.0f;
    std::size_t rowStart = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].ended)
            continue;
        float rowHeight = 0.0f;
        for (std::size_t k = rowStart; k <= i; ++k)
            rowHeight = std::max(rowHeight, lines[k].height);
        y += rowHeight;
        for (std::size_t k = rowStart; k <= i; ++k)
            lines[k].y = y;
        UITextLine& l = lines[i];
        // Spaces and tabs at the end of a line do not count in the text's width.
        float visible = l.width;
        for (auto it = l.glyphs.rbegin(); it != l.glyphs.rend(); ++it) {
            const char c = it->index < text.size() ? text[it->index] : 0;
            if (c != ' ' && c != '\t')
                break;
            visible -= it->advance;
        }
        maxWidth = std::max(maxWidth, visible + l.x);
        if (i + 1 < lines.size())
            y += descent;
        rowStart = i + 1;
    }
    size = {maxWidth, y + descent};
    if (owner == nullptr || owner->PixelSnap)
        size = {std::round(size.x), std::round(size.y)};
    // The ink bounds start inside out, so the first glyph with an extent sets them. With nothing
    // found the pair becomes 0, which GetTextOrigin reads as no ink.
    float top = 1e9f, bottom = -1e9f, left = 1e9f, right = -1e9f;
    for (const UITextLine& l : lines)
        for (const UITextGlyph& g : l.glyphs) {
            if (g.glyph == nullptr)
                continue;
            if (g.glyph->size.y > 0) {
                const float t = (g.glyph->descendY + g.glyph->bearing.y) * l.scale + l.y;
                top = std::min(top, t);
                bottom = std::max(bottom, t + static_cast<float>(g.glyph->size.y) * l.scale);
            }
            if (g.glyph->size.x > 0) {
                const float lft = g.pen.x + l.x + l.scale * g.glyph->bearing.x;
                left = std::min(left, lft);
                right = std::max(right, lft + static_cast<float>(g.glyph->size.x) * l.scale);
            }
        }
    if (bottom > top)
        inkTop = top, inkBottom = bottom;
    else
        inkTop = inkBottom = 0.0f;
    if (right > left)
        inkLeft = left, inkRight = right;
    else
        inkLeft = inkRight = 0.0f;
}

TVector2<float> UIText::GetTextOrigin() const {
    if (owner == nullptr)
        return {0.0f, 0.0f};
    const UIRect& r = owner->GetRect();
    const float inset = owner->GetTextInset();
    const float availW = (r.x1 - r.x0) - inset - owner->PaddingPx.x;
    float x;
    // Ink centring works with the drawn extent: 100 available, ink from 2 to 42, align 0.5 and no
    // inset give x = 28, so the ink covers 30 to 70. Otherwise the inset is the least x, which
    // keeps the start of a text that is too wide in view.
    if (inkCenterX && inkRight > inkLeft)
        x = (availW - (inkRight - inkLeft)) * align.x + inset - inkLeft;
    else
        x = std::max(inset, (availW - size.x) * align.x + inset);
    const float availH = (r.y1 - r.y0) - 2.0f * owner->PaddingPx.y;
    float y;
    // Without ink centring the text is lowered by up to three quarters of the descent as align.y
    // grows to 1; BuildMesh takes the same amount off the selection and caret boxes.
    if (inkCenterY && inkBottom > inkTop)
        y = (availH - (inkBottom - inkTop)) * align.y + owner->PaddingPx.y - inkTop;
    else
        y = (availH - size.y) * align.y + owner->PaddingPx.y + align.y * descent * 0.75f;
    return {x, y};
}

std::size_t UIText::CaretFromPoint(TVector2<float> point) {
    if (!laidOut)
        CompileText();
    if (lines.empty())
        return text.size();
    const TVector2<float> origin = GetTextOrigin();
    const float rx = owner != nullptr ? owner->GetRect().x0 : 0.0f, ry = owner != nullptr ? owner->GetRect().y0 : 0.0f;
    const float lx = point.x - rx - origin.x - scrollX, ly = point.y - ry - origin.y;
    std::size_t best = 0;
    float bestDist = 0.0f;
    bool have = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const UITextLine& l = lines[i];
        float d = 0.0f;
        // A line spans from its baseline up by its height. With baselines 20 and 45 and a height
        // of 20, y = 22 is 2 from the first and 3 from the second, so the first is taken; a tie
        // keeps the upper one.
        if (ly < l.y - l.height)
            d = (l.y - l.height) - ly;
        else if (ly > l.y)
            d = ly - l.y;
        if (d == 0.0f) {
            best = i;
            break;
        }
        if (!have || d < bestDist)
            best = i, bestDist = d, have = true;
    }
    // The middle of a glyph decides: at pen 10 with an advance of 8, x = 13 puts the caret before
    // it and x = 14 goes on to the next glyph.
    for (const UITextGlyph& g : lines[best].glyphs)
        if (lx < g.pen.x + g.advance / 2.0f)
            return g.index;
    return lines[best].endIndex;
}

std::size_t UIText::ComputeMemorySize() const {
    std::size_t bytes = sizeof(UIText) + lines.capacity() * sizeof(UITextLine);
    for (const UITextLine& l : lines)
        bytes += l.glyphs.capacity() * sizeof(UITextGlyph);
    bytes += sizeof(UITextMesh) + mesh.commands.capacity() * sizeof(UIDrawCommand) +
             (mesh.positions.capacity() + mesh.uvs.capacity()) * sizeof(float) +
             (mesh.colors.capacity() + mesh.indices.capacity() + mesh.further.capacity()) * sizeof(std::uint32_t);
    for (const auto& p : mesh.params)
        bytes += p.capacity() * sizeof(std::uint32_t);
    return bytes;
}

// ---- quads ----------------------------------------------------------------------------------

namespace {

std::uint8_t Byte(float v, float lo, float hi) {
    if (!(v >= lo)) // NaN goes low
        v = lo;
    return static_cast<std::uint8_t>(std::min(v, hi));
}

std::uint8_t Unit(float v) { return Byte(v * 255.0f, 0.0f, 255.0f); }

std::uint32_t Pack(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return std::uint32_t(a) | std::uint32_t(b) << 8 | std::uint32_t(c) << 16 | std::uint32_t(d) << 24;
}

std::uint8_t IntByte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

} // namespace

float UIText::EmitGlyph(const UIGlyph* g, TVector2<float> pen, float s, Colori c, float dilation, float softness,
                        const UITextEffect& e, const Colori* bottom, std::int32_t along) {
    return EmitGlyphInto(mesh, g, pen, s, c, dilation, softness, e, bottom, along);
}

float UIText::EmitGlyphInto(UITextMesh& mesh, const UIGlyph* g, TVector2<float> pen, float s, Colori c,
                            float dilation, float softness, const UITextEffect& e, const Colori* bottom,
                            std::int32_t along) {
    if (g == nullptr)
        return 0.0f;
    const bool field = g->mode == 1;
    // For mode 1 the quad starts half the range, in whole units, further up and left than the
    // bearing: a pxRange of 8 gives 4. Other modes get zero parameters, so dilation, softness and
    // effects do not reach them.
    const float r = field ? std::floor(g->pxRange * 0.5f) : 0.0f;
    UIRect q;
    q.x0 = pen.x + (g->bearing.x - r) * s;
    q.y0 = pen.y + (g->bearing.y - r) * s + g->descendY * s;
    q.x1 = q.x0 + static_cast<float>(g->quadSize.x) * s;
    q.y1 = q.y0 + static_cast<float>(g->quadSize.y) * s;
    const UIRect uv{g->quadUV.p1.x, g->quadUV.p1.y, g->quadUV.p2.x, g->quadUV.p2.y};
    std::array<std::uint32_t, 5> p{0, 0, 0, 0, 0};
    if (field) {
        // Turns a distance in pixels into a share of the glyph's range. With pxRange 8 and s =
        // 0.5, k is 0.25, and a dilation of 1 gives 0.25 * 254 + 127 = 190.5, stored as 190. A
        // dilation of 0 is the middle value 127, which leaves room for both signs.
        const float k = g->pxRange > 0.0f ? 1.0f / (g->pxRange * s) : 0.0f;
        p[0] = Pack(Byte(dilation * k * 254.0f + 127.0f, 0.0f, 254.0f), Byte(softness * k * 254.0f, 0.0f, 254.0f), 0,
                    Byte(g->pxRange, 1.0f, 255.0f));
        // The reader of the mesh has to unpack the bytes in this same order, so a change here
        // needs the matching change there.
        p[1] = Pack(Unit(e.cornerRound), Unit(e.bevel), Unit(e.bevelLight), IntByte(e.revealMask));
        p[2] = Pack(Unit(e.revealAmount), Unit(e.melt), Unit(e.glitch), Unit(e.revealParam));
        p[3] = Pack(Unit(e.bend), Unit(e.twist), Unit(e.wave), Unit(e.hollow));
        p[4] = Pack(IntByte(e.patternKind), Unit(e.patternScale), Unit(e.patternAngle), Unit(e.revealEdge));
    }
    mesh.AddQuad(q, uv, c, g->texture, p, bottom, along);
    return g->advance * s;
}

const UITextMesh& UIText::GetMesh() {
    // The layout is not checked here: a mesh asked for after a text change and before CompileText
    // shows the old lines.
    if (!meshValid)
        BuildMesh();
    return mesh;
}

void UIText::BuildMesh() {
    mesh.Clear();
    if (lines.empty()) {
        meshValid = true;
        return;
    }
    const float rememberedScroll = scrollX;
    if (text.empty() || !caretVisible)
        scrollX = 0.0f;
    const float d = descent;
    const float shift = 0.75f * d * align.y;
    UI* ui = owner != nullptr ? owner->GetUI() : nullptr;
    const UIStyle& style = GetUIStyle(ui);
    const UIGlyph* solid = ui != nullptr ? ui->FindAtlasEntry("solid") : nullptr;

    // Selection.
    if (selectionActive && selectionAnchor != caret && solid != nullptr) {
        // The range is lo up to but not including hi, in bytes. It is drawn before the glyphs, so
        // it lies behind them.
        const std::size_t lo = std::min(selectionAnchor, caret), hi = std::max(selectionAnchor, caret);
        for (const UITextLine& l : lines) {
            if (l.glyphs.empty() || l.glyphs.back().index < lo)
                continue;
            if (l.glyphs.front().index > hi)
                break;
            const UITextGlyph* first = &l.glyphs.front();
            for (const auto& g : l.glyphs)
                if (g.index >= lo) {
                    first = &g;
                    break;
                }
            const UITextGlyph* last = &l.glyphs.back();
            for (auto it = l.glyphs.rbegin(); it != l.glyphs.rend(); ++it)
                if (it->index <= hi) {
                    last = &*it;
                    break;
                }
            const float x0 = l.x + scrollX + first->pen.x;
            // The glyph at hi gives the right edge by its left side. For bytes 1 to 3 of "abcd"
            // last is d, whose index 3 is not below hi, so the box ends where d begins; when hi is
            // the text's end, the last glyph's advance is added.
            const float x1 = l.x + scrollX + last->pen.x + (last->index < hi ? last->advance : 0.0f);
            // Half a descent above and below makes the boxes of neighbouring lines meet: for
            // height 20, descent 5 and no shift, baselines 20 and 45 give -2.5 to 22.5 and 22.5 to
            // 47.5.
            const UIRect q{x0, l.y - l.height - shift - 0.5f * d, x1, l.y - shift + 0.5f * d};
            mesh.AddQuad(q, {solid->innerUV.p1.x, solid->innerUV.p1.y, solid->innerUV.p2.x, solid->innerUV.p2.y},
                         style.TextSelect, solid->texture, {0, 0, 0, 0, 0});
        }
    }

    UITextEffect E;
    E.cornerRound = cornerRound, E.bevel = bevel, E.bevelLight = bevelLight, E.melt = melt, E.glitch = glitch;
    E.bend = bend, E.twist = twist, E.wave = wave, E.hollow = hollow;
    if (revealAmount > 0.0f)
        E.revealAmount = revealAmount, E.revealMask = revealMask, E.revealParam = revealParam,
        E.revealEdge = revealEdge;
    if (patternKind > 0)
        E.patternKind = patternKind, E.patternScale = patternScale, E.patternAngle = patternAngle;

    // Draws the whole text once in one look. Quads added later are drawn over earlier ones, so the
    // order of the passes is the order from back to front.
    auto pass = [&](TVector2<float> off, Colori c, float dil, float soft, const UITextEffect& eff,
                    const Colori* bottom, std::int32_t along) {
        for (const UITextLine& l : lines)
            for (const UITextGlyph& g : l.glyphs)
                EmitGlyph(g.glyph, {l.x + off.x + scrollX + g.pen.x, l.y + off.y + g.pen.y}, l.scale, c, dil, soft,
                          eff, bottom, along);
    };

    // Layers stand in for everything below: the build ends here without shadow, outline, fill or
    // caret. They are drawn in list order, each with its own hollow value in place of the text's.
    if (!layers.empty()) {
        for (const UITextLayer& layer : layers) {
            UITextEffect le = E;
            le.hollow = layer.hollow;
            pass(layer.off, layer.color, layer.d, layer.soft, le, layer.hasColorBottom ? &layer.colorBottom : nullptr,
                 layer.along);
        }
        meshValid = true;
        return;
    }

    // The shadow and outline follow the bending and reveal of the fill when effectOutline is set;
    // corner, bevel, hollow and pattern stay at their defaults for them.
    UITextEffect O;
    if (effectOutline) {
        O.melt = melt, O.glitch = glitch, O.bend = bend, O.twist = twist, O.wave = wave;
        if (revealAmount > 0.0f)
            O.revealAmount = revealAmount, O.revealMask = revealMask, O.revealParam = revealParam,
            O.revealEdge = revealEdge;
    }
    if (shadow && shadowColor.a != 0)
        pass(shadowOffset, shadowColor, 0.0f, shadowSoftness, O, nullptr, 0);
    if (outline) {
        if (outline2Width > 0.0f && outline2Color.a != 0)
            pass({0.0f, 0.0f}, outline2Color, outline2Width, 0.0f, O, nullptr, 0);
        if (outlineColor.a != 0)
            pass({0.0f, 0.0f}, outlineColor, outlineWidth, 0.0f, O, nullptr, 0);
    }

    // Fill, with the caret before the glyph it stands on.
    const float caretWidth = std::round(3.3f * (owner != nullptr ? owner->GetUIScale() : 1.0f));
    bool caretDrawn = false;
    auto drawCaret = [&](const UITextLine& l, float cx) {
        if (solid == nullptr)
            return;
        const UIRect q{cx, l.y - l.height - shift - 0.5f * d, cx + caretWidth, l.y - shift + 0.5f * d};
        mesh.AddQuad(q, {solid->texCoords.p1.x, solid->texCoords.p1.y, solid->texCoords.p2.x, solid->texCoords.p2.y},
                     style.TextCarret, solid->texture, {0, 0, 0, 0, 0});
    };
    const std::size_t caretPrev = PrevCharIndex(text, caret);
    for (const UITextLine& l : lines)
        for (const UITextGlyph& g : l.glyphs) {
            // The glyph before the caret comes earlier in this walk than the one at it, so a caret
            // is usually matched by that glyph's right edge; the left edge serves a caret at the
            // start of the text. At a wrapped line break the caret thus stays at the end of the
            // upper line.
            if (caretVisible && owner != nullptr && !caretDrawn) {
                float cx = 0.0f;
                bool here = false;
                if (g.index == caret)
                    cx = l.x + scrollX + g.pen.x, here = true;
                else if (caret > 0 && g.index == caretPrev)
                    cx = l.x + scrollX + g.pen.x + g.advance, here = true;
                if (here) {
                    cx -= 1.0f;
                    const float rightLimit = owner->SizePx.x - owner->GetTextInset() - owner->PaddingPx.x;
                    const float leftLimit = owner->PaddingPx.x;
                    // The caret is drawn where the glyphs before it already went; those after it
                    // take the new scroll, which leaves this mesh mixed until it is built again.
                    const float drawAt = cx;
                    // Scrolls by as much as brings the caret back to the edge: at 230 with a limit
                    // of 200 the scroll goes from 0 to -30, and the next build finds the caret at
                    // 200 and leaves the scroll alone.
                    if (cx > rightLimit)
                        scrollX += rightLimit - cx;
                    else if (cx < leftLimit)
                        scrollX += leftLimit - cx;
                    scrollX = std::min(scrollX, 0.0f);
                    drawCaret(l, drawAt);
                    caretDrawn = true;
                }
            }
            EmitGlyph(g.glyph, {l.x + scrollX + g.pen.x, l.y + g.pen.y}, l.scale, color, weight, 0.0f, E,
                      fillGradient ? &fillColorBottom : nullptr, fillAlong);
        }
    if (caretVisible && owner != nullptr && !caretDrawn) {
        // A caret after every glyph of a text whose last glyph ends elsewhere (an empty
        // text): the start of the last line, where typing continues.
        const UITextLine& l = text.empty() ? lines.front() : lines.back();
        drawCaret(l, l.x + scrollX - 1.0f);
    }
    if (!Same(scrollX, rememberedScroll))
        return; // built again by the next GetMesh, with the new scroll
    meshValid = true;
}

// ---- editing --------------------------------------------------------------------------------

void UIText::TextEdited() {
    ++textRevision;
    caret = CharBoundary(text, std::min(caret, text.size()));
    selectionAnchor = CharBoundary(text, std::min(selectionAnchor, text.size()));
    LayoutChanged();
}

std::string UIText::GetSelectedText() const {
    const std::size_t lo = std::min(selectionAnchor, caret), hi = std::max(selectionAnchor, caret);
    // With no selection, an empty one or one that ends past the text, the whole text is returned.
    if (selectionActive && lo != hi && hi <= text.size())
        return text.substr(lo, hi - lo);
    return text;
}

void UIText::InsertText(std::string_view bytes) {
    DeleteSelection();
    caret = CharBoundary(text, caret);
    text.insert(caret, bytes);
    // TextEdited then snaps this: after a CR inserted before an LF it lies inside the pair and
    // moves back before the CR.
    caret += bytes.size();
    TextEdited();
}

void UIText::InsertNewline() { InsertText("\n"); }
void UIText::InsertTab() { InsertText("\t"); }

// Tells whether bytes were removed. An active selection ends in either case, so an empty one is
// cleared with false returned.
bool UIText::DeleteSelection() {
    if (!selectionActive)
        return false;
    const std::size_t lo = std::min({selectionAnchor, caret, text.size()});
    const std::size_t hi = std::min(std::max(selectionAnchor, caret), text.size());
    selectionActive = false;
    if (lo == hi) {
        MeshChanged();
        return false;
    }
    text.erase(lo, hi - lo);
    caret = selectionAnchor = lo;
    TextEdited();
    return true;
}

bool UIText::DeleteBackward() { return DeleteChar(false); }
bool UIText::DeleteForward() { return DeleteChar(true); }

bool UIText::DeleteChar(bool forward) {
    if (selectionActive) {
        if (selectionAnchor != caret)
            return DeleteSelection();
        selectionActive = false; // an empty selection ends first
        MeshChanged();
    }
    caret = CharBoundary(text, std::min(caret, text.size()));
    if (forward ? caret >= text.size() : caret == 0)
        return false;
    // The whole code point (a CR LF pair counts as one).
    const std::size_t from = forward ? caret : PrevCharIndex(text, caret);
    const std::size_t to = forward ? NextCharIndex(text, caret) : caret;
    text.erase(from, to - from);
    caret = from;
    TextEdited();
    return true;
}

void UIText::SelectAll() {
    selectionActive = true;
    caret = text.size();
    selectionAnchor = 0;
    MeshChanged();
}

void UIText::ResetCaret() {
    caret = selectionAnchor = 0;
    MeshChanged();
}

void UIText::ExtendSelectionTo(std::size_t index) {
    // The anchor snaps as the caret does: a text changed under a stale caret leaves both
    // on character boundaries.
    selectionAnchor = CharBoundary(text, selectionActive ? selectionAnchor : caret);
    selectionActive = true;
    caret = CharBoundary(text, index);
    MeshChanged();
}

// Leaves the anchor where it was: without an active selection, ExtendSelectionTo and MoveTo take a
// new one from the caret.
void UIText::SetCaret(std::size_t index) {
    caret = CharBoundary(text, index);
    selectionActive = false;
    MeshChanged();
}

void UIText::SetCaretFromPoint(TVector2<float> point) {
    caret = selectionAnchor = CharBoundary(text, CaretFromPoint(point));
    selectionActive = false;
    MeshChanged();
}

void UIText::MoveCaretToEnd() { SetCaret(text.size()); }

void UIText::SelectWordAt(TVector2<float> point) {
    if (text.empty())
        return;
    // Held below the size so that text[hit] can be read for a point past the last character.
    const std::size_t hit = CharBoundary(text, std::min(CaretFromPoint(point), text.size() - 1));
    std::size_t left = hit;
    while (left > 0 && text[left] != ' ')
        left = PrevCharIndex(text, left);
    std::size_t right = hit;
    while (right < text.size() && text[right] != ' ')
        right = NextCharIndex(text, right);
    selectionAnchor = left;
    caret = right;
    selectionActive = true;
    MeshChanged();
}

namespace {

// ASCII punctuation, space, tab and line feed split words, so "foo_bar" is two words. Digits,
// letters and code points above 126 belong to a word.
bool IsSeparator(std::uint32_t c) {
    return c == 9 || c == 10 || c == 32 || (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
           (c >= 123 && c <= 126);
}

} // namespace

// Skips separators, then a word, and stops behind it: in "ab, cd" 0 goes to 2, and 2 goes to 6.
std::size_t UIText::NextWordIndex(std::size_t i) const {
    i = CharBoundary(text, i);
    bool sawWord = false;
    while (i < text.size()) {
        const Utf8Step s = Utf8DecodeAt(text, i);
        const bool sep = IsSeparator(s.codePoint);
        if (sep && sawWord)
            return i;
        sawWord = sawWord || !sep;
        i = s.next;
    }
    return text.size();
}

// The mirror of NextWordIndex, stopping at the word's start: in "ab, cd" 6 goes to 4 and 4 goes to
// 0.
std::size_t UIText::PrevWordIndex(std::size_t i) const {
    i = CharBoundary(text, i);
    bool sawWord = false;
    while (i > 0) {
        const std::size_t p = PrevCharIndex(text, i);
        const bool sep = IsSeparator(Utf8DecodeAt(text, p).codePoint);
        if (sep && sawWord)
            return i;
        sawWord = sawWord || !sep;
        i = p;
    }
    return 0;
}

// target has to be a character start already, since it is stored unchecked. Extending to the
// caret's own place changes nothing and starts no selection.
void UIText::MoveTo(std::size_t target, bool extend) {
    if (extend) {
        if (target == caret)
            return;
        if (!selectionActive)
            selectionAnchor = caret;
        selectionActive = true;
        caret = target;
    } else {
        caret = target;
        selectionActive = false;
    }
    MeshChanged();
}

void UIText::MoveCaretLeft(bool byWord, bool extend) {
    caret = CharBoundary(text, caret);
    MoveTo(byWord ? PrevWordIndex(caret) : PrevCharIndex(text, caret), extend);
}

void UIText::MoveCaretRight(bool byWord, bool extend) {
    caret = CharBoundary(text, caret);
    MoveTo(byWord ? NextWordIndex(caret) : NextCharIndex(text, caret), extend);
}

std::size_t UIText::CaretLine() const {
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (const UITextGlyph& g : lines[i].glyphs)
            if (g.index >= caret)
                return i;
    return lines.empty() ? 0 : lines.size() - 1;
}

void UIText::MoveCaretUp(bool extend) { MoveCaretLine(false, extend); }
void UIText::MoveCaretDown(bool extend) { MoveCaretLine(true, extend); }

void UIText::MoveCaretLine(bool down, bool extend) {
    // Lines from before an edit would have outdated indices.
    if (!laidOut)
        CompileText();
    if (lines.size() < 2)
        return;
    const std::size_t line = CaretLine();
    // The caret's x: the end of the glyph it stands on, or of the line for a caret after
    // every glyph.
    float targetX = 0.0f;
    bool found = false;
    for (const UITextGlyph& g : lines[line].glyphs)
        if (g.index >= caret) {
            targetX = std::max(0.0f, g.pen.x + g.advance);
            found = true;
            break;
        }
    if (!found && !lines[line].glyphs.empty())
        targetX = lines[line].glyphs.back().pen.x + lines[line].glyphs.back().advance;
    std::size_t target = caret;
    bool moved = false;
    // The next line with glyphs in the direction of the move.
    for (std::size_t k = line; down ? k + 1 < lines.size() : k > 0;) {
        k = down ? k + 1 : k - 1;
        const UITextLine& l = lines[k];
        if (l.glyphs.empty())
            continue;
        moved = true;
        target = l.glyphs.back().index;
        // The first glyph that reaches targetX is taken, else the line's last one: with glyphs
        // ending at 12, 24 and 36, a targetX of 30 picks the third.
        for (const UITextGlyph& g : l.glyphs)
            if (g.pen.x >= targetX || g.pen.x + g.advance >= targetX) {
                target = g.index;
                break;
            }
        break;
    }
    // On the last line (the first for up) there is nowhere to go: the key changes
    // nothing, a selection included.
    if (!moved)
        return;
    // When the move lands on the same index, a plain move still ends the selection, and an
    // extending one leaves it as it is.
    if (target != caret)
        MoveTo(target, extend);
    else if (!extend && selectionActive) {
        selectionActive = false;
        MeshChanged();
    }
}

} // namespace yq::ui
