/*
 * Decides per view whether each screen effect runs, and hands its shaders and numbers to the
 * PreRender pass that draws it. PrepareView comes first: it takes over changed settings from the
 * YQLog store and accepts or refuses the view. Render then checks switches and target, finds the
 * shaders through a small cache, runs the pass and restores the render target. Render returns
 * false when the pass failed, true when it was drawn or left out. Settings are read from
 * per-thread copies that are renewed when the store's revision moves.
 */
#include "Studio/Render/PostprocessEffect.h"

#include "Core/Asset/Asset.h"
#include "Core/CommandLine.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Render/Effect.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/RenderEnums.h"
#include "Scene/ConfigMap.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

namespace yq::studio {

using render::PassResult;

namespace {

// A watched field's value for this call, written once when the call returns: a call
// that ends as the one before did leaves the field, and so its watchers, as it was.
template <class T>
struct FinalValue {
    FinalValue(render::Watched<T>& f, T first) : field(f), value(first) {}
    render::Watched<T>& field;
    T value;
    // A copy would write the field a second time when it is destroyed, so copying is barred.
    FinalValue(const FinalValue&) = delete;
    FinalValue& operator=(const FinalValue&) = delete;
    // Runs on every way out of the function, so an early return writes the first value given
    // unless the body replaced it.
    ~FinalValue() { field = value; }
};

// Guards the set returned by Reported(), which can be used from several threads. Hold it for each
// access.
std::mutex g_reportedMutex;
std::set<std::string, std::less<>>& Reported() {
    static std::set<std::string, std::less<>> names;
    return names;
}

// Turns NaN and both infinities into 0 so they do not reach a shader block.
float FiniteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

// Radians in one degree, pi / 180.
constexpr float kDegree = 0.017453292f;

// Copies 16 floats in the matrix's own storage order; `out` needs room for all of them.
void PutMatrix(float* out, const Mat4f& m) { std::memcpy(out, m.Data(), 16 * sizeof(float)); }

// Indexed by EffectValue, so the order must follow the enumerators. A list that is too short still
// compiles and leaves empty names at its end, so add a name together with its enumerator.
constexpr std::array<std::string_view, std::size_t(EffectValue::Count)> kEffectValueNames = {
    "Dev/EnableSSAO", "Dev/SSAORadius", "Dev/SSAOIntensity", "Dev/Ocean/Horizon", "Dev/Ocean/WaterLevel",
    "Dev/SunAzimuth", "Dev/SunAltitude", "Dev/GodRays", "Dev/GodRays/Intensity", "Dev/GodRays/Exposure",
    "Dev/LensFlare", "Dev/LensFlare/Intensity", "Dev/EnableSSR", "Dev/EnableDOF", "Dev/EnableToneMapping",
    "Dev/ToneMapping/Brightness", "Dev/ToneMapping/Contrast", "Dev/EnableOutline", "Effect/FXAA",
    "Dev/EnableScreenTransition", "Dev/ScreenTransition/AnimationDuration", "Dev/ScreenTransition/FadeType",
    "Dev/EnableScreenColor",
};

// Read plainly (never created by a read): found in the store once someone sets them.
constexpr bool IsPlainValue(EffectValue v) {
    return v == EffectValue::OceanHorizon || v == EffectValue::OceanWaterLevel || v == EffectValue::SunAzimuth ||
           v == EffectValue::SunAltitude;
}

// One thread's copies of the effects' values (the store is the process's one
// instance, so the kept places stay valid for the process).
struct EffectValueCopies {
    // The process's store (never destroyed), kept so a read makes no call to find it.
    YQLog* log = &YQLog::Get();
    // The store's watched revision the copies belong to; 0: read them again.
    std::uint64_t revision = 0;
    // Null until the value was found or created. The entry of `values` at the same index means
    // something only once this one is set.
    std::array<const float*, std::size_t(EffectValue::Count)> slots{};
    std::array<float, std::size_t(EffectValue::Count)> values{};
};

// When the store has not changed this costs one comparison of revisions. Otherwise it looks again
// for plain values still missing and reads all slots anew. The reference is to the calling
// thread's own copies, so no lock is needed to use it.
EffectValueCopies& FreshCopies() {
    thread_local EffectValueCopies copies;
    YQLog& log = *copies.log;
    const std::uint64_t now = log.WatchedRevision();
    if (copies.revision != now) {
        // Plain values the store lacked may exist now (a creation moved the revision).
        for (std::size_t i = 0; i < copies.slots.size(); ++i)
            if (!copies.slots[i] && IsPlainValue(EffectValue(i)))
                copies.slots[i] = log.FindWatchedValueSlot(kEffectValueNames[i]);
        log.ReadSlots(copies.slots, copies.values);
        // The revision seen before reading: a change while reading moves it past
        // this, and the next read takes the copies again.
        copies.revision = now;
    }
    return copies;
}

// The copy of a changed-tested value, created in the store with `known` on its
// first use.
float ChangeTestedCopy(EffectValue v, float known) {
    EffectValueCopies& c = FreshCopies();
    const std::size_t i = std::size_t(v);
    // After the first use the slot is known and the copy just refreshed is the answer.
    if (c.slots[i])
        return c.values[i];
    c.slots[i] = c.log->WatchValueSlot(kEffectValueNames[i], known);
    c.revision = 0; // a value that existed already may differ from the copy
    return FreshCopies().values[i];
}

// A NaN on either side counts as different, so a stored NaN is reported as a change on every call.
bool Differs(float stored, float known) { return std::isnan(stored) || std::isnan(known) || stored != known; }

} // namespace

// `value` is the caller's last known value and also what the store is given if it lacks the entry.
// With 1.0 known and 2.5 stored, the call writes 2.5 and returns true; the next one finds them
// equal and returns false.
bool EffectChangeTest(EffectValue v, float& value) {
    // Plain values are refused because the path below would create them in the store.
    if (std::size_t(v) >= kEffectValueNames.size() || IsPlainValue(v))
        return false;
    const float stored = ChangeTestedCopy(v, value);
    if (!Differs(stored, value))
        return false;
    value = stored;
    return true;
}

// The switch counterpart of EffectChangeTest: on is compared as exactly 1 and off as 0, and a
// differing number turns it on above 0.5. A stored 0.7 therefore returns true while `on` stays
// true, and a NaN switches off.
bool EffectSwitchTest(EffectValue v, bool& on) {
    if (std::size_t(v) >= kEffectValueNames.size() || IsPlainValue(v))
        return false;
    const float known = on ? 1.0f : 0.0f;
    const float stored = ChangeTestedCopy(v, known);
    if (!Differs(stored, known))
        return false;
    on = stored > 0.5f;
    return true;
}

bool EffectChangeTest(EffectValue v, render::Watched<float>& value) {
    // The test works on a plain local, so the watched field is assigned only when the store held
    // something else and its watchers are otherwise left alone.
    float f = value;
    if (!EffectChangeTest(v, f))
        return false;
    value = f;
    return true;
}

bool EffectSwitchTest(EffectValue v, render::Watched<bool>& on) {
    bool b = on;
    if (!EffectSwitchTest(v, b))
        return false;
    on = b;
    return true;
}

// Gives `def` while the store has no such value and does not write it there, so callers can choose
// different defaults: for the water level SSAOEffect uses 0 and DepthOfFieldEffect -1e9. A stored
// NaN or infinity is passed on, so callers filter it where it matters.
float EffectPlainValue(EffectValue v, float def) {
    if (std::size_t(v) >= kEffectValueNames.size())
        return def;
    const EffectValueCopies& c = FreshCopies();
    return c.slots[std::size_t(v)] ? c.values[std::size_t(v)] : def;
}

void SetPostCompositePending(bool pending) {
    // Set every frame, changed rarely: the value is watched, so while the store's
    // revision has not moved since this thread wrote it, it still holds that value
    // and the write (a lock) is skipped.
    struct Written {
        const float* slot = nullptr;
        std::uint64_t revision = 0;
        float value = 0;
    };
    thread_local Written written;
    static YQLog& log = YQLog::Get();
    const float v = pending ? 1.0f : 0.0f;
    // All three must hold. A moved revision may mean that someone else wrote this value, so it is
    // written again even if this thread's last value was the same.
    if (written.slot && written.value == v && written.revision == log.WatchedRevision())
        return;
    if (!written.slot)
        written.slot = log.WatchValueSlot("Client/PostCompositePending", v);
    // The revision comes from the write itself. Asking for it afterwards could pick up another
    // thread's later change and hide it from the test above.
    written.revision = log.SetSlotValue(written.slot, v);
    written.value = v;
}

// One record for the process, built on first use. A switch changed by one effect object is seen by
// every other of its kind, unlike `enabled`, `godRays` and `lensFlare`, which belong to their
// object.
PostprocessSwitches& GetPostprocessSwitches() {
    static PostprocessSwitches switches;
    return switches;
}

Guid BuiltinIdFromBytes(const std::array<std::uint8_t, 16>& bytes) {
    // Bytes 8 to 15 are placed first and bytes 0 to 7 after them.
    std::uint8_t swapped[16];
    // Guid::FromBytes reads the second word first.
    std::copy(bytes.begin() + 8, bytes.end(), swapped);
    std::copy(bytes.begin(), bytes.begin() + 8, swapped + 8);
    return Guid::FromBytes(swapped);
}

std::shared_ptr<render::Material> LoadBuiltinMaterial(const std::array<std::uint8_t, 16>& bytes) {
    return render::GetMaterialAsset(BuiltinIdFromBytes(bytes));
}

std::shared_ptr<render::Material> LoadBuiltinMaterial(const char* id) {
    return render::GetMaterialAsset(Guid::FromString(id));
}

// Returns the pointer by reference, so a caller installs or removes a capture by assigning to it.
// Each thread has its own, which starts as null.
PassCapture*& ActivePassCapture() {
    thread_local PassCapture* capture = nullptr;
    return capture;
}

void ReportSkippedEffect(render::PreRender& pre, std::string_view name, const render::RenderObject& object) {
    // A walk that skips is not kept: its report belongs to the walk.
    NoteUnkeptRead();
    if (!CommandLine::ProcessWide().HasOption("render-report"))
        return;
    {
        // The lock covers only the set and is released before logging. An effect name is reported
        // once, until ResetReportedEffects clears the set.
        std::lock_guard lock(g_reportedMutex);
        if (!Reported().emplace(name).second)
            return;
    }
    const render::RenderTargetView* target = pre.currentTargetView;
    // The target may be missing here, as that is one reason for a skip; its size is then logged as
    // 0 x 0.
    const bool hasTarget = target && !target->IsEmpty();
    YQ_LOG_WARN("RenderEffect: {} skipped its frame pass this frame (draw passes {}, viewport {},{} {}x{}, scissor {}, "
                "scene {}x{})",
                name, pre.frameRecorder.IsOpen() && !pre.drawsSuspended, object.viewport->x, object.viewport->y,
                object.viewport->width, object.viewport->height, object.scissorEnabled, hasTarget ? target->width : 0u,
                hasTarget ? target->height : 0u);
}

void ResetReportedEffects() {
    std::lock_guard lock(g_reportedMutex);
    Reported().clear();
}

// Looks in the run-time properties first and in the uniforms only if the key is absent there. On
// failure `out` keeps its value, which lets ReadMaterialDefaults preload a fallback. `wrongType`
// may be null; it tells a present but unusable value from a missing one.
bool MaterialFloat(render::Material* material, const std::string& key, float& out, bool* wrongType) {
    if (wrongType)
        *wrongType = false;
    if (!material)
        return false;
    // Most materials hold no run-time properties: an empty map costs no hashing.
    if (auto it = material->Properties().empty() ? material->Properties().end() : material->Properties().find(key);
        it != material->Properties().end()) {
        if (const float* f = std::get_if<float>(&it->second)) {
            out = *f;
            return true;
        }
        // A property of another type ends the search: the uniform of the same name is not tried.
        if (wrongType)
            *wrongType = true;
        return false;
    }
    if (auto it = material->Uniforms().empty() ? material->Uniforms().end() : material->Uniforms().find(key);
        it != material->Uniforms().end()) {
        // A uniform with another type id and one without a value both count as the wrong type.
        if (it->second.GetTypeId() == 1 && it->second.HasValue()) {
            out = it->second.As<float>();
            return true;
        }
        if (wrongType)
            *wrongType = true;
    }
    return false;
}

// ---- base --------------------------------------------------------------------------------------

PostprocessEffect::PostprocessEffect(render::PreRender* context, std::string effectName,
                                     std::shared_ptr<render::Material> base)
    : RenderObject(std::move(effectName), base.get()), baseMaterial(std::move(base)) {
    // The base class read the material pointer before the move into `baseMaterial`, since bases
    // are initialised ahead of members.
    SetContext(context);
}

// The size is looked at only after RenderObject::PrepareView has accepted the view. SSAOEffect
// asks for at least 2 pixels each way, the other callers for 1.
bool PostprocessEffect::PrepareBase(std::int32_t viewIndex, std::int32_t minSize) {
    return RenderObject::PrepareView(viewIndex) && viewport->width >= minSize && viewport->height >= minSize;
}

// Works on a plain record without a PreRender. The object's viewport has to start at 0,0 and match
// the target exactly; the view's viewport is held to the same rule only with `checkFrameView`.
bool PassesFullTargetTest(const FullTargetState& s, bool wideScissor, bool checkFrameView, bool needDrawPasses) {
    if (!s.hasTarget || (needDrawPasses && !s.canDrawPasses))
        return false;
    const std::int32_t w = s.targetWidth, h = s.targetHeight;
    const render::ViewportState& v = s.objectViewport;
    if (v.x != 0 || v.y != 0 || v.width != w || v.height != h)
        return false;
    if (checkFrameView) {
        const auto& f = s.frameViewport;
        if (f[0] != 0 || f[1] != 0 || f[2] != w || f[3] != h)
            return false;
    }
    if (!s.scissorEnabled)
        return true;
    const render::ViewportState& c = s.scissor;
    // The wide form accepts a scissor that reaches past the target: for 800 x 600, a scissor at
    // -5,-5 of 900 x 700 ends at 895 and 695 and passes, while the exact form refuses it. The sums
    // are 64-bit so that they cannot overflow.
    if (wideScissor)
        return c.x <= 0 && c.y <= 0 && std::int64_t(c.x) + c.width >= w && std::int64_t(c.y) + c.height >= h;
    return c.x == 0 && c.y == 0 && c.width == w && c.height == h;
}

// Collects the current state for PassesFullTargetTest. SSAO and reflections ask for the wide
// scissor without the view check; the other effects want the exact scissor and the view check.
// OutlineEffect alone does without open draw passes.
bool PostprocessEffect::FullTarget(bool wideScissor, bool checkFrameView, bool needDrawPasses) {
    render::PreRender* pre = GetContext();
    if (!pre)
        return false;
    FullTargetState s;
    const render::RenderTargetView* target = pre->currentTargetView;
    s.hasTarget = target && !target->IsEmpty();
    s.canDrawPasses = pre->frameRecorder.IsOpen() && !pre->drawsSuspended;
    // A missing target gives 0 here without being read through; the test then fails on
    // `hasTarget`.
    s.targetWidth = s.hasTarget ? std::int32_t(target->width) : 0;
    s.targetHeight = s.hasTarget ? std::int32_t(target->height) : 0;
    s.objectViewport = viewport;
    const std::int32_t* f = pre->CurrentView().viewport;
    s.frameViewport = {f[0], f[1], f[2], f[3]};
    s.scissorEnabled = scissorEnabled;
    s.scissor = scissor;
    return PassesFullTargetTest(s, wideScissor, checkFrameView, needDrawPasses);
}

const PostprocessEffect::ShaderCacheEntry* PostprocessEffect::KeptShaders(const render::Material* m) const {
    const render::PreRender* pre = GetContext();
    if (!m || !pre)
        return nullptr;
    const ShaderCacheEntry* slot = nullptr;
    for (const ShaderCacheEntry& c : shaderCache_)
        if (c.material == m) {
            slot = &c;
            break;
        }
    // The kept pair holds while the material's link still caches the same asset, the
    // asset still holds the same effect, its texts are unchanged and so is the renderer
    // state. After the first compare every read goes through the addresses the entry
    // kept (equal to what the link gives, so the same objects): the reads do not wait
    // for one another, which matters as each is a cold line after a GL frame.
    if (slot && slot->effectAsset && m->effect.asset.get() == slot->effectAsset &&
        slot->stateFlags == pre->rendererStateFlags) {
        const Asset* asset = slot->effectAsset;
        const auto* e = static_cast<const render::Effect*>(slot->effect.get());
        // The order matters. `held` points into the asset's value, so it is read through only
        // after the asset proved not deleted, of the effect type and still at that same address.
        // `e` comes from the entry's own pointer, which does not depend on the asset's value.
        if (!asset->deleted && asset->value.GetTypeId() == render::kEffectType &&
            asset->value.GetHeapPtr() == slot->held && *slot->held == slot->effect && e->initialised &&
            e->expandedValid && e->expandedRevision == slot->revision)
            return slot;
    }
    return nullptr;
}

// Gives views of the two shader texts, not copies, so they last only as long as the effect keeps
// those texts. False means no material, context, effect or compiled text; callers then leave their
// pass out.
bool PostprocessEffect::Shaders(render::Material* m, render::ShaderPair& out) {
    render::PreRender* pre = GetContext();
    if (!m || !pre)
        return false;
    if (const ShaderCacheEntry* kept = KeptShaders(m)) {
        out = kept->pair;
        return true;
    }
    ShaderCacheEntry* slot = nullptr;
    // Takes the entry already used for this material, else the first free one. With neither,
    // `slot` stays null: the shaders are still found, but looked up again at each call.
    for (ShaderCacheEntry& c : shaderCache_) {
        if (c.material == m) {
            slot = &c;
            break;
        }
        if (!c.material && !slot)
            slot = &c;
    }
    ++shaderLookups;
    render::Effect* e = m->GetEffect();
    std::string_view v, f;
    // An empty text for either stage counts as a failure, even if the compile call succeeded.
    if (!e || !e->GetCompiledShaders(*pre, v, f) || v.empty() || f.empty())
        return false;
    out = {v, f};
    // Kept only while the link's asset holds this very effect.
    const Asset* now = m->effect.asset.get();
    if (slot && now && now->value.GetTypeId() == render::kEffectType && now->value.GetHeapPtr()) {
        const auto* owner = static_cast<const std::shared_ptr<void>*>(now->value.GetHeapPtr());
        if (owner->get() == e) {
            slot->material = m;
            slot->effectAsset = now;
            slot->held = owner;
            slot->effect = *owner;
            // The revision and the state flags are stored with the pair because KeptShaders
            // compares both: a re-expanded effect or a changed renderer state leads back to a full
            // lookup.
            slot->revision = e->expandedRevision;
            slot->stateFlags = pre->rendererStateFlags;
            slot->pair = out;
            render::AdvanceWatchedPlaces(slot);
        }
    }
    return true;
}

// Turns a pass result into Render's answer. A recorded pass needs the current target set again so
// that later draws go there; a failed one gives false; a skipped one is reported and still gives
// true.
bool PostprocessEffect::AfterPass(PassResult result, std::string_view reportName) {
    render::PreRender& pre = Context();
    if (result == PassResult::Recorded) {
        pre.SetRenderTarget(pre.currentTargetView);
        return true;
    }
    if (result == PassResult::Failed)
        return false;
    ReportSkippedEffect(pre, reportName, *this);
    return true;
}

bool PostprocessEffect::KeptFxaaValues(float& subpix, float& edge, float& edgeMin) {
    render::Material* m = baseMaterial.get();
    // The revision before the reads: a change while reading leaves a stale number,
    // and the next frame reads again.
    const std::uint64_t revision = render::MaterialValuesRevision();
    if (keptValues.revision != revision || keptValues.material != m) {
        ++materialReads;
        // The keys are made once: each is longer than a short string, so a key made
        // per read would allocate.
        static const std::string kSubpix = "fxaaQualitySubpix", kEdge = "fxaaQualityEdgeThreshold",
                                 kEdgeMin = "fxaaQualityEdgeThresholdMin";
        std::array<float, 3>& f = keptValues.floats;
        // Cleared first, because the chain below stops at the first value it cannot read and the
        // later ones then stay 0.
        f = {};
        keptValues.found =
            MaterialFloat(m, kSubpix, f[0]) && MaterialFloat(m, kEdge, f[1]) && MaterialFloat(m, kEdgeMin, f[2]);
        // A failed search is kept too, so a material without these values is not searched again
        // until the revision or the material changes.
        keptValues.material = m;
        keptValues.revision = revision;
        // A walk that read them anew is walked again before it is kept.
        render::AdvanceWatchedPlaces(&keptValues);
    }
    subpix = keptValues.floats[0];
    edge = keptValues.floats[1];
    edgeMin = keptValues.floats[2];
    return keptValues.found;
}

// ---- SSAO and fog --------------------------------------------------------------------------------

SSAOEffect::SSAOEffect(render::PreRender* context)
    : PostprocessEffect(context, "SSAOEffect", LoadBuiltinMaterial(effect_ids::kSsao)),
      secondMaterial(LoadBuiltinMaterial(effect_ids::kSsaoComposite)),
      thirdMaterial(LoadBuiltinMaterial(effect_ids::kSsaoBlur)) {
    ReadMaterialDefaults();
}

void SSAOEffect::ReadMaterialDefaults() {
    // A parameter of another type keeps the default: the effect must not take the
    // whole set-up down over one material value.
    for (auto [key, field, fallback] : {std::tuple{"radius", &radius, 1.0f}, std::tuple{"intensity", &intensity, 0.8f}}) {
        bool wrong = false;
        float v = fallback;
        if (MaterialFloat(baseMaterial.get(), key, v, &wrong))
            *field = v;
        else
            *field = fallback;
        // A missing parameter takes the fallback silently; only one of the wrong type is logged.
        if (wrong)
            YQ_LOG_WARN("SSAOEffect: material parameter \"{}\" is not a float; using {}", key, fallback);
    }
}

bool SSAOEffect::PrepareView(std::int32_t viewIndex) {
    PostprocessSwitches& s = GetPostprocessSwitches();
    // The settings are taken over before the view is judged, so they are current even when this
    // view is refused.
    EffectSwitchTest(EffectValue::EnableSSAO, s.ssao);
    EffectChangeTest(EffectValue::SSAORadius, radius);
    EffectChangeTest(EffectValue::SSAOIntensity, intensity);
    const float horizon = EffectPlainValue(EffectValue::OceanHorizon, 0.0f);
    // Reduces the stored number to 0, 1 or 2: 0.5 gives 0, 1.5 gives 1, 1.6 gives 2, and NaN or an
    // infinity gives 0.
    horizonMode = !std::isfinite(horizon) ? 0.0f : horizon > 1.5f ? 2.0f : horizon > 0.5f ? 1.0f : 0.0f;
    waterLevel = FiniteOrZero(EffectPlainValue(EffectValue::OceanWaterLevel, 0.0f));
    sunAzimuth = FiniteOrZero(EffectPlainValue(EffectValue::SunAzimuth, 0.0f));
    sunAltitude = FiniteOrZero(EffectPlainValue(EffectValue::SunAltitude, 0.0f));
    return PrepareBase(viewIndex, 2);
}

bool SSAOEffect::Render() {
    render::PreRender* pre = GetContext();
    lastResult = PassResult::Skipped;
    if (!pre)
        return true;
    const bool ssao = GetPostprocessSwitches().ssao;
    const bool fog = pre->TestStateFlags(render::RendererStateFog);
    // One pass serves both ambient occlusion and fog, so it is left out only when both are off.
    // Which of them is wanted goes along in `ssaoEnabled` and `fogEnabled`.
    if (!ssao && !fog)
        return true;
    NoteUnkeptRead(); // the frame's time and the view's matrices
    bool ran = false;
    bool ok = true;
    if (FullTarget(true, false, true)) {
        pre->BeginDebugRegion(name);
        const render::ViewRecord& view = pre->CurrentView();
        render::SsaoParameters p;
        PutMatrix(p.evaluation, view.inverseProjection);
        PutMatrix(p.evaluation + 16, view.projection);
        p.nearPlane = view.projectionParameters.GetNearPlane();
        p.farPlane = view.projectionParameters.GetFarPlane();
        p.radius = radius;
        p.intensity = intensity;
        // The composite's block: inverse view-projection, camera, fog, time and
        // ocean values, view-projection, then the scene's user matrix.
        PutMatrix(p.compositeA, view.inverseViewProjection);
        const auto& scene = pre->frameInputs.sceneParameters;
        // Elements 12 to 14 of camera-to-world are its translation, which is the camera's position
        // in the world.
        const float* eye = view.cameraToWorld.Data();
        float* v = p.compositeValues;
        v[0] = eye[12], v[1] = eye[13], v[2] = eye[14];
        v[3] = scene.fogParams.x, v[4] = scene.fogParams.y, v[5] = scene.fogParams.z;
        v[6] = scene.fogColor.x, v[7] = scene.fogColor.y, v[8] = scene.fogColor.z, v[9] = scene.fogColor.w;
        v[10] = float(pre->frameTime);
        v[11] = horizonMode, v[12] = waterLevel, v[13] = sunAzimuth, v[14] = sunAltitude;
        PutMatrix(p.compositeB, view.viewProjection);
        PutMatrix(p.compositeC, scene.user);
        p.ssaoEnabled = ssao ? 1u : 0u;
        p.fogEnabled = fog ? 1u : 0u;
        render::ShaderPair base, third, second;
        if (Shaders(baseMaterial.get(), base) && Shaders(thirdMaterial.get(), third) &&
            Shaders(secondMaterial.get(), second)) {
            // The members are filled by position: vertex and fragment text of the base, third and
            // second material, then no sky fragment and no sky cube. Exchanging two of them would
            // still compile.
            render::SsaoShaderSet set{base.vertex, base.fragment, third.vertex, third.fragment,
                                      second.vertex, second.fragment, {}, nullptr};
            const render::PostprocessInputs& in = pre->postprocessInputs;
            // A sky cube counts only if it was published in this very frame; one left from an
            // earlier frame is ignored and the fog is composited without it.
            const bool skyPublished =
                fog && in.skyCubePublished && in.skyCube.IsValid() && in.skyCubeFrame == pre->frameIndex;
            if (skyPublished) {
                // The sky variant is built again only when the composite text changes. A text that
                // does not mention c_skyCube leaves it empty, and the set then keeps its plain
                // composite.
                if (second.fragment != compositeSource) {
                    compositeSource.assign(second.fragment);
                    skyCubeSource = compositeSource.find("c_skyCube") != std::string::npos
                                        ? "#define YQ_SKY_CUBE\n" + compositeSource
                                        : std::string();
                }
                if (!skyCubeSource.empty()) {
                    set.fogSkyFragment = skyCubeSource;
                    set.skyCube = &in.skyCube;
                }
            }
            lastResult = pre->RunSsaoPass(*pre->currentTargetView, set, p);
            ran = true;
            // The debug region is closed on this branch and on the one without shaders, so each
            // begin has its end.
            pre->EndDebugRegion();
            ok = AfterPass(lastResult, "Ssao");
        } else {
            pre->EndDebugRegion();
            ReportSkippedEffect(*pre, "Ssao", *this);
        }
    } else {
        ReportSkippedEffect(*pre, "Ssao", *this);
    }
    // A skipped result still counts as pending. What clears it is a pass that was not run, a
    // failed one, or `postCompositeFlag` being set.
    const bool pending = ran && lastResult != PassResult::Failed && !pre->postprocessInputs.postCompositeFlag;
    SetPostCompositePending(pending);
    return ok;
}

// ---- god rays ------------------------------------------------------------------------------------

float Smoothstep(float e0, float e1, float x) {
    // Eases from 0 at e0 to 1 at e1: between 1 and 1.8, an x of 1.4 gives t = 0.5 and the result
    // 0.5. The edges must differ, as their distance is the divisor.
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Full strength while the sun is on screen, fading to 0 at 1.8 times the screen edge, times a rise
// from -1 to 4 degrees of altitude. With sx 1.4, sy 0 and altitude 1.5 both factors are 0.5, so
// the result is 0.25.
float GodRaysSunFactor(float sx, float sy, float altitude) {
    return (1.0f - Smoothstep(1.0f, 1.8f, std::max(std::fabs(sx), std::fabs(sy)))) * Smoothstep(-1.0f, 4.0f, altitude);
}

// Fills the block of 51 floats for the god rays pass and returns false when there would be nothing
// to see. The indices are the layout handed to the pass, so they must not be moved on this side
// alone.
bool ComputeGodRaysBlock(const GodRaysInputs& in, std::array<float, 51>& b) {
    const float a = in.altitudeDegrees, z = in.azimuthDegrees;
    const float ar = a * kDegree, zr = z * kDegree;
    // Unit vector towards the sun with y up: azimuth 0 and altitude 0 give (0,0,1), azimuth 90
    // gives (1,0,0) and altitude 90 gives (0,1,0).
    const Vec3f d{std::sin(zr) * std::cos(ar), std::sin(ar), std::cos(zr) * std::cos(ar)};
    const float* m = in.viewProjection.Data();
    // The direction as a row vector (w = 0) times the matrix (element 4i + j).
    float p[4];
    for (int j = 0; j < 4; ++j)
        p[j] = d.x * m[j] + d.y * m[4 + j] + d.z * m[8 + j];
    // Refuses a sun behind the camera or in its plane, where the division below would mirror it or
    // blow up. Written as a negated test so that a NaN is refused as well, as is `k` further down.
    if (!(p[3] > 1e-4f))
        return false;
    const float sx = p[0] / p[3], sy = p[1] / p[3];
    const float k = GodRaysSunFactor(sx, sy, a);
    if (!(k > 0.01f))
        return false;
    b.fill(0.0f);
    PutMatrix(b.data(), in.inverseViewProjection);
    PutMatrix(b.data() + 16, in.viewProjection);
    b[32] = in.eye.x;
    b[33] = in.eye.y;
    b[34] = in.eye.z;
    b[35] = d.x;
    b[36] = d.y;
    b[37] = d.z;
    b[38] = std::min(k, 1.0f);
    b[39] = in.rays ? 32.0f : 0.0f;
    b[40] = 0.92f;
    b[41] = 0.965f;
    // An exposure that is not finite becomes 0.25 and a negative one 0.
    b[42] = !std::isfinite(in.exposure) ? 0.25f : std::max(in.exposure, 0.0f);
    b[43] = 1.0f;
    // Grows with the sun's altitude from 2 to 25 degrees. At 13.5 degrees h is 0.5, so the next
    // two values are 0.83 and 0.675; a high sun ends at 0.96 and 0.9.
    const float h = Smoothstep(2.0f, 25.0f, a);
    b[44] = 0.7f + 0.26f * h;
    b[45] = 0.45f + 0.45f * h;
    b[46] = in.rays ? in.raysIntensity : 0.0f;
    b[47] = sx;
    b[48] = sy;
    // Width over height of the viewport, with 1 standing in when the height is 0.
    b[49] = in.viewportHeight > 0 ? float(in.viewportWidth) / float(in.viewportHeight) : 1.0f;
    const float visibility = std::clamp(FiniteOrZero(in.sunVisibility), 0.0f, 1.0f);
    // The flare shrinks with both the screen fade and the share of the sun that is visible: 0.25 *
    // intensity 2 * visibility 0.5 = 0.25.
    b[50] = in.flare ? std::min(k, 1.0f) * in.flareIntensity * visibility : 0.0f;
    // The pass is worth running only if rays or flare have some strength. With flare alone and a
    // visibility of 0, the block is filled but the answer is false.
    return b[46] > 0 || b[50] > 0;
}

bool TonemappingPassValues(float brightness, float contrast, float& a, float& b) {
    // These exact settings mean no change, so the pass can be left out; a and b stay as they were.
    // Brightness 0.1 and contrast 1.2 give a = 0.6 - 0.4 = 0.2 and b = 1.2.
    if (brightness == 0.0f && contrast == 1.0f)
        return false;
    a = contrast * 0.5f + (brightness - 0.5f);
    b = contrast;
    return true;
}

GodRaysEffect::GodRaysEffect(render::PreRender* context)
    : PostprocessEffect(context, "GodRaysEffect", LoadBuiltinMaterial(effect_ids::kGodRays)),
      secondMaterial(LoadBuiltinMaterial(effect_ids::kGodRaysComposite)) {}

bool GodRaysEffect::PrepareView(std::int32_t viewIndex) {
    // Read once per object and ahead of the tests below, since the first test of a switch creates
    // the store's value from what the field holds at that moment.
    if (!configRead) {
        scene::ConfigMap& config = scene::GetConfig();
        // A missing key or one of another type reads as on.
        const auto number = [&](const char* key) {
            const double v = config.GetFloat(key, 1.0);
            return std::isfinite(v) ? v : 1.0;
        };
        godRays = number("Dev/GodRays") > 0.5;
        lensFlare = number("Dev/LensFlare") > 0.5;
        configRead = true;
    }
    EffectSwitchTest(EffectValue::GodRays, godRays);
    EffectChangeTest(EffectValue::GodRaysIntensity, godRaysIntensity);
    EffectChangeTest(EffectValue::GodRaysExposure, godRaysExposure);
    EffectSwitchTest(EffectValue::LensFlare, lensFlare);
    EffectChangeTest(EffectValue::LensFlareIntensity, lensFlareIntensity);
    return PrepareBase(viewIndex, 1);
}

bool GodRaysEffect::Render() {
    FinalValue<bool> attempted{lastAttempted, false};
    render::PreRender* pre = GetContext();
    if (!pre)
        return true;
    // An intensity that is zero, negative or not finite switches its part off, so the strengths in
    // the block come from usable numbers.
    const bool rays = godRays && std::isfinite(godRaysIntensity) && godRaysIntensity > 0;
    const bool flare = lensFlare && std::isfinite(lensFlareIntensity) && lensFlareIntensity > 0;
    if ((!rays && !flare) || !secondMaterial)
        return true;
    const render::PostprocessInputs& in = pre->postprocessInputs;
    if (!in.skyCubePublished || !in.skyCube.IsValid())
        return true;
    NoteUnkeptRead(); // the sky cube's frame, the view's matrices
    if (in.skyCubeFrame != pre->frameIndex)
        return true;
    // Unlike the other effects, this one makes no skip report when the target does not fit, nor
    // when its shaders are missing.
    if (!FullTarget(false, true, true))
        return true;
    const render::ViewRecord& view = pre->CurrentView();
    GodRaysInputs gi;
    gi.rays = rays;
    gi.flare = flare;
    gi.raysIntensity = godRaysIntensity;
    gi.flareIntensity = lensFlareIntensity;
    gi.exposure = godRaysExposure;
    gi.altitudeDegrees = EffectPlainValue(EffectValue::SunAltitude, 0.0f);
    gi.azimuthDegrees = EffectPlainValue(EffectValue::SunAzimuth, 0.0f);
    gi.viewProjection = view.viewProjection;
    gi.inverseViewProjection = view.inverseViewProjection;
    const float* eye = view.cameraToWorld.Data();
    gi.eye = {eye[12], eye[13], eye[14]};
    gi.viewportWidth = view.viewport[2];
    gi.viewportHeight = view.viewport[3];
    gi.sunVisibility = in.sunVisibility;
    std::array<float, 51> b{};
    if (!ComputeGodRaysBlock(gi, b))
        return true;
    // Keeps the last block that had something to show, even if the shaders then turn out to be
    // missing.
    lastBlock = b;
    render::ShaderPair first, second;
    if (!Shaders(baseMaterial.get(), first) || !Shaders(secondMaterial.get(), second))
        return true;
    // Set once everything is ready, so `lastAttempted` is true exactly when the pass was called in
    // this Render.
    attempted.value = true;
    float block[51];
    std::copy(b.begin(), b.end(), block);
    const PassResult r = pre->RunGodRaysPass(*pre->currentTargetView, first, second, in.skyCube, block);
    // Does the rebinding itself instead of going through AfterPass, which would report a skipped
    // pass.
    if (r == PassResult::Recorded)
        pre->SetRenderTarget(pre->currentTargetView);
    return r != PassResult::Failed;
}

// ---- reflections ---------------------------------------------------------------------------------

ScreenSpaceReflectionEffect::ScreenSpaceReflectionEffect(render::PreRender* context)
    : PostprocessEffect(context, "ScreenSpaceReflectionEffect", LoadBuiltinMaterial(effect_ids::kSsr)),
      secondMaterial(LoadBuiltinMaterial(effect_ids::kSsrSecond)) {}

bool ScreenSpaceReflectionEffect::PrepareView(std::int32_t viewIndex) {
    EffectSwitchTest(EffectValue::EnableSSR, enabled);
    // A disabled effect accepts the view without preparing it. That works because Render tests
    // `enabled` before it looks at the viewport.
    if (!enabled)
        return true;
    return PrepareBase(viewIndex, 1);
}

bool ScreenSpaceReflectionEffect::Render() {
    render::PreRender* pre = GetContext();
    // PrepareView lets a view of 1 pixel through, but below 8 pixels either way nothing is drawn
    // and nothing is reported.
    if (!pre || !enabled || viewport->width < 8 || viewport->height < 8)
        return true;
    NoteUnkeptRead(); // the view's matrices
    if (!FullTarget(true, false, true)) {
        ReportSkippedEffect(*pre, "SSR", *this);
        return true;
    }
    const render::ViewRecord& view = pre->CurrentView();
    // Three matrices of 16 floats: projection at 0, its inverse at 16, world-to-view at 32.
    float block[48];
    PutMatrix(block, view.projection);
    PutMatrix(block + 16, view.inverseProjection);
    PutMatrix(block + 32, view.worldToView);
    render::ShaderPair second, base;
    if (!Shaders(secondMaterial.get(), second) || !Shaders(baseMaterial.get(), base)) {
        ReportSkippedEffect(*pre, "SSR", *this);
        return true;
    }
    return AfterPass(pre->RunReflectionPass(*pre->currentTargetView, second, base, block), "SSR");
}

// ---- depth of field ------------------------------------------------------------------------------

DepthOfFieldEffect::DepthOfFieldEffect(render::PreRender* context)
    : PostprocessEffect(context, "DepthOfFieldEffect", LoadBuiltinMaterial(effect_ids::kDof)) {}

bool DepthOfFieldEffect::PrepareView(std::int32_t viewIndex) {
    EffectSwitchTest(EffectValue::EnableDOF, GetPostprocessSwitches().dof);
    return PrepareBase(viewIndex, 1);
}

bool DepthOfFieldEffect::Render() {
    render::PreRender* pre = GetContext();
    if (!pre || !GetPostprocessSwitches().dof)
        return true;
    NoteUnkeptRead(); // the frame's time and the view's matrices
    if (!FullTarget(false, true, true)) {
        ReportSkippedEffect(*pre, "DepthOfField", *this);
        return true;
    }
    const render::ViewRecord& view = pre->CurrentView();
    // Four single values, then two matrices at 4 and 20, which fill the 36 floats exactly.
    float block[36];
    block[0] = view.projectionParameters.GetNearPlane();
    block[1] = view.projectionParameters.GetFarPlane();
    block[2] = float(pre->frameTime);
    const float water = EffectPlainValue(EffectValue::OceanWaterLevel, -1e9f);
    // A water level that is missing or not finite becomes -1e9, far below any ordinary scene
    // height.
    block[3] = std::isfinite(water) ? water : -1e9f;
    PutMatrix(block + 4, view.inverseViewProjection);
    PutMatrix(block + 20, view.viewProjection);
    std::copy(block, block + 36, lastBlock.begin());
    render::ShaderPair s;
    if (!Shaders(baseMaterial.get(), s)) {
        ReportSkippedEffect(*pre, "DepthOfField", *this);
        return true;
    }
    return AfterPass(pre->RunDepthOfFieldPass(*pre->currentTargetView, s, block), "DepthOfField");
}

// ---- tonemapping ---------------------------------------------------------------------------------

TonemappingEffect::TonemappingEffect(render::PreRender* context)
    : PostprocessEffect(context, "TonemappingEffect", LoadBuiltinMaterial(effect_ids::kTonemapping)) {
    // The bits of a float slightly above 1 (1 + 8389 / 8388608, about 1.001).
    // TonemappingPassValues therefore does not see the no-change settings until a contrast of
    // exactly 1 is set.
    contrast = std::bit_cast<float>(0x3F8020C5u);
}

bool TonemappingEffect::PrepareView(std::int32_t viewIndex) {
    EffectSwitchTest(EffectValue::EnableToneMapping, GetPostprocessSwitches().tonemapping);
    if (!RenderObject::PrepareView(viewIndex))
        return false;
    // Judges the view's own viewport, not the object's, which Render compares with the target
    // later.
    const std::int32_t* v = Context().CurrentView().viewport;
    return v[2] >= 1 && v[3] >= 1;
}

bool TonemappingEffect::Render() {
    FinalValue<bool> attempted{lastAttempted, false};
    render::PreRender* pre = GetContext();
    if (!pre || !GetPostprocessSwitches().tonemapping)
        return true;
    // Tested here and not in PrepareView, so these two values are first created in the store when
    // tonemapping runs switched on.
    EffectChangeTest(EffectValue::ToneMappingBrightness, brightness);
    EffectChangeTest(EffectValue::ToneMappingContrast, contrast);
    float a = 0, b = 0;
    if (!TonemappingPassValues(brightness, contrast, a, b))
        return true;
    if (!FullTarget(false, true, true)) {
        ReportSkippedEffect(*pre, "Tonemapping", *this);
        return true;
    }
    lastA = a;
    lastB = b;
    // Set before the shaders are looked up, so here `lastAttempted` is also true when they are
    // missing.
    attempted.value = true;
    render::ShaderPair s;
    if (!Shaders(baseMaterial.get(), s)) {
        ReportSkippedEffect(*pre, "Tonemapping", *this);
        return true;
    }
    // Hands over what this pass is made of: material, shader pair and numbers. None of these is
    // the frame's time or a view matrix, so there is no NoteUnkeptRead on this path; adding such
    // an input would call for one, as in the other effects.
    KeepPass({KeptPass::Kind::Tonemapping, this, baseMaterial.get(), s, {lastA, lastB, 0.0f}, 0, {}});
    return AfterPass(pre->RunTonemappingPass(*pre->currentTargetView, s, lastA, lastB), "Tonemapping");
}

// ---- outline -------------------------------------------------------------------------------------

OutlineEffect::OutlineEffect(render::PreRender* context)
    : PostprocessEffect(context, "OutlineEffect", LoadBuiltinMaterial(effect_ids::kOutline)),
      secondMaterial(LoadBuiltinMaterial(effect_ids::kOutlineSecond)) {}

bool OutlineEffect::PrepareView(std::int32_t viewIndex) {
    EffectSwitchTest(EffectValue::EnableOutline, GetPostprocessSwitches().outline);
    if (!RenderObject::PrepareView(viewIndex))
        return false;
    const std::int32_t* v = Context().CurrentView().viewport;
    return v[2] >= 1 && v[3] >= 1;
}

bool OutlineEffect::Render() {
    render::PreRender* pre = GetContext();
    if (!pre || !GetPostprocessSwitches().outline)
        return true;
    NoteUnkeptRead(); // the outline's frame
    // Runs only if something stamped the outline inputs with this frame's index; otherwise there
    // is nothing to outline, and the return is silent.
    if (pre->postprocessInputs.outlineFrame != pre->frameIndex)
        return true;
    if (!FullTarget(false, true, false)) {
        ReportSkippedEffect(*pre, "Outline", *this);
        return true;
    }
    // Unset until `found` is true, so it must not be read before that test. As in MaterialFloat, a
    // property of another type is not replaced by the uniform of the same name.
    float color[4];
    bool found = false;
    if (render::Material* m = secondMaterial.get()) {
        if (auto it = m->Properties().find("color"); it != m->Properties().end()) {
            if (const auto* v = std::get_if<TVector4<float>>(&it->second)) {
                color[0] = v->x, color[1] = v->y, color[2] = v->z, color[3] = v->w;
                found = true;
            }
        } else if (auto u = m->Uniforms().find("color"); u != m->Uniforms().end()) {
            try {
                const TVector4<float> v = m->GetPropertyVec4("color");
                color[0] = v.x, color[1] = v.y, color[2] = v.z, color[3] = v.w;
                found = true;
            } catch (const std::runtime_error&) {
                found = false; // a value that is no colour: nothing to outline with
            }
        }
    }
    render::ShaderPair second, base;
    // Without a colour the shaders are not even looked up; all three failures lead to one report.
    if (!found || !Shaders(secondMaterial.get(), second) || !Shaders(baseMaterial.get(), base)) {
        ReportSkippedEffect(*pre, "Outline", *this);
        return true;
    }
    // The pass takes plain arrays. Both sources must hold no more than four floats, as the copies
    // run to the end of the source.
    float outline[4], highlight[4];
    std::copy(colors.outline.begin(), colors.outline.end(), outline);
    std::copy(colors.highlight.begin(), colors.highlight.end(), highlight);
    return AfterPass(pre->RunOutlinePass(*pre->currentTargetView, second, base, color, outline, highlight), "Outline");
}

// ---- FXAA ----------------------------------------------------------------------------------------

FXAAEffect::FXAAEffect(render::PreRender* context)
    : PostprocessEffect(context, "FXAAEffect", LoadBuiltinMaterial(effect_ids::kFxaa)) {}

bool FXAAEffect::PrepareView(std::int32_t viewIndex) {
    EffectSwitchTest(EffectValue::Fxaa, enabled);
    if (!RenderObject::PrepareView(viewIndex))
        return false;
    const std::int32_t* v = Context().CurrentView().viewport;
    return v[2] >= 1 && v[3] >= 1;
}

bool FXAAEffect::Render() {
    render::PreRender* pre = GetContext();
    if (!pre || !enabled)
        return true;
    float subpix = 0, edge = 0, edgeMin = 0;
    render::Material* m = baseMaterial.get();
    // All three values must be readable as floats. If one is missing the effect is left out and
    // reported, with no built-in defaults to fall back on.
    if (!KeptFxaaValues(subpix, edge, edgeMin)) {
        ReportSkippedEffect(*pre, "Fxaa", *this);
        return true;
    }
    if (!FullTarget(false, true, true)) {
        ReportSkippedEffect(*pre, "Fxaa", *this);
        return true;
    }
    render::ShaderPair s;
    if (!Shaders(m, s)) {
        ReportSkippedEffect(*pre, "Fxaa", *this);
        return true;
    }
    // Kept like the tonemapping pass, with all three number places in use: subpixel, edge
    // threshold and its minimum, in the order RunFxaaPass takes them.
    KeepPass({KeptPass::Kind::Fxaa, this, m, s, {subpix, edge, edgeMin}, 0, {}});
    return AfterPass(pre->RunFxaaPass(*pre->currentTargetView, s, subpix, edge, edgeMin), "Fxaa");
}

} // namespace yq::studio
