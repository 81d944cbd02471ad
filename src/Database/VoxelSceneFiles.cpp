/*
 * Wraps the importer and exporter of voxel scene files with timing and logging, and hands their
 * result codes back unchanged.
 */
#include "Database/VoxelSceneFiles.h"

#include "Core/Thread/Logging.h"
#include "Database/LayerManager.h"
#include "Database/Private/ImportExport/LongPoolTasks.h"
#include "kq_t/TLogStream.h"

#include <chrono>

namespace yq::database {

int LoadVoxelSceneFile(LayerManager& manager, const std::string& path, ImportResult* result,
                       const ImportSettings* given) {
    ImportSettings settings = given ? *given : ImportSettings();
    // Options 1 and 2 are forced on and 8 is forced off, whatever the caller passed: 12 becomes
    // 15, then 7. This changes the local copy only.
    settings.options = (settings.options | 3) & ~8u;
    LongPoolTasks tasks;
    const auto start = std::chrono::steady_clock::now();
    KqEncVSceneImporter importer(manager, settings, tasks.HasPool() ? &tasks : nullptr);
    const int r = importer.ImportFile(path, result);
    const float seconds = std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
    // The time is stored for a failed import too; result may be null.
    if (result) result->loadSeconds = seconds;
    if (r < 0) {
        LegacyLog().PutColor(12).PutText("Importing from ").PutText(path.c_str()).PutText(" failed with error code ");
        LegacyLog().PutInt(r).PutText("\n").PutColor(7);
        YQ_LOG_ERROR("Importing from {} failed with error code {}", path, r);
    }
    return r;
}

int SaveVoxelSceneFile(LayerManager& manager, const std::string& path, const ExportSettings* settings) {
    const auto start = std::chrono::steady_clock::now();
    const int r = KqIEKqExportVScene(manager, path, settings);
    // Logged whether or not the export succeeded, so only the returned code tells a caller of a
    // failure.
    YQ_LOG_INFO("Saving {} took {:.3f} s", path,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return r;
}

} // namespace yq::database
