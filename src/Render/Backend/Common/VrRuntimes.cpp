/*
 * Holds one process-wide pointer per VR runtime table, set and read atomically. Only the pointer
 * is stored, so an installed table must outlive its use; the default ordering makes a table filled
 * before the call visible to readers.
 */
#include "Render/Backend/Common/VrRuntimes.h"

#include <atomic>

namespace yq::render {

namespace {
std::atomic<const OvrFunctions*> g_ovr{nullptr};
std::atomic<const XrFunctions*> g_xr{nullptr};
std::atomic<const VrCompositorFunctions*> g_compositor{nullptr};
} // namespace

void SetOvrFunctions(const OvrFunctions* functions) { g_ovr.store(functions); }
void SetXrFunctions(const XrFunctions* functions) { g_xr.store(functions); }
void SetVrCompositorFunctions(const VrCompositorFunctions* functions) { g_compositor.store(functions); }
const OvrFunctions* GetOvrFunctions() { return g_ovr.load(); }
const XrFunctions* GetXrFunctions() { return g_xr.load(); }
const VrCompositorFunctions* GetVrCompositorFunctions() { return g_compositor.load(); }

} // namespace yq::render
