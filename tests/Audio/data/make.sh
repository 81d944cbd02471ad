#!/usr/bin/env bash
# Regenerates the test sounds (sox, lame and oggenc from vorbis-tools, which
# scripts/install-deps.sh installs). The tests read the committed files; this is the
# record of how they were made.
set -euo pipefail
cd "$(dirname "$0")"
# 0.5 s 440 Hz, mono, 44.1 kHz.
sox -n -r 44100 -c 1 -b 16 tone440.wav synth 0.5 sine 440 vol 0.5
oggenc -Q -q 2 -o tone440.ogg tone440.wav
lame --quiet -b 64 --resample 44.1 tone440.wav tone440.mp3
# Stereo: 440 Hz left, 1000 Hz right (the effect keeps the left channel).
sox -n -r 44100 -c 2 -b 16 stereo.wav synth 0.5 sine 440 sine 1000 vol 0.5
oggenc -Q -q 2 -o stereo.ogg stereo.wav
lame --quiet -b 128 --resample 44.1 stereo.wav stereo.mp3
# Three channels: a count OpenAL has no format for.
sox -n -r 22050 -c 3 -b 16 three.wav synth 0.3 sine 300 sine 500 sine 700 vol 0.5
oggenc -Q -q 0 -o three.ogg three.wav
# A 2 s music at 22.05 kHz: 44100 frames, two stream buffers.
sox -n -r 22050 -c 1 -b 16 music.wav synth 2 sine 660 vol 0.5
oggenc -Q -q 0 -o music.ogg music.wav
lame --quiet -b 32 --resample 22.05 music.wav music.mp3
# A minute of music at 22.05 kHz (a rising tone, its loudness wavering): the decode
# benchmarks' Ogg, long enough that the decode and not the open is timed.
sox -n -r 22050 -c 1 -b 16 music-minute.wav synth 60 sine 220-880 synth 60 sine amod 3 vol 0.5
oggenc -Q -q 0 -o music-minute.ogg music-minute.wav
# Cut-off files.
head -c 1500 tone440.ogg > truncated.ogg
head -c 700 tone440.mp3 > truncated.mp3
# huge-setup.ogg and comment-count.ogg are not made here: a fuzzer found them (headers
# claiming huge tables and an impossible comment count).
rm -f tone440.wav stereo.wav three.wav music.wav music-minute.wav
