#pragma once
// The UI vertex: what the UI mesh renderer writes and every UI draw path reads
// (44 bytes: position and texture coordinate as two floats each, two colours
// and five data elements as four normalised unsigned bytes each). It lives with
// the vertex elements it is made of, below the UI library and the back ends' UI
// pass alike, so neither needs the other.

#include "Render/Backend/Common/ResourceDescs.h"

#include <array>
#include <cstdint>
#include <span>

namespace yq::render {

inline constexpr std::uint32_t kUIVertexStride = 44;
inline constexpr std::size_t kUIVertexElementCount = 9;

namespace detail {

constexpr std::uint32_t UIElementBytes(GfxVertexComponentFormat f) {
    return f == GfxVertexComponentFormat::FloatVec2 ? 8u : 4u;
}

constexpr std::array<VertexElement, kUIVertexElementCount> MakeUIVertexLayout() {
    using C = GfxVertexComponent;
    using F = GfxVertexComponentFormat;
    constexpr C components[kUIVertexElementCount] = {C::Position0, C::TexCoord0, C::Color0, C::Color1, C::Data0,
                                                     C::Data1,     C::Data2,     C::Data3,  C::Data4};
    std::array<VertexElement, kUIVertexElementCount> out{};
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < kUIVertexElementCount; ++i) {
        const F format = i < 2 ? F::FloatVec2 : F::UInt8Vec4;
        out[i] = VertexElement{components[i], format, offset, i >= 2};
        offset += UIElementBytes(format);
    }
    return out;
}

} // namespace detail

// The nine elements of the UI vertex in order; offsets are the running sum of
// the element sizes (0, 8, 16, 20 ... 40).
inline std::span<const VertexElement> GetUIVertexLayout() {
    static constexpr std::array<VertexElement, kUIVertexElementCount> layout = detail::MakeUIVertexLayout();
    return layout;
}

static_assert(detail::MakeUIVertexLayout()[8].offset + 4 == kUIVertexStride);

} // namespace yq::render
