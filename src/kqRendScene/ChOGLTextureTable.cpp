/*
 * Keeps pooled texture records in a slot array that owns them, with hash buckets whose chain nodes
 * only point at the same records. Create takes a slot first and then a record, and Find reads a
 * slot by index. Release(id) tries the bucket chain by texture id before it falls back to the slot
 * index. Every way out of the table calls the record's own Release before TCont::Free, so its
 * buffers and strings are given back first.
 */
#include "kqRendScene/ChOGLTextureTable.h"

#include "kq_t/CollisionQuery.h" // _TSimpleChain_
#include "kq_t/TCont.h"

// ---- ChOGLTextureRec ---------------------------------------------------------------

void ChOGLTextureRec::Reset() {
    // Must come first: the held buffers and strings are given back before the plain fields are
    // zeroed.
    Release();
    textureId = 0;
    descriptor = 0;
    width = 0;
    height = 0;
    depth = 0;
}

void ChOGLTextureRec::Release() {
    glTexture = 0;
    data.reset();
    dataSize = 0;
    bitmap.Init(0, 0, true, nullptr); // frees its own pixels, drops a borrowed buffer
    ReleasePooledString(name);
    ReleasePooledString(name2);
}

// Replaces only bits 8-17, so the filter bits survive. Format 5 with mip, size 64 x 64 x 1 and
// wrap 1, 1, 0 gives 2 dimensions and the bits 0x25500.
void ChOGLTextureRec::SetDescriptor(std::uint32_t formatCode, bool mip, const std::int32_t size[3],
                                    const std::int32_t wrap[3]) {
    if (size[0] >= 0) width = size[0];
    if (size[1] >= 0) height = size[1];
    if (size[2] >= 0) depth = size[2];
    // Uses the stored size, so a component passed as negative still counts with its old value.
    const std::uint32_t dims = 3u - (height < 2 ? 1u : 0u) - (depth < 2 ? 1u : 0u);
    std::uint32_t d = descriptor & ~std::uint32_t(0x3FF00);
    d |= (formatCode & 15u) << 8;
    d |= (mip ? 1u : 0u) << 12;
    d |= (dims & 3u) << 13;
    for (int i = 0; i < 3; ++i)
        if (wrap[i] == 0) d |= 1u << (15 + i);
    descriptor = d;
}

void ChOGLTextureRec::SetFilter(bool flag, std::uint32_t level) {
    // Clears bits 18-22 only; flag true with level 2 then adds 0x2C0000.
    std::uint32_t d = descriptor & ~std::uint32_t(0x7C0000);
    if (flag) d |= 3u << 18;
    d |= (level & 7u) << 20;
    descriptor = d;
}

// ---- OGLTextureTable -------------------------------------------------------------------

OGLTextureTable& OGLTextureTable::ResetSlots() {
    if (slots.UsedCount() > 0 || hashedCount > 0) ReleaseAll();
    headerWord = -1;
    hashedCount = 0;
    for (BucketNode*& b : buckets) b = nullptr;
    if (slots.Capacity() > 0) slots.Clear();
    return *this;
}

std::int32_t OGLTextureTable::Create() {
    const std::int32_t index = slots.Add(true);
    if (index < 0) return -1;
    ChOGLTextureRec* rec = TCont::Alloc<ChOGLTextureRec>();
    if (!rec) {
        // The slot was already marked as used, so it is given back when the pool has no record.
        slots.Remove(index);
        return -1;
    }
    rec->Reset();
    slots[index] = rec;
    return index;
}

ChOGLTextureRec* OGLTextureTable::Find(std::int32_t index) const {
    if (index < 0 || index >= slots.End()) return nullptr;
    return slots.Find(index);
}

std::int32_t OGLTextureTable::Release(std::int32_t id) {
    // The unsigned cast keeps the bucket index in 0..1023 for negative ids too: -1 goes to bucket
    // 1023.
    BucketNode** link = &buckets[std::uint32_t(id) & (kBucketCount - 1)];
    for (BucketNode* node = *link; node; link = &node->next, node = node->next) {
        ChOGLTextureRec* rec = node->value;
        if (!rec || rec->textureId != id) continue;
        *link = node->next;
        TCont::Free(node);
        --hashedCount;
        // The slot that holds the record is given up with it.
        const std::int32_t end = slots.End();
        // A node does not store its slot index, so the slot is searched for by record pointer.
        for (std::int32_t i = 0; i < end; ++i)
            if (slots.IsUsed(i) && slots[i] == rec) {
                slots[i] = nullptr;
                slots.Remove(i);
                break;
            }
        rec->Release();
        TCont::Free(rec);
        return 0;
    }
    ChOGLTextureRec* rec = Find(id);
    if (!rec) return -1;
    slots[id] = nullptr;
    slots.Remove(id);
    rec->Release();
    TCont::Free(rec);
    return 0;
}

void OGLTextureTable::ReleaseAll() {
    const std::int32_t end = slots.End();
    for (std::int32_t i = 0; i < end; ++i) {
        if (!slots.IsUsed(i)) continue;
        ChOGLTextureRec* rec = slots[i];
        slots[i] = nullptr;
        slots.Remove(i); // clears the bit, lowers the count, pushes i on the free list
        if (rec) {
            rec->Release();
            TCont::Free(rec);
        }
    }
    // Only the nodes are freed here; the records went with their slots above.
    for (BucketNode*& head : buckets) {
        while (head) {
            BucketNode* next = head->next;
            TCont::Free(head);
            head = next;
        }
    }
    hashedCount = 0;
}

// ---- ChOGLTextureTable -----------------------------------------------------------------

ChOGLTextureTable::ChOGLTextureTable() {
    // The base constructor has reset the slot part; should the allocation below
    // throw, the base destructor releases it again.
    entries = std::make_unique<Entry[]>(std::size_t(kEntryCount));
    entryCount = kEntryCount;
    entries[1] = Entry{};
    entries[1].matrix = yq::Mat4f::Zero();
    entries[1].SetMatrix(yq::Mat4f::Identity());
}

ChOGLTextureTable* GetLegacyTextureTable() {
    // If the constructor throws, the static stays unmade and the next call tries again.
    static ChOGLTextureTable table;
    return &table;
}
