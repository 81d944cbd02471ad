#pragma once
// Client: the client application object. Today it holds what the shell hands it
// (tessary URL, window, viewport and render sizes, world links) and runs its
// frame phases; connection, scene, Lua and UI grow here.
//
// Each phase measures itself in the statistics zone "DEVa/Update Frame - Client",
// which the shell resets at every frame start.

#include <cstdint>
#include <string>

namespace yq::studio {

struct ClientViewport {
    float left = 0, top = 0, right = 0, bottom = 0; // window units
    bool IsEmpty() const { return !(left < right && top < bottom); }
};

class Client {
public:
    // Logs "Creating Client".
    Client();
    virtual ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Logs "Client::SetTessaryURL: {}" (query and fragment redacted).
    void SetTessaryURL(const std::string& url);
    const std::string& GetTessaryURL() const { return tessaryUrl_; }

    // Stores the sizes and hands the window size to the input state.
    void OnWindowResize(std::int32_t width, std::int32_t height, float viewportWidth, float viewportHeight,
                        float renderWidth, float renderHeight);
    std::int32_t GetWindowWidth() const { return windowWidth_; }
    std::int32_t GetWindowHeight() const { return windowHeight_; }
    float GetViewportWidth() const { return viewportWidth_; }
    float GetViewportHeight() const { return viewportHeight_; }
    float GetRenderWidth() const { return renderWidth_; }
    float GetRenderHeight() const { return renderHeight_; }

    // The client's start-up steps; `serverSupport` is the build's switch.
    bool Init(bool serverSupport);
    bool IsInitialized() const { return initialized_; }

    // A world link for the running client: a link equal to the current URL is not
    // opened again; any other becomes the tessary URL.
    void OnUniversalLink(const std::string& link);
    std::string StartAISession();
    void InitVR();
    // The VR device; null without VR.
    void* GetVRDevice() const { return nullptr; }

    ClientViewport GetViewport() const { return viewport_; }
    void SetViewport(const ClientViewport& viewport) { viewport_ = viewport; }
    std::uint64_t GetRenderEpoch() const { return renderEpoch_; }

    // Frame phases.
    virtual void PreUpdate();
    virtual void EarlyUpdate();
    virtual void FixedUpdate();
    virtual void Update();
    virtual void LateUpdate();

private:
    std::string tessaryUrl_;
    std::int32_t windowWidth_ = 0, windowHeight_ = 0;
    float viewportWidth_ = 0, viewportHeight_ = 0;
    float renderWidth_ = 0, renderHeight_ = 0;
    ClientViewport viewport_;
    std::uint64_t renderEpoch_ = 0;
    bool initialized_ = false;
};

} // namespace yq::studio
