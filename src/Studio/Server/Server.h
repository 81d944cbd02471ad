#pragma once
// Server: the server application object. Today it initialises and runs its frame
// phases; network streams, tessary loading and scripts grow here.
//
// Each phase measures itself in the statistics zone "DEVa/Update Frame - Server",
// which the shell resets at every frame start.

#include <cstdint>

namespace yq::studio {

class Server {
public:
    Server();
    virtual ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Logs "=== Init Server".
    bool Init();
    bool IsInitialized() const { return initialized_; }

    // The listening stream servers exist once the network is up (not yet built).
    bool HasSceneStreamListener() const { return false; }
    bool HasVoxelStreamListener() const { return false; }
    std::uint16_t GetSceneStreamPort() const { return 0; }
    std::uint16_t GetVoxelStreamPort() const { return 0; }
    std::uint32_t GetConnectedClientCount() const { return 0; }

    virtual void EarlyUpdate();
    virtual void FixedUpdate();
    virtual void Update();
    virtual void LateUpdate();

private:
    bool initialized_ = false;
};

} // namespace yq::studio
