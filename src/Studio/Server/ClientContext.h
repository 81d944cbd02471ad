#pragma once
// ClientContext: the server's state for one admitted client of the scene stream. It
// remembers what the client has and still needs, builds the client's UI messages
// from chunks in a fixed order, and reads the chunks the client sends.
//
// Everything here runs on the server's frame thread.

#include "Core/Asset/AssetSync.h"
#include "Core/File/FilePath.h"
#include "Core/Guid.h"
#include "Core/XFile.h"
#include "Network/Stream/SceneMessages.h"
#include "Studio/Client/ClientPermission.h"
#include "Studio/Server/MUIServerContext.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace yq {
class Asset;
class LuaState;
} // namespace yq

namespace yq::studio {

class Server;

// Exact, case-sensitive "View", "Edit", "DevDebug"; any other text gives View.
ClientPermission ParseClientPermission(const std::string& text);
const char* ClientPermissionName(ClientPermission permission);

// One request to run Lua code on the server, and its result.
struct RunLuaRequest {
    std::string code;
    std::uint64_t requestId = 0;
    std::uint64_t clientId = 0;
    std::vector<std::string> results;
    std::vector<std::string> errors;
    std::vector<std::string> prints;
    bool done = false;
    bool failed = false;
};

struct ScreenshotRequest {
    bool pending = false;
    std::uint8_t useCurrentCamera = 0;
    std::uint32_t maxWidth = 0;
    std::uint32_t maxHeight = 0;
    std::uint32_t jpegQuality = 90;
    float cameraPosition[3] = {0, 0, 0};
    float cameraRotation[3] = {0, 0, 0};
    std::uint8_t frameTarget = 0;
    Guid targetId;
    float targetDistance = 0;
};

// Asset type ids the context and the bundle sort by.
namespace assettype {
inline constexpr std::uint16_t kNone = 0, kVoxelFile = 151, kLuaFile = 152, kScene = 609, kServerScene = 613,
                               kPrefab = 617, kEffect = 900, kTexture = 901, kMaterial = 902, kSampler = 903,
                               kLightProbeTexture = 906, kTextureArray = 909, kSkyAsset = 915,
                               kBlendParameters = 1012, kDepthStencilParameters = 1013, kShaderFile = 1016;
}
// Exists, not deleted, not a thumbnail, and of a type a client may be sent.
bool IsSynchronisableAsset(const Asset* asset);
// A synchronisable descriptor asset (effects, textures, materials, ...).
bool IsRenderResourceAsset(const Asset* asset);

class ClientContext {
public:
    ClientContext(std::uint64_t clientId, LuaState* luaState);

    void Init(ClientPermission permission, const FilePath& folder, Server* server);

    // Appends the next UI message (header and due chunks) to `out`; true when it
    // wrote at least one chunk.
    bool GetMessageToSend(XFile& out);
    // Reads the chunks of a received UI message, `payload` positioned after the
    // header. A message cut short, or one with an unknown chunk kind, keeps what its
    // earlier chunks applied and is dropped with one log line naming the client;
    // false then. `filesWritten` reports written non-script files.
    bool ReceiveMessage(XFile& payload, bool& filesWritten);
    void Update();

    void AddPendingScriptFile(const std::string& relativePath) { pendingScriptFiles.insert(relativePath); }
    void AddNewUIFile(const std::string& relativePath) { newUIFiles.insert(relativePath); }
    void SetScriptsVersion(std::int32_t version);
    void ResetUI();
    void RequestScreenshot(const ScreenshotRequest& request);
    void QueueRunLuaResult(RunLuaRequest result) { luaRunResults.push_back(std::move(result)); }
    void QueueLuaErrors(std::vector<std::string> errors) { luaErrorLists.push_back(std::move(errors)); }
    void QueueBrushTextures();
    std::vector<std::shared_ptr<Asset>> GetStartupAssets() const;

    std::uint64_t GetClientId() const { return clientId; }
    ClientPermission GetPermission() const { return permission; }
    ClientPermission GetGrantedPermission() const { return grantedPermission; }
    AssetSync& GetAssetSync() { return assetSync; }
    MUIServerContext& GetWindows() { return windows; }

    // ---- state the server reads and writes (message routing) ----------------------
    Server* server = nullptr;
    std::uint64_t clientId = 0;
    std::uint32_t outgoingSequence = 0;
    std::uint32_t expectedSequence = 0;
    double gapTimer = 0;
    ClientPermission permission = ClientPermission::View;
    ClientPermission grantedPermission = ClientPermission::View;
    std::uint8_t vrFlag = 0;
    std::string presenceId;
    FilePath folder;
    double roundTripTime = -1;
    double nextPingTime = 0;
    std::int32_t scriptsVersion = 0;
    LuaState* luaState = nullptr;
    std::set<std::string> pendingScriptFiles;
    std::set<std::string> newUIFiles;
    AssetSync assetSync{false};
    std::vector<std::shared_ptr<Asset>> upToDateStartupAssets;
    bool helloAnswered = false;
    std::vector<std::shared_ptr<Asset>> waitingBrushTextures;
    double brushDeadline = 0;
    bool helloPending = true;
    bool permissionChanged = false;
    bool scriptsChanged = false;
    bool fullScriptsWanted = false;
    std::vector<RunLuaRequest> luaRunResults;
    std::vector<std::vector<std::string>> luaErrorLists;
    bool luaErrorsRequested = false;
    bool luaCodeForClientSet = false;
    std::string luaCodeForClient;
    ScreenshotRequest screenshot;
    // MCP answers this client owes the server (set when the request is queued): an
    // answer that was not asked for is dropped, so a client cannot answer for another
    // or end a collection early.
    bool mcpErrorsAwaited = false;
    bool mcpRunAwaited = false;
    bool mcpScreenshotAwaited = false;
    MUIServerContext windows;
    bool windowsResync = false;
    // The bytes of the remote calls of the message being read, by function name (at
    // most kMaxRpcSeriesNames names per client, the rest under "(other)"), added to the
    // statistics once per message.
    std::map<std::string, float, std::less<>> rpcSeriesBytes;
    // The entry of the last call's name: calls mostly come in runs of one name. (The
    // map's entries are never erased, so it stays valid.)
    std::map<std::string, float, std::less<>>::iterator lastRpcSeries = rpcSeriesBytes.end();
    float rpcOtherBytes = 0.0f;
    // Remote calls of the message being read, and its window records refused.
    std::size_t messageCalls = 0;
    std::size_t messageCallsRefused = 0;

private:
    // Adds the sizes noted while a message was read to the statistics series.
    void FlushReceiveSeries(std::array<float, network::kUIChunkKindCount>& chunkBytes);
    void ReceiveChunk(std::uint16_t kind, XFile& in, bool& filesWritten);
    void ReceiveHello(XFile& in);
    void ReceiveLuaScripts(XFile& in, bool apply, bool& filesWritten);
    void ReceiveNewUIFiles(XFile& in, bool apply, bool& filesWritten);
    void ReceiveAgentLogFiles(XFile& in, bool apply);
    void ReceiveRunLua(XFile& in);
    // Hands a window record to the windows: run now, or kept for a later frame.
    void ReceiveWindowRecord(MUIServerContext::WindowRecord record);
    void WriteScripts(XFile& out);
    // Whether this client may run Lua in the server state or read its errors.
    bool MayRunServerLua() const;
};

} // namespace yq::studio
