#include "Render/Renderer.h"

#include "Core/Thread/Logging.h"
#include "Render/Backend/Null/NullBackend.h"

namespace yq::render {

Renderer::Renderer(std::unique_ptr<Backend> backend, GraphicsOptions options)
    : backend_(std::move(backend)), options_(std::move(options)) {}

std::unique_ptr<Renderer> Renderer::Create(const RendererCreateInfo& info) {
    std::unique_ptr<Backend> backend;
    switch (info.backendType) {
    case BackendType::Null:
        backend = std::make_unique<NullBackend>();
        break;
    default:
        // The OpenGL back end joins here when it is built.
        break;
    }
    if (!backend) {
        YQ_LOG_ERROR("Failed to initialize renderer");
        return nullptr;
    }
    return std::make_unique<Renderer>(std::move(backend), info.options);
}

} // namespace yq::render
