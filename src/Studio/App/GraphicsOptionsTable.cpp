/*
 * Builds one default option record and whole per-platform copies derived from it, which are looked
 * up by a name made of system, underscore and back end.
 */
#include "Studio/App/GraphicsOptionsTable.h"

#include "Core/CoreEnums.h"
#include "Core/System/System.h"
#include "Render/RenderEnumText.h"
#include "Studio/App/TypedValues.h"

namespace yq::studio {

GraphicsOptionsTable::GraphicsOptionsTable() {
    defaults_.debugLevel = 1;
    defaults_.stateCache = true;
    defaults_.forceGLStateRefresh = false;
    defaults_.preferAsyncBufferTransfers = false;
    defaults_.uploadStaging = -1;
    defaults_.depthBufferMode = render::DepthBufferMode::None;
    defaults_.vsyncMode = render::VSyncMode::Enabled;
    defaults_.refreshRateHint = 60;

    render::GraphicsOptions gl = defaults_;
    gl.debugLevel = 1;
    gl.stateCache = true;
    gl.preferAsyncBufferTransfers = true;
    // Copied from gl, so the Vulkan entries keep asynchronous transfers and differ only in the
    // debug level.
    render::GraphicsOptions vulkan = gl;
    vulkan.debugLevel = 0;

    byPlatform_.max_load_factor(1.0f);
    byPlatform_.emplace("Android_GL", gl);
    byPlatform_.emplace("MacOS_GL", gl);
    byPlatform_.emplace("iOS_GL", gl);
    byPlatform_.emplace("MacOS_Vulkan", vulkan);
    byPlatform_.emplace("iOS_Vulkan", vulkan);
}

const render::GraphicsOptions* GraphicsOptionsTable::Find(std::string_view platformName) const {
    // The map is keyed by std::string, so the view is copied into a temporary key.
    const auto it = byPlatform_.find(std::string(platformName));
    // The pointer leads into the table itself and must not outlive it.
    return it == byPlatform_.end() ? nullptr : &it->second;
}

std::string RenderPlatformName(std::string_view systemName, std::string_view backendName) {
    std::string name(systemName);
    name += '_';
    name += backendName;
    return name;
}

std::string RenderPlatformName(render::BackendType backend) {
    return RenderPlatformName(YQTypeEnumToName(static_cast<System>(system::GetSystemId())), YQTypeEnumName(backend));
}

} // namespace yq::studio
