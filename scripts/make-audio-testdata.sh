#!/bin/sh
# Makes the sound material of the audio tests and benchmarks: tones written
# as WAV by sox and Python's wave module, and Ogg Vorbis streams encoded from
# them by oggenc with fixed serial numbers, so every run gives the same bytes.
# Usage: make-audio-testdata.sh OUTDIR
set -eu

out="$1"
mkdir -p "$out"
tmp="$out/.tmp.$$"
mkdir -p "$tmp"
trap 'rm -rf "$tmp"' EXIT

# tone NAME RATE CHANNELS SECONDS SYNTH...: a 16-bit WAV from sox's synth.
tone() {
    name="$1"; rate="$2"; channels="$3"; seconds="$4"; shift 4
    sox -q -D -R -n -r "$rate" -c "$channels" -b 16 "$tmp/$name.wav" synth "$seconds" "$@" vol 0.5
}

# ogg NAME SERIAL: encodes $tmp/NAME.wav as $out/NAME.ogg.
ogg() {
    oggenc -Q --serial "$2" -q 4 "$tmp/$1.wav" -o "$tmp/$1.ogg"
    mv "$tmp/$1.ogg" "$out/$1.ogg"
}

# Decoder streams: a 48 kHz mono tone (plays sample for sample through the
# mixer), a stereo tone with a different pitch per side, two sync-group
# sounds of 3 and 2 seconds at 48 kHz, one in another format, one shorter
# than a decoder block, an empty one, and a loud one.
tone tone48_mono 48000 1 1.0 sine 440
ogg tone48_mono 1
tone tone44_stereo 44100 2 2.0 sine 440 sine 660
ogg tone44_stereo 2
tone sync3s 48000 1 3.0 sine 330
ogg sync3s 3
tone sync2s 48000 1 2.0 sine 550
ogg sync2s 4
tone sync_other 48000 2 1.0 sine 440 sine 440
ogg sync_other 5
tone short48 48000 1 0.05 sine 1000
ogg short48 6
# A stream with its headers and no samples.
sox -q -D -R -n -r 48000 -c 1 -b 16 "$tmp/empty.wav" trim 0 0
ogg empty 9
# Loud enough that two of it add up beyond 16 bits.
sox -q -D -R -n -r 48000 -c 1 -b 16 "$tmp/loud48.wav" synth 1.0 sine 200 vol 0.9
ogg loud48 8
# Decoding speed: ten seconds of a stereo chord with noise.
sox -q -D -R -n -r 44100 -c 2 -b 16 "$tmp/bench_music.wav" synth 10.0 sine 220 sine 330 \
    synth 10.0 pinknoise mix vol 0.4
ogg bench_music 7

# A second of a 1 kHz tone at 48 kHz, 16-bit mono: what the end-to-end
# games play and find again in the output.
sox -q -D -R -n -r 48000 -c 1 -b 16 "$tmp/tone48_1k.wav" synth 1.0 sine 1000 vol 0.5
mv "$tmp/tone48_1k.wav" "$out/tone48_1k.wav"

# WAV images: 8-bit mono from sox, 16-bit stereo from Python's wave module.
sox -q -D -R -n -r 11025 -c 1 -b 8 -e unsigned-integer "$tmp/tone11_mono8.wav" synth 0.1 sine 440 vol 0.5
mv "$tmp/tone11_mono8.wav" "$out/tone11_mono8.wav"
python3 - "$tmp/tone22_stereo16.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(22050)
    frames = bytearray()
    for i in range(2205):
        left = int(16000 * math.sin(2 * math.pi * 440 * i / 22050))
        right = int(8000 * math.sin(2 * math.pi * 880 * i / 22050))
        frames += struct.pack("<hh", left, right)
    w.writeframes(bytes(frames))
PY
mv "$tmp/tone22_stereo16.wav" "$out/tone22_stereo16.wav"
