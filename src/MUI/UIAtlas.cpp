/*
 * Holds the glyph records of a texture atlas, moves them through binary and keyed records, and
 * gives fonts their view of them. A record supplies the stored fields; Atlas::Rebuild then derives
 * padded quads, texture pointers and the name index, so it has to run after the glyph list, a
 * glyph's stored fields or the atlas size change. Atlas owns the glyphs, while the index and each
 * UIFont hold raw pointers to them, so CollectGlyphs must run again once the glyphs are replaced.
 */
#include "MUI/UIAtlas.h"
#include "MUI/UIWindowDraw.h"

#include "Core/Asset/Asset.h"
#include "Core/Script/Math/MathSerialize.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQTypeHandles.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace yq::ui {

// ---- UIGlyph --------------------------------------------------------------------------------

void UIGlyph::Save(XFile& out) const {
    // Load reads these fields back in the same order. mode and pxRange stand last because records
    // below version 3 end before them.
    out.SaveTypeVer(kTypeId, kVersion);
    out.SaveString(name);
    out.Save(size);
    out.Save(texCoords);
    out.Save(bearing);
    out.Save(advance);
    out.Save(descendY);
    out.Save(codePoint);
    out.Save(mode);
    out.Save(pxRange);
}

void UIGlyph::Load(XFile& in) {
    const std::uint16_t version = in.LoadTypeVer(kTypeId, kVersion);
    // Reading into a local glyph keeps this one unchanged if a read throws. The final move also
    // zeroes quadSize, quadUV and innerUV, which become valid again only with Atlas::Rebuild; the
    // texture pointer is carried over by hand.
    UIGlyph g;
    in.LoadString(g.name);
    in.Load(g.size);
    in.Load(g.texCoords);
    in.Load(g.bearing);
    in.Load(g.advance);
    in.Load(g.descendY);
    in.Load(g.codePoint);
    if (version >= 3) {
        in.Load(g.mode);
        in.Load(g.pxRange);
    }
    g.texture = texture;
    *this = std::move(g);
}

void UIGlyph::Serialize(XNode& node) {
    if (node.readMode) {
        XNode* c = node.FindChild("name");
        name = c != nullptr ? c->AsString() : std::string();
        // Reading works on the glyph in place, so size is reset before its key is looked up, as
        // texCoords and bearing are below; a glyph read twice would otherwise keep old values for
        // missing keys.
        size = {0, 0};
        if ((c = node.FindChild("size")))
            XSer(*c, size);
        texCoords = {};
        if ((c = node.FindChild("texCoords")))
            XSer(*c, texCoords);
        bearing = {0.0f, 0.0f};
        if ((c = node.FindChild("bearing")))
            XSer(*c, bearing);
        advance = (c = node.FindChild("advance")) ? static_cast<float>(c->AsDouble()) : 0.0f;
        descendY = (c = node.FindChild("descendY")) ? static_cast<float>(c->AsDouble()) : 0.0f;
        codePoint = (c = node.FindChild("codePoint")) ? static_cast<std::uint32_t>(c->AsInt()) : 0u;
        mode = (c = node.FindChild("mode")) ? static_cast<std::uint8_t>(c->AsInt()) : std::uint8_t(0);
        pxRange = (c = node.FindChild("pxRange")) ? static_cast<float>(c->AsDouble()) : 0.0f;
        return;
    }
    if (!name.empty())
        node.AddChild("name")->SetString(name);
    if (size.x != 0 || size.y != 0)
        XSer(*node.AddChild("size"), size);
    if (texCoords.p1.x != 0 || texCoords.p1.y != 0 || texCoords.p2.x != 0 || texCoords.p2.y != 0)
        XSer(*node.AddChild("texCoords"), texCoords);
    if (bearing.x != 0 || bearing.y != 0)
        XSer(*node.AddChild("bearing"), bearing);
    if (advance != 0)
        node.AddChild("advance")->SetDouble(advance);
    if (descendY != 0)
        node.AddChild("descendY")->SetDouble(descendY);
    if (codePoint != 0)
        node.AddChild("codePoint")->SetInt(codePoint);
    if (mode != 0)
        node.AddChild("mode")->SetInt(mode);
    if (pxRange != 0)
        node.AddChild("pxRange")->SetDouble(pxRange);
}

// ---- Atlas ----------------------------------------------------------------------------------

Atlas::Atlas() { texture.assetType = 901; }

UIGlyph* Atlas::AddGlyph() {
    // Each glyph has its own allocation, so the returned pointer survives growth of the vector.
    // The name index learns of the glyph at the next Rebuild.
    Glyphs.push_back(std::make_shared<UIGlyph>());
    return Glyphs.back().get();
}

const UIGlyph* Atlas::GetGlyph(const std::string& name) const {
    auto it = byName_.find(name);
    return it != byName_.end() ? it->second : nullptr;
}

std::vector<const UIGlyph*> Atlas::FindGlyphsByName(const std::string& name) const {
    // Scans the whole list, because the index keeps one glyph per name while the characters of a
    // font share theirs.
    std::vector<const UIGlyph*> out;
    for (const auto& g : Glyphs)
        if (g->name == name)
            out.push_back(g.get());
    return out;
}

const Texture* Atlas::GetTexture() {
    Asset* asset = texture.GetAsset();
    // Only a texture asset is loaded: a link naming the atlas itself (a tessary can
    // replace the atlas) would load the atlas again from inside its own load.
    if (asset == nullptr || asset->type != 901) {
        // Nor is any other asset kept cached: one holding this atlas (itself, or an
        // atlas linking back) would keep both alive for good.
        texture.asset.reset();
        return nullptr;
    }
    return TextureOfAsset(asset);
}

void Atlas::Rebuild() {
    const Texture* t = GetTexture();
    const float W = static_cast<float>(size.x), H = static_cast<float>(size.y);
    // An atlas of no size has no texel: its padding is measured as none.
    const float kx = W > 0.0f ? 1.0f / W : 0.0f, ky = H > 0.0f ? 1.0f / H : 0.0f;
    byName_.clear();
    for (const auto& gp : Glyphs) {
        UIGlyph& g = *gp;
        g.texture = t;
        // k is the padding per side in texels: one, plus half of pxRange when mode is 1. A pxRange
        // of 5 gives trunc(2.5) = 2, so k = 3. The finite check and the clamp keep the cast
        // defined, as converting NaN or an out-of-range float to an integer is not.
        std::int32_t k = 1;
        if (g.mode == 1 && std::isfinite(g.pxRange))
            k = 1 + static_cast<std::int32_t>(std::clamp(std::trunc(g.pxRange / 2.0f), -1e6f, 1e6f));
        // Sizes come from the file: the padded size is computed wide and kept in range.
        auto padded = [k](std::int32_t v) {
            const std::int64_t p = std::int64_t(v) + 2 * std::int64_t(k);
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(p, INT32_MIN, INT32_MAX));
        };
        // With k = 3 a 10 by 12 glyph gets a 16 by 18 quad, and in an atlas 512 wide its UV range
        // grows by 3/512 at the left and at the right, so both widen by the same texels.
        g.quadSize = {padded(g.size.x), padded(g.size.y)};
        g.quadUV = {g.texCoords.p1.x - k * kx, g.texCoords.p1.y - k * ky, g.texCoords.p2.x + k * kx,
                    g.texCoords.p2.y + k * ky};
        g.innerUV = {g.texCoords.p1.x + kx, g.texCoords.p1.y + ky, g.texCoords.p2.x - kx, g.texCoords.p2.y - ky};
        // emplace leaves an existing entry alone, so the first glyph of a name is the one GetGlyph
        // finds.
        byName_.emplace(g.name, &g);
    }
}

void Atlas::CollectAssetRefs(AssetLinkSet& links) const { links.Add(texture); }

std::size_t Atlas::GetMemorySize() const {
    std::size_t bytes = sizeof(Atlas) + Glyphs.capacity() * sizeof(std::shared_ptr<UIGlyph>);
    for (const auto& g : Glyphs)
        bytes += sizeof(UIGlyph) + g->name.capacity();
    bytes += byName_.size() * (sizeof(std::string) + sizeof(void*) + 32);
    for (const auto& n : GlyphNames)
        bytes += sizeof(std::string) + n.capacity() + 32;
    return bytes;
}

void Atlas::Save(XFile& out) const {
    out.SaveTypeVer(kTypeId, kVersion);
    out.Save(size);
    texture.XFileWrite(out);
    for (const auto& g : Glyphs)
        g->Save(out);
    // Ends the glyph list, which carries no count: Load goes on while the next 16-bit tag is
    // UIGlyph::kTypeId, and zero is not.
    out.Save(std::uint16_t(0));
    out.Save(static_cast<std::uint32_t>(GlyphNames.size()));
    for (const auto& n : GlyphNames)
        out.SaveString(n);
}

void Atlas::Load(XFile& in) {
    const std::uint16_t version = in.LoadTypeVer(kTypeId, kVersion);
    Atlas a;
    in.Load(a.size);
    a.texture.XFileRead(in);
    for (;;) {
        // The tag is part of the glyph's own record, so on a match the position goes back for
        // UIGlyph::Load to read it again. Another tag ends the list and stays consumed.
        const std::uint64_t at = in.GetReadPos();
        const auto tag = in.Load<std::uint16_t>();
        if (tag != UIGlyph::kTypeId)
            break;
        in.SetReadPos(at);
        a.AddGlyph()->Load(in); // each glyph takes its bytes: the count is bounded by the data
    }
    if (version >= 2) {
        const std::uint32_t count = in.LoadU32();
        // Every name takes at least its length byte.
        if (count > in.Remaining())
            throw std::runtime_error("XFile: File data load failed.");
        for (std::uint32_t i = 0; i < count; ++i)
            a.GlyphNames.insert(in.LoadString());
    }
    *this = std::move(a);
    // Runs after the move, when this atlas holds the new glyphs and link; it may load the texture
    // asset.
    Rebuild();
}

void Atlas::Serialize(XNode& node) {
    if (node.readMode) {
        if (XNode* c = node.FindChild("size"))
            XSer(*c, size);
        if (XNode* c = node.FindChild("texture"))
            texture.XSer(*c);
        // Until Rebuild the name index still refers to the old glyphs, so no name may be looked up
        // in between. A missing size or texture key keeps the current value, but a missing Glyphs
        // key leaves the list empty.
        Glyphs.clear();
        if (XNode* c = node.FindChild("Glyphs"))
            for (std::size_t i = 0; i < c->ChildCount(); ++i)
                AddGlyph()->Serialize(*c->Child(i));
        Rebuild();
        GlyphNames.clear();
        if (XNode* c = node.FindChild("GlyphNames"))
            for (std::size_t i = 0; i < c->ChildCount(); ++i)
                GlyphNames.insert(c->Child(i)->AsString());
        return;
    }
    XSer(*node.AddChild("size"), size);
    texture.XSer(*node.AddChild("texture"));
    XNode* glyphs = node.AddChild("Glyphs");
    for (const auto& g : Glyphs)
        g->Serialize(*glyphs->AddValueChild());
    XNode* names = node.AddChild("GlyphNames");
    for (const auto& n : GlyphNames)
        names->AddValueChild()->SetString(n);
}

void XSer(XNode& node, Atlas& atlas) { atlas.Serialize(node); }

// ---- UIFont ---------------------------------------------------------------------------------

UIFont::UIFont(bool bold_, std::int32_t size_, std::string name_, std::wstring path_)
    : name(std::move(name_)), path(std::move(path_)), bold(bold_), size(size_) {}

void UIFont::CollectGlyphs(const Atlas& atlas) {
    glyphs = atlas.FindGlyphsByName(name);
    byCodePoint.clear();
    // A later glyph with the same code point replaces an earlier one, the reverse of the atlas
    // name index.
    for (const UIGlyph* g : glyphs)
        byCodePoint[g->codePoint] = g;
    // When no glyph is found, the descender keeps its former value.
    if (!glyphs.empty())
        descender = glyphs.front()->descendY;
}

const UIGlyph* UIFont::FindGlyph(std::uint32_t c) const {
    if (auto it = byCodePoint.find(c); it != byCodePoint.end())
        return it->second;
    // A glyph stored for such a code was already returned above; a missing one, say a line feed
    // (10), gives null rather than the replacement glyph.
    if (c < 32)
        return nullptr;
    auto it = byCodePoint.find(0xFFFD);
    return it != byCodePoint.end() ? it->second : nullptr;
}

} // namespace yq::ui
