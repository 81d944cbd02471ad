#pragma once
// Texture (registered type 901): the renderer's 2D, 3D or cube texture. Its pixels
// come from an image asset named by `imageLink` (a ".yqTexture" descriptor names an
// image and a sampler asset) or from an Image handed to the constructor. Loading is
// lazy: the first GetResource, GetSize or HasImage reads the image, converts it to
// `pixelFormat` (Unknown keeps the image's own), creates the GPU texture through the
// resource context's front end and frees the CPU pixels (the level list stays for
// the sizes); the image asset's decoded value is dropped too. A changed revision of
// the image asset makes the next GetResource load again. DDS files are uploaded
// straight from the file bytes when the image asset has no decoded value.
//
// Keyed form, in order: "sampler", "image" (asset links), "usage", "pixelFormat"
// (value names); a missing key keeps the field.

#include "Core/Asset/AssetLink.h"
#include "Core/Image/Image.h"
#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/Backend/Common/ResourceHandle.h"
#include "Render/FrameAssetTable.h"
#include "Render/PreRender/Resources/Textures/Sampler.h"
#include "Render/TextureFootprint.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

struct lua_State;

namespace yq {
class XNode;
} // namespace yq

namespace yq::render {

inline constexpr std::uint16_t kTextureType = 901;
inline constexpr std::uint16_t kImageType = 130;
inline constexpr std::uint16_t kBinDataType = 141;

// An upload region: x, y, z begin and end, ends exclusive.
using TextureBox = TextureUploadRegion;

// The GPU format of an image format: three-channel formats widen to four
// (RGB888, BGR888, RGB16U, RGB16f, RGB32f); every other format is kept.
PixelFormat GetTextureGpuFormat(PixelFormat format);

// The mip levels an image holds and the first level's shape, as a texture
// description takes them (cube images: depth 1, six layers).
TextureDesc DescribeImageTexture(const Image& image, ResourceUsage usage, bool generateMips);

// The bytes an image's levels hold one after another from level 0 (0 when the
// levels lie elsewhere than in one buffer from its start).
std::uint64_t ImageLevelBytes(const Image& image);

class Texture {
public:
    Texture();
    // A texture of an image in memory, with its own sampler; uploaded at once when
    // `uploadNow` is set.
    Texture(std::string name, const SamplerParams& samplerParams, ResourceUsage usage, Image image, bool uploadNow,
            bool generateMips);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // (Re)loads from the image link and uploads.
    void LoadFromImageLink();
    // Creates the GPU texture from `image`, or writes `image` into the existing one:
    // the levels the image holds, the rest regenerated from level 0.
    bool Update(bool generateMips);
    // Writes the argument's first level into the box that starts at (x, y, z).
    bool UpdateByImage(const Image& source, std::uint32_t x, std::uint32_t y, std::uint32_t z);
    // Loads first when the resource is missing or the image asset changed.
    const ResourceHandle& GetResource();
    // Never null: own sampler, else the sampler asset's, else a default one
    // (ClampToEdge, Linear).
    Sampler* GetSampler();
    // The GPU sampler's parameters (null when it cannot be made).
    const SamplerParams* GetSamplerParams();
    // The sampler handle's id (0 when it is not valid) and key.
    ResourceRef GetSamplerResource();
    // Width and height of the first level; (0, 0) when none.
    std::pair<std::int32_t, std::int32_t> GetSize();
    bool HasImage();
    std::uint64_t GetMemoryUsage() const;
    void CollectAssetLinks(AssetLinkSet& links);
    void XSer(XNode& node);

    // The Lua class "Texture": scripts hold textures and hand them on.
    static void LuaReg(lua_State* L);

    std::string name;
    Image image;
    AssetLink imageLink;
    ResourceUsage usage = ResourceUsage::Static;
    PixelFormat pixelFormat = PixelFormat::Unknown;
    AssetLink samplerLink;
    std::unique_ptr<Sampler> ownSampler;
    std::unique_ptr<Sampler> defaultSampler;
    bool valid = true;
    ResourceHandle resource;
    std::uint64_t gpuByteSize = 0;
    std::int32_t imageRevision = -1;

private:
    // The upload itself; `consumePixels` lets it take the image's pixels instead of
    // copying them (a load that drops the image afterwards). Its log lines name Update.
    bool Update(bool generateMips, bool consumePixels);
    void CreateFromDDS(Asset& asset);
    void TakeCreatedSize();
};

} // namespace yq::render
