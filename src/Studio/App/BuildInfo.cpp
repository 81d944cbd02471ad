/*
 * Joins the build macros, the version constants and the two build switches into the texts that
 * identify this program. The macros are settled at compile time, with fallbacks for those the
 * build does not define, so the answers stay the same for the whole run. The plain getters return
 * string literals, which callers need not free; the formatted texts are built anew on each call.
 */
#include "Studio/App/BuildInfo.h"

#include "Studio/App/BuildSwitches.h"

#include <fmt/format.h>

#ifndef YQ_GIT_BRANCH
// A definition from the build replaces this fallback and has to be a quoted string too, since
// GitBranch returns it as it stands.
#define YQ_GIT_BRANCH "unknown"
#endif
#ifndef YQ_GIT_HASH
#define YQ_GIT_HASH "0000000000000000000000000000000000000000"
#endif
#ifndef YQ_BUILD_TIME
#define YQ_BUILD_TIME "1970-01-01T00:00+0000"
#endif
#ifndef YQ_BUILD_CONFIGURATION
#define YQ_BUILD_CONFIGURATION "Production"
#endif

namespace yq::studio::build {

std::string VersionText() { return fmt::format("{}.{}.{}", kVersionMajor, kVersionMinor, kVersionRevision); }

const char* GitBranch() { return YQ_GIT_BRANCH; }

const char* GitHash() { return YQ_GIT_HASH; }

std::string ConfigurationText() {
    // The platform part is fixed text; only the program kind and the configuration vary, as in
    // "Studio/Linux x64/Production" with both switches on.
    return fmt::format("{}/Linux x64/{}", ProgramKindName(), YQ_BUILD_CONFIGURATION);
}

const char* BuildTime() { return YQ_BUILD_TIME; }

std::string CommitUrl() { return fmt::format("https://git.korvane.dev/korvane/engine/commit/{}", GitHash()); }

const char* CrashReportDsn() { return ""; }

std::vector<std::string> FeatureLines() {
    auto state = [](bool on) { return on ? "Enabled" : "Disabled"; };
    // Only the client and server lines follow the switches. The others are fixed text, so a change
    // to such a feature has to be made here by hand as well.
    return {
        "AWS - Disabled",
        "Steam App - Disabled",
        fmt::format("Client support - {}", state(kHasClient)),
        fmt::format("Server support - {}", state(kHasServer)),
        "Assimp asset import - Enabled",
        "Voxelizer - Disabled",
        "Sentry crash reporting - Enabled",
        "Assertions - Enabled",
        "Value logger - Enabled",
        "Visual Leak Detector - Disabled",
        "VTune profiling - Disabled",
        "VR support - Enabled",
        "SteamVR - Enabled",
        "Oculus VR - Enabled",
        "Oculus Mobile VR - Disabled",
        "OpenXR - Enabled",
        "WebXR - Disabled",
        "Debug console - Disabled",
        "Debug UI - Enabled",
        "Debug objects - Disabled",
        "SDL threading - Disabled",
        "Main-thread dispatcher - Disabled",
        "OPFS persistence - Disabled",
    };
}

} // namespace yq::studio::build
