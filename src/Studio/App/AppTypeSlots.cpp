// The remaining operation slots of the application types: Lua transfer for every row,
// asset references and memory where the row's class answers them, the settings
// store's stored-map forms, the component forms of the script and mesh components and
// the no-content binary form of materials.
//
// Two storage families:
//   shared object (kind 1)  the value holds a share of one object; copies, Lua values and
//                           values read back from Lua share it. pushToLua of an empty
//                           share gives nil; fromLua takes another share of the object a
//                           userdata of the class holds, else logs "Type Mismatch -
//                           YQTypeFromLuaObjSharedImpl" and fails.
//   plain value (kind 0)    the value is its own record; Lua gets a copy and gives one
//                           back, else "Type Mismatch - YQTypeFromLuaObjImpl".
// Asset and memory forwarders do nothing (and count 0) for an empty share.

#include "Studio/App/AppTypes.h"

#include "Audio/AudioTypes.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Script/CoreTypesLua.h"
#include "Core/XFile.h"
#include "Core/YQTypeHandles.h"
#include "Render/Backend/Common/RenderStateTypes.h"
#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/PreRender/PreRender.h"
#include "Render/RenderResourceTypes.h"
#include "Render/RenderStateRecords.h"
#include "Scene/SceneTypes.h"
#include "Studio/Client/Client.h"
#include "Studio/Server/Server.h"

#include <cstdint>
#include <memory>

namespace yq::studio {

namespace {

using typeops::HandleObject;

YQTypeInfo& Row(std::uint16_t id) {
    YQTypeInfo* t = YQTypeGetInfo(id);
    if (t == nullptr || t->id != id)
        throw std::runtime_error("RegisterTypes: application type " + std::to_string(id) + " is not registered");
    return *t;
}

// ---- Lua transfer --------------------------------------------------------------------

template <class T>
YQTypeInfo& Shared(std::uint16_t id) {
    YQTypeInfo& t = Row(id);
    if (t.pushToLua == nullptr)
        t.pushToLua = &luaops::PushShared<T>;
    if (t.fromLua == nullptr)
        t.fromLua = &luaops::SharedFromLua<T>;
    return t;
}

template <class T>
YQTypeInfo& Plain(std::uint16_t id) {
    YQTypeInfo& t = Row(id);
    if (t.pushToLua == nullptr)
        t.pushToLua = &luaops::PushValue<T>;
    if (t.fromLua == nullptr)
        t.fromLua = &luaops::ValueFromLua<T>;
    return t;
}

// ---- forwarders to the held object -----------------------------------------------------

template <class T>
void AssetRefs(YQTypeInfo& t) {
    t.collectAssetLinks = [](const void* storage, AssetLinkSet& links) {
        if (const T* object = HandleObject<T>(storage))
            object->CollectAssetRefs(links);
    };
}

template <class T>
void AssetLinks(YQTypeInfo& t) {
    t.collectAssetLinks = [](const void* storage, AssetLinkSet& links) {
        if (T* object = HandleObject<T>(storage))
            object->CollectAssetLinks(links);
    };
}

template <class T>
void OwnMemory(YQTypeInfo& t) {
    t.getMemoryUsage = [](const void* storage) -> std::int64_t {
        const T* object = HandleObject<T>(storage);
        return object ? static_cast<std::int64_t>(object->GetMemoryUsage()) : 0;
    };
}

// The object's own size: records whose memory does not depend on their content.
template <class T>
void FixedMemory(YQTypeInfo& t) {
    t.getMemoryUsage = [](const void* storage) -> std::int64_t {
        return HandleObject<T>(storage) ? static_cast<std::int64_t>(sizeof(T)) : 0;
    };
}

// A component's binary and tree forms through its own virtual record operations; the
// object is made first and read into, so a failed read stores nothing.
template <class T>
void ComponentForms(YQTypeInfo& t) {
    if (t.xfileWrite == nullptr)
        t.xfileWrite = [](const void* storage, XFile& out) {
            if (const T* c = HandleObject<T>(storage))
                c->XFileWrite(out);
        };
    if (t.xfileRead == nullptr)
        t.xfileRead = [](YQAny& target, XFile& in) {
            auto c = std::make_shared<T>();
            c->XFileRead(in);
            target.SetHeapPtr(new typeops::SharedHolder(std::move(c)));
        };
    if (t.xnodeSer == nullptr)
        t.xnodeSer = [](XNode& node, void* storage) {
            if (T* c = HandleObject<T>(storage))
                c->XSer(node);
        };
}

template <class T>
void Component(std::uint16_t id) {
    YQTypeInfo& t = Shared<T>(id);
    ComponentForms<T>(t);
    AssetRefs<T>(t);
    OwnMemory<T>(t);
}

// ---- the settings store ------------------------------------------------------------------

// Only the stored map has a stored form; the temporary map is never written.
void ConfigMapSlots(YQTypeInfo& t) {
    using scene::ConfigMap;
    t.xfileWrite = [](const void* storage, XFile& out) {
        if (const ConfigMap* c = HandleObject<ConfigMap>(storage))
            c->Persistent().XFileWrite(out);
    };
    t.xfileRead = [](YQAny& target, XFile& in) {
        auto c = std::make_shared<ConfigMap>();
        c->Persistent().XFileRead(in);
        target.SetHeapPtr(new typeops::SharedHolder(std::move(c)));
    };
    t.xnodeSer = [](XNode& node, void* storage) {
        if (ConfigMap* c = HandleObject<ConfigMap>(storage))
            c->Persistent().XSer(node);
    };
    t.getMemoryUsage = [](const void* storage) -> std::int64_t {
        const ConfigMap* c = HandleObject<ConfigMap>(storage);
        return c ? c->ValueMemorySize() : 0;
    };
}

// A material's memory: the record, its name, and its uniform and property entries.
std::int64_t MaterialMemory(const void* storage) {
    const render::Material* m = HandleObject<render::Material>(storage);
    if (m == nullptr)
        return 0;
    std::int64_t total = static_cast<std::int64_t>(sizeof(render::Material) + m->name.capacity());
    for (const auto& [key, value] : m->Uniforms())
        total += static_cast<std::int64_t>(sizeof(key) + key.capacity() + sizeof(YQAny)) + value.GetMemoryUsage();
    for (const auto& [key, value] : m->Properties())
        total += static_cast<std::int64_t>(sizeof(key) + key.capacity() + sizeof(value));
    return total;
}

} // namespace

void CompleteAppTypeSlots() {
    using namespace scene;
    Plain<ObjectLink>(615);
    ConfigMapSlots(Shared<ConfigMap>(614));
    {
        YQTypeInfo& t = Shared<Object>(600);
        AssetRefs<Object>(t);
        OwnMemory<Object>(t);
    }
    Component<Camera>(701);
    Shared<Transform>(702);
    Component<Script>(703);
    Component<Mesh>(704);
    Component<VoxelData>(706);
    Component<RigidBody>(710);
    Shared<VoxelDataParams>(712);
    Shared<VoxelDataResource>(713);
    {
        YQTypeInfo& t = Shared<Prefab>(617);
        // A prefab's assets are those of its object tree; none without one.
        t.collectAssetLinks = [](const void* storage, AssetLinkSet& links) {
            if (const Prefab* p = HandleObject<Prefab>(storage); p && p->GetObject())
                p->GetObject()->CollectAssetRefs(links);
        };
        OwnMemory<Prefab>(t);
    }
    Shared<Filter>(601);
    Plain<Hit>(602);
    Shared<VVCollision>(603);
    Shared<Overlap>(606);
    Shared<PhysSimEvent>(607);
    Shared<ServerSceneSettings>(610);
    Shared<VoxelInspectData>(612);
    AssetRefs<Scene>(Shared<Scene>(609));
    AssetRefs<ServerScene>(Shared<ServerScene>(613)); // the scene's own member
    Shared<audio::AudioSource>(500);
    Shared<audio::AudioMusic>(501);
    Shared<audio::Audio>(503);

    using namespace render;
    Shared<Texture>(901);
    Shared<TextureArray>(909);
    Shared<TextureArrayLayerImage>(913);
    {
        // The voxel renderer's array is a texture array with members of its own.
        YQTypeInfo& t = Shared<VArezedTextureArray>(911);
        if (t.xnodeSer == nullptr)
            t.xnodeSer = [](XNode& node, void* storage) {
                if (VArezedTextureArray* a = HandleObject<VArezedTextureArray>(storage))
                    a->XSer(node);
            };
        AssetLinks<VArezedTextureArray>(t);
        t.getMemoryUsage = [](const void* storage) -> std::int64_t {
            const VArezedTextureArray* a = HandleObject<VArezedTextureArray>(storage);
            if (a == nullptr)
                return 0;
            return static_cast<std::int64_t>(a->GetMemoryUsage());
        };
    }
    FixedMemory<HUNormalsTexture>(Shared<HUNormalsTexture>(908));
    FixedMemory<LightProbeTexture>(Shared<LightProbeTexture>(906));
    FixedMemory<SkyboxTexture>(Shared<SkyboxTexture>(907));
    FixedMemory<SkyAsset>(Shared<SkyAsset>(915));
    {
        // A material's binary form has no content: its value is made from its asset.
        YQTypeInfo& t = Shared<Material>(902);
        if (t.xfileWrite == nullptr)
            t.xfileWrite = &typeops::WriteNothing;
        if (t.xfileRead == nullptr)
            t.xfileRead = &typeops::HandleReadDefault<Material>;
        if (t.getMemoryUsage == nullptr)
            t.getMemoryUsage = &MaterialMemory;
    }
    Shared<Effect>(900);
    FixedMemory<Sampler>(Shared<Sampler>(903));
    Plain<SamplerParams>(904);
    FixedMemory<BlendParameters>(Shared<BlendParameters>(1012));
    FixedMemory<DepthStencilParameters>(Shared<DepthStencilParameters>(1013));
    Plain<StencilParams>(1014);
    Shared<RendererContext>(912);
    Shared<YQ>(803);
    Shared<Server>(800);
    Shared<Client>(801);
}

} // namespace yq::studio
