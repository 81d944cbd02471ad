#pragma once
// Loading and saving voxel scene files (".kq") into and from a layer manager, with
// timing and the reader's statistics: the entry points the world scene and voxel
// data resources use.

#include "Database/Private/ImportExport/KqEncExporter.h"
#include "Database/Private/ImportExport/KqEncVSceneImporter.h"

#include <string>

namespace yq::database {

class LayerManager;

// Imports a file into the layer set, decoding blocks on the long-task pool; 0 on
// success, negative on failure (logged with the path and the code).
int LoadVoxelSceneFile(LayerManager& manager, const std::string& path, ImportResult* result = nullptr,
                       const ImportSettings* settings = nullptr);
// Writes the layer set to the path (through "<path>~"); 0 on success.
int SaveVoxelSceneFile(LayerManager& manager, const std::string& path, const ExportSettings* settings = nullptr);

} // namespace yq::database
