#pragma once
// The PBR material palette of 128 colour pairs: metal words of the voxel data index it
// (the PBR0 word decoder), the renderer uploads it and the voxel material table names
// the metals' first entries. Built by a static initialiser and only read afterwards.

#include <array>
#include <cstdint>
#include <vector>

namespace yq {
struct Colorf;

// A float colour packed R in bits 0-7 up to A in 24-31, each channel rounded and clamped
// to 0..255; a colour with any channel above 0 never packs to 0 (the word 0 reads as "no
// colour").
std::uint32_t PackColorNonZero(const Colorf& colour) noexcept;
} // namespace yq

namespace YQ_VOLUME_MAT {

class _PbrMatTable {
public:
    static constexpr int kEntryCount = 128;

    // A palette entry: the packed colour (RGBA8, red in the low byte) and the packed
    // second colour.
    struct Entry {
        std::uint32_t color;
        std::uint32_t second;
    };

    _PbrMatTable(); // the built-in palette
    struct Empty {};
    explicit _PbrMatTable(Empty) {}

    void AddMetal(const char* name, const float rgb[3], const float second[4]);
    std::int32_t AddMat(const char* name, float alpha, const float rgb[3], const float second[4]);

    std::int32_t GetCount() const { return std::int32_t(colors.size()); }

    std::vector<Entry> colors;
    std::vector<std::array<char, 256>> names;
};

// q_n(x): trunc(x * n + 0.5) in single precision, clamped to 0..n.
std::int32_t QuantizeUnit(float x, int n);

extern _PbrMatTable gPbrMatTable;

} // namespace YQ_VOLUME_MAT
