// The object's stored forms: the XNode tree of scene and prefab files and the binary
// record (tag 600) of copies, prefab data and the scene's change check.
//
// Both readers count one level of the value-nesting limit per object, so a crafted
// record cannot exhaust the stack; the writers refuse the same depth, so a save never
// produces a file its readers would refuse.

#include "Core/Thread/Logging.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"
#include "Scene/Mesh.h"
#include "Scene/Object.h"
#include "Scene/Transform.h"
#include "Scene/VoxelData.h"

#include <optional>
#include <stdexcept>

namespace yq::scene {

namespace {

constexpr std::uint16_t kObjectTag = 600;
constexpr std::uint16_t kObjectVersion = 2;
constexpr std::uint16_t kLegacyMeshRendererTag = 705;
constexpr std::uint16_t kLegacyStaticVoxelDataTag = 707;
constexpr std::uint16_t kLegacyVoxelRendererTag = 708;

constexpr const char* kTooDeepToSave = "Object XSave failed, object tree nested too deep";

struct LegacyValues {
    std::optional<VoxelRendererSettings> voxelRenderer;
    std::optional<std::uint32_t> meshRenderFlags;
};


Transform& EnsureTransform(Object& o) {
    if (!o.GetTransform())
        o.SetTransform(std::make_shared<Transform>());
    return *o.GetTransform();
}

// Stores what legacy entries carried into the components that now hold it: the voxel
// renderer's settings go to the object's VoxelData (dropped without one), the mesh
// render flags to its first Mesh.
void ApplyLegacy(const std::vector<Object::ComponentPtr>& components, const LegacyValues& legacy) {
    if (legacy.voxelRenderer) {
        for (const auto& c : components) {
            if (c->GetType() == kVoxelDataTypeId) {
                static_cast<VoxelData&>(*c).ApplyRendererSettings(*legacy.voxelRenderer);
                break;
            }
        }
    }
    if (legacy.meshRenderFlags) {
        for (const auto& c : components) {
            if (c->GetType() == kMeshTypeId) {
                static_cast<Mesh&>(*c).flags = *legacy.meshRenderFlags;
                break;
            }
        }
    }
}

// The object's VoxelData, made when it has none (older static records become one).
VoxelData& VoxelDataOf(Object& o, std::vector<Object::ComponentPtr>& components) {
    for (const auto& c : components) {
        if (c->GetType() == kVoxelDataTypeId)
            return static_cast<VoxelData&>(*c);
    }
    return *o.AddVoxelDataComponent();
}

std::uint16_t PeekU16(XFile& in) {
    const std::uint64_t at = in.GetReadPos();
    const auto v = in.Load<std::uint16_t>();
    in.SetReadPos(at);
    return v;
}

} // namespace

// ---- tree form ------------------------------------------------------------------------------

void Object::XSer(XNode& parent, const std::string& key) {
    if (parent.readMode) {
        XNode* node = parent.FindChild(key);
        if (node == nullptr) {
            YQ_LOG_ERROR("Object XSer failed, node is not valid: " + key);
            return;
        }
        XSerNode(*node);
        return;
    }
    XSerNode(*parent.AddChild(key));
}

void Object::XSerNode(XNode& node) {
    YQNestingGuard level;
    if (level.TooDeep()) {
        if (node.readMode)
            XFile::ThrowLoadFailed();
        throw std::runtime_error(kTooDeepToSave);
    }
    if (!node.readMode) {
        node.AddChild("Name")->SetString(mName);
        node.AddChild("Active")->SetBool(mActive);
        node.AddChild("Save")->SetBool(mSave);
        if (!mPrefabId.IsNil())
            node.AddChild("Prefab")->SetString(mPrefabId.ToString());
        if (mTransform)
            mTransform->XSer(*node.AddChild("Transform"));
        XNode* components = node.AddChild("Components");
        for (const ComponentPtr& c : mComponents)
            c->XSer(*components->AddValueChild());
        XNode* children = node.AddChild("ChildObjects");
        for (const Ptr& child : mChildren) {
            if (child->mSave)
                child->XSerNode(*children->AddValueChild());
        }
        return;
    }

    if (XNode* n = node.FindChild("Name"))
        mName = n->AsString();
    if (XNode* n = node.FindChild("Active"))
        mActive = n->AsBool();
    if (XNode* n = node.FindChild("Save"))
        mSave = n->AsBool();
    if (XNode* n = node.FindChild("Prefab"))
        mPrefabId = Guid::FromString(n->AsString());
    if (XNode* n = node.FindChild("Transform"))
        EnsureTransform(*this).XSer(*n);

    mComponents.clear();
    LegacyValues legacy;
    if (XNode* list = node.FindChild("Components")) {
        for (std::size_t i = 0; i < list->ChildCount(); ++i) {
            XNode& entry = *list->Child(i);
            std::string type = entry.GetTypeAttribute();
            if (type.empty()) {
                if (XNode* t = entry.FindChild("type"))
                    type = t->AsString();
            }
            if (type == "Prefab") {
                if (XNode* id = entry.FindChild("mId"))
                    mPrefabId = Guid::FromString(id->AsString());
            } else if (type == "Transform") {
                EnsureTransform(*this).XSer(entry);
            } else if (type == "VoxelRenderer") {
                legacy.voxelRenderer = VoxelData::ReadLegacyRendererNode(entry);
            } else if (type == "MeshRenderer") {
                legacy.meshRenderFlags = Mesh::ReadLegacyMeshRendererNode(entry);
            } else if (type == "StaticVoxelData") {
                VoxelDataOf(*this, mComponents).XSerLegacyStatic(entry);
            } else if (Component* c = AddComponentRaw(YQTypeFindByName(type))) {
                c->XSer(entry);
            }
        }
    }
    ApplyLegacy(mComponents, legacy);

    mChildren.clear();
    if (XNode* list = node.FindChild("ChildObjects")) {
        for (std::size_t i = 0; i < list->ChildCount(); ++i) {
            CreateChildObject()->XSerNode(*list->Child(i));
        }
    }
}

// ---- binary form ----------------------------------------------------------------------------

void Object::XSaveShallow(XFile& out) const {
    out.SaveTypeVer(kObjectTag, kObjectVersion);
    out.SaveString(mName);
    yq::XFileWrite(out, mId);
    out.Save<std::uint8_t>(mActive ? 1 : 0);
    out.Save<std::uint8_t>(mSave ? 1 : 0);
    yq::XFileWrite(out, mPrefabId);
    if (mTransform)
        mTransform->XFileWrite(out);
    else
        out.SaveTypeVer(kTransformTypeId, 0);
    for (const ComponentPtr& c : mComponents)
        c->XFileWrite(out);
    out.Save<std::uint16_t>(0);
}

void Object::XSave(XFile& out, bool onlySaved) const {
    YQNestingGuard level;
    if (level.TooDeep())
        throw std::runtime_error(kTooDeepToSave);
    XSaveShallow(out);
    for (const Ptr& child : mChildren) {
        if (!onlySaved || child->mSave)
            child->XSave(out, onlySaved);
    }
    out.Save<std::uint16_t>(0);
}

void Object::XLoad(XFile& in) {
    YQNestingGuard level;
    if (level.TooDeep())
        XFile::ThrowLoadFailed();
    const std::uint16_t version = in.LoadTypeVer(kObjectTag, kObjectVersion);
    in.LoadString(mName);
    yq::XFileRead(in, mId);
    mActive = in.Load<std::uint8_t>() != 0;
    mSave = in.Load<std::uint8_t>() != 0;
    yq::XFileRead(in, mPrefabId);
    if (version >= 2) {
        // A header of version 0 carries no data: the transform keeps its values.
        if (PeekU16(in) == kTransformTypeId && in.Remaining() >= 4) {
            const std::uint64_t at = in.GetReadPos();
            in.SetReadPos(at + 2);
            const auto tv = in.Load<std::uint16_t>();
            if (tv == 0) {
                EnsureTransform(*this);
            } else {
                in.SetReadPos(at);
                EnsureTransform(*this).XFileRead(in);
            }
        } else {
            EnsureTransform(*this).XFileRead(in); // throws the tag or length error
        }
    }

    mComponents.clear();
    LegacyValues legacy;
    for (;;) {
        const std::uint16_t tag = PeekU16(in);
        if (tag == 0) {
            in.SetReadPos(in.GetReadPos() + 2);
            break;
        }
        switch (tag) {
        case kTransformTypeId: EnsureTransform(*this).XFileRead(in); break;
        case kLegacyVoxelRendererTag: legacy.voxelRenderer = VoxelData::ReadLegacyRendererRecord(in); break;
        case kLegacyMeshRendererTag: legacy.meshRenderFlags = Mesh::ReadLegacyMeshRendererRecord(in); break;
        case kLegacyStaticVoxelDataTag: VoxelDataOf(*this, mComponents).ReadLegacyStaticRecord(in); break;
        default: {
            Component* c = AddComponentRaw(tag);
            if (c == nullptr)
                throw std::runtime_error("Object XLoad failed, unknown component type");
            c->XFileRead(in);
        }
        }
    }
    ApplyLegacy(mComponents, legacy);
    RefreshComponentCaches();

    mChildren.clear();
    for (;;) {
        const auto tag = in.Load<std::uint16_t>();
        if (tag == 0)
            break;
        if (tag != kObjectTag)
            throw std::runtime_error("Object XLoad failed");
        in.SetReadPos(in.GetReadPos() - 2);
        CreateChildObject()->XLoad(in);
    }
}

std::uint64_t Object::HashOwnBytes() const {
    XFile bytes;
    XSaveShallow(bytes);
    std::uint64_t h = 0x14650fb0739d0383ull;
    for (std::size_t i = 0; i < bytes.Size(); ++i) {
        h ^= bytes.Bytes()[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

Object::Ptr Object::Clone() const {
    XFile record;
    XSave(record, false);
    // The copy takes its self reference when a scene takes it in (AttachToScene).
    auto copy = std::make_shared<Object>();
    copy->XLoad(record);
    return copy;
}

// ---- change tracking ------------------------------------------------------------------------

// Both walks keep their own stack: a script can build a chain deeper than the thread's
// stack would allow a recursion to follow.
void Object::CollectBaselineHashes(HashMap& map) {
    std::vector<Object*> todo{this};
    while (!todo.empty()) {
        Object* o = todo.back();
        todo.pop_back();
        const std::uint64_t h = o->HashOwnBytes();
        map[o->GetId()] = h;
        for (auto it = o->mChildren.rbegin(); it != o->mChildren.rend(); ++it)
            if ((*it)->mSave)
                todo.push_back(it->get());
    }
}

void Object::DescribeDirty(const std::string& parentPath, HashMap& work, std::string& out) {
    // Depth first with one path text that grows and shrinks with the walk. A path names
    // at most kYQMaxNesting levels (what a save can hold); deeper objects are named
    // below it through "...", so each line stays bounded.
    struct Item {
        Object* object; // null: leave the level entered last
        int depth;
    };
    std::string path = parentPath;
    std::vector<std::size_t> lengths;
    std::vector<Item> todo{{this, 0}};
    while (!todo.empty()) {
        const Item item = todo.back();
        todo.pop_back();
        if (item.object == nullptr) {
            path.resize(lengths.back());
            lengths.pop_back();
            continue;
        }
        Object* o = item.object;
        lengths.push_back(path.size());
        std::string name = path.empty() ? o->mName : "/" + o->mName;
        if (item.depth > kYQMaxNesting)
            name = "/..." + name;
        const std::string line = path + name;
        if (item.depth <= kYQMaxNesting)
            path += name;
        const Guid& id = o->GetId();
        auto it = work.find(id);
        if (it == work.end()) {
            out += "added:   " + line + "\n";
        } else {
            if (o->HashOwnBytes() != it->second)
                out += "changed: " + line + "\n";
            work.erase(it);
        }
        todo.push_back(Item{nullptr, 0});
        for (auto c = o->mChildren.rbegin(); c != o->mChildren.rend(); ++c)
            if ((*c)->mSave)
                todo.push_back(Item{c->get(), item.depth + 1});
    }
}

} // namespace yq::scene
