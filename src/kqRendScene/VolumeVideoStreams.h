#pragma once
// Volume-video store: coders (`_PrecompiledRAtomManag`) hold render-atom timelines of
// a voxel volume and their states (time-ranged tsegm and geometry data), filled from
// volume-video files or by the streaming client; `CoderMan` is the process-wide pool
// of coders, named by slot index.
//
// Index of this header:
//   _RAtomPos, RASTKey         node position of a render atom; plus a time range
//   _RAtomStateRec             one state with its _TSegmData and _GeomData lists
//   RAtomIndexMap              64 per-level hash tables: position -> timeline slot
//   _RAtomTimelineMan          timeline slots and the index
//   _FileRec                   one file (or link) a coder reads or writes
//   _tNonShrinkingBuffer       the coder's I/O buffer
//   _PrecompiledRAtomManag     the coder: files, timelines, loading, writing
//   CoderMan                   the pool of coders; their blocks come from gSizedAllocator
//
// Return values follow the legacy code: 0 (or a count) on success, -1 on failure,
// with the reason on the legacy log stream (red errors, yellow warnings).
// A coder is used by one thread at a time; CoderMan's table has its own mutex.

#include "kqRendScene/VolumeVideoFormat.h"
#include "kqRendScene/kqRendVolumeCompiledQuadBuffer/CompiledQuadBuffer.h"
#include "kqRendScene/kqRendVolumeCompiledQuadBuffer/GElmCodecs.h"
#include "kq_t/TCont.h"
#include "kq_t/tArray.h"
#include "kq_t/TSizedAllocator/TSizedAllocator.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

struct _PrecompiledRAtomManag {
    // ------------------------------------------------------------ positions

    struct _RAtomPos : YQVVPos {
        _RAtomPos() = default;
        _RAtomPos(std::int32_t x, std::int32_t y, std::int32_t z, int level, std::int32_t entity = -1);
        // From a voxel position in DC units and the node's size exponent s: the
        // coordinates shifted right by s, level s - 13.
        static _RAtomPos FromVoxel(const std::int32_t position[3], int shift, std::int32_t entity);

        std::int32_t GetEntityId() const { return entityId == 0xFFFF ? -1 : std::int32_t(entityId); }
        int GetLevel() const { return level; }
        void SetLevel(int l) { level = std::int8_t(l); }
        // -1 and 0 to 65534 fit; any other id is refused with the critical error line
        // (the id stays as it was) and false.
        bool SetEntityId(std::int32_t id);
        bool operator==(const _RAtomPos& o) const {
            return x == o.x && y == o.y && z == o.z && level == o.level && entityId == o.entityId;
        }
        // Coordinate a (0 x, 1 y, 2 z).
        std::int32_t& operator[](int a) { return a == 0 ? x : a == 1 ? y : z; }
        std::int32_t operator[](int a) const { return a == 0 ? x : a == 1 ? y : z; }
        std::array<std::int32_t, 3> Coords() const { return {x, y, z}; }
    };

    // ------------------------------------------------------------ state data

    struct _TSegmListElm {
        std::int32_t block = -1;
        std::uint16_t u = 0xFFFF, v = 0xFFFF; // atlas position of the tsegm's first texel
        _TSegmListElm* next = nullptr;
    };
    struct _GChunkListElm {
        std::int32_t block = -1;
        _GChunkListElm* next = nullptr;
    };

    struct _RAtomStateRec {
        // In memory a state's data are singly linked lists of fixed-size blocks of
        // the coder pool's allocator: one block per tsegm, one per gchunk.
        struct _TSegmData {
            TSegmHeader h;
            _TSegmListElm* head = nullptr;
            std::byte* heapBlock = nullptr; // the writer's one-block form (high nibble of encoding)

            std::int64_t BytesPerTSegm() const { return h.BytesPerTSegm(); }
            bool IsConsistent() const { return h.IsConsistent(); }
            // Cuts size bytes into tsegms of B bytes (the last one shorter), in order.
            std::int32_t InsertFromBuffer(TSizedAllocator& pool, const void* bytes, std::int64_t size,
                                          bool updateHeader);
            // One tsegm at the head; atlas x in bits 0-15, y in bits 32-47 (-1: none).
            std::int32_t InsertHead(TSizedAllocator& pool, const void* bytes, std::int64_t length,
                                    std::int64_t atlasPos, bool updateHeader);
            void PopHead(TSizedAllocator& pool, bool updateHeader);
            void ReleaseAll(TSizedAllocator& pool, bool updateHeader);
            // The tsegms one after another (each advancing by B, the last cut at the
            // decoded size); with a map each tsegm's atlas tile gets its serial number.
            std::int32_t SerializeTo(TSizedAllocator& pool, void* destination, TSegmIndexMap* map) const;
        };

        struct _GeomData {
            GeomHeader h;
            std::int32_t decodedSize = 0;
            _GChunkListElm* head = nullptr;
            std::byte* heapBlock = nullptr; // block encodings 1 and 2

            std::int64_t BytesPerGChunk() const { return h.BytesPerGChunk(); }
            bool IsConsistent() const { return h.IsConsistent(decodedSize); }
            GElmFormat Format(std::uint8_t resX, std::uint8_t resY) const {
                return GElmFormat{h.bytesPerGElm, h.a1, h.a2, h.b1, h.b2, resX, resY};
            }
            std::int32_t _AddGChunk(TSizedAllocator& pool, const void* bytes, std::int64_t length, bool append,
                                    bool updateHeader);
            std::int32_t InsertFromBuffer(TSizedAllocator& pool, const void* bytes, std::int64_t size,
                                          bool updateHeader);
            // The number of new gchunks, or -1 (gelm count past 65535, or no block).
            std::int32_t AppendGElms(TSizedAllocator& pool, const void* gelms, std::int32_t n);
            void PopHead(TSizedAllocator& pool, bool updateHeader);
            void ReleaseAll(TSizedAllocator& pool, bool updateHeader);
            std::int32_t SortGElmsByOcclusion(TSizedAllocator& pool, bool reverse);
            // Stored form of the gelms (atlas positions to segment numbers) for a tsegm
            // resolution; the number of defective gelms.
            std::int64_t _SerializeTo(TSizedAllocator& pool, void* destination, const TSegmIndexMap* map,
                                      int siblingGrouping, std::uint8_t resX, std::uint8_t resY) const;
            // Segment numbers to atlas positions; the number of defective gelms.
            std::int64_t DeserializeGElms(std::uint8_t resX, std::uint8_t resY, void* dst, const void* src,
                                          std::int64_t byteCount, const std::uint64_t* segments,
                                          std::int64_t entryCount) const;
            // The gelms copied out as stored (the last gchunk cut at the decoded size).
            std::int32_t CopyTo(TSizedAllocator& pool, void* destination) const;
        };

        std::int32_t start = 0, end = 0;
        std::uint8_t sourceFile = 255; // 255: none (states from the network)
        std::uint8_t dataLoaded = 0;
        std::uint64_t dataOffset = 0;
        _TSegmData tsegm;
        _GeomData geom;

        bool HasData() const { return tsegm.h.decodedSize > 0 || geom.decodedSize > 0; }
        bool IsDataLoaded() const { return dataLoaded == 1; }
    };

    struct _RAtomTimeline {
        _RAtomPos pos;
        std::uint32_t stateCapacity = 0;
        std::int32_t stateCount = 0;
        std::vector<_RAtomStateRec> states; // sorted by start
        std::int32_t nextFree = -1;         // free-list link while the slot is free

        // Room for one state at its place by start; its index, or -1.
        std::int32_t InsertAndGet(std::int32_t start, std::int32_t end);
        // Where InsertAndGet puts a state of that start (stateCount: at the end).
        std::int32_t InsertPosition(std::int32_t start) const;
        bool Reserve(std::int64_t capacity);
    };

    // ------------------------------------------------------------ timelines

    struct HTElm {
        std::uint64_t xy = 0;
        std::int32_t z = 0;
        std::int32_t index = -1;
        HTElm* next = nullptr;
    };

    struct LevelTable {
        static constexpr std::uint32_t kMinSize = 16;
        std::vector<HTElm*> buckets; // empty: the table has none
        std::uint32_t size = 0;
        std::int32_t count = 0;
        std::int64_t growThreshold = 1;
        std::int64_t shrinkThreshold = 0;
        bool Rehash(std::uint32_t newSize);
    };

    struct RAtomIndexMap {
        LevelTable tables[64];
        static std::uint32_t Hash(std::int32_t x, std::int32_t y, std::int32_t z) {
            return std::uint32_t(x) * 99277u + std::uint32_t(y) * 101209u + std::uint32_t(z) * 104729u;
        }
        static std::uint64_t PackXY(std::int32_t x, std::int32_t y) {
            return std::uint64_t(std::uint32_t(x)) | (std::uint64_t(std::uint32_t(y)) << 32);
        }
        std::int32_t Find(const std::int32_t pos[3], int level) const;
        // False when no element can be had (the table is unchanged then).
        bool Insert(const std::int32_t pos[3], int level, std::int32_t index);
        std::int32_t Remove(const std::int32_t pos[3], int level);
        void Clear();
    };

    struct _RAtomTimelineMan {
        static constexpr std::int32_t kGrowStep = 16384;
        std::vector<_RAtomTimeline> slots;
        std::vector<std::uint32_t> usedBits;
        std::int32_t freeHead = -1;
        std::int32_t end = 0; // highest used slot + 1
        std::int32_t usedCount = 0;
        RAtomIndexMap indexMap;
        // Testing seam: the n-th coming allocation of a timeline, a hash element or
        // state room fails (0: none).
        std::int32_t failAfter = 0;

        bool IsUsed(std::int32_t i) const {
            return i >= 0 && i < end && (usedBits[std::size_t(i) / 32] >> (i % 32)) & 1u;
        }
        _RAtomTimeline* Get(std::int32_t i) { return IsUsed(i) ? &slots[std::size_t(i)] : nullptr; }
        const _RAtomTimeline* Get(std::int32_t i) const { return IsUsed(i) ? &slots[std::size_t(i)] : nullptr; }

        std::int32_t GetOrAlloc(const _RAtomPos& pos, int level, std::int64_t reserve);
        // The allocation half of GetOrAlloc: a new timeline entered in the index.
        std::int32_t AllocTimeline(const _RAtomPos& pos, int level);
        std::int32_t RemoveFromIndex(std::int32_t i);
        void FreeSlot(std::int32_t i);
        // Releases every state's data and every timeline, and empties the index.
        void Clear(TSizedAllocator& pool);
        bool ShouldFail();
    };

    // ------------------------------------------------------------ files

    struct IOStats {
        std::uint64_t readOps = 0, bytesRead = 0, bytesFailedRead = 0, blocksRead = 0, stateRecordsRead = 0,
                      timelinesBlocksRead = 0, statesLoaded = 0, statesBlocksRead = 0;
        std::uint64_t writeOps = 0, bytesWritten = 0, bytesFailedWrite = 0, blocksWritten = 0,
                      stateRecordsWritten = 0, timelinesBlocksWritten = 0, statesWritten = 0,
                      statesBlocksWritten = 0;
    };

    struct _FileRec {
        static constexpr std::size_t kPathCapacity = 512; // 511 characters and the zero
        static constexpr std::size_t kRamBlock = 65536;
        struct FileCloser {
            void operator()(std::FILE* f) const { std::fclose(f); }
        };

        std::unique_ptr<std::FILE, FileCloser> file;
        std::uint32_t mode = 0;
        std::uint32_t writingState = 0;
        std::uint32_t timingMode = TIMING_FRAMES;
        std::int64_t framePeriod = kYQVVDefaultFramePeriod;
        std::uint32_t flags = 0; // bit 0 rewrite, bit 1 static, bit 2 stored only
        std::uint8_t tag = 0;
        std::int64_t prevPos = -1, curPos = 0;
        std::uint32_t placement = 0;
        std::int64_t timelinesOffset = -1;
        std::int8_t levelOffset = 0;
        IOStats stats;
        std::vector<std::unique_ptr<std::uint8_t[]>> ramBlocks;
        std::uint64_t ramSize = 0;
        char path[kPathCapacity] = {};
        // The size of a file opened for reading, for bounding counts read from it.
        std::int64_t knownSize = -1;
        bool headerLoaded = false; // a later header load leaves this file alone
        // States placed before others of their timeline move the later ones up; a
        // file in time order moves none. What one file may move grows with the state
        // records it brought (see TakeReorder).
        std::uint64_t reorderMoves = 0;
        std::uint64_t recordsTaken = 0;
        bool reorderRefused = false;

        bool IsWriting() const { return mode >= 1 && mode <= 3; }
        // Reads up to n items of itemSize bytes (from the RAM copy when there is one);
        // the number of whole items read.
        std::size_t Read(void* dst, std::size_t itemSize, std::size_t n);
        std::size_t Write(const void* src, std::size_t bytes);
        bool Seek(std::int64_t offset);
        std::int64_t GetFileSize(bool flush);
        // Bytes from the current position to the end of the file (0 when unknown).
        std::int64_t Remaining();
        std::int32_t MakeRAMCopy();
        void FreeRAMCopy();
    };

    // The coder's I/O buffer grows in steps of 8 MiB.
    using _tNonShrinkingBuffer = ::_tNonShrinkingBuffer;
    static constexpr std::int64_t kIOBufferStepWords = 1048576;

    struct StreamInfo {
        std::int32_t timingMode = 0;
        std::int64_t framePeriod = -1;
        std::int32_t timeStart = 2147483647, timeEnd = -2147483647 - 1;
        std::int32_t levelMin = 2147483647, levelMax = -2147483647 - 1;
        std::int32_t boxMin[3] = {2147483647, 2147483647, 2147483647};
        std::int32_t boxMax[3] = {-2147483647 - 1, -2147483647 - 1, -2147483647 - 1};
        std::uint64_t geomTimelines = 0, emptyTimelines = 0, corruptTimelines = 0, states = 0;
        // Timelines with states per level -13..18 (index level + 13), filled when asked;
        // levels outside that range are counted in `otherLevels`.
        static constexpr int kLevelLow = -13, kLevelCount = 32;
        std::uint64_t levelTimelines[kLevelCount] = {};
        std::uint64_t otherLevels = 0;
    };

    // A record each coder carries from its making to its closing, set up afresh by
    // both; nothing in the coder reads it (kept for what callers attach to a coder).
    struct SpareRecord {
        struct Entry {
            std::int64_t key = -1;
            std::int32_t value = 0;
        };
        std::int32_t first = 0, second = 1;
        std::int32_t third = 0, fourth = 4;
        std::int32_t limit = 2147483647;
        std::int64_t wide = 0;
        std::int32_t count = 0;
        std::unique_ptr<std::uint8_t[]> block;
        Entry entries[32];

        void SetUp() { *this = SpareRecord{}; }
    };

    // ------------------------------------------------------------ the coder

    struct ZstdFree {
        void operator()(ZSTD_CCtx_s* c) const;
        void operator()(ZSTD_DCtx_s* d) const;
    };

    std::vector<_FileRec> files;
    _RAtomTimelineMan timelineMan;
    _tNonShrinkingBuffer ioBuffer{kIOBufferStepWords};
    std::unique_ptr<ZSTD_CCtx_s, ZstdFree> zstdCompress;
    std::unique_ptr<ZSTD_DCtx_s, ZstdFree> zstdDecompress;
    SpareRecord spare;
    TSizedAllocator* pool;
    // Distinct tsegm and gchunk block sizes the block allocator takes on for state
    // data; data of a further size are refused (each size keeps a page for good).
    static constexpr int kMaxBlockSizes = 48;
    // A state whose data would decode to more than this is refused before anything
    // is allocated for it.
    std::int64_t maxStateDataBytes = std::int64_t(256) << 20;

    // Without an allocator the coder's blocks come from the process-wide one.
    explicit _PrecompiledRAtomManag(TSizedAllocator* allocator = nullptr);
    ~_PrecompiledRAtomManag();
    _PrecompiledRAtomManag(const _PrecompiledRAtomManag&) = delete;
    _PrecompiledRAtomManag& operator=(const _PrecompiledRAtomManag&) = delete;

    TSizedAllocator& Pool() { return *pool; }
    _RAtomTimeline* GetTimeline(std::int32_t i) { return timelineMan.Get(i); }
    _RAtomStateRec* GetState(std::int32_t timeline, std::int32_t state);

    // Timelines and states.
    std::int32_t GetOrAlloc(const _RAtomPos& pos, std::int64_t reserve = 0) {
        return timelineMan.GetOrAlloc(pos, pos.GetLevel(), reserve);
    }
    std::int32_t FindTimeline(const _RAtomPos& pos) const;
    std::int32_t AddRAtomStateHeader(std::int32_t sourceFile, std::int32_t timeline, const YQVVStateRecord& record);
    std::int32_t _ReleaseRAtomStateStorableData(std::int32_t timeline, std::int32_t state, bool updateHeaders);
    std::int32_t _AddMissingParentTimelines(int highestLevel);
    std::int32_t CompleteRAtomHierarchy(int level) { return _AddMissingParentTimelines(level); }
    // With `perLevel` the timelines with states are also counted per level.
    void GetStreamInfo(StreamInfo& out, bool perLevel = false) const;
    void PrintStreamInfo(bool perLevel = false) const;

    // Sibling indices in gelms.
    static std::uint32_t SiblingIndex(std::int32_t x, std::int32_t y, std::int32_t z, int mode);
    std::int64_t EncodeRAtomSiblingIdx(std::int32_t timeline, std::int32_t state, int siblingMode,
                                       EncodingSibIdxMode m, std::vector<std::uint64_t>* out);
    std::int64_t CountRAtomSiblingIdx(std::int32_t timeline, std::int32_t state, int siblingMode);

    // Files.
    std::int32_t OpenFile(const char* path, std::uint32_t mode, std::uint32_t flags, std::uint8_t tag);
    std::int32_t OpenLink(const char* name, std::uint32_t mode, std::uint32_t flags, std::uint8_t tag);
    void SetTiming(std::int32_t record, std::uint32_t timingMode, std::int64_t framePeriod);
    std::int32_t _LoadFileHeader(bool loadAll, int siblingMode);
    std::int32_t _LoadFileDataBlocks(std::int32_t record, bool loadAll, int siblingMode);
    std::int32_t _LoadFileTimelinesBlock(std::int32_t record, std::uint32_t count);
    std::int32_t _LoadFileRAtomStatesData(std::int32_t record, const YQVVBlockHeader& header, int siblingMode);
    // Before a state read from a file is added: false (with an error line once per
    // file) when placing it would take the states the file moved for out-of-order
    // states past kReorderAllowance + kReorderPerRecord per state record it brought.
    // Files in time order move nothing; without the bound, states stored backwards
    // would take time quadratic in their number.
    bool TakeReorder(std::int32_t record, std::int32_t timeline, std::int32_t start);
    static constexpr std::uint64_t kReorderAllowance = std::uint64_t(1) << 16;
    static constexpr std::uint64_t kReorderPerRecord = 64;
    std::int32_t _CheckRAtomStateHeaderConsistency(const _RAtomStateRec& present, std::int32_t record,
                                                   const YQVVStateRecord& fromFile) const;
    std::int32_t _LoadRAtomStateTSegmData(std::int32_t record, std::int32_t timeline, std::int32_t state,
                                          int siblingMode);
    std::int32_t _LoadRAtomStateGChunkData(std::int32_t record, std::int32_t timeline, std::int32_t state,
                                           int siblingMode);
    std::int32_t _LoadData(std::int32_t record, std::int64_t bufferBytes, std::int64_t readBytes,
                           std::int64_t offset);
    std::int32_t _LoadDecodeData(std::int32_t record, std::uint32_t encoding, std::int64_t storedSize,
                                 std::int64_t decodedSize);
    std::int32_t _SeekAndLoadRAtomStateData(std::int32_t record, std::int32_t timeline, std::int32_t state,
                                            bool check, int siblingMode);
    void PrintIOStats(std::int32_t record) const;
    void CloseFile(std::int32_t record);

    // Writing.
    // Appends one RAtom states block holding the data of the given states
    // (timeline, state pairs), stored with the encoding; their data offsets and
    // source file become this record's. 0 or -1.
    std::int32_t WriteRAtomStatesBlock(std::int32_t record, const std::int32_t (*states)[2], std::int32_t n,
                                       DataEncoding encoding);
    std::int32_t _WriteFileRAtomTimelines(std::int32_t record, bool close);
    std::int32_t _WriteFileRAtomTimelinesBlock(std::int32_t record, std::int32_t blockNumber, std::int32_t& cursor,
                                               std::int64_t shift);
    std::int32_t _WriteFileRAtomTimelinesBlockRAtomStates(std::int32_t record, std::int32_t blockNumber,
                                                          const std::int32_t* slots, std::int32_t n,
                                                          std::int64_t shift);

    // Writes pending timelines, closes every file and frees all data.
    void Close();

private:
    bool CheckNewStateHeaders(const YQVVStateRecord& record) const;
    std::int32_t WriteTimelinesAtStart(_FileRec& rec, const YQVVFileHeader& header, bool close);
    std::int32_t EncodeInto(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::int64_t size,
                            DataEncoding encoding);
};

class CoderMan {
public:
    static constexpr std::int32_t kGrowStep = 32;

    static CoderMan& Get();

    CoderMan();
    ~CoderMan();
    CoderMan(const CoderMan&) = delete;
    CoderMan& operator=(const CoderMan&) = delete;

    // A new coder's slot index, or -1.
    std::int32_t CreateCoder();
    // The coder of a slot in use, else null (under the table's mutex).
    _PrecompiledRAtomManag* GetCoder(std::int32_t index);
    // Closes the coder (pending timelines written, files closed) and frees its slot.
    void RemoveCoder(std::int32_t index);
    // Closes and frees every coder, highest slot first, then the table.
    void CloseAll();

    std::int32_t GetUsedCount();
    // Coder slots the table holds (it grows by kGrowStep).
    std::int32_t GetAllocatedCount();
    std::uint64_t GetPageCount() const { return allocator.mPageAllocator.GetUsedPageCount(); }
    std::uint64_t GetPageSize() const { return allocator.mPageAllocator.GetPageSize(); }

    // The process-wide sized allocator, shared by every pool (and by coders made
    // outside one): the world scene's teardown diagnostics, the storage figures and
    // the exit report all read this one. Each coder returns only the blocks its own
    // states hold, so closing one pool's coders leaves another's blocks in place.
    TSizedAllocator& allocator = gSizedAllocator;

    // Testing seam: the next CreateCoder finds no room.
    std::atomic<bool> failNextCreate{false};

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<_PrecompiledRAtomManag>> slots_;
    std::vector<std::uint32_t> used_;
    std::vector<std::int32_t> nextFree_;
    std::int32_t freeHead_ = -1;
    std::int32_t end_ = 0;
    std::int32_t usedCount_ = 0;
};

// The RAST key that names one state everywhere in the renderer and on the wire: the
// node position and the state's time range (24 bytes).
struct RASTKey {
    _PrecompiledRAtomManag::_RAtomPos pos;
    // A key made without a range names the renderer's node state, [0, 1).
    std::int32_t start = 0, end = 1;

    RASTKey() = default;
    RASTKey(std::int32_t entity, const std::int32_t position[3], int sdp, std::int32_t rangeStart,
            std::int32_t rangeEnd);
    friend bool operator==(const RASTKey&, const RASTKey&) = default;
};
// Lookups of states by time in a timeline's sorted ranges.
struct SortedRangeIndex {
    struct Neighbours {
        std::int32_t previous = -1, current = -1, next = -1;
    };
    // The state whose [start, end) holds t, or -1 (none, before the first start, at or
    // after the last end, or in a gap).
    static std::int32_t Find(const _PrecompiledRAtomManag::_RAtomTimeline& timeline, std::int32_t t);
    static Neighbours FindNeighbours(const _PrecompiledRAtomManag::_RAtomTimeline& timeline, std::int32_t t);
};

// The list elements and hash elements come from thread-cached pools.
YQ_TCONT_THREAD_CACHED(_PrecompiledRAtomManag::HTElm);
YQ_TCONT_THREAD_CACHED(_PrecompiledRAtomManag::_TSegmListElm);
YQ_TCONT_THREAD_CACHED(_PrecompiledRAtomManag::_GChunkListElm);

static_assert(sizeof(_PrecompiledRAtomManag::_RAtomPos) == 16);
static_assert(sizeof(RASTKey) == 24);
