#pragma once
// A container that behaves as one button: the widgets inside it light it up and press
// it, and a toggle panel flips its value on each press.

#include "MUI/UITypes.h"

namespace yq::ui {

class ButtonPanel : public Widget {
public:
    static constexpr std::uint16_t kTypeId = 312;
    static constexpr std::uint16_t kVersion = 1;

    ButtonPanel() : ButtonPanel(nullptr, nullptr) {}
    ButtonPanel(UI* ui, Widget* parent);
    std::uint16_t GetType() const override { return kTypeId; }
    UIFrame* GetContentFrame() override { return &frame; }

    void OnHover() override;
    void OnHoverEnd() override;
    void OnPressStart(UIFrame* f, TVector2<float> pos, std::uint8_t clicks) override;
    void OnPressCancel() override;
    void OnPress(UIFrame* f, TVector2<float> pos) override;
    std::size_t MemoryUsage() const override { return sizeof(ButtonPanel) - sizeof(Widget); }
    void ApplyLook() override;
    void ApplyStyle() override;
    lua::LuaRef GetValueIntoLuaObj(lua_State* L) override;

    void Save(XFile& out) const override;
    void Load(XFile& in) override;
    void Serialize(XNode& node) override;

    void ApplyNormalLook();
    void ApplyHoverLook();
    void ApplyPointerLook() {
        if (hovered)
            ApplyHoverLook();
        else
            ApplyNormalLook();
    }
    void ChangeButtonType(std::uint8_t type);
    void ChangeValue(bool on);

    static void RegisterLua(lua_State* L);

    std::uint8_t buttonType = static_cast<std::uint8_t>(UIButtonType::Normal);
    bool value = false;
    bool hovered = false;
};

} // namespace yq::ui
