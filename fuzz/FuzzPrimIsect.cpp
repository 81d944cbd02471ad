// Fuzz target: the primitive-volume intersection agent with rays, radii, LOD intervals,
// distance factors, flags and kinds as clients send them, over a small generated world
// (a floor, a ball and a scatter of single voxels with their coarser LODs rebuilt).
// A result is either cleared or a hit inside the collection on matter.

#include "Database/Layer.h"
#include "FuzzVoxelCollection.h"
#include "Database/LayerManager.h"
#include "game_core/PrimVolumeIsect.h"
#include "game_volume/kqVolumeAgentRCollection.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "game_volume/kqVolumeHead.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace {

struct Fixture {
    std::unique_ptr<yq::database::LayerManager> layers = yq::database::LayerManager::CreateInMemory(13);
    yq::volume::CollectionTable table;
    yq::volume::_KqVPlotterHead* head = nullptr;
    Fixture() {
        auto h = fuzz::NewVoxelCollection(layers.get());
        yq::database::LayerLod& g = *h->GetView(0).slots[0].lod;
        for (int z = 0; z < 48; ++z)
            for (int x = 0; x < 48; ++x)
                for (int y = 0; y < 4; ++y) g.SetVoxel({x, y, z});
        for (int z = -12; z <= 12; ++z)
            for (int y = -12; y <= 12; ++y)
                for (int x = -12; x <= 12; ++x)
                    if (x * x + y * y + z * z <= 144) g.SetVoxel({24 + x, 30 + y, 24 + z});
        for (int i = 0; i < 64; ++i) g.SetVoxel({(i * 37) % 200 - 100, (i * 53) % 90 + 50, (i * 71) % 200 - 100});
        fuzz::RebuildGeometryLods(*h);
        head = h.get();
        table.heads[0] = std::move(h);
        table.count = 1;
    }
};

template <class T>
T Take(const std::uint8_t*& p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kNeed = 9 * sizeof(float) + 2 * sizeof(std::int32_t) + 4;
    if (size < kNeed) return 0;
    static Fixture f;
    const std::uint8_t* p = data;
    ZdCDRaySegm ray;
    for (float& v : ray.origin) v = Take<float>(p);
    for (float& v : ray.dir) v = Take<float>(p);
    ray.length = Take<float>(p);
    const float margin = Take<float>(p);
    const float factor = Take<float>(p);
    const std::int32_t lo = Take<std::int32_t>(p), hi = Take<std::int32_t>(p);
    const std::uint8_t kind = p[0], flags = p[1], mask = p[2];

    YQPlotterAgent::_PrimVolumeIsectAgent agent(&f.table, mask & 1 ? -1 : 0);
    agent.flags = flags & 3u;
    agent.lodDistanceFactor = factor;
    YQSceneIsect::_VolumeIsectInfo r;
    agent.Intersect(r, ray, PackLodInterval(lo, hi), margin, kind % 6);
    if (r.collectionId == -1) {
        if (r.lod_i != -1) __builtin_trap();
        return 0;
    }
    const int count = f.head->GetViewCount();
    if (r.collectionId != 0 || r.lod_i < 0 || r.lod_i >= count || r.object) __builtin_trap();
    yq::database::LayerLod& lod = *f.head->GetView(r.lod_i).slots[0].lod;
    // A voxel-sized hit stands on a set voxel; a coarser cell on a stored brick.
    if (r.sizeExponent == static_cast<std::int8_t>(lod.voxelShift)) {
        if (!lod.IsVoxelSet({r.pos[0], r.pos[1], r.pos[2]})) __builtin_trap();
    } else {
        const int s = static_cast<int>(lod.btShift);
        yq::database::ReadBtRef bt = lod.GetReadBt({r.pos[0] >> s, r.pos[1] >> s, r.pos[2] >> s});
        if (!bt.Exists()) __builtin_trap();
    }
    return 0;
}
