/*
 * Manages an 8-bit image whose pixel pointer refers either to its own storage_ or to a borrowed
 * buffer. Copies re-aim the pointer through Follow, moves hand it over unchanged, and Init and
 * Release set it together with the sizes. A null pointer marks an empty map, which Save refuses.
 */
#include "kq_t/RadiusMap.h"

#include "kq_t/TLogStream.h"

#include <new>
#include <utility>

// A copy's pixel pointer: its own bytes when the original pointed at its own, else the
// same borrowed buffer.
std::uint8_t* RadiusMap::Follow(const RadiusMap& other) {
    if (!other.pixels) return nullptr;
    return other.pixels == other.storage_.data() ? storage_.data() : other.pixels;
}

RadiusMap::RadiusMap(const RadiusMap& other)
    : width(other.width), height(other.height), pitch(other.pitch), storage_(other.storage_) {
    // The body runs after storage_ has been copied, so Follow sees the final address of this map's
    // bytes.
    pixels = Follow(other);
}

RadiusMap& RadiusMap::operator=(const RadiusMap& other) {
    if (this != &other) {
        storage_ = other.storage_;
        width = other.width;
        height = other.height;
        pitch = other.pitch;
        pixels = Follow(other);
    }
    return *this;
}

RadiusMap::RadiusMap(RadiusMap&& other) noexcept
    : width(other.width), height(other.height), pitch(other.pitch), pixels(other.pixels),
      storage_(std::move(other.storage_)) {
    // A moved vector keeps its buffer, so the pointer taken over stays valid; the source must drop
    // its own copy of it.
    other.width = other.height = other.pitch = 0;
    other.pixels = nullptr;
}

RadiusMap& RadiusMap::operator=(RadiusMap&& other) noexcept {
    if (this != &other) {
        storage_ = std::move(other.storage_);
        width = other.width;
        height = other.height;
        pitch = other.pitch;
        pixels = other.pixels;
        other.width = other.height = other.pitch = 0;
        other.pixels = nullptr;
    }
    return *this;
}

int RadiusMap::Init(std::int32_t w, std::int32_t h, std::int32_t rowPitch) {
    // Releasing first means that a rejected size or a failed allocation leaves an empty map, not
    // the old image.
    Release();
    if (w <= 0 || h <= 0 || rowPitch < w) return -1;
    try {
        storage_.assign(std::size_t(rowPitch) * std::size_t(h), 0);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    width = w;
    height = h;
    pitch = rowPitch;
    pixels = storage_.data();
    return 0;
}

void RadiusMap::Release() {
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<std::uint8_t>().swap(storage_);
    width = height = pitch = 0;
    pixels = nullptr;
}

int RadiusMap::Save(const char* path) const {
    if (!pixels) {
        auto line = LegacyLog().LockLine();
        LegacyLog().PutText("Error saving invalid radius map!\n");
        return -1;
    }
    return WriteBMP(path, false, false);
}
