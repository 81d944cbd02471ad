/*
 * Sets up a range of cell levels over one caller buffer, split in level order, or over arrays it
 * owns, and tears them down again.
 */
#include "kq_t/HDRPyramid.h"

#include <new>

int HDRPyramid::Setup(std::int32_t first, std::int32_t last, const std::int32_t (*dims)[3], Cell* external) {
    FreeCells();
    if (first > last) return 0;
    if (first < 0 || last >= kLevels || !dims) return -1;
    Cell* next = external;
    for (std::int32_t l = first; l <= last; ++l) {
        Level& level = levels[l];
        // The sizes are indexed from the start of the range: with first 3, level 5 reads dims[2].
        const std::int32_t* d = dims[l - first];
        if (d[0] < 0 || d[1] < 0 || d[2] < 0) {
            FreeCells();
            return -1;
        }
        for (int a = 0; a < 3; ++a) level.dims[a] = d[a];
        const std::int64_t n = level.CellCount();
        if (external) {
            level.cells = next;
            next += n;
        } else if (n > 0) {
            try {
                owned_[l] = std::make_unique<Cell[]>(std::size_t(n));
            } catch (const std::bad_alloc&) {
                FreeCells();
                return -1;
            }
            level.cells = owned_[l].get();
            level.flags |= Level::kOwnsCells;
        }
    }
    // Written only once the whole range has succeeded; a failing return leaves the 0..0 set by
    // FreeCells.
    levelRange[0] = first;
    levelRange[1] = last;
    return 0;
}

void HDRPyramid::FreeCells() {
    for (int l = 0; l < kLevels; ++l) {
        owned_[l].reset();
        levels[l] = Level{};
    }
    levelRange[0] = levelRange[1] = 0;
}
