// Image tiles into the result maps, and the finished or cancelled jobs of worker
// processes in shared-memory blocks.
#include "game_volume/yqRaytrace.h"
#include "kq_t/LegacyLogLines.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fmt/format.h>

void _YQRaytrace::_TraceTile(RaytraceJob& job) {
    if (lastFraction < 0.0f) {
        progressStart = std::chrono::steady_clock::now();
        lastFraction = 0.0f;
    }
    const std::uint32_t storedBefore = job.stats.stored;
    const std::int32_t size = std::clamp(job.tileSize, 1, RaytraceJob::kTileSize);
    const std::int32_t x0 = job.tileX, y0 = job.tileY;
    for (std::int32_t j = 0; j < size; ++j)
        for (std::int32_t i = 0; i < size; ++i) {
            const std::int64_t x = std::int64_t(x0) + i, y = std::int64_t(y0) + j;
            if (x < 0 || y < 0 || x >= job.width || y >= job.height) continue;
            const int index = j * RaytraceJob::kTileSize + i;
            // The pixel's direction through the camera; rows run upward.
            const float u = ((float(x) + 0.5f) * job.invWidth - 0.5f) * 2.0f * job.tanHalf[0];
            const float v = ((float(y) + 0.5f) * job.invHeight - 0.5f) * 2.0f * job.tanHalf[1];
            float d[3];
            for (int k = 0; k < 3; ++k) d[k] = job.forward[k] + u * job.right[k] + v * job.up[k];
            const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (len > 0.0f)
                for (float& c : d) c /= len;
            const float cosine = d[0] * job.forward[0] + d[1] * job.forward[1] + d[2] * job.forward[2];
            TraceState ts;
            ts.startLod = std::uint8_t(std::clamp(job.settings.minTermSdp, 0, 255));
            ts.startFactor = job.footprintScale;
            ts.endFactor = std::max(std::ldexp(1.0f, std::clamp(job.settings.minTermSdp, 0, 30) + 1) * float(job.width) *
                                        job.invTanHalf[0] * 0.5f,
                                    job.footprintScale + 1.0f);
            const float scale = cosine > 1e-6f ? 1.0f / cosine : 1.0f;
            _TraceRay(job, index, scale, d, ts);
        }
    static constexpr float kOne[3] = {1.0f, 1.0f, 1.0f};
    _StoreTile(job, kOne);
    runStats.stored += job.stats.stored - storedBefore;
    if (size - 1 > 15 && targetMap.pixels) _ReportProgress(job);
}

void _YQRaytrace::_ReportProgress(const RaytraceJob& job) {
    const double pixels = double(std::max(job.width, 1)) * double(std::max(job.height, 1));
    const double p = double(runStats.stored) / pixels;
    if ((p - double(lastFraction)) * double(progressRate) < 1.0) return;
    lastFraction = float(p);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - progressStart).count();
    legacy_log::Status(fmt::format("{:.1f} ({:.1f}%) of {:.1f}, {} of {} remote jobs done  ", elapsed, p * 100.0,
                                   elapsed / std::max(p, 0.001), jobsDone, jobsSent));
}

void _YQRaytrace::_StoreTile(const RaytraceJob& job, const float multiplier[3]) {
    const std::int32_t size = std::clamp(job.tileSize, 0, RaytraceJob::kTileSize);
    const std::int32_t limitW = targetMap.pixels ? targetMap.width : propsMap.width;
    const std::int32_t limitH = targetMap.pixels ? targetMap.height : propsMap.height;
    if (job.tileX < 0 || job.tileY < 0) return;
    // In 64 bits: a worker's job may carry any tile position.
    const std::int32_t cols = std::int32_t(std::clamp<std::int64_t>(
        std::min<std::int64_t>({job.width, limitW, std::int64_t(job.tileX) + size}) - job.tileX, 0, size));
    const std::int32_t rows = std::int32_t(std::clamp<std::int64_t>(
        std::min<std::int64_t>({job.height, limitH, std::int64_t(job.tileY) + size}) - job.tileY, 0, size));
    for (std::int32_t j = 0; j < rows; ++j)
        for (std::int32_t i = 0; i < cols; ++i) {
            const RaytraceResult& r = job.records[j * RaytraceJob::kTileSize + i].out;
            const std::int32_t x = job.tileX + i, y = job.tileY + j;
            if (targetMap.pixels && x < targetMap.width && y < targetMap.height)
                for (int c = 0; c < 3; ++c) targetMap.At(x, y).c[c] = HalfFromFloat(r.colour[c] * multiplier[c]);
            if (propsMap.pixels && x < propsMap.width && y < propsMap.height) propsMap.At(x, y) = r.props;
        }
    if (liveSaveProperty != -1 && cols > 0 && rows > 0)
        SaveMap(liveSaveProperty, job.tileX, job.tileY, job.tileX + cols - 1, job.tileY + rows - 1);
}

int _YQRaytrace::_RemoteProcessing(int mode) {
    if (!remoteMutexes || remoteMutexes->count <= 0 || remoteBlocks.empty() || remoteBlockBytes < 56) return 0;
    int handled = 0;
    for (const RemoteBlock& entry : remoteBlocks) {
        std::uint8_t* block = entry.block;
        if (!block || entry.mutex < 0 || entry.mutex >= remoteMutexes->count ||
            !remoteMutexes->entries[std::size_t(entry.mutex)].handle)
            continue;
        // A worker holding the block: it is looked at again on the next call.
        if (!MutexSet::WaitSucceeded(remoteMutexes->Wait(entry.mutex, 0))) continue;
        handled += _RemoteBlock(block, mode);
        remoteMutexes->Release(entry.mutex);
    }
    return handled;
}

int _YQRaytrace::_RemoteBlock(std::uint8_t* block, int mode) {
    static std::atomic<bool> told{false};
    int handled = 0;
    std::int32_t slotCount;
    std::memcpy(&slotCount, block + 8, 4);
    for (std::int64_t s = 0; s < slotCount; ++s) {
        const std::uint64_t at = 48 + std::uint64_t(s) * 72;
        // Other processes write these blocks: a slot, or the job it points at, that
        // lies outside the block is passed over.
        if (at + 72 > remoteBlockBytes) {
            if (!told.exchange(true))
                legacy_log::Line(TLogColor::LightYellow,
                                   "Warning: _YQRaytrace::_RemoteProcessing: job slot outside its block skipped.\n");
            break;
        }
        std::uint8_t* slot = block + at;
        std::int32_t kind, state;
        std::int64_t offset;
        std::memcpy(&kind, slot, 4);
        std::memcpy(&state, slot + 4, 4);
        std::memcpy(&offset, slot + 32, 8);
        if (kind != 3) continue;
        if (mode == 1) {
            const std::int32_t cancel = 5;
            std::memcpy(slot + 4, &cancel, 4);
            ++handled;
            continue;
        }
        if (state != 4) continue;
        if (offset < 0 || std::uint64_t(offset) > remoteBlockBytes ||
            remoteBlockBytes - std::uint64_t(offset) < 8 + sizeof(RaytraceJob)) {
            if (!told.exchange(true))
                legacy_log::Line(TLogColor::LightYellow,
                                   "Warning: _YQRaytrace::_RemoteProcessing: job slot outside its block skipped.\n");
            continue;
        }
        auto job = std::make_unique<RaytraceJob>();
        std::memcpy(static_cast<void*>(job.get()), block + 8 + offset, sizeof(RaytraceJob));
        static constexpr float kOne[3] = {1.0f, 1.0f, 1.0f};
        _StoreTile(*job, kOne);
        runStats.Add(job->stats);
        const std::int32_t freeState = 0;
        std::memcpy(slot + 4, &freeState, 4);
        ++handled;
        ++jobsDone;
    }
    return handled;
}
