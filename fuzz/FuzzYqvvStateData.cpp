// Fuzz target: a render-atom state header and its data from untrusted bytes, as the
// streaming client inserts them: the header check before the state exists, tsegm and
// gchunk lists filled from the rest of the bytes, serialising with an atlas map,
// appending gelms, sibling-index encoding and counting, the occlusion order, the
// stored form of the gelms for each tile resolution, and the release of the state's data.

#include "kqRendScene/VolumeVideoStreams.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(YQVVStateRecord) + 2) return 0;
    YQVVStateRecord record;
    std::memcpy(&record, data, sizeof record);
    const std::uint8_t options = data[sizeof record];
    const std::uint8_t* rest = data + sizeof record + 1;
    const std::size_t restSize = size - sizeof record - 1;

    _PrecompiledRAtomManag coder;
    coder.maxStateDataBytes = 1 << 22;
    const std::int32_t t = coder.GetOrAlloc(_PrecompiledRAtomManag::_RAtomPos(3, 2, 5, 0));
    if (t < 0) return 0;
    const std::int32_t s = coder.AddRAtomStateHeader(255, t, record);
    if (s < 0) return 0;
    auto* st = coder.GetState(t, s);
    TSizedAllocator& pool = coder.Pool();
    const std::size_t tsegmBytes = std::min<std::size_t>(restSize, std::size_t(std::max(0, st->tsegm.h.decodedSize)));
    const std::size_t geomBytes =
        std::min<std::size_t>(restSize - tsegmBytes, std::size_t(std::max(0, st->geom.decodedSize)));
    if (tsegmBytes) st->tsegm.InsertFromBuffer(pool, rest, std::int64_t(tsegmBytes), false);
    if (geomBytes) st->geom.InsertFromBuffer(pool, rest + tsegmBytes, std::int64_t(geomBytes), false);

    std::vector<std::uint8_t> out(std::size_t(std::max(st->tsegm.h.decodedSize, st->geom.decodedSize)) + 16);
    TSegmIndexMap map;
    st->tsegm.SerializeTo(pool, out.data(), (options & 1) ? &map : nullptr);
    st->geom.CopyTo(pool, out.data());
    const int sibling = (options >> 1) & 3;
    coder.CountRAtomSiblingIdx(t, s, sibling);
    std::vector<std::uint64_t> added;
    coder.EncodeRAtomSiblingIdx(t, s, sibling, EncodingSibIdxMode((options >> 3) & 7), (options & 64) ? &added : nullptr);
    if (options & 128) st->geom.SortGElmsByOcclusion(pool, (options & 1) != 0);
    // Three gelms of the state's width (up to 255 bytes each).
    std::vector<std::uint8_t> extra(3 * 255, 0xA5);
    st->geom.AppendGElms(pool, extra.data(), 3);
    out.assign(std::size_t(std::max(st->tsegm.h.decodedSize, st->geom.decodedSize)) + 16, 0);
    for (std::uint8_t r : {32, 36, 64, 48}) st->geom._SerializeTo(pool, out.data(), &map, sibling, r, r);
    coder._ReleaseRAtomStateStorableData(t, s, (options & 1) != 0);
    return 0;
}
