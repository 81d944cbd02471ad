#pragma once
// The MCP service on an ephemeral loopback port with a fake clock, a raw peer in the
// bridge's place and helpers that send one request and read its answer.

#include "Network/MCP/McpPeer.h"
#include "Studio/App/MCP.h"

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace yq::test {

class McpFixture {
public:
    explicit McpFixture(bool isServer, std::string status = "Loading", std::function<bool()> hasRenderer = {})
        : status_(std::move(status)) {
        studio::McpEnvironment env;
        env.hasRenderer = std::move(hasRenderer);
        env.appStatus = [this] { return status_; };
        env.shaderErrors = [this] { return shaderErrors; };
        env.now = [this] { return clock; };
        env.port = 0;
        env.launchBridge = false;
        mcp = std::make_unique<studio::MCP>(isServer, std::move(env));
        mcp->Start();
        EXPECT_NE(mcp->GetPort(), 0);
        EXPECT_TRUE(peer.Connect(mcp->GetPort()));
        EXPECT_TRUE(WaitFor([&] { return mcp->GetSocketServer().GetClientCount() == 1; }));
    }

    // A "tools/call" line for `tool` with the arguments object text.
    static std::string Call(int id, const std::string& tool, const std::string& args = "{}") {
        return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
               ",\"method\":\"tools/call\",\"params\":{\"name\":\"" + tool + "\",\"arguments\":" + args + "}}\n";
    }

    // Sends a line that the frame thread handles and waits until it is queued.
    void Queue(const std::string& line) {
        const std::size_t before = mcp->GetQueuedCount();
        ASSERT_TRUE(peer.Send(line));
        ASSERT_TRUE(WaitFor([&] { return mcp->GetQueuedCount() > before; }));
    }

    // One frame of the frame thread.
    void Frame(LuaState* lua = nullptr) { mcp->ProcessRequests(lua); }

    // The next answer as a document; fails the test when none arrives.
    rapidjson::Document Answer(double seconds = 60.0) {
        rapidjson::Document d;
        const std::optional<std::string> line = peer.ReadLine(seconds);
        EXPECT_TRUE(line.has_value()) << "no answer";
        if (line)
            d.Parse(line->c_str());
        lastLine = line.value_or("");
        return d;
    }

    // The text of a text tool result (empty when the answer is not one).
    std::string AnswerText(double seconds = 60.0) {
        rapidjson::Document d = Answer(seconds);
        if (!d.IsObject() || !d.HasMember("result"))
            return {};
        const auto& r = d["result"];
        if (!r.HasMember("content") || !r["content"].IsArray() || r["content"].Size() != 1)
            return {};
        const auto& c = r["content"][0];
        if (!c.HasMember("text") || !c["text"].IsString())
            return {};
        return c["text"].GetString();
    }

    bool NoAnswerWithin(double seconds) { return !peer.ReadLine(seconds).has_value(); }

    double clock = 100.0;
    std::vector<std::string> shaderErrors;
    std::string lastLine;
    McpPeer peer;
    std::unique_ptr<studio::MCP> mcp;

private:
    std::string status_;
};

} // namespace yq::test
