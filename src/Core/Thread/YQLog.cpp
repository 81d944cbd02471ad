/*
 * Turns named counters, timings and log lines from many threads into maps and bounded buffers that
 * readers query by name, prefix or id. Float writes end in ValueLocked and WriteLocked, which also
 * advance the revision that lets readers of watched values skip unchanged data. Series and period
 * values gather in maps of their own and reach the readable values only through PublishSeries.
 * Slots handed out are addresses of map elements, which stay valid because nothing is erased and
 * an unordered_map does not move its elements on a rehash. Helpers ending in Locked, and Slot,
 * AddWatched and MarkMainThread, expect the caller to hold the family's mutex.
 */
#include "Core/Thread/YQLog.h"

#include "Core/Thread/FrameInputsRevision.h"

#include "Core/Thread/AppTime.h"
#include "Core/Thread/Thread.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <new>

namespace yq {

YQLog& YQLog::Get() {
    // Built on first use and never destroyed: static objects may count into it
    // from their constructors and destructors in any order.
    alignas(YQLog) static unsigned char storage[sizeof(YQLog)];
    // The initialiser of a local static runs once even when several threads arrive together.
    // Placement new into raw storage registers no destructor, so the instance outlives static
    // destruction.
    static YQLog* instance = ::new (static_cast<void*>(storage)) YQLog();
    return *instance;
}

// The timers are looked up by name at every start and stop, and the map keeps no hash
// codes: a walk along a bucket hashes each neighbour's name again to see where the
// bucket ends. Kept at a quarter load, a name is mostly alone in its bucket, so a look-up
// costs its own hash and one compare however many timers the program has made.
YQLog::YQLog() { m_timers.max_load_factor(0.25f); }

std::size_t YQLog::NameHash::operator()(std::string_view s) const noexcept {
    std::uint64_t h = 14695981039346656037ull; // FNV-1a, 64 bit
    // Reading bytes as unsigned keeps those above 127 from being sign-extended into the upper hash
    // bits: 0xE9 is mixed in as 233 whatever the signedness of char.
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
}

namespace {
// Looks up by string_view first, so a std::string is built only when the name is new. A new
// element starts value-initialised: 0 for a float, empty for a text, zero times for a Timer. The
// returned reference survives later inserts, while iterators may not.
template <class Map>
auto& Slot(Map& map, std::string_view name) {
    auto it = map.find(name);
    if (it == map.end())
        it = map.emplace(std::string(name), typename Map::mapped_type{}).first;
    return it->second;
}

// substr clamps to the length of `s`, so a name shorter than the prefix compares unequal, and an
// empty prefix matches every name.
bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}
} // namespace

// ---- values ---------------------------------------------------------------

float& YQLog::ValueLocked(std::string_view name, float initial) {
    auto it = m_values.find(name);
    if (it == m_values.end()) {
        it = m_values.emplace(std::string(name), initial).first;
        // A value that did not exist may be one a reader looks for by name.
        m_watchedRevision.fetch_add(1, std::memory_order_release);
        AdvanceFrameInputs();
    }
    return it->second;
}

void YQLog::WriteLocked(float& slot, float value) {
    // Comparing bits rather than values means storing the same NaN again is no change, though NaN
    // != NaN, while going from 0.0 to -0.0 is one.
    if (std::bit_cast<std::uint32_t>(slot) == std::bit_cast<std::uint32_t>(value))
        return;
    slot = value;
    // The search needs m_watched sorted by the same std::less, which gives a total order even for
    // pointers into unrelated objects. The slot is written before the revision advances, so a
    // reader that sees the new revision finds the new value.
    if (!m_watched.empty() && std::binary_search(m_watched.begin(), m_watched.end(), &slot, std::less<const float*>{})) {
        m_watchedRevision.fetch_add(1, std::memory_order_release);
        AdvanceFrameInputs();
    }
}

void YQLog::SetValue(std::string_view name, float value) {
    std::lock_guard lock(m_valuesMutex);
    // A missing value is created already holding `value`, so WriteLocked finds equal bits and only
    // the creation advances the revision.
    WriteLocked(ValueLocked(name, value), value);
}

void YQLog::AddValue(std::string_view name, float delta) {
    std::lock_guard lock(m_valuesMutex);
    // A missing counter starts at 0, so a first AddValue of -1 leaves -1.
    float& slot = ValueLocked(name);
    WriteLocked(slot, slot + delta);
}

float YQLog::GetValue(std::string_view name, float def) const {
    std::lock_guard lock(m_valuesMutex);
    auto it = m_values.find(name);
    return it == m_values.end() ? def : it->second;
}

bool YQLog::GetValueIfChanged(std::string_view name, float known, float& out) {
    std::lock_guard lock(m_valuesMutex);
    auto it = m_values.find(name);
    if (it == m_values.end()) {
        // The caller already holds `known`, so creating the value with it is not reported as a
        // change. The creation still advances the watched revision.
        ValueLocked(name, known);
        return false;
    }
    const float v = it->second;
    // This compares by value, so 0.0 and -0.0 are equal here, unlike in WriteLocked. A stored NaN
    // is reported on every call.
    if (std::isnan(v) || std::isnan(known) || v != known) {
        out = v;
        return true;
    }
    return false;
}

const float* YQLog::GetValueSlot(std::string_view name, float known) {
    std::lock_guard lock(m_valuesMutex);
    return &ValueLocked(name, known);
}

// `slot` must be a non-null address from this store: it is read unchecked, under the mutex that
// guards its writers.
bool YQLog::GetSlotValueIfChanged(const float* slot, float known, float& out) {
    std::lock_guard lock(m_valuesMutex);
    const float v = *slot;
    if (std::isnan(v) || std::isnan(known) || v != known) {
        out = v;
        return true;
    }
    return false;
}

namespace {
void AddWatched(std::vector<const float*>& watched, const float* slot) {
    // Inserting at the lower bound keeps the list sorted and free of duplicates, so watching a
    // slot twice has no further effect and the binary search in WriteLocked stays valid.
    const auto at = std::lower_bound(watched.begin(), watched.end(), slot, std::less<const float*>{});
    if (at == watched.end() || *at != slot)
        watched.insert(at, slot);
}
} // namespace

const float* YQLog::WatchValueSlot(std::string_view name, float known) {
    std::lock_guard lock(m_valuesMutex);
    const float* slot = &ValueLocked(name, known);
    // Registered under the same lock as the look-up, so no write can fall between finding the slot
    // and watching it.
    AddWatched(m_watched, slot);
    return slot;
}

const float* YQLog::FindWatchedValueSlot(std::string_view name) {
    std::lock_guard lock(m_valuesMutex);
    auto it = m_values.find(name);
    if (it == m_values.end())
        return nullptr;
    // Starting to watch an existing value does not advance the revision; only later changes do.
    AddWatched(m_watched, &it->second);
    return &it->second;
}

std::uint64_t YQLog::ReadSlots(std::span<const float* const> slots, std::span<float> out) const {
    std::lock_guard lock(m_valuesMutex);
    const std::size_t n = std::min(slots.size(), out.size());
    for (std::size_t i = 0; i < n; ++i)
        if (slots[i])
            out[i] = *slots[i];
    // Relaxed order is enough because the revision advances only with this mutex held, so the
    // number matches the values just copied.
    return m_watchedRevision.load(std::memory_order_relaxed);
}

std::uint64_t YQLog::SetSlotValue(const float* slot, float value) {
    std::lock_guard lock(m_valuesMutex);
    // The store's own place: the caller only holds it read-only.
    WriteLocked(*const_cast<float*>(slot), value);
    return m_watchedRevision.load(std::memory_order_relaxed);
}

std::vector<std::pair<std::string, float>>
YQLog::GetValuesWithPrefix(std::string_view prefix) const {
    std::lock_guard lock(m_valuesMutex);
    std::vector<std::pair<std::string, float>> out;
    for (const auto& [name, value] : m_values)
        if (StartsWith(name, prefix))
            out.emplace_back(name, value);
    return out;
}

void YQLog::AddSeriesValue(std::string_view name, float value) {
    std::lock_guard lock(m_valuesMutex);
    // The sum stays out of m_values, so GetValue does not see it before the next PublishSeries.
    Slot(m_series, name) += value;
}

void YQLog::SetPeriodValue(std::string_view name, float value) {
    std::lock_guard lock(m_valuesMutex);
    Slot(m_period, name) = value;
}

// A sum of 30 over 0.5 seconds is published as 60. Names stay in both maps after their reset, so a
// period without new input publishes 0. A name present in both maps ends with its period value,
// since that loop runs second.
void YQLog::PublishSeries(double seconds) {
    std::lock_guard lock(m_valuesMutex);
    for (auto& [name, sum] : m_series) {
        // ValueLocked may insert into m_values, which is not the map being walked, so the
        // iteration stays valid.
        WriteLocked(ValueLocked(name), static_cast<float>(sum / seconds));
        sum = 0.0f;
    }
    for (auto& [name, value] : m_period) {
        WriteLocked(ValueLocked(name), value);
        value = 0.0f;
    }
}

// ---- text values ----------------------------------------------------------

void YQLog::SetStrValue(std::string_view name, std::string text) {
    std::lock_guard lock(m_textMutex);
    Slot(m_texts, name) = std::move(text);
}

std::string YQLog::GetStrValue(std::string_view name) const {
    std::lock_guard lock(m_textMutex);
    auto it = m_texts.find(name);
    return it == m_texts.end() ? std::string() : it->second;
}

// ---- timers ---------------------------------------------------------------

void YQLog::MarkMainThread(std::string_view name, double now) {
    if (!Thread::IsMainThread())
        return;
    m_mark.name.assign(name);
    m_mark.time = now;
}

void YQLog::StartTimer(std::string_view name) {
    const double now = GetAppTime();
    std::lock_guard lock(m_timerMutex);
    Timer& t = Slot(m_timers, name);
    t.start = now;
    MarkMainThread(name, now);
}

double YQLog::StopTimer(std::string_view name) {
    // The clock is read before locking, so waiting for the mutex at a stop does not lengthen the
    // measured time.
    const double now = GetAppTime();
    std::lock_guard lock(m_timerMutex);
    // The mark moves before the look-up, so stopping a timer that does not exist still records the
    // main thread's progress.
    MarkMainThread(name, now);
    auto it = m_timers.find(name);
    if (it == m_timers.end())
        return 0.0;
    it->second.duration = now - it->second.start;
    return it->second.duration;
}

double YQLog::StopTimerAccumulate(std::string_view name) {
    const double now = GetAppTime();
    std::lock_guard lock(m_timerMutex);
    auto it = m_timers.find(name);
    if (it == m_timers.end())
        return 0.0;
    // Each accumulating stop needs its own start: started at 10 and stopped at 12 and again at 13,
    // the total becomes 2 and then 5, as the first span is counted twice.
    it->second.duration += now - it->second.start;
    return it->second.duration;
}

YQLog::Timer* YQLog::GetTimerSlot(std::string_view name) {
    std::lock_guard lock(m_timerMutex);
    return &Slot(m_timers, name);
}

// `slot` must be non-null. `name` serves only the mark and is not checked against the slot.
void YQLog::StartTimerSlot(Timer* slot, std::string_view name) {
    const double now = GetAppTime();
    std::lock_guard lock(m_timerMutex);
    slot->start = now;
    MarkMainThread(name, now);
}

double YQLog::StopTimerSlot(Timer* slot, std::string_view name) {
    const double now = GetAppTime();
    std::lock_guard lock(m_timerMutex);
    MarkMainThread(name, now);
    slot->duration = now - slot->start;
    return slot->duration;
}

double YQLog::StopTimerSlotAccumulate(Timer* slot) {
    const double now = GetAppTime();
    std::lock_guard lock(m_timerMutex);
    slot->duration += now - slot->start;
    return slot->duration;
}

double YQLog::StepTimerSlots(std::span<const TimerLink> stops, std::span<const TimerLink> starts) {
    const double now = GetAppTime();
    std::lock_guard lock(m_timerMutex);
    // The mark is written once, with the name the calls one by one would have left.
    std::string_view marked;
    // A separate flag tells "no mark to write" from a timer whose name is empty.
    bool mark = false;
    // Stops run first because a timer may be in both lists: its duration must be taken from the
    // old start before the second loop overwrites it. With one shared reading, adjoining phases
    // leave no gap between them.
    for (const TimerLink& link : stops) {
        if (link.accumulate) {
            link.timer->duration += now - link.timer->start;
        } else {
            link.timer->duration = now - link.timer->start;
            marked = link.name;
            mark = true;
        }
    }
    for (const TimerLink& link : starts) {
        link.timer->start = now;
        marked = link.name;
        mark = true;
    }
    if (mark)
        MarkMainThread(marked, now);
    return now;
}

void YQLog::RollTimers(TimerRoll& roll) {
    std::lock_guard lock(m_timerMutex);
    // A fresh roll has a null store, so its first use always builds the pairs; using it with
    // another store rebuilds them too.
    if (roll.store != this || roll.timersSeen != m_timers.size()) {
        // Timers are never removed: a count that did not move is the same set of timers.
        std::vector<std::pair<Timer*, bool>> sources;
        std::vector<std::string> targets;
        // Sources and target names are gathered before anything is inserted, since an insert
        // during this walk could invalidate the iterator. The collected timer addresses remain
        // good.
        for (auto& [name, timer] : m_timers) {
            if (!StartsWith(name, roll.from))
                continue;
            const bool kept = std::find(roll.keep.begin(), roll.keep.end(), name) != roll.keep.end();
            sources.emplace_back(&timer, !kept);
            // Only the prefix is exchanged: with from "Now/" and to "Last/", "Now/Draw" is copied
            // to "Last/Draw".
            targets.push_back(roll.to + name.substr(roll.from.size()));
        }
        roll.pairs.clear();
        for (std::size_t i = 0; i < sources.size(); ++i) // the inserts may rehash: no iteration here
            roll.pairs.push_back({sources[i].first, &Slot(m_timers, targets[i]), sources[i].second});
        roll.store = this;
        // Counted after the inserts, or the targets just created would look like new timers and
        // force a rebuild on the next call.
        roll.timersSeen = m_timers.size();
    }
    for (const TimerRoll::Pair& pair : roll.pairs) {
        *pair.target = *pair.source;
        // Only the duration is cleared. The start stays, so a timer still running across the roll
        // can be stopped normally.
        if (pair.reset)
            pair.source->duration = 0.0;
    }
}

void YQLog::ResetTimer(std::string_view name) {
    std::lock_guard lock(m_timerMutex);
    auto it = m_timers.find(name);
    if (it != m_timers.end())
        it->second.duration = 0.0;
}

void YQLog::SetTimerValue(std::string_view name, double seconds) {
    const double now = GetAppTime();
    std::lock_guard lock(m_timerMutex);
    auto it = m_timers.find(name);
    // A new timer gets the current time as its start, while an existing one keeps the start it
    // had.
    if (it == m_timers.end())
        it = m_timers.emplace(std::string(name), Timer{now, 0.0}).first;
    it->second.duration = seconds;
}

void YQLog::CopyTimer(std::string_view source, std::string_view target) {
    std::lock_guard lock(m_timerMutex);
    auto it = m_timers.find(source);
    if (it == m_timers.end())
        return;
    const Timer copy = it->second; // the insert below may rehash
    Slot(m_timers, target) = copy;
}

YQLog::Timer YQLog::GetTimer(std::string_view name) const {
    std::lock_guard lock(m_timerMutex);
    auto it = m_timers.find(name);
    return it == m_timers.end() ? Timer{} : it->second;
}

std::vector<YQLog::NamedTimer> YQLog::GetTimersWithPrefix(std::string_view prefix) const {
    std::lock_guard lock(m_timerMutex);
    std::vector<NamedTimer> out;
    for (const auto& [name, timer] : m_timers)
        if (StartsWith(name, prefix))
            out.push_back({name, timer});
    return out;
}

void YQLog::SetMainThreadWatching(bool on) {
    std::lock_guard lock(m_timerMutex);
    m_watching = on;
}

bool YQLog::IsMainThreadWatching() const {
    std::lock_guard lock(m_timerMutex);
    return m_watching;
}

YQLog::MainThreadMark YQLog::GetMainThreadMark() const {
    std::lock_guard lock(m_timerMutex);
    MainThreadMark mark = m_mark;
    // Only the time of the copy is replaced; the name is still that of the last mark.
    if (!m_watching)
        mark.time = GetAppTime();
    return mark;
}

// ---- messages -------------------------------------------------------------

void YQLog::AddEntryLocked(std::string text, int type) {
    // Ids start at 1 and grow by one per entry, so the deque falls from front to back and the
    // entry dropped at the limit is the oldest.
    m_entries.push_front(Entry{std::move(text), m_nextId++, type});
    if (m_entries.size() > kMaxEntries)
        m_entries.pop_back();
}

void YQLog::AddEntry(std::string text) {
    std::lock_guard lock(m_entryMutex);
    AddEntryLocked(std::move(text), kEntryInfo);
}

void YQLog::AddErrorEntry(std::string text) {
    std::lock_guard lock(m_entryMutex);
    // Copied here because the text is moved into the entries below. The separate list keeps an
    // error available after ordinary messages have pushed it out of m_entries.
    m_errors.push_front(text);
    if (m_errors.size() > kMaxErrors)
        m_errors.pop_back();
    AddEntryLocked(std::move(text), kEntryError);
}

void YQLog::AppendLogText(std::string_view text) {
    std::lock_guard lock(m_entryMutex);
    if (!m_textHeadFull) {
        if (m_textHead.size() + text.size() <= kLogTextHeadBytes) {
            m_textHead.append(text);
            return;
        }
        // The first line that does not fit closes the head for good: at 65,500 bytes a 100-byte
        // line would pass 65,536. Letting a shorter later line in would put the text out of order.
        m_textHeadFull = true; // from now on the latest lines roll
    }
    // Clipping first guarantees that the line fits into an emptied buffer.
    text = text.substr(0, kLogTextRollBytes);
    // With 65,000 bytes held, a 1,000-byte line makes the newer buffer the older one, replacing
    // what that held. Up to 128 KiB of recent text therefore remains.
    if (m_textNewer.size() + text.size() > kLogTextRollBytes) {
        m_textOlder = std::move(m_textNewer);
        // A moved-from string has unspecified contents, so it is emptied explicitly.
        m_textNewer.clear();
    }
    m_textNewer.append(text);
}

std::string YQLog::GetLogText() const {
    std::lock_guard lock(m_entryMutex);
    std::string out;
    out.reserve(m_textHead.size() + m_textOlder.size() + m_textNewer.size());
    out += m_textHead;
    out += m_textOlder;
    out += m_textNewer;
    return out;
}

std::uint64_t YQLog::GetLastEntryId() const {
    std::lock_guard lock(m_entryMutex);
    // Ids begin at 1, so 0 can stand for "no entries", and passing it to GetEntriesSince returns
    // everything held.
    return m_entries.empty() ? 0 : m_entries.front().id;
}

std::vector<YQLog::Entry> YQLog::GetEntriesSince(std::uint64_t id) const {
    std::lock_guard lock(m_entryMutex);
    std::vector<Entry> out;
    // Walking backwards turns the newest-first deque into oldest-first output. Entries already
    // dropped are simply absent, so a caller that falls far behind sees a jump in the ids.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        if (it->id > id)
            out.push_back(*it);
    return out;
}

std::vector<std::string> YQLog::GetErrors() const {
    std::lock_guard lock(m_entryMutex);
    return {m_errors.begin(), m_errors.end()};
}

// ---- memory report --------------------------------------------------------

void YQLog::ReportMemoryUsage(MemoryReport& report) const {
    // Approximate per-item overhead of a hash node or list slot.
    constexpr std::uint64_t kNode = sizeof(void*) * 2 + sizeof(std::size_t);
    std::uint64_t bytes = sizeof(YQLog);
    std::uint64_t series = 0;
    {
        // The four mutexes are taken one after another, never nested, so the totals may span
        // slightly different moments.
        std::lock_guard lock(m_valuesMutex);
        for (const auto* map : {&m_values, &m_series, &m_period}) {
            for (const auto& item : *map)
                bytes += item.first.size() + sizeof(item) + kNode;
            series += map->size();
        }
    }
    {
        std::lock_guard lock(m_textMutex);
        for (const auto& item : m_texts)
            bytes += item.first.size() + item.second.size() + sizeof(item) + kNode;
        series += m_texts.size();
    }
    {
        std::lock_guard lock(m_timerMutex);
        for (const auto& item : m_timers)
            bytes += item.first.size() + sizeof(item) + kNode;
        series += m_timers.size();
    }
    std::uint64_t entries = 0;
    {
        std::lock_guard lock(m_entryMutex);
        for (const auto& e : m_entries)
            bytes += e.text.size() + sizeof(Entry);
        for (const auto& e : m_errors)
            bytes += e.size() + sizeof(std::string);
        // Capacity is counted rather than size, since a cleared buffer can still hold its memory.
        bytes += m_textHead.capacity() + m_textOlder.capacity() + m_textNewer.capacity();
        entries = m_entries.size();
    }
    // Added to what the report already holds, so reporting twice into one report counts the store
    // twice.
    report.bytes["Log System"] += bytes;
    report.counts["Log Entries"] += entries;
    report.counts["Log Series"] += series;
}

// Works on a copy, so the report itself is unchanged; the fixed fields replace entries of the same
// name in that copy.
std::map<std::string, std::uint64_t> MemoryReport::GetAllBytes() const {
    auto all = bytes;
    all["Assets - Cache"] = assetCacheBytes;
    all["Assets - Resources"] = assetResourceBytes;
    all["Assets - Sys"] = assetSysBytes;
    all["UI"] = uiBytes;
    return all;
}

std::map<std::string, std::uint64_t> MemoryReport::GetAllCounts() const {
    auto all = counts;
    all["Assets - All"] = assetsAll;
    all["Assets - Cached"] = assetsCached;
    all["Assets - Loaded"] = assetsLoaded;
    return all;
}

} // namespace yq
