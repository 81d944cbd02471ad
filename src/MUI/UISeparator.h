/*
 * Declares a widget that is nothing but its own frame drawn as a line; the look and style
 * overrides keep that line painted, and Save and Load put the type and version below ahead of the
 * base record.
 */
#pragma once
// A thin line across its parent's content that divides groups of widgets.

#include "MUI/UITypes.h"

namespace yq::ui {

class Separator : public Widget {
public:
    static constexpr std::uint16_t kTypeId = 334;
    static constexpr std::uint16_t kVersion = 1;

    Separator() : Separator(nullptr, nullptr) {}
    Separator(UI* ui, Widget* parent);
    std::uint16_t GetType() const override { return kTypeId; }
    TVector2<float> GetDefaultPadding(const UIStyle&) const override { return {0, 0}; }
    TVector2<float> GetDefaultMargin(const UIStyle& style) const override { return style.MarginSeparator; }
    void ApplyLook() override;
    void ApplyStyle() override;

    void Save(XFile& out) const override;
    void Load(XFile& in) override;

    static void RegisterLua(lua_State* L);

private:
    // Repaints the whole texture, not just its colour, which is all ApplyStyle changes.
    void ShowLine();
};

} // namespace yq::ui
