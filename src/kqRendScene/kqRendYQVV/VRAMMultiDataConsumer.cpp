/*
 * Gathers texture segments and gelm chunks in two fixed batches before they are flushed. A push
 * converts its segment to the target format when needed and adds it to the batch; if the batch
 * refuses, it is flushed and the add is tried once more. A batch takes only entries for one
 * destination, and segments must also agree in size and format. Draw ranges are gathered in a
 * similar way, and a separate routine turns DXT1 blocks into PBR0 words.
 */
#include "kqRendScene/kqRendYQVV/VRAMMultiDataConsumer.h"

#include "kqRendScene/RAtomTSegmMan.h"

#include "kq_t/PBR0Word.h"
#include "kq_t/TLogStream.h"

#include "Core/Image/DXT1Codec.h"
#include "Core/Image/ETC2Codec.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <span>

namespace {

// Warnings: 0 RGBA->DXT1, 1 DXT1->RGBA, 2 RGBA->ETC2, 3 DXT1->ETC2.
std::atomic<bool> gWarned[4];
// Errors per (source kind, target): sources -1..3 and "other" (5 kinds + not set).
std::atomic<bool> gErrored[6][4];

// Row index for gErrored: -1 gives 0, 3 gives 4, and whatever lies outside that range shares row
// 5.
int SourceKind(std::int32_t f) { return f >= -1 && f <= 3 ? f + 1 : 5; }

void WarnOnce(int which, std::int32_t from, std::int32_t to, bool verySlow) {
    if (gWarned[which].exchange(true)) return;
    LegacyLog()
        .PutColor(TLogColor::LightYellow)
        .PutText(verySlow ? "Warning: VRAMMultiDataConsumer::PushTSegm: Using single-threaded transcoding (a very slow "
                            "fallback!) from "
                          : "Warning: VRAMMultiDataConsumer::PushTSegm: Using single-threaded transcoding (potentially "
                            "slow fallback!) from ")
        .PutText(_RAtomTSegmMan::GetFormatName(from, false))
        .PutText(" to ")
        .PutText(_RAtomTSegmMan::GetFormatName(to, false))
        .PutText("!\n")
        .PutColor(TLogColor::Grey);
}

void NotImplemented(std::int32_t from, std::int32_t to) {
    // Unlike from, to is used as an index as it stands, so it must lie in 0..3.
    if (gErrored[SourceKind(from)][to].exchange(true)) return;
    LegacyLog()
        .PutColor(TLogColor::LightRed)
        .PutText("Error: VRAMMultiDataConsumer::PushTSegm: Transcoding from ")
        .PutText(_RAtomTSegmMan::GetFormatName(from, false))
        .PutText(" to ")
        .PutText(_RAtomTSegmMan::GetFormatName(to, false))
        .PutText(" required but not implemented as a (slow!) fallback!\n")
        .PutColor(TLogColor::Grey);
}

std::size_t SegmentBytes(std::int32_t w, std::int32_t h, std::int32_t fmt) {
    const std::int32_t bits = _RAtomTSegmMan::GetBitsPerTexel(fmt);
    if (bits <= 0) return 0;
    // Multiplies before dividing, so formats under 8 bits per texel work: 4 x 4 at 4 bits is 64
    // bits, or 8 bytes.
    return std::size_t(w) * std::size_t(bits) * std::size_t(h) / 8;
}

bool WholeBlocks(std::int32_t w, std::int32_t h) { return w > 0 && h > 0 && w % 4 == 0 && h % 4 == 0; }

}  // namespace

void VRAMMultiDataConsumer::ResetReportFlags() noexcept {
    for (auto& w : gWarned) w = false;
    for (auto& row : gErrored)
        for (auto& e : row) e = false;
}

// --- segment batch ----------------------------------------------------------------

int VRAMMultiDataConsumer::TSegmBatch::Add(std::int32_t texture, std::int32_t x, std::int32_t y, std::int32_t w,
                                           std::int32_t h, std::int32_t fmt, const void* texels) {
    // The checks all come before the first write, so a refused segment leaves the batch as it was
    // and PushTSegm can flush and repeat the same call.
    if (w < 0 || h < 0 || w > kMaxTSegmSide || h > kMaxTSegmSide) return -1;
    const std::size_t bytes = SegmentBytes(w, h, fmt);
    if (count > 0 && (texture != textureId || w != width || h != height || fmt != format)) return -1;
    if (count >= kCapacity) return -1;
    if ((std::size_t(count) + 1) * bytes > kBatchBytes) return -1;
    // The first entry fixes what later ones must match; with one size for all, entry i starts at i
    // * segmentBytes.
    if (count == 0) {
        textureId = texture;
        width = w;
        height = h;
        format = fmt;
        segmentBytes = std::int32_t(bytes);
    }
    entries[count] = TSegmEntry{x, y, w, h};
    if (bytes > 0 && texels) std::memcpy(data + std::size_t(count) * bytes, texels, bytes);
    ++count;
    return 0;
}

void VRAMMultiDataConsumer::TSegmBatch::Clear() noexcept {
    textureId = format = -1;
    width = height = segmentBytes = 0;
    count = 0;
}

int VRAMMultiDataConsumer::GChunkBatch::Add(std::int32_t bufferIndex, std::int32_t first, std::int32_t elements,
                                            const void* gelms) {
    if (elements < 0 || std::size_t(elements) * 8 > kSlotBytes) return -1;
    if (count > 0 && bufferIndex != buffer) return -1;
    if (count >= kCapacity || (std::size_t(count) + 1) * kSlotBytes > kBatchBytes) return -1;
    buffer = bufferIndex;
    std::uint8_t* slot = data + std::size_t(count) * kSlotBytes;
    const std::size_t bytes = std::size_t(elements) * 8;
    if (bytes > 0 && gelms) std::memcpy(slot, gelms, bytes);
    // Slots have a fixed size and are reused after Clear, so the tail is zeroed to drop older
    // gelms: 10 elements fill 80 bytes and the rest becomes 0.
    std::memset(slot + bytes, 0, kSlotBytes - bytes);
    entries[count] = GChunkEntry{first, elements};
    ++count;
    return 0;
}

void VRAMMultiDataConsumer::GChunkBatch::Clear() noexcept {
    buffer = -1;
    count = 0;
}

std::uint8_t* VRAMMultiDataConsumer::GetTSegmData(int i) noexcept {
    if (i < 0 || i >= TSegmBatch::kCapacity) return nullptr;
    return tsegms.data + std::size_t(i) * std::size_t(tsegms.segmentBytes);
}

std::uint8_t* VRAMMultiDataConsumer::GetGChunkData(int i) noexcept {
    if (i < 0 || std::size_t(i + 1) * GChunkBatch::kSlotBytes > kBatchBytes) return nullptr;
    return gchunks.data + std::size_t(i) * GChunkBatch::kSlotBytes;
}

// Applies to segments pushed from now on; those already queued keep their format, and the next one
// that differs makes the batch flush. param is stored only for ETC2.
void VRAMMultiDataConsumer::SetTargetTSegmFormat(std::int32_t format, std::int32_t param) noexcept {
    targetFormat = format;
    if (format == TEXTURE_ETC2_PTALPHA) etc2Param = param;
}

// --- pushes -----------------------------------------------------------------------

int VRAMMultiDataConsumer::PushTSegm(std::int32_t texture, std::int32_t x, std::int32_t y, std::int32_t w,
                                     std::int32_t h, std::int32_t format, const void* texels) {
    // Add tests the same limits, but the transcoding before it writes to stack buffers sized for
    // kMaxTSegmSide squared.
    if (w < 0 || h < 0 || w > kMaxTSegmSide || h > kMaxTSegmSide) return -1;
    alignas(16) std::uint32_t rgba[kMaxTSegmSide * kMaxTSegmSide];
    alignas(16) std::uint64_t blocks[kMaxTSegmSide * kMaxTSegmSide / 16];
    alignas(16) std::uint8_t etc[kMaxTSegmSide * kMaxTSegmSide / 2];
    const void* src = texels;
    std::int32_t f = format;
    const std::int32_t t = targetFormat;
    const std::size_t texelsCount = std::size_t(w) * std::size_t(h);
    const std::size_t dxtBlocks = texelsCount / 16;
    // Reads through src, so it has to run before src is pointed at a working buffer.
    auto decodeDxt1 = [&](std::size_t pitch) {
        return WholeBlocks(w, h) &&
               yq::DecompressDXT1Image(std::span<const std::uint64_t>(static_cast<const std::uint64_t*>(src), dxtBlocks),
                                       w, h, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(rgba), sizeof rgba),
                                       pitch);
    };
    auto encodeEtc2 = [&](const std::uint32_t* pixels) {
        return WholeBlocks(w, h) &&
               yq::CompressETC2PunchThroughImage(w, h, std::span<const std::uint32_t>(pixels, texelsCount),
                                                 std::span<std::uint8_t>(etc, texelsCount / 2), etc2Param) >= 0;
    };
    // A segment already in the target format, or a target that is none of the three handled here,
    // passes through unchanged.
    if (t == TEXTURE_RGBA8888 && f != TEXTURE_RGBA8888) {
        if (f == TEXTURE_DXT1_with_ALPHA) {
            WarnOnce(1, f, t, false);
            // Rows of the working buffer are a full 64-texel row apart.
            if (decodeDxt1(kMaxTSegmSide * 4)) {
                // Pack the rows to the segment's width for the batch.
                for (std::int32_t row = 1; row < h; ++row)
                    std::memmove(rgba + std::size_t(row) * std::size_t(w), rgba + std::size_t(row) * kMaxTSegmSide,
                                 std::size_t(w) * 4);
                src = rgba;
                f = TEXTURE_RGBA8888;
            } else {
                NotImplemented(f, t);
                f = -1;
            }
        } else {
            NotImplemented(f, t);
            f = -1;
        }
    } else if (t == TEXTURE_DXT1_with_ALPHA && f != TEXTURE_DXT1_with_ALPHA) {
        if (f == TEXTURE_RGBA8888 && WholeBlocks(w, h)) {
            WarnOnce(0, f, t, false);
            yq::CompressDXT1Image(std::span<std::uint64_t>(blocks, dxtBlocks),
                                  std::span<const std::uint32_t>(static_cast<const std::uint32_t*>(src), texelsCount), w,
                                  h, -1, yq::DXT1Mode(yq::DXT1Encoder::Fast));
            src = blocks;
            f = TEXTURE_DXT1_with_ALPHA;
        } else {
            NotImplemented(f, t);
            f = -1;
        }
    } else if (t == TEXTURE_ETC2_PTALPHA && f != TEXTURE_ETC2_PTALPHA) {
        if (f == TEXTURE_RGBA8888) {
            WarnOnce(2, f, t, true);
            if (encodeEtc2(static_cast<const std::uint32_t*>(src))) {
                src = etc;
                f = TEXTURE_ETC2_PTALPHA;
            } else {
                NotImplemented(f, t);
                f = -1;
            }
        } else if (f == TEXTURE_DXT1_with_ALPHA) {
            WarnOnce(3, f, t, true);
            // The encoder takes rows without gaps, so DXT1 is decoded at a pitch of w * 4 here and
            // needs no packing.
            if (decodeDxt1(std::size_t(w) * 4) && encodeEtc2(rgba)) {
                src = etc;
                f = TEXTURE_ETC2_PTALPHA;
            } else {
                NotImplemented(f, t);
                f = -1;
            }
        } else {
            NotImplemented(f, t);
            f = -1;
        }
    }
    // A segment that can't be converted is still queued, as an entry with format -1 and no texels.
    if (f == -1) src = nullptr;
    if (tsegms.Add(texture, x, y, w, h, f, src) == 0) return 0;
    // Refusal can simply mean that the batch is full or holds another texture, size or format;
    // after the flush, a second refusal is final.
    if (FlushTSegms() < 0) return -1;
    return tsegms.Add(texture, x, y, w, h, f, src) == 0 ? 0 : -1;
}

int VRAMMultiDataConsumer::PushGChunk(std::int32_t buffer, std::int32_t first, std::int32_t elements,
                                      const void* gelms) {
    if (gchunks.Add(buffer, first, elements, gelms) == 0) return 0;
    if (FlushGChunks() < 0) return -1;
    return gchunks.Add(buffer, first, elements, gelms) == 0 ? 0 : -1;
}

int VRAMMultiDataConsumer::PushDrawRange(std::int32_t first, std::int32_t count) {
    if (ranges.bufferSlot >= 0 && ranges.count < DrawRanges::kCapacity) {
        ranges.entries[ranges.count++] = GChunkEntry{first, count};
        return 0;
    }
    // The state is tested again after the draw, as a range still can't be stored without a buffer
    // slot and a free entry.
    if (DrawAccumulatedGChunks() < 0 || ranges.bufferSlot < 0 || ranges.count >= DrawRanges::kCapacity) return -1;
    ranges.entries[ranges.count++] = GChunkEntry{first, count};
    return 0;
}

// --- DXT1 to PBR0 -----------------------------------------------------------------

void TranscodeDXT1ToPBR0(std::uint32_t* dst, const std::uint64_t* blocks, int width, int height, float factor,
                         int pitchBytes) {
    // Only whole 4 x 4 blocks are converted: 10 x 6 texels give 2 x 1 blocks, and the remaining
    // texels of dst aren't written.
    if (!dst || !blocks || width < 4 || height < 4) return;
    // Maps factor 0..1 to level 0..7 with rounding: 0.5 gives 4, and 1 gives 7.5, cut to 7. The
    // inner clamp comes before the cast because converting an out-of-range float to int is
    // undefined; NaN and infinities give 0.
    const float scaled = factor * 7.0f + 0.5f;
    const int level = std::isfinite(scaled) ? std::clamp(static_cast<int>(std::clamp(scaled, -1.0f, 8.0f)), 0, 7) : 0;
    const std::size_t pitch = pitchBytes > 0 ? std::size_t(pitchBytes) / 4 : std::size_t(width);
    const int bw = width / 4, bh = height / 4;
    auto expand = [](std::uint32_t c) {
        // Channels are shifted up without filling the low bits, so full red 31 becomes 248 and
        // full green 63 becomes 252.
        const std::uint32_t r = (c >> 11) & 31u, g = (c >> 5) & 63u, b = c & 31u;
        return std::array<std::uint32_t, 4>{r << 3, g << 2, b << 3, 255u};
    };
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            const std::uint64_t block = blocks[std::size_t(by) * std::size_t(bw) + std::size_t(bx)];
            const std::uint32_t c0 = std::uint32_t(block & 0xFFFFu), c1 = std::uint32_t((block >> 16) & 0xFFFFu);
            std::array<std::uint32_t, 4> colours[4] = {expand(c0), expand(c1), {}, {}};
            for (int ch = 0; ch < 3; ++ch) {
                const std::uint32_t a = colours[0][std::size_t(ch)], b = colours[1][std::size_t(ch)];
                // The order of the raw 16-bit words picks the mode: c0 > c1 gives four opaque
                // colours, otherwise the third is the midpoint and the fourth is transparent
                // black.
                if (c0 > c1) {
                    colours[2][std::size_t(ch)] = (3 * a + b) / 4;
                    colours[3][std::size_t(ch)] = (a + 3 * b) / 4;
                } else {
                    colours[2][std::size_t(ch)] = (a + b) / 2;
                    colours[3][std::size_t(ch)] = 0;
                }
            }
            colours[2][3] = 255u;
            colours[3][3] = c0 > c1 ? 255u : 0u;
            for (int i = 0; i < 16; ++i) {
                // Selectors are 2 bits each from bit 32 up: texel 5 uses bits 42 and 43 and lies
                // in row 1, column 1 of the block.
                const auto& c = colours[(block >> (32 + 2 * i)) & 3u];
                const std::uint32_t texel =
                    EncodePBR0ColorWord(c[0] | c[1] << 8 | c[2] << 16 | c[3] << 24, std::uint32_t(level), 0);
                // With pitch 64, by = 2, bx = 3 and i = 5 the index is (8 + 1) * 64 + 12 + 1 =
                // 589.
                dst[(std::size_t(by) * 4 + std::size_t(i / 4)) * pitch + std::size_t(bx) * 4 + std::size_t(i % 4)] =
                    texel;
            }
        }
}
