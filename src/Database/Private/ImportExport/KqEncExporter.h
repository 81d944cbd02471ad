#pragma once
// The voxel scene exporter. KqEncExporter groups writes into atoms and collects atoms
// into blocks of at most the block size, flushed as LZMA, zstd or stored blocks (or
// written plainly with no encoding); KqIEKqExportVScene writes a whole layer set to
// "<target>~" and renames it over the target only when everything was written.

#include "Database/Private/BtStorage/BtStorage.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct ZSTD_CCtx_s;

namespace yq::database {

class LayerManager;

struct ExportSettings {
    std::uint32_t encoding = 3; // 0 none, 2 LZMA, 3 zstd
    std::uint64_t blockSize = 1u << 20;
    std::uint32_t quality = 87; // zstd level = quality x 9 / 100
    std::int32_t firstLodWithData = -1;
    std::int32_t lastLodWithData = -1;
    Box3i box; // empty: every BT
};

class KqEncExporter {
public:
    static constexpr std::size_t kAtomBytes = 65536;
    static constexpr float kSkipRatio = 0.96f;

    KqEncExporter(FILE* file, const ExportSettings& settings);
    ~KqEncExporter();
    KqEncExporter(const KqEncExporter&) = delete;
    KqEncExporter& operator=(const KqEncExporter&) = delete;

    int StartEncoding(std::uint32_t encoding);
    int WritePart(const void* bytes, std::size_t n);
    // Appends and commits the atom; (null, 0) commits what the atom buffer holds.
    int Write(const void* bytes, std::size_t n);
    // [tag, value] as one atom.
    template <class T>
    int Pair(std::uint32_t tag, T value) {
        if (WritePart(&tag, 4) != 0) return -1;
        return Write(&value, sizeof(T));
    }
    // Flushes the pending block (every layer starts a new one).
    int FlushPending();
    // Flushes, closes the file; false when anything failed on the way.
    int Close();

    std::uint64_t sourceBytes = 0, writtenBytes = 0, encBlocks = 0, plainWrites = 0, encFailBlocks = 0,
                  encSkippedBlocks = 0;

private:
    int WriteFile(const void* bytes, std::size_t n);
    // The pending block by the current encoding.
    int FlushBlock();
    int FlushLzmaBlock();
    int FlushZstdBlock();
    // Counts the compressed block and writes it, or the source stored when compression
    // gained too little; empties the source buffer.
    int WriteEncodedBlock(std::uint32_t tag);

    FILE* file;
    ExportSettings settings;
    std::uint32_t encoding = 0;
    std::vector<std::uint8_t> atom;
    std::vector<std::uint8_t> source; // the block being collected
    std::vector<std::uint8_t> dest;
    ZSTD_CCtx_s* zstd = nullptr;
};

// Writes a layer set to a voxel scene file; 0 when the file was written and moved to
// the target name, non-zero on failure (the previous target is then untouched).
int KqIEKqExportVScene(LayerManager& manager, const std::string& targetPath, const ExportSettings* settings);

} // namespace yq::database
