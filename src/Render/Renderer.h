#pragma once
// Renderer: the created renderer and its back end, chosen by CreateBackend.

#include "Render/Backend/Common/Backend.h"
#include "Render/RenderEnums.h"

#include <memory>

namespace yq::render {

class Renderer {
public:
    // The renderer on a back end of the requested type, or null with the error
    // "Failed to initialize renderer" (a type without a back end in this build).
    static std::unique_ptr<Renderer> Create(const BackendParams& params);

    Renderer(std::unique_ptr<Backend> backend, GraphicsOptions options);
    Backend& GetBackend() { return *backend_; }
    const Backend& GetBackend() const { return *backend_; }
    const GraphicsOptions& GetOptions() const { return options_; }

private:
    std::unique_ptr<Backend> backend_;
    GraphicsOptions options_;
};

} // namespace yq::render
