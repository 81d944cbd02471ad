#pragma once
// The application's memory report: every subsystem that keeps significant memory adds
// its named figures. Today the statistics store reports itself; the asset registry,
// the client, the renderer, the scenes and the server join as they grow their figures.

#include "Core/Thread/MemoryReport.h"

namespace yq::studio {

// A fresh report; any thread (each filler copies under its own locks).
MemoryReport CollectMemoryReport();

} // namespace yq::studio
