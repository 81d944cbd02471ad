// The client's script-facing web functions and its stored sign-in session: address
// and file-name rules, the session file's safety (0600, atomic replacement, defensive
// reads), the sign-in loop against an in-process sign-in service, and the Lua class
// refusing hostile calls without harm.

#include "Studio/Client/Client.h"
#include "ClientTestSupport.h"
#include "Studio/Client/ClientSession.h"
#include "Studio/Client/ClientWeb.h"

#include "Core/Asset/Asset.h"
#include "Core/Misc/WorldLinks.h"
#include "Core/File/LogCapture.h"
#include "Core/File/TempDir.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/Script.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/YQType.h"
#include "Network/Stream/LocalHttpServer.h"
#include "SignInService.h"
#include "Network/Stream/TessaryManager.h"
#include "Studio/Client/DeviceAuth.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <map>
#include <mutex>

namespace yq::studio {
namespace {

using test::HttpAnswer;
using test::HttpRequestSeen;
using test::LocalHttpServer;

TEST(ClientWeb, HttpsUrlRule) {
    const std::vector<std::string> hosts = {"make.halvorn.world", "make.halvorn-dev.world"};
    struct Case {
        const char* url;
        const char* reason; // empty: accepted
    };
    const Case cases[] = {
        {"https://make.halvorn.world/api/x?y=1", ""},
        {"https://MAKE.Halvorn.World", ""},
        {"https://make.halvorn-dev.world#frag", ""},
        {"http://make.halvorn.world/", "only https:// URLs are allowed"},
        {"HTTPS://make.halvorn.world/", "only https:// URLs are allowed"},
        {"https://make.halvorn.world:443/", "user info or a port in the host is not allowed"},
        {"https://u@make.halvorn.world/", "user info or a port in the host is not allowed"},
        {"https:///path", "user info or a port in the host is not allowed"},
        {"https://play.halvorn.world/", "host 'play.halvorn.world' is not allowed"},
        {"https://evil.make.halvorn.world/", "host 'evil.make.halvorn.world' is not allowed"},
        {"https://make.halvorn.world.evil/", "host 'make.halvorn.world.evil' is not allowed"},
    };
    for (const Case& c : cases) {
        const UrlCheck r = CheckHttpsUrl(c.url, hosts);
        EXPECT_EQ(r.ok, std::string(c.reason).empty()) << c.url;
        EXPECT_EQ(r.reason, c.reason) << c.url;
    }
}

TEST(ClientWeb, ImageFileNameRule) {
    const std::pair<std::string, bool> cases[] = {
        {"cover.png", true},     {"A-b_c.1.JPEG", true},   {"x.WebP", true},      {"shot.jpg", true},
        {"", false},             {".png", false},          {"a b.png", false},    {"a/b.png", false},
        {"..\\x.png", false},    {"anim.gif", false},      {"png", false},        {"a.png.exe", false},
        {std::string(124, 'a') + ".png", true}, {std::string(125, 'a') + ".png", false},
        {std::string("a\0.png", 6), false},
    };
    for (const auto& [name, ok] : cases)
        EXPECT_EQ(IsAllowedImageFileName(name), ok) << name;
}

class SessionFileTest : public ::testing::Test {
protected:
    FilePath Path() const { return dir_.Path().JoinUTF8(kSessionFileName); }
    std::string Native() const { return Path().ToUTF8(); }
    void Raw(const std::string& text) {
        std::ofstream(Native(), std::ios::binary) << text;
    }
    test::TempDir dir_;
};

TEST_F(SessionFileTest, WrittenForTheOwnerOnlyAndReplacedWhole) {
    Raw("old and readable");
    ::chmod(Native().c_str(), 0644);
    ASSERT_TRUE(WriteSessionFile(Path(), R"({"access_token":"t","user":"ada","access_expires_at":5})"));
    struct stat st {};
    ASSERT_EQ(::stat(Native().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto s = ReadSessionFile(Path());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->accessToken, "t");
    EXPECT_EQ(s->user, "ada");
    EXPECT_EQ(s->accessExpiresAt, 5);
    // No temporary file is left beside it.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path().ToUTF8()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
    // A folder that cannot be written keeps nothing and reports failure.
    EXPECT_FALSE(WriteSessionFile(dir_.Path().JoinUTF8("no/such/folder/zd_auth.json"), "{}"));
    EXPECT_FALSE(WriteSessionFile(FilePath{}, "{}"));
}

// Links planted under the session file's name (to nothing, to a file elsewhere) are
// replaced, never written through; two writes at once leave one whole file.
TEST_F(SessionFileTest, NeverWrittenThroughALinkAndTwoWritesLeaveOneWholeFile) {
    test::TempDir elsewhere;
    const std::string outside = elsewhere.Str("victim.json");
    std::ofstream(outside) << "VICTIM";
    const std::string dangling = elsewhere.Str("made.json");
    const std::string session = R"({"access_token":"t","user":"ada","access_expires_at":5})";
    for (const std::string& target : {outside, dangling}) {
        std::filesystem::remove(Native());
        std::filesystem::create_symlink(target, Native());
        ASSERT_TRUE(WriteSessionFile(Path(), session)) << target;
        EXPECT_FALSE(std::filesystem::is_symlink(Native())) << target;
        ASSERT_TRUE(ReadSessionFile(Path()).has_value()) << target;
    }
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "VICTIM");
    EXPECT_FALSE(std::filesystem::exists(dangling));

    const std::string other = R"({"access_token":"u","user":"bob","access_expires_at":7})";
    std::atomic<int> failed{0};
    std::thread a([&] {
        for (int i = 0; i < 30; ++i)
            failed += WriteSessionFile(Path(), session) ? 0 : 1;
    });
    std::thread b([&] {
        for (int i = 0; i < 30; ++i)
            failed += WriteSessionFile(Path(), other) ? 0 : 1;
    });
    a.join();
    b.join();
    EXPECT_EQ(failed, 0);
    const auto s = ReadSessionFile(Path());
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->user == "ada" || s->user == "bob");
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path().ToUTF8()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1) << "a temporary stayed";
}

TEST_F(SessionFileTest, HostileFilesCountAsNoSession) {
    EXPECT_FALSE(ReadSessionFile(Path()).has_value()); // missing
    EXPECT_FALSE(ReadSessionFile(FilePath{}).has_value());
    const std::string cases[] = {
        "",
        "not json",
        std::string(100, '['),
        "{\"access_token\":\"" + std::string(70 * 1024, 'x') + "\"}", // larger than any session
    };
    for (const std::string& text : cases) {
        Raw(text);
        EXPECT_FALSE(ReadSessionFile(Path()).has_value()) << text.substr(0, 20);
    }
    // A link or a folder in its place is not followed or read.
    std::filesystem::remove(Native());
    const std::string other = dir_.Str("elsewhere.json");
    std::ofstream(other) << R"({"access_token":"t"})";
    std::filesystem::create_symlink(other, Native());
    EXPECT_FALSE(ReadSessionFile(Path()).has_value());
    std::filesystem::remove(Native());
    std::filesystem::create_directory(Native());
    EXPECT_FALSE(ReadSessionFile(Path()).has_value());
    // Mistyped members read as empty or 0.
    std::filesystem::remove(Native());
    Raw(R"({"access_token":{"x":1},"access_expires_at":"soon","user":[1]})");
    const auto s = ReadSessionFile(Path());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->accessToken, "");
    EXPECT_EQ(s->accessExpiresAt, 0);
    EXPECT_EQ(s->user, "");
}

TEST_F(SessionFileTest, ClientReadsTokenAndStatusAfreshWithTheirExpiryRules) {
    Client client;
    client.SetUserDataFolder(dir_.Path());
    const int64_t now = NowUnixSeconds();
    struct Case {
        int64_t accessAt, refreshAt;
        const char* token;
        const char* status;
    };
    const Case cases[] = {
        {now + 600, 0, "tok", "ada"},          // refresh_expires_at 0 never ends the session
        {now + 20, now + 600, "", "ada"},      // under 30 s left counts as expired
        {now + 600, now - 1, "tok", ""},       // the refresh lifetime has passed
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteSessionFile(Path(), R"({"access_token":"tok","refresh_token":"r","access_expires_at":)" +
                                                 std::to_string(c.accessAt) + R"(,"refresh_expires_at":)" +
                                                 std::to_string(c.refreshAt) + R"(,"user":"ada"})"));
        EXPECT_EQ(client.GetValidAccessToken(), c.token);
        EXPECT_EQ(client.GetAuthStatus(), c.status);
    }
    std::filesystem::remove(Native());
    EXPECT_EQ(client.GetValidAccessToken(), "");
    EXPECT_EQ(client.GetAuthStatus(), "");
}

// The sign-in service: answers queued per endpoint (the last one repeats).
class SignInTest : public ::testing::Test, protected test::SignInService {
protected:
    SignInTest() {
        config_.authBase = server_.Url("/auth");
        savedToken_ = network::TessaryManager::Instance().AccessToken();
    }
    ~SignInTest() override { network::TessaryManager::Instance().SetAccessToken(savedToken_); }
    FilePath Path() const { return dir_.Path().JoinUTF8(kSessionFileName); }

    // Runs one attempt with pauses recorded instead of slept; the clock advances by
    // each pause.
    std::vector<int32_t> Run(SignInState& seen, int64_t startClock = 1000) {
        auto state = std::make_shared<SignInState>();
        state->running = true;
        std::vector<int32_t> pauses;
        int64_t clock = startClock;
        RunSignIn(
            state, Path(), config_,
            [&](int32_t s) {
                pauses.push_back(s);
                clock += s;
                std::lock_guard lock(state->mutex);
                promptWhileWaiting_ = state->prompt;
            },
            [&] { return clock; });
        std::lock_guard lock(state->mutex);
        seen.prompt = state->prompt;
        seen.error = state->error;
        seen.running = state->running;
        return pauses;
    }

    deviceauth::Config config_;
    test::TempDir dir_;
    std::string savedToken_;
    std::string promptWhileWaiting_;
};

constexpr const char* kGrant =
    R"({"device_code":"dev-1","user_code":"ABCD-EFGH","verification_uri":"https://v/device"})";

TEST_F(SignInTest, PendingAnswersGrowThePauseThenTheSessionIsStored) {
    Queue("auth/device", 200, kGrant);
    Queue("token", 400, R"({"error":"authorization_pending"})");
    Queue("token", 400, R"({"error":"slow_down"})");
    Queue("token", 200, R"({"access_token":"secret-access","refresh_token":"secret-refresh","expires_in":300})");
    SignInState end;
    EXPECT_EQ(Run(end), (std::vector<int32_t>{5, 6, 7}));
    EXPECT_EQ(promptWhileWaiting_, "ABCD-EFGH\thttps://v/device");
    EXPECT_EQ(end.prompt, "");
    EXPECT_EQ(end.error, "");
    EXPECT_FALSE(end.running);
    struct stat st {};
    ASSERT_EQ(::stat(Path().ToUTF8().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto s = ReadSessionFile(Path());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->accessToken, "secret-access");
    EXPECT_EQ(s->refreshToken, "secret-refresh");
    EXPECT_EQ(s->authBase, config_.authBase);
}

TEST_F(SignInTest, EveryEndWithoutASessionLeavesItsErrorAndNoFile) {
    struct Case {
        const char* name;
        int startStatus;
        const char* start;
        int tokenStatus;
        const char* token;
        const char* error;
    };
    const Case cases[] = {
        {"no device code", 200, R"({"user_code":"X"})", 0, "", "sign-in service did not return a device code"},
        {"start refused", 500, "{}", 0, "", "sign-in service returned HTTP 500"},
        {"declined", 200, kGrant, 400, R"({"error":"access_denied"})", "sign-in was declined in the browser"},
        {"no token", 200, kGrant, 200, R"({"refresh_token":"r"})", "sign-in service returned no access token"},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(mutex_);
            answers_.clear();
        }
        Queue("auth/device", c.startStatus, c.start);
        if (c.tokenStatus != 0)
            Queue("token", c.tokenStatus, c.token);
        SignInState end;
        Run(end);
        EXPECT_EQ(end.error, c.error) << c.name;
        EXPECT_EQ(end.prompt, "") << c.name;
        EXPECT_FALSE(end.running) << c.name;
        EXPECT_FALSE(ReadSessionFile(Path()).has_value()) << c.name;
    }
}

TEST_F(SignInTest, AnAttemptPastTheCodeLifetimeTimesOut) {
    Queue("auth/device", 200,
          R"({"device_code":"d","user_code":"U","verification_uri":"https://v","interval":100,"expires_in":250})");
    Queue("token", 400, R"({"error":"authorization_pending"})");
    SignInState end;
    EXPECT_EQ(Run(end), (std::vector<int32_t>{100, 101, 102}));
    EXPECT_EQ(end.error, "the sign-in request timed out");
    EXPECT_FALSE(end.running);
}

TEST_F(SignInTest, TheDeadlineEndsAPollThatTheServiceKeepsWaiting) {
    Queue("auth/device", 200,
          R"({"device_code":"d","user_code":"U","verification_uri":"https://v","interval":1,"expires_in":2})");
    {
        std::lock_guard lock(mutex_);
        HttpAnswer hang;
        hang.hang = true;
        answers_["/auth/realms/Korvane/protocol/openid-connect/token"].push_back(hang);
    }
    auto state = std::make_shared<SignInState>();
    state->running = true;
    const auto start = std::chrono::steady_clock::now();
    // Real seconds: the poll in flight must end with the code's two-second lifetime.
    RunSignIn(state, Path(), config_, [](int32_t) {}, NowUnixSeconds);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard lock(state->mutex);
    EXPECT_EQ(state->error, "the sign-in request timed out");
    EXPECT_FALSE(state->running);
    EXPECT_LT(took, 20.0) << "the service's hold ended the poll, not the deadline";
}

// ---- against a real OAuth provider --------------------------------------------------

const std::filesystem::path kOidcDir = std::filesystem::path(YQ_TEST_SOURCE_DIR) / "oidc";

// npm's oidc-provider (pinned in tests/Studio/Client/oidc) on a loopback port, with
// the device grant, refresh tokens and revocation at the realm's paths.
class OidcProvider {
public:
    explicit OidcProvider(const deviceauth::Config& c)
        : child_({"node", (kOidcDir / "provider.mjs").string(), c.realm, c.clientId}) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (child_.Started() && issuer_.empty() && !child_.Eof() && std::chrono::steady_clock::now() < end)
            if (std::optional<std::string> line = child_.Poll(500); line && line->starts_with("listening "))
                issuer_ = line->substr(10);
    }
    const std::string& Issuer() const { return issuer_; }

private:
    test::Child child_;
    std::string issuer_;
};

// Goes through the provider's own pages as a person in a browser would: confirms
// the code (or aborts there), signs in as `login`, consents. The script's last line.
std::string ThroughTheProvidersPages(const std::string& url, const std::string& login, bool abort) {
    test::Child pages({"node", (kOidcDir / "approve.mjs").string(), url, login, abort ? "abort" : "approve"});
    std::string last;
    while (std::optional<std::string> line = pages.Poll(60000))
        last = *line;
    const int code = pages.Wait();
    return code == 0 ? last : "exit " + std::to_string(code) + ": " + last;
}

TEST(SignInProviderTest, DeviceGrantThroughTheProvidersPagesEndsInASessionThenRefreshAndRevoke) {
    if (!std::filesystem::exists(kOidcDir / "node_modules" / "oidc-provider"))
        FAIL() << "oidc-provider is not installed: run scripts/install-deps.sh (npm ci in " << kOidcDir << ")";
    deviceauth::Config config;
    config.realm = "Korvane";
    config.clientId = "korvane-tests";
    OidcProvider provider(config);
    ASSERT_FALSE(provider.Issuer().empty()) << "the provider did not start";
    ASSERT_EQ(provider.Issuer().rfind("http://127.0.0.1:", 0), 0u);
    config.authBase = provider.Issuer();

    // Each row: what the person does on the pages, and how the attempt ends.
    struct Case {
        const char* name;
        bool abort;
        const char* pages;
        const char* error;
    };
    const Case cases[] = {
        {"declined on the confirmation page", true, "aborted", "sign-in was declined in the browser"},
        {"approved", false, "approved", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const FilePath path = dir.Path().JoinUTF8(kSessionFileName);
        auto state = std::make_shared<SignInState>();
        state->running = true;
        std::vector<int32_t> pauses;
        std::string pages;
        // The loop's first pause is where the person uses the browser; the first
        // poll after it finds the answer.
        RunSignIn(state, path, config,
                  [&](int32_t seconds) {
                      pauses.push_back(seconds);
                      if (pauses.size() != 1)
                          return;
                      std::string prompt;
                      {
                          std::lock_guard lock(state->mutex);
                          prompt = state->prompt;
                      }
                      const std::size_t tab = prompt.find('\t');
                      ASSERT_NE(tab, std::string::npos) << prompt;
                      pages = ThroughTheProvidersPages(prompt.substr(tab + 1), "ada", c.abort);
                  });
        EXPECT_EQ(pages, c.pages);
        EXPECT_EQ(pauses.size(), 1u);
        {
            std::lock_guard lock(state->mutex);
            EXPECT_EQ(state->error, c.error);
            EXPECT_FALSE(state->running);
        }
        const std::optional<StoredSession> session = ReadSessionFile(path);
        if (c.abort) {
            EXPECT_FALSE(session.has_value());
            continue;
        }
        ASSERT_TRUE(session.has_value());
        EXPECT_FALSE(session->accessToken.empty());
        EXPECT_FALSE(session->refreshToken.empty());
        EXPECT_EQ(session->authBase, config.authBase);
        EXPECT_EQ(session->clientId, "korvane-tests");
        EXPECT_NEAR(static_cast<double>(session->accessExpiresAt), static_cast<double>(NowUnixSeconds() + 300), 30);

        // The provider takes the refresh token and hands a new pair out.
        deviceauth::Session refreshed;
        ASSERT_TRUE(deviceauth::Refresh(config, session->refreshToken, refreshed));
        EXPECT_FALSE(refreshed.accessToken.empty());
        EXPECT_NE(refreshed.accessToken, session->accessToken);
        ASSERT_FALSE(refreshed.refreshToken.empty());
        // Revoked, the refresh token no longer refreshes.
        deviceauth::Revoke(config, refreshed.refreshToken);
        deviceauth::Session after;
        EXPECT_FALSE(deviceauth::Refresh(config, refreshed.refreshToken, after));
        EXPECT_TRUE(after.accessToken.empty());
    }
}

TEST_F(SignInTest, ASignOutDuringTheWaitCancelsTheAttemptAndNothingIsWritten) {
    // A sign-out lands while the browser step runs; the service then approves.
    struct Case {
        const char* name;
        int cancelAtPause; // the attempt is cancelled during this pause (1-based)
        std::vector<int32_t> pauses;
    };
    const Case cases[] = {
        {"cancelled before the approval arrives", 1, {5}},
        {"cancelled after a pending answer", 2, {5, 6}},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(mutex_);
            answers_.clear();
        }
        Queue("auth/device", 200, kGrant);
        Queue("token", 400, R"({"error":"authorization_pending"})");
        Queue("token", 200, R"({"access_token":"a","refresh_token":"r","expires_in":300})");
        auto state = std::make_shared<SignInState>();
        state->running = true;
        std::vector<int32_t> pauses;
        int64_t clock = 1000;
        RunSignIn(
            state, Path(), config_,
            [&](int32_t s) {
                pauses.push_back(s);
                clock += s;
                if (static_cast<int>(pauses.size()) == c.cancelAtPause) {
                    std::lock_guard lock(state->mutex);
                    state->cancelled = true;
                }
            },
            [&] { return clock; });
        EXPECT_EQ(pauses, c.pauses) << c.name;
        EXPECT_FALSE(std::filesystem::exists(Path().ToUTF8())) << c.name;
        std::lock_guard lock(state->mutex);
        EXPECT_FALSE(state->running) << c.name;
        EXPECT_EQ(state->error, "") << c.name;
        EXPECT_EQ(state->prompt, "") << c.name;
    }

    // Through the client: a sign-out marks the running attempt cancelled and a new
    // sign-in may start at once.
    Client client;
    client.SetUserDataFolder(dir_.Path());
    config_.authBase = "http://127.0.0.1:1/auth"; // the attempt fails to start, harmlessly
    client.SetAuthConfig(config_);
    client.SignIn();
    client.SignOut();
    EXPECT_EQ(client.GetAuthError(), "");
    EXPECT_FALSE(std::filesystem::exists(Path().ToUTF8()));
}

TEST_F(SignInTest, RefreshRewritesTheSessionOrSignsOutAndSignOutRevokes) {
    Client client;
    client.SetUserDataFolder(dir_.Path());
    // An expired access token is refreshed against the file's own service settings.
    deviceauth::Config stored = config_;
    stored.clientId = "other-client";
    config_.authBase = "https://unused.invalid/auth";
    client.SetAuthConfig(config_);
    deviceauth::Session old;
    old.accessToken = "a-old";
    old.refreshToken = "r-old";
    ASSERT_TRUE(WriteSessionFile(Path(), deviceauth::WriteSessionJson(old, stored)));
    Queue("token", 200, R"({"access_token":"a-new","expires_in":300})");
    client.RefreshAuthToken();
    EXPECT_EQ(network::TessaryManager::Instance().AccessToken(), "a-new");
    EXPECT_EQ(client.GetValidAccessToken(), "a-new");
    auto seen = server_.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, deviceauth::RefreshBody(stored, "r-old"));

    // Sign-out revokes with the stored settings and removes the file.
    Queue("revoke", 200, "");
    client.SignOut();
    EXPECT_FALSE(std::filesystem::exists(Path().ToUTF8()));
    EXPECT_EQ(network::TessaryManager::Instance().AccessToken(), "");
    seen = server_.Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "/auth/realms/Korvane/protocol/openid-connect/revoke");

    // A refused refresh ends the session.
    ASSERT_TRUE(WriteSessionFile(Path(), deviceauth::WriteSessionJson(old, stored)));
    {
        std::lock_guard lock(mutex_);
        answers_.clear();
    }
    Queue("token", 400, R"({"error":"invalid_grant"})");
    client.RefreshAuthToken();
    EXPECT_FALSE(std::filesystem::exists(Path().ToUTF8()));
    EXPECT_EQ(network::TessaryManager::Instance().AccessToken(), "");
}

// ---- the Lua class -----------------------------------------------------------------------------

std::string RunLua(lua_State* L, const std::string& code) {
    const int top = lua_gettop(L);
    std::string error;
    if (luaL_loadbufferx(L, code.data(), code.size(), "=test", "t") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
        size_t n = 0;
        const char* text = lua_tolstring(L, -1, &n);
        error = text ? std::string(text, n) : "(error value is not a text)";
    }
    lua_settop(L, top);
    return error;
}

class ClientLuaTest : public ::testing::Test {
protected:
    ClientLuaTest() : pools_(false) {
        client_test::EnsureClientTypes(false);
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        RegisterClientLuaClass(L_, true);
        lua::Push(L_, &client_);
        lua_setglobal(L_, "client");
        client_.SetUserDataFolder(dir_.Path());
        Assets::AddSource(dir_.Path().ToUTF8(), dir_.Path().ToUTF8(), false, false, true, true);
    }
    ~ClientLuaTest() override {
        client_.GetHttp().Shutdown();
        Assets::ClearSources();
        lua_close(L_);
    }
    std::string Run(const std::string& code) { return RunLua(L_, code); }

    ThreadPools pools_;
    test::TempDir dir_;
    Client client_;
    lua_State* L_ = nullptr;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(ClientLuaTest, RefusalsAndBadArgumentsRaiseLuaErrorsAndSendNothing) {
    client_.SetClientCacheFolder({});
    struct Case {
        const char* code;
        const char* error; // a part of the raised text
    };
    const Case cases[] = {
        {"client:HttpGet('http://make.halvorn.world/', print)",
         "Client:HttpGet refused 'http://make.halvorn.world/': only https:// URLs are allowed"},
        {"client:HttpGetAuthed('https://play.halvorn.world/', print)",
         "Client:HttpGetAuthed refused 'https://play.halvorn.world/': host 'play.halvorn.world' is not allowed"},
        {"client:HttpDownload('https://make.halvorn.world/a', '../x.png', print)",
         "Client:HttpDownload: '../x.png' must be a plain file name ending in .png, .jpg, .jpeg or .webp"},
        {"client:HttpDownloadToClientCache('https://make.halvorn.world/a', 'x.png', print)",
         "Client:HttpDownloadToClientCache: Client Cache asset source is unavailable"},
        {"client:HttpGet({}, print)", ""},
        {"client:HttpGet()", ""},
        {"client.HttpGet(1, 'https://make.halvorn.world/', print)", ""},
        {"client:HttpGet(setmetatable({}, {__tostring = function() error('boom') end}), print)", ""},
        {"client:HttpDownload('https://make.halvorn.world/a', string.rep('a', 1 << 20) .. '.png', print)",
         "must be a plain file name"},
    };
    for (const Case& c : cases) {
        const std::string error = Run(c.code);
        EXPECT_FALSE(error.empty()) << c.code;
        EXPECT_TRUE(Contains(error, c.error)) << c.code << " -> " << error;
    }
    EXPECT_EQ(client_.GetHttp().PendingCount(), 0u);
}

TEST_F(ClientLuaTest, AnswersWithoutARequestArriveOnALaterFrameAndARaisingCallbackHarmsNoOther) {
    // Signed out (no session file and nothing to refresh): the callback gets the
    // signed-out answer, but only when the frame collects it.
    ASSERT_EQ(Run(R"(
        got = {}
        client:HttpGetAuthed('https://make.halvorn.world/me', function() error('raised in a callback') end)
        client:HttpGetAuthed('https://make.halvorn.world/me', function(ok, text, status, asset)
            got[#got + 1] = tostring(ok) .. ' ' .. text .. ' ' .. status .. ' ' .. tostring(asset)
            coroutine.wrap(function() coroutine.yield() end)()
        end)
        client:HttpGetAuthed('https://make.halvorn.world/me', 'not a function')
        assert(#got == 0)
    )"),
              "");
    client_.DeliverHttpResults();
    EXPECT_EQ(Run("assert(#got == 1 and got[1] == 'false signed out 401 nil', got[1])"), "");
    EXPECT_EQ(client_.GetHttp().PendingCount(), 0u);

    // A file already in the download cache that the registry knows is answered from it.
    std::filesystem::create_directories(dir_.Str("Cache/Http"));
    ASSERT_TRUE(Assets::WriteBinaryFile(dir_.Str("Cache/Http/cover.png"), "png bytes"));
    client_.SetTessaryFolder(dir_.Path());
    ASSERT_EQ(Run(R"(
        got = {}
        client:HttpDownload('https://make.halvorn.world/c', 'cover.png', function(ok, text, status)
            got[#got + 1] = tostring(ok) .. ' ' .. text .. ' ' .. status
        end)
    )"),
              "");
    client_.DeliverHttpResults();
    EXPECT_EQ(Run("assert(#got == 1 and got[1] == 'true cached 200', got[1])"), "");
    // The callback's fourth value is the file's asset.
    ASSERT_EQ(Run(R"(
        got = {}
        client:HttpDownload('https://make.halvorn.world/c', 'cover.png', function(ok, text, status, asset)
            got[#got + 1] = type(asset)
        end)
    )"),
              "");
    client_.DeliverHttpResults();
    EXPECT_EQ(Run("assert(#got == 1 and got[1] == 'userdata', got[1])"), "");

    // Answers of an older scripts version are dropped.
    ASSERT_EQ(Run("got = {} client:HttpGetAuthed('https://make.halvorn.world/me', function() got[1] = 1 end)"), "");
    client_.SetScriptsVersion(client_.GetScriptsVersion() + 1);
    client_.DeliverHttpResults();
    EXPECT_EQ(Run("assert(#got == 0)"), "");
}

TEST_F(ClientLuaTest, AFileOnDiskTheRegistryDoesNotKnowIsRegisteredAndAnsweredCachedWithItsTexture) {
    // Files left in the download cache by an earlier run, written behind the registry's
    // back: the image and its texture descriptor.
    client_.SetTessaryFolder(dir_.Path());
    std::filesystem::create_directories(dir_.Str("Cache/Http"));
    const std::string image = dir_.Str("Cache/Http/cover.png");
    const std::string texture = image + ".yqTexture";
    std::ofstream(image, std::ios::binary) << "png bytes";
    std::ofstream(texture, std::ios::binary) << "texture descriptor";
    ASSERT_EQ(Assets::FindAssetByFullPath(image), nullptr);
    ASSERT_EQ(Assets::FindAssetByFullPath(texture), nullptr);

    ASSERT_EQ(Run(R"(
        got = {}
        client:HttpDownload('https://make.halvorn.world/c', 'cover.png', function(ok, text, status, asset)
            got[#got + 1] = tostring(ok) .. ' ' .. text .. ' ' .. status .. ' ' .. type(asset)
        end)
    )"),
              "");
    // Both files are known as soon as the call returns; the answer waits for the frame.
    const std::shared_ptr<Asset> registered = Assets::FindAssetByFullPath(image);
    ASSERT_NE(registered, nullptr);
    EXPECT_FALSE(registered->deleted);
    const std::shared_ptr<Asset> descriptor = Assets::FindAssetByFullPath(texture);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_FALSE(descriptor->deleted);
    EXPECT_EQ(Run("assert(#got == 0)"), "");
    client_.DeliverHttpResults();
    EXPECT_EQ(Run("assert(#got == 1 and got[1] == 'true cached 200 userdata', got[1])"), "");
    // The image on disk is what was there: nothing was fetched over it.
    std::ifstream in(image, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "png bytes");

    // An image without a descriptor beside it registers alone; no descriptor is made up.
    const std::string bare = dir_.Str("Cache/Http/bare.webp");
    std::ofstream(bare, std::ios::binary) << "webp bytes";
    ASSERT_EQ(Run(R"(
        got = {}
        client:HttpDownload('https://make.halvorn.world/b', 'bare.webp', function(ok, text, status, asset)
            got[#got + 1] = tostring(ok) .. ' ' .. text .. ' ' .. status .. ' ' .. type(asset)
        end)
    )"),
              "");
    client_.DeliverHttpResults();
    EXPECT_EQ(Run("assert(#got == 1 and got[1] == 'true cached 200 userdata', got[1])"), "");
    EXPECT_NE(Assets::FindAssetByFullPath(bare), nullptr);
    EXPECT_FALSE(std::filesystem::exists(bare + ".yqTexture"));
}

TEST_F(ClientLuaTest, BrowserOpensOnlyListedHostsAndNeverRaises) {
    std::vector<std::string> opened;
    SetBrowserOpener([&](const std::string& url) { opened.push_back(url); });
    struct Case {
        const char* url;
        bool opens;
        const char* reason;
    };
    const Case cases[] = {
        {"https://docs.korvane.world/guide?x=1", true, ""},
        {"https://HALVORN.world/", true, ""},
        {"https://play.halvorn-dev.world/w", true, ""},
        {"https://client.korvane.app/", true, ""},
        {"https://auth.korvane.world", true, ""},
        {"http://halvorn.world/", false, "only https:// URLs are allowed"},
        {"HTTPS://halvorn.world/", false, "only https:// URLs are allowed"},
        {"https://halvorn.world:8080/", false, "user info or a port in the host is not allowed"},
        {"https://a@halvorn.world/", false, "user info or a port in the host is not allowed"},
        {"https://evil.example/?token=secret", false, "host 'evil.example' is not allowed"},
        {"https://-x.halvorn.world/", false, "host '-x.halvorn.world' is not allowed"},
        // Hosts of no role in the list: an identity host other than the sign-in service's
        // and the platform's names under another domain.
        {"https://id.korvane.world/", false, "host 'id.korvane.world' is not allowed"},
        {"https://korvane.world/", false, "host 'korvane.world' is not allowed"},
        {"https://app.korvane.world/", false, "host 'app.korvane.world' is not allowed"},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        opened.clear();
        lua_pushstring(L_, c.url);
        lua_setglobal(L_, "url");
        EXPECT_EQ(Run("client:OpenBrowserWithURL(url)"), "") << c.url;
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.url;
        if (c.opens) {
            EXPECT_EQ(opened[0], c.url);
        } else {
            EXPECT_TRUE(log.Contains("OpenBrowserWithURL refused")) << c.url;
            EXPECT_TRUE(log.Contains(c.reason)) << log.Text();
            EXPECT_FALSE(log.Contains("secret")) << log.Text();
        }
    }
    EXPECT_EQ(BrowserHosts().size(), 23u);
    // Wrong argument kinds are the binding layer's errors; ReloadPage does nothing here.
    EXPECT_NE(Run("client:OpenBrowserWithURL(5)"), "");
    EXPECT_EQ(Run("client:ReloadPage(true)"), "");
    EXPECT_NE(Run("client:ReloadPage()"), "");
    EXPECT_EQ(Run("assert(type(client:GetClipboardText()) == 'string')"), "");
    SetBrowserOpener(nullptr);
}

// The host of an https:// address: up to the first '/', ':', '?' or '#'.
std::string HostPart(const std::string& url) {
    const std::string rest = url.substr(url.find("//") + 2);
    return rest.substr(0, rest.find_first_of("/:?#"));
}

// HttpGet's description names, in its parentheses, exactly the hosts its check lets
// through: the two maker hosts by default, and whatever list replaces them.
TEST_F(ClientLuaTest, TheHttpGetDescriptionNamesTheHostsItAccepts) {
    // The text between the parentheses of the HttpGet record of a freshly registered state.
    const auto described = []() {
        lua_State* L = luaL_newstate();
        RegisterClientLuaClass(L, true);
        std::string hostsText;
        for (const LuaDocFunction& f : LuaDocClass::Records().back().functions) {
            if (f.name != "HttpGet")
                continue;
            const std::size_t open = f.description.find('('), close = f.description.find(')');
            if (open != std::string::npos && close != std::string::npos && open < close)
                hostsText = f.description.substr(open + 1, close - open - 1);
        }
        lua_close(L);
        return hostsText;
    };
    EXPECT_EQ(described(), "make.halvorn.world, make.halvorn-dev.world");
    // The player host is named nowhere in the description, and refused.
    EXPECT_TRUE(Contains(Run("client:HttpGet('https://play.halvorn.world/x', print)"),
                         "host 'play.halvorn.world' is not allowed"));

    const std::vector<std::string> saved = MakerHosts();
    SetMakerHosts({"Api.Example.org", "files.example.net", "third.example.com"});
    EXPECT_EQ(described(), "api.example.org, files.example.net, third.example.com");
    EXPECT_TRUE(Contains(Run("client:HttpGet('https://make.halvorn.world/x', print)"),
                         "host 'make.halvorn.world' is not allowed"));
    SetMakerHosts(saved);
    EXPECT_EQ(client_.GetHttp().PendingCount(), 0u);
}

// The platform has one maker host, one player host, one apex and one "www" host per
// domain: the hosts that world links name are the hosts scripts may call and the
// browser may open, and the identity service that signs the maker in is the one the
// browser list lets through.
TEST_F(ClientLuaTest, ThePlatformAndIdentityHostsAreTheSameInEveryList) {
    // World links name their world on the production maker host.
    const std::string link = NormalizeWorldLink("halvorn://play/abc");
    ASSERT_FALSE(link.empty());
    const std::string makerHost = HostPart(link);
    EXPECT_EQ(makerHost, std::string(kDefaultWorldHost));

    // Script HTTP: the production maker host first, the development one second.
    ASSERT_EQ(MakerHosts().size(), 2u);
    EXPECT_EQ(MakerHosts()[0], makerHost);
    EXPECT_EQ(MakerHosts()[1], std::string(kWorldLinkHosts[6])) << "the development maker host";
    EXPECT_TRUE(CheckHttpsUrl(link, MakerHosts()).ok) << CheckHttpsUrl(link, MakerHosts()).reason;

    // Browser list positions 15 to 22: apex, www, player and maker hosts, production then
    // development; the world links' host list holds them as apex, www, maker, player.
    ASSERT_EQ(BrowserHosts().size(), 23u);
    for (std::size_t domain = 0; domain < 2; ++domain) {
        const std::size_t w = domain * 4, b = 14 + domain * 4;
        EXPECT_EQ(BrowserHosts()[b + 0], std::string(kWorldLinkHosts[w + 0])) << "apex " << domain;
        EXPECT_EQ(BrowserHosts()[b + 1], std::string(kWorldLinkHosts[w + 1])) << "www " << domain;
        EXPECT_EQ(BrowserHosts()[b + 2], std::string(kWorldLinkHosts[w + 3])) << "player " << domain;
        EXPECT_EQ(BrowserHosts()[b + 3], std::string(kWorldLinkHosts[w + 2])) << "maker " << domain;
    }

    // The web client's host, fifth in the browser list, is the world links' web client host.
    EXPECT_EQ(BrowserHosts()[4], std::string(kWorldLinkHosts[8]));

    // The identity service's host, last in the browser list, is the host sign-in talks to,
    // so a script can open the verification address it shows.
    const std::string identityHost = HostPart(deviceauth::Config{}.authBase);
    EXPECT_EQ(BrowserHosts()[22], identityHost);
    std::vector<std::string> opened;
    SetBrowserOpener([&](const std::string& url) { opened.push_back(url); });
    const std::string verification = deviceauth::Config{}.authBase + "/realms/Korvane/device?user_code=ABCD-EFGH";
    lua_pushstring(L_, verification.c_str());
    lua_setglobal(L_, "url");
    lua_pushstring(L_, link.c_str());
    lua_setglobal(L_, "link");
    EXPECT_EQ(Run("client:OpenBrowserWithURL(url)"), "");
    EXPECT_EQ(Run("client:OpenBrowserWithURL(link)"), "");
    EXPECT_EQ(opened, (std::vector<std::string>{verification, link}));
    SetBrowserOpener(nullptr);

    // The pending-handoff poll asks the platform of the default platform address
    // ("https://" + the production maker host + "/"): its API base is that maker host's
    // "/api/", not the tessary manager's default address.
    EXPECT_EQ(network::TessaryManager::Instance().GetApiBaseUrl("https://" + makerHost + "/"),
              "https://" + makerHost + "/api/");
}

} // namespace
} // namespace yq::studio
