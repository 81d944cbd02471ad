// Program entry. The whole program runs inside the application object; for now the
// entry starts the logger, brings up what exists and exits cleanly.

#include "Core/Thread/Logging.h"
#include "Studio/App/BuildSwitches.h"

#include <cstring>

int main(int argc, char** argv) {
    bool toStdout = true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--quiet") == 0)
            toStdout = false;
    yq::Logging::Init("studio", 4, toStdout, 1);
    YQ_LOG_INFO("{} starting", yq::studio::ProgramKindName());
    YQ_LOG_INFO("Shutting down");
    yq::Logging::Shutdown();
    return 0;
}
