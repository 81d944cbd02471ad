#pragma once
// The atlas graph agent: the atlas element that a legacy object stands on, read from
// the atlas layer of the atlas collection.
#include <array>
#include <cstdint>

#include "game_core/LegacyObject.h"
#include "game_volume/kqVolumeHead.h"

namespace YQPlotterAgent {

// One element of the atlas layer (a 256-bit voxel), copied whole.
struct AtlasElm {
  std::array<uint8_t, 32> bytes{};

  uint8_t Kind() const { return bytes[0]; }
  // Bits 0 to 6 of byte 3 as a 7-bit signed number.
  int32_t TerminalLod() const {
    const int32_t v = bytes[3] & 0x7F;
    return v >= 64 ? v - 128 : v;
  }
  bool IsZero() const {
    for (uint8_t b : bytes)
      if (b) return false;
    return true;
  }
};

class _AtlasGraphAgent {
 public:
  static constexpr uint8_t kAtlasElementKind = 2;

  // All-zero element on failure; verbosity 1 logs the reason, 2 also writes it to the
  // legacy log stream.
  static AtlasElm GetAtlasElmCopy(const LegacyObject* object, const yq::volume::_KqVPlotterHead* phAtlas,
                                  int verbosity);
  static AtlasElm GetAtlasElmCopy(const dbSegmPtr& ref, const yq::volume::_KqVPlotterHead* phAtlas, int verbosity);
  static AtlasElm GetAtlasElmCopy(yq::database::LayerLod* atlasLod, const dbSegmPtr& ref, int verbosity);
};

}  // namespace YQPlotterAgent
