// The value widgets on screen, driven as a user drives them (GL on Mesa under
// xvfb-run): the "Value Gallery" window script (Data/Tests/UI/Scripts) builds one of each
// value widget through the real UI table; events pushed into the platform's queue type,
// select, copy and paste through the system clipboard, scrub a number, toggle, drag
// sliders, pick from a list and pick a colour through the shipped "Color Picker"
// window (Data/UI/ColorPicker.lua); the script hears each change and commit with the new
// and the old value. Each state is a picture of its widgets compared with its reference
// in Data/Tests/UI/Values on both window paths (a channel may differ by 6 on at most
// 1 % of the pixels); YQ_RECORD_UI_PICTURES=1 records them anew.

#include "UIScriptGLFixture.h"

#include "Core/System/System.h"
#include "MUI/UIButton.h"
#include "MUI/UICheckbox.h"
#include "MUI/UIColorbox.h"
#include "MUI/UIGraph.h"
#include "MUI/UIInputbox.h"
#include "MUI/UIOverlays.h"
#include "MUI/UISelectbox.h"
#include "MUI/UISlider.h"
#include "MUI/UIVectorbox.h"

#include <gtest/gtest.h>

#include <string>

namespace yq::ui::gltest {
namespace {

// SDL3 key codes with their scancodes.
struct KeyCodes {
    std::uint32_t key, scancode;
};
constexpr KeyCodes kLShift{0x400000E1u, 225}, kLCtrl{0x400000E0u, 224}, kLeftArrow{0x40000050u, 80},
    kEndKey{0x4000004Du, 77}, kReturnKey{0x0Du, 40}, kKeyA{0x61u, 4}, kKeyC{0x63u, 6}, kKeyV{0x76u, 25};

// Where the pointer rests on nothing that lights up: the gallery's title.
constexpr float kRestX = 200, kRestY = 40;

class UIValuePicturesGLTest : public UIScriptGLFixture {
protected:
    void SetUp() override {
        SetUpScripts(640, 580);
        if (IsSkipped() || HasFatalFailure())
            return;
        gallery = Open("Value Gallery");
        ASSERT_TRUE(gallery);
    }
    void TearDown() override {
        gallery.reset();
        UIScriptGLFixture::TearDown();
    }
    std::string GalleryLog() { return TakeLog("Value Gallery"); }
    static sdl::Event Down(KeyCodes k) { return Key(true, k.key, k.scancode); }
    static sdl::Event Up(KeyCodes k) { return Key(false, k.key, k.scancode); }
    // A key pressed and released while the modifiers are held.
    void Chord(std::vector<KeyCodes> mods, KeyCodes key) {
        std::vector<sdl::Event> events;
        for (KeyCodes m : mods)
            events.push_back(Down(m));
        events.push_back(Down(key));
        events.push_back(Up(key));
        for (auto it = mods.rbegin(); it != mods.rend(); ++it)
            events.push_back(Up(*it));
        Send(events);
    }
    static UIRect Union(UIRect a, UIRect b) {
        return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
    }
    // The first button under `w` showing `text`, or null.
    static std::shared_ptr<Button> ButtonShowing(Widget& w, const std::string& text, int depth = 0) {
        for (const auto& c : w.GetChildren()) {
            if (c->Is<Button>() && static_cast<Button&>(*c).GetLabelText() == text)
                return std::static_pointer_cast<Button>(c);
            if (depth < 8)
                if (std::shared_ptr<Button> found = ButtonShowing(*c, text, depth + 1))
                    return found;
        }
        return nullptr;
    }
    std::shared_ptr<Window> gallery;
};

TEST_F(UIValuePicturesGLTest, TypingSelectingCopyingAndPastingInATextBox) {
    const std::shared_ptr<Inputbox> name = Named<Inputbox>(*gallery, "wName");
    ASSERT_TRUE(name);
    const UIRect r = Grow(name->frame.Rect, 4);
    Click(*name);
    ASSERT_EQ(ui->GetFocusedWidget(), name);
    Send({Text("hello"), Text(" "), Text("world")});
    EXPECT_EQ(GalleryLog(), "change wName hello|change wName hello |change wName hello world");
    // Shift+Ctrl+Left selects the last word.
    Chord({kLShift, kLCtrl}, kLeftArrow);
    const UIText& t = name->Shown();
    ASSERT_TRUE(t.selectionActive);
    EXPECT_EQ(t.text.substr(std::min(t.caret, t.selectionAnchor), 5), "world");
    Send(Motion(kRestX, kRestY));
    ExpectPicture("Values/TextSelected", r, {gallery.get()});

    Chord({kLCtrl}, kKeyC);
    EXPECT_EQ(system::CopyTextFromClipboard(), "world") << "copied through the system clipboard";
    Chord({}, kEndKey);
    Chord({kLCtrl}, kKeyV);
    EXPECT_EQ(name->GetShownText(), "hello worldworld");
    EXPECT_EQ(GalleryLog(), "change wName hello worldworld");
    // Enter ends the edit: one commit with the old and the new text.
    Chord({}, kReturnKey);
    EXPECT_EQ(ui->GetFocusedWidget(), nullptr);
    EXPECT_EQ(GalleryLog(), "commit wName hello worldworld from ");

    // Whatever bytes the clipboard holds, the text stays whole characters.
    system::CopyTextToClipboard(std::string("ok\xFF\xC3", 4));
    Click(*name);
    Chord({kLCtrl}, kKeyA);
    Chord({kLCtrl}, kKeyV);
    EXPECT_TRUE(Inputbox::IsValidText(name->GetShownText())) << name->GetShownText();
    EXPECT_EQ(name->GetShownText().substr(0, 2), "ok");
    Chord({}, kReturnKey);
}

TEST_F(UIValuePicturesGLTest, ANumberScrubbedByItsPrefixCommitsOnRelease) {
    const std::shared_ptr<Inputbox> amount = Named<Inputbox>(*gallery, "wAmount");
    ASSERT_TRUE(amount);
    const ui::UIFrame* prefix = amount->GetPrefixFrame();
    ASSERT_NE(prefix, nullptr);
    EXPECT_GE(prefix->Rect.y1 - prefix->Rect.y0, 24.0f) << "the prefix is as tall as the box";
    const UIRect r = Grow(amount->frame.Rect, 4);
    ExpectPicture("Values/NumberBox", r, {gallery.get()});

    ASSERT_TRUE(FocusPlatformWindow()) << "the platform window never took the focus";
    const float x = std::floor((prefix->Rect.x0 + prefix->Rect.x1) / 2), y = std::floor((prefix->Rect.y0 + prefix->Rect.y1) / 2);
    Send({Motion(x, y), MouseButton(true, x, y)});
    ASSERT_TRUE(ui->scrub.armed);
    EXPECT_TRUE(ui->IsScrubbing()) << "the pointer is captured";
    EXPECT_TRUE(Input::Get().GetRelativeMouseMode()) << "in the platform's relative mode\n" << log.Text();
    // Past the threshold the scrub runs; 25 pixels to the right on a range of 10 add 1.
    Send({Motion(x, y, 1, 5, 0), Motion(x, y, 1, 25, 0)});
    EXPECT_TRUE(ui->scrub.active);
    EXPECT_DOUBLE_EQ(amount->floatValue, 3.5);
    EXPECT_EQ(GalleryLog(), "change wAmount 3.50");
    const std::shared_ptr<Window>& cursor = ui->GetOverlays().scrubCursor;
    Frame();
    ASSERT_NE(cursor, nullptr);
    EXPECT_TRUE(cursor->IsVisible()) << "the hidden pointer's stand-in";
    Send(MouseButton(false, x, y));
    EXPECT_FALSE(ui->IsScrubbing());
    EXPECT_FALSE(Input::Get().GetRelativeMouseMode());
    EXPECT_EQ(GalleryLog(), "commit wAmount 3.50 from 2.50");
    Frame();
    EXPECT_FALSE(cursor->IsVisible());
}

TEST_F(UIValuePicturesGLTest, ACheckboxAndASwitchToggle) {
    const std::shared_ptr<Checkbox> grid = Named<Checkbox>(*gallery, "wGrid");
    const std::shared_ptr<Checkbox> snap = Named<Checkbox>(*gallery, "wSnap");
    const std::shared_ptr<Widget> label = Named(*gallery, "wSnapLabel");
    ASSERT_TRUE(grid && snap && label);
    const UIRect r = Grow(Union(grid->frame.Rect, label->frame.Rect), 4);
    ExpectPicture("Values/ChecksOff", r, {gallery.get()});
    const auto knobCentre = [&] { return (snap->MarkFrame().Rect.x0 + snap->MarkFrame().Rect.x1) / 2; };
    const float middle = (snap->frame.Rect.x0 + snap->frame.Rect.x1) / 2;
    EXPECT_LT(knobCentre(), middle) << "the knob at the start";
    Click(*grid);
    Click(*snap);
    EXPECT_EQ(GalleryLog(), "change wGrid true|change wSnap true");
    Send(Motion(kRestX, kRestY));
    // The knob eases to the end over the frames of the UI's clock.
    ExpectPicture("Values/ChecksOn", r, {gallery.get()});
    EXPECT_EQ(snap->knobPos, 1.0f);
    EXPECT_GT(knobCentre(), middle) << "the knob at the end";
}

TEST_F(UIValuePicturesGLTest, DraggedSlidersShowTheirValueAndBubble) {
    const std::shared_ptr<Slider> slider = Named<Slider>(*gallery, "wSlider");
    const std::shared_ptr<Slider> pad = Named<Slider>(*gallery, "wPad");
    ASSERT_TRUE(slider && pad);
    // A value set before the first layout shows where it is.
    const UIRect sr = slider->frame.Rect;
    const UIRect thumb = slider->ThumbHolderFrame().Rect;
    EXPECT_NEAR((thumb.x0 - sr.x0) / ((sr.x1 - sr.x0) - (thumb.x1 - thumb.x0)), 0.4f, 0.01f);

    // The pointer where the thumb's centre stands for 75, then 90 (the thumb's half keeps
    // the ends inside the track).
    const float half = slider->thumbDiameter / 2;
    const auto along = [&](float v) { return sr.x0 + half + v / 100 * ((sr.x1 - sr.x0) - 2 * half); };
    const float y = std::floor((sr.y0 + sr.y1) / 2);
    Send({Motion(along(75), y), MouseButton(true, along(75), y)});
    EXPECT_EQ(ui->GetPressedWidget(), slider);
    EXPECT_NEAR(slider->value.x, 75, 0.5);
    Send(Motion(along(90), y, 1));
    EXPECT_NEAR(slider->value.x, 90, 0.5);
    Frame();
    const OverlayWindows& o = ui->GetOverlays();
    ASSERT_NE(o.sliderBubble, nullptr);
    ASSERT_TRUE(o.sliderBubble->IsVisible());
    EXPECT_EQ(o.sliderBubbleLabel->GetText(), std::to_string(static_cast<int>(std::lround(slider->value.x))));
    ExpectPicture("Values/SliderBubble", [&] { return Grow(Union(slider->frame.Rect, o.sliderBubble->frame.Rect), 4); },
                  {gallery.get(), o.sliderBubble.get()});
    Send(MouseButton(false, along(90), y));
    const std::string log = GalleryLog();
    EXPECT_EQ(log.find("commit"), std::string::npos) << "a slider reports changes only: " << log;
    EXPECT_EQ(log.rfind("change wSlider ", 0), 0u) << log;

    // The pad takes both axes; it shows no bubble.
    const UIRect pr = pad->frame.Rect;
    const float ph = pad->thumbDiameter / 2;
    const float px = pr.x0 + ph + 0.75f * ((pr.x1 - pr.x0) - 2 * ph), py = pr.y0 + ph + 0.25f * ((pr.y1 - pr.y0) - 2 * ph);
    Send({Motion(px, py), MouseButton(true, px, py)});
    EXPECT_NEAR(pad->value.x, 0.75f, 0.01f);
    EXPECT_NEAR(pad->value.y, 0.25f, 0.01f);
    Send(MouseButton(false, px, py));
    Send(Motion(kRestX, kRestY));
    ExpectPicture("Values/Pad", Grow(pr, 4), {gallery.get()});
    EXPECT_FALSE(o.sliderBubble->IsVisible());
}

TEST_F(UIValuePicturesGLTest, AnEntryPickedFromTheOpenList) {
    const std::shared_ptr<Selectbox> list = Named<Selectbox>(*gallery, "wList");
    ASSERT_TRUE(list);
    Click(*list);
    const std::shared_ptr<Window> popup = list->GetListWindow();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->IsVisible());
    Frame();
    Send(Motion(kRestX, kRestY));
    ExpectPicture("Values/ListOpen", [&] { return Grow(Union(list->frame.Rect, popup->frame.Rect), 4); },
                  {gallery.get(), popup.get()});
    const std::shared_ptr<Button> water = ButtonShowing(*popup, "Water");
    ASSERT_NE(water, nullptr);
    Click(*water);
    EXPECT_EQ(GalleryLog(), "change wList 3.00");
    EXPECT_EQ(list->GetDisplayText(), "Water");
    Frame();
    EXPECT_FALSE(popup->IsVisible());
}

TEST_F(UIValuePicturesGLTest, AColourPickedThroughTheShippedPicker) {
    const std::shared_ptr<Colorbox> color = Named<Colorbox>(*gallery, "wColor");
    ASSERT_TRUE(color);
    Click(*color);
    const std::shared_ptr<Window> picker = ui->FindWindow(Colorbox::kPickerWindow);
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(picker->IsVisible());
    Frame();
    EXPECT_EQ(Eval("string.format('%.2f', UI:WindowByName('Color Picker').obj.sliders.r.value)"), "0.80")
        << "the picker starts from the box's colour";
    const std::shared_ptr<Slider> green = Named<Slider>(*picker, "wGreen");
    ASSERT_TRUE(green);
    // The green slider pressed at its far end.
    const UIRect gr = green->frame.Rect;
    const float gy = std::floor((gr.y0 + gr.y1) / 2);
    Send({Motion(gr.x1 - 2, gy), MouseButton(true, gr.x1 - 2, gy), MouseButton(false, gr.x1 - 2, gy)});
    EXPECT_NEAR(color->value.y, 1.0f, 1e-4);
    EXPECT_NEAR(color->value.x, 0.8f, 1e-4);
    const std::string log = GalleryLog();
    EXPECT_NE(log.find("change wColor Color(0.8,1,0.2,1)"), std::string::npos) << log;
    EXPECT_EQ(log.find("commit"), std::string::npos) << log;
    Send(Motion(kRestX, kRestY));
    const test::FramePicture p =
        ExpectPicture("Values/ColorPicker", Grow(picker->frame.Rect, 4), {gallery.get(), picker.get()});
    const std::shared_ptr<Widget> done = Named(*picker, "wDone");
    ASSERT_TRUE(done);
    // "Done" has neither descenders nor accents: centred on digit height, its ink rows
    // share the face's middle. The picture's tolerance alone let a label 3 pixels high pass.
    {
        const UIRect b = done->frame.Rect;
        int top = -1, bottom = -1;
        for (int y = int(b.y0); y < int(b.y1); ++y)
            for (int x = int(b.x0) + 2; x < int(b.x1) - 2; ++x)
                if (const std::array<int, 3> c = At(p, x, y); c[0] > 200 && c[1] > 200 && c[2] > 200) {
                    top = top < 0 ? y : top;
                    bottom = y;
                    break;
                }
        ASSERT_GE(top, 0) << "no label ink in the button";
        EXPECT_NEAR((top + bottom + 1) / 2.0, (b.y0 + b.y1) / 2.0, 1.0) << "ink rows " << top << ".." << bottom;
    }
    Click(*done);
    Frame();
    EXPECT_FALSE(picker->IsVisible());
    Send(Motion(kRestX, kRestY));
    ExpectPicture("Values/Swatch", Grow(color->frame.Rect, 4), {gallery.get()});
}

TEST_F(UIValuePicturesGLTest, AVectorPartEditedCommitsTheWholeVector) {
    const std::shared_ptr<Vectorbox> vector = Named<Vectorbox>(*gallery, "wVector");
    ASSERT_TRUE(vector);
    const UIRect r = Grow(vector->frame.Rect, 4);
    ExpectPicture("Values/Vector", r, {gallery.get()});
    const std::shared_ptr<Inputbox> y = vector->GetInput(1);
    ASSERT_NE(y, nullptr);
    // The part's text, right of its prefix.
    const UIRect yr = y->frame.Rect;
    const float cx = yr.x1 - 12, cy = std::floor((yr.y0 + yr.y1) / 2);
    Send({Motion(cx, cy), MouseButton(true, cx, cy), MouseButton(false, cx, cy)});
    ASSERT_EQ(ui->GetFocusedWidget(), y);
    Chord({kLCtrl}, kKeyA);
    Send(Text("4"));
    Chord({}, kReturnKey);
    EXPECT_EQ(GalleryLog(), "change wVector Vec3(1,4,-3)|commit wVector Vec3(1,4,-3) from Vec3(1,2.5,-3)");
}

TEST_F(UIValuePicturesGLTest, AGraphDrawsItsBarsUnderItsThresholdLines) {
    const std::shared_ptr<Graph> graph = Named<Graph>(*gallery, "wGraph");
    ASSERT_TRUE(graph);
    const UIRect r = graph->frame.Rect;
    const test::FramePicture p = ExpectPicture("Values/Graph", Grow(r, 4), {gallery.get()});
    // Each threshold's dashed line crosses the graph at its height (10 is the top).
    const auto lineHits = [&](float value, Colori c) {
        const int y = int(std::round(r.y1 - (r.y1 - r.y0) * value / 10.0f));
        int hits = 0;
        for (int x = int(r.x0); x < int(r.x1); ++x)
            for (int dy = -1; dy <= 1; ++dy) {
                const std::array<int, 3> got = At(p, x, y + dy);
                hits += std::abs(got[0] - c.r) < 40 && std::abs(got[1] - c.g) < 40 && std::abs(got[2] - c.b) < 40;
            }
        return hits;
    };
    EXPECT_GT(lineHits(3, Colori{77, 230, 102, 255}), 40) << "the green line at 3";
    EXPECT_GT(lineHits(7, Colori{242, 77, 64, 255}), 40) << "the red line at 7";
}

} // namespace
} // namespace yq::ui::gltest
