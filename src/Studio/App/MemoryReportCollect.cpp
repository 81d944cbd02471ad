#include "Studio/App/MemoryReportCollect.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/Thread/YQLog.h"
#include "Scene/ConfigMap.h"
#include "Scene/Scene.h"

namespace yq::studio {

void AddAssetMemory(yq::MemoryReport& report) {
    Asset::MemoryStats stats;
    std::uint64_t records = 0;
    std::uint64_t count = 0;
    for (const Assets::AssetPtr& asset : Assets::GetAllAssets()) {
        if (!asset)
            continue;
        ++count;
        asset->AddMemoryStats(stats);
        records += sizeof(Asset) + asset->name.capacity() + asset->relativePath.capacity() +
                   asset->fullPath.capacity() + asset->extension.capacity();
    }
    report.assetCacheBytes += stats.fileDataBytes;
    report.assetResourceBytes += stats.valueBytes;
    report.assetSysBytes += records;
    report.assetsAll += static_cast<std::uint32_t>(count);
    report.assetsCached += static_cast<std::uint32_t>(stats.assetsWithFileData);
    report.assetsLoaded += static_cast<std::uint32_t>(stats.assetsWithValue);
    for (const auto& [type, usage] : stats.perType) {
        yq::MemoryReport::TypeUsage& entry = report.resourcesByType[type];
        entry.bytes += usage.bytes;
        entry.count += static_cast<std::uint32_t>(usage.count);
    }
}

yq::MemoryReport CollectMemoryReport(const MemoryReportSources& sources) {
    yq::MemoryReport report;
    AddAssetMemory(report);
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
    if (sources.framePool && sources.longPool) {
        report.counts["Thread Pool Tasks (Frame)"] += sources.framePool->GetQueuedTaskCount();
        report.counts["Thread Pool Tasks (Long)"] += sources.longPool->GetQueuedTaskCount();
    }
    if (sources.netSendQueue)
        if (const std::optional<std::uint64_t> queued = sources.netSendQueue())
            report.counts["Net Send Queue"] += *queued;
    return report;
}

yq::MemoryReport CollectMemoryReport() {
    MemoryReportSources sources;
    sources.framePool = ThreadPools::GetFramePool();
    sources.longPool = ThreadPools::GetLongPool();
    return CollectMemoryReport(sources);
}

} // namespace yq::studio
