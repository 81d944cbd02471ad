#include "kqRendScene/kqRendVolumeCompiledQuadBuffer/GElmCodecs.h"

#include "kqRendScene/kqRendVolumeCompiledQuadBuffer/CompiledQuadBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

std::uint64_t FieldMask(int width) { return width >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << width) - 1; }

// The split of a number by the tile resolution: shifts for 32 and 64, divisions for 36.
template <int R>
struct Res {
    static std::uint32_t Segment(std::uint32_t n) { return n / std::uint32_t(R * R); }
    static std::uint32_t Rest(std::uint32_t n) { return n % std::uint32_t(R * R); }
};
template <>
struct Res<32> {
    static std::uint32_t Segment(std::uint32_t n) { return n >> 10; }
    static std::uint32_t Rest(std::uint32_t n) { return n & 1023u; }
};
template <>
struct Res<64> {
    static std::uint32_t Segment(std::uint32_t n) { return n >> 12; }
    static std::uint32_t Rest(std::uint32_t n) { return n & 4095u; }
};

struct Fields {
    int uWord, uShift, uWidth, vWord, vShift, vWidth;
    explicit Fields(const GElmFormat& f)
        : uWord(f.uPos / 64), uShift(f.uPos % 64), uWidth(f.uWidth), vWord(f.vPos / 64), vShift(f.vPos % 64),
          vWidth(f.vWidth) {
        if (f.bytesPerGElm == 8) uWord = vWord = 0;
    }
};

template <int R, GElmLayout L>
std::int64_t DeserializeOne(const Fields& fl, std::uint64_t* d, const std::uint64_t* s, const std::uint64_t* segments,
                            std::int64_t entries) {
    constexpr int words = L == GElmLayout::Bytes8 ? 1 : 2;
    std::uint64_t w[2] = {s[0], words == 2 ? s[1] : 0};
    const std::uint64_t uMask = FieldMask(fl.uWidth) << fl.uShift, vMask = FieldMask(fl.vWidth) << fl.vShift;
    const std::uint64_t uField = (w[fl.uWord] & uMask) >> fl.uShift;
    const std::uint64_t vField = (w[fl.vWord] & vMask) >> fl.vShift;
    const std::uint32_t number = std::uint32_t((vField << fl.uWidth) + uField);
    std::uint32_t seg = Res<R>::Segment(number);
    const std::uint32_t rest = Res<R>::Rest(number);
    const std::uint32_t column = rest % R, row = rest / R;
    std::int64_t defect = 0;
    if (std::int64_t(seg) > entries - 1) {
        seg = 0;
        defect = 1;
    }
    const std::uint64_t entry = segments[seg];
    const std::uint32_t u = column + std::uint32_t(entry), v = row + std::uint32_t(entry >> 32);
    // The sums are added, not masked: a table that matches the stream keeps them
    // inside their fields.
    w[fl.uWord] = (w[fl.uWord] & ~uMask);
    w[fl.vWord] = (w[fl.vWord] & ~vMask);
    w[fl.uWord] += std::uint64_t(u) << fl.uShift;
    w[fl.vWord] += std::uint64_t(v) << fl.vShift;
    d[0] = w[0];
    if (words == 2) d[1] = w[1];
    return defect;
}

template <int R, GElmLayout L>
std::int64_t DeserializeLoop(const GElmFormat& f, std::uint8_t* dst, const std::uint8_t* src, std::int64_t bytes,
                             const std::uint64_t* segments, std::int64_t entries) {
    constexpr int size = L == GElmLayout::Bytes8 ? 8 : 16;
    constexpr int words = size / 8;
    const Fields fl(f);
    const std::int64_t groups = bytes / (4 * size);
    const std::int64_t singles = bytes / size - 4 * groups;
    std::int64_t defects = 0;
    // Words go through locals: the stored data carries no alignment promise.
    auto one = [&](std::int64_t i) {
        std::uint64_t in[2] = {}, out[2] = {};
        std::memcpy(in, src + i * size, size);
        defects += DeserializeOne<R, L>(fl, out, in, segments, entries);
        std::memcpy(dst + i * size, out, words * 8);
    };
    std::int64_t i = 0;
    for (std::int64_t g = 0; g < groups; ++g, i += 4) {
        one(i);
        one(i + 1);
        one(i + 2);
        one(i + 3);
    }
    for (std::int64_t k = 0; k < singles; ++k, ++i) one(i);
    return defects;
}

// The renderer's own layout: one word per gelm, every constant taken out of the loop
// (four gelms per round, then the rest).
template <int R>
std::int64_t Deserialize8(const GElmFormat& f, std::uint8_t* dst, const std::uint8_t* src, std::int64_t bytes,
                          const std::uint64_t* segments, std::int64_t entries) {
    const Fields fl(f);
    const int uShift = fl.uShift, vShift = fl.vShift, uWidth = fl.uWidth;
    const std::uint64_t uMask = FieldMask(fl.uWidth) << uShift, vMask = FieldMask(fl.vWidth) << vShift;
    const std::uint64_t keep = ~(uMask | vMask);
    const std::uint64_t lastEntry = std::uint64_t(entries - 1);
    std::int64_t defects = 0;
    auto one = [&](std::int64_t i) {
        std::uint64_t w;
        std::memcpy(&w, src + i * 8, 8);
        const std::uint32_t number = std::uint32_t((((w & vMask) >> vShift) << uWidth) + ((w & uMask) >> uShift));
        std::uint32_t seg = Res<R>::Segment(number);
        const std::uint32_t rest = Res<R>::Rest(number);
        const bool bad = seg > lastEntry;
        defects += bad;
        seg = bad ? 0 : seg;
        const std::uint64_t e = segments[seg];
        const std::uint32_t u = rest % R + std::uint32_t(e), v = rest / R + std::uint32_t(e >> 32);
        w = (w & keep) + (std::uint64_t(u) << uShift) + (std::uint64_t(v) << vShift);
        std::memcpy(dst + i * 8, &w, 8);
    };
    const std::int64_t n = bytes / 8;
    std::int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        one(i);
        one(i + 1);
        one(i + 2);
        one(i + 3);
    }
    for (; i < n; ++i) one(i);
    return defects;
}

template <int R>
std::int64_t DeserializeRes(const GElmFormat& f, std::uint8_t* dst, const std::uint8_t* src, std::int64_t bytes,
                            const std::uint64_t* segments, std::int64_t entries) {
    switch (LayoutOf(f)) {
    case GElmLayout::Bytes8: return Deserialize8<R>(f, dst, src, bytes, segments, entries);
    case GElmLayout::SameWord: return DeserializeLoop<R, GElmLayout::SameWord>(f, dst, src, bytes, segments, entries);
    case GElmLayout::DifferentWords:
        return DeserializeLoop<R, GElmLayout::DifferentWords>(f, dst, src, bytes, segments, entries);
    }
    return 0;
}

// One gelm's atlas texel split into tile and in-tile position, with the tile's segment.
struct SplitTexel {
    std::uint64_t cleared[2] = {}; // the gelm's words with u and v fields cleared
    std::int32_t column = 0, row = 0;         // inside the tile
    std::int32_t tileColumn = 0, tileRow = 0; // in the atlas
    std::int32_t segment = -1;                // -1 when the tile lies outside the map
};

template <int R>
SplitTexel SplitAtlasTexel(const Fields& fl, const std::uint64_t* w, int words, const TSegmIndexMap& map) {
    SplitTexel t;
    const std::uint64_t uMask = FieldMask(fl.uWidth) << fl.uShift, vMask = FieldMask(fl.vWidth) << fl.vShift;
    const std::uint32_t u = std::uint32_t((w[fl.uWord] & uMask) >> fl.uShift);
    const std::uint32_t v = std::uint32_t((w[fl.vWord] & vMask) >> fl.vShift);
    t.cleared[0] = w[0];
    t.cleared[1] = words == 2 ? w[1] : 0;
    t.cleared[fl.uWord] &= ~uMask;
    t.cleared[fl.vWord] &= ~vMask;
    t.tileColumn = std::int32_t(u / R);
    t.column = std::int32_t(u % R);
    t.tileRow = std::int32_t(v / R);
    t.row = std::int32_t(v % R);
    if (t.tileColumn < map.width && t.tileRow < map.height) t.segment = map.At(t.tileColumn, t.tileRow);
    return t;
}

template <int R, GElmLayout L>
std::int64_t SerializeLoop(const GElmFormat& f, std::uint8_t* dst, const std::uint8_t* src, std::int64_t bytes,
                           const TSegmIndexMap& map, int grouping) {
    constexpr int size = L == GElmLayout::Bytes8 ? 8 : 16;
    constexpr int words = size / 8;
    const Fields fl(f);
    const std::int64_t groups = bytes / (4 * size);
    const std::int64_t singles = bytes / size - 4 * groups;
    std::int64_t defects = 0;
    auto one = [&](std::int64_t i) {
        std::uint64_t w[2] = {};
        std::memcpy(w, src + i * size, size);
        SplitTexel t = SplitAtlasTexel<R>(fl, w, words, map);
        if (t.segment < 0) ++defects;
        const std::int64_t number = (std::int64_t(t.segment) * R + t.row) * R + t.column;
        const std::uint64_t uBits = std::uint64_t(number) & FieldMask(fl.uWidth);
        const std::uint64_t vBits = (std::uint64_t(number) >> fl.uWidth) & FieldMask(fl.vWidth);
        t.cleared[fl.uWord] |= uBits << fl.uShift;
        t.cleared[fl.vWord] |= vBits << fl.vShift;
        if (L == GElmLayout::Bytes8 && grouping != 0)
            t.cleared[0] = _CompiledQuadBuffer::_PtRendVertex::WriteSiblingBits(t.cleared[0], 0, grouping);
        std::memcpy(dst + i * size, t.cleared, size);
    };
    std::int64_t i = 0;
    for (std::int64_t g = 0; g < groups; ++g, i += 4) {
        one(i);
        one(i + 1);
        one(i + 2);
        one(i + 3);
    }
    for (std::int64_t k = 0; k < singles; ++k, ++i) one(i);
    return defects;
}

template <int R>
std::int64_t SerializeRes(const GElmFormat& f, std::uint8_t* dst, const std::uint8_t* src, std::int64_t bytes,
                          const TSegmIndexMap& map, int grouping) {
    switch (LayoutOf(f)) {
    case GElmLayout::Bytes8: return SerializeLoop<R, GElmLayout::Bytes8>(f, dst, src, bytes, map, grouping);
    case GElmLayout::SameWord: return SerializeLoop<R, GElmLayout::SameWord>(f, dst, src, bytes, map, grouping);
    case GElmLayout::DifferentWords:
        return SerializeLoop<R, GElmLayout::DifferentWords>(f, dst, src, bytes, map, grouping);
    }
    return 0;
}

} // namespace

bool TSegmIndexMap::Resize(std::int32_t w, std::int32_t h) {
    w = std::max(w, width);
    h = std::max(h, height);
    if (w == width && h == height) return true;
    if (w <= 0 || h <= 0 || w > (1 << 20) || h > (1 << 20)) return false;
    int shift = 0;
    while ((1 << shift) < w) ++shift;
    std::vector<std::int32_t> next;
    try {
        next.assign(std::size_t(h) << shift, -1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) next[std::size_t(x + (y << shift))] = At(x, y);
    cells.swap(next);
    width = w;
    height = h;
    rowShift = shift;
    return true;
}

GElmLayout LayoutOf(const GElmFormat& f) {
    if (f.bytesPerGElm == 8) return GElmLayout::Bytes8;
    return (f.uPos >> 6) == (f.vPos >> 6) ? GElmLayout::SameWord : GElmLayout::DifferentWords;
}

bool IsCodecResolution(std::int32_t x, std::int32_t y) { return x == y && (x == 32 || x == 36 || x == 64); }

bool IsUsableGElmFormat(const GElmFormat& f) {
    const int words = f.bytesPerGElm == 8 ? 1 : 2;
    return f.uPos / 64 < words && f.vPos / 64 < words && f.uWidth <= 32 && f.vWidth <= 32;
}

std::int64_t DeserializeGElms(const GElmFormat& f, void* dst, const void* src, std::int64_t byteCount,
                              const std::uint64_t* segments, std::int64_t entryCount) {
    if (byteCount <= 0 || entryCount < 1 || !IsCodecResolution(f.resX, f.resY) || !IsUsableGElmFormat(f)) return 0;
    auto* d = static_cast<std::uint8_t*>(dst);
    const auto* s = static_cast<const std::uint8_t*>(src);
    switch (f.resX) {
    case 32: return DeserializeRes<32>(f, d, s, byteCount, segments, entryCount);
    case 36: return DeserializeRes<36>(f, d, s, byteCount, segments, entryCount);
    default: return DeserializeRes<64>(f, d, s, byteCount, segments, entryCount);
    }
}

std::int64_t SerializeGElms(const GElmFormat& f, void* dst, const void* src, std::int64_t byteCount,
                            const TSegmIndexMap& map, int grouping) {
    if (byteCount <= 0 || !IsCodecResolution(f.resX, f.resY) || !IsUsableGElmFormat(f)) return 0;
    auto* d = static_cast<std::uint8_t*>(dst);
    const auto* s = static_cast<const std::uint8_t*>(src);
    switch (f.resX) {
    case 32: return SerializeRes<32>(f, d, s, byteCount, map, grouping);
    case 36: return SerializeRes<36>(f, d, s, byteCount, map, grouping);
    default: return SerializeRes<64>(f, d, s, byteCount, map, grouping);
    }
}
