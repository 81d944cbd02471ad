#pragma once
// Whether this machine has anywhere to play sound, asked before the sound library
// probes its drivers: a machine without one (a headless server, a container) then
// gets silent audio with one info line, instead of the driver probe's error lines on
// standard error. And libasound's own error reports, routed to the debug log.

#include <filesystem>
#include <string>

namespace yq::audio {

// The places a playback device shows itself: playback PCM nodes ("pcmC<card>D<n>p")
// in the ALSA device folder, the OSS device, a sound server's socket in the user's
// runtime folder ("pulse/native", "pipewire-0") or a named sound server.
struct SoundOutputPlaces {
    std::filesystem::path alsaDevices = "/dev/snd";
    std::filesystem::path ossDevice = "/dev/dsp";
    std::filesystem::path runtimeDir;  // XDG_RUNTIME_DIR; empty: none
    std::string pulseServer;           // PULSE_SERVER; empty: none
};
SoundOutputPlaces SoundOutputPlacesOfThisProcess();
bool AnySoundOutput(const SoundOutputPlaces& places);

// From the first call on, libasound's error reports go to the debug log instead of
// standard error. The library is loaded for it (and stays loaded, so the sound
// library's own load of it keeps the handler); without it nothing happens.
void QuietAlsaErrors();

} // namespace yq::audio
