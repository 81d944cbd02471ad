#include "Render/BuiltinShaderSources.h"

#include "Core/Thread/Logging.h"

namespace yq::render {

std::shared_ptr<const BuiltinShaderSources> LoadBuiltinShaderSources(BuiltinShaderLoader& loader) {
    auto sources = std::make_shared<BuiltinShaderSources>(kBuiltinShaderAssets.size());
    for (std::size_t i = 0; i < kBuiltinShaderAssets.size(); ++i) {
        const BuiltinShaderAsset& row = kBuiltinShaderAssets[i];
        std::string text;
        if (!loader.LoadShaderAsset(row.assetId, text)) {
            YQ_LOG_ERROR("Unable to resolve built-in shader asset '{}'", row.assetId);
            return {};
        }
        text.insert(0, row.prefix);
        (*sources)[i] = std::move(text);
    }
    return sources;
}

bool BuiltinShaderSourceSlot::Reload(BuiltinShaderLoader& loader) {
    std::shared_ptr<const BuiltinShaderSources> next = LoadBuiltinShaderSources(loader);
    if (!next)
        return false;
    Store(std::move(next));
    return true;
}

std::shared_ptr<const std::string> BuiltinShaderSourceSlot::GetText(std::size_t index) const {
    static const auto empty = std::make_shared<const std::string>();
    std::shared_ptr<const BuiltinShaderSources> set = Load();
    if (!set || index >= set->size())
        return empty;
    // Shares the set's lifetime while pointing at one text of it.
    return std::shared_ptr<const std::string>(set, &(*set)[index]);
}

} // namespace yq::render
