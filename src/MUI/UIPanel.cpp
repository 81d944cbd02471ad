/*
 * Implements a container widget that can draw a texture or a named glyph and can scroll its
 * children. Look settings are stored in the panel and pushed to its frame or texture record, which
 * is made when first needed. Turning on either scroll axis creates a scroll area whose content
 * frame takes the place of the panel's own for children, and pointer events are handed on to it.
 * Loading fills the fields directly, so ApplyLook has to follow to build the scroll area and apply
 * the glyph. The Lua properties go through the same setters, which mark the panel dirty when a
 * value really changes.
 */
#include "MUI/UIPanel.h"

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/Math/Color.h"
#include "MUI/UIRecordFields.h"
#include "MUI/UIWidgetLua.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>

namespace yq::ui {

using namespace fields;

namespace {

const char* const kWho = "Panel";

Colori ToBytes(const Colorf& c) {
    // Maps 0 to 1 onto 0 to 255 with rounding: 0.5 gives 127.5 and so 128. Out-of-range values are
    // settled before the cast, and the negated test catches NaN, for which every ordered
    // comparison is false.
    auto byte = [](float v) {
        if (!(v > 0.0f)) // NaN and negatives
            return std::uint8_t{0};
        if (v >= 1.0f)
            return std::uint8_t{255};
        return static_cast<std::uint8_t>(std::lround(v * 255.0f));
    };
    return {byte(c.x), byte(c.y), byte(c.z), byte(c.w)};
}

} // namespace

Panel::Panel(UI* ui, Widget* parent) : Widget(ui, parent) {
    // The qualified name fixes the call to this class's version, as virtual dispatch in a
    // constructor would not reach a derived one anyway. A new panel has no background, fills the
    // width it is given and takes its height from its content.
    Panel::SetBgFrame(false);
    frame.SetSize({100.0f, 100.0f}, UISizeType::Percent, UISizeType::ByContent);
}

// The scroll area's own frames are counted with the frame tree; the area itself is not.
std::size_t Panel::MemoryUsage() const {
    // Counts what the panel adds to the base widget, with its strings by capacity rather than
    // length.
    return sizeof(Panel) - sizeof(Widget) + glyph.capacity() + borders.capacity() +
           (texture ? sizeof(UIFrameTexture) : 0) + (scrollArea ? sizeof(UIScrollArea) : 0);
}

// The record starts with the panel's remembered scale mode, so a mode chosen before there was a
// texture still applies. Its link is typed as a texture even while empty.
UIFrameTexture& Panel::EnsureTexture() {
    if (!texture) {
        texture = std::make_unique<UIFrameTexture>();
        texture->Texture.assetType = kTextureAssetType;
        texture->ScaleMode = textureScaleMode;
    }
    return *texture;
}

// Only the link is emptied; the record stays with its colour and scale mode, ready for the next
// texture. With no texture set there is nothing to redraw, so the panel is not marked dirty.
void Panel::ClearTexture() {
    if (!texture || texture->Texture.id == Guid())
        return;
    texture->Texture = AssetLink();
    texture->Texture.assetType = kTextureAssetType;
    MarkDirty();
}

// Takes the asset as it is, without the type check SetTextureFromLua makes, so the caller must
// pass a texture. The mode goes to the texture record and leaves the panel's own textureScaleMode
// unchanged.
void Panel::SetTextureAsset(const std::shared_ptr<Asset>& asset, UITextureScaleMode mode) {
    if (!asset) {
        ClearTexture();
        return;
    }
    if (!texture) {
        texture = std::make_unique<UIFrameTexture>();
        texture->Texture.assetType = kTextureAssetType;
    }
    texture->ScaleMode = mode;
    if (texture->Texture.id != asset->id) {
        texture->Texture = AssetLink(asset);
        MarkDirty();
    }
}

// Accepts the no-value marker, nil, an asset link or an asset object, tested in that order. The
// marker switches on the no-value display and keeps the texture; any other argument switches that
// display off, even one ignored further down.
void Panel::SetTextureFromLua(lua_State* L, int index) {
    const bool noValue = IsNoValueArg(L, index);
    SetShowNoValue(noValue);
    if (noValue)
        return;
    if (lua_isnoneornil(L, index)) {
        ClearTexture();
        return;
    }
    if (lua::Is<AssetLink>(L, index)) {
        const AssetLink& link = lua::GetAt<AssetLink>(L, index);
        // The type is checked before EnsureTexture, so a rejected link leaves the texture as it
        // was. Setting the same id again changes nothing and causes no new layout.
        if (link.assetType != kTextureAssetType)
            throw lua::LuaErrorText{"Panel::SetTexture - specified asset link is not a texture"};
        UIFrameTexture& t = EnsureTexture();
        if (t.Texture.id != link.id) {
            t.Texture = link;
            MarkDirty();
        }
        return;
    }
    if (lua_type(L, index) != LUA_TUSERDATA)
        return; // numbers, strings, booleans and tables are no texture: ignored
    std::shared_ptr<Asset> asset = Lua::GetAssetFromObj(lua::LuaRef(L, index));
    // Userdata that yields no asset is ignored without an error, whereas an asset of another type
    // raises one below.
    if (!asset)
        return;
    if (asset->type != kTextureAssetType)
        throw lua::LuaErrorText{"Panel::SetTexture - specified asset is not a texture"};
    UIFrameTexture& t = EnsureTexture();
    if (t.Texture.id != asset->id) {
        t.Texture = AssetLink(asset);
        MarkDirty();
    }
}

// Without a texture record the answer is transparent black. Otherwise bytes become fractions of
// 255, so 0.5 set on the record reads back as 128 / 255, about 0.502.
Colorf Panel::GetTextureColor() const {
    if (!texture)
        return Colorf(0.0f, 0.0f, 0.0f, 0.0f);
    const Colori& c = texture->TextureColor;
    return Colorf(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}

void Panel::SetTextureColor(const Colorf& c) {
    const Colori bytes = ToBytes(c);
    // A glyph or the plain background is tinted; the texture record keeps its colour.
    if (frame.Glyph != nullptr) {
        frame.SetTextureColor(bytes);
        return;
    }
    UIFrameTexture& t = EnsureTexture();
    // A colour does not affect sizes, so a repaint is requested rather than the full dirty mark,
    // and an equal colour requests nothing.
    if (t.TextureColor != bytes) {
        MarkPaintDirty();
        t.TextureColor = bytes;
    }
}

void Panel::SetTextureScaleMode(const std::string& name) {
    // The name is resolved before anything is stored, so an invalid one throws and leaves the mode
    // alone.
    const auto mode = ScaleModeByName(name);
    if (!mode)
        throw lua::LuaErrorText{"Panel::SetTextureScaleMode - invalid mode: " + name};
    if (*mode == textureScaleMode)
        return;
    // Kept in the panel as well as the record, because there may be no record yet; EnsureTexture
    // copies it in later.
    textureScaleMode = *mode;
    if (texture)
        texture->ScaleMode = *mode;
    MarkDirty();
}

void Panel::SetGlyphScaleMode(const std::string& name) {
    const auto mode = ScaleModeByName(name);
    if (!mode)
        throw lua::LuaErrorText{"Panel::SetGlyphScaleMode - invalid mode: " + name};
    if (*mode == glyphScaleMode)
        return;
    // The mode is stored even with no glyph named; SetGlyph passes it on when one is set.
    glyphScaleMode = *mode;
    if (!glyph.empty())
        frame.SetTextureScaleMode(*mode);
    MarkDirty();
}

void Panel::SetGlyph(const std::string& name) {
    if (name == glyph)
        return;
    // The name is stored before it is applied, so ApplyLook and SetBgFrame can apply it again
    // later.
    glyph = name;
    SetGlyphModeChecked(frame, glyph, glyphScaleMode, kWho);
    MarkDirty();
}

void Panel::SetBorders(const std::string& text) {
    if (text == borders)
        return;
    // The text is stored as given, with no check of its letters here.
    borders = text;
    MarkDirty();
}

void Panel::SetBgFrame(bool on) {
    // The base call comes first and the glyph goes on after it, so that switching the background
    // off leaves a named glyph showing.
    Widget::SetBgFrame(on);
    if (!on && !glyph.empty())
        SetGlyphModeChecked(frame, glyph, glyphScaleMode, kWho);
}

Panel::~Panel() = default;

// The result changes when scrolling is switched on or off, so a caller should ask again rather
// than hold the pointer across such a change.
UIFrame* Panel::GetContentFrame() { return scrollArea ? scrollArea->Content : &frame; }

// ---- scrolling ----------------------------------------------------------------------------------

void Panel::SetScrollX(bool on) {
    scrollX = on;
    UpdateScrollArea();
}

void Panel::SetScrollY(bool on) {
    scrollY = on;
    UpdateScrollArea();
}

void Panel::SetScroll(bool on) {
    scrollX = scrollY = on;
    UpdateScrollArea();
}

// Brings the scroll area into line with the two flags. It can be called repeatedly: an existing
// area is reused, so changing one axis while the other stays on does not build a new one.
void Panel::UpdateScrollArea() {
    if (!scrollX && !scrollY) {
        scrollArea.reset(); // its children go back into the panel's frame
        return;
    }
    if (!scrollArea)
        scrollArea = std::make_unique<UIScrollArea>(frame);
    scrollArea->SetAxes(scrollX, scrollY);
    scrollArea->SetBarMode(scrollStyle);
}

float Panel::GetScrollPosY() const { return scrollArea ? scrollArea->ScrollPos.y : 0.0f; }

// A negative space, as when the content is shorter than the view, is reported as 0.
float Panel::GetScrollSpaceY() const { return scrollArea ? std::max(scrollArea->ScrollSpace.y, 0.0f) : 0.0f; }

void Panel::SetScrollPosY(float px) {
    // NaN is dropped here, as it would compare false with any limit. Without a scroll area the
    // call does nothing.
    if (scrollArea && !std::isnan(px))
        scrollArea->SetScrollY(px);
}

// Scrolls just when the widget is not wholly in view, and then centres it. It relies on the
// rectangles of the latest layout.
void Panel::ScrollYToWidget(const Widget& w) {
    if (!scrollArea || scrollArea->Content == nullptr)
        return;
    // Only what the panel lays out can be scrolled to.
    bool inside = false;
    int depth = 0;
    // The walk starts at the parent, so the panel does not count as being inside itself. The depth
    // limit ends it even if the parent chain is too long.
    for (const Widget* at = w.GetParent(); at != nullptr && depth < Widget::kMaxWidgetDepth; at = at->GetParent(), ++depth)
        if (at == this) {
            inside = true;
            break;
        }
    if (!inside)
        return;
    const UIFrame& view = *scrollArea->Content;
    const float s = scrollArea->ScrollPos.y;
    const float viewH = view.SizePx.y;
    const float h = w.frame.SizePx.y;
    // The laid-out rectangles already hold the shift by the offset.
    const float top = s + (w.frame.Rect.y0 - view.Rect.y0);
    if (!std::isfinite(top) || !std::isfinite(h) || !std::isfinite(viewH))
        return;
    // With an offset of 100, a view height of 200 and a widget 40 high at 350, the bottom at 390
    // is past 300, so the offset becomes 350 + 20 - 100 = 270. A widget already fully in view
    // moves nothing.
    if (top + h > s + viewH || s > top)
        scrollArea->SetScrollY(top + h * 0.5f - viewH * 0.5f);
}

void Panel::OnPressStart(UIFrame* f, TVector2<float> pos, std::uint8_t) {
    if (scrollArea)
        scrollArea->OnPressStart(f, pos);
}

void Panel::OnPressCancel() {
    if (scrollArea)
        scrollArea->EndDrag();
}

// A completed press ends the scroll drag just as a cancelled one does, so later mouse moves do not
// continue it.
void Panel::OnPress(UIFrame*, TVector2<float>) {
    if (scrollArea)
        scrollArea->EndDrag();
}

void Panel::OnMouseMove(UIFrame* f, TVector2<float> pos) {
    if (scrollArea)
        scrollArea->OnMouseMove(f, pos);
}

void Panel::ApplyLook() {
    Widget::ApplyLook();
    // The scroll area is settled first, because loading sets the flags without creating it.
    UpdateScrollArea();
    if (!glyph.empty())
        SetGlyphModeChecked(frame, glyph, glyphScaleMode, kWho);
    // The loop runs over its own copy of the list, whose shared pointers keep the children alive
    // if applying a look changes the panel's children.
    const std::vector<std::shared_ptr<Widget>> kids = GetChildren();
    for (const auto& c : kids)
        c->ApplyLook();
}

void Panel::ApplyStyle() {
    // The style's colour is for the background, so a panel without one keeps the tint it has.
    if (bgFrame)
        frame.SetTextureColor(GetUIStyle(frame.GetUI()).PanelBg);
    if (scrollArea)
        scrollArea->ApplyStyle();
    Widget::ApplyStyle();
}

void Panel::CollectAssets(AssetLinkSet& links) const {
    // A texture record may exist with an empty link, for example after ClearTexture, and that is
    // not reported as an asset.
    if (texture && texture->Texture.id != Guid())
        links.Add(texture->Texture);
}

// ---- records ----------------------------------------------------------------------------------

void Panel::Save(XFile& out) const {
    // The order written here is the one Load reads, with the base widget's part last. A new field
    // needs a higher version and a matching test in Load.
    out.SaveTypeVer(kTypeId, kVersion);
    out.Save(static_cast<std::uint8_t>(scrollX));
    out.Save(static_cast<std::uint8_t>(scrollY));
    // This flag tells Load whether a texture record follows; without it the reader could not tell
    // where the glyph name begins.
    out.Save(static_cast<std::uint8_t>(texture ? 1 : 0));
    if (texture)
        texture->Save(out);
    out.SaveString(glyph);
    SaveEnum(out, glyphScaleMode);
    Widget::Save(out);
}

void Panel::Load(XFile& in) {
    const std::uint16_t version = in.LoadTypeVer(kTypeId, kVersion);
    scrollX = in.Load<std::uint8_t>() != 0;
    scrollY = in.Load<std::uint8_t>() != 0;
    if (in.Load<std::uint8_t>() != 0) {
        texture = std::make_unique<UIFrameTexture>();
        texture->Texture.assetType = kTextureAssetType;
        texture->Load(in);
        // The panel's own mode is not written separately, so it is taken back from the texture
        // record.
        textureScaleMode = texture->ScaleMode;
    }
    // Records before version 2 hold no glyph fields; reading them anyway would consume the base
    // widget's bytes.
    if (version >= 2) {
        in.LoadString(glyph);
        LoadEnum(in, glyphScaleMode);
    }
    Widget::Load(in);
}

// One method serves both directions, with the base widget's fields first. Saving writes the
// texture under a flag, and reading builds a record only when that flag is present and true.
void Panel::Serialize(XNode& node) {
    Widget::Serialize(node);
    const bool reading = node.readMode != 0;
    SerBool(node, "ScrollX", scrollX, false);
    SerBool(node, "ScrollY", scrollY, false);
    SerText(node, "GlyphName", glyph);
    SerEnum(node, "ScaleMode", glyphScaleMode, UITextureScaleMode::Fit, kScaleModeId);
    if (!reading) {
        if (texture) {
            node.AddChild("HasTexture")->SetBool(true);
            texture->Serialize(*node.AddChild("Texture"));
        }
        return;
    }
    XNode* has = node.FindChild("HasTexture");
    if (has == nullptr || !has->AsBool())
        return;
    texture = std::make_unique<UIFrameTexture>();
    texture->Texture.assetType = kTextureAssetType;
    // A flag without its texture node leaves an empty record with default settings, whose scale
    // mode the panel then takes.
    if (XNode* t = node.FindChild("Texture"))
        texture->Serialize(*t);
    textureScaleMode = texture->ScaleMode;
}

// ---- Lua --------------------------------------------------------------------------------------

void Panel::RegisterLua(lua_State* L) {
    LuaClass<Panel> cls(L, "Panel", LuaSides::Both);
    cls.Base<Widget>();
    cls.Inherit(&Widget::LuaRows);
    cls.Writeonly("scroll : bool", "Write-only. Sets both scrollX and scrollY at once.", [](Panel& p, bool v) {
        RequireLive(p);
        p.SetScroll(v);
    });
    cls.Prop(
        "scrollX : bool", "If true, the panel can be scrolled horizontally.",
        [](const Panel& p) {
            RequireLive(p);
            return p.scrollX;
        },
        [](Panel& p, bool v) {
            RequireLive(p);
            p.SetScrollX(v);
        });
    cls.Prop(
        "scrollY : bool", "If true, the panel can be scrolled vertically.",
        [](const Panel& p) {
            RequireLive(p);
            return p.scrollY;
        },
        [](Panel& p, bool v) {
            RequireLive(p);
            p.SetScrollY(v);
        });
    cls.Prop(
        "scrollPosY : float",
        "Current vertical scroll offset in px (clamped to [0, scrollSpaceY] on set). Set to scrollSpaceY to scroll to "
        "the bottom.",
        [](const Panel& p) {
            RequireLive(p);
            return p.GetScrollPosY();
        },
        [](Panel& p, float v) {
            RequireLive(p);
            p.SetScrollPosY(v);
        });
    cls.Readonly("scrollSpaceY : float",
                 "Read-only. Max vertical scroll offset in px (content height minus view height); 0 when nothing to "
                 "scroll.",
                 [](const Panel& p) {
                     RequireLive(p);
                     return p.GetScrollSpaceY();
                 });
    cls.Fn("ScrollYToWidget", {{"widget : Widget"}, {}, "Scrolls the panel vertically to make the given widget visible."},
           [](Panel& p, lua::VarArgs a) {
               RequireLive(p);
               // A panel that does not scroll, a missing argument and plain values such as numbers
               // are passed over quietly. A table or userdata that is not a widget raises an
               // error.
               if (!p.GetScrollArea() || a.count < 1)
                   return;
               const int t = lua_type(a.L, a.first);
               if (t != LUA_TTABLE && t != LUA_TUSERDATA)
                   return;
               Widget* w = Widget::GetWidgetFromLuaObj(a.L, a.first);
               if (w == nullptr)
                   throw lua::LuaErrorText{"Panel::ScrollYToWidget: invalid widget"};
               p.ScrollYToWidget(*w);
           });
    cls.Prop(
        "textureColor : Color", "The color of the panel's texture.", [](const Panel& p) { return p.GetTextureColor(); },
        [](Panel& p, const Colorf& c) { p.SetTextureColor(c); });
    cls.Prop(
        "texture : Asset", "The panel's texture. Can be set to nil to remove the texture.",
        [](Panel& p) -> std::shared_ptr<Asset> {
            if (!p.texture)
                return nullptr;
            // The link is refreshed before its asset is read, so the script gets the link's
            // current asset rather than the one last held.
            p.texture->Texture.Refresh();
            return p.texture->Texture.asset;
        },
        [](Panel& p, lua::VarArgs a) { p.SetTextureFromLua(a.L, a.count > 0 ? a.first : 0); });
    cls.Prop(
        "textureScaleMode : string",
        "How to scale the texture: 'Stretch' (default), 'Fit' (aspect-correct, centered), 'FitWidth', 'FitHeight'. "
        "'FrameStretch' is accepted but draws as 'Stretch'.",
        [](const Panel& p) { return ScaleModeName(p.textureScaleMode, "Stretch"); },
        [](Panel& p, const std::string& v) { p.SetTextureScaleMode(v); });
    cls.Prop(
        "borders : string",
        "The borders to draw, use l, r, t, b for left, right, top, bottom. E.g. 'lt' for left and top borders.",
        [](const Panel& p) {
            RequireLive(p);
            return p.borders;
        },
        [](Panel& p, const std::string& v) {
            RequireLive(p);
            p.SetBorders(v);
        });
    cls.Prop(
        "glyph : string", "The name of an atlas glyph to display as the panel background.",
        [](const Panel& p) {
            RequireLive(p);
            return p.glyph;
        },
        [](Panel& p, const std::string& v) {
            RequireLive(p);
            p.SetGlyph(v);
        });
    cls.Prop(
        "glyphScaleMode : string",
        "How to scale the glyph: 'Stretch', 'Fit' (default), 'FitWidth', 'FitHeight', 'FrameStretch' (stretches the "
        "glyph's center cell across the frame; corners come from `rounding`).",
        [](const Panel& p) { return ScaleModeName(p.glyphScaleMode, "Fit"); },
        [](Panel& p, const std::string& v) {
            RequireLive(p);
            p.SetGlyphScaleMode(v);
        });
    // Comes after all the rows above have been added to the class.
    cls.Register();
}

} // namespace yq::ui
