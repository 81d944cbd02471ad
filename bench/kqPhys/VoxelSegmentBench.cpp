// A 100-element hierarchy (a root, nine groups of ten leaves, as a body of parts is
// built) against a dense 4 x 4 x 4-cell voxel segment, once through the BT mask cache
// and once reading every BT from storage; both in the same iteration, each with a
// fresh cursor and a cleared cache, as one physics step would see them. The counters
// give the time ratio (without / with), the cache's hit ratio and both contact depths
// (which must agree). Argument 0 keeps the layer in memory; 1 saves it into a ".yqdb"
// file and reads it back paged, as a loaded world is.

#include "kqPhys/KqCDBtMaskCache.h"
#include "kqPhys/KqCDVSegm.h"
#include "kq_t/CollisionQuery.h"

#include "Database/LayerManager.h"
#include "Database/Private/PagedRecordFile.h"

#include "../BenchThreadClock.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <cstdint>
#include <memory>
#include <random>

namespace {

constexpr int kVoxel = 16;  // voxel shift 4: a cell of 16 voxels is 256 units
constexpr int kCells = 4;
constexpr int kVoxels = 16 * kCells;

struct Scene {
    std::unique_ptr<yq::database::LayerManager> set;
    yq::database::Layer* layer = nullptr;
    _ZdvHierarchyElm* root = nullptr;
    std::string folder;

    static void Fill(yq::database::LayerManager& m) {
        yq::database::Layer* l = m.GetLayer(std::int32_t(m.AddLayer()));
        l->AddLod(3, 4);
        l->AddNextLod();
        // Dense: a rough terrain filling the lower half, with holes.
        std::mt19937 rng(3);
        yq::database::LayerLod* lod = l->GetLod(0);
        for (int z = 0; z < kVoxels; ++z)
            for (int x = 0; x < kVoxels; ++x) {
                const int h = kVoxels / 2 + int(6 * std::sin(x * 0.2) * std::cos(z * 0.15));
                for (int y = 0; y < h; ++y)
                    if (rng() % 8) lod->SetVoxel({x * kVoxel, y * kVoxel, z * kVoxel});
            }
    }

    explicit Scene(bool paged) {
        if (!paged) {
            set = yq::database::LayerManager::CreateInMemory(13);
            Fill(*set);
        } else {
            std::string t = (std::filesystem::temp_directory_path() / "yqbenchXXXXXX").string();
            if (::mkdtemp(t.data())) folder = t;
            const std::string path = folder + "/segment.yqdb";
            {
                auto file = yq::database::PagedRecordFile::Create(path, false, yq::database::DbFileSystem::Get());
                if (file) {
                    auto m = yq::database::LayerManager::Create(std::move(*file), 1 << 26, true);
                    Fill(*m);
                }
            }
            set = yq::database::LayerManager::LoadFromFile(path, 1 << 26);
        }
        layer = set ? set->GetLayer(0) : nullptr;
        // Nine groups of ten leaves resting on the surface around the segment's middle.
        const float mid = kVoxels * kVoxel / 2.0f, surface = mid;
        _ZdvHierarchyElm* groups = nullptr;
        for (int g = 0; g < 9; ++g) {
            const float gx = mid + 120.0f * float(g % 3 - 1), gz = mid + 120.0f * float(g / 3 - 1);
            _ZdvHierarchyElm* leaves = nullptr;
            for (int i = 0; i < 10; ++i) {
                const Sphere<float> s{{gx + 25.0f * float(i % 4 - 1.5f), surface + 4.0f * float(i % 3),
                                       gz + 25.0f * float(i / 4 - 1)},
                                      20.0f};
                leaves = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kSphf, leaves, nullptr, &s);
            }
            const Sphere<float> bound{{gx, surface, gz}, 90.0f};
            groups = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kSphf, groups, leaves, &bound);
        }
        const Sphere<float> all{{mid, surface, mid}, 300.0f};
        root = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kSphf, nullptr, groups, &all);
    }
    ~Scene() {
        _ZdvHierarchyElm::FreeTree(root);
        set.reset();
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }

    _KqVSegm Segment() const {
        KqVSegmFields f;
        f.level = 0;
        f.cellExponent = 8;
        f.counts[0] = f.counts[1] = f.counts[2] = kCells;
        return KqVSegmPack(0, f);
    }
};

void BM_HierarchyVsDenseSegment(benchmark::State& state) {
    Scene scene(state.range(0) != 0);
    if (!scene.layer) {
        state.SkipWithError("no layer");
        return;
    }
    ZdCDBtMaskCache cache;
    cache.Init(131072);
    double with = 0, without = 0;
    std::uint64_t hits = 0, misses = 0;
    float depthWith = 0, depthWithout = 0;
    std::int64_t contacts = 0;
    std::int32_t readsWith = 0, readsWithout = 0;
    for (auto _ : state) {
        const double t0 = BenchThreadSeconds();
        {
            cache.Clear();
            _KqVSegm s = scene.Segment();
            ZdCDVSegmCursor cursor(s, scene.layer, &cache);
            ZdCDRec rec(0.0f);
            ZdVolumeCDHieVSegm(scene.root, cursor, rec, 0);
            depthWith = rec.contactDepth;
            contacts = rec.contactCount;
            readsWith = cursor.btReads;
            hits += cache.hits;
            misses += cache.misses;
        }
        const double t1 = BenchThreadSeconds();
        {
            _KqVSegm s = scene.Segment();
            ZdCDVSegmCursor cursor(s, scene.layer, nullptr);
            ZdCDRec rec(0.0f);
            ZdVolumeCDHieVSegm(scene.root, cursor, rec, 0);
            depthWithout = rec.contactDepth;
            readsWithout = cursor.btReads;
        }
        const double t2 = BenchThreadSeconds();
        with += t1 - t0;
        without += t2 - t1;
        state.SetIterationTime(t1 - t0);
    }
    state.counters["without/with"] = with > 0 ? without / with : 0;
    state.counters["hit%"] = hits + misses ? 100.0 * double(hits) / double(hits + misses) : 0;
    state.counters["readsWith"] = readsWith;
    state.counters["readsWithout"] = readsWithout;
    state.counters["contacts"] = double(contacts);
    state.counters["agree"] = depthWith == depthWithout ? 1 : 0;
}
BENCHMARK(BM_HierarchyVsDenseSegment)->Arg(0)->Arg(1)->UseManualTime();

}  // namespace
