#pragma once
// A server on real folders for the server's tests: an app-data folder holding a copy
// of the shipped system scripts, a persist folder, its own command line, and a Lua
// registration that installs the error handler and the "Server" class.

#include "Studio/Server/Server.h"

#include "Core/Asset/Assets.h"
#include "Core/CommandLine.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/TempDir.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/YQLog.h"
#include "Core/YQType.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace yq::studio::servertest {

inline void EnsureServerType() {
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            YQTypeCheckRegistered(800); // another test of this binary may have made it
        } catch (const std::exception&) {
            YQTypeInfo& t = YQTypeRegType(800);
            t.id = 800;
            t.name = YQTypeGetName(800);
            YQTypeBuildNameMaps();
        }
        // The Lua class takes its type id from the registry by the native type.
        YQTypeSetTagId(YQTypeTagOf<Server>(), 800);
    });
}

// Lines logged since construction.
class LogWatch {
public:
    LogWatch() : since_(YQLog::Get().GetLastEntryId()) {}
    int Count(const std::string& part) const {
        int n = 0;
        for (auto& e : YQLog::Get().GetEntriesSince(since_))
            if (e.text.find(part) != std::string::npos)
                ++n;
        return n;
    }
    bool Has(const std::string& part) const { return Count(part) > 0; }

private:
    std::uint64_t since_;
};

inline void WriteFile(const FilePath& path, const std::string& text) {
    FileSystem::CreateDir(path.GetParent());
    ASSERT_TRUE(FileStream::WriteBinaryFile(path, text.data(), text.size())) << path.ToUTF8();
}

inline std::string ReadFile(const FilePath& path) {
    std::string out;
    FileStream::ReadBinaryFile(path, out);
    return out;
}

class ServerFixture : public ::testing::Test {
protected:
    test::TempDir dir_;
    FilePath appData_ = dir_ / "Data";
    FilePath persist_ = dir_ / "Persist";
    FilePath tessary_ = dir_ / "Persist/Tessary";
    std::unique_ptr<CommandLine> commandLine_;
    std::unique_ptr<Server> server_;
    std::vector<std::string> steps_;
    std::vector<std::string> statuses_;

    void SetUp() override {
        EnsureServerType();
        Assets::ClearSources();
        FileSystem::CreateDir(appData_);
        std::filesystem::copy(std::filesystem::path(YQ_TEST_DATA_DIR) / "ScriptSys",
                              appData_.JoinUTF8("ScriptSys").Native(), std::filesystem::copy_options::recursive);
        FileSystem::CreateDir(persist_);
        // The program serves its data folder as assets; scripts are found through them.
        Assets::AddSource(appData_.ToUTF8(), "App Data", true, false, true, true);
    }
    void TearDown() override {
        server_.reset();
        Assets::ClearSources();
    }

    ServerEnvironment Environment(const std::string& options, bool standalone = false) {
        // A test's server listens on free ports unless the test names one: at the default
        // ports a user's copy of the program on this machine could join it.
        const std::string withPort =
            options.find("server-port") == std::string::npos ? options + " -server-port=0" : options;
        commandLine_ = std::make_unique<CommandLine>(withPort, (dir_ / "program").ToUTF8());
        ServerEnvironment env;
        env.appDataFolder = appData_;
        env.persistFolder = persist_;
        env.commonAssetsFolder = dir_ / "Common";
        env.standaloneServer = standalone;
        env.commandLine = commandLine_.get();
        env.setStatusText = [this](const std::string& text) { statuses_.push_back(text); };
        env.registerLuaApi = [](Server& s) {
            if (!s.GetLuaState()->InitLua())
                return false;
            RegisterServerLuaClass(s.GetLuaState()->L(), true);
            return true;
        };
        return env;
    }

    // A server made with the options, its steps recorded, not yet initialised.
    Server& Make(const std::string& options = "", bool standalone = false) {
        server_.reset();
        server_ = std::make_unique<Server>(Environment(options, standalone));
        server_->stepRecorder = [this](const char* step) { steps_.push_back(step); };
        return *server_;
    }

    // Runs code in the server's state: "" when it ran, else the error text.
    std::string Run(const std::string& code) {
        std::string error;
        server_->GetLuaState()->DoScript(code, error);
        return error;
    }
};

} // namespace yq::studio::servertest
