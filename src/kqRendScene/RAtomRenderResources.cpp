#include "kqRendScene/RAtomRenderResources.h"

#include "kqRendScene/ChOGLTextureTable.h"

#include <algorithm>

std::int32_t RAtomExtInfoTable::Add() {
    const std::int32_t id = ids_.AllocId();
    if (id < 0) return -1;
    try {
        if (slots_.size() < std::size_t(ids_.Capacity())) slots_.resize(std::size_t(ids_.Capacity()), nullptr);
    } catch (const std::bad_alloc&) {
        ids_.ReleaseId(id);
        return -1;
    }
    _RAtomExtendedInfo* r = pool_.Take();
    if (!r) {
        ids_.ReleaseId(id);
        return -1;
    }
    *r = _RAtomExtendedInfo{};
    slots_[std::size_t(id)] = r;
    return id;
}

void RAtomExtInfoTable::Remove(std::int32_t id) {
    _RAtomExtendedInfo* r = Get(id);
    if (!r) return;
    pool_.Give(r);
    slots_[std::size_t(id)] = nullptr;
    ids_.ReleaseId(id);
}

void RAtomExtInfoTable::Clear() {
    for (std::int32_t id = 0; id < ids_.Length(); ++id) Remove(id);
    ids_.Clear();
    slots_.clear();
}

void ReleaseRAtomExtInfo(RAtomRenderResources& res, _CompiledQuadBufferArr& buffers, std::int32_t id,
                         SegmLFInfoCleaner* lightProbes) {
    _RAtomExtendedInfo* r = res.extInfos.Get(id);
    if (!r) return;
    // The chain is entered at the last tsegm taken; a chain longer than the table
    // (a broken link) stops there instead of walking forever.
    std::int32_t steps = res.tsegmMan.TSegmCount();
    for (std::int32_t t = r->firstTSegm - 1; t >= 0 && steps-- >= 0;) {
        const _RAtomTSegmMan::_RAtomTSegm* s = res.tsegmMan.GetTSegm(t);
        if (!s) break;
        const std::int32_t next = s->chain;
        res.tsegmMan.ReleaseTSegm(t);
        t = next;
    }
    r->firstTSegm = 0;
    r->tsegmCount = 0;
    if (r->chunks) {
        if (_CompiledQuadBuffer* b = buffers.Get(r->chunks->BufferSlot())) {
            b->ReleaseRAtomChunks(res.extInfos, id);
        } else {
            // The buffer left the table: there is no free chain to put the chunks on,
            // but their records still go back to the pool.
            r->word0 &= ~(0x3Fu << 17);
            _CompiledQuadBuffer::ReturnChain(r->chunks);
            r->chunks = nullptr;
        }
    }
    if (r->lfInfoKind != 0 && lightProbes) lightProbes->CleanupSegmLFInfo(*r);
    r->hasTransform = false;
    res.extInfos.Remove(id);
}

void ReleaseAllRAtomExtInfos(RAtomRenderResources& res, _CompiledQuadBufferArr& buffers,
                             SegmLFInfoCleaner* lightProbes) {
    for (std::int32_t id = 0; id < res.extInfos.Length(); ++id) ReleaseRAtomExtInfo(res, buffers, id, lightProbes);
}

void ReleaseRenderResources(RAtomRenderResources& res, _CompiledQuadBufferArr& buffers, OGLTextureTable* textures) {
    // The records first: their chunk chains go back while the buffers that own them
    // are still there, or the chunks stay taken from the pool for good.
    ReleaseAllRAtomExtInfos(res, buffers, nullptr);
    buffers.Clear();
    res.extInfos.Clear();
    res.tsegmMan.Clear();
    if (res.textureId >= 0) {
        (textures ? textures : GetLegacyTextureTable())->Release(res.textureId);
        res.textureId = -1;
    }
}

void WidenStatsWindow(StatsWindow& w, std::int64_t frame, std::int64_t time, std::int64_t offset) noexcept {
    if (w.Empty()) {
        const std::int64_t q = time / 20000 - ((time % 20000 != 0 && time < 0) ? 1 : 0);
        w.start = q * 20000;
        w.end = w.start + 19999;
    }
    ++w.count;
    w.minFrame = std::min(w.minFrame, frame);
    w.maxFrame = std::max(w.maxFrame, frame);
    w.start = std::min(w.start, time);
    w.end = std::max(w.end, time);
    w.minOffset = std::min(w.minOffset, offset);
    w.maxOffset = std::max(w.maxOffset, offset);
}
