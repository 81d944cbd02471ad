#include "Studio/Render/SceneRendering.h"

#include "Core/CommandLine.h"
#include "Core/Thread/Logging.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Studio/Render/BillboardObjects.h"
#include "Studio/Render/DebugObject.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/ScreenEffects.h"
#include "Studio/Render/VRDevice.h"

namespace yq::studio {

using render::GfxVertexComponent;
using render::GfxVertexComponentFormat;

// ---- VR pointer ------------------------------------------------------------------------------------

const std::array<float, 44>& VRPointerObject::Vertices() {
    static const std::array<float, 44> v = {
        0, 0, -1, -0.5f, 0, 0, 0, 0, 1, 0, 1, //
        0, 0, -1, 0.5f,  0, 0, 0, 0, 1, 0, 0, //
        0, 0, 0,  -0.5f, 0, 0, 0, 0, 1, 1, 1, //
        0, 0, 0,  0.5f,  0, 0, 0, 0, 1, 1, 0,
    };
    return v;
}

const std::array<std::uint16_t, 6>& VRPointerObject::Indices() {
    static const std::array<std::uint16_t, 6> i = {1, 0, 2, 1, 2, 3};
    return i;
}

VRPointerObject::VRPointerObject(render::PreRender* context, std::int32_t pointerHand, VR* device, std::string objectName)
    : RenderObject(std::move(objectName)), hand(pointerHand), vr(device),
      materialRef(LoadBuiltinMaterial(effect_ids::kVrPointer)) {
    material = materialRef.get();
    SetContext(context);
    created_ = VR::OnCreated().connect([this](VR* d) {
        if (d && d->IsInitialized())
            vr = d;
    });
    destroyed_ = VR::OnDestroyed().connect([this] { vr = nullptr; });
    if (context) {
        auto b = std::make_unique<render::VertexBuffer>(*context, "VR pointer");
        b->topology = render::PrimitiveTopology::Triangles;
        b->cullBackFaces = false;
        const auto& v = Vertices();
        const auto& i = Indices();
        if (b->AddDataStream(sizeof v, 44, render::ResourceUsage::Static, false, false,
                             {{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false},
                              {GfxVertexComponent::Normal0, GfxVertexComponentFormat::FloatVec3, 12, false},
                              {GfxVertexComponent::Normal1, GfxVertexComponentFormat::FloatVec3, 24, false},
                              {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 36, false}},
                             "vertices") >= 0 &&
            b->AddIndexStream(sizeof i, 2, GfxVertexComponentFormat::UInt16, render::ResourceUsage::Static,
                              "indices")) {
            b->UpdateStreamRaw(0, 0, v.data(), sizeof v, false);
            if (auto* s = b->GetIndexStream())
                s->UpdateRaw(0, i.data(), sizeof i, false);
            b->UpdateVertexCount();
            vertexBuffer = std::move(b);
        }
    }
}

VRPointerObject::~VRPointerObject() = default;

bool VRPointerObject::PrepareView(std::int32_t viewIndex) {
    if (!vr || !RenderObject::PrepareView(viewIndex))
        return false;
    const VRTrackedPose& pointer = vr->GetPointerPose(hand);
    if (!pointer.valid)
        return false;
    localToWorld = pointer.matrix;
    return true;
}

const render::VertexBuffer* VRPointerObject::GetVertexBuffer() { return vertexBuffer.get(); }

// ---- scene rendering -------------------------------------------------------------------------------

SceneRendering::SceneRendering() = default;

SceneRendering::~SceneRendering() {
    effectsAndAuxiliaryObjects.clear();
    objectsOverUI.clear();
    objects.clear();
    // Slots in reverse field order.
    debugObject.reset();
    screenColorEffect.reset();
    screenTransitionEffect.reset();
    fxaaEffect.reset();
    outlineEffect.reset();
    tonemappingEffect.reset();
    dofEffect.reset();
    ssrEffect.reset();
    godRaysEffect.reset();
    billboardTextureObject.reset();
    billboardObject.reset();
    ssaoEffect.reset();
    pointSpriteSphereObject.reset();
    billboardSphereObject.reset();
}

void SceneRendering::Init(render::PreRender* context, VR* vr, const CommandLine& cl) {
    YQ_LOG_INFO("SceneRendering::Init (VR device: {})", vr ? "yes" : "none");
    // A second set-up replaces the first instead of drawing everything twice.
    if (initialized_ || !objects.empty() || !effectsAndAuxiliaryObjects.empty())
        Deinit();
    context_ = context;
    const auto has = [&](const char* option) { return cl.HasOption(option); };

    if (has("show-debug-object")) {
        auto d = std::make_unique<DebugObject>(context);
        d->enabled = true;
        d->SetLineColor({1, 1, 0, 0.5f});
        constexpr std::int32_t kForever = 2147483647;
        const Vec3f size{3, 3, 3};
        d->AddBox({-10, 10, 10}, size, Mat4f::Identity(), kForever, false);
        d->AddBox({-5, 10, 10}, size, Mat4f::Identity(), kForever, true);
        d->AddSphere({5, 10, 10}, size, Mat4f::Identity(), kForever, false);
        d->AddSphere({10, 10, 10}, size, Mat4f::Identity(), kForever, true);
        debugObject = std::move(d);
        effectsAndAuxiliaryObjects.push_back(debugObject.get());
    }
    const auto sampleSpheres = [](SphereSpriteObject& o, float y) {
        for (int i = 0; i < 10; ++i)
            o.AddSphere({10.0f * float(i), y, 0}, 5, {1, 0, 0, float(i + 1) / 10.0f}, true, 2147483647);
    };
    if (has("show-billboard-sphere-object")) {
        auto o = std::make_unique<BillboardSphereObject>(context, "BillboardSphereObjectDebug");
        sampleSpheres(*o, 10);
        AddObject(std::move(o));
    }
    if (has("show-point-sprite-sphere-object")) {
        auto o = std::make_unique<PointSpriteSphereObject>(context, "PointSpriteSphereObjectDebug");
        sampleSpheres(*o, 30);
        AddObject(std::move(o));
    }
    if (!has("disable-billboard-sphere-object")) {
        billboardSphereObject = std::make_unique<BillboardSphereObject>(context, "BillboardSphereObject");
        effectsAndAuxiliaryObjects.push_back(billboardSphereObject.get());
    }
    if (!has("disable-point-sprite-sphere-object")) {
        pointSpriteSphereObject = std::make_unique<PointSpriteSphereObject>(context, "PointSpriteSphereObject");
        effectsAndAuxiliaryObjects.push_back(pointSpriteSphereObject.get());
    }
    auto left = std::make_unique<VRPointerObject>(context, 0, vr, "VRLeftPointerObject");
    left->enabled = false;
    AddObject(std::move(left));
    AddObject(std::make_unique<VRPointerObject>(context, 1, vr, "VRRightPointerObject"));

    if (vr)
        YQ_LOG_WARN("postprocess effects disabled in VR as they don't handle multiview mode correctly");
    if (has("disable-postprocess"))
        YQ_LOG_WARN("postprocess effects disabled by CLI");
    const bool post = !vr && !has("disable-postprocess") && !has("null-renderer");

    if (post && !has("disable-ssao")) {
        ssaoEffect = std::make_unique<SSAOEffect>(context);
        effectsAndAuxiliaryObjects.push_back(ssaoEffect.get());
        GetPostprocessSwitches().ssao = has("enable-ssao");
    }
    if (!has("disable-billboard-object")) {
        billboardObject = std::make_unique<BillboardObject>(context);
        effectsAndAuxiliaryObjects.push_back(billboardObject.get());
        billboardTextureObject = std::make_unique<BillboardTextureObject>(context);
        effectsAndAuxiliaryObjects.push_back(billboardTextureObject.get());
    }
    if (post) {
        if (!has("disable-god-rays"))
            CreateEffect(godRaysEffect);
        if (!has("disable-ssr"))
            CreateEffect(ssrEffect);
        if (!has("disable-dof"))
            CreateEffect(dofEffect);
        if (!has("disable-tonemapping"))
            CreateEffect(tonemappingEffect);
        if (!has("disable-outline-effect"))
            CreateEffect(outlineEffect);
        if (!has("disable-fxaa"))
            CreateEffect(fxaaEffect);
        if (!has("disable-screen-transition-effect"))
            CreateEffect(screenTransitionEffect);
        if (!has("disable-screen-color-effect"))
            CreateEffect(screenColorEffect);
    }
    debugTextObject = std::make_unique<DebugTextObject>(context);
    initialized_ = true;
}

void SceneRendering::RenderList(const std::vector<render::RenderObject*>& list, std::string_view region,
                                std::uint32_t viewIndex) {
    if (!context_)
        return;
    context_->BeginDebugRegion(region);
    // Views past the 32-bit signed range are no view of any list.
    const std::int32_t view = viewIndex > 0x7fffffffu ? -1 : std::int32_t(viewIndex);
    // After a GL frame every member is a cold line: asking for all of them at once
    // lets the loads overlap instead of each member waiting for its own.
    for (render::RenderObject* o : list)
        __builtin_prefetch(o);
    for (render::RenderObject* o : list)
        if (o->enabled && o->PrepareView(view))
            o->Render();
    context_->EndDebugRegion();
}

void SceneRendering::RenderEffectsAndAuxiliaryObjects(std::uint32_t viewIndex) {
    RenderList(effectsAndAuxiliaryObjects, "RenderEffectsAndAuxiliaryObjects", viewIndex);
    if (context_ && debugTextObject)
        debugTextObject->Render();
}

void SceneRendering::RenderObjectsOverUI(std::uint32_t viewIndex) {
    RenderList(objectsOverUI, "RenderObjectsOverUI", viewIndex);
}

void SceneRendering::AddObject(std::unique_ptr<render::RenderObject> object) {
    if (!object)
        return;
    effectsAndAuxiliaryObjects.push_back(object.get());
    objects.push_back(std::move(object));
}

void SceneRendering::UpdateDebugObject() {
    if (debugObject)
        debugObject->Update();
    if (debugTextObject)
        debugTextObject->Update();
}

void SceneRendering::DestroySlots() {
    billboardSphereObject.reset();
    pointSpriteSphereObject.reset();
    ssaoEffect.reset();
    billboardObject.reset();
    billboardTextureObject.reset();
    godRaysEffect.reset();
    ssrEffect.reset();
    dofEffect.reset();
    tonemappingEffect.reset();
    outlineEffect.reset();
    fxaaEffect.reset();
    screenTransitionEffect.reset();
    screenColorEffect.reset();
    debugObject.reset();
    debugTextObject.reset();
}

void SceneRendering::Deinit() {
    effectsAndAuxiliaryObjects.clear();
    objectsOverUI.clear();
    DestroySlots();
    for (auto& o : objects)
        o.reset();
    objects.clear();
    initialized_ = false;
    context_ = nullptr; // the front end may go before the process's instance does
}

namespace {
constexpr float kSceneDegree = 0.017453292f;
} // namespace

bool DrawBillboard(SceneRendering& scene, const BillboardRequest& r) {
    if (!scene.billboardObject)
        return false;
    scene.billboardObject->AddBillboard(r.atlasIndex, r.position, r.size, r.color, r.angleDegrees * kSceneDegree);
    return true;
}

bool DrawBillboards(SceneRendering& scene, std::span<const BillboardRequest> requests) {
    if (!scene.billboardObject)
        return false;
    for (const BillboardRequest& r : requests)
        DrawBillboard(scene, r);
    return true;
}

bool DrawBillboardSphere(SceneRendering& scene, const Vec3f& position, float radius, const std::array<float, 4>& color,
                         bool shade) {
    if (!scene.billboardSphereObject)
        return false;
    scene.billboardSphereObject->AddSphere(position, radius, color, shade, 1);
    return true;
}

bool DrawPointSpriteSphere(SceneRendering& scene, const Vec3f& position, float radius,
                           const std::array<float, 4>& color, bool shade) {
    if (!scene.pointSpriteSphereObject)
        return false;
    scene.pointSpriteSphereObject->AddSphere(position, radius, color, shade, 1);
    return true;
}

bool DrawBillboardTexture(SceneRendering& scene, std::shared_ptr<render::Texture> texture, const Vec3f& position,
                          float size, const std::array<float, 4>& color, float angleDegrees) {
    if (!scene.billboardTextureObject || !texture)
        return false;
    scene.billboardTextureObject->AddBillboard(std::move(texture), position, size, color, angleDegrees * kSceneDegree);
    return true;
}

SceneRendering& GetSceneRendering() {
    static SceneRendering instance;
    return instance;
}

} // namespace yq::studio
