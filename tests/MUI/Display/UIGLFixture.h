#pragma once
// The UI drawn on GL (xvfb-run, Mesa) as the client's UI pass draws it: the frame
// fixture with the shipped UI materials, shaders and samplers, the built atlas and
// the renderer's own copies of the stock shaders, and two overlapping windows (one
// holding a rounded panel with a text and a child reaching past the panel's corner),
// drawn frame after frame through the UI renderer.

#include "Core/Thread/YQLog.h"
#include "MUI/UIMeshObject.h"
#include "MUI/UIRenderer.h"
#include "MUI/UITypes.h"
#include "Render/BuiltinShaderSources.h"
#include "Render/PreRender/Views.h"
#include "Studio/Client/Client.h"

#include "support/GLFrameFixture.h"

#include <gtest/gtest.h>

#include <array>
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

class UIWindowsGLFixture : public test::GLFrameFixture {
protected:
    void SetUp() override {
        width = 192;
        height = 144;
        extraData = {{fs::read_symlink("/proc/self/exe").parent_path() / "Data" / "UI", "UI"}};
        SetUpGL({"Shaders/UI", "Materials/UI", "Samplers"});
        if (IsSkipped() || HasFatalFailure())
            return;
        MakeMainTarget();
        // The batched pass's programs: the renderer's own copies of the stock shaders.
        render::AssetShaderLoader loader({YQ_TEST_DATA_DIR});
        ctx.builtinShaderSources.Store(render::LoadBuiltinShaderSources(loader));
        ui = std::make_unique<UI>();
        ASSERT_TRUE(ui->LoadFontsAndAtlas()) << log.Text();
        ui->Update(width, height);
        ui->ApplyScale(1.0f);
        BuildWindows();
        renderer = std::make_unique<UIRenderer>(ui.get());
    }
    void TearDown() override {
        YQLog::Get().SetValue("Dev/UiWindowPath", 1.0f);
        renderer.reset();
        a.reset();
        b.reset();
        ui.reset();
        ReleaseAllUIMeshObjects();
        TearDownGL();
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

    // Frames until the picture holds still with every window drawn the asked way
    // (programs and pipelines are made while frames replay).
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

    // The meshes of the two windows (the UI's own windows that are not shown have
    // meshes too, which draw nothing).
    UIMeshObject* MeshA() const { return a->draw.list ? a->draw.list->meshObject : nullptr; }
    UIMeshObject* MeshB() const { return b->draw.list ? b->draw.list->meshObject : nullptr; }

    // Frames until the picture holds still with both windows drawn the asked way
    // (programs and pipelines are made while frames replay).
    test::FramePicture Draw(bool batched) {
        YQLog::Get().SetValue("Dev/UiWindowPath", batched ? 1.0f : 0.0f);
        test::FramePicture last;
        int steady = 0;
        for (int i = 0; i < 400 && steady < 3; ++i) {
            UIFrame();
            bool wayAsked = MeshA() != nullptr && MeshB() != nullptr;
            for (const UIMeshObject* m : {MeshA(), MeshB()})
                wayAsked = wayAsked && (batched ? m->windowSubmitted == 1 : m->legacyDraws > 0);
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

    std::unique_ptr<UI> ui;
    std::unique_ptr<UIRenderer> renderer;
    std::shared_ptr<Window> a, b;
    std::shared_ptr<Panel> panel, child;
    std::shared_ptr<Label> label;
};

} // namespace yq::ui::gltest
