// Fuzz target: whole-file decoding of sound effects, as the audio system decodes an
// AudioFile asset. The first byte picks the path ending (".mp3" or another, which is
// read as Ogg Vorbis); the rest is the file. Either the file decodes to a bounded
// mono buffer with a rate, or the decoder reports an error text.
//
// What an input costs is what its Vorbis setup header claims: each codebook names up to
// 2^24 entries in 24 bits and the decoder reads a codeword length for every one, so a
// setup packet cut short after a few codebook headers still costs a loop over millions
// of entries (about 300 ms under the sanitizers' coverage for a file of 900 bytes);
// the decoder's heap bounds what the tables allocate, not the loop. A file that
// decodes pays for its samples (the seed tone440-ogg: about 30 ms); most inputs take
// under a millisecond. Those inputs set the rate (50 to 180 inputs a second); they are the
// decoder's path for a hostile file, which is what the target is here to drive.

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
