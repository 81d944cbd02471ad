#pragma once
// The socket layer of the streams: a small set of NET_ calls (resolving,
// connecting, listening, accepting, non-blocking reads and writes, pending-write
// counts, waiting for input over a socket list) on POSIX sockets, and above them
// the stream code's own helpers (addresses, opening a connected socket, reads and
// writes that wait for the written bytes to leave).
//
// Every socket is non-blocking. A write that the system cannot take at once is
// kept in the socket's own pending buffer and pushed on whenever the pending count
// is asked for. Errors leave a text for NET_GetError on the failing thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

struct sockaddr_storage;

namespace yq::network {

// Anything NET_WaitUntilInputAvailable can wait on.
struct NET_Pollable {
    int fd = -1;
    bool stream = false;
};
struct NET_Address;
struct NET_StreamSocket;
struct NET_Server;

bool NET_Init();
void NET_Quit();
// The last error text of the calling thread.
const char* NET_GetError();
// The system error number behind the calling thread's last error (0: the error had
// none, such as a time-out or a missing socket).
int NET_GetErrorCode();

// Resolution is done at once; the wait only reports its outcome (1 resolved,
// -1 failed). The address is reference counted.
NET_Address* NET_ResolveHostname(const char* host);
int NET_WaitUntilResolved(NET_Address* address, int timeoutMs);
const char* NET_GetAddressString(NET_Address* address);
void NET_RefAddress(NET_Address* address);
void NET_UnrefAddress(NET_Address* address);

// Starts a non-blocking connection; NET_WaitUntilConnected gives 1 connected,
// 0 still connecting after the time-out (-1 waits without limit), -1 failed.
NET_StreamSocket* NET_CreateClient(NET_Address* address, std::uint16_t port);
int NET_WaitUntilConnected(NET_StreamSocket* socket, int timeoutMs);
// Listens on the address (null: every local address) and port (0: any free port).
NET_Server* NET_CreateServer(NET_Address* address, std::uint16_t port);
std::uint16_t NET_GetServerPort(NET_Server* server);
// False on error; otherwise *client is the accepted socket or null when none waits.
bool NET_AcceptClient(NET_Server* server, NET_StreamSocket** client);
// Bytes read, 0 when nothing waits, -1 when the socket failed or the peer closed it.
int NET_ReadFromStreamSocket(NET_StreamSocket* socket, void* buffer, int length);
// Sends what the system takes and keeps the rest; false when the socket failed.
bool NET_WriteToStreamSocket(NET_StreamSocket* socket, const void* data, int length);
// Pushes kept bytes on and returns how many remain, -1 when the socket failed.
int NET_GetStreamSocketPendingWrites(NET_StreamSocket* socket);
// Waits until one of the items has input (or an error or hang-up to report), or a
// stream socket holding kept bytes can pass more of them to the system; returns
// how many, 0 on time-out, -1 on error. -1 as time-out waits without limit.
int NET_WaitUntilInputAvailable(NET_Pollable* const* items, int count, int timeoutMs);
// Waits until the system can take more bytes of the socket (1), 0 on time-out,
// -1 on error.
int NET_WaitUntilWritable(NET_StreamSocket* socket, int timeoutMs);
NET_Pollable* NET_AsPollable(NET_StreamSocket* socket);
NET_Pollable* NET_AsPollable(NET_Server* server);
// The peer's address (a new reference), or null.
NET_Address* NET_GetStreamSocketAddress(NET_StreamSocket* socket);
// The peer's port, and the socket's own local port; 0 when unknown.
std::uint16_t NET_GetStreamSocketPeerPort(NET_StreamSocket* socket);
std::uint16_t NET_GetStreamSocketLocalPort(NET_StreamSocket* socket);
// Ends both directions at once (blocked peers and waits see it); the socket stays
// allocated until destroyed.
void NET_ShutdownStreamSocket(NET_StreamSocket* socket);
void NET_DestroyStreamSocket(NET_StreamSocket* socket);
void NET_DestroyServer(NET_Server* server);

// ---- the stream code's helpers ---------------------------------------------------------

struct Address {
    std::string host;
    std::uint16_t port = 0;
    std::string ToString() const;
};
using AddressPtr = std::shared_ptr<Address>;

// A host text that names this machine's loopback: "localhost", a dotted address of
// 127.0.0.0/8, "::1" or "[::1]" (lower case; callers lower URL hosts first).
bool IsLoopbackHost(std::string_view host);

// How a failed connection is reported. A probe asks whether anything listens (the
// search for a server on this machine): a refusal is the expected answer then, and is
// logged at debug level only; every other failure is still a warning.
enum class ConnectMode : std::uint8_t { Connect, Probe };

// Process-wide holder of the socket layer: initialised by its first user.
class Network {
public:
    static std::shared_ptr<Network> Instance();
    ~Network();

    static AddressPtr MakeAddress(const std::string& host, std::uint16_t port);
    // A connected socket, or null (logged as `mode` says). Waits at most
    // `connectTimeoutSeconds` for the connection (a negative value waits without limit).
    static NET_StreamSocket* TcpOpen(const AddressPtr& address, double connectTimeoutSeconds = -1.0,
                                     ConnectMode mode = ConnectMode::Connect);
    static int TcpRead(NET_StreamSocket* socket, void* buffer, int length);
    // `length` once every byte has left the socket layer, else -1. Gives up (-1)
    // when `abort` becomes true while it waits for the system to take the bytes.
    static int TcpWrite(NET_StreamSocket* socket, const void* data, int length,
                        const std::atomic<bool>* abort = nullptr);
    static void TcpClose(NET_StreamSocket* socket);
    // Why the calling thread's last TcpOpen gave no socket, as a player reads it
    // ("connection refused"); empty when it gave one.
    static std::string LastOpenFailure();

private:
    Network();
};

} // namespace yq::network
