/*
 * Runs the server's end of one client's UI stream: it builds the messages that go out to the
 * client and applies the ones that come in. Init has to come first, as it sets the server, the
 * folder and the permission the other steps read. ReceiveMessage hands each chunk to ReceiveChunk,
 * whose handlers write files, queue work on the server or set fields and lists here.
 * GetMessageToSend later turns those fields and lists into chunks and clears them, so an answer
 * such as a refusal waits for the next outgoing message. Update runs the window records put off to
 * a later frame.
 */
#include "Studio/Server/ClientContext.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/Script/FrameClock.h"
#include "Core/Script/LuaBind.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Network/MCP/McpReplySink.h"
#include "Network/Stream/SceneMessages.h"
#include "Studio/Server/Server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <iterator>

namespace yq::studio {

using network::UIChunkKind;

namespace {

constexpr std::uint16_t kAssetSyncEditing = 2;
constexpr std::uint16_t kAssetSyncViewOnly = 1;
// Refusals answered per client until its next message goes out.
constexpr std::size_t kMaxQueuedAnswers = 64;
// Remote-call function names with a statistics series of their own, per client.
constexpr std::size_t kMaxRpcSeriesNames = 64;

// Steps over the rest of a remote call chunk (window id, function name, argument
// bytes) without copying it; a chunk cut short throws as a read would.
void SkipRpcChunk(XFile& in) {
    // The length is compared with what is left before the position moves, so a huge length from
    // the client throws instead of moving past the end.
    auto skip = [&in](std::uint64_t n) {
        if (in.Remaining() < n)
            XFile::ThrowLoadFailed();
        in.SetReadPos(in.GetReadPos() + n);
    };
    skip(16);
    // A name below 255 bytes has a one-byte length; 255 marks a 32-bit length after it. A name of
    // 300 bytes is stored as 255, then 300, then the text. This has to match what LoadStringView
    // reads in ReceiveChunk, or the next chunk would start at the wrong byte.
    std::uint32_t name = in.Load<std::uint8_t>();
    if (name == 255)
        name = in.Load<std::uint32_t>();
    skip(name);
    skip(in.Load<std::uint32_t>());
}

// Names the client whose window code runs, for the scripts' "who called" queries.
class CurrentClient {
public:
    // The end of the scope writes 0, not the id that stood there before, so two of these must not
    // be nested: the inner one would leave the rest of the outer scope without a client.
    CurrentClient(Server* server, std::uint64_t id) : server_(server) {
        if (server_)
            server_->currentClientId = id;
    }
    ~CurrentClient() {
        if (server_)
            server_->currentClientId = 0;
    }
    CurrentClient(const CurrentClient&) = delete;
    CurrentClient& operator=(const CurrentClient&) = delete;

private:
    Server* server_;
};

// A named timer around a block.
class ScopedTimer {
public:
    explicit ScopedTimer(const char* name) : name_(name) { YQLog::Get().StartTimer(name_); }
    ~ScopedTimer() { YQLog::Get().StopTimer(name_); }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

private:
    const char* name_;
};

std::string Slashed(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// The match is exact, and a text that isn't recognised falls to View, which may not write files:
// "edit" in lower case gives View.
ClientPermission ParseClientPermission(const std::string& text) {
    if (text == "Edit")
        return ClientPermission::Edit;
    if (text == "DevDebug")
        return ClientPermission::DevDebug;
    return ClientPermission::View;
}

const char* ClientPermissionName(ClientPermission permission) {
    switch (permission) {
    case ClientPermission::Edit:
        return "Edit";
    case ClientPermission::DevDebug:
        return "DevDebug";
    default:
        return "View";
    }
}

// Null, deleted and thumbnail assets are refused before the type is looked at, so callers may pass
// the result of a failed lookup. The default accepts, so a new asset type is synchronised unless
// it is added to the list here.
bool IsSynchronisableAsset(const Asset* asset) {
    if (!asset || asset->deleted || asset->relativePath.find(".yq-thumbnails") != std::string::npos)
        return false;
    using namespace assettype;
    switch (asset->type) {
    case kNone:
    case kVoxelFile:
    case kLuaFile:
    case kScene:
    case kServerScene:
    case kPrefab:
        return false;
    default:
        return true;
    }
}

// Narrows IsSynchronisableAsset, so null is fine here too. The default refuses: a render type
// missing from this list would show up in GetStartupAssets like an ordinary asset.
bool IsRenderResourceAsset(const Asset* asset) {
    if (!IsSynchronisableAsset(asset))
        return false;
    using namespace assettype;
    switch (asset->type) {
    case kEffect:
    case kTexture:
    case kMaterial:
    case kSampler:
    case kLightProbeTexture:
    case kTextureArray:
    case kSkyAsset:
    case kBlendParameters:
    case kDepthStencilParameters:
        return true;
    default:
        return false;
    }
}

ClientContext::ClientContext(std::uint64_t id, LuaState* state) : clientId(id), luaState(state) {}

void ClientContext::Init(ClientPermission perm, const FilePath& tessaryFolder, Server* owner) {
    server = owner;
    permission = perm;
    grantedPermission = perm;
    folder = tessaryFolder;
    // The id is copied so that the callback captures no pointer to this context; it does hold the
    // server pointer, so the server has to outlive assetSync.
    const std::uint64_t id = clientId;
    assetSync.SetStoredCallback([owner, id](const std::shared_ptr<Asset>& asset) {
        if (owner)
            owner->OnAssetSyncedIn(asset, id);
    });
    windows.Bind(luaState);
    windows.SetClientId(clientId);
    if (server)
        scriptsVersion = server->GetLuaResetCount();
    // Both set, so the first message carries the full script set together with its version.
    scriptsChanged = true;
    fullScriptsWanted = true;
}

// Sets the flag but doesn't clear it: a change that WriteScripts hasn't sent yet stays due even
// when the same version is set again.
void ClientContext::SetScriptsVersion(std::int32_t version) {
    if (version != scriptsVersion)
        scriptsChanged = true;
    scriptsVersion = version;
}

void ClientContext::ResetUI() {
    windows.Reset();
    windowsResync = true;
}

void ClientContext::RequestScreenshot(const ScreenshotRequest& request) {
    screenshot = request;
    screenshot.pending = true;
}

// Hello announces this list and ReceiveHello checks the client's wishes against it, so both see
// the same filter. A folder without an asset source gives an empty list.
std::vector<std::shared_ptr<Asset>> ClientContext::GetStartupAssets() const {
    std::vector<std::shared_ptr<Asset>> out;
    AssetSource* source = Assets::GetSourceForPath(folder.ToUTF8());
    if (!source)
        return out;
    std::string root = Slashed(source->GetRoot());
    std::string folderText = Slashed(folder.ToUTF8());
    if (!folderText.empty() && folderText.back() != '/')
        folderText += '/';
    // The part of the folder below the source's root: with root proj/ and folder proj/Game the
    // text becomes proj/Game/ and the result Game/. A folder that is the root itself gives an
    // empty name, as does one outside it.
    std::string relative = StartsWith(folderText, root) ? folderText.substr(root.size()) : std::string();
    if (relative == "/" || relative == "./")
        relative.clear();
    std::vector<std::shared_ptr<Asset>> all = source->GetAssetsInFolder(relative);
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a->relativePath < b->relativePath; });
    for (auto& a : all) {
        if (IsSynchronisableAsset(a.get()) && a->type != assettype::kShaderFile && !IsRenderResourceAsset(a.get()))
            out.push_back(std::move(a));
    }
    return out;
}

void ClientContext::QueueBrushTextures() {
    AssetSource* source = Assets::GetSource("Common Assets");
    if (!source)
        return;
    for (auto& a : source->GetAssetsInFolder("Brush Textures/")) {
        if (!IsSynchronisableAsset(a.get()))
            continue;
        // Local sources always hold their files: every brush texture is available.
        assetSync.QueueAsset(a, false);
    }
}

// Tests the current permission, not the granted one, so a DevDebug client that has lowered itself
// to View is refused. Edit is enough just on a standalone server; without a server it isn't.
bool ClientContext::MayRunServerLua() const {
    if (permission == ClientPermission::DevDebug)
        return true;
    return permission == ClientPermission::Edit && server && server->IsStandaloneServer();
}

// ---- building ---------------------------------------------------------------------------

void ClientContext::WriteScripts(XFile& out) {
    // Chunk layout: version, file count, then a compressed flag and the payload, both left out
    // when the count is 0. If just the version changed, the chunk holds the version and a count of
    // 0.
    scriptsChanged = false;
    network::WriteChunkKind(out, UIChunkKind::LuaScripts);
    out.Save(static_cast<std::uint32_t>(scriptsVersion));
    // The server's bundle is made for a folder and a version and knows nothing of this client's
    // pending files. With such files waiting, the list is built here instead, so that one chunk
    // carries both.
    if (fullScriptsWanted && pendingScriptFiles.empty() && server) {
        fullScriptsWanted = false;
        std::shared_ptr<const StartupScriptsBundle> bundle = server->GetStartupScriptsBundle(folder, scriptsVersion);
        out.Save(static_cast<std::uint32_t>(bundle->fileCount));
        if (bundle->fileCount != 0) {
            out.Save(static_cast<std::uint8_t>(bundle->compressed ? 1 : 0));
            out.WriteString(bundle->payload.Data());
        }
        for (const auto& a : bundle->syncAssets)
            assetSync.MarkAssetKnown(a);
        return;
    }
    std::vector<std::shared_ptr<Asset>> files;
    if (fullScriptsWanted) {
        fullScriptsWanted = false;
        files = ListStartupAssets(folder);
    }
    // Files that are gone or deleted by now are passed over, which is why the count below comes
    // from files and not from this list.
    for (const std::string& rel : pendingScriptFiles) {
        std::shared_ptr<Asset> a = Assets::FindAssetByFullPath(Slashed(folder.JoinUTF8(rel).ToUTF8()));
        if (a && !a->deleted)
            files.push_back(std::move(a));
    }
    pendingScriptFiles.clear();
    out.Save(static_cast<std::uint32_t>(files.size()));
    if (files.empty())
        return;
    XFile raw;
    std::string folderText = Slashed(folder.ToUTF8());
    if (!folderText.empty() && folderText.back() != '/')
        folderText += '/';
    for (const auto& a : files) {
        WriteBundleEntry(raw, *a, folderText);
        if (IsRenderResourceAsset(a.get()))
            assetSync.MarkAssetKnown(a);
    }
    XFile packed;
    if (raw.Compress(packed, 5)) {
        out.Save(std::uint8_t{1});
        out.WriteString(packed.Data());
    } else {
        out.Save(std::uint8_t{0});
        out.WriteString(raw.Data());
    }
}

// Builds one message in a fixed chunk order and returns whether anything follows the header. Each
// pending item is cleared as it is written, so a message that returned true must be sent: its
// contents aren't kept for another try. On false, out still holds the header.
bool ClientContext::GetMessageToSend(XFile& out) {
    // Brush textures whose files were still on their way.
    for (std::size_t i = 0; i < waitingBrushTextures.size();) {
        const auto& a = waitingBrushTextures[i];
        AssetSource* source = a ? a->GetSource() : nullptr;
        const bool available = a && source;
        if (available) {
            // a refers to the slot itself, so the asset is queued before the last element
            // overwrites it. i stays put, as the moved element hasn't been looked at yet.
            assetSync.QueueAsset(a, false);
            waitingBrushTextures[i] = waitingBrushTextures.back();
            waitingBrushTextures.pop_back();
            continue;
        }
        // One deadline covers the whole list: the first texture found missing after it gives up on
        // the rest too.
        if (yq::SteadyNowSeconds() > brushDeadline) {
            YQ_LOG_WARN("Brush textures: S3 download of '{}' didn't finish in time, not syncing to client {}",
                        a ? a->relativePath : std::string(), clientId);
            waitingBrushTextures.clear();
            break;
        }
        ++i;
    }

    network::WriteSceneMessageHeader(out, network::kUIMessageMagic);
    const std::size_t headerEnd = out.Size();

    // Tells the client its id and permission and which startup assets exist, each as id and size.
    // The client answers with the ids it wants, which ReceiveHello queues.
    if (helloPending) {
        network::WriteChunkKind(out, UIChunkKind::Hello);
        out.Save(clientId);
        out.Save(static_cast<std::uint16_t>(permission));
        XFileWrite(out, server ? server->tessaryId : Guid());
        out.SaveString(server ? server->frameId : std::string());
        const std::vector<std::shared_ptr<Asset>> assets = GetStartupAssets();
        out.Save(static_cast<std::uint32_t>(assets.size()));
        for (const auto& a : assets) {
            XFileWrite(out, a->id);
            const std::int64_t size = a->GetFileSize();
            out.Save(static_cast<std::uint64_t>(size > 0 ? size : 0));
        }
        helloPending = false;
    }
    if (permissionChanged) {
        network::WriteChunkKind(out, UIChunkKind::ClientPermission);
        out.Save(static_cast<std::uint16_t>(permission));
        permissionChanged = false;
    }
    // The value is 1 while the world's streams report saturation.
    if (YQLog::Get().GetValue("streamingOperatingOk", 0.0f) != 0.0f)
        network::WriteChunkKind(out, UIChunkKind::NetworkThrottlingNow);
    if (scriptsChanged || fullScriptsWanted || !pendingScriptFiles.empty())
        WriteScripts(out);
    if (!luaRunResults.empty()) {
        network::WriteChunkKind(out, UIChunkKind::RunLuaOverNetworkResult);
        out.Save(static_cast<std::uint32_t>(luaRunResults.size()));
        for (const RunLuaRequest& r : luaRunResults) {
            McpRunRecord record;
            record.code = r.code;
            record.requestId = r.requestId;
            record.clientId = r.clientId;
            record.results = r.results;
            record.errors = r.errors;
            record.prints = r.prints;
            network::WriteRunRecord(out, record);
        }
        luaRunResults.clear();
    }
    for (const auto& list : luaErrorLists) {
        network::WriteChunkKind(out, UIChunkKind::GetLuaErrorsOverNetworkResult);
        network::WriteTextList(out, list);
    }
    luaErrorLists.clear();
    if (luaErrorsRequested) {
        network::WriteChunkKind(out, UIChunkKind::GetLuaErrorsFromClientRequest);
        luaErrorsRequested = false;
    }
    // The flag, not the text, says that code is waiting, so empty code is sent as well.
    if (luaCodeForClientSet) {
        network::WriteChunkKind(out, UIChunkKind::RunLuaOnClientFromServer);
        out.SaveString(luaCodeForClient);
        luaCodeForClient.clear();
        luaCodeForClientSet = false;
    }
    if (screenshot.pending) {
        network::WriteChunkKind(out, UIChunkKind::MCPScreenshotRequest);
        network::McpScreenshotChunk chunk;
        chunk.maxWidth = screenshot.maxWidth;
        chunk.maxHeight = screenshot.maxHeight;
        chunk.jpegQuality = screenshot.jpegQuality;
        chunk.useCurrentCamera = screenshot.useCurrentCamera;
        std::copy(std::begin(screenshot.cameraPosition), std::end(screenshot.cameraPosition), chunk.cameraPosition);
        std::copy(std::begin(screenshot.cameraRotation), std::end(screenshot.cameraRotation), chunk.cameraRotation);
        chunk.frameTarget = screenshot.frameTarget;
        chunk.target = screenshot.targetId;
        chunk.targetDistance = screenshot.targetDistance;
        network::WriteScreenshotRequest(out, chunk);
        screenshot.pending = false;
    }
    if (windowsResync) {
        network::WriteChunkKind(out, UIChunkKind::MUIResyncWindows);
        windowsResync = false;
    }
    for (MUIServerContext::OutgoingRpc& rpc : windows.TakeOutgoingRpcs()) {
        network::WriteChunkKind(out, UIChunkKind::MUIRpc);
        XFileWrite(out, rpc.window);
        out.SaveString(rpc.function);
        out.WriteString(rpc.arguments);
    }
    if (!newUIFiles.empty()) {
        network::WriteChunkKind(out, UIChunkKind::NewUIFiles);
        out.Save(static_cast<std::uint32_t>(newUIFiles.size()));
        const FilePath appData = server ? server->GetEnvironment().appDataFolder : FilePath();
        // The count is already written, so each path must give one entry: an asset that isn't
        // found gets a default sidecar, and the result of the file read isn't tested.
        for (const std::string& rel : newUIFiles) {
            const std::string full = Slashed(appData.JoinUTF8(rel).ToUTF8());
            std::shared_ptr<Asset> a = Assets::FindAssetByFullPath(full);
            ZmaFile sidecar = a ? a->sidecar : ZmaFile();
            sidecar.XFileWrite(out);
            out.SaveString(rel);
            std::string text;
            Assets::ReadTextFile(full, text);
            out.SaveString(text);
        }
        newUIFiles.clear();
    }
    network::IKqServer* stream = server ? server->GetSceneStream() : nullptr;
    // The bytes still waiting on the stream go to BuildMessage with the round-trip time. Sync data
    // is asked for last, after the chunks above, and an empty result adds no chunk. Without a
    // stream the queue counts as 0.
    const std::uint64_t queued = stream ? stream->GetSendQueueSize(clientId) : 0;
    const std::string sync = assetSync.BuildMessage(queued, roundTripTime);
    if (!sync.empty()) {
        network::WriteChunkKind(out, UIChunkKind::AssetSync);
        out.WriteString(sync);
    }
    return out.Size() > headerEnd;
}

void ClientContext::Update() {
    network::IKqServer* stream = server ? server->GetSceneStream() : nullptr;
    const double now = GetAppTime();
    if (stream && now >= nextPingTime) {
        // Counted from now and not from the missed time, so a long frame isn't followed by a
        // burst: due at 10.0 but reached at 13.2, the next ping is at 14.2.
        nextPingTime = now + 1.0;
        stream->SendMsg(clientId, network::NetMsgType::PingRequest, network::kProtocolPriority, XFile());
    }
    {
        // The calls of a window's script may ask who called: this client.
        CurrentClient current(server, clientId);
        windows.RunWaiting(clientId, windowsResync);
    }
    windows.Update(GetFrameClock().realDeltaTime);
}

void ClientContext::ReceiveWindowRecord(MUIServerContext::WindowRecord record) {
    CurrentClient current(server, clientId);
    if (!windows.Receive(std::move(record), clientId, windowsResync))
        ++messageCallsRefused;
}

// ---- receiving --------------------------------------------------------------------------

void ClientContext::FlushReceiveSeries(std::array<float, network::kUIChunkKindCount>& chunkBytes) {
    // The series names are made once: a message may hold thousands of chunks.
    static const std::array<std::string, network::kUIChunkKindCount> kNames = [] {
        std::array<std::string, network::kUIChunkKindCount> names;
        for (std::uint16_t k = 0; k < network::kUIChunkKindCount; ++k)
            names[k] = std::string("UIStream/Server/Chunk/") + network::UIChunkKindName(k) + "/Data Size Recv per Sec";
        return names;
    }();
    YQLog& log = YQLog::Get();
    for (std::uint16_t k = 0; k < network::kUIChunkKindCount; ++k)
        if (chunkBytes[k] != 0.0f) {
            log.AddSeriesValue(kNames[k], chunkBytes[k]);
            chunkBytes[k] = 0.0f;
        }
    // These sums are members and outlive the message, so they are set back to 0 after adding, or
    // the next message would count them again. The names stay, so later calls find their entry
    // without a new string.
    for (auto& [function, bytes] : rpcSeriesBytes)
        if (bytes != 0.0f) {
            log.AddSeriesValue("UIStream/Server/Chunk/MUIRpc/" + function + "/Data Size Recv per Sec", bytes);
            bytes = 0.0f;
        }
    if (rpcOtherBytes != 0.0f) {
        log.AddSeriesValue("UIStream/Server/Chunk/MUIRpc/(other)/Data Size Recv per Sec", rpcOtherBytes);
        rpcOtherBytes = 0.0f;
    }
}

// Reads chunks until the message is used up and returns false if its rest was dropped. Chunks
// before the bad one have already taken effect and aren't undone. An empty message is accepted and
// leaves early, before the counters are reset.
bool ClientContext::ReceiveMessage(XFile& in, bool& filesWritten) {
    ScopedTimer timer("ClientContext::ReceiveMessage");
    if (in.Remaining() == 0)
        return true;
    std::uint16_t kind = 0;
    // The statistics of the chunks are summed over the message and added once at its end.
    std::array<float, network::kUIChunkKindCount> chunkBytes{};
    // Runs on each way out from here on, so a message dropped halfway still has its bytes counted.
    // The catch is needed because a destructor doesn't let exceptions out by default: one escaping
    // would end the process.
    struct Flush {
        ClientContext& self;
        std::array<float, network::kUIChunkKindCount>& bytes;
        ~Flush() {
            try {
                self.FlushReceiveSeries(bytes);
            } catch (...) {
                // Statistics only: a failed allocation must not end a message being unwound.
            }
        }
    } flush{*this, chunkBytes};
    messageCalls = 0;
    messageCallsRefused = 0;
    struct Report {
        ClientContext& self;
        ~Report() {
            if (self.messageCallsRefused == 0)
                return;
            try {
                YQ_LOG_WARN("Client {}: {} remote window records of one message refused: a message carries at most "
                            "{} calls, and at most {} records wait for later frames",
                            self.clientId, self.messageCallsRefused, MUIServerContext::kMaxCallsPerMessage,
                            MUIServerContext::kMaxWaitingRecords);
            } catch (...) {
                // The line only: a failed allocation must not end a message being unwound.
            }
        }
    } report{*this};
    const MUIServerContext::RecordWalkEnd walkEnd(windows);
    try {
        // A chunk starts with a two-byte kind and has no length in front of its body. An unknown
        // kind therefore can't be stepped over, and the rest of the message is given up.
        while (in.Remaining() >= 2) {
            const std::uint64_t start = in.GetReadPos();
            kind = in.Load<std::uint16_t>();
            if (kind >= network::kUIChunkKindCount || kind == 6 || kind == 8 || kind == 10 || kind == 11 ||
                kind == 13 || kind == 15 || kind == 22) {
                YQ_LOG_ERROR("Unrecognized buffer chunk {} from client {}: the rest of its message is ignored", kind,
                             clientId);
                return false;
            }
            // A run of calls is timed as one walk; any other chunk's work is not theirs.
            if (kind == static_cast<std::uint16_t>(UIChunkKind::MUIRpc))
                windows.BeginRecords();
            else
                windows.EndRecords();
            ReceiveChunk(kind, in, filesWritten);
            // Counted from start, so the two bytes of the kind are included: a request without a
            // body adds 2. A chunk that throws adds nothing.
            chunkBytes[kind] += static_cast<float>(in.GetReadPos() - start);
        }
        if (in.Remaining() == 1) {
            YQ_LOG_ERROR("Client {}: UI message dropped, one byte left after its last chunk ({})", clientId,
                         "XFile: File data load failed.");
            return false;
        }
    } catch (const std::exception& e) {
        // An exception that is unwinding Lua belongs to the interpreter and is passed on;
        // swallowing it here would cut that unwind short. The guards above still run.
        if (lua::IsLuaUnwind())
            throw;
        YQ_LOG_ERROR("Client {}: UI message dropped in chunk {} ({}): {}", clientId, network::UIChunkKindName(kind),
                     kind, e.what());
        return false;
    }
    return true;
}

void ClientContext::ReceiveHello(XFile& in) {
    const std::uint32_t count = network::ReadBoundedCount(in, 16);
    // The ids are just compared with the startup list, so an id the client makes up is ignored,
    // and a repeated one queues its asset once.
    std::set<Guid> wanted;
    for (std::uint32_t i = 0; i < count; ++i) {
        Guid id;
        XFileRead(in, id);
        wanted.insert(id);
    }
    static std::atomic<bool> first{true};
    if (first.exchange(false))
        YQ_LOG_INFO("=== First Client, Hello Message");
    upToDateStartupAssets.clear();
    helloAnswered = true;
    for (auto& a : GetStartupAssets()) {
        if (wanted.count(a->id) != 0)
            assetSync.QueueAsset(a, false);
        else
            upToDateStartupAssets.push_back(std::move(a));
    }
}

void ClientContext::ReceiveLuaScripts(XFile& in, bool apply, bool& filesWritten) {
    ScopedTimer timer("UIBufferChunk::LuaScripts");
    const std::uint32_t count = network::ReadBoundedCount(in, 2);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string path = in.LoadString();
        std::string content = in.LoadString();
        if (!apply)
            continue;
        // A sidecar written by a peer could take another asset's id.
        if (!network::IsSafeRelativePath(path) || FilePath::FromUtf8(path).GetExtensionLower() == "zma") {
            YQ_LOG_WARN("Client {}: script path '{}' refused", clientId, path);
            continue;
        }
        path = Slashed(path);
        const std::string target = Slashed(folder.JoinUTF8(path).ToUTF8());
        FileSystem::CreateDir(FilePath::FromUtf8(target).GetParent());
        // An unchanged file stops here, so a client sending back the same text causes no asset
        // update and no change mark.
        if (!Assets::WriteTextFileIfChanged(target, content))
            continue;
        Assets::UpdateAssetByFile(target, 3, std::string(), Guid(), false);
        Assets::EnsureAssetText(target);
        if (server && FilePath::FromUtf8(target).GetExtensionLower() == "lua")
            server->MarkLuaFileChanged(target, 0);
        else
            filesWritten = true;
    }
}

void ClientContext::ReceiveNewUIFiles(XFile& in, bool apply, bool& filesWritten) {
    const std::uint32_t count = network::ReadBoundedCount(in, 6);
    const FilePath appData = server ? server->GetEnvironment().appDataFolder : FilePath();
    bool registered = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        ZmaFile sidecar;
        sidecar.XFileRead(in);
        std::string path = Slashed(in.LoadString());
        std::string content = in.LoadString();
        if (!apply || appData.IsEmpty())
            continue;
        // Only the UI scripts: the rest of the app-data folder holds the system
        // scripts every state runs at start-up.
        if (!network::IsSafeRelativePath(path) || !StartsWith(path, "UI/") ||
            FilePath::FromUtf8(path).GetExtensionLower() != "lua") {
            YQ_LOG_WARN("Client {}: UI file path '{}' refused (only .lua files under UI/)", clientId, path);
            continue;
        }
        const std::string target = Slashed(appData.JoinUTF8(path).ToUTF8());
        FileSystem::CreateDir(FilePath::FromUtf8(target).GetParent());
        // The sidecar is written ahead of the script, so it is in place by the time
        // UpdateAssetByFile gets the target. An id already held by an asset at a different path is
        // swapped for a new one; at the same path it is kept.
        if (sidecar.IsValid()) {
            // The id of another file stays that file's.
            if (std::shared_ptr<Asset> owner = Assets::FindAsset(sidecar.id); owner && owner->fullPath != target)
                sidecar.id = Guid::Generate();
            // File name and type are set here from the path just checked; what the client wrote in
            // those fields is overwritten.
            sidecar.file = FilePath::FromUtf8(target).GetFileName().ToUTF8();
            sidecar.type = assettype::kLuaFile;
            sidecar.WriteToFile(target + ".zma", false, true);
        }
        const bool written = Assets::WriteTextFileIfChanged(target, content);
        // This runs for an unchanged script too, since the asset may still be unknown; registered
        // then raises filesWritten although no text was written.
        if (Assets::UpdateAssetByFile(target, written ? 3u : 1u, std::string(), Guid(), false))
            registered = true;
        if (written) {
            Assets::EnsureAssetText(target);
            filesWritten = true;
        }
    }
    if (registered)
        filesWritten = true;
}

void ClientContext::ReceiveAgentLogFiles(XFile& in, bool apply) {
    const std::uint32_t count = network::ReadBoundedCount(in, 2);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string path = Slashed(in.LoadString());
        std::string content = in.LoadString();
        // An empty log is skipped after reading, so it can't blank a file already there.
        if (!apply || content.empty())
            continue;
        if (!network::IsSafeRelativePath(path) || !StartsWith(path, "Agent Logs/")) {
            YQ_LOG_WARN("Client {}: agent log path '{}' refused", clientId, path);
            continue;
        }
        const FilePath target = folder.JoinUTF8(path);
        if (FileSystem::IsDirectory(target))
            continue;
        FileSystem::CreateDir(target.GetParent());
        Assets::WriteTextFileIfChanged(Slashed(target.ToUTF8()), content);
    }
}

void ClientContext::ReceiveRunLua(XFile& in) {
    RunLuaRequest request;
    request.code = in.LoadString();
    request.requestId = in.LoadU64();
    request.clientId = clientId;
    // The code and id are read before this test, so a refusal leaves the next chunk readable. A
    // refusal is answered with the request's own id. Once 64 answers wait, further refused
    // requests get neither answer nor log line until GetMessageToSend empties the list.
    if (!MayRunServerLua()) {
        // One answer per request, but not without bound for a message full of them.
        if (luaRunResults.size() >= kMaxQueuedAnswers)
            return;
        YQ_LOG_WARN("Client {}: RunLuaOverNetwork refused, the client has the {} permission", clientId,
                    ClientPermissionName(permission));
        request.errors.push_back("RunLuaOverNetwork refused: running Lua on this server needs the DevDebug "
                                 "permission");
        request.done = true;
        request.failed = true;
        QueueRunLuaResult(std::move(request));
        return;
    }
    if (server)
        server->QueueRunLuaRequest(std::move(request));
}

// Each case must read exactly the bytes of its chunk, also when it refuses or ignores the
// contents: the next kind is read from where it stops. Checks on rights and on awaited answers
// therefore come after the reads.
void ClientContext::ReceiveChunk(std::uint16_t kind, XFile& in, bool& filesWritten) {
    // Worked out anew for each chunk: if a message first lowers the permission to View and then
    // brings scripts, those scripts are read but not written.
    const bool mayWrite = permission != ClientPermission::View;
    switch (static_cast<UIChunkKind>(kind)) {
    case UIChunkKind::Hello:
        ReceiveHello(in);
        break;
    case UIChunkKind::LuaScriptsRequest:
        scriptsChanged = true;
        break;
    case UIChunkKind::LuaScripts:
        ReceiveLuaScripts(in, mayWrite, filesWritten);
        break;
    case UIChunkKind::ProductAnalytics:
        in.LoadU32();
        in.LoadU32();
        break;
    case UIChunkKind::HWInfo:
        in.LoadString();
        break;
    case UIChunkKind::ClientPermission: {
        const std::uint16_t raw = in.Load<std::uint16_t>();
        // The range is tested on the raw number, before the cast, so permission can't take a value
        // above the last one.
        if (raw > static_cast<std::uint16_t>(ClientPermission::DevDebug)) {
            YQ_LOG_WARN("Client {}: unknown permission {} refused", clientId, raw);
            break;
        }
        const auto requested = static_cast<ClientPermission>(raw);
        // Never above what admission granted.
        if (requested > grantedPermission) {
            YQ_LOG_WARN("Client {}: permission {} refused, the client was granted {}", clientId,
                        ClientPermissionName(requested), ClientPermissionName(grantedPermission));
            break;
        }
        // The limit above is the grant, not the present value: a client granted Edit may go to
        // View and back to Edit but not to DevDebug. That comparison needs the enum values to rise
        // with the rights. Asking for the present permission changes nothing and sends nothing.
        if (requested != permission) {
            permission = requested;
            if (server)
                scriptsVersion = server->GetLuaResetCount();
            permissionChanged = true;
            scriptsChanged = true;
        }
        break;
    }
    case UIChunkKind::RunLuaOverNetwork:
        ReceiveRunLua(in);
        break;
    case UIChunkKind::GetLuaErrorsOverNetwork:
        // Refused calls are answered (View clients included), so the caller's tool ends
        // with the reason instead of its time-out.
        if (!MayRunServerLua()) {
            if (luaErrorLists.size() >= kMaxQueuedAnswers)
                break;
            YQ_LOG_WARN("Client {}: GetLuaErrorsOverNetwork refused, the client has the {} permission", clientId,
                        ClientPermissionName(permission));
            QueueLuaErrors({"GetLuaErrorsOverNetwork refused: reading the server's Lua errors needs the DevDebug "
                            "permission"});
        } else if (server) {
            server->QueueLuaErrorRequest(clientId);
        }
        break;
    // The awaited flag lets one answer through: it is lowered before the answer is handed on, so a
    // second result is dropped unless it was asked for again. Lua results and screenshots follow
    // the same pattern with flags of their own.
    case UIChunkKind::GetLuaErrorsFromClientResult: {
        const std::vector<std::string> errors = network::ReadTextList(in);
        if (!mcpErrorsAwaited) {
            YQ_LOG_WARN("Client {}: Lua errors it was not asked for dropped", clientId);
            break;
        }
        mcpErrorsAwaited = false;
        if (server && server->mcpReplies)
            server->mcpReplies->OnClientLuaErrors(clientId, errors);
        break;
    }
    case UIChunkKind::RunLuaOnClientFromServerResult: {
        McpRunRecord reply = network::ReadRunRecord(in);
        if (!mcpRunAwaited) {
            YQ_LOG_WARN("Client {}: a Lua result it was not asked for dropped", clientId);
            break;
        }
        mcpRunAwaited = false;
        // The answer is this connection's, whatever id the record names.
        reply.clientId = clientId;
        if (server && server->mcpReplies)
            server->mcpReplies->OnClientLuaResult(std::move(reply));
        break;
    }
    case UIChunkKind::MCPScreenshotResult: {
        std::string jpeg, reason;
        network::ReadScreenshotResult(in, jpeg, reason);
        if (!mcpScreenshotAwaited) {
            YQ_LOG_WARN("Client {}: a screenshot it was not asked for dropped", clientId);
            break;
        }
        mcpScreenshotAwaited = false;
        if (server && server->mcpReplies)
            server->mcpReplies->OnClientScreenshot(clientId, std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()),
                                                   reason);
        break;
    }
    case UIChunkKind::SendMusicFiles:
        network::ReadTextList(in);
        break;
    case UIChunkKind::MUIWindowOpen: {
        MUIServerContext::WindowRecord record;
        record.kind = MUIServerContext::WindowRecord::Kind::Open;
        XFileRead(in, record.window);
        record.script.XFileRead(in);
        ReceiveWindowRecord(std::move(record));
        break;
    }
    case UIChunkKind::MUIWindowClose: {
        MUIServerContext::WindowRecord record;
        record.kind = MUIServerContext::WindowRecord::Kind::Close;
        XFileRead(in, record.window);
        ReceiveWindowRecord(std::move(record));
        break;
    }
    case UIChunkKind::MUIRpc: {
        const std::uint64_t start = in.GetReadPos();
        // The count is raised before the comparison, so call number kMaxCallsPerMessage still goes
        // through and the next one is the first to be skipped.
        if (++messageCalls > MUIServerContext::kMaxCallsPerMessage) {
            // Past the bound the call is only stepped over: its bytes are not copied.
            SkipRpcChunk(in);
            ++messageCallsRefused;
            // start lies behind the kind, so 2 is added to match the sum ReceiveMessage keeps for
            // the whole chunk.
            rpcOtherBytes += static_cast<float>(in.GetReadPos() - start + 2);
            break;
        }
        // Read where they lie: the call runs from the message's bytes, or they are
        // copied once into the client's waiting bytes.
        Guid window;
        XFileRead(in, window);
        const std::string_view function = in.LoadStringView();
        const std::string_view arguments = in.ReadStringView();
        // The client names the function: each name would make a statistics series of its
        // own, so the names per client are bounded.
        const auto size = static_cast<float>(in.GetReadPos() - start + 2);
        // Remembers the entry of the last call, so a run of calls to one function needs no search.
        // It may be the end iterator and is tested for that before it is read. Erasing entries
        // from rpcSeriesBytes would need this iterator reset as well.
        auto named = lastRpcSeries;
        if (named == rpcSeriesBytes.end() || named->first != function) {
            // With 64 names known, a new one finds no entry and its bytes go to rpcOtherBytes,
            // while the known ones keep their own. A name above 64 bytes goes there from the
            // start.
            named = rpcSeriesBytes.find(function);
            if (named == rpcSeriesBytes.end() && rpcSeriesBytes.size() < kMaxRpcSeriesNames && function.size() <= 64)
                named = rpcSeriesBytes.emplace(std::string(function), 0.0f).first;
            lastRpcSeries = named;
        }
        if (named != rpcSeriesBytes.end())
            named->second += size;
        else
            rpcOtherBytes += size;
        CurrentClient current(server, clientId);
        if (!windows.ReceiveCall(window, function, arguments, clientId, windowsResync))
            ++messageCallsRefused;
        break;
    }
    case UIChunkKind::NewUIFiles:
        ReceiveNewUIFiles(in, mayWrite, filesWritten);
        break;
    case UIChunkKind::AgentLogFiles:
        ReceiveAgentLogFiles(in, mayWrite);
        break;
    case UIChunkKind::AssetSync: {
        std::string blob;
        in.ReadString(blob);
        // The sync message gets a reader of its own: it can't read into the following chunk, and
        // in already stands behind the blob however much of it is used.
        XFile message(std::move(blob));
        assetSync.ReceiveSyncMessage(message, mayWrite ? kAssetSyncEditing : kAssetSyncViewOnly);
        break;
    }
    case UIChunkKind::MUIWindowVisible: {
        MUIServerContext::WindowRecord record;
        record.kind = MUIServerContext::WindowRecord::Kind::Visible;
        XFileRead(in, record.window);
        record.visible = in.Load<std::uint8_t>() != 0;
        ReceiveWindowRecord(std::move(record));
        break;
    }
    // No body and no test of rights: a View client may ask for a resync too.
    case UIChunkKind::SceneResyncRequest:
        if (server)
            server->ResyncClient(clientId);
        break;
    default:
        break;
    }
}

} // namespace yq::studio
