#pragma once
// Screenshot readbacks: two slots (0 the AI session's capture, 1 the client's),
// each turning a pending capture request into a JPEG picture through an
// asynchronous readback of a presented frame that is started on one call and
// collected on a later one. Owner thread only; the back end is reached through a
// small port so the slot rules run without a GPU.

#include "Core/File/FilePath.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace yq {
class Image;
}

namespace yq::studio {

// A requester's capture as its owner holds it.
struct CaptureRequest {
    bool pending = false;
    std::uint64_t requestId = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t quality = 90;
};

struct ScreenshotSlot {
    static constexpr std::int32_t kDefaultQuality = 90;
    static constexpr double kTimeout = 5.0;
    std::uint64_t readback = 0; // 0: free
    std::uint64_t requestId = 0;
    std::uint64_t generation = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t quality = kDefaultQuality;
    double startTime = 0;

    void Free() { *this = ScreenshotSlot{}; }
};

// What a finished readback holds. Pixel format 2 is 8-bit RGBA; `bottomUp` rows
// come from a GL framebuffer.
struct ReadbackPicture {
    std::uint32_t format = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool bottomUp = false;
    std::vector<std::uint8_t> bytes;
};

class ReadbackPort {
public:
    virtual ~ReadbackPort() = default;
    // A readback of the presented frame; 0 when refused.
    virtual std::uint64_t CreateFrameReadback() = 0;
    // True when the readback finished (the picture is filled; format 0 when it failed).
    virtual bool TryReadback(std::uint64_t handle, ReadbackPicture& out) = 0;
    virtual bool IsReadbackPending(std::uint64_t handle) = 0;
    virtual void ReleaseReadback(std::uint64_t handle) = 0;
};

// One slot's step for its requester: the delivery when one is due (an empty one
// when the capture failed), else nothing.
std::optional<std::vector<std::uint8_t>> ServiceScreenshotSlot(ScreenshotSlot& slot, const CaptureRequest& requester,
                                                               std::uint64_t generation, ReadbackPort& port,
                                                               double now, bool captureNow);

// The picture of a finished readback as an RGBA8888 image, rows bottom first as
// every image keeps them (so its writers give the picture upright); null for a
// format other than 8-bit RGBA or a size the bytes do not fill.
std::unique_ptr<Image> ReadbackToImage(const ReadbackPicture& picture);

// The JPEG of a finished readback at most width x height (0: the picture's own
// side) in the quality given; empty for a format other than 8-bit RGBA, a size
// the bytes do not fill, or a failed encoding.
std::vector<std::uint8_t> EncodeReadbackJPEG(const ReadbackPicture& picture, std::int32_t width, std::int32_t height,
                                             std::int32_t quality);

// Writes the bytes as "scr <local time>.jpg" into the folder (made when missing)
// through the asset registry, so a folder inside an asset source registers the file;
// the path written, or empty when the write failed.
FilePath SaveScreenshotFile(const FilePath& folder, const std::vector<std::uint8_t>& jpeg);

} // namespace yq::studio
