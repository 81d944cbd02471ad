/*
 * Draws a flat colour over the whole view, either as a fade that advances with a clock or as a
 * colour asked for by request. PrepareView works out the frame's colour and sets the active flag
 * on the first view of a frame; later views reuse both, and Render hands the colour to
 * ScreenComposite only while the flag is set. Both effects therefore need PrepareView before
 * Render. The composite takes its mode from the effect's material through a value cached until the
 * material pointer or the global revision changes. The skip functions read the fade's progress to
 * decide whether the scene is drawn under a blackout.
 */
#include "Studio/Render/ScreenEffects.h"

#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace yq::studio {

using render::PassResult;

namespace {

// Once per frame: a first preparation, or a new frame number.
bool FirstInFrame(render::PreRender& pre, render::Watched<bool>& prepared, std::uint64_t& preparedFrame) {
    // The flag is needed besides the number: preparedFrame starts at 0, so frame 0 would otherwise
    // count as already prepared.
    if (prepared && preparedFrame == pre.frameIndex)
        return false;
    prepared = true;
    preparedFrame = pre.frameIndex;
    return true;
}

} // namespace

bool ReadCompositeMode(render::Material* material, std::int32_t& mode) {
    mode = 0;
    if (!material)
        return true;
    // Read every frame: the key is made once rather than per look-up.
    static const std::string kMode = "mode";
    if (auto it = material->Properties().empty() ? material->Properties().end() : material->Properties().find(kMode);
        it != material->Properties().end()) {
        if (const auto* v = std::get_if<std::int32_t>(&it->second)) {
            mode = *v;
            return true;
        }
        // A property of the wrong type ends the search. The uniform of the same name is not tried
        // as a substitute, so properties take precedence even when unusable.
        return false;
    }
    if (auto it = material->Uniforms().empty() ? material->Uniforms().end() : material->Uniforms().find(kMode);
        it != material->Uniforms().end()) {
        const std::uint16_t type = it->second.GetTypeId();
        if (type >= 3 && type <= 10 && it->second.HasValue()) {
            const std::int64_t v = it->second.GetAsInt();
            // Values outside 32 bits saturate instead of wrapping: 3000000000 becomes 2147483647,
            // not a negative mode.
            mode = std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
            return true;
        }
        return false;
    }
    return true;
}

// Failure is cached like success, so a material with a bad mode is not searched again each frame.
// In that case `mode` still receives 0, because ReadCompositeMode clears it before searching.
bool PostprocessEffect::KeptCompositeMode(std::int32_t& mode) {
    render::Material* m = baseMaterial.get();
    const std::uint64_t revision = render::MaterialValuesRevision();
    // The revision is sampled before the read and stored after it. Both keys must match, since
    // either another material or a changed value makes the kept mode stale.
    if (keptValues.revision != revision || keptValues.material != m) {
        ++materialReads;
        keptValues.found = ReadCompositeMode(m, keptValues.mode);
        keptValues.material = m;
        keptValues.revision = revision;
        // A walk that read them anew is walked again before it is kept.
        render::AdvanceWatchedPlaces(&keptValues);
    }
    mode = keptValues.mode;
    return keptValues.found;
}

// A missing context or a skipped composite returns true, so callers see false only from the pass
// itself, by way of AfterPass.
bool ScreenComposite(PostprocessEffect& effect, std::int32_t kind, const std::array<float, 4>& color) {
    render::PreRender* pre = effect.GetContext();
    if (!pre)
        return true;
    PostprocessEffect& a = effect;
    std::int32_t mode = 0;
    render::ShaderPair shaders;
    // The tests short-circuit, so shaders are requested only once the mode is usable and the
    // target is accepted.
    if (!effect.KeptCompositeMode(mode) || !a.FullTarget(false, true, true) ||
        !a.Shaders(effect.baseMaterial.get(), shaders)) {
        ReportSkippedEffect(*pre, "ScreenComposite", effect);
        return true;
    }
    render::ScreenPassColor c;
    std::copy(color.begin(), color.end(), c.color);
    c.mode = std::uint32_t(mode);
    // The kept record repeats the kind, shaders and constants of the pass run below; a change to
    // one belongs in both.
    KeepPass({KeptPass::Kind::Screen, &effect, effect.baseMaterial.get(), shaders, {}, std::uint32_t(kind), c});
    return effect.AfterPass(pre->RunScreenPass(*pre->currentTargetView, std::uint32_t(kind), shaders, c),
                            "ScreenComposite");
}

// ---- transition ------------------------------------------------------------------------------------

ScreenTransitionEffect::ScreenTransitionEffect(render::PreRender* context)
    : PostprocessEffect(context, "ScreenTransitionEffect", LoadBuiltinMaterial(effect_ids::kScreenComposite)) {
    SetMode(0);
}

double ScreenTransitionEffect::Now() const { return clock ? clock() : GetAppTime(); }

void ScreenTransitionEffect::RestartAnimation(std::array<std::uint8_t, 4> rgba) { RestartAnimationAt(rgba, Now()); }

// Setting progress to 0 makes IsRunning true at once if the switch is on, before the next
// PrepareView. A blacked-out scene is thus drawn again from the first frame of the fade.
void ScreenTransitionEffect::RestartAnimationAt(const std::array<std::uint8_t, 4>& rgba, double now) {
    fadeColor = rgba;
    progress = 0;
    startTime = now;
    YQ_LOG_INFO("Animation START");
}

void ScreenTransitionEffect::SetMode(std::int32_t mode) {
    if (baseMaterial)
        baseMaterial->SetProperty("mode", render::UniformValue(mode));
}

// Progress of exactly 1 still counts as running; the initial 2 means idle.
bool ScreenTransitionEffect::IsRunning() const { return GetPostprocessSwitches().screenTransition && progress <= 1.0f; }

bool SkipSceneDrawing(bool blackout, const ScreenTransitionEffect* transition) {
    return blackout && !(transition && transition->IsRunning());
}

bool SkipWorldDrawing(bool hasClient, bool thumbnailRunning, bool blackout, const ScreenTransitionEffect* transition) {
    return hasClient && !thumbnailRunning && SkipSceneDrawing(blackout, transition);
}

bool ScreenTransitionEffect::PrepareView(std::int32_t viewIndex) {
    PostprocessSwitches& s = GetPostprocessSwitches();
    EffectSwitchTest(EffectValue::EnableScreenTransition, s.screenTransition);
    EffectChangeTest(EffectValue::ScreenTransitionDuration, duration);
    std::int32_t mode = 0;
    if (!KeptCompositeMode(mode)) {
        // A "mode" that is no integer: the fade keeps its type and the composite
        // skips (reported there); one warning says why.
        if (!badModeReported)
            YQ_LOG_WARN("ScreenTransitionEffect: material parameter \"mode\" is not an integer; the transition is skipped");
        badModeReported = true;
    } else {
        float fade = float(mode);
        // The bounds keep the cast to an integer defined. INT32_MAX rounds up to 2147483648 as a
        // float, which does not fit, hence the strict comparison. A fraction is cut off, so 2.7
        // selects mode 2.
        if (EffectChangeTest(EffectValue::ScreenTransitionFadeType, fade) && std::isfinite(fade) &&
            fade > float(INT32_MIN) && fade < float(INT32_MAX))
            SetMode(std::int32_t(fade));
    }
    render::PreRender* pre = GetContext();
    if (pre && FirstInFrame(*pre, prepared, preparedFrame)) {
        const bool on = s.screenTransition;
        // Once progress has passed 1 it stays there until a restart, so a finished fade no longer
        // reads the clock. With the switch off progress stands still but startTime does not move,
        // so switching on again jumps to where the clock has got to.
        if (on && progress <= 1.0f) {
            NoteUnkeptRead(); // the clock
            // With a start at 10, now at 10.5 and a duration of 2, progress is 0.25. A clock
            // behind the start gives 0, and a duration of zero or less gives 2, which ends the
            // fade without dividing.
            progress = duration > 0 ? float(std::max(Now() - startTime, 0.0) / duration) : 2.0f;
            if (progress > 1.0f)
                YQ_LOG_INFO("Animation DONE");
        }
        active = false;
        // Tested again because the step above may just have ended the fade; that frame already
        // gets no colour.
        if (on && progress <= 1.0f) {
            // The fourth component is the fade's opacity: at progress 0.25 it is 0.25, or 0.75
            // when reversed. Render then passes on 0.75 or 0.25 as the scene's share.
            color = std::array<float, 4>{fadeColor[0] / 255.0f, fadeColor[1] / 255.0f, fadeColor[2] / 255.0f,
                                         reverse ? 1.0f - progress : float(progress)};
            active = true;
        }
    }
    return PrepareBase(viewIndex, 1);
}

bool ScreenTransitionEffect::Render() {
    // The composite reads its colour's alpha as the scene's share (the screen
    // colour's requests carry 1 - a), so the fade's opacity goes in as 1 - alpha.
    return active ? ScreenComposite(*this, 0, {color[0], color[1], color[2], 1.0f - color[3]}) : true;
}

// ---- screen colour ----------------------------------------------------------------------------------

ScreenColorEffect::ScreenColorEffect(render::PreRender* context)
    : PostprocessEffect(context, "ScreenColorEffect", LoadBuiltinMaterial(effect_ids::kScreenComposite)) {}

// Only the latest request is held. An alpha of 0.3 is stored as 0.7, already in the form the
// composite reads, so Render passes it on unchanged.
void ScreenColorEffect::RequestColor(const std::array<float, 4>& rgba, bool keepIt) {
    requestedColor = std::array<float, 4>{rgba[0], rgba[1], rgba[2], 1.0f - rgba[3]};
    pending = true;
    keep = keepIt;
}

void ScreenColorEffect::Clear() {
    pending = false;
    keep = false;
    // Dropping the active flag too removes a colour already prepared for the current frame, not
    // just the waiting request.
    active = false;
}

bool ScreenColorEffect::PrepareView(std::int32_t viewIndex) {
    PostprocessSwitches& s = GetPostprocessSwitches();
    EffectSwitchTest(EffectValue::EnableScreenColor, s.screenColor);
    render::PreRender* pre = GetContext();
    if (pre && FirstInFrame(*pre, prepared, preparedFrame)) {
        if (s.screenColor && pending) {
            // A one-shot request is used up here, while a kept one stays pending for the next
            // frame. With the switch off this branch is not reached, so even a one-shot request
            // waits until the switch is on.
            pending = keep;
            color = requestedColor;
            active = true;
        } else {
            active = false;
        }
    }
    return PrepareBase(viewIndex, 1);
}

bool ScreenColorEffect::Render() { return active ? ScreenComposite(*this, 1, color) : true; }

} // namespace yq::studio
