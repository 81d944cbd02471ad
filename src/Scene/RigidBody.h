#pragma once
// The rigid body component (type 710, one per object, only on server-owned objects that
// receive transforms). Its physics settings grow here; for now it carries its simulate
// flag and the component records.

#include "Scene/Component.h"

namespace yq::scene {

class RigidBody final : public Component {
public:
    std::uint16_t GetType() const override { return kRigidBodyTypeId; }
    bool IsOnePerObject() const override { return true; }
    void PushToLua(lua_State* L) override;
    void XFileWrite(XFile& out) const override;
    void XFileRead(XFile& in) override;
    std::size_t GetMemoryUsage() const override { return sizeof(RigidBody); }

    bool IsSimulated() const { return mSimulate; }
    void SetSimulated(bool v) { mSimulate = v; }

    static void LuaReg(lua_State* L);

private:
    bool mSimulate = true;
};

} // namespace yq::scene
