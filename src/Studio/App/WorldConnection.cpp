/*
 * Hands incoming links to the client and, once per frame, decides whether to create the world
 * scene or to connect. The frame step reads its facts through the host, and its order matters:
 * creating the scene for a live connection comes before the server check, and connecting comes
 * last.
 */
#include "Studio/App/WorldConnection.h"

#include "Core/CommandLine.h"
#include "Core/Misc/UrlRedaction.h"
#include "Core/Misc/WorldLinks.h"
#include "Core/Thread/Logging.h"
#include "Network/Stream/TessaryManager.h"
#include "Studio/Client/Client.h"

namespace yq::studio {

void DeliverWorldLink(const std::string& link, Client* client, bool clientReady, std::string& pending) {
    if (client != nullptr && clientReady) {
        client->OnUniversalLink(link);
        return;
    }
    // An empty result means the text is not a world link. The canonical form is what is held,
    // while the log lines redact the raw link.
    std::string canonical = NormalizeWorldLink(link);
    if (!canonical.empty()) {
        pending = std::move(canonical);
        YQ_LOG_INFO("World link '{}' arrived before the client is ready - holding it", RedactURLQuery(link));
        return;
    }
    YQ_LOG_WARN("Dropping link '{}': no client to open it and not a world link", RedactURLQuery(link));
}

bool IsConnectByUrlMode(const CommandLine& commandLine) {
    return (!commandLine.HasOption("server-ip") && !commandLine.HasOption("tessary-url")) ||
           commandLine.HasOption("connect-by-url");
}

bool NamesServerToJoin(const CommandLine& commandLine) {
    if (commandLine.HasOption("server-ip"))
        return true;
    const std::string* url = commandLine.GetOption("tessary-url");
    return url != nullptr && network::IsDirectServerAddress(*url);
}

void ServiceWorldConnection(WorldConnectionHost& host, bool connectByUrlMode, bool& clientStartPending) {
    if (host.HasServer() && !host.HasWorldScene() && host.AppFrame() >= 1.0)
        host.CreateVoxelSceneNow();
    Client* client = host.GetClient();
    if (client == nullptr)
        return;
    if (host.StreamsConnected()) {
        // Runs each frame while the streams are up, relying on the host to do nothing once the
        // scene exists.
        host.CreateVoxelSceneNow();
        return;
    }
    // A process with its own server starts no connection here, and its client's load request stays
    // untaken.
    if (host.HasServer())
        return;
    if (connectByUrlMode) {
        // The start-up connect is dropped in this mode; only a load request connects.
        clientStartPending = false;
        if (client->TakeLoadRequest()) {
            clientStartPending = false;
            client->ConnectByUrl();
        }
    } else {
        // A world given on the command line is opened once at start; a load request
        // raised later (a script's, a link's, the reconnect after a loss) is honoured
        // here too, and one raised before the first connect goes with it.
        const bool loadRequested = client->TakeLoadRequest();
        // The request is taken before this test: called inside the condition it would be skipped
        // while a start is pending, and would cause a second connect on a later frame.
        if (clientStartPending || loadRequested) {
            clientStartPending = false;
            client->ConnectByUrl();
        }
    }
}

} // namespace yq::studio
