// The copy kernels of the geometry copy agent: the per-level walk (_CopyLODTempl), the
// per-BT step (_CopyBT) and the per-voxel kernels, one template family over transform
// kind, constraint test and voxel size. Every instantiation lives in this translation
// unit so that the family is compiled once.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "game_volume/kqVolumeAgentGeometryCopy.h"
#include "game_volume/kqVolumePlotterHead.h"
#include "kq_t/TLogStream.h"
#include "kqRendScene/DebugLines.h"

namespace YQPlotterAgent {

using yq::database::ExchangesYZ;
using yq::volume::ToDbBox;

namespace {

// Voxels per axis of a BT by bits code k, in storage order. Each row multiplies to 512 >> k voxels
// of 1 << k bits, which is 64 bytes for every code: k = 4 gives 4 x 4 x 2 = 32 voxels of 16 bits.
constexpr uint8_t kExtent[10][3] = {{8, 8, 8}, {8, 8, 4}, {8, 4, 4}, {4, 4, 4}, {4, 4, 2},
                                    {4, 2, 2}, {2, 2, 2}, {2, 2, 1}, {2, 1, 1}, {1, 1, 1}};
// The base-2 logarithm of 8 / extent per axis, so this table must stay in step with kExtent:
// extents 4, 4, 2 give 1, 1, 2.
constexpr uint8_t kReduction[10][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 1, 2},
                                       {1, 2, 2}, {2, 2, 2}, {2, 2, 3}, {2, 3, 3}, {3, 3, 3}};

enum class Path { WholeInPlace, WholeMoved, PerVoxel, Nothing };
enum class Variant { Plain, InsideOffset, InsideInPlace, OutsideOffset, OutsideInPlace };

// A box given in voxels can cut through a BT, and a WCPOS offset need not be a whole number of
// BTs, so both go voxel by voxel. The remaining tests decide about a BT as a whole, which lets its
// 64 bytes move in one piece. CUSTOM copies nothing, whatever the test.
constexpr Path PathOf(int kind, int test) {
  if (kind == CUSTOM) return Path::Nothing;
  if (test == CT_IN_AABB || test == CT_OUT_AABB || kind == WCPOS) return Path::PerVoxel;
  return kind == NONE ? Path::WholeInPlace : Path::WholeMoved;
}
// NONE has no offset to add, hence the InPlace variants. Plain does add the offset, because
// without a voxel box test only WCPOS reaches the voxel kernels.
constexpr Variant VariantOf(int kind, int test) {
  if (test == CT_IN_AABB) return kind == NONE ? Variant::InsideInPlace : Variant::InsideOffset;
  if (test == CT_OUT_AABB) return kind == NONE ? Variant::OutsideInPlace : Variant::OutsideOffset;
  return Variant::Plain;
}
constexpr bool IsInside(Variant v) { return v == Variant::InsideOffset || v == Variant::InsideInPlace; }
constexpr bool IsOutside(Variant v) { return v == Variant::OutsideOffset || v == Variant::OutsideInPlace; }
constexpr bool HasOffset(Variant v) {
  return v == Variant::Plain || v == Variant::InsideOffset || v == Variant::OutsideOffset;
}

// The finer-level stub's message: once per process for every _CopyBT.
std::atomic<bool> gFinerStubFlag{true};

// Holds the context's mutex for the whole message, so that its text and colour changes stay
// together. The mutex is not recursive: a caller must not hold it already.
void Put(_AgentContext& context, const char* text, uint16_t colour = TLogColor::Keep) {
  std::lock_guard<std::mutex> g(context.mutex);
  TLogStream& log = LegacyLog();
  if (colour != TLogColor::Keep) log.PutColor(colour);
  log.PutText(text);
  if (colour != TLogColor::Keep) log.PutColor(TLogColor::Grey);
}

// Writes one letter per step of CopyBT, so the log shows how far a BT got.
struct Tracer {
  bool on;
  _AgentContext& context;
  void operator()(const char* letter) const {
    if (on) Put(context, letter);
  }
};

// Half-open: the minimum belongs to the box and the maximum does not, so boxes that touch do not
// share a voxel. The 64-bit parameters take positions before they are known to fit 32 bits.
bool InBox(int64_t x, int64_t y, int64_t z, const Box3& b) {
  return b.minX <= x && x < b.maxX && b.minY <= y && y < b.maxY && b.minZ <= z && z < b.maxZ;
}

bool Fits32(int64_t v) { return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(); }

// The exchange lets exactly one caller through per flag, even when several threads fail at once.
// The flag is tested before the lock, so later failures do not wait for the mutex.
void StoreFailure(_AgentContext& context, const _LodCopySpec& spec, std::atomic<bool>& flag, int32_t errCode,
                  int32_t bits) {
  if (!flag.exchange(false)) return;
  std::lock_guard<std::mutex> g(context.mutex);
  LegacyLog()
      .PutText("Error: _GeometryCopyAgent::_CopyBTVoxelsSized: ErrCode(")
      .PutInt(errCode)
      .PutText("): Failed to copy voxel with vx_bits=")
      .PutInt(bits)
      .PutText(", SDP=")
      .PutInt(spec.sdp)
      .PutText(" at src/dest lod_i:")
      .PutInt(spec.src_lod_index)
      .PutText(":")
      .PutInt(spec.dst_lod_index)
      .PutText("!\n");
}

// One BT's voxels, voxel by voxel. `all` tells whether every non-zero voxel was stored.
template <int Kind, int Test, int K>
int CopyBTVoxelsSized(_AgentContext& context, const _LodCopySpec& spec, const Vec3i& bp, const uint8_t* data,
                      _CopyStats& stats, bool& all) {
  constexpr Variant V = VariantOf(Kind, Test);
  constexpr int kBits = 1 << K;
  constexpr int ex = kExtent[K][0], ey = kExtent[K][1], ez = kExtent[K][2];
  const LayerLod& src = *spec.src_lod;
  LayerLod& dst = *spec.dst_lod;
  const uint32_t s = src.btShift, v = src.voxelShift;
  // The BT's first voxel in storage order. A BT spans 1 << (s - reduction) units along an axis:
  // with k = 4 and s = 3 that is 4 x 4 x 2 units, and BT (1, 1, 1) starts at (4, 4, 2). The shifts
  // need s >= 3, which _CopyLODTempl checks before the walk; the 64-bit product keeps large and
  // negative positions exact.
  const int64_t ox = static_cast<int64_t>(bp.x) * (int64_t{1} << (s - kReduction[K][0]));
  const int64_t oy = static_cast<int64_t>(bp.y) * (int64_t{1} << (s - kReduction[K][1]));
  const int64_t oz = static_cast<int64_t>(bp.z) * (int64_t{1} << (s - kReduction[K][2]));
  const Box3& box = spec.constraint.aabb;
  const Vec3i off = spec.transf.dPosWc;
  all = true;

  // A 512-bit voxel is the whole BT. No voxel is stored here: one that the box test rules out ends
  // quietly, while any other sets the error code. Both ways leave `all` false, so the source BT is
  // kept.
  if constexpr (K == 9) {
    static std::atomic<bool> alignFlag{true}, errFlag{true};
    const int64_t px = ox, py = oy, pz = oz;
    if constexpr (IsInside(V)) {
      if (!InBox(px, py, pz, box)) return all = false, 0;
    } else if constexpr (IsOutside(V)) {
      if (InBox(px, py, pz, box)) return all = false, 0;
    }
    all = false;
    if (alignFlag.exchange(false))
      Put(context,
          "Error: _GeometryCopyAgent::_CopyBTVoxelsSized: shouldn't get here if transf correctly voxel-aligned because "
          "it would be BT aligned, too!\n");
    stats.code = -1;
    StoreFailure(context, spec, errFlag, -1, 512);
    return 0;
  } else {
    static std::atomic<bool> errFlag{true};
    for (int lz = 0; lz < ez; ++lz)
      for (int ly = 0; ly < ey; ++ly)
        for (int lx = 0; lx < ex; ++lx) {
          const int64_t qx = ox + (int64_t{lx} << v), qy = oy + (int64_t{ly} << v), qz = oz + (int64_t{lz} << v);
          // The box and the offset are in world order, while the BT may store y and z exchanged.
          // The position is turned to world order for the test and the shift, and turned back
          // below before the destination BT is addressed.
          const int64_t px = qx, py = ExchangesYZ(K) ? qz : qy, pz = ExchangesYZ(K) ? qy : qz;
          // The table holds one run of 64 entries per axis, so the offsets 64 and 128 select the
          // bits for y and z.
          const uint32_t index = yq::database::kMortonTable[lx] + yq::database::kMortonTable[64 + ly] +
                                 yq::database::kMortonTable[128 + lz];
          uint8_t value[kBits >= 8 ? kBits / 8 : 1];
          bool nonZero = false;
          if constexpr (kBits < 8) {
            // Widths of 1, 2 and 4 bits divide 8, so a voxel does not straddle two bytes. With
            // 2-bit voxels, index 5 starts at bit 10: byte 1, shifted right by 2, masked with 3.
            const uint32_t bit = index * kBits;
            value[0] = static_cast<uint8_t>((data[bit >> 3] >> (bit & 7)) & ((1u << kBits) - 1u));
            nonZero = value[0] != 0;
          } else {
            std::memcpy(value, data + index * (kBits / 8), kBits / 8);
            for (uint8_t b : value) nonZero = nonZero || b != 0;
          }
          // Zero means an empty voxel. It is not written, so what the destination holds there
          // survives, and it does not clear `all`, since removing the source BT loses nothing by
          // it.
          if (!nonZero) continue;
          if constexpr (IsInside(V)) {
            // A non-zero voxel that the test holds back exists only in the source, so `all` must
            // drop to false or a move would delete it.
            if (!InBox(px, py, pz, box)) {
              all = false;
              continue;
            }
          } else if constexpr (IsOutside(V)) {
            if (InBox(px, py, pz, box)) {
              all = false;
              continue;
            }
          }
          int64_t dx = px, dy = py, dz = pz;
          if constexpr (HasOffset(V)) dx += off.x, dy += off.y, dz += off.z;
          const int64_t ey64 = ExchangesYZ(K) ? dz : dy, ez64 = ExchangesYZ(K) ? dy : dz;
          if (!Fits32(dx) || !Fits32(ey64) || !Fits32(ez64)) {
            // An offset that leaves the addressable space: the voxel cannot be stored.
            all = false;
            stats.code = -1;
            continue;
          }
          const Vec3i e{static_cast<int32_t>(dx), static_cast<int32_t>(ey64), static_cast<int32_t>(ez64)};
          ++stats.store_sep_vx_c;
          // Each voxel looks up its own destination BT, because an offset that is not BT-aligned
          // spreads one source BT over several.
          const Vec3i bt = dst.BtPositionOf(e, K);
          const uint32_t di = dst.IndexInBt(e, K);
          if constexpr (kBits < 8) {
            yq::database::BtRef h = dst.GetBt(bt);
            uint8_t* w = h.GetWriteData();
            if (!w) {
              all = false;
              stats.code = -1;
              continue;
            }
            // The byte also holds neighbouring voxels, so just this voxel's bits are cleared and
            // set: 2 bits at bit 10 give the mask 3 << 2 = 0x0C in byte 1.
            const uint32_t bit = di * kBits;
            const auto mask = static_cast<uint8_t>(((1u << kBits) - 1u) << (bit & 7));
            w[bit >> 3] = static_cast<uint8_t>((w[bit >> 3] & ~mask) | (value[0] << (bit & 7)));
          } else {
            uint8_t* w = dst.GetThreadCachedBt(bt)->GetWriteData();
            if (!w) {
              all = false;
              stats.code = -1;
              StoreFailure(context, spec, errFlag, -1, kBits);
              continue;
            }
            std::memcpy(w + di * (kBits / 8), value, kBits / 8);
          }
        }
    return 0;
  }
}

// Turns the layer's bits code, known only at run time, into the template argument K. The code must
// match the storage of both levels, as the kernel uses it for reading and for writing. An unknown
// code is logged, sets the error code and leaves `all` false.
template <int Kind, int Test>
int CopyBTVoxels(_AgentContext& context, const _LodCopySpec& spec, const Vec3i& bp, const uint8_t* data,
                 _CopyStats& stats, bool& all) {
  const auto k = static_cast<int32_t>(spec.layer.src_layer->bitsCode);
  switch (k) {
    case 0: return CopyBTVoxelsSized<Kind, Test, 0>(context, spec, bp, data, stats, all);
    case 1: return CopyBTVoxelsSized<Kind, Test, 1>(context, spec, bp, data, stats, all);
    case 2: return CopyBTVoxelsSized<Kind, Test, 2>(context, spec, bp, data, stats, all);
    case 3: return CopyBTVoxelsSized<Kind, Test, 3>(context, spec, bp, data, stats, all);
    case 4: return CopyBTVoxelsSized<Kind, Test, 4>(context, spec, bp, data, stats, all);
    case 5: return CopyBTVoxelsSized<Kind, Test, 5>(context, spec, bp, data, stats, all);
    case 6: return CopyBTVoxelsSized<Kind, Test, 6>(context, spec, bp, data, stats, all);
    case 7: return CopyBTVoxelsSized<Kind, Test, 7>(context, spec, bp, data, stats, all);
    case 8: return CopyBTVoxelsSized<Kind, Test, 8>(context, spec, bp, data, stats, all);
    case 9: return CopyBTVoxelsSized<Kind, Test, 9>(context, spec, bp, data, stats, all);
    default: break;
  }
  {
    std::lock_guard<std::mutex> g(context.mutex);
    LegacyLog().PutText("Error: _GeometryCopyAgent::_CopyBTVoxels: Invalid voxel size spec (").PutInt(k).PutText(")!\n");
  }
  all = false;
  stats.code = -1;
  return -1;
}

// One source BT. `all` tells whether the BT was copied without losing a voxel.
template <int Kind, int Test>
int CopyBT(_AgentContext& context, const _LodCopySpec& spec, const Vec3i& bp, const uint8_t* data,
           yq::database::BtRef& cursor, _CopyStats& stats, uint32_t verbosity, bool& all) {
  constexpr Path P = PathOf(Kind, Test);
  // Pessimistic start: every early return below leaves the BT marked as not fully copied, which
  // keeps it in the source.
  all = false;
  const Tracer trace{(verbosity & kCopyDebug) != 0 && spec.src_lod_index >= 4 && spec.src_lod_index <= 6, context};
  trace("a");
  if constexpr (Test == CT_OUT_AABB_BT || Test == CT_OUT_AABB) {
    trace("b");
    // Here the BT's position is compared with a box in BT units. A BT inside it is skipped whole;
    // for CT_OUT_AABB the BTs that remain are still tested voxel by voxel.
    if (InBox(bp.x, bp.y, bp.z, spec.constraint.aabb_bt)) return 0;
    trace("c");
  } else if constexpr (Test == CT_NONE || Test == CT_NONE_AABB_ITER) {
    trace("b");
    trace("c");
  }
  if (spec.finer) {
    trace("d");
    if (gFinerStubFlag.exchange(false))
      Put(context,
          "TODO: _GeometryCopyAgent::_IsHLODDataPresent: this shit doesn't work for other than 1-bit voxels! Needs to "
          "be fixed before used on variable-LOD data!\n",
          TLogColor::LightRed);
    return 0;
  }
  const uint32_t k = spec.layer.src_layer->bitsCode;
  // Voxels per BT, e.g. 512 >> 5 = 16 for 32-bit voxels. A code above 9 gives 0, which also avoids
  // an oversized shift.
  const int64_t n = k <= 9 ? int64_t{512} >> k : 0;
  if constexpr (P == Path::WholeInPlace || P == Path::WholeMoved) {
    trace(P == Path::WholeInPlace ? "f" : "h");
    stats.scan_vx_c += n;
    Vec3i to = bp;
    if constexpr (P == Path::WholeMoved) {
      // The offset counts BTs here, not voxels. The sum is formed in 64 bits, so a result outside
      // the 32-bit range is caught and reported instead of wrapping to another BT.
      const int64_t x = int64_t{bp.x} + spec.transf.scaledDPosLog.x, y = int64_t{bp.y} + spec.transf.scaledDPosLog.y,
                    z = int64_t{bp.z} + spec.transf.scaledDPosLog.z;
      if (!Fits32(x) || !Fits32(y) || !Fits32(z)) {
        stats.code = -1;
        return 0;
      }
      to = {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(z)};
    }
    trace(P == Path::WholeInPlace ? "g" : "i");
    cursor.MoveTo(to);
    uint8_t* w = cursor.GetWriteData();
    if (!w) {
      stats.code = -1;
      return 0;
    }
    // The zeros go along: unlike the voxel kernels, this replaces everything the destination BT
    // held. For the same reason the counter below rises by all n voxels, empty ones included.
    std::memcpy(w, data, 64);
    stats.store_bt_vx_c += n;
    ++stats.store_bt_c;
    all = true;
    return 0;
  } else if constexpr (P == Path::PerVoxel) {
    trace(Kind == NONE ? "f" : Kind == LOGPOS ? "h" : "j");
    stats.scan_vx_c += n;
    return CopyBTVoxels<Kind, Test>(context, spec, bp, data, stats, all);
  } else {
    return 0;
  }
}

// Rounds towards minus infinity for b > 0, where plain division rounds towards zero: FloorDiv(-1,
// 8) is -((1 + 7) / 8) = -1, not 0. Negative box corners depend on this.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

// Copies one level. Trouble is reported through stats.code while the return value stays 0, so a
// caller has to look at both.
template <int Kind, int Test>
int _GeometryCopyAgent::_CopyLODTempl(_AgentContext& context, const _LodCopySpec& spec, _CopyStats& stats,
                                      uint32_t verbosity) {
  // A static in a template exists once per instantiation, so the message below can appear once for
  // each pair of kind and test.
  static std::atomic<bool> btOpFlag{true};
  LayerLod* src = spec.src_lod;
  LayerLod* dst = spec.dst_lod;
  if (!src || !dst || !spec.layer.src_layer) return 0;
  // Levels read from files may claim shifts the addressing cannot take.
  if (src->btShift < 3 || src->btShift > 30 || dst->btShift < 3 || dst->btShift > 30 ||
      src->voxelShift + 3 > src->btShift || dst->voxelShift + 3 > dst->btShift) {
    stats.code = -1;
    return 0;
  }
  // A whole-BT copy of every BT of the level: the storages copy their blocks node by
  // node when they can (the same BTs, bytes and counts as the walk below gives).
  constexpr Path P = PathOf(Kind, Test);
  if constexpr ((P == Path::WholeInPlace || P == Path::WholeMoved) && (Test == CT_NONE || Test == CT_NONE_AABB_ITER)) {
    // The bulk copy has no verdict per BT, so it is ruled out when BTs are filtered by a box or a
    // finer level, removed after copying, or drawn for debugging.
    if (!(Test == CT_NONE_AABB_ITER && spec.constraint.aabb_iter) && !spec.finer && spec.layer.src_BT_op != 1 &&
        !(verbosity & kCopyDebug)) {
      const Vec3i offset = P == Path::WholeMoved ? spec.transf.scaledDPosLog : Vec3i{0, 0, 0};
      const int64_t copied = src->CopyBtBytesTo(*dst, offset);
      // A negative result means that the storages did not take the bulk copy; the statistics are
      // then still untouched and the walk below does the work.
      if (copied >= 0) {
        const uint32_t k = spec.layer.src_layer->bitsCode;
        const int64_t n = k <= 9 ? int64_t{512} >> k : 0;
        stats.scan_vx_c += n * copied;
        stats.store_bt_vx_c += n * copied;
        stats.store_bt_c += copied;
        return 0;
      }
    }
  }
  // These tests keep only what lies in the box, so visiting the BTs of the box is enough. The
  // CT_OUT tests need every BT of the level and filter in CopyBT.
  const bool boxWalk = Test == CT_IN_AABB_BT || Test == CT_IN_AABB || (Test == CT_NONE_AABB_ITER && spec.constraint.aabb_iter);
  Box3 walk;
  bool walkEmpty = false;
  if (boxWalk) {
    // Rounded outward to whole BTs in 64 bits and kept inside the addressable BT range,
    // so a huge box costs what the stored BTs cost.
    const uint32_t S = src->btShift;
    const int64_t b = int64_t{1} << S;
    // The lowest and highest BT index whose first unit fits 32 bits. Clamping to them before
    // shifting back keeps the casts below from overflowing.
    const int64_t lo32 = std::numeric_limits<int32_t>::min() >> S, hi32 = std::numeric_limits<int32_t>::max() >> S;
    const Box3& a = spec.constraint.aabb_scaled;
    auto lo = [&](int32_t v) { return std::clamp<int64_t>(FloorDiv(v, b), lo32, hi32) << S; };
    // The upper edge rounds up and the lower edge down. With S = 5, so b = 32, a range from -5 to
    // 33 becomes -32 to 64.
    auto hi = [&](int32_t v) { return std::clamp<int64_t>(FloorDiv(int64_t{v} + b - 1, b), lo32, hi32) << S; };
    walk = Box3::Make(static_cast<int32_t>(lo(a.minX)), static_cast<int32_t>(lo(a.minY)), static_cast<int32_t>(lo(a.minZ)),
                      static_cast<int32_t>(hi(a.maxX)), static_cast<int32_t>(hi(a.maxY)), static_cast<int32_t>(hi(a.maxZ)));
    walkEmpty = !walk.IsValid();
  }
  // Just a starting place for the cursor: the whole-BT copy moves it before each write, and the
  // voxel kernels do not use it.
  const Vec3i start = boxWalk && !walkEmpty
                          ? Vec3i{walk.minX >> dst->btShift, walk.minY >> dst->btShift, walk.minZ >> dst->btShift}
                          : Vec3i{0, 0, 0};
  if (!walkEmpty) {
    yq::database::BtRef cursor = dst->GetBt(start);
    yq::database::BtIterator it = boxWalk ? src->BtIteratorAabb(ToDbBox(walk), false) : src->BtIterator(false);
    bool first = true;
    // CopyBT works on this private copy, so writing to the destination cannot change the bytes it
    // is still reading.
    alignas(8) uint8_t data[64];
    for (; it.IsValid(); it.Next()) {
      const Vec3i bp = it.GetBtPos();
      if (verbosity & kCopyDebug)
        _DebugDrawBt(context, *src, bp, spec.layer.matrix.data(), first && boxWalk ? &walk : nullptr);
      first = false;
      // A BT without readable data counts as 64 zero bytes. A whole-BT copy then writes zeros to
      // the destination, whereas the voxel kernels find nothing to store.
      const uint8_t* read = it.GetReadData();
      if (read) std::memcpy(data, read, 64);
      else std::memset(data, 0, 64);
      bool all = false;
      // The return value is dropped on purpose of the loop's flow: one BT that fails does not stop
      // the others, and the outcome arrives through stats and `all`.
      CopyBT<Kind, Test>(context, spec, bp, data, cursor, stats, verbosity, all);
      // Only a BT whose every voxel reached the destination may go: removing one that a
      // box test, a failed store or the finer-level stub kept back would lose voxels.
      if (spec.layer.src_BT_op == 1 && all) {
        // The loop goes on to call Next, so the iterator has to remain usable after Remove.
        it.Remove();
        ++stats.src_bt_removed_c;
      }
    }
  }
  if (spec.layer.src_BT_op == 1 && btOpFlag.exchange(false) && verbosity != 0)
    Put(context,
        "TODO: _GeometryCopyAgent::_CopyLODTempl: Nonzero spec.src_BT_op should invoke hash elm deletion (use the "
        "appropriate iterator).\n",
        TLogColor::LightRed);
  return 0;
}

// Draws the BT's outline and, when given, the walk box. It locks the context's mutex itself, so it
// must be called without that lock held.
void _GeometryCopyAgent::_DebugDrawBt(_AgentContext& context, const LayerLod& lod, const Vec3i& btPos,
                                      const float* matrix, const Box3* box) {
  static constexpr float kColours[6][3] = {{1, 0, 0}, {0.7f, 0.7f, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::lock_guard<std::mutex> g(context.mutex);
  const float* colour = kColours[lod.lodIndex % 6];
  const uint32_t k = lod.bitsCode;
  const yq::TVector3<int64_t> f = yq::database::ScaleByVoxelBits({1, 1, 1}, 1u << std::min<uint32_t>(k, 9));  // factors in storage order
  const int64_t s = lod.btShift;
  int64_t lo[3] = {int64_t{btPos.x} << s, int64_t{btPos.y} << s, int64_t{btPos.z} << s};
  // The far corner is the start of the next BT. The addition is done in 64 bits, so the last
  // 32-bit position does not overflow.
  int64_t hi[3] = {(int64_t{btPos.x} + 1) << s, (int64_t{btPos.y} + 1) << s, (int64_t{btPos.z} + 1) << s};
  // Back from the BT address space to world units: undo the scaling, then the exchange.
  const int64_t fac[3] = {f.x, ExchangesYZ(k) ? f.z : f.y, ExchangesYZ(k) ? f.y : f.z};
  for (int a = 0; a < 3; ++a) lo[a] /= fac[a], hi[a] /= fac[a];
  if (ExchangesYZ(k)) std::swap(lo[1], lo[2]), std::swap(hi[1], hi[2]);
  int32_t mn[3], mx[3];
  for (int a = 0; a < 3; ++a) {
    // The margin is negative, so subtracting it raises the minimum and adding it lowers the
    // maximum: the box shrinks by about 1% per side, which keeps the edges of adjacent BTs apart.
    // An extent of 1024 gives -10; extents below about 100 truncate to 0 and stay as they are.
    const auto d = static_cast<int64_t>(static_cast<float>(hi[a] - lo[a]) * -0.01999998f * 0.5f);
    mn[a] = static_cast<int32_t>(std::clamp<int64_t>(lo[a] - d, INT32_MIN, INT32_MAX));
    mx[a] = static_cast<int32_t>(std::clamp<int64_t>(hi[a] + d, INT32_MIN, INT32_MAX));
  }
  const float* m = matrix ? matrix : kIdentity;
  DebugLines::AddBox(DebugLines::BoxFromAabb(mn, mx, m), 1.0f, colour, 1000000);
  // The walk passes a box with its first BT only, so the box is drawn once per walk, in a dimmed
  // shade of the level's colour.
  if (box) {
    const int32_t bmin[3] = {box->minX, box->minY, box->minZ}, bmax[3] = {box->maxX, box->maxY, box->maxZ};
    int32_t smin[3], smax[3];
    DebugLines::ScaleAabbi(bmin, bmax, 0.99f, smin, smax);
    const float dim[3] = {colour[0] * 0.7f, colour[1] * 0.7f, colour[2] * 0.7f};
    DebugLines::AddBox(DebugLines::BoxFromAabb(smin, smax, m), 1.0f, dim, 1000000);
  }
}

// Maps the run-time transform kind and constraint test to one of the 4 x 6 instantiations. An
// unknown kind or test returns -1 and leaves stats unchanged.
int CopyLodDispatch(_AgentContext& context, const _LodCopySpec& spec, _CopyStats& stats, uint32_t verbosity) {
// Every case of the inner switch returns, its default included, so the outer cases need no break.
// A new constraint test needs a row here as well as handling in PathOf and VariantOf.
#define YQ_COPY_ROW(KIND)                                                                    \
  switch (spec.constraint.test) {                                                           \
    case 0: return _GeometryCopyAgent::_CopyLODTempl<KIND, 0>(context, spec, stats, verbosity); \
    case 1: return _GeometryCopyAgent::_CopyLODTempl<KIND, 1>(context, spec, stats, verbosity); \
    case 2: return _GeometryCopyAgent::_CopyLODTempl<KIND, 2>(context, spec, stats, verbosity); \
    case 3: return _GeometryCopyAgent::_CopyLODTempl<KIND, 3>(context, spec, stats, verbosity); \
    case 4: return _GeometryCopyAgent::_CopyLODTempl<KIND, 4>(context, spec, stats, verbosity); \
    case 5: return _GeometryCopyAgent::_CopyLODTempl<KIND, 5>(context, spec, stats, verbosity); \
    default: return -1;                                                                     \
  }
  switch (spec.transf.kind) {
    case NONE: YQ_COPY_ROW(NONE)
    case LOGPOS: YQ_COPY_ROW(LOGPOS)
    case WCPOS: YQ_COPY_ROW(WCPOS)
    case CUSTOM: YQ_COPY_ROW(CUSTOM)
    default: return -1;
  }
#undef YQ_COPY_ROW
}

}  // namespace YQPlotterAgent
