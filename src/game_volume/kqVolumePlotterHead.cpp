/*
 * Rebuilds coarser occupancy LODs of a voxel layer and compresses colour layers, cutting the work
 * into boxes that pool threads can take. SplitRegionByBts turns the BTs of a coarse LOD into job
 * boxes, and RunJobs hands them to a kernel. The logical sum reads LOD n - 1 and writes LOD n, so
 * a chain of LODs has to be rebuilt from fine to coarse. The colour compression takes each LOD by
 * itself, from the source layer to the same LOD of the destination. Both rely on job boxes that
 * keep two threads from writing the same destination BT.
 */
#include "game_volume/kqVolumePlotterHead.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "Core/Thread/Logging.h"
#include "Core/Thread/ThreadPool.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "game_volume/kqVolumeLodKernels.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

namespace yq::volume {
namespace {

using yq::database::Vec3i;

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The box runs from v << shift to (v + 1) << shift on each axis: cell 3 at shift 4 gives 48 to 64.
// The shift is done in 64 bits and then clamped, because cells at the edge of the coordinate range
// would overflow 32 bits.
Box3 CellBox(const Vec3i& p, int shift) {
  auto lo = [&](int v) { return Clamp32(static_cast<int64_t>(v) << shift); };
  auto hi = [&](int v) { return Clamp32((static_cast<int64_t>(v) + 1) << shift); };
  return Box3::Make(lo(p.x), lo(p.y), lo(p.z), hi(p.x), hi(p.y), hi(p.z));
}

// Runs `count` jobs on the pool (one task each, rethrowing the first failure) or, with
// no pool, on the calling thread.
template <class Fn>
void RunJobs(ThreadPool* pool, std::size_t count, Fn&& fn) {
  // An empty list has to leave here, since the pool call below passes count - 1 as the last index.
  // With a pool, fn runs on several threads at once, so whatever it shares must be synchronised.
  if (count == 0) return;
  if (pool == nullptr || count == 1) {
    for (std::size_t i = 0; i < count; ++i) fn(i);
    return;
  }
  pool->ParallelFor(0, static_cast<int>(count) - 1, count, true, [&](int i) { fn(static_cast<std::size_t>(i)); });
}

// Visits the parent BTs in the box and rewrites all eight words of each. Bits 0, 1 and 2 of t are
// the child's x, y and z offsets: parent (1, 0, 2) with t = 5 reads child (3, 0, 5) and writes
// bytes 40 to 47. The result counts the child BTs that were read, not the parents written.
uint64_t LogicalSumBt(ILayer& layer, int lod, const Box3& box) {
  LayerLod* child = layer.GetLod(static_cast<uint32_t>(lod - 1));
  LayerLod* parent = layer.GetLod(static_cast<uint32_t>(lod));
  yq::database::ReadBtRef read = child->GetReadBt({0, 0, 0});
  uint64_t count = 0;
  auto it = box.IsUnbounded() ? parent->BtIterator(true)
                              : parent->BtIteratorAabb(ToDbBox(AlignBox(box, static_cast<int32_t>(parent->btSize))), true);
  for (; it.IsValid(); it.Next()) {
    uint8_t* data = it.GetWriteData();
    if (data == nullptr) continue;
    const Vec3i p = it.GetBtPos();
    for (int t = 0; t < 8; ++t) {
      read.MoveTo({2 * p.x + (t & 1), 2 * p.y + ((t >> 1) & 1), 2 * p.z + ((t >> 2) & 1)});
      // A child that does not exist still stores its zero word, which clears occupancy left from
      // an earlier build.
      uint64_t word = 0;
      if (read.Exists()) {
        word = LogicalSumWord(std::span<const uint8_t, kBtBytes>(read.GetReadData(), kBtBytes));
        ++count;
      }
      std::memcpy(data + 8 * t, &word, 8);
    }
  }
  return count;
}

}  // namespace

yq::database::Box3i ToDbBox(const Box3& b) {
  yq::database::Box3i r;
  r.min = {b.minX, b.minY, b.minZ};
  r.max = {b.maxX, b.maxY, b.maxZ};
  return r;
}

std::vector<Box3> SplitRegionByBts(ILayer& layer, int& lod, uint64_t minCount, const Box3& region) {
  // Goes from the coarsest LOD downwards and stops at the first with enough BTs, which gives the
  // fewest and largest jobs that still meet minCount.
  for (int i = static_cast<int>(layer.GetLodCount()) - 1; i > lod; --i) {
    LayerLod* level = layer.GetLod(static_cast<uint32_t>(i));
    if (level == nullptr) continue;
    const int s = static_cast<int>(level->btShift);
    // The right shift rounds towards minus infinity, so negative coordinates land in the proper
    // cell: -1 >> 4 is -1, not 0.
    const Box3 shifted = Box3::Make(region.minX >> s, region.minY >> s, region.minZ >> s, region.maxX >> s,
                                    region.maxY >> s, region.maxZ >> s);
    std::vector<Box3> boxes;
    // A bounded region walks only its own BTs: a walk of the whole level costs the same
    // for the smallest box as for the largest.
    auto it = level->ReadBtIterator(true);
    if (!region.IsUnbounded()) {
      // Rounds the region outwards to whole cells, with the cell of the maximum included. With s =
      // 4, a range of 20 to 40 becomes 16 to 48. The 64-bit sum and the clamp cover the ends of
      // the coordinate range.
      auto edge = [s](int v, int64_t add) {
        return static_cast<int32_t>(std::clamp<int64_t>((int64_t{v >> s} + add) << s, INT32_MIN, INT32_MAX));
      };
      yq::database::Box3i aabb;
      aabb.min = {edge(region.minX, 0), edge(region.minY, 0), edge(region.minZ, 0)};
      aabb.max = {edge(region.maxX, 1), edge(region.maxY, 1), edge(region.maxZ, 1)};
      it = level->ReadBtIteratorAabb(aabb, true);
    }
    for (; it.IsValid(); it.Next()) {
      const Vec3i p = it.GetBtPos();
      if (!region.IsUnbounded() &&
          !(shifted.minX <= p.x && p.x <= shifted.maxX && shifted.minY <= p.y && p.y <= shifted.maxY &&
            shifted.minZ <= p.z && p.z <= shifted.maxZ))
        continue;
      boxes.push_back(CellBox(p, s));
    }
    // The emptiness test matters for minCount 0, which an empty level would otherwise satisfy. lod
    // changes only here, so a caller can tell from an unchanged lod that no split was found.
    if (!boxes.empty() && boxes.size() >= minCount) {
      lod = i;
      return boxes;
    }
  }
  return {region};
}

int _CalcLodLogicalSum(ILayer& layer, int lod, const Box3* box, int verbose, ThreadPool* pool) {
  if (lod < 1) return -1;
  LayerLod* child = layer.GetLod(static_cast<uint32_t>(lod - 1));
  if (child == nullptr) return -1;
  if (layer.GetLod(static_cast<uint32_t>(lod)) == nullptr) {
    // A LOD is added only when it directly follows the last existing one; a gap in the chain ends
    // in -1.
    if (static_cast<int>(layer.GetLodCount()) == lod) layer.AddNextLod();
    if (layer.GetLod(static_cast<uint32_t>(lod)) == nullptr) return -1;
  }
  LayerLod* parent = layer.GetLod(static_cast<uint32_t>(lod));
  const uint64_t childCount = child->GetBtCount();
  uint64_t count = 0;

  if (box != nullptr) {
    // An unbounded box returns success before any BT is visited. The full rebuild is requested
    // with a null box instead.
    if (box->IsUnbounded()) return 0;
    yq::database::ReadBtRef read = child->GetReadBt({0, 0, 0});
    const int cs = static_cast<int>(child->btShift);
    auto it = parent->BtIteratorAabb(ToDbBox(AlignBox(*box, static_cast<int32_t>(parent->btSize))), true);
    for (; it.IsValid(); it.Next()) {
      // Has to be read before write access is requested: it tells whether the parent already held
      // words worth keeping.
      const bool existed = it.Exists();
      uint8_t* data = it.GetWriteData();
      if (data == nullptr) continue;
      const Vec3i p = it.GetBtPos();
      for (int t = 0; t < 8; ++t) {
        const Vec3i c{2 * p.x + (t & 1), 2 * p.y + ((t >> 1) & 1), 2 * p.z + ((t >> 2) & 1)};
        // An existing parent keeps its words for children outside the box. A new parent has
        // nothing to keep, so all eight of its words are computed, wherever the box ends.
        if (existed && !CellBox(c, cs).Overlaps(*box)) continue;
        read.MoveTo(c);
        uint64_t word = 0;
        // An all-zero child gives the same zero word as an absent one, so its data is not read and
        // it is left out of the count.
        if (read.Exists() && !read.IsBlockZero()) {
          word = LogicalSumWord(std::span<const uint8_t, kBtBytes>(read.GetReadData(), kBtBytes));
          ++count;
        }
        std::memcpy(data + 8 * t, &word, 8);
      }
    }
  } else {
    const uint64_t threads = pool != nullptr ? pool->GetThreadCount() : 1;
    // With 8 threads the pool is used from 801 child BTs upwards; below that the calling thread
    // does everything.
    if (pool != nullptr && threads * 100 < childCount) {
      // The search starts at the LOD being written, so job cells come from coarser LODs and a
      // parent BT falls into a single cell. If no LOD has enough BTs, one unbounded job remains
      // and RunJobs runs it on the calling thread.
      int splitLod = lod;
      const std::vector<Box3> jobs = SplitRegionByBts(layer, splitLod, threads, Box3::Unbounded());
      std::atomic<uint64_t> sum{0};
      RunJobs(pool, jobs.size(), [&](std::size_t j) { sum += LogicalSumBt(layer, lod, jobs[j]); });
      count = sum.load();
    } else {
      count = LogicalSumBt(layer, lod, Box3::Unbounded());
    }
  }
  if (verbose > 0) {
    LegacyLog().PutText(fmt::format("{}/{}BTs@LOD#{} ", count, childCount, lod - 1).c_str()).PutText(" ");
    YQ_LOG_INFO("Downsampled {}/{} BTs from LOD {}", count, childCount, lod - 1);
  }
  return 0;
}

// Each source BT holds 4 x 2 x 2 colours and becomes one 8-byte block; eight neighbouring source
// BTs fill one destination BT. Absent or all-zero sources are skipped, so their destination blocks
// keep what they held before.
int _CompressC32ToC4Lod(const Box3* box, LayerLod* src, LayerLod* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  auto it = box == nullptr || box->IsUnbounded()
                ? src->ReadBtIterator(false)
                : src->ReadBtIteratorAabb(ToDbBox(AlignBox(*box, static_cast<int32_t>(src->btSize))), false);
  for (; it.IsValid(); it.Next()) {
    if (!it.Exists() || it.IsBlockZero()) continue;
    const uint8_t* bytes = it.GetReadData();
    if (bytes == nullptr) continue;
    std::array<uint32_t, 16> values;
    // Reorders the colours from the BT's storage order to x first, then y, then z: the colour at
    // (3, 1, 0) goes to values[7].
    for (unsigned z = 0; z < 2; ++z)
      for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 4; ++x) std::memcpy(&values[8 * z + 4 * y + x], bytes + 4 * C32Index(x, y, z), 4);
    const uint64_t block = EncodeC32GroupToC4(values);
    // The colours are checked too, so that a zero block encoded from non-zero colours is still
    // written.
    if (block == 0 && std::all_of(values.begin(), values.end(), [](uint32_t v) { return v == 0; })) continue;
    const Vec3i p = it.GetBtPos();
    // The shift pairs negative cells correctly as well: source x of -2 and -1 both go to
    // destination -1, and 4 and 5 both go to 2.
    yq::database::BtRef* out = dst->GetThreadCachedBt({p.x >> 1, p.y >> 1, p.z >> 1});
    uint8_t* data = out->GetWriteData();
    if (data == nullptr) continue;
    std::memcpy(data + 8 * C4BlockOfC32Bt(p.x, p.y, p.z), &block, 8);
  }
  return 0;
}

int CompressC32ToC4(ILayer* src, ILayer* dst, int firstLod, int lastLod, bool clearSource, const Box3* box,
                    ThreadPool* pool) {
  if (src == nullptr || dst == nullptr || firstLod < 0) return -1;
  bool any = false;
  for (uint32_t i = 0; i < src->GetLodCount() && !any; ++i) any = src->GetBtCount(i) != 0;
  if (!any) return -1;

  const uint64_t threads = pool != nullptr ? std::max<uint64_t>(pool->GetThreadCount(), 1) : 1;
  const Box3 region = box != nullptr ? *box : Box3::Unbounded();
  int splitLod = 0;
  std::vector<Box3> jobs = SplitRegionByBts(*src, splitLod, threads, region);
  // A C4 BT takes the blocks of 2 x 2 x 2 source BTs: jobs are cut along whole groups
  // so that no destination BT has two writers. Cells of the split LOD are widened to
  // their pair cell and duplicates dropped.
  const int64_t pair = splitLod > 0 ? int64_t{src->GetLod(static_cast<uint32_t>(splitLod))->btSize} * 2 : 0;
  if (splitLod > 0 && pair <= std::numeric_limits<int32_t>::max()) {
    std::vector<Box3> grouped;
    for (const Box3& b : jobs) {
      const Box3 g = AlignBox(b, static_cast<int32_t>(pair));
      if (std::find(grouped.begin(), grouped.end(), g) == grouped.end()) grouped.push_back(g);
    }
    jobs.swap(grouped);
  } else {
    // Too few coarse BTs for the pool, or pair cells wider than the coordinate range
    // can align to: one job.
    jobs = {region};
  }

  for (int i = firstLod; i <= lastLod; ++i) {
    LayerLod* s = src->GetLod(static_cast<uint32_t>(i));
    LayerLod* d = dst->GetLod(static_cast<uint32_t>(i));
    // At the split LOD a destination BT is as wide as one job box; at coarser LODs it would span
    // several and get more than one writer, so those run serially. The jobs' results are not
    // looked at, so a missing LOD here is passed over, while the serial branch returns -1.
    if (i <= splitLod && splitLod > 0) {
      RunJobs(pool, jobs.size(), [&](std::size_t j) { _CompressC32ToC4Lod(&jobs[j], s, d); });
    } else {
      if (_CompressC32ToC4Lod(box, s, d) < 0) return -1;
    }
    // Clearing is possible this early because the job boxes were made before the loop and no later
    // LOD reads this one. It empties the whole LOD, even when only a box was compressed.
    if (clearSource && s != nullptr) s->Clear();
  }
  return 0;
}

}  // namespace yq::volume
