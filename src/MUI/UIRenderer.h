#pragma once
// Draws the UI's windows in the UI pass. Each frame the client collects the window
// draws (UI::CollectWindowDraws), submits them here, which gives every window's draw
// list a mesh on first use and lets the mesh take over a changed list, and renders
// the meshes bottom to top. With "render-report" the first 120 frames that draw are
// measured and summed up in one line.

#include "MUI/UIWindowDraw.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace yq::render {
class PreRender;
}

namespace yq::ui {

class UI;
class UIMeshObject;

class UIRenderer {
public:
    // `ui` tells the meshes which texture is the UI atlas (may be null).
    explicit UIRenderer(const UI* ui = nullptr) : ui_(ui) {}

    // The front end the meshes record into.
    void SetContext(render::PreRender* context) { context_ = context; }
    void SubmitWindows(std::vector<WindowDrawEntry> entries);
    void Render();

    // How a new mesh is made (the built-in materials unless replaced, as tests do).
    std::function<std::unique_ptr<UIMeshObject>()> makeMesh;

    const std::vector<UIMeshObject*>& Meshes() const { return meshes_; }

    // ---- the report ----
    static constexpr std::int32_t kReportFrames = 120;
    std::int32_t framesMeasured = 0;
    std::uint64_t meshCount = 0;
    std::uint64_t windowSubmissions = 0;
    std::uint64_t commandDraws = 0;
    std::uint64_t legacyDraws = 0;
    std::uint64_t legacyUploadBytes = 0;
    std::uint64_t avoidedDirtyBytes = 0;
    std::uint64_t attempts = 0;
    std::uint64_t unsupportedFallbackDraws = 0;
    double renderMicroseconds = 0;

private:
    void ResetReport();

    const UI* ui_;
    render::PreRender* context_ = nullptr;
    std::vector<WindowDrawEntry> entries_;
    std::vector<UIMeshObject*> meshes_;
    std::uint64_t releaseEpoch_ = 0;
};

} // namespace yq::ui
