#pragma once
// The script component (type 703, any number per object). Its Lua side (compiling,
// phases, variables, synchronisation) grows here; for now it carries its name, its sync
// flag and the component records.

#include "Scene/Component.h"

#include <string>

namespace yq::scene {

class Script final : public Component {
public:
    std::uint16_t GetType() const override { return kScriptTypeId; }
    bool IsOnePerObject() const override { return false; }
    void PushToLua(lua_State* L) override;
    void XFileWrite(XFile& out) const override;
    void XFileRead(XFile& in) override;
    std::size_t GetMemoryUsage() const override { return sizeof(Script); }

    const std::string& GetName() const { return mName; }
    void SetName(std::string name) { mName = std::move(name); }
    bool GetSync() const { return mSync; }
    void SetSync(bool v) { mSync = v; }
    // Lower runs earlier in every phase; equal priorities keep tree order.
    std::int32_t GetPriority() const { return mPriority; }
    void SetPriority(std::int32_t v) { mPriority = v; }

    static void LuaReg(lua_State* L);

private:
    std::string mName;
    bool mSync = true;
    std::int32_t mPriority = 0;
};

} // namespace yq::scene
