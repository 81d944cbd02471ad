/*
 * Loads the voxel asset linked by a scene component, binds the resulting world entity to the
 * component's object and, in a server scene, tells clients about it. For a dynamic component
 * Attach creates the resource, which loads the content and sets the entity id, and only then
 * announces the component, so the announcement already carries that id. mWorldEntity and
 * mStaticEntity remember which entity the component gave the object, so that a release takes back
 * no other. ReleaseRefs does this cleanup and needs the scene and object still reachable. The rest
 * converts the component to and from its tree and binary forms, including older records.
 */
#include "Scene/VoxelData.h"

#include "Core/Asset/Asset.h"
#include "Core/File/FilePath.h"
#include "Core/File/FileSystem.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/Math/MathSerialize.h"
#include "Core/StringUtils.h"
#include "Core/Thread/Logging.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Scene/ComponentLua.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/VoxelDataResource.h"
#include "Scene/VoxelWorld.h"

#include <algorithm>
#include <stdexcept>

namespace yq::scene {

namespace {

// XFileRead branches on this number to know which fields a record has. A new field therefore needs
// a higher version and a matching branch there.
constexpr std::uint16_t kVoxelDataVersion = 4;
constexpr std::uint16_t kParamsVersion = 1;

AssetLink EmptyVoxelFileLink() {
    AssetLink link;
    link.assetType = kVoxelFileAssetType;
    return link;
}

// A missing key leaves v as it was, so a tree written before the key existed keeps the member's
// default.
void ReadBool(XNode& node, const char* key, bool& v) {
    if (XNode* c = node.FindChild(key))
        v = c->AsBool();
}

} // namespace

// ---- VoxelDataParams ------------------------------------------------------------------------

void VoxelDataParams::XFileWrite(XFile& out) const {
    // The binary form has no keys, so the fields are told apart by position alone. The order and
    // the types here must match XFileRead exactly.
    out.SaveTypeVer(kVoxelDataParamsTypeId, kParamsVersion);
    out.Save(potScale);
    out.Save(paused);
    out.Save(startAtMs);
    out.Save(startAtFrame);
    out.Save(playbackSpeed);
    out.Save(ramCopy);
    out.Save(releaseResources);
    out.Save(unpackOnLoad);
    out.Save(enforceReplaceRendSourceAndEntity);
}

void VoxelDataParams::XFileRead(XFile& in) {
    // The returned version is not used, because one layout is read whatever it is.
    in.LoadTypeVer(kVoxelDataParamsTypeId, kParamsVersion);
    in.Load(potScale);
    in.Load(paused);
    in.Load(startAtMs);
    in.Load(startAtFrame);
    in.Load(playbackSpeed);
    in.Load(ramCopy);
    in.Load(releaseResources);
    in.Load(unpackOnLoad);
    in.Load(enforceReplaceRendSourceAndEntity);
}

void VoxelDataParams::XSer(XNode& node) {
    if (!node.readMode) {
        node.AddChild("potScale")->SetInt(potScale);
        node.AddChild("paused")->SetBool(paused);
        node.AddChild("startAtMs")->SetInt(startAtMs);
        node.AddChild("startAtFrame")->SetDouble(startAtFrame);
        node.AddChild("playbackSpeed")->SetDouble(playbackSpeed);
        node.AddChild("ramCopy")->SetBool(ramCopy);
        node.AddChild("releaseResources")->SetBool(releaseResources);
        node.AddChild("unpackOnLoad")->SetBool(unpackOnLoad);
        node.AddChild("enforceReplaceRendSourceAndEntity")->SetBool(enforceReplaceRendSourceAndEntity);
        return;
    }
    // The node gives a 64-bit number, which is clamped before it is narrowed: 3000000000 becomes
    // 2147483647, where a bare cast would wrap to -1294967296.
    if (XNode* c = node.FindChild("potScale"))
        potScale = static_cast<std::int32_t>(std::clamp<std::int64_t>(c->AsInt(), INT32_MIN, INT32_MAX));
    ReadBool(node, "paused", paused);
    if (XNode* c = node.FindChild("startAtMs"))
        startAtMs = c->AsInt();
    if (XNode* c = node.FindChild("startAtFrame"))
        startAtFrame = c->AsDouble();
    if (XNode* c = node.FindChild("playbackSpeed"))
        playbackSpeed = static_cast<float>(c->AsDouble());
    ReadBool(node, "ramCopy", ramCopy);
    ReadBool(node, "releaseResources", releaseResources);
    ReadBool(node, "unpackOnLoad", unpackOnLoad);
    ReadBool(node, "enforceReplaceRendSourceAndEntity", enforceReplaceRendSourceAndEntity);
}

// ---- component ------------------------------------------------------------------------------

VoxelData::VoxelData() : mAsset(EmptyVoxelFileLink()) {}

// Drops just the resource and the link. The world entity is not removed here but in ReleaseRefs,
// which can still reach the scene.
VoxelData::~VoxelData() {
    mResource.reset();
    mAsset.Clear();
}

void VoxelData::PushToLua(lua_State* L) { PushComponentShared<VoxelData>(L, GetSelf()); }

void VoxelData::ReleaseRefs() {
    // Both entity steps go through GetScene and GetObject, so they run before the base class lets
    // go of its references. The first removes the entity from the world, while the second merely
    // takes the id off the object, since the world owns the static entity.
    ReleaseWorldEntity();
    CarryStaticEntity(-1);
    Component::ReleaseRefs();
    mResource.reset();
}

bool VoxelData::Attach() {
    if (IsDestroyed() || IsAttached())
        return false;
    if (mIsStatic) {
        // mStaticLoaded outlives ReleaseRefs, so attaching again does not load the terrain twice.
        // ReleaseRefs did reset mStaticEntity, which is why the other branch has to bind the
        // entity again.
        if (!mStaticLoaded) {
            LoadStatic();
        } else if (Scene* scene = GetScene(); scene && scene->GetStaticVoxelData() == this) {
            // The terrain it loaded before is still there: the object carries it again.
            const VoxelWorld* world = scene->GetVoxelWorld();
            CarryStaticEntity(world ? world->StaticStreamEntity() : -1);
        }
        return Component::Attach();
    }
    // A resource set before attaching is kept, and then no load happens here.
    if (!mResource)
        CreateResource();
    // The object's legacy voxel object, if it has one, names the object as the scene does.
    Scene::SyncVoxelObjectUid(GetObject());
    Scene* scene = GetScene();
    if (scene && GetObject())
        scene->OnComponentAttached(GetObject());
    // Must follow CreateResource, so that the announcement carries the entity id the load has
    // bound. Static components have returned above and are not announced from here.
    if (scene && scene->IsServerScene() && mSyncToClients)
        UpdateSync(0);
    return Component::Attach();
}

void VoxelData::CollectAssetRefs(AssetLinkSet& links) const { links.Insert(mAsset); }

// A static component holds no resource, so its count is 0 even with its terrain loaded.
std::uint64_t VoxelData::GetVoxelCount() const { return mResource ? mResource->GetVoxelCount() : 0; }

void VoxelData::CreateResource() {
    auto r = std::make_shared<VoxelDataResource>();
    r->SetScene(GetScene());
    // The entity of the previous content leaves the world before the new load can overwrite
    // mWorldEntity, otherwise its id would be lost and it could not be removed any more. The new
    // resource is stored before loading because LoadDynamicContent fills mResource. If the load
    // fails, the resource stays in place, empty.
    ReleaseWorldEntity();
    mResource = std::move(r);
    LoadDynamicContent();
}

// The server's world scene holds the voxels of its dynamic objects, as a client's does
// for what the server streams to it: without an entity nothing measures, frames or draws
// the object there.
void VoxelData::LoadDynamicContent() {
    Scene* scene = GetScene();
    Object* object = GetObject();
    VoxelWorld* world = scene ? scene->GetVoxelWorld() : nullptr;
    Asset* asset = mAsset.GetAsset();
    // These cases are normal, such as a client scene or no linked asset, so they end without a
    // warning. A linked asset whose file is missing or does not load is logged below.
    if (mIsStatic || !mResource || object == nullptr || world == nullptr || asset == nullptr ||
        !scene->IsServerScene())
        return;
    std::string path = asset->fullPath;
    StringUtils::ToForwardSlashes(path);
    if (path.empty() || !FileSystem::IsFile(FilePath::FromUtf8(path))) {
        YQ_LOG_WARN("VoxelData: voxel data file not found: {}", asset->relativePath);
        return;
    }
    const AtlasObjectLoad load = world->LoadAtlasObject(path, asset->name);
    if (load.entity < 0) {
        YQ_LOG_WARN("VoxelData: '{}' could not be loaded into the world scene", asset->name);
        return;
    }
    mResource->SetAtlasElement(load.atlasElement);
    mResource->SetTerminalLod(load.level);
    // The sums are made in 64 bits, since two large coordinates can exceed 32: 2000000000 and
    // 2100000000 add up to 4100000000 and give 2050000000. Division rounds toward zero, so -3 and
    // 0 give -1. An empty box has no middle and leaves the centre unset.
    if (!load.box.IsEmpty()) {
        // The object's pivot is the middle of what was loaded; its statistics count there.
        mResource->SetCentre(
            static_cast<std::int32_t>((static_cast<std::int64_t>(load.box.min[0]) + load.box.max[0]) / 2),
            static_cast<std::int32_t>((static_cast<std::int64_t>(load.box.min[1]) + load.box.max[1]) / 2),
            static_cast<std::int32_t>((static_cast<std::int64_t>(load.box.min[2]) + load.box.max[2]) / 2));
        mResource->MarkChanged(load.box);
    }
    mWorldEntity = load.entity;
    SetObjectEntity(load.entity);
}

void VoxelData::ReleaseWorldEntity() {
    // Makes repeated calls harmless, as the id is back at -1 after the first one.
    if (mWorldEntity < 0)
        return;
    Scene* scene = GetScene();
    if (VoxelWorld* world = scene ? scene->GetVoxelWorld() : nullptr)
        world->RemoveEntity(mWorldEntity);
    // The object is cleared only if it still carries this entity. An id that something else gave
    // it in the meantime stays.
    if (Object* object = GetObject(); object && object->GetEntityId() == mWorldEntity)
        SetObjectEntity(-1);
    mWorldEntity = -1;
}

void VoxelData::CarryStaticEntity(std::int32_t entity) {
    if (entity == mStaticEntity)
        return;
    Object* object = GetObject();
    // A new entity is bound at once, while giving one up is conditional. With 7 carried, a call
    // with -1 clears the object only if its id is still 7, and mStaticEntity becomes -1 either
    // way.
    if (entity >= 0)
        SetObjectEntity(entity);
    else if (object && object->GetEntityId() == mStaticEntity)
        SetObjectEntity(-1);
    mStaticEntity = entity;
}

void VoxelData::SetObjectEntity(std::int32_t entity) {
    Object* object = GetObject();
    // An unchanged id returns here, so clients get no message for it.
    if (object == nullptr || object->GetEntityId() == entity)
        return;
    object->SetEntityId(entity);
    // Until the component is announced, the announcement itself will carry the id; a
    // client that joins later gets it with the scene.
    Scene* scene = GetScene();
    if (mAnnounced && mSyncToClients && !IsDestroyed() && scene && scene->IsServerScene() && scene->GetLuaState())
        scene->GetLuaState()->Sync().SyncVoxelDataComponentUpdate(GetId(), entity);
}

void VoxelData::SetResource(std::shared_ptr<VoxelDataResource> resource) {
    // A static component ignores the call silently, which keeps the rule that it holds no
    // resource.
    if (mIsStatic)
        return;
    if (resource)
        resource->SetScene(GetScene());
    mResource = std::move(resource);
}

void VoxelData::LinkAsset(const std::shared_ptr<Asset>& asset) {
    mAsset = asset ? AssetLink(asset) : AssetLink{};
}

void VoxelData::SetAsset(const std::shared_ptr<Asset>& asset) {
    // Two null pointers are not enough to call the asset unchanged. A link with an id whose asset
    // cannot be found also gives null, and passing null must still clear that id, so null counts
    // as the same only when the id is nil too.
    if (mAsset.GetAsset() == asset.get() && (asset || mAsset.id.IsNil()))
        return;
    // The link changes first because the load that follows takes its asset from mAsset.
    LinkAsset(asset);
    if (mIsStatic)
        LoadStatic();
    else
        CreateResource();
}

AssetLink& VoxelData::GetAssetLink() { return mAsset.Refresh(); }

void VoxelData::RequireServer(const char* property) const {
    const Scene* scene = GetScene();
    // A component without a scene fails this test as well, so the setters guarded by it also throw
    // before the component is in a scene.
    if (scene != nullptr && scene->IsServerScene())
        return;
    throw std::runtime_error(std::string("VoxelData.") + property +
                             ": not available on the client - set it on the server. Only the server applies it, and "
                             "the value is not replicated to clients, so setting it here would be stored and never "
                             "used.");
}

void VoxelData::UpdateSync(std::int64_t clientId) {
    Scene* scene = GetScene();
    Object* object = GetObject();
    if (scene == nullptr || !scene->IsServerScene() || scene->GetLuaState() == nullptr)
        return;
    ScriptSyncChannel& channel = scene->GetLuaState()->Sync();
    // With sync off the removal is sent even if no announcement went out before. Clearing
    // mAnnounced stops SetObjectEntity from sending updates for a component the clients no longer
    // have.
    if (!mSyncToClients) {
        channel.SyncVoxelDataComponentRemoved(GetId());
        mAnnounced = false;
        return;
    }
    if (object == nullptr)
        return;
    // From here on SetObjectEntity sends changes of the id by itself. Without an object the
    // function has returned above and the flag keeps its value.
    mAnnounced = true;
    object->SendOwnership(static_cast<std::uint32_t>(clientId));
    ObjectPath path;
    // GetPath yields name and id, while an entry takes the id first. The finished list is then
    // turned round, so c, b, a goes out as a, b, c.
    for (auto& [name, id] : object->GetPath())
        path.push_back(ObjectPathEntry{id, name});
    std::reverse(path.begin(), path.end());
    channel.SyncVoxelDataComponent(clientId, GetId(), object->GetEntityId(), path);
}

// ---- stored forms ---------------------------------------------------------------------------

void VoxelData::XSer(XNode& node) {
    Component::XSer(node);
    if (!node.readMode) {
        mAsset.XSer(*node.AddChild("Data"));
        node.AddChild("Save")->SetBool(save);
        params.XSer(*node.AddChild("Params"));
        node.AddChild("Editable")->SetBool(editable);
        node.AddChild("Outline")->SetBool(outline);
        node.AddChild("Sync")->SetBool(mSyncToClients);
        node.AddChild("LodBias")->SetDouble(lodBias);
        // Written only when true. The reader takes a missing key as false.
        if (mIsStatic)
            node.AddChild("Static")->SetBool(true);
        return;
    }
    if (XNode* c = node.FindChild("Data"))
        mAsset.XSer(*c);
    ReadBool(node, "Save", save);
    if (XNode* c = node.FindChild("Params"))
        params.XSer(*c);
    ReadBool(node, "Editable", editable);
    ReadBool(node, "Outline", outline);
    ReadBool(node, "Sync", mSyncToClients);
    if (XNode* c = node.FindChild("LodBias"))
        lodBias = static_cast<float>(c->AsDouble());
    // Unlike the other flags, a missing key does not keep the present value but makes the
    // component dynamic. Clearing mStaticLoaded makes the next Attach load the terrain that the
    // link just read names.
    XNode* st = node.FindChild("Static");
    mIsStatic = st != nullptr && st->AsBool();
    mStaticLoaded = false;
}

void VoxelData::XFileWrite(XFile& out) const {
    // Fields added by later versions stand at the end, after lodBias, so that readers of older
    // records can stop early.
    out.SaveTypeVer(kVoxelDataTypeId, kVoxelDataVersion);
    XFileWriteBase(out);
    out.Save(save);
    out.Save(editable);
    params.XFileWrite(out);
    out.Save(outline);
    out.Save(mSyncToClients);
    out.Save(lodBias);
    mAsset.XFileWrite(out);
    out.Save(mIsStatic);
}

void VoxelData::XFileRead(XFile& in) {
    const std::uint16_t version = in.LoadTypeVer(kVoxelDataTypeId, kVoxelDataVersion);
    XFileReadBase(in);
    // Versions up to 2 have a file text between the base record and the flags. It is read only to
    // move the stream past it, and the link starts out empty.
    if (version <= 2) {
        std::string oldFile;
        in.LoadString(oldFile);
        mAsset = AssetLink{};
    }
    in.Load(save);
    in.Load(editable);
    params.XFileRead(in);
    // Records of version 0 and 1 end after the params, and reading on would eat into the next
    // record. Version 2 ends after lodBias, version 3 adds the link and version 4 the static flag.
    // Members without a stored field keep the value they had.
    if (version == 1 || version == 0)
        return;
    in.Load(outline);
    in.Load(mSyncToClients);
    in.Load(lodBias);
    if (version >= 3)
        mAsset.XFileRead(in);
    if (version >= 4) {
        in.Load(mIsStatic);
        mStaticLoaded = false;
    }
}

void VoxelData::ReadLegacyStaticRecord(XFile& in) {
    in.Load<std::uint16_t>();
    in.Load<std::uint16_t>();
    XFileReadBase(in);
    std::string file;
    // The text has no further use, but it must be consumed so that the stream stands at the start
    // of the next record.
    in.LoadString(file);
    mAsset = AssetLink{};
    mIsStatic = true;
    mStaticLoaded = false;
    mResource.reset();
}

void VoxelData::XSerLegacyStatic(XNode& node) {
    Component::XSer(node);
    std::string file;
    if (XNode* c = node.FindChild("File"))
        file = c->AsString();
    if (!file.empty())
        YQ_LOG_WARN("VoxelData: a legacy StaticVoxelData record names '{}' by file; file references are no longer "
                    "resolved, so this scene has no static terrain from it (Server::Init upgrades such records in "
                    "the tessary's scene files before they load)",
                    file);
    // Ends in the same state as ReadLegacyStaticRecord: static, not loaded, with no asset and no
    // resource, whether or not a file was named.
    mAsset = AssetLink{};
    mIsStatic = true;
    mStaticLoaded = false;
    mResource.reset();
}

VoxelRendererSettings VoxelData::ReadLegacyRendererRecord(XFile& in) {
    in.Load<std::uint16_t>();
    in.Load<std::uint16_t>();
    // The id and active flag are read only to get past the base record. No component is created
    // from it, which is why the function is static and returns plain settings.
    Guid id;
    bool active = false;
    ReadComponentBaseRecord(in, id, active);
    VoxelRendererSettings s;
    // The flags are stored as single bytes, and a value other than 0 counts as true.
    s.outline = in.Load<std::uint8_t>() != 0;
    s.sync = in.Load<std::uint8_t>() != 0;
    s.lodBias = in.Load<float>();
    return s;
}

VoxelRendererSettings VoxelData::ReadLegacyRendererNode(XNode& node) {
    // Missing keys keep the struct's defaults: outline off, sync on and a LOD bias of 0.
    VoxelRendererSettings s;
    ReadBool(node, "Outline", s.outline);
    ReadBool(node, "Sync", s.sync);
    if (XNode* c = node.FindChild("LodBias"))
        s.lodBias = static_cast<float>(c->AsDouble());
    return s;
}

// Overwrites what the component's own record gave, so it has to run after that record is read. It
// sends nothing to clients; the sync flag takes effect when Attach or UpdateSync next tests it.
void VoxelData::ApplyRendererSettings(const VoxelRendererSettings& s) {
    outline = s.outline;
    mSyncToClients = s.sync;
    lodBias = s.lodBias;
}

} // namespace yq::scene
