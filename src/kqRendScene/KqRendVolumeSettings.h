#pragma once
// The render volume settings the voxel plotter shares with the volume renderer, and the
// 16-bit colour encoder inside them.

#include <atomic>
#include <cstdint>

// Packs colours as RGB565 (first channel in bits 0-4, second in 5-10, third in 11-15)
// with a dither from the 4096-entry random table: each channel is rounded down and
// raised by one when the next table value is below its fraction. The table position is
// one running counter that many threads may advance at once: each colour claims its
// three values atomically, so concurrent jobs never share a value mid-colour (which
// values a job gets depends on timing; dithered results need not repeat between runs).
class EncodeColor16 {
public:
    // Channels in [0, 1] (outside values and NaN are clamped); a result below the
    // minimum becomes the minimum.
    std::uint16_t Encode(float c0, float c1, float c2, std::uint16_t minimum);
    std::uint16_t operator()(float c0, float c1, float c2, std::uint16_t minimum) { return Encode(c0, c1, c2, minimum); }
    void SetPosition(std::uint32_t p) { position.store(p % 4096u, std::memory_order_relaxed); }
    std::uint32_t GetPosition() const { return position.load(std::memory_order_relaxed) % 4096u; }

private:
    std::atomic<std::uint32_t> position{0};
};

struct _KqRendVolumeSettings {
    // Their sum plus 4 is the LOD value of a collection's "rend/compiled" layer.
    std::int32_t compiledLodBase = 0;
    std::int32_t compiledLodBias = 0;
    EncodeColor16 color16;

    std::int32_t CompiledLodValue() const { return compiledLodBase + compiledLodBias + 4; }
};
