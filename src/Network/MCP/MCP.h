#pragma once
// MCP: the service through which an outside coding agent drives a running client or
// server. Start opens its socket server on the loopback interface (an ephemeral
// port); the JSON-RPC methods and the bridge script grow here.

#include <cstdint>

namespace yq::network {

class MCP {
public:
    explicit MCP(bool withServer);
    // Stops the service first.
    ~MCP();
    MCP(const MCP&) = delete;
    MCP& operator=(const MCP&) = delete;

    // Listens on 127.0.0.1; logs "MCP socket server listening on 127.0.0.1:{}".
    // False (with an error line) when no socket could be opened.
    bool Start();
    void Stop();

    bool IsWithServer() const { return withServer_ != 0; }
    bool IsListening() const { return socket_ >= 0; }
    // The listening port; 0 while not listening.
    std::uint16_t GetPort() const { return port_; }

private:
    std::int32_t withServer_;
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace yq::network
