#pragma once
// The glyph atlas: one texture and the records of every icon and font character
// packed into it, and the fonts that are views of it (all glyphs carrying the font's
// name, indexed by code point). The atlas is an asset that a tessary can replace:
// every reader bounds its counts by the bytes that are there.

#include "Core/Asset/AssetLink.h"
#include "Core/Script/Math/Rect.h"
#include "Core/Script/Math/TVector2.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace yq {
class Texture;
class XFile;
class XNode;
} // namespace yq

namespace yq::ui {

// One glyph of the atlas. The last four fields are derived by Atlas::Rebuild.
struct UIGlyph {
    static constexpr std::uint16_t kTypeId = 315;
    static constexpr std::uint16_t kVersion = 3;

    // Binary record, versions 0 to 3 read (mode and pxRange from 3 on). A failed read
    // throws the XFile error and leaves the glyph as it was.
    void Save(XFile& out) const;
    void Load(XFile& in);
    // Keyed record: a key is written only when not empty or zero; a missing key reads
    // as empty or zero.
    void Serialize(XNode& node);

    std::string name;
    TVector2<std::int32_t> size{0, 0};
    Rectf texCoords{};
    std::uint8_t mode = 0; // 1: a signed distance field glyph
    float pxRange = 0.0f;
    TVector2<float> bearing{0.0f, 0.0f};
    float advance = 0.0f;
    float descendY = 0.0f;
    std::uint32_t codePoint = 0;
    // ---- derived ----
    TVector2<std::int32_t> quadSize{0, 0};
    Rectf quadUV{};
    Rectf innerUV{};
    const Texture* texture = nullptr;
};

class Atlas {
public:
    static constexpr std::uint16_t kTypeId = 317;
    static constexpr std::uint16_t kVersion = 2;
    // The built-in asset id of the UI's atlas.
    static constexpr const char* kAssetId = "03674e442574f2f91f8c4ecc170b8523";

    Atlas();

    UIGlyph* AddGlyph();
    const UIGlyph* GetGlyph(const std::string& name) const;
    std::vector<const UIGlyph*> FindGlyphsByName(const std::string& name) const;
    // Recomputes the derived glyph fields and the name index.
    void Rebuild();
    // The texture of the "texture" link, loading its asset when needed; null when
    // there is none or it is no texture.
    const Texture* GetTexture();
    void CollectAssetRefs(AssetLinkSet& links) const;
    std::size_t GetMemorySize() const;

    // Binary record (writes version 2; reads 0 to 2). A failed read throws the XFile
    // error and leaves the atlas as it was.
    void Save(XFile& out) const;
    void Load(XFile& in);
    void Serialize(XNode& node);

    TVector2<std::int32_t> size{0, 0};
    AssetLink texture;
    std::vector<std::shared_ptr<UIGlyph>> Glyphs;
    std::set<std::string> GlyphNames;

private:
    std::map<std::string, const UIGlyph*> byName_;
};

void XSer(XNode& node, Atlas& atlas);

class UIFont {
public:
    UIFont(bool bold, std::int32_t size, std::string name, std::wstring path);

    void CollectGlyphs(const Atlas& atlas);
    // The glyph of a code point; for a missing one from 32 up, the U+FFFD glyph when the
    // font has one.
    const UIGlyph* FindGlyph(std::uint32_t codePoint) const;

    std::string name;
    std::wstring path;
    bool bold = false;
    std::int32_t size = 40;
    float descender = 0.0f;
    std::vector<const UIGlyph*> glyphs;
    std::map<std::uint32_t, const UIGlyph*> byCodePoint;
};

} // namespace yq::ui
