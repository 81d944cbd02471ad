#include "Render/RenderEnums.h"

namespace yq::render {

std::string_view BackendTypeName(BackendType type) {
    switch (type) {
    case BackendType::Null: return "Null";
    case BackendType::D3D: return "D3D";
    case BackendType::GL: return "GL";
    case BackendType::Vulkan: return "Vulkan";
    default: return {};
    }
}

std::optional<BackendType> BackendTypeFromName(std::string_view name) {
    for (BackendType t : {BackendType::Null, BackendType::D3D, BackendType::GL, BackendType::Vulkan})
        if (BackendTypeName(t) == name)
            return t;
    return std::nullopt;
}

} // namespace yq::render
