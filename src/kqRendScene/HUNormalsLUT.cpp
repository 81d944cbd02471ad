/*
 * Loads the hyperuniform direction set, works out how many of its normals a uniform buffer can
 * nominally hold, and has a subset map prepared for each use. The loader runs in a fixed order:
 * the set first, then the power of two taken from the buffer size, then the maps, whose sizes
 * depend on that power. The bit-scan helper supplies the exponent.
 */
#include "kqRendScene/HUNormalsLUT.h"

#include "kqRendScene/kqRendYQVV/IntBoxes.h"
#include "kq_t/TLogStream.h"
#include "kq_t/tSampleAttr/HUSet.h"

#include <algorithm>
#include <fmt/format.h>
#include <string>

namespace {

} // namespace

int HighestSetBit32(std::uint32_t v) noexcept {
    for (int shift = 24; shift >= 0; shift -= 8) {
        const std::uint32_t byte = (v >> shift) & 0xFFu;
        // The first non-zero byte from the top holds the highest set bit: 0x1234 stops at shift 8
        // with byte 0x12, whose highest bit is 4, giving 12.
        if (byte) return shift + kHighestBitOfByte[byte];
    }
    return 32;
}

int _TSegmMethodData::_ShaderSharedData::_LoadHUNormalsLUT(_ShaderSharedData& shared, const char* path, bool print,
                                                           const void* settings16) {
    using YQ_SAMPLE_ATTR::_HUSet;
    using YQ_SAMPLE_ATTR::_N16Sample;
    if (settings16)
        // Server and clients must quantise against one set, so the set's generation
        // takes no settings from a caller.
        LegacyLogLine(TLogColor::LightYellow, "Warning: _TSegmMethodData::_ShaderSharedData::_LoadHUNormalsLUT: HU set "
                                        "settings are not supported; the shipped set is used.\n");
    if (_HUSet::Init(path, 0) < 0) {
        LegacyLogLine(TLogColor::LightRed,
                "Error: _TSegmMethodData::_ShaderSharedData::_LoadHUNormalsLUT: Failed to init the HU normal set!\n");
        return -1;
    }
    // A normal counts as 4 bytes, with a ceiling of 2^14: 65536 bytes give 16384 and k = 14, while
    // 5000 bytes give 1250, k = 10 and a nominal count of 1024. A size below 4 skips the scan,
    // whose result of 32 for zero would be an invalid shift.
    const std::int32_t cap = std::min(shared.uboSize / 4, 16384);
    const int k = cap > 0 ? HighestSetBit32(std::uint32_t(cap)) : 0;
    shared.nominalHUNormals = cap > 0 ? std::int32_t(1) << k : 0;
    shared.nominalHUNormalsLog2 = k;
    if (print)
        LegacyLogLine(TLogColor::Grey, fmt::format("Nominally UBO would contain {} HU normals (the actual number may be smaller "
                                             "if reduced-size debug-normals-array is used)\n",
                                             shared.nominalHUNormals));
    struct Map {
        int cap;
        const char* what;
    };
    static constexpr Map kMaps[] = {{14, "metallic materials"},
                                    {13, "dielectric mateirals"},
                                    {10, "debugging purposes"},
                                    {11, "debugging purposes"},
                                    {12, "debugging purposes"}};
    for (const Map& m : kMaps) {
        const int p = std::min(k, m.cap);
        if (_N16Sample::_NLUT::_InitHUSubsetMap(p) != 0) {
            LegacyLogLine(TLogColor::LightRed,
                    fmt::format("Error: _TSegmMethodData::_ShaderSharedData::_LoadHUNormalsLUT: Failed to init HU "
                                "normal subset map for {} 2^{} normals!\n",
                                m.what, p));
            return -1;
        }
    }
    return 0;
}
