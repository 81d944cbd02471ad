#include "Studio/App/MemoryReportCollect.h"

#include "Core/Thread/YQLog.h"
#include "Scene/ConfigMap.h"

namespace yq::studio {

MemoryReport CollectMemoryReport() {
    MemoryReport report;
    YQLog::Get().ReportMemoryUsage(report);
    // The settings: the process-wide map and the scripts' temporary one together.
    const scene::ConfigMap& config = scene::GetConfig();
    report.bytes["Config"] += static_cast<std::uint64_t>(ConfigMapBasic::GetGlobal()->GetMemoryUsage()) +
                              static_cast<std::uint64_t>(config.MemoryUsage());
    report.counts["Config Values"] += static_cast<std::uint64_t>(config.ValueCount());
    return report;
}

} // namespace yq::studio
