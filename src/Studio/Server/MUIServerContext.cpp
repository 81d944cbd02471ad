#include "Studio/Server/MUIServerContext.h"

#include "Core/Thread/Logging.h"

namespace yq::studio {

bool MUIServerContext::OpenWindow(const Guid& id, const AssetLink& script) {
    if (id.IsNil())
        return false;
    auto it = windows_.find(id);
    if (it == windows_.end()) {
        if (windows_.size() >= kMaxWindows) {
            YQ_LOG_WARN("MUIServerContext: window {} refused, {} windows are open already", id.ToString(),
                        windows_.size());
            return false;
        }
        it = windows_.emplace(id, WindowHalf{}).first;
    }
    it->second.script = script;
    it->second.visible = true;
    return true;
}

void MUIServerContext::CloseWindow(const Guid& id) { windows_.erase(id); }

void MUIServerContext::SetWindowVisible(const Guid& id, bool visible) {
    auto it = windows_.find(id);
    if (it != windows_.end())
        it->second.visible = visible;
}

bool MUIServerContext::ReceiveRpc(const Guid& window, const std::string&, const std::string&, std::uint64_t) {
    // The server halves run no window scripts yet: a call to a known window is taken
    // and has nothing to reach.
    return windows_.count(window) != 0;
}

void MUIServerContext::QueueRpc(const Guid& window, std::string function, std::string arguments) {
    outgoing_.push_back({window, std::move(function), std::move(arguments)});
}

std::vector<MUIServerContext::OutgoingRpc> MUIServerContext::TakeOutgoingRpcs() {
    std::vector<OutgoingRpc> out;
    out.swap(outgoing_);
    return out;
}

void MUIServerContext::Reset() {
    windows_.clear();
    outgoing_.clear();
}

const MUIServerContext::WindowHalf* MUIServerContext::FindWindow(const Guid& id) const {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
}

} // namespace yq::studio
