#pragma once
// The legacy OpenGL texture records and the one global table that holds them.
//
//  ChOGLTextureRec    a texture record (pooled, TCont): id, descriptor word, GPU
//                     texture handle, size, two pooled strings, bitmap, data buffer
//  OGLTextureTable    the slot part: 1024 hash-bucket heads with a hashed count, and
//                     a slot array of record pointers (grows by 512 slots and 16 mask
//                     words); lookups are bounded by the slot array's end
//  ChOGLTextureTable  the global table: the slot part, the legacy GL state words and
//                     256 transform entries; reached through GetLegacyTextureTable()
//
// Frame thread only: nothing here takes a lock (the record pool has its own
// single-writer guard).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Core/Script/Math/TMatrix4.h"
#include "kq_t/Bitmap.h"
#include "kq_t/SlotArray.h"
#include "kq_t/TStr2.h"

struct ChOGLTextureRec {
    // The first 8 bytes are plain values: they carry the pool's free-list link while
    // the record is free.
    std::int32_t textureId = 0;
    std::uint32_t descriptor = 0;
    std::uint32_t glTexture = 0; // GPU texture handle, 0 for none (the "bound" state)
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t depth = 0;
    TStr2 name;
    TStr2 name2;
    Bitmap bitmap;
    std::unique_ptr<std::uint8_t[]> data; // heap buffer
    std::size_t dataSize = 0;

    // Descriptor word: bits 8-11 format code, bit 12 mip flag, bits 13-14 dimension
    // count, bits 15-17 set for a wrap value of 0 on x, y, z, bits 18-19 the filter
    // flag, bits 20-22 the filter level.
    // Sets format, mip flag, dimensions and wrap bits and the size; a negative size
    // component keeps the record's value.
    void SetDescriptor(std::uint32_t formatCode, bool mip, const std::int32_t size[3], const std::int32_t wrap[3]);
    void SetFilter(bool flag, std::uint32_t level);

    // A record as handed out: every field zero, strings, bitmap and buffer empty.
    void Reset();
    // Gives back what the record holds: handle cleared, buffer freed, bitmap emptied,
    // pooled strings freed. The record itself stays where it is.
    void Release();
};

template <class T>
struct _TSimpleChain_;

class OGLTextureTable {
public:
    static constexpr int kBucketCount = 1024;
    static constexpr std::uint32_t kSlotStep = 512;
    using BucketNode = _TSimpleChain_<ChOGLTextureRec*>;

    OGLTextureTable() { ResetSlots(); }
    // Releases every record still in use.
    ~OGLTextureTable() { ReleaseAll(); }
    OGLTextureTable(const OGLTextureTable&) = delete;
    OGLTextureTable& operator=(const OGLTextureTable&) = delete;

    // The reset state: header word -1, hashed count 0, all bucket heads null, no
    // slots (free head -1 on a new table, 0 once grown slots were given up, as after
    // any slot-array clear; the next Create grows either way). Records still in use
    // are released first: a reset never loses them.
    OGLTextureTable& ResetSlots();

    // A new record (from its pool, reset) in a slot now in use: the slot index, or -1
    // when the slot array cannot grow or the pool has no record.
    std::int32_t Create();

    // The record of a slot in use below the slot array's end, else null.
    ChOGLTextureRec* Find(std::int32_t index) const;

    // Releases the record of a texture id: a hashed record whose id it is, else the
    // record in slot `id`; the slot goes back on the free list. 0, or -1 when neither
    // holds a record.
    std::int32_t Release(std::int32_t id);

    // Every slot in use below the end, lowest first: its bit cleared, the used count
    // lowered, the record released and returned to its pool, the slot pushed on the
    // free list (so the last one released is reused first). Hashed chain nodes, which
    // would point at the released records, go back to their pool too.
    void ReleaseAll();
    // The same, under the name the legacy world's tear-down uses.
    void Clear() { ReleaseAll(); }

    std::int32_t GetUsedCount() const { return slots.UsedCount(); }
    std::int32_t GetFreeHead() const { return slots.FreeHead(); }

    std::int32_t headerWord = -1;
    std::int32_t hashedCount = 0;
    BucketNode* buckets[kBucketCount] = {};
    SlotArray<ChOGLTextureRec*> slots{kSlotStep};
};

// A transform entry of the legacy GL state.
struct LegacyTransformRec {
    struct Pair {
        std::int32_t value = 0;
        std::int16_t extra = 0;
    };

    std::uint32_t flags = 0;
    Pair first;
    Pair second;
    yq::Mat4f matrix;

    // Copies the matrix; flags become (flags without bit 2) | 0xB.
    void SetMatrix(const yq::Mat4f& m) noexcept {
        matrix = m;
        flags = (flags & ~std::uint32_t(4)) | 0xBu;
    }
};

class ChOGLTextureTable : public OGLTextureTable {
public:
    using Entry = LegacyTransformRec;
    static constexpr std::int32_t kEntryCount = 256;

    // Reset slot part, cleared state words, 256 entries with zero pairs and identity
    // matrices; entry 1 cleared and given the identity through SetMatrix (flags 0xB).
    // Out of memory throws std::bad_alloc; the slot part is released on the way out.
    ChOGLTextureTable();

    std::uint64_t state64[6] = {};
    std::uint32_t state32 = 0;
    std::int32_t entryCount = 0;
    std::unique_ptr<Entry[]> entries;
};

// The process-wide table, made on first use and released at exit; never null.
ChOGLTextureTable* GetLegacyTextureTable();
