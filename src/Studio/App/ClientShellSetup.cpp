#include "Studio/App/ClientShellSetup.h"

#include "Studio/App/Context.h"
#include "Studio/App/StartupProfiler.h"

namespace yq::studio {

ClientShell MakeClientShell(Context& context) {
    ClientShell shell;
    shell.appDataFolder = context.appDataPath;
    shell.userDataFolder = context.userDataPath;
    shell.updateDispatcher = context.updateDispatcher.get();
    shell.scheduler = context.asyncCallScheduler;
    // The registration order, the error handler and the globals YQ and Config.
    shell.fillLua = [](Client& client) { return client.RegisterLua(); };
    shell.mark = [](const std::string& name) { AppStartupProfiler::Mark(name); };
    Context* c = &context;
    shell.requestExit = [c](const std::string& reason) { c->RequestExitApp(reason); };
    return shell;
}

} // namespace yq::studio
