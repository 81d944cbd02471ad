// The render phase's second half: drawing the collected render atoms through the
// consumer, nearest bucket first (or per material from the legacy lists), with the
// per-atom colours of light occluders, highlight, tint and debug pass colouring.
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "Core/Thread/AppTime.h"

#include "kq_t/TLogStream.h"

#include "Core/Thread/Logging.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace YQRendVolume {

namespace {

// The identity matrix. It is static, so the pointer handed to the consumer stays valid after the
// call.
const float* DefaultMatrix() {
    static const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return m;
}

// Unpacks n packed colours into 4n floats from 0 to 1, lowest byte first: 0xFF000080 becomes about
// 0.502, 0, 0, 1.
void ToFloats(const std::uint32_t* in, int n, float* out) {
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k) out[4 * i + k] = float((in[i] >> (8 * k)) & 0xFFu) * (1.0f / 255.0f);
}

// The float form of the neutral colours: multiplying by one and adding zero leave an atom's colour
// unchanged.
struct DefaultColours {
    float mul[27 * 4];
    float add[37 * 4];
    DefaultColours() {
        std::fill(std::begin(mul), std::end(mul), 1.0f);
        std::fill(std::begin(add), std::end(add), 0.0f);
    }
};

// Upper bound on the chunks DrawRAGeometry follows for one atom, so a chain that loops back on
// itself still ends.
constexpr std::int64_t kMaxChainChunks = std::int64_t{1} << 20;

}  // namespace

// Red goes into the lowest byte and channels are rounded to nearest: (1, 0.5, 0) gives 255, 128, 0
// and alpha 255, which is 0xFF0080FF. Alpha is 0 when no channel is above zero, so black packs to
// the word 0, the value DrawAtom recognises as no added colour.
std::uint32_t RgbToRgba8(float r, float g, float b) noexcept {
    const auto channel = [](float x) -> std::uint32_t {
        const float v = x * 255.0f + 0.5f;
        // The negated test also sends NaN to 0, which must happen before the conversion to an
        // integer.
        if (!(v > 0.0f)) return 0;
        return v >= 255.0f ? 255u : std::uint32_t(v);
    };
    const std::uint32_t a = std::max({r, g, b}) > 0.0f ? 255u : 0u;
    return channel(r) | (channel(g) << 8) | (channel(b) << 16) | (a << 24);
}

std::uint32_t DebugPassColour(int pass) noexcept {
    static const std::uint32_t colours[8] = {
        RgbToRgba8(1, 0, 0),     RgbToRgba8(1, 0.5f, 0), RgbToRgba8(0.5f, 1, 0), RgbToRgba8(0, 1, 0),
        RgbToRgba8(0, 1, 0.5f),  RgbToRgba8(0, 0.5f, 1), RgbToRgba8(0, 0, 1),    RgbToRgba8(0.5f, 0, 1)};
    // The table repeats after eight passes, so pass 9 gets the colour of pass 1.
    return colours[static_cast<unsigned>(pass) & 7u];
}

// Chooses between the pass objects and the per-material legacy lists, and records the wall time
// spent issuing the draws. Each path announces itself in the log once, on first use.
void _YQVVRenderer::DrawCollectedRAs(std::int32_t pass, VRAMMultiDataConsumer* target) {
    RenderPhaseState& R = render;
    ++R.stats.renderPasses;
    const auto start = std::chrono::steady_clock::now();
    if (R.passes.enabled) {
        if (!R.passPathNoted) {
            R.passPathNoted = true;
            LegacyLog()
                .PutColor(TLogColor::LightGreen)
                .PutText("_YQVVRenderer::DrawCollectedRAs: Using render-passes code path\n")
                .PutColor(TLogColor::Grey);
        }
        DrawCollectedRAsInPassObject(pass, target);
    } else {
        if (!R.legacyPathNoted) {
            R.legacyPathNoted = true;
            LegacyLog()
                .PutColor(TLogColor::Yellow)
                .PutText("_YQVVRenderer::DrawCollectedRAs: Using legacy render-pass code path\n")
                .PutColor(TLogColor::Grey);
        }
        if (rv)
            for (std::int32_t m = 0; m < rv->renderResources.tsegmMan.MatLength(); ++m)
                if (rv->renderResources.tsegmMan.GetMat(m)) _RenderMaterial(m, target);
    }
    R.drawStats.lastDrawSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Draws one pass bucket by bucket. With grouping on, siblings that share a material and a quad
// buffer are drawn together under the first one's position and colours, and the drawn mask keeps
// them from being drawn again when their own entries come up.
void _YQVVRenderer::DrawCollectedRAsInPassObject(std::int32_t p, VRAMMultiDataConsumer* target) {
    RenderPass* pass = render.passes.FindPass(p);
    if (!pass || !rv) return;
    // The drawn mask has one bit for each of the first 16 passes; later passes draw
    // every atom on its own.
    const int grouping = p < 16 ? Grouping() : 0;
    const std::uint32_t bit = p < 16 ? 1u << p : 0u;
    _RAtomTSegmMan& man = rv->renderResources.tsegmMan;
    const auto materialOf = [&](const _RAtomExtendedInfo* ra) -> std::int32_t {
        // firstTSegm is one-based with 0 for none, so a value of 1 reads segment 0. An atom
        // without a segment gets material -1.
        const auto* ts = ra && ra->firstTSegm > 0 ? man.GetTSegm(ra->firstTSegm - 1) : nullptr;
        return ts ? std::int32_t(ts->mat) : -1;
    };
    struct Member {
        _RendYQVVGraphNode* node;
        _RAtomExtendedInfo* ra;
    };
    // Sixteen places cover the largest group, the eight children of each of two parents.
    Member group[16];
    for (int b = 0; b < kRenderBuckets; ++b) {
        const auto& bucket = pass->buckets[std::size_t(b)];
        for (std::size_t k = 0; k < bucket.size(); ++k) {
            const RenderBucketEntry& entry = bucket[k];
            if (grouping == 0 || !entry.node) {
                DrawCollectedRA(p, b, entry, target);
                ++render.drawStats.entries;
                continue;
            }
            _RendYQVVGraphNode* n = entry.node;
            // A clear bit means this node already went out as part of an earlier entry's group in
            // this pass.
            if ((n->drawnMask() & bit) == 0) continue;
            int count = 0;
            const _RAtomExtendedInfo* own = entry.ra;
            const std::int32_t mat = materialOf(own);
            const std::int32_t slot = own && own->chunks ? own->chunks->BufferSlot() : -1;
            if (n->parent) {
                _RendYQVVGraphNode* parents[2] = {n->parent, nullptr};
                // Grouping 2 adds the children of the neighbouring parent, the one whose octant
                // number differs in bit 0: parent octant 4 pairs with 5. The neighbour may be
                // missing, hence the null test in the loop.
                if (grouping == 2 && n->parent->parent)
                    parents[1] = n->parent->parent->children[n->parent->OctantInParent() ^ 1];
                for (_RendYQVVGraphNode* parent : parents) {
                    if (!parent) continue;
                    for (_RendYQVVGraphNode* child : parent->children) {
                        if (!child || (child->drawnMask() & bit) == 0 || count >= 16) continue;
                        _RAtomExtendedInfo* ra = NodeRA(child);
                        // The group gets a single material and buffer binding, so a sibling with
                        // another material or in another buffer has to stay out and be drawn
                        // through its own entry.
                        if (!ra || materialOf(ra) != mat || !ra->chunks || ra->chunks->BufferSlot() != slot) continue;
                        group[count++] = Member{child, ra};
                    }
                }
            }
            // Reached when the node has no parent or no child passed the tests; the entry is then
            // drawn alone.
            if (count == 0) group[count++] = Member{n, entry.ra};
            // Only the first member binds the material and sends position and colours. The others
            // just add their draw ranges to it, so this call has to come before the loop that
            // follows.
            DrawCollectedRA(p, b, RenderBucketEntry{entry.entity, group[0].node, group[0].ra}, target);
            for (int i = 1; i < count; ++i) DrawRAGeometry(*group[i].ra, target);
            // Clearing the bit of every member, not just the entry's own node, is what makes their
            // later entries fall out at the drawnMask test.
            for (int i = 0; i < count; ++i) group[i].node->word3 &= ~bit;
            ++render.drawStats.entries;
        }
    }
}

void _YQVVRenderer::DrawCollectedRA(std::int32_t pass, int bucket, const RenderBucketEntry& entry,
                                    VRAMMultiDataConsumer* target) {
    _RAtomExtendedInfo* ra = entry.ra;
    _RAtomTSegmMan& man = rv->renderResources.tsegmMan;
    const auto* ts = ra && ra->firstTSegm > 0 ? man.GetTSegm(ra->firstTSegm - 1) : nullptr;
    if (!ts || !ra->chunks || !entry.entity) {
        // render.clockMs, when set, replaces the steady clock for this limit of one warning per 30
        // seconds.
        const std::int64_t now = render.clockMs ? render.clockMs() : yq::SteadyNowMs();
        if (render.lastNoGeometryWarnMs == INT64_MIN || now - render.lastNoGeometryWarnMs >= 30000) {
            render.lastNoGeometryWarnMs = now;
            YQ_LOG_WARN("_YQVVRenderer::DrawCollectedRAsInPassObject: no geometry in this RA - why was it collected for "
                        "drawing?");
        }
        return;
    }
    _LoadTSegmMaterial(ts->mat);
    // Binding comes before DrawNode, which issues the draw ranges that refer to this buffer slot.
    // A missing material record is passed on as texture -1.
    if (target) {
        const _RAtomTSegmMan::_Mat* mat = man.GetMat(ts->mat);
        target->BindMaterial(mat ? mat->textureId : -1, ra->chunks->BufferSlot());
    }
    DrawNode(pass, bucket, entry, target);
}

namespace {

// Packed colours of one atom. Highlight and tint write only the first 27 added colours; the
// remaining ten stay zero.
struct AtomColours {
    std::uint32_t mul[27];
    std::uint32_t add[37];
};

}  // namespace

// The colours and the draw of one atom; `pass` < 0 for the legacy path.
static void DrawAtom(_YQVVRenderer& r, std::int32_t pass, _Entity& e, _RAtomExtendedInfo& ra,
                     VRAMMultiDataConsumer* target) {
    RenderPhaseState& R = r.render;
    ++R.stats.drawNodeCalls;
    AtomColours c;
    // Starts from neutral colours. Occluder shading, highlight with tint, and debug pass colours
    // then write the multipliers in that order, and the last one that applies decides them.
    std::fill(std::begin(c.mul), std::end(c.mul), 0xFFFFFFFFu);
    std::fill(std::begin(c.add), std::end(c.add), 0u);
    const std::uint32_t level = ra.Level();
    // Edge length is two to the level, so level 3 gives 8. The cap at 30 keeps the shift within a
    // positive 32-bit integer.
    const std::int32_t edge = std::int32_t(1u << std::min<std::uint32_t>(level, 30));
    if (!R.lightOccluders.occluders.empty() && (e.entityFlags & _Entity::kStaticGeometry))
        R.lightOccluders.ShadeCube(ra.pos, edge, c.mul, ra.hasTransform ? &ra.transform : &e.entityTransform);

    const bool legacy = pass < 0;
    const RenderPass* rp = legacy ? nullptr : R.passes.FindPass(pass);
    float a = (R.highlightSwitches & 3u) ? R.highlightStrength : 0.0f;
    const float tint[4] = {float(e.tint & 0xFFu), float((e.tint >> 8) & 0xFFu), float((e.tint >> 16) & 0xFFu),
                           float(e.tint >> 24)};
    // Entered when the highlight strength exceeds one 8-bit colour step or the tint has a non-zero
    // top byte, which is its strength.
    if (a > 1.0f / 255.0f || tint[3] != 0.0f) {
        // word0 holds the highlight colour index in its low four bits and a countdown from 0 to 7
        // in its top three.
        const std::uint32_t word = ra.word0;
        const float* h = R.highlightColours[word & 15u];
        const std::uint32_t k = word >> 29;
        // The countdown drops by one per draw in the legacy path or a colour pass; passes with
        // another purpose must not use it up. This draw still works with the old k, read
        // beforehand.
        if (k > 0 && (legacy || (rp && rp->purpose == RENDER_PASS_COLOR)))
            ra.word0 = (word & ~(7u << 29)) | ((k - 1) << 29);
        // Must precede the line that zeroes a, so the countdown part keeps its strength when
        // switch bit 0 is off. With a = 0 and a tint strength of 51, e2 is 0, f is 0.2 and base is
        // 0.8: a plain blend of 80 percent atom colour and 20 percent tint.
        const float e2 = float(k) * a * ((R.highlightSwitches & 2u) ? 1.0f : 0.0f);
        const float f = (tint[3] / 255.0f) * std::max(1.0f - e2, 0.0f);
        if ((R.highlightSwitches & 1u) == 0) a = 0.0f;
        const float base = (1.0f - f) * (1.0f - a);
        std::fill(std::begin(c.mul), std::end(c.mul), RgbToRgba8(base, base, base));
        // hl, the highlight's share against the tint, is capped at 1 because a + e2 can pass it: a
        // = 0.5 with k = 3 and both switches on gives 2. s is not capped here; RgbToRgba8 limits
        // the result.
        const float hl = std::min(a + e2, 1.0f);
        const float s = a + e2 + f * (1.0f - a);
        float add[3];
        for (int i = 0; i < 3; ++i) add[i] = s * (tint[i] / 255.0f * (1.0f - hl) + h[i] * hl);
        std::fill(c.add, c.add + 27, RgbToRgba8(add[0], add[1], add[2]));
    }
    if (!legacy && R.debugPassColours) std::fill(std::begin(c.mul), std::end(c.mul), DebugPassColour(pass));
    std::copy(std::begin(c.mul), std::end(c.mul), r.lastMulColours);
    std::copy(std::begin(c.add), std::end(c.add), r.lastAddColours);

    if (target) {
        std::int32_t pos[3] = {ra.pos[0], ra.pos[1], ra.pos[2]};
        // Has to follow the same pass limit as DrawCollectedRAsInPassObject, which draws passes
        // from 16 on without grouping.
        const int grouping = legacy || pass < 16 ? r.Grouping() : 0;
        // Snaps the position to the group's corner, so the result does not depend on which sibling
        // came first. At level 3, (24, 8, 40) becomes (16, 0, 32) with grouping 1; grouping 2 also
        // clears the next x bit and gives (0, 0, 32). Levels from 30 are excluded because the
        // doubled bit would not fit.
        if (grouping > 0 && level < 30) {
            const std::int32_t l = std::int32_t(1u << level);
            pos[1] &= ~l;
            pos[2] &= ~l;
            pos[0] &= grouping == 1 ? ~l : ~(l | (l << 1));
        }
        // Most atoms keep the default colours: those floats are built once.
        static const DefaultColours defaults;
        // Left unfilled when the colours are neutral; the DrawRA call then passes the shared
        // defaults instead, so the two choices must use the same flags.
        float mul[27 * 4], add[37 * 4];
        const bool plainMul = std::all_of(std::begin(c.mul), std::end(c.mul), [](std::uint32_t v) { return v == 0xFFFFFFFFu; });
        const bool plainAdd = std::all_of(std::begin(c.add), std::end(c.add), [](std::uint32_t v) { return v == 0u; });
        if (!plainMul) ToFloats(c.mul, 27, mul);
        if (!plainAdd) ToFloats(c.add, 37, add);
        target->DrawRA(pos, std::int32_t(level), e.entityTransform.kind == TTransform::kMatrix ? e.entityTransform.matrix
                                                                                                : nullptr,
                       DefaultMatrix(), plainMul ? defaults.mul : mul, plainAdd ? defaults.add : add, e.drawFlags & 1);
    }
    // Runs without a target as well, so use stamps and draw statistics are still updated.
    r.DrawRAGeometry(ra, target);
}

void _YQVVRenderer::DrawNode(std::int32_t pass, int, const RenderBucketEntry& entry, VRAMMultiDataConsumer* target) {
    if (!entry.entity || !entry.ra) return;
    DrawAtom(*this, pass, *entry.entity, *entry.ra, target);
}

// Legacy entry into the same drawing code; the pass of -1 is what marks it there.
void _YQVVRenderer::_RenderMaterialNode(const _KqRendVPostrenderRec& rec, VRAMMultiDataConsumer* target) {
    if (!rec.entity || !rec.ra) return;
    DrawAtom(*this, -1, *rec.entity, *rec.ra, target);
}

void _YQVVRenderer::DrawRAGeometry(_RAtomExtendedInfo& ra, VRAMMultiDataConsumer* target) {
    DrawStats& s = render.drawStats;
    std::uint64_t quads = 0;
    if (ra.chunks && rv) {
        // Drawing counts as use: the quad buffer evicts the least recently drawn first.
        if (_CompiledQuadBuffer* buffer = rv->quadBuffers.Get(ra.chunks->BufferSlot()))
            _CompiledQuadBuffer::StampAtom(ra, buffer->GetUseStamp());
    }
    std::int64_t walked = 0;
    for (const _CompiledQuadChunk* c = ra.chunks; c && walked < kMaxChainChunks; c = c->next, ++walked) {
        // Capped at the chunk's capacity, so a range cannot run into the gelms of the next chunk.
        const std::uint32_t n = std::min<std::uint32_t>(c->GelmCount(), _CompiledQuadBuffer::kChunkGelms);
        // Chunks have a fixed size in the buffer, so the chunk with index 3 starts at gelm 3 x
        // kChunkGelms.
        if (target) target->PushDrawRange(std::int32_t(c->Index()) * _CompiledQuadBuffer::kChunkGelms, std::int32_t(n));
        ++s.chunks[0];
        ++s.chunks[1];
        ++s.chunks[2];
        s.chunkQuads[0] += n;
        s.chunkQuads[1] += n;
        quads += n;
    }
    ++s.atoms;
    s.atomQuads[0] += quads;
    s.atomQuads[1] += quads;
}

// Draws the legacy lists of one material over all active quad buffers. The result says whether any
// list held records, even if every record was then skipped.
bool _YQVVRenderer::_RenderMaterial(std::int32_t m, VRAMMultiDataConsumer* target) {
    RenderPhaseState& R = render;
    if (!rv || m < 0 || std::size_t(m) >= R.postrender.size()) return false;
    // The lists are drawn again in each legacy pass and may be emptied only in the last: with a
    // count of 3 that is index 2. Without legacy passes, both views must have reached their last
    // index.
    const bool lastPass = R.legacyPass.enabled
                              ? R.legacyPass.index == R.legacyPass.count - 1
                              : (R.legacyViews[0][1] >= R.legacyViews[0][0] - 1 &&
                                 R.legacyViews[1][1] >= R.legacyViews[1][0] - 1);
    const _CompiledQuadBufferArr& buffers = rv->quadBuffers;
    const std::int32_t activeCount = std::clamp(buffers.activeCount, 0, _CompiledQuadBufferArr::kMaxActive);
    bool met = false, first = true;
    for (std::int32_t i = 0; i < activeCount; ++i)
        for (int j = 0; j < 2; ++j) {
            // Each active buffer owns two neighbouring lists, so the buffer at position 2 uses
            // lists 4 and 5.
            auto& list = R.postrender[std::size_t(m)].lists[2 * i + j];
            if (list.empty()) continue;
            met = true;
            // The material is loaded once, at the first non-empty list, while the consumer is
            // bound again per list because the buffer may differ.
            if (first) {
                first = false;
                if (R.legacyMaterialBinding) _LoadTSegmMaterial(m);
            }
            if (target) {
                const _RAtomTSegmMan::_Mat* mat = rv->renderResources.tsegmMan.GetMat(m);
                target->BindMaterial(mat ? mat->textureId : -1, buffers.active[i]);
            }
            for (auto it = list.rbegin(); it != list.rend(); ++it) {
                const _KqRendVPostrenderRec& rec = *it;
                if (!R.legacyMaterialBinding || !rec.ra || !rec.ra->chunks || !rec.entity) continue;
                if (R.legacyPass.enabled) {
                    // An entity needs both visibility flags and its bit for this pass. The index
                    // is checked against 0 to 63 first, since it becomes a shift count on
                    // passMask.
                    constexpr std::uint8_t kVisible = _Entity::kLocalVisibility | _Entity::kGlobalVisibility;
                    const std::int32_t li = R.legacyPass.index;
                    if ((rec.entity->entityFlags & kVisible) != kVisible || li < 0 || li >= 64 ||
                        ((rec.entity->passMask >> li) & 1u) == 0)
                        continue;
                }
                _RenderMaterialNode(rec, target);
            }
            if (lastPass) list.clear();
        }
    return met;
}

}  // namespace YQRendVolume
