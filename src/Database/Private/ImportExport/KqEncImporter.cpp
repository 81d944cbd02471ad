#include "Database/Private/ImportExport/KqEncImporter.h"

#include "Database/Private/ImportExport/LzmaCodec.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <zstd.h>

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <tuple>

namespace yq::database {
namespace {

std::uint64_t NowMicros() {
    return std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

bool IsBlockTag(std::uint32_t t) {
    return t == KqEncImporter::kTagLzma || t == KqEncImporter::kTagZstd || t == KqEncImporter::kTagStored;
}

std::uint32_t LoadU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

} // namespace

KqEncImporter::KqEncImporter(FILE* f, std::size_t bufferBytes, TaskRunner* pool) : file(f), pool(pool) {
    if (file) {
        filePos = ::ftello(file);
        if (filePos >= 0 && ::fseeko(file, 0, SEEK_END) == 0) {
            fileEnd = ::ftello(file);
            ::fseeko(file, filePos, SEEK_SET);
        }
        if (filePos < 0) filePos = 0;
    }
    capacity = bufferBytes;
    if (capacity) buffer.reset(new (std::nothrow) std::uint8_t[capacity]);
    if (!buffer) capacity = 0;
    // One block in flight a pool thread; a pool of one thread decodes inline.
    slotCount = pool ? int(std::clamp<std::uint64_t>(pool->GetThreadCount(), 1, kMaxSlots)) : 1;
    for (int i = 0; i < slotCount; ++i) {
        freeSlots.push_back(i);
        slots[i].zstd = ZSTD_createDCtx();
    }
}

KqEncImporter::~KqEncImporter() {
    for (Slot& s : slots) {
        // A task that has started touches its slot until it ends; one that has not
        // (a busy pool: a load that stopped before the blocks it read ahead) is
        // claimed here and then touches nothing, so the load does not wait for it.
        if (s.pending.valid() && !(s.claim && !s.claim->exchange(true))) s.pending.wait();
        if (s.zstd) ZSTD_freeDCtx(s.zstd);
    }
}

void KqEncImporter::LogError(const char* text) const {
    LegacyLog().PutColor(12).PutText(text).PutColor(7);
}

std::uint64_t KqEncImporter::RawRemaining() const {
    const std::uint64_t inBuffer = filled - pos;
    if (fileEnd < 0) return ~std::uint64_t(0);
    return inBuffer + std::uint64_t(std::max<std::int64_t>(fileEnd - filePos, 0));
}

bool KqEncImporter::Fill(std::size_t want) {
    while (filled - pos < want) {
        if (capacity == 0) {
            static std::atomic<bool> once{false};
            if (!once.exchange(true))
                LogError("Error: _KqEncImporter::Read: fread_buf wasn't initialized properly. Its size is zero.");
            return false;
        }
        if (pos > 0) {
            std::memmove(buffer.get(), buffer.get() + pos, filled - pos);
            filled -= pos;
            pos = 0;
        }
        if (filled == capacity) return false; // want more than the buffer holds
        const std::uint64_t t0 = NowMicros();
        const std::size_t got = file ? std::fread(buffer.get() + filled, 1, capacity - filled, file) : 0;
        stats.readMicros += NowMicros() - t0;
        ++stats.readOps;
        stats.fileBytes += got;
        filePos += std::int64_t(got);
        filled += got;
        if (got == 0) return false;
    }
    return true;
}

bool KqEncImporter::RawRead(void* destination, std::uint64_t n) {
    if (n == 0) return true; // an empty block's buffer may have no storage at all
    auto* out = static_cast<std::uint8_t*>(destination);
    // What the buffer holds first; large remainders straight from the file.
    const std::uint64_t have = std::min<std::uint64_t>(filled - pos, n);
    if (have) std::memcpy(out, buffer.get() + pos, have);
    pos += have;
    out += have;
    n -= have;
    if (n == 0) return true;
    if (n >= 64 && file) {
        const std::uint64_t t0 = NowMicros();
        const std::size_t got = std::fread(out, 1, n, file);
        stats.readMicros += NowMicros() - t0;
        ++stats.readOps;
        stats.fileBytes += got;
        filePos += std::int64_t(got);
        return got == n;
    }
    if (!Fill(std::size_t(n))) return false;
    std::memcpy(out, buffer.get() + pos, n);
    pos += n;
    return true;
}

int KqEncImporter::ReadSpanning(void* destination, std::uint64_t n) {
    auto* out = static_cast<std::uint8_t*>(destination);
    while (n > 0) {
        if (current < 0) {
            if (filled == pos && !Fill(1)) return -1;
            const std::uint64_t k = std::min<std::uint64_t>(filled - pos, n);
            std::memcpy(out, buffer.get() + pos, k);
            pos += k;
            out += k;
            n -= k;
            stats.processedBytes += k;
            continue;
        }
        Slot& s = slots[current];
        if (s.outputPos >= s.outputSize) {
            if (NextBlock(0) < 0) return -1;
            continue;
        }
        const std::uint64_t k = std::min(s.outputSize - s.outputPos, n);
        std::memcpy(out, s.output.get() + s.outputPos, k);
        s.outputPos += k;
        out += k;
        n -= k;
        stats.processedBytes += k;
    }
    return 0;
}

void KqEncImporter::FreeSlot(int i) {
    Slot& s = slots[i];
    s.sequence = ~std::uint64_t(0);
    s.state = 0;
    s.result = -1;
    s.statedSize = ~std::uint64_t(0);
    s.outputSize = s.outputPos = 0;
    s.parser.reset();
    s.parsed.reset();
    freeSlots.push_back(i);
}

int KqEncImporter::NextBlock(std::uint32_t tag) {
    if (current >= 0) {
        Slot& s = slots[current];
        if (s.outputPos < s.outputSize) return 0;
        FreeSlot(current);
        current = -1;
    }
    if (const int r = ReadDecodeDataBlocksAhead(tag); r < 0) return r;
    if (queue.empty()) return 0;
    const int i = queue.front();
    queue.pop_front();
    Slot& s = slots[i];
    if (s.pending.valid()) {
        try {
            while (waitWork && s.pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
                   waitWork()) {
            }
        } catch (...) {
            // the work's own failures are its to report; the block is taken below
        }
        if (s.claim && !s.claim->exchange(true)) {
            // Its task has not started (the pool is busy): decoded (and parsed, as
            // the task would) here, and the task, when it runs, finds the block taken
            // and leaves the slot alone.
            s.pending = {};
            s.result = DecodeAndParse(i);
        } else {
            try {
                s.result = s.pending.get();
            } catch (...) {
                s.result = -1; // a dropped or failed task
            }
        }
        s.claim.reset();
    }
    // Statistics are kept on this thread only: decode tasks leave their figures in
    // the slot.
    if (s.result < 0) {
        ++stats.decodeFailures;
        FreeSlot(i);
        return -1;
    }
    if (s.result == 0 && !s.parser && blockParser) {
        // Read ahead before the section gave its parser (a level's first blocks):
        // parsed here, as the pool would have parsed it.
        s.parser = blockParser;
        try {
            s.parsed = s.parser->Parse(s.output, s.outputSize);
        } catch (...) {
            s.parsed.reset(); // the reading thread reads the block itself
        }
    }
    if (s.kind != 1) {
        stats.decodeMicros += std::uint64_t(s.decodeMicros);
        stats.decompressedBytes += s.outputSize;
    }
    current = i;
    return 0;
}

int KqEncImporter::ReadDecodeDataBlocksAhead(std::uint32_t tag) {
    const std::size_t rounds = freeSlots.size();
    for (std::size_t r = 0; r < rounds; ++r) {
        // Bound the decoded bytes waiting in memory, whatever sizes the blocks state.
        std::uint64_t inFlight = 0;
        for (int q : queue) inFlight += slots[q].outputCapacity;
        if (!queue.empty() && inFlight > kMaxBytesInFlight) return 0;
        if (readAheadFailure < 0) return queue.empty() ? readAheadFailure : 0;
        const int i = freeSlots.back();
        const int loaded = LoadDataBlock(i, tag);
        if (loaded < 0) {
            LegacyLog().PutColor(12).PutText(
                "Error: _KqEncImporter::ReadDecodeDataBlocksAhead: Failed to load data block, code=");
            LegacyLog().PutInt(loaded).PutText("\n").PutColor(7);
            // Blocks read before it are handed out first, as when each block is
            // loaded only once the one before is read.
            readAheadFailure = loaded;
            return queue.empty() ? loaded : 0;
        }
        if (loaded == 0) return 1;
        freeSlots.pop_back();
        queue.push_back(i);
        Slot& s = slots[i];
        if (s.state != 3) s.state = 2;
        s.parser = blockParser;
        if (slotCount == 1 || !pool) {
            s.result = DecodeDataBlock(i);
        } else {
            s.claim = std::make_shared<std::atomic<bool>>(false);
            auto task = std::make_shared<std::packaged_task<int()>>(
                [this, i, claim = s.claim] { return claim->exchange(true) ? 0 : DecodeAndParse(i); });
            s.pending = task->get_future();
            pool->Post([task] { (*task)(); });
        }
        tag = 0;
    }
    return 0;
}

bool KqEncImporter::GrowOutput(Slot& s, std::uint64_t bytes) {
    if (bytes <= s.outputCapacity && s.output.use_count() <= 1) return true;
    std::uint64_t size = std::max(bytes, s.outputCapacity);
    std::uint8_t* taken = nullptr;
    {
        std::lock_guard lock(spare->mutex);
        for (auto& b : spare->buffers)
            if (b.second >= size) {
                std::tie(taken, size) = b;
                b = spare->buffers.back();
                spare->buffers.pop_back();
                break;
            }
    }
    try {
        if (!taken) taken = new std::uint8_t[size];
        s.output.reset(taken, [keep = spare, size](std::uint8_t* b) {
            std::lock_guard lock(keep->mutex);
            if (keep->buffers.size() < SpareBuffers::kMax) keep->buffers.emplace_back(b, size);
            else delete[] b;
        });
    } catch (const std::bad_alloc&) {
        delete[] taken; // a deleter that could not be stored does not run
        return false;
    }
    s.outputCapacity = size;
    return true;
}

int KqEncImporter::LoadDataBlock(int i, std::uint32_t tag) {
    Slot& s = slots[i];
    bool looked = false;
    if (tag == 0) {
        if (!Fill(4)) return 0; // fewer than 4 bytes left: no block follows
        tag = LoadU32(buffer.get() + pos);
        looked = true;
    }
    if (!IsBlockTag(tag)) return 0;
    if (looked) pos += 4;
    std::uint64_t size = 0;
    if (tag == kTagStored) {
        if (!RawRead(&size, 8)) return -1;
        if (size > kMaxDecodedBlock || size > RawRemaining()) return -2;
        if (!GrowOutput(s, std::max<std::uint64_t>(size, 1))) return -3;
        if (!RawRead(s.output.get(), size)) return -1;
        s.outputSize = size;
        s.outputPos = 0;
        s.statedSize = size;
        s.decodeMicros = 0;
        s.state = 3;
        s.kind = 1;
        s.result = 0;
        s.sequence = sequence++;
        ++stats.storedBlocks;
        return 1;
    }
    std::uint64_t encoded = 0;
    if (!RawRead(&size, 8) || !RawRead(&encoded, 8)) return -1;
    if (size > kMaxDecodedBlock || encoded > RawRemaining() || encoded > 2 * kMaxDecodedBlock) return -2;
    try {
        s.input.resize(encoded);
    } catch (const std::bad_alloc&) {
        return -3;
    }
    if (!RawRead(s.input.data(), encoded)) return -1;
    s.statedSize = size == 0 ? ~std::uint64_t(0) : size;
    if (!GrowOutput(s, size == 0 ? kUnstatedBlockCap : std::max<std::uint64_t>(size, 1))) return -3;
    s.sequence = sequence++;
    s.state = 1;
    s.kind = tag == kTagLzma ? 2 : 3;
    ++stats.compressedBlocks;
    return int(s.kind);
}

int KqEncImporter::DecodeAndParse(int i) {
    const int r = DecodeDataBlock(i);
    Slot& s = slots[i];
    if (r == 0 && s.parser) {
        try {
            s.parsed = s.parser->Parse(s.output, s.outputSize);
        } catch (...) {
            s.parsed.reset(); // the reading thread parses the block itself
        }
    }
    return r;
}

int KqEncImporter::DecodeDataBlock(int i) {
    Slot& s = slots[i];
    if (s.kind == 1) return 0;
    const std::uint64_t want = s.statedSize == ~std::uint64_t(0) ? s.outputCapacity : s.statedSize;
    s.outputPos = 0;
    const std::uint64_t t0 = NowMicros();
    // The output buffer comes back from the spares cold, its lines last read on
    // other cores (by the threads that wrote the block's BTs): each of the decoder's
    // short stores would wait for its line to be fetched. A fill takes the lines by
    // whole-line string stores first, so the decoder writes into lines this core
    // holds. A zstd block of 1 MiB then decodes in about 1.2 ms instead of 1.8, and
    // the fill takes about 0.15 ms of that.
    std::memset(s.output.get(), 0, want);
    std::int64_t produced = -1;
    if (s.kind == 2) {
        produced = LzmaDecodeBlock(s.input.data(), s.input.size(), s.output.get(), want);
    } else {
        const std::size_t r = ZSTD_decompressDCtx(s.zstd, s.output.get(), want, s.input.data(), s.input.size());
        if (!ZSTD_isError(r)) produced = std::int64_t(r);
    }
    s.decodeMicros = float(NowMicros() - t0);
    s.state = 3;
    if (produced < 0) {
        s.outputSize = 0;
        LogError("Error: _KqEncImporter::DecodeDataBlock: Block decoding failed!");
        return -1;
    }
    s.outputSize = std::uint64_t(produced);
    if (s.statedSize != ~std::uint64_t(0) && s.statedSize != s.outputSize) {
        LegacyLog().PutColor(12).PutText("Error: _KqEncImporter::DecodeDataBlock: Decoded data size is ");
        LegacyLog().PutText(TFmt::UInt64(s.outputSize, 0, '0', ',')).PutText(" of expected ");
        LegacyLog().PutText(TFmt::UInt64(s.statedSize, 0, '0', ',')).PutText(" bytes!").PutColor(7);
        s.outputSize = 0;
        return -1;
    }
    return 0;
}

void KqEncImporter::PrintReadStats(const Stats& stats, double t) {
    auto& log = LegacyLog();
    auto num = [](std::uint64_t v) { return TFmt::UInt64(v, 0, '0', ','); };
    auto dec = [](double v) { return TFmt::Float(float(v), 3, false); };
    const double readUs = double(std::max<std::uint64_t>(stats.readMicros, 1));
    const double decUs = double(std::max<std::uint64_t>(stats.decodeMicros, 1));
    log.PutText("Read ").PutText(num(stats.fileBytes)).PutText("B (est ");
    log.PutText(dec(double(stats.fileBytes) / readUs)).PutText("MB/s, ");
    log.PutText(dec(double(stats.fileBytes) * 1e-6 / std::max(t, 1e-6))).PutText("MB/total_s, fread took ");
    log.PutText(dec(double(stats.readMicros) * 1e-6)).PutText("s) from file in ").PutText(num(stats.readOps));
    log.PutText(" read ops (").PutText(dec(double(stats.readOps) / std::max(t, 1e-9))).PutText(" op/total_s).\n");
    log.PutText("Blocks ").PutText(num(stats.compressedBlocks + stats.storedBlocks)).PutText("; Compressed: ");
    log.PutText(num(stats.compressedBlocks)).PutText("; Non-compressed: ").PutText(num(stats.storedBlocks));
    log.PutText("\nDecompressed ").PutText(num(stats.decompressedBytes)).PutText("B (");
    log.PutText(dec(double(stats.decompressedBytes) / decUs)).PutText("MB/s, took ");
    log.PutText(dec(double(stats.decodeMicros) * 1e-6)).PutText("s) Processed ").PutText(num(stats.processedBytes));
    log.PutText("B (").PutText(dec(double(stats.processedBytes) * 1e-6 / std::max(t, 1e-9))).PutText("MB/total_s)\n");
}

} // namespace yq::database
