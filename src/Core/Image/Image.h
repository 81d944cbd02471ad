#pragma once
// Image: the engine's picture in memory. The pixel bytes of one PixelFormat as a
// list of mip levels (level 0 largest), optionally a cube map whose levels hold the
// six faces one after another.
//
// Row order: pictures decoded through stb_image, TGA files and WebP pictures are
// stored bottom row first; DDS, PVR and TIFF data keep the file's row order. The
// JPEG and PNG writers flip back to top-down.
//
//   yq::Image img(yq::FilePath::FromUtf8("a.png"));
//   if (img.IsValid()) { std::vector<uint8_t> jpg; img.SaveAsJPG(256, 256, jpg, 92); }
//
// Every reader refuses, with a logged reason, pictures whose decoded size exceeds
// kMaxImagePixels or the 32-bit byte counts, and container files shorter than the
// levels their header announces.

#include "Core/CoreEnums.h"
#include "Core/File/FilePath.h"

#include <cstdint>
#include <string>
#include <vector>

struct lua_State;

namespace yq {

template <class T>
struct TMatrix3;
enum class PixelAddressMode : uint32_t;
enum class PixelFilter : uint8_t;

// Width and height of a picture (width first, as the 64-bit size word of the
// callers holds them: width in the low half).
struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

class Image {
public:
    // No decoder allocates a picture of more pixels than this (8192 x 8192): a
    // small compressed file may declare a gigapixel picture.
    static constexpr uint64_t kMaxImagePixels = uint64_t(1) << 26;

    struct MipMap {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t depth = 1;
        uint8_t* data = nullptr; // inside the owning image's `data`; null once released
        uint32_t size = 0;       // bytes, all slices and faces included
    };

    Image();
    Image(ImageSize size, PixelFormat format);
    // `pixels` may be null (nothing allocated); byteCount 0 means the format's size.
    Image(ImageSize size, const void* pixels, uint32_t byteCount, PixelFormat format);
    Image(ImageSize size, uint32_t depth, bool isCubemap, PixelFormat format);
    explicit Image(const FilePath& path);
    Image(const void* bytes, uint32_t byteCount, int desiredChannels);
    Image(const Image& other);
    Image(Image&& other) noexcept;
    Image& operator=(const Image& other);
    Image& operator=(Image&& other) noexcept;
    ~Image();

    void Free();
    void FreeData();
    // Appends one level from packed pixels; the format follows channels and bytes
    // per channel (1/3/4 channels of 1, 2 or 4 bytes; others give Unknown).
    bool SetFromPixels(uint32_t width, uint32_t height, uint32_t channels, uint32_t bytesPerChannel,
                       const void* pixels);

    uint64_t GetDataSize() const;
    uint32_t GetPitch() const;
    bool IsCubemap() const { return isCubemap; }
    bool IsValid() const { return format != PixelFormat::Unknown; }

    // Size and format of an encoded picture without decoding it.
    static bool GetInfoFromMemory(const void* bytes, uint32_t byteCount, ImageSize& size, PixelFormat& format);

    bool LoadFromFile(const FilePath& path);
    // desiredChannels 1, 3 or 4 converts; any other value keeps the file's count.
    bool LoadFromMemory(const void* bytes, uint32_t byteCount, int desiredChannels);

    // Readers of the containers stb_image does not read. The DDS and PVR readers
    // work on the file bytes already in `data`; their levels point into it.
    bool LoadDDSFromMemory();
    bool LoadPVRFromMemory(bool version3);
    bool LoadTiffFromFile(const FilePath& path);
    bool LoadTiffFromMemory(const void* bytes, size_t byteCount, const std::string& nameForLog);
    bool LoadWebPFromMemory(const void* bytes, uint32_t byteCount, int desiredChannels);

    // Re-encodes every level (all slices and cube faces) into `target` through the
    // pixel-format converter table; block formats are sized by their blocks. False,
    // with "Failed to convert image format of mip map #N" logged, when a level has no
    // converter (or cannot be converted): the image is then unchanged. Converting to
    // the current format copies the bytes into a new buffer.
    bool ConvertOrCopyImageFormat(PixelFormat target);
    // The shortcut the importers and texture loaders use: no pixel touched, no
    // buffer allocated and nothing logged when the format matches.
    bool EnsurePixelFormat(PixelFormat target);
    // A new image of width x height in this image's format whose pixels are level 0
    // resampled through `matrix` (source to destination positions). An unsupported
    // format leaves the output's zero bytes.
    Image& CreateTransformed(Image& out, const TMatrix3<float>& matrix, PixelAddressMode mode, PixelFilter filter,
                             uint32_t width, uint32_t height) const;

    // 8-bit RGB/RGBA to JPEG or PNG, fitted into the bounds (below 1: no bound on
    // that axis), never enlarged; bytes are appended to `out`.
    bool SaveAsJPG(int maxWidth, int maxHeight, std::vector<uint8_t>& out, int quality) const;
    bool SaveAsPNG(int maxWidth, int maxHeight, std::vector<uint8_t>& out) const;

    // The Lua class "Image" (type 130): no constructor, no members; scripts hold
    // images that the program hands them.
    static void LuaReg(lua_State* L);

    std::wstring name;
    std::vector<uint8_t> data;
    std::vector<MipMap> mips;
    PixelFormat format = PixelFormat::Unknown;
    bool isCubemap = false;

private:
    bool LoadLevelsInPlace(uint64_t headerSize, uint32_t width, uint32_t height, uint32_t levelCount,
                           const char* kind);
};

namespace imagedetail {
// Target size of the writers' fitting: never enlarged, each side at least 1.
ImageSize FitIntoBounds(uint32_t width, uint32_t height, int maxWidth, int maxHeight);
// True when a decoded picture of these dimensions may be allocated.
bool DecodedSizeAllowed(uint64_t width, uint64_t height, uint64_t bytesPerPixel, const char* what);
// libwebp's bitstream features; false for data it does not accept.
bool WebPFeatures(const uint8_t* bytes, uint32_t byteCount, int& width, int& height, int& hasAlpha);
} // namespace imagedetail

} // namespace yq
