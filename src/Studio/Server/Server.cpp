#include "Studio/Server/Server.h"

#include <algorithm>

#include "Core/Script/LuaState.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"

namespace yq::studio {

namespace {
constexpr const char* kZone = "DEVa/Update Frame - Server";

class PhaseZone {
public:
    PhaseZone() { YQLog::Get().StartTimer(kZone); }
    ~PhaseZone() { YQLog::Get().StopTimerAccumulate(kZone); }
};
} // namespace

Server::Server() = default;
Server::~Server() { webRequests_.Shutdown(); }

bool Server::Init() {
    YQ_LOG_INFO("=== Init Server");
    initialized_ = true;
    return true;
}

FilePath Server::GetVoxelsFolder() const {
    return tessaryFolder_.IsEmpty() ? FilePath() : tessaryFolder_.JoinUTF8("Voxels");
}

void Server::QueueLuaFileChange(const std::string& path) {
    if (std::find(luaFileChanges_.begin(), luaFileChanges_.end(), path) == luaFileChanges_.end())
        luaFileChanges_.push_back(path);
}

std::vector<std::string> Server::TakeLuaFileChanges() {
    std::vector<std::string> out;
    out.swap(luaFileChanges_);
    return out;
}

void Server::EarlyUpdate() {
    PhaseZone zone;
    DeliverHttpResults();
}
void Server::FixedUpdate() { PhaseZone zone; }
void Server::Update() { PhaseZone zone; }
void Server::LateUpdate() { PhaseZone zone; }

} // namespace yq::studio
