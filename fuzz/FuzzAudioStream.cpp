// Fuzz target: the music stream on arbitrary bytes. The first byte picks the path
// ending (".mp3" or another, read as Ogg Vorbis), the next eight are a script of
// operations (fill, fill looping, rewind, seek to a position taken from the script);
// the rest is the file. Every fill ends, stays within one buffer, and the length is a
// finite number of seconds. No OpenAL device is needed: the decoding is the part under test.
//
// What an input costs is the decoding it asks for: a fill decodes up to kStreamFrames
// (32,768) frames, the size of one of the music's buffers, and an input may ask for
// eight, so a file that decodes pays for up to 262,144 frames (six seconds of 44.1 kHz
// sound), a looping fill of a short file rewinding and decoding it again until the
// buffer is full. Opening costs what the file claims as well: an Ogg's setup header
// names codebooks of up to 2^24 entries, each entry's length read (see FuzzAudioDecode),
// and an MP3 is scanned frame by frame for its sample index (the stream seeks to
// samples). Those inputs set the rate (74 inputs a second in CI); smaller fills would
// no longer be the stream's, and the stream's path for a hostile file is what the
// target is here to drive.

#include "Audio/AudioStream.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kOps = 8;
    if (size < 1 + kOps)
        return 0;
    const std::string path = data[0] % 2 ? "music.mp3" : "music.ogg";
    const uint8_t* ops = data + 1;
    yq::audio::AudioStream stream(std::string(reinterpret_cast<const char*>(data + 1 + kOps), size - 1 - kOps), path);
    const float length = stream.GetLength();
    if (!std::isfinite(length) || length < 0)
        __builtin_trap();
    std::vector<std::int16_t> work;
    for (size_t i = 0; i < kOps; ++i) {
        switch (ops[i] % 4) {
        case 0:
        case 1: {
            const int frames = stream.DecodeBuffer(work, ops[i] % 4 == 1);
            if (frames < 0 || frames > yq::audio::kStreamFrames)
                __builtin_trap();
            break;
        }
        case 2: stream.Rewind(); break;
        default: stream.Seek(static_cast<float>(static_cast<int>(ops[i]) - 64) / 16.0f); break;
        }
    }
    return 0;
}
