/*
 * Fills a ClientShell with the folders, dispatchers and callbacks through which the client reaches
 * its surrounding application. Most callbacks hold a pointer to the context and read it when
 * called, so they see later changes such as a window or server that appears after the shell was
 * made. The folders and the dispatcher pointers are taken once, when the shell is built.
 */
#include "Studio/App/ClientShellSetup.h"

#include "Core/System/SystemWindow.h"
#include "Core/Thread/OwnerThread.h"
#include "Render/Effect.h"
#include "Core/Thread/Logging.h"
#include "Studio/App/BuildInfo.h"
#include "Studio/App/Context.h"
#include "Studio/App/McpAISession.h"
#include "Studio/App/PlatformRequests.h"
#include "Studio/App/ShellOps.h"
#include "Studio/Korvane/VArezedObject.h"
#include "Studio/App/StartupProfiler.h"
#include "game_core/kqStreaming.h"

namespace yq::studio {

ClientShell MakeClientShell(Context& context) {
    ClientShell shell;
    shell.appDataFolder = context.appDataPath;
    shell.userDataFolder = context.userDataPath;
    // A plain pointer without ownership: the dispatcher has to exist before this call and be kept
    // by the context for as long as the shell uses it.
    shell.updateDispatcher = context.updateDispatcher.get();
    shell.scheduler = context.asyncCallScheduler;
    // The registration order, the error handler and the globals YQ and Config.
    shell.fillLua = [](Client& client) { return client.RegisterLua(); };
    shell.mark = [](const std::string& name) { AppStartupProfiler::Mark(name); };
    shell.initialUIRendered = [] { AppStartupProfiler::OnInitialClientUIRendered(); };
    shell.displayScale = [] { return GetPlatformState().displayScale; };
    // The callbacks copy this pointer, so they stay valid after the function returns, but the
    // context must outlive the shell and any copy of its callbacks.
    Context* c = &context;
    shell.requestExit = [c](const std::string& reason) { c->RequestExitApp(reason); };
    shell.shaderCompileTotals = [] {
        const render::ShaderCompileStatistics s = render::GetShaderCompileStatistics();
        return std::pair<std::uint64_t, double>(s.count, s.seconds);
    };
    // The title is set on the platform owner thread; the task holds its own copy.
    shell.setWindowTitle = [c](const std::string& title) {
        // The window is tested twice: here to answer false at once when there is none, and again
        // inside the task, because it may be gone by the time the owner thread runs it.
        if (!c->systemWindow)
            return false;
        return system::RunOnOwner([c, title] {
            if (c->systemWindow)
                c->systemWindow->SetTitle(title);
        });
    };
    // A server of this process shares the streaming object: its records stay.
    shell.resetVoxelReceiver = [c] {
        kqstreaming::_KqStreaming& streaming = kqstreaming::GetStreaming();
        // Any one of the three signs of a local server is enough to leave the streaming object
        // alone: the run flag, the application's server object, or a server held by the streaming
        // object itself.
        if (c->runsServer || c->appServer || streaming.GetServer())
            return;
        streaming.Reset();
    };
    shell.readServerPorts = [c](std::uint16_t& voxel, std::uint16_t& ui) { return c->ReadServerPorts(voxel, ui); };
    shell.deleteServerPortsFile = [c] { c->DeleteServerPortsFile(); };
    // Asks for the client-bound service and passes no renderer test. When a service already
    // exists, InitMCP leaves it as it is.
    shell.startMcp = [c] { c->InitMCP(false); };
    shell.startAISession = [c](const FilePath& folder) { return StartAISessionFor(*c, folder); };
    shell.copyTessaryAIFiles = [c](const FilePath& folder, bool withAgentLogs) {
        c->CopyTessaryAIFiles(folder, withAgentLogs);
    };
    shell.setAppStatus = [c](const std::string& text) {
        c->SetLoadingStatus(text);
        YQ_LOG_INFO("Status: {}", text);
    };
    // The scripts' fades and background colour act on the shell's render state.
    shell.fadeRendering = [](std::int32_t op, std::int32_t fadeType, float seconds) {
        // 0 fades rendering in, 1 fades it out, and any other value toggles it.
        if (op == 0)
            EnableRenderingWithFadeEffect(fadeType, seconds);
        else if (op == 1)
            DisableRenderingWithFadeEffect(fadeType, seconds);
        else
            ToggleRenderingWithFadeEffect(fadeType, seconds);
    };
    shell.getBackgroundColor = [] { return screenColor; };
    shell.setBackgroundColor = [](const std::array<std::uint8_t, 4>& rgba) { screenColor = rgba; };
    // Here c is the colour, four float components, and not the context pointer of the other
    // callbacks.
    shell.setEffectColor = [](bool outline, const std::array<float, 4>& c) {
        if (outline)
            SetOutlineColor(c[0], c[1], c[2], c[3]);
        else
            SetHighlightColor(c[0], c[1], c[2], c[3]);
    };
    shell.playerBubble = [] { return &LocalPlayerBubble(); };
    shell.postPlatformRequest = [](int kind) {
        return RequestPlatform(PlatformRequest::Of(static_cast<PlatformRequestKind>(kind)));
    };
    shell.mainDispatcherStats = [c] {
        // Copies the statistics, so the caller's list does not follow later updates. The source is
        // an unordered map, so the entries come in no particular order.
        return std::vector<std::pair<std::string, double>>(c->mainDispatcherStats.begin(), c->mainDispatcherStats.end());
    };
    shell.nestedViewportActive = [c] { return c->clientViewportActive; };
    shell.engineCommit = build::GitHash();
    shell.engineBranch = build::GitBranch();
    return shell;
}

} // namespace yq::studio
