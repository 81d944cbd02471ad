#pragma once
// KqEncImporter: the lower tier of the voxel scene importer. It reads the raw file
// through a buffer, reads ahead up to 32 encoded blocks, one a pool thread ("ENC\0"
// LZMA, "ENC1" zstd, "NOEN" stored), decodes them on the long-task pool and hands
// out the logical stream in file order through Read.
//
// Sizes come from the file, so they are capped before anything is sized by them: a
// block's decoded size at kMaxDecodedBlock, its encoded size at what the file still
// holds, and the read-ahead stops while the decoded bytes in flight pass
// kMaxBytesInFlight. Decoders write into the capped buffer and stop at its end.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <functional>

struct ZSTD_DCtx_s;

namespace yq::database {

// Where decode tasks run (the long-task pool, LongPoolTasks.h); kept abstract so
// that the reader does not depend on the pool's implementation.
class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    virtual std::uint64_t GetThreadCount() const = 0;
    virtual void Post(std::function<void()> task) = 0;
};

// Work on a decoded block right after its decoding, on the decoding thread: the
// result waits with the block for the reading thread (KqEncImporter::TakeBlockParse).
class BlockParser {
public:
    virtual ~BlockParser() = default;
    // bytes: the block's decoded bytes, kept for as long as the result keeps them.
    virtual std::shared_ptr<void> Parse(const std::shared_ptr<const std::uint8_t[]>& bytes, std::uint64_t size) = 0;
};

class KqEncImporter {
public:
    static constexpr std::uint32_t kTagLzma = 0x00434E45;   // "ENC\0"
    static constexpr std::uint32_t kTagZstd = 0x31434E45;   // "ENC1"
    static constexpr std::uint32_t kTagStored = 0x4E454F4E; // "NOEN"
    static constexpr std::size_t kDefaultBufferBytes = 0x80000;
    static constexpr std::uint64_t kMaxDecodedBlock = 64ull << 20;
    // Decoded size assumed for a block that states none (the exporter always states it).
    static constexpr std::uint64_t kUnstatedBlockCap = 1ull << 20;
    static constexpr std::uint64_t kMaxBytesInFlight = 256ull << 20;
    static constexpr int kMaxSlots = 32;

    struct Stats {
        std::uint64_t processedBytes = 0;
        std::uint64_t decompressedBytes = 0;
        std::uint64_t fileBytes = 0;
        std::uint64_t readOps = 0;
        std::uint64_t readMicros = 0;
        std::uint64_t compressedBlocks = 0;
        std::uint64_t decodeMicros = 0;
        std::uint64_t storedBlocks = 0;
        std::uint64_t decodeFailures = 0;
    };

    // file: read from its current position; not owned. pool: where blocks decode
    // (null: inline on the calling thread); not owned.
    KqEncImporter(FILE* file, std::size_t bufferBytes, TaskRunner* pool);
    ~KqEncImporter();
    KqEncImporter(const KqEncImporter&) = delete;
    KqEncImporter& operator=(const KqEncImporter&) = delete;

    // 0, or -1 when the stream ends or fails.
    int Read(void* destination, std::uint64_t n) {
        if (current >= 0) {
            Slot& s = slots[current];
            if (s.outputSize - s.outputPos >= n) {
                std::memcpy(destination, s.output.get() + s.outputPos, n);
                s.outputPos += n;
                stats.processedBytes += n;
                return 0;
            }
        }
        return ReadSpanning(destination, n);
    }
    // The next n bytes where they lie in the current decoded block, or null (nothing
    // read) when they do not lie whole in it. They stay valid until the reader moves
    // on; with block, *block then refers to the block's buffer, which stays as it is
    // for as long as a reference to it is kept.
    const std::uint8_t* ReadInPlace(std::uint64_t n, std::shared_ptr<const std::uint8_t[]>* block) {
        if (current < 0) return nullptr;
        Slot& s = slots[current];
        if (s.outputSize - s.outputPos < n) return nullptr;
        const std::uint8_t* p = s.output.get() + s.outputPos;
        s.outputPos += n;
        stats.processedBytes += n;
        if (block && block->get() != s.output.get()) *block = s.output;
        return p;
    }
    // Finishes the current block and makes the next decoded block current.
    int NextBlock(std::uint32_t tag);
    int ReadDecodeDataBlocksAhead(std::uint32_t tag);
    int LoadDataBlock(int slot, std::uint32_t tag);
    int DecodeDataBlock(int slot);
    // The pool task's: the decode, then the parser's work on the block.
    int DecodeAndParse(int slot);
    // The read statistics on the legacy log stream.
    void PrintReadStats(double seconds) const { PrintReadStats(stats, seconds); }
    static void PrintReadStats(const Stats& stats, double seconds);

    const Stats& GetStats() const { return stats; }
    // Blocks read ahead from now on are handed to parser after their decoding (null:
    // none are).
    void SetBlockParser(std::shared_ptr<BlockParser> parser) { blockParser = std::move(parser); }
    // Work this thread does while the block it needs next is still being decoded
    // (null: none): called, one piece at a time, until the block is ready or it
    // returns false (nothing left to do); each piece should be short, as the block
    // waits for this thread after it is ready.
    void SetWaitWork(std::function<bool()> work) { waitWork = std::move(work); }
    // When the current block has been read to its end, makes the next one current, as
    // the next Read would (0, or -1 when that fails).
    int StartNextBlockIfRead() {
        if (current >= 0 && slots[current].outputPos >= slots[current].outputSize)
            return NextBlock(0) < 0 ? -1 : 0;
        return 0;
    }
    // When nothing of the current block has been read yet: its parser and what that
    // made of it (cleared); else nulls.
    std::pair<BlockParser*, std::shared_ptr<void>> TakeBlockParse() {
        if (current < 0 || slots[current].outputPos != 0) return {};
        Slot& s = slots[current];
        return {s.parser.get(), std::move(s.parsed)};
    }
    // Passes over n bytes of the current block (the caller knows it holds them).
    void SkipInBlock(std::uint64_t n) {
        slots[current].outputPos += n;
        stats.processedBytes += n;
    }
    // The size of the current decoded block's buffer (0 between blocks).
    std::uint64_t GetCurrentBlockBytes() const { return current >= 0 ? slots[current].outputCapacity : 0; }
    int GetSlotCount() const { return slotCount; }

private:
    struct Slot {
        std::uint32_t state = 0;
        std::uint32_t kind = 0;
        std::uint64_t sequence = ~std::uint64_t(0);
        std::uint64_t statedSize = ~std::uint64_t(0);
        float decodeMicros = 0;
        int result = -1;
        std::future<int> pending;
        // Taken by whichever decodes the block first: its pool task or the reading
        // thread once it needs the block.
        std::shared_ptr<std::atomic<bool>> claim;
        std::shared_ptr<BlockParser> parser; // the one set when the block was read
        std::shared_ptr<void> parsed;
        std::vector<std::uint8_t> input;
        // Shared with the readers of ReadInPlace; a buffer still referenced is never
        // written again (the slot takes a fresh one).
        std::shared_ptr<std::uint8_t[]> output;
        std::uint64_t outputCapacity = 0;
        std::uint64_t outputSize = 0;
        std::uint64_t outputPos = 0;
        ZSTD_DCtx_s* zstd = nullptr;
    };

    int ReadSpanning(void* destination, std::uint64_t n);
    bool Fill(std::size_t want); // at least `want` unread bytes in the raw buffer
    bool RawRead(void* destination, std::uint64_t n);
    std::uint64_t RawRemaining() const;
    bool GrowOutput(Slot& s, std::uint64_t bytes);
    // Output buffers let go by their last holder wait here to be taken again, so a
    // load does not map and fault in fresh pages for every block.
    struct SpareBuffers {
        static constexpr std::size_t kMax = 2 * kMaxSlots;
        std::mutex mutex;
        std::vector<std::pair<std::uint8_t*, std::uint64_t>> buffers; // bytes, size
        ~SpareBuffers() {
            for (auto& b : buffers) delete[] b.first;
        }
    };
    std::shared_ptr<SpareBuffers> spare = std::make_shared<SpareBuffers>();
    void FreeSlot(int slot);
    void LogError(const char* text) const;

    FILE* file;
    std::int64_t fileEnd = -1; // size of the file, -1 when unknown
    std::int64_t filePos = 0;
    std::unique_ptr<std::uint8_t[]> buffer;
    std::size_t capacity = 0;
    std::size_t filled = 0;
    std::size_t pos = 0;
    Slot slots[kMaxSlots];
    int slotCount = 1;
    TaskRunner* pool;
    std::vector<int> freeSlots;
    std::deque<int> queue;
    int current = -1;
    std::uint64_t sequence = 0;
    // A block read ahead failed to load: reported when the blocks before it have
    // been read, where a reader without a pool meets it too.
    int readAheadFailure = 0;
    std::shared_ptr<BlockParser> blockParser;
    std::function<bool()> waitWork;
    Stats stats;
};

} // namespace yq::database
