/*
 * Keeps one table from session guid to client id, ticket and bound streams, with one mutex
 * guarding the table and the id counter. Acquire creates an entry for a new session or adds a
 * stream to a known one. Release takes streams out again and drops the entry with the last of
 * them.
 */
#include "Network/Stream/ClientIdRegistry.h"

#include "Core/Thread/Logging.h"

#include <algorithm>

namespace yq::network {

ClientIdRegistry& ClientIdRegistry::Instance() {
    static ClientIdRegistry registry;
    return registry;
}

std::int64_t ClientIdRegistry::Acquire(const Guid& session, const std::string& stream,
                                       const std::string& ticket) {
    std::lock_guard lock(m_mutex);
    // A nil session leaves no entry, so its connections share nothing and Release has nothing to
    // undo.
    if (session.IsNil())
        return static_cast<std::int64_t>(m_nextId++);
    auto it = m_sessions.find(session);
    if (it == m_sessions.end()) {
        const std::uint64_t id = m_nextId++;
        m_sessions.emplace(session, Entry{id, ticket, {stream}});
        return static_cast<std::int64_t>(id);
    }
    Entry& e = it->second;
    if (std::find(e.streams.begin(), e.streams.end(), stream) != e.streams.end()) {
        YQ_LOG_WARN("ClientIdRegistry: stream '{}' is already bound to session {} (client {}), refusing",
                    stream, session.ToString(), e.clientId);
        return kRefused;
    }
    if (e.ticket != ticket) {
        YQ_LOG_WARN("ClientIdRegistry: stream '{}' presented session {} (client {}) with a different "
                    "ticket, refusing",
                    stream, session.ToString(), e.clientId);
        return kRefused;
    }
    e.streams.push_back(stream);
    return static_cast<std::int64_t>(e.clientId);
}

// Call this only for a stream that Acquire accepted: after a duplicate was refused, it would
// unbind the first connection's stream.
void ClientIdRegistry::Release(const Guid& session, const std::string& stream) {
    if (session.IsNil())
        return;
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(session);
    if (it == m_sessions.end())
        return;
    auto& streams = it->second.streams;
    streams.erase(std::remove(streams.begin(), streams.end(), stream), streams.end());
    if (streams.empty())
        m_sessions.erase(it);
}

} // namespace yq::network
