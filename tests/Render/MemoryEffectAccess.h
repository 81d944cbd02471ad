#pragma once
// Effect assets held in memory: a shader file is the text its asset carries, and a
// link resolves to the asset added under its id.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Render/Effect.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace yq::render::test {

class MemoryEffectAccess : public EffectAssetAccess {
public:
    std::shared_ptr<Asset> Add(std::uint16_t type, std::string text = "void main() {}", std::string path = {}) {
        auto a = std::make_shared<Asset>();
        a->id = Guid::Generate();
        a->type = type;
        a->fullPath = std::move(path);
        a->fileData = std::move(text);
        assets[a->id] = a;
        return a;
    }
    std::shared_ptr<Asset> Resolve(AssetLink& link) override {
        if (!link.asset)
            if (auto it = assets.find(link.id); it != assets.end())
                link.asset = it->second;
        return link.asset;
    }
    bool LoadShaderFile(Asset& asset, const std::string&, std::string& text, std::vector<std::string>&) override {
        text = asset.fileData;
        return true;
    }
    std::map<Guid, std::shared_ptr<Asset>> assets;
};

} // namespace yq::render::test
