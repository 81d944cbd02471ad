#include "Studio/App/ScreenshotSlots.h"

#include "Core/Asset/Assets.h"
#include "Core/Image/Image.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>

namespace yq::studio {

namespace {
constexpr std::uint32_t kRGBA8888 = 2;
}

std::unique_ptr<Image> ReadbackToImage(const ReadbackPicture& picture) {
    if (picture.format != kRGBA8888 || picture.width == 0 || picture.height == 0)
        return nullptr;
    const std::uint64_t rowBytes = std::uint64_t(picture.width) * 4;
    const std::uint64_t need = rowBytes * picture.height;
    if (std::uint64_t(picture.width) * picture.height > Image::kMaxImagePixels || picture.bytes.size() < need)
        return nullptr; // a readback that does not fill its size is no picture
    // An image keeps its rows bottom first (its writers turn them back), as a GL
    // framebuffer reads; only a top-down picture is turned.
    std::vector<std::uint8_t> rows(picture.bytes.begin(), picture.bytes.begin() + std::ptrdiff_t(need));
    if (!picture.bottomUp)
        for (std::uint32_t y = 0; y < picture.height / 2; ++y)
            std::swap_ranges(rows.begin() + std::ptrdiff_t(y * rowBytes), rows.begin() + std::ptrdiff_t((y + 1) * rowBytes),
                             rows.begin() + std::ptrdiff_t((picture.height - 1 - y) * rowBytes));
    auto image = std::make_unique<Image>(ImageSize{picture.width, picture.height}, rows.data(), std::uint32_t(need),
                                         PixelFormat::RGBA8888);
    if (!image->IsValid())
        return nullptr;
    return image;
}

std::vector<std::uint8_t> EncodeReadbackJPEG(const ReadbackPicture& picture, std::int32_t width, std::int32_t height,
                                             std::int32_t quality) {
    std::vector<std::uint8_t> jpeg;
    const std::unique_ptr<Image> converted = ReadbackToImage(picture);
    if (!converted)
        return jpeg;
    const Image& image = *converted;
    const int maxWidth = width > 0 ? width : int(picture.width);
    const int maxHeight = height > 0 ? height : int(picture.height);
    if (!image.SaveAsJPG(maxWidth, maxHeight, jpeg, std::clamp(quality, 1, 100)))
        jpeg.clear();
    return jpeg;
}

std::optional<std::vector<std::uint8_t>> ServiceScreenshotSlot(ScreenshotSlot& slot, const CaptureRequest& requester,
                                                               std::uint64_t generation, ReadbackPort& port,
                                                               double now, bool captureNow) {
    if (slot.readback != 0) {
        const bool sameRequest = requester.pending && requester.requestId == slot.requestId;
        if (sameRequest && generation == slot.generation) {
            ReadbackPicture picture;
            if (port.TryReadback(slot.readback, picture)) {
                const ScreenshotSlot taken = slot;
                port.ReleaseReadback(taken.readback);
                slot.Free();
                return EncodeReadbackJPEG(picture, taken.width, taken.height, taken.quality);
            }
            if (port.IsReadbackPending(slot.readback) && now - slot.startTime <= ScreenshotSlot::kTimeout)
                return std::nullopt;
            port.ReleaseReadback(slot.readback);
            slot.Free();
            return std::vector<std::uint8_t>{};
        }
        port.ReleaseReadback(slot.readback);
        slot.Free();
        if (sameRequest)
            return std::vector<std::uint8_t>{}; // the client's world changed under the capture
        return std::nullopt;                    // withdrawn or replaced: a new request starts later
    }
    if (!captureNow || !requester.pending)
        return std::nullopt;
    slot.requestId = requester.requestId;
    slot.generation = generation;
    slot.width = requester.width;
    slot.height = requester.height;
    slot.quality = requester.quality;
    slot.startTime = now;
    slot.readback = port.CreateFrameReadback();
    if (slot.readback == 0) {
        slot.Free();
        return std::vector<std::uint8_t>{};
    }
    return std::nullopt;
}

FilePath SaveScreenshotFile(const FilePath& folder, const std::vector<std::uint8_t>& jpeg) {
    if (jpeg.empty())
        return {};
    const std::string name = fmt::format("scr {:%Y-%m-%d %H-%M-%S}.jpg", fmt::localtime(std::time(nullptr)));
    const FilePath path = folder.JoinUTF8(name);
    // Through the asset registry: a screenshot folder inside an asset source gets the
    // picture as an asset. The write makes a missing folder itself (confined to the
    // source when one holds it), replaces whatever stands under the name and never
    // leaves half a picture.
    const std::string_view bytes(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    return Assets::WriteBinaryFile(path.ToUTF8(), bytes) ? path : FilePath();
}

} // namespace yq::studio
