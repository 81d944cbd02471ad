#pragma once
// The script component (type 703, any number per object). Its Lua side (compiling,
// phases, variables, synchronisation) grows here; for now it carries its name, its sync
// flag and the component records.

#include "Scene/Component.h"

#include "Core/Asset/AssetLink.h"

#include <array>
#include <cstdint>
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

    // The script asset the component runs.
    const AssetLink& GetScriptLink() const { return mScriptLink; }
    void SetScriptLink(AssetLink link) { mScriptLink = std::move(link); }

    // Pushes the script's Lua instance (one value): nil until the script is compiled in
    // that state, which comes with the script runtime.
    void PushInstance(lua_State* L) const;

    // Figures the script runtime accumulates: seconds spent in the update phases (two
    // accumulators) and the four sync traffic counters (incoming bytes and messages,
    // outgoing bytes and messages).
    double GetUpdateTime() const { return mUpdateSeconds[0] + mUpdateSeconds[1]; }
    void AddUpdateTime(int which, double seconds) { mUpdateSeconds[which != 0 ? 1 : 0] += seconds; }
    const std::array<std::uint64_t, 4>& GetTraffic() const { return mTraffic; }
    void AddTraffic(int which, std::uint64_t amount) { mTraffic[static_cast<std::size_t>(which & 3)] += amount; }

    // An asset has arrived: a script asset that arrived late is resolved now. (Pushing
    // variable values that refer to it comes with the script's variables.)
    void OnAssetSynced(const Guid& id);

    // Announces the script to every client of a server scene (its sync flag set), or
    // withdraws it (flag clear). Nothing outside a server scene with a Lua state.
    void SyncToClients();

    static void LuaReg(lua_State* L);

private:
    std::string mName;
    bool mSync = true;
    std::int32_t mPriority = 0;
    AssetLink mScriptLink;
    std::array<double, 2> mUpdateSeconds{};
    std::array<std::uint64_t, 4> mTraffic{};
};

} // namespace yq::scene
