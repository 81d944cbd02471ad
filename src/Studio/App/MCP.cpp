/*
 * Answers JSON-RPC requests that arrive over a socket as lines ended by a line feed. The socket
 * callbacks join bytes into lines and parse them; the handshake, the tool list, the status and
 * pings are answered at once, other tool calls are queued under queueMutex_. ProcessRequests keeps
 * one request in current_ and dispatches it again on each call until an answer resets it. Work for
 * the other side or the renderer keeps its progress in a record of its own, which outside code
 * sends, marks as sent and completes with a reply. The mutex covers the queue, not current_ or
 * these records.
 */
#include "Studio/App/MCP.h"

#include "Core/Script/LuaState.h"
#include "Core/System/System.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace yq::studio {

namespace {

// One argument of a tool. AnswerToolsList writes it as a member of the schema's "properties",
// keyed by its name.
struct ToolProperty {
    const char* name;
    const char* type;
    const char* description;
};

// The texts are held as plain pointers, so they must live as long as the table, as string literals
// do. The names in required have to match names in properties.
struct ToolRow {
    const char* name;
    const char* description;
    std::vector<ToolProperty> properties;
    std::vector<const char*> required;
};

constexpr const char* kPosDesc[3] = {
    "Camera position X coordinate in world space. Axes: right={1,0,0}, up={0,1,0}, forward={0,0,-1}. Optional when "
    "client_id is set (omit to use the client's current camera).",
    "Camera position Y coordinate in world space. Axes: right={1,0,0}, up={0,1,0}, forward={0,0,-1}. Optional when "
    "client_id is set (omit to use the client's current camera).",
    "Camera position Z coordinate in world space. Axes: right={1,0,0}, up={0,1,0}, forward={0,0,-1}. Optional when "
    "client_id is set (omit to use the client's current camera).",
};
constexpr const char* kRotDesc[3] = {
    "Camera rotation X (pitch) in degrees. Euler angles applied as YXZ. To look straight down use rot={-90,0,0}. "
    "Optional when client_id is set (omit to use the client's current camera).",
    "Camera rotation Y (yaw) in degrees. Euler angles applied as YXZ. To look straight down use rot={-90,0,0}. "
    "Optional when client_id is set (omit to use the client's current camera).",
    "Camera rotation Z (roll) in degrees. Euler angles applied as YXZ. To look straight down use rot={-90,0,0}. "
    "Optional when client_id is set (omit to use the client's current camera).",
};

// The tool table: constant data, turned into the "tools/list" answer on every request.
const std::vector<ToolRow>& ToolTable() {
    // Built on the first call and shared from then on. A row only advertises a tool: a new one
    // also needs its branch in Dispatch, or in AddMessage when it is answered at once, or calls to
    // it end in the unknown tool error.
    static const std::vector<ToolRow> table = {
        {"get_app_status",
         "Get the current application state and role (Client or Server), e.g.: \"Server, Loading\", \"Client, "
         "Connecting\"",
         {},
         {}},
        {"run_lua_on_server",
         "Execute Lua code on the server and return stringified Results, Errors, and Prints. Use 'return ...' for "
         "return values, print(...) for output.",
         {{"code", "string",
           "Lua code to execute. Use 'return ...' for return values, print(...) for printed output."}},
         {"code"}},
        {"run_lua_on_client",
         "Execute Lua code on a client. When MCP is on server, requires client_id (integer). When MCP is on client, "
         "runs locally. Returns Results, Errors, and Prints.",
         {{"code", "string", "Lua code to execute. Use 'return ...' for return values, print(...) for output."},
          {"client_id", "integer",
           "ID of the client to run the code on. Required when MCP is connected to server. Use get_lua_errors to "
           "discover connected client IDs."}},
         {"code"}},
        {"capture_screenshot",
         "Capture a JPEG screenshot. Specify camera position/rotation in world space, or target_object_id to "
         "auto-frame an object (preferred for anything that moves - the camera is re-derived at capture time), or "
         "omit both with client_id to capture what the client currently sees. When MCP is on server, pass client_id "
         "to capture from a connected client's viewport.",
         {{"max_width", "integer",
           "Maximum width of the output image in pixels. 0 means use the full viewport width."},
          {"max_height", "integer",
           "Maximum height of the output image in pixels. 0 means use the full viewport height."},
          {"jpg_quality", "integer", "JPEG compression quality from 1 (lowest) to 100 (highest). Defaults to 90."},
          {"camera_pos_x", "number", kPosDesc[0]},
          {"camera_pos_y", "number", kPosDesc[1]},
          {"camera_pos_z", "number", kPosDesc[2]},
          {"camera_rot_x", "number", kRotDesc[0]},
          {"camera_rot_y", "number", kRotDesc[1]},
          {"camera_rot_z", "number", kRotDesc[2]},
          {"client_id", "integer",
           "When MCP is on server: ID of the connected client to capture from. Use run_lua_on_server with 'return "
           "Server:GetClients()' to list IDs. Omit to capture from the server's own viewport. When client_id is "
           "given and no camera params are provided, captures exactly what the client currently sees."},
          {"target_object_id", "string",
           "Object id (obj.id) to frame automatically, instead of passing a camera pose. The camera is re-derived "
           "from the object's current bounds on every warmup frame, so fast-moving objects stay in shot - a pose you "
           "compute yourself is already stale when the request arrives. Mutually exclusive with "
           "camera_pos_*/camera_rot_*."},
          {"target_distance", "number",
           "Camera distance from the target in meters. Omit or 0 to auto-fit the object's bounds. Only used with "
           "target_object_id."},
          {"target_hint_x", "number",
           "Server-known world X of the target, used to aim until the renderer's own bound for it is valid (it is "
           "only maintained while the object is on screen). Only used with target_object_id."},
          {"target_hint_y", "number", "Server-known world Y of the target. See target_hint_x."},
          {"target_hint_z", "number", "Server-known world Z of the target. See target_hint_x."},
          {"target_radius", "number",
           "Server-known bounding radius of the target in meters, used to tell a valid renderer bound from a "
           "placeholder. See target_hint_x."}},
         {}},
        {"get_lua_errors",
         "Get Lua errors from server and all connected clients. Returns JSON with 'server_errors' array and "
         "'client_errors' array (each entry is a string prefixed with '[client:ID] ').",
         {},
         {}},
    };
    return table;
}

// The value is made an object at once, so a node that gets no members, like "tools" in AnswerInit,
// still is one.
XNode* AddObject(XNode& parent, std::string_view name) {
    XNode* n = parent.AddChild(name);
    XNode::SetObject(n->value);
    return n;
}

// The value is made an array at once, so a list without entries is still sent as a list.
XNode* AddArray(XNode& parent, std::string_view name) {
    XNode* n = parent.AddChild(name);
    XNode::SetArray(n->value);
    return n;
}

void AddString(XNode& parent, std::string_view name, std::string_view text) { parent.AddChild(name)->SetString(text); }

void AddStringArray(XNode& parent, std::string_view name, const std::vector<std::string>& texts) {
    XNode* a = AddArray(parent, name);
    for (const std::string& t : texts)
        a->AddValueChild()->SetString(t);
}

// A direct child by exact name (the message tree is read once per request, so the
// cursor-based look-up of XNode gains nothing; a plain walk keeps this const).
XNode* DirectChild(XNode* node, std::string_view name) {
    // A null node has no children. The argument getters rely on this when a request came without
    // "arguments".
    if (!node)
        return nullptr;
    // With duplicate names the first one wins.
    for (auto& c : node->children)
        if (c->name == name)
            return c.get();
    return nullptr;
}

// An empty result is what SendJSON takes as a failure.
std::string CompactJSON(XNode& doc) {
    std::string out;
    doc.SaveJSONStr(out, false);
    return out;
}

} // namespace

// ---- McpMessage ---------------------------------------------------------------------------

namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads an integer or a string without escapes at the front of `s`.
std::size_t PlainIdLength(std::string_view s) {
    // The result is the length of the id with its quotes or sign, or 0 when there is none: 42,
    // gives 2, "a7"} gives 4, and a lone minus sign gives 0.
    if (s.empty())
        return 0;
    if (s[0] == '"') {
        for (std::size_t i = 1; i < s.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '"')
                return i + 1;
            // The id is later copied into an answer as it stands, so a string with an escape or a
            // control character is refused rather than interpreted.
            if (c == '\\' || c < 0x20)
                return 0;
        }
        return 0;
    }
    std::size_t i = s[0] == '-' ? 1 : 0;
    const std::size_t digits = i;
    // At most 19 digits are taken. A longer number leaves a digit over, which both callers notice:
    // IdAtFront finds no comma or brace behind the id, and IdAtBack sees a length shorter than the
    // value.
    while (i < s.size() && i - digits < 19 && s[i] >= '0' && s[i] <= '9')
        ++i;
    return i > digits ? i : 0;
}

std::string_view SkipSpace(std::string_view s) {
    while (!s.empty() && IsJsonSpace(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view SkipSpaceBack(std::string_view s) {
    while (!s.empty() && IsJsonSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Leading blanks are removed from s even when the token is not there. A caller that may have to go
// back works on a copy.
bool Take(std::string_view& s, std::string_view token) {
    s = SkipSpace(s);
    if (!s.starts_with(token))
        return false;
    s.remove_prefix(token.size());
    return true;
}

bool TakeBack(std::string_view& s, std::string_view token) {
    s = SkipSpaceBack(s);
    if (!s.ends_with(token))
        return false;
    s.remove_suffix(token.size());
    return true;
}

// Finds the id only as the first member, or as the second one behind "jsonrpc":"2.0". It does not
// search further, since an "id" deeper in the text could belong to a nested object. The text
// {"jsonrpc":"2.0","id":7,"method" gives 7.
std::string IdAtFront(std::string_view s) {
    if (!Take(s, "{"))
        return {};
    // Tried on a copy, so that a partial match leaves s at the first member.
    std::string_view rest = s;
    if (Take(rest, "\"jsonrpc\"") && Take(rest, ":") && Take(rest, "\"2.0\"") && Take(rest, ","))
        s = rest;
    if (!Take(s, "\"id\"") || !Take(s, ":"))
        return {};
    s = SkipSpace(s);
    const std::size_t n = PlainIdLength(s);
    // An id that reaches the end of the text may have been cut off there, so it is not used.
    if (n == 0 || n == s.size())
        return {};
    // What follows must end the member. This refuses 1.5, of which PlainIdLength has read only the
    // 1.
    std::string_view after = s.substr(n);
    if (!Take(after, ",") && !Take(after, "}"))
        return {};
    return std::string(s.substr(0, n));
}

// Finds the id when it is the last member: in ,"id":12} the brace is taken off, the walk back
// stops at the colon and 12 is left. For an id in a nested object the text still ends with a brace
// after the first is taken, so the value is empty and refused.
std::string IdAtBack(std::string_view s) {
    if (!TakeBack(s, "}"))
        return {};
    s = SkipSpaceBack(s);
    // The value ends the object: walk back over it.
    std::size_t start = s.size();
    if (!s.empty() && s.back() == '"') {
        // The search begins in front of the closing quote. If it stops at an escaped quote inside
        // the string, a backslash and not a colon stands before the value, and the check for the
        // colon refuses it.
        const std::size_t open = s.size() >= 2 ? s.rfind('"', s.size() - 2) : std::string_view::npos;
        if (open == std::string_view::npos)
            return {};
        start = open;
    } else {
        while (start > 0 && ((s[start - 1] >= '0' && s[start - 1] <= '9') || s[start - 1] == '-'))
            --start;
    }
    const std::string_view value = s.substr(start);
    // The walk back accepts digits and minus signs in any order. This check turns away forms such
    // as 1-2, where only the first character is a plain id.
    if (value.empty() || PlainIdLength(value) != value.size())
        return {};
    s = s.substr(0, start);
    if (!TakeBack(s, ":") || !TakeBack(s, "\"id\""))
        return {};
    s = SkipSpaceBack(s);
    // The key has to begin a member, so a comma or the opening brace must stand before it.
    if (s.empty() || (s.back() != ',' && s.back() != '{'))
        return {};
    return std::string(value);
}

} // namespace

std::string ReadIdOfOverlongLine(std::string_view head, std::string_view tail) {
    // The head has priority, and the tail is read only when the head gives nothing. The id comes
    // back as raw JSON, quotes included, and is empty when neither end shows one.
    std::string id = IdAtFront(head);
    if (id.empty())
        id = IdAtBack(tail);
    return id;
}

bool McpMessage::Parse() {
    // Everything derived from the text is reset first, so a failed load leaves no values of an
    // earlier message. Absent members are no failure: the id stays 0, the names stay empty and
    // arguments stays null.
    tree.Clear(true);
    arguments = nullptr;
    id = 0;
    method.clear();
    toolName.clear();
    if (!tree.LoadJSONFileStr(text.empty() ? std::string_view(" ") : std::string_view(text), "MCP message"))
        return false;
    if (XNode* n = DirectChild(&tree, "id"))
        id = XNode::GetInt(n->value);
    if (XNode* n = DirectChild(&tree, "method"))
        method = XNode::GetString(n->value).text;
    if (XNode* params = DirectChild(&tree, "params")) {
        if (XNode* n = DirectChild(params, "name"))
            toolName = XNode::GetString(n->value).text;
        // This points into the tree, so it holds only until the tree is cleared or loaded again.
        arguments = DirectChild(params, "arguments");
    }
    return true;
}

std::string McpMessage::IdText() {
    XNode* n = DirectChild(&tree, "id");
    return n ? XNode::GetString(n->value).text : std::string();
}

// An absent argument reads as 0. Callers that must tell absent from 0 ask HasArg.
float McpMessage::GetFloatArg(std::string_view name) const {
    XNode* n = DirectChild(arguments, name);
    return n ? static_cast<float>(XNode::GetDouble(n->value)) : 0.0f;
}

std::int64_t McpMessage::GetIntArg(std::string_view name) const {
    XNode* n = DirectChild(arguments, name);
    return n ? XNode::GetInt(n->value) : 0;
}

std::string McpMessage::GetStringArg(std::string_view name) const {
    XNode* n = DirectChild(arguments, name);
    return n ? XNode::GetString(n->value).text : std::string();
}

// Looks only at presence, so a camera given at X = 0 still counts as a camera.
bool McpMessage::HasArg(std::string_view name) const { return DirectChild(arguments, name) != nullptr; }

// ---- Base64 -------------------------------------------------------------------------------

std::string Base64Encode(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes becomes four characters: for 4 bytes, (4 + 2) / 3 * 4
    // reserves 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form a 24-bit number that is cut into four 6-bit indexes, highest first. The
        // bytes 77, 97, 110 give 19, 22, 5, 46, which is TWFu.
        const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left over fills two characters and two bytes fill three, the missing low bits being
    // 0. Padding brings the group to four characters.
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// ---- life ---------------------------------------------------------------------------------

MCP::MCP(bool isServer, McpEnvironment env) : isServer_(isServer), env_(std::move(env)) {}

// The socket's callbacks capture this object, so the socket is stopped before any member goes
// away.
MCP::~MCP() { Stop(); }

// The timeouts in this class all compare times from this one clock, so times from another source
// must not be stored in the records.
double MCP::Now() const { return env_.now ? env_.now() : GetAppTime(); }

std::vector<std::string> MCP::BridgeCommand(std::uint16_t port) const {
    std::vector<std::string> args = {"python3", env_.appDataPath.JoinUTF8("CLI/mcp_bridge.py").ToUTF8(), "--port",
                                     std::to_string(port)};
    // In the client role the bridge is told to bind to the loopback address. In the server role
    // the argument is left out and the script decides.
    if (!isServer_) {
        args.emplace_back("--bind");
        args.emplace_back("127.0.0.1");
    }
    return args;
}

void MCP::Start() {
    // The callbacks are set before the socket starts, so that no early connection or data finds
    // them missing.
    socket_.SetOnConnect([](std::uint64_t id) { YQ_LOG_INFO("MCP: client {} connected", id); });
    socket_.SetOnDisconnect([this](std::uint64_t id) { OnSocketDisconnect(id); });
    socket_.SetOnData([this](std::uint64_t id, const char* bytes, std::int32_t n) { OnSocketData(id, bytes, n); });
    socket_.Start(env_.port, 1, true);
    // The bridge gets the port the socket reports, not the configured one, and is launched only
    // when the socket runs.
    if (env_.launchBridge && socket_.IsRunning())
        system::LaunchProcess(BridgeCommand(socket_.GetPort()), false);
}

void MCP::Stop() {
    // The socket goes first, so that the queue is emptied after its source has been shut down. A
    // request already taken into current_ is not touched.
    socket_.Stop();
    std::lock_guard lock(queueMutex_);
    pending_.clear();
    pendingBytes_ = 0;
}

std::size_t MCP::GetQueuedCount() const {
    std::lock_guard lock(queueMutex_);
    // The request being worked on is not counted, as it has left the queue.
    return pending_.size();
}

// ---- socket thread ------------------------------------------------------------------------

void MCP::OnSocketDisconnect(std::uint64_t clientId) {
    YQ_LOG_INFO("MCP: client {} disconnected", clientId);
    // An unfinished line goes with its connection. Requests already queued stay in the queue.
    lines_.erase(clientId);
}

void MCP::DroppedLine::Add(std::string_view part) {
    // Keeps the size of the line and a piece of each end, never the whole line, so the memory used
    // does not grow with its length. The ends are what ReadIdOfOverlongLine needs.
    bytes += part.size();
    if (head.size() < kIdProbeBytes)
        head.append(part.substr(0, kIdProbeBytes - head.size()));
    tail.append(part.size() > kIdProbeBytes ? part.substr(part.size() - kIdProbeBytes) : part);
    // The tail may grow to twice the probe size before it is cut, so that not every small part
    // moves it. If the probe size were 100, a tail of 201 bytes would be cut to its last 100.
    if (tail.size() > 2 * kIdProbeBytes)
        tail.erase(0, tail.size() - kIdProbeBytes);
}

void MCP::FinishDroppedLine(std::uint64_t client, DroppedLine& dropped) {
    // Reached at the line feed, when the full size is known. Without a readable id the line is
    // only logged, since the sender could not match an answer to its request.
    YQ_LOG_WARN("MCP: dropped a line of {} bytes (limit {})", dropped.bytes, kMaxLineBytes);
    const std::string id = ReadIdOfOverlongLine(dropped.head, dropped.tail);
    if (!id.empty()) {
        // Written by hand: the id is known to be plain JSON, nothing else was parsed.
        const std::string text = fmt::format(
            "{{\"jsonrpc\":\"2.0\",\"id\":{},\"error\":{{\"code\":-32600,\"message\":\"Request of {} bytes is "
            "above the limit of {} bytes\"}}}}\n",
            id, dropped.bytes, kMaxLineBytes);
        socket_.SendTo(client, text.data(), static_cast<std::int32_t>(text.size()));
    }
    // A fresh record ends the dropping, so the next line is read as a normal one.
    dropped = DroppedLine{};
}

void MCP::OnSocketData(std::uint64_t client, const char* bytes, std::int32_t length) {
    // A call brings whatever bytes have arrived: a piece of a line, one line or several. If {"a"
    // arrives first and then :1}, a line feed and {, one message is handled and { waits in the
    // buffer.
    if (!bytes || length <= 0)
        return;
    // Each connection has its lines: a newcomer's bytes never join another's line.
    Lines& lines = lines_[client];
    std::string& buffer = lines.buffer;
    DroppedLine& dropped = lines.dropped;
    std::string_view in(bytes, static_cast<std::size_t>(length));
    while (!in.empty()) {
        const std::size_t nl = in.find('\n');
        const std::string_view part = in.substr(0, nl == std::string_view::npos ? in.size() : nl);
        if (dropped.active) {
            // Everything up to and including the line feed belongs to the dropped
            // line; none of it may be read as a request of its own.
            dropped.Add(part);
        } else if (buffer.size() + part.size() > kMaxLineBytes) {
            // What was buffered goes in before the new part. Otherwise the head would miss the
            // start of the line, and the size would come out too small.
            dropped.active = true;
            dropped.Add(buffer);
            dropped.Add(part);
            buffer.clear();
            // Clearing keeps the capacity. This asks for the memory of a nearly full line to be
            // given back.
            buffer.shrink_to_fit();
        } else {
            buffer.append(part);
        }
        // The line is still open. What is known of it stays in buffer or dropped for the next
        // call.
        if (nl == std::string_view::npos)
            return;
        in.remove_prefix(nl + 1);
        if (dropped.active) {
            FinishDroppedLine(client, dropped);
            continue;
        }
        std::string line = std::move(buffer);
        // A moved-from string has no specified content, so it is cleared before the next line is
        // appended.
        buffer.clear();
        // An empty line is skipped and not reported as a parse error.
        if (!line.empty())
            AddMessage(std::move(line), client);
    }
}

void MCP::AddMessage(std::string line, std::uint64_t client) {
    // The lock is held for the whole call, so the answers sent from here and env_.appStatus run
    // under it. That callback must not call back into a method that takes the same mutex, such as
    // GetQueuedCount.
    std::lock_guard lock(queueMutex_);
    auto message = std::make_unique<McpMessage>();
    message->text = std::move(line);
    message->client = client;
    if (!message->Parse()) {
        YQ_LOG_ERROR("Failed to load MCP json message: {}", message->text);
        YQ_LOG_ERROR("MCP message parse error");
        return;
    }
    const std::string& method = message->method;
    if (method == "initialize") {
        AnswerInit(*message);
        // The connection has shown it speaks the protocol: it keeps its place (and
        // takes that of one left idle).
        socket_.MarkReady(client);
        return;
    }
    if (method == "tools/list") {
        AnswerToolsList(*message);
        return;
    }
    // Answered here and not queued, so the status does not depend on ProcessRequests being called.
    // Without a status callback the text is just the role.
    if (method == "tools/call" && message->toolName == "get_app_status") {
        const std::string status = env_.appStatus ? env_.appStatus() : std::string();
        AnswerText(*message, (isServer_ ? "Server, " : "Client, ") + status);
        return;
    }
    // In JSON-RPC a notification expects no answer, so it is only logged.
    if (method.size() >= 14 && method.starts_with("notifications/")) {
        YQ_LOG_INFO("MCP notification: {}", method);
        return;
    }
    // The protocol's peers expect these two answers in JSON-RPC's own forms.
    if (method == "ping") {
        XNode doc;
        CreateResponse(*message, doc);
        SendJSON(message->client, doc, "Ping");
        return;
    }
    if (method != "tools/call") {
        AnswerError(*message, -32601, "Method not found");
        return;
    }
    // The queue is bounded both by the number of requests and by the bytes of their texts. A
    // refused call gets its answer at once, as the text of a tool result.
    if (pending_.size() >= kMaxQueuedRequests || pendingBytes_ + message->text.size() > kMaxQueuedBytes) {
        YQ_LOG_WARN("MCP: {} requests are waiting; refused '{}'", pending_.size(), method);
        AnswerText(*message, "Error: too many requests waiting, try again later");
        return;
    }
    // Added before the move, after which message is null. TakeCurrentRequest subtracts the size of
    // the same text, so the text must not change while it waits.
    pendingBytes_ += message->text.size();
    pending_.push_back(std::move(message));
}

// ---- answers ------------------------------------------------------------------------------

namespace {
// The members every answer starts with: "jsonrpc" and the request's "id".
void StartAnswer(McpMessage& message, XNode& doc) {
    // Shared by results and errors. The caller then adds either "result" or "error", since an
    // answer may carry only one of them.
    doc.Clear(false);
    XNode::SetObject(doc.value);
    AddString(doc, "jsonrpc", "2.0");
    const std::string idText = message.IdText();
    if (idText.find_first_not_of("0123456789-") == std::string::npos)
        doc.AddChild("id")->SetInt(message.id);
    else
        AddString(doc, "id", idText);
}
} // namespace

XNode* MCP::CreateResponse(McpMessage& message, XNode& doc) {
    StartAnswer(message, doc);
    // The returned node lives inside doc, so it is valid only as long as doc is.
    return AddObject(doc, "result");
}

void MCP::AnswerInit(McpMessage& message) {
    YQ_LOG_INFO("MCP Message: initialize");
    // The version the peer names in its request is sent back to it. This value stands only when
    // the peer named none.
    std::string version = "1.0";
    if (XNode* params = DirectChild(&message.tree, "params"))
        if (XNode* v = DirectChild(params, "protocolVersion"))
            version = XNode::GetString(v->value).text;
    XNode doc;
    XNode* result = CreateResponse(message, doc);
    AddString(*result, "protocolVersion", version);
    XNode* caps = AddObject(*result, "capabilities");
    // The empty object is the statement that this side offers tools. Without it a peer has no
    // reason to ask for the list.
    AddObject(*caps, "tools");
    XNode* info = AddObject(*result, "serverInfo");
    AddString(*info, "name", "korvane");
    AddString(*info, "version", std::to_string(76) + "." + std::to_string(0) + "." + std::to_string(1614));
    SendJSON(message.client, doc, "Init");
}

void MCP::AnswerToolsList(McpMessage& message) {
    XNode doc;
    XNode* result = CreateResponse(message, doc);
    XNode* tools = AddArray(*result, "tools");
    for (const ToolRow& row : ToolTable()) {
        XNode* t = tools->AddValueChild();
        XNode::SetObject(t->value);
        AddString(*t, "name", row.name);
        AddString(*t, "description", row.description);
        XNode* schema = AddObject(*t, "inputSchema");
        AddString(*schema, "type", "object");
        // "properties" is written even for a tool without arguments, while "required" is left out
        // when it would be empty.
        XNode* props = AddObject(*schema, "properties");
        for (const ToolProperty& p : row.properties) {
            XNode* po = AddObject(*props, p.name);
            AddString(*po, "type", p.type);
            AddString(*po, "description", p.description);
        }
        if (!row.required.empty()) {
            XNode* req = AddArray(*schema, "required");
            for (const char* r : row.required)
                req->AddValueChild()->SetString(r);
        }
    }
    SendJSON(message.client, doc, "ToolsList");
}

// Failures of a tool call take this way too: they arrive as the text of a normal result.
// AnswerError is for requests that fail at the protocol level.
void MCP::AnswerText(McpMessage& message, const std::string& text) {
    XNode doc;
    XNode* result = CreateResponse(message, doc);
    XNode* content = AddArray(*result, "content");
    XNode* item = content->AddValueChild();
    XNode::SetObject(item->value);
    AddString(*item, "type", "text");
    AddString(*item, "text", text);
    SendJSON(message.client, doc, "ToolCall");
}

void MCP::AnswerError(McpMessage& message, int code, const std::string& text) {
    XNode doc;
    // CreateResponse cannot be used here, because it would add a "result" next to the error.
    StartAnswer(message, doc);
    XNode* error = AddObject(doc, "error");
    error->AddChild("code")->SetInt(code);
    AddString(*error, "message", text);
    SendJSON(message.client, doc, "Error");
}

void MCP::AnswerImage(McpMessage& message, const std::vector<std::uint8_t>& jpeg) {
    XNode doc;
    XNode* result = CreateResponse(message, doc);
    XNode* content = AddArray(*result, "content");
    XNode* item = content->AddValueChild();
    XNode::SetObject(item->value);
    AddString(*item, "type", "image");
    AddString(*item, "mimeType", "image/jpeg");
    // JSON has no raw bytes, so the picture travels as Base64 text and grows by about a third.
    AddString(*item, "data", Base64Encode(jpeg));
    SendJSON(message.client, doc, "ToolCall");
}

void MCP::AnswerLuaResult(McpMessage& message, const std::vector<std::string>& results,
                          const std::vector<std::string>& errors, const std::vector<std::string>& prints) {
    // The three lists form a JSON document of their own, which is sent as the text of a normal
    // answer. The peer therefore has to parse that text again. Empty lists stay in it as empty
    // arrays.
    XNode body;
    XNode::SetObject(body.value);
    AddStringArray(body, "result", results);
    AddStringArray(body, "print", prints);
    AddStringArray(body, "error", errors);
    AnswerText(message, CompactJSON(body));
}

void MCP::AnswerCurrentWithText(const std::string& text) {
    if (!current_)
        return;
    AnswerText(*current_, text);
    // This ends the request. Without it the next ProcessRequests would dispatch the same one
    // again. References into *current_ are dead from here on, so callers must not use the message
    // after answering.
    current_.reset();
}

void MCP::AnswerCurrentWithImage(const std::vector<std::uint8_t>& jpeg) {
    if (!current_)
        return;
    AnswerImage(*current_, jpeg);
    current_.reset();
}

void MCP::AnswerCurrentWithLuaResult(const std::vector<std::string>& results, const std::vector<std::string>& errors,
                                     const std::vector<std::string>& prints) {
    if (!current_)
        return;
    AnswerLuaResult(*current_, results, errors, prints);
    current_.reset();
}

void MCP::SendJSON(std::uint64_t client, XNode& doc, const char* name) {
    std::string text = CompactJSON(doc);
    if (text.empty()) {
        YQ_LOG_ERROR("Failed to create MCP {} json", name);
        return;
    }
    // The line feed marks the end of a message, just as it does for incoming ones.
    if (text.back() != '\n')
        text += '\n';
    // SendTo takes a 32-bit length. A larger answer is logged and dropped, since the cast below
    // could not hold its size.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        YQ_LOG_ERROR("Failed to create MCP {} json", name);
        return;
    }
    // The answer goes to the connection that asked: another may be waiting for its place.
    socket_.SendTo(client, text.data(), static_cast<std::int32_t>(text.size()));
}

// ---- frame thread -------------------------------------------------------------------------

McpMessage* MCP::TakeCurrentRequest() {
    // A request in progress is returned again until it is answered, so one is handled at a time
    // and the others wait in their order of arrival.
    if (current_)
        return current_.get();
    std::lock_guard lock(queueMutex_);
    if (pending_.empty())
        return nullptr;
    current_ = std::move(pending_.front());
    pending_.erase(pending_.begin());
    // Read through current_, since the queue's entry was moved from. It undoes the addition in
    // AddMessage, so the sum returns to 0 with an empty queue.
    pendingBytes_ -= current_->text.size();
    return current_.get();
}

void MCP::ProcessRequests(LuaState* lua) {
    // Has to be called repeatedly: a forwarded request ends only when a later call finds its reply
    // or its timeout.
    if (!TakeCurrentRequest())
        return;
    Dispatch(lua);
}

void MCP::Dispatch(LuaState* lua) {
    McpMessage& m = *current_;
    if (m.method != "tools/call") {
        AnswerError(m, -32601, "Method not found");
        current_.reset();
        return;
    }
    // This refers into *current_, so it must not be read after a branch has answered.
    const std::string& tool = m.toolName;
    if (tool == "run_lua_on_server") {
        // A tool runs locally when its side is this one and is forwarded otherwise. Both Lua tools
        // thus share RunLocally, each in its own role.
        if (isServer_)
            RunLocally(lua);
        else
            RunLuaOnServerFromClient();
    } else if (tool == "run_lua_on_client") {
        if (isServer_)
            RunLuaOnClientFromServer();
        else
            RunLocally(lua);
    } else if (tool == "capture_screenshot") {
        // On a server, a client_id of 0 or none at all means the server's own view. A client does
        // not look at client_id here.
        if (isServer_ && m.arguments && m.GetIntArg("client_id") != 0)
            CaptureFromClient();
        else
            CaptureOwnView();
    } else if (tool == "get_lua_errors") {
        if (isServer_)
            CollectErrorsOnServer(lua);
        else
            CollectErrorsOnClient(lua);
    } else {
        AnswerCurrentWithText("Error: unknown tool name: " + tool);
    }
}

void MCP::RunLocally(LuaState* lua) {
    LuaRunRequest run;
    run.code = current_->GetStringArg("code");
    // Finishes within this one call. A missing Lua state is reported as an error entry and is not
    // waited for.
    if (!lua)
        run.errors.push_back("Error: no lua state, probably in loading state now, try again later");
    else
        lua->RunLuaForMcp(run);
    AnswerCurrentWithLuaResult(run.results, run.errors, run.prints);
}

// ---- client role --------------------------------------------------------------------------

void MCP::RunLuaOnServerFromClient() {
    const double now = Now();
    // Empty code marks the record as idle. The first dispatch of a request fills the record, and
    // later ones only look at the reply and the time.
    if (serverLua_.code.empty()) {
        serverLua_.code = current_->GetStringArg("code");
        if (serverLua_.code.empty()) {
            AnswerCurrentWithText("Error, no lua code given to run");
            serverLua_ = LuaRunRequest{};
            return;
        }
        // The id of the message goes along with the run and is compared when the reply comes in.
        serverLua_.requestId = static_cast<std::uint64_t>(current_->id);
        serverLua_.sent = false;
        serverLua_.waiting = true;
        serverLuaAcceptTime_ = now;
    }
    if (!serverLua_.sent) {
        // Never sent (no connection to a server): bounded from its acceptance.
        if (now - serverLuaAcceptTime_ < kForwardTimeout)
            return;
        AnswerCurrentWithText("Error: timeout waiting for server");
    } else if (serverLua_.waiting) {
        // Once sent, the time counts from sending and not from acceptance, so a late start does
        // not shorten the wait for the reply.
        if (now - serverLuaSentTime_ < kForwardTimeout)
            return;
        AnswerCurrentWithText("Error: timeout waiting for server");
    } else {
        AnswerCurrentWithLuaResult(serverLua_.results, serverLua_.errors, serverLua_.prints);
    }
    // Reached only after an answer. Emptying the record, and its code with it, lets the next
    // request start a run.
    serverLua_ = LuaRunRequest{};
}

LuaRunRequest* MCP::TakeServerLuaRequestToSend() {
    // Nothing is due when the record is idle or already sent. This method does not set sent: until
    // it is set through the returned pointer, each call hands the run out again and renews its
    // time.
    if (serverLua_.code.empty() || serverLua_.sent)
        return nullptr;
    serverLuaSentTime_ = Now();
    return &serverLua_;
}

bool MCP::IsServerErrorsRequestPending() const { return serverErrors_.active && !serverErrors_.sent; }

void MCP::MarkServerErrorsRequested() {
    // From here on the timeout counts from the sending time, no longer from acceptance.
    serverErrors_.sent = true;
    serverErrors_.sentTime = Now();
}

void MCP::OnReceiveRunLuaResult(LuaRunRequest reply) {
    // A reply that does not carry the id of the current run, such as one that comes in after its
    // run was given up, is dropped.
    if (reply.requestId != serverLua_.requestId) {
        YQ_LOG_ERROR("MCP: OnReceiveRunLuaResult: request ID mismatch, expected {}, got {}", serverLua_.requestId,
                     reply.requestId);
        return;
    }
    // The run in progress is known by its code; a reply that does not echo it must
    // not make the record look idle.
    std::string code = std::move(serverLua_.code);
    serverLua_ = std::move(reply);
    serverLua_.code = std::move(code);
    // The reply has replaced the whole record, flags included. Both are set again so that the next
    // dispatch takes the branch that answers with the results.
    serverLua_.sent = true;
    serverLua_.waiting = false;
}

void MCP::OnReceiveServerLuaErrors(std::vector<std::string> errors) {
    serverErrors_.serverErrors = std::move(errors);
    // Nothing is answered here. The next dispatch sees that the wait is over and sends the
    // collection.
    serverErrors_.waiting = false;
}

void MCP::CollectErrorsOnClient(LuaState* lua) {
    const double now = Now();
    ServerErrorsRequest& r = serverErrors_;
    // The own errors are taken once, when the request is accepted, so errors that occur during the
    // wait are not part of the answer.
    if (!r.active) {
        r.active = true;
        r.sent = false;
        r.waiting = true;
        r.clientErrors = OwnErrors(lua);
        r.acceptTime = now;
    }
    const bool unsentTooLong = !r.sent && now - r.acceptTime >= kForwardTimeout;
    // Three things end the wait: a reply, a timeout after sending, or a request that was never
    // sent within the same limit.
    if (!(r.sent && (!r.waiting || now - r.sentTime >= kForwardTimeout)) && !unsentTooLong)
        return;
    // No reply came. The answer still goes out, with this side's errors and an empty server list.
    if (r.waiting)
        r.serverErrors.clear();
    XNode body;
    XNode::SetObject(body.value);
    AddStringArray(body, "client_errors", r.clientErrors);
    AddStringArray(body, "server_errors", r.serverErrors);
    r = ServerErrorsRequest{};
    AnswerCurrentWithText(CompactJSON(body));
}

// ---- server role --------------------------------------------------------------------------

std::vector<std::string> MCP::OwnErrors(LuaState* lua) const {
    std::vector<std::string> errors;
    // Without a Lua state, as during loading, the list holds only the shader errors, if a callback
    // for them is set.
    if (lua)
        errors = lua->GetErrorsBySessionId(0);
    if (env_.shaderErrors)
        for (std::string& e : env_.shaderErrors())
            errors.push_back(std::move(e));
    return errors;
}

void MCP::CollectErrorsOnServer(LuaState* lua) {
    const double now = Now();
    ClientErrorsRequest& r = clientErrors_;
    if (!r.active) {
        r.active = true;
        r.sent = false;
        r.serverErrors = OwnErrors(lua);
        r.acceptTime = now;
    }
    // Complete when all expected replies are in. After the timeout the answer is sent with the
    // errors that have arrived so far.
    const bool done = r.sent && (r.receivedReplies >= r.expectedReplies || now - r.sentTime >= kClientErrorsTimeout);
    const bool unsentTooLong = !r.sent && now - r.acceptTime >= kForwardTimeout;
    if (!done && !unsentTooLong)
        return;
    XNode body;
    XNode::SetObject(body.value);
    AddStringArray(body, "server_errors", r.serverErrors);
    AddStringArray(body, "client_errors", r.clientErrors);
    r = ClientErrorsRequest{};
    AnswerCurrentWithText(CompactJSON(body));
}

bool MCP::IsClientErrorsRequestPending() const { return clientErrors_.active && !clientErrors_.sent; }

void MCP::MarkClientErrorsRequested(std::int32_t count) {
    clientErrors_.sent = true;
    // With a count of 0 the collection is complete at the next dispatch, since 0 replies are then
    // enough.
    clientErrors_.expectedReplies = count;
    clientErrors_.sentTime = Now();
}

void MCP::OnReceiveClientLuaErrors(std::uint64_t clientId, const std::vector<std::string>& errors) {
    // A reply that arrives after the collection was answered belongs to nothing.
    if (!clientErrors_.active)
        return;
    const std::string prefix = "[client id:" + std::to_string(clientId) + "] ";
    for (const std::string& e : errors)
        clientErrors_.clientErrors.push_back(prefix + e);
    // Counts replies and not errors, so a client with an empty list also brings the collection
    // nearer to its end.
    ++clientErrors_.receivedReplies;
}

void MCP::OnClientErrorsSourceGone() {
    ClientErrorsRequest& r = clientErrors_;
    // A client that left will not reply, so it is counted as if it had. With 3 expected and 2
    // received, the third one leaving completes the collection instead of holding it until the
    // timeout.
    if (r.active && r.sent && r.receivedReplies < r.expectedReplies)
        ++r.receivedReplies;
}

void MCP::RunLuaOnClientFromServer() {
    const double now = Now();
    ClientLuaRun& r = clientLua_;
    if (!r.active) {
        r.code = current_->GetStringArg("code");
        // An absent client_id reads as 0, which is refused below together with a given 0.
        r.clientId = static_cast<std::uint64_t>(current_->GetIntArg("client_id"));
        if (r.code.empty()) {
            r = ClientLuaRun{};
            AnswerCurrentWithText("Error: no lua code given");
            return;
        }
        if (r.clientId == 0) {
            r = ClientLuaRun{};
            AnswerCurrentWithText("Error: client_id is required when MCP is on server. Run run_lua_on_server with "
                                  "'return Server:GetClients()' to list connected client IDs.");
            return;
        }
        r.active = true;
        r.sent = false;
        // False here does not mean that a reply is in. Below, sent is tested first, and
        // MarkClientLuaSent sets both flags together.
        r.waiting = false;
        r.acceptTime = now;
    }
    // Kept before the record is cleared, since the timeout texts name the client.
    const std::string id = std::to_string(r.clientId);
    if (!r.sent) {
        if (now - r.acceptTime < kForwardTimeout)
            return;
        r = ClientLuaRun{};
        AnswerCurrentWithText("Error: timeout waiting for client " + id);
        return;
    }
    if (r.waiting) {
        if (now - r.sentTime < kForwardTimeout)
            return;
        r = ClientLuaRun{};
        AnswerCurrentWithText("Error: timeout waiting for client " + id);
        return;
    }
    // The results are moved out first, so that the record is idle again by the time the answer
    // goes out.
    ClientLuaRun done = std::move(r);
    r = ClientLuaRun{};
    AnswerCurrentWithLuaResult(done.results, done.errors, done.prints);
}

bool MCP::IsClientLuaRequestPending() const { return clientLua_.active && !clientLua_.sent; }

void MCP::MarkClientLuaSent() {
    clientLua_.sent = true;
    clientLua_.waiting = true;
    clientLua_.sentTime = Now();
}

void MCP::OnLuaClientNotFound() {
    // Answers directly, outside Dispatch, so the request does not wait for its timeout. The id has
    // to be read before the record is reset.
    const std::string id = std::to_string(clientLua_.clientId);
    clientLua_ = ClientLuaRun{};
    AnswerCurrentWithText("Error: client " + id + " not found");
}

void MCP::OnReceiveClientLuaResult(LuaRunRequest reply) {
    // A result that arrives when no run is active, as after a timeout, is dropped.
    if (!clientLua_.active)
        return;
    clientLua_.results = std::move(reply.results);
    clientLua_.errors = std::move(reply.errors);
    clientLua_.prints = std::move(reply.prints);
    // The record stays active and sent, so the next dispatch finds the wait over and answers with
    // these results.
    clientLua_.waiting = false;
}

// ---- screenshots --------------------------------------------------------------------------

namespace {

constexpr const char* kNeedsCameraOrTarget =
    "Error: capture_screenshot needs either camera_pos_*/camera_rot_* or target_object_id";
constexpr const char* kCameraAndTarget =
    "Error: capture_screenshot takes either camera_pos_*/camera_rot_* or target_object_id, not both";

std::int32_t Clamp32(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    // Clamped as 64 bits before narrowing: a width of 5000000000 becomes 4096, where a plain cast
    // would first wrap it to another number.
    return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

// Non-finite coordinates would poison the camera; they count as 0.
float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

} // namespace

void MCP::CaptureOwnView() {
    const double now = Now();
    LocalScreenshotRequest& r = localShot_;
    // While a capture is under way, a dispatch checks only its timeout. The picture itself comes
    // in through OnScreenshotCaptured.
    if (r.active) {
        if (now - r.requestTime < kScreenshotTimeout)
            return;
        r = LocalScreenshotRequest{};
        AnswerCurrentWithText("Error: timeout waiting for screenshot");
        return;
    }
    // Without the callback a renderer is assumed. With none there, the request fails now and does
    // not run into the timeout.
    if (env_.hasRenderer && !env_.hasRenderer()) {
        AnswerCurrentWithText(isServer_ ? "Error: this server has no renderer; pass client_id to capture a connected "
                                          "client's view"
                                        : "Error: this client has no renderer");
        return;
    }
    McpMessage& m = *current_;
    const std::string targetText = m.GetStringArg("target_object_id");
    // camera_pos_x alone decides whether a camera was given. Other camera values that are absent
    // then read as 0.
    const bool hasCamera = m.HasArg("camera_pos_x");
    const bool hasTarget = !targetText.empty();
    if (!hasCamera && !hasTarget) {
        AnswerCurrentWithText(kNeedsCameraOrTarget);
        return;
    }
    if (hasCamera && hasTarget) {
        AnswerCurrentWithText(kCameraAndTarget);
        return;
    }
    // Filled aside and stored in one step at the end, so the record never becomes active with half
    // of its values.
    LocalScreenshotRequest next;
    if (hasTarget) {
        next.hasTarget = true;
        next.target = Guid::FromString(targetText);
        if (next.target.IsNil()) {
            r = LocalScreenshotRequest{};
            AnswerCurrentWithText("Error: target_object_id '" + targetText + "' is not a valid object id");
            return;
        }
        const float distance = Finite(m.GetFloatArg("target_distance"));
        // A negative, non-finite or absent distance all become 0, the value that the tool's
        // description gives for fitting the object's bounds.
        next.targetDistance = distance > 0.0f ? distance : 0.0f;
        // The X value stands for the whole hint. If Y or Z is absent, it reads as 0.
        if (m.HasArg("target_hint_x")) {
            next.hasTargetHint = true;
            next.targetHint = {Finite(m.GetFloatArg("target_hint_x")), Finite(m.GetFloatArg("target_hint_y")),
                               Finite(m.GetFloatArg("target_hint_z"))};
        }
        const float radius = Finite(m.GetFloatArg("target_radius"));
        next.targetRadius = radius > 0.0f ? radius : 0.0f;
    }
    // Counts accepted captures only, as every refusal has returned before this line.
    ++localShotSequence_;
    next.active = true;
    next.maxWidth = Clamp32(m.GetIntArg("max_width"), 0, 4096);
    next.maxHeight = Clamp32(m.GetIntArg("max_height"), 0, 4096);
    // 0 stands for no choice and is replaced below: an absent or negative quality becomes 90, and
    // 150 becomes 100.
    next.jpegQuality = Clamp32(m.GetIntArg("jpg_quality"), 0, 100);
    if (next.jpegQuality == 0)
        next.jpegQuality = 90;
    next.cameraPosition = {Finite(m.GetFloatArg("camera_pos_x")), Finite(m.GetFloatArg("camera_pos_y")),
                           Finite(m.GetFloatArg("camera_pos_z"))};
    next.cameraRotation = {Finite(m.GetFloatArg("camera_rot_x")), Finite(m.GetFloatArg("camera_rot_y")),
                           Finite(m.GetFloatArg("camera_rot_z"))};
    next.requestTime = now;
    r = next;
}

void MCP::OnScreenshotCaptured(const std::vector<std::uint8_t>& jpeg) {
    localShot_.active = false;
    localShot_.hasTarget = false;
    // An empty picture is how a failed capture is reported here.
    if (!jpeg.empty())
        AnswerCurrentWithImage(jpeg);
    else
        AnswerCurrentWithText("Error: screenshot capture failed");
}

void MCP::FailScreenshot(const std::string& reason) {
    // When no capture is active, the failure belongs to nothing and must not answer whatever
    // request is current.
    if (!localShot_.active)
        return;
    localShot_ = LocalScreenshotRequest{};
    AnswerCurrentWithText("Error: " + reason);
}

void MCP::CaptureFromClient() {
    const double now = Now();
    ClientScreenshotRequest& r = clientShot_;
    McpMessage& m = *current_;
    // The first dispatch checks and stores the request, and later ones only watch the time. The
    // picture arrives through OnClientScreenshotResult.
    if (!r.active) {
        ClientScreenshotRequest next;
        next.clientId = static_cast<std::uint64_t>(m.GetIntArg("client_id"));
        next.maxWidth = Clamp32(m.GetIntArg("max_width"), 0, 4096);
        next.maxHeight = Clamp32(m.GetIntArg("max_height"), 0, 4096);
        const std::int64_t q = m.GetIntArg("jpg_quality");
        // 0, an absent value and negative ones all give 90, and 250 becomes 100.
        next.jpegQuality = q <= 0 ? 90 : Clamp32(q, 1, 100);
        const std::string targetText = m.GetStringArg("target_object_id");
        const bool hasCamera = m.HasArg("camera_pos_x");
        const bool hasTarget = !targetText.empty();
        if (hasCamera && hasTarget) {
            r = ClientScreenshotRequest{};
            AnswerCurrentWithText(kCameraAndTarget);
            return;
        }
        if (hasTarget) {
            next.hasTarget = true;
            next.target = Guid::FromString(targetText);
            if (next.target.IsNil()) {
                r = ClientScreenshotRequest{};
                AnswerCurrentWithText("Error: target_object_id '" + targetText + "' is not a valid object id");
                return;
            }
            const float distance = Finite(m.GetFloatArg("target_distance"));
            next.targetDistance = distance > 0.0f ? distance : 0.0f;
        }
        // With neither camera nor target, the client's current view is wanted. CaptureOwnView
        // treats the same input as an error.
        next.useClientCamera = !hasCamera && !hasTarget;
        if (hasCamera) {
            next.cameraPosition = {Finite(m.GetFloatArg("camera_pos_x")), Finite(m.GetFloatArg("camera_pos_y")),
                                   Finite(m.GetFloatArg("camera_pos_z"))};
            next.cameraRotation = {Finite(m.GetFloatArg("camera_rot_x")), Finite(m.GetFloatArg("camera_rot_y")),
                                   Finite(m.GetFloatArg("camera_rot_z"))};
        }
        next.active = true;
        next.acceptTime = now;
        r = next;
    }
    const std::string id = std::to_string(r.clientId);
    // The two waits are timed apart. A request accepted at 10 s and sent at 12 s has its full
    // timeout counted from 12 s.
    const bool sentTooLong = r.sent && now - r.sentTime >= kScreenshotTimeout;
    const bool unsentTooLong = !r.sent && now - r.acceptTime >= kScreenshotTimeout;
    if (!sentTooLong && !unsentTooLong)
        return;
    r = ClientScreenshotRequest{};
    AnswerCurrentWithText("Error: timeout waiting for screenshot from client " + id);
}

bool MCP::IsClientScreenshotRequestPending() const { return clientShot_.active && !clientShot_.sent; }

void MCP::MarkClientScreenshotSent() {
    clientShot_.sent = true;
    clientShot_.waiting = true;
    clientShot_.sentTime = Now();
}

void MCP::OnScreenshotClientNotFound() {
    // Read before the reset, which clears the id that the message needs.
    const std::string id = std::to_string(clientShot_.clientId);
    clientShot_ = ClientScreenshotRequest{};
    AnswerCurrentWithText("Error: client " + id + " not found");
}

bool MCP::IsWaitingForScreenshotFrom(std::uint64_t clientId) const {
    // Lets the receiver of a picture check the sender first. OnClientScreenshotResult is not told
    // who sent it and checks only that a request is active.
    return clientShot_.waiting && clientShot_.clientId == clientId;
}

void MCP::OnClientScreenshotResult(const std::vector<std::uint8_t>& jpeg, const std::string& reason) {
    if (!clientShot_.active)
        return;
    clientShot_.waiting = false;
    const std::string id = std::to_string(clientShot_.clientId);
    clientShot_ = ClientScreenshotRequest{};
    // A picture takes precedence over a reason. The general message with the client's id is used
    // only when both are empty.
    if (!jpeg.empty())
        AnswerCurrentWithImage(jpeg);
    else if (!reason.empty())
        AnswerCurrentWithText("Error: " + reason);
    else
        AnswerCurrentWithText("Error: screenshot capture failed on client " + id);
}

} // namespace yq::studio
