#pragma once
// The geometry copy agent: copies the voxels of one layer of a source collection into
// the layer of the same name in a destination collection, level by level, moved by an
// offset and optionally limited to a box. This header holds the records, the agent's
// entries and the per-level dispatch; the per-BT and per-voxel kernels sit in their
// own translation unit (kqVolumeCopyKernels.cpp).
#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "Database/Layer.h"
#include "game_volume/kqVolumeHead.h"
#include "game_volume/kqVolumeSpatialList.h"

namespace YQPlotterAgent {

using yq::database::Layer;
using yq::database::LayerLod;
using yq::database::Vec3i;
using yq::volume::_KqVPlotterHead;
using yq::volume::Box3;

// Verbosity bits of a copy.
constexpr uint32_t kCopyErrors = 1, kCopyWarnings = 2, kCopyInfo = 4, kCopyDebug = 16;

struct _AgentContext {
  struct Slot {
    _KqVPlotterHead* collection = nullptr;
    int32_t index = -1;
  };
  // Held around every legacy-log write and debug drawing of a copy.
  std::mutex mutex;
  std::array<Slot, 4> slots{};

  void ResetSlots() { slots.fill(Slot{}); }
};

enum CopyTransfKind : int32_t { NONE = 0, LOGPOS = 1, WCPOS = 2, CUSTOM = 3 };
enum CopyConstraintTest : uint8_t {
  CT_NONE = 0,
  CT_IN_AABB_BT = 1,
  CT_IN_AABB = 2,
  CT_OUT_AABB_BT = 3,
  CT_OUT_AABB = 4,
  CT_NONE_AABB_ITER = 5,
};

struct _LayerCopySpec {
  int32_t dst_create_mode = 0;
  int32_t src_slot = 0;
  _KqVPlotterHead* src_collection = nullptr;
  int32_t src_layer_index = -1;
  Layer* src_layer = nullptr;
  uint32_t src_BT_op : 4 = 0;
  uint32_t src_first_lod : 5 = 0;
  uint32_t min_sdp : 8 = 0;
  uint32_t max_sdp : 8 = 255;
  uint32_t spare : 7 = 0;
  _KqVPlotterHead* dst_collection = nullptr;
  int32_t dst_layer_index = -1;
  Layer* dst_layer = nullptr;
  int32_t first_sdp = 0;
  int32_t last_sdp = -1;
  void* user = nullptr;
  std::array<float, 16> matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct _CopyConstraint {
  uint8_t finer_level_spec : 1 = 0;
  uint8_t src_BT_op : 1 = 0;
  uint8_t src_first_lod : 5 = 0;
  uint8_t spare : 1 = 0;
  uint8_t min_sdp = 0;
  uint8_t max_sdp = 255;
  uint8_t test = 0;
  uint8_t aabb_iter = 0;
  Box3 aabb;
  Box3 aabb_scaled;
  Box3 aabb_bt;
};

struct _CopyTransf {
  int32_t kind = NONE;
  Vec3i dPosWc{0, 0, 0};
  Vec3i scaledDPosWc{0, 0, 0};
  Vec3i scaledDPosLog{0, 0, 0};

  _CopyTransf() = default;
  _CopyTransf(const Vec3i& scaledLog, const Vec3i& scaledWc, const Vec3i& wc)
      : kind(WCPOS), dPosWc(wc), scaledDPosWc(scaledWc), scaledDPosLog(scaledLog) {}
  // The kind's name and the three vectors, under the context mutex.
  void Print(_AgentContext& context) const;
};

struct _CopyStats {
  int32_t code = 0;
  uint32_t dst_lod_mask = 0;
  int64_t store_sep_vx_c = 0;
  int64_t src_bt_removed_c = 0;
  int64_t scan_vx_c = 0;
  int64_t store_bt_vx_c = 0;
  int64_t store_bt_c = 0;

  // Code and mask by OR, counters added.
  void Merge(const _CopyStats& o);
};

struct _LodCopySpec {
  _LayerCopySpec layer;
  _CopyConstraint constraint;
  _CopyTransf transf;
  int32_t sdp = 0;
  int32_t src_lod_index = -1;
  LayerLod* src_lod = nullptr;
  int32_t dst_lod_index = -1;
  LayerLod* dst_lod = nullptr;
  _LodCopySpec* finer = nullptr;

  // Both need layer.src_layer and src_lod.
  void SetConstraint(const _CopyConstraint& options);
  void SetTransf(const Vec3i& offset);
};

class _GeometryCopyAgent {
 public:
  static _CopyStats CopyLayerByName(_AgentContext& context, _CopyStats& result, _KqVPlotterHead* dst,
                                    const std::string& name, int32_t srcSlot, int32_t matchKind,
                                    int32_t dstCreateMode, _CopyConstraint options, _CopyTransf transf,
                                    uint32_t verbosity, void* user);
  static _CopyStats _CopyLayer(_AgentContext& context, _CopyStats& result, _KqVPlotterHead* dst,
                               int32_t dstLayerIndex, int32_t dstCreateMode, int32_t srcSlot, int32_t srcLayerIndex,
                               const _CopyConstraint& options, const _CopyTransf& transf, uint32_t verbosity,
                               void* user);
  static _CopyStats _CheckLayers(_AgentContext& context, _CopyStats& result, const _LayerCopySpec& spec,
                                 uint32_t verbosity);
  static _CopyStats _CopyLODs(_AgentContext& context, _CopyStats& result, const _LayerCopySpec& spec,
                              const _CopyConstraint& options, const _CopyTransf& transf, uint32_t verbosity);
  static bool _IsBtAlignedOffset(int32_t sdp, uint32_t bitsPerVoxel, bool exchange, const Vec3i& offset);

  // One level for one (transform kind, constraint test) pair; adds to `stats`.
  template <int Kind, int Test>
  static int _CopyLODTempl(_AgentContext& context, const _LodCopySpec& spec, _CopyStats& stats, uint32_t verbosity);
  static void _DebugDrawBt(_AgentContext& context, const LayerLod& lod, const Vec3i& btPos, const float* matrix,
                           const Box3* box);
};

class _DemoAtlasAgent {
 public:
  static _CopyStats _CopyLOD(_AgentContext& context, _CopyStats& result, const _LodCopySpec& spec,
                             uint32_t verbosity);
};

// Runs the (kind, test) instance for one level; -1 for a pair outside the table.
int CopyLodDispatch(_AgentContext& context, const _LodCopySpec& spec, _CopyStats& stats, uint32_t verbosity);

}  // namespace YQPlotterAgent
