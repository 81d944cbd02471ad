#include "Audio/SoundDevice.h"

#include "Core/Thread/Logging.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace yq::audio {

namespace {

std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool IsPlaybackPcmNode(const std::string& name) {
    return name.size() > 5 && name.rfind("pcmC", 0) == 0 && name.back() == 'p';
}

// libasound's handler type: file, line, function, error number, then a printf format
// and its arguments, which are not read (the debug line names where and what error).
void AlsaErrorToLog(const char* file, int line, const char* function, int err, const char*, ...) {
    YQ_LOG_DEBUG("ALSA: {} ({}:{}) error {}", function ? function : "?", file ? file : "?", line, err);
}
using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using SetAlsaErrorHandler = int (*)(AlsaErrorHandler);

} // namespace

SoundOutputPlaces SoundOutputPlacesOfThisProcess() {
    SoundOutputPlaces places;
    places.runtimeDir = EnvText("XDG_RUNTIME_DIR");
    places.pulseServer = EnvText("PULSE_SERVER");
    return places;
}

bool AnySoundOutput(const SoundOutputPlaces& places) {
    std::error_code ec;
    if (!places.pulseServer.empty())
        return true;
    if (!places.runtimeDir.empty())
        for (const char* socket : {"pulse/native", "pipewire-0"})
            if (std::filesystem::exists(places.runtimeDir / socket, ec))
                return true;
    if (std::filesystem::exists(places.ossDevice, ec))
        return true;
    // A bounded walk: one folder, no recursion.
    std::filesystem::directory_iterator it(places.alsaDevices, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        if (IsPlaybackPcmNode(it->path().filename().string()))
            return true;
    return false;
}

void QuietAlsaErrors() {
    static std::once_flag once;
    std::call_once(once, [] {
        void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!alsa)
            return;
        auto set = reinterpret_cast<SetAlsaErrorHandler>(::dlsym(alsa, "snd_lib_error_set_handler"));
        if (set)
            set(&AlsaErrorToLog);
        // Kept loaded for the rest of the process: unloading would drop the handler.
    });
}

} // namespace yq::audio
