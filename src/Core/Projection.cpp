/*
 * Converts between four lens parameters and a perspective matrix, and stores the parameters, never
 * the matrix, in two serialised forms. The matrix is built on first use and cached behind a valid
 * flag. Both reading paths write the fields directly instead of through the setters, so each must
 * clear that flag itself.
 */
#include "Core/Projection.h"

#include <cmath>

#include "Core/XFile.h"
#include "Core/XNode.h"

namespace yq {

namespace {
constexpr float kProjectionDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;

void ReadDoubleChild(XNode& node, const char* key, float& field) {
    if (XNode* c = node.FindChild(key)) field = static_cast<float>(c->AsDouble());
}
} // namespace

Projection::Projection() noexcept : Projection(0.1f, 2000.0f, 60.0f, 1.0f) {}

Projection::Projection(float nearPlane, float farPlane, float fovY, float aspectRatio) noexcept
    : fovY_(fovY), nearPlane_(nearPlane), farPlane_(farPlane), aspectRatio_(aspectRatio) {}

Projection Projection::FromMatrix(const Mat4f& m) noexcept {
    Projection p;
    const float* e = m.Data();
    p.aspectRatio_ = e[5] / e[0];
    // Inverts the two depth elements: e[10] - 1 equals -2f/(f-n) and e[10] + 1 equals -2n/(f-n),
    // so dividing e[14] = -2fn/(f-n) by them leaves n and f.
    p.nearPlane_ = e[14] / (e[10] - 1.0f);
    p.farPlane_ = e[14] / (e[10] + 1.0f);
    // For 60 degrees e[5] is about 1.732; atan(1/1.732) is 30 degrees, doubled to 60.
    p.fovY_ = 2.0f * std::atan(1.0f / e[5]) * kRadToDeg;
    return p;
}

const Mat4f& Projection::GetMatrix() const noexcept {
    // A const call still writes the mutable cache, so threads sharing an object must not race to
    // the first build.
    if (!valid_) {
        const float t = std::tan(fovY_ * kProjectionDegToRad * 0.5f);
        const float depth = farPlane_ - nearPlane_;
        // Only five elements are set below; the rest rely on this zeroing.
        matrix_ = Mat4f::Zero();
        float* e = matrix_.Data();
        e[0] = 1.0f / (t * aspectRatio_);
        e[5] = 1.0f / t;
        e[10] = -(farPlane_ + nearPlane_) / depth;
        e[11] = -1.0f;
        e[14] = -(2.0f * farPlane_ * nearPlane_) / depth;
        valid_ = 1;
    }
    return matrix_;
}

void Projection::XFileWrite(XFile& file) const {
    file.SaveTypeVer(kXFileTag, kXFileVersion);
    // The fields carry no names in this form, so the order must match XFileRead.
    file.Save(nearPlane_);
    file.Save(farPlane_);
    file.Save(fovY_);
    file.Save(aspectRatio_);
}

void Projection::XFileRead(XFile& file) {
    file.LoadTypeVer(kXFileTag, kXFileVersion);
    // Invalidate before the first parameter changes, so that a read failing half way
    // never leaves a cached matrix that disagrees with the stored parameters.
    valid_ = 0;
    file.Load(nearPlane_);
    file.Load(farPlane_);
    file.Load(fovY_);
    file.Load(aspectRatio_);
}

void Projection::XSer(XNode& node) {
    if (node.readMode) {
        ReadDoubleChild(node, "nearPlane", nearPlane_);
        ReadDoubleChild(node, "farPlane", farPlane_);
        ReadDoubleChild(node, "fovY", fovY_);
        ReadDoubleChild(node, "aspectRatio", aspectRatio_);
        // Cleared even if no child was found, which costs one rebuild at most.
        valid_ = 0;
        return;
    }
    node.AddChild("nearPlane")->SetDouble(nearPlane_);
    node.AddChild("farPlane")->SetDouble(farPlane_);
    node.AddChild("fovY")->SetDouble(fovY_);
    node.AddChild("aspectRatio")->SetDouble(aspectRatio_);
}

} // namespace yq
