#pragma once
// Execution-time anomaly scopes of the renderer's phases: a scope that runs longer than
// its threshold is reported when it ends, at most once per report interval per scope
// site. The threshold grows by the growth factor after each report.

#include "kq_t/TLogStream.h"

#include "Core/Thread/Logging.h"

#include <chrono>
#include <cstdint>

namespace YQRendVolume {

struct AnomalySite {
    double threshold = 0.0;       // seconds
    double reportInterval = 0.0;  // seconds
    double growth = 1.0;
    std::int64_t lastReportUs = INT64_MIN;
    std::uint64_t reports = 0;
};

class ExecTimeAnomalyScope {
public:
    ExecTimeAnomalyScope(AnomalySite& site, const char* function, std::int64_t frameIndex)
        : site_(site), function_(function), frame_(frameIndex), start_(std::chrono::steady_clock::now()) {}
    ~ExecTimeAnomalyScope() {
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(end - start_).count();
        if (seconds <= site_.threshold) return;
        const std::int64_t nowUs =
            std::chrono::duration_cast<std::chrono::microseconds>(end.time_since_epoch()).count();
        if (site_.lastReportUs != INT64_MIN && double(nowUs - site_.lastReportUs) < site_.reportInterval * 1e6) return;
        site_.lastReportUs = nowUs;
        ++site_.reports;
        YQ_LOG_WARN("Execution time anomaly: {} took {:.3f} s (threshold {:.3f} s) in frame {}", function_, seconds,
                    site_.threshold, frame_);
        site_.threshold *= site_.growth;
    }
    ExecTimeAnomalyScope(const ExecTimeAnomalyScope&) = delete;
    ExecTimeAnomalyScope& operator=(const ExecTimeAnomalyScope&) = delete;

private:
    AnomalySite& site_;
    const char* function_;
    std::int64_t frame_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace YQRendVolume
