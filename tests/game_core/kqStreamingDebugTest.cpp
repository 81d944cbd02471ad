// The streaming object's reports: the summary's print intervals, the start-up timing
// checks, a client's traffic statistics and the report printed when a client goes.

#include "game_core/kqStreaming.h"
#include "game_core/kqStreamingDataLoader.h"

#include "../Core/File/LogCapture.h"
#include "../support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kqstreaming::_KqStreaming;
using legacy_test::LegacyLogCapture;

TEST(StreamingDiagnostics, SummaryIntervalFollowsTheWorstStateAndFrequency) {
    const struct {
        std::int32_t frequency, stalling, jamming;
        std::int64_t ms;
    } cases[] = {
        {3, 1, 0, 1333}, {3, 1, 4, 1333}, {3, 0, 2, 4000}, {3, 0, 0, 8000}, {1, 0, 0, 72000},
        {1, 2, 0, 12000}, {0, 1, 0, -1},  {-5, 0, 0, -1},  {1000000, 1, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_KqStreaming::FlowSummaryInterval(c.frequency, c.stalling, c.jamming), c.ms)
            << c.frequency << " " << c.stalling << " " << c.jamming;

    // Through the flow pass: the first summary prints, the next only after its interval.
    kqstreaming::MessageLoader loader(64);
    _KqStreaming s;
    s.SetMessageLoader(&loader);
    s.flowSummaryPrintFreq = 3;
    s.clients[2].gid = 42;
    LegacyLogCapture cap;
    const auto summaries = [&] {
        std::size_t n = 0;
        const std::string t = cap.Text();
        for (std::size_t at = t.find("It seems that "); at != std::string::npos; at = t.find("It seems that ", at + 1))
            ++n;
        return n;
    };
    // A flowing client: 8000 ms between summaries at frequency 3.
    const std::int64_t base = 100000000;
    kqstreaming::UpdateClientsFlowControl(s, base);
    EXPECT_EQ(summaries(), 1u);
    EXPECT_NE(cap.Text().find("It seems that 0 clients' connections are jamming and 0 clients seem to be stalling"),
              std::string::npos);
    EXPECT_NE(cap.Text().find("  #2/GID=42 silent for ~ "), std::string::npos);
    kqstreaming::UpdateClientsFlowControl(s, base + 7999000);
    EXPECT_EQ(summaries(), 1u);
    kqstreaming::UpdateClientsFlowControl(s, base + 8000000);
    EXPECT_EQ(summaries(), 2u);
}

TEST(StreamingDiagnostics, StartupTimingChecks) {
    kqstreaming::MessageLoader loader(64);
    _KqStreaming s;
    s.SetMessageLoader(&loader);
    const struct {
        std::int64_t agoUs;
        bool frame;
        bool anomaly;
    } cases[] = {{2900000, false, false}, {3100000, false, true}, {4900000, true, false}, {5100000, true, true}};
    for (const auto& c : cases) {
        LegacyLogCapture cap;
        s.creationTime = s.Now() - c.agoUs;
        if (c.frame)
            s.DebugEvalCtorToFrameTime("P: ");
        else
            s.DebugEvalCtorToInitTime("P: ");
        const std::string t = cap.Text();
        const char* what = c.frame ? "first frame started " : "kq_streaming object initialized ";
        EXPECT_EQ(t.find("P: Possible anomaly - ") != std::string::npos, c.anomaly) << t;
        EXPECT_NE(t.find(what), std::string::npos) << t;
    }
    EXPECT_GE(s.initTime, 0);
    EXPECT_GE(s.firstFrameTime, s.initTime);
}

TEST(StreamingDiagnostics, DataStatsAndDisconnectionReport) {
    kqstreaming::MessageLoader loader(64);
    _KqStreaming s;
    s.SetMessageLoader(&loader);
    _KqStreaming::ClientRecord& r = s.clients[5];
    r.gid = 77;
    // Frames 10 and 11: action lists and one camera info sent.
    for (std::int64_t i = 0; i < 6; ++i) {
        r.flow.history.frameIndex = 10 + i / 3;
        r.flow.history.frameTime = 2000000 + i * 100000;
        r.flow.RecordSent(i, 2000000 + i * 100000, 150000, _KqStreaming::RA_ACTION_COMPR_LIST);
    }
    r.flow.RecordSent(6, 2700000, 152, _KqStreaming::CAMERA_INFO);
    {
        LegacyLogCapture cap;
        s.DebugPrintDataStats(5, false, 0.0f);
        const std::string t = cap.Text();
        EXPECT_NE(t.find(" ctx=5 t[s]="), std::string::npos) << t;
        EXPECT_NE(t.find(" sent-per-s[kB/msgs]: "), std::string::npos);
        EXPECT_NE(t.find("(total[kB]=900 in msgs=7)"), std::string::npos) << t;
        EXPECT_NE(t.find(" sent-per-frame[KB]: "), std::string::npos);
        // A threshold of 0 lists every kind with traffic.
        EXPECT_NE(t.find("RA_ACTION_COMPR_LIST:0.9/6 "), std::string::npos) << t;
        EXPECT_NE(t.find("CAMERA_INFO:0.0/1 "), std::string::npos) << t;
        EXPECT_NE(t.find(" sent-messages[KB]: 0.15 150.00 "), std::string::npos) << t;
    }
    {
        // 100000 bytes: only kinds above 0.1 MB.
        LegacyLogCapture cap;
        s.DebugPrintAllClientsDataStats(false, 100000.0f);
        const std::string t = cap.Text();
        EXPECT_NE(t.find("RA_ACTION_COMPR_LIST:"), std::string::npos);
        EXPECT_EQ(t.find("CAMERA_INFO:"), std::string::npos);
        EXPECT_EQ(t.find(" recv-per-s"), std::string::npos);
    }
    {
        // A client that never sent a message: the "not found!" line, then its flow line
        // and both statistics all the same.
        LegacyLogCapture cap;
        s.DebugPrintClientInfoOnDisconnect(5);
        const std::string t = cap.Text();
        EXPECT_NE(t.find("Client 77 message rec in the SenderMsgIdxConsistencyTest not found!"), std::string::npos);
        const std::size_t flow = t.find("Flow control summary:\n");
        const std::size_t sent = t.find("Sent data stats:\n");
        const std::size_t recv = t.find("Received data stats:\n");
        ASSERT_NE(flow, std::string::npos);
        ASSERT_NE(sent, std::string::npos);
        ASSERT_NE(recv, std::string::npos);
        EXPECT_LT(flow, sent);
        EXPECT_LT(sent, recv);
        EXPECT_NE(t.find("  #5/GID=77 silent for ~ ", flow), std::string::npos);
        EXPECT_NE(t.find(" recv-per-s[kB/msgs]: ", recv), std::string::npos);
    }
}

TEST(StreamingDiagnostics, DataStatsHighlightLargeFiguresOnTheLegacyLog) {
    kqstreaming::MessageLoader loader(64);
    _KqStreaming s;
    s.SetMessageLoader(&loader);
    _KqStreaming::ClientRecord& r = s.clients[6];
    r.gid = 78;
    // Frame 20: eight states of 150,000 bytes within second 5 (1.2 MB); frame 21: one
    // 500-byte command block in the same second.
    for (std::int64_t i = 0; i < 8; ++i) {
        r.flow.history.frameIndex = 20;
        r.flow.RecordSent(i, 5000000 + i * 100000, 150000, _KqStreaming::RA_COMPR_DATA);
    }
    r.flow.history.frameIndex = 21;
    r.flow.RecordSent(8, 5800000, 500, _KqStreaming::CLIENT_COMMANDS);
    LegacyLogCapture cap;
    yq::test::LogCapture logger;
    s.DebugPrintDataStats(6, false, 0.0f);
    const std::string t = cap.Text();
    // Worked by hand: second 5 holds 1,200.5 kB in 9 messages (above 1000 kB); frame 21
    // 0.5 kB (below 1 KB), frame 20 1,200 kB; the states' kind 1.2 MB (above 1 MB), the
    // commands' 0.0005 MB. Only the figures above their marks are in the warning colour.
    EXPECT_NE(t.find("sent-per-s[kB/msgs]: 1200.50/9 0.00/0 "), std::string::npos) << t;
    EXPECT_NE(t.find(" sent-per-frame[KB]: 0.5/1 1200.0/8 0.0/0 "), std::string::npos) << t;
    EXPECT_NE(t.find(" sent-per-type[MB]: CLIENT_COMMANDS:0.0/1 RA_COMPR_DATA:1.2/8 \n"), std::string::npos) << t;
    EXPECT_EQ(cap.TextInColour(TLogColor::LightYellow), "1200.50/9 1200.0/8 1.2/8 ");
    // The logger's per-type figures keep two decimals, without colours.
    EXPECT_TRUE(logger.Contains(" sent-per-type[MB]: CLIENT_COMMANDS:0.00/1 RA_COMPR_DATA:1.20/8 ")) << logger.Text();
    EXPECT_TRUE(logger.Contains("sent-per-s[kB/msgs]: 1200.50/9 ")) << logger.Text();
}

} // namespace
