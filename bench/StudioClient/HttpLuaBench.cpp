// Script HTTP requests: 1,000 small GETs from a local server delivered through
// HttpLua (transfers on a pool, results collected per "frame") against the same GETs
// made back to back with bare libcurl easy handles on one thread. The frame side
// never waits on a transfer; the figure of interest is the wall time ratio.

#include "Core/Thread/ThreadPool.h"
#include "Network/Stream/LocalHttpServer.h"
#include "Studio/Client/HttpLua.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>
#include <thread>

namespace {

constexpr int kRequests = 1000;

yq::test::LocalHttpServer& Server() {
    static yq::test::LocalHttpServer server([](const yq::test::HttpRequestSeen&) {
        yq::test::HttpAnswer a;
        a.body = "small answer";
        return a;
    });
    return server;
}

size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

void BareCurl(benchmark::State& state) {
    const std::string url = Server().Url("/x");
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            CURL* h = curl_easy_init();
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
            benchmark::DoNotOptimize(curl_easy_perform(h));
            curl_easy_cleanup(h);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

void ThroughHttpLua(benchmark::State& state) {
    const std::string url = Server().Url("/x");
    yq::ThreadPool pool(static_cast<uint64_t>(state.range(0)), "BenchLongPool");
    for (auto _ : state) {
        yq::studio::HttpLua h(&pool);
        for (int i = 0; i < kRequests; ++i)
            h.Get(url, {}, 1);
        size_t delivered = 0;
        while (delivered < kRequests) {
            delivered += h.GetFinishedRequests(1).size();
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // the next frame
        }
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

} // namespace

BENCHMARK(BareCurl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ThroughHttpLua)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
