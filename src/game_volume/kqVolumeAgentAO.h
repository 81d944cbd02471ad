#pragma once
// The ambient-occlusion agent: samples the geometry around every surface voxel of a
// plotter head into a helper layer ("aogen0"), blurs it into the 8-bit occlusion layer
// "rend/ao8" and rebuilds that layer's coarser LODs. One agent lives for one run.
#include <array>
#include <cstdint>

#include "game_volume/kqVolumeHead.h"

namespace YQPlotterAgent {

using yq::volume::_KqVPlotterHead;
using yq::volume::Box3;
using yq::volume::LodView;

// K(a, b, c) = 1 / (1 + |(a, b, c)|) for a, b, c in {-1, 0, 1}; index (a+1) + 3(b+1) + 9(c+1).
extern std::array<float, 27> blurKernel;

class _AOGenAgent {
 public:
  using Vec3 = std::array<float, 3>;

  void Init(bool clear, int radiusParameter, int groundRowArg);
  int32_t PrepareHelperLayers();
  void MoveWindow(const std::array<int32_t, 3>& p);
  // The cached "volume" and "surfmask" blocks of the BT at window origin + d (d in -1..2).
  std::pair<const uint8_t*, const uint8_t*> FetchGeomBts(int dx, int dy, int dz);
  float Openness(int x, int y, int z);
  float HalfOpenness(int x, int y, int z);
  Vec3 EstimateNormal(int x, int y, int z);
  float SampleAO(int x, int y, int z, const Vec3& n) { return Sample(x, y, z, n, false); }
  float SampleAOWithNormal(int x, int y, int z, const Vec3& n) { return Sample(x, y, z, n, true); }
  const uint8_t* FetchHelperBts(int xBit, int yBit, int zBit);
  void RawPass(const Box3* aabb);
  void BlurToAOLayer();
  void DownsampleAOLod(int viewIndexArg, const Box3* aabb);

  int32_t mode = 0;
  _KqVPlotterHead* head = nullptr;
  int32_t viewIndex = 0;
  const LodView* view = nullptr;
  int32_t geomViewIndex = 0;
  const LodView* geomView = nullptr;
  int32_t helperAux = -1, helper2Aux = -1;
  yq::database::Layer* helperLayer = nullptr;
  yq::database::Layer* helper2Layer = nullptr;
  yq::database::LayerLod* helperLod = nullptr;
  yq::database::LayerLod* helper2Lod = nullptr;
  int32_t generation = 0;
  std::array<uint8_t, 64> blankBt{};
  struct GeomSlot {
    std::array<uint8_t, 64> volume{};
    std::array<uint8_t, 64> surface{};
  };
  std::array<GeomSlot, 64> geomCache{};
  std::array<int32_t, 64> slotStamp{};
  std::array<int32_t, 1000> halfStamp{};
  std::array<float, 1000> halfValue{};
  std::array<int32_t, 2744> fullStamp{};
  std::array<float, 2744> fullValue{};
  std::array<float, 343> shell3{};
  std::array<float, 343> shell2{};
  float strength = 0.5f, bias = 0.133f, floor = 0.5f;
  std::array<float, 256> openTable{};
  int32_t shellRadius = 3, shellSize = 4;
  int32_t groundRow = 0;
  std::array<int32_t, 3> windowOrigin{};
  int32_t btsLoaded = 0, btsReused = 0, groundSlots = 0, groundSlots2 = 0, btsMoved = 0, voxelsBlurred = 0,
          voxelsOccluded = 0;
  Box3 region;
  uint8_t regionOn = 0;
  int32_t verbosity = 0;
  uint8_t useNormalLayer = 0;

 private:
  float Sample(int x, int y, int z, const Vec3& n, bool withNormal);
  void RawPassMode(int m, const Box3* aabb);
  // The helper group cache of the blur: 2 x 2 x 2 BTs at an even origin.
  std::array<std::array<uint8_t, 64>, 8> helperGroup{};
  std::array<int32_t, 8> helperStamp{};
  std::array<int32_t, 3> helperOrigin{};
};

// Writes one byte of an 8-bit layer at a world position (byte x + 4y + 16z of the BT).
int WriteVoxel8(yq::database::LayerLod& lod, const std::array<int32_t, 3>& p, uint8_t value);

// Fills "rend/ao8" of the head from its geometry (optionally only around a box) and
// rebuilds its coarser LODs. Nothing when `enabled` is 0.
void CalcAO(_KqVPlotterHead* head, const Box3* aabb, int enabled, int verbosity);

// The shell of sample offsets of radius R (2 or 3) into a 7 x 7 x 7 table.
void BuildShellKernel(_AOGenAgent& agent, int R);

}  // namespace YQPlotterAgent
