/*
 * Turns the fixed table of shader ids into texts and publishes them as one shared set. A reload
 * runs the table through a loader, and the slot stores the result only when all rows loaded, so
 * one failing row leaves the set in use untouched. The asset loader asks the registry first and
 * then looks for files named after the id. Readers get shared pointers, which keep their texts
 * alive across a later swap.
 */
#include "Render/BuiltinShaderSources.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/File/FilePath.h"
#include "Core/File/FileStream.h"
#include "Core/Thread/Logging.h"
#include "Render/Effect.h"
#include "Render/PreRender/Scene/ShaderFileLoader.h"

namespace yq::render {

bool AssetShaderLoader::LoadShaderAsset(std::string_view assetId, std::string& text) {
    ShaderFileLoader& files = files_ ? *files_ : GetShaderFileLoader();
    AssetLink link;
    link.id = Guid::FromString(assetId);
    link.assetType = kShaderFileType;
    // A live registered asset settles the matter: if its expansion fails, the fallback folders are
    // not tried.
    if (!link.id.IsNil())
        if (std::shared_ptr<Asset> asset = link.Refresh().asset; asset && !asset->deleted)
            return files.LoadAsset(link.id, text);
    // Ids are 32 hexadecimal digits, so they are safe as file names.
    if (assetId.size() != 32 || assetId.find_first_not_of("0123456789abcdef") != std::string_view::npos)
        return false;
    for (const std::string& folder : fallbackFolders_) {
        const std::string path = folder + "/Shaders/Builtin/" + std::string(assetId) + ".glsl";
        std::string file;
        if (!FileStream::ReadTextFile(FilePath::FromUtf8(path), file))
            continue;
        std::string expanded;
        // The first folder with a readable file decides in the same way. The caller's text is
        // replaced only after the includes have been expanded.
        if (!files.Load(ShaderFileLoader::NormalizePath(path), &file, expanded))
            return false;
        text = std::move(expanded);
        return true;
    }
    return false;
}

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
    // Null is the state before the first successful load.
    if (!set || index >= set->size())
        return empty;
    // Shares the set's lifetime while pointing at one text of it.
    return std::shared_ptr<const std::string>(set, &(*set)[index]);
}

} // namespace yq::render
