// Voxel database storage: block store allocation from several threads, the record
// file against plain stdio on the same bytes, random BT access in both storages,
// and the load limiter thrashing under a small preferred load.

#include "Database/Private/BtStorage/MemoryBtStorage.h"
#include "Database/Private/BtStorage/PagedBtStorage.h"
#include "Database/Private/PagedRecordFile.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

using namespace yq::database;

std::vector<BlockBytes> Constants() {
    BlockBytes z{}, o;
    o.fill(0xFF);
    return {z, o};
}

// ---- block store -------------------------------------------------------------------

BlockStore* g_store = nullptr;

void BM_BlockStoreAllocateRelease(benchmark::State& state) {
    if (state.thread_index() == 0) g_store = new BlockStore(std::uint64_t(1024));
    std::vector<std::uint32_t> held(256);
    for (auto _ : state) {
        for (auto& h : held) h = g_store->Allocate();
        for (auto h : held) g_store->Release(h);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(held.size()));
    if (state.thread_index() == 0) {
        delete g_store;
        g_store = nullptr;
    }
}
BENCHMARK(BM_BlockStoreAllocateRelease)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

// ---- record file against stdio -----------------------------------------------------

constexpr std::size_t kRecordBytes = 8 << 20;

// Plain buffered writes and reads of the same bytes through one C stream.
double StdioWriteReadSeconds(FILE* f, const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& back) {
    const auto t0 = std::chrono::steady_clock::now();
    std::fseek(f, 0, SEEK_SET);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fflush(f);
    std::fseek(f, 0, SEEK_SET);
    benchmark::DoNotOptimize(std::fread(back.data(), 1, back.size(), f));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// An 8 MiB record rewritten and read back. The counter "vs_stdio" is the share of
// plain stdio's speed on the same bytes, timed in the same run (goal: 0.7).
void BM_RecordFileWriteRead(benchmark::State& state) {
    const std::string path = DbFileSystem::Get().TempFileName({});
    auto file = std::move(*PagedRecordFile::Create(path, true, DbFileSystem::Get()));
    const std::uint64_t id = *file->CreateRecord();
    std::vector<std::uint8_t> data(kRecordBytes, 7), back(kRecordBytes);
    FILE* plain = std::tmpfile();
    double recordSeconds = 0, stdioSeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        {
            auto w = file->OpenWriter(id);
            (void)w->Write(data.data(), data.size());
            (void)w->Close();
        }
        auto r = file->OpenReader(id);
        (void)r->Read(back.data(), back.size());
        benchmark::DoNotOptimize(back.data());
        recordSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        stdioSeconds += StdioWriteReadSeconds(plain, data, back);
        state.ResumeTiming();
    }
    std::fclose(plain);
    state.counters["vs_stdio"] = recordSeconds > 0 ? stdioSeconds / recordSeconds : 0;
    state.SetBytesProcessed(state.iterations() * std::int64_t(2 * kRecordBytes));
}
BENCHMARK(BM_RecordFileWriteRead)->Unit(benchmark::kMillisecond);
// bench-goal: BM_RecordFileWriteRead vs_stdio >= 0.7

void BM_StdioWriteRead(benchmark::State& state) {
    FILE* f = std::tmpfile();
    std::vector<std::uint8_t> data(kRecordBytes, 7), back(kRecordBytes);
    for (auto _ : state) StdioWriteReadSeconds(f, data, back);
    std::fclose(f);
    state.SetBytesProcessed(state.iterations() * std::int64_t(2 * kRecordBytes));
}
BENCHMARK(BM_StdioWriteRead)->Unit(benchmark::kMillisecond);

// ---- random BT access --------------------------------------------------------------

void RandomBtAccess(benchmark::State& state, IBtStorage& storage) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> coord(-256, 255);
    auto c = storage.CreateCursor(0, {0, 0, 0});
    const bool write = state.range(0) != 0;
    for (auto _ : state) {
        c->MoveTo(0, {coord(rng), coord(rng), coord(rng)});
        if (write) {
            bool created;
            c->GetWriteData(created)[0] = 1;
        } else {
            benchmark::DoNotOptimize(c->GetReadData());
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MemoryStorageRandom(benchmark::State& state) {
    BlockStore shared(Constants());
    LoadLimiter limiter(std::uint64_t(1) << 40);
    auto storage = MemoryBtStorage::Create(&shared, &limiter, 13);
    RandomBtAccess(state, *storage);
}
BENCHMARK(BM_MemoryStorageRandom)->Arg(0)->Arg(1);

void BM_PagedStorageRandom(benchmark::State& state) {
    BlockStore shared(Constants());
    LoadLimiter limiter(std::uint64_t(1) << 40);
    auto file = std::move(*PagedRecordFile::Create(DbFileSystem::Get().TempFileName({}), true, DbFileSystem::Get()));
    PagedBtStorage storage(&shared, file.get(), &limiter);
    RandomBtAccess(state, storage);
    state.counters["evictions"] = double(limiter.evictionCount);
    state.counters["reads"] = double(limiter.readCount);
    state.counters["load"] = double(limiter.GetCurrentLoad());
}
BENCHMARK(BM_PagedStorageRandom)->Arg(0)->Arg(1);

// Pages of a paged storage under a preferred load of a few pages: every new page
// evicts (and saves) an older one.
void BM_LimiterThrash(benchmark::State& state) {
    BlockStore shared(Constants());
    LoadLimiter limiter(std::uint64_t(state.range(0)));
    auto file = std::move(*PagedRecordFile::Create(DbFileSystem::Get().TempFileName({}), true, DbFileSystem::Get()));
    PagedBtStorage storage(&shared, file.get(), &limiter);
    int i = 0;
    for (auto _ : state) {
        auto c = storage.CreateCursor(0, {(i++ % 64) * 32, 0, 0});
        bool created;
        c->GetWriteData(created)[0] = std::uint8_t(i);
    }
    state.counters["evictions"] = double(limiter.evictionCount);
}
BENCHMARK(BM_LimiterThrash)->Arg(0)->Arg(256 << 10);

} // namespace
