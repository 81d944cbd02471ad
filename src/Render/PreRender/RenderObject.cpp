#include "Render/PreRender/RenderObject.h"

#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/VertexBuffer.h"

namespace yq::render {

namespace {

void TakeViewport(ViewportState& out, const ViewRecord& view) {
    out.x = view.viewport[0];
    out.y = view.viewport[1];
    out.width = view.viewport[2];
    out.height = view.viewport[3];
}

} // namespace

bool RenderObject::PrepareView(std::int32_t viewIndex) {
    if (!context_)
        return false;
    const std::vector<ViewRecord>& views = context_->CurrentViews();
    // A view outside the list would read beyond it: refused.
    if (viewIndex < 0 || static_cast<std::size_t>(viewIndex) >= views.size())
        return false;
    TakeViewport(viewport, views[static_cast<std::size_t>(viewIndex)]);
    return true;
}

bool RenderObject::Render() {
    const VertexBuffer* geometry = enabled && context_ ? GetVertexBuffer() : nullptr;
    if (!geometry)
        return true;
    context_->BeginDebugRegion(name);
    TakeViewport(viewport, context_->CurrentView());
    context_->SetViewport(viewport);
    DrawRange range;
    GetDrawRange(*geometry, range);
    if (material)
        context_->Draw(*geometry, material, range, localToWorld);
    else
        context_->Draw(*geometry, effect, range, localToWorld);
    context_->EndDebugRegion();
    return true;
}

void RenderObject::GetDrawRange(const VertexBuffer& geometry, DrawRange& range) {
    const VertexStreamBinding* index = geometry.GetIndexBinding();
    range.count = index ? index->elementCount : geometry.GetVertexCount();
}

std::uint64_t RenderObject::GetMemoryUsage() const {
    return sizeof(*this) + (name.capacity() > std::string().capacity() ? name.capacity() : 0);
}

} // namespace yq::render
