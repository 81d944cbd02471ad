#pragma once
// Script-facing shell operations: screen fades, effect colours and the full-screen
// toggle (the engine side of the client's and YQ's Lua functions).
//
// While `screenBlackout` is set the render phase of a client keeps the world (the
// world scene and the client's scene) hidden behind the screen colour; it is set at
// start, so a client shows its world only after a script calls
// EnableRenderingWithFadeEffect (a fade-in draws the world from its first frame). A fade
// changes it and, when the screen transition effect exists,
// restarts the effect's animation towards (or away from) the screen colour. The
// effect and the scene-effect colours belong to the studio rendering; until it
// installs them the fades change only `screenBlackout` and the colour setters do
// nothing.
//
// Threads: the fades and colour setters run on the thread that runs client scripts
// (the update thread); the render phase reads `screenBlackout` between updates.

#include "Studio/Render/ScreenEffects.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace yq::studio {

// The overlay that fades the screen in and out (ScreenTransitionEffect) and the
// outline colours (SceneEffectColors) are the studio rendering's.
// Process-wide state of the shell operations.
extern std::atomic<std::uint8_t> screenBlackout;
extern std::array<std::uint8_t, 4> screenColor;
// The installed effect and colours (null: absent). The owner removes them before
// they go.
void SetScreenTransitionEffect(ScreenTransitionEffect* effect);
void SetSceneEffectColors(SceneEffectColors* colors);

void EnableRenderingWithFadeEffect(std::int32_t fadeType, float duration);
void DisableRenderingWithFadeEffect(std::int32_t fadeType, float duration);
void ToggleRenderingWithFadeEffect(std::int32_t fadeType, float duration);
void SetHighlightColor(float r, float g, float b, float a);
void SetOutlineColor(float r, float g, float b, float a);
// A full-screen toggle through the application's synchronous request path; false
// without an application or when it was not applied.
bool RequestToggleFullScreen();

} // namespace yq::studio
