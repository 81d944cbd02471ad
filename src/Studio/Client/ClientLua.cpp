// The "Client" class of the client's Lua state.

#include "Studio/Client/Client.h"

#include "Core/Script/LuaUsertype.h"
#include "Core/Script/Script.h"

namespace yq::studio {

namespace {
constexpr std::uint16_t kClientTypeId = 801;
constexpr const char* kResponse = "onResponse : fun(success : boolean, response : string, statusCode : integer)";
constexpr const char* kDownloadResponse =
    "onResponse : fun(success : boolean, response : string, statusCode : integer, asset : Asset?)";
} // namespace

void RegisterClientLuaClass(lua_State* L, bool client) {
    if (!client)
        return;
    auto type = CreateYQUsertype<Client>(L, "Client", kClientTypeId);
    // Callbacks are taken as any value: a non-function is kept and simply never called.
    type.Method("HttpGet", [](Client& c, const std::string& url, lua::LuaRef onResponse) {
        c.HttpGet(url, std::move(onResponse));
    });
    type.Method("HttpGetAuthed", [](Client& c, const std::string& url, lua::LuaRef onResponse) {
        c.HttpGetAuthed(url, std::move(onResponse));
    });
    type.Method("HttpDownload",
                [](Client& c, const std::string& url, const std::string& fileName, lua::LuaRef onResponse) {
                    c.HttpDownload(url, fileName, std::move(onResponse));
                });
    type.Method("HttpDownloadToClientCache",
                [](Client& c, const std::string& url, const std::string& fileName, lua::LuaRef onResponse) {
                    c.HttpDownloadToClientCache(url, fileName, std::move(onResponse));
                });
    type.Method("CopyToClipboard", [](Client& c, const std::string& text) { c.CopyToClipboard(text); });
    type.Method("GetClipboardText", [](Client& c) { return c.GetClipboardText(); });
    type.Method("OpenBrowserWithURL", [](Client& c, const std::string& url) { c.OpenBrowserWithURL(url); });
    type.Method("ReloadPage", [](Client& c, bool fromCache) { c.ReloadPage(fromCache); });
    type.Method("SignIn", [](Client& c) { c.SignIn(); });
    type.Method("SignOut", [](Client& c) { c.SignOut(); });
    type.Method("GetAuthStatus", [](const Client& c) { return c.GetAuthStatus(); });
    type.Method("GetAuthPrompt", [](const Client& c) { return c.GetAuthPrompt(); });
    type.Method("GetAuthError", [](const Client& c) { return c.GetAuthError(); });

    LuaDocClass doc("Client", false, true, false);
    doc.Functions({
        {"HttpGet",
         {"url : string", kResponse},
         {},
         "HTTP GET from the client. Only https:// URLs on the Halvorn platform hosts (make.korvane.world, "
         "make.korvane-dev.world) are accepted; anything else throws. No caller headers. onResponse runs on a later "
         "frame. Throws in the web client, which has no HTTP support.",
         false},
        {"HttpGetAuthed",
         {"url : string", kResponse},
         {},
         "Client:HttpGet as the signed-in maker: the client's own sign-in token is sent as the bearer (script never "
         "sees it), refreshed first if it expired. Same platform-hosts-only rule as HttpGet. Signed out: onResponse "
         "gets (false, 'signed out', 401) without a request. Throws in the web client.",
         false},
        {"HttpDownload",
         {"url : string", "fileName : string", kDownloadResponse},
         {},
         "Downloads an image from the platform hosts into the world's Cache/Http folder. fileName must be a plain "
         "name ending in .png, .jpg, .jpeg or .webp; a file already there is answered 'cached' without a request.",
         false},
        {"HttpDownloadToClientCache",
         {"url : string", "fileName : string", kDownloadResponse},
         {},
         "As HttpDownload, into the client cache (Http/WorldCovers), which is never synchronised with a world.",
         false},
        {"CopyToClipboard", {"text : string"}, {}, "Copies the specified text to the clipboard.", false},
        {"GetClipboardText", {}, {"string"}, "Returns the current text from the clipboard.", false},
        {"OpenBrowserWithURL", {"url : string"}, {}, "Opens the default web browser with the specified URL.", false},
        {"ReloadPage", {"fromCache : boolean"}, {}, "Reloads the current web page, WASM-only.", false},
        {"SignIn", {}, {}, "Starts signing the maker in through the browser; returns at once.", false},
        {"SignOut", {}, {}, "Signs the maker out and forgets the session.", false},
        {"GetAuthStatus", {}, {"string"}, "The signed-in maker's user name, or an empty string when signed out.",
         false},
        {"GetAuthPrompt", {}, {"string"},
         "While a sign-in waits for the browser: the user code, a TAB and the address to open; else empty.", false},
        {"GetAuthError", {}, {"string"}, "Why the latest sign-in ended without a session; else empty.", false},
    });
    doc.Register(L);
}

} // namespace yq::studio
