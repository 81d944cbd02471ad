#pragma once
// The general container: child widgets laid out inside it, a texture asset or an atlas
// glyph as background, border lines along chosen edges, and the scrolling switches.

#include "MUI/UITypes.h"

#include <memory>

namespace yq::ui {

class Panel : public Widget {
public:
    static constexpr std::uint16_t kTypeId = 303;
    static constexpr std::uint16_t kVersion = 2;
    static constexpr std::uint16_t kTextureAssetType = 901;

    Panel() : Panel(nullptr, nullptr) {}
    Panel(UI* ui, Widget* parent);
    std::uint16_t GetType() const override { return kTypeId; }
    UIFrame* GetContentFrame() override { return &frame; }
    float GetDefaultRounding(const UIStyle& style) const override { return style.RoundingPanel; }
    std::size_t MemoryUsage() const override;
    void ApplyLook() override;
    void ApplyStyle() override;
    void SetBgFrame(bool on) override;
    void CollectAssets(AssetLinkSet& links) const override;

    void Save(XFile& out) const override;
    void Load(XFile& in) override;
    void Serialize(XNode& node) override;

    // The texture record over the panel's frame (null until one is needed).
    UIFrameTexture* GetFrameTexture() const { return texture.get(); }
    UIFrameTexture& EnsureTexture();
    void SetTextureAsset(const std::shared_ptr<Asset>& asset, UITextureScaleMode mode);
    // From scripts: an Asset or AssetLink of a texture, nil to clear, UI.NoValue.
    void SetTextureFromLua(lua_State* L, int index);
    void ClearTexture();
    Colorf GetTextureColor() const;
    void SetTextureColor(const Colorf& c);
    void SetTextureScaleMode(const std::string& name);
    void SetGlyph(const std::string& name);
    void SetGlyphScaleMode(const std::string& name);
    void SetBorders(const std::string& text);
    void SetScrollX(bool on) { scrollX = on; }
    void SetScrollY(bool on) { scrollY = on; }

    static void RegisterLua(lua_State* L);

    std::unique_ptr<UIFrameTexture> texture;
    UITextureScaleMode textureScaleMode = UITextureScaleMode::Stretch;
    std::string glyph;
    UITextureScaleMode glyphScaleMode = UITextureScaleMode::Fit;
    bool scrollX = false;
    bool scrollY = false;
    std::string borders;
};

} // namespace yq::ui
