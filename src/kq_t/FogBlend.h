#pragma once
// FogBlend: a distance-dependent blend toward a colour. With d = strength x
// min(1, sum over the axes of (|position - centre| x scale)^2)^(exponent / 2), a colour
// becomes colour x (1 - d) + blend colour x d.

#include "Core/Script/Math/TVector3.h"

#include <cstdint>

struct FogBlendRecord {
    std::uint32_t flags = 0;
    yq::TVector3<float> blendColour{0.0f, 0.0f, 0.0f};
    yq::TVector3<float> centre{0.0f, 0.0f, 0.0f};
    yq::TVector3<float> scale{0.0f, 0.0f, 0.0f};
    float exponent = 1.0f;
    float strength = 0.0f;
};

yq::TVector3<float> FogBlend(const FogBlendRecord& record, const yq::TVector3<float>& position,
                             const yq::TVector3<float>& colour, const yq::TVector3<float>& blendColour);
