#pragma once
// The push button: a label and up to two icons on a "solid" face whose colour follows
// the button type and the pointer; a toggle flips its value on each press.

#include "MUI/UITypes.h"

namespace yq::ui {

class Button : public Widget {
public:
    static constexpr std::uint16_t kTypeId = 301;
    static constexpr std::uint16_t kVersion = 1;

    Button() : Button(nullptr, nullptr) {}
    Button(UI* ui, Widget* parent);
    std::uint16_t GetType() const override { return kTypeId; }

    void OnHover() override;
    void OnHoverEnd() override;
    void OnPressStart(UIFrame* f, TVector2<float> pos, std::uint8_t clicks) override;
    void OnPressCancel() override;
    void OnPress(UIFrame* f, TVector2<float> pos) override;
    // The icon is fitted to the button before each size pass over the button's frame.
    bool OnLayout(UIFrame& f, bool /*firstStage*/) override {
        if (iconFrame == nullptr || &f != &frame)
            return false;
        FitIcon();
        return true;
    }
    std::size_t MemoryUsage() const override;
    void ApplyLook() override;
    void ApplyStyle() override;
    void ApplyShowNoValue(bool on) override;
    void SetTextColor(Colori color) override;
    Colori GetTextColor() const override;
    void SetFontSize(float size) override;
    void SetFontBold(bool on) override;
    void SetFontName(const std::string& name) override;
    void SetTextAlign(TVector2<float> align) override;
    lua::LuaRef GetValueIntoLuaObj(lua_State* L) override;

    void Save(XFile& out) const override;
    void Load(XFile& in) override;
    void Serialize(XNode& node) override;

    void SetText(const std::string& value);
    const std::string& GetLabelText() const { return labelFrame->GetText(); }
    void SetIcon(const std::string& name);
    void SetIcon2(const std::string& name);
    void SetButtonType(std::uint8_t type);
    void SetValue(bool on);
    void SetIconSize(float size);
    void SetIconMargin(float margin);
    void ApplyNormalLook();
    void ApplyHoverLook();
    void RefreshIcons();
    void UpdateContentLayout();
    void ApplyIconMargin();
    UIFrame* GetIconFrame();
    // Sizes the icon from the button's laid-out size as the stage before left it (run
    // before each size pass over the button's frame while it has an icon frame).
    void FitIcon();
    UIFrame* FindIconFrame() const { return iconFrame; }
    UIFrame* GetLabelFrame() const { return labelFrame; }
    bool IsHovered() const { return hovered_; }

    static void RegisterLua(lua_State* L);

    std::string text;
    std::uint8_t buttonType = static_cast<std::uint8_t>(UIButtonType::Normal);
    bool value = false;

private:
    // Beside the type and the value, which each hover's face reads with it.
    bool hovered_ = false;

public:
    std::string icon;
    std::string icon2;
    float iconSize = 0.0f;
    bool iconTextCentered = false;
    float iconMargin = 0.0f;
    bool closeWindow = false;
    bool selectItem = false;

private:
    void ApplyPointerLook() {
        if (hovered_)
            ApplyHoverLook();
        else
            ApplyNormalLook();
    }

    UIFrame* iconFrame = nullptr;
    UIFrame* labelFrame = nullptr;
};

} // namespace yq::ui
