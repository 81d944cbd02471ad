#pragma once
// The boolean widget: a box with a check mark and a label beside it, or a switch whose
// round knob slides along a pill-shaped track and eases to its end.

#include "MUI/UITypes.h"

#include <cstdint>
#include <optional>
#include <string>

struct lua_State;

namespace yq::ui {

enum class UICheckboxType : std::uint8_t { Normal = 0, Switch = 1 };

class Checkbox : public Widget {
public:
    static constexpr std::uint16_t kTypeId = 305;
    static constexpr std::uint16_t kVersion = 2;
    // A press that moved less than this (UI units) is a click, not a knob drag.
    static constexpr float kDragDeadZone = 3.0f;

    Checkbox() : Checkbox(nullptr, nullptr) {}
    Checkbox(UI* ui, Widget* parent);
    std::uint16_t GetType() const override { return kTypeId; }

    // The look's frames: the box (the switch's track), the mark (the knob) inside it,
    // and the label after the box.
    UIFrame& BoxFrame() const { return *boxFrame_; }
    UIFrame& MarkFrame() const { return *markFrame_; }
    UIFrame& LabelFrame() const { return *labelFrame_; }
    const std::string& GetText() const { return labelFrame_->GetText(); }
    void SetText(const std::string& text) { labelFrame_->SetText(text); }

    // Sets the look (a number's low byte, unchecked, or the word "Normal" or "Switch";
    // an unknown word throws "Checkbox::SetCheckboxType - invalid type: " and the word;
    // other values are ignored) and rebuilds it on a change.
    void SetCheckboxType(std::uint8_t type);
    void SetCheckboxTypeFromLua(const lua::LuaRef& value);
    // The switch's pill height: width and knob follow at fixed ratios; h <= 0 (or NaN)
    // is ignored.
    void SetSwitchHeight(float h);
    // The value without an event (a script's or a record's).
    void SetChecked(bool on);

    void RebuildLook();
    void ApplySwitchColors(bool hovered);
    void RefreshValueLook();
    // One step of the knob and press easing at `now` (seconds), run after every layout
    // of the widget's frame (from its laid-out size).
    void AnimateKnob(double now);
    bool OnFrameLaidOut(UIFrame& f) override;

    void OnHover() override;
    void OnHoverEnd() override;
    void OnPressStart(UIFrame*, TVector2<float> pos, std::uint8_t) override;
    void OnPressCancel() override;
    void OnPress(UIFrame*, TVector2<float>) override;
    void OnMouseMove(UIFrame*, TVector2<float> pos) override;
    void ApplyShowNoValue(bool show) override;
    void SetFontSize(float size) override;
    void SetFontBold(bool on) override;
    void SetFontName(const std::string& name) override;
    void ApplyLook() override;
    void ApplyStyle() override;
    std::size_t MemoryUsage() const override;
    lua::LuaRef GetValueIntoLuaObj(lua_State* L) override;
    // A boolean, or the "no value" marker (sets only the no-value look); anything
    // else throws "Checkbox::SetValue: value is not bool".
    void SetValueFromLuaObj(lua::LuaRef value) override;

    // The record: type 305 version 2 (checked, label text, type), then the base record.
    void Save(XFile& out) const override;
    void Load(XFile& in) override;
    void Serialize(XNode& node) override;
    static void LuaReg(lua_State* L);

    bool checked = false;
    std::uint8_t checkboxType = 0;
    float knobPos = 0.0f;
    float pressAmount = 0.0f;
    double lastAnimTime = 0.0;
    bool dragging = false;
    float pressX = 0.0f;

private:
    bool IsSwitch() const { return checkboxType == static_cast<std::uint8_t>(UICheckboxType::Switch); }
    bool IsPressedHere() const;

    UIFrame* boxFrame_ = nullptr;
    UIFrame* markFrame_ = nullptr;
    UIFrame* labelFrame_ = nullptr;
    bool hovered_ = false;
};

} // namespace yq::ui
