#pragma once
// Three full-size render buffers cut into a grid of up to 64 tiles. Each tile holds
// non-owning views (Bitmap records with flag bit 6 set) of the buffers: an outer
// view over the whole tile and an inner view inset from its edges. The grid is one
// of 20 column-by-row layouts.
//
//   TiledRenderBuffers set(640, 480);       // allocated and laid out
//   Bitmap& grey = set.tiles[0].greyInner;   // a window into set.greyBuffer

#include "kq_t/Bitmap.h"

#include <cstdint>

struct TileLayoutTable {
    struct Grid {
        std::int32_t columns = 0;
        std::int32_t rows = 0;
    };
    std::int32_t current = 3;
    std::int32_t count = 20;
    std::int32_t margin = 2;
    std::int32_t inset = 2;
    std::int32_t alignment = 2; // tile x positions round down to a multiple of it
    Grid layouts[30] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {3, 2}, {4, 2}, {5, 2}, {4, 3}, {5, 3}, {6, 3},
                        {7, 3}, {6, 4}, {7, 4}, {8, 4}, {9, 4}, {8, 5}, {9, 5}, {10, 5}, {8, 7}, {8, 8}};
};

struct TileSlot {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0; // inner rectangle, x1 and y1 exclusive
    Bitmap pairOuter;
    Bitmap pairInner;
    Bitmap greyOuter;
    Bitmap greyInner;
    Bitmap maxInner;
};

class TiledRenderBuffers {
public:
    static constexpr int kSlots = 64;
    static constexpr std::uint32_t kGrey = 0x666666;
    static constexpr std::uint32_t kMax = 0x7FFFFFFE;

    // Width or height 0 (what the render resources use) allocates nothing. If any
    // buffer cannot be allocated all three are released and the set stays empty.
    TiledRenderBuffers(std::int32_t width, std::int32_t height);
    ~TiledRenderBuffers();
    TiledRenderBuffers(const TiledRenderBuffers&) = delete;
    TiledRenderBuffers& operator=(const TiledRenderBuffers&) = delete;

    // Releases the pixels of pairBuffer, maxBuffer and greyBuffer (views laid out
    // earlier keep their addresses; nothing may read them afterwards).
    void ReleaseBuffers();
    // Cuts the buffers by the current layout into the first columns x rows slots.
    // A buffer too small for the layout's tiles leaves the slots as they are.
    void LayoutTiles();

    Bitmap pairBuffer;
    Bitmap greyBuffer;
    Bitmap maxBuffer;
    TileLayoutTable layouts;
    TileSlot tiles[kSlots];
};
