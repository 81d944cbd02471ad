// Fuzz target: whole-file decoding of sound effects, as the audio system decodes an
// AudioFile asset. The first byte picks the path ending (".mp3" or another, which is
// read as Ogg Vorbis); the rest is the file. Either the file decodes to a bounded
// mono buffer with a rate, or the decoder reports an error text.

#include "Audio/AudioStream.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string path = data[0] % 2 ? "fuzz.mp3" : "fuzz.ogg";
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    yq::audio::DecodedSound sound;
    std::string error;
    if (yq::audio::DecodeAudioBytes(bytes, path, sound, &error)) {
        if (sound.samples.empty() || sound.samples.size() > yq::audio::kMaxDecodedSamples || sound.rate <= 0)
            __builtin_trap();
    } else if (error.empty() || !sound.samples.empty()) {
        __builtin_trap();
    }
    return 0;
}
