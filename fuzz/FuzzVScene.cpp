// Fuzz target: a crafted voxel scene file (raw, or with LZMA, zstd and stored blocks)
// imported into an in-memory layer set through the real block reader and parser.
// Every count and index from the file must be refused or bounded: no crash, no
// unbounded allocation, no hang.

#include "Database/LayerManager.h"
#include "Database/Private/ImportExport/KqEncVSceneImporter.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return 0;
    auto manager = yq::database::LayerManager::CreateInMemory(13);
    yq::database::ImportSettings settings;
    settings.bufferBytes = 4096; // small: blocks and values split across reads
    yq::database::KqEncVSceneImporter importer(*manager, settings, nullptr);
    yq::database::ImportResult result;
    (void)importer.ImportScene(f, &result);
    std::fclose(f);
    return 0;
}
