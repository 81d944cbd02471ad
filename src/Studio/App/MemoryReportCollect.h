#pragma once
// The application's memory report: every subsystem that keeps significant memory adds
// its named figures, in a fixed order: the assets, the client, the renderer, the
// client's and the server's scenes, the world scene, the statistics store, the
// settings, the thread pools' queued tasks and the server's scene-stream send queue.

#include "Core/Thread/MemoryReport.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace yq {
class ThreadPool;
}
namespace yq::scene {
class Scene;
}

namespace yq::studio {

// What the report reads beside the process-wide stores; each part is skipped when
// absent (no client, no renderer, no server, no pools).
struct MemoryReportSources {
    std::function<void(yq::MemoryReport&)> client;
    std::function<void(yq::MemoryReport&)> renderer;
    const scene::Scene* clientScene = nullptr;
    const scene::Scene* serverScene = nullptr;
    std::function<void(yq::MemoryReport&)> worldScene;
    const ThreadPool* framePool = nullptr;
    const ThreadPool* longPool = nullptr;
    // The messages waiting in the server's scene-stream connections; none without a
    // server or its stream.
    std::function<std::optional<std::uint64_t>()> netSendQueue;
};

// A fresh report from the given areas; any thread (each filler copies under its own
// locks).
yq::MemoryReport CollectMemoryReport(const MemoryReportSources& sources);
// The same with only the process-wide areas (assets, statistics, settings, pools).
yq::MemoryReport CollectMemoryReport();

} // namespace yq::studio
