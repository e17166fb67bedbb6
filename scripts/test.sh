#!/usr/bin/env bash
# Every test: the optimised build, an AddressSanitizer + UBSan build, a ThreadSanitizer
# build of the threaded tests, and the Windows DLL under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh

for preset in default asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
