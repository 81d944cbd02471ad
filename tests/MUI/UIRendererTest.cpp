// The UI renderer without a GPU: each window's draw list gets one mesh on first use,
// owned by the process-wide list; hidden windows keep their meshes, which draw
// nothing; the render report sums the meshes' counters over the first 120 frames that
// drew, starts again when windows come or go, and names a mesh that uploaded without
// drawing. Meshes here draw by script (the GPU paths are the GL tests').

#include "Core/CommandLine.h"
#include "Core/File/LogCapture.h"
#include "Core/Thread/MemoryReport.h"
#include "MUI/UIMeshObject.h"
#include "MUI/UIRenderer.h"
#include "MUI/UITypes.h"
#include "UITestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace yq::ui {
namespace {

// A mesh whose draw is scripted: it "draws" while it is enabled and has vertices,
// and reports the counters the test gives it.
class ScriptedMesh : public UIMeshObject {
public:
    ScriptedMesh() : UIMeshObject(nullptr, nullptr) {}
    bool Render() override {
        ++renders;
        if (!enabled || Vertices().empty())
            return false;
        legacyDraws = draws;
        legacyUploadBytes = uploadBytes;
        windowSubmitted = 1;
        windowBatchCount = 2;
        renderAttempts = 1;
        return true;
    }
    int renders = 0;
    std::uint32_t draws = 3;
    std::uint64_t uploadBytes = 100;
};

struct RendererUI {
    RendererUI() {
        ReleaseAllUIMeshObjects();
        test::EnsureUITypes();
        ui.SetAtlas(test::MakeTestAtlas());
        ui.Update(400, 300);
        ui.ApplyScale(1.0f);
        renderer.makeMesh = [] { return std::make_unique<ScriptedMesh>(); };
    }
    ~RendererUI() { ReleaseAllUIMeshObjects(); }
    std::shared_ptr<Window> Add(const char* name) {
        std::shared_ptr<Window> w = ui.CreateWindow(name);
        w->frame.SetPosAndType({10, 10}, UIPosType::Fixed);
        w->frame.SetSize({50, 40}, UISizeType::Units, UISizeType::Units);
        w->frame.BGColor = {10, 20, 30, 255};
        return w;
    }
    void Frame() {
        ui.LayoutWindows();
        renderer.SubmitWindows(ui.CollectWindowDraws());
        renderer.Render();
    }
    static ScriptedMesh* MeshOf(const Window& w) {
        return w.draw.list ? static_cast<ScriptedMesh*>(w.draw.list->meshObject) : nullptr;
    }
    UI ui;
    UIRenderer renderer{&ui};
};

TEST(UIRenderer, EachDrawListGetsOneMeshThatTakesOverItsChanges) {
    RendererUI s;
    auto a = s.Add("a");
    auto b = s.Add("b");
    s.Frame();
    ScriptedMesh* ma = RendererUI::MeshOf(*a);
    ScriptedMesh* mb = RendererUI::MeshOf(*b);
    ASSERT_TRUE(ma && mb);
    EXPECT_TRUE(IsLiveUIMeshObject(ma) && IsLiveUIMeshObject(mb)) << "owned by the process-wide list";
    EXPECT_EQ(a->draw.list->releaseMesh, &ReleaseUIMeshObject);
    EXPECT_EQ(ma->GetDrawList(), a->draw.list.get());
    EXPECT_FALSE(ma->Vertices().empty());
    EXPECT_FALSE(ma->commands.empty());
    // Bottom first, in stacking order.
    const std::vector<UIMeshObject*>& meshes = s.renderer.Meshes();
    const auto at = [&](const UIMeshObject* m) { return std::find(meshes.begin(), meshes.end(), m) - meshes.begin(); };
    EXPECT_LT(at(ma), at(mb));

    // An unchanged window: the same mesh, nothing taken over again.
    const std::uint64_t version = ma->geometryVersion;
    s.Frame();
    EXPECT_EQ(RendererUI::MeshOf(*a), ma);
    EXPECT_EQ(ma->geometryVersion, version);
    a->MarkDirty();
    s.Frame();
    EXPECT_EQ(ma->geometryVersion, version + 1);

    // A hidden window keeps its mesh, which draws nothing and takes nothing over.
    b->SetVisible(false);
    const int renders = mb->renders;
    s.Frame();
    EXPECT_EQ(RendererUI::MeshOf(*b), mb);
    EXPECT_FALSE(mb->enabled);
    EXPECT_EQ(mb->renders, renders + 1) << "asked, and drew nothing";

    // A window that goes takes its mesh out of the list.
    s.ui.DestroyWindow(a);
    a.reset();
    EXPECT_FALSE(IsLiveUIMeshObject(ma));
    s.renderer.Render(); // the submitted list no longer names it
    s.Frame();
}

// Deleting a window gives its mesh back at once, even while something (a script's
// variable, an event in flight) still holds the window object.
TEST(UIRenderer, ADeletedWindowGivesItsMeshBackWhileStillHeld) {
    RendererUI s;
    std::shared_ptr<Window> a = s.Add("a");
    s.Frame();
    ScriptedMesh* ma = RendererUI::MeshOf(*a);
    ASSERT_NE(ma, nullptr);
    ASSERT_TRUE(IsLiveUIMeshObject(ma));
    s.ui.DestroyWindow(a);
    ASSERT_TRUE(a->IsDestroyed());
    EXPECT_FALSE(IsLiveUIMeshObject(ma)) << "the deleted window still holds its mesh";
    s.renderer.Render();
    s.Frame();
}

TEST(UIRenderer, TheReportSumsTheFirst120DrawnFramesAndStartsAgainWhenWindowsChange) {
    CommandLine cl("--render-report", "program");
    CommandLine::SetProcessWide(&cl);
    RendererUI s;
    auto a = s.Add("a");
    auto b = s.Add("b");
    yq::test::LogCapture log;
    for (int i = 0; i < 119; ++i)
        s.Frame();
    EXPECT_FALSE(log.Contains("RenderUiUploadFrames: measured")) << "not before 120 frames";
    s.Frame();
    const std::string line = "RenderUiUploadFrames: measured 120 UI frames; window submissions 240, command draws "
                             "480, legacy draws 720, legacy upload bytes 24000, avoided dirty bytes 0, mean render CPU ";
    EXPECT_TRUE(log.Contains(line)) << log.Text();
    EXPECT_TRUE(log.Contains("; attempts 240, unsupported fallback draws 0")) << log.Text();
    EXPECT_EQ(s.renderer.framesMeasured, 120);
    for (int i = 0; i < 130; ++i)
        s.Frame();
    EXPECT_EQ(s.renderer.framesMeasured, 120) << "the report does not stay on";

    // Frames in which nothing draws count for nothing; a third window starts again.
    auto c = s.Add("c");
    for (const auto& w : {a, b, c})
        w->SetVisible(false);
    for (int i = 0; i < 5; ++i)
        s.Frame();
    EXPECT_EQ(s.renderer.framesMeasured, 0);
    EXPECT_EQ(s.renderer.meshCount, 3u);
    for (const auto& w : {a, b, c})
        w->SetVisible(true);
    for (int i = 0; i < 120; ++i)
        s.Frame();
    EXPECT_EQ(s.renderer.framesMeasured, 120);
    EXPECT_EQ(s.renderer.windowSubmissions, 360u);

    // A mesh that uploads without drawing is named.
    EXPECT_FALSE(log.Contains("FAILED"));
    auto d = s.Add("d");
    s.Frame();
    RendererUI::MeshOf(*d)->draws = 0;
    s.Frame();
    EXPECT_TRUE(log.Contains("RenderUiUploadFrames: FAILED (legacy upload without legacy draw)"));
    CommandLine::SetProcessWide(nullptr);
}

TEST(UIRenderer, WithoutTheReportOptionNothingIsMeasured) {
    RendererUI s;
    auto a = s.Add("a");
    yq::test::LogCapture log;
    for (int i = 0; i < 130; ++i)
        s.Frame();
    EXPECT_EQ(s.renderer.framesMeasured, 0);
    EXPECT_FALSE(log.Contains("RenderUiUploadFrames"));
}

TEST(UIRenderer, TheUIStatisticsCountTheRenderObjects) {
    RendererUI s;
    auto a = s.Add("a");
    auto b = s.Add("b");
    s.Frame();
    MemoryReport report;
    s.ui.AddStats(report);
    const std::uint64_t bytes = report.bytes["UI Render Objects"];
    EXPECT_EQ(report.counts["UI Render Objects"], GetUIMeshObjectTotals().count);
    EXPECT_GE(report.counts["UI Render Objects"], 2u);
    EXPECT_GE(bytes, RendererUI::MeshOf(*a)->ComputeMemorySize() + RendererUI::MeshOf(*b)->ComputeMemorySize());
}

} // namespace
} // namespace yq::ui
