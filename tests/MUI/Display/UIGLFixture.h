#pragma once
// The UI drawn on GL (xvfb-run, Mesa) as the client's UI pass draws it: the frame
// fixture with the shipped UI materials, shaders and samplers, the built atlas and
// the renderer's own copies of the stock shaders, drawn frame after frame through the
// UI renderer; the reference pictures of Data/Tests/UI and how they are recorded anew;
// and two overlapping windows (one holding a rounded panel with a text and a child
// reaching past the panel's corner).

#include "Core/Thread/YQLog.h"
#include "MUI/UIMeshObject.h"
#include "MUI/UIFrame.h"
#include "MUI/UIRenderer.h"
#include "MUI/UITypes.h"
#include "Render/BuiltinShaderSources.h"
#include "Render/PreRender/Views.h"
#include "Studio/Client/Client.h"

#include "support/GLFrameFixture.h"
#include "support/GLTestWindow.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace yq::ui::gltest {

namespace fs = std::filesystem;

constexpr std::array<float, 4> kBackground{0.1f, 0.1f, 0.12f, 1.0f};

const Colori kWindowA{40, 60, 110, 255};
const Colori kWindowB{150, 70, 40, 255};
const Colori kPanel{230, 200, 60, 255};
const Colori kChild{60, 180, 90, 255};

// A reference picture of Data/Tests/UI (`name` without ".png").
inline fs::path ReferencePath(const std::string& name) {
    return fs::path(YQ_TEST_DATA_DIR) / "Tests" / "UI" / (name + ".png");
}

// A picture with rows bottom first (as GL reads them) from a PNG (rows top first).
inline bool LoadReference(const fs::path& path, test::Picture& out, unsigned& w, unsigned& h) {
    std::vector<unsigned char> rgba;
    if (lodepng::decode(rgba, w, h, path.string()) != 0)
        return false;
    out.assign(rgba.size(), 0);
    const std::size_t row = std::size_t(w) * 4;
    for (unsigned y = 0; y < h; ++y)
        std::memcpy(&out[std::size_t(h - 1 - y) * row], &rgba[std::size_t(y) * row], row);
    return true;
}

// Whether the pictures are being recorded anew (YQ_RECORD_UI_PICTURES=1 in the
// environment): the pictures are then written over the references in the source tree.
inline bool RecordingPictures() { return std::getenv("YQ_RECORD_UI_PICTURES") != nullptr; }

// The picture against its reference: a channel may differ by `tolerance` on at most
// `share` of the pixels. While recording, the picture becomes the reference.
inline void MatchReference(const test::Picture& got, int w, int h, const std::string& name, int tolerance,
                           double share) {
    const fs::path path = ReferencePath(name);
    if (RecordingPictures()) {
        fs::create_directories(path.parent_path());
        test::SavePng(path.string(), got, w, h);
        std::printf("recorded %s\n", path.string().c_str());
        return;
    }
    test::Picture want;
    unsigned rw = 0, rh = 0;
    ASSERT_TRUE(LoadReference(path, want, rw, rh)) << "missing reference " << path
                                                   << " (record it with YQ_RECORD_UI_PICTURES=1)";
    ASSERT_EQ(int(rw), w) << name;
    ASSERT_EQ(int(rh), h) << name;
    std::string file = "ui_" + name;
    std::replace(file.begin(), file.end(), '/', '_');
    test::ExpectPicturesMatch(got, want, w, h, file, tolerance, share);
}

// GL with the UI's materials, shaders, samplers and built atlas, a UI drawn through the
// UI renderer as the client's UI pass draws it, and the frames that draw it.
class UIGLFixtureBase : public test::GLFrameFixture {
protected:
    // Opens GL with the shipped UI data and `moreData` (folders of Data/), then makes
    // the UI (of `luaState`, which may be null) at scale 1 and its renderer; `made` runs
    // on the new UI before its first frame update.
    void SetUpUI(std::initializer_list<const char*> moreData = {}, LuaState* luaState = nullptr,
                 const std::function<void(UI&)>& made = {}) {
        extraData = {{fs::read_symlink("/proc/self/exe").parent_path() / "Data" / "UI", "UI"}};
        std::vector<const char*> folders{"Shaders/UI", "Materials/UI", "Samplers"};
        folders.insert(folders.end(), moreData.begin(), moreData.end());
        bool noDisplay = false;
        const std::string failed = Open(folders, noDisplay);
        if (noDisplay)
            GTEST_SKIP() << failed;
        ASSERT_EQ(failed, "");
        MakeMainTarget();
        // The batched pass's programs: the renderer's own copies of the stock shaders.
        render::AssetShaderLoader loader({YQ_TEST_DATA_DIR});
        ctx.builtinShaderSources.Store(render::LoadBuiltinShaderSources(loader));
        ui = std::make_unique<UI>(luaState);
        if (made)
            made(*ui);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(ui->LoadFontsAndAtlas()) << log.Text();
        ui->Update(width, height);
        ui->ApplyScale(1.0f);
        renderer = std::make_unique<UIRenderer>(ui.get());
    }
    void TearDownUI() {
        YQLog::Get().SetValue("Dev/UiWindowPath", 1.0f);
        renderer.reset();
        if (ui)
            ui->Shutdown();
        ui.reset();
        ReleaseAllUIMeshObjects();
        TearDownGL();
    }

    // One frame of the client's UI pass into the cleared main target; `afterRender`
    // runs inside the frame once the meshes rendered (what they recorded is there).
    void UIFrame(const std::function<void()>& beforeRender = {}, const std::function<void()>& afterRender = {}) {
        RecordFrame([&] {
            ClearMainTarget(kBackground);
            const studio::ClientUIView view = studio::MakeClientUIView(width, height, 1.0f);
            render::BuildViewRecord(ctx.CurrentViews()[0], view.viewport, Mat4f::Identity(), view.projection);
            renderer->SetContext(&ctx);
            renderer->SubmitWindows(ui->CollectWindowDraws());
            if (beforeRender)
                beforeRender();
            renderer->Render();
            if (afterRender)
                afterRender();
        });
    }

    static UIMeshObject* MeshOf(const Window& w) { return w.draw.list ? w.draw.list->meshObject : nullptr; }

    // Frames until the picture holds still with every window of `windows` drawn the
    // asked way (programs and pipelines are made while frames replay); `step` runs
    // before each frame (the UI's own frame update, say).
    test::FramePicture Draw(bool batched, const std::vector<const Window*>& windows,
                            const std::function<void()>& step = {}) {
        YQLog::Get().SetValue("Dev/UiWindowPath", batched ? 1.0f : 0.0f);
        test::FramePicture last;
        int steady = 0;
        for (int i = 0; i < 400 && steady < 3; ++i) {
            if (step)
                step();
            UIFrame();
            bool wayAsked = true;
            for (const Window* w : windows) {
                const UIMeshObject* m = MeshOf(*w);
                wayAsked = wayAsked && m != nullptr && (batched ? m->windowSubmitted == 1 : m->legacyDraws > 0);
                // Still easing (a fade, a scroll, a knob): a step below a pixel may leave
                // the picture as it was for a frame or two.
                wayAsked = wayAsked && !w->animating && !w->nextFrameWanted;
            }
            test::FramePicture p = ReadMainTarget();
            steady = wayAsked && p.rgba == last.rgba ? steady + 1 : 0;
            last = std::move(p);
        }
        EXPECT_GE(steady, 3) << (batched ? "batched" : "per-command") << " picture never settled\n" << log.Text();
        return last;
    }

    // The pixel at (x, y) in window units from the top left (the picture's rows run
    // bottom first).
    static std::array<int, 3> At(const test::FramePicture& p, int x, int y) {
        if (x < 0 || y < 0 || std::uint32_t(x) >= p.width || std::uint32_t(y) >= p.height)
            return {-1000, -1000, -1000}; // off the picture (or no picture): matches no colour
        const std::uint8_t* px = p.At(std::uint32_t(x), p.height - 1 - std::uint32_t(y));
        return {px[0], px[1], px[2]};
    }
    static void ExpectColour(const test::FramePicture& p, int x, int y, Colori c, const char* what) {
        const std::array<int, 3> got = At(p, x, y);
        EXPECT_NEAR(got[0], c.r, 3) << what;
        EXPECT_NEAR(got[1], c.g, 3) << what;
        EXPECT_NEAR(got[2], c.b, 3) << what;
    }

    std::unique_ptr<UI> ui;
    std::unique_ptr<UIRenderer> renderer;
};

class UIWindowsGLFixture : public UIGLFixtureBase {
protected:
    void SetUp() override {
        width = 192;
        height = 144;
        SetUpUI();
        if (IsSkipped() || HasFatalFailure())
            return;
        BuildWindows();
    }
    void TearDown() override {
        a.reset();
        b.reset();
        TearDownUI();
    }

    std::shared_ptr<Window> MakeWindow(const char* name, TVector2<float> pos, TVector2<float> size, Colori bg) {
        std::shared_ptr<Window> w = ui->CreateWindow(name);
        w->SetHeader(false);
        w->SetEnableShadow(false);
        w->frame.SetPosAndType(pos, UIPosType::Fixed);
        w->frame.SetSize(size, UISizeType::Units, UISizeType::Units);
        w->GetPaddingFrame().SetPaddingAndMode({8, 8}, UIPropertyMode::Override);
        w->frame.BGColor = bg;
        return w;
    }

    void BuildWindows() {
        a = MakeWindow("A", {10, 10}, {120, 96}, kWindowA);
        panel = a->AddChild<Panel>();
        panel->frame.SetSize({96, 64}, UISizeType::Units, UISizeType::Units);
        panel->frame.Rounding = 14.0f;
        panel->frame.BGColor = kPanel;
        panel->frame.SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
        // Reaches past the panel's bottom-right corner: the panel's rounded clip cuts it.
        child = panel->AddChild<Panel>();
        child->frame.SetPosAndType({56, 36}, UIPosType::Fixed);
        child->frame.SetSize({80, 60}, UISizeType::Units, UISizeType::Units);
        child->frame.BGColor = kChild;
        label = panel->AddChild<Label>();
        label->SetText("Korvane");
        label->frame.SetPosAndType({6, 4}, UIPosType::Fixed);
        label->Text().color = {255, 255, 255, 255};
        b = MakeWindow("B", {104, 88}, {80, 50}, kWindowB);
        std::shared_ptr<Label> title = b->AddChild<Label>();
        title->SetText("UI");
        ui->LayoutWindows();
    }

    // The meshes of the two windows (the UI's own windows that are not shown have
    // meshes too, which draw nothing).
    UIMeshObject* MeshA() const { return MeshOf(*a); }
    UIMeshObject* MeshB() const { return MeshOf(*b); }

    test::FramePicture Draw(bool batched) { return UIGLFixtureBase::Draw(batched, {a.get(), b.get()}); }

    // What the layout placed, checked in the picture itself.
    void ExpectTheLayout(const test::FramePicture& p) {
        const UIRect pr = panel->frame.Rect;
        const UIRect cr = child->frame.Rect;
        ExpectColour(p, int(pr.x0) + 30, int(pr.y0) + 30, kPanel, "inside the panel");
        ExpectColour(p, int(pr.x0) + 1, int(pr.y0) + 1, kWindowA, "the panel's rounded corner shows the window");
        ExpectColour(p, int(cr.x0) + 4, int(cr.y0) + 4, kChild, "the child inside the panel");
        ExpectColour(p, int(pr.x1) - 1, int(pr.y1) - 1, kWindowA, "the child cut by the panel's rounded corner");
        ExpectColour(p, int(pr.x1) + 4, int(cr.y0) + 4, kWindowA, "the child cut by the panel's side");
        const UIRect br = b->frame.Rect;
        ExpectColour(p, int(br.x0) + 12, int(br.y1) - 12, kWindowB, "the second window over the first");
        ExpectColour(p, 2, 2, Colori{26, 26, 31, 255}, "the background outside the windows");
        // The text: bright pixels in the label's box, none of the panel's colour there only.
        const UIRect lr = label->frame.Rect;
        int bright = 0;
        for (int y = int(lr.y0); y < int(lr.y1); ++y)
            for (int x = int(lr.x0); x < int(lr.x1); ++x) {
                const std::array<int, 3> c = At(p, x, y);
                bright += c[0] > 200 && c[1] > 200 && c[2] > 200;
            }
        EXPECT_GT(bright, 20) << "the label's glyphs are drawn in " << lr.x0 << "," << lr.y0 << " " << lr.x1 << "," << lr.y1;
    }

    std::shared_ptr<Window> a, b;
    std::shared_ptr<Panel> panel, child;
    std::shared_ptr<Label> label;
};

} // namespace yq::ui::gltest
