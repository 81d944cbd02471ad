// Queuing and batching 512 analytics events (the properties table converted and
// checked, a fresh event id, the event queued, then the queue written out as batch
// bodies of at most 25 events) against writing the same properties as JSON alone
// (goal: within 1.5x).

#include "Studio/Server/Server.h"

#include "Core/Guid.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <deque>
#include <string>

namespace {

using namespace yq;
using namespace yq::studio;

constexpr int kEvents = 512;

// A Lua state holding a typical properties table on top of its stack.
struct PropertiesState {
    PropertiesState() {
        L = luaL_newstate();
        luaL_openlibs(L);
        luaL_dostring(L, "return {level = 12, zone = 'north-east', score = 1234.5, won = true, "
                         "items = {'sword', 'shield', 'potion'}, pos = {x = 1.5, y = 2, z = -3}}");
    }
    ~PropertiesState() { lua_close(L); }
    PropertiesState(const PropertiesState&) = delete;
    PropertiesState& operator=(const PropertiesState&) = delete;
    lua_State* L = nullptr;
};

void BM_AnalyticsPropertiesAsJsonAlone(benchmark::State& state) {
    PropertiesState p;
    for (auto _ : state) {
        for (int i = 0; i < kEvents; ++i) {
            std::string json = AnalyticsPropertiesToJson(p.L, -1);
            benchmark::DoNotOptimize(json);
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_AnalyticsPropertiesAsJsonAlone);

void BM_AnalyticsQueueAndBatch(benchmark::State& state) {
    PropertiesState p;
    const std::string name = "match_finished";
    const std::string presence = "0f3c2a9e-presence";
    for (auto _ : state) {
        std::deque<AnalyticsEvent> queue;
        for (int i = 0; i < kEvents; ++i) {
            std::string json = AnalyticsPropertiesToJson(p.L, -1);
            if (json.size() > AnalyticsLimits::kMaxPropertiesBytes)
                state.SkipWithError("properties too large");
            queue.push_back({Guid::Generate().ToString(), name, presence, std::move(json)});
        }
        while (!queue.empty()) {
            std::uint64_t n = 0;
            std::string body = BuildAnalyticsBatchBody(queue, n);
            benchmark::DoNotOptimize(body);
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_AnalyticsQueueAndBatch);

} // namespace
