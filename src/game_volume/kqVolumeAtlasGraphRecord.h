#pragma once
// The atlas graph record a plotter head carries: render collections point at it and
// the atlas agent reads the atlas layer's index from it.
#include <cstdint>
#include <limits>

namespace yq::volume {

struct AtlasGraph {
  int32_t boxMin[3];
  int32_t boxMax[3];
  int32_t layerInfo;  // index of the atlas layer in the head's layer manager, -1 when none
  int32_t rootIndex;
  int32_t parentIndex;
  int32_t elementCount;
  int32_t generation;
  uint32_t maskHigh;
  uint32_t maskLow;

  AtlasGraph() { Reset(); }
  void Reset() {
    for (int a = 0; a < 3; ++a) {
      boxMin[a] = std::numeric_limits<int32_t>::max();
      boxMax[a] = std::numeric_limits<int32_t>::min();
    }
    layerInfo = -1;
    rootIndex = -1;
    parentIndex = -1;
    elementCount = 0;
    generation = 1;
    maskHigh = 0xff00u;
    maskLow = 0xffu;
  }
};

}  // namespace yq::volume
