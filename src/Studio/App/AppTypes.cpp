#include "Studio/App/AppTypes.h"

#include "Audio/AudioTypes.h"
#include "Core/Script/ScriptVars.h"
#include "Core/YQTypeHandles.h"
#include "MUI/UIDragPreview.h"
#include "Render/Backend/Common/RenderStateTypes.h"
#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/PipelineParameters.h"
#include "Render/PreRender/PreRender.h"
#include "Render/RenderResourceTypes.h"
#include "Render/RenderStateRecords.h"
#include "Scene/SceneTypeForms.h"
#include "Scene/SceneTypes.h"
#include "Scene/ShapeSerialize.h"
#include "Studio/Client/Client.h"
#include "Studio/Server/Server.h"

#include <string>

namespace yq::studio {

namespace {

using namespace typeops;

template <class T>
YQTypeInfo& Handle(uint16_t id, unsigned forms) {
    return RegisterHandle<T>(id, forms);
}
template <class T>
YQTypeInfo& Value(uint16_t id) {
    return RegisterValue<T>(id);
}

} // namespace

void RegisterAppTypesBeforeUI() {
    using namespace scene;
    Value<ObjectLink>(615);
    Handle<ConfigMap>(614, kBoth);
    Handle<Object>(600, kBoth);
    // What the drag preview shows for the scene's values, which the UI library below the
    // scene cannot read itself.
    ui::SetDragPayloadDescriber(600, [](const YQAny& v, std::string& kind, std::string& name) {
        kind = "Object";
        if (const Object* object = HandleObject<Object>(v.ValueLocation()))
            name = object->GetName();
    });
    ui::SetDragPayloadDescriber(615, [](const YQAny& v, std::string& kind, std::string& name) {
        kind = "Object";
        const auto* link = static_cast<const ObjectLink*>(v.ValueLocation());
        if (link && link->GetObject())
            name = link->GetObject()->GetName();
    });
    // The component base is abstract: values of it are only ever held, never made.
    RegisterHeldHandle<Component>(700);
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
    RegisterShapeTypes(); // 714 .. 720 with their stored forms
    Handle<ServerSceneSettings>(610, kNoForm);
    Handle<VoxelInspectData>(612, kNoForm);
    Handle<Scene>(609, kBoth);
    Handle<ServerScene>(613, kNoForm);
    InstallSceneRecordForms(); // 701, 702
    Handle<audio::AudioSource>(500, kNoForm);
    Handle<audio::AudioMusic>(501, kNoForm);
    // Scripts may hold and copy the audio system, but nothing creates or stores one.
    RegisterHeldHandle<audio::Audio>(503);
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
    Handle<Material>(902, kTree); // a material value is made from its asset
    Handle<Effect>(900, kBoth);
    RegisterEffectForms();
    Handle<Sampler>(903, kBoth);
    render::InstallRecordForms<SamplerParams>(Value<SamplerParams>(904));
    Handle<BlendParameters>(1012, kBoth);
    Handle<DepthStencilParameters>(1013, kBoth);
    render::InstallRecordForms<StencilParams>(Value<StencilParams>(1014));
    RegisterPipelineParameterForms();
    RegisterRenderResourceForms();
    // A context made as a value is an object of its own, without a renderer; the
    // process's context is the application's.
    Handle<RendererContext>(912, kNoForm);
    Handle<YQ>(803, kNoForm);
    Handle<Server>(800, kNoForm);
    Handle<Client>(801, kNoForm);
    CompleteAppTypeSlots();
}

} // namespace yq::studio
