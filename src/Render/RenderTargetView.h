#pragma once
// The front end's record of a render target: the target's handle, size, attachment
// mask, the back end's target object (the view key of frame leases) and the
// attachments with their textures. One per layer of a layered target.

#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/Backend/Common/ResourceHandle.h"

#include <cstdint>
#include <vector>

namespace yq::render {

struct RenderTargetAttachment {
    std::uint64_t attachment = 0; // one RTAttachmentFlags bit
    ResourceHandle texture;
    TextureDesc desc;
};

struct RenderTargetView {
    ResourceHandle handle;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t extent[2] = {1, 0};
    std::uint64_t attachmentMask = 0;
    void* backendObject = nullptr;
    // The back end's revision of the target when this view was made: a frame
    // recorded into a target resized behind the view's back draws nothing there.
    std::uint64_t revision = 0;
    bool resident = false;
    std::vector<RenderTargetAttachment> attachments;

    // The first attachment with that bit, or a shared empty one.
    const RenderTargetAttachment& FindAttachment(std::uint64_t bit) const;
    bool IsEmpty() const { return !handle.IsValid(); }
};

} // namespace yq::render
