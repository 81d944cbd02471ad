#pragma once
// A collapsible section: a bar with an arrow and a label over a content area that holds
// the header's child widgets and leaves layout and drawing while collapsed.

#include "MUI/UITypes.h"

namespace yq::ui {

class Header : public Widget {
public:
    static constexpr std::uint16_t kTypeId = 304;
    static constexpr std::uint16_t kVersion = 1;

    Header() : Header(nullptr, nullptr) {}
    Header(UI* ui, Widget* parent);
    std::uint16_t GetType() const override { return kTypeId; }
    UIFrame* GetContentFrame() override { return contentFrame; }

    void OnHoverFrame(UIFrame* f) override;
    void OnHoverFrameEnd(UIFrame* f) override;
    void OnPressStart(UIFrame* f, TVector2<float> pos, std::uint8_t clicks) override;
    void OnPressCancel() override;
    void OnPress(UIFrame* f, TVector2<float> pos) override;
    std::size_t MemoryUsage() const override { return sizeof(Header) - sizeof(Widget); }
    void ApplyLook() override;
    void ApplyStyle() override;

    void Save(XFile& out) const override;
    void Load(XFile& in) override;
    void Serialize(XNode& node) override;

    bool IsCollapsed() const { return collapsed; }
    void SetCollapsed(bool on);
    void ApplyCollapsed();
    const std::string& GetText() const { return textFrame->GetText(); }
    void SetText(const std::string& text) { textFrame->SetText(text); }
    static void RegisterLua(lua_State* L);

    bool pressed = false;
    bool collapsed = false;
    UIFrame* barFrame = nullptr;
    UIFrame* arrowFrame = nullptr;
    UIFrame* textFrame = nullptr;
    UIFrame* contentFrame = nullptr;

private:
    bool IsBarFrame(const UIFrame* f) const { return f != nullptr && (f == barFrame || f == arrowFrame || f == textFrame); }
};

} // namespace yq::ui
