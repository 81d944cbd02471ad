/*
 * Fills the program's shared tables and settings while static objects are initialised. Platform
 * settings pass through one environment reader that falls back to a built-in value, and asset
 * source names are ranked by their place in a fixed list.
 */
#include "Core/AppGlobals.h"

#include <cstdlib>

namespace yq {

// Built after the source-name constants of this unit, as it copies them.
const std::vector<std::string> g_assetSourcePriority = {
    kSourceTessaryClient, kSourceTessaryServer, kSourceAppData,
    kSourceCommonAssetsClient, kSourceClientCache, kSourceCommonAssets,
};

int AssetSourceRank(std::string_view sourceName) {
    for (size_t i = 0; i < g_assetSourcePriority.size(); ++i)
        if (g_assetSourcePriority[i] == sourceName)
            return static_cast<int>(i);
    // One past the last listed position, so an unknown name sorts behind the six listed ones: "App
    // Data" gives 2, "Common Assets" 5. It has to follow the list's length.
    return 6;
}

const FilePath g_tessaryUrlFile = FilePath::FromUtf8("tessary_url.xml");

std::string ReadEnvSetting(const char* variable, const char* fallback) {
    const char* v = std::getenv(variable);
    if (v && *v)
        return v;
    return fallback ? fallback : "";
}

const std::string g_analyticsUrl = ReadEnvSetting("ZD_PLATFORM_ANALYTICS_URL", "");
const std::string g_heartbeatUrl = ReadEnvSetting("ZD_PLATFORM_HEARTBEAT_URL", "");
const std::string g_internalApiKey = ReadEnvSetting("ZD_PLATFORM_INTERNAL_API_KEY", "");
const std::string g_tessaryManagerUrl = ReadEnvSetting("TESSARY_MANAGER_URL", kDefaultTessaryManagerUrl);
const std::string g_platformWebApiBase = kDefaultPlatformWebApiBase;

const std::unordered_set<std::string> g_touchControlScripts = {
    "Touch Kit/Touch Dragger.lua", "Touch Kit/Touch Button.lua",
    "Touch Kit/Touch Joystick.lua", "Touch Kit/Touch Chrome.lua",
};

} // namespace yq
