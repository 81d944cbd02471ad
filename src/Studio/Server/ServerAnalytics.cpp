// Analytics: server scripts record events (a name, a table of properties and, for
// events about one client, that client's platform identity); the server keeps them in
// a bounded queue and delivers them in batches by HTTP POST on a long-pool worker.
// Outcomes come back to the frame thread, which removes what the endpoint took or
// refused for good and resends the rest, waiting longer after each failure in a row.
// The frame never waits for the network.

#include "Studio/Server/AnalyticsResponse.h"
#include "Studio/Server/Server.h"

#include "Core/Guid.h"
#include "Core/StringUtils.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/XNode.h"
#include "Network/Stream/Http.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace yq::studio {

using Lim = AnalyticsLimits;

// Finished batches waiting for the frame thread; shared with the workers, which may
// outlive the server.
struct Server::AnalyticsMailbox {
    // One entry per posted batch. If the task threw, `result` keeps its default values, so the
    // frame thread checks `failed` before it reads anything else.
    struct Finished {
        // How many events, counted from the front of the queue, the batch carried. That is enough
        // to remove them later because new events join at the back.
        std::uint64_t n = 0;
        std::shared_ptr<bool> alive;
        AnalyticsResult result;
        bool failed = false; // the task ended with an exception
        std::string failure;
    };
    std::mutex mutex;
    std::vector<Finished> items;
};

namespace {

// Seconds since process start on the steady clock.
double AnalyticsSteadySeconds() {
    // The start point is taken at the first call, so the difference between two readings is what
    // counts, not a single reading.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A warning written at most every 5 seconds, process-wide; the first one always.
class RateLimitedWarning {
public:
    // The test and the update share one lock, so two threads cannot both pass for the same
    // interval. A refused call leaves `last_` alone: after a pass at 10.0, a call at 14.9 is
    // refused and one at 15.0 passes, however many came between.
    bool Due() {
        std::lock_guard lock(mutex_);
        const double now = AnalyticsSteadySeconds();
        if (now - last_ < 5.0)
            return false;
        last_ = now;
        return true;
    }

private:
    std::mutex mutex_;
    // Starting five seconds in the past lets the first call through.
    double last_ = AnalyticsSteadySeconds() - 5.0;
};

// Each kind of warning has its own limiter, so a flood of one does not silence the other.
RateLimitedWarning& MissingIdentityWarning() {
    static RateLimitedWarning w;
    return w;
}
RateLimitedWarning& QueueFullWarning() {
    static RateLimitedWarning w;
    return w;
}

// For use outside the protected Lua call. Inside it, failures go through SetError instead.
[[noreturn]] void Fail(std::string text) { throw std::runtime_error(std::move(text)); }

// The conversion of a properties table, run inside a protected call. Only raw reads
// (lua_next, lua_rawgeti) and type queries touch the table, so no metamethod runs; the
// protected call keeps any Lua error (memory) inside Lua. Failures leave their text
// in `error` and stop the walk; nothing throws across the protected call.
struct Conversion {
    lua::LuaRef table; // the protected call runs in its own frame: reached by reference
    XNode root;
    // Runs across the whole walk, nested tables and their contents included, so the limit is per
    // event and not per table. The root table itself is not counted.
    std::size_t values = 0;
    std::string error;
};

// Declared ahead because ConvertValue and ConvertTable call each other for nested tables.
bool ConvertTable(lua_State* L, int idx, int depth, XNode& node, Conversion& c);

// Keeps the first error and drops later ones. It returns false so that a caller can report and
// stop in one statement.
bool SetError(Conversion& c, std::string text) {
    if (c.error.empty())
        c.error = std::move(text);
    return false;
}

bool IsWholeAtLeastOne(lua_State* L, int idx, lua_Integer& out) {
    if (lua_isinteger(L, idx)) {
        out = lua_tointeger(L, idx);
        return out >= 1;
    }
    // A float counts as an index if it is whole: 3.0 gives 3, while 2.5, infinity and 2^63 are
    // refused. The upper bound matters because casting a float outside the integer range is
    // undefined.
    const lua_Number v = lua_tonumber(L, idx);
    if (!std::isfinite(v) || v < 1 || std::floor(v) != v || v >= 9223372036854775808.0)
        return false;
    out = static_cast<lua_Integer>(v);
    return true;
}

bool ConvertValue(lua_State* L, int idx, int depth, XNode& node, Conversion& c) {
    // Counted before the type is looked at, so exactly kMaxValues values pass and the next one
    // ends the walk.
    if (++c.values > Lim::kMaxValues)
        return SetError(c, fmt::format("TrackAnalytics: properties exceed {} values", Lim::kMaxValues));
    switch (lua_type(L, idx)) {
    case LUA_TNIL: XNode::SetNull(node.value); return true;
    case LUA_TBOOLEAN: node.SetBool(lua_toboolean(L, idx) != 0); return true;
    case LUA_TNUMBER: {
        if (lua_isinteger(L, idx)) {
            node.SetInt(static_cast<std::int64_t>(lua_tointeger(L, idx)));
            return true;
        }
        const lua_Number v = lua_tonumber(L, idx);
        if (!std::isfinite(v))
            return SetError(c, "TrackAnalytics: number values must be finite");
        // Whole floats are stored as integers, so 3.0 becomes 3 and 2.5 stays a double. The lower
        // bound is inclusive since -2^63 fits in 64 bits, the upper one exclusive since 2^63 does
        // not. Larger whole numbers stay doubles.
        if (std::floor(v) == v && v >= -9223372036854775808.0 && v < 9223372036854775808.0)
            node.SetInt(static_cast<std::int64_t>(v));
        else
            node.SetDouble(v);
        return true;
    }
    case LUA_TSTRING: {
        std::size_t len = 0;
        // The value is already a string, so nothing is converted in place, and taking the length
        // keeps embedded zero bytes.
        const char* text = lua_tolstring(L, idx, &len);
        if (len > Lim::kMaxStringBytes)
            return SetError(c, fmt::format("TrackAnalytics: string value exceeds {} bytes", Lim::kMaxStringBytes));
        node.SetString(std::string_view(text, len));
        return true;
    }
    case LUA_TTABLE: return ConvertTable(L, idx, depth, node, c);
    default:
        return SetError(c, fmt::format("TrackAnalytics: unsupported property value type: unsupported Lua type {}",
                                       lua_type(L, idx)));
    }
}

bool ConvertTable(lua_State* L, int idx, int depth, XNode& node, Conversion& c) {
    // Bounds the recursion, which also ends the walk of a table that contains itself. The root is
    // depth 0, so kMaxDepth nested levels are accepted.
    if (depth >= Lim::kMaxDepth)
        return SetError(c, fmt::format("TrackAnalytics: properties exceed max depth {}", Lim::kMaxDepth));
    // The pushes below would shift a relative index, so it is made absolute first.
    idx = lua_absindex(L, idx);
    // Key, value and the item read for an array: a few slots per level, five levels.
    if (!lua_checkstack(L, 4))
        return SetError(c, "TrackAnalytics: out of Lua stack space");
    // The root is always written as an object. A nested table is walked once to classify it and
    // then again to convert it. An empty one has count 0 and becomes an object.
    if (depth >= 1) {
        // An array holds exactly the keys 1..n.
        std::size_t count = 0;
        lua_Integer largest = 0;
        bool array = true;
        lua_pushnil(L);
        while (lua_next(L, idx) != 0) {
            ++count;
            lua_Integer k = 0;
            if (lua_type(L, -2) != LUA_TNUMBER || !IsWholeAtLeastOne(L, -2, k))
                array = false;
            else
                largest = std::max(largest, k);
            // Drops the value but keeps the key, which lua_next needs to find the next pair.
            lua_pop(L, 1);
            if (!array) {
                // Leaving the walk early means lua_next has not consumed the key, so it is popped
                // by hand.
                lua_pop(L, 1);
                break;
            }
        }
        // Table keys are distinct, so n whole keys from 1 up whose largest is n must be 1..n. Keys
        // 1, 2, 3 give count 3 and largest 3, an array. Keys 1, 2, 4 give 3 and 4, so the table is
        // taken as an object and refused there for its number keys.
        if (array && count > 0 && static_cast<std::size_t>(largest) == count) {
            if (count > Lim::kMaxArrayItems)
                return SetError(c, fmt::format("TrackAnalytics: array has {} items, max {}", count, Lim::kMaxArrayItems));
            XNode::SetArray(node.value);
            for (std::size_t i = 1; i <= count; ++i) {
                lua_rawgeti(L, idx, static_cast<lua_Integer>(i));
                const bool ok = ConvertValue(L, -1, depth + 1, *node.AddValueChild(), c);
                lua_pop(L, 1);
                if (!ok)
                    return false;
            }
            return true;
        }
    }
    XNode::SetObject(node.value);
    std::size_t fields = 0;
    lua_pushnil(L);
    while (lua_next(L, idx) != 0) {
        // Only string keys are read as text: converting a number key in place would
        // break the walk.
        if (lua_type(L, -2) != LUA_TSTRING) {
            lua_pop(L, 2);
            return SetError(c, "TrackAnalytics: object properties must use string keys");
        }
        std::size_t keyLen = 0;
        const char* key = lua_tolstring(L, -2, &keyLen);
        if (keyLen == 0 || keyLen > Lim::kMaxKeyBytes) {
            lua_pop(L, 2);
            return SetError(c, fmt::format("TrackAnalytics: property key length must be 1..{} bytes", Lim::kMaxKeyBytes));
        }
        if (++fields > Lim::kMaxObjectFields) {
            lua_pop(L, 2);
            return SetError(c, fmt::format("TrackAnalytics: object has more than {} fields", Lim::kMaxObjectFields));
        }
        // The key text belongs to Lua and stays valid while the key is on the stack, so the child
        // is added before anything is popped.
        const bool ok = ConvertValue(L, -1, depth + 1, *node.AddChild(std::string_view(key, keyLen)), c);
        lua_pop(L, 1);
        if (!ok) {
            lua_pop(L, 1);
            return false;
        }
    }
    return true;
}

int ConvertBody(lua_State* L) {
    auto* c = static_cast<Conversion*>(lua_touserdata(L, 1));
    if (!lua_checkstack(L, 1)) {
        SetError(*c, "TrackAnalytics: out of Lua stack space");
        return 0;
    }
    c->table.Push(L);
    // The return value can be ignored: a failure has left its text in `error`, which
    // AnalyticsPropertiesToJson checks after the protected call.
    ConvertTable(L, -1, 0, c->root, *c);
    lua_pop(L, 1);
    return 0;
}

// Waits on the steady clock in short steps so that shutdown need not wait it out.
void WaitCancellable(double seconds, const std::shared_ptr<std::atomic<bool>>& cancel) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // Cancellation is noticed within about 50 ms. The last step is shortened to the time left, and
    // without a flag the full time is waited.
    while (Clock::now() < until) {
        if (cancel && cancel->load())
            return;
        const Clock::duration left = until - Clock::now();
        const Clock::duration step = std::chrono::milliseconds(50);
        std::this_thread::sleep_for(std::min(step, left));
    }
}

// Decides just whether the worker pauses before it reports. What happens to the events is decided
// on the frame thread by EvaluateAnalyticsResponse. A 503 may pause, a 404 reports at once.
bool IsTemporaryFailure(const AnalyticsResult& r) {
    return !r.transferCompleted || r.status == 0 || r.status == 408 || r.status == 429 || r.status >= 500;
}

} // namespace

std::string WriteAnalyticsEventJson(const AnalyticsEvent& event) {
    std::string out;
    out.reserve(event.properties.size() + event.name.size() + event.presence_id.size() + 96);
    out += "{\"source_event_id\":\"";
    out += StringUtils::JsonEscape(event.source_event_id);
    out += "\",\"name\":\"";
    out += StringUtils::JsonEscape(event.name);
    out += '"';
    // Without an identity the field is left out instead of being sent empty.
    if (!event.presence_id.empty()) {
        out += ",\"presence_id\":\"";
        out += StringUtils::JsonEscape(event.presence_id);
        out += '"';
    }
    out += ",\"properties\":";
    // Already JSON text, so it goes in unescaped; escaping would turn the object into a string.
    out += event.properties;
    out += '}';
    return out;
}

// Throws for a value that is not a table, for an error raised by Lua and for a broken limit. The
// latter two are thrown here, after the protected call has returned, so no exception crosses Lua
// frames.
std::string AnalyticsPropertiesToJson(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TTABLE)
        Fail("TrackAnalytics: properties must be a table");
    Conversion c;
    c.table = lua::LuaRef(L, index);
    std::string luaError;
    if (!lua::ProtectedRun(L, &ConvertBody, &c, &luaError))
        Fail("TrackAnalytics: " + luaError);
    if (!c.error.empty())
        Fail(std::move(c.error));
    std::string json;
    c.root.SaveJSONStr(json, false);
    return json;
}

// Copies events from the front without removing them, and `n` reports how many went in. They stay
// queued until the outcome is known, so a failed batch can be built again.
std::string BuildAnalyticsBatchBody(const std::deque<AnalyticsEvent>& queue, std::uint64_t& n) {
    std::string body = "{\"events\":[";
    n = 0;
    for (std::size_t i = 0; i < Lim::kMaxBatchEvents && i < queue.size(); ++i) {
        const std::string event = WriteAnalyticsEventJson(queue[i]);
        // Room for the comma and the closing "]}".
        if (i > 0 && body.size() + event.size() + 1 + 2 > Lim::kMaxBodyBytes)
            break;
        if (i > 0)
            body += ',';
        body += event;
        ++n;
    }
    body += "]}";
    return body;
}

double AnalyticsRetryWaitSeconds(std::int32_t level) {
    if (level <= 0)
        return 0;
    // Levels 1 to 6 give 1, 2, 4, 8, 16 and 30 seconds: level 6 computes 32 and is cut to 30. The
    // inner limit keeps the exponent at 5 for any higher level.
    return std::min(std::ldexp(1.0, std::min(level - 1, 5)), 30.0);
}

void Server::TrackAnalyticsLua(const std::string& name, lua_State* L, int propertiesIndex,
                               std::optional<std::uint64_t> clientId) {
    // Comes before the argument checks, so with analytics not configured even bad arguments raise
    // no error.
    if (platform.analyticsUrl.empty() || platform.internalApiKey.empty())
        return;
    if (name.empty() || name.size() > Lim::kMaxNameBytes)
        Fail(fmt::format("TrackAnalytics: name length must be 1..{} bytes", Lim::kMaxNameBytes));
    std::string presence;
    if (clientId) {
        if (std::shared_ptr<ClientContext> context = GetClientContext(*clientId)) {
            presence = context->presenceId;
        } else {
            // Lets a script report an event about a client that has just left. The age is tested
            // here because old entries are removed only when some client disconnects.
            auto it = recentlyDisconnected.find(*clientId);
            if (it == recentlyDisconnected.end() || Now() - it->second.leftAt > Lim::kAttributionSeconds)
                Fail(fmt::format("TrackAnalytics: clientID {} not connected and outside the {}s attribution window",
                                 *clientId, Lim::kAttributionSeconds));
            presence = it->second.presenceId;
        }
        if (presence.empty()) {
            {
                std::lock_guard lock(analyticsMutex_);
                ++analyticsCounters_.missing_identity_drops;
            }
            if (MissingIdentityWarning().Due())
                YQ_LOG_WARN("TrackAnalytics: dropping client event '{}' because clientID {} has no platform presenceId",
                            name, *clientId);
            return;
        }
    }
    // Done before the lock is taken, since the conversion can throw and its time depends on the
    // script's table.
    std::string properties = AnalyticsPropertiesToJson(L, propertiesIndex);
    if (properties.size() > Lim::kMaxPropertiesBytes)
        Fail(fmt::format("TrackAnalytics: properties JSON exceeds {} bytes", Lim::kMaxPropertiesBytes));
    bool inFlight = false;
    {
        std::unique_lock lock(analyticsMutex_);
        // A full queue refuses the new event and keeps the old ones, because the front may belong
        // to a batch in flight. The lock is released before logging.
        if (analyticsQueue_.size() >= Lim::kMaxQueue) {
            ++analyticsCounters_.queue_full_drops;
            lock.unlock();
            if (QueueFullWarning().Due())
                YQ_LOG_WARN("TrackAnalytics: dropping event '{}' because queue is full ({})", name, Lim::kMaxQueue);
            return;
        }
        // The identifier is made once, here, so a resent event carries the same source_event_id as
        // the first attempt.
        analyticsQueue_.push_back({Guid::Generate().ToString(), name, std::move(presence), std::move(properties)});
        inFlight = batchInFlight_;
    }
    // With a batch in flight nothing is posted now, since OnAnalyticsBatchFinished sends what has
    // gathered. The call is made outside the lock because PostAnalyticsBatch takes the same mutex.
    if (!inFlight)
        PostAnalyticsBatch();
}

void Server::PostAnalyticsBatch() {
    if (platform.analyticsUrl.empty() || platform.internalApiKey.empty())
        return;
    std::string body;
    std::uint64_t n = 0;
    std::int32_t level = 0;
    {
        std::lock_guard lock(analyticsMutex_);
        // Tested and set under one lock, which keeps at most one batch in flight. Removing events
        // by count from the front depends on that.
        if (batchInFlight_ || analyticsQueue_.empty())
            return;
        batchInFlight_ = true;
        body = BuildAnalyticsBatchBody(analyticsQueue_, n);
        level = retryLevel_;
    }
    if (!analyticsMailbox_)
        analyticsMailbox_ = std::make_shared<AnalyticsMailbox>();
    std::shared_ptr<AnalyticsMailbox> mailbox = analyticsMailbox_;
    std::shared_ptr<bool> alive = analyticsAlive;
    std::shared_ptr<std::atomic<bool>> cancel = analyticsCancel_;
    const std::string url = platform.analyticsUrl;
    const std::vector<std::string> headers = PlatformHeaders(url, "application/json");
    auto wait = analyticsWait ? analyticsWait : [](double seconds, const std::shared_ptr<std::atomic<bool>>& flag) {
        WaitCancellable(seconds, flag);
    };
    // Captures copies and shared pointers but not `this`, so the task can finish after the server
    // is gone.
    auto task = [mailbox, alive, cancel, url, headers, body = std::move(body), n, level, wait] {
        AnalyticsMailbox::Finished finished;
        finished.n = n;
        finished.alive = alive;
        try {
            network::http request(cancel);
            AnalyticsResult& r = finished.result;
            r.transferCompleted = request.post(url, body, r.body, headers);
            r.status = request.status();
            r.error = request.error();
            // `level` counts the failures before this request. The first failure is therefore
            // reported without a pause, the second waits 1 second and the third 2. The batch stays
            // in flight during the wait, which holds back any other send.
            if (IsTemporaryFailure(r) && level > 0)
                wait(AnalyticsRetryWaitSeconds(level), cancel);
        } catch (const std::exception& e) {
            // An exception still has to produce a result: without one `batchInFlight_` would stay
            // set and no further batch would go out.
            finished.failed = true;
            finished.failure = e.what();
        } catch (...) {
            finished.failed = true;
            finished.failure = "unknown worker error";
        }
        std::lock_guard lock(mailbox->mutex);
        mailbox->items.push_back(std::move(finished));
    };
    if (ThreadPool* pool = ThreadPools::GetLongPool()) {
        pool->Post(std::move(task));
        return;
    }
    // Programs and tests without worker pools run the request on a thread of its own.
    try {
        std::thread(std::move(task)).detach();
    } catch (const std::system_error& e) {
        YQ_LOG_ERROR("TrackAnalytics: could not start a worker for the batch: {}", e.what());
        // Reported through the mailbox like any other failure, so the retry starts from the next
        // delivery and not from inside this call.
        AnalyticsMailbox::Finished finished;
        finished.n = n;
        finished.alive = alive;
        finished.failed = true;
        finished.failure = e.what();
        std::lock_guard lock(mailbox->mutex);
        mailbox->items.push_back(std::move(finished));
    }
}

void Server::DeliverAnalyticsResults() {
    if (!analyticsMailbox_)
        return;
    std::vector<AnalyticsMailbox::Finished> items;
    {
        std::lock_guard lock(analyticsMailbox_->mutex);
        // Taken out in one swap, so the mailbox is unlocked while results are handled. Handling
        // one may post the next batch, which can itself write to the mailbox.
        items.swap(analyticsMailbox_->items);
    }
    for (AnalyticsMailbox::Finished& f : items) {
        AnalyticsVerdict verdict;
        std::int32_t status = 0;
        if (f.failed) {
            verdict.outcome = AnalyticsOutcome::Retry;
            verdict.responsePrefix = f.failure.substr(0, 512);
        } else {
            verdict = EvaluateAnalyticsResponse(f.n, f.result.transferCompleted, f.result.status, f.result.body,
                                                f.result.error);
            status = f.result.status;
        }
        // A result of a batch sent before the last shutdown belongs to nobody.
        if (!f.alive || !*f.alive)
            continue;
        // Both flags false stands for a final refusal, the third case in OnAnalyticsBatchFinished.
        OnAnalyticsBatchFinished(f.n, verdict.outcome == AnalyticsOutcome::Acknowledged,
                                 verdict.outcome == AnalyticsOutcome::Retry, verdict.rejected, status,
                                 verdict.responsePrefix);
    }
}

void Server::OnAnalyticsBatchFinished(std::uint64_t n, bool acknowledged, bool retry, std::int64_t rejectedCount,
                                      std::int32_t status, const std::string& responsePrefix) {
    bool more = false;
    {
        std::lock_guard lock(analyticsMutex_);
        if (acknowledged) {
            const std::uint64_t m = std::min<std::uint64_t>(n, analyticsQueue_.size());
            analyticsQueue_.erase(analyticsQueue_.begin(), analyticsQueue_.begin() + static_cast<std::ptrdiff_t>(m));
            analyticsCounters_.accepted += m;
            retryLevel_ = 0;
        } else if (retry) {
            // The events stay where they are, and the raised level lengthens the pause if the next
            // attempt fails too.
            ++analyticsCounters_.retries;
            retryLevel_ = std::min(retryLevel_ + 1, Lim::kMaxRetryLevel);
        } else {
            const std::uint64_t m = std::min<std::uint64_t>(n, analyticsQueue_.size());
            analyticsQueue_.erase(analyticsQueue_.begin(), analyticsQueue_.begin() + static_cast<std::ptrdiff_t>(m));
            // The reported count is clamped to 0..m before use. With 10 events and 3 rejected, all
            // 10 leave the queue, 7 count as accepted and 3 as rejected. A negative count is taken
            // as 0.
            const std::uint64_t r = std::min<std::uint64_t>(m, static_cast<std::uint64_t>(std::max<std::int64_t>(rejectedCount, 0)));
            analyticsCounters_.accepted += m - r;
            analyticsCounters_.permanent_rejected += r;
            retryLevel_ = 0;
            const AnalyticsCounters& k = analyticsCounters_;
            YQ_LOG_WARN("TrackAnalytics final_drop status={} events={} response_prefix='{}' "
                        "counters={{accepted:{},retries:{},permanent_rejected:{},queue_full_drops:{},"
                        "missing_identity_drops:{}}}",
                        status, r, responsePrefix, k.accepted, k.retries, k.permanent_rejected, k.queue_full_drops,
                        k.missing_identity_drops);
        }
        // Cleared on every outcome and before the post below, which would otherwise return at
        // once.
        batchInFlight_ = false;
        more = !analyticsQueue_.empty();
    }
    if (more)
        PostAnalyticsBatch();
}

std::size_t Server::GetAnalyticsQueueSize() const {
    std::lock_guard lock(analyticsMutex_);
    return analyticsQueue_.size();
}

AnalyticsCounters Server::GetAnalyticsCounters() const {
    // The whole struct is copied under the lock, so the counters belong to the same moment.
    std::lock_guard lock(analyticsMutex_);
    return analyticsCounters_;
}

bool Server::IsAnalyticsBatchInFlight() const {
    std::lock_guard lock(analyticsMutex_);
    return batchInFlight_;
}

std::int32_t Server::GetAnalyticsRetryLevel() const {
    std::lock_guard lock(analyticsMutex_);
    return retryLevel_;
}

} // namespace yq::studio
