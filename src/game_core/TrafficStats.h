#pragma once
// TrafficStats: messages and bytes passing both directions of one voxel-streaming
// link, kept in bounded bucket series (per group, per time window at two widths,
// per recent message index and per message kind). All storage is allocated when the
// block is built; recording never allocates.

#include <cstdint>
#include <vector>

struct TrafficStatBucket {
    std::int64_t from = -1;
    std::int64_t to = -1;
    std::uint64_t sum = 0;   // bytes
    std::uint64_t count = 0; // messages

    bool IsEmpty() const { return from == -1 && to == -1 && sum == 0 && count == 0; }
    bool operator==(const TrafficStatBucket&) const = default;
};

struct TrafficStatSeries {
    enum Mode : std::int32_t { TIME_WINDOWS = 1, PER_GROUP = 2, PER_INDEX = 3, PER_KIND = 4 };

    std::int32_t mode = 0;
    std::int32_t lastIndex = -1;
    std::int64_t lastKey = -1;
    std::int64_t origin = 0;
    std::int64_t width = 0;
    std::vector<TrafficStatBucket> buckets;

    void Configure(std::int32_t mode, std::int32_t count, std::int64_t width, std::int64_t origin);

    // Keys the callers are not meant to pass (before the origin, negative indices,
    // kinds past the list) are ignored here: the totals still count such a message.
    void AddTimed(std::int64_t time, std::uint64_t bytes);
    void AddGrouped(std::int64_t group, std::uint64_t bytes);
    void AddIndexed(std::int64_t index, std::uint64_t bytes);
    void AddKind(std::int64_t kind, std::uint64_t bytes);

    TrafficStatBucket GetByGroup(std::int64_t group) const;
    TrafficStatBucket GetByIndex(std::int64_t index) const;
    TrafficStatBucket GetByKind(std::int64_t kind) const;
    TrafficStatBucket GetByTime(std::int64_t time) const;
    TrafficStatBucket Aggregate(std::int64_t from, std::int64_t to, bool containedOnly) const;

private:
    std::int64_t Slot(std::int64_t offset) const;
};

class TrafficStats {
public:
    TrafficStats(std::int32_t wideWindowCount, std::int32_t groupCount, std::int32_t recentCount,
                 std::int32_t narrowWindowCount, std::int32_t kindCount, std::int64_t narrowWidth);

    void RecordSent(std::int64_t index, std::int64_t group, std::int64_t time, std::uint64_t bytes, std::int64_t kind);
    void RecordReceived(std::int64_t index, std::int64_t group, std::int64_t time, std::uint64_t bytes,
                        std::int64_t kind);
    void Reset(std::int64_t groupOrigin, std::int64_t timeOrigin);

    std::int64_t frameIndex = -1;
    std::int64_t frameTime = -1;
    std::int64_t lastSentIndexKept = -1;
    std::int64_t lastReceivedIndexKept = -1;
    std::uint64_t sentBytes = 0;
    std::uint64_t sentCount = 0;
    std::int64_t lastSentIndex = -1;
    std::int64_t lastSentGroup = -1;
    std::int64_t lastSentTime = -1;
    std::uint64_t receivedBytes = 0;
    std::uint64_t receivedCount = 0;
    std::int64_t lastReceivedIndex = -1;
    std::int64_t lastReceivedGroup = -1;
    std::int64_t lastReceivedTime = -1;

    TrafficStatSeries sentPerGroup;         // A
    TrafficStatSeries receivedPerGroup;     // B
    TrafficStatSeries sentWide;             // C
    TrafficStatSeries receivedWide;         // D
    TrafficStatSeries sentNarrow;           // E
    TrafficStatSeries receivedNarrow;       // F
    TrafficStatSeries sentRecent;           // G
    TrafficStatSeries receivedRecent;       // H
    TrafficStatSeries sentPerKind;          // I
    TrafficStatSeries receivedPerKind;      // J
};
