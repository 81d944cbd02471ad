// The client's render steps: the UI pass's orthographic view and viewport for window
// sizes and pixel densities, what the pass leaves in the frame, and the client scene
// step on a renderer without a scene.

#include "Studio/Client/Client.h"
#include "ClientTestSupport.h"

#include "Render/PreRender/PreRender.h"
#include "Render/Renderer.h"
#include "Core/Thread/YQLog.h"
#include "MUI/UIMeshObject.h"
#include "MUI/UIRenderer.h"
#include "MUI/UITypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace yq::studio {
namespace {

// A point of the window (window units) through the projection, row-vector convention.
Vec3f Project(const Mat4f& m, float x, float y, float z) {
    // A row vector times the matrix: x, y and z weight the matrix rows of the same name, and row w
    // adds the translation. There is no divide by a fourth component, which suits an orthographic
    // matrix, where w.w is 1.
    return Vec3f(x * m.x.x + y * m.y.x + z * m.z.x + m.w.x, x * m.x.y + y * m.y.y + z * m.z.y + m.w.y,
                 x * m.x.z + y * m.y.z + z * m.z.z + m.w.z);
}

TEST(ClientRenderStepsTest, UIViewForSizesAndDensities) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::int32_t w, h;
        float density;
        // Expected viewport: units times density with the fraction cut off, so 333 x 1.25 = 416.25
        // gives 416 and 111 x 1.25 = 138.75 gives 138.
        std::int32_t pixelsW, pixelsH;
        float unitsW, unitsH; // the size the projection spans
    };
    // The last four cases are the edges. A zero or negative size becomes 1 in both pixels and
    // units, and a NaN or negative density counts as 1. In the last one 100000 x 1000 is capped at
    // 32768 pixels, while the projection still spans all 100000 units.
    for (const Case& c : {Case{1920, 1080, 1.0f, 1920, 1080, 1920, 1080}, Case{800, 600, 2.0f, 1600, 1200, 800, 600},
                          Case{1280, 720, 1.5f, 1920, 1080, 1280, 720}, Case{333, 111, 1.25f, 416, 138, 333, 111},
                          Case{0, -5, 1.0f, 1, 1, 1, 1}, Case{100, 50, nan, 100, 50, 100, 50},
                          Case{100, 50, -2.0f, 100, 50, 100, 50}, Case{100000, 10, 1000.0f, 32768, 10000, 100000, 10}}) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " @" << c.density);
        const ClientUIView v = MakeClientUIView(c.w, c.h, c.density);
        EXPECT_EQ(v.viewport[0], 0);
        EXPECT_EQ(v.viewport[1], 0);
        EXPECT_EQ(v.viewport[2], c.pixelsW);
        EXPECT_EQ(v.viewport[3], c.pixelsH);
        // Top left to (-1, 1), bottom right to (1, -1): y grows downwards.
        const Vec3f tl = Project(v.projection, 0, 0, 0);
        // The corner is given in units, not pixels, so density must change only the viewport and
        // never the projection.
        const Vec3f br = Project(v.projection, c.unitsW, c.unitsH, 0);
        EXPECT_NEAR(tl.x, -1.0f, 1e-5f);
        EXPECT_NEAR(tl.y, 1.0f, 1e-5f);
        EXPECT_NEAR(br.x, 1.0f, 1e-5f);
        EXPECT_NEAR(br.y, -1.0f, 1e-5f);
        // With the next check this fixes depth as -2z - 1: z = 0 lands on -1 and z = -1 on 1.
        EXPECT_FLOAT_EQ(v.projection.z.z, -2.0f);
        EXPECT_FLOAT_EQ(v.projection.w.z, -1.0f);
        EXPECT_FLOAT_EQ(v.projection.w.w, 1.0f);
    }
}

class ClientRenderStepsOnRenderer : public ::testing::Test {
protected:
    // Builds a client and a null-backend renderer joined by a context. The shell is set before the
    // client is made, and its callback counts into marks_.
    ClientRenderStepsOnRenderer() {
        client_test::EnsureClientTypes(false);
        ClientShell shell;
        shell.initialUIRendered = [this] { ++marks_; };
        Client::SetShell(shell);
        client_ = std::make_unique<Client>();
        render::RendererSettings s;
        s.type = render::BackendType::Null;
        renderer_ = render::Renderer::Create(s);
        ctx_.SetRenderer(renderer_.get());
        ctx_.AttachBackend(ctx_.backend);
    }
    // Detaches the context while the renderer is still alive. The client is reset by hand because
    // members are destroyed only after this body, which would be after the shell is cleared.
    // Clearing the shell drops a callback that holds this fixture's pointer.
    ~ClientRenderStepsOnRenderer() override {
        ctx_.SetRenderTarget(nullptr);
        ctx_.AttachBackend(nullptr);
        ctx_.SetRenderer(nullptr);
        client_.reset();
        Client::SetShell({});
    }
    int marks_ = 0;
    std::unique_ptr<Client> client_;
    std::unique_ptr<render::Renderer> renderer_;
    render::RendererContext ctx_;
};

TEST_F(ClientRenderStepsOnRenderer, UIPassSetsOneOrthographicViewAndMarks) {
    // Two views are there beforehand, so finding one afterwards shows that the pass replaces the
    // list instead of adding to it.
    ctx_.CurrentViews().resize(2);
    client_->OnWindowResize(1024, 768, 1024.0f, 768.0f, 1024.0f, 768.0f);
    client_->RenderUI(ctx_, 2.0f);
    ASSERT_EQ(ctx_.CurrentViews().size(), 1u);
    const render::ViewRecord& v = ctx_.CurrentViews()[0];
    EXPECT_EQ(v.viewport[2], 2048);
    EXPECT_EQ(v.viewport[3], 1536);
    // The scale is 2 over the width in units, 1024, although the viewport is 2048 pixels wide at
    // density 2.
    EXPECT_FLOAT_EQ(v.projection.x.x, 2.0f / 1024.0f);
    EXPECT_FLOAT_EQ(v.projection.y.y, -2.0f / 768.0f);
    EXPECT_FLOAT_EQ(v.cameraToWorld.w.x, 0.0f);
    EXPECT_EQ(marks_, 1);
    client_->RenderUI(ctx_, 1.0f);
    EXPECT_EQ(ctx_.CurrentViews()[0].viewport[2], 1024);
    EXPECT_EQ(marks_, 2); // the profiler keeps the first
}

TEST_F(ClientRenderStepsOnRenderer, UIPassDrawsTheUIsWindowsThroughItsRenderer) {
    client_->OnWindowResize(640, 480, 640.0f, 480.0f, 640.0f, 480.0f);
    ui::UI& ui = *client_->GetUI();
    std::shared_ptr<ui::Window> w = ui.CreateWindow("pass");
    w->frame.SetSize({100, 50}, ui::UISizeType::Units, ui::UISizeType::Units);
    w->frame.BGColor = {1, 2, 3, 255};
    ui.LayoutWindows();
    // Reset so that a start time above 0 for these three comes from the pass below and not from
    // earlier work.
    for (const char* timer : {"DEVa/UI PreRender", "DEVa/UI Update Meshes", "DEVa/Render UI"})
        YQLog::Get().ResetTimer(timer);
    client_->RenderUI(ctx_, 1.0f);
    ui::UIRenderer* renderer = client_->GetUIRenderer();
    ASSERT_NE(renderer, nullptr);
    ASSERT_NE(w->draw.list, nullptr) << "the window's list was rebuilt";
    const auto& meshes = renderer->Meshes();
    EXPECT_NE(std::find(meshes.begin(), meshes.end(), w->draw.list->meshObject), meshes.end())
        << "the window's mesh was submitted";
    EXPECT_FALSE(w->draw.list->meshObject->Vertices().empty());
    for (const char* timer : {"DEVa/UI PreRender", "DEVa/UI Update Meshes", "DEVa/Render UI", "DEVa/UI mesh render"})
        EXPECT_GT(YQLog::Get().GetTimer(timer).start, 0.0) << timer;
    EXPECT_EQ(marks_, 1);
    // The window is destroyed and the test's own reference dropped, then the pass runs again: it
    // must get through without the window it drew before.
    ui.DestroyWindow(w);
    w.reset();
    client_->RenderUI(ctx_, 1.0f);
}

TEST_F(ClientRenderStepsOnRenderer, ClientSceneStepWithoutAScene) {
    // No client scene yet: the region opens and closes, nothing is drawn.
    client_->RenderClientScene(ctx_, 0);
    client_->RenderClientScene(ctx_, 7);
    // There is no result to compare; the test passes when both calls return.
    SUCCEED();
}

} // namespace
} // namespace yq::studio
