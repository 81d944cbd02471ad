// Volume-kind error reports of the object-pair collision.
#include "kqPhys/KqPhysCDReport.h"

#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

// fetch_sub returns the old value, so the subtraction gives the count after this call. With
// resetCount 20 the first call takes 0 to -1 and passes; the next 19 count 19 down to 1 and are
// held back, and the one after reaches 0 and passes. A resetCount of 1 or less holds back nothing.
bool KqCDReportGate::CountPasses(std::int32_t resetCount) noexcept {
    if (countdown_.fetch_sub(1, std::memory_order_relaxed) - 1 > 0) return false;
    countdown_.store(resetCount, std::memory_order_relaxed);
    return true;
}

bool KqCDReportGate::TimePasses(double now, double minInterval) noexcept {
    double unset = -std::numeric_limits<double>::infinity();
    // The exchange succeeds only while last_ still holds minus infinity. At now 12 with an
    // interval of 5 it stores 7, and 12 - 7 is not below 5, so the first call passes.
    last_.compare_exchange_strong(unset, now - minInterval, std::memory_order_relaxed);
    // A refused call leaves last_ alone, so the interval runs from the last call that passed, not
    // from the last attempt.
    if (now - last_.load(std::memory_order_relaxed) < minInterval) return false;
    last_.store(now, std::memory_order_relaxed);
    return true;
}

const char* KqCDSimpleKindName(std::uint32_t k) noexcept {
    static const char* const kNames[4] = {"V_SCENE_SPHERE", "V_BSPHERE_COMBI", "V_BCAPS_COMBI", "V_BBOX"};
    // The mask keeps the index inside the four names whatever the caller passes.
    return kNames[k & 3u];
}

const char* KqCDComplexKindName(std::uint32_t k) noexcept {
    static const char* const kNames[6] = {"V_COMPLEX_NONE",  "V_COMPLEX_HO",   "V_COMPLEX_HOCOMBI",
                                          "V_COMPLEX_WC_AA", "V_COMPLEX_WC_O", "V_COMPLEX_COMBI"};
    // Three bits can hold 6 and 7, which have no name, so this needs a range check where the
    // simple kinds get by with a mask.
    return k < 6 ? kNames[k] : "invalid";
}

namespace {

// The char pointers borrow the subject's name and path or point at literals, so a Fields must not
// outlive its subject. Only the two formatted kinds own their text.
struct Fields {
    const char* side;
    const char* simple;
    const char* complex;
    std::string vsSimple, vsComplex;
    const char* simplePtr;
    const char* complexPtr;
    const char* name;
    const char* path;
};

Fields MakeFields(bool collidee, const KqCDReportSubject& s, const _KqCDVolumeStruc* vs) {
    Fields f;
    f.side = collidee ? "cldee" : "cldr";
    // For kindWord 0x120, bits 4-5 give 2 (V_BCAPS_COMBI) and bits 6-8 give 4 (V_COMPLEX_WC_O).
    f.simple = KqCDSimpleKindName((s.kindWord >> 4) & 3u);
    f.complex = KqCDComplexKindName((s.kindWord >> 6) & 7u);
    // A null record prints "bad-vs", which tells it apart from a record that exists but has null
    // volume pointers: both show ptr:nullptr.
    f.vsSimple = vs ? fmt::format("{}", vs->SimpleType()) : "bad-vs";
    f.vsComplex = vs ? fmt::format("{}", vs->ComplexKind()) : "bad-vs";
    f.simplePtr = vs && vs->simple ? "valid" : "nullptr";
    f.complexPtr = vs && vs->complex ? "valid" : "nullptr";
    // An empty string handle has no text; it prints as an empty text.
    f.name = s.name ? s.name : "";
    f.path = s.path ? s.path : "";
    return f;
}

}  // namespace

std::string KqCDVolumeTypeErrorText(bool collidee, const KqCDReportSubject& s, const _KqCDVolumeStruc* vs,
                                    std::int32_t line) {
    const Fields f = MakeFields(collidee, s, vs);
    // The placeholders are filled by position, so the side label is passed four times and the
    // arguments must stay in the order of the text.
    return fmt::format(
        "_KqCD: CD volume type(s) error around line {}: {}-simple={} {}-complex={} vs-simple={} (ptr:{}) "
        "vs-complex={} (ptr:{}) {}-name={} {}-path={}",
        line, f.side, f.simple, f.side, f.complex, f.vsSimple, f.simplePtr, f.vsComplex, f.complexPtr, f.side, f.name,
        f.side, f.path);
}

void KqCDWriteVolumeTypeError(bool collidee, const KqCDReportSubject& s, const _KqCDVolumeStruc* vs,
                              std::int32_t line) {
    // Formatted once, before the line lock is taken, so both outputs carry the same text.
    const std::string text = KqCDVolumeTypeErrorText(collidee, s, vs, line);
    {
        TLogStream& log = LegacyLog();
        // The inner block ends the life of this lock before the logger is called.
        auto hold = log.LockLine();
        log.PutColor(TLogColor::LightRed).PutText("Error: ").PutText(text.c_str()).PutColor(TLogColor::Grey).PutText("\n");
    }
    // The text goes in as an argument to "{}", so braces in an object's name or path are not read
    // as format fields.
    if (auto* logger = yq::Logging::GetLogger())
        logger->log(spdlog::source_loc{"kqPhys/kqPhysCD", line, "_KqCD"}, spdlog::level::err, "{}", text);
}

bool KqCDColliderReporter::Report(const KqCDReportSubject& s, const _KqCDVolumeStruc* vs, std::int32_t line,
                                  std::int32_t resetCount, std::int32_t minIntervalMs) {
    // The count gate comes first: a held-back call reads no clock.
    if (!gate_.CountPasses(resetCount)) return false;
    // A refusal here has already restarted the countdown, so another resetCount calls must come
    // before the clock is read again. The factor turns milliseconds into seconds: 5000 becomes
    // 5.0.
    if (!gate_.TimePasses(yq::GetAppTime(), minIntervalMs * 0.001)) return false;
    KqCDWriteVolumeTypeError(false, s, vs, line);
    return true;
}

bool KqCDColliderReporter::ReportAt(double now, const KqCDReportSubject& s, const _KqCDVolumeStruc* vs,
                                    std::int32_t line, std::int32_t resetCount, std::int32_t minIntervalMs) {
    if (!gate_.Pass(now, resetCount, minIntervalMs * 0.001)) return false;
    KqCDWriteVolumeTypeError(false, s, vs, line);
    return true;
}

bool KqCDCollideeReporter::Report(const KqCDReportSubject& s, const _KqCDVolumeStruc* vs, std::int32_t line) {
    if (!gate_.CountPasses(kResetCount)) return false;
    // kMinInterval is already in seconds, so it is not scaled as the collider's interval is.
    if (!gate_.TimePasses(yq::GetAppTime(), kMinInterval)) return false;
    KqCDWriteVolumeTypeError(true, s, vs, line);
    return true;
}

bool KqCDCollideeReporter::ReportAt(double now, const KqCDReportSubject& s, const _KqCDVolumeStruc* vs,
                                    std::int32_t line) {
    if (!gate_.Pass(now, kResetCount, kMinInterval)) return false;
    KqCDWriteVolumeTypeError(true, s, vs, line);
    return true;
}
