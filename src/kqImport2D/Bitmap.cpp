/*
 * Switches a bitmap between a buffer of its own and an external one; the destructor frees an own
 * buffer through own_ but logs an error, since owners are expected to release it through Init
 * first.
 */
#include "kqImport2D/Bitmap.h"

#include "kq_t/TLogStream.h"

#include <cstddef>
#include <new>

Bitmap::~Bitmap() {
    if (ownsPixels && own_) {
        auto line = LegacyLog().LockLine();
        LegacyLog().PutText("Error: Bitmap data left allocated!\n");
    }
}

int Bitmap::Init(std::int32_t w, std::int32_t h, bool own, std::uint32_t* external) {
    // Whatever the new buffer, the old own one is released: keeping it would leak it.
    own_.reset();
    pixels = nullptr;
    ownsPixels = false;
    width = w;
    stride = w;
    height = h;
    if (!own) {
        pixels = external;
        return pixels ? 0 : -1;
    }
    // Multiplied in 64 bits: 65536 x 65536 gives 4294967296, where 32 bits would wrap to 0.
    const std::int64_t count = std::int64_t(w) * std::int64_t(h);
    if (w <= 0 || h <= 0 || count <= 0) return -1;
    try {
        own_ = std::make_unique<std::uint32_t[]>(std::size_t(count));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    pixels = own_.get();
    ownsPixels = true;
    return 0;
}
