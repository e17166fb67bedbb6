#!/usr/bin/env bash
# The library's main job on a built-in sample, explained: three seconds of a speech-like
# signal encoded to A-law and decoded back to a WAV file, the round trip's signal-to-noise
# ratio, and a picture of what the codec kept.
#   G711_BUILD_DIR=DIR scripts/demo.sh   builds in DIR instead of build/default
set -euo pipefail
cd "$(dirname "$0")/.."
build=${G711_BUILD_DIR:-build/default}
out=build/demo

scripts/setup-debian.sh demo
echo "demo: building the library and the g711 tool in $build"
mkdir -p "$out"
log=$out/build.log
if ! { cmake --preset default -B "$build" -DG711_BUILD_TESTS=OFF && cmake --build "$build"; } >"$log" 2>&1; then
  grep -E -A3 'error|FAILED|Error' "$log" | head -n 40
  echo "demo: failed: the build did not finish (all of its output is in $log)"
  exit 1
fi
g711=$build/tools/g711

python3 scripts/make_sample.py "$out/sample.raw"
# Quiet, and the library's console lines set aside: the lines below say what happened.
"$g711" --quiet encode "$out/sample.raw" "$out/sample.alaw" >/dev/null
"$g711" --quiet decode "$out/sample.alaw" "$out/sample.wav" >/dev/null

# The signal-to-noise ratio of the round trip, from the samples themselves.
snr=$(python3 - "$out/sample.raw" "$out/sample.wav" <<'PY'
import math, sys, wave
with open(sys.argv[1], "rb") as f:
    original = memoryview(f.read()).cast("h")
with wave.open(sys.argv[2]) as w:
    back = memoryview(w.readframes(w.getnframes())).cast("h")
assert len(original) == len(back)
signal = sum(s * s for s in original)
noise = sum((s - b) ** 2 for s, b in zip(original, back))
print("%.1f" % (10 * math.log10(signal / noise)))
PY
)

# The picture: sox draws a two-channel file's spectrograms one above the other.
sox -t raw -r 8000 -e signed -b 16 -c 1 "$out/sample.raw" "$out/sample-original.wav"
sox -M "$out/sample-original.wav" "$out/sample.wav" "$out/side-by-side.wav"
# Its title goes through fontconfig, whose cache is kept beside the picture rather than in
# the user's home.
XDG_CACHE_HOME=$out/cache sox "$out/side-by-side.wav" -n spectrogram -x 900 -y 257 \
  -t "top: the original sample; bottom: after A-law and back" -o "$out/spectrogram.png"
rm -f "$out/side-by-side.wav"

size() { stat -c %s "$1"; }
cat <<TEXT

What happened:
  1. scripts/make_sample.py wrote 3 seconds of a speech-like signal (a voice-like pitch
     glide in two syllables a second) as raw 16-bit PCM at 8000 Hz:
       $out/sample.raw     $(size "$out/sample.raw") bytes
  2. g711 encode turned it into G.711 A-law, one byte per sample (half the size):
       $out/sample.alaw    $(size "$out/sample.alaw") bytes
  3. g711 decode turned the A-law codes back into 16-bit PCM in a WAV file:
       $out/sample.wav     $(size "$out/sample.wav") bytes ($(soxi -d "$out/sample.wav"), $(soxi -r "$out/sample.wav") Hz, $(soxi -b "$out/sample.wav")-bit, mono)

How good is it:
  signal-to-noise ratio of the round trip: $snr dB
  (G.711 is known to reach about 38 dB on speech at normal levels: 8 bits a sample
  with a logarithmic step size, where 16-bit PCM would reach about 98 dB)

What the codec kept:
  $out/spectrogram.png   the original's spectrogram above the round trip's; the
  harmonics and syllables are the same; the codec's noise shows as a haze around them
  while a syllable sounds, and is gone in the pauses.

TEXT
echo "demo: succeeded (round trip at $snr dB SNR; picture in $out/spectrogram.png)"
