// The client's steps of the render phase: its scene, once per view, and the UI pass
// over the window.

#include "Studio/Client/Client.h"

#include "Core/Thread/YQLog.h"
#include "Core/Thread/YQLogTimerScope.h"
#include "MUI/UIRenderer.h"
#include "MUI/UITypes.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Views.h"
#include "Scene/Scene.h"

#include <cmath>

namespace yq::studio {

namespace {

// The largest side a window target can have; a claimed size beyond it is cut.
constexpr double kMaxTargetSide = 32768.0;

// Works in double and clamps before the cast, so a large side times a large density cannot
// overflow the integer. 333 units at density 1.25 give 416.25, cut to 416; 1 unit at 0.5 gives
// 0.5, raised to 1, so a target side is at least one pixel.
std::int32_t PixelSide(std::int32_t units, float density) {
    const double pixels = std::trunc(double(units) * double(density));
    return std::int32_t(pixels < 1.0 ? 1.0 : pixels > kMaxTargetSide ? kMaxTargetSide : pixels);
}

} // namespace

ClientUIView MakeClientUIView(std::int32_t w, std::int32_t h, float density) {
    const std::int32_t width = w < 1 ? 1 : w;
    const std::int32_t height = h < 1 ? 1 : h;
    // NaN, infinite, zero and negative densities all fall back to 1, which keeps PixelSide's
    // product a positive finite number.
    const float d = std::isfinite(density) && density > 0.0f ? density : 1.0f;
    ClientUIView out;
    out.projection = Mat4f::Identity();
    // Maps window units to clip space with the origin at the top left. With a width of 800, x = 0
    // gives -1 and x = 800 gives 2 - 1 = 1; the negative y scale puts y = 0 at +1 and the bottom
    // edge at -1.
    out.projection.x.x = 2.0f / float(width);
    out.projection.y.y = -2.0f / float(height);
    out.projection.z.z = -2.0f;
    out.projection.w = TVector4<float>(-1.0f, 1.0f, -1.0f, 1.0f);
    out.viewport[0] = 0;
    out.viewport[1] = 0;
    // Only the viewport is scaled by density. The projection stays in window units, so the layout
    // keeps its size while the pixel count changes.
    out.viewport[2] = PixelSide(width, d);
    out.viewport[3] = PixelSide(height, d);
    return out;
}

void Client::RenderClientScene(render::PreRender& context, std::uint32_t view) {
    context.BeginDebugRegion("RenderClientScene");
    if (mScene)
        mScene->RenderScene(context, view);
    context.EndDebugRegion();
}

void Client::RenderUI(render::PreRender& context, float density) {
    const ClientUIView ui = MakeClientUIView(mWindowSize[0], mWindowSize[1], density);
    // This is a reference to the context's own list: the UI view replaces whatever views it held,
    // so work that needs the scene's views has to come before this pass.
    std::vector<render::ViewRecord>& views = context.CurrentViews();
    views.resize(1);
    render::BuildViewRecord(views[0], ui.viewport, Mat4f::Identity(), ui.projection);
    render::ViewportState viewport;
    viewport.width = ui.viewport[2];
    viewport.height = ui.viewport[3];
    context.SetViewport(viewport);
    if (mUI && mUIRenderer) {
        // The pass's three timers, found once (every frame runs them).
        static constexpr std::string_view kPreRender = "DEVa/UI PreRender";
        static constexpr std::string_view kUpdateMeshes = "DEVa/UI Update Meshes";
        static constexpr std::string_view kRenderUI = "DEVa/Render UI";
        static YQLog::Timer* const preRender = YQLog::Get().GetTimerSlot(kPreRender);
        static YQLog::Timer* const updateMeshes = YQLog::Get().GetTimerSlot(kUpdateMeshes);
        static YQLog::Timer* const renderUI = YQLog::Get().GetTimerSlot(kRenderUI);
        YQLogTimerChain timers(preRender, kPreRender);
        std::vector<ui::WindowDrawEntry> windows = mUI->CollectWindowDraws();
        timers.Next(updateMeshes, kUpdateMeshes);
        mUIRenderer->SetContext(&context);
        mUIRenderer->SubmitWindows(std::move(windows));
        timers.Next(renderUI, kRenderUI);
        mUIRenderer->Render();
    }
    // Called at the end of every pass, also when there was no UI to draw.
    if (Shell().initialUIRendered)
        Shell().initialUIRendered();
}

} // namespace yq::studio
