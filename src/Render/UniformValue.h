#pragma once
// UniformValue: the value of one shader constant, shared by the effects' default
// values, the materials' run-time properties and the shader constant provider.
// Alternatives by index: 0-3 float and its 2-4 vectors, 4-7 int and vectors, 8-11
// uint and vectors, 12 Mat3, 13 Mat4, 14-25 arrays of 0-11 in the same order,
// 26 a texture (not owned), 27 a texture and sampler handle pair.

#include "Core/Script/Math/TMatrix3.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "Render/Backend/Common/ResourceHandle.h"

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

namespace yq::render {

class Texture;

// A texture handle and a sampler handle, moved in together; destroying the pair
// releases the sampler handle first, then the texture handle.
struct TextureResourcePair {
    TextureResourcePair() = default;
    TextureResourcePair(ResourceHandle t, ResourceHandle s) : texture(std::move(t)), sampler(std::move(s)) {}
    TextureResourcePair(TextureResourcePair&&) noexcept = default;
    TextureResourcePair& operator=(TextureResourcePair&& other) noexcept {
        sampler = std::move(other.sampler);
        texture = std::move(other.texture);
        return *this;
    }
    // A copy takes new references to both.
    TextureResourcePair(const TextureResourcePair& other) : texture(other.texture), sampler(other.sampler) {}
    TextureResourcePair& operator=(const TextureResourcePair& other) {
        if (this != &other)
            *this = TextureResourcePair(other);
        return *this;
    }
    ~TextureResourcePair() { sampler.Release(); }

    ResourceHandle texture;
    ResourceHandle sampler;
};

using UniformValue =
    std::variant<float, TVector2<float>, TVector3<float>, TVector4<float>, std::int32_t, TVector2<std::int32_t>,
                 TVector3<std::int32_t>, TVector4<std::int32_t>, std::uint32_t, TVector2<std::uint32_t>,
                 TVector3<std::uint32_t>, TVector4<std::uint32_t>, TMatrix3<float>, TMatrix4<float>,
                 std::vector<float>, std::vector<TVector2<float>>, std::vector<TVector3<float>>,
                 std::vector<TVector4<float>>, std::vector<std::int32_t>, std::vector<TVector2<std::int32_t>>,
                 std::vector<TVector3<std::int32_t>>, std::vector<TVector4<std::int32_t>>,
                 std::vector<std::uint32_t>, std::vector<TVector2<std::uint32_t>>,
                 std::vector<TVector3<std::uint32_t>>, std::vector<TVector4<std::uint32_t>>, Texture*,
                 TextureResourcePair>;
static_assert(std::variant_size_v<UniformValue> == 28);

} // namespace yq::render
