#include "Studio/App/RegisterTypes.h"

#include "Core/Asset/AssetLink.h"
#include "Core/CoreTypes.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/ScriptVars.h"
#include "Core/YQType.h"
#include "Render/RenderEnums.h"

#include <mutex>

namespace yq::studio {

namespace {

// The application's enum types; the last step of the type registration.
void RegisterEnums() {
    using render::BackendType;
    YQTypeRegEnum<BackendType>(1022, "Unknown", BackendType::None, "Null", BackendType::Null, "D3D", BackendType::D3D,
                               "GL", BackendType::GL, "Vulkan", BackendType::Vulkan);
    // The other enums join here as their owners' modules are built.
}

} // namespace

void RegisterTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        YQTypeBuildNameMaps();
        RegisterCoreTypes();
        RegisterAssetLinkType();
        RegisterAssetLinkLua();
        RegisterAnyVarType();
        scene::RegisterScriptVarTypes();
        // The application's other types join here as their subsystems are built.
        RegisterEnums();
    });
}

} // namespace yq::studio
