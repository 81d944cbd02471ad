#pragma once
// Gelm codecs: stored gelms carry a segment-relative texel number in their atlas
// fields (number = segment x R^2 + row x R + column, R the tile resolution 32, 36 or
// 64); loaded gelms carry atlas positions. DeserializeGElms turns numbers into atlas
// positions with the atom's segment table, SerializeGElms the reverse with the atlas
// tile map. Each (resolution, layout) pair is its own specialised loop, chosen once
// per chunk.
//
// Layouts: 8-byte gelms; 16-byte gelms with both fields in one 64-bit word; 16-byte
// gelms with the fields in different words.

#include <cstdint>
#include <vector>

// Where the atlas fields of a stored gelm sit (the geometry header's layout bytes)
// and the tile resolution of the atom's texture segments.
struct GElmFormat {
    std::uint8_t bytesPerGElm = 8;
    std::uint8_t uPos = 32, uWidth = 13, vPos = 45, vWidth = 13;
    std::uint8_t resX = 32, resY = 32;
};

enum class GElmLayout : std::uint8_t { Bytes8, SameWord, DifferentWords };

// Per atlas tile, the index of the atom's texture segment on it or -1. Tile (tx, ty)
// is entry tx + (ty << rowShift); the row stride is a power of two.
struct TSegmIndexMap {
    std::int32_t width = 0, height = 0;
    std::int32_t rowShift = 0;
    std::vector<std::int32_t> cells;

    std::int32_t At(std::int32_t tx, std::int32_t ty) const { return cells[std::size_t(tx + (ty << rowShift))]; }
    // Makes the map at least w x h tiles, keeping its cells; new cells read -1. False
    // when the memory cannot be had (the map is unchanged).
    bool Resize(std::int32_t w, std::int32_t h);
    void Set(std::int32_t tx, std::int32_t ty, std::int32_t v) { cells[std::size_t(tx + (ty << rowShift))] = v; }
};

GElmLayout LayoutOf(const GElmFormat& f);
// Tile resolutions 32, 36 and 64 (square) have codecs.
bool IsCodecResolution(std::int32_t x, std::int32_t y);
// Fields inside the element (u and v positions within its words) and at most 32 bits
// wide; the codecs convert nothing for another format (stored data may carry any).
bool IsUsableGElmFormat(const GElmFormat& f);

// Numbers to atlas positions over byteCount bytes (whole gelms only; trailing bytes
// untouched); src == dst converts in place. Segment indices past the table use entry
// 0 and count as defects; the number of defects is returned. The caller checks the
// resolution (IsCodecResolution) and that the table has at least one entry.
std::int64_t DeserializeGElms(const GElmFormat& f, void* dst, const void* src, std::int64_t byteCount,
                              const std::uint64_t* segments, std::int64_t entryCount);

// Atlas positions to numbers over byteCount bytes into dst; texels on tiles outside
// the map or mapped to -1 count as defects and are written with the masked bits of
// the negative number. A non-zero sibling grouping clears the sibling-index bits of
// 8-byte gelms afterwards.
std::int64_t SerializeGElms(const GElmFormat& f, void* dst, const void* src, std::int64_t byteCount,
                            const TSegmIndexMap& map, int siblingGrouping);
