/*
 * Runs the studio's server side from construction to shutdown: it prepares the tessary folder on
 * disk, opens Lua, listens on a voxel and a scene stream, and then advances scene, scripts and
 * clients once per frame. Construct sets a default tessary under the data folder, and Init may
 * switch to a persistent one, bring its files up to date and start the network last. Stream
 * handlers queue what arrives on the stream's thread; EarlyUpdate handles connections and messages
 * on the frame side, and LateUpdate sends the replies. OnClose has to come before Deinit, because
 * Deinit drops the streams and the client list that the last messages need.
 */
#include "Studio/Server/Server.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/AssetSync.h"
#include "Core/Script/LuaBind.h"
#include "Core/Asset/Assets.h"
#include "Core/CommandLine.h"
#include "Core/File/FileSystem.h"
#include "Core/Script/FrameClock.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "MUI/UIWindowDraw.h"
#include "Network/Stream/NetworkStreams.h"
#include "Scene/ConfigMap.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Studio/Server/LegacyVoxelUpgrade.h"
#include "Studio/Server/MUIServerContext.h"
#include "Studio/Server/ServerVoxelTools.h"
#include "Studio/Server/ShaderSeeding.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace yq::studio {

namespace {
// Shared by the four frame phases, each of which accumulates its time under this one name, so the
// stored total covers the server's whole share of a frame.
constexpr const char* kZone = "DEVa/Update Frame - Server";
constexpr std::uint16_t kSceneAssetType = 609;
constexpr const char* kLoopback = "127.0.0.1";

// A named timer around a block; `accumulate` adds the time to the stored total.
class Timer {
public:
    Timer(const char* name, bool accumulate = false) : name_(name), accumulate_(accumulate) {
        YQLog::Get().StartTimer(name_);
    }
    ~Timer() {
        if (accumulate_)
            YQLog::Get().StopTimerAccumulate(name_);
        else
            YQLog::Get().StopTimer(name_);
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

private:
    // Held as a bare pointer and read again in the destructor, so the text must outlive the timer;
    // string literals, as passed throughout here, do.
    const char* name_;
    bool accumulate_;
};

// Gives the folder as text with forward slashes and exactly one added slash where none ends it:
// "C:\Work\Tessary" becomes "C:/Work/Tessary/". An empty folder stays empty text and does not turn
// into "/", which would name the root.
std::string FolderText(const FilePath& folder) {
    if (folder.IsEmpty())
        return {};
    std::string text = folder.ToUTF8();
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

// One match is enough, so the loop leaves at the first listed scene file. A folder that does not
// exist counts as having no scene.
bool HasSceneFile(const FilePath& tessaryFolder) {
    bool found = false;
    if (!FileSystem::IsDirectory(tessaryFolder))
        return false;
    for (const FilePath& rel : FileSystem::ListDirectory(tessaryFolder, {".yqScene"}, 8)) {
        (void)rel;
        found = true;
        break;
    }
    return found;
}

// What the clients of both streams read in the handshake reply: the two render modes.
// The reply carries the low half first, and a client takes its first value as the PBR
// mode and its second as the grouping mode.
std::uint64_t RenderModesHandshakeInfo(std::int32_t pbrMode, std::int32_t groupingMode) {
    // Each mode goes through uint32 before it is widened. Without that a negative mode would be
    // sign-extended and overwrite the other half: pbrMode -1 with groupingMode 2 has to give
    // 0x00000002FFFFFFFF.
    return static_cast<std::uint32_t>(pbrMode) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(groupingMode)) << 32);
}

} // namespace

// Fills in only the command line and the data folder. The persist folder, the render modes and the
// hooks keep their defaults, so a host that needs them passes its own environment to the other
// constructor.
ServerEnvironment ServerEnvironment::FromProcess() {
    ServerEnvironment env;
    const CommandLine& cl = CommandLine::ProcessWide();
    env.commandLine = &cl;
    FilePath exe = cl.GetExecutablePath();
    if (!exe.IsEmpty()) {
        // Made absolute before the file name is cut off, so the data folder does not depend on the
        // working directory: an executable at /opt/app/server gives /opt/app/Data.
        exe.MakeAbsolute();
        exe.RemoveFileName();
        env.appDataFolder = exe.JoinUTF8("Data");
    }
    return env;
}

Guid ParseTessaryId(const std::string& text) { return Guid::FromString(text); }

// Lists the paths to try, in order of preference. "Play" gives Play.yqScene in the tessary folder
// and then Scenes/Play.yqScene; "Scenes/Play" already names a folder and gives just the one path.
// Nothing is checked on disk here.
std::vector<FilePath> LoadSceneCandidates(const FilePath& tessaryFolder, std::string name) {
    constexpr std::string_view kExt = ".yqScene";
    // The length test comes first because the subtraction would wrap around for a name shorter
    // than the extension. The comparison is case-sensitive.
    if (name.size() < kExt.size() || name.compare(name.size() - kExt.size(), kExt.size(), kExt) != 0)
        name += kExt;
    std::vector<FilePath> out{tessaryFolder.JoinUTF8(name)};
    if (name.find('/') == std::string::npos && name.find('\\') == std::string::npos)
        out.push_back(tessaryFolder.JoinUTF8("Scenes").JoinUTF8(name));
    return out;
}

// Brings old layouts to the present one, in two steps whose order matters: a root file called
// Scene first becomes InitScene.yqScene, and the loop below then moves that into the Scenes folder
// in the same call. Running it again on an updated folder changes nothing.
void MoveLegacyRootSceneFiles(const FilePath& tessaryFolder) {
    const FilePath legacy = tessaryFolder.JoinUTF8("Scene");
    const FilePath init = tessaryFolder.JoinUTF8("InitScene.yqScene");
    if (FileSystem::IsFile(legacy) && !FileSystem::IsFile(init)) {
        YQ_LOG_INFO("Renaming scene file: {} -> {}", "Scene", "InitScene.yqScene");
        // Rename takes the new path first and the old one second, here and in the calls below. In
        // the UpdateAssetByFile calls, 1 goes with a path that has just appeared and 2 with one
        // that has gone.
        if (FileSystem::Rename(init, legacy))
            Assets::UpdateAssetByFile(init.ToUTF8(), 1, std::string(), Guid(), false);
    }
    const FilePath scenes = tessaryFolder.JoinUTF8("Scenes");
    for (const char* name : {"InitScene.yqScene", "PlayScene.yqScene", "AutoSave.yqScene"}) {
        const FilePath root = tessaryFolder.JoinUTF8(name);
        if (!FileSystem::IsFile(root))
            continue;
        const FilePath rootSidecar = FilePath::FromUtf8(root.ToUTF8() + ".zma");
        const FilePath moved = scenes.JoinUTF8(name);
        // A file already in Scenes wins: the root copy and its .zma are deleted, not merged, and
        // the asset records are told that the root path is gone.
        if (FileSystem::IsFile(moved)) {
            YQ_LOG_INFO("Deleting stale root scene file '{}' (+.zma): the newer {}/{} already exists", name, "Scenes",
                        name);
            FileSystem::Remove(root);
            if (FileSystem::Exists(rootSidecar))
                FileSystem::Remove(rootSidecar);
            Assets::UpdateAssetByFile(root.ToUTF8(), 2, std::string(), Guid(), false);
            continue;
        }
        YQ_LOG_INFO("Moving legacy scene file into the Scenes folder: {} -> {}/{}", name, "Scenes", name);
        FileSystem::CreateDir(scenes);
        const FilePath movedSidecar = FilePath::FromUtf8(moved.ToUTF8() + ".zma");
        // The .zma goes ahead of its scene, so it is already in place when the new path is
        // announced to the asset records. One that already exists at the target is not replaced.
        if (FileSystem::Exists(rootSidecar) && !FileSystem::Exists(movedSidecar))
            FileSystem::Rename(movedSidecar, rootSidecar);
        // The records change only if the file really moved; after a failed rename they still point
        // at the root path, where the scene still is.
        if (FileSystem::Rename(moved, root)) {
            Assets::UpdateAssetByFile(root.ToUTF8(), 2, std::string(), Guid(), false);
            Assets::UpdateAssetByFile(moved.ToUTF8(), 1, std::string(), Guid(), false);
        }
    }
}

// Returns true only when a copy was made and succeeded. Any scene file found in the tessary means
// it is in use and stops the copy, and a missing sample folder is logged but does not stop the
// start.
bool CopySampleTessaryIfEmpty(const FilePath& sampleFolder, const FilePath& tessaryFolder) {
    if (HasSceneFile(tessaryFolder))
        return false;
    if (!FileSystem::IsDirectory(sampleFolder)) {
        YQ_LOG_WARN("No sample tessary at '{}': the standalone server starts on an empty tessary",
                    sampleFolder.ToUTF8());
        return false;
    }
    FileSystem::CreateDir(tessaryFolder);
    YQ_LOG_INFO("Filling the tessary '{}' with a copy of the sample tessary '{}'", tessaryFolder.ToUTF8(),
                sampleFolder.ToUTF8());
    // Existing files (a maker's scripts without a scene) are kept.
    return Assets::CopyFolder(sampleFolder.ToUTF8(), tessaryFolder.ToUTF8(), FileSystem::Recursive);
}

// Copies the tessary into a new time-stamped folder beside it. Does nothing for a standalone
// server or without a persist folder. Reads usesPersistFolder and tessaryFolder, so Init must have
// set both before the call.
void BackupTessary(const Server& server) {
    if (!server.usesPersistFolder || server.GetEnvironment().standaloneServer)
        return;
    const std::string name = "Tessary Backup " + GetTimestampText();
    FilePath parent = server.tessaryFolder.Normalize();
    std::string parentText = parent.ToUTF8();
    // Trailing slashes are cut so that GetParent steps out of the tessary and not merely off the
    // slash: "/data/Tessary/" has to lead to "/data". The backup then lies outside the folder
    // being copied.
    while (!parentText.empty() && parentText.back() == '/')
        parentText.pop_back();
    const FilePath backup = FilePath::FromUtf8(parentText).GetParent().JoinUTF8(name);
    FileSystem::CreateDir(backup);
    // Matched by exact name against top-level folders only; a folder called Assets deeper down is
    // copied with its parent, and so is a plain file with one of these names.
    static const std::set<std::string> kSkipped = {"Voxels", "Assets", "Backups", "!FileBox", "!FileSync"};
    std::vector<FilePath> entries;
    FileSystem::ForEachInDirectoryInside(server.tessaryFolder, [&](const FilePath& entry, int depth) {
        // Collects just the top-level entries; the recursive copy below brings along what lies
        // inside them.
        if (depth == 0)
            entries.push_back(entry);
        return true;
    });
    for (const FilePath& entry : entries) {
        const std::string entryName = entry.GetFileName().ToUTF8();
        const FilePath target = backup.JoinUTF8(entryName);
        if (FileSystem::IsDirectory(entry)) {
            if (kSkipped.count(entryName) != 0)
                continue;
            FileSystem::CreateDir(target);
            Assets::CopyFolder(entry.ToUTF8(), target.ToUTF8(), FileSystem::Recursive);
        } else if (FileSystem::IsFile(entry)) {
            Assets::CopyFolder(entry.ToUTF8(), target.ToUTF8(), 0);
        }
    }
}

// ---- construction ---------------------------------------------------------------------------

Server::Server() : env_(ServerEnvironment::FromProcess()) { Construct(); }

// The environment must be stored before Construct runs, since Construct reads the options and the
// data folder from it.
Server::Server(ServerEnvironment environment) : env_(std::move(environment)) { Construct(); }

void Server::Construct() {
    // The Lua state gets the address of clientIds, not a copy, so that list has to stay in place
    // as a member for as long as the state exists.
    luaState = std::make_unique<LuaState>(true, &clientIds);
    const CommandLine* cl = Options();
    const std::string gcText = cl ? cl->GetOptionString("lua-gc-mode", "generational") : "generational";
    luaState->SetGCMode(LuaState::GCModeFromOption(gcText, LuaGCMode::Generational));
    scriptSysFolder = env_.appDataFolder.JoinUTF8("ScriptSys");
    sdkTessaryFolder = env_.appDataFolder.JoinUTF8("Sdk/Tessary");
    SetTessaryFolder(sdkTessaryFolder);
    // Without a data folder the paths above are not rooted in a known place, so no folder is
    // created for them.
    if (!env_.appDataFolder.IsEmpty()) {
        FileSystem::CreateDir(tessaryFolder);
        FileSystem::CreateDir(voxelsFolder);
    }
}

// Deinit returns at once if it has already run, so a host may shut down explicitly first and
// destroy the server later.
Server::~Server() {
    Deinit();
    webRequests.Shutdown();
}

const CommandLine* Server::Options() const { return env_.commandLine; }

void Server::SetStatus(const std::string& text) {
    if (env_.setStatusText)
        env_.setStatusText(text);
}

// The one place that sets the folder, its text form and the voxel folder, so the three cannot
// drift apart. Change the tessary through this method and not by assigning tessaryFolder.
void Server::SetTessaryFolder(const FilePath& folder) {
    tessaryFolder = folder;
    tessaryFolderText = FolderText(folder);
    voxelsFolder = folder.IsEmpty() ? FilePath() : folder.JoinUTF8("Voxels");
}

// Zero means that the stream is not open, as is possible after a failed InitNetwork or after
// Deinit.
std::uint16_t Server::GetSceneStreamPort() const { return sceneStream_ ? sceneStream_->GetPort() : 0; }
std::uint16_t Server::GetVoxelStreamPort() const { return voxelStream_ ? voxelStream_->GetPort() : 0; }

// ---- start-up -------------------------------------------------------------------------------

void Server::Init() {
    YQ_LOG_INFO("=== Init Server");
    initialized_ = true;
    deinitialized_ = false;
    // New objects on each Init: Deinit flips the current pair, and whoever still holds the old
    // pointers goes on seeing them flipped even if the server is started again.
    analyticsAlive = std::make_shared<bool>(true);
    analyticsCancel_ = std::make_shared<std::atomic<bool>>(false);
    // The studio's own UI shows its remote windows' server times from this process.
    ui::SetServerWindowTimeQuery(&MUIServerContext::GetWindowUpdateTime);
    scene::GetConfig().SetBool("Editor/AddPrefabDeepCopy", false);
    const CommandLine* cl = Options();
    auto option = [cl](const char* name) -> const std::string* { return cl ? cl->GetOption(name) : nullptr; };
    if (const std::string* maker = option("MakerID"))
        makerId = *maker;
    const std::string* idText = option("tessary-id");
    tessaryIdText = idText ? *idText : std::string(32, '0');
    tessaryId = ParseTessaryId(tessaryIdText);
    frameId = option("frame-id") ? *option("frame-id") : std::string();
    auto text = [&option](const char* name) { return option(name) ? *option(name) : std::string(); };
    webRequests.SetUsageReporting({text("zd-fal-usage-url"), text("zd-fal-usage-token"), text("server-id")});

    // Read at start, with the other options, though it decides only when the last
    // client leaves.
    keepServerOpen_ = option("keep-server-open") != nullptr;
    // The client that started this server names itself, so that a server whose client
    // ended before connecting (killed, or a second Ctrl+C) does not stay up for good on
    // the local ports with nobody to close it.
    if (const std::string* launcher = option("standalone-client-pid"); launcher && env_.standaloneServer) {
        char* end = nullptr;
        const long pid = std::strtol(launcher->c_str(), &end, 10);
        // Accepts the text only if all of it is a number: "1234" passes, "12x" stops at the x and
        // fails, and empty text fails because nothing was read. Values of 1 and below are refused
        // as well, and launcherPid_ then keeps its value.
        if (end != launcher->c_str() && *end == '\0' && pid > 1 && pid <= INT32_MAX)
            launcherPid_ = static_cast<int>(pid);
        else
            YQ_LOG_WARN("Option 'standalone-client-pid' is not a process id: '{}'; the server does not watch its "
                        "client",
                        *launcher);
    }
    if (const std::string* forced = option("force-ui-layout"))
        forcedUiLayout_ = *forced;

    // Without an existing persist folder the server stays on the tessary that Construct chose, and
    // the sample copy, backup, shader seeding and kq file are all skipped.
    usesPersistFolder = !env_.persistFolder.IsEmpty() && FileSystem::IsDirectory(env_.persistFolder);
    const bool clearPersist = option("clear-persist-folder") != nullptr;
    if (usesPersistFolder) {
        usesSdkTessary = false;
        // Comes before the steps below, which all read the tessary or voxel folder it sets.
        SetTessaryFolder(env_.persistFolder.JoinUTF8("Tessary"));
        FileSystem::CreateDir(tessaryFolder);
        FileSystem::CreateDir(voxelsFolder);
        if (env_.standaloneServer)
            CopySampleTessaryIfEmpty(env_.appDataFolder.JoinUTF8("SampleTessary"), tessaryFolder);
        // Runs ahead of the shader seeding, the scene moves and the voxel upgrade, so the backup
        // shows the tessary as it was before this start changed it.
        if (option("backup-tessary") && FileSystem::IsDirectory(tessaryFolder) && !clearPersist)
            BackupTessary(*this);
        SeedTessaryShaders(env_.appDataFolder.JoinUTF8("Shaders"), tessaryFolder.JoinUTF8("Shaders"));
        if (!tessaryFolder.IsInside(env_.appDataFolder))
            Assets::AddSource(tessaryFolderText, "Tessary-Server", false, true, true, false);
        ApplyKqFile();
    }
    // Has to precede the load-scene lookup: a PlayScene.yqScene that lay in the root is then found
    // under Scenes, where its asset record now points.
    MoveLegacyRootSceneFiles(tessaryFolder);
    UpgradeLegacyStaticVoxelData(tessaryFolder);
    ResolveLoadSceneOption();
    YQ_LOG_INFO("=== Opening Lua");
    RegisterLua();
    // Starts after the steps above have rearranged the folder, so watching begins from the final
    // layout.
    if (FileSystem::IsDirectory(tessaryFolder))
        tessaryWatcher.Init(tessaryFolder);
    // Last, so that no client can connect before the folder and Lua are ready.
    InitNetwork();
}

// Puts the file named by "kqfile" into the voxel folder under its bare file name, so
// "maps/base.dat" lands as Voxels/base.dat. By default an existing target is kept; "reset-kqfile"
// overwrites it. Failures are logged and the start goes on.
void Server::ApplyKqFile() {
    const CommandLine* cl = Options();
    if (!cl)
        return;
    std::string text = cl->GetOptionString("kqfile", "");
    std::replace(text.begin(), text.end(), '\\', '/');
    const bool reset = cl->HasOption("reset-kqfile");
    if (text.empty() && !reset)
        return;
    FilePath source = FilePath::FromUtf8(text);
    // The path is tried as given first; only if no such file exists is it taken as relative to the
    // common assets folder.
    if (!text.empty() && !FileSystem::IsFile(source))
        source = env_.commonAssetsFolder.JoinUTF8(text);
    const std::string fileName = source.GetFileName().ToUTF8();
    const FilePath target = voxelsFolder.JoinUTF8(fileName);
    if (reset) {
        // A reset without a file name gets this far and ends in the error below, because there is
        // nothing to copy from.
        if (!text.empty() && FileSystem::IsFile(source) &&
            Assets::CopyFolder(source.ToUTF8(), target.ToUTF8(), FileSystem::OverwriteExisting))
            YQ_LOG_INFO("Used kq file from CLI, forced reset. {}", fileName);
        else
            YQ_LOG_ERROR("Failed to reset kq file. {}", fileName);
        return;
    }
    if (!FileSystem::Exists(target)) {
        if (FileSystem::IsFile(source) && Assets::CopyFolder(source.ToUTF8(), target.ToUTF8(), 0))
            YQ_LOG_INFO("Used kq file from CLI {}", fileName);
        else
            YQ_LOG_ERROR("Failed to copy kq file. {}", fileName);
    }
}

// Takes the first candidate that has a live scene asset record and also a file on disk; a record
// alone may outlast its file. If none fits, the log lists every path tried and loadSceneAsset
// stays as it was.
void Server::ResolveLoadSceneOption() {
    const CommandLine* cl = Options();
    const std::string name = cl ? cl->GetOptionString("load-scene", "") : std::string();
    if (name.empty())
        return;
    std::string tried;
    for (const FilePath& candidate : LoadSceneCandidates(tessaryFolder, name)) {
        const std::string path = candidate.ToUTF8();
        if (!tried.empty())
            tried += ", ";
        tried += path;
        std::shared_ptr<Asset> asset = Assets::FindAssetByFullPath(path);
        if (asset && !asset->deleted && asset->type == kSceneAssetType && FileSystem::IsFile(candidate)) {
            loadSceneAsset = std::move(asset);
            YQ_LOG_INFO("Server::Init - --load-scene: {}", path);
            return;
        }
    }
    YQ_LOG_ERROR("Server::Init - --load-scene: scene not found in tessary, tried: {}", tried);
}

ServerStreamSettings Server::SceneStreamSettings() const {
    // A Server object exists only in a process that runs a server, so a taken port
    // moves the stream on.
    return ServerStreamSettings::ForSceneStream(Options(), true, env_.standaloneServer);
}

ServerStreamSettings Server::VoxelStreamSettings() const {
    return ServerStreamSettings::ForVoxelStream(Options(), true, env_.standaloneServer);
}

// Opens whichever of the two streams is missing. Init calls it once and EarlyUpdate on every
// frame, so a stream that could not be opened is tried again next frame, and the call costs almost
// nothing once both exist.
void Server::InitNetwork() {
    if (sceneStream_ && voxelStream_)
        return;
    const CommandLine* cl = Options();
    ServerStreamSettings voxelSettings = VoxelStreamSettings();
    ServerStreamSettings sceneSettings = SceneStreamSettings();
    // A standalone server admits clients without a ticket: only this machine may reach it.
    if (env_.standaloneServer) {
        voxelSettings.bindAddress = kLoopback;
        sceneSettings.bindAddress = kLoopback;
    }
    // "max-connections-per-address" (default 16, 0 for no cap): the places of each stream
    // one peer may hold. Every peer of a server bound to loopback shares one address, so
    // there the stream counts the places of each local process at the other end: one
    // local process at its cap cannot keep another local client out. The stream's
    // client limit still bounds all of them together.
    const std::uint32_t perAddress =
        cl ? cl->GetOptionUInt("max-connections-per-address", kDefaultPlacesPerAddress) : kDefaultPlacesPerAddress;
    // Works on a converted copy, so voxelSettings and sceneSettings keep their starting ports and
    // offsets for the calculations below.
    const auto forStreamCode = [perAddress](const ServerStreamSettings& settings) {
        network::ServerStreamSettings n = settings.ToNetwork();
        n.options.maxConnectionsPerAddress = perAddress;
        return n;
    };
    // The scene stream beside a voxel stream listening at `voxelAt`: as far above it as
    // the two records' port offsets are apart, as a client given the voxel port counts.
    const auto scenePortBeside = [&](std::uint32_t voxelAt) {
        // With offsets 0 and 1, a voxel stream at 7000 puts the scene stream at 7001.
        return static_cast<std::uint16_t>(voxelAt - voxelSettings.portOffset + sceneSettings.portOffset);
    };
    // CreateServerStream is handed voxelPort_ to fill in. The code below works from that value and
    // not from the requested port, since the two can differ.
    const auto makeVoxel = [&](std::uint16_t from) {
        network::ServerStreamSettings s = forStreamCode(voxelSettings);
        s.port = from;
        return network::CreateServerStream(s, RenderModesHandshakeInfo(env_.pbrMode, env_.groupingMode),
                                           env_.voxelStreamHookUp, &voxelPort_);
    };
    // True only if this call made the voxel stream. An older one may already be attached and
    // serving clients, so it must not be closed and moved to find a pair. It also delays
    // attachVoxelStream until the stream is final.
    bool voxelMade = false;
    if (!voxelStream_) {
        voxelStream_ = makeVoxel(voxelSettings.port);
        voxelMade = voxelStream_ != nullptr;
        if (!voxelStream_)
            YQ_LOG_WARN("Voxel stream server init failed.");
    }
    if (!sceneStream_) {
        YQ_LOG_INFO("Server::InitNetwork: Filling PBR mode={} and RA grouping mode={}", env_.pbrMode,
                    env_.groupingMode);
        network::ServerStreamSettings s = forStreamCode(sceneSettings);
        // Shares one settings object between attempts, so both port and tryFurtherPorts are set
        // afresh each time.
        const auto makeScene = [&](std::uint16_t port, bool tryFurther) {
            s.port = port;
            s.tryFurtherPorts = tryFurther;
            // The handlers only queue under the connection lock; the stream's thread
            // ends (Deinit) before the server goes.
            return network::CreateServerStream(
                s, RenderModesHandshakeInfo(env_.pbrMode, env_.groupingMode),
                [this](network::IKqServer*, network::IKqServer::StateSignalType& state,
                       network::IKqServer::MessageSignalType& messages) {
                    state.connect([this](const network::IKqServer::ServerState& st) { OnServerStateChanged(st); });
                    messages.connect([this](std::uint64_t id, network::NetMsgType type,
                                            const network::NetMsgTimestamps& timing,
                                            XFile& payload) { OnServerMessage(id, type, timing, payload); });
                });
        };
        if (voxelSettings.port == 0) {
            // "server-port" 0 asks for free ports for both streams (not port 1 for the
            // scene stream).
            sceneStream_ = makeScene(0, sceneSettings.tryNextPorts);
        } else if (voxelMade && voxelPort_ != 0) {
            // A client given the voxel port looks for the scene stream one port above it,
            // so the two move on together: a taken scene port moves the pair to the
            // voxel stream's next port (the listener's own step of 50).
            constexpr int kPairAttempts = 20;
            constexpr std::uint32_t kPairStep = 50;
            for (int attempt = 0; attempt < kPairAttempts && !sceneStream_ && voxelStream_; ++attempt) {
                // Further ports are switched off here: the scene stream must take exactly the port
                // beside the voxel stream or fail, otherwise it would wander off by itself and
                // break the pair.
                sceneStream_ = makeScene(scenePortBeside(voxelPort_), false);
                const std::uint32_t next = std::uint32_t(voxelPort_) + kPairStep;
                // Stops before the scene port leaves the 16-bit range, where the casts would wrap
                // to a low port. With offsets 0 and 1, a voxel stream at 65500 would need 65550
                // next, so it stays where it is and the fallback below looks for a scene port.
                if (sceneStream_ || next - voxelSettings.portOffset + sceneSettings.portOffset > 65535)
                    break;
                YQ_LOG_INFO("Server::InitNetwork: port {} for the scene stream is taken; both streams move on",
                            scenePortBeside(voxelPort_));
                // The old stream is closed before its successor is opened. If 7001 was taken,
                // voxel restarts from 7050 and the scene stream tries 7051.
                voxelStream_.reset();
                voxelStream_ = makeVoxel(static_cast<std::uint16_t>(next));
                if (!voxelStream_)
                    YQ_LOG_WARN("Voxel stream server init failed.");
            }
            // No pair free: the scene stream takes a port of its own, as a server
            // whose clients read both ports from the ports file can still use.
            if (!sceneStream_ && voxelStream_)
                sceneStream_ = makeScene(scenePortBeside(voxelPort_), sceneSettings.tryNextPorts);
        } else {
            // Reached when the voxel stream is from an earlier call or could not be opened. The
            // scene stream goes beside an existing one, or else to its own configured port.
            const std::uint16_t at =
                voxelStream_ && voxelPort_ != 0 ? scenePortBeside(voxelPort_) : sceneSettings.port;
            sceneStream_ = makeScene(at, sceneSettings.tryNextPorts);
        }
        // Only now is the voxel stream final. Attached before the loop, the hook could be left
        // holding a pointer to a stream that the loop has since destroyed.
        if (voxelMade && voxelStream_ && env_.attachVoxelStream)
            env_.attachVoxelStream(voxelStream_.get());
        // Marks the attachment as dealt with, so the check at the end does not attach the same
        // stream twice.
        voxelMade = false;
        if (!sceneStream_)
            YQ_LOG_WARN("UI Server Init failed.");
        else if (env_.attachSceneStream)
            env_.attachSceneStream(sceneStream_.get());
    }
    // Serves the case where the scene stream was already there and only the voxel stream had to be
    // made.
    if (voxelMade && env_.attachVoxelStream)
        env_.attachVoxelStream(voxelStream_.get());
}

// ---- frame phases ---------------------------------------------------------------------------

void Server::ResetSceneClock() { GetFrameClock().ResetSceneTime(); }

// First phase of a frame. A requested Lua reload comes before anything else runs scripts,
// connections are handled before messages, and the scene update comes last so that it sees what
// clients and scripts changed. Lua may be closed and the scene may be null.
void Server::EarlyUpdate() {
    Timer frame(kZone, true);
    Timer phase("DEVa/Server - Early Update");
    if (luaReloadRequested) {
        luaReloadRequested = false;
        PushChangedScriptsToClients();
        // The flag spans the whole reload, so the scene can tell objects touched by a reload from
        // ordinary changes.
        if (scene)
            scene->SetReloading(true);
        ReloadLua();
        if (scene)
            scene->SetReloading(false);
    }
    if (luaState->IsOpen()) {
        luaState->BeginFrame();
        luaState->UpdateTimeTable();
    }
    CheckLoadScene();
    InitNetwork();
    {
        Timer t("DEVa/Server Check Connections");
        if (stepRecorder)
            stepRecorder("ProcessConnections");
        ProcessConnections();
    }
    CheckPeriodicHeartbeat(Now());
    {
        Timer t("DEVa/Server Receive Messages");
        if (stepRecorder)
            stepRecorder("ReceiveMessages");
        ReceiveUIandSyncMessages();
    }
    {
        Timer t("DEVa/Server Callbacks.update()");
        if (scene)
            scene->SetProcessState("Callbacks.Update()");
        if (luaState->IsOpen())
            luaState->CallbackUpdate(GetFrameClock().deltaTime);
        if (!insertedPrefabs.empty()) {
            // A script error is reported by the callback path and the next one still runs.
            const std::vector<std::shared_ptr<scene::Object>> objects = std::move(insertedPrefabs);
            // A moved-from vector is valid but its content is unspecified, so it is emptied
            // explicitly.
            insertedPrefabs.clear();
            if (luaState->IsOpen())
                for (const std::shared_ptr<scene::Object>& object : objects)
                    luaState->CallCallback("onPrefabInserted", [&object](lua_State* L) {
                        lua::Push(L, object);
                        // The number of arguments pushed for the callback.
                        return 1;
                    });
        }
        ProcessHttpRequests();
        ProcessGeneratedUrlEvents();
    }
    if (luaState->IsOpen())
        RunClientLuaRequests();
    if (scene)
        scene->OnUpdate();
}

void Server::FixedUpdate() {
    Timer frame(kZone, true);
    // Accumulates, unlike the timers of the other phases, because a frame can hold several fixed
    // updates and their times have to add up.
    Timer phase("DEVa/Server - Fixed Update", true);
    if (luaState->IsOpen())
        luaState->UpdateTimeTable();
    if (scene)
        scene->FixedUpdate();
}

void Server::Update() {
    Timer frame(kZone, true);
    Timer phase("DEVa/Server - Update");
    DeliverAnalyticsResults();
    if (luaState->IsOpen())
        luaState->UpdateTimeTable();
    if (scene) {
        Timer t("DEVa/Server Update Scene");
        scene->Update();
    }
}

void Server::LateUpdate() {
    Timer frame(kZone, true);
    Timer phase("DEVa/Server - Late Update");
    if (scene) {
        Timer t("DEVa/Server Late Update Scene");
        scene->LateUpdate();
    }
    {
        Timer t("DEVa/Server Update Clients");
        // Walks a copy of the ids, so a client that joins or leaves during an update cannot
        // invalidate the loop; the lookup then skips ids whose context has gone.
        for (std::uint64_t id : std::vector<std::uint64_t>(clientIds))
            if (auto context = GetClientContext(id))
                context->Update();
    }
    if (brushTexturePrefetch) {
        // Local sources hold every file: once the source is ready nothing is left to fetch.
        AssetSource* common = Assets::GetSource("Common Assets");
        if (!common || common->IsReady())
            brushTexturePrefetch = false;
    }
    UpdateAssetMirror();
    UpdatePendingScriptMetadataUpdates();
    // Sent after the client, asset mirror and script metadata updates, so their results go out in
    // this same frame.
    SendMessages();
    if (clientResetRequested) {
        clientResetRequested = false;
        luaChangeDelay = 0.2;
        // Sets one bit and leaves the others, so a reset already asked for elsewhere is not lost.
        forceLuaReset |= 1;
    }
    {
        Timer t("DEVa/Server Lua Garbage Collection");
        if (luaState->IsOpen()) {
            const CommandLine* cl = Options();
            // A full collection on every frame is opt-in through "lua-force-full-gc-cycle";
            // normally only the incremental step below runs.
            if (cl && cl->GetOptionBool("lua-force-full-gc-cycle", false))
                luaState->CollectGarbage();
            luaState->StepGC();
            luaState->ReadTimeScale();
        }
    }
    const FrameClock& c = GetFrameClock();
    YQLog& log = YQLog::Get();
    log.SetValue("ServerFrame/RealDeltaTime", static_cast<float>(c.realDeltaTime));
    log.SetValue("ServerFrame/DeltaTime", static_cast<float>(c.deltaTime));
    log.SetValue("ServerFrame/TimeScale", static_cast<float>(c.timeScale));
    log.SetValue("ServerFrame/FixedUpdates", static_cast<float>(c.fixedUpdatesThisFrame));
}

void Server::SendMessages() {
    Timer t("DEVa/Server Send Messages");
    if (stepRecorder)
        stepRecorder("SendMessages");
    for (std::uint64_t id : std::vector<std::uint64_t>(clientIds))
        if (auto context = GetClientContext(id))
            SendClientUIMessage(*context);
    SendSyncMessages();
}

// A nil or unknown id is ignored without a message. The asset is only queued on each client's sync
// and not sent from here.
void Server::QueueAssetForAllClients(const Guid& id) {
    if (id.IsNil())
        return;
    std::shared_ptr<Asset> asset = Assets::FindAsset(id);
    if (!asset)
        return;
    for (std::uint64_t clientId : clientIds)
        if (auto context = GetClientContext(clientId))
            context->GetAssetSync().QueueAsset(asset, false);
}

std::string Server::GetScriptContent(const std::string& name) {
    return luaState ? luaState->ReadScriptText(name) : std::string();
}

// ---- shutdown -------------------------------------------------------------------------------

void Server::RenderFrame(render::PreRender& context, std::uint32_t view) {
    Timer timer("Server::RenderFrame");
    if (scene)
        scene->RenderScene(context, view);
}

// Gives scripts their last callback while Lua and the streams are still up, ends the web requests,
// and then sends once more so that what the callback queued for clients still leaves.
void Server::OnClose() {
    YQ_LOG_INFO("Server::OnClose");
    if (scene)
        scene->SetProcessState("Callbacks.OnClose");
    if (luaState->IsOpen())
        luaState->CallbackOnClose();
    webRequests.Shutdown();
    SendMessages();
}

// Tears down in dependency order: background work, scene stream, client data, Lua, scene, voxel
// stream. A second call returns at once until Init clears the flag again.
void Server::Deinit() {
    if (deinitialized_)
        return;
    deinitialized_ = true;
    if (analyticsAlive)
        *analyticsAlive = false;
    analyticsCancel_->store(true);
    {
        // Counters and the retry level stay; a batch still running ends on its worker
        // and its result is dropped.
        std::lock_guard lock(analyticsMutex_);
        analyticsQueue_.clear();
        batchInFlight_ = false;
    }
    tessaryWatcher.Stop();
    {
        std::lock_guard lock(connectionMutex_);
        presenceIds_.clear();
        voxelBudgets_.clear();
    }
    // The stream's thread queues into this server: it ends first (the voxel streaming
    // object lets go of it before).
    if (sceneStream_ && env_.attachSceneStream)
        env_.attachSceneStream(nullptr);
    // Closing the stream ends its thread, so from here on nothing can queue into the client lists
    // and messages cleared below.
    sceneStream_.reset();
    clientContexts.clear();
    clientIds.clear();
    frameMessages.clear();
    webRequestCallbacks.Clear();
    // The first pass runs while Lua is still open. Lua can hold references to scene objects, so a
    // second pass follows once it is closed, and only that one reports objects that could not be
    // destroyed.
    if (scene)
        scene->ForceDestroyAllObjects();
    if (luaState)
        luaState->CloseLua();
    terrainEdits_.reset();
    if (scene) {
        if (!scene->ForceDestroyAllObjects())
            YQ_LOG_WARN("Server::Deinit : not all objects could be destroyed and cleaned");
        scene.reset();
    }
    // The streams' threads end before the rest of the server goes.
    if (voxelStream_ && env_.attachVoxelStream)
        env_.attachVoxelStream(nullptr);
    sceneStream_.reset();
    voxelStream_.reset();
}

} // namespace yq::studio
