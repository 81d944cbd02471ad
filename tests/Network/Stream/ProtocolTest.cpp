// Framing, status texts, the phase machine and the handshake of both halves, fed
// with bytes directly (no sockets).

#include "StreamTestSupport.h"

#include "Core/CoreEnums.h"
#include "Core/Thread/AppTime.h"

#include <cstring>

namespace streamtest {
namespace {

// Runs during static initialisation, before main, because a global test environment has to be
// registered before the tests start. GoogleTest takes ownership of the object, so nothing here
// deletes it; the variable exists only to give the call a place at namespace scope.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new LoggingEnvironment);

// Copies the header out instead of casting a pointer into the vector, since the bytes at `at` need
// not be aligned for the struct. The caller must make sure that sizeof(MessageHeader) bytes follow
// `at`; there is no length check.
MessageHeader HeaderAt(const std::vector<std::uint8_t>& bytes, std::size_t at = 0) {
    MessageHeader h;
    std::memcpy(&h, bytes.data() + at, sizeof h);
    return h;
}

// Pins the wire format by byte offset: magic at 0, hash at 8, four zero bytes at 12, type at 88,
// size at 92, payload from 96. Peers depend on these positions, so a change that fails here
// changes the protocol. With key 0 the hash field stays zero, whatever the payload.
TEST(StreamFramingTest, HeaderLayoutAndHash) {
    struct Case {
        std::uint64_t key;
        std::string payload;
        std::uint8_t hash[4];
    };
    // Expected values are zlib's crc32 over the key's 8 bytes and the payload.
    const Case cases[] = {
        {0, "", {0, 0, 0, 0}},
        {0, "abc", {0, 0, 0, 0}},
        {1, "", {0xa9, 0x88, 0xdf, 0xf7}},
        {1, "abc", {0x60, 0x6c, 0xf6, 0xfc}},
    };
    for (const Case& c : cases) {
        // Numbering belongs to the Framer and starts at 0, one step per Frame call whatever the
        // type. Two messages are framed and dropped first, so the third one, the only one
        // examined, must carry sequence 2.
        Framer f;
        std::vector<std::uint8_t> out(500, 0xEE); // replaced, not appended to
        f.Frame(NetMsgType::Binary, yq::XFile(c.payload), c.key); // sequence 0
        f.Frame(NetMsgType::Binary, yq::XFile(c.payload), c.key);
        out = f.Frame(NetMsgType::Text, yq::XFile(c.payload), c.key);
        ASSERT_EQ(out.size(), 96 + c.payload.size());
        EXPECT_EQ(std::memcmp(out.data(), "korvanex", 8), 0);
        EXPECT_EQ(std::memcmp(out.data() + 8, c.hash, 4), 0) << "key " << c.key << " '" << c.payload << "'";
        for (int i = 12; i < 16; ++i)
            EXPECT_EQ(out[i], 0);
        const MessageHeader h = HeaderAt(out);
        EXPECT_EQ(h.times[0], 1.0);
        // The second time is not a fixed value, so only its lower bound is checked. Slots 2 to 7
        // hold -1, the same value that stands for "nothing measured" in the ping tests further
        // down.
        EXPECT_GE(h.times[1], 0.0);
        for (int i = 2; i < 8; ++i)
            EXPECT_EQ(h.times[i], -1.0);
        EXPECT_EQ(h.sequence, 2u);
        EXPECT_EQ(out[88], 1); // type Text, little-endian
        EXPECT_EQ(h.size, c.payload.size());
        EXPECT_EQ(std::string(out.begin() + 96, out.end()), c.payload);
    }
}

// The three messages take 101, 96 and 396 bytes, 593 together, and the stream is cut at each
// position from 0 to 593. The empty message in the middle matters: it is complete as soon as its
// header is, so a receiver that waits for more bytes after a header would stall on it.
TEST(StreamFramingTest, PartialSplitAndCoalescedMessages) {
    Framer f;
    std::vector<std::uint8_t> wire;
    f.Append(wire, NetMsgType::Binary, yq::XFile(std::string("first")));
    f.Append(wire, NetMsgType::Text, yq::XFile(std::string())); // payload size 0
    f.Append(wire, NetMsgType::Binary, yq::XFile(std::string(300, 'x')));

    // Every split point: nothing is lost or delivered twice, incomplete bytes stay.
    for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
        // Each cut needs a fresh Collector, because it expects sequence 0 first and the same wire
        // bytes are replayed on each pass.
        Collector c;
        std::vector<std::uint8_t> buf(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(cut));
        std::uint16_t code = 0;
        // Feed takes the buffer by reference and removes what it consumed. An incomplete message
        // is not an error: the call returns true and leaves those bytes at the front for the next
        // call.
        ASSERT_TRUE(c.Feed(buf, code));
        const std::size_t firstCount = c.got.size();
        std::size_t whole = 0, n = 0;
        // Works out independently how many messages fit before the cut. For cut 200: 101 fits, 101
        // + 96 = 197 fits, 593 does not, so n is 2, whole is 197 and 3 bytes must remain in the
        // buffer.
        for (std::size_t len : {96u + 5u, 96u + 0u, 96u + 300u}) {
            if (whole + len > cut)
                break;
            whole += len;
            ++n;
        }
        ASSERT_EQ(firstCount, n) << "cut " << cut;
        ASSERT_EQ(buf.size(), cut - whole) << "cut " << cut;
        // The rest is appended behind the leftover bytes and fed to the same Collector, as a
        // second read from a socket would be. The count of 3 afterwards covers both calls, so a
        // message delivered twice would show up.
        buf.insert(buf.end(), wire.begin() + static_cast<std::ptrdiff_t>(cut), wire.end());
        ASSERT_TRUE(c.Feed(buf, code));
        ASSERT_TRUE(buf.empty());
        ASSERT_EQ(c.got.size(), 3u);
        EXPECT_EQ(c.got[0].second, "first");
        EXPECT_EQ(c.got[1].second, "");
        EXPECT_EQ(c.got[1].first.type, 1u);
        EXPECT_EQ(c.got[2].second, std::string(300, 'x'));
    }
}

TEST(StreamFramingTest, BadMessagesStopWithTheirCode) {
    // Builds one message with sequence number seqSkip by framing and discarding that many empty
    // ones first. message(1, 0, "next") therefore yields sequence 1. The key applies to the
    // returned message only.
    const auto message = [](std::uint64_t seqSkip, std::uint64_t key, const std::string& payload) {
        Framer f;
        for (std::uint64_t i = 0; i < seqSkip; ++i)
            f.Frame(NetMsgType::Binary, yq::XFile());
        return f.Frame(NetMsgType::Binary, yq::XFile(payload), key);
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint64_t receiverKey;
        bool ok;
        std::uint16_t code;
        std::size_t bytesLeft; // after the call
        std::size_t delivered;
        std::string lastError;
    };
    std::vector<std::uint8_t> badMagic = message(0, 0, "abc");
    badMagic[3] = 'X';
    // Offset 96 is the first payload byte. Turning "abc" into "Abc" after framing leaves the
    // header's hash for the old text, so only a receiver that checks hashes notices.
    std::vector<std::uint8_t> badHash = message(0, 5, "abc");
    badHash[96] = 'A';
    // Overwrites just the size field at offset 92. No payload follows the header, so the refusal
    // has to come from the announced size alone, without waiting for 4294967280 bytes that will
    // not arrive.
    std::vector<std::uint8_t> huge = message(0, 0, "");
    const std::uint32_t hugeSize = 0xFFFFFFF0u;
    std::memcpy(huge.data() + 92, &hugeSize, 4);
    std::vector<std::uint8_t> tail = message(1, 0, "next");

    // The failures differ in what they leave behind: a bad header keeps the whole buffer, as its
    // size field gives no usable end of message, while out-of-order and hash-mismatch messages are
    // removed. A zero hash counts as "no hash", which is why an unhashed message passes a receiver
    // with key 5. The limit 67108864 is 64 * 1024 * 1024 and applies here without a call to
    // SetMaxPayloadBytes.
    std::vector<Case> cases = {
        {"bad magic keeps the buffer", badMagic, 0, false, status::BadHeader, badMagic.size(), 0, ""},
        {"out of order", message(1, 0, "abc"), 0, false, status::OutOfOrder, 0, 0,
         "client 18446744073709551615, out of order message, expected 0, received 1"},
        {"hash mismatch", badHash, 5, false, status::HashMismatch, 0, 0, ""},
        {"no hash with a key is accepted", message(0, 0, "abc"), 5, true, 0, 0, 1, ""},
        {"right hash with a key", message(0, 5, "abc"), 5, true, 0, 0, 1, ""},
        {"hash ignored without a key", badHash, 0, true, 0, 0, 1, ""},
        {"announced size above the limit", huge, 0, false, status::BadHeader, huge.size(), 0,
         "client 18446744073709551615, message of 4294967280 bytes announced, above the limit of "
         "67108864 bytes"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Collector col(c.receiverKey);
        std::uint16_t code = 0;
        EXPECT_EQ(col.Feed(c.bytes, code), c.ok);
        // The code is compared only after a failure; for the accepted rows the table's 0 is a
        // filler and says nothing about what Feed leaves in it.
        if (!c.ok) {
            EXPECT_EQ(code, c.code);
        }
        EXPECT_EQ(c.bytes.size(), c.bytesLeft);
        EXPECT_EQ(col.got.size(), c.delivered);
        EXPECT_EQ(col.TakeLastError(), c.lastError);
        // The second call must return an empty text: taking the error also clears it, so an old
        // message cannot be reported again for a later failure.
        EXPECT_EQ(col.TakeLastError(), "");
    }

    // After a hash mismatch the expected number has advanced; after an out-of-order
    // message it has not.
    {
        // The buffer holds sequence 0 with a wrong hash, then sequence 1. The first call stops at
        // the mismatch and leaves exactly the second message, 96 + 4 = 100 bytes. The second call
        // accepts it, which works only if the rejected message was still counted.
        Collector col(5);
        std::uint16_t code = 0;
        std::vector<std::uint8_t> buf = badHash;
        buf.insert(buf.end(), tail.begin(), tail.end());
        EXPECT_FALSE(col.Feed(buf, code));
        EXPECT_EQ(buf.size(), tail.size()); // the next message stays
        EXPECT_TRUE(col.Feed(buf, code));
        ASSERT_EQ(col.got.size(), 1u);
        EXPECT_EQ(col.got[0].second, "next");
    }
    {
        // The reverse case: sequence 1 arrives while 0 is expected and is dropped, but the
        // expected number stays 0, so a message numbered 0 is still accepted afterwards.
        Collector col;
        std::uint16_t code = 0;
        std::vector<std::uint8_t> buf = tail; // sequence 1 first
        EXPECT_FALSE(col.Feed(buf, code));
        std::vector<std::uint8_t> first = message(0, 0, "zero");
        EXPECT_TRUE(col.Feed(first, code));
        EXPECT_EQ(col.got.size(), 1u);
    }
    // The limit is a setting; a size just at it waits for the payload.
    {
        // With a limit of 10, a size of 10 is legal: 96 + 10 bytes less the one popped leaves 105,
        // and Feed keeps waiting. A size of 11 is refused. Both messages carry sequence 0, which
        // is possible because the incomplete one was not consumed.
        Collector col;
        col.SetMaxPayloadBytes(10);
        std::vector<std::uint8_t> ok = message(0, 0, std::string(10, 'a'));
        ok.pop_back();
        std::uint16_t code = 0;
        EXPECT_TRUE(col.Feed(ok, code));
        EXPECT_EQ(ok.size(), 105u);
        std::vector<std::uint8_t> over = message(0, 0, std::string(11, 'a'));
        EXPECT_FALSE(col.Feed(over, code));
        EXPECT_EQ(code, status::BadHeader);
    }
}

// Codes without a text of their own, here 12, 14 and 65535, share one fallback, while 0 has a
// separate text. The second half covers parsing: `remote` tells a status read from the peer from
// one made up locally because the payload could not be read.
TEST(StreamFramingTest, StatusTextsAndParsing) {
    const std::pair<std::uint16_t, const char*> texts[] = {
        {0, "unknown status message"},
        {1, "non Korvane message header"},
        {2, "data hash mismatch"},
        {3, "out of order message"},
        {4, "incompatible versions"},
        {5, "invalid status message"},
        {6, "unexpected message type during handshake"},
        {7, "invalid handshake data"},
        {8, "unexpected message type during acknowledgment"},
        {9, "unexpected message type"},
        {10, "invalid connection ticket"},
        {11, "server is full"},
        {12, "unrecognized status message"},
        {13, "client session already bound on this stream"},
        {14, "unrecognized status message"},
        {65535, "unrecognized status message"},
    };
    for (auto [code, text] : texts)
        EXPECT_EQ(GetStatusMessageText(code), text) << code;

    MessageHeader h{};
    h.type = 6;
    struct Case {
        std::string payload;
        StatusMessage expected;
        bool warns;
    };
    std::string longText(300, 'r');
    // Data after the text is dropped with a warning and the status still counts. A payload too
    // short for its fields, down to an empty one, is replaced by a local status with state 0,
    // remote false and code 5, so the caller gets a usable status in either case.
    const Case cases[] = {
        {MakeStatusPayload(1, 11, "server is full").Data(), {1, true, 11, "server is full"}, false},
        {MakeStatusPayload(0, 12, longText).Data(), {0, true, 12, longText}, false},
        {MakeStatusPayload(0, 4, "v").Data() + "xyz", {0, true, 4, "v"}, true},
        {std::string("\x01\x02", 2), {0, false, 5, "invalid status message"}, false},
        {MakeStatusPayload(0, 4, "long text").Data().substr(0, 6), {0, false, 5, "invalid status message"},
         false},
        {std::string(), {0, false, 5, "invalid status message"}, false},
    };
    // The watch is set up anew for each row and before the parse, so that the warning is judged
    // row by row. The rows without surplus bytes check that it is absent.
    for (const Case& c : cases) {
        LogWatch log;
        yq::XFile p(c.payload);
        const auto s = Protocol::GetClientStatusMessage(h, p);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->state, c.expected.state);
        EXPECT_EQ(s->remote, c.expected.remote);
        EXPECT_EQ(s->code, c.expected.code);
        EXPECT_EQ(s->text, c.expected.text);
        EXPECT_EQ(log.Has("discarding unexpected status message data (3 bytes)"), c.warns);
    }
    // The type in the header decides before the payload does: this payload is well formed, yet
    // with type 2 there is no status at all.
    h.type = 2;
    yq::XFile p(MakeStatusPayload(0, 1, "x").Data());
    EXPECT_FALSE(Protocol::GetClientStatusMessage(h, p).has_value());
}

// Checks the derived receive-side values, in seconds. Values 3 and 4 are local time minus the two
// sender times; 5 and 6 are how far those offsets have grown since the first message; 7 is the
// ping round trip, -1 as long as no ping was answered.
TEST(StreamFramingTest, TimestampsTakeOffsetsFromTheFirstMessage) {
    Collector c;
    MessageHeader h{};
    const double now = yq::GetAppTime();
    h.times[0] = now - 2.0;
    h.times[1] = now - 1.0;
    NetMsgTimestamps t = c.MakeTimestamps(h);
    // The wide tolerance allows for the time between reading `now` and the clock reading inside
    // MakeTimestamps. Values 5 and 6 compare the first message's offset with itself, so they can
    // be held to 1e-9.
    EXPECT_NEAR(t[3], 2.0, 0.5);
    EXPECT_NEAR(t[4], 1.0, 0.5);
    EXPECT_NEAR(t[5], 0.0, 1e-9);
    EXPECT_NEAR(t[6], 0.0, 1e-9);
    EXPECT_EQ(t[7], -1.0);
    // A later message sent at the same sender time arrives later: values 5 and 6 grow.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t = c.MakeTimestamps(h);
    EXPECT_GT(t[5], 0.01);
    EXPECT_GT(t[6], 0.01);
    // A sender that started later: negative offsets are taken again each time.
    Collector late;
    // A sender clock 100 seconds ahead gives offsets near -100. The exact 0.0 on both calls shows
    // that the reference is replaced each time: had the first offset been kept, the second call
    // would give the small time that passed in between.
    h.times[0] = h.times[1] = yq::GetAppTime() + 100.0;
    t = late.MakeTimestamps(h);
    EXPECT_LT(t[3], 0.0);
    EXPECT_EQ(t[5], 0.0);
    EXPECT_EQ(t[6], 0.0);
    t = late.MakeTimestamps(h);
    EXPECT_EQ(t[5], 0.0);
}

// ---- client half ---------------------------------------------------------------------

yq::XFile Reply(int form, std::uint64_t key = 0, std::uint64_t info = 0x0000000200000001ull,
                std::uint64_t id = 42) {
    // form: 0 key only, 1 version 1 with info, 2 version 1 with truncated info,
    // 3 full version 2, 4 version 2 without client id, 5 version 0
    yq::XFile f;
    // The key comes first in every form, so each early return below cuts the reply at a field
    // boundary. The lengths are 8 bytes for form 0, 10 for form 5, 14 for form 2, 18 for forms 1
    // and 4, and 26 for form 3.
    f.Save(key);
    if (form == 0)
        return f;
    // Forms 3 and 4 give version 2, form 5 gives 0, forms 1 and 2 give 1. The cast fixes the width
    // on the wire: without it the int result would be saved with a different size and shift the
    // fields behind it.
    f.Save(static_cast<std::uint16_t>(form == 3 || form == 4 ? 2 : form == 5 ? 0 : 1));
    if (form == 5)
        return f;
    // The 64-bit info travels as two 32-bit halves, low half first. The default 0x0000000200000001
    // is therefore sent as 1 and then 2, and the client reports the pair {1, 2}.
    f.Save(static_cast<std::uint32_t>(info));
    if (form == 2)
        return f;
    f.Save(static_cast<std::uint32_t>(info >> 32));
    if (form == 3)
        f.Save(id);
    return f;
}

// Start must both enter the Handshaking phase and queue exactly one message, before anything is
// received. The payload is then read back field by field, and Remaining() of 0 proves that nothing
// follows the session.
TEST(StreamClientProtocolTest, StartQueuesTheHandshake) {
    RecordingClient c(false, 40, "ticket-1", yq::Guid(0x1111, 0x2222));
    c.Start();
    EXPECT_EQ(c.GetPhase(), Protocol::Phase::Handshaking);
    ASSERT_EQ(c.queued.size(), 1u);
    EXPECT_EQ(c.queued[0].type, NetMsgType::Handshake);
    EXPECT_EQ(c.queued[0].priority, 0);
    yq::XFile p(c.queued[0].payload);
    const ClientHandshake hs = ReadClientHandshake(p);
    EXPECT_EQ(hs.version, 40u);
    EXPECT_EQ(hs.reserved, 0u);
    EXPECT_EQ(hs.name, "scene-stream");
    EXPECT_EQ(hs.ticket, "ticket-1");
    EXPECT_EQ(hs.system, 2);
    EXPECT_EQ(hs.processor, 2);
    EXPECT_EQ(hs.session, yq::Guid(0x1111, 0x2222));
    EXPECT_EQ(p.Remaining(), 0u);
    // The session travels second word first.
    const std::string& raw = c.queued[0].payload;
    std::uint64_t firstWordOnWire = 0;
    // The session is the last field and takes 16 bytes, so its first word on the wire begins 16
    // bytes before the end. Reading the raw bytes matters here: a reader and writer that both
    // swapped the words wrongly would still agree with each other.
    std::memcpy(&firstWordOnWire, raw.data() + raw.size() - 16, 8);
    EXPECT_EQ(firstWordOnWire, 0x2222u);
}

// Runs one first answer per fresh client and checks phase, client id, info pair and reported
// status together. A status with state 1 stands in for a handshake reply and moves the client on;
// one with state 0 is a refusal whose code is passed to the owner.
TEST(StreamClientProtocolTest, HandshakeReplies) {
    struct Case {
        const char* name;
        NetMsgType type;
        yq::XFile payload;
        Protocol::Phase phase;
        std::uint64_t clientId;
        std::pair<std::uint32_t, std::uint32_t> info;
        int statusCode; // -1: no status reported
    };
    // Both halves all ones is what GetHandshakeInfoPair returns while no info has been received.
    // In the row without a client id the pair is {1, 2} although the handshake fails, because the
    // info was stored before the missing field was noticed.
    const auto none = std::pair<std::uint32_t, std::uint32_t>{~0u, ~0u};
    Case cases[] = {
        {"key only", NetMsgType::Handshake, Reply(0), Protocol::Phase::Acknowledgment, 0, none, -1},
        {"reply version 0", NetMsgType::Handshake, Reply(5), Protocol::Phase::Acknowledgment, 0, none, -1},
        {"version 1 with info", NetMsgType::Handshake, Reply(1), Protocol::Phase::Acknowledgment, 0, {1, 2},
         -1},
        {"version 1 with truncated info", NetMsgType::Handshake, Reply(2), Protocol::Phase::Acknowledgment,
         0, none, -1},
        {"full version 2", NetMsgType::Handshake, Reply(3), Protocol::Phase::Acknowledgment, 42, {1, 2},
         -1},
        {"version 2 without client id", NetMsgType::Handshake, Reply(4), Protocol::Phase::Failed, 0, {1, 2},
         7},
        {"short key", NetMsgType::Handshake, yq::XFile(std::string("abc")), Protocol::Phase::Failed, 0, none,
         7},
        {"status with state 1", NetMsgType::Status, MakeStatusPayload(1, 0, "go on"),
         Protocol::Phase::Acknowledgment, 0, none, 0},
        {"refusal status", NetMsgType::Status, MakeStatusPayload(0, 11, "server is full"),
         Protocol::Phase::Failed, 0, none, 11},
        {"other type", NetMsgType::Binary, yq::XFile(), Protocol::Phase::Failed, 0, none, 6},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingClient client;
        client.Start();
        Framer server;
        auto bytes = server.Frame(c.type, c.payload);
        std::uint16_t code = 0;
        // Feed returns true even in the rows that end in Failed. Its result covers framing only; a
        // handshake error shows in the phase and in the reported statuses.
        EXPECT_TRUE(client.Feed(bytes, code));
        EXPECT_EQ(client.GetPhase(), c.phase);
        EXPECT_EQ(client.GetClientId(), c.clientId);
        EXPECT_EQ(client.GetHandshakeInfoPair(), c.info);
        if (c.statusCode < 0) {
            EXPECT_TRUE(client.statuses.empty());
        } else {
            ASSERT_EQ(client.statuses.size(), 1u);
            EXPECT_EQ(client.statuses[0].code, c.statusCode);
        }
        EXPECT_EQ(client.readyToAck, c.phase == Protocol::Phase::Acknowledgment ? 1 : 0);
    }
}

// Every cut of a 26-byte reply, for reply versions 0 to 3. The rule, read field by field:
// the key must be whole; after it a short field is ignored while the reply version
// known so far is below 2 (a cut inside the version itself counts as version 0); from
// version 1 on the two info values follow, from version 2 on the client id too.
TEST(StreamClientProtocolTest, TruncatedRepliesAtEveryLength) {
    const auto none = std::pair<std::uint32_t, std::uint32_t>{~0u, ~0u};
    for (std::uint16_t version = 0; version <= 3; ++version) {
        // The length is the sum of the fields: key 8, version 2, two info values of 4 each, client
        // id 8. The copies below place them at offsets 0, 8, 10, 14 and 18.
        std::string full(26, '\0');
        const std::uint64_t key = 0x0102030405060708ull, id = 0x77;
        const std::uint32_t low = 11, high = 22;
        std::memcpy(full.data(), &key, 8);
        std::memcpy(full.data() + 8, &version, 2);
        std::memcpy(full.data() + 10, &low, 4);
        std::memcpy(full.data() + 14, &high, 4);
        std::memcpy(full.data() + 18, &id, 8);
        for (std::size_t len = 0; len <= full.size(); ++len) {
            SCOPED_TRACE(::testing::Message() << "version " << version << ", " << len << " bytes");
            const bool keyWhole = len >= 8;
            // With 9 bytes of a version 2 reply the version is itself cut, so it counts as 0 and
            // the handshake succeeds. One byte more makes it 2, and from there on the reply fails
            // until all 26 bytes are present.
            const std::uint16_t known = len >= 10 ? version : 0;
            const bool infoWhole = len >= 18, idWhole = len >= 26;
            const bool fails = !keyWhole || (known >= 2 && (!infoWhole || !idWhole));
            // The pair does not depend on `fails`: a version 2 reply of 18 to 25 bytes fails for
            // want of the client id, yet its info has already been taken.
            const auto info = known >= 1 && infoWhole ? std::pair<std::uint32_t, std::uint32_t>{low, high} : none;
            const std::uint64_t expectedId = known >= 2 && idWhole ? id : 0;

            RecordingClient client;
            client.Start();
            Framer server;
            auto bytes = server.Frame(NetMsgType::Handshake, yq::XFile(full.substr(0, len)));
            std::uint16_t code = 0;
            EXPECT_TRUE(client.Feed(bytes, code));
            EXPECT_EQ(client.GetPhase(), fails ? Protocol::Phase::Failed : Protocol::Phase::Acknowledgment);
            EXPECT_EQ(client.GetHandshakeInfoPair(), info);
            EXPECT_EQ(client.GetClientId(), expectedId);
            if (fails) {
                ASSERT_EQ(client.statuses.size(), 1u);
                EXPECT_EQ(client.statuses[0].code, 7);
                EXPECT_EQ(client.statuses[0].text, "invalid handshake data");
            } else {
                EXPECT_TRUE(client.statuses.empty());
                EXPECT_EQ(client.GetKey(), key);
                EXPECT_EQ(client.readyToAck, 1);
            }
        }
    }
}

// Covers both ways to acknowledge. With autoAck the client queues its acknowledgment at once and
// the owner is not notified; without it readyToAck is raised and nothing more is queued. The
// Connected phase depends on the server's acknowledgment, so it is reached in both runs.
TEST(StreamClientProtocolTest, AcknowledgmentAndConnectedPhase) {
    for (bool autoAck : {false, true}) {
        SCOPED_TRACE(autoAck);
        RecordingClient c(autoAck);
        c.Start();
        Framer server;
        // The reply that carries key 99 is itself framed without a key, as the client cannot know
        // it yet. The next message from the same Framer is hashed with 99 and continues the
        // sequence at 1.
        auto b = server.Frame(NetMsgType::Handshake, Reply(3, 99));
        std::uint16_t code = 0;
        ASSERT_TRUE(c.Feed(b, code));
        EXPECT_EQ(c.GetKey(), 99u); // the key of the reply is used from now on
        EXPECT_EQ(c.readyToAck, autoAck ? 0 : 1);
        ASSERT_EQ(c.queued.size(), autoAck ? 2u : 1u);
        if (autoAck) {
            EXPECT_EQ(c.queued[1].type, NetMsgType::Acknowledgment);
        }
        LogWatch log;
        b = server.Frame(NetMsgType::Acknowledgment, yq::XFile(std::string("extra")), 99);
        ASSERT_TRUE(c.Feed(b, code));
        EXPECT_TRUE(log.Has("Client: received unexpected acknowledgment data, discarded"));
        EXPECT_EQ(c.GetPhase(), Protocol::Phase::Connected);
        EXPECT_EQ(c.readyToSend, 1);
    }
    // Something else than the acknowledgment fails with code 8.
    RecordingClient c;
    c.Start();
    Framer server;
    auto b = server.Frame(NetMsgType::Handshake, Reply(3));
    std::uint16_t code = 0;
    c.Feed(b, code);
    // A status is legal during the handshake but not here. Its own code 1 and text "x" are not
    // passed on; the client reports code 8 with its local text instead.
    b = server.Frame(NetMsgType::Status, MakeStatusPayload(0, 1, "x"));
    c.Feed(b, code);
    EXPECT_EQ(c.GetPhase(), Protocol::Phase::Failed);
    ASSERT_EQ(c.statuses.size(), 1u);
    EXPECT_EQ(c.statuses[0].code, 8);
    EXPECT_EQ(c.statuses[0].text, "unexpected message type during acknowledgment");
    // Failed ignores everything after.
    b = server.Frame(NetMsgType::Binary, yq::XFile());
    c.Feed(b, code);
    EXPECT_TRUE(c.delivered.empty());
}

TEST(StreamClientProtocolTest, ConnectedMessages) {
    // Brings a client to Connected and empties its queue, so that the tests can count from index
    // 0. The same Framer must be used afterwards, since its next number is 2. An ASSERT in a
    // lambda leaves only the lambda, not the test that calls it.
    auto connected = [](RecordingClient& c, Framer& server) {
        c.Start();
        std::uint16_t code = 0;
        auto b = server.Frame(NetMsgType::Handshake, Reply(3));
        c.Feed(b, code);
        b = server.Frame(NetMsgType::Acknowledgment, yq::XFile());
        c.Feed(b, code);
        ASSERT_EQ(c.GetPhase(), Protocol::Phase::Connected);
        c.queued.clear();
    };
    RecordingClient c;
    Framer server;
    connected(c, server);
    std::uint16_t code = 0;
    LogWatch log;

    // The time in a ping belongs to the sender's clock, so the answer must return the payload
    // bytes unchanged for the sender to compute the round trip.
    yq::XFile ping;
    ping.Save(12.5);
    auto b = server.Frame(NetMsgType::PingRequest, ping);
    c.Feed(b, code);
    ASSERT_EQ(c.queued.size(), 1u);
    EXPECT_EQ(c.queued[0].type, NetMsgType::PingResponse);
    EXPECT_EQ(c.queued[0].payload, ping.Data());

    // Four bytes are too few for a double. The response is ignored with a log line, the round trip
    // stays at -1, and the connection goes on.
    b = server.Frame(NetMsgType::PingResponse, yq::XFile(std::string("abcd")));
    c.Feed(b, code);
    EXPECT_EQ(c.GetPingRoundTrip(), -1.0);
    EXPECT_TRUE(log.Has("Client 'scene-stream': malformed PingResponse, ignored"));
    yq::XFile pong;
    // A response that carries a time 0.25 seconds in the past must yield a round trip of about
    // 0.25. The same value is expected later as time stamp 7 of the delivered messages.
    pong.Save(yq::GetAppTime() - 0.25);
    b = server.Frame(NetMsgType::PingResponse, pong);
    c.Feed(b, code);
    EXPECT_NEAR(c.GetPingRoundTrip(), 0.25, 0.1);

    // Once connected, a status with state 0 is reported to the owner but does not end the
    // connection, unlike the same state during the handshake. It also does not count among the
    // delivered messages.
    b = server.Frame(NetMsgType::Status, MakeStatusPayload(0, 12, "bye"));
    c.Feed(b, code);
    ASSERT_EQ(c.statuses.size(), 1u);
    EXPECT_EQ(c.statuses[0].text, "bye");
    EXPECT_TRUE(c.statuses[0].remote);

    // Types the protocol does not handle itself go to the owner, including 77, which has no
    // meaning here; the protocol layer does not filter unknown types.
    for (NetMsgType t : {NetMsgType::None, NetMsgType::Text, NetMsgType::Binary, static_cast<NetMsgType>(77)}) {
        b = server.Frame(t, yq::XFile(std::string("data")));
        c.Feed(b, code);
    }
    ASSERT_EQ(c.delivered.size(), 4u);
    EXPECT_EQ(c.delivered[3].type, static_cast<NetMsgType>(77));
    EXPECT_EQ(c.delivered[1].payload, "data");
    EXPECT_NEAR(c.delivered[1].stamps[7], 0.25, 0.1); // the ping round trip
    EXPECT_EQ(c.GetPhase(), Protocol::Phase::Connected);

    // Each type needs its own client and Framer, because the first of them already leaves the
    // client in Failed, where later messages are ignored.
    for (NetMsgType bad : {NetMsgType::Handshake, NetMsgType::Acknowledgment}) {
        RecordingClient c2;
        Framer s2;
        connected(c2, s2);
        b = s2.Frame(bad, yq::XFile());
        c2.Feed(b, code);
        EXPECT_EQ(c2.GetPhase(), Protocol::Phase::Failed);
        ASSERT_EQ(c2.statuses.size(), 1u);
        EXPECT_EQ(c2.statuses[0].code, 9);
    }
}

TEST(StreamClientProtocolTest, WrongPhasesAndConnectionLoss) {
    RecordingClient c; // never started: phase Created
    Framer server;
    auto b = server.Frame(NetMsgType::Binary, yq::XFile());
    std::uint16_t code = 0;
    c.Feed(b, code);
    EXPECT_EQ(c.GetPhase(), Protocol::Phase::Failed);
    ASSERT_EQ(c.statuses.size(), 1u);
    EXPECT_EQ(c.statuses[0].code, 0);
    EXPECT_EQ(c.statuses[0].text, "default state error");
    EXPECT_FALSE(c.statuses[0].remote);

    RecordingClient lost;
    lost.Start();
    LogWatch log;
    lost.ConnectionLost();
    EXPECT_EQ(lost.GetPhase(), Protocol::Phase::Disconnected);
    EXPECT_EQ(lost.lost, 1);
    // A second loss while Disconnected is treated as an error: the phase becomes Failed, one log
    // line is written, and the owner's loss counter stays at 1.
    lost.ConnectionLost();
    EXPECT_EQ(lost.GetPhase(), Protocol::Phase::Failed);
    EXPECT_EQ(lost.lost, 1);
    EXPECT_EQ(log.Count("Protocol 'scene-stream': lost connection when already in the disconnected state"), 1);
    lost.ConnectionLost(); // from Failed: reported as a loss again, back to Disconnected
    EXPECT_EQ(lost.GetPhase(), Protocol::Phase::Disconnected);
}

// ---- server half ---------------------------------------------------------------------

class AnswerVerifier : public ITicketVerifier {
public:
    explicit AnswerVerifier(bool answer) : m_answer(answer) {}
    // Keeps the ticket before answering, so a test can tell whether the server passed on the text
    // from the handshake. The answer is fixed at construction and does not depend on the ticket.
    bool VerifyClientByTicket(const std::string& ticket) override {
        seen = ticket;
        return m_answer;
    }
    std::string seen;

private:
    bool m_answer;
};

// Installs a verifier for the length of a scope, so that an ASSERT that leaves a test early does
// not let it reach the next one. The destructor sets null instead of the previous verifier, so
// scopes must not be nested. Passing null is allowed and means "no verifier".
class VerifierScope {
public:
    explicit VerifierScope(std::shared_ptr<ITicketVerifier> v) { SetTicketVerifier(std::move(v)); }
    ~VerifierScope() { SetTicketVerifier(nullptr); }
};

// Each row is a handshake the server must refuse, with the inputs set so that the intended reason
// is reached. With trust off, having no verifier refuses the client just like a verifier that says
// no; the row for code 13 needs a verifier that says yes to get as far as binding the session.
TEST(StreamServerProtocolTest, HandshakeRefusals) {
    struct Case {
        const char* name;
        NetMsgType type;
        yq::XFile payload;
        bool trust;
        bool full;
        int verifier; // -1 none, 0 says no, 1 says yes
        bool bind;
        std::uint16_t code;
        std::string text;
    };
    const yq::Guid s(5, 6);
    Case cases[] = {
        {"not a handshake", NetMsgType::Binary, HandshakeOf(86, "c", "", s), true, false, -1, true, 6,
         "unexpected message type during handshake"},
        {"server full", NetMsgType::Handshake, HandshakeOf(86, "c", "", s), true, true, -1, true, 11,
         "server is full"},
        {"version mismatch", NetMsgType::Handshake, HandshakeOf(40, "voxel-stream", "", s), true, false, -1,
         true, 4, "Streaming version mismatch: client(40) vs server(86)"},
        {"short handshake", NetMsgType::Handshake, yq::XFile(HandshakeOf(86, "c", "", s).Data().substr(0, 20)),
         true, false, -1, true, 7, "invalid handshake data"},
        {"three bytes", NetMsgType::Handshake, yq::XFile(std::string("abc")), true, false, -1, true, 7,
         "invalid handshake data"},
        {"no verifier", NetMsgType::Handshake, HandshakeOf(86, "c", "tk", s), false, false, -1, true, 10,
         "invalid connection ticket"},
        {"ticket refused", NetMsgType::Handshake, HandshakeOf(86, "c", "tk", s), false, false, 0, true, 10,
         "invalid connection ticket"},
        {"session already bound", NetMsgType::Handshake, HandshakeOf(86, "c", "tk", s), false, false, 1,
         false, 13, "client session already bound on this stream"},
        {"stream name above its cap", NetMsgType::Handshake,
         HandshakeOf(86, std::string(kMaxStreamNameBytes + 1, 'n'), "", s), true, false, -1, true, 7,
         "invalid handshake data"},
        {"ticket above its cap", NetMsgType::Handshake, HandshakeOf(86, "c", std::string(kMaxTicketBytes + 1, 't'), s),
         true, false, -1, true, 7, "invalid handshake data"},
        {"ticket length of 4 GiB in a short payload", NetMsgType::Handshake,
         [] {
             // Written by hand because the length must not match the data: version, reserved word
             // and name are valid, then the ticket announces 0xFFFFFFF0 bytes and the payload
             // ends. The server has to answer with code 7 from the bytes it really has.
             yq::XFile f;
             f.Save(std::uint32_t{86});
             f.Save(std::uint32_t{0});
             f.SaveString("c");
             f.Save(std::uint8_t{255});
             f.Save(std::uint32_t{0xFFFFFFF0u});
             return f;
         }(),
         true, false, -1, true, 7, "invalid handshake data"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<AnswerVerifier> v;
        if (c.verifier >= 0)
            v = std::make_shared<AnswerVerifier>(c.verifier == 1);
        VerifierScope scope(v);
        RecordingServer server(86, c.trust, c.full);
        server.bindAnswer = c.bind;
        server.Start();
        EXPECT_EQ(server.GetPhase(), Protocol::Phase::New);
        Framer client;
        auto b = client.Frame(c.type, c.payload);
        std::uint16_t code = 0;
        // As on the client, a refused handshake is not a framing error, so Feed returns true. The
        // refusal is exactly one reported error; no reply is queued by the protocol and the
        // acknowledgment phase is not entered.
        EXPECT_TRUE(server.Feed(b, code));
        EXPECT_EQ(server.GetPhase(), Protocol::Phase::Failed);
        ASSERT_EQ(server.errors.size(), 1u);
        EXPECT_EQ(server.errors[0].second, c.code);
        EXPECT_EQ(server.errors[0].first, c.text);
        EXPECT_TRUE(server.queued.empty());
        EXPECT_EQ(server.waitingForAck, 0);
    }
}

TEST(StreamServerProtocolTest, TextsAtTheirCapsAreTaken) {
    RecordingServer server;
    server.Start();
    Framer client;
    const std::string name(kMaxStreamNameBytes, 'n');
    auto b = client.Frame(NetMsgType::Handshake, HandshakeOf(86, name, std::string(kMaxTicketBytes, 't'), yq::Guid(1, 2)));
    // The largest legal handshake fits the limit before the connected phase.
    EXPECT_LE(b.size() - kHeaderSize, kMaxUnconnectedPayloadBytes);
    std::uint16_t code = 0;
    EXPECT_TRUE(server.Feed(b, code));
    EXPECT_TRUE(server.errors.empty());
    EXPECT_EQ(server.GetClientName(), name);
    EXPECT_EQ(server.GetPhase(), Protocol::Phase::Acknowledgment);
}

TEST(StreamServerProtocolTest, MessagesBeforeTheConnectedPhaseAreShort) {
    // Each row: how far the peer got before it announced `size` bytes.
    struct Case {
        const char* name;
        int advance; // 0 nothing, 1 handshake, 2 handshake and acknowledgment
        std::uint32_t size;
        bool refused;
    };
    // The 64 MiB row equals the configured limit, so only the smaller limit for unconnected peers
    // can refuse it. The last two rows announce the same 1 MiB: it is refused while the
    // acknowledgment is awaited and accepted once connected, so the limit follows the phase.
    const Case cases[] = {
        {"first message at the small limit", 0, kMaxUnconnectedPayloadBytes, false},
        {"first message above it", 0, kMaxUnconnectedPayloadBytes + 1, true},
        {"64 MiB as the first message", 0, 64u << 20, true},
        {"4 GiB as the first message", 0, 0xFFFFFFFFu, true},
        {"large acknowledgment", 1, 1u << 20, true},
        {"large message once connected", 2, 1u << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogWatch log;
        RecordingServer server;
        server.SetMaxPayloadBytes(64u << 20);
        server.Start();
        Framer client;
        std::uint16_t code = 0;
        if (c.advance >= 1) {
            auto hs = client.Frame(NetMsgType::Handshake, HandshakeOf(86, "c", "", yq::Guid(3, 4)));
            ASSERT_TRUE(server.Feed(hs, code));
        }
        if (c.advance >= 2) {
            auto ack = client.Frame(NetMsgType::Acknowledgment, yq::XFile());
            ASSERT_TRUE(server.Feed(ack, code));
            ASSERT_EQ(server.GetPhase(), Protocol::Phase::Connected);
        }
        // Only the header is sent: a refusal must not wait for the payload.
        auto m = client.Frame(NetMsgType::Binary, yq::XFile());
        // Patches the announced size into a message framed with an empty payload. In the accepted
        // rows the message stays incomplete, so its type is not judged; a complete Binary message
        // in the first row would fail with code 6 instead.
        std::memcpy(m.data() + 92, &c.size, 4);
        EXPECT_EQ(server.Feed(m, code), !c.refused);
        if (c.refused) {
            EXPECT_EQ(code, status::BadHeader);
            EXPECT_TRUE(log.Has(fmt::format("message of {} bytes announced, above the limit of {} bytes", c.size,
                                            kMaxUnconnectedPayloadBytes)));
        } else {
            EXPECT_EQ(m.size(), kHeaderSize) << "the header waits for its payload";
        }
    }
}

// Walks one connection from handshake to failure, twice: once with a trusted client and no
// verifier, once untrusted with a verifier that accepts. The steps share one Framer and one
// server, so their order matters and the queue and delivery counts add up from step to step.
TEST(StreamServerProtocolTest, AcceptedHandshakeAcknowledgmentAndConnected) {
    for (int verifier : {-1, 1}) {
        SCOPED_TRACE(verifier);
        auto v = std::make_shared<AnswerVerifier>(true);
        VerifierScope scope(verifier == 1 ? v : nullptr);
        RecordingServer server(86, verifier < 0, false);
        server.SetHandshakeInfo(0x0000000400000003ull);
        server.Start();
        Framer client;
        LogWatch log;
        yq::XFile hs = HandshakeOf(86, "my-client", verifier < 0 ? "" : "tick", yq::Guid(0xab, 0xcd));
        // Four surplus bytes behind a valid handshake must produce a warning, not a refusal, so a
        // client that sends more fields than the server reads can still connect.
        hs.Data() += "junk";
        auto b = client.Frame(NetMsgType::Handshake, hs);
        std::uint16_t code = 0;
        ASSERT_TRUE(server.Feed(b, code));
        EXPECT_TRUE(server.errors.empty());
        EXPECT_EQ(server.GetPhase(), Protocol::Phase::Acknowledgment);
        EXPECT_EQ(server.handshakes, 1);
        EXPECT_EQ(server.waitingForAck, 1);
        EXPECT_EQ(server.GetClientName(), "my-client");
        EXPECT_EQ(server.GetSession(), yq::Guid(0xab, 0xcd));
        EXPECT_TRUE(log.Has("discarding unexpected handshake data (4 bytes)"));
        if (verifier == 1) {
            EXPECT_EQ(v->seen, "tick");
        }
        ASSERT_EQ(server.queued.size(), 1u);
        const std::string& reply = server.queued[0].payload;
        // The full version 2 reply: key 8, version 2, info 4 + 4, client id 8. The info set above,
        // 0x0000000400000003, is read back as 3 and then 4, the low half first, which matches what
        // the client tests feed.
        ASSERT_EQ(reply.size(), 26u);
        yq::XFile r(reply);
        EXPECT_EQ(r.LoadU64(), 0u);
        EXPECT_EQ(r.Load<std::uint16_t>(), 2);
        EXPECT_EQ(r.LoadU32(), 3u);
        EXPECT_EQ(r.LoadU32(), 4u);
        EXPECT_EQ(r.LoadU64(), 7u);

        // The client's acknowledgment payload reaches the owner as type 4.
        b = client.Frame(NetMsgType::Acknowledgment, yq::XFile(std::string("flags")));
        ASSERT_TRUE(server.Feed(b, code));
        EXPECT_EQ(server.GetPhase(), Protocol::Phase::Connected);
        EXPECT_EQ(server.connected, 1);
        ASSERT_EQ(server.delivered.size(), 1u);
        EXPECT_EQ(server.delivered[0].type, NetMsgType::Acknowledgment);
        EXPECT_EQ(server.delivered[0].payload, "flags");
        // The server answers the client's acknowledgment with an empty one of its own. The client
        // needs that message to reach Connected, so the payload "flags" must not be echoed back.
        ASSERT_EQ(server.queued.size(), 2u);
        EXPECT_EQ(server.queued[1].type, NetMsgType::Acknowledgment);
        EXPECT_EQ(server.queued[1].payload, "");

        // A duplicate acknowledgment is only a warning; pings are answered; a
        // status from the client is delivered; a handshake fails with code 9.
        b = client.Frame(NetMsgType::Acknowledgment, yq::XFile());
        server.Feed(b, code);
        EXPECT_EQ(server.GetPhase(), Protocol::Phase::Connected);
        EXPECT_TRUE(log.Has("Server: unexpected Acknowledgment message type, discarded"));
        yq::XFile ping;
        ping.Save(3.0);
        b = client.Frame(NetMsgType::PingRequest, ping);
        server.Feed(b, code);
        // Three entries mean reply, acknowledgment and this ping response. The count also proves
        // that the duplicate acknowledgment before it was not answered a second time.
        ASSERT_EQ(server.queued.size(), 3u);
        EXPECT_EQ(server.queued[2].type, NetMsgType::PingResponse);
        EXPECT_EQ(server.queued[2].payload, ping.Data());
        b = client.Frame(NetMsgType::PingResponse, yq::XFile(std::string("1")));
        server.Feed(b, code);
        EXPECT_TRUE(log.Has("Server 'scene-stream': malformed PingResponse, ignored"));
        // On the server a status is handed to the owner like an ordinary message, whereas the
        // client half parses it and reports it separately.
        b = client.Frame(NetMsgType::Status, MakeStatusPayload(0, 1, "x"));
        server.Feed(b, code);
        EXPECT_EQ(server.delivered.back().type, NetMsgType::Status);
        b = client.Frame(NetMsgType::Handshake, yq::XFile());
        server.Feed(b, code);
        EXPECT_EQ(server.GetPhase(), Protocol::Phase::Failed);
        ASSERT_EQ(server.errors.size(), 1u);
        EXPECT_EQ(server.errors[0].second, 9);
    }
}

// After a valid handshake only an acknowledgment may follow; a Binary message gives code 8 and
// ends in Failed. The default Guid shows that an empty session does not by itself make the
// handshake fail.
TEST(StreamServerProtocolTest, AcknowledgmentPhaseRefusesOtherTypes) {
    RecordingServer server;
    server.Start();
    Framer client;
    auto b = client.Frame(NetMsgType::Handshake, HandshakeOf(86, "c", "", yq::Guid()));
    std::uint16_t code = 0;
    server.Feed(b, code);
    b = client.Frame(NetMsgType::Binary, yq::XFile());
    server.Feed(b, code);
    EXPECT_EQ(server.GetPhase(), Protocol::Phase::Failed);
    ASSERT_EQ(server.errors.size(), 1u);
    EXPECT_EQ(server.errors[0].second, 8);

    RecordingServer notStarted; // phase Created: an error without text
    // A fresh Framer is needed since this server expects sequence 0. The type would be right for a
    // started server, so the error comes from the phase alone; unlike the client, the server
    // reports it with an empty text.
    b = Framer().Frame(NetMsgType::Handshake, yq::XFile());
    notStarted.Feed(b, code);
    ASSERT_EQ(notStarted.errors.size(), 1u);
    EXPECT_EQ(notStarted.errors[0].first, "");
    EXPECT_EQ(notStarted.errors[0].second, 0);
    EXPECT_EQ(notStarted.GetPhase(), Protocol::Phase::Failed);
}

TEST(StreamServerProtocolTest, HandshakeLogNamesSystemAndProcessor) {
    // Registration applies to the whole process and throws when repeated, so the exception is
    // swallowed to let this test run alone or after others. It has to come before Feed, which
    // writes the log line with the names in it.
    try {
        yq::RegisterCoreEnums();
    } catch (const std::exception&) {
        // already registered by an earlier test of this process
    }
    RecordingServer server;
    server.Start();
    LogWatch log;
    // The session is logged as 32 hex digits with leading zeros, first word first: Guid(0, 0x10)
    // gives sixteen zeros and then 0000000000000010. This is the reverse of the word order on the
    // wire.
    auto b = Framer().Frame(NetMsgType::Handshake, HandshakeOf(86, "c", "", yq::Guid(0, 0x10)));
    std::uint16_t code = 0;
    server.Feed(b, code);
    EXPECT_TRUE(log.Has("handshake with client: 'c', OS: Linux, CPU: X86_64, session: "
                        "00000000000000000000000000000010"));
}

} // namespace
} // namespace streamtest
