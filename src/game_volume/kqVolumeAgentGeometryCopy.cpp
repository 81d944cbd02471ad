/*
 * Copies a layer between two collections one level at a time, from the finest shared scale to
 * coarser ones. CopyLayerByName turns a name into layer indices, _CopyLayer checks the pair and
 * works out the range of scales, and _CopyLODs builds a spec per level and passes it through
 * _CopyLOD to CopyLodDispatch. Each level derives its own rounded offset and box test, because
 * both depend on that level's voxel and block size. Functions that take a result reset it first,
 * so totals are built by merging separate records. The context mutex guards the legacy log and
 * isn't recursive, so it must be released before calling anything that logs through it.
 */
#include "game_volume/kqVolumeAgentGeometryCopy.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "Core/Thread/Logging.h"
#include "Core/Thread/Thread.h"
#include "kq_t/TLogStream.h"

namespace YQPlotterAgent {

namespace {

// Clamps instead of wrapping, so a scaled coordinate of 3000000000 becomes 2147483647 and keeps
// its sign.
int32_t Sat32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// bitsCode is the base-2 logarithm of the width: code 3 gives 8 bits. Codes from 10 up give 1024,
// which also keeps the shift in range.
uint32_t BitsPerVoxel(const Layer& l) { return l.bitsCode < 10 ? 1u << l.bitsCode : 1024u; }

// Takes the context mutex itself, so a caller that already holds it would deadlock.
void LogLocked(_AgentContext& context, const char* text) {
  std::lock_guard<std::mutex> g(context.mutex);
  LegacyLog().PutText(text);
}

// The level of `layer` whose SDP is `sdp`, by the offset from LOD 0.
LayerLod* LodAtSdp(const Layer* layer, int32_t sdp, int32_t& index) {
  index = -1;
  if (!layer) return nullptr;
  const LayerLod* lod0 = layer->GetLod(0);
  if (!lod0) return nullptr;
  // The subtraction is done in 64 bits so that a scale below LOD 0 comes out negative and is
  // rejected, not wrapped to a huge index.
  const int64_t k = static_cast<int64_t>(sdp) - static_cast<int64_t>(lod0->voxelShift);
  if (k < 0 || k > std::numeric_limits<int32_t>::max()) return nullptr;
  LayerLod* lod = layer->GetLod(static_cast<uint32_t>(k));
  // The index assumes that voxelShift grows by one per level, and this check confirms it. With LOD
  // 0 at shift 2, sdp 5 asks for level 3, which is accepted only if its shift is 5.
  if (!lod || static_cast<int64_t>(lod->voxelShift) != sdp) return nullptr;
  index = static_cast<int32_t>(k);
  return lod;
}

// Steps 1 to 4 of a level: false when a LOD is missing.
bool BuildLevel(_LodCopySpec& spec, const _LayerCopySpec& layer, int32_t sdp, const _CopyConstraint& options,
                const _CopyTransf& transf) {
  spec = _LodCopySpec{};
  spec.layer = layer;
  spec.sdp = sdp;
  spec.src_lod = LodAtSdp(layer.src_layer, sdp, spec.src_lod_index);
  if (!spec.src_lod) return false;
  spec.dst_lod = LodAtSdp(layer.dst_layer, sdp, spec.dst_lod_index);
  if (!spec.dst_lod) return false;
  // Both setters read src_layer and src_lod, so they must come after the lookups above.
  spec.SetConstraint(options);
  spec.SetTransf(transf.dPosWc);
  return true;
}

// A world point *scaled* for a layer: y and z exchanged for the widths that keep them
// so, then the width's factors (the result keeps the exchanged order).
yq::TVector3<int64_t> Scaled(int64_t x, int64_t y, int64_t z, uint32_t bitsCode) {
  if (yq::database::ExchangesYZ(bitsCode)) std::swap(y, z);
  // Codes above 9 are scaled with the factors for 512 bits.
  return yq::database::ScaleByVoxelBits({x, y, z}, 1u << std::min<uint32_t>(bitsCode, 9));
}

}  // namespace

void _CopyStats::Merge(const _CopyStats& o) {
  // The failure code -1 has all bits set, so after an OR with any other code the total stays -1.
  code |= o.code;
  dst_lod_mask |= o.dst_lod_mask;
  store_sep_vx_c += o.store_sep_vx_c;
  src_bt_removed_c += o.src_bt_removed_c;
  scan_vx_c += o.scan_vx_c;
  store_bt_vx_c += o.store_bt_vx_c;
  store_bt_c += o.store_bt_c;
}

void _CopyTransf::Print(_AgentContext& context) const {
  static constexpr const char* kNames[] = {"NONE", "LOGPOS", "WCPOS", "CUSTOM"};
  // The range check keeps an unknown kind from indexing past the four names.
  const char* name = kind >= 0 && kind <= 3 ? kNames[kind] : "ERROR";
  std::lock_guard<std::mutex> g(context.mutex);
  TLogStream& log = LegacyLog();
  auto triple = [&](const Vec3i& v) {
    log.PutText("(").PutInt(v.x).PutText(",").PutInt(v.y).PutText(",").PutInt(v.z).PutText(")");
  };
  log.PutText(name).PutText(": dPosWc=");
  triple(dPosWc);
  log.PutText(" scaledDPosWc=");
  triple(scaledDPosWc);
  log.PutText(" scaledDPosLog=");
  triple(scaledDPosLog);
  log.PutText("\n");
}

// Turns the caller's offset into one this level can represent, then picks the cheapest description
// of it: none, whole blocks or single voxels.
void _LodCopySpec::SetTransf(const Vec3i& d) {
  transf = _CopyTransf{};
  const uint32_t code = layer.src_layer->bitsCode;
  const int64_t v = int64_t{1} << std::min<uint32_t>(src_lod->voxelShift, 31);
  const int64_t h = v / 2;
  const uint32_t vs = std::min<uint32_t>(src_lod->voxelShift, 31);
  // Nearest multiple of the voxel edge, halves upward (arithmetic shifts floor).
  auto round = [&](int32_t c) { return ((static_cast<int64_t>(c) + h) >> vs) << vs; };
  const int64_t r[3] = {round(d.x), round(d.y), round(d.z)};
  // An offset smaller than half a voxel on each axis vanishes here and the kind stays NONE: at
  // voxelShift 2, an offset of 1 is copied without a move.
  if (r[0] == 0 && r[1] == 0 && r[2] == 0) return;
  transf.dPosWc = {Sat32(r[0]), Sat32(r[1]), Sat32(r[2])};
  const yq::TVector3<int64_t> s = Scaled(transf.dPosWc.x, transf.dPosWc.y, transf.dPosWc.z, code);
  transf.scaledDPosWc = {Sat32(s.x), Sat32(s.y), Sat32(s.z)};
  const uint32_t S = std::min<uint32_t>(src_lod->btShift, 31);
  // The shift floors, so for an offset that isn't a multiple of the block size this holds only the
  // whole-block part, rounded down.
  transf.scaledDPosLog = {transf.scaledDPosWc.x >> S, transf.scaledDPosWc.y >> S, transf.scaledDPosWc.z >> S};
  const int64_t bt = int64_t{1} << S;
  // Tested on the unclamped values, since clamping could change whether a value is a multiple. The
  // remainder of a negative multiple is also 0, so direction doesn't matter.
  const bool aligned = s.x % bt == 0 && s.y % bt == 0 && s.z % bt == 0;
  transf.kind = aligned ? LOGPOS : WCPOS;
}

void _LodCopySpec::SetConstraint(const _CopyConstraint& options) {
  constraint = _CopyConstraint{};
  constraint.max_sdp = 0;
  // Test 0 leaves the constraint at its defaults without a box. Any other value just switches the
  // box on, and the test itself is chosen below.
  if (options.test == 0) return;
  constraint.aabb = options.aabb;
  constraint.test = CT_IN_AABB;
  const uint32_t code = layer.src_layer->bitsCode;
  const Box3& a = options.aabb;
  const yq::TVector3<int64_t> lo = Scaled(a.minX, a.minY, a.minZ, code);
  const yq::TVector3<int64_t> hi = Scaled(a.maxX, a.maxY, a.maxZ, code);
  constraint.aabb_scaled = Box3::Make(Sat32(lo.x), Sat32(lo.y), Sat32(lo.z), Sat32(hi.x), Sat32(hi.y), Sat32(hi.z));
  const uint32_t S = std::min<uint32_t>(src_lod->btShift, 31);
  const Box3& sc = constraint.aabb_scaled;
  // Both corners are floored to block positions. At btShift 5, scaled x from 40 to 96 gives blocks
  // 1 to 3, although block 1 is only partly covered.
  constraint.aabb_bt = Box3::Make(sc.minX >> S, sc.minY >> S, sc.minZ >> S, sc.maxX >> S, sc.maxY >> S, sc.maxZ >> S);
  const int64_t bt = int64_t{1} << S;
  const int64_t c[6] = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
  // Whole-block testing is exact only if all six scaled bounds lie on block borders: 32 to 96
  // qualifies at btShift 5, while 40 to 96 needs the per-voxel test.
  if (std::all_of(std::begin(c), std::end(c), [&](int64_t v) { return v % bt == 0; })) constraint.test = CT_IN_AABB_BT;
}

// Tells whether an offset moves whole blocks onto whole blocks at this scale, by comparing it with
// the block's world edges for the given voxel width.
bool _GeometryCopyAgent::_IsBtAlignedOffset(int32_t sdp, uint32_t w, bool exchange, const Vec3i& offset) {
  // Scales outside 0 to 27 count as unaligned. At 27 the edge B is 2^30.
  if (sdp < 0 || sdp > 27) return false;
  const int64_t B = int64_t{8} << sdp;
  int64_t e[3];
  // A block has a fixed number of bits, so each doubling of the width halves one edge, first z,
  // then y, then x. At sdp 0 a width of 1 gives 8 x 8 x 8 and a width of 8 gives 4 x 4 x 4, so the
  // offset (4, 8, -12) is aligned for width 8 and (2, 0, 0) isn't.
  if (w <= 1) e[0] = B, e[1] = B, e[2] = B;
  else if (w == 2) e[0] = B, e[1] = B, e[2] = B / 2;
  else if (w <= 4) e[0] = B, e[1] = B / 2, e[2] = B / 2;
  else if (w <= 8) e[0] = B / 2, e[1] = B / 2, e[2] = B / 2;
  else if (w <= 16) e[0] = B / 2, e[1] = B / 2, e[2] = B / 4;
  else if (w <= 32) e[0] = B / 2, e[1] = B / 4, e[2] = B / 4;
  else if (w <= 64) e[0] = B / 4, e[1] = B / 4, e[2] = B / 4;
  else if (w <= 128) e[0] = B / 4, e[1] = B / 4, e[2] = B / 8;
  else if (w <= 256) e[0] = B / 4, e[1] = B / 8, e[2] = B / 8;
  else e[0] = B / 8, e[1] = B / 8, e[2] = B / 8;
  // At these widths the y and z edges differ, so the exchange matters: width 2 at sdp 0 goes from
  // 8 x 8 x 4 to 8 x 4 x 8.
  if (exchange && (w == 2 || w == 16 || w == 128)) std::swap(e[1], e[2]);
  return offset.x % e[0] == 0 && offset.y % e[1] == 0 && offset.z % e[2] == 0;
}

// Leaves code 0 only if both layers exist, differ from each other and have the same voxel width.
// The verbosity bits decide what is logged and have no effect on the code.
_CopyStats _GeometryCopyAgent::_CheckLayers(_AgentContext& context, _CopyStats& result, const _LayerCopySpec& spec,
                                            uint32_t verbosity) {
  result = _CopyStats{};
  const bool dst = spec.dst_layer != nullptr, src = spec.src_layer != nullptr;
  if (dst && src) {
    // Copying a layer onto itself would write into the level being walked.
    if (spec.dst_layer == spec.src_layer) {
      if (verbosity & (kCopyErrors | kCopyWarnings | kCopyInfo))
        LogLocked(context, "Error: Source and destination are the same layer, nothing to copy.\n");
      result.code = -1;
    } else if (spec.dst_layer->bitsCode != spec.src_layer->bitsCode) {
      // The kernels write the source's element format: a destination of another
      // width would be corrupted.
      if (verbosity & (kCopyErrors | kCopyWarnings | kCopyInfo))
        LogLocked(context, "Error: Source and destination layers differ in voxel size, nothing to copy.\n");
      result.code = -1;
    }
    return result;
  }
  // At least one layer is missing from here on. The branches only choose the message, and each of
  // them ends with code -1, whatever the create mode.
  if (dst) {
    if (verbosity & kCopyInfo) LogLocked(context, "Source layer doesn't exist, nothing to copy.\n");
  } else if (spec.dst_create_mode == 0) {
    if (verbosity & (kCopyWarnings | kCopyInfo))
      LogLocked(context, "Warning: Destination layer doesn't exist and is not allowed to be created.\n");
  } else if (!src && spec.dst_create_mode == 1) {
    if (verbosity & (kCopyWarnings | kCopyInfo))
      LogLocked(context, "Warning: Both source and destination layers don't exist.\n");
  } else if (verbosity & (kCopyErrors | kCopyWarnings | kCopyInfo)) {
    LogLocked(context, "ERROR: Layer-creating code not yet implemented!\n");
  }
  result.code = -1;
  return result;
}

_CopyStats _GeometryCopyAgent::CopyLayerByName(_AgentContext& context, _CopyStats& result, _KqVPlotterHead* dst,
                                               const std::string& name, int32_t srcSlot, int32_t matchKind,
                                               int32_t dstCreateMode, _CopyConstraint options, _CopyTransf transf,
                                               uint32_t verbosity, void* user) {
  // A slot outside the context's table yields a null source, which the lookup below turns into
  // index -1.
  const bool slotOk = srcSlot >= 0 && srcSlot < static_cast<int32_t>(context.slots.size());
  const _KqVPlotterHead* src = slotOk ? context.slots[static_cast<std::size_t>(srcSlot)].collection : nullptr;
  auto find = [&](const _KqVPlotterHead* head) {
    const auto* lm = head ? head->GetLayerManager() : nullptr;
    return lm ? static_cast<int32_t>(lm->FindLayerIndex(name.c_str(), matchKind)) : -1;
  };
  const int32_t srcIndex = find(src), dstIndex = find(dst);
  if (verbosity & kCopyInfo) {
    // The lock must end with this block, because _CopyLayer logs through the same mutex.
    std::lock_guard<std::mutex> g(context.mutex);
    LegacyLog()
        .PutText("Copying layer '")
        .PutText(name.c_str())
        .PutText("', src=#")
        .PutInt(srcIndex)
        .PutText(" dst=#")
        .PutInt(dstIndex)
        .PutText("\n");
  }
  return _CopyLayer(context, result, dst, dstIndex, dstCreateMode, srcSlot, srcIndex, options, transf, verbosity,
                    user);
}

_CopyStats _GeometryCopyAgent::_CopyLayer(_AgentContext& context, _CopyStats& result, _KqVPlotterHead* dst,
                                          int32_t dstLayerIndex, int32_t dstCreateMode, int32_t srcSlot,
                                          int32_t srcLayerIndex, const _CopyConstraint& options,
                                          const _CopyTransf& transf, uint32_t verbosity, void* user) {
  result = _CopyStats{};
  // The caller's test only switches the box on or off and only the offset of the caller's
  // transform is read: each level derives its own test and kind from them, so no value
  // the caller passes can reach the level dispatch out of range.
  _LayerCopySpec spec;
  spec.dst_create_mode = dstCreateMode;
  spec.src_slot = srcSlot;
  const bool slotOk = srcSlot >= 0 && srcSlot < static_cast<int32_t>(context.slots.size());
  spec.src_collection = slotOk ? context.slots[static_cast<std::size_t>(srcSlot)].collection : nullptr;
  spec.src_layer_index = srcLayerIndex;
  spec.src_layer = spec.src_collection && spec.src_collection->GetLayerManager()
                       ? spec.src_collection->GetLayerManager()->GetLayer(srcLayerIndex)
                       : nullptr;
  spec.dst_collection = dst;
  spec.dst_layer_index = dstLayerIndex;
  spec.dst_layer = dst && dst->GetLayerManager() ? dst->GetLayerManager()->GetLayer(dstLayerIndex) : nullptr;
  spec.user = user;
  spec.src_BT_op = options.src_BT_op;
  spec.src_first_lod = options.src_first_lod;
  spec.min_sdp = options.min_sdp;
  spec.max_sdp = options.max_sdp;

  _CheckLayers(context, result, spec, verbosity);
  if (result.code < 0) return result;
  if (verbosity & kCopyInfo) LogLocked(context, "Source and destination layers seem to be O.K.\n");

  // Starting from an inverted range means that without any counted level first_sdp ends up above
  // last_sdp and the level loop doesn't run.
  int32_t lo = std::numeric_limits<int32_t>::max(), hi = -std::numeric_limits<int32_t>::max();
  auto count = [&](const Layer* l, uint32_t from) {
    for (uint32_t j = from; j < l->GetLodCount(); ++j) {
      const auto sdp = static_cast<int32_t>(l->GetLod(j)->voxelShift);
      if (sdp > 0) lo = std::min(lo, sdp), hi = std::max(hi, sdp);
    }
  };
  // The range spans the levels of both layers together, so it can include scales that only one of
  // them has. BuildLevel fails for those and _CopyLODs skips them.
  count(spec.src_layer, spec.src_first_lod);
  count(spec.dst_layer, 0);
  // The caller's limits can only narrow the range: levels 1 to 6 with min_sdp 3 and max_sdp 255
  // give 3 to 6.
  spec.first_sdp = std::max<int32_t>(lo, static_cast<int32_t>(spec.min_sdp));
  spec.last_sdp = std::min<int32_t>(hi, static_cast<int32_t>(spec.max_sdp));

  if (verbosity & kCopyInfo)
    YQ_LOG_INFO("Thread #{} ({}) copying from {} ({}/{}) to {} ({}/{})", yq::Thread::GetCurrentThreadId(),
                yq::Thread::GetCurrentThreadName(), spec.src_layer->name, spec.src_layer_index,
                static_cast<const void*>(spec.src_layer), spec.dst_layer->name, spec.dst_layer_index,
                static_cast<const void*>(spec.dst_layer));
  // A separate record is needed since _CopyLODs resets the one it is given.
  _CopyStats levels;
  _CopyLODs(context, levels, spec, options, transf, verbosity);
  result.Merge(levels);
  if (verbosity & kCopyInfo)
    YQ_LOG_INFO("Copy stats (dest = {}) : code={}, store_bt_c={}, store_bt_vx_c={}, store_sep_vx_c={}",
                spec.dst_layer->name, result.code, result.store_bt_c, result.store_bt_vx_c, result.store_sep_vx_c);
  return result;
}

_CopyStats _GeometryCopyAgent::_CopyLODs(_AgentContext& context, _CopyStats& result, const _LayerCopySpec& layer,
                                         const _CopyConstraint& options, const _CopyTransf& transf,
                                         uint32_t verbosity) {
  result = _CopyStats{};
  const bool volume = layer.src_layer && layer.src_layer->name.find("volume") != std::string::npos;
  // The 64-bit counter can step past the largest int32_t, so the loop ends even if last_sdp has
  // that value.
  for (int64_t level = layer.first_sdp; level <= layer.last_sdp; ++level) {
    const auto sdp = static_cast<int32_t>(level);
    _LodCopySpec spec;
    // A scale missing in either layer is skipped, and coarser ones are still tried.
    if (!BuildLevel(spec, layer, sdp, options, transf)) continue;
    _LodCopySpec finer;
    // The finer spec is a local of this iteration, so the pointer is valid only until the level's
    // copy returns. It stays null if the finer level is missing.
    if (options.finer_level_spec && sdp != layer.first_sdp && BuildLevel(finer, layer, sdp - 1, options, transf))
      spec.finer = &finer;
    // The first scale is copied with any offset. Coarser ones need the caller's unrounded offset
    // to move whole blocks, and at most two scales above the first are copied.
    if (sdp != layer.first_sdp) {
      const bool go =
          _IsBtAlignedOffset(static_cast<int32_t>(spec.src_lod->voxelShift), BitsPerVoxel(*spec.layer.src_layer),
                             true, transf.dPosWc) &&
          sdp <= layer.first_sdp + 2 &&
          _IsBtAlignedOffset(static_cast<int32_t>(spec.dst_lod->voxelShift), BitsPerVoxel(*spec.layer.src_layer),
                             true, transf.dPosWc);
      // Block edges double with each scale, so an offset that fails here fails for the coarser
      // ones too. With 8-bit voxels and first_sdp 1, an x offset of 16 fits the edge of 16 at sdp
      // 2 but not the 32 at sdp 3, so levels 1 and 2 are copied.
      if (!go) break;
    }
    if ((verbosity & kCopyInfo) && volume) {
      {
        // The inner scope releases the mutex before Print takes it again.
        std::lock_guard<std::mutex> g(context.mutex);
        LegacyLog()
            .PutText(" vlod#")
            .PutInt(static_cast<int32_t>(spec.src_lod->voxelShift) -
                    static_cast<int32_t>(layer.src_layer->GetLod(0)->voxelShift))
            .PutText(": ");
      }
      spec.transf.Print(context);
    }
    _CopyStats one;
    _DemoAtlasAgent::_CopyLOD(context, one, spec, verbosity);
    // A failed level marks the total through its code but doesn't stop the loop.
    result.Merge(one);
  }
  if (verbosity & kCopyInfo) {
    std::lock_guard<std::mutex> g(context.mutex);
    LegacyLog().PutText(" .. ").PutText(layer.src_layer ? layer.src_layer->name.c_str() : "").PutText("\n");
  }
  return result;
}

_CopyStats _DemoAtlasAgent::_CopyLOD(_AgentContext& context, _CopyStats& result, const _LodCopySpec& spec,
                                     uint32_t verbosity) {
  result = _CopyStats{};
  // Rejects an unknown kind before the dispatch, so the error below can be put down to the
  // constraint test.
  if (spec.transf.kind < NONE || spec.transf.kind > CUSTOM) {
    LogLocked(context, "Error: _DemoAtlasAgent::_CopyLOD: Invalid transform!\n");
    result.code = -1;
    return result;
  }
  if (CopyLodDispatch(context, spec, result, verbosity) < 0) {
    LogLocked(context, "Error: _DemoAtlasAgent::_CopyLODTransfTempl: Invalid constraint test!\n");
    result.code = -1;
  }
  // The bit is set only if voxels were stored. Indices wrap at 32, so level 33 shares bit 1 with
  // level 1.
  if (result.store_bt_vx_c + result.store_sep_vx_c > 0)
    result.dst_lod_mask |= 1u << (static_cast<uint32_t>(spec.dst_lod_index) % 32u);
  return result;
}

}  // namespace YQPlotterAgent
