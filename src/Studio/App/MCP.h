#pragma once
// yq::studio::MCP: the Model Context Protocol service inside the running program. An
// outside coding agent reaches it through a bridge process ("CLI/mcp_bridge.py" in
// the application data folder) that relays JSON-RPC 2.0 lines between the agent and
// the service's loopback socket. Through five tools the agent reads the application
// status, runs Lua on the server or a client, reads Lua and shader errors and takes
// JPEG screenshots.
//
// Threads: the socket thread cuts received bytes into lines, parses each and answers
// "initialize", "tools/list" and "get_app_status" at once; every other request is
// queued. The frame thread calls ProcessRequests once per frame; it executes one
// request at a time, and a request that waits (for the other process, or for a
// rendered frame) stays current over several frames until it is answered. The queue
// is guarded by its mutex; the current request and the tool records belong to the
// frame thread. Lock order: queue mutex before the socket server's clients mutex.
//
// Failures are answered as text results beginning with "Error", never as JSON-RPC
// error objects.
//
// Index: McpMessage - records - McpEnvironment - MCP (protocol layer, tool
// execution, client-role and server-role hand-offs, screenshots) - Base64Encode.

#include "Core/File/FilePath.h"
#include "Core/Guid.h"
#include "Core/XNode.h"
#include "Network/MCP/McpRunRecord.h"
#include "Network/MCP/McpSocketServer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace yq {
class LuaState;
}

namespace yq::studio {

// One received JSON-RPC message.
struct McpMessage {
    std::string text;
    XNode tree;
    XNode* arguments = nullptr;
    std::int64_t id = 0;
    std::string method;
    std::string toolName;
    // The socket connection it came from; its answer goes there.
    std::uint64_t client = 0;

    // Loads `text` as JSON and reads id, method, params.name and params.arguments.
    // False (values left empty) when the text is no JSON document.
    bool Parse();
    // The text form of "id" as received (empty when absent).
    std::string IdText();
    // Direct children of the arguments node; 0 / empty when absent.
    float GetFloatArg(std::string_view name) const;
    std::int64_t GetIntArg(std::string_view name) const;
    std::string GetStringArg(std::string_view name) const;
    bool HasArg(std::string_view name) const;
};

struct LocalScreenshotRequest {
    bool active = false;
    std::int32_t maxWidth = 0;
    std::int32_t maxHeight = 0;
    std::int32_t jpegQuality = 90;
    std::array<float, 3> cameraPosition{0.0f, 200.0f, 0.0f};
    std::array<float, 3> cameraRotation{0.0f, -90.0f, 0.0f};
    double requestTime = 0.0;
    bool hasTarget = false;
    Guid target;
    float targetDistance = 0.0f;
    bool hasTargetHint = false;
    std::array<float, 3> targetHint{0.0f, 0.0f, 0.0f};
    float targetRadius = 0.0f;
};

struct ServerErrorsRequest {
    bool active = false;
    bool sent = false;
    bool waiting = false;
    std::vector<std::string> clientErrors;
    std::vector<std::string> serverErrors;
    double sentTime = 0.0;
    double acceptTime = 0.0;
};

struct ClientErrorsRequest {
    bool active = false;
    bool sent = false;
    std::int32_t expectedReplies = 0;
    std::int32_t receivedReplies = 0;
    std::vector<std::string> serverErrors;
    std::vector<std::string> clientErrors;
    double sentTime = 0.0;
    double acceptTime = 0.0;
};

struct ClientLuaRun {
    bool active = false;
    bool sent = false;
    bool waiting = false;
    std::uint64_t clientId = 0;
    std::string code;
    std::vector<std::string> results;
    std::vector<std::string> errors;
    std::vector<std::string> prints;
    double sentTime = 0.0;
    double acceptTime = 0.0;
};

struct ClientScreenshotRequest {
    bool active = false;
    bool sent = false;
    bool waiting = false;
    bool useClientCamera = false;
    std::uint64_t clientId = 0;
    std::int32_t maxWidth = 0;
    std::int32_t maxHeight = 0;
    std::int32_t jpegQuality = 90;
    std::array<float, 3> cameraPosition{0.0f, 0.0f, 0.0f};
    std::array<float, 3> cameraRotation{0.0f, 0.0f, 0.0f};
    bool hasTarget = false;
    Guid target;
    float targetDistance = 0.0f;
    double sentTime = 0.0;
    double acceptTime = 0.0;
};

// What the service takes from the process around it.
struct McpEnvironment {
    // The application status text ("Loading", "Fully started, ..."); empty when unset.
    std::function<std::string()> appStatus;
    // The current shader error texts.
    std::function<std::vector<std::string>()> shaderErrors;
    // Seconds of application time; GetAppTime when unset.
    std::function<double()> now;
    // The application data folder; the bridge is "CLI/mcp_bridge.py" below it.
    FilePath appDataPath;
    // 0: any free port (the bridge is told which).
    std::uint16_t port = 56789;
    bool launchBridge = true;
    // Whether this process can draw a picture of its own view now; unset: it can
    // (the capture then fails in the shell when it cannot).
    std::function<bool()> hasRenderer;
};

// The id of a JSON-RPC request that is too long to be parsed, read from the first
// and last bytes of its line: the id as the first member (after an optional
// "jsonrpc") or as the last member of the top-level object. The id's JSON text
// (an integer or a string without escapes) or empty when it cannot be read.
std::string ReadIdOfOverlongLine(std::string_view head, std::string_view tail);

class MCP {
public:
    static constexpr std::uint16_t kDefaultPort = 56789;
    // A line longer than this is dropped, up to and including its line feed.
    static constexpr std::size_t kMaxLineBytes = 8u << 20;
    // Bytes kept of each end of a dropped line to read its id from.
    static constexpr std::size_t kIdProbeBytes = 256;
    // Requests waiting for the frame thread; more are answered at once with an error,
    // so a flooding peer cannot grow the queue without end.
    static constexpr std::size_t kMaxQueuedRequests = 256;
    static constexpr std::size_t kMaxQueuedBytes = 64u << 20;
    static constexpr double kForwardTimeout = 10.0;
    static constexpr double kClientErrorsTimeout = 1.0;
    static constexpr double kScreenshotTimeout = 10.0;

    MCP(bool isServer, McpEnvironment env);
    // Stops first.
    ~MCP();
    MCP(const MCP&) = delete;
    MCP& operator=(const MCP&) = delete;

    // ---- protocol layer --------------------------------------------------------------
    // Installs the socket callbacks, starts the socket server (one client, loopback
    // only) and launches the bridge. The socket's failure is logged, not returned:
    // the service then lives without a socket.
    void Start();
    // Stops the socket server and drops the queued messages.
    void Stop();
    // Socket thread: line reassembly.
    void OnSocketData(std::uint64_t clientId, const char* bytes, std::int32_t length);
    void OnSocketDisconnect(std::uint64_t clientId);
    // Socket thread: parse, answer or queue one line.
    void AddMessage(std::string line, std::uint64_t client = 0);
    // Frame thread: executes the current request.
    void ProcessRequests(LuaState* lua);
    McpMessage* TakeCurrentRequest();

    // Builds a response document for the message; returns its empty "result" object.
    static XNode* CreateResponse(McpMessage& message, XNode& doc);
    void AnswerInit(McpMessage& message);
    void AnswerToolsList(McpMessage& message);
    void AnswerText(McpMessage& message, const std::string& text);
    // A JSON-RPC error object instead of a result.
    void AnswerError(McpMessage& message, int code, const std::string& text);
    void AnswerImage(McpMessage& message, const std::vector<std::uint8_t>& jpeg);
    void AnswerLuaResult(McpMessage& message, const std::vector<std::string>& results,
                         const std::vector<std::string>& errors, const std::vector<std::string>& prints);
    void AnswerCurrentWithText(const std::string& text);
    void AnswerCurrentWithImage(const std::vector<std::uint8_t>& jpeg);
    void AnswerCurrentWithLuaResult(const std::vector<std::string>& results, const std::vector<std::string>& errors,
                                    const std::vector<std::string>& prints);
    void SendJSON(std::uint64_t client, XNode& doc, const char* name);

    // ---- client role: the client's sync writer and reader ------------------------------
    LuaRunRequest* TakeServerLuaRequestToSend();
    bool IsServerErrorsRequestPending() const;
    void MarkServerErrorsRequested();
    void OnReceiveRunLuaResult(LuaRunRequest reply);
    void OnReceiveServerLuaErrors(std::vector<std::string> errors);

    // ---- server role: the server's update and message handlers --------------------------
    bool IsClientErrorsRequestPending() const;
    void MarkClientErrorsRequested(std::int32_t count);
    void OnReceiveClientLuaErrors(std::uint64_t clientId, const std::vector<std::string>& errors);
    void OnClientErrorsSourceGone();
    bool IsClientLuaRequestPending() const;
    std::uint64_t GetClientLuaClientId() const { return clientLua_.clientId; }
    const std::string& GetClientLuaCode() const { return clientLua_.code; }
    void MarkClientLuaSent();
    void OnLuaClientNotFound();
    void OnReceiveClientLuaResult(LuaRunRequest reply);
    bool IsClientScreenshotRequestPending() const;
    std::uint64_t GetClientScreenshotClientId() const { return clientShot_.clientId; }
    const ClientScreenshotRequest& GetClientScreenshotRequest() const { return clientShot_; }
    void MarkClientScreenshotSent();
    void OnScreenshotClientNotFound();
    bool IsWaitingForScreenshotFrom(std::uint64_t clientId) const;
    void OnClientScreenshotResult(const std::vector<std::uint8_t>& jpeg, const std::string& reason);

    // ---- the application shell's screenshot of the own view ---------------------------
    const LocalScreenshotRequest& GetLocalScreenshot() const { return localShot_; }
    std::uint64_t GetLocalScreenshotSequence() const { return localShotSequence_; }
    void OnScreenshotCaptured(const std::vector<std::uint8_t>& jpeg);
    void FailScreenshot(const std::string& reason);

    // ---- state ---------------------------------------------------------------------------
    bool IsServer() const { return isServer_; }
    // The socket's bound port while it listens, else 0.
    std::uint16_t GetPort() const { return socket_.GetPort(); }
    network::McpSocketServer& GetSocketServer() { return socket_; }
    bool HasCurrentRequest() const { return current_ != nullptr; }
    // Received bytes not yet ended by a line feed (socket thread's buffer; tests).
    std::size_t GetBufferedBytes() const {
        std::size_t n = 0;
        for (const auto& [id, lines] : lines_)
            n += lines.buffer.size();
        return n;
    }
    std::size_t GetQueuedCount() const;
    // The command line that starts the bridge for `port` (argument vector).
    std::vector<std::string> BridgeCommand(std::uint16_t port) const;

private:
    double Now() const;
    void Dispatch(LuaState* lua);
    void RunLocally(LuaState* lua);
    void RunLuaOnServerFromClient();
    void RunLuaOnClientFromServer();
    void CaptureOwnView();
    void CaptureFromClient();
    void CollectErrorsOnServer(LuaState* lua);
    void CollectErrorsOnClient(LuaState* lua);
    std::vector<std::string> OwnErrors(LuaState* lua) const;

    std::vector<std::unique_ptr<McpMessage>> pending_;
    std::size_t pendingBytes_ = 0; // received text of the queued messages
    mutable std::mutex queueMutex_;
    network::McpSocketServer socket_;
    // A line above the limit, being skipped to its line feed: its length so far and
    // its first and last bytes.
    struct DroppedLine {
        bool active = false;
        std::size_t bytes = 0;
        std::string head;
        std::string tail;
        void Add(std::string_view part);
    };
    // Per connection: received bytes not yet ended by a line feed, and the line being
    // skipped.
    struct Lines {
        std::string buffer;
        DroppedLine dropped;
    };
    std::map<std::uint64_t, Lines> lines_;
    void FinishDroppedLine(std::uint64_t client, DroppedLine& dropped);
    bool isServer_;
    McpEnvironment env_;
    std::unique_ptr<McpMessage> current_;
    std::uint64_t localShotSequence_ = 0;
    LocalScreenshotRequest localShot_;
    LuaRunRequest serverLua_;
    double serverLuaSentTime_ = 0.0;
    double serverLuaAcceptTime_ = 0.0;
    ServerErrorsRequest serverErrors_;
    ClientErrorsRequest clientErrors_;
    ClientLuaRun clientLua_;
    ClientScreenshotRequest clientShot_;
};

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string Base64Encode(const std::vector<std::uint8_t>& bytes);

} // namespace yq::studio
