/*
 * Gathers the world scene's helpers for data paths, render modes, long loads, leak detection,
 * voxel statistics and power-of-two scaling. The data folder is one process-wide string shared by
 * its setter, its getter and the skybox path builder, so a path reflects the folder set before the
 * call. The two diagnostic methods write their results both to the coloured legacy log and to the
 * regular one.
 */
#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/FirstSceneInternal.h"
#include "Studio/Korvane/LinesObject.h"
#include "Studio/Korvane/VArezedObject.h"
#include "Studio/Korvane/VoxelRenderModes.h"

#include "Core/CommandLine.h"
#include "Core/File/FilePath.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Database/LayerManager.h"
#include "Database/SurfaceStats.h"
#include "Scene/LegacyCodeMemLeakDetector.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "game_volume/kqVolumeMatterStats.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace yq::studio {

namespace {
std::string& AppDataFolderText() {
    // Built on first use, so the default is in place even for a caller that runs during static
    // initialisation.
    static std::string folder = "Data";
    return folder;
}

std::string Grouped(std::int64_t v) { return TFmt::Int64(v, 0, '0', ','); }
} // namespace

void SetWorldSceneAppDataFolder(const std::string& folder) { AppDataFolderText() = folder; }
const std::string& GetWorldSceneAppDataFolder() { return AppDataFolderText(); }

std::string DefaultEnvironmentImagePath() {
    return FilePath::FromUtf8(AppDataFolderText()).AppendUTF8("Textures/skybox/day_lightflow.jpg").ToUTF8();
}

void ApplyVoxelRenderModes(RendVars& vars, YQRendVolume::_YQVVRenderer& renderer) {
    const VoxelRenderCliModes& modes = GetVoxelRenderCliModes();
    // Each mode is loaded once and the renderer is filled from vars, so both hold the same value
    // even if the shared mode changes meanwhile.
    vars.pbrMode = modes.pbrMode.load();
    vars.raGroupingMode = modes.groupingMode.load();
    renderer.common.pbrMode = vars.pbrMode;
    renderer.common.raGroupingMode = vars.raGroupingMode;
}

LongLoadGuard::LongLoadGuard() { YQLog::Get().SetMainThreadWatching(false); }
// Switches watching on without restoring an earlier state, so when guards nest, the end of the
// inner one also ends the outer one's effect.
LongLoadGuard::~LongLoadGuard() { YQLog::Get().SetMainThreadWatching(true); }

void FirstScene::InitMemLeakDetector() {
    const double k = CommandLine::ProcessWide().GetOptionDouble("legacy-memleaktest-time-cf", 1.0);
    memLeakDetector_ = std::make_unique<scene::DebugLegacyCodeMemLeakDetector>(1.0, k);
    const scene::DebugLegacyCodeMemLeakDetector& d = *memLeakDetector_;
    // Read back from the detector rather than computed here; the order must match kLabels, which
    // the loop below pairs by index.
    memLeakSettings_ = {d.GetAllowedGrowthPerHourPct(), d.GetCurrentMeasurementPeriodS(),
                        d.EarlyState().mTriggerTimestampS, d.LateState().mTriggerTimestampS};
    static constexpr const char* kLabels[] = {"  mAllowedGrowthPerHourPct: ", "  mCurrentMeasurementPeriodS: ",
                                              "  mEarlyState.mTriggerTimestampS: ",
                                              "  mLateState.mTriggerTimestampS: "};
    {
        // Held over the heading and all four values so that they stay together in the log.
        auto line = LegacyLog().LockLine();
        LegacyLog().PutText("Legacy code memleak/allocation anomaly detection setup:\n");
        for (int i = 0; i < 4; ++i)
            LegacyLog().PutText(kLabels[i]).PutText(fmt::format("{:.2f}\n", memLeakSettings_[i]).c_str());
    }
    YQ_LOG_INFO("Legacy code memleak/allocation anomaly detection setup:");
    YQ_LOG_INFO("  mAllowedGrowthPerHourPct: {}", memLeakSettings_[0]);
    YQ_LOG_INFO("  mCurrentMeasurementPeriodS: {}", memLeakSettings_[1]);
    YQ_LOG_INFO("  mEarlyState.mTriggerTimestampS: {}", memLeakSettings_[2]);
    YQ_LOG_INFO("  mLateState.mTriggerTimestampS: {}", memLeakSettings_[3]);
}

void FirstScene::PrintVoxelMatterStats(std::int32_t c) {
    TLogIndentScope scope(&LegacyLog(), 2, "Calculating voxel stats..");
    // The collection's report first; it checks the index itself.
    volume::PrintPlotterHeadMatterStats(volume::GetCollectionTable(), c);
    // The index is used directly on the collections array below, so the range has to be checked
    // here as well.
    if (c < 0 || c >= LegacySceneWorld::kCollections)
        return;
    database::LayerManager* layers = GetLegacySceneWorld()->collections[c].get();
    if (!layers)
        return;
    LegacyLog().PutText("Surface voxels (may take a while): ");
    const std::uint32_t volume = layers->FindLayerIndex("volume", database::LayerManager::WholeWord);
    database::SurfaceStats stats;
    // Without a "volume" layer the scan is skipped and the default-constructed stats are printed.
    if (volume != 0xFFFFFFFFu)
        stats = database::_ZdVolumeSurfaceUtil::_SurfStats(*layers, static_cast<std::int32_t>(volume), nullptr, 0, 4,
                                                           false, false);
    const std::string surface = Grouped(stats.surfaceVoxels);
    const std::string tested = Grouped(stats.voxels);
    LegacyLog()
        .PutColor(TLogColor::White)
        .PutText(("Surface voxels: " + surface + " (total tested: " + tested + ")\n").c_str())
        .PutColor(TLogColor::Grey);
    YQ_LOG_INFO("Surface voxels: {} (total tested: {}", surface, tested);
}

// Returns the exponent k from -9 to 9 that brings m * 2^k closest to wanted by absolute
// difference, not by ratio. With m = 3 and wanted = 20, the candidates 6, 12, 24 and 48 differ by
// 14, 8, 4 and 28, so the result is 3.
std::int32_t BestPotScale(double m, double wanted) {
    std::int32_t best = 0;
    double bestDiff = std::fabs(m - wanted);
    // For positive m only one direction can get closer: halving when m is too large, doubling
    // otherwise.
    const std::int32_t step = m > wanted ? -1 : 1;
    for (std::int32_t i = 1; i <= 9; ++i) {
        const std::int32_t k = i * step;
        const double diff = std::fabs(std::ldexp(m, k) - wanted);
        // The strict comparison keeps the smaller shift on a tie: m = 2 and wanted = 3 give 0, as
        // 2 and 4 are equally far away.
        if (diff < bestDiff) {
            bestDiff = diff;
            best = k;
        }
    }
    return best;
}

} // namespace yq::studio
