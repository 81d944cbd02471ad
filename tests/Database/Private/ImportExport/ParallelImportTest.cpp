// Voxel scene loads whose BT writes run on a pool, batched per storage shard: every
// BT, value, count and content box equals what writing each BT on the reading thread
// in file order gives, and the written source; merges into one BT keep the file's
// order; failures part way give the same code and leave the same BTs.

#include "Core/Thread/ThreadPool.h"
#include "Database/LayerManager.h"
#include "Database/Private/ImportExport/KqEncExporter.h"
#include "Database/Private/ImportExport/KqEncVSceneImporter.h"
#include "Database/Private/ImportExport/LongPoolTasks.h"
#include "Database/Private/ImportExport/VoxelSceneFormat.h"
#include "../DbTestSupport.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>

namespace {

using namespace yq::database;

// A scene of two layers: an 8-bit one with three levels (BTs of own data, BTs
// holding templates, values), spread over negative and positive positions, and a
// 4-bit one with one level.
std::unique_ptr<LayerManager> MakeScene() {
    auto m = LayerManager::CreateInMemory(13);
    std::vector<BlockBytes> constants(3);
    constants[1].fill(0xFF);
    constants[2].fill(0x33);
    m->SetConstantBlocks(constants);
    std::mt19937 rng(5);
    Layer* a = m->GetLayer(std::int32_t(m->AddLayer()));
    a->name = "material";
    a->SetKind(13, false);
    a->bitsCode = 3;
    a->paramA = 1;
    a->paramB = 4;
    a->AddLod(3, 13);
    a->AddNextLod();
    a->AddNextLod();
    for (std::uint32_t lod = 0; lod < 3; ++lod)
        for (int i = 0; i < 20000 >> lod; ++i) {
            const Vec3i p{int(rng() % 200) - 100, int(rng() % 60) - 30, int(rng() % 90) - 45};
            BtRef h = a->GetBt(lod, p);
            if (i % 11 == 0) {
                bool created = false;
                h.SetBlockIndex(1 + std::uint32_t(i % 2), true, &created);
            } else {
                std::uint8_t* d = h.GetWriteData();
                for (int k = 0; k < 64; ++k) d[k] = std::uint8_t(k < 16 ? rng() : i + k);
            }
            if (i % 3 == 0) h.SetValue(std::uint8_t(1 + i % 200));
        }
    Layer* b = m->GetLayer(std::int32_t(m->AddLayer()));
    b->name = "mask";
    b->SetKind(12, true);
    b->paramB = 4;
    b->AddLod(3, 13);
    for (int i = 0; i < 30000; ++i) {
        BtRef h = b->GetBt(0, {i % 97, (i / 97) % 53, i / (97 * 53)});
        std::uint8_t* d = h.GetWriteData();
        for (int k = 0; k < 64; ++k) d[k] = std::uint8_t(rng() % 4);
    }
    return m;
}

// BT by BT: the same BTs, bytes, values, sharing, template indices and counts.
void ExpectSameLayers(LayerManager& want, LayerManager& got, const char* what) {
    ASSERT_EQ(got.GetLayerCount(), want.GetLayerCount()) << what;
    for (std::uint32_t i = 0; i < want.GetLayerSlotCount(); ++i) {
        Layer* w = want.GetLayer(std::int32_t(i));
        if (!w) continue;
        Layer* g = got.FindLayer(w->name.c_str(), 0);
        ASSERT_NE(g, nullptr) << what << " " << w->name;
        ASSERT_EQ(g->GetLodCount(), w->GetLodCount()) << what;
        for (std::uint32_t lod = 0; lod < w->GetLodCount(); ++lod) {
            ASSERT_EQ(g->GetBtCount(lod), w->GetBtCount(lod)) << what << " " << w->name << " lod " << lod;
            EXPECT_EQ(g->GetSharedBtCount(lod), w->GetSharedBtCount(lod)) << what;
            std::uint64_t seen = 0;
            for (auto it = w->ReadBtIterator(lod, false); it.IsValid(); it.Next(), ++seen) {
                const Vec3i p = it.GetBtPos();
                ReadBtRef r = g->GetReadBt(lod, p);
                ASSERT_TRUE(r.Exists()) << what << " " << p.x << "," << p.y << "," << p.z;
                ASSERT_EQ(std::memcmp(r.GetReadData(), it.GetReadData(), kBlockBytes), 0)
                    << what << " " << p.x << "," << p.y << "," << p.z;
                ASSERT_EQ(r.GetValue(), it.GetValue()) << what;
                ASSERT_EQ(r.InSharedStore(), it.InSharedStore()) << what;
                if (it.InSharedStore()) {
                    ASSERT_EQ(r.GetBlockIndex(), it.GetBlockIndex()) << what;
                }
            }
            EXPECT_EQ(seen, w->GetBtCount(lod)) << what;
        }
    }
}

struct Loaded {
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    int result = 0;
    ImportResult box;
    std::uint64_t skipped = 0;
    std::uint64_t parsedOnPool = 0;
    std::uint64_t listsWhileWaiting = 0;
};

Loaded Load(const std::string& path, bool parallel, TaskRunner* tasks, ImportSettings settings = {},
            std::unique_ptr<LayerManager> into = nullptr) {
    Loaded l;
    if (into) l.manager = std::move(into);
    settings.parallelWrites = parallel;
    KqEncVSceneImporter importer(*l.manager, settings, tasks);
    l.result = importer.ImportFile(path, &l.box);
    l.skipped = importer.skippedByBox;
    l.parsedOnPool = importer.blocksParsedOnPool;
    l.listsWhileWaiting = importer.listsWrittenWhileWaiting;
    return l;
}

class ParallelImport : public ::testing::Test {
protected:
    yq::ThreadPool pool{4, "LongPool"};
    LongPoolTasks tasks{&pool};
    yq::test::DbTempDir dir;
};

TEST_F(ParallelImport, EveryBtEqualsTheOneByOneLoadAndTheSource) {
    auto src = MakeScene();
    for (std::uint32_t encoding : {3u, 2u, 0u}) {
        ExportSettings s;
        s.encoding = encoding;
        s.blockSize = 48 << 10; // many blocks, so that batches span blocks
        const std::string path = dir / ("s" + std::to_string(encoding) + ".kq").c_str();
        ASSERT_EQ(KqIEKqExportVScene(*src, path, &s), 0);
        ImportSettings boxed;
        boxed.contentBoxLayer = 0;
        Loaded one = Load(path, false, &tasks, boxed);
        Loaded par = Load(path, true, &tasks, boxed);
        ASSERT_EQ(one.result, 0);
        ASSERT_EQ(par.result, 0);
        ExpectSameLayers(*src, *one.manager, "one by one");
        ExpectSameLayers(*src, *par.manager, "parallel");
        // The file's own actions ([1, 2], [6, 2]) instead of the automatic ones.
        ImportSettings stated = boxed;
        stated.options = 0;
        Loaded own = Load(path, true, &tasks, stated);
        ASSERT_EQ(own.result, 0);
        ExpectSameLayers(*src, *own.manager, "parallel, the file's own actions");
        EXPECT_TRUE(par.box.contentBox == one.box.contentBox);
        EXPECT_TRUE(par.box.contentBox.IsValid());
        // A filter box: the same BTs skipped and kept.
        ImportSettings filtered;
        filtered.filterBox.min = {-20 << 16, -10 << 16, -30 << 16};
        filtered.filterBox.max = {40 << 16, 10 << 16, 30 << 16};
        Loaded oneF = Load(path, false, &tasks, filtered);
        Loaded parF = Load(path, true, &tasks, filtered);
        ASSERT_EQ(oneF.result, 0);
        ASSERT_EQ(parF.result, 0);
        EXPECT_GT(parF.skipped, 0u);
        EXPECT_EQ(parF.skipped, oneF.skipped);
        ExpectSameLayers(*oneF.manager, *parF.manager, "filtered");
    }
    // A file-backed layer set (paged storage, pages evicted under a small load).
    ExportSettings s;
    const std::string path = dir / "paged.kq";
    ASSERT_EQ(KqIEKqExportVScene(*src, path, &s), 0);
    Loaded paged = Load(path, true, &tasks, {}, LayerManager::CreateTemporary(1 << 20, dir.Path()));
    ASSERT_EQ(paged.result, 0);
    ExpectSameLayers(*src, *paged.manager, "paged");
}

// A hand-made level section that writes the same BTs again and again with ACTION_ADD:
// each BT must end as the file's merges in order make it (non-zero bytes replace).
struct Stream {
    std::vector<std::uint8_t> b;
    void U32(std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i))); }
    void U16(std::uint16_t v) { for (int i = 0; i < 2; ++i) b.push_back(std::uint8_t(v >> (8 * i))); }
    void U64(std::uint64_t v) { for (int i = 0; i < 8; ++i) b.push_back(std::uint8_t(v >> (8 * i))); }
    void Text(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) b.push_back(std::uint8_t(s[i]));
    }
    void Pair(std::uint32_t t, std::uint32_t v) { U32(t); U32(v); }
};

using Key = std::tuple<int, int, int>;

Stream MergingScene(std::map<Key, BlockBytes>& expected, std::map<Key, std::uint8_t>& values,
                    std::size_t cutAt = 0) {
    Stream s;
    s.Text("KQSCENE\0", 8);
    s.Text("VLQKN\0\0\0", 8);
    s.Text("VLAYER\0\0", 8);
    s.Pair(5, 5); s.Text("merge", 5);
    s.Pair(8, 13); s.Pair(9, 3);
    s.Text("KQVLOD\0\0", 8);
    s.Pair(2, 0); s.Pair(3, 0); s.Pair(6, 1); // ACTION_ADD
    std::mt19937 rng(7);
    // Each group three times in a row (one batch), and the whole run twice (batches
    // apart).
    for (int round = 0; round < 2; ++round)
        for (int n = 0; n < 4500; ++n) {
            const int g = n / 3;
            const Vec3i base{2 * (g % 23) - 20, 2 * ((g / 23) % 17), 2 * (g / 391) - 4};
            const std::uint16_t mask = 0xAAAA; // all eight children with data
            s.U32(12); s.U64(PackBtPosition(base)); s.U16(mask);
            for (int c = 0; c < 8; ++c) {
                const Key k{base.x + (c & 1), base.y + ((c >> 1) & 1), base.z + ((c >> 2) & 1)};
                BlockBytes d{};
                for (int e = 0; e < 64; ++e) d[std::size_t(e)] = rng() % 3 == 0 ? std::uint8_t(1 + rng() % 255) : 0;
                const std::uint8_t v = std::uint8_t(rng());
                s.Text(reinterpret_cast<const char*>(d.data()), 64);
                s.b.push_back(v);
                if (cutAt && s.b.size() > cutAt) continue; // not in the cut file
                auto [it, fresh] = expected.try_emplace(k, d);
                if (!fresh)
                    for (int e = 0; e < 64; ++e)
                        if (d[std::size_t(e)]) it->second[std::size_t(e)] = d[std::size_t(e)];
                values[k] = v;
            }
        }
    s.Text("VLO<", 4); s.Text("VLA<", 4); s.Text("VLM<", 4); s.Text("FIL<", 4);
    return s;
}

TEST_F(ParallelImport, MergesIntoOneBtKeepTheFilesOrder) {
    std::map<Key, BlockBytes> expected;
    std::map<Key, std::uint8_t> values;
    const Stream s = MergingScene(expected, values);
    yq::test::WriteAll(dir / "m.kq", s.b);
    Loaded par = Load(dir / "m.kq", true, &tasks);
    Loaded one = Load(dir / "m.kq", false, &tasks);
    ASSERT_EQ(par.result, 0);
    ASSERT_EQ(one.result, 0);
    Layer* l = par.manager->FindLayer("merge", 0);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->GetBtCount(0), expected.size());
    for (const auto& [k, bytes] : expected) {
        ReadBtRef r = l->GetReadBt(0, {std::get<0>(k), std::get<1>(k), std::get<2>(k)});
        ASSERT_TRUE(r.Exists());
        ASSERT_EQ(std::memcmp(r.GetReadData(), bytes.data(), 64), 0);
        ASSERT_EQ(r.GetValue(), values[k]);
    }
    ExpectSameLayers(*one.manager, *par.manager, "merged");
}

TEST_F(ParallelImport, AFailurePartWayGivesTheSameCodeAndTheSameBts) {
    // A file that ends inside its level section: every BT read before the end is
    // written, none after, as when each is written at once.
    std::map<Key, BlockBytes> expected;
    std::map<Key, std::uint8_t> values;
    const std::size_t cut = 400000;
    Stream s = MergingScene(expected, values, cut);
    s.b.resize(cut);
    yq::test::WriteAll(dir / "cut.kq", s.b);
    Loaded par = Load(dir / "cut.kq", true, &tasks);
    Loaded one = Load(dir / "cut.kq", false, &tasks);
    EXPECT_LT(one.result, 0);
    EXPECT_EQ(par.result, one.result);
    ExpectSameLayers(*one.manager, *par.manager, "cut");
    Layer* l = par.manager->FindLayer("merge", 0);
    ASSERT_NE(l, nullptr);
    // The cut falls inside a group: its BTs before the cut were read whole.
    EXPECT_GE(l->GetBtCount(0), 1u);
    EXPECT_LE(l->GetBtCount(0), expected.size());

    // A zstd block that fails to decode in the middle of an exported scene: the same
    // code, the BTs of the blocks before it, nothing written after the load returns.
    auto src = MakeScene();
    ExportSettings es;
    es.encoding = 3;
    es.blockSize = 32 << 10;
    ASSERT_EQ(KqIEKqExportVScene(*src, dir / "z.kq", &es), 0);
    std::vector<std::uint8_t> bytes = yq::test::ReadAll(dir / "z.kq");
    // The tenth "ENC1" block: its encoded bytes overwritten.
    std::size_t at = 0;
    for (int n = 0; n < 10; ++n) {
        at = std::string(bytes.begin(), bytes.end()).find("ENC1", at + 1);
        ASSERT_NE(at, std::string::npos);
    }
    for (std::size_t k = at + 4 + 16 + 8; k < at + 4 + 16 + 200; ++k) bytes[k] ^= 0x5A;
    yq::test::WriteAll(dir / "zbad.kq", bytes);
    Loaded parZ = Load(dir / "zbad.kq", true, &tasks);
    Loaded oneZ = Load(dir / "zbad.kq", false, &tasks);
    EXPECT_LT(oneZ.result, 0);
    EXPECT_EQ(parZ.result, oneZ.result);
    ExpectSameLayers(*oneZ.manager, *parZ.manager, "bad block");
    EXPECT_GT(parZ.manager->FindLayer("material", 0)->GetBtCount(0), 0u);
}

// Loads `path` while both threads of a pool wait on the test until the load has
// returned: the reading thread writes every list itself, decodes every encoded block
// itself once it has written what was queued before it, and the tasks it posted
// start late, find nothing to take and touch nothing.
Loaded LoadOnBusyPool(const std::string& path) {
    yq::ThreadPool busy(2, "LongPool");
    LongPoolTasks busyTasks(&busy);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> waiting{0};
    for (int i = 0; i < 2; ++i)
        busy.Post([&, released] {
            ++waiting;
            released.wait();
        });
    while (waiting.load() < 2) std::this_thread::yield(); // both threads taken
    Loaded l = Load(path, true, &busyTasks);
    release.set_value();
    return l;
}

TEST_F(ParallelImport, ALoadFinishesWhileEveryPoolThreadIsBusy) {
    auto src = MakeScene();
    for (std::uint32_t encoding : {0u, 3u}) {
        ExportSettings s;
        s.encoding = encoding;
        s.blockSize = 32 << 10;
        const std::string path = dir / ("busy" + std::to_string(encoding) + ".kq").c_str();
        ASSERT_EQ(KqIEKqExportVScene(*src, path, &s), 0);
        Loaded l = LoadOnBusyPool(path);
        ASSERT_EQ(l.result, 0) << encoding;
        ExpectSameLayers(*src, *l.manager, "busy pool");
        // zstd blocks: each waits for a task that has not started, and the lists of
        // the blocks before it are written meanwhile, in their order.
        if (encoding == 3) {
            EXPECT_GT(l.listsWhileWaiting, 0u);
        }
    }
    // The lists written while a block waits, then a block that fails to decode in
    // the middle of a level, a file cut inside a block, and a block that states more
    // bytes than the file holds: the code and the BTs of a load writing each BT on
    // the reading thread, and nothing written after the load returns.
    ExportSettings es;
    es.encoding = 3;
    es.blockSize = 32 << 10;
    ASSERT_EQ(KqIEKqExportVScene(*src, dir / "z.kq", &es), 0);
    const std::vector<std::uint8_t> good = yq::test::ReadAll(dir / "z.kq");
    const std::string text(good.begin(), good.end());
    std::vector<std::size_t> tags; // every "ENC1" block
    for (std::size_t at = text.find("ENC1"); at != std::string::npos; at = text.find("ENC1", at + 1))
        tags.push_back(at);
    ASSERT_GT(tags.size(), 12u);
    std::vector<std::uint8_t> garbled = good, lying = good;
    for (std::size_t k = tags[10] + 28; k < tags[10] + 220; ++k) garbled[k] ^= 0x5A;
    for (int i = 0; i < 8; ++i) lying[tags[11] + 12 + std::size_t(i)] = i == 5 ? 1 : 0; // 2^40 encoded bytes
    const std::vector<std::uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(tags[9] + 40000));
    for (const auto& [name, bytes] : {std::pair{"garbled", garbled}, std::pair{"lying", lying}, std::pair{"cut", cut}}) {
        yq::test::WriteAll(dir / "bad.kq", bytes);
        Loaded busy = LoadOnBusyPool(dir / "bad.kq");
        Loaded pooled = Load(dir / "bad.kq", true, &tasks);
        Loaded one = Load(dir / "bad.kq", false, &tasks);
        EXPECT_LT(one.result, 0) << name;
        EXPECT_EQ(busy.result, one.result) << name;
        EXPECT_EQ(pooled.result, one.result) << name;
        EXPECT_GT(busy.listsWhileWaiting, 0u) << name;
        EXPECT_GT(one.manager->FindLayer("material", 0)->GetBtCount(0), 0u) << name;
        ExpectSameLayers(*one.manager, *busy.manager, name);
        ExpectSameLayers(*one.manager, *pooled.manager, name);
    }
}

TEST_F(ParallelImport, APoolOfOneThreadAndNoPoolWriteOnTheReadingThread) {
    // The batches need a pool of two threads or more; fewer gives the one-by-one path.
    auto src = MakeScene();
    ExportSettings s;
    s.encoding = 3;
    ASSERT_EQ(KqIEKqExportVScene(*src, dir / "p.kq", &s), 0);
    yq::ThreadPool single(1, "LongPool");
    LongPoolTasks one(&single);
    Loaded a = Load(dir / "p.kq", true, &one);
    Loaded b = Load(dir / "p.kq", true, nullptr);
    ASSERT_EQ(a.result, 0);
    ASSERT_EQ(b.result, 0);
    ExpectSameLayers(*src, *a.manager, "one thread");
    ExpectSameLayers(*src, *b.manager, "no pool");
}

// The bytes of a hand-made stream from `from` to `to` in zstd blocks of `blockBytes`
// decoded bytes each, cut wherever that falls (inside groups too); plain before and
// after. A block at index `badBlock` states more encoded bytes than the file holds.
std::vector<std::uint8_t> InZstdBlocks(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to,
                                       std::size_t blockBytes, int badBlock = -1) {
    std::vector<std::uint8_t> out(b.begin(), b.begin() + std::ptrdiff_t(from));
    auto u64 = [&](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
    };
    int n = 0;
    for (std::size_t at = from; at < to; at += blockBytes, ++n) {
        const std::size_t k = std::min(blockBytes, to - at);
        std::vector<std::uint8_t> enc(ZSTD_compressBound(k));
        enc.resize(ZSTD_compress(enc.data(), enc.size(), b.data() + at, k, 1));
        for (char c : {'E', 'N', 'C', '1'}) out.push_back(std::uint8_t(c));
        u64(k);
        u64(n == badBlock ? (1ull << 40) : enc.size());
        out.insert(out.end(), enc.begin(), enc.end());
    }
    out.insert(out.end(), b.begin() + std::ptrdiff_t(to), b.end());
    return out;
}

// A pool of four that runs each task at once on the posting thread: every block read
// ahead is decoded and parsed before the reading thread needs it, whatever the
// machine's load (a real pool's threads may start too late, and the reading thread
// then decodes and parses the block itself).
class TasksAtOnce final : public TaskRunner {
public:
    std::uint64_t GetThreadCount() const override { return 4; }
    void Post(std::function<void()> task) override { task(); }
};

TEST_F(ParallelImport, BlocksParsedOnThePoolGiveTheBtsOfALoadWithoutAPool) {
    // Exported scenes (blocks cut between groups; templates, values, three levels):
    // the load whose blocks are parsed on the pool against one without a pool and
    // one writing each BT on the reading thread, BT by BT, counts and content box.
    TasksAtOnce atOnce;
    auto src = MakeScene();
    for (std::uint64_t blockSize : {std::uint64_t(8) << 10, std::uint64_t(1) << 20}) {
        ExportSettings es;
        es.encoding = 3;
        es.blockSize = blockSize;
        const std::string path = dir / ("b" + std::to_string(blockSize) + ".kq").c_str();
        ASSERT_EQ(KqIEKqExportVScene(*src, path, &es), 0);
        ImportSettings boxed;
        boxed.contentBoxLayer = 0;
        Loaded par = Load(path, true, &atOnce, boxed);
        Loaded pooled = Load(path, true, &tasks, boxed);
        Loaded none = Load(path, false, nullptr, boxed);
        Loaded one = Load(path, false, &tasks, boxed);
        ASSERT_EQ(pooled.result, 0);
        ExpectSameLayers(*none.manager, *pooled.manager, "on the pool against no pool");
        EXPECT_TRUE(pooled.box.contentBox == none.box.contentBox);
        ASSERT_EQ(par.result, 0);
        ASSERT_EQ(none.result, 0);
        ASSERT_EQ(one.result, 0);
        // (Each layer starts a block, and a block that starts with the level's
        // header is read on the reading thread: the large blocks leave none to the pool.)
        if (blockSize < (64 << 10)) {
            EXPECT_GT(par.parsedOnPool, 0u) << blockSize;
        }
        EXPECT_EQ(none.parsedOnPool, 0u);
        EXPECT_EQ(one.parsedOnPool, 0u);
        ExpectSameLayers(*src, *par.manager, "parsed on the pool");
        ExpectSameLayers(*none.manager, *par.manager, "parsed on the pool against no pool");
        ExpectSameLayers(*one.manager, *par.manager, "parsed on the pool against one by one");
        EXPECT_TRUE(par.box.contentBox == none.box.contentBox);
        EXPECT_TRUE(par.box.contentBox == one.box.contentBox);
    }

    // ACTION_ADD groups with values in blocks cut inside groups: each BT ends as the
    // file's merges in order make it, on every path.
    std::map<Key, BlockBytes> expected;
    std::map<Key, std::uint8_t> values;
    const Stream m = MergingScene(expected, values);
    const std::size_t first = std::string(m.b.begin(), m.b.end()).find("KQVLOD") + 8 + 24;
    const std::size_t end = m.b.size() - 16; // the section's end and the closing tags
    for (std::size_t blockBytes : {std::size_t(5000)}) {
        yq::test::WriteAll(dir / "mz.kq", InZstdBlocks(m.b, first, end, blockBytes));
        Loaded par = Load(dir / "mz.kq", true, &atOnce);
        Loaded pooled = Load(dir / "mz.kq", true, &tasks);
        ASSERT_EQ(pooled.result, 0);
        ExpectSameLayers(*par.manager, *pooled.manager, "merged on the pool");
        Loaded none = Load(dir / "mz.kq", false, nullptr);
        ASSERT_EQ(par.result, 0);
        ASSERT_EQ(none.result, 0);
        EXPECT_GT(par.parsedOnPool, 0u);
        Layer* l = par.manager->FindLayer("merge", 0);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->GetBtCount(0), expected.size());
        for (const auto& [k, bytes] : expected) {
            ReadBtRef r = l->GetReadBt(0, {std::get<0>(k), std::get<1>(k), std::get<2>(k)});
            ASSERT_TRUE(r.Exists());
            ASSERT_EQ(std::memcmp(r.GetReadData(), bytes.data(), 64), 0) << blockBytes;
            ASSERT_EQ(r.GetValue(), values[k]);
        }
        ExpectSameLayers(*none.manager, *par.manager, "merged in blocks");
    }

    // Failures in a later block: a template index the file never gave (its group in
    // the sixth block), and a block header that states more bytes than the file holds
    // (read ahead by the pool's reader long before it is reached). With a pool and
    // without, the same code and the BTs of every group before.
    Stream t = MergingScene(expected, values);
    const std::size_t group = 14 + 8 * 65;
    const std::size_t bad = first + 5 * 5000 + 3 * group; // a group inside the sixth block
    t.b[bad + 12] = 0x01; // child 0: a template (index: the data's first 4 bytes)
    t.b[bad + 13] = 0x00;
    std::vector<std::uint8_t> cut(t.b.begin(), t.b.begin() + std::ptrdiff_t(bad + 14 + 5));
    cut.insert(cut.end(), m.b.end() - 16, m.b.end());
    for (const auto& [name, bytes] :
         {std::pair{"template", InZstdBlocks(cut, first, cut.size() - 16, 5000)},
          std::pair{"header", InZstdBlocks(m.b, first, end, 5000, 7)}}) {
        yq::test::WriteAll(dir / "bad.kq", bytes);
        Loaded par = Load(dir / "bad.kq", true, &atOnce);
        Loaded pooled = Load(dir / "bad.kq", true, &tasks);
        Loaded none = Load(dir / "bad.kq", false, nullptr);
        EXPECT_EQ(pooled.result, none.result) << name;
        ExpectSameLayers(*none.manager, *pooled.manager, name);
        EXPECT_LT(none.result, 0) << name;
        EXPECT_EQ(par.result, none.result) << name;
        Layer* l = none.manager->FindLayer("merge", 0);
        ASSERT_NE(l, nullptr);
        EXPECT_GT(l->GetBtCount(0), 0u) << name;
        ExpectSameLayers(*none.manager, *par.manager, name);
    }
}

// A level record that states no BT action: 3000 groups place templates 2 and 3 (64
// bytes of 0x77 and of 0x3C) into BTs not there yet (which needs no action), a [9]
// record places template 3 at (0, 100, 0),
// then `last` (a write that needs an action, or nothing), then 100 more groups at
// y 200 and up.
Stream NoActionScene(const Stream& last) {
    Stream s;
    s.Text("KQSCENE\0", 8);
    s.Text("KQVMAN\0\0", 8);
    s.Pair(2, 3);
    const std::uint8_t fills[] = {0x00, 0xFF, 0x77, 0x3C};
    for (std::uint32_t t = 0; t < 4; ++t) {
        s.Pair(4, 2); s.Pair(5, t); s.U32(6);
        for (int k = 0; k < 64; ++k) s.b.push_back(fills[t]);
    }
    s.Text("VMA<", 4);
    s.Text("VLQKN\0\0\0", 8);
    s.Text("VLAYER\0\0", 8);
    s.Pair(5, 5); s.Text("plain", 5);
    s.Pair(9, 3);
    s.Text("KQVLOD\0\0", 8);
    s.Pair(2, 0); s.Pair(3, 0); // no [6]
    auto groups = [&](int n, int y0) {
        for (int g = 0; g < n; ++g) {
            s.U32(10);
            s.U64(PackBtPosition({2 * (g % 23) - 20, y0 + 2 * ((g / 23) % 17), 2 * (g / 391)}));
            s.U16(0x5555); // eight children, each a template
            for (int c = 0; c < 8; ++c) s.U32(std::uint32_t(2 + (g + c) % 2));
        }
    };
    groups(3000, 0);
    s.U32(7); s.U64(PackBtPosition({0, 100, 0}));
    s.Pair(9, 3);
    s.b.insert(s.b.end(), last.b.begin(), last.b.end());
    groups(100, 200);
    s.Text("VLO<", 4); s.Text("VLA<", 4); s.Text("VLM<", 4); s.Text("FIL<", 4);
    return s;
}

TEST_F(ParallelImport, WritesWithoutAStatedBtActionFailWhereTheFileSaysOnEveryPath) {
    TasksAtOnce atOnce;
    Stream none, onTemplate, packedBytes, ownBytes;
    // A template into the BT the [9] record made: the BT is kept and needs an action.
    onTemplate.U32(10); onTemplate.U64(PackBtPosition({0, 100, 0})); onTemplate.U16(0x0001); onTemplate.U32(2);
    // BT bytes, packed and with their own tag: the BT is made, then the action fails.
    packedBytes.U32(10); packedBytes.U64(PackBtPosition({0, 102, 0})); packedBytes.U16(0x0002);
    ownBytes.U32(7); ownBytes.U64(PackBtPosition({0, 104, 0})); ownBytes.U32(8);
    for (Stream* t : {&packedBytes, &ownBytes})
        for (int k = 0; k < 64; ++k) t->b.push_back(0x5A);
    const struct {
        const char* name;
        const Stream& last;
        bool ok;
        std::uint64_t bts; // on level 0 after the load: 3000 x 8 groups' BTs, [9]'s, ...
    } cases[] = {
        {"no write that needs an action", none, true, 24000 + 1 + 800},
        {"template into a BT there", onTemplate, false, 24000 + 1},
        {"packed BT bytes", packedBytes, false, 24000 + 1 + 1},
        {"BT bytes of their own", ownBytes, false, 24000 + 1 + 1},
    };
    for (const auto& c : cases) {
        const Stream s = NoActionScene(c.last);
        const std::size_t first = std::string(s.b.begin(), s.b.end()).find("KQVLOD") + 8 + 16;
        yq::test::WriteAll(dir / "na.kq", InZstdBlocks(s.b, first, s.b.size() - 16, 5000));
        Loaded alone = Load(dir / "na.kq", false, nullptr);
        EXPECT_EQ(alone.result >= 0, c.ok) << c.name;
        Layer* l = alone.manager->FindLayer("plain", 0);
        ASSERT_NE(l, nullptr) << c.name;
        EXPECT_EQ(l->GetBtCount(0), c.bts) << c.name;
        ReadBtRef placed = l->GetReadBt(0, {0, 100, 0});
        ASSERT_TRUE(placed.Exists()) << c.name;
        EXPECT_EQ(placed.GetReadData()[0], 0x3C) << c.name;
        EXPECT_EQ(l->GetReadBt(0, {-20, 0, 0}).GetReadData()[0], 0x77) << c.name; // group 0, child 0: template 2
        EXPECT_EQ(l->GetReadBt(0, {-19, 0, 0}).GetReadData()[0], 0x3C) << c.name; // child 1: template 3
        for (TaskRunner* tasksOf : {static_cast<TaskRunner*>(&atOnce), static_cast<TaskRunner*>(&tasks)}) {
            Loaded par = Load(dir / "na.kq", true, tasksOf);
            EXPECT_EQ(par.result, alone.result) << c.name;
            ExpectSameLayers(*alone.manager, *par.manager, c.name);
        }
    }
}

// A pool whose threads take the posted tasks in a seeded random order instead of the
// order they were posted in: blocks decode, parse and have their lists written out of
// file order, and the load must still leave what the file says in file order.
class ShuffledTasks final : public TaskRunner {
public:
    ShuffledTasks(std::size_t threads, unsigned seed) : count(threads), rng(seed) {
        for (std::size_t i = 0; i < threads; ++i) workers.emplace_back([this] { Run(); });
    }
    ~ShuffledTasks() override {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        ready.notify_all();
        for (std::thread& t : workers) t.join();
    }
    std::uint64_t GetThreadCount() const override { return count; }
    void Post(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        }
        ready.notify_one();
    }

private:
    void Run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return stop || !tasks.empty(); });
                if (tasks.empty()) return; // stopped with every task run
                const std::size_t k = rng() % tasks.size();
                task = std::move(tasks[k]);
                tasks[k] = std::move(tasks.back());
                tasks.pop_back();
            }
            task();
        }
    }
    const std::size_t count;
    std::mt19937 rng;
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<std::function<void()>> tasks;
    bool stop = false;
    std::vector<std::thread> workers;
};

TEST_F(ParallelImport, TasksRunInAnyOrderOnAnyNumberOfThreadsGiveTheLoadWithoutAPool) {
    // Exported scenes in small and large blocks, zstd and stored: every BT, value,
    // sharing, count and the content box against the load without a pool (one
    // thread, file order) and the source, on pools of 2, 4 and 7 threads taking tasks
    // in three different orders.
    auto src = MakeScene();
    struct File {
        std::string path;
        std::unique_ptr<LayerManager> alone;
        ImportResult box;
    };
    std::vector<File> files;
    for (std::uint32_t encoding : {3u, 0u})
        for (std::uint64_t blockSize : {std::uint64_t(6) << 10, std::uint64_t(40) << 10}) {
            ExportSettings es;
            es.encoding = encoding;
            es.blockSize = blockSize;
            const std::string path = dir / ("o" + std::to_string(encoding) + "_" + std::to_string(blockSize) + ".kq").c_str();
            ASSERT_EQ(KqIEKqExportVScene(*src, path, &es), 0);
            ImportSettings boxed;
            boxed.contentBoxLayer = 0;
            Loaded alone = Load(path, false, nullptr, boxed);
            ASSERT_EQ(alone.result, 0) << path;
            ExpectSameLayers(*src, *alone.manager, "without a pool");
            files.push_back({path, std::move(alone.manager), alone.box});
        }
    // ACTION_ADD merges into the same BTs, in zstd blocks cut inside groups: a list
    // written before an earlier one of its BTs changes the bytes.
    std::map<Key, BlockBytes> expected;
    std::map<Key, std::uint8_t> values;
    const Stream m = MergingScene(expected, values);
    const std::size_t first = std::string(m.b.begin(), m.b.end()).find("KQVLOD") + 8 + 24;
    const std::string merged = dir / "om.kq";
    yq::test::WriteAll(merged, InZstdBlocks(m.b, first, m.b.size() - 16, 7000));
    Loaded mergedAlone = Load(merged, false, nullptr);
    ASSERT_EQ(mergedAlone.result, 0);
    for (std::size_t threads : {std::size_t(2), std::size_t(4), std::size_t(7)})
        for (unsigned seed : {1u, 2u, 3u}) {
            const std::string what = std::to_string(threads) + " threads, order " + std::to_string(seed);
            ShuffledTasks shuffled(threads, seed + unsigned(threads) * 10);
            for (const File& f : files) {
                ImportSettings boxed;
                boxed.contentBoxLayer = 0;
                Loaded l = Load(f.path, true, &shuffled, boxed);
                ASSERT_EQ(l.result, 0) << f.path << ", " << what;
                ExpectSameLayers(*f.alone, *l.manager, (f.path + ", " + what).c_str());
                EXPECT_TRUE(l.box.contentBox == f.box.contentBox) << f.path << ", " << what;
            }
            Loaded l = Load(merged, true, &shuffled);
            ASSERT_EQ(l.result, 0) << what;
            ExpectSameLayers(*mergedAlone.manager, *l.manager, ("merged, " + what).c_str());
            Layer* layer = l.manager->FindLayer("merge", 0);
            ASSERT_NE(layer, nullptr);
            ASSERT_EQ(layer->GetBtCount(0), expected.size());
            for (const auto& [k, bytes] : expected) {
                ReadBtRef r = layer->GetReadBt(0, {std::get<0>(k), std::get<1>(k), std::get<2>(k)});
                ASSERT_TRUE(r.Exists()) << what;
                ASSERT_EQ(std::memcmp(r.GetReadData(), bytes.data(), 64), 0) << what;
                ASSERT_EQ(r.GetValue(), values[k]) << what;
            }
        }
}

} // namespace
