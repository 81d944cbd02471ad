#pragma once
// RadiusMap: the project core's single-channel 8-bit image (one byte per pixel, rows
// top to bottom, `pitch` bytes from the start of one row to the next).

#include <cstdint>
#include <vector>

class RadiusMap {
public:
    RadiusMap() = default;
    // A copy carries its own pixels (the pointer follows the copied bytes; a borrowed
    // buffer stays borrowed).
    RadiusMap(const RadiusMap& other);
    RadiusMap& operator=(const RadiusMap& other);
    RadiusMap(RadiusMap&& other) noexcept;
    RadiusMap& operator=(RadiusMap&& other) noexcept;

    // Makes a zeroed map of w x h bytes with rows of `pitch` bytes (at least w);
    // -1 for a non-positive size or a pitch below the width.
    int Init(std::int32_t w, std::int32_t h, std::int32_t rowPitch);
    void Release();

    // Refuses a map without pixel data ("Error saving invalid radius map!", -1),
    // otherwise writes an 8-bit BMP (no flush, no flip).
    int Save(const char* path) const;

    // The 8-bit BMP writer of the foundation library: 0, or -1 on failure.
    int WriteBMP(const char* path, bool flush, bool flip) const;

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t pitch = 0;
    std::uint8_t* pixels = nullptr;

private:
    std::uint8_t* Follow(const RadiusMap& other);
    std::vector<std::uint8_t> storage_;
};
