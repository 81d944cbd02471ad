#pragma once
// The renderer's way into video memory: texture segments, gelm chunks and draw ranges
// are batched here and handed to the implementer (the world scene's data loader) in
// groups. A segment that arrives in another format than the framework textures' is
// converted on the calling thread, one segment at a time, into stack buffers.

#include <cstddef>
#include <cstdint>

class VRAMMultiDataConsumer {
public:
    static constexpr int kMaxTSegmSide = 64;
    static constexpr std::size_t kBatchBytes = 65536;

    struct TSegmEntry {
        std::int32_t x = -1, y = -1, width = 0, height = 0;
    };
    struct TSegmBatch {
        static constexpr int kCapacity = 16;
        std::int32_t textureId = -1;
        std::int32_t format = -1;
        std::int32_t width = 0, height = 0;
        std::int32_t segmentBytes = 0;
        std::int32_t count = 0;
        TSegmEntry entries[kCapacity];
        alignas(16) std::uint8_t data[kBatchBytes];

        // 0, or -1 when the batch holds segments of another texture, size or format,
        // is full, or has no room for the bytes.
        int Add(std::int32_t texture, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                std::int32_t fmt, const void* texels);
        void Clear() noexcept;
    };

    struct GChunkEntry {
        std::int32_t first = 0, count = 0;
    };
    struct GChunkBatch {
        static constexpr int kCapacity = 16;
        static constexpr std::size_t kSlotBytes = 1024 * 8;
        std::int32_t buffer = -1;
        std::int32_t count = 0;
        GChunkEntry entries[kCapacity];
        alignas(16) std::uint8_t data[kBatchBytes];

        int Add(std::int32_t bufferIndex, std::int32_t first, std::int32_t elements, const void* gelms);
        void Clear() noexcept;
    };

    struct DrawRanges {
        static constexpr int kCapacity = 32;
        std::int32_t bufferSlot = -1;
        std::int32_t count = 0;
        GChunkEntry entries[kCapacity];
    };

    VRAMMultiDataConsumer() = default;
    virtual ~VRAMMultiDataConsumer() = default;
    VRAMMultiDataConsumer(const VRAMMultiDataConsumer&) = delete;
    VRAMMultiDataConsumer& operator=(const VRAMMultiDataConsumer&) = delete;

    // Converts the segment to the target format where a conversion exists, then
    // batches it; a refused segment flushes the batch once and is retried. -1 when
    // the flush fails or the retry is refused.
    virtual int PushTSegm(std::int32_t texture, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                          std::int32_t format, const void* texels);
    // Uploads the batched segments and empties the batch.
    virtual int FlushTSegms() = 0;
    virtual int PushGChunk(std::int32_t buffer, std::int32_t first, std::int32_t elements, const void* gelms);
    // Uploads the batched chunks and empties the batch.
    virtual int FlushGChunks() = 0;
    // Completes pending uploads, draws accumulated ranges, binds texture and buffer.
    virtual int BindMaterial(std::int32_t texture, std::int32_t bufferSlot) = 0;
    // Per-atom draw state: position, level, own transform (null: the default matrix),
    // 27 multiply colours, add colours, flag.
    virtual void DrawRA(const std::int32_t pos[3], std::int32_t level, const float* transform,
                        const float* defaultMatrix, const float* mulColours, const float* addColours,
                        std::int32_t flag) = 0;
    virtual int PushDrawRange(std::int32_t first, std::int32_t count);
    // Draws the listed ranges and empties the list.
    virtual int DrawAccumulatedGChunks() = 0;

    std::uint8_t* GetTSegmData(int i) noexcept;
    std::uint8_t* GetGChunkData(int i) noexcept;
    void SetTargetTSegmFormat(std::int32_t format, std::int32_t etc2Param) noexcept;

    // The one-time warnings and per-kind conversion errors are process-wide; tools and
    // tests that need them again clear them here.
    static void ResetReportFlags() noexcept;

    TSegmBatch tsegms;
    GChunkBatch gchunks;
    DrawRanges ranges;
    std::int32_t targetFormat = -1;
    std::int32_t etc2Param = 10;
};

// Decodes DXT1-with-alpha blocks straight into PBR0 texels (level in bits 13-15 from
// the factor); `pitchBytes` 0 means width x 4.
void TranscodeDXT1ToPBR0(std::uint32_t* dst, const std::uint64_t* blocks, int width, int height, float factor,
                         int pitchBytes);
