/*
 * Loads picture files into a Bitmap whose width is counted in bytes per row, not pixels.
 * KqImportImage is the general entry: it sends .exr paths to KqImportEXRTo8Bit and decodes the
 * rest through yq::Image, converting to one of four 8-bit layouts. The EXR route reads the whole
 * file, checks the header's claims before tinyexr decodes, interleaves the planes, then turns
 * floats into bytes. Both 8-bit routes store the rows in reverse order, while KqImportEXR alone
 * keeps the decoded order. Zero means success, and failures return nonzero codes and are partly
 * logged.
 */
#include "kqImport2D/KqImport2D.h"

#include "Core/File/FilePath.h"
#include "Core/Image/Image.h"
#include "Core/Image/PixelFormat.h"
#include "Core/Thread/Logging.h"
#include "kq_t/TLogStream.h"

#include <tinyexr.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

// Holds a pointer, not a copy of the text, so whatever is stored must outlive every reader; string
// literals do.
std::atomic<const char*> gStatusText{""};

constexpr std::uint16_t kErrorColour = 12;
constexpr std::uint16_t kPlainColour = 7;

// The lock object lives until the function returns, so the colour switch, the text and the switch
// back all happen while it is held.
void ExrError(const std::string& text) {
    auto line = LegacyLog().LockLine();
    LegacyLog().PutColor(kErrorColour).PutText(text.c_str()).PutColor(kPlainColour);
}

// tinyexr's message, written and released.
void ExrMessage(const char*& err) {
    // tinyexr leaves the pointer null when it has nothing to say. Resetting it after the release
    // lets the importer pass the same variable to the next tinyexr call without a second free.
    if (err == nullptr)
        return;
    ExrError(std::string("Error: TinyEXR: ") + err + ".\n");
    FreeEXRErrorMessage(err);
    err = nullptr;
}

// Used for the type stored in the file as well as for the type requested from the decoder, so a
// half file read as float records two different codes.
std::uint32_t ExrTypeCode(int pixelType) {
    switch (pixelType) {
    case TINYEXR_PIXELTYPE_UINT: return Bitmap::kFormatExrUInt;
    case TINYEXR_PIXELTYPE_HALF: return Bitmap::kFormatExrHalf;
    case TINYEXR_PIXELTYPE_FLOAT: return Bitmap::kFormatExrFloat;
    default: return Bitmap::kFormatExrOther;
    }
}

// Frees the header and image whatever path the reader leaves by.
struct ExrParts {
    EXRHeader header;
    EXRImage image;
    // Both flags start false, so a return before parsing or loading frees nothing that was not
    // filled.
    bool headerParsed = false;
    bool imageLoaded = false;
    ExrParts() {
        InitEXRHeader(&header);
        InitEXRImage(&image);
    }
    ~ExrParts() {
        if (imageLoaded)
            FreeEXRImage(&image);
        if (headerParsed)
            FreeEXRHeader(&header);
    }
    // A copy would hold the same tinyexr allocations and free them a second time.
    ExrParts(const ExrParts&) = delete;
    ExrParts& operator=(const ExrParts&) = delete;
};

// Decoded bytes may exceed the file by the compression's ratio, never more than
// this many times (deflate's limit is about 1032, PIZ's run codes reach further).
constexpr std::uint64_t kMaxExrExpansion = 4096;
// 1073741824 bytes. It bounds the decoded planes of all levels together and also caps the stored
// size accepted for a compressed file.
constexpr std::uint64_t kMaxExrDecodedBytes = std::uint64_t(1) << 30;
constexpr int kMaxExrChannels = 64;

// The header's claims against the file and the limits, in 64 bits, before tinyexr
// allocates the picture.
bool ExrHeaderWithinLimits(const EXRHeader& h, std::uint64_t fileSize, std::string& why) {
    // The window's bounds are inclusive, hence the + 1: 0 to 1919 is 1920 pixels. Widening first
    // keeps the subtraction from overflowing when the bounds are far apart.
    const std::int64_t w = std::int64_t(h.data_window.max_x) - h.data_window.min_x + 1;
    const std::int64_t ht = std::int64_t(h.data_window.max_y) - h.data_window.min_y + 1;
    if (w < 1 || ht < 1) {
        why = "empty data window";
        return false;
    }
    if (std::uint64_t(w) * std::uint64_t(ht) > yq::Image::kMaxImagePixels) {
        why = "data window of " + std::to_string(w) + " x " + std::to_string(ht) + " pixels above the limit";
        return false;
    }
    // Comes before the loop that indexes the channel arrays, and limits the sums there to 64 x 4 =
    // 256 bytes per pixel.
    if (h.num_channels < 1 || h.num_channels > kMaxExrChannels) {
        why = std::to_string(h.num_channels) + " channels";
        return false;
    }
    // Stored: the samples as the file holds them, which the file's size bounds. Decoded:
    // the planes tinyexr allocates, in the requested types (a half channel read as float
    // takes twice its stored bytes).
    std::uint64_t storedPixelBytes = 0;
    std::uint64_t decodedPixelBytes = 0;
    for (int c = 0; c < h.num_channels; ++c) {
        // Interleave takes one sample per pixel from each plane it copies; a channel sampled at a
        // lower rate would have fewer samples than pixels.
        if (h.channels[c].x_sampling != 1 || h.channels[c].y_sampling != 1) {
            why = "sub-sampled channel";
            return false;
        }
        // Float and unsigned integer samples both take 4 bytes. Four half channels add up to 8
        // stored bytes, and to 16 decoded ones when read as float.
        storedPixelBytes += h.pixel_types[c] == TINYEXR_PIXELTYPE_HALF ? 2 : 4;
        decodedPixelBytes += h.requested_pixel_types[c] == TINYEXR_PIXELTYPE_HALF ? 2 : 4;
    }
    // Every level of a mip or rip map is read too: together at most four times the
    // first. An uncompressed file must hold at least the first level in full; the
    // further levels are not counted against it, since an honest mip map adds only a
    // third and would be refused.
    const std::uint64_t levels = h.tiled && h.tile_level_mode != TINYEXR_TILE_ONE_LEVEL ? 4 : 1;
    const std::uint64_t firstLevelPixels = std::uint64_t(w) * std::uint64_t(ht);
    const bool uncompressed = h.compression_type == TINYEXR_COMPRESSIONTYPE_NONE;
    // An uncompressed 1000 x 1000 picture with four half channels needs 8000000 bytes, so a
    // smaller file is refused. If compressed, a 1000-byte file may claim at most 1000 x 4096 =
    // 4096000 stored bytes.
    const std::uint64_t stored = firstLevelPixels * (uncompressed ? 1 : levels) * storedPixelBytes;
    const std::uint64_t decoded = firstLevelPixels * levels * decodedPixelBytes;
    // Tiles may be larger than the picture, as a small picture in one ordinary tile is valid, but
    // only within a margin: a width of 100 allows tiles up to 264 wide.
    if (h.tiled && (h.tile_size_x < 1 || h.tile_size_y < 1 || h.tile_size_x > w * 2 + 64 ||
                    h.tile_size_y > ht * 2 + 64)) {
        why = "tile size";
        return false;
    }
    const std::uint64_t storable =
        uncompressed ? fileSize : std::min(kMaxExrDecodedBytes, fileSize * kMaxExrExpansion);
    if (stored > storable) {
        why = std::to_string(stored) + " stored bytes for a file of " + std::to_string(fileSize) + " bytes";
        return false;
    }
    // The limit itself still passes: 4096 x 4096 pixels with 16 float channels decode to exactly
    // 1073741824 bytes.
    if (decoded > kMaxExrDecodedBytes) {
        why = std::to_string(decoded) + " decoded bytes above the limit of " + std::to_string(kMaxExrDecodedBytes);
        return false;
    }
    return true;
}

// Copies the listed channels of every pixel, s bytes each, into rows of the bitmap.
void Interleave(Bitmap& bmp, const EXRHeader& h, const EXRImage& img, const int* channels, int n, int s) {
    const std::int64_t width = img.width;
    const std::int64_t height = img.height;
    // Three float channels give 12 bytes per pixel, so pixel 5 starts at byte 60 of its row and
    // its second component at byte 64.
    const std::uint64_t pixelBytes = std::uint64_t(n) * s;
    std::uint8_t* out = bmp.Bytes();
    // Here sample counts samples within a plane, not bytes. The channels array maps output order
    // to file order: with {3, 2, 1, 0} the first component written comes from plane 3. The bitmap
    // must already have room for n x s bytes per pixel in every row.
    auto put = [&](std::int64_t x, std::int64_t y, unsigned char* const* planes, std::uint64_t sample) {
        std::uint8_t* p = out + std::uint64_t(y) * std::uint64_t(bmp.stride) + std::uint64_t(x) * pixelBytes;
        for (int c = 0; c < n; ++c)
            std::memcpy(p + c * s, planes[channels[c]] + sample * s, s);
    };
    // tinyexr fills either whole-picture planes or a tile list. Without tiles, the planes are
    // indexed by row times picture width.
    if (img.tiles == nullptr) {
        if (img.images == nullptr)
            return;
        for (std::int64_t y = 0; y < height; ++y)
            for (std::int64_t x = 0; x < width; ++x)
                put(x, y, img.images, std::uint64_t(y * width + x));
        return;
    }
    const std::int64_t tw = h.tile_size_x;
    const std::int64_t th = h.tile_size_y;
    // Only the tiles of this image are copied; further levels of a mip or rip map are not
    // followed.
    for (int t = 0; t < img.num_tiles; ++t) {
        const EXRTile& tile = img.tiles[t];
        if (tile.images == nullptr || tile.offset_x < 0 || tile.offset_y < 0)
            continue;
        // Tile offsets count tiles, not pixels: with 64-pixel tiles, offset 1 starts at column 64.
        const std::int64_t x0 = std::int64_t(tile.offset_x) * tw;
        // Rows and columns beyond the tile's own decoded size are never read.
        for (std::int64_t j = 0; j < std::min<std::int64_t>(th, tile.height); ++j) {
            const std::int64_t y = std::int64_t(tile.offset_y) * th + j;
            if (y >= height)
                continue;
            // The last column is bounded by the nominal tile, the picture and the decoded tile. In
            // a picture 100 wide with 64-pixel tiles, the second tile ends at min(127, 99, 99) =
            // 99. Samples are still stepped by the full tile width, so row 2, column 70 reads
            // sample 2 x 64 + 6 = 134.
            const std::int64_t last = std::min({x0 + tw - 1, width - 1, x0 + tile.width - 1});
            for (std::int64_t x = x0; x <= last; ++x)
                put(x, y, tile.images, std::uint64_t(j * tw + (x - x0)));
        }
    }
}

// Falls back to the descriptor's name when the first lookup gives null or an empty name, so log
// lines still identify the format.
std::string FormatName(yq::PixelFormat f) {
    const char* n = yq::PixelFormatName(f);
    return n && *n ? n : yq::pixelformat::GetPixelFormatDescriptor(f).name;
}

bool ReadWholeFile(const char* path, std::vector<std::uint8_t>& bytes) {
    // Opening at the end makes tellg return the file size; the seek back to 0 is needed before
    // reading.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    // A negative position means the size could not be found. An empty file is accepted here and
    // fails later, when its version is parsed.
    if (size < 0 || std::uint64_t(size) > std::numeric_limits<std::uint32_t>::max())
        return false;
    bytes.resize(std::size_t(size));
    in.seekg(0);
    return bool(in.read(reinterpret_cast<char*>(bytes.data()), size));
}

} // namespace

namespace kqimport2d {

std::uint8_t FloatToByte(float v) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also
    // becomes 0 and never reaches the integer conversion.
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    // Adding one half before truncation rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
    return std::uint8_t(std::int32_t(v * 255.0f + 0.5f));
}

// The steps depend on each other: the version is needed to parse the header, the requested types
// must be set before the size check and the load, and the bitmap is touched only once the decoded
// picture matches its header. A refusal before that leaves its old contents in place.
int ImportEXRFromMemory(Bitmap& bmp, const std::uint8_t* bytes, std::uint64_t size, bool halfAsFloat) {
    EXRVersion version;
    int r = ParseEXRVersionFromMemory(&version, bytes, size_t(size));
    if (r != TINYEXR_SUCCESS) {
        ExrError("Error: TinyEXR: Invalid EXR header.\n");
        return r;
    }
    if (version.multipart || version.non_image) {
        ExrError("Error: TinyEXR: Loading multipart or DeepImage is not supported in KqImportEXR() API.\n");
        return -4;
    }
    ExrParts exr;
    const char* err = nullptr;
    r = ParseEXRHeaderFromMemory(&exr.header, &version, bytes, size_t(size), &err);
    exr.headerParsed = true; // a failed parse may leave channel lists behind: freed all the same
    ExrMessage(err);
    if (r != TINYEXR_SUCCESS)
        return r;
    EXRHeader& h = exr.header;
    if (h.num_channels < 1) {
        ExrError("Error: TinyEXR: no channels.\n");
        return TINYEXR_ERROR_INVALID_DATA;
    }
    // Must run before the load, which decodes into the requested types. Only half channels are
    // changed; the others keep the type the header parse set.
    for (int c = 0; c < h.num_channels; ++c)
        if (h.pixel_types[c] == TINYEXR_PIXELTYPE_HALF)
            h.requested_pixel_types[c] = halfAsFloat ? TINYEXR_PIXELTYPE_FLOAT : TINYEXR_PIXELTYPE_HALF;
    // The bitmap has one component format and Interleave one sample size for all channels. A half
    // R beside a float Z passes when halves are read as float, and fails with -999 otherwise.
    for (int c = 1; c < h.num_channels; ++c) {
        if (h.requested_pixel_types[c] != h.requested_pixel_types[0]) {
            ExrError("Error: Components data formats in EXR file are inconsistent (ie one is float, some other is "
                     "UINT or similar).\n");
            return -999;
        }
    }
    std::string why;
    if (!ExrHeaderWithinLimits(h, size, why)) {
        ExrError("Error: TinyEXR: header refused: " + why + ".\n");
        return TINYEXR_ERROR_INVALID_DATA;
    }
    r = LoadEXRImageFromMemory(&exr.image, &h, bytes, size_t(size), &err);
    // Only a successful load is freed here: on some failures tinyexr has released the
    // planes itself without clearing them, so freeing again would free twice.
    exr.imageLoaded = r == TINYEXR_SUCCESS;
    ExrMessage(err);
    if (r != TINYEXR_SUCCESS)
        return r;
    const EXRImage& img = exr.image;
    const std::int64_t dw = std::int64_t(h.data_window.max_x) - h.data_window.min_x + 1;
    const std::int64_t dh = std::int64_t(h.data_window.max_y) - h.data_window.min_y + 1;
    // Interleave walks the image's size but indexes planes by the header's channel numbers, so the
    // two must agree before anything is copied.
    if (img.width != dw || img.height != dh || img.num_channels != h.num_channels) {
        ExrError("Error: TinyEXR: decoded picture does not match its header.\n");
        return TINYEXR_ERROR_INVALID_DATA;
    }

    int ch[4] = {-1, -1, -1, -1}; // R, G, B, A; the last of equal names wins
    // Names must match exactly, so a layered name such as diffuse.R is not taken as R. Channels
    // stored as A, B, G, R give ch = {3, 2, 1, 0}.
    static const char* const kNames[4] = {"R", "G", "B", "A"};
    for (int c = 0; c < h.num_channels; ++c)
        for (int k = 0; k < 4; ++k)
            if (std::strcmp(h.channels[c].name, kNames[k]) == 0)
                ch[k] = c;

    const int width = img.width;
    const int height = img.height;
    // The width passed on is in bytes: 1920 pixels of three floats make a row of 1920 x 12 =
    // 23040.
    auto allocate = [&](int n, int s) {
        // Within the limits checked above: p x width fits 32 bits.
        if (bmp.InitBytes(n * s * width, height, true, nullptr) != 0) {
            ExrError("Error: Failed to allocate bmp data of " + std::to_string(width) + "x" + std::to_string(height) +
                     "x" + std::to_string(n * s * 8) + "bit for loading EXR file pixels.\n");
            return false;
        }
        return true;
    };

    // Picture with A as its first channel and no R, G or B: it becomes a one-component bitmap. A
    // lone channel of another name, such as Y, falls through to the missing R error.
    if (ch[3] == 0 && ch[0] < 0 && ch[1] < 0 && ch[2] < 0) {
        const int s = h.requested_pixel_types[0] == TINYEXR_PIXELTYPE_HALF ? 2 : 4;
        if (!allocate(1, s))
            return -999;
        bmp.SetFlagField(Bitmap::kComponentCountField, 1);
        bmp.SetFlagField(Bitmap::kBytesPerPixelField, std::uint32_t(s));
        bmp.SetFlagField(Bitmap::kSourceFormatField, ExrTypeCode(h.pixel_types[0]));
        bmp.SetFlagField(Bitmap::kComponentFormatField, ExrTypeCode(h.requested_pixel_types[0]));
        const int only[1] = {0};
        Interleave(bmp, h, img, only, 1, s);
        return 0;
    }
    if (ch[0] < 0) {
        ExrError("Error: TinyEXR: R channel not found.\n");
        return -4;
    }
    if (ch[1] < 0) {
        ExrError("Error: TinyEXR: G channel not found.\n");
        return -4;
    }
    if (ch[2] < 0) {
        ExrError("Error: TinyEXR: B channel not found.\n");
        return -4;
    }
    // Alpha is optional and sits last in ch, so with n = 3 Interleave does not reach its -1 entry.
    const int n = ch[3] >= 0 ? 4 : 3;
    // All requested types were found equal above, so the type of R gives the sample size of every
    // channel.
    const int s = h.requested_pixel_types[ch[0]] == TINYEXR_PIXELTYPE_HALF ? 2 : 4;
    if (!allocate(n, s))
        return -999;
    bmp.SetFlagField(Bitmap::kComponentCountField, std::uint32_t(n));
    bmp.SetFlagField(Bitmap::kBytesPerPixelField, std::uint32_t(n * s));
    bmp.SetFlagField(Bitmap::kSourceFormatField, ExrTypeCode(h.pixel_types[ch[0]]));
    bmp.SetFlagField(Bitmap::kComponentFormatField, ExrTypeCode(h.requested_pixel_types[ch[0]]));
    Interleave(bmp, h, img, ch, n, s);
    return 0;
}

} // namespace kqimport2d

// A file that cannot be read logs the same text as a bad header; only the return code tells them
// apart.
int KqImportEXR(Bitmap& bitmap, const char* path, bool halfAsFloat) {
    std::vector<std::uint8_t> bytes;
    if (path == nullptr || !ReadWholeFile(path, bytes)) {
        ExrError("Error: TinyEXR: Invalid EXR header.\n");
        return TINYEXR_ERROR_CANT_OPEN_FILE;
    }
    return kqimport2d::ImportEXRFromMemory(bitmap, bytes.data(), bytes.size(), halfAsFloat);
}

// Decodes into a temporary bitmap first, so a failure before the output allocation leaves the
// caller's bitmap unchanged.
int KqImportEXRTo8Bit(Bitmap& bitmap, const char* path) {
    Bitmap temp;
    // Bitmap's destructor reports a buffer that is still owned. This guard is declared after temp
    // and so destroyed before it, releasing the buffer on every return path.
    struct Release {
        Bitmap& b;
        ~Release() { b.InitBytes(0, 0, true, nullptr); }
    } release{temp};
    const int r = KqImportEXR(temp, path, true);
    if (r != 0) {
        YQ_LOG_WARN("KqImportImage: tinyexr failed to load {} (code {})", path, r);
        return r;
    }
    if (temp.pixels == nullptr)
        return -2;
    // Halves were requested as float, so this turns away unsigned integer pictures, whose bits
    // must not be read as floats below.
    if (temp.GetFlagField(Bitmap::kComponentFormatField) != Bitmap::kFormatExrFloat) {
        YQ_LOG_WARN("KqImportImage: {} has non-float .exr components, not supported", path);
        return -3;
    }
    const std::uint32_t n = temp.GetFlagField(Bitmap::kComponentCountField);
    if (n != 1 && n != 3 && n != 4) {
        YQ_LOG_WARN("KqImportImage: {} has {} .exr components, not supported", path, n);
        return -4;
    }
    // The lower bound of 1 keeps the division below from dividing by zero.
    const std::int64_t bpp = std::max<std::uint32_t>(temp.GetFlagField(Bitmap::kBytesPerPixelField), 1);
    // Recovers pixels from bytes: an unpadded row of 30720 bytes at 16 bytes per pixel is 1920
    // pixels wide.
    const std::int64_t w = (std::int64_t(temp.stride) - temp.GetFlagField(Bitmap::kRowPaddingField)) / bpp;
    const std::int64_t h = temp.height;
    if (w < 1 || h < 1)
        return -5;
    if (bitmap.InitBytes(std::int32_t(n * w), std::int32_t(h), true, nullptr) != 0) {
        YQ_LOG_WARN("KqImportImage: failed to allocate {}x{}x{} for {}", w, h, n * 8, path);
        return -6;
    }
    bitmap.SetFlagField(Bitmap::kBytesPerPixelField, n);
    bitmap.SetFlagField(Bitmap::kComponentCountField, n);
    for (std::int64_t y = 0; y < h; ++y) {
        const std::uint8_t* src = temp.Bytes() + std::uint64_t(y) * std::uint64_t(temp.stride);
        std::uint8_t* dst = bitmap.Bytes() + std::uint64_t(y) * std::uint64_t(bitmap.stride);
        // Runs over components, not pixels: each 4-byte float becomes one byte, so a row shrinks
        // to n x w bytes. The copy through memcpy avoids reading a float through a byte pointer.
        for (std::int64_t i = 0; i < n * w; ++i) {
            float v;
            std::memcpy(&v, src + i * 4, 4);
            dst[i] = kqimport2d::FloatToByte(v);
        }
    }
    // Reverses the row order to match KqImportImage's other route. Halving rounds down, so with 5
    // rows 0 and 4, then 1 and 3 trade places and row 2 stays.
    for (std::int64_t y = 0; y < h / 2; ++y)
        std::swap_ranges(bitmap.Bytes() + y * bitmap.stride, bitmap.Bytes() + y * bitmap.stride + n * w,
                         bitmap.Bytes() + (h - 1 - y) * bitmap.stride);
    return 0;
}

int KqImportImage(Bitmap& bitmap, const char* path) {
    using yq::PixelFormat;
    if (path == nullptr)
        return -1;
    std::string p(path);
    std::replace(p.begin(), p.end(), '\\', '/');
    std::error_code ec;
    // The overload with an error code reports a failed lookup as false instead of throwing.
    if (!std::filesystem::exists(p, ec))
        return -1;
    const std::size_t dot = p.rfind('.');
    // Only three-letter extensions are examined: in a.exr the dot is at 1 and 5 - 1 = 4.
    // Lower-casing makes .EXR take the same route.
    if (dot != std::string::npos && p.size() - dot == 4) {
        std::string ext = p.substr(dot + 1);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (ext == "exr")
            return KqImportEXRTo8Bit(bitmap, path);
    }
    yq::Image image(yq::FilePath::FromUtf8(p));
    if (image.format == PixelFormat::Unknown)
        return -2;
    if (image.mips.empty())
        return -3;
    // A block-compressed picture is refused before any conversion: whether a converter
    // happens to exist for its format must not decide its status.
    if (yq::GetPixelFormatBitsPerPixel(image.format) < 8) {
        YQ_LOG_WARN("KqImportImage: unable to process compressed texture {}, format is {}", p,
                    FormatName(image.format));
        return -4;
    }
    // These four layouts hold 3, 4, 1 and 2 bytes per pixel and are copied as they are. Others are
    // converted by element count, so a four-element float format becomes RGBA8888; counts outside
    // 1 to 3 go there too.
    if (image.format != PixelFormat::RGB888 && image.format != PixelFormat::RGBA8888 &&
        image.format != PixelFormat::A8 && image.format != PixelFormat::LA88) {
        const PixelFormat from = image.format;
        const uint8_t elements = yq::pixelformat::GetPixelFormatDescriptor(from).elementCount;
        const PixelFormat target = elements == 1   ? PixelFormat::A8
                                   : elements == 2 ? PixelFormat::LA88
                                   : elements == 3 ? PixelFormat::RGB888
                                                   : PixelFormat::RGBA8888;
        YQ_LOG_INFO("Converting {} from {} to {} format", p, FormatName(from), FormatName(target));
        if (!image.EnsurePixelFormat(target)) {
            YQ_LOG_WARN("KqImportImage: Can't convert {} from {} to {} format", p, FormatName(from),
                        FormatName(target));
            return -5;
        }
    }
    // Read after the conversion, which may have changed both the format and the pixel size.
    const std::uint32_t bits = yq::GetPixelFormatBitsPerPixel(image.format);
    const std::uint64_t c = bits / 8;
    const yq::Image::MipMap& level = image.mips[0];
    const std::uint64_t rowBytes = c * level.width;
    const std::uint64_t h = level.height;
    // These checks make the narrowing to 32 bits below lossless and keep the row copies within the
    // level's data.
    if (rowBytes > std::uint64_t(std::numeric_limits<std::int32_t>::max()) ||
        h > std::uint64_t(std::numeric_limits<std::int32_t>::max()) || level.data == nullptr ||
        rowBytes * h > level.size)
        return -6;
    const std::int32_t r = std::int32_t(rowBytes);
    // A buffer with the same byte width and height is overwritten in place, so repeated imports of
    // equal size need no new allocation.
    if (bitmap.width != r || bitmap.height != std::int32_t(h) || bitmap.pixels == nullptr) {
        int ok;
        if (bitmap.pixels == nullptr || bitmap.capacity < rowBytes * h)
            ok = bitmap.InitBytes(r, std::int32_t(h), true, nullptr);
        else
            ok = bitmap.InitBytes(r, std::int32_t(h), false, bitmap.Bytes()); // keeps the buffer and its capacity
        if (ok != 0)
            return -6;
    }
    // Set even when the buffer is reused: a 400-byte row may have held 100 four-byte pixels before
    // and 400 one-byte pixels now.
    bitmap.SetFlagField(Bitmap::kBytesPerPixelField, std::uint32_t(c));
    bitmap.SetFlagField(Bitmap::kComponentCountField, std::uint32_t(c));
    bitmap.SetFlagField(Bitmap::kRowPaddingField, 0);
    // One to four bytes per pixel map to 0, 2, 4 and 6; other sizes get 8.
    bitmap.SetFlagField(Bitmap::kSourceFormatField, c >= 1 && c <= 4 ? std::uint32_t(c * 2 - 2) : 8u);
    bitmap.SetFlagField(Bitmap::kComponentFormatField, Bitmap::kFormatImported8);
    // Rows are written last to first: with h = 3, source row 0 lands in row 2.
    for (std::uint64_t i = 0; i < h; ++i)
        std::memcpy(bitmap.Bytes() + (h - 1 - i) * std::uint64_t(bitmap.stride), level.data + i * rowBytes, rowBytes);
    // Reached only by a successful import outside the EXR route; failures and EXR imports leave
    // the previous text standing.
    gStatusText.store("KqImport2D: OK");
    return 0;
}

// The text is not the caller's to free, and the atomic load allows a call while another thread is
// importing.
const char* KqImport2DStatusText() { return gStatusText.load(); }
