#pragma once
// The camera component (type 701): a perspective projection whose view comes from its
// object's transform. Screen-relative coordinates run from (0, 0) top-left to (1, 1)
// bottom-right; depth is -1 on the near plane and +1 on the far plane.
//
// Record: u16 701, u16 1, the component base record, the projection record (tag 131).
// Tree form: the base entries, then the child "Frustum" with the projection's keys.

#include "Core/Projection.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Scene/Component.h"

namespace yq::scene {

class Camera final : public Component {
public:
    std::uint16_t GetType() const override { return kCameraTypeId; }
    bool IsOnePerObject() const override { return false; }
    void PushToLua(lua_State* L) override;
    void XSer(XNode& node) override;
    void XFileWrite(XFile& out) const override;
    void XFileRead(XFile& in) override;
    std::size_t GetMemoryUsage() const override { return sizeof(Camera); }

    const Projection& GetProjection() const { return mProjection; }
    Projection& GetProjection() { return mProjection; }
    void SetProjection(const Projection& p) { mProjection = p; }
    void SetAspectRatio(float ratio) { mProjection.SetAspectRatio(ratio); }

    // The script-facing setters: out-of-range values (NaN included) are ignored; a
    // change tells the scene.
    void SetFovY(float v);
    void SetNearPlane(float v);
    void SetFarPlane(float v);

    // (x, y, depth); (-1, -1, -1) for a point not in front of the camera, and for a
    // camera whose object has no transform (no view, so nothing is on screen).
    TVector3<float> WorldToScreen(const TVector3<float>& world) const;
    // The unit world direction through a screen point; (0, 0, 0) without a transform.
    TVector3<float> ScreenToWorldRay(const TVector2<float>& screen) const;
    bool IsPointVisible(const TVector3<float>& world) const;

    static void LuaReg(lua_State* L);

private:
    void NotifyChanged();

    Projection mProjection;
};

} // namespace yq::scene
