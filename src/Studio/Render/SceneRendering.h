#pragma once
// SceneRendering: owns the studio's auxiliary render objects (debug shapes, sphere
// and billboard objects, the VR controller pointers, the channel view) and its
// post-processing effects, decides at start-up from the command line which of them
// exist, and renders them twice per view of every frame: after the scene
// (RenderEffectsAndAuxiliaryObjects) and after the UI pass (RenderObjectsOverUI).
// One process-wide instance (GetSceneRendering); frame-dispatcher thread only.

#include "Render/PreRender/FullscreenPasses.h"
#include "Render/PreRender/RenderObject.h"
#include "Core/Script/Math/TVector3.h"
#include "Render/PreRender/Resources/VertexBuffer.h"

#include <boost/signals2.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yq {
class CommandLine;
}

namespace yq::render {
class Material;
class PreRender;
class Texture;
} // namespace yq::render

namespace yq::studio {

class Context;
class VR;
class BillboardSphereObject;
class PointSpriteSphereObject;
class SSAOEffect;
class BillboardObject;
class BillboardTextureObject;
class GodRaysEffect;
class ScreenSpaceReflectionEffect;
class DepthOfFieldEffect;
class TonemappingEffect;
class OutlineEffect;
class FXAAEffect;
class ScreenTransitionEffect;
class ScreenColorEffect;
class DebugObject;
class DebugTextObject;

// A VR controller's pointer: a one-unit quad along the controller's -z axis.
class VRPointerObject : public render::RenderObject {
public:
    VRPointerObject(render::PreRender* context, std::int32_t hand, VR* vr, std::string name);
    ~VRPointerObject() override;
    // False without a device or a valid pose of its hand; else takes the pose.
    bool PrepareView(std::int32_t viewIndex) override;
    const render::VertexBuffer* GetVertexBuffer() override;

    std::int32_t hand = 0;
    render::Watched<VR*> vr = nullptr;
    std::unique_ptr<render::VertexBuffer> vertexBuffer;
    std::shared_ptr<render::Material> materialRef;

    // The four 44-byte vertices and six indices of the pointer.
    static const std::array<float, 44>& Vertices();
    static const std::array<std::uint16_t, 6>& Indices();

private:
    boost::signals2::scoped_connection created_;
    boost::signals2::scoped_connection destroyed_;
};

class SceneRendering {
public:
    SceneRendering();
    ~SceneRendering();
    SceneRendering(const SceneRendering&) = delete;
    SceneRendering& operator=(const SceneRendering&) = delete;

    // Creates the objects in their fixed order from the options of `commandLine`;
    // `context` may be null (no renderer: objects that draw nothing). Logs
    // "SceneRendering::Init (VR device: ...)".
    void Init(render::PreRender* context, VR* vr, const CommandLine& commandLine);
    void RenderEffectsAndAuxiliaryObjects(std::uint32_t viewIndex);
    void RenderObjectsOverUI(std::uint32_t viewIndex);
    // Takes ownership; renders after everything added before.
    void AddObject(std::unique_ptr<render::RenderObject> object);
    template <class T>
    void CreateEffect(std::unique_ptr<T>& slot) {
        slot = std::make_unique<T>(context_);
        AppendEffect(slot.get());
    }
    void UpdateDebugObject();
    // Empties both lists, then destroys the slot objects in field order and the
    // added objects.
    void Deinit();
    bool IsInitialized() const { return initialized_; }

    std::unique_ptr<BillboardSphereObject> billboardSphereObject;
    std::unique_ptr<PointSpriteSphereObject> pointSpriteSphereObject;
    std::unique_ptr<SSAOEffect> ssaoEffect;
    std::unique_ptr<BillboardObject> billboardObject;
    std::unique_ptr<BillboardTextureObject> billboardTextureObject;
    std::unique_ptr<GodRaysEffect> godRaysEffect;
    std::unique_ptr<ScreenSpaceReflectionEffect> ssrEffect;
    std::unique_ptr<DepthOfFieldEffect> dofEffect;
    std::unique_ptr<TonemappingEffect> tonemappingEffect;
    std::unique_ptr<OutlineEffect> outlineEffect;
    std::unique_ptr<FXAAEffect> fxaaEffect;
    std::unique_ptr<ScreenTransitionEffect> screenTransitionEffect;
    std::unique_ptr<ScreenColorEffect> screenColorEffect;
    std::unique_ptr<DebugObject> debugObject;
    // The world scene's debug texts (made by every Init; drawn after the list above
    // and dropped by UpdateDebugObject once a frame).
    std::unique_ptr<DebugTextObject> debugTextObject;
    std::vector<std::unique_ptr<render::RenderObject>> objects;
    // Written only as a whole (assignment), so that a kept walk sees every change of
    // its members or their order as a change of its watched revision.
    render::Watched<std::vector<render::RenderObject*>> effectsAndAuxiliaryObjects;
    std::vector<render::RenderObject*> objectsOverUI;
    // Frames whose effects list recorded the passes kept from the frame before
    // instead of walking its members (tests).
    std::uint64_t replayedWalks = 0;
    // The shader pairs of the passes the last walk recorded (or its replay recorded
    // again); false when that walk was not kept (tests).
    bool LastPassShaders(std::vector<render::ShaderPair>& out) const;

private:
    void RenderList(const std::vector<render::RenderObject*>& list, std::string_view region, std::uint32_t viewIndex);
    // The effects list's walk, or the passes it recorded last time while nothing it
    // reads has changed since (ChainReplay in the source).
    void WalkOrReplayEffects(std::uint32_t viewIndex);
    struct ChainReplay;
    std::unique_ptr<ChainReplay> replay_;
    void DestroySlots();
    void AppendEffect(render::RenderObject* object);
    render::PreRender* context_ = nullptr;
    bool initialized_ = false;
};

// The process's one instance.
SceneRendering& GetSceneRendering();

// The shell's draw helpers behind the scripts' billboard functions: each adds to
// its slot of `scene` when the slot exists (false otherwise). Angles come in
// degrees; spheres live for one frame (lifetime 1).
struct BillboardRequest {
    std::uint32_t atlasIndex = 0;
    Vec3f position{0, 0, 0};
    float size = 1;
    std::array<float, 4> color{1, 1, 1, 1};
    float angleDegrees = 0;
};
bool DrawBillboard(SceneRendering& scene, const BillboardRequest& request);
bool DrawBillboards(SceneRendering& scene, std::span<const BillboardRequest> requests);
bool DrawBillboardSphere(SceneRendering& scene, const Vec3f& position, float radius, const std::array<float, 4>& color,
                         bool shade);
bool DrawPointSpriteSphere(SceneRendering& scene, const Vec3f& position, float radius,
                           const std::array<float, 4>& color, bool shade);
bool DrawBillboardTexture(SceneRendering& scene, std::shared_ptr<render::Texture> texture, const Vec3f& position,
                          float size, const std::array<float, 4>& color, float angleDegrees);

} // namespace yq::studio
