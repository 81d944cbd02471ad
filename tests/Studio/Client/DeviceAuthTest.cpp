#include "Studio/Client/DeviceAuth.h"

#include "Core/XNode.h"
#include "Network/Stream/Http.h"
#include "Network/Stream/LocalHttpServer.h"
#include "SignInService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>

namespace yq::deviceauth {
namespace {

using test::HttpAnswer;
using test::HttpRequestSeen;
using test::LocalHttpServer;

std::string Base64Url(std::string_view in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : in) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += k[(acc >> bits) & 63];
        }
    }
    if (bits > 0)
        out += k[(acc << (6 - bits)) & 63];
    return out;
}

std::string Jwt(std::string_view payloadJson) {
    return "eyJhbGciOiJub25lIn0." + Base64Url(payloadJson) + ".sig";
}

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The sign-in service: answers queued per endpoint (last one repeats).
class DeviceAuthTest : public ::testing::Test, protected test::SignInService {
protected:
    DeviceAuthTest() {
        config_.authBase = server_.Url("/auth");
    }

    Config config_;
};

TEST(DeviceAuthText, EndpointsAndFormBodies) {
    Config c;
    c.authBase = "https://h/auth";
    c.clientId = "my app:1";
    EXPECT_EQ(c.DeviceAuthorizationUrl(),
              "https://h/auth/realms/Korvane/protocol/openid-connect/auth/device");
    EXPECT_EQ(c.TokenUrl(), "https://h/auth/realms/Korvane/protocol/openid-connect/token");
    EXPECT_EQ(c.RevokeUrl(), "https://h/auth/realms/Korvane/protocol/openid-connect/revoke");
    EXPECT_EQ(StartBody(c), "client_id=my%20app%3A1&scope=openid%20profile%20email%20offline_access");
    EXPECT_EQ(PollBody(c, "d/c"),
              "client_id=my%20app%3A1&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"
              "&device_code=d%2Fc");
    EXPECT_EQ(RefreshBody(c, "r+t"),
              "client_id=my%20app%3A1&grant_type=refresh_token&refresh_token=r%2Bt");
    EXPECT_EQ(RevokeBody(c, "r t"),
              "client_id=my%20app%3A1&token_type_hint=refresh_token&token=r%20t");
}

TEST(DeviceAuthText, JsonQuoteAndSessionOrder) {
    const std::pair<std::string, std::string> quotes[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\t\n\r", "\"\\t\\n\\r\""},
        {std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
        {"\xc3\xa9\x7f", "\"\xc3\xa9\x7f\""},
    };
    for (const auto& [in, out] : quotes)
        EXPECT_EQ(JsonQuote(in), out);

    Session s;
    s.accessToken = "a\"t";
    s.refreshToken = "r\nt";
    s.accessExpiresAt = -5;
    s.refreshExpiresAt = 1700000000;
    s.user = "u";
    s.email = "e";
    s.sub = "s\\";
    Config c;
    c.authBase = "B";
    c.realm = "R";
    c.clientId = "C";
    const std::string json = WriteSessionJson(s, c);
    EXPECT_EQ(json, "{\"access_token\":\"a\\\"t\",\"refresh_token\":\"r\\nt\","
                    "\"access_expires_at\":-5,\"refresh_expires_at\":1700000000,"
                    "\"auth_base\":\"B\",\"realm\":\"R\",\"client_id\":\"C\",\"user\":\"u\","
                    "\"email\":\"e\",\"sub\":\"s\\\\\"}");
    XNode back;
    ASSERT_TRUE(back.LoadJSONFileStr(json, ""));
    EXPECT_EQ(back.FindChild("refresh_token")->AsString(), "r\nt");
}

// The session file names only tab, line feed and carriage return by letter; every
// other byte below 0x20 (backspace and form feed included) is written as \u and four
// lower-case hex digits.
TEST(DeviceAuthText, SessionFileWritesOtherControlBytesAsUnicodeEscapes) {
    const std::pair<std::string, std::string> quotes[] = {
        {"\b", "\"\\u0008\""},
        {"\f", "\"\\u000c\""},
        {"a\x0b\x1b", "\"a\\u000b\\u001b\""},
    };
    for (const auto& [in, out] : quotes)
        EXPECT_EQ(JsonQuote(in), out);

    Session s;
    s.accessToken = "t";
    s.user = "name\bwith\fcontrols";
    Config c;
    c.authBase = "B";
    c.realm = "R";
    c.clientId = "C";
    const std::string json = WriteSessionJson(s, c);
    EXPECT_NE(json.find("\"user\":\"name\\u0008with\\u000ccontrols\""), std::string::npos) << json;
}

TEST(DeviceAuthText, UserInfoFromTheAccessToken) {
    struct Case {
        std::string token;
        const char *user, *email, *sub;
    };
    const Case cases[] = {
        {Jwt(R"({"preferred_username":"ada","email":"a@x","sub":"s1"})"), "ada", "a@x", "s1"},
        {Jwt(R"({"email":"a@x","sub":"s1"})"), "a@x", "a@x", "s1"},
        {Jwt(R"({"sub":"s1"})"), "s1", "", "s1"},
        {"header." + Base64Url(R"({"sub":"s2"})"), "old", "old@x", "old-sub"}, // one dot
        {"nodots", "old", "old@x", "old-sub"},
        {"h..s", "old", "old@x", "old-sub"},            // empty payload
        {"h.!!!!.s", "old", "old@x", "old-sub"},        // not base64
        {"h." + Base64Url("not json") + ".s", "old", "old@x", "old-sub"},
        {"h." + Base64Url(std::string(300, '[')) + ".s", "old", "old@x", "old-sub"},
    };
    for (const Case& c : cases) {
        Session s;
        s.user = "old";
        s.email = "old@x";
        s.sub = "old-sub";
        s.accessToken = c.token;
        DecodeUserInfo(s);
        EXPECT_EQ(s.user, c.user) << c.token;
        EXPECT_EQ(s.email, c.email) << c.token;
        EXPECT_EQ(s.sub, c.sub) << c.token;
    }
}

TEST(DeviceAuthText, ParseTokensDefaultsAndRefusal) {
    XNode noToken;
    ASSERT_TRUE(noToken.LoadJSONFileStr(R"({"refresh_token":"r","expires_in":60})", ""));
    Session s;
    s.refreshToken = "kept";
    EXPECT_FALSE(ParseTokens(noToken, s));
    EXPECT_EQ(s.refreshToken, "kept");

    for (const char* extra : {"", R"(,"refresh_expires_in":0)", R"(,"refresh_expires_in":"x")"}) {
        XNode a;
        ASSERT_TRUE(a.LoadJSONFileStr(std::string(R"({"access_token":"t","expires_in":60)") +
                                          extra + "}",
                                      ""));
        Session t;
        ASSERT_TRUE(ParseTokens(a, t));
        EXPECT_EQ(t.refreshExpiresAt, 0) << extra;
        EXPECT_NEAR(static_cast<double>(t.accessExpiresAt), static_cast<double>(Now() + 60), 5);
    }
    XNode huge;
    ASSERT_TRUE(huge.LoadJSONFileStr(
        R"({"access_token":"t","expires_in":9223372036854775807,"refresh_expires_in":9223372036854775807})",
        ""));
    Session h;
    ASSERT_TRUE(ParseTokens(huge, h));
    EXPECT_GT(h.accessExpiresAt, Now());
    EXPECT_GT(h.refreshExpiresAt, Now());
}

TEST_F(DeviceAuthTest, FullGrantThenRefreshAndRevoke) {
    Queue("auth/device", 200,
          R"({"device_code":"dev-1","user_code":"ABCD-EFGH","verification_uri":"https://v/device",
              "interval":0})");
    Queue("token", 400, R"({"error":"authorization_pending"})");
    Queue("token", 400, R"({"error":"slow_down"})");
    const std::string access = Jwt(R"({"preferred_username":"ada","email":"a@x","sub":"s1"})");
    Queue("token", 200,
          R"({"access_token":")" + access +
              R"(","refresh_token":"ref-1","expires_in":300,"refresh_expires_in":1800})");

    const DeviceCode code = Begin(config_);
    ASSERT_EQ(code.error, "");
    EXPECT_EQ(code.deviceCode, "dev-1");
    EXPECT_EQ(code.userCode, "ABCD-EFGH");
    EXPECT_EQ(code.verificationUriComplete, "https://v/device");
    EXPECT_EQ(code.interval, 5);
    EXPECT_EQ(code.expiresIn, 600);

    Session s;
    std::string error;
    EXPECT_EQ(Poll(config_, code, s, error), PollResult::Pending);
    EXPECT_EQ(Poll(config_, code, s, error), PollResult::Pending);
    ASSERT_EQ(Poll(config_, code, s, error), PollResult::SignedIn) << error;
    EXPECT_EQ(s.accessToken, access);
    EXPECT_EQ(s.refreshToken, "ref-1");
    EXPECT_EQ(s.user, "ada");
    EXPECT_NEAR(static_cast<double>(s.refreshExpiresAt), static_cast<double>(Now() + 1800), 5);

    // A refresh answer without a refresh token keeps the one sent.
    {
        std::lock_guard lock(mutex_);
        answers_.clear();
    }
    Queue("token", 200, R"({"access_token":"a2","expires_in":300})");
    Session r;
    ASSERT_TRUE(Refresh(config_, "ref-1", r));
    EXPECT_EQ(r.accessToken, "a2");
    EXPECT_EQ(r.refreshToken, "ref-1");

    Queue("revoke", 200, "");
    Revoke(config_, "ref-1");
    Revoke(config_, ""); // nothing sent

    const auto seen = server_.Seen();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].body, StartBody(config_));
    EXPECT_EQ(seen[1].body, PollBody(config_, "dev-1"));
    EXPECT_EQ(seen[4].body, RefreshBody(config_, "ref-1"));
    EXPECT_EQ(seen[5].body, RevokeBody(config_, "ref-1"));
    EXPECT_EQ(seen[5].target, "/auth/realms/Korvane/protocol/openid-connect/revoke");
    const std::string& head = seen[0].head;
    const size_t type = head.find("Content-Type: application/x-www-form-urlencoded");
    ASSERT_NE(type, std::string::npos);
    EXPECT_LT(type, head.find("Accept: application/json"));
}

TEST_F(DeviceAuthTest, StartFailures) {
    struct Case {
        int status;
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        {400, R"({"error_description":"client unknown"})", "client unknown"},
        {503, R"({"error":"x"})", "sign-in service returned HTTP 503"},
        {200, R"({"user_code":"U","verification_uri":"v"})",
         "sign-in service did not return a device code"},
        {200, R"({"device_code":"d"})", "sign-in service did not return a device code"},
        {200, "<html>", "response was not JSON"},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(mutex_);
            answers_.clear();
        }
        Queue("auth/device", c.status, c.body);
        EXPECT_EQ(Begin(config_).error, c.error) << c.body;
    }
    Queue("auth/device", 200,
          R"({"device_code":"d","verification_uri_complete":"vc","interval":3,"expires_in":60})");
    {
        std::lock_guard lock(mutex_);
        answers_.begin()->second.pop_front();
    }
    const DeviceCode ok = Begin(config_);
    EXPECT_EQ(ok.error, "");
    EXPECT_EQ(ok.interval, 3);
    EXPECT_EQ(ok.expiresIn, 60);
    server_.Stop();
    const DeviceCode down = Begin(config_);
    EXPECT_TRUE(down.error.ends_with("(res=7)")) << down.error;
}

TEST_F(DeviceAuthTest, OversizedAndTrickledAnswersEndAtTheirBounds) {
    const network::HttpLimits saved = network::GetHttpLimits();
    network::HttpLimits limits = saved;
    limits.serviceCallSeconds = 1.0;
    network::SetHttpLimits(limits);
    HttpAnswer big;
    big.body = R"({"device_code":")" + std::string(2u << 20, 'd') + R"("})";
    HttpAnswer trickled;
    trickled.body = std::string(100000, ' ');
    trickled.trickle = std::chrono::milliseconds(100); // passes the low-speed check, never ends
    const std::pair<HttpAnswer, const char*> cases[] = {
        {big, "response larger than 1048576 bytes(res=23)"},
        {trickled, "(res=28)"},
    };
    for (const auto& [answer, error] : cases) {
        SCOPED_TRACE(error);
        {
            std::lock_guard lock(mutex_);
            answers_.clear();
            answers_["/auth/realms/Korvane/protocol/openid-connect/auth/device"].push_back(answer);
        }
        const auto start = std::chrono::steady_clock::now();
        const DeviceCode code = Begin(config_);
        EXPECT_TRUE(code.error.ends_with(error)) << code.error;
        EXPECT_TRUE(code.deviceCode.empty());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "ended by its bound";
    }
    network::SetHttpLimits(saved);
}

TEST_F(DeviceAuthTest, EveryPollOutcomeAndItsText) {
    struct Case {
        int status;
        const char* body;
        PollResult result;
        const char* error;
    };
    const Case cases[] = {
        {400, R"({"error":"authorization_pending"})", PollResult::Pending, ""},
        {400, R"({"error":"slow_down"})", PollResult::Pending, ""},
        {400, R"({"error":"access_denied"})", PollResult::Declined,
         "sign-in was declined in the browser"},
        {400, R"({"error":"expired_token"})", PollResult::Declined, "the sign-in request timed out"},
        {400, R"({"error":"invalid_grant","error_description":"bad code"})", PollResult::Failed,
         "bad code"},
        {400, R"({"error":"invalid_grant","error_description":""})", PollResult::Failed,
         "invalid_grant"},
        {500, R"({})", PollResult::Failed, "HTTP 500"},
        {200, R"({"token_type":"Bearer"})", PollResult::Failed,
         "sign-in service returned no access token"},
        {502, "Bad gateway", PollResult::Pending, ""},
    };
    DeviceCode code;
    code.deviceCode = "d";
    for (const Case& c : cases) {
        {
            std::lock_guard lock(mutex_);
            answers_.clear();
        }
        Queue("token", c.status, c.body);
        Session s;
        std::string error;
        EXPECT_EQ(Poll(config_, code, s, error), c.result) << c.body;
        EXPECT_EQ(error, c.error) << c.body;
        EXPECT_TRUE(s.accessToken.empty());
    }
}

TEST_F(DeviceAuthTest, RefreshRefusals) {
    Session s;
    EXPECT_FALSE(Refresh(config_, "", s));
    EXPECT_TRUE(server_.Seen().empty());
    Queue("token", 400, R"({"error":"invalid_grant"})");
    EXPECT_FALSE(Refresh(config_, "r", s));
    {
        std::lock_guard lock(mutex_);
        answers_.clear();
    }
    Queue("token", 200, R"({"refresh_token":"only"})");
    EXPECT_FALSE(Refresh(config_, "r", s));
    EXPECT_TRUE(s.accessToken.empty());
}

} // namespace
} // namespace yq::deviceauth
