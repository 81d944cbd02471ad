#include "Render/Renderer.h"

#include "Core/Thread/Logging.h"

namespace yq::render {

Renderer::Renderer(std::unique_ptr<Backend> backend, GraphicsOptions options)
    : backend_(std::move(backend)), options_(std::move(options)) {}

std::unique_ptr<Renderer> Renderer::Create(const BackendParams& params) {
    std::unique_ptr<Backend> backend = CreateBackend(params);
    if (!backend) {
        YQ_LOG_ERROR("Failed to initialize renderer");
        return nullptr;
    }
    return std::make_unique<Renderer>(std::move(backend), params.options);
}

} // namespace yq::render
