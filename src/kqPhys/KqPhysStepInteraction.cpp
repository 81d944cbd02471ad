#include "kqPhys/KqPhysStepInteraction.h"

#include "Core/Thread/Logging.h"
#include "Core/Thread/ScopeTimeGuard.h"
#include "kqPhys/KqPhysWorld.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace KqPhysExecuteStep::Interactions {

namespace {

constexpr float kUnitsPerMetre = 8192.0f;

// Depth in metres of the carve of one record into the surface.
float CarveDepth(const KqPhysCarveFilter& f, float size, float key) {
    const float g = size * 1.4f / kUnitsPerMetre;
    float h, l;
    if (!(g >= 0.1f)) {  // a NaN size counts as the smallest
        h = 0.1f;
        l = 0.1f;
    } else {
        h = std::min(g, 10.0f);
        l = h < 1.0f ? 0.1f : 1.0f;
    }
    float lo, hi, u;
    if (h < 1.0f) {
        lo = f.carveDy10cm;
        hi = f.carveDy1m;
        u = 1.0f;
    } else {
        lo = f.carveDy1m;
        hi = f.carveDy10m;
        u = 10.0f;
    }
    return (lo + (hi - lo) * (h - l) / (u - l) + key * 0.2f) * f.mPhysImpulseCarveDepthCf;
}

constexpr const char* kSource = "kqPhys/kqPhysStepInteraction";
constexpr const char* kFunction = "KqPhysExecuteStep::Interactions::FilterInteractionsForCarveOps";
spdlog::source_loc Place(int line) { return spdlog::source_loc{kSource, line, kFunction}; }

} // namespace

yq::ScopeTimeGuardRateLimit& FilterAnomalyRateLimit() {
    static yq::ScopeTimeGuardRateLimit limit;
    return limit;
}

void FilterInteractionsForCarveOps(_KqPhysWorld& w, double stampS) {
    // The filter runs after every physics update: a millisecond here is a stall the
    // frame feels (reported at most every 5 s).
    yq::ScopeTimeGuard guard(0.001, "FilterInteractionsForCarveOps", true, 5.0, -1, 1.0);
    // The scope and the entries below name the filter's legacy source place, which log
    // readers know it by.
    guard.SetSource(kSource, 33, kFunction);
    guard.SetRateLimit(&FilterAnomalyRateLimit());
    KqPhysCarveFilter& f = w.carve;
    auto& edits = f.mEditOpInteractionArray;
    // A stamp before 0 or not finite counts as 0 (the conversion to an unsigned count
    // is undefined for those).
    const double us = stampS * 1000000.0;
    const std::uint64_t nowUs = us > 0.0 && us < 1.8e19 ? std::uint64_t(us) : 0;
    const float elapsed = float(double(std::int64_t(nowUs - std::uint64_t(f.lastEditStampUs))) / 1e6);
    // Before the first batch any call is due.
    const bool due = f.lastEditStampUs < 0 || f.mIntervalBetweenEditsS <= elapsed;
    if (f.mMaxEditsToExecPerInterval == 0) edits.clear();
    if (due) {
        for (std::size_t i = 0; i < edits.size();) {
            KqPhysObjectView v;
            if (w.FindObject(edits[i].objectId, v)) {
                ++i;
                continue;
            }
            edits[i] = edits.back();
            edits.pop_back();
        }
        // Largest key first; a NaN key sorts last (a strict weak order needs it placed).
        std::sort(edits.begin(), edits.end(), [](const _KqPhysStepInteractionRec& a, const _KqPhysStepInteractionRec& b) {
            const bool an = std::isnan(a.key), bn = std::isnan(b.key);
            if (an || bn) return !an && bn;
            return a.key > b.key;
        });
        // A negative maximum keeps none.
        const std::size_t keep = std::size_t(std::max<std::int32_t>(f.mMaxEditsToExecPerInterval, 0));
        if (edits.size() > keep) edits.resize(keep);
        for (_KqPhysStepInteractionRec& r : edits) {
            KqPhysObjectView v;
            w.FindObject(r.objectId, v);
            const float depth = CarveDepth(f, v.size, r.key);
            const float len =
                std::sqrt(r.direction[0] * r.direction[0] + r.direction[1] * r.direction[1] +
                          r.direction[2] * r.direction[2]);
            for (int k = 0; k < 3; ++k) {
                const float moved = r.point[k] - r.direction[k] / (len + 1e-18f) * depth * kUnitsPerMetre;
                // A hostile direction, key or size never leaves a NaN carve point.
                if (std::isfinite(moved)) r.point[k] = moved;
            }
        }
    }
    if (f.debugPrints || f.debugLogs) {
        const std::string text = fmt::format("FilterInteractions:  mPhysImpulseCarveDepthCf={:.2f}  mIntervalBetweenEditsS={:.2f}  "
                               "mMaxEditsToExecPerInterval={}  mInteractionArray.size={}  "
                               "mEditOpInteractionArray.size={}  mCanExecEdits={}",
                               f.mPhysImpulseCarveDepthCf, f.mIntervalBetweenEditsS, f.mMaxEditsToExecPerInterval,
                               f.mInteractionArray.size(), edits.size(), f.mCanExecEdits ? 1 : 0);
        if (f.debugPrints) LegacyLog().PutText(text.c_str()).PutText("\n");
        if (f.debugLogs) YQ_LOG_AT_PLACE(Place(161), spdlog::level::info, "{}", text);
    }
    if (due) {
        if (edits.empty()) return;
        f.mCanExecEdits = true;
        f.lastEditStampUs = std::int64_t(nowUs);
    } else {
        f.mCanExecEdits = false;
    }
    if (f.debugPrints) LegacyLog().PutText("->mCanExecEdits=").PutInt(f.mCanExecEdits ? 1 : 0).PutText("\n");
    if (f.debugLogs) YQ_LOG_AT_PLACE(Place(due ? 181 : 196), spdlog::level::info, "->mCanExecEdits={}", f.mCanExecEdits ? 1 : 0);
}

} // namespace KqPhysExecuteStep::Interactions
