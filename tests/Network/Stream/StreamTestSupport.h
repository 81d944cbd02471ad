#pragma once
// Shared pieces of the stream tests: the logger for the whole binary, a reader of
// the log lines written since a point, protocol halves that record what they are
// told, and bounded waits.

#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Network/Stream/Protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace streamtest {

using namespace yq::network;

class LoggingEnvironment : public ::testing::Environment {
public:
    void SetUp() override { yq::Logging::Init("net-test", 5, false, 1); }
    // The logger stays up: threads of a failed test may still log while the
    // binary ends.
};

// Lines logged since construction.
class LogWatch {
public:
    LogWatch() : m_since(yq::YQLog::Get().GetLastEntryId()) {}
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        for (auto& e : yq::YQLog::Get().GetEntriesSince(m_since))
            out.push_back(e.text);
        return out;
    }
    bool Has(const std::string& part) const {
        for (auto& l : Lines())
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    int Count(const std::string& part) const {
        int n = 0;
        for (auto& l : Lines())
            if (l.find(part) != std::string::npos)
                ++n;
        return n;
    }

private:
    std::uint64_t m_since;
};

// Waits up to `seconds` for the condition; true when it held. The default is a deadline
// only a hang reaches: a loaded machine can take seconds over what a quiet one does at once.
inline bool WaitFor(const std::function<bool()>& cond, double seconds = 60.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
}

// Frames messages as a peer would (its own sending sequence).
class Framer : public Protocol {
public:
    explicit Framer(std::uint64_t key = 0) : Protocol("framer", 0, "", yq::Guid(), key) {}
    std::vector<std::uint8_t> Frame(NetMsgType type, const yq::XFile& payload, std::uint64_t key = 0) {
        std::vector<std::uint8_t> out;
        WriteMessage(type, 1.0, payload, key, out);
        return out;
    }
    void Append(std::vector<std::uint8_t>& to, NetMsgType type, const yq::XFile& payload,
                std::uint64_t key = 0) {
        auto m = Frame(type, payload, key);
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

// Records every message the framing hands on; connected unless told otherwise (the
// framing takes only short messages before).
class Collector : public Protocol {
public:
    explicit Collector(std::uint64_t key = 0, bool connected = true) : Protocol("collector", 0, "", yq::Guid(), key) {
        if (connected)
            m_phase.store(Phase::Connected);
    }
    std::vector<std::pair<MessageHeader, std::string>> got;
    bool Feed(std::vector<std::uint8_t>& bytes, std::uint16_t& code, std::uint64_t peer = ~0ull) {
        return ConsumeMessages(code, GetKey(), bytes, peer);
    }
    using Protocol::MakeTimestamps;

protected:
    Phase EnterPhase(Phase p) override { return p; }
    void HandleMessage(const MessageHeader& h, yq::XFile& p) override { got.emplace_back(h, p.Data()); }
    void OnConnectionLost() override {}
    void OnReadyToSend() override {}
    void OnMessage(NetMsgType, const NetMsgTimestamps&, yq::XFile&) override {}
    void QueueMsg(NetMsgType, MessagePriority, yq::XFile&&) override {}
};

struct Queued {
    NetMsgType type;
    MessagePriority priority;
    std::string payload;
};
struct Delivered {
    NetMsgType type;
    std::string payload;
    NetMsgTimestamps stamps;
};

// A client half that records every hook.
class RecordingClient : public ProtocolClient {
public:
    explicit RecordingClient(bool autoAck = false, std::uint32_t version = 86, std::string ticket = "t",
                             yq::Guid session = yq::Guid(1, 2))
        : ProtocolClient("scene-stream", version, std::move(ticket), session), autoAck(autoAck) {}
    using ProtocolClient::HandleMessage;

    bool autoAck;
    std::vector<Queued> queued;
    std::vector<Delivered> delivered;
    std::vector<StatusMessage> statuses;
    std::vector<std::string> headerOrder; // every message handled, by type
    int readyToAck = 0, readyToSend = 0, lost = 0;

    bool Feed(std::vector<std::uint8_t>& bytes, std::uint16_t& code) {
        return ConsumeMessages(code, GetKey(), bytes, ~0ull);
    }

protected:
    void OnStatusMessage(const StatusMessage& s) override { statuses.push_back(s); }
    void OnReadyToAcknowledge() override { ++readyToAck; }
    bool IsAutoAcknowledge() const override { return autoAck; }
    void OnConnectionLost() override { ++lost; }
    void OnReadyToSend() override { ++readyToSend; }
    void OnMessage(NetMsgType type, const NetMsgTimestamps& st, yq::XFile& p) override {
        delivered.push_back({type, p.Data(), st});
    }
    void QueueMsg(NetMsgType type, MessagePriority pr, yq::XFile&& p) override {
        queued.push_back({type, pr, p.Data()});
    }
};

// A server half that records every hook; the handshake binding answer is set by
// the test.
class RecordingServer : public ProtocolServer {
public:
    explicit RecordingServer(std::uint32_t version = 86, bool trust = true, bool full = false)
        : ProtocolServer("scene-stream", version, trust, full) {}

    bool bindAnswer = true;
    std::uint64_t clientId = 7;
    std::vector<Queued> queued;
    std::vector<Delivered> delivered;
    std::vector<std::pair<std::string, std::uint16_t>> errors;
    int waitingForAck = 0, connected = 0, lost = 0, handshakes = 0;

    std::uint64_t GetClientId() const override { return clientId; }
    bool Feed(std::vector<std::uint8_t>& bytes, std::uint16_t& code) {
        return ConsumeMessages(code, GetKey(), bytes, clientId);
    }

protected:
    void OnError(const std::string& text, std::uint16_t code) override { errors.emplace_back(text, code); }
    void OnWaitingForClientAcknowledgment() override { ++waitingForAck; }
    bool OnClientHandshake() override {
        ++handshakes;
        return bindAnswer;
    }
    void OnConnectionLost() override { ++lost; }
    void OnReadyToSend() override { ++connected; }
    void OnMessage(NetMsgType type, const NetMsgTimestamps& st, yq::XFile& p) override {
        delivered.push_back({type, p.Data(), st});
    }
    void QueueMsg(NetMsgType type, MessagePriority pr, yq::XFile&& p) override {
        queued.push_back({type, pr, p.Data()});
    }
};

inline yq::XFile HandshakeOf(std::uint32_t version, const std::string& name, const std::string& ticket,
                             yq::Guid session) {
    ClientHandshake hs;
    hs.version = version;
    hs.name = name;
    hs.ticket = ticket;
    hs.system = kThisSystemId;
    hs.processor = kThisProcessorId;
    hs.session = session;
    return WriteClientHandshake(hs);
}

} // namespace streamtest
