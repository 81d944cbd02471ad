#pragma once
// Where a draw's shader constants get their values. The draw recording asks it
// for every active constant of the pipeline by name, and for an update stamp of
// each constant block whose content it can name, so that a block shared by many
// draws is captured once per frame. The system uniforms and material properties
// answer through an implementation of this interface.

#include "Core/Script/Math/TMatrix4.h"
#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/RenderEnums.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace yq::render {

class ShaderConstantProvider {
public:
    virtual ~ShaderConstantProvider() = default;

    // Writes the value of `name` (array size times the value size bytes; a
    // Texture element is the texture's and the sampler's ResourceRef) into `out`.
    // `implicitState` is raised when the value depends on state a recorded draw
    // does not carry. False when the constant is unknown.
    virtual bool GetShaderConstant(std::string_view name, GfxShaderResourceType type, std::int32_t arraySize,
                                   std::span<std::uint8_t> out, bool& implicitState) = 0;
    // A stamp naming the content of a block with this tag and frequency for the
    // current draw; false when the block's content cannot be named.
    virtual bool GetUpdateStamp(std::uint32_t tag, GfxUpdateFrequency frequency, std::uint64_t& stamp) {
        (void)tag;
        (void)frequency;
        (void)stamp;
        return false;
    }
    virtual void SetLocalToWorldMatrix(const Mat4f& transform) { localToWorld_ = transform; }
    const Mat4f& GetLocalToWorldMatrix() const { return localToWorld_; }

private:
    Mat4f localToWorld_ = Mat4f::Identity();
};

} // namespace yq::render
