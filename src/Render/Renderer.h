#pragma once
// Renderer: the created renderer and its back end. Renderer::Create picks the back
// end by type; the back ends built so far are listed in Create.

#include "Render/Backend.h"
#include "Render/RenderEnums.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yq::sdl {
struct Window;
}

namespace yq::render {

// Device options settled by video start-up.
struct GraphicsOptions {
    std::uint8_t debugLevel = 0;
    bool stateCache = false;
    bool forceStateRefresh = false;
    bool asyncTransfers = false;
    std::int32_t uploadStaging = -1;
    std::int32_t depthBufferMode = 0;
    std::int32_t vsyncMode = 0;
    std::uint32_t refreshRateHint = 60;
    std::string preferredDevice;
};

struct RendererCreateInfo {
    BackendType backendType = BackendType::None;
    GraphicsOptions options;
    std::shared_ptr<const std::vector<std::string>> shaderSources;
    sdl::Window* window = nullptr;
    void* nativeWindow = nullptr;
    void* nativeInstance = nullptr;
};

class Renderer {
public:
    // The renderer with a back end of the requested type, or null with the error
    // "Failed to initialize renderer" (a type without a back end in this build).
    static std::unique_ptr<Renderer> Create(const RendererCreateInfo& info);

    explicit Renderer(std::unique_ptr<Backend> backend, GraphicsOptions options);
    Backend& GetBackend() { return *backend_; }
    const Backend& GetBackend() const { return *backend_; }
    const GraphicsOptions& GetOptions() const { return options_; }

private:
    std::unique_ptr<Backend> backend_;
    GraphicsOptions options_;
};

} // namespace yq::render
