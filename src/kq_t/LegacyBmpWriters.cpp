// The legacy BMP writers: RadiusMap::WriteBMP (8-bit with a grey palette) and
// Bitmap::WriteBMP (24-bit). Both write uncompressed bottom-up BMP files whose rows are
// taken from the last source row upwards, or from the first with `flip`.
//
// The header carries width and height in 16 bits, so images of 65,536 pixels or more
// on a side (or of negative size) are refused before the file is opened: the file's
// header always describes exactly the rows that follow it.

#include "kq_t/RadiusMap.h"
#include "kq_t/Bitmap.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void Put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

void MakeHeader(std::uint8_t h[54], std::uint32_t w, std::uint32_t ht, std::uint32_t bitsPerPixel,
                std::uint32_t imageSize, std::uint32_t dataOffset, std::uint32_t colours) {
    std::memset(h, 0, 54);
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, imageSize + dataOffset);
    Put32(h + 10, dataOffset);
    Put32(h + 14, 40);
    Put32(h + 18, w & 0xFFFF);
    Put32(h + 22, ht & 0xFFFF);
    Put16(h + 26, 1);
    Put16(h + 28, bitsPerPixel);
    Put32(h + 34, imageSize);
    Put32(h + 38, 256);
    Put32(h + 42, 256);
    Put32(h + 46, colours);
    Put32(h + 50, colours);
}

bool FitsHeader(std::int32_t w, std::int32_t h) { return w >= 0 && h >= 0 && w <= 0xFFFF && h <= 0xFFFF; }

bool WriteAll(std::FILE* f, const void* data, std::size_t n) { return n == 0 || std::fwrite(data, 1, n, f) == n; }

// Flushes when asked and closes; a failing flush or close is a failed write.
int Finish(FilePtr file, bool flush) {
    bool ok = !flush || std::fflush(file.get()) == 0;
    ok = std::fclose(file.release()) == 0 && ok;
    return ok ? 0 : -1;
}

} // namespace

int RadiusMap::WriteBMP(const char* path, bool flush, bool flip) const {
    if (!path || !FitsHeader(width, height)) return -1;
    const std::uint32_t w = std::uint32_t(width), h = std::uint32_t(height);
    const std::uint32_t rowBytes = (w + 3) & ~3u;
    const std::uint32_t imageSize = rowBytes * h;
    if (h > 0 && w > 0 && !pixels) return -1;

    FilePtr file(std::fopen(path, "w+b"));
    if (!file) return -1;
    std::uint8_t header[54];
    MakeHeader(header, w, h, 8, imageSize, 1078, 256);
    if (!WriteAll(file.get(), header, sizeof header)) return -1;

    std::uint8_t palette[1024];
    for (int i = 0; i < 256; ++i) {
        palette[4 * i + 0] = std::uint8_t(i);
        palette[4 * i + 1] = std::uint8_t(i);
        palette[4 * i + 2] = std::uint8_t(i);
        palette[4 * i + 3] = 0;
    }
    if (!WriteAll(file.get(), palette, sizeof palette)) return -1;

    const std::uint8_t zeros[4] = {0, 0, 0, 0};
    for (std::int32_t r = height - 1; r >= 0; --r) {
        const std::int32_t src = flip ? height - 1 - r : r;
        const std::uint8_t* row = pixels + std::int64_t(pitch) * src;
        if (!WriteAll(file.get(), row, w)) return -1;
        if (w % 4 != 0 && !WriteAll(file.get(), zeros, 4 - w % 4)) return -1;
    }
    return Finish(std::move(file), flush);
}

int Bitmap::WriteBMP(const char* path, bool flush, bool flip) const {
    if (!path || !FitsHeader(width, height)) return -1;
    const std::uint32_t w = std::uint32_t(width), h = std::uint32_t(height);
    const std::uint32_t rowBytes = ((w + 1) * 3) & ~3u;
    const std::uint32_t imageSize = rowBytes * h;
    if (h > 0 && w > 0 && !pixels) return -1;

    FilePtr file(std::fopen(path, "w+b"));
    if (!file) return -1;
    std::uint8_t header[54];
    MakeHeader(header, w, h, 24, imageSize, 54, 16777216);
    if (!WriteAll(file.get(), header, sizeof header)) return -1;

    // One row buffer per call: the whole width, so every row matches the header, and
    // concurrent writers do not share it.
    std::vector<std::uint8_t> row(rowBytes, 0);
    for (std::int32_t r = height - 1; r >= 0; --r) {
        const std::int32_t src = flip ? height - 1 - r : r;
        const auto* in = reinterpret_cast<const std::uint8_t*>(Words() + std::int64_t(stride) * src);
        for (std::uint32_t x = 0; x < w; ++x) {
            row[3 * x + 0] = in[4 * x + 2];
            row[3 * x + 1] = in[4 * x + 1];
            row[3 * x + 2] = in[4 * x + 0];
        }
        if (!WriteAll(file.get(), row.data(), rowBytes)) return -1;
    }
    return Finish(std::move(file), flush);
}
