#pragma once
// The render device's options by render platform: built-in defaults, and whole
// records for the platforms that differ. A platform is named "<System>_<BackendType>"
// from the registered value names ("Linux_GL" here; it has no entry of its own and
// keeps the defaults). Names are compared exactly, letter case included.

#include "Render/Backend/Common/Backend.h"

#include <string>
#include <string_view>
#include <unordered_map>

namespace yq::studio {

class GraphicsOptionsTable {
public:
    // The defaults and the entries "Android_GL", "MacOS_GL", "iOS_GL" (asynchronous
    // transfers on) and "MacOS_Vulkan", "iOS_Vulkan" (also debug level 0).
    GraphicsOptionsTable();

    const render::GraphicsOptions& Defaults() const { return defaults_; }
    // The platform's entry; null when it has none (the platform keeps the defaults).
    const render::GraphicsOptions* Find(std::string_view platformName) const;

private:
    render::GraphicsOptions defaults_;
    std::unordered_map<std::string, render::GraphicsOptions> byPlatform_;
};

// "<system>_<backend>".
std::string RenderPlatformName(std::string_view systemName, std::string_view backendName);
// The running system's platform name for a back end, from the registered value names.
std::string RenderPlatformName(render::BackendType backend);

} // namespace yq::studio
