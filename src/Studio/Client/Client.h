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
#include <vector>

#include "Core/Asset/AssetSync.h"
#include "Core/Asset/AssetTransfer.h"
#include "Core/File/FilePath.h"
#include "Core/Script/LuaRef.h"
#include "Core/System/SDLPlatform.h"
#include "Studio/Client/DeviceAuth.h"
#include "Studio/Client/HttpLua.h"

struct lua_State;

namespace yq {
class LuaState;
} // namespace yq

namespace yq::studio {

struct SignInState;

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

    // A world link for the running client (its canonical form when it is one): a
    // link equal to the current URL is not opened again; while both client streams
    // are connected a different world needs a restart; any other becomes the tessary
    // URL.
    virtual void OnUniversalLink(const std::string& link);

    // Platform lifecycle: the flag is applied by the client's next update.
    virtual void OnAppBackground();
    virtual void OnAppForeground();
    bool IsInBackground() const { return inBackground_; }
    // The client's own look at a platform event (texts valid for the call only).
    virtual void OnSDLEvent(const sdl::Event& event);
    // Scripts ask to load the world of the tessary URL.
    void RequestLoadByUrl() { loadRequested_ = true; }
    // True once for a pending load request with a tessary URL set; the request is
    // cleared either way.
    virtual bool TakeLoadRequest();
    // Starts connecting to (a copy of) the tessary URL; the last connection error is
    // cleared.
    virtual void ConnectByUrl();
    const std::string& GetLastConnectionError() const { return lastConnectionError_; }
    std::uint32_t GetConnectAttempts() const { return connectAttempts_; }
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
    // Moving to another tessary folder drops every script request in flight.
    void SetTessaryFolder(const FilePath& folder);
    const FilePath& GetSystemScriptsFolder() const { return systemScriptsFolder_; }

    ClientViewport GetViewport() const { return viewport_; }
    void SetViewport(const ClientViewport& viewport) { viewport_ = viewport; }
    std::uint64_t GetRenderEpoch() const { return renderEpoch_; }

    // HTTP for scripts. Each function refuses (Lua error, nothing sent) a URL outside
    // the maker host list and a download name that is not a plain image file name;
    // callbacks run on a later frame in DeliverHttpResults, never inside the call.
    void HttpGet(const std::string& url, lua::LuaRef onResponse);
    // Sends the sign-in token as the bearer (refreshed once when missing); signed out,
    // the callback gets (false, "signed out", 401) without a request.
    void HttpGetAuthed(const std::string& url, lua::LuaRef onResponse);
    // Downloads into "Cache/Http/" of the tessary folder; a file already there that
    // the asset registry knows is answered (true, "cached", 200) without a request.
    void HttpDownload(const std::string& url, const std::string& fileName, lua::LuaRef onResponse);
    // The same into "Http/WorldCovers/" of the client cache folder.
    void HttpDownloadToClientCache(const std::string& url, const std::string& fileName,
                                   lua::LuaRef onResponse);
    // Runs the callbacks of finished requests of the current scripts version.
    void DeliverHttpResults();
    // Requests of other versions are dropped when their answers arrive.
    void SetScriptsVersion(std::int32_t version);
    std::int32_t GetScriptsVersion() const { return scriptsVersion_; }
    HttpLua& GetHttp() { return http_; }
    // The root of the "Client Cache" asset source; empty: none.
    void SetClientCacheFolder(const FilePath& folder) { clientCacheFolder_ = folder; }

    // The sign-in session, kept in "zd_auth.json" of the user data folder (no folder:
    // no session).
    void SetUserDataFolder(const FilePath& folder) { userDataFolder_ = folder; }
    void SetAuthConfig(const deviceauth::Config& config) { authConfig_ = config; }
    FilePath SessionFilePath() const;
    // Starts a sign-in on a thread of its own unless one is running; returns at once.
    void SignIn();
    // Revokes the refresh token (outcome ignored), deletes the file, clears the texts.
    void SignOut();
    // Hands the tessary manager a valid access token, refreshing the session when
    // needed (a failed refresh deletes the file). Blocks for one request.
    void RefreshAuthToken();
    std::string GetValidAccessToken() const;
    std::string GetAuthStatus() const;
    std::string GetAuthPrompt() const;
    std::string GetAuthError() const;

    // Opens the URL in the user's browser when its host is on the browser list; a refused
    // URL is logged (query redacted) and nothing opens. Never raises.
    void OpenBrowserWithURL(const std::string& url);
    // Does nothing on the desktop: only the web client has a page to reload.
    void ReloadPage(bool fromCache);
    void CopyToClipboard(const std::string& text);
    // Empty when the clipboard holds no text.
    std::string GetClipboardText();

    // Asset synchronisation with the server (one object for the connection) and the
    // assets scripts asked the server for.
    AssetSync& GetAssetSync() { return *assetSync_; }
    // Asks the server for an asset's thumbnail (once per id until the sync resets).
    void RequestThumbnail(const Guid& id) { assetSync_->RequestThumbnail(id); }
    void RequestAsset(const Guid& id) { assetRequests_.Request(id); }
    const AssetRequestList& GetAssetRequests() const { return assetRequests_; }

    // The client's own screenshot: one request at a time, answered by the shell's
    // readback with JPEG bytes (empty when the capture failed). 0 for the size: the
    // window's.
    struct ScreenshotCapture {
        bool pending = false;
        std::uint64_t requestId = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t quality = 90;
        bool done = false;
        std::vector<std::uint8_t> bytes;
    };
    // The request's id; a pending request is replaced.
    std::uint64_t RequestScreenshot(std::int32_t width, std::int32_t height, std::int32_t quality);
    const ScreenshotCapture& GetScreenshotCapture() const { return screenshot_; }
    void OnScreenshotCaptured(std::vector<std::uint8_t> jpeg);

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
    ScreenshotCapture screenshot_;
    std::uint64_t screenshotCounter_ = 0;
    std::int64_t clientId_ = 0;
    bool initialized_ = false;
    bool inBackground_ = false;
    bool loadRequested_ = false;
    std::uint32_t connectAttempts_ = 0;
    std::string lastConnectionError_;
    std::string connectingUrl_;
    std::unique_ptr<LuaState> luaState_;
    FilePath tessaryFolder_;
    FilePath systemScriptsFolder_;
    FilePath clientCacheFolder_;
    FilePath userDataFolder_;
    deviceauth::Config authConfig_;
    std::shared_ptr<SignInState> signIn_;
    std::int32_t scriptsVersion_ = 0;
    std::unique_ptr<AssetSync> assetSync_ = std::make_unique<AssetSync>(true);
    AssetRequestList assetRequests_;
    // Last member: its destructor cancels transfers before the rest goes.
    HttpLua http_;

    void HttpDownloadTo(const char* name, const FilePath& folder, const std::string& url,
                        const std::string& fileName, lua::LuaRef onResponse);
};

// Both process-wide client streams exist and are connected (stream states 4 or 5).
// The client streams are not built yet: false.
bool ClientStreamsConnected();

// Registers the class "Client" (type 801) with its documentation record in a
// client state (`client` set); does nothing otherwise.
void RegisterClientLuaClass(lua_State* L, bool client);

} // namespace yq::studio
