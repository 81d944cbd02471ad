// Prefabs put into the server scene: every insertion is timed and counted per prefab
// name; scripts may only insert prefabs that belong to the tessary.

#include "Studio/Server/Server.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/StringUtils.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"

#include <stdexcept>

namespace yq::studio {

namespace {
constexpr std::uint16_t kPrefabType = 617;
} // namespace

bool Server::IsInTessary(const std::string& fullPath) const {
    std::string base = tessaryFolder.ToUTF8();
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    if (base.empty() || fullPath.size() <= base.size() + 1)
        return false;
    if (fullPath.compare(0, base.size(), base) != 0 || fullPath[base.size()] != '/')
        return false;
    // A path that climbs back out through ".." is not inside.
    std::size_t start = base.size() + 1;
    while (start <= fullPath.size()) {
        std::size_t end = fullPath.find('/', start);
        if (end == std::string::npos)
            end = fullPath.size();
        if (std::string_view(fullPath.data() + start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::shared_ptr<scene::Object> Server::InsertPrefabAsset(const std::shared_ptr<Asset>& prefab,
                                                         const std::string& name, bool start, bool save) {
    if (!scene || !prefab || prefab->deleted || prefab->type != kPrefabType || !IsInTessary(prefab->fullPath))
        return nullptr;
    double objSeconds = 0;
    double initSeconds = 0;
    std::shared_ptr<scene::Object> object = scene->InstantiatePrefab(prefab, name, start, save, &objSeconds, &initSeconds);
    if (!object)
        return nullptr;
    PrefabInsertStats& s = insertPrefabStats[StringUtils::GetFileNameWithoutExtension(prefab->relativePath)];
    ++s.count;
    s.lastObjTime = objSeconds;
    s.lastInitTime = initSeconds;
    s.lastTime = objSeconds + initSeconds;
    s.time += s.lastTime;
    s.objTime += objSeconds;
    s.initTime += initSeconds;
    return object;
}

std::shared_ptr<scene::Object> Server::InsertPrefab(const std::shared_ptr<Asset>& prefab, const std::string& name,
                                                    bool save) {
    std::shared_ptr<Asset> asset = prefab;
    if (asset && !IsInTessary(asset->fullPath)) {
        asset = Assets::FindAssetInSource(prefab->id, "Tessary-Server");
        if (!asset || !IsInTessary(asset->fullPath))
            throw std::runtime_error("Prefab is not in project, it must be imported first.");
    }
    return InsertPrefabAsset(asset, name, true, save);
}

} // namespace yq::studio
