#include "Studio/App/RegisterTypes.h"

#include "Core/Asset/AssetLink.h"
#include "Core/CoreTypes.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/ScriptVars.h"
#include "Core/YQType.h"

#include <mutex>

namespace yq::studio {

void RegisterTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        YQTypeBuildNameMaps();
        RegisterCoreTypes();
        RegisterAssetLinkType();
        RegisterAssetLinkLua();
        RegisterAnyVarType();
        scene::RegisterScriptVarTypes();
        // The application's other types and enums join here as their subsystems are built.
    });
}

} // namespace yq::studio
