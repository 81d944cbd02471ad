// Fuzz target: DeserializeGElms and SerializeGElms on untrusted gelms, formats and
// segment tables: whatever the layout values and indices, conversion stays inside the
// bytes given; the in-place and copying forms agree.

#include "kqRendScene/kqRendVolumeCompiledQuadBuffer/GElmCodecs.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Eight header bytes choose the layout, resolution and table sizes; the next bytes fill the
// segment table and the rest are the gelms. These are deserialized once into a separate buffer and
// once over themselves, and the two results are compared. The separate result then goes through
// SerializeGElms, whose output is not compared.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    static const std::uint8_t kRes[4] = {32, 36, 64, 33};
    GElmFormat f;
    // Any odd byte gives 8; an even one is taken as it is, so sizes such as 0 or 254 also reach
    // the codecs.
    f.bytesPerGElm = (data[0] & 1) ? 8 : data[0];
    f.uPos = data[1];
    f.uWidth = data[2];
    f.vPos = data[3];
    f.vWidth = data[4];
    f.resX = f.resY = kRes[data[5] & 3];
    const std::size_t entries = std::size_t(data[6] % 16) + 1;
    std::vector<std::uint64_t> segments(entries);
    // A short input leaves the table's tail zero: with size 20 and 4 entries, 12 of 32 bytes are
    // filled and no gelms remain.
    const std::size_t tableBytes = std::min(size - 8, entries * 8);
    std::memcpy(segments.data(), data + 8, tableBytes);
    const std::uint8_t* gelms = data + 8 + tableBytes;
    const std::size_t bytes = size - 8 - tableBytes;

    // The extra byte keeps data() non-null when there are no gelms.
    std::vector<std::uint8_t> copy(bytes + 1, 0), inPlace(gelms, gelms + bytes);
    const std::int64_t a = DeserializeGElms(f, copy.data(), gelms, std::int64_t(bytes), segments.data(),
                                            std::int64_t(entries));
    const std::int64_t b = DeserializeGElms(f, inPlace.data(), inPlace.data(), std::int64_t(bytes), segments.data(),
                                            std::int64_t(entries));
    if (a != b) __builtin_trap();
    const std::size_t element = f.bytesPerGElm == 8 ? 8 : 16;
    // Only whole elements are compared, as past them copy holds zeros but inPlace the input: 37
    // bytes at 16 each give 32.
    const std::size_t converted = bytes / element * element;
    if (converted > 0 && IsUsableGElmFormat(f) && IsCodecResolution(f.resX, f.resY) &&
        std::memcmp(copy.data(), inPlace.data(), converted) != 0)
        __builtin_trap();

    TSegmIndexMap map;
    map.Resize(std::int32_t(data[7] % 8) + 1, std::int32_t(data[7] / 32) + 1);
    // Cells cycle from -1 to entries - 1, so with 2 entries they run -1, 0, 1, -1.
    for (std::size_t i = 0; i < map.cells.size(); ++i) map.cells[i] = std::int32_t(i % (entries + 1)) - 1;
    std::vector<std::uint8_t> stored(bytes + 1, 0);
    SerializeGElms(f, stored.data(), copy.data(), std::int64_t(bytes), map, data[0] >> 6);
    return 0;
}
