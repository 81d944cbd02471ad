// The widget base as scripts and the pointer reach it: the no-value display of a focused
// widget, the memory estimate of bindings by function, the plain usertype of the base
// class, colours and pairs from scripts.

#include "MUI/UIButtonPanel.h"
#include "MUI/UIColorbox.h"
#include "MUI/UITypes.h"

#include "UIEventBuilders.h"
#include "UIValueTestSupport.h"

#include "Core/File/LogCapture.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace yq::ui {
namespace {

class WidgetBaseSteps : public test::ValueWidgetTest {
protected:
    WidgetBaseSteps() {
        ui.SetAtlas(test::MakeTestAtlas());
        lua::Push(L, std::shared_ptr<UI>(&ui, [](UI*) {}));
        lua_setglobal(L, "UI");
        // The pointer belongs to the UI, as the client hands it over.
        ui.SetGameInputCaptured(true);
    }
    // A press and release of the left button at `p`, as the platform delivers them.
    void Click(TVector2<float> p) {
        ui.HandleEvent(testevents::Motion(p));
        ui.HandleEvent(testevents::MouseButton(true, p));
        ui.HandleEvent(testevents::MouseButton(false, p));
    }
    static TVector2<float> Centre(const Widget& w) {
        const UIRect& r = w.frame.Rect;
        return {(r.x0 + r.x1) / 2.0f, (r.y0 + r.y1) / 2.0f};
    }
};

// The logger's lines while it lives, each as "function|message".
class FunctionLog {
public:
    FunctionLog() : sink_(std::make_shared<Sink>()) {
        sink_->set_pattern("%!|%v");
        Logging::GetLogger()->sinks().push_back(sink_);
    }
    ~FunctionLog() {
        auto& sinks = Logging::GetLogger()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    // The function of the first line whose message is `message`; "(none)" when none is.
    std::string FunctionOf(const std::string& message) {
        std::lock_guard<std::mutex> lock(sink_->mutex());
        std::size_t start = 0;
        const std::string& t = sink_->text;
        while (start < t.size()) {
            std::size_t end = t.find('\n', start);
            if (end == std::string::npos)
                end = t.size();
            const std::string line = t.substr(start, end - start);
            const std::size_t bar = line.find('|');
            if (bar != std::string::npos && line.substr(bar + 1) == message)
                return line.substr(0, bar);
            start = end + 1;
        }
        return "(none)";
    }

private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        std::string text;
        std::mutex& mutex() { return mutex_; }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            spdlog::memory_buf_t formatted;
            formatter_->format(msg, formatted);
            text.append(formatted.data(), formatted.size());
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> sink_;
};

// The no-value state set while the widget has the focus waits for the focus to end: the
// user editing the value keeps seeing it.
TEST_F(WidgetBaseSteps, NoValueOnTheFocusedWidgetWaitsForTheFocusToEnd) {
    std::shared_ptr<Inputbox> box = window->AddChild<Inputbox>();
    box->inputType = Inputbox::kInt;
    SetGlobal("b", box);
    Run("b.value = 7");
    ui.Update(1000, 800);
    ui.Update(1000, 800);
    Click(Centre(*box));
    ASSERT_EQ(ui.GetFocusedWidget(), box) << "the click focuses the box";
    window->dirty = false;
    Run("b.value = NoValue");
    EXPECT_TRUE(box->showNoValue);
    EXPECT_TRUE(window->dirty);
    EXPECT_FALSE(box->Shown().IsHidden()) << "the focused box keeps showing its value";
    // A click on empty screen ends the focus, which shows "no value".
    Click({999, 799});
    ASSERT_EQ(ui.GetFocusedWidget(), nullptr);
    EXPECT_TRUE(box->Shown().IsHidden());
}

// Bindings by function weigh as much as bindings by name in the estimate.
TEST_F(WidgetBaseSteps, EveryBindingAddsFortyBytesToTheEstimate) {
    std::shared_ptr<Panel> panel = window->AddChild<Panel>();
    SetGlobal("p", panel);
    const std::size_t bare = panel->ComputeMemorySize();
    Run("p.onPress = 'OnPress'");
    EXPECT_EQ(panel->ComputeMemorySize(), bare + 40) << "by name";
    Run("p.onPressEx = function() end");
    Run("p.onHoverEx = function() end");
    EXPECT_EQ(panel->luaEventsEx.size(), 2u);
    EXPECT_EQ(panel->ComputeMemorySize(), bare + 3 * 40) << "by function";
}

// A value change that a Lua caller asks for: on a live widget it runs the handler; on a
// torn-down one it is the caller's error, and nothing runs.
TEST_F(WidgetBaseSteps, AValueChangeAskedOfATornDownWidgetIsAnError) {
    std::shared_ptr<Colorbox> box = window->AddChild<Colorbox>();
    box->SetEvent(WidgetEvent::OnValueChange, "OnChange");
    EXPECT_TRUE(box->TriggerValueChange());
    EXPECT_EQ(TakeLog().rfind("change Colorbox", 0), 0u);
    window->RemoveChild(box);
    ASSERT_TRUE(box->IsDestroyed());
    std::string error = "(none)";
    try {
        box->TriggerValueChange();
    } catch (const lua::LuaErrorText& e) {
        error = e.text;
    }
    EXPECT_EQ(error, "Object is destroyed");
    EXPECT_EQ(TakeLog(), "");
}

TEST_F(WidgetBaseSteps, TheBaseUsertypeCarriesItsIdentityAndMakesNoWidgets) {
    EXPECT_EQ(Eval("Widget.yqtype"), "300");
    EXPECT_EQ(Eval("Widget.__name"), "Widget");
    EXPECT_EQ(Eval("Widget.yqtypestr"), "Widget");
    EXPECT_NE(Error("local w = Widget.new()"), "");
}

TEST_F(WidgetBaseSteps, ColoursAndPairsFromScripts) {
    std::shared_ptr<Panel> panel = window->AddChild<Panel>();
    SetGlobal("p", panel);
    // Packed as bytes, each channel x 255 rounded: 0.5 -> 128, 0.2 -> 51.
    Run("p.bgColor = Vec3(0.5, 0.5, 0.5)");
    EXPECT_EQ(panel->frame.BGColor, (Colori{128, 128, 128, 255}));
    Run("p.bgColor = Vec4(1, 0, 0, 0.2)");
    EXPECT_EQ(panel->frame.BGColor, (Colori{255, 0, 0, 51}));
    const std::string e = Error("p.bgColor = 3");
    EXPECT_NE(e.find("expected Color, Vec4 or Vec3"), std::string::npos) << e;
    // Pairs: a number for both components, a Vec2i's integers as floats.
    Run("p.pos = 4");
    EXPECT_EQ(panel->frame.Pos, (TVector2<float>{4, 4}));
    Run("p.pos = Vec2i(3, -2)");
    EXPECT_EQ(panel->frame.Pos, (TVector2<float>{3, -2}));
    const std::string v = Error("p.size = '4'");
    EXPECT_NE(v.find("Widget: 'size' expects a Vec2 or number"), std::string::npos) << v;
    EXPECT_NE(Error("p.id = 5"), "") << "read-only";
    // Right press and drag session bind by function only.
    EXPECT_NE(Error("p.onRightPress = 'OnPress'"), "");
    EXPECT_NE(Error("p.onDragSession = 'OnPress'"), "");
    EXPECT_EQ(Error("p.onRightPressEx = function() end p.onDragSessionEx = function() end"), "");
    EXPECT_NE(Error("local s = p.sizing"), "") << "write-only";
}

// A label in a button panel: a click through the UI runs the label's press handlers and
// then the panel's; hovering it runs the label's hover handler and then the panel's.
TEST_F(WidgetBaseSteps, ALabelInAButtonPanelPressesAndHoversBoth) {
    Run("function obj:Tag(w) self:Note(w == lbl and 'label' or 'panel', w) end");
    std::shared_ptr<ButtonPanel> bp = window->AddChild<ButtonPanel>();
    bp->frame.SetSize({120, 40}, UISizeType::Units, UISizeType::Units);
    std::shared_ptr<Label> label = bp->AddChild<Label>();
    label->SetText("press me");
    SetGlobal("lbl", label);
    for (Widget* w : {static_cast<Widget*>(label.get()), static_cast<Widget*>(bp.get())}) {
        w->SetEvent(WidgetEvent::OnPressStart, "Tag");
        w->SetEvent(WidgetEvent::OnPress, "Tag");
        w->SetEvent(WidgetEvent::OnHover, "Tag");
    }
    ui.Update(1000, 800);
    ui.Update(1000, 800);
    const TVector2<float> c = Centre(*label);
    ui.HandleEvent(testevents::Motion(c));
    EXPECT_EQ(TakeLog(), "label Label|panel ButtonPanel");
    ui.HandleEvent(testevents::MouseButton(true, c));
    EXPECT_EQ(TakeLog(), "label Label|panel ButtonPanel");
    ui.HandleEvent(testevents::MouseButton(false, c));
    EXPECT_EQ(TakeLog(), "label Label|panel ButtonPanel");
}

// The widget base's messages name the operation that reports them, fully qualified.
TEST_F(WidgetBaseSteps, MessagesNameTheirOperations) {
    yq::test::LogCapture capture; // the logger up, every level through
    FunctionLog log;
    EXPECT_EQ(window->AddByType(320), nullptr);
    EXPECT_EQ(log.FunctionOf("Widget::AddByType: not a widget type!"), "yq::ui::Widget::AddByType");
    // A bare registry value of the base class has no usertype of its own.
    auto bare = std::make_shared<Widget>();
    Widget::GetSelfIntoLuaObj(bare, L);
    lua_pop(L, 1);
    EXPECT_EQ(log.FunctionOf("Widget::GetSelfIntoLuaObj: unknown widget type"), "yq::ui::Widget::GetSelfIntoLuaObj");
    Run("__notWidget = Vec2(1, 2)");
    lua_getglobal(L, "__notWidget");
    EXPECT_EQ(Widget::GetWidgetFromLuaObj(L, -1), nullptr);
    lua_pop(L, 1);
    EXPECT_EQ(log.FunctionOf("Widget::GetWidgetFromLuaObj: unknown widget type"),
              "yq::ui::Widget::GetWidgetFromLuaObj");
}

// A press whose named handler the script lacks is reported by the dispatch, under the
// name of one of its four functions.
TEST_F(WidgetBaseSteps, DispatchMessagesNameTheDispatch) {
    yq::test::LogCapture capture;
    FunctionLog log;
    std::shared_ptr<Button> b = window->AddChild<Button>();
    b->SetEvent(WidgetEvent::OnPress, "Missing");
    ui.Update(1000, 800);
    ui.Update(1000, 800);
    Click(Centre(*b));
    const std::string f = log.FunctionOf("CallEvent: function Missing not found");
    const std::vector<std::string> names{"yq::ui::TriggerEvent", "yq::ui::TriggerEventEx", "yq::ui::TriggerEventRes",
                                         "yq::ui::TriggerEventComplete"};
    EXPECT_NE(std::find(names.begin(), names.end(), f), names.end()) << f;
}

} // namespace
} // namespace yq::ui
