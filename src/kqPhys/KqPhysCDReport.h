#pragma once
// Reports of collision volumes that do not fit the kinds their object declares.
//
// The object-pair collision gives up on a collider or collidee whose volume record is
// missing or disagrees with its declared kinds and hands the failure to a reporter:
// one instance per case entry (the collider, labels "cldr-") or per pair routine (the
// collidee, labels "cldee-"). Each instance has its own count and time gate, so a
// flood of one failure never hides the first report of another site.
//
//   static KqCDColliderReporter r;
//   r.Report(subject, vs, 732, 20, 5000);   // legacy line + logger entry, gated
//
// The gates are atomics: sites may be reached from several threads; a lost or doubled
// count only changes which call reports.

#include "kqPhys/KqCDVolume.h"

#include <atomic>
#include <limits>
#include <cstdint>
#include <string>

// The count-then-time gate of one report site. The countdown starts at 0, so the
// first call always reaches the clock; the last report time is set once, on first
// use, to now minus the interval, so that first call reports.
class KqCDReportGate {
public:
    // The count gate alone: true when this call may go on to the clock.
    bool CountPasses(std::int32_t resetCount) noexcept;
    // The time gate alone (after CountPasses).
    bool TimePasses(double now, double minInterval) noexcept;
    bool Pass(double now, std::int32_t resetCount, double minInterval) noexcept {
        return CountPasses(resetCount) && TimePasses(now, minInterval);
    }

private:
    std::atomic<std::int32_t> countdown_{0};
    std::atomic<double> last_{-std::numeric_limits<double>::infinity()};  // never used
};

// What a reporter prints of a CD object: its kind word (declared simple kind in bits
// 4-5, complex kind in bits 6-8) and its legacy name and path (null reads as empty).
struct KqCDReportSubject {
    std::uint32_t kindWord = 0;
    const char* name = nullptr;
    const char* path = nullptr;
};

// Names of the declared kinds ("invalid" for complex kinds 6 and 7).
const char* KqCDSimpleKindName(std::uint32_t simpleKind) noexcept;
const char* KqCDComplexKindName(std::uint32_t complexKind) noexcept;

// The logger entry's text, "_KqCD: CD volume type(s) error around line N: ..."; the
// legacy line is "Error: " followed by it. `collidee` picks the "cldee-" labels.
std::string KqCDVolumeTypeErrorText(bool collidee, const KqCDReportSubject& s, const _KqCDVolumeStruc* vs,
                                    std::int32_t line);

// Writes one report (legacy line in colour 12, then colour 7; logger entry at error
// level when a logger exists). No gate.
void KqCDWriteVolumeTypeError(bool collidee, const KqCDReportSubject& s, const _KqCDVolumeStruc* vs,
                              std::int32_t line);

class KqCDColliderReporter {
public:
    // True when a report was written. The interval is in milliseconds.
    bool Report(const KqCDReportSubject& s, const _KqCDVolumeStruc* vs, std::int32_t line, std::int32_t resetCount,
                std::int32_t minIntervalMs);
    bool ReportAt(double now, const KqCDReportSubject& s, const _KqCDVolumeStruc* vs, std::int32_t line,
                  std::int32_t resetCount, std::int32_t minIntervalMs);

private:
    KqCDReportGate gate_;
};

class KqCDCollideeReporter {
public:
    static constexpr std::int32_t kResetCount = 50;
    static constexpr double kMinInterval = 5.0;

    bool Report(const KqCDReportSubject& s, const _KqCDVolumeStruc* vs, std::int32_t line);
    bool ReportAt(double now, const KqCDReportSubject& s, const _KqCDVolumeStruc* vs, std::int32_t line);

private:
    KqCDReportGate gate_;
};
