/*
 * Turns the requested back end type into an object or null. The null back end takes its parameters
 * in its constructor, while the GL one is built first and handed out only once Init has succeeded.
 */
#include "Core/Thread/Logging.h"
#include "Render/Backend/Common/Backend.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Render/Backend/OpenGL/BackendGL.h"

namespace yq::render {

namespace {

std::unique_ptr<Backend> CreateBackendGL(const BackendParams& params) {
    auto backend = std::make_unique<BackendGL>();
    if (!backend->Init(params)) {
        YQ_LOG_ERROR("Failed to initialize OpenGL adapter");
        return nullptr;
    }
    return backend;
}

std::unique_ptr<Backend> CreateBackendNull(const BackendParams& params) { return std::make_unique<BackendNull>(params); }

} // namespace

std::unique_ptr<Backend> CreateBackend(const BackendParams& params) {
    switch (params.type) {
    case BackendType::Null: return CreateBackendNull(params);
    case BackendType::GL: return CreateBackendGL(params);
    case BackendType::Vulkan: {
        YQ_LOG_WARN("The Vulkan render device is not available in this build; using GL instead");
        // The parameters are const, so the changed type goes into a copy and Init receives GL.
        BackendParams copy = params;
        copy.type = BackendType::GL;
        return CreateBackendGL(copy);
    }
    default: return nullptr;
    }
}

} // namespace yq::render
