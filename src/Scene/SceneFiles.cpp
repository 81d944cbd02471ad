// The scene's stored forms (the ".yqScene" document and the binary record), loading
// from a scene asset, copies of objects, and the unsaved-changes check built on the
// saved-only record.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetFiles.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FilePath.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/Thread/Logging.h"
#include "Core/XNode.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"

#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace yq::scene {

namespace {

constexpr std::uint16_t kSceneTag = 609;
constexpr std::uint16_t kSceneVersion = 1;
constexpr std::uint16_t kSceneAssetType = 609;
// The asset registry's change kind for a file written in place.
constexpr std::uint32_t kFileChanged = 3;

// Element depth of the document the node becomes: the document root "korvane" is level
// 1 and the node's children level 2, as the XML reader counts them.
int DocumentDepth(const XNode& top) {
    int deepest = 1;
    std::vector<std::pair<const XNode*, int>> todo;
    for (const auto& c : top.children)
        todo.emplace_back(c.get(), 2);
    while (!todo.empty()) {
        const auto [node, depth] = todo.back();
        todo.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto& c : node->children)
            todo.emplace_back(c.get(), depth + 1);
    }
    return deepest;
}

} // namespace

// Binds the root's tree to its scene keeping the ids read (missing ones are made) when
// the read ends, by return or by exception.
struct Scene::RootBinder {
    Scene& scene;
    ~RootBinder() {
        scene.mRoot->SetScene(&scene, false);
        scene.CheckObjsAndComponentsReg();
    }
};

// ---- document -------------------------------------------------------------------------------

void Scene::XSer(XNode& node) {
    if (node.readMode) {
        XNode* sceneNode = nullptr;
        XNode* objects = nullptr;
        if (node.name == "korvane") {
            sceneNode = node.FindChild("Scene");
            objects = node.FindChild("Objects");
            if (objects == nullptr && sceneNode != nullptr)
                objects = sceneNode->FindChild("Objects");
        } else {
            sceneNode = &node;
            objects = node.FindChild("Objects");
        }
        if (sceneNode == nullptr || objects == nullptr) {
            YQ_LOG_ERROR("Scene::XSer: failed to load scene, missing nodes");
            return;
        }
        SetupRootObject();
        // Whatever was read is bound, also when the read stops at an error: every
        // object then has an id and is registered, and the scene tears it down whole.
        UnregisterObjectUid(mRoot->PeekId(), mRoot);
        RootBinder bind{*this};
        mRoot->XSerNode(*objects);
        return;
    }
    XNode* sceneNode = node.name == "Scene" ? &node : node.AddChild("Scene");
    if (mRoot)
        mRoot->XSer(*sceneNode, "Objects");
}

bool Scene::SaveToFile(const std::string& path, bool markClean) {
    XNode doc;
    doc.Clear(false);
    try {
        XSer(doc);
    } catch (const std::runtime_error& e) {
        YQ_LOG_ERROR("Scene::SaveToFile: " + path + ": " + e.what());
        return false;
    }
    if (DocumentDepth(doc) > XNode::kMaxNesting) {
        YQ_LOG_ERROR("Scene::SaveToFile: " + path + ": object tree nested too deep for the scene file format");
        return false;
    }
    // Written to a temporary of its own beside the target and renamed over it, inside
    // the target's asset folder: a write that fails half-way (a full disk, a killed
    // process) leaves the previous scene file as it was, and no link leads it out.
    if (!WriteAssetFolderFile(path, doc.ToXMLString(""))) {
        YQ_LOG_ERROR("Scene::SaveToFile: failed to write " + path);
        return false;
    }
    Assets::UpdateAssetByFile(path, kFileChanged, std::string(), Guid(), false);
    if (markClean)
        TakeCleanSnapshot();
    return true;
}

// ---- record ---------------------------------------------------------------------------------

void Scene::XFileWrite(XFile& out, bool onlySaved) {
    out.SaveTypeVer(kSceneTag, kSceneVersion);
    if (!mRoot)
        SetupRootObject();
    mRoot->XSave(out, onlySaved);
}

void Scene::XFileRead(XFile& in) {
    try {
        in.LoadTypeVer(kSceneTag, kSceneVersion);
    } catch (...) {
        // Not a scene record: the scene stays as it was, with a root to stand on.
        if (!mRoot)
            SetupRootObject();
        throw;
    }
    ClearObjectsById(false);
    SetupRootObject();
    // The root's record replaces it whole: its id, its components, its children. The
    // set-up registration is withdrawn first so the root is registered once, under the
    // id it ends with.
    UnregisterObjectUid(mRoot->PeekId(), mRoot);
    try {
        RootBinder bind{*this};
        mRoot->XLoad(in);
    } catch (...) {
        // A record that stops half-way leaves no half-built scene behind: what was
        // read is torn down whole and the scene keeps a fresh root.
        ClearObjectsById(true);
        throw;
    }
}

// ---- loading and copies ---------------------------------------------------------------------

bool Scene::LoadFromAsset(const std::shared_ptr<Asset>& asset) {
    if (!asset || asset->deleted || asset->type != kSceneAssetType)
        return false;
    ClearObjectsById(false);
    bool loaded = false;
    XNode doc;
    if (asset->LoadXNode(doc)) {
        if (XNode* root = doc.GetRoot()) {
            try {
                // A document without scene nodes is read as an empty scene (XSer
                // reports the missing nodes); only an unreadable document fails.
                XSer(*root);
                loaded = true;
            } catch (const std::runtime_error& e) {
                YQ_LOG_ERROR(std::string("Scene::LoadFromAsset: ") + e.what());
                // What was read stays out: a half-read tree is no scene to run.
                ClearObjectsById(false);
            }
        }
    }
    if (!mRoot)
        SetupRootObject();
    return loaded;
}

Scene::ObjectPtr Scene::CloneObject(Object* object, Object* newParent, const std::string& name, bool save,
                                    bool init) {
    if (object == nullptr || object->IsDestroyed())
        return nullptr;
    ObjectPtr clone;
    try {
        clone = object->Clone();
    } catch (const std::runtime_error& e) {
        YQ_LOG_ERROR(std::string("Scene::CloneObject: ") + e.what());
        return nullptr;
    }
    ObjectPtr parent = newParent ? newParent->GetSelf() : object->GetParent();
    LinkChild(clone, parent);
    clone->SetScene(this, true);
    if (!name.empty())
        clone->SetName(name);
    if (!save)
        clone->SetSaveRecursive(false);
    if (init)
        clone->StartInScene();
    return clone;
}

// ---- change tracking ------------------------------------------------------------------------

bool Scene::IsHierarchyDirty() {
    XFile now;
    try {
        XFileWrite(now, true);
    } catch (const std::runtime_error&) {
        return true; // a tree too deep to save cannot match what was saved
    }
    return now.Data() != mCleanSnapshot.Data();
}

void Scene::TakeCleanSnapshot() {
    mCleanSnapshot.Clear();
    try {
        XFileWrite(mCleanSnapshot, true);
    } catch (const std::runtime_error&) {
        mCleanSnapshot.Clear();
    }
    mBaselineHashes.clear();
    if (mRoot)
        mRoot->CollectBaselineHashes(mBaselineHashes);
}

std::string Scene::ReportHierarchyDirty() {
    if (!IsHierarchyDirty())
        return "clean";
    auto work = mBaselineHashes;
    std::string out;
    if (mRoot)
        mRoot->DescribeDirty(std::string(), work, out);
    for (const auto& [id, hash] : work)
        out += "removed: uid " + id.ToString() + "\n";
    if (out.empty())
        return "dirty, but every object's own bytes match - child ORDER changed";
    return out;
}

} // namespace yq::scene
