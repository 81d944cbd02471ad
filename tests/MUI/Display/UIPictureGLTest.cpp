// The UI on screen (GL on Mesa under xvfb-run): two overlapping windows, one holding a
// rounded panel with a text and a child that reaches past the panel's corner, drawn
// through the UI renderer with the shipped UI materials, shaders and the built atlas,
// as the client's UI pass draws them (its orthographic view). The picture is read back
// and compared with the reference in Data/Tests/UI, once through the batched window
// path and once command by command: both paths draw the same picture.
//
// To record the reference anew (after a deliberate change of the look), run the test
// binary with YQ_RECORD_UI_PICTURES=1 in the environment: the per-command picture is
// written over Data/Tests/UI/TwoWindows.png in the source tree.

#include "Core/Thread/YQLog.h"
#include "MUI/UIMeshObject.h"
#include "MUI/UIRenderer.h"
#include "MUI/UITypes.h"
#include "Render/BuiltinShaderSources.h"
#include "Render/PreRender/Views.h"
#include "Studio/Client/Client.h"

#include "support/GLFrameFixture.h"
#include "support/GLTestWindow.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace yq::ui {
namespace {

namespace fs = std::filesystem;

constexpr std::array<float, 4> kBackground{0.1f, 0.1f, 0.12f, 1.0f};
// A channel may differ by this much (the two paths' rasterisation of the same
// coverage, and drivers' rounding), on at most this share of the pixels (edges).
constexpr int kTolerance = 6;
constexpr double kShare = 0.01;

const Colori kWindowA{40, 60, 110, 255};
const Colori kWindowB{150, 70, 40, 255};
const Colori kPanel{230, 200, 60, 255};
const Colori kChild{60, 180, 90, 255};

fs::path ReferencePath() { return fs::path(YQ_TEST_DATA_DIR) / "Tests" / "UI" / "TwoWindows.png"; }

// A picture with rows bottom first (as GL reads them) from a PNG (rows top first).
bool LoadReference(test::Picture& out, unsigned& w, unsigned& h) {
    std::vector<unsigned char> rgba;
    if (lodepng::decode(rgba, w, h, ReferencePath().string()) != 0)
        return false;
    out.assign(rgba.size(), 0);
    const std::size_t row = std::size_t(w) * 4;
    for (unsigned y = 0; y < h; ++y)
        std::memcpy(&out[std::size_t(h - 1 - y) * row], &rgba[std::size_t(y) * row], row);
    return true;
}

class UIPictureGLTest : public test::GLFrameFixture {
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
        w->header = false;
        w->enableShadow = false;
        w->frame.SetPosAndType(pos, UIPosType::Fixed);
        w->frame.SetSize(size, UISizeType::Units, UISizeType::Units);
        w->frame.SetPaddingAndMode({8, 8}, UIPropertyMode::Override);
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
    test::FramePicture Draw(bool batched) {
        YQLog::Get().SetValue("Dev/UiWindowPath", batched ? 1.0f : 0.0f);
        test::FramePicture last;
        int steady = 0;
        for (int i = 0; i < 400 && steady < 3; ++i) {
            RecordFrame([&] {
                ClearMainTarget(kBackground);
                const studio::ClientUIView view = studio::MakeClientUIView(width, height, 1.0f);
                render::BuildViewRecord(ctx.CurrentViews()[0], view.viewport, Mat4f::Identity(), view.projection);
                renderer->SetContext(&ctx);
                renderer->SubmitWindows(ui->CollectWindowDraws());
                renderer->Render();
            });
            // The UI's own windows that are not shown have meshes that draw nothing.
            bool wayAsked = true;
            int drawn = 0;
            for (const UIMeshObject* m : renderer->Meshes())
                if (m->enabled) {
                    ++drawn;
                    wayAsked = wayAsked && (batched ? m->windowSubmitted == 1 : m->legacyDraws > 0);
                }
            wayAsked = wayAsked && drawn == 2;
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
        ExpectColour(p, int(br.x0) + 4, int(br.y1) - 4, kWindowB, "the second window over the first");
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

TEST_F(UIPictureGLTest, TwoWindowsDrawTheSamePictureOnBothPaths) {
    const test::FramePicture perCommand = Draw(false);
    ExpectTheLayout(perCommand);
    if (std::getenv("YQ_RECORD_UI_PICTURES")) {
        fs::create_directories(ReferencePath().parent_path());
        test::SavePng(ReferencePath().string(), perCommand.rgba, width, height);
        GTEST_SKIP() << "recorded " << ReferencePath();
    }
    test::Picture want;
    unsigned w = 0, h = 0;
    ASSERT_TRUE(LoadReference(want, w, h)) << "missing reference " << ReferencePath()
                                           << " (record it with YQ_RECORD_UI_PICTURES=1)";
    ASSERT_EQ(int(w), width);
    ASSERT_EQ(int(h), height);
    test::ExpectPicturesMatch(perCommand.rgba, want, width, height, "ui_two_windows_per_command", kTolerance, kShare);

    const test::FramePicture batched = Draw(true);
    ExpectTheLayout(batched);
    test::ExpectPicturesMatch(batched.rgba, want, width, height, "ui_two_windows_batched", kTolerance, kShare);
    for (const UIMeshObject* m : renderer->Meshes()) {
        if (!m->enabled)
            continue;
        EXPECT_EQ(m->fallbackCount, 0u);
        EXPECT_EQ(m->legacyDraws, 0u) << "the batched path drew the window alone";
        EXPECT_GE(m->windowBatchCount, 1u);
    }
    EXPECT_FALSE(log.Contains("RenderUiWindow")) << log.Text();
}

} // namespace
} // namespace yq::ui
