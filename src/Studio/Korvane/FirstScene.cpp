#include "Studio/Korvane/FirstScene.h"

#include "Core/Thread/YQLog.h"

namespace yq::studio {

namespace {
constexpr const char* kZone = "DEVa/Update Frame - FirstScene";

class PhaseZone {
public:
    PhaseZone() { YQLog::Get().StartTimer(kZone); }
    ~PhaseZone() { YQLog::Get().StopTimerAccumulate(kZone); }
};
} // namespace

FirstScene::FirstScene(bool streamFromServer, bool imageBasedLighting)
    : streamFromServer_(streamFromServer), imageBasedLighting_(imageBasedLighting) {}

FirstScene::~FirstScene() = default;

void FirstScene::FrameStart() {}
void FirstScene::FrameEnd() {}
void FirstScene::PreUpdate() { PhaseZone zone; }
void FirstScene::EarlyUpdate() { PhaseZone zone; }
void FirstScene::FixedUpdate() { PhaseZone zone; }
void FirstScene::Update() { PhaseZone zone; }
void FirstScene::LateUpdate() { PhaseZone zone; }

} // namespace yq::studio
