#pragma once
// One client id for all connections of one client session.
//
// A client opens one connection per named stream, each on its own server, and
// presents the same session guid on all of them. The registry hands every
// connection of a session the same id, so the server application can pair a
// client's streams, and refuses a second connection of the same session on the
// same stream or one with another connection ticket. One registry per process,
// shared by every server; ids are never reused within the process.

#include "Core/Guid.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace yq::network {

class ClientIdRegistry {
public:
    static constexpr std::int64_t kRefused = -1;

    static ClientIdRegistry& Instance();

    // The session's id, or kRefused. A zero session always gets a fresh id.
    std::int64_t Acquire(const Guid& session, const std::string& stream, const std::string& ticket);
    void Release(const Guid& session, const std::string& stream);

    ClientIdRegistry() = default;
    ClientIdRegistry(const ClientIdRegistry&) = delete;
    ClientIdRegistry& operator=(const ClientIdRegistry&) = delete;

private:
    struct Entry {
        std::uint64_t clientId = 0;
        std::string ticket;
        std::vector<std::string> streams;
    };

    std::mutex m_mutex;
    std::uint64_t m_nextId = 1;
    std::unordered_map<Guid, Entry, GuidHash> m_sessions;
};

} // namespace yq::network
