/*
 * Manages an image's buffer through allocation, copy, move and release, decodes encoded pictures,
 * and writes level 0 as JPEG or PNG. LoadFromFile reads the file into `data` and branches on its
 * container: DDS and PVR are parsed in place, TIFF is read again from its path, TGA is decoded
 * there, and the rest goes to LoadFromMemory, which passes WebP on and stores stb_image's result
 * through SetFromPixels. Level pointers aim into `data`, so code that replaces that buffer must
 * also rebase or clear them. The writers share one path: check, fit, flip, encode, append.
 */
#include "Core/Image/Image.h"

#include "Core/File/FileStream.h"
#include "Core/Image/PixelFormat.h"
#include "Core/Misc/ImageContainerProbe.h"
#include "Core/Thread/Logging.h"

#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace yq {

namespace {

// Level sizes are stored as uint32_t in MipMap, so a byte count above this could not be recorded
// without being cut.
constexpr uint64_t kMaxByteCount = std::numeric_limits<uint32_t>::max();

// Two-channel data has no row here and gives Unknown, which callers read as "no usable format".
PixelFormat FormatFor(uint32_t channels, uint32_t bytesPerChannel) {
    static constexpr PixelFormat table[3][3] = {
        {PixelFormat::A8, PixelFormat::UInt16, PixelFormat::R32f},
        {PixelFormat::RGB888, PixelFormat::RGB16U, PixelFormat::RGB32f},
        {PixelFormat::RGBA8888, PixelFormat::RGBA16U, PixelFormat::RGBA32f},
    };
    // 2 bytes pick the 16-bit column and 4 the float column; the remaining values fall to the
    // one-byte column. So 3 channels of 4 bytes give table[1][2], RGB32f.
    const int column = bytesPerChannel == 2 ? 1 : bytesPerChannel == 4 ? 2 : 0;
    switch (channels) {
    case 1: return table[0][column];
    case 3: return table[1][column];
    case 4: return table[2][column];
    default: return PixelFormat::Unknown;
    }
}

// Bytes of a width x height picture at the format's bits per pixel, or nothing
// when it exceeds the 32-bit byte counts.
bool FormatByteCount(ImageSize size, uint64_t layers, PixelFormat format, uint32_t& out) {
    // The division by 8 comes last so that formats below 8 bits per pixel keep their size: 4 bits
    // x 4 x 4 / 8 is 8 bytes, while dividing first would give 0.
    const uint64_t bytes =
        uint64_t(GetPixelFormatBitsPerPixel(format)) * size.width * size.height * layers / 8u;
    // The width is compared with a quotient instead of testing width * height; std::max keeps a
    // zero height from dividing by zero.
    if (size.width > kMaxByteCount / std::max<uint64_t>(size.height, 1) || bytes > kMaxByteCount) {
        YQ_LOG_ERROR("Image of {} x {} x {} pixels exceeds the 32-bit byte count", size.width, size.height, layers);
        out = 0;
        return false;
    }
    out = uint32_t(bytes);
    return true;
}

// stb_image's own TGA probe is internal to the library; this is the same header test.
bool LooksLikeTga(const uint8_t* b, size_t n) {
    // The last byte read below is b[16], so 17 bytes are the least that can be examined.
    if (n < 17)
        return false;
    const int colorType = b[1];
    if (colorType > 1)
        return false;
    const int imageType = b[2];
    // Colour-mapped pictures must be type 1 (raw) or 9 (run-length coded) with a plausible palette
    // entry size; without a map only true colour (2, 10) and grey (3, 11) pass.
    if (colorType == 1) {
        if (imageType != 1 && imageType != 9)
            return false;
        const int entryBits = b[7];
        if (entryBits != 8 && entryBits != 15 && entryBits != 16 && entryBits != 24 && entryBits != 32)
            return false;
    } else if (imageType != 2 && imageType != 3 && imageType != 10 && imageType != 11) {
        return false;
    }
    // Sizes are little-endian 16-bit values: bytes 0x00 0x04 give 0 | (4 << 8) = 1024.
    const int width = b[12] | (b[13] << 8);
    const int height = b[14] | (b[15] << 8);
    const int bits = b[16];
    if (width < 1 || height < 1)
        return false;
    if (colorType == 1 && bits != 8 && bits != 16)
        return false;
    return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// Pixels allocated by stb_image have to go back through its own free function, so the unique_ptr
// carries this deleter and every early return releases them.
struct StbFree {
    void operator()(void* p) const { stbi_image_free(p); }
};
using StbPixels = std::unique_ptr<void, StbFree>;

// Vertical flip on load for this thread only, switched off again when done, so
// that no other decoder on the thread or in the process is affected.
class FlipOnLoad {
public:
    FlipOnLoad() { stbi_set_flip_vertically_on_load_thread(1); }
    ~FlipOnLoad() { stbi_set_flip_vertically_on_load_thread(0); }
    // Not copyable: the destructor of a copy would switch the flip off while the first guard still
    // needs it.
    FlipOnLoad(const FlipOnLoad&) = delete;
    FlipOnLoad& operator=(const FlipOnLoad&) = delete;
};

// Bytes 4 to 7 hold the RIFF chunk size, which varies by file, so only the tags on either side are
// compared.
bool IsWebP(const uint8_t* b, uint32_t n) {
    return n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0;
}

bool IsHdr(const uint8_t* b, uint32_t n) {
    return stbi_is_hdr_from_memory(b, int(std::min<uint32_t>(n, uint32_t(std::numeric_limits<int>::max())))) != 0;
}

// stb_image takes lengths as int. A count above 2^31 - 1 would turn negative in a plain cast, so
// it is capped there instead.
int StbLength(uint32_t n) {
    return int(std::min<uint32_t>(n, uint32_t(std::numeric_limits<int>::max())));
}

} // namespace

// Called with the dimensions a header declares, before the decoder allocates anything. 8192 x 8192
// is exactly 2^26 pixels and passes; 8192 x 8193 is refused. Zero sizes are refused too, and
// `what` only names the kind of picture in the log.
bool imagedetail::DecodedSizeAllowed(uint64_t width, uint64_t height, uint64_t bytesPerPixel, const char* what) {
    const uint64_t pixels = width * height; // both below 2^32: no overflow
    if (width == 0 || height == 0 || width > kMaxByteCount || height > kMaxByteCount ||
        pixels > Image::kMaxImagePixels || pixels * bytesPerPixel > kMaxByteCount) {
        YQ_LOG_ERROR("{} image of {} x {} pixels refused: above the limit of {} pixels or the 32-bit byte count",
                     what, width, height, Image::kMaxImagePixels);
        return false;
    }
    return true;
}

// One scale serves both axes, which keeps the aspect ratio. 1024 x 512 into 256 x 256 gives sx =
// 0.25 and sy = 0.5; the smaller one wins and the result is 256 x 128.
ImageSize imagedetail::FitIntoBounds(uint32_t width, uint32_t height, int maxWidth, int maxHeight) {
    if (maxWidth <= 0 && maxHeight < 1)
        return {width, height};
    // An axis without a bound gets a huge factor, so std::min always settles on the other axis.
    const float sx = maxWidth > 0 ? float(maxWidth) / float(width) : 1e30f;
    const float sy = maxHeight >= 1 ? float(maxHeight) / float(height) : 1e30f;
    const float s = std::min(sx, sy);
    if (s >= 1.0f)
        return {width, height};
    const auto w = uint32_t(float(width) * s);
    const auto h = uint32_t(float(height) * s);
    // Truncation can bring a thin side to 0: 4096 x 2 into 256 x 256 scales by 0.0625, making the
    // height 0.125, which is raised to 1.
    return {std::max(w, 1u), std::max(h, 1u)};
}

Image::Image() = default;

Image::Image(ImageSize size, PixelFormat fmt) {
    uint32_t bytes = 0;
    // On refusal the image stays empty with format Unknown, so IsValid() tells the caller that
    // construction failed.
    if (!FormatByteCount(size, 1, fmt, bytes))
        return;
    data.assign(bytes, 0);
    format = fmt;
    mips.push_back({size.width, size.height, 1, data.data(), bytes});
}

Image::Image(ImageSize size, const void* pixels, uint32_t byteCount, PixelFormat fmt) {
    // The size is worked out only when the caller passes 0; a nonzero byteCount is taken as given,
    // and `pixels` must then hold that many bytes.
    if (byteCount == 0 && !FormatByteCount(size, 1, fmt, byteCount))
        return;
    format = fmt;
    uint8_t* start = nullptr;
    if (pixels != nullptr) {
        const auto* p = static_cast<const uint8_t*>(pixels);
        data.assign(p, p + byteCount);
        start = data.data();
    }
    // With null pixels the level still records its dimensions and size, but its data pointer is
    // null and GetDataSize does not count it.
    mips.push_back({size.width, size.height, 1, start, byteCount});
}

Image::Image(ImageSize size, uint32_t depth, bool cubemap, PixelFormat fmt) {
    uint32_t bytes = 0;
    // Faces and slices both count as layers: a 256 x 256 RGBA8888 cube map of depth 1 takes 262144
    // x 6 = 1572864 bytes. The level stores only the depth; the factor 6 has to be taken from
    // isCubemap.
    if (!FormatByteCount(size, uint64_t(cubemap ? 6 : 1) * depth, fmt, bytes))
        return;
    isCubemap = cubemap;
    data.assign(bytes, 0);
    format = fmt;
    mips.push_back({size.width, size.height, depth, data.data(), bytes});
}

Image::Image(const FilePath& path) { LoadFromFile(path); }

Image::Image(const void* bytes, uint32_t byteCount, int desiredChannels) {
    LoadFromMemory(bytes, byteCount, desiredChannels);
}

// The copied levels still point into the other image's buffer, so each is moved to the same offset
// in the new one: a level 4096 bytes into the old data ends up 4096 bytes into the copy. Null
// levels stay null. `name` is not copied.
Image::Image(const Image& other)
    : data(other.data), mips(other.mips), format(other.format), isCubemap(other.isCubemap) {
    for (MipMap& m : mips)
        if (m.data != nullptr)
            m.data = data.data() + (m.data - other.data.data());
}

Image::Image(Image&& other) noexcept
    : data(std::move(other.data)), mips(std::move(other.mips)), format(other.format),
      isCubemap(other.isCubemap) {
    // The vectors are emptied by the move, but the format and cube flag are plain copies; Free
    // resets them so the source no longer reports itself valid.
    other.Free();
}

Image& Image::operator=(const Image& other) {
    if (this != &other) {
        // The copy is built first, so if allocating it throws, this image is still intact. The
        // target keeps its own name; only the picture is replaced.
        Image copy(other);
        std::wstring keep = std::move(name);
        *this = std::move(copy);
        name = std::move(keep);
    }
    return *this;
}

Image& Image::operator=(Image&& other) noexcept {
    if (this != &other) {
        Free();
        data = std::move(other.data); // the buffer moves: level addresses stay valid
        mips = std::move(other.mips);
        format = other.format;
        isCubemap = other.isCubemap;
        other.Free();
    }
    return *this;
}

Image::~Image() { Free(); }

// Returns the image to its empty state except for `name`. Swapping with a temporary vector gives
// the memory back, which clear() alone would not do.
void Image::Free() {
    for (MipMap& m : mips)
        m.data = nullptr;
    std::vector<uint8_t>().swap(data);
    mips.clear();
    format = PixelFormat::Unknown;
    isCubemap = false;
}

// Drops the pixels but keeps the format and the level list, so dimensions can still be queried and
// IsValid() stays true, while GetDataSize() becomes 0.
void Image::FreeData() {
    std::vector<uint8_t>().swap(data);
    for (MipMap& m : mips)
        m.data = nullptr;
}

bool Image::SetFromPixels(uint32_t width, uint32_t height, uint32_t channels, uint32_t bytesPerChannel,
                          const void* pixels) {
    const uint64_t bytes = uint64_t(width) * height * channels * bytesPerChannel;
    if (bytes > kMaxByteCount || channels > 16 || bytesPerChannel > 16) {
        YQ_LOG_ERROR("Image of {} x {} pixels exceeds the 32-bit byte count", width, height);
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(pixels);
    // The pixels are copied, so the caller may free its buffer as soon as this returns. The new
    // level starts at the beginning of `data` and covers all of it.
    data.assign(p, p + bytes);
    format = FormatFor(channels, bytesPerChannel);
    mips.push_back({width, height, 1, data.data(), uint32_t(bytes)});
    return true;
}

uint64_t Image::GetDataSize() const {
    uint64_t total = 0;
    for (const MipMap& m : mips)
        if (m.data != nullptr)
            total += m.size;
    return total;
}

// Bytes in one row of level 0, counted in blocks of the format. Returns 0 without levels, or when
// the descriptor has no block width to divide by.
uint32_t Image::GetPitch() const {
    if (mips.empty())
        return 0;
    const PixelFormatDescriptor& d = pixelformat::GetPixelFormatDescriptor(format);
    if (d.blockWidth == 0)
        return 0;
    return d.GetBytesPerElement() * (mips[0].width / d.blockWidth);
}

// Both outputs are reset first, so they hold no stale values on failure. A two-channel picture
// returns false with its size already filled in, because FormatFor has no format for it.
bool Image::GetInfoFromMemory(const void* bytes, uint32_t byteCount, ImageSize& size, PixelFormat& fmt) {
    size = {};
    fmt = PixelFormat::Unknown;
    const auto* b = static_cast<const uint8_t*>(bytes);
    if (b == nullptr)
        return false;
    if (IsWebP(b, byteCount)) {
        int w = 0, h = 0, alpha = 0;
        if (!imagedetail::WebPFeatures(b, byteCount, w, h, alpha))
            return false;
        size = {uint32_t(w), uint32_t(h)};
        fmt = alpha ? PixelFormat::RGBA8888 : PixelFormat::RGB888;
        return true;
    }
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(b, StbLength(byteCount), &w, &h, &channels))
        return false;
    size = {uint32_t(w), uint32_t(h)};
    // This follows the same order as LoadFromMemory (float, then 16-bit, then 8-bit), so the
    // format reported here agrees with what a load without channel conversion produces.
    const uint32_t bytesPerChannel =
        IsHdr(b, byteCount) ? 4 : stbi_is_16_bit_from_memory(b, StbLength(byteCount)) ? 2 : 1;
    fmt = FormatFor(uint32_t(channels), bytesPerChannel);
    return fmt != PixelFormat::Unknown;
}

bool Image::LoadFromFile(const FilePath& path) {
    // The old picture goes first, so a file that cannot be opened or read leaves an empty image,
    // not the previous one.
    Free();
    const std::string utf8 = path.ToUTF8();
    FileStream file(path, FileStream::Mode::Read | FileStream::Mode::Binary);
    if (!file.IsOpen()) {
        YQ_LOG_ERROR("Image file '{}' cannot be loaded, failed to open file.", utf8);
        return false;
    }
    const int64_t fileSize = file.GetSize();
    // The upper limit also keeps the uint32_t casts of the byte count further down from losing
    // bits.
    if (fileSize <= 0 || uint64_t(fileSize) > kMaxByteCount) {
        YQ_LOG_WARN("Image file '{}' of size {} bytes cannot be loaded, invalid data or locked", utf8, fileSize);
        return false;
    }
    data.resize(size_t(fileSize));
    if (!file.Read(data.data(), data.size())) {
        YQ_LOG_WARN("Image file '{}' of size {} bytes cannot be loaded, invalid data or locked", utf8, fileSize);
        Free();
        return false;
    }

    // The file bytes stay in `data` for this switch because the DDS and PVR readers build their
    // levels directly on them.
    switch (ImageFileHeader::GetContainerKind(data)) {
    case ImageContainerKind::DDS: return LoadDDSFromMemory();
    case ImageContainerKind::PVRLegacy: return LoadPVRFromMemory(false);
    case ImageContainerKind::PVR3: return LoadPVRFromMemory(true);
    // libtiff reads the file itself: the bytes read here only told what it is.
    case ImageContainerKind::TIFF: return LoadTiffFromFile(path);
    default: break;
    }

    // From here `data` has to receive decoded pixels, so the encoded bytes move to a local that
    // lives until decoding ends. The clear() gives the moved-from vector a known empty state.
    std::vector<uint8_t> bytes = std::move(data);
    data.clear();
    // TGA files carry no signature at their start, so the extension and the header test must both
    // agree before this branch is taken; otherwise the bytes take the general route.
    if (path.GetExtensionLower() == "tga" && LooksLikeTga(bytes.data(), bytes.size())) {
        int w = 0, h = 0, channels = 0;
        if (!stbi_info_from_memory(bytes.data(), StbLength(uint32_t(bytes.size())), &w, &h, &channels) ||
            !imagedetail::DecodedSizeAllowed(uint64_t(w), uint64_t(h), uint64_t(channels), "TGA"))
            return false;
        StbPixels pixels;
        {
            // The guard lives in its own block so that the flip setting ends as soon as the decode
            // call is over.
            FlipOnLoad flip;
            pixels.reset(stbi_load_from_memory(bytes.data(), StbLength(uint32_t(bytes.size())), &w, &h, &channels, 0));
        }
        if (!pixels)
            return false;
        const uint64_t n = uint64_t(w) * uint64_t(h) * uint64_t(channels);
        const auto* p = static_cast<const uint8_t*>(pixels.get());
        data.assign(p, p + n);
        format = channels == 1 ? PixelFormat::A8
                 : channels == 3 ? PixelFormat::RGB888
                 : channels == 4 ? PixelFormat::RGBA8888
                                 : PixelFormat::Unknown;
        mips.push_back({uint32_t(w), uint32_t(h), 1, data.data(), uint32_t(n)});
        return true;
    }
    return LoadFromMemory(bytes.data(), uint32_t(bytes.size()), 0);
}

bool Image::LoadFromMemory(const void* bytes, uint32_t byteCount, int desiredChannels) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    // With a null pointer the count becomes 0, so the signature tests near the end stop at their
    // length check and never read through b.
    if (b == nullptr)
        byteCount = 0;
    if (b != nullptr && IsWebP(b, byteCount))
        return LoadWebPFromMemory(b, byteCount, desiredChannels);

    // 0 tells stb_image to keep the file's own channel count; a request for 2, for example, ends
    // up here as 0.
    const int request = desiredChannels == 1 || desiredChannels == 3 || desiredChannels == 4 ? desiredChannels : 0;
    const int length = StbLength(byteCount);
    int w = 0, h = 0, fileChannels = 0;
    StbPixels pixels;
    uint32_t bytesPerChannel = 1;
    // Only the header is read at this point. A small file declaring 20000 x 20000 pixels (400
    // million, above the 2^26 limit) is therefore refused before any pixel memory is allocated.
    const bool known = b != nullptr && stbi_info_from_memory(b, length, &w, &h, &fileChannels) != 0;
    if (known) {
        const bool hdr = IsHdr(b, byteCount);
        bytesPerChannel = hdr ? 4 : stbi_is_16_bit_from_memory(b, length) ? 2 : 1;
        const int channels = request != 0 ? request : fileChannels;
        if (!imagedetail::DecodedSizeAllowed(uint64_t(w), uint64_t(h), uint64_t(channels) * bytesPerChannel,
                                             "Encoded"))
            return false;
        FlipOnLoad flip;
        if (hdr)
            pixels.reset(stbi_loadf_from_memory(b, length, &w, &h, &fileChannels, request));
        else if (bytesPerChannel == 2)
            pixels.reset(stbi_load_16_from_memory(b, length, &w, &h, &fileChannels, request));
        else
            pixels.reset(stbi_load_from_memory(b, length, &w, &h, &fileChannels, request));
    }
    if (pixels) {
        // stb_image reports the channels found in the file even when it converted them. An RGBA
        // file loaded with request 3 sets fileChannels to 4 while the buffer holds 3 per pixel, so
        // the request takes precedence.
        const int channels = request != 0 ? request : fileChannels;
        return SetFromPixels(uint32_t(w), uint32_t(h), uint32_t(channels), bytesPerChannel, pixels.get());
    }

    const char* skipped = nullptr;
    // Nothing was decoded. Recognisable containers get a warning that names them; the rest is
    // logged with stb_image's last failure reason.
    if (byteCount >= 4 && b[0] == 0x76 && b[1] == 0x2F && b[2] == 0x31 && b[3] == 0x01)
        skipped = "OpenEXR";
    else if (byteCount >= 12 && b[0] == 0xAB && std::memcmp(b + 1, "KTX ", 4) == 0)
        skipped = b[5] == '2' ? "KTX2" : "KTX";
    else if (byteCount >= 4 && std::memcmp(b, "DDS ", 4) == 0)
        skipped = "DDS";
    if (skipped != nullptr) {
        YQ_LOG_WARN("{} image skipped: this format is not supported by the built-in image loader (stb_image). "
                    "Convert the texture to PNG/JPG/HDR, or route it through KqImportEXR for .exr.",
                    skipped);
    } else {
        const char* reason = stbi_failure_reason();
        YQ_LOG_ERROR("Failed to load image from memory due to: {}", reason != nullptr ? reason : "unknown");
    }
    return false;
}

namespace {

// Level 0 as packed top-down rows at the fitted size; empty when the image cannot
// be written (reason logged by the caller's checks before).
std::vector<uint8_t> TopDownPixels(const Image& img, ImageSize target, int channels) {
    const Image::MipMap& m = img.mips[0];
    // Rows are taken as tightly packed, with no padding at their ends; WritableChannels has
    // checked that the level holds that many bytes.
    const size_t srcRow = size_t(m.width) * size_t(channels);
    const uint8_t* src = m.data;
    std::vector<uint8_t> resized;
    if (target.width != m.width || target.height != m.height) {
        resized.resize(size_t(target.width) * target.height * size_t(channels));
        const int ok =
            channels == 4
                // Straight (not premultiplied) alpha: colours are weighted by their alpha, so
                // the colour of transparent pixels does not bleed into their neighbours.
                ? stbir_resize_uint8_generic(src, int(m.width), int(m.height), int(srcRow), resized.data(),
                                             int(target.width), int(target.height), 0, channels, 3, 0,
                                             STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR,
                                             nullptr)
                : stbir_resize_uint8(src, int(m.width), int(m.height), int(srcRow), resized.data(),
                                     int(target.width), int(target.height), 0, channels);
        // An empty result is how a failed resize reaches the writers, which then return false.
        if (!ok)
            return {};
        src = resized.data();
    }
    // Flipped per call: the image is stored bottom row first.
    const size_t row = size_t(target.width) * size_t(channels);
    std::vector<uint8_t> out(row * target.height);
    // With a height of 3, output row 0 comes from source row 2, row 1 from row 1 and row 2 from
    // row 0. Resizing beforehand does not disturb this, since it keeps the row order.
    for (uint32_t y = 0; y < target.height; ++y)
        std::memcpy(out.data() + size_t(y) * row, src + size_t(target.height - 1 - y) * row, row);
    return out;
}

// Callback for stb_image_write, which may deliver a picture in several pieces; each is added at
// the end of the vector passed as context.
void AppendChunk(void* context, void* bytes, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* p = static_cast<const uint8_t*>(bytes);
    out->insert(out->end(), p, p + size);
}

// The checks both writers share; channels 3 or 4 when the image can be written.
int WritableChannels(const Image& img, const char* who, const char* kind) {
    // An image that never loaded is turned down silently; the other refusals are logged. A return
    // of 0 means "do not write".
    if (img.format == PixelFormat::Unknown)
        return 0;
    if (img.data.empty() || img.mips.empty() || img.mips[0].data == nullptr) {
        YQ_LOG_ERROR("Image::{} - Image has no data to save as {}", who, kind);
        return 0;
    }
    if (img.format != PixelFormat::RGB888 && img.format != PixelFormat::RGBA8888) {
        YQ_LOG_ERROR("Image::{} - Image must be in RGB888 or RGBA8888 format to save as {}", who, kind);
        return 0;
    }
    const int channels = img.format == PixelFormat::RGB888 ? 3 : 4;
    const Image::MipMap& m = img.mips[0];
    const uint64_t need = uint64_t(m.width) * m.height * uint64_t(channels);
    // JPEG stores each side in 16 bits, hence 65535; PNG shares the limit through this check.
    // Comparing `need` with the level size keeps the row copies inside the buffer.
    if (m.width == 0 || m.height == 0 || m.width > 65535 || m.height > 65535 || need > m.size) {
        YQ_LOG_ERROR("Image::{} - Image level of {} x {} pixels cannot be saved as {}", who, m.width, m.height,
                     kind);
        return 0;
    }
    return channels;
}

} // namespace

bool Image::SaveAsJPG(int maxWidth, int maxHeight, std::vector<uint8_t>& out, int quality) const {
    const int channels = WritableChannels(*this, "SaveAsJPG", "JPG");
    if (channels == 0)
        return false;
    const ImageSize target = imagedetail::FitIntoBounds(mips[0].width, mips[0].height, maxWidth, maxHeight);
    const std::vector<uint8_t> pixels = TopDownPixels(*this, target, channels);
    if (pixels.empty())
        return false;
    // Clamped before the call, so 0 is encoded as quality 1 and 150 as 100. JPEG has no alpha, so
    // the encoder ignores the fourth channel of RGBA pixels.
    quality = std::clamp(quality, 1, 100);
    return stbi_write_jpg_to_func(AppendChunk, &out, int(target.width), int(target.height), channels, pixels.data(),
                                  quality) != 0;
}

bool Image::SaveAsPNG(int maxWidth, int maxHeight, std::vector<uint8_t>& out) const {
    const int channels = WritableChannels(*this, "SaveAsPNG", "PNG");
    if (channels == 0)
        return false;
    const ImageSize target = imagedetail::FitIntoBounds(mips[0].width, mips[0].height, maxWidth, maxHeight);
    const std::vector<uint8_t> pixels = TopDownPixels(*this, target, channels);
    if (pixels.empty())
        return false;
    // Encoded into a local buffer first, so `out` is extended only after the encoder reports
    // success.
    std::vector<uint8_t> png;
    if (!stbi_write_png_to_func(AppendChunk, &png, int(target.width), int(target.height), channels, pixels.data(),
                                int(target.width) * channels))
        return false;
    out.insert(out.end(), png.begin(), png.end());
    return true;
}

} // namespace yq
