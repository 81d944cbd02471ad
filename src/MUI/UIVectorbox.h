#pragma once
// The vector box: a row of numeric input boxes, one per component of a vector of two
// to four numbers, with its own copy of the vector pushed into and pulled from them.

#include "Core/Script/Math/Range.h"
#include "MUI/UITypes.h"

#include <array>
#include <cstdint>
#include <memory>

struct lua_State;

namespace yq::ui {

class Inputbox;

class Vectorbox : public Widget {
public:
    static constexpr std::uint16_t kTypeId = 308;
    static constexpr std::uint16_t kVersion = 4;

    Vectorbox() : Vectorbox(nullptr, nullptr) {}
    Vectorbox(UI* ui, Widget* parent);
    std::uint16_t GetType() const override { return kTypeId; }
    UIFrame* GetContentFrame() override { return &frame; }
    TVector2<float> GetDefaultPadding(const UIStyle& style) const override { return style.PaddingVectorbox; }

    // The input of component i while it is one of this box's live parts; null else.
    std::shared_ptr<Inputbox> GetInput(int i) const;
    // Creates the missing parts, removes surplus ones, types every input and applies
    // the inputs' padding; `scalars` is brought into 2..4.
    void RebuildInputs();
    void ApplyInputsPadding();
    void PushValueToInputs();
    void PullValueFromInputs();
    void SetScalars(int n);
    void SetInteger(bool on);
    void SetDecimals(int d);
    void SetRange(Rangef r);
    void SetWrap(double w);
    void SetInputsPadding(TVector2<float> p);
    void SetInputsPaddingMode(UIPropertyMode m);
    // The box's height mode, which its inputs follow (their padding and height).
    void SetSizeTypeY(UISizeType t) override;

    bool ReportValueChange(bool handled) override;
    void FireValueCommit() override;
    void ApplyShowNoValue(bool show) override;
    void SetFontSize(float size) override;
    void SetFontBold(bool on) override;
    void SetFontName(const std::string& name) override;
    void ApplyLook() override;
    std::size_t MemoryUsage() const override;
    lua::LuaRef GetValueIntoLuaObj(lua_State* L) override;
    // A vector, Color or Range of either kind, or the "no value" marker; anything
    // else throws "Vector::SetValue: invalid value type: " and the value's type name.
    void SetValueFromLuaObj(lua::LuaRef value) override;

    void Save(XFile& out) const override;
    void Load(XFile& in) override;
    void Serialize(XNode& node) override;
    static void LuaReg(lua_State* L);

    std::uint8_t scalars = 2;
    bool integer = false;
    std::array<float, 4> value{0, 0, 0, 0};
    TVector2<float> inputsPadding{12, 12};
    UIPropertyMode inputsPaddingMode = UIPropertyMode::Default;
    std::int8_t decimals = -1;
    Rangef range{0, 0};
    double wrap = 0.0;

private:
    void SetUpInput(Inputbox& in, int i);

    // Weak: a part deleted from outside leaves no reference behind.
    std::array<std::weak_ptr<Inputbox>, 4> inputs_;
};

} // namespace yq::ui
