#include "kq_t/RadiusMap.h"

#include "kq_t/TLogStream.h"

#include <new>

int RadiusMap::Init(std::int32_t w, std::int32_t h, std::int32_t rowPitch) {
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
