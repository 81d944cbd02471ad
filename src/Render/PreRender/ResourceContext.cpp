#include "Render/PreRender/ResourceContext.h"

#include <atomic>

namespace yq::render {

namespace {
std::atomic<PreRender*> g_context{nullptr};
} // namespace

PreRender* GetResourceContext() { return g_context.load(std::memory_order_acquire); }
void SetResourceContext(PreRender* context) { g_context.store(context, std::memory_order_release); }

} // namespace yq::render
