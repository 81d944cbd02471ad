#pragma once
// The voxel scene importer's parser: reads the logical stream of a voxel scene file
// through the block reader into a layer manager: templates become the shared block
// store's constants, layers are found or created by name, levels set up and BTs
// written.
//
// Everything the file states is checked before it is used: template indices and
// ranges (0 to 16,777,215), bits codes (0 to 9), level indices and voxel sizes (the
// levels a layer can hold), name lengths; the parser keeps no recursion, and its
// cost follows the bytes it reads.

#include "Database/BtRef.h"
#include "Database/Private/ImportExport/KqEncImporter.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace yq::database {

class Layer;
class LayerLod;
class LayerManager;

struct ImportSettings {
    Box3i filterBox;     // empty: no filtering
    bool invert = false; // with a filter box: skip BTs whose inside test equals this
    std::int32_t contentBoxLayer = -1;
    std::uint32_t options = 3; // bit 0 LOD actions and bit 1 BT actions become 0 for version 1.0
    std::size_t bufferBytes = KqEncImporter::kDefaultBufferBytes;
    // Mode text of the file open; only reading modes are accepted (no "w", "a" or "+").
    std::string openMode = "rbS";
    // With a pool of more than one thread, a level's BT writes run on the pool,
    // batched per storage shard, while this thread reads on; false writes every BT
    // on the calling thread in file order. Both leave the same BTs.
    bool parallelWrites = true;
};

struct ImportResult {
    Box3i contentBox;
    float loadSeconds = 0;
};

class KqEncVSceneImporter {
public:
    static constexpr std::uint32_t kMaxTemplateIndex = 16777216;
    static constexpr std::uint32_t kMaxNameBytes = 65536;

    KqEncVSceneImporter(LayerManager& manager, ImportSettings settings, TaskRunner* pool);

    // 0 on success, negative on failure.
    int ImportFile(const std::string& path, ImportResult* result);
    int ImportScene(FILE* file, ImportResult* result);

    // The block reader's statistics of the last scene stream read.
    const KqEncImporter::Stats& GetReadStats() const { return readStats; }

    std::uint64_t skippedByBox = 0;
    // Blocks whose packed groups were parsed ahead and taken as parsed: on the pool
    // thread that decoded them, or on the reading thread for the blocks it decoded
    // itself or read ahead before the level's parser was given.
    std::uint64_t blocksParsedOnPool = 0;
    // Write lists the reading thread wrote while the block it needed next was still
    // decoding.
    std::uint64_t listsWrittenWhileWaiting = 0;

    // One BT write of a level section, in file order, or (kGroup) the writes of one
    // or more packed groups of BT bytes, one after another in the decoded block, whose
    // BTs all lie in one storage node.
    struct BtWrite {
        enum Kind : std::uint8_t { kData, kTemplate, kTemplateAction, kGroup };
        Vec3i position;                  // kGroup: the first group's base, even on every axis
        std::uint32_t templateIndex = 0; // templates' index (kTemplate, kTemplateAction)
        Kind kind = kData;
        std::uint8_t action = 2;
        bool setValue = false; // kGroup: every BT of the first group has its value byte
        std::uint8_t value = 0;
        std::uint16_t codes = 0; // kGroup: the first group's codes, each 0 (none) or 2 (bytes)
        std::uint8_t groups = 1; // kGroup: how many groups; each after the last one's bytes
        // kData: the BT's 64 bytes, where the decoded block holds them (kept by the
        // write's list) or a copy the list keeps. kGroup: the first group's first BT's
        // bytes in the decoded block, each BT's bytes (and value byte) after the one
        // before, then the next group's header (tag, packed base, codes) and bytes.
        const std::uint8_t* data = nullptr;
    };
    // Calls f(base, codes, setValue, bytes) for each group of a kGroup write, in file
    // order (the parser checked every header it walks).
    template <class F>
    static void ForEachGroup(const BtWrite& w, F f) {
        Vec3i base = w.position;
        std::uint16_t codes = w.codes;
        bool setValue = w.setValue;
        const std::uint8_t* d = w.data;
        for (int k = 0;;) {
            f(base, codes, setValue, d);
            if (++k >= w.groups) return;
            // Every code is 0 or 2: one set bit a BT.
            d += std::size_t(__builtin_popcount(codes)) * (kBlockBytes + (setValue ? 1 : 0));
            std::uint32_t tag = 0;
            std::uint64_t packed = 0;
            std::memcpy(&tag, d, 4);
            std::memcpy(&packed, d + 4, 8);
            std::memcpy(&codes, d + 12, 2);
            setValue = tag == 12;
            base = KeyToPosition(packed);
            d += 14;
        }
    }
    // Calls f(position) for each BT a write makes.
    template <class F>
    static void ForEachPosition(const BtWrite& w, F f) {
        if (w.kind != BtWrite::kGroup) return f(w.position);
        ForEachGroup(w, [&](const Vec3i& base, std::uint16_t codes, bool, const std::uint8_t*) {
            for (int c = 0; c < 8; ++c)
                if ((codes >> (2 * c)) & 3)
                    f(Vec3i{base.x + (c & 1), base.y + ((c >> 1) & 1), base.z + ((c >> 2) & 1)});
        });
    }
    class WriteBatches;

private:
    int ImportVMan();
    int ImportVLayMan(ImportResult* result);
    int ImportLayerName(Layer*& layer, std::int32_t& index);
    int ImportVLod(Layer& layer, ImportResult* result);
    int ImportBt(BtRef& bt, const std::uint8_t* data, std::uint32_t action, std::uint32_t bitsCode) const;
    // The incoming bytes d written into a BT's bytes by the action (created: the BT
    // was made for it, its bytes not yet written); 0, or -1 for an action the format
    // lacks (logged).
    static int WriteBtBytes(std::uint8_t* bt, bool created, const std::uint8_t* d, std::uint32_t action,
                            std::uint32_t bitsCode);
    // Moves bt to the write's position and makes it (kGroup: its BTs, a node at
    // once); 0, or -1 (logged).
    int ApplyBtWrite(BtRef& bt, const BtWrite& w, std::uint32_t bitsCode) const;
    void NoteImportedBts() const;
    bool Skipped(const Vec3i& p);
    void GrowContentBox(LayerLod& level, BtRef& bt, const Vec3i& p, ImportResult* result);
    int Tag(std::uint32_t& tag);
    // A BT's 64 bytes: in place in the current block (*block, when given, then refers
    // to it), else read into copy; null when the stream ends.
    const std::uint8_t* ReadBtData(BlockBytes& copy, std::shared_ptr<const std::uint8_t[]>* block, bool& inPlace);
    template <class T>
    bool Get(T& v) {
        return reader->Read(&v, sizeof(T)) == 0;
    }

    LayerManager& manager;
    ImportSettings settings;
    TaskRunner* pool;
    KqEncImporter* reader = nullptr;
    float version = 0;
    std::vector<BlockBytes> templates;
    std::vector<std::int32_t> templateMap;
    Box3i btFilter; // the filter box in BT positions of the current level
    KqEncImporter::Stats readStats;
};

} // namespace yq::database
