// The real program, run headless as a child process with its per-user folders in a
// temporary folder: banner, options, configuration file, exit codes and shutdown.

#include "TestSupport.h"

#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/CoreTypes.h"
#include "Studio/App/BuildSwitches.h"
#include "Studio/App/Studio.h"
#include "Studio/App/TypedValues.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include <regex>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

const std::string kSeparator(77, '-');

const char* ConfigName() {
    if (studio::kHasClient && studio::kHasServer)
        return "StudioCfg.yqConfig";
    return studio::kHasServer ? "ServerCfg.yqConfig" : "UserCfg.yqConfig";
}

// Asserts that the messages appear in this order (others may lie between them).
void ExpectInOrder(const std::vector<LogRecord>& log, const std::vector<std::string>& messages) {
    int at = 0;
    for (const std::string& m : messages) {
        const int found = FindRecord(log, m, at);
        if (found < 0) {
            // A run that ended early says why in its error and warning lines.
            std::string said;
            for (const LogRecord& r : log)
                if (r.level == "error" || r.level == "critical" || r.level == "warning")
                    said += "\n  [" + r.level + "] " + r.message;
            FAIL() << "missing or out of order: '" << m << "'; the run's errors and warnings:" << said;
        }
        at = found + 1;
    }
}

class ProgramRunTest : public ::testing::Test {
protected:
    TempDir home;
};

// The log of a run still writing, or of one killed, can end inside a line's head.
TEST(ProgramLogFile, ALineCutShortIsNoRecord) {
    const TempDir dir;
    const fs::path file = dir.Path() / "cut.log";
    const std::string first = "[2026-01-01 10:00:00.000] [studio] [info] [File.cpp:12] first\nnext line\n";
    for (const std::string cut : {"[2026-01-01 10:00:01.000] [studio] [warning]", "[2026-01-01 10:00:01.000] [studio] [warn",
                                  "[2026-01-01 10:00:01.000] [studio] [info] "}) {
        SCOPED_TRACE(cut);
        WriteFileBytes(file, first + cut);
        const std::vector<LogRecord> log = ParseLogFile(file);
        ASSERT_EQ(log.size(), cut.ends_with("] ") ? 2u : 1u);
        EXPECT_EQ(log[0].level, "info");
        EXPECT_EQ(log[0].message, "first\nnext line");
    }
}

TEST_F(ProgramRunTest, BannerLinesComeInOrderWithLinuxValues) {
    const ProgramRun run =
        RunProgram(home.Path(), {"--auto-exit-after=0", "--MakerID=abc", "--extra-option=42"});
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.logFiles.size(), 1u);

    // "Client 2026-03-01 14-05-09.log" in the user-data folder's "Logs".
    const std::regex name(std::string(studio::ProgramKindName()) +
                          R"( \d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}\.log)");
    EXPECT_TRUE(std::regex_match(run.logFiles[0].filename().string(), name)) << run.logFiles[0];

    const fs::path appData = (ProgramPath().parent_path() / "Data");
    std::vector<std::string> banner = {
        "Korvane",
        studio::ProgramKindName(),
        "Version (Major.Minor.Revision.Build): 76.0.1614",
        std::string("Build config: ") + studio::ProgramKindName() + "/Linux x64/Production",
    };
    ExpectInOrder(run.log, banner);
    const int branch = FindRecordStartingWith(run.log, "Git branch: ");
    const int hash = FindRecordStartingWith(run.log, "Git hash: ");
    const int sdl = FindRecordStartingWith(run.log, "SDL version: 2.");
    ASSERT_GE(branch, 0);
    ASSERT_GT(hash, branch);
    ASSERT_GT(sdl, hash);
    EXPECT_TRUE(std::regex_match(run.log[hash].message, std::regex("Git hash: [0-9a-f]{40}")));

    std::vector<std::string> rest = {
        "System: Linux",
        "Log Level: 3",
        "Windowless mode: false",
        "App Data Path: " + appData.string(),
        "User Data Path: " + run.userData.string(),
        "Persist folder: ",
        "Common Assets Path: /tessary-assets/common-assets",
        kSeparator,
        "AWS - Disabled",
        "Steam App - Disabled",
        std::string("Client support - ") + (studio::kHasClient ? "Enabled" : "Disabled"),
        std::string("Server support - ") + (studio::kHasServer ? "Enabled" : "Disabled"),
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
        kSeparator,
        "Command line:",
    };
    for (std::string& line : rest)
        banner.push_back(line);
    ExpectInOrder(run.log, banner);

    // The command line's text form follows, one { "name", "value" } per option, then
    // the separator and the configuration.
    const int cmd = FindRecord(run.log, "Command line:");
    ASSERT_GE(cmd, 0);
    const std::string& text = run.log[cmd + 1].message;
    EXPECT_NE(text.find("{ \"MakerID\", \"abc\" }"), std::string::npos) << text;
    EXPECT_NE(text.find("{ \"extra_option\", \"42\" }"), std::string::npos) << text;
    EXPECT_EQ(run.log[cmd + 2].message, kSeparator);
    EXPECT_EQ(run.log[cmd + 3].message,
              "Loading user config, file " + (run.userData / ConfigName()).string());
}

TEST_F(ProgramRunTest, UrlOptionsAreRedactedEverywhereInTheLog) {
    const ProgramRun run = RunProgram(
        home.Path(), {"--auto-exit-after=0", "--tessary-url=https://worlds.example/w/1?ticket=SECRET1#frag",
                      "--framing-url=https://frame.example/?token=SECRET2"});
    // A run that ended early says why (its error output and its log's problem lines).
    ASSERT_EQ(run.exitCode, 0) << ReadFileBytes(home.Path() / "program-errors.txt") << ProblemRecords(run.log);
    const std::string all = ReadFileBytes(run.logFiles.at(0));
    EXPECT_EQ(all.find("SECRET1"), std::string::npos);
    EXPECT_EQ(all.find("SECRET2"), std::string::npos);
    EXPECT_NE(all.find("{ \"tessary_url\", \"https://worlds.example/w/1?<redacted>\" }"), std::string::npos);
    EXPECT_NE(all.find("{ \"framing_url\", \"https://frame.example/?<redacted>\" }"), std::string::npos);
}

struct LogLevelCase {
    std::string option;
    int level;
    bool conversionError;
};

class LogLevelOptionTest : public ProgramRunTest, public ::testing::WithParamInterface<LogLevelCase> {};

TEST_P(LogLevelOptionTest, LevelNameSetsTheLevelAndOtherTextsKeepInfo) {
    const LogLevelCase& c = GetParam();
    std::vector<std::string> args = {"--auto-exit-after=0"};
    if (!c.option.empty())
        args.push_back("--log-level=" + c.option);
    const ProgramRun run = RunProgram(home.Path(), args);
    ASSERT_EQ(run.exitCode, 0) << ProblemRecords(run.log);
    EXPECT_GE(FindRecord(run.log, "Log Level: " + std::to_string(c.level)), 0);
    const std::string error = "YQTypeStringToEnum: Enum value not found. Enum: CoreMessageLevel, Value: " + c.option;
    EXPECT_EQ(FindRecord(run.log, error) >= 0, c.conversionError);
}

INSTANTIATE_TEST_SUITE_P(Names, LogLevelOptionTest,
                         ::testing::Values(LogLevelCase{"", 3, false}, LogLevelCase{"Debug", 4, false},
                                           LogLevelCase{"Trace", 5, false}, LogLevelCase{"Info", 3, false},
                                           LogLevelCase{"debug", 3, true}, LogLevelCase{"4", 3, true}),
                         [](const ::testing::TestParamInfo<LogLevelCase>& info) {
                             // "lower_debug" and "4" must stay distinct from "Debug".
                             const std::string& o = info.param.option;
                             if (o.empty()) return std::string("absent");
                             std::string name = std::isdigit(static_cast<unsigned char>(o[0])) ? "number_" : "";
                             if (std::islower(static_cast<unsigned char>(o[0]))) name = "lower_";
                             return name + o;
                         });

TEST_F(ProgramRunTest, WarnLevelHoldsBackInfoLinesAfterTheBanner) {
    const ProgramRun run = RunProgram(home.Path(), {"--auto-exit-after=0", "--log-level=Warn"});
    ASSERT_EQ(run.exitCode, 0);
    // Written before the level is set.
    EXPECT_GE(FindRecord(run.log, "Korvane"), 0);
    // Info lines after it are not.
    EXPECT_LT(FindRecordStartingWith(run.log, "Version (Major.Minor.Revision.Build)"), 0);
    EXPECT_LT(FindRecordStartingWith(run.log, "Closing Korvane Studio"), 0);
}

TEST_F(ProgramRunTest, ServerOptionFailsStartOfAClientOnlyBuild) {
    if (studio::kHasServer)
        GTEST_SKIP() << "a build with server support runs the server";
    const ProgramRun run = RunProgram(home.Path(), {"--server"});
    EXPECT_EQ(run.exitCode, 1);
    ExpectInOrder(run.log, {
                               "Sentry crash reporting is enabled in this build",
                               "Specified to run Server, but this is not Server app.",
                               "App exit requested: Studio::Init() failed - see the errors above",
                               "Closing Korvane Studio, reason: Studio::Init() failed - see the errors above",
                               "closing main dispatcher",
                           });
    const int failure = FindRecord(run.log, "Specified to run Server, but this is not Server app.");
    EXPECT_EQ(run.log[failure].level, "error");
    // The failed start never reached the rest of start-up, and shut down once.
    EXPECT_LT(FindRecord(run.log, "Initializing Studio"), 0);
    EXPECT_EQ(CountRecords(run.log,
                           "Closing Korvane Studio, reason: Studio::Init() failed - see the errors above"),
              1);
}

TEST_F(ProgramRunTest, FailingStepKeepsItsOwnExitReason) {
    const ProgramRun run = RunProgram(home.Path(), {"--render-platform-fail-init"});
    EXPECT_EQ(run.exitCode, 1);
    const std::string reason =
        "Failed to initialize video - graphics adapter/context creation failed, see the errors above";
    ExpectInOrder(run.log, {"App exit requested: " + reason, "Failed to initialize video",
                            "Closing Korvane Studio, reason: " + reason});
    EXPECT_LT(FindRecord(run.log, "App exit requested: Studio::Init() failed - see the errors above"), 0);
}

TEST_F(ProgramRunTest, CleanRunShutsDownInOrderWithExitCodeZero) {
    // Standard output also carries what is logged before the log file exists.
    const ProgramRun run = RunProgram(home.Path(), {"--auto-exit-after=0.2", "--force-stdout-logsink"});
    EXPECT_EQ(run.exitCode, 0);
    const std::vector<LogRecord> all = ParseLogFile(home.Path() / "program-output.txt");
    ExpectInOrder(all, {"Logger Initialized", "main dispatcher initialized", "Initializing Studio",
                            "Auto exit timer after 0.2 setup", "Studio::Init done.",
                            "App exit requested: auto-exit-after elapsed during update",
                            "Closing Korvane Studio, reason: auto-exit-after elapsed during update",
                            "closing main dispatcher"});
    EXPECT_LT(FindRecord(all, "main dispatcher still referenced"), 0);
    // The configuration is saved at shutdown.
    EXPECT_TRUE(fs::exists(run.userData / ConfigName()));
}

TEST_F(ProgramRunTest, ConfigurationFileStartsWithTheHeaderAndTheMapRecord) {
    const ProgramRun run = RunProgram(home.Path(), {"--auto-exit-after=0"});
    ASSERT_EQ(run.exitCode, 0);
    const std::string bytes = ReadFileBytes(run.userData / ConfigName());
    // Header FF 5C FF 01, then tag 127 and version 1 as 16-bit little-endian values.
    ASSERT_GE(bytes.size(), 12u);
    const std::string expected("\xFF\x5C\xFF\x01\x7F\x00\x01\x00", 8);
    EXPECT_EQ(bytes.substr(0, 8), expected);
}

TEST_F(ProgramRunTest, SettingsSurviveALoadAndSaveOfTheProgram) {
    // The settings map needs the registry; it is filled in forked children, so that
    // this process keeps an empty registry for the in-process runs of the program.
    const fs::path file = UserDataFolder(home.Path()) / ConfigName();
    fs::create_directories(file.parent_path());
    EXPECT_EXIT(
        {
            RegisterTypesOnce();
            ConfigMapBasic map;
            map.SetInt("Windows/Main Window/SizeX", 1234);
            // (Not "StartUp/TessarylLink": the client consumes that one-shot key.)
            map.SetString("UI/LuaIDE", "Cursor");
            ExitChild(map.SaveToFile(FilePath(file)) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    const ProgramRun run = RunProgram(home.Path(), {"--auto-exit-after=0"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EXIT(
        {
            RegisterTypesOnce();
            ConfigMapBasic reread;
            const bool same = reread.LoadFromFile(FilePath(file)) &&
                              reread.GetInt("Windows/Main Window/SizeX", 0) == 1234 &&
                              reread.GetString("UI/LuaIDE", "") == "Cursor";
            ExitChild(same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

struct BadConfigCase {
    const char* what;
    std::string bytes;
    std::string warningStart;
};

class BadConfigTest : public ProgramRunTest, public ::testing::WithParamInterface<BadConfigCase> {};

TEST_P(BadConfigTest, DamagedFileGivesDefaultsAWarningAndIsReplaced) {
    const BadConfigCase& c = GetParam();
    const fs::path file = UserDataFolder(home.Path()) / ConfigName();
    WriteFileBytes(file, c.bytes);
    const ProgramRun run = RunProgram(home.Path(), {"--auto-exit-after=0"});
    ASSERT_EQ(run.exitCode, 0) << c.what << "\n" << ProblemRecords(run.log);
    const int warning = FindRecordStartingWith(run.log, c.warningStart);
    ASSERT_GE(warning, 0) << c.what;
    EXPECT_EQ(run.log[warning].level, "warning");
    // Replaced by a sound file at shutdown.
    const std::string bytes = ReadFileBytes(file);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\x5C\xFF\x01", 4)) << c.what;
    // A server's start stores typed values (a boolean editor setting): reading them
    // back needs the types the program registers.
    RegisterTypesOnce();
    ConfigMapBasic reread;
    EXPECT_TRUE(reread.LoadFromFile(FilePath(file))) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadConfigTest,
    ::testing::Values(
        BadConfigCase{"wrong header", "not a configuration file at all", "Configuration file '"},
        // Right header, wrong type tag (126 instead of 127).
        BadConfigCase{"wrong record tag", std::string("\xFF\x5C\xFF\x01\x7E\x00\x01\x00\x00\x00\x00\x00", 12),
                      "Configuration file '"},
        // Right header and tag, version 2.
        BadConfigCase{"newer version", std::string("\xFF\x5C\xFF\x01\x7F\x00\x02\x00\x00\x00\x00\x00", 12),
                      "Configuration file '"},
        // Right header, an entry count that promises more than the file holds.
        BadConfigCase{"truncated", std::string("\xFF\x5C\xFF\x01\x7F\x00\x01\x00\x05\x00\x00\x00", 12),
                      "Configuration file '"}),
    [](const ::testing::TestParamInfo<BadConfigCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(ProgramRunTest, UserDataThatIsAFileEndsStartUp) {
    const fs::path userData = UserDataFolder(home.Path());
    WriteFileBytes(userData, "in the way");
    // No log file can exist: standard output carries the log.
    const ProgramRun run = RunProgram(home.Path(), {"--auto-exit-after=0", "--force-stdout-logsink"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.logFiles.empty());
    const std::string output = ReadFileBytes(home.Path() / "program-output.txt");
    EXPECT_NE(output.find("[critical] [Studio.cpp"), std::string::npos) << output;
    EXPECT_NE(output.find("'" + userData.string() + "' exists, but is not a directory"), std::string::npos);
    EXPECT_NE(output.find("Failed to initialize paths"), std::string::npos);
    EXPECT_NE(output.find("Closing Korvane Studio, reason: Studio::Init() failed - see the errors above"),
              std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(userData)); // left as it was
}

TEST_F(ProgramRunTest, PersistFolderHoldsTheLogs) {
    const fs::path persist = home.Path() / "persist";
    const ProgramRun run = RunProgram(home.Path(), {"--auto-exit-after=0", "--use-persist-folder=" + persist.string()});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.logFiles.empty()); // not in the user-data folder
    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(persist / "Logs"))
        logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    const std::vector<LogRecord> log = ParseLogFile(logs[0]);
    EXPECT_GE(FindRecord(log, "Persist folder: " + persist.string()), 0);
}

TEST_F(ProgramRunTest, ForcedStandardOutputCarriesTheLog) {
    const ProgramRun run = RunProgram(home.Path(), {"--auto-exit-after=0", "--force-stdout-logsink"});
    ASSERT_EQ(run.exitCode, 0);
    const std::string output = ReadFileBytes(home.Path() / "program-output.txt");
    EXPECT_NE(output.find("Logger Initialized"), std::string::npos);
    EXPECT_NE(output.find("Closing Korvane Studio"), std::string::npos);

    TempDir quiet;
    const ProgramRun plain = RunProgram(quiet.Path(), {"--auto-exit-after=0"});
    ASSERT_EQ(plain.exitCode, 0);
    EXPECT_EQ(ReadFileBytes(quiet.Path() / "program-output.txt").find("Logger Initialized"), std::string::npos);
}


struct FailedStartCase {
    const char* what;
    std::vector<std::string> args;
    bool userDataIsAFile;
    std::string reason; // on standard error
};

class FailedStartTest : public ProgramRunTest, public ::testing::WithParamInterface<FailedStartCase> {};

TEST_P(FailedStartTest, ReasonReachesStandardErrorAndTheExitCodeIsOne) {
    const FailedStartCase& c = GetParam();
    if (std::string(c.what) == "server option" && studio::kHasServer)
        GTEST_SKIP() << "a build with server support runs the server";
    if (c.userDataIsAFile)
        WriteFileBytes(UserDataFolder(home.Path()), "in the way");
    const ProgramRun run = RunProgram(home.Path(), c.args);
    EXPECT_EQ(run.exitCode, 1) << c.what;
    const std::string errors = ReadFileBytes(home.Path() / "program-errors.txt");
    EXPECT_NE(errors.find(c.reason), std::string::npos) << c.what << ":\n" << errors;
    // Only errors: the banner and the shutdown's info lines stay off the terminal.
    EXPECT_EQ(errors.find("[info]"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Closing Korvane Studio"), std::string::npos) << errors;
    // Standard output carries nothing unless asked to.
    EXPECT_EQ(ReadFileBytes(home.Path() / "program-output.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Starts, FailedStartTest,
    ::testing::Values(
        FailedStartCase{"server option", {"--windowless", "--server"}, false,
                        "Specified to run Server, but this is not Server app."},
        FailedStartCase{"renderer", {"--windowless", "--render-platform-fail-init"}, false,
                        "Failed to initialize video"},
        // No log file can exist: the terminal is the only place the reason can go.
        FailedStartCase{"user data", {"--windowless"}, true, "exists, but is not a directory"}),
    [](const ::testing::TestParamInfo<FailedStartCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(ProgramRunTest, UnusablePerUserFolderFallsBackToTheHomesDefaultWithAWarning) {
    // The per-user folder would be made inside a regular file.
    WriteFileBytes(home.Path() / "xdg", "not a folder");
    const ProgramRun run = RunProgram(home.Path(), {"--windowless", "--auto-exit-after=0"});
    ASSERT_EQ(run.exitCode, 0);
    // Never the folder the program was started from.
    EXPECT_FALSE(fs::exists(home.Path() / "UserData"));
    const fs::path folder = home.Path() / ".local" / "share" / "Korvane" / "Korvane Studio";
    const fs::path fallback = folder / "UserData";
    ASSERT_TRUE(fs::is_directory(fallback / "Logs"));
    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(fallback / "Logs"))
        logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    const std::vector<LogRecord> log = ParseLogFile(logs[0]);
    const std::string warning = "the per-user data folder cannot be made in XDG_DATA_HOME '" +
                                (home.Path() / "xdg").string() + "': ";
    const std::string where = "; using the home's default data folder '" + folder.string() + "'";
    int said = 0;
    for (const LogRecord& r : log) {
        if (r.message.rfind(warning, 0) == 0 && r.message.find(where) != std::string::npos) {
            ++said;
            EXPECT_EQ(r.level, "warning");
        }
    }
    EXPECT_EQ(said, 1);
    EXPECT_TRUE(fs::exists(fallback / ConfigName()));
}

// Folder names that are not UTF-8 (a Latin-1 "café"): a persist folder given so is
// refused by name with exit code 1; an XDG_DATA_HOME or HOME given so gives way, said on
// the terminal, as an unusable one does. Never an exception that ends the start with
// exit code 0.
TEST_F(ProgramRunTest, FolderNamesThatAreNotUtf8AreRefusedByName) {
    const std::string latin1 = (home.Path() / "caf").string() + "\xE9";
    const std::string shown = (home.Path() / "caf").string() + "\\xE9";
    {
        // No log file can exist: standard output carries the log.
        const ProgramRun run = RunProgram(home.Path(), {"--windowless", "--auto-exit-after=0", "--force-stdout-logsink",
                                                        "--use-persist-folder=" + latin1});
        EXPECT_EQ(run.exitCode, 1);
        const std::string errors = ReadFileBytes(home.Path() / "program-errors.txt");
        EXPECT_NE(errors.find("Persist folder '" + shown + "' (use-persist-folder) is not UTF-8 text"),
                  std::string::npos)
            << errors;
        EXPECT_EQ(errors.find("Unhandled"), std::string::npos) << errors;
        const std::vector<LogRecord> all = ParseLogFile(home.Path() / "program-output.txt");
        EXPECT_GE(FindRecord(all, "Closing Korvane Studio, reason: Studio::Init() failed - see the errors above"), 0)
            << ProblemRecords(all);
        EXPECT_FALSE(fs::exists(latin1));
    }
    {
        TempDir other;
        ProgramProcess p(other.Path(), {"--windowless", "--auto-exit-after=0"}, {"XDG_DATA_HOME=" + latin1});
        const ProgramRun run = p.Wait(60.0);
        EXPECT_EQ(run.exitCode, 0);
        const std::string errors = ReadFileBytes(other.Path() / "program-errors.txt");
        const fs::path folder = other.Path() / ".local" / "share" / "Korvane" / "Korvane Studio";
        EXPECT_NE(errors.find("XDG_DATA_HOME '" + shown + "' is not UTF-8 text; using the home's default data folder '" +
                              folder.string() + "'"),
                  std::string::npos)
            << errors;
        EXPECT_TRUE(fs::exists(folder / "UserData" / ConfigName()));
    }
    {
        TempDir other;
        const fs::path temp = other.Path() / "tmp";
        fs::create_directories(temp);
        ProgramProcess p(other.Path(), {"--windowless", "--auto-exit-after=0"},
                         {"XDG_DATA_HOME", "HOME=" + latin1, "TMPDIR=" + temp.string()});
        const ProgramRun run = p.Wait(60.0);
        EXPECT_EQ(run.exitCode, 0);
        const std::string errors = ReadFileBytes(other.Path() / "program-errors.txt");
        const fs::path folder = temp / ("Korvane-" + std::to_string(::getuid())) / "Korvane Studio";
        EXPECT_NE(errors.find("HOME '" + shown + "' is not UTF-8 text; using the temporary folder '" +
                              folder.string() + "'"),
                  std::string::npos)
            << errors;
        EXPECT_TRUE(fs::exists(folder / "UserData" / ConfigName()));
    }
}

// An exception out of a start-up step (here: a folder option that is read as a path
// and is not UTF-8) fails the start like a step that says so: the shutdown runs, and
// the exit code is 1.
TEST_F(ProgramRunTest, AnExceptionThatEndsTheStartEndsTheRunWithExitCodeOne) {
    if (!studio::kHasServer)
        GTEST_SKIP() << "the common asset folder is an option of builds with the server";
    // Read before the log file exists: standard output carries the log.
    const ProgramRun run = RunProgram(home.Path(), {"--windowless", "--auto-exit-after=0", "--force-stdout-logsink",
                                                    "--common-assets-path=" + home.Path().string() + "/caf\xE9"});
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<LogRecord> all = ParseLogFile(home.Path() / "program-output.txt");
    const int said = FindRecordStartingWith(all, "Start-up ended by an exception: ");
    ASSERT_GE(said, 0) << ProblemRecords(all);
    EXPECT_EQ(all[said].level, "critical");
    EXPECT_GT(FindRecord(all, "Closing Korvane Studio, reason: Studio::Init() failed - see the errors above", said),
              said);
}

// The last-resort per-user folder, in the temporary folder every user can write to, is
// taken only when it is this user's own folder that nobody else can enter: made so when
// missing, refused by name when it is a link, belongs to another user or is open to
// others (the start then ends with exit code 1).
TEST_F(ProgramRunTest, TheTemporaryPerUserFolderMustBeThisUsersOwn) {
    struct Case {
        const char* what;
        std::function<bool(const fs::path& own, const fs::path& elsewhere)> plant; // false: cannot here
        std::string why;                                                          // "" when taken
    };
    const Case cases[] = {
        {"missing", [](const fs::path&, const fs::path&) { return true; }, ""},
        {"a link",
         [](const fs::path& own, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere, own);
             return true;
         },
         "it is a link"},
        {"open to others",
         [](const fs::path& own, const fs::path&) {
             fs::create_directory(own);
             fs::permissions(own, fs::perms(0755));
             return true;
         },
         "others can use it (mode 0755)"},
        {"another user's",
         [](const fs::path& own, const fs::path&) {
             fs::create_directory(own);
             fs::permissions(own, fs::perms(0700));
             return ::geteuid() == 0 && ::chown(own.c_str(), 65534, 65534) == 0;
         },
         "it belongs to user 65534"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir other;
        const fs::path temp = other.Path() / "tmp";
        const fs::path elsewhere = other.Path() / "elsewhere";
        fs::create_directories(temp);
        fs::create_directories(elsewhere);
        const fs::path own = temp / ("Korvane-" + std::to_string(::getuid()));
        if (!c.plant(own, elsewhere)) {
            std::printf("skipped '%s': only a superuser can give a folder away\n", c.what);
            continue;
        }
        // Neither XDG_DATA_HOME nor HOME can be used.
        ProgramProcess p(other.Path(), {"--windowless", "--auto-exit-after=0"},
                         {"XDG_DATA_HOME", "HOME", "TMPDIR=" + temp.string()});
        const ProgramRun run = p.Wait(60.0);
        const std::string errors = ReadFileBytes(other.Path() / "program-errors.txt");
        const fs::path folder = own / "Korvane Studio";
        if (c.why.empty()) {
            EXPECT_EQ(run.exitCode, 0) << errors;
            EXPECT_NE(errors.find("using the temporary folder '" + folder.string() + "'"), std::string::npos)
                << errors;
            struct stat st {};
            ASSERT_EQ(::lstat(own.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_TRUE(fs::exists(folder / "UserData" / ConfigName()));
        } else {
            EXPECT_EQ(run.exitCode, 1) << errors;
            EXPECT_NE(errors.find("the temporary folder '" + folder.string() + "' cannot be used either: " + c.why),
                      std::string::npos)
                << errors;
            EXPECT_NE(errors.find("No per-user data folder can be made"), std::string::npos) << errors;
            EXPECT_TRUE(fs::is_empty(elsewhere)); // nothing written through the link
        }
    }
}

TEST_F(ProgramRunTest, OptionsThatCannotBeReadOrAreUnusedAreNamedOnce) {
    const ProgramRun run = RunProgram(
        home.Path(), {"--windowless", "--auto-exit-after=0", "--max-client-fps=abc", "--extra-option=42", "--zz-top"});
    ASSERT_EQ(run.exitCode, 0);
    const std::string unreadable =
        "Option 'max-client-fps' has a value that cannot be read as a whole number; using the default 0";
    EXPECT_EQ(CountRecords(run.log, unreadable), 1);
    const std::string unused = "Options not used by this program: extra-option, zz-top";
    EXPECT_EQ(CountRecords(run.log, unused), 1);
    // Named once every reader has had its turn, before the run closes.
    EXPECT_LT(FindRecord(run.log, unused), FindRecordStartingWith(run.log, "Closing Korvane Studio"));

    // Options the program reads give no such warning.
    TempDir quiet;
    const ProgramRun plain = RunProgram(quiet.Path(), {"--windowless", "--auto-exit-after=0", "--max-client-fps=30",
                                                       "--log-level=Info", "--render-timing-test"});
    ASSERT_EQ(plain.exitCode, 0);
    EXPECT_FALSE(AnyRecordContains(plain.log, "Options not used"));
    EXPECT_FALSE(AnyRecordContains(plain.log, "cannot be read"));
}

// The world scene reads its options when it is made, a frame or more after start-up:
// the unused-options line waits for it, so only the option nothing reads is named.
TEST_F(ProgramRunTest, OptionsTheWorldSceneReadsAreNotNamedUnused) {
    if (!studio::kHasClient || !studio::kHasServer)
        GTEST_SKIP() << "a program with both halves makes its world scene without a server elsewhere";
    const std::string unused = "Options not used by this program: ";
    const ProgramRun run =
        RunProgramUntil(home.Path(), {"--windowless", "--yqvvrend-detail=400", "--zz-top"}, {unused});
    const int at = FindRecordStartingWith(run.log, unused);
    ASSERT_GE(at, 0) << ProblemRecords(run.log);
    EXPECT_EQ(run.log[at].message, unused + "zz-top");
    const int made = FindRecord(run.log, "Creating FirstScene");
    ASSERT_GE(made, 0);
    EXPECT_LT(made, at) << "named once the world scene had read its options";
}

// Problems in the arguments the program was started with are warnings in its log: the
// parse of the command line happens before anything else, and its warnings must not
// be lost because the log did not exist yet. Each argument is one argv entry.
TEST_F(ProgramRunTest, CommandLineProblemsAreWarningsInTheLog) {
    struct Case {
        std::string argument;
        std::string warning;
    };
    const Case cases[] = {
        {"-foo.bar", "[CommandLine]: Invalid option foo"},
        {"--", "[CommandLine]: Invalid option --"},
        {"--note=", "[CommandLine]: Option note is missing value"},
    };
    for (const Case& c : cases) {
        TempDir runHome;
        const ProgramRun run = RunProgram(runHome.Path(), {"--windowless", "--auto-exit-after=0", c.argument});
        ASSERT_EQ(run.exitCode, 0) << c.argument; // never stops start-up
        const int at = FindRecord(run.log, c.warning);
        if (at < 0) {
            ADD_FAILURE() << c.argument << ": no record \"" << c.warning << "\"";
            continue;
        }
        EXPECT_EQ(run.log[at].level, "warning") << c.argument;
    }
}

// Every argument reaches the command line as it was given: a value holding any of the
// characters the command line takes as white space (space, tab, line feed, vertical
// tab, form feed, carriage return) stays one value.
TEST_F(ProgramRunTest, ArgumentsWithWhiteSpaceReachTheCommandLineWhole) {
    const std::string values[] = {"a b", "a\tb", "a\vb", "a\fb", "a\rb"};
    std::vector<std::string> args = {"--windowless", "--auto-exit-after=0"};
    for (size_t i = 0; i < std::size(values); ++i)
        args.push_back("--note" + std::to_string(i) + "=" + values[i]);
    const ProgramRun run = RunProgram(home.Path(), args);
    ASSERT_EQ(run.exitCode, 0);
    const int cmd = FindRecord(run.log, "Command line:");
    ASSERT_GE(cmd, 0);
    const std::string& text = run.log[cmd + 1].message;
    for (size_t i = 0; i < std::size(values); ++i) {
        const std::string entry = "{ \"note" + std::to_string(i) + "\", \"" + values[i] + "\" }";
        EXPECT_NE(text.find(entry), std::string::npos) << "value " << i << " in:\n" << text;
    }
}

} // namespace
} // namespace yq::test
