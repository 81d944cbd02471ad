/*
 * Runs the http client against servers on the loopback interface and checks its results, statuses
 * and error texts, and what reached the server. Most tests start a LocalHttpServer with Routes,
 * which picks the answer from the request target, and then send requests to it. The limits belong
 * to the whole process, so the fixture saves them before each test and puts them back after; a
 * test that needs other bounds changes a copy and sets it before its request. Transport failures
 * are told apart by the libcurl code that ends the error text. The certificate test talks to a
 * child openssl process instead.
 */
#include "Network/Stream/Http.h"

#include "Network/Stream/LocalHttpServer.h"

#include "Core/File/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>

namespace yq::network {
namespace {

using test::HttpAnswer;
using test::HttpRequestSeen;
using test::LocalHttpServer;

// The size check must come first: with a tail longer than s the subtraction would wrap around and
// compare would throw.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Keeps a silent peer from holding a test for long; restores the defaults after.
class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The whole set is saved and only two fields of the copy change, so the other limits keep
        // their values, and TearDown also undoes whatever a test sets later.
        saved_ = GetHttpLimits();
        HttpLimits l = saved_;
        l.connectTimeoutSeconds = 5;
        l.lowSpeedSeconds = 5;
        SetHttpLimits(l);
    }
    void TearDown() override { SetHttpLimits(saved_); }
    HttpLimits saved_;
};

// A port with nothing listening on it.
int ClosedPort() {
    // Starting a real server yields a port number that was free a moment ago. It is read before
    // Stop, after which a connection to it is refused.
    LocalHttpServer s([](const HttpRequestSeen&) { return HttpAnswer{}; });
    const int port = s.Port();
    s.Stop();
    return port;
}

// Matches the target exactly, except for the /hop/ family, and gives "hello" to a target it does
// not list. Fields that a branch leaves alone keep the defaults of HttpAnswer.
HttpAnswer Routes(const HttpRequestSeen& r) {
    HttpAnswer a;
    if (r.target == "/missing") {
        a.status = 404;
        a.body = "no such page";
    } else if (r.target == "/moved") {
        a.status = 302;
        a.headers = {"Location: /ok"};
        a.body = "moved body";
    } else if (r.target.starts_with("/hop/")) {
        // The number after the five characters of "/hop/" is the count of redirects still to come:
        // /hop/2 leads to /hop/1, then to /hop/0, which answers with a body.
        const int left = std::stoi(r.target.substr(5));
        if (left > 0) {
            a.status = 302;
            a.headers = {"Location: /hop/" + std::to_string(left - 1)};
        } else {
            a.body = "arrived";
        }
    } else if (r.target == "/named") {
        a.headers = {"Content-Disposition: attachment; filename=\"report.txt\""};
        a.body = "file bytes";
    } else if (r.target == "/hang") {
        a.hang = true;
    } else if (r.target == "/partial") {
        a.body = "first half";
        // Ten bytes are sent where 100 are announced, so the client sees the answer break off.
        a.announcedLength = 100;
    } else if (r.target == "/big") {
        // Sized to lie above the 100-byte cap of one test and well below the 1048576-byte bound of
        // another.
        a.body = std::string(1000, 'x');
    } else if (r.target == "/two-mib") {
        // 2 shifted left by 20 is 2097152 bytes, twice the size bound on service calls.
        a.body = std::string(2u << 20, 'm');
    } else if (r.target == "/trickle") {
        // A byte every 100 ms: enough for the low-speed check, never done.
        a.body = std::string(100000, 't');
        // 100000 bytes at ten a second would take 10000 seconds, so in practice a deadline has to
        // end this transfer.
        a.trickle = std::chrono::milliseconds(100);
    } else if (r.target == "/echo") {
        a.body = r.body;
    } else {
        a.body = "hello";
    }
    return a;
}

TEST_F(HttpTest, SetCancelFlagRefusesBeforeAnyTraffic) {
    LocalHttpServer server(Routes);
    // The flag is already up when the client is made, so no operation may even connect; the empty
    // list of seen requests at the end proves it.
    auto flag = std::make_shared<std::atomic<bool>>(true);
    http req(flag);
    EXPECT_FALSE(req.get(server.Url("/")).has_value());
    EXPECT_EQ(req.error(), "HTTP request cancelled");
    EXPECT_EQ(req.status(), 0);
    std::string response = "kept";
    EXPECT_FALSE(req.post(server.Url("/echo"), "x", response));
    EXPECT_EQ(req.escape("a b"), "");
    EXPECT_EQ(req.error(), "HTTP request cancelled");
    EXPECT_TRUE(server.Seen().empty());
}

TEST_F(HttpTest, GetReturnsBodyWhateverTheStatusAndNeverFollowsRedirects) {
    LocalHttpServer server(Routes);
    struct Case {
        const char* path;
        int status;
        const char* body;
    };
    // An HTTP error status is still an answer, so get succeeds and the caller has to look at
    // status(). The body "moved body" shows that the redirect was not followed, as /ok would have
    // given "hello".
    for (const Case& c : {Case{"/", 200, "hello"}, Case{"/missing", 404, "no such page"},
                          Case{"/moved", 302, "moved body"}}) {
        http req;
        const auto body = req.get(server.Url(c.path));
        ASSERT_TRUE(body.has_value()) << c.path << " " << req.error();
        EXPECT_EQ(*body, c.body) << c.path;
        EXPECT_EQ(req.status(), c.status) << c.path;
        EXPECT_EQ(req.error(), "") << c.path;
    }
}

TEST_F(HttpTest, TransportFailuresCarryLibcurlTextAndCode) {
    struct Case {
        std::string url;
        const char* suffix;
    };
    const int closed = ClosedPort();
    // Code 7 is a failed connection and code 1 an unsupported protocol, so a URL that is not HTTP
    // is refused by its scheme. The status stays 0 because no HTTP answer came.
    for (const Case& c : {Case{"http://127.0.0.1:" + std::to_string(closed) + "/", "(res=7)"},
                          Case{"ftp://127.0.0.1/file", "(res=1)"},
                          Case{"file:///etc/passwd", "(res=1)"}}) {
        http req;
        EXPECT_FALSE(req.get(c.url).has_value()) << c.url;
        EXPECT_TRUE(EndsWith(req.error(), c.suffix)) << c.url << ": " << req.error();
        EXPECT_EQ(req.status(), 0) << c.url;
    }
}

TEST_F(HttpTest, DownloadFollowsFiveRedirectsButNotSix) {
    LocalHttpServer server(Routes);
    {
        http req;
        std::string body, name;
        ASSERT_TRUE(req.download(server.Url("/hop/5"), {}, &body, &name)) << req.error();
        EXPECT_EQ(body, "arrived");
        EXPECT_EQ(req.status(), 200);
    }
    {
        http req;
        std::string body = "untouched";
        // One redirect more than allowed gives code 47, too many redirects. A failed download
        // leaves the caller's string as it was, unlike post, which hands over a partial answer.
        EXPECT_FALSE(req.download(server.Url("/hop/6"), {}, &body, nullptr));
        EXPECT_TRUE(EndsWith(req.error(), "(res=47)")) << req.error();
        EXPECT_EQ(body, "untouched");
    }
}

TEST_F(HttpTest, DownloadReportsTheQuotedFileName) {
    LocalHttpServer server(Routes);
    http req;
    std::string body, name;
    ASSERT_TRUE(req.download(server.Url("/named"), {}, &body, &name));
    EXPECT_EQ(body, "file bytes");
    EXPECT_EQ(name, "report.txt");
}

TEST(HttpFileNameHeader, OnlyTheQuotedFormGivesAName) {
    struct Case {
        std::string line;
        std::string expected;
    };
    // The last line has a NUL inside the quotes, so its length is given by hand: 38 bytes reach
    // just past the closing quote, and the name must come back as three bytes, not cut at the NUL.
    const Case cases[] = {
        {"Content-Disposition: attachment; filename=\"a.zip\"\r\n", "a.zip"},
        {"Content-Disposition: attachment; filename=a.zip\r\n", ""},
        {"Content-Disposition: attachment; filename*=UTF-8''a.zip\r\n", ""},
        {"Content-Disposition: attachment; filename=\"unclosed\r\n", ""},
        {"content-disposition: attachment; filename=\"a.zip\"\r\n", ""},
        {"Content-Disposition: \"", ""}, // short line
        {"X: Content-Disposition: filename=\"\"\r\n", ""},
        {"Content-Type: text/plain; filename=\"x\"\r\n", ""},
        {std::string("Content-Disposition: a; filename=\"n\0l\"\r\n", 38), std::string("n\0l", 3)},
    };
    for (const Case& c : cases) {
        std::string name;
        http::ReadFileNameHeader(c.line, name);
        EXPECT_EQ(name, c.expected) << c.line;
    }
    // A header of another kind must not clear a name found earlier, so the header lines of an
    // answer can be passed in one after another with the same string.
    std::string name = "earlier";
    http::ReadFileNameHeader("Content-Type: text/plain\r\n", name);
    EXPECT_EQ(name, "earlier");
}

TEST_F(HttpTest, PostSendsBinaryBodyWholeWithHeaders) {
    LocalHttpServer server(Routes);
    // The literal is split because "\xffc" would be read as a single hex escape. The explicit
    // length of 6 keeps both NUL bytes, which a plain C string would end at.
    const std::string body("a\0b\0\xff" "c", 6);
    http req;
    std::string response;
    // The null pointer ends the list, since no count is passed with it.
    const char* lines[] = {"X-One: 1", "Content-Type: application/octet-stream", nullptr};
    ASSERT_TRUE(req.post(server.Url("/echo"), body, response, lines)) << req.error();
    EXPECT_EQ(response, body);
    const auto seen = server.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, body);
    EXPECT_NE(seen[0].head.find("X-One: 1"), std::string::npos);
    EXPECT_NE(seen[0].head.find("Content-Type: application/octet-stream"), std::string::npos);
}

TEST_F(HttpTest, BrokenOffAnswerFailsButKeepsWhatArrived) {
    LocalHttpServer server(Routes);
    http req;
    std::string response;
    // The status line arrived before the connection ended, so status() is 200 although the call
    // failed. A caller has to test the returned value, not the status alone.
    EXPECT_FALSE(req.post(server.Url("/partial"), "x", response));
    EXPECT_EQ(response, "first half");
    EXPECT_TRUE(EndsWith(req.error(), "(res=18)")) << req.error();
    EXPECT_EQ(req.status(), 200);
}

TEST_F(HttpTest, ResponsesAboveTheCapFail) {
    LocalHttpServer server(Routes);
    HttpLimits l = GetHttpLimits();
    l.maxResponseBytes = 100;
    SetHttpLimits(l);
    http req;
    EXPECT_FALSE(req.get(server.Url("/big")).has_value());
    EXPECT_NE(req.error().find("larger than 100 bytes"), std::string::npos) << req.error();
    std::string body;
    EXPECT_FALSE(req.download(server.Url("/big"), {}, &body, nullptr));
    EXPECT_TRUE(body.empty());
    // The same client object still works after two failures, and an answer of five bytes fits
    // under the cap.
    EXPECT_TRUE(req.get(server.Url("/")).has_value());
}

TEST_F(HttpTest, WebServiceCallsEndAtTheirTimeAndSizeBounds) {
    LocalHttpServer server(Routes);
    struct Case {
        const char* name;
        const char* path;
        bool service;
        double serviceSeconds; // the process-wide bound
        // With 0 the caller sets no deadline of its own and the process-wide bound alone applies.
        // With 600 and 1 the caller's shorter time has to win.
        double maxSeconds;     // the caller's own deadline
        bool ok;
        const char* error; // part of the error text
    };
    // The trickled answer would take hours and passes the low-speed check.
    const Case cases[] = {
        {"an answer of 2 MiB from a service", "/two-mib", true, 30.0, 0.0, false, "response larger than 1048576 bytes"},
        {"the same answer outside the services", "/two-mib", false, 30.0, 0.0, true, ""},
        {"a trickled answer from a service", "/trickle", true, 1.0, 0.0, false, "(res=28)"},
        {"a trickled answer past the caller's own deadline", "/trickle", true, 600.0, 1.0, false, "(res=28)"},
        {"a short answer from a service", "/big", true, 30.0, 0.0, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpLimits l = GetHttpLimits();
        // Set anew for each row, so a one-second bound does not carry over into the next.
        l.serviceCallSeconds = c.serviceSeconds;
        SetHttpLimits(l);
        http req;
        if (c.service)
            req.serviceCall(c.maxSeconds);
        std::string response;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(req.post(server.Url(c.path), "x", response), c.ok) << req.error();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_NE(req.error().find(c.error), std::string::npos) << req.error();
        // Code 28 says only that some time limit was hit. Thirty seconds leaves room for a slow
        // machine above the one-second bounds, yet lies far below the 600 of the fourth row, so a
        // call that ignored the caller's deadline would show.
        if (std::string(c.path) == "/trickle") {
            EXPECT_LT(took, 30.0) << "ended by the bound, not by the low-speed check";
        }
    }
}

TEST_F(HttpTest, CancellingAbortsATransferInFlight) {
    LocalHttpServer server(Routes);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::thread canceller([flag] {
        // The pause lets the request get under way first. The thread captures its own copy of the
        // shared pointer, so the flag lives as long as either side uses it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        flag->store(true);
    });
    http req(flag);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(req.get(server.Url("/hang")).has_value());
    canceller.join();
    EXPECT_EQ(req.error(), "HTTP request cancelled");
    // Left to the hanging server, the transfer would end only at the low-speed limit.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              double(GetHttpLimits().lowSpeedSeconds));
}

// The flag is raised only once the server holds the request, so each operation is
// seen ending mid-transfer as cancelled (a silent peer would otherwise end it with the
// low-speed abort, a different error).
TEST_F(HttpTest, EveryOperationEndsAsCancelledWhenTheFlagRisesMidTransfer) {
    HttpLimits l = GetHttpLimits();
    // Raised above the fixture's five seconds so that a slow machine cannot reach the low-speed
    // limit before the flag rises.
    l.lowSpeedSeconds = 60;
    SetHttpLimits(l);
    using Op = std::function<bool(http&, const std::string&)>;
    // Each entry reduces one method to the same signature and a plain success value, so a single
    // loop can check them all.
    const std::vector<std::pair<const char*, Op>> ops = {
        {"get", [](http& r, const std::string& u) { return r.get(u).has_value(); }},
        {"download", [](http& r, const std::string& u) { return r.download(u, {}, nullptr, nullptr); }},
        {"post",
         [](http& r, const std::string& u) {
             std::string response;
             return r.post(u, std::string(3, '\0'), response);
         }},
    };
    for (const auto& [name, op] : ops) {
        // A new server for each operation starts with an empty list of requests. With a shared one
        // the canceller would find the previous round's request and raise the flag too early.
        LocalHttpServer server(Routes);
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::atomic<bool> done{false};
        std::thread canceller([&server, flag, &done] {
            // Watching done as well lets the thread finish when an operation returns before the
            // server has seen any request; otherwise the join below would wait forever.
            while (!done.load() && server.Seen().empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            flag->store(true);
        });
        http req(flag);
        const bool ok = op(req, server.Url("/hang"));
        done.store(true);
        canceller.join();
        EXPECT_FALSE(ok) << name;
        EXPECT_EQ(req.error(), "HTTP request cancelled") << name;
        // Exactly one request also shows that a cancelled operation is not tried again.
        EXPECT_EQ(server.Seen().size(), 1u) << name;
    }
}

TEST_F(HttpTest, SilentPeerIsAbandonedByTheLowSpeedLimit) {
    LocalHttpServer server(Routes);
    HttpLimits l = GetHttpLimits();
    // The server takes the request and stays silent, so the transfer ends with libcurl's time-out
    // code after about a second.
    l.lowSpeedSeconds = 1;
    SetHttpLimits(l);
    http req;
    EXPECT_FALSE(req.get(server.Url("/hang")).has_value());
    EXPECT_TRUE(EndsWith(req.error(), "(res=28)")) << req.error();
}

// An HTTPS server with a certificate the test makes (openssl's own test server), so
// that certificate checking can be seen to refuse it and a CA bundle to admit it.
class TlsServer {
public:
    // Makes a self-signed certificate, starts openssl as a child and reads the chosen port from
    // its output. Where a step fails the port stays 0, which the test takes as its sign to skip.
    explicit TlsServer(const test::TempDir& dir) {
        cert_ = dir.Str("cert.pem");
        const std::string key = dir.Str("key.pem");
        // -nodes leaves the key without a passphrase, so the server starts without asking for one.
        // The alternative name holds the address used in the URL, which the client's host check
        // compares.
        const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                                 " -addext subjectAltName=IP:127.0.0.1 -keyout '" + key +
                                 "' -out '" + cert_ + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0)
            return;
        int out[2];
        if (::pipe(out) != 0)
            return;
        pid_ = ::fork();
        // The child writes its output into the pipe and drops its error output. If openssl cannot
        // be run, _exit ends the child at once, without the test program's exit handlers or a
        // second run of its tests.
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            const int devNull = ::open("/dev/null", O_WRONLY);
            if (devNull >= 0)
                ::dup2(devNull, 2);
            ::close(out[0]);
            ::execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                     cert_.c_str(), "-key", key.c_str(), "-www", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // The server names its port on its "ACCEPT" line; wait at most 10 s for it.
        std::string line;
        // The parent has closed its write end by now, so a child that dies shows up as end of file
        // instead of a silent pipe.
        char c = 0;
        pollfd p{out[0], POLLIN, 0};
        // Other output may come before the line with the port, so up to ten lines are read.
        // Reading single bytes takes nothing beyond each line feed.
        for (int lines = 0; lines < 10 && !line.starts_with("ACCEPT");) {
            line.clear();
            while (::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
                line += c;
            if (c != '\n')
                break;
            ++lines;
        }
        ::close(out[0]);
        const size_t colon = line.rfind(':');
        if (line.starts_with("ACCEPT") && colon != std::string::npos)
            port_ = std::atoi(line.c_str() + colon + 1);
    }
    ~TlsServer() {
        // The check matters because pid_ is -1 when no child was started, and kill with -1 would
        // signal every process this user may reach. Waiting afterwards keeps the child from
        // staying behind as a zombie.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int Port() const { return port_; }
    const std::string& Cert() const { return cert_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string cert_;
};

TEST_F(HttpTest, CertificatesAreCheckedAndABundleCanTrustOne) {
    test::TempDir dir;
    TlsServer server(dir);
    if (server.Port() <= 0)
        GTEST_SKIP() << "openssl is not available to play an HTTPS server";
    const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/";
    {
        // Code 60 is a failed certificate check: nothing in the default trust store vouches for
        // the certificate just made.
        http req;
        EXPECT_FALSE(req.get(url).has_value());
        EXPECT_TRUE(EndsWith(req.error(), "(res=60)")) << req.error();
    }
    HttpLimits l = GetHttpLimits();
    // A self-signed certificate is its own issuer, so naming it as the bundle completes the chain
    // while checking stays on.
    l.caBundlePath = server.Cert();
    SetHttpLimits(l);
    http req;
    const auto body = req.get(url);
    ASSERT_TRUE(body.has_value()) << req.error();
    EXPECT_EQ(req.status(), 200);
}

TEST(HttpEscape, OnlyUnreservedBytesStay) {
    struct Case {
        std::string in, out;
    };
    // Each other byte becomes a percent sign and two upper-case hex digits, as the space, 0x20,
    // becomes %20. The string is handled by length, so a NUL is escaped and does not end it.
    const Case cases[] = {
        {"a b", "a%20b"},
        {"&/:", "%26%2F%3A"},
        {"AZaz09-._~", "AZaz09-._~"},
        {std::string("\0\xff", 2), "%00%FF"},
        {"", ""},
    };
    for (const Case& c : cases) {
        http req;
        EXPECT_EQ(req.escape(c.in), c.out) << c.in;
    }
}

TEST(HttpAvailable, WindowsAndLinuxOnly) {
    EXPECT_TRUE(http::available(1));
    EXPECT_TRUE(http::available(2));
    // 0 and 3 lie just outside the two accepted ids, so both edges are covered, along with a
    // larger and a negative value.
    for (int id : {0, 3, 4, 7, -1})
        EXPECT_FALSE(http::available(id)) << id;
}

} // namespace
} // namespace yq::network
