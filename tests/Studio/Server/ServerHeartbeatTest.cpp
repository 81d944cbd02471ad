// The platform heartbeat against a recording HTTP server on 127.0.0.1: its period
// rules, its headers and body, one request in flight with one folded follow-up, the
// internal key kept to HTTPS and loopback URLs, and a frame that never waits.

#include "ServerTestSupport.h"

#include "Network/Stream/LocalHttpServer.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace yq::studio {
namespace {

using servertest::ServerFixture;
using test::HttpAnswer;
using test::HttpRequestSeen;
using test::LocalHttpServer;

TEST(HeartbeatPeriod, TextsGiveTheirPeriods) {
    struct Case {
        const char* text;
        double period;
    };
    const Case cases[] = {{nullptr, 30},  {"", 30},     {"abc", 30},  {"10x", 30},    {"-1", 30},
                          {"inf", 30},    {"nan", 30},  {"0", 0},     {"1", 5},       {"500", 120},
                          {"7.5", 7.5},   {" 12", 12},  {"5", 5},     {"120", 120},   {"1e1", 10}};
    for (const Case& c : cases)
        EXPECT_EQ(ParseHeartbeatPeriod(c.text), c.period) << (c.text ? c.text : "(unset)");
}

TEST(HeartbeatKey, OnlyHttpsAndLoopbackUrlsCarryTheKey) {
    struct Case {
        const char* url;
        bool carries;
    };
    const Case cases[] = {
        {"https://platform.example/hb", true},     {"HTTPS://platform.example/hb", true},
        {"http://127.0.0.1:8080/hb", true},        {"http://localhost/hb", true},
        {"http://[::1]:80/hb", true},              {"HTTP://LOCALHOST:1/x", true},
        {"http://platform.example/hb", false},     {"http://127.0.0.1@evil.example/hb", false},
        {"http://127.0.0.1.evil.example/", false}, {"ftp://127.0.0.1/", false},
        {"", false},                               {"localhost/hb", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MayCarryInternalKey(c.url), c.carries) << c.url;
    EXPECT_EQ(UrlForLog("https://user:secret@host.example/hb?key=abc#frag"), "https://host.example/hb");
    EXPECT_EQ(UrlForLog("http://127.0.0.1:5/a?token=1"), "http://127.0.0.1:5/a");
}

class Heartbeat : public ServerFixture {
protected:
    Heartbeat()
        : http_([this](const HttpRequestSeen& r) {
              {
                  std::lock_guard lock(mutex_);
                  seen_.push_back(r);
              }
              {
                  // A held server answers once released (or at a deadline only a hang reaches).
                  std::unique_lock lock(mutex_);
                  released_.wait_for(lock, std::chrono::seconds(30), [this] { return !hold_; });
              }
              HttpAnswer a;
              a.status = status_;
              a.delay = delay_;
              return a;
          }) {}
    ~Heartbeat() override { Release(); }

    void Hold() {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            hold_ = false;
        }
        released_.notify_all();
    }

    Server& Started(const std::string& url, const std::string& key) {
        Server& s = Make("-server-port=0");
        s.platform.heartbeatUrl = url;
        s.platform.internalApiKey = key;
        s.heartbeatPeriod = [] { return 10.0; };
        s.Init();
        EXPECT_TRUE(s.HasSceneStreamListener());
        return s;
    }
    std::size_t Seen() {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }
    // Waits until n requests arrived and the worker finished (bounded by a deadline only a
    // hang reaches).
    bool WaitFor(Server& s, std::size_t n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < until) {
            if (Seen() >= n && s.heartbeatFlags->inFlight.load() == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::mutex mutex_;
    std::vector<HttpRequestSeen> seen_;
    int status_ = 200;
    std::chrono::milliseconds delay_{0};
    bool hold_ = false;
    std::condition_variable released_;
    LocalHttpServer http_;
};

TEST_F(Heartbeat, WithoutAUrlNothingIsSent) {
    Server& s = Started("", "key");
    s.CheckPeriodicHeartbeat(0);
    s.RequestHeartbeat();
    s.PostZdPlatformHeartbeat();
    s.CheckPeriodicHeartbeat(100);
    EXPECT_EQ(s.heartbeatFlags->inFlight.load(), 0);
    EXPECT_EQ(s.heartbeatFlags->requestedAgain.load(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Seen(), 0u);
}

TEST_F(Heartbeat, PeriodicPostsCarryTheirHeadersAndBody) {
    Server& s = Started(http_.Url("/hb"), "k3y-value");
    s.CheckPeriodicHeartbeat(0); // the first frame sends at once
    ASSERT_TRUE(WaitFor(s, 1));
    {
        std::lock_guard lock(mutex_);
        const HttpRequestSeen& r = seen_[0];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/hb");
        EXPECT_EQ(r.body, "{\"connected_clients\": 0}");
        EXPECT_NE(r.head.find("Content-Type: application/json"), std::string::npos);
        EXPECT_NE(r.head.find("X-Internal-Api-Key: k3y-value"), std::string::npos) << "loopback carries the key";
    }
    EXPECT_EQ(s.nextHeartbeatTime, 10.0);
    s.CheckPeriodicHeartbeat(5); // not due
    s.CheckPeriodicHeartbeat(9.99);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Seen(), 1u);
    status_ = 503; // an error status is no failure of the transfer
    s.CheckPeriodicHeartbeat(10);
    ASSERT_TRUE(WaitFor(s, 2));
    EXPECT_EQ(s.nextHeartbeatTime, 20.0);

    // A connection change asks; the next frame's check sends without moving the period.
    s.RequestHeartbeat();
    s.CheckPeriodicHeartbeat(11);
    ASSERT_TRUE(WaitFor(s, 3));
    EXPECT_EQ(s.nextHeartbeatTime, 20.0);
}

TEST_F(Heartbeat, TriggersDuringARequestFoldIntoOneFollowUpAndTheFrameNeverWaits) {
    // The server holds its answer until released: a call that waited for it would not
    // return, and the request is still in flight once every call has.
    Hold();
    Server& s = Started(http_.Url("/hb"), "");
    s.PostZdPlatformHeartbeat();
    for (int i = 0; i < 5; ++i) {
        s.PostZdPlatformHeartbeat();
        s.RequestHeartbeat();
        s.CheckPeriodicHeartbeat(0.0); // in flight: only marks the follow-up
    }
    EXPECT_EQ(s.heartbeatFlags->inFlight.load(), 1) << "no call waited";
    EXPECT_EQ(s.heartbeatFlags->requestedAgain.load(), 1);
    Release();
    ASSERT_TRUE(WaitFor(s, 1));
    EXPECT_EQ(s.heartbeatFlags->requestedAgain.load(), 1);
    s.CheckPeriodicHeartbeat(0.0); // the follow-up goes out now
    ASSERT_TRUE(WaitFor(s, 2));
    s.CheckPeriodicHeartbeat(0.0); // nothing more was asked for; the period is not due
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(Seen(), 2u);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(seen_[0].head.find("X-Internal-Api-Key"), std::string::npos) << "no key, no header";
}

TEST_F(Heartbeat, TheKeyStaysOffPlainHttpToOtherHosts) {
    Server& s = Started(http_.Url("/hb"), "sekret");
    const std::vector<std::string> plain = s.PlatformHeaders("http://platform.example/hb?token=1", "application/json");
    EXPECT_EQ(plain, std::vector<std::string>{"Content-Type: application/json"});
    const std::vector<std::string> secure = s.PlatformHeaders("https://platform.example/hb", "application/json");
    EXPECT_EQ(secure, (std::vector<std::string>{"Content-Type: application/json", "X-Internal-Api-Key: sekret"}));
}

TEST_F(Heartbeat, AnUnreachableEndpointWarnsAndClearsTheFlag) {
    Server& s = Started("http://127.0.0.1:1/hb", "");
    s.PostZdPlatformHeartbeat();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (s.heartbeatFlags->inFlight.load() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(s.heartbeatFlags->inFlight.load(), 0);
}

} // namespace
} // namespace yq::studio
