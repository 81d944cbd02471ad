#pragma once
// The drop-down choice: a bar showing the selected entry of a list of texts, whose
// click opens the entries in a popup list window.

#include "MUI/UITypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct lua_State;

namespace yq::ui {

class Selectbox : public Widget {
public:
    static constexpr std::uint16_t kTypeId = 310;
    static constexpr std::uint16_t kVersion = 1;
    // A script's list holds at most this many entries (more are dropped).
    static constexpr std::size_t kMaxEntries = 65536;

    Selectbox() : Selectbox(nullptr, nullptr) {}
    Selectbox(UI* ui, Widget* parent);
    std::uint16_t GetType() const override { return kTypeId; }

    UIFrame& TextFrame() const { return *textFrame_; }
    UIFrame& ArrowFrame() const { return *arrowFrame_; }
    const std::string& GetDisplayText() const { return textFrame_->GetText(); }

    // The selected entry, or "no value" when the index is outside the list.
    void RefreshText();
    void SetDisplayText(const std::string& text);
    std::int64_t GetSelectedIndex() const { return selectedIndex; }
    void SetSelectedIndex(std::int64_t index) { selectedIndex = index; }
    void RefreshAndNotify();
    // The selected entry ("" outside the list); a text selects its first equal entry.
    std::string GetValueStr() const;
    void SetValueStr(const std::string& text);
    void SetValues(std::vector<std::string> values);
    // Opens the list popup (nothing without entries); the entry a user picks selects.
    void OpenList();
    // The list window of the last opening, while it lives.
    std::shared_ptr<Window> GetListWindow() const { return listWindow.lock(); }
    // The chosen entry of the open list: selects and reports it when it differs, then
    // hides the list.
    void ChooseEntry(std::int64_t index);

    void OnHover() override;
    void OnHoverEnd() override;
    void OnFocus() override;
    void OnFocusEnd() override;
    void OnPressStart(UIFrame*, TVector2<float>, std::uint8_t) override;
    void OnPressCancel() override;
    void OnPress(UIFrame*, TVector2<float>) override;
    void ApplyLook() override;
    void ApplyStyle() override;
    std::size_t MemoryUsage() const override;
    lua::LuaRef GetValueIntoLuaObj(lua_State* L) override;
    // A number (1-based, truncated toward zero) or the "no value" marker; anything
    // else throws "Selectbox::SetValue : Invalid value type".
    void SetValueFromLuaObj(lua::LuaRef value) override;

    // The record: type 310 version 1, then the base record (entries and selection are
    // the script's, not stored). The keyed form is the base's.
    void Save(XFile& out) const override;
    void Load(XFile& in) override;
    static void LuaReg(lua_State* L);

    std::int64_t selectedIndex = 0;
    std::vector<std::string> entries;
    std::weak_ptr<Window> listWindow;
    bool listWasOpen = false;

private:
    float WidestEntryPx(float textPx) const;

    UIFrame* textFrame_ = nullptr;
    UIFrame* arrowFrame_ = nullptr;
};

} // namespace yq::ui
