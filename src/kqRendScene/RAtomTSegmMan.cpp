/*
 * Divides textures into grids of tsegms and hands these out per material. A material keeps its
 * tsegms, taken or not, in one doubly linked list threaded through the record table by index.
 * Released tsegms go to the head, taken and touched ones to the tail, so that taking looks at the
 * head alone and reuses the one left longest. AddMat builds the material and its grid; TakeTSegm,
 * TouchTSegm and ReleaseTSegm then only move entries within the list. Ids index record vectors
 * that grow with their id tables, so a record reference must not be held across a call that adds a
 * record of its kind.
 */
#include "kqRendScene/RAtomTSegmMan.h"

#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <new>

namespace {

// Sets the colour back to grey so that later log text is not red. The text brings its own line
// break.
void Error(const char* text) {
    LegacyLog().PutColor(TLogColor::LightRed).PutText(text).PutColor(TLogColor::Grey);
}

}  // namespace

void _RAtomTSegmMan::Init() { Clear(); }

std::int32_t _RAtomTSegmMan::NewTSegm() {
    const std::int32_t t = tsegms_.AllocId();
    if (t < 0) return -1;
    try {
        // The vector follows the id table's capacity, so any id handed out has a slot. If growing
        // fails, the id goes back, or it would stay taken without a record.
        if (tsegmRecs_.size() < std::size_t(tsegms_.Capacity())) tsegmRecs_.resize(std::size_t(tsegms_.Capacity()));
    } catch (const std::bad_alloc&) {
        tsegms_.ReleaseId(t);
        return -1;
    }
    // A reused id still has its former holder's record, so it is reset here.
    tsegmRecs_[std::size_t(t)] = _RAtomTSegm{};
    return t;
}

std::int32_t _RAtomTSegmMan::NewMat() {
    const std::int32_t m = mats_.AllocId();
    if (m < 0) return -1;
    try {
        if (matRecs_.size() < std::size_t(mats_.Capacity())) matRecs_.resize(std::size_t(mats_.Capacity()));
    } catch (const std::bad_alloc&) {
        mats_.ReleaseId(m);
        return -1;
    }
    matRecs_[std::size_t(m)] = _Mat{};
    return m;
}

// Refuses a texture that does not hold at least one whole tsegm on every axis: 256 x 256 x 64 with
// tsegms of 128 x 128 x 1 gives 2 * 2 * 64 = 256, while a tsegm wider than the texture makes the
// product 0. A zero tsegm size ends the same way.
std::int32_t _RAtomTSegmMan::AddMat(std::int32_t textureId, std::int32_t format, const float textureSize[3],
                                    const std::int32_t tsegmSize[3]) {
    double product = 1.0;
    for (int a = 0; a < 3; ++a) {
        const double q = tsegmSize[a] != 0 ? static_cast<double>(textureSize[a]) / tsegmSize[a] : 0.0;
        // Truncated per axis; a quotient beyond the int range counts as no grid.
        product *= (q >= 0.0 && q < 2147483648.0) ? static_cast<double>(static_cast<std::int64_t>(q)) : 0.0;
    }
    if (!(product > 0.0)) {
        LegacyLog()
            .PutColor(TLogColor::LightRed)
            .PutText("Error: _RAtomTSegmMan::AddMat: Framework texture #")
            .PutInt(textureId)
            .PutText(" has bad dimensions (")
            .PutText(fmt::format("{:.2f},{:.2f},{:.2f}", textureSize[0], textureSize[1], textureSize[2]).c_str())
            .PutText(")!\n")
            .PutColor(TLogColor::Grey);
        return -1;
    }
    const std::int32_t m = NewMat();
    if (m < 0) {
        Error("Error: _RAtomTSegmMan::AddMat: Failed to allocate new volume material!\n");
        return -1;
    }
    _Mat& mat = matRecs_[std::size_t(m)];
    mat.owner = this;
    mat.textureId = textureId;
    mat.format = format;
    std::int32_t ints[3];
    for (int a = 0; a < 3; ++a) {
        const float v = textureSize[a];
        // Clamped first, because converting a float outside the int range is undefined.
        ints[a] = v >= 2147483647.0f ? INT_MAX : (v <= -2147483648.0f ? INT_MIN : static_cast<std::int32_t>(v));
        mat.size[a] = ints[a];
        mat.tsegmSize[a] = tsegmSize[a];
    }
    AllocTSegms(m, ints, tsegmSize);
    return m;
}

std::int32_t _RAtomTSegmMan::AllocTSegms(std::int32_t m, const std::int32_t textureSize[3],
                                         const std::int32_t tsegmSize[3]) {
    if (!GetMat(m)) return -1;
    std::int32_t count[3];
    std::int64_t product = 1;
    for (int a = 0; a < 3; ++a) {
        // Only whole tsegms count: 100 texels at 32 per tsegm give 3, and the remaining 4 stay
        // unused.
        count[a] = std::max(textureSize[a], 1) / std::max(tsegmSize[a], 1);
        product *= count[a];
    }
    if (product <= 0) return -1;
    // Drops an earlier grid but keeps the material's texture, format and size. Tsegm ids from that
    // grid are no longer valid afterwards.
    DestroyMat(m, false);
    for (int a = 0; a < 3; ++a) matRecs_[std::size_t(m)].tsegmSize[a] = tsegmSize[a];
    std::int32_t made = 0;
    // Positions travel in 9, 9 and 14 bits; a grid beyond them cannot be addressed.
    const std::int32_t limit[3] = {512, 512, 16384};
    bool failed = false;
    for (std::int32_t z = 0; z < count[2] && !failed; ++z)
        for (std::int32_t y = 0; y < count[1] && !failed; ++y)
            for (std::int32_t x = 0; x < count[0]; ++x) {
                // The break leaves only the innermost loop; the flag stops the outer two. The
                // record reference is taken after NewTSegm, which may move the vector.
                const std::int32_t t = (x < limit[0] && y < limit[1] && z < limit[2]) ? NewTSegm() : -1;
                if (t < 0) {
                    failed = true;
                    break;
                }
                _RAtomTSegm& r = tsegmRecs_[std::size_t(t)];
                r.mat = static_cast<std::uint16_t>(m);
                r.x = static_cast<std::uint16_t>(x);
                r.y = static_cast<std::uint16_t>(y);
                r.z = static_cast<std::uint16_t>(z);
                LinkTail(matRecs_[std::size_t(m)], t);
                ++made;
            }
    _Mat& mat = matRecs_[std::size_t(m)];
    // A partial grid is kept: the tsegms made so far stay linked, the total counts just those, and
    // the result is still 0.
    if (failed) {
        Error("Error: Failed allocating a tsegm!\n");
        mat.total = made;
        return 0;
    }
    mat.total = static_cast<std::int32_t>(product);
    return 0;
}

// The tsegm must be in this material's list. One from another list would corrupt the head, tail
// and count here.
void _RAtomTSegmMan::Unlink(_Mat& m, std::int32_t t) noexcept {
    _RAtomTSegm& r = tsegmRecs_[std::size_t(t)];
    if (r.prev >= 0)
        tsegmRecs_[std::size_t(r.prev)].next = r.next;
    else
        m.head = r.next;
    if (r.next >= 0)
        tsegmRecs_[std::size_t(r.next)].prev = r.prev;
    else
        m.tail = r.prev;
    r.prev = r.next = -1;
    --m.listCount;
}

// Expects an unlinked tsegm, as its old links are overwritten without being followed. The same
// holds for LinkHead.
void _RAtomTSegmMan::LinkTail(_Mat& m, std::int32_t t) noexcept {
    _RAtomTSegm& r = tsegmRecs_[std::size_t(t)];
    r.prev = m.tail;
    r.next = -1;
    if (m.tail >= 0)
        tsegmRecs_[std::size_t(m.tail)].next = t;
    else
        m.head = t;
    m.tail = t;
    ++m.listCount;
}

void _RAtomTSegmMan::LinkHead(_Mat& m, std::int32_t t) noexcept {
    _RAtomTSegm& r = tsegmRecs_[std::size_t(t)];
    r.prev = -1;
    r.next = m.head;
    if (m.head >= 0)
        tsegmRecs_[std::size_t(m.head)].prev = t;
    else
        m.tail = t;
    m.head = t;
    ++m.listCount;
}

// Only the head is tested: if its stamp is newer than the limit, nothing is taken. A tsegm still
// in use may be taken again when its stamp allows it, and then the used count does not rise.
// Owner, stamp and chain are left for the caller to set.
std::int32_t _RAtomTSegmMan::TakeTSegm(std::int32_t m, std::int32_t stamp, bool force) {
    _Mat* mat = GetMat(m);
    if (!mat || mat->head < 0) return -1;
    const std::int32_t t = mat->head;
    _RAtomTSegm& r = tsegmRecs_[std::size_t(t)];
    const std::int32_t limit = force ? INT_MAX : stamp;
    if (r.stamp > limit) return -1;
    Unlink(*mat, t);
    LinkTail(*mat, t);
    if (!r.InUse()) {
        r.flags |= _RAtomTSegm::kInUse;
        ++mat->used;
    }
    return t;
}

// The stamp is written even when the tsegm is already at the tail and needs no move.
void _RAtomTSegmMan::TouchTSegm(std::int32_t t, std::int32_t stamp) {
    _RAtomTSegm* r = GetTSegm(t);
    if (!r) return;
    _Mat* mat = GetMat(r->mat);
    if (mat && mat->tail != t) {
        Unlink(*mat, t);
        LinkTail(*mat, t);
    }
    r->stamp = stamp;
}

void _RAtomTSegmMan::ReleaseTSegm(std::int32_t t) {
    _RAtomTSegm* r = GetTSegm(t);
    if (!r) return;
    _Mat* mat = GetMat(r->mat);
    // Tested before the flag is cleared, so releasing a tsegm twice lowers the count once.
    if (r->InUse() && mat) --mat->used;
    r->flags &= ~_RAtomTSegm::kInUse;
    // This cuts the chain, so a caller walking it reads the next index first, as
    // ReleaseRAtomExtInfo does.
    r->owner = r->stamp = r->chain = -1;
    if (mat && mat->head != t) {
        Unlink(*mat, t);
        LinkHead(*mat, t);
    }
}

std::int32_t _RAtomTSegmMan::FindMatWithFreeTSegms(std::int32_t n) const {
    for (std::int32_t m = 0; m < mats_.Length(); ++m)
        if (const _Mat* mat = GetMat(m); mat && mat->Free() >= n) return m;
    return -1;
}

std::int32_t _RAtomTSegmMan::FindMatWithMostFreeTSegms() const {
    std::int32_t best = -1;
    // Ties go to the later material: free counts of 5, 8 and 8 pick the third.
    for (std::int32_t m = 0; m < mats_.Length(); ++m)
        if (const _Mat* mat = GetMat(m); mat && (best < 0 || mat->Free() >= matRecs_[std::size_t(best)].Free()))
            best = m;
    return best;
}

bool _RAtomTSegmMan::HasFreeTSegms(std::int32_t m, std::int32_t n) const {
    const _Mat* mat = GetMat(m);
    return mat && mat->Free() >= n;
}

std::int32_t _RAtomTSegmMan::FindFirstUsableMat() const {
    for (std::int32_t m = 0; m < mats_.Length(); ++m) {
        const _Mat* mat = GetMat(m);
        if (!mat || mat->format == TEXTURE_NOT_SET) continue;
        // Widened before multiplying, as 4096 x 4096 x 256 is 2^32 and would overflow an int.
        if (std::int64_t{mat->size[0]} * mat->size[1] * mat->size[2] > 0) return m;
    }
    return -1;
}

std::int32_t _RAtomTSegmMan::GetBitsPerTexel(std::int32_t format) noexcept {
    switch (format) {
        case TEXTURE_RGBA8888:
        case TEXTURE_PBR_FMT0: return 32;
        case TEXTURE_DXT1_with_ALPHA:
        // Both formats store 4 x 4 texels in 64 bits.
        case TEXTURE_ETC2_PTALPHA: return 4;
        default: return -1;
    }
}

const char* _RAtomTSegmMan::GetFormatName(std::int32_t format, bool shortName) noexcept {
    switch (format) {
        case TEXTURE_RGBA8888: return shortName ? "RGBA" : "TEXTURE_RGBA8888";
        case TEXTURE_DXT1_with_ALPHA: return shortName ? "DXT1wA" : "TEXTURE_DXT1_with_ALPHA";
        case TEXTURE_PBR_FMT0: return shortName ? "PBR0" : "TEXTURE_PBR_FMT0";
        case TEXTURE_ETC2_PTALPHA: return shortName ? "ETC2ptA" : "TEXTURE_ETC2_PTALPHA";
        case TEXTURE_NOT_SET: return shortName ? "NONE" : "NOT_SET";
        default: return "INVALID";
    }
}

// Takes the tsegm out of the grid for good, so the total shrinks too, whereas ReleaseTSegm keeps
// it for reuse.
void _RAtomTSegmMan::RemoveTSegm(std::int32_t t) {
    _RAtomTSegm* r = GetTSegm(t);
    if (!r) return;
    if (_Mat* mat = GetMat(r->mat)) {
        Unlink(*mat, t);
        if (r->InUse()) --mat->used;
        --mat->total;
    }
    tsegms_.ReleaseId(t);
}

void _RAtomTSegmMan::DestroyMat(std::int32_t m, bool freeRecord) {
    _Mat* mat = GetMat(m);
    if (!mat) return;
    // The list reaches the tsegms in use as well, since taking one does not unlink it. Holders of
    // these ids are not told, which is why ReleaseRenderResources releases the records before it
    // calls Clear.
    for (std::int32_t t = mat->head; t >= 0;) {
        const std::int32_t next = tsegmRecs_[std::size_t(t)].next;
        tsegms_.ReleaseId(t);
        t = next;
    }
    mat->head = mat->tail = -1;
    mat->listCount = 0;
    mat->total = mat->used = 0;
    if (freeRecord) *mat = _Mat{};
}

void _RAtomTSegmMan::RemoveMat(std::int32_t m) {
    if (!GetMat(m)) return;
    DestroyMat(m, true);
    mats_.ReleaseId(m);
}

void _RAtomTSegmMan::Clear() {
    // The materials go first, because freeing their grids walks the tsegm records cleared below.
    for (std::int32_t m = mats_.Length(); m-- > 0;) RemoveMat(m);
    mats_.Clear();
    matRecs_.clear();
    tsegms_.Clear();
    tsegmRecs_.clear();
    currentMat = -1;
}
