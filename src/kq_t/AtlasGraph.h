#pragma once
// The atlas graph record a plotter head carries: render collections point at it and
// the atlas agent reads the atlas layer's index from it. Beside it, two smaller records
// of the same family that a voxel volume of the project core carries.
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

// Two indices (-1: none) and a count starting at 1.
struct AtlasIndexPair {
  int32_t first;
  int32_t second;
  int32_t count;

  AtlasIndexPair() { Reset(); }
  void Reset() {
    first = -1;
    second = -1;
    count = 1;
  }
};

// A count, the two mask fields of the atlas graph and a second count starting at 1.
struct AtlasMaskRecord {
  int32_t count;
  uint32_t maskHigh;
  uint32_t maskLow;
  int32_t secondCount;

  AtlasMaskRecord() { Reset(); }
  void Reset() {
    count = 0;
    maskHigh = 0xff00u;
    maskLow = 0xffu;
    secondCount = 1;
  }
};

}  // namespace yq::volume
