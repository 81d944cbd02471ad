// Analytics: the event's JSON form, the conversion of a script's properties table with
// its limits, and the whole cycle against a recording HTTP server on 127.0.0.1 that
// answers as each test scripts it: batches of at most 25, acknowledgments, final drops
// with their warning, resends with their waits, the bounded queue, attribution of
// client events, shutdown, and a frame that never waits.

#include "ServerTestSupport.h"

#include "Core/StringUtils.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/Thread/YQLog.h"
#include "Network/Stream/Http.h"
#include "Network/Stream/LocalHttpServer.h"

#include <fmt/format.h>
#include <lua.hpp>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace yq::studio {
namespace {

using servertest::ServerFixture;
using test::HttpAnswer;
using test::HttpRequestSeen;
using test::LocalHttpServer;

TEST(AnalyticsJson, EscapingAndTheEventForm) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The two std::string entries built with an explicit length matter for the zero byte: a plain
    // literal would end there and the case would test an empty string.
    const Case cases[] = {
        {"plain", "plain"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
        {std::string("\0", 1), "\\u0000"},
        {"\x7f\xc3\xa9\xff", "\x7f\xc3\xa9\xff"}, // 0x7F and high bytes unchanged
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringUtils::JsonEscape(c.in), c.out) << c.in;

    // The initialisers are the id, the name, the presence id and the properties. The properties
    // are JSON already and go in verbatim, while the quote in the name is escaped. An empty
    // presence id leaves its key out instead of writing an empty string.
    AnalyticsEvent e{"0123456789abcdef0123456789abcdef", "level\"up", "", "{\"a\":1}"};
    EXPECT_EQ(WriteAnalyticsEventJson(e),
              "{\"source_event_id\":\"0123456789abcdef0123456789abcdef\",\"name\":\"level\\\"up\","
              "\"properties\":{\"a\":1}}");
    // Once set, the presence id stands between the name and the properties and is escaped like the
    // name, so its line break becomes \n.
    e.presence_id = "p\n1";
    EXPECT_EQ(WriteAnalyticsEventJson(e),
              "{\"source_event_id\":\"0123456789abcdef0123456789abcdef\",\"name\":\"level\\\"up\","
              "\"presence_id\":\"p\\n1\",\"properties\":{\"a\":1}}");
}

// Level 0 means no wait and level n waits 2^(n-1) seconds, cut at 30: level 5 gives 16, and level
// 6 would give 32 but gives 30.
TEST(AnalyticsJson, RetryWaitsDoubleUpToThirtySeconds) {
    const double expected[] = {0, 1, 2, 4, 8, 16, 30, 30};
    for (std::int32_t level = 0; level < 8; ++level)
        EXPECT_EQ(AnalyticsRetryWaitSeconds(level), expected[level]) << level;
    // A level far past the cap must stay at 30. Doubling alone would have reached 32768 seconds
    // here.
    EXPECT_EQ(AnalyticsRetryWaitSeconds(16), 30);
}

// Converts the value of a Lua expression: the JSON, or "error: <text>".
std::string Convert(const std::string& expression) {
    // Each call gets a state of its own, so no global or changed library table carries over from
    // one expression to the next.
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::string out;
    // Putting "return " in front leaves the expression's value on top of the stack, where index -1
    // finds it.
    if (luaL_dostring(L, ("return " + expression).c_str()) != LUA_OK) {
        // An expression that itself fails gets a prefix of its own, so it can't pass for an error
        // of the conversion. The text is copied into out before lua_close frees Lua's strings.
        out = std::string("lua: ") + lua_tostring(L, -1);
    } else {
        // The conversion runs outside a protected call, where a raised Lua error would end the
        // process. Its limits arrive as C++ exceptions instead, and catching them here lets
        // lua_close still run.
        try {
            out = AnalyticsPropertiesToJson(L, -1);
        } catch (const std::runtime_error& e) {
            out = std::string("error: ") + e.what();
        }
    }
    lua_close(L);
    return out;
}

// Most limits come as a pair, the largest value that passes and the first that fails: 96 and 97
// key bytes, 1024 and 1025 string bytes, 64 and 65 fields, 256 and 257 items. Changing a limit
// means moving both cases of its pair.
TEST(AnalyticsProperties, TablesBecomeCompactJsonWithinTheirLimits) {
    struct Case {
        std::string lua;
        std::string result;
    };
    // Shared by two situations: a sequence passed as the properties themselves, and a nested table
    // with a hole, which is no array and so has to be an object with string keys.
    const std::string keys = "error: TrackAnalytics: object properties must use string keys";
    // Floats with a whole value are written as integers when they fit in 64 signed bits: 3.0
    // becomes 3 and -2^63 fits exactly, while 2^63 is one too large and stays a double. For the
    // depth, the outer table counts as 1, so d in a.b.c.d is the fifth table and passes, and e is
    // the sixth and fails. Six arrays of 200 make 1206 values, above 1024.
    const Case cases[] = {
        {"{}", "{}"},
        {"{a = 1, b = true, c = 'x'}", ""}, // order is the table's; checked below
        {"{1, 2}", keys},
        {"{list = {1, 2, 3}}", "{\"list\":[1,2,3]}"},
        {"{e = {}}", "{\"e\":{}}"},
        {"{m = {[1] = 'a', [3] = 'c'}}", keys},
        {"{n = 3.0}", "{\"n\":3}"},
        {"{n = 2.5}", "{\"n\":2.5}"},
        {"{n = 2^63}", "{\"n\":9223372036854776000.0}"}, // a double
        {"{n = -2^63}", "{\"n\":-9223372036854775808}"},
        {"{n = math.maxinteger}", "{\"n\":9223372036854775807}"},
        {"{n = 1/0}", "error: TrackAnalytics: number values must be finite"},
        {"{n = 0/0}", "error: TrackAnalytics: number values must be finite"},
        {"{a = {b = {c = {d = {}}}}}", "{\"a\":{\"b\":{\"c\":{\"d\":{}}}}}"},
        {"{a = {b = {c = {d = {e = {}}}}}}", "error: TrackAnalytics: properties exceed max depth 5"},
        {"{f = print}", "error: TrackAnalytics: unsupported property value type: unsupported Lua type 6"},
        {"{co = coroutine.create(print)}", "error: TrackAnalytics: unsupported property value type: unsupported Lua type 8"},
        {"{[''] = 1}", "error: TrackAnalytics: property key length must be 1..96 bytes"},
        {"{[string.rep('k', 96)] = 1}", "{\"" + std::string(96, 'k') + "\":1}"},
        {"{[string.rep('k', 97)] = 1}", "error: TrackAnalytics: property key length must be 1..96 bytes"},
        {"{s = string.rep('x', 1024)}", "{\"s\":\"" + std::string(1024, 'x') + "\"}"},
        {"{s = string.rep('x', 1025)}", "error: TrackAnalytics: string value exceeds 1024 bytes"},
        {"(function() local t = {} for i = 1, 64 do t['k' .. i] = i end return t end)()", ""},
        {"(function() local t = {} for i = 1, 65 do t['k' .. i] = i end return t end)()",
         "error: TrackAnalytics: object has more than 64 fields"},
        {"{a = (function() local t = {} for i = 1, 256 do t[i] = i end return t end)()}", ""},
        {"{a = (function() local t = {} for i = 1, 257 do t[i] = i end return t end)()}",
         "error: TrackAnalytics: array has 257 items, max 256"},
        // 5 arrays of 200 values plus the 5 arrays themselves: 1005 values.
        {"(function() local t = {} for k = 1, 5 do local a = {} for i = 1, 200 do a[i] = i end t['a' .. k] = a end "
         "return t end)()",
         ""},
        {"(function() local t = {} for k = 1, 6 do local a = {} for i = 1, 200 do a[i] = i end t['a' .. k] = a end "
         "return t end)()",
         "error: TrackAnalytics: properties exceed 1024 values"},
        // Metatables are never consulted: the raw contents are written.
        {"setmetatable({}, {__index = function() error('boom') end, __pairs = function() error('boom') end})", "{}"},
        {"'text'", "error: TrackAnalytics: properties must be a table"},
    };
    for (const Case& c : cases) {
        const std::string got = Convert(c.lua);
        // An empty result asks for nothing more than the absence of a conversion error, because
        // the fields of a Lua table come in no fixed order and the full text can't be predicted.
        if (c.result.empty())
            EXPECT_EQ(got.rfind("error", 0), std::string::npos) << c.lua << " -> " << got;
        else
            EXPECT_EQ(got, c.result) << c.lua;
    }
    // Each field is looked for on its own, since any order of the four is right. The nested table
    // has a single field, so its text is predictable.
    const std::string mixed = Convert("{a = 1, b = true, c = 'x', z = {k = false}}");
    for (const char* part : {"\"a\":1", "\"b\":true", "\"c\":\"x\"", "\"z\":{\"k\":false}"})
        EXPECT_NE(mixed.find(part), std::string::npos) << mixed;
    // No key or value in the table holds a space, so any space found would have been added between
    // tokens.
    EXPECT_EQ(mixed.find(' '), std::string::npos) << "compact";
}

// Log lines from now on (the binary's test environment starts logging once).
class LogLines {
public:
    // The id is taken at construction, so the object has to be created before the calls whose log
    // lines a test wants to count. Lines from earlier tests then stay out of the count.
    LogLines() : since_(YQLog::Get().GetLastEntryId()) {}
    std::vector<std::string> Containing(const std::string& text) const {
        std::vector<std::string> out;
        for (auto& e : YQLog::Get().GetEntriesSince(since_))
            if (e.text.find(text) != std::string::npos)
                out.push_back(e.text);
        return out;
    }

private:
    std::uint64_t since_ = 0;
};

// Runs a server against the local HTTP server. The request handler and the wait hook run on other
// threads than the test, so seen_, answers_ and waits_ are shared through mutex_. Results reach
// the Server when the test calls DeliverAnalyticsResults, which stands in for a frame.
class Analytics : public ServerFixture {
protected:
    Analytics()
        : http_([this](const HttpRequestSeen& r) {
              HttpAnswer a;
              std::lock_guard lock(mutex_);
              // The request is recorded before its answer goes out, so Seen() can already count a
              // transfer that is still in flight.
              seen_.push_back(r);
              // Scripted answers are used up in the order they were added. With none left, the
              // reply acknowledges 25, the largest batch, so tests script just the answers they
              // care about.
              if (!answers_.empty()) {
                  a = answers_.front();
                  answers_.erase(answers_.begin());
              } else {
                  a.status = 200;
                  a.body = "{\"acknowledged\":25}";
              }
              return a;
          }) {}

    Server& Started(const std::string& key = "an-key") {
        Server& s = Make();
        // The address, the key and both hooks are set before Init, so nothing the server starts
        // can use the real wait or clock.
        s.platform.analyticsUrl = http_.Url("/events?token=q");
        s.platform.internalApiKey = key;
        // Stands in for the real pause before a resend: it notes the seconds and returns at once,
        // so tests can check the waits without spending them.
        s.analyticsWait = [this](double seconds, const std::shared_ptr<std::atomic<bool>>& cancel) {
            std::lock_guard lock(mutex_);
            if (!cancel->load()) // a resend cut off by shutdown waits for nothing
                waits_.push_back(seconds);
        };
        // The clock stands still at now_, which makes the ages in the attribution tests exact.
        s.appClock = [this] { return now_; };
        s.Init();
        return s;
    }
    // Has to be called before the request it is meant for arrives, otherwise that request takes
    // the default reply. The delay keeps a transfer in flight while a test queues more events.
    void Answer(int status, std::string body, std::chrono::milliseconds delay = {}) {
        std::lock_guard lock(mutex_);
        HttpAnswer a;
        a.status = status;
        a.body = std::move(body);
        a.delay = delay;
        answers_.push_back(a);
    }
    std::size_t Seen() {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }
    // Returns a copy made under the lock, so the caller can read it while further requests are
    // being recorded. An index not yet reached throws.
    HttpRequestSeen Request(std::size_t i) {
        std::lock_guard lock(mutex_);
        return seen_.at(i);
    }
    // Frames until no batch is in flight and n requests arrived (bounded by a deadline
    // only a hang reaches).
    bool Settle(Server& s, std::size_t n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < until) {
            // Has to run in every turn: it takes in finished transfers and so lets the next batch
            // follow. Waiting for the requests alone would hang as soon as a second batch is
            // needed.
            s.DeliverAnalyticsResults();
            if (Seen() >= n && !s.IsAnalyticsBatchInFlight())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Queues n server-scoped events named e1..en through the script class.
    std::string Track(int n, const std::string& first = "1") {
        // n is the last number, not a count: Track(26, "2") queues e2 to e26, which are 25 events.
        // The result is the script's error text, empty on success.
        return Run("for i = " + first + ", " + std::to_string(n) +
                   " do Server:TrackAnalytics('e' .. i, {i = i}) end");
    }
    // Counts events by their id key. The same words inside a string value don't match, because
    // escaping puts a backslash before the closing quote.
    static std::size_t Events(const std::string& body) {
        std::size_t n = 0;
        for (std::size_t at = body.find("\"source_event_id\""); at != std::string::npos;
             at = body.find("\"source_event_id\"", at + 1))
            ++n;
        return n;
    }

    std::mutex mutex_;
    // Guarded by mutex_, as are answers_ and waits_. All of them are declared before http_, so
    // they exist before its handler can run and outlive it.
    std::vector<HttpRequestSeen> seen_;
    std::vector<HttpAnswer> answers_;
    std::vector<double> waits_;
    double now_ = 1000;
    LocalHttpServer http_;
    // Last: its workers (whose waits and answers reach the members above) are joined
    // first; the server's shutdown has cancelled their transfers by then.
    ThreadPools pools_{false};
};

// Every call here would be refused if it were checked: an empty name, a sequence as properties, a
// function value, an unknown client. That none of them reports an error shows that the test for
// key and address comes before all validation.
TEST_F(Analytics, WithoutTheKeyOrUrlNothingIsCheckedOrSent) {
    Server& s = Started("");
    EXPECT_EQ(Run("Server:TrackAnalytics('', {1, 2})"), "");
    EXPECT_EQ(Run("Server:TrackAnalytics(string.rep('n', 500), {f = print}, 12345)"), "");
    // Now the other half: a key is present and the address is missing.
    s.platform.internalApiKey = "k";
    s.platform.analyticsUrl.clear();
    EXPECT_EQ(Run("Server:TrackAnalytics('', {})"), "");
    // Gives a transfer started by mistake time to reach the local server before the counts are
    // read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(s.GetAnalyticsQueueSize(), 0u);
    EXPECT_EQ(Seen(), 0u);
    const AnalyticsCounters k = s.GetAnalyticsCounters();
    EXPECT_EQ(k.accepted + k.retries + k.queue_full_drops + k.missing_identity_drops, 0u);
}

TEST_F(Analytics, ValidationErrorsQueueNothing) {
    Server& s = Started();
    Answer(200, "", std::chrono::milliseconds(0));
    struct Case {
        std::string call;
        std::string error; // empty: accepted
    };
    // In the case for the JSON size, each string and the array keep within their own limits.
    // Together they hold 22 strings of 1000 bytes, so the total of 22000 is what exceeds 16384.
    const Case cases[] = {
        {"Server:TrackAnalytics('', {})", "TrackAnalytics: name length must be 1..128 bytes"},
        {"Server:TrackAnalytics(string.rep('n', 129), {})", "TrackAnalytics: name length must be 1..128 bytes"},
        {"Server:TrackAnalytics('x', {1, 2})", "TrackAnalytics: object properties must use string keys"},
        {"Server:TrackAnalytics('x', {}, 77)", "TrackAnalytics: clientID 77 not connected and outside the 120s "
                                               "attribution window"},
        {"Server:TrackAnalytics('x', {s = string.rep('x', 1000), t = string.rep('y', 1000), "
         "u = (function() local a = {} for i = 1, 20 do a[i] = string.rep('z', 1000) end return a end)()})",
         "TrackAnalytics: properties JSON exceeds 16384 bytes"},
        {"Server:TrackAnalytics(string.rep('n', 128), {})", ""},
        {"Server:TrackAnalytics('explicit nil client', {}, nil)", ""}, // server-scoped
        {"Server:TrackAnalytics('x', 'text')", "TrackAnalytics: properties must be a table"},
        {"Server:TrackAnalytics('x')", "no matching function call takes this number of arguments"},
    };
    for (const Case& c : cases) {
        const std::string error = Run(c.call);
        if (c.error.empty())
            EXPECT_EQ(error, "") << c.call;
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << c.call << " -> " << error;
    }
    // The first accepted call, the one with the 128-byte name, is sent at once. Its batch
    // therefore holds one event although a later call is accepted too, and finding that name in it
    // shows that the refused calls before it queued nothing.
    ASSERT_TRUE(Settle(s, 1));
    EXPECT_EQ(Events(Request(0).body), 1u);
    EXPECT_NE(Request(0).body.find(std::string(128, 'n')), std::string::npos);
}

TEST_F(Analytics, ABatchCarriesItsHeadersAndEventsInQueueOrder) {
    Server& s = Started("secret-key");
    auto viewer = s.CreateClientContext(5, "View");
    ASSERT_TRUE(viewer);
    // Client 5 can be attributed, while client 6 stays connected without a presence id.
    viewer->presenceId = "presence-5";
    auto anonymous = s.CreateClientContext(6, "View");
    // The second value is the time of leaving. Client 9 left 100 seconds ago, inside the
    // 120-second window, and client 10 left 130 seconds ago, outside it.
    s.recentlyDisconnected[9] = {"presence-9", now_ - 100};
    s.recentlyDisconnected[10] = {"presence-10", now_ - 130};
    Answer(200, "{\"acknowledged\":1}", std::chrono::milliseconds(200)); // holds the first batch
    ASSERT_EQ(Run("Server:TrackAnalytics('first', {})"), "");
    ASSERT_EQ(Run("Server:TrackAnalytics('client', {score = 3.0, tags = {'a', 'b'}}, 5)"), "");
    ASSERT_EQ(Run("Server:TrackAnalytics('departed', {}, 9)"), "");
    EXPECT_NE(Run("Server:TrackAnalytics('gone', {}, 10)").find("clientID 10 not connected"), std::string::npos);
    {
        LogLines log;
        // A connected client without a presence id is no script error: the call succeeds, and the
        // event is dropped and counted. Both drops count, although the log line appears once.
        ASSERT_EQ(Run("Server:TrackAnalytics('nobody', {}, 6)"), "");
        ASSERT_EQ(Run("Server:TrackAnalytics('nobody', {}, 6)"), "");
        EXPECT_EQ(log.Containing("because clientID 6 has no platform presenceId").size(), 1u) << "rate limited";
    }
    EXPECT_EQ(s.GetAnalyticsCounters().missing_identity_drops, 2u);
    // The event in flight is still part of the queue until its result is delivered, so the three
    // are the one being sent and the two waiting behind it.
    EXPECT_EQ(s.GetAnalyticsQueueSize(), 3u);
    ASSERT_TRUE(Settle(s, 2));

    const HttpRequestSeen first = Request(0);
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.target, "/events?token=q");
    const std::size_t type = first.head.find("Content-Type: application/json");
    const std::size_t key = first.head.find("X-Internal-Api-Key: secret-key");
    ASSERT_NE(type, std::string::npos);
    ASSERT_NE(key, std::string::npos) << "loopback carries the key";
    EXPECT_LT(type, key);
    ASSERT_EQ(Events(first.body), 1u);
    // The start and the end together pin down the envelope around a single event. The id between
    // them is random and is checked further down.
    EXPECT_TRUE(first.body.starts_with("{\"events\":[{\"source_event_id\":\"")) << first.body;
    EXPECT_TRUE(first.body.ends_with("\",\"name\":\"first\",\"properties\":{}}]}")) << first.body;
    EXPECT_EQ(first.body.find("presence_id"), std::string::npos) << "server-scoped";

    const std::string second = Request(1).body;
    EXPECT_EQ(Events(second), 2u);
    EXPECT_NE(second.find("\"name\":\"client\",\"presence_id\":\"presence-5\",\"properties\":{"), std::string::npos)
        << second;
    EXPECT_NE(second.find("\"score\":3"), std::string::npos);
    EXPECT_NE(second.find("\"tags\":[\"a\",\"b\"]"), std::string::npos);
    EXPECT_LT(second.find("\"client\""), second.find("\"departed\""));
    EXPECT_NE(second.find("\"presence_id\":\"presence-9\""), std::string::npos);
    // Ids: 32 lowercase hex digits, different per event.
    const std::size_t at = first.body.find("\"source_event_id\":\"") + 19;
    // The position lies 19 bytes past the start of the key: the quoted name, the colon and the
    // opening quote. Exactly the 32 digits of the id follow.
    const std::string id = first.body.substr(at, 32);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(second.find(id), std::string::npos);
    EXPECT_EQ(s.GetAnalyticsQueueSize(), 0u);
    EXPECT_EQ(s.GetAnalyticsCounters().accepted, 3u);
}

TEST_F(Analytics, OutcomesOfABatchOfTwentyFive) {
    // The expected numbers cover the batch of 25 alone. The single event sent before it is
    // accepted in each case, which is why the checks below add 1.
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::size_t queueAfter;
        std::uint64_t accepted;
        std::uint64_t rejected;
        std::uint64_t retries;
        int finalDrops;
    };
    // A success status settles the batch when the body accounts for all its events: 20
    // acknowledged and 5 rejected make 25. With 20 acknowledged and no rejections the whole batch
    // stays queued and none counts as accepted. Status 400 drops all 25 for good, while 503, 429
    // and an unreadable body keep them for a resend.
    const Case cases[] = {
        {"acknowledged", 200, "{\"acknowledged\": 25}", 0, 25, 0, 0, 0},
        {"accepted without acknowledged", 202, "{\"accepted\":25}", 0, 25, 0, 0, 0},
        {"part rejected for good", 200, "{\"acknowledged\":20,\"rejected\":5}", 0, 20, 5, 0, 1},
        {"too few acknowledged", 200, "{\"acknowledged\":20}", 25, 0, 0, 1, 0},
        {"bad request", 400, "{\"error\":\"bad\nthing\"}", 0, 0, 25, 0, 1},
        {"unavailable", 503, "busy", 25, 0, 0, 1, 0},
        {"rate limited", 429, "", 25, 0, 0, 1, 0},
        {"odd body", 200, "<html>acknowledged</html>", 25, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The fixture lives through all cases, so what the previous one recorded or left
            // unused must go before the next server starts.
            std::lock_guard lock(mutex_);
            seen_.clear();
            waits_.clear();
            answers_.clear();
        }
        // The first event goes out alone and is held while 25 more queue; its answer
        // starts the batch of 25, whose answer is the case; a resend then hangs.
        Answer(200, "{\"acknowledged\":1}", std::chrono::milliseconds(300));
        Answer(c.status, c.body);
        {
            std::lock_guard lock(mutex_);
            HttpAnswer hang;
            hang.hang = true;
            answers_.push_back(hang);
        }
        Server& s = Started();
        ASSERT_EQ(Track(1), "");
        ASSERT_EQ(Track(26, "2"), "");
        // Created before the first delivery, so the warning about a final drop falls into its
        // range.
        LogLines log;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < until) {
            s.DeliverAnalyticsResults();
            // Settle would not do here, because a resend that hangs keeps its batch in flight. The
            // loop ends when the resend has arrived as the third request, or when the second one
            // is answered and nothing follows.
            if (Seen() >= 3 || (Seen() == 2 && !s.IsAnalyticsBatchInFlight()))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_GE(Seen(), 2u);
        EXPECT_EQ(Events(Request(1).body), 25u);
        const AnalyticsCounters k = s.GetAnalyticsCounters();
        EXPECT_EQ(k.accepted, 1 + c.accepted);
        EXPECT_EQ(k.permanent_rejected, c.rejected);
        EXPECT_EQ(k.retries, c.retries);
        EXPECT_EQ(s.GetAnalyticsQueueSize(), c.queueAfter);
        EXPECT_EQ(Seen(), c.retries ? 3u : 2u) << "a retry resends at once";
        {
            std::lock_guard lock(mutex_);
            // The wait belongs to a batch that has already been resent, so the first resend after
            // a failure records none.
            EXPECT_TRUE(waits_.empty()) << "a batch that was no retry never waits";
        }
        const auto drops = log.Containing("TrackAnalytics final_drop");
        ASSERT_EQ(static_cast<int>(drops.size()), c.finalDrops);
        if (c.finalDrops == 1) {
            EXPECT_NE(drops[0].find(fmt::format("status={} events={}", c.status, c.rejected)), std::string::npos)
                << drops[0];
            // The counters in the line already include the batch being dropped: with 20 of 25
            // acknowledged it reads accepted:21 and permanent_rejected:5.
            EXPECT_NE(drops[0].find(fmt::format("counters={{accepted:{},retries:0,permanent_rejected:{},",
                                                1 + c.accepted, c.rejected)),
                      std::string::npos)
                << drops[0];
            // Matters for the 400 case, whose body contains a line break that would otherwise
            // split the log entry.
            EXPECT_EQ(drops[0].find('\n'), std::string::npos) << "control bytes become spaces";
            // Neither the key nor the query part of the address may reach the log.
            EXPECT_EQ(drops[0].find("an-key"), std::string::npos);
            EXPECT_EQ(drops[0].find("token"), std::string::npos);
        }
        server_.reset(); // cancels the hanging resend
    }
}

TEST_F(Analytics, TemporaryFailuresResendAfterGrowingWaits) {
    // Five failures and one success make six requests, all carrying the same single event.
    for (int i = 0; i < 5; ++i)
        Answer(503, "down");
    Answer(200, "{\"acknowledged\":1}");
    Server& s = Started();
    ASSERT_EQ(Track(1), "");
    ASSERT_TRUE(Settle(s, 6));
    EXPECT_EQ(s.GetAnalyticsQueueSize(), 0u);
    const AnalyticsCounters k = s.GetAnalyticsCounters();
    EXPECT_EQ(k.retries, 5u);
    EXPECT_EQ(k.accepted, 1u);
    // A success sets the level back, so a later failure starts again with an immediate resend.
    EXPECT_EQ(s.GetAnalyticsRetryLevel(), 0);
    // Held to the end of the test, so the vectors are read directly from here on: Seen and Request
    // lock the same mutex and would deadlock.
    std::lock_guard lock(mutex_);
    EXPECT_EQ(waits_, (std::vector<double>{1, 2, 4, 8})) << "the first failure is resent at once";
    // The same event every time.
    const std::string id = seen_[0].body.substr(seen_[0].body.find("\"source_event_id\""), 60);
    for (const HttpRequestSeen& r : seen_)
        EXPECT_NE(r.body.find(id), std::string::npos);
}

TEST_F(Analytics, ThirtyQueuedEventsGoAsTwentyFiveThenFive) {
    Answer(200, "{\"acknowledged\":1}", std::chrono::milliseconds(300));
    Server& s = Started();
    // The first event leaves alone and is held for 300 ms, so the other 30 are queued by the time
    // its answer frees the way: 25 go next, then 5.
    ASSERT_EQ(Track(31), "");
    EXPECT_EQ(s.GetAnalyticsQueueSize(), 31u);
    ASSERT_TRUE(Settle(s, 3));
    EXPECT_EQ(Seen(), 3u);
    EXPECT_EQ(Events(Request(0).body), 1u);
    EXPECT_EQ(Events(Request(1).body), 25u);
    EXPECT_EQ(Events(Request(2).body), 5u);
    // e2 opens the second request and e31 is in the last, so the split keeps the queue's order.
    EXPECT_NE(Request(1).body.find("\"name\":\"e2\""), std::string::npos);
    EXPECT_NE(Request(2).body.find("\"name\":\"e31\""), std::string::npos);
    EXPECT_EQ(s.GetAnalyticsCounters().accepted, 31u);
}

TEST_F(Analytics, ALargeBatchStopsBeforeSixtyFourKilobytes) {
    Answer(200, "{\"acknowledged\":1}", std::chrono::milliseconds(300));
    Server& s = Started();
    ASSERT_EQ(Track(1), "");
    // 16 events of about 15 KB each: four fit into one body.
    ASSERT_EQ(Run("for i = 1, 16 do Server:TrackAnalytics('big', {a = string.rep('x', 1000), "
                  "b = (function() local t = {} for k = 1, 14 do t[k] = string.rep('y', 1000) end return t end)()}) "
                  "end"),
              "");
    // Four events come to about 60 KB and a fifth would pass 65536 bytes, so size ends these
    // batches long before the count of 25. The 16 events need four requests, plus the one for the
    // first small event.
    ASSERT_TRUE(Settle(s, 5));
    EXPECT_EQ(Seen(), 5u);
    for (std::size_t i = 1; i < 5; ++i) {
        const std::string body = Request(i).body;
        EXPECT_LE(body.size(), 65536u);
        EXPECT_EQ(Events(body), 4u) << i;
    }
}

TEST_F(Analytics, AFullQueueDropsAndTheFrameNeverWaits) {
    {
        // Answer has no way to ask for a hanging reply, so the entry is added by hand.
        std::lock_guard lock(mutex_);
        HttpAnswer hang;
        hang.hang = true;
        answers_.push_back(hang);
    }
    Server& s = Started();
    LogLines log;
    const auto start = std::chrono::steady_clock::now();
    // The hanging event keeps its place in the queue, so 512 of the 514 fit and 2 are dropped. A
    // full queue is no script error, and the result stays empty.
    ASSERT_EQ(Track(514), "");
    // A call that waited for the hanging transfer would return only once the transfer's
    // low-speed check gave up on it.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              double(network::GetHttpLimits().lowSpeedSeconds))
        << "no call waited";
    EXPECT_EQ(s.GetAnalyticsQueueSize(), 512u);
    EXPECT_EQ(s.GetAnalyticsCounters().queue_full_drops, 2u);
    EXPECT_EQ(log.Containing("because queue is full (512)").size(), 1u) << "at most one every 5 s";
    EXPECT_TRUE(s.IsAnalyticsBatchInFlight());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The calls return before the transfer has necessarily reached the local server, so its
    // arrival is awaited. No result is delivered in this loop, and one request is all there can
    // be.
    while (Seen() < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(Seen(), 1u);
}

TEST_F(Analytics, ShutdownDropsTheQueueAndLateResults) {
    Answer(200, "{\"acknowledged\":1}", std::chrono::milliseconds(300));
    Server& s = Started();
    ASSERT_EQ(Track(3), "");
    // Called while the first event's answer is still held back, so one transfer is open and two
    // events wait behind it.
    s.Deinit();
    EXPECT_EQ(s.GetAnalyticsQueueSize(), 0u);
    EXPECT_FALSE(s.IsAnalyticsBatchInFlight());
    // Longer than the 300 ms delay of the answer, so a result that outlived the shutdown would be
    // there for the delivery that follows.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    s.DeliverAnalyticsResults();
    // Events dropped by the shutdown count neither as accepted nor as rejected.
    const AnalyticsCounters k = s.GetAnalyticsCounters();
    EXPECT_EQ(k.accepted + k.retries + k.permanent_rejected, 0u) << "the late result belongs to nobody";
}

} // namespace
} // namespace yq::studio
