// World links reaching the client, and the per-frame connection step, with an
// instrumented client.

#include "Core/CommandLine.h"
#include "Network/Stream/NetworkStreams.h"
#include "Studio/App/WorldConnection.h"
#include "Studio/Client/Client.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yq::test {
namespace {

// Drives the world-link and connection functions of the studio with a client and a host that hold
// plain values instead of a network. The counting client records what reaches it, and the host
// answers the per-frame step from its fields, so each test sets a situation, makes the calls and
// compares counts. Links go through DeliverWorldLink, which either hands them on or holds them in
// a caller-owned string; connecting goes through ServiceWorldConnection, which takes load requests
// and clears the caller's start flag. The last tests use the client's own link and reconnect code,
// where earlier calls decide what later ones do.
class CountingClient final : public studio::Client {
public:
    std::vector<std::string> links;
    int loadRequestsTaken = 0;
    int connects = 0;
    bool loadRequest = false;
    void OnUniversalLink(const std::string& link) override { links.push_back(link); }
    bool TakeLoadRequest() override {
        // Counted even when no request is waiting, so a test can tell "asked and got nothing" from
        // "never asked".
        ++loadRequestsTaken;
        // Read before the flag is cleared: one raised request gives true once and false after
        // that.
        const bool r = loadRequest;
        loadRequest = false;
        return r;
    }
    void ConnectByUrl() override { ++connects; }
};

TEST(WorldConnectionTest, LinksBeforeAndAfterTheClientIsReady) {
    LogCapture log;
    CountingClient client;
    std::string pending;
    studio::DeliverWorldLink("halvorn://p/first?ticket=1", &client, false, pending);
    studio::DeliverWorldLink("https://halvorn.world/play/second?ticket=2", &client, false, pending);
    EXPECT_EQ(pending, "https://halvorn.world/play/second?ticket=2") << "the later link wins";
    // A null client takes the same holding path, but this address is dropped and must leave the
    // link already held untouched.
    studio::DeliverWorldLink("https://evil.example/x?ticket=3", nullptr, false, pending);
    EXPECT_EQ(pending, "https://halvorn.world/play/second?ticket=2") << "a link that is no world link is not held";
    EXPECT_TRUE(client.links.empty());
    // Once the client is ready the text is passed on unjudged: this one is no world link and still
    // arrives.
    studio::DeliverWorldLink("anything the client decides on", &client, true, pending);
    // Exactly one entry: this call does not also hand over the link held earlier.
    EXPECT_EQ(client.links, std::vector<std::string>{"anything the client decides on"});

    const auto records = log.Records();
    EXPECT_GE(FindRecord(records, "World link 'halvorn://p/first?<redacted>' arrived before the client is ready - "
                                  "holding it"),
              0);
    EXPECT_GE(FindRecord(records, "Dropping link 'https://evil.example/x?<redacted>': no client to open it and not a "
                                  "world link"),
              0);
    // Looks through the whole log, so a message not matched above cannot show a query either.
    EXPECT_FALSE(AnyRecordContains(records, "ticket=")) << "no logged link shows its query";
}

class Host final : public studio::WorldConnectionHost {
public:
    bool server = false;
    bool scene = false;
    double frame = 0.0;
    studio::Client* client = nullptr;
    bool connected = false;
    int scenesCreated = 0;
    bool HasServer() const override { return server; }
    bool HasWorldScene() const override { return scene; }
    double AppFrame() const override { return frame; }
    studio::Client* GetClient() const override { return client; }
    bool StreamsConnected() const override { return connected; }
    void CreateVoxelSceneNow() override {
        ++scenesCreated;
        // Later steps on the same host then find the scene present, as they would after a real
        // creation.
        scene = true;
    }
};

TEST(WorldConnectionTest, Decisions) {
    struct Case {
        const char* name;
        bool server, scene, withClient, connected, byUrl, startPending, loadRequest;
        double frame;
        // Expected counts after a single step. A loadTakes of 0 beside a raised loadRequest means
        // the request stays untaken, as in the connected and studio build rows.
        int scenes, connects, loadTakes;
        bool startPendingAfter;
    };
    // With a server or live streams the step only sees to the scene and leaves startPending set.
    // Otherwise a client's load request is taken once and startPending is cleared, but the pending
    // start connects only outside by-URL mode: startPending true with no request gives 0 connects
    // by URL and 1 by option. A pending start and a request together still give 1 connect, not 2.
    const Case cases[] = {
        {"server, first frame: no scene yet", true, false, false, false, true, true, false, 0.0, 0, 0, 0, true},
        {"server, second frame: the scene", true, false, false, false, true, true, false, 1.0, 1, 0, 0, true},
        {"server with a scene", true, true, false, false, true, true, false, 5.0, 0, 0, 0, true},
        {"client connected: the scene", false, false, true, true, true, true, true, 0.0, 1, 0, 0, true},
        {"studio build: the server's scene, no client connect", true, false, true, false, false, true, true, 3.0, 1,
         0, 0, true},
        {"by URL, no script request", false, false, true, false, true, true, false, 0.0, 0, 0, 1, false},
        {"by URL, a script request", false, false, true, false, true, false, true, 0.0, 0, 1, 1, false},
        {"world by option: connect once", false, false, true, false, false, true, false, 0.0, 0, 1, 1, false},
        {"world by option: a request raised before the start goes with it", false, false, true, false, false, true,
         true, 0.0, 0, 1, 1, false},
        {"world by option: started, no request", false, false, true, false, false, false, false, 0.0, 0, 0, 1, false},
        {"world by option: started, a later request connects again", false, false, true, false, false, false, true,
         0.0, 0, 1, 1, false},
        {"no client", false, false, false, false, false, true, false, 0.0, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        // A fresh client and host for each row, since the counters and the created scene would
        // otherwise carry over.
        CountingClient client;
        client.loadRequest = c.loadRequest;
        Host host;
        host.server = c.server;
        host.scene = c.scene;
        host.frame = c.frame;
        // In rows without a client this one is not attached, and its counters must stay at 0.
        host.client = c.withClient ? &client : nullptr;
        host.connected = c.connected;
        // A copy, because the step changes the flag in place and the table is const.
        bool startPending = c.startPending;
        studio::ServiceWorldConnection(host, c.byUrl, startPending);
        EXPECT_EQ(host.scenesCreated, c.scenes) << c.name;
        EXPECT_EQ(client.connects, c.connects) << c.name;
        EXPECT_EQ(client.loadRequestsTaken, c.loadTakes) << c.name;
        EXPECT_EQ(startPending, c.startPendingAfter) << c.name;
    }
}

// Only a server's address makes the client a joiner: a port alone is the port a server
// of this process would listen on, a tessary URL goes through the manager, and a
// "server_url" client waits for its world in connect-by-URL mode.
TEST(WorldConnectionTest, ConnectByUrlModeAndTheServerToJoin) {
    const struct {
        const char* args;
        bool byUrl;
        bool joins;
    } cases[] = {
        {"", true, false},
        {"--server-ip=127.0.0.1", false, true},
        {"--server-ip=127.0.0.1 --server-port=6000", false, true},
        {"--server_url=wss://h/x", true, false},
        {"--server-port=6000", true, false},
        {"--server", true, false},
        {"--tessary-url=https://halvorn.world/play/a", false, false},
        {"--tessary-url=127.0.0.1:57313", false, true},
        {"--tessary-url=localhost:57313", false, false},
        {"--tessary-url=localhost", false, false},
        {"--tessary-url=x --connect-by-url", true, false},
        {"--standalone-server-ip=10.0.0.2", true, false},
    };
    for (const auto& c : cases) {
        const CommandLine cl(c.args, "prog");
        EXPECT_EQ(studio::IsConnectByUrlMode(cl), c.byUrl) << c.args;
        EXPECT_EQ(studio::NamesServerToJoin(cl), c.joins) << c.args;
    }
}

TEST(WorldConnectionTest, TheClientOpensWorldLinksOnce) {
    LogCapture log;
    // The plain client, not the counting one, because its own handling of links and load requests
    // is under test.
    studio::Client client;
    client.OnUniversalLink("halvorn://p/abc?ticket=1");
    EXPECT_EQ(client.GetTessaryURL(), "https://make.halvorn.world/p/abc?ticket=1") << "the canonical form";
    // Differs from the open world only in the case of scheme and host, so it must count as the
    // same one. This is the first of the two "already being opened" records.
    client.OnUniversalLink("HTTPS://MAKE.halvorn.world/p/abc?ticket=1");
    client.ConnectByUrl();
    // Repeated after ConnectByUrl: starting to connect does not make the client forget which world
    // it is opening. This gives the second record.
    client.OnUniversalLink("https://make.halvorn.world/p/abc?ticket=1");
    // However many requests came before, they do not add up: one take empties them.
    client.RequestLoadByUrl();
    EXPECT_TRUE(client.TakeLoadRequest());
    EXPECT_FALSE(client.TakeLoadRequest()) << "taken once";
    const auto records = log.Records();
    // The first link raised a load request: until the connection is up, the world is
    // being opened.
    EXPECT_EQ(CountRecords(records, "World link 'https://make.halvorn.world/p/abc?<redacted>' is the world already "
                                    "being opened - not opening it again"),
              2);
    EXPECT_FALSE(AnyRecordContains(records, "ticket="));
}

// A world given by "tessary-url" that is lost while the application is in the
// background is opened again once the application is back: the client's reconnect
// reaches the per-frame connection step, which connects again.
TEST(WorldConnectionTest, AWorldGivenByOptionReconnectsAfterALossInTheBackground) {
    using State = network::ClientStream::ClientState;
    const std::string url = "https://halvorn.world/play/a";
    CommandLine cl("--tessary-url=" + url, "prog");
    CommandLine::SetProcessWide(&cl);
    // Clears the process-wide pointer on every way out, including the early return of a failed
    // ASSERT. Declared after cl, it is destroyed first, so the pointer never outlives the command
    // line.
    struct ResetCommandLine {
        ~ResetCommandLine() { CommandLine::SetProcessWide(nullptr); }
    } resetCommandLine;
    {
        // This inner block ends before the guard above runs, so the client is destroyed while the
        // command line is still set.
        class ConnectingClient final : public studio::Client {
        public:
            int connects = 0;
            void ConnectByUrl() override { ++connects; }
        };
        LogCapture log;
        ConnectingClient client;
        client.SetTessaryURL(url);
        Host host;
        host.client = &client;
        // False for this option, so the first connect comes from startPending and not from a load
        // request.
        const bool byUrl = studio::IsConnectByUrlMode(cl);
        bool startPending = true;
        studio::ServiceWorldConnection(host, byUrl, startPending);
        // The start is now used up, so a further connect can come only from a load request.
        ASSERT_EQ(client.connects, 1) << "the world of the option is opened once at start";

        // Connected: the connection-loss step arms itself.
        studio::GetVoxelStream()->SetClientState(State::Connected);
        studio::GetSceneStream()->SetClientState(State::Connected);
        // The host does not look at the streams, so its flag has to be changed together with their
        // states.
        host.connected = true;
        client.HandleConnectionLoss();
        studio::ServiceWorldConnection(host, byUrl, startPending);

        // Lost while in the background, then back in the foreground.
        client.OnAppBackground();
        // The streams drop only after the client has been told of the background, which makes this
        // a loss across background and resume.
        studio::GetVoxelStream()->SetClientState(State::Disconnected);
        studio::GetSceneStream()->SetClientState(State::Disconnected);
        host.connected = false;
        client.HandleConnectionLoss();
        studio::ServiceWorldConnection(host, byUrl, startPending);
        client.OnAppForeground();
        // The loss check comes before the step, so a request it raises can be served in the same
        // frame. The extra frames give a repeated reconnect the chance to show up.
        for (int frame = 0; frame < 3; ++frame) {
            client.HandleConnectionLoss();
            studio::ServiceWorldConnection(host, byUrl, startPending);
        }
        ASSERT_GE(FindRecord(log.Records(), "Connection lost across app background/resume - reconnecting to '" + url +
                                                "'"),
                  0)
            << "the client asks for its world again";
        // One connect at the start plus one for the loss: a third would mean that the reconnect
        // was asked for again in a later frame.
        EXPECT_EQ(client.connects, 2) << "the lost world is connected to again";
    }
}

} // namespace
} // namespace yq::test
