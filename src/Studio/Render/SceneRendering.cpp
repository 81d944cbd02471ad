#include "Studio/Render/SceneRendering.h"

#include "Core/Asset/Asset.h"
#include "Core/CommandLine.h"
#include "Core/Thread/FrameInputsRevision.h"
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
// effects recorded them (KeptPass), and what it read that may change from frame to
// frame. What the walk reads of its members (each member's `enabled`, viewport,
// scissor and context, the effects' own tunable and state fields, the spheres' count,
// a pointer's device), the switches and the list itself are watched where they are
// written: they are render::Watched fields, and the kept walk's render::WatchedPlaces
// holds the list, each member and the switches, so that every change of one of them
// (and the end of a member) advances one revision, compared as a number; the effects'
// kept shader entries lie inside them and are written only where that advances it.
// Compared besides: the frame values read through calls (FrameInputsRevision, which
// every change of a named value or a material value moves, the views, recorder open,
// the target and, once published, the sky cube's handle);
// the front end's own fields (target view and size, draws suspended, renderer state
// flags, current view, the sky cube); and, for each kept pass, the shader check's
// inputs (the material's link, the link's asset and its value, the effect's texts),
// which are written in place in many places and so are watched field by field. The
// replay records each pass with the pipeline its look-up gave when it was kept, while
// no pipeline slot of the front end was written since (PreRender::
// SettledFullscreenPipeline), and selects the target again itself. A walk
// is kept only when it is a fixed point: its writes left the revision and everything
// compared as they were, so a frame that starts from the same values walks exactly as
// it did. What it cannot stand for (the frame number or time, the view's matrices,
// this frame's sky cube or outline, a skip's report) marks the walk unkept
// (NoteUnkeptRead). Members of other types (or spheres to draw, a VR pointer with a
// device) are never kept: their walk runs every frame.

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

// The fields a kept walk depends on, watched where they live: each field is taken as
// aligned pieces of 8, 4, 2 or 1 bytes (so no read leaves the field), their values are
// noted when the walk is kept, and a later frame compares every piece with its note.
// All addresses are known before the compare starts, so the reads (each a cold line
// after a GL frame) do not wait for one another, and the compare has no branch.
class WatchedFields {
public:
    void Clear() {
        w8_.clear(), w4_.clear(), w2_.clear(), w1_.clear();
        stages_ = 0;
        lines_ = 0;
        whole_ = true;
    }
    // Ends a stage: the fields of a stage are read only once those before it hold.
    void EndStage() {
        if (stages_ == kMaxStages || w8_.size() > kMaxPieces || w4_.size() > kMaxPieces || w2_.size() > kMaxPieces ||
            w1_.size() > kMaxPieces) {
            whole_ = false; // more than the ends can say: such a record never holds
            return;
        }
        ends_[stages_++] = {std::uint16_t(w8_.size()), std::uint16_t(w4_.size()), std::uint16_t(w2_.size()),
                            std::uint16_t(w1_.size())};
    }
    std::size_t Stages() const { return stages_; }
    // Whether every field put was noted in a stage (false: the record cannot be trusted).
    bool Whole() const { return whole_; }
    void Field(const void* p, std::size_t size) {
        std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t end = at + size;
        while (at < end) {
            std::size_t piece = 8;
            while (piece > 1 && (at % piece != 0 || at + piece > end))
                piece /= 2;
            const void* a = reinterpret_cast<const void*>(at);
            switch (piece) {
            case 8: w8_.push_back({a, Load<std::uint64_t>(a)}); break;
            case 4: w4_.push_back({a, Load<std::uint32_t>(a)}); break;
            case 2: w2_.push_back({a, Load<std::uint16_t>(a)}); break;
            default: w1_.push_back({a, Load<std::uint8_t>(a)}); break;
            }
            at += piece;
        }
    }
    template <class T>
    void Put(const T& field) {
        Field(&field, sizeof field);
    }
    // Whether every piece of that stage still holds the value it held when it was noted.
    bool Hold(std::size_t stage) const {
        const Ends& from = stage ? ends_[stage - 1] : Ends{};
        const Ends& to = ends_[stage];
        return (Differ(w8_, from[0], to[0]) | Differ(w4_, from[1], to[1]) | Differ(w2_, from[2], to[2]) |
                Differ(w1_, from[3], to[3])) == 0;
    }
    // Also asks for this line in Fetch: one the check reads through calls (where it was
    // when the walk was kept; a line that moved since is fetched in vain). A few only.
    void AddLine(const void* p) {
        if (lines_ < lineAt_.size())
            lineAt_[lines_++] = p;
    }
    // Asks for the line of every piece and the added lines (a fetch never faults and
    // decides nothing). The pieces' own notes are read here as the compare reads them,
    // so no list of lines of their own is kept: after a GL frame every line the check
    // reads is a cold one, and the fetches in flight at once are few.
    void Fetch() const {
        for (std::size_t i = 0; i < lines_; ++i)
            __builtin_prefetch(lineAt_[i]);
        FetchPieces(w8_), FetchPieces(w4_), FetchPieces(w2_), FetchPieces(w1_);
    }

private:
    template <class W>
    struct Piece {
        const void* at;
        W value;
    };
    template <class W>
    static W Load(const void* p) {
        W v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    template <class W>
    static std::uint64_t Differ(const std::vector<Piece<W>>& pieces, std::size_t from, std::size_t to) {
        W d = 0;
        for (std::size_t i = from; i < to; ++i)
            d |= W(Load<W>(pieces[i].at) ^ pieces[i].value);
        return d;
    }
    template <class W>
    static void FetchPieces(const std::vector<Piece<W>>& pieces) {
        for (const Piece<W>& p : pieces)
            __builtin_prefetch(p.at);
    }
    // The stages' ends and the added lines live in the record itself, beside the
    // pieces' lists: no list of their own to fetch first.
    static constexpr std::size_t kMaxStages = 8;
    static constexpr std::size_t kMaxPieces = 0xffff;
    using Ends = std::array<std::uint16_t, 4>;
    std::array<Ends, kMaxStages> ends_{};
    std::size_t stages_ = 0;
    std::array<const void*, 4> lineAt_{};
    std::size_t lines_ = 0;
    bool whole_ = true;
    std::vector<Piece<std::uint64_t>> w8_;
    std::vector<Piece<std::uint32_t>> w4_;
    std::vector<Piece<std::uint16_t>> w2_;
    std::vector<Piece<std::uint8_t>> w1_;
};

// Whether a member's walk can be kept. What the walk reads of the members (each
// member's `enabled`, viewport, scissor and context, the effects' own tunable and state
// fields, the spheres' count, a pointer's device) is watched where it is written
// (render::Watched): every change advances the revision of the kept walk's
// render::WatchedPlaces, which holds each member and the switches and is compared as
// one number.
bool KeepableMember(render::RenderObject* o, MemberKind kind) {
    if (!o->enabled)
        return true; // the walk does not touch it
    switch (kind) {
    case MemberKind::Other:
        return false;
    case MemberKind::Spheres:
        // Nothing to draw: its walk takes the view's viewport and draws nothing.
        return static_cast<SphereSpriteObject*>(o)->count == 0;
    case MemberKind::VrPointer:
        // Without a device it prepares no view.
        return static_cast<VRPointerObject*>(o)->vr == nullptr;
    default:
        return true;
    }
}

// Where the fields the walk reads of a member lie: the object as its kind's type.
std::pair<const void*, std::size_t> MemberPlace(render::RenderObject* o, MemberKind kind) {
    switch (kind) {
    case MemberKind::Spheres: return {static_cast<SphereSpriteObject*>(o), sizeof(SphereSpriteObject)};
    case MemberKind::VrPointer: return {static_cast<VRPointerObject*>(o), sizeof(VRPointerObject)};
    case MemberKind::Ssao: return {static_cast<SSAOEffect*>(o), sizeof(SSAOEffect)};
    case MemberKind::GodRays: return {static_cast<GodRaysEffect*>(o), sizeof(GodRaysEffect)};
    case MemberKind::Ssr: return {static_cast<ScreenSpaceReflectionEffect*>(o), sizeof(ScreenSpaceReflectionEffect)};
    case MemberKind::Dof: return {static_cast<DepthOfFieldEffect*>(o), sizeof(DepthOfFieldEffect)};
    case MemberKind::Tonemapping: return {static_cast<TonemappingEffect*>(o), sizeof(TonemappingEffect)};
    case MemberKind::Outline: return {static_cast<OutlineEffect*>(o), sizeof(OutlineEffect)};
    case MemberKind::Fxaa: return {static_cast<FXAAEffect*>(o), sizeof(FXAAEffect)};
    case MemberKind::Transition: return {static_cast<ScreenTransitionEffect*>(o), sizeof(ScreenTransitionEffect)};
    case MemberKind::ScreenColor: return {static_cast<ScreenColorEffect*>(o), sizeof(ScreenColorEffect)};
    case MemberKind::Other: break;
    }
    return {o, sizeof(render::RenderObject)}; // a disabled member of another type: its `enabled`
}

// The once-a-frame step of a screen effect runs when it has not run in this frame yet.
bool StepsThisFrame(const render::PreRender& pre, render::RenderObject* o, MemberKind kind) {
    const auto runs = [&](bool prepared, std::uint64_t frame) { return !(prepared && frame == pre.frameIndex); };
    if (kind == MemberKind::Transition) {
        const auto* t = static_cast<const ScreenTransitionEffect*>(o);
        return runs(t->prepared, t->preparedFrame);
    }
    const auto* c = static_cast<const ScreenColorEffect*>(o);
    return runs(c->prepared, c->preparedFrame);
}

// Asks for the line StepsThisFrame reads (decides nothing).
void FetchSteps(const render::RenderObject* o, MemberKind kind) {
    if (kind == MemberKind::Transition)
        __builtin_prefetch(&static_cast<const ScreenTransitionEffect*>(o)->prepared);
    else
        __builtin_prefetch(&static_cast<const ScreenColorEffect*>(o)->prepared);
}

} // namespace

struct SceneRendering::ChainReplay {
    ChainReplay() = default;
    ChainReplay(const ChainReplay&) = delete;
    ChainReplay& operator=(const ChainReplay&) = delete;
    struct Member {
        render::RenderObject* object = nullptr;
        const void* type = nullptr;
        MemberKind kind = MemberKind::Other;
    };
    // What is read through calls rather than from fields.
    struct Frame {
        const void* thread = nullptr; // the named values' copies are each thread's own
        std::int32_t view = 0;
        // The named values' and the material values' changes (FrameInputsRevision).
        std::uint64_t frameInputs = 0;
        // What the walk reads of the list, its members and the switches (`places`).
        std::uint64_t walkState = 0;
        bool open = false;
        std::size_t views = 0;
        std::array<std::int32_t, 4> viewViewport{};
        std::array<std::int32_t, 4> currentViewport{};
        // Handles are valid while their pools are open. The sky cube's handle is
        // looked at only once it is published (so only then compared).
        bool targetEmpty = true;
        bool skyCube = false;
        bool operator==(const Frame&) const = default;
    };
    // What a frame's check reads of the record comes first, on as few lines as it can.
    // The kept walk may be recorded again (what it watches and its passes are whole).
    bool valid = false;
    // The last walk was watched and its passes taken (or replayed).
    bool passesKnown = false;
    // The list, its members and the switches: a change of what the walk reads of them
    // advances its revision (Frame::walkState).
    render::WatchedPlaces places;
    Frame frame;
    // Read in this order, each only once the ones before hold (their objects live while
    // those do): the frame's fields; the target's; the effects' material links; the
    // link's assets and the effects; the assets' values' heap blocks.
    // (The links, the assets' values and the effects' texts are written in place in
    // many places, so they are watched here rather than behind writers.)
    WatchedFields watched;
    // The members whose steps run once a frame, and whether each ran in the kept walk.
    std::vector<std::pair<Member, bool>> stepped;
    std::vector<Member> members;
    std::vector<render::RenderObject*> list;
    PassCapture capture;
    // Per kept pass, the pipeline its look-up gives without changing anything (null:
    // looked up), while the front end's pipeline slots stand (`pipelineWrites`).
    std::vector<const render::ResourceHandle*> pipelines;
    std::uint64_t pipelineWrites = 0;
    // The member that stopped the last watch (a member of another type, spheres to
    // draw, a pointer with a device): while it still does, in the same list, the walk
    // runs without being watched (the studio's billboards keep most lists so).
    std::size_t blocker = SIZE_MAX;

    bool StillBlocked(const std::vector<render::RenderObject*>& l) const {
        if (blocker >= l.size() || l.size() != list.size() || !std::equal(l.begin(), l.end(), list.begin()))
            return false;
        const Member& m = members[blocker];
        render::RenderObject* o = m.object;
        if (TypeWord(o) != m.type || !o->enabled)
            return false;
        switch (m.kind) {
        case MemberKind::Other:
            return true;
        case MemberKind::Spheres:
            return static_cast<const SphereSpriteObject*>(o)->count != 0;
        case MemberKind::VrPointer:
            return static_cast<const VRPointerObject*>(o)->vr != nullptr;
        default:
            return false; // stopped by the frame or a full watch: try again
        }
    }

    bool TakeFrame(Frame& f, render::PreRender& pre, std::int32_t view) const {
        // A walk whose first view look-up would make the view list is not kept.
        if (pre.viewStack.empty() || pre.viewStack.back().empty())
            return false;
        static thread_local const char thread = 0;
        f.thread = &thread;
        f.view = view;
        f.frameInputs = FrameInputsRevision();
        f.walkState = places.Revision();
        f.open = pre.frameRecorder.IsOpen();
        // What CurrentViews and CurrentView give once the list exists, read here
        // rather than through their calls (their code is one more cold page).
        const std::vector<render::ViewRecord>& views = pre.viewStack.back();
        f.views = views.size();
        if (view >= 0 && std::size_t(view) < views.size())
            std::copy_n(views[std::size_t(view)].viewport, 4, f.viewViewport.begin());
        std::copy_n(views[pre.currentView < views.size() ? pre.currentView : 0].viewport, 4, f.currentViewport.begin());
        f.targetEmpty = !pre.currentTargetView || pre.currentTargetView->IsEmpty();
        f.skyCube = pre.postprocessInputs.skyCubePublished && pre.postprocessInputs.skyCube.IsValid();
        return true;
    }

    // Notes the frame and the members as they stand before a walk; false when the
    // walk cannot be kept.
    bool WatchBeforeWalk(const render::Watched<std::vector<render::RenderObject*>>& watchedList, render::PreRender& pre,
                         std::int32_t view) {
        const std::vector<render::RenderObject*>& l = watchedList;
        watched.Clear();
        stepped.clear();
        blocker = SIZE_MAX;
        list = l;
        // The places are watched before the walk, so that its own changes move the
        // revision and keep it from being taken for a fixed point.
        places.Clear();
        const PostprocessSwitches& switches = GetPostprocessSwitches();
        if (!places.Add(&switches, sizeof switches) || !places.Add(&watchedList, sizeof watchedList)) {
            places.Clear();
            return false;
        }
        if (!TakeFrame(frame, pre, view))
            return false;
        WatchedFields& f = watched;
        f.Put(pre.currentTargetView), f.Put(pre.drawsSuspended), f.Put(pre.rendererStateFlags), f.Put(pre.currentView);
        f.Put(pre.postprocessInputs.skyCubePublished), f.Put(pre.postprocessInputs.skyCube);
        f.EndStage();
        if (const render::RenderTargetView* t = pre.currentTargetView)
            f.Put(t->handle), f.Put(t->width), f.Put(t->height);
        f.EndStage();
        members.resize(l.size());
        for (std::size_t i = 0; i < l.size(); ++i) {
            render::RenderObject* o = l[i];
            Member& e = members[i];
            const void* type = TypeWord(o);
            if (e.object != o || e.type != type)
                e = {o, type, KindOf(o)};
            if (!KeepableMember(o, e.kind)) {
                blocker = i;
                places.Clear();
                return false;
            }
            const auto [at, size] = MemberPlace(o, e.kind);
            if (!places.Add(at, size)) {
                places.Clear();
                return false;
            }
            if (o->enabled && (e.kind == MemberKind::Transition || e.kind == MemberKind::ScreenColor))
                stepped.emplace_back(e, StepsThisFrame(pre, o, e.kind));
        }
        return true;
    }

    // After a walk: whether it left everything it read as it found it, and notes what
    // the kept passes' shader checks read (the pairs as the walk took them).
    bool KeepAfterWalk(render::PreRender& pre, std::int32_t view) {
        Frame now;
        // The walk's own writes of watched fields moved the revision: it is no fixed point.
        if (!TakeFrame(now, pre, view) || !(now == frame) || !watched.Hold(0) || !watched.Hold(1))
            return false;
        // The shader checks' fields in three stages: the links and entries, then the
        // assets and effects they hold, then the assets' values' heap blocks.
        std::vector<const PostprocessEffect::ShaderCacheEntry*> entries;
        for (const KeptPass& p : capture.passes) {
            // The replay records into this front end and selects its target again; the
            // effect's own fields (its kept shader entries among them) are watched as
            // a member's.
            if (p.effect->GetContext() != &pre ||
                std::none_of(members.begin(), members.end(), [&](const Member& m) { return m.object == p.effect; }))
                return false;
            const PostprocessEffect::ShaderCacheEntry* e = p.effect->KeptShaders(p.material);
            if (!e || e->pair.vertex.data() != p.shaders.vertex.data() ||
                e->pair.vertex.size() != p.shaders.vertex.size() ||
                e->pair.fragment.data() != p.shaders.fragment.data() ||
                e->pair.fragment.size() != p.shaders.fragment.size())
                return false;
            // The entries lie inside the effect, a watched member, and are written only
            // where that advances the revision; the material's link is not.
            watched.Put(p.material->effect.asset);
            entries.push_back(e);
        }
        watched.EndStage();
        for (const PostprocessEffect::ShaderCacheEntry* e : entries) {
            watched.Put(e->effectAsset->deleted), watched.Put(e->effectAsset->value);
            const auto* effect = static_cast<const render::Effect*>(e->effect.get());
            watched.Put(effect->initialised), watched.Put(effect->expandedValid);
            watched.Put(effect->expandedRevision);
        }
        watched.EndStage();
        for (const PostprocessEffect::ShaderCacheEntry* e : entries)
            watched.Put(*e->held);
        watched.EndStage();
        if (!watched.Whole())
            return false;
        // What TakeFrame reads through calls: the view list and its records, the
        // recorder's frame.
        watched.AddLine(&pre.viewStack.back());
        const std::vector<render::ViewRecord>& views = pre.CurrentViews();
        if (view >= 0 && std::size_t(view) < views.size())
            watched.AddLine(views[std::size_t(view)].viewport);
        watched.AddLine(pre.CurrentView().viewport);
        watched.AddLine(&pre.frameRecorder.Builder().open);
        NoteSettledPipelines(pre);
        return true;
    }

    static render::FullscreenPassKind PassKind(const KeptPass& p) {
        switch (p.kind) {
        case KeptPass::Kind::Tonemapping: return render::FullscreenPassKind::Tonemapping;
        case KeptPass::Kind::Fxaa: return render::FullscreenPassKind::Fxaa;
        case KeptPass::Kind::Screen: break;
        }
        return p.screenKind == 0 ? render::FullscreenPassKind::ScreenTransition : render::FullscreenPassKind::ScreenColor;
    }

    void NoteSettledPipelines(const render::PreRender& pre) {
        pipelines.clear();
        for (const KeptPass& p : capture.passes)
            pipelines.push_back(pre.SettledFullscreenPipeline(PassKind(p), p.shaders));
        pipelineWrites = pre.FullscreenPipelineWrites();
    }

    // Whether this frame starts from what the kept walk started from.
    bool Holds(render::PreRender& pre, std::int32_t view) const {
        watched.Fetch();
        for (const auto& [m, ran] : stepped)
            FetchSteps(m.object, m.kind);
        Frame now;
        if (!TakeFrame(now, pre, view) || !(now == frame))
            return false;
        for (std::size_t stage = 0; stage < watched.Stages(); ++stage)
            if (!watched.Hold(stage))
                return false;
        for (const auto& [m, ran] : stepped)
            if (StepsThisFrame(pre, m.object, m.kind) != ran)
                return false;
        return true;
    }

    // The kept passes, each followed by what its effect does after its pass; the
    // members' once-a-frame steps are marked as run.
    void Replay(render::PreRender& pre) {
        for (std::size_t i = 0; i < capture.passes.size(); ++i) {
            const KeptPass& p = capture.passes[i];
            render::PassResult r = render::PassResult::Failed;
            std::string_view report;
            // The pass's pipeline as its look-up would give it, while no slot changed
            // (a look-up of an earlier pass may have).
            const render::ResourceHandle* settled =
                pre.FullscreenPipelineWrites() == pipelineWrites ? pipelines[i] : nullptr;
            switch (p.kind) {
            case KeptPass::Kind::Tonemapping:
                r = pre.RunTonemappingPass(*pre.currentTargetView, p.shaders, p.values[0], p.values[1], settled);
                report = "Tonemapping";
                break;
            case KeptPass::Kind::Fxaa:
                r = pre.RunFxaaPass(*pre.currentTargetView, p.shaders, p.values[0], p.values[1], p.values[2],
                                    settled);
                report = "Fxaa";
                break;
            case KeptPass::Kind::Screen:
                r = pre.RunScreenPass(*pre.currentTargetView, p.screenKind, p.shaders, p.color, settled);
                report = "ScreenComposite";
                break;
            }
            // What AfterPass does after a recorded pass (the effect's context is this
            // front end: KeepAfterWalk), without touching the effect.
            if (r == render::PassResult::Recorded) {
                pre.SetRenderTarget(pre.currentTargetView);
                continue;
            }
            p.effect->AfterPass(r, report);
            // A pass that did not record is walked again next frame.
            valid = false;
        }
        if (pre.FullscreenPipelineWrites() != pipelineWrites)
            NoteSettledPipelines(pre);
        for (const auto& [m, ran] : stepped) {
            if (!ran)
                continue;
            if (m.kind == MemberKind::Transition) {
                auto* t = static_cast<ScreenTransitionEffect*>(m.object);
                t->prepared = true;
                t->preparedFrame = pre.frameIndex;
            } else {
                auto* c = static_cast<ScreenColorEffect*>(m.object);
                c->prepared = true;
                c->preparedFrame = pre.frameIndex;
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
    r.passesKnown = false;
    if (r.valid && r.Holds(pre, view)) {
        // A region records only while debug markers are on (the region calls' own
        // first test); their code lies on a page of its own, cold after a GL frame.
        if (pre.debugMarkers)
            pre.BeginDebugRegion("RenderEffectsAndAuxiliaryObjects");
        r.Replay(pre);
        if (pre.debugMarkers)
            pre.EndDebugRegion();
        ++replayedWalks;
        r.passesKnown = true;
        return;
    }
    r.valid = false;
    if (r.StillBlocked(list) || !r.WatchBeforeWalk(effectsAndAuxiliaryObjects, pre, view)) {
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
    r.passesKnown = true;
    // Kept only as a fixed point: the walk left everything it reads as it found it.
    r.valid = !r.capture.unkept && r.KeepAfterWalk(pre, view);
}

bool SceneRendering::LastPassShaders(std::vector<render::ShaderPair>& out) const {
    out.clear();
    if (!replay_ || !replay_->passesKnown)
        return false;
    for (const KeptPass& p : replay_->capture.passes)
        out.push_back(p.shaders);
    return true;
}

// ---- scene rendering -------------------------------------------------------------------------------

SceneRendering::SceneRendering() = default;

SceneRendering::~SceneRendering() {
    replay_.reset(); // stops watching the members before they go
    effectsAndAuxiliaryObjects = std::vector<render::RenderObject*>{};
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
        AppendEffect(debugObject.get());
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
        AppendEffect(billboardSphereObject.get());
    }
    if (!has("disable-point-sprite-sphere-object")) {
        pointSpriteSphereObject = std::make_unique<PointSpriteSphereObject>(context, "PointSpriteSphereObject");
        AppendEffect(pointSpriteSphereObject.get());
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
        AppendEffect(ssaoEffect.get());
        GetPostprocessSwitches().ssao = has("enable-ssao");
    }
    if (!has("disable-billboard-object")) {
        billboardObject = std::make_unique<BillboardObject>(context);
        AppendEffect(billboardObject.get());
        billboardTextureObject = std::make_unique<BillboardTextureObject>(context);
        AppendEffect(billboardTextureObject.get());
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
    // The debug texts come after the list: their lines arrive while it runs.
    if (debugTextObject)
        debugTextObject->PrefetchLines();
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
    AppendEffect(object.get());
    objects.push_back(std::move(object));
}

void SceneRendering::AppendEffect(render::RenderObject* object) {
    std::vector<render::RenderObject*> list = effectsAndAuxiliaryObjects;
    list.push_back(object);
    effectsAndAuxiliaryObjects = std::move(list);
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
    effectsAndAuxiliaryObjects = std::vector<render::RenderObject*>{};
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
