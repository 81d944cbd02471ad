// The Lua annotation file from the full client and server record set, on the path its
// one writer (tools/luaapi) takes: each side's registration pass splits its records'
// definitions (SplitLuaDocDefinitions, as RunLuaApiPass does), then the text is written
// from those splits (LuaApiText). That sequence against joining the merged records' raw
// definition texts into one string, the least any writer of these records must do.
// "ratio" is (split + text) / join (goal: within 5x: one pass, no re-parsing per member),
// each side's records walked untimed just before it runs, so both start equally warm.
// "pass_split_us" is the passes' splits, "text_us" the text from them, "split_us" the
// time of splitting every definition once with CompileDefinition alone.

#include "Core/Script/LuaAnnotations.h"
#include "Studio/App/LuaApiFile.h"
#include "../TypesOnce.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

struct Input {
    yq::studio::LuaApiPass client; // each side's pass as the tool holds it
    yq::studio::LuaApiPass server;
    std::vector<yq::LuaDocClass> merged; // for the join: the records the file is written from
};

const Input& Records() {
    static const Input input = [] {
        yq::bench::RegisterStudioTypesOnce();
        Input in;
        in.client = yq::studio::RunLuaApiPass(true);
        in.server = yq::studio::RunLuaApiPass(false);
        in.merged = yq::MergeLuaDocRecords(in.client.records, in.server.records);
        return in;
    }();
    return input;
}

// What each pass does to its records after the registration: split every one.
void SplitAsThePassDoes(std::vector<yq::LuaDocClass>& records) {
    for (yq::LuaDocClass& rec : records)
        rec.split = yq::SplitLuaDocDefinitions(rec);
}

std::string JoinDefinitions(const std::vector<yq::LuaDocClass>& records) {
    std::string out;
    out.reserve(1 << 20);
    auto fns = [&](const std::vector<yq::LuaDocFunction>& list) {
        for (const yq::LuaDocFunction& f : list) {
            out += f.name;
            for (const std::string& p : f.params)
                out += p;
            for (const std::string& r : f.returns)
                out += r;
            out += f.description;
        }
    };
    for (const yq::LuaDocClass& c : records) {
        out += c.name;
        for (const auto& [def, text] : c.properties) {
            out += def;
            out += text;
        }
        fns(c.functions);
        fns(c.constructors);
        fns(c.operators);
    }
    return out;
}

// Splitting every definition once with CompileDefinition, which the writer must do: the
// share of the write that the definition grammar itself takes.
std::size_t SplitDefinitions(const std::vector<yq::LuaDocClass>& records) {
    std::size_t pieces = 0;
    auto fns = [&](const std::vector<yq::LuaDocFunction>& list) {
        for (const yq::LuaDocFunction& f : list) {
            for (const std::string& p : f.params)
                pieces += yq::LuaDocClass::CompileDefinition(p).size();
            for (const std::string& r : f.returns)
                pieces += yq::LuaDocClass::CompileDefinition(r).size();
        }
    };
    for (const yq::LuaDocClass& c : records) {
        for (const auto& [def, text] : c.properties)
            pieces += yq::LuaDocClass::CompileDefinition(def).size();
        fns(c.functions);
        fns(c.constructors);
        fns(c.operators);
    }
    return pieces;
}

void BM_WriteLuaAnnotations(benchmark::State& state) {
    const Input& in = Records();
    // The passes' records with their splits dropped, so each iteration splits them anew
    // as a run of the tool does.
    yq::studio::LuaApiPass client = in.client;
    yq::studio::LuaApiPass server = in.server;
    double passSplitSeconds = 0, textSeconds = 0, joinSeconds = 0, splitSeconds = 0;
    std::size_t bytes = 0;
    // Each side's records are walked once, untimed, just before it runs, so both read
    // records as warm: the ratio is the tool's work against the join's, not the cache's.
    const auto warm = [](const std::vector<yq::LuaDocClass>& records) {
        benchmark::DoNotOptimize(JoinDefinitions(records).size());
    };
    for (auto _ : state) {
        for (yq::LuaDocClass& r : client.records)
            r.split.reset();
        for (yq::LuaDocClass& r : server.records)
            r.split.reset();
        warm(client.records);
        warm(server.records);
        const auto t0 = std::chrono::steady_clock::now();
        SplitAsThePassDoes(client.records);
        SplitAsThePassDoes(server.records);
        const auto t1 = std::chrono::steady_clock::now();
        std::string text = yq::studio::LuaApiText(client, server);
        const auto t2 = std::chrono::steady_clock::now();
        warm(in.merged);
        const auto t2w = std::chrono::steady_clock::now();
        std::string joined = JoinDefinitions(in.merged);
        const auto t3 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(SplitDefinitions(in.merged));
        const auto t4 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(joined.data());
        bytes = text.size();
        const double passSplit = std::chrono::duration<double>(t1 - t0).count();
        const double write = std::chrono::duration<double>(t2 - t1).count();
        passSplitSeconds += passSplit;
        textSeconds += write;
        joinSeconds += std::chrono::duration<double>(t3 - t2w).count();
        splitSeconds += std::chrono::duration<double>(t4 - t3).count();
        state.SetIterationTime(passSplit + write);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["write_us"] = (passSplitSeconds + textSeconds) / n * 1e6;
    state.counters["pass_split_us"] = passSplitSeconds / n * 1e6;
    state.counters["text_us"] = textSeconds / n * 1e6;
    state.counters["join_us"] = joinSeconds / n * 1e6;
    state.counters["split_us"] = splitSeconds / n * 1e6;
    state.counters["ratio"] = joinSeconds > 0 ? (passSplitSeconds + textSeconds) / joinSeconds : 0;
    state.counters["classes"] = static_cast<double>(in.merged.size());
    state.counters["file_kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_WriteLuaAnnotations)->UseManualTime()->Unit(benchmark::kMicrosecond);
// bench-goal: BM_WriteLuaAnnotations ratio <= 5

} // namespace
