#pragma once
// The compiled quad buffer: every gelm (one 64-bit quad vertex) of a scene lives in
// one large GPU buffer cut into chunks of 1024 gelms. A render atom holds a chain of
// chunks until it is released or evicted; eviction takes whole age groups, oldest
// first. The buffer only keeps the bookkeeping: its owner creates the GPU object of
// the computed capacity and uploads at the gelm offsets the chunks name.
//
// Gelm layout, word 0 (low half): x 0-5, y 6-11, z 12-17, sibling bit / flag 18,
// width-1 19-23, orientation 24-25, side 26. Word 1: atlas u 0-12, atlas v 13-25,
// height-1 26-30, flag / sibling bit 31. Groupings 1 and 2 borrow width and height
// bits for the sibling index, so a quad that needs them is split in halves first.
//
// The use counter ages the atoms: the renderer advances it once per frame
// (`_CompiledQuadBufferArr::AdvanceFrame`) and stamps an atom with `GetUseStamp` when
// it uses the atom.

#include "kq_t/SlotArray.h"

#include <cstdint>
#include <vector>

enum class EncodingSibIdxMode : std::int32_t {
    ENCODE_ONLY = 0,
    ENCODE_AND_ADD_NEW = 1,
    ENCODE_AND_ADD_ALL = 2,
    COUNT_NEW = 3,
    COUNT_ALL = 4,
};

// One chunk of 1024 gelms, in its buffer's free chain or in one atom's chain.
struct _CompiledQuadChunk {
    // Bit 0 always 1; bits 1-20 the owning buffer's slot; bits 21-31 gelms written.
    std::uint32_t word0 = 1;
    // Bits 0-19 the chunk's index (first gelm = index x 1024); bits 20-31 kept.
    std::uint32_t word1 = 0;
    _CompiledQuadChunk* next = nullptr;

    std::int32_t BufferSlot() const { return std::int32_t((word0 >> 1) & 0xFFFFFu); }
    std::uint32_t Index() const { return word1 & 0xFFFFFu; }
    std::uint32_t GelmCount() const { return word0 >> 21; }
    void SetGelmCount(std::uint32_t n) { word0 = (word0 & 0x1FFFFFu) | (n << 21); }
};

// What the buffer reads and writes of a render atom record of the renderer.
struct QuadAtomRecord {
    std::uint32_t word0 = 0; // bits 17-22 cleared on release, bits 23-28 the age group
    std::uint32_t word1 = 0; // bits 5-26 the 22-bit use stamp
    _CompiledQuadChunk* chunks = nullptr;
};

// The renderer's table of atom records, as the buffer sees it.
class QuadAtomTable {
public:
    virtual ~QuadAtomTable() = default;
    // The record of an index in use, or null.
    virtual QuadAtomRecord* FindAtom(std::int32_t index) = 0;
};

struct _CompiledQuadBuffer {
    static constexpr std::int32_t kChunkGelms = 1024;
    static constexpr int kAttributeSlots = 10;
    static constexpr int kAgeGroups = 28;
    static constexpr std::uint32_t kDefaultMask = 512;
    static constexpr std::uint32_t kFlagSet = 1u << 0;
    static constexpr std::uint32_t kFlagPow2 = 1u << 12;
    static constexpr std::uint32_t kFlagAllocated = 1u << 13;
    static constexpr std::uint32_t kFlagSetUp = 1u << 14;
    // Per-vertex byte sizes of the attribute slots (slot 9 is the 8-byte gelm).
    static constexpr std::int32_t kAttributeSizes[kAttributeSlots] = {12, 16, 8, 8, 12, 8, 4, 4, 4, 8};

    struct _PtRendVertex {
        // Splits the gelm where its grouping needs the bits (only with room for three
        // fragments) and writes the sibling index into it and its fragments. The
        // number of fragments made: 0, 1 or 3.
        static int EncodeVertexSibIdx(std::uint64_t& gelm, std::uint32_t siblingIndex, int grouping,
                                      std::uint64_t* fragments);
        // One mode over `count` gelms (see EncodingSibIdxMode); -1 for a bad mode, or
        // for modes 1 and 2 without an output vector.
        static std::int64_t EncodeSibIdx(std::uint64_t* gelms, std::int64_t count, int grouping,
                                         std::uint32_t siblingIndex, std::vector<std::uint64_t>* out,
                                         EncodingSibIdxMode mode);
        // Only the sibling bits of a grouping written (1: bit 18, bits 62-63; other
        // groupings: bits 18, 23, 62, 63); everything else kept.
        static std::uint64_t WriteSiblingBits(std::uint64_t gelm, std::uint32_t siblingIndex, int grouping);
    };

    struct TempGroup {
        struct _ContainerRec {
            std::int32_t atom = -1;
            std::int32_t chunkCount = 0;
            _ContainerRec* next = nullptr;
        };
        std::int32_t index = 0;
        std::int64_t lowestAge = 0, highestAge = 0; // inclusive
        _ContainerRec* head = nullptr;              // newest first
        std::int64_t chunkTotal = 0;
        std::int32_t count = 0;
        std::uint64_t operations = 0; // statistics only

        // A record (atom, n chunks) at the head; false when no record can be had.
        bool Add(std::int32_t atom, std::int32_t n);
        // Unlinks the atom's record; false when the group holds none.
        bool Remove(std::int32_t atom);
    };

    struct LRUCache {
        TempGroup groups[kAgeGroups];
        std::uint32_t useCounter = 0;
        void Init();
        // The group whose age range holds the age (0 when none does).
        int GroupOf(std::int64_t age) const;
    };

    struct Attribute {
        std::int64_t arrayBytes = 0;
        std::uint64_t gpuObject = 0; // set by the owner
    };
    struct SystemCopy {
        std::byte* data = nullptr; // malloc'd; freed by Release
        std::int64_t bytes = 0;
    };

    std::int32_t slot = -1;
    std::int32_t activePosition = -1;
    std::uint32_t flags = 0;
    std::int64_t capacity = 0; // gelms, a multiple of 4
    std::int32_t totalChunks = 0;
    _CompiledQuadChunk* freeChunks = nullptr;
    std::int32_t freeCount = 0;
    LRUCache lru;
    Attribute attributes[kAttributeSlots];
    SystemCopy copies[kAttributeSlots];
    // The record MakeChunks made for each chunk index: a released chain is checked
    // against it, so a record of another (or an earlier) buffer never joins the free chain.
    std::vector<_CompiledQuadChunk*> chunkRecords;

    std::int32_t Setup(std::int32_t slotIndex, std::uint32_t attributeMask, std::int64_t byteBudget, bool pow2,
                       bool verbose);
    void Release();
    std::int32_t MakeChunks();
    std::int32_t GrantChunks(QuadAtomTable& table, std::int32_t atom, std::int32_t n);
    // Gives the atom's chunks back to the free chain; records this buffer did not make
    // go back to the chunk pool instead.
    std::int32_t ReleaseRAtomChunks(QuadAtomTable& table, std::int32_t atom);
    std::int64_t GetAllocatedBytes(bool gpuArrays, bool systemCopies) const;

    bool IsAllocated() const { return (flags & kFlagAllocated) != 0; }
    // Whether the record is one this buffer made (and so may sit on its free chain).
    bool OwnsChunk(const _CompiledQuadChunk* c) const {
        return c->BufferSlot() == slot && c->Index() < chunkRecords.size() && chunkRecords[c->Index()] == c;
    }
    // One renderer frame has passed: every atom ages by one.
    void AdvanceUseCounter() { ++lru.useCounter; }
    // The stamp an atom used now carries (bits 5-26 of its second word).
    std::uint32_t GetUseStamp() const { return lru.useCounter & 0x3FFFFFu; }
    static void StampAtom(QuadAtomRecord& atom, std::uint32_t stamp) {
        atom.word1 = (atom.word1 & ~(0x3FFFFFu << 5)) | ((stamp & 0x3FFFFFu) << 5);
    }
    static int AgeGroupOf(const QuadAtomRecord& atom) { return int((atom.word0 >> 23) & 63u); }
    // Gives every chunk of a chain back to the chunk pool (no buffer's free chain).
    static void ReturnChain(_CompiledQuadChunk* chain);
};

// The one table of buffers (kept in the renderer's settings record).
struct _CompiledQuadBufferArr {
    static constexpr int kMaxActive = 32;

    SlotArray<_CompiledQuadBuffer*> slots{32};
    std::uint32_t attributeMask = 0;
    std::uint8_t flagByte = 0;
    std::int64_t byteBudget = 0;
    bool pow2 = false;
    std::int32_t active[kMaxActive] = {};
    std::int32_t activeCount = 0;

    _CompiledQuadBufferArr() { Init(); }
    ~_CompiledQuadBufferArr();
    _CompiledQuadBufferArr(const _CompiledQuadBufferArr&) = delete;
    _CompiledQuadBufferArr& operator=(const _CompiledQuadBufferArr&) = delete;

    void Init();
    void SetDefaultParams(std::int64_t budget);
    void Reset(std::uint32_t mask, std::uint8_t flag, std::int64_t budget, bool powerOfTwo);
    std::int32_t AllocBuffer(std::int64_t budget, bool verbose);
    std::int64_t GetAllocatedBytes(bool gpuArrays, bool systemCopies) const;
    std::int32_t GetChunkCountForGElms(std::int64_t n) const;
    // A slot with a pooled buffer (zeroed when asked), or -1.
    std::int32_t NewSlot(bool zero);
    void UpdateActiveList();
    _CompiledQuadBuffer* Get(std::int32_t slot) const { return slots.Find(slot); }
    // One renderer frame has passed: the use counter of every allocated buffer advances.
    void AdvanceFrame();
    // Releases every buffer and gives the slots back (shutdown).
    void Clear();
};
