#pragma once
// YQLog: the process-wide store of run-time statistics and recent log messages.
//
//   yq::YQLog::Get().AddValue("Files/Open Now", 1.0f);   // counters go up and down
//   yq::YQLog::Get().StartTimer("DEVa/Update");           // timers on the app clock
//   yq::YQLog::Get().StopTimer("DEVa/Update");
//
// Families: float values; series accumulators and period values that
// PublishSeries turns into values; text values; timers (start, duration in
// seconds of application time); message entries (the last 500 log lines), error
// texts (the last 30 errors) and the log text (the run's first and latest lines). Names are free-form, "/" separates levels by
// convention. Nothing is ever removed from the named maps.
//
// Every operation takes exactly one of four mutexes (values, texts, timers,
// entries), so families never wait for each other; any thread may call.
// The single instance is created on first use and never destroyed, so objects
// built or destroyed during static initialisation or exit may count into it.

#include "Core/Thread/MemoryReport.h"

#include <cstdint>
#include <deque>
#include <atomic>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace yq {

class YQLog {
public:
    struct Timer {
        double start = 0.0;    // application time, seconds
        double duration = 0.0; // seconds
    };
    struct NamedTimer {
        std::string name;
        Timer timer;
    };
    struct Entry {
        std::string text;
        std::uint64_t id = 0;
        int type = 0; // kEntryInfo or kEntryError
    };
    struct MainThreadMark {
        std::string name;
        double time = 0.0;
    };
    static constexpr int kEntryInfo = 2;
    static constexpr int kEntryError = 4;
    static constexpr std::size_t kMaxEntries = 500;
    static constexpr std::size_t kMaxErrors = 30;

    // The process-wide instance.
    static YQLog& Get();

    // Separate instances exist for tests; the program uses Get().
    YQLog();
    YQLog(const YQLog&) = delete;
    YQLog& operator=(const YQLog&) = delete;

    // Values.
    void SetValue(std::string_view name, float value);
    void AddValue(std::string_view name, float delta);
    float GetValue(std::string_view name, float def) const;
    // True and `out` set when the value exists and differs from `known` (NaN on
    // either side counts as different); a missing value is created with `known`.
    bool GetValueIfChanged(std::string_view name, float known, float& out);
    std::vector<std::pair<std::string, float>> GetValuesWithPrefix(std::string_view prefix) const;
    // The place of a value in the store, created with `known` when missing. Values
    // are never removed, so the place stays valid for the life of the store; a reader
    // that keeps it skips the name look-up of every later read.
    const float* GetValueSlot(std::string_view name, float known);
    // GetValueIfChanged through a slot of this store.
    bool GetSlotValueIfChanged(const float* slot, float known, float& out);

    // Watched values, for readers that keep copies of a few values and must see
    // every change by the next time they look (the post-processing effects read
    // theirs once per view and frame). The revision advances whenever any value is
    // created and whenever a watched value takes a different value (bit for bit);
    // while it stays the same, every kept copy is still the stored value.
    std::uint64_t WatchedRevision() const noexcept { return m_watchedRevision.load(std::memory_order_acquire); }
    // The place of a value, created with `known` when missing; watched from now on.
    const float* WatchValueSlot(std::string_view name, float known);
    // The place of an existing value, watched from now on; null (nothing created)
    // when the store has no such value.
    const float* FindWatchedValueSlot(std::string_view name);
    // Copies the values at `slots` into `out` (same length; null slots are left
    // alone) under one lock; returns the revision the copies belong to.
    std::uint64_t ReadSlots(std::span<const float* const> slots, std::span<float> out) const;
    // Writes a value through a slot of this store (a SetValue without the name
    // look-up); returns the watched revision right after the write.
    std::uint64_t SetSlotValue(const float* slot, float value);

    // Series accumulators and period values, published as values per period.
    void AddSeriesValue(std::string_view name, float value);
    void SetPeriodValue(std::string_view name, float value);
    // Accumulators become value = sum / seconds, period values are copied; both
    // restart at 0. One pass under one lock.
    void PublishSeries(double seconds);

    // Text values.
    void SetStrValue(std::string_view name, std::string text);
    std::string GetStrValue(std::string_view name) const;

    // Timers (application clock). On the main thread start and stop also move
    // the main-thread mark.
    void StartTimer(std::string_view name);
    // Sets the duration of an existing timer and returns it (0 when missing;
    // a missing timer is not created).
    double StopTimer(std::string_view name);
    // Adds the time since start to the duration and returns the total; the
    // start is not moved.
    double StopTimerAccumulate(std::string_view name);
    void ResetTimer(std::string_view name);
    void SetTimerValue(std::string_view name, double seconds);
    void CopyTimer(std::string_view source, std::string_view target);
    Timer GetTimer(std::string_view name) const;
    std::vector<NamedTimer> GetTimersWithPrefix(std::string_view prefix) const;
    // The place of a timer in the store, created when missing. Timers are never removed,
    // so the place stays valid for the life of the store; a caller that keeps it skips the
    // name look-up of every start and stop.
    Timer* GetTimerSlot(std::string_view name);
    // StartTimer, StopTimer and StopTimerAccumulate through a slot of this store (`name`
    // is its timer's, for the main-thread mark).
    void StartTimerSlot(Timer* slot, std::string_view name);
    double StopTimerSlot(Timer* slot, std::string_view name);
    double StopTimerSlotAccumulate(Timer* slot);
    // A timer's slot with its name (for the main-thread mark) and how a stop ends it: a
    // plain stop sets the duration from the start and moves the mark, as StopTimerSlot;
    // an accumulating one adds to it and leaves the mark, as StopTimerSlotAccumulate.
    struct TimerLink {
        Timer* timer = nullptr;
        std::string_view name;
        bool accumulate = false;
    };
    // At one reading of the clock and under one lock: `stops` stopped in their order,
    // then `starts` started in theirs, each as its own call would at that reading (so the
    // mark ends on the last start's name, or the last plain stop's). Returns the reading.
    double StepTimerSlots(std::span<const TimerLink> stops, std::span<const TimerLink> starts);

    // Every timer named `from` + X copied to `to` + X (created when missing) and, unless
    // its name is in `keep`, reset: CopyTimer and ResetTimer of each, in one pass under
    // one lock. The pairs of places are kept in the roll and looked up again only after
    // the store gained a timer.
    struct TimerRoll {
        TimerRoll(std::string fromPrefix, std::string toPrefix, std::vector<std::string> kept)
            : from(std::move(fromPrefix)), to(std::move(toPrefix)), keep(std::move(kept)) {}
        std::string from;
        std::string to;
        std::vector<std::string> keep;

    private:
        friend class YQLog;
        struct Pair {
            Timer* source;
            Timer* target;
            bool reset;
        };
        std::vector<Pair> pairs;
        const YQLog* store = nullptr;
        std::size_t timersSeen = 0; // the store's timer count when the pairs were found
    };
    void RollTimers(TimerRoll& roll);

    void SetMainThreadWatching(bool on);
    bool IsMainThreadWatching() const;
    // The last main-thread timer name and its time while watching; the current
    // application time while not watching (so a watchdog sees no delay).
    MainThreadMark GetMainThreadMark() const;

    // Messages (filed by the log statistics sink).
    void AddEntry(std::string text);
    void AddErrorEntry(std::string text);
    std::uint64_t GetLastEntryId() const;
    // Held entries with an id above `id`, oldest first.
    std::vector<Entry> GetEntriesSince(std::uint64_t id) const;
    // Held error texts, newest first.
    std::vector<std::string> GetErrors() const;

    // The log text scripts read: formatted lines as the log sink hands them over,
    // line ends included. The run's first lines fill a head buffer of
    // kLogTextHeadBytes; later lines go to the newer of two rolling buffers of
    // kLogTextRollBytes each, the older one being dropped when the newer is full. A
    // line longer than a rolling buffer keeps its first kLogTextRollBytes bytes.
    static constexpr std::size_t kLogTextHeadBytes = 64 * 1024;
    static constexpr std::size_t kLogTextRollBytes = 64 * 1024;
    void AppendLogText(std::string_view text);
    // Head, then the older and the newer rolling buffer, as one text.
    std::string GetLogText() const;

    // Adds "Log System" bytes, "Log Entries" and "Log Series" counts.
    void ReportMemoryUsage(MemoryReport& report) const;

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept;
    };
    template <class T>
    using NameMap = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

    void AddEntryLocked(std::string text, int type);
    void MarkMainThread(std::string_view name, double now);

    // The value `name`, created with `initial` when missing (the revision then
    // advances); values mutex held.
    float& ValueLocked(std::string_view name, float initial = 0.0f);
    // Stores `value` at `slot`; a watched slot that changes advances the revision.
    void WriteLocked(float& slot, float value);

    mutable std::mutex m_valuesMutex;
    NameMap<float> m_values;
    // Watched slots, sorted (the few a reader asked for).
    std::vector<const float*> m_watched;
    std::atomic<std::uint64_t> m_watchedRevision{1};
    NameMap<float> m_series;
    NameMap<float> m_period;

    mutable std::mutex m_textMutex;
    NameMap<std::string> m_texts;

    mutable std::mutex m_timerMutex;
    NameMap<Timer> m_timers;
    MainThreadMark m_mark;
    bool m_watching = false;

    mutable std::mutex m_entryMutex;
    std::deque<Entry> m_entries; // newest first
    std::deque<std::string> m_errors; // newest first
    std::uint64_t m_nextId = 1;
    std::string m_textHead;
    bool m_textHeadFull = false;
    std::string m_textOlder, m_textNewer;
};

} // namespace yq
