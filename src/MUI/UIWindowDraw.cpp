/*
 * Records a window's tree of frames as draw lists of clipped rectangles, glyphs and text meshes.
 * UI::CollectWindowDraws zeroes the counters, then has each visible window of the stack without a
 * parent bring its list up to date. Window::RebuildDrawList reads the window's dirty flags and
 * either keeps the old list or records anew through DrawFrame, which paints a frame and then
 * recurses into its children. Embedded windows and frames with a paint transform record into lists
 * of their own in layout space, which are appended to the enclosing list with scale, offset and
 * opacity. Those inner lists are reused while nothing they depend on has changed, so the flags,
 * the last rectangle and the clip must be kept in step with what was recorded.
 */
#include "MUI/UIWindowDraw.h"

#include "Core/Asset/Asset.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"
#include "Core/YQTypeHandles.h"
#include "MUI/UIWidgetLua.h"
#include "MUI/UIAtlas.h"
#include "MUI/UIPrefetch.h"
#include "MUI/UIStyle.h"
#include "MUI/UIText.h"
#include "MUI/UITypes.h"
#include "Render/PreRender/Resources/Textures/Texture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

namespace yq::ui {
namespace {

// Frame trees follow widget trees, which nest at most kYQMaxNesting levels.
constexpr int kMaxDrawDepth = kMaxFrameDepth;

UIRect GlyphUV(const UIGlyph* g) {
    if (g == nullptr)
        return {};
    return {g->texCoords.p1.x, g->texCoords.p1.y, g->texCoords.p2.x, g->texCoords.p2.y};
}

// Where rectangles sample the white-pixel glyph: its inner rectangle, one texel in
// from the edges, so a filtered sample never takes in the atlas padding around it
// (a rectangle's rim would show translucent).
UIRect SolidUV(const UIGlyph* g) {
    if (g == nullptr)
        return {};
    const Rectf& in = g->innerUV;
    if (in.p2.x > in.p1.x && in.p2.y > in.p1.y)
        return {in.p1.x, in.p1.y, in.p2.x, in.p2.y};
    return GlyphUV(g);
}

// The upper bound for corner radii, border widths and ring thickness: a 100 by 20 rectangle gives
// 10, beyond which opposite sides would overlap. An inverted rectangle gives a negative result,
// which callers test for.
float HalfSmallerSide(const UIRect& r) { return std::min(r.x1 - r.x0, r.y1 - r.y0) * 0.5f; }

// A NaN edge fails the comparison, so such a rectangle counts as empty.
bool HasArea(const UIRect& r) { return r.x1 - r.x0 > 0.0f && r.y1 - r.y0 > 0.0f; }

// Four zeros are the mark for "no clip set", the state a list has after its clipRect is assigned
// {}; they do not mean an empty clip.
bool IsNoClip(const UIRect& r) { return r.x0 == 0.0f && r.y0 == 0.0f && r.x1 == 0.0f && r.y1 == 0.0f; }

// Rectangles that do not meet give an inverted result (x1 below x0 or y1 below y0), not a zero
// one, so it cannot be mistaken for the no-clip mark when they lie apart.
UIRect Intersect(const UIRect& a, const UIRect& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

bool Contains(const UIRect& outer, const UIRect& inner) {
    return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

// ScaleOrigin is a fraction of the rectangle: 0.5 on a frame from x 100 to 300 puts the pivot at
// 200. It is taken from the layout rectangle, before any scale or offset.
TVector2<float> PivotOf(const UIFrame& f) {
    return {f.GetRect().x0 + (f.GetRect().x1 - f.GetRect().x0) * f.ScaleOrigin.x,
            f.GetRect().y0 + (f.GetRect().y1 - f.GetRect().y0) * f.ScaleOrigin.y};
}

// Fits a texture of aspect `a` (width / height) into `r` after the mode; Stretch and
// FrameStretch keep the rectangle, as do sizes that are not positive.
UIRect FitRect(UIRect r, UITextureScaleMode mode, float texW, float texH) {
    const float w = r.x1 - r.x0, h = r.y1 - r.y0;
    // Written as negated comparisons so that NaN is turned away as well as zero and negative
    // sizes; the divisions below rely on it.
    if (!(w > 0.0f) || !(h > 0.0f) || !(texW > 0.0f) || !(texH > 0.0f))
        return r;
    const float a = texW / texH;
    // Keeps the width and centres the new height on the old one. In a 200 by 100 rectangle an
    // aspect of 4 gives a height of 50 starting 25 lower; an aspect of 1 gives 200 starting 50
    // higher, so the result can reach outside the rectangle passed in.
    auto fitWidth = [&] {
        const float nh = w / a;
        r.y0 += (h - nh) * 0.5f;
        r.y1 = r.y0 + nh;
    };
    auto fitHeight = [&] {
        const float nw = h * a;
        r.x0 += (w - nw) * 0.5f;
        r.x1 = r.x0 + nw;
    };
    switch (mode) {
    case UITextureScaleMode::Fit:
        // The texture relatively wider than the room is bound by its width, any other by its
        // height, so the result stays inside. A square texture in 200 by 100 compares 1 with 2,
        // takes the height and becomes 100 wide, moved in by 50.
        if (a > w / h)
            fitWidth();
        else
            fitHeight();
        break;
    case UITextureScaleMode::FitWidth:
        fitWidth();
        break;
    case UITextureScaleMode::FitHeight:
        fitHeight();
        break;
    default:
        break;
    }
    return r;
}

float UiScale(const UI* ui) { return ui != nullptr ? ui->GetScale() : 1.0f; }

// Without a UI the scale counts as 1, but the value is still rounded to whole pixels.
float UnitsToPixels(const UI* ui, float units) { return ui != nullptr ? ui->ToPixels(units) : std::round(units); }

// The operations whose lines these helpers write: the helpers are no operations of
// their own, so a reader of the log finds the call the line belongs to.
constexpr const char* kDrawNiceFraming = "yq::ui::Window::DrawNiceFraming";
constexpr const char* kDrawImageBinding = "yq::ui::Window::DrawImageBinding";

// The ring of the highlight glyph around a frame; nothing (logged) without the glyph.
void NiceFraming(UIDrawList& list, const UI* ui, const UIFrame& f, float thickness, Colori color) {
    // A missing UI ends in the same logged return as a missing glyph. The line is written on every
    // such call, unlike the report in DrawImageBinding.
    const UIGlyph* glyph = ui != nullptr ? ui->GetFrameHighlightGlyph() : nullptr;
    if (glyph == nullptr) {
        (yqlogerr)("Window::DrawNiceFraming: no glyph frame highlight", __FILE__, __LINE__, kDrawNiceFraming);
        return;
    }
    DrawNineSliceRing(list, glyph, f.GetRect(), thickness, UiScale(ui), color);
}

// Null until SetTextureSizeQuery installs a function, and no bound image is drawn while it is
// null.
std::atomic<TextureSizeQuery> gTextureSizeQuery{nullptr};

// Compared both with an asset's declared type and with the type id of the value it holds; the cast
// to a texture is made only when both agree.
constexpr std::uint16_t kTextureType = 901;

// The texture of a binding over `f`, the rectangle inside the frame's padding fitted to
// it, in the binding's colour. A link that names no drawable texture draws nothing and
// says so once.
void DrawImageBinding(UIDrawList& list, const UIFrame& f, UIFrameTexture& binding, Colori color) {
    // Resolving the texture goes through TextureOfAsset, so drawing a frame can load the asset
    // here.
    Asset* asset = binding.Texture.GetAsset();
    const Texture* texture = TextureOfAsset(asset);
    std::int32_t w = 0, h = 0;
    // Loaded once into a local, so the null test and the call use the same pointer even if another
    // thread replaces it in between.
    const TextureSizeQuery query = gTextureSizeQuery.load();
    // The order matters: the query is called only with a texture in hand, and w and h are read
    // only after it has succeeded.
    if (texture == nullptr || query == nullptr || !query(texture, w, h) || w <= 0 || h <= 0) {
        const std::string id = binding.Texture.id.ToString();
        if (FirstReport("texture " + id))
            (yqlogerr)("Panel: no texture to draw for asset " + id, __FILE__, __LINE__, kDrawImageBinding);
        return;
    }
    UIRect r{f.GetRect().x0 + f.PaddingPx.x, f.GetRect().y0 + f.PaddingPx.y, f.GetRect().x1 - f.PaddingPx.x,
             f.GetRect().y1 - f.PaddingPx.y};
    // Padding can use up the frame: 12 pixels on both sides of a 20 pixel width leave minus 4.
    // FitRect would hand such a rectangle back unchanged, so it is stopped here.
    if (!HasArea(r))
        return;
    r = FitRect(r, binding.ScaleMode, static_cast<float>(w), static_cast<float>(h));
    list.AddClippedRect(r, {0.0f, 0.0f, 1.0f, 1.0f}, UIDrawList::ColorWord(color), texture);
}

// A one-line text wider than its room, cut where three dots still fit after it; false
// when the text fits, may wrap, asks for no dots or leaves no room for them (it is
// drawn whole then).
bool DrawEllipsisText(UIDrawList& list, const UIFrame& f, UIText& text, TVector2<float> at, float opacity,
                      const UI* ui) {
    if (!text.ellipsis || text.wrap)
        return false;
    const float pad = f.PaddingPx.x;
    // With another shown text following, the right inset shrinks to at most 4 units, so the cut
    // text may run closer to its neighbour than to a bare edge.
    const bool leading = f.TextAfter != nullptr && f.TextAfter->IsShown();
    const float rightInset = leading ? std::min(pad, UnitsToPixels(ui, 4.0f)) : pad;
    const float available = (f.GetRect().x1 - f.GetRect().x0) - f.GetTextInset() - rightInset;
    // Negated so that a NaN width ends here too and the text is drawn whole.
    if (!(available < text.GetSize().x))
        return false;
    const UIFont* font = text.ChooseFont();
    const UIGlyph* dot = font != nullptr ? font->FindGlyph('.') : nullptr;
    // The dot is null whenever the font is, so testing it first keeps font->size from being read
    // through a null pointer. The size must be positive because it divides below.
    if (dot == nullptr || text.lines.empty() || font->size <= 0)
        return false;
    // The dots must be scaled the way the text is: whole pixels for a snapped frame, the plain
    // scaled size otherwise. A font of size 32 drawn at 16 gives s = 0.5, and a dot advance of 8
    // then gives D = 4.
    const float snappedSize = f.PixelSnap ? UnitsToPixels(ui, text.fontSize) : text.fontSize * UiScale(ui);
    const float s = snappedSize / static_cast<float>(font->size);
    const float D = dot->advance * s;
    const float W = f.SizePx.x - 2.0f * pad;
    // There must be room for more than the three dots themselves. An advance that is not finite
    // would put the cut at no usable position.
    if (!(W > 0.0f) || !(available > 3.0f * D) || !std::isfinite(D))
        return false;
    // Gives back the part of the right padding that a following text lets this one use. For a 120
    // pixel frame with padding 10, D = 3 and 4 units being 4 pixels, W is 100 and e is 6, so E
    // lies at 107 and the dots end at 116, 4 short of the edge. Without a following text e is 0
    // and they run from 101 to 110.
    const float e = leading ? std::max(pad - UnitsToPixels(ui, 4.0f), 0.0f) : 0.0f;
    const float E = f.GetRect().x0 + pad + W + e - 3.0f * D;
    // The text mesh is left whole and cut by this clip at E, where the first dot starts, so a
    // glyph may be cut through. The pop belongs to a push that succeeded and is made even when
    // everything is clipped away.
    if (list.PushClip({f.GetRect().x0, f.GetRect().y0, E, f.GetRect().y1})) {
        if (!list.IsClippedAway())
            list.AddMesh(text.GetMesh(), at, opacity);
        list.PopClip();
    }
    // The dots stand on the first line's baseline, in the text's colour.
    const UITextLine& line = text.lines.front();
    const float baseline = line.y + (line.glyphs.empty() ? 0.0f : line.glyphs.front().pen.y);
    UITextMesh dots;
    // Positions are relative to `at`, because AddMesh moves the dots by it just as it moves the
    // text; hence E - at.x.
    for (int i = 0; i < 3; ++i)
        UIText::EmitGlyphInto(dots, dot, {E - at.x + static_cast<float>(i) * D, baseline}, s, text.color, 0.0f, 0.0f,
                              UITextEffect{}, nullptr, 0);
    list.AddMesh(dots, at, opacity);
    return true;
}

// A frame's text where its rectangle puts it (nothing for a frame without a shown text).
void DrawFrameText(UIDrawList& list, const UIFrame& f, const Widget* owner, const UI* ui) {
    UIText* text = f.GetTextObject();
    if (text == nullptr || text->text.empty() || text->IsHidden())
        return;
    // The text's origin is relative to the frame, so moving the frame needs only this sum and not
    // a new mesh.
    const TVector2<float> origin = text->GetTextOrigin();
    TVector2<float> at{f.GetRect().x0 + origin.x, f.GetRect().y0 + origin.y};
    // Right-aligned text is drawn one pixel further left. This comes before the rounding, so a
    // snapped position stays on whole pixels.
    if (text->GetAlign().x >= 0.99f)
        at.x -= 1.0f;
    if (f.PixelSnap)
        at = {std::round(at.x), std::round(at.y)};
    // Disabled text fades through opacity, while the rectangles of a disabled widget are mixed
    // towards the window background by TintForDisabled. A frame without an owner counts as
    // enabled.
    const float opacity = owner == nullptr || owner->IsEnabledInTree() ? 1.0f : 0.1f;
    if (!DrawEllipsisText(list, f, *text, at, opacity, ui))
        list.AddMesh(text->GetMesh(), at, opacity);
}

// Whether Window::DrawFrame would draw nothing of `f` but its text: an inner frame (not
// its widget's own, whose border lines and highlight rings it draws) without children,
// background, glyph, image, border, rounding or custom painting: a button's label.
bool DrawsTextAlone(const UIFrame& f) {
    // A widget's own frame first: most children are one, and this answers for them at once.
    const Widget* owner = f.Owner;
    if (owner != nullptr && &f == &owner->frame)
        return false;
    // These tests mirror what DrawFrame paints. Whatever is added to DrawFrame for inner frames
    // has to be ruled out here too, or it will be missing from frames that take the short path.
    if (!f.Children.empty() || f.Glyph != nullptr || f.BGColor.a != 0 || f.BorderColorShown.a != 0 ||
        f.BorderColor.a != 0 || f.Rounding >= 0.0f)
        return false;
    if (owner == nullptr)
        return true;
    // An overriding owner can round its inner frames, and a Graph paints in DrawFrame for every
    // frame it owns, so both need the full path.
    if (owner->roundingMode == UIPropertyMode::Override || owner->Is<Graph>())
        return false;
    // A binding with a fully transparent colour draws nothing in DrawFrame either, so it does not
    // stand in the way.
    const UIFrameTexture* binding = owner->GetImageBinding(f);
    return binding == nullptr || binding->TextureColor.a == 0;
}

} // namespace

// Window::DrawFrame for a frame DrawsTextAlone admits, the same steps without those its
// tests rule out: the plain clip it draws in and its text.
void Window::DrawTextLeaf(UIDrawList& list, UIFrame& f, int depth) {
    if (depth > kMaxDrawDepth)
        return;
    if (!(f.Visible && (f.Owner == nullptr || f.Owner->IsVisible())) || !HasArea(f.GetRect()))
        return;
    // Set before the clip is tested, as in DrawFrame: a frame scrolled out of the clip still
    // counts as drawn.
    f.Drawn = true;
    // When the current clip already serves, nothing is pushed and so nothing may be popped below;
    // an unmatched pop would take away the parent's clip.
    const bool keeps = list.PlainClipKeeps(f.GetRect());
    if (!keeps && !list.PushClipShape(f.GetRect(), UIClipShape{}))
        return;
    if (!list.IsClippedAway())
        DrawFrameText(list, f, f.Owner, ui);
    if (!keeps)
        list.PopClip();
}

void SetTextureSizeQuery(TextureSizeQuery query) { gTextureSizeQuery.store(query); }

// Only looks at what is already there and returns 0 for an asset whose value is not loaded; unlike
// TextureOfAsset it does not start a load, so gathering figures does not change what it measures.
std::uint64_t LoadedTextureBytes(const Asset* asset) {
    if (asset == nullptr || asset->type != kTextureType || asset->value.GetTypeId() != kTextureType)
        return 0;
    // The UI's texture type stands for the renderer's (the value holds the renderer's).
    const auto* texture = static_cast<const render::Texture*>(
        static_cast<const void*>(typeops::HandleObject<Texture>(asset->value.GetHeapPtr())));
    return texture != nullptr ? texture->GetMemoryUsage() : 0;
}

// Loads the value on first use. The type id is tested after that, because a load may leave no
// value or one of another type; null then tells the caller there is nothing to draw. The caller
// gets a plain pointer and no ownership.
const Texture* TextureOfAsset(Asset* asset) {
    if (asset == nullptr || asset->type != kTextureType)
        return nullptr;
    if (!asset->value.HasValue())
        asset->EnsureLoaded();
    if (asset->value.GetTypeId() != kTextureType)
        return nullptr;
    return typeops::HandleObject<Texture>(asset->value.GetHeapPtr());
}

Colori TintDisabledColor(Colori c, Colori w) {
    auto mix = [](std::uint8_t a, std::uint8_t b) {
        // The weights add up to 256 and the 128 rounds to nearest, so equal inputs come back
        // unchanged and the sum cannot exceed a byte. About 30 percent of `a` remains: 200 over 40
        // gives (15400 + 7160 + 128) / 256 = 88.
        return static_cast<std::uint8_t>((unsigned(a) * 77u + unsigned(b) * 179u + 128u) / 256u);
    };
    // Starts from a copy so that alpha is kept; tests of alpha made before tinting therefore still
    // hold afterwards.
    Colori out = c;
    out.r = mix(c.r, w.r);
    out.g = mix(c.g, w.g);
    out.b = mix(c.b, w.b);
    return out;
}

Colori TintForDisabled(const Widget* owner, Colori c, const UIStyle& style) {
    if (owner == nullptr || owner->IsEnabledInTree())
        return c;
    return TintDisabledColor(c, style.WindowBg);
}

// Packs centre, half extents, two equal sets of four radii and four corner shapes into v. The
// radius is in units and multiplied by scale, while the inset is already in pixels. For a 100 by
// 40 frame with radius 30, inset 2 and scale 1, the cap of 20 applies first and each corner gets
// 18, with half extents of 48 and 18.
UIClipShape ComputeCornerShape(const UIFrame& frame, float radius, float inset, float scale) {
    const UIRect& r = frame.GetRect();
    UIClipShape s;
    s.v[0] = (r.x0 + r.x1) * 0.5f;
    s.v[1] = (r.y0 + r.y1) * 0.5f;
    // max(0, x) with 0 first turns a NaN into 0.
    s.v[2] = std::max(0.0f, (r.x1 - r.x0) * 0.5f - inset);
    s.v[3] = std::max(0.0f, (r.y1 - r.y0) * 0.5f - inset);
    const float cap = HalfSmallerSide(r);
    for (int i = 0; i < 4; ++i) {
        // A negative corner value means "use the common radius"; zero is a value of its own and
        // keeps that corner square.
        const float own = frame.CornerRadius[static_cast<std::size_t>(i)];
        float want = (own >= 0.0f ? own : radius) * scale;
        // Catches NaN together with negative values.
        if (!(want > 0.0f))
            want = 0.0f;
        // The cap comes before the inset, so a border's inner edge keeps the same corner centres
        // as its outer edge. A radius smaller than the inset becomes a square corner.
        const float rad = std::max(0.0f, std::min(cap, want) - inset);
        s.v[static_cast<std::size_t>(4 + i)] = rad;
        s.v[static_cast<std::size_t>(8 + i)] = rad;
        s.v[static_cast<std::size_t>(12 + i)] = frame.CornerShape[static_cast<std::size_t>(i)];
    }
    return s;
}

// Draws eight pieces around the outside of r and leaves the middle empty. Thickness is in units;
// the result in pixels is limited to half the smaller side of r, so a large ring shrinks around a
// small rectangle and disappears for an empty or inverted one.
void DrawNineSliceRing(UIDrawList& list, const UIGlyph* glyph, const UIRect& r, float thickness, float scale,
                       Colori color) {
    if (glyph == nullptr)
        return;
    const float want = thickness * scale;
    if (!(want > 0.0f))
        return;
    const float f = std::min(HalfSmallerSide(r), want);
    if (!(f > 0.0f))
        return;
    const UIRect t = GlyphUV(glyph);
    // The glyph is split at 35 and 65 percent: corner pieces take the outer parts, edge pieces
    // stretch the middle 30 percent along their side. A glyph from u 0.2 to 0.4 is split at 0.27
    // and 0.33.
    const float u35 = t.x0 + 0.35f * (t.x1 - t.x0), u65 = t.x0 + 0.65f * (t.x1 - t.x0);
    const float v35 = t.y0 + 0.35f * (t.y1 - t.y0), v65 = t.y0 + 0.65f * (t.y1 - t.y0);
    const std::uint32_t c = UIDrawList::ColorWord(color);
    const Texture* tex = glyph->texture;
    const struct {
        UIRect pos, uv;
    } pieces[8] = {
        {{r.x0, r.y0 - f, r.x1, r.y0}, {u35, t.y1, u65, v65}},
        {{r.x0, r.y1, r.x1, r.y1 + f}, {u35, v35, u65, t.y0}},
        {{r.x0 - f, r.y0, r.x0, r.y1}, {t.x0, v35, u35, v65}},
        {{r.x1, r.y0, r.x1 + f, r.y1}, {u65, v35, t.x1, v65}},
        {{r.x0 - f, r.y0 - f, r.x0, r.y0}, {t.x0, t.y0, u35, v35}},
        {{r.x1, r.y0 - f, r.x1 + f, r.y0}, {u65, t.y0, t.x1, v35}},
        {{r.x0 - f, r.y1, r.x0, r.y1 + f}, {t.x0, v65, u35, t.y1}},
        {{r.x1, r.y1, r.x1 + f, r.y1 + f}, {u65, v65, t.x1, t.y1}},
    };
    for (const auto& p : pieces)
        list.AddClippedRect(p.pos, p.uv, c, tex);
}

void DrawBorderLines(UIDrawList& list, std::string_view letters, const UIRect& r, float t, Colori color,
                     const UIGlyph* solid) {
    const UIRect uv = SolidUV(solid);
    const Texture* tex = solid != nullptr ? solid->texture : nullptr;
    const std::uint32_t c = UIDrawList::ColorWord(color);
    // Looping over the sides and not the letters means a repeated letter draws one line, unknown
    // letters are ignored and the paint order is fixed. The lines lie inside r, so a clip to the
    // frame does not cut them.
    for (const char side : {'t', 'b', 'l', 'r'}) {
        if (letters.find(side) == std::string_view::npos)
            continue;
        UIRect line = r;
        if (side == 't')
            line.y1 = r.y0 + t;
        else if (side == 'b')
            line.y0 = r.y1 - t;
        else if (side == 'l')
            line.x1 = r.x0 + t;
        else
            line.x0 = r.x1 - t;
        list.AddClippedRect(line, uv, c, tex);
    }
}

// ---- Window ---------------------------------------------------------------------------------

void Window::RebuildDrawList() {
    WindowDrawState& d = draw;
    const bool always = ui != nullptr && ui->alwaysRedraw;
    const bool frameBuffers = ui != nullptr && ui->useFrameBuffers;
    // Has to be read before the flags are cleared further down. A redraw forced by alwaysRedraw
    // alone does not count here.
    d.drawnThisFrame = dirty || paintDirty || transformDirty;
    if (frameBuffers)
        d.trianglesDrawn += 2;
    // Three outcomes. With nothing changed the old list stands, and its triangles are counted
    // again unless frame buffers are in use. With only the transform changed the list is recorded
    // again but fullRebuild is false, so DrawTransformedFrame may reuse its cached lists. Anything
    // else rebuilds those as well.
    if (!dirty && !paintDirty && !always) {
        if (!transformDirty) {
            if (!frameBuffers)
                d.trianglesDrawn += d.lastTriangles;
            return;
        }
        d.fullRebuild = false;
    } else {
        d.fullRebuild = true;
    }
    const auto start = std::chrono::steady_clock::now();
    // Cleared before painting, so a flag raised while the frames are being drawn survives and
    // causes another rebuild on the next pass.
    dirty = false;
    paintDirty = false;
    transformDirty = false;
    UIDrawList& list = d.List();
    // Clear, state block, no clip: the same three steps begin each list recorded here, and they
    // must come before the first push or rectangle.
    list.Clear();
    EnsureStateBlock(list);
    list.clipRect = {};

    const float scale = UiScale(ui);
    const UIRect wr = frame.GetRect();
    // The 15 units match the ring drawn below: it starts 12 inside the window and is 27 thick, so
    // it reaches 27 - 12 = 15 beyond the edge.
    const float shadow = enableShadow ? scale * 15.0f : 0.0f;
    d.bounds = {wr.x0 - shadow, wr.y0 - shadow, wr.x1 + shadow, wr.y1 + shadow};
    if (d.arrowHeight > 0.0f)
        d.bounds.y1 += d.arrowHeight + 1.0f;

    if (enableShadow && ui != nullptr) {
        // Drawn before the window's clip is pushed, which would otherwise cut off the part
        // outside. In a window less than 24 units wide or high the inset rectangle turns inside
        // out and no shadow appears.
        const float in = 12.0f * scale;
        const UIRect sr{wr.x0 + in, wr.y0 + in, wr.x1 - in, wr.y1 - in};
        DrawNineSliceRing(list, ui->GetFrameHighlightGlyph(), sr, 27.0f, scale, Colori{0, 0, 0, 0x80});
    }

    UIRect clip = wr;
    // The extra pixel covers rounding: the arrow starts at the rounded bottom edge, up to half a
    // pixel lower, and its row count can round up by another half.
    if (d.arrowHeight > 0.0f)
        clip.y1 += d.arrowHeight + 1.0f;
    if (list.PushClip(clip)) {
        DrawFrame(list, frame, 0);
        const float ah = d.arrowHeight;
        if (ah > 0.0f && d.arrowColor.a != 0) {
            const UIGlyph* solid = ui != nullptr ? ui->GetSolidGlyph() : nullptr;
            const UIRect uv = SolidUV(solid);
            const Texture* tex = solid != nullptr ? solid->texture : nullptr;
            const std::uint32_t c = UIDrawList::ColorWord(d.arrowColor);
            const float cx = (wr.x0 + wr.x1) * 0.5f;
            const float y = std::round(wr.y1);
            // A claim no window needs (NaN, huge) draws no rows.
            const float rows = std::floor(ah + 0.5f);
            const int n = rows > 0.0f && rows <= 4096.0f ? static_cast<int>(rows) : 0;
            for (int i = 0; i < n; ++i) {
                const float fi = static_cast<float>(i);
                // Half the row's width, shrinking evenly towards the tip: a height of 8 gives
                // eight rows with half widths 8, 7 and so on down to 1.
                const float w = (1.0f - fi / static_cast<float>(n)) * ah;
                list.AddClippedRect({cx - w, y + fi, cx + w, y + fi + 1.0f}, uv, c, tex);
            }
            // Two more rows cover the window's bottom edge where the arrow joins it. They lie over
            // pixels already painted, so a colour with alpha 249 or less, which would blend with
            // them, goes without.
            if (d.arrowColor.a > 249 && n > 0)
                list.AddClippedRect({cx - ah, y - 2.0f, cx + ah, y}, uv, c, tex);
        }
        list.PopClip();
    }

    // Applied last and to the whole list, shadow and arrow included. Everything above, clips too,
    // is therefore worked out in layout coordinates.
    if (frame.HasPaintTransform())
        list.Transform(frame.Scale, PivotOf(frame), frame.GetTranslatePx(), frame.Opacity);

    const std::uint64_t n = list.indices.size() / 3;
    d.trianglesDrawn += n;
    // Kept for later passes that leave the list as it is, where RebuildDrawList adds this figure
    // again.
    d.lastTriangles = n;
    d.trianglesBuilt = n;
    d.drawListBytes = list.MemorySize();
    d.rebuildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Records an embedded window into its own list and appends that to the parent's. The append
// happens on every call, because the parent's list was cleared before it came here; only the
// recording is skipped when nothing has changed.
void Window::DrawSubWindow(UIDrawList& parent, int depth) {
    WindowDrawState& d = draw;
    d.trianglesBuilt = 0;
    d.trianglesDrawn = 0;
    d.drawnThisFrame = dirty || paintDirty || transformDirty;
    // The parent's clip is part of the recording, since this list starts without one. When the two
    // do not overlap, PushClip below may refuse and the list stays empty.
    const UIRect clip = IsNoClip(parent.clipRect) ? frame.GetRect() : Intersect(frame.GetRect(), parent.clipRect);
    UIDrawList& list = d.List();
    const bool firstUse = list.Commands() == nullptr;
    // A change of clip counts as a move: scrolling the parent can uncover parts that were cut from
    // the last recording even though no flag is set on this window.
    const bool moved = !(frame.GetRect() == d.lastRect) || !(clip == d.lastClip);
    if (dirty || paintDirty || transformDirty || firstUse || moved) {
        const auto start = std::chrono::steady_clock::now();
        // A change of the transform alone leaves this false, so cached lists of transformed frames
        // inside can be reused.
        d.fullRebuild = dirty || paintDirty || firstUse || moved;
        d.lastRect = frame.GetRect();
        d.lastClip = clip;
        dirty = false;
        paintDirty = false;
        transformDirty = false;
        list.Clear();
        EnsureStateBlock(list);
        list.clipRect = {};
        d.bounds = clip;
        if (list.PushClip(clip)) {
            DrawFrame(list, frame, depth);
            list.PopClip();
        }
        d.rebuildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } else {
        d.rebuildSeconds = 0.0;
    }
    d.trianglesBuilt = list.indices.size() / 3;
    d.drawListBytes = list.MemorySize();
    parent.AppendList(list, frame.Scale, PivotOf(frame), frame.GetTranslatePx(), frame.Opacity);
    d.trianglesDrawn = d.trianglesBuilt;
}

// Adds the ring on top of whatever the window's list holds. The next rebuild clears the list and
// the ring with it, so it has to be called again after that.
void Window::DrawNiceFraming(const UIFrame& f, float thickness, Colori color) {
    UIDrawList& list = draw.List();
    EnsureStateBlock(list);
    NiceFraming(list, ui, f, thickness, color);
}

void Window::DrawTransformedFrame(UIDrawList& list, UIFrame& f, int depth) {
    UIDrawList& own = f.EnsureCachedDrawList();
    // Tests the layout rectangle, not the transformed one, because the subtree is recorded and
    // clipped before the transform is applied.
    const bool clippedNow = !IsNoClip(list.clipRect) && !Contains(list.clipRect, f.GetRect());
    // A recording is reused only if it was unclipped then and would be unclipped now; a clipped
    // one lacks what lay outside and cannot serve once the clip moves. Changes inside the subtree
    // show only when one of these tests fires, so code that alters it must set CacheDirty or cause
    // a full rebuild.
    if (draw.fullRebuild || f.CacheDirty || !(f.GetRect() == f.CachedRect) || f.CachedClipped || clippedNow ||
        own.Commands() == nullptr) {
        own.Clear();
        EnsureStateBlock(own);
        own.clipRect = {};
        // The subtree records in layout space, inside the clip it is drawn under.
        const bool pushed = !IsNoClip(list.clipRect) && own.PushClip(list.clipRect);
        // If a clip exists but its push is refused, nothing is recorded and the list stays empty.
        // Calling DrawFrame anyway would record the subtree without any clip.
        if (pushed || IsNoClip(list.clipRect))
            DrawFrame(own, f, depth);
        if (pushed)
            own.PopClip();
        f.CachedRect = f.GetRect();
        f.CachedClipped = clippedNow;
        f.CacheDirty = false;
    }
    // Appended on reuse too, so an animated scale, offset or opacity costs this step and not a new
    // recording of the subtree.
    list.AppendList(own, f.Scale, PivotOf(f), f.GetTranslatePx(), f.Opacity);
}

// Paints back to front: background, glyph, bound image, border ring, text, a graph's own painting,
// children, then the border lines of windows and panels. The order of the calls is the order on
// screen. The frame's own transform is not applied here but by the caller that appends the list.
void Window::DrawFrame(UIDrawList& list, UIFrame& f, int depth) {
    if (depth > kMaxDrawDepth)
        return;
    if (!f.IsShown() || !HasArea(f.GetRect()))
        return;
    f.Drawn = true;
    Widget* owner = f.Owner;
    const UIStyle& style = GetUIStyle(ui);
    const float scale = UiScale(ui);
    const UIGlyph* solid = ui != nullptr ? ui->GetSolidGlyph() : nullptr;
    const UIRect solidUV = SolidUV(solid);
    const Texture* solidTex = solid != nullptr ? solid->texture : nullptr;
    auto tint = [&](Colori c) { return TintForDisabled(owner, c, style); };

    // Corners. The radius is looked up (a walk up the widgets) only for a frame that may
    // round: a label or other inner frame without a rounding of its own never does.
    const bool frameStretch = f.Glyph != nullptr && f.GlyphStretch == UITextureScaleMode::FrameStretch;
    const bool wantsRound = f.Rounding >= 0.0f || (owner != nullptr && owner->roundingMode == UIPropertyMode::Override) ||
                            frameStretch;
    // The frame's own rounding wins, zero included; the walk up the widgets happens only when it
    // is negative.
    const float radius = !wantsRound           ? 0.0f
                         : f.Rounding >= 0.0f ? f.Rounding
                                              : (owner != nullptr ? owner->GetEffectiveRounding() : 0.0f);
    const bool rounded = radius > 0.0f && std::min(HalfSmallerSide(f.GetRect()), radius * scale) > 0.0f;
    const UIClipShape shape = rounded ? ComputeCornerShape(f, radius, 0.0f, scale) : UIClipShape{};

    // A plain frame that covers the clip it is drawn in (a label filling its button) would
    // push the clip as it stands: neither the push nor its pop is made.
    const bool keeps = !rounded && list.PlainClipKeeps(f.GetRect());
    // From here on, a path that pushed must pop exactly once: either in the clipped-away branch or
    // after the border lines.
    if (keeps || list.PushClipShape(f.GetRect(), shape)) {
        if (list.IsClippedAway()) {
            if (!keeps)
                list.PopClip();
        } else {
            // Background.
            if (f.BGColor.a != 0 && !frameStretch)
                list.AddClippedRectCall(f.GetRect(), solidUV, UIDrawList::ColorWord(tint(f.BGColor)), solidTex);

            // The frame's glyph.
            if (f.Glyph != nullptr) {
                Colori c = f.GlyphColorShown;
                // A frame-stretched glyph takes the place of the background rectangle, which was
                // skipped above, and so takes over its colour unless that is transparent.
                if (f.BGColor.a != 0 && frameStretch)
                    c = f.BGColor;
                if (c.a != 0) {
                    const UIGlyph& g = *f.Glyph;
                    UIRect uv = GlyphUV(&g);
                    UIRect r = f.GetRect();
                    if (frameStretch) {
                        // Stretches only the middle 30 percent of the glyph over the frame, the
                        // same 35 and 65 percent split as in DrawNineSliceRing; the corners come
                        // from the clip shape.
                        const float du = uv.x1 - uv.x0, dv = uv.y1 - uv.y0;
                        uv = {uv.x0 + 0.35f * du, uv.y0 + 0.35f * dv, uv.x0 + 0.65f * du, uv.y0 + 0.65f * dv};
                    } else {
                        r = FitRect(r, f.GlyphStretch, static_cast<float>(g.size.x), static_cast<float>(g.size.y));
                    }
                    list.AddClippedRectCall(r, uv, UIDrawList::ColorWord(tint(c)), g.texture);
                }
            }

            // The widget's texture asset over the frame.
            if (owner != nullptr)
                if (UIFrameTexture* binding = owner->GetImageBinding(f); binding != nullptr && binding->TextureColor.a != 0)
                    DrawImageBinding(list, f, *binding, tint(binding->TextureColor));

            // Border ring.
            if (f.BorderColorShown.a != 0 || f.BorderColor.a != 0) {
                // A negative width means the default of one unit, zero means no border.
                const float units = f.BorderWidth < 0.0f ? 1.0f : f.BorderWidth;
                if (units > 0.0f) {
                    // A thin border is still one pixel where its width comes to 0, and a thick one
                    // stops at the middle: 5 pixels on a frame 6 high become 3.
                    const float width = std::min(std::max(1.0f, UnitsToPixels(ui, units)), HalfSmallerSide(f.GetRect()));
                    const UIClipShape outer = ComputeCornerShape(f, rounded ? radius : 0.0f, 0.0f, scale);
                    const UIClipShape inner = ComputeCornerShape(f, rounded ? radius : 0.0f, width, scale);
                    // One rectangle over the whole frame becomes a ring through the outer and
                    // inner shapes. The override is lifted right after it, or text and children
                    // would be cut the same way.
                    list.SetShapeOverride(rounded ? &outer : nullptr, &inner);
                    list.AddClippedRectCall(f.GetRect(), solidUV, UIDrawList::ColorWord(tint(f.BorderColorShown)), solidTex);
                    list.SetShapeOverride(nullptr, nullptr);
                }
            }

            // Text.
            DrawFrameText(list, f, owner, ui);

            // The widget's own painting.
            if (owner != nullptr && owner->Is<Graph>() && solid != nullptr)
                static_cast<const Graph*>(owner)->DrawCustom(list, f, *solid);

            // Children, the next few fetched ahead (see UIPrefetch.h).
            const std::vector<UIFrame*>& kids = f.Children;
            // The count is read once while the vector is used by reference, so nothing called from
            // this loop may add or remove children of f.
            const std::size_t kidCount = kids.size();
            for (std::size_t k = 0; k < kidCount; ++k) {
                PrefetchAhead(kids, k);
                UIFrame* child = kids[k];
                if (child == nullptr)
                    continue;
                // The order of the tests matters. An embedded window applies its frame's transform
                // itself when it appends, so it goes first; DrawsTextAlone does not look at
                // transforms, so transformed frames must be taken out before it. Frames owned by
                // this window itself are drawn as ordinary ones.
                Widget* co = child->Owner;
                if (co != nullptr && co != this && co->Is<Window>())
                    static_cast<Window*>(co)->DrawSubWindow(list, depth + 1);
                else if (child->HasPaintTransform())
                    DrawTransformedFrame(list, *child, depth + 1);
                else if (DrawsTextAlone(*child))
                    DrawTextLeaf(list, *child, depth + 1);
                else
                    DrawFrame(list, *child, depth + 1);
            }

            // Border lines of windows and panels.
            if (owner != nullptr && &f == &owner->frame) {
                // Only the widget's own frame gets these lines, and they come after the children
                // so that content filling the frame does not hide them.
                const std::string* letters = nullptr;
                if (owner->Is<Window>())
                    letters = &static_cast<const Window*>(owner)->borders;
                else if (owner->Is<Panel>())
                    letters = &static_cast<const Panel*>(owner)->borders;
                if (letters != nullptr && !letters->empty())
                    DrawBorderLines(list, *letters, f.GetRect(), UnitsToPixels(ui, 1.0f), style.InputBorder, solid);
            }
            if (!keeps)
                list.PopClip();
        }
    }

    // Highlight rings: the drop target under a drag, the selection while editing.
    if (owner != nullptr && ui != nullptr && &f == &owner->frame) {
        // Drawn after the frame's clip is popped, because the ring lies outside the rectangle and
        // that clip would remove it. The clips of the enclosing frames still apply.
        const float thickness = owner->GetDefaultRounding(style);
        if (owner->dragHighlight && ui->GetDropTarget().get() == owner)
            NiceFraming(list, ui, f, thickness, style.CheckHighlight);
        if (ui->IsEditorVisible() && owner->selected)
            NiceFraming(list, ui, f, thickness, style.CheckHighlight);
    }
}

// ---- UI -------------------------------------------------------------------------------------

std::vector<WindowDrawEntry> UI::CollectWindowDraws() {
    // The counters are cleared for all windows first, because RebuildDrawList adds to them and
    // windows that are not drawn in this pass must report zero.
    for (const auto& w : stack_)
        if (w) {
            w->draw.trianglesDrawn = 0;
            w->draw.trianglesBuilt = 0;
        }
    // Embedded windows are held weakly here; those already gone are skipped.
    for (const auto& weak : subWindows_)
        if (const std::shared_ptr<Window> w = weak.lock()) {
            w->draw.trianglesDrawn = 0;
            w->draw.trianglesBuilt = 0;
        }
    std::vector<WindowDrawEntry> entries;
    entries.reserve(stack_.size());
    for (const auto& w : stack_) {
        // An embedded window is drawn into its parent's list.
        if (!w || w->IsDestroyed() || w->GetParent() != nullptr)
            continue;
        UIDrawList& list = w->draw.List();
        // A hidden window still gets an entry, marked as not shown. It is not rebuilt, so its
        // dirty flags stay set and take effect when it becomes visible.
        list.shown = w->IsVisible();
        if (list.shown)
            w->RebuildDrawList();
        // The entry points at the list inside the window, so it must not be used after that window
        // is gone. Entries follow the order of the stack.
        entries.push_back(WindowDrawEntry{&list, nullptr, nullptr});
    }
    return entries;
}

} // namespace yq::ui
