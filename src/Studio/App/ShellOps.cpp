/*
 * Keeps the screen's blackout flag and passes fades and effect colours to objects that the
 * rendering installs through the two setters. Each fade operation changes the flag first and then
 * restarts the effect, if there is one.
 */
#include "Studio/App/ShellOps.h"

#include "Studio/App/PlatformRequests.h"

namespace yq::studio {

// The world stays hidden until a script shows it with a fade (a world's welcome script
// does, once what it wants seen has streamed in).
std::atomic<std::uint8_t> screenBlackout{1};
std::array<std::uint8_t, 4> screenColor{0, 0, 0, 0};

namespace {

ScreenTransitionEffect* g_effect = nullptr;
SceneEffectColors* g_colors = nullptr;

// Type, duration and direction are set before the restart, so the new run begins with them.
void Fade(std::int32_t fadeType, float duration, bool fadeIn) {
    if (g_effect == nullptr)
        return;
    g_effect->SetFadeType(fadeType);
    g_effect->SetAnimationDuration(duration);
    g_effect->SetFadeIn(fadeIn);
    g_effect->RestartAnimation(screenColor);
}

} // namespace

void SetScreenTransitionEffect(ScreenTransitionEffect* effect) { g_effect = effect; }
void SetSceneEffectColors(SceneEffectColors* colors) { g_colors = colors; }

void EnableRenderingWithFadeEffect(std::int32_t fadeType, float duration) {
    screenBlackout = 0;
    Fade(fadeType, duration, true);
}

void DisableRenderingWithFadeEffect(std::int32_t fadeType, float duration) {
    // The flag is set at once, not when the fade-out has finished.
    screenBlackout = 1;
    Fade(fadeType, duration, false);
}

void ToggleRenderingWithFadeEffect(std::int32_t fadeType, float duration) {
    // Holds the new state, not the current one: from the initial 1 it becomes false, 0 is stored
    // and the screen fades in.
    const bool blackout = screenBlackout.load() == 0;
    screenBlackout = blackout ? 1 : 0;
    Fade(fadeType, duration, !blackout);
}

void SetHighlightColor(float r, float g, float b, float a) {
    // Without installed colours the value is dropped, not kept for a later installation.
    if (g_colors)
        g_colors->highlight = {r, g, b, a};
}

void SetOutlineColor(float r, float g, float b, float a) {
    if (g_colors)
        g_colors->outline = {r, g, b, a};
}

bool RequestToggleFullScreen() {
    return SubmitPlatformRequest(PlatformRequest::Of(PlatformRequestKind::ToggleFullScreen));
}

} // namespace yq::studio
