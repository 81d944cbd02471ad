// The Lua annotation file from the full client and server record set: one write
// (WriteLuaAnnotations) against joining the same records' raw definition texts into one
// string, the least any writer of these records must do. "ratio" is write / join (goal:
// within 5x: one pass, no re-parsing per member). The records keep no split, as records
// taken from a registration are: the writer splits each definition once a process and
// joins the kept splits at every later write of the same records. "first_us" is a write
// that splits every record itself (records whose lists are new to the process, one a
// repetition); "kept_us" the write from the annotation pass's own splits. "split_us" is
// the time of splitting every definition once with CompileDefinition alone.

#include "Core/Script/LuaAnnotations.h"
#include "Studio/App/LuaApiFile.h"
#include "../TypesOnce.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

struct Input {
    std::vector<yq::LuaDocClass> records; // without splits: the write splits them
    std::vector<yq::LuaDocClass> kept;    // with the annotation pass's splits
    std::vector<std::uint16_t> enumIds;
    yq::LuaMemberForms forms;
};

const Input& Records() {
    static const Input input = [] {
        yq::bench::RegisterStudioTypesOnce();
        const yq::studio::LuaApiPass client = yq::studio::RunLuaApiPass(true);
        const yq::studio::LuaApiPass server = yq::studio::RunLuaApiPass(false);
        Input in;
        in.records = yq::MergeLuaDocRecords(client.records, server.records);
        in.kept = in.records;
        for (yq::LuaDocClass& r : in.records)
            r.split.reset();
        in.enumIds = client.enumIds;
        in.forms = client.forms;
        for (const auto& [cls, fns] : server.forms)
            in.forms[cls].insert(fns.begin(), fns.end());
        return in;
    }();
    return input;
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
    double writeSeconds = 0, joinSeconds = 0, splitSeconds = 0, keptSeconds = 0;
    std::size_t bytes = 0;
    // The first write of records the process has not written: copies whose lists are
    // given new revisions (their items unchanged), so nothing split before stands for
    // them. The write of the benchmark's own records after it splits them again, untimed.
    double firstSeconds = 0;
    {
        std::vector<yq::LuaDocClass> renewed = in.records;
        for (yq::LuaDocClass& r : renewed) {
            r.properties.Edit([](auto&) {});
            r.functions.Edit([](auto&) {});
            r.constructors.Edit([](auto&) {});
            r.operators.Edit([](auto&) {});
        }
        const auto t0 = std::chrono::steady_clock::now();
        std::string text = yq::WriteLuaAnnotations(renewed, in.enumIds, in.forms);
        firstSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(yq::WriteLuaAnnotations(in.records, in.enumIds, in.forms).data());
    }
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::string text = yq::WriteLuaAnnotations(in.records, in.enumIds, in.forms);
        const auto t1 = std::chrono::steady_clock::now();
        std::string joined = JoinDefinitions(in.records);
        const auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(SplitDefinitions(in.records));
        const auto t3 = std::chrono::steady_clock::now();
        std::string fromKept = yq::WriteLuaAnnotations(in.kept, in.enumIds, in.forms);
        keptSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t3).count();
        benchmark::DoNotOptimize(fromKept.data());
        splitSeconds += std::chrono::duration<double>(t3 - t2).count();
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(joined.data());
        bytes = text.size();
        const double write = std::chrono::duration<double>(t1 - t0).count();
        writeSeconds += write;
        joinSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(write);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["write_us"] = writeSeconds / n * 1e6;
    state.counters["join_us"] = joinSeconds / n * 1e6;
    state.counters["split_us"] = splitSeconds / n * 1e6;
    state.counters["kept_us"] = keptSeconds / n * 1e6;
    state.counters["first_us"] = firstSeconds * 1e6;
    state.counters["ratio"] = joinSeconds > 0 ? writeSeconds / joinSeconds : 0;
    state.counters["classes"] = static_cast<double>(in.records.size());
    state.counters["file_kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_WriteLuaAnnotations)->UseManualTime()->Unit(benchmark::kMicrosecond);
// bench-goal: BM_WriteLuaAnnotations ratio <= 5

} // namespace
