/*
 * Measures creation records and keeps the byte totals of the lists that hold them. RecordFootprint
 * is both the size and the acceptance test, so Push refuses a record by its negative result.
 * Entries then move between lists together with their share of the totals. That bookkeeping holds
 * only while a queued record stays unchanged, because a hand-over measures it again instead of
 * storing its size.
 */
#include "Render/Backend/Common/ResourceCreation.h"

#include <bit>
#include <limits>

namespace yq::render {

namespace {

// The signed maximum, because a footprint is returned as a signed number whose negative values
// mean refusal.
constexpr std::uint64_t kMaxRecordBytes = std::uint64_t(std::numeric_limits<std::int64_t>::max());
constexpr std::uint64_t kMaxEntries = 0x55555555555554ull;

// Sums in 64 bits; negative on overflow.
struct Sum {
    std::int64_t value = 0;
    bool overflow = false;
    // The value never exceeds kMaxRecordBytes, so the subtraction cannot wrap. Overflow sticks: at
    // 10 below the limit, adding 11 sets the flag and later additions change nothing.
    Sum& Add(std::uint64_t v) {
        if (overflow || v > kMaxRecordBytes - std::uint64_t(value))
            overflow = true;
        else
            value += std::int64_t(v);
        return *this;
    }
    std::int64_t Result() const { return overflow ? -1 : value; }
};

} // namespace

// Returns -1 for a broken rule as well as for an overflowing sum. A buffer with 100 content bytes,
// a 4-byte name and one 16-byte write counts 32 + 100 + 4 + 64 + 16 = 216.
std::int64_t RecordFootprint(const CreationRecord& record) {
    return std::visit(
        [](const auto& r) -> std::int64_t {
            using R = std::decay_t<decltype(r)>;
            Sum s;
            if constexpr (std::is_same_v<R, BufferCreateRecord>) {
                s.Add(32).Add(r.contents.size()).Add(r.name.size());
                for (const BufferRegionWrite& w : r.writes)
                    s.Add(64).Add(w.bytes.size());
            } else if constexpr (std::is_same_v<R, SamplerCreateRecord>) {
                s.Add(32).Add(r.name.size());
            } else if constexpr (std::is_same_v<R, TextureCreateRecord>) {
                // Texels come either as one block or as separate uploads, not both; a texture with
                // neither is accepted.
                if (!r.uploads.empty() && !r.data.empty())
                    return -1;
                // Each upload must hold from 1 byte up to and including 4 MiB.
                for (const TextureUpload& u : r.uploads)
                    if (u.bytes.empty() || u.bytes.size() > (4u << 20))
                        return -1;
                s.Add(44).Add(r.data.size()).Add(r.name.size());
                for (const TextureUpload& u : r.uploads)
                    s.Add(64).Add(u.bytes.size());
            } else if constexpr (std::is_same_v<R, RenderTargetViewsRecord>) {
                // Entries and textures run in parallel, one handle per entry.
                if (r.width == 0 || r.height == 0 || r.entries.empty() || r.textures.size() != r.entries.size())
                    return -1;
                s.Add(88 * (std::uint64_t(r.entries.size()) + 1)).Add(r.name.size());
            } else if constexpr (std::is_same_v<R, RenderTargetRecord>) {
                // One texture is required per set attachment bit, and values are either absent or
                // also one per bit. Two bits with two values count 4 * (2 + 32) + 104 = 240 plus
                // the name.
                const auto attachments = std::uint64_t(std::popcount(r.target.attachments));
                if (r.target.width == 0 || r.target.height == 0 || r.textures.size() != attachments ||
                    (!r.values.empty() && r.values.size() != attachments))
                    return -1;
                s.Add(r.name.size()).Add(4 * (r.values.size() + 16 * attachments)).Add(104);
            } else if constexpr (std::is_same_v<R, PipelineRecord>) {
                s.Add(344).Add(r.name.size()).Add(40 * std::uint64_t(r.shaders.size()));
                // The argument is computed before Add changes the sum, so this doubles it: 344 + 8
                // name bytes + 5 shaders * 40 = 552 becomes 1104. After an overflow it adds 0 and
                // the flag keeps the result at -1.
                s.Add(std::uint64_t(s.Result() < 0 ? 0 : s.Result())); // twice the sum
            } else {
                s.Add(4).Add(r.source.size()).Add(r.name.size());
            }
            return s.Result();
        },
        record);
}

// Counts region writes and texture uploads only; a buffer's contents and a texture's data block
// are left out, and other kinds give 0.
std::uint64_t RecordUploadBytes(const CreationRecord& record) {
    std::uint64_t total = 0;
    if (const auto* b = std::get_if<BufferCreateRecord>(&record))
        for (const BufferRegionWrite& w : b->writes)
            total += w.bytes.size();
    if (const auto* t = std::get_if<TextureCreateRecord>(&record))
        for (const TextureUpload& u : t->uploads)
            total += u.bytes.size();
    return total;
}

// All checks come before the first change, so a refused record leaves the list and its totals
// untouched.
bool ResourceCreationList::Push(ResourceHandle handle, CreationRecord record) {
    const std::int64_t footprint = RecordFootprint(record);
    if (footprint < 0)
        return false;
    // If the totals already exceed the limit, the unsigned subtraction wraps to a huge number and
    // the first test passes; the second test catches that case.
    if (std::uint64_t(footprint) > kMaxRecordBytes - recordBytes - inFlightRecordBytes ||
        recordBytes + inFlightRecordBytes > kMaxRecordBytes || entries.size() + inFlightEntryCount >= kMaxEntries)
        return false;
    recordBytes += std::uint64_t(footprint);
    // Must be read before the record is moved into its entry on the next step.
    uploadBytes += RecordUploadBytes(record);
    entries.push_back(ResourceCreation{std::move(handle), std::move(record)});
    return true;
}

// The source must be a different list, since appending to the vector being walked would invalidate
// the loop. Limits are not checked again, and the in-flight totals of both lists stay as they are.
void ResourceCreationList::TakeAppend(ResourceCreationList& source) {
    for (ResourceCreation& e : source.entries)
        entries.push_back(std::move(e));
    recordBytes += source.recordBytes;
    uploadBytes += source.uploadBytes;
    source.entries.clear();
    source.recordBytes = 0;
    source.uploadBytes = 0;
}

// Both lists keep the relative order of their entries. uploadBytes needs no change because a
// pipeline record contributes none.
void ResourceCreationList::HandOverPendingPipelines(ResourceCreationList& target) {
    std::vector<ResourceCreation> kept;
    for (ResourceCreation& e : entries) {
        if (std::holds_alternative<PipelineRecord>(e.record) && e.handle.GetState() == ResourceState::Pending) {
            // Measured before the move, which would empty the name and shader list the size
            // depends on.
            const auto footprint = std::uint64_t(RecordFootprint(e.record));
            recordBytes -= footprint;
            target.recordBytes += footprint;
            target.entries.push_back(std::move(e));
        } else {
            kept.push_back(std::move(e));
        }
    }
    entries = std::move(kept);
}

// An entry whose handle has no owner counts as settled, and an empty list gives true.
bool ResourceCreationList::AllSettled() const {
    for (const ResourceCreation& e : entries)
        if (e.handle.GetOwner() && e.handle.GetState() == ResourceState::Pending)
            return false;
    return true;
}

// The in-flight totals survive, so Push goes on counting them against the limits.
void ResourceCreationList::Clear() {
    entries.clear();
    recordBytes = 0;
    uploadBytes = 0;
}

} // namespace yq::render
