#pragma once
// Occupancy layers behind voxel segments in tests: a layer set with one 1-bit layer of
// two LODs (voxels of 16 units, so a segment cell of 16 voxels is 256 units wide: cell
// exponent 8), built from a list of set voxels in memory or in a ".yqdb" file that is
// saved, closed and opened again from disk.
//
//   vsegm_test::VoxelLayerSet set;
//   set.Set(2, 2, 2);                           // voxel indices of LOD 0
//   yq::database::Layer* layer = set.Build(vsegm_test::VoxelLayerSet::kFile);
//   _KqVSegm s = vsegm_test::Segment(0, {4, 4, 4}, {0, 0, 0});

#include "kqPhys/KqCDVSegm.h"

#include "Database/LayerManager.h"
#include "Database/Private/PagedRecordFile.h"

#include "../Database/Private/DbTestSupport.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace vsegm_test {

constexpr std::int32_t kVoxel = 16;        // LOD 0 voxel size in voxel units
constexpr std::int32_t kVoxelShift = 4;
constexpr std::int32_t kCellExponent = 8;  // 16 voxels
constexpr std::int32_t kCell = 1 << kCellExponent;

// The centre of voxel (x, y, z) of LOD 0.
inline std::array<std::int32_t, 3> VoxelCentre(int x, int y, int z) {
    return {x * kVoxel + kVoxel / 2, y * kVoxel + kVoxel / 2, z * kVoxel + kVoxel / 2};
}

// A segment of LOD 0 with every cell's bit set.
inline _KqVSegm Segment(std::uint32_t layerHandle, std::array<int, 3> counts, std::array<int, 3> grid,
                        std::int32_t level = 0, std::int32_t cellExponent = kCellExponent) {
    KqVSegmFields f;
    f.level = level;
    f.cellExponent = cellExponent;
    for (int a = 0; a < 3; ++a) {
        f.counts[a] = counts[std::size_t(a)];
        f.grid[a] = grid[std::size_t(a)];
    }
    return KqVSegmPack(layerHandle, f);
}

class VoxelLayerSet {
public:
    enum Storage { kMemory, kFile };

    void Set(int x, int y, int z) { voxels_.push_back({x, y, z}); }
    void Fill(std::array<int, 3> lo, std::array<int, 3> hi) {
        for (int z = lo[2]; z < hi[2]; ++z)
            for (int y = lo[1]; y < hi[1]; ++y)
                for (int x = lo[0]; x < hi[0]; ++x) Set(x, y, z);
    }

    // The layer (id 0 of the set) holding the voxels set so far; null when a file could
    // not be made or read.
    yq::database::Layer* Build(Storage storage) {
        using namespace yq::database;
        if (storage == kMemory) {
            set_ = LayerManager::CreateInMemory(13);
            Write(*set_);
        } else {
            const std::string path = dir_ / "voxels.yqdb";
            {
                auto file = PagedRecordFile::Create(path, false, DbFileSystem::Get());
                if (!file) return nullptr;
                auto m = LayerManager::Create(std::move(*file), 1 << 24, true);
                Write(*m);
            }  // saved as it closes
            set_ = LayerManager::LoadFromFile(path, 1 << 24);
        }
        return set_ ? set_->GetLayer(0) : nullptr;
    }
    std::unique_ptr<yq::database::LayerManager> Take() { return std::move(set_); }

private:
    void Write(yq::database::LayerManager& m) {
        yq::database::Layer* l = m.GetLayer(std::int32_t(m.AddLayer()));
        l->name = "volume";
        l->AddLod(3, kVoxelShift);
        l->AddNextLod();
        yq::database::LayerLod* lod = l->GetLod(0);
        for (const auto& v : voxels_) lod->SetVoxel({v[0] * kVoxel, v[1] * kVoxel, v[2] * kVoxel});
    }

    std::vector<std::array<int, 3>> voxels_;
    std::unique_ptr<yq::database::LayerManager> set_;
    yq::test::DbTempDir dir_;
};

}  // namespace vsegm_test
