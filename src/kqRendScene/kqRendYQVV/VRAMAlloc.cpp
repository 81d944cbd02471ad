// Video memory for render atoms: choosing a texture and a quad buffer, evicting less
// urgent atoms when both are full, placing texels tsegm by tsegm and uploading gelms.
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendVolumeCompiledQuadBuffer/GElmCodecs.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "kq_t/TLogStream.h"

#include "Core/Thread/Logging.h"

#include <algorithm>
#include <atomic>
#include <climits>

namespace YQRendVolume {

namespace {

std::atomic<bool> gTSegmFailLogged{false}, gAllocFailLogged{false}, gMaterialNoteLogged{false},
    gFormatLogged{false}, gDefectsLogged{false};
// Each counter is tested with the value it had before the increment: with % 100 the first case is
// logged, then the 101st and the 201st.
std::atomic<std::uint32_t> gOutOfTSegms{0}, gActiveReuse{0}, gGrantFailures{0};

// exchange hands back the previous value, so exactly one caller gets true even when threads race.
bool First(std::atomic<bool>& flag) { return !flag.exchange(true); }

void Line(std::uint16_t colour, const std::string& text) {
    LegacyLog().PutColor(colour).PutText(text.c_str()).PutColor(TLogColor::Grey);
}


bool Usable(const _CompiledQuadBuffer* b) { return b && b->IsAllocated(); }

}  // namespace

// Gives back what the node's extended info holds, then sets the index to -1, so a second call does
// nothing. Without rv only the index is dropped.
void _YQVVRenderer::_ReleaseNodeExtInfo(_RendYQVVGraphNode* n) {
    if (n->eidx >= 0 && rv) ReleaseRAtomExtInfo(rv->renderResources, rv->quadBuffers, n->eidx, nullptr);
    if (n->eidx >= 0) n->eidx = -1;
}

// Looks for t free tsegms in texture k and c free gchunks in a quad buffer, and takes nothing. An
// amount of 0 skips its part and leaves those fields at their defaults. When the texture lacks
// room, the buffer isn't searched at all.
_YQVVRenderer::VRAMResourceChoice _YQVVRenderer::_CheckVRAMResource(std::int32_t k, std::int32_t t,
                                                                     std::int32_t c) {
    VRAMResourceChoice v;
    if (!rv) return v;
    _RAtomTSegmMan& man = rv->renderResources.tsegmMan;
    if (t > 0) {
        const _RAtomTSegmMan::_Mat* m = man.GetMat(k);
        if (!m || m->Free() < t) return v;
        v.material = k;
        v.freeTSegms = m->Free();
    }
    if (c > 0) {
        const _RAtomTSegmMan::_Mat* m = man.GetMat(k);
        _CompiledQuadBufferArr& arr = rv->quadBuffers;
        // The buffer last paired with this texture by _UploadYQVVRAtomGChunks goes first, which
        // keeps atoms of one texture together in one buffer; otherwise the first slot with room
        // wins.
        if (m && m->pairedContainer >= 0) {
            const _CompiledQuadBuffer* b = arr.Get(m->pairedContainer);
            if (Usable(b) && b->freeCount >= c) {
                v.buffer = m->pairedContainer;
                v.freeChunks = b->freeCount;
                return v;
            }
        }
        for (std::int32_t i = 0; i < arr.slots.End(); ++i)
            if (const _CompiledQuadBuffer* b = arr.Get(i); Usable(b) && b->freeCount >= c) {
                v.buffer = i;
                v.freeChunks = b->freeCount;
                break;
            }
    }
    return v;
}

// Tallies which textures and buffers the loaded children around n use, so that _AllocVRAMResource
// can put n beside them. Returns the number of children counted, including those whose pair no
// longer fits into the 16 entries. A root gives 0.
int _YQVVRenderer::_CollectSiblingMats(const _RendYQVVGraphNode* n, std::vector<SiblingMat>& out, bool sort) {
    out.clear();
    if (!rv || !n->parent) return 0;
    const _RendYQVVGraphNode* parents[2] = {n->parent, nullptr};
    if (Grouping() == 2 && n->parent->parent) {
        // Grouping 2 spans two parents that differ in the lowest octant bit, so octant 4 is paired
        // with 5. The neighbour may be null and is then skipped.
        const int octant = n->parent->OctantInParent();
        parents[1] = n->parent->parent->children[octant ^ 1];
    }
    int counted = 0;
    for (const _RendYQVVGraphNode* p : parents) {
        if (!p) continue;
        for (const _RendYQVVGraphNode* child : p->children) {
            if (!child || child->eidx < 0) continue;
            const _RAtomExtendedInfo* x = rv->renderResources.extInfos.Get(child->eidx);
            // firstTSegm is one-based with 0 for none, so tsegm index 0 is stored as 1.
            if (!x || x->firstTSegm <= 0 || !x->chunks) continue;
            const _RAtomTSegmMan::_RAtomTSegm* t = rv->renderResources.tsegmMan.GetTSegm(x->firstTSegm - 1);
            if (!t) continue;
            const std::int32_t mat = t->mat, buffer = x->chunks->BufferSlot();
            auto it = std::find_if(out.begin(), out.end(),
                                   [&](const SiblingMat& s) { return s.material == mat || s.buffer == buffer; });
            if (it != out.end())
                ++it->count;
            else if (out.size() < 16)
                out.push_back(SiblingMat{mat, buffer, 1});
            ++counted;
        }
    }
    if (sort) {
        if (out.size() == 2) {
            if (out[1].count > out[0].count) std::swap(out[0], out[1]);
        } else if (out.size() > 2) {
            std::stable_sort(out.begin(), out.end(),
                             [](const SiblingMat& a, const SiblingMat& b) { return a.count < b.count; });
        }
    }
    return counted;
}

// Finds a texture with t free tsegms and a quad buffer with c free gchunks, first in free space
// and then by evicting other nodes. L bounds the search on the urgent side; R carries the lowest
// list already exhausted from one request to the next. Nothing is reserved: the choice holds only
// until something else takes from the same texture or buffer.
_YQVVRenderer::VRAMResourceChoice _YQVVRenderer::_AllocVRAMResource(_RendYQVVGraphNode* n, std::int32_t L,
                                                                     std::int32_t& R, std::int32_t c,
                                                                     std::int32_t t) {
    VRAMResourceChoice v;
    if (!rv) return v;
    _RAtomTSegmMan& man = rv->renderResources.tsegmMan;
    std::int32_t candidate = -1;
    if (Grouping() == 0) {
        candidate = man.FindMatWithFreeTSegms(t);
    } else {
        // With grouping on, a texture already used by a sibling is preferred; failing that, the
        // emptiest texture leaves the most room for siblings that load later.
        std::vector<SiblingMat> siblings;
        _CollectSiblingMats(n, siblings, true);
        for (const SiblingMat& s : siblings)
            if (man.HasFreeTSegms(s.material, t)) {
                candidate = s.material;
                break;
            }
        if (candidate < 0) candidate = man.FindMatWithMostFreeTSegms();
    }
    if (candidate >= 0) {
        v = _CheckVRAMResource(candidate, t, c);
        if (t > 0 && v.material < 0 && First(gTSegmFailLogged)) {
            const _RAtomTSegmMan::_Mat* m = man.GetMat(candidate);
            Line(TLogColor::LightRed, fmt::format("Error: Failed to alloc {} TSegms in a presumably material #{} that "
                                                  "has {} avail TSegms.\n",
                                                  t, candidate, m ? m->Free() : 0));
        }
        if ((v.material >= 0 || t <= 0) && (v.buffer >= 0 || c <= 0)) return v;
    }
    // Eviction, from the least urgent list reached so far towards the node's own.
    const std::int32_t first = std::max<std::int32_t>(L, 1);
    // R = 300 starts at list 254 and R = 40 at 39. Since an exhausted list i is stored in R, the
    // next request starts at i - 1. List 0 is never touched, as first is at least 1. The
    // subtraction is done in 64 bits so that the smallest R can't overflow.
    for (std::int32_t i = std::min<std::int64_t>(std::int64_t{R} - 1, 254); i >= first; --i) {
        for (NodeCameraRecord* r = node_man.ListHead(std::uint32_t(i)); r;) {
            // next is read before m is released, so the walk doesn't rely on the links of r after
            // the status change.
            NodeCameraRecord* next = r->next;
            _RendYQVVGraphNode* m = r->node;
            ++vramStats.examined;
            const _RAtomExtendedInfo* x = m->eidx >= 0 ? rv->renderResources.extInfos.Get(m->eidx) : nullptr;
            // Spared are the requesting node, nodes whose minimum usage list lies below i, nodes
            // with nothing to give back, and a root, which has no parent.
            if (m != n && std::int32_t(m->minUsageListIdEP()) >= i && x && (x->chunks || x->firstTSegm > 0) &&
                m->parent) {
                // The texture is noted first, because x and its tsegm chain can't be relied on
                // once the release calls have run.
                std::int32_t mat = -1;
                if (x->firstTSegm > 0)
                    if (const auto* ts = man.GetTSegm(x->firstTSegm - 1)) mat = ts->mat;
                // The node loses its render data, its coder data and its ranges, and
                // loads again when it is urgent enough; clients holding its atom drop it.
                _ReleaseStreamResource(m, false);
                _ReleaseOutStreamResource(m);
                _ChangeNodeStatus(m, NODE_STATUS_INVALIDATED, 9, true, false, 0, 1, false);
                ++vramStats.evicted;
                // Only the texture just freed from is tested, as this eviction gave no other one
                // room. With t = 4, a full texture and victims of 2 tsegms each, the first
                // eviction isn't enough and the second completes it.
                if (t > 0 && mat >= 0 && man.HasFreeTSegms(mat, t)) {
                    v.material = mat;
                    v.freeTSegms = man.GetMat(mat)->Free();
                }
                if (c > 0) {
                    const VRAMResourceChoice b = _CheckVRAMResource(v.material >= 0 ? v.material : mat, 0, c);
                    v.buffer = b.buffer;
                    v.freeChunks = b.freeChunks;
                }
                // List i is not counted as reached: its rest is left to the next request.
                if ((v.material >= 0 || t <= 0) && (v.buffer >= 0 || c <= 0)) return v;
            }
            r = next;
        }
        // Scanned to its end without room: later requests of this frame skip it.
        R = std::min(R, i);
    }
    // Reached without a full match. The default choice is returned even if one half was found, so
    // the caller sees no half result; nodes evicted on the way stay evicted.
    ++vramStats.allocFailures;
    if (First(gAllocFailLogged))
        Line(TLogColor::LightYellow, "Warning: _YQVVRenderer::_AllocVRAMResource: Failed to allocate VRAM resources (no "
                                     "nodes have relatively low priority?).\n");
    return VRAMResourceChoice{};
}

void _YQVVRenderer::_LoadTSegmMaterial(std::int32_t k) {
    if (k < 0 || !rv) return;
    if (First(gMaterialNoteLogged))
        LegacyLog().PutText(
            "_YQVVRenderer::_LoadTSegmMaterial: This code can be speed up by removing most of it (simple binding "
            "should be good enough here).\n");
    rv->renderResources.tsegmMan.currentMat = k;
}

// Copies a state's texels into free tsegms of v.material, chains those tsegms to the atom's info
// and writes their atlas positions back into the coder's list. _UploadYQVVRAtomGChunks reads those
// positions, so this has to run first. Returns 0 or -1; after a failure the tsegms taken so far
// stay chained to the info of xId.
int _YQVVRenderer::_LoadTSegms(_RendYQVVGraphNode* n, _PrecompiledRAtomManag& coder, std::int32_t timeline,
                               std::int32_t state, std::int32_t xId, const VRAMResourceChoice& v, std::int32_t time,
                               VRAMMultiDataConsumer& consumer) {
    (void)n;
    _PrecompiledRAtomManag::_RAtomStateRec* s = coder.GetState(timeline, state);
    _RAtomExtendedInfo* x = rv ? rv->renderResources.extInfos.Get(xId) : nullptr;
    if (!s || !x) return -1;
    _RAtomTSegmMan& man = rv->renderResources.tsegmMan;
    _LoadTSegmMaterial(v.material);
    const _RAtomTSegmMan::_Mat* mat = man.GetMat(v.material);
    if (!mat) return -1;
    std::int32_t format = -1;
    switch (s->tsegm.h.sampleFormat) {
        case 0: format = TEXTURE_RGBA8888; break;
        case 1: format = TEXTURE_PBR_FMT0; break;
        case 2: format = TEXTURE_DXT1_with_ALPHA; break;
        case 5: format = TEXTURE_ETC2_PTALPHA; break;
        default:
            if (First(gFormatLogged))
                Line(TLogColor::LightYellow,
                     fmt::format("Warning: _YQVVRenderer::_LoadTSegms: RAST format "
                                 "_PrecompiledRAtomManag::_RAtomStateRec::_TSegmData::SampleFormat::{} not compatible "
                                 "with framework's data-loader or target format "
                                 "_RAtomTSegmMan::Mat::FrameworkTextureFormat::{}\n",
                                 int(s->tsegm.h.sampleFormat), mat->format));
            return -1;
    }
    const std::int64_t perTSegm = s->tsegm.BytesPerTSegm();
    const std::int32_t count = s->tsegm.h.count;
    // Checked before the product below sizes an allocation. The byte limit is one full 64 x 64
    // segment at 32 bits per texel, 16384 bytes.
    if (count < 0 || count > kMaxStateTSegms || perTSegm <= 0 || perTSegm > 64 * 64 * 4) return -1;
    // The consumer reads a segment by its format: the stored size must be that size.
    if (perTSegm != std::int64_t(s->tsegm.h.width) * s->tsegm.h.height * _RAtomTSegmMan::GetBitsPerTexel(format) / 8)
        return -1;
    // The texels of every tsegm, one after another, out of the coder's pool.
    try {
        // uploadScratch_ is reused for gelms later, so its texels last only for this call;
        // PushTSegm copies what it queues.
        uploadScratch_.assign(std::size_t(perTSegm) * std::size_t(count), 0);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (count > 0 && s->tsegm.SerializeTo(coder.Pool(), uploadScratch_.data(), nullptr) != 0) return -1;
    std::int32_t h = -1;
    int i = 0;
    // Each tsegm goes to the front of the chain: taking 5, 9 and 2 gives the chain 2, 9, 5 with -1
    // as its end, and firstTSegm becomes 3.
    for (_PrecompiledRAtomManag::_TSegmListElm* e = s->tsegm.head; e && i < count; e = e->next, ++i) {
        const std::int32_t k = man.TakeTSegm(v.material, -1, false);
        if (k < 0) {
            if (gOutOfTSegms.fetch_add(1) % 100 == 0)
                LegacyLog().PutText("Out of tsegms - this should never happen (should exit earlier)\n");
            x->firstTSegm = h + 1;
            return -1;
        }
        _RAtomTSegmMan::_RAtomTSegm* ts = man.GetTSegm(k);
        if (ts->stamp >= time && gActiveReuse.fetch_add(1) % 100 == 0)
            LegacyLog().PutText("Currently active tsegm reuse! ");
        man.TouchTSegm(k, time);
        ts->owner = xId;
        ts->chain = h;
        h = k;
        // Chained at once, so a failure below returns every tsegm taken.
        x->firstTSegm = h + 1;
        // Tsegm cells are 64 texels apart, so cell (3, 2) starts at texel (192, 128).
        const std::int32_t ox = ts->x * 64, oy = ts->y * 64;
        if (consumer.PushTSegm(mat->textureId, ox, oy, s->tsegm.h.width, s->tsegm.h.height, format,
                               uploadScratch_.data() + std::size_t(i) * std::size_t(perTSegm)) < 0)
            return -1;
        e->u = std::uint16_t(ox);
        e->v = std::uint16_t(oy);
    }
    x->firstTSegm = h + 1;
    x->tsegmCount = std::int16_t(count);
    x->word0 |= 0x3Fu << 5;
    // The top three bits become 2. _UploadYQVVRAtomGChunks writes 1 there only if they are still
    // 0, so an atom with tsegms keeps the 2.
    x->word0 = (x->word0 & ~(7u << 29)) | (2u << 29);
    return 0;
}

// Decodes a state's gelms, moves them to the atlas positions set by _LoadTSegms and pushes them
// into the gchunks granted to the atom. g is the gelm total the caller expects after sibling
// coding; any other total fails. Returns 0 or -1, and chunks granted before a failure remain with
// the atom's info.
int _YQVVRenderer::_UploadYQVVRAtomGChunks(_RendYQVVGraphNode* n, _PrecompiledRAtomManag& coder,
                                           std::int32_t timeline, std::int32_t state, std::int32_t xId,
                                           const VRAMResourceChoice& v, std::int32_t g,
                                           VRAMMultiDataConsumer& consumer) {
    _PrecompiledRAtomManag::_RAtomStateRec* s = coder.GetState(timeline, state);
    _RAtomExtendedInfo* x = rv ? rv->renderResources.extInfos.Get(xId) : nullptr;
    if (!s || !x) return -1;
    x->word1 &= ~(3u << 27);
    x->word0 |= 0xFFFu << 11;
    if ((x->word0 >> 29) == 0) x->word0 |= 1u << 29;
    _CompiledQuadBuffer* buffer = rv->quadBuffers.Get(v.buffer);
    if (g > 0) {
        const std::int32_t chunks = (g + _CompiledQuadBuffer::kChunkGelms - 1) / _CompiledQuadBuffer::kChunkGelms;
        if (!buffer || buffer->GrantChunks(rv->renderResources.extInfos, xId, chunks) != 0) {
            if (gGrantFailures.fetch_add(1) % 10000 == 0)
                Line(TLogColor::LightYellow, "Warning: _YQVVRenderer::_UploadYQVVRAtomGChunks: Failed to allocate "
                                             "recently used buff geom chunks.\n");
            return -1;
        }
        buffer->StampAtom(*x, buffer->GetUseStamp());
    }
    // The buffer that holds the granted chunks is the owner. With g = 0 and no chunks, the buffer
    // chosen in v stands in, and it must be allocated too.
    _CompiledQuadBuffer* owner = x->chunks ? rv->quadBuffers.Get(x->chunks->BufferSlot()) : buffer;
    if (!Usable(owner)) {
        Line(TLogColor::LightRed,
             "Error: _YQVVRenderer::_UploadYQVVRAtomGChunks: geometry buffer is invalid - can't manage gelms.\n");
        return -1;
    }
    if (_RAtomTSegmMan::_Mat* m = rv->renderResources.tsegmMan.GetMat(v.material)) m->pairedContainer = owner->slot;
    // Tsegm origins in list order: u in the low word, v in the high word.
    std::vector<std::uint64_t> origins;
    for (const auto* e = s->tsegm.head; e && origins.size() < std::size_t(kMaxStateTSegms); e = e->next)
        origins.push_back(std::uint64_t(e->u) | (std::uint64_t(e->v) << 32));
    if (origins.empty()) origins.push_back(0);
    const std::uint32_t sdp = n->sdp();
    std::uint32_t sibling = 0;
    const int grouping = Grouping();
    if (grouping == 1) {
        // Place of the node among 8 siblings, one bit per axis at scale sdp. With sdp = 2 and pos
        // (20, 8, 28) the shifted values are 5, 2 and 7, giving 1 | 0 | 4 = 5.
        sibling = ((std::uint32_t(n->pos[0]) >> sdp) & 1u) | (((std::uint32_t(n->pos[1]) >> sdp) & 1u) << 1) |
                  (((std::uint32_t(n->pos[2]) >> sdp) & 1u) << 2);
    } else if (grouping == 2) {
        // Two x bits cover the pair of parents, for 16 places: the same node gives 1 | 0 | 8 = 9.
        sibling = ((std::uint32_t(n->pos[0]) >> sdp) & 3u) | (((std::uint32_t(n->pos[1]) >> sdp) & 1u) << 2) |
                  (((std::uint32_t(n->pos[2]) >> sdp) & 1u) << 3);
    }
    // Decode: the stored gelms, then segment numbers to atlas positions.
    const GElmFormat format = s->geom.Format(s->tsegm.h.width, s->tsegm.h.height);
    const std::int64_t stored = std::max(0, s->geom.decodedSize);
    const std::int32_t perGelm = s->geom.h.bytesPerGElm;
    if (s->geom.h.gelmsPerGChunk > kDecodeGelms) {
        YQ_LOG_ERROR("Small gelms deserialization buffer too small - did CHUNK_POINT_VTX_C get smaller recently?");
        return -1;
    }
    if (perGelm != 8 || !IsUsableGElmFormat(format)) return -1;
    std::int64_t defects = 0;
    try {
        uploadScratch_.assign(std::size_t(stored), 0);
        gelmVector_.clear();
        gelmVector_.reserve(std::size_t(g) + 2048);
        if (stored > 0 && s->geom.CopyTo(coder.Pool(), uploadScratch_.data()) != 0) return -1;
        // The smaller of the two limits wins: 80 stored bytes hold 10 gelms even if the header
        // says 12.
        const std::int64_t count = std::min<std::int64_t>(stored / 8, s->geom.h.gelmCount);
        std::vector<std::uint64_t> decoded(static_cast<std::size_t>(count));
        defects = s->geom.DeserializeGElms(format.resX, format.resY, decoded.data(), uploadScratch_.data(), count * 8,
                                           origins.data(), std::int64_t(origins.size()));
        // The decoder converts nothing for a tile resolution it has no codec for (and
        // says so once): such gelms would point anywhere in the atlas.
        if (!IsCodecResolution(format.resX, format.resY)) return -1;
        if (grouping == 0 || (s->geom.h.encoding >> 4) == 4) {
            gelmVector_.insert(gelmVector_.end(), decoded.begin(), decoded.end());
        } else {
            if (_CompiledQuadBuffer::_PtRendVertex::EncodeSibIdx(decoded.data(), count, grouping, sibling, &gelmVector_,
                                                                 EncodingSibIdxMode::ENCODE_AND_ADD_ALL) < 0)
                return -1;
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // The gchunks were granted for exactly g gelms. More could be cut off at the end of the chunk
    // chain, and fewer would leave granted space without new data.
    if (gelmVector_.size() != std::size_t(g)) return -1;
    std::size_t done = 0;
    for (_CompiledQuadChunk* chunk = x->chunks; chunk && done < gelmVector_.size(); chunk = chunk->next) {
        const std::size_t piece = std::min<std::size_t>(_CompiledQuadBuffer::kChunkGelms, gelmVector_.size() - done);
        if (consumer.PushGChunk(owner->slot, std::int32_t(chunk->Index()) * _CompiledQuadBuffer::kChunkGelms,
                                std::int32_t(piece), gelmVector_.data() + done) < 0)
            return -1;
        chunk->SetGelmCount(std::uint32_t(piece));
        done += piece;
    }
    if (defects > 0 && First(gDefectsLogged)) {
        Line(TLogColor::LightRed, fmt::format("Error: _KqRendVScene::_UploadYQVVRAtomGChunksToGL: Found {} defect gelms "
                                              "out of {} RAtom gelms.\n",
                                              defects, s->geom.h.gelmCount));
        YQ_LOG_ERROR("_KqRendVScene::_UploadYQVVRAtomGChunksToGL: Found {} defect gelms out of {} RAtom gelms.", defects,
                     s->geom.h.gelmCount);
    }
    // The field holds 16 bits, so 40000 gelms are stored as 32767; the counts in the chunks stay
    // exact.
    x->gelmCount = std::int16_t(std::min<std::int32_t>(g, INT16_MAX));
    return 0;
}

}  // namespace YQRendVolume
