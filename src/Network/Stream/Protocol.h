#pragma once
// The framing and the phase machine of the named TCP streams between client and
// server.
//
// Every message is a 96-byte header followed by its payload. The header starts
// with the magic "korvanex", carries an optional CRC-32 of key and payload, two
// sender times, six receiver time slots, a sequence number, the message type and
// the payload size. All integers are little-endian except the four hash bytes.
//
// A connection runs through the phases Created, New, Handshaking, Acknowledgment
// and Connected; Disconnected after a lost socket, Failed after a refused or broken
// exchange. `ProtocolClient` and `ProtocolServer` implement the two halves; the
// connection classes derive from them and send, report and deliver.

#include "Core/Guid.h"
#include "Core/XFile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yq::network {

enum class NetMsgType : std::uint32_t {
    None = 0,
    Text = 1,
    Binary = 2,
    Handshake = 3,
    Acknowledgment = 4,
    PingRequest = 5,
    Status = 6,
    PingResponse = 7,
};

// Priority of a queued stream message: 0 for the protocol's own messages, 1 for
// the scene stream's, 2 for the voxel stream's. Stream dispatchers run their
// tasks in posting order whatever the priority.
using MessagePriority = std::int32_t;
inline constexpr MessagePriority kProtocolPriority = 0;
inline constexpr MessagePriority kScenePriority = 1;
inline constexpr MessagePriority kVoxelPriority = 2;

// Status codes carried by status messages.
namespace status {
inline constexpr std::uint16_t Unknown = 0;
inline constexpr std::uint16_t BadHeader = 1;
inline constexpr std::uint16_t HashMismatch = 2;
inline constexpr std::uint16_t OutOfOrder = 3;
inline constexpr std::uint16_t IncompatibleVersions = 4;
inline constexpr std::uint16_t InvalidStatus = 5;
inline constexpr std::uint16_t UnexpectedTypeInHandshake = 6;
inline constexpr std::uint16_t InvalidHandshake = 7;
inline constexpr std::uint16_t UnexpectedTypeInAcknowledgment = 8;
inline constexpr std::uint16_t UnexpectedType = 9;
inline constexpr std::uint16_t InvalidTicket = 10;
inline constexpr std::uint16_t ServerFull = 11;
inline constexpr std::uint16_t Disconnected = 12; // carries only its reason text
inline constexpr std::uint16_t SessionAlreadyBound = 13;
} // namespace status

// The fixed text of a status code; "unrecognized status message" for any other
// code, 12 included.
std::string_view GetStatusMessageText(std::uint16_t code);

// The message header as it lies on the wire (host order is little-endian).
struct MessageHeader {
    char magic[8];
    std::uint8_t hash[4];
    std::uint32_t reserved;
    double times[8]; // [0] time, [1] app time, [2..7] receiver slots (-1.0 on the wire)
    std::uint64_t sequence;
    std::uint32_t type;
    std::uint32_t size;
};
static_assert(sizeof(MessageHeader) == 96, "the stream header is 96 bytes");
inline constexpr std::size_t kHeaderSize = sizeof(MessageHeader);
inline constexpr char kMagic[8] = {'k', 'o', 'r', 'v', 'a', 'n', 'e', 'x'};

// Time stamps handed to the receiver of a delivered message.
struct NetMsgTimestamps {
    double values[8] = {-1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0};
    double operator[](std::size_t i) const { return values[i]; }
    double& operator[](std::size_t i) { return values[i]; }
};

struct StatusMessage {
    std::uint8_t state = 0;
    bool remote = false;
    std::uint16_t code = 0;
    std::string text;
};

// Payload of a status message: state, 16-bit code, text as a compact string.
XFile MakeStatusPayload(std::uint8_t state, std::uint16_t code, std::string_view text);

// Texts of a client's handshake: its stream name and its connection ticket. A
// longer one is invalid handshake data, refused before its bytes are read.
inline constexpr std::uint32_t kMaxStreamNameBytes = 256;
inline constexpr std::uint32_t kMaxTicketBytes = 3072;
// Before a connection is connected only the protocol's own messages travel: the
// handshake, its reply, the acknowledgments and status reports, all short. A
// peer that has not shown who it is may make a side buffer no more than this.
inline constexpr std::uint32_t kMaxUnconnectedPayloadBytes = 4096;
// The largest legal client handshake: version, reserved, two compact strings at
// their caps (a 5-byte length each), system, processor, session.
static_assert(4 + 4 + 5 + kMaxStreamNameBytes + 5 + kMaxTicketBytes + 2 + 2 + 16 <= kMaxUnconnectedPayloadBytes);

// Limits that keep a hostile or stalled peer from exhausting a side.
struct StreamLimits {
    // An announced payload above this is a framing error (the field allows 4 GiB).
    // Before the connected phase the smaller kMaxUnconnectedPayloadBytes holds.
    std::uint32_t maxPayloadBytes = 64u * 1024u * 1024u;
    // Client: time for the TCP connection, then for each handshake step the
    // client waits on (server reply, server acknowledgment).
    double connectTimeoutSeconds = 10.0;
    double handshakeTimeoutSeconds = 15.0;
    // Server: bytes a connection may hold unsent (queued and framed) before the
    // client is taken for one that stopped reading and is disconnected.
    std::uint64_t maxSendBacklogBytes = 128ull * 1024u * 1024u;
    // Server, connected clients: a client that completes no message for this long
    // (while no message of it is on its way) is dropped. The server asks a quiet
    // client for a ping answer at half this time, so a live client always answers
    // in time; the application's own clients ping every 0.5 s anyway.
    double idleTimeoutSeconds = 60.0;
    // Server, connected clients: a message in progress for at least this long
    // whose bytes have come at less than minMessageBytesPerSecond on average since
    // its first byte is taken for a trickling peer, and the client is dropped.
    double slowMessageSeconds = 20.0;
    double minMessageBytesPerSecond = 1024.0;
};

// Client handshake payload fields (type 3 from the client).
struct ClientHandshake {
    std::uint32_t version = 0;
    std::uint32_t reserved = 0;
    std::string name;
    std::string ticket;
    std::uint16_t system = 0;
    std::uint16_t processor = 0;
    Guid session;
};
XFile WriteClientHandshake(const ClientHandshake& hs);
// Throws std::runtime_error on short data (version and reserved are read first).
ClientHandshake ReadClientHandshake(XFile& payload);

// The system and processor ids this build sends (Linux, X86_64).
inline constexpr std::uint16_t kThisSystemId = 2;
inline constexpr std::uint16_t kThisProcessorId = 2;

// Ticket verification used by the server half before a client is bound. The
// process installs one (the platform's manager); without one every ticket is
// refused.
class ITicketVerifier {
public:
    virtual ~ITicketVerifier() = default;
    virtual bool VerifyClientByTicket(const std::string& ticket) = 0;
};
void SetTicketVerifier(std::shared_ptr<ITicketVerifier> verifier);
std::shared_ptr<ITicketVerifier> GetTicketVerifier();

class Protocol {
public:
    enum class Phase : std::uint32_t {
        Created = 0,
        Disconnected = 1,
        New = 2,
        Handshaking = 3,
        Acknowledgment = 4,
        Connected = 5,
        Failed = 6,
    };
    static const char* GetPhaseName(Phase phase);

    Protocol(std::string name, std::uint32_t version, std::string ticket, Guid session,
             std::uint64_t key);
    virtual ~Protocol();
    Protocol(const Protocol&) = delete;
    Protocol& operator=(const Protocol&) = delete;

    // Replaces `out` with the framed message and advances the sending sequence.
    void WriteMessage(NetMsgType type, double time, const XFile& payload, std::uint64_t key,
                      std::vector<std::uint8_t>& out);
    // Cuts every complete message from the front of `buffer`, checks it and hands it
    // to HandleMessage. False at the first bad message, with its code in `status`.
    bool ConsumeMessages(std::uint16_t& status, std::uint64_t key, std::vector<std::uint8_t>& buffer,
                         std::uint64_t peer);
    // Nothing for a message that is not a status; otherwise the parsed status (code 5
    // "invalid status message" when the payload ends early).
    static std::optional<StatusMessage> GetClientStatusMessage(const MessageHeader& header,
                                                               XFile& payload);
    NetMsgTimestamps MakeTimestamps(const MessageHeader& header);
    std::string TakeLastError();

    void Start();
    void ConnectionLost();

    Phase GetPhase() const { return m_phase.load(); }
    const std::string& GetName() const { return m_name; }
    std::uint32_t GetVersion() const { return m_version; }
    const std::string& GetTicket() const { return m_ticket; }
    const Guid& GetSession() const { return m_session; }
    std::uint64_t GetKey() const { return m_key; }
    double GetPingRoundTrip() const { return m_pingRoundTrip; }
    // Both values 4294967295 until the server's reply gave them.
    std::pair<std::uint32_t, std::uint32_t> GetHandshakeInfoPair() const;

    void SetMaxPayloadBytes(std::uint32_t bytes) { m_maxPayloadBytes = bytes; }
    std::uint32_t GetMaxPayloadBytes() const { return m_maxPayloadBytes; }
    // The limit that holds now: the small one until the connected phase.
    std::uint32_t GetPayloadLimit() const;
    // Messages received and checked so far.
    std::uint64_t GetReceivedCount() const { return m_receiveSequence; }

protected:
    virtual Phase EnterPhase(Phase phase) = 0;
    virtual void HandleMessage(const MessageHeader& header, XFile& payload) = 0;
    virtual void OnConnectionLost() = 0;
    virtual void OnReadyToSend() = 0;
    virtual void OnMessage(NetMsgType type, const NetMsgTimestamps& stamps, XFile& payload) = 0;
    virtual void QueueMsg(NetMsgType type, MessagePriority priority, XFile&& payload) = 0;

    // How texts name the peer of `ConsumeMessages`: "client {}" with its number.
    virtual std::string DescribePeer(std::uint64_t peer) const;

    void Transition(Phase next);
    // Stores the round trip of a ping answer; false when the payload is short.
    bool TakePingResponse(XFile& payload);
    // Ping traffic, answered alike by both halves once connected: a request is echoed
    // back, a response taken (a malformed one is logged as `side`'s and ignored).
    void HandlePing(NetMsgType type, XFile& payload, const char* side);

    std::uint64_t m_sendSequence = 0;
    std::uint64_t m_receiveSequence = 0;
    std::string m_lastError;
    std::atomic<Phase> m_phase{Phase::Created};
    std::string m_name;
    std::uint32_t m_version = 0;
    std::string m_ticket;
    Guid m_session;
    std::uint64_t m_key = 0;
    std::atomic<std::uint64_t> m_handshakeInfo{~0ull}; // low half first on the wire
    double m_firstOffset = -1.0;
    double m_secondOffset = -1.0;
    double m_pingRoundTrip = -1.0;
    std::uint32_t m_maxPayloadBytes = StreamLimits{}.maxPayloadBytes;
};

class ProtocolClient : public Protocol {
public:
    ProtocolClient(std::string name, std::uint32_t version, std::string ticket, Guid session);

    std::uint64_t GetClientId() const { return m_clientId.load(); }

protected:
    Phase EnterPhase(Phase phase) override;
    void HandleMessage(const MessageHeader& header, XFile& payload) override;

    virtual void OnStatusMessage(const StatusMessage& status) = 0;
    virtual void OnReadyToAcknowledge() = 0;
    virtual bool IsAutoAcknowledge() const = 0;

private:
    Phase OnHandshakeMessage(const MessageHeader& header, XFile& payload);
    Phase OnAcknowledgmentMessage(const MessageHeader& header, XFile& payload);
    Phase OnConnectedMessage(const MessageHeader& header, XFile& payload);
    void ReportLocal(std::uint16_t code, std::string text);

    std::atomic<std::uint64_t> m_clientId{0};
};

class ProtocolServer : public Protocol {
public:
    ProtocolServer(std::string name, std::uint32_t version, bool trustWithoutTicket, bool serverFull);

    const std::string& GetClientName() const { return m_clientName; }
    void SetHandshakeInfo(std::uint64_t info) { m_handshakeInfo.store(info); }
    std::uint64_t GetHandshakeInfo() const { return m_handshakeInfo.load(); }
    // The session guid and ticket presented by the client (empty before).
    bool IsTrustWithoutTicket() const { return m_trustWithoutTicket; }
    bool IsServerFull() const { return m_serverFull; }

    virtual std::uint64_t GetClientId() const = 0;

protected:
    Phase EnterPhase(Phase phase) override;
    void HandleMessage(const MessageHeader& header, XFile& payload) override;

    virtual void OnError(const std::string& text, std::uint16_t code) = 0;
    virtual void OnWaitingForClientAcknowledgment() = 0;
    virtual bool OnClientHandshake() = 0;

private:
    Phase OnHandshakeMessage(const MessageHeader& header, XFile& payload);
    Phase OnAcknowledgmentMessage(const MessageHeader& header, XFile& payload);
    Phase OnConnectedMessage(const MessageHeader& header, XFile& payload);
    Phase Refuse(XFile& payload, std::uint16_t code, const std::string& text);

    bool m_trustWithoutTicket = false;
    bool m_serverFull = false;
    std::string m_clientName;
};

} // namespace yq::network
