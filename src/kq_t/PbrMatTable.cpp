/*
 * Builds the material palette and supplies the colour packing and quantising helpers. The
 * constructor adds the built-in metals through AddMetal, then pads with dummies; both ways end in
 * AddMat, which packs the colours and appends the name.
 */
#include "kq_t/PbrMatTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Core/Script/Math/Color.h"

namespace yq {

std::uint32_t PackColorNonZero(const Colorf& colour) noexcept {
    const float channels[4] = {colour.r(), colour.g(), colour.b(), colour.a()};
    std::uint32_t packed = 0;
    float largest = -1.0f;
    for (int i = 0; i < 4; ++i) {
        const float scaled = channels[i] * 255.0f + 0.5f;
        // NaN packs to 0 like a negative channel.
        const std::uint32_t byte = scaled >= 255.0f ? 255u : (scaled > 0.0f ? static_cast<std::uint32_t>(scaled) : 0u);
        packed |= byte << (8 * i);
        largest = std::max(largest, channels[i]);
    }
    // Red 0.001 scales to 0.755 and truncates to 0; if the other channels also give 0, the result
    // becomes 1.
    if (largest > 0.0f && packed == 0)
        packed = 1;
    return packed;
}

} // namespace yq

namespace YQ_VOLUME_MAT {

std::int32_t QuantizeUnit(float x, int n) {
    const float v = x * float(n) + 0.5f;
    // The negated comparison also catches NaN, which returns 0 like a negative input. For x 0.5
    // and n 15, v is 8.0 and the result 8.
    if (!(v > 0.0f)) return 0;
    return std::min(std::int32_t(v), std::int32_t(n));
}

namespace {

struct BuiltInMetal {
    const char* name;
    float rgb[3];
};

constexpr BuiltInMetal kMetals[] = {
    {"gold", {1, 0.766f, 0.336f}},         {"copper", {0.955f, 0.637f, 0.538f}},
    {"bronze", {0.554f, 0.554f, 0.554f}},  {"steel", {0.56f, 0.57f, 0.58f}},
    {"nickel", {0.913f, 0.921f, 0.925f}},  {"aluminuim", {0.913f, 0.921f, 0.925f}},
    {"chromium", {0.55f, 0.556f, 0.554f}},
};

} // namespace

// --- PBR palette ------------------------------------------------------------------

void _PbrMatTable::AddMetal(const char* name, const float rgb[3], const float second[4]) {
    // Sixteen entries per metal, with alpha rising from 0 to 1, so in the built-in palette
    // copper's step 5 is index 16 + 5 = 21 with alpha byte 85.
    for (int i = 0; i < 16; ++i) AddMat(name, float(i) / 15.0f, rgb, second);
}

std::int32_t _PbrMatTable::AddMat(const char* name, float alpha, const float rgb[3],
                                  const float second[4]) {
    // Both vectors grow by one per call, so the returned index fits colors and names alike.
    colors.push_back({yq::PackColorNonZero(yq::Colorf(rgb[0], rgb[1], rgb[2], alpha)),
                      yq::PackColorNonZero(yq::Colorf(second[0], second[1], second[2], second[3]))});
    std::array<char, 256> n{};
    // Copying at most 255 characters into the zeroed array keeps a terminator after a long name.
    std::strncpy(n.data(), name ? name : "", n.size() - 1);
    names.push_back(n);
    return std::int32_t(colors.size() - 1);
}

_PbrMatTable::_PbrMatTable() {
    const float zero[4] = {0, 0, 0, 0};
    for (const BuiltInMetal& m : kMetals) AddMetal(m.name, m.rgb, zero);
    const float magenta[3] = {1, 0, 1};
    // Seven metals fill 112 entries, so dummies 0 to 15 take indices 112 to 127.
    for (int counter = 0; GetCount() < kEntryCount; ++counter) {
        char name[32];
        std::snprintf(name, sizeof name, "dummy_mat%d", counter);
        AddMat(name, 1.0f, magenta, zero);
    }
}

_PbrMatTable gPbrMatTable;

} // namespace YQ_VOLUME_MAT
