#pragma once
// The creations a recorded frame asks for: each record pairs the handle the back
// end's factory reserved with the full description, and the replay creates them in
// order. Every record is checked before anything is reserved; a reservation that
// never reaches the queue, or leaves it unexecuted, is abandoned with its owner.

#include "Render/Backend/Common/ResourceCreation.h"

#include <cstdint>
#include <vector>

namespace yq::render {

// Records a queue may hold, whatever their cost.
inline constexpr std::uint64_t kMaxCreationRecords = 24019198012642644ull;

class ResourceCreationQueue {
public:
    ResourceCreationQueue() = default;
    ResourceCreationQueue(const ResourceCreationQueue&) = delete;
    ResourceCreationQueue& operator=(const ResourceCreationQueue&) = delete;
    ~ResourceCreationQueue() { Clear(); }

    // Admission of a record: its cost fits the queue's byte count and its kind's
    // rules hold. Evaluated before a factory is asked and again on append.
    bool Admits(const CreationRecord& record) const;
    // The record's metadata cost; false when it cannot be computed in 63 bits.
    static bool RecordCost(const CreationRecord& record, std::uint64_t* cost);

    // Takes the handle and the record; appended when the handle is valid and the
    // record admitted, else the reservation is abandoned and false returned.
    bool Add(ResourceHandle handle, CreationRecord record);

    // Every record re-admitted from zero, in order, and the running totals equal
    // the queue's: proof that no record was altered or lost after it was added.
    bool CheckRecords() const;

    // Destroys every record, abandoning its reservation; counters back to 0.
    void Clear();
    void Swap(ResourceCreationQueue& other) noexcept;
    // Hands every record over to a creation list (the back end runs them) and
    // leaves the queue empty with its counters at 0.
    void MoveInto(ResourceCreationList& list);

    const std::vector<ResourceCreation>& Records() const { return records_; }
    std::uint64_t MetadataBytes() const { return metadataBytes_; }
    std::uint64_t UploadBytes() const { return uploadBytes_; }
    // Added by every admission check; a frame's queue keeps them at 0.
    std::uint64_t baseBytes = 0;
    std::uint64_t baseCount = 0;

private:
    std::vector<ResourceCreation> records_;
    std::uint64_t metadataBytes_ = 0;
    std::uint64_t uploadBytes_ = 0;
};

// Abandons the reserved id (when the handle has an owner) and releases it.
void AbandonReservation(ResourceHandle& handle);

} // namespace yq::render
