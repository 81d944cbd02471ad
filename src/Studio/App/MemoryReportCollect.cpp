/*
 * Passes one fresh report through the process-wide stores and each supplied source in turn, then
 * returns it by value. The figures set here are added with += under fixed names, so a source that
 * has already used one of those names is summed with, not overwritten.
 */
#include "Studio/App/MemoryReportCollect.h"

#include "Core/Asset/Assets.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/Thread/YQLog.h"
#include "Scene/ConfigMap.h"
#include "Scene/Scene.h"

namespace yq::studio {

yq::MemoryReport CollectMemoryReport(const MemoryReportSources& sources) {
    yq::MemoryReport report;
    Assets::AddMemoryUsage(report);
    if (sources.client)
        sources.client(report);
    if (sources.renderer)
        sources.renderer(report);
    if (sources.clientScene)
        sources.clientScene->CollectMemoryUsage(report);
    if (sources.serverScene)
        sources.serverScene->CollectMemoryUsage(report);
    if (sources.worldScene)
        sources.worldScene(report);
    YQLog::Get().ReportMemoryUsage(report);
    // The settings: the process-wide map and the scripts' temporary one together.
    const scene::ConfigMap& config = scene::GetConfig();
    report.bytes["Config"] += static_cast<std::uint64_t>(ConfigMapBasic::GetGlobal()->GetMemoryUsage()) +
                              static_cast<std::uint64_t>(config.MemoryUsage());
    report.counts["Config Values"] += static_cast<std::uint64_t>(config.ValueCount());
    // Both counts need both pools: with just one pool given, neither is reported.
    if (sources.framePool && sources.longPool) {
        report.counts["Thread Pool Tasks (Frame)"] += sources.framePool->GetQueuedTaskCount();
        report.counts["Thread Pool Tasks (Long)"] += sources.longPool->GetQueuedTaskCount();
    }
    // An answer of 0 is still added under its name, while no answer leaves the report as it is.
    if (sources.netSendQueue)
        if (const std::optional<std::uint64_t> queued = sources.netSendQueue())
            report.counts["Net Send Queue"] += *queued;
    return report;
}

// The callbacks and scenes stay unset here, so the other overload skips them.
yq::MemoryReport CollectMemoryReport() {
    MemoryReportSources sources;
    sources.framePool = ThreadPools::GetFramePool();
    sources.longPool = ThreadPools::GetLongPool();
    return CollectMemoryReport(sources);
}

} // namespace yq::studio
