#pragma once
// HDRPyramid: the offline ray tracer's pyramid of up to 15 cell levels, embedded in
// each view of the legacy render graph.

#include <cstdint>
#include <memory>

class HDRPyramid {
public:
    static constexpr int kLevels = 15;

    struct Cell {
        std::uint32_t value;
        std::uint16_t state; // 255 marks the cell invalidated
        std::uint16_t extra;
    };
    static_assert(sizeof(Cell) == 8);

    struct Level {
        std::uint64_t changeCounter = 0;
        Cell* cells = nullptr;
        std::int32_t origin[3] = {0, 0, 0};
        std::int32_t dims[3] = {0, 0, 0}; // x * y * z cells
        std::uint32_t flags = 0;          // kOwnsCells
        static constexpr std::uint32_t kOwnsCells = 1;

        std::int64_t CellCount() const { return std::int64_t(dims[0]) * dims[1] * dims[2]; }
    };

    HDRPyramid() = default;
    ~HDRPyramid() { FreeCells(); }
    HDRPyramid(const HDRPyramid&) = delete;
    HDRPyramid& operator=(const HDRPyramid&) = delete;

    // Frees the old cells, then sets up the levels first..last (an empty range sets up
    // none). Level l gets dims[l - first] cells per axis; with `external` the levels
    // take consecutive parts of that buffer and do not own them, otherwise each level
    // allocates zeroed cells of its own. 0, or -1 when cells cannot be allocated or a
    // level is outside 0..14 or has a negative size (nothing is left set up then).
    int Setup(std::int32_t first, std::int32_t last, const std::int32_t (*dims)[3], Cell* external);

    // Frees the cells of every level that owns them and zeroes the range and levels.
    void FreeCells();

    std::int32_t levelRange[2] = {0, 0};
    Level levels[kLevels];

private:
    std::unique_ptr<Cell[]> owned_[kLevels];
};
