/*
 * Turns a tessary address into the host, ports and tickets needed to connect, reads and redeems
 * handoffs, and checks client tickets for a server. Local and numeric addresses are answered
 * without any request; other addresses go through two web requests, where the device ticket from
 * the first is needed for the second. One shared TessaryManager holds the endpoints and the access
 * token behind a mutex; its methods work on copies, so no lock is held while a request runs. JSON
 * answers are read by free functions that touch no manager state. Request methods catch every
 * exception and report failure through their result or the log.
 */
#include "Network/Stream/TessaryManager.h"

#include "Core/AppGlobals.h"
#include "Core/Misc/UrlRedaction.h"
#include "Core/Thread/Logging.h"
#include "Core/XNode.h"
#include "Network/Stream/Http.h"
#include "Network/Stream/JsonAnswer.h"
#include "Network/Stream/SdlNetwork.h"
#include "Network/Stream/StreamPorts.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

namespace yq::network {

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps measured durations right when the system time is changed during a
// request.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Lets callers append a path such as "v1/..." directly. An empty string stays empty rather than
// becoming a lone slash.
std::string WithSlash(std::string url) {
    if (!url.empty() && url.back() != '/')
        url += '/';
    return url;
}

// ASCII only and independent of the locale; other bytes pass through unchanged.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The host of a URL: after "://" when present, up to the first '/', ':', '?', '#'.
std::string HostOf(std::string_view url) {
    std::string_view rest = url;
    if (url.size() > 2) {
        const size_t sep = url.find("://");
        if (sep != std::string_view::npos)
            rest = url.substr(sep + 3);
    }
    // With no delimiter, end is npos and substr takes the whole rest. The result is lowercased
    // because host names compare without regard to case: "Host:80/x" gives "host".
    const size_t end = rest.find_first_of("/:?#");
    std::string host(rest.substr(0, end));
    for (char& c : host)
        c = Lower(c);
    return host;
}

// The decimal number that begins the text; nothing when it begins with no digit or
// does not fit.
// The decimal number that begins a port text: its digits as written (so a refusal can
// name them) and its value, or no value when there are no digits. The value stops
// growing past 16 bits; the caller refuses it rather than wrap it onto another port.
struct PortText {
    std::string_view digits;
    uint32_t value = 0;
};
// Reads "9000/x" as 9000, ignoring what follows the digits. The cap is applied at each digit, so
// the product stays at most 655369 and cannot overflow 32 bits: "99999" goes 9999, then 99999, and
// ends at 65536. The digits view points into the caller's text and must not outlive it.
std::optional<PortText> LeadingPort(std::string_view text) {
    PortText port;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        port.value = std::min<uint32_t>(port.value * 10 + static_cast<uint32_t>(text[i] - '0'), 0x10000u);
    if (i == 0)
        return std::nullopt;
    port.digits = text.substr(0, i);
    return port;
}

// The system enumeration's name of the running system.
const char* SystemName(int id) {
    // The order must follow the numbering of the system ids, since the id is used directly as the
    // index. An id outside the table gives an empty name.
    static constexpr const char* kNames[] = {"Unknown", "Windows", "Linux",   "WebBrowser",
                                             "MacOS",   "iOS",     "Android", "ChromeOS"};
    return (id >= 0 && id < 8) ? kNames[id] : "";
}

} // namespace

// A null or empty value selects the built-in address. The plain HTTP warning concerns only a
// configured address whose host is not loopback, and it leaves the result unchanged. The URL is
// redacted before logging because its query may hold secrets.
std::string ManagerUrlFromEnvironment(const char* value, const std::string& builtIn) {
    if (!value || !*value)
        return WithSlash(builtIn);
    std::string url = WithSlash(value);
    if (url.starts_with("http://") && !IsLoopbackHost(HostOf(url)))
        YQ_LOG_WARN("TESSARY_MANAGER_URL uses plain HTTP ({}): tickets travel unencrypted",
                    RedactURLQuery(url));
    return url;
}

// An answer that cannot be parsed leaves info exactly as the caller passed it. Otherwise the text
// and port fields are all overwritten, while the two readiness flags keep their earlier value when
// the answer does not give them.
void ReadTessaryServerInfo(std::string_view body, TessaryServerInfo& info) {
    XNode doc;
    if (!ParseJsonAnswer(body, doc))
        return;
    XNode* tessary = doc.FindChild("tessary");
    info.status = JsonText(&doc, "status");
    info.error = JsonText(&doc, "error");
    info.message = JsonText(&doc, "message");
    info.name = JsonText(tessary, "name");
    info.uid = JsonText(tessary, "uid");
    info.managerURL = JsonText(tessary, "managerURL");
    info.ownerHandle = JsonText(tessary, "ownerHandle");
    info.version = JsonText(&doc, "version");
    info.websocket = JsonText(&doc, "websocket");
    info.statsURL = JsonText(&doc, "statsURL");
    info.ip = JsonText(&doc, "ip");
    info.port = static_cast<uint16_t>(JsonInt(&doc, "port") & 0xFFFF);
    info.portUI = static_cast<uint16_t>(JsonInt(&doc, "portUI") & 0xFFFF);
    if (auto f = JsonFlag(&doc, "isServerReady"))
        info.isServerReady = *f;
    if (auto f = JsonFlag(&doc, "isServerBooting"))
        info.isServerBooting = *f;
    info.connectionTicket = JsonText(&doc, "connectionTicket");
    info.engineBranch = JsonText(&doc, "engineBranch");
    info.engineCommit = JsonText(&doc, "engineCommit");
    info.engineManifestUrl = JsonText(&doc, "engineManifestUrl");
}

// The first character after white space must be '{', so an array or a bare value is refused before
// parsing. True means only that an object was read; GetPendingHandoff checks that the code and url
// are filled.
bool ReadPendingHandoff(std::string_view body, PendingHandoff& handoff) {
    const size_t first = body.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || body[first] != '{')
        return false;
    XNode doc;
    if (!ParseJsonAnswer(body, doc))
        return false;
    handoff.code = JsonText(&doc, "code");
    handoff.framing_id = JsonText(&doc, "framing_id");
    handoff.url = JsonText(&doc, "url");
    handoff.url_with_code = JsonText(&doc, "url_with_code");
    return true;
}

// Returns whether the answer could be read, not whether the ticket is good: that is v.ok, true for
// any nonzero "result". On false, v and error are untouched.
bool ReadTicketVerification(std::string_view body, TicketVerification& v, std::string& error) {
    XNode doc;
    if (!ParseJsonAnswer(body, doc))
        return false;
    v.ok = JsonInt(&doc, "result") != 0;
    error = JsonText(&doc, "error");
    v.presenceId = JsonText(&doc, "presence_id");
    // The presence id is accepted under either spelling, the underscore form first.
    if (v.presenceId.empty())
        v.presenceId = JsonText(&doc, "presenceId");
    XNode* device = doc.FindChild("device");
    v.platform = JsonText(device, "platform");
    const int64_t budget = JsonInt(device, "voxelBudgetMB");
    // Clamped rather than cast, so a huge budget cannot wrap to a small or negative one:
    // 3000000000 becomes 2147483647.
    v.voxelBudgetMB = budget > INT32_MAX ? INT32_MAX
                      : budget < INT32_MIN ? INT32_MIN
                                           : static_cast<int32_t>(budget);
    return true;
}

// The default already in endpoints_ serves as the built-in fallback. The global is read only here,
// so it must be set before the first call of Instance(); later changes go through SetEndpoints.
TessaryManager::TessaryManager() {
    endpoints_.managerUrl =
        ManagerUrlFromEnvironment(g_tessaryManagerUrl.c_str(), endpoints_.managerUrl);
}

// Built on first use; the language guarantees that threads arriving together get one finished
// object.
TessaryManager& TessaryManager::Instance() {
    static TessaryManager manager;
    return manager;
}

// Only managerUrl gets its trailing slash here. The API bases are joined directly to "v1/...", so
// they must already end in a slash. The domain and API base lists are read by the same index and
// must match in length and order, with domains in lower case.
void TessaryManager::SetEndpoints(TessaryEndpoints endpoints) {
    endpoints.managerUrl = WithSlash(std::move(endpoints.managerUrl));
    std::lock_guard lock(mutex_);
    endpoints_ = std::move(endpoints);
}

// Returns a copy, so a caller keeps a consistent set even if another thread replaces the
// endpoints.
TessaryEndpoints TessaryManager::Endpoints() const {
    std::lock_guard lock(mutex_);
    return endpoints_;
}

void TessaryManager::SetAccessToken(std::string token) {
    std::lock_guard lock(mutex_);
    accessToken_ = std::move(token);
}

std::string TessaryManager::AccessToken() const {
    std::lock_guard lock(mutex_);
    return accessToken_;
}

// The first domain that equals the host or is a parent of it wins. The leading dot keeps matches
// on whole labels: for domain "b.c", host "a.b.c" matches but "ab.c" does not. Callers recognize
// an address outside the platforms by getting defaultApiBase back.
std::string TessaryManager::GetApiBaseUrl(std::string_view url) const {
    const std::string host = HostOf(url);
    const TessaryEndpoints ep = Endpoints();
    for (size_t i = 0; i < ep.platformDomains.size(); ++i) {
        const std::string& domain = ep.platformDomains[i];
        const std::string dotted = "." + domain;
        if (host == domain || (host.size() > dotted.size() && host.ends_with(dotted)))
            return ep.platformApiBases[i];
    }
    return ep.defaultApiBase;
}

// Tests the form only: digits and dots before the first colon. A numeric address without a port is
// not direct, and a URL with a scheme fails on its letters.
bool IsDirectServerAddress(std::string_view url) {
    const size_t colon = url.find(':');
    return colon != std::string_view::npos &&
           url.substr(0, colon).find_first_not_of("0123456789.") == std::string_view::npos;
}

// True means that info was filled locally or that the service answered the connection request. A
// refusal by the service is therefore found in info.status and info.error, not in the return
// value.
bool TessaryManager::GetTessaryServer(TessaryServerInfo& info, std::string_view url) {
    YQ_LOG_INFO("GetTessaryServer({})", RedactURLQuery(url));
    const auto start = Clock::now();
    bool success = false;
    try {
        const size_t colon = url.find(':');
        const bool local = url == "localhost" || url.starts_with("localhost:");
        const bool direct = !local && IsDirectServerAddress(url);
        if (local || direct) {
            // The default port serves only a bare "localhost", since a direct address has a colon
            // by definition and must give digits after it.
            uint16_t port = kDefaultVoxelPort;
            if (colon != std::string_view::npos) {
                const auto p = LeadingPort(url.substr(colon + 1));
                if (!p)
                    throw std::invalid_argument("port is not a number");
                // The scene stream listens one port above the voxel stream, so the
                // highest voxel port is one below the 16-bit top.
                if (p->value > 0xFFFFu - kScenePortOffset) {
                    // Unlike the other failures, this one fills status and message so the caller
                    // can show the reason. With an offset of 1 the limit is 65534; 65535 is
                    // refused, and so is any larger number, which LeadingPort has capped at 65536.
                    // Past this check the cast to 16 bits loses nothing.
                    info.status = "error";
                    info.message = fmt::format(
                        "Server address port {} is out of range: the voxel port must lie in 0 to {}.",
                        p->digits, 0xFFFFu - kScenePortOffset);
                    YQ_LOG_ERROR("{}", info.message);
                    YQ_LOG_INFO("GetTessaryServer failed, took {}s", SecondsSince(start));
                    return false;
                }
                port = static_cast<uint16_t>(p->value);
            }
            info.ip = local ? std::string("localhost") : std::string(url.substr(0, colon));
            info.port = port;
            // Both forms follow the servers' rule: the scene stream one port above the
            // voxel stream (a direct address's scene stream at its own port met the
            // voxel stream there and was refused as the wrong stream version).
            info.portUI = static_cast<uint16_t>(port + kScenePortOffset);
            // "ready" is assumed here: nothing has contacted the server, so a dead one shows up
            // only when connecting.
            info.status = "ready";
            info.error.clear();
            YQ_LOG_INFO("GetTessaryServer succeded, took {}s", SecondsSince(start));
            return true;
        }

        http req;
        req.serviceCall();
        const std::string apiBase = GetApiBaseUrl(url);
        const std::string token = AccessToken();
        http::Headers headers;
        // The access token is sent only to a platform's own API base, never to the default one.
        if (apiBase != Endpoints().defaultApiBase && !token.empty())
            headers.push_back("Authorization: Bearer " + token);

        std::string deviceTicket;
        const std::string ticketUrl =
            fmt::format("{}{}?{}={}", apiBase, "v1/client/get-device-ticket", "deviceToken",
                        SystemName(kThisSystemId));
        if (auto body = req.get(ticketUrl, headers)) {
            XNode doc;
            if (ParseJsonAnswer(*body, doc)) {
                // A zero result is logged but does not end the lookup; whether a device ticket
                // came back decides if the second request is made.
                if (JsonInt(&doc, "result") == 0)
                    YQ_LOG_ERROR("Http request to get device ticket failed with '{}'.",
                                 JsonText(&doc, "error"));
                deviceTicket = JsonText(&doc, "deviceTicket");
            } else {
                YQ_LOG_ERROR("Http request to get device ticket failed with '{}'.",
                             "answer was not JSON");
            }
        } else {
            YQ_LOG_ERROR("Http request to get device ticket failed with '{}'.", req.error());
        }

        if (!deviceTicket.empty()) {
            // Both values are escaped because they become query parameters: an '&' inside the
            // address would otherwise start a new one.
            const std::string connUrl =
                fmt::format("{}{}?{}={}&url={}", apiBase, "v1/client/get-tessary-connection",
                            "deviceTicket", req.escape(deviceTicket), req.escape(url));
            if (auto body = req.get(connUrl, headers)) {
                ReadTessaryServerInfo(*body, info);
                success = true;
            } else {
                YQ_LOG_WARN("Http request to get tessary server failed with '{}'.", req.error());
            }
        }
    } catch (...) {
        YQ_LOG_WARN("GetTessaryServer throws");
    }
    YQ_LOG_INFO("GetTessaryServer {}, took {}s", success ? "succeded" : "failed",
                SecondsSince(start));
    return success;
}

// Needs a platform API base and a token, else it returns false without a request. The base must
// end in a slash. True promises a nonempty code and url.
bool TessaryManager::GetPendingHandoff(std::string_view apiBase, std::string_view token,
                                       PendingHandoff& handoff) {
    if (apiBase == Endpoints().defaultApiBase || token.empty())
        return false;
    try {
        http req;
        req.serviceCall();
        const http::Headers headers = {"Authorization: Bearer " + std::string(token),
                                       "Accept: application/json"};
        const auto body = req.get(std::string(apiBase) + "v1/me/pending-handoff", headers);
        if (!body) {
            YQ_LOG_WARN("pending-handoff: request failed with '{}'", req.error());
            return false;
        }
        if (req.status() != 200) {
            YQ_LOG_INFO("pending-handoff: HTTP {}", req.status());
            return false;
        }
        PendingHandoff read;
        if (!ReadPendingHandoff(*body, read))
            return false;
        // Assigned before the completeness test, so handoff may be changed even when the result is
        // false.
        handoff = std::move(read);
        return !handoff.code.empty() && !handoff.url.empty();
    } catch (...) {
        YQ_LOG_WARN("pending-handoff: throws");
        return false;
    }
}

// Best effort: the outcome goes only to the log, and the caller cannot tell success from failure.
// The token is optional here, unlike in GetPendingHandoff.
void TessaryManager::RedeemHandoff(std::string_view url, std::string_view id) {
    try {
        const std::string apiBase = GetApiBaseUrl(url);
        if (apiBase == Endpoints().defaultApiBase || id.empty())
            return;
        http::Headers headers = {"Accept: application/json"};
        const std::string token = AccessToken();
        if (!token.empty())
            headers.push_back("Authorization: Bearer " + token);
        http req;
        req.serviceCall();
        // The id is part of the path and is escaped to stay a single segment; the request body is
        // empty.
        const std::string target =
            apiBase + "v1/native-clients/handoffs/" + req.escape(id) + "/redeem";
        std::string response;
        const bool ok = req.post(target, "", response, headers);
        if (ok && req.status() == 200)
            YQ_LOG_INFO("handoff {} redeemed", id);
        else
            YQ_LOG_INFO("handoff {} not redeemed (HTTP {}, '{}')", id, req.status(), req.error());
    } catch (...) {
        YQ_LOG_WARN("RedeemHandoff throws");
    }
}

// Blocks the calling thread until the request ends. Unless an answer was parsed, the result is a
// default-constructed TicketVerification; the ticket "fail" takes that way out without any
// request.
TicketVerification TessaryManager::VerifyClientByTicketEx(std::string_view ticket) {
    TicketVerification v;
    if (ticket == "fail")
        return v;
    const auto start = Clock::now();
    try {
        http req;
        req.serviceCall();
        const std::string target =
            fmt::format("{}{}?{}={}", Endpoints().managerUrl, "v1/server/verify-client-by-ticket",
                        "connectionTicket", req.escape(ticket));
        YQ_LOG_DEBUG("VerifyClientByTicket http::get({})", RedactURLQuery(target));
        if (auto body = req.get(target)) {
            TicketVerification read;
            std::string error;
            if (ReadTicketVerification(*body, read, error)) {
                v = std::move(read);
                // A budget below 1, so zero or negative, is logged as no limit, but the number is
                // returned to the caller as read.
                if (!v.ok)
                    YQ_LOG_WARN("ticket verification error: {}", error);
                else if (v.voxelBudgetMB < 1)
                    YQ_LOG_INFO("ticket verified - client platform '{}', no platform-imposed "
                                "voxel budget",
                                v.platform);
                else
                    YQ_LOG_INFO("ticket verified - client platform '{}', voxel budget {} MB",
                                v.platform, v.voxelBudgetMB);
            } else {
                YQ_LOG_WARN("ticket verification error: {}", "answer was not JSON");
            }
        }
    } catch (...) {
        YQ_LOG_WARN("VerifyClientByTicket throws");
    }
    YQ_LOG_INFO("VerifyClientByTicket took {}s", SecondsSince(start));
    return v;
}

bool TessaryManager::VerifyClientByTicket(std::string_view ticket) {
    return VerifyClientByTicketEx(ticket).ok;
}

// Goes through the shared manager, so endpoints set there apply to this verifier too.
bool TessaryTicketVerifier::VerifyClientByTicket(const std::string& ticket) {
    return TessaryManager::Instance().VerifyClientByTicket(ticket);
}

} // namespace yq::network
