/*
 * Allocates three buffers of one size and cuts them by one shared grid into windows that point
 * straight into their pixels. The constructor allocates, lays out the tiles and then fills two of
 * the buffers, and the fill shows through the views because they own no memory. Releasing the
 * buffers does not touch the views, so a view may be used only while its buffer keeps the
 * allocation it was cut from.
 */
#include "kqImport2D/TiledRenderBuffers.h"

#include <algorithm>

namespace {

// A non-owning window into `parent` (elements of `elementBytes`).
void MakeView(Bitmap& view, const Bitmap& parent, std::int32_t left, std::int32_t top, std::int32_t w, std::int32_t h,
              std::uint32_t elementBytes) {
    // The stride counts elements, not bytes: the offset is taken in elements and scaled once. With
    // left 4, top 2, stride 640 and 4-byte elements it is (1280 + 4) * 4 = 5136 bytes.
    view.width = w;
    view.height = h;
    view.flags = parent.flags | Bitmap::kExternalBit;
    view.aux32 = 0;
    view.aux16 = 0;
    view.stride = parent.stride;
    view.capacity = ~std::uint64_t(0);
    view.pixels = static_cast<std::uint8_t*>(parent.pixels) +
                  (std::uint64_t(top) * std::uint64_t(parent.stride) + std::uint64_t(left)) * elementBytes;
}

} // namespace

TiledRenderBuffers::TiledRenderBuffers(std::int32_t width, std::int32_t height) {
    pairBuffer.InitPairs(0, 0, true, nullptr);
    greyBuffer.InitWords(0, 0, true, nullptr);
    maxBuffer.Init(0, 0, true, nullptr);
    if (width <= 0 || height <= 0)
        return;
    // The chain stops at the first failure, so later buffers keep size 0 and ReleaseBuffers only
    // has to undo the earlier ones.
    const bool ok = pairBuffer.InitPairs(width, height, true, nullptr) == 0 &&
                    greyBuffer.InitWords(width, height, true, nullptr) == 0 &&
                    maxBuffer.Init(width, height, true, nullptr) == 0;
    if (!ok) {
        ReleaseBuffers();
        return;
    }
    LayoutTiles();
    const std::uint64_t n = std::uint64_t(width) * std::uint64_t(height);
    std::fill_n(greyBuffer.Words(), n, kGrey);
    std::fill_n(maxBuffer.Words(), n, kMax);
}

TiledRenderBuffers::~TiledRenderBuffers() { ReleaseBuffers(); }

void TiledRenderBuffers::ReleaseBuffers() {
    pairBuffer.InitPairs(0, 0, true, nullptr);
    maxBuffer.Init(0, 0, true, nullptr);
    greyBuffer.InitWords(0, 0, true, nullptr);
}

void TiledRenderBuffers::LayoutTiles() {
    if (layouts.current < 0 || layouts.current >= std::min(layouts.count, 30) || greyBuffer.pixels == nullptr ||
        pairBuffer.pixels == nullptr || maxBuffer.pixels == nullptr)
        return;
    const std::int64_t m = layouts.margin;
    const std::int64_t s = layouts.inset;
    const std::int64_t align = std::max(layouts.alignment, 1);
    // Clearing the low bits rounds down to a multiple only when the alignment is a power of two;
    // with 2, x = 161 becomes 160.
    const std::int64_t mask = ~(align - 1);
    const auto [columns, rows] = layouts.layouts[layouts.current];
    const std::int64_t W = std::int64_t(greyBuffer.width) - 2 * m;
    const std::int64_t H = std::int64_t(greyBuffer.height) - 2 * m;
    // Each tile must hold its inset on both sides (and the rounding of x), so that no
    // view has a negative size or reaches outside the buffers.
    if (columns < 1 || rows < 1 || columns * rows > kSlots || m < 0 || s < 0 || W < columns * (2 * s + align) ||
        H < rows * 2 * s)
        return;
    for (std::int64_t i = 0; i < rows; ++i) {
        // Scaling before dividing makes each tile start where its neighbour ends, with the
        // remainder spread over the grid.
        const std::int64_t y0 = i * H / rows;
        const std::int64_t y1 = (i + 1) * H / rows;
        for (std::int64_t j = 0; j < columns; ++j) {
            const std::int64_t x0 = j * W / columns;
            const std::int64_t x1 = (j + 1) * W / columns;
            TileSlot& t = tiles[i * columns + j];
            // For 640 x 480 and the 4 x 1 layout, W is 636 and tile 0 spans x0 = 0 to x1 = 159.
            // Its outer view runs from 2 to 160, its inner one from 4 to 158.
            const std::int64_t oLeft = (m + x0) & mask;
            const std::int64_t oRight = (m + x1) & mask;
            const std::int64_t oTop = m + y0;
            const std::int64_t oH = y1 - y0;
            const std::int64_t iLeft = (m + x0 + s) & mask;
            const std::int64_t iRight = (m + x1 - s) & mask;
            const std::int64_t iTop = m + y0 + s;
            const std::int64_t iBottom = m + y1 - s;
            t.x0 = std::int32_t(iLeft);
            t.y0 = std::int32_t(iTop);
            t.x1 = std::int32_t(iRight);
            t.y1 = std::int32_t(iBottom);
            const auto ow = std::int32_t(oRight - oLeft), iw = std::int32_t(iRight - iLeft);
            const auto ih = std::int32_t(iBottom - iTop);
            MakeView(t.pairOuter, pairBuffer, std::int32_t(oLeft), std::int32_t(oTop), ow, std::int32_t(oH), 8);
            MakeView(t.pairInner, pairBuffer, std::int32_t(iLeft), std::int32_t(iTop), iw, ih, 8);
            MakeView(t.greyOuter, greyBuffer, std::int32_t(oLeft), std::int32_t(oTop), ow, std::int32_t(oH), 4);
            MakeView(t.greyInner, greyBuffer, std::int32_t(iLeft), std::int32_t(iTop), iw, ih, 4);
            MakeView(t.maxInner, maxBuffer, std::int32_t(iLeft), std::int32_t(iTop), iw, ih, 4);
        }
    }
}
