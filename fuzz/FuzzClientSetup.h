#pragma once
// The set-up the client fuzz targets share: the logger, the core type registration
// and the two type records the client's Lua class needs, the process-wide command
// line, and a shell whose app-data folder (with a minimal bootstrap script) and user
// folder lie under the temporary folder; the shipped system scripts copied there on
// request. Run once, before the one client is made.

#include "Studio/Client/Client.h"

#include "Core/CommandLine.h"
#include "Core/CoreTypes.h"
#include "Core/Thread/Logging.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/Script.h"
#include "Core/YQType.h"
#include "MUI/UITypes.h"

#include <unistd.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace yq::fuzz {

// The app-data folder (with a minimal bootstrap script) and the user folder under the
// temporary folder, and the process-wide command line.
inline studio::ClientShell ClientFoldersUnderTemp(const std::string& name, std::filesystem::path& root) {
    namespace fs = std::filesystem;
    static CommandLine cl("", "fuzz");
    CommandLine::SetProcessWide(&cl);
    root = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    // The folders go when the run ends (a crash leaves them to look at): runs without end
    // would otherwise fill the temporary folder.
    static struct RemovedAtExit {
        std::vector<fs::path> folders;
        ~RemovedAtExit() {
            for (const fs::path& f : folders) {
                std::error_code ec;
                fs::remove_all(f, ec);
            }
        }
    } made;
    made.folders.push_back(root);
    fs::create_directories(root / "app" / "ScriptSys");
    fs::create_directories(root / "user");
    std::ofstream(root / "app" / "ScriptSys" / "bootstrap.lua") << "Callbacks = Callbacks or {}\n";
    studio::ClientShell shell;
    shell.appDataFolder = FilePath::FromUtf8((root / "app").string());
    shell.userDataFolder = FilePath::FromUtf8((root / "user").string());
    return shell;
}

inline studio::ClientShell ClientShellUnderTemp(const std::string& name, std::filesystem::path& root) {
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
    // The Lua class takes its type id from the registry by the native type.
    YQTypeSetTagId(YQTypeTagOf<studio::Client>(), 801);
    return ClientFoldersUnderTemp(name, root);
}

// The shell's Lua filling of a client whose state has the math values, the Client
// class and the UI, as the program's registration pass makes them (the documentation
// records start afresh); the UI's types are entered once.
inline void FillClientLuaWithUI(studio::ClientShell& shell) {
    try {
        ui::UI::RegisterTypes();
    } catch (const std::exception&) {
    }
    shell.fillLua = [](studio::Client& c) {
        lua_State* L = c.GetLuaState()->L();
        LuaDocClass::LuaDocBegin();
        LuaReg_MathValues(L);
        studio::RegisterClientLuaClass(L, true);
        ui::UI::LuaReg(L, true);
        return c.GetLuaState()->InitLua();
    };
}

// Copies the shipped system scripts (Data/ScriptSys, found above the fuzz binary, which
// lies in the source tree's build-fuzz/, or above the working folder) into the app-data
// folder made above; false when none were found.
inline bool CopyShippedSystemScripts(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    for (fs::path dir : {fs::read_symlink("/proc/self/exe").parent_path(), fs::current_path()}) {
        for (int up = 0; up < 4 && !dir.empty(); ++up, dir = dir.parent_path()) {
            const fs::path shipped = dir / "Data" / "ScriptSys";
            if (!fs::is_directory(shipped))
                continue;
            for (const fs::directory_entry& e : fs::directory_iterator(shipped))
                if (e.is_regular_file())
                    fs::copy_file(e.path(), root / "app" / "ScriptSys" / e.path().filename(),
                                  fs::copy_options::overwrite_existing);
            return true;
        }
    }
    return false;
}

} // namespace yq::fuzz
