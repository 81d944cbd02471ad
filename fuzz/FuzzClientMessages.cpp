// Fuzz target: what a server sends a client over the scene stream. The first byte
// picks the reader; the rest is the input.
//   even: the chunks of a UI message (Client::ProcessReceivedMessage)
//   odd:  the records of a sync message body (Client::ProcessSyncMessageBody)
// A read past the end is the XFile error that the receive pass catches per message;
// anything else (a crash, a hang, unbounded growth, another exception) is a finding.
// Each input ends with an empty scene and the Lua state's garbage collected, so that
// what it allocated is released within it: libFuzzer runs an input that ends holding
// more allocations than it began with a second time, with a leak check over the whole
// heap, which cost more than the input itself.

#include "Studio/Client/Client.h"
#include "FuzzClientSetup.h"

#include "Core/Asset/Assets.h"
#include "Core/CommandLine.h"
#include "Core/CoreTypes.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/Logging.h"
#include "Core/YQType.h"
#include "Network/MCP/McpReplySink.h"
#include "Scene/Scene.h"

#include <lua.hpp>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

using namespace yq;
namespace fs = std::filesystem;

namespace {

studio::Client& TheClient() {
    static studio::Client* client = [] {
        fs::path root;
        studio::ClientShell shell = fuzz::ClientShellUnderTemp("fuzz-client-messages", root);
        // The shipped system scripts, the error handler among them.
        fuzz::CopyShippedSystemScripts(root);
        studio::Client::SetShell(shell);
        Assets::AddSource((root / "app").string(), "App Data", false, false, true, true);
        auto* c = new studio::Client();
        c->Init(false);
        // The server's MCP answers reach a sink that takes them.
        c->SetMcpReplies(std::make_shared<network::McpReplySink>());
        // The receive pass, which writes a script chunk's files over several frames,
        // is not driven here: each chunk's files are written within its own input, so
        // the chunks after it are read in the same input, as the pass reads them once
        // the files are written.
        c->SetScriptApplyBudget(1e9);
        return c;
    }();
    return *client;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    studio::Client& client = TheClient();
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        if (data[0] % 2 == 0) {
            studio::ReceivedSceneMessage m;
            m.payload.Save<std::uint32_t>(studio::kUIChunkWord);
            m.payload.Save<std::uint32_t>(0);
            m.payload.SaveBytes(body.data(), body.size());
            m.payload.SetReadPos(8);
            client.ProcessReceivedMessage(m);
        } else {
            XFile in(body);
            client.ProcessSyncMessageBody(in);
        }
    } catch (const std::runtime_error&) {
        // The read errors of malformed data: the receive pass logs and drops them.
    }
    client.StartPendingScripts();
    // Each input starts from an empty scene so objects do not pile up across runs.
    if (scene::Scene* scene = client.GetScene())
        scene->DestroyAllObjects();
    if (lua_State* L = client.GetLuaState()->L())
        lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
