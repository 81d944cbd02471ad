// The platform heartbeat: a small JSON POST with the number of connected clients,
// on connection changes and periodically, each on its own short-lived worker thread
// so that the frame never waits for the network. At most one request is in flight;
// requests asked for meanwhile fold into one follow-up.

#include "Studio/Server/Server.h"

#include "Core/AppGlobals.h"
#include "Core/Thread/Logging.h"
#include "Network/Stream/Http.h"
#include "Network/Stream/SdlNetwork.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace yq::studio {

namespace {
// In seconds. The default stands in for unset, empty or unusable text; the bounds apply only to
// positive values, because zero is handled before the clamp.
constexpr double kDefaultPeriod = 30.0;
constexpr double kMinPeriod = 5.0;
constexpr double kMaxPeriod = 120.0;


// The copy is changed in place. Going through unsigned char matters, since std::tolower is
// undefined for negative char values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}
} // namespace

ZdPlatformConfig ZdPlatformConfig::FromEnvironment() {
    // The process read them before its entry function; a later change to the
    // environment has no effect.
    ZdPlatformConfig c;
    c.heartbeatUrl = g_heartbeatUrl;
    c.internalApiKey = g_internalApiKey;
    c.analyticsUrl = g_analyticsUrl;
    return c;
}

// Turns the setting's text into seconds, where 0 means no periodic beat. "45" gives 45, "2" is
// raised to 5, "500" is cut to 120, and "-1" or "30s" fall back to 30.
double ParseHeartbeatPeriod(const char* text) {
    if (text == nullptr || *text == '\0')
        return kDefaultPeriod;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // strtod stops quietly at trailing text and accepts "inf" and "nan", so the end pointer and
    // finiteness are both checked.
    if (end == text || *end != '\0' || !std::isfinite(value) || value < 0) {
        YQ_LOG_WARN("ZD_PLATFORM_HEARTBEAT_PERIOD_SECONDS='{}' is not a finite non-negative number - falling back "
                    "to {}s",
                    text, kDefaultPeriod);
        return kDefaultPeriod;
    }
    // Must come before the clamp, which would raise 0 to 5 and make the beat impossible to turn
    // off.
    if (value == 0) {
        YQ_LOG_INFO("zd-platform periodic heartbeat disabled by ZD_PLATFORM_HEARTBEAT_PERIOD_SECONDS=0");
        return 0;
    }
    const double clamped = std::clamp(value, kMinPeriod, kMaxPeriod);
    if (clamped != value)
        YQ_LOG_WARN("ZD_PLATFORM_HEARTBEAT_PERIOD_SECONDS={}s is outside the supported {}..{}s range - using {}s",
                    value, kMinPeriod, kMaxPeriod, clamped);
    return clamped;
}

double ZdPlatformHeartbeatPeriodSeconds() {
    // Parsed on the first call only, so a warning about the value is not repeated on each check.
    static const double period = ParseHeartbeatPeriod(std::getenv("ZD_PLATFORM_HEARTBEAT_PERIOD_SECONDS"));
    return period;
}

bool MayCarryInternalKey(const std::string& url) {
    const std::string lower = Lower(url);
    if (lower.starts_with("https://"))
        return true;
    if (!lower.starts_with("http://"))
        return false;
    std::string_view rest(lower);
    rest.remove_prefix(7);
    const std::size_t hostEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, hostEnd);
    if (authority.find('@') != std::string_view::npos)
        return false; // user info could disguise the real host
    std::string_view host = authority;
    // An IPv6 literal has colons of its own, so it is cut after its bracket: "[::1]:80" becomes
    // "[::1]". An unclosed bracket leaves an empty host.
    if (host.starts_with("[")) {
        const std::size_t close = host.find(']');
        host = close == std::string_view::npos ? std::string_view() : host.substr(0, close + 1);
    } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    return network::IsLoopbackHost(host);
}

std::string UrlForLog(const std::string& url) {
    std::string out = url.substr(0, url.find_first_of("?#"));
    // Credentials in the authority never reach the log either.
    if (const std::size_t scheme = out.find("://"); scheme != std::string::npos) {
        const std::size_t start = scheme + 3;
        const std::size_t pathStart = out.find('/', start);
        // Searching backwards from the path start finds the last '@' of the authority and ignores
        // one inside the path.
        const std::size_t at = out.rfind('@', pathStart == std::string::npos ? out.size() : pathStart);
        if (at != std::string::npos && at >= start)
            out.erase(start, at + 1 - start);
    }
    return out;
}

std::vector<std::string> Server::PlatformHeaders(const std::string& url, const char* contentType) {
    std::vector<std::string> headers{std::string("Content-Type: ") + contentType};
    if (platform.internalApiKey.empty())
        return headers;
    if (MayCarryInternalKey(url)) {
        headers.push_back("X-Internal-Api-Key: " + platform.internalApiKey);
    } else if (!keyRefusalWarned_.exchange(true)) {
        YQ_LOG_WARN("zd-platform: the internal API key is only sent over HTTPS or to this machine; '{}' gets "
                    "requests without it",
                    UrlForLog(url));
    }
    return headers;
}

void Server::PostZdPlatformHeartbeat() {
    if (platform.heartbeatUrl.empty() || !sceneStream_)
        return;
    // The worker holds its own reference to the flags and captures no Server pointer, so it can
    // finish after the Server is gone.
    std::shared_ptr<HeartbeatFlags> flags = heartbeatFlags;
    std::uint8_t idle = 0;
    // Claims the single request slot. A caller that loses leaves a mark for CheckPeriodicHeartbeat
    // to pick up.
    if (!flags->inFlight.compare_exchange_strong(idle, 1)) {
        flags->requestedAgain.store(1);
        return;
    }
    // Cleared before the count is read: a request arriving later sets it again and gets a
    // follow-up with a newer count.
    flags->requestedAgain.store(0);
    const std::int32_t count = static_cast<std::int32_t>(sceneStream_->GetClientCount());
    std::string url = platform.heartbeatUrl;
    std::vector<std::string> headers = PlatformHeaders(url, "application/json");
    std::string body = fmt::format("{{\"connected_clients\": {}}}", count);
    try {
        std::thread([url = std::move(url), headers = std::move(headers), body = std::move(body), flags]() {
            try {
                network::http request;
                std::string response;
                if (!request.post(url, body, response, headers))
                    YQ_LOG_WARN("zd-platform heartbeat POST to '{}' failed (status={}): {}", UrlForLog(url),
                                request.status(), request.error());
            } catch (const std::exception& e) {
                // An exception leaving a thread function would end the process. Catching it also
                // lets the slot be released below.
                YQ_LOG_WARN("zd-platform heartbeat POST to '{}' failed: {}", UrlForLog(url), e.what());
            }
            flags->inFlight.store(0);
        }).detach();
    } catch (const std::system_error& e) {
        // No worker: nothing will clear the flag, so clear it here and let the next
        // trigger try again.
        flags->inFlight.store(0);
        YQ_LOG_ERROR("zd-platform heartbeat: could not start its worker thread: {}", e.what());
    }
}

void Server::CheckPeriodicHeartbeat(double appTime) {
    if (platform.heartbeatUrl.empty() || !sceneStream_)
        return;
    // A follow-up leaves nextHeartbeatTime alone, so the periodic schedule is not shifted by it.
    if (heartbeatFlags->requestedAgain.load() == 1 && heartbeatFlags->inFlight.load() == 0) {
        PostZdPlatformHeartbeat();
        return;
    }
    const double period = heartbeatPeriod ? heartbeatPeriod() : ZdPlatformHeartbeatPeriodSeconds();
    if (period > 0 && nextHeartbeatTime <= appTime) {
        // Counted from now, not from the missed due time: with period 30, a beat due at 60 but
        // checked at 95 is next due at 125, without a burst.
        nextHeartbeatTime = appTime + period;
        PostZdPlatformHeartbeat();
    }
}

// Only leaves a mark; the POST starts in a later CheckPeriodicHeartbeat, once no request is in
// flight.
void Server::RequestHeartbeat() {
    if (!platform.heartbeatUrl.empty())
        heartbeatFlags->requestedAgain.store(1);
}

} // namespace yq::studio
