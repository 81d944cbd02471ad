#pragma once
// Sign-in through the OpenID Connect device grant: the client shows a user code,
// the user approves it in a browser, and the client polls the token endpoint until
// a session arrives. Every operation blocks its thread for one request; nothing
// here retries by itself (the caller's polling loop is the only repetition).
//
// Tokens never reach a log line; answers of the sign-in service are outside input
// and parsed defensively (a bad one changes nothing and gives a negative answer).

#include "Core/Misc/PlatformHosts.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace yq {
class XNode;
}

namespace yq::deviceauth {

struct Config {
    std::string authBase = hosts::HttpsUrl(hosts::kIdentityHost, "/auth");
    std::string realm = "Korvane";
    std::string clientId = "halvorn-platform";

    std::string DeviceAuthorizationUrl() const;
    std::string TokenUrl() const;
    std::string RevokeUrl() const;
};

struct DeviceCode {
    std::string deviceCode;
    std::string userCode;
    std::string verificationUri;
    std::string verificationUriComplete;
    int32_t interval = 5;
    int32_t expiresIn = 600;
    std::string error;
};

struct Session {
    std::string accessToken;
    std::string refreshToken;
    std::string user;
    std::string email;
    std::string sub;
    int64_t accessExpiresAt = 0;
    int64_t refreshExpiresAt = 0;
};

enum class PollResult : int32_t { Pending = 0, SignedIn = 1, Declined = 2, Failed = 3 };

DeviceCode Begin(const Config& config);
// `secondsLeft` (positive): the caller's deadline, which also ends the request in
// flight.
PollResult Poll(const Config& config, const DeviceCode& code, Session& session,
                std::string& error, double secondsLeft = 0.0);
bool Refresh(const Config& config, const std::string& refreshToken, Session& session);
void Revoke(const Config& config, const std::string& refreshToken);

// The content of the stored session file: one line, keys always present, fixed order.
std::string WriteSessionJson(const Session& session, const Config& config);

// Form bodies, in the order the service expects their pieces.
std::string StartBody(const Config& config);
std::string PollBody(const Config& config, std::string_view deviceCode);
std::string RefreshBody(const Config& config, std::string_view refreshToken);
std::string RevokeBody(const Config& config, std::string_view refreshToken);

// POSTs a form as a web-service call (bounded in time and size, see
// network::http::serviceCall); true when an answer arrived and was JSON (the status
// is not judged). A positive `maxSeconds` ends the request sooner.
bool PostForm(const std::string& url, const std::string& body, XNode& json, int32_t& status,
              std::string& error, double maxSeconds = 0.0);
std::string UrlEncode(std::string_view text);
std::string JsonQuote(std::string_view text);
// False when the answer holds no access token; the session is then untouched.
bool ParseTokens(XNode& answer, Session& session);
// Names the user from the access token's payload (its signature is not checked:
// the values only name the user). A malformed token changes nothing.
void DecodeUserInfo(Session& session);

} // namespace yq::deviceauth
