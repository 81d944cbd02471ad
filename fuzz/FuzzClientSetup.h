#pragma once
// The set-up the client fuzz targets share: the logger, the core type registration
// and the two type records the client's Lua class needs, the process-wide command
// line, and a shell whose app-data folder (with a minimal bootstrap script) and user
// folder lie under the temporary folder. Run once, before the one client is made.

#include "Studio/Client/Client.h"

#include "Core/CommandLine.h"
#include "Core/CoreTypes.h"
#include "Core/Thread/Logging.h"
#include "Core/YQType.h"

#include <unistd.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace yq::fuzz {

inline studio::ClientShell ClientShellUnderTemp(const std::string& name, std::filesystem::path& root) {
    namespace fs = std::filesystem;
    Logging::Init("fuzz", 0, false, 1);
    try {
        YQTypeBuildNameMaps();
        RegisterCoreTypes();
    } catch (const std::exception&) {
    }
    for (std::uint16_t id : {std::uint16_t(801), std::uint16_t(331)}) {
        YQTypeInfo& t = YQTypeRegType(id);
        t.id = id;
        t.name = YQTypeGetName(id);
    }
    static CommandLine cl("", "fuzz");
    CommandLine::SetProcessWide(&cl);
    root = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::create_directories(root / "app" / "ScriptSys");
    fs::create_directories(root / "user");
    std::ofstream(root / "app" / "ScriptSys" / "bootstrap.lua") << "Callbacks = Callbacks or {}\n";
    studio::ClientShell shell;
    shell.appDataFolder = FilePath::FromUtf8((root / "app").string());
    shell.userDataFolder = FilePath::FromUtf8((root / "user").string());
    return shell;
}

} // namespace yq::fuzz
