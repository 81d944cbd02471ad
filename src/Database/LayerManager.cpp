/*
 * Runs one layer set: finding layers by name, adding and removing them, saving and loading their
 * list, gathering statistics, and importing or exporting scene files. The layers share one block
 * store, one load limiter and, when file-backed, one record store, and keep working with these
 * through raw pointers, so the shared objects have to outlive them. Record 0 is the header: saving
 * writes counters, constant blocks and the layer list there, and loading reads them back in the
 * same order. A layer id is its index in the slot vector, so removal empties a slot instead of
 * shifting the later ones.
 */
#include "Database/LayerManager.h"

#include "Core/Thread/Logging.h"
#include "Database/Private/DiffRecordStore.h"
#include "Database/Private/ImportExport/KqEncExporter.h"
#include "Database/Private/ImportExport/KqEncVSceneImporter.h"
#include "Database/Private/ImportExport/LongPoolTasks.h"
#include "Database/Private/PagedRecordFile.h"
#include "kq_t/KqTimer.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <chrono>
#include <cstring>

namespace yq::database {

namespace {
// The test for '\0' comes first because strchr also finds the terminator of its list, which would
// make the end of a string count as a delimiter.
bool IsDelimiter(char c) { return c != '\0' && std::strchr("/\\ \t\n,.:;'`?!\"", c) != nullptr; }
} // namespace

// Matching is by bytes and case-sensitive. The length tests precede memcmp so that it never reads
// past the shorter string. An unknown kind matches nothing.
bool LayerManager::NameMatches(const char* name, const char* pattern, std::int32_t kind) {
    const std::size_t n = std::strlen(name), p = std::strlen(pattern);
    switch (kind) {
    case Equal: return n == p && std::memcmp(name, pattern, p) == 0;
    case StartsWith: return n >= p && std::memcmp(name, pattern, p) == 0;
    case Contains: return std::strstr(name, pattern) != nullptr;
    case EndsWith: return n >= p && std::memcmp(name + n - p, pattern, p) == 0;
    case WholeWord: {
        // Only the first occurrence is tested.
        const char* at = std::strstr(name, pattern);
        if (!at) return false;
        // With the pattern "wall", "big.wall" matches: '.' stands before it and the terminator
        // after it. "redwall" fails on the 'd' in front and "walls" on the 's' behind. Reading
        // at[p] stays in bounds, since strstr has matched p characters and at worst the terminator
        // follows.
        const bool startOk = at == name || IsDelimiter(at[-1]);
        const char after = at[p];
        return startOk && (after == '\0' || IsDelimiter(after));
    }
    default: return false;
    }
}

// The sign is tested before the cast, as a negative id would turn into a huge index.
Layer* LayerManager::GetLayer(std::int32_t id) const {
    if (id < 0 || std::size_t(id) >= layers.size()) return nullptr;
    return layers[std::size_t(id)].get();
}

std::uint32_t LayerManager::FindLayerIndex(const char* pattern, std::int32_t kind) const {
    if (!pattern) return 0xFFFFFFFFu;
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i] && NameMatches(layers[i]->name.c_str(), pattern, kind)) return std::uint32_t(i);
    return 0xFFFFFFFFu;
}

Layer* LayerManager::FindLayer(const char* pattern, std::int32_t kind) const {
    // The "none" value 0xFFFFFFFF becomes -1 in the cast, which GetLayer answers with null, so a
    // failed search needs no test of its own.
    return GetLayer(std::int32_t(FindLayerIndex(pattern, kind)));
}

LayerManager::LayerManager(std::unique_ptr<RecordStore> recs, std::uint64_t preferredLoad, std::int32_t version)
    : records(std::move(recs)), limiter(std::make_unique<LoadLimiter>(preferredLoad)), memoryVersion(version) {
    // The order in the list gives the constants their indices: the zero block is 0, the block of
    // ones is 1.
    BlockBytes zero{}, ones;
    ones.fill(0xFF);
    blockStore = std::make_unique<BlockStore>(std::vector<BlockBytes>{zero, ones});
}

LayerManager::~LayerManager() {
    if (persistent) Save();
    layers.clear(); // storages before the block store and the limiter they use
}

std::unique_ptr<LayerManager> LayerManager::Create(std::unique_ptr<RecordStore> recs, std::uint64_t preferredLoad,
                                                   bool persistent) {
    // Version -1 together with a record store is what makes AddLayer create record-backed layers.
    auto m = std::make_unique<LayerManager>(std::move(recs), preferredLoad, -1);
    auto header = m->records->CreateRecord();
    if (!header) throw RecordCreateError(header.error());
    // Set only once the header record exists: if its creation throws, the destructor of the
    // half-made manager runs with the flag still false and does not try to save.
    m->persistent = persistent;
    return m;
}

std::unique_ptr<LayerManager> LayerManager::CreateTemporary(std::uint64_t preferredLoad, const std::string& folder) {
    auto& fs = DbFileSystem::Get();
    const std::string name = fs.TempFileName(folder);
    // An empty name is turned into a failed result, so both ways of failing meet in the one check
    // below.
    auto file = name.empty() ? RecordResult<std::unique_ptr<PagedRecordFile>>(Unexpected(std::string("no name")))
                             : PagedRecordFile::Create(name, true, fs);
    if (!file) {
        YQ_LOG_ERROR("Failed to create storage interface for temporary file");
        return nullptr;
    }
    try {
        // Not persistent, so the destructor skips saving. The error thrown for a missing header
        // record is caught here and becomes null like the other failures.
        return Create(std::move(*file), preferredLoad, false);
    } catch (const RecordCreateError&) {
        YQ_LOG_ERROR("Failed to create storage interface for temporary file");
        return nullptr;
    }
}

std::unique_ptr<LayerManager> LayerManager::LoadFromFile(const std::string& path, std::uint64_t preferredLoad) {
    auto store = DiffRecordStore::Open(path, DbFileSystem::Get());
    if (!store) {
        YQ_LOG_ERROR("Failed to create storage interface for {}", path);
        return nullptr;
    }
    auto m = std::make_unique<LayerManager>(std::move(*store), preferredLoad, -1);
    m->persistent = true;
    m->Load();
    return m;
}

namespace {
// Builds the value from its bytes, lowest first, so the stored format does not depend on the
// machine's byte order: 0x34, 0x12 gives 0x1234. On a short read the target keeps its value.
template <class T>
bool GetLe(RecordReader& r, T& v) {
    std::uint8_t b[sizeof(T)];
    if (!r.Read(b, sizeof b)) return false;
    std::uint64_t x = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) x |= std::uint64_t(b[i]) << (8 * i);
    v = T(x);
    return true;
}
// The counterpart of GetLe. The width written is that of T, so the casts at the call sites are
// part of the file format.
template <class T>
void PutLe(std::vector<std::uint8_t>& out, T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(std::uint8_t(std::uint64_t(v) >> (8 * i)));
}
} // namespace

// Reads three 64-bit counters, a 32-bit block count, the blocks, a 32-bit layer count and then id,
// name length and name bytes per layer. Any change here needs the same change in Save. A failure
// part way leaves the layers read so far in place.
bool LayerManager::Load() {
    if (!records) return false;
    auto r = records->OpenReader(0);
    std::uint64_t pages = 0, bt = 0, elm = 0;
    std::uint32_t n = 0;
    if (!GetLe(*r, pages) || !GetLe(*r, bt) || !GetLe(*r, elm) || !GetLe(*r, n)) return false;
    // The saved totals go into the evicted counters because nothing is in memory yet; current plus
    // evicted then gives the right total from the start.
    limiter->evictedPageCount = pages;
    limiter->evictedBtBytes = bt;
    limiter->evictedElmBytes = elm;
    // Counts from the file are checked against the bytes its record still holds.
    if (n > r->GetBytesLeft() / kBlockBytes) {
        YQ_LOG_ERROR("The layer set header holds more blocks than its record");
        return false;
    }
    std::vector<BlockBytes> blocks(n);
    for (auto& b : blocks)
        if (!r->Read(b.data(), kBlockBytes)) return false;
    // Has to come before the layers are made, since it replaces the block store and each new layer
    // is handed the pointer to it.
    SetConstantBlocks(blocks);
    std::uint32_t count = 0;
    // 12 bytes is the smallest layer entry: 8 for the record id and 4 for the name length. With 30
    // bytes left, a count above 2 is refused. Dividing the remainder avoids a product that could
    // overflow.
    if (!GetLe(*r, count) || count > r->GetBytesLeft() / 12) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t id = 0;
        std::uint32_t len = 0;
        if (!GetLe(*r, id) || !GetLe(*r, len) || len > r->GetBytesLeft()) return false;
        std::string name(len, '\0');
        if (len && !r->Read(name.data(), len)) return false;
        auto layer = std::make_unique<Layer>(blockStore.get(), records.get(), limiter.get(), id);
        layer->name = std::move(name);
        layers.push_back(std::move(layer));
        ++layerCount;
    }
    return true;
}

// Writes the header, then each layer, then commits. A failure does not stop the remaining layers
// from being saved, but it prevents the commit.
bool LayerManager::Save() {
    if (!records) return false;
    std::vector<std::uint8_t> out;
    // Loaded and evicted parts are stored as one sum: 3 loaded and 5 evicted pages are written as
    // 8, which Load takes as 8 evicted.
    PutLe(out, limiter->GetLoadedPageCount() + limiter->evictedPageCount);
    PutLe(out, limiter->currentBtBytes.load() + limiter->evictedBtBytes);
    PutLe(out, limiter->currentElmBytes.load() + limiter->evictedElmBytes);
    const std::uint32_t n = std::uint32_t(blockStore->GetConstantCount());
    PutLe(out, n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* b = blockStore->GetData(i);
        out.insert(out.end(), b, b + kBlockBytes);
    }
    // The count must equal the number of entries written below, which holds because layerCount
    // follows the occupied slots. Empty slots are not stored, so ids close up on loading: slots A,
    // empty, C come back as A = 0 and C = 1.
    PutLe(out, std::uint32_t(layerCount));
    for (auto& l : layers) {
        if (!l) continue;
        PutLe(out, l->GetRecordId());
        PutLe(out, std::uint32_t(l->name.size()));
        out.insert(out.end(), l->name.begin(), l->name.end());
    }
    // The inner scope ends the header's writer before the layers begin writing to the same record
    // store.
    bool ok;
    {
        auto w = records->OpenWriter(0);
        ok = w->Write(out.data(), out.size()).has_value() && w->Close().has_value();
    }
    for (auto& l : layers)
        if (l && !l->Save()) ok = false;
    // Only a whole save becomes what the file shows after a crash.
    if (ok) {
        if (auto c = records->Commit(); !c) {
            YQ_LOG_ERROR("Cannot commit the saved layer set: {}", c.error());
            ok = false;
        }
    }
    return ok;
}

void LayerManager::GetMemoryStats(LayerSetMemoryStats& o) const {
    const LoadLimiter& l = *limiter;
    o.currentLoad = l.GetCurrentLoad();
    o.peakLoad = l.GetPeakLoad();
    o.totalLoad = o.currentLoad + l.evictedLoad;
    o.loadedPages = l.GetLoadedPageCount();
    o.peakLoadedPages = l.peakLoadedPageCount;
    o.totalPages = o.loadedPages + l.evictedPageCount;
    o.currentBtBytes = l.currentBtBytes.load();
    o.peakBtBytes = l.peakBtBytes.load();
    o.totalBtBytes = o.currentBtBytes + l.evictedBtBytes;
    o.currentElmBytes = l.currentElmBytes.load();
    o.peakElmBytes = l.peakElmBytes.load();
    o.totalElmBytes = o.currentElmBytes + l.evictedElmBytes;
    o.blockStoreBytes = blockStore->GetBlockCount() * kBlockBytes;
}

void LayerManager::GetPagingStats(LayerSetPagingStats& o) const {
    const LoadLimiter& l = *limiter;
    // For 200 accesses with 50 loads this gives 150 hits, a hit ratio of 0.75 and a load ratio of
    // 0.25.
    o.accesses = l.accessCount.load();
    o.loads = l.loadCount;
    o.hits = o.accesses - o.loads;
    // Plain divisions: 0 / 0 gives not-a-number, as the statistics expect.
    o.hitRatio = double(o.hits) / double(o.accesses);
    o.loadRatio = double(o.loads) / double(o.accesses);
    o.evictions = l.evictionCount;
    o.timedReads = l.readCount;
    o.minRead = double(l.shortestReadTime) / 1000.0;
    o.maxRead = double(l.longestReadTime) / 1000.0;
    o.avgRead = double(l.totalReadTime) / double(l.readCount) / 1000.0;
    o.totalRead = double(l.totalReadTime) / 1000.0;
    o.timedSaves = l.saveCount;
    o.minSave = double(l.shortestSaveTime) / 1000.0;
    o.maxSave = double(l.longestSaveTime) / 1000.0;
    o.avgSave = double(l.totalSaveTime) / double(l.saveCount) / 1000.0;
    o.totalSave = double(l.totalSaveTime) / 1000.0;
    o.currentAccessors = l.currentAccessors.load();
    o.peakAccessors = l.peakAccessors.load();
}

void LayerManager::RemoveLayerSafe(std::int32_t id) {
    if (!GetLayer(id)) {
        YQ_LOG_WARN("Cannot remove layer: Invalid Layer ID: {}", id);
        return;
    }
    RemoveLayer(id);
}

// The size is read again on each pass because RemoveLayer can shrink the vector. With two layers,
// removing 0 leaves an empty slot, and removing 1 drops both slots and ends the loop.
void LayerManager::RemoveAllLayers() {
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i]) RemoveLayer(std::int32_t(i));
}

namespace {
// Every BT of every layer: layers in id order, levels in order, BTs by a read walk.
class AllLayersBtEnumerator final : public BtContentEnumerator {
public:
    explicit AllLayersBtEnumerator(const std::vector<std::unique_ptr<Layer>>& layers) : layers(layers) { Settle(); }
    bool IsValid() override { return it.IsValid(); }
    const std::uint8_t* Current() override { return it.GetReadData(); }
    void Next() override {
        it.Next();
        Settle();
    }

private:
    // Moves on until the walk stands on a BT or the layers run out, passing over empty levels,
    // empty slots and layers without storage. The started flag keeps the first call on level 0;
    // later calls go one level up. Two layers of two levels are visited as (0,0), (0,1), (1,0),
    // (1,1).
    void Settle() {
        while (!it.IsValid()) {
            if (started) ++lod;
            started = true;
            while (layer < layers.size() && (!layers[layer] || !layers[layer]->GetStorage() ||
                                             lod >= layers[layer]->GetLodCount())) {
                ++layer;
                lod = 0;
            }
            if (layer >= layers.size()) return;
            it = layers[layer]->ReadBtIterator(lod, false);
        }
    }
    // Held by reference: the vector must outlive the enumerator and keep its layers during the
    // walk.
    const std::vector<std::unique_ptr<Layer>>& layers;
    std::size_t layer = 0;
    std::uint32_t lod = 0;
    bool started = false;
    ReadBtIterator it;
};

// Shows only those BTs of the inner enumerator that the filter passes. Skipping runs on
// construction and after every step, so whenever it is valid, the current BT is one that passed.
// The filter is referenced, not owned.
class FilteredBtEnumerator final : public BtContentEnumerator {
public:
    FilteredBtEnumerator(std::unique_ptr<BtContentEnumerator> inner, const BlockFrequencyFilter& filter)
        : inner(std::move(inner)), filter(filter) {
        Skip();
    }
    bool IsValid() override { return inner->IsValid(); }
    const std::uint8_t* Current() override { return inner->Current(); }
    void Next() override {
        inner->Next();
        Skip();
    }

private:
    void Skip() {
        while (inner->IsValid() && !filter.Passes(inner->Current())) inner->Next();
    }
    std::unique_ptr<BtContentEnumerator> inner;
    const BlockFrequencyFilter& filter;
};
} // namespace

// Works in two passes, one to build the frequency filter and one to select among the blocks it
// passes. An enumerator only moves forward, so each pass gets its own.
void LayerManager::RebuildConstantBlocks() {
    std::uint64_t total = 0;
    for (auto& l : layers)
        if (l)
            for (std::uint32_t i = 0; i < l->GetLodCount(); ++i) total += l->GetBtCount(i);
    constexpr std::uint64_t kTarget = 0x1000000;
    AllLayersBtEnumerator counting(layers);
    const BlockFrequencyFilter filter(counting, total, kTarget);
    SetConstantBlocks(BlockStore::SelectConstantBlocks(
        std::make_unique<FilteredBtEnumerator>(std::make_unique<AllLayersBtEnumerator>(layers), filter), kTarget));
}

// The preferred load is the largest 64-bit value. Without records, Load and Save return false, and
// AddLayer takes its in-memory branch.
std::unique_ptr<LayerManager> LayerManager::CreateInMemory(std::int32_t version) {
    if (version != 13) return nullptr;
    return std::make_unique<LayerManager>(nullptr, ~std::uint64_t(0), version);
}

// The old store must stay alive until every layer has switched, so it is replaced only after the
// loop.
void LayerManager::SetConstantBlocks(const std::vector<BlockBytes>& blocks) {
    auto fresh = std::make_unique<BlockStore>(blocks);
    for (auto& l : layers)
        if (l) l->SetBlockStore(fresh.get());
    blockStore = std::move(fresh);
}

// Appends and never fills a gap, so the ids of existing layers stay as they are. An id dropped
// from the end can return: after removing layer 1 of two, the next new layer is 1 again.
std::uint32_t LayerManager::AddLayer() {
    if (!limiter)
        layers.push_back(std::make_unique<Layer>());
    else if (memoryVersion < 0 && records)
        layers.push_back(std::make_unique<Layer>(blockStore.get(), records.get(), limiter.get(), kNoRecord));
    else
        layers.push_back(std::make_unique<Layer>(blockStore.get(), limiter.get(), std::uint32_t(memoryVersion)));
    ++layerCount;
    return std::uint32_t(layers.size() - 1);
}

void LayerManager::RemoveLayer(std::int32_t id) {
    if (!GetLayer(id)) return;
    // Moving the pointer out leaves the slot null, which is how an empty slot is recognised. For
    // slots A, empty, C, removing 2 drops the last two slots and leaves only A.
    std::unique_ptr<Layer> layer = std::move(layers[std::size_t(id)]);
    layer->Remove(); // its record and page records go with it
    --layerCount;
    while (!layers.empty() && !layers.back()) layers.pop_back();
}

bool LayerManager::LoadVoxelSceneFile(const std::string& path, const ImportSettings* given, ImportResult* result) {
    ImportSettings settings = given ? *given : ImportSettings();
    // Works on a copy, so the caller's settings stay unchanged. Bits 0 and 1 are forced on and bit
    // 3 off, the others kept: 12 becomes 7.
    settings.options = (settings.options | 3) & ~8u;
    LongPoolTasks tasks;
    _KqTimer timer;
    timer.Update();
    const std::int64_t startUs = timer.elapsedUs;
    // The importer gets a pointer to the local task object, or null without a pool; declared
    // earlier, that object is destroyed after the importer.
    KqEncVSceneImporter importer(*this, settings, tasks.HasPool() ? &tasks : nullptr);
    const int r = importer.ImportFile(path, result);
    timer.Update();
    const double seconds = double(timer.elapsedUs - startUs) * 1e-6;
    auto& log = LegacyLog();
    // Negative codes mean failure. The timing, the read statistics and loadSeconds are still
    // reported afterwards in that case.
    if (r < 0) {
        log.PutText("Importing from ").PutText(path.c_str()).PutText(" failed with error code ");
        log.PutInt(r).PutText("\n");
        YQ_LOG_ERROR("Importing from {} failed with error code {}", path, r);
    }
    log.PutText("Loading from disk done in ").PutText(TFmt::Float(float(seconds), 3, false)).PutText("s. ");
    KqEncImporter::PrintReadStats(importer.GetReadStats(), seconds);
    if (result) result->loadSeconds = float(seconds);
    return r >= 0;
}

bool LayerManager::SaveVoxelSceneFile(const std::string& path, const ExportSettings* settings, float* seconds) {
    const auto start = std::chrono::steady_clock::now();
    const int r = KqIEKqExportVScene(*this, path, settings);
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    // The time is stored for a failed export too, so the return value alone tells success. Only 0
    // counts as success here, while the import accepts any code that is not negative.
    if (seconds) *seconds = float(double(ns) / 1e9);
    return r == 0;
}

} // namespace yq::database
