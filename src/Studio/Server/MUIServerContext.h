#pragma once
// The server halves of one client's remote windows, in their least form: which
// windows the client opened (by id, with the script they run) and whether they
// show, the remote calls queued for the client, and the check that a call from the
// client names a window the server knows. A call to an unknown window fails, which
// makes the client resync its windows.
//
// A client chooses the window ids, so the number of windows kept per client is
// bounded.

#include "Core/Asset/AssetLink.h"
#include "Core/Guid.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace yq {
class LuaState;
}

namespace yq::studio {

class MUIServerContext {
public:
    static constexpr std::size_t kMaxWindows = 256;

    struct OutgoingRpc {
        Guid window;
        std::string function;
        std::string arguments;
    };
    struct WindowHalf {
        AssetLink script;
        bool visible = true;
    };

    void Bind(LuaState* state) { luaState_ = state; }
    // False when the id is zero or the client has opened too many windows.
    bool OpenWindow(const Guid& id, const AssetLink& script);
    void CloseWindow(const Guid& id);
    void SetWindowVisible(const Guid& id, bool visible);
    // False when the window is unknown.
    bool ReceiveRpc(const Guid& window, const std::string& function, const std::string& arguments,
                    std::uint64_t clientId);
    void QueueRpc(const Guid& window, std::string function, std::string arguments);
    std::vector<OutgoingRpc> TakeOutgoingRpcs();
    void Update() {}
    void Reset();

    const WindowHalf* FindWindow(const Guid& id) const;
    std::size_t GetWindowCount() const { return windows_.size(); }

private:
    LuaState* luaState_ = nullptr;
    std::unordered_map<Guid, WindowHalf, GuidHash> windows_;
    std::vector<OutgoingRpc> outgoing_;
};

} // namespace yq::studio
