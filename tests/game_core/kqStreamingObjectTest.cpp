// The streaming object: server client records with their slots and disconnections,
// the sender index test, camera checks and refusals, the frame-index check, and a
// server and client bound over real loopback TCP.

#include "game_core/kqStreaming.h"
#include "game_core/kqStreamingDataLoader.h"
#include "kqRendScene/kqRendYQVV/RendVars.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "../Core/File/LogCapture.h"
#include "../support/LegacyLogCapture.h"
#include "StreamingLoopback.h"

#include "Core/Thread/StatusEventLogger.h"
#include "Core/Thread/YQLog.h"
#include "Core/XFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kqstreaming::_KqStreaming;
using kqstreaming::MessageLoader;
using yq::network::NetMsgTimestamps;
using yq::network::NetMsgType;

struct ServerFixture {
    ServerFixture() : loader(256 * 2048) {
        s.SetMessageLoader(&loader);
        s.AttachServer(&server);
    }
    void Frame(std::int64_t now) {
        s.frameNow = now;
        s._DoServerStreaming(now);
    }
    std::int32_t SlotOf(std::uint64_t gid) const {
        for (int i = 0; i < _KqStreaming::kClientSlots; ++i)
            if (s.clients[i].gid == gid) return i;
        return -1;
    }
    MessageLoader loader;
    streamtest::RecordingServer server;
    _KqStreaming s;
};

std::string Message(std::int16_t kind, std::uint64_t index, const void* payload, std::uint32_t length,
                    std::uint32_t hint) {
    _KqStreaming::MsgHeader h;
    h.kind = kind;
    h.index = index;
    h.length = length;
    h.hint = hint;
    _tNonShrinkingBuffer b;
    const std::int64_t n = _KqStreaming::AssembleMessage(h, payload, b);
    return std::string(reinterpret_cast<const char*>(b.Bytes()), std::size_t(n));
}

_KqStreaming::_CameraInfo GoodCamera() {
    _KqStreaming::_CameraInfo c;
    c.flag = 1;
    c.fov[0] = 1.0f;
    c.fov[1] = 0.8f;
    c.view[0] = 640;
    c.view[1] = 400;
    c.zRange[0] = 81.92f;
    c.zRange[1] = 8192000.0f;
    c.receiptTime = -1;
    return c;
}

void Deliver(ServerFixture& f, std::uint64_t gid, const std::string& m) {
    f.s.OnServerMessage(gid, NetMsgType::Binary, NetMsgTimestamps{}, yq::XFile(m));
}

TEST(StreamingRecords, ReceiveClockAndMainClockStartFromOneInstant) {
    // Arrival stamps (receive clock) and taken-in times (main clock) are subtracted
    // from each other: both clocks must share their origin.
    _KqStreaming s;
    EXPECT_EQ(s.flowControl.receiveClock.start, s.flowControl.clock.start);
    EXPECT_EQ(s.flowControl.receiveClock.elapsedUs, s.flowControl.clock.elapsedUs);
    EXPECT_EQ(s.creationTime, s.flowControl.clock.elapsedUs);
    s.flowControl.receiveClock.Update();
    const std::int64_t arrival = s.flowControl.receiveClock.elapsedUs;
    EXPECT_LE(arrival, s.Now());
}

TEST(StreamingRecords, SlotsFollowArrivalsAndDeparturesWithFreedSlotsTakenLast) {
    ServerFixture f;
    f.server.ids = {101, 102};
    f.Frame(1000);
    EXPECT_EQ(f.SlotOf(101), 0);
    EXPECT_EQ(f.SlotOf(102), 1);
    EXPECT_EQ(f.s.clients[0].connectTime, 1000);
    EXPECT_EQ(f.s.FindClientSlot(102), 1);
    // Each newcomer gets the initial server info (8 bytes of render flags).
    ASSERT_EQ(f.server.sent[101].size(), 1u);
    EXPECT_EQ(f.server.sent[101][0].size(), _KqStreaming::MessageSize(8));

    // 101 leaves and 103 arrives in the same frame: 103 does not inherit slot 0.
    f.server.ids = {102, 103};
    f.Frame(2000);
    EXPECT_EQ(f.SlotOf(101), -1);
    EXPECT_EQ(f.SlotOf(103), 2);
    EXPECT_EQ(f.s.disconnectedClients.count, 1);
    EXPECT_EQ(f.s.FindClientSlot(101), -1);

    // When only just-freed slots remain, the newcomer takes one of them.
    std::vector<std::uint64_t> many;
    for (std::uint64_t g = 200; g < 264; ++g) many.push_back(g);
    f.server.ids = many;
    f.Frame(3000);
    for (std::uint64_t g = 200; g < 264; ++g) EXPECT_GE(f.SlotOf(g), 0) << g;
    // A 65th client is not listed and gets no slot.
    many.push_back(999);
    f.server.ids = many;
    f.Frame(4000);
    EXPECT_EQ(f.SlotOf(999), -1);
    EXPECT_EQ(f.s.connectedClients.count, 64);

    // Without a server object every slot counts as departed.
    f.s.AttachServer(nullptr);
    f.Frame(5000);
    for (const auto& r : f.s.clients) EXPECT_EQ(r.gid, ~0ull);
}

// A server that draws keeps a slot for its own camera: its clients are given the others,
// and the slot stays the server's while they come and go.
TEST(StreamingRecords, ASlotKeptForTheServersCameraGoesToNoClient) {
    RendVars rv;
    YQRendVolume::_YQVVRenderer renderer;
    renderer.Init(&rv, nullptr);
    renderer.streaming.server = 1;
    renderer.streaming.slots[0].clientId = YQRendVolume::kServerCameraClientId;
    ServerFixture f;
    f.s.AttachRenderer(&renderer);
    f.server.ids = {101, 102};
    f.Frame(1000);
    EXPECT_EQ(f.SlotOf(101), 1);
    EXPECT_EQ(f.SlotOf(102), 2);
    EXPECT_EQ(renderer.streaming.slots[1].clientId, 101);
    f.server.ids = {102, 103};
    f.Frame(2000);
    EXPECT_EQ(f.SlotOf(103), 3);
    // With every other slot taken, a newcomer waits rather than take the server's.
    std::vector<std::uint64_t> many;
    for (std::uint64_t g = 200; g < 264; ++g) many.push_back(g);
    f.server.ids = many;
    f.Frame(3000);
    for (std::uint64_t g = 200; g < 263; ++g) EXPECT_GT(f.SlotOf(g), 0) << g;
    EXPECT_EQ(f.SlotOf(263), -1);
    EXPECT_EQ(renderer.streaming.slots[0].clientId, YQRendVolume::kServerCameraClientId);
    f.s.AttachRenderer(nullptr);
}

TEST(StreamingRecords, ClientSendingAWrongFirstIndexIsDropped) {
    ServerFixture f;
    f.server.ids = {7, 8};
    f.Frame(1000);
    const auto cam = GoodCamera();
    Deliver(f, 7, Message(_KqStreaming::CAMERA_INFO, 5, &cam, sizeof cam, sizeof cam)); // must start at 0
    Deliver(f, 8, Message(_KqStreaming::CAMERA_INFO, 0, &cam, sizeof cam, sizeof cam));
    Deliver(f, 8, Message(_KqStreaming::CAMERA_INFO, 1, &cam, sizeof cam, sizeof cam));
    legacy_test::LegacyLogCapture log;
    f.Frame(2000);
    ASSERT_EQ(f.server.disconnects.size(), 1u);
    EXPECT_EQ(f.server.disconnects[0].first, 7u);
    EXPECT_EQ(f.server.disconnects[0].second, "Disconnected due to messed up message indices, status=BAD_FIRST_INDEX");
    EXPECT_NE(log.Text().find("Disconnecting client w/ GID=7 marked for disconnection, message indices status: "
                              "BAD_FIRST_INDEX\n"),
              std::string::npos);
    // The well-behaved client's cameras were taken in.
    EXPECT_EQ(f.s.clients[f.SlotOf(8)].cameraCount, 2u);
    EXPECT_EQ(f.s.clients[f.SlotOf(8)].camera.receiptTime, 2000);
    // Once disconnected by the stream layer, the slot is freed.
    f.server.ids = {8};
    f.Frame(3000);
    EXPECT_EQ(f.SlotOf(7), -1);
}

// The delays of taken-in messages: each maximum is logged when it grows, the time to
// process at most every count x 10 ms (count from 10, one more per line).
TEST(StreamingIngest, TimingMaximaAreLoggedWhenTheyGrow) {
    auto stamps = [](double queued, double written, double received, double dil, double dilOS) {
        NetMsgTimestamps t;
        t[0] = queued;
        t[1] = written;
        t[2] = received;
        t[5] = dil;
        t[6] = dilOS;
        return t;
    };
    struct Step {
        double now;
        NetMsgTimestamps t;
        std::vector<std::string> lines; // expected, in order; nothing else
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Step steps[] = {
        // First message: 0.25 s waiting, 0.5 s dilatation, 0.125 s OS dilatation, 125 ms queued.
        {100.0, stamps(96.0, 96.125, 99.75, 0.5, 0.125),
         {"New max vx message time to process: 250 ms, client: 7",
          "New max vx message dilatation: 500 ms, client: 7", "New max vx message dilatation OS: 125 ms, client: 7",
          "New max vx message sending time: 125 ms, client: 7"}},
        // Smaller everywhere: nothing.
        {100.0625, stamps(96.0, 96.0625, 99.9375, 0.25, 0.0625), {}},
        // A longer wait 62.5 ms after the last line: within 11 x 10 ms, kept silent.
        {100.0625, stamps(96.0, 96.0625, 99.6875, 0.25, 0.0625), {}},
        // 125 ms after the last line: logged with the maximum it has grown to.
        {100.125, stamps(96.0, 96.0625, 99.625, 0.25, 0.0625), {"New max vx message time to process: 500 ms, client: 7"}},
        // NaN stamps from a peer grow nothing.
        {100.1875, stamps(nan, nan, nan, nan, nan), {}},
        {100.25, stamps(0.0, 3.0, 100.25, 1.0, 0.0), {"New max vx message dilatation: 1000 ms, client: 7",
                                                     "New max vx message sending time: 3000 ms, client: 7"}},
    };
    _KqStreaming::IngestTimingMaxima m;
    yq::test::LogCapture log;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.now);
        log.Clear();
        m.Note(st.now, st.t, 7);
        std::string expected;
        for (const std::string& l : st.lines) expected += "debug|" + l + "\n";
        std::string got;
        std::istringstream lines(log.Text());
        for (std::string l; std::getline(lines, l);)
            if (l.find("New max vx message") != std::string::npos) got += l + "\n";
        EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(m.taken, 0.5);
    EXPECT_EQ(m.count, 12);

    // Taken in by a server frame: the sender names the client; a client frame names 0.
    ServerFixture f;
    f.server.ids = {7};
    f.Frame(1000);
    const auto cam = GoodCamera();
    const std::string msg = Message(_KqStreaming::CAMERA_INFO, 0, &cam, sizeof cam, sizeof cam);
    NetMsgTimestamps t = stamps(1.0, 1.5, 2.0, 4.0, 0.0);
    f.s.OnServerMessage(7, NetMsgType::Binary, t, yq::XFile(msg));
    log.Clear();
    f.Frame(2000);
    EXPECT_TRUE(log.Contains("debug|New max vx message dilatation: 4000 ms, client: 7")) << log.Text();
    EXPECT_TRUE(log.Contains("debug|New max vx message sending time: 500 ms, client: 7"));
    EXPECT_EQ(f.s.clients[f.SlotOf(7)].cameraCount, 1u);
}

// A debug text names itself in both logs; without a connected stream nothing is sent.
TEST(StreamingDebugText, IsLoggedQuoted) {
    _KqStreaming s;
    yq::test::LogCapture log;
    legacy_test::LegacyLogCapture legacy;
    s.SendDebugTextMessage("loader got full");
    EXPECT_TRUE(log.Contains("info|_KqStreaming::SendDebugTextMessage: 'loader got full'")) << log.Text();
    EXPECT_NE(legacy.Text().find("_KqStreaming::SendDebugTextMessage: 'loader got full'\n"), std::string::npos);
}

// The memory report counts what the ordering array and the render list hold (40 and
// 24 bytes an entry), and its total is the sum of its entries.
TEST(StreamingReport, MemoryReportCountsTheOrderingArrayAndTheRenderList) {
    MessageLoader loader(4 * 2048);
    _KqStreaming s;
    s.SetMessageLoader(&loader);
    s.msg_ordering_arr.reserve(100);
    s.rast_to_render_arr.reserve(10);
    std::vector<kqstreaming::MemoryReportEntry> report;
    const std::uint64_t total = s.GetMemoryUsage(&report);
    std::uint64_t sum = 0;
    std::uint64_t ordering = ~0ull, toRender = ~0ull;
    for (const auto& e : report) {
        sum += e.bytes;
        if (e.name == "kq_streaming.msg_ordering_arr") ordering = e.bytes;
        if (e.name == "kq_streaming.rast_to_render_arr") toRender = e.bytes;
    }
    EXPECT_EQ(ordering, s.msg_ordering_arr.capacity() * 40);
    EXPECT_GE(ordering, 4000u);
    EXPECT_EQ(toRender, s.rast_to_render_arr.capacity() * 24);
    EXPECT_GE(toRender, 240u);
    EXPECT_EQ(total, sum);
    // Releasing the buffers gives both back.
    s.FreeBuffers();
    report.clear();
    (void)s.GetMemoryUsage(&report);
    for (const auto& e : report) {
        if (e.name == "kq_streaming.msg_ordering_arr" || e.name == "kq_streaming.rast_to_render_arr") {
            EXPECT_EQ(e.bytes, 0u) << e.name;
        }
    }
}

// A change of the connected count goes to the status-event logger as a status line (on
// that logger only); without one installed the line is skipped.
TEST(StreamingRecords, ClientCountChangesAreStatusEvents) {
    auto sink = std::make_shared<yq::test::LogCaptureSink>();
    sink->set_pattern("%l|%v");
    auto status = std::make_shared<spdlog::logger>("status-events", sink);
    yq::Logging::SetStatusEventLogger(status);
    yq::test::LogCapture main;
    ServerFixture f;
    f.server.ids = {7};
    f.Frame(1000);
    f.server.ids = {7, 8};
    f.Frame(2000);
    f.Frame(3000); // unchanged
    EXPECT_EQ(sink->Text(), "info|ClientCountChanged: 1\ninfo|ClientCountChanged: 2\n");
    EXPECT_FALSE(main.Contains("ClientCountChanged")) << main.Text();
    yq::Logging::SetStatusEventLogger(nullptr);
    f.server.ids = {7};
    f.Frame(4000);
    EXPECT_EQ(sink->Text(), "info|ClientCountChanged: 1\ninfo|ClientCountChanged: 2\n");
    EXPECT_EQ(f.s.connectedClients.count, 1);
}

TEST(StreamingRecords, MalformedMessagesAreRefusedBeforeTheLoader) {
    ServerFixture f;
    f.server.ids = {7};
    f.Frame(1000);
    const auto cam = GoodCamera();
    std::string ok = Message(_KqStreaming::CAMERA_INFO, 0, &cam, sizeof cam, sizeof cam);
    const std::string cases[] = {std::string(), ok.substr(0, 20), ok.substr(0, ok.size() - 4), ok + "xxxx"};
    for (const std::string& m : cases) Deliver(f, 7, m);
    EXPECT_EQ(f.loader.RecordsInUse(), 0u);
    // A camera payload shorter than the record passes the frame check: it is reported and
    // still taken in (its missing bytes read as zero).
    Deliver(f, 7, Message(_KqStreaming::CAMERA_INFO, 0, &cam, 100, 100));
    legacy_test::LegacyLogCapture log;
    f.Frame(2000);
    EXPECT_EQ(f.s.clients[0].cameraCount, 1u);
    EXPECT_EQ(f.s.clients[0].camera.view[0], 0) << "beyond the received bytes";
    EXPECT_NE(log.Text().find("Camera info message too small: message size is 100B vs _CameraInfo size of 152B!"),
              std::string::npos);
}

TEST(StreamingRecords, StallingClientIsDroppedAfterItsTimeout) {
    struct Case {
        std::vector<std::uint64_t> ids;
        float timeout;
        std::int64_t silentUs; // beyond the 50 ms jam threshold
        bool dropped;
    } cases[] = {
        {{1, 2}, 10.0f, 9'000'000, false},
        {{1, 2}, 10.0f, 11'000'000, true},
        {{1}, 10.0f, 30'000'000, false}, // alone: 60 s
        {{1}, 10.0f, 61'000'000, true},
        {{1, 2}, 0.0f, 100'000'000, false}, // dropping disabled
    };
    for (const Case& c : cases) {
        ServerFixture f;
        f.server.ids = c.ids;
        f.Frame(1000);
        const auto cam = GoodCamera();
        std::uint64_t next[3] = {0, 0, 0};
        for (std::uint64_t id : c.ids) Deliver(f, id, Message(_KqStreaming::CAMERA_INFO, next[id]++, &cam, sizeof cam, sizeof cam));
        f.Frame(2000);
        f.s.clients[f.SlotOf(1)].unresponsiveTimeout = c.timeout;
        // Client 2 keeps sending; client 1 falls silent.
        const std::int64_t end = 2000 + 50'000 + c.silentUs;
        if (c.ids.size() > 1) Deliver(f, 2, Message(_KqStreaming::CAMERA_INFO, next[2]++, &cam, sizeof cam, sizeof cam));
        f.Frame(end);
        bool dropped = false;
        for (const auto& d : f.server.disconnects)
            if (d.first == 1) {
                dropped = true;
                EXPECT_EQ(d.second, "Disconnected due to inactivity - did you tab away?");
            }
        EXPECT_EQ(dropped, c.dropped) << c.silentUs << " timeout " << c.timeout;
        for (const auto& d : f.server.disconnects) EXPECT_NE(d.first, 2u);
    }
}

TEST(StreamingRecords, FlowPassFeedsBudgetsAndSummaryGate) {
    ServerFixture f;
    f.server.ids = {1};
    f.Frame(1000);
    auto& r = f.s.clients[0];
    EXPECT_EQ(r.flow.volume.limit, r.flow.config.maxLimit);
    EXPECT_EQ(r.flow.frequency.state, kqstreaming::FLOWING); // never received: gap 0
    // Extreme peer words and NaN-free estimators whatever the input.
    r.flow.RecordReceived(0, std::numeric_limits<std::int64_t>::max(), 4, 0xffff, 0xffffffffu, 10,
                          std::numeric_limits<std::int64_t>::min(), 0);
    kqstreaming::UpdateClientsFlowControl(f.s, 2000);
    EXPECT_TRUE(std::isfinite(r.flow.summary.factor));
    EXPECT_TRUE(std::isfinite(r.flow.lag.factor));
}

TEST(StreamingIndexTest, SenderRecordsAndFailures) {
    _KqStreaming::SenderMsgIdxConsistencyTest t;
    auto h = [](std::uint64_t i) {
        _KqStreaming::MsgHeader m;
        m.index = i;
        m.kind = _KqStreaming::CAMERA_INFO;
        m.length = 152;
        return m;
    };
    EXPECT_EQ(t.AckRecvMsg(-2, h(17), false, false), kqstreaming::ALL_OK); // any first index without the check
    EXPECT_EQ(t.AckRecvMsg(-2, h(17), false, false), kqstreaming::BAD_LATER_INDEX);
    EXPECT_EQ(t.failed, 1u);
    EXPECT_EQ(t.succeeded, 1u);
    EXPECT_EQ(t.AckRecvMsg(-2, h(20), false, false), kqstreaming::ALL_OK); // gaps pass without strict
    EXPECT_EQ(t.AckRecvMsg(5, h(3), true, true), kqstreaming::BAD_FIRST_INDEX);
    EXPECT_EQ(t.AckRecvMsg(6, h(0), true, true), kqstreaming::ALL_OK);
    EXPECT_EQ(t.AckRecvMsg(6, h(2), true, true), kqstreaming::BAD_LATER_INDEX); // skipped one
    EXPECT_EQ(t.records[t.FindSenderRecord(6)].lastIndex, 2);
    EXPECT_EQ(t.total, 5);

    // With every record taken, a 65th sender takes over the longest-idle record, and
    // no first-index test runs for it.
    _KqStreaming::SenderMsgIdxConsistencyTest u;
    for (int s = 0; s < 64; ++s) u.AckRecvMsg(s, h(0), true, true);
    for (std::uint64_t i = 1; i <= 60; ++i) u.AckRecvMsg(63, h(i), true, true);
    EXPECT_EQ(u.AckRecvMsg(100, h(7), true, true), kqstreaming::ALL_OK);
    EXPECT_EQ(u.FindSenderRecord(0), -1); // the longest idle went
    EXPECT_EQ(u.FindSenderRecord(100), 0);
}

TEST(StreamingCamera, RangesRepairsAndNaN) {
    using C = _KqStreaming::_CameraInfo;
    const float edge = 5000.0f * 8192.0f;
    struct Case {
        const char* name;
        void (*change)(C&);
        bool ok;
    } cases[] = {
        {"good", [](C&) {}, true},
        {"position at the limit", [](C& c) { c.pos[0] = 40960000.0f; }, true},
        {"position past the limit", [](C& c) { c.pos[0] = std::nextafter(40960000.0f, 1e9f); }, false},
        {"row length 0.95", [](C& c) { c.mtx[0] = 0.95f; }, true},
        {"scaled matrix", [](C& c) { c.mtx[5] = 1.1f; }, false},
        {"near beyond far", [](C& c) { c.zRange[0] = 9000.0f, c.zRange[1] = 8500.0f; }, false},
        {"view 0", [](C& c) { c.view[0] = 0; }, false},
        {"view 16385", [](C& c) { c.view[1] = 16385; }, false},
        {"view 16384", [](C& c) { c.view[1] = 16384; }, true},
        {"NaN super-sampling", [](C& c) { c.superSampling[0] = std::nanf(""); }, false},
        {"NaN detail", [](C& c) { c.detail = std::nanf(""); }, false},
    };
    (void)edge;
    for (const Case& k : cases) {
        C c = GoodCamera();
        k.change(c);
        C before = c;
        EXPECT_EQ(c.CheckAndFixBadValues(5000.0f, true, false, false), k.ok) << k.name;
        EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0) << "repair off leaves the record untouched: " << k.name;
    }
    C scaled = GoodCamera();
    scaled.mtx[5] = 1.1f;
    scaled.mtx[12] = 100.0f;
    scaled.view[0] = 0;
    EXPECT_FALSE(scaled.CheckAndFixBadValues(5000.0f, true, false, true));
    EXPECT_EQ(std::memcmp(scaled.mtx, C{}.mtx, sizeof scaled.mtx), 0) << "the whole matrix becomes the identity";
    EXPECT_EQ(scaled.view[0], 640);
    EXPECT_EQ(scaled.fov[0], 1.0f) << "passed parts stay";

    C ss = GoodCamera();
    ss.superSampling[1] = std::nanf("");
    EXPECT_FALSE(ss.HasNaN());
    ss.superSampling[1] = 1.0f;
    ss.rot[2] = std::nanf("");
    EXPECT_TRUE(ss.HasNaN());
}

TEST(StreamingCamera, NaNRecordIsRefusedAndOutOfRangeIsStored) {
    ServerFixture f;
    f.server.ids = {9};
    f.Frame(1000);
    auto bad = GoodCamera();
    bad.mtx[13] = std::nanf("");
    auto wide = GoodCamera();
    wide.view[0] = 0;
    Deliver(f, 9, Message(_KqStreaming::CAMERA_INFO, 0, &bad, sizeof bad, sizeof bad));
    Deliver(f, 9, Message(_KqStreaming::CAMERA_INFO, 1, &wide, sizeof wide, sizeof wide));
    f.Frame(2000);
    EXPECT_EQ(f.s.clients[0].cameraCount, 1u);
    EXPECT_EQ(f.s.clients[0].camera.view[0], 0);
}

// The receiver runs the camera check with its logging on (and repair off): a camera
// out of range is reported by the check itself, on top of the receiver's own lines.
TEST(StreamingCamera, ReceivedCameraOutOfRangeIsReportedByTheCheck) {
    ServerFixture f;
    f.server.ids = {9};
    f.Frame(1000);
    auto far = GoodCamera();
    far.pos[1] = 5001.0f * 8192.0f;
    Deliver(f, 9, Message(_KqStreaming::CAMERA_INFO, 0, &far, sizeof far, sizeof far));
    legacy_test::LegacyLogCapture log;
    yq::test::LogCapture logger;
    _KqStreaming::_CameraInfo::ResetLogLimiters(); // earlier tests of this binary may have logged
    f.Frame(2000);
    ASSERT_EQ(f.s.clients[0].cameraCount, 1u);
    EXPECT_EQ(f.s.clients[0].camera.pos[1], 5001.0f * 8192.0f) << "stored as received";
    EXPECT_NE(log.Text().find("_KqStreaming::_CameraInfo::CheckAndFixBadValues: Pos error "), std::string::npos)
        << log.Text();
    EXPECT_TRUE(logger.Contains("warning|_KqStreaming::_CameraInfo::CheckAndFixBadValues: Pos error ")) << logger.Text();
}

// A camera info shorter than the record is reported and still taken in; the bytes it
// does carry are the ones used.
TEST(StreamingCamera, ShortCameraInfoIsReportedAndStillUsed) {
    ServerFixture f;
    f.server.ids = {9};
    f.Frame(1000);
    auto cam = GoodCamera();
    cam.pos[0] = 1234.0f;
    cam.fov[0] = 1.25f;
    const std::uint32_t shortLength = 148; // up to the detail field, not its last four bytes
    Deliver(f, 9, Message(_KqStreaming::CAMERA_INFO, 0, &cam, shortLength, shortLength));
    legacy_test::LegacyLogCapture log;
    f.Frame(2000);
    EXPECT_NE(log.Text().find("Error: _KqStreaming::UseCameraInfoMessage: Camera info message too small: message size "
                              "is 148B vs _CameraInfo size of 152B!\n"),
              std::string::npos)
        << log.Text();
    EXPECT_EQ(f.s.clients[0].cameraCount, 1u);
    EXPECT_EQ(f.s.clients[0].camera.pos[0], 1234.0f);
    EXPECT_EQ(f.s.clients[0].camera.fov[0], 1.25f);
    EXPECT_EQ(f.s.clients[0].camera.receiptTime, 2000);
}

// While received cameras are adopted, the pose of one becomes the process's camera and
// the renderer's own camera (slot 0) follows it; once adoption ends it stays.
TEST(StreamingCamera, AnAdoptedCameraUpdatesTheRenderersOwnCamera) {
    RendVars rv;
    YQRendVolume::_YQVVRenderer renderer;
    renderer.Init(&rv, nullptr);
    renderer.streaming.server = 1;
    renderer.streaming.slots[0].clientId = YQRendVolume::kServerCameraClientId;
    ServerFixture f;
    f.s.AttachRenderer(&renderer);
    f.server.ids = {101};
    f.Frame(1000);
    ASSERT_EQ(f.SlotOf(101), 1);
    // Turned a quarter round the vertical axis, standing at (100, 200, 300).
    auto cam = GoodCamera();
    const float turned[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 100, 200, 300, 1};
    std::memcpy(cam.mtx, turned, sizeof turned);
    cam.pos[0] = 100.0f;
    cam.pos[1] = 200.0f;
    cam.pos[2] = 300.0f;
    cam.rot[1] = 1.5707964f;
    ASSERT_EQ(f.s.adoptReceivedCamera, 1);
    Deliver(f, 101, Message(_KqStreaming::CAMERA_INFO, 0, &cam, sizeof cam, sizeof cam));
    f.Frame(2000);
    EXPECT_EQ(f.s.localCamera.rot[1], 1.5707964f);
    const YQRendVolume::CameraRecord& own = renderer.cameras.cam[0];
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(own.view(r, k), turned[4 * r + k]) << r << "," << k;
    EXPECT_EQ(own.position.x, 100.0f);
    EXPECT_EQ(own.position.y, 200.0f);
    EXPECT_EQ(own.position.z, 300.0f);
    EXPECT_EQ(renderer.viewParams.position[0], 100.0f);
    EXPECT_EQ(renderer.viewParams.position[2], 300.0f);
    // Adoption over: a later camera is stored for its client but moves nothing here.
    f.s.adoptReceivedCamera = 0;
    cam.pos[0] = cam.mtx[12] = 900.0f;
    Deliver(f, 101, Message(_KqStreaming::CAMERA_INFO, 1, &cam, sizeof cam, sizeof cam));
    f.Frame(3000);
    EXPECT_EQ(f.s.clients[1].camera.pos[0], 900.0f);
    EXPECT_EQ(renderer.cameras.cam[0].position.x, 100.0f);
    EXPECT_EQ(renderer.viewParams.position[0], 100.0f);
    f.s.AttachRenderer(nullptr);
}

TEST(StreamingFrame, FrameIndexChecks) {
    _KqStreaming s;
    legacy_test::LegacyLogCapture log;
    s.StartClientServerStreamingFrame(false, 0, 10);
    EXPECT_NE(log.Text().find("Early anomaly not detected"), std::string::npos);
    s.StartClientServerStreamingFrame(false, 1, 20);
    EXPECT_EQ(log.Text().find("incoming rendFrameIdx seems to be wrong"), std::string::npos);
    for (int i = 0; i < 11; ++i) s.StartClientServerStreamingFrame(false, 100 + 2 * i, 30 + i);
    std::size_t errors = 0;
    const std::string text = log.Text();
    for (std::size_t p = text.find("rendFrameIdx seems to be wrong"); p != std::string::npos;
         p = text.find("rendFrameIdx seems to be wrong", p + 1))
        ++errors;
    EXPECT_EQ(errors, 10u);
    EXPECT_EQ(s.flowControl.mRenderingFrameIdx, 120);
    EXPECT_EQ(s.flowControl.own.history.frameTime, 40);
}

TEST(StreamingFrame, ClientFrameWithoutConnectedStreamDoesNothing) {
    MessageLoader loader(16 * 2048);
    _KqStreaming s;
    s.SetMessageLoader(&loader);
    const auto cam = GoodCamera();
    const std::string m = Message(_KqStreaming::CAMERA_INFO, 0, &cam, sizeof cam, sizeof cam);
    ASSERT_GE(loader.LoadMessageFromNetLayer(0, -2, m.data(), m.size(), NetMsgTimestamps{}, 1, 0), 0);
    s._DoClientStreaming(100);
    EXPECT_EQ(loader.RecordsInUse(), 1u);
    EXPECT_EQ(s.stats.recvMsgs, 0u);
}

TEST(StreamingShared, PointInBoxAndMatrixText) {
    const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    const float face[3] = {1, 0.5f, 0}, out[3] = {1.001f, 0, 0}, nan[3] = {std::nanf(""), 0, 0};
    EXPECT_TRUE(kqstreaming::PointInBox(face, lo, hi));
    EXPECT_FALSE(kqstreaming::PointInBox(out, lo, hi));
    EXPECT_FALSE(kqstreaming::PointInBox(nan, lo, hi));
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 3, 4, 1};
    EXPECT_STREQ(kqstreaming::MatrixToText(m, true, 1, 0.5f, ";"),
                 "((1.0,0.0,0.0,0.0);(0.0,1.0,0.0,0.0);(0.0,0.0,1.0,0.0);(1.0,1.5,2.0,1.0));");
    EXPECT_STREQ(kqstreaming::MatrixToText(m, false, 0, 1.0f, ";"), "((1,0,0,0)(0,1,0,0)(0,0,1,0)(2,3,4,1))");
}

TEST(StreamingLoopback, ClientBindsAcknowledgesAndExchangesCameras) {
    using streamtest::WaitFor;
    MessageLoader serverLoader(256 * 2048), clientLoader(256 * 2048);
    _KqStreaming server, client;
    server.SetMessageLoader(&serverLoader);
    client.SetMessageLoader(&clientLoader);
    streamtest::LoopbackServer tcp(server);
    ASSERT_TRUE(tcp.tcp);
    streamtest::LoopbackClient link(client, tcp.port);
    link.Connect();
    std::int64_t frame = 0;
    auto frames = [&] {
        link.RunUpdates();
        server.DoServerClientStreaming(true, frame);
        client.DoServerClientStreaming(false, frame);
        ++frame;
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            frames();
            return link.Connected() && server.connectedClients.count == 1;
        },
        10.0))
        << "stream state " << std::uint32_t(link.stream->GetState()) << ", server clients "
        << tcp.tcp->GetClientCount() << ", listed " << server.connectedClients.count;
    const std::uint64_t gid = link.stream->GetClientId();
    EXPECT_EQ(server.FindClientSlot(gid), 0);
    // Each side sends its own camera (a client's world scene starts its stream so).
    client.adoptReceivedCamera = 0;
    client.localCamera = GoodCamera();
    client.localCamera.pos[1] = 8192.0f;
    server.localCamera = GoodCamera();
    ASSERT_TRUE(WaitFor(
        [&] {
            frames();
            return server.clients[0].cameraCount >= 2 && client.latestCameraReceipt >= 0;
        },
        10.0));
    EXPECT_EQ(server.clients[0].camera.pos[1], 8192.0f);
    EXPECT_EQ(server.msgIdxTest.failed, 0u);
    EXPECT_EQ(client.msgIdxTest.failed, 0u);

    // A debug text counts in the client's sent statistics (one message, its 11 bytes)
    // but leaves the message index as it is.
    {
        yq::YQLog& stats = yq::YQLog::Get();
        const float messages = stats.GetValue("KqClient/Messages Sent", 0.0f);
        const float bytes = stats.GetValue("KqClient/Data Size Sent", 0.0f);
        const std::uint64_t index = client.nextSentMsgIdx;
        client.SendDebugTextMessage("hello there");
        EXPECT_EQ(stats.GetValue("KqClient/Messages Sent", 0.0f), messages + 1.0f);
        EXPECT_EQ(stats.GetValue("KqClient/Data Size Sent", 0.0f), bytes + 11.0f);
        EXPECT_EQ(client.nextSentMsgIdx, index);
    }

    // A retired binding ignores its stream's later state changes.
    link.Retire();
    ASSERT_TRUE(WaitFor(
        [&] {
            frames();
            return server.connectedClients.count == 0;
        },
        10.0));
    tcp.Close();
}

TEST(StreamingLoopback, ReconnectStartsFromAFreshReceiver) {
    // A client connects to one server, leaves with that server's messages still
    // waiting in its loader, and connects to another: what the client does when a
    // connection starts (Reset) must leave nothing of the first connection behind.
    using streamtest::WaitFor;
    MessageLoader loaderA(256 * 2048), loaderB(256 * 2048), clientLoader(256 * 2048);
    _KqStreaming serverA, serverB, client;
    serverA.SetMessageLoader(&loaderA);
    serverB.SetMessageLoader(&loaderB);
    client.SetMessageLoader(&clientLoader);
    // Each side sends its own camera (no side takes the other's over).
    for (_KqStreaming* o : {&serverA, &serverB, &client}) o->adoptReceivedCamera = 0;
    client.localCamera = GoodCamera();
    serverA.localCamera = GoodCamera();
    serverA.localCamera.pos[1] = 8192.0f;
    serverB.localCamera = GoodCamera();
    serverB.localCamera.pos[1] = 16384.0f;
    std::int64_t frame = 0;

    auto tcpA = std::make_unique<streamtest::LoopbackServer>(serverA);
    ASSERT_TRUE(tcpA->tcp);
    streamtest::LoopbackClient link(client, tcpA->port);
    link.Connect();
    ASSERT_TRUE(WaitFor(
        [&] {
            link.RunUpdates();
            serverA.DoServerClientStreaming(true, frame);
            client.DoServerClientStreaming(false, frame);
            ++frame;
            return link.Connected() && serverA.connectedClients.count == 1 && client.latestCameraReceipt >= 0 &&
                   client.flowControl.own.history.sentCount > 0;
        },
        10.0));
    // The client stops taking in; the server goes on until its messages wait unread.
    ASSERT_TRUE(WaitFor(
        [&] {
            serverA.DoServerClientStreaming(true, frame++);
            std::lock_guard<std::mutex> g(client.mutex);
            return clientLoader.RecordsInUse() >= 3;
        },
        10.0));
    link.stream->Disconnect();
    tcpA.reset();
    const std::int64_t indexOfA = client.flowControl.own.lagSource.highestIndex;
    ASSERT_GE(indexOfA, 0);
    ASSERT_GT(client.receivedMsgCounter, 0u);

    client.Reset();
    EXPECT_EQ(clientLoader.RecordsInUse(), 0u);
    EXPECT_EQ(client.receivedMsgCounter, 0u);
    EXPECT_EQ(client.nextSentMsgIdx, 0u);
    EXPECT_EQ(client.msgIdxTest.total, -1);
    EXPECT_EQ(client.msgIdxTest.records[0].sender, -1);
    EXPECT_EQ(client.latestCameraReceipt, -1);
    const kqstreaming::FlowControl::PeerControl& own = client.flowControl.own;
    EXPECT_EQ(own.volume.limit, -1);
    EXPECT_EQ(own.volume.lastTime, -1);
    EXPECT_EQ(own.lagSource.highestIndex, -1);
    EXPECT_EQ(own.history.sentCount, 0u);
    EXPECT_EQ(own.history.receivedCount, 0u);
    EXPECT_EQ(own.peerStatus.raw, _KqStreaming::kInitialFlowWord);
    EXPECT_EQ(own.peerStatus.frqState, kqstreaming::NOT_SET);

    // The second server numbers its messages from 0 again: a receiver that kept the
    // first server's last index would count each of them as out of order.
    streamtest::LoopbackServer tcpB(serverB);
    ASSERT_TRUE(tcpB.tcp);
    link.stream->SetPort(tcpB.port);
    link.Connect();
    bool sawFirstServersCamera = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            link.RunUpdates();
            serverB.DoServerClientStreaming(true, frame);
            client.DoServerClientStreaming(false, frame);
            ++frame;
            if (client.latestCameraReceipt >= 0 && client.latestCamera.pos[1] == 8192.0f)
                sawFirstServersCamera = true;
            return link.Connected() && serverB.connectedClients.count == 1 &&
                   client.latestCamera.pos[1] == 16384.0f && serverB.clients[0].cameraCount >= 2;
        },
        10.0))
        << "stream state " << std::uint32_t(link.stream->GetState()) << ", server clients "
        << serverB.connectedClients.count << ", camera y " << client.latestCamera.pos[1] << ", cameras at B "
        << serverB.clients[0].cameraCount << ", received " << client.receivedMsgCounter << ", in loader "
        << clientLoader.RecordsInUse() << ", acked " << client.msgIdxTest.total << ", B sent " << serverB.nextSentMsgIdx;
    EXPECT_FALSE(sawFirstServersCamera);
    EXPECT_EQ(client.msgIdxTest.failed, 0u);
    // Every message the client acknowledged is the second server's.
    EXPECT_EQ(std::uint64_t(client.msgIdxTest.total + 1), client.msgIdxTest.records[0].messages);
    EXPECT_EQ(client.receivedMsgCounter, client.msgIdxTest.records[0].messages);
    EXPECT_LT(client.flowControl.own.lagSource.highestIndex, std::int64_t(serverB.nextSentMsgIdx));
    // The second server heard a client whose message indices start at 0.
    EXPECT_EQ(serverB.msgIdxTest.failed, 0u);
    link.Retire();
    tcpB.Close();
}

TEST(StreamingLoopback, AServersCleanUpKeepsItServing) {
    // The world scene's teardown cleans the stream object up; a process that serves
    // keeps its clients, their waiting messages and its connection, and goes on.
    using streamtest::WaitFor;
    MessageLoader serverLoader(256 * 2048), clientLoader(256 * 2048);
    _KqStreaming server, client;
    server.SetMessageLoader(&serverLoader);
    client.SetMessageLoader(&clientLoader);
    for (_KqStreaming* o : {&server, &client}) o->adoptReceivedCamera = 0;
    client.localCamera = GoodCamera();
    server.localCamera = GoodCamera();
    std::int64_t frame = 0;
    streamtest::LoopbackServer tcp(server);
    ASSERT_TRUE(tcp.tcp);
    streamtest::LoopbackClient link(client, tcp.port);
    link.Connect();
    auto frames = [&] {
        link.RunUpdates();
        server.DoServerClientStreaming(true, frame);
        client.DoServerClientStreaming(false, frame);
        ++frame;
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            frames();
            return link.Connected() && server.connectedClients.count == 1 && client.latestCameraReceipt >= 0 &&
                   server.clients[0].cameraCount >= 1;
        },
        10.0));
    ASSERT_GT(server.nextSentMsgIdx, 0u);
    server.msgDecomprBuff.assign(4096, 1);
    const std::uint64_t waiting = serverLoader.RecordsInUse();

    server.CleanUp(true);
    EXPECT_EQ(server.nextSentMsgIdx, 0u);
    EXPECT_EQ(server.receivedMsgCounter, 0u);
    EXPECT_EQ(server.msgDecomprBuff.capacity(), 0u);
    EXPECT_NE(server.GetServer(), nullptr) << "the connection stays";
    EXPECT_EQ(server.connectedClients.count, 1) << "the client stays";
    EXPECT_GE(serverLoader.RecordsInUse(), waiting) << "the clients' waiting messages stay";

    // Both ways go on: the client hears the server's cameras, the server the client's.
    const std::uint64_t camerasAtServer = server.clients[0].cameraCount;
    const std::uint64_t receivedAtClient = client.receivedMsgCounter;
    ASSERT_TRUE(WaitFor(
        [&] {
            frames();
            return server.clients[0].cameraCount > camerasAtServer && client.receivedMsgCounter > receivedAtClient &&
                   server.receivedMsgCounter > 0;
        },
        10.0));
    EXPECT_EQ(server.connectedClients.count, 1);
    link.Retire();
    tcp.Close();
}

} // namespace
