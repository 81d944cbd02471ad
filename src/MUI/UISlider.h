#pragma once
// The slider: a thumb dragged along a track picks a number, or over a pad a pair of
// numbers, inside a range.

#include "Core/Script/Math/Range.h"
#include "MUI/UITypes.h"

#include <cstdint>
#include <optional>
#include <string>

struct lua_State;

namespace yq::ui {

// A colour a script may leave unset (the style's colour stands for it then).
struct OptionalColor {
    Colori color{0, 0, 0, 0};
    bool set = false;
    Colori Or(Colori fallback) const { return set ? color : fallback; }
};

class Slider : public Widget {
public:
    static constexpr std::uint16_t kTypeId = 309;
    static constexpr std::uint16_t kVersion = 2;

    Slider() : Slider(nullptr, nullptr) {}
    Slider(UI* ui, Widget* parent);
    std::uint16_t GetType() const override { return kTypeId; }

    UIFrame& TrackFrame() const { return *trackFrame_; }
    UIFrame& FillFrame() const { return *fillFrame_; }
    UIFrame& ThumbHolderFrame() const { return *thumbHolderFrame_; }
    UIFrame& ThumbFrame() const { return *thumbFrame_; }

    // Sizes and places the frames from the value and the last laid-out inner size.
    void UpdateLayout();
    void ApplyColors(bool hovered);
    // A press or drag at `p` (window pixels in the widget's layout space) sets the value
    // and reports it.
    void SetValueFromPointer(TVector2<float> p);
    // The value bubble's text and its anchor (the thumb's top centre); false for a
    // two-dimensional slider or one that hides its value.
    bool GetBubbleText(std::string& text, TVector2<float>& anchor) const;
    bool IsPointerOverThumb(TVector2<float> q) const;
    // The position of a value along a travel of `length` units (0 at the start); 0
    // for an empty range or a travel that is not finite.
    float TravelOffset(float v, float length) const;
    // A number clamped into the range (NaN gives the smaller end; a range given the
    // wrong way round clamps between its smaller and larger end).
    float ClampToRange(double v) const;
    void SetSliderType(std::uint8_t type);
    void SetSliderTypeFromLua(const lua::LuaRef& value);
    // The ring width the thumb shows: the set one, or 13 % of the thumb.
    float RingWidth() const { return thumbBorderWidth >= 0.0f ? thumbBorderWidth : thumbDiameter * 0.13f; }
    void SetThumbBorderWidth(float w);
    void SetTrackRounding(float r);
    void SetThumbSize(float s);
    void SetTrackHeight(float h);
    Colori TrackColor() const;
    Colori FillColor() const;
    Colori ThumbColor() const;
    Colori ThumbBorderColor() const;
    Colori HoverColor() const;
    void SetColor(OptionalColor& which, Colori c);

    void OnHover() override;
    void OnHoverEnd() override;
    void OnPressStart(UIFrame*, TVector2<float> pos, std::uint8_t) override;
    void OnPressCancel() override;
    void OnMouseMove(UIFrame*, TVector2<float> pos) override;
    bool OnFrameLaidOut(UIFrame& f) override;
    void ApplyShowNoValue(bool show) override;
    void ApplyLook() override;
    void ApplyStyle() override;
    std::size_t MemoryUsage() const override;
    lua::LuaRef GetValueIntoLuaObj(lua_State* L) override;
    // A number (an integer clamps to the range's whole ends), a Vec2 for a
    // two-dimensional slider, or the "no value" marker; nil throws "Slider::SetValue:
    // nil value", anything else "Slider::SetValue: invalid type".
    void SetValueFromLuaObj(lua::LuaRef value) override;

    // The record: type 309 version 2 (settings and colours, not the value), then the
    // base record.
    void Save(XFile& out) const override;
    void Load(XFile& in) override;
    void Serialize(XNode& node) override;
    static void LuaReg(lua_State* L);

    std::uint8_t sliderType = 1;
    TVector2<float> value{0.0f, 0.0f};
    std::uint8_t scalars = 1;
    bool integer = false;
    Rangef range{0.0f, 1.0f};
    float thumbSize = 20.0f;
    float trackHeight = 12.0f;
    float trackRounding = -1.0f;
    float thumbBorderWidth = -1.0f;
    float thumbDiameter = 20.0f;
    bool showValue = true;
    OptionalColor trackColor, fillColor, thumbColor, thumbBorderColor, hoverColor;

private:
    bool IsPressedHere() const;
    void SetRing(float width);

    UIFrame* trackFrame_ = nullptr;
    UIFrame* fillFrame_ = nullptr;
    UIFrame* thumbHolderFrame_ = nullptr;
    UIFrame* thumbFrame_ = nullptr;
    bool hovered_ = false;
};

} // namespace yq::ui
