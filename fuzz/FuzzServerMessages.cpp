// Fuzz target: what a client hands the server on the scene stream. The first byte
// picks the reader: a UI message body read by a client context (the second byte's low
// bit: a viewer or an editor; its next bit: MCP answers asked for), a sync message read
// by the server, or a whole received message through the pre-check and the frame's
// dispatch. Each either applies or is
// dropped with its log line; a crash, a hang, an unbounded allocation or a sanitizer
// report is a fault of the readers.

#include "Core/XFile.h"
#include "Network/MCP/McpReplySink.h"
#include "Network/Stream/SceneMessages.h"
#include "Studio/App/RegisterTypes.h"
#include "Studio/Server/ClientContext.h"
#include "Studio/Server/Server.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace yq;
using namespace yq::studio;

// One server on a scratch folder for the whole run: editor chunks may write files.
Server& TheServer() {
    static std::unique_ptr<Server> server = [] {
        char pattern[] = "/tmp/yq-fuzz-server-XXXXXX";
        const char* dir = mkdtemp(pattern);
        ServerEnvironment env;
        env.appDataFolder = FilePath::FromUtf8(std::string(dir ? dir : "/tmp") + "/Data");
        auto s = std::make_unique<Server>(std::move(env));
        s->CreateScene(nullptr, nullptr, nullptr, nullptr);
        // MCP answers go to a sink that takes them (and does nothing with them).
        s->mcpReplies = std::make_shared<network::McpReplySink>();
        s->CreateClientContext(1, "View");
        s->CreateClientContext(2, "Edit");
        return s;
    }();
    return *server;
}

void Chunks(const uint8_t* data, size_t size) {
    if (size == 0)
        return;
    Server& s = TheServer();
    auto context = s.GetClientContext((data[0] & 1) ? 2 : 1);
    // The second bit: the client owes the MCP answers (else they are unasked and dropped).
    const bool asked = (data[0] & 2) != 0;
    context->mcpErrorsAwaited = context->mcpRunAwaited = context->mcpScreenshotAwaited = asked;
    XFile in(data + 1, size - 1);
    bool written = false;
    context->ReceiveMessage(in, written);
    // Window records kept for later frames run, as the next frames would run them.
    context->GetWindows().RunWaiting(context->clientId, context->windowsResync);
    // What the chunks queued goes out again, so nothing piles up across inputs.
    XFile out;
    context->GetMessageToSend(out);
    s.mcpLuaRequests.clear();
    s.mcpErrorRequests.clear();
}

void Sync(const uint8_t* data, size_t size) {
    Server& s = TheServer();
    XFile message;
    message.Save(network::kSyncMessageMagic);
    message.Save(std::uint32_t{0});
    message.Save(static_cast<std::uint32_t>(s.GetLuaResetCount()));
    message.SaveBytes(data, size);
    s.ReceiveSyncMessage(2, message.Data());
}

void Dispatch(const uint8_t* data, size_t size) {
    Server& s = TheServer();
    XFile payload(data, size);
    if (!Server::PrecheckMessage(2, network::NetMsgType::Binary, payload))
        return;
    ReceivedMessage m;
    m.clientId = 2;
    m.payload = std::move(payload);
    s.GetClientContext(2)->expectedSequence = 0;
    s.frameMessages.push_back(std::move(m));
    s.ReceiveUIandSyncMessages();
    s.frameMessages.clear();
    XFile out;
    s.GetClientContext(2)->GetMessageToSend(out);
    s.mcpLuaRequests.clear();
    s.mcpErrorRequests.clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (studio::RegisterTypes(), true);
    (void)ready;
    if (size == 0)
        return 0;
    switch (data[0] % 3) {
    case 0:
        Chunks(data + 1, size - 1);
        break;
    case 1:
        Sync(data + 1, size - 1);
        break;
    case 2:
        Dispatch(data + 1, size - 1);
        break;
    }
    return 0;
}
