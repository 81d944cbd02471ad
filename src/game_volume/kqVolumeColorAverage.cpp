/*
 * Rebuilds one LOD of a colour or 4-bit material layer from the next finer one. The two colour
 * entry points go through RunAverage, which turns the region into job boxes and runs a per-box
 * body on the pool or the caller. Each body walks the parent BTs of its box, reads the eight
 * children that ChildPos names and writes their means. The masked 4-bit average stands apart: it
 * walks its box in one serial pass and takes surface masks at both LODs. The finer LOD must be up
 * to date first, so a chain of LODs is rebuilt from fine to coarse.
 */
#include "game_volume/kqVolumeColorAverage.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "Core/Thread/Logging.h"
#include "Core/Thread/ThreadPool.h"
#include "Database/BtWindowCache.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "game_volume/kqVolumeLodKernels.h"
#include "game_volume/kqVolumePlotterHead.h"

namespace yq::volume {
namespace {

using yq::database::ILayer;
using yq::database::LayerLod;
using yq::database::Vec3i;

// Bit 0 of t steps in x, bit 1 in y and bit 2 in z: child 5 of (1, 0, 0) is (3, 0, 1).
Vec3i ChildPos(const Vec3i& p, int t) { return {2 * p.x + (t & 1), 2 * p.y + ((t >> 1) & 1), 2 * p.z + ((t >> 2) & 1)}; }

yq::database::BtIterator ParentIterator(LayerLod& parent, const Box3& box) {
  return box.IsUnbounded() ? parent.BtIterator(true)
                           : parent.BtIteratorAabb(ToDbBox(AlignBox(box, static_cast<int32_t>(parent.btSize))), true);
}

// Averages one child C4 BT into a parent word; false when the child holds no colour.
bool AverageChildC4(const uint8_t* child, const uint64_t* surface, unsigned surfaceB, uint64_t& out) {
  // A child BT has 8 words of 4 x 2 x 2 voxels, and each word splits along x into two 2 x 2 x 2
  // cubes. That gives at most 16 means, one for each voxel of the parent word.
  Rgb colours[16];
  int count = 0;
  uint16_t placement = 0;
  for (unsigned w = 0; w < 8; ++w) {
    uint64_t word;
    std::memcpy(&word, child + 8 * w, 8);
    const auto palette = DecodeC4Palette(word);
    for (unsigned k = 0; k < 2; ++k) {
      float r = 0, g = 0, b = 0;
      int n = 0;
      // These are the voxels with x 0 or 1 in the word; adding 2 * k moves the same cube to x 2
      // and 3.
      for (unsigned v : {0u, 1u, 4u, 5u, 8u, 9u, 12u, 13u}) {
        const unsigned voxel = 2 * k + v;
        // The upper half of the word holds a 2-bit palette index per voxel; voxel 5 has bits 42
        // and 43.
        const Rgb& c = palette[(word >> (32 + 2 * voxel)) & 3u];
        if (surface != nullptr) {
          // Word w covers child-local x 4(w&1).., y 2((w>>1)&1).., z 2(w>>2)..
          const unsigned lx = 4 * (w & 1) + (voxel & 3), ly = 2 * ((w >> 1) & 1) + ((voxel >> 2) & 1),
                         lz = 2 * (w >> 2) + ((voxel >> 3) & 1);
          // The mask covers 8 x 8 x 8 voxels and the child only 8 x 4 x 4, so bit 0 of surfaceB
          // selects the upper half in y and bit 1 the upper half in z.
          const unsigned bit = OccupancyIndex(lx, ly + 4 * (surfaceB & 1), lz + 4 * (surfaceB >> 1));
          if (!((surface[bit >> 6] >> (bit & 63)) & 1)) continue;
        } else if (c.r == 0 && c.g == 0 && c.b == 0) {
          // Without a mask, exact black stands for an empty voxel. With a mask the surface bit
          // alone decides, so black surface voxels do count.
          continue;
        }
        r += c.r, g += c.g, b += c.b, ++n;
      }
      if (n > 0) {
        colours[count++] = {r / static_cast<float>(n), g / static_cast<float>(n), b / static_cast<float>(n)};
        // Bit 2 * w + k is also the cube's voxel index in the parent word: w = 3, k = 1 gives bit
        // 7, which is x 3, y 1, z 0. Colours are appended in rising bit order, so the n-th colour
        // belongs to the n-th set bit.
        placement = static_cast<uint16_t>(placement | 1u << (2 * w + k));
      }
    }
  }
  if (count == 0) return false;
  out = PlaceC4Indices(EncodeColorBlockC4(colours, count), placement);
  return true;
}

// Child t fills exactly word t of the parent BT, so children can be averaged one at a time. A
// missing LOD or a failed window attach ends the job with 0, like a finished one.
int AverageC4Bt(ILayer& layer, ILayer* maskLayer, int lod, const Box3& box) {
  LayerLod* child = layer.GetLod(static_cast<uint32_t>(lod - 1));
  LayerLod* parent = layer.GetLod(static_cast<uint32_t>(lod));
  LayerLod* mask = maskLayer ? maskLayer->GetLod(static_cast<uint32_t>(lod - 1)) : nullptr;
  if (!child || !parent || (maskLayer && !mask)) return 0;
  yq::database::ReadBtRef read = child->GetReadBt({0, 0, 0});
  // The mask window of this job: a mask BT absent at LOD lod - 1 is derived from LOD lod,
  // and neighbouring parents reuse the slots that stay inside it.
  std::unique_ptr<yq::database::_KqVBTCache<4>> window;
  if (mask) {
    window = std::make_unique<yq::database::_KqVBTCache<4>>();
    if (window->Attach(maskLayer, static_cast<uint32_t>(lod - 1), true) != 0) return 0;
  }
  bool anchored = false;
  for (auto it = ParentIterator(*parent, box); it.IsValid(); it.Next()) {
    const Vec3i p = it.GetBtPos();
    uint8_t* data = nullptr;
    // Write access is requested only once a word is ready, so a parent without any coloured child
    // is never opened for writing. Words for which no colour was found are left untouched.
    auto store = [&](int t, uint64_t word) {
      if (!data) data = it.GetWriteData();
      if (data) std::memcpy(data + 8 * t, &word, 8);
    };
    if (!mask) {
      for (int t = 0; t < 8; ++t) {
        read.MoveTo(ChildPos(p, t));
        if (!read.Exists()) continue;
        uint64_t word;
        if (AverageChildC4(read.GetReadData(), nullptr, 0, word)) store(t, word);
      }
      continue;
    }
    // One mask BT spans four children in y and z, so each parent needs just two, side by side in
    // x. For p = (3, 5, 2) and j = 1 the mask BT is (7, 5, 2); b = 2 gives child 5 at (7, 10, 5),
    // which lies inside it.
    for (int j = 0; j < 2; ++j) {
      const Vec3i mp{2 * p.x + j, p.y, p.z};
      window->MoveTo(mp, anchored);
      anchored = true;
      uint64_t surface[8];
      if (!window->GetSurfaceMask({0, 0, 0}, reinterpret_cast<uint8_t*>(surface))) continue;
      for (unsigned b = 0; b < 4; ++b) {
        const int t = j + 2 * static_cast<int>(b);
        read.MoveTo(ChildPos(p, t));
        if (!read.Exists()) continue;
        uint64_t word;
        if (AverageChildC4(read.GetReadData(), surface, b, word)) store(t, word);
      }
    }
  }
  return 0;
}

// A C32 child BT holds 4 x 2 x 2 colours and yields two parent voxels, one from each half along x.
// Unlike the C4 path, this one clears the parent BT first and removes parents that have no
// children.
int AverageC32BtFast(ILayer& layer, int lod, const Box3& box) {
  LayerLod* child = layer.GetLod(static_cast<uint32_t>(lod - 1));
  LayerLod* parent = layer.GetLod(static_cast<uint32_t>(lod));
  if (!child || !parent) return 0;
  yq::database::ReadBtRef read = child->GetReadBt({0, 0, 0});
  for (auto it = ParentIterator(*parent, box); it.IsValid(); it.Next()) {
    const Vec3i p = it.GetBtPos();
    bool anyChild = false;
    // The children are probed before the parent is opened for writing, so a parent about to be
    // removed is not written first.
    for (int t = 0; t < 8 && !anyChild; ++t) {
      read.MoveTo(ChildPos(p, t));
      anyChild = read.Exists();
    }
    if (!anyChild) {
      it.Remove();
      continue;
    }
    uint8_t* data = it.GetWriteData();
    if (!data) continue;
    // Parent voxels that receive no mean stay 0, the value that the next coarser average skips as
    // empty.
    std::memset(data, 0, 64);
    for (int t = 0; t < 8; ++t) {
      read.MoveTo(ChildPos(p, t));
      if (!read.Exists()) continue;
      const uint8_t* c = read.GetReadData();
      float sum[2][3] = {};
      int n[2] = {0, 0};
      for (unsigned e = 0; e < 16; ++e) {
        uint32_t v;
        std::memcpy(&v, c + 4 * e, 4);
        if (v == 0) continue;
        const Rgb rgb = Vec3FromPacked111110(v);
        // Entries 0 to 7 are the lower x half of the child and 8 to 15 the upper, so e >> 3
        // selects the sum.
        sum[e >> 3][0] += rgb.r, sum[e >> 3][1] += rgb.g, sum[e >> 3][2] += rgb.b, ++n[e >> 3];
      }
      for (unsigned h = 0; h < 2; ++h) {
        if (n[h] == 0) continue;
        const float k = static_cast<float>(n[h]);
        const uint32_t packed = PackC32({sum[h][0] / k, sum[h][1] / k, sum[h][2] / k});
        // Child 3 with h = 1 lands on parent voxel x 3, y 1, z 0.
        const unsigned entry = C32Index(2 * static_cast<unsigned>(t & 1) + h, static_cast<unsigned>((t >> 1) & 1),
                                        static_cast<unsigned>((t >> 2) & 1));
        std::memcpy(data + 4 * entry, &packed, 4);
      }
    }
  }
  return 0;
}

// The common frame: job boxes from the region, run on the pool or the caller.
int RunAverage(ILayer& layer, int lod, const SpatialList& region, ThreadPool* pool, int kind, bool serialSingleBox,
               const std::function<int(const Box3&)>& body) {
  if (lod < 1) {
    YQ_LOG_ERROR("Can't read from lod <0");
    return -1;
  }
  if (region.IsNothing()) return 0;
  LayerLod* target = layer.GetLod(static_cast<uint32_t>(lod));
  if (!target) return 0;
  // At least one thread is assumed, so the split threshold below never drops to 0.
  const uint64_t threads = pool ? std::max<uint64_t>(pool->GetThreadCount(), 1) : 1;
  const int s = static_cast<int>(target->btShift);
  bool split = false;
  if (region.GetType() == SpatialList::Type::BOXES && region.Boxes().size() == 1) {
    const Box3& b = region.Boxes()[0];
    // The extents are subtracted in 64 bits, since the width of a large box can exceed 32. With a
    // shift of 3, a box of 64 per side counts 8 * 8 * 8 = 512 BTs and is split for up to 32
    // threads.
    const uint64_t n = static_cast<uint64_t>((static_cast<int64_t>(b.maxX) - b.minX) >> s) *
                       static_cast<uint64_t>((static_cast<int64_t>(b.maxY) - b.minY) >> s) *
                       static_cast<uint64_t>((static_cast<int64_t>(b.maxZ) - b.minZ) >> s);
    split = n >= 16 * threads;
  }
  std::vector<Box3> jobs;
  if (region.GetType() == SpatialList::Type::ALL_SPACE || split) {
    const Box3 r = region.GetType() == SpatialList::Type::ALL_SPACE
                       ? Box3::Unbounded()
                       : ScaleBoxToLayerFrame(kind, region.Boxes()[0]).value_or(Box3::Unbounded());
    int splitLod = lod;
    jobs = SplitRegionByBts(layer, splitLod, threads, r);
    // The jobs are whole BTs of a coarser level: each is cut to the region, so that a
    // rebuild writes the region only, whatever the pool's size (uncut, a large region
    // rewrote the parents around it up to a coarse BT's side, and only when it was split).
    if (!r.IsUnbounded()) {
      std::vector<Box3> cut;
      for (const Box3& b : jobs) {
        const Box3 c = Box3::Make(std::max(b.minX, r.minX), std::max(b.minY, r.minY), std::max(b.minZ, r.minZ),
                                  std::min(b.maxX, r.maxX), std::min(b.maxY, r.maxY), std::min(b.maxZ, r.maxZ));
        if (c.IsValid()) cut.push_back(c);
      }
      jobs.swap(cut);
    }
  } else {
    // Boxes that have no counterpart in the layer's frame are dropped, which can leave no jobs at
    // all.
    for (const Box3& b : region.Boxes())
      if (auto scaled = ScaleBoxToLayerFrame(kind, b)) jobs.push_back(*scaled);
  }
  if (jobs.empty()) return 0;
  if (pool == nullptr || jobs.size() == 1 || (serialSingleBox && !split && region.Boxes().size() == 1)) {
    for (const Box3& b : jobs) body(b);
    return 0;
  }
  // The range is given by its first and last job index, so 5 jobs pass 0 and 4. Each body makes
  // its own read reference and mask window, so jobs share neither. The bodies' results are
  // discarded.
  pool->ParallelFor(0, static_cast<int>(jobs.size()) - 1, jobs.size(), true,
                    [&](int i) { body(jobs[static_cast<std::size_t>(i)]); });
  return 0;
}

}  // namespace

int CalcAverage4bitRGB(ILayer& colour, ILayer* mask, int lod, const SpatialList& region, ThreadPool* pool) {
  return RunAverage(colour, lod, region, pool, 12, false,
                    [&](const Box3& box) { return AverageC4Bt(colour, mask, lod, box); });
}

int _CalcAverage32bitRGBFast(ILayer& layer, int lod, const SpatialList& region, ThreadPool* pool) {
  return RunAverage(layer, lod, region, pool, 15, true,
                    [&](const Box3& box) { return AverageC32BtFast(layer, lod, box); });
}

}  // namespace yq::volume

namespace yq::volume {

// An inverted box is tested before t and gives 0 even when t is below 1. A null box keeps the full
// frame of 2^29 voxels to either side of the origin.
int64_t _CalcLodAverage4bitMasked(ILayer& layer, ILayer& volume, int t, const Box3* box) {
  if (box && box->minX > box->maxX) return 0;
  if (t < 1) return -1;
  LayerLod* src = layer.GetLod(static_cast<uint32_t>(t - 1));
  LayerLod* dst = layer.GetLod(static_cast<uint32_t>(t));
  LayerLod* volSrc = volume.GetLod(static_cast<uint32_t>(t - 1));
  LayerLod* volDst = volume.GetLod(static_cast<uint32_t>(t));
  if (!src || !dst || !volSrc || !volDst) return -1;
  constexpr int32_t kHalfRange = int32_t{1} << 29;
  Box3 frame = Box3::Make(-kHalfRange, -kHalfRange, -kHalfRange, kHalfRange, kHalfRange, kHalfRange);
  if (box) {
    // The shift is capped at 30 because 1 << 31 would turn negative in the int32_t cast.
    const Box3 aligned = AlignBox(*box, static_cast<int32_t>(1u << std::min(dst->voxelShift, 30u)));
    frame = ScaleBoxToLayerFrame(110, aligned).value_or(frame);
  }
  // Surface masks of the volume at both LODs come from two windows that follow the walk.
  auto targetWindow = std::make_unique<yq::database::_KqVBTCache<4>>();
  auto sourceWindow = std::make_unique<yq::database::_KqVBTCache<4>>();
  if (targetWindow->Attach(&volume, static_cast<uint32_t>(t), false) != 0 ||
      sourceWindow->Attach(&volume, static_cast<uint32_t>(t - 1), false) != 0)
    return -1;
  bool anchored = false;
  yq::database::ReadBtRef childRead = src->GetReadBt({0, 0, 0});
  int64_t written = 0;
  for (auto it = dst->BtIteratorAabb(ToDbBox(AlignBox(frame, static_cast<int32_t>(dst->btSize))), true); it.IsValid();
       it.Next()) {
    const Vec3i p = it.GetBtPos();
    // A 4-bit BT is 8 x 4 x 4 voxels and a mask BT 8 x 8 x 8, so y and z are halved. The shift
    // rounds down for negatives: p.y = -3 gives mask BT -2, and its odd bit selects rows 4 to 7.
    const Vec3i vp{p.x, p.y >> 1, p.z >> 1};
    targetWindow->MoveTo(vp, anchored);
    uint64_t target[8];
    const bool targetSurface = targetWindow->GetSurfaceMask({0, 0, 0}, reinterpret_cast<uint8_t*>(target));
    // The source window is placed at the first parent even if that parent is then skipped, because
    // the moves below pass true and rely on an earlier placement.
    if (!anchored) sourceWindow->MoveTo({2 * p.x, p.y, p.z}, false);
    anchored = true;
    if (!targetSurface) continue;
    uint64_t source[2][8] = {};
    bool anySource = false;
    for (int j = 0; j < 2; ++j) {
      sourceWindow->MoveTo({2 * p.x + j, p.y, p.z}, true);
      // The call stands left of the || so that the second mask is fetched even when the first
      // already had a surface.
      anySource = sourceWindow->GetSurfaceMask({0, 0, 0}, reinterpret_cast<uint8_t*>(source[j])) || anySource;
    }
    if (!anySource) continue;
    std::array<std::array<uint8_t, 64>, 8> children{};
    std::array<bool, 8> present{};
    for (int c = 0; c < 8; ++c) {
      childRead.MoveTo(ChildPos(p, c));
      if (!childRead.Exists() || childRead.IsBlockZero()) continue;
      // The data is copied because childRead moves on to the next child while all eight are needed
      // together below.
      std::memcpy(children[static_cast<std::size_t>(c)].data(), childRead.GetReadData(), 64);
      present[static_cast<std::size_t>(c)] = true;
    }
    std::array<uint8_t, 64> result{};
    int nonZero = 0;
    for (unsigned tz = 0; tz < 4; ++tz)
      for (unsigned ty = 0; ty < 4; ++ty)
        for (unsigned tx = 0; tx < 8; ++tx) {
          // Each child covers 4 x 2 x 2 target voxels: target (5, 2, 1) reads from child 3. All
          // eight source voxels of a target lie in that one child.
          const unsigned c = (tx >> 2) | ((ty >> 1) & 1u) << 1 | ((tz >> 1) & 1u) << 2;
          if (!present[c]) continue;
          const unsigned tb = OccupancyIndex(tx, ty + 4 * static_cast<unsigned>(p.y & 1), tz + 4 * static_cast<unsigned>(p.z & 1));
          if (!((target[tb >> 6] >> (tb & 63)) & 1)) continue;
          unsigned sum = 0, count = 0;
          for (unsigned d = 0; d < 8; ++d) {
            const unsigned sx = 2 * tx + (d & 1), sy = 2 * ty + ((d >> 1) & 1), sz = 2 * tz + ((d >> 2) & 1);
            // sx runs to 15 across both source masks, so sx >> 3 picks the mask; sy and sz stay
            // below 8 and index it directly.
            const unsigned sb = OccupancyIndex(sx & 7, sy, sz);
            if (!((source[sx >> 3][sb >> 6] >> (sb & 63)) & 1)) continue;
            const unsigned ni = OccupancyIndex(sx & 7, sy & 3, sz & 3);
            const uint8_t byte = children[c][ni >> 1];
            // Two voxels share a byte, with the even index in the low nibble.
            sum += (ni & 1) ? byte >> 4 : byte & 0xFu;
            ++count;
          }
          // The mean rounds down, and surface voxels of value 0 count in it: 5, 0 and 4 give 9 / 3
          // = 3. With no source surface voxel the divisor becomes 1 and the value 0.
          const unsigned value = (sum / std::max(count, 1u)) & 0xFu;
          if (value == 0) continue;
          const unsigned ti = OccupancyIndex(tx, ty, tz);
          // The OR works because result starts zeroed and each nibble is set at most once; index 5
          // with value 3 puts 0x30 into byte 2.
          result[ti >> 1] = static_cast<uint8_t>(result[ti >> 1] | ((ti & 1) ? value << 4 : value));
          ++nonZero;
        }
    // A parent whose means are all 0 is not written, so its stored content stays as it was.
    if (nonZero == 0) continue;
    uint8_t* data = it.GetWriteData();
    if (!data) continue;
    // The whole BT is replaced, so target voxels off the surface become 0.
    std::memcpy(data, result.data(), 64);
    written += nonZero;
  }
  return written;
}

}  // namespace yq::volume
