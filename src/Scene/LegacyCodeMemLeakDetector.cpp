#include "Scene/LegacyCodeMemLeakDetector.h"

#include "Core/Thread/Logging.h"
#include "game_core/kqStreaming.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "kq_t/TCont.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <algorithm>

namespace yq::scene {

namespace {

using ClassRec = DebugLegacyCodeMemLeakDetector::Measurement::ClassRec;

constexpr std::uint16_t kDefaultColor = 7;
constexpr std::uint16_t kWhite = 15;
constexpr std::uint16_t kYellow = 14;
constexpr std::uint16_t kRed = 12;

// Digits grouped by thousands with ','.
std::string Grouped(std::uint64_t v) { return TFmt::UInt64(v, 0, '0', ','); }
std::string OneDecimal(double v) { return TFmt::Double(v, 1, false); }

std::uint16_t ColorOfBytes(std::uint64_t bytes) {
    if (bytes <= 1000000ull)
        return kDefaultColor;
    if (bytes <= 10000000ull)
        return kWhite;
    if (bytes <= 100000000ull)
        return kYellow;
    return kRed;
}

// The helpers below log at `place`, the comparison whose line it is.
void LogStateLine(const spdlog::source_loc& place, const char* label, const ClassRec& r) {
    YQ_LOG_AT_PLACE(place, spdlog::level::info, "{}name={}   objSize={} bytes   usedC={} ({} bytes)   allC={} ({} bytes)", label, r.name, r.objSize,
                Grouped(r.usedC), Grouped(r.UsedBytes()), Grouped(r.allC), Grouped(r.AllocatedBytes()));
}

// The endings of both comparisons.
void ReportSummary(const spdlog::source_loc& place, const char* prefix, int anomalies) {
    TLogStream& log = LegacyLog();
    auto line = log.LockLine();
    if (anomalies > 0) {
        log.PutColor(kYellow).PutText(prefix).PutInt(anomalies).PutText(" anomalies were detected!\n").PutColor(
            kDefaultColor);
        YQ_LOG_AT_PLACE(place, spdlog::level::warn, "{}{} anomalies were detected!", prefix, anomalies);
    } else {
        log.PutText(prefix).PutText("no anomalies were detected\n");
        YQ_LOG_AT_PLACE(place, spdlog::level::info, "{}no anomalies were detected", prefix);
    }
}

} // namespace

// ---- records and measurements -------------------------------------------------------------

void ClassRec::PrintToLog(const std::string& prefix) const {
    YQ_LOG_INFO("{}name={}   objSize={} bytes   usedC={} ({} bytes)   allC={} ({} bytes)  {}", prefix, name, objSize,
                Grouped(usedC), Grouped(UsedBytes()), Grouped(allC), Grouped(AllocatedBytes()), "-> =");
}

void ClassRec::PrintToLegacyLog(const std::string& prefix, bool newline) const {
    TLogStream& log = LegacyLog();
    auto line = log.LockLine();
    log.PutText(prefix.c_str())
        .PutText("name=")
        .PutText(name.c_str())
        .PutText(" objSize=")
        .PutText(TFmt::UInt64(objSize))
        .PutText(" bytes  usedC=")
        .PutText(Grouped(usedC).c_str())
        .PutText(" (")
        .PutText(Grouped(UsedBytes()).c_str())
        .PutText(" bytes)  allC=")
        .PutText(Grouped(allC).c_str())
        .PutText(" (")
        .PutColor(ColorOfBytes(AllocatedBytes()))
        .PutText(Grouped(AllocatedBytes()).c_str())
        .PutText(" bytes)")
        .PutColor(kDefaultColor)
        .PutText("  -> =");
    if (newline)
        log.PutText("\n");
}

DebugLegacyCodeMemLeakDetector::Measurement::Measurement(double triggerS) : mTriggerTimestampS(triggerS) { Reset(); }

DebugLegacyCodeMemLeakDetector::Measurement DebugLegacyCodeMemLeakDetector::Measurement::TakenAt(double timeS) {
    Measurement m(timeS);
    m.Start(timeS);
    return m;
}

void DebugLegacyCodeMemLeakDetector::Measurement::Reset() {
    mMeasurementTimestampS = -1.0;
    rec.clear();
    misc.clear();
    for (std::size_t i = 0; i < kGeometryClasses; ++i)
        Geometry(i) = ClassRec{};
}

ClassRec& DebugLegacyCodeMemLeakDetector::Measurement::Geometry(std::size_t i) {
    switch (i) {
    case 0: return mCoders;
    case 1: return mSizedElmPages;
    case 2: return mSizedElms;
    case 3: return mEntities;
    default: return mSources;
    }
}

const ClassRec& DebugLegacyCodeMemLeakDetector::Measurement::Geometry(std::size_t i) const {
    return const_cast<Measurement*>(this)->Geometry(i);
}

void DebugLegacyCodeMemLeakDetector::Measurement::Start(double timeS) {
    Reset();
    mMeasurementTimestampS = timeS;
    const std::vector<TCont*> pools = TCont::AllPools();
    rec.resize(pools.size());
    for (std::size_t i = 0; i < pools.size(); ++i) {
        const TCont& pool = *pools[i];
        ClassRec& r = rec[i];
        r.name = pool.GetName();
        r.objSize = pool.GetElementSize();
        // Each counter is read on its own while the pool may change: the used count
        // can momentarily exceed the total it was taken against.
        r.allC = pool.GetTotalCount();
        r.usedC = std::min<std::uint64_t>(pool.GetUsedCount(), r.allC);
    }
    CoderMan& coders = CoderMan::Get();
    mCoders = ClassRec{"CoderMan::Coder", sizeof(_PrecompiledRAtomManag),
                       static_cast<std::uint64_t>(std::max(coders.GetAllocatedCount(), 0)),
                       static_cast<std::uint64_t>(std::max(coders.GetUsedCount(), 0))};
    const auto& pages = coders.allocator.mPageAllocator;
    mSizedElmPages = ClassRec{"CoderMan::Coder::TSizedAllocator::PageAllocator::PageRec", pages.GetPageSize(),
                              static_cast<std::uint64_t>(pages.GetSlotCount()),
                              static_cast<std::uint64_t>(pages.GetUsedPageCount())};
    std::vector<kqstreaming::MemoryReportEntry> buffers;
    kqstreaming::GetStreaming().GetMemoryUsage(&buffers);
    misc.reserve(buffers.size() + 1);
    for (kqstreaming::MemoryReportEntry& b : buffers)
        misc.push_back(ClassRec{std::move(b.name), b.bytes, 1, 1});
    misc.push_back(ClassRec{"yqvv_rend", YQRendVolume::_YQVVRenderer::PublishedFootprint(), 1, 1});
}

std::uint64_t DebugLegacyCodeMemLeakDetector::Measurement::GetTotalBytes() const {
    std::uint64_t total = 0;
    for (const ClassRec& r : rec)
        total += r.AllocatedBytes();
    for (std::size_t i = 0; i < kGeometryClasses; ++i)
        total += Geometry(i).AllocatedBytes();
    for (const ClassRec& r : misc)
        total += r.AllocatedBytes();
    return total;
}

void DebugLegacyCodeMemLeakDetector::Measurement::PrintState(const char* heading) const {
    if (heading != nullptr) {
        TLogStream& log = LegacyLog();
        auto line = log.LockLine();
        log.PutText(heading).PutText("\n");
        YQ_LOG_INFO("{}", heading);
    }
    const auto print = [](const char* label, std::size_t i, const ClassRec& r) {
        const std::string index = std::to_string(i) + "]: ";
        r.PrintToLegacyLog(std::string("  ") + label + "[" + index, true);
        r.PrintToLog(std::string("    ") + label + "[" + index);
    };
    for (std::size_t i = 0; i < rec.size(); ++i)
        print("rec", i, rec[i]);
    for (std::size_t i = 0; i < kGeometryClasses; ++i)
        print("grec", i, Geometry(i));
    for (std::size_t i = 0; i < misc.size(); ++i)
        print("misc", i, misc[i]);
}

// ---- the detector --------------------------------------------------------------------------

DebugLegacyCodeMemLeakDetector::DebugLegacyCodeMemLeakDetector(double allowedGrowthPerHourPct, double timeCoef)
    : mEarlyState(-1.0), mLateState(-1.0), mCurrentState(-1.0), mAllowedGrowthPerHourPct(allowedGrowthPerHourPct),
      mTimeCoef(timeCoef) {
    mTimer.Update();
    SetTimeCoef(timeCoef);
}

void DebugLegacyCodeMemLeakDetector::SetTimeCoef(double coef) {
    mTimeCoef = coef;
    mEarlyState.mTriggerTimestampS = 30.0 * coef;
    mLateState.mTriggerTimestampS = 600.0 * coef;
    mCurrentMeasurementPeriodS = 1800.0 * coef;
}

void DebugLegacyCodeMemLeakDetector::Update() {
    mTimer.Update();
    const double t = Now();
    for (Measurement* once : {&mEarlyState, &mLateState}) {
        if (once->mTriggerTimestampS >= 0.0 && !once->IsTaken() && t >= once->mTriggerTimestampS)
            once->Start(t);
    }
    const double due = mCurrentState.IsTaken() ? mCurrentState.mMeasurementTimestampS + mCurrentMeasurementPeriodS
                                               : mCurrentMeasurementPeriodS;
    if (!(t > due))
        return;
    const Measurement previous = mCurrentState;
    mCurrentState.Start(t);
    if (mPrintCurrentState)
        mCurrentState.PrintState("DebugLegacyCodeMemLeakDetector: Current state:");
    if (previous.IsTaken()) {
        EvaluateChangeInTContObjects(previous, mCurrentState);
        EvaluateChangeInGeometryClasses(previous, mCurrentState);
    } else {
        constexpr const char* kFirst =
            "DebugLegacyCodeMemLeakDetector::Update: This is the first update - nothing to compare the current state "
            "with";
        TLogStream& log = LegacyLog();
        auto line = log.LockLine();
        log.PutText(kFirst).PutText("\n");
        YQ_LOG_INFO("{}", kFirst);
    }
}

int DebugLegacyCodeMemLeakDetector::EvaluateChange(std::size_t index, const ClassRec& current, const ClassRec& previous,
                                                   double dtS) {
    const double c = static_cast<double>(current.allC);
    const double p = static_cast<double>(previous.allC);
    if (!(c > p * (1.0 + mAllowedGrowthPerHourPct / 100.0 * dtS / 3600.0)))
        return 0;
    const double growth = c * 100.0 / std::max(p, 1.0) - 100.0;
    YQ_LOG_PLACE(here);
    YQ_LOG_AT_PLACE(here, spdlog::level::warn, "Possible anomaly detected - class #{} has grown by {} percent in the past {} seconds:", index,
                OneDecimal(growth), OneDecimal(dtS));
    LogStateLine(here, "    prev state:  ", previous);
    LogStateLine(here, "    curr state:  ", current);
    TLogStream& log = LegacyLog();
    auto line = log.LockLine();
    log.PutColor(kYellow)
        .PutText("Possible anomaly detected - TCont class #")
        .PutText(TFmt::UInt64(index))
        .PutText(" has grown by ")
        .PutText(OneDecimal(growth).c_str())
        .PutText(" percent in the past ")
        .PutText(OneDecimal(dtS).c_str())
        .PutText(" seconds:\n")
        .PutText("  prev state: ");
    previous.PrintToLegacyLog("", false);
    log.PutText("\n  curr state: ");
    current.PrintToLegacyLog("", false);
    log.PutText("\n").PutColor(kDefaultColor);
    return 1;
}

int DebugLegacyCodeMemLeakDetector::EvaluateChangeInTContObjects(const Measurement& previous,
                                                                 const Measurement& current) {
    YQ_LOG_PLACE(here);
    const double dt = current.mMeasurementTimestampS - previous.mMeasurementTimestampS;
    int anomalies = 0;
    TLogStream& log = LegacyLog();
    for (std::size_t i = 0; i < previous.rec.size(); ++i) {
        const ClassRec& prev = previous.rec[i];
        if (i < current.rec.size() && current.rec[i].name == prev.name) {
            anomalies += EvaluateChange(i, current.rec[i], prev, dt);
        } else if (i < current.rec.size()) {
            YQ_LOG_AT_PLACE(here, spdlog::level::warn,
                            "Cannot compare the footprint of objects of the class #{} - class names do not match: ", i);
            LogStateLine(here, "    prev state:  ", prev);
            LogStateLine(here, "    curr state:  ", current.rec[i]);
            auto line = log.LockLine();
            log.PutColor(kRed)
                .PutText("Cannot compare the footprint of objects of the class #")
                .PutText(TFmt::UInt64(i))
                .PutText(" - class names do not match: ")
                .PutText("  prev state: ");
            prev.PrintToLegacyLog("", false);
            log.PutText("\n  curr state: ");
            current.rec[i].PrintToLegacyLog("", false);
            log.PutText("\n").PutColor(kDefaultColor);
        } else {
            YQ_LOG_AT_PLACE(
                here, spdlog::level::warn,
                "Cannot compare the footprint of objects of the class #{} - current state doesn't contain such class: ",
                i);
            LogStateLine(here, "  ", prev);
            auto line = log.LockLine();
            log.PutColor(kRed)
                .PutText("Cannot compare the footprint of objects of the class #")
                .PutText(TFmt::UInt64(i))
                .PutText(" - current state doesn't contain such class: ")
                .PutText("  prev state: ");
            prev.PrintToLegacyLog("", false);
            log.PutText("\n").PutColor(kDefaultColor);
        }
    }
    ReportSummary(here, "DebugLegacyCodeMemLeakDetector::EvaluateChangeInTContObjects: ", anomalies);
    return anomalies;
}

int DebugLegacyCodeMemLeakDetector::EvaluateChangeInGeometryClasses(const Measurement& previous,
                                                                    const Measurement& current) {
    YQ_LOG_PLACE(here);
    const double dt = current.mMeasurementTimestampS - previous.mMeasurementTimestampS;
    int anomalies = 0;
    for (std::size_t i = 0; i < Measurement::kGeometryClasses; ++i)
        anomalies += EvaluateChange(i, current.Geometry(i), previous.Geometry(i), dt);
    ReportSummary(here, "DebugLegacyCodeMemLeakDetector::EvaluateChangeInGeometryClasses: ", anomalies);
    return anomalies;
}

} // namespace yq::scene
