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
    ~Panel() override;
    // The scroll area's content frame while the panel scrolls, else its own frame.
    UIFrame* GetContentFrame() override;
    UIScrollArea* GetScrollArea() const override { return scrollArea.get(); }
    void OnPressStart(UIFrame* f, TVector2<float> pos, std::uint8_t clicks) override;
    void OnPressCancel() override;
    // A release over the panel ends a thumb drag as a release elsewhere does.
    void OnPress(UIFrame* f, TVector2<float> pos) override;
    void OnMouseMove(UIFrame* f, TVector2<float> pos) override;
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
    // The texture record over the panel's own frame, when it names an asset.
    UIFrameTexture* GetImageBinding(const UIFrame& f) const override {
        return &f == &frame && texture && !texture->Texture.id.IsNil() ? texture.get() : nullptr;
    }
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
    // Each setter makes, updates or removes the scroll area at once.
    void SetScrollX(bool on);
    void SetScrollY(bool on);
    void SetScroll(bool on);
    void UpdateScrollArea();
    // The vertical offset in pixels and its largest value as of the last layout (0
    // without scrolling); a set offset is clamped and applied at once.
    float GetScrollPosY() const;
    void SetScrollPosY(float px);
    float GetScrollSpaceY() const;
    // Scrolls so that `w` (laid out in the panel) is in view, centred when it was not.
    void ScrollYToWidget(const Widget& w);

    static void RegisterLua(lua_State* L);

    std::unique_ptr<UIFrameTexture> texture;
    UITextureScaleMode textureScaleMode = UITextureScaleMode::Stretch;
    std::string glyph;
    UITextureScaleMode glyphScaleMode = UITextureScaleMode::Fit;
    bool scrollX = false;
    bool scrollY = false;
    std::string borders;
    std::unique_ptr<UIScrollArea> scrollArea;
};

} // namespace yq::ui
