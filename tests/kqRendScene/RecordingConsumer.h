#pragma once
// A render-data consumer that keeps every flushed segment, chunk, bind and draw range.

#include "kqRendScene/kqRendYQVV/VRAMMultiDataConsumer.h"

#include <cstring>
#include <vector>

struct RecordingConsumer : VRAMMultiDataConsumer {
    struct Segment {
        std::int32_t texture, x, y, w, h, format;
        std::vector<std::uint8_t> bytes;
    };
    struct Chunk {
        std::int32_t buffer, first, count;
        std::vector<std::uint8_t> slot;
    };
    std::vector<Segment> segments;
    std::vector<Chunk> chunks;
    std::vector<std::pair<std::int32_t, std::int32_t>> binds;
    std::vector<std::pair<std::int32_t, std::int32_t>> drawn;
    int tsegmFlushes = 0, gchunkFlushes = 0, drawCalls = 0;
    int failFlushes = 0;  // flushes that answer -1 before the next succeeds

    int FlushTSegms() override {
        ++tsegmFlushes;
        if (failFlushes > 0) {
            --failFlushes;
            return -1;
        }
        for (int i = 0; i < tsegms.count; ++i) {
            const std::uint8_t* p = GetTSegmData(i);
            const auto& e = tsegms.entries[i];
            segments.push_back({tsegms.textureId, e.x, e.y, e.width, e.height, tsegms.format,
                                std::vector<std::uint8_t>(p, p + tsegms.segmentBytes)});
        }
        tsegms.Clear();
        return 0;
    }
    int FlushGChunks() override {
        ++gchunkFlushes;
        if (failFlushes > 0) {
            --failFlushes;
            return -1;
        }
        for (int i = 0; i < gchunks.count; ++i) {
            const std::uint8_t* p = GetGChunkData(i);
            chunks.push_back({gchunks.buffer, gchunks.entries[i].first, gchunks.entries[i].count,
                              std::vector<std::uint8_t>(p, p + GChunkBatch::kSlotBytes)});
        }
        gchunks.Clear();
        return 0;
    }
    int BindMaterial(std::int32_t texture, std::int32_t bufferSlot) override {
        FlushTSegms();
        FlushGChunks();
        DrawAccumulatedGChunks();
        binds.emplace_back(texture, bufferSlot);
        ranges.bufferSlot = bufferSlot;
        return 0;
    }
    void DrawRA(const std::int32_t*, std::int32_t, const float*, const float*, const float*, const float*,
                std::int32_t) override {}
    int DrawAccumulatedGChunks() override {
        ++drawCalls;
        for (int i = 0; i < ranges.count; ++i) drawn.emplace_back(ranges.entries[i].first, ranges.entries[i].count);
        ranges.count = 0;
        return 0;
    }
};
