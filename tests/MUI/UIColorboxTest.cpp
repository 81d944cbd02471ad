// The colour box: its value from scripts, the no-value swatch, the picker round trip
// through the UI's OnColorPick (also for a box that went meanwhile) and its records.

#include "MUI/UIColorbox.h"

#include "UIEventBuilders.h"
#include "UITestSupport.h"
#include "UIValueTestSupport.h"

#include "Core/XFile.h"
#include "Core/XNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace yq::ui {
namespace {

// Checks how a colour box stores, shows, saves and picks its colour. The fixture publishes the box
// to Lua as c and the UI as UI, because a pick travels through both: a click hands the box to the
// picker window's script object, and a later UI:OnColorPick brings the colour back to the box the
// UI remembered. Script writes fire no handler, while a pick is reported as a change. The later
// fixture repeats the click with platform events on a laid-out window.
class ColorboxTest : public test::ValueWidgetTest {
protected:
    ColorboxTest() {
        box = window->AddChild<Colorbox>();
        box->SetEvent(WidgetEvent::OnValueChange, "OnChange");
        box->SetEvent(WidgetEvent::OnPress, "OnPress");
        SetGlobal("c", box);
        // The scripts' UI table (the UI is the test's own).
        lua::Push(L, std::shared_ptr<UI>(&ui, [](UI*) {}));
        // The shared pointer pushed above has a deleter that does nothing: the fixture owns ui,
        // and Lua collecting its value must not destroy it.
        lua_setglobal(L, "UI");
    }
    std::shared_ptr<Colorbox> box;
};

TEST_F(ColorboxTest, ValuesFromScripts) {
    // Both sides go through Eval, so the test depends on equal colours and not on how a colour is
    // printed. The default is opaque white.
    EXPECT_EQ(Eval("c.value"), Eval("Color(1, 1, 1, 1)"));
    Run("c.value = Color(2, -1, 0.5, 1)");
    EXPECT_EQ(box->value, (Colorf{2, -1, 0.5f, 1})) << "stored unchanged";
    EXPECT_EQ(Eval("c.value"), Eval("Color(2, -1, 0.5, 1)"));
    // A Vec4 is refused although it also has four numbers: the type has to be Color.
    for (const char* bad : {"Vec4(1, 0, 0, 1)", "1", "nil", "'red'"})
        EXPECT_NE(Error(std::string("c.value = ") + bad).find("Colorbox::SetValue: value is not Color"),
                  std::string::npos)
            << bad;
    Run("c.value = Color(1, 0, 0, 1)");
    EXPECT_EQ(box->SwatchFrame().BGColor, (Colori{255, 0, 0, 255}));
    // The swatch turns fully transparent while the stored red stays readable. The next colour
    // written ends that state.
    Run("c.value = NoValue");
    EXPECT_EQ(box->SwatchFrame().BGColor, (Colori{0, 0, 0, 0}));
    EXPECT_EQ(Eval("c.value"), Eval("Color(1, 0, 0, 1)"));
    Run("c.value = Color(0, 1, 0, 1)");
    EXPECT_EQ(box->SwatchFrame().BGColor, (Colori{0, 255, 0, 255}));
    // Covers every write in this test: none of them, NoValue included, called the change handler.
    EXPECT_EQ(TakeLog(), "");
}

TEST_F(ColorboxTest, ThePickerRoundTrip) {
    // Without a picker window a click changes only the frame's colour.
    box->FirePressStart(nullptr, {1, 1}, 1);
    box->FirePress(nullptr, {1, 1});
    EXPECT_EQ(TakeLog(), "press Colorbox");
    std::shared_ptr<Window> picker = ui.CreateWindow(Colorbox::kPickerWindow);
    // Hidden first, so that the check after the click proves that the click opened it.
    picker->visible = false;
    // The stub logs into the fixture's own obj.log, which puts its entry in order with the widget
    // handlers. It reads w[field] during the call, so the log shows the value the picker would
    // start from.
    Run("picker = { } function picker:StartColorPick(w, field) "
        "obj.log[#obj.log + 1] = 'start ' .. tostring(w[field]) .. ' ' .. field end");
    lua_getglobal(L, "picker");
    // Pop takes the table from the top of the stack, so the global has to be pushed just before.
    picker->obj = lua::LuaRef::Pop(L);
    Run("c.value = Color(0, 0, 1, 1)");
    box->FirePressStart(nullptr, {1, 1}, 1);
    box->FirePress(nullptr, {1, 1});
    EXPECT_TRUE(picker->visible);
    // The picker is started before the press handler runs, and it receives the field's name,
    // value, along with the box.
    EXPECT_EQ(TakeLog(), "start " + Eval("Color(0, 0, 1, 1)") + " value|press Colorbox");
    Run("UI:OnColorPick(Color(1, 0, 0, 1))");
    EXPECT_EQ(box->value, (Colorf{1, 0, 0, 1}));
    EXPECT_EQ(TakeLog(), "change Colorbox " + Eval("Color(1, 0, 0, 1)"));
    // The fixture's box keeps the object alive, so dropping the pick cannot rely on an expired
    // pointer; removal from the window has to be enough.
    window->RemoveChild(box);
    Run("UI:OnColorPick(Color(0, 1, 0, 1))");
    EXPECT_EQ(TakeLog(), "") << "a pick for a box that went is dropped";
    EXPECT_EQ(ui.GetColorPickTarget(), nullptr) << "and the box is forgotten";
}

TEST_F(ColorboxTest, Records) {
    XNode plain;
    box->Serialize(plain);
    EXPECT_EQ(plain.FindChild("Value"), nullptr);
    box->SetColor({1, 0, 0, 1});
    XNode node;
    box->Serialize(node);
    ASSERT_NE(node.FindChild("Value"), nullptr);
    // The colour is stored as one child per channel, and a channel of 0 is written too once the
    // colour as a whole differs from the default.
    EXPECT_EQ(node.FindChild("Value")->FindChild("g")->AsDouble(), 0.0);
    test::SetReading(node);
    Colorbox keyed;
    keyed.Serialize(node);
    EXPECT_EQ(keyed.value, (Colorf{1, 0, 0, 1}));

    XFile out;
    box->Save(out);
    Colorbox copy;
    XFile in(out.Data());
    copy.Load(in);
    copy.ApplyLook();
    EXPECT_EQ(copy.value, (Colorf{1, 0, 0, 1}));
    EXPECT_EQ(copy.SwatchFrame().BGColor, (Colori{255, 0, 0, 255}));
    XFile v0;
    // A version 0 record is the tag, four floats and the base widget's record. The floats used
    // have exact binary forms, so the result can be compared with ==.
    v0.SaveTypeVer(Colorbox::kTypeId, 0);
    for (float f : {0.5f, 0.5f, 0.5f, 1.0f})
        v0.Save(f);
    Widget().Save(v0);
    XFile in0(v0.Data());
    Colorbox old;
    old.Load(in0);
    EXPECT_EQ(old.value, (Colorf{0.5f, 0.5f, 0.5f, 1}));
    XFile v2;
    v2.SaveTypeVer(Colorbox::kTypeId, 2);
    XFile in2(v2.Data());
    EXPECT_THROW(Colorbox().Load(in2), std::runtime_error);
}

} // namespace
} // namespace yq::ui

namespace yq::ui {
namespace {

// A click by the platform's own pointer events through the UI's routing on a laid-out
// window: the pressed look while held, the picker opened with the box's value inside
// the click, the hovered look after it; the pick comes back as the box's one change.
class RoutedColorboxTest : public ColorboxTest {
protected:
    // Runs after the base constructor, which bound the change and press handlers. The added start
    // handler is why logs in this fixture begin with "start".
    RoutedColorboxTest() {
        ui.SetAtlas(test::MakeTestAtlas());
        ui.Update(800, 600);
        ui.SetGameInputCaptured(true);
        window->SetHeader(false);
        window->frame.SetPosAndType({0, 0}, UIPosType::Fixed);
        box->SetEvent(WidgetEvent::OnPressStart, "OnStart");
        window->MarkDirty();
        ui.Update(800, 600);
        ui.Update(800, 600);
    }
    bool Send(const sdl::Event& e) { return ui.HandleEvent(e); }
};

TEST_F(RoutedColorboxTest, AClickOpensThePickerAndThePickIsTheOneChange) {
    using testevents::Motion;
    using testevents::MouseButton;
    std::shared_ptr<Window> picker = ui.CreateWindow(Colorbox::kPickerWindow);
    picker->visible = false;
    Run("picker = { } function picker:StartColorPick(w, field) "
        "obj.log[#obj.log + 1] = 'pick ' .. tostring(w[field]) end");
    lua_getglobal(L, "picker");
    picker->obj = lua::LuaRef::Pop(L);
    // Set before the log is emptied, so that the blue stored now is what the picker has to report.
    Run("c.value = Color(0, 0, 1, 1)");
    const UIRect r = box->frame.Rect;
    ASSERT_GT(r.x1, r.x0);
    // The centre of the box, used for the move, the press and the release alike, so the pointer
    // stays over the box for the whole click.
    const TVector2<float> at{(r.x0 + r.x1) * 0.5f, (r.y0 + r.y1) * 0.5f};
    const UIStyle& style = GetUIStyle(&ui);
    TakeLog();
    Send(Motion(at));
    EXPECT_EQ(box->frame.GlyphColor, style.ButtonBgHover);
    Send(MouseButton(true, at));
    EXPECT_EQ(box->frame.GlyphColor, style.ButtonBgPress);
    Send(MouseButton(false, at));
    EXPECT_TRUE(picker->visible);
    EXPECT_EQ(box->frame.GlyphColor, style.ButtonBgHover) << "still hovered after the click";
    // The order shows that the picker opens inside the click: after the press began, but before
    // the press handler is called.
    EXPECT_EQ(TakeLog(), "start Colorbox|pick " + Eval("Color(0, 0, 1, 1)") + "|press Colorbox");
    Run("UI:OnColorPick(Color(1, 0, 0, 1))");
    EXPECT_EQ(TakeLog(), "change Colorbox " + Eval("Color(1, 0, 0, 1)"));
}

} // namespace
} // namespace yq::ui
