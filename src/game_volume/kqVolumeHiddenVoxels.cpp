/*
 * Walks the BTs of an attribute layer LOD by LOD and zeroes the values whose bit is clear in the
 * occupancy layer's surface mask. RemoveHiddenVoxels plans the work: a given box is cut by
 * SplitAligned and each piece is scaled to the layer's BT units, while without a box
 * SplitRegionByBts supplies the jobs. Both ways end in RemoveInLod, which edits a 64-byte copy of
 * a BT and touches the layer only if its removal count is not zero. Jobs share the two layers and
 * a total behind a mutex; the occupancy window and the running counts belong to one call.
 */
#include "game_volume/kqVolumeHiddenVoxels.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "Core/Thread/Logging.h"
#include "Core/Thread/ThreadPool.h"
#include "Database/BtWindowCache.h"
#include "game_volume/kqVolumeColorAverage.h"
#include "game_volume/kqVolumeLodKernels.h"
#include "game_volume/kqVolumePlotterHead.h"
#include "kq_t/TLogStream.h"

namespace yq::volume {

using yq::database::GetBtShape;
using yq::database::ILayer;
using yq::database::LayerLod;
using yq::database::Vec3i;

// Rounds the box outwards to whole cells, then deals the cells out per axis, the first pieces
// taking the remainder. With x from 5 to 70, shift 3 and pieceShift 1, the range grows to 0..72,
// which is 9 cells, cut into 0..40 and 40..72. An invalid box or a pieceShift outside 0..2 gives 0
// pieces; 2 is the limit because 4 x 4 x 4 pieces fill out's 64 entries.
int SplitAligned(const Box3& box, const std::array<int, 3>& shifts, int pieceShift, std::array<Box3, 64>& out) {
  if (!box.IsValid() || pieceShift < 0 || pieceShift > 2) return 0;
  const int n = 1 << pieceShift;
  // 64-bit arithmetic keeps the rounding up from overflowing near the ends of the 32-bit range;
  // clamp32 brings the results back.
  const int64_t lo[3] = {box.minX, box.minY, box.minZ}, hi[3] = {box.maxX, box.maxY, box.maxZ};
  std::array<std::array<std::pair<int64_t, int64_t>, 4>, 3> pieces{};
  std::array<int, 3> counts{};
  for (int a = 0; a < 3; ++a) {
    const int64_t c = int64_t{1} << std::clamp(shifts[static_cast<std::size_t>(a)], 0, 30);
    const int64_t start = lo[a] & ~(c - 1);
    const int64_t cells = (((hi[a] + c - 1) & ~(c - 1)) - start) / c;
    int64_t at = start;
    for (int k = 0; k < n; ++k) {
      const int64_t take = cells / n + (k < cells % n ? 1 : 0);
      // With fewer cells than pieces the last ones would be empty: 3 cells over 4 pieces give 1,
      // 1, 1, 0. Dropping them keeps counts equal to the entries in use.
      if (take == 0) continue;
      pieces[static_cast<std::size_t>(a)][static_cast<std::size_t>(counts[static_cast<std::size_t>(a)]++)] = {at, at + take * c};
      at += take * c;
    }
  }
  auto clamp32 = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  };
  int written = 0;
  for (int z = 0; z < counts[2]; ++z)
    for (int y = 0; y < counts[1]; ++y)
      for (int x = 0; x < counts[0]; ++x) {
        const auto& px = pieces[0][static_cast<std::size_t>(x)];
        const auto& py = pieces[1][static_cast<std::size_t>(y)];
        const auto& pz = pieces[2][static_cast<std::size_t>(z)];
        out[static_cast<std::size_t>(written++)] =
            Box3::Make(clamp32(px.first), clamp32(py.first), clamp32(pz.first), clamp32(px.second), clamp32(py.second),
                       clamp32(pz.second));
      }
  return written;
}

namespace {

// One LOD over the BTs of an iterator box in the layer's BT-iterator units (unbounded:
// all of them).
HiddenVoxelCounts RemoveInLod(ILayer& layer, ILayer& volume, int lod, const Box3& btBox, bool removeEmptyBts,
                              bool useCoarserLod) {
  HiddenVoxelCounts counts;
  LayerLod* level = layer.GetLod(static_cast<uint32_t>(lod));
  LayerLod* occupancy = volume.GetLod(static_cast<uint32_t>(lod));
  if (!level || level->GetBtCount() == 0) return counts;
  const unsigned code = level->bitsCode;
  const unsigned bits = 1u << code;
  const auto& shape = GetBtShape(code);
  const int ex = shape.extent[0], ey = shape.extent[1], ez = shape.extent[2];
  const bool swap = yq::database::ExchangesYZ(code);
  // The occupancy window follows the walk; with useCoarserLod an occupancy BT absent at
  // this LOD is derived from the next coarser one.
  std::unique_ptr<yq::database::_KqVBTCache<4>> window;
  // Without an occupancy LOD, or when Attach does not return 0, window stays null. The mask is
  // then all zero and each BT with data is treated as having no surface.
  if (occupancy) {
    window = std::make_unique<yq::database::_KqVBTCache<4>>();
    if (window->Attach(&volume, static_cast<uint32_t>(lod), useCoarserLod) != 0) window.reset();
  }
  bool anchored = false;
  // No real position equals this start value, since a coordinate shifted right by 3 cannot reach
  // INT32_MIN. The first BT therefore fetches its mask.
  Vec3i lastOcc{INT32_MIN, 0, 0};
  uint64_t mask[8] = {};
  bool anySurface = false;
  auto it = btBox.IsUnbounded() ? level->BtIterator(false)
                                : level->BtIteratorAabb(ToDbBox(AlignBox(btBox, static_cast<int32_t>(level->btSize))), false);
  for (; it.IsValid(); it.Next()) {
    if (!it.Exists()) continue;
    ++counts.z;
    const Vec3i p = it.GetBtPos();
    const Vec3i storageBase{p.x * ex, p.y * ey, p.z * ez};
    // Storage order has y and z exchanged for some widths, so base is turned back to world order
    // before it is compared with the occupancy layer.
    const Vec3i base = swap ? Vec3i{storageBase.x, storageBase.z, storageBase.y} : storageBase;
    // occ is the 8 x 8 x 8 occupancy BT around this BT and off the place inside it. Negative
    // positions work too: -3 gives BT -1 and offset 5.
    const Vec3i occ{base.x >> 3, base.y >> 3, base.z >> 3};
    const Vec3i off{base.x & 7, base.y & 7, base.z & 7};
    // Wider values mean fewer voxels per BT, so several layer BTs can lie in one occupancy BT. The
    // mask is fetched again only when that BT changes.
    if (occ.x != lastOcc.x || occ.y != lastOcc.y || occ.z != lastOcc.z) {
      lastOcc = occ;
      std::memset(mask, 0, sizeof mask);
      anySurface = false;
      if (window) {
        window->MoveTo(occ, anchored);
        anchored = true;
        anySurface = window->GetSurfaceMask({0, 0, 0}, reinterpret_cast<uint8_t*>(mask));
      }
    }
    // Edits go to a copy, so write access is requested only for a BT that has something removed.
    std::array<uint8_t, 64> buffer;
    const uint8_t* data = it.GetReadData();
    if (!data) continue;
    std::memcpy(buffer.data(), data, 64);
    int removed = 0;
    if (!anySurface) {
      buffer.fill(0);
      // Counts 1 even if the BT was zero already, which also carries it past the early exit below
      // so that removeEmptyBts can delete it.
      removed = 1;
    } else if (bits == 1) {
      for (int i = 0; i < 8; ++i) {
        uint64_t word;
        std::memcpy(&word, buffer.data() + 8 * i, 8);
        // At 1 bit per voxel the BT and the mask share one bit layout, so eight 64-bit words cover
        // all 512 voxels.
        const uint64_t kept = word & mask[i];
        if (kept != word) removed = 1;
        std::memcpy(buffer.data() + 8 * i, &kept, 8);
      }
    } else {
      for (int lz = 0; lz < ez; ++lz)
        for (int ly = 0; ly < ey; ++ly)
          for (int lx = 0; lx < ex; ++lx) {
            // slot addresses the value in storage order, while bit addresses the same voxel in the
            // mask and so needs the world-order offset w. Mixing them up would test the wrong
            // voxel in layers with y and z exchanged.
            const unsigned slot = OccupancyIndex(static_cast<unsigned>(lx), static_cast<unsigned>(ly), static_cast<unsigned>(lz));
            const Vec3i w = swap ? Vec3i{lx, lz, ly} : Vec3i{lx, ly, lz};
            const unsigned bit = OccupancyIndex(static_cast<unsigned>(off.x + w.x), static_cast<unsigned>(off.y + w.y),
                                                static_cast<unsigned>(off.z + w.z));
            if ((mask[bit >> 6] >> (bit & 63)) & 1) continue;
            bool nonZero = false;
            if (bits >= 8) {
              uint8_t* v = buffer.data() + slot * (bits / 8);
              for (unsigned b = 0; b < bits / 8; ++b) nonZero = nonZero || v[b] != 0;
              if (nonZero) std::memset(v, 0, bits / 8);
            } else {
              // Values narrower than a byte share it with their neighbours, so only their own bits
              // may be cleared. With 4 bits and slot 5, bitPos is 20, which is byte 2 with m =
              // 0xF0.
              const unsigned bitPos = slot * bits;
              const uint8_t m = static_cast<uint8_t>(((1u << bits) - 1u) << (bitPos & 7));
              nonZero = (buffer[bitPos >> 3] & m) != 0;
              buffer[bitPos >> 3] = static_cast<uint8_t>(buffer[bitPos >> 3] & ~m);
            }
            // Values that were zero already are not counted, so a BT without real changes is left
            // alone.
            if (nonZero) ++removed;
          }
    }
    if (removed == 0) continue;
    counts.x += removed;
    const bool empty = std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; });
    if (removeEmptyBts && empty) {
      it.Remove();
      ++counts.y;
    } else if (uint8_t* out = it.GetWriteData()) {
      std::memcpy(out, buffer.data(), 64);
    }
  }
  return counts;
}

std::atomic<bool> gWidthWarning{true};

}  // namespace

HiddenVoxelCounts RemoveHiddenVoxels(ILayer* layer, ILayer& volume, int firstLod, int lastLod, const Box3* box,
                                     bool removeEmptyBts, ThreadPool* pool, bool useCoarserLod) {
  if (!layer) return {-1, 0, 0, 0};
  const unsigned bits = layer->GetLodCount() ? 1u << layer->GetLod(0)->bitsCode : 1u;
  // The flag is tested last, so a width within 4..64 does not use up the one warning per process.
  if ((bits < 4 || bits > 64) && gWidthWarning.exchange(false)) {
    LegacyLog()
        .PutColor(TLogColor::LightYellow)
        .PutText("WARN: _KqVPlotterHead::_RemoveHiddenVoxels: Not tested for attribBitC=")
        .PutInt(static_cast<int32_t>(bits))
        .PutText("!\n")
        .PutColor(TLogColor::Grey);
  }
  firstLod = std::max(firstLod, 0);
  std::mutex sumMutex;
  HiddenVoxelCounts total;
  // Each job sums into its own counts and takes the lock once, at its end.
  auto add = [&](const HiddenVoxelCounts& c) {
    std::lock_guard lock(sumMutex);
    total += c;
  };
  // Runs in the calling thread without a pool or with a single job. The jobs refer to locals of
  // this function, so the code relies on ParallelFor returning only when they are done.
  auto runJobs = [&](std::size_t n, const std::function<void(std::size_t)>& fn) {
    if (pool == nullptr || n <= 1) {
      for (std::size_t i = 0; i < n; ++i) fn(i);
    } else {
      pool->ParallelFor(0, static_cast<int>(n) - 1, std::min<uint64_t>(n, pool->GetThreadCount()), true,
                        [&](int i) { fn(static_cast<std::size_t>(i)); });
    }
  };
  if (box) {
    LayerLod* occ = volume.GetLod(static_cast<uint32_t>(firstLod));
    if (!occ) return total;
    const int32_t s = int32_t{1} << std::min(occ->voxelShift, 30u);
    // OR-ing the coordinates tests all three at once: with s = 8, 16 | 24 | 4 is 28, and its low
    // bits 4 trigger the warning. The work goes on, as SplitAligned rounds the box outwards.
    if ((box->minX | box->minY | box->minZ) & (s - 1))
      YQ_LOG_WARN("Low corner ({}) of the input aabb is not aligned to voxel boundary ({})",
                  fmt::format("{}, {}, {}", box->minX, box->minY, box->minZ), s);
    if ((box->maxX | box->maxY | box->maxZ) & (s - 1))
      YQ_LOG_WARN("Upper corner ({}) of the input aabb is not aligned to voxel boundary (({})",
                  fmt::format("{}, {}, {}", box->maxX, box->maxY, box->maxZ), s);
    const int64_t extent = std::max({static_cast<int64_t>(box->maxX) - box->minX, static_cast<int64_t>(box->maxY) - box->minY,
                                     static_cast<int64_t>(box->maxZ) - box->minZ});
    std::array<Box3, 64> pieces;
    const int shift = static_cast<int>(occ->btShift);
    // Below an extent of 2048 the box is cut into at most 2 pieces per axis, otherwise into at
    // most 4, so there are up to 8 or 64 jobs. Cuts fall on BT borders of the occupancy layer at
    // firstLod.
    const int n = SplitAligned(*box, {shift, shift, shift}, extent < 2048 ? 1 : 2, pieces);
    runJobs(static_cast<std::size_t>(n), [&](std::size_t j) {
      HiddenVoxelCounts c;
      for (int i = firstLod; i <= lastLod; ++i) {
        LayerLod* level = layer->GetLod(static_cast<uint32_t>(i));
        if (!level) continue;
        // World box -> the layer's BT-iterator units: y and z exchanged for 2-, 16- and
        // 128-bit layers, then each axis times 8 / storage extent.
        const auto& shape = GetBtShape(level->bitsCode);
        Box3 b = pieces[j];
        if (yq::database::ExchangesYZ(level->bitsCode)) std::swap(b.minY, b.minZ), std::swap(b.maxY, b.maxZ);
        // A layer BT spans e voxels where an occupancy BT spans 8, so with e = 4 a bound of 64
        // becomes 128. The product is formed in 64 bits and then clamped.
        auto scale = [](int32_t v, int e) {
          return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(v) * 8 / e, INT32_MIN, INT32_MAX));
        };
        b = Box3::Make(scale(b.minX, shape.extent[0]), scale(b.minY, shape.extent[1]), scale(b.minZ, shape.extent[2]),
                       scale(b.maxX, shape.extent[0]), scale(b.maxY, shape.extent[1]), scale(b.maxZ, shape.extent[2]));
        c += RemoveInLod(*layer, volume, i, b, removeEmptyBts, useCoarserLod);
      }
      add(c);
    });
    return total;
  }
  const uint64_t threads = pool ? std::max<uint64_t>(pool->GetThreadCount(), 1) : 1;
  int splitLod = 0;
  const std::vector<Box3> jobs = SplitRegionByBts(*layer, splitLod, threads, Box3::Unbounded());
  // Without a split or a pool, the last loop handles the whole range of LODs from here in the
  // calling thread.
  int tailFrom = firstLod;
  if (splitLod > 0 && pool) {
    runJobs(jobs.size(), [&](std::size_t j) {
      HiddenVoxelCounts c;
      // These boxes were made from the layer itself and go in as they are, without the scaling a
      // world box needs.
      for (int i = firstLod; i <= std::min(lastLod, splitLod); ++i) c += RemoveInLod(*layer, volume, i, jobs[j], removeEmptyBts, useCoarserLod);
      add(c);
    });
    tailFrom = splitLod + 1;
  }
  for (int i = tailFrom; i <= lastLod; ++i) total += RemoveInLod(*layer, volume, i, Box3::Unbounded(), removeEmptyBts, useCoarserLod);
  return total;
}

}  // namespace yq::volume
