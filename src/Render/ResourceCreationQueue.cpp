/*
 * Checks creation records, accounts for their metadata cost and upload bytes, and holds them with
 * their reserved handles until they are handed over or abandoned. Admits measures the record
 * against the room left and then applies the rules of its kind; Add repeats that check before it
 * appends and raises both totals. CheckRecords replays the same arithmetic from zero and compares
 * the results with the stored totals. The sums are kept within 63 bits by testing a term against
 * the remaining room before adding it.
 */
#include "Render/ResourceCreationQueue.h"

#include "Render/TextureFootprint.h"

#include <bit>
#include <limits>
#include <utility>

namespace yq::render {

namespace {

constexpr std::uint64_t kMax63 = std::uint64_t(std::numeric_limits<std::int64_t>::max());

// A running sum that refuses to pass `limit`, each term tested against the room left.
struct Bounded {
    // `value` never exceeds `limit`, so `limit - value` cannot wrap. With limit 10 and value 7,
    // adding 3 gives 10, while adding 4 clears `ok` and leaves 7.
    std::uint64_t limit;
    std::uint64_t value = 0;
    bool ok = true;
    Bounded& Add(std::uint64_t v) {
        // A failure sticks: later terms are ignored, so a chain of additions needs one look at
        // `ok` at its end.
        if (!ok || v > limit - value)
            ok = false;
        else
            value += v;
        return *this;
    }
    Bounded& AddProduct(std::uint64_t a, std::uint64_t b) {
        std::uint64_t p = 0;
        // On overflow `p` holds a wrapped product, but `ok` is already false and Add ignores it. A
        // product that fits 64 bits and still passes the limit is refused by Add itself.
        if (__builtin_mul_overflow(a, b, &p))
            ok = false;
        return Add(p);
    }
};

// Chunk sizes of 1 to the piece limit, summed within 63 bits together with the
// queue's upload bytes.
template <class Chunks, class Size>
bool ChunkTotal(const Chunks& chunks, Size size, std::uint64_t uploadBytes, std::uint64_t* total) {
    // Keeps the subtraction below from wrapping, which would turn an exhausted budget into a huge
    // one.
    if (uploadBytes > kMax63)
        return false;
    Bounded sum{kMax63 - uploadBytes};
    for (const auto& c : chunks) {
        const std::uint64_t n = size(c);
        if (n == 0 || n > kUploadChunkLimit)
            return false;
        sum.Add(n);
    }
    *total = sum.value;
    return sum.ok;
}

// Initial bytes come either whole in `contents` or in pieces in `writes`, never both. Without
// pieces, `contents` may be empty or exactly the buffer's size; with them, the pieces must fill
// the buffer completely.
bool AdmitBuffer(const BufferCreateRecord& r, std::uint64_t uploadBytes) {
    if (r.desc.size <= 0)
        return false;
    const auto size = std::uint64_t(r.desc.size);
    std::uint64_t total = 0;
    if (!ChunkTotal(r.writes, [](const BufferRegionWrite& w) { return std::uint64_t(w.bytes.size()); }, uploadBytes,
                    &total))
        return false;
    if (r.writes.empty())
        return r.contents.empty() || r.contents.size() == size;
    if (!r.contents.empty() || total != size)
        return false;
    // Pieces must be in order without gap or overlap: for size 100, 60 bytes at 0 and 40 at 60
    // pass, while 40 at 50 fail although the total is right.
    std::uint64_t offset = 0;
    for (const BufferRegionWrite& w : r.writes) {
        if (w.offset != offset)
            return false;
        offset += w.bytes.size();
    }
    return true;
}

bool AdmitTexture(const TextureCreateRecord& r, std::uint64_t uploadBytes) {
    std::uint64_t total = 0;
    if (!ChunkTotal(r.uploads, [](const TextureUpload& u) { return std::uint64_t(u.bytes.size()); }, uploadBytes,
                    &total))
        return false;
    if (!r.uploads.empty()) {
        if (!r.data.empty())
            return false;
        // Regions name level-0 texels and follow each other in the data.
        std::vector<UploadChunk> chunks;
        chunks.reserve(r.uploads.size());
        std::uint64_t offset = 0;
        for (const TextureUpload& u : r.uploads) {
            const TextureRegion& g = u.region;
            // Tested before the casts below, where a negative coordinate would become a large
            // unsigned one.
            if (g.x0 < 0 || g.x1 < 0 || g.y0 < 0 || g.y1 < 0 || g.z0 < 0 || g.z1 < 0)
                return false;
            UploadChunk c;
            c.dataOffset = offset;
            c.mipLevel = u.level;
            c.x0 = std::uint32_t(g.x0), c.x1 = std::uint32_t(g.x1);
            c.y0 = std::uint32_t(g.y0), c.y1 = std::uint32_t(g.y1);
            c.z0 = std::uint32_t(g.z0), c.z1 = std::uint32_t(g.z1);
            c.data.resize(u.bytes.size()); // only its size is read
            offset += u.bytes.size();
            chunks.push_back(std::move(c));
        }
        // The cursor must also end at the chunk count, so a list with chunks left over is refused
        // even when the layout check succeeds.
        std::size_t cursor = 0;
        if (!CheckTextureRegionLayout({r.desc, r.dataFormat, r.generateMips, chunks}, cursor) ||
            cursor != chunks.size())
            return false;
    }
    const bool hasData = !r.data.empty() || total != 0;
    NormalizedTextureDescription norm;
    if (!TextureDescription::Normalize(r.desc, r.dataFormat, hasData, r.generateMips, &norm))
        return false;
    // At most one of the two terms is nonzero, because uploads together with `data` were refused
    // above. A texture without initial data passes when the normalized size is 0.
    return norm.dataBytes == r.data.size() + total;
}

bool AdmitKind(const CreationRecord& record, std::uint64_t uploadBytes) {
    return std::visit(
        [&](const auto& r) -> bool {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, BufferCreateRecord>) {
                return AdmitBuffer(r, uploadBytes);
            } else if constexpr (std::is_same_v<R, TextureCreateRecord>) {
                return AdmitTexture(r, uploadBytes);
            } else if constexpr (std::is_same_v<R, RenderTargetViewsRecord>) {
                return r.width != 0 && r.height != 0 && !r.entries.empty() && r.textures.size() == r.entries.size();
            } else if constexpr (std::is_same_v<R, RenderTargetRecord>) {
                // One texture per set attachment bit: a mask of binary 1011 needs three textures,
                // and either no values or three.
                const auto attachments = std::size_t(std::popcount(r.target.attachments));
                return r.target.width != 0 && r.target.height != 0 && r.textures.size() == attachments &&
                       (r.values.empty() || r.values.size() == attachments);
            } else if constexpr (std::is_same_v<R, ShaderRecord>) {
                return !r.source.empty();
            } else {
                // Samplers and pipelines have no rules of their own here; Admits still holds them
                // to the count and cost limits.
                return true;
            }
        },
        record);
}

} // namespace

// The id and owner are read from the handle, so the cancellation comes before Release. A handle
// without an owner or with an invalid id is just released.
void AbandonReservation(ResourceHandle& handle) {
    if (ResourceSlotOwner* owner = handle.GetOwner(); owner && IsValidResourceId(handle.GetId()))
        owner->CancelPendingCreation(handle.GetId());
    handle.Release();
}

// Piece bytes are not part of the cost, while whole `contents` and `data` are. A buffer with two
// writes, a 5-character name and no contents costs 32 + 128 + 5 = 165. `cost` is left unwritten on
// failure.
bool ResourceCreationQueue::RecordCost(const CreationRecord& record, std::uint64_t* cost) {
    Bounded s{kMax63};
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, BufferCreateRecord>) {
                s.Add(32).AddProduct(64, r.writes.size()).Add(r.name.size()).Add(r.contents.size());
            } else if constexpr (std::is_same_v<R, SamplerCreateRecord>) {
                s.Add(32).Add(r.name.size());
            } else if constexpr (std::is_same_v<R, TextureCreateRecord>) {
                s.Add(44).AddProduct(64, r.uploads.size()).Add(r.name.size()).Add(r.data.size());
            } else if constexpr (std::is_same_v<R, RenderTargetViewsRecord>) {
                s.Add(88).AddProduct(88, r.entries.size()).Add(r.name.size());
            } else if constexpr (std::is_same_v<R, RenderTargetRecord>) {
                s.Add(104).AddProduct(64, r.textures.size()).AddProduct(4, r.values.size()).Add(r.name.size());
            } else if constexpr (std::is_same_v<R, PipelineRecord>) {
                // Twice the sum, so the bracketed part may use only half the room.
                Bounded half{(kMax63 - 1) / 2};
                // For a 6-character name, one layout of two elements and two shaders the half is
                // 344 + 6 + 40 + 64 + 32 = 486, and the cost 972.
                half.Add(344).Add(r.name.size()).AddProduct(40, r.desc.vertexLayouts.size());
                half.AddProduct(32, r.shaders.size());
                for (const VertexStreamLayout& layout : r.desc.vertexLayouts)
                    half.AddProduct(16, layout.elements.size());
                s.ok = half.ok;
                s.value = half.value * 2;
            } else {
                s.Add(4).Add(r.source.size()).Add(r.name.size());
            }
        },
        record);
    if (!s.ok)
        return false;
    *cost = s.value;
    return true;
}

bool ResourceCreationQueue::Admits(const CreationRecord& record) const {
    // The first test keeps the subtraction in the second from wrapping.
    if (records_.size() > kMaxCreationRecords || baseCount > kMaxCreationRecords - records_.size())
        return false;
    std::uint64_t used = 0;
    if (__builtin_add_overflow(metadataBytes_, baseBytes, &used) || used > kMax63)
        return false;
    std::uint64_t cost = 0;
    // The comparison is strict, so base bytes, stored costs and the new cost together stay below
    // the 63-bit maximum.
    if (!RecordCost(record, &cost) || cost >= kMax63 - used)
        return false;
    return AdmitKind(record, uploadBytes_);
}

bool ResourceCreationQueue::Add(ResourceHandle handle, CreationRecord record) {
    if (!handle.IsValid() || !Admits(record)) {
        AbandonReservation(handle);
        return false;
    }
    std::uint64_t cost = 0;
    // Cannot fail here, since Admits has just computed the same cost. Both measurements must
    // precede the move of `record` below, which may empty it.
    RecordCost(record, &cost);
    metadataBytes_ += cost;
    uploadBytes_ += RecordUploadBytes(record);
    records_.push_back(ResourceCreation{std::move(handle), std::move(record)});
    return true;
}

bool ResourceCreationQueue::CheckRecords() const {
    if (metadataBytes_ > kMax63 || uploadBytes_ > kMax63)
        return false;
    std::uint64_t metadata = 0;
    std::uint64_t upload = 0;
    for (const ResourceCreation& c : records_) {
        std::uint64_t cost = 0;
        // AdmitKind gets the upload sum of the records before this one, the same figure Add used
        // when it appended it. Order therefore matters, and the base values take no part.
        if (!c.handle.IsValid() || !RecordCost(c.record, &cost) || cost > kMax63 - metadata ||
            !AdmitKind(c.record, upload))
            return false;
        const std::uint64_t bytes = RecordUploadBytes(c.record);
        if (bytes > kMax63 - upload)
            return false;
        metadata += cost;
        upload += bytes;
    }
    return metadata == metadataBytes_ && upload == uploadBytes_;
}

// Also run by the destructor, so reservations still queued then are cancelled with their owners.
// `baseBytes` and `baseCount` keep their values.
void ResourceCreationQueue::Clear() {
    for (ResourceCreation& r : records_)
        AbandonReservation(r.handle);
    records_.clear();
    metadataBytes_ = 0;
    uploadBytes_ = 0;
}

// The list's totals are added to, not replaced, so it can already hold entries. The records are
// dropped without AbandonReservation because the moved handles must remain reserved for the list.
void ResourceCreationQueue::MoveInto(ResourceCreationList& list) {
    for (ResourceCreation& r : records_)
        list.entries.push_back(std::move(r));
    list.recordBytes += metadataBytes_;
    list.uploadBytes += uploadBytes_;
    records_.clear();
    metadataBytes_ = 0;
    uploadBytes_ = 0;
}

void ResourceCreationQueue::Swap(ResourceCreationQueue& other) noexcept {
    records_.swap(other.records_);
    std::swap(metadataBytes_, other.metadataBytes_);
    std::swap(uploadBytes_, other.uploadBytes_);
    std::swap(baseBytes, other.baseBytes);
    std::swap(baseCount, other.baseCount);
}

} // namespace yq::render
