#pragma once
// Process-wide constants and small tables of the program's vocabulary: scene file
// names, script error texts, asset source names and their priority, platform
// settings from the environment. All are set during static initialisation and only
// read afterwards, from any thread. The type registry keeps its own extension table
// (YQTypeExtensionMap) and StringUtils the Base64 alphabet.

#include "Core/File/FilePath.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace yq {

// Scene files and folders.
inline constexpr const char* kAutoSaveSceneFile = "AutoSave.yqScene";
inline constexpr const char* kInitSceneFile = "InitScene.yqScene";
inline constexpr const char* kPlaySceneFile = "PlayScene.yqScene";
inline constexpr const char* kScenesFolder = "Scenes";

// Complete messages of the runtime errors the script bindings of scene objects raise.
inline constexpr const char* kErrComponentDestroyed = "Component is destroyed already.";
inline constexpr const char* kErrInvalidName = "Specified name is not valid. See naming restrictions in manual.";
inline constexpr const char* kErrNumberIsNaN = "Number is NaN";
inline constexpr const char* kErrObjectDestroyed = "Object is destroyed already.";
inline constexpr const char* kErrObjectBeingDestroyed = "Object is being destroyed.";
inline constexpr const char* kErrNilObject = "Nil Object passed.";
inline constexpr const char* kErrScriptComponentDestroyed = "Script Component is destroyed already.";
inline constexpr const char* kErrTransformDestroyed = "Transform is destroyed already.";
inline constexpr const char* kErrInvalidScale = "Invalid scale";
inline constexpr const char* kErrVectorNaN = "Vector contains NaN values";

// Asset sources and folders.
inline constexpr const char* kSourceTessaryClient = "Tessary-Client";
inline constexpr const char* kSourceTessaryServer = "Tessary-Server";
inline constexpr const char* kSourceAppData = "App Data";
inline constexpr const char* kSourceCommonAssetsClient = "Common Assets-Client";
inline constexpr const char* kSourceClientCache = "Client Cache";
inline constexpr const char* kSourceCommonAssets = "Common Assets";
inline constexpr const char* kAssetsFolder = "Assets";
inline constexpr const char* kThumbnailsFolder = ".yq-thumbnails";

// The six source names in priority order.
extern const std::vector<std::string> g_assetSourcePriority;
// Position of a source name in the priority list; 6 for any other name.
int AssetSourceRank(std::string_view sourceName);

// "tessary_url.xml", the client's tessary URL file.
extern const FilePath g_tessaryUrlFile;

// Platform settings read once from the environment at start.
extern const std::string g_analyticsUrl;       // ZD_PLATFORM_ANALYTICS_URL
extern const std::string g_heartbeatUrl;       // ZD_PLATFORM_HEARTBEAT_URL
extern const std::string g_internalApiKey;     // ZD_PLATFORM_INTERNAL_API_KEY
extern const std::string g_tessaryManagerUrl;  // TESSARY_MANAGER_URL
extern const std::string g_platformWebApiBase; // built in
inline constexpr const char* kDefaultTessaryManagerUrl = "http://localhost:58080/";
inline constexpr const char* kDefaultPlatformWebApiBase = "https://localhost/";
// A variable counts as set when it exists and is not empty; its value is copied as is.
std::string ReadEnvSetting(const char* variable, const char* fallback);

// The touch-control scripts.
extern const std::unordered_set<std::string> g_touchControlScripts;

} // namespace yq
