// The button classes on screen, driven as a user drives them (GL on Mesa under
// xvfb-run): the "Button Gallery" window script (Data/Tests/UI/Scripts) builds a row of
// buttons, a button panel, a header, a scrolling panel of buttons and drag sources
// through the real UI table; events pushed into the platform's queue hover, press,
// click, toggle, collapse, scroll, show a tooltip, open a popup and drag a button onto
// the "Shelf" window. Each state is a picture of its widgets or window compared with its
// reference in Data/Tests/UI/Buttons on both window paths (a channel may differ by 6 on
// at most 1 % of the pixels); YQ_RECORD_UI_PICTURES=1 records them anew.

#include "UIScriptGLFixture.h"

#include "MUI/UIButton.h"
#include "MUI/UIHeader.h"
#include "MUI/UIOverlays.h"
#include "MUI/UIPanel.h"

#include <gtest/gtest.h>

#include <string>

namespace yq::ui::gltest {
namespace {

// Where the pointer rests on nothing that lights up: the gallery's title (a window's
// resize edges keep the hover where it was, so the rest is well inside a window), and a
// place on no window at all.
constexpr float kRestX = 200, kRestY = 40;
constexpr float kAwayX = 520, kAwayY = 330;

class UIButtonPicturesGLTest : public UIScriptGLFixture {
protected:
    void SetUp() override {
        SetUpScripts(640, 440);
        if (IsSkipped() || HasFatalFailure())
            return;
        gallery = Open("Button Gallery");
        shelf = Open("Shelf");
        ASSERT_TRUE(gallery && shelf);
    }
    void TearDown() override {
        gallery.reset();
        shelf.reset();
        UIScriptGLFixture::TearDown();
    }
    std::vector<const Window*> Both() const { return {gallery.get(), shelf.get()}; }
    std::string GalleryLog() { return TakeLog("Button Gallery"); }
    // The face colour a little inside the widget's left edge, at its middle height
    // (clear of its rounded corners and of a centred label).
    static std::array<int, 3> Face(const test::FramePicture& p, const Widget& w) {
        const UIRect r = w.frame.Rect;
        return At(p, int(r.x0) + 3, int((r.y0 + r.y1) / 2));
    }
    static void ExpectFace(const test::FramePicture& p, const Widget& w, Colori c, const char* what) {
        const std::array<int, 3> got = Face(p, w);
        EXPECT_NEAR(got[0], c.r, 3) << what;
        EXPECT_NEAR(got[1], c.g, 3) << what;
        EXPECT_NEAR(got[2], c.b, 3) << what;
    }
    std::shared_ptr<Window> gallery, shelf;
};

TEST_F(UIButtonPicturesGLTest, ButtonsNormalHoveredPressedDisabledAndToggled) {
    const std::shared_ptr<Widget> row = Named(*gallery, "wRow");
    const std::shared_ptr<Button> normal = Named<Button>(*gallery, "wNormal");
    const std::shared_ptr<Button> toggle = Named<Button>(*gallery, "wToggle");
    const std::shared_ptr<Button> off = Named<Button>(*gallery, "wOff");
    const std::shared_ptr<Button> icon = Named<Button>(*gallery, "wIcon");
    ASSERT_TRUE(row && normal && toggle && off && icon);
    const UIStyle& style = ui->GetStyle();
    const UIRect r = Grow(row->frame.Rect, 4);
    // The icon sits beside the label at the label's height.
    const ui::UIFrame* iconFrame = icon->FindIconFrame();
    ASSERT_NE(iconFrame, nullptr);
    EXPECT_GE(iconFrame->Rect.y1 - iconFrame->Rect.y0, 20.0f) << "the icon is drawn at the text's size";

    test::FramePicture p = ExpectPicture("Buttons/RowNormal", r, Both());
    ExpectFace(p, *normal, style.ButtonBgNormal, "a normal button");
    ExpectFace(p, *toggle, style.WindowBg, "a toggle that is off shows the window through it");

    // The button with the icon (the plain one shows a tooltip over the row).
    const TVector2<float> at = Centre(*icon);
    Send(Motion(at.x, at.y));
    p = ExpectPicture("Buttons/RowHovered", r, Both());
    ExpectFace(p, *icon, style.ButtonBgHover, "the hovered button");
    ExpectFace(p, *normal, style.ButtonBgNormal, "a button not hovered");

    Send(MouseButton(true, at.x, at.y));
    p = ExpectPicture("Buttons/RowPressed", r, Both());
    ExpectFace(p, *icon, style.ButtonBgPress, "the pressed button");
    Send(MouseButton(false, at.x, at.y));
    EXPECT_EQ(GalleryLog(), "press File");
    Click(*normal);
    EXPECT_EQ(GalleryLog(), "press Normal");

    // A disabled button takes no press.
    Click(*off);
    EXPECT_EQ(GalleryLog(), "");

    Click(*toggle);
    EXPECT_EQ(GalleryLog(), "toggle true");
    EXPECT_TRUE(toggle->value);
    // Off every button (and off the window's edges): the toggled look without the hover.
    Send(Motion(kRestX, kRestY));
    ASSERT_EQ(ui->GetHoveredWidget(), gallery);
    p = ExpectPicture("Buttons/RowToggled", r, Both());
    ExpectFace(p, *toggle, style.ButtonBgNormal, "a toggle that is on");
    ExpectFace(p, *normal, style.ButtonBgNormal, "the hover has left");
    Click(*toggle);
    EXPECT_EQ(GalleryLog(), "toggle false");
}

TEST_F(UIButtonPicturesGLTest, AButtonPanelLightsAndPressesAsOneButton) {
    const std::shared_ptr<Widget> panel = Named(*gallery, "wButtonPanel");
    const std::shared_ptr<Widget> caption = Named(*gallery, "wCaption");
    ASSERT_TRUE(panel && caption);
    const UIRect r = Grow(panel->frame.Rect, 4);
    ExpectPicture("Buttons/ButtonPanelNormal", r, Both());
    // The pointer on the label inside lights the whole panel; a click there presses it.
    const TVector2<float> at = Centre(*caption);
    Send(Motion(at.x, at.y));
    const test::FramePicture p = ExpectPicture("Buttons/ButtonPanelHovered", r, Both());
    ExpectFace(p, *panel, ui->GetStyle().ButtonBgHover, "the hovered button panel");
    Click(*caption);
    EXPECT_EQ(GalleryLog(), "press ButtonPanel");
}

TEST_F(UIButtonPicturesGLTest, AHeaderCollapsesAndOpensItsSection) {
    const std::shared_ptr<Header> header = Named<Header>(*gallery, "wHeader");
    const std::shared_ptr<Widget> inner = Named(*gallery, "wInner");
    const std::shared_ptr<Widget> list = Named(*gallery, "wList");
    ASSERT_TRUE(header && inner && list);
    const UIRect open = header->frame.Rect;
    const float listTop = list->frame.Rect.y0;
    const UIRect r = Grow(open, 4);
    ExpectPicture("Buttons/HeaderOpen", r, Both());

    const UIRect bar = header->barFrame->Rect;
    const TVector2<float> on{bar.x0 + 60, (bar.y0 + bar.y1) / 2};
    Send({Motion(on.x, on.y), MouseButton(true, on.x, on.y), MouseButton(false, on.x, on.y)});
    EXPECT_TRUE(header->IsCollapsed());
    // Off the bar, so that its hover does not show.
    Send(Motion(kRestX, kRestY));
    ExpectPicture("Buttons/HeaderCollapsed", r, Both());
    EXPECT_LT(header->frame.Rect.y1 - header->frame.Rect.y0, open.y1 - open.y0 - 40) << "the section left the layout";
    EXPECT_LT(list->frame.Rect.y0, listTop) << "what follows moves up";

    Send({Motion(on.x, on.y), MouseButton(true, on.x, on.y), MouseButton(false, on.x, on.y)});
    EXPECT_FALSE(header->IsCollapsed());
    Send(Motion(kRestX, kRestY));
    ExpectPicture("Buttons/HeaderOpen", r, Both());
    EXPECT_EQ(list->frame.Rect.y0, listTop);
}

TEST_F(UIButtonPicturesGLTest, APanelOfButtonsScrollsByTheWheel) {
    const std::shared_ptr<Panel> list = Named<Panel>(*gallery, "wList");
    const std::shared_ptr<Widget> fifth = Named(*gallery, "wItem5");
    ASSERT_TRUE(list && fifth);
    const UIRect r = Grow(list->frame.Rect, 4);
    ExpectPicture("Buttons/ListTop", r, Both());
    const float fifthTop = fifth->frame.Rect.y0;
    const TVector2<float> at = Centre(*list);
    Send({Motion(at.x, at.y), Wheel(0, -3, at.x, at.y)});
    ExpectPicture("Buttons/ListScrolled", r, Both());
    EXPECT_GT(list->GetScrollPosY(), 0.0f);
    EXPECT_LE(list->GetScrollPosY(), list->GetScrollSpaceY());
    EXPECT_NEAR(fifth->frame.Rect.y0, fifthTop - list->GetScrollPosY(), 1.0f) << "the buttons moved with the scroll";
    // What scrolled into view takes clicks where it is drawn now.
    ASSERT_LT(fifth->frame.Rect.y1, list->frame.Rect.y1);
    Click(*fifth);
    EXPECT_EQ(GalleryLog(), "press Item 5");
}

TEST_F(UIButtonPicturesGLTest, AHoveredButtonShowsItsTooltipInTheNextFrame) {
    const std::shared_ptr<Widget> normal = Named(*gallery, "wNormal");
    ASSERT_TRUE(normal);
    const TVector2<float> at = Centre(*normal);
    Send(Motion(at.x, at.y));
    const std::shared_ptr<Window>& tip = ui->GetOverlays().tooltip;
    EXPECT_TRUE(tip == nullptr || !tip->IsVisible()) << "the tip waits for the frame update";
    Frame();
    ASSERT_NE(ui->GetOverlays().tooltip, nullptr);
    const std::shared_ptr<Window> shown = ui->GetOverlays().tooltip;
    ASSERT_TRUE(shown->IsVisible());
    EXPECT_EQ(ui->GetOverlays().tooltipTitle->GetText(), "Normal");
    EXPECT_EQ(ui->GetOverlays().tooltipText->GetText(), "A plain button");
    Frame();
    const UIRect tr = shown->frame.Rect;
    EXPECT_EQ(tr.x0, at.x + 16) << "by the pointer";
    EXPECT_EQ(tr.y0, at.y + 16);
    const UIRect nr = normal->frame.Rect;
    ExpectPicture("Buttons/Tooltip", Grow(UIRect{nr.x0, nr.y0, tr.x1, tr.y1}, 4), {gallery.get(), shelf.get(), shown.get()});
    // Off the button the tip goes.
    Send(Motion(kRestX, kRestY));
    Frame();
    EXPECT_FALSE(shown->IsVisible());
}

TEST_F(UIButtonPicturesGLTest, AButtonOpensAPopupBelowItselfThatAPressElsewhereCloses) {
    const std::shared_ptr<Widget> opener = Named(*gallery, "wPopup");
    ASSERT_TRUE(opener);
    Click(*opener);
    EXPECT_EQ(GalleryLog(), "popup");
    const std::shared_ptr<Window> popup = ui->FindWindow("Gallery Popup");
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->IsVisible());
    EXPECT_TRUE(popup->IsPopup());
    Send(Motion(kRestX, kRestY));
    Frame();
    const UIRect pr = popup->frame.Rect;
    const UIRect br = opener->frame.Rect;
    EXPECT_EQ(pr.x0, br.x0) << "at the button's corner";
    EXPECT_EQ(pr.y0, br.y1);
    ExpectPicture("Buttons/Popup", Grow(UIRect{br.x0, br.y0, pr.x1, pr.y1}, 4), {gallery.get(), shelf.get(), popup.get()});
    Send({Motion(kAwayX, kAwayY), MouseButton(true, kAwayX, kAwayY), MouseButton(false, kAwayX, kAwayY)});
    Frame();
    EXPECT_FALSE(popup->IsVisible());
}

TEST_F(UIButtonPicturesGLTest, AButtonDraggedOntoTheShelfMovesIntoIt) {
    const std::shared_ptr<Widget> dragMe = Named(*gallery, "wDragMe");
    const std::shared_ptr<Widget> target = Named(*shelf, "wShelf");
    ASSERT_TRUE(dragMe && target);
    const TVector2<float> from = Centre(*dragMe);
    const TVector2<float> to = Centre(*target);
    Send({Motion(from.x, from.y), MouseButton(true, from.x, from.y), Motion(from.x + 10, from.y + 6, 1)});
    ASSERT_TRUE(ui->IsDragActive());
    EXPECT_EQ(GalleryLog(), "drag wDragMe");
    Send(Motion(to.x, to.y, 1));
    EXPECT_EQ(ui->GetDropTarget(), target);
    EXPECT_EQ(ui->GetCursorCode(), UI::kCursorDragAccepted);
    Frame();
    const OverlayWindows& o = ui->GetOverlays();
    ASSERT_NE(o.dragTooltip, nullptr);
    ASSERT_TRUE(o.dragTooltip->IsVisible());
    EXPECT_EQ(o.dragName->GetText(), "wDragMe");
    EXPECT_TRUE(o.dragIconPanel->IsVisible());
    ExpectPicture("Buttons/DragPreviewOne", [&] { return Grow(o.dragTooltip->frame.Rect, 4); },
                  {gallery.get(), shelf.get(), o.dragTooltip.get()});
    Send(MouseButton(false, to.x, to.y));
    EXPECT_FALSE(ui->IsDragActive());
    EXPECT_EQ(TakeLog("Shelf"), "dropped wDragMe");
    EXPECT_EQ(dragMe->GetParent(), target.get());
    Send(Motion(kRestX, kRestY));
    Frame();
    EXPECT_FALSE(o.dragTooltip->IsVisible());
    ExpectPicture("Buttons/ShelfAfterDrop", Grow(shelf->frame.Rect, 4), Both());
    EXPECT_EQ(gallery->FindChildByName("wDragMe"), nullptr);
}

TEST_F(UIButtonPicturesGLTest, ADragOfFourteenNamesPreviewsTenLines) {
    const std::shared_ptr<Widget> many = Named(*gallery, "wDragMany");
    ASSERT_TRUE(many);
    const TVector2<float> from = Centre(*many);
    Send({Motion(from.x, from.y), MouseButton(true, from.x, from.y), Motion(from.x + 10, from.y + 6, 1),
          Motion(kAwayX, kAwayY, 1)});
    ASSERT_TRUE(ui->IsDragActive());
    EXPECT_EQ(GalleryLog(), "drag many");
    EXPECT_EQ(ui->GetDropTarget(), nullptr) << "the shelf takes widgets only";
    Frame();
    const OverlayWindows& o = ui->GetOverlays();
    ASSERT_NE(o.dragTooltip, nullptr);
    ASSERT_TRUE(o.dragTooltip->IsVisible());
    EXPECT_EQ(o.dragKind->GetText(), "14 assets");
    for (std::size_t i = 0; i + 1 < o.dragLines.size(); ++i)
        EXPECT_EQ(o.dragLines[i]->GetText(), "Rock " + std::to_string(i + 1));
    EXPECT_EQ(o.dragLines.back()->GetText(), "and 5 more");
    Frame();
    ExpectPicture("Buttons/DragPreview", [&] { return Grow(o.dragTooltip->frame.Rect, 4); },
                  {gallery.get(), shelf.get(), o.dragTooltip.get()});
    Send(MouseButton(false, kAwayX, kAwayY));
    EXPECT_FALSE(ui->IsDragActive());
    Frame();
    EXPECT_FALSE(o.dragTooltip->IsVisible());
}

} // namespace
} // namespace yq::ui::gltest
