#include "Audio/AudioTypes.h"

#include "Core/Thread/Logging.h"

namespace yq::audio {

namespace {
// Keeps what it is told and plays nothing.
class SilentAudio final : public Audio {};
} // namespace

std::unique_ptr<Audio> Audio::Create() {
    // No output device is opened by this build: scripts get an audio system that
    // accepts every call, as on a machine without a sound card.
    YQ_LOG_INFO("Audio device unavailable, falling back to silent audio");
    return std::make_unique<SilentAudio>();
}

void Audio::UpdateListener(const ListenerVec& position, const ListenerVec& forward, const ListenerVec& up) {
    listenerPosition_ = position;
    listenerForward_ = forward;
    listenerUp_ = up;
}

} // namespace yq::audio
