#pragma once
// SkyboxTexture (registered type 907): one image asset turned into the GPU cube
// texture of the sky ("Skybox"). The image is a cube image already ("Cube", and
// "Unknown"), or a latitude-longitude panorama of the upper hemisphere ("Dome", the
// lower one fading to a ground colour) or of the whole sphere ("Sphere"), resampled
// on the CPU into six faces of 1024 x 1024 texels in the image's own format. The
// load runs once (a failed skybox is not retried); the converted pixels are freed
// once the upload has been recorded.
//
// Keyed form, in order: "sampler", "image" (asset links), "usage", "textureType"
// (value names), "color" (children x, y, z, w), "strength".

#include "Core/Asset/AssetLink.h"
#include "Core/Image/Image.h"
#include "Core/Script/Math/TVector4.h"
#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/Backend/Common/ResourceHandle.h"
#include "Render/RenderEnums.h"

#include <cstdint>

namespace yq {
class XNode;
} // namespace yq

namespace yq::render {

inline constexpr std::uint16_t kSkyboxTextureType = 907;
// Texels per side of each converted face.
inline constexpr std::uint32_t kSkyboxFaceSize = 1024;

// The unit direction of a face texel at (s, t), each in -1 to 1, by the OpenGL
// cube-map major-axis table.
TVector3<float> CubemapFaceDirection(std::uint32_t face, float s, float t);

class SkyboxTexture {
public:
    SkyboxTexture();

    bool Load();
    // Converts `source` (changed in place) when the type asks for it, keeps the
    // result, uploads it and stores type, colour and strength.
    bool SetImage(Image& source, SkyTextureType type, const TVector4<float>& groundColor, float fadeStrength);
    // The Dome (`dome` true) or Sphere form; an empty image for an unsupported format.
    static Image ConvertToCubemap(const Image& source, const TVector4<float>& groundColor, float fadeStrength,
                                  bool dome);
    // Evens out the left and right edges of an 8-bit panorama of 3 or 4 bytes per
    // pixel (a copy; the source is not changed).
    static Image BlendSeam(const Image& source);
    bool UploadTexture();
    const ResourceHandle& GetTexture();
    // A copy of the sampler asset's GPU sampler handle (made when needed); empty
    // when the link holds no sampler.
    ResourceHandle GetSamplerResource();
    void XSer(XNode& node);
    void CollectAssetLinks(AssetLinkSet& links);

    AssetLink samplerLink;
    AssetLink imageLink;
    ResourceHandle resource;
    ResourceUsage usage = ResourceUsage::Static;
    Image image;
    bool valid = false;
    bool loadAttempted = false;
    SkyTextureType textureType = SkyTextureType::Unknown;
    TVector4<float> color{0, 0, 0, 0};
    float strength = 1.0f;
};

} // namespace yq::render
