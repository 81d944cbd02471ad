// Fuzz target: bytes from an MCP bridge, cut into chunks, go through the service's
// line reassembly and message parsing; every queued request is then executed by the
// frame step (no Lua state, a fixed clock) and every forwarded record is answered,
// so no input may crash, hang or leave a request that never ends. The id reader of
// over-long lines gets the input's two halves as a dropped line's first and last
// bytes and may only give a plain JSON integer or string.

#include "Studio/App/MCP.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    double now = 1.0;
    for (const bool server : {true, false}) {
        yq::studio::McpEnvironment env;
        env.launchBridge = false;
        env.now = [&now] { return now; };
        env.appStatus = [] { return std::string("Fuzzing"); };
        yq::studio::MCP mcp(server, std::move(env));
        // The first byte chooses the chunk size, as a socket would cut the stream.
        const std::size_t chunk = 1 + data[0] % 64;
        for (std::size_t at = 1; at < size; at += chunk) {
            const std::size_t n = std::min(chunk, size - at);
            mcp.OnSocketData(1, reinterpret_cast<const char*>(data + at), static_cast<std::int32_t>(n));
        }
        // Every queued request ends: answered at once, by its reply, or by time-out.
        for (int frame = 0; frame < 64 && (mcp.GetQueuedCount() > 0 || mcp.HasCurrentRequest()); ++frame) {
            mcp.ProcessRequests(nullptr);
            if (mcp.IsClientErrorsRequestPending())
                mcp.MarkClientErrorsRequested(1);
            if (mcp.IsClientLuaRequestPending())
                mcp.MarkClientLuaSent();
            if (mcp.IsClientScreenshotRequestPending())
                mcp.MarkClientScreenshotSent();
            if (yq::LuaRunRequest* run = mcp.TakeServerLuaRequestToSend())
                run->sent = true;
            if (mcp.IsServerErrorsRequestPending())
                mcp.MarkServerErrorsRequested();
            now += 11.0;
        }
        if (mcp.GetQueuedCount() > 0 || mcp.HasCurrentRequest())
            __builtin_trap(); // a request that never ends
    }
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string id =
        yq::studio::ReadIdOfOverlongLine(text.substr(0, text.size() / 2), text.substr(text.size() / 2));
    if (!id.empty()) {
        const bool quoted = id.size() >= 2 && id.front() == '"' && id.back() == '"';
        const std::string_view inner = quoted ? std::string_view(id).substr(1, id.size() - 2) : std::string_view(id);
        for (const char c : inner)
            if (quoted ? (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
                       : !((c >= '0' && c <= '9') || c == '-'))
                __builtin_trap(); // the answer would not be plain JSON
    }
    return 0;
}
