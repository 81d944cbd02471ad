// Which world the client opens: start-up resolution of the tessary URL, world links
// from outside, pending handoffs from the platform, the one-world rule, and the URL
// and its parameters as scripts see them.
//
// URLs, "tessary_url.xml" and handoff answers are outside input: logged URLs are
// redacted, the file is read with a size cap and applied whole or not at all, and the
// parameter text is read as data only (PushDataTable): nothing in it ever runs.

#include "Studio/Client/Client.h"

#include "Core/Asset/Assets.h"
#include "Core/CommandLine.h"
#include "Core/File/FileSystem.h"
#include "Core/Misc/UrlRedaction.h"
#include "Core/Misc/WorldLinks.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/LuaLimits.h"
#include "Core/Script/LuaState.h"
#include "Core/StringUtils.h"
#include "Core/System/System.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/XNode.h"
#include "Network/Stream/NetworkStreams.h"
#include "Network/Stream/TessaryManager.h"
#include "Studio/Client/ClientSession.h"

#include <lua.hpp>

#include <fstream>
#include <iterator>

namespace yq::studio {

namespace {

// BlockWorldSwitch writes this key and InitUrlTessaryLink reads it at the next start. The text is
// the name under which the link is stored, so changing it would strand a link that is already
// saved.
constexpr const char* kStartUpLinkKey = "StartUp/TessarylLink";
// A hand-over file holds one URL; anything much larger is not one.
constexpr std::size_t kMaxUrlFileBytes = 64 * 1024;
// Compared with system::GetSystemId(). On this system a switch to another world is carried out by
// restarting the app; on others it is refused and the scripts are told.
constexpr std::uint16_t kAndroid = 6;

// The URL held in "tessary_url.xml" (root "korvane", child "url"); empty when the
// file is unreadable, too large or not that document.
std::string ReadUrlFile(const FilePath& path) {
    std::ifstream in(path.ToUTF8(), std::ios::binary);
    if (!in)
        return {};
    std::string text;
    // One byte more than the cap is asked for, so that a file that is too big shows itself: 65536
    // bytes are accepted, while 65537 or more fill the whole buffer and are refused below. The
    // file's size is never queried, and no more than this is held in memory.
    text.resize(kMaxUrlFileBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A shorter file ends the read early and sets the stream's fail state, which is expected here.
    // gcount() still gives the bytes that arrived, and cutting to it removes the zero padding from
    // the resize.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxUrlFileBytes) {
        YQ_LOG_WARN("file '{}' is larger than {} bytes - not read", path.ToUTF8(), kMaxUrlFileBytes);
        return {};
    }
    XNode doc;
    if (text.empty() || !doc.LoadXMLFileStr(text, path.ToUTF8()))
        return {};
    XNode* root = doc.FindChild("korvane");
    if (root == nullptr) {
        YQ_LOG_ERROR("Failed to load XML file: {} - no korvane node", path.ToUTF8());
        return {};
    }
    XNode* url = root->FindChild("url");
    return url ? TrimWhitespace(url->AsString()) : std::string();
}

// Without a '#', find returns npos and substr keeps the whole URL.
std::string BaseOf(const std::string& url) { return url.substr(0, url.find('#')); }

} // namespace

// ---- world identity -----------------------------------------------------------------------------

std::string WorldLinkKey(const std::string& url) {
    // Two links name the same world when their keys are equal. Text that NormalizeWorldLink can't
    // handle is only trimmed, so " abc/def//?mid=7#x " becomes "abc/def": the query and fragment
    // are cut first, then the slashes that this leaves at the end. In the other order the slashes
    // before the '?' would stay and the keys would differ.
    std::string k = NormalizeWorldLink(url);
    if (k.empty())
        k = TrimWhitespace(url);
    k = k.substr(0, k.find_first_of("?#"));
    while (!k.empty() && k.back() == '/')
        k.pop_back();
    return k;
}

bool IsSameWorldLink(const std::string& a, const std::string& b) {
    // An empty link matches nothing, not even another empty one. Otherwise an empty target would
    // count as the world already open whenever no world is loaded.
    return !a.empty() && !b.empty() && WorldLinkKey(a) == WorldLinkKey(b);
}

// The value comes back as it stands in the URL, without decoding, and runs to the next '&' or to
// the end: "mid" in "w?mid=42&x=1" gives "42". A missing parameter and one with an empty value
// both give an empty string.
std::string GetUrlParameter(const std::string& url, const std::string& name) {
    const std::string needle = name + "=";
    const std::size_t at = url.find(needle);
    if (at == std::string::npos)
        return {};
    const std::size_t begin = at + needle.size();
    const std::size_t end = url.find('&', begin);
    return url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// ---- the client's URL -----------------------------------------------------------------------------

void Client::SetTessaryURL(const std::string& url) {
    // Storing the URL opens nothing by itself. InitUrlTessaryLink and OnUniversalLink set
    // mLoadRequested right after this call to have it loaded.
    mTessaryURL = url;
    YQ_LOG_INFO("Client::SetTessaryURL: {}", RedactURLQuery(url));
}

bool Client::NeedsRestartToOpen(const std::string& url) const {
    // The first world of a session never needs a restart, because mLoadedTessaryURL is still empty
    // then. Links that differ only in query or fragment have the same key and need none either.
    return !mLoadedTessaryURL.empty() && !url.empty() && WorldLinkKey(mLoadedTessaryURL) != WorldLinkKey(url);
}

// Picks the start-up link. With skipSources only the URL already in mTessaryURL counts. Otherwise
// the order is the "tessary-url" option, that URL, the launch words, the user config and the
// hand-over file, each later source being asked only while the candidate is empty. If nothing is
// found, mTessaryURL and mLoadRequested stay as they are.
void Client::InitUrlTessaryLink(bool skipSources) {
    mUrlTessaryId = GetUrlParameter(mTessaryURL, "mid");
    std::string candidate = mTessaryURL;
    if (!skipSources) {
        const CommandLine& cl = *Options();
        // The option replaces the current URL even when its value is empty, and an empty value
        // lets the sources below have their turn.
        if (cl.HasOption("tessary-url"))
            candidate = cl.GetOptionString("tessary-url", "");
        if (candidate.empty()) {
            // The first word that NormalizeWorldLink accepts wins; words it answers with an empty
            // string are passed over.
            for (const std::string& word : cl.GetPositionalWords()) {
                std::string link = NormalizeWorldLink(word);
                if (!link.empty()) {
                    candidate = std::move(link);
                    YQ_LOG_INFO("tessary url '{}' provided by launch argument", RedactURLQuery(candidate));
                    break;
                }
            }
        }
        if (candidate.empty()) {
            // Reached only when no earlier source gave a link, so a start with a link on the
            // command line leaves the saved key for a later one.
            if (ConfigMapBasic* config = ConfigMapBasic::GetGlobal()) {
                std::string fromConfig = TrimWhitespace(config->GetString(kStartUpLinkKey, ""));
                if (!fromConfig.empty()) {
                    candidate = std::move(fromConfig);
                    YQ_LOG_INFO("tessary url '{}' provided by user config '{}'", RedactURLQuery(candidate),
                                kStartUpLinkKey);
                    // One-shot: the key is consumed by the start that read it.
                    config->RemoveKey(kStartUpLinkKey);
                    config->NotifyChanged();
                }
            }
        }
        if (candidate.empty() && !userDataFolder_.IsEmpty()) {
            const FilePath path = userDataFolder_.JoinUTF8("tessary_url.xml");
            if (FileSystem::IsFile(path)) {
                candidate = ReadUrlFile(path);
                // A damaged file is deleted as well: it would fail every later start.
                Assets::DeletePath(path.ToUTF8());
                if (!candidate.empty())
                    YQ_LOG_INFO("tessary url '{}' provided by file '{}'", RedactURLQuery(candidate), path.ToUTF8());
            } else {
                YQ_LOG_INFO("file '{}' not found", path.ToUTF8());
            }
        }
    }
    if (!candidate.empty()) {
        YQ_LOG_INFO("url tessary link: {}", RedactURLQuery(candidate));
        SetTessaryURL(candidate);
        mLoadRequested = true;
    }
}

void Client::CallCallbackWithText(const char* name, const std::string& text) {
    if (!mLuaState || !mLuaState->IsOpen())
        return;
    // The text is pushed with its length, so zero bytes inside it don't cut it short. The returned
    // 1 is the number of values pushed for the callback.
    mLuaState->CallCallback(name, [&text](lua_State* L) {
        lua_pushlstring(L, text.data(), text.size());
        return 1;
    });
}

void Client::BlockWorldSwitch(const std::string& requested) {
    // A copy: callers pass mTessaryURL itself, which the next line replaces.
    const std::string url = requested;
    // The session stays with the world it has loaded, so the URL that scripts read must name that
    // world again and not the requested one.
    mTessaryURL = mLoadedTessaryURL;
    if (system::GetSystemId() == kAndroid) {
        YQ_LOG_INFO("World switch to '{}' needs a restart ('{}' is loaded) - relaunching into it", RedactURLQuery(url),
                    RedactURLQuery(mLoadedTessaryURL));
        // The link has to be in the config before the restart, since the new process learns of it
        // only through InitUrlTessaryLink.
        if (ConfigMapBasic* config = ConfigMapBasic::GetGlobal()) {
            config->SetString(kStartUpLinkKey, url);
            config->NotifyChanged();
        }
        http_.Reset();
        system::Restart();
        return;
    }
    YQ_LOG_WARN("World switch to '{}' refused: '{}' is already loaded in this session, the app has to be restarted",
                RedactURLQuery(url), RedactURLQuery(mLoadedTessaryURL));
    CallCallbackWithText("onWorldSwitchNeedsRestart", url);
}

// Covers the whole way into a world: a load asked for but not begun, a scene stream still
// connecting or waiting to acknowledge, and a ready connection. OnUniversalLink uses it to drop
// repeated links.
bool Client::IsBusyForLink() const {
    if (mLoadRequested || IsConnectionReady())
        return true;
    const network::ClientStream* scene = GetSceneStream();
    if (scene == nullptr)
        return false;
    const auto st = scene->GetState();
    return st == network::ClientStream::ClientState::Connecting ||
           st == network::ClientStream::ClientState::ReadyToAcknowledge;
}

void Client::OnUniversalLink(const std::string& text) {
    std::string target = NormalizeWorldLink(text);
    if (target.empty())
        target = text;
    const bool connected = IsConnectionReady();
    // Both URLs are compared because the one being opened and the one already loaded can differ.
    // The same link is dropped only while the client is busy; when idle, it opens the world again.
    if (IsBusyForLink() && (IsSameWorldLink(target, mTessaryURL) || IsSameWorldLink(target, mLoadedTessaryURL))) {
        YQ_LOG_INFO("World link '{}' is the world already {} - not opening it again", RedactURLQuery(target),
                    connected ? "open" : "being opened");
        return;
    }
    if (connected) {
        if (system::GetSystemId() == kAndroid) {
            ConnectToTessary(target);
            return;
        }
        YQ_LOG_WARN("Already connected to a tessary - connecting to a different tessary requires closing the app "
                    "first.");
        // mTessaryURL is left alone in this branch, as the running world goes on. The scripts hear
        // of the link only if it names another world than the loaded one.
        if (NeedsRestartToOpen(target))
            CallCallbackWithText("onWorldSwitchNeedsRestart", target);
        return;
    }
    // The URL and the flag are set before the script callback and the signal, so handlers already
    // see the new target. If a handler delivers the same link again, the busy check above drops
    // it.
    SetTessaryURL(target);
    mLoadRequested = true;
    if (mLuaState && mLuaState->IsOpen())
        mLuaState->CallbackOnUniversalLink(target);
    mUniversalLinkSignal(target);
}

// ---- pending handoffs ---------------------------------------------------------------------------

void Client::PollPendingHandoff() {
    // Only one request is under way at a time, and none is sent while a world is open, asked for
    // or being connected. ProcessPendingHandoffResults clears mHandoffPollPending when the answer
    // arrives.
    if (mHandoffPollPending || mLoadRequested || IsConnectionReady() || !GetConnectionStatus().empty())
        return;
    const double now = static_cast<double>(NowUnixSeconds());
    if (mNextHandoffCheck > now)
        return;
    // Two timers work together. With an unchanged token and a poll at second 100, the token is
    // looked at again from 102 on, but the next request waits until 130. A different token found
    // at 102 is polled at once if the earlier request has been answered.
    mNextHandoffCheck = now + 2;
    std::string token = GetValidAccessToken();
    if (token.empty())
        return;
    // A new token polls at once; the same token at most every 30 seconds.
    if (token == mHandoffToken && mNextHandoffPoll > now)
        return;
    mHandoffToken = token;
    mNextHandoffPoll = now + 30;
    mHandoffPollPending = true;

    const std::string platformUrl = Options()->GetOptionString("platform-url", hosts::HttpsUrl(hosts::kPlatformMakerHost, "/"));
    std::string apiBase = network::TessaryManager::Instance().GetApiBaseUrl(platformUrl);
    // The task takes its own copy of the queue handle, the address and the token and doesn't
    // capture the client. Its answer reaches the client's state only through the queue.
    auto queue = mHandoffResults;
    auto task = [queue, apiBase = std::move(apiBase), token = std::move(token)] {
        network::PendingHandoff handoff;
        PendingHandoffResult result;
        result.ok = network::TessaryManager::Instance().GetPendingHandoff(apiBase, token, handoff);
        result.link = NormalizeWorldLink(!handoff.url_with_code.empty() ? handoff.url_with_code : handoff.url);
        result.code = handoff.code;
        // A failed request is pushed too, with ok false. Without an answer mHandoffPollPending
        // would stay set and block later polls.
        queue->Push(std::move(result));
    };
    if (ThreadPool* pool = ThreadPools::GetLongPool())
        pool->Post(std::move(task));
    else
        mHandoffResults->Push(PendingHandoffResult{}); // no pool: the poll ends unanswered
}

void Client::ProcessPendingHandoffResults() {
    for (PendingHandoffResult& r : mHandoffResults->TakeAll()) {
        // Cleared before the answer is judged, so a failed or empty one still allows the next
        // poll.
        mHandoffPollPending = false;
        if (!r.ok || r.link.empty())
            continue;
        // Checked again because a world may have been opened while the request ran. It also keeps
        // a second answer in the same batch from replacing the first, whose opening has set
        // mLoadRequested.
        if (IsConnectionReady() || mLoadRequested || !GetConnectionStatus().empty())
            continue;
        YQ_LOG_INFO("pending handoff {} -> opening '{}'", r.code, RedactURLQuery(r.link));
        OnUniversalLink(r.link);
    }
}

// ---- URL parameters for scripts -------------------------------------------------------------------

std::string Client::GetTessaryURLBase() const { return BaseOf(mTessaryURL); }

// Everything after the first '#', still URL-encoded; PushTessaryURLParameters decodes it.
std::string Client::GetTessaryURLParametersRaw() const {
    const std::size_t hash = mTessaryURL.find('#');
    return hash == std::string::npos ? std::string() : mTessaryURL.substr(hash + 1);
}

int Client::PushTessaryURLParameters(lua_State* L) const {
    if (!lua_checkstack(L, 2))
        return 0;
    // No fragment, or a decoded text of at most two characters such as "{}", counts as no
    // parameters and gives an empty table. "#x%3D1" decodes to "x=1", three characters, and goes
    // on to the parser.
    const bool hasHash = mTessaryURL.find('#') != std::string::npos;
    const std::string decoded = StringUtils::UrlDecode(GetTessaryURLParametersRaw());
    if (!hasHash || decoded.size() <= 2) {
        lua_newtable(L);
        return 1;
    }
    std::string error;
    if (PushDataTable(L, decoded, error))
        return 1;
    const std::string text = "GetTessaryURLParameters: " + error;
    if (LuaState* state = LuaState::FromLuaState(L))
        state->ReportError(text);
    else
        YQ_LOG_WARN("{}", text);
    // Scripts get nil for text that can't be read, which tells it apart from the empty table for a
    // URL without parameters.
    lua_pushnil(L);
    return 1;
}

std::string Client::GetTessaryURLWithParameters(lua_State* L, int paramsIndex) const {
    std::string s;
    // Made absolute before anything is pushed: an index such as -1 would soon point at the pushed
    // values and not at the parameters.
    paramsIndex = lua_absindex(L, paramsIndex);
    if (lua_checkstack(L, 4) && lua_type(L, paramsIndex) == LUA_TTABLE) {
        const int top = lua_gettop(L);
        lua_getglobal(L, "ui");
        // "ui" is a global that scripts can replace, so its type is checked before a field is
        // read. Without a table there, the result is the base URL alone.
        if (lua_type(L, -1) == LUA_TTABLE) {
            lua_getfield(L, -1, "valueToString");
            lua_pushvalue(L, paramsIndex);
            if (lua::EnginePCall(L, 1, 1, 0) == LUA_OK) {
                // Only a real string is taken, as lua_tolstring would also convert a number. The
                // bytes are copied at once because the pointer is tied to the value on the stack,
                // which the settop below removes.
                if (lua_type(L, -1) == LUA_TSTRING) {
                    std::size_t n = 0;
                    const char* p = lua_tolstring(L, -1, &n);
                    s.assign(p, n);
                }
            } else {
                // An error value need not be a string; lua_tostring then returns null, and a fixed
                // word is logged.
                const char* msg = lua_tostring(L, -1);
                YQ_LOG_WARN("GetTessaryURLWithParameters: {}", msg ? msg : "error");
            }
        }
        lua_settop(L, top);
    }
    // The outer braces are left out of the URL: "{x=1}" becomes "x=1". "{}" becomes empty, and
    // then the base URL is returned without a '#'. The size test comes first since front() and
    // back() need a character, and a lone "{" must not count as a pair.
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}')
        s = s.substr(1, s.size() - 2);
    const std::string e = StringUtils::UrlEncode(s);
    return e.empty() ? GetTessaryURLBase() : GetTessaryURLBase() + "#" + e;
}

} // namespace yq::studio
