#include "Studio/App/AppTypes.h"

#include "Audio/AudioTypes.h"
#include "Core/CoreTypeOps.h"
#include "Core/Script/ScriptVars.h"
#include "Core/XFile.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"
#include "Render/Backend/Common/RenderStateTypes.h"
#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/RenderResourceTypes.h"
#include "Scene/SceneTypes.h"
#include "Studio/Client/Client.h"
#include "Studio/Server/Server.h"

#include <memory>
#include <string>

namespace yq::studio {

namespace {

// A handle value is a heap-held shared reference: copies share the object, and the
// object goes with its last reference.
using SharedHolder = std::shared_ptr<void>;

template <class T>
void HandleCreate(YQAny& target, const YQTypeInfo&) {
    target.SetHeapPtr(new SharedHolder(std::make_shared<T>()));
}
void HandleDestroy(void* storage) { delete static_cast<SharedHolder*>(storage); }
void HandleClone(YQAny& target, const void* storage) {
    target.SetHeapPtr(new SharedHolder(*static_cast<const SharedHolder*>(storage)));
}
// The read slot of a type without a binary form: a new default object, no input used.
template <class T>
void HandleReadDefault(YQAny& target, XFile&) {
    target.SetHeapPtr(new SharedHolder(std::make_shared<T>()));
}

template <class T>
void ValueCreate(YQAny& target, const YQTypeInfo&) {
    target.SetHeapPtr(new T());
}
template <class T>
void ValueDestroy(void* storage) {
    delete static_cast<T*>(storage);
}
template <class T>
void ValueClone(YQAny& target, const void* storage) {
    target.SetHeapPtr(new T(*static_cast<const T*>(storage)));
}

// The stand-ins of serial forms a type does not have.
void WriteNothing(const void*, XFile&) {}
void SerNothing(XNode&, void*) {}

void EffectAssignName(void* storage, const std::string& name) {
    if (auto* holder = static_cast<SharedHolder*>(storage); holder && *holder)
        static_cast<render::Effect*>(holder->get())->AssignName(name);
}

// Whether a type has a binary (XFile) and a tree (XNode) form. A type that has one
// keeps that slot for its owner's serialiser; until the owner sets it the slot is
// empty, and a stored value of the type is a read error rather than a guess.
enum Forms : unsigned { kNoForm = 0, kBinary = 1, kTree = 2, kBoth = 3 };

template <class T>
YQTypeInfo& Handle(uint16_t id, unsigned forms) {
    YQTypeInfo& t = coretypes::Claim(id, YQTypeTagOf<T>(), YQTypeStorageShared);
    t.construct = &HandleCreate<T>;
    t.destroy = &HandleDestroy;
    t.copy = &HandleClone;
    if (!(forms & kBinary)) {
        t.xfileWrite = &WriteNothing;
        t.xfileRead = &HandleReadDefault<T>;
    }
    if (!(forms & kTree))
        t.xnodeSer = &SerNothing;
    return t;
}

template <class T>
YQTypeInfo& Value(uint16_t id) {
    YQTypeInfo& t = coretypes::Claim(id, YQTypeTagOf<T>(), YQTypeStorageValue);
    t.construct = &ValueCreate<T>;
    t.destroy = &ValueDestroy<T>;
    t.copy = &ValueClone<T>;
    return t;
}

} // namespace

void RegisterAppTypesBeforeUI() {
    using namespace scene;
    Value<ObjectLink>(615);
    Handle<ConfigMap>(614, kBoth);
    Handle<Object>(600, kBoth);
    Handle<Camera>(701, kBoth);
    Handle<Transform>(702, kBoth);
    Handle<Script>(703, kBoth);
    RegisterScriptVarTypes(); // 618, 619, 620
    Handle<Mesh>(704, kBoth);
    Handle<VoxelData>(706, kBoth);
    Handle<RigidBody>(710, kBoth);
    Handle<VoxelDataParams>(712, kBoth);
    Handle<VoxelDataResource>(713, kNoForm);
    Handle<Prefab>(617, kTree);
    Handle<Filter>(601, kNoForm);
    Value<Hit>(602);
    Handle<VVCollision>(603, kNoForm);
    Handle<Overlap>(606, kNoForm);
    Handle<PhysSimEvent>(607, kNoForm);
    Handle<BoxShape>(715, kBoth);
    Handle<SphereShape>(716, kBoth);
    Handle<CapsuleShape>(717, kBoth);
    Handle<CylinderShape>(718, kBoth);
    Handle<PolygonShape>(719, kBoth);
    Handle<PolyhedronShape>(720, kBoth);
    Handle<ServerSceneSettings>(610, kNoForm);
    Handle<VoxelInspectData>(612, kNoForm);
    Handle<Scene>(609, kBoth);
    Handle<ServerScene>(613, kNoForm);
    Handle<audio::AudioSource>(500, kNoForm);
    Handle<audio::AudioMusic>(501, kNoForm);
    // Scripts may hold and copy the audio system, but nothing creates or stores one.
    YQTypeInfo& audio = coretypes::Claim(503, YQTypeTagOf<audio::Audio>(), YQTypeStorageShared);
    audio.destroy = &HandleDestroy;
    audio.copy = &HandleClone;
}

void RegisterAppTypesAfterUI() {
    using namespace render;
    Handle<Texture>(901, kTree);
    Handle<TextureArray>(909, kTree);
    Handle<TextureArrayLayerImage>(913, kTree);
    Handle<VArezedTextureArray>(911, kTree);
    Handle<HUNormalsTexture>(908, kTree);
    Handle<LightProbeTexture>(906, kTree);
    Handle<SkyboxTexture>(907, kTree);
    Handle<SkyAsset>(915, kTree);
    Handle<Material>(902, kBoth);
    Handle<Effect>(900, kBoth).setSourceName = &EffectAssignName;
    Handle<Sampler>(903, kBoth);
    Value<SamplerParams>(904);
    Handle<BlendParameters>(1012, kBoth);
    Handle<DepthStencilParameters>(1013, kBoth);
    Value<StencilParams>(1014);
    Handle<RendererContext>(912, kNoForm);
    Handle<YQ>(803, kNoForm);
    Handle<Server>(800, kNoForm);
    Handle<Client>(801, kNoForm);
}

} // namespace yq::studio
