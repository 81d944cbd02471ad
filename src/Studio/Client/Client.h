#pragma once
// Client: the client application object. Today it holds what the shell hands it
// (tessary URL, window, viewport and render sizes, world links), its Lua state and
// runs its frame phases; connection, scene and UI grow here.
//
// The client's Lua state runs scripts that servers send: it keeps the scripting
// runtime's protections (the debug library cut down to debug.traceback, no
// loadfile, script reads confined to the script folders).
//
// Each phase measures itself in the statistics zone "DEVa/Update Frame - Client",
// which the shell resets at every frame start.

#include <cstdint>
#include <memory>
#include <string>

#include "Core/File/FilePath.h"

struct lua_State;

namespace yq {
class LuaState;
} // namespace yq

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

    // The id the server assigned to this client (0 before one is assigned).
    std::int64_t GetClientID() const { return clientId_; }
    void SetClientID(std::int64_t id) { clientId_ = id; }

    // The client's Lua set-up: opens its Lua state on the two script folders (the
    // system scripts stand in for an empty tessary folder) and runs RegisterLua.
    // False (logged) when the state cannot be opened, a registration fails or the
    // error handler cannot be installed. InitLua and RegisterLua are defined beside
    // the application's registration order (Studio/App/SideLuaSetup.cpp).
    bool InitLua(const FilePath& tessaryFolder, const FilePath& systemScriptsFolder);
    // Fills the open state through the registration order with the client's flags,
    // installs the state's error handler, then points the global YQ at the
    // process-wide YQ object. Registration errors propagate; false when the error
    // handler could not be installed (YQ is then left as the class table).
    bool RegisterLua();
    // The client's Lua state; null before InitLua.
    LuaState* GetLuaState() const { return luaState_.get(); }
    // The folders the set-up was given (empty when not configured).
    const FilePath& GetTessaryFolder() const { return tessaryFolder_; }
    const FilePath& GetSystemScriptsFolder() const { return systemScriptsFolder_; }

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
    std::int64_t clientId_ = 0;
    bool initialized_ = false;
    std::unique_ptr<LuaState> luaState_;
    FilePath tessaryFolder_;
    FilePath systemScriptsFolder_;
};

// Registers the class "Client" (type 801) with its documentation record in a
// client state (`client` set); does nothing otherwise.
void RegisterClientLuaClass(lua_State* L, bool client);

} // namespace yq::studio
