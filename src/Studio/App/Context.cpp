/*
 * Implements the shared process state: camera projection conversion, the exit request, the MCP
 * service, the server ports file and the loading text. The exit reason and the loading text each
 * have their own mutex and are handed out as copies, so callers hold no reference into guarded
 * data. Folder paths and the MCP port must be set before the calls that use them. GetContext
 * supplies the single global instance.
 */
#include "Studio/App/Context.h"

#include "Core/File/FileSystem.h"
#include "Core/File/FileSystemWatcher.h"
#include "Core/System/SystemWindow.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/Logging.h"
#include "Core/XNode.h"
#include "Studio/App/MCP.h"
#include "Studio/App/ShaderReload.h"

namespace yq::studio {

Projection MainCameraProjection(const CameraTransform& camera) {
    return Projection(camera.nearPlane, camera.farPlane, camera.fieldOfView, camera.aspect);
}

// Writes the four settings and the matrix from the same projection so that they agree. Position
// and rotation are left alone; code that changes a setting by itself leaves the old matrix in
// place.
void SetMainCameraProjection(CameraTransform& camera, const Projection& projection) {
    camera.fieldOfView = projection.GetFovY();
    camera.nearPlane = projection.GetNearPlane();
    camera.farPlane = projection.GetFarPlane();
    camera.aspect = projection.GetAspectRatio();
    camera.projection = projection.GetMatrix();
}

Context::Context() = default;

// The MCP service goes first: its socket thread answers status requests from the
// loading text and its lock, which the member order would destroy before it.
Context::~Context() { mcp.reset(); }

void Context::RequestExitApp(const std::string& reason) {
    YQ_LOG_INFO("App exit requested: {}", reason);
    std::lock_guard lock(exitMutex);
    // The first request wins: after "quit" and then "restart" the reason is still "quit". A
    // relaxed read is enough because the flag is set only under this mutex.
    if (!exitRequested.load(std::memory_order_relaxed)) {
        exitReason = reason;
        // Raised after the reason is stored, with release order, so a thread that sees the flag
        // through IsExitRequested also finds the reason in place.
        exitRequested.store(true, std::memory_order_release);
    }
}

void Context::InitMCP(bool withServer, std::function<bool()> hasRenderer) {
    if (mcp)
        return;
    YQ_LOG_INFO("{}", withServer ? "Run MCP with YQ server" : "Run MCP with YQ client");
    McpEnvironment env;
    env.appStatus = [this] { return GetLoadingStatus(); };
    env.shaderErrors = [] { return ReportShaderErrors(); };
    // Folder and port are read here, once, so later changes to either member do not reach a
    // service that already exists.
    env.appDataPath = appDataPath;
    env.port = mcpPort;
    env.hasRenderer = std::move(hasRenderer);
    mcp = std::make_unique<MCP>(withServer, std::move(env));
    mcp->Start();
}

std::string Context::GetExitReason() const {
    std::lock_guard lock(exitMutex);
    return exitReason;
}

FilePath Context::GetServerPortsPath() const { return userDataPath.JoinUTF8("server.xml"); }

bool Context::WriteServerPorts(std::uint16_t voxelPort, std::uint16_t uiPort) {
    const FilePath path = GetServerPortsPath();
    XNode node;
    node.name = "server";
    node.AddChild("voxel_port")->SetInt(voxelPort);
    node.AddChild("ui_port")->SetInt(uiPort);
    if (node.SaveXMLFile(path.ToUTF8(), "")) {
        YQ_LOG_INFO("Wrote server ports (voxel={}, ui={}) to '{}'", voxelPort, uiPort, path.ToUTF8());
        return true;
    }
    YQ_LOG_WARN("Failed to write server ports file '{}'", path.ToUTF8());
    return false;
}

bool Context::ReadServerPorts(std::uint16_t& voxelPort, std::uint16_t& uiPort) {
    const FilePath path = GetServerPortsPath();
    if (!FileSystem::Exists(path))
        return false;
    XNode doc;
    if (!doc.LoadXMLFile(path.ToUTF8())) {
        YQ_LOG_WARN("Failed to read server ports file '{}'", path.ToUTF8());
        return false;
    }
    XNode* root = doc.FindChild("korvane");
    if (!root)
        return false;
    XNode* server = root->FindChild("server");
    if (!server)
        return false;
    XNode* voxel = server->FindChild("voxel_port");
    XNode* ui = server->FindChild("ui_port");
    // A missing element becomes 0, which the range check refuses like any other bad port.
    const std::int64_t v = voxel ? voxel->AsInt() : 0;
    const std::int64_t u = ui ? ui->AsInt() : 0;
    auto inRange = [](std::int64_t p) { return p >= 1 && p <= 65535; };
    // Checked while still 64 bits wide: 70000 is refused here, whereas the cast below would turn
    // it into 4464. The outputs are untouched on every failing path.
    if (!inRange(v) || !inRange(u))
        return false;
    voxelPort = static_cast<std::uint16_t>(v);
    uiPort = static_cast<std::uint16_t>(u);
    return true;
}

void Context::DeleteServerPortsFile() {
    const FilePath path = GetServerPortsPath();
    // With no file there is nothing to remove, and no deletion is logged.
    if (!FileSystem::Exists(path))
        return;
    FileSystem::Remove(path);
    YQ_LOG_INFO("Deleted server ports file '{}'", path.ToUTF8());
}

std::string Context::GetLoadingStatus() const {
    std::lock_guard lock(loadingStatusMutex);
    return loadingStatus;
}

void Context::SetLoadingStatus(const std::string& text) {
    // Storing the text onto itself would change nothing, so that case returns before taking the
    // lock.
    if (&text == &loadingStatus)
        return;
    std::lock_guard lock(loadingStatusMutex);
    loadingStatus = text;
}

Context& GetContext() {
    // Built on first use (before main through the initialiser below); every thread
    // that reads it has been joined before main returns.
    static Context context;
    return context;
}

namespace {
// Initialising this reference forces the context to be built during static initialisation. Another
// static initialiser that runs earlier may still call GetContext, since the local static is built
// on its first use.
[[maybe_unused]] const Context& g_contextAtStart = GetContext();
} // namespace

} // namespace yq::studio
