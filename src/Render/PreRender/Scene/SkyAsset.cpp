/*
 * Stores a sky's settings, saves and loads them through an XNode tree, and reports which other
 * assets they refer to. The constructor gives the three links their asset types, XSer fills or
 * writes the fields, and the getters turn a link into the object behind it when asked.
 * CollectAssetLinks reads the same links without resolving them.
 */
#include "Render/PreRender/Scene/SkyAsset.h"

#include "Core/XNode.h"
#include "Render/PreRender/Resources/LinkedAsset.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Resources/Textures/SkyboxTexture.h"
#include "Render/XSerFields.h"

namespace yq::render {

std::shared_ptr<Material> GetLinkedMaterial(AssetLink& link) {
    return LinkedValue<Material>(link, kMaterialType);
}

// Hands out a plain pointer without ownership, so a caller must not keep it beyond the life of the
// loaded asset.
SkyboxTexture* SkyAsset::GetEnvironment() {
    return LinkedValue<SkyboxTexture>(environment, kSkyboxTextureType).get();
}

SkyAsset::SkyAsset() {
    material.assetType = kMaterialType;
    environment.assetType = kSkyboxTextureType;
    proceduralMaterial.assetType = kMaterialType;
}

// One routine serves both directions, so the key names cannot drift apart between saving and
// loading.
void SkyAsset::XSer(XNode& node) {
    xser::LinkField(node, "material", material);
    xser::LinkField(node, "environment", environment);
    xser::LinkField(node, "proceduralMaterial", proceduralMaterial);
    // Reading leaves `author` alone when the key is missing; writing adds the key even for an
    // empty string.
    if (node.readMode) {
        if (XNode* child = node.FindChild("author"))
            author = child->AsString();
    } else {
        node.AddChild("author")->SetString(author);
    }
    xser::IntField(node, "bakeResolution", bakeResolution);
    xser::FloatField(node, "cloudScale", cloudScale);
    xser::FloatField(node, "cloudOffset", cloudOffset);
    xser::FloatField(node, "cloudSlope", cloudSlope);
    xser::FloatField(node, "sunAzimuth", sunAzimuth);
    xser::FloatField(node, "sunAltitude", sunAltitude);
    xser::RecordField(node, "rayleighCoeff", [this](XNode& c) {
        xser::FloatField(c, "x", rayleighCoeff.x);
        xser::FloatField(c, "y", rayleighCoeff.y);
        xser::FloatField(c, "z", rayleighCoeff.z);
    });
    xser::FloatField(node, "mieCoeff", mieCoeff);
    xser::BoolField(node, "useForLighting", useForLighting);
    xser::BoolField(node, "followSceneSun", followSceneSun);
    xser::FloatField(node, "shaderVariant", shaderVariant);
    xser::FloatField(node, "yRotationAngle", yRotationAngle);
    xser::RecordField(node, "tint", [this](XNode& c) {
        xser::FloatField(c, "x", tint.x);
        xser::FloatField(c, "y", tint.y);
        xser::FloatField(c, "z", tint.z);
        xser::FloatField(c, "w", tint.w);
    });
    xser::FloatField(node, "exposure", exposure);
}

void SkyAsset::CollectAssetLinks(AssetLinkSet& links) {
    links.Add(material);
    // Unlike `material`, these two are optional, so a nil id is left out of the set.
    if (!environment.id.IsNil())
        links.Add(environment);
    if (!proceduralMaterial.id.IsNil())
        links.Add(proceduralMaterial);
}

} // namespace yq::render
