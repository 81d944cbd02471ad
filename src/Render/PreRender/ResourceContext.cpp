/*
 * Holds one front-end pointer for the whole program, without owning it; the release store pairs
 * with the acquire load.
 */
#include "Render/PreRender/ResourceContext.h"

#include <atomic>

namespace yq::render {

namespace {
std::atomic<ResourceContext*> g_context{nullptr};
} // namespace

ResourceContext* GetResourceContext() { return g_context.load(std::memory_order_acquire); }
void SetResourceContext(ResourceContext* context) { g_context.store(context, std::memory_order_release); }

} // namespace yq::render
