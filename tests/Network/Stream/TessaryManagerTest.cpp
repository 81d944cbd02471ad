/*
 * Drives the process-wide TessaryManager against an in-process HTTP server, checking both what it
 * returns and which requests it sent. A test fills the answer table, calls the manager, then reads
 * the server's record of requests, often to prove that nothing was sent. The fixture swaps its own
 * endpoints and token into the singleton and puts the old ones back afterwards, so these tests
 * cannot share a process with other code using the manager at the same time. The last test checks
 * a plain URL helper and needs no server.
 */
#include "Network/Stream/TessaryManager.h"

#include "Network/Stream/LocalHttpServer.h"

#include <gtest/gtest.h>

#include <map>

namespace yq::network {
namespace {

using test::HttpAnswer;
using test::HttpRequestSeen;
using test::LocalHttpServer;

// A platform API and tessary manager played by one local server: answers by path
// (query cut off) from a table the test fills.
class TessaryManagerTest : public ::testing::Test {
protected:
    // The handler captures this and runs whenever a request arrives, so it may only touch members
    // that are already built; see the order of the fields below.
    TessaryManagerTest()
        : server_([this](const HttpRequestSeen& r) {
              // Without a '?' find returns npos and substr keeps the whole target; "/a?x=1"
              // becomes "/a". Percent escapes are not decoded, so table keys must be written in
              // escaped form.
              const std::string path = r.target.substr(0, r.target.find('?'));
              std::lock_guard lock(mutex_);
              auto it = answers_.find(path);
              // A path with no entry gets 404, so a request to an unexpected address fails instead
              // of passing by accident.
              if (it == answers_.end())
                  return HttpAnswer{404, {}, "not here"};
              return it->second;
          }) {
        // Must be read before SetEndpoints and SetAccessToken below overwrite the singleton's
        // state.
        saved_ = TessaryManager::Instance().Endpoints();
        savedToken_ = TessaryManager::Instance().AccessToken();
        TessaryEndpoints ep;
        // Given without a trailing slash, yet ticket checks arrive at /mgr/v1/..., so the joining
        // slash is supplied by the manager.
        ep.managerUrl = server_.Url("/mgr");
        ep.defaultApiBase = server_.Url("/default/");
        // Domains and API bases pair up by index: platform.test goes with /prod/api/ and dev.test
        // with /dev/api/. Keep both lists in the same order and of equal length.
        ep.platformDomains = {"platform.test", "dev.test"};
        ep.platformApiBases = {server_.Url("/prod/api/"), server_.Url("/dev/api/")};
        TessaryManager::Instance().SetEndpoints(ep);
        TessaryManager::Instance().SetAccessToken("");
    }
    // gtest destroys the fixture even after a failed ASSERT, so the singleton is restored on that
    // path too.
    ~TessaryManagerTest() override {
        TessaryManager::Instance().SetEndpoints(saved_);
        TessaryManager::Instance().SetAccessToken(savedToken_);
    }
    // Replaces an earlier answer for the same path, which lets the table-driven tests below reuse
    // one path per case.
    void Answer(const std::string& path, int status, std::string body) {
        std::lock_guard lock(mutex_);
        answers_[path] = HttpAnswer{status, {}, std::move(body)};
    }
    TessaryManager& M() { return TessaryManager::Instance(); }

    // Declared before server_ on purpose: members are built in this order and destroyed in
    // reverse, so the lock and the table outlive the server whose handler uses them.
    std::mutex mutex_;
    std::map<std::string, HttpAnswer> answers_;
    LocalHttpServer server_;
    TessaryEndpoints saved_;
    std::string savedToken_;
};

// Matching ignores case, scheme, port, path, query and fragment, and accepts subdomains only at a
// dot: a.b.platform.test matches, notplatform.test does not, though it ends in the same letters. A
// domain at the start of a longer host or inside the query does not count.
TEST_F(TessaryManagerTest, ApiBaseIsChosenByHostAlone) {
    const std::string prod = server_.Url("/prod/api/");
    const std::string dev = server_.Url("/dev/api/");
    const std::string def = server_.Url("/default/");
    const std::pair<const char*, std::string> cases[] = {
        {"https://platform.test/w/1", prod},
        {"https://PLATFORM.Test", prod},
        {"https://a.b.platform.test:443/x?y#z", prod},
        {"platform.test/w", prod},
        {"https://www.dev.test/", dev},
        {"https://notplatform.test/", def},
        {"https://platform.test.evil.example/", def},
        {"https://evil.example/?platform.test", def},
        {"", def},
        {"x", def},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(M().GetApiBaseUrl(url), expected) << url;
}

// Host and port are parsed locally. The UI port is the port plus one, so 7000 gives 7001, and a
// bare localhost gets 57313. An empty host is kept as an empty ip, while a colon must be followed
// by a number.
TEST_F(TessaryManagerTest, LocalAndDirectAddressesNeedNoRequest) {
    struct Case {
        const char* url;
        bool ok;
        const char* ip;
        uint16_t port, portUI;
    };
    const Case cases[] = {
        {"localhost", true, "localhost", 57313, 57314},
        {"localhost:7000", true, "localhost", 7000, 7001},
        {"localhost:7000/x", true, "localhost", 7000, 7001},
        {"127.0.0.1:7000", true, "127.0.0.1", 7000, 7001},
        {":7001", true, "", 7001, 7002},
        {"localhost:", false, "", 0, 0},
        {"10.0.0.1:port", false, "", 0, 0},
        {"10.0.0.1:99999999999", false, "", 0, 0},
    };
    for (const Case& c : cases) {
        TessaryServerInfo info;
        EXPECT_EQ(M().GetTessaryServer(info, c.url), c.ok) << c.url;
        if (c.ok) {
            EXPECT_EQ(info.ip, c.ip) << c.url;
            EXPECT_EQ(info.port, c.port) << c.url;
            EXPECT_EQ(info.portUI, c.portUI) << c.url;
            EXPECT_EQ(info.status, "ready") << c.url;
        }
    }
    // Seen() covers the whole table, so a single lookup that reached the network would fail here.
    EXPECT_TRUE(server_.Seen().empty());
}

// A port that does not fit 16 bits, or a voxel port whose scene stream (one above it)
// would not, is refused with its own digits in the message, never wrapped onto
// another port (70000 would be 4464, 122849 the default 57313).
TEST_F(TessaryManagerTest, PortsBeyondSixteenBitsAreRefusedByName) {
    struct Case {
        const char* url;
        const char* digits; // nullptr: accepted
        uint16_t port, portUI;
    };
    // 65534 is the highest port accepted, because 65535 would need a UI port of 65536. Value
    // counts rather than digit count, so 00065534 passes. 4294967297 is 2^32 + 1 and would become
    // 1 if cut to 32 bits.
    const Case cases[] = {
        {"127.0.0.1:70000", "70000", 0, 0},
        {":122849", "122849", 0, 0},
        {"localhost:65535", "65535", 0, 0},
        {"10.0.0.1:65536", "65536", 0, 0},
        {"10.0.0.1:4294967297", "4294967297", 0, 0},
        {"localhost:65534", nullptr, 65534, 65535},
        {"127.0.0.1:00065534/w", nullptr, 65534, 65535},
        {"127.0.0.1:0", nullptr, 0, 1},
    };
    for (const Case& c : cases) {
        TessaryServerInfo info;
        const bool ok = M().GetTessaryServer(info, c.url);
        if (!c.digits) {
            EXPECT_TRUE(ok) << c.url;
            EXPECT_EQ(info.port, c.port) << c.url;
            EXPECT_EQ(info.portUI, c.portUI) << c.url;
            continue;
        }
        EXPECT_FALSE(ok) << c.url;
        EXPECT_EQ(info.status, "error") << c.url;
        // The space after the digits makes the whole number match, not just the beginning of a
        // longer one.
        EXPECT_NE(info.message.find(std::string("port ") + c.digits + " "), std::string::npos)
            << c.url << ": " << info.message;
        EXPECT_EQ(info.port, 0) << c.url;
        EXPECT_EQ(info.portUI, 0) << c.url;
    }
    EXPECT_TRUE(server_.Seen().empty());
}

// A platform lookup takes two requests: the first obtains a device ticket, the second trades it
// and the world's URL for connection data.
TEST_F(TessaryManagerTest, PlatformLookupSendsTokenAndEscapedUrl) {
    M().SetAccessToken("secret-token");
    // A result of 0 and an error text do not stop the lookup here; a non-empty deviceTicket is
    // enough to go on.
    Answer("/prod/api/v1/client/get-device-ticket", 200,
           R"({"result":0,"error":"soft","deviceTicket":"dt 1"})");
    Answer("/prod/api/v1/client/get-tessary-connection", 200,
           R"({"status":"ready","tessary":{"name":"World","uid":"u1","managerURL":"m",
               "ownerHandle":"o"},"ip":"10.1.2.3","port":70000,"portUI":57575,
               "isServerReady":true,"connectionTicket":"ct","version":5})");
    TessaryServerInfo info;
    info.isServerBooting = true; // absent from the answer: kept
    ASSERT_TRUE(M().GetTessaryServer(info, "https://platform.test/w?x=1&y=2"));
    EXPECT_EQ(info.status, "ready");
    EXPECT_EQ(info.name, "World");
    EXPECT_EQ(info.uid, "u1");
    EXPECT_EQ(info.ownerHandle, "o");
    EXPECT_EQ(info.ip, "10.1.2.3");
    // 70000 & 0xFFFF is 4464: a port from the platform's answer keeps its low 16 bits. The UI port
    // is read from the answer too, not computed as port plus one.
    EXPECT_EQ(info.port, 70000 & 0xFFFF);
    EXPECT_EQ(info.portUI, 57575);
    EXPECT_TRUE(info.isServerReady);
    EXPECT_TRUE(info.isServerBooting);
    EXPECT_EQ(info.connectionTicket, "ct");
    // The answer carries version as the number 5, and it is stored as text.
    EXPECT_EQ(info.version, "5");

    const auto seen = server_.Seen();
    // ASSERT rather than EXPECT, since the lines below index both entries.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/prod/api/v1/client/get-device-ticket?deviceToken=Linux");
    // The inner URL is fully escaped, so its own '&' cannot split off y=2 as a separate parameter.
    // A space becomes %20, not '+'.
    EXPECT_EQ(seen[1].target, "/prod/api/v1/client/get-tessary-connection?deviceTicket=dt%201"
                              "&url=https%3A%2F%2Fplatform.test%2Fw%3Fx%3D1%26y%3D2");
    for (const auto& r : seen)
        EXPECT_NE(r.head.find("Authorization: Bearer secret-token"), std::string::npos);
}

TEST_F(TessaryManagerTest, DefaultApiBaseNeverGetsTheToken) {
    M().SetAccessToken("secret-token");
    Answer("/default/v1/client/get-device-ticket", 200, R"({"result":1,"deviceTicket":"d"})");
    Answer("/default/v1/client/get-tessary-connection", 200, "not json at all");
    TessaryServerInfo info;
    // The call succeeds once the connection request is answered with 200, even if the body cannot
    // be parsed. True therefore does not mean ready; callers have to look at status.
    EXPECT_TRUE(M().GetTessaryServer(info, "https://elsewhere.example/w"));
    EXPECT_EQ(info.status, ""); // a body that is not JSON leaves the defaults
    for (const auto& r : server_.Seen())
        EXPECT_EQ(r.head.find("Authorization"), std::string::npos);
}

TEST_F(TessaryManagerTest, NoDeviceTicketMeansNoConnectionRequest) {
    for (const char* answer : {R"({"result":1,"deviceTicket":""})", "[1,2]", "{", ""}) {
        Answer("/prod/api/v1/client/get-device-ticket", 200, answer);
        TessaryServerInfo info;
        EXPECT_FALSE(M().GetTessaryServer(info, "https://platform.test/w")) << answer;
    }
    // The connection path has no answer and would fail with 404 anyway, so only the recorded
    // targets prove that the lookup stopped after the first request.
    for (const auto& r : server_.Seen())
        EXPECT_TRUE(r.target.starts_with("/prod/api/v1/client/get-device-ticket"));
    // Unreachable platform.
    server_.Stop();
    TessaryServerInfo info;
    EXPECT_FALSE(M().GetTessaryServer(info, "https://platform.test/w"));
}

// Success takes status 200, a JSON object at the top level and a non-empty url. Leading white
// space is accepted; an array around a good object is not, nor is a good body sent with 404.
TEST_F(TessaryManagerTest, PendingHandoffOutcomes) {
    const std::string base = server_.Url("/prod/api/");
    struct Case {
        int status;
        const char* body;
        bool ok;
    };
    const Case cases[] = {
        {200, R"( {"code":"c","framing_id":"f","url":"u","url_with_code":"uc"})", true},
        {200, R"({"code":"c","url":""})", false},
        {200, "", false},
        {200, "[{\"code\":\"c\",\"url\":\"u\"}]", false},
        {200, "{broken", false},
        {404, R"({"code":"c","url":"u"})", false},
    };
    for (const Case& c : cases) {
        Answer("/prod/api/v1/me/pending-handoff", c.status, c.body);
        PendingHandoff h;
        EXPECT_EQ(M().GetPendingHandoff(base, "tok", h), c.ok) << c.body;
        if (c.ok) {
            EXPECT_EQ(h.code, "c");
            EXPECT_EQ(h.framing_id, "f");
            EXPECT_EQ(h.url_with_code, "uc");
        }
    }
    const auto seen = server_.Seen();
    ASSERT_FALSE(seen.empty());
    const std::string& head = seen[0].head;
    const size_t auth = head.find("Authorization: Bearer tok");
    ASSERT_NE(auth, std::string::npos);
    EXPECT_LT(auth, head.find("Accept: application/json"));

    PendingHandoff h;
    // A base outside the platform list and an empty token are both refused before anything is
    // sent, which the unchanged request count shows.
    EXPECT_FALSE(M().GetPendingHandoff(server_.Url("/default/"), "tok", h));
    EXPECT_FALSE(M().GetPendingHandoff(base, "", h));
    EXPECT_EQ(server_.Seen().size(), seen.size());
}

// The slash in the id becomes %2F and stays inside one path segment. The checks read Seen()
// straight after the calls, so RedeemHandoff must have sent its request by the time it returns.
TEST_F(TessaryManagerTest, RedeemPostsToTheEscapedId) {
    M().SetAccessToken("t");
    Answer("/prod/api/v1/native-clients/handoffs/a%2Fb/redeem", 200, "{}");
    M().RedeemHandoff("https://platform.test/w", "a/b");
    M().RedeemHandoff("https://elsewhere.example/w", "a/b"); // default base: nothing
    M().RedeemHandoff("https://platform.test/w", "");        // no id: nothing
    const auto seen = server_.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/prod/api/v1/native-clients/handoffs/a%2Fb/redeem");
    EXPECT_NE(seen[0].head.find("Authorization: Bearer t"), std::string::npos);
}

TEST_F(TessaryManagerTest, TicketVerificationAnswers) {
    struct Case {
        std::string body;
        bool ok;
        const char* presence;
        const char* platform;
        int32_t budget;
    };
    // Only the number 1 counts as a yes; true does not. An empty presence_id falls back to
    // presenceId, the device block is optional, and a budget that is not a number reads as 0
    // without spoiling the verdict. A refused answer leaves the other fields at their defaults.
    const Case cases[] = {
        {R"({"result":1,"presence_id":"p1","device":{"platform":"Linux","voxelBudgetMB":512}})",
         true, "p1", "Linux", 512},
        // A good answer above the web-service cap of 1 MiB is no answer.
        {R"({"result":1,"presence_id":"big","pad":")" + std::string(1u << 20, 'x') + R"("})", false, "", "", 0},
        {R"({"result":1,"presence_id":"","presenceId":"p2"})", true, "p2", "", 0},
        {R"({"result":1,"device":{"voxelBudgetMB":"lots"}})", true, "", "", 0},
        {R"({"result":0,"error":"bad ticket"})", false, "", "", 0},
        {R"({"result":true})", false, "", "", 0},
        {"<html>", false, "", "", 0},
    };
    for (const Case& c : cases) {
        Answer("/mgr/v1/server/verify-client-by-ticket", 200, c.body);
        const TicketVerification v = M().VerifyClientByTicketEx("t k");
        // Cut to 80 characters so that the case of over 1 MiB does not flood the failure output.
        const std::string shown = c.body.substr(0, 80);
        EXPECT_EQ(v.ok, c.ok) << shown;
        EXPECT_EQ(v.presenceId, c.presence) << shown;
        EXPECT_EQ(v.platform, c.platform) << shown;
        EXPECT_EQ(v.voxelBudgetMB, c.budget) << shown;
    }
    EXPECT_EQ(server_.Seen().back().target,
              "/mgr/v1/server/verify-client-by-ticket?connectionTicket=t%20k");

    const size_t before = server_.Seen().size();
    // This ticket value is turned down locally, without asking the manager server.
    EXPECT_FALSE(M().VerifyClientByTicket("fail"));
    EXPECT_EQ(server_.Seen().size(), before);

    Answer("/mgr/v1/server/verify-client-by-ticket", 200, R"({"result":1})");
    TessaryTicketVerifier verifier;
    EXPECT_TRUE(verifier.VerifyClientByTicket("abc"));
    server_.Stop();
    // The same ticket was accepted a moment ago, so the earlier yes is not reused, and an
    // unreachable manager server means refusal.
    EXPECT_FALSE(verifier.VerifyClientByTicket("abc"));
}

TEST(TessaryManagerUrl, PlainHttpOnlyFromTheEnvironment) {
    const std::string builtIn = TessaryEndpoints{}.managerUrl;
    EXPECT_TRUE(builtIn.starts_with("https://"));
    // Null, which getenv returns for an unset variable, and an empty value both keep the built-in
    // address. Other values replace it, gaining a trailing slash only if they lack one.
    EXPECT_EQ(ManagerUrlFromEnvironment(nullptr, builtIn), builtIn);
    EXPECT_EQ(ManagerUrlFromEnvironment("", builtIn), builtIn);
    EXPECT_EQ(ManagerUrlFromEnvironment("http://127.0.0.1:9", builtIn), "http://127.0.0.1:9/");
    EXPECT_EQ(ManagerUrlFromEnvironment("http://10.0.0.2:9/", builtIn), "http://10.0.0.2:9/");
}

} // namespace
} // namespace yq::network
