#pragma once
// Bitmap: the legacy 32-bit image of the older modules. Pixels are 32-bit values,
// rows top to bottom, each pixel's bytes red, green, blue, alpha in memory order.
// The buffer is either the bitmap's own (freed by Init(0, 0, true, nullptr)) or an
// external one that the bitmap never frees. A bitmap destroyed while it still owns
// its buffer reports "Error: Bitmap data left allocated!" on the legacy log stream.

#include <cstdint>
#include <memory>

class Bitmap {
public:
    Bitmap() = default;
    ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    // Sets width (also the row stride) and height. The bitmap's own buffer, if any,
    // is freed first. With `own` set and width x height > 0 a zeroed buffer of that
    // many pixels is allocated; with `own` clear `external` is taken as the buffer.
    // 0 when the bitmap holds a buffer afterwards, -1 otherwise (also for sizes whose
    // pixel count is negative or does not fit in memory).
    int Init(std::int32_t w, std::int32_t h, bool own, std::uint32_t* external);

    // Writers of the foundation library (legacy BMP and PNG files).
    int WriteBMP(const char* path, bool flush, bool flip) const;
    unsigned SavePNG(const char* path) const;

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0; // in pixels
    std::uint32_t* pixels = nullptr;
    bool ownsPixels = false;

private:
    std::unique_ptr<std::uint32_t[]> own_;
};
