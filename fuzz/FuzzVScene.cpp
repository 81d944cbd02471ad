// Fuzz target: a crafted voxel scene file (raw, or with LZMA, zstd and stored blocks)
// imported into an in-memory layer set through the real block reader and parser.
// Every count and index from the file must be refused or bounded: no crash, no
// unbounded allocation, no hang. The bytes are imported without a pool (blocks decoded
// inline), then twice with blocks decoded on a pool: once writing each BT at once,
// once with the blocks parsed on the pool and the BT writes there, batched per storage
// shard; all three must give the same result code, content box and every BT, value
// and count (a bad block read ahead fails a load where a load without a pool meets it).
// What an input costs: those three loads, each into a layer set of its own, whose layers'
// storages make the shard table of every level they touch (512 shards a level), and the
// comparison of every BT; with two other targets beside it 55-90 inputs a second under
// the sanitizers. The three loads are the check itself, and a layer set reused between
// inputs would carry one input's layers into the next, so an input costs no less.

#include "Core/Thread/ThreadPool.h"
#include "Database/LayerManager.h"
#include "Database/Private/ImportExport/KqEncVSceneImporter.h"
#include "Database/Private/ImportExport/LongPoolTasks.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

using namespace yq::database;

struct Imported {
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    int result = 0;
    ImportResult box;
};

Imported Import(const uint8_t* data, size_t size, TaskRunner* pool, bool parallelWrites) {
    Imported r;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return r;
    ImportSettings settings;
    settings.bufferBytes = 4096; // small: blocks and values split across reads
    settings.contentBoxLayer = 0;
    settings.parallelWrites = parallelWrites;
    KqEncVSceneImporter importer(*r.manager, settings, pool);
    r.result = importer.ImportScene(f, &r.box);
    std::fclose(f);
    return r;
}

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// Every result of got equals want's.
void SameLoads(const Imported& want, const Imported& got) {
    Check(want.result == got.result);
    Check(want.box.contentBox == got.box.contentBox);
    Check(want.manager->GetLayerSlotCount() == got.manager->GetLayerSlotCount());
    for (std::uint32_t i = 0; i < want.manager->GetLayerSlotCount(); ++i) {
        Layer* a = want.manager->GetLayer(std::int32_t(i));
        Layer* b = got.manager->GetLayer(std::int32_t(i));
        Check((a == nullptr) == (b == nullptr));
        if (!a) continue;
        Check(a->GetLodCount() == b->GetLodCount());
        for (std::uint32_t lod = 0; lod < a->GetLodCount(); ++lod) {
            Check(a->GetBtCount(lod) == b->GetBtCount(lod));
            Check(a->GetSharedBtCount(lod) == b->GetSharedBtCount(lod));
            for (auto it = a->ReadBtIterator(lod, false); it.IsValid(); it.Next()) {
                ReadBtRef r = b->GetReadBt(lod, it.GetBtPos());
                Check(r.Exists());
                Check(std::memcmp(r.GetReadData(), it.GetReadData(), kBlockBytes) == 0);
                Check(r.GetValue() == it.GetValue());
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static yq::ThreadPool pool(3, "LongPool");
    static LongPoolTasks tasks(&pool);
    Imported none = Import(data, size, nullptr, true);
    Imported one = Import(data, size, &tasks, false);
    Imported par = Import(data, size, &tasks, true);
    SameLoads(none, par);
    SameLoads(one, par);
    return 0;
}

