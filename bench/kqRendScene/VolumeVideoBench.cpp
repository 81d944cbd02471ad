// Volume-video files: loading raw, zstd and LZMA files against bare decoding of the
// same blocks, writing with the timelines at the start against copying a file of the
// same size, and DeserializeGElms against memcpy of the same bytes.

#include "Database/Private/ImportExport/LzmaCodec.h"
#include "kqRendScene/VolumeVideoStreams.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Coder = _PrecompiledRAtomManag;
namespace fs = std::filesystem;

// 64 timelines of 4 states make 256 states. Each holds 32 KiB of texels and 8 KiB of gelms, so a
// full set decodes to 10 MiB.
constexpr int kTimelines = 64;
constexpr int kStatesPer = 4;
constexpr int kTSegms = 8;         // of 32 x 32 texels at 32 bits: 4 KiB each
constexpr int kGelms = 1024;       // 8 KiB of gelms per state
constexpr std::int32_t kTSegmBytes = kTSegms * 4096;

// The bytes depend only on seed and length, which lets Files rebuild exactly the blocks that Fill
// stored. The base value rises by 3 every 16 bytes, so byte 40 starts from 2 * 3 = 6; where the
// low three bits of x are zero, about one byte in eight, the top byte of x is added. Sums wrap at
// 256.
std::vector<std::uint8_t> StateBytes(int seed, std::size_t n) {
    // Texel-like data: smooth runs with some noise, so the codecs have work to do.
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = 2463534242u + std::uint32_t(seed);
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v[i] = std::uint8_t((i / 16) * 3 + ((x & 7) == 0 ? x >> 24 : 0));
    }
    return v;
}

// Fills a coder from memory with every state that the files will hold. The header is added first,
// because the record that receives the data is looked up by the index it returns.
void Fill(Coder& c) {
    for (int t = 0; t < kTimelines; ++t) {
        // The 64 timelines lie on an 8 by 8 grid, t = 10 at (2, 1), so no two ask for the same
        // position.
        const std::int32_t tl = c.GetOrAlloc(Coder::_RAtomPos(t % 8, t / 8, 0, 0), kStatesPer);
        for (int s = 0; s < kStatesPer; ++s) {
            YQVVStateRecord r;
            // States follow each other without a gap: state 3 runs from 30 to 40, starting where
            // state 2 ends.
            r.start = s * 10;
            r.end = s * 10 + 10;
            r.tsegm.width = r.tsegm.height = 32;
            r.tsegm.bitsPerTexel = 32;
            r.tsegm.count = kTSegms;
            // The sizes have to agree with the fields above: 8 segments of 32 * 32 texels at 4
            // bytes are 32,768 bytes.
            r.tsegm.decodedSize = kTSegmBytes;
            r.geom.gelmsPerGChunk = 256;
            r.geom.bytesPerGElm = 8;
            r.geom.gelmCount = kGelms;
            r.geom.gchunkCount = kGelms / 256;
            r.geom.a1 = 32;
            r.geom.a2 = 13;
            r.geom.b1 = 45;
            r.geom.b2 = 13;
            r.geomDecodedSize = kGelms * 8;
            const std::int32_t st = c.AddRAtomStateHeader(255, tl, r);
            auto* rec = c.GetState(tl, st);
            // The Files constructor uses the same two seed formulas; changing them in one place
            // only would make the bare decoders work on different data than the loaders.
            const auto ts = StateBytes(t * 7 + s, kTSegmBytes), gs = StateBytes(t * 11 + s, kGelms * 8);
            rec->tsegm.InsertFromBuffer(c.Pool(), ts.data(), kTSegmBytes, false);
            rec->geom.InsertFromBuffer(c.Pool(), gs.data(), kGelms * 8, false);
            // Set by hand after both inserts, since this data comes from memory and not from a
            // file.
            rec->dataLoaded = 1;
        }
    }
}

// Lists (timeline, state) pairs up to timelineMan.end, passing over indices for which GetTimeline
// returns null. The arrays lie back to back in the vector, which is what the callers' cast to
// int32[2] relies on.
std::vector<std::array<std::int32_t, 2>> AllStates(Coder& c) {
    std::vector<std::array<std::int32_t, 2>> all;
    for (std::int32_t t = 0; t < c.timelineMan.end; ++t)
        if (auto* tl = c.GetTimeline(t))
            for (std::int32_t s = 0; s < tl->stateCount; ++s) all.push_back({t, s});
    return all;
}

// The states are written before the timelines, and both calls use the record index that OpenFile
// returned. A new coder is filled for each file, so the three files differ only in their encoding.
std::string WriteFile(const std::string& path, std::uint32_t mode, DataEncoding enc) {
    Coder c;
    Fill(c);
    const std::int32_t rec = c.OpenFile(path.c_str(), mode, 1, 255);
    const auto all = AllStates(c);
    c.WriteRAtomStatesBlock(rec, reinterpret_cast<const std::int32_t(*)[2]>(all.data()), std::int32_t(all.size()),
                            enc);
    c._WriteFileRAtomTimelines(rec, true);
    return path;
}

// Owns the temporary directory with the three test files and keeps the same blocks in compressed
// form. Entry i of zstdBlocks, lzmaBlocks and sizes belongs to the same data: even entries are
// texels of 32,768 bytes, odd ones gelms of 8,192 bytes, 512 entries in all.
struct Files {
    fs::path dir = fs::temp_directory_path() / "yqvv_bench";
    std::string raw, zstd, lzma;
    // The stored blocks of the files, for the bare decoders.
    std::vector<std::vector<std::uint8_t>> zstdBlocks, lzmaBlocks;
    std::vector<std::size_t> sizes;
    Files() {
        fs::create_directories(dir);
        raw = WriteFile((dir / "raw.yqvv").string(), STREAMING_WRITE_AT_START, DATA_ENCODING_RAW);
        zstd = WriteFile((dir / "zstd.yqvv").string(), STREAMING_WRITE_AT_START, DATA_ENCODING_ZSTD);
        lzma = WriteFile((dir / "lzma.yqvv").string(), STREAMING_WRITE_AT_START, DATA_ENCODING_LZMA);
        for (int t = 0; t < kTimelines; ++t)
            for (int s = 0; s < kStatesPer; ++s)
                for (const auto& bytes : {StateBytes(t * 7 + s, kTSegmBytes), StateBytes(t * 11 + s, kGelms * 8)}) {
                    // The buffer is made large enough for the worst case and then cut to the size
                    // that ZSTD_compress returns.
                    std::vector<std::uint8_t> z(ZSTD_compressBound(bytes.size()));
                    z.resize(ZSTD_compress(z.data(), z.size(), bytes.data(), bytes.size(), 3));
                    zstdBlocks.push_back(std::move(z));
                    std::vector<std::uint8_t> l;
                    yq::database::LzmaEncodeBlock(bytes.data(), bytes.size(), l);
                    lzmaBlocks.push_back(std::move(l));
                    sizes.push_back(bytes.size());
                }
    }
    ~Files() {
        // The overload with an error code reports a failed removal without throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Files& TheFiles() {
    static Files f;
    return f;
}

// A new coder per iteration means that nothing loaded earlier is reused; its construction and
// destruction are part of the time. The rate counts the 10 MiB of decoded data for each encoding,
// not the file size, so the three loaders can be compared directly.
void Load(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        Coder c;
        c.OpenFile(path.c_str(), STREAMING_READ_FILE, 0, 255);
        if (c._LoadFileHeader(true, 0) != 0) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(c.timelineMan.usedCount);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kTimelines * kStatesPer * (kTSegmBytes + kGelms * 8));
}

// TheFiles() is evaluated before Load enters its timed loop, so creating the files is not
// measured.
void BM_LoadRaw(benchmark::State& s) { Load(s, TheFiles().raw); }
void BM_LoadZstd(benchmark::State& s) { Load(s, TheFiles().zstd); }
void BM_LoadLzma(benchmark::State& s) { Load(s, TheFiles().lzma); }

// The same bytes read with one fread.
void BM_BareRead(benchmark::State& state) {
    std::vector<std::uint8_t> buf(fs::file_size(TheFiles().raw));
    for (auto _ : state) {
        std::FILE* f = std::fopen(TheFiles().raw.c_str(), "rb");
        benchmark::DoNotOptimize(std::fread(buf.data(), 1, buf.size(), f));
        std::fclose(f);
    }
}

void BM_BareZstd(benchmark::State& state) {
    Files& f = TheFiles();
    // Large enough for the bigger of the two block kinds; gelm blocks use only the first 8 KiB.
    std::vector<std::uint8_t> out(kTSegmBytes);
    // One context serves all blocks and iterations, so its allocation stays outside the loop.
    ZSTD_DCtx* d = ZSTD_createDCtx();
    for (auto _ : state)
        for (std::size_t i = 0; i < f.zstdBlocks.size(); ++i)
            benchmark::DoNotOptimize(
                ZSTD_decompressDCtx(d, out.data(), f.sizes[i], f.zstdBlocks[i].data(), f.zstdBlocks[i].size()));
    ZSTD_freeDCtx(d);
}

void BM_BareLzma(benchmark::State& state) {
    Files& f = TheFiles();
    std::vector<std::uint8_t> out(kTSegmBytes);
    for (auto _ : state)
        for (std::size_t i = 0; i < f.lzmaBlocks.size(); ++i)
            benchmark::DoNotOptimize(
                yq::database::LzmaDecodeBlock(f.lzmaBlocks[i].data(), f.lzmaBlocks[i].size(), out.data(), f.sizes[i]));
}

// Writing a file with the timelines at the start (data, then header and timelines
// in front of them) against copying a file of the same size.
void BM_WriteAtStart(benchmark::State& state) {
    Coder c;
    Fill(c);
    const auto all = AllStates(c);
    const std::string path = (TheFiles().dir / "w.yqvv").string();
    for (auto _ : state) {
        // Taken before opening: the number of records so far is the index of the one that OpenFile
        // appends.
        const std::int32_t rec = std::int32_t(c.files.size());
        c.OpenFile(path.c_str(), STREAMING_WRITE_AT_START, 1, 255);
        c.WriteRAtomStatesBlock(rec, reinterpret_cast<const std::int32_t(*)[2]>(all.data()), std::int32_t(all.size()),
                                DATA_ENCODING_RAW);
        c._WriteFileRAtomTimelines(rec, true);
    }
}

void BM_CopyFile(benchmark::State& state) {
    const std::string from = TheFiles().raw, to = (TheFiles().dir / "copy.bin").string();
    // Copies in pieces of 4 MiB and writes only the n bytes just read, so a 10 MiB file would go
    // in pieces of 4, 4 and 2 MiB.
    std::vector<std::uint8_t> buf(4194304);
    for (auto _ : state) {
        std::FILE* in = std::fopen(from.c_str(), "rb");
        std::FILE* out = std::fopen(to.c_str(), "wb");
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) std::fwrite(buf.data(), 1, n, out);
        std::fclose(in);
        std::fclose(out);
    }
}

// 128 KiB of 8-byte gelms at tile resolution 32 (in place) against memcpy.
constexpr std::size_t kGelmBytes = 131072;
// Gives 16,384 gelms with i in the low 32 bits and a scattered value below 65,536 in the high
// ones. For i = 100 that is 97,700 mod 65,536 = 32,164.
std::vector<std::uint64_t> GelmInput() {
    std::vector<std::uint64_t> g(kGelmBytes / 8);
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = std::uint64_t((i * 977) % (64 * 1024)) << 32 | i;
    return g;
}

void BM_DeserializeGElms(benchmark::State& state) {
    const auto in = GelmInput();
    std::vector<std::uint64_t> out(in.size());
    std::vector<std::uint64_t> segments(64);
    // Origins of 64 segments on an 8 by 8 grid with a step of 32, x in the low half and y in the
    // high half: i = 10 gives (64, 32).
    for (std::size_t i = 0; i < segments.size(); ++i) segments[i] = (i % 8) * 32 | std::uint64_t(i / 8 * 32) << 32;
    GElmFormat f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(DeserializeGElms(f, out.data(), in.data(), kGelmBytes, segments.data(), 64));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kGelmBytes));
}

// Uses the same input and byte count as BM_DeserializeGElms, so the two rates can be compared.
void BM_MemcpyGElms(benchmark::State& state) {
    const auto in = GelmInput();
    std::vector<std::uint64_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), kGelmBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kGelmBytes));
}

} // namespace

// Each measured operation is registered next to its baseline, so the two appear on neighbouring
// lines of the output.
BENCHMARK(BM_LoadRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadZstd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareZstd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLzma)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLzma)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAtStart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeserializeGElms);
BENCHMARK(BM_MemcpyGElms);
