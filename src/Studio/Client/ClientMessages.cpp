// Scene-stream messages: filing received messages by id (stream thread), the ordered
// receive pass, the UI chunks of a message, the scene sync records, and the client's
// own messages built once per frame.
//
// Everything a server sends is outside input. A message that cannot be read is
// dropped on its own (one log line naming its id and the reason) and the pass goes on;
// paths a server names are confined to the folder they belong to; counts are checked
// against the bytes that are left before anything is sized from them.
//
// Index: helpers; receiving and the receive pass; UI chunks (Hello, LuaScripts,
// NewUIFiles, the rest); sync records; sending.

#include "Studio/Client/Client.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/Assets.h"
#include "Core/Asset/ZmaFile.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/ScopeTimeGuard.h"
#include "Core/Thread/YQLog.h"
#include "Core/YQType.h"
#include "Audio/AudioTypes.h"
#include "MUI/UITypes.h"
#include "Network/MCP/McpRunRecord.h"
#include "Network/Stream/SceneMessages.h"
#include "Network/MCP/McpReplySink.h"
#include "Network/Stream/NetworkStreams.h"
#include "Render/ShaderErrorLog.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/VoxelData.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <iterator>

namespace yq::studio {

namespace {

using State = network::ClientStream::ClientState;

// Messages waiting for a gap before them to be filled; a server that keeps sending
// ahead of a missing id cannot make the store grow without bound.
constexpr std::size_t kMaxWaitingMessages = 16384;
// Sync bodies held for a newer scripts version, at most.
constexpr std::size_t kMaxDeferredBodies = 4096;
// 256u << 20 is 268,435,456 bytes (256 MiB). It caps the bodies held for later taken together,
// while the limit above caps their number; ProcessSyncMessage refuses a body that would break
// either one.
constexpr std::size_t kMaxDeferredBytes = 256u << 20;
// The largest script bundle a server may send, unpacked.
constexpr std::uint64_t kMaxBundleBytes = 256ull << 20;


double NowSeconds() { return GetAppTime(); }

// Reads a 32-bit count and throws when the bytes left cannot hold that many entries of the given
// smallest size. With 100 bytes left and 21 bytes per entry, 100 / 21 gives 4, so a count of 5 is
// refused. Dividing the remainder avoids the overflow that multiplying the count could bring. A
// minimum of 0 turns the check off.
std::uint32_t ReadCount(XFile& in, std::size_t minimumEntryBytes) {
    const std::uint32_t n = in.Load<std::uint32_t>();
    if (minimumEntryBytes != 0 && n > in.Remaining() / minimumEntryBytes)
        XFile::ThrowLoadFailed();
    return n;
}

// Counts one byte as the least an entry can take, so the reserve below is bounded by the bytes
// left in the message. A text that does not read throws out of the whole list.
std::vector<std::string> ReadTextList(XFile& in) {
    const std::uint32_t n = ReadCount(in, 1);
    std::vector<std::string> out;
    out.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i)
        out.push_back(in.LoadString());
    return out;
}

// The counterpart of ReadTextList: a 32-bit count, then the texts in order. An empty list still
// writes its count of 0, which keeps the fields after it in place.
void WriteTextList(XFile& out, const std::vector<std::string>& list) {
    out.Save<std::uint32_t>(static_cast<std::uint32_t>(list.size()));
    for (const std::string& s : list)
        out.SaveString(s);
}

// Returns the extension in lower case without its dot, or an empty text when the last path part
// has none. "UI/Main.LUA" gives "lua"; "dir.v2/readme" gives nothing, because its last dot stands
// before the last slash. Only '/' is taken as a separator.
std::string Extension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot + 1);
    // The cast to unsigned char matters: tolower is undefined for negative values, which the bytes
    // of a UTF-8 name can be where char is signed.
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool ReadFileBytes(const std::string& utf8Path, std::string& out) {
    return FileStream::ReadBinaryFile(FilePath::FromUtf8(utf8Path), out);
}

// Writes the sidecar of `fullPath` when its text differs from the file's and tells the
// registry; true when the registry answered an asset for it.
bool WriteSidecarIfChanged(const ZmaFile& record, const std::string& fullPath) {
    // False stands for three cases: the text is the same, the file could not be written, or the
    // registry gave no asset. Callers read true as "something new was registered" and ask for a
    // Lua reload on it, so an unchanged sidecar must not come back as true.
    const std::string sidecar = fullPath + ".zma";
    std::string old;
    if (ReadFileBytes(sidecar, old) && old == record.ToXMLText())
        return false;
    if (!record.WriteToFile(sidecar, false, false))
        return false;
    return Assets::UpdateAssetByFile(sidecar, 3, "", Guid(), false) != nullptr;
}

// Starts a message with its 8-byte header: the chunk word, then a placeholder where the message id
// goes. SendMessageScene overwrites the placeholder at offset 4, so a message built here has to
// leave through it to get a real id.
void BeginUIMessage(XFile& out) {
    out.Clear();
    out.Save<std::uint32_t>(kUIChunkWord);
    out.Save<std::uint32_t>(0xFFFFFFFFu);
}

} // namespace

// ---- helpers -------------------------------------------------------------------------------------


std::string FormatMilliseconds(double seconds) {
    // Cuts to whole milliseconds instead of rounding: 0.0129 s gives "12 ms". NaN, infinity and
    // values beyond 9.0e18 are answered with "0 ms", since casting a value outside the 64-bit
    // range is undefined.
    const double ms = std::trunc(seconds * 1000.0);
    if (!std::isfinite(ms) || std::fabs(ms) > 9.0e18)
        return "0 ms";
    return fmt::format("{} ms", static_cast<std::int64_t>(ms));
}


// The fields carry no tags or lengths of their own, so the order here and in Read must change
// together.
void LuaRunRecord::Write(XFile& out) const {
    out.SaveString(code);
    out.Save<std::uint64_t>(requestId);
    out.Save<std::uint64_t>(second);
    WriteTextList(out, results);
    WriteTextList(out, errors);
    WriteTextList(out, printed);
}

void LuaRunRecord::Read(XFile& in) {
    code = in.LoadString();
    requestId = in.Load<std::uint64_t>();
    second = in.Load<std::uint64_t>();
    results = ReadTextList(in);
    errors = ReadTextList(in);
    printed = ReadTextList(in);
}

// ---- receiving -----------------------------------------------------------------------------------

void Client::OnClientBinMessage(XFile& message, const std::array<double, 8>& stamps, std::uint64_t attempt) {
    // Attempt 0 marks a message not tied to a connection attempt, and it does not expire. Any
    // other number must still equal the current connect generation, or the message belongs to a
    // connection that has been replaced.
    const auto ended = [&] { return attempt != 0 && attempt != mConnectGeneration.load(); };
    if (ended())
        return;
    // The two 4-byte words copied below need 8 bytes. A message of exactly 8 bytes passes here
    // with a header and no content, and the receive pass discards it.
    if (message.Size() <= 7) {
        YQ_LOG_ERROR("Received invalid message with size {} bytes", message.Size());
        return;
    }
    std::uint32_t word = 0, id = 0;
    // memcpy takes the word and the id out without alignment demands and without moving the
    // message's read position.
    std::memcpy(&word, message.Data().data(), 4);
    std::memcpy(&id, message.Data().data() + 4, 4);
    // Voxel chunks bypass the ordered store: they go to the stream's own store with their word and
    // id, so they neither wait for a missing message nor take part in the id sequence of the
    // receive pass. Without a scene stream they are dropped.
    if (word == kVoxelChunkWord) {
        if (network::ClientStream* scene = GetSceneStream()) {
            network::StoredMessage stored;
            stored.type = network::NetMsgType::Binary;
            for (std::size_t i = 0; i < 8; ++i)
                stored.stamps[i] = stamps[i];
            stored.payload = std::move(message);
            scene->StoreMessage(std::move(stored), word, id);
        }
        return;
    }
    ReceivedSceneMessage record;
    record.id = id;
    record.stamps = stamps;
    record.payload = std::move(message);
    record.payload.SetReadPos(0);
    std::lock_guard lock(mReceivedMutex);
    // Asked again under the store's lock: an attempt ends before its store is emptied
    // under this lock, so a message either goes with the store or is never filed.
    if (ended())
        return;
    // A repeated id replaces the message already filed under it. This is settled before the size
    // limit is tested, because a replacement does not make the store grow.
    auto it = mReceivedMessages.find(id);
    if (it != mReceivedMessages.end()) {
        it->second = std::move(record);
        return;
    }
    if (mReceivedMessages.size() >= kMaxWaitingMessages) {
        YQ_LOG_ERROR("Scene stream: {} messages already wait for message {}; message {} dropped", kMaxWaitingMessages,
                     mNextRecvMsgId, id);
        return;
    }
    mReceivedMessages.emplace(id, std::move(record));
}

// Counts what is filed and not yet taken by the receive pass. A message kept in mHeldMessage while
// its script files are written has already left the store and is not included.
std::size_t Client::GetSceneMsgsInQueue() const {
    std::lock_guard lock(mReceivedMutex);
    return mReceivedMessages.size();
}

// One receive pass. It first finishes script files left from an earlier pass, together with the
// message that brought them, then takes messages from the store in id order until one is missing,
// one fails, or a new script bundle needs more time. Nothing runs without a scene stream.
void Client::ReceiveUIandSyncMessages() {
    if (GetSceneStream() == nullptr)
        return;
    ScopeTimeGuard guard(0.5, "Client::ReceiveUIandSyncMessages");
    guard.SetSource(__FILE__, __LINE__, "Client::ReceiveUIandSyncMessages");
    // These maxima are function statics: they last for the life of the process, so a reconnect
    // does not start them again and a log line appears only when an earlier peak is beaten.
    static double maxProcess = 0, maxDilatation = 0, maxDilatationOS = 0, maxSending = 0;
    // A message is counted once, when its last chunk has run: in this pass, or in the
    // pass that writes the last file of a LuaScripts chunk it carried.
    auto counted = [&](const ReceivedSceneMessage& m) {
        ++mMsgIdRecv;
        mPing = m.stamps[7];
        const double now = NowSeconds();
        // The finite check keeps a bad time stamp out of the maximum: once infinity was stored, no
        // later value could exceed it and the log would fall silent.
        auto raise = [](double& max, double value, const char* text) {
            if (std::isfinite(value) && value > max) {
                max = value;
                YQ_LOG_INFO("{}{}", text, FormatMilliseconds(value));
            }
        };
        raise(maxProcess, now - m.stamps[2], "New max ui client message time to process: ");
        raise(maxDilatation, m.stamps[5], "New max ui client message dilatation: ");
        raise(maxDilatationOS, m.stamps[6], "New max ui client message dilatation OS: ");
        raise(maxSending, m.stamps[1] - m.stamps[0], "New max ui client message sending time: ");
    };
    if (mPendingScripts) {
        // Script files still wait: they are written first, and whatever the server sent
        // after them (the rest of their message, the later messages) waits until all
        // are on disk, then runs in the order sent.
        std::optional<ReceivedSceneMessage> held = std::move(mHeldMessage);
        // Moving from an optional leaves it engaged with an emptied message inside. The explicit
        // reset is what makes the member read as "nothing held".
        mHeldMessage.reset();
        // DropPendingScripts raises this number. Comparing it after the files are written shows
        // whether the connection was dropped during the call, which the return value of
        // ApplyPendingScriptFiles alone does not tell.
        const std::uint64_t drops = mPendingScriptDrops;
        bool cutShort = false, ended = false;
        try {
            SetProcessState("Receive UI messages");
            const bool done = ApplyPendingScriptFiles();
            // A write that ended the connection took the held message with it.
            ended = drops != mPendingScriptDrops;
            // The held message continues from its own read position, which stands behind its
            // LuaScripts chunk, so chunks that ran before the wait are not run twice.
            if (done && !ended && held)
                ProcessReceivedMessage(*held);
        } catch (const std::exception& e) {
            YQ_LOG_ERROR("Scene-stream message {} dropped: {}", held ? held->id : mMsgIdRecv, e.what());
            // A fault can come from the files or from the rest of the held message. Either way,
            // files still waiting are given up, or the next pass would go on with a bundle whose
            // message is gone.
            mPendingScripts.reset();
            cutShort = true;
        }
        // The state now belongs to another connection or to none, so this pass touches nothing
        // more: no counting, no flush and no further messages.
        if (ended)
            return;
        if (cutShort) {
            StartPendingScripts();
            return;
        }
        // Reached when the time budget ran out, or when the rest of the held message brought
        // another LuaScripts chunk. The message is put back with its read position and is counted
        // once it has run to its end.
        if (mPendingScripts) {
            mHeldMessage = std::move(held);
            return;
        }
        if (held)
            counted(*held);
    }
    // The lock is taken for one removal at a time and released before the message runs, so the
    // stream thread can go on filing while chunks are handled.
    for (;;) {
        ReceivedSceneMessage m;
        {
            std::lock_guard lock(mReceivedMutex);
            // Only the exact next id is taken. If 5 is next and the store holds 6 and 7, the pass
            // stops here and both wait until 5 arrives.
            auto it = mReceivedMessages.find(mNextRecvMsgId);
            if (it == mReceivedMessages.end())
                break;
            m = std::move(it->second);
            mReceivedMessages.erase(it);
            // The id moves on before the message is handled, so a message that fails is not looked
            // for again and cannot block the ones behind it.
            ++mNextRecvMsgId;
        }
        XFile& payload = m.payload;
        const std::size_t size = payload.Size();
        if (size <= 8) {
            YQ_LOG_ERROR("Client received null message. Size: {}", size);
            continue;
        }
        // Reading the two header words from position 0 leaves the read position at 8, where
        // ProcessSyncMessage and ProcessReceivedMessage expect their content to start.
        payload.SetReadPos(0);
        const std::uint32_t word = payload.Load<std::uint32_t>();
        const std::uint32_t id = payload.Load<std::uint32_t>();
        // mNextRecvMsgId picks messages from the store, while mMsgIdRecv counts those fully
        // handled. They drift apart when a message is skipped or dropped uncounted; the next one
        // then logs the gap and sets the counter to its own id. If 5 failed, 6 arrives with the
        // counter at 5 and moves it to 6.
        if ((word == kUIChunkWord || word == kSyncChunkWord) && id != mMsgIdRecv) {
            YQ_LOG_CRITICAL("Network message queue desynchronized! id: {}   mMsgIdRecv: {}", id, mMsgIdRecv);
            mMsgIdRecv = id;
        }
        YQLog::Get().AddSeriesValue("UIStream/Client/Data Size Recv per Sec", static_cast<float>(size));
        bool cutShort = false;
        try {
            if (word == kSyncChunkWord) {
                YQLog::Get().AddSeriesValue("UIStream/Client/SyncData/Data Size Recv per Sec", static_cast<float>(size));
                SetProcessState("Receive Sync messages");
                ProcessSyncMessage(payload);
            } else {
                YQLog::Get().AddSeriesValue("UIStream/Client/UIData/Data Size Recv per Sec", static_cast<float>(size));
                // An unknown word leaves the message uncounted and the pass goes on with the next
                // one, unlike a fault while reading, which ends the pass.
                if (word != kUIChunkWord) {
                    YQ_LOG_ERROR("Client::ReceiveUIMessages; wrong chunk!");
                    continue;
                }
                SetProcessState("Receive UI messages");
                ProcessReceivedMessage(m);
            }
        } catch (const std::exception& e) {
            // What was applied before the fault stays and the message is already out of
            // the store. It is not counted, so the next one reports the gap and realigns
            // the counter; that one waits for the next pass.
            YQ_LOG_ERROR("Scene-stream message {} dropped: {}", id, e.what());
            cutShort = true;
        }
        if (cutShort)
            break;
        if (mPendingScripts) {
            // The read position stands after the LuaScripts chunk: the rest waits.
            mHeldMessage = std::move(m);
            // Returning here also skips StartPendingScripts: queued script components are not
            // flushed while files of the new bundle are still missing from disk.
            return;
        }
        counted(m);
    }
    // One flush after the loop serves all script component records of the messages handled in this
    // pass, so they are queued together before they start.
    StartPendingScripts();
}

// ---- UI chunks -----------------------------------------------------------------------------------

void Client::ProcessReceivedMessage(ReceivedSceneMessage& message) {
    // Walks the chunks of one UI message: a 16-bit kind, then a body whose length only its own
    // reader knows. The loop starts wherever the read position stands, which lets the receive pass
    // call it a second time for a message that had to wait for script files.
    XFile& in = message.payload;
    while (in.Remaining() > 0) {
        // Size minus Remaining is the current read position. The same sum after the switch gives
        // the chunk's byte count including its kind word, for the statistics series.
        const std::size_t start = in.Size() - in.Remaining();
        const std::uint16_t kind = in.Load<std::uint16_t>();
        switch (static_cast<UIChunkKind>(kind)) {
        case UIChunkKind::Hello: HandleHello(in); break;
        case UIChunkKind::LuaScripts: HandleLuaScripts(in); break;
        case UIChunkKind::ClientPermission: {
            const std::uint16_t p = in.Load<std::uint16_t>();
            // Values 0 to 2 are known permissions. A larger one, such as 7, becomes View instead
            // of being cast to an enum value that has no meaning.
            mPermission = p <= 2 ? static_cast<ClientPermission>(p) : ClientPermission::View;
            break;
        }
        case UIChunkKind::NetworkThrottlingNow: mThrottlingTimer = 1.0f; break;
        case UIChunkKind::RunLuaOverNetworkResult: {
            // Answers to this process's MCP service; without one they go nowhere.
            std::vector<McpRunRecord> records = network::ReadRunRecords(in);
            // The records are read before the sink is looked at, because the read position must
            // pass them even when nobody wants the answer.
            if (mMcpReplies)
                for (McpRunRecord& r : records)
                    mMcpReplies->OnServerLuaResult(std::move(r));
            break;
        }
        case UIChunkKind::GetLuaErrorsOverNetworkResult: {
            std::vector<std::string> errors = ReadTextList(in);
            if (mMcpReplies)
                mMcpReplies->OnServerLuaErrors(std::move(errors));
            break;
        }
        case UIChunkKind::GetLuaErrorsFromClientRequest:
            // The list is replaced, not added to, so a second request before the next send does
            // not double the entries. A closed Lua state contributes an empty list, and the shader
            // errors are added in either case.
            mLuaErrorsToSend = mLuaState->IsOpen() ? mLuaState->GetErrorsBySessionId(0) : std::vector<std::string>();
            // The server asks for everything that went wrong here: failed shaders too.
            for (std::string& text : render::ShaderErrorLog::Get().GetTexts())
                mLuaErrorsToSend.push_back(std::move(text));
            // The flag, not the list's content, triggers the answer, so a client without errors
            // still replies with an empty list.
            mLuaErrorsSend = true;
            break;
        case UIChunkKind::RunLuaOnClientFromServer: {
            // The code runs at once, inside the receive pass, and its outcome is kept in this
            // record until BuildSceneMessage writes it. A closed Lua state is answered with an
            // error text, so the server is not left without a reply.
            mLuaRunResult = LuaRunRecord();
            mLuaRunResult.code = in.LoadString();
            if (mLuaState->IsOpen()) {
                McpRunRecord run;
                run.code = mLuaRunResult.code;
                mLuaState->RunLuaForMcp(run);
                mLuaRunResult.results = std::move(run.results);
                mLuaRunResult.errors = std::move(run.errors);
                mLuaRunResult.printed = std::move(run.prints);
            } else {
                mLuaRunResult.errors.push_back("The client Lua state is not open");
            }
            mLuaRunResultSend = true;
            break;
        }
        case UIChunkKind::MCPScreenshotRequest: {
            const network::McpScreenshotChunk chunk = network::ReadScreenshotRequest(in);
            ScreenshotRequest r;
            r.maxWidth = chunk.maxWidth;
            r.maxHeight = chunk.maxHeight;
            // Brings the quality into 1 to 100: 0 becomes 1 and 250 becomes 100.
            r.quality = std::clamp<std::uint32_t>(chunk.jpegQuality, 1, 100);
            r.useCurrentCamera = chunk.useCurrentCamera == 1;
            // The camera array holds the position from index 0 and the rotation from index 3.
            std::copy(std::begin(chunk.cameraPosition), std::end(chunk.cameraPosition), r.camera);
            std::copy(std::begin(chunk.cameraRotation), std::end(chunk.cameraRotation), r.camera + 3);
            r.frameTarget = chunk.frameTarget == 1;
            r.target = chunk.target;
            r.distance = chunk.targetDistance;
            mScreenshotRequest = r;
            ++mScreenshotRequests;
            mScreenshotRequested = true;
            // The picture comes from the client's own capture of its view; sizes beyond
            // any window are cut to the window by the capture.
            const auto size = [](std::uint32_t v) {
                // The limit is applied before the cast to a signed type: 0xFFFFFFFF becomes 16384
                // here, where a plain cast would give -1.
                return static_cast<std::int32_t>(std::min<std::uint32_t>(v, 16384));
            };
            mMcpCaptureId =
                RequestScreenshot(size(r.maxWidth), size(r.maxHeight), static_cast<std::int32_t>(r.quality));
            break;
        }
        case UIChunkKind::MUIRpc: {
            Guid window;
            yq::XFileRead(in, window);
            const std::string function = in.LoadString();
            std::string args;
            in.ReadString(args);
            // The server names the function: each name makes a statistics series of its
            // own, so the names kept are bounded.
            const bool named = mRpcSeriesNames.count(function) != 0 ||
                               (mRpcSeriesNames.size() < kMaxRpcSeriesNames && function.size() <= 64 &&
                                mRpcSeriesNames.insert(function).second);
            // Names that are over 64 characters, or new after the set is full, share the series
            // "(other)". Names already in the set keep their own series even when it is full.
            YQLog::Get().AddSeriesValue("UIStream/Client/Chunk/MUIRpc/" + (named ? function : std::string("(other)")) +
                                            "/Data Size Recv per Sec",
                                        static_cast<float>(in.Size() - in.Remaining() - start));
            if (mUI)
                mUI->ReceiveRemoteRpc(window, function, args);
            break;
        }
        case UIChunkKind::NewUIFiles: HandleNewUIFiles(in); break;
        case UIChunkKind::MUIResyncWindows:
            YQ_LOG_INFO("Remote windows: the server asks for their server halves again");
            if (mUI)
                mUI->ResendRemoteWindows();
            break;
        case UIChunkKind::AssetSync: {
            std::string bytes;
            in.ReadString(bytes);
            // The chunk carries its own length, so the outer read position is already behind it
            // before the asset sync starts, however much of the inner buffer that reads.
            XFile inner(std::move(bytes));
            assetSync_->ReceiveSyncMessage(inner, 2);
            break;
        }
        default:
            // Chunks have no common length field, so an unknown kind cannot be stepped over and
            // the rest of the message is given up. As this returns without throwing, the receive
            // pass still counts the message.
            YQ_LOG_ERROR("Client::ProcessReceivedMessage - wrong chunk");
            return;
        }
        const std::size_t end = in.Size() - in.Remaining();
        YQLog::Get().AddSeriesValue(std::string("UIStream/Client/Chunk/") + ChunkKindName(kind) +
                                        "/Data Size Recv per Sec",
                                    static_cast<float>(end - start));
        // Script files still to write: the chunks after them wait with the message.
        if (mPendingScripts)
            return;
    }
}

void Client::HandleHello(XFile& in) {
    // The fields are read in the order the server writes them: client id, permission, tessary id,
    // frame id. BeginInitialAssetSync then reads on from the same stream, so nothing may be read
    // between the frame id and that call except what the server puts there.
    mClientId = static_cast<std::int64_t>(in.Load<std::uint64_t>());
    const std::uint16_t p = in.Load<std::uint16_t>();
    if (p > 2)
        YQ_LOG_WARN("Hello: unknown permission {} read as View", p);
    mPermission = p <= 2 ? static_cast<ClientPermission>(p) : ClientPermission::View;
    yq::XFileRead(in, mTessaryId);
    mServerFrameId = in.LoadString();
    YQ_LOG_INFO("Hello from the server: client id {}, tessary {}", mClientId, mTessaryId.ToString());
    // Waiting script files carry full paths worked out from the folder known when they arrived, so
    // they are dropped before the client is set up for the tessary just named.
    DropPendingScripts();
    InitTessaryClient();
    // Requests and missing assets noted before this Hello are emptied before the new asset sync
    // begins, so they do not mix with what it collects.
    mAssetRequests.clear();
    mMissingAssets.clear();
    BeginInitialAssetSync(in);
}

// Reads a whole script bundle into a PendingScripts, then writes its files in slices. A small
// bundle is done before this returns; a larger one stays in mPendingScripts and makes the receive
// pass hold everything sent after it.
void Client::HandleLuaScripts(XFile& in) {
    YQ_LOG_INFO("UI - Received LuaScripts now");
    auto p = std::make_unique<PendingScripts>();
    p->start = NowSeconds();
    const FileSystem::OpCounters opsBefore = FileSystem::GetOpCounters();
    // The old version must be taken before SetScriptsVersion replaces it: FinishLuaScripts
    // compares the two to choose between an immediate reload and a requested one.
    p->oldVersion = static_cast<std::uint32_t>(GetScriptsVersion());
    p->version = in.Load<std::uint32_t>();
    SetScriptsVersion(static_cast<std::int32_t>(p->version));
    p->count = in.Load<std::uint32_t>();
    // With a count of 0 the chunk ends here. It still passes through ApplyPendingScriptFiles to
    // FinishLuaScripts, so a change of version alone reloads the scripts.
    if (p->count != 0) {
        const bool compressed = in.Load<std::uint8_t>() == 1;
        std::string packed;
        in.ReadString(packed);
        XFile bundle;
        if (compressed) {
            if (!XFile(std::move(packed)).Decompress(bundle, kMaxBundleBytes)) {
                YQ_LOG_ERROR("UI - LuaScripts: the bundle of {} files (version {}) does not decompress; no script "
                             "file was written",
                             p->count, p->version);
                // Clearing the partial output makes the size test below fail, so no half-read
                // bundle is used. The chunk still finishes with zero files, and its new version
                // takes effect.
                bundle.Clear();
            }
        } else {
            bundle = XFile(std::move(packed));
        }
        if (bundle.Size() != 0) {
            // Each file takes at least a sidecar header and two text lengths.
            if (p->count > bundle.Remaining() / 8)
                XFile::ThrowLoadFailed();
            // Every record is read before one file is written: a chunk that does not
            // read leaves nothing waiting, and what waits is no more than the bundle.
            for (std::uint32_t i = 0; i < p->count; ++i) {
                // The record, path and content are all read before the path is judged. A skipped
                // file therefore leaves the read position at the next entry, and its bytes still
                // count in totalBytes.
                PendingScriptFile f;
                f.record.XFileRead(bundle);
                f.rel = bundle.LoadString();
                f.content = bundle.LoadString();
                p->totalBytes += f.content.size();
                if (mTessaryFolder.IsEmpty() || !IsSafeRelativePath(f.rel)) {
                    YQ_LOG_WARN("UI - LuaScripts: file '{}' skipped: not a path inside the tessary folder", f.rel);
                    continue;
                }
                f.full = mTessaryFolder.JoinUTF8(f.rel).ToUTF8();
                p->files.push_back(std::move(f));
            }
        }
    }
    const FileSystem::OpCounters opsAfter = FileSystem::GetOpCounters();
    // These are set here and added to later, so the figures cover the reading of the bundle plus
    // each slice of file writing, without the operations other code made between slices.
    p->opsStat = opsAfter.stat - opsBefore.stat;
    p->opsOpen = opsAfter.open - opsBefore.open;
    p->opsDir = opsAfter.dir - opsBefore.dir;
    mPendingScripts = std::move(p);
    // The first slice runs right away. If the time budget is enough, mPendingScripts is empty
    // again afterwards and the chunks behind this one go on in the same pass.
    ApplyPendingScriptFiles();
}

// next counts the files already handled and stops at the list's size, so the unsigned subtraction
// cannot wrap. Without a waiting bundle the answer is 0.
std::size_t Client::GetPendingScriptFileCount() const {
    return mPendingScripts ? mPendingScripts->files.size() - mPendingScripts->next : 0;
}

// Writes waiting files until the list or the time budget ends. False means files are left for the
// next pass. True covers three cases: nothing waited, the bundle is complete, or the connection
// ended meanwhile; a caller that must tell the last one apart compares mPendingScriptDrops.
bool Client::ApplyPendingScriptFiles() {
    if (!mPendingScripts)
        return true;
    // Held here while files are written: a call below that ends the connection drops
    // what waits without pulling it from under this loop.
    std::unique_ptr<PendingScripts> p = std::move(mPendingScripts);
    const std::uint64_t drops = mPendingScriptDrops;
    const double begin = NowSeconds();
    const FileSystem::OpCounters opsBefore = FileSystem::GetOpCounters();
    while (p->next < p->files.size()) {
        // The bundle is owned by the local pointer at this point, so an exception from a file
        // frees the remaining files with it and they are not tried again.
        ApplyPendingScriptFile(*p, p->files[p->next]);
        ++p->next;
        // The time is tested after a file, so each call handles at least one even with a budget of
        // 0, and a bundle always moves forward. One slow file can carry the call past the budget.
        if (NowSeconds() - begin >= mScriptApplyBudget)
            break;
    }
    // Only this chunk's own operations count, not those of the frames between.
    const FileSystem::OpCounters opsAfter = FileSystem::GetOpCounters();
    p->opsStat += opsAfter.stat - opsBefore.stat;
    p->opsOpen += opsAfter.open - opsBefore.open;
    p->opsDir += opsAfter.dir - opsBefore.dir;
    // The connection was dropped during the writing. The rest of the bundle is released and
    // FinishLuaScripts is left out, so no reload follows and the client is not reported as started
    // on behalf of a dead connection.
    if (drops != mPendingScriptDrops)
        return true;
    if (p->next < p->files.size()) {
        mPendingScripts = std::move(p);
        return false;
    }
    FinishLuaScripts(*p);
    return true;
}

// Puts one file of the bundle on disk and notes in the PendingScripts what FinishLuaScripts needs
// to know. Lua and shader files are written here with their sidecars; files of other types go to
// the asset sync and end there.
void Client::ApplyPendingScriptFile(PendingScripts& p, const PendingScriptFile& f) {
    const std::string& rel = f.rel;
    const std::string& full = f.full;
    const std::string& content = f.content;
    const std::uint16_t type = YQTypeFromExtension(Extension(rel));
    const bool isShader = type == 1016, isLua = type == 152;
    if (!isShader && !isLua) {
        assetSync_->StoreAsset("Tessary-Client", rel, f.record, content, false);
        ++p.packedAssets;
        return;
    }
    FilePath parent = FilePath::FromUtf8(full);
    parent.RemoveFileName();
    // The folder has to exist before the sidecar is written, which happens ahead of the file
    // itself.
    FileSystem::CreateDir(parent);
    // An unchanged sidecar is left alone: the registry already holds it, and
    // reconnecting to the same world must not count as a new script.
    if (WriteSidecarIfChanged(f.record, full) && isLua)
        p.scriptRegistered = true;
    std::string old;
    // True only if the file could be read and its bytes match; a missing file counts as different.
    // It is worked out before NoteReceivedText and before the write, while the old content is
    // still on disk.
    const bool same = ReadFileBytes(full, old) && old == content;
    if (isLua)
        NoteReceivedText(full, content);
    if (!same && Assets::WriteTextFileIfChanged(full, content)) {
        ++p.written;
        if (isShader)
            ScheduleShaderReload(kShaderReloadDelay);
        // New script text reaches the running scripts through a reload.
        if (isLua)
            p.loadedScriptChanged = true;
    }
    if (isShader) {
        ++p.shaders;
        p.shaderBytes += content.size();
    }
    // Runs even when the file on disk needed no writing: the running script may still differ from
    // it. IsScriptChanged is asked before the compiled script is forgotten, and a yes leads to a
    // reload once the bundle is finished.
    if (isLua && mLuaState->IsOpen()) {
        if (std::shared_ptr<Asset> a = Assets::FindAssetByFullPath(full)) {
            if (mLuaState->IsScriptChanged(a))
                p.loadedScriptChanged = true;
            mLuaState->ForgetCompiledScript(a);
        }
    }
}

// Runs once per LuaScripts chunk, after its last file is on disk, because a reload before that
// could mix old and new scripts.
void Client::FinishLuaScripts(const PendingScripts& p) {
    if (p.count != 0) {
        FileSystem::OpCounters ops;
        ops.stat = p.opsStat;
        ops.open = p.opsOpen;
        ops.dir = p.opsDir;
        // With 10 files, 3 packed and 2 written, 5 are reported as unchanged. Files skipped for
        // their path fall into that number too. The comparison keeps the unsigned subtraction from
        // wrapping to a huge value.
        const std::uint32_t unchanged =
            p.count >= p.packedAssets + p.written ? p.count - p.packedAssets - p.written : 0;
        YQ_LOG_INFO("UI - LuaScripts: {} files ({} KB), {} written, {} unchanged, in {:.3f} s, {} - of which {} shader "
                    "files ({} KB) from the seeded stock tree, {} packed small assets",
                    p.count, p.totalBytes / 1024, p.written, unchanged, NowSeconds() - p.start, ops.ToString(),
                    p.shaders, p.shaderBytes / 1024, p.packedAssets);
    }
    // A new version reloads Lua at once, and in this order: the deferred sync bodies were built
    // for the new scripts, so they may run only after these are loaded. With the version
    // unchanged, a flag asks for the reload, and only if a script was registered or its text
    // changed.
    if (p.version != p.oldVersion) {
        ReloadClientLua();
        ReplayDeferredSyncMessages();
    } else if (p.scriptRegistered || p.loadedScriptChanged) {
        mLuaReloadRequested = true;
    }
    mFullyStarted = true;
    if (Shell().setAppStatus)
        Shell().setAppStatus("Fully started, connected and running");
}

// Resets receiving for a new connection. Both id counters return to 0, so the next message handled
// must carry id 0. The caller has to end the old attempt first: OnClientBinMessage tests the
// attempt under the same lock, which keeps late messages out of the emptied store.
void Client::DropReceivedMessages() {
    {
        std::lock_guard lock(mReceivedMutex);
        mReceivedMessages.clear();
        mNextRecvMsgId = 0;
    }
    // Set outside the lock: in contrast to mNextRecvMsgId, this counter is not read where the
    // stream thread files messages.
    mMsgIdRecv = 0;
    DropPendingScripts();
}

void Client::DropPendingScripts() {
    if (mPendingScripts)
        YQ_LOG_INFO("UI - LuaScripts: {} of {} files not written: the connection they came on ended",
                    GetPendingScriptFileCount(), mPendingScripts->files.size());
    mPendingScripts.reset();
    mHeldMessage.reset();
    // Raised even when nothing seems to wait. While ApplyPendingScriptFiles is writing, it has
    // moved the bundle out of mPendingScripts, and this number is the only sign to it that the
    // connection ended.
    ++mPendingScriptDrops;
}

// Takes UI script files from the server. Unlike a LuaScripts bundle, they are all read and written
// within this call, one after the other, so a fault partway leaves the earlier files in place.
void Client::HandleNewUIFiles(XFile& in) {
    const double start = NowSeconds();
    const FileSystem::OpCounters opsBefore = FileSystem::GetOpCounters();
    // The smallest entry is counted as 8 bytes, so with 80 bytes left a count above 10 is refused
    // before the loop starts.
    const std::uint32_t count = ReadCount(in, 8);
    std::uint32_t written = 0;
    bool registered = false;
    const FilePath& appData = Shell().appDataFolder;
    for (std::uint32_t i = 0; i < count; ++i) {
        ZmaFile record;
        record.XFileRead(in);
        // Path and content are read before the checks, so a refused file does not shift the
        // entries behind it. Extension ignores case but the folder test does not: "UI/Main.LUA" is
        // taken, "ui/Main.lua" is skipped.
        const std::string rel = in.LoadString();
        const std::string content = in.LoadString();
        // A server may only replace UI scripts: anything else in the shared app-data
        // folder (the system scripts above all) stays out of its reach.
        if (appData.IsEmpty() || Extension(rel) != "lua" || !rel.starts_with("UI/") || !IsSafeRelativePath(rel)) {
            YQ_LOG_WARN("UI - NewUIFiles: file '{}' skipped: only Lua files under UI/ are taken", rel);
            continue;
        }
        const std::string full = appData.JoinUTF8(rel).ToUTF8();
        FilePath parent = FilePath::FromUtf8(full);
        parent.RemoveFileName();
        FileSystem::CreateDir(parent);
        if (WriteSidecarIfChanged(record, full))
            registered = true;
        std::string old;
        const bool same = ReadFileBytes(full, old) && old == content;
        NoteReceivedText(full, content);
        // A write that fails or finds nothing to change is not counted, so it does not cause a
        // reload by itself.
        if (!same && Assets::WriteTextFileIfChanged(full, content))
            ++written;
    }
    if (count != 0) {
        const FileSystem::OpCounters after = FileSystem::GetOpCounters();
        FileSystem::OpCounters ops;
        ops.stat = after.stat - opsBefore.stat;
        ops.open = after.open - opsBefore.open;
        ops.dir = after.dir - opsBefore.dir;
        YQ_LOG_INFO("UI - NewUIFiles: {} files, {} written, {} unchanged, in {:.3f} s, {}", count, written,
                    count - written, NowSeconds() - start, ops.ToString());
    }
    // One request after the loop covers all files. A newly registered sidecar is enough for it,
    // even when no script text was written.
    if (written != 0 || registered)
        mLuaReloadRequested = true;
}

// ---- sync records --------------------------------------------------------------------------------

void Client::ProcessSyncMessage(XFile& payload) {
    // The body runs only with the scripts it was made for. With the client at version 7, a body
    // for 7 runs now, one for 8 waits for its scripts, and one for 6 is dropped without a log
    // line.
    const std::uint32_t version = payload.Load<std::uint32_t>();
    if (version == mLuaScriptsVersion) {
        ProcessSyncMessageBody(payload);
    } else if (version > mLuaScriptsVersion) {
        // Bodies are held for a single version. If some wait for 8 and one for 9 arrives, those
        // for 8 are cleared, since the replay asks for an exact match with the version it was
        // stored under.
        if (version != mDeferredSyncVersion) {
            mDeferredSyncMessages.clear();
            mDeferredSyncVersion = version;
        }
        const std::size_t pos = payload.Size() - payload.Remaining();
        // Bodies for a bundle that never arrives must not fill the memory.
        std::size_t held = 0;
        for (const XFile& body : mDeferredSyncMessages)
            held += body.Size();
        // Both limits are tested before the body is copied. A body over the limit is dropped
        // alone, and those already held keep waiting.
        if (mDeferredSyncMessages.size() >= kMaxDeferredBodies || held + payload.Remaining() > kMaxDeferredBytes) {
            YQ_LOG_ERROR("Sync message for scripts version {} dropped: {} bodies ({} bytes) already wait for it",
                         version, mDeferredSyncMessages.size(), held);
            return;
        }
        // Copies from behind the header and version, so the held body starts at position 0 with
        // its first record, the state ProcessSyncMessageBody expects.
        mDeferredSyncMessages.emplace_back(payload.Data().substr(pos));
    }
}

// Runs the held bodies in the order they arrived, once the scripts version equals the one they
// wait for; otherwise they stay where they are.
void Client::ReplayDeferredSyncMessages() {
    if (mLuaScriptsVersion != mDeferredSyncVersion || mDeferredSyncMessages.empty())
        return;
    std::vector<XFile> bodies = std::move(mDeferredSyncMessages);
    // The member is emptied and its version set back before a body runs, so anything deferred
    // during the replay starts a fresh list.
    mDeferredSyncMessages.clear();
    mDeferredSyncVersion = 0;
    for (XFile& body : bodies) {
        // The catch sits inside the loop, so a body that does not read loses the rest of its own
        // records and the next body still runs.
        try {
            ProcessSyncMessageBody(body);
        } catch (const std::exception& e) {
            YQ_LOG_ERROR("Deferred sync message dropped: {}", e.what());
        }
    }
}

// Flushes the script components queued in mScriptReceiver. Despite the name it has nothing to do
// with mPendingScripts, which holds script files still to be written.
void Client::StartPendingScripts() {
    if (mScene && mScriptReceiver)
        mScriptReceiver->FlushQueued(*mScene);
}

namespace {

// Objects a server makes are nested at most this deep: every walk of the tree (destroy,
// update, save) then stays shallow, whatever a server sends over many records.
constexpr int kMaxSyncedDepth = 256;

// The depth of an object below the root (the root is 0), counted up to the limit.
int DepthOf(const scene::Object* object) {
    // Counts the object itself and its parents, then takes one off: the root gives 0, its child 1,
    // and null gives -1. The walk stops once the count reaches 257, so the highest answer is 256
    // and callers must compare with >= to catch deeper objects.
    int depth = 0;
    for (const scene::Object* o = object; o != nullptr && depth <= kMaxSyncedDepth; o = o->GetParentRaw())
        ++depth;
    return depth - 1;
}

} // namespace

// Walks a path from the top down, makes the objects that do not exist yet, and returns the last
// one. Null means no scene or root, an empty path, a nil id, too much depth or a failed creation;
// objects made earlier on the path stay.
scene::Object* Client::ResolvePath(const std::vector<std::pair<Guid, std::string>>& rootToLeaf) {
    if (!mScene || !mScene->GetRoot() || rootToLeaf.empty())
        return nullptr;
    scene::Object* parent = mScene->GetRoot().get();
    for (const auto& [id, name] : rootToLeaf) {
        if (id.IsNil())
            return nullptr;
        // Objects are looked up by id in the whole scene, not among the parent's children. One
        // that exists is used where it stands, and the name in the path matters only when it has
        // to be created.
        scene::Object* found = mScene->GetObjectById(id);
        if (found == nullptr) {
            // A parent at depth 255 may still get a child, which then stands at 256; a parent at
            // 256 may not.
            if (DepthOf(parent) >= kMaxSyncedDepth) {
                YQ_LOG_WARN("Client::ReceiveSyncMessages - object path deeper than {} levels refused", kMaxSyncedDepth);
                return nullptr;
            }
            auto created = mScene->CreateObject(parent, name);
            if (!created)
                return nullptr;
            // The server's id replaces the one the new object was made with. Without this the next
            // record naming the object would not find it and would create another.
            created->SetId(id);
            found = created.get();
        }
        parent = found;
    }
    return parent;
}

// Applies the records of one body in order: a 16-bit kind, then fields without a common length.
// Branches therefore read their fields even when the target turns out to be missing. Records
// applied before a fault stay applied.
void Client::ProcessSyncMessageBody(XFile& body) {
    if (!mScene)
        return;
    if (!mScriptReceiver)
        mScriptReceiver = std::make_unique<scene::ScriptReceiver>();
    scene::Scene& scene = *mScene;
    // Paths travel from the object up to the top; objects are made from the top down.
    auto readPath = [](XFile& in) {
        // The count is checked twice: against the bytes left at 17 per entry, so 170 bytes allow
        // at most 10, and then against the depth limit, so a long message cannot ask for a path of
        // thousands of objects.
        const std::uint32_t n = ReadCount(in, 17);
        if (n > static_cast<std::uint32_t>(kMaxSyncedDepth))
            XFile::ThrowLoadFailed();
        std::vector<std::pair<Guid, std::string>> path(n);
        for (auto& [id, name] : path) {
            yq::XFileRead(in, id);
            name = in.LoadString();
        }
        std::reverse(path.begin(), path.end());
        return path;
    };
    while (body.Remaining() > 0) {
        const std::uint16_t kind = body.Load<std::uint16_t>();
        switch (static_cast<SyncRecordKind>(kind)) {
        case SyncRecordKind::ScriptComponent: {
            // The position is kept because the record is read twice: first here, to create the
            // object path and look for a duplicate, then in full by the script receiver after the
            // rewind.
            const std::size_t at = body.Size() - body.Remaining();
            Guid id;
            yq::XFileRead(body, id);
            AssetLink link;
            link.XFileRead(body);
            const auto path = readPath(body);
            std::string vars;
            body.ReadString(vars);
            // Called mainly for its effect: missing objects on the path are created here, before
            // the receiver is given the record.
            const scene::Object* target = ResolvePath(path);
            if (target == nullptr) {
                YQ_LOG_WARN("Client::ReceiveSyncMessages - Add SC - Object path error!");
                break;
            }
            // A repeated record leaves the running component as it is, wherever it names.
            if (const scene::Component* held = scene.GetComponentById(id);
                held != nullptr && held->GetType() == scene::kScriptTypeId) {
                YQ_LOG_WARN("Client::ReceiveSyncMessages - Add SC - Component exists already!");
                break;
            }
            body.SetReadPos(at);
            if (mScriptReceiver->ReceiveScriptComponent(scene, body) != scene::ScriptRecordResult::Applied)
                YQ_LOG_WARN("Client::ReceiveSyncMessages - Add SC - Add Component failed!");
            break;
        }
        case SyncRecordKind::ScriptComponentRemoved: {
            // Components still queued from earlier records are flushed first, so a removal that
            // follows its own creation in the same pass can find the component in the scene.
            StartPendingScripts();
            const std::size_t at = body.Size() - body.Remaining();
            Guid id;
            yq::XFileRead(body, id);
            scene::Component* c = scene.GetComponentById(id);
            if (c == nullptr || c->GetType() != scene::kScriptTypeId) {
                YQ_LOG_WARN("Client::ReceiveSyncMessages() - Delete SC - target Script Component not found!");
                break;
            }
            scene::Object* object = c->GetObject();
            if (object == nullptr) {
                YQ_LOG_WARN("Client::ReceiveSyncMessages() - Delete SC - target Script Component has no object "
                            "attached!");
                break;
            }
            // Holds the object across the removal, so it can still be asked afterwards whether it
            // was destroyed or has components left.
            auto keep = object->GetSelf();
            body.SetReadPos(at);
            if (mScriptReceiver->ReceiveScriptComponentRemoved(scene, body) != scene::ScriptRecordResult::Applied) {
                YQ_LOG_WARN("Client::ReceiveSyncMessages() - Delete SC - removing the component failed!");
                break;
            }
            // An object left without components is removed with its last one, unless it was
            // already destroyed on the way.
            if (keep && !keep->IsDestroyed() && keep->HasNoComponents())
                scene.DestroyObject(keep.get());
            break;
        }
        case SyncRecordKind::VoxelDataComponent: {
            Guid id;
            yq::XFileRead(body, id);
            const std::int64_t entity = body.Load<std::int64_t>();
            const auto path = readPath(body);
            scene::Object* target = ResolvePath(path);
            // The entity id is set before the duplicate test below, so a repeated record still
            // updates it on an object that already has voxel data.
            if (target)
                target->SetEntityId(static_cast<std::int32_t>(entity));
            if (target && target->GetVoxelData()) {
                YQ_LOG_WARN("Client::ReceiveSyncMessages - Add VRC - Component exists already!");
                break;
            }
            std::shared_ptr<scene::VoxelData> vd = target ? scene.AddVoxelData(target) : nullptr;
            if (!vd) {
                YQ_LOG_WARN("Client::ReceiveSyncMessages - Add - Add Component failed!");
                break;
            }
            scene.RefreshComponentActivation(vd);
            vd->SetId(id);
            vd->SetSync(true);
            break;
        }
        case SyncRecordKind::VoxelDataComponentUpdate: {
            Guid id;
            yq::XFileRead(body, id);
            const std::int64_t entity = body.Load<std::int64_t>();
            scene::Component* c = scene.GetComponentById(id);
            // The type is compared because the id comes from the server and may name a component
            // of another kind; in that case nothing is changed.
            if (c != nullptr && c->GetType() == scene::kVoxelDataTypeId && c->GetObject() != nullptr)
                c->GetObject()->SetEntityId(static_cast<std::int32_t>(entity));
            else
                YQ_LOG_WARN("Client::ReceiveSyncMessages - UpdateVRC - VRC not found!");
            break;
        }
        case SyncRecordKind::VoxelDataComponentRemoved: {
            Guid id;
            yq::XFileRead(body, id);
            scene::Component* c = scene.GetComponentById(id);
            // This type test is what permits the static cast to VoxelData in the removal below.
            if (c == nullptr || c->GetType() != scene::kVoxelDataTypeId) {
                YQ_LOG_WARN("Client::ReceiveSyncMessages() - Delete VRC - target Script Component not found!");
                break;
            }
            scene::Object* object = c->GetObject();
            if (object == nullptr) {
                YQ_LOG_WARN("Client::ReceiveSyncMessages() - Delete VRC - target Script Component has no object "
                            "attached!");
                break;
            }
            auto keep = object->GetSelf();
            scene.RemoveVoxelData(std::static_pointer_cast<scene::VoxelData>(c->GetSelf()));
            if (keep && !keep->IsDestroyed() && keep->HasNoComponents())
                scene.DestroyObject(keep.get());
            break;
        }
        case SyncRecordKind::Rpc: {
            // A call may follow the record that creates its target component, so queued components
            // are flushed before the call is delivered.
            StartPendingScripts();
            // The receiver logs a call it could not make.
            mScriptReceiver->ReceiveRpc(scene, body, 0, nullptr);
            break;
        }
        case SyncRecordKind::SceneCleared:
            // The value is not used, but its eight bytes have to be read to bring the position to
            // the next record.
            body.Load<std::uint64_t>();
            scene.DestroyAllObjects();
            break;
        case SyncRecordKind::Object: {
            std::string record;
            body.ReadString(record);
            // This record carries its own length and is read from a separate buffer. The loop
            // below can stop early on a nil id or at the depth limit without losing the start of
            // the next record in the body.
            XFile in(std::move(record));
            const std::uint32_t n = ReadCount(in, 21);
            // Entries run from the top down here, each being the parent of the next, so the list
            // is not reversed as the paths of component records are.
            scene::Object* parent = scene.GetRoot().get();
            for (std::uint32_t i = 0; i < n && parent != nullptr; ++i) {
                Guid id;
                yq::XFileRead(in, id);
                const std::string name = in.LoadString();
                if (id.IsNil())
                    break;
                scene::Object* o = scene.GetObjectById(id);
                if (o == nullptr) {
                    if (DepthOf(parent) >= kMaxSyncedDepth) {
                        YQ_LOG_WARN("Client::ReceiveSyncMessages - object path deeper than {} levels refused",
                                    kMaxSyncedDepth);
                        break;
                    }
                    auto created = scene.CreateObject(parent, name);
                    if (!created)
                        break;
                    created->SetId(id);
                    o = created.get();
                }
                // The server already announced this owner: taking it in must not
                // announce it again, so the plain field read, not SetOwner.
                o->ReadOwner(in);
                parent = o;
            }
            break;
        }
        case SyncRecordKind::ObjectRemoved: {
            Guid id;
            yq::XFileRead(body, id);
            // An id the scene does not know is passed over without a log line.
            if (scene::Object* o = scene.GetObjectById(id))
                scene.DestroyObject(o);
            break;
        }
        default:
            // A record of unknown kind has no length to skip by, so the rest of the body is given
            // up while the records before it stay applied.
            YQ_LOG_ERROR("Client::ReceiveSyncMessages - wrong message type.");
            return;
        }
    }
}

// ---- sending -------------------------------------------------------------------------------------

void Client::CollectStats(std::map<std::string, double>& stats) const {
    if (mUI)
        mUI->AddStats(stats);
    // Whether the audio system fell back to silence (no output device).
    if (mAudio)
        stats["Audio Silent"] = mAudio->IsSilent() ? 1.0 : 0.0;
    network::ClientStream* scene = GetSceneStream();
    const std::size_t queued = scene && scene->GetClient() ? scene->GetClient()->GetSendQueueSize() : std::size_t(0);
    stats["Net Send Queue"] = static_cast<double>(queued);
}

// Writes what has gathered since the last call into one message and empties each source as it
// goes. What is built must therefore be sent, which is why SendMessages tests the connection
// first. False means the message holds nothing beyond its header.
bool Client::BuildSceneMessage(XFile& out) {
    BeginUIMessage(out);
    // The flag decides, not the list: a client that lacks no assets still answers with a count of
    // 0.
    if (mAssetRequestsReady) {
        out.Save<std::uint16_t>(static_cast<std::uint16_t>(UIChunkKind::Hello));
        out.Save<std::uint32_t>(static_cast<std::uint32_t>(mAssetRequests.size()));
        for (const Guid& id : mAssetRequests)
            yq::XFileWrite(out, id);
        mAssetRequests.clear();
        mAssetRequestsReady = false;
    }
    // In View permission local changes are discarded, not kept back, so a permission raised later
    // does not send edits made before it.
    if (mPermission == ClientPermission::View) {
        mChangedScripts.clear();
        mChangedUIFiles.clear();
    }
    if (!mChangedScripts.empty()) {
        out.Save<std::uint16_t>(static_cast<std::uint16_t>(UIChunkKind::LuaScripts));
        out.Save<std::uint32_t>(static_cast<std::uint32_t>(mChangedScripts.size()));
        for (const std::string& rel : mChangedScripts) {
            std::string content;
            // The content is read from disk now, not when the change was noted, so the server gets
            // the file as it stands at the time of sending.
            Assets::ReadTextFile(mTessaryFolder.JoinUTF8(rel).ToUTF8(), content);
            out.SaveString(rel);
            out.SaveString(content);
        }
        mChangedScripts.clear();
    }
    if (!mChangedUIFiles.empty()) {
        out.Save<std::uint16_t>(static_cast<std::uint16_t>(UIChunkKind::NewUIFiles));
        out.Save<std::uint32_t>(static_cast<std::uint32_t>(mChangedUIFiles.size()));
        for (const std::string& rel : mChangedUIFiles) {
            const std::string full = Shell().appDataFolder.JoinUTF8(rel).ToUTF8();
            const Asset* asset = Assets::FindAssetByPath(full);
            // Without a registered asset an empty sidecar record is written, because the reader
            // expects one before each path.
            ZmaFile record = asset ? asset->sidecar : ZmaFile();
            record.XFileWrite(out);
            std::string content;
            Assets::ReadTextFile(full, content);
            out.SaveString(rel);
            out.SaveString(content);
        }
        mChangedUIFiles.clear();
    }
    for (const auto& [code, requestId] : mMcpRunRequests) {
        out.Save<std::uint16_t>(static_cast<std::uint16_t>(UIChunkKind::RunLuaOverNetwork));
        network::WriteRunLuaOverNetwork(out, code, requestId);
    }
    mMcpRunRequests.clear();
    if (mMcpErrorsRequest) {
        out.Save<std::uint16_t>(static_cast<std::uint16_t>(UIChunkKind::GetLuaErrorsOverNetwork));
        mMcpErrorsRequest = false;
    }
    if (mLuaErrorsSend) {
        out.Save<std::uint16_t>(static_cast<std::uint16_t>(UIChunkKind::GetLuaErrorsFromClientResult));
        WriteTextList(out, mLuaErrorsToSend);
        mLuaErrorsToSend.clear();
        mLuaErrorsSend = false;
    }
    if (mLuaRunResultSend) {
        out.Save<std::uint16_t>(static_cast<std::uint16_t>(UIChunkKind::RunLuaOnClientFromServerResult));
        mLuaRunResult.Write(out);
        // Back to an empty record, so results of this run cannot show up in a later answer.
        mLuaRunResult = LuaRunRecord();
        mLuaRunResultSend = false;
    }
    if (mScreenshotSend) {
        out.Save<std::uint16_t>(static_cast<std::uint16_t>(UIChunkKind::MCPScreenshotResult));
        network::WriteScreenshotResult(out, mScreenshotImage, mScreenshotError);
        mScreenshotImage.clear();
        mScreenshotError.clear();
        mScreenshotSend = false;
    }
    // Visibility changes are set aside and written near the end, after the window opens, closes
    // and queued calls of the same message, so a window opened in this frame is announced before
    // its visibility.
    std::vector<ui::RemoteWindowRequest> visibility;
    if (mUI) {
        for (ui::RemoteWindowRequest& r : mUI->TakeRemoteWindowRequests()) {
            if (r.kind == ui::RemoteWindowRequest::Open) {
                out.Save<std::uint16_t>(static_cast<std::uint16_t>(UIChunkKind::MUIWindowOpen));
                yq::XFileWrite(out, r.window);
                r.luaFile.XFileWrite(out);
            } else if (r.kind == ui::RemoteWindowRequest::Close) {
                out.Save<std::uint16_t>(static_cast<std::uint16_t>(UIChunkKind::MUIWindowClose));
                yq::XFileWrite(out, r.window);
            } else {
                visibility.push_back(std::move(r));
            }
        }
        // The calls are queued as their chunks already.
        static_assert(ui::kMuiRpcChunkKind == static_cast<std::uint16_t>(UIChunkKind::MUIRpc));
        mUI->TakeRemoteRpcs(out);
    }
    if (!mAgentLogFiles.empty()) {
        out.Save<std::uint16_t>(static_cast<std::uint16_t>(UIChunkKind::AgentLogFiles));
        out.Save<std::uint32_t>(static_cast<std::uint32_t>(mAgentLogFiles.size()));
        for (const std::string& rel : mAgentLogFiles) {
            std::string content;
            Assets::ReadTextFile(mTessaryFolder.JoinUTF8(rel).ToUTF8(), content);
            out.SaveString(rel);
            out.SaveString(content);
        }
        mAgentLogFiles.clear();
    }
    {
        network::ClientStream* scene = GetSceneStream();
        const std::size_t queued =
            scene && scene->GetClient() ? scene->GetClient()->GetSendQueueSize() : std::size_t(0);
        // The asset sync is told how much is still queued for sending and the last ping. An empty
        // answer means it has nothing to send, and no chunk is written.
        const std::string sync = assetSync_->BuildMessage(queued, mPing);
        if (!sync.empty()) {
            out.Save<std::uint16_t>(static_cast<std::uint16_t>(UIChunkKind::AssetSync));
            out.WriteString(sync);
        }
    }
    for (const ui::RemoteWindowRequest& r : visibility) {
        out.Save<std::uint16_t>(static_cast<std::uint16_t>(UIChunkKind::MUIWindowVisible));
        yq::XFileWrite(out, r.window);
        out.Save<std::uint8_t>(r.visible ? 1 : 0);
    }
    if (mSceneResyncRequested) {
        out.Save<std::uint16_t>(static_cast<std::uint16_t>(UIChunkKind::SceneResyncRequest));
        mSceneResyncRequested = false;
    }
    // The header alone is 8 bytes, so a larger size means at least one chunk was written.
    return out.Size() > 8;
}

// Sends up to two messages: the UI chunks first, then the Lua sync data. Nothing is built unless
// the stream is connected, because building empties the lists and flags it reads.
void Client::SendMessages() {
    network::ClientStream* scene = GetSceneStream();
    if (scene == nullptr || scene->GetState() != State::Connected)
        return;
    XFile message;
    if (BuildSceneMessage(message))
        SendMessageScene(std::move(message));
    if (GetScriptsVersion() != 0 && mLuaState->IsOpen()) {
        XFile& local = mLuaState->Sync().LocalBuffer();
        if (local.Size() != 0) {
            // The buffer belongs to the Lua sync object, which starts it afresh below, so a copy
            // is what goes to the network.
            XFile copy(local.Data());
            SendMessageSync(std::move(copy));
        }
        // Done even when nothing was sent, so the next sync data starts under the current scripts
        // version.
        mLuaState->Sync().SyncReset(mLuaScriptsVersion);
    }
}

bool Client::SendMessageScene(XFile&& buffer) {
    network::ClientStream* scene = GetSceneStream();
    if (scene == nullptr) {
        YQ_LOG_WARN("Client::SendMessage : the connection does not exist");
        return false;
    }
    YQLog::Get().AddSeriesValue("UIStream/Client/Data Size Sent per Sec", static_cast<float>(buffer.Size()));
    YQLog::Get().AddSeriesValue("UIStream/Client/UIData/Data Size Sent per Sec", static_cast<float>(buffer.Size()));
    // Writes the message id over the placeholder behind the chunk word. A buffer under 8 bytes has
    // no room for it and is passed on as it is.
    if (buffer.Size() >= 8)
        buffer.PatchU32(4, mNextSendMsgId);
    // UI and sync messages draw their ids from this one counter, so together they form a single
    // sequence. The id is used up whether or not SendMsg succeeds.
    ++mNextSendMsgId;
    return scene->SendMsg(network::NetMsgType::Binary, network::kScenePriority, std::move(buffer));
}

bool Client::SendMessageSync(XFile&& buffer) {
    network::ClientStream* scene = GetSceneStream();
    if (scene == nullptr) {
        YQ_LOG_WARN("Client::SendMessageSync : the connection does not exist");
        return false;
    }
    YQLog::Get().AddSeriesValue("UIStream/Client/Data Size Sent per Sec", static_cast<float>(buffer.Size()));
    YQLog::Get().AddSeriesValue("UIStream/Client/SyncData/Data Size Sent per Sec", static_cast<float>(buffer.Size()));
    // Same header layout and same counter as SendMessageScene; the two differ in their statistics
    // series and log text.
    if (buffer.Size() >= 8)
        buffer.PatchU32(4, mNextSendMsgId);
    ++mNextSendMsgId;
    return scene->SendMsg(network::NetMsgType::Binary, network::kScenePriority, std::move(buffer));
}

void Client::SendRequestClientPermission(std::uint16_t permission) {
    ++mPermissionRequests;
    network::ClientStream* scene = GetSceneStream();
    if (scene == nullptr)
        return;
    const State state = scene->GetState();
    // Goes out at once as a message of its own, without waiting for the next BuildSceneMessage.
    // While the stream is neither connected nor disconnected, the request is not kept for later
    // and a warning is logged; a disconnected stream is passed over silently.
    if (state == State::Connected) {
        XFile message;
        BeginUIMessage(message);
        message.Save<std::uint16_t>(static_cast<std::uint16_t>(UIChunkKind::ClientPermission));
        message.Save<std::uint16_t>(permission);
        SendMessageScene(std::move(message));
    } else if (state != State::Disconnected) {
        YQ_LOG_WARN("Client::SendRequestClientPermission - connection not established");
    }
}

namespace {
// Calls waiting for the next send pass, at most (the MCP service has one in flight).
constexpr std::size_t kMaxMcpRunRequests = 16;
} // namespace

// False means the code will not be sent: no connection, or 16 calls already waiting. True means it
// was queued for the next BuildSceneMessage, not that the server received it; the answer comes
// back as a RunLuaOverNetworkResult chunk.
bool Client::QueueRunLuaOverNetwork(const std::string& code, std::uint64_t requestId) {
    network::ClientStream* scene = GetSceneStream();
    if (scene == nullptr || scene->GetState() != State::Connected || mMcpRunRequests.size() >= kMaxMcpRunRequests)
        return false;
    mMcpRunRequests.emplace_back(code, requestId);
    return true;
}

bool Client::QueueGetLuaErrorsOverNetwork() {
    network::ClientStream* scene = GetSceneStream();
    if (scene == nullptr || scene->GetState() != State::Connected)
        return false;
    // A flag instead of a queue: several requests before the next send become one chunk.
    mMcpErrorsRequest = true;
    return true;
}

// Stores the finished picture for the next BuildSceneMessage. The error is cleared so that the
// result carries either a picture or an error, and FailPendingCapture does the reverse.
void Client::CompletePendingCapture(std::string jpeg) {
    mScreenshotRequested = false;
    mScreenshotImage = std::move(jpeg);
    mScreenshotError.clear();
    mScreenshotSend = true;
}

void Client::FailPendingCapture(const std::string& error) {
    mScreenshotRequested = false;
    mScreenshotImage.clear();
    mScreenshotError = error;
    mScreenshotSend = true;
}

} // namespace yq::studio
