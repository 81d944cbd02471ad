#pragma once
// The sky record (registered type 915 "SkyAsset"): the sky's material, an
// environment skybox or a procedural material baked into a cube, the procedural
// sky's settings, whether the sky lights the scene, and its display settings.
// Every key is optional when read; a missing key keeps the field.

#include "Core/Asset/AssetLink.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

#include <cstdint>
#include <memory>
#include <string>

namespace yq {
class XNode;
}

namespace yq::render {

class Material;
class SkyboxTexture;

// The Material an asset link's asset holds (the asset loaded first); empty when
// the link resolves to nothing or to another type.
std::shared_ptr<Material> GetLinkedMaterial(AssetLink& link);

inline constexpr std::uint16_t kSkyAssetType = 915;

class SkyAsset {
public:
    SkyAsset();

    void XSer(XNode& node);
    // "material" always; "environment" and "proceduralMaterial" when set.
    void CollectAssetLinks(AssetLinkSet& links);
    // The skybox "environment" resolves to; null for nothing or another type.
    SkyboxTexture* GetEnvironment();
    std::shared_ptr<Material> GetProceduralMaterial() { return GetLinkedMaterial(proceduralMaterial); }

    AssetLink material;
    AssetLink environment;
    AssetLink proceduralMaterial;
    std::string author;
    std::int32_t bakeResolution = 512;
    float cloudScale = 0.15f;
    float cloudOffset = -0.5f;
    float cloudSlope = 5.0f;
    float sunAzimuth = 45.0f;
    float sunAltitude = 45.0f;
    Vec3f rayleighCoeff{5.5e-6f, 1.3e-5f, 2.24e-5f};
    float mieCoeff = 4.0e-5f;
    bool useForLighting = true;
    bool followSceneSun = false;
    float shaderVariant = -1.0f;
    float yRotationAngle = 0.0f;
    Vec4f tint{1.0f, 1.0f, 1.0f, 1.0f};
    float exposure = 1.0f;
};

} // namespace yq::render
