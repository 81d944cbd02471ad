#include "Studio/Render/SceneRendering.h"

#include "Core/Thread/Logging.h"

#include <atomic>

namespace yq::studio {

namespace {
std::atomic<bool> g_initialized{false};
}

bool SceneRendering::Init(Context&, void* vrDevice) {
    YQ_LOG_INFO("SceneRendering::Init (VR device: {})", vrDevice ? "yes" : "none");
    g_initialized = true;
    return true;
}

bool SceneRendering::IsInitialized() { return g_initialized.load(); }

void SceneRendering::Shutdown() { g_initialized = false; }

} // namespace yq::studio
