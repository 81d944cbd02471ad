// The readers of the containers stb_image does not read: DDS and PVR in place,
// TIFF through libtiff and WebP through libwebp.

#include "Core/Image/Image.h"
#include "Core/File/FileStream.h"
#include "Core/Image/PixelFormat.h"
#include "Core/Misc/ImageContainerProbe.h"
#include "Core/Thread/Logging.h"

#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

namespace yq {

namespace {

// Largest byte count one level may have, since a mip entry stores its size in 32 bits.
constexpr uint64_t kMaxBlockByteCount = std::numeric_limits<uint32_t>::max();
// More levels than a 2^32-pixel side can have is a lying header.
constexpr uint32_t kMaxLevels = 33;

// Assembles the number byte by byte, so the result is little-endian on any host: the bytes 44 58
// 31 30 (hex) give 0x30315844. A read past the end gives 0 instead of failing, so the loaders
// check the file size before they rely on a field.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    if (b.size() < at + 4)
        return 0;
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

} // namespace

// Each mip entry points into `data` without copying, so `data` must not be reallocated while the
// entries are in use. `format` must be set first, because block dimensions and byte counts come
// from its descriptor. Levels are taken as tightly packed, largest first. Every failure logs,
// calls Free and returns false, so callers need no cleanup of their own.
bool Image::LoadLevelsInPlace(uint64_t headerSize, uint32_t width, uint32_t height, uint32_t levelCount,
                              const char* kind) {
    const PixelFormatDescriptor& d = pixelformat::GetPixelFormatDescriptor(format);
    const uint64_t bytes = d.GetBytesPerElement();
    // Both values are divisors below, so a descriptor that gives 0 counts as 1.
    const uint64_t bw = std::max<uint64_t>(d.blockWidth, 1);
    const uint64_t bh = std::max<uint64_t>(d.blockHeight, 1);
    if (levelCount > kMaxLevels) {
        YQ_LOG_ERROR("{} file declares {} mip levels, more than {}", kind, levelCount, kMaxLevels);
        Free();
        return false;
    }
    if (headerSize > data.size()) {
        YQ_LOG_ERROR("{} file of {} bytes is shorter than its header", kind, data.size());
        Free();
        return false;
    }
    // Cannot wrap after the header check. `available - offset` cannot wrap either, because each
    // accepted size was at most what was left.
    const uint64_t available = data.size() - headerSize;
    uint64_t w = width, h = height, offset = 0;
    std::vector<uint64_t> sizes;
    for (uint32_t level = 0; level < levelCount; ++level) {
        // A side that halves to 0 stays at 1: an 8 x 2 image has the levels 8 x 2, 4 x 1, 2 x 1
        // and 1 x 1.
        w = std::max<uint64_t>(w, 1);
        h = std::max<uint64_t>(h, 1);
        // Partial blocks count as whole ones: 10 x 6 pixels in 4 x 4 blocks take 3 * 2 = 6 blocks.
        const uint64_t blocks = ((w + bw - 1) / bw) * ((h + bh - 1) / bh); // at most 2^64 - 2^33 + 1
        // Dividing the limit avoids forming `bytes * blocks` when that product could wrap in 64
        // bits. A level that is too large gets the all-ones value, which the next test rejects.
        const uint64_t size = blocks <= kMaxBlockByteCount / std::max<uint64_t>(bytes, 1) ? bytes * blocks : ~uint64_t(0);
        if (size > kMaxBlockByteCount || size > available - offset) {
            YQ_LOG_ERROR("{} file of {} bytes is too short for level {} ({} x {}) of {} bytes", kind, data.size(),
                         level, w, h, size);
            Free();
            return false;
        }
        sizes.push_back(size);
        mips.push_back({uint32_t(w), uint32_t(h), 1, data.data() + headerSize + offset, uint32_t(size)});
        offset += size;
        w >>= 1;
        h >>= 1;
    }
    return true;
}

// LoadLevelsInPlace maps the levels of one image. For a cube map that is just the first face, and
// the rest of the method checks the other five and regroups them.
bool Image::LoadDDSFromMemory() {
    mips.clear();
    isCubemap = false;
    format = DDSHeader::GetPixelFormat(data);
    // Every header field read below ends before byte 128, so past this check U32 never falls back
    // to 0.
    if (format == PixelFormat::Unknown || data.size() < 128) {
        YQ_LOG_ERROR("Unsupported pixel format in DDS file");
        Free();
        return false;
    }
    const uint32_t flags = U32(data, 8);
    const uint32_t height = U32(data, 12);
    const uint32_t width = U32(data, 16);
    // Without the flag bit the count field is ignored and one level is read.
    const uint32_t levels = (flags & 0x20000u) ? U32(data, 28) : 1;
    const bool dx10 = (U32(data, 80) & 0x4u) && U32(data, 84) == 0x30315844u; // "DX10"
    const uint64_t header = dx10 ? 148 : 128;
    // All seven bits of the 0xFE00 mask must be set. With any of them clear the file loads as a
    // plain image.
    const bool cube = (U32(data, 108) & 0x8u) && (U32(data, 112) & 0xFE00u) == 0xFE00u;
    if (!LoadLevelsInPlace(header, width, height, levels, "DDS"))
        return false;
    if (!cube)
        return true;

    uint64_t faceBytes = 0;
    for (const MipMap& m : mips)
        faceBytes += m.size;
    // The subtraction cannot wrap, because LoadLevelsInPlace has already refused files shorter
    // than `header`.
    if (faceBytes * 6 > data.size() - header) {
        YQ_LOG_ERROR("DDS cube map of {} bytes is too short for six faces of {} bytes", data.size(), faceBytes);
        Free();
        return false;
    }
    // Each size is multiplied by six below and must still fit in 32 bits, so one face's level may
    // have at most 715827882 bytes. All levels are tested before the first one is changed.
    for (const MipMap& m : mips)
        if (uint64_t(m.size) * 6 > kMaxBlockByteCount) {
            YQ_LOG_ERROR("DDS cube map level of {} bytes exceeds the 32-bit byte count", m.size);
            Free();
            return false;
        }
    isCubemap = true;
    if (mips.size() == 1) {
        mips[0].size *= 6; // the six faces follow each other
        return true;
    }
    // The file keeps each face with all its levels; in memory each level holds
    // its six faces side by side.
    std::vector<uint8_t> regrouped(data.size(), 0);
    uint64_t out = 0;
    for (MipMap& m : mips) {
        uint8_t* start = regrouped.data() + out;
        // With levels of 64 and 16 bytes, `faceBytes` is 80: face 1 of level 0 is read 80 bytes
        // after face 0 and written 64 bytes after it, and level 1 starts at output byte 384.
        for (uint64_t face = 0; face < 6; ++face) {
            std::memcpy(regrouped.data() + out, m.data + face * faceBytes, m.size);
            out += m.size;
        }
        // `m.data` is the source address for all six copies, so it may change only after the loop.
        m.data = start;
        m.size *= 6;
    }
    // Swapping exchanges the buffers without moving bytes, so the pointers just stored in `mips`
    // now point into `data`. The header is not carried over, and the unused tail stays zero.
    data.swap(regrouped);
    return true;
}

// Both branches only pick out header fields, at offsets that differ between the two layouts, and
// leave the bounds checks on the levels to LoadLevelsInPlace.
bool Image::LoadPVRFromMemory(bool version3) {
    mips.clear();
    isCubemap = false;
    if (version3) {
        format = PVR3Header::GetPixelFormat(data);
        if (format == PixelFormat::Unknown || data.size() < 52) {
            YQ_LOG_ERROR("Unsupported pixel format in PVR3 file");
            Free();
            return false;
        }
        // The sum is made in 64 bits, so a metadata size near 2^32 cannot wrap to a small offset;
        // LoadLevelsInPlace then finds the file shorter than its header.
        const uint64_t header = 52 + uint64_t(U32(data, 48)); // metadata is skipped, never walked
        return LoadLevelsInPlace(header, U32(data, 28), U32(data, 24), U32(data, 44), "PVR3");
    }
    format = PVRLegacyHeader::GetPixelFormat(data);
    if (format == PixelFormat::Unknown || data.size() < 52) {
        YQ_LOG_ERROR("Unsupported pixel format in PVR file");
        Free();
        return false;
    }
    const uint32_t flags = U32(data, 16);
    // The field counts the levels after the first, so 3 means four levels. In 64 bits, 0xFFFFFFFF
    // plus one does not become 0.
    const uint64_t levels = (flags & 0x100u) ? uint64_t(U32(data, 12)) + 1 : 1;
    // The cap is one above the limit, so an oversized count survives the narrowing to 32 bits and
    // is still rejected, not silently shortened.
    return LoadLevelsInPlace(52, U32(data, 8), U32(data, 4), uint32_t(std::min<uint64_t>(levels, kMaxLevels + 1)),
                             "PVR");
}

// ---------------------------------------------------------------------------
// TIFF

namespace {

// Client handle passed to all the libtiff callbacks below. It does not own the bytes; both must
// outlive the TIFF handle.
struct TiffMemory {
    const uint8_t* bytes;
    uint64_t size;
    // May lie beyond `size`, since TiffSeek does not clamp it; TiffRead does.
    uint64_t pos = 0;
};

tmsize_t TiffRead(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<TiffMemory*>(h);
    if (n <= 0)
        return 0;
    // With 100 bytes and `pos` 90, a request for 20 returns 10; with `pos` 120 it returns 0 and
    // copies nothing.
    const uint64_t count = std::min<uint64_t>(uint64_t(n), m->size - std::min(m->pos, m->size));
    if (count > 0)
        std::memcpy(buf, m->bytes + m->pos, count);
    m->pos += count;
    return tmsize_t(count);
}
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<TiffMemory*>(h);
    uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
    // `toff_t` is unsigned, so the test asks whether the sum would pass 2^64 without computing it.
    if (off > std::numeric_limits<uint64_t>::max() - base)
        return toff_t(-1);
    m->pos = base + off;
    return m->pos;
}
// Nothing to close or unmap: the caller owns the bytes.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffMemory*>(h)->size; }
// The bytes are in memory already: libtiff reads them in place, read-only.
int TiffMap(thandle_t h, void** base, toff_t* size) {
    auto* m = static_cast<TiffMemory*>(h);
    *base = const_cast<uint8_t*>(m->bytes);
    *size = m->size;
    // A nonzero result tells libtiff that the mapping is usable.
    return 1;
}
void TiffUnmap(thandle_t, void*, toff_t) {}

int TiffQuiet(TIFF*, void*, const char* module, const char* fmt, va_list ap) {
    char text[512];
    // Longer messages are cut to 511 characters plus the terminator.
    std::vsnprintf(text, sizeof text, fmt, ap);
    YQ_LOG_DEBUG("libtiff {}: {}", module != nullptr ? module : "", text);
    return 1; // handled: nothing goes to standard error
}

// The reader state libtiff's put routines see, with what they need to write into
// the image safely.
struct TiffReader {
    // Must stay the first member: libtiff hands the put routines a pointer to `img`, and they cast
    // it back to TiffReader.
    TIFFRGBAImage img{};
    uint8_t* base = nullptr;  // the image's pixel bytes
    uint64_t bytes = 0;       // their size
    uint32_t* raster = nullptr; // the address libtiff computes positions from
    uint32_t bytesPerPixel = 1;
    uint32_t bits = 8;
};

// Destination row of a run, from the position libtiff computed for 4-byte pixels;
// null when the row would leave the image.
uint8_t* TiffRow(TiffReader& r, const uint32_t* cp, int64_t row, int64_t rowStep, uint32_t w) {
    // The difference is taken on integers because `cp` can lie outside the real buffer when pixels
    // are smaller than 4 bytes. In a one-byte image 100 pixels wide, a `cp` 800 bytes past
    // `raster` is pixel 200; row 1 with a step of 100 gives pixel 300, hence byte 300.
    const auto offset = int64_t(reinterpret_cast<uintptr_t>(cp) - reinterpret_cast<uintptr_t>(r.raster));
    const int64_t index = offset / 4 + row * rowStep;
    if (index < 0)
        return nullptr;
    const uint64_t start = uint64_t(index) * r.bytesPerPixel;
    // The whole run must fit, not just its first pixel, since callers write `w` pixels without
    // further checks.
    if (start + uint64_t(w) * r.bytesPerPixel > r.bytes)
        return nullptr;
    return r.base + start;
}

// Copies samples unchanged. The skews count pixels to skip after a run: `fromskew` in the decoded
// strip or tile, `toskew` in the destination, where it may be negative. `pp` advances even when a
// row is refused, so later rows stay aligned.
void PutRawContig(TIFFRGBAImage* img, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t fromskew,
                  int32_t toskew, unsigned char* pp) {
    auto& r = *reinterpret_cast<TiffReader*>(img);
    const size_t rowBytes = size_t(w) * r.bytesPerPixel;
    for (uint32_t i = 0; i < h; ++i) {
        uint8_t* dst = TiffRow(r, cp, i, int64_t(w) + toskew, w);
        if (dst != nullptr)
            std::memcpy(dst, pp, rowBytes);
        pp += (int64_t(w) + fromskew) * r.bytesPerPixel;
    }
}

// With one sample per pixel there is a single plane, so only `p0` is read.
void PutRawSeparate(TIFFRGBAImage* img, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t fromskew,
                    int32_t toskew, unsigned char* p0, unsigned char*, unsigned char*, unsigned char*) {
    auto& r = *reinterpret_cast<TiffReader*>(img);
    const size_t rowBytes = size_t(w) * r.bytesPerPixel;
    for (uint32_t i = 0; i < h; ++i) {
        uint8_t* dst = TiffRow(r, cp, i, int64_t(w) + toskew, w);
        if (dst != nullptr)
            for (size_t k = 0; k < rowBytes; ++k)
                dst[k] = p0[k];
        p0 += (int64_t(w) + fromskew) * r.bytesPerPixel;
    }
}

void PutExpandBits(TIFFRGBAImage* img, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t fromskew,
                   int32_t toskew, unsigned char* pp) {
    auto& r = *reinterpret_cast<TiffReader*>(img);
    const uint32_t bits = r.bits;
    const uint32_t perByte = 8 / bits;
    const uint32_t maxValue = (1u << bits) - 1;
    // Source rows start on whole bytes: 10 one-bit pixels take (10 + 7) / 8 = 2 bytes.
    const size_t srcRow = (size_t(w + uint32_t(std::max(fromskew, 0))) * bits + 7) / 8;
    for (uint32_t i = 0; i < h; ++i) {
        uint8_t* dst = TiffRow(r, cp, i, int64_t(w) + toskew, w);
        if (dst != nullptr)
            for (uint32_t j = 0; j < w; ++j) {
                // The leftmost pixel sits in the highest bits. With 2 bits per sample, the byte
                // 0xE4 holds 3, 2, 1, 0, which become 255, 170, 85, 0.
                const uint32_t v = (pp[j / perByte] >> (bits * (perByte - 1 - j % perByte))) & maxValue;
                dst[j] = uint8_t(v * 255 / maxValue);
            }
        pp += srcRow;
    }
}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
struct TiffOptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

} // namespace

bool Image::LoadTiffFromFile(const FilePath& path) {
    Free();
    std::vector<uint8_t> bytes;
    if (!FileStream::ReadBinaryFile(path, bytes))
        return false;
    return LoadTiffFromMemory(bytes.data(), bytes.size(), path.ToUTF8());
}

// TIFFRGBAImageBegin parses the file, this method then replaces the put routine for single-sample
// images, and TIFFRGBAImageGet decodes strips or tiles and calls that routine for each. `memory`
// and `options` are declared before `tif`, so they are destroyed after the handle that uses them.
bool Image::LoadTiffFromMemory(const void* bytes, size_t byteCount, const std::string& nameForLog) {
    Free();
    TiffMemory memory{static_cast<const uint8_t*>(bytes), byteCount};
    std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> options(TIFFOpenOptionsAlloc());
    // Bounds any single allocation libtiff makes on behalf of the file's own header values.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(kMaxImagePixels * 16));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffQuiet, nullptr);
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt(nameForLog.c_str(), "r", &memory, TiffRead, TiffWrite,
                                                            TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap,
                                                            options.get()));
    if (!tif)
        return false;

    TiffReader reader;
    char message[1024] = {};
    if (!TIFFRGBAImageBegin(&reader.img, tif.get(), 0, message)) {
        YQ_LOG_WARN("Failed to load tiff image from '{}': {}", nameForLog, message);
        return false;
    }
    // Declared after `tif`, so the image state is released before the file is closed, on every
    // return path from here on.
    struct End {
        TIFFRGBAImage* img;
        ~End() { TIFFRGBAImageEnd(img); }
    } end{&reader.img};
    reader.img.req_orientation = 0; // rows as the file stores them

    const uint32_t width = reader.img.width, height = reader.img.height;
    const uint32_t bits = reader.img.bitspersample;
    PixelFormat fmt = PixelFormat::RGBA8888;
    reader.bits = bits;
    if (reader.img.samplesperpixel == 1) {
        switch (bits) {
        case 8: fmt = PixelFormat::UInt8; reader.bytesPerPixel = 1; break;
        case 16: fmt = PixelFormat::UInt16; reader.bytesPerPixel = 2; break;
        case 32: fmt = PixelFormat::UInt32; reader.bytesPerPixel = 4; break;
        case 1:
        case 2:
        case 4:
            if (!reader.img.isContig) {
                YQ_LOG_ERROR("Failed to load tiff from '{}': Unsupported format", nameForLog);
                return false;
            }
            fmt = PixelFormat::UInt8;
            reader.bytesPerPixel = 1;
            break;
        default: YQ_LOG_ERROR("Failed to load tiff from '{}': Unsupported bits per sample", nameForLog); return false;
        }
        // `put` is a union, so the member assigned must match `isContig`. Samples below 8 bits
        // were limited to the contiguous layout above.
        if (bits < 8)
            reader.img.put.contig = PutExpandBits;
        else if (reader.img.isContig)
            reader.img.put.contig = PutRawContig;
        else
            reader.img.put.separate = PutRawSeparate;
    } else {
        // Other sample counts keep the put routine libtiff chose, which writes 4-byte RGBA.
        reader.bytesPerPixel = 4;
    }
    // The dimensions come from the file, so they are checked before anything is allocated from
    // them.
    if (!imagedetail::DecodedSizeAllowed(width, height, reader.bytesPerPixel, "TIFF"))
        return false;

    // `base`, `bytes` and `raster` are taken only after this allocation, as it may move the
    // buffer. Rows that TiffRow refuses stay zero.
    data.assign(size_t(width) * height * reader.bytesPerPixel, 0);
    reader.base = data.data();
    reader.bytes = data.size();
    // libtiff computes run positions for 4-byte pixels; the raw put routines map
    // them back to this image's pixel size, so only the RGBA case writes through it.
    reader.raster = reinterpret_cast<uint32_t*>(data.data());
    if (!TIFFRGBAImageGet(&reader.img, reader.raster, width, height)) {
        YQ_LOG_ERROR("Failed to load tiff from '{}': TIFFRGBAImageGet failed.", nameForLog);
        Free();
        return false;
    }
    format = fmt;
    mips.push_back({width, height, 1, data.data(), uint32_t(data.size())});
    return true;
}

// ---------------------------------------------------------------------------
// WebP

bool imagedetail::WebPFeatures(const uint8_t* bytes, uint32_t byteCount, int& width, int& height, int& hasAlpha) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes, byteCount, &features) != VP8_STATUS_OK)
        return false;
    width = features.width;
    height = features.height;
    hasAlpha = features.has_alpha;
    return true;
}

bool Image::LoadWebPFromMemory(const void* bytes, uint32_t byteCount, int desiredChannels) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) { // the ABI version comes from the header
        YQ_LOG_ERROR("Failed to load WebP image: libwebp header/library ABI mismatch");
        return false;
    }
    const auto* b = static_cast<const uint8_t*>(bytes);
    if (WebPGetFeatures(b, byteCount, &config.input) != VP8_STATUS_OK) {
        YQ_LOG_ERROR("Failed to load WebP image: corrupt or truncated header");
        return false;
    }
    // 4 forces alpha, 0 follows the file, and other values decode to RGB; a request for 1 channel
    // is reduced from RGB further down.
    const bool alpha = desiredChannels == 4 || (desiredChannels == 0 && config.input.has_alpha);
    const uint32_t p = alpha ? 4 : 3;
    const auto width = uint32_t(config.input.width), height = uint32_t(config.input.height);
    if (!imagedetail::DecodedSizeAllowed(width, height, p, "WebP"))
        return false;
    std::vector<uint8_t> pixels(size_t(width) * height * p, 0);
    config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    // libwebp writes straight into `pixels`, and WebPFreeDecBuffer leaves that buffer alone.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels.data();
    config.output.u.RGBA.stride = int(width * p);
    config.output.u.RGBA.size = pixels.size();
    // Rows are written bottom first.
    config.options.flip = 1;
    const VP8StatusCode status = WebPDecode(b, byteCount, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        YQ_LOG_ERROR("Failed to load WebP image: libwebp status {}", int(status));
        return false;
    }
    // The old image is dropped only after a successful decode, so each failure above leaves it as
    // it was.
    Free();
    if (desiredChannels == 1) {
        data.resize(size_t(width) * height);
        for (size_t i = 0; i < data.size(); ++i) {
            const uint8_t* px = pixels.data() + i * p;
            // The weights add up to 256, so white stays 255; pure red gives 255 * 77 >> 8 = 76.
            data[i] = uint8_t((px[0] * 77u + px[1] * 150u + px[2] * 29u) >> 8);
        }
        format = PixelFormat::A8;
    } else {
        data = std::move(pixels);
        format = alpha ? PixelFormat::RGBA8888 : PixelFormat::RGB888;
    }
    mips.push_back({width, height, 1, data.data(), uint32_t(data.size())});
    return true;
}

} // namespace yq
