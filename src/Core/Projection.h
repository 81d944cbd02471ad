#pragma once
// Projection: a right-handed perspective projection given by its vertical field of
// view (degrees), near and far plane distances and aspect ratio (width / height),
// with the 4x4 matrix built lazily from them.
//
// Matrix layout is that of TMatrix4 (element (r, c) at 4r + c, row vectors): the
// sixteen floats are also the column-major form with translation in 12..14, so the
// projection elements sit at 0, 5, 10, 11 (= -1) and 14. Depth maps onto -1..1.
//
// Stored forms (the camera component saves itself through them):
//   XFile: tag 131 (u16), version 1 (u16), nearPlane, farPlane, fovY, aspectRatio
//          as little-endian floats.
//   XNode: children "nearPlane", "farPlane", "fovY", "aspectRatio" as doubles.
//
// Degenerate parameters (near == far, fovY 0, aspect 0) give inf/NaN elements;
// nothing checks them.

#include <cstdint>

#include "Core/Script/Math/TMatrix4.h"

namespace yq {

class XFile;
class XNode;

class Projection {
public:
    static constexpr std::uint16_t kXFileTag = 131;
    static constexpr std::uint16_t kXFileVersion = 1;

    // fovY 60, near 0.1, far 2000, aspect 1.
    Projection() noexcept;
    // Identity matrix, not yet valid.
    Projection(float nearPlane, float farPlane, float fovY, float aspectRatio) noexcept;

    // Parameters recovered from a matrix built the way GetMatrix builds one.
    static Projection FromMatrix(const Mat4f& m) noexcept;

    // The cached matrix, rebuilt first when a parameter changed since the last build.
    const Mat4f& GetMatrix() const noexcept;
    // Whether the cached matrix matches the parameters.
    bool IsValid() const noexcept { return valid_ != 0; }

    float GetFovY() const noexcept { return fovY_; }
    float GetNearPlane() const noexcept { return nearPlane_; }
    float GetFarPlane() const noexcept { return farPlane_; }
    float GetAspectRatio() const noexcept { return aspectRatio_; }

    // An equal value changes nothing (the cache stays); any other value, NaN
    // included, is stored and invalidates the cache.
    void SetFovY(float v) noexcept { Assign(fovY_, v); }
    void SetNearPlane(float v) noexcept { Assign(nearPlane_, v); }
    void SetFarPlane(float v) noexcept { Assign(farPlane_, v); }
    void SetAspectRatio(float v) noexcept { Assign(aspectRatio_, v); }

    void XFileWrite(XFile& file) const;
    // Throws "XFile: File data load failed." (short data), "XFile: LoadTypeVer:
    // Serializable type mismatch." or "... version mismatch."; parameters read before
    // a failure stay stored, and the cache is invalid from the first one on.
    void XFileRead(XFile& file);
    // Two-way by the node's read mode; missing children leave their parameter.
    void XSer(XNode& node);

private:
    void Assign(float& field, float v) noexcept {
        if (v != field) { // NaN on either side counts as a change
            field = v;
            valid_ = 0;
        }
    }

    // Field order of the stored record in memory: matrix, valid, fovY, near, far, aspect.
    mutable Mat4f matrix_;
    mutable std::uint8_t valid_ = 0;
    float fovY_;
    float nearPlane_;
    float farPlane_;
    float aspectRatio_;
};

} // namespace yq
