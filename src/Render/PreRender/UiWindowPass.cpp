// A UI window as one recorded operation: its geometry is shared with the frame and
// its draw ranges say which indices to draw with which texture. Everything is
// checked before the window reaches the frame: ranges inside the indices, indices
// inside the vertices, textures ready.

#include "Render/PreRender/PreRender.h"

#include "Render/RenderEnums.h"

#include <cstring>

namespace yq::render {

bool PreRender::CanRecordUiWindows() const {
    return RecordsIntoFrames() && (rendererStateFlags & std::uint64_t(RendererStateMultiView)) == 0;
}

PassResult PreRender::RunUiWindowPass(std::shared_ptr<const UiWindowGeometry> geometry, const Mat4f& transform,
                                      float time, std::span<const UiWindowTexture> textures,
                                      std::span<const UiWindowDraw> draws, std::string_view vertexSource,
                                      std::string_view fragmentSource) {
    if (!frameRecorder.IsOpen())
        return PassResult::Skipped;
    if (!geometry)
        return PassResult::Failed;
    constexpr std::uint64_t kLimit = 0xffffffffull;
    if (textures.empty() || draws.empty() || textures.size() >= kLimit || draws.size() >= kLimit)
        return PassResult::Failed;
    const ViewRecord& view = CurrentView();
    if (view.viewport[0] != 0 || view.viewport[1] != 0 || view.viewport[2] <= 0 || view.viewport[3] <= 0)
        return PassResult::Skipped;
    const ResourceHandle nearest =
        GetFullscreenPipeline(FullscreenPassKind::UiWindowNearest, vertexSource, fragmentSource);
    const ResourceHandle linear = GetFullscreenPipeline(FullscreenPassKind::UiWindowLinear, vertexSource, fragmentSource);
    if (!nearest.IsValid() || !linear.IsValid())
        return PassResult::Failed;

    FrameRecorder& recorder = frameRecorder.GetActive();
    UiWindowDesc desc;
    // A selected target whose handle went invalid is not the default target: the
    // window would land in the wrong picture, so the lease refuses it.
    if (currentTargetView) {
        desc.target = recorder.LeasePassTarget(*currentTargetView);
        if (!IsValidResourceId(desc.target))
            return PassResult::Failed;
    }
    desc.nearestPipeline = recorder.LeasePassPipeline(nearest);
    desc.linearPipeline = recorder.LeasePassPipeline(linear);
    if (!IsValidResourceId(desc.nearestPipeline) || !IsValidResourceId(desc.linearPipeline))
        return PassResult::Failed;
    desc.viewWidth = std::uint32_t(view.viewport[2]);
    desc.viewHeight = std::uint32_t(view.viewport[3]);
    std::memcpy(desc.transform, transform.Data(), sizeof desc.transform);
    desc.time = time;
    desc.geometryKey[0] = geometry->key[0];
    desc.geometryKey[1] = geometry->key[1];

    std::vector<UiWindowTextureEntry> entries;
    entries.reserve(textures.size());
    for (const UiWindowTexture& t : textures) {
        if (!t.texture.IsValid() || t.texture.GetState() != ResourceState::Ready)
            return PassResult::Failed;
        UiWindowTextureEntry e;
        e.texture = recorder.LeasePassTexture(t.texture);
        if (!IsValidResourceId(e.texture))
            return PassResult::Failed;
        e.flag = t.flag;
        entries.push_back(e);
    }
    const std::uint64_t n = geometry->indices.size();
    const std::uint64_t vertices = geometry->VertexCount();
    for (const UiWindowDraw& d : draws) {
        if (d.textureIndex >= textures.size() || d.indexCount == 0 || d.indexCount % 3 != 0 || d.firstIndex > n ||
            d.indexCount > n - d.firstIndex)
            return PassResult::Failed;
        // An index past the vertices would have the GPU read beyond the window's data.
        for (std::uint64_t i = d.firstIndex; i < std::uint64_t(d.firstIndex) + d.indexCount; ++i)
            if (geometry->indices[std::size_t(i)] >= vertices)
                return PassResult::Failed;
    }
    return recorder.RecordUiWindow(desc, draws, entries, std::move(geometry)) ? PassResult::Recorded
                                                                                                 : PassResult::Failed;
}

} // namespace yq::render
