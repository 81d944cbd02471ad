#pragma once
// Client of the platform's web services: where a tessary's server runs and with
// which connection ticket, the web site's pending handoffs, and (on the server) the
// verification of a connecting client's ticket. Every call is a blocking HTTP
// request; callers run them on their background tasks or handshake thread. Calls
// never throw: failures are logged and answered negatively.
//
// Tokens, tickets and URL queries never reach a log line: URLs are logged through
// the URL redaction, the Authorization header never.

#include "Core/Misc/PlatformHosts.h"
#include "Network/Stream/Protocol.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace yq::network {

struct TessaryServerInfo {
    std::string status;
    std::string error;
    std::string message;
    std::string name;
    std::string uid;
    std::string managerURL;
    std::string ownerHandle;
    std::string version;
    std::string websocket;
    std::string statsURL;
    std::string ip;
    uint16_t port = 0;
    uint16_t portUI = 0;
    bool isServerReady = false;
    bool isServerBooting = false;
    std::string connectionTicket;
    std::string engineBranch;
    std::string engineCommit;
    std::string engineManifestUrl;
};

struct PendingHandoff {
    std::string code;
    std::string framing_id;
    std::string url;
    std::string url_with_code;
};

struct TicketVerification {
    bool ok = false;
    std::string presenceId;
    std::string platform;
    int32_t voxelBudgetMB = 0;
};

// The fixed endpoints. Host names are configuration; the defaults below are the
// built-in values. Every URL ends with "/" (paths are appended directly).
struct TessaryEndpoints {
    // Ticket verification only. HTTPS by default: a plain-HTTP answer could be
    // forged to admit anyone.
    std::string managerUrl = "https://relay.korvane.world:58080/";
    std::string defaultApiBase = "https://api.korvane.world/";
    // Production first, development second.
    std::array<std::string, 2> platformDomains = {std::string(hosts::kPlatformDomain),
                                                  std::string(hosts::kPlatformDevDomain)};
    // "https://" + the maker host of that domain + "/api/".
    std::array<std::string, 2> platformApiBases = {hosts::HttpsUrl(hosts::kPlatformMakerHost, "/api/"),
                                                   hosts::HttpsUrl(hosts::kPlatformDevMakerHost, "/api/")};
};

// The manager URL taken from the value of TESSARY_MANAGER_URL (may be null or
// empty: the built-in default). Plain HTTP is accepted only from there, with a
// warning unless the host is the loopback address.
std::string ManagerUrlFromEnvironment(const char* value, const std::string& builtIn);

// Fills info from a connection answer; a body that is not JSON leaves every field.
void ReadTessaryServerInfo(std::string_view body, TessaryServerInfo& info);
// Fills handoff from a pending-handoff answer; false when it is not a JSON object.
bool ReadPendingHandoff(std::string_view body, PendingHandoff& handoff);
// Fills v from a verification answer (without logging); false when it is not JSON.
// `error` receives the answer's error member.
bool ReadTicketVerification(std::string_view body, TicketVerification& v, std::string& error);

// A world address that names a server directly, "<IPv4 address>:<port>" (the host of
// digits and dots only): answered without the manager, and the server is another
// process, never this one's own server half.
bool IsDirectServerAddress(std::string_view url);

class TessaryManager {
public:
    static TessaryManager& Instance();

    // Replaces the endpoints (start-up configuration; tests point them at a local
    // server).
    void SetEndpoints(TessaryEndpoints endpoints);
    TessaryEndpoints Endpoints() const;

    void SetAccessToken(std::string token);
    std::string AccessToken() const;

    std::string GetApiBaseUrl(std::string_view url) const;
    bool GetTessaryServer(TessaryServerInfo& info, std::string_view url);
    bool GetPendingHandoff(std::string_view apiBase, std::string_view token,
                           PendingHandoff& handoff);
    void RedeemHandoff(std::string_view url, std::string_view id);
    TicketVerification VerifyClientByTicketEx(std::string_view ticket);
    bool VerifyClientByTicket(std::string_view ticket);

private:
    TessaryManager();

    mutable std::mutex mutex_;
    TessaryEndpoints endpoints_;
    std::string accessToken_;
};

// The stream protocol's ticket check, answered by the process's manager.
class TessaryTicketVerifier final : public ITicketVerifier {
public:
    bool VerifyClientByTicket(const std::string& ticket) override;
};

} // namespace yq::network
