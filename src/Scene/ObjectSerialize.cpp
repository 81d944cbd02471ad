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

// Display settings that older files kept in components of their own.
struct VoxelRendererSettings {
    bool outline = false;
    bool sync = true;
    float lodBias = 0.0f;
};

struct LegacyValues {
    std::optional<VoxelRendererSettings> voxelRenderer;
    std::optional<std::uint32_t> meshRenderFlags;
};

VoxelRendererSettings VoxelRendererFromNode(XNode& entry) {
    VoxelRendererSettings s;
    if (XNode* n = entry.FindChild("Outline"))
        s.outline = n->AsBool();
    if (XNode* n = entry.FindChild("Sync"))
        s.sync = n->AsBool();
    if (XNode* n = entry.FindChild("LodBias"))
        s.lodBias = static_cast<float>(n->AsDouble());
    return s;
}

VoxelRendererSettings ReadLegacyVoxelRenderer(XFile& in) {
    in.LoadTypeVer(kLegacyVoxelRendererTag, 0xFFFF);
    Guid id;
    bool active = false;
    ReadComponentBaseRecord(in, id, active);
    VoxelRendererSettings s;
    s.outline = in.Load<std::uint8_t>() != 0;
    s.sync = in.Load<std::uint8_t>() != 0;
    s.lodBias = in.Load<float>();
    return s;
}

Transform& EnsureTransform(Object& o) {
    if (!o.GetTransform())
        o.SetTransform(std::make_shared<Transform>());
    return *o.GetTransform();
}

// Stores what legacy entries carried into the components that now hold it. Only the
// voxel sync flag and the mesh flags have a home yet; the outline and the bias arrive
// with the full VoxelData component.
void ApplyLegacy(const std::vector<Object::ComponentPtr>& components, const LegacyValues& legacy) {
    if (legacy.voxelRenderer) {
        for (const auto& c : components) {
            if (c->GetType() == kVoxelDataTypeId) {
                static_cast<VoxelData&>(*c).SetSync(legacy.voxelRenderer->sync);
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
                legacy.voxelRenderer = VoxelRendererFromNode(entry);
            } else if (type == "MeshRenderer") {
                legacy.meshRenderFlags = Mesh::ReadLegacyMeshRendererNode(entry);
            } else if (type == "StaticVoxelData") {
                // The static voxel content itself is read by the VoxelData component
                // once it holds voxel data; the component is made here so the object
                // keeps its kind.
                bool has = false;
                for (const ComponentPtr& c : mComponents)
                    has = has || c->GetType() == kVoxelDataTypeId;
                if (!has)
                    AddVoxelDataComponent();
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
        case kLegacyVoxelRendererTag: legacy.voxelRenderer = ReadLegacyVoxelRenderer(in); break;
        case kLegacyMeshRendererTag: legacy.meshRenderFlags = Mesh::ReadLegacyMeshRendererRecord(in); break;
        case kLegacyStaticVoxelDataTag:
            // Static voxel content is not held by this build's VoxelData component, so
            // its record cannot be read (nor its length known): refuse the record.
            XFile::ThrowLoadFailed();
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

void Object::CollectBaselineHashes(HashMap& map) {
    const std::uint64_t h = HashOwnBytes();
    map[GetId()] = h;
    for (const Ptr& child : mChildren) {
        if (child->mSave)
            child->CollectBaselineHashes(map);
    }
}

void Object::DescribeDirty(const std::string& parentPath, HashMap& work, std::string& out) {
    const std::string path = parentPath.empty() ? mName : parentPath + "/" + mName;
    const Guid& id = GetId();
    auto it = work.find(id);
    if (it == work.end()) {
        out += "added:   " + path + "\n";
    } else {
        if (HashOwnBytes() != it->second)
            out += "changed: " + path + "\n";
        work.erase(it);
    }
    for (const Ptr& child : mChildren) {
        if (child->mSave)
            child->DescribeDirty(path, work, out);
    }
}

} // namespace yq::scene
