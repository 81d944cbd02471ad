#include "Network/MCP/MCP.h"

#include "Core/Thread/Logging.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace yq::network {

MCP::MCP(bool withServer) : withServer_(withServer ? 1 : 0) {}

MCP::~MCP() { Stop(); }

bool MCP::Start() {
    if (socket_ >= 0)
        return true;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        YQ_LOG_ERROR("MCP: cannot create socket: {}", std::strerror(errno));
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 4) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        YQ_LOG_ERROR("MCP: cannot listen on 127.0.0.1: {}", std::strerror(errno));
        ::close(s);
        return false;
    }
    socket_ = s;
    port_ = ntohs(addr.sin_port);
    YQ_LOG_INFO("MCP socket server listening on 127.0.0.1:{}", port_);
    return true;
}

void MCP::Stop() {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
        port_ = 0;
    }
}

} // namespace yq::network
