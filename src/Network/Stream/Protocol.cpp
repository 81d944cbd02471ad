/*
 * Frames and checks the messages of a stream connection and steps both ends through the handshake.
 * WriteMessage numbers and optionally hashes an outgoing message; ConsumeMessages cuts received
 * bytes into messages, checks them and passes them to HandleMessage of the client or server half.
 * That picks a handler by the current phase, and the phase the handler returns goes to Transition,
 * whose EnterPhase step queues the replies. In a normal run the client sends its handshake, the
 * server answers with key, info and client id, and an acknowledgment each way makes both
 * Connected. The sequence counters tie both ends together, so messages must go out in the order
 * they were written.
 */
#include "Network/Stream/Protocol.h"

#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Core/YQType.h"
#include "kq_t/Crc32.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace yq::network {

namespace {

// Type registry ids used to turn the system and processor codes of a client's handshake into names
// for the log.
constexpr std::uint16_t kSystemEnumId = 202;
constexpr std::uint16_t kProcessorEnumId = 203;

// The key is hashed ahead of the payload, so equal payloads give different values under different
// keys. It goes in as its in-memory bytes, so both ends need the same byte order. The message
// header is not covered.
std::uint32_t HashOf(std::uint64_t key, const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0;
    Crc32::Update(crc, &key, sizeof key);
    Crc32::Update(crc, data, size);
    return crc;
}

// Refuses an over-long text by its length field, before its bytes are taken.
void LoadBoundedString(XFile& in, std::string& out, std::uint32_t cap, const char* what) {
    const std::uint64_t at = in.GetReadPos();
    std::uint32_t n = in.Load<std::uint8_t>();
    // A length byte of 255 means that the real length follows in 32 bits: a text of 300 bytes
    // starts with 255 and then 300.
    if (n == 255)
        n = in.LoadU32();
    if (n > cap)
        throw std::runtime_error(fmt::format("{} of {} bytes, above the limit of {} bytes", what, n, cap));
    // Goes back to the length field, since LoadString reads it again itself.
    in.SetReadPos(at);
    in.LoadString(out);
}

// Both this mutex and the slot below are built on first use, so they exist even for a caller that
// runs during static initialisation.
std::mutex& VerifierMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<ITicketVerifier>& VerifierSlot() {
    static std::shared_ptr<ITicketVerifier> v;
    return v;
}

} // namespace

// The code is the index into the table, so entries must keep their order and new ones go at the
// end. The empty slot 12 holds the place that puts the session text at 13. That code, like those
// past the end, gets the unrecognized text.
std::string_view GetStatusMessageText(std::uint16_t code) {
    // Built once, before any thread can ask (a constant table).
    static constexpr std::string_view kTexts[] = {
        "unknown status message",
        "non Korvane message header",
        "data hash mismatch",
        "out of order message",
        "incompatible versions",
        "invalid status message",
        "unexpected message type during handshake",
        "invalid handshake data",
        "unexpected message type during acknowledgment",
        "unexpected message type",
        "invalid connection ticket",
        "server is full",
        "", // 12 carries only its reason text
        "client session already bound on this stream",
    };
    if (code < std::size(kTexts) && code != status::Disconnected)
        return kTexts[code];
    return "unrecognized status message";
}

// GetClientStatusMessage reads these fields back in the same order. Whether a status is remote is
// not sent; the reader sets it.
XFile MakeStatusPayload(std::uint8_t state, std::uint16_t code, std::string_view text) {
    XFile f;
    f.Save(state);
    f.Save(code);
    f.SaveString(text);
    return f;
}

// The field order is shared with ReadClientHandshake and with ProtocolServer::OnHandshakeMessage,
// which reads the fields itself. A change here has to be made in all three.
XFile WriteClientHandshake(const ClientHandshake& hs) {
    XFile f;
    f.Save(hs.version);
    f.Save(hs.reserved);
    f.SaveString(hs.name);
    f.SaveString(hs.ticket);
    f.Save(hs.system);
    f.Save(hs.processor);
    XFileWrite(f, hs.session);
    return f;
}

// Throws when the name or ticket exceeds its limit. Bytes left after the session are not looked at
// and stay for the caller.
ClientHandshake ReadClientHandshake(XFile& payload) {
    ClientHandshake hs;
    payload.Load(hs.version);
    payload.Load(hs.reserved);
    LoadBoundedString(payload, hs.name, kMaxStreamNameBytes, "stream name");
    LoadBoundedString(payload, hs.ticket, kMaxTicketBytes, "connection ticket");
    payload.Load(hs.system);
    payload.Load(hs.processor);
    XFileRead(payload, hs.session);
    return hs;
}

void SetTicketVerifier(std::shared_ptr<ITicketVerifier> verifier) {
    std::lock_guard lock(VerifierMutex());
    VerifierSlot() = std::move(verifier);
}

// Returns a shared pointer of its own, so a verifier replaced during a ticket check lives until
// that check ends.
std::shared_ptr<ITicketVerifier> GetTicketVerifier() {
    std::lock_guard lock(VerifierMutex());
    return VerifierSlot();
}

// ---- Protocol ------------------------------------------------------------------------

const char* Protocol::GetPhaseName(Phase phase) {
    switch (phase) {
    case Phase::Created: return "Created";
    case Phase::Disconnected: return "Disconnected";
    case Phase::New: return "New";
    case Phase::Handshaking: return "Handshaking";
    case Phase::Acknowledgment: return "Acknowledgment";
    case Phase::Connected: return "Connected";
    case Phase::Failed: return "Failed";
    }
    return "InvalidPhase";
}

Protocol::Protocol(std::string name, std::uint32_t version, std::string ticket, Guid session,
                   std::uint64_t key)
    : m_name(std::move(name)), m_version(version), m_ticket(std::move(ticket)), m_session(session),
      m_key(key) {}

Protocol::~Protocol() = default;

// The low half comes first, as in the handshake reply: 0x0000000200000001 gives {1, 2}.
std::pair<std::uint32_t, std::uint32_t> Protocol::GetHandshakeInfoPair() const {
    const std::uint64_t info = m_handshakeInfo.load();
    return {static_cast<std::uint32_t>(info), static_cast<std::uint32_t>(info >> 32)};
}

// Builds one complete message in `out`, replacing its content. Each call uses up a sequence
// number, so a message that is written must also be sent, once and in order; the receiver gives up
// the connection at a gap.
void Protocol::WriteMessage(NetMsgType type, double time, const XFile& payload, std::uint64_t key,
                            std::vector<std::uint8_t>& out) {
    // The header's size field has 32 bits. Checked before the sequence number is taken, so a
    // refused payload leaves no gap.
    if (payload.Size() > 0xFFFFFFFFull)
        throw std::length_error("stream message payload of 4 GiB or more");
    MessageHeader h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.sequence = m_sendSequence++;
    h.type = static_cast<std::uint32_t>(type);
    h.size = static_cast<std::uint32_t>(payload.Size());
    // With key 0 the hash keeps the zeros from the initialisation, which the receiver reads as a
    // message without a hash.
    if (key != 0)
        Crc32::StoreBigEndian(HashOf(key, payload.Bytes(), payload.Size()), h.hash);
    // The first slot is the caller's time and the second the time of writing, so the receiver can
    // measure from either. The six remaining slots are marked unset with -1.
    h.times[0] = time;
    h.times[1] = GetAppTime();
    for (int i = 2; i < 8; ++i)
        h.times[i] = -1.0;
    // Sized once and copied into (g++ 12 at -O3 misreads two inserts into a reserved
    // vector as an overflow).
    out.resize(kHeaderSize + payload.Size());
    std::memcpy(out.data(), &h, kHeaderSize);
    // memcpy must not be given a null pointer, even for zero bytes, so an empty payload is
    // skipped.
    if (payload.Size() != 0)
        std::memcpy(out.data() + kHeaderSize, payload.Bytes(), payload.Size());
}

// Handles the complete messages in `buffer` and returns true once too few bytes are left for
// another; that tail stays for the next call. False means that the stream broke a rule, with the
// reason in `statusOut`. With two whole messages and 10 bytes of a third, both are handled and the
// 10 bytes remain. The key is fixed for the whole call, while the payload limit is read again for
// each message.
bool Protocol::ConsumeMessages(std::uint16_t& statusOut, std::uint64_t key,
                               std::vector<std::uint8_t>& buffer, std::uint64_t peer) {
    // Complete messages are cut from the front; the consumed bytes are dropped
    // once per call rather than once per message.
    std::size_t offset = 0;
    auto dropConsumed = [&] {
        if (offset)
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    };
    while (buffer.size() - offset >= kHeaderSize) {
        const std::uint8_t* at = buffer.data() + offset;
        if (std::memcmp(at, kMagic, sizeof kMagic) != 0) {
            dropConsumed();
            statusOut = status::BadHeader;
            return false;
        }
        MessageHeader header;
        // Copied out because a message can start at an offset that is not aligned for the header's
        // fields.
        std::memcpy(&header, at, kHeaderSize);
        // Taken per message: the connected phase may begin within this buffer.
        const std::uint32_t limit = GetPayloadLimit();
        if (header.size > limit) {
            // Waiting for the whole message would let one peer make this side
            // buffer up to 4 GiB before anything is checked.
            m_lastError = fmt::format("{}, message of {} bytes announced, above the limit of {} bytes",
                                      DescribePeer(peer), header.size, limit);
            YQ_LOG_WARN("Protocol '{}': {}", m_name, m_lastError);
            dropConsumed();
            statusOut = status::BadHeader;
            return false;
        }
        if (buffer.size() - offset < kHeaderSize + header.size)
            break;
        XFile payload(at + kHeaderSize, header.size);
        // Moved on before the sequence and hash checks, so a message refused by them is dropped
        // from the buffer as well.
        offset += kHeaderSize + header.size;

        // Nothing is reordered or skipped: when 5 is expected and 7 arrives, the connection is
        // given up.
        if (header.sequence != m_receiveSequence) {
            m_lastError = fmt::format("{}, out of order message, expected {}, received {}", DescribePeer(peer),
                                      m_receiveSequence, header.sequence);
            YQ_LOG_CRITICAL("{}", m_lastError);
            dropConsumed();
            statusOut = status::OutOfOrder;
            return false;
        }
        ++m_receiveSequence;

        // A hash and reserved field that are both zero mark a message written without a key, and
        // no comparison is made. When either is set, the hash must match.
        if (key != 0 && (header.hash[0] | header.hash[1] | header.hash[2] | header.hash[3] |
                         header.reserved) != 0) {
            std::uint8_t expected[4];
            Crc32::StoreBigEndian(HashOf(key, payload.Bytes(), payload.Size()), expected);
            if (std::memcmp(expected, header.hash, 4) != 0) {
                dropConsumed();
                statusOut = status::HashMismatch;
                return false;
            }
        }
        // This can change the phase, and the loop goes on with the messages behind it. After a
        // failure they are still cut and checked here, but both halves ignore them in phase
        // Failed.
        HandleMessage(header, payload);
    }
    dropConsumed();
    return true;
}

// Empty just when the type is not Status, so callers that have tested the type may dereference the
// result. An unreadable status becomes a local InvalidStatus message with state 0.
std::optional<StatusMessage> Protocol::GetClientStatusMessage(const MessageHeader& header,
                                                              XFile& payload) {
    if (header.type != static_cast<std::uint32_t>(NetMsgType::Status))
        return std::nullopt;
    StatusMessage s;
    try {
        payload.Load(s.state);
        payload.Load(s.code);
        payload.LoadString(s.text);
    } catch (const std::exception&) {
        return StatusMessage{0, false, status::InvalidStatus,
                             std::string(GetStatusMessageText(status::InvalidStatus))};
    }
    if (const std::size_t rest = payload.Remaining()) {
        YQ_LOG_WARN("discarding unexpected status message data ({} bytes)", rest);
        payload.Clear();
    }
    // Marks a status that really came from the peer; ClientStream counts no other status as an
    // answer.
    s.remote = true;
    return s;
}

// The first message sets a baseline that contains both the clock difference and its own travel
// time; slots 5 and 6 then tell how much later than that a message arrived. If the first is
// stamped 100 and received at 103, the offset is 3; one stamped 110 and received at 113.5 gives
// 0.5.
NetMsgTimestamps Protocol::MakeTimestamps(const MessageHeader& header) {
    const double receive = GetAppTime();
    // A negative offset counts as not measured yet. The baseline is then taken from this message,
    // whose own slots 5 and 6 come out as 0.
    if (m_firstOffset < 0.0) {
        m_firstOffset = receive - header.times[0];
        m_secondOffset = receive - header.times[1];
    }
    NetMsgTimestamps t;
    t[0] = header.times[0];
    t[1] = header.times[1];
    t[2] = receive;
    t[3] = m_firstOffset;
    t[4] = m_secondOffset;
    t[5] = receive - header.times[0] - m_firstOffset;
    t[6] = receive - header.times[1] - m_secondOffset;
    t[7] = m_pingRoundTrip;
    return t;
}

std::string Protocol::DescribePeer(std::uint64_t peer) const { return fmt::format("client {}", peer); }

// Until the connected phase a peer may announce no more than the smaller of the two limits, so one
// that has not finished the handshake cannot make this side buffer large messages.
std::uint32_t Protocol::GetPayloadLimit() const {
    if (m_phase.load() == Phase::Connected)
        return m_maxPayloadBytes;
    return std::min(m_maxPayloadBytes, kMaxUnconnectedPayloadBytes);
}

// Reading the text also clears it, so an old reason is not reported for a later failure.
std::string Protocol::TakeLastError() { return std::exchange(m_lastError, {}); }

// Goes on until EnterPhase returns the phase just entered. On the server, Handshaking queues the
// reply and returns Acknowledgment, which returns itself and ends the loop. Passing the current
// phase does nothing, which is how message handlers stay where they are.
void Protocol::Transition(Phase next) {
    while (next != m_phase.load()) {
        // Stored before EnterPhase runs, so the hooks called from there already see the new phase.
        m_phase.store(next);
        next = EnterPhase(next);
    }
}

// Entering New makes the client send its handshake and go on to Handshaking, while the server
// stays in New until that handshake arrives.
void Protocol::Start() { Transition(Phase::New); }

// A second loss without a new start ends in Failed and does not call the hook again.
void Protocol::ConnectionLost() {
    if (m_phase.load() == Phase::Disconnected) {
        YQ_LOG_ERROR("Protocol '{}': lost connection when already in the disconnected state", m_name);
        Transition(Phase::Failed);
        return;
    }
    // Called before the phase changes, so the hook can still see in which phase the connection was
    // lost.
    OnConnectionLost();
    Transition(Phase::Disconnected);
}

// The payload is this side's own send time, returned by the peer, so the two clocks need not
// agree: sent at 12.0 and back at 12.05 gives 0.05. A payload too short for a double returns false
// and keeps the last measured value.
bool Protocol::TakePingResponse(XFile& payload) {
    if (payload.Remaining() < sizeof(double))
        return false;
    const double sent = payload.Load<double>();
    m_pingRoundTrip = GetAppTime() - sent;
    return true;
}

void Protocol::HandlePing(NetMsgType type, XFile& payload, const char* side) {
    // The request's bytes go back unchanged, as the requester measures the round trip from them.
    if (type == NetMsgType::PingRequest)
        QueueMsg(NetMsgType::PingResponse, kProtocolPriority, XFile(payload.Data()));
    else if (!TakePingResponse(payload))
        YQ_LOG_WARN("{} '{}': malformed PingResponse, ignored", side, m_name);
}

// ---- client half -----------------------------------------------------------------------

ProtocolClient::ProtocolClient(std::string name, std::uint32_t version, std::string ticket,
                               Guid session)
    : Protocol(std::move(name), version, std::move(ticket), session, 0) {}

// Reports a failure found on this side through the same hook as the peer's status messages;
// `remote` is false so the two can be told apart.
void ProtocolClient::ReportLocal(std::uint16_t code, std::string text) {
    OnStatusMessage(StatusMessage{0, false, code, std::move(text)});
}

Protocol::Phase ProtocolClient::EnterPhase(Phase phase) {
    switch (phase) {
    case Phase::New: {
        YQ_LOG_DEBUG("Client '{}': enter New", m_name);
        // The id of an earlier connection must not show until the server's reply brings a new one.
        m_clientId.store(0);
        ClientHandshake hs;
        hs.version = m_version;
        hs.name = m_name;
        hs.ticket = m_ticket;
        hs.system = kThisSystemId;
        hs.processor = kThisProcessorId;
        hs.session = m_session;
        QueueMsg(NetMsgType::Handshake, kProtocolPriority, WriteClientHandshake(hs));
        return Phase::Handshaking;
    }
    // The acknowledgment is either queued here, empty, or left to the owner once it is told that
    // the stream is ready. The phase then stays until the server's own acknowledgment arrives.
    case Phase::Acknowledgment:
        YQ_LOG_DEBUG("Client '{}': enter Acknowledgment", m_name);
        if (IsAutoAcknowledge())
            QueueMsg(NetMsgType::Acknowledgment, kProtocolPriority, XFile());
        else
            OnReadyToAcknowledge();
        return Phase::Acknowledgment;
    case Phase::Connected:
        YQ_LOG_DEBUG("Client '{}': enter Connected", m_name);
        OnReadyToSend();
        return Phase::Connected;
    default:
        return phase;
    }
}

// The client expects messages from Handshaking on. One that arrives in an earlier phase or after a
// disconnect is reported and fails the connection.
void ProtocolClient::HandleMessage(const MessageHeader& header, XFile& payload) {
    switch (m_phase.load()) {
    case Phase::Handshaking: Transition(OnHandshakeMessage(header, payload)); break;
    case Phase::Acknowledgment: Transition(OnAcknowledgmentMessage(header, payload)); break;
    case Phase::Connected: Transition(OnConnectedMessage(header, payload)); break;
    case Phase::Failed: break;
    default:
        ReportLocal(status::Unknown, "default state error");
        Transition(Phase::Failed);
        break;
    }
}

// Reads the server's reply: key, reply version, handshake info as low and high halves, then the
// client id. A reply of just the 8 key bytes is accepted, and version 1 may stop short within the
// info. Version 2 must be complete, which takes 8 + 2 + 8 + 8 = 26 bytes.
Protocol::Phase ProtocolClient::OnHandshakeMessage(const MessageHeader& header, XFile& payload) {
    YQ_LOG_DEBUG("Client '{}': handshake message", m_name);
    const auto type = static_cast<NetMsgType>(header.type);
    if (type == NetMsgType::Handshake) {
        std::uint16_t replyVersion = 0;
        try {
            m_key = payload.LoadU64();
            if (payload.Remaining()) {
                // Older servers end their reply anywhere after the key: a short field
                // counts as absent until the reply version says the fields must be there.
                try {
                    payload.Load(replyVersion);
                    if (replyVersion >= 1) {
                        const std::uint32_t low = payload.LoadU32();
                        const std::uint32_t high = payload.LoadU32();
                        m_handshakeInfo.store(low | (static_cast<std::uint64_t>(high) << 32));
                    }
                } catch (const std::exception&) {
                    if (replyVersion >= 2)
                        throw;
                }
                // Stands outside the inner try on purpose of the version rule: a version 2 reply
                // without its id reaches the outer catch and fails the handshake.
                if (replyVersion >= 2)
                    m_clientId.store(payload.LoadU64());
            }
            return Phase::Acknowledgment;
        } catch (const std::exception& e) {
            YQ_LOG_ERROR("network data exception: {}", e.what());
        } catch (...) {
            YQ_LOG_ERROR("unknown network data exception");
        }
        ReportLocal(status::InvalidHandshake, std::string(GetStatusMessageText(status::InvalidHandshake)));
        payload.Clear();
        return Phase::Failed;
    }
    if (type == NetMsgType::Status) {
        const std::optional<StatusMessage> s = GetClientStatusMessage(header, payload);
        OnStatusMessage(*s);
        // A status with state 1 lets the handshake go on without a reply message; any other state
        // ends it. An unreadable status has state 0 and so ends it too.
        if (s->state == 1)
            return Phase::Acknowledgment;
        payload.Clear();
        return Phase::Failed;
    }
    ReportLocal(status::UnexpectedTypeInHandshake,
                std::string(GetStatusMessageText(status::UnexpectedTypeInHandshake)));
    payload.Clear();
    return Phase::Failed;
}

// The server's acknowledgment is the last step before data may flow. Any other type ends the
// connection here, a Status or a ping included.
Protocol::Phase ProtocolClient::OnAcknowledgmentMessage(const MessageHeader& header, XFile& payload) {
    YQ_LOG_DEBUG("Client '{}': acknowledgment message", m_name);
    if (static_cast<NetMsgType>(header.type) == NetMsgType::Acknowledgment) {
        if (payload.Size())
            YQ_LOG_WARN("Client: received unexpected acknowledgment data, discarded");
        return Phase::Connected;
    }
    ReportLocal(status::UnexpectedTypeInAcknowledgment,
                std::string(GetStatusMessageText(status::UnexpectedTypeInAcknowledgment)));
    return Phase::Failed;
}

// A status is passed on and leaves the connection up, whereas a repeated handshake or
// acknowledgment ends it. Types not listed here are the owner's data and get timestamps on the
// way.
Protocol::Phase ProtocolClient::OnConnectedMessage(const MessageHeader& header, XFile& payload) {
    switch (static_cast<NetMsgType>(header.type)) {
    case NetMsgType::Handshake:
    case NetMsgType::Acknowledgment:
        ReportLocal(status::UnexpectedType, std::string(GetStatusMessageText(status::UnexpectedType)));
        return Phase::Failed;
    case NetMsgType::Status:
        OnStatusMessage(*GetClientStatusMessage(header, payload));
        return Phase::Connected;
    case NetMsgType::PingRequest:
    case NetMsgType::PingResponse:
        HandlePing(static_cast<NetMsgType>(header.type), payload, "Client");
        return Phase::Connected;
    default:
        OnMessage(static_cast<NetMsgType>(header.type), MakeTimestamps(header), payload);
        return Phase::Connected;
    }
}

// ---- server half -----------------------------------------------------------------------

ProtocolServer::ProtocolServer(std::string name, std::uint32_t version, bool trustWithoutTicket,
                               bool serverFull)
    : Protocol(std::move(name), version, std::string(), Guid(), 0),
      m_trustWithoutTicket(trustWithoutTicket), m_serverFull(serverFull) {}

Protocol::Phase ProtocolServer::EnterPhase(Phase phase) {
    switch (phase) {
    // A phase the server just passes through: it queues the reply and moves on to wait for the
    // acknowledgment within the same Transition.
    case Phase::Handshaking: {
        YQ_LOG_DEBUG("Server '{}': enter Handshaking", m_name);
        XFile reply;
        reply.Save(m_key);
        // Reply version 2 promises the client that the info and the client id follow; it refuses a
        // version 2 reply that lacks them.
        reply.Save(static_cast<std::uint16_t>(2));
        const std::uint64_t info = m_handshakeInfo.load();
        reply.Save(static_cast<std::uint32_t>(info));
        reply.Save(static_cast<std::uint32_t>(info >> 32));
        reply.Save(GetClientId());
        QueueMsg(NetMsgType::Handshake, kProtocolPriority, std::move(reply));
        return Phase::Acknowledgment;
    }
    case Phase::Acknowledgment:
        YQ_LOG_DEBUG("Server '{}': enter Acknowledgment", m_name);
        OnWaitingForClientAcknowledgment();
        return Phase::Acknowledgment;
    case Phase::Connected:
        YQ_LOG_DEBUG("Server '{}': enter Connected", m_name);
        OnReadyToSend();
        return Phase::Connected;
    default:
        return phase;
    }
}

// New is the phase in which the server waits for the client's handshake. Handshaking has no case,
// because Transition leaves it again within the same call.
void ProtocolServer::HandleMessage(const MessageHeader& header, XFile& payload) {
    switch (m_phase.load()) {
    case Phase::New: Transition(OnHandshakeMessage(header, payload)); break;
    case Phase::Acknowledgment: Transition(OnAcknowledgmentMessage(header, payload)); break;
    case Phase::Connected: Transition(OnConnectedMessage(header, payload)); break;
    case Phase::Failed: break;
    default:
        OnError(std::string(), status::Unknown);
        Transition(Phase::Failed);
        break;
    }
}

// Returns Failed so that a check can report and leave in one statement. OnError runs before the
// caller's Transition, so it still sees the phase in which the handshake was refused.
Protocol::Phase ProtocolServer::Refuse(XFile& payload, std::uint16_t code, const std::string& text) {
    payload.Clear();
    OnError(text, code);
    return Phase::Failed;
}

// Checks from cheap to binding: message type, free places, version, the remaining fields, the
// ticket, and last the session. The first failed check decides which status code is reported.
Protocol::Phase ProtocolServer::OnHandshakeMessage(const MessageHeader& header, XFile& payload) {
    YQ_LOG_DEBUG("Server '{}': handshake message", m_name);
    auto fixed = [](std::uint16_t code) { return std::string(GetStatusMessageText(code)); };
    if (static_cast<NetMsgType>(header.type) != NetMsgType::Handshake)
        return Refuse(payload, status::UnexpectedTypeInHandshake, fixed(status::UnexpectedTypeInHandshake));
    // Tested before the payload is read, so a full server answers ServerFull whatever the
    // handshake contains.
    if (m_serverFull)
        return Refuse(payload, status::ServerFull, fixed(status::ServerFull));
    try {
        const std::uint32_t version = payload.LoadU32();
        (void)payload.LoadU32();
        // Compared before the texts are read, so a client of another version is told of the
        // mismatch even if the rest of its handshake has a different layout.
        if (version != m_version)
            return Refuse(payload, status::IncompatibleVersions,
                          fmt::format("Streaming version mismatch: client({}) vs server({})", version,
                                      m_version));
        LoadBoundedString(payload, m_clientName, kMaxStreamNameBytes, "stream name");
        LoadBoundedString(payload, m_ticket, kMaxTicketBytes, "connection ticket");
        const std::uint16_t system = payload.Load<std::uint16_t>();
        const std::uint16_t processor = payload.Load<std::uint16_t>();
        XFileRead(payload, m_session);
        YQ_LOG_INFO("handshake with client: '{}', OS: {}, CPU: {}, session: {}", m_clientName,
                    YQTypeEnumToStringById(kSystemEnumId, system),
                    YQTypeEnumToStringById(kProcessorEnumId, processor), m_session.ToString());
    } catch (const std::exception& e) {
        YQ_LOG_WARN("Server '{}': unreadable handshake: {}", m_name, e.what());
        return Refuse(payload, status::InvalidHandshake, fixed(status::InvalidHandshake));
    } catch (...) {
        return Refuse(payload, status::InvalidHandshake, fixed(status::InvalidHandshake));
    }
    if (!m_trustWithoutTicket) {
        const std::shared_ptr<ITicketVerifier> verifier = GetTicketVerifier();
        // Starts as false, so a missing verifier, a check that throws a std::exception and a
        // rejected ticket all end in the same refusal.
        bool ok = false;
        if (!verifier) {
            YQ_LOG_WARN("Server '{}': no ticket verifier is installed, refusing client '{}'", m_name,
                        m_clientName);
        } else {
            try {
                ok = verifier->VerifyClientByTicket(m_ticket);
            } catch (const std::exception& e) {
                YQ_LOG_WARN("Server '{}': ticket check failed: {}", m_name, e.what());
            }
        }
        if (!ok)
            return Refuse(payload, status::InvalidTicket, fixed(status::InvalidTicket));
    }
    // Called once the ticket has been accepted or is not required, so a client refused earlier
    // does not reach the session binding.
    if (!OnClientHandshake())
        return Refuse(payload, status::SessionAlreadyBound, fixed(status::SessionAlreadyBound));
    // Extra bytes after the known fields are dropped with a warning and do not fail the handshake.
    if (const std::size_t rest = payload.Remaining()) {
        YQ_LOG_WARN("discarding unexpected handshake data ({} bytes)", rest);
        payload.Clear();
    }
    return Phase::Handshaking;
}

Protocol::Phase ProtocolServer::OnAcknowledgmentMessage(const MessageHeader& header, XFile& payload) {
    YQ_LOG_DEBUG("Server '{}': acknowledgment message", m_name);
    if (static_cast<NetMsgType>(header.type) == NetMsgType::Acknowledgment) {
        // Data sent along with the acknowledgment reaches the owner as a message of that type,
        // while the phase is still Acknowledgment and before OnReadyToSend.
        if (payload.Size())
            OnMessage(NetMsgType::Acknowledgment, MakeTimestamps(header), payload);
        // Queued before the Connected phase calls OnReadyToSend: a client still waiting for this
        // acknowledgment fails on any other message type.
        QueueMsg(NetMsgType::Acknowledgment, kProtocolPriority, XFile());
        return Phase::Connected;
    }
    OnError(std::string(GetStatusMessageText(status::UnexpectedTypeInAcknowledgment)),
            status::UnexpectedTypeInAcknowledgment);
    return Phase::Failed;
}

// Differs from the client half in two types: a repeated acknowledgment is discarded with a warning
// and the connection stays up, and a Status has no case of its own, so it reaches the owner
// through OnMessage.
Protocol::Phase ProtocolServer::OnConnectedMessage(const MessageHeader& header, XFile& payload) {
    switch (static_cast<NetMsgType>(header.type)) {
    case NetMsgType::Handshake:
        OnError(std::string(GetStatusMessageText(status::UnexpectedType)), status::UnexpectedType);
        return Phase::Failed;
    case NetMsgType::Acknowledgment:
        YQ_LOG_WARN("Server: unexpected Acknowledgment message type, discarded, did you send "
                    "Acknowledgment message from auto acknowledgment client?");
        return Phase::Connected;
    case NetMsgType::PingRequest:
    case NetMsgType::PingResponse:
        HandlePing(static_cast<NetMsgType>(header.type), payload, "Server");
        return Phase::Connected;
    default:
        OnMessage(static_cast<NetMsgType>(header.type), MakeTimestamps(header), payload);
        return Phase::Connected;
    }
}

} // namespace yq::network
