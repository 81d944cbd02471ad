#pragma once
// VoxelColourCache: the colour of a collection at a voxel position and a LOD, also
// where that LOD holds no colour: the finest LOD from the requested one upwards that
// has colour there, blended trilinearly from the eight nearest coarser cells. Results
// of the coarser LODs are kept per LOD in a small toroidal window of cells so that
// neighbouring samples reuse them. One thread at a time; nothing is locked.
#include <array>
#include <cstdint>
#include <memory>

namespace yq::volume {

class _KqVPlotterHead;

// A colour with the LOD it came from (255: none) and the tag of the layer that gave it
// (32, 16 or 4; 0: the caller's default colour).
struct ColourSample {
  float colour[4] = {0, 0, 0, 0};
  uint8_t level = 255;
  uint8_t tag = 0;
};

// The lowest and highest LOD that contributed to a sample; (-1, -1) when none did.
struct ColourRange {
  int32_t lowest = -1, highest = -1;
};

// Standard trilinear blend; corner j has offsets (j & 1, j >> 1 & 1, j >> 2 & 1).
std::array<float, 4> TrilerpColour(const std::array<std::array<float, 4>, 8>& corners, float fx, float fy, float fz);

class VoxelColourCache {
 public:
  static constexpr int kMaxLods = 15;
  static constexpr int kEntries = 128;
  // Layer selection flags of a colour read.
  static constexpr uint32_t kColour32 = 0x20, kColour16 = 0x10, kBlockColour = 0x04;

  struct Entry {
    uint32_t rgba = 0;  // R bits 0-7, G 8-15, B 16-23, A 24-31
    int8_t level = -1;  // -1: invalid
    uint8_t tag = 0;
    // Each channel becomes truncate(c * 256) clamped to 0..255.
    void SetColour(const float c[4]) noexcept;
    void Set(const ColourSample& s) noexcept;
    ColourSample Unpacked() const noexcept;
  };

  struct LodTable {
    uint64_t lookups = 0, windowHits = 0, windowMisses = 0, invalidated = 0, fullResets = 0;
    Entry* entries = nullptr;
    std::unique_ptr<Entry[]> owned;
    int32_t origin[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
    static constexpr int32_t kSize[3] = {8, 4, 4};
    static constexpr int32_t kMask[3] = {7, 3, 3};
    int32_t entryCount = 0;

    // Cell differences from the origin wrap in 32-bit two's complement.
    bool Contains(const int32_t cell[3]) const noexcept;
    Entry& At(const int32_t cell[3]) noexcept;
    // Moves the window so that it holds the cell.
    void Follow(const int32_t cell[3]) noexcept;
    // Moves the window by d cells, invalidating only the slots whose cells leave it (all
    // of them for a move of a whole window or more).
    void Scroll(int32_t dx, int32_t dy, int32_t dz) noexcept;
    void InvalidateAll() noexcept;
  };

  struct RowCounters {
    uint64_t found = 0, notFound = 0, cacheHits = 0, recomputes = 0;
    // A removal's shell voxels whose own colours were missing and had to be sampled
    // from the LODs: marked surface voxels (from the next coarser LOD up) and the others.
    uint64_t shellMisses = 0, unmarkedShellMisses = 0;
  };

  VoxelColourCache() = default;
  VoxelColourCache(const VoxelColourCache&) = delete;
  VoxelColourCache& operator=(const VoxelColourCache&) = delete;

  // The collection whose colour layers the cache reads (by LOD row).
  void SetCollection(const _KqVPlotterHead* head) noexcept { collection = head; }
  // Low half: first LOD clamped to 0..14, high half: last LOD clamped to -1..14; tables
  // borrowed from storage (kMaxLods x kEntries) when given, else owned. 0, or -1 when a
  // table cannot be set up (the LOD part is released).
  int32_t InitLods(uint64_t range, Entry* storage);
  void ReleaseLods() noexcept;

  // The colour at a position (base units) and LOD L; LODs from firstCached up go through
  // the windows; below the top LOD a position without colour blends the coarser LOD.
  ColourSample SampleColour(ColourRange& range, uint32_t flags, const int32_t pos[3], int32_t lod, int32_t topLod,
                            int32_t firstCached, const float defaultColour[4]);
  // The trilinear blend of the eight cells of LOD L around the position.
  ColourSample SampleColourFiltered(ColourRange& range, uint32_t flags, const int32_t pos[3], int32_t lod,
                                    int32_t topLod, int32_t firstCached, const float defaultColour[4]);

  int32_t firstLod = 0, lastLod = -1;
  std::array<LodTable, kMaxLods> tables;
  const _KqVPlotterHead* collection = nullptr;
  int32_t lodBase = 0;
  int32_t blockShift = 0;
  int32_t sampleBox[6] = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX};
  std::array<RowCounters, 16> counters;
  // The layer slots of a LOD view read for the 32-bit, 16-bit and block colours: the
  // primary set by default (slot 3 holds its 4 x 2 x 2 voxel colour blocks); a cache over
  // the secondary set reads 8 and 7 instead.
  std::array<int32_t, 3> colourSlots = {6, 5, 3};

 private:
  int depth_ = 0;
};

}  // namespace yq::volume
