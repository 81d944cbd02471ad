/*
 * Carries the scripts' HTTP requests, image downloads, sign-in session and browser calls. URLs
 * pass CheckHttpsUrl first: the HTTP methods throw a Lua error on refusal, while
 * OpenBrowserWithURL logs and returns. Accepted requests enter http_ together with
 * scriptsVersion_, and DeliverHttpResults later runs callbacks for finished ones. The session
 * lives in a file that is read again on every query, so a session written by the detached sign-in
 * thread is picked up from disk; the prompt and error text go through the shared SignInState under
 * its mutex. RefreshAuthToken and SignOut also pass the token, or an empty one, to TessaryManager.
 */
#include "Studio/Client/ClientWeb.h"

#include "Core/Asset/Asset.h"
#include "Core/File/FileSystem.h"
#include "Core/Misc/PlatformHosts.h"
#include "Core/Misc/UrlRedaction.h"
#include "Core/Script/LuaBindCore.h"
#include "Core/System/System.h"
#include "Core/Thread/Logging.h"
#include "Studio/Client/Client.h"
#include "Studio/Client/ClientSession.h"
#include "Network/Stream/TessaryManager.h"

#include <lua.hpp>

#include <chrono>
#include <mutex>
#include <thread>
#include <stdexcept>

namespace yq::studio {

namespace {

// Built on first use and handed out by mutable reference, so SetMakerHosts replaces the contents
// in place. A reference from MakerHosts stays valid across that, but iterators into the old list
// do not.
std::vector<std::string>& HostSlot() {
    static std::vector<std::string> list = {std::string(hosts::kPlatformMakerHost),
                                            std::string(hosts::kPlatformDevMakerHost)};
    return list;
}

std::vector<std::string>& BrowserHostSlot() {
    using namespace std::string_literals;
    static std::vector<std::string> list = {
        "docs.google.com"s,
        "www.docs.google.com"s,
        "discord.com"s,
        "www.discord.com"s,
        std::string(hosts::kWebClientHost),
        std::string(hosts::kWebClientWwwHost),
        "discord.gg"s,
        "www.discord.gg"s,
        "forms.gle"s,
        "www.forms.gle"s,
        "docs.korvane.world"s,
        "www.docs.korvane.world"s,
        "makers.korvane.world"s,
        "www.makers.korvane.world"s,
        std::string(hosts::kPlatformDomain),
        std::string(hosts::kPlatformWwwHost),
        std::string(hosts::kPlatformPlayerHost),
        std::string(hosts::kPlatformMakerHost),
        std::string(hosts::kPlatformDevDomain),
        std::string(hosts::kPlatformDevWwwHost),
        std::string(hosts::kPlatformDevPlayerHost),
        std::string(hosts::kPlatformDevMakerHost),
        std::string(hosts::kIdentityHost)};
    return list;
}

// An empty function means that OpenBrowserWithURL falls back to the system opener.
std::function<void(const std::string&)>& OpenerSlot() {
    static std::function<void(const std::string&)> opener;
    return opener;
}

// Touches ASCII capitals alone and ignores the locale, so other bytes of a host or extension pass
// through unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads MakerHosts at each call, so a changed list applies from the next request on. The name is
// the script-facing method and goes in front of the error text.
void CheckOrThrow(const char* name, const std::string& url) {
    const UrlCheck c = CheckHttpsUrl(url, MakerHosts());
    if (!c.ok)
        throw lua::LuaErrorText{std::string(name) + " refused '" + url + "': " + c.reason};
}

void CheckNameOrThrow(const char* name, const std::string& fileName) {
    if (!IsAllowedImageFileName(fileName))
        throw lua::LuaErrorText{std::string(name) + ": '" + fileName +
                                "' must be a plain file name ending in .png, .jpg, .jpeg or .webp"};
}

} // namespace

// Lowers the URL's host but not the entries of hosts, so these must be lower case already; the two
// setters see to that. A host written "Discord.COM" is compared as "discord.com". An empty list
// refuses every URL.
UrlCheck CheckHttpsUrl(std::string_view url, const std::vector<std::string>& hosts) {
    constexpr std::string_view kScheme = "https://";
    if (!url.starts_with(kScheme))
        return {false, "only https:// URLs are allowed"};
    std::string_view rest = url.substr(kScheme.size());
    // With no '/', '?' or '#' the search gives npos, and substr then takes the whole rest as the
    // host.
    std::string host(rest.substr(0, rest.find_first_of("/?#")));
    // Text before an '@' is user info and the real host follows it, so such a URL is refused
    // before any comparison. An empty host gets the same reason text.
    if (host.empty() || host.find_first_of("@:") != std::string::npos)
        return {false, "user info or a port in the host is not allowed"};
    for (char& c : host)
        c = Lower(c);
    for (const std::string& allowed : hosts) {
        if (host == allowed)
            return {true, {}};
    }
    return {false, "host '" + host + "' is not allowed"};
}

// Neither slash is among the accepted characters and a leading dot is refused, so a joined name
// cannot point to another folder. "a.b.JPG" passes, since the last dot decides; "cover." fails
// with an empty extension.
bool IsAllowedImageFileName(std::string_view name) {
    if (name.empty() || name.size() > 128 || name.front() == '.')
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok)
            return false;
    }
    const std::size_t dot = name.rfind('.');
    // Without this return, npos + 1 would wrap to 0 and a bare "png" would pass as its own
    // extension.
    if (dot == std::string_view::npos)
        return false;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        c = Lower(c);
    return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp";
}

const std::vector<std::string>& MakerHosts() { return HostSlot(); }

// Entries are lowered here because CheckHttpsUrl lowers the URL's side alone; an entry with a
// capital would never match.
void SetMakerHosts(std::vector<std::string> hosts) {
    for (std::string& h : hosts) {
        for (char& c : h)
            c = Lower(c);
    }
    HostSlot() = std::move(hosts);
}

const std::vector<std::string>& BrowserHosts() { return BrowserHostSlot(); }

// Separate from the maker list: a host added here can be opened in the browser but is still
// refused for HTTP requests.
void SetBrowserHosts(std::vector<std::string> hosts) {
    for (std::string& h : hosts) {
        for (char& c : h)
            c = Lower(c);
    }
    BrowserHostSlot() = std::move(hosts);
}

void SetBrowserOpener(std::function<void(const std::string&)> opener) { OpenerSlot() = std::move(opener); }

// ---- the Client's functions --------------------------------------------------------------------

void Client::HttpGet(const std::string& url, lua::LuaRef onResponse) {
    // The check runs before the callback is moved or anything is queued, so a refused URL is
    // reported by the exception alone.
    CheckOrThrow("Client:HttpGet", url);
    http_.Get(url, std::move(onResponse), scriptsVersion_);
}

// Makes at most one attempt to renew a missing or expired token. That attempt posts to the sign-in
// service on the calling thread, so the call can block for its duration.
void Client::HttpGetAuthed(const std::string& url, lua::LuaRef onResponse) {
    CheckOrThrow("Client:HttpGetAuthed", url);
    std::string token = GetValidAccessToken();
    if (token.empty()) {
        RefreshAuthToken();
        // RefreshAuthToken returns nothing; a renewed token is found by reading the session file
        // again.
        token = GetValidAccessToken();
    }
    if (token.empty()) {
        // Being signed out is an ordinary result with status 401 for the callback, not a Lua error
        // like a refused URL.
        http_.AddCompletedRequest(url, std::move(onResponse), scriptsVersion_,
                                  HttpResult{false, "signed out", 401, {}, {}, {}});
        return;
    }
    http_.GetAuthed(url, token, std::move(onResponse), scriptsVersion_);
}

// Shared by both download methods; name keeps their error texts apart. The file name alone is the
// cache key: a second URL with the same fileName in the same folder is answered with the file
// already there.
void Client::HttpDownloadTo(const char* name, const FilePath& folder, const std::string& url,
                            const std::string& fileName, lua::LuaRef onResponse) {
    CheckOrThrow(name, url);
    CheckNameOrThrow(name, fileName);
    const FilePath target = folder.JoinUTF8(fileName);
    const std::string utf8 = target.ToUTF8();
    if (FileSystem::IsFile(target)) {
        // A file left on disk by an earlier run (or put there while the registry was not
        // watching) is still a cache hit: register it rather than fetching it again.
        std::shared_ptr<Asset> asset = Assets::FindAssetByFullPath(utf8);
        if (!asset)
            asset = Assets::UpdateAssetByFile(utf8, 1, std::string(), Guid(), false);
        // If the existing file cannot be registered as an asset, control falls through and the URL
        // is downloaded to the same path.
        if (asset) {
            // The image's texture descriptor beside it must be known too, or drawing the
            // image would write a second one.
            const std::string texture = utf8 + ".yqTexture";
            if (!Assets::FindAssetByFullPath(texture) && FileSystem::IsFile(FilePath::FromUtf8(texture)))
                Assets::UpdateAssetByFile(texture, 1, std::string(), Guid(), false);
            http_.AddCompletedRequest(url, std::move(onResponse), scriptsVersion_,
                                      HttpResult{true, "cached", 200, std::move(asset), {}, {}});
            return;
        }
    }
    http_.Download(url, std::move(onResponse), scriptsVersion_, utf8);
}

void Client::HttpDownload(const std::string& url, const std::string& fileName, lua::LuaRef onResponse) {
    constexpr const char* kName = "Client:HttpDownload";
    CheckOrThrow(kName, url);
    CheckNameOrThrow(kName, fileName);
    // The URL and name were checked above, although HttpDownloadTo checks them again, so a bad
    // argument is reported ahead of a missing folder.
    if (mTessaryFolder.IsEmpty())
        throw lua::LuaErrorText{std::string(kName) + ": the client has no tessary folder"};
    HttpDownloadTo(kName, mTessaryFolder.JoinUTF8("Cache/Http/"), url, fileName, std::move(onResponse));
}

void Client::HttpDownloadToClientCache(const std::string& url, const std::string& fileName,
                                       lua::LuaRef onResponse) {
    constexpr const char* kName = "Client:HttpDownloadToClientCache";
    CheckOrThrow(kName, url);
    CheckNameOrThrow(kName, fileName);
    if (clientCacheFolder_.IsEmpty())
        throw lua::LuaErrorText{"Client:HttpDownloadToClientCache: Client Cache asset source is unavailable"};
    HttpDownloadTo(kName, clientCacheFolder_.JoinUTF8("Http/WorldCovers/"), url, fileName, std::move(onResponse));
}

// Later requests are queued with this number, and DeliverHttpResults collects with it too.
void Client::SetScriptsVersion(std::int32_t version) { scriptsVersion_ = version; }

// Callbacks run on the thread that calls this, one after another.
void Client::DeliverHttpResults() {
    for (HttpLua::PendingRequest& p : http_.GetFinishedRequests(scriptsVersion_)) {
        HttpLua::CallBack(p);
    }
}

// ---- the sign-in session -----------------------------------------------------------------------

FilePath Client::SessionFilePath() const {
    // An empty path stands for "no place to keep a session"; SignOut tests for it before removing
    // the file.
    if (userDataFolder_.IsEmpty())
        return {};
    return userDataFolder_.JoinUTF8(kSessionFileName);
}

std::string Client::GetValidAccessToken() const {
    const auto s = ReadSessionFile(SessionFilePath());
    if (!s || s->accessToken.empty())
        return {};
    // The 30 seconds leave a request time to arrive before its token runs out. With
    // accessExpiresAt 1000 the token is given out up to second 969 and withheld from 970.
    return NowUnixSeconds() < s->accessExpiresAt - 30 ? s->accessToken : std::string{};
}

std::string Client::GetAuthStatus() const {
    const auto s = ReadSessionFile(SessionFilePath());
    if (!s)
        return {};
    // Goes by the refresh token, so the user still counts as signed in while the access token is
    // expired but renewable. 0 means the service named no end, and is never treated as expired.
    if (s->refreshExpiresAt != 0 && NowUnixSeconds() >= s->refreshExpiresAt)
        return {};
    return s->user;
}

std::string Client::GetAuthPrompt() const {
    // No SignInState exists before the first SignIn.
    if (!mSignIn)
        return {};
    std::lock_guard lock(mSignIn->mutex);
    return mSignIn->prompt;
}

std::string Client::GetAuthError() const {
    if (!mSignIn)
        return {};
    std::lock_guard lock(mSignIn->mutex);
    return mSignIn->error;
}

void Client::SignIn() {
    if (mSignIn) {
        std::lock_guard lock(mSignIn->mutex);
        if (mSignIn->running)
            return;
    }
    // Each attempt gets a new state. A cancelled thread keeps its old one alive through the
    // shared_ptr and cannot change the prompt or error of the next attempt.
    auto state = std::make_shared<SignInState>();
    state->running = true;
    mSignIn = state;
    const FilePath path = SessionFilePath();
    const deviceauth::Config config = authConfig_;
    // The thread captures copies and not this, so it may outlive the Client; being detached, it is
    // never joined.
    std::thread([state, path, config] {
        RunSignIn(state, path, config,
                  [](int32_t seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); });
    }).detach();
}

// A token that is still valid is handed on as it is, with no network call.
void Client::RefreshAuthToken() {
    std::string token = GetValidAccessToken();
    if (token.empty()) {
        const FilePath path = SessionFilePath();
        if (const auto s = ReadSessionFile(path)) {
            const deviceauth::Config config = s->ConfigOver(authConfig_);
            deviceauth::Session fresh;
            if (deviceauth::Refresh(config, s->refreshToken, fresh) &&
                WriteSessionFile(path, deviceauth::WriteSessionJson(fresh, config))) {
                token = fresh.accessToken;
                YQ_LOG_INFO("sign-in: refreshed the session for '{}'", fresh.user);
            } else {
                FileSystem::Remove(path);
                YQ_LOG_INFO("sign-in: session expired, signed out");
            }
        }
    }
    // Reached on every path: with no usable token this passes an empty string and so clears the
    // one TessaryManager held.
    network::TessaryManager::Instance().SetAccessToken(std::move(token));
}

void Client::SignOut() {
    // A running attempt is cancelled first, so it cannot write a session after the
    // file is gone.
    if (mSignIn) {
        std::lock_guard lock(mSignIn->mutex);
        if (mSignIn->running) {
            mSignIn->cancelled = true;
            // Over as far as the client is concerned: a new SignIn may start at once.
            mSignIn->running = false;
        }
    }
    const FilePath path = SessionFilePath();
    // The refresh token is stored in the file, so revoking has to come before the removal. No lock
    // is held during this network call, so GetAuthPrompt and GetAuthError need not wait for it.
    if (const auto s = ReadSessionFile(path))
        deviceauth::Revoke(s->ConfigOver(authConfig_), s->refreshToken);
    if (!path.IsEmpty())
        FileSystem::Remove(path);
    network::TessaryManager::Instance().SetAccessToken({});
    if (mSignIn) {
        std::lock_guard lock(mSignIn->mutex);
        mSignIn->error.clear();
        mSignIn->prompt.clear();
    }
    YQ_LOG_INFO("SignOut: cleared maker session");
}

// ---- browser and clipboard ------------------------------------------------------------------

void Client::OpenBrowserWithURL(const std::string& url) {
    const UrlCheck c = CheckHttpsUrl(url, BrowserHosts());
    if (!c.ok) {
        // The query may carry private values, so the log gets the redacted form.
        YQ_LOG_WARN("OpenBrowserWithURL refused '{}': {}", RedactURLQuery(url), c.reason);
        return;
    }
    if (OpenerSlot())
        OpenerSlot()(url);
    else
        system::OpenURLInDefaultBrowser(url);
}

// Only the web client has a page to reload.
void Client::ReloadPage(bool) {}

void Client::CopyToClipboard(const std::string& text) { system::CopyTextToClipboard(text); }

std::string Client::GetClipboardText() { return system::CopyTextFromClipboard(); }

} // namespace yq::studio
