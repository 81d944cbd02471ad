#include "kq_t/LegacyRecordHelpers.h"

#include "kqImport2D/Bitmap.h"
#include "kqRendScene/LegacyMaterial.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kq_t/TCont.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <lodepng.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// ---------------------------------------------------------------- legacy material

std::int32_t LegacyMaterial::GetSlotTexture(std::int32_t slot) const {
    if (std::uint32_t(slot) > 15u || textureSlots[slot].kind == 0) return -1;
    return textureSlots[slot].texture;
}

std::int32_t LegacyMaterial::FindTexture(std::int32_t kind, std::int32_t n) const {
    for (int i = 0; i < kTextureSlots; ++i) {
        const std::int32_t k = textureSlots[i].kind;
        if (k == kind) {
            if (n == 0) return textureSlots[i].texture;
            --n;
        }
        if (k == 0) break;
    }
    return -1;
}

// ---------------------------------------------------------------- bitmap as PNG

unsigned Bitmap::SavePNG(const char* path) const {
    // LodePNG's own numbers for an invalid call: 93 zero width or height; 48 no data.
    if (width <= 0 || height <= 0) return 93;
    if (!pixels || !path) return 48;
    // The encoder reads width x height RGBA8 pixels: a buffer that holds fewer (a byte
    // bitmap, a short external buffer) is refused with LodePNG's "image too small"
    // (84), never read past its end.
    const std::int32_t rowWords = stride > width ? stride : width;
    const std::uint64_t needed = ByteCount(rowWords, height - 1, 4) + ByteCount(width, 1, 4);
    if (capacity < needed || GetFlagField(kComponentFormatField) == kFormatBytes) return 84;
    if (rowWords == width) return lodepng_encode32_file(path, Bytes(), unsigned(width), unsigned(height));
    // Rows further apart than their width: packed first.
    std::vector<std::uint8_t> packed(ByteCount(width, height, 4));
    for (std::int32_t y = 0; y < height; ++y)
        std::memcpy(packed.data() + std::size_t(y) * std::size_t(width) * 4,
                    Bytes() + std::size_t(y) * std::size_t(rowWords) * 4, std::size_t(width) * 4);
    return lodepng_encode32_file(path, packed.data(), unsigned(width), unsigned(height));
}

// ---------------------------------------------------------------- render-atom timelines

namespace {
// Counts oversized timestamps down to the next warning (0 at start: the first warns).
std::atomic<std::int32_t> gTimestampWarnCountdown{0};
} // namespace

RAtomTimelineRef::RAtomTimelineRef(std::int32_t streamIndex, const void* d, std::int64_t t)
    : manager(CoderMan::Get().GetCoder(streamIndex)), data(d), timestamp(std::int32_t(std::uint32_t(t))) {
    if (std::int64_t(timestamp) == t) return;
    if (gTimestampWarnCountdown.fetch_sub(1, std::memory_order_relaxed) - 1 > 0) return;
    gTimestampWarnCountdown.store(100, std::memory_order_relaxed);
    auto line = LegacyLog().LockLine();
    LegacyLog()
        .PutColor(TLogColor::LightYellow)
        .PutText("Warning: Timestamp seems to be too large to be used with current YQVV stream version (")
        .PutText(TFmt::Int64(t, 0, '0', ','))
        .PutText(" converts to ")
        .PutText(TFmt::Int64(timestamp, 0, '0', ','))
        .PutText(").\n")
        .PutColor(TLogColor::Grey);
}

std::int32_t RAtomTimelineRef::GetTimeline(const std::int32_t pos[3], std::uint32_t level, bool create) const {
    if (!manager) return -1;
    const _PrecompiledRAtomManag::_RAtomPos p(pos[0], pos[1], pos[2], int(level));
    if (create) return manager->timelineMan.GetOrAlloc(p, int(level), 1);
    return manager->FindTimeline(p);
}

void RAtomTimelineRef::ResetWarningLimiter() { gTimestampWarnCountdown.store(0, std::memory_order_relaxed); }

// ---------------------------------------------------------------- legacy mesh and registry

void _ZdMesh_::ReleaseFirstArray() {
    std::free(first.data);
    first.data = nullptr;
    first.count = 0;
    first.capacity = 0;
}

void _ZdMesh_::ReleaseSecondArray(SecondArray& array) {
    std::free(array.data);
    array.data = nullptr;
    array.count = 0;
    array.capacity = 0;
}

void LegacyWorldRegistry::Construct(bool clear) {
    slots.Clear();
    if (clear)
        for (Entry& e : entries) std::memset(e.head, 0, sizeof e.head);
}
