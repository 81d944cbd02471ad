#pragma once
// Object: the node of a scene. A name, a 16-byte id, one parent and ordered children,
// ordered components, one transform and the flags the scene, the files and the network
// read. Always held through shared references.
//
// Index:
//   identity and flags         GetId (lazy id), SetName, active/save/owner flags
//   hierarchy                  Link / LinkAfter / LinkBefore / Unlink, SetSiblingIndex
//   searches and counts        FindChild ... CountObjects, GetMemoryUsage
//   components                 AddComponentRaw (readers), AddComponent<T> (running
//                              scene), the Lua-facing adders, RemoveComponent
//   scene entry and ids        SetId, SetScene (ids, registration, back-references),
//                              StartInScene, CreateObjectInScene, ownership records
//   destruction                MarkBeingDestroyed, OnDestroy, Destroy
//
// References: the object holds itself (mSelf) from the moment it enters a scene; parent
// and children hold each other, components and the transform hold the object. OnDestroy
// breaks every one of these cycles. Structural operations never throw: they log at
// critical level and answer false. Lua-facing operations throw runtime errors with the
// texts scripts see.

#include "Core/Guid.h"
#include "Scene/Component.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace spdlog {
struct source_loc;
} // namespace spdlog

namespace yq {
class Asset;
class XFile;
class XNode;
} // namespace yq

namespace yq::scene {

// Levels a scene tree may have, its root included: what saves, loads and the client
// sync carry (one level of the value-nesting limit per object). The deepest object
// lies at depth kMaxObjectLevels - 1 below the root (depth 0).
constexpr int kMaxObjectLevels = 256;

struct LegacyVoxelObject;

class Camera;
class Mesh;
class RigidBody;
class Script;
class Transform;
class VoxelData;

// The bytes one object record counts for in the memory figures, without its components
// and children: the record's own fields (name, ids, links, lists, caches, flags and the
// scene pointer). The weak self link that enable_shared_from_this adds to the record
// here is bookkeeping of the shared handles, not of the object, and is left out.
inline constexpr std::size_t kObjectMemoryFigure = 232;

// Byte and count totals per statistics entry ("Scene - Objects", "Scene - Camera"...).
struct SceneMemoryStats {
    std::map<std::string, std::int64_t> bytes;
    std::map<std::string, std::int64_t> counts;
};

class Object : public std::enable_shared_from_this<Object> {
public:
    using Ptr = std::shared_ptr<Object>;
    using ComponentPtr = std::shared_ptr<Component>;

    Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    ~Object();

    // ---- identity and flags -----------------------------------------------------
    const std::string& GetName() const { return mName; }
    void SetName(const std::string& name);
    // The id, generated on first read when it is zero.
    const Guid& GetId();
    const Guid& PeekId() const { return mId; }
    bool IsActive() const { return mActive; }
    void SetActive(bool v) { mActive = v; }
    bool GetSave() const { return mSave; }
    void SetSave(bool v) { mSave = v; }
    void SetSaveRecursive(bool v);
    bool GetPreserveOnLuaReset() const { return mPreserveOnLuaReset; }
    void SetPreserveOnLuaReset(bool v) { mPreserveOnLuaReset = v; }
    std::uint32_t GetOwner() const { return mOwner; }
    bool IsOwnerAnnounced() const { return mOwnerAnnounced; }
    bool GetReceiveTransform() const { return mReceiveTransform; }
    void SetReceiveTransform(bool v) { mReceiveTransform = v; }
    // Reads a u32 owner (the client applying the server's scene messages).
    void ReadOwner(XFile& in);
    bool IsDestroyed() const { return mDestroyed; }
    bool IsBeingDestroyed() const { return mBeingDestroyed; }
    // Throws "Object is destroyed already." / "Object is being destroyed.".
    void CheckValid() const;
    bool IsUnlinkedAlive() const { return !mDestroyed && !mParent; }
    bool IsActiveInHierarchy() const;
    // True when `other` is a strict ancestor, and for an empty `other`.
    bool IsDescendantOf(const Object* other) const;
    const Guid& GetPrefabId() const { return mPrefabId; }
    void SetPrefabId(const Guid& id) { mPrefabId = id; }
    std::int32_t GetEntityId() const { return mEntityId; }
    void SetEntityId(std::int32_t id) { mEntityId = id; }
    std::int32_t GetVmObjId() const { return mVmObjId; }
    void SetVmObjId(std::int32_t id) { mVmObjId = id; }
    // The legacy voxel object of the id: null for a negative id, one past the table, or
    // a slot not in use.
    LegacyVoxelObject* GetVmObject() const;
    // The object's legacy-scene object (physics); -1 while none is linked.
    std::int32_t GetZdObjId() const { return mZdObjId; }
    void SetZdObjId(std::int32_t id) { mZdObjId = id; }
    std::uint32_t GetSubtreeVersion() const { return mSubtreeVersion; }
    Scene* GetScene() const { return mScene; }
    const Ptr& GetSelf() const { return mSelf; }
    const std::shared_ptr<Transform>& GetTransform() const { return mTransform; }
    void SetTransform(std::shared_ptr<Transform> t);

    // ---- hierarchy --------------------------------------------------------------
    // Levels above the object up to the top of its tree (a root is 0); set on every
    // link for the whole subtree linked, so no walk to the root is needed. An unlinked
    // object keeps its last depth until it is linked again.
    int GetDepth() const { return mDepth; }
    // Levels of the subtree the object heads, itself included (1 without children).
    int SubtreeLevels() const;
    // Whether this subtree placed directly below `parent` keeps within kMaxObjectLevels.
    bool FitsBelow(const Object& parent) const { return parent.mDepth + SubtreeLevels() < kMaxObjectLevels; }
    Ptr GetParent() const { return mParent; }
    Object* GetParentRaw() const { return mParent.get(); }
    Ptr GetChild(std::size_t index) const;
    std::size_t GetChildCount() const { return mChildren.size(); }
    const std::vector<Ptr>& GetChildren() const { return mChildren; }
    // 1-based position among the parent's children; -1 without parent, 0 when the
    // parent does not list this object.
    int GetSiblingIndex() const;
    bool Link(const Ptr& child);
    bool LinkAfter(const Ptr& child, const Ptr& sibling);
    bool LinkBefore(const Ptr& child, const Ptr& sibling);
    bool Unlink(const Ptr& child);
    void SetSiblingIndex(int index);
    Ptr CreateObjectInScene();
    // Appended without link bookkeeping (file readers).
    Ptr CreateChildObject();
    // Appended as last child with its parent set, no checks (restores, instances).
    void AdoptChild(const Ptr& child);

    // ---- searches and counts ----------------------------------------------------
    Ptr FindChild(const std::string& name, bool recursive) const;
    Ptr GetChildByName(const std::string& name) const;
    void FindChildrenByName(const std::string& name, std::vector<Ptr>& out) const;
    void CollectDescendants(std::vector<Ptr>& out) const;
    void CollectDescendants(std::vector<Object*>& out) const;
    Object* FindObjectWithChildren(const std::string& name, bool includeInactive);
    Object* FindObjectWithChildren(const Object* target, bool includeInactive);
    ComponentPtr FindComponentByTypeName(const std::string& typeName) const;
    std::vector<std::shared_ptr<Script>> GetScripts() const;
    bool HasScript(const std::string& name) const;
    std::shared_ptr<VoxelData> GetVoxelData();
    std::shared_ptr<RigidBody> GetRigidBody();
    bool HasRigidBody() const;
    bool IsRigidBodySimulated() const;
    bool HasComponentOfType(std::uint16_t type) const;
    // Appends the VoxelData components of this object (in component order), then of each
    // child in order, depth first; returns how many it added.
    std::size_t GetComponentsInChildren(std::vector<std::shared_ptr<VoxelData>>& out) const;
    std::size_t CountObjects() const;
    std::size_t CountComponents() const;
    std::size_t GetMemoryUsage() const;
    void CollectMemoryStats(SceneMemoryStats& stats) const;
    void CollectAssetRefs(AssetLinkSet& links) const;
    // One record per unresolvable asset reference of the subtree: object name, object id,
    // component type, asset type, asset id (texts). Objects without an id get one.
    struct MissingAsset {
        std::string objectName, objectId, componentType, assetType, assetId;
    };
    void CollectMissingAssets(std::vector<MissingAsset>& out, bool onServer);
    std::size_t CollectSubtreeScripts(std::vector<std::shared_ptr<Script>>& out) const;
    // The same walk entering a child only when the child's own active flag is set (this
    // object is always entered); returns how many it added.
    std::size_t CollectActiveScripts(std::vector<std::shared_ptr<Script>>& out) const;
    // Each Script of a live object reacts to a change of its active-in-hierarchy state.
    void ApplyActivation();
    // The first Script of this object (of the subtree, destroyed objects skipped) whose
    // script name is `name`; empty when none.
    std::shared_ptr<Script> FindScript(const std::string& name) const;
    std::shared_ptr<Script> FindScriptWithChildren(const std::string& name) const;
    // Over the subtree: the scripts' accumulated update seconds, and their four traffic
    // counters added to a, b, c, d.
    double GetScriptUpdateTime() const;
    void CollectScriptTraffic(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d) const;
    // The prefab asset of the prefab link, from the project's source (the tessary's of
    // this side, else "App Data"); empty for no link or an unknown id.
    std::shared_ptr<Asset> GetPrefab() const;
    // The subtree in pre-order (this object first), walked without recursion.
    template <class Visit>
    void ForEachInSubtree(Visit&& visit) const;

    // ---- components -------------------------------------------------------------
    const std::vector<ComponentPtr>& GetComponents() const { return mComponents; }
    bool HasNoComponents() const { return mComponents.empty(); }
    Component* AddComponentRaw(std::uint16_t type);
    VoxelData* AddVoxelDataComponent();
    template <class T>
    std::shared_ptr<T> AddComponent();
    void OnComponentAdded(const ComponentPtr& component);
    // The Lua-facing adders: CheckValid first, then the texts scripts see.
    std::shared_ptr<Camera> AddCamera();
    std::shared_ptr<Mesh> AddMesh();
    std::shared_ptr<VoxelData> AddVoxelData();
    std::shared_ptr<RigidBody> AddRigidBody();
    ComponentPtr AddComponentByName(const std::string& typeName);
    // A script running `luaFile`: compiled and attached in the scene; on a server its
    // sync flag is stored and a synced script is announced to the clients. Throws
    // "Script compile failed" (the component stays).
    std::shared_ptr<Script> AddScript(const std::shared_ptr<Asset>& luaFile, bool sync);
    bool RemoveComponent(Component* component);
    bool MoveComponentBefore(Component* component, Component* before);
    static bool IsSingleInstanceTypeName(const std::string& typeName);
    // Caches the first component of each one-per-object kind again.
    void RefreshComponentCaches();
    void DropVoxelDataCache() { mVoxelData.reset(); }
    void DropRigidBodyCache() { mRigidBody.reset(); }

    // ---- scene entry, ids and ownership -----------------------------------------
    void SetId(const Guid& id);
    void AssignMissingIds();
    void CollectIdMap(ObjectIdMap& objects, ComponentIdMap& components);
    void RemapIds(bool newIds);
    void AttachToScene(Scene* scene);
    void SetScene(Scene* scene, bool newIds);
    void StartInScene();
    // (name, id) pairs from the top of the scene (the root excluded) down to this object.
    std::vector<std::pair<std::string, Guid>> GetPath();
    void SetOwner(std::uint32_t clientId);
    void SendOwnership(std::uint32_t clientId);
    // The ownership record of SendOwnership (u32 path length, then per entry the id,
    // the short-coded name and the owner of the object found under that id).
    std::string BuildOwnershipRecord();
    // The scene's root sets itself up through these.
    void InitAsRoot(const Ptr& self, Scene* scene);

    // ---- stored forms (ObjectSerialize.cpp) ---------------------------------------
    // Tree form: keys "Name", "Active", "Save", "Prefab", "Transform", "Components",
    // "ChildObjects". Binary form: tag 600, version 2. Readers count each object level
    // in the nesting limit of value readers and throw "XFile: File data load failed."
    // beyond it; writers refuse the same depth, so nothing is written that cannot be read.
    void XSer(XNode& parent, const std::string& key);
    void XSerNode(XNode& node);
    void XSave(XFile& out, bool onlySaved) const;
    // The record up to the end of its components: hashed, never read back.
    void XSaveShallow(XFile& out) const;
    void XLoad(XFile& in);
    // FNV-1a (start 0x14650fb0739d0383) over XSaveShallow's bytes.
    std::uint64_t HashOwnBytes() const;
    std::uint64_t GetFingerprint() const { return HashOwnBytes(); }
    // A deep copy through the binary record: unlinked, outside every scene.
    Ptr Clone() const;
    using HashMap = std::unordered_map<Guid, std::uint64_t, GuidHash>;
    void CollectBaselineHashes(HashMap& map);
    void DescribeDirty(const std::string& parentPath, HashMap& work, std::string& out);

    // ---- destruction ------------------------------------------------------------
    void MarkBeingDestroyed();
    void OnDestroy();
    // Lua-facing: hands the object to the scene; throws "Invalid object" outside one.
    void Destroy();

    static void LuaReg(lua_State* L);

private:
    // The two halves of OnDestroy for one object: before its children (hands them
    // over) and after them; the second logs at `place`, OnDestroy's own.
    std::vector<Ptr> BeginDestroy();
    void FinishDestroy(const spdlog::source_loc& place);

    template <class Pick>
    bool LinkAt(const Ptr& child, const char* fn, const spdlog::source_loc& place, Pick&& pick);
    void BumpSubtreeVersion();
    // Sets the depth of the object from its parent and of every object below it.
    void RefreshDepths();
    void CollectSubtreeScriptsImpl(std::vector<std::shared_ptr<Script>>& out, std::size_t& added) const;
    void StartComponentsInScene();
    ComponentPtr MakeInScene(ComponentPtr component);

    std::string mName;
    Guid mId;
    Ptr mSelf;
    Ptr mParent;
    std::vector<Ptr> mChildren;
    std::uint32_t mSubtreeVersion = 0;
    int mDepth = 0;
    std::vector<ComponentPtr> mComponents;
    std::shared_ptr<Transform> mTransform;
    std::shared_ptr<VoxelData> mVoxelData;
    std::shared_ptr<RigidBody> mRigidBody;
    Guid mPrefabId;
    std::int32_t mVmObjId = -1;
    std::int32_t mZdObjId = -1;
    std::int32_t mEntityId = -1;
    std::uint32_t mOwner = 0;
    bool mOwnerAnnounced = false;
    bool mReceiveTransform = true;
    bool mDestroyed = false;
    bool mBeingDestroyed = false;
    bool mActive = true;
    bool mSave = false;
    bool mPreserveOnLuaReset = false;
    Scene* mScene = nullptr;
};

template <class Visit>
void Object::ForEachInSubtree(Visit&& visit) const {
    std::vector<const Object*> todo{this};
    while (!todo.empty()) {
        const Object* o = todo.back();
        todo.pop_back();
        visit(*o);
        for (auto it = o->mChildren.rbegin(); it != o->mChildren.rend(); ++it)
            todo.push_back(it->get());
    }
}

// The text-stream form: Object("name"), or Destroyed Object("name") once destroyed.
std::ostream& operator<<(std::ostream& os, const Object& object);

template <class T>
std::shared_ptr<T> Object::AddComponent() {
    if (mDestroyed || mBeingDestroyed)
        return nullptr;
    // An object holds one VoxelData and one RigidBody whichever adder is asked for them.
    if constexpr (std::is_same_v<T, VoxelData>) {
        if (HasComponentOfType(kVoxelDataTypeId))
            return nullptr;
    } else if constexpr (std::is_same_v<T, RigidBody>) {
        if (HasComponentOfType(kRigidBodyTypeId))
            return nullptr;
    }
    auto component = std::make_shared<T>();
    MakeInScene(component);
    return component;
}

} // namespace yq::scene
