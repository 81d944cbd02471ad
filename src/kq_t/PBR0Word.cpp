/*
 * Converts between the packed 32-bit surface word and separate attributes. Decoding branches on
 * bit 31 and then shares the normal lookup, while encoding builds dielectric words only.
 */
#include "kq_t/PBR0Word.h"

#include "kq_t/PbrMatTable.h"
#include "kq_t/tSampleAttr/HUSet.h"

PBR0Attributes DecodePBR0Word(std::uint32_t w) {
    PBR0Attributes r;
    if (w & 0x80000000u) {
        r.material = std::int32_t((w >> 18) & 0x1FFF);
        r.roughnessCode = std::int32_t((w >> 14) & 15);
        r.roughness = float(r.roughnessCode) / 15.0f;
        r.normalIndex = std::int32_t(w & 0x3FFF);
        const auto& palette = YQ_VOLUME_MAT::gPbrMatTable;
        // Thirteen bits reach 8191, well beyond the 128 built-in entries, so the index is checked
        // before the read.
        if (r.material < palette.GetCount()) {
            const std::uint32_t a = palette.colors[std::size_t(r.material)].color;
            const std::uint32_t b = palette.colors[std::size_t(r.material)].second;
            r.metallicity = float(a >> 24) / 255.0f;
            for (int i = 0; i < 3; ++i) {
                r.materialColor[i] = float((a >> (8 * i)) & 0xFF) / 255.0f;
                r.color[i] = float((b >> (8 * i)) & 0xFF) / 255.0f;
            }
            // Ranges from 0 to 2, the sum of two top bytes each scaled to 0..1.
            r.weight = float(b >> 24) / 255.0f + r.metallicity;
        }
    } else {
        r.material = -1;
        r.color[0] = float((w >> 16) & 31) / 31.0f;
        r.color[1] = float((w >> 21) & 31) / 31.0f;
        r.color[2] = float((w >> 26) & 31) / 31.0f;
        r.weight = w != 0 ? 1.0f : 0.0f;
        r.roughnessCode = std::int32_t((w >> 13) & 7);
        r.roughness = float(r.roughnessCode) / 7.0f;
        r.normalIndex = std::int32_t(w & 0x1FFF);
    }
    r.normal = YQ_SAMPLE_ATTR::_HUSet::GetSample(r.normalIndex);
    return r;
}

std::uint32_t EncodePBR0ColorWord(std::uint32_t c, std::uint32_t r, std::uint32_t n) {
    if ((c >> 24) == 0) return 0;
    // The multiplications shift red to bit 16, green to 21 and blue to 26. Colour 0xFF0000FF with
    // roughness 2 and normal 5 gives 0x1F0000 + 0x4000 + 5 = 0x1F4005.
    return ((((c & 0xF8u) + r) * 8u + (c & 0xF800u)) * 8u + (c & 0xF80000u)) * 128u + n;
}
