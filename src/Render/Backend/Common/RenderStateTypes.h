/*
 * Holds plain value types without behaviour beyond comparison: PipelineStateGL gathers rasterizer
 * fields with a blend record and a depth-stencil record, and those nest the colour mask and the
 * stencil faces. The defaults give filled polygons, no culling, no blending and no depth or
 * stencil test. The mask and stencil records hold no floats and use memberwise equality, while the
 * two records with floats are compared in ResourceDescs.cpp, which treats 0.0 and -0.0 as equal.
 */
#pragma once
// Render-state records of pipelines as the back end applies them: blending,
// depth-stencil and the enumerations they use (values fixed, in member order).

#include <array>
#include <cstdint>

namespace yq::render {

// Numbered by position from Zero = 0 to OneMinusSrc1Alpha = 18. These are not GL constants, so
// they need translating before a GL call, and inserting a name in the middle renumbers those after
// it.
enum class BlendFactor : std::uint32_t {
    Zero, One, SrcColor, OneMinusSrcColor, DstColor, OneMinusDstColor, SrcAlpha, OneMinusSrcAlpha, DstAlpha,
    OneMinusDstAlpha, ConstantColor, OneMinusConstantColor, ConstantAlpha, OneMinusConstantAlpha, SrcAlphaSaturate,
    Src1Color, OneMinusSrc1Color, Src1Alpha, OneMinusSrc1Alpha
};
enum class BlendOp : std::uint32_t { Add, Subtract, ReverseSubtract, Min, Max };
enum class StencilOp : std::uint32_t { Keep, Zero, Replace, Increment, IncrementWrap, Decrement, DecrementWrap, Invert };
enum class CompareFunc : std::uint32_t { Never, Less, Equal, Lequal, Greater, Notequal, Gequal, Always };
enum class PolygonMode : std::uint32_t { Fill, Line, Point };
enum class CullMode : std::uint32_t { None, Front, Back, FrontAndBack };
enum class GfxFrontFaceWinding : std::uint32_t { Clockwise, CounterClockwise };

struct ColorWriteMask {
    bool r = true, g = true, b = true, a = true;
    friend bool operator==(const ColorWriteMask&, const ColorWriteMask&) = default;
};

struct BlendParameters {
    bool blendEnable = false;
    ColorWriteMask colorWriteMask;
    BlendFactor srcColorBlendFactor = BlendFactor::SrcAlpha;
    BlendFactor dstColorBlendFactor = BlendFactor::OneMinusSrcAlpha;
    BlendOp colorBlendOp = BlendOp::Add;
    BlendFactor srcAlphaBlendFactor = BlendFactor::SrcAlpha;
    BlendFactor dstAlphaBlendFactor = BlendFactor::OneMinusSrcAlpha;
    BlendOp alphaBlendOp = BlendOp::Add;
    std::array<float, 4> blendConstants{};
};

struct StencilParams {
    StencilOp failOp = StencilOp::Keep;
    StencilOp passOp = StencilOp::Keep;
    // Defaults to Increment, unlike the other two operations. With writeMask at 0 the default
    // record still changes no stencil bit.
    StencilOp depthFailOp = StencilOp::Increment;
    CompareFunc compareOp = CompareFunc::Always;
    std::uint32_t compareMask = 0;
    std::uint32_t writeMask = 0;
    std::uint32_t reference = 0;
    friend bool operator==(const StencilParams&, const StencilParams&) = default;
};

struct DepthStencilParameters {
    bool stencilTestEnable = false;
    StencilParams frontBufferStencilParams;
    StencilParams backBufferStencilParams;
    bool depthTestEnable = false;
    // Has no effect in GL while depthTestEnable is false, since GL writes depth only with the
    // depth test on.
    bool depthWriteEnable = true;
    bool depthBoundsTestEnable = false;
    CompareFunc depthCompareOp = CompareFunc::Less;
    float minDepthBounds = 0.0f;
    float maxDepthBounds = 1.0f;
};

// The state record of a GL pipeline object.
struct PipelineStateGL {
    bool rasterizerDiscard = false;
    bool depthClamp = false;
    bool polygonOffsetFill = false;
    PolygonMode polygonMode = PolygonMode::Fill;
    CullMode cullMode = CullMode::None;
    GfxFrontFaceWinding frontFace = GfxFrontFaceWinding::CounterClockwise;
    float lineWidth = 1.0f;
    float polygonOffsetFactor = 0.0f;
    float polygonOffsetUnits = 0.0f;
    BlendParameters blend;
    DepthStencilParameters depthStencil;
    bool primitiveRestart = false;
};

} // namespace yq::render
