#include "Studio/Render/SceneRendering.h"

#include "Core/Asset/Asset.h"
#include "Core/CommandLine.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Render/Effect.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Studio/Render/BillboardObjects.h"
#include "Studio/Render/DebugObject.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/ScreenEffects.h"
#include "Studio/Render/VRDevice.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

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

// ---- the effects list's kept walk --------------------------------------------------------------------
//
// After a GL frame every member of the effects list is a cold line, and walking them
// costs several times the passes they record. So the walk is kept: its passes as the
// effects recorded them (KeptPass), and a snapshot of everything the walk reads that
// may change from frame to frame: the list's members and their types, each member's
// `enabled`, viewport and scissor and its own fields, the switches, the named values'
// and the material values' revisions, and the frame state the effects test (target
// view and size, the views' viewports, recorder open, draws suspended, renderer state
// flags, whether a sky cube is published). A walk is kept only when it is a fixed
// point: its snapshot after the walk equals the one before, so a frame that starts
// from the same snapshot walks exactly as it did. What it cannot stand for (the frame
// number or time, the view's matrices, this frame's sky cube or outline, a skip's
// report) marks the walk unkept (NoteUnkeptRead). The shader pairs are checked
// through each effect's own kept entry (KeptShaders), the same check its walk makes.
// Members of other types (or spheres to draw, a VR pointer with a device) are never
// kept: their walk runs every frame.

namespace {

enum class MemberKind : std::uint8_t {
    Other, Spheres, VrPointer, Ssao, GodRays, Ssr, Dof, Tonemapping, Outline, Fxaa, Transition, ScreenColor
};

MemberKind KindOf(render::RenderObject* o) {
    if (dynamic_cast<SphereSpriteObject*>(o))
        return MemberKind::Spheres;
    if (dynamic_cast<VRPointerObject*>(o))
        return MemberKind::VrPointer;
    if (dynamic_cast<SSAOEffect*>(o))
        return MemberKind::Ssao;
    if (dynamic_cast<GodRaysEffect*>(o))
        return MemberKind::GodRays;
    if (dynamic_cast<ScreenSpaceReflectionEffect*>(o))
        return MemberKind::Ssr;
    if (dynamic_cast<DepthOfFieldEffect*>(o))
        return MemberKind::Dof;
    if (dynamic_cast<TonemappingEffect*>(o))
        return MemberKind::Tonemapping;
    if (dynamic_cast<OutlineEffect*>(o))
        return MemberKind::Outline;
    if (dynamic_cast<FXAAEffect*>(o))
        return MemberKind::Fxaa;
    if (dynamic_cast<ScreenTransitionEffect*>(o))
        return MemberKind::Transition;
    if (dynamic_cast<ScreenColorEffect*>(o))
        return MemberKind::ScreenColor;
    return MemberKind::Other;
}

// The object's dynamic type as its first word (the type's table): a member replaced
// by one of another type at the same address is classified again.
const void* TypeWord(const render::RenderObject* o) {
    const void* word = nullptr;
    std::memcpy(&word, static_cast<const void*>(o), sizeof word);
    return word;
}

// The values a walk depends on, one after another without padding, and one bit per
// member that steps once a frame (set: its step runs in this walk). Written once for
// a walk that is kept, then compared value by value in later frames. While writing,
// the lines the values are read from are noted: a later frame asks for all of them at
// once before comparing (after a GL frame each is a cold line, and reads that wait for
// one another cost several times the passes themselves). The notes only fetch: they
// never decide anything.
class WalkSnapshot {
public:
    void Start(bool write) {
        write_ = write;
        used_ = 0;
        bits_ = 0;
        stepped_ = 0;
        differs_ = false;
        if (write) {
            full_ = false;
            lines_.clear();
            stack_ = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        }
    }
    template <class T>
    void Put(const T& v) {
        // Only values without padding bytes are put: scalars and arrays of them.
        static_assert(std::is_trivially_copyable_v<T>);
        if (used_ + sizeof v > bytes_.size()) {
            full_ = differs_ = true;
            return;
        }
        if (write_) {
            std::memcpy(bytes_.data() + used_, &v, sizeof v);
            Note(&v);
        } else if (std::memcmp(bytes_.data() + used_, &v, sizeof v) != 0) {
            differs_ = true;
        }
        used_ += sizeof v;
    }
    void PutArea(const render::ViewportState& v) {
        Put(v.x), Put(v.y), Put(v.width), Put(v.height);
    }
    void PutKept(const PostprocessEffect::KeptMaterialValues& k) {
        Put(k.material), Put(k.revision), Put(k.found), Put(k.mode);
        Put(k.floats);
    }
    // False when more members step once a frame than the bits hold.
    bool PutFrameBit(bool first) {
        if (stepped_ == 64)
            return false;
        bits_ |= std::uint64_t(first) << stepped_++;
        return true;
    }
    // A line read through a call (a value on the stack is no line to note).
    void Note(const void* p) {
        if (!write_)
            return;
        const std::uintptr_t line = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t(63);
        if (line + (std::uintptr_t(1) << 18) > stack_ && line < stack_ + (std::uintptr_t(1) << 18))
            return;
        if (lines_.empty() || lines_.back() != line)
            lines_.push_back(line);
    }
    // Ends a written snapshot: it is what later frames compare with.
    void Keep() {
        keptUsed_ = used_;
        keptBits_ = bits_;
        keptStepped_ = stepped_;
        for (std::size_t at = 0; at < used_; at += 64)
            Note(bytes_.data() + at);
        std::sort(lines_.begin(), lines_.end());
        lines_.erase(std::unique(lines_.begin(), lines_.end()), lines_.end());
    }
    void Fetch() const {
        for (std::uintptr_t line : lines_)
            __builtin_prefetch(reinterpret_cast<const void*>(line));
    }
    bool Full() const { return full_; }
    // After comparing: the same values (and, with `frameBits`, the same steps).
    bool Same(bool frameBits) const {
        return !differs_ && used_ == keptUsed_ && (!frameBits || (bits_ == keptBits_ && stepped_ == keptStepped_));
    }
    bool KeptFrameBit(unsigned i) const { return (keptBits_ >> i & 1) != 0; }

private:
    std::array<unsigned char, 2048> bytes_{};
    std::size_t used_ = 0, keptUsed_ = 0;
    std::uint64_t bits_ = 0, keptBits_ = 0;
    unsigned stepped_ = 0, keptStepped_ = 0;
    bool write_ = false;
    bool differs_ = false;
    bool full_ = false;
    std::uintptr_t stack_ = 0;
    std::vector<std::uintptr_t> lines_;
};

// A screen effect's once-a-frame step runs when it has not run in this frame yet.
bool StepsThisFrame(const render::PreRender& pre, bool prepared, std::uint64_t preparedFrame) {
    return !(prepared && preparedFrame == pre.frameIndex);
}

// What the walk reads of one member; false when the member's walk cannot be kept.
bool PutMember(WalkSnapshot& s, render::RenderObject* o, MemberKind kind, const render::PreRender& pre) {
    s.Put(o->enabled);
    if (!o->enabled)
        return true; // the walk does not touch it
    s.Put(o->GetContext());
    switch (kind) {
    case MemberKind::Other:
        return false;
    case MemberKind::Spheres:
        // Nothing to draw: its walk takes the view's viewport and draws nothing.
        s.PutArea(o->viewport);
        return static_cast<SphereSpriteObject*>(o)->count == 0;
    case MemberKind::VrPointer: {
        // Without a device it prepares no view.
        const VR* vr = static_cast<VRPointerObject*>(o)->vr;
        s.Note(&static_cast<VRPointerObject*>(o)->vr);
        s.Put(vr);
        return vr == nullptr;
    }
    default:
        break;
    }
    auto* e = static_cast<PostprocessEffect*>(o);
    s.Note(&e->baseMaterial); // beside the object's context
    s.PutArea(e->viewport);
    s.Put(e->scissorEnabled);
    s.PutArea(e->scissor);
    s.Put(e->baseMaterial.get());
    s.PutKept(e->keptValues);
    switch (kind) {
    case MemberKind::Ssao: {
        auto* a = static_cast<SSAOEffect*>(o);
        s.Put(a->radius), s.Put(a->intensity), s.Put(a->horizonMode), s.Put(a->waterLevel);
        s.Put(a->sunAzimuth), s.Put(a->sunAltitude), s.Put(a->lastResult);
        return true;
    }
    case MemberKind::GodRays: {
        auto* g = static_cast<GodRaysEffect*>(o);
        s.Put(g->secondMaterial.get()), s.Put(g->configRead), s.Put(g->godRays), s.Put(g->godRaysIntensity);
        s.Put(g->godRaysExposure), s.Put(g->lensFlare), s.Put(g->lensFlareIntensity), s.Put(g->lastAttempted);
        return true;
    }
    case MemberKind::Ssr:
        s.Put(static_cast<ScreenSpaceReflectionEffect*>(o)->enabled);
        return true;
    case MemberKind::Dof:
    case MemberKind::Outline:
        return true; // declining: their switches are the frame's
    case MemberKind::Tonemapping: {
        auto* t = static_cast<TonemappingEffect*>(o);
        s.Put(t->brightness), s.Put(t->contrast), s.Put(t->lastA), s.Put(t->lastB), s.Put(t->lastAttempted);
        return true;
    }
    case MemberKind::Fxaa:
        s.Put(static_cast<FXAAEffect*>(o)->enabled);
        return true;
    case MemberKind::Transition: {
        auto* t = static_cast<ScreenTransitionEffect*>(o);
        s.Put(t->prepared), s.Put(t->color), s.Put(t->active), s.Put(t->fadeColor), s.Put(t->progress);
        s.Put(t->duration), s.Put(t->startTime), s.Put(t->reverse), s.Put(t->clock), s.Put(t->badModeReported);
        return s.PutFrameBit(StepsThisFrame(pre, t->prepared, t->preparedFrame));
    }
    case MemberKind::ScreenColor: {
        auto* c = static_cast<ScreenColorEffect*>(o);
        s.Put(c->prepared), s.Put(c->requestedColor), s.Put(c->pending), s.Put(c->keep), s.Put(c->color);
        s.Put(c->active);
        return s.PutFrameBit(StepsThisFrame(pre, c->prepared, c->preparedFrame));
    }
    default:
        return false;
    }
}

} // namespace

struct SceneRendering::ChainReplay {
    struct Member {
        render::RenderObject* object = nullptr;
        const void* type = nullptr;
        MemberKind kind = MemberKind::Other;
    };
    std::vector<Member> members;
    WalkSnapshot snapshot;
    PassCapture capture;
    // The kept walk may be recorded again (its snapshot and passes are whole).
    bool valid = false;

    // Writes the snapshot of this frame, or compares this frame's with it; false when
    // the walk cannot be kept.
    bool Take(bool write, const std::vector<render::RenderObject*>& list, render::PreRender& pre, std::int32_t view) {
        WalkSnapshot& out = snapshot;
        out.Start(write);
        if (members.size() != list.size()) {
            members.assign(list.size(), Member{});
            valid = false;
        }
        static thread_local const char thread = 0;
        out.Put(&thread); // the named values' copies are each thread's own
        out.Put(&pre);
        out.Put(view);
        out.Put(YQLog::Get().WatchedRevision());
        out.Put(render::MaterialValuesRevision());
        const PostprocessSwitches& w = GetPostprocessSwitches();
        out.Put(w.ssao), out.Put(w.dof), out.Put(w.tonemapping), out.Put(w.outline), out.Put(w.screenTransition);
        out.Put(w.screenColor);
        const render::RenderTargetView* target = pre.currentTargetView;
        out.Put(target);
        if (target)
            out.Put(target->IsEmpty()), out.Put(target->width), out.Put(target->height);
        out.Note(&pre.frameRecorder.Builder());
        out.Put(pre.frameRecorder.IsOpen()), out.Put(pre.drawsSuspended), out.Put(pre.rendererStateFlags);
        // A walk whose first view look-up would make the view list is not kept.
        if (pre.viewStack.empty() || pre.viewStack.back().empty())
            return false;
        const std::vector<render::ViewRecord>& views = pre.CurrentViews();
        out.Put(views.size());
        if (view >= 0 && std::size_t(view) < views.size())
            out.Put(views[std::size_t(view)].viewport);
        out.Put(pre.currentView);
        out.Put(pre.CurrentView().viewport);
        out.Put(pre.postprocessInputs.skyCubePublished), out.Put(pre.postprocessInputs.skyCube.IsValid());
        for (std::size_t at = 0; at < list.size(); at += 8)
            out.Note(list.data() + at), out.Note(members.data() + at);
        for (std::size_t i = 0; i < list.size(); ++i) {
            render::RenderObject* o = list[i];
            Member& m = members[i];
            const void* type = TypeWord(o);
            if (m.object != o || m.type != type) {
                m = {o, type, KindOf(o)};
                valid = false;
            }
            out.Put(o);
            out.Put(type);
            if (!PutMember(out, o, m.kind, pre))
                return false;
        }
        return !out.Full();
    }

    // The lines the kept passes' shader checks read.
    void NotePassLines() {
        for (const KeptPass& p : capture.passes) {
            snapshot.Note(&p);
            snapshot.Note(&p + 1);
            snapshot.Note(p.material);
            snapshot.Note(&p.material->effect);
            if (const PostprocessEffect::ShaderCacheEntry* e = p.effect->KeptShaders(p.material)) {
                snapshot.Note(e);
                snapshot.Note(&e->pair);
                snapshot.Note(&e->effectAsset->deleted);
                snapshot.Note(&e->effectAsset->value);
                snapshot.Note(e->held);
                const auto* effect = static_cast<const render::Effect*>(e->effect.get());
                snapshot.Note(&effect->initialised);
                snapshot.Note(&effect->expandedValid);
                snapshot.Note(&effect->expandedRevision);
            }
        }
    }

    // Whether every kept pass still draws with the pair its effect would take now.
    bool PassesHold() const {
        for (const KeptPass& p : capture.passes) {
            const PostprocessEffect::ShaderCacheEntry* e = p.effect->KeptShaders(p.material);
            if (!e || e->pair.vertex.data() != p.shaders.vertex.data() ||
                e->pair.vertex.size() != p.shaders.vertex.size() ||
                e->pair.fragment.data() != p.shaders.fragment.data() ||
                e->pair.fragment.size() != p.shaders.fragment.size())
                return false;
        }
        return true;
    }

    // The kept passes, each followed by what its effect does after its pass; the
    // members' once-a-frame steps are marked as run.
    void Replay(render::PreRender& pre) {
        for (const KeptPass& p : capture.passes) {
            render::PassResult r = render::PassResult::Failed;
            std::string_view report;
            switch (p.kind) {
            case KeptPass::Kind::Tonemapping:
                r = pre.RunTonemappingPass(*pre.currentTargetView, p.shaders, p.values[0], p.values[1]);
                report = "Tonemapping";
                break;
            case KeptPass::Kind::Fxaa:
                r = pre.RunFxaaPass(*pre.currentTargetView, p.shaders, p.values[0], p.values[1], p.values[2]);
                report = "Fxaa";
                break;
            case KeptPass::Kind::Screen:
                r = pre.RunScreenPass(*pre.currentTargetView, p.screenKind, p.shaders, p.color);
                report = "ScreenComposite";
                break;
            }
            p.effect->AfterPass(r, report);
            // A pass that did not record is walked again next frame.
            if (r != render::PassResult::Recorded)
                valid = false;
        }
        unsigned bit = 0;
        for (const Member& m : members) {
            if (!m.object->enabled)
                continue;
            if (m.kind == MemberKind::Transition || m.kind == MemberKind::ScreenColor) {
                if (snapshot.KeptFrameBit(bit++)) {
                    auto* e = static_cast<PostprocessEffect*>(m.object);
                    bool& prepared = m.kind == MemberKind::Transition
                                         ? static_cast<ScreenTransitionEffect*>(e)->prepared
                                         : static_cast<ScreenColorEffect*>(e)->prepared;
                    std::uint64_t& frame = m.kind == MemberKind::Transition
                                               ? static_cast<ScreenTransitionEffect*>(e)->preparedFrame
                                               : static_cast<ScreenColorEffect*>(e)->preparedFrame;
                    prepared = true;
                    frame = pre.frameIndex;
                }
            }
        }
    }
};

void SceneRendering::WalkOrReplayEffects(std::uint32_t viewIndex) {
    const std::vector<render::RenderObject*>& list = effectsAndAuxiliaryObjects;
    render::PreRender& pre = *context_;
    const std::int32_t view = viewIndex > 0x7fffffffu ? -1 : std::int32_t(viewIndex);
    if (!replay_)
        replay_ = std::make_unique<ChainReplay>();
    ChainReplay& r = *replay_;
    if (r.valid) {
        r.snapshot.Fetch();
        if (r.Take(false, list, pre, view) && r.snapshot.Same(true) && r.PassesHold()) {
            pre.BeginDebugRegion("RenderEffectsAndAuxiliaryObjects");
            r.Replay(pre);
            pre.EndDebugRegion();
            ++replayedWalks;
            return;
        }
    }
    r.valid = false;
    if (!r.Take(true, list, pre, view)) {
        RenderList(list, "RenderEffectsAndAuxiliaryObjects", viewIndex);
        return;
    }
    r.capture.passes.clear();
    r.capture.unkept = false;
    struct CaptureScope {
        explicit CaptureScope(PassCapture* c) : saved(ActivePassCapture()) { ActivePassCapture() = c; }
        ~CaptureScope() { ActivePassCapture() = saved; }
        CaptureScope(const CaptureScope&) = delete;
        CaptureScope& operator=(const CaptureScope&) = delete;
        PassCapture* saved;
    };
    {
        CaptureScope scope(&r.capture);
        RenderList(list, "RenderEffectsAndAuxiliaryObjects", viewIndex);
    }
    if (r.capture.unkept)
        return;
    r.NotePassLines();
    r.snapshot.Keep();
    // Kept only as a fixed point: the walk left everything it reads as it found it.
    r.valid = r.Take(false, list, pre, view) && r.snapshot.Same(false);
}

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
    if (context_ && !effectsAndAuxiliaryObjects.empty())
        WalkOrReplayEffects(viewIndex);
    else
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
    replay_.reset();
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
