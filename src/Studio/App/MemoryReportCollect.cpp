#include "Studio/App/MemoryReportCollect.h"

#include "Core/Thread/YQLog.h"

namespace yq::studio {

MemoryReport CollectMemoryReport() {
    MemoryReport report;
    YQLog::Get().ReportMemoryUsage(report);
    return report;
}

} // namespace yq::studio
