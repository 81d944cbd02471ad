/*
 * Files each message into fixed sets of buckets next to running totals. For groups and time
 * windows the key's offset from the series' origin, modulo the bucket count, picks the slot;
 * message indices wrap the same way without an origin, and kinds index their list directly.
 * Buckets carry the key range they stand for, and the lookups by group, index and time compare it,
 * because a slot is reused once the keys wrap around.
 */
#include "game_core/TrafficStats.h"

#include <algorithm>
#include <limits>

namespace {
// Saturating subtraction: keys are peer data and may sit anywhere in the 64-bit range.
bool SafeOffset(std::int64_t key, std::int64_t origin, std::int64_t& out) {
    // The builtin returns true on overflow, hence the negation: false means key - origin does not
    // fit 64 bits, as with the lowest 64-bit value and origin 1, and the callers then drop the
    // key.
    return !__builtin_sub_overflow(key, origin, &out);
}
} // namespace

// Also the way to empty a series, as all buckets go back to the unused state. A count of zero or
// less leaves no buckets, which turns the adds into no-ops and the lookups into empty results.
void TrafficStatSeries::Configure(std::int32_t m, std::int32_t count, std::int64_t w, std::int64_t o) {
    mode = m;
    width = w;
    origin = o;
    lastIndex = -1;
    lastKey = -1;
    buckets.assign(std::size_t(std::max(count, 0)), TrafficStatBucket{});
}

// Needs a non-negative offset and at least one bucket, which the callers check first. With 10
// buckets, offset 23 lands in slot 3.
std::int64_t TrafficStatSeries::Slot(std::int64_t offset) const {
    return offset % std::int64_t(buckets.size());
}

void TrafficStatSeries::AddTimed(std::int64_t time, std::uint64_t bytes) {
    std::int64_t off = 0;
    if (buckets.empty() || width <= 0 || !SafeOffset(time, origin, off) || off < 0) return;
    const std::int64_t k = Slot(off / width);
    lastIndex = std::int32_t(k);
    lastKey = time;
    TrafficStatBucket& b = buckets[std::size_t(k)];
    // A time outside the stored range means the slot holds another lap's window, or none, so it
    // starts over. With origin 0 and width 1000000, time 2500000 opens the window 2000000 to
    // 2999999.
    if (time < b.from || time > b.to) {
        b.from = time - off % width;
        // Capped because from + width - 1 could overflow near the top of the 64-bit range.
        b.to = b.from > std::numeric_limits<std::int64_t>::max() - (width - 1) ? std::numeric_limits<std::int64_t>::max()
                                                                              : b.from + width - 1;
        b.sum = 0;
        b.count = 0;
    }
    b.sum += bytes;
    b.count += 1;
}

void TrafficStatSeries::AddGrouped(std::int64_t group, std::uint64_t bytes) {
    std::int64_t off = 0;
    if (buckets.empty() || !SafeOffset(group, origin, off) || off < 0) return;
    const std::int64_t k = Slot(off);
    lastIndex = std::int32_t(k);
    lastKey = group;
    TrafficStatBucket& b = buckets[std::size_t(k)];
    // Groups a whole ring apart share a slot; the newcomer clears the other's sums before it
    // counts.
    if (b.from != group) b = {group, group, 0, 0};
    b.count += 1;
    b.sum += bytes;
}

void TrafficStatSeries::AddIndexed(std::int64_t index, std::uint64_t bytes) {
    if (buckets.empty() || index < 0) return;
    const std::int64_t k = Slot(index);
    lastIndex = std::int32_t(k);
    lastKey = index;
    // Replaces instead of adding: a slot describes one message, so a repeated index keeps just the
    // last size.
    buckets[std::size_t(k)] = {index, index, bytes, 1};
}

// Kinds do not wrap: one past the list is dropped rather than mixed into another kind's sum.
void TrafficStatSeries::AddKind(std::int64_t kind, std::uint64_t bytes) {
    if (kind < 0 || kind >= std::int64_t(buckets.size())) return;
    lastIndex = std::int32_t(kind);
    TrafficStatBucket& b = buckets[std::size_t(kind)];
    b.count += 1;
    b.sum += bytes;
    b.from = b.to = kind;
}

TrafficStatBucket TrafficStatSeries::GetByGroup(std::int64_t g) const {
    std::int64_t off = 0;
    if (buckets.empty() || !SafeOffset(g, origin, off) || off < 0) return {};
    const TrafficStatBucket& b = buckets[std::size_t(Slot(off))];
    // A slot since taken over by another group answers with an empty bucket, not with that group's
    // numbers.
    return b.from == g ? b : TrafficStatBucket{};
}

TrafficStatBucket TrafficStatSeries::GetByIndex(std::int64_t i) const {
    if (buckets.empty() || i < 0) return {};
    const TrafficStatBucket& b = buckets[std::size_t(Slot(i))];
    return b.from == i ? b : TrafficStatBucket{};
}

TrafficStatBucket TrafficStatSeries::GetByKind(std::int64_t k) const {
    if (k < 0 || k >= std::int64_t(buckets.size())) return {};
    return buckets[std::size_t(k)];
}

TrafficStatBucket TrafficStatSeries::GetByTime(std::int64_t t) const {
    std::int64_t off = 0;
    if (buckets.empty() || width <= 0 || !SafeOffset(t, origin, off) || off < 0) return {};
    const TrafficStatBucket& b = buckets[std::size_t(Slot(off / width))];
    return (b.from <= t && t <= b.to) ? b : TrafficStatBucket{};
}

TrafficStatBucket TrafficStatSeries::Aggregate(std::int64_t from, std::int64_t to, bool containedOnly) const {
    TrafficStatBucket r;
    bool any = false;
    for (const TrafficStatBucket& b : buckets) {
        // Buckets count whole or not at all. For 1500000 to 2500000 over windows of 1000000, the
        // overlap test takes the windows starting at 1000000 and 2000000 in full, the contained
        // test takes neither. Unused buckets sit at -1, so a range from 0 upwards skips them.
        const bool pick = containedOnly ? (b.from >= from && b.to <= to) : (b.from <= to && b.to >= from);
        if (!pick) continue;
        // The first pick is copied, since r starts with from at -1 and the minimum would stay
        // there.
        if (!any) {
            r = b;
            any = true;
            continue;
        }
        r.from = std::min(r.from, b.from);
        r.to = std::max(r.to, b.to);
        r.sum += b.sum;
        r.count += b.count;
    }
    return r;
}

TrafficStats::TrafficStats(std::int32_t wideWindowCount, std::int32_t groupCount, std::int32_t recentCount,
                           std::int32_t narrowWindowCount, std::int32_t kindCount, std::int64_t narrowWidth) {
    sentPerGroup.Configure(TrafficStatSeries::PER_GROUP, groupCount, 0, 0);
    receivedPerGroup.Configure(TrafficStatSeries::PER_GROUP, groupCount, 0, 0);
    sentWide.Configure(TrafficStatSeries::TIME_WINDOWS, wideWindowCount, 1000000, 0);
    receivedWide.Configure(TrafficStatSeries::TIME_WINDOWS, wideWindowCount, 1000000, 0);
    sentNarrow.Configure(TrafficStatSeries::TIME_WINDOWS, narrowWindowCount, narrowWidth, 0);
    receivedNarrow.Configure(TrafficStatSeries::TIME_WINDOWS, narrowWindowCount, narrowWidth, 0);
    sentRecent.Configure(TrafficStatSeries::PER_INDEX, recentCount, 0, 0);
    receivedRecent.Configure(TrafficStatSeries::PER_INDEX, recentCount, 0, 0);
    sentPerKind.Configure(TrafficStatSeries::PER_KIND, kindCount, 0, 0);
    receivedPerKind.Configure(TrafficStatSeries::PER_KIND, kindCount, 0, 0);
}

void TrafficStats::RecordSent(std::int64_t index, std::int64_t group, std::int64_t time, std::uint64_t bytes,
                              std::int64_t kind) {
    sentCount += 1;
    sentBytes += bytes;
    // Reset puts lastSentIndex back to -1 but leaves the kept copy, so the last index sent
    // survives it.
    lastSentIndexKept = lastSentIndex = index;
    lastSentGroup = group;
    lastSentTime = time;
    sentPerGroup.AddGrouped(group, bytes);
    sentWide.AddTimed(time, bytes);
    sentNarrow.AddTimed(time, bytes);
    sentRecent.AddIndexed(index, bytes);
    sentPerKind.AddKind(kind, bytes);
}

void TrafficStats::RecordReceived(std::int64_t index, std::int64_t group, std::int64_t time, std::uint64_t bytes,
                                  std::int64_t kind) {
    receivedCount += 1;
    receivedBytes += bytes;
    lastReceivedIndexKept = lastReceivedIndex = index;
    lastReceivedGroup = group;
    lastReceivedTime = time;
    receivedPerGroup.AddGrouped(group, bytes);
    receivedWide.AddTimed(time, bytes);
    receivedNarrow.AddTimed(time, bytes);
    receivedRecent.AddIndexed(index, bytes);
    receivedPerKind.AddKind(kind, bytes);
}

void TrafficStats::Reset(std::int64_t groupOrigin, std::int64_t timeOrigin) {
    sentBytes = sentCount = receivedBytes = receivedCount = 0;
    lastSentIndex = lastSentGroup = lastSentTime = -1;
    lastReceivedIndex = lastReceivedGroup = lastReceivedTime = -1;
    // Size and width are read back from the series itself, so Reset needs just the origins. Index
    // and kind series get 0, as their adds do not use one.
    auto again = [](TrafficStatSeries& s, std::int64_t o) {
        s.Configure(s.mode, std::int32_t(s.buckets.size()), s.width, o);
    };
    again(sentPerGroup, groupOrigin);
    again(receivedPerGroup, groupOrigin);
    again(sentWide, timeOrigin);
    again(receivedWide, timeOrigin);
    again(sentNarrow, timeOrigin);
    again(receivedNarrow, timeOrigin);
    again(sentRecent, 0);
    again(receivedRecent, 0);
    again(sentPerKind, 0);
    again(receivedPerKind, 0);
}
