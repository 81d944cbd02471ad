#pragma once
// The two effects that cover the whole view with a colour through one shared
// composite: the timed screen transition (script fades) and the screen colour
// (a colour laid over the view on request). Both use the same built-in material,
// whose integer "mode" is the fade type.

#include "Studio/Render/PostprocessEffect.h"

#include <array>
#include <cstdint>

namespace yq::studio {

// The composite shared by both effects: kind 0 transition, 1 screen colour.
// Skips (reported once as "ScreenComposite") when the material's "mode" is not an
// integer or the view does not cover the target.
bool ScreenComposite(PostprocessEffect& effect, std::int32_t kind, const std::array<float, 4>& color);
// The material's "mode": true with the value (0 when absent), false when it holds
// another type.
bool ReadCompositeMode(render::Material* material, std::int32_t& mode);

class ScreenTransitionEffect : public PostprocessEffect {
public:
    explicit ScreenTransitionEffect(render::PreRender* context = nullptr);
    bool PrepareView(std::int32_t viewIndex) override;
    bool Render() override;

    // The shell's fade operations (behind the scripts' fade functions) drive the
    // effect through these, in this order: type, duration, direction, restart.
    virtual void SetFadeType(std::int32_t type) { SetMode(type); }
    virtual void SetAnimationDuration(float seconds) { duration = seconds; }
    // Set: from the colour to the scene (rendering turned on); clear: the other way.
    virtual void SetFadeIn(bool fadeIn) { reverse = fadeIn; }
    // Starts a fade to or from `rgba` at the current application time.
    virtual void RestartAnimation(std::array<std::uint8_t, 4> rgba);
    void RestartAnimationAt(const std::array<std::uint8_t, 4>& rgba, double now);
    // The fade type, kept in the material's "mode".
    void SetMode(std::int32_t mode);
    // Whether the shell sees a transition running (switch on, progress <= 1).
    bool IsRunning() const;

    std::uint64_t preparedFrame = 0;
    render::Watched<bool> prepared = false;
    render::Watched<std::array<float, 4>> color{};
    render::Watched<bool> active = false;
    render::Watched<std::array<std::uint8_t, 4>> fadeColor{};
    render::Watched<float> progress = 2.0f;
    render::Watched<float> duration = 2.0f;
    render::Watched<double> startTime = 0;
    render::Watched<bool> reverse = false;
    // The clock the fade runs on (application seconds); tests replace it.
    render::Watched<double (*)()> clock = nullptr;
    // Set once the material's "mode" was found not to be an integer.
    render::Watched<bool> badModeReported = false;

private:
    double Now() const;
};

// The shell's per-frame decision to skip drawing the scene: while the screen is
// blacked out (rendering turned off by a fade) and no transition runs, the scene is
// fully covered and is not drawn; during a fade it is drawn so the fade shows it.
// `transition` may be null (no effect: nothing can run).
bool SkipSceneDrawing(bool blackout, const ScreenTransitionEffect* transition);
// The same for the two world steps of a frame (the world scene and the client's
// scene): only a frame with a client hides them, and a running object thumbnail
// shows its object even while the world is hidden.
bool SkipWorldDrawing(bool hasClient, bool thumbnailRunning, bool blackout, const ScreenTransitionEffect* transition);

class ScreenColorEffect : public PostprocessEffect {
public:
    explicit ScreenColorEffect(render::PreRender* context);
    bool PrepareView(std::int32_t viewIndex) override;
    bool Render() override;

    // "SetScreenColor": (r, g, b, 1 - a) shown in the next frame (every frame with keep).
    void RequestColor(const std::array<float, 4>& rgba, bool keepIt);
    // Forgets a request (the client's script reload).
    void Clear();

    std::uint64_t preparedFrame = 0;
    render::Watched<bool> prepared = false;
    render::Watched<std::array<float, 4>> requestedColor{};
    render::Watched<bool> pending = false;
    render::Watched<bool> keep = false;
    render::Watched<std::array<float, 4>> color{};
    render::Watched<bool> active = false;
};

} // namespace yq::studio
