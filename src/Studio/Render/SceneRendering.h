#pragma once
// SceneRendering: sets up the scene render objects and post-processing effects of
// the studio. Today it records that scene rendering is set up and for which VR
// device; the render objects grow here.

namespace yq::studio {

class Context;

class SceneRendering {
public:
    // Sets scene rendering up for the process context; `vrDevice` is the client's VR
    // device or null. Logs "SceneRendering::Init". True when set up.
    static bool Init(Context& context, void* vrDevice);
    static bool IsInitialized();
    // Forgets the set-up (shutdown).
    static void Shutdown();
};

} // namespace yq::studio
