#pragma once
// The colour box: a swatch of its colour whose click opens the UI's colour picker;
// the picked colour comes back through the UI's OnColorPick.

#include "Core/Script/Math/Color.h"
#include "MUI/UITypes.h"

#include <cstdint>

struct lua_State;

namespace yq::ui {

class Colorbox : public Widget {
public:
    static constexpr std::uint16_t kTypeId = 311;
    static constexpr std::uint16_t kVersion = 1;
    // The window the click opens and the function of its script that starts a pick.
    static constexpr const char* kPickerWindow = "Color Picker";
    static constexpr const char* kStartPick = "StartColorPick";

    Colorbox() : Colorbox(nullptr, nullptr) {}
    Colorbox(UI* ui, Widget* parent);
    std::uint16_t GetType() const override { return kTypeId; }

    UIFrame& SwatchFrame() const { return *swatchFrame_; }
    // Stores the colour (also an equal one) and shows it; no event.
    void SetColor(const Colorf& c);
    // Opens the picker window for this box: the UI remembers the box as the pick's
    // target and the picker's script receives the current colour. False without a
    // picker window.
    bool StartColorPick();

    void OnHover() override;
    void OnHoverEnd() override;
    void OnPressStart(UIFrame*, TVector2<float>, std::uint8_t) override;
    void OnPressCancel() override;
    void OnPress(UIFrame*, TVector2<float>) override;
    void ApplyShowNoValue(bool show) override;
    void ApplyLook() override;
    void ApplyStyle() override;
    std::size_t MemoryUsage() const override;
    lua::LuaRef GetValueIntoLuaObj(lua_State* L) override;
    // A Color or the "no value" marker; anything else throws "Colorbox::SetValue:
    // value is not Color".
    void SetValueFromLuaObj(lua::LuaRef value) override;

    void Save(XFile& out) const override;
    void Load(XFile& in) override;
    void Serialize(XNode& node) override;
    static void LuaReg(lua_State* L);

    Colorf value{1.0f, 1.0f, 1.0f, 1.0f};

private:
    UIFrame* swatchFrame_ = nullptr;
    bool hovered_ = false;
};

} // namespace yq::ui
