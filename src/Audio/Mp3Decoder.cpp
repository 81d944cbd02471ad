/*
 * Lets libmpg123 decode MP3 data from a memory buffer through read and seek callbacks. OpenHandle
 * builds a handle with a fixed rate, channel count and 16-bit output; the whole-buffer load and
 * the streaming functions both start from it and pull samples through ReadSamples. The handle's
 * `ended` mark stops further reads until a successful seek clears it. The input bytes are
 * borrowed, so they must stay in place until the handle is closed.
 */
#include "Audio/Mp3Decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace yq::audio {

// State shared by the library callbacks and the read functions. The callbacks keep cursor between
// 0 and size, and rate and channels hold the format found at opening, against which later changes
// are compared.
struct Mp3Handle {
    mpg123_handle* mh = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t cursor = 0;
    long rate = 0;
    int channels = 0;
    bool ended = false; // the end, an error, or a change of format mid-stream
};

namespace {

// The subtraction cannot wrap because cursor does not pass size. At the end it returns 0, which
// the library takes as end of file.
mpg123_ssize_t ReadMem(void* handle, void* out, std::size_t count) {
    auto* h = static_cast<Mp3Handle*>(handle);
    const std::size_t n = std::min(count, h->size - h->cursor);
    std::memcpy(out, h->data + h->cursor, n);
    h->cursor += n;
    return static_cast<mpg123_ssize_t>(n);
}

// A target equal to size is allowed and means the end. With 1000 bytes, SEEK_END and -128 give
// 872, while 1001 is refused and leaves the cursor where it was.
off_t SeekMem(void* handle, off_t offset, int whence) {
    auto* h = static_cast<Mp3Handle*>(handle);
    long long base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<long long>(h->cursor);
    else if (whence == SEEK_END)
        base = static_cast<long long>(h->size);
    else if (whence != SEEK_SET)
        return -1;
    const long long to = base + static_cast<long long>(offset);
    if (to < 0 || static_cast<unsigned long long>(to) > h->size)
        return -1;
    h->cursor = static_cast<std::size_t>(to);
    return static_cast<off_t>(to);
}

// Accepts null and a partly opened handle. The library handle goes first because it holds a
// pointer to `h` for its callbacks.
void CloseHandle(Mp3Handle* h) {
    if (!h)
        return;
    if (h->mh) {
        mpg123_close(h->mh);
        mpg123_delete(h->mh);
    }
    delete h;
}

// A decoder over the buffer with its output format fixed, or null with `error` set.
Mp3Handle* OpenHandle(const std::uint8_t* buf, std::size_t size, int& error) {
    static std::once_flag once;
    // Runs the library's global setup once, even when several threads open decoders together.
    std::call_once(once, [] { mpg123_init(); });
    error = 0;
    if (!buf && size != 0) {
        error = MP3D_E_PARAM;
        return nullptr;
    }
    auto* h = new Mp3Handle;
    h->data = buf;
    h->size = size;
    int err = MPG123_OK;
    h->mh = mpg123_new(nullptr, &err);
    if (!h->mh) {
        delete h;
        error = MP3D_E_MEMORY;
        return nullptr;
    }
    mpg123_param(h->mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // Every rate, mono or stereo, always 16-bit signed: the output the callers upload.
    mpg123_format_none(h->mh);
    const long* rates = nullptr;
    std::size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (std::size_t i = 0; i < rateCount; ++i)
        mpg123_format(h->mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    // The reader must be replaced before the open, which hands `h` to the callbacks. No cleanup
    // callback is given, since CloseHandle frees `h` itself.
    if (mpg123_replace_reader_handle(h->mh, &ReadMem, &SeekMem, nullptr) != MPG123_OK ||
        mpg123_open_handle(h->mh, h) != MPG123_OK) {
        CloseHandle(h);
        error = MP3D_E_IOERROR;
        return nullptr;
    }
    long rate = 0;
    int channels = 0, encoding = 0;
    // Makes the library parse up to the first audio frame, so data without one fails at opening
    // and not at the first read.
    if (mpg123_getformat(h->mh, &rate, &channels, &encoding) != MPG123_OK || channels < 1 || channels > 2 ||
        rate < 1) {
        CloseHandle(h);
        error = MP3D_E_DECODE;
        return nullptr;
    }
    h->rate = rate;
    h->channels = channels;
    return h;
}

// Up to `samples` samples into `out`; fewer at the end of the data.
std::size_t ReadSamples(Mp3Handle* h, std::int16_t* out, std::size_t samples) {
    std::size_t got = 0;
    while (got < samples && !h->ended) {
        std::size_t done = 0;
        // The library counts bytes, hence the factor of 2 here and the division below. Samples
        // delivered along with an end or error code are still counted, because `got` grows before
        // the code is examined.
        const int r = mpg123_read(h->mh, reinterpret_cast<unsigned char*>(out + got), (samples - got) * 2, &done);
        got += done / 2;
        if (r == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            // Interleaving changes with the channel count: a file that switches mid-way
            // ends there rather than handing on samples of another layout.
            if (mpg123_getformat(h->mh, &rate, &channels, &encoding) != MPG123_OK || rate != h->rate ||
                channels != h->channels)
                h->ended = true;
            continue;
        }
        // Treating a read without progress as the end keeps this loop from spinning.
        if (r != MPG123_OK || done == 0)
            h->ended = true;
    }
    return got;
}

} // namespace

int mp3dec_load_buf(const std::uint8_t* buf, std::size_t size, mp3dec_file_info_t* info) {
    if (!info)
        return MP3D_E_PARAM;
    *info = {};
    int error = 0;
    Mp3Handle* h = OpenHandle(buf, size, error);
    if (!h)
        return error;
    // Starts at 36864 samples and doubles: after 18874368 the next step would be 37748736, so it
    // is cut to the limit of 33554432.
    std::size_t room = 1152 * 2 * 16;
    std::size_t used = 0;
    auto* out = static_cast<std::int16_t*>(std::malloc(room * sizeof(std::int16_t)));
    if (!out) {
        CloseHandle(h);
        return MP3D_E_MEMORY;
    }
    for (;;) {
        if (used == room) {
            if (room >= kMp3MaxLoadSamples) {
                std::free(out);
                CloseHandle(h);
                return MP3D_E_MEMORY;
            }
            room = std::min(room * 2, kMp3MaxLoadSamples);
            // Kept in a second pointer because a failed realloc leaves the old block allocated,
            // and it must still be freed.
            auto* grown = static_cast<std::int16_t*>(std::realloc(out, room * sizeof(std::int16_t)));
            if (!grown) {
                std::free(out);
                CloseHandle(h);
                return MP3D_E_MEMORY;
            }
            out = grown;
        }
        const std::size_t got = ReadSamples(h, out + used, room - used);
        used += got;
        if (got == 0 || h->ended)
            break;
    }
    // The format has to be copied out before CloseHandle deletes `h`.
    info->channels = h->channels;
    info->hz = static_cast<int>(h->rate);
    CloseHandle(h);
    // Whole frames only: a last partial frame of a cut-off file would shift the channels.
    used -= used % static_cast<std::size_t>(info->channels);
    if (used == 0) {
        std::free(out);
        return 0; // no samples: the caller reports the file undecodable
    }
    // Ownership passes to the caller; the block came from malloc, so mp3dec_free releases it with
    // std::free.
    info->buffer = out;
    info->samples = used;
    return 0;
}

// Clearing the pointer makes a second call harmless, as is a call after a failed load.
void mp3dec_free(mp3dec_file_info_t* info) {
    if (!info)
        return;
    std::free(info->buffer);
    info->buffer = nullptr;
    info->samples = 0;
}

// `dec` must be fresh or closed, because its old handle is overwritten without being released.
int mp3dec_ex_open_buf(mp3dec_ex_t* dec, const std::uint8_t* buf, std::size_t size, int flags) {
    if (!dec)
        return MP3D_E_PARAM;
    *dec = {};
    int error = 0;
    Mp3Handle* h = OpenHandle(buf, size, error);
    if (!h)
        return error;
    dec->handle = h;
    dec->channels = h->channels;
    dec->hz = static_cast<int>(h->rate);
    if (flags & MP3D_SEEK_TO_SAMPLE) {
        // The scan reads every frame header once (bounded by the data) for an exact length.
        if (mpg123_scan(h->mh) == MPG123_OK) {
            // This length is in frames per channel. If it is unknown, or the product would
            // overflow, samples stays 0 and the open still succeeds.
            const off_t frames = mpg123_length(h->mh);
            if (frames > 0 && static_cast<unsigned long long>(frames) <
                                  std::numeric_limits<std::size_t>::max() / static_cast<unsigned>(h->channels))
                dec->samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(h->channels);
        }
        mpg123_seek(h->mh, 0, SEEK_SET);
    }
    return 0;
}

std::size_t mp3dec_ex_read(mp3dec_ex_t* dec, std::int16_t* buf, std::size_t samples) {
    if (!dec || !dec->handle || !buf)
        return 0;
    return ReadSamples(dec->handle, buf, samples);
}

int mp3dec_ex_seek(mp3dec_ex_t* dec, std::uint64_t position) {
    if (!dec || !dec->handle)
        return MP3D_E_PARAM;
    Mp3Handle* h = dec->handle;
    // Rounds down to a whole frame, so a stereo position of 132301 lands on frame 66150 and the
    // channels stay aligned.
    const std::uint64_t frame = position / static_cast<std::uint64_t>(h->channels);
    if (frame > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return MP3D_E_PARAM;
    if (mpg123_seek(h->mh, static_cast<off_t>(frame), SEEK_SET) < 0)
        return MP3D_E_IOERROR;
    // Lets reads resume after the end was reached, which looping relies on. A failed seek leaves
    // the mark unchanged.
    h->ended = false;
    return 0;
}

// Resetting the struct makes repeated closing harmless; AudioStream closes after a failed open and
// again in its destructor.
void mp3dec_ex_close(mp3dec_ex_t* dec) {
    if (!dec)
        return;
    CloseHandle(dec->handle);
    *dec = {};
}

} // namespace yq::audio
