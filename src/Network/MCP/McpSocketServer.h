#pragma once
// McpSocketServer: the small TCP listener through which the MCP service talks to its
// bridge process. It accepts up to a set number of clients, gives each accepted
// client an id (from 1, never reused), hands every received chunk to the data
// callback and reports connects and disconnects; it knows nothing about framing.
// One receive thread ("McpSocketServer") accepts and receives; the callbacks run on
// it, without the clients mutex held, so a callback may call SendToAll.
//
// Who may connect: the listener runs code for its peer, so a peer is accepted only
// when its socket belongs to the user this process runs as (found through the
// kernel's TCP socket table); anything else is refused with a warning. Tests may
// replace that check (SetPeerCheck).
//
// Index: EnsureSocketRuntime - peer ownership (FindTcpSocketOwner) - McpSocketServer.

#include "Core/Thread/Thread.h"

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <map>
#include <string>
#include <vector>

namespace yq::network {

// Prepares the process for socket use once (a peer that closes while we write must
// not raise SIGPIPE: sends use MSG_NOSIGNAL, so there is nothing else to start).
void EnsureSocketRuntime();

// The owning user id of the IPv4 TCP socket whose local end is `socketEnd` and whose
// remote end is `remoteEnd`, read from a text in the form of /proc/net/tcp; none
// when no row matches or the text is malformed. Lines are read one by one; a
// malformed line is skipped.
std::optional<uid_t> FindTcpSocketOwner(std::string_view table, const sockaddr_in& socketEnd,
                                        const sockaddr_in& remoteEnd);
// The same on the live table (/proc/net/tcp).
std::optional<uid_t> FindTcpSocketOwner(const sockaddr_in& socketEnd, const sockaddr_in& remoteEnd);

class McpSocketServer {
public:
    using DataCallback = std::function<void(std::uint64_t clientId, const char* bytes, std::int32_t length)>;
    using ClientCallback = std::function<void(std::uint64_t clientId)>;
    // peer: the connecting socket's address; local: our accepted end. True admits.
    using PeerCheck = std::function<bool(const sockaddr_in& peer, const sockaddr_in& local)>;

    static constexpr std::int32_t kReceiveChunk = 4096;
    static constexpr int kPollMilliseconds = 50;
    // A client that stops reading cannot hold SendToAll (and the clients mutex) for
    // longer than this per send call.
    static constexpr int kSendTimeoutSeconds = 5;
    // A connection that is not marked ready (the service marks one once it answered its
    // "initialize") and stays silent this long is dropped; so is one accepted into the spare place
    // and not ready in time. When every place is held, one spare place takes a newcomer
    // as long as some held place has been silent this long; the newcomer that becomes
    // ready replaces the held one silent longest. So an idle local connection cannot
    // keep an agent's bridge away.
    static constexpr double kDefaultReadySeconds = 10.0;

    McpSocketServer();
    // Stops the server (joins the thread, closes every socket).
    ~McpSocketServer();
    McpSocketServer(const McpSocketServer&) = delete;
    McpSocketServer& operator=(const McpSocketServer&) = delete;

    // Set before Start; an empty callback means the event is only logged.
    void SetOnData(DataCallback cb) { onData_ = std::move(cb); }
    void SetOnConnect(ClientCallback cb) { onConnect_ = std::move(cb); }
    void SetOnDisconnect(ClientCallback cb) { onDisconnect_ = std::move(cb); }
    // Replaces the same-user check (tests). Set before Start.
    void SetPeerCheck(PeerCheck check) { peerCheck_ = std::move(check); }
    // Replaces kDefaultReadySeconds (tests). Set before Start.
    void SetReadySeconds(double seconds) { readySeconds_ = seconds; }
    // The client completed its opening exchange: it keeps its place. When the places
    // are over-full (it came in through the spare place), the held client silent
    // longest, and silent at least the ready time, is dropped; when none is, this
    // client is. Any thread.
    void MarkReady(std::uint64_t clientId);
    // Sends the bytes to one client; nothing when it is gone. Any thread.
    void SendTo(std::uint64_t clientId, const char* bytes, std::int32_t length);

    // Listens on 127.0.0.1 (loopbackOnly) or 0.0.0.0 at `port` (0: any free port) with
    // SO_REUSEADDR, and starts the receive thread. False, with an error line, when the
    // socket cannot be made, bound or put to listen.
    bool Start(std::uint16_t port, std::int32_t maxClients, bool loopbackOnly);
    // Sends the bytes to every connected client, in id order; a client whose send
    // fails is skipped (the receive loop removes it). Any thread.
    void SendToAll(const char* bytes, std::int32_t length);
    // Stops the thread and closes every socket without disconnect callbacks.
    // Idempotent; harmless after a failed Start.
    void Stop();

    bool IsRunning() const { return running_.load(std::memory_order_acquire); }
    // The bound port while running (the chosen one when Start was given 0), else 0.
    std::uint16_t GetPort() const { return port_.load(std::memory_order_acquire); }
    std::size_t GetClientCount() const;

    // The default check: the peer's socket is owned by this process's user.
    static bool PeerIsSameUser(const sockaddr_in& peer, const sockaddr_in& local);

private:
    void ReceiveLoop();
    void AcceptOne();
    struct Client {
        int socket = -1;
        double lastData = 0; // when it connected or last sent something
        bool ready = false;
    };
    // Drops the clients not ready in time and those MarkReady replaced.
    void DropLate(double now);
    void DropClient(std::uint64_t id, const char* why);
    static void SendBytes(int socket, const char* bytes, std::int32_t length);

    DataCallback onData_;
    ClientCallback onConnect_;
    ClientCallback onDisconnect_;
    PeerCheck peerCheck_;
    std::atomic<bool> running_{false};
    std::int32_t maxClients_ = 1;
    Thread thread_;
    std::uint64_t nextClientId_ = 1;
    int listenSocket_ = -1;
    std::atomic<std::uint16_t> port_{0};
    double readySeconds_ = kDefaultReadySeconds;
    std::map<std::uint64_t, Client> clients_;
    // Clients MarkReady decided to drop, closed by the receive thread.
    std::vector<std::pair<std::uint64_t, std::string>> toDrop_;
    mutable std::mutex clientsMutex_;
};

} // namespace yq::network
