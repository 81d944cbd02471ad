// Steps of the first widget set driven as the program drives them: pointer events
// through the UI's own routing on a laid-out window, scripts through the registered
// usertypes, and records through the frames' own loaders.

#include "MUI/UIButton.h"
#include "MUI/UIHeader.h"
#include "MUI/UIInputbox.h"
#include "MUI/UIPanel.h"

#include "UIEventBuilders.h"
#include "UIValueTestSupport.h"

#include "Core/File/LogCapture.h"
#include "Core/Script/Script.h"
#include "Core/XFile.h"
#include "Core/XNode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace yq::ui {
namespace {

using testevents::MouseButton;
using testevents::Motion;

constexpr std::uint32_t kLeftHeld = 1;

// A UI at scale 1 on a 1000 x 800 window, with one headerless window at (0, 0).
class WidgetSteps : public test::ValueWidgetTest {
protected:
    WidgetSteps() {
        ui.SetAtlas(test::MakeTestAtlas());
        ui.Update(1000, 800);
        ui.ApplyScale(1.0f);
        window->SetHeader(false);
        window->frame.SetPosAndType({0, 0}, UIPosType::Fixed);
        window->frame.SetSize({600, 400}, UISizeType::Units, UISizeType::Units);
        window->frame.SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
        lua::Push(L, &ui);
        lua_setglobal(L, "ui");
        SetGlobal("win", window);
    }
    template <class T>
    std::shared_ptr<T> Child(Widget& parent, float w, float h) {
        std::shared_ptr<T> c = parent.AddChild<T>();
        c->frame.SetSize({w, h}, UISizeType::Units, UISizeType::Units);
        c->frame.SetMargin({0, 0});
        c->frame.SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
        return c;
    }
    static TVector2<float> Centre(const UIFrame& f) { return {(f.Rect.x0 + f.Rect.x1) * 0.5f, (f.Rect.y0 + f.Rect.y1) * 0.5f}; }
    bool Send(const sdl::Event& e) { return ui.HandleEvent(e); }
};

// ---- frame records --------------------------------------------------------------------------------

// A frame record cut short fails with the reader's message and keeps the fields that were
// read before the cut; the fields after it keep their old values.
TEST(FrameRecordCuts, ACutFrameRecordKeepsWhatWasReadBeforeTheCut) {
    test::EnsureUITypes();
    UIFrame src;
    src.Pos = {3, 4};
    src.PosType = UIPosType::Fixed;
    src.Size = {50, 60};
    src.SizeTypeX = UISizeType::Percent;
    src.SizeTypeY = UISizeType::ByContent;
    src.Padding = {1, 2};
    src.PaddingType = UIPropertyMode::Override;
    src.Margin = {5, 6};
    src.MarginType = UIPropertyMode::Inherit;
    src.EndLine = true;
    src.BGColor = {9, 8, 7, 6};
    src.BorderColor = {1, 2, 3, 4};
    XFile out;
    src.Save(out);
    ASSERT_EQ(out.Size(), 81u);
    // Header 4, Pos 8, PosType 1, Size 8, two size types 2, Padding 8, its mode 1,
    // Margin 8, its mode 1, EndLine 1: the cut falls right after EndLine, at byte 42.
    XFile in(out.Data().substr(0, 42));
    UIFrame f;
    std::string error;
    try {
        f.Load(in);
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "XFile: File data load failed.");
    EXPECT_EQ(f.Pos, (TVector2<float>{3, 4}));
    EXPECT_EQ(f.PosType, UIPosType::Fixed);
    EXPECT_EQ(f.Size, (TVector2<float>{50, 60}));
    EXPECT_EQ(f.SizeTypeX, UISizeType::Percent);
    EXPECT_EQ(f.SizeTypeY, UISizeType::ByContent);
    EXPECT_EQ(f.Padding, (TVector2<float>{1, 2}));
    EXPECT_EQ(f.PaddingType, UIPropertyMode::Override);
    EXPECT_EQ(f.Margin, (TVector2<float>{5, 6}));
    EXPECT_EQ(f.MarginType, UIPropertyMode::Inherit);
    EXPECT_TRUE(f.EndLine);
    EXPECT_EQ(f.BGColor, (Colori{0, 0, 0, 0})) << "a field after the cut keeps its old value";
}

// A frame-texture record whose colour and mode were read keeps them when its asset link
// fails (a wrong link tag, or data that ends inside the link).
TEST(FrameRecordCuts, ATextureRecordKeepsItsColourAndModeWhenTheLinkFails) {
    test::EnsureUITypes();
    auto head = [] {
        XFile x;
        x.Save(std::uint16_t{324});
        x.Save(std::uint16_t{3});
        x.Save(std::uint8_t{10});
        x.Save(std::uint8_t{20});
        x.Save(std::uint8_t{30});
        x.Save(std::uint8_t{40});
        x.Save(std::uint8_t{2}); // FitWidth
        return x.Data();
    };
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    };
    std::string wrongTag = head();
    {
        XFile link;
        link.Save(std::uint16_t{137});
        link.Save(std::uint16_t{2});
        wrongTag += link.Data();
    }
    const Case cases[] = {
        {"link with another tag", wrongTag, "XFile: LoadTypeVer: Serializable type mismatch."},
        {"data ends before the link", head(), "XFile: File data load failed."},
    };
    for (const Case& c : cases) {
        UIFrameTexture t;
        XFile in(c.bytes);
        std::string error;
        try {
            t.Load(in);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(t.TextureColor, (Colori{10, 20, 30, 40})) << c.what;
        EXPECT_EQ(t.ScaleMode, UITextureScaleMode::FitWidth) << c.what;
    }
}

// A keyed enumeration key whose text is empty or no value name leaves the field as it
// was, and the enum lookup reports it.
TEST(FrameRecordCuts, AnEmptyOrUnknownEnumNameInAKeyedRecordIsReportedAndKeepsTheField) {
    test::EnsureUITypes();
    struct Case {
        const char* key;
        const char* text;
        const char* logged;
    };
    const Case cases[] = {
        {"PosType", "", "StringToEnumYQType: empty enum value, keeping default"},
        {"SizeTypeX", "", "StringToEnumYQType: empty enum value, keeping default"},
        {"AlignItems", "", "StringToEnumYQType: empty enum value, keeping default"},
        {"JustifyContent", "", "StringToEnumYQType: empty enum value, keeping default"},
        {"AlignItems", "center", "YQTypeStringToEnum: Enum value not found. Enum: "},
    };
    for (const Case& c : cases) {
        const std::string key = c.key;
        UIFrame f;
        f.PosType = UIPosType::Fixed;
        f.SizeTypeX = UISizeType::Percent;
        f.AlignItems = UIAlign::Center;
        f.JustifyContent = UIJustify::End;
        XNode node;
        node.AddChild(c.key)->SetString(c.text);
        test::SetReading(node);
        yq::test::LogCapture log;
        f.Serialize(node);
        EXPECT_TRUE(log.Contains(c.logged)) << key << " '" << c.text << "': " << log.Text();
        EXPECT_EQ(f.PosType, key == "PosType" ? UIPosType::Fixed : UIPosType::Inline) << key;
        EXPECT_EQ(f.SizeTypeX, key == "SizeTypeX" ? UISizeType::Percent : UISizeType::Units) << key;
        EXPECT_EQ(f.AlignItems, key == "AlignItems" ? UIAlign::Center : UIAlign::Start) << key;
        EXPECT_EQ(f.JustifyContent, key == "JustifyContent" ? UIJustify::End : UIJustify::Start) << key;
    }
}

// ---- header ---------------------------------------------------------------------------------------

// The UI's per-frame walk does not descend into a collapsed header: a window placed
// inside it gets no update call until it opens.
TEST_F(WidgetSteps, ACollapsedHeaderHidesANestedWindowFromThePerFrameUpdate) {
    auto header = Child<Header>(*window, 300, 30);
    SetGlobal("h", header);
    std::shared_ptr<Window> inner = header->AddChild<Window>();
    struct Case {
        const char* what;
        const char* script;
        bool updated;
    };
    const Case cases[] = {
        {"open: the nested window updates", "h.collapsed = false", true},
        {"collapsed: it is skipped", "h.collapsed = true", false},
        {"open again", "h.collapsed = false", true},
    };
    for (const Case& c : cases) {
        Run(c.script);
        inner->updatedThisFrame = false;
        ui.Update(1000, 800);
        EXPECT_EQ(inner->updatedThisFrame, c.updated) << c.what;
    }
}

// ---- panel ----------------------------------------------------------------------------------------

// The panel's own property documentation follows the widget base's in its fixed order,
// which is the order the annotation file lists them in.
TEST(PanelDocs, ThePanelsPropertyDocsFollowTheBaseInTheirOrder) {
    test::EnsureUITypes();
    LuaDocClass::LuaDocBegin();
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    LuaReg_MathValues(L);
    UI::LuaReg(L, true);
    const LuaDocClass* record = nullptr;
    for (const LuaDocClass& r : LuaDocClass::Records())
        if (r.name == "Panel")
            record = &r;
    ASSERT_NE(record, nullptr);
    std::vector<std::string> own;
    bool started = false;
    for (const auto& [definition, description] : record->properties) {
        started = started || definition == "scroll : bool";
        if (started)
            own.push_back(definition);
    }
    EXPECT_EQ(own, (std::vector<std::string>{"scroll : bool", "scrollX : bool", "scrollY : bool",
                                             "scrollPosY : float", "scrollSpaceY : float", "textureColor : Color",
                                             "texture : Asset", "textureScaleMode : string", "borders : string",
                                             "glyph : string", "glyphScaleMode : string"}));
    lua_close(L);
}

// ---- input box ------------------------------------------------------------------------------------

// The multi-line switch is the shown text's own flag: a script's write sets it there, and
// a binary record's multi-line byte is applied to it as read.
TEST_F(WidgetSteps, TheInputboxMultiLineSwitchIsTheShownTextsFlag) {
    auto box = Child<Inputbox>(*window, 200, 60);
    SetGlobal("b", box);
    Run("b.multiLine = true");
    ASSERT_NE(box->frame.GetTextObject(), nullptr);
    EXPECT_TRUE(box->frame.GetTextObject()->wrap) << "the shown text lays out on several lines";
    EXPECT_EQ(Eval("b.multiLine"), "true");
    Run("b.multiLine = false");
    EXPECT_FALSE(box->frame.GetTextObject()->wrap);

    // A record written by a multi-line Text box switches the flag on in the reader.
    auto writer = Child<Inputbox>(*window, 200, 60);
    SetGlobal("w", writer);
    Run("w.multiLine = true");
    XFile out;
    writer->Save(out);
    auto reader = Child<Inputbox>(*window, 200, 60);
    XFile in(out.Data());
    reader->Load(in);
    ASSERT_NE(reader->frame.GetTextObject(), nullptr);
    EXPECT_TRUE(reader->frame.GetTextObject()->wrap);
}

// While a scrub of the focused box runs, a script's value is ignored untested: no type
// error, no no-value state, the scrubbed value stays.
TEST_F(WidgetSteps, AScriptValueDuringARunningScrubIsIgnoredUntested) {
    auto box = Child<Inputbox>(*window, 200, 30);
    SetGlobal("b", box);
    Run("b.inputType = 'Int'\n"
        "b.value = 5\n"
        "b.prefixLabel = 'X'");
    ui.LayoutWindows();
    ASSERT_NE(box->GetPrefixFrame(), nullptr);
    const TVector2<float> p = Centre(*box->GetPrefixFrame());
    ASSERT_GT(box->GetPrefixFrame()->Rect.x1, box->GetPrefixFrame()->Rect.x0) << "the label is laid out";
    Send(Motion(p));
    Send(MouseButton(true, p.x, p.y));
    ASSERT_EQ(ui.GetFocusedWidget(), box);
    ASSERT_EQ(ui.GetPressedWidget(), box);
    // Past the threshold, then ten pixels to the right.
    Send(Motion(p.x + 5, p.y, kLeftHeld, 5, 0));
    Send(Motion(p.x + 15, p.y, kLeftHeld, 10, 0));
    ASSERT_TRUE(ui.scrub.active) << "the scrub runs";
    const std::int64_t scrubbed = box->intValue;
    ASSERT_NE(scrubbed, 5) << "the scrub moved the value";

    EXPECT_EQ(Error("b.value = 'abc'"), "") << "not tested while the scrub runs";
    EXPECT_EQ(Error("b.value = NoValue"), "");
    EXPECT_EQ(Eval("b.showNoValue"), "false") << "the no-value state is not switched on";
    EXPECT_EQ(Error("b.value = 99"), "");
    EXPECT_EQ(box->intValue, scrubbed);
    Send(MouseButton(false, p.x + 15, p.y));
}

// ---- button ---------------------------------------------------------------------------------------

// The hover look of a type change follows the UI's hovered widget: a button that was left
// while disabled (no hover end reaches a disabled widget) is not the hovered widget, so a
// new type shows its normal face.
TEST_F(WidgetSteps, AButtonTypeChangeShowsTheNormalFaceWhenTheButtonIsNotHovered) {
    auto button = Child<Button>(*window, 100, 40);
    auto other = Child<Panel>(*window, 100, 40);
    SetGlobal("btn", button);
    ui.LayoutWindows();
    const TVector2<float> onButton = Centre(button->frame);
    const TVector2<float> onOther = Centre(other->frame);
    Send(Motion(onButton));
    ASSERT_EQ(ui.GetHoveredWidget(), button);
    Run("btn.enabled = false");
    Send(Motion(onOther));
    ASSERT_NE(ui.GetHoveredWidget(), button) << "the pointer left the button";
    Run("btn.enabled = true\n"
        "btn.buttonType = 'Gray'");
    EXPECT_EQ(button->frame.GlyphColor, ui.GetStyle().ButtonBgGray) << "the normal face of a Gray button";
}

} // namespace
} // namespace yq::ui
