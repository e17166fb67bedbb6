#!/usr/bin/env bash
# The main job on the built-in sample: raw PCM -> A-law -> WAV, then a real WAV reader
# describes what came out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh demo
cmake --preset default -DG711_BUILD_TESTS=OFF >/dev/null
cmake --build --preset default >/dev/null

out=build/demo
mkdir -p "$out"
python3 scripts/make_sample.py "$out/sample.raw"
g711=build/default/tools/g711
"$g711" encode "$out/sample.raw" "$out/sample.alaw" | uniq -c
"$g711" decode "$out/sample.alaw" "$out/sample.wav" | uniq -c
echo
ls -l "$out/sample.raw" "$out/sample.alaw" "$out/sample.wav"
echo
soxi "$out/sample.wav"
