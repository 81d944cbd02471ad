#pragma once
// The front end that render resources (samplers, textures, arrays, skyboxes) create
// and update their GPU objects through. Resources are asked for their handles from
// anywhere that records a frame, without a front end at hand, so the shell names
// the one it binds between video start and shutdown; tests name their own for a
// scope. Null: no front end, and every creation yields an empty handle.

namespace yq::render {

class PreRender;

PreRender* GetResourceContext();
void SetResourceContext(PreRender* context);

// Names a front end for the life of the object and restores the previous one.
class ScopedResourceContext {
public:
    explicit ScopedResourceContext(PreRender* context) : previous_(GetResourceContext()) {
        SetResourceContext(context);
    }
    ~ScopedResourceContext() { SetResourceContext(previous_); }
    ScopedResourceContext(const ScopedResourceContext&) = delete;
    ScopedResourceContext& operator=(const ScopedResourceContext&) = delete;

private:
    PreRender* previous_;
};

} // namespace yq::render
