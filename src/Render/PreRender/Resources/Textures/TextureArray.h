#pragma once
// GPU textures built from small asset records:
//  - TextureArray (type 909): a 2D array texture whose layers are filled from image
//    assets, each placed on the array's canvas by an alignment rule;
//  - LightProbeTexture (906): a 3D texture ("Light Probe") filled from one image
//    asset and updated in boxes by the light-probe generator;
//  - HUNormalsTexture (908): a 2D texture of 32-bit unsigned texels made from a
//    binary data asset.
// Each refers to a sampler asset under "sampler" and creates its GPU texture lazily
// on first use through the resource context's front end. Image assets are loaded
// one at a time and released again, so the pixels live on the GPU only.

#include "Core/Asset/AssetLink.h"
#include "Core/Image/Image.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/Backend/Common/ResourceHandle.h"
#include "Render/RenderEnums.h"

#include <cstdint>
#include <vector>

namespace yq {
class XNode;
} // namespace yq

namespace yq::render {

inline constexpr std::uint16_t kLightProbeTextureType = 906;
inline constexpr std::uint16_t kHUNormalsTextureType = 908;
inline constexpr std::uint16_t kTextureArrayType = 909;
inline constexpr std::uint16_t kTextureArrayLayerImageType = 913;

struct TextureArrayLayerImage {
    TextureArrayLayerImage();
    void XSer(XNode& node);
    void CollectAssetLinks(AssetLinkSet& links);

    AssetLink imageRes;
    std::uint32_t index = 0;
    TextureArrayAlignmentType alignment = TextureArrayAlignmentType::AlignToTopLeft;
};

class TextureArray {
public:
    TextureArray();
    virtual ~TextureArray() = default;

    // Creates the GPU array and uploads every layer; once per object.
    void InitAfterLoad();
    const ResourceHandle& GetResource();
    // Writes a one-level image into `layer` at (x, y).
    bool UpdateByImage(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t layer);
    bool CreateResource();
    // Places the layer image on a canvas of the array's width and height; false
    // when the rule cannot place it (a scaled image without pixels).
    bool AlignLayerImage(Image& output, const Image& image, TextureArrayAlignmentType alignment) const;

    void XSer(XNode& node);
    void CollectAssetLinks(AssetLinkSet& links);
    std::uint64_t GetMemoryUsage() const;

    // Sets `pixelFormat` and `dimensions` in derived arrays; nothing here.
    virtual void OnBeforeCreate() {}

    bool ready = false;
    bool initialised = false;
    AssetLink samplerLink;
    ResourceUsage usage = ResourceUsage::Stream;
    std::vector<TextureArrayLayerImage> layerImages;
    ResourceHandle resource;
    std::uint64_t resourceInfo = 0;
    PixelFormat pixelFormat = PixelFormat::Unknown;
    TVector3<std::uint32_t> dimensions{0, 0, 0};
};

class LightProbeTexture {
public:
    LightProbeTexture();
    void CreateResource();
    // Writes the image's first level into the box at (x, y, z); null or invalid
    // images are refused ("LightProbeTexture::UpdateByImage: not valid").
    bool UpdateByImage(const Image* image, std::int32_t x, std::int32_t y, std::int32_t z);
    void XSer(XNode& node);
    void CollectAssetLinks(AssetLinkSet& links);

    AssetLink samplerLink;
    ResourceUsage usage = ResourceUsage::Dynamic;
    AssetLink imageLink;
    PixelFormat pixelFormat = PixelFormat::Unknown;
    TVector3<std::int32_t> dimensions{0, 0, 0};
    bool created = false;
    ResourceHandle resource;
};

class HUNormalsTexture {
public:
    HUNormalsTexture();
    // Made from the data asset's bytes: width x height texels of 4 bytes; a
    // shorter asset is refused with a logged reason.
    void CreateResource();
    void XSer(XNode& node);
    void CollectAssetLinks(AssetLinkSet& links);

    AssetLink samplerLink;
    ResourceUsage usage = ResourceUsage::Static;
    AssetLink dataLink;
    TVector2<std::int32_t> dimensions{0, 0};
    bool created = false;
    ResourceHandle resource;
};

} // namespace yq::render
