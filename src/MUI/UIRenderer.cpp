/*
 * Keeps one mesh for each submitted window and draws them in submission order, timing the pass.
 * SubmitWindows rebuilds the mesh list and notes the release epoch; Render compares that epoch
 * before it touches the raw mesh pointers, so a submission has to come first for anything to be
 * drawn. The report counters run across frames and start over when the number of meshes changes.
 */
#include "MUI/UIRenderer.h"

#include "Core/CommandLine.h"
#include "Core/Thread/Logging.h"
#include "MUI/UIMeshObject.h"
#include "MUI/UITypes.h"

#include <algorithm>
#include <chrono>

namespace yq::ui {

void UIRenderer::SubmitWindows(std::vector<WindowDrawEntry> entries) {
    entries_ = std::move(entries);
    meshes_.clear();
    releaseEpoch_ = UIMeshObjectReleaseEpoch();
    const UIGlyph* solid = ui_ != nullptr ? ui_->GetSolidGlyph() : nullptr;
    const Texture* atlas = solid != nullptr ? solid->texture : nullptr;
    for (const WindowDrawEntry& e : entries_) {
        if (e.drawList == nullptr)
            continue;
        UIDrawList& list = *e.drawList;
        UIMeshObject* mesh = list.meshObject;
        // Only a list without a mesh gets one; the list then keeps the raw pointer and the release
        // function, so later frames reuse the mesh.
        if (mesh == nullptr) {
            mesh = AdoptUIMeshObject(makeMesh ? makeMesh() : std::make_unique<UIMeshObject>());
            if (mesh == nullptr)
                continue;
            list.meshObject = mesh;
            list.releaseMesh = &ReleaseUIMeshObject;
            mesh->AttachDrawList(&list);
        }
        mesh->SetContext(context_);
        mesh->atlasTexture = atlas;
        // A hidden window's mesh stays in the list, disabled, and its draw list is not taken over
        // until it is shown.
        mesh->enabled = list.shown;
        if (list.shown)
            mesh->UpdateFromDrawList(list);
        meshes_.push_back(mesh);
    }
}

void UIRenderer::ResetReport() {
    framesMeasured = 0;
    windowSubmissions = commandDraws = legacyDraws = legacyUploadBytes = avoidedDirtyBytes = attempts =
        unsupportedFallbackDraws = 0;
    renderMicroseconds = 0;
}

void UIRenderer::Render() {
    // A window torn down since the submission took its mesh with it.
    if (UIMeshObjectReleaseEpoch() != releaseEpoch_) {
        // Released meshes must go before the loop below dereferences them; the scan runs only when
        // the epoch moved.
        std::erase_if(meshes_, [](const UIMeshObject* m) { return !IsLiveUIMeshObject(m); });
        releaseEpoch_ = UIMeshObjectReleaseEpoch();
    }
    if (meshes_.size() != meshCount) {
        meshCount = meshes_.size();
        ResetReport();
    }
    const bool report = framesMeasured < kReportFrames && CommandLine::ProcessWide().HasOption("render-report");
    const auto start = std::chrono::steady_clock::now();
    bool drew = false;
    for (UIMeshObject* mesh : meshes_) {
        // The order matters: the stats are reset first, so the counts added below belong to this
        // frame alone.
        if (mesh == nullptr || !mesh->ResetFrameStats() || !mesh->Render())
            continue;
        drew = true;
        if (!report)
            continue;
        windowSubmissions += mesh->windowSubmitted;
        commandDraws += mesh->windowBatchCount;
        legacyDraws += mesh->legacyDraws;
        legacyUploadBytes += mesh->legacyUploadBytes;
        avoidedDirtyBytes += mesh->avoidedDirtyBytes;
        attempts += mesh->renderAttempts;
        unsupportedFallbackDraws += mesh->fallbackCount;
        if (mesh->legacyDraws == 0 && mesh->legacyUploadBytes != 0)
            YQ_LOG_ERROR("RenderUiUploadFrames: FAILED (legacy upload without legacy draw)");
    }
    const auto end = std::chrono::steady_clock::now();
    AddUIMeshRenderTime(std::chrono::duration<double>(end - start).count());
    PublishUIMeshTimes();
    if (!report || !drew)
        return;
    // Counted in nanoseconds to keep the fraction: 1500 ns adds 1.5 us.
    renderMicroseconds += double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()) / 1000.0;
    // Equality logs the line once per run of 120 measured frames.
    if (++framesMeasured == kReportFrames)
        YQ_LOG_INFO("RenderUiUploadFrames: measured 120 UI frames; window submissions {}, command draws {}, legacy "
                    "draws {}, legacy upload bytes {}, avoided dirty bytes {}, mean render CPU {:.1f} us; attempts {}, "
                    "unsupported fallback draws {}",
                    windowSubmissions, commandDraws, legacyDraws, legacyUploadBytes, avoidedDirtyBytes,
                    renderMicroseconds / kReportFrames, attempts, unsupportedFallbackDraws);
}

} // namespace yq::ui
