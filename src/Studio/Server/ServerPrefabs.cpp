// Prefabs put into the server scene: every insertion is timed and counted per prefab
// name; scripts may only insert prefabs that belong to the tessary.

#include "Studio/Server/Server.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetFiles.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/CommandLine.h"
#include "Core/File/FileSystem.h"
#include "Core/StringUtils.h"
#include "Core/Thread/Logging.h"
#include "Core/XNode.h"
#include "Scene/Object.h"
#include "Scene/Prefab.h"
#include "Scene/Scene.h"

#include <stdexcept>

namespace yq::studio {

namespace {
constexpr std::uint16_t kPrefabType = 617;
constexpr int kMaxFreeNameTries = 10000;
// The Editor Tools prefab's fixed id.
const Guid kEditorToolsPrefabId(0x7810e8b97b852e4bULL, 0xd0b6a004d23dcc69ULL);

// The next numbered name: "Tree" -> "Tree 2", "Tree 2" -> "Tree 3", "Tree5" -> "Tree 6".
std::string NextNumberedName(const std::string& name) {
    std::size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
        --digits;
    if (digits == name.size() || name.size() - digits > 9)
        return name + " 2";
    const long number = std::stol(name.substr(digits));
    std::string base = name.substr(0, digits);
    if (base.empty() || base.back() != ' ')
        base += ' ';
    return base + std::to_string(number + 1);
}

// The first object, depth first (each child's subtree before the next child), made
// from the prefab `id`. Walks without recursion: a scene is as deep as its file says.
scene::Object* FindPrefabInstance(scene::Object* root, const Guid& id) {
    if (!root || id.IsNil())
        return nullptr;
    std::vector<scene::Object*> stack;
    for (auto it = root->GetChildren().rbegin(); it != root->GetChildren().rend(); ++it)
        stack.push_back(it->get());
    while (!stack.empty()) {
        scene::Object* object = stack.back();
        stack.pop_back();
        if (!object || object->IsDestroyed())
            continue;
        if (object->GetPrefabId() == id)
            return object;
        for (auto it = object->GetChildren().rbegin(); it != object->GetChildren().rend(); ++it)
            stack.push_back(it->get());
    }
    return nullptr;
}

// The first live Prefab asset, in source order, whose name is `name`. The asset's name
// (kept without extension, and renamed through its sidecar) decides, not its file's.
std::shared_ptr<Asset> FindPrefabByName(const std::string& name) {
    for (AssetSource* source : Assets::GetSources()) {
        if (!source)
            continue;
        for (const std::shared_ptr<Asset>& asset : source->GetAssetsByType(kPrefabType))
            if (asset && !asset->deleted && asset->name == name)
                return asset;
    }
    return nullptr;
}

// A single folder name: no separators, no "." or "..", no drive.
bool IsSingleFolderName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos &&
           name.find('\0') == std::string::npos;
}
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
    PrefabInsertStats& s = insertPrefabStats[prefab->name];
    ++s.count;
    s.lastObjTime = objSeconds;
    s.lastInitTime = initSeconds;
    s.lastTime = objSeconds + initSeconds;
    s.time += s.lastTime;
    s.objTime += objSeconds;
    s.initTime += initSeconds;
    return object;
}

void Server::InsertDefaultPrefabs() {
    YQ_LOG_INFO("Server::InsertDefaultPrefabs");
    InsertEditorTools(false);
    InsertPrefabsByCLI(false);
}

void Server::InsertEditorTools(bool start) {
    YQ_LOG_INFO("Server::InsertEditorTools");
    if (!scene)
        return;
    const char* sourceName = usesPersistFolder ? "Tessary-Server" : "App Data";
    std::shared_ptr<Asset> prefab = Assets::FindAssetInSource(kEditorToolsPrefabId, sourceName);
    if (!prefab || prefab->deleted) {
        YQ_LOG_ERROR("Editor Tools prefab '{}' not found in asset source '{}'.", kEditorToolsPrefabId.ToString(),
                     sourceName);
        return;
    }
    editorToolsPrefabId = kEditorToolsPrefabId;
    // Every load gets a fresh instance: the one the scene file brought goes.
    if (scene::Object* old = FindPrefabInstance(scene->GetRoot().get(), editorToolsPrefabId))
        scene->DestroyObject(old);
    try {
        if (std::shared_ptr<scene::Object> object = InsertPrefabAsset(prefab, std::string(), start, true))
            scene->MoveObjectToFront(object.get());
    } catch (const std::runtime_error& e) {
        YQ_LOG_ERROR("Server::InsertEditorTools: {}", e.what());
    }
}

void Server::InsertPrefabsByCLI(bool start) {
    YQ_LOG_INFO("Server::InsertPrefabsByCLI");
    const CommandLine* cl = Options();
    if (!scene || !cl)
        return;
    auto value = [cl](const std::string& name) -> std::string {
        const std::string* v = cl->GetOption(name);
        return v ? *v : std::string();
    };
    // The plain name, then the name with 1, 2, ... appended up to `last`; a series that
    // stops at a gap ends with the first option that has no value.
    auto series = [&](const char* base, int last, bool stopAtGap) {
        std::vector<std::string> values;
        for (int i = 0; i <= last; ++i) {
            const std::string v = value(i == 0 ? std::string(base) : base + std::to_string(i));
            if (v.empty()) {
                if (stopAtGap)
                    break;
                continue;
            }
            values.push_back(v);
        }
        return values;
    };
    auto insertMissing = [&](const std::string& name) {
        std::shared_ptr<Asset> prefab = FindPrefabByName(name);
        if (!prefab) {
            YQ_LOG_WARN("InsertPrefabsByCLI: prefab '{}' not found", name);
            return;
        }
        if (FindPrefabInstance(scene->GetRoot().get(), prefab->id))
            return;
        try {
            InsertPrefabAsset(prefab, std::string(), start, true);
        } catch (const std::runtime_error& e) {
            YQ_LOG_ERROR("InsertPrefabsByCLI: prefab '{}': {}", name, e.what());
        }
    };
    auto setActive = [&](const std::string& name, bool active) {
        std::shared_ptr<Asset> prefab = FindPrefabByName(name);
        if (!prefab)
            return;
        if (scene::Object* object = FindPrefabInstance(scene->GetRoot().get(), prefab->id))
            object->SetActive(active);
    };
    for (const std::string& v : series("insert-prefab", 99, true))
        insertMissing(v);
    for (const std::string& v : series("add-prefab", 10, false))
        insertMissing(v);
    for (const std::string& v : series("activate-prefab", 99, true))
        setActive(v, true);
    for (const std::string& v : series("deactivate-prefab", 99, true))
        setActive(v, false);
}

std::shared_ptr<scene::Object> Server::InsertPrefab(const std::shared_ptr<Asset>& prefab, const std::string& name,
                                                    bool save) {
    std::shared_ptr<Asset> asset = prefab;
    if (asset && !IsInTessary(asset->fullPath)) {
        // An imported copy keeps the id; it may sit in any source the server serves
        // (a server without a persist folder keeps its tessary in the data folder).
        asset = Assets::FindAssetOnSide(prefab->id, true);
        if (!asset || !IsInTessary(asset->fullPath))
            throw std::runtime_error("Prefab is not in project, it must be imported first.");
    }
    return InsertPrefabAsset(asset, name, true, save);
}

std::shared_ptr<Asset> Server::SavePrefabFile(const std::shared_ptr<scene::Object>& object, const FilePath& path) {
    if (!object)
        return nullptr;
    scene::Prefab prefab(object);
    XNode node;
    node.Clear(false);
    node.name = "Prefab";
    node.SetAttribute("type", "Prefab");
    try {
        prefab.XSer(node);
    } catch (const std::exception& e) {
        YQ_LOG_ERROR("SavePrefabFile: could not write the prefab of '{}': {}", object->GetName(), e.what());
        return nullptr;
    }
    // Written inside the tessary's asset folder: no link under the name or on the way
    // leads the file out.
    if (!WriteAssetFolderFile(path.ToUTF8(), node.ToXMLString({})))
        return nullptr;
    std::shared_ptr<Asset> asset = Assets::UpdateAssetByFile(path.ToUTF8(), 3, std::string(), Guid(), false);
    if (asset)
        object->SetPrefabId(asset->id);
    return asset;
}

std::shared_ptr<Asset> Server::LuaMakePrefab(const std::shared_ptr<scene::Object>& object) {
    if (!object || object->IsDestroyed() || !object->GetPrefabId().IsNil())
        return nullptr;
    std::string name = object->GetName();
    if (!IsSingleFolderName(name) || tessaryFolder.IsEmpty())
        return nullptr;
    FilePath folder = tessaryFolder.JoinUTF8(name);
    for (int i = 0; i < kMaxFreeNameTries && FileSystem::Exists(folder); ++i) {
        name = NextNumberedName(name);
        folder = tessaryFolder.JoinUTF8(name);
    }
    if (FileSystem::Exists(folder)) {
        YQ_LOG_ERROR("LuaMakePrefab: could not find a free path for prefab '{}'", object->GetName());
        return nullptr;
    }
    FileSystem::CreateDir(folder);
    const FilePath file = folder.JoinUTF8(StringUtils::RemoveExtension(name) + ".yqPrefab");
    std::shared_ptr<Asset> asset = SavePrefabFile(object, file);
    if (!asset) {
        YQ_LOG_ERROR("LuaMakePrefab failed to save asset");
        return nullptr;
    }
    object->SetPrefabId(asset->id);
    object->SetSave(true);
    return asset;
}

bool Server::LuaUpdatePrefab(const std::shared_ptr<scene::Object>& object) {
    if (!object || object->IsDestroyed() || object->GetParentRaw() == nullptr)
        throw std::runtime_error("Invalid object");
    if (object->GetPrefabId().IsNil())
        throw std::runtime_error("Object is not a prefab");
    std::shared_ptr<Asset> asset = object->GetPrefab();
    if (!asset || asset->type != kPrefabType) {
        YQ_LOG_ERROR("LuaUpdatePrefab: prefab asset not found for object '{}'", object->GetName());
        throw std::runtime_error("Prefab asset not found");
    }
    return SavePrefabFile(object, FilePath::FromUtf8(asset->fullPath)) != nullptr;
}

} // namespace yq::studio
