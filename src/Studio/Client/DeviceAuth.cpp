/*
 * Speaks the OAuth 2.0 device authorization flow with blocking form posts. Begin obtains the
 * device code and the address for the user, the caller then repeats Poll until it answers
 * something other than Pending, and Refresh and Revoke work on the refresh token afterwards. The
 * requests go through PostForm; token answers go through ParseTokens, which turns lifetimes into
 * absolute times and takes the user's name from the access token. Nothing is remembered between
 * calls here: the caller keeps the Session and can store it as text from WriteSessionJson.
 */
#include "Studio/Client/DeviceAuth.h"

#include "Core/StringUtils.h"
#include "Core/Thread/Logging.h"
#include "Core/XNode.h"
#include "Network/Stream/Http.h"
#include "Network/Stream/JsonAnswer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace yq::deviceauth {

using network::JsonInt;
using network::JsonText;

namespace {

// Wall-clock time, because the expiry times go into a file and must still mean the same in a later
// run.
int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Adds the slash after authBase itself, so that value should not end in one. With realm "demo" the
// token address ends in /realms/demo/protocol/openid-connect/token.
std::string Prefix(const Config& c) {
    return c.authBase + "/realms/" + c.realm + "/protocol/openid-connect/";
}

} // namespace

std::string Config::DeviceAuthorizationUrl() const { return Prefix(*this) + "auth/device"; }
std::string Config::TokenUrl() const { return Prefix(*this) + "token"; }
std::string Config::RevokeUrl() const { return Prefix(*this) + "revoke"; }

// Form values need this, since a raw '&', '=' or '+' would be read as form syntax. The http object
// is created for its escape method and sends nothing.
std::string UrlEncode(std::string_view text) {
    network::http req;
    return req.escape(text);
}

// The offline_access scope asks for a refresh token, without which Refresh has nothing to send.
std::string StartBody(const Config& c) {
    return "client_id=" + UrlEncode(c.clientId) +
           "&scope=" + UrlEncode("openid profile email offline_access");
}

std::string PollBody(const Config& c, std::string_view deviceCode) {
    return "client_id=" + UrlEncode(c.clientId) +
           "&grant_type=" + UrlEncode("urn:ietf:params:oauth:grant-type:device_code") +
           "&device_code=" + UrlEncode(deviceCode);
}

std::string RefreshBody(const Config& c, std::string_view refreshToken) {
    return "client_id=" + UrlEncode(c.clientId) + "&grant_type=refresh_token" +
           "&refresh_token=" + UrlEncode(refreshToken);
}

std::string RevokeBody(const Config& c, std::string_view refreshToken) {
    return "client_id=" + UrlEncode(c.clientId) + "&token_type_hint=refresh_token" +
           "&token=" + UrlEncode(refreshToken);
}

// True means that a JSON answer arrived, whatever the HTTP status, because the service explains
// its refusals in JSON too. Callers therefore have to look at status themselves; error is set when
// the result is false.
bool PostForm(const std::string& url, const std::string& body, XNode& json, int32_t& status,
              std::string& error, double maxSeconds) {
    network::http req;
    req.serviceCall(maxSeconds);
    std::string response;
    const bool ok = req.post(url, body, response,
                             network::http::Headers{"Content-Type: application/x-www-form-urlencoded",
                                                    "Accept: application/json"});
    status = req.status();
    // A transfer that failed (cut off, above the size cap, past its time) says why;
    // the part that arrived is no answer.
    if (!ok) {
        error = req.error();
        return false;
    }
    if (network::ParseJsonAnswer(response, json))
        return true;
    error = "response was not JSON";
    return false;
}

// Failure is reported through the error field of the returned code, so callers test that before
// polling.
DeviceCode Begin(const Config& config) {
    DeviceCode code;
    XNode json;
    int32_t status = 0;
    std::string error;
    if (!PostForm(config.DeviceAuthorizationUrl(), StartBody(config), json, status, error)) {
        code.error = error.empty() ? "could not reach the sign-in service" : error;
        YQ_LOG_WARN("device auth: start failed: {}", code.error);
        return code;
    }
    if (status != 200) {
        const std::string description = JsonText(&json, "error_description");
        code.error = !description.empty()
                         ? description
                         : fmt::format("sign-in service returned HTTP {}", status);
        YQ_LOG_WARN("device auth: start HTTP {}: {}", status, code.error);
        return code;
    }
    code.deviceCode = JsonText(&json, "device_code");
    code.userCode = JsonText(&json, "user_code");
    code.verificationUri = JsonText(&json, "verification_uri");
    code.verificationUriComplete = JsonText(&json, "verification_uri_complete");
    // The address with the code built in is optional in the protocol. With the plain one the user
    // has to type userCode.
    if (code.verificationUriComplete.empty())
        code.verificationUriComplete = code.verificationUri;
    const int64_t interval = JsonInt(&json, "interval");
    // A value below 1 leaves the default of DeviceCode. The cap is applied before narrowing, so
    // 5000000000 becomes 3600 and does not overflow int32_t.
    if (interval >= 1)
        code.interval = static_cast<int32_t>(std::min<int64_t>(interval, 3600));
    const int64_t expiresIn = JsonInt(&json, "expires_in");
    // Same treatment with a cap of one day: 600 stays 600, 100000 becomes 86400.
    if (expiresIn >= 1)
        code.expiresIn = static_cast<int32_t>(std::min<int64_t>(expiresIn, 86400));
    if (code.deviceCode.empty() || code.verificationUriComplete.empty()) {
        code.error = "sign-in service did not return a device code";
        YQ_LOG_WARN("device auth: {}", code.error);
    }
    return code;
}

// Makes a single request and does not wait; pacing and the overall time limit are up to the
// caller. The session is filled when the result is SignedIn and left untouched otherwise.
PollResult Poll(const Config& config, const DeviceCode& code, Session& session,
                std::string& error, double secondsLeft) {
    XNode json;
    int32_t status = 0;
    std::string failure;
    if (!PostForm(config.TokenUrl(), PollBody(config, code.deviceCode), json, status, failure,
                  secondsLeft)) {
        // A failed transfer or an answer that is not JSON counts as Pending, so a short network
        // outage does not end the sign-in.
        YQ_LOG_INFO("device auth: poll failed ({}), retrying", failure);
        return PollResult::Pending;
    }
    if (status == 200) {
        if (ParseTokens(json, session))
            return PollResult::SignedIn;
        error = "sign-in service returned no access token";
        return PollResult::Failed;
    }
    // The protocol reports even normal waiting as an error answer, so the error field decides here
    // and not the HTTP status.
    const std::string code_ = JsonText(&json, "error");
    if (code_ == "authorization_pending" || code_ == "slow_down")
        return PollResult::Pending;
    if (code_ == "access_denied") {
        error = "sign-in was declined in the browser";
        return PollResult::Declined;
    }
    if (code_ == "expired_token") {
        error = "the sign-in request timed out";
        return PollResult::Declined;
    }
    // Takes the most telling text available: the description, then the error code, then the bare
    // HTTP status.
    const std::string description = JsonText(&json, "error_description");
    error = !description.empty() ? description
            : !code_.empty()     ? code_
                                 : fmt::format("HTTP {}", status);
    return PollResult::Failed;
}

// refreshToken must not refer to session.refreshToken, because ParseTokens overwrites that member
// before the old value is needed again below.
bool Refresh(const Config& config, const std::string& refreshToken, Session& session) {
    if (refreshToken.empty())
        return false;
    XNode json;
    int32_t status = 0;
    std::string error;
    if (!PostForm(config.TokenUrl(), RefreshBody(config, refreshToken), json, status, error)) {
        YQ_LOG_WARN("device auth: refresh failed: {}", error);
        return false;
    }
    if (status != 200) {
        YQ_LOG_INFO("device auth: refresh rejected (HTTP {}): {}", status,
                    JsonText(&json, "error"));
        return false;
    }
    if (!ParseTokens(json, session))
        return false;
    // The service may leave out a new refresh token when the old one stays in use. ParseTokens has
    // then blanked the member, and without this line the next refresh would have nothing to send.
    if (session.refreshToken.empty())
        session.refreshToken = refreshToken;
    return true;
}

// The outcome is ignored on purpose, so signing out does not depend on the service. PostForm also
// answers false for a reply without JSON.
void Revoke(const Config& config, const std::string& refreshToken) {
    if (refreshToken.empty())
        return;
    XNode json;
    int32_t status = 0;
    std::string error;
    (void)PostForm(config.RevokeUrl(), RevokeBody(config, refreshToken), json, status, error);
}

std::string JsonQuote(std::string_view text) {
    return '"' + StringUtils::JsonEscape(text, StringUtils::JsonControlNames::TabAndLineBreaks) + '"';
}

// The doubled braces are how fmt writes literal ones, and the arguments must keep the order of the
// placeholders. The config is stored beside the tokens, because a refresh has to go to the realm
// and client that issued them.
std::string WriteSessionJson(const Session& s, const Config& c) {
    return fmt::format("{{\"access_token\":{},\"refresh_token\":{},\"access_expires_at\":{},"
                       "\"refresh_expires_at\":{},\"auth_base\":{},\"realm\":{},"
                       "\"client_id\":{},\"user\":{},\"email\":{},\"sub\":{}}}",
                       JsonQuote(s.accessToken), JsonQuote(s.refreshToken), s.accessExpiresAt,
                       s.refreshExpiresAt, JsonQuote(c.authBase), JsonQuote(c.realm),
                       JsonQuote(c.clientId), JsonQuote(s.user), JsonQuote(s.email),
                       JsonQuote(s.sub));
}

bool ParseTokens(XNode& answer, Session& session) {
    std::string access = JsonText(&answer, "access_token");
    // Returns before anything is assigned, so the session keeps its old contents.
    if (access.empty())
        return false;
    session.accessToken = std::move(access);
    session.refreshToken = JsonText(&answer, "refresh_token");
    const int64_t now = NowSeconds();
    // Clamped so a hostile lifetime cannot overflow the sum.
    constexpr int64_t kMaxLifetime = int64_t{1} << 40;
    // With now = 1000 and expires_in = 300 the token expires at 1300. A negative lifetime gives a
    // time in the past, so the token counts as expired at once.
    const int64_t expiresIn = std::clamp<int64_t>(JsonInt(&answer, "expires_in"),
                                                  -kMaxLifetime, kMaxLifetime);
    session.accessExpiresAt = now + expiresIn;
    // Needs no lower clamp: below 1 the value is not added, and 0 is stored to mean that no end is
    // known.
    const int64_t refreshIn =
        std::min<int64_t>(JsonInt(&answer, "refresh_expires_in"), kMaxLifetime);
    session.refreshExpiresAt = refreshIn >= 1 ? now + refreshIn : 0;
    // Has to follow the assignment of accessToken, which it reads. Its outcome does not matter to
    // the result: a token that cannot be decoded still signs the user in, without new user
    // details.
    DecodeUserInfo(session);
    return true;
}

// Expects the JWT form of three parts split by dots and reads the middle one. Each early return
// leaves user, email and sub as they were.
void DecodeUserInfo(Session& session) {
    const std::string& token = session.accessToken;
    const size_t first = token.find('.');
    if (first == std::string::npos)
        return;
    const size_t second = token.find('.', first + 1);
    if (second == std::string::npos)
        return;
    std::string payload = token.substr(first + 1, second - first - 1);
    // JWTs use the URL alphabet of Base64 and drop the padding. Both are put back to the standard
    // form for decoding: a payload of 10 characters gets two '=' to reach 12.
    for (char& c : payload) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    while (payload.size() % 4 != 0)
        payload += '=';
    const std::vector<uint8_t> bytes = StringUtils::Base64Decode(payload);
    if (bytes.empty())
        return;
    XNode json;
    if (!network::ParseJsonAnswer(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                   bytes.size()),
                                  json))
        return;
    session.email = JsonText(&json, "email");
    session.sub = JsonText(&json, "sub");
    session.user = JsonText(&json, "preferred_username");
    // The shown name falls back from the user name to the email and then to the subject id, so it
    // is empty only if the token has none of them.
    if (session.user.empty())
        session.user = session.email;
    if (session.user.empty())
        session.user = session.sub;
}

} // namespace yq::deviceauth
