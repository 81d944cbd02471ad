/*
 * Implements the node of the scene tree: its links to parent and children, its components, its ids
 * and its teardown. An object in a scene holds itself through mSelf, and parent and child hold
 * each other, so teardown has to break these references explicitly. Entering a scene goes in two
 * stages: SetScene settles the ids and then binds the subtree, and StartInScene afterwards starts
 * components and scripts. Many walks keep their own stack instead of recursing, because scripts
 * and files can produce very deep trees. Children and components are kept in order, and searches
 * return the first match in that order.
 */
#include "Scene/Object.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/Logging.h"
#include "Core/XFile.h"
#include "Core/YQType.h"
#include "Scene/Camera.h"
#include "Scene/LegacyVoxelObjects.h"
#include "Scene/Mesh.h"
#include "Scene/RigidBody.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/Transform.h"
#include "Scene/VoxelData.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

namespace yq::scene {

Object::Object() = default;

Object::~Object() {
    if (mScene != nullptr)
        Scene::ClearEntityId(this); // the scene's release of the entity: the object was never destroyed
    // Returns at once for an object that was already torn down. mSelf is empty by now, since a
    // self-reference would have kept the destructor from running.
    OnDestroy();
}

// ---- identity and flags ------------------------------------------------------------------

void Object::SetName(const std::string& name) {
    if (&name != &mName)
        mName = name;
}

// Creates the id on first request, so callers do not get a nil one. Only the field is set here;
// registration with the scene belongs to SetId and AttachToScene.
const Guid& Object::GetId() {
    if (mId.IsNil())
        mId = Guid::Generate();
    return mId;
}

void Object::SetSaveRecursive(bool v) {
    mSave = v;
    for (const Ptr& c : mChildren)
        c->SetSaveRecursive(v);
}

void Object::ReadOwner(XFile& in) { in.Load(mOwner); }

// Guards the methods that add components. The destroyed state is tested first because the
// being-destroyed mark may still be set on a destroyed object, and the more exact message should
// win.
void Object::CheckValid() const {
    if (mDestroyed)
        throw std::runtime_error("Object is destroyed already.");
    if (mBeingDestroyed)
        throw std::runtime_error("Object is being destroyed.");
}

bool Object::IsActiveInHierarchy() const {
    for (const Object* o = this; o != nullptr; o = o->mParent.get()) {
        if (!o->mActive)
            return false;
    }
    return true;
}

// An object is not its own descendant. A null `other` stands for the level above all roots, so
// every object counts as its descendant.
bool Object::IsDescendantOf(const Object* other) const {
    for (const Object* o = mParent.get(); o != nullptr; o = o->mParent.get()) {
        if (o == other)
            return true;
    }
    return other == nullptr;
}

void Object::SetTransform(std::shared_ptr<Transform> t) { mTransform = std::move(t); }

// ---- hierarchy ---------------------------------------------------------------------------

Object::Ptr Object::GetChild(std::size_t index) const {
    return index < mChildren.size() ? mChildren[index] : nullptr;
}

// Positions are one-based, unlike the index GetChild takes: the first child gives 1. No parent
// gives -1, and 0 means the parent does not list this object.
int Object::GetSiblingIndex() const {
    if (!mParent)
        return -1;
    const auto& list = mParent->mChildren;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].get() == this)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

// Raises the counter here and on all ancestors, so comparing one object's version is enough to
// notice a link change anywhere below it.
void Object::BumpSubtreeVersion() {
    for (Object* o = this; o != nullptr; o = o->mParent.get())
        ++o->mSubtreeVersion;
}

// The checks of the three link operations, then the insertion `pick` chooses (an
// index into mChildren, or -1 when the sibling is missing). Refusals are logged at
// `place`, the operation that was asked for.
template <class Pick>
bool Object::LinkAt(const Ptr& child, const char* fn, const spdlog::source_loc& place, Pick&& pick) {
    if (mDestroyed) {
        YQ_LOG_AT_PLACE(place, spdlog::level::critical, "Object {} child Object call on destroyed Object.", fn);
        return false;
    }
    // One refusal can log two reasons, when the child is both destroyed and still linked. A linked
    // child has to be unlinked first; linking does not move it.
    if (!child || !child->IsUnlinkedAlive()) {
        if (!child) {
            YQ_LOG_AT_PLACE(place, spdlog::level::critical, "Object {} child Object call with nil object.", fn);
            return false;
        }
        if (child->mDestroyed)
            YQ_LOG_AT_PLACE(place, spdlog::level::critical, "Object {} child Object call on destroyed child Object.", fn);
        if (child->mParent)
            YQ_LOG_AT_PLACE(place, spdlog::level::critical, "Object {} child Object call on Object that is already linked.", fn);
        return false;
    }
    // Runs only after the checks, and its result is an index into the list as it stands now, so
    // nothing may change mChildren before the insertion.
    const long at = pick();
    if (at < 0) {
        YQ_LOG_AT_PLACE(place, spdlog::level::critical, "Object {} child Object not found.", fn);
        return false;
    }
    mChildren.insert(mChildren.begin() + at, child);
    // The parent must be set before the depths are refreshed, as they are computed from it. The
    // transform is marked dirty because it now hangs under another parent. The child's scene is
    // not touched here.
    child->mParent = mSelf;
    child->RefreshDepths();
    if (child->mTransform)
        child->mTransform->MarkDirty();
    BumpSubtreeVersion();
    return true;
}

bool Object::Link(const Ptr& child) {
    YQ_LOG_PLACE(here);
    return LinkAt(child, "Link", here, [&] { return static_cast<long>(mChildren.size()); });
}

bool Object::LinkAfter(const Ptr& child, const Ptr& sibling) {
    YQ_LOG_PLACE(here);
    return LinkAt(child, "LinkAfter", here, [&]() -> long {
        for (std::size_t i = 0; i < mChildren.size(); ++i) {
            // A sibling at index 2 gives insertion index 3, directly behind it. A null sibling
            // matches no child and ends as "not found".
            if (mChildren[i] == sibling)
                return static_cast<long>(i) + 1;
        }
        return -1;
    });
}

bool Object::LinkBefore(const Ptr& child, const Ptr& sibling) {
    YQ_LOG_PLACE(here);
    return LinkAt(child, "LinkBefore", here, [&]() -> long {
        for (std::size_t i = 0; i < mChildren.size(); ++i) {
            if (mChildren[i] == sibling)
                return static_cast<long>(i);
        }
        return -1;
    });
}

bool Object::Unlink(const Ptr& child) {
    auto it = std::find(mChildren.begin(), mChildren.end(), child);
    if (!child || it == mChildren.end()) {
        YQ_LOG_CRITICAL("Object Unlink Object failed.");
        return false;
    }
    // Only the link is cut: the child keeps its scene, id and components, so it can be linked
    // elsewhere afterwards.
    child->mParent.reset();
    mChildren.erase(it);
    BumpSubtreeVersion();
    return true;
}

void Object::SetSiblingIndex(int index) {
    if (!mParent || mScene == nullptr || mParent->mChildren.size() < 2)
        return;
    const int n = static_cast<int>(mParent->mChildren.size());
    // Turns the one-based index into a zero-based place and clamps it: among four siblings, 9
    // becomes 3, while 0 and negative values become 0.
    const int k = std::max(std::min(index, n) - 1, 0);
    Object* parent = mParent.get();
    if (k == 0) {
        mScene->MoveObjectBefore(this, parent->mChildren.front().get());
        return;
    }
    // The anchor is the sibling to stand behind, and it depends on the direction because the
    // object leaves its old place. In A B C D, moving D to 2 gives c = 3, k = 1 and anchor A: A D
    // B C. Moving A to 3 gives c = 0, k = 2 and anchor C: B C A D. When the place does not change,
    // the anchor is the object itself and nothing happens.
    const int c = GetSiblingIndex() - 1;
    Object* anchor = parent->mChildren[static_cast<std::size_t>(c > k ? k - 1 : k)].get();
    if (anchor != this)
        mScene->MoveObjectAfter(this, anchor);
}

Object::Ptr Object::CreateObjectInScene() {
    auto o = std::make_shared<Object>();
    // Scene and self-reference come before SetId, which registers the id together with mSelf in
    // the scene.
    o->mScene = mScene;
    o->mSelf = o;
    o->SetId(Guid::Generate());
    if (mScene) {
        mScene->CreateTransform(o.get());
    } else {
        // Without a scene the transform is made and bound here, so MarkDirty below has one to work
        // on in both cases.
        o->mTransform = std::make_shared<Transform>();
        o->mTransform->SetOwner(o, nullptr);
    }
    o->mTransform->MarkDirty();
    Link(o);
    return o;
}

// Makes a bare child with no parent, self-reference, scene or id. SetScene on the finished tree
// fills these in later.
Object::Ptr Object::CreateChildObject() {
    auto o = std::make_shared<Object>();
    mChildren.push_back(o);
    return o;
}

// Links without the checks of LinkAt, and without raising the subtree version or marking the
// transform dirty. The child must not be null.
void Object::AdoptChild(const Ptr& child) {
    mChildren.push_back(child);
    child->mParent = mSelf;
    child->RefreshDepths();
}

void Object::RefreshDepths() {
    std::vector<Object*> todo{this};
    while (!todo.empty()) {
        Object* o = todo.back();
        todo.pop_back();
        // A parent leaves the list before its children enter it, so its depth is final when theirs
        // is computed. Children that do not name this object as their parent yet are skipped,
        // since their depth could not be derived from it.
        o->mDepth = o->mParent ? o->mParent->mDepth + 1 : 0;
        for (const Ptr& c : o->mChildren)
            if (c && c->mParent.get() == o)
                todo.push_back(c.get());
    }
}

// A lone object has 1 level, with a child 2. The count follows the child lists and not mDepth, so
// it also works on trees whose parents and depths are not set yet.
int Object::SubtreeLevels() const {
    int levels = 0;
    std::vector<std::pair<const Object*, int>> todo{{this, 1}};
    while (!todo.empty()) {
        const auto [o, level] = todo.back();
        todo.pop_back();
        levels = std::max(levels, level);
        for (const Ptr& c : o->mChildren)
            if (c)
                todo.emplace_back(c.get(), level + 1);
    }
    return levels;
}

// ---- searches and counts -------------------------------------------------------------

Object::Ptr Object::GetChildByName(const std::string& name) const {
    for (const Ptr& c : mChildren) {
        if (c->mName == name)
            return c;
    }
    return nullptr;
}

// Direct children are tried before any deeper level. With children A (which contains X) and X, a
// search for X finds the direct child although A comes first.
Object::Ptr Object::FindChild(const std::string& name, bool recursive) const {
    if (Ptr direct = GetChildByName(name))
        return direct;
    if (!recursive)
        return nullptr;
    for (const Ptr& c : mChildren) {
        if (Ptr hit = c->FindChild(name, true))
            return hit;
    }
    return nullptr;
}

// A match does not stop the descent, so matches below other matches are appended too, parents
// before their children.
void Object::FindChildrenByName(const std::string& name, std::vector<Ptr>& out) const {
    for (const Ptr& c : mChildren) {
        if (c->mName == name)
            out.push_back(c);
        c->FindChildrenByName(name, out);
    }
}

void Object::CollectDescendants(std::vector<Ptr>& out) const {
    for (const Ptr& c : mChildren) {
        out.push_back(c);
        c->CollectDescendants(out);
    }
}

void Object::CollectDescendants(std::vector<Object*>& out) const {
    for (const Ptr& c : mChildren) {
        out.push_back(c.get());
        c->CollectDescendants(out);
    }
}

namespace {
// Pre-order over the objects a search may enter (not destroyed; active unless inactive
// ones count), without recursion: scripts can build chains of any depth.
template <class Match>
Object* FindInSubtree(Object* top, bool includeInactive, Match&& match) {
    std::vector<Object*> todo{top};
    while (!todo.empty()) {
        Object* o = todo.back();
        todo.pop_back();
        // Skipping an object skips everything below it. The top object is tested like the others,
        // so an inactive top yields nothing unless inactive ones count.
        if (o->IsDestroyed() || (!o->IsActive() && !includeInactive))
            continue;
        if (match(*o))
            return o;
        const auto& children = o->GetChildren();
        // Children are pushed in reverse so that the first one is popped first, which keeps the
        // order of a recursive pre-order walk.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            todo.push_back(it->get());
    }
    return nullptr;
}
} // namespace

Object* Object::FindObjectWithChildren(const std::string& name, bool includeInactive) {
    return FindInSubtree(this, includeInactive, [&](const Object& o) { return o.mName == name; });
}

// Tells whether the target is reachable from here: an active target below an inactive object is
// not found unless inactive ones are included.
Object* Object::FindObjectWithChildren(const Object* target, bool includeInactive) {
    return FindInSubtree(this, includeInactive, [&](const Object& o) { return &o == target; });
}

Object::ComponentPtr Object::FindComponentByTypeName(const std::string& typeName) const {
    for (const ComponentPtr& c : mComponents) {
        if (typeName == YQTypeGetName(c->GetType()))
            return c;
    }
    return nullptr;
}

std::vector<std::shared_ptr<Script>> Object::GetScripts() const {
    std::vector<std::shared_ptr<Script>> out;
    for (const ComponentPtr& c : mComponents) {
        if (c->GetType() == kScriptTypeId)
            out.push_back(std::static_pointer_cast<Script>(c));
    }
    return out;
}

bool Object::HasScript(const std::string& name) const {
    // An empty name does not match here even if a script has no name; FindScript makes no such
    // exception.
    if (name.empty())
        return false;
    for (const ComponentPtr& c : mComponents) {
        if (c->GetType() == kScriptTypeId && static_cast<const Script&>(*c).GetName() == name)
            return true;
    }
    return false;
}

bool Object::HasComponentOfType(std::uint16_t type) const {
    return std::any_of(mComponents.begin(), mComponents.end(),
                       [type](const ComponentPtr& c) { return c->GetType() == type; });
}

std::size_t Object::GetComponentsInChildren(std::vector<std::shared_ptr<VoxelData>>& out) const {
    const std::size_t before = out.size();
    // Pre-order on a list of its own: a deep tree must not exhaust the stack.
    ForEachInSubtree([&out](const Object& o) {
        for (const ComponentPtr& c : o.mComponents) {
            if (c->GetType() == kVoxelDataTypeId)
                out.push_back(std::static_pointer_cast<VoxelData>(c));
        }
    });
    return out.size() - before;
}

// Remembers the first match. A miss is not remembered, so a component added later is still found
// by the next call.
std::shared_ptr<VoxelData> Object::GetVoxelData() {
    if (!mVoxelData) {
        for (const ComponentPtr& c : mComponents) {
            if (c->GetType() == kVoxelDataTypeId) {
                mVoxelData = std::static_pointer_cast<VoxelData>(c);
                break;
            }
        }
    }
    return mVoxelData;
}

std::shared_ptr<RigidBody> Object::GetRigidBody() {
    if (!mRigidBody) {
        for (const ComponentPtr& c : mComponents) {
            if (c->GetType() == kRigidBodyTypeId) {
                mRigidBody = std::static_pointer_cast<RigidBody>(c);
                break;
            }
        }
    }
    return mRigidBody;
}

bool Object::HasRigidBody() const { return HasComponentOfType(kRigidBodyTypeId); }

bool Object::IsRigidBodySimulated() const {
    // The first rigid body in the list decides the result, and an inactive one counts as not
    // simulated.
    for (const ComponentPtr& c : mComponents) {
        if (c->GetType() == kRigidBodyTypeId)
            return c->IsActive() && static_cast<const RigidBody&>(*c).IsSimulated();
    }
    return false;
}

std::size_t Object::CountObjects() const {
    std::size_t n = 1;
    for (const Ptr& c : mChildren)
        n += c->CountObjects();
    return n;
}

std::size_t Object::CountComponents() const {
    std::size_t n = mComponents.size();
    for (const Ptr& c : mChildren)
        n += c->CountComponents();
    return n;
}

std::size_t Object::GetMemoryUsage() const {
    // The object itself counts as a fixed figure and not by measured size; components report their
    // own usage.
    std::size_t n = kObjectMemoryFigure;
    for (const ComponentPtr& c : mComponents)
        n += c->GetMemoryUsage();
    for (const Ptr& c : mChildren)
        n += c->GetMemoryUsage();
    return n;
}

void Object::CollectMemoryStats(SceneMemoryStats& stats) const {
    stats.bytes["Scene - Objects"] += static_cast<std::int64_t>(kObjectMemoryFigure);
    stats.counts["Scene - Objects"] += 1;
    for (const ComponentPtr& c : mComponents) {
        // The key is built from the type name, so all components of one type in the subtree add to
        // the same entry.
        const std::string key = std::string("Scene - ") + YQTypeGetName(c->GetType());
        stats.bytes[key] += static_cast<std::int64_t>(c->GetMemoryUsage());
        stats.counts[key] += 1;
    }
    for (const Ptr& c : mChildren)
        c->CollectMemoryStats(stats);
}

void Object::CollectAssetRefs(AssetLinkSet& links) const {
    for (const ComponentPtr& c : mComponents)
        c->CollectAssetRefs(links);
    for (const Ptr& c : mChildren)
        c->CollectAssetRefs(links);
}

// Lists each asset reference that does not resolve, with the object and component that hold it.
// Asking for the object's id may create one, so the walk can change objects.
void Object::CollectMissingAssets(std::vector<MissingAsset>& out, bool onServer) {
    std::vector<Object*> todo{this};
    while (!todo.empty()) {
        Object* o = todo.back();
        todo.pop_back();
        for (const ComponentPtr& c : o->mComponents) {
            // Each component gets its own set, so two components with the same broken reference
            // give two records.
            AssetLinkSet links;
            c->CollectAssetRefs(links);
            for (const auto& [id, link] : links.Items()) {
                if (id.IsNil())
                    continue;
                // Resolving works on a copy and leaves the collected link as it was.
                AssetLink copy = link;
                if (copy.Resolve(onServer))
                    continue;
                out.push_back({o->mName, o->GetId().ToString(), YQTypeGetName(c->GetType()),
                               YQTypeGetName(link.assetType), id.ToString()});
            }
        }
        for (auto it = o->mChildren.rbegin(); it != o->mChildren.rend(); ++it)
            todo.push_back(it->get());
    }
}

void Object::CollectSubtreeScriptsImpl(std::vector<std::shared_ptr<Script>>& out, std::size_t& added) const {
    for (const ComponentPtr& c : mComponents) {
        if (c->GetType() == kScriptTypeId) {
            out.push_back(std::static_pointer_cast<Script>(c));
            ++added;
        }
    }
    for (const Ptr& c : mChildren)
        c->CollectSubtreeScriptsImpl(out, added);
}

std::shared_ptr<Script> Object::FindScript(const std::string& name) const {
    for (const ComponentPtr& c : mComponents) {
        if (c->GetType() == kScriptTypeId && static_cast<const Script&>(*c).GetName() == name)
            return std::static_pointer_cast<Script>(c);
    }
    return nullptr;
}

std::shared_ptr<Script> Object::FindScriptWithChildren(const std::string& name) const {
    std::vector<const Object*> todo{this};
    while (!todo.empty()) {
        const Object* o = todo.back();
        todo.pop_back();
        // A destroyed object hides its whole subtree from the search, while inactive objects are
        // searched like active ones.
        if (o->mDestroyed)
            continue;
        if (auto hit = o->FindScript(name))
            return hit;
        for (auto it = o->mChildren.rbegin(); it != o->mChildren.rend(); ++it)
            todo.push_back(it->get());
    }
    return nullptr;
}

double Object::GetScriptUpdateTime() const {
    double total = 0.0;
    ForEachInSubtree([&](const Object& o) {
        for (const ComponentPtr& c : o.mComponents) {
            if (c->GetType() == kScriptTypeId)
                static_cast<const Script&>(*c).AddUpdateTime(total);
        }
    });
    return total;
}

void Object::CollectScriptTraffic(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d) const {
    ForEachInSubtree([&](const Object& o) {
        for (const ComponentPtr& comp : o.mComponents) {
            if (comp->GetType() != kScriptTypeId)
                continue;
            static_cast<const Script&>(*comp).AddNetworkFlow(a, b, c, d);
        }
    });
}

std::shared_ptr<Asset> Object::GetPrefab() const {
    if (mPrefabId.IsNil())
        return nullptr;
    // An object without a scene is looked up as on a client. The app data source stands in only
    // when the chosen source does not exist, not when it lacks the asset.
    const bool server = mScene != nullptr && mScene->IsServerScene();
    AssetSource* source = server ? Assets::GetTessaryServerSource() : Assets::GetTessaryClientSource();
    if (source == nullptr)
        source = Assets::GetAppDataSource();
    return source ? source->FindAsset(mPrefabId) : nullptr;
}

// Returns how many scripts this call appended, which differs from the list's size when the caller
// passes a list already in use.
std::size_t Object::CollectSubtreeScripts(std::vector<std::shared_ptr<Script>>& out) const {
    std::size_t added = 0;
    CollectSubtreeScriptsImpl(out, added);
    return added;
}

// "Active" refers to the objects below this one: an inactive child is left out with its whole
// subtree. This object's own flag is not tested, and neither are flags of the scripts.
std::size_t Object::CollectActiveScripts(std::vector<std::shared_ptr<Script>>& out) const {
    // A list of its own instead of recursion: a deep tree must not exhaust the stack.
    const std::size_t before = out.size();
    std::vector<const Object*> todo{this};
    while (!todo.empty()) {
        const Object* o = todo.back();
        todo.pop_back();
        for (const ComponentPtr& c : o->mComponents) {
            if (c->GetType() == kScriptTypeId)
                out.push_back(std::static_pointer_cast<Script>(c));
        }
        for (auto it = o->mChildren.rbegin(); it != o->mChildren.rend(); ++it) {
            if ((*it)->IsActive())
                todo.push_back(it->get());
        }
    }
    return out.size() - before;
}

void Object::ApplyActivation() {
    if (mDestroyed)
        return;
    // A copy: a script's notification may add or remove components.
    for (const ComponentPtr& c : std::vector<ComponentPtr>(mComponents)) {
        // The destroyed state is read at each script's turn, because an earlier notification may
        // have destroyed it. The copied list keeps the component itself alive for this test.
        if (c->GetType() == kScriptTypeId && !c->IsDestroyed())
            std::static_pointer_cast<Script>(c)->UpdateActivation();
    }
}

// ---- components --------------------------------------------------------------------------

Component* Object::AddComponentRaw(std::uint16_t type) {
    ComponentPtr c;
    switch (type) {
    case kCameraTypeId: c = std::make_shared<Camera>(); break;
    case kScriptTypeId: c = std::make_shared<Script>(); break;
    case kMeshTypeId: c = std::make_shared<Mesh>(); break;
    case kRigidBodyTypeId: c = std::make_shared<RigidBody>(); break;
    case kVoxelDataTypeId: return AddVoxelDataComponent();
    default:
        YQ_LOG_ERROR("Unknown component type");
        return nullptr;
    }
    // The component is listed but not yet bound to object or scene, and its id is not registered;
    // AttachToScene does that. The list owns it, so the returned pointer lasts only as long as
    // something holds the component.
    mComponents.push_back(c);
    return c.get();
}

VoxelData* Object::AddVoxelDataComponent() {
    auto c = std::make_shared<VoxelData>();
    mComponents.push_back(c);
    return c.get();
}

Object::ComponentPtr Object::MakeInScene(ComponentPtr component) {
    // Binding comes first and registration last, so the scene is handed a component that already
    // knows its object and stands in the list.
    component->BindToObject(component, mSelf, mScene);
    mComponents.push_back(component);
    OnComponentAdded(component);
    return component;
}

void Object::OnComponentAdded(const ComponentPtr& component) {
    if (mScene)
        mScene->RegisterComponentUid(component);
}

std::shared_ptr<Camera> Object::AddCamera() {
    CheckValid();
    if (HasComponentOfType(kCameraTypeId))
        throw std::runtime_error("Object has camera already");
    return mScene ? mScene->AddCamera(this) : AddComponent<Camera>();
}

std::shared_ptr<Mesh> Object::AddMesh() {
    CheckValid();
    // No test for an existing mesh: an object may have several, unlike cameras, voxel data and
    // rigid bodies.
    std::shared_ptr<Mesh> mesh = mScene ? mScene->AddMesh(this) : AddComponent<Mesh>();
    if (mesh && mScene)
        mScene->AttachMesh(mesh);
    return mesh;
}

std::shared_ptr<VoxelData> Object::AddVoxelData() {
    CheckValid();
    if (GetVoxelData())
        throw std::runtime_error("Object has VoxelData already");
    std::shared_ptr<VoxelData> vd = mScene ? mScene->AddVoxelData(this) : AddComponent<VoxelData>();
    if (vd && mScene)
        mScene->RefreshComponentActivation(vd);
    return vd;
}

std::shared_ptr<RigidBody> Object::AddRigidBody() {
    CheckValid();
    // A rigid body is accepted only while the owner is 0 and the object receives transforms. This
    // is tested before the duplicate check, so its message comes first.
    if (mOwner != 0 || !mReceiveTransform)
        throw std::runtime_error("Clear Object.owner and enable Object.receiveTransform before adding a RigidBody");
    if (HasRigidBody())
        throw std::runtime_error("Object has RigidBody already");
    std::shared_ptr<RigidBody> rb = mScene ? mScene->AddRigidBody(this) : AddComponent<RigidBody>();
    if (rb && mScene)
        mScene->AttachRigidBody(rb);
    return rb;
}

// Goes through the typed methods so that their checks hold for names as well. Scripts have no such
// method, hence the direct check in their branch. An unknown name throws, where AddComponentRaw
// logs and returns null.
Object::ComponentPtr Object::AddComponentByName(const std::string& typeName) {
    if (typeName == "Mesh")
        return AddMesh();
    if (typeName == "VoxelData")
        return AddVoxelData();
    if (typeName == "Camera")
        return AddCamera();
    if (typeName == "Script") {
        CheckValid();
        return AddComponent<Script>();
    }
    if (typeName == "RigidBody")
        return AddRigidBody();
    throw std::runtime_error("Unknown component type: " + typeName);
}

bool Object::RemoveComponent(Component* component) {
    auto it = std::find_if(mComponents.begin(), mComponents.end(),
                           [component](const ComponentPtr& c) { return c.get() == component; });
    if (component == nullptr || it == mComponents.end())
        return false;
    // Holds the component past its removal from the list. Without it the erase could free the
    // object that the two steps below still need.
    const ComponentPtr keep = *it;
    std::erase_if(mComponents, [component](const ComponentPtr& c) { return c.get() == component; });
    if (mScene)
        mScene->UnregisterComponentUid(keep);
    keep->ReleaseRefs();
    return true;
}

bool Object::MoveComponentBefore(Component* component, Component* before) {
    auto find = [this](Component* c) {
        return std::find_if(mComponents.begin(), mComponents.end(), [c](const ComponentPtr& p) { return p.get() == c; });
    };
    auto it = find(component);
    if (component == nullptr || it == mComponents.end())
        return false;
    auto target = find(before);
    if (before == nullptr || target == mComponents.end() || before == component)
        return false;
    ComponentPtr moving = *it;
    mComponents.erase(it);
    // The erase invalidated the iterators found above, so the target is searched again. Moving A
    // before C in A B C leaves B C first, then gives B A C.
    mComponents.insert(find(before), std::move(moving));
    return true;
}

bool Object::IsSingleInstanceTypeName(const std::string& typeName) {
    const std::uint16_t id = YQTypeFindByName(typeName);
    return id == kVoxelDataTypeId || id == kRigidBodyTypeId;
}

// Clears both caches before searching, so nothing survives from an earlier component list. The
// first component of each type wins, as in GetVoxelData and GetRigidBody.
void Object::RefreshComponentCaches() {
    mRigidBody.reset();
    mVoxelData.reset();
    for (const ComponentPtr& c : mComponents) {
        if (!mRigidBody && c->GetType() == kRigidBodyTypeId)
            mRigidBody = std::static_pointer_cast<RigidBody>(c);
        if (!mVoxelData && c->GetType() == kVoxelDataTypeId)
            mVoxelData = std::static_pointer_cast<VoxelData>(c);
    }
}

// ---- scene entry, ids and ownership ----------------------------------------------------

void Object::SetId(const Guid& id) {
    // The old id has to leave the scene's register before the field is overwritten, as it is the
    // key there. A nil id is not registered, so setting one takes the object out of the register.
    if (mScene)
        mScene->UnregisterObjectUid(mId, mSelf);
    mId = id;
    if (mScene && !mId.IsNil())
        mScene->RegisterObjectUid(mId, mSelf);
    // The linked legacy voxel object carries the same id; it needs one, so a cleared id
    // is replaced by a fresh one.
    if (LegacyVoxelObject* vm = GetVmObject()) {
        if (mId.IsNil()) {
            mId = Guid::Generate();
            if (mScene)
                mScene->RegisterObjectUid(mId, mSelf);
        }
        vm->id = mId;
    }
}

LegacyVoxelObject* Object::GetVmObject() const { return GetLegacyVoxelObjects().Find(mVmObjId); }

// Fills in nil ids in the whole subtree without registering them. SetScene calls it first, so that
// the remapping and registration after it meet no nil id.
void Object::AssignMissingIds() {
    if (mId.IsNil())
        mId = Guid::Generate();
    for (const ComponentPtr& c : mComponents) {
        if (c->GetId().IsNil())
            c->SetId(Guid::Generate());
    }
    for (const Ptr& child : mChildren)
        child->AssignMissingIds();
}

// Gathers objects and components of the subtree under their present ids. Objects with a nil id are
// left out themselves, but their components and children are still visited.
void Object::CollectIdMap(ObjectIdMap& objects, ComponentIdMap& components) {
    if (!mId.IsNil())
        objects[mId] = this;
    for (const ComponentPtr& c : mComponents)
        c->AddToIdMap(objects, components);
    for (const Ptr& child : mChildren)
        child->CollectIdMap(objects, components);
}

void Object::RemapIds(bool newIds) {
    ObjectIdMap objects(16);
    ComponentIdMap components(16);
    // The maps are complete before any id changes, so a component can be given objects that come
    // later in the walk. They stay keyed by the old ids.
    CollectIdMap(objects, components);
    IdRemap remap;
    // Without new ids the remap table stays empty and objects keep their ids, yet the components
    // are still handed the maps.
    if (newIds) {
        for (const auto& [id, o] : objects)
            remap[id] = Guid::Generate();
        for (const auto& [id, c] : components)
            remap[id] = Guid::Generate();
    }
    // Pre-order without recursion on the call stack: a deep subtree read from a file
    // must not exhaust it.
    std::vector<Object*> todo{this};
    while (!todo.empty()) {
        Object* o = todo.back();
        todo.pop_back();
        if (!o->mId.IsNil()) {
            if (auto it = remap.find(o->mId); it != remap.end())
                o->mId = it->second;
        }
        for (const ComponentPtr& c : o->mComponents)
            c->RemapIds(objects, components, remap);
        for (auto it = o->mChildren.rbegin(); it != o->mChildren.rend(); ++it)
            todo.push_back(it->get());
    }
}

// Binds the subtree from the top down, which needs ids to exist already because they are
// registered here. With a null scene the objects and components are bound to each other, but
// nothing is registered.
void Object::AttachToScene(Scene* scene) {
    // The top of a subtree taken in may not hold itself yet (a reader's or a clone's
    // result); its owner holds it through a shared reference.
    if (!mSelf)
        mSelf = weak_from_this().lock();
    mScene = scene;
    if (scene)
        scene->RegisterObjectUid(mId, mSelf);
    for (ComponentPtr& c : mComponents) {
        c->BindToObject(c, mSelf, scene);
        if (scene)
            scene->RegisterComponentUid(c);
    }
    // Every object in a scene has a transform; records and documents may carry none.
    if (scene && !mTransform)
        mTransform = std::make_shared<Transform>();
    if (mTransform)
        mTransform->SetOwner(mSelf, scene);
    RefreshComponentCaches();
    for (Ptr& child : mChildren) {
        // Parent, depth and self-reference are set before the recursion, because the child passes
        // its own on to its components and children.
        child->mParent = mSelf;
        child->mDepth = mDepth + 1;
        child->mSelf = child;
        child->AttachToScene(scene);
    }
}

void Object::SetScene(Scene* scene, bool newIds) {
    // The order matters: ids are completed first, then exchanged, and only then registered by the
    // attachment.
    AssignMissingIds();
    RemapIds(newIds);
    AttachToScene(scene);
}

void Object::StartComponentsInScene() {
    if (mDestroyed || mScene == nullptr)
        return;
    if (std::shared_ptr<VoxelData> vd = GetVoxelData())
        mScene->RefreshComponentActivation(vd);
    // The loops run over copies, so they stay valid if attaching a component changes the lists of
    // this object.
    const std::vector<ComponentPtr> components = mComponents;
    for (const ComponentPtr& c : components) {
        if (c->GetType() == kMeshTypeId)
            mScene->AttachMesh(std::static_pointer_cast<Mesh>(c));
        else if (c->GetType() == kRigidBodyTypeId)
            mScene->AttachRigidBody(std::static_pointer_cast<RigidBody>(c));
    }
    const std::vector<Ptr> children = mChildren;
    for (const Ptr& child : children)
        child->StartComponentsInScene();
}

void Object::StartInScene() {
    StartComponentsInScene();
    // Tested again because starting the components may have destroyed the object or taken it out
    // of its scene.
    if (mDestroyed || mScene == nullptr)
        return;
    std::vector<std::shared_ptr<Script>> scripts;
    CollectSubtreeScripts(scripts);
    // Compiling and attaching are separate passes: with scripts A and B the order is compile A,
    // compile B, attach A, attach B, so all are compiled before the first is attached. Each pass
    // skips scripts that have been destroyed in the meantime.
    for (const auto& s : scripts) {
        if (!s->IsDestroyed())
            mScene->CompileScript(s);
    }
    for (const auto& s : scripts) {
        if (!s->IsDestroyed())
            mScene->AttachComponent(s);
    }
    if (mScene->IsServerScene()) {
        for (const auto& s : scripts) {
            if (!s->IsDestroyed() && s->GetSync())
                s->SyncToClients();
        }
    }
}

std::vector<std::pair<std::string, Guid>> Object::GetPath() {
    std::vector<std::pair<std::string, Guid>> path;
    Object* o = this;
    while (true) {
        path.emplace_back(o->mName, o->GetId());
        Object* parent = o->mParent.get();
        // Stops below the scene's root: a living parent without a parent of its own is left out.
        // For Door in House under Root the path is House, Door; called on Root itself it holds
        // just Root.
        if (parent == nullptr || !(parent->mDestroyed || parent->mParent))
            break;
        o = parent;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

std::string Object::BuildOwnershipRecord() {
    const auto path = GetPath();
    XFile out;
    // The record holds the number of path steps, then for each step the id, the name and the
    // owner, from the top down. A reader has to take them in this order.
    out.Save<std::uint32_t>(static_cast<std::uint32_t>(path.size()));
    for (const auto& [name, id] : path) {
        yq::XFileWrite(out, id);
        out.SaveString(name);
        // The owner is looked up through the scene by id; a step the scene does not find is
        // written with owner 0.
        const Object* found = mScene ? mScene->GetObjectById(id) : nullptr;
        out.Save<std::uint32_t>(found ? found->mOwner : 0u);
    }
    return std::move(out.Data());
}

void Object::SendOwnership(std::uint32_t clientId) {
    if (mScene == nullptr || !mScene->IsServerScene() || mScene->GetLuaState() == nullptr)
        return;
    mScene->GetLuaState()->Sync().SyncObject(clientId, BuildOwnershipRecord());
}

void Object::SetOwner(std::uint32_t clientId) {
    if (clientId == mOwner)
        return;
    // Stored before sending, since the record is built from this field. The announced mark is not
    // taken back when the owner returns to 0, so the removal is still reported on destruction.
    mOwner = clientId;
    mOwnerAnnounced = true;
    SendOwnership(0);
}

void Object::InitAsRoot(const Ptr& self, Scene* scene) {
    mScene = scene;
    mSelf = self;
    mName = "Root";
    mActive = true;
    mSave = true;
    mParent.reset();
    mDepth = 0;
    // The id is set directly, so this call does not register it with the scene.
    mId = Guid::Generate();
}

// ---- destruction ---------------------------------------------------------------------

void Object::MarkBeingDestroyed() {
    // Scripts can build chains of any depth: an explicit stack, not recursion.
    std::vector<Object*> pending{this};
    while (!pending.empty()) {
        Object* o = pending.back();
        pending.pop_back();
        // An object marked earlier is skipped together with its subtree. The mark makes CheckValid
        // refuse new components from here on.
        if (o->mBeingDestroyed)
            continue;
        o->mBeingDestroyed = true;
        for (const Ptr& c : o->mChildren)
            pending.push_back(c.get());
    }
}

void Object::OnDestroy() {
    if (mDestroyed)
        return;
    // Each object's own parts go before its children, its end after them; the walk
    // keeps its own stack (chains of any depth). A child is released only after its
    // own children, so no destructor chain forms either.
    struct Step {
        Object* object;
        std::vector<Ptr> children;
        std::size_t next = 0;
    };
    YQ_LOG_PLACE(here); // the id reports of every object torn down are this teardown's lines
    const Ptr keep = mSelf; // alive to the end even when the last outside reference is a broken cycle
    std::vector<Step> stack;
    // With children A (holding A1) and B the order is: begin this, begin A, begin A1, finish A1,
    // finish A, begin B, finish B, finish this.
    stack.push_back({this, BeginDestroy()});
    while (!stack.empty()) {
        Step& top = stack.back();
        if (top.next < top.children.size()) {
            Object* child = top.children[top.next++].get();
            if (child != nullptr && !child->mDestroyed)
                stack.push_back({child, child->BeginDestroy()});
            continue;
        }
        Object* done = top.object;
        // Finishing drops the object's own references; it survives the call because the step below
        // it, or `keep` for the first object, still holds it.
        done->FinishDestroy(here);
        stack.pop_back();
    }
}

std::vector<Object::Ptr> Object::BeginDestroy() {
    // The removal notice carries the id, so it has to go out before the id is cleared below.
    if (mOwnerAnnounced && mScene && mScene->IsServerScene() && mScene->GetLuaState())
        mScene->GetLuaState()->Sync().SyncObjectRemoved(GetId());
    SetId(Guid{});
    // The list is emptied before the components release their references, so code reached from
    // there finds no components on this object. All of them have released before the first pointer
    // is dropped.
    std::vector<ComponentPtr> components = std::move(mComponents);
    mComponents.clear();
    for (const ComponentPtr& c : components)
        c->ReleaseRefs();
    components.clear();
    std::vector<Ptr> children = std::move(mChildren);
    mChildren.clear();
    // Handing the list to the caller leaves this object without children while keeping them alive
    // until their own teardown is done.
    return children;
}

void Object::FinishDestroy(const spdlog::source_loc& place) {
    mSelf.reset();
    mDestroyed = true;
    mParent.reset();
    mScene = nullptr;
    if (mTransform)
        mTransform->ClearOwner();
    mTransform.reset();
    mVoxelData.reset();
    mRigidBody.reset();
    // Both ids should have been given back before teardown. One still set is reported as an error
    // and then reset to -1.
    if (mEntityId >= 0)
        YQ_LOG_AT_PLACE(place, spdlog::level::err, "Object::OnDestroy mEntityId valid");
    if (mVmObjId >= 0)
        YQ_LOG_AT_PLACE(place, spdlog::level::err, "Object::OnDestroy mVmObjId valid");
    mVmObjId = -1;
    mEntityId = -1;
}

void Object::Destroy() {
    // Destruction goes through the scene, so an object without one is refused. Teardown clears the
    // scene, which makes a second call throw as well.
    if (mScene == nullptr)
        throw std::runtime_error("Invalid object");
    mScene->LuaDestroyObject(mSelf);
}

std::ostream& operator<<(std::ostream& os, const Object& object) {
    // Works on a destroyed object too, because teardown leaves the name in place: a door prints as
    // Object("Door") and later as Destroyed Object("Door").
    return os << (object.IsDestroyed() ? "Destroyed Object(\"" : "Object(\"") << object.GetName() << "\")";
}

} // namespace yq::scene
