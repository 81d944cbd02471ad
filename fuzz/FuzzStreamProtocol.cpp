// Fuzz target: received stream bytes cut into messages and run through either half
// of the stream protocol (handshake, acknowledgment, status, ping and connected
// handling) never crash, never read past a message and never hold more than the
// announced-size limit while waiting for a message: before the connected phase the
// small limit for a peer that has not shown who it is.
//
// The first byte is the plan: bit 0 picks the server half, bit 1 frames the rest
// as records (type byte, 16-bit length, bytes) with correct sequence numbers
// instead of taking it as raw wire bytes, bits 2-3 advance the half first (a good
// handshake, then its acknowledgment), bits 4-7 pick the read size.

#include "Network/Stream/Protocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace yq::network;

namespace {

constexpr std::uint32_t kLimit = 1u << 16;

class FuzzClient : public ProtocolClient {
public:
    FuzzClient() : ProtocolClient("scene-stream", 86, "ticket", yq::Guid(1, 2)) { SetMaxPayloadBytes(kLimit); }
    bool Feed(std::vector<std::uint8_t>& b, std::uint16_t& code) { return ConsumeMessages(code, GetKey(), b, ~0ull); }

protected:
    void OnStatusMessage(const StatusMessage& s) override { (void)s.text.size(); }
    void OnReadyToAcknowledge() override { QueueMsg(NetMsgType::Acknowledgment, 0, yq::XFile()); }
    bool IsAutoAcknowledge() const override { return false; }
    void OnConnectionLost() override {}
    void OnReadyToSend() override {}
    void OnMessage(NetMsgType, const NetMsgTimestamps&, yq::XFile& p) override { (void)p.Size(); }
    void QueueMsg(NetMsgType, MessagePriority, yq::XFile&& p) override { (void)p.Size(); }
};

class FuzzServer : public ProtocolServer {
public:
    FuzzServer() : ProtocolServer("scene-stream", 86, true, false) { SetMaxPayloadBytes(kLimit); }
    bool Feed(std::vector<std::uint8_t>& b, std::uint16_t& code) { return ConsumeMessages(code, GetKey(), b, 7); }
    std::uint64_t GetClientId() const override { return 7; }

protected:
    void OnError(const std::string& text, std::uint16_t) override { (void)text.size(); }
    void OnWaitingForClientAcknowledgment() override {}
    bool OnClientHandshake() override { return true; }
    void OnConnectionLost() override {}
    void OnReadyToSend() override {}
    void OnMessage(NetMsgType, const NetMsgTimestamps&, yq::XFile& p) override { (void)p.Size(); }
    void QueueMsg(NetMsgType, MessagePriority, yq::XFile&& p) override { (void)p.Size(); }
};

class Framer : public Protocol {
public:
    Framer() : Protocol("peer", 0, "", yq::Guid(), 0) {}
    void Append(std::vector<std::uint8_t>& to, NetMsgType type, const yq::XFile& payload) {
        std::vector<std::uint8_t> m;
        WriteMessage(type, 0.0, payload, 0, m);
        to.insert(to.end(), m.begin(), m.end());
    }

protected:
    Phase EnterPhase(Phase p) override { return p; }
    void HandleMessage(const MessageHeader&, yq::XFile&) override {}
    void OnConnectionLost() override {}
    void OnReadyToSend() override {}
    void OnMessage(NetMsgType, const NetMsgTimestamps&, yq::XFile&) override {}
    void QueueMsg(NetMsgType, MessagePriority, yq::XFile&&) override {}
};

template <class Half>
void Run(Half& half, const std::vector<std::uint8_t>& wire, std::size_t step) {
    std::vector<std::uint8_t> buffer;
    std::uint16_t code = 0;
    for (std::size_t at = 0; at < wire.size(); at += step) {
        const std::size_t n = std::min(step, wire.size() - at);
        buffer.insert(buffer.end(), wire.begin() + static_cast<std::ptrdiff_t>(at),
                      wire.begin() + static_cast<std::ptrdiff_t>(at + n));
        if (!half.Feed(buffer, code))
            return; // the connection stops receiving after a framing error
        // Whatever waits is at most one incomplete message within the limit.
        const std::uint32_t limit =
            half.GetPhase() == Protocol::Phase::Connected ? kLimit : std::min(kLimit, kMaxUnconnectedPayloadBytes);
        if (buffer.size() >= kHeaderSize + limit)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t plan = data[0];
    const bool server = plan & 1;
    const bool framed = plan & 2;
    const int advance = (plan >> 2) & 3;
    const std::size_t step = 1 + (static_cast<std::size_t>(plan >> 4) * 97);

    std::vector<std::uint8_t> wire;
    Framer peer;
    if (server) {
        if (advance >= 1) {
            ClientHandshake hs;
            hs.version = 86;
            hs.name = "fuzz";
            hs.session = yq::Guid(3, 4);
            peer.Append(wire, NetMsgType::Handshake, WriteClientHandshake(hs));
        }
        if (advance >= 2)
            peer.Append(wire, NetMsgType::Acknowledgment, yq::XFile());
    } else {
        if (advance >= 1) {
            yq::XFile reply;
            reply.Save(std::uint64_t{0});
            reply.Save(std::uint16_t{2});
            reply.Save(std::uint64_t{~0ull});
            reply.Save(std::uint64_t{9});
            peer.Append(wire, NetMsgType::Handshake, reply);
        }
        if (advance >= 2)
            peer.Append(wire, NetMsgType::Acknowledgment, yq::XFile());
    }
    if (framed) {
        std::size_t at = 1;
        while (at + 3 <= size) {
            const std::uint8_t type = data[at] % 9;
            const std::size_t len = data[at + 1] | (static_cast<std::size_t>(data[at + 2]) << 8);
            at += 3;
            const std::size_t n = std::min(len, size - at);
            peer.Append(wire, static_cast<NetMsgType>(type), yq::XFile(data + at, n));
            at += n;
        }
    } else {
        wire.insert(wire.end(), data + 1, data + size);
    }

    if (server) {
        FuzzServer s;
        s.Start();
        Run(s, wire, step);
    } else {
        FuzzClient c;
        c.Start();
        Run(c, wire, step);
    }
    // The payload parsers on their own.
    yq::XFile raw(data + 1, size - 1);
    try {
        (void)ReadClientHandshake(raw);
    } catch (const std::exception&) {
    }
    MessageHeader h{};
    h.type = 6;
    yq::XFile status(data + 1, size - 1);
    (void)Protocol::GetClientStatusMessage(h, status);
    return 0;
}
